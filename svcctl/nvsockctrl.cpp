#include "svcctl/nvsockctrl.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "platform/sfl/sfl_config.h"
#include "platform/sfl/sfl_process.h"
#include "platform/winsys/winsys.h"

namespace svcctl {
namespace {

constexpr const char* kServiceName = "nvsock";
// The lock of the background instance, beside its stop event.
constexpr const char* kBackgroundLock = "nvsockctrl";
// A service that stays pending longer has failed.
constexpr auto kPendingLimit = std::chrono::seconds(60);
// How long nvsock -s may take to detach from the process that started it.
constexpr int kDetachWaitMs = 30000;
// How long the detached server may take to answer on its web port.
constexpr int kAnswerWaitMs = 60000;
// How long nvsock -i / -u may take.
constexpr int kServerCommandWaitMs = 300000;
// The web port of a server is its port base plus this.
constexpr int kWebPortOffset = 80;

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A message box of the original program: a line on the error output.
void message(const std::string& text) {
    std::fflush(stdout);
    std::fprintf(stderr, "nvsockctrl: %s\n", text.c_str());
    std::fflush(stderr);
}

void print(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

std::string program_path() {
    char exe[4096];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    return n > 0 ? std::string(exe, static_cast<std::size_t>(n)) : std::string();
}

std::string folder_of(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool contains(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

// ---- processes and ports ---------------------------------------------------

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Of /proc/<pid>/stat: the parent, the state letter and the start time
// (fields 4, 3 and 22); false when there is no such process.
struct ProcessStat {
    pid_t parent = 0;
    char state = 0;
    unsigned long long start_time = 0;
};

bool process_stat(pid_t pid, ProcessStat& out) {
    const std::string text = read_text("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    for (int number = 3; number <= 22 && fields >> field; ++number) {
        if (number == 3) out.state = field.empty() ? 0 : field[0];
        else if (number == 4) out.parent = static_cast<pid_t>(std::atol(field.c_str()));
        else if (number == 22) out.start_time = std::strtoull(field.c_str(), nullptr, 10);
    }
    return out.start_time != 0;
}

std::vector<pid_t> all_processes() {
    std::vector<pid_t> pids;
    DIR* proc = ::opendir("/proc");
    if (!proc) return pids;
    while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        if (pid > 0 && *end == 0) pids.push_back(static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    return pids;
}

// The processes this one is the parent of (zombies included).
std::vector<pid_t> own_children() {
    std::vector<pid_t> children;
    for (pid_t pid : all_processes()) {
        ProcessStat stat;
        if (process_stat(pid, stat) && stat.parent == ::getpid()) children.push_back(pid);
    }
    return children;
}

// The processes that hold a listening TCP socket (IPv4 or IPv6) on the
// port, as far as this user may look into them; `listening` tells whether
// anything listens at all.
std::vector<pid_t> listeners_of(int port, bool* listening = nullptr) {
    std::set<std::string> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::istringstream lines(read_text(table));
        std::string line;
        std::getline(lines, line);  // the heading
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
                  inode))
                continue;
            const std::size_t colon = local.rfind(':');
            if (state != "0A" || colon == std::string::npos) continue;
            if (std::strtol(local.c_str() + colon + 1, nullptr, 16) == port) inodes.insert("socket:[" + inode + "]");
        }
    }
    if (listening) *listening = !inodes.empty();
    std::vector<pid_t> holders;
    if (inodes.empty()) return holders;
    for (pid_t pid : all_processes()) {
        const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
        DIR* fds = ::opendir(folder.c_str());
        if (!fds) continue;
        while (dirent* entry = ::readdir(fds)) {
            char target[64];
            ssize_t n = ::readlinkat(::dirfd(fds), entry->d_name, target, sizeof target - 1);
            if (n <= 0) continue;
            if (inodes.count(std::string(target, static_cast<std::size_t>(n)))) {
                holders.push_back(pid);
                break;
            }
        }
        ::closedir(fds);
    }
    return holders;
}

bool contains_pid(const std::vector<pid_t>& pids, pid_t pid) {
    return std::find(pids.begin(), pids.end(), pid) != pids.end();
}

// The other processes among the holders, as " (process 12, 34)" or "".
std::string other_processes(const std::vector<pid_t>& holders, pid_t own) {
    std::string list;
    for (pid_t pid : holders)
        if (pid != own) list += (list.empty() ? "" : ", ") + std::to_string(pid);
    return list.empty() ? "" : " (process " + list + ")";
}

// ---- the server a background instance started --------------------------------

// The record of the server a background instance started and saw answer:
// "<pid> <start time>" in "nvsockctrl.<port base>.server" beside the events.
std::string record_path(const winsys::EventScope& scope) {
    const std::string folder = winsys::event_folder(scope);
    return folder.empty() ? "" : folder + "/nvsockctrl." + std::to_string(scope.port_base) + ".server";
}

void write_record(const winsys::EventScope& scope, pid_t pid, unsigned long long start_time) {
    const std::string path = record_path(scope);
    if (path.empty()) return;
    const std::string temp = path + ".new";
    const std::string text = std::to_string(pid) + " " + std::to_string(start_time) + "\n";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) ::unlink(temp.c_str());
}

// Whether the server in the record still runs (the same process, not a new
// one with its number).
bool recorded_server_runs(const winsys::EventScope& scope) {
    const std::string path = record_path(scope);
    if (path.empty()) return false;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) return false;
    std::istringstream fields(read_text(path));
    long pid = 0;
    unsigned long long start_time = 0;
    if (!(fields >> pid >> start_time) || pid <= 0) return false;
    ProcessStat stat;
    return process_stat(static_cast<pid_t>(pid), stat) && stat.start_time == start_time && stat.state != 'Z' &&
           stat.state != 'X';
}

