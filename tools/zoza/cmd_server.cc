// zoza route: the server's router over mail.box. (The commands that load the extension live in
// cmd_host.cc.)
#include <iostream>

#include "tools/server/route.h"
#include "tools/zoza/cli.h"

namespace zoza::cli {

namespace {

// Opens a platform session on the data directory, routes mail.box and prints each per-message
// error, then a one-line summary. A failure of the routing call as a whole ends the command at
// once; errors gathered in report.errors are only printed.
int RunRoute(Context& ctx, const std::string& outbound) {
  PlatformSession session;
  if (!session.Open(DataDir(ctx))) return kExitFailed;
  server::RouteOptions options;
  options.outbound_dir = outbound;
  server::RouteReport report;
  platform::STATUS st = server::RouteMailBox(options, &report);
  if (st != platform::NOERROR) return Fail("cannot route mail.box", st);
  for (const std::string& e : report.errors) std::cerr << "zoza: " << e << "\n";
  std::cout << "Routed " << report.messages << " messages: " << report.delivered_local
            << " delivered to mail files, " << report.outbound << " to " << outbound << "/, "
            << report.reports << " non-delivery reports, " << report.left << " left in mail.box\n";
  // The exit code depends only on what stayed behind: even with printed errors, the run succeeds
  // when mail.box was emptied.
  return report.left == 0 ? 0 : kExitFailed;
}

}  // namespace

void RegisterServerCommands(CLI::App& app, Context& ctx) {
  auto* route = app.add_subcommand("route",
                                   "Deliver what is in mail.box: to local users' mail files, or as "
                                   ".eml files to the outbound folder");
  // Held in a shared_ptr so the option's storage outlives this function; the parser writes it and
  // the callback reads it later.
  auto outbound = std::make_shared<std::string>("outbound");
  route->add_option("--outbound", *outbound,
                    "Outbound folder, relative to the data directory (default outbound)");
  route->callback([&ctx, outbound] { ctx.exit_code = RunRoute(ctx, *outbound); });
}

}  // namespace zoza::cli
