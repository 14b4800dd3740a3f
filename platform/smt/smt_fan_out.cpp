#include "platform/smt/smt_fan_out.h"

#include <cerrno>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>

#include "platform/smt/smt.h"

namespace smt_internal {

// One call's sockets. Whoever takes the next run of indexes sends to those
// sockets; the caller waits until none is left unfinished. A helper that
// wakes late finds every index taken and leaves the job alone. The shared
// counters are touched once a run, not once a socket: a locked instruction
// on a line every thread writes per client and record cost more than the
// send's own user-space work.
struct fan_out::job {
  std::span<const int> socks;
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  fan_out_result* results = nullptr;
  std::atomic<std::size_t> next{0};
  std::atomic<std::uint32_t> unfinished{0};
};

fan_out::~fan_out() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) t.join();
}

fan_out_result fan_out::send_one(int sock, const std::uint8_t* data, std::size_t size) {
  fan_out_result r;
  while (r.sent < size) {
    ssize_t n = ::send(sock, data + r.sent, size - r.sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      r.sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    r.error = n < 0 ? errno : EAGAIN;
    break;
  }
  return r;
}

void fan_out::work(job& j) {
  for (;;) {
    const std::size_t first = j.next.fetch_add(run, std::memory_order_relaxed);
    if (first >= j.socks.size()) return;
    const std::size_t end = std::min(first + run, j.socks.size());
    for (std::size_t i = first; i < end; ++i) j.results[i] = send_one(j.socks[i], j.data, j.size);
    const auto done = static_cast<std::uint32_t>(end - first);
    if (j.unfinished.fetch_sub(done, std::memory_order_acq_rel) == done) j.unfinished.notify_one();
  }
}

void fan_out::helper() {
  smt_os_thread_short_slices();
  std::uint64_t seen = 0;
  for (;;) {
    std::shared_ptr<job> j;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
      if (stopping_) return;
      seen = generation_;
      j = current_;
    }
    if (j) work(*j);
  }
}

void fan_out::start_helpers() {
  for (unsigned i = 0; i < helpers; ++i) threads_.emplace_back([this] { helper(); });
}

void fan_out::send(std::span<const int> socks, const std::uint8_t* data, std::size_t size,
                   std::span<fan_out_result> results) {
  if (socks.size() < parallel_min) {
    for (std::size_t i = 0; i < socks.size(); ++i) results[i] = send_one(socks[i], data, size);
    return;
  }
  if (threads_.empty()) start_helpers();
  auto j = std::make_shared<job>();
  j->socks = socks;
  j->data = data;
  j->size = size;
  j->results = results.data();
  j->unfinished.store(static_cast<std::uint32_t>(socks.size()), std::memory_order_relaxed);
  {
    std::lock_guard lock(mutex_);
    current_ = j;
    ++generation_;
  }
  wake_.notify_all();
  work(*j);
  // The last sends of the helpers are under way: they take microseconds.
  for (std::uint32_t left; (left = j->unfinished.load(std::memory_order_acquire)) != 0;)
    j->unfinished.wait(left, std::memory_order_acquire);
}

}  // namespace smt_internal
