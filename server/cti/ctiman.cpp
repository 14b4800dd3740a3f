/*
 * Follows the telephones of the PBX by its CTI records and keeps two tables: the entries clients
 * see as phone lists, and the calls that become caller list rows. ctiman_process picks a handler
 * by the first character of i1, then reads status lists, stores finished calls, drops expired
 * entries and sends the changes. ctiman_tick does the timed part of this between records. Both
 * tables hang on one heap object that exists from enabling to disabling. Nothing here takes a
 * lock, so the entry points must not run at the same time.
 */
#include "server/cti/ctiman.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "server/core/param_line.h"
#include "server/core/server_state.h"
#include "server/core/text_log.h"
#include "server/core/users.h"
#include "server/cti/nvcti.h"
#include "server/db/contact_callerlist.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/pbxmodel/pbx_numbers.h"

namespace nv {

namespace {

using leg = cti_leg_state;

// Event codes of type '2' records (hexadecimal as sent).
constexpr int EV_ALERT = 0x1032;
constexpr int EV_CONNECT = 0x1042;
constexpr int EV_DISCONNECT = 0x1052;
// Parks the entry it names; a later connect with the same call id takes the parked entry over.
constexpr int EV_1056 = 0x1056;
constexpr int EV_HOLD = 0x1062;
// Turns both sides of a connected or held pair into a conference.
constexpr int EV_1072 = 0x1072;
constexpr int EV_PICKUP = 0x1086;
// The cause selects what changed: 1 marks the call as changed, 12 (hexadecimal) brings a new peer,
// 76 moves the call, and other causes blank the peer.
constexpr int EV_CHANGE = 0x2052;
// Causes as read in hexadecimal.
constexpr int CAUSE_MOVED = 0x76;
constexpr int CAUSE_PEER = 0x12;
// The placeholder extension of calls not yet routed to a telephone.
constexpr int PLACEHOLDER = 10;
// A call record unchanged this long (seconds) counts as settled.
constexpr int CALL_SETTLE_S = 3;

// One extension's view of one call, looked up by user and call_id. An internal call has two
// mirrored entries, each with the other extension as its call id: when 21 calls 34 there are (user
// 21, call_id 34) and (user 34, call_id 21). External calls carry the PBX's own call id.
struct phone_entry {
  // The name of the entry towards clients: list_modify and list_delete refer to it.
  int guid = 0;
  // -1 until a handler sets it. Internal pairs carry 0, or 9 when an alert was the first sign of
  // them; external calls carry 1 when incoming and 5 when outgoing. A move or a new peer takes the
  // digit from i3.
  int prefix = -1;
  int user = 0;
  std::string peer;
  // 0 while an incoming version 2 call has no id yet, and for busy entries. An outgoing version 2
  // call holds its own extension here until the alert.
  int call_id = 0;
  int external = 0;
  leg state = leg::reset;
  int cause = 0;
  int outgoing = 0;
  // Time of the last real change; the drop time of the state counts from here.
  std::time_t changed = 0;
  std::string msn;
  int list_status = 1;    // 0 unchanged, 1 changed, 2 deleted
  bool busy = false;      // made as a busy entry: every user was shown it
  std::uint64_t seq = 0;  // creation order, kept by the index
};

// One call as the caller list will show it. An internal call has two records, one from the view of
// each side, so that each extension gets its own row.
struct call_record {
  int guid = 0;
  int call_id = 0;
  int internal = 0;
  std::string peer;
  std::string line;
  int outgoing = 0;
  // Everyone the call was offered to. An extension stays here after it hangs up, because each
  // member gets a row when the call is stored.
  std::set<int> extensions;
  // Extensions still taking part; at 0 or below the call can be stored.
  int count = 0;
  // The extension that connected last, -1 while nobody has answered.
  int winner = -1;
  // Set when an external call is moved on: the next disconnect then stores the record at once.
  int transfer = 0;
  // 0 means that the moment has not come yet; start and connect keep their first value.
  std::time_t changed = 0, start = 0, connect = 0, end = 0;
};

// by_user and changed hold plain pointers into phones. A std::list keeps its elements in place, so
// they stay valid until the entry is erased, and an entry must leave both containers before that.
struct tables {
  std::list<phone_entry> phones;  // creation order
  std::list<call_record> calls;
  std::size_t deleted = 0;  // entries marked deleted, still in the list
  unsigned phone_guid = 1;
  int call_guid = 0;
  // The entries of each extension in creation order: a record's look-ups
  // do not walk the whole table, which holds every call still ringing.
  std::unordered_map<int, std::vector<phone_entry*>> by_user;
  std::uint64_t seq = 0;
  // No entry can drop before this time: the drop scan waits for it. Each
  // change of an entry brings it forward to the entry's own time.
  std::time_t next_drop = 0;
  // The entries marked changed since the clients were last sent their lists.
  std::vector<phone_entry*> changed;
  // Some entry may hold the cause "moved" (cleared once the call is up).
  bool moved = false;
};

bool enabled = false;
// Owned here and replaced as a whole by enable and flush; null while disabled, so the entry points
// test it first.
tables* tab = nullptr;

std::time_t now() { return std::time(nullptr); }

// Guid 0 is not given out: after the highest unsigned value, which reads as -1 in an int, the
// counter goes back to 1.
int next_guid() {
  const int g = static_cast<int>(tab->phone_guid);
  tab->phone_guid = g == -1 ? 1u : tab->phone_guid + 1;
  if (tab->phone_guid == 0) tab->phone_guid = 1;
  return g;
}

// Texts up to 31 characters pass, longer ones become "ovfl". Code that compares a received number
// with a stored peer must therefore limit the number first, or long ones would not match.
std::string limited(std::string_view text) { return text.size() >= 32 ? std::string("ovfl") : std::string(text); }

// ---- phone table -------------------------------------------------------------

int drop_after(leg state);

// Every change of a listed entry has to end here or repeat these steps by hand, or the clients
// would not hear of it and the drop scan would come late.
void touch(phone_entry& e) {
  e.changed = now();
  // Only an unchanged entry is added; one with status 1 is already on the list, so no pointer
  // stands there twice.
  if (e.list_status == 0) tab->changed.push_back(&e);
  if (e.list_status != 2) e.list_status = 1;
  // The extra second below matches the strict comparison in drop_entries: an ended entry (1
  // second) changed at 100 is still kept at 101 and goes at 102, which is 100 + 1 + 1.
  const int after = drop_after(e.state);
  // A freed entry has no waiting time, so the next scan must run whatever the clock says.
  if (e.state == leg::freed)
    tab->next_drop = 0;
  else if (after >= 0)
    tab->next_drop = std::min(tab->next_drop, e.changed + after + 1);
}

// Inserts by seq instead of appending, so that an entry moved from another extension takes its
// place by age and find still returns the oldest match.
void index_add(phone_entry& e) {
  std::vector<phone_entry*>& v = tab->by_user[e.user];
  v.insert(
      std::upper_bound(v.begin(), v.end(), e.seq, [](std::uint64_t seq, const phone_entry* p) { return seq < p->seq; }),
      &e);
}

// Looks under the entry's present user, so it has to run before that field changes and while the
// entry still exists.
void index_remove(const phone_entry& e) {
  auto it = tab->by_user.find(e.user);
  if (it == tab->by_user.end()) return;
  std::vector<phone_entry*>& v = it->second;
  v.erase(std::remove(v.begin(), v.end(), &e), v.end());
  if (v.empty()) tab->by_user.erase(it);
}

// The entries of an extension in creation order (a copy: the caller may
// change them meanwhile).
std::vector<phone_entry*> entries_of(int user) {
  auto it = tab->by_user.find(user);
  return it == tab->by_user.end() ? std::vector<phone_entry*>() : it->second;
}

// Writes and touches only when the value differs. A repeated record thus neither renews the drop
// time nor sends the entry to the clients again.
template <class T>
void set(phone_entry& e, T phone_entry::*field, const T& value) {
  if constexpr (std::is_same_v<T, int>) {
    // Stands before the comparison, so the flag is raised even when the entry already holds this
    // cause. The compile-time test is needed because only int members can be compared with the
    // cause member.
    if (field == &phone_entry::cause && value == CAUSE_MOVED) tab->moved = true;
  }
  if (e.*field == value) return;
  e.*field = value;
  touch(e);
}

// The extension of an entry, which moves it in the index.
void set_user(phone_entry& e, int user) {
  if (e.user == user) return;
  // The index is keyed by user: out under the old extension, then the change, then in under the
  // new one.
  index_remove(e);
  e.user = user;
  index_add(e);
  touch(e);
}
void set_peer(phone_entry& e, std::string_view peer) { set(e, &phone_entry::peer, limited(peer)); }
void set_msn(phone_entry& e, std::string_view msn) { set(e, &phone_entry::msn, limited(msn)); }

// Entries marked deleted stay in the table until the clients have been told, so look-ups have to
// pass over them.
bool live(const phone_entry& e) { return e.list_status != 2; }

// Returns the oldest live match, or null.
phone_entry* find(int user, int call_id) {
  auto it = tab->by_user.find(user);
  if (it == tab->by_user.end()) return nullptr;
  for (phone_entry* e : it->second)
    if (live(*e) && e->call_id == call_id) return e;
  return nullptr;
}

// Creates an entry without looking for an existing one. The new entry already counts as changed
// and has a fresh time, so callers may fill its fields directly instead of through set. Its state
// is reset, which never expires, until the caller sets another.
phone_entry& make(int user, int call_id) {
  phone_entry& e = tab->phones.emplace_back();
  e.guid = next_guid();
  e.user = user;
  e.call_id = call_id;
  e.changed = now();
  e.seq = ++tab->seq;
  index_add(e);
  // A new entry starts with status 1, and touch adds only those with 0, so it must be put on the
  // list here.
  tab->changed.push_back(&e);
  // The caller sets the state next; the shortest time any state but the
  // "free" one (which goes through touch) waits is one second.
  tab->next_drop = std::min(tab->next_drop, e.changed + 2);
  return e;
}

phone_entry& get_or_make(int user, int call_id) {
  if (phone_entry* e = find(user, call_id)) return *e;
  return make(user, call_id);
}

template <class T>
bool in(T value, std::initializer_list<T> values) {
  for (T v : values)
    if (value == v) return true;
  return false;
}

// ---- call table ----------------------------------------------------------------

call_record* find_call(int call_id, int extension, bool internal) {
  // For external calls the id alone identifies the record. For internal ones the id is an
  // extension and can occur several times: when 21 and 22 both call 34, two records have call id
  // 34, and only the extension tells them apart.
  for (call_record& c : tab->calls)
    if (c.call_id == call_id && (!internal || c.extensions.contains(extension))) return &c;
  return nullptr;
}

// Finds or creates the record and adds the extension to it. Peer, line and direction stay as the
// first alert gave them; each later alert only renews the change time, which also restarts the
// settling.
call_record& alerted_call(int call_id, int extension, bool internal, std::string_view peer, std::string_view line,
                          bool outgoing) {
  call_record* c = find_call(call_id, extension, internal);
  if (!c) {
    c = &tab->calls.emplace_back();
    c->guid = ++tab->call_guid;
    c->call_id = call_id;
    c->internal = internal;
    c->peer = std::string(peer);
    c->line = std::string(line);
    c->outgoing = outgoing;
  }
  // An extension counts once, however often its alert is repeated.
  if (c->extensions.insert(extension).second) ++c->count;
  c->changed = now();
  // The start is the first alert, not a later one at another extension.
  if (!c->start) c->start = c->changed;
  return *c;
}

void call_alert(int call_id, int extension, bool internal, std::string_view peer, std::string_view line,
                bool outgoing) {
  alerted_call(call_id, extension, internal, peer, line, outgoing);
}

// Goes through alerted_call first, so a call whose alert was not seen still gets a record. The
// winner is the latest extension to connect, while the connect time stays that of the first
// answer, so a call taken over keeps its full duration.
void call_connect(int call_id, int extension, bool internal, std::string_view peer, std::string_view line,
                  bool outgoing) {
  call_record& c = alerted_call(call_id, extension, internal, peer, line, outgoing);
  c.winner = extension;
  if (!c.connect) c.connect = c.changed;
}

void call_disconnect(int call_id, int extension) {
  for (call_record& c : tab->calls) {
    if (c.call_id != call_id || !c.extensions.contains(extension)) continue;
    c.changed = now();
    // The hang-up of the winner ends the call for everyone. If 21, 22 and 23 rang (count 3) and 21
    // answered, its disconnect sets the count to 0 at once; a disconnect of 22 only lowers it to
    // 2.
    if (c.winner == extension) {
      c.end = c.changed;
      c.count = 0;
    } else {
      --c.count;
    }
    // Storing erases records from the list being walked, this one included, so neither c nor the
    // loop may be used afterwards.
    if (c.transfer) ctiman_store_finished_calls(true);
    return;
  }
}

// An internal pair that ended before it was answered: dropped unstored.
void call_cancel(int call_id, int extension) {
  tab->calls.remove_if([&](const call_record& c) { return c.call_id == call_id && c.extensions.contains(extension); });
}

// ---- lines to clients ------------------------------------------------------------

// A user with "phone_notify_restrict" (and not an administrator) hears of
// the extensions in its right "phone" only.
bool restricted(const user_object& user) {
  // A right that is missing, empty or "0" means no restriction.
  const char* right = user_get_right(user, "phone_notify_restrict");
  return !user_is_admin(user) && right && *right && std::string_view(right) != "0";
}

bool sees_any(const user_object& user, std::initializer_list<int> extensions) {
  if (!restricted(user)) return true;
  for (int extension : extensions)
    if (user_has_right_int(user, "phone", extension)) return true;
  return false;
}

// An event line goes to the clients that may see one of the extensions the
// call concerns, by the rule of the phone lists.
void send_events(const std::string& line, std::initializer_list<int> extensions) {
  nvcti_broadcast(line, CTI_CLIENT, CTI_FLAG_EVENTS, [&](const user_object& u) { return sees_any(u, extensions); });
}

void send_incoming(std::string_view from, std::string_view to, std::string_view line, int internal,
                   std::initializer_list<int> extensions) {
  std::string s = "incomingcall ";
  write_kv(s, "from", from);
  write_kv(s, "to", to);
  write_kv(s, "line", line);
  write_kv_int(s, "internal", internal);
  send_events(s + "\n", extensions);
}

// Cause goes out in hexadecimal without a prefix, the code just as it was received. Handlers run
// before this, so the look-up below sees the entry as the event left it.
void send_indication(const char* word, std::string_view code, int cause, int user, int call_id) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(cause));
  std::string s = std::string(word) + " ";
  write_kv(s, "code", code);
  write_kv(s, "cause", hex);
  write_kv_int(s, "user", user);
  write_kv_int(s, "callid", call_id);
  // For an internal pair the call id is the other extension.
  const phone_entry* e = find(user, call_id);
  // For 21 talking to 34, users who may see either extension get the line. Without an entry, or
  // for an external call, the call id names no extension, so only the user counts.
  if (e && !e->external)
    send_events(s + "\n", {user, call_id});
  else
    send_events(s + "\n", {user});
}

