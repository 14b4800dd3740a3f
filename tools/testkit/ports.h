// Port bases for tests that start servers. A base is taken below the kernel's
// ephemeral range (32768 and up on Linux), so that no outgoing connection of
// another process can hold one of its ports by chance, spread by the process id
// so that parallel test programs pick different bases, and checked free on every
// port the system derives from it.
#pragma once

#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nvtest {

// True when a TCP listener could bind the port on every interface now.
inline bool port_free(int port) {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  bool ok = bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

// The offsets from a port base that the system's programs listen on: media
// link, keep-alive, HTTP, control port, LDAP.
inline constexpr int port_offsets[] = {1, 10, 80, 81, 389};

// A port base whose derived ports are all free right now, or -1.
inline int free_port_base() {
  static std::atomic<int> calls{0};
  constexpr int low = 10000, span = 22000;  // bases 10000..31999, + 389 stays below 32768
  for (int tries = 0; tries < 400; ++tries) {
    int n = calls.fetch_add(1);
    int base = low + static_cast<int>((static_cast<long>(getpid()) * 397 + n * 131) % span);
    bool ok = port_free(base);
    for (int off : port_offsets) ok = ok && port_free(base + off);
    if (ok) return base;
  }
  return -1;
}

}  // namespace nvtest
