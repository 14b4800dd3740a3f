// Test helpers for the media transport: the server's end of the media link,
// a raw-frame PBX peer, free port bases and child processes. Every wait has
// a time-out.
#pragma once

#include "platform/nvmedia_lib/nvmedia_lib.h"
#include "tools/testkit/ports.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace nvtest {

using bytes = std::vector<uint8_t>;

inline bool wait_for(const std::function<bool()>& cond, int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

inline bytes to_bytes(const std::string& s) { return bytes(s.begin(), s.end()); }

// Reads from fd into buf until cond(buf) holds or the time is up.
inline bool read_until(int fd, bytes& buf, const std::function<bool(const bytes&)>& cond, int timeout_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!cond(buf)) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    if (left <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) continue;
    uint8_t tmp[4096];
    ssize_t n = read(fd, tmp, sizeof tmp);
    if (n <= 0) return cond(buf);
    buf.insert(buf.end(), tmp, tmp + n);
  }
  return true;
}

inline bool contains(const bytes& hay, const bytes& needle) {
  return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// Sends one line to a Unix control socket and returns the reply up to its
// "ok" (or an error text); "" when nobody listens.
inline std::string unix_command(const std::string& path, const std::string& line) {
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return "";
  }
  std::string l = line + "\n";
  write_TCP(s, l.data(), static_cast<int>(l.size()));
  bytes got;
  read_until(
      s, got,
      [](const bytes& b) {
        return contains(b, {'o', 'k', '\n'}) || contains(b, {'e', 'r', 'r', 'o', 'r'});
      },
      5000);
  close(s);
  return std::string(got.begin(), got.end());
}

// The server's end of the media link.
struct link_client {
  int fd = -1;
  link_msg_reader reader;

  explicit link_client(int socket = -1) : fd(socket) {}
  ~link_client() {
    if (fd >= 0) close(fd);
  }
  bool connect_to(int port, int timeout_ms = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
      fd = connect_TCP("127.0.0.1", port, 1000);
      if (fd >= 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  void send(char type, const std::string& payload = "") { send(type, to_bytes(payload)); }
  void send(char type, const bytes& payload) {
    auto m = link_msg_encode(type, payload.data(), payload.size());
    write_TCP(fd, m.data(), static_cast<int>(m.size()));
  }
  // The next message, skipping none; false on time-out or when the link closed.
  bool next(char& type, bytes& payload, int timeout_ms = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!reader.next(type, payload)) {
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
      if (left <= 0) return false;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) continue;
      uint8_t tmp[4096];
      ssize_t n = recv(fd, tmp, sizeof tmp, 0);
      if (n <= 0) return false;
      reader.feed(tmp, static_cast<size_t>(n));
    }
    return true;
  }
  // The next message that is not 'R'.
  bool answer(char& type, bytes& payload, int timeout_ms = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (true) {
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
      if (left <= 0 || !next(type, payload, left)) return false;
      if (type != 'R') return true;
    }
  }
  // Collects 'R' payloads until they hold the wanted bytes.
  bool received(const bytes& want, int timeout_ms = 5000) {
    bytes all;
    char t;
    bytes p;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!contains(all, want)) {
      int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
      if (left <= 0 || !next(t, p, left)) return false;
      if (t == 'R') all.insert(all.end(), p.begin(), p.end());
    }
    return true;
  }
};

// A raw-frame PBX peer on a loopback TCP port: what a PBX behind a link
// driver sees.
struct raw_peer {
  int listener = -1;
  int conn = -1;
  int port = 0;
  raw_peer() {
    listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener, 4);
    socklen_t n = sizeof a;
    getsockname(listener, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
  }
  ~raw_peer() {
    if (conn >= 0) close(conn);
    if (listener >= 0) close(listener);
  }
  std::string endpoint() const { return "127.0.0.1:" + std::to_string(port); }
  bool accept_one(int timeout_ms = 5000) {
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) != 1) return false;
    if (conn >= 0) close(conn);
    conn = accept(listener, nullptr, nullptr);
    return conn >= 0;
  }
  void send(const bytes& b) { write_TCP(conn, b.data(), static_cast<int>(b.size())); }
  bool expect(const bytes& want, int timeout_ms = 5000) {
    return read_until(
        conn, got, [&](const bytes& b) { return contains(b, want); }, timeout_ms);
  }
  void drop() {
    if (conn >= 0) close(conn);
    conn = -1;
  }
  bytes got;
};

// A child process with its own working folder and environment additions.
struct child {
  pid_t pid = -1;
  int status = -1;
  bool start(const std::vector<std::string>& args, const std::string& cwd, const std::vector<std::string>& env = {}) {
    pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
      for (auto& e : env) putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    return true;
  }
  // The exit code, or -1 when the process did not end in time.
  int wait_exit(int timeout_ms) {
    if (pid < 0) return status;
    bool ended = wait_for(
        [&] {
          int st;
          pid_t r = waitpid(pid, &st, WNOHANG);
          if (r == pid) {
            status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return true;
          }
          return false;
        },
        timeout_ms);
    if (!ended) return -1;
    pid = -1;
    return status;
  }
  ~child() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

inline std::string make_temp_dir() {
  char tmpl[] = "/tmp/nvmedia_test_XXXXXX";
  char* d = mkdtemp(tmpl);
  return d ? d : "/tmp";
}

// A temporary folder that goes away with its owner.
struct temp_dir {
  std::string path = make_temp_dir();
  ~temp_dir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

inline std::string read_file(const std::string& path) {
  std::string out;
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  std::fclose(f);
  return out;
}

// A PBX frame as the framer builds it: F0 03 02 B, escaped body, B 0D.
inline bytes pbx_frame(uint8_t block, uint8_t opcode, uint8_t value, const bytes& data = {}) {
  bytes body{0, opcode, value};
  body.insert(body.end(), data.begin(), data.end());
  uint8_t f = 0;
  for (size_t i = 1; i < body.size(); ++i) f = static_cast<uint8_t>(((f >> 1) | (f << 7)) + body[i]);
  body[0] = f;
  bytes out{0xF0, 0x03, 0x02, block};
  for (uint8_t b : body) {
    if (b == 0x02 || b == 0x03 || b == 0x0C || b == 0x0D) {
      out.push_back(0x0C);
      out.push_back(static_cast<uint8_t>(b == 0x02 ? 5 : b == 0x03 ? 6 : b == 0x0C ? 7 : 8));
    } else {
      out.push_back(b);
    }
  }
  out.push_back(block);
  out.push_back(0x0D);
  return out;
}

}  // namespace nvtest
