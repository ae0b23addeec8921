#include "tools/zoza/hosted_run.h"

#include <filesystem>

#include "platform/addin/stats.h"
#include "platform/os/process.h"
#include "tools/server/stats_file.h"

namespace zoza::cli {

using namespace platform;

namespace {

// The tasks a server runs, as --task names them: the executable the task would be and its title.
struct Task {
  const char* name;
  const char* title;
};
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
  started_ = true;
  return true;
}

void HostedRun::End() {
  if (!started_) return;
  started_ = false;
  if (keep_statistics_) server::MergeStatisticsIntoFile(StatQuery());
  if (queue_ != nullptr) (void)MQClose(queue_);  // ours: closing it cannot fail
  queue_ = nullptr;
  host_.Terminate();
  session_.Close();
}

std::map<std::string, int32_t> ResultCounters() {
  std::map<std::string, int32_t> out;
  for (const auto& [name, code] : kResults) {
    StatValue v;
    out[name] = StatQueryValue("VMS", name, &v) == NOERROR ? v.long_value : 0;
  }
  return out;
}

}  // namespace zoza::cli