// Null when the server has no pools; the users of the result pass it on unchanged.
const cfg_pool* local_pool() { return server().pools ? cfgp_registry_find(server().pools, "local") : nullptr; }

// Builds the number a client sees in steps: the line prefix is stripped from the peer, the result
// is combined with the line in msn, and that text is split, with the prefix part going to "cbc"
// and the rest to "peer".
void write_entry(std::string& text, const char* word, const phone_entry& e) {
  const cfg_pool* pool = local_pool();
  std::string selected;
  pbx_dial_via_line(pool, selected, pbx_strip_line_prefix(pool, e.peer.c_str()), e.msn);
  cbc_prefixes cbc;
  cbc_load_prefixes(cbc);
  std::string prefix;
  cbc_prefix_part(cbc, selected, prefix);
  text += word;
  text += ' ';
  write_kv_int(text, "guid", e.guid);
  write_kv_int(text, "prefix", e.prefix);
  write_kv_int(text, "user", e.user);
  write_kv(text, "peer", cbc_number_part(cbc, selected));
  write_kv_int(text, "call_id", e.call_id);
  write_kv_int(text, "internal", e.external ? 0 : 1);
  write_kv_int(text, "state", static_cast<int>(e.state));
  write_kv_int(text, "cause", e.cause);
  write_kv_int(text, "outgoing", e.outgoing);
  write_kv(text, "msn", e.msn);
  write_kv(text, "cbc", prefix);
  text += '\n';
}

