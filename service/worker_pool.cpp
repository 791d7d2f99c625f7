/*
 * Posted jobs wait in one queue under a lock; each thread sleeps until a job or closing wakes it,
 * and runs its job with the lock released.
 */
#include "worker_pool.h"

#include <utility>

namespace qv::service {

WorkerPool::WorkerPool(std::size_t threads) {
  threads_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    closing_ = true;
  }
  ready_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void WorkerPool::post(std::function<void()> job) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    jobs_.push_back(std::move(job));
  }
  ready_.notify_one();
}

void WorkerPool::work() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock<std::mutex> guard(lock_);
      ready_.wait(guard, [this] { return closing_ || !jobs_.empty(); });
      // Closing alone ends no thread: the queue must be empty too, so waiting jobs still run.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

}  // namespace qv::service
