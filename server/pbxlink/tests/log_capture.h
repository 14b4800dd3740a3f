// Collects the library's log lines for the life of the object.
#pragma once

#include <string>
#include <vector>

#include "server/pbxlink/pbxlink_log.h"

struct LogCapture {
  std::vector<std::string> lines;
  pbxlink_log_sink old;
  LogCapture() : old(pbxlink_set_log_sink([this](const std::string& l) { lines.push_back(l); })) {}
  ~LogCapture() { pbxlink_set_log_sink(old); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
};
