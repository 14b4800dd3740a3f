// The link server: one thread per connection of the server's framer. It reads
// media link messages, drives one device of the driver that the 'I' text
// names, and answers 'O', 'C', 'D' and 'E'; the driver's received bytes go
// back as 'R' messages through report_data.
#include "platform/nvmedia_lib/link_owner.h"
#include "platform/nvmedia_lib/nvmedia_lib.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <sys/socket.h>

bool link_target_parse(const std::string& text, link_target& out) {
  std::string dev = text;
  out = link_target{};
  auto colon = text.rfind(':');
  if (colon != std::string::npos) {
    dev = text.substr(0, colon);
    out.flow_control = text.compare(colon + 1, std::string::npos, "fc") == 0 ? 1 : 0;
  }
  auto c1 = dev.find(',');
  if (c1 == std::string::npos) return false;
  auto c2 = dev.find(',', c1 + 1);
  if (c2 == std::string::npos) return false;
  std::string kind = dev.substr(0, c1);
  std::string letter = dev.substr(c1 + 1, c2 - c1 - 1);
  std::string address = dev.substr(c2 + 1);
  if (letter != "a" && letter != "p") return false;
  if (kind == "serial" || kind == "xport") {
    if (address.empty()) return false;
    out.driver = kind;
    out.device = address;
    out.mode = 0;
    return true;
  }
  static const struct {
    const char* kind;
    const char* driver;
    const char* device;
  } capi_kinds[] = {
      {"capi_b", "capi", "b"}, {"capi_x31", "capi", "x31"}, {"usb_b", "usb", "b"}, {"usb_x31", "usb", "x31"}};
  for (const auto& k : capi_kinds) {
    if (kind != k.kind) continue;
    out.driver = k.driver;
    out.device = k.device;
    // "dial": the call is placed and cleared by 'C' and 'D'; otherwise the
    // device calls the PBX with the default numbers as soon as it opens.
    out.mode = address == "dial" ? 1 : 0;
    return true;
  }
  return false;
}

std::string link_interface_key(const link_target& t) {
  if (t.driver != "serial" && t.driver != "xport") return "";
  std::string device = t.device;
  // A port name is one line whatever its case ("com3" and "COM3").
  if (t.driver == "serial")
    for (char& c : device) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return t.driver + "," + device;
}

namespace {

// Interfaces held by open links: a second connection cannot take a line that
// a link already drives (its frames would mix with the server's).
std::mutex g_held_mtx;
std::set<std::string> g_held;

bool hold_interface(const std::string& key) {
  if (key.empty()) return true;
  std::lock_guard<std::mutex> lk(g_held_mtx);
  return g_held.insert(key).second;
}

void release_interface(const std::string& key) {
  if (key.empty()) return;
  std::lock_guard<std::mutex> lk(g_held_mtx);
  g_held.erase(key);
}

struct link_session {
  link_owner owner;
  cdev* dev = nullptr;
  std::string held;  // interface key while dev is open

  void answer(char type) { owner.send(type, nullptr, 0); }
  void error(uint8_t step, uint8_t cause) {
    uint8_t c[2] = {step, cause};
    log_printf(logger, 1, "media_master: error answer step %i cause %i\n", step, cause);
    owner.send('E', c, 2);
  }
  static uint8_t dev_cause(const cdev* d) {
    return d->error >= 0 && d->error <= 8 ? static_cast<uint8_t>(d->error) : 1;
  }

  void close_device() {
    if (!dev) return;
    dev->close(dev);
    dev->destroy(dev);
    cdev_delete(dev);
    dev = nullptr;
    release_interface(held);
    held.clear();
  }

