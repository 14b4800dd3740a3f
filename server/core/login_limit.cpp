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

// Keyed by the address, and by the address, a line feed and the account
// (neither holds a line feed that could make two keys equal: addresses
// are dotted or colon-separated, and a name with one never logs in anyway).
std::unordered_map<std::string, failures> by_address;
std::unordered_map<std::string, failures> by_account;

std::string account_key(std::string_view address, std::string_view account) {
  std::string key(address);
  key += '\n';
  key += account;
  return key;
}

void forget_old(std::unordered_map<std::string, failures>& table, std::time_t now) {
  for (auto it = table.begin(); it != table.end();) {
    if (now - it->second.first >= login_limit_window_s)
      it = table.erase(it);
    else
      ++it;
  }
}

void count(std::unordered_map<std::string, failures>& table, const std::string& key, std::time_t now) {
  failures& f = table[key];
  if (f.count == 0) f.first = now;
  ++f.count;
}

bool below(const std::unordered_map<std::string, failures>& table, const std::string& key, int cap) {
  auto it = table.find(key);
  return it == table.end() || it->second.count < cap;
}

}  // namespace

bool login_limit_allowed(std::string_view address, std::string_view account) {
  std::time_t now = session_now();
  forget_old(by_address, now);
  forget_old(by_account, now);
  return below(by_address, std::string(address), login_limit_address_failures) &&
         below(by_account, account_key(address, account), login_limit_failures);
}

void login_limit_failed(std::string_view address, std::string_view account) {
  std::time_t now = session_now();
  forget_old(by_address, now);
  forget_old(by_account, now);
  count(by_address, std::string(address), now);
  count(by_account, account_key(address, account), now);
}

void login_limit_succeeded(std::string_view address, std::string_view account) {
  by_account.erase(account_key(address, account));
}

void login_limit_reset() {
  by_address.clear();
  by_account.clear();
}

}  // namespace nv
