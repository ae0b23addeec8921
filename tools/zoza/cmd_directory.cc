// zoza directory import|export: people, groups and servers of names.nsf from and to LDIF.
#include <iostream>

#include "platform/addin/server.h"
#include "platform/base/status.h"
#include "platform/names/dn.h"
#include "platform/storage/nsf.h"
#include "tools/admin/contained_file.h"
#include "tools/admin/datadir.h"
#include "tools/admin/directory.h"
#include "tools/admin/dn.h"
#include "tools/admin/ldif.h"
#include "tools/admin/text_util.h"
#include "tools/zoza/cli.h"

namespace zoza::cli {

using namespace zoza::admin;

namespace {

// An LDIF file is read up to this size (a directory of a few hundred thousand people).
constexpr size_t kMaxLdifBytes = 1u << 30;

// Options of `directory import`, which CLI11 fills while parsing; the mail template starts as
// "StdR85Mail" and is shown as the default in help.
struct ImportArgs {
  std::string file;
  bool mail_files = false;
  std::string mail_template = "StdR85Mail";
};

}  // namespace

// Shared with `zoza init --sample`.
int ImportDirectoryFile(const std::string& file, bool create_mail_files,
                        const std::string& mail_template) {
  // ReadRegularFile refuses files over kMaxLdifBytes and reports why in `why`; the empty first
  // argument is passed through as given.
  std::string text, why;
  if (!ReadRegularFile({}, file, kMaxLdifBytes, &text, &why))
    return Fail("cannot read " + file + ": " + why);
  // Parse and import problems both collect here and are printed only when a step fails.
  Diagnostics diags;
  std::vector<LdifEntry> entries;
  // The whole file is parsed before names.nsf is opened, so an LDIF error leaves the directory
  // untouched.
  platform::STATUS st = ParseLdif(text, file, &entries, &diags);
  if (st != platform::NOERROR) {
    PrintDiagnostics(diags);
    return Fail("nothing was imported from " + file, st);
  }
  // The status is ignored: on failure the name stays empty and the import goes on.
  std::string server;
  (void)platform::AddInGetServerName(&server);  // without a name, no mail file is this server's
  // UniqueDb owns the handle and closes names.nsf when this function returns, on every path.
  platform::UniqueDb names;
  st = platform::NSFDbOpen("names.nsf", names.out());
  if (st != platform::NOERROR) return Fail("cannot open names.nsf", st);
  DirectoryStats stats;
  DirectoryImportOptions options;
  options.create_mail_files = create_mail_files;
  options.mail_template = mail_template;
  ProgressBar bar("Importing directory");
  // Called by ImportDirectory with the entries done so far and their total; the bar is captured by
  // reference and lives until the function ends.
  options.progress = [&](size_t done, size_t total) { bar.Update(done, total); };
  // The server name is passed in canonical form, as its comparison against people's mail servers
  // expects.
  st = ImportDirectory(names.get(), entries, file, platform::DNCanonicalize(server), options,
                       &stats, &diags);
  // Warnings are printed before the status is checked, so they also appear when the import fails.
  for (const std::string& w : stats.warnings) std::cerr << "zoza: warning: " << w << "\n";
  if (st != platform::NOERROR) {
    PrintDiagnostics(diags);
    return Fail("nothing was imported from " + file, st);
  }
  std::cout << "Imported " << file << ": " << stats.people << " people, " << stats.groups
            << " groups, " << stats.servers << " servers (" << stats.created << " created, "
            << stats.updated << " updated, " << stats.unchanged << " unchanged";
  // The skipped count only appears when some entries were neither people, groups nor servers.
  if (stats.skipped_entries) std::cout << ", " << stats.skipped_entries << " other entries skipped";
  std::cout << ")\n";
  if (create_mail_files) std::cout << "Created " << stats.mail_files_created << " mail files\n";
  return 0;
}

namespace {

// Without --group-base, the base is derived from this server's organisation. For example,
// "CN=Srv/OU=Mail/O=Acme" has its first "/o=" before "O=Acme", so only "O=Acme" goes to
// CanonicalToDn and the OU is dropped. A name without "/o=" gives an empty base.
int RunExport(const std::string& file, std::string group_base, bool base_given) {
  if (!base_given) {
    std::string server;
    (void)platform::AddInGetServerName(&server);  // without a name, groups have no base
    std::string canonical = platform::DNCanonicalize(server);
    // The search is case-insensitive, but the substring comes from the original so its case is
    // kept. "/ou=" does not match "/o=".
    size_t o = AsciiLower(canonical).find("/o=");
    group_base =
        o == std::string::npos ? "" : "ou=Groups," + CanonicalToDn(canonical.substr(o + 1));
  }
  platform::UniqueDb names;
  platform::STATUS st = platform::NSFDbOpen("names.nsf", names.out());
  if (st != platform::NOERROR) return Fail("cannot open names.nsf", st);
  std::string ldif;
  DirectoryStats stats;
  st = ExportDirectory(names.get(), group_base, &ldif, &stats);
  if (st != platform::NOERROR) return Fail("export failed", st);
  // A write failure leaves any earlier file at that path as it was; no status is available here.
  if (!WriteFileAtomic(file, ldif)) return Fail("cannot write " + file);
  std::cout << "Exported " << stats.people << " people, " << stats.groups << " groups and "
            << stats.servers << " servers to " << file << "\n";
  return 0;
}

}  // namespace

void RegisterDirectoryCommands(CLI::App& app, Context& ctx) {
  CLI::App* dir =
      app.add_subcommand("directory", "Import or export people, groups and servers as LDIF");
  // A bare `zoza directory` is rejected by the parser; exactly one of import or export must
  // follow.
  dir->require_subcommand(1);

  // Held by shared_ptr because the options bind into it and the callback runs after this function
  // has returned.
  auto args = std::make_shared<ImportArgs>();
  CLI::App* imp = dir->add_subcommand(
      "import",
      "Import an LDIF file into names.nsf. The whole file is checked first and written in one "
      "transaction: a file with an error imports nothing.");
  // ExistingFile only rejects a missing path at parse time; size limits and read errors are
  // handled later by ReadRegularFile.
  imp->add_option("FILE", args->file, "LDIF file")->required()->check(CLI::ExistingFile);
  imp->add_flag("--create-mail-files", args->mail_files,
                "Create the mail files of the people whose mail server is this server");
  imp->add_option("--mail-template", args->mail_template,
                  "Design template name given to new mail files")
      ->capture_default_str();
  // ctx is captured by reference, so it must outlive the parse that runs this callback.
  imp->callback([&ctx, args] {
    // If the data directory cannot be opened, the import is never attempted and the exit code is
    // kExitFailed.
    PlatformSession session;
    ctx.exit_code = session.Open(DataDir(ctx))
                        ? ImportDirectoryFile(args->file, args->mail_files, args->mail_template)
                        : kExitFailed;
  });

  struct ExportArgs {
    std::string file;
    std::string group_base;
  };
  auto eargs = std::make_shared<ExportArgs>();
  CLI::App* exp = dir->add_subcommand("export", "Export names.nsf as LDIF");
  exp->add_option("FILE", eargs->file, "LDIF file to write")->required();
  // The Option pointer is kept so the callback can tell an explicit `--group-base ""` from an
  // omitted option.
  CLI::Option* base = exp->add_option(
      "--group-base", eargs->group_base,
      "DN under which groups are written (default: ou=Groups under the server's organisation)");
  exp->callback([&ctx, eargs, base] {
    PlatformSession session;
    ctx.exit_code = session.Open(DataDir(ctx))
                        ? RunExport(eargs->file, eargs->group_base, base->count() > 0)
                        : kExitFailed;
  });
}

}  // namespace zoza::cli
