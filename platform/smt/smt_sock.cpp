// Socket agent "smtsock": reads, writes, input waits and connects on OS
// socket descriptors, on the kernel's io_context. The agent borrows the
// descriptors: it never closes a socket it was handed, it releases it on
// flush and at kernel stop.
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>

#include <boost/asio/connect.hpp>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "platform/smt/smt.h"
#include "platform/smt/smt_fan_out.h"
#include "platform/smt/smt_asio.h"
#include "platform/smt/smt_internal.h"

namespace asio = boost::asio;

namespace {

using generic_socket = asio::generic::stream_protocol::socket;

enum class read_kind { none, readr, read, input };

// Back-pressure: a read is delivered only while the reader holds fewer than
// this many "SOCK_READ_OK" it has not taken yet; beyond that the socket is
// not read until the reader catches up, so a fast peer waits in the socket's
// own buffers instead of filling the reader's queue and starving timers.
constexpr std::size_t max_undelivered_reads = 4;

struct write_request {
  smt_qid reply;
  int timeout_cs = 0;
  std::uint32_t tag = 0;
  std::vector<std::uint8_t> data;
};

struct sock_entry {
  int fd = -1;
  dev_t dev = 0;  // identity of the socket behind the descriptor number
  ino_t ino = 0;
  bool alive = true;
  std::unique_ptr<generic_socket> socket;
  // Read side: one request at a time.
  read_kind kind = read_kind::none;
  smt_qid reply;
  int timeout_cs = 0;
  std::size_t max = 0, min = 1;
  std::uint32_t tag = 0;
  std::uint64_t timer = 0;
  bool reading = false;  // an async read is outstanding
  bool waiting = false;  // an async wait for input is outstanding
  bool eof = false;
  std::size_t undelivered = 0;  // "SOCK_READ_OK" still in the reader's queue
  bool paused = false;          // waits for the reader to take one
  boost::system::error_code error;
  std::vector<std::uint8_t> inbuf;  // received, not yet delivered
  std::array<std::uint8_t, 16384> scratch{};
  // Write side: in order.
  std::deque<write_request> writes;
  bool writing = false;
  std::size_t pending = 0;       // bytes of the queued writes
  std::size_t output_limit = 0;  // 0: none
  smt_qid output_owner;          // hears "SOCK_ERROR" when the limit is hit
  bool over_limit = false;       // further writes are refused
};

struct connect_request {
  asio::ip::tcp::resolver resolver;
  asio::ip::tcp::socket socket;
  smt_qid reply;
  int timeout_cs = 0;
  std::uint32_t tag = 0;
  std::uint64_t timer = 0;
  bool done = false;
  explicit connect_request(asio::io_context& io) : resolver(io), socket(io) {}
};

std::map<int, std::shared_ptr<sock_entry>> sockets;
std::map<connect_request*, std::shared_ptr<connect_request>> connects;
smt_qid sock_queue;
bool trace_on = false;
// The senders of writes to many sockets (started with the first such write).
std::unique_ptr<smt_internal::fan_out> fan_out_senders;

void trace(const char* format, ...) __attribute__((format(printf, 1, 2)));
void trace(const char* format, ...) {
  if (!trace_on) return;
  char line[256];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  smt_internal::oper_write_line(line);
}

bool agent_alive() { return smt_thread_of(sock_queue) != nullptr; }

void answer(smt_qid reply, const char* name, int timeout_cs, int fd, std::uint32_t tag) {
  if (reply.valid()) smt_event_send(reply, sock_queue, name, "dqq", timeout_cs, static_cast<std::uint32_t>(fd), tag);
}

void answer_error(smt_qid reply, int timeout_cs, int fd, std::uint32_t tag, const std::string& text) {
  if (reply.valid())
    smt_event_send(reply, sock_queue, "SOCK_ERROR", "dqqs", timeout_cs, static_cast<std::uint32_t>(fd), tag, text);
}

bool is_closed_error(const boost::system::error_code& ec) {
  return ec == asio::error::eof || ec == asio::error::connection_reset || ec == asio::error::broken_pipe;
}

void set_non_blocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags >= 0 && !(flags & O_NONBLOCK)) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void release(const std::shared_ptr<sock_entry>& e);

