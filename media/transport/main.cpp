// nvmedia: the media transport. Loads the link drivers, listens on port base
// + 1 for the server's framer (one link thread per connection) and on port
// base + 10 for the server's keep-alive connection, and ends when the server
// goes away.
#include "platform/nvmedia_lib/nvmedia_lib.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace {

constexpr int exit_ok = 0;
constexpr int exit_failed = 1;
constexpr int exit_usage = 2;

// Presence of the controller libraries decides whether their drivers load.
constexpr const char* capi_library = "libcapi20.so.3";
constexpr const char* usb_library = "libnv2032.so";

std::atomic<int> g_signalled{0};

void sighandler(int) {
  g_signalled.store(1);
  signal_shutdown();
}

// The first line of nvmedia.ini switches the log file on when it holds a '1'.
nv_logger* logger_from_ini() {
  FILE* f = std::fopen("nvmedia.ini", "r");
  bool on = false;
  if (f) {
    char line[32] = "";
    if (std::fgets(line, sizeof line, f)) on = std::strchr(line, '1') != nullptr;
    std::fclose(f);
  }
  return on ? logging_new(3, "nvmedia.log") : logging_new(0, nullptr);
}

bool parse_port_base(const char* text, int& base) {
  if (!text || !*text) return false;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text, &end, 10);
  if (errno || *end || v < 0 || v > 65535 - 10) return false;
  base = static_cast<int>(v);
  return true;
}

void load_drivers() {
  struct {
    const char* library;  // null: always loaded
    const char* module;
    const char* skipped;
    const char* failed;
  } drivers[] = {
      {capi_library, "nvmedia_capi", "nvmedia: no capi found, skipping capi-driver\n",
       "nvmedia: could not load capi-driver\n"},
      {usb_library, "nvmedia_usb", "nvmedia: no usb driver dll found, skipping usb-driver\n",
       "nvmedia: could not load usb-driver\n"},
      {nullptr, "nvmedia_serial", nullptr, "nvmedia: could not load serial-driver\n"},
      {nullptr, "nvmedia_xport", nullptr, "nvmedia: could not load xport-driver\n"},
  };
  for (const auto& d : drivers) {
    if (d.library) {
      void* h = slib_load(d.library);
      if (!h) {
        log_printf(logger, 1, "%s", d.skipped);
        continue;
      }
      slib_unload(h);
    }
    if (driver_module* m = driver_module_load(d.module))
      log_printf(logger, 1, "nvmedia: loaded %s (driver \"%s\")\n", m->file.c_str(), m->driver_name.c_str());
    else
      log_printf(logger, 1, "%s", d.failed);
  }
}

// The thread of the one keep-alive connection: "pipi!" while idle; any
// input, the peer closing or an error ends the program.
void keep_alive_watch(void* arg) {
  int s = static_cast<int>(reinterpret_cast<intptr_t>(arg));
  static const char idle[] = "pipi!";
  while (!query_shutdown()) {
    fd_set r, e;
    FD_ZERO(&r);
    FD_ZERO(&e);
    FD_SET(s, &r);
    FD_SET(s, &e);
    timeval tv{1, 0};
    int n = sock_select(s + 1, &r, nullptr, &e, &tv);
    if (n < 0) {
      if (errno == EINTR) continue;
      log_printf(logger, 1, "media_master: keep alive socket error errno: %i!\n", errno);
      signal_shutdown();
      break;
    }
    if (n == 0) {
      if (write_TCP(s, idle, sizeof idle) < 0) {
        log_printf(logger, 1, "media_master: detected keep alive death!\n");
        signal_shutdown();
      }
      continue;
    }
    if (FD_ISSET(s, &e)) {
      log_printf(logger, 1, "media_master: error in select\n");
      signal_shutdown();
      break;
    }
    log_printf(logger, 1, "media_master: shutdown request\n");
    signal_shutdown();
    break;
  }
  close_socket(s);
}

struct thread_list {
  std::vector<sthread_t> threads;
  void add(sthread_t t) {
    reap();
    threads.push_back(t);
  }
  void reap() {
    for (auto it = threads.begin(); it != threads.end();) {
      if (sthread_done(*it)) {
        sthread_join(*it);
        it = threads.erase(it);
      } else {
        ++it;
      }
    }
  }
  void join_all() {
    for (auto t : threads) sthread_join(t);
    threads.clear();
  }
};

// Accepts a caller and applies the access check; -1 when refused.
int accept_permitted(int listener) {
  int c = accept_socket(listener);
  if (c < 0) return -1;
  std::string peer = socket_peeraddr(c);
  if (!socket_is_permitted(peer, socket_localaddr(c))) {
    log_printf(logger, 1, "media_master: connection from remote adress not accepted %s\n", peer.c_str());
    close_socket(c);
    return -1;
  }
  return c;
}

