// The user manager: the accounts of the web interface, the control port,
// the session service and the SOAP interface, with their passwords, rights
// and per-user settings, kept in "users.xml".
//
// Passwords are kept as salted one-way hashes (Argon2id); the file stores
// the hash in the element "password_hash". Files of older versions hold the
// password in "xpassword" (scrambled) or "password" (clear): they still load,
// and the next save writes hashes only.
//
// Rights are names with a text value; list-valued rights enclose each value
// in "#" (values 21 and 22: "#21#22#"). The account "admin" and every
// account holding the right "admin" is an administrator.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/core/hash_table.h"
#include "server/core/pairs.h"
#include "server/core/prop_list.h"

namespace nv {

struct user_object {
  std::string id;
  std::string name;
  std::optional<std::string> full_name;
  // Argon2id hash text; nullopt: no password was ever set (it is asked for
  // at the account's first use).
  std::optional<std::string> password_hash;
  prop_list rights;
  prop_list settings;
  int number = 0;
  bool deleted = false;
  // Digest (keyed with a per-process random key) of the last password that
  // verified, so that repeated checks of the same session do not rerun the
  // slow hash.
  mutable std::string verified;

  user_object() = default;
  user_object(std::string_view n, const char* full);
  bool has_password() const { return password_hash.has_value(); }
};

template <>
struct hash_traits<user_object> : pair_name_traits<user_object> {};

struct user_list {
  hash_table<user_object> users{13};
  int highest_number = 0;
  std::string file;
  // The account that may take its first password at its first login: the
  // administrator the start-up created because there was no user file.
  // Empty: no account may (one without a password then never logs in).
  std::string first_use_account;
};

// Names beginning with "#" mark the server's own internal senders: no user
// account may take one, except "#ldap", the account that anonymous LDAP
// binds log in as (its password set to the empty text is the
// administrator's opt-in for anonymous searches). It logs in only there.
inline constexpr std::string_view ldap_anonymous_user = "#ldap";
bool user_name_allowed(std::string_view name);
// "admin" and names beginning with "#": only administrators give an account
// such a name or take it away.
bool user_name_reserved(std::string_view name);

std::unique_ptr<user_list> user_list_new(std::string_view file);
void user_list_free(std::unique_ptr<user_list>& list);
// 1 when read; 0 when there is no path or the file cannot be read as XML
// (the list then stays as it was; *error says why).
bool user_list_load(user_list& list, std::string* error = nullptr);
bool user_list_save(const user_list& list);
// The first use of the administrator of a new installation: true when the
// account is the list's first_use_account, exists and has no password, so
// the login asks for a new password instead of checking one.
bool user_list_needs_first_password(user_list& list, const char* name);
// Sets that first password and saves the file; refused (false) when the
// account is not the first-use account, has a password already, the
// password is empty or saving failed. On success the first use is over.
bool user_list_first_password(user_list& list, const char* name, const char* password);
// New account without password and rights, number highest_number + 1;
// null when the name is not allowed.
user_object* user_list_add(user_list& list, std::string_view name, const char* full_name);
user_object* user_list_find(user_list& list, const char* name);
user_object* user_list_find_by_id(user_list& list, std::string_view id);
// Every entry point but the LDAP bind: "#ldap" is refused here.
user_object* user_list_login(user_list& list, const char* name, const char* password);
// The LDAP bind's login, the only one that accepts "#ldap".
user_object* user_list_login_ldap(user_list& list, const char* name, const char* password);
// "user" and "password" of a property list (a session's variables).
user_object* user_list_login_params(user_list& list, const prop_list& params);
// False when the new name is null, equal to the old one, or not allowed.
bool user_list_rename(user_list& list, user_object& account, const char* new_name);
void user_list_purge(user_list& list);
// All accounts: names in descending order compared case-insensitively, the
// account "admin" last; updates highest_number to the greatest number.
std::vector<user_object*> user_list_sorted(user_list& list);

void user_set_id(user_object& account, std::string_view id);
// Null clears the password (the account then asks for one at first use).
void user_set_password(user_object& account, const char* password);
bool user_check_password(const user_object& account, const char* password);
// The right's text; "" for an administrator lacking it; else null.
const char* user_get_right(const user_object& account, std::string_view right);
bool user_has_right(const user_object& account, std::string_view right, std::string_view value);
bool user_has_right_int(const user_object& account, std::string_view right, long value);
bool user_right_contains(const user_object& account, std::string_view right, std::string_view value);
bool user_is_admin(const user_object& account);

}  // namespace nv