std::shared_ptr<sock_entry> entry_for(int fd, std::string* error) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    *error = "bad descriptor";
    return nullptr;
  }
  auto it = sockets.find(fd);
  if (it != sockets.end()) {
    if (it->second->dev == st.st_dev && it->second->ino == st.st_ino) return it->second;
    // The owner closed the socket without a flush and the number now names
    // another socket: forget the old one.
    release(it->second);
    sockets.erase(it);
  }
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    *error = "not a socket";
    return nullptr;
  }
  auto e = std::make_shared<sock_entry>();
  e->fd = fd;
  e->dev = st.st_dev;
  e->ino = st.st_ino;
  e->socket = std::make_unique<generic_socket>(smt_internal::io());
  boost::system::error_code ec;
  e->socket->assign(asio::generic::stream_protocol(addr.ss_family, 0), fd, ec);
  if (ec) {
    *error = ec.message();
    return nullptr;
  }
  set_non_blocking(fd);
  sockets.emplace(fd, e);
  return e;
}

// The socket's record; when the descriptor cannot be used the requester gets
// "SOCK_ERROR" and the result is null.
std::shared_ptr<sock_entry> entry_or_answer(smt_qid reply, int timeout_cs, int sock, std::uint32_t tag) {
  std::string error;
  auto e = entry_for(sock, &error);
  if (!e) answer_error(reply, timeout_cs, sock, tag, error);
  return e;
}

void release(const std::shared_ptr<sock_entry>& e) {
  e->alive = false;
  smt_internal::timer_cancel(e->timer);
  boost::system::error_code ec;
  if (e->socket && e->socket->is_open()) e->socket->release(ec);
}

void arm_read(const std::shared_ptr<sock_entry>& e);

// Sends one "SOCK_READ_OK" and counts it until the reader takes it; taking
// it resumes a paused read.
void deliver(const std::shared_ptr<sock_entry>& e, smt_qid reply, int timeout_cs, std::size_t n, std::uint32_t tag) {
  auto body = sfl_exdr_pack_vector("dqmMq", timeout_cs, static_cast<std::uint32_t>(e->fd), n, e->inbuf.data(), tag);
  std::weak_ptr<sock_entry> weak = e;
  bool posted = smt_internal::event_post_watched(reply, sock_queue, "SOCK_READ_OK", body, [weak] {
    auto e = weak.lock();
    if (!e) return;
    if (e->undelivered) --e->undelivered;
    if (e->paused && e->alive) {
      e->paused = false;
      arm_read(e);
    }
  });
  if (posted) ++e->undelivered;
}

void restart_read_timer(const std::shared_ptr<sock_entry>& e) {
  smt_internal::timer_cancel(e->timer);
  e->timer = 0;
  if (e->kind == read_kind::none || e->timeout_cs <= 0) return;
  std::weak_ptr<sock_entry> weak = e;
  e->timer = smt_internal::timer_add(smt_clock_ms() + std::int64_t{e->timeout_cs} * 10, [weak] {
    auto e = weak.lock();
    if (!e || !e->alive || e->kind == read_kind::none) return;
    e->timer = 0;
    e->kind = read_kind::none;
    trace("smtsock: time-out on socket %d", e->fd);
    answer(e->reply, "SOCK_TIMEOUT", e->timeout_cs, e->fd, e->tag);
  });
}

void read_done(const std::shared_ptr<sock_entry>& e) {
  e->kind = read_kind::none;
  smt_internal::timer_cancel(e->timer);
  e->timer = 0;
}

