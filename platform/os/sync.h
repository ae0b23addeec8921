// Critical sections and interlocked counters: the two synchronisation tools the server's code has
// always been written with.
//
// CriticalSection is a recursive mutex of one process: the thread that holds it may enter it again
// and must leave it as often as it entered. It satisfies BasicLockable/Lockable, so
// std::lock_guard and std::unique_lock work with it. It must not be destroyed while held.
//
// The Interlocked* functions change a plain 16- or 32-bit integer atomically (sequentially
// consistent) and work just as well on integers inside shared memory mapped by several processes,
// because they use lock-free hardware atomics, never a lock of this process. The one requirement:
// the integer must be naturally aligned (its address a multiple of its size, 2 or 4). Fields of a
// plain struct are aligned so by the compiler, and a mapped block starts on a page boundary, so a
// struct laid over a shared block qualifies; a packed struct or a byte offset computed by hand
// may not, and a misaligned integer is undefined behaviour.
//
// Thread-safety: everything here is meant to be used from many threads at once.
#pragma once

#include <atomic>
#include <concepts>
#include <cstdint>
#include <mutex>

namespace platform {

class CriticalSection {
 public:
  CriticalSection() = default;
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  // Blocks until this thread holds the section (immediately when it holds it already).
  void Enter() { mu_.lock(); }
  // Takes the section when that is possible without waiting; true when it was taken.
  bool TryEnter() { return mu_.try_lock(); }
  // Leaves once; the section is free when every Enter has been matched. Only the holder may call.
  void Leave() { mu_.unlock(); }

  void lock() { Enter(); }
  bool try_lock() { return TryEnter(); }
  void unlock() { Leave(); }

 private:
  std::recursive_mutex mu_;
};

// The integer types the interlocked operations accept.
template <typename T>
concept InterlockedInt = std::same_as<T, int16_t> || std::same_as<T, uint16_t> ||
    std::same_as<T, int32_t> || std::same_as<T, uint32_t>;

namespace internal {
template <InterlockedInt T>
std::atomic_ref<T> Ref(T* p) {
  // A lock-based atomic would lock inside this process only; shared memory needs real hardware
  // atomics.
  static_assert(std::atomic_ref<T>::is_always_lock_free);
  static_assert(std::atomic_ref<T>::required_alignment == sizeof(T));
  return std::atomic_ref<T>(*p);
}
}  // namespace internal

// Adds one and returns the new value (wrapping around at the type's range).
template <InterlockedInt T>
T InterlockedIncrement(T* p) {
  return static_cast<T>(internal::Ref(p).fetch_add(1) + 1);
}

// Subtracts one and returns the new value (wrapping around at the type's range).
template <InterlockedInt T>
T InterlockedDecrement(T* p) {
  return static_cast<T>(internal::Ref(p).fetch_sub(1) - 1);
}

// Stores `value` and returns the value it replaced.
template <InterlockedInt T>
T InterlockedExchange(T* p, std::type_identity_t<T> value) {
  return internal::Ref(p).exchange(value);
}

// Stores `exchange` when the current value equals `comparand`. Returns the value found before
// the call either way, so the exchange happened exactly when the result equals `comparand`.
template <InterlockedInt T>
T InterlockedCompareExchange(T* p, std::type_identity_t<T> exchange,
                             std::type_identity_t<T> comparand) {
  T expected = comparand;
  internal::Ref(p).compare_exchange_strong(expected, exchange);
  return expected;
}

// An atomic read of a value that other threads or processes change through the calls above.
template <InterlockedInt T>
T InterlockedRead(const T* p) {
  return internal::Ref(const_cast<T*>(p)).load();
}

}  // namespace platform
