/*
 * Answers questions about an account through the user manager, checking for a null account first
 * and giving 0 or an empty name for it.
 */
#include "server/pbxmodel/pbx_accounts.h"

#include "server/core/users.h"

namespace {

const nv::user_object* account(const pbx_account* user) { return user; }

}  // namespace

int pbx_account_is_admin(const pbx_account* user) { return user && nv::user_is_admin(*account(user)) ? 1 : 0; }

const char* pbx_account_name(const pbx_account* user) { return user ? account(user)->name.c_str() : ""; }

int pbx_account_has_right_int(const pbx_account* user, const char* right, int value) {
    return user && right && nv::user_has_right_int(*account(user), right, value) ? 1 : 0;
}