// Delivers what the current read request can take, then makes sure an
// asynchronous read or wait is outstanding while the request needs one.
void arm_read(const std::shared_ptr<sock_entry>& e) {
  if (!e->alive) return;
  if (e->kind == read_kind::input) {
    pollfd p{e->fd, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) {
      read_done(e);
      trace("smtsock: input on socket %d", e->fd);
      answer(e->reply, "SOCK_INPUT_OK", e->timeout_cs, e->fd, e->tag);
      return;
    }
    if (!e->waiting) {
      e->waiting = true;
      e->socket->async_wait(asio::socket_base::wait_read,
                            smt_internal::in_kernel([e](const boost::system::error_code& ec) {
                              e->waiting = false;
                              if (!e->alive || ec == asio::error::operation_aborted) return;
                              if (ec && e->kind == read_kind::input) {
                                read_done(e);
                                answer_error(e->reply, e->timeout_cs, e->fd, e->tag, ec.message());
                                return;
                              }
                              arm_read(e);
                            }));
    }
    return;
  }
  while (e->kind == read_kind::readr || e->kind == read_kind::read) {
    bool ending = e->eof || e->error;
    if (e->inbuf.size() >= e->min || (ending && !e->inbuf.empty())) {
      if (e->undelivered >= max_undelivered_reads) {
        // The peer is not silent, the reader is behind: no time-out while
        // paused; the next delivery starts it again.
        e->paused = true;
        smt_internal::timer_cancel(e->timer);
        e->timer = 0;
        trace("smtsock: socket %d paused until the reader takes its reads", e->fd);
        return;
      }
      std::size_t n = std::min(e->inbuf.size(), e->max);
      smt_qid reply = e->reply;
      int timeout_cs = e->timeout_cs;
      std::uint32_t tag = e->tag;
      if (e->kind == read_kind::read)
        read_done(e);
      else
        restart_read_timer(e);
      trace("smtsock: read %zu bytes from socket %d", n, e->fd);
      deliver(e, reply, timeout_cs, n, tag);
      e->inbuf.erase(e->inbuf.begin(), e->inbuf.begin() + static_cast<std::ptrdiff_t>(n));
      continue;
    }
    if (e->eof) {
      read_done(e);
      trace("smtsock: socket %d closed by peer", e->fd);
      answer(e->reply, "SOCK_CLOSED", e->timeout_cs, e->fd, e->tag);
      return;
    }
    if (e->error) {
      read_done(e);
      trace("smtsock: error on socket %d: %s", e->fd, e->error.message().c_str());
      answer_error(e->reply, e->timeout_cs, e->fd, e->tag, e->error.message());
      return;
    }
    if (!e->reading) {
      e->reading = true;
      e->socket->async_read_some(
          asio::buffer(e->scratch), smt_internal::in_kernel([e](const boost::system::error_code& ec, std::size_t n) {
            e->reading = false;
            if (!e->alive || ec == asio::error::operation_aborted) return;
            e->inbuf.insert(e->inbuf.end(), e->scratch.begin(), e->scratch.begin() + static_cast<std::ptrdiff_t>(n));
            if (is_closed_error(ec))
              e->eof = true;
            else if (ec)
              e->error = ec;
            arm_read(e);
          }));
    }
    return;
  }
}

int read_request(read_kind kind, smt_qid reply, int timeout_cs, int sock, std::size_t max, std::size_t min,
                 std::uint32_t tag) {
  if (!agent_alive() || sock < 0) return 0;
  auto e = entry_or_answer(reply, timeout_cs, sock, tag);
  if (!e) return 1;
  e->kind = kind;
  e->reply = reply;
  e->timeout_cs = timeout_cs;
  e->max = std::clamp<std::size_t>(max, 1, 65535);
  e->min = std::clamp<std::size_t>(min, 1, e->max);
  e->tag = tag;
  restart_read_timer(e);
  arm_read(e);
  return 1;
}

// Most writes pending at once in one gathered write.
constexpr std::size_t max_gathered_writes = 64;

// Writes every pending request of the socket (up to max_gathered_writes) in
// one gathered write; each is answered in order once all of them went out.
void start_write(const std::shared_ptr<sock_entry>& e) {
  if (e->writing || e->writes.empty() || !e->alive) return;
  e->writing = true;
  std::size_t count = std::min(e->writes.size(), max_gathered_writes);
  std::vector<asio::const_buffer> buffers;
  buffers.reserve(count);
  for (std::size_t i = 0; i < count; ++i) buffers.push_back(asio::buffer(e->writes[i].data));
  asio::async_write(*e->socket, buffers,
                    smt_internal::in_kernel([e, count](const boost::system::error_code& ec, std::size_t n) {
                      e->writing = false;
                      if (!e->alive || ec == asio::error::operation_aborted) return;
                      if (ec) {
                        bool closed = is_closed_error(ec);
                        trace("smtsock: write on socket %d failed: %s", e->fd, ec.message().c_str());
                        for (const write_request& w : e->writes) {
                          if (closed)
                            answer(w.reply, "SOCK_CLOSED", w.timeout_cs, e->fd, w.tag);
                          else
                            answer_error(w.reply, w.timeout_cs, e->fd, w.tag, ec.message());
                        }
                        e->writes.clear();
                        e->pending = 0;
                        return;
                      }
                      trace("smtsock: wrote %zu bytes to socket %d", n, e->fd);
                      for (std::size_t i = 0; i < count && !e->writes.empty(); ++i) {
                        write_request w = std::move(e->writes.front());
                        e->writes.pop_front();
                        e->pending -= std::min(e->pending, w.data.size());
                        answer(w.reply, "SOCK_WRITE_OK", w.timeout_cs, e->fd, w.tag);
                      }
                      start_write(e);
                    }));
}