// Sets "nvsockstopevent" only when the server holding it is the one a
// background instance started; a server started otherwise (from a console,
// as a service) that holds the port base is left running, with a message.
// False when it refused.
bool stop_background_server(const winsys::EventScope& scope) {
    if (!winsys::named_event_held(winsys::kServerStopEvent, scope)) return true;  // no server to stop
    if (recorded_server_runs(scope)) {
        winsys::set_named_event(winsys::kServerStopEvent, scope);
        return true;
    }
    const std::vector<pid_t> holders = listeners_of(scope.port_base + kWebPortOffset);
    message("the server at port base " + std::to_string(scope.port_base) + other_processes(holders, 0) +
            " was not started by nvsockctrl; it is not stopped");
    return false;
}

// Ends a server this program started and that does not answer.
void end_process(pid_t pid) {
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 250; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        pause_ms(20);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// After "nvsock -s" detached: waits until the detached server (a child of
// this process, which is its subreaper) answers on its web port, and tells
// why it did not. The server's process id, or -1.
pid_t wait_until_answering(pid_t server, int port_base) {
    const int port = port_base + kWebPortOffset;
    const std::string where = "port " + std::to_string(port) + " of port base " + std::to_string(port_base);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAnswerWaitMs);
    for (;;) {
        int status = 0;
        if (::waitpid(server, &status, WNOHANG) == server) {
            std::string how = WIFEXITED(status) ? "exit code " + std::to_string(WEXITSTATUS(status))
                                                : "signal " + std::to_string(WTERMSIG(status));
            bool listening = false;
            const std::vector<pid_t> holders = listeners_of(port, &listening);
            message("the server ended at its start (" + how + ")" +
                    (listening ? ": another server" + other_processes(holders, server) + " answers on " + where
                               : "; the system log tells why"));
            return -1;
        }
        if (contains_pid(listeners_of(port), server)) return server;
        if (std::chrono::steady_clock::now() > deadline) {
            end_process(server);
            message("the server did not answer on " + where + " within " + std::to_string(kAnswerWaitMs / 1000) +
                    " s and was stopped");
            return -1;
        }
        pause_ms(50);
    }
}

