// GroupCache: whether a directory name is a group, remembered for the server's refresh interval
// so that nested group tests do not ask the directory again for every message.
//
// Thread-safety: the entry list is walked and changed under the cache's critical section; the
// directory lookup runs outside it, so two threads may look up the same new name and both add an
// entry (lookups find the first). Lifetimes: owned by the signature cache.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/types.h"
#include "platform/os/sync.h"

namespace zodi {

class GroupCache {
 public:
  struct Entry {
    std::string name;  // LMBCS
    uint8_t isGroup = 0;
    uint32_t hits = 0;
    platform::TIMEDATE validUntil;
  };

  GroupCache() = default;
  ~GroupCache();
  GroupCache(const GroupCache&) = delete;
  GroupCache& operator=(const GroupCache&) = delete;

  // Asks the directory: is `lmbcs_name` a group (an entry of ($VIMGroups))?
  static bool IsMemberNAMECheck(std::string_view lmbcs_name);

  // The cached answer, refreshed from the directory when missing or expired.
  bool IsGroup(std::string_view lmbcs_name, uint32_t interval);

  std::vector<Entry> Snapshot();

 private:
  platform::CriticalSection lock_;
  std::vector<std::unique_ptr<Entry>> entries_;
};

}  // namespace zodi