void finish_connect(const std::shared_ptr<connect_request>& c, const boost::system::error_code& ec) {
  if (c->done) return;
  c->done = true;
  smt_internal::timer_cancel(c->timer);
  connects.erase(c.get());
  boost::system::error_code ignored;
  if (ec) {
    c->socket.close(ignored);
    trace("smtsock: connect failed: %s", ec.message().c_str());
    answer_error(c->reply, c->timeout_cs, -1, c->tag, ec.message());
    return;
  }
  int fd = c->socket.release(ignored);
  set_non_blocking(fd);
  trace("smtsock: connected socket %d", fd);
  answer(c->reply, "SOCK_CONNECT_OK", c->timeout_cs, fd, c->tag);
}

void reset_all() {
  for (auto& [fd, e] : sockets) release(e);
  sockets.clear();
  for (auto& [p, c] : connects) {
    c->done = true;
    smt_internal::timer_cancel(c->timer);
    boost::system::error_code ignored;
    c->resolver.cancel();
    c->socket.close(ignored);
  }
  connects.clear();
  fan_out_senders.reset();
  sock_queue = SMT_NO_QUEUE;
}

void on_shutdown(smt_thread* t) {
  reset_all();
  smt_thread_end(t);
}

}  // namespace

int smt_sock_agent_start() {
  static const smt_dialog dialog{.states = {{"ready", {{"SHUTDOWN", {on_shutdown}, ""}}}}};
  bool fresh = false;
  smt_thread* t = smt_internal::standard_agent("smtsock", dialog, {}, &fresh);
  if (!t) return -1;
  if (fresh) {
    sock_queue = t->queue;
    smt_internal::on_stop([] {
      reset_all();
      // Let the cancelled handlers run so that they drop their hold on the
      // socket records before the io_context goes.
      smt_internal::io().poll();
    });
  }
  return 0;
}

int smt_sock_post_readr(smt_qid reply, int timeout_cs, int sock, std::size_t max, std::size_t min, std::uint32_t tag) {
  return read_request(read_kind::readr, reply, timeout_cs, sock, max, min, tag);
}

int smt_sock_post_read(smt_qid reply, int timeout_cs, int sock, std::size_t max, std::size_t min, std::uint32_t tag) {
  return read_request(read_kind::read, reply, timeout_cs, sock, max, min, tag);
}

int smt_sock_post_input(smt_qid reply, int timeout_cs, int sock, std::uint32_t tag) {
  return read_request(read_kind::input, reply, timeout_cs, sock, 1, 1, tag);
}

