// Runtime library of the media transport nvmedia and of its link drivers:
// shutdown flag, threads, mutexes, events, logging, TCP sockets with the
// access check, driver modules, connection devices and the link server
// comm_master that speaks the media link protocol to the server's framer.
//
// nvmedia and every driver module link the one shared copy of this library,
// so the shutdown flag, the logger and the device registry are process-wide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/select.h>
#include <vector>

// ---------------------------------------------------------------- shutdown
int query_shutdown();    // non-zero once a shutdown was signalled
void signal_shutdown();  // sets the process-wide flag
void shutdown_reset();   // clears it again (a restart within one process; tests)

// ---------------------------------------------------------------- threads
struct sthread;
using sthread_t = sthread*;
// Runs fn(arg) in a new thread; 1 on success. The handle is joined and freed
// by sthread_join; sthread_done tells whether fn has returned.
int sthread_create(sthread_t* handle, void (*fn)(void*), void* arg);
int sthread_done(sthread_t handle);
void sthread_join(sthread_t handle);

struct sthread_mutex;
using sthread_mutex_t = sthread_mutex*;
int sthread_mutex_init(sthread_mutex_t* m);
void sthread_mutex_lock(sthread_mutex_t m);
void sthread_mutex_unlock(sthread_mutex_t m);
void sthread_mutex_free(sthread_mutex_t* m);

// An auto-reset event: a signal releases one waiter (or the next wait).
struct sthread_event;
using sthread_event_t = sthread_event*;
int sthread_event_init(sthread_event_t* e);
void sthread_event_signal(sthread_event_t e);
// Waits at most timeout_ms (negative: without limit); 1 = signalled, 0 = timed out.
int sthread_event_wait(sthread_event_t e, int timeout_ms);
void sthread_event_free(sthread_event_t* e);

