// Failed logins limited per client address: after login_limit_failures
// failures within login_limit_window_s seconds, further attempts from that
// address are refused until the window has passed. Every entry point that
// checks a password asks here first and reports its outcome.
#pragma once

#include <ctime>
#include <string_view>

namespace nv {

constexpr int login_limit_failures = 5;
constexpr std::time_t login_limit_window_s = 60;

// False while the address is blocked.
bool login_limit_allowed(std::string_view address);
void login_limit_failed(std::string_view address);
void login_limit_succeeded(std::string_view address);
void login_limit_reset();

}  // namespace nv
