#include "server/core/login_guard.h"

namespace nv {

bool login_guard::allowed(std::string_view address, std::time_t now) const {
  auto it = entries_.find(std::string(address));
  if (it == entries_.end()) return true;
  return it->second.failures < max_failures || now - it->second.last >= quiet_s;
}

void login_guard::failed(std::string_view address, std::time_t now) {
  forget_old(now);
  entry& e = entries_[std::string(address)];
  // A failure after the quiet time starts a new count.
  if (e.failures >= max_failures && now - e.last >= quiet_s) e.failures = 0;
  ++e.failures;
  e.last = now;
}

// Addresses quiet for longer than the quiet time are dropped, so the table
// holds only recent offenders.
void login_guard::forget_old(std::time_t now) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (now - it->second.last >= quiet_s) it = entries_.erase(it);
    else ++it;
  }
}

login_guard& login_guard_shared() {
  static login_guard guard;
  return guard;
}

}  // namespace nv
