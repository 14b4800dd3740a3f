/*
 * Keeps the server's sessions: it creates them under random ids, finds and renews them, ties them
 * to logins and ends them when their time runs out or an account or address holds too many.
 * session_touch restarts a session's timers, and session_sweep compares them with the clock in
 * three steps: prepare, check and apply. Side tables by credentials, account and address hold ids
 * rather than pointers, so an id whose session has gone is noticed at lookup. A session pointer is
 * no longer good once its session is removed or renewed.
 */
#include "server/core/session_manager.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <unordered_set>
#include <utility>

#include "server/core/login_limit.h"
#include "server/core/text_log.h"
#include "server/core/utilities.h"

namespace nv {

namespace {
// An empty function stands for the system clock. The local static is built at first use, so it is
// ready even during static initialisation.
std::function<std::time_t()>& clock_fn() {
  static std::function<std::time_t()> fn;
  return fn;
}
}  // namespace

void session_set_clock(std::function<std::time_t()> clock) { clock_fn() = std::move(clock); }

std::time_t session_now() { return clock_fn() ? clock_fn()() : std::time(nullptr); }

// Taking data leaves null in the source, so the source's destructor does not call destroy on a
// pointer that now belongs here.
session_task::session_task(session_task&& o) noexcept
    : name(std::move(o.name)), data(std::exchange(o.data, nullptr)), tag(o.tag), destroy(o.destroy), idle_s(o.idle_s),
      keep(o.keep) {}

session_task& session_task::operator=(session_task&& o) noexcept {
  if (this != &o) {
    if (data && destroy) destroy(data);
    name = std::move(o.name);
    data = std::exchange(o.data, nullptr);
    tag = o.tag;
    destroy = o.destroy;
    idle_s = o.idle_s;
    keep = o.keep;
  }
  return *this;
}

session_task::~session_task() {
  if (data && destroy) destroy(data);
}

std::unique_ptr<session_manager> session_manager_new() {
  auto manager = std::make_unique<session_manager>();
  session_sweep(*manager);  // the first sweep only records its time
  return manager;
}

session_object* session_create(session_manager& manager) {
  session_object session;
  session.id = random_digits(session_id_length);
  session_touch(session);
  // The id is copied because the session is moved into the manager next; the caller gets a pointer
  // to the stored object.
  std::string id = session.id;
  if (!manager.sessions.insert(std::move(session))) return nullptr;
  return manager.sessions.find(std::string_view(id));
}

session_object* session_find(session_manager& manager, std::string_view id) {
  if (id.size() > session_id_length) return nullptr;
  return manager.sessions.find(id);
}

namespace {
void forget_credentials(session_manager& manager, const session_object& s) {
  if (s.credential_key.empty()) return;
  auto it = manager.by_credentials.find(s.credential_key);
  // The entry goes only while it still names this session. session_for_credentials may have given
  // the key to a newer session after this one expired, and that mapping must outlive the old
  // session's removal.
  if (it != manager.by_credentials.end() && it->second == s.id) manager.by_credentials.erase(it);
}
}  // namespace

bool session_remove(session_manager& manager, std::string_view id) {
  if (id.size() > session_id_length) return false;
  // The credentials entry goes first, while s still points at a live session. The result is true
  // even when no session had this id; false means an overlong id.
  if (const session_object* s = manager.sessions.find(id)) forget_credentials(manager, *s);
  manager.sessions.remove(id);
  return true;
}

void session_touch(session_object& session) {
  static std::atomic<std::uint64_t> uses{0};
  // Touches within the same second share one last_use, so this process-wide counter gives the
  // exact order by which session_count_login finds the least recently used session.
  session.use_order = ++uses;
  std::time_t now = session_now();
  session.last_use = now;
  session.lifetime = now + (session.short_lived ? session_credential_lifetime_s : session_lifetime_s);
  session.auth_lifetime = now + session_auth_lifetime_s;
}

void session_touch_lock(session_object& session) { session.lock_time = session_now() + session_lock_delay_s; }

// Copies what the password checks need, so that session_sweep_check works on the plan alone,
// without the manager. An empty optional means the clock jumped; a plan without entries means
// there is nothing to check.
std::optional<session_sweep_plan> session_sweep_prepare(session_manager& manager) {
  std::time_t now = session_now();
  if (manager.last_sweep != 0 &&
      std::llabs(static_cast<long long>(now - manager.last_sweep)) > session_clock_glitch_s) {
    log_printf("session_manager: detected clock glitch! Adapting session lifetime\n");
    // After a large jump the stored times no longer fit the clock, and a jump forward could end
    // all sessions at once. Each gets its full times again, counted from the new time.
    for (session_object& s : manager.sessions) {
      session_touch(s);
      session_touch_lock(s);
    }
    manager.last_sweep = now;
    return std::nullopt;
  }
  manager.last_sweep = now;
  session_release_idle_tasks(manager, now);
  session_sweep_plan plan;
  plan.now = now;
  for (session_object& s : manager.sessions) {
    // A session within both lifetimes stays whatever its login says.
    if (session_lifetime_valid(s, now) && session_auth_lifetime_valid(s, now)) continue;
    session_sweep_entry e;
    e.id = s.id;
    if (manager.users) {
      // As session_user decides, with the account copied: a session that
      // logged in as its "user", whose password still holds.
      const char* name = s.variables.get("user");
      bool logged_in = name && !s.login_user.empty() && s.login_user == name;
      // No account is looked up for the anonymous name or when login_user and "user" differ.
      // authorised then stays false, and nothing saves the session once its auth lifetime is over.
      user_object* account = logged_in && name != ldap_anonymous_user ? user_list_find(*manager.users, name) : nullptr;
      e.authorised = false;
      if (account && account->has_password()) {
        e.account = *account;
        if (const char* password = s.variables.get("password")) e.password = password;
      }
    }
    plan.entries.push_back(std::move(e));
  }
  return plan;
}

void session_sweep_check(session_sweep_plan& plan) {
  for (session_sweep_entry& e : plan.entries)
    if (e.account) e.authorised = user_check_password(*e.account, e.password ? e.password->c_str() : nullptr);
}

void session_sweep_apply(session_manager& manager, const session_sweep_plan& plan) {
  std::time_t now = plan.now;
  for (const session_sweep_entry& e : plan.entries) {
    // The session may have gone since the plan was made, so it is looked up again. Its times are
    // read afresh too: one touched in between survives.
    session_object* s = session_find(manager, e.id);
    if (!s) continue;
    // A password that still holds outweighs just the end of the auth lifetime. With now 100, a
    // lifetime of 90 ends the session regardless, while a lifetime of 150 with an auth lifetime of
    // 90 ends it if not authorised.
    bool expires = !session_lifetime_valid(*s, now) || (!session_auth_lifetime_valid(*s, now) && !e.authorised);
    if (!expires) continue;
    // The id is a credential (it stands in URLs): the log names the
    // session's user instead.
    log_printf("session_manager: expired session of %s (%i/%i) (%s)\n",
               s->login_user.empty() ? "-" : s->login_user.c_str(), static_cast<int>(s->lifetime),
               static_cast<int>(now), e.authorised ? "authorized" : "unauthorized");
    session_remove(manager, e.id);
  }
}

void session_sweep(session_manager& manager) {
  std::optional<session_sweep_plan> plan = session_sweep_prepare(manager);
  if (!plan) return;
  session_sweep_check(*plan);
  session_sweep_apply(manager, *plan);
}

// session_touch_lock sets a moment ahead, and the session counts as locked once that moment has
// passed: with lock_time 500 it is open at 500 and locked at 501. The lifetimes below end one
// second earlier: 500 holds at 499 but not at 500. In all three, 0 means no limit.
bool session_is_locked(const session_object& s, std::time_t now) { return s.lock_time != 0 && s.lock_time < now; }
bool session_lifetime_valid(const session_object& s, std::time_t now) { return s.lifetime == 0 || now < s.lifetime; }
bool session_auth_lifetime_valid(const session_object& s, std::time_t now) {
  return s.auth_lifetime == 0 || now < s.auth_lifetime;
}
void session_set_lock_time(session_object& s, std::time_t t) { s.lock_time = t; }
void session_set_lifetime(session_object& s, std::time_t t) { s.lifetime = t; }
void session_set_auth_lifetime(session_object& s, std::time_t t) { s.auth_lifetime = t; }

bool session_set_task(session_object& s, std::string_view name, void* data, int tag, void (*destroy)(void*)) {
  return s.tasks.put(session_task(name, data, tag, destroy));
}

void* session_get_task(session_object& s, std::string_view name, int tag) {
  session_task* t = s.tasks.find(name);
  // The tag guards the caller's cast from void*: a task stored under the same name with a
  // different tag reads as absent.
  return t && t->tag == tag ? t->data : nullptr;
}

bool session_remove_task(session_object& s, std::string_view name) { return s.tasks.remove(name); }

bool session_set_task_idle(session_object& s, std::string_view name, std::time_t idle_s, bool (*keep)(void*)) {
  session_task* t = s.tasks.find(name);
  if (!t) return false;
  t->idle_s = idle_s;
  t->keep = keep;
  return true;
}

std::size_t session_release_idle_tasks(session_manager& manager, std::time_t now) {
  std::size_t removed = 0;
  for (session_object& s : manager.sessions) {
    // Names are gathered first because removing a task inside the loop would disturb the
    // iteration. Idle time is the session's, not the task's: with idle_s 60 and last_use 1000 the
    // task goes from 1060 on, unless its keep callback returns true.
    std::vector<std::string> idle;
    for (const session_task& t : s.tasks)
      if (t.idle_s > 0 && now - s.last_use >= t.idle_s && !(t.keep && t.keep(t.data))) idle.push_back(t.name);
    for (const std::string& name : idle) {
      // The session's user, not its id: ids are credentials.
      log_printf("session_manager: task %s of an idle session of %s released\n", name.c_str(),
                 s.login_user.empty() ? "-" : s.login_user.c_str());
      removed += s.tasks.remove(name) ? 1 : 0;
    }
  }
  return removed;
}

user_object* session_user(user_list& users, const session_object& s) {
  // login_user was set at login, while the "user" variable may have changed since; when they
  // differ, the session does not count as logged in.
  if (s.login_user.empty() || s.login_user != s.variables.get_or_empty("user")) return nullptr;
  return user_list_login_params(users, s.variables);
}

user_object* session_login(user_list& users, session_object& s, std::string_view address, bool* fresh) {
  if (fresh) *fresh = false;
  // An open login returns before the limiter is asked, so further calls for it do not count as
  // attempts.
  if (user_object* open = session_user(users, s)) return open;
  std::string name = s.variables.get_or_empty("user");
  if (name.empty() || !login_limit_allowed(address, name)) return nullptr;
  user_object* account = user_list_login_params(users, s.variables);
  if (!account) {
    login_limit_failed(address, name);
    return nullptr;
  }
  login_limit_succeeded(address, name);
  session_set_login(s, *account);
  if (fresh) *fresh = true;
  return account;
}

void session_set_login(session_object& s, const user_object& account) {
  s.login_user = account.name;
  s.anonymous_origin.clear();
}

void session_count_login(session_manager& manager, const session_object& session) {
  const std::string& account = session.login_user;
  if (account.empty()) return;
  std::deque<std::string>& ids = manager.logged_in_by_account[account];
  ids.push_back(session.id);
  // Cleaning waits until the limit is passed. Until then the list may hold repeats and ids of
  // sessions that have ended or now belong to another account.
  if (ids.size() <= session_logged_in_per_account) return;
  std::unordered_set<std::string> seen;
  std::erase_if(ids, [&](const std::string& id) {
    const session_object* s = session_find(manager, id);
    return !s || s->login_user != account || !seen.insert(id).second;
  });
  auto must_stay = [&](const session_object& s) {
    if (s.id == session.id || s.owner != 0) return true;
    for (const session_task& t : s.tasks)
      if (t.keep && t.keep(t.data)) return true;
    return false;
  };
  // The lookup needs no null test: the cleaning dropped ids without a session, and each removal
  // below also erases its id. The smallest use_order loses, so of 7, 3 and 9 the session with 3
  // ends.
  while (ids.size() > session_logged_in_per_account) {
    auto oldest = ids.end();
    std::uint64_t oldest_use = 0;
    for (auto it = ids.begin(); it != ids.end(); ++it) {
      const session_object* s = session_find(manager, *it);
      if (must_stay(*s)) continue;
      if (oldest == ids.end() || s->use_order < oldest_use) {
        oldest = it;
        oldest_use = s->use_order;
      }
    }
    if (oldest == ids.end()) break;  // every one of them must stay
    log_printf("session_manager: a session of %s ended: the account holds %zu logged-in sessions\n", account.c_str(),
               session_logged_in_per_account);
    // The removal reads the id from the list, so the erase comes after it. account refers into the
    // passed session, which must_stay protects from removal.
    session_remove(manager, *oldest);
    ids.erase(oldest);
  }
}

session_object* session_for_credentials(session_manager& manager, std::string_view address, std::string_view user) {
  // The newline keeps the two parts apart; without it "ab" with "c" and "a" with "bc" would share
  // a key.
  std::string key(address);
  key += '\n';
  key += user;
  if (auto it = manager.by_credentials.find(key); it != manager.by_credentials.end()) {
    session_object* s = session_find(manager, it->second);
    if (s && session_lifetime_valid(*s, session_now())) return s;
    manager.by_credentials.erase(it);
  }
  session_object* s = session_create_short(manager);
  if (!s) return nullptr;
  s->credential_key = key;
  manager.by_credentials[key] = s->id;
  return s;
}

session_object* session_create_short(session_manager& manager) {
  session_object* s = session_create(manager);
  if (!s) return nullptr;
  s->short_lived = true;
  // session_create has already touched the session as an ordinary one; this second touch, with the
  // flag set, applies the credential lifetime.
  session_touch(*s);
  return s;
}

// Turns a credentials session into an ordinary one. Its end time stays as it is until the next
// session_touch, and a later session_for_credentials for the same pair makes a new session.
void session_keep(session_manager& manager, session_object& s) {
  forget_credentials(manager, s);
  s.credential_key.clear();
  s.short_lived = false;
}

// Returns group keys from the widest to the address itself. IPv4 bytes 10, 1, 2 and 3 give
// "10.1.", then "10.1.2.", then the whole address. IPv6 uses its first 4, 6 and 8 bytes in hex, so
// 20 01 0d b8 gives "6:20010db8" as the first key, and the full text comes last. Text in neither
// form is a single group of its own.
std::vector<std::string> session_address_groups(std::string_view address) {
  const std::string text(address);
  in_addr v4{};
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    if (!IN6_IS_ADDR_V4MAPPED(&v6)) {
      auto prefix = [&](int bytes) {
        std::string key = "6:";
        for (int i = 0; i < bytes; ++i) {
          char hex[3];
          std::snprintf(hex, sizeof hex, "%02x", v6.s6_addr[i]);
          key += hex;
        }
        return key;
      };
      return {prefix(4), prefix(6), prefix(8), text};
    }
    // The last 4 bytes hold the IPv4 address, so a mapped client falls into the same groups as its
    // plain IPv4 form.
    std::memcpy(&v4, v6.s6_addr + 12, 4);
  } else if (::inet_pton(AF_INET, text.c_str(), &v4) != 1) {
    return {text};
  }
  const auto* b = reinterpret_cast<const unsigned char*>(&v4);
  const std::string net16 = std::to_string(b[0]) + "." + std::to_string(b[1]);
  const std::string net24 = net16 + "." + std::to_string(b[2]);
  return {net16 + ".", net24 + ".", net24 + "." + std::to_string(b[3])};
}

