/*
 * Sends reports to the system log socket as datagrams and, for ordinary reports, also to standard
 * error and an optional sink. Opening fills two sets of globals: the source and console flag that
 * event_log_report uses under g_mutex, and plain character buffers that send_line reads without
 * taking a lock itself. The crash path goes straight to send_line and touches just those buffers,
 * so event_log_open has to run before a crash for its source and socket to be used.
 */
#include "platform/winsys/event_log.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace winsys {
namespace {

std::mutex g_mutex;
std::string g_source = "norvia";
bool g_console = true;
std::function<void(EventType, std::string_view)> g_sink;

// What the signal-safe path needs, prepared ahead: the source name and the
// system log socket (NV_EVENT_LOG_SOCKET replaces /dev/log).
char g_safe_source[64] = "norvia";
char g_socket_path[sizeof(sockaddr_un::sun_path)] = "/dev/log";

// Daemon facility with the report's severity (error 3, warning 4, info 6).
int priority_of(EventType type) {
    switch (type) {
        // The priority is the facility times 8 plus the severity, so an error is 27, a warning 28
        // and info 30.
        case EventType::error: return 3 * 8 + 3;
        case EventType::warning: return 3 * 8 + 4;
        case EventType::info: break;
    }
    return 3 * 8 + 6;
}

void copy_text(char* target, std::size_t size, std::string_view text) {
    // Longer text is cut to leave room for the final NUL; size must be at least 1, or size - 1
    // wraps around.
    std::size_t n = std::min(size - 1, text.size());
    std::memcpy(target, text.data(), n);
    target[n] = 0;
}

// Sends one system-log line "<priority>source[pid]: text" (line ends in the
// text become blanks). Only async-signal-safe calls: a crash handler uses it.
void send_line(int priority, const char* text, std::size_t length) {
    char line[2048];
    std::size_t n = 0;
    auto put = [&](char c) {
        // Text past 2047 characters is dropped.
        if (n + 1 < sizeof line) line[n++] = c;
    };
    auto put_number = [&](long v) {
        char digits[24];
        int d = 0;
        // Digits come out lowest first and are put in reverse; the body runs once even for 0,
        // which gives "0".
        do {
            digits[d++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v && d < 23);
        while (d) put(digits[--d]);
    };
    put('<');
    put_number(priority);
    put('>');
    for (const char* p = g_safe_source; *p; ++p) put(*p);
    put('[');
    put_number(static_cast<long>(::getpid()));
    put(']');
    put(':');
    put(' ');
    for (std::size_t i = 0; i < length; ++i) {
        char c = text[i];
        if (c == '\r') continue;
        put(c == '\n' ? ' ' : c);
    }
    while (n > 0 && line[n - 1] == ' ') --n;
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, g_socket_path, sizeof address.sun_path);
    ::sendto(fd, line, n, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::close(fd);
}

}  // namespace

void event_log_open(std::string_view source, bool console_mode) {
    std::lock_guard lock(g_mutex);
    g_source.assign(source);
    g_console = console_mode;
    copy_text(g_safe_source, sizeof g_safe_source, source);
    const char* socket_path = std::getenv("NV_EVENT_LOG_SOCKET");
    copy_text(g_socket_path, sizeof g_socket_path, socket_path && *socket_path ? socket_path : "/dev/log");
}

void event_log_close() {}

void event_log_report(EventType type, std::string_view text) {
    std::lock_guard lock(g_mutex);
    send_line(priority_of(type), text.data(), text.size());
    if (g_console)
        std::fprintf(stderr, "%s: %.*s\n", g_source.c_str(), static_cast<int>(text.size()), text.data());
    // The sink runs with g_mutex held, so it must not report or redirect by itself: the mutex is
    // not recursive.
    if (g_sink) g_sink(type, text);
}

void event_log_error_signal_safe(const char* text, std::size_t length) {
    send_line(priority_of(EventType::error), text, length);
}

void event_log_redirect(std::function<void(EventType, std::string_view)> sink) {
    std::lock_guard lock(g_mutex);
    g_sink = std::move(sink);
}

}  // namespace winsys
