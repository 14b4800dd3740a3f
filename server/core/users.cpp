/*
 * Keeps accounts in a hash table looked up by name, checks their passwords and answers questions
 * about their rights. user_list_load fills the table from XML and user_list_save writes it back.
 * Adding, renaming and purging change memory only, so the caller saves afterwards;
 * user_list_first_password saves by itself. A login runs from user_list_login through
 * user_list_login_ldap to user_check_password, which compares a fast keyed digest first and runs
 * the slow Argon2id check only when that does not match. The digest key is made once per process,
 * so a cached digest means nothing to another run.
 */
#include "server/core/users.h"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "platform/sfl/sfl_xml.h"
#include "server/core/pairs.h"
#include "server/core/utilities.h"

namespace nv {

namespace {

// Argon2id with 8 MiB and 2 passes: a fraction of a second per login on a
// small PC, and the result is cached per account (see `verified`).
constexpr unsigned long long hash_ops = 2;
constexpr std::size_t hash_mem = 8u << 20;

// The static initialiser runs once, on the first call, and starts libsodium before it asks for
// random bytes. If it throws, `made` stays uninitialised and the next call tries again.
const unsigned char* process_key() {
  static unsigned char key[crypto_generichash_KEYBYTES];
  static bool made = [] {
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot start");
    randombytes_buf(key, sizeof key);
    return true;
  }();
  (void)made;
  return key;
}

// The digest is raw bytes that may include zeros, so the string is built with an explicit length
// and must not be handled as C text.
std::string digest_of(std::string_view password) {
  unsigned char out[crypto_generichash_BYTES];
  crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(password.data()), password.size(),
                     process_key(), crypto_generichash_KEYBYTES);
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}

std::string hash_password(std::string_view password) {
  process_key();  // initialises libsodium
  char out[crypto_pwhash_STRBYTES];
  // The text written to `out` carries the salt and the cost settings along with the hash.
  // Verification therefore needs nothing else, and changed limits apply to new hashes only. A
  // failure here means that the memory for the hash was not to be had.
  if (crypto_pwhash_str(out, password.data(), password.size(), hash_ops, hash_mem) != 0) {
    throw std::bad_alloc();
  }
  return out;
}

// The comparison is exact: "Admin" is an ordinary name.
bool is_admin_name(std::string_view name) { return name == "admin"; }

}  // namespace

user_object::user_object(std::string_view n, const char* full) : id(random_digits(32)), name(n) {
  if (full) full_name = full;
}

bool user_name_allowed(std::string_view name) { return !name.starts_with('#') || name == ldap_anonymous_user; }

bool user_name_reserved(std::string_view name) { return is_admin_name(name) || name.starts_with('#'); }

// Only remembers the path; nothing is read until user_list_load is called.
std::unique_ptr<user_list> user_list_new(std::string_view file) {
  auto list = std::make_unique<user_list>();
  list->file = file;
  return list;
}

void user_list_free(std::unique_ptr<user_list>& list) { list.reset(); }

