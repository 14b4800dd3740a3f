#include "server/pbxmodel/pbx_accounts.h"

namespace {
pbx_account_ops account_ops{};
}

void pbx_set_account_ops(const pbx_account_ops& ops) { account_ops = ops; }

int pbx_account_is_admin(const user_object* user) {
    return user && account_ops.is_admin ? account_ops.is_admin(user) : 0;
}

const char* pbx_account_name(const user_object* user) {
    const char* name = user && account_ops.name ? account_ops.name(user) : nullptr;
    return name ? name : "";
}

int pbx_account_has_right_int(const user_object* user, const char* right, int value) {
    return user && account_ops.has_right_int ? account_ops.has_right_int(user, right, value) : 0;
}
