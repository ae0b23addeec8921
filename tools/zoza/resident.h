// A zoza process that stays up and signs mail handed to it (`zoza milter`, `zoza serve`): it plays
// the server's router task with the extension loaded once (a HostedRun), and signs each message
// through the same deposit into mail.box and the mail-box hook as `zoza sign --remove`.
//
// Thread-safety: Start and Stop on one thread; Sign from any number of threads at once (each
// deposit uses its own handles); Reload on one thread at a time, concurrently with Sign.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"
#include "tools/host/host.h"
#include "tools/zoza/cli.h"
#include "tools/zoza/hosted_run.h"

namespace zoza::cli {

class ResidentRouter {
 public:
  // Starts the platform on the data directory and loads the extension as the router task.
  // Returns 0, or the exit code after printing why.
  int Start(Context& ctx);
  // Re-reads the log setting and rebuilds the signature cache (SIGHUP).
  void Reload();
  // Adds what the run counted since the last time to the data directory's statistics file.
  void KeepStatistics() { run_.KeepStatisticsSoFar(); }
  // Adds the rest of the run's statistics to the file and unloads the extension.
  void Stop() { run_.End(); }

  // Signs `message` for the envelope (empty: from the message's own fields); *written is the
  // stored message written back out. The message is taken out of mail.box again at once: the MTA
  // or pipe that handed it over still holds it. With `report`, *report gets the lines `zoza sign`
  // prints about a message read from standard input.
  static platform::STATUS Sign(std::string_view sender, const std::vector<std::string>& recipients,
                               std::string_view message, std::string* written,
                               std::string* report = nullptr);

 private:
  HostedRun run_;
  zodi::RefreshCacheFn refresh_ = nullptr;
};

// How often a resident process adds what it counted to the data directory's statistics file,
// so that `zoza stats` is at most this late while it runs: a minute, as an administrator reads
// statistics; each time rewrites a file of a few hundred bytes.
inline constexpr int kStatisticsSeconds = 60;

// A daemon's whole run: starts the router, runs `serve` (the daemon's loop, given what to call
// on SIGHUP) and stops the router, adding the run's statistics to the file every
// `statistics_seconds` meanwhile. `still_signing` is the loop's code for "messages were still
// being signed when the stop gave up waiting": the process then ends at once with kExitFailed,
// since unloading the extension would pull its code from under them. Returns the exit code.
int RunResident(Context& ctx, int still_signing,
                const std::function<int(std::function<void()> reload)>& serve,
                int statistics_seconds = kStatisticsSeconds);

}  // namespace zoza::cli