// Runs "nvsock <option>" in the program's folder and waits for it; its
// output goes where ours goes.
bool run_server_command(const std::string& folder, const char* option) {
    sfl_process_options options;
    options.workdir = folder;
    sfl_process* process = sfl_process_start({folder + "/nvsock", option}, options);
    if (!process) {
        message("Could not launch nvsock");
        return false;
    }
    sfl_process_status status = sfl_process_wait(process, kServerCommandWaitMs);
    bool ok = status == SFL_PROCESS_ENDED && process->exit_code == 0;
    if (status == SFL_PROCESS_RUNNING) {
        message(std::string("nvsock ") + option + " did not end");
        sfl_process_terminate(process);
    }
    sfl_process_release(process);
    return ok;
}

// Starts or stops the service "nvsock" and follows it while it is pending:
// a dot a second, then " Ok" or " Failed".
bool control_service(bool start) {
    std::unique_ptr<winsys::ServiceBackend> backend = winsys::service_backend_open();
    if (!backend) {
        std::printf("nvsockctrl: OpenSCManager failed: %s\n", error_text(errno).c_str());
        return false;
    }
    auto not_installed = [] {
        std::printf("nvsockctrl: OpenService '%s' failed: %s\n", kServiceName, error_text(ENOENT).c_str());
        return false;
    };
    if (backend->query(kServiceName) == winsys::ServiceState::not_installed) return not_installed();

    std::string detail;
    errno = 0;
    winsys::ServiceError error = start ? backend->start(kServiceName, &detail) : backend->stop(kServiceName, &detail);
    int code = errno;
    if (error == winsys::ServiceError::not_installed) return not_installed();
    if (error == winsys::ServiceError::access_denied) {
        std::printf(start ? "nvsock: you are not allowed to run service '%s'\n"
                          : "nvsock: you are not allowed to stop service '%s'\n",
                    kServiceName);
        return false;
    }
    if (start && error == winsys::ServiceError::already_running) {
        std::printf("nvsock: service '%s' already running\n", kServiceName);
        return false;
    }
    if (!start && error == winsys::ServiceError::not_running) {
        std::printf("nvsock: service '%s' is not running\n", kServiceName);
        return false;
    }
    if (error != winsys::ServiceError::none) {
        std::printf(start ? "nvsock: error %i running service '%s'\n" : "nvsock: error %i stopping service '%s'\n",
                    code, kServiceName);
        if (!detail.empty()) message(detail);
        return false;
    }

    std::printf(start ? "nvsock: starting service '%s'..." : "nvsock: stopping service '%s'...", kServiceName);
    std::fflush(stdout);
    const winsys::ServiceState pending =
        start ? winsys::ServiceState::start_pending : winsys::ServiceState::stop_pending;
    const winsys::ServiceState wanted = start ? winsys::ServiceState::running : winsys::ServiceState::stopped;
    const auto deadline = std::chrono::steady_clock::now() + kPendingLimit;
    winsys::ServiceState state = backend->query(kServiceName);
    while (state == pending && std::chrono::steady_clock::now() < deadline) {
        print(".");
        winsys::service_wait(*backend, kServiceName, wanted, 1000);
        state = backend->query(kServiceName);
    }
    bool ok = state == wanted;
    print(ok ? " Ok\n" : " Failed\n");
    return ok;
}

