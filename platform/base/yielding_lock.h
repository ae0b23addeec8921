// Waiting for a lock that is held for microseconds without putting the processor to sleep.
//
// A thread that sleeps on a lock is woken by the thread that lets it go, and the processor it
// slept on may have gone idle meanwhile. On a virtual machine an idle processor is handed back to
// the host: waking it costs an interrupt through the host, and the thread then runs on caches the
// host's other work has taken over. Measured on a 2-processor guest storing mail from two threads:
// a message whose thread slept once on mail.box's connection took about 150 us more CPU than one
// that did not (100 us), and two threads stored fewer messages a second than one.
//
// A waiter here first offers its processor to any other thread that is ready (sched_yield), looking
// at the lock between offers, for up to `budget`; only then does it sleep as an ordinary mutex
// does. Offering the processor is what keeps this sound with more threads than processors: a
// thread that is ready to work (the holder among them) runs in the waiter's place, and a waiter
// that finds nobody else ready keeps its processor awake instead of handing it to the host. The
// budget bounds what a waiter spends when the holder is slow (a disk sync under the lock).
//
// Thread-safety: these are locks; any thread.
#pragma once

#include <sched.h>

#include <chrono>
#include <mutex>

namespace platform {

// How long a waiter yields before it sleeps. A mail box's commit holds its connection for tens of
// microseconds, a few hundred with a large message; with eight threads on two processors, a waiter
// is several holders behind. Chosen by measurement, signing on eight threads on two processors:
// with 1 ms they signed about an eighth fewer messages a second than with 4 ms in the same run;
// 2, 4 and 8 ms did alike.
inline constexpr std::chrono::microseconds kYieldBeforeSleep{2000};

// Calls `try_lock` until it answers true, yielding the processor between tries, for up to `budget`;
// returns its last answer. The caller sleeps on the lock when it is false.
template <class TryLock>
bool TryWhileYielding(TryLock&& try_lock, std::chrono::microseconds budget = kYieldBeforeSleep) {
  if (try_lock()) return true;
  const auto until = std::chrono::steady_clock::now() + budget;
  do {
    sched_yield();
    if (try_lock()) return true;
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

// A std::mutex whose lock() waits as above. For locks that many threads take for a few
// microseconds each message (settings, caches): a holder preempted on a busy machine otherwise
// sends every thread behind it to sleep.
class YieldingMutex {
 public:
  void lock() {
    if (!TryWhileYielding([this] { return mu_.try_lock(); })) mu_.lock();
  }
  bool try_lock() { return mu_.try_lock(); }
  void unlock() { mu_.unlock(); }

 private:
  std::mutex mu_;
};

}  // namespace platform
