#include "server/cti/nvcti.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <list>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/sfl/sfl_sock.h"
#include "server/core/param_line.h"
#include "server/core/server_state.h"
#include "server/core/session_manager.h"
#include "server/core/settings.h"
#include "server/core/text_log.h"
#include "server/core/users.h"
#include "server/cti/ctiman.h"
#include "server/cti/cti_records.h"
#include "server/pbxlink/nvframer.h"

namespace nv {

namespace {

constexpr const char* AGENT = "nvcti";

struct hub_client {
  int sock = -1;
  int type = CTI_CLIENT;
  std::string user;
  int flags = CTI_FLAG_EVENTS;
  smt_qid owner;     // the connection thread that registered it
  std::string peer;  // the socket's peer address
  // Lines this sender may still send now, refilled over time: broadcasts
  // ("*|") and lines to single receivers each have their own.
  struct tokens {
    double left;
    std::int64_t refilled_ms = 0;
  };
  tokens broadcasts{cti_broadcast_burst}, directed{cti_directed_burst}, single{cti_single_burst};
  // Directed lines beyond the rate, oldest first, until their tokens come.
  std::deque<std::string> held;
};

// A sender's lines are taken at a rate: each broadcast is written to every
// client and a directed line to every client of its receiver, so one fast
// sender would otherwise fill their output (and have them closed as slow
// readers). Broadcasts beyond it are refused; directed lines wait their turn.
bool take_token(hub_client::tokens& t, int burst, int rate) {
  const std::int64_t now = smt_clock_ms();
  if (t.refilled_ms == 0) t.refilled_ms = now;
  t.left = std::min<double>(burst, t.left + (now - t.refilled_ms) * rate / 1000.0);
  t.refilled_ms = now;
  if (t.left < 1) return false;
  t.left -= 1;
  return true;
}

// Centiseconds (the timer's unit) until the next token of a bucket that has
// none, at least 1.
int token_wait_cs(const hub_client::tokens& t, int rate) {
  return std::max(1, static_cast<int>(std::ceil((1 - t.left) * 100 / rate)));
}

enum item_kind { item_request = 0, item_signal = 1, item_text = 2 };

struct hub_item {
  item_kind kind = item_request;
  hub_client* client = nullptr;  // null: queued by server code
  int value = 0;                 // signals: the record count
  std::string text;
};

struct hub_state {
  std::list<std::unique_ptr<hub_client>> clients;  // registration order
  std::deque<hub_item> items;
  bool v3 = false;
  bool release_due = false;  // an alarm for held directed lines is on its way
};

// The tag of the alarm that sends held directed lines on.
constexpr const char* release_tag = "HELD";

hub_state* hub = nullptr;

smt_qid hub_queue() { return smt_queue_of(AGENT, ""); }

void wake_hub() {
  static const std::uint8_t nul = 0;
  smt_event_post(hub_queue(), SMT_NO_QUEUE, "CHECK_REQUEST_LIST", &nul, 1);
}

void write_to(const hub_client& c, const std::string& text, smt_qid reply) {
  smt_sock_post_write(reply, 0, c.sock, text.data(), text.size());
}

void refuse(const hub_client* c, smt_qid to, const char* text) {
  if (c) to = c->owner;
  if (to.valid()) smt_event_post(to, hub_queue(), "CTI_ERROR", text, std::char_traits<char>::length(text) + 1);
}

void done(const hub_client& c) {
  static const std::uint8_t nul = 0;
  smt_event_post(c.owner, hub_queue(), "CTI_DONE", &nul, 1);
}

hub_client* find_client(int sock, int type) {
  if (!hub) return nullptr;
  for (auto it = hub->clients.rbegin(); it != hub->clients.rend(); ++it)
    if ((*it)->sock == sock && (type == 0 || (*it)->type == type)) return it->get();
  return nullptr;
}

// The most recently registered CTI client from the host; with a user, only
// that user's clients.
hub_client* find_by_host(std::string_view host, const std::string* user) {
  if (!hub) return nullptr;
  for (auto it = hub->clients.rbegin(); it != hub->clients.rend(); ++it) {
    hub_client& c = **it;
    if (c.type != CTI_CLIENT) continue;
    if (user && c.user != *user) continue;
    if (c.peer == host) return &c;
  }
  return nullptr;
}

void queue_text(hub_client& c, std::string text) { hub->items.push_back(hub_item{item_text, &c, 0, std::move(text)}); }

// Chooses the receivers of a message and queues its lines; the number of
// receivers, or 1 for "*" and "@" targets.
int route(const char* sender, std::string_view message) {
  if (!hub) return 0;
  std::size_t bar = message.find('|');
  if (bar == std::string_view::npos) return 0;
  std::string_view target = message.substr(0, bar), text = message.substr(bar + 1);
  std::string from = sender ? sender : "";
  if (target.starts_with('*') || target.starts_with('@')) {
    std::string line = cti_routed_line(from, target, text);
    std::string_view user = target.substr(1);
    for (auto& c : hub->clients)
      if (c->type == CTI_CLIENT && (target[0] == '*' || c->user == user)) queue_text(*c, line);
    return 1;
  }
  if (target.starts_with('#')) {
    std::string_view host = target.substr(1);
    std::string user;
    bool has_user = false;
    if (std::size_t at = host.find('@'); at != std::string_view::npos) {
      user = std::string(host.substr(at + 1));
      host = host.substr(0, at);
      has_user = true;
    } else if (sender) {
      user = from;
      has_user = true;
    }
    hub_client* c = find_by_host(host, has_user ? &user : nullptr);
    if (!c) return 0;
    queue_text(*c, cti_routed_line(from, target, text));
    return 1;
  }
  hub_client* c = find_by_host(target, sender ? &from : nullptr);
  if (!c) return 0;
  queue_text(*c, std::string(text));
  return 1;
}

const user_object* account_of(const hub_client& c) {
  user_list* users = server().users;
  return users ? user_list_find(*users, c.user.c_str()) : nullptr;
}

// A request acting for an extension is allowed for the user's own
// extensions (right "phone", "*" for all), for the extension the user
// dials for (right "dial_for") and for administrators.
bool may_act_for(const user_object* account, const std::string& extension) {
  if (!account) return false;
  if (user_is_admin(*account)) return true;
  const long n = std::atol(extension.c_str());
  const char* phone = user_get_right(*account, "phone");
  if (phone && std::string_view(phone) == "*") return true;
  if (user_has_right_int(*account, "phone", n)) return true;
  const char* dial_for = user_get_right(*account, "dial_for");
  if (dial_for && *dial_for) {
    if (std::atol(dial_for) == n && n != 0) return true;
    if (user_right_contains(*account, "dial_for", std::to_string(n))) return true;
  }
  return false;
}

void handle_request(smt_thread* t, const hub_item& item) {
  hub_client* c = item.client;
  smt_qid framer = smt_queue_of("nvframer", "local");
  if (!framer.valid()) return refuse(c, SMT_NO_QUEUE, "No framer active");
  log_printf("nvcti: cmd: %.*s\n", static_cast<int>(item.text.size()), item.text.c_str());
  cti_request r = cti_translate(item.text, hub->v3);
  if (r.refusal.empty() && !c && (r.word == "raw" || r.word == "diff" || r.word == "dis_comp" || r.word == "dump"))
    r.refusal = "invalid request name";
  if (r.refusal.empty() && c && r.acts_for_extension && !may_act_for(account_of(*c), r.user))
    r.refusal = "access denied";
  if (!r.refusal.empty()) return refuse(c, SMT_NO_QUEUE, r.refusal.c_str());
  if (!r.command.empty()) {
    std::vector<std::uint8_t> data = cti_command_data(r.command);
    nvframer_write_cti(t, framer, 0x72, 1, static_cast<std::uint16_t>(data.size()), data.data());
  }
  if (!c) {
    if (r.word == "ping" && !r.sid.empty() && server().sessions)
      if (session_object* s = session_find(*server().sessions, r.sid)) session_touch(*s);
    return;
  }
  std::string reply = "ok\n";
  if (r.word == "ping") {
    if (!r.sid.empty() && server().sessions)
      if (session_object* s = session_find(*server().sessions, r.sid)) session_touch(*s);
    reply = "ping_ok ";
    write_kv_int(reply, "cti", nvframer_cti_state());
    reply += '\n';
  } else if (r.word == "raw") {
    c->flags = (c->flags | CTI_FLAG_RAW) & ~CTI_FLAG_EVENTS;
  } else if (r.word == "diff") {
    c->flags |= CTI_FLAG_DIFF;
  } else if (r.word == "dis_comp") {
    c->flags &= ~CTI_FLAG_EVENTS;
  } else if (r.word == "dump") {
    const user_object* account = account_of(*c);
    reply = account ? ctiman_phone_list(false, *account) : std::string();
    if (reply.empty()) return done(*c);
  }
  write_to(*c, reply, c->owner);
}

// The records of a run of signals in a row: their raw lines go to each raw
// client in one write, before the call table is brought up to date (whose
// event lines go to the other clients), so that records coming faster than
// one write per client and record reach the clients in fewer, larger
// writes instead of falling further behind.
void handle_signals(const std::vector<hub_item>& run) {
  std::string raw_lines;
  std::vector<cti_record> records;
  for (const hub_item& item : run) {
    std::string fault;
    std::vector<cti_record> more =
        cti_parse_signal(static_cast<std::uint8_t>(item.value),
                         std::span(reinterpret_cast<const std::uint8_t*>(item.text.data()), item.text.size()), &fault);
    for (cti_record& r : more) {
      const bool v3 = r.kind == 'X';
      if (v3 != hub->v3) {
        hub->v3 = v3;
        settings_set("cti:ver", v3 ? "3" : "2");
        settings_save();
      }
      log_printf("nvcti: rcv: %s:%s:%s\n", r.i1.c_str(), r.i2.c_str(), r.i3.c_str());
      raw_lines += cti_raw_line(r);
      records.push_back(std::move(r));
    }
    if (!fault.empty())
      smt_post_text(smt_queue_of("smtoper", ""), "WARNING", "nvcti: CTI signal cut short: %s", fault.c_str());
  }
  if (!raw_lines.empty()) {
    std::vector<int> socks;
    for (auto& c : hub->clients)
      if (c->type == CTI_CLIENT && (c->flags & CTI_FLAG_RAW)) socks.push_back(c->sock);
    smt_sock_post_write_all(socks, raw_lines.data(), raw_lines.size());
  }
  if (ctiman_enabled())
    for (const cti_record& r : records) ctiman_process(r.i1, r.i2, r.i3, r.kind == 'X');
}

// Takes the items of the request list in arrival order. No item waits for
// a client's socket: replies carry the client's connection thread as reply
// queue, so one client that stops reading cannot hold up the others.
void process(smt_thread* t) {
  while (hub && !hub->items.empty()) {
    hub_item item = std::move(hub->items.front());
    hub->items.pop_front();
    switch (item.kind) {
      case item_request: handle_request(t, item); break;
      case item_signal: {
        std::vector<hub_item> run;
        run.push_back(std::move(item));
        while (!hub->items.empty() && hub->items.front().kind == item_signal) {
          run.push_back(std::move(hub->items.front()));
          hub->items.pop_front();
        }
        handle_signals(run);
        break;
      }
      case item_text: {
        if (!item.client) break;
        // The lines for the same client that follow go with this one.
        std::string text = std::move(item.text);
        text += '\n';
        while (!hub->items.empty() && hub->items.front().kind == item_text &&
               hub->items.front().client == item.client) {
          text += hub->items.front().text;
          text += '\n';
          hub->items.pop_front();
        }
        write_to(*item.client, text, SMT_NO_QUEUE);
        break;
      }
    }
  }
}

void start(smt_thread* t) {
  delete hub;
  hub = new hub_state();
  hub->v3 = settings_get("cti:ver", "2").starts_with('3');
  smt_timer_post_clock(t->queue, 0, 300, 0, "");
}

void add_client(int sock, std::string_view user, int type, smt_qid owner) {
  auto c = std::make_unique<hub_client>();
  c->sock = sock;
  c->type = type;
  c->user = std::string(user);
  c->owner = owner;
  c->peer = sfl_sock_peer_ip(sock);
  hub->clients.push_back(std::move(c));
}

// Removes the clients of the socket, whatever their type, with their items.
void remove_clients(int sock) {
  for (auto it = hub->clients.begin(); it != hub->clients.end();) {
    if ((*it)->sock != sock) {
      ++it;
      continue;
    }
    hub_client* gone = it->get();
    std::erase_if(hub->items, [gone](const hub_item& i) { return i.client == gone; });
    it = hub->clients.erase(it);
  }
}

void on_register(smt_thread* t) {
  std::uint32_t sock = 0, type = 0;
  std::string user;
  if (smt_event_unpack(t->event, "qsq", &sock, &user, &type) < 0) return;
  add_client(static_cast<int>(sock), user, static_cast<int>(type), t->event->sender);
}

void on_unregister(smt_thread* t) {
  std::uint32_t sock = 0;
  if (smt_event_unpack(t->event, "q", &sock) >= 0) remove_clients(static_cast<int>(sock));
}

void on_send(smt_thread* t) {
  std::uint32_t sock = 0;
  std::string line;
  if (smt_event_unpack(t->event, "qs", &sock, &line) < 0) return;
  hub_client* c = find_client(static_cast<int>(sock), CTI_CLIENT);
  if (!c) return refuse(nullptr, t->event->sender, "Invalid handle!?");
  hub->items.push_back(hub_item{item_request, c, 0, std::move(line)});
  process(t);
}

// A dispatcher's line goes to its receivers; the sender hears whether any
// was there.
void pass_on(const hub_client& c, const std::string& line) {
  if (!route(c.user.c_str(), line))
    refuse(&c, SMT_NO_QUEUE, "invalid receiver!");
  else
    done(c);
}

// Asks the timer for the alarm that sends the held lines on, once the
// sender's next token is due. One alarm at a time serves every sender with
// held lines (their buckets refill at the same rate).
void release_later(smt_thread* t, const hub_client& c) {
  if (hub->release_due) return;
  hub->release_due = true;
  const bool single = !c.held.empty() && c.held.front().starts_with('#');
  smt_timer_post_alarm(t->queue, 0, single ? 1 : token_wait_cs(c.directed, cti_directed_rate), release_tag);
}

// A directed line may go now: its bucket has a token, and a line to one
// connection finds that connection's output not backed up.
bool may_pass(hub_client& c, std::string_view line) {
  if (!line.starts_with('#')) return take_token(c.directed, cti_directed_burst, cti_directed_rate);
  std::string_view host = line.substr(1, line.find('|') - 1);
  std::string user = c.user;
  if (std::size_t at = host.find('@'); at != std::string_view::npos) {
    user = std::string(host.substr(at + 1));
    host = host.substr(0, at);
  }
  if (const hub_client* to = find_by_host(host, &user); to && smt_sock_pending_output(to->sock) > cti_single_backlog)
    return false;
  return take_token(c.single, cti_single_burst, cti_single_rate);
}

// A broadcast goes at once within its sender's budget.
void broadcast(hub_client& c, const std::string& line) {
  if (!take_token(c.broadcasts, cti_broadcast_burst, cti_broadcast_rate))
    refuse(&c, SMT_NO_QUEUE, "too many broadcasts");
  else
    pass_on(c, line);
}

void take_dispatched(smt_thread* t, int sock, std::string line) {
  hub_client* c = find_client(sock, CTI_DISPATCHER);
  if (!c) return refuse(nullptr, t->event->sender, "Invalid handle!");
  // Behind a held line every later line of its sender waits too, a
  // broadcast as well: a sender's lines arrive in the order it sent them
  // (a run of lines read together comes here at once).
  if (c->held.empty() && line.starts_with('*')) {
    broadcast(*c, line);
  } else if (!c->held.empty() || !may_pass(*c, line)) {
    if (c->held.size() >= cti_directed_held) {
      refuse(c, SMT_NO_QUEUE, "too many messages");
    } else {
      c->held.push_back(std::move(line));
      release_later(t, *c);
    }
  } else {
    pass_on(*c, line);
  }
}

// The event's text holds one line or several, each ended by a line feed
// but the last.
void on_dispatch(smt_thread* t) {
  std::uint32_t sock = 0;
  std::string text;
  if (smt_event_unpack(t->event, "qs", &sock, &text) < 0) return;
  std::size_t from = 0;
  for (std::size_t lf; (lf = text.find('\n', from)) != std::string::npos; from = lf + 1)
    take_dispatched(t, static_cast<int>(sock), text.substr(from, lf - from));
  take_dispatched(t, static_cast<int>(sock), text.substr(from));
  process(t);
}

// Sends the held directed lines whose tokens have come, in their order;
// asks for the next alarm while some still wait.
void release_held(smt_thread* t) {
  if (!hub) return;
  hub->release_due = false;
  for (const auto& c : hub->clients) {
    while (!c->held.empty()) {
      const bool is_broadcast = c->held.front().starts_with('*');
      if (!is_broadcast && !may_pass(*c, c->held.front())) break;
      std::string line = std::move(c->held.front());
      c->held.pop_front();
      if (is_broadcast)
        broadcast(*c, line);
      else
        pass_on(*c, line);
    }
    if (!c->held.empty()) release_later(t, *c);
  }
  process(t);
}

void on_clock(smt_thread* t) {
  std::string tag;
  smt_event_unpack(t->event, "s", &tag);
  if (tag == release_tag)
    release_held(t);
  else
    ctiman_tick();
}

void queue_signal(const smt_event* event) {
  std::uint8_t value = 0;
  std::uint16_t length = 0;
  const std::uint8_t* data = nullptr;
  if (smt_event_unpack(event, "bmM", &value, &length, &data) < 0) return;
  hub->items.push_back(hub_item{item_signal, nullptr, value, std::string(reinterpret_cast<const char*>(data), length)});
}

// Most signals taken from the queue into one run.
constexpr int max_signal_run = 256;

// The signals already waiting behind this one join it: when the records
// come faster than one write per client and record can go out, the clients
// get them in fewer, larger writes instead of falling further behind.
void on_signal(smt_thread* t) {
  queue_signal(t->event);
  for (int n = 1; n < max_signal_run; ++n) {
    smt_event* next = smt_event_next(t);
    if (!next || next->name != "FRAMER_CTI_SIGNAL") break;
    smt_event* taken = smt_event_take(t, next);
    queue_signal(taken);
    smt_event_free(taken);
  }
  process(t);
}

void on_shutdown(smt_thread* t) {
  delete hub;
  hub = nullptr;
  smt_timer_post_flush(t->queue);
  smt_thread_end(t);
}

const smt_dialog hub_dialog{
    .init = {start},
    .states = {{"idle",
                {
                    {"REGISTER", {on_register}, ""},
                    {"UNREGISTER", {on_unregister}, ""},
                    {"CTI_SEND", {on_send}, ""},
                    {"CTI_DISPATCH", {on_dispatch}, ""},
                    {"FRAMER_CTI_SIGNAL", {on_signal}, ""},
                    {"CHECK_REQUEST_LIST", {process}, ""},
                    {"TIME_ALARM", {on_clock}, ""},
                    {{"SOCK_WRITE_OK", "SOCK_ERROR", "SOCK_CLOSED", "FRAMER_DEVICE_NOT_READY"}, {}, ""},
                    {{"QUIT", "SHUTDOWN"}, {on_shutdown}, ""},
                }}}};

}  // namespace

int nvcti_agent_setup() {
  if (smt_agent_find(AGENT)) return 0;
  smt_agent* a = smt_agent_new(AGENT);
  if (!a) return -1;
  a->priority = 201;
  if (!smt_agent_dialog(a, hub_dialog)) return -1;
  smt_method_add(a, "SHUTDOWN", nullptr, 255);
  smt_method_add(a, "CHECK_REQUEST_LIST", nullptr, 255);
  smt_method_add(a, "TIME_ALARM", nullptr, 50);
  for (const char* m : {"REGISTER", "UNREGISTER", "CTI_SEND", "CTI_DISPATCH", "QUIT", "SOCK_WRITE_OK", "SOCK_ERROR",
                        "SOCK_CLOSED", "FRAMER_CTI_SIGNAL", "FRAMER_DEVICE_NOT_READY"})
    smt_method_add(a, m, nullptr, 0);
  smt_sock_agent_start();
  smt_oper_agent_start();
  smt_timer_agent_start();
  return smt_thread_new(AGENT, "") ? 0 : -1;
}

// Registering and unregistering act at once (every agent runs in the same
// thread): a closed socket leaves the client list before its number can be
// given to a new connection, so no line goes to the wrong client.
int nvcti_register(smt_thread* caller, int sock, std::string_view user, int type) {
  if (!hub) return 0;
  add_client(sock, user, type, caller ? caller->queue : SMT_NO_QUEUE);
  return 1;
}

int nvcti_unregister(smt_thread*, int sock) {
  if (!hub) return 0;
  remove_clients(sock);
  return 1;
}

int nvcti_send(smt_thread* caller, int sock, std::string_view line) {
  if (line.size() > CTI_LINE_MAX) return 0;
  return smt_event_send(hub_queue(), caller ? caller->queue : SMT_NO_QUEUE, "CTI_SEND", "qs",
                        static_cast<std::uint32_t>(sock), line);
}

int nvcti_dispatch(smt_thread* caller, int sock, std::string_view line) {
  return nvcti_dispatch_lines(caller, sock, {std::string(line)});
}

int nvcti_dispatch_lines(smt_thread* caller, int sock, const std::vector<std::string>& lines) {
  if (lines.empty()) return 0;
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].size() > CTI_LINE_MAX || lines[i].find('\n') != std::string::npos) return 0;
    if (i > 0) text += '\n';
    text += lines[i];
  }
  const int posted = smt_event_send(hub_queue(), caller ? caller->queue : SMT_NO_QUEUE, "CTI_DISPATCH", "qs",
                                    static_cast<std::uint32_t>(sock), text);
  return posted ? static_cast<int>(lines.size()) : 0;
}

