// The commands that load the extension as the server does: zoza sign (a message through the
// mail-box hook), zoza console (local signatures), zoza refresh, zoza build-user-view and the
// other exported commands.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <string_view>

#include "platform/addin/log.h"
#include "platform/addin/server.h"
#include "platform/base/context.h"
#include "platform/storage/nsf.h"
#include "platform/text/translate.h"
#include "tools/admin/text_util.h"
#include "tools/host/host.h"
#include "tools/server/deposit.h"
#include "tools/zoza/cli.h"
#include "tools/zoza/hosted_run.h"

namespace zoza::cli {

using namespace platform;

namespace {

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

struct SignArgs {
  std::string task;
  std::string from;
  std::vector<std::string> to;
  std::vector<std::string> in;
  std::string out;
  bool remove = false;
  bool rich_text = false;
};

// True when the text holds nothing but blanks and line ends: no header, no body.
bool IsEmptyMessage(std::string_view raw) {
  return raw.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Where the signed form of each input goes: standard output (one message without -o), the file
// -o names (one message), or a file of the input's name in the folder -o names. Several messages
// need a folder, and two inputs of one name would overwrite each other. Empty on success, else
// what is wrong.
std::string PlanOutputs(const SignArgs& a, const std::vector<std::string>& inputs,
                        std::vector<std::string>* outputs) {
  namespace fs = std::filesystem;
  const bool to_stdout = a.out.empty() || a.out == "-";
  std::error_code ec;
  const bool folder = !to_stdout && (inputs.size() > 1 || fs::is_directory(a.out, ec));
  if (inputs.size() > 1 && to_stdout)
    return "several messages need -o FOLDER for the signed messages";
  if (folder) {
    fs::create_directories(a.out, ec);
    if (!fs::is_directory(a.out, ec)) return "cannot create the folder " + a.out;
  }
  std::set<std::string> names;
  for (const std::string& in : inputs) {
    if (!folder) {
      outputs->push_back(a.out);
      continue;
    }
    if (in == "-") return "standard input cannot be signed into a folder; give the file";
    std::string name = fs::path(in).filename().string();
    if (!names.insert(name).second) return "two messages are named " + name + "; sign them apart";
    outputs->push_back((fs::path(a.out) / name).string());
  }
  return {};
}

// Signs one message in the running host; prints its summary line. False after printing why not.
bool SignOne(const SignArgs& a, const std::string& label, const std::string& raw,
             const std::string& out, int stdout_fd) {
  StatThreadTally tally;
  server::DepositOptions options;
  options.sender = a.from;
  options.recipients = a.to;
  options.rich_text = a.rich_text;
  server::DepositResult result;
  STATUS st = server::DepositMessage(raw, options, a.remove, &result);
  if (st != ERR_MAILCONV_BAD_ADDRESS) std::cerr << LeftOutAddressLine(label, result);
  if (st != NOERROR) {
    Fail(label + ": the message did not go through" +
             (st == ERR_MAILCONV_BAD_ADDRESS ? " (" + admin::OneLine(result.bad_address) + ")"
                                             : std::string()),
         st);
    return false;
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
  if (!WriteOutput(out, result.message, stdout_fd)) {
    Fail("cannot write " + (out.empty() ? "the message" : out));
    return false;
  }
  // The summary goes to standard error when the message itself goes to standard output.
  std::ostream& say = out.empty() || out == "-" ? std::cerr : std::cout;
  say << ResultText(label, tally);
  if (!applied.empty()) say << " [" << applied << "]";
  if (!a.remove) say << ", note " << result.note_id << " in mail.box";
  say << "\n";
  return true;
}

// Signs every message in one run of the host: the extension is loaded (and its start-up lines
// logged) once, however many messages there are, and only once a message worth depositing has
// been read. A message that fails is reported and the others are still signed; the exit code
// then says that one failed.
int RunSign(Context& ctx, const SignArgs& a) {
  std::vector<std::string> inputs = a.in;
  if (inputs.empty()) inputs.push_back("-");
  std::vector<std::string> outputs;
  if (std::string problem = PlanOutputs(a, inputs, &outputs); !problem.empty())
    return Fail(problem);
  StdoutForMessageOnly redirect(a.out.empty() || a.out == "-");
  HostedRun run;
  // A message taken out again leaves nothing in mail.box that must survive a power failure: the
  // caller holds the original and receives the signed copy. Syncing the databases on the way
  // out would cost such a run (a mail pipe runs one per message) more than all its other work.
  // What the run does keep (an error mail the extension sends its administrators) is still
  // committed and seen by every process; only its sync waits for the next checkpoint.
  if (a.remove) NSFDbSetSyncOnClose(false);
  bool started = false;
  size_t failed = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::string label = inputs[i] == "-" ? "stdin" : inputs[i];
    std::string raw;
    if (!ReadInput(inputs[i], &raw)) {
      Fail("cannot read " + inputs[i]);
      ++failed;
      continue;
    }
    if (IsEmptyMessage(raw)) {
      Fail(label + ": the message is empty; nothing was deposited");
      ++failed;
      continue;
    }
    if (!started) {
      if (!run.Start(ctx, a.task, zhost::ExtensionHost::Mode::kServerTask)) return kExitFailed;
      started = true;
    }
    if (!SignOne(a, label, raw, outputs[i], redirect.fd())) ++failed;
  }
  run.End();
  if (failed > 0 && inputs.size() > 1)
    std::cerr << "zoza: " << failed << " of " << inputs.size() << " messages were not signed\n";
  return failed == 0 ? 0 : kExitFailed;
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

// The extension's progress line ("Build User View: Processed %d out of %d (%d%%)"): done and
// total, or false for any other line.
bool ParseProgress(std::string_view line, size_t* done, size_t* total) {
  constexpr std::string_view kProgress = "Build User View: Processed ";
  const size_t at = line.find(kProgress);
  if (at == std::string_view::npos) return false;
  const std::string rest(line.substr(at + kProgress.size()));
  unsigned long d = 0, t = 0;
  if (std::sscanf(rest.c_str(), "%lu out of %lu", &d, &t) != 2) return false;
  *done = d;
  *total = t;
  return true;
}

// While a build runs, Ctrl-C (and a termination request) asks the extension to quit: it stops
// after the user it is working on, whose document is then complete, and the users done keep
// theirs. The handler only sets the platform's quit flag, which is safe in a signal handler.
class QuitOnSignal {
 public:
  QuitOnSignal() {
    struct sigaction sa {};
    sa.sa_handler = [](int) { AddInSetTerminate(true); };
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, &old_int_);
    ::sigaction(SIGTERM, &sa, &old_term_);
  }
  ~QuitOnSignal() {
    ::sigaction(SIGINT, &old_int_, nullptr);
    ::sigaction(SIGTERM, &old_term_, nullptr);
  }
  QuitOnSignal(const QuitOnSignal&) = delete;
  QuitOnSignal& operator=(const QuitOnSignal&) = delete;

 private:
  struct sigaction old_int_ {};
  struct sigaction old_term_ {};
};

int RunBuildUserView(Context& ctx, const std::string& name) {
  HostedRun run;
  if (!run.Start(ctx, "", zhost::ExtensionHost::Mode::kCommandsOnly)) return kExitFailed;
  zodi::BuildUserViewFn fn = nullptr;
  std::string error;
  STATUS st = run.host().Find("BuildUserView", &fn, &error);
  if (st != NOERROR) return Fail("BuildUserView: " + error, st);
  // On a terminal the progress lines become a bar and the other lines go above it; elsewhere
  // (a log, a pipe) every line is printed as it is.
  ProgressBar bar("Building the user lookup view");
  if (bar.tty()) {
    SetAddInLogSink(
        [&bar](std::string_view line) {
          size_t done = 0, total = 0;
          if (ParseProgress(line, &done, &total)) {
            bar.Update(done, total);
            return;
          }
          bar.Break();
          std::cout << line << "\n" << std::flush;
        },
        false);
  }
  BYTE result = 0;
  {
    QuitOnSignal quit;
    // A name (a person or a group) is rebuilt on its own; without one, every person is.
    std::string lmbcs = Utf8ToLmbcs(name);
    result = fn(lmbcs.c_str(), name.empty() ? 0 : 1);
  }
  if (bar.tty()) {
    bar.Break();
    SetAddInLogSink({}, true);
  }
  if (AddInShouldTerminate()) {
    return Fail(
        "stopped on request: the users processed so far are stored, the others keep "
        "what an earlier build stored");
  }
  return result == 1 ? 0 : kExitFailed;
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
  // A mail pipe starts one `zoza sign` per message: the other commands are left out when the
  // run is known to be another's (see Context::only_command).
  if (ctx.Wants("sign")) {
    auto sign_args = std::make_shared<SignArgs>();
    auto* sign = app.add_subcommand(
        "sign",
        "Deposit a message into mail.box through the extension's hook and write it back out");
    sign->add_option("in", sign_args->in,
                     "The messages (.eml); '-' or nothing: one message from standard input");
    sign->add_option("-o,--out", sign_args->out,
                     "Where to write the result: a file for one message, a folder (the inputs' "
                     "names) for several; default: standard output");
    sign->add_option("--task", sign_args->task,
                     "Play this server task (server, router, smtp, http, ...)");
    sign->add_option("--from", sign_args->from, "Envelope sender (default: the From address)");
    // One value per use: "--to a@x IN.eml" must leave IN.eml to the messages.
    sign->add_option("--to", sign_args->to,
                     "Envelope recipient (repeat --to for each; default: To, Cc and Bcc)")
        ->allow_extra_args(false);
    sign->add_flag("--remove", sign_args->remove,
                   "Take the message out of mail.box afterwards, as a mail pipe does; the run's "
                   "database writes then wait for a later checkpoint instead of a disk sync");
    sign->add_flag("--richtext", sign_args->rich_text,
                   "Store the message as rich text (its HTML part, else its plain part), as a "
                   "client that writes rich text does");
    sign->callback([&ctx, sign_args] { ctx.exit_code = RunSign(ctx, *sign_args); });
  }

  if (ctx.Wants("console")) {
    auto console_text = std::make_shared<std::string>();
    auto* console = app.add_subcommand(
        "console", "Run a local-signature console command (e.g. \"generateall\")");
    console->add_option("command", *console_text, "The command text")->required();
    console->callback([&ctx, console_text] {
      ctx.exit_code = RunCommand(ctx, "GenerateLocalSignatures", *console_text);
    });
  }

  if (ctx.Wants("refresh")) {
    auto* refresh =
        app.add_subcommand("refresh", "Make every server task reload its signature cache");
    refresh->callback([&ctx] { ctx.exit_code = RunRefresh(ctx); });
  }

  if (ctx.Wants("build-user-view")) {
    auto view_name = std::make_shared<std::string>();
    auto* view = app.add_subcommand("build-user-view",
                                    "Precompute the users' lookups into the user lookup view");
    view->add_option("name", *view_name, "One user (default: all users)");
    view->callback([&ctx, view_name] { ctx.exit_code = RunBuildUserView(ctx, *view_name); });
  }

  if (ctx.Wants("export-signatures")) {
    auto export_group = std::make_shared<std::string>();
    auto export_folder = std::make_shared<std::string>();
    auto* exp =
        app.add_subcommand("export-signatures", "Write the signatures of a group's users to files");
    exp->add_option("group", *export_group, "The group")->required();
    exp->add_option("folder", *export_folder, "Where the files go")->required();
    exp->callback([&ctx, export_group, export_folder] {
      ctx.exit_code = RunExportSignatures(ctx, *export_group, *export_folder);
    });
  }

  if (ctx.Wants("load-ini")) {
    auto* ini =
        app.add_subcommand("load-ini", "Make the extension re-read its notes.ini logging setting");
    ini->callback([&ctx] { ctx.exit_code = RunLoadIni(ctx); });
  }

  for (const auto& [name, export_name, what] :
       {std::tuple{"disable-user", "DisableUserSignature",
                   "Disable the local signature of a group's users"},
        std::tuple{"inotes-html", "iNotesHTMLPlain",
                   "Set the web-mail signature of a group's users to HTML"}}) {
    if (!ctx.Wants(name)) continue;
    auto group = std::make_shared<std::string>();
    auto* cmd = app.add_subcommand(name, what);
    cmd->add_option("group", *group, "The group")->required();
    std::string e = export_name;
    cmd->callback([&ctx, group, e] { ctx.exit_code = RunCommand(ctx, e, *group); });
  }

  if (ctx.Wants("extension")) {
    auto* info = app.add_subcommand(
        "extension", "Show the extension's version and whether a server task holds it");
    info->callback([&ctx] { ctx.exit_code = RunInfo(ctx); });
  }
}

}  // namespace zoza::cli
