#include "extmngr/groups.h"

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "extmngr/cache_refresh.h"
#include "extmngr/items.h"
#include "extmngr/limits.h"
#include "extmngr/log.h"
#include "extmngr/shared_block.h"
#include "extmngr/view_reader.h"
#include "platform/names/directory.h"
#include "platform/names/dn.h"
#include "platform/storage/nsf.h"
#include "platform/text/translate.h"

namespace zodi {
using namespace platform;

bool IsGroupName(std::string_view lmbcs_name) {
  SharedBlock* block = Block();
  SignatureCache* cache = CurrentCache();
  if (block != nullptr && block->CacheGroupsAndUsers && cache != nullptr)
    return cache->groupCache().IsGroup(lmbcs_name, block->UserGroupRefreshCacheInterval);
  return GroupCache::IsMemberNAMECheck(lmbcs_name);
}

namespace {

// The members of a group as the directory lists them; null when `key` (an abbreviated name, LMBCS)
// names no group. ok false: the lookup failed (logged), which says nothing about the name.
GroupMembers AskDirectoryForMembers(const std::string& key, bool* ok) {
  *ok = false;
  const std::string spaces[] = {"($VIMGroups)"};
  const std::string names[] = {key};
  const std::string items[] = {"Members"};
  NAMES_LOOKUP lookup;
  STATUS st = NAMELookup2("", NAME_LOOKUP_TEXTONLY, spaces, names, items, &lookup);
  if (st != NOERROR) {
    LogLine(1, "ISUSERINGROUP-NAMELOOKUP2 Failed", 0, st);
    return nullptr;
  }
  WORD matches = 0;
  const NameMatchSet* set = NAMELocateNextName2(lookup, nullptr, &matches);
  if (set == nullptr) {
    LogLine(1, "ISUSERINGROUP-Invalid Lookup Handle", 0, 0);
    return nullptr;
  }
  *ok = true;
  if (matches == 0) return nullptr;
  auto members = std::make_shared<std::vector<std::string>>();
  for (const NameMatch* m = NAMELocateNextMatch2(*set, nullptr); m != nullptr;
       m = NAMELocateNextMatch2(*set, m)) {
    char member[kGroupMemberBuffer];
    for (WORD v = 0; NAMEGetTextItem2(*m, 0, v, member, sizeof member) == NOERROR; ++v)
      members->emplace_back(member);
  }
  return members;
}

// The members of the group `key` names (null: no group, or the directory did not answer). With
// CacheGroupsAndUsers the group cache keeps the answer, members and all, for the refresh interval,
// so a group is read from the directory once per interval and not once per test.
GroupMembers MembersOf(const std::string& key) {
  SharedBlock* block = Block();
  SignatureCache* cache = CurrentCache();
  bool cached = block != nullptr && block->CacheGroupsAndUsers && cache != nullptr;
  GroupCache::Entry e;
  // An entry made by the plain group test has no member list: it is asked again.
  if (cached && cache->groupCache().Find(key, &e) && (!e.isGroup || e.members != nullptr))
    return e.members;
  bool ok = false;
  GroupMembers members = AskDirectoryForMembers(key, &ok);
  if (cached && ok)
    cache->groupCache().Store(key, members != nullptr, members,
                              block->UserGroupRefreshCacheInterval);
  return members;
}

// The directory key of a group name: its abbreviated form. A name longer than any directory name
// (255 bytes) is cut and then names no group.
std::string GroupKey(const icu::UnicodeString& group) {
  char converted[kDirectoryNameBuffer] = {};
  WORD len = 0;
  (void)DNAbbreviate(UnicodeToLmbcs(group), converted, sizeof converted, &len);
  return std::string(converted, len);
}

// One membership test: the groups already expanded (`visited`, keys upper-cased) are not expanded
// again, so groups that contain each other, or many paths to one group, cost one lookup each.
class MembershipTest {
 public:
  explicit MembershipTest(const icu::UnicodeString& user) : upperUser_(user) {
    upperUser_.toUpper();
  }

