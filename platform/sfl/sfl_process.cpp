/*
 * Finds and starts child programs, follows them to their end and counts usable cores.
 * sfl_process_start resolves the program, builds arguments and environment, and spawns the child
 * with its own descriptors and signal settings. From then on sfl_process_state is the one place
 * that collects the exit; waiting polls it, and terminating builds on waiting. Start errors are
 * kept per thread, so the text must be fetched on the thread that made the call.
 */
#include "platform/sfl/sfl_process.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

extern char** environ;

namespace {

thread_local std::string t_process_error;

bool is_executable_file(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// Exactly one of exit code and signal is filled in, depending on how the child ended; any other
// status leaves the record as it was.
void record_exit(sfl_process* process, int status) {
    if (WIFEXITED(status)) {
        process->status = SFL_PROCESS_ENDED;
        process->exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        process->status = SFL_PROCESS_KILLED;
        process->signal = WTERMSIG(status);
    }
}

}  // namespace

std::string sfl_process_find_program(const std::string& name, const std::string& workdir) {
    if (name.empty()) return "";
    if (name.find('/') != std::string::npos) {
        if (name.front() == '/' || workdir.empty()) return is_executable_file(name) ? name : "";
        std::string path = workdir + "/" + name;
        return is_executable_file(path) ? path : "";
    }
    // A bare name is looked for in the working folder first and in PATH only after that.
    std::string local = (workdir.empty() ? std::string(".") : workdir) + "/" + name;
    if (is_executable_file(local)) {
        if (!workdir.empty()) return local;
        char cwd[4096];
        // Without a workdir the result is made absolute; if the current folder cannot be read, the
        // "./name" form is returned.
        if (::getcwd(cwd, sizeof cwd)) return std::string(cwd) + "/" + name;
        return local;
    }
    const char* path_variable = std::getenv("PATH");
    std::string paths = path_variable ? path_variable : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    // The test is <= so that an empty last entry counts: "/bin:" gives "/bin" and then ".", as an
    // empty entry stands for the current folder.
    while (start <= paths.size()) {
        std::size_t end = paths.find(':', start);
        if (end == std::string::npos) end = paths.size();
        std::string candidate = end > start ? paths.substr(start, end - start) : std::string(".");
        candidate += '/';
        candidate += name;
        if (is_executable_file(candidate)) return candidate;
        start = end + 1;
    }
    return "";
}

// Quotes only switch the meaning of blanks and are dropped: a"b c"d is the one word "ab cd", and
// "" is an empty word. There is no escape for a quote, and an unclosed one runs to the end of the
// text.
std::vector<std::string> sfl_process_split_words(std::string_view command) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false, quoted = false;
    for (char c : command) {
        if (c == '"') {
            quoted = !quoted;
            in_word = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (in_word) words.push_back(std::move(word));
            // A moved-from string has no defined content, so it is cleared before the next word.
            word.clear();
            in_word = false;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word) words.push_back(std::move(word));
    return words;
}

std::vector<std::string> sfl_process_environment(const std::vector<std::string>& extra) {
    std::vector<std::string> texts;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string text = *entry;
        bool replaced = false;
        for (const auto& add : extra) {
            auto equals = add.find('=');
            // The comparison includes the '=', so an extra "PATH=..." replaces PATH but not
            // PATHEXT. An extra entry without '=' replaces nothing and is still appended.
            if (equals != std::string::npos && text.compare(0, equals + 1, add, 0, equals + 1) == 0)
                replaced = true;
        }
        if (!replaced) texts.push_back(std::move(text));
    }
    texts.insert(texts.end(), extra.begin(), extra.end());
    return texts;
}