// Builds the texts first and clears the marks afterwards, since the list writer reads list_status
// to find what changed.
void send_lists() {
  nvcti_send_phone_lists([](bool diff, const user_object& u, std::string& text) { ctiman_phone_list(diff, u, text); },
                         CTI_CLIENT);
  // Deleted entries keep status 2 here; the next call of drop_entries recognises them by it and
  // frees them.
  for (phone_entry* e : tab->changed)
    if (e->list_status == 1) e->list_status = 0;
  tab->changed.clear();
}

// ---- drop times --------------------------------------------------------------------

// The seconds after the last change at which an entry in the state is
// dropped (-1: never).
int drop_after(leg state) {
  switch (state) {
    case leg::placed: return 180;
    // Connected, on hold in a conference and picked-up calls last at most a
    // working day, ringing at most a quarter of an hour: an entry whose end
    // the PBX never reported does not stay for ever.
    case leg::connected: return 12 * 3600;
    case leg::alerting: return 900;
    case leg::ended: return 1;
    case leg::held: return 1800;
    case leg::conference: return 12 * 3600;
    case leg::changed: return 180;
    case leg::busy: return 180;
    case leg::parked: return 180;
    case leg::picked_up: return 900;
    case leg::freed: return 0;
    case leg::moved: return 1;
    // Without a time limit, so an entry in this state is not dropped by the clock.
    case leg::reset: return -1;
  }
  return -1;
}

bool has_other_than_busy(int user) {
  auto it = tab->by_user.find(user);
  if (it == tab->by_user.end()) return false;
  for (const phone_entry* e : it->second)
    if (live(*e) && e->state != leg::busy) return true;
  return false;
}

// Removes the entries the clients were told about, then marks the entries
// whose time is up as deleted; true when one was marked.
bool drop_entries() {
  // Deletion takes two calls. One call marks an entry, the lists are sent, and the next call frees
  // it here. A caller that gets true must therefore send the lists before calling again, or the
  // clients would keep the entry.
  if (tab->deleted) {
    // The pointers have to go before remove_if frees the entries they point to.
    std::erase_if(tab->changed, [](const phone_entry* e) { return e->list_status == 2; });
    tab->phones.remove_if([](const phone_entry& e) {
      if (e.list_status != 2) return false;
      log_printf("CTIMAN-Table deleting guid %i\n", e.guid);
      // Done inside the predicate because the entry, whose user and address are needed, is gone
      // once remove_if has taken it out.
      index_remove(e);
      return true;
    });
    tab->deleted = 0;
  }
  const std::time_t t = now();
  // Most calls can end here without walking the table; touch and make keep next_drop early enough
  // for this.
  if (t < tab->next_drop) return false;
  bool marked = false;
  std::time_t next = std::numeric_limits<std::time_t>::max();
  for (phone_entry& e : tab->phones) {
    const int after = drop_after(e.state);
    bool drop = e.state == leg::freed || (after >= 0 && t - e.changed > after);
    // A busy entry outlives its 180 seconds while the extension has another live entry that is not
    // busy.
    if (drop && e.state == leg::busy && has_other_than_busy(e.user)) {
      drop = false;
      next = t;  // looked at again with every scan, as the other entry may go
    }
    if (!drop) {
      if (after >= 0) next = std::min(next, e.changed + after + 1);
      continue;
    }
    e.prefix = -1;
    e.state = leg::reset;
    // Makes the next list carry a list_delete for this guid and hides the entry from look-ups
    // until it is freed.
    e.list_status = 2;
    ++tab->deleted;
    e.changed = t;
    marked = true;
  }
  // After marks a busy entry kept for another entry may go at the next scan.
  tab->next_drop = marked ? t : next;
  return marked;
}

void print_table(const std::string& i1, const std::string& i2, const std::string& i3, bool v3) {
  // Saves the walk over the whole table for every record when nothing is logged.
  if (!log_enabled()) return;
  log_printf("CTIMAN-Process %s %s: %s %s %s\n", v3 ? "v3" : "v2", i1.substr(0, 1).c_str(), i1.c_str(), i2.c_str(),
             i3.c_str());
  for (const phone_entry& e : tab->phones)
    log_printf("  guid %i prefix %i user %i peer %s call %i ext %i state %i cause %i out %i msn %s status %i\n", e.guid,
               e.prefix, e.user, e.peer.c_str(), e.call_id, e.external, static_cast<int>(e.state), e.cause, e.outgoing,
               e.msn.c_str(), e.list_status);
}

// ---- record parsing ------------------------------------------------------------------

