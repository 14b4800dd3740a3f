// The session table shared by the web interface (URL parameter "NVSID"),
// the control port's session service and the SOAP interface. A session is
// 32 random decimal digits, holds variables ("user" and "password" authorise
// it) and named per-session data, and expires when it is not used.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
};

template <>
struct hash_traits<session_object> : member_key_traits<session_object, &session_object::id> {};

struct session_manager {
  hash_table<session_object> sessions{13};
  user_list* users = nullptr;  // null: every session counts as authorised
  std::time_t last_sweep = 0;
};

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
// One line per session: a running number, "(", the "user" variable or "-",
// ")" and a line feed. Session ids are secrets that authorise requests, so
// the status text never shows them. Stops after the line that made the
// text longer than maximum.
void session_status_text(const session_manager& manager, safe_string& out, std::size_t maximum);

}  // namespace nv
