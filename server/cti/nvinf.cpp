/*
 * Answers the sto, ses, cfg and bil lines that the control port hands over, in one agent thread.
 * nvinf_request posts a line as a REQUEST event; on_request unpacks it, looks up the account,
 * parses the pairs and calls the handler for its kind. A handler must end with exactly one answer,
 * either a socket write, INF_ERROR or INF_DONE, because the connection stays busy until one
 * arrives and a second could end a later wait. The sto stores live in this agent's state, while
 * sessions and pools belong to the server state. A clock also drives a sweep of the sessions,
 * whose password checks run on the worker pool.
 */
#include "server/cti/nvinf.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/smt/smt_work.h"
#include "server/core/login_limit.h"
#include "server/core/param_line.h"
#include "server/core/server_state.h"
#include "server/core/session_manager.h"
#include "server/core/settings.h"
#include "server/core/text_log.h"
#include "server/core/users.h"
#include "server/core/utilities.h"
#include "server/cti/nvcti.h"
#include "server/pbxlink/bill_pool.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_extension_numbers.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_lines.h"

namespace nv {

namespace {

constexpr const char* AGENT = "nvinf";
constexpr int TASK_TAG = 0x4E56;  // tag of the task texts of this service

// A key store of the sto service.
struct inf_store {
  int persistent = 0;
  std::string name;
  std::map<std::string, std::string> values;
};

struct inf_state {
  std::list<inf_store> stores;  // creation order; look-ups find the oldest
};

// Made by start and deleted by on_shutdown. run_sto uses it without a null test, so requests may
// be handled only between those two.
inf_state* state = nullptr;

// One request being answered.
struct request {
  // A request lives on the stack of on_request for one event, so no handler may keep a reference
  // to it or to its pairs after returning.
  smt_thread* t;
  smt_qid conn;  // the posting connection thread
  int sock;
  std::string user;
  // Null when the user name is empty or not in the user list. For ses the port passes the account
  // that passed its login check, or an empty name, so there null means the connection did not log
  // in as a user.
  const user_object* account;
  param_set p;
  std::string peer;              // the client's address
  std::uint32_t connection = 0;  // the control-port connection's number
};

// The reply goes out with the connection thread as reply queue: its
// "SOCK_WRITE_OK" ends the connection's wait.
void reply(request& r, const std::string& text) { smt_sock_post_write(r.conn, 0, r.sock, text.data(), text.size()); }
// The connection thread writes the text to the client as an error line with code 13, and that
// write then ends its wait. The length counts the closing NUL, as the text is unpacked as a string
// there.
void refuse(request& r, const char* text) {
  smt_event_post(r.conn, r.t->queue, "INF_ERROR", text, std::char_traits<char>::length(text) + 1);
}
// Ends the connection's wait without anything being written to the client.
void done(request& r) {
  static const std::uint8_t nul = 0;
  smt_event_post(r.conn, r.t->queue, "INF_DONE", &nul, 1);
}
void reply_ok(request& r) { reply(r, "ok\n"); }
void reply_pair(request& r, const char* word, const char* key, std::string_view value) {
  std::string s = std::string(word) + " ";
  write_kv(s, key, value);
  reply(r, s + "\n");
}
// A pair written directly: no trailing blank.
void reply_direct(request& r, const char* key, std::string_view value) {
  std::string s = std::string("ok ") + key + "=\"";
  s.append(value);
  reply(r, s + "\"\n");
}
// The byte count goes on a line of its own, so the client knows where the value ends even if it
// holds newlines or NULs. For "abc" the reply is "bin", "3", then the three bytes with no newline
// after them.
void reply_bin(request& r, std::string_view bytes) {
  std::string s = "bin\n" + std::to_string(bytes.size()) + "\n";
  s.append(bytes);
  reply(r, s);
}
// The bytes 0A and FF give: hex len="2" value="0a ff". The length counts bytes, not digits; no
// bytes give length 0 and an empty value.
void reply_hex(request& r, const std::uint8_t* data, std::size_t n) {
  std::string hex;
  for (std::size_t i = 0; i < n; ++i) {
    char b[4];
    std::snprintf(b, sizeof b, i ? " %02x" : "%02x", data[i]);
    hex += b;
  }
  reply(r, "hex len=\"" + std::to_string(n) + "\" value=\"" + hex + "\"\n");
}

const char* get(request& r, const char* key) { return r.p.get(key); }

// ---- sto -------------------------------------------------------------------

inf_store* find_store(const char* name) {
  // Walks from the oldest store, so of two stores with the same name the first one created is
  // found.
  for (inf_store& s : state->stores)
    if (s.name == name) return &s;
  return nullptr;
}

void run_sto(request& r) {
  const std::string cmd = r.p.command();
  const char* key = get(r, "key");
  const char* sub = get(r, "subkey");
  if (cmd == "create") {
    if (!key) return refuse(r, "no key");
    // Stores live until shutdown: a store that was to outlive it is
    // refused rather than accepted and lost.
    if (r.p.get_int("persistent") != 0) return refuse(r, "persistent stores not supported");
    // The name is not checked for duplicates. After two creates of "a", set and get work on the
    // first store; one destroy removes that one, and the second, with its own values, is found
    // from then on.
    state->stores.push_back(inf_store{0, key, {}});
    return reply_ok(r);
  }
  if (cmd == "destroy") {
    // A missing key or an unknown store is no error here: the client hears nothing in either case,
    // and the connection goes on with its next line.
    if (key)
      for (auto it = state->stores.begin(); it != state->stores.end(); ++it)
        if (it->name == key) {
          state->stores.erase(it);
          break;
        }
    return done(r);  // the command has no reply
  }
  if (cmd != "set" && cmd != "get" && cmd != "del") return refuse(r, "Invalid command");
  if (!key) return refuse(r, "no key");
  if (!sub) return refuse(r, "no sub key");
  inf_store* s = find_store(key);
  if (cmd == "set") {
    const char* value = get(r, "value");
    if (!value) return refuse(r, "no value");
    // set makes a missing store on the fly, so a create beforehand is optional; get and del refuse
    // an unknown store instead.
    if (!s) {
      state->stores.push_back(inf_store{0, key, {}});
      s = &state->stores.back();
    }
    s->values[sub] = value;
    return reply_ok(r);
  }
  if (!s) return refuse(r, "invalid key");
  if (cmd == "del") {
    // Deleting a subkey that does not exist also answers ok.
    s->values.erase(sub);
    return reply_ok(r);
  }
  auto it = s->values.find(sub);
  if (it == s->values.end()) return refuse(r, "invalid subkey");
  reply_pair(r, "inf", "value", it->second);
}

// ---- ses -------------------------------------------------------------------

void free_text(void* p) { delete static_cast<std::string*>(p); }

// A session is logged in only after a password check that went through the
// failed-login limiter passed; "user" and "password" alone log nothing in.
const user_object* logged_in_user(const session_object& s) {
  user_list* users = server().users;
  return users ? session_user(*users, s) : nullptr;
}

// Each byte is compared even after a difference was found, so the time taken does not tell how
// many leading characters match. Only a difference in length returns early.
bool equal_texts(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The password check of a session's "user" and "password" for this
// connection: counted in the failed-login limiter (client address and
// account); a success makes the connection the session's owner. An open
// session passes without the limiter. A check that failed is not repeated
// (and counted again) until "user" or "password" changes.
const user_object* check_session(request& r, session_object& s) {
  user_list* users = server().users;
  if (!users) return nullptr;
  if (const user_object* open = session_user(*users, s)) return open;
  if (s.login_failed) return nullptr;
  const std::string name = s.variables.get_or_empty("user");
  // With only one of the two values set there is nothing to check yet, and nothing is counted. A
  // client that sets "user" and then "password" in a new session therefore causes one check, at
  // the second set_var.
  if (name.empty() || !s.variables.contains("password")) return nullptr;
  if (!login_limit_allowed(r.peer, name)) return nullptr;  // not checked: tried again later
  user_object* account = session_login(*users, s, r.peer);
  if (!account) {
    s.login_failed = true;
    return nullptr;
  }
  s.owner = r.connection;
  if (server().sessions) session_count_login(*server().sessions, s);
  return account;
}

// Changing "user" or "password" of a logged-in session, or ending it, is
// for the connection that logged it in, or for one that presents the
// session's current password (pair "password"; a wrong one counts as a
// failed login of the session's user).
bool may_take_over(request& r, session_object& s) {
  // Nobody has logged this session in yet, so any connection that knows its sid may set the
  // credentials or end it.
  if (s.login_user.empty()) return true;
  // Number 0 means no connection, so it must never count as a match with an owner.
  if (r.connection != 0 && s.owner == r.connection) return true;
  const char* presented = get(r, "password");
  if (!presented) return false;
  const std::string name = s.variables.get_or_empty("user");
  if (!login_limit_allowed(r.peer, name)) return false;
  // The right password is not enough when the session's login no longer holds; that case is
  // refused and counted like a wrong password.
  if (!equal_texts(presented, s.variables.get_or_empty("password")) || !logged_in_user(s)) {
    login_limit_failed(r.peer, name);
    return false;
  }
  login_limit_succeeded(r.peer, name);
  s.owner = r.connection;
  return true;
}

// The user list is for a checked login: the connection's own login line,
// a session this connection logged in, or the logged-in session named by
// the pair sid.
bool may_read_users(request& r, session_manager& sm) {
  if (r.account) return true;
  if (const char* sid = get(r, "sid"))
    if (session_object* s = session_find(sm, sid); s && logged_in_user(*s)) return true;
  // Without a connection number there is no owner to look for among the sessions.
  if (r.connection == 0) return false;
  for (const session_object& s : sm.sessions)
    if (s.owner == r.connection && logged_in_user(s)) return true;
  return false;
}

void run_ses(request& r) {
  const std::string cmd = r.p.command();
  session_manager* sm = server().sessions;
  if (!sm) return refuse(r, "Out of memory");
  if (cmd == "create") {
    // A client that did not log in holds only a few sessions that are not
    // logged in yet.
    if (!r.account && session_anonymous_count(*sm, r.peer) >= session_anonymous_per_address)
      return refuse(r, "too many sessions");
    session_object* s = session_create(*sm);
    if (!s) return refuse(r, "Out of memory");
    if (!r.account) s->anonymous_origin = r.peer.empty() ? std::string("?") : r.peer;
    std::string text = "ok ";
    write_kv(text, "sid", s->id);
    return reply(r, text + "\n");
  }
  if (cmd == "get_profile") {
    const char* key = get(r, "key");
    if (!key) return refuse(r, "no key");
    const char* def = get(r, "def");
    std::string k = key;
    // The PBX's access codes are never handed out.
    std::string value = (k == "admin:pbx_code" || k == "admin:service_code") ? std::string(def ? def : "")
                                                                             : settings_get(k, def ? def : "");
    return reply_pair(r, "ok", "value", value);
  }
  if (cmd == "get_users") {
    if (!may_read_users(r, *sm)) return refuse(r, "access denied");
    user_list* users = server().users;
    // Both filters are optional and combine: online="1" keeps users the CTI hub reports as online,
    // and a non-empty right keeps users for whom that right has a value. The names are joined with
    // commas and no blanks.
    const bool online = r.p.get_int("online") == 1;
    const char* right = get(r, "right");
    std::string list;
    if (users)
      for (user_object* u : user_list_sorted(*users)) {
        if (online && !nvcti_user_online(u->name)) continue;
        if (right && *right && !user_get_right(*u, right)) continue;
        if (!list.empty()) list += ',';
        list += u->name;
      }
    return reply_direct(r, "users", list);
  }
  const char* sid = get(r, "sid");
  if (cmd == "destroy") {
    if (!sid) return refuse(r, "no sid");
    session_object* s = session_find(*sm, sid);
    if (!s) return refuse(r, "invalid session");
    if (!may_take_over(r, *s)) return refuse(r, "access denied");
    session_remove(*sm, sid);
    return reply_ok(r);
  }
  if (cmd != "check" && cmd != "set_task_data" && cmd != "get_task_data" && cmd != "set_var" && cmd != "get_var" &&
      cmd != "get_right")
    return refuse(r, "Invalid command");
  if (!sid) return refuse(r, "no sid");
  session_object* s = session_find(*sm, sid);
  if (cmd == "check") {
    const char* st = "invalid";
    if (s) {
      // The lock is tested before anything else, so a locked session is neither touched nor has
      // its credentials checked. The states are "invalid" for an unknown sid, "locked", "valid"
      // for a logged-in session and "nouser" when the login is missing or failed.
      if (session_is_locked(*s, session_now())) {
        st = "locked";
      } else {
        session_touch(*s);
        session_touch_lock(*s);
        st = check_session(r, *s) ? "valid" : "nouser";
      }
    }
    return reply_pair(r, "ok", "state", st);
  }
  if (cmd == "set_var") {
    const char* key = get(r, "key");
    const char* value = get(r, "value");
    if (!key) return refuse(r, "no key");
    if (!value) return refuse(r, "no value");
    if (!s) return refuse(r, "invalid session");
    const std::string k = key;
    const bool credential = k == "user" || k == "password";
    // For a connection that is not the owner, the pair "password" carries the session's current
    // password while "value" carries the new content. Changing the password thus takes
    // key="password", value with the new one and password with the old one. Other variables need
    // no takeover.
    if (credential && !may_take_over(r, *s)) return refuse(r, "access denied");
    s->variables.set(key, value);
    if (credential) {
      // New credentials are checked at once, so that the rights and the
      // user list can be read before the first "check".
      s->login_failed = false;
      // The result is not reported: set_var answers ok even if the login fails, and the client
      // learns the outcome from "check".
      check_session(r, *s);
    }
    return reply_ok(r);
  }
  if (cmd == "get_right") {
    if (!s) return refuse(r, "invalid session");
    const char* right = get(r, "right");
    const user_object* u = logged_in_user(*s);
    // A session that is not logged in, a missing right name and a right without a value all give
    // an empty value rather than an error.
    const char* v = (u && right) ? user_get_right(*u, right) : nullptr;
    return reply_pair(r, "ok", "value", v ? v : "");
  }
  // The session's own data: only for a logged-in session.
  if (!s || !logged_in_user(*s)) return refuse(r, "invalid session");
  if (cmd == "get_var") {
    const char* key = get(r, "key");
    if (!key) return refuse(r, "no key");
    std::string k = key;
    if (k == "user" || k == "password") return refuse(r, "writeonly values");
    const char* v = s->variables.get(k);
    return reply_bin(r, v ? v : "");
  }
  const char* task = get(r, "task");
  if (!task) return refuse(r, "no task");
  if (cmd == "set_task_data") {
    // The whole value: a binary pair may hold NUL bytes.
    const safe_string* data = r.p.find("data");
    if (!data) return refuse(r, "no data");
    // The session gets a heap copy together with free_text to delete it, because the request's own
    // pairs are gone once this event is handled.
    session_set_task(*s, task, new std::string(data->view()), TASK_TAG, free_text);
    return reply_ok(r);
  }
  // The tag must be the one set_task_data stored with, as it is what justifies the cast from an
  // untyped pointer to std::string. A task without data gives an empty bin reply.
  auto* text = static_cast<std::string*>(session_get_task(*s, task, TASK_TAG));
  reply_bin(r, text ? *text : std::string());
}

// ---- cfg -------------------------------------------------------------------

std::uint8_t hex_nibble(char c, bool& ok) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  ok = false;
  return 0;
}

}  // namespace

// Reads pairs of hex digits in either case, with blanks allowed between pairs but not inside one.
// "0a FF" and "0aFF" both give the bytes 10 and 255; "0a F" and "0 a" fail. Empty text succeeds
// with no bytes. After a failure out may hold the pairs read so far, so callers must not use it.
bool nvinf_parse_hex(std::string_view text, std::vector<std::uint8_t>& out) {
  out.clear();
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) return false;
    bool ok = true;
    std::uint8_t b = static_cast<std::uint8_t>(hex_nibble(text[i], ok) << 4 | hex_nibble(text[i + 1], ok));
    if (!ok) return false;
    out.push_back(b);
    i += 2;
  }
  return true;
}

