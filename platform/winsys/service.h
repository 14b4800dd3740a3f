// Service backend: install, remove, start, stop and query a server service.
//
// Where systemd runs, a service is a systemd unit.  Where it does not
// (containers, CI), our own backend keeps a service record, starts the
// server detached with a PID file and stops it through its named stop event.
// Its folder is NV_SERVICE_ROOT, else /var/lib/norvia/services for root and
// $XDG_STATE_HOME/norvia/services (~/.local/state/...) for other users.
// NV_SERVICE_BACKEND=own or =systemd forces a backend; NV_SYSTEMD_UNIT_DIR
// replaces the folder of the unit files.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace winsys {

enum class ServiceState { not_installed, stopped, start_pending, running, stop_pending };

// "STOPPED", "START_PENDING", "RUNNING", "STOP_PENDING", "NOT_INSTALLED".
const char* service_state_name(ServiceState state);

enum class ServiceError {
    none,
    not_installed,
    already_installed,
    already_running,
    not_running,
    access_denied,
    bad_spec,
    failed
};

struct ServiceSpec {
    std::string name;                  // "nvsock"
    std::string display_name;          // "Norvia Server"
    std::vector<std::string> command;  // program (absolute path) and arguments
    std::string workdir;               // empty: the program's folder
    std::vector<std::string> env;      // "NAME=value" entries
    std::string stop_event = "nvsockstopevent";
    int port_base = 0;              // scope of the stop event
    bool restart_on_crash = false;  // start again after an end by a signal
};

class ServiceBackend {
public:
    virtual ~ServiceBackend() = default;
    virtual const char* kind() const = 0;  // "own" or "systemd"
    virtual ServiceError install(const ServiceSpec& spec, std::string* message) = 0;
    virtual ServiceError remove(std::string_view name, std::string* message) = 0;
    // Start and stop return at once; the state then moves through
    // START_PENDING / STOP_PENDING, which callers poll.
    virtual ServiceError start(std::string_view name, std::string* message) = 0;
    virtual ServiceError stop(std::string_view name, std::string* message) = 0;
    virtual ServiceState query(std::string_view name) = 0;
};

std::unique_ptr<ServiceBackend> service_backend_open();
// Our own backend with its folder (empty: the default folder).
std::unique_ptr<ServiceBackend> service_backend_own(const std::string& root = "");
// The systemd backend: system units for root, user units otherwise.
std::unique_ptr<ServiceBackend> service_backend_systemd();
bool systemd_is_running();
// The unit file text for a spec (what install writes).
std::string systemd_unit_text(const ServiceSpec& spec, bool user_unit);

// Polls until the service reaches `wanted` or the time runs out; the last state.
ServiceState service_wait(ServiceBackend& backend, std::string_view name, ServiceState wanted,
                          int timeout_ms);

// For the server: reports its state to whatever started it (our own
// backend's status file named by NV_SERVICE_STATUS_FILE, and systemd's
// NOTIFY_SOCKET).  true when the report went out or nobody asks for one.
bool service_report_status(ServiceState state, int exit_code = 0);

}  // namespace winsys
