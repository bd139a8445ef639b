// Worker threads kept for the whole of an assimilation: each call hands out
// the indices 0..count-1 one at a time from an atomic counter to the workers
// and the calling thread, and returns when all are done. Starting threads
// once instead of at each observation time keeps the cost of a short segment
// between two observations that of its model steps.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace pointsnow::assimilation {

class Workers {
 public:
  explicit Workers(unsigned threads);  // threads in all, the caller's included
  ~Workers();
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Runs task(n) for every n below count; the first exception a task throws
  // is thrown here once every index is done.
  void forEach(std::size_t count, const std::function<void(std::size_t)>& task);

 private:
  void work();
  void loop();

  std::mutex mutex_;
  std::condition_variable started_;
  std::condition_variable finished_;
  const std::function<void(std::size_t)>* task_ = nullptr;
  std::size_t count_ = 0;
  std::atomic<std::size_t> next_{0};
  unsigned busy_ = 0;
  unsigned long long round_ = 0;
  bool quit_ = false;
  std::exception_ptr error_;
  std::vector<std::thread> threads_;
};

}  // namespace pointsnow::assimilation
