// Failed logins per client address, shared by every entry point that checks
// a password (control port, web login, SOAP, LDAP bind): after a few failed
// attempts from one address, further attempts from it are refused without a
// password check until a quiet time has passed since the last failure. A
// good login does not clear the count, so one valid account cannot be used
// to keep guessing another's password.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <unordered_map>

namespace nv {

class login_guard {
 public:
  static constexpr int max_failures = 5;
  static constexpr std::time_t quiet_s = 60;

  // True when a login from the address may be checked now.
  bool allowed(std::string_view address, std::time_t now) const;
  void failed(std::string_view address, std::time_t now);
  void clear() { entries_.clear(); }

 private:
  struct entry {
    int failures = 0;
    std::time_t last = 0;
  };
  void forget_old(std::time_t now);
  std::unordered_map<std::string, entry> entries_;
};

// The process-wide guard of the server's entry points.
login_guard& login_guard_shared();

}  // namespace nv
