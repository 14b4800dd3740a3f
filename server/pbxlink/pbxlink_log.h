// Debug log of the PBX link library. Lines go to the server's text log
// (written only when that log is switched on); a test can take them over with a sink of its own.
#pragma once

#include <functional>
#include <string>

using pbxlink_log_sink = std::function<void(const std::string& line)>;

// Replaces the sink (an empty function restores the default) and returns the old one.
pbxlink_log_sink pbxlink_set_log_sink(pbxlink_log_sink sink);
void pbxlink_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Hex dump of bytes, 16 to a line, to the same log.
void pbxlink_log_dump(const void* bytes, int count);
