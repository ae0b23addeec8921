/*
 * Keeps one configuration value per case-folded user name, with an expiry time, under a shared
 * mutex. `update` adds or refreshes an entry only when none is still valid. `get` reads under the
 * shared lock and refuses entries that are invalid or expired. `Snapshot` copies the entries in
 * creation order through `order_`, whose raw pointers point at the heap entries owned by
 * `byUser_`.
 */
#include "extmngr/user_config_cache.h"

#include <mutex>

#include <unicode/uchar.h>

#include "extmngr/items.h"
#include "extmngr/log.h"
#include "platform/time/timedate.h"

namespace zodi {
using namespace platform;

namespace {

// Folding makes "ALICE" and "alice" share one map entry.
std::u16string Key(const icu::UnicodeString& user) {
  icu::UnicodeString folded(user);
  folded.foldCase(U_FOLD_CASE_DEFAULT);
  return std::u16string(folded.getBuffer(), static_cast<size_t>(folded.length()));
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

void UserConfigurationCache::update(const icu::UnicodeString& user, const icu::UnicodeString& value,
                                    uint32_t interval) {
  const char* line = nullptr;
  bool still_valid = false;
  icu::UnicodeString kept;
  {
    std::unique_lock lock(lock_);
    // operator[] inserts a null pointer for an unseen user, so null marks a first sighting; the
    // heap Entry does not move when the map rehashes, which keeps `order_` valid.
    std::unique_ptr<Entry>& e = byUser_[Key(user)];
    if (e == nullptr) {
      e = std::make_unique<Entry>();
      e->user = user;
      order_.push_back(e.get());
      line = "UserConfigurationCache::Added To Collection-%s - %s";
    } else if (e->valid && TimeDateCompare(CurrentTimeDate(), e->validUntil) <= 0) {
      line = "UserConfigurationCache::In Collection-%s - %s";
      still_valid = true;
    } else {
      line = "UserConfigurationCache::Updated Collection-%s - %s";
    }
    // A still-valid entry keeps its old value, and the new one is dropped.
    if (!still_valid) {
      e->value = value;
      e->validUntil = ExpiryFromNow(interval);
      e->valid = 1;
    }
    kept = e->value;
  }
  // The log line is written after the lock is released, from copies taken under it.
  LogLine(0, line, 0, 0, Utf8(user).c_str(), Utf8(kept).c_str());
}

bool UserConfigurationCache::get(const icu::UnicodeString& user, icu::UnicodeString* value) {
  TIMEDATE now = CurrentTimeDate();
  std::shared_lock lock(lock_);
  auto it = byUser_.find(Key(user));
  if (it == byUser_.end() || !it->second->valid) return false;
  if (TimeDateCompare(now, it->second->validUntil) > 0) return false;
  *value = it->second->value;
  return true;
}

std::vector<UserConfigurationCache::Entry> UserConfigurationCache::Snapshot() {
  std::shared_lock lock(lock_);
  std::vector<Entry> out;
  out.reserve(order_.size());
  for (Entry* e : order_) out.push_back(*e);
  return out;
}

}  // namespace zodi