// Accounts are added to those already in the list, which is not emptied first. The root element's
// own name is not checked, and unknown elements are skipped.
bool user_list_load(user_list& list, std::string* error) {
  if (list.file.empty()) {
    if (error) *error = "no file name";
    return false;
  }
  auto root = sfl_xml_load(list.file, SFL_XML_LATIN1, error);
  if (!root) return false;
  for (const sfl_xml_item& element : root->children) {
    if (element.name != "user") continue;
    user_object account;
    // A fallback for files without "user_id"; the default constructor leaves the id empty.
    account.id = random_digits(32);
    // For these single-valued fields the first occurrence wins and later ones are ignored. "right"
    // and "setting" have no such flag because they may occur many times.
    bool has_name = false, has_full = false, has_password = false, has_id = false, has_number = false;
    for (const sfl_xml_item& field : element.children) {
      const std::string& f = field.name;
      if (f == "name" && !has_name) {
        has_name = true;
        account.name = field.text == "root" ? "admin" : field.text;
      } else if (f == "full_name" && !has_full) {
        has_full = true;
        account.full_name = field.text;
      } else if ((f == "password_hash" || f == "xpassword" || f == "password") && !has_password) {
        // The three password elements share one flag, so whichever comes first in the file decides
        // and the others are not looked at.
        has_password = true;
        if (f == "password_hash") {
          account.password_hash = field.text;
        } else if (f == "xpassword") {
          // Two symbols make one character, so 63 symbols give at most 31 characters;
          // password_unscramble drops the odd last one.
          std::string scrambled = field.text.substr(0, 63);
          // Hashing at once keeps the readable password out of the account, at the cost of one
          // slow hash for each such account while loading.
          user_set_password(account, password_unscramble(scrambled).c_str());
        } else {
          user_set_password(account, field.text.c_str());
        }
      } else if (f == "user_id" && !has_id) {
        has_id = true;
        account.id = field.text;
      } else if (f == "number" && !has_number) {
        has_number = true;
        account.number = std::atoi(field.text.c_str());
      } else if (f == "right") {
        const std::string* right = field.attribute("name");
        if (right)
          account.rights.set(*right == "root" ? std::string_view("admin") : std::string_view(*right), field.text);
      } else if (f == "setting") {
        const std::string* key = field.attribute("key");
        if (key) account.settings.set(*key, field.text);
      }
    }
    // Skipped accounts never enter the list, so the next save writes the file without them.
    if (!has_name || !user_name_allowed(account.name)) continue;
    if (account.number > list.highest_number) list.highest_number = account.number + 1;
    list.users.insert(std::move(account));
  }
  return true;
}

// Writes each account still in the table, including those only marked deleted; run user_list_purge
// first to leave them out. The `verified` digest is not written.
bool user_list_save(const user_list& list) {
  if (list.file.empty()) return false;
  sfl_xml_item root("users");
  for (const user_object& account : list.users) {
    sfl_xml_item& user = root.add_child("user");
    user.add_child("name", account.name);
    if (account.full_name) user.add_child("full_name", *account.full_name);
    // Leaving the element out is what keeps "no password" apart from a hash of the empty text
    // after the next load.
    if (account.password_hash) user.add_child("password_hash", *account.password_hash);
    user.add_child("number", std::to_string(account.number));
    user.add_child("user_id", account.id);
    for (const kv& right : account.rights) user.add_child("right", right.value.str()).set_attribute("name", right.name);
    for (const kv& setting : account.settings)
      user.add_child("setting", setting.value.str()).set_attribute("key", setting.name);
  }
  return sfl_xml_save(root, list.file);
}

bool user_list_needs_first_password(user_list& list, const char* name) {
  if (!name || list.first_use_account.empty() || list.first_use_account != name) return false;
  user_object* account = user_list_find(list, name);
  return account && !account->has_password();
}

bool user_list_first_password(user_list& list, const char* name, const char* password) {
  if (!user_list_needs_first_password(list, name) || !password || !*password) return false;
  user_object* account = user_list_find(list, name);
  user_set_password(*account, password);
  // The first use ends only once the hash is on disk, so a failed save leaves the account able to
  // try again.
  if (user_list_save(list)) {
    list.first_use_account.clear();
    return true;
  }
  user_set_password(*account, nullptr);  // not kept: the file still has no password
  return false;
}

user_object* user_list_add(user_list& list, std::string_view name, const char* full_name) {
  if (!user_name_allowed(name)) return nullptr;
  user_object account(name, full_name);
  account.number = list.highest_number + 1;
  if (!list.users.insert(std::move(account))) return nullptr;
  // Equal names may stand twice; the new account is the last of its bucket.
  user_object* found = nullptr;
  for (user_object& u : list.users)
    if (u.name == name) found = &u;
  return found;
}

user_object* user_list_find(user_list& list, const char* name) {
  return name ? list.users.find(std::string_view(name)) : nullptr;
}

// Scans the whole table, since it is organised by name and not by id.
user_object* user_list_find_by_id(user_list& list, std::string_view id) {
  for (user_object& u : list.users)
    if (u.id == id) return &u;
  return nullptr;
}

user_object* user_list_login(user_list& list, const char* name, const char* password) {
  if (name && name == ldap_anonymous_user) return nullptr;
  return user_list_login_ldap(list, name, password);
}

