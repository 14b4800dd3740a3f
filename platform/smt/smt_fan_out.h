// The sends of one write to many sockets, shared out between the calling
// (kernel) thread and a few helper threads. The caller waits until every
// socket had its send, so the socket agent's records and the order of each
// socket's bytes stay the kernel thread's alone: a helper only calls send on
// a descriptor it is given and says how far it got.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace smt_internal {

// What one socket's send did: the bytes the system took and, when it
// stopped before all of them, the errno (EAGAIN: the socket is full).
struct fan_out_result {
  std::size_t sent = 0;
  int error = 0;
};

class fan_out {
 public:
  // Helper threads beside the caller, and the fewest sockets for which
  // they are woken (below that the caller sends alone: waking a helper
  // costs about as much as a few sends).
  static constexpr unsigned helpers = 3;
  static constexpr std::size_t parallel_min = 32;
  // The sockets a thread takes at a time: few enough that one preempted
  // helper holds up the call's end by a handful of sends.
  static constexpr std::size_t run = 8;

  fan_out() = default;
  ~fan_out();
  fan_out(const fan_out&) = delete;
  fan_out& operator=(const fan_out&) = delete;

  // Sends data to each socket (non-blocking, no SIGPIPE); results[i] says
  // how it went for socks[i]. Returns once all sends are done.
  void send(std::span<const int> socks, const std::uint8_t* data, std::size_t size, std::span<fan_out_result> results);

  // Sends to one socket until it is full or fails.
  static fan_out_result send_one(int sock, const std::uint8_t* data, std::size_t size);

 private:
  struct job;
  void start_helpers();
  void helper();
  static void work(job& j);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::shared_ptr<job> current_;  // the latest job; helpers take their part of it
  std::uint64_t generation_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace smt_internal
