/*
 * Finds the port bases for which a named event has a file, by reading them out of the file names
 * in the event folder, and sets the event in each of those scopes.
 */
#include <dirent.h>

#include <cstdlib>
#include <string>

#include "platform/winsys/stop_event.h"

namespace winsys {

int set_named_event_every_base(std::string_view name, const EventScope& scope) {
    if (!event_name_valid(name)) return 0;
    std::string folder = event_folder(scope);
    if (folder.empty()) return 0;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    // "<name>.<port base>.event"
    const std::string prefix = std::string(name) + ".";
    const std::string suffix = ".event";
    int count = 0;
    while (dirent* entry = ::readdir(dir)) {
        std::string file = entry->d_name;
        if (file.size() <= prefix.size() + suffix.size() || file.compare(0, prefix.size(), prefix) != 0
            || file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        std::string base = file.substr(prefix.size(), file.size() - prefix.size() - suffix.size());
        char* end = nullptr;
        long value = std::strtol(base.c_str(), &end, 10);
        // The number must print back as the same text: for the name "stop", "stop.80.event"
        // passes, while "stop.080.event" or an overflowing number is skipped.
        if (base.empty() || *end != 0 || std::to_string(value) != base) continue;
        EventScope at = scope;
        at.port_base = static_cast<int>(value);
        if (set_named_event(name, at)) ++count;
    }
    ::closedir(dir);
    return count;
}

}  // namespace winsys