// The number written in text[from, from + count): digits only, at least one,
// within int; nothing otherwise (a field such as "#1" names no extension).
std::optional<int> digits(std::string_view text, std::size_t from = 0, std::size_t count = std::string::npos) {
  // Also keeps substr from throwing when from lies beyond the end.
  if (from >= text.size()) return std::nullopt;
  const std::string_view part = text.substr(from, count);
  // from_chars would accept a leading minus sign, so "-5" has to be refused here.
  if (part[0] < '0' || part[0] > '9') return std::nullopt;
  int value = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  // Parsing must reach the end of the part: "12a" is refused, and so is a number too large for
  // int.
  if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

// Empty text or text without hexadecimal digits gives 0; reading stops at the first other
// character.
int hex_of(std::string_view text) {
  if (text.empty()) return 0;
  return static_cast<int>(std::strtol(std::string(text).c_str(), nullptr, 16));
}

// Without a call part has_call is false and call_id stays 0.
struct address {
  int extension = 0;
  int call_id = 0;
  bool has_call = false;
};

// Extension and call id of i2; nothing when either is not digits.
std::optional<address> parse_address(const std::string& i2, bool v3) {
  // Version 2 writes "2134" for extension 21 and call id 34; version 3 writes the same as
  // "00210034". A bare "21" in version 2 is an address without a call.
  const std::size_t width = v3 ? 4 : 2;
  const std::optional<int> extension = digits(i2, 0, width);
  if (!extension) return std::nullopt;
  address a;
  a.extension = *extension;
  a.has_call = i2.size() > width;
  if (a.has_call) {
    const std::optional<int> call_id = digits(i2, width);
    if (!call_id) return std::nullopt;
    a.call_id = *call_id;
  }
  return a;
}

void refuse(const std::string& i1, const std::string& i2) {
  log_printf("CTIMAN-Record %s %s refused: the extension fields are not digits\n", i1.c_str(), i2.c_str());
}

// The "to" of incomingcall: version 3 the first four characters without
// leading zeros; version 2 the text with a comma after every second
// character.
std::string called_text(const std::string& i2, bool v3) {
  // "00210034" gives "21" in version 3, while version 2 turns "2122" into "21,22,".
  if (v3) return std::to_string(digits(i2, 0, 4).value_or(0));
  std::string out;
  for (std::size_t i = 0; i < i2.size(); ++i) {
    out += i2[i];
    if (i % 2 == 1) out += ',';
  }
  return out;
}

// Keeps the last character, so "0021" becomes "21" and "000" becomes "0".
std::string strip_zeros(std::string_view text) {
  std::size_t i = 0;
  while (i + 1 < text.size() && text[i] == '0') ++i;
  return std::string(text.substr(i));
}

// ---- record types ----------------------------------------------------------------------

void internal_call(const std::string& i1, const std::string& i2, const std::string& i3, bool v3) {
  // The caller follows the type character in i1 and the called extension stands in i2: "021" and
  // "34" mean that 21 calls 34.
  const std::optional<int> caller = digits(i1, 1), called = digits(i2, 0, v3 ? 4 : 2);
  if (!caller || !called) return refuse(i1, i2);
  const int a = *caller, b = *called;
  // Fills one side of the pair. Version 2 goes straight to alerting, as on_alert ignores its
  // internal calls; version 3 starts as placed and waits for the alert event.
  auto side = [&](int user, int other, int outgoing) {
    phone_entry& e = get_or_make(user, other);
    set(e, &phone_entry::prefix, 0);
    set_peer(e, std::to_string(other));
    set(e, &phone_entry::external, 0);
    set(e, &phone_entry::state, v3 ? leg::placed : leg::alerting);
    set(e, &phone_entry::cause, 0);
    set(e, &phone_entry::outgoing, outgoing);
  };
  side(a, b, 1);
  side(b, a, 0);
  send_incoming(std::to_string(a), called_text(i2, v3), i3, 1, {a, b});
  // Each side gets its own record under the other's extension: id 34 for caller 21 as outgoing, id
  // 21 for called 34 as incoming.
  call_alert(b, a, true, std::to_string(b), i3, true);
  call_alert(a, b, true, std::to_string(a), i3, false);
}

void incoming_call(const std::string& i1, const std::string& i2, const std::string& i3, bool v3) {
  std::string number = i1.size() > 1 ? i1.substr(1) : "unknown";
  // Turns an entry, new or waiting at the placeholder, into a ringing external call of the
  // extension and enters the extension in the call record.
  auto take = [&](phone_entry& e, int extension) {
    set(e, &phone_entry::prefix, 1);
    set_peer(e, number);
    set_user(e, extension);
    set(e, &phone_entry::external, 1);
    set(e, &phone_entry::state, leg::alerting);
    set(e, &phone_entry::cause, 0);
    set_msn(e, i3);
    call_alert(e.call_id, extension, false, e.peer, i3, false);
  };
  int extension = 0;
  if (v3) {
    const std::optional<address> a = parse_address(i2, true);
    if (!a) return refuse(i1, i2);
    extension = a->extension;
    take(get_or_make(a->extension, a->call_id), a->extension);
  } else {
    const std::optional<int> called = digits(i2);
    if (!called) return refuse(i1, i2);
    extension = *called;
    bool found = false;
    // Walks a copy, because take moves each entry to another extension and so changes the very
    // index vector it came from.
    for (phone_entry* e : entries_of(PLACEHOLDER))
      if (live(*e) && e->user == PLACEHOLDER) {
        take(*e, extension);
        found = true;
      }
    // The call id is not known yet (0): the extension's first event with a
    // call id brings it.
    if (!found) take(get_or_make(extension, 0), extension);
  }
  send_incoming(number, called_text(i2, v3), i3, 0, {extension});
}

void outgoing_call(const std::string& i1, const std::string& i2, const std::string& i3, bool v3) {
  // ctiman_process has made sure that i1 is not empty, so substr cannot throw.
  const std::string number = i1.substr(1);
  if (v3) {
    const std::optional<address> parsed = parse_address(i2, true);
    if (!parsed) return refuse(i1, i2);
    const address a = *parsed;
    // A repeat of the record is ignored, so an entry that has moved on is not set back to placed.
    if (find(a.extension, a.call_id)) return;
    phone_entry& e = make(a.extension, a.call_id);
    e.prefix = 5;
    e.peer = limited(number);
    e.external = 1;
    e.state = leg::placed;
    e.cause = 0;
    e.msn = limited(i3);
    e.outgoing = 1;
    // Version 3 knows the call id here already. Version 2 does not, so on_alert enters its call in
    // the call table.
    call_alert(a.call_id, a.extension, false, e.peer, i3, true);
    return;
  }
  const std::optional<int> called = digits(i2);
  if (!called) return refuse(i1, i2);
  const int extension = *called;
  // Dialling the same number again reuses the entry that has not ended and only sets it to
  // alerting.
  for (phone_entry& e : tab->phones)
    if (live(e) && e.user == extension && e.peer == limited(number) && e.state != leg::ended) {
      set(e, &phone_entry::state, leg::alerting);
      return;
    }
  // The call id is the extension itself until the alert brings the real one.
  phone_entry& e = make(extension, extension);
  e.prefix = 5;
  e.peer = limited(number);
  e.external = 1;
  e.state = leg::placed;
  e.msn = limited(i3);
}

// Version 2: an incoming external entry made before its call id was known
// (0) takes the call id of the extension's first event that has one, and
// its call record with it.
void adopt_call_id(const address& a) {
  // Does nothing when the extension already has an entry with this id, which would otherwise end
  // up doubled.
  if (!a.has_call || a.call_id == 0 || find(a.extension, a.call_id)) return;
  phone_entry* e = find(a.extension, 0);
  if (!e || !e->external || e->prefix != 1) return;
  set(*e, &phone_entry::call_id, a.call_id);
  for (auto it = tab->calls.begin(); it != tab->calls.end(); ++it) {
    if (it->call_id != 0 || it->internal || !it->extensions.contains(a.extension)) continue;
    // If a record with the real id exists already, the extension changes over to it; otherwise the
    // record with id 0 simply takes the id, together with the other extensions it holds.
    if (call_record* known = find_call(a.call_id, a.extension, false)) {
      if (known->extensions.insert(a.extension).second) ++known->count;
      known->changed = now();
      if (it->extensions.erase(a.extension)) --it->count;
      // The iterator is invalid after this, and the return below ends the loop before it is used
      // again.
      if (it->extensions.empty()) tab->calls.erase(it);
    } else {
      it->call_id = a.call_id;
    }
    return;
  }
}

void on_alert(const address& a, bool v3) {
  // Gives an outgoing version 2 call its real id: 21 dialled and got entry (21, 21); the alert
  // "2157" turns that into (21, 57), which the look-up below then finds.
  for (phone_entry& e : tab->phones)
    if (live(e) && e.user == a.extension && e.prefix == 5 && e.call_id == a.extension && a.call_id != a.extension) {
      set(e, &phone_entry::call_id, a.call_id);
      break;
    }
  phone_entry* e = find(a.extension, a.call_id);
  if (!e || e->prefix == 0 || e->prefix == 9) {
    // Version 2 internal pairs were set to alerting when the call was placed.
    if (!v3) return;
    phone_entry* partner = find(a.call_id, a.extension);
    if (e) {
      set(*e, &phone_entry::state, leg::alerting);
      if (partner) set(*partner, &phone_entry::state, leg::alerting);
      return;
    }
    // An alert with no entry behind it: both sides are created as a pair with prefix 9, the
    // alerting address being the caller. An existing entry of the other side is reused.
    phone_entry& mine = make(a.extension, a.call_id);
    mine.prefix = 9;
    mine.peer = std::to_string(a.call_id);
    mine.state = leg::alerting;
    mine.outgoing = 1;
    phone_entry& theirs = partner ? *partner : make(a.call_id, a.extension);
    set(theirs, &phone_entry::prefix, 9);
    set_peer(theirs, std::to_string(a.extension));
    set(theirs, &phone_entry::state, leg::alerting);
    set(theirs, &phone_entry::outgoing, 0);
    // Incoming internal entries of the called extension that were still waiting as placed ring
    // from now on, too.
    for (phone_entry& p : tab->phones)
      if (live(p) && p.user == a.call_id && p.prefix == 0 && p.outgoing == 0 && p.state == leg::placed)
        set(p, &phone_entry::state, leg::alerting);
    return;
  }
  // Incoming external calls need nothing more here, as they have been alerting since they were
  // reported.
  if (e->prefix == 5) {
    set(*e, &phone_entry::state, leg::alerting);
    set(*e, &phone_entry::outgoing, 1);
    if (!v3) call_alert(e->call_id, a.extension, false, e->peer, e->msn, true);
  }
}

// True when connect_ind is to be sent.
bool on_connect(address a, const std::string& i2, int cause, bool v3) {
  // Version 2: an internal pair of two-digit extensions.
  const bool v2_pair = !v3 && i2.size() == 4;
  // Takes a parked call over: the entry itself moves to the connecting extension, keeping guid and
  // peer, and false suppresses the connect_ind.
  for (phone_entry& e : tab->phones)
    if (live(e) && e.call_id == a.call_id && e.state == leg::parked) {
      set_user(e, a.extension);
      set(e, &phone_entry::state, leg::connected);
      return false;
    }
  phone_entry* e = find(a.extension, a.call_id);
  if (!e) {
    // An extension without an entry has answered a call ringing elsewhere. Peer and line are
    // copied from an incoming external entry with the same id; if there is none, the call is taken
    // as internal and the id as the other extension.
    phone_entry* ringing = nullptr;
    for (phone_entry& r : tab->phones)
      if (live(r) && r.call_id == a.call_id && r.prefix == 1 && r.state == leg::alerting) ringing = &r;
    phone_entry& made = make(a.extension, a.call_id);
    if (ringing) {
      made.prefix = 1;
      made.external = 1;
      made.peer = ringing->peer;
      made.msn = ringing->msn;
    } else {
      made.prefix = 0;
      made.peer = std::to_string(a.call_id);
    }
    e = &made;
  } else if (!e->external) {
    set_peer(*e, std::to_string(a.call_id));
  }
  set(*e, &phone_entry::state, leg::connected);
  set(*e, &phone_entry::cause, cause);
  // The alerting entries of pairs this extension belongs to, on either side, are over once it is
  // connected, except the connected entry itself.
  if (v3) {
    const std::string me = std::to_string(a.extension);
    for (phone_entry& k : tab->phones)
      if (live(k) && &k != e && k.prefix == 9 && k.state == leg::alerting && (k.user == a.extension || k.peer == me))
        set(k, &phone_entry::state, leg::ended);
  }
  // Runs after the entry is filled, since the record takes peer, line and direction from it.
  call_connect(a.call_id, a.extension, !e->external, e->peer, e->msn, e->outgoing != 0);
  if (v2_pair && !e->external) {
    // Version 2 reports an internal pair's connect once: the entry whose
    // peer is the connecting extension (the other side of the pair) is
    // connected with it.
    phone_entry* other = find(a.call_id, a.extension);
    // Only a side still waiting is connected, so one already held or ended keeps its state. For
    // "3421" the entry (34, 21) was connected above and this one is (21, 34).
    if (other && !other->external && in(other->state, {leg::placed, leg::alerting})) {
      set(*other, &phone_entry::state, leg::connected);
      set(*other, &phone_entry::cause, cause);
      call_connect(a.extension, a.call_id, true, other->peer, other->msn, other->outgoing != 0);
    }
  }
  return true;
}

// Works by groups of causes: 0 and 19 (hexadecimal) end the call without storing a cause; 16, 17,
// 18 and 31 end it and keep the cause; 1 and 21 end outgoing external calls only. Other causes
// leave the tables as they are.
void on_disconnect(address a, const std::string& i2, int cause, bool v3) {
  // An address without call id is matched to the extension's outgoing call that is not answered
  // yet, the newest if there are several. The address is a copy, so the disconnect_ind still
  // carries the received id 0.
  if (!a.has_call) {
    for (const phone_entry& e : tab->phones)
      if (live(e) && e.user == a.extension && in(e.state, {leg::placed, leg::alerting}) && e.outgoing)
        a.call_id = e.call_id;
  }
  phone_entry* e = find(a.extension, a.call_id);
  const bool internal = e ? !e->external : false;
  if (cause == 0 || cause == 0x19) {
    if (e) {
      set(*e, &phone_entry::state, leg::ended);
      if (internal)
        if (phone_entry* p = find(a.call_id, a.extension)) set(*p, &phone_entry::state, leg::ended);
    }
    // Done even without an entry, because the call record can still exist when the entry has gone.
    call_disconnect(a.call_id, a.extension);
    if (internal) call_disconnect(a.extension, a.call_id);
    return;
  }
  if (cause == 0x16 || cause == 0x17 || cause == 0x18 || cause == 0x31) {
    if (!e) {
      // Makes an ended entry so that the clients see the end and its cause; it leaves the list
      // again shortly after.
      phone_entry& ended = make(a.extension, a.call_id);
      ended.state = leg::ended;
      ended.cause = cause;
      if (cause == CAUSE_MOVED) tab->moved = true;
      return;
    }
    if (internal) {
      // The other side may be missing, hence the null test. Sides that have already ended keep the
      // cause they ended with.
      for (phone_entry* side : {e, find(a.call_id, a.extension)})
        if (side && in(side->state, {leg::placed, leg::connected, leg::alerting, leg::held})) {
          set(*side, &phone_entry::state, leg::ended);
          set(*side, &phone_entry::cause, cause);
        }
      call_disconnect(a.call_id, a.extension);
      call_disconnect(a.extension, a.call_id);
      return;
    }
    if (e->prefix == 5 && !v3 && i2.size() <= 2) return;
    // A parked incoming call stays for someone to take over, although the telephone that parked it
    // hangs up.
    if (e->state == leg::parked && e->prefix == 1) return;
    int c = cause;
    // Hanging up one's own outgoing call before it was answered is shown with cause 0.
    if (e->prefix == 5 && cause == 0x16 && !in(e->state, {leg::connected, leg::held, leg::conference, leg::changed}))
      c = 0;
    // An entry that has ended was already taken off the call, so it must not lower the count
    // again.
    if (e->state != leg::ended) call_disconnect(a.call_id, a.extension);
    set(*e, &phone_entry::state, leg::ended);
    set(*e, &phone_entry::cause, c);
    return;
  }
  if ((cause == 0x01 || cause == 0x21) && e && e->prefix == 5) {
    if (e->state != leg::ended) call_disconnect(a.call_id, a.extension);
    set(*e, &phone_entry::state, leg::ended);
  }
}

void on_hold(const address& a, int cause) {
  phone_entry* e = find(a.extension, a.call_id);
  if (!e) return;
  set(*e, &phone_entry::state, leg::held);
  set(*e, &phone_entry::cause, cause);
  // An internal hold shows on both sides. The peers are written anew from the address, each side
  // getting the other's extension.
  if (e->external) return;
  set_peer(*e, std::to_string(a.call_id));
  if (phone_entry* p = find(a.call_id, a.extension)) {
    set(*p, &phone_entry::state, leg::held);
    set(*p, &phone_entry::cause, cause);
    set_peer(*p, std::to_string(a.extension));
  }
}

// Code 2052 cause 76: the call moved to the extension X of the address.
void move_call(const address& a, const std::string& i3, bool v3) {
  // Finds the entry y the call leaves, ends the call x had beside it, and builds the entry at x,
  // with a mirror for internal calls. The call table follows each step.
  if (i3.empty()) return;
  const int kind = i3[0] - '0';
  // The first character is the kind. In version 3 an internal target is all digits, so "0034"
  // gives kind 0 and "34"; otherwise the kind is cut off, so "1555" gives kind 1 and "555".
  std::string number = (v3 && kind != 1 && kind != 5) ? strip_zeros(i3) : i3.substr(1);
  number = limited(number);
  const int x = a.extension;
  // The move has been carried out already, so a repeated record changes nothing.
  if (phone_entry* have = find(x, a.call_id); have && have->peer == number && have->prefix == kind) return;
  // An entry already marked as moved is preferred; failing that, the last active entry of another
  // extension with this call id.
  phone_entry* y = nullptr;
  for (phone_entry& e : tab->phones)
    if (live(e) && e.call_id == a.call_id && e.user != x && e.state == leg::moved) y = &e;
  if (!y)
    for (phone_entry& e : tab->phones)
      if (live(e) && e.call_id == a.call_id && e.user != x &&
          in(e.state, {leg::placed, leg::connected, leg::alerting, leg::held}))
        y = &e;
  if (!y) return;
  // A copy, because the steps below overwrite the entry while later decisions need its former
  // state, user and direction.
  const phone_entry old = *y;
  const bool was_moved = old.state == leg::moved;
  const std::string old_user = std::to_string(old.user);
  for (phone_entry& e : tab->phones) {
    if (!live(e) || &e == y) continue;
    if (e.user == old.user && e.prefix == 9 && e.state == leg::alerting && e.peer == old_user)
      set(e, &phone_entry::state, leg::ended);
    if (e.user == old.user && e.prefix == 0 && e.state == leg::placed && e.call_id == x)
      set(e, &phone_entry::state, leg::alerting);
    if (!was_moved && e.prefix == 9 && e.state == leg::alerting && (e.user == old.user || e.peer == old_user)) {
      if (old.external)
        set(e, &phone_entry::state, leg::ended);
      else if (e.user == old.user)
        set_peer(e, number);
    }
  }
  set(*y, &phone_entry::state, leg::moved);
  if (!old.external)
    if (phone_entry* p = find(old.call_id, old.user)) set(*p, &phone_entry::state, leg::moved);

  // Another active call of x, such as the one in which the transfer was announced; it ends when
  // the moved call arrives.
  phone_entry* current = nullptr;
  for (phone_entry& e : tab->phones)
    if (live(e) && e.user == x && e.call_id != a.call_id &&
        in(e.state, {leg::placed, leg::connected, leg::alerting, leg::held}))
      current = &e;
  leg new_state = leg::alerting;
  int outgoing = 0;
  if (current) {
    const phone_entry cur = *current;
    const bool held = cur.state == leg::held;
    // The moved call goes on in the state x was in: connected if x was speaking, alerting if it
    // was still ringing. If x had its call on hold, the state and direction of the old entry
    // apply.
    new_state = held ? old.state : cur.state;
    if (held) outgoing = old.outgoing;
    set(*current, &phone_entry::state, leg::ended);
    if (!cur.external)
      if (phone_entry* p = find(cur.call_id, x)) set(*p, &phone_entry::state, leg::ended);
    // An answered side call ends normally and so reaches the caller list; one that was never
    // answered is removed without a row.
    if (in(cur.state, {leg::connected, leg::held})) {
      call_disconnect(cur.call_id, x);
      if (!cur.external) call_disconnect(x, cur.call_id);
    } else {
      call_cancel(cur.call_id, x);
      if (!cur.external) call_cancel(x, cur.call_id);
    }
  }
  if (new_state == leg::reset) new_state = leg::alerting;
  if (!was_moved && old.external)
    if (call_record* c = find_call(old.call_id, old.user, false)) c->transfer = 1;
  // The transfer mark had to be set before this: the disconnect stores a marked record at once,
  // and the alert or connect below then opens a new one for x under the same call id.
  call_disconnect(old.call_id, old.user);

  phone_entry& moved = get_or_make(x, a.call_id);
  set(moved, &phone_entry::prefix, kind);
  set_peer(moved, number);
  set(moved, &phone_entry::external, old.external);
  set(moved, &phone_entry::cause, 0);
  set_msn(moved, old.msn);
  set(moved, &phone_entry::state, new_state);
  set(moved, &phone_entry::outgoing, outgoing);
  const bool internal = !old.external;
  if (new_state == leg::connected)
    call_connect(a.call_id, x, internal, number, old.msn, outgoing != 0);
  else
    call_alert(a.call_id, x, internal, number, old.msn, outgoing != 0);
  if (internal) {
    // For an internal call the number is the other extension, whose entry has x as call id and the
    // opposite direction.
    const int other = std::atoi(number.c_str());
    phone_entry& mirror = get_or_make(other, x);
    set(mirror, &phone_entry::prefix, kind);
    set_peer(mirror, std::to_string(x));
    set(mirror, &phone_entry::external, 0);
    set(mirror, &phone_entry::state, new_state);
    set(mirror, &phone_entry::outgoing, outgoing ? 0 : 1);
    if (new_state == leg::connected)
      call_connect(x, other, true, std::to_string(x), old.msn, outgoing == 0);
    else
      call_alert(x, other, true, std::to_string(x), old.msn, outgoing == 0);
  }
}

void on_change(const address& a, int cause, const std::string& i3, bool v3) {
  if (cause == 0x01) {
    bool found = false;
    for (phone_entry& e : tab->phones) {
      if (!live(e) || e.call_id != a.call_id) continue;
      // In version 3 the same call may also wait at the placeholder extension; that entry changes
      // with it.
      if (e.user == a.extension || (v3 && e.user == PLACEHOLDER && e.state != leg::changed)) {
        set(e, &phone_entry::state, leg::changed);
        set(e, &phone_entry::cause, 1);
        found = true;
      }
    }
    if (!found) {
      phone_entry& e = make(a.extension, a.call_id);
      e.prefix = 1;
      e.external = 1;
      e.state = leg::changed;
      e.cause = 1;
    }
    return;
  }
  if (cause == CAUSE_PEER) {
    phone_entry* e = find(a.extension, a.call_id);
    // Needs the kind digit and at least one character of number.
    if (!e || i3.size() < 2) return;
    set_peer(*e, i3.substr(1));
    set(*e, &phone_entry::prefix, i3[0] - '0');
    // The records of the call follow, so that the caller list shows the new peer.
    for (call_record& c : tab->calls)
      if (c.call_id == a.call_id) c.peer = e->peer;
    return;
  }
  if (cause == CAUSE_MOVED) return move_call(a, i3, v3);
  phone_entry& e = get_or_make(a.extension, a.call_id);
  set(e, &phone_entry::external, 1);
  set(e, &phone_entry::state, leg::changed);
  set(e, &phone_entry::cause, cause);
  set_peer(e, "");
}

void mark_busy(int extension) {
  // Status lists repeat, so a busy entry already there is kept, with its old change time, instead
  // of adding a second.
  for (const phone_entry* e : entries_of(extension))
    if (live(*e) && e->state == leg::busy) return;
  phone_entry& e = make(extension, 0);
  e.state = leg::busy;
  // Stays set when the state is reset on deletion, so the list writer still knows that every user
  // has to be told.
  e.busy = true;
}

// The telephone is idle, so its remaining entries end, except a parked call, which is waiting for
// another extension. With busy_to_free a busy entry goes at the next scan instead of lingering as
// ended.
void mark_free(int extension, bool busy_to_free) {
  for (phone_entry* e : entries_of(extension)) {
    if (!live(*e)) continue;
    if (e->state == leg::busy && busy_to_free)
      set(*e, &phone_entry::state, leg::freed);
    else if (e->state != leg::parked && e->state != leg::ended)
      set(*e, &phone_entry::state, leg::ended);
  }
}

void status_lists(const std::string& i2, bool v3) {
  if (v3 && i2.starts_with('#')) {
    // Groups of five after the "#": one status character and four digits. "#0002110034" says that
    // 21 is free and 34 busy. An incomplete group at the end is not read.
    for (std::size_t at = 1; at + 5 <= i2.size(); at += 5) {
      const std::optional<int> extension = digits(i2, at + 1, 4);
      if (!extension) continue;
      if (i2[at] == '0')
        mark_free(*extension, true);
      else
        mark_busy(*extension);
    }
  } else if (!v3 && i2.size() == 21 && digits(i2, 0, 1)) {
    // One digit for the tens, then twenty status characters: with 1 in front, position 1 is
    // extension 11 and position 20 is extension 30.
    const int tens = i2[0] - '0';
    for (std::size_t pos = 1; pos < i2.size(); ++pos) {
      const int extension = tens * 10 + static_cast<int>(pos);
      if (i2[pos] == '0')
        mark_free(extension, false);
      else
        mark_busy(extension);
    }
  }
}

}  // namespace

