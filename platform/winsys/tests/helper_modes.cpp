// When the test program is started with NV_WINSYS_HELPER set, it acts as a
// small helper process (a server under the service backend, a process that
// sets an event, a crashing program) instead of running the tests.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/sfl/sfl_file.h"
#include "platform/winsys/console_handler.h"
#include "platform/winsys/crash_filter.h"
#include "platform/winsys/event_log.h"
#include "platform/winsys/service.h"
#include "platform/winsys/stop_event.h"

namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

winsys::EventScope scope() {
    winsys::EventScope result;
    result.port_base = std::atoi(env("NV_HELPER_PORTBASE").c_str());
    return result;
}

const char* describe_action() { return "agent helper, module crash, state running, event FAULT"; }

[[noreturn]] void crash() {
    winsys::CrashFilterSettings settings;
    settings.describe = describe_action;
    settings.copy_to_stderr = false;
    winsys::event_log_open("nvsock-helper", false);
    winsys::crash_filter_install(settings);
    ::kill(::getpid(), SIGSEGV);
    ::_exit(99);  // not reached: the filter ends the process with the signal
}

// A server: creates its stop event, reports RUNNING and polls the event.
[[noreturn]] void serve() {
    winsys::console_handler_install();
    auto event = winsys::NamedEvent::create(env("NV_HELPER_EVENT"), scope());
    if (!event) ::_exit(2);
    winsys::service_report_status(winsys::ServiceState::running);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!event->is_set() && !winsys::console_stop_requested()
           && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    winsys::service_report_status(winsys::ServiceState::stop_pending);
    int code = event->is_set() ? 0 : winsys::console_stop_requested() ? 4 : 5;
    event->close();
    ::_exit(code);
}

struct HelperMode {
    HelperMode() {
        std::string mode = env("NV_WINSYS_HELPER");
        if (mode.empty()) return;
        if (mode == "set-event") ::_exit(winsys::set_named_event(env("NV_HELPER_EVENT"), scope()) ? 0 : 3);
        if (mode == "leave-event") {  // ends without closing: the file stays behind, set
            auto event = winsys::NamedEvent::create(env("NV_HELPER_EVENT"), scope());
            ::_exit(event && event->set() ? 0 : 3);
        }
        if (mode == "crash") crash();
        if (mode == "server") serve();
        if (mode == "crash-once") {
            std::string marker = env("NV_HELPER_MARKER");
            if (!sfl_file_exists(marker)) {
                sfl_file_replace(marker, "crashed\n");
                crash();
            }
            serve();
        }
        ::_exit(64);
    }
} g_helper_mode;

}  // namespace
