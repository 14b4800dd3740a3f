// Takes the descriptors of a server process with web callers, so that the
// next caller the control port or the directory accepts gets a descriptor
// of the reserve they keep for the other services.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "server/cti/address_share.h"

namespace cti_test {

// The open descriptors of the process below the number.
inline int descriptors_below(pid_t pid, int below) {
  int n = 0;
  std::error_code error;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error))
    n += std::stoi(e.path().filename().string()) < below;
  return n;
}

// The process's sockets connected to its local port (read through
// pidfd_getfd); -1 when the process cannot be reached.
inline int connections_on_port(pid_t pid, int port) {
  const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (process < 0) return -1;
  int n = 0;
  std::error_code error;
  for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    const int fd = static_cast<int>(::syscall(SYS_pidfd_getfd, process, std::stoi(e.path().filename().string()), 0));
    if (fd < 0) continue;
    sockaddr_in local{}, peer{};
    socklen_t n1 = sizeof local, n2 = sizeof peer;
    n += ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &n1) == 0 && local.sin_family == AF_INET &&
         ntohs(local.sin_port) == port && ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &n2) == 0;
    ::close(fd);
  }
  ::close(process);
  return n;
}

// Idle web callers (from 127.0.4.x, 40 an address), closed with it.
class web_callers {
 public:
  web_callers() = default;
  web_callers(const web_callers&) = delete;
  web_callers& operator=(const web_callers&) = delete;
  ~web_callers() {
    for (int fd : fds_) ::close(fd);
  }
  // Calls the web port until every descriptor of the process below its
  // limit less the reserve is taken. False when the server did not take
  // them all within 30 s.
  bool take_below_reserve(pid_t pid, int web_port, rlim_t limit) {
    const int below = static_cast<int>(limit - nv::descriptor_reserve(limit));
    const int missing = below - descriptors_below(pid, below);
    for (int i = 0; i < missing; ++i) {
      const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      if (fd < 0) return false;
      fds_.push_back(fd);
      timeval wait{10, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
      sockaddr_in from{}, to{};
      from.sin_family = to.sin_family = AF_INET;
      ::inet_pton(AF_INET, ("127.0.4." + std::to_string(1 + i / 40)).c_str(), &from.sin_addr);
      to.sin_port = htons(static_cast<std::uint16_t>(web_port));
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
          ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (descriptors_below(pid, below) < below && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return descriptors_below(pid, below) == below;
  }

 private:
  std::vector<int> fds_;
};

}  // namespace cti_test