namespace {

void run_cfg(request& r) {
  const std::string cmd = r.p.command();
  const char* pool_name = get(r, "pool");
  if (cmd == "get_meta") {
    cfg_pool* pool = pool_name && server().pools ? cfgp_registry_find(server().pools, pool_name) : nullptr;
    if (!pool) return refuse(r, "pool not found");
    if (!pool->loaded || !pool->info) return refuse(r, "pool not in valid state");
    const char* func = get(r, "func");
    if (!func) return refuse(r, "no meta function");
    const char* param = get(r, "param");
    // The value stays empty for an unknown function, a missing param or a slot number out of
    // range, and the reply is still ok.
    std::string f = func, value;
    if (f == "pbx_id")
      value = pool->model_code;
    else if (f == "pbx_gv")
      value = std::to_string(pool->version);
    else if (f == "pbx_feature")
      value = param ? pool->features.get_or_empty(param) : "";
    else if (f == "pbx_value")
      value = param ? pool->counts.get_or_empty(param) : "";
    else if (f == "pbx_mod_num")
      value = std::to_string(pool->module_count);
    else if (f.starts_with("pbx_mod_")) {
      // The number after the prefix picks the slot, so "pbx_mod_3" gives the module in slot 3 in
      // hex. "pbx_mod_num" has to be tested before this branch: it shares the prefix, and atoi
      // would read "num" as slot 0.
      int n = std::atoi(f.c_str() + 8);
      if (n >= 0 && n < CFGP_SLOTS) {
        char b[8];
        std::snprintf(b, sizeof b, "%x", pool->slot_modules[n]);
        value = b;
      }
    }
    return reply_direct(r, "value", value);
  }
  static const char* const reads[] = {"get", "get_str", "get_str_b", "get_str_w", "get_hex"};
  static const char* const writes[] = {"set", "set_str_b", "set_str_w", "set_hex"};
  bool read = false, write = false;
  for (const char* c : reads) read = read || cmd == c;
  for (const char* c : writes) write = write || cmd == c;
  if (!read && !write) return refuse(r, "Invalid command");
  if (!pool_name) return refuse(r, "no pool");
  cfg_pool* pool = server().pools ? cfgp_registry_find(server().pools, pool_name) : nullptr;
  if (!pool) return refuse(r, "pool not found");
  const int module = static_cast<int>(r.p.get_int("ogrp"));
  const int element = static_cast<int>(r.p.get_int("ugrp"));
  const int index = static_cast<int>(r.p.get_int("index"));
  // The hook decides with the account, the direction (1 read, 0 write) and the element's address.
  // It runs before the look-up, so a refused caller gets the same answer whether or not the
  // element exists.
  if (!cfgp_call_hook(pool, r.account, read ? 1 : 0, module, element, index)) return refuse(r, "access denied");
  if (read) {
    const cfg_data* e = cfgp_find(pool, index, module, element);
    if (!e) return refuse(r, "data not found");
    const std::uint8_t* d = e->data();
    const int n = e->length;
    if (cmd == "get") return reply_bin(r, std::string_view(reinterpret_cast<const char*>(d), n));
    if (cmd == "get_hex") return reply_hex(r, d, static_cast<std::size_t>(n));
    if (cmd == "get_str_b") return reply_direct(r, "value", std::to_string(n > 0 ? d[0] : 0));
    // Words are stored low byte first: the bytes 34 12 (hex) read as 4660. An element too short
    // for the type asked for reads as 0.
    if (cmd == "get_str_w") return reply_direct(r, "value", std::to_string(n >= 2 ? d[0] | d[1] << 8 : 0));
    // One byte more than the element, filled with zeros, so that strlen below finds an end even
    // when the text fills the element completely.
    std::vector<char> text(static_cast<std::size_t>(n) + 1, 0);
    pbx_text_to_latin1(text.data(), reinterpret_cast<const char*>(d), static_cast<std::size_t>(n));
    // The element's text ends at its first NUL; the padding after it is not part of the value.
    return reply_pair(r, "ok", "value", std::string_view(text.data(), std::strlen(text.data())));
  }
  const safe_string* value = r.p.find("value");
  if (!value) return refuse(r, "no value");
  std::vector<std::uint8_t> bytes;
  if (cmd == "set") {
    bytes.assign(value->view().begin(), value->view().end());
  } else if (cmd == "set_str_b") {
    // Only the low 8 bits are kept, so 300 is stored as 44; text that is not a number is stored as
    // 0.
    bytes.push_back(static_cast<std::uint8_t>(std::atoi(value->c_str())));
  } else if (cmd == "set_str_w") {
    int v = std::atoi(value->c_str());
    bytes = {static_cast<std::uint8_t>(v & 0xFF), static_cast<std::uint8_t>((v >> 8) & 0xFF)};
  } else if (!nvinf_parse_hex(value->view(), bytes)) {
    return refuse(r, "invalid hex value");
  }
  cfg_data* e = cfgp_element_new(pool, index, module, element, static_cast<int>(bytes.size()), bytes.data(), 0);
  if (!e) return refuse(r, "value too long");
  // The flags are set before the element goes into the pool, so it is already marked as changed
  // when the pool takes it.
  e->flags = static_cast<std::uint8_t>((e->flags | CFG_CHANGED) & ~CFG_OUTSIDE);
  cfgp_put_element(pool, e);
  reply_ok(r);
}

// ---- bil -------------------------------------------------------------------

}  // namespace

