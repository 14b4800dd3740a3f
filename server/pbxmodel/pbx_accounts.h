// What the element check asks of an account of the user manager.
#pragma once

#include <type_traits>

#include "server/pbxlink/cfg_pool.h"

// The account type the pool's check hook passes along.
template <class>
struct pbx_hook_account;
template <class R, class P, class U, class... Rest>
struct pbx_hook_account<R (*)(P, U, Rest...)> {
    using type = std::remove_cv_t<std::remove_pointer_t<U>>;
};
using pbx_account = pbx_hook_account<cfgp_check_fn>::type;

// 1 for an administrator.
int pbx_account_is_admin(const pbx_account* user);
// The login name, "" for no account.
const char* pbx_account_name(const pbx_account* user);
// 1 when the account holds the right with the decimal value in its list
// (administrators hold every right).
int pbx_account_has_right_int(const pbx_account* user, const char* right, int value);
