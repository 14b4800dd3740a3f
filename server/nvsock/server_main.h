// The process frame of nvsock: the program entry with its service commands,
// the run options, the named stop event and the main loop that drives the
// agent kernel until the server stops or restarts.
#pragma once

#include <string>
#include <vector>

namespace nv {

inline constexpr const char* service_name = "nvsock";
inline constexpr const char* display_name = "Norvia Server";

// The program entry: returns the process exit status (0 after a clean run,
// non-zero when the options were bad or the server could not start).
int server_main(int argc, char** argv);
// Option parsing and the main loop; returns when the server has stopped.
int server_run(const std::vector<std::string>& args);
// Console mode: installs the console handler and runs the server.
int run_console(const std::vector<std::string>& args);

// The outcome of parsing the run options.
enum class option_result { ok, missing_value, invalid };
option_result parse_run_options(const std::vector<std::string>& args, std::string& web_root, std::string& cgi,
                                std::string& port_base, std::string& ftp_root);

// Service commands: install or remove the service with the service backend.
int service_install();
int service_remove();
// Reports an error to the event log (standard error in console mode too).
void service_log_error(const std::string& text);

// -D and -H dumps.
int debug_hex_dump(const void* bytes, int length);
void http_traffic_dump(const char* label, const void* bytes, int length);
// The text of a traffic dump (what http_traffic_dump writes).
std::string http_traffic_dump_text(const char* label, const void* bytes, int length);

// The help and version texts of -h and -v.
const char* help_text();
std::string version_text();

// The name of the stop event for the edition and -e.
const char* stop_event_name(bool alternative);

}  // namespace nv
