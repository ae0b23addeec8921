/*
 * Implements the member lists, the per-message memo and the expiring group cache declared in the
 * header. GroupMemberList sorts each member into an upper-cased hash set and, when it starts with
 * "*", a wildcard list. GroupMemo keys both its maps by the upper-cased UTF-16 form, so names
 * differing only in case share an entry. GroupCache::IsGroup tries Find, then asks ($VIMGroups)
 * outside the lock and Stores only answers from a lookup that succeeded. Find reads under the
 * shared lock; Store takes it alone, makes a Slot on first sight and appends it to order_, which
 * Snapshot walks.
 */
#include "extmngr/group_cache.h"

#include <mutex>

#include "extmngr/log.h"
#include "extmngr/user_config_cache.h"
#include "platform/names/directory.h"
#include "platform/text/translate.h"
#include "platform/time/timedate.h"

namespace zodi {
using namespace platform;

GroupMemberList::GroupMemberList(std::vector<std::string> lmbcs_names) {
  names.reserve(lmbcs_names.size());
  for (std::string& n : lmbcs_names) {
    // An empty member would make an empty key; it is left out of all three collections.
    if (n.empty()) continue;
    icu::UnicodeString u = LmbcsToUnicode(n);
    u.toUpper();
    if (u.startsWith(u"*")) wildcards.push_back(u);
    upper.emplace(u.getBuffer(), static_cast<size_t>(u.length()));
    // The name is moved only here, after it has been converted above.
    names.push_back(std::move(n));
  }
}

std::u16string GroupMemo::Upper(const std::string& lmbcs_name) {
  icu::UnicodeString u = LmbcsToUnicode(lmbcs_name);
  u.toUpper();
  return std::u16string(u.getBuffer(), static_cast<size_t>(u.length()));
}

bool GroupMemo::FindMembers(const std::string& key, GroupMembers* members) const {
  auto it = members_.find(Upper(key));
  if (it == members_.end()) return false;
  *members = it->second;
  return true;
}

void GroupMemo::StoreMembers(const std::string& key, GroupMembers members) {
  members_[Upper(key)] = std::move(members);
}

bool GroupMemo::FindIsGroup(const std::string& lmbcs_name, bool* isGroup) const {
  auto it = isGroup_.find(Upper(lmbcs_name));
  if (it == isGroup_.end()) return false;
  *isGroup = it->second;
  return true;
}

void GroupMemo::StoreIsGroup(const std::string& lmbcs_name, bool isGroup) {
  isGroup_[Upper(lmbcs_name)] = isGroup;
}

GroupCache::~GroupCache() {
  LogLine(0, "GroupCache::~DestroyCollection-Start", 0, 0);
}

namespace {

// ok false: the lookup failed (logged).
bool AskDirectory(std::string_view lmbcs_name, bool* ok) {
  *ok = false;
  const std::string spaces[] = {"($VIMGroups)"};
  const std::string names[] = {std::string(lmbcs_name)};
  const std::string items[] = {"ListName"};
  NAMES_LOOKUP lookup;
  // ok turns true only once both the lookup and the locate succeed; the answer is whether
  // ($VIMGroups) matched the name.
  STATUS st = NAMELookup2("", NAME_LOOKUP_EXHAUSTIVE, spaces, names, items, &lookup);
  if (st != NOERROR) {
    LogLine(1, "GroupCache::IsMemberNAMECheck-NAMELOOKUP2 Failed", 0, st);
    return false;
  }
  WORD matches = 0;
  if (NAMELocateNextName2(lookup, nullptr, &matches) == nullptr) {
    LogLine(1, "GroupCache::IsMemberNAMECheck-Invalid Handle", 0, 0);
    return false;
  }
  *ok = true;
  return matches > 0;
}

}  // namespace

bool GroupCache::IsMemberNAMECheck(std::string_view lmbcs_name) {
  // The failure flag is dropped, so a failed lookup answers false like a name that is no group.
  bool ok = false;
  return AskDirectory(lmbcs_name, &ok);
}

bool GroupCache::IsMemberNAMECheck(std::string_view lmbcs_name, bool* ok) {
  return AskDirectory(lmbcs_name, ok);
}

bool GroupCache::IsGroup(std::string_view lmbcs_name, uint32_t interval) {
  Entry e;
  // A cached entry answers even when it holds no member list, as one made here never does.
  if (Find(lmbcs_name, &e)) return e.isGroup != 0;
  bool ok = false;
  bool answer = AskDirectory(lmbcs_name, &ok);
  // A directory that did not answer says nothing about the name: asked again next time.
  if (ok) Store(lmbcs_name, answer, nullptr, interval);
  return answer;
}

bool GroupCache::Find(std::string_view lmbcs_name, Entry* out) {
  TIMEDATE now = CurrentTimeDate();
  std::shared_lock lock(lock_);
  auto it = byName_.find(std::string(lmbcs_name));
  // An expired entry is reported missing but stays in the map; the next Store refreshes that same
  // slot.
  if (it == byName_.end() || TimeDateCompare(now, it->second->entry.validUntil) > 0) return false;
  Slot& slot = *it->second;
  slot.hits.fetch_add(1, std::memory_order_relaxed);
  *out = slot.entry;
  return true;
}

void GroupCache::Store(std::string_view lmbcs_name, bool isGroup, GroupMembers members,
                       uint32_t interval) {
  TIMEDATE valid_until = ExpiryFromNow(interval);
  bool added = false;
  {
    std::unique_lock lock(lock_);
    auto it = byName_.try_emplace(std::string(lmbcs_name)).first;
    // try_emplace keeps an existing slot; a null pointer marks a name seen for the first time.
    if (it->second == nullptr) {
      added = true;
      it->second = std::make_unique<Slot>();
      it->second->entry.name = std::string(lmbcs_name);
      order_.push_back(it->second.get());
    }
    Slot& slot = *it->second;
    slot.entry.isGroup = isGroup ? 1 : 0;
    slot.entry.members = isGroup ? std::move(members) : nullptr;
    slot.entry.validUntil = valid_until;
    // Hits count from the latest refresh.
    slot.hits.store(0, std::memory_order_relaxed);
  }
  // Logged after the lock is released, so the exclusive hold stays short.
  if (added)
    LogLine(0, "GroupCache::Added To Collection-%s", 0, 0, std::string(lmbcs_name).c_str());
}

std::vector<GroupCache::Entry> GroupCache::Snapshot() {
  std::shared_lock lock(lock_);
  std::vector<Entry> out;
  out.reserve(order_.size());
  for (Slot* s : order_) {
    out.push_back(s->entry);
    // Find counts hits only in the atomic, so the copied Entry's field is filled from it.
    out.back().hits = s->hits.load(std::memory_order_relaxed);
  }
  return out;
}

}  // namespace zodi
