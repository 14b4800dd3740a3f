/*
 * Turns the command line into a service command or a run of the server. server_main loads the
 * settings and acts on the first command letter it meets; a run goes on to server_run, through
 * run_console when it is a console or detached one. server_run lets options override settings,
 * creates the stop event, starts the kernel, agents and ports, and turns the kernel loop until it
 * ends or a restart is due. All of them share server(), whose console_mode has to be set before
 * server_run, as it decides whether states are reported to the service backend.
 */
#include "server/nvsock/server_main.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>

#include "platform/sfl/sfl_console.h"
#include "platform/sfl/sfl_mem.h"
#include "platform/sfl/sfl_mem_return.h"
#include "platform/sfl/sfl_sock.h"
#include "platform/smt/smt.h"
#include "platform/websrv/websrv.h"
#include "platform/winsys/winsys.h"
#include "server/core/db_view.h"
#include "server/core/server_state.h"
#include "server/core/text_log.h"
#include "server/pbxmodel/pbx_models.h"
#include "server/nvsock/server_start.h"

namespace nv {

namespace {

// Points the standard streams at /dev/null: closing them would let the next
// socket or file take descriptor 1 or 2 and receive stray prints.
void silence_standard_streams() {
  int null_fd = ::open("/dev/null", O_RDWR);
  if (null_fd < 0) return;
  // Flushed before the switch, since text still in the buffers would otherwise end up in
  // /dev/null.
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(null_fd, STDOUT_FILENO);
  ::dup2(null_fd, STDERR_FILENO);
  // If a standard stream was closed at the start, open may have returned 0, 1 or 2 itself; closing
  // that would free the number again.
  if (null_fd > STDERR_FILENO) ::close(null_fd);
}

// Lists the options whose next argument is their value. Each letter here needs a case in the first
// switch of parse_run_options, or its value would be swallowed without effect.
bool takes_value(char letter) { return std::strchr("bcfrl", letter) != nullptr; }

// Console and detached runs set console_mode, so only a run as the service reports its states.
void report_state(winsys::ServiceState state) {
  if (!server().console_mode) winsys::service_report_status(state);
}

// Describes the service from the loaded settings alone: the command carries no options, so a -b
// given together with -i does not reach the installed service, and the stop event is the one used
// without -e.
winsys::ServiceSpec service_spec() {
  winsys::ServiceSpec spec;
  spec.name = service_name;
  spec.display_name = display_name;
  char exe[4096];
  // readlink writes no terminating zero, so the string is built from the returned length; on
  // failure the bare program name is used.
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  spec.command = {n > 0 ? std::string(exe, static_cast<std::size_t>(n)) : std::string("nvsock")};
  spec.workdir = program_folder();
  spec.stop_event = stop_event_name(false);
  spec.port_base = std::atoi(xi_config_value("server:portbase"));
  // Recovering inside a process whose memory may be corrupt is unsafe; a
  // server that should recover from a crash is started again instead.
  spec.restart_on_crash = std::strncmp(xi_config_value("server:recover"), "1", 1) == 0;
  return spec;
}

}  // namespace

const char* stop_event_name(bool alternative) {
  if (!alternative) return winsys::kServerStopEvent;
  return pbx_variant_built_extended() ? winsys::kServerAltStopEventExtended : winsys::kServerAltStopEvent;
}

const char* help_text() {
  return "Norvia Server: Windows service model\n"
         "Syntax: nvsock [options...]\n"
         "Options:\n"
         "  -i               Install Windows service\n"
         "  -u               Uninstall Windows service\n"
         "  -d               Run Norvia-Server as console program\n"
         "  -b portbase      Shift ports by this value.  E.g. to run the \n"
         "                   Norvia-Server http task on port 5080, do 'nvsock -b 5000'.\n"
         "  -h               Show summary of command-line options.\n"
         "\n"
         "The order of arguments is not important. Switches and filenames\n"
         "are case sensitive. See documentation for detailed information.";
}

// The date and time are those of compiling this source file, not of linking the program.
std::string version_text() {
  return std::string("  Compiled on . . . . .: ") + __DATE__ + " " + __TIME__ +
         "\n  SMT kernel version  .: 2.71\n  SFL library version .: 2.01";
}

void service_log_error(const std::string& text) { winsys::event_log_error(text); }

// Prints 16 bytes to a line and a shorter last line: 20 bytes give one line of 16 and one of 4.
// Returns 0 while the dump is off, otherwise the length.
int debug_hex_dump(const void* bytes, int length) {
  if (!server().hex_dump_on) return 0;
  const auto* p = static_cast<const unsigned char*>(bytes);
  std::string line;
  for (int i = 0; i < length; ++i) {
    // Two hex digits, the space and the terminating zero fill the four bytes exactly.
    char group[4];
    std::snprintf(group, sizeof group, "%02x ", p[i]);
    line += group;
    if (i % 16 == 15 || i + 1 == length) {
      sfl_console_print("%s", line.c_str());
      line.clear();
    }
  }
  return length;
}

// Line ends are escaped too, so the content stays on one line between the markers: the four bytes
// "OK\r\n" become OK\x0d\x0a.
std::string http_traffic_dump_text(const char* label, const void* bytes, int length) {
  std::string out = std::string(label) + " BEGIN " + std::to_string(length) + " bytes\n";
  const auto* p = static_cast<const unsigned char*>(bytes);
  for (int i = 0; i < length; ++i) {
    if (p[i] >= 0x20 && p[i] <= 0x7f) {
      out += static_cast<char>(p[i]);
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%.2x", p[i]);
      out += esc;
    }
  }
  return out + "\n" + label + " END\n";
}

// Hooked in by server_run when -H is given. It writes to stderr, so with -q as well the text goes
// to /dev/null.
void http_traffic_dump(const char* label, const void* bytes, int length) {
  if (!server().http_dump_on) return;
  std::string text = http_traffic_dump_text(label, bytes, length);
  std::fwrite(text.data(), 1, text.size(), stderr);
}

// The four strings come in holding the configured values and change only where an option names
// them; a repeated option's last value wins. Switches go straight into server() and stay set even
// if a later argument is refused. Only the letter after the dash counts, so -debug is read as -d.
option_result parse_run_options(const std::vector<std::string>& args, std::string& web_root, std::string& cgi,
                                std::string& port_base, std::string& ftp_root) {
  server_state& s = server();
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a.size() < 2 || a[0] != '-') return option_result::invalid;
    char letter = a[1];
    if (takes_value(letter)) {
      // A value may not begin with a dash: "-b -q" is a missing value, not a port base of "-q".
      if (i + 1 >= args.size() || args[i + 1].starts_with('-')) return option_result::missing_value;
      const std::string& value = args[++i];
      switch (letter) {
        case 'b': port_base = value; break;
        case 'c': cgi = value; break;
        case 'f': ftp_root = value; break;
        case 'r': web_root = value; break;
        case 'l': s.language_option = value; break;
      }
      continue;
    }
    switch (letter) {
      case 'D': s.hex_dump_on = true; break;
      case 'H': s.http_dump_on = true; break;
      case 'Q': dbq_set_trace(true); break;
      case 'S':
        log_enable(true);
        sfl_console_on();
        break;
      case 'V':
        log_enable(true);
        log_open_file("nvprintf.log");
        break;
      case 'e': s.alt_stop_event = true; break;
      case 'm': s.start_media = false; break;
      case 'q': s.quiet = true; break;
      case 't': smt_sock_trace_set(1); break;
      // Commands for server_main, accepted here without effect because it passes on the whole
      // argument list: "-d -h" starts a console run and the -h is skipped.
      case 'd':
      case 'h':
      case 'i':
      case 's':
      case 'u':
      case 'v': break;
      default: return option_result::invalid;
    }
  }
  return option_result::ok;
}