  void open(const std::string& text) {
    close_device();
    link_target t;
    if (!link_target_parse(text, t)) {
      log_printf(logger, 1, "media_master: unknown device string \"%s\"\n", text.c_str());
      return error(step_open, cause_no_device);
    }
    driver_module* m = driver_module_find(t.driver);
    if (!m) {
      log_printf(logger, 1, "media_master: no driver \"%s\" loaded\n", t.driver.c_str());
      return error(step_open, cause_no_device);
    }
    std::string key = link_interface_key(t);
    if (!hold_interface(key)) {
      log_printf(logger, 0, "media_master: interface \"%s\" is in use by another connection\n", text.c_str());
      return error(step_open, cause_busy);
    }
    cdev* d = m->create(&owner, t.device.c_str(), t.flow_control, 0);
    if (!d) {
      release_interface(key);
      return error(step_open, cause_no_device);
    }
    d->mode = t.mode;
    owner.disconnect_reported.store(false);
    if (!d->open(d)) {
      uint8_t cause = dev_cause(d);
      d->destroy(d);
      cdev_delete(d);
      release_interface(key);
      return error(step_open, cause);
    }
    dev = d;
    held = key;
    log_printf(logger, 1, "media_master: [%i] opened %s device \"%s\" mode %i\n", d->number, t.driver.c_str(),
               t.device.c_str(), t.mode);
    answer('O');
  }

  void handle(char type, const std::vector<uint8_t>& payload) {
    std::string text(payload.begin(), payload.end());
    switch (type) {
      case 'I': return open(text);
      case 'U': close_device(); return answer('O');
      case 'C':
        if (!dev) return error(step_connect, cause_no_device);
        owner.disconnect_reported.store(false);
        dev->device_error = 0;  // a broken device is what a connect repairs
        if (dev->connect(dev, text.c_str())) return answer('C');
        return error(step_connect, dev_cause(dev));
      case 'D':
        if (!dev) return answer('D');
        if (dev->disconnect(dev)) return answer('D');
        return error(step_disconnect, dev_cause(dev));
      case 'W':
        if (!dev) {
          log_printf(logger, 1, "media_master: frame without an open device dropped\n");
          return;
        }
        if (!dev->write(dev, static_cast<int>(payload.size()), payload.data()))
          log_printf(logger, 1, "media_master: [%i] write of %zu bytes failed\n", dev->number, payload.size());
        return;
      case 'P': {
        // The line speed: the drivers' lines run at their own configured
        // speed, so a well-formed command is simply acknowledged.
        bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
        if (digits) return answer('O');
        return error(step_command, 0);
      }
      default:
        log_printf(logger, 1, "media_master: unknown message type 0x%02x\n", static_cast<unsigned char>(type));
        return error(step_command, 0);
    }
  }

  // Once a second: the driver's keep-alive hook, and a broken device that
  // has not been reported yet is reported as disconnected.
  void tick() {
    if (!dev) return;
    if (dev->keep_alive) dev->keep_alive(dev);
    if (dev->device_error) {
      dev->device_error = 0;
      if (!owner.disconnect_reported.exchange(true)) {
        log_printf(logger, 0, "media_master: [%i] device lost (device error), link reported disconnected\n",
                   dev->number);
        answer('D');
      }
    }
  }
};

}  // namespace

void comm_master(void* arg) {
  int s = static_cast<int>(reinterpret_cast<intptr_t>(arg));
  auto* ls = new link_session;
  ls->owner.socket = s;
  link_owner_register(&ls->owner);
  link_msg_reader reader;
  long long last_tick = get_time_stamp();
  uint8_t buf[4096];
  while (!query_shutdown() && !ls->owner.send_failed.load()) {
    int r = sock_wait_readable(s, 200);
    if (r < 0) break;
    if (r > 0) {
      ssize_t n = recv(s, buf, sizeof buf, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        log_printf(logger, 1, "media_master: link connection %i closed\n", s);
        break;
      }
      reader.feed(buf, static_cast<size_t>(n));
      char type;
      std::vector<uint8_t> payload;
      while (reader.next(type, payload)) ls->handle(type, payload);
      if (reader.broken()) {
        log_printf(logger, 1, "media_master: link message of length 0 on %i, closing\n", s);
        break;
      }
    }
    long long now = get_time_stamp();
    if (now - last_tick >= 1000) {
      last_tick = now;
      ls->tick();
    }
  }
  ls->close_device();
  link_owner_unregister(&ls->owner);
  close_socket(s);
  delete ls;
}