user_object* user_list_login_ldap(user_list& list, const char* name, const char* password) {
  user_object* account = user_list_find(list, name);
  // An account without a hash is refused whatever is typed. One whose password was set to "" does
  // have a hash, and a null or empty password then matches it.
  if (!account || !account->has_password()) return nullptr;
  return user_check_password(*account, password) ? account : nullptr;
}

user_object* user_list_login_params(user_list& list, const prop_list& params) {
  return user_list_login(list, params.get("user"), params.get("password"));
}

bool user_list_rename(user_list& list, user_object& account, const char* new_name) {
  if (!new_name || account.name == new_name || !user_name_allowed(new_name)) return false;
  // Detach this very account (equal names may stand twice), rename, insert.
  const user_object* target = &account;
  std::optional<user_object> moved;
  // The name decides the place in the table, so it must not be changed while the account is
  // inside. Afterwards `account` refers to the element taken out; callers have to look the account
  // up again.
  list.users.remove_if([&](user_object& u) {
    if (&u != target) return false;
    moved.emplace(std::move(u));
    return true;
  });
  if (!moved) return false;
  moved->name = new_name;
  list.users.insert(std::move(*moved));
  return true;
}

void user_list_purge(user_list& list) {
  list.users.remove_if([](const user_object& u) { return u.deleted; });
}

// The pointers lead into the table itself and go stale once an account is removed or renamed.
std::vector<user_object*> user_list_sorted(user_list& list) {
  std::vector<user_object*> out;
  int highest = 0;
  for (user_object& u : list.users) {
    out.push_back(&u);
    highest = std::max(highest, u.number);
  }
  list.highest_number = highest;
  std::stable_sort(out.begin(), out.end(), [](const user_object* a, const user_object* b) {
    if (a->name.empty() || b->name.empty()) return false;
    // Exactly one of the two is "admin" here, and the other sorts first. Thus adam, admin, Berta
    // comes out as Berta, adam, admin.
    if (is_admin_name(a->name) != is_admin_name(b->name)) return is_admin_name(b->name);
    return nocase_compare(a->name, b->name) > 0;
  });
  return out;
}

void user_set_id(user_object& account, std::string_view id) { account.id = id; }

void user_set_password(user_object& account, const char* password) {
  // Must happen on each change, or the old password would still pass through the cached digest.
  // Code that writes password_hash directly has to clear it too.
  account.verified.clear();
  if (!password) {
    account.password_hash.reset();
    return;
  }
  account.password_hash = hash_password(password);
  account.verified = digest_of(password);
}

bool user_check_password(const user_object& account, const char* password) {
  if (!account.password_hash) return false;
  std::string_view given = password ? password : "";
  std::string digest = digest_of(given);
  // Both digests come from digest_of and have equal length, as sodium_memcmp needs; its running
  // time does not depend on where they differ.
  if (!account.verified.empty() && sodium_memcmp(digest.data(), account.verified.data(), digest.size()) == 0) {
    return true;
  }
  if (crypto_pwhash_str_verify(account.password_hash->c_str(), given.data(), given.size()) != 0) return false;
  // Remembered only after the slow check succeeded; `verified` is mutable so that this works on a
  // const account.
  account.verified = digest;
  return true;
}

bool user_is_admin(const user_object& account) {
  return is_admin_name(account.name) || account.rights.contains("admin");
}

const char* user_get_right(const user_object& account, std::string_view right) {
  if (const char* text = account.rights.get(right)) return text;
  return account.rights.contains("admin") ? "" : nullptr;
}

// The "#" on both sides makes whole values match: in "#21#22#" the value 21 is found as "#21#",
// while 2 is not found. Only the first 125 characters of the value are compared.
bool user_right_contains(const user_object& account, std::string_view right, std::string_view value) {
  const char* text = account.rights.get(right);
  if (!text) return false;
  std::string needle = "#";
  needle += value.substr(0, 125);
  needle += '#';
  return std::strstr(text, needle.c_str()) != nullptr;
}

bool user_has_right(const user_object& account, std::string_view right, std::string_view value) {
  return user_is_admin(account) || user_right_contains(account, right, value);
}

bool user_has_right_int(const user_object& account, std::string_view right, long value) {
  return user_has_right(account, right, std::to_string(value));
}

}  // namespace nv