int server_run(const std::vector<std::string>& args) {
  // The allocator's bounds hold before any thread has an arena.
  sfl_mem_bounds_set();
  server_state& s = server();
  std::string web_root = xi_config_value("server:webpages");
  std::string cgi = xi_config_value("server:cgi-bin");
  std::string port_base = xi_config_value("server:portbase");
  std::string ftp_root = xi_config_value("ftp:root");
  // Switched off before parsing, so that -S can switch it on again; a refused command line puts
  // the earlier setting back.
  bool console_was_on = sfl_console_is_on();
  sfl_console_off();

  option_result parsed = parse_run_options(args, web_root, cgi, port_base, ftp_root);
  if (parsed != option_result::ok) {
    if (console_was_on) sfl_console_on();
    service_log_error(parsed == option_result::missing_value ? "Argument missing - type 'nvsock -h' for help"
                                                             : "Invalid arguments - type 'nvsock -h' for help");
    return 2;
  }
  // The option has already replaced the setting here. With -b 5000 the HTTP port is 5000 + 80 =
  // 5080; text that is no number gives 0, and so port 80.
  s.portbase = std::atoi(port_base.c_str());
  sfl_sock_set_port_base(s.portbase);
  report_state(winsys::ServiceState::start_pending);

  std::string error;
  winsys::EventScope scope;
  scope.port_base = s.portbase;
  std::optional<winsys::NamedEvent> stop_event =
      winsys::NamedEvent::create(stop_event_name(s.alt_stop_event), scope, &error);
  if (!stop_event) {
    std::printf("Could not create server stop event - aborting\n");
    sfl_console_print("Could not create server stop event - aborting");
    service_log_error("Could not create server stop event - aborting" + (error.empty() ? "" : ": " + error));
    return 1;
  }
  report_state(winsys::ServiceState::start_pending);
  xi_http_server_name_set("nvsock");
  if (s.http_dump_on) xi_http_dump_hook_set(http_traffic_dump);
  // Silenced only now, so a stop event that could not be created is still printed under -q.
  if (s.quiet) {
    silence_standard_streams();
  } else {
    if (!s.config_file.empty())
      std::printf("nvsock: settings read from %s\n", s.config_file.c_str());
    else
      std::printf("nvsock: no nvsock.cfg found, port base %d is used\n", s.portbase);
    std::fflush(stdout);
  }
  report_state(winsys::ServiceState::running);

  winsys::CrashFilterSettings crash;
  crash.describe = smt_abort_text;
  winsys::crash_filter_install(crash);

  // This thread runs the kernel: it wakes for every request and call event.
  smt_os_thread_short_slices();
  // What the allocator keeps free after a burst of requests goes back to
  // the system once the server is quiet again.
  sfl_mem_returner_start();
  int status = 0;
  bool told_ready = false;
  // One turn is a whole life of the kernel and its agents. A restart goes round again, while a
  // failed start or a normal end breaks out to the common clean-up below; the stop event, crash
  // filter and memory returner span all turns.
  for (;;) {
    smt_kernel_start();
    xi_log_agent_start();
    // The port opens now (a taken port ends the start at once), but callers
    // wait in its backlog until the applications have installed their paths:
    // a request during start-up is answered by its application, never with
    // a 404 or 405 of the static files.
    std::string http_error;
    if (xi_http_agent_start(web_root.empty() ? "webpages" : web_root.c_str(), "cgi-bin", false, &http_error) != 0) {
      service_log_error("Could not open the HTTP port " + std::to_string(s.portbase + 80) +
                        (http_error.empty() ? "" : ": " + http_error));
      // server_start has not run yet, so only the kernel has to be stopped.
      smt_kernel_stop();
      status = 1;
      break;
    }
    xi_ftp_agent_start(xi_config_value("nvsock:ftp-dir"));
    // The start binds every other port the settings turn on (control port,
    // LDAP directory) and sees nvmedia listening; a port it cannot have
    // ends the run with its name.
    if (!server_start()) {
      smt_kernel_stop();
      server_stop();
      sfl_alloc_release_all();
      service_log_error(s.start_error.empty() ? std::string("Could not start media socket") : s.start_error);
      status = 1;
      break;
    }
    // Said once every port is bound, and once per run (not after a restart).
    if (!s.quiet && !told_ready) {
      std::printf("nvsock: ready to accept HTTP connections on port %d\n", s.portbase + 80);
      std::fflush(stdout);
    }
    told_ready = true;
    // The first passes run the new threads' init actions, which post the
    // paths ("WSX_INSTALL"), and those of the threads they create; the open
    // is queued behind them.
    int passes = 0;
    // The stop event is a file read: under load a pass takes microseconds,
    // so it is looked at every 50 ms, not after every pass.
    auto stop_checked = std::chrono::steady_clock::time_point();
    // A pass whose result has its low 16 bits at zero ends the loop.
    while (smt_kernel_run_once() & 0xffff) {
      // Compared for equality so that the port opens once per start; the count begins anew after a
      // restart.
      if (++passes == 3) xi_http_open();
      bool stop = false;
      if (auto now = std::chrono::steady_clock::now(); now - stop_checked >= std::chrono::milliseconds(50)) {
        stop_checked = now;
        // Once closed below, the event is no longer asked.
        stop = stop_event && stop_event->is_open() && stop_event->is_set();
      }
      // Looked at on every pass, unlike the event. Clearing the request keeps the message from
      // being printed again on the next pass.
      if (winsys::console_stop_requested()) {
        winsys::console_stop_clear();
        std::printf("nvsock: stopping service\n");
        std::fflush(stdout);
        stop = true;
      }
      // Shutdown is requested once and the loop carries on, so the kernel runs further passes
      // until it reports its own end.
      if (stop && !smt_shutdown_requested()) {
        if (stop_event) stop_event->close();
        smt_shutdown_request();
      }
    }
    if (s.restart_requested) {
      // Cleared first, or the end of the next turn would count as another restart.
      s.restart_requested = false;
      server_stop();
      smt_kernel_stop();
      continue;
    }
    server_stop();
    smt_kernel_stop();
    break;
  }
  sfl_mem_returner_stop();
  winsys::crash_filter_remove();
  // Still open if the loop ended without a stop request, for instance after a failed start.
  if (stop_event) stop_event->close();
  // The final stopped state is reported by server_main after this function returns.
  report_state(winsys::ServiceState::stop_pending);
  if (s.console_mode) {
    std::printf("Allocs=%ld frees=%ld\n", sfl_alloc_count(), sfl_free_count());
    std::fflush(stdout);
  }
  return status;
}