namespace {

// The bytes of a write the socket did not take at once: queued behind the
// socket's earlier writes and written as it drains.
void queue_write(smt_qid reply, int timeout_cs, int sock, const std::uint8_t* p, std::size_t size, std::uint32_t tag) {
  auto e = entry_or_answer(reply, timeout_cs, sock, tag);
  if (!e) return;
  if (e->over_limit) {
    answer_error(reply, timeout_cs, sock, tag, "output limit reached");
    return;
  }
  if (e->output_limit && e->pending + size > e->output_limit) {
    // The peer does not take its output: the queued bytes go (all but a
    // write in progress), further writes are refused, and the owner hears
    // of it to close the socket.
    e->over_limit = true;
    trace("smtsock: output limit of socket %d reached", e->fd);
    std::size_t keep = e->writing ? 1 : 0;
    while (e->writes.size() > keep) {
      e->pending -= std::min(e->pending, e->writes.back().data.size());
      e->writes.pop_back();
    }
    const std::string text = "output limit of " + std::to_string(e->output_limit) + " bytes reached";
    answer_error(reply, timeout_cs, sock, tag, text);
    if (e->output_owner.valid() && !(e->output_owner == reply)) answer_error(e->output_owner, 0, sock, 0, text);
    return;
  }
  write_request w;
  w.reply = reply;
  w.timeout_cs = timeout_cs;
  w.tag = tag;
  w.data.assign(p, p + size);
  e->pending += w.data.size();
  e->writes.push_back(std::move(w));
  start_write(e);
}

// Whether the socket's new bytes must wait behind earlier ones (or be
// refused: a socket over its output limit has its writes refused).
bool must_queue(int sock) {
  auto it = sockets.find(sock);
  return it != sockets.end() && (it->second->writing || !it->second->writes.empty() || it->second->over_limit);
}

// What follows a direct send of size bytes: the answer when it is done or
// failed, the queued write of the rest when the socket was full.
void after_send(smt_qid reply, int timeout_cs, int sock, const std::uint8_t* p, std::size_t size, std::uint32_t tag,
                const smt_internal::fan_out_result& r) {
  if (r.sent == size) {
    trace("smtsock: wrote %zu bytes to socket %d", size, sock);
    answer(reply, "SOCK_WRITE_OK", timeout_cs, sock, tag);
    return;
  }
  // ENOTSOCK and EBADF are answered by the record look-up of queue_write.
  if (r.error != EAGAIN && r.error != EWOULDBLOCK && r.error != ENOTSOCK && r.error != EBADF) {
    boost::system::error_code ec(r.error, boost::system::system_category());
    trace("smtsock: write on socket %d failed: %s", sock, ec.message().c_str());
    if (r.error == EPIPE || r.error == ECONNRESET)
      answer(reply, "SOCK_CLOSED", timeout_cs, sock, tag);
    else
      answer_error(reply, timeout_cs, sock, tag, ec.message());
    return;
  }
  queue_write(reply, timeout_cs, sock, p + r.sent, size - r.sent, tag);
}

}  // namespace

namespace {

// The fan-out's sending threads tell of bytes a full socket did not take;
// they are taken over into its queue here.
void take_held_back();

smt_internal::fan_out& senders() {
  if (!fan_out_senders)
    fan_out_senders = std::make_unique<smt_internal::fan_out>([] { smt_kernel_post([] { take_held_back(); }); });
  return *fan_out_senders;
}

void take_over(int sock, std::vector<std::uint8_t>&& bytes) {
  trace("smtsock: %zu bytes of socket %d wait for it to drain", bytes.size(), sock);
  queue_write(SMT_NO_QUEUE, 0, sock, bytes.data(), bytes.size(), 0);
}

void take_held_back() {
  if (fan_out_senders) fan_out_senders->take_held_back(take_over);
}

// Before a socket is written, flushed or measured any other way: what the
// sending threads still have of it is sent or queued.
void settle(int sock) {
  if (fan_out_senders) fan_out_senders->settle(sock, take_over);
}

}  // namespace

int smt_sock_post_write(smt_qid reply, int timeout_cs, int sock, const void* data, std::size_t size,
                        std::uint32_t tag) {
  if (!agent_alive() || sock < 0) return 0;
  auto* p = static_cast<const std::uint8_t*>(data);
  if (!data) size = 0;
  settle(sock);
  // With nothing queued before it, the bytes go straight to the socket: one
  // send, no look-up of the descriptor. Only a socket that cannot take them
  // all at once gets its record and the asynchronous write of the rest.
  if (must_queue(sock))
    queue_write(reply, timeout_cs, sock, p, size, tag);
  else
    after_send(reply, timeout_cs, sock, p, size, tag, smt_internal::fan_out::send_one(sock, p, size));
  return 1;
}

