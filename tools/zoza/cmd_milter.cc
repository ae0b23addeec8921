// zoza milter: the extension behind Postfix or Sendmail. The process plays the server's router
// task with the extension loaded once; every message the MTA hands over goes through the same
// deposit into mail.box and the mail-box hook as `zoza sign`, and is taken out again at once (the
// MTA holds the message until the filter answers).
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "tools/host/worker_pool.h"
#include "tools/milter/milter.h"
#include "tools/zoza/cli.h"
#include "tools/zoza/resident.h"

namespace zoza::cli {

using namespace platform;

namespace {

struct MilterArgs {
  std::string socket = "inet:8894@127.0.0.1";
  std::string on_error = "accept";
  int timeout = 600;
};

int RunMilterCommand(Context& ctx, const MilterArgs& a) {
  zmilter::MilterOptions options;
  options.socket = a.socket;
  options.on_error =
      a.on_error == "tempfail" ? zmilter::OnError::kTempfail : zmilter::OnError::kAccept;
  options.timeout_seconds = a.timeout;

  return RunResident(ctx, zmilter::kStillSigning, [&](std::function<void()> reload) {
    options.reload = std::move(reload);
    // libmilter starts a thread per SMTP session; the signing runs on threads that stay.
    zhost::WorkerPool pool(std::max(4u, 2 * std::thread::hardware_concurrency()));
    const int rc = zmilter::RunMilter(
        options,
        [&pool](const zmilter::Envelope& envelope, std::string_view message, std::string* written) {
          STATUS st = NOERROR;
          pool.Run([&] {
            st = ResidentRouter::Sign(envelope.sender, envelope.recipients, message, written);
          });
          return st;
        });
    // The pool would wait for a message still signing when the stop gave up: end here.
    if (rc == zmilter::kStillSigning) std::_Exit(kExitFailed);
    return rc;
  });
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
