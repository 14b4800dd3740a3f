// Pieces the two service backends share.
#pragma once

#include <string>
#include <string_view>

#include "platform/winsys/service.h"

namespace winsys::detail {

inline ServiceError service_fail(std::string* message, ServiceError error, const std::string& text) {
    if (message) *message = text;
    return error;
}

// "service 'nvsock' is not installed" and the like.
inline std::string service_text(std::string_view name, std::string_view what) {
    return "service '" + std::string(name) + "' " + std::string(what);
}

// The precondition of start, stop and remove in a given state: none when
// the operation may go ahead.
inline ServiceError service_check(ServiceState state, std::string_view operation, std::string_view name,
                                  std::string* message) {
    if (state == ServiceState::not_installed)
        return service_fail(message, ServiceError::not_installed, service_text(name, "is not installed"));
    bool stopped = state == ServiceState::stopped;
    if (operation == "stop" && stopped)
        return service_fail(message, ServiceError::not_running, service_text(name, "is not running"));
    if (operation == "start" && !stopped)
        return service_fail(message, ServiceError::already_running, service_text(name, "already running"));
    if (operation == "remove" && !stopped)
        return service_fail(message, ServiceError::already_running, service_text(name, "is still running"));
    return ServiceError::none;
}

}  // namespace winsys::detail
