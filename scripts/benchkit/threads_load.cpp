// Load and latency helper of scripts/bench_threads (built by it with g++):
//   hub PORT                 a raw TCP hub: the connection that first sends
//                            "SRC" is the source; what it reads of it goes
//                            to every other connection, shared out as the
//                            server shares out its writes to many: four
//                            senders a quarter each
//   fan PORT CLIENTS RATE SECONDS LOGIN SOURCE [READERS]
//                            CLIENTS connections (logged in with LOGIN and
//                            switched to raw records unless LOGIN is "-"),
//                            RATE records a second for SECONDS sent through
//                            SOURCE ("unix:PATH": pbxsim's control socket,
//                            "tcp:PORT": the raw hub); prints the latency
//                            from sending a record to each client's reading
//                            it: "p50 p99 max received expected" (ms);
//                            READERS threads (4 by default, short time
//                            slices) read a share of the connections each
//   ping PORT LOGIN COUNT    control-port pings one after the other: "p50 p99 max"
//   get PORT PATH COUNT      keep-alive GETs one after the other: "p50 p99 max"
// Every wait has a time-out; all ports are on 127.0.0.1.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using clk = std::chrono::steady_clock;
static const clk::time_point t0 = clk::now();
static long long now_us() { return std::chrono::duration_cast<std::chrono::microseconds>(clk::now() - t0).count(); }

// Asks for short time slices for the calling thread, as nvsock's threads
// do: on a busy machine a thread woken with a short slice runs before those
// that use long ones (where the system honours the request). The readers
// ask for them so that their own wait for a CPU counts less in the figure,
// the hub's senders as nvsock's do.
static void short_slices() {
#ifdef SYS_sched_setattr
  struct {
    std::uint32_t size;
    std::uint32_t sched_policy;
    std::uint64_t sched_flags;
    std::int32_t sched_nice;
    std::uint32_t sched_priority;
    std::uint64_t sched_runtime, sched_deadline, sched_period;
  } attr{};
  attr.size = sizeof attr;
  if (::syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) != 0 || attr.sched_policy != SCHED_OTHER) return;
  attr.size = sizeof attr;
  attr.sched_flags = 0;
  attr.sched_runtime = 100000;  // nanoseconds
  (void)::syscall(SYS_sched_setattr, 0, &attr, 0);
#endif
}

static int tcp_connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

static void send_all(int fd, const std::string& s) {
  std::size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) {
      std::perror("send");
      std::exit(1);
    }
    off += static_cast<std::size_t>(n);
  }
}

