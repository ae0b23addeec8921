// UserConfigurationCache: which configuration a sender was given, kept between messages for the
// server's refresh interval, so that selection need not walk the configurations again. An empty
// configuration name records that none applies. User names compare without regard to case.
//
// Thread-safety: a hash map under a shared lock: lookups read it at once, an addition or update
// takes it alone. Lifetimes: owned by the signature cache and destroyed with it.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <unicode/unistr.h>

#include "platform/base/types.h"

namespace zodi {

class UserConfigurationCache {
 public:
  struct Entry {
    platform::TIMEDATE validUntil;
    uint8_t valid = 0;
    icu::UnicodeString user;
    icu::UnicodeString value;
  };

  UserConfigurationCache() = default;
  ~UserConfigurationCache();
  UserConfigurationCache(const UserConfigurationCache&) = delete;
  UserConfigurationCache& operator=(const UserConfigurationCache&) = delete;

  // Records `value` for `user` for `interval` minutes, unless a valid entry is there already.
  void update(const icu::UnicodeString& user, const icu::UnicodeString& value, uint32_t interval);
  // True with the stored value when the user has an entry that has not expired.
  bool get(const icu::UnicodeString& user, icu::UnicodeString* value);

  // A copy of the entries in the order they were first made, for the cache dump. (The count is
  // 16-bit where it is reported; the cache itself is not limited.)
  std::vector<Entry> Snapshot();

 private:
  std::shared_mutex lock_;
  std::unordered_map<std::u16string, std::unique_ptr<Entry>> byUser_;  // case-folded user name
  std::vector<Entry*> order_;
};

// valid-until for an entry made now: the current time plus `interval` minutes.
platform::TIMEDATE ExpiryFromNow(uint32_t interval);

}  // namespace zodi
