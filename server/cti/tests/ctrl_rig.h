// A real nvsock (started with -m) whose framer reaches a simulated PBX in
// this process through the media link, and a plain TCP client for its
// control port. Every wait has a time-out.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools/pbxsim/sim.h"
#include "tools/testkit/ports.h"

namespace cti_test {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

// A blocking TCP client with time-outs on every wait.
class line_client {
 public:
  line_client() = default;
  ~line_client() { close(); }
  line_client(const line_client&) = delete;
  line_client& operator=(const line_client&) = delete;
  line_client(line_client&& o) noexcept : fd_(o.fd_), buf_(std::move(o.buf_)) { o.fd_ = -1; }
  line_client& operator=(line_client&& o) noexcept {
    if (this != &o) {
      close();
      fd_ = o.fd_;
      buf_ = std::move(o.buf_);
      o.fd_ = -1;
    }
    return *this;
  }

  // Connects to 127.0.0.1:port from the source address (any 127.x address);
  // receive_buffer > 0 fixes the socket's receive buffer at that size.
  bool connect(int port, const char* source = "127.0.0.1", int timeout_ms = 30000, int receive_buffer = 0) {
    auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      close();
      fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
      if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
      sockaddr_in src{};
      src.sin_family = AF_INET;
      ::inet_pton(AF_INET, source, &src.sin_addr);
      ::bind(fd_, reinterpret_cast<sockaddr*>(&src), sizeof src);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<std::uint16_t>(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
      if (clock_type::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    buf_.clear();
  }
  bool send(const std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += static_cast<std::size_t>(n);
    }
    return true;
  }
  // The next line with its LF, or nullopt after the time-out or when the
  // server closed the connection.
  std::optional<std::string> line(int timeout_ms = 10000) {
    auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      if (auto lf = buf_.find('\n'); lf != std::string::npos) {
        std::string l = buf_.substr(0, lf + 1);
        buf_.erase(0, lf + 1);
        return l;
      }
      if (!fill(deadline)) return std::nullopt;
    }
  }
  // True when the server closes the connection (after any pending bytes,
  // which are kept) before the time-out.
  bool closed(int timeout_ms = 10000) {
    auto deadline = clock_type::now() + std::chrono::milliseconds(timeout_ms);
    while (fill(deadline)) {
    }
    return eof_;
  }
  const std::string& pending() const { return buf_; }
  // Sends the login line and returns the server's first answer.
  std::string login(const std::string& line) {
    send(line + "\n");
    return this->line().value_or("<none>");
  }
  int fd() const { return fd_; }

 private:
  bool fill(clock_type::time_point deadline) {
    eof_ = false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now()).count();
    if (left < 0) left = 0;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char tmp[65536];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    buf_.append(tmp, static_cast<std::size_t>(n));
    return true;
  }
  int fd_ = -1;
  std::string buf_;
  bool eof_ = false;
};

// The users of the fixture's users.xml.
inline const char* kUsersXml = R"(<?xml version="1.0"?>
<users>
<user><name>admin</name><password>adminpw</password><number>1</number><right name="admin">1</right><right name="phone">*</right></user>
<user><name>anna</name><password>annapw</password><number>2</number><right name="phone">#21#</right><right name="user">1</right><right name="bill">1</right></user>
<user><name>bob</name><password>bobpw</password><number>3</number><right name="phone">#22#</right><right name="dial_for">23</right></user>
<user><name>nopw</name><number>4</number></user>
</users>
)";

// nvsock (run option -m) in a temporary folder with the users above, and
// the simulated PBX in this process on the server's media link port.
class nvsock_rig {
 public:
  explicit nvsock_rig(const std::string& name) {
    dir = fs::temp_directory_path() / ("nv_cti_" + std::to_string(getpid()) + "_" + name);
    fs::remove_all(dir);
    fs::create_directories(dir / "run");
    base = nvtest::free_port_base();
  }
  ~nvsock_rig() {
    stop_server();
    if (pbx) pbx->stop();
    fs::remove_all(dir);
  }
  nvsock_rig(const nvsock_rig&) = delete;
  nvsock_rig& operator=(const nvsock_rig&) = delete;