void ctiman_enable() {
  // Enabling again starts with empty tables, and guids count from 1 once more.
  delete tab;
  tab = new tables();
  enabled = true;
  log_printf("Enabled CTI-Manager\n");
}

void ctiman_disable() {
  delete tab;
  tab = nullptr;
  enabled = false;
}

bool ctiman_enabled() { return enabled; }

void ctiman_process(const std::string& i1, const std::string& i2, const std::string& i3, bool v3) {
  if (!enabled || !tab || i1.empty()) return;
  int code = 0;
  switch (i1[0]) {
    case '0': internal_call(i1, i2, i3, v3); break;
    case '1': incoming_call(i1, i2, i3, v3); break;
    case '5': outgoing_call(i1, i2, i3, v3); break;
    case '2': {
      // Four hexadecimal digits of code follow the type, then the cause: "2105216" is code 1052
      // with cause 16, and "21032" has cause 0.
      const std::string code_text = i1.substr(1, 4);
      code = hex_of(code_text);
      const int cause = i1.size() > 5 ? hex_of(std::string_view(i1).substr(5)) : 0;
      const std::optional<address> parsed = i2.starts_with('#') ? std::nullopt : parse_address(i2, v3);
      if (!parsed) {
        // A status list or a field that is not digits names no call; only
        // the status list below is read.
        if (!i2.starts_with('#') && !(!v3 && i2.size() == 21)) refuse(i1, i2);
        break;
      }
      const address a = *parsed;
      // Has to come before the handlers, whose look-ups go by the real call id.
      if (!v3 && in(code, {EV_ALERT, EV_CONNECT, EV_DISCONNECT})) adopt_call_id(a);
      switch (code) {
        case EV_ALERT:
          on_alert(a, v3);
          send_indication("alert_ind", code_text, cause, a.extension, a.call_id);
          break;
        case EV_CONNECT:
          if (on_connect(a, i2, cause, v3)) send_indication("connect_ind", code_text, cause, a.extension, a.call_id);
          break;
        case EV_DISCONNECT:
          on_disconnect(a, i2, cause, v3);
          send_indication("disconnect_ind", code_text, cause, a.extension, a.call_id);
          break;
        case EV_1056:
          if (phone_entry* e = find(a.extension, a.call_id)) set(*e, &phone_entry::state, leg::parked);
          break;
        case EV_HOLD: on_hold(a, cause); break;
        case EV_1072:
          // The second look-up finds the other side of an internal pair; either may be null.
          for (phone_entry* e : {find(a.extension, a.call_id), find(a.call_id, a.extension)})
            if (e && in(e->state, {leg::connected, leg::held})) set(*e, &phone_entry::state, leg::conference);
          break;
        case EV_PICKUP: ctiman_set_call_pickup(a.extension, a.call_id); break;
        case EV_CHANGE: on_change(a, cause, i3, v3); break;
        default: break;
      }
      break;
    }
    default: break;
  }
  status_lists(i2, v3);
  // The cause "moved" is not cleared by the change event that brings it, so the clients get to see
  // it. The flag saves this walk while no entry holds the cause.
  if (code != EV_CHANGE && tab->moved) {
    bool still = false;
    for (phone_entry& e : tab->phones) {
      if (live(e) && e.state == leg::connected && e.cause == CAUSE_MOVED) set(e, &phone_entry::cause, 0);
      still = still || e.cause == CAUSE_MOVED;
    }
    tab->moved = still;
  }
  // Finished calls are stored before their entries can leave the table.
  ctiman_store_finished_calls(false);
  drop_entries();
  print_table(i1, i2, i3, v3);
  // Sent after every record, not only after a drop, because the handlers above have changed
  // entries.
  send_lists();
}