// ---------------------------------------------------------------- logging
struct nv_logger;
extern nv_logger* logger;  // the process-wide logger (set by the program)
// level: lines of a level up to this one are written; file: null = standard error.
nv_logger* logging_new(int level, const char* file);
void logging_delete(nv_logger* l);
void log_printf(nv_logger* l, int level, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void data_dump(nv_logger* l, int level, const uint8_t* bytes, int length);
long long get_time_stamp();  // milliseconds of a monotonic clock
void print_time_stamp(const char* name, long long stamp);

// Moves the process into the background: forks, the parent exits with 0,
// the child leaves the terminal's session; stdio goes to /dev/null.
// 0 = now in the background, -1 = failed.
int process_server(const char* dir, const char* lockfile, char** argv, const char** switches);

// ---------------------------------------------------------------- sockets
void ip_portbase(int base);  // service numbers are offsets from it
int ip_portbase_get();
void sock_init();
void sock_term();
// Listening socket on port base + service; loopback_only binds 127.0.0.1,
// else every address. -1 on failure.
int passive_TCP(const char* service, int backlog, bool loopback_only = false);
int accept_socket(int s);
void close_socket(int s);
void socket_nodelay(int s);
std::string socket_peeraddr(int s);
std::string socket_localaddr(int s);
// Callers from this host only: a loopback peer or a peer with the local address.
int socket_is_permitted(const std::string& peer, const std::string& local);
int sock_select(int nfds, fd_set* r, fd_set* w, fd_set* e, struct timeval* tv);
int write_TCP(int s, const void* bytes, int length);  // length or -1
// Connects to host:port (tests, the network driver); -1 on failure.
int connect_TCP(const char* host, int port, int timeout_ms);
// Waits until s is readable: 1 readable, 0 timed out, -1 error.
int sock_wait_readable(int s, int timeout_ms);

// ---------------------------------------------------------------- media link message
// 16-bit big-endian length n (type byte + payload), type byte, payload.
std::vector<uint8_t> link_msg_encode(char type, const void* payload, size_t length);

class link_msg_reader {
 public:
  void feed(const uint8_t* bytes, size_t length);
  // Takes the next complete message; false when none is complete yet.
  bool next(char& type, std::vector<uint8_t>& payload);
  // A length of 0 breaks the stream: nothing after it can be trusted.
  bool broken() const { return broken_; }

 private:
  std::vector<uint8_t> buf_;
  size_t pos_ = 0;
  bool broken_ = false;
};

// ---------------------------------------------------------------- devices
struct cdev;
using cdev_destroy_fn = int (*)(cdev*);
using cdev_open_fn = int (*)(cdev*);
using cdev_close_fn = int (*)(cdev*);
using cdev_connect_fn = int (*)(cdev*, const char* dial);
using cdev_disconnect_fn = int (*)(cdev*);
using cdev_write_fn = int (*)(cdev*, int length, const uint8_t* data);
using cdev_keep_alive_fn = int (*)(cdev*);

// A connection device created by a driver's comm_driver_new. mode: 0 =
// connect when opened, 1 = connect and disconnect through the operations.
struct cdev {
  cdev_destroy_fn destroy;
  cdev_open_fn open;
  cdev_close_fn close;
  cdev_connect_fn connect;
  cdev_disconnect_fn disconnect;
  cdev_write_fn write;
  cdev_keep_alive_fn keep_alive;  // set by the driver, or null
  int mode;
  void* owner;        // passed to report_data and report_result
  int error;          // 0-8 after a failed connect or a disconnect
  void* driver_data;  // the driver's private state
  int number;         // for log lines "[%i]"
  int device_error;   // set by the driver when the device broke
  int value1, value2;
};

cdev* cdev_new(void* owner, cdev_destroy_fn, cdev_open_fn, cdev_close_fn, cdev_connect_fn, cdev_disconnect_fn,
               cdev_write_fn, int value1, int value2);
void cdev_delete(cdev* d);

// Driver reports towards the link of the owner: bytes received from the PBX
// (type 'R') and an unexpected disconnect (type 'D'). 1 = sent.
int report_data(void* owner, int type, int length, const uint8_t* bytes);
int report_result(void* owner, int type, const char* text, int flag, int state);

// ---------------------------------------------------------------- driver modules
// Exports of a driver module.
using comm_driver_enter_fn = const char* (*)();
using comm_driver_new_fn = cdev* (*)(void* owner, const char* name, int value1, int value2);
using comm_driver_leave_fn = int (*)();

struct driver_module {
  void* handle;
  std::string file;
  std::string driver_name;  // what comm_driver_enter returned
  comm_driver_new_fn create;
  comm_driver_leave_fn leave;
};

void driver_module_init();
// Loads "<name>.so" from the driver folders and enters it; null = not loaded.
driver_module* driver_module_load(const char* name);
driver_module* driver_module_find(const std::string& driver_name);
void driver_module_unload_all();  // runs every module's comm_driver_leave
// The folders searched for modules and libraries: $NVMEDIA_DRIVER_PATH
// (colon-separated), then the program's own folder.
std::vector<std::string> driver_dirs();
void* slib_load(const char* name);  // null = library absent
void slib_unload(void* handle);

// ---------------------------------------------------------------- link server
// Thread entry: serves the media link on the accepted socket (passed as
// intptr_t) until the peer leaves or a shutdown; owns and closes the socket.
void comm_master(void* socket);

// How an 'I' device string maps to a driver: exposed for tests.
struct link_target {
  std::string driver;  // "serial", "xport", "capi", "usb"
  std::string device;  // the device name given to comm_driver_new
  int mode = 0;
  int flow_control = 0;
};
bool link_target_parse(const std::string& text, link_target& out);

// Causes sent in 'E' messages: cause 1 the failed step, cause 2 the device's
// error code (0-8), 9 when there is no device or driver, 10 when another
// connection holds the interface.
enum link_step : uint8_t { step_open = 1, step_connect = 2, step_disconnect = 3, step_command = 4 };
constexpr uint8_t cause_no_device = 9;
constexpr uint8_t cause_busy = 10;

// The key under which an open interface is held by one link: serial lines
// and network adapters by driver and address; "" for the ISDN drivers, whose
// devices are calls on channels of their own and may be open more than once.
std::string link_interface_key(const link_target& t);
