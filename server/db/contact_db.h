// The contact database "contact.db": contacts with their numbers, postal
// addresses and notes, reminders, the users' scratch notes and the caller
// list. This layer owns the schema and its upgrades, the vocabulary texts
// of the type and kind tables, the ownership and sharing rules, the number
// normalisation and the look-ups every reader uses.
#pragma once

#include <sqlite3.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/core/db_view.h"
#include "server/pbxmodel/pbx_numbers.h"

namespace nv {

struct db_registry;
struct user_object;

// The schema version this layer writes.
inline constexpr int contact_db_version = 15;
// Registry name of the database.
inline constexpr const char* contact_db_name = "contact";

// The schema hook: creates a new file's schema or upgrades an older one,
// all steps in one transaction; a failing step rolls everything back, is
// reported and leaves the version as it was (false). Then fills the
// vocabulary cache.
bool contact_db_schema(sqlite3* db);
// Opens "contact.db" in the folder of "path:dbf" (default "dbf", created
// when missing) under the registry name "contact". Null on failure, which
// is logged.
sqlite3* contact_db_open(db_registry& registry);
// The open contact database of the running server, or null.
sqlite3* contact_db();

// The fold for the search of the rows of the search form that another
// program's writes left stale (their texts as written). contact_fold_read
// reads up to limit of them (-1: all, the first by id) and folds them,
// outside a transaction: null when it failed, no rows when there were none.
// contact_fold_write writes a batch in one transaction, each row only while
// it is stale with the texts it was read with (one changed since stays
// stale, for a later batch); the number folded, 0 when there were none (or
// while the connection is within a transaction of its own), -1 when it
// failed (the rows stay stale and are still found by the search, more
// slowly). held_ms, when given, gets the time the transaction held the
// file's one writer. contact_fold_stale_rows does both.
struct contact_fold_batch;
std::shared_ptr<contact_fold_batch> contact_fold_read(sqlite3* db, int limit);
int contact_fold_write(sqlite3* db, const contact_fold_batch& batch, double* held_ms = nullptr);
int contact_fold_stale_rows(sqlite3* db, int limit, double* held_ms = nullptr);
// Declares the agent "contact_fold": a clock on the kernel thread that has
// a worker fold the rows other programs wrote into the server's open
// contact.db soon after they appear, on a connection of its own, in
// batches sized by their time (about 50 ms each). 0, also when it exists.
int contact_fold_agent_setup();

// ---- vocabulary texts -------------------------------------------------------
// A process-wide cache of the commtype, commkind and addrkind texts, filled
// at every open; look-ups use the current user-interface language.
void contact_texts_new();
void contact_texts_free();
void contact_texts_load(sqlite3* db);
// Each clears out and appends the text; an unknown id leaves it empty.
void contact_type_name(int type_id, std::string& out);
void contact_type_description(int type_id, std::string& out);
void contact_kind_name(int kind_id, std::string& out);
void contact_kind_description(int kind_id, std::string& out);
void contact_addrkind_description(int kind_id, std::string& out);
// Reverse look-ups by name ("mobile", "business"); 0 when unknown.
int contact_type_id_by_name(std::string_view name);
int contact_kind_id_by_name(std::string_view name);
int contact_addrkind_id_by_name(std::string_view name);

// ---- other operations -------------------------------------------------------

// "dk" 3, "it" 2, "en" 1, anything else 0 (exact, case-sensitive).
int contact_language_id();
int contact_language_id(std::string_view ui_language_code);
// At least 3 characters and beginning with one of the comma-separated
// prefixes of "contact:mobile_codes" (default "015,016,017").
bool contact_is_mobile_number(std::string_view number);
// False for e-mail (2), web (3) and info (5).
bool contact_type_is_dialable(int type_id);
// The dialable form of a stored number (the key of all look-ups by number),
// with the configuration pool "local"; an e-mail address stays unchanged.
std::string contact_realnumber(std::string_view number);

struct contact_match {
  long long id = -1;
  long long comm_id = -1;
  int type_id = 0;
  int kind_id = 0;
};
// The first phone-like entry (types 0 to 4) whose realnumber equals the
// number's dialable form or the number itself. False when none, when the
// number is empty or the database is not open. Not restricted to a user:
// the caller list and the call charges name every caller.
bool contact_find_by_number(std::string_view number, contact_match& match);
// Appends the contact's name (", " and the first name when there is one) to
// name, else the number itself (false). With detail: the type and kind
// descriptions of the entry found, joined by ", ".
bool contact_name_by_number(std::string_view number, std::string& name, std::string* detail = nullptr);

// Names callers the way contact_name_by_number does (appends to name).
using contact_namer = std::function<void(std::string_view number, std::string& name)>;

// contact_name_by_number for work on a worker thread: a connection of its
// own to contact.db and the dial rules, both copied on the kernel thread by
// contact_names_source_get (empty path: no contact database, every number
// names itself).
struct contact_names_source {
  std::string path;
  pbx_dial_context dial;
};
contact_names_source contact_names_source_get();
class contact_names {
 public:
  explicit contact_names(const contact_names_source& source);
  bool name_by_number(std::string_view number, std::string& name);
  contact_namer namer() {
    return [this](std::string_view number, std::string& name) { name_by_number(number, name); };
  }