// Needed between records: without it, expired entries and settled calls would wait for the next
// signal of the PBX.
void ctiman_tick() {
  if (!enabled || !tab) return;
  ctiman_store_finished_calls(false);
  if (drop_entries()) send_lists();
}

// Gives the extension its own entry of the call, filled from the oldest live entry with that id.
// No list is sent here; the changes go out the next time the lists do.
void ctiman_set_call_pickup(int extension, int call_id) {
  if (!enabled || !tab) return;
  const phone_entry* first = nullptr;
  for (const phone_entry& e : tab->phones)
    if (live(e) && e.call_id == call_id) {
      first = &e;
      break;
    }
  if (!first) {
    log_printf("ctiman_set_call_pickup: found no entry for call_id %i\n", call_id);
    return;
  }
  // A copy, since get_or_make may return this same entry and the fields would then be read while
  // being overwritten.
  const phone_entry source = *first;
  phone_entry& e = get_or_make(extension, call_id);
  set(e, &phone_entry::prefix, source.external ? 1 : 0);
  set_peer(e, source.peer);
  set(e, &phone_entry::external, source.external);
  set(e, &phone_entry::state, leg::picked_up);
  set(e, &phone_entry::cause, source.cause);
  set(e, &phone_entry::outgoing, 0);
  set_msn(e, source.msn);
  if (!source.external) {
    // For an internal call the peer is the other extension, which gets the mirrored entry as the
    // calling side.
    const int other = std::atoi(source.peer.c_str());
    phone_entry& p = get_or_make(other, extension);
    set(p, &phone_entry::prefix, 0);
    set_peer(p, std::to_string(extension));
    set(p, &phone_entry::external, 0);
    set(p, &phone_entry::state, leg::picked_up);
    set(p, &phone_entry::outgoing, 1);
  }
}

