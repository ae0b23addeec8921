// LDIF entries into person, group and server documents.
#include <algorithm>
#include <map>
#include <set>

#include "platform/base/status.h"
#include "platform/names/dn.h"
#include "platform/storage/nsf.h"
#include "tools/admin/config_model.h"
#include "tools/admin/directory.h"
#include "tools/admin/dn.h"
#include "tools/admin/item_value.h"
#include "tools/admin/text_util.h"

namespace zoza::admin {

using namespace platform;

namespace {

enum class EntryKind { kPerson, kGroup, kServer, kOther };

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

const std::set<std::string>& KnownAttributes(EntryKind kind) {
  static const std::set<std::string> person = {"objectclass", "cn",       "sn",
                                               "givenname",   "uid",      "mail",
                                               "mailserver",  "mailfile", "maildomain"};
  static const std::set<std::string> group = {"objectclass", "cn",   "member",      "uniquemember",
                                              "membername",  "mail", "description", "grouptype"};
  static const std::set<std::string> server = {"objectclass", "cn", "maildomain"};
  return kind == EntryKind::kPerson ? person : kind == EntryKind::kGroup ? group : server;
}

struct DesiredDoc {
  std::string form;
  std::string key;  // lower case: canonical name, group name or server name
  int line = 0;
  std::vector<StoredItem> items;
};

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
  return form == "Person" ? person : form == "Group" ? group : server;
}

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
  void Error(int line, const std::string& dn, const std::string& attr, std::string message) {
    diags_->Add(Diagnostic{.file = source_,
                           .line = line,
                           .document = "entry " + dn,
                           .item = attr,
                           .message = std::move(message)});
  }
  STATUS LoadExisting();
  void Names();
  void Build();
  std::string ResolveMember(const LdifEntry& e, const LdifAttribute& a, bool* ok);
  STATUS Write();

  DBHANDLE db_;
  const std::vector<LdifEntry>& entries_;
  std::string source_, server_name_;
  const DirectoryImportOptions& options_;
  DirectoryStats* stats_;
  Diagnostics* diags_;

