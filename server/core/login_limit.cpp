#include "server/core/login_limit.h"

#include <string>
#include <unordered_map>

#include "server/core/session_manager.h"

namespace nv {

namespace {

struct failures {
  int count = 0;
  std::time_t first = 0;
};

std::unordered_map<std::string, failures> by_address;

void forget_old(std::time_t now) {
  for (auto it = by_address.begin(); it != by_address.end();) {
    if (now - it->second.first >= login_limit_window_s)
      it = by_address.erase(it);
    else
      ++it;
  }
}

}  // namespace

bool login_limit_allowed(std::string_view address) {
  forget_old(session_now());
  auto it = by_address.find(std::string(address));
  return it == by_address.end() || it->second.count < login_limit_failures;
}

void login_limit_failed(std::string_view address) {
  std::time_t now = session_now();
  forget_old(now);
  failures& f = by_address[std::string(address)];
  if (f.count == 0) f.first = now;
  ++f.count;
}

void login_limit_succeeded(std::string_view address) { by_address.erase(std::string(address)); }

void login_limit_reset() { by_address.clear(); }

}  // namespace nv
