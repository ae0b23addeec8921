#include "extmngr/groups.h"

#include <memory>
#include <mutex>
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
  std::vector<std::string> members;
  for (const NameMatch* m = NAMELocateNextMatch2(*set, nullptr); m != nullptr;
       m = NAMELocateNextMatch2(*set, m)) {
    char member[kGroupMemberBuffer];
    for (WORD v = 0; NAMEGetTextItem2(*m, 0, v, member, sizeof member) == NOERROR; ++v)
      members.emplace_back(member);
  }
  return std::make_shared<const GroupMemberList>(std::move(members));
}

// Whether the group cache keeps directory answers (CacheGroupsAndUsers, inside a generation).
GroupCache* ActiveGroupCache(uint32_t* interval) {
  SharedBlock* block = Block();
  SignatureCache* cache = CurrentCache();
  if (block == nullptr || !block->CacheGroupsAndUsers || cache == nullptr) return nullptr;
  *interval = block->UserGroupRefreshCacheInterval;
  return &cache->groupCache();
}

// The members of the group `key` names (null: no group, or the directory did not answer: `ok`).
// The message's memo answers first, so a group is read at most once per message. With
// CacheGroupsAndUsers the group cache keeps the answer, members and all, for the refresh
// interval, so a group is read from the directory once per interval and not once per test.
GroupMembers MembersOf(const std::string& key, GroupMemo* memo, bool* ok) {
  *ok = true;
  GroupMembers members;
  if (memo != nullptr && memo->FindMembers(key, &members)) return members;
  uint32_t interval = 0;
  GroupCache* cache = ActiveGroupCache(&interval);
  GroupCache::Entry e;
  // An entry made by the plain group test has no member list: it is asked again.
  if (cache != nullptr && cache->Find(key, &e) && (!e.isGroup || e.members != nullptr)) {
    members = e.members;
  } else {
    members = AskDirectoryForMembers(key, ok);
    if (cache != nullptr && *ok) cache->Store(key, members != nullptr, members, interval);
  }
  if (memo != nullptr && *ok) memo->StoreMembers(key, members);
  return members;
}

// The directory key of a group name: its abbreviated form. A name longer than any directory name
// (255 bytes) is cut and then names no group.
std::string GroupKey(std::string_view lmbcs_group) {
  char converted[kDirectoryNameBuffer] = {};
  WORD len = 0;
  (void)DNAbbreviate(lmbcs_group, converted, sizeof converted, &len);
  return std::string(converted, len);
}

// A failed directory lookup while the nested groups of a kept member list were being found: the
// list is not settled, and the next test tries again.
struct NestedNotSettled {};

// The members of `list` that may be groups. For a list the group cache keeps, the members that
// are groups, found once (each member asked for once) and shared; for a list of this test alone,
// every member that is no wildcard: expanding it is what finds out.
const std::vector<size_t>& NestedCandidates(const GroupMemberList& list, bool kept, GroupMemo* memo,
                                            std::vector<size_t>* scratch) {
  if (kept) {
    try {
      std::call_once(list.nestedFound, [&list, memo] {
        std::vector<size_t> nested;
        for (size_t i = 0; i < list.names.size(); ++i) {
          if (list.names[i].front() == '*') continue;
          bool ok = false;
          if (MembersOf(GroupKey(list.names[i]), memo, &ok) != nullptr) nested.push_back(i);
          if (!ok) throw NestedNotSettled();
        }
        list.nested = std::move(nested);
      });
      return list.nested;
    } catch (const NestedNotSettled&) {
      // Fall through: this test walks every member.
    }
  }
  for (size_t i = 0; i < list.names.size(); ++i)
    if (list.names[i].front() != '*') scratch->push_back(i);
  return *scratch;
}

// One membership test: the groups already expanded (`visited`, keys upper-cased) are not expanded
// again, so groups that contain each other, or many paths to one group, cost one lookup each.
class MembershipTest {
 public:
  MembershipTest(const icu::UnicodeString& user, GroupMemo* memo) : upperUser_(user), memo_(memo) {
    upperUser_.toUpper();
    userKey_.assign(upperUser_.getBuffer(), static_cast<size_t>(upperUser_.length()));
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
    if (!visited_.emplace(upper_key.getBuffer(), static_cast<size_t>(upper_key.length())).second)
      return false;
    bool ok = false;
    GroupMembers members = MembersOf(key, memo_, &ok);
    if (members == nullptr) return false;
    // The user's own entries first: a direct member needs no nested lookup at all.
    if (members->upper.count(userKey_) != 0) return true;
    for (const icu::UnicodeString& w : members->wildcards)
      if (IsUserAndWildCard(w, upperUser_)) return true;
    uint32_t interval = 0;
    std::vector<size_t> scratch;
    for (size_t i :
         NestedCandidates(*members, ActiveGroupCache(&interval) != nullptr, memo_, &scratch))
      if (InGroup(GroupKey(members->names[i]), depth)) return true;
    return false;
  }

  icu::UnicodeString upperUser_;
  std::u16string userKey_;
  std::unordered_set<std::u16string> visited_;
  GroupMemo* memo_;  // the message's, or none
};

}  // namespace

bool IsGroupName(std::string_view lmbcs_name, GroupMemo* memo) {
  SharedBlock* block = Block();
  SignatureCache* cache = CurrentCache();
  if (block != nullptr && block->CacheGroupsAndUsers && cache != nullptr)
    return cache->groupCache().IsGroup(lmbcs_name, block->UserGroupRefreshCacheInterval);
  const std::string name(lmbcs_name);
  bool answer = false;
  if (memo != nullptr && memo->FindIsGroup(name, &answer)) return answer;
  // A name the message's membership tests already looked up under the same key (a flat name,
  // which abbreviating leaves alone) is answered by its member list.
  GroupMembers members;
  if (memo != nullptr && GroupKey(name) == name && memo->FindMembers(name, &members))
    return members != nullptr;
  bool ok = false;
  answer = GroupCache::IsMemberNAMECheck(lmbcs_name, &ok);
  if (memo != nullptr && ok) memo->StoreIsGroup(name, answer);
  return answer;
}

bool ISUSERINGROUP(const icu::UnicodeString& group, const icu::UnicodeString& user, int* depth,
                   GroupMemo* memo) {
  if (group.isEmpty() || user.isEmpty()) return false;
  MembershipTest test(user, memo);
  return test.InGroup(GroupKey(UnicodeToLmbcs(group)), depth);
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

std::vector<icu::UnicodeString> GETMETADATA(DBHANDLE db, std::string_view key, bool* complete) {
  std::vector<icu::UnicodeString> out;
  bool ignored = true;
  if (complete == nullptr) complete = &ignored;
  *complete = false;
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
    *complete = true;
    return out;
  }
  if (st != NOERROR) {
    LogLine(1, "GETMETADATA-LookupDBOpened-NifFindView-CollectionOpened-NIFReadEntries FAILED.", 0,
            st);
    return out;
  }
  *complete = true;
  for (NOTEID id : ids) {
    UniqueNote note;
    if (NSFNoteOpen(db, id, 0, note.out()) != NOERROR) {
      *complete = false;
      continue;
    }
    for (icu::UnicodeString& entry : AddTextItemToListArray(note.get(), "MetaList"))
      out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace zodi
