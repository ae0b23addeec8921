/*
 * Gives the process a server task's identity, then runs the extension inside a platform session.
 * Start sets the identity, opens the session on the data directory, creates the "_SERVER" message
 * queue only when the task is "server", and loads the extension. End undoes this only after a
 * successful Start: it keeps the statistics, closes the queue, terminates the extension and closes
 * the session. Statistics are kept by comparing the current listing with the one last merged. The
 * free helpers read which result a thread tally counted and format the report lines about one
 * deposited message.
 */
#include "tools/zoza/hosted_run.h"

#include <filesystem>

#include "platform/addin/stats.h"
#include "platform/os/process.h"
#include "tools/admin/text_util.h"
#include "tools/server/stats_file.h"

namespace zoza::cli {

using namespace platform;

namespace {

// The tasks a server runs, as --task names them: the executable the task would be and its title.
struct Task {
  const char* name;
  const char* title;
};
// A task missing from this table keeps its own name as its title; "traveler" becomes "Traveler",
// while "foo" stays "foo".
constexpr Task kTasks[] = {
    {"server", "Server"},      {"router", "Router"},
    {"smtp", "SMTP Server"},   {"http", "HTTP Server"},
    {"amgr", "Agent Manager"}, {"adminp", "Administration Process"},
    {"traveler", "Traveler"},  {"bes", "BES"},
};

constexpr const char* kProgramVersion = "zoza 4.10";

}  // namespace

void SetTask(const std::string& task) {
  ProcessIdentity id;
  id.version = kProgramVersion;
  if (task.empty()) {
    id.title = "zoza";
  } else {
    std::string title = task;
    for (const Task& t : kTasks) {
      if (task == t.name) title = t.title;
    }
    // The executable is placed beside the running program with "n" before the task name; for
    // "router" next to /opt/z/zoza, this gives /opt/z/nrouter.
    std::filesystem::path exe =
        std::filesystem::path(OSGetExecutablePath()).parent_path() / ("n" + task);
    id.exe_path = exe.string();
    id.title = title;
  }
  SetProcessIdentity(id);
}

bool HostedRun::Start(Context& ctx, const std::string& task, zhost::ExtensionHost::Mode mode) {
  SetTask(task);
  if (!session_.Open(DataDir(ctx))) return false;
  if (task == "server") {
    STATUS st = MQCreate("_SERVER", &queue_);
    if (st != NOERROR) {
      Fail("cannot create the server's message queue", st);
      return false;
    }
  }
  std::string error;
  STATUS st = host_.Load(&error, mode);
  if (st != NOERROR) {
    Fail("cannot load the extension: " + error, st);
    return false;
  }
  // This flag is set only when every step has succeeded, and End checks it before undoing
  // anything.
  started_ = true;
  return true;
}

void HostedRun::End() {
  // The destructor also calls End, so an explicit End followed by destruction returns here the
  // second time.
  if (!started_) return;
  started_ = false;
  // Statistics are taken while the extension is still loaded, before Terminate.
  if (keep_statistics_) KeepStatisticsSoFar();
  if (queue_ != nullptr) (void)MQClose(queue_);  // ours: closing it cannot fail
  queue_ = nullptr;
  host_.Terminate();
  session_.Close();
}

void HostedRun::KeepStatisticsSoFar() {
  std::string now = StatQuery();
  // kept_ advances only when the merge succeeds, so counts from a failed merge are included in the
  // next call's difference. It starts empty, which makes the first difference cover everything
  // counted so far.
  if (server::MergeStatisticsIntoFile(server::ListingSince(kept_, now)) == NOERROR)
    kept_ = std::move(now);
}

const std::pair<const char*, int>* CountedResult(const StatThreadTally& tally) {
  const std::pair<const char*, int>* counted = nullptr;
  for (const auto& result : kResults) {
    // There is no break, so the last entry of kResults whose count changed wins. If both Processed
    // and Signed changed, the result is {"Signed", 5}.
    if (tally.Added("VMS", result.first) != 0) counted = &result;
  }
  return counted;
}

std::string LeftOutAddressLine(const std::string& label, const server::DepositResult& result) {
  const std::string shown = admin::OneLine(result.bad_address);
  // An empty result means no address was left out, so callers can concatenate it unconditionally.
  if (shown.empty()) return {};
  return "zoza: " + label + ": the address \"" + shown +
         "\" holds a line break or unbalanced angle brackets and is left out\n";
}

std::string ResultText(const std::string& label, const StatThreadTally& tally) {
  const std::pair<const char*, int>* counted = CountedResult(tally);
  // For example, "stdin: result 5 Signed", or "stdin: result not counted" when no entry changed.
  return label + ": result " +
         (counted == nullptr ? std::string("not counted")
                             : std::to_string(counted->second) + " " + counted->first);
}

}  // namespace zoza::cli