// Background mode: holds the instance lock and its stop event, starts the
// server detached and waits until the stop event is set or the session
// ends (SIGTERM, SIGHUP, SIGINT), which stops the server too.
int background_mode(const std::string& folder, const winsys::EventScope& scope) {
    bool busy = false;
    // The lock and the stop event come first: a server started without them
    // could not be stopped through this instance.
    std::optional<winsys::NamedLock> lock = winsys::NamedLock::acquire(kBackgroundLock, scope, &busy);
    if (!lock) {
        message(busy ? "background service already running" : "could not create stop event");
        return kExitFailed;
    }
    std::optional<winsys::NamedEvent> stop_event = winsys::NamedEvent::create(winsys::kControlStopEvent, scope);
    if (!stop_event) {
        message("could not create stop event");
        return kExitFailed;
    }
    winsys::console_handler_install();

    // The server that "nvsock -s" detaches becomes a child of this process
    // when the process started here ends, so that its number is known.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    sfl_process_options options;
    options.workdir = folder;
    sfl_process* process = sfl_process_start({folder + "/nvsock", "-s"}, options);
    pid_t server = -1;
    if (process) {
        // nvsock -s detaches: the process started here ends at once and the
        // server goes on in its own session.
        const pid_t starter = process->pid;
        sfl_process_status status = sfl_process_wait(process, kDetachWaitMs);
        if (status == SFL_PROCESS_RUNNING) {
            server = starter;
        } else if (status == SFL_PROCESS_ENDED && process->exit_code == 0) {
            const std::vector<pid_t> children = own_children();
            if (!children.empty()) server = children.front();
        } else {
            message(status == SFL_PROCESS_ENDED ? "nvsock -s ended with exit code " + std::to_string(process->exit_code)
                                                : "nvsock -s ended by a signal");
        }
        sfl_process_release(process);
        if (server > 0) server = wait_until_answering(server, scope.port_base);
    }
    ProcessStat stat;
    if (server <= 0 || !process_stat(server, stat)) {
        print("Error running server process!\n");
        winsys::console_handler_remove();
        return kExitFailed;
    }
    write_record(scope, server, stat.start_time);

    bool background = true;
    while (!stop_event->is_set()) {
        if (winsys::console_stop_requested()) {
            winsys::console_stop_clear();
            if (background) {
                stop_background_server(scope);
                background = false;
            }
            break;
        }
        // The server and what it started become ours to collect when they end.
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        pause_ms(100);
    }
    winsys::console_handler_remove();
    return kExitDone;
}

// Starts "nvsockctrl -w95start" in a session of its own, without waiting.
bool start_silent(const std::string& folder) {
    sfl_process_options options;
    options.workdir = folder;
    options.new_session = true;
    options.output_file = "/dev/null";
    sfl_process* process = sfl_process_start({folder + "/nvsockctrl", "-w95start"}, options);
    if (!process) {
        message("Could not launch nvsockctrl");
        return false;
    }
    sfl_process_release(process);
    return true;
}

}  // namespace

Switches parse_switches(const std::vector<std::string>& args) {
    std::string line;
    for (std::size_t i = 0; i < args.size(); ++i) line += (i ? " " : "") + args[i];

    Switches s;
    static constexpr const char* kMysql = "-mysql[";
    const std::size_t mysql_length = std::strlen(kMysql);
    std::string text;
    std::size_t from = 0;
    for (;;) {
        std::size_t at = line.find(kMysql, from);
        if (at == std::string::npos) {
            text += line.substr(from);
            break;
        }
        text += line.substr(from, at - from);
        text += ' ';  // the pieces around a cut never join into a switch
        std::size_t open = at + mysql_length;
        std::size_t close = line.find(']', open);
        if (close == std::string::npos) break;  // to the end: no command
        if (!s.mysql) {
            s.mysql = true;
            s.mysql_command = line.substr(open, close - open);
        }
        from = close + 1;
    }

    s.background_start = contains(text, "-w95srv") || contains(text, "-w95start") || contains(text, "-bgrun");
    s.background_stop = contains(text, "-w95stop") || contains(text, "-bgstop");
    s.basic_stop = contains(text, "-basicstop");
    s.install = contains(text, "-i");
    s.uninstall = contains(text, "-u");
    s.service_start = contains(text, "-srvstart");
    s.service_stop = contains(text, "-srvstop");
    s.quit_all = contains(text, "-quitall");
    s.silent_start = contains(text, "-w95silentsrv");
    return s;
}