// The handler is in place for the whole run; server_run polls console_stop_requested on each pass.
// Serves both -d and the detached -s.
int run_console(const std::vector<std::string>& args) {
  winsys::console_handler_install();
  std::printf("nvsock: starting in console mode\n");
  std::fflush(stdout);
  int status = server_run(args);
  winsys::console_handler_remove();
  return status;
}

// Needs the settings loaded, since service_spec reads the port base and the recovery choice from
// them. Returns the exit status, 0 or 1.
int service_install() {
  std::string message;
  auto backend = winsys::service_backend_open();
  winsys::ServiceError e = backend->install(service_spec(), &message);
  if (e == winsys::ServiceError::none) {
    std::printf("nvsock: service '%s' installed\n", service_name);
    return 0;
  }
  std::printf("nvsock: CreateService '%s' failed: %s\n", service_name, message.c_str());
  return 1;
}

// Stops a service that is not yet stopped, then removes it. A stop that is refused or does not
// finish does not prevent the attempt to remove; the exit status depends on the removal alone.
int service_remove() {
  std::string message;
  auto backend = winsys::service_backend_open();
  winsys::ServiceState state = backend->query(service_name);
  if (state == winsys::ServiceState::not_installed) {
    std::printf("nvsock: OpenService '%s' failed: %s\n", service_name, "service not installed");
    return 1;
  }
  if (state != winsys::ServiceState::stopped && backend->stop(service_name, &message) == winsys::ServiceError::none) {
    std::printf("nvsock: stopping service '%s'...", service_name);
    std::fflush(stdout);
    // Waits at most 30 rounds, with a dot for each, and ends early once the state is no longer
    // stop_pending.
    for (int i = 0; i < 30 && backend->query(service_name) == winsys::ServiceState::stop_pending; ++i) {
      std::printf(".");
      std::fflush(stdout);
      winsys::service_wait(*backend, service_name, winsys::ServiceState::stopped, 1000);
    }
    std::printf(backend->query(service_name) == winsys::ServiceState::stopped ? " Ok\n" : " Failed\n");
  }
  if (backend->remove(service_name, &message) == winsys::ServiceError::none) {
    std::printf("nvsock: service '%s' removed\n", service_name);
    return 0;
  }
  std::printf("nvsock: DeleteService '%s' failed: %s\n", service_name, message.c_str());
  return 1;
}

