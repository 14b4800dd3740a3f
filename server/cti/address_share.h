// The connections a listener holds per client address, so that one address
// cannot take every connection, and the time a caller has to log in.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>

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
