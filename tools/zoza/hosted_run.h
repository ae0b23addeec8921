// The extension loaded for one command as a server task loads it, and the message results it
// counts. Shared by the commands that run messages through the mail-box hook (zoza sign, zoza
// preview) and the commands that call the extension's exports.
//
// Single-threaded: one HostedRun per command, on the program's main thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "platform/addin/mq.h"
#include "platform/addin/stats.h"
#include "platform/base/types.h"
#include "tools/host/host.h"
#include "tools/server/deposit.h"
#include "tools/zoza/cli.h"

namespace zoza::cli {

// Plays server task `task` (server, router, smtp, http, ...): the executable name a server
// installs it under ("n" + name) and its title. Empty: zoza is itself, a name that always passes
// the extension's task gate.
void SetTask(const std::string& task);

// The platform started on the data directory, the extension loaded, the server's message queue
// when playing the server; End keeps what the run counted (unless told not to), lets the extension
// clean up and unloads it.
class HostedRun {
 public:
  ~HostedRun() { End(); }
  // False after printing why.
  bool Start(Context& ctx, const std::string& task, zhost::ExtensionHost::Mode mode);
  zhost::ExtensionHost& host() { return host_; }
  // Whether End adds this run's statistics to the data directory's statistics file (default yes).
  // A run that only shows what would happen turns it off: its counts are not the server's.
  void set_keep_statistics(bool keep) { keep_statistics_ = keep; }
  // Adds what the run counted since the last call to the statistics file now (End adds the rest):
  // for a run that lasts. Not at the same time as itself or End.
  void KeepStatisticsSoFar();
  void End();

 private:
  PlatformSession session_;
  zhost::ExtensionHost host_;
  platform::MQHANDLE queue_ = nullptr;
  bool started_ = false;
  bool keep_statistics_ = true;
  std::string kept_;  // the statistics listing as last added to the file
};

// The message results the extension counts, by statistic name, with their result codes.
inline constexpr std::pair<const char*, int> kResults[] = {
    {"Unknown", 0}, {"Processed", 1},    {"NoConfig", 2},    {"NotInternal", 3}, {"Sealed", 4},
    {"Signed", 5},  {"GlobalFilter", 6}, {"OtherServer", 7}, {"Error", 99},
};

// The result the extension counted on this thread while `tally` was open (a message counts one;
// the last of kResults that changed), or nullptr when it counted none.
const std::pair<const char*, int>* CountedResult(const platform::StatThreadTally& tally);

// The lines `zoza sign` prints about a message it deposited, whether the run itself or a resident
// server (`zoza serve`, for the program's front) signed it. The address the deposit left out, if
// any (else empty):
std::string LeftOutAddressLine(const std::string& label, const server::DepositResult& result);
// "LABEL: result 1 Processed" ("not counted" when nothing was), without the line end.
std::string ResultText(const std::string& label, const platform::StatThreadTally& tally);

}  // namespace zoza::cli