struct listeners {
  int link = -1;
  int keep = -1;
};

// Opens both services, for the server on this host only; false (said with
// the port) when either cannot be opened. Done before the program goes into
// the background, so that a taken port ends it with exit code 1 where it
// was started.
bool open_listeners(listeners& l) {
  l.link = passive_TCP("1", 5, true);
  if (l.link < 0) {
    log_printf(logger, 1, "media_master: cannot open master socket!\n");
    std::fprintf(stderr, "nvmedia: cannot listen on port %i\n", ip_portbase_get() + 1);
    return false;
  }
  log_printf(logger, 1, "media_master: master socket %i opened\n", l.link);
  l.keep = passive_TCP("10", 5, true);
  if (l.keep < 0) {
    log_printf(logger, 1, "media_master: could not open keep alive socket!\n");
    std::fprintf(stderr, "nvmedia: cannot listen on port %i\n", ip_portbase_get() + 10);
    close_socket(l.link);
    return false;
  }
  log_printf(logger, 1, "media_master: keep alive master socket %i opened\n", l.keep);
  return true;
}

// The service loop on the opened listeners.
void media_master(listeners l) {
  int link = l.link, keep = l.keep;
  thread_list links;
  sthread_t watch = nullptr;
  while (!query_shutdown()) {
    fd_set r;
    FD_ZERO(&r);
    FD_SET(link, &r);
    if (keep >= 0) FD_SET(keep, &r);
    timeval tv{0, 200000};
    int n = sock_select((link > keep ? link : keep) + 1, &r, nullptr, nullptr, &tv);
    if (n < 0) {
      if (errno == EINTR) continue;
      log_printf(logger, 1, "media_master: Socket error errno: %i!\n", errno);
      break;
    }
    if (n > 0 && FD_ISSET(link, &r)) {
      int c = accept_permitted(link);
      if (c >= 0) {
        log_printf(logger, 1, "media_master: accepting socket connection %i\n", c);
        socket_nodelay(c);
        sthread_t t;
        if (sthread_create(&t, comm_master, reinterpret_cast<void*>(static_cast<intptr_t>(c))))
          links.add(t);
        else
          close_socket(c);
      }
    }
    if (n > 0 && keep >= 0 && FD_ISSET(keep, &r)) {
      // Only the first caller is the server: the listener closes behind it,
      // so no other local process can reach (and end) the watch.
      int c = accept_permitted(keep);
      if (c >= 0) {
        log_printf(logger, 1, "media_master: accepting keep alive socket connection %i\n", c);
        if (!sthread_create(&watch, keep_alive_watch, reinterpret_cast<void*>(static_cast<intptr_t>(c)))) {
          watch = nullptr;
          close_socket(c);
        }
        close_socket(keep);
        keep = -1;
      }
    }
    links.reap();
  }
  if (g_signalled.load()) log_printf(logger, 1, "sighandler: term, shutting down!\n");
  close_socket(link);
  close_socket(keep);
  signal_shutdown();  // link threads and the watch end through the same flag
  links.join_all();
  if (watch) sthread_join(watch);
}

}  // namespace

int main(int argc, char** argv) {
  driver_module_init();
  int port_base = 5000;
  bool background = false;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (a[0] != '-') continue;
    if (a[1] == 'b' && a[2] == 0) {
      background = true;
    } else if (a[1] == 'p') {
      // The port base follows the letter directly (-p5000) or as the next
      // argument (-p 5000).
      const char* v = a[2] ? a + 2 : (i + 1 < argc ? argv[++i] : nullptr);
      if (!parse_port_base(v, port_base)) {
        std::fprintf(stderr, "nvmedia: invalid port base \"%s\" (use -p<portbase>, 0 to 65525)\n", v ? v : "");
        return exit_usage;
      }
    }
  }
  ip_portbase(port_base);

  logger = logger_from_ini();
  sock_init();
  listeners l;
  if (!open_listeners(l)) {
    sock_term();
    logging_delete(logger);
    return exit_failed;
  }

  struct sigaction sa {};
  sa.sa_handler = sighandler;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);

  if (background) {
    std::printf("moving nvmedia into the background\n");
    const char* switches[] = {"-b", nullptr};
    if (process_server(nullptr, nullptr, argv, switches) != 0) {
      std::printf("Backgrounding failed.  Giving up.\n");
      return exit_failed;
    }
  }

  load_drivers();
  media_master(l);
  driver_module_unload_all();
  sock_term();
  std::printf("nvmedia finished!\n");
  std::fflush(stdout);
  logging_delete(logger);
  return exit_ok;
}
