/*
 * Runs posted jobs, in order, on detached threads that Post starts when they are needed, up to
 * max_, and that then stay; mu_ guards the queue, the counters and stopping_. Each thread runs
 * Work until stopping_ is set and the queue is empty, and the destructor waits on done_ until
 * threads_ is back to zero.
 */
#include "tools/host/worker_pool.h"

#include <thread>

namespace zhost {

WorkerPool::~WorkerPool() {
  std::unique_lock<std::mutex> lock(mu_);
  stopping_ = true;
  work_.notify_all();
  done_.wait(lock, [&] { return threads_ == 0; });
}

void WorkerPool::Post(std::function<void()> job) {
  std::lock_guard<std::mutex> lock(mu_);
  queue_.push_back(std::move(job));
  // A thread is started only when no thread is waiting for work and fewer than max_ exist;
  // otherwise the job waits in queue_.
  if (idle_ == 0 && threads_ < max_) {
    ++threads_;
    std::thread([this] { Work(); }).detach();
  }
  work_.notify_one();
}

void WorkerPool::Run(const std::function<void()>& job) {
  std::mutex mu;
  std::condition_variable cv;
  bool finished = false;
  // The job captures Run's locals by reference, which stays sound because Run does not return
  // until finished is set under mu.
  Post([&] {
    job();
    std::lock_guard<std::mutex> lock(mu);
    finished = true;
    cv.notify_one();
  });
  std::unique_lock<std::mutex> lock(mu);
  cv.wait(lock, [&] { return finished; });
}

void WorkerPool::Work() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    ++idle_;
    work_.wait(lock, [&] { return !queue_.empty() || stopping_; });
    --idle_;
    if (queue_.empty()) break;  // stopping, and nothing left
    std::function<void()> job = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // what it holds goes before the pool may end
    lock.lock();
  }
  --threads_;
  done_.notify_all();
}

}  // namespace zhost
