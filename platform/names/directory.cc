/*
 * Answers directory questions from the database named by DirectoryPath. NAMELookup2 searches named
 * views for each name and copies the requested item values into a NAMES_LOOKUP that the caller
 * owns. The NAMELocate and NAMEGetTextItem2 calls walk that result by pointers into its vectors,
 * so the result must stay unchanged while it is walked. NAMECreateNamesList builds a user's names
 * list from the person document and then does a breadth-first walk of group membership. A formula
 * directory provider that forwards to these calls is registered during static initialization.
 */
#include "platform/names/directory.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <set>

#include "platform/addin/server.h"
#include "platform/base/settings.h"
#include "platform/formula/formula_lookup.h"
#include "platform/names/dn.h"
#include "platform/storage/nsf.h"
#include "platform/text/translate.h"
#include "platform/view/nif.h"

namespace platform {
namespace {

// Groups nested deeper than this are not followed (a names list stays bounded whatever the
// directory holds); cycles are cut by remembering every group already taken.
constexpr size_t kMaxGroups = 10000;

// An empty name means this server. Names are compared by DNEqual on their UTF-8 forms, so
// different ways of writing the same name match.
bool IsThisServer(std::string_view server) {
  if (server.empty()) return true;
  std::string own;
  if (AddInGetServerName(&own) != NOERROR) return false;
  return DNEqual(LmbcsToUtf8(own), LmbcsToUtf8(server));
}

STATUS OpenDirectory(UniqueDb* db) {
  STATUS st = NSFDbOpen(DirectoryPath(), db->out());
  // Every open failure is collapsed into ERR_NAMES_NOT_OPEN.
  return st == NOERROR ? NOERROR : ERR_NAMES_NOT_OPEN;
}

// Note IDs of the entries matching `key` in a collection, each note once, in view order.
STATUS Matches(HCOLLECTION c, std::string_view key, std::vector<NOTEID>* out) {
  out->clear();
  COLLECTIONPOSITION pos;
  DWORD n = 0;
  STATUS st = NIFFindByName(c, key, FIND_CASE_INSENSITIVE | FIND_FIRST_EQUAL, &pos, &n);
  // A key with no entries is a successful empty result, not an error.
  if (st == ERR_VIEW_KEY_NOT_FOUND) return NOERROR;
  if (st != NOERROR) return st;
  while (n > 0) {
    std::vector<ViewEntry> batch;
    WORD signal = 0;
    if ((st = NIFReadEntries(c, &pos, n, READ_MASK_NOTEID, &batch, &signal)) != NOERROR) return st;
    if (batch.empty()) break;
    // n counts the matching entries still unread. Clamping stops it from wrapping when a batch is
    // larger than n: with n = 5 and a batch of 4 then 3, n goes 5 → 1 → 0.
    n -= static_cast<DWORD>(std::min<size_t>(n, batch.size()));
    for (const ViewEntry& e : batch) {
      // A note keyed under several matching values is listed once, at its first position.
      if (std::find(out->begin(), out->end(), e.note_id) == out->end()) out->push_back(e.note_id);
    }
  }
  return NOERROR;
}

std::vector<std::string> ItemTexts(NOTEHANDLE note, std::string_view item) {
  WORD type = 0;
  // A missing item gives an empty list, so the match's item slot still exists.
  if (NSFItemInfo(note, item, nullptr, &type, nullptr) != NOERROR) return {};
  if (type == TYPE_TEXT || type == TYPE_TEXT_LIST) return NSFItemGetTextList(note, item);
  std::optional<std::string> text = NSFItemGetTextString(note, item);
  // Other item types are read as one text value; if they cannot be read as text, the result is
  // empty.
  return text ? std::vector<std::string>{*text} : std::vector<std::string>{};
}

bool ContainsName(const std::vector<std::string>& list, const std::string& name) {
  return std::any_of(list.begin(), list.end(), [&](const std::string& s) {
    // Equal length and equal bytes, ignoring ASCII case only.
    return s.size() == name.size() && ::strncasecmp(s.data(), name.data(), s.size()) == 0;
  });
}

// Relaxed ordering is enough because the counter orders nothing else.
std::atomic<uint64_t> g_lookups{0};

}  // namespace

std::string DirectoryPath() {
  std::string path = GetEnvironmentValue("NAMES").value_or("");
  if (path.empty()) path = "names.nsf";
  // Only the first comma-separated entry is kept: "a.nsf,b.nsf" gives "a.nsf". With no comma, find
  // returns npos and the whole path is kept.
  return path.substr(0, path.find(','));
}

uint64_t NAMELookupCount() {
  return g_lookups.load(std::memory_order_relaxed);
}

STATUS NAMELookup2(std::string_view server, WORD flags, std::span<const std::string> name_spaces,
                   std::span<const std::string> names, std::span<const std::string> items,
                   NAMES_LOOKUP* out) {
  (void)flags;
  // Counted before any check, so calls that fail count too.
  g_lookups.fetch_add(1, std::memory_order_relaxed);
  if (out == nullptr) return ERR_INVALID_ARGUMENT;
  // Cleared before the server check, so every failure returns with no sets.
  out->sets.clear();
  if (!IsThisServer(server)) return ERR_NAMES_NOT_OPEN;
  UniqueDb db;
  STATUS st = OpenDirectory(&db);
  if (st != NOERROR) return st;
  for (const std::string& ns : name_spaces) {
    UniqueCollection c;
    // Without the view, each name still gets an empty set. This keeps one set per name space and
    // name: 2 name spaces and 3 names always give 6 sets.
    bool have_view = NIFOpenView(db.get(), ns, &c) == NOERROR;
    for (const std::string& name : names) {
      NameMatchSet& set = out->sets.emplace_back();
      set.name_space = ns;
      set.name = name;
      if (!have_view) continue;
      std::vector<NOTEID> ids;
      // A search error returns at once, leaving the sets already added in out.
      if ((st = Matches(c.get(), name, &ids)) != NOERROR) return st;
      for (NOTEID id : ids) {
        UniqueNote note;
        if (NSFNoteOpen(db.get(), id, 0, note.out()) != NOERROR) continue;  // deleted meanwhile
        NameMatch& m = set.matches.emplace_back();
        m.note_id = id;
        // One value list per requested item, in request order, so items[i] always matches the i-th
        // item asked for.
        for (const std::string& item : items) m.items.push_back(ItemTexts(note.get(), item));
      }
    }
  }
  return NOERROR;
}

const NameMatchSet* NAMELocateNextName2(const NAMES_LOOKUP& lookup, const NameMatchSet* previous,
                                        WORD* num_matches) {
  const NameMatchSet* next = nullptr;
  if (previous == nullptr) {
    next = lookup.sets.empty() ? nullptr : &lookup.sets.front();
  } else if (previous >= lookup.sets.data() &&
             previous + 1 < lookup.sets.data() + lookup.sets.size()) {
    next = previous + 1;
  }
  if (num_matches != nullptr) {
    *num_matches =
        next == nullptr ? 0 : static_cast<WORD>(std::min<size_t>(next->matches.size(), 0xFFFF));
  }
  return next;
}

const NameMatch* NAMELocateNextMatch2(const NameMatchSet& set, const NameMatch* previous) {
  if (previous == nullptr) return set.matches.empty() ? nullptr : &set.matches.front();
  if (previous >= set.matches.data() && previous + 1 < set.matches.data() + set.matches.size())
    return previous + 1;
  return nullptr;
}

STATUS NAMEGetTextItem2(const NameMatch& match, WORD item_index, WORD value_index, char* buf,
                        WORD size) {
  // The buffer is emptied first, so failures after this leave an empty string.
  if (buf != nullptr && size > 0) buf[0] = '\0';
  // The index is checked before the buffer, so a missing value reports ERR_NAMES_NO_MORE_VALUES
  // even for a null buffer.
  if (item_index >= match.items.size() || value_index >= match.items[item_index].size()) {
    return ERR_NAMES_NO_MORE_VALUES;
  }
  if (buf == nullptr || size == 0) return ERR_INVALID_ARGUMENT;
  const std::string& v = match.items[item_index][value_index];
  // The length is limited to size - 1 bytes to leave room for the NUL: size 8 copies at most 7
  // bytes.
  size_t n = LmbcsCutLength(v, size - 1u);
  std::memcpy(buf, v.data(), n);
  buf[n] = '\0';
  return NOERROR;
}

STATUS NAMECreateNamesList(std::string_view user, std::vector<std::string>* out) {
  if (out == nullptr) return ERR_INVALID_ARGUMENT;
  out->clear();
  std::string written = LmbcsToUtf8(user);
  std::string canonical = DNCanonicalize(written);
  // An empty canonical form means the name could not be parsed.
  if (canonical.empty()) return ERR_NAME_BAD;
  UniqueDb db;
  STATUS st = OpenDirectory(&db);
  if (st != NOERROR) return st;

  // 1. The user's own names: FullName of the person document, or the name as written.
  std::vector<std::string> names;
  {
    UniqueCollection users;
    std::vector<NOTEID> ids;
    if (NIFOpenView(db.get(), "($Users)", &users) == NOERROR) {
      if ((st = Matches(users.get(), Utf8ToLmbcs(canonical), &ids)) != NOERROR) return st;
      // If the canonical form has no entry, the name is tried as written, in case ($Users) holds
      // it under that form.
      if (ids.empty() && (st = Matches(users.get(), Utf8ToLmbcs(written), &ids)) != NOERROR)
        return st;
    }
    if (!ids.empty()) {
      UniqueNote person;
      // Only the first matching person document is used.
      if (NSFNoteOpen(db.get(), ids.front(), 0, person.out()) == NOERROR) {
        for (const std::string& n : NSFItemGetTextList(person.get(), "FullName")) {
          std::string u = LmbcsToUtf8(n);
          if (!u.empty() && !ContainsName(names, u)) names.push_back(u);
        }
      }
    }
    if (names.empty()) names.push_back(canonical);
    // Later steps work from the first FullName, not from the name as given.
    canonical = DNCanonicalize(names.front());
  }
  std::vector<std::string> list = names;
  // 2. The common name, 3. the wildcards, 4. everyone.
  NameParts parts;
  // Only hierarchical names add a separate common name, and only when it is not already listed.
  if (DNParse(canonical, &parts) && parts.hierarchical && !ContainsName(list, parts.cn))
    list.push_back(parts.cn);
  for (const std::string& w : DNWildcards(canonical)) list.push_back(w);
  list.push_back("*");

  // 5. Every group that contains any of these, directly or through other groups.
  UniqueCollection by_member;
  if (NIFOpenView(db.get(), "($GroupsByMember)", &by_member) == NOERROR) {
    // The queue starts with every name, including the wildcards and "*", so groups that list a
    // wildcard or everyone as a member are found too.
    std::deque<std::string> queue(list.begin(), list.end());
    std::set<NOTEID> taken;
    // The walk stops taking new members once kMaxGroups distinct groups have been taken.
    while (!queue.empty() && taken.size() < kMaxGroups) {
      // Each member is canonicalized before the search, because the view is keyed by canonical
      // members.
      std::string member = DNCanonicalize(queue.front());
      queue.pop_front();
      std::vector<NOTEID> ids;
      if ((st = Matches(by_member.get(), Utf8ToLmbcs(member), &ids)) != NOERROR) return st;
      for (NOTEID id : ids) {
        // A group already taken is skipped, so when A contains B and B contains A, each is opened
        // once.
        if (!taken.insert(id).second) continue;
        UniqueNote group;
        if (NSFNoteOpen(db.get(), id, 0, group.out()) != NOERROR) continue;
        for (const std::string& name : NSFItemGetTextList(group.get(), "ListName")) {
          std::string u = LmbcsToUtf8(name);
          // A group name already in the list is neither added again nor queued, so each name is
          // searched once.
          if (u.empty() || ContainsName(list, u)) continue;
          list.push_back(u);
          queue.push_back(u);
        }
      }
    }
  }
  // out is filled only here, so any error above leaves it empty.
  for (const std::string& n : list) out->push_back(Utf8ToLmbcs(n));
  return NOERROR;
}

namespace {

// Lets the formula engine, which works in UTF-8, use the LMBCS directory calls, converting texts
// in both directions.
class DirectoryProvider : public FormulaDirectoryProvider {
 public:
  STATUS UserNamesList(const std::string& canonical_user, std::vector<std::string>* out) override {
    std::vector<std::string> lmbcs;
    STATUS st = NAMECreateNamesList(Utf8ToLmbcs(canonical_user), &lmbcs);
    if (st != NOERROR) return st;
    out->clear();
    for (const std::string& n : lmbcs) out->push_back(LmbcsToUtf8(n));
    return NOERROR;
  }
  STATUS NameLookup(const std::string& user, const std::string& item, bool exhaustive,
                    FormulaValue* out) override {
    (void)exhaustive;
    // Searches only ($Users), for one name and one item.
    const std::string ns[] = {"($Users)"};
    const std::string names[] = {Utf8ToLmbcs(user)};
    const std::string items[] = {Utf8ToLmbcs(item)};
    NAMES_LOOKUP result;
    STATUS st = NAMELookup2("", NAME_LOOKUP_ALL, ns, names, items, &result);
    if (st != NOERROR) return st;
    if (result.sets.empty() || result.sets[0].matches.empty()) return ERR_NAME_NOT_FOUND;
    std::vector<std::string> values;
    // One item was requested, so items[0] always exists, and only the first match's values are
    // returned.
    for (const std::string& v : result.sets[0].matches[0].items[0])
      values.push_back(LmbcsToUtf8(v));
    *out = FormulaValue::TextList(std::move(values));
    return NOERROR;
  }
};

// Runs during this file's static initialization; the flag exists only to make that happen.
[[maybe_unused]] const bool kRegistered = [] {
  SetFormulaDirectoryProvider(std::make_shared<DirectoryProvider>());
  return true;
}();

}  // namespace
}  // namespace platform
