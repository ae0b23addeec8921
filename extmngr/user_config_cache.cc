#include "extmngr/user_config_cache.h"

#include <mutex>

#include <unicode/uchar.h>
#include <string>

#include "extmngr/log.h"
#include "platform/text/translate.h"
#include "platform/time/timedate.h"

namespace zodi {
using namespace platform;

namespace {
std::string Text(const icu::UnicodeString& s) {
  std::string out;
  s.toUTF8String(out);
  return out;
}
}  // namespace

TIMEDATE ExpiryFromNow(uint32_t interval) {
  TIMEDATE t = CurrentTimeDate();
  // interval minutes as hundredths of a second, so that a large interval moves whole days too.
  // Past the last representable time the value stays now, and the entry expires at once.
  (void)TimeDateAdjust(&t, 0, 0, static_cast<long>(interval), 0, 0, 0, 0);
  return t;
}

UserConfigurationCache::~UserConfigurationCache() {
  LogLine(0, "UserConfigurationCache::~DestroyCollection-Start", 0, 0);
}

UserConfigurationCache::Entry* UserConfigurationCache::FindLocked(const icu::UnicodeString& user) {
  for (auto& e : entries_) {
    if (e->user.caseCompare(user, U_FOLD_CASE_DEFAULT) == 0) return e.get();
  }
  return nullptr;
}

void UserConfigurationCache::update(const icu::UnicodeString& user, const icu::UnicodeString& value,
                                    uint32_t interval) {
  std::lock_guard lock(lock_);
  TIMEDATE now = CurrentTimeDate();
  if (Entry* e = FindLocked(user)) {
    if (e->valid && TimeDateCompare(now, e->validUntil) <= 0) {
      LogLine(0, "UserConfigurationCache::In Collection-%s - %s", 0, 0, Text(user).c_str(),
              Text(e->value).c_str());
      return;
    }
    e->value = value;
    e->validUntil = ExpiryFromNow(interval);
    e->valid = 1;
    LogLine(0, "UserConfigurationCache::Updated Collection-%s - %s", 0, 0, Text(user).c_str(),
            Text(value).c_str());
    return;
  }
  auto e = std::make_unique<Entry>();
  e->user = user;
  e->value = value;
  e->validUntil = ExpiryFromNow(interval);
  e->valid = 1;
  entries_.push_back(std::move(e));
  LogLine(0, "UserConfigurationCache::Added To Collection-%s - %s", 0, 0, Text(user).c_str(),
          Text(value).c_str());
}

bool UserConfigurationCache::get(const icu::UnicodeString& user, icu::UnicodeString* value) {
  std::lock_guard lock(lock_);
  Entry* e = FindLocked(user);
  if (e == nullptr || !e->valid) return false;
  if (TimeDateCompare(CurrentTimeDate(), e->validUntil) > 0) return false;
  *value = e->value;
  return true;
}

std::vector<UserConfigurationCache::Entry> UserConfigurationCache::Snapshot() {
  std::lock_guard lock(lock_);
  std::vector<Entry> out;
  for (auto& e : entries_) out.push_back(*e);
  return out;
}

}  // namespace zodi
