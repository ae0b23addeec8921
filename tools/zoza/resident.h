// A zoza process that stays up and signs mail handed to it (`zoza milter`, `zoza serve`): it plays
// the server's router task with the extension loaded once, and signs each message through the
// same deposit into mail.box and the mail-box hook as `zoza sign --remove`.
//
// Thread-safety: Start and Stop on one thread; Sign from any number of threads at once (each
// deposit uses its own handles); Reload on one thread at a time, concurrently with Sign.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"
#include "tools/host/host.h"
#include "tools/zoza/cli.h"

namespace zoza::cli {

class ResidentRouter {
 public:
  // Starts the platform on the data directory and loads the extension as the router task.
  // Returns 0, or the exit code after printing why.
  int Start(Context& ctx);
  // Re-reads the log setting and rebuilds the signature cache (SIGHUP).
  void Reload();
  // Merges the run's statistics into the data directory's file and unloads the extension.
  void Stop();

  // Signs `message` for the envelope (empty: from the message's own fields); *written is the
  // stored message written back out. The message is taken out of mail.box again at once: the MTA
  // or pipe that handed it over still holds it.
  static platform::STATUS Sign(std::string_view sender, const std::vector<std::string>& recipients,
                               std::string_view message, std::string* written);

 private:
  PlatformSession session_;
  zhost::ExtensionHost host_;
  zodi::RefreshCacheFn refresh_ = nullptr;
};

// A daemon's whole run: starts the router, runs `serve` (the daemon's loop, given what to call
// on SIGHUP) and stops the router. `still_signing` is the loop's code for "messages were still
// being signed when the stop gave up waiting": the process then ends at once with kExitFailed,
// since unloading the extension would pull its code from under them. Returns the exit code.
int RunResident(Context& ctx, int still_signing,
                const std::function<int(std::function<void()> reload)>& serve);

// Runs jobs on threads that stay, for a caller whose own threads come and go (libmilter starts one
// per SMTP session): a thread keeps what the platform and the extension set up per thread
// (character converters, a collator, a random generator), which a new thread would build again
// for every message. Up to `max_threads` threads are started as needed; further jobs wait.
// Threads inherit the signal mask of the thread whose job started them.
class WorkerPool {
 public:
  explicit WorkerPool(size_t max_threads) : max_(max_threads) {}
  // Waits for the threads to end; no Run may be in progress.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `job` on a pool thread and returns when it is done.
  void Run(const std::function<void()>& job);

 private:
  struct Job {
    const std::function<void()>* fn;
    bool done = false;
  };
  void Work();

  const size_t max_;
  std::mutex mu_;
  std::condition_variable work_, done_;
  std::deque<Job*> queue_;
  size_t threads_ = 0, idle_ = 0;
  bool stopping_ = false;
};

}  // namespace zoza::cli
