// zoza milter: the extension behind Postfix or Sendmail. The process plays the server's router
// task with the extension loaded once; every message the MTA hands over goes through the same
// deposit into mail.box and the mail-box hook as `zoza sign`, and is taken out again at once (the
// MTA holds the message until the filter answers).
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/addin/stats.h"
#include "platform/os/process.h"
#include "platform/storage/nsf.h"
#include "tools/host/host.h"
#include "tools/milter/milter.h"
#include "tools/server/deposit.h"
#include "tools/server/stats_file.h"
#include "tools/zoza/cli.h"

namespace zoza::cli {

using namespace platform;

namespace {

struct MilterArgs {
  std::string socket = "inet:8894@127.0.0.1";
  std::string on_error = "accept";
  int timeout = 600;
};

// The router as a server installs it: the extension's task gate lets it through.
void PlayRouter() {
  ProcessIdentity id;
  id.version = "zoza 4.10";
  id.title = "Router";
  id.exe_path = (std::filesystem::path(OSGetExecutablePath()).parent_path() / "nrouter").string();
  SetProcessIdentity(id);
}

STATUS SignThroughHook(const zmilter::Envelope& envelope, std::string_view message,
                       std::string* written) {
  server::DepositOptions options;
  options.sender = envelope.sender;
  options.recipients = envelope.recipients;
  server::DepositResult result;
  STATUS st = server::DepositMessage(message, options, /*remove=*/true, &result);
  if (st == NOERROR) *written = std::move(result.message);
  return st;
}

int RunMilterCommand(Context& ctx, const MilterArgs& a) {
  zmilter::MilterOptions options;
  options.socket = a.socket;
  options.on_error = a.on_error == "tempfail" ? zmilter::OnError::kTempfail
                                              : zmilter::OnError::kAccept;
  options.timeout_seconds = a.timeout;

  PlayRouter();
  PlatformSession session;
  if (!session.Open(DataDir(ctx))) return kExitFailed;
  // Each message is taken out of mail.box again while the MTA still holds it: nothing in mail.box
  // has to survive a power failure, so closing the databases need not wait for the disk.
  NSFDbSetSyncOnClose(false);
  zhost::ExtensionHost host;
  std::string error;
  if (STATUS st = host.Load(&error, zhost::ExtensionHost::Mode::kServerTask); st != NOERROR) {
    host.Terminate();
    return Fail("cannot load the extension: " + error, st);
  }
  if (host.entry_status() != NOERROR) {
    // Without its hooks the extension would let every message through unsigned.
    host.Terminate();
    return Fail("the extension did not start as the router task", host.entry_status());
  }
  zodi::RefreshCacheFn refresh = nullptr;
  if (STATUS st = host.Find("RefreshCache", &refresh, &error); st != NOERROR) {
    host.Terminate();
    return Fail("RefreshCache: " + error, st);
  }
  options.reload = [&host, refresh] {
    (void)host.LoadIniDetails();
    refresh(1);
  };

  const int rc = zmilter::RunMilter(options, SignThroughHook);
  if (rc == zmilter::kStillSigning) {
    // A message is still inside the extension: unloading it now would pull the code from under
    // that thread. The MTA has no answer for that message and offers it again.
    std::_Exit(kExitFailed);
  }
  server::MergeStatisticsIntoFile(StatQuery());
  host.Terminate();
  return rc == 0 ? 0 : kExitFailed;
}

}  // namespace

void RegisterMilterCommands(CLI::App& app, Context& ctx) {
  auto args = std::make_shared<MilterArgs>();
  auto* cmd = app.add_subcommand(
      "milter",
      "Sign the mail of Postfix or Sendmail as a milter, with the extension loaded as the router "
      "task; SIGHUP rebuilds the signature cache, SIGTERM stops");
  cmd->add_option("--socket", args->socket,
                  "Where the MTA connects: inet:PORT@HOST or unix:/path (default "
                  "inet:8894@127.0.0.1)");
  cmd->add_option("--on-error", args->on_error,
                  "A message that cannot be signed: accept (goes on unsigned, logged; default) or "
                  "tempfail (the MTA keeps it and retries)")
      ->check(CLI::IsMember({"accept", "tempfail"}));
  cmd->add_option("--timeout", args->timeout,
                  "Seconds to wait for the MTA's next command (default 600)")
      ->check(CLI::Range(1, 86400));
  cmd->callback([&ctx, args] { ctx.exit_code = RunMilterCommand(ctx, *args); });
}

}  // namespace zoza::cli
