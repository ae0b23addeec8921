// LDIF entries into person, group and server documents.
#include <algorithm>
#include <map>
#include <set>

#include "platform/base/status.h"
#include "platform/names/dn.h"
#include "platform/storage/nsf.h"
#include "tools/admin/config_model.h"
#include "tools/admin/datadir.h"
#include "tools/admin/directory.h"
#include "tools/admin/dn.h"
#include "tools/admin/item_value.h"
#include "tools/admin/server_files.h"
#include "tools/admin/text_util.h"

namespace zoza::admin {

using namespace platform;

namespace {

// The kind of an entry as decided by its objectClass values.
enum class EntryKind { kPerson, kGroup, kServer, kOther };

// When several object classes match, the last recognised one wins: person followed by groupOfNames
// gives kGroup. An entry with none of these classes is kOther and skipped.
EntryKind Classify(const LdifEntry& e) {
  EntryKind kind = EntryKind::kOther;
  for (const LdifAttribute* a : e.All("objectclass")) {
    std::string c = AsciiLower(a->value);
    if (c == "inetorgperson" || c == "organizationalperson" || c == "person")
      kind = EntryKind::kPerson;
    else if (c == "groupofnames" || c == "groupofuniquenames")
      kind = EntryKind::kGroup;
    else if (c == "zodiserver")
      kind = EntryKind::kServer;
  }
  return kind;
}

// These are the attribute names, compared in lower case, that Build stores for each kind; any
// other attribute is warned about as not stored. kOther entries never get here; that kind would
// select the server set.
const std::set<std::string>& KnownAttributes(EntryKind kind) {
  static const std::set<std::string> person = {"objectclass", "cn",       "sn",
                                               "givenname",   "uid",      "mail",
                                               "mailserver",  "mailfile", "maildomain"};
  static const std::set<std::string> group = {"objectclass", "cn",   "member",      "uniquemember",
                                              "membername",  "mail", "description", "grouptype"};
  static const std::set<std::string> server = {"objectclass", "cn", "maildomain"};
  return kind == EntryKind::kPerson ? person : kind == EntryKind::kGroup ? group : server;
}

// Attributes whose values become names, addresses or paths: a line break in one would forge a
// second name or address (or a protocol line) wherever it is used.
const std::set<std::string>& NameAttributes() {
  static const std::set<std::string> names = {"cn",     "sn",           "givenname", "uid",
                                              "mail",   "mailserver",   "mailfile",  "maildomain",
                                              "member", "uniquemember", "membername"};
  return names;
}

// A mail file to make: its path, title and the entry that names it.
struct MailFileToMake {
  // dn and line place the diagnostic when creating the file fails.
  std::string path, title, dn;
  int line = 0;
};

// The items one entry should leave on its document. Write finds the note by form and key and
// compares these items with the managed items already stored.
struct DesiredDoc {
  std::string form;
  std::string key;  // lower case: canonical name, group name or server name
  int line = 0;
  std::vector<StoredItem> items;
};

// Every item carries the summary flag. Write compares only names and values, so flags play no part
// in deciding a change.
StoredItem Item(std::string name, const Value& v) {
  return {std::move(name), ITEM_SUMMARY, EncodeValue(v)};
}

// The managed items of each form: what an import owns on a document.
const std::set<std::string>& Managed(const std::string& form) {
  static const std::set<std::string> person = {"form",       "fullname",  "lastname",
                                               "firstname",  "shortname", "internetaddress",
                                               "mailserver", "mailfile",  "maildomain"};
  static const std::set<std::string> group = {
      "form", "listname", "members", "listdescription", "internetaddress", "grouptype"};
  static const std::set<std::string> server = {"form", "servername", "domain"};
  // Items outside these sets, such as ones written by other tools, survive an update untouched.
  return form == "Person" ? person : form == "Group" ? group : server;
}

// Runs one import in phases. LoadExisting indexes the database and Names gives each entry its
// name. Build turns entries into DesiredDocs and reports problems, and Write stores them when none
// were reported. kinds_ and names_ are indexed like entries_.
class DirectoryImporter {
 public:
  DirectoryImporter(DBHANDLE db, const std::vector<LdifEntry>& entries, const std::string& source,
                    const std::string& server_name, const DirectoryImportOptions& options,
                    DirectoryStats* stats, Diagnostics* diags)
      : db_(db),
        entries_(entries),
        source_(source),
        server_name_(server_name),
        options_(options),
        stats_(stats),
        diags_(diags) {}