// Writes either the whole list, framed by list_begin and list_end even when empty, or the entries
// marked since the last send, with modify_end only if there were some. It leaves the marks alone,
// so it can run once per user.
void ctiman_phone_list(bool changes_only, const user_object& user, std::string& text) {
  if (!enabled || !tab) return;
  if (!changes_only) text += "list_begin\n";
  bool wrote = false;
  for (const phone_entry& e : tab->phones) {
    // A restricted user hears nothing of the extensions it may not watch,
    // not even that their entries left the list; but a busy entry, which
    // every user is shown, leaves every user's list.
    if (e.list_status == 2) {
      if (!e.busy && !sees_any(user, {e.user})) continue;
      if (!changes_only) continue;
      text += "list_delete ";
      write_kv_int(text, "guid", e.guid);
      text += '\n';
      wrote = true;
      continue;
    }
    // Busy entries are shown to restricted users as well.
    if (e.state != leg::busy && !sees_any(user, {e.user})) continue;
    if (changes_only && e.list_status == 0) continue;
    write_entry(text, changes_only ? "list_modify" : "list_entry", e);
    wrote = true;
  }
  if (!changes_only)
    text += "list_end\n";
  else if (wrote)
    text += "modify_end\n";
}

std::string ctiman_phone_list(bool changes_only, const user_object& user) {
  std::string text;
  ctiman_phone_list(changes_only, user, text);
  return text;
}

