// The connections a listener holds per client address, so that one address
// cannot take every connection, and the time a caller has to log in.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

#include "platform/smt/smt.h"
#include "server/core/settings.h"

namespace nv {

class address_share {
 public:
  explicit address_share(std::size_t limit) : limit_(limit) {}
  // Takes a place for the address; false when it holds its share already.
  bool take(const std::string& address) {
    std::size_t& n = held_[address];
    if (n >= limit_) return false;
    ++n;
    return true;
  }
  void give_back(const std::string& address) {
    auto it = held_.find(address);
    if (it == held_.end()) return;
    if (--it->second == 0) held_.erase(it);
  }
  std::size_t limit() const { return limit_; }

 private:
  std::size_t limit_;
  std::unordered_map<std::string, std::size_t> held_;
};

// The places of a listener's connections from all addresses together:
// at most `total`, of which connections not yet logged in (bound) hold at
// most `unchecked_share`, so that the rest stays for those that log in.
// When a new connection finds no room, the oldest unchecked connection of
// the address holding the most unchecked ones is ended for it (a flood
// from many addresses ends its own idle connections, not a desktop that
// logged in); only when every place is held by logged-in connections is
// the new one refused. Each connection is a kernel thread: the one ended
// for a new one is sent the event evict_method, whose handler closes it.
class connection_room {
 public:
  static constexpr const char* evict_method = "_EVICT";
  connection_room(std::size_t total, std::size_t unchecked_share)
      : total_(total), unchecked_share_(std::min(unchecked_share, total)) {}
  // A place for the connection of the thread holder from the address: its
  // ticket, or 0 when it is refused. A connection on a descriptor of the
  // reserve (descriptor_within_reserve false: callers accepted in a burst
  // faster than the connections ended for them close) takes the place of an
  // unchecked one, whose descriptor goes with it, so that a login is not
  // refused while unchecked connections hold descriptors; without one it
  // is refused.
  std::uint64_t admit(const std::string& address, smt_qid holder, bool in_reserve = false) {
    if (total_ == 0) return 0;
    if (in_reserve || entries_.size() >= total_ || unchecked_ >= unchecked_share_) {
      if (unchecked_ == 0) return 0;
      const std::uint64_t evicted = oldest_of_busiest();
      smt_event_post(entries_.at(evicted).holder, SMT_NO_QUEUE, evict_method, nullptr, 0);
      release(evicted);
    }
    const std::uint64_t ticket = ++last_;
    entries_.emplace(ticket, entry{address, holder, false});
    add_unchecked(address, ticket);
    return ticket;
  }
  // The connection logged in: it keeps its place.
  void checked(std::uint64_t ticket) {
    auto it = entries_.find(ticket);
    if (it == entries_.end() || it->second.checked) return;
    drop_unchecked(it->second.address, ticket);
    it->second.checked = true;
  }
  // The connection logged out again: its place is unchecked once more.
  void unchecked(std::uint64_t ticket) {
    auto it = entries_.find(ticket);
    if (it == entries_.end() || !it->second.checked) return;
    it->second.checked = false;
    add_unchecked(it->second.address, ticket);
  }
  // The connection ended (or was ended for another); unknown tickets are
  // ignored.
  void release(std::uint64_t ticket) {
    auto it = entries_.find(ticket);
    if (it == entries_.end()) return;
    if (!it->second.checked) drop_unchecked(it->second.address, ticket);
    entries_.erase(it);
  }
  std::size_t held() const { return entries_.size(); }
  std::size_t held_unchecked() const { return unchecked_; }
  std::size_t total() const { return total_; }
  std::size_t unchecked_share() const { return unchecked_share_; }

 private:
  struct entry {
    std::string address;
    smt_qid holder;
    bool checked;
  };
  void add_unchecked(const std::string& address, std::uint64_t ticket) {
    std::set<std::uint64_t>& own = by_address_[address];
    if (!own.empty()) by_count_.erase({own.size(), address});
    own.insert(ticket);
    by_count_.insert({own.size(), address});
    ++unchecked_;
  }
  void drop_unchecked(const std::string& address, std::uint64_t ticket) {
    auto it = by_address_.find(address);
    if (it == by_address_.end() || !it->second.erase(ticket)) return;
    by_count_.erase({it->second.size() + 1, address});
    if (it->second.empty())
      by_address_.erase(it);
    else
      by_count_.insert({it->second.size(), address});
    --unchecked_;
  }
  std::uint64_t oldest_of_busiest() const { return *by_address_.at(by_count_.rbegin()->second).begin(); }
  std::size_t total_;
  std::size_t unchecked_share_;
  std::size_t unchecked_ = 0;
  std::uint64_t last_ = 0;
  std::unordered_map<std::uint64_t, entry> entries_;
  // The unchecked connections of each address, oldest first, and the
  // addresses by how many they hold.
  std::unordered_map<std::string, std::set<std::uint64_t>> by_address_;
  std::set<std::pair<std::size_t, std::string>> by_count_;
};

// Descriptors the control port and the LDAP directory leave to the rest of
// the server (web server, files, the PBX link), from the process's limit
// (RLIMIT_NOFILE): an eighth, at least 32 (a quarter of a limit below
// 128). A caller accepted on a descriptor at or above the limit less this
// reserve finds every lower descriptor taken and is closed at once.
inline rlim_t descriptor_reserve(rlim_t limit) {
  if (limit == RLIM_INFINITY || limit > rlim_t{1} << 20) limit = rlim_t{1} << 20;
  return std::max(limit / 8, std::min<rlim_t>(32, limit / 4));
}
inline rlim_t descriptor_limit() {
  rlimit files{};
  return ::getrlimit(RLIMIT_NOFILE, &files) == 0 ? files.rlim_cur : RLIM_INFINITY;
}
// Whether an accepted descriptor leaves the reserve to the other services.
inline bool descriptor_within_reserve(int fd) {
  const rlim_t limit = descriptor_limit();
  if (limit == RLIM_INFINITY) return true;
  return static_cast<rlim_t>(fd) < limit - descriptor_reserve(limit);
}

// How a listener tells the refusals of new connections: the first word of
// its log lines ("nvctrl"), what follows "refused" for a peer outside
// "security:webmask" (null: such a peer is closed without a line), its name
// in the refusal of a full room ("the port").
struct admission_rules {
  const char* log_prefix;
  const char* mask_refusal;
  const char* room_name;
};

// Admits the connection of thread t on sock from peer: a peer the mask
// admits, the descriptor reserve, a place of the address's share and one
// of the room. counted and ticket are the connection record's, set as each
// place is taken; a refusal is logged, then close(t) closes the connection
// and gives back what it holds. False when refused.
bool admit_connection(smt_thread* t, int sock, const std::string& peer, const admission_rules& rules,
                      address_share& share, connection_room& room, bool& counted, std::uint64_t& ticket,
                      void (*close)(smt_thread*));

// Callers a listener's kernel queue holds until they are taken: a burst of
// connects (many desktops at start-up, or a flood that the shares above
// refuse) is taken in one go instead of waiting for the client's retry.
inline constexpr int listen_backlog = 128;

// Seconds a new connection of the control port or the LDAP directory has to
// log in (bind) before it is closed: "security:login_timeout", 30 by default.
inline int login_deadline_s() {
  int s = settings_get_int("security:login_timeout", "30");
  return s > 0 ? s : 30;
}

}  // namespace nv