// Reads one line (with a 10 s time-out).
static std::string read_line(int fd, std::string& buf) {
  for (;;) {
    std::size_t nl = buf.find('\n');
    if (nl != std::string::npos) {
      std::string l = buf.substr(0, nl + 1);
      buf.erase(0, nl + 1);
      return l;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return "";
    char tmp[65536];
    ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
    if (n <= 0) return "";
    buf.append(tmp, static_cast<std::size_t>(n));
  }
}

static void print_stats(std::vector<double> v, const char* extra = "") {
  if (v.empty()) {
    std::printf("0 0 0%s\n", extra);
    return;
  }
  std::sort(v.begin(), v.end());
  auto at = [&](double q) { return v[std::min(v.size() - 1, static_cast<std::size_t>(q * (v.size() - 1) + 0.5))]; };
  std::printf("%.3f %.3f %.3f%s\n", at(0.5), at(0.99), v.back(), extra);
}

// The raw hub's threads: like the server's fan-out, the thread that reads
// the source hands each share of the clients to a sender of its own (one
// shared buffer a record) and sends to none itself; a sender sends the
// records queued for it in one gathered send a client.
namespace {
constexpr int hub_senders = 4;
struct hub_batch {
  std::shared_ptr<const std::string> lines;
  std::shared_ptr<const std::vector<int>> clients;
};
struct hub_sender {
  std::mutex mutex;
  std::condition_variable work, idle;
  std::deque<hub_batch> queue;
  bool busy = false;
};

void hub_send(int fd, const std::vector<iovec>& parts) {
  msghdr m{};
  m.msg_iov = const_cast<iovec*>(parts.data());
  m.msg_iovlen = std::min<std::size_t>(parts.size(), IOV_MAX);
  (void)!::sendmsg(fd, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
}

void hub_sender_run(hub_sender& s) {
  short_slices();
  std::vector<iovec> parts;
  for (;;) {
    std::deque<hub_batch> batches;
    {
      std::unique_lock lock(s.mutex);
      s.busy = false;
      s.idle.notify_all();
      s.work.wait(lock, [&] { return !s.queue.empty(); });
      batches.swap(s.queue);
      s.busy = true;
    }
    // The batches of one run name the same clients: each gets all of them
    // in one send.
    std::size_t from = 0;
    while (from < batches.size()) {
      std::size_t to = from + 1;
      while (to < batches.size() && batches[to].clients == batches[from].clients) ++to;
      parts.clear();
      for (std::size_t b = from; b < to; ++b)
        parts.push_back(iovec{const_cast<char*>(batches[b].lines->data()), batches[b].lines->size()});
      for (int fd : *batches[from].clients) hub_send(fd, parts);
      from = to;
    }
  }
}
}  // namespace

static int hub(int port) {
  int l = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(l, 1024) != 0) {
    std::perror("hub");
    return 1;
  }
  std::array<hub_sender, hub_senders> senders;
  for (hub_sender& s : senders) std::thread([&s] { hub_sender_run(s); }).detach();
  // The clients, dealt out in turn to the senders.
  std::vector<int> clients;
  std::array<std::shared_ptr<const std::vector<int>>, hub_senders> shares;
  auto deal = [&] {
    std::array<std::vector<int>, hub_senders> d;
    for (std::size_t i = 0; i < clients.size(); ++i) d[i % d.size()].push_back(clients[i]);
    for (std::size_t k = 0; k < d.size(); ++k) shares[k] = std::make_shared<const std::vector<int>>(std::move(d[k]));
  };
  deal();
  int source = -1;
  std::string pending;
  std::vector<int> fresh;
  for (;;) {
    std::vector<pollfd> p{{l, POLLIN, 0}};
    if (source >= 0) p.push_back({source, POLLIN, 0});
    for (int f : fresh) p.push_back({f, POLLIN, 0});
    if (::poll(p.data(), p.size(), 1000) < 0) continue;
    if (p[0].revents & POLLIN) {
      int c = ::accept(l, nullptr, nullptr);
      if (c >= 0) {
        ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        fresh.push_back(c);
      }
    }
    std::size_t i = 1;
    if (source >= 0) {
      if (p[1].revents & (POLLIN | POLLHUP)) {
        char tmp[65536];
        ssize_t n = ::recv(source, tmp, sizeof tmp, 0);
        if (n <= 0) {
          // The run is over: once the senders are done its connections go,
          // and the hub waits for the next.
          for (hub_sender& s : senders) {
            std::unique_lock lock(s.mutex);
            s.idle.wait(lock, [&] { return !s.busy && s.queue.empty(); });
          }
          ::close(source);
          source = -1;
          for (int c : clients) ::close(c);
          clients.clear();
          deal();
          pending.clear();
          continue;
        }
        pending.append(tmp, static_cast<std::size_t>(n));
        std::size_t end = pending.rfind('\n');
        if (end != std::string::npos) {
          auto lines = std::make_shared<const std::string>(pending.substr(0, end + 1));
          pending.erase(0, end + 1);
          for (int k = 0; k < hub_senders; ++k) {
            if (shares[static_cast<std::size_t>(k)]->empty()) continue;
            hub_sender& s = senders[static_cast<std::size_t>(k)];
            {
              std::lock_guard lock(s.mutex);
              s.queue.push_back(hub_batch{lines, shares[static_cast<std::size_t>(k)]});
            }
            s.work.notify_one();
          }
        }
      }
      i = 2;
    }
    std::vector<int> still;
    bool joined = false;
    for (std::size_t k = 0; k < fresh.size(); ++k, ++i) {
      if (!(p[i].revents & POLLIN)) {
        still.push_back(fresh[k]);
        continue;
      }
      char tmp[16];
      ssize_t n = ::recv(fresh[k], tmp, sizeof tmp, 0);
      if (n >= 3 && std::memcmp(tmp, "SRC", 3) == 0) {
        source = fresh[k];
      } else {
        clients.push_back(fresh[k]);
        joined = true;
      }
    }
    if (joined) deal();
    fresh = still;
  }
}

static int fan(int port, int clients, int rate, int seconds, const std::string& login, const std::string& src,
               int readers) {
  std::vector<int> fds;
  for (int i = 0; i < clients; ++i) {
    int fd = tcp_connect(port);
    std::string buf;
    if (login != "-") {
      send_all(fd, login + "\n");
      std::string ok = read_line(fd, buf);
      if (ok.rfind("ok", 0) != 0) {
        std::fprintf(stderr, "login: %s\n", ok.c_str());
        return 1;
      }
      send_all(fd, "raw\n");
      if (read_line(fd, buf) != "ok\n") {
        std::fprintf(stderr, "raw refused\n");
        return 1;
      }
    } else {
      send_all(fd, "CLI\n");
    }
    fds.push_back(fd);
  }
  int s;
  if (src.rfind("unix:", 0) == 0) {
    s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un u{};
    u.sun_family = AF_UNIX;
    std::snprintf(u.sun_path, sizeof u.sun_path, "%s", src.c_str() + 5);
    if (::connect(s, reinterpret_cast<sockaddr*>(&u), sizeof u) != 0) {
      std::perror("control socket");
      return 1;
    }
  } else {
    s = tcp_connect(std::atoi(src.c_str() + 4));
    send_all(s, "SRC\n");
  }
  // What the source answers (pbxsim answers every command) is read and
  // dropped, so that it never stops reading for want of room.
  std::thread drain([s] {
    char tmp[65536];
    for (;;) {
      pollfd p{s, POLLIN, 0};
      int r = ::poll(&p, 1, 500);
      if (r < 0) return;
      if (r == 0) continue;
      if (::recv(s, tmp, sizeof tmp, 0) <= 0) return;
    }
  });
  drain.detach();
  usleep(200000);  // the hub has sorted its connections
  std::atomic<bool> sending{true};
  std::atomic<long long> sent_end{0};
  long long expected = 0;
  // Several readers, each with its own epoll over a fixed share of the
  // connections, so that the helper's own queueing stays out of the figure:
  // one reader for 200 connections at 1,000 records a second ran at most of
  // a core, and a record waited in a socket for the reader to come by. Each
  // read is timed as it returns, its lines against that time.
  const int nreaders = std::max(1, std::min(readers, clients));
  std::vector<std::vector<double>> lats(static_cast<std::size_t>(nreaders));
  std::vector<std::thread> pool;
  for (int k = 0; k < nreaders; ++k)
    pool.emplace_back([&, k] {
      short_slices();
      std::vector<double>& lat = lats[static_cast<std::size_t>(k)];
      lat.reserve(static_cast<std::size_t>(rate) * static_cast<std::size_t>(seconds + 1) *
                  static_cast<std::size_t>(clients / nreaders + 1));
      int ep = epoll_create1(0);
      int top = 0;
      for (std::size_t i = static_cast<std::size_t>(k); i < fds.size(); i += static_cast<std::size_t>(nreaders)) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fds[i];
        epoll_ctl(ep, EPOLL_CTL_ADD, fds[i], &ev);
        top = std::max(top, fds[i]);
      }
      std::vector<std::string> bufs(static_cast<std::size_t>(top) + 1);
      // Reads until three seconds after the last record was sent (the
      // server may send other lines in between, so silence cannot tell).
      for (;;) {
        epoll_event evs[64];
        int n = epoll_wait(ep, evs, 64, 100);
        if (!sending && now_us() > sent_end + 3000000) break;
        for (int i = 0; i < n; ++i) {
          int fd = evs[i].data.fd;
          char tmp[65536];
          ssize_t r = ::recv(fd, tmp, sizeof tmp, 0);
          long long t = now_us();
          if (r <= 0) continue;
          std::string& b = bufs[static_cast<std::size_t>(fd)];
          b.append(tmp, static_cast<std::size_t>(r));
          std::size_t from = 0, at;
          while ((at = b.find('\n', from)) != std::string::npos) {
            std::size_t q = b.find("i2=\"", from);
            if (q != std::string::npos && q < at)
              lat.push_back((t - (std::atoll(b.c_str() + q + 4) - 1000000)) / 1000.0);
            from = at + 1;
          }
          b.erase(0, from);
        }
      }
      ::close(ep);
    });
  long long period = 1000000 / rate;
  long long next = now_us();
  long long end = next + seconds * 1000000ll;
  while (now_us() < end) {
    long long t = now_us();
    if (t < next) {
      usleep(static_cast<useconds_t>(std::min(next - t, 1000ll)));
      continue;
    }
    // The number field carries the send time (microseconds, at least 1).
    std::string ts = std::to_string(t + 1000000);
    if (src.rfind("unix:", 0) == 0)
      send_all(s, "cti-record S 11 " + ts + " ring\n");
    else
      send_all(s, "raw_in i1=\"11\" i2=\"" + ts + "\" i3=\"ring\" \n");
    ++expected;
    next += period;
  }
  sent_end = now_us();
  sending = false;
  for (std::thread& t : pool) t.join();
  std::vector<double> lat;
  for (const std::vector<double>& l : lats) lat.insert(lat.end(), l.begin(), l.end());
  char extra[64];
  std::snprintf(extra, sizeof extra, " %zu %lld", lat.size(), expected * clients);
  print_stats(lat, extra);
  return 0;
}

