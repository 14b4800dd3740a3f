#include "svcctl/nvsockctrl.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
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
// How long nvsock -i / -u may take.
constexpr int kServerCommandWaitMs = 300000;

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
    const winsys::ServiceState pending = start ? winsys::ServiceState::start_pending : winsys::ServiceState::stop_pending;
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

    sfl_process_options options;
    options.workdir = folder;
    sfl_process* process = sfl_process_start({folder + "/nvsock", "-s"}, options);
    bool started = process != nullptr;
    if (process) {
        // nvsock -s detaches: the process started here ends at once and the
        // server goes on in its own session.
        sfl_process_status status = sfl_process_wait(process, kDetachWaitMs);
        started = status == SFL_PROCESS_RUNNING || (status == SFL_PROCESS_ENDED && process->exit_code == 0);
        sfl_process_release(process);
    }
    if (!started) {
        print("Error running server process!\n");
        winsys::console_handler_remove();
        return kExitFailed;
    }

    bool background = true;
    while (!stop_event->is_set()) {
        if (winsys::console_stop_requested()) {
            winsys::console_stop_clear();
            if (background) {
                winsys::set_named_event(winsys::kServerStopEvent, scope);
                background = false;
            }
            break;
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
        text += ' ';   // the pieces around a cut never join into a switch
        std::size_t open = at + mysql_length;
        std::size_t close = line.find(']', open);
        if (close == std::string::npos) break;   // to the end: no command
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
        winsys::set_named_event(winsys::kServerStopEvent, scope);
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
                message("cannot write the autostart entry " + winsys::autostart_entry_path("nvsockctrl") + ": " + error);
                failed();
            }
        } else if (!run_server_command(folder, "-i")) {
            failed();
        }
    }
    if (s.uninstall) {
        if (background_class) {
            winsys::set_named_event(winsys::kServerStopEvent, scope);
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