namespace {

using web_entry = std::pair<std::uint64_t, std::string>;

// The groups from the root down to the address's own (made as needed).
std::vector<session_address_group*> group_path(session_address_group& root, const std::vector<std::string>& keys) {
  std::vector<session_address_group*> path{&root};
  for (const std::string& key : keys) path.push_back(&path.back()->parts[key]);
  return path;
}

// Drops the entries of sessions gone or logged in below the group, and the
// groups left empty; the number dropped.
std::size_t prune_group(session_address_group& group, const std::function<bool(const web_entry&)>& stale) {
  std::size_t dropped = std::erase_if(group.entries, stale);
  for (auto it = group.parts.begin(); it != group.parts.end();) {
    dropped += prune_group(it->second, stale);
    // The recursive call has already lowered the child's count, so 0 means that nothing is left in
    // it or below it.
    it = it->second.count == 0 ? group.parts.erase(it) : std::next(it);
  }
  group.count -= dropped;
  return dropped;
}

}  // namespace

session_object* session_create_web(session_manager& manager, std::string_view address) {
  session_object* made = session_create(manager);
  if (!made) return nullptr;
  const std::string id = made->id;
  auto stale = [&](const web_entry& entry) {
    const session_object* s = session_find(manager, entry.second);
    return !s || !s->login_user.empty();
  };
  session_address_group& root = manager.unchecked_web;
  // Takes the oldest entry of the group at the end of the path, ending its
  // session unless it has gone or logged in already.
  auto take_oldest = [&](const std::vector<session_address_group*>& path) {
    session_address_group& own = *path.back();
    // The id is read from the front entry, so the pop comes after. Counts fall along the whole
    // path, which keeps each equal to the number of entries in and below its group.
    if (!stale(own.entries.front())) session_remove(manager, own.entries.front().second);
    own.entries.pop_front();
    for (session_address_group* g : path) --g->count;
  };
  const std::vector<session_address_group*> path = group_path(root, session_address_groups(address));
  session_address_group& own = *path.back();
  own.entries.emplace_back(++manager.unchecked_web_order, id);
  for (session_address_group* g : path) ++g->count;
  // The address's oldest unchecked sessions beyond its share end (never the
  // one just made, the newest).
  if (own.entries.size() > session_unchecked_web_per_address) {
    // Stale entries go first, so live sessions end only if the address is still over its share.
    const std::size_t dropped = std::erase_if(own.entries, stale);
    for (session_address_group* g : path) g->count -= dropped;
    while (own.entries.size() > session_unchecked_web_per_address) take_oldest(path);
  }
  // Every half total of new ones the entries of sessions gone or logged in
  // are dropped with the groups they leave empty, so that a flood costs
  // little per session (the new one's groups stay: it is not stale).
  if (++manager.unchecked_web_made >= session_unchecked_web_total / 2 && root.count > session_unchecked_web_total) {
    // The counter restarts only with a prune: once past half the total it stays ready until root
    // is over the total as well.
    manager.unchecked_web_made = 0;
    prune_group(root, stale);
  }
  // Beyond the total, the busiest group of every level gives up the oldest
  // entry of its busiest address; the session just made stays.
  while (root.count > session_unchecked_web_total) {
    std::vector<session_address_group*> busiest{&root};
    while (!busiest.back()->parts.empty()) {
      session_address_group* most = nullptr;
      for (auto& [key, part] : busiest.back()->parts)
        if (part.count > 0 && (!most || part.count > most->count)) most = &part;
      if (!most) break;
      busiest.push_back(most);
    }
    session_address_group& leaf = *busiest.back();
    // Entries are appended as sessions are made, so the front is the oldest of its address. If
    // that is the new session, the loop stops even above the total.
    if (leaf.entries.empty() || leaf.entries.front().second == id) break;
    take_oldest(busiest);
  }
  return session_find(manager, id);
}

