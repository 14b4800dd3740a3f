// Our own service backend for machines without systemd: a service record,
// a detached supervisor that runs the server, a PID file and a status file.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/sfl/sfl_file.h"
#include "platform/sfl/sfl_process.h"
#include "platform/winsys/service.h"
#include "platform/winsys/service_internal.h"
#include "platform/winsys/stop_event.h"

namespace winsys {
namespace {

bool set_message(std::string* message, const std::string& text) {
    if (message) *message = text;
    return false;
}

using detail::service_check;
using detail::service_text;

ServiceError fail(std::string* message, ServiceError error, const std::string& text) {
    return detail::service_fail(message, error, text);
}

bool name_valid(std::string_view name) { return event_name_valid(name); }

std::string default_root() {
    if (const char* root = std::getenv("NV_SERVICE_ROOT"); root && *root) return root;
    if (::geteuid() == 0) return "/var/lib/norvia/services";
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state)
        return std::string(state) + "/norvia/services";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.local/state/norvia/services";
}

bool make_folders(const std::string& path) {
    std::string partial;
    std::size_t start = 0;
    // For "/a/b" the prefixes are "", "/a" and "/a/b"; the empty one is skipped. Folders that
    // exist already are accepted through EEXIST, and since a plain file gives EEXIST too, the stat
    // at the end checks that the result is a folder.
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        partial = path.substr(0, slash);
        if (!partial.empty() && ::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
        start = slash + 1;
    }
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::size_t format_number(char* out, long value);

// The start time (field 22 of /proc/<pid>/stat) and the state letter of a
// process; 0 when it does not exist.  Only async-signal-safe calls, as the
// supervisor uses it too.
long process_start_time(pid_t pid, char* state = nullptr) {
    char path[48] = "/proc/";
    std::size_t length = 6 + format_number(path + 6, pid);
    std::memcpy(path + length, "/stat", 6);
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[1024];
    ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0) return 0;
    text[n] = 0;
    char* close = nullptr;
    // The name in parentheses may itself hold blanks and ")", so the fields are counted from the
    // last ")". For "12 (a) b) S 1" that puts close[2] at the "S".
    for (char* c = text; *c; ++c)
        if (*c == ')') close = c;
    if (!close || !close[1] || !close[2]) return 0;
    if (state) *state = close[2];
    // Fields after the name: 3 (state) ... 22 (start time).
    int field = 3;
    // c starts at the state letter, field 3, and moves on one field per blank, so 19 blanks lead
    // to the start time. A text that ends before field 22 gives 0.
    char* c = close + 2;
    while (*c && field < 22) {
        if (*c++ == ' ') ++field;
    }
    long value = 0;
    while (*c >= '0' && *c <= '9') value = value * 10 + (*c++ - '0');
    return value;
}

// Whether the process recorded with that start time still runs (a zombie,
// or a new process that got the same number, does not count).
bool process_alive(pid_t pid, long start_time) {
    // kill treats 0 and negative numbers as process groups, and 0 is what read_pids gives for a
    // missing entry.
    if (pid <= 0) return false;
    if (::kill(pid, 0) != 0 && errno != EPERM) return false;
    char state = 0;
    long now = process_start_time(pid, &state);
    if (now == 0) return false;  // gone between the two looks
    if (start_time > 0 && now != start_time) return false;
    return state != 'Z' && state != 'X';
}

// Digits of a number into a buffer, for the supervisor (no library calls).
std::size_t format_number(char* out, long value) {
    char digits[24];
    int count = 0;
    // Negative values are written as 0. The result has no final NUL and can take up to 23
    // characters, for which the caller provides the room.
    if (value < 0) value = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value && count < 23);
    std::size_t length = 0;
    while (count > 0) out[length++] = digits[--count];
    return length;
}

void write_small_file(const char* path, const char* data, std::size_t length) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    while (length > 0) {
        ssize_t n = ::write(fd, data, length);
        if (n <= 0) break;
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    ::close(fd);
}

