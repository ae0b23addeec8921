// zoza init: a new server data directory, optionally with the sample organisation.
#include <unistd.h>

#include <iostream>

#include "platform/base/status.h"
#include "platform/storage/nsf.h"
#include "tools/admin/config_read.h"
#include "tools/admin/config_store.h"
#include "tools/admin/datadir.h"
#include "tools/zoza/cli.h"

namespace zoza::cli {

// Defined in cmd_directory.cc; `--sample` uses it to load the sample LDIF.
int ImportDirectoryFile(const std::string& file, bool create_mail_files,
                        const std::string& mail_template);

using namespace zoza::admin;
namespace fs = std::filesystem;

namespace {

// Filled by the init command's options; the options also carry the server name, domain and
// extension library written into the new directory.
struct InitArgs {
  std::string dir;
  bool sample = false;
  std::string sample_dir;
  DataDirOptions options;
};

// Each step runs only if the one before returned NOERROR. Any failure prints the collected
// diagnostics and nothing is counted.
int ImportSampleConfig(const fs::path& file) {
  ConfigModel model;
  Diagnostics diags;
  platform::STATUS st = ReadConfigFile(file.string(), ReadOptions(), &model, &diags);
  platform::UniqueDb db;
  if (st == platform::NOERROR) st = platform::NSFDbOpen("zoza.nsf", db.out());
  ImportStats stats;
  if (st == platform::NOERROR) st = ImportConfig(db.get(), model, ImportOptions(), &stats, &diags);
  if (st != platform::NOERROR) {
    PrintDiagnostics(diags);
    return Fail("cannot import the sample configuration " + file.string(), st);
  }
  std::cout << "Imported the sample configuration: " << stats.created << " documents\n";
  return 0;
}

// Builds everything in a staging folder beside the target and moves it into place at the end, so
// that a failure leaves no half-made data directory behind.
int RunInit(const InitArgs& args) {
  fs::path target = fs::absolute(args.dir).lexically_normal();
  // A trailing slash leaves an empty filename: "/srv/data/" normalises to "/srv/data/", so the
  // parent, "/srv/data", becomes the target.
  if (target.has_filename() == false) target = target.parent_path();
  std::error_code ec;
  // An existing empty folder is accepted, because the final rename can replace an empty directory.
  // A file or a non-empty folder is refused.
  if (fs::exists(target, ec) && !(fs::is_directory(target, ec) && fs::is_empty(target, ec)))
    return Fail(target.string() + " already exists and is not an empty folder");
  fs::path sample_dir = args.sample_dir.empty() ? ShareDir() / "sample" : fs::path(args.sample_dir);
  // Checked before anything is created, so a missing sample leaves no trace behind.
  if (args.sample && !fs::exists(sample_dir / "config.yaml", ec))
    return Fail("the sample data is not at " + sample_dir.string() +
                " (give its folder with --sample-dir)");
  fs::create_directories(target.parent_path(), ec);
  // A hidden sibling in the same parent, such as "/srv/.data.init-4242" for target "/srv/data" and
  // pid 4242. The rename then stays on one filesystem.
  fs::path staging = target.parent_path() /
                     ("." + target.filename().string() + ".init-" + std::to_string(::getpid()));
  // Removes any leftover from an earlier run that had the same pid.
  fs::remove_all(staging, ec);
  if (!fs::create_directory(staging, ec)) return Fail("cannot create " + staging.string());
  // Replaces the staging folder's permissions with owner-only read, write and execute.
  fs::permissions(staging, fs::perms::owner_all, ec);

  int rc = 0;
  {
    Diagnostics diags;
    platform::STATUS st = WriteNotesIni(staging, args.options, &diags);
    PlatformSession session;
    // The session opens on the staging folder, so every database created or imported below lands
    // there.
    if (st == platform::NOERROR && session.Open(staging)) {
      st = CreateDatabases(args.options, &diags);
      if (st == platform::NOERROR && args.sample) {
        // The directory import also creates the sample people's mail files; the configuration is
        // imported only if that import succeeded.
        rc = ImportDirectoryFile((sample_dir / "directory.ldif").string(), true, "StdR85Mail");
        if (rc == 0) rc = ImportSampleConfig(sample_dir / "config.yaml");
      }
    } else if (st == platform::NOERROR) {
      rc = kExitFailed;
    }
    // The session is closed before the staging folder is renamed or removed.
    session.Close();
    // st only reflects notes.ini and database creation; sample import failures arrive through rc
    // instead.
    if (st != platform::NOERROR) {
      PrintDiagnostics(diags);
      rc = Fail("cannot create the data directory", st);
    }
  }
  if (rc == 0) {
    fs::rename(staging, target, ec);
    if (ec)
      rc = Fail("cannot move the new data directory to " + target.string() + ": " + ec.message());
  }
  // Any failure, including a failed rename, deletes the staging folder, so the target stays as it
  // was.
  if (rc != 0) {
    fs::remove_all(staging, ec);
    return rc;
  }
  std::cout << "Created the server data directory " << target.string() << " for "
            << args.options.server_name << (args.sample ? " with the sample data" : "") << "\n";
  return 0;
}

}  // namespace

void RegisterInitCommands(CLI::App& app, Context& ctx) {
  auto args = std::make_shared<InitArgs>();
  CLI::App* init = app.add_subcommand(
      "init",
      "Create a server data directory: notes.ini, mail.box, names.nsf and zoza.nsf with their "
      "designs");
  init->add_option("DIR", args->dir, "Folder to create (it must not exist, or be empty)")
      ->required();
  init->add_flag("--sample", args->sample,
                 "Also import the sample organisation (people, groups, mail files) and the "
                 "sample signature configuration");
  init->add_option("--sample-dir", args->sample_dir,
                   "Folder of the sample data (default: <bin>/../share/zoza/sample)");
  init->add_option("--server", args->options.server_name, "Server name, canonical")
      ->capture_default_str();
  init->add_option("--domain", args->options.domain, "Mail domain")->capture_default_str();
  init->add_option("--extension", args->options.extension_library,
                   "File name of the extension library the host loads")
      ->capture_default_str();
  init->callback([&ctx, args] { ctx.exit_code = RunInit(*args); });
}

}  // namespace zoza::cli
