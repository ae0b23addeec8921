// zoza serve: the resident signer for mail pipes. A pipe that starts a program per message runs
// the small zoza-pipe, which hands the message to this process over a Unix socket; the extension
// stays loaded here, so no message pays for loading it, opening the databases or reading the
// configuration (tools/signd/signd.h).
#include <cstdlib>
#include <string>

#include "tools/signd/signd.h"
#include "tools/zoza/cli.h"
#include "tools/zoza/resident.h"

namespace zoza::cli {

namespace {

struct ServeArgs {
  std::string socket = "/run/zoza/sign.sock";
  int timeout = 300;
  int max_clients = 64;
};

int RunServeCommand(Context& ctx, const ServeArgs& a) {
  zsignd::ServeOptions options;
  options.socket_path = a.socket;
  options.timeout_seconds = a.timeout;
  options.max_clients = static_cast<size_t>(a.max_clients);

  ResidentRouter router;
  if (const int rc = router.Start(ctx); rc != 0) return rc;
  options.reload = [&router] { router.Reload(); };

  const int rc = zsignd::Serve(
      options, [](const zsignd::Request& r, std::string_view message, std::string* written) {
        return ResidentRouter::Sign(r.sender, r.recipients, message, written);
      });
  if (rc == zsignd::kStillSigning) {
    // A message is still inside the extension: unloading it now would pull the code from under
    // that thread. Its client gets no answer and follows its -e rule.
    std::_Exit(kExitFailed);
  }
  router.Stop();
  return rc == 0 ? 0 : kExitFailed;
}

}  // namespace

void RegisterServeCommands(CLI::App& app, Context& ctx) {
  auto args = std::make_shared<ServeArgs>();
  auto* cmd = app.add_subcommand(
      "serve",
      "Sign the messages that zoza-pipe hands over (one per connection on a Unix socket), with "
      "the extension loaded once as the router task; SIGHUP rebuilds the signature cache, "
      "SIGTERM stops");
  cmd->add_option("--socket", args->socket,
                  "The Unix socket to listen on, created with mode 0660 (default "
                  "/run/zoza/sign.sock)");
  cmd->add_option("--timeout", args->timeout,
                  "Seconds a client may take to send its message or read the answer (default 300)")
      ->check(CLI::Range(1, 86400));
  cmd->add_option("--max-clients", args->max_clients,
                  "Messages signed at the same time; more clients wait (default 64)")
      ->check(CLI::Range(1, 4096));
  cmd->callback([&ctx, args] { ctx.exit_code = RunServeCommand(ctx, *args); });
}

}  // namespace zoza::cli
