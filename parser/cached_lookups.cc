/*
 * Finds a result by a linear search for an exactly equal key, and keeps new results at the end
 * until kMaxCachedLookups are held; nothing is ever replaced or evicted.
 */
#include "parser/cached_lookups.h"

#include "extmngr/log.h"

namespace parser {

bool CachedLookups::GetCacheValue(const LookupKey& key, CachedResult* value) const {
  // The first equal key wins; AddToCache does not check for one already kept.
  for (const auto& [k, v] : entries_) {
    if (k == key) {
      *value = v;
      return true;
    }
  }
  return false;
}

bool CachedLookups::AddToCache(const LookupKey& key, const CachedResult& value) {
  if (entries_.size() >= kMaxCachedLookups) {
    zodi::LogLine(0, "CachedLookups::AddToCache Cache Limit Reached", 0, 0);
    return false;
  }
  entries_.emplace_back(key, value);
  return true;
}

}  // namespace parser
