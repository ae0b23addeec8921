// UserConfigurationCache: which configuration a sender was given, kept between messages for the
// server's refresh interval, so that selection need not walk the configurations again. An empty
// configuration name records that none applies.
//
// Thread-safety: finds and additions happen under the cache's critical section; entries are never
// removed before the cache is destroyed, and each entry guards its own fields with the same
// section. Lifetimes: owned by the signature cache and destroyed with it.
#pragma once

#include <memory>
#include <vector>

#include <unicode/unistr.h>

#include "platform/base/types.h"
#include "platform/os/sync.h"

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

  // A copy of the entries, for the cache dump.
  std::vector<Entry> Snapshot();

 private:
  Entry* FindLocked(const icu::UnicodeString& user);

  platform::CriticalSection lock_;
  // The count is 16-bit where it is reported; the list itself is not limited.
  std::vector<std::unique_ptr<Entry>> entries_;
};

// valid-until for an entry made now: the current time plus `interval` minutes.
platform::TIMEDATE ExpiryFromNow(uint32_t interval);

}  // namespace zodi
