/*
 * Passes a service's state on through two channels: a text file named by NV_SERVICE_STATUS_FILE
 * and a datagram to the socket named by NOTIFY_SOCKET. Either variable may be unset or empty, and
 * that channel is then skipped and counts as success. service_report_status picks the texts and
 * combines both results.
 */
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/sfl/sfl_file.h"
#include "platform/winsys/service.h"

namespace winsys {
namespace {

bool notify_systemd(const std::string& message) {
    const char* socket_path = std::getenv("NOTIFY_SOCKET");
    if (!socket_path || !*socket_path) return true;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::size_t length = std::strlen(socket_path);
    // On Linux sun_path holds 108 bytes, so 107 is the longest name taken and a zero byte is left
    // after it.
    if (length >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, socket_path, length);
    if (address.sun_path[0] == '@') address.sun_path[0] = 0;  // abstract socket
    int sock = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (sock < 0) return false;
    // The address length counts just the name's own bytes. An abstract name is delimited by
    // length, so for "@nv" it is the offset plus 3; more would name another socket.
    ssize_t sent =
        ::sendto(sock, message.data(), message.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&address),
                 static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length));
    ::close(sock);
    return sent == static_cast<ssize_t>(message.size());
}

}  // namespace

const char* service_state_name(ServiceState state) {
    switch (state) {
        case ServiceState::not_installed: return "NOT_INSTALLED";
        case ServiceState::stopped: return "STOPPED";
        case ServiceState::start_pending: return "START_PENDING";
        case ServiceState::running: return "RUNNING";
        case ServiceState::stop_pending: return "STOP_PENDING";
    }
    return "STOPPED";
}

bool service_report_status(ServiceState state, int exit_code) {
    bool ok = true;
    if (const char* status_file = std::getenv("NV_SERVICE_STATUS_FILE"); status_file && *status_file)
        ok = sfl_file_replace(status_file,
                              std::string(service_state_name(state)) + " " + std::to_string(exit_code) + "\n",
                              nullptr, 0600);
    std::string message;
    switch (state) {
        case ServiceState::running: message = "READY=1\nSTATUS=running"; break;
        case ServiceState::stop_pending: message = "STOPPING=1"; break;
        case ServiceState::stopped:
            message = "STATUS=stopped\nEXIT_STATUS=" + std::to_string(exit_code);
            break;
        default: message = "STATUS=starting"; break;
    }
    // The notification comes first in the expression, so a failed file write doesn't suppress it.
    return notify_systemd(message) && ok;
}

}  // namespace winsys
