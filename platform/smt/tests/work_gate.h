// A gate that holds worker-pool jobs until it is opened (every wait has a
// time-out, so that no test can hang): a job calls pass(); the test waits
// until n jobs wait at it, then opens it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

class work_gate {
 public:
  void open() {
    std::lock_guard<std::mutex> l(m_);
    open_ = true;
    cv_.notify_all();
  }
  void pass() {
    std::unique_lock<std::mutex> l(m_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait_for(l, std::chrono::seconds(30), [this] { return open_; });
  }
  bool wait_waiting(std::size_t n) {
    std::unique_lock<std::mutex> l(m_);
    return cv_.wait_for(l, std::chrono::seconds(30), [&] { return waiting_ >= n; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
  std::size_t waiting_ = 0;
};
