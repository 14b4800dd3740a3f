// The contact operations that the contact pages, the SOAP and XML query
// methods and the views share: the rows of a statement, the list condition,
// deleting a contact or a number, dialling, and the PBX phone-book entries
// the numbers are linked to.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/core/db_view.h"
#include "server/db/contact_db.h"

namespace nv {

struct user_object;

// The rows of one statement on the contact database, as Latin-9 texts;
// NULL and a missing column read as empty.
struct contact_rows {
  std::unique_ptr<dbq> q;
  bool ok = false;
  explicit contact_rows(const db_sql& sql);
  int count() const;
  std::string at(int row, std::string_view column) const;
};

// The no-cache header lines of every reply.
inline constexpr const char* contact_no_cache_lines =
    "Pragma: no-cache\nCache-Control: no-cache, must-revalidate\nExpires: Mon, 26 Jul 1997 05:00:00 GMT\n";

// The list's condition on "contact": the filter (at the start of name, first
// name or company for up to two characters, anywhere for more), then the
// read rule in its own brackets.
db_sql contact_list_condition(const contact_reader& reader, std::string_view filter);
struct contact_delete_options {
  // Afterwards the PBX phone-book entries the numbers were linked to are
  // emptied.
  bool clear_pb_links = true;
  // Set when a value of the pool "local" changed.
  bool* pbx_changed = nullptr;
};
// Deletes the contacts with their addresses, notes, numbers and picture
// files in one transaction; false (nothing deleted) when a step failed.
bool contact_delete(const std::vector<long long>& ids, const contact_delete_options& options);
// Deletes one contact (see above), emptying its linked PBX phone-book
// entries.
bool contact_delete(long long id, bool* pbx_changed = nullptr);
// Administrators and the owner (exact name) may delete.
bool contact_may_delete(const user_object& user, std::string_view owner);

struct contact_dial_entry {
  std::string number, realnumber, rings;
};
// The message "<address>|dial " with the pairs of the contact and its
// numbers (and their rings when power dialling).
std::string contact_dial_message(const std::string& address, const std::vector<contact_dial_entry>& entries,
                                 const std::string& id, const std::string& name, const std::string& firstname,
                                 const std::string& company, bool power);
// Dials one entry (or, with comm_id -1, every power-dial entry in order) of
// a contact the user may read: to the user's desktop client at the address
// (1), else for the extension of "dial_for" when the user holds "phone" for
// it (2); 0 when nothing was sent.
int contact_dial(const user_object& user, const std::string& address, long long id, long long comm_id);
// Queues the CTI request that dials the number from the extension when the
// user holds the right "phone" for it (an empty extension dials nothing);
// with log_as the request line is logged as "<log_as>: <line>" first.
// False when nothing was queued.
bool contact_dial_from(const user_object& user, const std::string& extension, const std::string& number,
                       const char* log_as = nullptr);

// The type a typed number is stored with: 2 when it holds "@", 3 when it
// holds "www.", "http://" or "https://", 1 when its dialable form is a
// mobile number; the later test wins; else the chosen type.
int contact_number_type(std::string_view number, std::string_view realnumber, int type);

struct contact_comm_entry {
  long long comm_id = -1;
  int type = 0, kind = 0, standard = 0;
};
// The standard check box of an entry among the contact's entries: only for
// types 0 to 2, and only when no other entry of the same type (type 0: and
// the same kind) is the standard one, or the entry itself is.
bool contact_standard_allowed(const std::vector<contact_comm_entry>& entries, const contact_comm_entry& entry);
// Tells every client "*|contact_modified id=<id>" (a pair).
void contact_announce_modified(long long id);
// Deletes one number of the contact and empties its linked PBX phone-book
// entry (pbx_changed set when a value changed).
bool contact_comm_delete(long long id, long long comm_id, bool* pbx_changed = nullptr);
// Writes an empty name and number at the PBX phone-book entry (module 30 of
// the pool "local"); true when a value changed.
bool contact_pb_clear(int index);
// Writes a linked number into the PBX phone-book entry in the PBX's form
// (the line prefix unless the typed number starts with "!" or "#"); true
// when the value changed.
bool contact_pb_write_number(int index, std::string_view typed, std::string_view realnumber);
// The PBX phone-book indexes the contact's numbers (or one number, comm_id
// not -1) are linked to.
std::vector<int> contact_pb_links(long long id, long long comm_id);
// The write job: sends the changed elements of "local" to the PBX, then
// saves the pool file.
std::string contact_write_job_script();
// Posts the write job to a new thread of "jobthread"; false when none.
bool contact_start_write_job();

}  // namespace nv