int smt_sock_post_write_all(std::span<const int> socks, const void* data, std::size_t size) {
  if (!agent_alive()) return 0;
  auto* p = static_cast<const std::uint8_t*>(data);
  if (!data) size = 0;
  // Many sockets go to the sending threads (traced writes stay here, where
  // the trace is written); what a full socket left of earlier writes is
  // queued first, so that its bytes keep their order.
  const bool parallel = socks.size() >= smt_internal::fan_out::parallel_min && !trace_on;
  if (parallel) take_held_back();
  // A socket named more than once gets its writes one after the other, in
  // order, after the others. Who is named twice is counted by descriptor,
  // in one pass and without sorting (this runs once a record).
  static std::vector<std::uint8_t> named;  // the kernel thread's: times named in this call, at most 2
  for (int sock : socks) {
    if (sock < 0) continue;
    if (static_cast<std::size_t>(sock) >= named.size()) named.resize(static_cast<std::size_t>(sock) + 1, 0);
    std::uint8_t& n = named[static_cast<std::size_t>(sock)];
    if (n < 2) ++n;
  }
  std::vector<int> direct, again;
  direct.reserve(socks.size());
  int count = 0;
  for (int sock : socks) {
    if (sock < 0) continue;
    ++count;
    if (named[static_cast<std::size_t>(sock)] > 1) {
      again.push_back(sock);
      continue;
    }
    if (!parallel) settle(sock);
    if (must_queue(sock))
      queue_write(SMT_NO_QUEUE, 0, sock, p, size, 0);
    else
      direct.push_back(sock);
  }
  for (int sock : socks)
    if (sock >= 0) named[static_cast<std::size_t>(sock)] = 0;
  if (parallel) {
    // Every socket goes to the senders: this thread goes on with the next
    // record meanwhile.
    senders().post(direct, std::make_shared<const std::vector<std::uint8_t>>(p, p + size));
    direct.clear();
  }
  for (int sock : direct) after_send(SMT_NO_QUEUE, 0, sock, p, size, 0, smt_internal::fan_out::send_one(sock, p, size));
  for (int sock : again) smt_sock_post_write(SMT_NO_QUEUE, 0, sock, p, size);
  return count;
}

int smt_sock_set_output_limit(smt_qid owner, int sock, std::size_t limit) {
  if (!agent_alive() || sock < 0) return 0;
  std::string error;
  auto e = entry_for(sock, &error);
  if (!e) return 0;
  e->output_limit = limit;
  e->output_owner = owner;
  return 1;
}

std::size_t smt_sock_pending_output(int sock) {
  settle(sock);
  auto it = sockets.find(sock);
  return it == sockets.end() ? 0 : it->second->pending;
}

int smt_sock_post_connect(smt_qid reply, int timeout_cs, const char* host, const char* port, std::uint32_t tag) {
  if (!agent_alive() || !host || !port) return 0;
  auto c = std::make_shared<connect_request>(smt_internal::io());
  c->reply = reply;
  c->timeout_cs = timeout_cs;
  c->tag = tag;
  connects.emplace(c.get(), c);
  if (timeout_cs > 0) {
    std::weak_ptr<connect_request> weak = c;
    c->timer = smt_internal::timer_add(smt_clock_ms() + std::int64_t{timeout_cs} * 10, [weak] {
      auto c = weak.lock();
      if (!c || c->done) return;
      c->done = true;
      connects.erase(c.get());
      boost::system::error_code ignored;
      c->resolver.cancel();
      c->socket.close(ignored);
      trace("smtsock: connect timed out");
      answer(c->reply, "SOCK_TIMEOUT", c->timeout_cs, -1, c->tag);
    });
  }
  // A numeric address with a numeric port needs no name look-up: it is
  // connected at once, without the resolver's worker thread and its
  // getaddrinfo (which needs descriptors of its own).
  boost::system::error_code parse_ec;
  asio::ip::address address = asio::ip::make_address(host, parse_ec);
  char* port_end = nullptr;
  unsigned long port_number = std::strtoul(port, &port_end, 10);
  if (!parse_ec && *port && !*port_end && port_number <= 65535) {
    asio::ip::tcp::endpoint endpoint(address, static_cast<std::uint16_t>(port_number));
    c->socket.async_connect(
        endpoint, smt_internal::in_kernel([c](const boost::system::error_code& ec) { finish_connect(c, ec); }));
    return 1;
  }
  c->resolver.async_resolve(
      host, port,
      smt_internal::in_kernel([c](const boost::system::error_code& ec, asio::ip::tcp::resolver::results_type r) {
        if (c->done) return;
        if (ec) return finish_connect(c, ec);
        asio::async_connect(c->socket, r,
                            smt_internal::in_kernel([c](const boost::system::error_code& ec2,
                                                        const asio::ip::tcp::endpoint&) { finish_connect(c, ec2); }));
      }));
  return 1;
}

int smt_sock_post_flush(int sock) {
  settle(sock);
  auto it = sockets.find(sock);
  if (it == sockets.end()) return 0;
  trace("smtsock: flush socket %d", sock);
  release(it->second);
  sockets.erase(it);
  return 1;
}

void smt_sock_trace_set(int on) { trace_on = on != 0; }
