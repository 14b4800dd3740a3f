// Sockets of the kit (IPv4, as the system's peers use).
//
// A socket is a descriptor; SFL_NO_SOCKET (-1) means "no socket", since 0 is
// a valid descriptor.  Every socket the kit makes is non-blocking and closed
// on exec.  The global port base is added to the port of every listening
// socket, so that one setting shifts all ports of a server.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

using sfl_sock = int;
inline constexpr sfl_sock SFL_NO_SOCKET = -1;

void sfl_sock_set_port_base(int base);
int sfl_sock_port_base();

// A TCP socket listening on the service (a port number as text, or a service
// name) plus the port base, on `address` (dotted text; empty: all local
// addresses).  Port "0" with port base 0 lets the system pick a free port.
sfl_sock sfl_sock_listen_tcp(std::string_view service, int backlog = 5,
                             std::string_view address = "");
// A UDP socket bound to the service plus the port base, on `address`.
sfl_sock sfl_sock_listen_udp(std::string_view service, std::string_view address = "");

// Connects to host (name or dotted text) and service ("tcp" or "udp"),
// making up to `attempts` tries `interval_ms` apart, each try waiting at most
// `timeout_ms`.  The port base is not added.  SFL_NO_SOCKET on failure
// (sfl_sock_error_text tells why).  This call blocks; agents use it only
// where a short wait on the local host is acceptable.
sfl_sock sfl_sock_connect(std::string_view host, std::string_view service,
                          std::string_view protocol = "tcp", int attempts = 1,
                          int interval_ms = 1000, int timeout_ms = 5000);

// Accepts a caller of a listening socket (non-blocking like all kit
// sockets); SFL_NO_SOCKET when none is waiting (error EAGAIN) or on failure.
sfl_sock sfl_sock_accept(sfl_sock listener);

// Sends all bytes, waiting up to `timeout_ms` in all while the socket is
// full; returns the bytes sent, or -1 on failure.
long sfl_sock_send(sfl_sock sock, const void* data, std::size_t size, int timeout_ms = 10000);
long sfl_sock_send(sfl_sock sock, std::string_view data, int timeout_ms = 10000);
// Reads what is there (up to size bytes): the byte count, 0 when the peer
// closed, -1 on failure or when nothing is waiting (error EAGAIN).
long sfl_sock_read(sfl_sock sock, void* buffer, std::size_t size);
// Waits up to timeout_ms for the socket to become readable; true when it is.
bool sfl_sock_wait_readable(sfl_sock sock, int timeout_ms);

// Datagrams.
bool sfl_sock_address_build(sockaddr_in* address, std::string_view host, int port);
long sfl_sock_send_to(sfl_sock sock, const sockaddr_in& to, const void* data, std::size_t size);
// Reads one datagram; `from` (when given) gets the sender's dotted address.
long sfl_sock_recv_from(sfl_sock sock, void* buffer, std::size_t size, std::string* from = nullptr);
bool sfl_sock_set_broadcast(sfl_sock sock, bool on = true);

// Closes the socket; SFL_NO_SOCKET is ignored.  Returns 0, or -1 on failure.
int sfl_sock_close(sfl_sock sock);
bool sfl_sock_is_open(sfl_sock sock);
bool sfl_sock_set_nodelay(sfl_sock sock, bool on = true);

// Dotted addresses of the peer and of the socket's own end ("" on failure);
// the socket's own port.
std::string sfl_sock_peer_ip(sfl_sock sock);
std::string sfl_sock_local_ip(sfl_sock sock);
int sfl_sock_local_port(sfl_sock sock);

// The IPv4 addresses of this host's interfaces that are up, loopback left
// out, in the system's interface order.
std::vector<std::string> sfl_host_addresses();

// Whether the dotted address matches the mask: patterns separated by blanks
// or commas; in a pattern "*" matches the rest of the address ("192.168.*",
// "*" every address) and a leading "!" excludes what it matches.  The
// patterns are tried in order and the first that matches decides; when none
// matches the address is refused, unless every pattern is an exclusion.
bool sfl_ip_matches_mask(std::string_view address, std::string_view mask);

// The error of the last failed socket call of this thread ("connection
// refused"), "" when there was none; and its number.
std::string sfl_sock_error_text();
int sfl_sock_error_number();