  std::vector<EntryKind> kinds_;
  std::vector<std::string> names_;                 // per entry: canonical / group / server name
  std::map<std::string, std::string> dn_to_name_;  // normalised DN -> name (people and groups)
  std::set<std::string> group_names_;              // lower case, from the file and the database
  std::map<std::pair<std::string, std::string>, NOTEID> existing_;  // (form, key) -> note
  std::vector<DesiredDoc> docs_;
};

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
      if (!full.empty()) key = TextFromStored(full[0]);
    } else if (form == "Group") {
      key = TextFromStored(NSFItemGetTextString(note.get(), "ListName").value_or(""));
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

void DirectoryImporter::Names() {
  std::map<std::pair<EntryKind, std::string>, int> seen;
  for (size_t i = 0; i < entries_.size(); ++i) {
    const LdifEntry& e = entries_[i];
    EntryKind kind = Classify(e);
    kinds_.push_back(kind);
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
    if (kind == EntryKind::kGroup) {
      name = rdns[0].value;
      group_names_.insert(AsciiLower(name));
    } else if (!DnToCanonical(e.dn, &name, &why)) {
      Error(e.line, e.dn, "dn", why);
      continue;
    }
    auto [it, fresh] = seen.emplace(std::make_pair(kind, AsciiLower(name)), e.line);
    if (!fresh) {
      Error(e.line, e.dn, "dn",
            "\"" + name + "\" is already given by the entry at line " + std::to_string(it->second));
      continue;
    }
    names_[i] = name;
    if (kind != EntryKind::kServer) dn_to_name_[NormalizeDn(e.dn)] = name;
  }
}

std::string DirectoryImporter::ResolveMember(const LdifEntry& e, const LdifAttribute& a, bool* ok) {
  std::string value = a.value;
  if (a.name == "uniquemember") {
    // The optional unique identifier after '#' ("cn=x,o=y#'0101'B") is not part of the name.
    size_t hash = value.rfind('#');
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

void DirectoryImporter::Build() {
  for (size_t i = 0; i < entries_.size(); ++i) {
    const LdifEntry& e = entries_[i];
    EntryKind kind = kinds_[i];
    if (kind == EntryKind::kOther || names_[i].empty()) continue;
    const std::string& name = names_[i];
    std::set<std::string> ignored;
    for (const LdifAttribute& a : e.attributes)
      if (!KnownAttributes(kind).count(a.name)) ignored.insert(a.name);
    for (const std::string& a : ignored)
      stats_->warnings.push_back(source_ + ":" + std::to_string(e.line) + ": " + e.dn +
                                 ": attribute " + a + " is not stored");
    DesiredDoc d;
    d.line = e.line;
    d.key = AsciiLower(name);
    auto text = [&](const char* attr, const char* item) {
      std::vector<const LdifAttribute*> values = e.All(attr);
      if (values.empty()) return;
      if (values.size() > 1)
        stats_->warnings.push_back(source_ + ":" + std::to_string(values[1]->line) + ": " + e.dn +
                                   ": only the first " + attr + " value is stored");
      d.items.push_back(Item(item, Value::Text(values[0]->value)));
    };
    if (kind == EntryKind::kPerson) {
      ++stats_->people;
      d.form = "Person";
      std::vector<std::string> full = {name};
      for (const LdifAttribute* a : e.All("cn"))
        if (std::find(full.begin(), full.end(), a->value) == full.end()) full.push_back(a->value);
      if (full.size() == 1 && name.find('/') != std::string::npos) full.push_back(CommonName(name));
      d.items.push_back(Item("Form", Value::Text("Person")));
      d.items.push_back(Item("FullName", Value::TextList(full)));
      text("sn", "LastName");
      text("givenname", "FirstName");
      std::vector<std::string> uids;
      for (const LdifAttribute* a : e.All("uid")) uids.push_back(a->value);
      if (uids.size() == 1) d.items.push_back(Item("ShortName", Value::Text(uids[0])));
      if (uids.size() > 1) d.items.push_back(Item("ShortName", Value::TextList(uids)));
      text("mail", "InternetAddress");
      std::string server = e.First("mailserver");
      if (!server.empty()) {
        std::string canonical = server, why;
        if (server.find('=') != std::string::npos && server.find(',') != std::string::npos &&
            !DnToCanonical(server, &canonical, &why)) {
          Error(e.All("mailserver")[0]->line, e.dn, "mailServer", why);
          continue;
        }
        canonical = platform::DNCanonicalize(canonical);
        d.items.push_back(Item("MailServer", Value::Text(canonical)));
        std::string file = e.First("mailfile");
        if (!file.empty()) {
          if (!IsContainedRelativePath(file) || file.find('\\') != std::string::npos) {
            Error(e.All("mailfile")[0]->line, e.dn, "mailFile",
                  "'" + file + "' must be a relative path inside the data directory");
            continue;
          }
          if (AsciiEqualsNoCase(canonical, server_name_)) {
            std::string path = file.find('.') == std::string::npos ? file + ".nsf" : file;
            stats_->mail_files.emplace_back(path, CommonName(name));
          }
        }
      } else if (!e.First("mailfile").empty()) {
        Error(e.All("mailfile")[0]->line, e.dn, "mailFile", "a mail file needs a mailServer");
        continue;
      }
      text("mailfile", "MailFile");
      text("maildomain", "MailDomain");
    } else if (kind == EntryKind::kGroup) {
      ++stats_->groups;
      d.form = "Group";
      d.items.push_back(Item("Form", Value::Text("Group")));
      d.items.push_back(Item("ListName", Value::Text(name)));
      std::vector<std::string> members;
      bool ok = true;
      for (const LdifAttribute& a : e.attributes) {
        std::string m;
        if (a.name == "member" || a.name == "uniquemember")
          m = ResolveMember(e, a, &ok);
        else if (a.name == "membername")
          m = Trim(a.value);
        else
          continue;
        if (!m.empty() && std::find(members.begin(), members.end(), m) == members.end())
          members.push_back(m);
      }
      if (!ok) continue;
      d.items.push_back(Item("Members", Value::TextList(members)));
      text("description", "ListDescription");
      text("mail", "InternetAddress");
      text("grouptype", "GroupType");
    } else {
      ++stats_->servers;
      d.form = "Server";
      d.items.push_back(Item("Form", Value::Text("Server")));
      d.items.push_back(Item("ServerName", Value::Text(name)));
      text("maildomain", "Domain");
    }
    docs_.push_back(std::move(d));
  }
}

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
    std::vector<StoredItem> current;
    NSFItemScan(note.get(), [&](const ItemInfo& info) {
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
    if (it != existing_.end() && current == wanted) {
      ++stats_->unchanged;
    } else {
      for (const StoredItem& i : current) NSFItemDelete(note.get(), i.name);
      for (const StoredItem& i : d.items) {
        st = NSFItemAppendValue(note.get(), i.flags, i.name, i.value);
        if (st != NOERROR) break;
      }
      if (st == NOERROR) st = NSFNoteUpdate(note.get(), 0);
      if (st != NOERROR) break;
      ++(it != existing_.end() ? stats_->updated : stats_->created);
    }
    ++done;
    if (options_.progress && (done % 512 == 0 || done == docs_.size()))
      options_.progress(done, docs_.size());
  }
  if (st == NOERROR) return NSFDbTransactionCommit(db_);
  NSFDbTransactionRollback(db_);
  stats_->created = stats_->updated = stats_->unchanged = 0;
  return st;
}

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

STATUS ImportDirectory(DBHANDLE names, const std::vector<LdifEntry>& entries,
                       const std::string& source, const std::string& server_name,
                       const DirectoryImportOptions& options, DirectoryStats* stats,
                       Diagnostics* diags) {
  *stats = DirectoryStats();
  return DirectoryImporter(names, entries, source, server_name, options, stats, diags).Run();
}

}  // namespace zoza::admin
