/*
 * Sets up a new server data directory in two phases. WriteNotesIni writes the settings file with a
 * freshly generated secret key, using only POSIX calls. CreateDatabases then works through the
 * platform: it creates mail.box, builds zoza.nsf and names.nsf from their builtin designs through
 * CreateWithDesign, and writes the server document into names.nsf. CreateMailFile and
 * MailFileProblem serve one user's mail file: the first creates it only when absent, and the
 * second explains a failure by walking the file's folders. Failures come back as a STATUS, and
 * most of them also add a line to the Diagnostics.
 */
#include "tools/admin/datadir.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <iterator>

#include "platform/base/context.h"
#include "platform/base/secret.h"
#include "platform/base/status.h"
#include "platform/storage/nsf.h"
#include "tools/admin/design.h"
#include "tools/admin/item_value.h"

namespace zoza::admin {

using namespace platform;

namespace {

// Rejects empty values and any value holding CR, LF or NUL. The explicit count of 3 makes
// find_first_of also search for the NUL, where a plain C string would end. A line break inside a
// value would begin a further line of notes.ini, that is, another setting.
bool ValidSetting(const std::string& v) {
  return !v.empty() && v.find_first_of("\r\n\0", 0, 3) == std::string::npos;
}

// The design is parsed before anything is created, so a template that does not parse leaves no
// database behind; its errors are already in diags. An unknown name gives an empty source, which
// ParseDesign reports as not being a mapping. After that, create, open into *db and apply run in
// order and stop at the first failure, and the failing status is added once, prefixed with the
// path.
STATUS CreateWithDesign(const std::string& path, std::string_view design_name, Diagnostics* diags,
                        UniqueDb* db) {
  DatabaseDesign design;
  std::string_view source = BuiltinDesignSource(design_name);
  STATUS st = ParseDesign(source, std::string(design_name) + ".yaml", &design, diags);
  if (st != NOERROR) return st;
  st = NSFDbCreate(path);
  if (st == NOERROR) st = NSFDbOpen(path, db->out());
  if (st == NOERROR) st = ApplyDesign(db->get(), design);
  if (st != NOERROR) diags->Add(path + ": " + std::string(StatusText(st)));
  return st;
}

}  // namespace

STATUS WriteNotesIni(const std::filesystem::path& dir, const DataDirOptions& options,
                     Diagnostics* diags) {
  // All three settings are checked before a key is generated or any file is touched, so bad input
  // leaves `dir` unchanged.
  for (const std::string* v : {&options.server_name, &options.domain, &options.extension_library}) {
    if (!ValidSetting(*v)) {
      diags->Add("server name, domain and extension library must be non-empty single lines");
      return ERR_INVALID_ARGUMENT;
    }
  }
  std::string key;
  STATUS st = SECGenerateKey(&key);
  if (st != NOERROR) return st;
  std::string text = "[Notes]\nServerName=" + options.server_name + "\nDomain=" + options.domain +
                     "\nEXTMGR_ADDINS=" + options.extension_library + "\n" +
                     std::string(kSecretKeyVariable) + "=" + key + "\n";
  // Created with owner-only permissions from the start: the key must never be readable by others,
  // not even for a moment.
  std::string path = (dir / "notes.ini").string();
  // O_EXCL makes the open fail when notes.ini already exists, so an existing file and the key it
  // holds are never overwritten. The 0600 mode is applied at creation, and a umask can only remove
  // bits from it.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    diags->Add(path + ": cannot create the file");
    return ERR_SETTINGS_IO;
  }
  // A single write call is made, and a short write counts as a failure. close runs even when the
  // write failed, because `ok` sits to the right of &&, and an error reported by close also
  // counts.
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    diags->Add(path + ": cannot write the file");
    return ERR_SETTINGS_IO;
  }
  return NOERROR;
}

// mail.box is closed when its block ends. zoza.nsf and names.nsf stay open until the function
// returns, and the server document is written through the open names.nsf. Each step returns at its
// first failure, and databases created before that point stay on disk.
STATUS CreateDatabases(const DataDirOptions& options, Diagnostics* diags) {
  STATUS st = NSFDbCreate("mail.box");
  if (st == NOERROR) {
    UniqueDb box;
    st = NSFDbOpen("mail.box", box.out());
    DbInfo info;
    info.title = "Mail router mailbox";
    if (st == NOERROR) st = NSFDbInfoSet(box.get(), info);
  }
  if (st != NOERROR) {
    diags->Add("mail.box: " + std::string(StatusText(st)));
    return st;
  }
  UniqueDb zoza, names;
  if ((st = CreateWithDesign("zoza.nsf", "zoza", diags, &zoza)) != NOERROR) return st;
  if ((st = CreateWithDesign("names.nsf", "names", diags, &names)) != NOERROR) return st;
  UniqueNote server;
  st = NSFNoteCreate(names.get(), server.out());
  if (st == NOERROR) st = SetItem(server.get(), "Form", Value::Text("Server"));
  if (st == NOERROR) st = SetItem(server.get(), "ServerName", Value::Text(options.server_name));
  if (st == NOERROR) st = SetItem(server.get(), "Domain", Value::Text(options.domain));
  if (st == NOERROR) st = NSFNoteUpdate(server.get(), 0);
  if (st != NOERROR) diags->Add("names.nsf: server document: " + std::string(StatusText(st)));
  return st;
}

STATUS CreateMailFile(const std::string& path, const std::string& title,
                      const std::string& mail_template) {
  // An existing file counts as success, whatever its title or template.
  if (NSFDbExists(path)) return NOERROR;
  STATUS st = NSFDbCreate(path);
  if (st != NOERROR) return st;
  UniqueDb db;
  st = NSFDbOpen(path, db.out());
  DbInfo info;
  info.title = title;
  info.design_template_name = mail_template;
  if (st == NOERROR) st = NSFDbInfoSet(db.get(), info);
  // The handle is closed before the delete, so the database is no longer open when NSFDbDelete
  // removes it.
  db.reset();
  if (st != NOERROR) (void)NSFDbDelete(path);  // made here, empty: the failure is what counts
  return st;
}

// Walks every component of `path` except the last, starting from DataDirectory. For
// "mail/jdoe.nsf" only DataDirectory/mail is checked, and if that is a regular file the result is
// "mail is a file, not a folder". An error from exists is taken as "not there", and when no
// obstacle is found the status text is returned.
std::string MailFileProblem(const std::string& path, STATUS st) {
  std::filesystem::path at = DataDirectory();
  std::filesystem::path rel(path);
  for (auto it = rel.begin(); it != rel.end() && std::next(it) != rel.end(); ++it) {
    at /= *it;
    std::error_code ec;
    if (std::filesystem::exists(at, ec) && !std::filesystem::is_directory(at, ec))
      return std::filesystem::relative(at, DataDirectory(), ec).generic_string() +
             " is a file, not a folder";
  }
  return std::string(StatusText(st));
}

}  // namespace zoza::admin
