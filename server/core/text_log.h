// The server's text log: off until switched on (run options -S, -V, the
// control port's "prints"); to a log file when one is open, else to
// standard output.
#pragma once

#include <string>

namespace nv {

void log_enable(bool on);
bool log_enabled();
// Opens the file for appending and makes it the log target.
bool log_open_file(const std::string& path);
void log_close_file();
void log_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// An error that switches an application or service off or loses data:
// written whatever the log switches say, as a line "nvsock: TEXT" on the
// console (standard output) and as an ERROR line of the operator log, and
// to the text log when it is on. One line; no line end in the format.
void log_fault(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A request refused at one of the input bounds: a "WARNING" line to the
// operator log (always on) and the text log.
void log_refused(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace nv