std::string error_text(int code) {
    const char* text = strerrordesc_np(code);
    if (!text || !*text) return "";
    char buffer[1024];
    int length = std::snprintf(buffer, sizeof buffer, "%s (0x%x)", text, static_cast<unsigned>(code));
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof buffer) return "";
    return buffer;
}

int configured_port_base(const std::string& folder) {
    sfl_symtab* table = sfl_symtab_new();
    sfl_config_file_load(table, folder + "/nvsock.cfg");
    std::string value = sfl_symtab_value(table, "server:portbase", "");
    if (value.empty()) {
        // As the server reads it: the defaults file fills in what nvsock.cfg leaves out.
        std::string defaults = sfl_symtab_value(table, "server:defaults", "defaults.cfg");
        if (!defaults.empty() && defaults.front() != '/') defaults = folder + "/" + defaults;
        sfl_symtab* extra = sfl_symtab_new();
        if (sfl_config_file_load(extra, defaults)) value = sfl_symtab_value(extra, "server:portbase", "");
        sfl_symtab_delete(extra);
    }
    sfl_symtab_delete(table);
    return std::atoi(value.c_str());
}

int run(const std::vector<std::string>& args) {
    std::string program = program_path();
    std::string folder = program.empty() ? std::string(".") : folder_of(program);
    if (::chdir(folder.c_str()) != 0) {
        message("cannot change to " + folder + ": " + error_text(errno));
        return kExitFailed;
    }
    const Switches s = parse_switches(args);
    const bool background_class = winsys::platform_class() == winsys::PlatformClass::background;
    winsys::EventScope scope;
    scope.port_base = configured_port_base(folder);

    int code = kExitDone;
    auto failed = [&code] { code = std::max(code, kExitFailed); };

    bool background = false;
    if (s.background_start) {
        background = true;
        print("Starting nvsock as background service...\n");
        pause_ms(1000);
    }
    if (s.background_stop) {
        print("Stopping nvsock background service...\n");
        if (!stop_background_server(scope)) code = std::max(code, kExitRefused);
    }
    if (s.basic_stop) {
        print("Stopping nvsock basic process...\n");
        // Private servers run at port bases this program cannot know.
        winsys::set_named_event_every_base(winsys::kServerAltStopEvent, scope);
    }
    if (s.mysql && background_class) {
        // It would run any command with this program's rights.
        message("-mysql is not supported, nothing started");
        code = kExitRefused;
    }
    if (s.install) {
        if (background_class) {
            std::string error;
            if (!winsys::autostart_entry_write("nvsockctrl", {program, "-w95srv"}, &error)) {
                message("cannot write the autostart entry " + winsys::autostart_entry_path("nvsockctrl") + ": " +
                        error);
                failed();
            }
        } else if (!run_server_command(folder, "-i")) {
            failed();
        }
    }
    if (s.uninstall) {
        if (background_class) {
            if (!stop_background_server(scope)) code = std::max(code, kExitRefused);
            if (!winsys::autostart_entry_remove("nvsockctrl")) {
                message("cannot remove the autostart entry " + winsys::autostart_entry_path("nvsockctrl") + ": " +
                        error_text(errno));
                failed();
            }
        } else if (!run_server_command(folder, "-u")) {
            failed();
        }
    }
    if (s.service_start && !background_class && !control_service(true)) failed();
    if (s.service_stop && !background_class && !control_service(false)) failed();
    if (s.quit_all && winsys::set_named_event(winsys::kControlStopEvent, scope)) {
        // Up to 4000 ms for the background instance to end.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(4000);
        while (winsys::named_lock_held(kBackgroundLock, scope) && std::chrono::steady_clock::now() < deadline)
            pause_ms(20);
    }
    if (s.silent_start && background_class) {
        if (!start_silent(folder)) failed();
        return code;
    }
    if (background) code = std::max(code, background_mode(folder, scope));
    return code;
}

}  // namespace svcctl
