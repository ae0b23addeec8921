// zoza serve: the resident signer for mail pipes. A pipe that starts a program per message runs
// the small zoza-pipe, which hands the message to this process over a Unix socket; the extension
// stays loaded here, so no message pays for loading it, opening the databases or reading the
// configuration (tools/signd/signd.h).
#include <cstdlib>
#include <filesystem>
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
  int stats_interval = kStatisticsSeconds;
};

int RunServeCommand(Context& ctx, const ServeArgs& a) {
  zsignd::ServeOptions options;
  options.socket_path = a.socket;
  options.timeout_seconds = a.timeout;
  options.max_clients = static_cast<size_t>(a.max_clients);
  // `zoza sign --task router --remove` runs of this data directory hand their message here (the
  // program's front finds the socket through the link).
  const std::filesystem::path data = std::filesystem::absolute(DataDir(ctx));
  options.data_dir_id = zsignd::DataDirId(data.string());
  options.announce_path = (data / zsignd::kAnnounceName).string();

  // A message still inside the extension at a stop that gave up waiting: its client gets no
  // answer and follows its -e rule.
  return RunResident(
      ctx, zsignd::kStillSigning,
      [&](std::function<void()> reload) {
        options.reload = std::move(reload);
        return zsignd::Serve(options, [](const zsignd::Request& r, std::string_view message,
                                         std::string* written, std::string* report) {
          return ResidentRouter::Sign(r.sender, r.recipients, message, written,
                                      r.report ? report : nullptr);
        });
      },
      a.stats_interval);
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
  cmd->add_option("--stats-interval", args->stats_interval,
                  "Seconds between the additions of what the server counted to the statistics "
                  "file that `zoza stats` reads (default 60; the rest at the stop)")
      ->check(CLI::Range(1, 86400));
  cmd->callback([&ctx, args] { ctx.exit_code = RunServeCommand(ctx, *args); });
}

}  // namespace zoza::cli
