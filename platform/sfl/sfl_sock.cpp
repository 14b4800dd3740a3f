/*
 * Makes and uses non-blocking IPv4 sockets, and checks dotted addresses against masks. Listening
 * sockets go through bound_socket, which turns the service into a port, adds the shared port base,
 * resolves the address and binds; sfl_sock_connect makes the outgoing ones without the base. Where
 * an operation has to wait, it does so in poll through wait_for. Failures passed to fail are kept
 * per thread, so their text and number must be asked for on the thread that made the call.
 */
#include "platform/sfl/sfl_sock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// Read once for each bind, so a new base affects only sockets opened afterwards; atomic because
// one thread may set it while another binds.
std::atomic<int> g_port_base{0};
thread_local int t_last_error = 0;
thread_local std::string t_last_text;  // set where the system's text would mislead

// Returns -1 so that functions giving a socket and those giving a byte count can both return its
// result directly. The text is overwritten on each call, so a special text from an earlier failure
// can't hide a later system error.
sfl_sock fail(int error, const char* text = nullptr) {
    t_last_error = error;
    t_last_text = text ? text : "";
    return SFL_NO_SOCKET;
}

// Port number of a service text: digits, or a name from the services file.
int service_port(std::string_view service, const char* protocol) {
    if (service.empty()) return -1;
    bool digits = true;
    for (char c : service) digits = digits && c >= '0' && c <= '9';
    if (digits) {
        // Five digits at most keep atoi far from overflow: "99999" still converts and is then
        // refused as above 65535, while "000080" is refused for its length.
        if (service.size() > 5) return -1;
        int port = std::atoi(std::string(service).c_str());
        return port <= 65535 ? port : -1;
    }
    struct servent entry {};
    struct servent* result = nullptr;
    char buffer[1024];
    if (getservbyname_r(std::string(service).c_str(), protocol, &entry, buffer, sizeof buffer,
                        &result) != 0 ||
        !result)
        return -1;
    return ntohs(static_cast<uint16_t>(result->s_port));
}

bool resolve_ipv4(std::string_view host, in_addr* address) {
    std::string name(host);
    if (name.empty()) {
        address->s_addr = htonl(INADDR_ANY);
        return true;
    }
    if (inet_pton(AF_INET, name.c_str(), address) == 1) return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
    *address = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return true;
}

std::string dotted(const in_addr& address) {
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

sfl_sock bound_socket(int type, std::string_view service, std::string_view address,
                      const char* protocol) {
    int port = service_port(service, protocol);
    if (port < 0) return fail(EINVAL, "unknown service");
    // With base 8000, service "80" binds 8080 and "0" binds 8000; with base 60000, "6000" gives
    // 66000 and is refused before the cast to 16 bits could wrap it to 464.
    port += g_port_base.load();
    if (port > 65535 || port < 0) return fail(EINVAL, "port out of range");
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(port));
    if (!resolve_ipv4(address, &where.sin_addr))
        return fail(EADDRNOTAVAIL, "unknown local address");
    // Setting both flags at creation leaves no moment in which a child started by another thread
    // could inherit the descriptor across exec.
    int sock = ::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (sock < 0) return fail(errno);
    int on = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(sock, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
        // Saved first because close may change errno.
        int error = errno;
        ::close(sock);
        return fail(error);
    }
    return sock;
}

// The dotted IPv4 address of one end of a socket ("" when unknown).
std::string end_address(sfl_sock sock, int (*get)(int, sockaddr*, socklen_t*)) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (sock < 0 || get(sock, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        address.sin_family != AF_INET)
        return "";
    return dotted(address.sin_addr);
}

// Above 0 when ready, 0 on timeout, negative on failure. poll also reports errors and hang-ups
// that weren't asked for, so a positive result alone doesn't prove success.
int wait_for(int sock, short events, int timeout_ms) {
    pollfd entry{sock, events, 0};
    for (;;) {
        int result = ::poll(&entry, 1, timeout_ms);
        if (result < 0 && errno == EINTR) continue;
        return result;
    }
}

}  // namespace

void sfl_sock_set_port_base(int base) { g_port_base.store(base); }
int sfl_sock_port_base() { return g_port_base.load(); }

sfl_sock sfl_sock_listen_tcp(std::string_view service, int backlog, std::string_view address) {
    sfl_sock sock = bound_socket(SOCK_STREAM, service, address, "tcp");
    if (sock == SFL_NO_SOCKET) return sock;
    if (::listen(sock, backlog > 0 ? backlog : 5) != 0) {
        int error = errno;
        ::close(sock);
        return fail(error);
    }
    return sock;
}

