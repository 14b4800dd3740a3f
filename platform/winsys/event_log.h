// Event log of a server: the system log (lines sent to its socket /dev/log,
// daemon facility; NV_EVENT_LOG_SOCKET names another socket), and standard
// error in console mode, so that a failed start is never silent.
#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

namespace winsys {

enum class EventType { error, warning, info };

// Names the source of the reports ("nvsock") and chooses console mode.
void event_log_open(std::string_view source, bool console_mode);
void event_log_close();
void event_log_report(EventType type, std::string_view text);
inline void event_log_error(std::string_view text) { event_log_report(EventType::error, text); }
// The same error report to the system log from a fatal-signal handler: no
// lock, no allocation, no standard error copy, no sink.
void event_log_error_signal_safe(const char* text, std::size_t length);

// Sends the reports to `sink` as well (tests, and programs that show them).
void event_log_redirect(std::function<void(EventType, std::string_view)> sink);

}  // namespace winsys
