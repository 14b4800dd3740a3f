#include "platform/winsys/event_log.h"

#include <syslog.h>

#include <cstdio>
#include <mutex>
#include <string>

namespace winsys {
namespace {

std::mutex g_mutex;
std::string g_source = "norvia";
bool g_console = true;
bool g_open = false;
std::function<void(EventType, std::string_view)> g_sink;

int priority_of(EventType type) {
    switch (type) {
        case EventType::error: return LOG_ERR;
        case EventType::warning: return LOG_WARNING;
        case EventType::info: break;
    }
    return LOG_INFO;
}

}  // namespace

void event_log_open(std::string_view source, bool console_mode) {
    std::lock_guard lock(g_mutex);
    if (g_open) closelog();
    g_source.assign(source);
    g_console = console_mode;
    // openlog keeps the pointer: g_source stays alive and unchanged until
    // the next open or close.
    openlog(g_source.c_str(), LOG_PID, LOG_DAEMON);
    g_open = true;
}

void event_log_close() {
    std::lock_guard lock(g_mutex);
    if (g_open) closelog();
    g_open = false;
}

void event_log_report(EventType type, std::string_view text) {
    std::lock_guard lock(g_mutex);
    std::string line(text);
    syslog(priority_of(type), "%s", line.c_str());
    if (g_console) std::fprintf(stderr, "%s: %s\n", g_source.c_str(), line.c_str());
    if (g_sink) g_sink(type, text);
}

void event_log_redirect(std::function<void(EventType, std::string_view)> sink) {
    std::lock_guard lock(g_mutex);
    g_sink = std::move(sink);
}

}  // namespace winsys
