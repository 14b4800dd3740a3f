#include "server/cti/nvctrl.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "platform/sfl/sfl_sock.h"
#include "platform/smt/smt.h"
#include "platform/websrv/websrv.h"
#include "server/core/db_view.h"
#include "server/core/login_limit.h"
#include "server/core/param_line.h"
#include "server/core/server_state.h"
#include "server/core/session_manager.h"
#include "server/core/settings.h"
#include "server/core/text_log.h"
#include "server/core/users.h"
#include "server/cti/address_share.h"
#include "server/cti/ctrl_lines.h"
#include "server/cti/nvcti.h"
#include "server/cti/nvinf.h"
#include "server/pbxlink/job_common.h"
#include "server/pbxmodel/pbx_btntpl.h"

namespace nv {

namespace {

constexpr const char* AGENT = "nvctrl";
constexpr int ACCEPT_RETRY_CS = 50;

struct ctrl_conn {
  int sock = -1;
  bool master = false;
  int service = service_none;
  bool logged_in = false;
  bool registered = false;  // with the CTI hub (cti, dis)
  std::string user;         // the login line's user name
  std::string password;
  std::string account;  // the user that logged in ("" for ses without valid credentials)
  std::string peer;
  std::uint32_t number = 0;  // unique among the connections of this run
  ctrl_line_reader reader;
  bool reading = false;  // a read is outstanding
  bool waiting = false;  // a reply or a result is awaited
  int awaited = 0;       // while waiting: the hub's answers still to come for the dis lines handed over
  // A line cut after a run of dis lines, handled once the hub answered them.
  bool has_stashed = false;
  ctrl_line_reader::cut stashed_cut = ctrl_line_reader::cut::line;
  std::string stashed;
  bool closing = false;
  bool counted = false;      // holds a place of its address's share
  std::uint64_t ticket = 0;  // its place in the port's room (0 none)
  bool peer_done = false;    // the client sent its last bytes (closed or half-closed)
  // The listener's port goes with it also when the kernel stops before it
  // ran (its close_connection has closed it otherwise).
  ~ctrl_conn() {
    if (master && sock >= 0) sfl_sock_close(sock);
  }
};

int live_connections = 0;
// The port's places from all addresses (made when the agent is declared).
std::unique_ptr<connection_room> room;
address_share& share() {
  static address_share s(ctrl_connections_per_address);
  return s;
}
std::uint32_t last_number = 0;

ctrl_conn& ctx(smt_thread* t) { return smt_context<ctrl_conn>(t); }

void oper(const char* method, const std::string& text) {
  smt_post_text(smt_queue_of("smtoper", ""), method, "%s", text.c_str());
}

std::string fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* format, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  return buf;
}

// Writes to the client with this thread as reply queue: "SOCK_WRITE_OK"
// ends the wait.
void write_own(smt_thread* t, const std::string& text) {
  smt_sock_post_write(t->queue, 0, ctx(t).sock, text.data(), text.size());
}

void wait(smt_thread* t) {
  ctx(t).waiting = true;
  smt_next_event(t, "_wait");
}

void close_connection(smt_thread* t) {
  ctrl_conn& c = ctx(t);
  if (c.registered) nvcti_unregister(t, c.sock);
  c.registered = false;
  if (c.sock >= 0) {
    oper("INFO", fmt("nvctrl: close connection: %i (alive %i)", c.sock, sfl_sock_is_open(c.sock) ? 1 : 0));
    smt_sock_post_flush(c.sock);
    sfl_sock_close(c.sock);
    c.sock = -1;
    if (!c.master) --live_connections;
    oper("INFO", fmt("nvctrl: alive: %i", live_connections));
  }
  if (c.counted) share().give_back(c.peer);
  c.counted = false;
  if (c.ticket != 0 && room) room->release(c.ticket);
  c.ticket = 0;
  smt_timer_post_flush(t->queue);
  smt_thread_end(t);
}

// Closes once the replies are written; until then the connection waits in
// "closing" for their "SOCK_WRITE_OK" (or, at the latest, a second).
void close_when_written(smt_thread* t) {
  ctrl_conn& c = ctx(t);
  if (c.sock < 0 || smt_sock_pending_output(c.sock) == 0) return close_connection(t);
  if (!c.closing) {
    c.closing = true;
    smt_timer_post_alarm(t->queue, 0, 100, "");
    smt_next_event(t, "_closing");
  }
}

void arm_read(smt_thread* t) {
  ctrl_conn& c = ctx(t);
  std::size_t room = c.reader.room();
  if (c.reading || c.sock < 0 || room == 0 || c.peer_done) return;
  c.reading = true;
  smt_sock_post_read(t->queue, 0, c.sock, std::min(room, ctrl_line_reader::read_max), 1);
}

// ---- the listener ----------------------------------------------------------

void post_input(smt_thread* t) { smt_sock_post_input(t->queue, 0, ctx(t).sock); }

// The port was bound by the agent's declaration (a taken port ends the
// start there) and handed to the listener with its thread.
void open_port(smt_thread* t) {
  ctrl_conn& c = ctx(t);
  smt_post_text(smt_queue_of("smtlog", ""), "PUT", "I: opened port %d", sfl_sock_local_port(c.sock));
  post_input(t);
  smt_timer_post_clock(t->queue, 0, 500, 0, "TOKEN");
}

// Takes every caller waiting (a burst of connects would otherwise wait in
// the small backlog, one accepted per readiness).
void accept_caller(smt_thread* t) {
  ctrl_conn& c = ctx(t);
  for (;;) {
    sfl_sock s = sfl_sock_accept(c.sock);
    if (s == SFL_NO_SOCKET) {
      int e = sfl_sock_error_number();
      if (e == 0 || e == EAGAIN || e == EWOULDBLOCK) break;
      // Out of descriptors, an aborted caller, an interrupted call: the
      // listener pauses briefly and goes on; the server keeps running.
      oper("ERROR", "smtecho: could not accept connection: " + sfl_sock_error_text());
      smt_timer_post_alarm(t->queue, 0, ACCEPT_RETRY_CS, "ACCEPT");
      return;
    }
    // Call events are short lines that must go out as they come: without
    // this, each waits until the client acknowledged the one before.
    sfl_sock_set_nodelay(s);
    smt_thread* conn = smt_thread_new(AGENT, "");
    if (!conn) {
      sfl_sock_close(s);
      break;
    }
    smt_event_send(conn->queue, SMT_NO_QUEUE, "_CLIENT", "q", static_cast<std::uint32_t>(s));
    oper("INFO", fmt("nvctrl: accept connection: %i", s));
  }
  post_input(t);
}

void listener_alarm(smt_thread* t) {
  std::string tag;
  smt_event_unpack(t->event, "s", &tag);
  if (tag == "ACCEPT")
    post_input(t);
  else
    pbxbtntp_save();
}

void listener_lost(smt_thread* t) {
  smt_shutdown_request();
  close_connection(t);
}

void socket_error(smt_thread* t) {
  std::uint16_t timeout = 0;
  std::uint32_t sock = 0, tag = 0;
  std::string text = "time-out";
  if (t->event->name == "SOCK_ERROR") smt_event_unpack(t->event, "dqqs", &timeout, &sock, &tag, &text);
  oper("ERROR", "smtecho: error on socket: " + text);
  if (text.starts_with("output limit"))
    oper("ERROR", fmt("nvctrl: client %s (user %s) closed: it does not read its output", ctx(t).peer.c_str(),
                      ctx(t).user.empty() ? "?" : ctx(t).user.c_str()));
  close_connection(t);
}

// ---- a connection ----------------------------------------------------------

void client_start(smt_thread* t) {
  ctrl_conn& c = ctx(t);
  std::uint32_t sock = 0;
  if (smt_event_unpack(t->event, "q", &sock) < 0) {
    smt_thread_end(t);
    return;
  }
  c.sock = static_cast<int>(sock);
  ++live_connections;
  if (++last_number == 0) ++last_number;  // 0 means no connection
  c.number = last_number;
  c.peer = sfl_sock_peer_ip(c.sock);
  // A client that stops reading is closed once this much output waits for
  // it, instead of growing the server's memory.
  smt_sock_set_output_limit(t->queue, c.sock, ctrl_output_limit);
  // A peer outside the mask is closed without a line.
  static constexpr admission_rules rules{"nvctrl", nullptr, "the port"};
  if (!admit_connection(t, c.sock, c.peer, rules, share(), *room, c.counted, c.ticket, close_connection)) return;
  smt_timer_post_alarm(t->queue, 0, login_deadline_s() * 100, "LOGIN");
  arm_read(t);
}

// Ended for a new connection: the port was full and this one had not
// logged in.
void evict(smt_thread* t) {
  ctrl_conn& c = ctx(t);
  if (c.master || c.sock < 0) return;
  log_refused("nvctrl: connection from %s closed: not logged in while the port was full", c.peer.c_str());
  c.ticket = 0;  // its place went to the new connection
  close_connection(t);
}

// The login deadline: a connection that has not logged in by then goes.
void login_alarm(smt_thread* t) {
  ctrl_conn& c = ctx(t);
  if (c.master || c.logged_in || c.sock < 0) return;
  log_refused("nvctrl: connection from %s closed: no login within %d s", c.peer.c_str(), login_deadline_s());
  close_connection(t);
}

enum class outcome { go_on, waiting, done };

outcome fail_login(smt_thread* t, int code, const char* info) {
  write_own(t, ctrl_err_line(code, info));
  ctx(t).closing = true;
  smt_next_event(t, "_closing");
  return outcome::done;
}

user_object* find_account(const std::string& name) {
  user_list* users = server().users;
  return users ? user_list_find(*users, name.c_str()) : nullptr;
}

outcome login(smt_thread* t, const std::string& line) {
  ctrl_conn& c = ctx(t);
  login_line l = parse_login_line(line);
  const char* code = l.code.c_str();
  oper("INFO",
       fmt("nvctrl: service: %c%c%c user %s pw ***", code[0] ? code[0] : ' ', code[0] && code[1] ? code[1] : ' ',
           code[0] && code[1] && code[2] ? code[2] : ' ', l.has_user ? l.user.c_str() : "?"));
  c.user = l.user;
  c.password = l.password;
  const int service = ctrl_service_of(l.code);
  user_list* users = server().users;
  // Names beginning with "#" are the server's own senders: never a login here.
  const bool name_ok = l.has_user && user_name_allowed(l.user);

  // A password-less account (the administrator of a new installation)
  // never logs in here: its first password is set at the web login only.
  user_object* account = nullptr;
  if (l.has_user) {
    if (name_ok && users && login_limit_allowed(c.peer, l.user)) {
      account = user_list_login(*users, l.user.c_str(), l.password.c_str());
      if (account)
        login_limit_succeeded(c.peer, l.user);
      else
        login_limit_failed(c.peer, l.user);
    } else if (!name_ok) {
      login_limit_failed(c.peer, l.user);
    }
  }
  if (service != service_ses) {
    if (!account) return fail_login(t, 20, "authentification failed");
    if (service == service_none) return fail_login(t, 11, "invalid client type");
  }
  c.service = service;
  c.logged_in = true;
  c.account = account ? account->name : "";
  // Only a checked login keeps its place when the port is full.
  if (account) room->checked(c.ticket);
  if (service == service_cti || service == service_dis) {
    nvcti_register(t, c.sock, c.user, service == service_cti ? CTI_CLIENT : CTI_DISPATCHER);
    c.registered = true;
  }
  write_own(t, ctrl_greeting(account, l.has_user ? &l.user : nullptr, oem_name()));
  wait(t);
  return outcome::waiting;
}

std::string first_word(const std::string& line) {
  std::size_t b = line.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  std::size_t e = line.find(' ', b);
  return line.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

outcome refuse_line(smt_thread* t, const char* info) {
  write_own(t, ctrl_err_line(13, info));
  wait(t);
  return outcome::waiting;
}

outcome run_admin_commands(smt_thread* t, const std::string& line) {
  if (ctx(t).account != "admin") return outcome::go_on;
  if (line.find("restart") != std::string::npos) {
    server().restart_requested = true;
    smt_shutdown_request();
  }
  if (line.find("shutdown") != std::string::npos) smt_shutdown_request();
  if (line.find("prints") != std::string::npos) log_enable(true);
  if (line.find("noprints") != std::string::npos) log_enable(false);
  if (line.find("qprints") != std::string::npos) dbq_set_trace(true);
  if (line.find("noqprints") != std::string::npos) dbq_set_trace(false);
  if (line.find("sessions") == std::string::npos) return outcome::go_on;
  safe_string text;
  text.append("sessions:\n");
  if (server().sessions) session_status_text(*server().sessions, text, 20000);
  write_own(t, text.str());
  wait(t);
  return outcome::waiting;
}

outcome dispatch_line(smt_thread* t, const std::string& line) {
  ctrl_conn& c = ctx(t);
  if (line.empty()) return outcome::go_on;
  if (line == "quit") {
    close_connection(t);
    return outcome::done;
  }
  if (line == "logout") {
    if (c.registered) nvcti_unregister(t, c.sock);
    c.registered = false;
    c.logged_in = false;
    c.service = service_none;
    c.account.clear();
    room->unchecked(c.ticket);
    write_own(t, "ok\n");
    wait(t);
    return outcome::waiting;
  }
  const user_object* account = c.account.empty() ? nullptr : find_account(c.account);
  switch (c.service) {
    case service_job: {
      // Creating and cancelling jobs is the administrator's work, as on the
      // web pages; progress and values may be read by any user.
      const std::string word = first_word(line);
      if ((word == "create" || word == "cancel") && !(account && user_is_admin(*account)))
        return refuse_line(t, "access denied");
      nvjob_request(t, line.c_str());
      if (word == "cancel") return outcome::go_on;  // the runner does not answer it
      wait(t);
      return outcome::waiting;
    }
    case service_cti:
    case service_dis: {
      int posted = c.service == service_cti ? nvcti_send(t, c.sock, line) : nvcti_dispatch(t, c.sock, line);
      if (!posted) return outcome::go_on;  // too long: dropped without reply
      wait(t);
      return outcome::waiting;
    }
    case service_ses:
    case service_sto:
    case service_cfg:
    case service_bil: {
      if (c.service == service_bil && !(account && user_get_right(*account, "bill")))
        return refuse_line(t, "access denied");
      const int kind = c.service == service_ses   ? nvinf_ses
                       : c.service == service_sto ? nvinf_sto
                       : c.service == service_cfg ? nvinf_cfg
                                                  : nvinf_bil;
      const std::string& user = c.service == service_ses ? c.account : c.user;
      if (!nvinf_request(t, kind, c.sock, user, line, c.peer, c.number)) return refuse_line(t, "service not available");
      wait(t);
      return outcome::waiting;
    }
    case service_ctl: return run_admin_commands(t, line);
    default: return outcome::go_on;
  }
}

// Most dis lines handed to the hub at once.
constexpr std::size_t dis_run_max = 64;

// A line of a dis connection that goes to the hub and is answered there.
bool goes_to_hub(const ctrl_conn& c, const std::string& line) {
  return c.logged_in && c.service == service_dis && !line.empty() && line != "quit" && line != "logout" &&
         line.size() <= CTI_LINE_MAX;
}

// Cuts and handles lines until one has to wait, the ring is empty or the
// connection ends. The dis lines that come one after the other go to the hub
// together; the connection waits until each has its answer.
void pump(smt_thread* t) {
  ctrl_conn& c = ctx(t);
  if (c.waiting || c.closing || c.sock < 0) return;
  std::string line;
  std::vector<std::string> run;
  for (;;) {
    ctrl_line_reader::cut r;
    if (c.has_stashed) {
      c.has_stashed = false;
      r = c.stashed_cut;
      line.swap(c.stashed);
    } else {
      r = c.reader.next(line);
    }
    const bool to_hub = r == ctrl_line_reader::cut::line && goes_to_hub(c, line);
    if (!run.empty() && (!to_hub || run.size() >= dis_run_max)) {
      if (r != ctrl_line_reader::cut::more) {
        c.has_stashed = true;
        c.stashed_cut = r;
        c.stashed.swap(line);
      }
      if (const int posted = nvcti_dispatch_lines(t, c.sock, run); posted > 0) {
        c.awaited = posted;
        wait(t);
        return;
      }
      run.clear();  // the hub does not run: dropped without reply
      continue;
    }
    if (to_hub) {
      run.push_back(std::move(line));
      line.clear();
      continue;
    }
    if (r == ctrl_line_reader::cut::more) {
      if (c.peer_done) return close_when_written(t);
      arm_read(t);
      return;
    }
    if (r == ctrl_line_reader::cut::too_long) {
      write_own(t, ctrl_err_line(1, "request too long"));
      wait(t);
      return;
    }
    outcome o = c.logged_in ? dispatch_line(t, line) : login(t, line);
    if (o != outcome::go_on) return;
  }
}

void on_read(smt_thread* t) {
  ctrl_conn& c = ctx(t);
  c.reading = false;
  std::uint16_t timeout = 0, size = 0;
  std::uint32_t sock = 0, tag = 0;
  const std::uint8_t* data = nullptr;
  if (smt_event_unpack(t->event, "dqmMq", &timeout, &sock, &size, &data, &tag) >= 0 && data) c.reader.put(data, size);
  arm_read(t);
  pump(t);
}

void finish_wait(smt_thread* t) {
  ctrl_conn& c = ctx(t);
  if (c.awaited > 1) {
    --c.awaited;
    return;
  }
  c.awaited = 0;
  c.waiting = false;
  smt_next_event(t, c.logged_in ? "_ready" : "_login");
}

void write_refusal(smt_thread* t, int code) {
  std::string text;
  smt_event_unpack(t->event, "s", &text);
  write_own(t, ctrl_err_line(code, text));
  if (!ctx(t).waiting) wait(t);
}

void write_job_text(smt_thread* t) {
  std::uint16_t size = 0;
  const std::uint8_t* data = nullptr;
  if (smt_event_unpack(t->event, "mM", &size, &data) < 0 || !data) size = 0;
  write_own(t, std::string(reinterpret_cast<const char*>(data), size));
}

void write_job_error(smt_thread* t) {
  std::uint32_t code = 0;
  smt_event_unpack(t->event, "q", &code);
  write_own(t, ctrl_short_err_line(static_cast<int>(code)));
}

// The client sent its last bytes (a script piped into the port, then its
// end): every complete line it sent is answered first. A second notice
// (a write failed: the client is gone altogether) closes at once.
void peer_closed(smt_thread* t) {
  ctrl_conn& c = ctx(t);
  if (c.peer_done) return close_connection(t);
  c.reading = false;
  c.peer_done = true;
  if (!c.waiting && !c.closing) pump(t);
}

const smt_dialog ctrl_dialog{
    .states = {
        {"start",
         {
             {"_MASTER", {open_port}, "listening"},
             {"_CLIENT", {client_start}, "login"},
         }},
        {"listening",
         {
             {{"SOCK_INPUT_OK", "SOCK_OUTPUT_OK"}, {accept_caller}, ""},
             {"SOCK_CLOSED", {listener_lost}, ""},
             {{"SOCK_ERROR", "SOCK_TIMEOUT"}, {socket_error}, ""},
             {"TIME_ALARM", {listener_alarm}, ""},
             {"SHUTDOWN", {close_connection}, ""},
         }},
        {"login", {{"_wait", {}, "busy"}}},
        {"ready", {{"_wait", {}, "busy"}}},
        {"busy",
         {
             {{"SOCK_WRITE_OK", "CTI_DONE", "INF_DONE"}, {finish_wait}, ""},
             {"RESULT_OK", {write_job_text}, ""},
             {"RESULT_ERROR", {write_job_error}, ""},
             {"_login", {pump}, "login"},
             {"_ready", {pump}, "ready"},
             {"_wait", {}, ""},
         }},
        {"closing", {{"SOCK_WRITE_OK", {close_when_written}, ""}, {"TIME_ALARM", {close_connection}, ""}}},
        {"defaults",
         {
             {"SOCK_READ_OK", {on_read}, ""},
             {"CTI_ERROR", {[](smt_thread* t) { write_refusal(t, 12); }}, ""},
             {{"INF_ERROR", "JOB_ERROR"}, {[](smt_thread* t) { write_refusal(t, 13); }}, ""},
             {"_closing", {}, "closing"},
             {"SOCK_CLOSED", {peer_closed}, ""},
             {{"SOCK_ERROR", "SOCK_TIMEOUT"}, {socket_error}, ""},
             {"SHUTDOWN", {close_connection}, ""},
             {"TIME_ALARM", {login_alarm}, ""},
             {connection_room::evict_method, {evict}, ""},
             {{"SOCK_WRITE_OK", "CTI_DONE", "INF_DONE", "RESULT_OK", "RESULT_ERROR"}, {}, ""},
         }},
    }};

}  // namespace

std::size_t ctrl_connection_total(rlim_t limit) {
  // An unlimited process counts as one of a million descriptors.
  if (limit == RLIM_INFINITY || limit > rlim_t{1} << 20) limit = rlim_t{1} << 20;
  const rlim_t room = std::max(limit / 4, std::min<rlim_t>(64, limit / 2));
  return static_cast<std::size_t>(limit - room);
}

std::size_t ctrl_connection_total() {
  rlimit files{};
  return ctrl_connection_total(::getrlimit(RLIMIT_NOFILE, &files) == 0 ? files.rlim_cur : RLIM_INFINITY);
}

int nvctrl_agent_setup() {
  if (smt_agent_find(AGENT)) return 0;
  smt_agent* a = smt_agent_new(AGENT);
  if (!a) return -1;
  a->priority = 200;
  smt_agent_context<ctrl_conn>(a);
  if (!smt_agent_dialog(a, ctrl_dialog)) return -1;
  smt_method_add(a, "SHUTDOWN", nullptr, 255);
  for (const char* m : {"SOCK_INPUT_OK", "SOCK_OUTPUT_OK", "SOCK_READ_OK", "SOCK_WRITE_OK", "SOCK_CLOSED", "SOCK_ERROR",
                        "SOCK_TIMEOUT", "_MASTER", "_CLIENT", "CTI_ERROR", "CTI_DONE", "INF_ERROR", "INF_DONE",
                        "JOB_ERROR", "RESULT_OK", "RESULT_ERROR", "TIME_ALARM", connection_room::evict_method})
    smt_method_add(a, m, nullptr, 0);
  smt_sock_agent_start();
  smt_oper_agent_start();
  smt_log_agent_start();
  smt_timer_agent_start();
  live_connections = 0;
  const std::size_t total = ctrl_connection_total();
  room = std::make_unique<connection_room>(total, total / 2);
  const sfl_sock sock = sfl_sock_listen_tcp("81", listen_backlog);
  if (sock == SFL_NO_SOCKET) {
    server().start_error =
        fmt("Could not open the control port %d: %s", sfl_sock_port_base() + 81, sfl_sock_error_text().c_str());
    oper("ERROR", "nvctrl: " + server().start_error);
    return -1;
  }
  smt_thread* listener = smt_thread_new(AGENT, "");
  if (!listener) {
    sfl_sock_close(sock);
    return -1;
  }
  ctx(listener).master = true;
  ctx(listener).sock = sock;
  static const std::uint8_t nul = 0;
  smt_event_post(listener->queue, SMT_NO_QUEUE, "_MASTER", &nul, 1);
  return 0;
}

}  // namespace nv
