// Driver modules (dlopen), connection devices and the reports of the drivers.
#include "platform/nvmedia_lib/nvmedia_lib.h"
#include "platform/nvmedia_lib/link_owner.h"

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
#include <memory>
#include <mutex>
#include <set>
#include <unistd.h>

namespace {
// Guards g_modules only. A driver's own enter and leave functions run without it, so they may call
// driver_module_find without deadlocking.
std::mutex g_mod_mtx;
std::vector<std::unique_ptr<driver_module>> g_modules;
std::atomic<int> g_device_number{0};

// Owners of open links; a driver's report reaches only a link that still exists.
std::mutex g_owner_mtx;
std::set<link_owner*> g_owners;

std::string exe_dir() {
  char buf[4096];
  // readlink adds no terminating zero, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string p(buf, static_cast<size_t>(n));
  auto slash = p.rfind('/');
  return slash == std::string::npos ? "." : p.substr(0, slash);
}
}  // namespace

std::vector<std::string> driver_dirs() {
  std::vector<std::string> dirs;
  if (const char* env = std::getenv("NVMEDIA_DRIVER_PATH")) {
    std::string s = env;
    size_t start = 0;
    // Empty entries are skipped: "a::b" gives "a" at start 0, nothing at start 2 and "b" at start
    // 3; start then becomes 5, past the size of 4, and the loop ends.
    while (start <= s.size()) {
      size_t colon = s.find(':', start);
      if (colon == std::string::npos) colon = s.size();
      if (colon > start) dirs.push_back(s.substr(start, colon - start));
      start = colon + 1;
    }
  }
  dirs.push_back(exe_dir());
  return dirs;
}

void* slib_load(const char* name) {
  std::string n = name;
  if (n.find('/') != std::string::npos) return dlopen(name, RTLD_NOW | RTLD_LOCAL);
  for (const auto& d : driver_dirs()) {
    std::string path = d + "/" + n;
    // A folder without the file is passed over silently; only a file that is there but fails to
    // load is logged, and the search goes on.
    if (access(path.c_str(), R_OK) != 0) continue;
    if (void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return h;
    log_printf(logger, 1, "nvmedia: %s\n", dlerror());
  }
  return dlopen(name, RTLD_NOW | RTLD_LOCAL);  // the system's library path
}

void slib_unload(void* handle) {
  if (handle) dlclose(handle);
}

// Drops the records without calling leave or dlclose, so modules that are still loaded belong in
// driver_module_unload_all.
void driver_module_init() {
  std::lock_guard<std::mutex> lk(g_mod_mtx);
  g_modules.clear();
}

driver_module* driver_module_load(const char* name) {
  std::string file = std::string(name) + ".so";
  void* h = slib_load(file.c_str());
  if (!h) return nullptr;
  auto enter = reinterpret_cast<comm_driver_enter_fn>(dlsym(h, "comm_driver_enter"));
  auto create = reinterpret_cast<comm_driver_new_fn>(dlsym(h, "comm_driver_new"));
  auto leave = reinterpret_cast<comm_driver_leave_fn>(dlsym(h, "comm_driver_leave"));
  // All three exports are checked before enter runs, so a library that is no driver is closed
  // without having been started.
  if (!enter || !create || !leave) {
    log_printf(logger, 1, "nvmedia: %s is no driver module\n", file.c_str());
    dlclose(h);
    return nullptr;
  }
  const char* driver_name = enter();
  auto m = std::make_unique<driver_module>();
  m->handle = h;
  m->file = file;
  m->driver_name = driver_name ? driver_name : name;
  m->create = create;
  m->leave = leave;
  std::lock_guard<std::mutex> lk(g_mod_mtx);
  g_modules.push_back(std::move(m));
  // The vector holds unique_ptrs, so this pointer survives later loads that move the vector's
  // storage. It ends with driver_module_unload_all or driver_module_init.
  return g_modules.back().get();
}

driver_module* driver_module_find(const std::string& driver_name) {
  std::lock_guard<std::mutex> lk(g_mod_mtx);
  for (auto& m : g_modules)
    if (m->driver_name == driver_name) return m.get();
  return nullptr;
}

void driver_module_unload_all() {
  std::vector<std::unique_ptr<driver_module>> mods;
  {
    std::lock_guard<std::mutex> lk(g_mod_mtx);
    // Taking the list out under the lock hides the modules from driver_module_find before the
    // first one is left.
    mods.swap(g_modules);
  }
  // Last loaded, first left. Each leave must come before its dlclose, which may unmap the
  // function's code.
  for (auto it = mods.rbegin(); it != mods.rend(); ++it) {
    (*it)->leave();
    dlclose((*it)->handle);
  }
}

// ---------------------------------------------------------------- devices
cdev* cdev_new(void* owner, cdev_destroy_fn destroy, cdev_open_fn open, cdev_close_fn close, cdev_connect_fn connect,
               cdev_disconnect_fn disconnect, cdev_write_fn write, int value1, int value2) {
  // The braces zero the fields not set below, so keep_alive stays null and mode 0 until someone
  // fills them in.
  auto* d = new (std::nothrow) cdev{};
  if (!d) return nullptr;
  d->destroy = destroy;
  d->open = open;
  d->close = close;
  d->connect = connect;
  d->disconnect = disconnect;
  d->write = write;
  d->owner = owner;
  d->number = ++g_device_number;
  d->value1 = value1;
  d->value2 = value2;
  return d;
}

// Frees the structure alone; driver_data is the business of the destroy operation, which
// comm_master calls first.
void cdev_delete(cdev* d) { delete d; }

void link_owner_register(link_owner* o) {
  std::lock_guard<std::mutex> lk(g_owner_mtx);
  g_owners.insert(o);
}

// Waits for a report in progress, since reports hold the same mutex while sending. Once this
// returns, the owner can be deleted.
void link_owner_unregister(link_owner* o) {
  std::lock_guard<std::mutex> lk(g_owner_mtx);
  g_owners.erase(o);
}

int report_data(void* owner, int type, int length, const uint8_t* bytes) {
  auto* o = static_cast<link_owner*>(owner);
  std::lock_guard<std::mutex> lk(g_owner_mtx);
  // The pointer is only compared until it is found in the set, so a late report for a deleted link
  // returns 0 without touching its memory.
  if (!g_owners.count(o)) return 0;
  return o->send(static_cast<char>(type), bytes, static_cast<size_t>(length)) ? 1 : 0;
}

int report_result(void* owner, int type, const char* text, int /*flag*/, int state) {
  auto* o = static_cast<link_owner*>(owner);
  std::lock_guard<std::mutex> lk(g_owner_mtx);
  if (!g_owners.count(o)) return 0;
  if (type == 'D') {
    // Always logged (to the console without a log file): the line is gone.
    log_printf(logger, 0, "media_master: device lost (%s, state %i)\n", text && *text ? text : "disconnected", state);
    // Set before the 'D' goes out, so that link_session::tick does not report the same loss a
    // second time.
    o->disconnect_reported.store(true);
  } else {
    log_printf(logger, 1, "media_master: device reports '%c' %s (state %i)\n", type, text ? text : "", state);
  }
  return o->send(static_cast<char>(type), nullptr, 0) ? 1 : 0;
}
