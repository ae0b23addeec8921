// StampedValue: what one read of a kept database found (extmngr/kept_database.h), kept for the
// messages that come with the same stamp of that database's contents. A value read under an
// older stamp than the one held is dropped: the database changed since it was read.
// StampedLru: the same for answers that differ by a key (a sender), at most `capacity` of them,
// the least recently used going first; all go when the stamp moves on.
//
// Thread-safety: every function may be called from any thread; a StampedValue's value is shared,
// never copied under the lock. Lifetimes: a value handed out stays valid while the caller holds
// it; StampedLru hands out copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace zodi {

template <typename T>
class StampedValue {
 public:
  // The value read under `stamp`, or null (never for stamp 0, which is no stamp).
  std::shared_ptr<const T> Get(uint64_t stamp) const {
    std::lock_guard lock(lock_);
    return stamp != 0 && stamp == stamp_ ? value_ : nullptr;
  }
  // Keeps `value`, read under `stamp`, unless a value of a newer stamp is held.
  void Put(uint64_t stamp, std::shared_ptr<const T> value) {
    if (stamp == 0) return;
    std::lock_guard lock(lock_);
    if (stamp < stamp_) return;
    stamp_ = stamp;
    value_ = std::move(value);
  }

 private:
  mutable std::mutex lock_;
  uint64_t stamp_ = 0;
  std::shared_ptr<const T> value_;
};

template <typename V>
class StampedLru {
 public:
  explicit StampedLru(size_t capacity) : capacity_(capacity) {}

  // True with the answer for `key` kept under `stamp` (never for stamp 0).
  bool Get(uint64_t stamp, const std::string& key, V* value) {
    std::lock_guard lock(lock_);
    if (stamp == 0 || stamp != stamp_) return false;
    auto it = index_.find(key);
    if (it == index_.end()) return false;
    order_.splice(order_.begin(), order_, it->second);
    *value = it->second->second;
    return true;
  }
  // Keeps the answer for `key`, read under `stamp`, unless answers of a newer stamp are held.
  void Put(uint64_t stamp, const std::string& key, V value) {
    if (stamp == 0 || capacity_ == 0) return;
    std::lock_guard lock(lock_);
    if (stamp < stamp_) return;
    if (stamp > stamp_) {
      index_.clear();
      order_.clear();
      stamp_ = stamp;
    }
    if (auto it = index_.find(key); it != index_.end()) {
      it->second->second = std::move(value);
      order_.splice(order_.begin(), order_, it->second);
      return;
    }
    order_.emplace_front(key, std::move(value));
    index_.emplace(key, order_.begin());
    if (order_.size() > capacity_) {
      index_.erase(order_.back().first);
      order_.pop_back();
    }
  }
  size_t size() const {
    std::lock_guard lock(lock_);
    return order_.size();
  }

 private:
  const size_t capacity_;
  mutable std::mutex lock_;
  uint64_t stamp_ = 0;
  std::list<std::pair<std::string, V>> order_;  // most recently used first
  std::unordered_map<std::string, typename std::list<std::pair<std::string, V>>::iterator> index_;
};

}  // namespace zodi
