// How the server runs on this machine, and the log-in autostart entries of
// the programs that start it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace winsys {

// service: the service backend runs the server (install, start, stop);
// background: the service control program starts it as a background
// process and watches it.  "service" unless NV_PLATFORM_CLASS=background.
enum class PlatformClass { background = 1, service = 2 };
PlatformClass platform_class();

// The autostart entry "<name>.desktop" that the desktop starts at log-in:
// for root in the first folder of $XDG_CONFIG_DIRS (default /etc/xdg), so
// that it starts for every user, else in $XDG_CONFIG_HOME (default
// ~/.config); both under "autostart".
std::string autostart_entry_path(std::string_view name);

// The entry's text: its Exec line starts `command` (the program's absolute
// path and its arguments), every word quoted and escaped, so that blanks,
// quotes, "%" and "$" in the path stand for themselves.
std::string autostart_entry_text(std::string_view name, const std::vector<std::string>& command);

// Writes the entry (the folder is created when missing; the file is
// replaced whole).  false with the reason in `error` on failure.
bool autostart_entry_write(std::string_view name, const std::vector<std::string>& command,
                           std::string* error = nullptr);
// Removes the entry; true when it is gone (also when there was none).
bool autostart_entry_remove(std::string_view name);
bool autostart_entry_exists(std::string_view name);

}  // namespace winsys
