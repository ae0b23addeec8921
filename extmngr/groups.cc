#include "extmngr/groups.h"

#include <string>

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

bool InGroup(const icu::UnicodeString& group, const icu::UnicodeString& upper_user, int* depth) {
  std::string lmbcs_group = UnicodeToLmbcs(group);
  char converted[kDirectoryNameBuffer] = {};
  WORD len = 0;
  // A name longer than any directory name (255 bytes) is cut and then matches no group.
  (void)DNAbbreviate(lmbcs_group, converted, sizeof converted, &len);
  const std::string spaces[] = {"($VIMGroups)"};
  const std::string names[] = {std::string(converted, len)};
  const std::string items[] = {"Members"};
  NAMES_LOOKUP lookup;
  STATUS st = NAMELookup2("", NAME_LOOKUP_TEXTONLY, spaces, names, items, &lookup);
  if (st != NOERROR) {
    LogLine(1, "ISUSERINGROUP-NAMELOOKUP2 Failed", 0, st);
    return false;
  }
  WORD matches = 0;
  const NameMatchSet* set = NAMELocateNextName2(lookup, nullptr, &matches);
  if (set == nullptr) {
    LogLine(1, "ISUSERINGROUP-Invalid Lookup Handle", 0, 0);
    return false;
  }
  for (const NameMatch* m = NAMELocateNextMatch2(*set, nullptr); m != nullptr;
       m = NAMELocateNextMatch2(*set, m)) {
    char member[kGroupMemberBuffer];
    for (WORD v = 0; NAMEGetTextItem2(*m, 0, v, member, sizeof member) == NOERROR; ++v) {
      icu::UnicodeString upper = LmbcsToUnicode(member);
      upper.toUpper();
      if (upper == upper_user) return true;
      if (IsGroupName(member) && ISUSERINGROUP(LmbcsToUnicode(member), upper_user, depth))
        return true;
    }
  }
  return false;
}

}  // namespace

bool ISUSERINGROUP(const icu::UnicodeString& group, const icu::UnicodeString& user, int* depth) {
  if (group.isEmpty() || user.isEmpty()) return false;
  if (++*depth > kMaxGroupDepth) {
    LogLine(1, "ISUSERINGROUP-MAXIMUM Depth reached(40)", 0, 0);
    --*depth;
    return false;
  }
  icu::UnicodeString upper_user(user);
  upper_user.toUpper();
  bool result = false;
  try {
    result = InGroup(group, upper_user, depth);
  } catch (...) {
    --*depth;
    throw;
  }
  --*depth;
  return result;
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