int server_main(int argc, char** argv) {
  sfl_alloc_tracking_off();
  std::vector<std::string> args(argv + 1, argv + argc);
  // Relative names such as nvsock.cfg are looked up in the program's folder, except when the first
  // argument begins with -d, which keeps the caller's folder. A failed change is reported and the
  // start goes on where it is.
  if (args.empty() || !args[0].starts_with("-d")) {
    std::string folder = program_folder();
    if (!folder.empty() && ::chdir(folder.c_str()) != 0) std::perror("nvsock: chdir");
  }
  server_state& s = server();
  if (xi_config_load("nvsock.cfg")) {
    std::error_code ec;
    // Made absolute after the folder change, so the start message names the file really read; the
    // error code form does not throw, and the plain name serves if it fails.
    s.config_file = std::filesystem::absolute("nvsock.cfg", ec).string();
    if (ec) s.config_file = "nvsock.cfg";
  }
  register_web_aliases();

  // The first command letter decides and returns. Option values are passed over as they have no
  // dash, and other letters are left to parse_run_options, so "-b 5000 -d" is a console run.
  for (const std::string& a : args) {
    if (a.size() < 2 || a[0] != '-') continue;
    switch (a[1]) {
      case 'd':
        s.console_mode = true;
        winsys::event_log_open(service_name, true);
        return run_console(args);
      case 'h': std::printf("%s\n", help_text()); return 0;
      case 'i': return service_install();
      case 's':
        s.console_mode = true;
        winsys::event_log_open(service_name, true);
        // The first argument keeps the current folder, on which relative names depend; the second
        // sends the standard streams to /dev/null. It has to come before server_run starts
        // threads, because the fork carries over only the calling one.
        if (::daemon(1, 0) != 0) {
          service_log_error("cannot detach from the terminal");
          return 1;
        }
        return run_console(args);
      case 'u': return service_remove();
      case 'v': std::printf("%s\n", version_text().c_str()); return 0;
      default: break;
    }
  }
  // No service command: run as the service (in the foreground, reporting
  // to the service backend and the system log).
  winsys::event_log_open(service_name, false);
  report_state(winsys::ServiceState::start_pending);
  // Returns here on failure too, so stopped is reported for a run that never got its port.
  int status = server_run(args);
  report_state(winsys::ServiceState::stopped);
  return status;
}

}  // namespace nv
