// The session table shared by the web interface (URL parameter "NVSID"),
// the control port's session service and the SOAP interface. A session is
// 32 random decimal digits, holds variables ("user" and "password" authorise
// it) and named per-session data, and expires when it is not used.
#pragma once

#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "server/core/hash_table.h"
#include "server/core/pairs.h"
#include "server/core/prop_list.h"
#include "server/core/safe_string.h"
#include "server/core/users.h"

namespace nv {

constexpr std::time_t session_lifetime_s = 7200;
constexpr std::time_t session_auth_lifetime_s = 30;
constexpr std::time_t session_lock_delay_s = 900;
constexpr std::time_t session_clock_glitch_s = 600;
constexpr std::size_t session_id_length = 32;

struct session_task {
  std::string name;
  void* data = nullptr;
  int tag = 0;
  void (*destroy)(void*) = nullptr;
  // Above 0: the sweep removes the task (its destroy runs) once the
  // session has not been used for this many seconds, unless keep says so.
  std::time_t idle_s = 0;
  bool (*keep)(void*) = nullptr;

  session_task() = default;
  session_task(std::string_view n, void* d, int t, void (*f)(void*)) : name(n), data(d), tag(t), destroy(f) {}
  session_task(session_task&& o) noexcept;
  session_task& operator=(session_task&& o) noexcept;
  ~session_task();
};

template <>
struct hash_traits<session_task> : pair_name_traits<session_task> {};

struct session_object {
  prop_list variables;
  hash_table<session_task> tasks{53};
  std::string id;
  std::time_t lock_time = 0;
  std::time_t lifetime = 0;
  std::time_t auth_lifetime = 0;
  // Rises with every touch of any session: which was used last, within a second too.
  std::uint64_t use_order = 0;
  // When it was used last (session_now).
  std::time_t last_use = 0;
  // The account whose password check (through the failed-login limiter)
  // passed for this session; "" while none did. Only such a session is
  // logged in: setting "user" and "password" alone proves nothing.
  std::string login_user;
  // The address of the anonymous control-port client that created it
  // ("" otherwise): such sessions are capped per address until checked.
  std::string anonymous_origin;
  // The key of a session shared by requests with USER and PWD ("" otherwise).
  std::string credential_key;
  // Made for a request's USER and PWD: it lives session_credential_lifetime_s
  // after its last use until a request reaches it by its id.
  bool short_lived = false;
  // The control-port connection (its number) that logged it in; 0 none.
  std::uint32_t owner = 0;
  // The last password check of "user" and "password" failed (cleared when
  // either is set again), so that repeated checks count only once.
  bool login_failed = false;
};

template <>
struct hash_traits<session_object> : member_key_traits<session_object, &session_object::id> {};

// A group of client addresses and the login-form sessions made for them:
// the entries in it and below, its groups of the next level by their keys,
// and at an address (the last level) its entries, oldest first.
struct session_address_group {
  std::size_t count = 0;
  std::unordered_map<std::string, session_address_group> parts;
  std::deque<std::pair<std::uint64_t, std::string>> entries;
};

struct session_manager {
  hash_table<session_object> sessions{13};
  user_list* users = nullptr;  // null: every session counts as authorised
  std::time_t last_sweep = 0;
  // Sessions made for requests with USER and PWD, by address and user:
  // such requests share one short-lived session instead of one each.
  std::unordered_map<std::string, std::string> by_credentials;
  // Sessions made for web requests without an id (the login form), in
  // groups of client addresses (session_address_groups), each address's
  // oldest first with its number in the order of making; the root's count
  // is the number of entries of all addresses. Entries of sessions gone or
  // logged in since are dropped as they are met.
  session_address_group unchecked_web;
  std::uint64_t unchecked_web_order = 0;
  std::size_t unchecked_web_made = 0;  // since the last drop of such entries
  // Sessions that logged in, by account, in the order of their logins.
  // Entries of sessions gone or of another account since are dropped as
  // they are met.
  std::unordered_map<std::string, std::deque<std::string>> logged_in_by_account;
};

// Unchecked sessions one anonymous control-port client address may hold.
constexpr std::size_t session_anonymous_per_address = 32;
// The lifetime of a session made for a request's USER and PWD.
constexpr std::time_t session_credential_lifetime_s = 60;

// The clock of the session rules (seconds since 1970); tests set their own.
void session_set_clock(std::function<std::time_t()> clock);
std::time_t session_now();

std::unique_ptr<session_manager> session_manager_new();
session_object* session_create(session_manager& manager);
session_object* session_find(session_manager& manager, std::string_view id);
bool session_remove(session_manager& manager, std::string_view id);
void session_touch(session_object& session);
void session_touch_lock(session_object& session);
void session_sweep(session_manager& manager);

// The sweep in three steps, so that the password checks (slow by design)
// can run off the kernel thread: the sessions that may expire, each with a
// copy of what its check needs; the checks, which touch only the plan; and
// the removal of those that still expire (a session used meanwhile stays).
// session_sweep runs the three at once.
struct session_sweep_entry {
  std::string id;
  bool authorised = true;
  std::optional<user_object> account;  // set: checked against password
  std::optional<std::string> password;
};
struct session_sweep_plan {
  std::time_t now = 0;
  std::vector<session_sweep_entry> entries;
};
// No plan after a clock glitch: every session was renewed instead.
std::optional<session_sweep_plan> session_sweep_prepare(session_manager& manager);
void session_sweep_check(session_sweep_plan& plan);
void session_sweep_apply(session_manager& manager, const session_sweep_plan& plan);
bool session_is_locked(const session_object& session, std::time_t now);
bool session_lifetime_valid(const session_object& session, std::time_t now);
bool session_auth_lifetime_valid(const session_object& session, std::time_t now);
void session_set_lock_time(session_object& session, std::time_t t);
void session_set_lifetime(session_object& session, std::time_t t);
void session_set_auth_lifetime(session_object& session, std::time_t t);
bool session_set_task(session_object& session, std::string_view name, void* data, int tag, void (*destroy)(void*));
void* session_get_task(session_object& session, std::string_view name, int tag);
bool session_remove_task(session_object& session, std::string_view name);
// Makes the session's task go when the session idles idle_s seconds (see
// session_task); false when it has no such task.
bool session_set_task_idle(session_object& session, std::string_view name, std::time_t idle_s,
                           bool (*keep)(void*) = nullptr);
// Removes the tasks of sessions idle past their tasks' idle times; the
// sweep calls it. The number removed.
std::size_t session_release_idle_tasks(session_manager& manager, std::time_t now);
// One line per session: a running number, "(", the "user" variable or "-",
// ")" and a line feed. Session ids are secrets that authorise requests, so
// the status text never shows them. Stops after the line that made the
// text longer than maximum.
// The session's account when its login was checked and its "user" and
// "password" still log in (a changed password or a deleted account ends
// it); never counts against the failed-login limiter.
user_object* session_user(user_list& users, const session_object& session);
// The password check of a session's "user" and "password" presented from
// address: an open session (session_user) is returned at once, without
// the limiter; otherwise the check goes through the failed-login limiter,
// and a success marks the session logged in (*fresh then true). No user
// name: null, and nothing is counted.
user_object* session_login(user_list& users, session_object& session, std::string_view address, bool* fresh = nullptr);
// Marks the session logged in as the account (a check that passed).
void session_set_login(session_object& session, const user_object& account);
// The one session for requests from address carrying USER and PWD for
// user: the earlier one while it lives, else a new one of
// session_credential_lifetime_s. Null when none could be made.
session_object* session_for_credentials(session_manager& manager, std::string_view address, std::string_view user);
// Sessions not logged in that web requests without an id from one address
// may hold, and from all addresses together.
constexpr std::size_t session_unchecked_web_per_address = 64;
constexpr std::size_t session_unchecked_web_total = 1024;
// A new session for a web request without an id from address (the login
// form): beyond the address's share, its oldest unchecked session makes
// room; beyond the total, the oldest of the busiest address of the busiest
// group at every level (session_address_groups): the /16 network holding
// the most, in it the /24 network holding the most, in it the address
// holding the most. Flooding addresses, however many, thus end their own
// forms, not those of another network or of an address that asked once,
// which post within their time-out. Null when none could be made.
session_object* session_create_web(session_manager& manager, std::string_view address);
// The keys of an address's groups, the widest first, the address itself
// last: an IPv4 address in its /16 and /24 networks, an IPv6 address in
// its /32, /48 and /64 ones (one mapped from IPv4 as that address); any
// other text stands alone.
std::vector<std::string> session_address_groups(std::string_view address);
// Logged-in sessions one account may hold at once.
constexpr std::size_t session_logged_in_per_account = 64;
// Counts a session that has just logged in against its account's share:
// beyond it the account's least recently used session ends, except one a
// control-port connection holds, one whose tasks must stay (unsent
// changes, a running job) and this one. Logins in a loop thus cost a
// bounded amount of memory instead of a session each for two hours.
void session_count_login(session_manager& manager, const session_object& session);
// A new session for a request's USER and PWD: short-lived, not shared.
session_object* session_create_short(session_manager& manager);
// A USER and PWD session reached by its id becomes an ordinary session.
void session_keep(session_manager& manager, session_object& session);
// Unchecked sessions made by anonymous control-port clients of address
// that are still within their login time.
std::size_t session_anonymous_count(const session_manager& manager, std::string_view address);
// Gives the session a new id: variables, tasks and times move over, the
// old id is removed. The new session (the old pointer is gone), or null
// when none could be made (the old one then stays).
session_object* session_renew(session_manager& manager, session_object& session);
void session_status_text(const session_manager& manager, safe_string& out, std::size_t maximum);

}  // namespace nv
