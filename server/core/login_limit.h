// Failed logins limited per client address and account: after
// login_limit_failures failures for one account from one address within
// login_limit_window_s seconds, further attempts for that account from that
// address are refused until the window has passed; after
// login_limit_address_failures failures from one address (any accounts)
// every attempt from it is refused for the window. A success clears only
// its own account's count at that address. Every entry point where a
// password is presented asks here first and reports its outcome; an open
// session is never checked here.
#pragma once

#include <ctime>
#include <string_view>

namespace nv {

constexpr int login_limit_failures = 5;
constexpr int login_limit_address_failures = 20;
constexpr std::time_t login_limit_window_s = 60;

// False while the account or the address is blocked.
bool login_limit_allowed(std::string_view address, std::string_view account);
void login_limit_failed(std::string_view address, std::string_view account);
void login_limit_succeeded(std::string_view address, std::string_view account);
void login_limit_reset();

}  // namespace nv
