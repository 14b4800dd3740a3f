#include "platform/smt/smt_fan_out.h"

#include <cerrno>
#include <climits>
#include <sys/socket.h>

#include <algorithm>

#include "platform/smt/smt.h"

namespace smt_internal {

fan_out::fan_out(std::function<void()> held_back) : held_back_(std::move(held_back)) {
  for (share& s : shares_) s.thread = std::thread([this, &s] { run(s); });
}

fan_out::~fan_out() {
  for (share& s : shares_) {
    {
      std::lock_guard lock(s.mutex);
      s.stopping = true;
    }
    s.work.notify_all();
  }
  for (share& s : shares_) s.thread.join();
}

fan_out_result fan_out::send_one(int sock, const std::uint8_t* data, std::size_t size) {
  const iovec part{const_cast<std::uint8_t*>(data), size};
  return send_gathered(sock, std::span(&part, 1));
}

fan_out_result fan_out::send_gathered(int sock, std::span<const iovec> parts) {
  fan_out_result r;
  std::size_t total = 0;
  for (const iovec& v : parts) total += v.iov_len;
  // The parts not yet sent, the first of them cut to its unsent rest.
  std::vector<iovec> rest;
  std::size_t first = 0, skip = 0;
  while (r.sent < total) {
    while (first < parts.size() && parts[first].iov_len <= skip) skip -= parts[first++].iov_len;
    const std::size_t count = std::min<std::size_t>(parts.size() - first, IOV_MAX);
    msghdr m{};
    if (skip == 0) {
      m.msg_iov = const_cast<iovec*>(parts.data() + first);
    } else {
      rest.assign(parts.begin() + static_cast<std::ptrdiff_t>(first),
                  parts.begin() + static_cast<std::ptrdiff_t>(first + count));
      rest[0].iov_base = static_cast<std::uint8_t*>(rest[0].iov_base) + skip;
      rest[0].iov_len -= skip;
      m.msg_iov = rest.data();
    }
    m.msg_iovlen = count;
    ssize_t n = ::sendmsg(sock, &m, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      r.sent += static_cast<std::size_t>(n);
      skip += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    r.error = n < 0 ? errno : EAGAIN;
    break;
  }
  return r;
}

void fan_out::post(std::span<const int> socks, buffer data) {
  std::array<std::vector<int>, senders> parts;
  for (int sock : socks) {
    const unsigned k = static_cast<unsigned>(sock) % senders;
    if (parts[k].empty()) parts[k].reserve(socks.size() / senders + 1);
    parts[k].push_back(sock);
    if (static_cast<std::size_t>(sock) >= last_.size()) last_.resize(static_cast<std::size_t>(sock) + 1, 0);
    last_[static_cast<std::size_t>(sock)] = shares_[k].posted + 1;
  }
  // A sender that has not run since it was woken gets the new batch queued
  // behind the others and sends them all in one gathered send a socket when
  // it runs: sending them here instead held this thread, and with it the
  // next record for every client, behind the share of one.
  for (unsigned k = 0; k < senders; ++k) {
    if (parts[k].empty()) continue;
    share& s = shares_[k];
    bool wake = false;
    {
      std::lock_guard lock(s.mutex);
      s.queue.push_back(batch{++s.posted, data, std::move(parts[k])});
      wake = s.sleeping && s.queue.size() == 1;
    }
    if (wake) s.work.notify_one();
  }
}

void fan_out::wait_done(share& s, std::uint64_t seq) {
  if (s.done.load(std::memory_order_acquire) >= seq) return;
  std::unique_lock lock(s.mutex);
  while (s.done.load(std::memory_order_acquire) < seq) {
    if (s.sleeping && !s.queue.empty()) {
      // The sender has not run since it was woken: its batches are sent
      // here rather than waited for.
      std::deque<batch> late;
      late.swap(s.queue);
      lock.unlock();
      send_batches(s, late);
      lock.lock();
      s.done.store(late.back().seq, std::memory_order_release);
      continue;
    }
    s.caller_waits = true;
    s.finished.wait(lock);
    s.caller_waits = false;
  }
}

void fan_out::take(share& s, const take_fn& take) {
  // With everything sent the sender leaves the held bytes alone until it
  // is given the next batch, which only this thread posts.
  wait_done(s, s.posted);
  std::map<int, std::vector<std::uint8_t>> held;
  {
    std::lock_guard lock(s.mutex);
    held.swap(s.held);
    s.holds_back.store(false, std::memory_order_relaxed);
  }
  for (auto& [sock, bytes] : held) take(sock, std::move(bytes));
}

void fan_out::settle(int sock, const take_fn& take) {
  if (sock < 0) return;
  share& s = share_of(sock);
  if (static_cast<std::size_t>(sock) < last_.size()) wait_done(s, last_[static_cast<std::size_t>(sock)]);
  if (s.holds_back.load(std::memory_order_acquire)) this->take(s, take);
}

void fan_out::take_held_back(const take_fn& take) {
  for (share& s : shares_)
    if (s.holds_back.load(std::memory_order_acquire)) this->take(s, take);
}

void fan_out::deliver(share& s, int sock, std::span<const iovec> parts) {
  auto held = s.held.empty() ? s.held.end() : s.held.find(sock);
  std::size_t skip = 0;
  if (held == s.held.end()) {
    const fan_out_result r = send_gathered(sock, parts);
    // A closed peer or a bad descriptor: a write to many sockets has
    // nobody to tell, and the socket's owner hears of it from its reads.
    if (r.error != EAGAIN && r.error != EWOULDBLOCK) return;
    held = s.held.try_emplace(sock).first;
    skip = r.sent;
    s.holds_back.store(true, std::memory_order_release);
  }
  for (const iovec& v : parts) {
    const auto* p = static_cast<const std::uint8_t*>(v.iov_base);
    const std::size_t from = std::min(skip, v.iov_len);
    held->second.insert(held->second.end(), p + from, p + v.iov_len);
    skip -= from;
  }
}

void fan_out::send_batches(share& s, std::deque<batch>& batches) {
  const bool held_before = !s.held.empty();
  if (batches.size() == 1) {
    const batch& b = batches.front();
    const iovec part{const_cast<std::uint8_t*>(b.data->data()), b.data->size()};
    for (int sock : b.socks) deliver(s, sock, std::span(&part, 1));
  } else {
    // Each socket's bytes of all the batches in one gathered send, the
    // sockets in the order they first appear.
    std::vector<int> order;
    std::vector<std::size_t> count;
    for (const batch& b : batches)
      for (int sock : b.socks) {
        if (static_cast<std::size_t>(sock) >= s.slot.size()) s.slot.resize(static_cast<std::size_t>(sock) + 1, -1);
        int& slot = s.slot[static_cast<std::size_t>(sock)];
        if (slot < 0) {
          slot = static_cast<int>(order.size());
          order.push_back(sock);
          count.push_back(0);
        }
        ++count[static_cast<std::size_t>(slot)];
      }
    std::vector<std::size_t> start(order.size() + 1, 0);
    for (std::size_t i = 0; i < order.size(); ++i) start[i + 1] = start[i] + count[i];
    std::vector<iovec> parts(start.back());
    std::vector<std::size_t> filled(start.begin(), start.end() - 1);
    for (const batch& b : batches)
      for (int sock : b.socks)
        parts[filled[static_cast<std::size_t>(s.slot[static_cast<std::size_t>(sock)])]++] =
            iovec{const_cast<std::uint8_t*>(b.data->data()), b.data->size()};
    for (std::size_t i = 0; i < order.size(); ++i) {
      deliver(s, order[i], std::span(parts.data() + start[i], count[i]));
      s.slot[static_cast<std::size_t>(order[i])] = -1;
    }
  }
  if (!held_before && !s.held.empty() && held_back_) held_back_();
}

void fan_out::run(share& s) {
  smt_os_thread_short_slices();
  std::uint64_t finished = 0;
  for (;;) {
    std::deque<batch> batches;
    {
      std::unique_lock lock(s.mutex);
      if (finished) {
        s.done.store(finished, std::memory_order_release);
        if (s.caller_waits) s.finished.notify_all();
      }
      s.sleeping = true;
      s.work.wait(lock, [&] { return s.stopping || !s.queue.empty(); });
      s.sleeping = false;
      if (s.stopping) return;
      batches.swap(s.queue);
    }
    send_batches(s, batches);
    finished = batches.back().seq;
  }
}

}  // namespace smt_internal