sfl_sock sfl_sock_listen_udp(std::string_view service, std::string_view address) {
    return bound_socket(SOCK_DGRAM, service, address, "udp");
}

sfl_sock sfl_sock_connect(std::string_view host, std::string_view service,
                          std::string_view protocol, int attempts, int interval_ms,
                          int timeout_ms) {
    bool udp = protocol == "udp";
    int port = service_port(service, udp ? "udp" : "tcp");
    // Port 0 is refused here, unlike in bound_socket, since it can't name a peer.
    if (port <= 0) return fail(EINVAL, "unknown service");
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<uint16_t>(port));
    if (!resolve_ipv4(host.empty() ? "127.0.0.1" : host, &where.sin_addr))
        return fail(EHOSTUNREACH, "unknown host");
    if (attempts < 1) attempts = 1;
    int error = 0;
    // Each try gets a fresh socket, since the failed one is closed. Three attempts make two
    // pauses, none before the first try. The caller sees the error of the last try, but a failure
    // to create a socket ends the tries at once.
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (attempt > 0 && interval_ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(interval_ms));
        int sock =
            ::socket(AF_INET, (udp ? SOCK_DGRAM : SOCK_STREAM) | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (sock < 0) return fail(errno);
        if (::connect(sock, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0) return sock;
        error = errno;
        // A non-blocking TCP connect normally goes on in the background; once poll reports the
        // socket, SO_ERROR tells how it ended, with 0 meaning connected.
        if (error == EINPROGRESS) {
            if (wait_for(sock, POLLOUT, timeout_ms) > 0) {
                socklen_t length = sizeof error;
                ::getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &length);
                if (error == 0) return sock;
            } else {
                error = ETIMEDOUT;
            }
        }
        ::close(sock);
    }
    return fail(error);
}

sfl_sock sfl_sock_accept(sfl_sock listener) {
    if (listener < 0) return fail(EBADF);
    for (;;) {
        int sock = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (sock >= 0) return sock;
        if (errno == EINTR) continue;
        return fail(errno);
    }
}

long sfl_sock_send(sfl_sock sock, const void* data, std::size_t size, int timeout_ms) {
    if (sock < 0) return fail(EBADF);
    // One deadline covers the whole send: after 4000 of 10000 ms the next wait gets at most 6000.
    // The clock is steady, so a change of the system time doesn't stretch or cut it.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    const char* bytes = static_cast<const char*>(data);
    std::size_t sent = 0;
    while (sent < size) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a
        // SIGPIPE, which would end the process by default.
        ssize_t n = ::send(sock, bytes + sent, size - sent, MSG_NOSIGNAL);
        if (n >= 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        // Only a full socket is worth waiting for. Earlier rounds may have sent bytes already, so
        // -1 doesn't mean that nothing went out.
        if (errno != EAGAIN && errno != EWOULDBLOCK) return fail(errno);
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0 || wait_for(sock, POLLOUT, static_cast<int>(left)) <= 0)
            return fail(ETIMEDOUT);
    }
    return static_cast<long>(sent);
}

long sfl_sock_send(sfl_sock sock, std::string_view data, int timeout_ms) {
    return sfl_sock_send(sock, data.data(), data.size(), timeout_ms);
}

long sfl_sock_read(sfl_sock sock, void* buffer, std::size_t size) {
    if (sock < 0) return fail(EBADF);
    for (;;) {
        ssize_t n = ::recv(sock, buffer, size, 0);
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        return fail(errno);
    }
}

bool sfl_sock_wait_readable(sfl_sock sock, int timeout_ms) {
    return sock >= 0 && wait_for(sock, POLLIN, timeout_ms) > 0;
}

bool sfl_sock_address_build(sockaddr_in* address, std::string_view host, int port) {
    if (!address || port < 0 || port > 65535) return false;
    *address = sockaddr_in{};
    address->sin_family = AF_INET;
    address->sin_port = htons(static_cast<uint16_t>(port));
    if (host == "255.255.255.255") {
        address->sin_addr.s_addr = htonl(INADDR_BROADCAST);
        return true;
    }
    return resolve_ipv4(host, &address->sin_addr);
}