 private:
  db_connection db_;
  pbx_dial_context dial_;
};

// The folder "images" under the variable-data folder, with "/con_<id>.img"
// or "/ext_<nnnn>.img" unless folder_only.
void contact_image_path(std::string_view contact_id, std::string& out, bool folder_only);
void ext_image_path(int extension, std::string& out, bool folder_only);

// ---- ownership and sharing ----------------------------------------------------

// Sharing bits of contact.permissions and the three values in use.
inline constexpr int contact_perm_read = 1;
inline constexpr int contact_perm_change = 3;
inline constexpr int contact_perm_private = 0;

// Who asks: an administrator reads and changes every contact.
struct contact_reader {
  std::string user;
  bool admin = false;
};
contact_reader contact_reader_of(const user_object& account);

// The SQL condition on the contact table (under the given alias) that lets
// the reader read (mask 1) or change (mask 3) a contact: the owner is the
// reader's name (compared exactly, ignoring the case of ASCII letters) or
// the permissions hold the mask. Administrators: every contact.
db_sql contact_rule(const contact_reader& reader, int mask, std::string_view alias = "contact");

// ---- searches by name and number ------------------------------------------------

// The name fields of a search (bits); cn is "first name name".
inline constexpr unsigned contact_field_name = 1;
inline constexpr unsigned contact_field_firstname = 2;
inline constexpr unsigned contact_field_company = 4;
inline constexpr unsigned contact_field_cn = 8;
inline constexpr unsigned contact_fields_list = contact_field_name | contact_field_firstname | contact_field_company;

// A pattern on a name field, in the server's text, compared after the one
// case fold (utf8_fold): the field equals initial (exact), or begins with
// initial, holds each text of any after it in order and ends with final.
struct contact_name_pattern {
  std::string initial;
  std::vector<std::string> any;
  std::string final;
  bool exact = false;
};
// The condition on the contact under the alias that one of the fields
// matches, served by the search form's indexes (equality and "begins with"
// by contact_fold, "contains" of three characters or more by the trigram
// index through the SQL function contact_trigram_plan, which every
// connection that runs it must have: contact_connection_setup).
db_sql contact_name_condition(const contact_name_pattern& pattern, unsigned fields, std::string_view alias = "contact");
// The same condition as a test of each row the query reaches, without an
// index to narrow the rows first: for a query that walks the contacts in an
// order of its own and stops at its limit.
db_sql contact_name_test(const contact_name_pattern& pattern, unsigned fields, std::string_view alias = "contact");
// The same test on the contact's row of the search form, joined to the query
// as "contact_fold f" on its id (one row a contact, none for a contact the
// form lacks, which no test finds): the row read once for every pattern,
// where each EXISTS of contact_name_test looks it up again.
db_sql contact_name_fold_test(const contact_name_pattern& pattern, unsigned fields);
// The smallest n for which the pattern may match at least one contact in n:
// the contacts holding its longest part's rarest trigram (a "contains"
// pattern; 0 for the others). A query that walks the contacts in an order of
// its own finds its limit early for a pattern of a small n, and wastes its
// reads for a rarer one.
long long contact_name_share(sqlite3* db, const contact_name_pattern& pattern, unsigned fields);
// Sets a connection to contact.db up for searching: the search form's SQL
// functions, and reads through a mapping of the file (the schema hook does
// so on the registry's; the directory's workers on their own).
void contact_connection_setup(sqlite3* db);
// The lists' search: the text at the start of one of the fields (begins) or
// anywhere in it.
db_sql contact_name_search(std::string_view text, bool begins, unsigned fields, std::string_view alias = "contact");
// "The column begins with the dialable number": a range of the column's
// index, or LIKE when the number ends in a character outside ASCII.
db_sql contact_number_begins(std::string_view column, std::string_view real);

// contact_find_by_number among the contacts the reader may read only.
bool contact_find_readable_by_number(const contact_reader& reader, std::string_view number, contact_match& match);

// Contacts the reader may read (or, with writeable, change) whose name begins
// with the text (1 or 2 characters) or whose name, first name or company
// contains it (3 or more); by name descending, at most limit. The rule is
// applied in the query, before the limit.
std::vector<long long> contact_lookup_by_name(const contact_reader& reader, std::string_view text, bool writeable,
                                              int limit = 30);
// Communication entries whose realnumber begins with the number's dialable
// form and whose contact the reader may read (or change): (id, comm_id)
// pairs, at most limit, the rule applied before the limit.
std::vector<contact_match> contact_lookup_by_number(const contact_reader& reader, std::string_view number,
                                                    bool writeable, int limit = 30);

}  // namespace nv