// Whether the status file asks for a stop (the backend writes STOP_PENDING).
bool stop_asked(const char* status_path) {
    int fd = ::open(status_path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[16] = {};
    ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    // Both STOP_PENDING and STOPPED begin with these four letters; a missing or shorter file
    // counts as no request.
    return n >= 4 && std::memcmp(text, "STOP", 4) == 0;
}

struct Record {
    ServiceSpec spec;
    std::string runtime_dir;  // folder of the stop event
};

// Keeps its knowledge of a service in files "<root>/<name>." with the endings service, pid, status
// and log, and just the root in memory, so another process with the same root can query or stop
// what this one started. launch forks a middle process that forks the supervisor and ends; the
// supervisor forks the server, writes the PID file and waits. The status file is shared: start and
// stop write the pending states, the supervisor writes restarts and the end, and the server gets
// its path in NV_SERVICE_STATUS_FILE.
class OwnBackend : public ServiceBackend {
public:
    explicit OwnBackend(std::string root) : root_(std::move(root)) {}

    const char* kind() const override { return "own"; }

    ServiceError install(const ServiceSpec& spec, std::string* message) override {
        if (!name_valid(spec.name)) return fail(message, ServiceError::bad_spec, "invalid service name");
        if (spec.command.empty()) return fail(message, ServiceError::bad_spec, "no program given");
        // The record holds one setting per line, so a line break inside a value would add a line:
        // an env entry "A=1", a line feed and "arg=-x" would come back from load as an extra
        // argument.
        for (const auto& text : collect_texts(spec))
            if (text.find_first_of("\r\n") != std::string::npos)
                return fail(message, ServiceError::bad_spec, "line break in the service settings");
        std::string program = sfl_process_find_program(spec.command[0], spec.workdir);
        if (program.empty() || program.front() != '/')
            return fail(message, ServiceError::bad_spec, "program not found: " + spec.command[0]);
        if (!make_folders(root_)) {
            ServiceError error = errno == EACCES ? ServiceError::access_denied : ServiceError::failed;
            return fail(message, error, "cannot create " + root_ + ": " + std::strerror(errno));
        }
        if (sfl_file_exists(path(spec.name, "service")))
            return fail(message, ServiceError::already_installed,
                        service_text(spec.name, "is installed already"));
        std::string out;
        out += "name=" + spec.name + "\n";
        out += "display_name=" + spec.display_name + "\n";
        out += "workdir=" + spec.workdir + "\n";
        out += "stop_event=" + spec.stop_event + "\n";
        out += "port_base=" + std::to_string(spec.port_base) + "\n";
        // The server and whoever stops it later must meet in one event folder.
        EventScope scope;
        scope.port_base = spec.port_base;
        // launch passes this folder to the server as NV_RUNTIME_DIR and stop uses it as the
        // scope's folder, so both take it from the record.
        out += "runtime_dir=" + event_folder(scope) + "\n";
        out += std::string("restart_on_crash=") + (spec.restart_on_crash ? "1" : "0") + "\n";
        out += "arg=" + program + "\n";
        for (std::size_t i = 1; i < spec.command.size(); ++i) out += "arg=" + spec.command[i] + "\n";
        for (const auto& entry : spec.env) out += "env=" + entry + "\n";
        std::string error;
        if (!sfl_file_replace(path(spec.name, "service"), out, &error, 0600)) {
            ServiceError kind = errno == EACCES ? ServiceError::access_denied : ServiceError::failed;
            return fail(message, kind, error);
        }
        return ServiceError::none;
    }

    ServiceError remove(std::string_view name, std::string* message) override {
        if (ServiceError error = service_check(query(name), "remove", name, message);
            error != ServiceError::none)
            return error;
        // The record goes first, since query takes a service without it as not installed. If this
        // fails, the other files are left as they were; the log is not removed.
        if (::unlink(path(name, "service").c_str()) != 0) {
            ServiceError kind = errno == EACCES ? ServiceError::access_denied : ServiceError::failed;
            return fail(message, kind,
                        std::string("cannot remove the service record: ") + std::strerror(errno));
        }
        ::unlink(path(name, "pid").c_str());
        ::unlink(path(name, "status").c_str());
        return ServiceError::none;
    }

    ServiceError start(std::string_view name, std::string* message) override {
        Record record;
        ServiceState state = load(name, &record, message) ? query(name) : ServiceState::not_installed;
        if (ServiceError error = service_check(state, "start", name, message); error != ServiceError::none)
            return error;
        return launch(record, message);
    }

    ServiceError stop(std::string_view name, std::string* message) override {
        Record record;
        ServiceState state = load(name, &record, message) ? query(name) : ServiceState::not_installed;
        if (ServiceError error = service_check(state, "stop", name, message); error != ServiceError::none)
            return error;
        std::string status = path(name, "status");
        // This has to come before the event or the signal: a server ended by SIGTERM looks like a
        // crash, and stop_asked must then find STOP_PENDING, or the supervisor could start the
        // server again.
        write_small_file(status.c_str(), "STOP_PENDING 0\n", 15);
        EventScope scope;
        scope.port_base = record.spec.port_base;
        scope.folder = record.runtime_dir;
        if (!set_named_event(record.spec.stop_event, scope)) {
            // No stop event (yet): ask the server to end through its console handler.
            Pids pids = read_pids(name);
            // Comparing the start time keeps the signal from a process that merely got the old
            // number.
            if (process_alive(pids.server, pids.server_start) && ::kill(pids.server, SIGTERM) != 0) {
                ServiceError kind = errno == EPERM ? ServiceError::access_denied : ServiceError::failed;
                return fail(message, kind, std::string("cannot stop the server: ") + std::strerror(errno));
            }
        }
        return ServiceError::none;
    }

    ServiceState query(std::string_view name) override {
        // The name is tested before it becomes part of a path; remove relies on this, as it calls
        // query first.
        if (!name_valid(name) || !sfl_file_exists(path(name, "service"))) return ServiceState::not_installed;
        Pids pids = read_pids(name);
        bool server_alive = process_alive(pids.server, pids.server_start);
        bool supervisor_alive = process_alive(pids.supervisor, pids.supervisor_start);
        // With both processes gone the status file is not read, so a RUNNING left behind by a
        // power cut does not count.
        if (!server_alive && !supervisor_alive) return ServiceState::stopped;
        std::string status = sfl_file_read_all(path(name, "status")).value_or("");
        // The supervisor alone is alive between a crash and the next start, when the status says
        // START_PENDING, and shortly before it ends, when it says STOPPED.
        if (!server_alive)
            return status.rfind("STOP", 0) == 0 ? ServiceState::stop_pending : ServiceState::start_pending;
        // This class writes START_PENDING, STOP_PENDING and STOPPED but not RUNNING; that has to
        // come from the server through its status file.
        if (status.rfind("RUNNING", 0) == 0) return ServiceState::running;
        if (status.rfind("STOP", 0) == 0) return ServiceState::stop_pending;
        return ServiceState::start_pending;
    }

private:
    std::string path(std::string_view name, const char* extension) const {
        return root_ + "/" + std::string(name) + "." + extension;
    }

    static std::vector<std::string> collect_texts(const ServiceSpec& spec) {
        // These are the texts that install writes as lines; a new text setting in the record has
        // to be added here as well, to be checked for line breaks.
        std::vector<std::string> texts = {spec.name, spec.display_name, spec.workdir, spec.stop_event};
        texts.insert(texts.end(), spec.command.begin(), spec.command.end());
        texts.insert(texts.end(), spec.env.begin(), spec.env.end());
        return texts;
    }

    bool load(std::string_view name, Record* record, std::string* message) const {
        if (!name_valid(name)) return set_message(message, "invalid service name");
        auto text = sfl_file_read_all(path(name, "service"));
        if (!text) return false;
        ServiceSpec& spec = record->spec;
        spec = ServiceSpec{};
        std::size_t start = 0;
        while (start < text->size()) {
            std::size_t end = text->find('\n', start);
            if (end == std::string::npos) end = text->size();
            std::string line = text->substr(start, end - start);
            start = end + 1;
            auto equals = line.find('=');
            if (equals == std::string::npos) continue;
            // Splitting at the first "=" keeps later ones in the value: "env=LANG=C" gives the key
            // "env" and the value "LANG=C".
            std::string key = line.substr(0, equals), value = line.substr(equals + 1);
            if (key == "name") spec.name = value;
            else if (key == "display_name") spec.display_name = value;
            else if (key == "workdir") spec.workdir = value;
            else if (key == "stop_event") spec.stop_event = value;
            else if (key == "port_base") spec.port_base = std::atoi(value.c_str());
            else if (key == "runtime_dir") record->runtime_dir = value;
            else if (key == "restart_on_crash") spec.restart_on_crash = value == "1";
            else if (key == "arg") spec.command.push_back(value);
            else if (key == "env") spec.env.push_back(value);
        }
        return !spec.command.empty();
    }

    // The PID file: server, supervisor and their start times.
    struct Pids {
        pid_t server = 0, supervisor = 0;
        long server_start = 0, supervisor_start = 0;
    };

    Pids read_pids(std::string_view name) const {
        std::string text = sfl_file_read_all(path(name, "pid")).value_or("");
        long values[4] = {0, 0, 0, 0};
        const char* c = text.c_str();
        // For "120 118 5000 4990" the server is 120, started at 5000, and the supervisor is 118,
        // started at 4990. Reading stops where no number follows; the rest stay 0, and a PID of 0
        // counts as not running.
        for (long& value : values) {
            char* end = nullptr;
            value = std::strtol(c, &end, 10);
            if (end == c) break;
            c = end;
        }
        Pids pids;
        pids.server = static_cast<pid_t>(values[0]);
        pids.supervisor = static_cast<pid_t>(values[1]);
        pids.server_start = values[2];
        pids.supervisor_start = values[3];
        return pids;
    }

    ServiceError launch(const Record& record, std::string* message) {
        const ServiceSpec& spec = record.spec;
        std::string program = spec.command[0];
        std::string workdir = spec.workdir;
        // "/srv/app/server" gives "/srv/app"; "/server" gives an empty text, which the next line
        // turns into "/".
        if (workdir.empty()) workdir = program.substr(0, program.rfind('/'));
        if (workdir.empty()) workdir = "/";
        std::string status_path = path(spec.name, "status");
        std::string pid_path = path(spec.name, "pid");
        std::string log_path = path(spec.name, "log");

        // Everything the forked processes use is prepared here: after fork
        // only async-signal-safe calls are made.
        std::vector<std::string> extra;
        if (!record.runtime_dir.empty()) extra.push_back("NV_RUNTIME_DIR=" + record.runtime_dir);
        extra.insert(extra.end(), spec.env.begin(), spec.env.end());
        extra.push_back("NV_SERVICE_STATUS_FILE=" + status_path);
        std::vector<std::string> env_texts = sfl_process_environment(extra);
        std::vector<char*> envp, argv;
        // The pointers lead into env_texts and args, so neither may change from here until the
        // fork has its copy of the memory.
        for (auto& text : env_texts) envp.push_back(text.data());
        envp.push_back(nullptr);
        std::vector<std::string> args = spec.command;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        const bool restart = spec.restart_on_crash;

        ::unlink(pid_path.c_str());
        // Written before the fork, so that the status of an earlier run is not taken for this one
        // and this text cannot overwrite what the new processes write.
        write_small_file(status_path.c_str(), "START_PENDING 0\n", 16);

        int report[2];
        // The pipe brings back the result of execve: success closes the server's write end through
        // close-on-exec, while a failure sends errno first.
        if (::pipe2(report, O_CLOEXEC) != 0)
            return fail(message, ServiceError::failed, std::string("pipe: ") + std::strerror(errno));
        pid_t middle = ::fork();
        if (middle < 0) {
            ::close(report[0]);
            ::close(report[1]);
            return fail(message, ServiceError::failed, std::string("fork: ") + std::strerror(errno));
        }
        if (middle == 0) {
            // Leave the caller's session, then hand the work to a supervisor
            // that init adopts.
            ::close(report[0]);
            ::setsid();
            int null_fd = ::open("/dev/null", O_RDWR);
            if (null_fd >= 0) {
                ::dup2(null_fd, 0);
                ::dup2(null_fd, 1);
                ::dup2(null_fd, 2);
                // If the caller ran with one of 0 to 2 closed, null_fd can be that number itself
                // and has to stay open.
                if (null_fd > 2) ::close(null_fd);
            }
            pid_t supervisor = ::fork();
            if (supervisor != 0) ::_exit(supervisor > 0 ? 0 : 1);
            supervise(argv.data(), envp.data(), program.c_str(), workdir.c_str(), status_path.c_str(),
                      pid_path.c_str(), log_path.c_str(), restart, report[1]);
        }
        ::close(report[1]);
        int middle_status = 0;
        while (::waitpid(middle, &middle_status, 0) < 0 && errno == EINTR) {
        }
        // The read blocks until data comes or the last write end is closed, which is why the
        // caller's own end was closed above. A whole int is the errno of a failed chdir or execve.
        int exec_error = 0;
        ssize_t got;
        do {
            got = ::read(report[0], &exec_error, sizeof exec_error);
        } while (got < 0 && errno == EINTR);
        ::close(report[0]);
        if (!WIFEXITED(middle_status) || WEXITSTATUS(middle_status) != 0) {
            write_small_file(status_path.c_str(), "STOPPED 1\n", 10);
            return fail(message, ServiceError::failed, "cannot start the supervisor");
        }
        if (got == sizeof exec_error) {
            return fail(message, ServiceError::failed,
                        "cannot start " + program + ": " + std::strerror(exec_error));
        }
        return ServiceError::none;
    }

    // Runs in the detached supervisor: starts the server, records its PID,
    // waits for it and, when asked to, starts it again after a crash.
    [[noreturn]] static void supervise(char* const* argv, char* const* envp, const char* program,
                                       const char* workdir, const char* status_path, const char* pid_path,
                                       const char* log_path, bool restart, int report_fd) {
        // Counts over the supervisor's whole life and is not reset by a long run: with restart
        // set, the server is started at most six times.
        int restarts = 0;
        for (;;) {
            pid_t server = ::fork();
            if (server == 0) {
                int log_fd = ::open(log_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
                // The copies at 1 and 2 lack close-on-exec and stay open in the server, while
                // log_fd itself closes. Without a log the output keeps going where the
                // supervisor's goes.
                if (log_fd >= 0) {
                    ::dup2(log_fd, 1);
                    ::dup2(log_fd, 2);
                }
                struct sigaction action {};
                action.sa_handler = SIG_DFL;
                sigemptyset(&action.sa_mask);
                // Ignored signals and the signal mask are kept across execve, so both are reset.
                // The calls for SIGKILL and SIGSTOP fail, which does no harm.
                for (int signal_number = 1; signal_number < NSIG; ++signal_number)
                    ::sigaction(signal_number, &action, nullptr);
                sigset_t none;
                sigemptyset(&none);
                ::sigprocmask(SIG_SETMASK, &none, nullptr);
                // Nothing of the caller's stays open in the server (the
                // report pipe closes on exec by itself).
                if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0)
                    for (int fd = 3; fd < 4096; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
                int error = 0;
                if (::chdir(workdir) == 0) {
                    ::execve(program, argv, envp);
                }
                error = errno;
                // The descriptors were marked close-on-exec rather than closed, so the pipe is
                // still open here after a failure. In a restart report_fd is -1, and a failure
                // shows just as exit code 127.
                if (report_fd >= 0) {
                    ssize_t ignored = ::write(report_fd, &error, sizeof error);
                    (void)ignored;
                }
                ::_exit(127);
            }
            if (server > 0) {
                // Four numbers of at most 23 digits and four separators take 96 characters. The
                // server keeps its entry in /proc even if it has ended already, as it is not
                // reaped before the waitpid below.
                char text[128];
                std::size_t length = format_number(text, server);
                text[length++] = ' ';
                length += format_number(text + length, ::getpid());
                text[length++] = ' ';
                length += format_number(text + length, process_start_time(server));
                text[length++] = ' ';
                length += format_number(text + length, process_start_time(::getpid()));
                text[length++] = '\n';
                write_small_file(pid_path, text, length);
            }
            if (report_fd >= 0) {
                ::close(report_fd);  // the caller reads the end of the pipe once the server runs
                // The PID file is written before this close, so the PIDs can be read once start
                // returns. -1 keeps a restart from using the closed number.
                report_fd = -1;
            }
            if (server < 0) {
                write_small_file(status_path, "STOPPED 1\n", 10);
                ::_exit(1);
            }
            int status = 0;
            while (::waitpid(server, &status, 0) < 0 && errno == EINTR) {
            }
            bool crashed = WIFSIGNALED(status);
            // A server ended by SIGTERM from stop counts as crashed too, and the status file tells
            // the two cases apart. A normal exit is not restarted, whatever its code.
            if (crashed && restart && restarts < 5 && !stop_asked(status_path)) {
                ++restarts;
                write_small_file(status_path, "START_PENDING 0\n", 16);
                struct timespec pause {
                    1, 0
                };
                ::nanosleep(&pause, nullptr);
                continue;
            }
            char text[32] = "STOPPED ";
            std::size_t length = 8;
            // An end by signal 11 gives "STOPPED 139" (128 + 11), an exit with 3 gives "STOPPED
            // 3".
            length += format_number(text + length, crashed ? 128 + WTERMSIG(status) : WEXITSTATUS(status));
            text[length++] = '\n';
            // Written before the PID file goes and the supervisor ends, so the exit code is in
            // place before query can answer STOPPED.
            write_small_file(status_path, text, length);
            ::unlink(pid_path);
            ::_exit(0);
        }
    }

    std::string root_;
};

}  // namespace

std::unique_ptr<ServiceBackend> service_backend_own(const std::string& root) {
    return std::make_unique<OwnBackend>(root.empty() ? default_root() : root);
}

ServiceState service_wait(ServiceBackend& backend, std::string_view name, ServiceState wanted,
                          int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The state is asked for once even with a timeout of 0. A state that lasts less than the 10 ms
    // between two looks can be missed, and the caller has to compare the result with what it
    // wanted.
    ServiceState state = backend.query(name);
    while (state != wanted && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        state = backend.query(name);
    }
    return state;
}

}  // namespace winsys
