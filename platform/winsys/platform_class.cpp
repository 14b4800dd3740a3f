/*
 * Chooses from the environment how the server is run, and writes, finds and removes a desktop
 * autostart entry. The entry's path is worked out anew on each call through config_folder, so
 * writing, checking and removing meet at the same file just while the user and the XDG and HOME
 * variables stay the same. autostart_entry_text turns the command into an Exec line through
 * plain_word and exec_word, and autostart_entry_write puts that text into place.
 */
#include "platform/winsys/platform_class.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/sfl/sfl_file.h"

namespace winsys {
namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// The first absolute folder of a colon-separated list (relative entries do
// not count).
std::string first_absolute(const std::string& list) {
    std::size_t start = 0;
    // For "etc:/opt/xdg" the piece "etc" is passed over, start becomes 4 and "/opt/xdg" is
    // returned. After the last piece start lies one past the list's size, which ends the loop.
    while (start <= list.size()) {
        std::size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        std::string folder = list.substr(start, end - start);
        if (!folder.empty() && folder.front() == '/') return folder;
        start = end + 1;
    }
    return "";
}

std::string config_folder() {
    if (::geteuid() == 0) {
        std::string folder = first_absolute(environment("XDG_CONFIG_DIRS"));
        return folder.empty() ? "/etc/xdg" : folder;
    }
    std::string home_config = environment("XDG_CONFIG_HOME");
    if (!home_config.empty() && home_config.front() == '/') return home_config;
    std::string home = environment("HOME");
    return (home.empty() ? std::string("/tmp") : home) + "/.config";
}

// One word of an Exec line: quoted, with the characters that are special
// inside quotes escaped, "%" doubled (no field code), and then the escapes
// of a desktop-entry string value applied.
std::string exec_word(const std::string& word) {
    std::string quoted = "\"";
    for (char c : word) {
        // The two passes of escaping add up: "$" becomes "\$" here and "\\$" below, and one
        // backslash ends up as four. A reader undoes them in the opposite order.
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        if (c == '%') quoted += '%';
        quoted += c;
    }
    quoted += '"';
    std::string out;
    for (char c : quoted) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

// A word needs no quotes when it is made of these only.
bool plain_word(const std::string& word) {
    // An empty argument has to be quoted, or it would vanish between two blanks.
    if (word.empty()) return false;
    for (char c : word)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
              || c == '_' || c == '.' || c == '/' || c == '=' || c == ','))
            return false;
    return true;
}

}  // namespace

PlatformClass platform_class() {
    return environment("NV_PLATFORM_CLASS") == "background" ? PlatformClass::background
                                                            : PlatformClass::service;
}

std::string autostart_entry_path(std::string_view name) {
    return config_folder() + "/autostart/" + std::string(name) + ".desktop";
}

std::string autostart_entry_text(std::string_view name, const std::vector<std::string>& command) {
    std::string exec;
    for (std::size_t i = 0; i < command.size(); ++i) {
        if (i) exec += ' ';
        // The program is always quoted; arguments only where they need it.
        exec += i > 0 && plain_word(command[i]) ? command[i] : exec_word(command[i]);
    }
    std::string text = "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=" + std::string(name) + "\n";
    text += "Comment=Starts the Norvia server in the background at log-in\n";
    text += "Exec=" + exec + "\n";
    text += "Terminal=false\n";
    text += "NoDisplay=true\n";
    return text;
}

bool autostart_entry_write(std::string_view name, const std::vector<std::string>& command,
                           std::string* error) {
    // front() needs a non-empty vector and a non-empty string, so the order of these tests
    // matters.
    if (command.empty() || command.front().empty() || command.front().front() != '/') {
        if (error) *error = "the program needs an absolute path";
        return false;
    }
    std::string path = autostart_entry_path(name);
    std::error_code code;
    // The return value is also false when the folder exists already, so the error code has to tell
    // of a failure.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), code);
    if (code) {
        if (error)
            *error =
                "cannot create " + std::filesystem::path(path).parent_path().string() + ": " + code.message();
        return false;
    }
    // Mode 0644 lets other users read the entry, which root's entry needs in order to start for
    // them.
    return sfl_file_replace(path, autostart_entry_text(name, command), error, 0644);
}

bool autostart_entry_remove(std::string_view name) {
    std::string path = autostart_entry_path(name);
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool autostart_entry_exists(std::string_view name) { return sfl_file_exists(autostart_entry_path(name)); }

}  // namespace winsys
