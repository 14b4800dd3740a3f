// Child processes started from an argument vector (no shell is involved, so
// no text of the arguments is ever interpreted).
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

struct sfl_process_options {
    std::string workdir;           // empty: the current folder
    std::string output_file;       // empty: inherit standard output and error
    bool null_input = true;        // standard input from /dev/null
    bool new_session = false;      // detach from the terminal's session
    std::vector<std::string> env;  // "NAME=value" entries added to the environment
};

enum sfl_process_status {
    SFL_PROCESS_RUNNING = 1,
    SFL_PROCESS_ENDED = 2,   // exited; see exit_code
    SFL_PROCESS_KILLED = 3,  // ended by a signal; see signal
    SFL_PROCESS_UNKNOWN = 0  // no record
};

struct sfl_process {
    pid_t pid = -1;
    sfl_process_status status = SFL_PROCESS_RUNNING;
    int exit_code = 0;
    int signal = 0;
};

// Starts argv[0] with the arguments.  A program name without a slash is
// looked for in the working folder first and then along PATH.  nullptr when
// the program cannot be started (sfl_process_error_text tells why).
sfl_process* sfl_process_start(const std::vector<std::string>& argv,
                               const sfl_process_options& options = {});
// Polls the process without waiting.
sfl_process_status sfl_process_state(sfl_process* process);
// Waits up to timeout_ms for the process to end; its state afterwards.
sfl_process_status sfl_process_wait(sfl_process* process, int timeout_ms);
// Asks the process to end (SIGTERM), waits up to grace_ms and then kills it
// (SIGKILL) and collects it.  true when it has ended.
bool sfl_process_terminate(sfl_process* process, int grace_ms = 2000);
// Frees the record (a process still running keeps running).
void sfl_process_release(sfl_process* process);
std::string sfl_process_error_text();

// Splits a command text into words at blanks and tabs; double quotes group
// a text with blanks into one word and are dropped.  Nothing else is
// interpreted (no variables, patterns or escapes), so the words can go to
// sfl_process_start as they are.
std::vector<std::string> sfl_process_split_words(std::string_view command);

// This process's environment with the "NAME=value" entries of `extra`
// added (replacing entries of the same name).
std::vector<std::string> sfl_process_environment(const std::vector<std::string>& extra);

// The processors this process may run on: those of its affinity mask (a
// process confined to a few cores by taskset or a container's cpuset sees
// only those), at least one.
unsigned sfl_usable_cores();

// The path a program name resolves to (same search as start), "" when none.
std::string sfl_process_find_program(const std::string& name, const std::string& workdir = "");
