// What the element check asks of an account of the user manager.
#pragma once

struct user_object;

// 1 for an administrator.
int pbx_account_is_admin(const user_object* user);
// The login name, "" when there is none.
const char* pbx_account_name(const user_object* user);
// 1 when the account holds the right with the decimal value in its list.
int pbx_account_has_right_int(const user_object* user, const char* right, int value);

// The answers come from the user manager.  A program without it (or a test)
// can supply its own; null fields fall back to "not an administrator",
// "no name" and "no right".
struct pbx_account_ops {
    int (*is_admin)(const user_object* user);
    const char* (*name)(const user_object* user);
    int (*has_right_int)(const user_object* user, const char* right, int value);
};
void pbx_set_account_ops(const pbx_account_ops& ops);
