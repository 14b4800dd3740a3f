// nvmedia_xport: the PBX behind a network adapter, reached over TCP at the
// device name "host", "host/port" (the server's device list writes the
// adapter's address and port so, as the link's open text keeps its colons
// for the flow-control switch) or "host:port"; the port defaults to
// $NVMEDIA_XPORT_PORT, else 10001.
#include "media/drivers/stream_device.h"

#include <cstdlib>

namespace {

int open_xport(const std::string& name, int) {
  std::string host = name;
  int port = 10001;
  if (const char* p = std::getenv("NVMEDIA_XPORT_PORT")) port = std::atoi(p);
  auto split = name.rfind('/');
  if (split == std::string::npos) split = name.rfind(':');
  if (split != std::string::npos) {
    std::string digits = name.substr(split + 1);
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return -1;
    host = name.substr(0, split);
    port = std::atoi(digits.c_str());
  }
  if (host.empty() || port <= 0 || port > 65535) return -1;
  int s = connect_TCP(host.c_str(), port, 5000);
  if (s >= 0) socket_nodelay(s);
  return s;
}

}  // namespace

extern "C" {
__attribute__((visibility("default"))) const char* comm_driver_enter() { return "xport"; }
__attribute__((visibility("default"))) cdev* comm_driver_new(void* owner, const char* name, int v1, int v2) {
  return stream_device_new(owner, name, v1, v2, open_xport, "xport:");
}
__attribute__((visibility("default"))) int comm_driver_leave() { return 1; }
}
