// The service backend where systemd runs: a unit file and systemctl.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <cstring>

#include "platform/sfl/sfl_file.h"
#include "platform/sfl/sfl_process.h"
#include "platform/winsys/service.h"
#include "platform/winsys/service_internal.h"
#include "platform/winsys/stop_event.h"

namespace winsys {
namespace {

// One word of ExecStart=: quoted, with systemd's specifiers and variables
// written so that they stand for themselves.
std::string unit_word(const std::string& word) {
    // For example, 50% "$x" comes out as "50%% \"$$x\"", which ExecStart= reads back as the
    // original word.
    std::string out = "\"";
    for (char c : word) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '%': out += "%%"; break;
            case '$': out += "$$"; break;
            default: out += c;
        }
    }
    return out + "\"";
}

// Root works with the system manager, others with their own user manager. The unit folder, the
// --user flag and the unit text all depend on this one answer and have to agree.
bool user_units() { return ::geteuid() != 0; }

std::string unit_folder() {
    // The override changes just the folder; systemctl still gets --user according to the effective
    // user.
    if (const char* folder = std::getenv("NV_SYSTEMD_UNIT_DIR"); folder && *folder) return folder;
    if (!user_units()) return "/etc/systemd/system";
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config)
        return std::string(config) + "/systemd/user";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.config/systemd/user";
}

// Runs systemctl with the arguments; its exit code, -1 when it could not
// run.  `output` gets what it printed.
int systemctl(const std::vector<std::string>& args, std::string* output = nullptr) {
    std::vector<std::string> argv = {"systemctl"};
    if (user_units()) argv.push_back("--user");
    argv.insert(argv.end(), args.begin(), args.end());
    sfl_process_options options;
    const char* temp_dir = std::getenv("TMPDIR");
    // Output goes through a temporary file, which is read after the process has ended or been
    // terminated and is then unlinked.
    std::string temp = sfl_temp_name_make(temp_dir && *temp_dir ? temp_dir : "/tmp", "systemctl-", "out");
    options.output_file = temp;
    sfl_process* process = sfl_process_start(argv, options);
    int code = -1;
    if (process) {
        // The exit code counts only when the wait reports an end. Otherwise the process is
        // terminated and the result stays -1, which callers treat like any other nonzero code.
        if (sfl_process_wait(process, 60000) == SFL_PROCESS_ENDED) code = process->exit_code;
        else sfl_process_terminate(process);
        sfl_process_release(process);
    }
    // An unreadable output file gives an empty string, so the caller's text is always overwritten.
    if (output) *output = sfl_file_read_all(temp).value_or("");
    if (!temp.empty()) ::unlink(temp.c_str());
    return code;
}

using detail::service_check;
using detail::service_text;

ServiceError fail(std::string* message, ServiceError error, const std::string& text) {
    return detail::service_fail(message, error, text);
}

