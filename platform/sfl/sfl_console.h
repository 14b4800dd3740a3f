// The kit console: printf-style lines to standard output, switchable.
#pragma once

#include <functional>
#include <string_view>

// Prints the formatted text and a line end (unless the text ends in one) to
// standard output while the console is on (it is on at start).
void sfl_console_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
void sfl_console_on();
void sfl_console_off();
bool sfl_console_is_on();

// Sends console lines (without their line end) to `sink` instead of standard
// output; an empty function restores standard output.  For tests and for
// programs that keep their own log.
void sfl_console_redirect(std::function<void(std::string_view)> sink);
