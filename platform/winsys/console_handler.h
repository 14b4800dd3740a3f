// Console control handler: SIGINT, SIGTERM and SIGHUP only set a flag that
// the main loop polls (nothing else is safe to do in a signal handler).
#pragma once

namespace winsys {

// Installs the handlers; true on success.
bool console_handler_install();
// Restores the handlers that were there before.
void console_handler_remove();
// Whether one of the signals arrived since the install (or the last clear).
bool console_stop_requested();
// The last signal that arrived, 0 when none.
int console_stop_signal();
void console_stop_clear();

}  // namespace winsys
