// The commands that load the extension as the server does: zoza sign (a message through the
// mail-box hook), zoza console (local signatures), zoza refresh, zoza build-user-view and the
// other exported commands.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>

#include "platform/addin/mq.h"
#include "platform/addin/stats.h"
#include "platform/base/context.h"
#include "platform/os/process.h"
#include "platform/storage/nsf.h"
#include "platform/text/translate.h"
#include "tools/host/host.h"
#include "tools/server/deposit.h"
#include "tools/server/stats_file.h"
#include "tools/zoza/cli.h"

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

// Plays `task`: its executable name (as a server installs it, "n" + name) and title. Without a
// task, zoza is itself (its name always passes the extension's task gate).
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

// The extension loaded for one command, the server's message queue when playing the server, and
// the statistics kept when it ends.
class HostedRun {
 public:
  ~HostedRun() { End(); }
  bool Start(Context& ctx, const std::string& task, zhost::ExtensionHost::Mode mode) {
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
  zhost::ExtensionHost& host() { return host_; }
  // Keeps what this run counted, then lets the extension clean up and unloads it.
  void End() {
    if (!started_) return;
    started_ = false;
    server::MergeStatisticsIntoFile(StatQuery());
    if (queue_ != nullptr) (void)MQClose(queue_);  // ours: closing it cannot fail
    queue_ = nullptr;
    host_.Terminate();
    session_.Close();
  }

 private:
  PlatformSession session_;
  zhost::ExtensionHost host_;
  MQHANDLE queue_ = nullptr;
  bool started_ = false;
};

// The message results the extension counts, by statistic.
constexpr std::pair<const char*, int> kResults[] = {
    {"Unknown", 0}, {"Processed", 1},    {"NoConfig", 2},    {"NotInternal", 3}, {"Sealed", 4},
    {"Signed", 5},  {"GlobalFilter", 6}, {"OtherServer", 7}, {"Error", 99},
};

std::map<std::string, int32_t> ResultCounters() {
  std::map<std::string, int32_t> out;
  for (const auto& [name, code] : kResults) {
    StatValue v;
    out[name] = StatQueryValue("VMS", name, &v) == NOERROR ? v.long_value : 0;
  }
  return out;
}

bool ReadInput(const std::string& path, std::string* out) {
  if (path.empty() || path == "-") {
    out->assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    return true;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Writes the whole file or nothing: the text goes to a temporary name first.
bool WriteOutput(const std::string& path, const std::string& data, int stdout_fd) {
  if (path.empty() || path == "-") {
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::write(stdout_fd, data.data() + done, data.size() - done);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  std::string tmp = path + ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.flush();
    if (!out) {
      std::remove(tmp.c_str());
      return false;
    }
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return false;
  }
  return true;
}

struct SignArgs {
  std::string task;
  std::string from;
  std::vector<std::string> to;
  std::string in;
  std::string out;
  bool remove = false;
};

// While the message itself goes to standard output, everything else written there (the server's
// console lines, the extension's own prints) goes to standard error instead.
class StdoutForMessageOnly {
 public:
  explicit StdoutForMessageOnly(bool active) {
    if (!active) return;
    std::cout.flush();
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    if (saved_ >= 0) ::dup2(STDERR_FILENO, STDOUT_FILENO);
  }
  ~StdoutForMessageOnly() {
    if (saved_ < 0) return;
    std::cout.flush();
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }
  int fd() const { return saved_ >= 0 ? saved_ : STDOUT_FILENO; }

 private:
  int saved_ = -1;
};

int RunSign(Context& ctx, const SignArgs& a) {
  std::string raw;
  if (!ReadInput(a.in, &raw)) return Fail("cannot read " + a.in);
  StdoutForMessageOnly redirect(a.out.empty() || a.out == "-");
  HostedRun run;
  if (!run.Start(ctx, a.task, zhost::ExtensionHost::Mode::kServerTask)) return kExitFailed;
  std::map<std::string, int32_t> before = ResultCounters();
  server::DepositOptions options;
  options.sender = a.from;
  options.recipients = a.to;
  server::DepositResult result;
  STATUS st = server::DepositMessage(raw, options, a.remove, &result);
  if (st != NOERROR) return Fail("the message did not go through", st);
  std::map<std::string, int32_t> after = ResultCounters();
  std::string outcome = "not counted";
  for (const auto& [name, code] : kResults) {
    if (after[name] != before[name]) outcome = std::to_string(code) + " " + name;
  }
  // The configurations the extension chose, as it stamped them on the stored message.
  std::string applied;
  if (!a.remove) {
    UniqueDb box;
    UniqueNote note;
    if (NSFDbOpen("mail.box", box.out()) == NOERROR &&
        NSFNoteOpen(box.get(), result.note_id, 0, note.out()) == NOERROR) {
      for (const std::string& c : NSFItemGetTextList(note.get(), "MAIL_SIG_CONFIGAPPLIED")) {
        applied += (applied.empty() ? "" : ", ") + LmbcsToUtf8(c);
      }
    }
  }
  if (!WriteOutput(a.out, result.message, redirect.fd()))
    return Fail("cannot write " + (a.out.empty() ? "the message" : a.out));
  // The summary goes to standard error when the message itself goes to standard output.
  std::ostream& say = a.out.empty() || a.out == "-" ? std::cerr : std::cout;
  say << (a.in.empty() || a.in == "-" ? "stdin" : a.in) << ": result " << outcome;
  if (!applied.empty()) say << " [" << applied << "]";
  if (!a.remove) say << ", note " << result.note_id << " in mail.box";
  say << "\n";
  run.End();
  return 0;
}

int RunCommand(Context& ctx, const std::string& export_name, const std::string& text) {
  HostedRun run;
  if (!run.Start(ctx, "", zhost::ExtensionHost::Mode::kCommandsOnly)) return kExitFailed;
  BYTE result = 0;
  std::string error;
  STATUS st = run.host().Command(export_name, Utf8ToLmbcs(text), &result, &error);
  if (st != NOERROR) return Fail(export_name + ": " + error, st);
  return result == 1 ? 0 : kExitFailed;
}

int RunBuildUserView(Context& ctx, const std::string& name) {
  HostedRun run;
  if (!run.Start(ctx, "", zhost::ExtensionHost::Mode::kCommandsOnly)) return kExitFailed;
  zodi::BuildUserViewFn fn = nullptr;
  std::string error;
  STATUS st = run.host().Find("BuildUserView", &fn, &error);
  if (st != NOERROR) return Fail("BuildUserView: " + error, st);
  // A name (a person or a group) is rebuilt on its own; without one, every person is.
  std::string lmbcs = Utf8ToLmbcs(name);
  return fn(lmbcs.c_str(), name.empty() ? 0 : 1) == 1 ? 0 : kExitFailed;
}

int RunExportSignatures(Context& ctx, const std::string& group, const std::string& folder) {
  HostedRun run;
  if (!run.Start(ctx, "", zhost::ExtensionHost::Mode::kCommandsOnly)) return kExitFailed;
  zodi::ExportSignaturesFn fn = nullptr;
  std::string error;
  STATUS st = run.host().Find("ExportSignaturesToFileSystem", &fn, &error);
  if (st != NOERROR) return Fail("ExportSignaturesToFileSystem: " + error, st);
  std::string g = Utf8ToLmbcs(group), f = Utf8ToLmbcs(folder);
  if (g.size() > 0xFFFF || f.size() > 0xFFFF) return Fail("the group or folder name is too long");
  return fn(g.c_str(), static_cast<WORD>(g.size()), f.c_str(), static_cast<WORD>(f.size())) == 1
             ? 0
             : kExitFailed;
}

int RunLoadIni(Context& ctx) {
  HostedRun run;
  if (!run.Start(ctx, "", zhost::ExtensionHost::Mode::kCommandsOnly)) return kExitFailed;
  std::string error;
  STATUS st = run.host().LoadIniDetails(&error);
  return st == NOERROR ? 0 : Fail("LoadIniDetails: " + error, st);
}

int RunRefresh(Context& ctx) {
  HostedRun run;
  if (!run.Start(ctx, "", zhost::ExtensionHost::Mode::kCommandsOnly)) return kExitFailed;
  std::string error;
  STATUS st = run.host().RefreshCacheNODB(1, &error);
  if (st != NOERROR) return Fail("RefreshCacheNODB: " + error, st);
  std::cout << "Every server task reloads its signature cache with its next message.\n";
  return 0;
}

int RunInfo(Context& ctx) {
  HostedRun run;
  if (!run.Start(ctx, "", zhost::ExtensionHost::Mode::kCommandsOnly)) return kExitFailed;
  std::string version, error;
  int loaded = 0;
  STATUS st = run.host().GetVersionString(&version, &error);
  if (st == NOERROR) st = run.host().IsLoaded(&loaded, &error);
  if (st != NOERROR) return Fail(error, st);
  std::cout << "Extension " << version << ", "
            << (loaded ? "loaded by a server task" : "not loaded by any server task") << "\n";
  return 0;
}

}  // namespace

void RegisterHostCommands(CLI::App& app, Context& ctx) {
  auto sign_args = std::make_shared<SignArgs>();
  auto* sign = app.add_subcommand(
      "sign", "Deposit a message into mail.box through the extension's hook and write it back out");
  sign->add_option("in", sign_args->in, "The message (.eml); '-' or nothing: standard input");
  sign->add_option("-o,--out", sign_args->out,
                   "Where to write the result; default: standard output");
  sign->add_option("--task", sign_args->task,
                   "Play this server task (server, router, smtp, http, ...)");
  sign->add_option("--from", sign_args->from, "Envelope sender (default: the From address)");
  sign->add_option("--to", sign_args->to,
                   "Envelope recipient (repeatable; default: To, Cc and Bcc)");
  sign->add_flag("--remove", sign_args->remove, "Take the message out of mail.box afterwards");
  sign->callback([&ctx, sign_args] { ctx.exit_code = RunSign(ctx, *sign_args); });

  auto console_text = std::make_shared<std::string>();
  auto* console =
      app.add_subcommand("console", "Run a local-signature console command (e.g. \"generateall\")");
  console->add_option("command", *console_text, "The command text")->required();
  console->callback([&ctx, console_text] {
    ctx.exit_code = RunCommand(ctx, "GenerateLocalSignatures", *console_text);
  });

  auto* refresh =
      app.add_subcommand("refresh", "Make every server task reload its signature cache");
  refresh->callback([&ctx] { ctx.exit_code = RunRefresh(ctx); });

  auto view_name = std::make_shared<std::string>();
  auto* view = app.add_subcommand("build-user-view",
                                  "Precompute the users' lookups into the user lookup view");
  view->add_option("name", *view_name, "One user (default: all users)");
  view->callback([&ctx, view_name] { ctx.exit_code = RunBuildUserView(ctx, *view_name); });

  auto export_group = std::make_shared<std::string>();
  auto export_folder = std::make_shared<std::string>();
  auto* exp =
      app.add_subcommand("export-signatures", "Write the signatures of a group's users to files");
  exp->add_option("group", *export_group, "The group")->required();
  exp->add_option("folder", *export_folder, "Where the files go")->required();
  exp->callback([&ctx, export_group, export_folder] {
    ctx.exit_code = RunExportSignatures(ctx, *export_group, *export_folder);
  });

  auto* ini =
      app.add_subcommand("load-ini", "Make the extension re-read its notes.ini logging setting");
  ini->callback([&ctx] { ctx.exit_code = RunLoadIni(ctx); });

  for (const auto& [name, export_name, what] :
       {std::tuple{"disable-user", "DisableUserSignature",
                   "Disable the local signature of a group's users"},
        std::tuple{"inotes-html", "iNotesHTMLPlain",
                   "Set the web-mail signature of a group's users to HTML"}}) {
    auto group = std::make_shared<std::string>();
    auto* cmd = app.add_subcommand(name, what);
    cmd->add_option("group", *group, "The group")->required();
    std::string e = export_name;
    cmd->callback([&ctx, group, e] { ctx.exit_code = RunCommand(ctx, e, *group); });
  }

  auto* info = app.add_subcommand(
      "extension", "Show the extension's version and whether a server task holds it");
  info->callback([&ctx] { ctx.exit_code = RunInfo(ctx); });
}

}  // namespace zoza::cli