int nvcti_route_message(const char* sender, std::string_view message) {
  int routed = route(sender, message);
  wake_hub();
  return routed;
}

int nvcti_notify_user(const char* sender, std::string_view target, std::string_view name, const char* key1,
                      const char* value1, const char* key2, const char* value2) {
  return nvcti_route_message(sender, cti_notify_message(target, name, key1, value1, key2, value2));
}

int nvcti_queue_request(std::string_view line) {
  if (!hub) return 0;
  hub->items.push_back(hub_item{item_request, nullptr, 0, std::string(line)});
  wake_hub();
  return 1;
}

bool nvcti_client_connected(std::string_view user, std::string_view host) {
  if (!hub) return false;
  for (auto& c : hub->clients)
    if (c->type == CTI_CLIENT && c->user == user && c->peer == host) return true;
  return false;
}

bool nvcti_user_online(std::string_view user) {
  if (!hub) return false;
  for (auto& c : hub->clients)
    if (c->user == user) return true;
  return false;
}

void nvcti_broadcast(std::string_view text, int type, int mask) {
  if (!hub) return;
  std::vector<int> socks;
  for (auto& c : hub->clients)
    if (c->type == type && (c->flags & mask)) socks.push_back(c->sock);
  smt_sock_post_write_all(socks, text.data(), text.size());
}

void nvcti_broadcast(std::string_view text, int type, int mask,
                     const std::function<bool(const user_object& user)>& admit) {
  if (!hub || !server().users) return;
  std::vector<int> socks;
  for (auto& c : hub->clients) {
    if (c->type != type || !(c->flags & mask)) continue;
    const user_object* account = user_list_find(*server().users, c->user.c_str());
    if (account && admit(*account)) socks.push_back(c->sock);
  }
  smt_sock_post_write_all(socks, text.data(), text.size());
}

void nvcti_send_phone_lists(const nvcti_list_writer& writer, int type) {
  if (!hub || !server().users) return;
  for (auto& c : hub->clients) {
    if (c->type != type || (c->flags & CTI_FLAG_RAW)) continue;
    const user_object* account = user_list_find(*server().users, c->user.c_str());
    if (!account) continue;
    std::string text;
    writer((c->flags & CTI_FLAG_DIFF) != 0, *account, text);
    if (!text.empty()) smt_sock_post_write(SMT_NO_QUEUE, 0, c->sock, text.data(), text.size());
  }
}

bool nvcti_version3() { return hub && hub->v3; }

}  // namespace nv
