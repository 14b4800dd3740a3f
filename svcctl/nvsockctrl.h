// nvsockctrl, the service control program: installs, removes, starts and
// stops nvsock as a service or as a watched background process, stops
// servers through their named events and writes the log-in autostart entry.
// The background instance stays only when the server it started is the one
// answering on the port base; the background stop switches stop that server
// and no other.
#pragma once

#include <string>
#include <vector>

namespace svcctl {

// What a command line asks for.  The switches act in the order of the
// members, each once.
struct Switches {
    bool background_start = false;  // "-w95srv", "-w95start", "-bgrun"
    bool background_stop = false;   // "-w95stop", "-bgstop"
    bool basic_stop = false;        // "-basicstop"
    bool mysql = false;             // "-mysql[" command "]" with its bracket
    std::string mysql_command;
    bool install = false;        // "-i"
    bool uninstall = false;      // "-u"
    bool service_start = false;  // "-srvstart"
    bool service_stop = false;   // "-srvstop"
    bool quit_all = false;       // "-quitall"
    bool silent_start = false;   // "-w95silentsrv"
};

// Searches the arguments (without the program path), joined by blanks, for
// each switch as a text, also inside a longer word.  Every "-mysql[...]"
// span, to its closing bracket or to the end, is cut out first, so that the
// words of its command trigger nothing.
Switches parse_switches(const std::vector<std::string>& args);

// Exit codes.
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;   // an error text, " Failed", a launch failure
inline constexpr int kExitRefused = 2;  // a request that is not carried out

// The system's text of an error number as "<text> (0x<code>)"; "" when there
// is none.
std::string error_text(int code);

// The port base the server in `folder` uses: "server:portbase" of its
// nvsock.cfg (or of its defaults file), else 0.
int configured_port_base(const std::string& folder);

// Runs the program: changes to the program's folder, carries out the
// switches and, when asked, stays in background mode.  Its exit code.
int run(const std::vector<std::string>& args);

}  // namespace svcctl