sfl_process* sfl_process_start(const std::vector<std::string>& argv,
                               const sfl_process_options& options) {
    t_process_error.clear();
    if (argv.empty()) {
        t_process_error = "no program given";
        return nullptr;
    }
    std::string program = sfl_process_find_program(argv[0], options.workdir);
    if (program.empty()) {
        t_process_error = "program not found: " + argv[0];
        return nullptr;
    }
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    std::vector<std::string> env_texts = sfl_process_environment(options.env);
    std::vector<char*> env;
    // These pointers lead into env_texts, which must stay unchanged until the spawn is done.
    for (auto& text : env_texts) env.push_back(text.data());
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // The child carries out the file actions in the order they are added. Output is opened before
    // the change of folder, so a relative output_file is resolved against the caller's folder, not
    // against workdir.
    if (options.null_input) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!options.output_file.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, options.output_file.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
        // Standard error joins standard output in the same file.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    // Descriptors the caller left inheritable (listening sockets among them)
    // must not keep ports and files open in the child.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!options.workdir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.workdir.c_str());
    // Blocked and ignored signals are inherited through exec, so the child gets an empty mask and
    // default handling for the signals listed below; otherwise a caller that ignores SIGPIPE would
    // pass that on.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.new_session) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attributes, flags);
    sigset_t empty_mask;
    sigemptyset(&empty_mask);
    posix_spawnattr_setsigmask(&attributes, &empty_mask);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD, SIGUSR1, SIGUSR2})
        sigaddset(&defaults, signal_number);
    posix_spawnattr_setsigdefault(&attributes, &defaults);

    pid_t pid = -1;
    int result =
        ::posix_spawn(&pid, program.c_str(), &actions, &attributes, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (result != 0) {
        t_process_error = "cannot start " + program + ": " + std::strerror(result);
        return nullptr;
    }
    auto* process = new sfl_process;
    process->pid = pid;
    return process;
}

sfl_process_status sfl_process_state(sfl_process* process) {
    if (!process) return SFL_PROCESS_UNKNOWN;
    // Once the end is recorded waitpid is not called again, as the system may give the pid to
    // another process.
    if (process->status != SFL_PROCESS_RUNNING) return process->status;
    int status = 0;
    pid_t result;
    do {
        // WNOHANG returns 0 while the child runs, which leaves the status unchanged.
        result = ::waitpid(process->pid, &status, WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result == process->pid) record_exit(process, status);
    else if (result < 0 && errno == ECHILD)
        process->status = SFL_PROCESS_ENDED;  // collected elsewhere
    return process->status;
}

sfl_process_status sfl_process_wait(sfl_process* process, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    auto pause = std::chrono::milliseconds(1);
    while (sfl_process_state(process) == SFL_PROCESS_RUNNING) {
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(pause);
        // The pauses grow 1, 2, 4, 8, 16, 32 ms and stay at 32, so a short run is noticed quickly
        // and a long one costs little.
        if (pause < std::chrono::milliseconds(20)) pause *= 2;
    }
    // Looks once more, so an end during the last pause still counts; a timeout of 0 is a plain
    // check.
    return sfl_process_state(process);
}

// True means that the child no longer runs, also when it had already ended. SIGTERM gives it
// grace_ms to finish; after SIGKILL it gets up to 5 seconds to be collected. The signals go to
// this one process, not to its children.
bool sfl_process_terminate(sfl_process* process, int grace_ms) {
    if (!process) return false;
    if (sfl_process_state(process) != SFL_PROCESS_RUNNING) return true;
    ::kill(process->pid, SIGTERM);
    if (sfl_process_wait(process, grace_ms) != SFL_PROCESS_RUNNING) return true;
    ::kill(process->pid, SIGKILL);
    return sfl_process_wait(process, 5000) != SFL_PROCESS_RUNNING;
}

void sfl_process_release(sfl_process* process) { delete process; }

std::string sfl_process_error_text() { return t_process_error; }

unsigned sfl_usable_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask counts the cores this process may use: bound to 2 of 8, it gives 2.
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    // hardware_concurrency may return 0 when the number is unknown, so at least 1 is given.
    return std::max(1u, std::thread::hardware_concurrency());
}