static int ping(int port, const std::string& login, int count) {
  int fd = tcp_connect(port);
  std::string buf;
  send_all(fd, login + "\n");
  if (read_line(fd, buf).rfind("ok", 0) != 0) return 1;
  std::vector<double> v;
  for (int i = 0; i < count; ++i) {
    long long t = now_us();
    send_all(fd, "ping\n");
    if (read_line(fd, buf).rfind("ping_ok", 0) != 0) return 1;
    v.push_back((now_us() - t) / 1000.0);
    usleep(2000);
  }
  print_stats(v);
  return 0;
}

static int get(int port, const std::string& path, int count) {
  int fd = tcp_connect(port);
  std::string buf;
  std::vector<double> v;
  for (int i = 0; i < count; ++i) {
    long long t = now_us();
    send_all(fd, "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
    std::size_t length = std::string::npos;
    for (;;) {
      std::string l = read_line(fd, buf);
      if (l.empty()) return 1;
      if (l.rfind("Content-Length: ", 0) == 0) length = std::strtoul(l.c_str() + 16, nullptr, 10);
      if (l == "\r\n") break;
    }
    while (length != std::string::npos && buf.size() < length) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) return 1;
      char tmp[65536];
      ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
      if (n <= 0) return 1;
      buf.append(tmp, static_cast<std::size_t>(n));
    }
    buf.erase(0, length);
    v.push_back((now_us() - t) / 1000.0);
    usleep(2000);
  }
  print_stats(v);
  return 0;
}

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "hub" && argc == 3) return hub(std::atoi(argv[2]));
  if (mode == "fan" && (argc == 8 || argc == 9))
    return fan(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), argv[6], argv[7],
               argc == 9 ? std::atoi(argv[8]) : 4);
  if (mode == "ping" && argc == 5) return ping(std::atoi(argv[2]), argv[3], std::atoi(argv[4]));
  if (mode == "get" && argc == 5) return get(std::atoi(argv[2]), argv[3], std::atoi(argv[4]));
  std::fprintf(stderr, "usage: threads_load hub|fan|ping|get ...\n");
  return 2;
}
