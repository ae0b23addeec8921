// Threads that stay, for the resident zoza processes (milter, serve): a thread keeps what the
// platform and the extension set up per thread (character converters, a collator, a random
// generator), which a thread per SMTP session or per connection would build again for every
// message.
//
// Up to `max_threads` threads are started as jobs need them and kept; further jobs wait in order.
// A thread inherits the signal mask of the thread whose job started it.
// Thread-safety: Post and Run from any thread. The destructor runs what is queued, then waits for
// the threads to end; a caller that must leave a job running (it cannot be waited for) leaks the
// pool instead.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace zhost {

class WorkerPool {
 public:
  explicit WorkerPool(size_t max_threads) : max_(max_threads) {}
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `job` for a pool thread.
  void Post(std::function<void()> job);
  // Runs `job` on a pool thread and returns when it is done.
  void Run(const std::function<void()>& job);

 private:
  void Work();

  const size_t max_;
  std::mutex mu_;
  std::condition_variable work_, done_;
  std::deque<std::function<void()>> queue_;
  size_t threads_ = 0, idle_ = 0;
  bool stopping_ = false;
};

}  // namespace zhost
