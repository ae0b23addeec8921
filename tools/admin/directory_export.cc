// Person, group and server documents back into LDIF.
#include <algorithm>
#include <set>

#include "platform/base/status.h"
#include "platform/names/dn.h"
#include "platform/storage/nsf.h"
#include "tools/admin/directory.h"
#include "tools/admin/dn.h"
#include "tools/admin/item_value.h"
#include "tools/admin/text_util.h"

namespace zoza::admin {

using namespace platform;

namespace {

// Reads an item and returns its values as text. A number or a time becomes one formatted string,
// and text or a text list comes back as stored. A missing or undecodable item yields an empty
// list, which callers treat like an absent attribute.
std::vector<std::string> Texts(NOTEHANDLE note, std::string_view item) {
  std::span<const BYTE> v;
  Value value;
  if (NSFItemInfo(note, item, nullptr, nullptr, &v) != NOERROR || DecodeValue(v, &value) != NOERROR)
    return {};
  if (value.type == Value::Type::kNumber) return {FormatNumber(value.number)};
  if (value.type == Value::Type::kTime) return {FormatTime(value.time)};
  return value.texts;
}

// The item's first value, or an empty string when the item is missing or holds no values.
std::string First(NOTEHANDLE note, std::string_view item) {
  std::vector<std::string> t = Texts(note, item);
  return t.empty() ? std::string() : t[0];
}

// A canonical name that CanonicalToDn converts is used directly. Otherwise it is retried as
// CN=<name>, and when that also fails the DN is plain cn=<name>.
std::string DnOf(const std::string& name) {
  std::string dn = CanonicalToDn(name);
  if (dn.empty()) dn = CanonicalToDn("CN=" + name);  // a flat name
  return dn.empty() ? "cn=" + name : dn;
}

// One LDIF entry's text, with the lower-case name the output is sorted by.
struct Out {
  std::string key;
  std::string text;
};

}  // namespace

STATUS ExportDirectory(DBHANDLE names, const std::string& group_base, std::string* ldif,
                       DirectoryStats* stats) {
  *stats = DirectoryStats();
  std::vector<NOTEID> ids;
  STATUS st = NSFDbGetNoteIds(names, NOTE_CLASS_DOCUMENT, &ids);
  if (st != NOERROR) return st;
  std::vector<Out> servers, people, groups;
  std::set<std::string> group_names;
  // Groups are written in a second pass. A member can be recognised as a group only once every
  // group name in the database is known, whatever order the notes come in.
  std::vector<NOTEID> group_ids;
  for (NOTEID id : ids) {
    UniqueNote note;
    st = NSFNoteOpen(names, id, 0, note.out());
    if (st != NOERROR) return st;
    std::string form = First(note.get(), "Form");
    if (form == "Group") {
      // Stored in lower case, so the membership test below ignores case.
      group_names.insert(AsciiLower(First(note.get(), "ListName")));
      group_ids.push_back(id);
      continue;
    }
    if (form == "Server") {
      std::string name = First(note.get(), "ServerName");
      std::string text = LdifLine("dn", DnOf(name));
      text += LdifLine("objectClass", "top") + LdifLine("objectClass", "zodiServer");
      text += LdifLine("cn", CommonName(name));
      if (std::string d = First(note.get(), "Domain"); !d.empty())
        text += LdifLine("mailDomain", d);
      servers.push_back({AsciiLower(name), text});
    } else if (form == "Person") {
      std::vector<std::string> full = Texts(note.get(), "FullName");
      // A person without FullName has no DN and is left out of the output and the counts.
      if (full.empty()) continue;
      std::string text = LdifLine("dn", DnOf(full[0]));
      for (const char* c : {"top", "person", "organizationalPerson", "inetOrgPerson"})
        text += LdifLine("objectClass", c);
      bool any_cn = false;
      // FullName holds the canonical name first and the cn values after it. With only the
      // canonical name, its common name stands in as cn.
      for (size_t i = 1; i < full.size(); ++i) {
        text += LdifLine("cn", full[i]);
        any_cn = true;
      }
      if (!any_cn) text += LdifLine("cn", CommonName(full[0]));
      auto put = [&](const char* attr, const char* item) {
        for (const std::string& v : Texts(note.get(), item)) text += LdifLine(attr, v);
      };
      put("sn", "LastName");
      put("givenName", "FirstName");
      put("uid", "ShortName");
      put("mail", "InternetAddress");
      put("mailServer", "MailServer");
      put("mailFile", "MailFile");
      put("mailDomain", "MailDomain");
      people.push_back({AsciiLower(full[0]), text});
    }
  }
  for (NOTEID id : group_ids) {
    UniqueNote note;
    st = NSFNoteOpen(names, id, 0, note.out());
    if (st != NOERROR) return st;
    std::string name = First(note.get(), "ListName");
    // A group's DN is cn=<escaped name> under group_base, or a bare cn when no base is given.
    // Group members below are written in the same form, so they point at these entries.
    std::string dn = "cn=" + EscapeDnValue(name);
    if (!group_base.empty()) dn += "," + group_base;
    std::string text = LdifLine("dn", dn);
    text += LdifLine("objectClass", "top") + LdifLine("objectClass", "groupOfNames");
    text += LdifLine("cn", name);
    for (const std::string& m : Texts(note.get(), "Members")) {
      // A member that names a known group, or that CanonicalToDn can convert, becomes a member DN.
      // Anything else, such as a wildcard, is written as memberName, which the import stores as
      // written.
      if (group_names.count(AsciiLower(m))) {
        std::string mdn = "cn=" + EscapeDnValue(m);
        text += LdifLine("member", group_base.empty() ? mdn : mdn + "," + group_base);
      } else if (std::string mdn = CanonicalToDn(m); !mdn.empty()) {
        text += LdifLine("member", mdn);
      } else {
        text += LdifLine("memberName", m);
      }
    }
    for (const std::string& v : Texts(note.get(), "ListDescription"))
      text += LdifLine("description", v);
    for (const std::string& v : Texts(note.get(), "InternetAddress")) text += LdifLine("mail", v);
    for (const std::string& v : Texts(note.get(), "GroupType")) text += LdifLine("groupType", v);
    groups.push_back({AsciiLower(name), text});
  }
  // Sorting by lower-case name makes the output independent of note ID order. Servers come first,
  // then people, then groups, each entry after a blank line following the version line.
  auto by_key = [](const Out& a, const Out& b) { return a.key < b.key; };
  std::sort(servers.begin(), servers.end(), by_key);
  std::sort(people.begin(), people.end(), by_key);
  std::sort(groups.begin(), groups.end(), by_key);
  *ldif = "version: 1\n";
  for (auto* list : {&servers, &people, &groups})
    for (const Out& o : *list) *ldif += "\n" + o.text;
  // Only the entry counts are set; created, updated and unchanged stay zero for an export.
  stats->servers = servers.size();
  stats->people = people.size();
  stats->groups = groups.size();
  return NOERROR;
}

}  // namespace zoza::admin
