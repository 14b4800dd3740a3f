// TCP sockets of the media transport and the media link message codec.
#include "platform/nvmedia_lib/nvmedia_lib.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Opens, accepts and connects IPv4 TCP sockets and frames the messages of the media link.
// Listeners bind to the shared port base plus an offset, so the base must be set before
// passive_TCP runs. A message is a two-byte length, high byte first, then a type byte and the
// payload; the length counts the type byte too. Received chunks of any size go into feed, and next
// is then called until it returns false.
std::atomic<int> g_portbase{0};

std::string addr_text(const sockaddr_in& a) {
  char buf[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf);
  return buf;
}
}  // namespace

void ip_portbase(int base) { g_portbase.store(base); }
int ip_portbase_get() { return g_portbase.load(); }

void sock_init() { std::signal(SIGPIPE, SIG_IGN); }
void sock_term() {}

int passive_TCP(const char* service, int backlog, bool loopback_only) {
  char* end = nullptr;
  long off = std::strtol(service, &end, 10);
  long port = ip_portbase_get() + off;
  // strtol stops at the first character that is not part of a number, so a non-zero *end refuses
  // text such as "x". The range check is on the sum: base 65530 and service "10" give 65540, which
  // is no port.
  if (!end || *end || port <= 0 || port > 65535) return -1;
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  int one = 1;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(loopback_only ? INADDR_LOOPBACK : INADDR_ANY);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 || listen(s, backlog) < 0) {
    close(s);
    return -1;
  }
  return s;
}

int accept_socket(int s) {
  int c;
  do {
    c = accept4(s, nullptr, nullptr, SOCK_CLOEXEC);
  } while (c < 0 && errno == EINTR);
  return c;
}

void close_socket(int s) {
  if (s >= 0) close(s);
}

void socket_nodelay(int s) {
  int one = 1;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

std::string socket_peeraddr(int s) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  if (getpeername(s, reinterpret_cast<sockaddr*>(&a), &n) < 0 || a.sin_family != AF_INET) return "";
  return addr_text(a);
}

std::string socket_localaddr(int s) {
  sockaddr_in a{};
  socklen_t n = sizeof a;
  if (getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) < 0 || a.sin_family != AF_INET) return "";
  return addr_text(a);
}

int socket_is_permitted(const std::string& peer, const std::string& local) {
  // The address lookups return "" on failure; without this line two failed lookups would compare
  // equal and the caller would be let in.
  if (peer.empty()) return 0;
  if (peer.rfind("127.", 0) == 0) return 1;
  return peer == local ? 1 : 0;
}

int sock_select(int nfds, fd_set* r, fd_set* w, fd_set* e, struct timeval* tv) {
  // nfds is the highest descriptor plus one, so FD_SETSIZE itself still fits; anything above would
  // reach past the end of the fd_set.
  if (nfds > FD_SETSIZE) {
    errno = EBADF;
    return -1;
  }
  return select(nfds, r, w, e, tv);
}

int write_TCP(int s, const void* bytes, int length) {
  const char* p = static_cast<const char*>(bytes);
  int left = length;
  while (left > 0) {
    ssize_t n = send(s, p, static_cast<size_t>(left), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Part of the data may already have been sent, so after -1 the caller cannot simply send the
      // same message again on this connection.
      return -1;
    }
    p += n;
    left -= static_cast<int>(n);
  }
  return length;
}

int sock_wait_readable(int s, int timeout_ms) {
  pollfd p{s, POLLIN, 0};
  int r;
  do {
    r = poll(&p, 1, timeout_ms);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return -1;
  return r > 0 ? 1 : 0;
}

int connect_TCP(const char* host, int port, int timeout_ms) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  std::string ps = std::to_string(port);
  if (getaddrinfo(host, ps.c_str(), &hints, &res) != 0 || !res) return -1;
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (s < 0) {
    freeaddrinfo(res);
    return -1;
  }
  int r = connect(s, res->ai_addr, res->ai_addrlen);
  freeaddrinfo(res);
  if (r < 0 && errno == EINPROGRESS) {
    pollfd p{s, POLLOUT, 0};
    // A failed connection also makes the socket writable, so SO_ERROR decides the outcome. On a
    // time-out r keeps its -1 and the socket is closed below.
    if (poll(&p, 1, timeout_ms) == 1) {
      int err = 0;
      socklen_t n = sizeof err;
      getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &n);
      r = err == 0 ? 0 : -1;
    }
  }
  if (r < 0) {
    close(s);
    return -1;
  }
  // Back to blocking mode: write_TCP would take EAGAIN from a full send buffer as a failure.
  fcntl(s, F_SETFL, fcntl(s, F_GETFL) & ~O_NONBLOCK);
  return s;
}

// ---------------------------------------------------------------- media link message
std::vector<uint8_t> link_msg_encode(char type, const void* payload, size_t length) {
  // The length field holds at most 65535, type byte included, so the longest payload is 65534
  // bytes. An empty result means refused, since even a message without payload has three bytes.
  if (length + 1 > 0xFFFF) return {};
  size_t n = length + 1;
  std::vector<uint8_t> m;
  m.reserve(n + 2);
  m.push_back(static_cast<uint8_t>(n >> 8));
  m.push_back(static_cast<uint8_t>(n & 0xFF));
  m.push_back(static_cast<uint8_t>(type));
  const auto* p = static_cast<const uint8_t*>(payload);
  if (length) m.insert(m.end(), p, p + length);
  return m;
}

void link_msg_reader::feed(const uint8_t* bytes, size_t length) {
  if (pos_ > 0 && pos_ == buf_.size()) {
    buf_.clear();
    pos_ = 0;
  }
  buf_.insert(buf_.end(), bytes, bytes + length);
}

bool link_msg_reader::next(char& type, std::vector<uint8_t>& payload) {
  if (broken_) return false;
  size_t avail = buf_.size() - pos_;
  if (avail < 2) return false;
  size_t n = (static_cast<size_t>(buf_[pos_]) << 8) | buf_[pos_ + 1];
  if (n == 0) {
    broken_ = true;
    return false;
  }
  // pos_ stays on the length field, so the same message is tried again once feed has added the
  // rest.
  if (avail < n + 2) return false;
  type = static_cast<char>(buf_[pos_ + 2]);
  // With pos_ 0 and n 4 the type is at index 2, the payload takes 3 to 5, and pos_ moves on to 6.
  payload.assign(buf_.begin() + static_cast<long>(pos_ + 3), buf_.begin() + static_cast<long>(pos_ + 2 + n));
  pos_ += n + 2;
  if (pos_ > 4096) {  // drop what was consumed so the buffer stays small
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<long>(pos_));
    pos_ = 0;
  }
  return true;
}