  STATUS Run();

 private:
  // Every problem is reported against the input file, the line and the entry's DN, which passes
  // through OneLine before it names the document.
  void Error(int line, const std::string& dn, const std::string& attr, std::string message) {
    diags_->Add(Diagnostic{.file = source_,
                           .line = line,
                           .document = "entry " + OneLine(dn),
                           .item = attr,
                           .message = std::move(message)});
  }
  STATUS LoadExisting();
  void Names();
  void Build();
  std::string ResolveMember(const LdifEntry& e, const LdifAttribute& a, bool* ok);
  bool CheckSingleLines(const LdifEntry& e);
  STATUS CreateMailFiles(std::vector<std::string>* made);
  STATUS Write();

  DBHANDLE db_;
  // Held by reference: the entries and options must outlive the importer, which ImportDirectory
  // ensures by using it within one expression.
  const std::vector<LdifEntry>& entries_;
  std::string source_, server_name_;
  const DirectoryImportOptions& options_;
  DirectoryStats* stats_;
  Diagnostics* diags_;

  std::vector<EntryKind> kinds_;
  std::vector<std::string> names_;                 // per entry: canonical / group / server name
  std::map<std::string, std::string> dn_to_name_;  // normalised DN -> name (people and groups)
  // Filled from the database and from the file before Build runs, so ResolveMember recognises a
  // group DN whether or not its entry is in this file.
  std::set<std::string> group_names_;              // lower case, from the file and the database
  // Keys are lower case; when the database holds two notes with one key, emplace keeps the first
  // one seen.
  std::map<std::pair<std::string, std::string>, NOTEID> existing_;  // (form, key) -> note
  std::vector<DesiredDoc> docs_;
  std::vector<MailFileToMake> mail_files_;
};

// Reports each offending value and returns false when the DN or any name attribute holds a control
// character; Build then drops the entry.
bool DirectoryImporter::CheckSingleLines(const LdifEntry& e) {
  bool ok = true;
  if (HasControlCharacter(e.dn)) {
    Error(e.line, e.dn, "dn", "holds a line break or another control character");
    ok = false;
  }
  for (const LdifAttribute& a : e.attributes) {
    if (NameAttributes().count(a.name) && HasControlCharacter(a.value)) {
      Error(a.line, e.dn, a.name,
            "holds a line break or another control character; names and addresses are single "
            "lines");
      ok = false;
    }
  }
  return ok;
}

// Indexes every person, group and server document by form and lower-case key. A failure to list or
// open notes ends the loop, since st is checked before each open, and that STATUS is returned.
STATUS DirectoryImporter::LoadExisting() {
  std::vector<NOTEID> ids;
  STATUS st = NSFDbGetNoteIds(db_, NOTE_CLASS_DOCUMENT, &ids);
  for (NOTEID id : ids) {
    if (st != NOERROR) break;
    UniqueNote note;
    st = NSFNoteOpen(db_, id, OPEN_SUMMARY, note.out());
    if (st != NOERROR) break;
    std::string form = NSFItemGetTextString(note.get(), "Form").value_or("");
    std::string key;
    if (form == "Person") {
      std::vector<std::string> full = NSFItemGetTextList(note.get(), "FullName");
      // The key is the first FullName value, the canonical name, matching the key Names gives a
      // person entry.
      if (!full.empty()) key = TextFromStored(full[0]);
    } else if (form == "Group") {
      key = TextFromStored(NSFItemGetTextString(note.get(), "ListName").value_or(""));
      // Existing group names count as groups when members are resolved.
      group_names_.insert(AsciiLower(key));
    } else if (form == "Server") {
      key = TextFromStored(NSFItemGetTextString(note.get(), "ServerName").value_or(""));
    } else {
      continue;
    }
    existing_.emplace(std::make_pair(form, AsciiLower(key)), id);
  }
  return st;
}

// Classifies each entry and fixes its name: the canonical name for people and servers, the first
// cn value for groups. An entry with a bad DN, or repeating an earlier name of its kind, keeps an
// empty name after its error.
void DirectoryImporter::Names() {
  std::map<std::pair<EntryKind, std::string>, int> seen;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const LdifEntry& e = entries_[i];
    EntryKind kind = Classify(e);
    kinds_.push_back(kind);
    // One slot per entry even when skipped, so names_ and kinds_ stay indexed like entries_.
    names_.emplace_back();
    if (kind == EntryKind::kOther) {
      ++stats_->skipped_entries;
      continue;
    }
    std::string name, why;
    std::vector<Rdn> rdns;
    if (!ParseDn(e.dn, &rdns, &why)) {
      Error(e.line, e.dn, "dn", why);
      continue;
    }
    if (rdns[0].type != "cn") {
      Error(e.line, e.dn, "dn", "the name of a person, group or server starts with cn=");
      continue;
    }
    // A group is named by its own cn alone: cn=Sales,ou=Groups,o=Acme gives Sales.
    if (kind == EntryKind::kGroup) {
      name = rdns[0].value;
      group_names_.insert(AsciiLower(name));
    } else if (!DnToCanonical(e.dn, &name, &why)) {
      Error(e.line, e.dn, "dn", why);
      continue;
    }
    // Duplicates are found per kind and case-insensitively. A person and a group may share a name,
    // but cn=Sales and cn=sales as two groups clash, and the error cites the first entry's line.
    auto [it, fresh] = seen.emplace(std::make_pair(kind, AsciiLower(name)), e.line);
    if (!fresh) {
      Error(e.line, e.dn, "dn",
            "\"" + name + "\" is already given by the entry at line " + std::to_string(it->second));
      continue;
    }
    names_[i] = name;
    // Only people and groups enter the DN map, so a member DN naming a server is not resolved
    // through it.
    if (kind != EntryKind::kServer) dn_to_name_[NormalizeDn(e.dn)] = name;
  }
}

// Maps a member DN to its Members value. A DN of an entry in this file gives that entry's name;
// any other DN becomes a canonical name. It becomes the group's cn instead when it names a known
// group and no existing person has that canonical name. A failure clears *ok, which success never
// resets.
std::string DirectoryImporter::ResolveMember(const LdifEntry& e, const LdifAttribute& a, bool* ok) {
  std::string value = a.value;
  if (a.name == "uniquemember") {
    // The optional unique identifier after '#' ("cn=x,o=y#'0101'B") is not part of the name.
    size_t hash = value.rfind('#');
    // The value is cut only when a quote follows the last '#'; a DN whose last '#' has no quote
    // after it is kept whole.
    if (hash != std::string::npos && value.find('\'', hash) != std::string::npos)
      value.resize(hash);
  }
  auto it = dn_to_name_.find(NormalizeDn(value));
  if (it != dn_to_name_.end()) return it->second;
  std::string name, why;
  if (!DnToCanonical(value, &name, &why)) {
    Error(a.line, e.dn, a.name, "member " + value + ": " + why);
    *ok = false;
    return {};
  }
  // A DN outside the file: a group already in the directory is named by its group name.
  std::vector<Rdn> rdns;
  if (ParseDn(value, &rdns, &why) && rdns[0].type == "cn" &&
      group_names_.count(AsciiLower(rdns[0].value)) &&
      !existing_.count({"Person", AsciiLower(name)}))
    return rdns[0].value;
  return name;
}

// Turns each named entry into a DesiredDoc. A problem is reported and drops that entry, but the
// loop goes on so every mistake in the file is reported in one run. Unknown attributes and extra
// values of single-valued attributes only become warnings.
void DirectoryImporter::Build() {
  for (size_t i = 0; i < entries_.size(); ++i) {
    const LdifEntry& e = entries_[i];
    EntryKind kind = kinds_[i];
    // An entry that failed in Names has an empty name and has already been reported.
    if (kind == EntryKind::kOther || names_[i].empty()) continue;
    if (!CheckSingleLines(e)) continue;
    const std::string& name = names_[i];
    std::set<std::string> ignored;
    for (const LdifAttribute& a : e.attributes)
      if (!KnownAttributes(kind).count(a.name)) ignored.insert(a.name);
    // One warning per attribute name, not per value, since ignored is a set.
    for (const std::string& a : ignored)
      stats_->warnings.push_back(source_ + ":" + std::to_string(e.line) + ": " + e.dn +
                                 ": attribute " + a + " is not stored");
    DesiredDoc d;
    d.line = e.line;
    d.key = AsciiLower(name);
    bool ok = true;
    // Every item is checked to fit before it is encoded, so that a huge value or list is
    // reported with its entry instead of failing the write.
    auto put = [&](const char* item, const Value& v, int line, const char* attr) {
      if (std::string why = ValueTooLarge(v); !why.empty()) {
        Error(line, e.dn, attr, "the " + std::string(item) + " item " + why);
        ok = false;
        return;
      }
      d.items.push_back(Item(item, v));
    };
    // Stores only the first value of a single-valued attribute: with two sn lines the first is
    // stored and the warning cites the second's line.
    auto text = [&](const char* attr, const char* item) {
      std::vector<const LdifAttribute*> values = e.All(attr);
      if (values.empty()) return;
      if (values.size() > 1)
        stats_->warnings.push_back(source_ + ":" + std::to_string(values[1]->line) + ": " + e.dn +
                                   ": only the first " + attr + " value is stored");
      put(item, Value::Text(values[0]->value), values[0]->line, attr);
    };
    if (kind == EntryKind::kPerson) {
      ++stats_->people;
      d.form = "Person";
      // FullName starts with the canonical name, then each distinct cn value in file order. A
      // hierarchical name with no other cn gets its common name as the second value.
      std::vector<std::string> full = {name};
      for (const LdifAttribute* a : e.All("cn"))
        if (std::find(full.begin(), full.end(), a->value) == full.end()) full.push_back(a->value);
      if (full.size() == 1 && name.find('/') != std::string::npos) full.push_back(CommonName(name));
      put("Form", Value::Text("Person"), e.line, "objectClass");
      put("FullName", Value::TextList(full), e.line, "cn");
      text("sn", "LastName");
      text("givenname", "FirstName");
      std::vector<std::string> uids;
      for (const LdifAttribute* a : e.All("uid")) uids.push_back(a->value);
      // One uid stays a single text; several become a text list.
      if (uids.size() == 1) put("ShortName", Value::Text(uids[0]), e.line, "uid");
      if (uids.size() > 1) put("ShortName", Value::TextList(uids), e.line, "uid");
      text("mail", "InternetAddress");
      std::string server = e.First("mailserver");
      if (!server.empty()) {
        std::string canonical = server, why;
        // Only a value holding both '=' and ',' is treated as a DN and converted; any other value
        // is taken as a hierarchical name. Either form is then canonicalised.
        if (server.find('=') != std::string::npos && server.find(',') != std::string::npos &&
            !DnToCanonical(server, &canonical, &why)) {
          Error(e.All("mailserver")[0]->line, e.dn, "mailServer", why);
          // continue drops the whole entry, and its reported error stops Run before anything is
          // written.
          continue;
        }
        canonical = platform::DNCanonicalize(canonical);
        put("MailServer", Value::Text(canonical), e.All("mailserver")[0]->line, "mailServer");
        std::string file = e.First("mailfile");
        if (!file.empty()) {
          const int line = e.All("mailfile")[0]->line;
          // The check applies to the path as written, before .nsf is added.
          if (!IsContainedRelativePath(file) || file.find('\\') != std::string::npos) {
            Error(line, e.dn, "mailFile",
                  "'" + file + "' must be a relative path inside the data directory");
            continue;
          }
          // A name without a dot gets .nsf appended, so mail/user becomes mail/user.nsf. A name
          // holding any dot, even in a directory part, is kept as is.
          std::string path = file.find('.') == std::string::npos ? file + ".nsf" : file;
          if (std::string own; IsServerOwnFile(path, &own)) {
            Error(line, e.dn, "mailFile",
                  "'" + file + "' is the server's own " + own + ", not a mail file");
            continue;
          }
          // Only mail files on this server are listed and made; the comparison ignores ASCII case.
          if (AsciiEqualsNoCase(canonical, server_name_)) {
            stats_->mail_files.emplace_back(path, CommonName(name));
            mail_files_.push_back({path, CommonName(name), e.dn, line});
          }
        }
      } else if (!e.First("mailfile").empty()) {
        Error(e.All("mailfile")[0]->line, e.dn, "mailFile", "a mail file needs a mailServer");
        continue;
      }
      // MailFile stores the path as written, without the .nsf added above.
      text("mailfile", "MailFile");
      text("maildomain", "MailDomain");
    } else if (kind == EntryKind::kGroup) {
      ++stats_->groups;
      d.form = "Group";
      put("Form", Value::Text("Group"), e.line, "objectClass");
      put("ListName", Value::Text(name), e.line, "cn");
      std::vector<std::string> members;
      std::set<std::string> listed;
      bool resolved = true;
      // Members keep file order across member, uniqueMember and memberName lines. A value already
      // listed is dropped, comparing case-sensitively.
      for (const LdifAttribute& a : e.attributes) {
        std::string m;
        if (a.name == "member" || a.name == "uniquemember")
          m = ResolveMember(e, a, &resolved);
        else if (a.name == "membername")
          m = Trim(a.value);
        else
          continue;
        if (!m.empty() && listed.insert(m).second) members.push_back(std::move(m));
      }
      // One unresolvable member drops the whole group, after every bad member has been reported.
      if (!resolved) continue;
      put("Members", Value::TextList(std::move(members)), e.line, "member");
      text("description", "ListDescription");
      text("mail", "InternetAddress");
      text("grouptype", "GroupType");
    } else {
      ++stats_->servers;
      d.form = "Server";
      put("Form", Value::Text("Server"), e.line, "objectClass");
      put("ServerName", Value::Text(name), e.line, "dn");
      text("maildomain", "Domain");
    }
    // A value too large leaves ok false and drops the document; its error also stops the write.
    if (ok) docs_.push_back(std::move(d));
  }
}

// Makes the mail files that do not exist yet; *made gets their paths, for undoing.
STATUS DirectoryImporter::CreateMailFiles(std::vector<std::string>* made) {
  // Files that already exist are neither made nor recorded, so an undo deletes only files this
  // import made.
  for (const MailFileToMake& m : mail_files_) {
    if (NSFDbExists(m.path)) continue;
    STATUS st = CreateMailFile(m.path, m.title, options_.mail_template);
    if (st != NOERROR) {
      Error(m.line, m.dn, "mailFile",
            "cannot create the mail file " + m.path + ": " + MailFileProblem(m.path, st));
      // Stops at the first failure; the files made before it are already in *made for Write to
      // delete.
      return st;
    }
    made->push_back(m.path);
  }
  return NOERROR;
}

// Within one transaction, each DesiredDoc opens its existing note or creates one, and its managed
// items are replaced only when they differ. Any failure ends the loop, rolls back and deletes the
// mail files made. It also zeroes the created, updated and unchanged counts.
STATUS DirectoryImporter::Write() {
  STATUS st = NSFDbTransactionBegin(db_);
  if (st != NOERROR) return st;
  size_t done = 0;
  for (const DesiredDoc& d : docs_) {
    auto it = existing_.find({d.form, d.key});
    UniqueNote note;
    st = it != existing_.end() ? NSFNoteOpen(db_, it->second, 0, note.out())
                               : NSFNoteCreate(db_, note.out());
    if (st != NOERROR) break;
    const std::set<std::string>& managed = Managed(d.form);
    // The note's current managed items, with lower-case names and zero flags, shaped like wanted
    // so that the two compare by name and value only.
    std::vector<StoredItem> current;
    (void)NSFItemScan(note.get(), [&](const ItemInfo& info) {  // never stops the scan
      if (managed.count(AsciiLower(info.name)))
        current.push_back(
            {AsciiLower(info.name), 0, std::vector<BYTE>(info.value.begin(), info.value.end())});
      return NOERROR;
    });
    std::vector<StoredItem> wanted;
    for (const StoredItem& i : d.items) wanted.push_back({AsciiLower(i.name), 0, i.value});
    auto by_name = [](const StoredItem& a, const StoredItem& b) { return a.name < b.name; };
    std::sort(current.begin(), current.end(), by_name);
    std::sort(wanted.begin(), wanted.end(), by_name);
    // Sorting makes the comparison independent of item order. A new note always counts as a
    // change.
    if (it != existing_.end() && current == wanted) {
      ++stats_->unchanged;
    } else {
      // Every managed item is deleted, including ones the entry no longer has, so an attribute
      // removed from the file disappears from the document.
      for (const StoredItem& i : current) (void)NSFItemDelete(note.get(), i.name);  // read above
      for (const StoredItem& i : d.items) {
        st = NSFItemAppendValue(note.get(), i.flags, i.name, i.value);
        if (st != NOERROR) break;
      }
      if (st == NOERROR) st = NSFNoteUpdate(note.get(), 0);
      if (st != NOERROR) break;
      ++(it != existing_.end() ? stats_->updated : stats_->created);
    }
    ++done;
    // Progress is reported every 512 documents and once at the end; with no documents it is never
    // called.
    if (options_.progress && (done % 512 == 0 || done == docs_.size()))
      options_.progress(done, docs_.size());
  }
  // The mail files are made while names.nsf still waits for its commit, so that a failure on
  // either side leaves neither: the directory never names mail files that were not made, and no
  // mail file is left behind for a directory that was not written.
  std::vector<std::string> made;
  if (st == NOERROR && options_.create_mail_files) st = CreateMailFiles(&made);
  if (st == NOERROR) st = NSFDbTransactionCommit(db_);
  if (st == NOERROR) {
    stats_->mail_files_created = made.size();
    return NOERROR;
  }
  (void)NSFDbTransactionRollback(db_);  // the failure in st is what the caller needs
  for (const std::string& path : made) {
    // Made by this import a moment ago and empty: nothing of anyone's is lost.
    (void)NSFDbDelete(path);
  }
  // Nothing was kept, so the write counts are reset; entry counts, warnings and the listed mail
  // files remain.
  stats_->created = stats_->updated = stats_->unchanged = 0;
  return st;
}

// Existing documents are loaded first because Names and ResolveMember use their group names and
// person keys. Any diagnostic added by Names or Build stops the import with ERR_ADMIN_CONTENT
// before anything is written. Counting from the size on entry ignores diagnostics the caller
// already held.
STATUS DirectoryImporter::Run() {
  STATUS st = LoadExisting();
  if (st != NOERROR) return st;
  size_t before = diags_->size();
  Names();
  Build();
  if (diags_->size() != before) return ERR_ADMIN_CONTENT;
  return Write();
}

}  // namespace

// stats is reset first, while diags is only appended to.
STATUS ImportDirectory(DBHANDLE names, const std::vector<LdifEntry>& entries,
                       const std::string& source, const std::string& server_name,
                       const DirectoryImportOptions& options, DirectoryStats* stats,
                       Diagnostics* diags) {
  *stats = DirectoryStats();
  return DirectoryImporter(names, entries, source, server_name, options, stats, diags).Run();
}

}  // namespace zoza::admin
