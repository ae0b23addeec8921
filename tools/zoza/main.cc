// zoza: the server host and administration program.
//
// Each command group lives in its own file (cmd_<group>.cc) and registers its subcommands through
// one function, Register<Group>Commands(CLI::App&, Context&). A new group is its file plus one
// line in ZOZA_COMMAND_GROUPS below.
#include <CLI/CLI.hpp>

#include "tools/zoza/cli.h"

#define ZOZA_COMMAND_GROUPS(X) \
  X(Init)                      \
  X(Config)                    \
  X(Directory)                 \
  X(Server)                    \
  X(Host)                      \
  X(Show)

namespace zoza::cli {
#define ZOZA_DECLARE_GROUP(name) void Register##name##Commands(CLI::App& app, Context& ctx);
ZOZA_COMMAND_GROUPS(ZOZA_DECLARE_GROUP)
#undef ZOZA_DECLARE_GROUP
}  // namespace zoza::cli

int main(int argc, char** argv) {
  CLI::App app{
      "zoza: creates and administers a mail server data directory with the signature "
      "extension, and hosts the extension as the server does."};
  app.require_subcommand(1);
  // Options of the program are understood after a subcommand too ("zoza sign -d DIR ..."), as
  // people type them: subcommands made from here on pass what they do not know to the program.
  app.fallthrough();
  zoza::cli::Context ctx;
  app.add_option("-d,--data", ctx.data_dir,
                 "Server data directory (default: $ZOZA_DATA, else the current folder)");
#define ZOZA_REGISTER_GROUP(name) zoza::cli::Register##name##Commands(app, ctx);
  ZOZA_COMMAND_GROUPS(ZOZA_REGISTER_GROUP)
#undef ZOZA_REGISTER_GROUP
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  return ctx.exit_code;
}