// Turns charge units into a decimal amount. Without a pool the plain number is returned. Otherwise
// the units are divided by ten once per digit: 1234 gives "12.34" with the usual 2 digits, and
// with the floatcost feature, where the digits come from the configuration, "1.234" for 3. At
// least two decimals are printed, so 1 digit gives "123.40".
std::string nvinf_costs_text(std::uint32_t units, const cfg_pool* pool) {
  if (!pool) return std::to_string(units);
  int digits = 2;
  if (pbx_feature(pool, "floatcost")) {
    std::uint8_t d = 3;
    cfgp_get_byte(pool, 3, 11, 0, d, 3);
    digits = d;
  }
  double amount = units;
  for (int i = 0; i < digits; ++i) amount /= 10;
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits < 2 ? 2 : digits, amount);
  return text;
}

namespace {

void run_bil(request& r) {
  const std::string cmd = r.p.command();
  if (cmd != "rewind" && cmd != "info" && cmd != "next") return refuse(r, "Invalid command");
  const char* name = get(r, "pool");
  if (!name) return refuse(r, "no pool");
  bill_pool* pool = server().bill_pools ? bill_pool_find(server().bill_pools, name) : nullptr;
  if (!pool) return refuse(r, "pool not found");
  if (cmd == "rewind") {
    // The position is kept in the pool, not per connection: every client that reads this pool
    // moves the same position, and a rewind applies to all of them.
    pool->read_position = 0;
    return reply_ok(r);
  }
  if (cmd == "info") {
    std::string s = "ok ";
    write_kv_int(s, "num", pool->raw ? static_cast<long long>(pool->raws.size()) : pool->count);
    write_kv_int(s, "fill_level", pool->fill_level);
    write_kv_int(s, "fill_max", pool->fill_max);
    return reply(r, s + "\n");
  }
  // A raw pool is counted and read from its raws, any other from its records. The size is taken
  // anew on each call, so records added after an "end of list" can be read by a later next.
  const std::size_t size = pool->raw ? pool->raws.size() : pool->records.size();
  // Past the last record (and in an empty pool) the list has ended.
  if (pool->read_position >= size) return refuse(r, "end of list");
  const std::size_t at = pool->read_position++;
  if (pool->raw) {
    auto it = std::next(pool->raws.begin(), static_cast<std::ptrdiff_t>(at));
    std::string s = "ok ";
    write_kv_binary(s, "data", it->bytes.data(), it->bytes.size());
    return reply(r, s + "\n");
  }
  const bill_record& b = *std::next(pool->records.begin(), static_cast<std::ptrdiff_t>(at));
  // The record's time counts seconds from 1996-01-01.
  using namespace std::chrono;
  // Whole days go into the date and the rest into the time of day. A timestamp of 90061 is one day
  // and 3661 seconds, which gives 1996-01-02 and 01:01:01.
  const sys_days day = sys_days(year{1996} / January / 1) + days{b.timestamp / 86400};
  const year_month_day ymd{day};
  const unsigned secs = b.timestamp % 86400;
  char date[16], time[16], dur[16];
  std::snprintf(date, sizeof date, "%.4i-%.2u-%.2u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  std::snprintf(time, sizeof time, "%.2u:%.2u:%.2u", secs / 3600, secs / 60 % 60, secs % 60);
  std::snprintf(dur, sizeof dur, "%.2u:%.2u:%.2u", b.duration / 3600, b.duration / 60 % 60, b.duration % 60);
  const char* cfg_name = get(r, "cfg_pool");
  const cfg_pool* cfg = cfg_name && server().pools ? cfgp_registry_find(server().pools, cfg_name) : nullptr;
  // A configuration that is not fully loaded counts as none: the record is still returned, but
  // linename, user_no and user_name are empty and the costs are the plain units.
  if (cfg && (!cfg->loaded || !cfg->info)) cfg = nullptr;
  std::string linename, user_no, user_name;
  if (cfg) {
    if (const pbx_line_record* l = pbx_info_line(cfg, b.line)) linename = l->name;
    user_no = std::to_string(pbx_info_extension_number(cfg, b.user));
    if (const char* n = pbx_info_extension_name(cfg, b.user)) user_name = n;
  }
  std::string s = "ok ";
  write_kv_int(s, "id", b.id);
  write_kv(s, "number", b.number);
  write_kv(s, "project", b.project);
  write_kv(s, "date", date);
  write_kv(s, "time", time);
  write_kv_int(s, "line", b.line);
  write_kv(s, "linename", linename);
  write_kv_int(s, "user", b.user);
  write_kv(s, "user_no", user_no);
  write_kv(s, "user_name", user_name);
  write_kv_int(s, "s0", b.s0);
  write_kv(s, "duration", dur);
  write_kv(s, "costs", nvinf_costs_text(b.units, cfg));
  write_kv_int(s, "in", b.incoming);
  reply(r, s + "\n");
}

// ---- the agent -------------------------------------------------------------

void on_request(smt_thread* t) {
  std::uint16_t kind = 0, size = 0;
  std::uint32_t sock = 0;
  std::string user;
  const std::uint8_t* line = nullptr;
  std::string peer;
  std::uint32_t connection = 0;
  // The format must match the one nvinf_request sends with, field by field. The line arrives as a
  // size and a pointer, and is copied into a string below before it is parsed.
  if (smt_event_unpack(t->event, "wqsmMsq", &kind, &sock, &user, &size, &line, &peer, &connection) < 0 || !line) return;
  request r{t, t->event->sender, static_cast<int>(sock), user, nullptr, {}, peer, connection};
  std::string text(reinterpret_cast<const char*>(line), size);
  // The sender counts the closing NUL in the size; left in, it would become part of the last
  // pair's text.
  if (!text.empty() && text.back() == '\0') text.pop_back();
  // Looked up anew for each request, so a user removed since the login has no account from the
  // next line on.
  if (server().users && !user.empty()) r.account = user_list_find(*server().users, user.c_str());
  if (!r.p.parse(text)) return refuse(r, "Invalid command string");
  switch (kind) {
    case nvinf_sto: return run_sto(r);
    case nvinf_ses: return run_ses(r);
    case nvinf_cfg: return run_cfg(r);
    case nvinf_bil: return run_bil(r);
    default: return refuse(r, "Invalid command");
  }
}

void start(smt_thread* t) {
  delete state;
  state = new inf_state();
  smt_timer_post_clock(t->queue, 0, 12000, 0, "");
}

// The sweep's password checks run on the worker pool with copies of what
// they need; the sessions are removed here when the verdicts come back.
void sweep(smt_thread* t) {
  if (!server().sessions) return;
  std::optional<session_sweep_plan> plan = session_sweep_prepare(*server().sessions);
  // Nothing is posted to the worker pool when no session needs checking.
  if (!plan || plan->entries.empty()) return;
  // The plan is moved into the job and out again as its result; moving it out is why the lambda
  // has to be mutable.
  auto job = [plan = std::move(*plan)]() mutable {
    session_sweep_check(plan);
    return std::move(plan);
  };
  if (!smt_work_post<session_sweep_plan>(t->queue, "SWEEP_CHECKED", std::move(job))) {
    // The pool is full: this sweep is left out, the next one catches up.
    log_printf("nvinf: session sweep put off (worker pool busy)\n");
  }
}

void sweep_checked(smt_thread* t) {
  std::shared_ptr<session_sweep_plan> plan = smt_work_result<session_sweep_plan>(t->event);
  // The session manager is tested again because it may have gone while the job was running.
  if (plan && server().sessions) session_sweep_apply(*server().sessions, *plan);
}

void on_shutdown(smt_thread* t) {
  // All stores and their values end here.
  delete state;
  state = nullptr;
  smt_timer_post_flush(t->queue);
  smt_thread_end(t);
}

// start runs as the init step, so state exists before the first REQUEST. The replies name the
// connection's queue for their "SOCK_WRITE_OK", so one that arrives here is ignored.
const smt_dialog inf_dialog{.init = {start},
                            .states = {{"idle",
                                        {
                                            {"REQUEST", {on_request}, ""},
                                            {"TIME_ALARM", {sweep}, ""},
                                            {"SWEEP_CHECKED", {sweep_checked}, ""},
                                            {"SOCK_WRITE_OK", {}, ""},
                                            {"SHUTDOWN", {on_shutdown}, ""},
                                        }}}};

}  // namespace

// Returns 0 when the agent runs or was already set up, so a second call changes nothing, and -1
// when a step fails. It creates the one thread whose queue nvinf_request looks up.
int nvinf_agent_setup() {
  if (smt_agent_find(AGENT)) return 0;
  smt_agent* a = smt_agent_new(AGENT);
  if (!a) return -1;
  if (!smt_agent_dialog(a, inf_dialog)) return -1;
  smt_method_add(a, "SHUTDOWN", nullptr, 255);
  for (const char* m : {"REQUEST", "SOCK_WRITE_OK", "TIME_ALARM", "SWEEP_CHECKED"}) smt_method_add(a, m, nullptr, 0);
  smt_sock_agent_start();
  smt_timer_agent_start();
  return smt_thread_new(AGENT, "") ? 0 : -1;
}

int nvinf_request(smt_thread* caller, int kind, int sock, std::string_view user, std::string_view line,
                  std::string_view peer, std::uint32_t connection) {
  // Returns 0 when the agent has no queue, which the control port reports to its client as
  // "service not available".
  smt_qid inf = smt_queue_of(AGENT, "");
  if (!inf.valid()) return 0;
  std::string text(line);
  // The caller's queue goes along as the sender; on_request takes it as the connection that gets
  // the reply. The size counts the closing NUL, which on_request removes.
  return smt_event_send(inf, caller ? caller->queue : SMT_NO_QUEUE, "REQUEST", "wqsmMsq", kind,
                        static_cast<std::uint32_t>(sock), std::string(user), text.size() + 1, text.c_str(),
                        std::string(peer), connection);
}

}  // namespace nv