  // Starts the simulated PBX (with_pbx) and nvsock; false (and why) when
  // the control port does not answer.
  bool start(std::string& error, bool with_pbx = true, rlim_t max_files = 0) {
    if (base <= 0) {
      error = "no free port base";
      return false;
    }
    write("nvsock.cfg", "[server]\nportbase=" + std::to_string(base) + "\n" + cfg_extra);
    write("nvsock.ini", "[device]\n" + device_ini + "[variant]\nnoui=1\n" + ini_extra);
    if (!users_xml.empty()) write("users.xml", users_xml);  // none: a new installation
    if (with_pbx) {
      pbxsim::SimOptions o;
      o.port_base = base;
      o.media_port = base + 1;
      if (through_nvmedia) {
        o.media = false;
        o.pty = true;
        o.raw_tcp_port = 0;
      }
      pbx = std::make_unique<pbxsim::Simulator>(o);
      if (!pbx->start(error)) return false;
      if (!pbx_script.empty()) pbx->command(pbx_script);
    }
    pid = fork();
    if (pid == 0) {
      if (::chdir(dir.c_str()) != 0) _exit(126);
      std::freopen((dir / "out.txt").c_str(), "w", stdout);
      std::freopen((dir / "err.txt").c_str(), "w", stderr);
      setenv("NV_RUNTIME_DIR", (dir / "run").c_str(), 1);
      if (max_files) {
        rlimit r{max_files, max_files};
        setrlimit(RLIMIT_NOFILE, &r);
        // UndefinedBehaviorSanitizer checks a vtable pointer by writing the
        // memory into a pipe; with every descriptor taken that pipe cannot
        // be made and a sound object is reported as having an invalid vptr.
        // A server run out of descriptors on purpose reports such findings
        // without stopping on them.
        std::string ubsan = getenv("UBSAN_OPTIONS") ? getenv("UBSAN_OPTIONS") : "";
        setenv("UBSAN_OPTIONS", (ubsan + (ubsan.empty() ? "" : ":") + "halt_on_error=0").c_str(), 1);
      }
      std::string bin = std::string(NV_BINARY_DIR) + "/server/nvsock/nvsock";
      if (through_nvmedia) {
        if (pbx) setenv("NVMEDIA_COM3", pbx->pty_path().c_str(), 1);
        execl(bin.c_str(), bin.c_str(), "-d", static_cast<char*>(nullptr));
      }
      execl(bin.c_str(), bin.c_str(), "-d", "-m", static_cast<char*>(nullptr));
      _exit(127);
    }
    line_client probe;
    if (!probe.connect(port())) {
      error = "the control port does not answer\n" + log();
      return false;
    }
    return true;
  }
  void stop_server() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 1000; ++i) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  bool server_alive() { return pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0; }
  int port() const { return base + 81; }

  // A client logged in with the line, or nullopt (error says why).
  std::optional<line_client> login(const std::string& login_line, const char* source, std::string& error) {
    line_client c;
    if (!c.connect(port(), source)) {
      error = "no connection";
      return std::nullopt;
    }
    std::string answer = c.login(login_line);
    if (answer.rfind("ok ", 0) != 0) {
      error = login_line + " -> " + answer;
      return std::nullopt;
    }
    return c;
  }
  // Waits until the framer has switched the PBX to protocol 2 (ping
  // answers cti="1"), so that CTI commands reach the PBX.
  bool wait_link() {
    std::string error;
    auto c = login("ctiadmin:adminpw", "127.0.0.1", error);
    if (!c) return false;
    auto deadline = clock_type::now() + std::chrono::seconds(60);
    while (clock_type::now() < deadline) {
      c->send("ping\n");
      auto l = c->line();
      if (l && *l == "ping_ok cti=\"1\" \n") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  bool wait_cti_command(const std::string& text) {
    return pbx->log().wait_for(
        [&](const pbxsim::LogEntry& e) {
          return e.kind == 'F' && e.opcode == 0x72 && e.data.size() >= 2 &&
                 std::string(e.data.begin() + 1, e.data.end() - 1) == text;
        },
        std::chrono::seconds(10));
  }
  void write(const std::string& name, const std::string& text) { std::ofstream(dir / name) << text; }
  std::string read(const std::string& name) {
    std::ifstream in(dir / name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string log() { return read("out.txt") + read("err.txt"); }
  // The server writes its log lines from a queue of their own, a moment
  // after the event: waits until the log holds the text (at most 20 s).
  bool wait_log(const std::string& text) {
    auto deadline = clock_type::now() + std::chrono::seconds(20);
    while (log().find(text) == std::string::npos) {
      if (clock_type::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  fs::path dir;
  int base = 0;
  pid_t pid = -1;
  std::string cfg_extra, ini_extra;
  // The lines of nvsock.ini's [device] section.
  std::string device_ini = "interface=serial,a,COM1\n";
  // The server starts nvmedia (no -m); the simulated PBX offers its raw
  // front ends in place of the media link: a pseudo-terminal that nvmedia
  // reaches as COM3, and a TCP port (pbx->raw_tcp_port()).
  bool through_nvmedia = false;
  // Script commands the simulated PBX runs before the server starts.
  std::string pbx_script;
  std::string users_xml = kUsersXml;  // empty: no users.xml is written
  std::unique_ptr<pbxsim::Simulator> pbx;
};

}  // namespace cti_test
