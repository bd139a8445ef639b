/*
 * forEach publishes a task under mutex_ and raises round_; the threads parked in loop wake, and
 * they and the caller drain next_ through work. busy_ counts threads yet to report back, and
 * forEach waits for zero, so none still uses the task pointer on return. The fields hold one
 * round, so calls must not overlap or nest.
 */
#include "assimilate/workers.hpp"

namespace pointsnow::assimilation {

Workers::Workers(unsigned threads) {
  // Counting from 1 leaves a place for the caller: 4 starts three threads, 0 or 1 starts none.
  for (unsigned t = 1; t < threads; ++t) threads_.emplace_back([this] { loop(); });
}

Workers::~Workers() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
  }
  started_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void Workers::work() {
  for (;;) {
    const std::size_t n = next_.fetch_add(1, std::memory_order_relaxed);
    if (n >= count_) return;
    try {
      (*task_)(n);
    } catch (...) {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (!error_) error_ = std::current_exception();
    }
  }
}

void Workers::loop() {
  unsigned long long seen = 0;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Comparing round numbers lets a thread that arrives after notify_all still join the round,
      // and only once.
      started_.wait(lock, [&] { return quit_ || round_ != seen; });
      if (quit_) return;
      seen = round_;
    }
    work();
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      --busy_;
    }
    finished_.notify_one();
  }
}

void Workers::forEach(std::size_t count, const std::function<void(std::size_t)>& task) {
  if (count == 0) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    task_ = &task;
    count_ = count;
    next_.store(0, std::memory_order_relaxed);
    busy_ = static_cast<unsigned>(threads_.size());
    error_ = nullptr;
    ++round_;
  }
  started_.notify_all();
  work();
  std::exception_ptr error;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, [&] { return busy_ == 0; });
    task_ = nullptr;
    error = error_;
  }
  if (error) std::rethrow_exception(error);
}

}  // namespace pointsnow::assimilation
