#include "server/cti/ldap_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

#include "platform/sfl/sfl_console.h"
#include "platform/sfl/sfl_sock.h"
#include "platform/smt/smt.h"
#include "platform/smt/smt_work.h"
#include "server/core/settings.h"
#include "server/core/text_log.h"
#include "server/cti/address_share.h"
#include "server/cti/ldap_ber.h"
#include "server/cti/ldap_contact.h"

namespace nv {

namespace {

constexpr const char* agent_name = "ldap";
constexpr const char* listener_name = "listener";
constexpr std::uint32_t search_write = 1;
// A worker has loaded the running search's next page.
constexpr const char* page_loaded = "LDAP_PAGE";
// Bytes of entries gathered into one socket write while a search runs: an
// answer below it goes out in one write, however many pages it reads.
constexpr std::size_t search_write_bytes = 64 * 1024;

struct ldap_connection {
  int sock = -1;
  std::string address;
  std::string input;
  ldap_bind_state bind;
  std::shared_ptr<ldap_contact_search> search;
  std::int32_t search_id = 0;
  // The running search's entries made and not yet written: they wait for
  // the next page and go out with it.
  std::string search_out;
  // A worker reads the search's next page: until it comes back the search
  // is the worker's alone.
  bool page_pending = false;
  std::int64_t last_activity = 0;
  int writes_pending = 0;
  // Unbind: close once the answers before it are written.
  bool closing = false;
  bool counted = false;            // holds a place of its address's share
  std::uint64_t ticket = 0;        // its place in the directory's room (0 none)
  std::int64_t bind_deadline = 0;  // closed unless bound by then
  bool listener = false;
  // The listener's port goes with it also when the kernel stops before it
  // ran (its close_connection has closed it otherwise).
  ~ldap_connection() {
    if (listener && sock >= 0) ::close(sock);
  }
};

ldap_connection& conn(smt_thread* t) { return smt_context<ldap_connection>(t); }

address_share& share() {
  static address_share s(ldap_connections_per_address);
  return s;
}

// The directory's places from all addresses (made by the agent's
// declaration).
std::unique_ptr<connection_room> room;

void close_connection(smt_thread* t) {
  ldap_connection& c = conn(t);
  if (c.sock >= 0) {
    smt_sock_post_flush(c.sock);
    ::close(c.sock);
    c.sock = -1;
  }
  smt_timer_post_flush(t->queue);
  c.search.reset();
  c.search_out.clear();
  if (c.counted) share().give_back(c.address);
  c.counted = false;
  if (c.ticket != 0 && room) room->release(c.ticket);
  c.ticket = 0;
  smt_thread_end(t);
}

void send(ldap_connection& c, smt_thread* t, const std::string& bytes, std::uint32_t tag = 0) {
  ++c.writes_pending;
  smt_sock_post_write(t->queue, 0, c.sock, bytes.data(), bytes.size(), tag);
}

// ---- listener -----------------------------------------------------------------

// The port was bound by ldap_start and handed to the listener with its
// thread.
void open_listener(smt_thread* t) {
  ldap_connection& c = conn(t);
  smt_post_text(smt_queue_of("smtlog", ""), "PUT", "I: opened port %d", sfl_sock_port_base() + 389);
  smt_sock_post_input(t->queue, 0, c.sock);
}

void accept_callers(smt_thread* t) {
  ldap_connection& c = conn(t);
  for (;;) {
    int sock = sfl_sock_accept(c.sock);
    if (sock < 0) break;
    smt_thread* client = smt_thread_new(agent_name, "");
    if (!client) {
      ::close(sock);
      break;
    }
    smt_event_send(client->queue, SMT_NO_QUEUE, "_CLIENT", "q", static_cast<std::uint32_t>(sock));
  }
  smt_sock_post_input(t->queue, 0, c.sock);
}

void end_listener(smt_thread* t) { close_connection(t); }

// ---- connection -----------------------------------------------------------------

void arm_idle_alarm(smt_thread* t, int ms) { smt_timer_post_alarm(t->queue, 0, (ms + 9) / 10, "TOKEN"); }

void start_connection(smt_thread* t) {
  ldap_connection& c = conn(t);
  std::uint32_t sock = 0;
  if (smt_event_unpack(t->event, "q", &sock) < 0) {
    smt_thread_end(t);
    return;
  }
  c.sock = static_cast<int>(sock);
  sockaddr_in peer{};
  socklen_t size = sizeof peer;
  char text[INET_ADDRSTRLEN] = "?";
  if (getpeername(c.sock, reinterpret_cast<sockaddr*>(&peer), &size) == 0)
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
  c.address = text;
  // An answer's last write must not wait for the client's acknowledgement
  // of the one before it (a delayed ACK holds it some 40 ms).
  sfl_sock_set_nodelay(c.sock);
  // The same peers as the web server and the control port.
  static constexpr admission_rules rules{"ldap", " (security:webmask)", "the directory"};
  if (!admit_connection(t, c.sock, c.address, rules, share(), *room, c.counted, c.ticket, close_connection)) return;
  c.last_activity = smt_clock_ms();
  c.bind_deadline = c.last_activity + login_deadline_s() * 1000LL;
  arm_idle_alarm(t, std::min<int>(ldap_unbound_idle_ms, login_deadline_s() * 1000));
  smt_sock_post_readr(t->queue, 0, c.sock, 4096, 1);
}

// The diagnostic text of a search that ends with the code.
const char* search_refusal_text(std::int32_t code) {
  switch (code) {
    case ldap_success:
    case ldap_size_limit_exceeded: return "";
    case ldap_insufficient_access: return "bind first";
    case ldap_no_such_object: return "no such entry";
    default: return "search refused";
  }
}

// Has a worker of the quick lane read the running search's next page on a
// connection of its own (LDAP_PAGE when done). When the pool takes no more
// jobs the page is read here, on the kernel's connection; false then.
bool post_page(smt_thread* t) {
  ldap_connection& c = conn(t);
  std::shared_ptr<ldap_contact_search> search = c.search;
  if (smt_work_post_quick<int>(t->queue, page_loaded, [search] {
        ldap_contact_search_load(*search, ldap_worker_connection(search->path));
        return 0;
      })) {
    c.page_pending = true;
    return true;
  }
  ldap_contact_search_load(*search, contact_db());
  return false;
}

// Writes the next entries of the running search, the SearchResultDone after
// the last one, as few writes as their size allows: entries wait for the
// next page rather than go out ahead of it. When a write's worth is
// written, goes on with the next.
void continue_search(smt_thread* t) {
  ldap_connection& c = conn(t);
  if (c.page_pending) return;
  std::string& out = c.search_out;
  ldap_entry entry;
  while (out.size() < search_write_bytes) {
    if (ldap_contact_search_next(*c.search, entry)) {
      out += ldap_message_entry(c.search_id, entry);
      continue;
    }
    if (ldap_contact_search_needs_page(*c.search)) {
      if (post_page(t)) return;
      continue;
    }
    const std::int32_t code = ldap_contact_search_result(*c.search);
    out += ldap_message_result(c.search_id, ldap_search_done, code, c.search->matched, search_refusal_text(code));
    c.search.reset();
    send(c, t, out);
    out.clear();
    return;
  }
  send(c, t, out, search_write);
  out.clear();
}

void on_page_loaded(smt_thread* t) {
  ldap_connection& c = conn(t);
  if (!c.page_pending || !c.search) return;
  c.page_pending = false;
  continue_search(t);
}

// The response operation of a refused write request, or -1 for none.
int refusal_operation(std::uint32_t operation) {
  switch (operation) {
    case 6: return 7;    // modify
    case 8: return 9;    // add
    case 10: return 11;  // delete
    case 12: return 13;  // modify DN
    case 14: return 15;  // compare
    case 23: return 24;  // extended
    default: return -1;
  }
}

// Answers one whole message; false when the connection is to close.
bool handle_message(smt_thread* t, const ldap_message_header& header) {
  ldap_connection& c = conn(t);
  if (!header.critical_control.empty()) {
    // A critical control (paged results, ...) the server does not support:
    // the operation is not performed.
    std::uint32_t op = header.operation;
    int response = op == ldap_bind_request     ? static_cast<int>(ldap_bind_response)
                   : op == ldap_search_request ? static_cast<int>(ldap_search_done)
                                               : refusal_operation(op);
    if (op == ldap_unbind_request) return false;
    if (op == 16) return true;  // abandon has no response
    if (response < 0) return false;
    if (op == ldap_bind_request) {
      c.bind = ldap_bind_state{};
      room->unchecked(c.ticket);
    }
    send(c, t,
         ldap_message_result(header.message_id, static_cast<std::uint32_t>(response),
                             ldap_unavailable_critical_extension, "",
                             "unsupported critical control " + std::string(header.critical_control)));
    return true;
  }
  switch (header.operation) {
    case ldap_bind_request: {
      ldap_bind bind;
      if (!ldap_read_bind(header.body, bind)) {
        send(c, t, ldap_message_result(header.message_id, ldap_bind_response, ldap_protocol_error, "", "bad bind"));
        return true;
      }
      if (!bind.simple) {
        c.bind = ldap_bind_state{};
        room->unchecked(c.ticket);
        send(c, t,
             ldap_message_result(header.message_id, ldap_bind_response, ldap_auth_method_not_supported, "",
                                 "only simple binds"));
        return true;
      }
      std::int32_t code = ldap_contact_bind(c.bind, bind.name, bind.password, c.address);
      // A bound connection keeps its place when the directory is full.
      if (c.bind.bound)
        room->checked(c.ticket);
      else
        room->unchecked(c.ticket);
      send(c, t, ldap_message_result(header.message_id, ldap_bind_response, code, "", code == 0 ? "ok" : "bye"));
      return true;
    }
    case ldap_unbind_request: return false;
    case ldap_search_request: {
      ldap_search request;
      if (!ldap_read_search(header.body, request)) {
        log_refused("ldap: search request from %s not understood (malformed, or a filter nested deeper than %d)",
                    c.address.c_str(), ldap_filter_max_depth);
        send(c, t,
             ldap_message_result(header.message_id, ldap_search_done, ldap_protocol_error, "",
                                 "search request not understood"));
        return true;
      }
      if (ldap_is_root_dse_request(request)) {
        send(c, t,
             ldap_message_entry(header.message_id, ldap_root_dse_entry(request)) +
                 ldap_message_result(header.message_id, ldap_search_done, ldap_success, "", ""));
        return true;
      }
      auto search = std::make_shared<ldap_contact_search>();
      std::int32_t code = ldap_contact_search_start(c.bind, request, *search);
      if (code != ldap_success) {
        send(
            c, t,
            ldap_message_result(header.message_id, ldap_search_done, code, search->matched, search_refusal_text(code)));
        return true;
      }
      c.search = std::move(search);
      c.search_id = header.message_id;
      continue_search(t);
      return true;
    }
    case 16: return true;  // abandon: nothing runs long enough to abandon
    default: {
      int response = refusal_operation(header.operation);
      if (response < 0) return false;
      send(c, t,
           ldap_message_result(header.message_id, static_cast<std::uint32_t>(response),
                               response == 24 ? ldap_protocol_error : ldap_unwilling_to_perform, "",
                               response == 24 ? "unsupported extended operation" : "the directory is read-only"));
      return true;
    }
  }
}

// Answers the whole messages at the start of the input, in order, until one
// starts a search whose entries are still being written.
void process_input(smt_thread* t) {
  ldap_connection& c = conn(t);
  while (!c.search && !c.closing && !c.input.empty()) {
    ldap_message_header header;
    int rc = ldap_read_message_header(c.input, header);
    if (rc == 1) {
      if (c.input.size() > ldap_max_message || header.total > ldap_max_message) close_connection(t);
      return;
    }
    if (rc < 0 || header.total > ldap_max_message) {
      close_connection(t);
      return;
    }
    c.last_activity = smt_clock_ms();
    bool keep = handle_message(t, header);
    c.input.erase(0, header.total);  // the reader's views end here
    if (!keep) {
      if (c.writes_pending == 0)
        close_connection(t);
      else
        c.closing = true;
      return;
    }
  }
}

void on_read(smt_thread* t) {
  ldap_connection& c = conn(t);
  std::uint16_t timeout = 0, size = 0;
  std::uint32_t sock = 0, tag = 0;
  const std::uint8_t* data = nullptr;
  if (smt_event_unpack(t->event, "dqmMq", &timeout, &sock, &size, &data, &tag) < 0) return;
  c.input.append(reinterpret_cast<const char*>(data), size);
  if (c.input.size() > ldap_max_message + 4096) {
    close_connection(t);
    return;
  }
  process_input(t);
}

void on_written(smt_thread* t) {
  ldap_connection& c = conn(t);
  std::uint16_t timeout = 0;
  std::uint32_t sock = 0, tag = 0;
  if (smt_event_unpack(t->event, "dqq", &timeout, &sock, &tag) < 0) return;
  c.last_activity = smt_clock_ms();
  if (c.writes_pending > 0) --c.writes_pending;
  if (c.closing) {
    if (c.writes_pending == 0) close_connection(t);
    return;
  }
  if (tag == search_write && c.search) {
    continue_search(t);
    return;
  }
  if (!c.search) process_input(t);
}

void on_alarm(smt_thread* t) {
  ldap_connection& c = conn(t);
  // A connection whose search a worker is reading is not idle.
  if (c.page_pending) c.last_activity = smt_clock_ms();
  const std::int64_t now = smt_clock_ms();
  std::int64_t idle = now - c.last_activity;
  const int idle_limit = c.bind.bound ? ldap_idle_timeout_ms : ldap_unbound_idle_ms;
  if (idle >= idle_limit) {
    close_connection(t);
    return;
  }
  // Requests alone do not keep a connection that never bound.
  if (!c.bind.bound && now >= c.bind_deadline) {
    log_refused("ldap: connection from %s closed: no bind within %d s", c.address.c_str(), login_deadline_s());
    close_connection(t);
    return;
  }
  std::int64_t next = idle_limit - idle;
  if (!c.bind.bound) next = std::min(next, c.bind_deadline - now);
  arm_idle_alarm(t, static_cast<int>(next));
}

// Ended for a new connection: the directory was full and this one had not
// bound.
void evict(smt_thread* t) {
  ldap_connection& c = conn(t);
  if (c.listener || c.sock < 0) return;
  log_refused("ldap: connection from %s closed: not bound while the directory was full", c.address.c_str());
  c.ticket = 0;  // its place went to the new connection
  close_connection(t);
}

const smt_dialog ldap_dialog{.states = {
                                 {"start",
                                  {
                                      {"_MASTER", {open_listener}, "listening"},
                                      {"_CLIENT", {start_connection}, "connected"},
                                  }},
                                 {"listening",
                                  {
                                      {"SOCK_INPUT_OK", {accept_callers}, ""},
                                      {"SOCK_OUTPUT_OK", {accept_callers}, ""},
                                      {"SOCK_CLOSED", {end_listener}, ""},
                                      {"SOCK_ERROR", {end_listener}, ""},
                                      {"SOCK_TIMEOUT", {end_listener}, ""},
                                  }},
                                 {"connected",
                                  {
                                      {"SOCK_READ_OK", {on_read}, ""},
                                      {"SOCK_WRITE_OK", {on_written}, ""},
                                      {"TIME_ALARM", {on_alarm}, ""},
                                      {page_loaded, {on_page_loaded}, ""},
                                      {"SOCK_CLOSED", {close_connection}, ""},
                                      {"SOCK_ERROR", {close_connection}, ""},
                                      {"SOCK_TIMEOUT", {close_connection}, ""},
                                  }},
                                 {"defaults",
                                  {
                                      {connection_room::evict_method, {evict}, ""},
                                      {"SHUTDOWN", {close_connection}, ""},
                                      {"_MASTER", {close_connection}, ""},
                                      {"_CLIENT", {close_connection}, ""},
                                  }},
                             }};

}  // namespace

int ldap_agent_setup() {
  if (smt_agent_find(agent_name)) return 0;
  smt_agent* a = smt_agent_new(agent_name);
  if (!a) return -1;
  smt_agent_context<ldap_connection>(a);
  smt_agent_dialog(a, ldap_dialog);
  smt_method_add(a, "SHUTDOWN", nullptr, 255);
  for (const char* m : {"SOCK_INPUT_OK", "SOCK_OUTPUT_OK", "SOCK_READ_OK", "SOCK_WRITE_OK", "SOCK_CLOSED", "SOCK_ERROR",
                        "SOCK_TIMEOUT", "_MASTER", "_CLIENT", "TIME_ALARM", page_loaded, connection_room::evict_method})
    smt_method_add(a, m, nullptr, 0);
  smt_sock_agent_start();
  smt_oper_agent_start();
  smt_log_agent_start();
  smt_timer_agent_start();
  const std::size_t total = ldap_connection_total();
  room = std::make_unique<connection_room>(total, total / 2);
  return 0;
}

std::size_t ldap_connection_total(rlim_t limit) {
  if (limit == RLIM_INFINITY || limit > rlim_t{1} << 20) limit = rlim_t{1} << 20;
  return std::max<std::size_t>(2, static_cast<std::size_t>(limit / 8));
}

std::size_t ldap_connection_total() { return ldap_connection_total(descriptor_limit()); }

bool ldap_start(std::string* error) {
  if (!smt_agent_find(agent_name) || smt_thread_find(agent_name, listener_name)) return true;
  log_printf("Enabled LDAP!\n");
  // Bound here, so that a taken port is known to the caller at once (the
  // start-up ends on it); failures to the operator like the other listeners.
  const int sock = sfl_sock_listen_tcp("389", listen_backlog);
  if (sock < 0) {
    const std::string why = sfl_sock_error_text();
    smt_post_text(smt_queue_of("smtoper", ""), "ERROR", "ldap: could not open port %d/%s", sfl_sock_port_base() + 389,
                  "2");
    smt_post_text(smt_queue_of("smtoper", ""), "ERROR", "%s", why.c_str());
    if (error) *error = "Could not open the LDAP port " + std::to_string(sfl_sock_port_base() + 389) + ": " + why;
    return false;
  }
  smt_thread* t = smt_thread_new(agent_name, listener_name);
  if (!t) {
    ::close(sock);
    if (error) *error = "Could not start the LDAP listener";
    return false;
  }
  conn(t).listener = true;
  conn(t).sock = sock;
  smt_event_post(t->queue, SMT_NO_QUEUE, "_MASTER", nullptr, 0);
  return true;
}

void ldap_stop() {
  if (smt_thread* t = smt_thread_find(agent_name, listener_name))
    smt_event_post(t->queue, SMT_NO_QUEUE, "SHUTDOWN", nullptr, 0);
}

void ldap_apply_setting() {
  if (settings_get("contact:ldap", "0") == "1")
    ldap_start();
  else
    ldap_stop();
}

}  // namespace nv