std::size_t session_anonymous_count(const session_manager& manager, std::string_view address) {
  std::time_t now = session_now();
  std::size_t n = 0;
  for (const session_object& s : manager.sessions)
    if (s.login_user.empty() && s.anonymous_origin == address && session_auth_lifetime_valid(s, now) &&
        session_lifetime_valid(s, now))
      ++n;
  return n;
}

session_object* session_renew(session_manager& manager, session_object& old) {
  std::string id = random_digits(session_id_length);
  if (manager.sessions.find(std::string_view(id))) return nullptr;
  // detach takes the object behind old out of the manager, so its id is copied first, and the
  // caller must go on with the returned pointer.
  std::string old_id = old.id;
  std::optional<session_object> moved = manager.sessions.detach(std::string_view(old_id));
  if (!moved) return nullptr;
  // This must run before the new id is set: forget_credentials compares the session's id with the
  // mapping and would no longer find a match.
  forget_credentials(manager, *moved);
  moved->credential_key.clear();
  moved->short_lived = false;
  moved->id = id;
  if (!manager.sessions.insert(std::move(*moved))) return nullptr;
  session_object* renewed = manager.sessions.find(std::string_view(id));
  // A logged-in session counts for its account under its new id (the entry
  // of the old one is dropped when met).
  if (renewed && !renewed->login_user.empty()) session_count_login(manager, *renewed);
  return renewed;
}

void session_status_text(const session_manager& manager, safe_string& out, std::size_t maximum) {
  int n = 0;
  for (const session_object& s : manager.sessions) {
    const char* user = s.variables.get("user");
    std::string line = std::to_string(++n) + "(" + (user ? user : "-") + ")\n";
    out.append(line);
    // The limit is tested after the append and includes what out held before, so the text can pass
    // maximum within its last line.
    if (out.view().size() > maximum) break;
  }
}

}  // namespace nv