long sfl_sock_send_to(sfl_sock sock, const sockaddr_in& to, const void* data, std::size_t size) {
    ssize_t n =
        ::sendto(sock, data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (n < 0) return fail(errno);
    return n;
}

long sfl_sock_recv_from(sfl_sock sock, void* buffer, std::size_t size, std::string* from) {
    sockaddr_in sender{};
    socklen_t length = sizeof sender;
    ssize_t n = ::recvfrom(sock, buffer, size, 0, reinterpret_cast<sockaddr*>(&sender), &length);
    if (n < 0) return fail(errno);
    if (from) *from = dotted(sender.sin_addr);
    return n;
}

bool sfl_sock_set_broadcast(sfl_sock sock, bool on) {
    int value = on ? 1 : 0;
    if (::setsockopt(sock, SOL_SOCKET, SO_BROADCAST, &value, sizeof value) == 0) return true;
    fail(errno);
    return false;
}

int sfl_sock_close(sfl_sock sock) {
    if (sock < 0) return 0;
    if (::close(sock) == 0) return 0;
    fail(errno);
    return -1;
}

// Tests only whether the number is an open descriptor: a connection the peer has closed still
// counts as open until it is closed here.
bool sfl_sock_is_open(sfl_sock sock) { return sock >= 0 && ::fcntl(sock, F_GETFD) != -1; }

bool sfl_sock_set_nodelay(sfl_sock sock, bool on) {
    int value = on ? 1 : 0;
    if (::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) == 0) return true;
    fail(errno);
    return false;
}

std::string sfl_sock_peer_ip(sfl_sock sock) { return end_address(sock, ::getpeername); }

std::string sfl_sock_local_ip(sfl_sock sock) { return end_address(sock, ::getsockname); }

int sfl_sock_local_port(sfl_sock sock) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (sock < 0 || ::getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return -1;
    return ntohs(address.sin_port);
}

std::vector<std::string> sfl_host_addresses() {
    std::vector<std::string> addresses;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return addresses;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // ifa_addr may be null for an interface without an address, so it is tested before the
        // family.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
        if (!(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK)) continue;
        addresses.push_back(dotted(reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr));
    }
    ::freeifaddrs(list);
    return addresses;
}

namespace {

// One dotted part against a part of the pattern; '*' stands for any run of
// characters within the part.
bool part_matches(std::string_view pattern, std::string_view part) {
    if (pattern.empty()) return part.empty();
    // The pattern "1*" accepts "192": the 1 matches, then the star tries to cover 0, 1 and 2
    // characters until the rest of both is empty. The star may also cover nothing, so "1*" accepts
    // "1".
    if (pattern.front() == '*') {
        for (std::size_t skip = 0; skip <= part.size(); ++skip)
            if (part_matches(pattern.substr(1), part.substr(skip))) return true;
        return false;
    }
    return !part.empty() && pattern.front() == part.front() &&
           part_matches(pattern.substr(1), part.substr(1));
}

// Gives at least one part, even for empty text, which lets mask_pattern_matches call back()
// without a test. The parts are views into the text and must not outlive it.
std::vector<std::string_view> dotted_parts(std::string_view text) {
    std::vector<std::string_view> parts;
    for (;;) {
        std::size_t dot = text.find('.');
        parts.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos) return parts;
        text.remove_prefix(dot + 1);
    }
}

// Every dotted part of the address against its part of the pattern; a last
// pattern part "*" also stands for all the parts that follow ("10.*").
bool mask_pattern_matches(std::string_view pattern, std::string_view address) {
    auto p = dotted_parts(pattern);
    auto a = dotted_parts(address);
    std::size_t compared = p.size();
    if (p.back() == "*" && a.size() >= p.size()) --compared;
    else if (a.size() != p.size()) return false;
    for (std::size_t i = 0; i < compared; ++i)
        if (!part_matches(p[i], a[i])) return false;
    return true;
}

}  // namespace

bool sfl_ip_matches_mask(std::string_view address, std::string_view mask) {
    bool only_exclusions = true;
    bool any_pattern = false;
    std::size_t i = 0;
    while (i < mask.size()) {
        while (i < mask.size() && (mask[i] == ' ' || mask[i] == ',' || mask[i] == '\t')) ++i;
        std::size_t end = i;
        while (end < mask.size() && mask[end] != ' ' && mask[end] != ',' && mask[end] != '\t')
            ++end;
        std::string_view pattern = mask.substr(i, end - i);
        i = end;
        // Separators at the end of the mask leave an empty pattern, on which front() must not be
        // called.
        if (pattern.empty()) continue;
        any_pattern = true;
        bool exclude = pattern.front() == '!';
        if (exclude) pattern.remove_prefix(1);
        else only_exclusions = false;
        if (mask_pattern_matches(pattern, address)) return !exclude;
    }
    // A mask without patterns refuses every address, which is what any_pattern is for.
    return any_pattern && only_exclusions;
}

std::string sfl_sock_error_text() {
    if (!t_last_text.empty()) return t_last_text;
    return t_last_error ? std::strerror(t_last_error) : "";
}
int sfl_sock_error_number() { return t_last_error; }