// Returns the value after the first "key=" up to the end of its line, or "" when the key is
// absent. In "LoadState=loaded\nActiveState=active\n" the key ActiveState is found at 17, the
// value starts at 17 + 11 + 1 = 29 and ends at 35, giving "active".
std::string property(const std::string& text, const std::string& key) {
    std::size_t at = text.find(key + "=");
    if (at == std::string::npos) return "";
    std::size_t start = at + key.size() + 1;
    std::size_t end = text.find('\n', start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// Keeps no state of its own: each call works from the unit file on disk and from what systemctl
// reports, so separate instances see the same services.
class SystemdBackend : public ServiceBackend {
public:
    const char* kind() const override { return "systemd"; }

    ServiceError install(const ServiceSpec& spec, std::string* message) override {
        // The name becomes part of a file name and a systemctl argument, so it is checked before
        // either is built. The command must be non-empty because command[0] is read below.
        if (!event_name_valid(spec.name) || spec.command.empty())
            return fail(message, ServiceError::bad_spec, "invalid service name or no program");
        std::string unit = unit_folder() + "/" + spec.name + ".service";
        if (sfl_file_exists(unit))
            return fail(message, ServiceError::already_installed,
                        service_text(spec.name, "is installed already"));
        ServiceSpec resolved = spec;
        // The program is looked up now and its absolute path stored in the unit, so a later start
        // doesn't depend on the installer's search path or current folder.
        resolved.command[0] = sfl_process_find_program(spec.command[0], spec.workdir);
        if (resolved.command[0].empty() || resolved.command[0].front() != '/')
            return fail(message, ServiceError::bad_spec, "program not found: " + spec.command[0]);
        std::string folder = unit_folder();
        // The error is dropped here because a folder that could not be made shows up as a failed
        // write of the unit just below.
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
        std::string error;
        if (!sfl_file_replace(unit, systemd_unit_text(resolved, user_units()), &error, 0644))
            return fail(message, ServiceError::access_denied, error);
        // The manager has to reread its unit files before it is asked to enable the new one.
        // Enabling hooks the unit to its WantedBy target; it doesn't start the service now.
        if (systemctl({"daemon-reload"}) != 0 || systemctl({"enable", spec.name + ".service"}) != 0)
            return fail(message, ServiceError::failed, "systemctl could not enable " + spec.name);
        return ServiceError::none;
    }

    ServiceError remove(std::string_view name, std::string* message) override {
        std::string unit = unit_folder() + "/" + std::string(name) + ".service";
        // The file is checked first because the manager may know a unit of this name from another
        // folder, and only one in our folder can be removed here.
        ServiceState state = sfl_file_exists(unit) ? query(name) : ServiceState::not_installed;
        if (ServiceError error = service_check(state, "remove", name, message); error != ServiceError::none)
            return error;
        // Disabling comes while the unit file still exists, so the links made by enable go before
        // their target. The exit code is not used; the unlink decides the outcome.
        systemctl({"disable", std::string(name) + ".service"});
        if (::unlink(unit.c_str()) != 0)
            return fail(message, ServiceError::access_denied,
                        std::string("cannot remove the unit: ") + std::strerror(errno));
        // Makes the manager forget the definition it had loaded from the deleted file.
        systemctl({"daemon-reload"});
        return ServiceError::none;
    }

    ServiceError start(std::string_view name, std::string* message) override {
        return control("start", name, message);
    }

    ServiceError stop(std::string_view name, std::string* message) override {
        return control("stop", name, message);
    }

    // Start or stop without waiting for the unit to get there.
    ServiceError control(const char* verb, std::string_view name, std::string* message) {
        if (ServiceError error = service_check(query(name), verb, name, message); error != ServiceError::none)
            return error;
        // With --no-block systemctl returns once the job is queued, so success means the request
        // was accepted. Callers follow the progress through query, which reports the pending
        // states.
        if (systemctl({verb, "--no-block", std::string(name) + ".service"}) != 0)
            return fail(message, ServiceError::failed,
                        std::string("systemctl could not ") + verb + " " + std::string(name));
        return ServiceError::none;
    }

    ServiceState query(std::string_view name) override {
        std::string output;
        // An invalid name never reaches systemctl. A failed or timed out call also reads as
        // not_installed, so that answer covers "could not ask" as well.
        if (!event_name_valid(name)
            || systemctl({"show", "-p", "LoadState", "-p", "ActiveState", std::string(name) + ".service"},
                         &output)
                != 0)
            return ServiceState::not_installed;
        // systemctl show can succeed for a unit that doesn't exist, so the exit code alone is not
        // enough.
        if (property(output, "LoadState") == "not-found") return ServiceState::not_installed;
        std::string active = property(output, "ActiveState");
        if (active == "active" || active == "reloading") return ServiceState::running;
        if (active == "activating") return ServiceState::start_pending;
        if (active == "deactivating") return ServiceState::stop_pending;
        // What is left, such as "inactive" and "failed", counts as stopped.
        return ServiceState::stopped;
    }
};

}  // namespace

// systemd creates this folder when it runs as the init system, so having systemctl installed is
// not enough to pass.
bool systemd_is_running() { return ::access("/run/systemd/system", F_OK) == 0; }

// Only builds the text and touches no files. Install passes a spec whose command[0] is already
// absolute.
std::string systemd_unit_text(const ServiceSpec& spec, bool user_unit) {
    std::string text = "[Unit]\n";
    text += "Description=" + (spec.display_name.empty() ? spec.name : spec.display_name) + "\n";
    // Left out for user units, since a user manager doesn't order against the system's units.
    if (!user_unit) text += "After=network.target\n";
    text += "\n[Service]\nType=simple\n";
    std::string workdir = spec.workdir;
    // Falls back to the program's folder: "/opt/nv/server" gives "/opt/nv". For a program directly
    // under the root the result is empty and the line is omitted.
    if (workdir.empty() && !spec.command.empty())
        workdir = spec.command[0].substr(0, spec.command[0].rfind('/'));
    if (!workdir.empty()) text += "WorkingDirectory=" + unit_word(workdir) + "\n";
    text += "ExecStart=";
    for (std::size_t i = 0; i < spec.command.size(); ++i) text += (i ? " " : "") + unit_word(spec.command[i]);
    text += "\n";
    for (const auto& entry : spec.env) text += "Environment=" + unit_word(entry) + "\n";
    text += "KillSignal=SIGTERM\nTimeoutStopSec=30\n";
    // on-abnormal restarts after a crash signal or a timeout, but not after an ordinary exit, even
    // with a nonzero code.
    if (spec.restart_on_crash) text += "Restart=on-abnormal\nRestartSec=1\n";
    text += "\n[Install]\nWantedBy=";
    text += user_unit ? "default.target\n" : "multi-user.target\n";
    return text;
}

std::unique_ptr<ServiceBackend> service_backend_systemd() { return std::make_unique<SystemdBackend>(); }

// An exact "own" or "systemd" in NV_SERVICE_BACKEND wins; any other value is ignored. After that a
// non-empty NV_SERVICE_ROOT selects the own backend even where systemd runs.
std::unique_ptr<ServiceBackend> service_backend_open() {
    const char* forced = std::getenv("NV_SERVICE_BACKEND");
    if (forced && std::strcmp(forced, "own") == 0) return service_backend_own();
    if (forced && std::strcmp(forced, "systemd") == 0) return service_backend_systemd();
    const char* root = std::getenv("NV_SERVICE_ROOT");
    if ((!root || !*root) && systemd_is_running()) return service_backend_systemd();
    return service_backend_own();
}

}  // namespace winsys
