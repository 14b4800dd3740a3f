// nvmedia_serial: the PBX on a serial line. The device name COMn (in any
// case: the server's device list writes "com3") maps to a terminal device:
// $NVMEDIA_COM<n> when set, else /dev/ttyS<n-1>. The line
// speed is $NVMEDIA_SERIAL_BAUD (default 115200), 8 data bits, no parity.
#include "media/drivers/stream_device.h"

#include <strings.h>

#include <cstdlib>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

speed_t speed_of(long baud) {
  switch (baud) {
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 230400: return B230400;
    default: return B115200;
  }
}

}  // namespace

// The terminal device for a COMn name, or "" when the name is none.
std::string serial_device_path(const std::string& name) {
  if (name.size() < 4 || strncasecmp(name.c_str(), "COM", 3) != 0) return "";
  std::string num = name.substr(3);
  if (num.find_first_not_of("0123456789") != std::string::npos) return "";
  int n = std::atoi(num.c_str());
  if (n < 1) return "";
  if (const char* p = std::getenv(("NVMEDIA_COM" + num).c_str())) return p;
  return "/dev/ttyS" + std::to_string(n - 1);
}

namespace {

int open_serial(const std::string& name, int flow_control) {
  std::string path = serial_device_path(name);
  if (path.empty()) {
    log_printf(logger, 1, "serial: unknown port \"%s\"\n", name.c_str());
    return -1;
  }
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  termios t{};
  if (tcgetattr(fd, &t) == 0) {
    cfmakeraw(&t);
    long baud = 115200;
    if (const char* b = std::getenv("NVMEDIA_SERIAL_BAUD")) baud = std::atol(b);
    cfsetispeed(&t, speed_of(baud));
    cfsetospeed(&t, speed_of(baud));
    t.c_cflag |= CLOCAL | CREAD;
    if (flow_control)
      t.c_cflag |= CRTSCTS;
    else
      t.c_cflag &= ~CRTSCTS;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &t);
  }
  log_printf(logger, 1, "serial: %s is %s\n", name.c_str(), path.c_str());
  return fd;
}

}  // namespace

extern "C" {
__attribute__((visibility("default"))) const char* comm_driver_enter() { return "serial"; }
__attribute__((visibility("default"))) cdev* comm_driver_new(void* owner, const char* name, int v1, int v2) {
  return stream_device_new(owner, name, v1, v2, open_serial, "serial:");
}
__attribute__((visibility("default"))) int comm_driver_leave() { return 1; }
}