  bool InGroup(const std::string& key, int* depth) {
    if (++*depth > kMaxGroupDepth) {
      LogLine(1, "ISUSERINGROUP-MAXIMUM Depth reached(40)", 0, 0);
      --*depth;
      return false;
    }
    bool found = false;
    try {
      found = Expand(key, depth);
    } catch (...) {
      --*depth;
      throw;
    }
    --*depth;
    return found;
  }

 private:
  bool Expand(const std::string& key, int* depth) {
    icu::UnicodeString upper_key = LmbcsToUnicode(key);
    upper_key.toUpper();
    if (!visited_.insert(std::u16string(upper_key.getBuffer(), upper_key.length())).second)
      return false;
    GroupMembers members = MembersOf(key);
    if (members == nullptr) return false;
    // The user's own entries first: a direct member needs no nested lookup at all.
    std::vector<icu::UnicodeString> upper(members->size());
    for (size_t i = 0; i < members->size(); ++i) {
      upper[i] = LmbcsToUnicode((*members)[i]);
      upper[i].toUpper();
      if (upper[i] == upperUser_) return true;
      if (upper[i].startsWith(u"*") && IsUserAndWildCard(upper[i], upperUser_)) return true;
    }
    for (size_t i = 0; i < members->size(); ++i) {
      if (upper[i].isEmpty() || upper[i].startsWith(u"*")) continue;
      if (InGroup(GroupKey(LmbcsToUnicode((*members)[i])), depth)) return true;
    }
    return false;
  }

  icu::UnicodeString upperUser_;
  std::unordered_set<std::u16string> visited_;
};

}  // namespace

bool ISUSERINGROUP(const icu::UnicodeString& group, const icu::UnicodeString& user, int* depth) {
  if (group.isEmpty() || user.isEmpty()) return false;
  MembershipTest test(user);
  return test.InGroup(GroupKey(group), depth);
}

std::vector<icu::UnicodeString> LoadUsersGroups(const icu::UnicodeString& user) {
  std::vector<icu::UnicodeString> out;
  std::vector<std::string> list;
  if (STATUS st = NAMECreateNamesList(UnicodeToLmbcs(user), &list); st != NOERROR) {
    LogLine(1, "LoadUsersGroups- Failed to build list of groups for user '%s'", 0, st,
            Utf8(user).c_str());
    return out;
  }
  out.reserve(list.size());
  for (const std::string& name : list) out.push_back(LmbcsToUnicode(name));
  return out;
}

bool IsUserAndWildCard(const icu::UnicodeString& pattern, const icu::UnicodeString& user) {
  icu::UnicodeString p(pattern), u(user);
  p.toUpper();
  u.toUpper();
  if (p.indexOf(u'*') >= 0) return u.endsWith(icu::UnicodeString(p, 1));
  return p == u;
}

std::vector<icu::UnicodeString> GETMETADATA(DBHANDLE db, std::string_view key) {
  std::vector<icu::UnicodeString> out;
  ViewReader view;
  STATUS st = view.Find(db, "Metadata");
  if (st != NOERROR) {
    LogLine(1, "GETMETADATA-LookupDBOpened-NifFindView-FAILED.", 0, st);
    return out;
  }
  if ((st = view.Open()) != NOERROR) {
    LogLine(1, "GETMETADATA-LookupDBOpened-NifFindView-CollectionOpened-FAILED.", 0, st);
    return out;
  }
  std::vector<NOTEID> ids;
  st = view.ReadKey(key, &ids);
  if (st == ERR_VIEW_KEY_NOT_FOUND) {
    LogLine(0, "GETMETADATA-LookupDBOpened-NifFindView-CollectionOpened-not found.", 0, 0);
    return out;
  }
  if (st != NOERROR) {
    LogLine(1, "GETMETADATA-LookupDBOpened-NifFindView-CollectionOpened-NIFReadEntries FAILED.", 0,
            st);
    return out;
  }
  for (NOTEID id : ids) {
    UniqueNote note;
    if (NSFNoteOpen(db, id, 0, note.out()) != NOERROR) continue;
    for (icu::UnicodeString& entry : AddTextItemToListArray(note.get(), "MetaList"))
      out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace zodi
