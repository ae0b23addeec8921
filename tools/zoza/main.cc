// zoza: the server host and administration program.
//
// Each command group lives in its own file (cmd_<group>.cc) and registers its subcommands through
// one function, Register<Group>Commands(CLI::App&, Context&). A new group is its file plus one
// line in ZOZA_COMMAND_GROUPS below, with the names of the commands it registers.
#include <CLI/CLI.hpp>

#include <initializer_list>
#include <string_view>

#include "tools/zoza/cli.h"

#define ZOZA_COMMAND_GROUPS(X)                                                              \
  X(Init, "init")                                                                           \
  X(Config, "config")                                                                       \
  X(Directory, "directory")                                                                 \
  X(Server, "route")                                                                        \
  X(Host, "sign", "console", "refresh", "build-user-view", "export-signatures", "load-ini", \
    "disable-user", "inotes-html", "extension")                                             \
  X(Show, "show", "stats", "log")                                                           \
  X(Preview, "preview")                                                                     \
  X(Milter, "milter")                                                                       \
  X(Serve, "serve")

namespace zoza::cli {
#define ZOZA_DECLARE_GROUP(name, ...) void Register##name##Commands(CLI::App& app, Context& ctx);
ZOZA_COMMAND_GROUPS(ZOZA_DECLARE_GROUP)
#undef ZOZA_DECLARE_GROUP
}  // namespace zoza::cli

namespace {

struct Group {
  void (*add)(CLI::App&, zoza::cli::Context&);
  std::initializer_list<const char*> commands;
};

const Group kGroups[] = {
#define ZOZA_GROUP_ENTRY(name, ...) {&zoza::cli::Register##name##Commands, {__VA_ARGS__}},
    ZOZA_COMMAND_GROUPS(ZOZA_GROUP_ENTRY)
#undef ZOZA_GROUP_ENTRY
};

const Group* GroupOf(std::string_view command) {
  for (const Group& g : kGroups) {
    for (const char* c : g.commands) {
      if (command == c) return &g;
    }
  }
  return nullptr;
}

// The one group a run needs, and its command in `command`: the group of its command, when the
// words before it are the program's data option only and no word after it names a command.
// Registering every command with its options took a twelfth of a whole `zoza sign` (a mail pipe
// runs one per message); nullptr (every group) for the program's own help, an unknown command, or a
// doubt.
const Group* OnlyGroup(int argc, char** argv, std::string_view* command) {
  int i = 1;
  while (i < argc) {
    std::string_view a = argv[i];
    if (a == "-d" || a == "--data") {
      i += 2;
    } else if (a.starts_with("--data=") || (a.starts_with("-d") && a.size() > 2)) {
      i += 1;
    } else {
      break;
    }
  }
  if (i >= argc) return nullptr;
  const Group* g = GroupOf(argv[i]);
  for (int j = i + 1; g != nullptr && j < argc; ++j) {
    if (GroupOf(argv[j]) != nullptr) return nullptr;
  }
  if (g != nullptr) *command = argv[i];
  return g;
}

}  // namespace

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
  if (const Group* only = OnlyGroup(argc, argv, &ctx.only_command)) {
    only->add(app, ctx);
  } else {
    for (const Group& g : kGroups) g.add(app, ctx);
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  return ctx.exit_code;
}
