// zoza config import|export: the signature configuration database from and to YAML.
#include <iostream>

#include "platform/base/status.h"
#include "platform/storage/nsf.h"
#include "tools/admin/config_read.h"
#include "tools/admin/config_store.h"
#include "tools/zoza/cli.h"

namespace zoza::cli {

using namespace zoza::admin;

namespace {

// Opens the platform, reads and checks the whole YAML file into a model, and only then opens the
// configuration database and imports the model into it; a read or import error prints the
// diagnostics gathered so far and returns 1.
int RunImport(Context& ctx, const std::string& file, bool prune) {
  PlatformSession session;
  if (!session.Open(DataDir(ctx))) return kExitFailed;
  ReadOptions options;
  // The database path is looked up only after the session is open; ReadConfigFile receives it as
  // well as the import.
  options.config_db = ConfigDbPath();
  ConfigModel model;
  Diagnostics diags;
  platform::STATUS st = ReadConfigFile(file, options, &model, &diags);
  if (st == platform::NOERROR) {
    platform::UniqueDb db;
    st = platform::NSFDbOpen(options.config_db, db.out());
    if (st != platform::NOERROR) return Fail("cannot open " + options.config_db, st);
    ImportStats stats;
    ImportOptions import_options;
    import_options.prune = prune;
    ProgressBar bar("Importing configuration");
    // The callback holds bar by reference; bar and import_options are both locals of this scope,
    // so the callback cannot outlive the bar it updates.
    import_options.progress = [&](size_t done, size_t total) { bar.Update(done, total); };
    st = ImportConfig(db.get(), model, import_options, &stats, &diags);
    if (st == platform::NOERROR) {
      std::cout << "Imported " << file << " into " << options.config_db << ": " << stats.created
                << " created, " << stats.updated << " updated, " << stats.unchanged
                << " unchanged, " << stats.deleted << " deleted\n";
      return 0;
    }
  }
  // Reached after a read error or an import error; st holds the status of whichever step failed.
  PrintDiagnostics(diags);
  return Fail("nothing was imported from " + file, st);
}

int RunExport(Context& ctx, const std::string& file) {
  PlatformSession session;
  if (!session.Open(DataDir(ctx))) return kExitFailed;
  std::string path = ConfigDbPath();
  platform::UniqueDb db;
  platform::STATUS st = platform::NSFDbOpen(path, db.out());
  if (st != platform::NOERROR) return Fail("cannot open " + path, st);
  ExportStats stats;
  Diagnostics diags;
  st = ExportConfig(db.get(), file, &stats, &diags);
  // Warnings are printed whether or not the export succeeded.
  for (const std::string& w : stats.warnings) std::cerr << "zoza: warning: " << w << "\n";
  if (st != platform::NOERROR) {
    PrintDiagnostics(diags);
    return Fail("export to " + file + " failed", st);
  }
  std::cout << "Exported " << stats.documents << " documents of " << path << " to " << file << " ("
            << stats.files << " further files)\n";
  return 0;
}

}  // namespace

// Adds the config group with its import and export commands; each callback runs its command and
// stores the result in ctx.exit_code, so ctx must outlive the parsing of app.
void RegisterConfigCommands(CLI::App& app, Context& ctx) {
  CLI::App* config =
      app.add_subcommand("config", "Import or export the signature configuration database as YAML");
  // config on its own is a usage error: exactly one of import or export must follow it.
  config->require_subcommand(1);

  struct ImportArgs {
    std::string file;
    bool prune = false;
  };
  // CLI11 writes the parsed values through the pointers that the options hold; the callbacks run
  // after this function returns, so the values sit in shared storage that each lambda keeps alive
  // by copying the pointer.
  auto import_args = std::make_shared<ImportArgs>();
  CLI::App* imp = config->add_subcommand(
      "import",
      "Import a YAML configuration file. Documents are matched by their key and updated; the "
      "whole file is checked first and written in one transaction, so a file with an error "
      "changes nothing.");
  // CLI::ExistingFile rejects a missing file while the command line is parsed, before the platform
  // is started.
  imp->add_option("FILE", import_args->file, "YAML file (signature files are read beside it)")
      ->required()
      ->check(CLI::ExistingFile);
  imp->add_flag("--prune", import_args->prune,
                "Also delete configuration documents that the file does not name");
  imp->callback([&ctx, import_args] {
    ctx.exit_code = RunImport(ctx, import_args->file, import_args->prune);
  });

  auto export_file = std::make_shared<std::string>();
  CLI::App* exp = config->add_subcommand(
      "export",
      "Export every configuration document to a YAML file, with signature files, pictures and "
      "attachments in folders beside it");
  exp->add_option("FILE", *export_file, "YAML file to write")->required();
  exp->callback([&ctx, export_file] { ctx.exit_code = RunExport(ctx, *export_file); });
}

}  // namespace zoza::cli
