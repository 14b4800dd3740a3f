// The sends of one write to many sockets, shared out by descriptor number
// between a few sending threads: for each sender's share the caller (the
// kernel thread) appends one batch (the write's one shared, immutable
// buffer and the share's sockets) to that sender's queue, one lock a sender
// and write, none a socket, and goes on without waiting for the sends. The
// caller sends to none of the sockets itself: it reads and parses the next
// record meanwhile, and a share of its own was the last to be served on a
// busy machine. A sender takes all the batches queued for it at once and
// writes each socket's bytes of all of them in one gathered send, so that a
// sender that fell behind catches up with one send a socket instead of one
// a socket and record.
//
// A socket's bytes keep their order: the caller settles a socket (waits
// until its sender has sent every batch naming it; a sender that has not
// run since it was woken has its batches sent by the caller then, rather
// than waited for) before it writes to it any other way, flushes or
// measures it. Bytes a socket did not take at once (it is full) are held
// back by its sender, with every later batch's bytes for it, until the
// caller takes them over into the socket agent's own queue, which writes
// them as the socket drains and keeps its limits.
#pragma once

#include <sys/uio.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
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
  // Sending threads, and the fewest sockets of a write handed to them
  // (below that the caller sends itself: a thread's wake-up costs about as
  // much as a few sends).
  static constexpr unsigned senders = 4;
  static constexpr std::size_t parallel_min = 32;

  using buffer = std::shared_ptr<const std::vector<std::uint8_t>>;
  // Takes over a socket's held-back bytes (on the caller's thread).
  using take_fn = std::function<void(int sock, std::vector<std::uint8_t>&& bytes)>;

  // held_back runs on a sending thread when it holds back bytes: it must
  // make the caller's thread call take_held_back soon.
  explicit fan_out(std::function<void()> held_back);
  ~fan_out();
  fan_out(const fan_out&) = delete;
  fan_out& operator=(const fan_out&) = delete;

  // Appends data for each socket (none negative, none twice) to the queues
  // of their senders and wakes those that sleep.
  void post(std::span<const int> socks, buffer data);

  // Waits until the socket's sender has sent every batch naming it, then
  // takes over what its sender holds back (take).
  void settle(int sock, const take_fn& take);

  // Takes over what every sender holds back (after waiting for it to send
  // what it was given).
  void take_held_back(const take_fn& take);

  // Sends to one socket until it is full or fails.
  static fan_out_result send_one(int sock, const std::uint8_t* data, std::size_t size);
  // The same for the bytes of several buffers in one gathered send.
  static fan_out_result send_gathered(int sock, std::span<const iovec> parts);

 private:
  struct batch {
    std::uint64_t seq = 0;
    buffer data;
    std::vector<int> socks;
  };
  struct share {
    std::mutex mutex;
    std::condition_variable work, finished;
    std::deque<batch> queue;
    bool sleeping = false, caller_waits = false, stopping = false;
    std::uint64_t posted = 0;  // the caller's alone
    std::atomic<std::uint64_t> done{0};
    std::atomic<bool> holds_back{false};
    // The bytes held back a socket: the sender's while it sends, the
    // caller's while the sender has nothing left to send (see take).
    std::map<int, std::vector<std::uint8_t>> held;
    std::vector<int> slot;  // the sender's: per socket its place in the sends being gathered
    std::thread thread;
  };

  void run(share& s);
  void send_batches(share& s, std::deque<batch>& batches);
  void deliver(share& s, int sock, std::span<const iovec> parts);
  void wait_done(share& s, std::uint64_t seq);
  void take(share& s, const take_fn& take);
  share& share_of(int sock) { return shares_[static_cast<unsigned>(sock) % senders]; }

  std::function<void()> held_back_;
  std::array<share, senders> shares_;
  std::vector<std::uint64_t> last_;  // the caller's: per socket the last batch naming it
};

}  // namespace smt_internal
