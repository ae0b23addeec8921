#include "extmngr/group_cache.h"

#include <mutex>

#include "extmngr/log.h"
#include "extmngr/user_config_cache.h"
#include "platform/names/directory.h"
#include "platform/time/timedate.h"

namespace zodi {
using namespace platform;

GroupCache::~GroupCache() {
  LogLine(0, "GroupCache::~DestroyCollection-Start", 0, 0);
}

bool GroupCache::IsMemberNAMECheck(std::string_view lmbcs_name) {
  const std::string spaces[] = {"($VIMGroups)"};
  const std::string names[] = {std::string(lmbcs_name)};
  const std::string items[] = {"ListName"};
  NAMES_LOOKUP lookup;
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
  return matches > 0;
}

bool GroupCache::IsGroup(std::string_view lmbcs_name, uint32_t interval) {
  TIMEDATE now = CurrentTimeDate();
  Entry* expired = nullptr;
  {
    std::lock_guard lock(lock_);
    for (auto& e : entries_) {
      ++e->hits;
      if (e->name.size() == lmbcs_name.size() &&
          std::equal(e->name.begin(), e->name.end(), lmbcs_name.begin())) {
        if (TimeDateCompare(now, e->validUntil) <= 0) return e->isGroup != 0;
        expired = e.get();
        break;
      }
    }
  }
  bool answer = IsMemberNAMECheck(lmbcs_name);
  std::lock_guard lock(lock_);
  if (expired != nullptr) {
    expired->isGroup = answer ? 1 : 0;
    expired->hits = 0;
    expired->validUntil = ExpiryFromNow(interval);
    return answer;
  }
  auto e = std::make_unique<Entry>();
  e->name = std::string(lmbcs_name);
  e->isGroup = answer ? 1 : 0;
  e->validUntil = ExpiryFromNow(interval);
  entries_.push_back(std::move(e));
  LogLine(0, "GroupCache::Added To Collection-%s", 0, 0, std::string(lmbcs_name).c_str());
  return answer;
}

std::vector<GroupCache::Entry> GroupCache::Snapshot() {
  std::lock_guard lock(lock_);
  std::vector<Entry> out;
  for (auto& e : entries_) out.push_back(*e);
  return out;
}

}  // namespace zodi