void ctiman_store_finished_calls(bool force) {
  if (!enabled || !tab) return;
  const std::time_t t = now();
  const cfg_pool* pool = local_pool();
  std::unique_ptr<dbvh> view;
  bool opened = false;
  int rows = 0;
  for (auto it = tab->calls.begin(); it != tab->calls.end();) {
    call_record& c = *it;
    const bool settled = t - c.changed > CALL_SETTLE_S;
    // An answered call ends with the hang-up of its winner (a transfer goes
    // the forced way): stored on that record, so that the caller lists have
    // it at once. An unanswered external call waits to settle, as the PBX
    // may still send it elsewhere.
    const bool hung_up = c.end != 0 && c.winner != -1;
    // The transfer way ignores the count. Otherwise nobody may be left in the call, and it must be
    // internal, unchanged for more than 3 seconds, or hung up by its winner.
    const bool finished = (force && c.transfer) || (c.count <= 0 && (c.internal || settled || hung_up));
    if (!finished) {
      // An unfinished call stays as long as a live entry has its id. Once there is none and the
      // record has settled, it is erased without a row.
      bool in_table = false;
      for (const phone_entry& e : tab->phones)
        if (live(e) && e.call_id == c.call_id) {
          in_table = true;
          break;
        }
      if (!in_table && settled)
        it = tab->calls.erase(it);
      else
        ++it;
      continue;
    }
    // The caller list is opened with the first finished call only, so the many runs that store
    // nothing do not touch it.
    if (!opened) {
      view = contact_callerlist_begin();
      opened = true;
    }
    std::tm start{};
    localtime_r(&c.start, &start);
    // One row for each extension the call was offered to; all of them name the winner, so a missed
    // call can be told from one answered elsewhere.
    for (int extension : c.extensions) {
      callerlist_entry entry;
      entry.source = 1;
      pbx_dial_via_line(pool, entry.peer, c.peer, c.line);
      entry.line = c.line;
      entry.extension = extension;
      // Dates are written as year, month and day in one number; tm_year counts from 1900 and
      // tm_mon from 0.
      entry.date = (start.tm_year + 1900) * 10000 + (start.tm_mon + 1) * 100 + start.tm_mday;
      // Hours, minutes, seconds and two zero digits for hundredths: 14:07:09 becomes 14070900.
      entry.time = start.tm_hour * 1000000 + start.tm_min * 10000 + start.tm_sec * 100;
      entry.internal = c.internal != 0;
      entry.outgoing = c.outgoing != 0;
      entry.reached = c.winner != -1;
      entry.winner = c.winner;
      // 0 unless the call was both answered and ended by its winner.
      entry.duration = (c.end && c.connect) ? static_cast<int>(c.end - c.connect) : 0;
      contact_func_add_callerlist_entry(view.get(), entry);
      ++rows;
    }
    it = tab->calls.erase(it);
  }
  if (opened) contact_func_add_callerlist_end(view);
  // Announced also when "cti:cl" keeps the rows out of the database.
  if (rows) nvcti_notify_user("#nvsock", "*", "callinglog", nullptr, nullptr, nullptr, nullptr);
}

}  // namespace nv

void ctiman_flush() {
  // Does nothing while disabled, so it cannot bring tables into being that ctiman_disable has
  // removed.
  if (!nv::enabled) return;
  delete nv::tab;
  // The new tables count guids from 1 again, so the clients are told to flush; an old entry could
  // otherwise be taken for a new one with the same guid.
  nv::tab = new nv::tables();
  nv::nvcti_broadcast("flush\n", nv::CTI_CLIENT, 255);
}
