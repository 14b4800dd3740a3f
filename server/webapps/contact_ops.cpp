// The contact operations the pages, the SOAP methods and the views share:
// reading rows, deleting a contact or one of its numbers, dialling, and
// the PBX phone-book entries its numbers are linked to.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "server/core/db_view.h"
#include "server/core/param_line.h"
#include "server/core/server_state.h"
#include "server/core/settings.h"
#include "server/core/text_log.h"
#include "server/core/users.h"
#include "server/cti/nvcti.h"
#include "server/db/contact_db.h"
#include "server/webapps/contact_ops.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxlink/job_scripts.h"
#include "platform/smt/smt.h"
#include "server/pbxmodel/pbx_numbers.h"

namespace nv {

namespace {

// ---- queries ---------------------------------------------------------------------

using table = contact_rows;

}  // namespace

// Runs the query at once and keeps its result in q for count() and at(). Without a contact
// database q is never assigned here, and ok records whether the query succeeded.
contact_rows::contact_rows(const db_sql& sql) {
  if (sqlite3* db = contact_db()) {
    q = dbq_new(db);
    ok = dbq_query(*q, sql);
  }
}

// A failed query counts as zero rows, so callers that loop to count() or test it for less than 1
// need no separate error check.
int contact_rows::count() const { return ok ? dbq_row_count(*q) : 0; }

// An unknown column and a cell without a value both come back as an empty string. q is used
// unchecked, so ask for rows below count() only.
std::string contact_rows::at(int row, std::string_view column) const {
  int c = dbq_column_index(*q, column);
  const char* v = c < 0 ? nullptr : dbq_cell(*q, row, c);
  return v ? v : "";
}

// With a filter the result has the form "search AND (rule)"; with an empty filter it is "(rule)"
// alone, so the read rule applies in both cases.
db_sql contact_list_condition(const contact_reader& reader, std::string_view filter) {
  db_sql sql;
  if (!filter.empty()) sql.append(contact_name_search(filter, filter.size() <= 2, contact_fields_list)).add(" AND ");
  // The read rule in its own brackets, so that it restricts the filter
  // instead of adding every shared contact to it.
  sql.add("(").append(contact_rule(reader, contact_perm_read)).add(")");
  return sql;
}

// Deletes the contacts of all ids in one transaction: either every row goes or none does.
// Phone-book entries and pictures lie outside the database and cannot be rolled back, so they are
// touched only after the commit. False means that nothing was deleted; an empty id list just
// commits an empty transaction.
bool contact_delete(const std::vector<long long>& ids, const contact_delete_options& options) {
  sqlite3* db = contact_db();
  if (!db) return false;
  std::vector<int> links;
  if (options.clear_pb_links)
    for (long long id : ids) {
      // The links are stored in the communication rows, so they must be collected before the
      // deletes below remove those rows. The -1 asks for all numbers of the contact.
      std::vector<int> more = contact_pb_links(id, -1);
      links.insert(links.end(), more.begin(), more.end());
    }
  auto view = dbvh_new(db, "vh_delete", "contact", false, "id");
  if (!dbvh_transaction_begin(*view, false)) return false;
  bool ok = true;
  // Once a statement fails, ok short-circuits the rest, including those for the remaining ids.
  for (long long id : ids)
    ok = ok && dbvh_exec(*view, db_sql("delete from address where id = ?", {id})) &&
         dbvh_exec(*view, db_sql("delete from note where id = ?", {id})) &&
         dbvh_exec(*view, db_sql("delete from communication where id = ?", {id})) &&
         dbvh_exec(*view, db_sql("delete from contact where id = ?", {id}));
  if (!ok) {
    dbvh_transaction_rollback(*view);
    return false;
  }
  if (!dbvh_transaction_commit(*view)) return false;
  // The flag is only ever set to true, so the caller has to initialise it and can collect the
  // result of several calls in it.
  for (int index : links)
    if (contact_pb_clear(index) && options.pbx_changed) *options.pbx_changed = true;
  // The picture goes with its contact: a new contact that reuses the id
  // must not inherit it.
  for (long long id : ids) {
    std::string path;
    contact_image_path(std::to_string(id), path, false);
    std::remove(path.c_str());
  }
  return true;
}

bool contact_delete(long long id, bool* pbx_changed) { return contact_delete({id}, {.pbx_changed = pbx_changed}); }

// The owner must match the user's name exactly; administrators pass whatever the owner is.
bool contact_may_delete(const user_object& user, std::string_view owner) {
  return user_is_admin(user) || owner == user.name;
}

// Builds the dial line for a user's client. The numbers count from 1: two entries give num 2, then
// num1 and num2, and with power also rings1 and rings2.
std::string contact_dial_message(const std::string& address, const std::vector<contact_dial_entry>& entries,
                                 const std::string& id, const std::string& name, const std::string& firstname,
                                 const std::string& company, bool power) {
  std::string line = address + "|dial ";
  write_kv(line, "id", id);
  write_kv(line, "name", name);
  write_kv(line, "firstname", firstname);
  write_kv(line, "company", company);
  write_kv_int(line, "num", static_cast<long long>(entries.size()));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    write_kv(line, "num" + std::to_string(i + 1), entries[i].number);
    if (power) write_kv(line, "rings" + std::to_string(i + 1), entries[i].rings);
  }
  return line;
}

// Returns 0 when nothing was dialled, 1 when the user's client took the message, 2 when a call
// request was queued for the user's stored extension. A comm_id of 0 or more dials that one
// number; a negative one takes the contact's power-dial numbers in their powerdial order.
int contact_dial(const user_object& user, const std::string& address, long long id, long long comm_id) {
  db_sql sql(
      "select contact.id AS id, contact.name AS name, contact.firstname AS firstname, contact.company AS "
      "company from contact where contact.id = ? and ",
      {id});
  // The read rule is part of the query, so a contact the user may not read looks the same as one
  // that does not exist.
  sql.append(contact_rule(contact_reader_of(user), contact_perm_read));
  table contact(sql);
  if (contact.count() < 1) return 0;
  db_sql numbers =
      comm_id >= 0
          ? db_sql("select number, realnumber, rings from communication where id = ? and comm_id = ?", {id, comm_id})
          : db_sql(
                "select number, realnumber, rings from communication where id = ? and powerdial > 0 "
                "order by powerdial",
                {id});
  table rows(numbers);
  std::vector<contact_dial_entry> entries;
  for (int i = 0; i < rows.count(); ++i)
    entries.push_back({rows.at(i, "number"), rows.at(i, "realnumber"), rows.at(i, "rings")});
  if (entries.empty()) return 0;
  if (!address.empty() && nvcti_client_connected(user.name, address)) {
    std::string line = contact_dial_message(address, entries, contact.at(0, "id"), contact.at(0, "name"),
                                            contact.at(0, "firstname"), contact.at(0, "company"), comm_id < 0);
    // A connected client is the final choice: if routing fails the result is 0, and the extension
    // is not tried.
    return nvcti_route_message(user.name.c_str(), line) ? 1 : 0;
  }
  // The stored extension is checked again: only one the user holds the
  // right "phone" for is dialled from.
  const char* extension = user_get_right(user, "dial_for");
  // This way carries a single number, so of a power-dial list only the first entry is called.
  return extension && contact_dial_from(user, extension, entries.front().realnumber) ? 2 : 0;
}

// Queues a call request from the extension to the number. True means the request was queued, not
// that a call came about. Without log_as nothing is logged.
bool contact_dial_from(const user_object& user, const std::string& extension, const std::string& number,
                       const char* log_as) {
  if (extension.empty() || !user_has_right(user, "phone", extension)) return false;
  // The pairs are written in the parameter-line form, which escapes a
  // double quote or backslash of a value, so a value adds no pair.
  std::string request = "setup_req ";
  write_kv(request, "user", extension);
  write_kv(request, "number", number);
  write_kv(request, "prefix", "1");
  if (log_as) log_printf("%s: %s\n", log_as, request.c_str());
  return nvcti_queue_request(request);
}


int contact_number_type(std::string_view number, std::string_view realnumber, int type) {
  // The later test wins: mail, then web, then mobile.
  if (number.find('@') != std::string_view::npos) type = 2;
  if (number.find("www.") != std::string_view::npos || number.find("http://") != std::string_view::npos ||
      number.find("https://") != std::string_view::npos)
    type = 3;
  if (contact_is_mobile_number(realnumber)) type = 1;
  return type;
}

// Tells whether the entry may be the standard number of its type. Types 1 and 2 allow one standard
// each, type 0 one for each kind: a type 0 standard of kind 1 does not block a type 0 entry of
// kind 2, but a type 1 standard blocks any other type 1 entry.
bool contact_standard_allowed(const std::vector<contact_comm_entry>& entries, const contact_comm_entry& entry) {
  if (entry.type < 0 || entry.type > 2) return false;
  for (const contact_comm_entry& other : entries) {
    // The entry's own row never conflicts with itself; if it is the standard already, it may stay
    // so.
    if (other.comm_id == entry.comm_id) {
      if (other.standard == 1) return true;
      continue;
    }
    if (other.standard == 1 && other.type == entry.type && (entry.type != 0 || other.kind == entry.kind)) return false;
  }
  return true;
}

void contact_announce_modified(long long id) {
  std::string line = "*|contact_modified ";
  write_kv_int(line, "id", id);
  nvcti_route_message(nullptr, line);
}

// Empties elements 0 and 1 of the phone-book entry. True means that something really changed: an
// entry that was empty already, a negative index or a pool that is not loaded gives false.
bool contact_pb_clear(int index) {
  cfg_pool* pool = server().pools ? cfgp_registry_find(server().pools, "local") : nullptr;
  if (!pool || pool->loaded != 1 || index < 0) return false;
  bool changed = false;
  for (int element : {0, 1}) {
    std::string old;
    cfgp_get_string(pool, 30, element, index, old);
    if (!old.empty() && cfgp_set_string(pool, 30, element, index, "", 0)) changed = true;
  }
  return changed;
}

// Writes element 1 of the entry, one of the two that contact_pb_clear empties. The typed form only
// decides about the line prefix: a number typed with a leading "!" or "#" is passed on with 0
// instead of 1.
bool contact_pb_write_number(int index, std::string_view typed, std::string_view realnumber) {
  cfg_pool* pool = server().pools ? cfgp_registry_find(server().pools, "local") : nullptr;
  if (!pool || pool->loaded != 1 || index < 0) return false;
  bool prefix = !typed.starts_with('!') && !typed.starts_with('#');
  std::string number = pbx_number_with_line_prefix(pool, realnumber, prefix ? 1 : 0);
  return cfgp_set_string(pool, 30, 1, index, number.c_str(), 0) != 0;
}

// Returns the phone-book indexes of one number, or of all the contact's numbers when comm_id is
// -1. Negative indexes stand for no link and are left out.
std::vector<int> contact_pb_links(long long id, long long comm_id) {
  std::vector<int> out;
  db_sql sql("select pb_index from communication where id = ? and pb_index >= 0", {id});
  if (comm_id != -1)
    sql = db_sql("select pb_index from communication where id = ? and comm_id = ? and pb_index >= 0", {id, comm_id});
  table t(sql);
  for (int i = 0; i < t.count(); ++i) out.push_back(std::atoi(t.at(i, "pb_index").c_str()));
  return out;
}

// The value of "num" must match the count of job lines; change both together when a step is added
// or removed. The file path comes from the settings and is therefore quoted for the job line.
std::string contact_write_job_script() {
  std::string line = "create ";
  write_kv(line, "num", "6");
  write_kv(line, "job1", "job_connect 0 c");
  write_kv(line, "job2", "job_rvd 0 set_w");
  write_kv(line, "job3", "job_set_w 0 local,dirty");
  write_kv(line, "job4", "job_connect 1 d");
  write_kv(line, "job5", "job_cfgpool 0 sync local");
  write_kv(line, "job6",
           "job_cfgpool 0 save local " + job_script_quote(settings_get("path:files", "files") + "/local.lnvf"));
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

// Hands the script to a new thread of the "jobthread" agent. True means the script was posted, not
// that the jobs have finished or succeeded.
bool contact_start_write_job() {
  if (!smt_agent_find("jobthread")) return false;
  smt_thread* t = smt_thread_new("jobthread", "contact_set_w");
  if (!t) return false;
  const std::string script = contact_write_job_script();
  // The length includes the terminating zero, so the receiver gets a complete C string.
  smt_event_post(t->queue, SMT_NO_QUEUE, "CREATE", script.c_str(), script.size() + 1);
  return true;
}

bool contact_comm_delete(long long id, long long comm_id, bool* pbx_changed) {
  sqlite3* db = contact_db();
  if (!db) return false;
  // Read before the delete, because the link is stored in the row that goes. The entries are
  // cleared only after the delete succeeded, so a failure leaves number and phone book as they
  // were.
  std::vector<int> links = contact_pb_links(id, comm_id);
  auto q = dbq_new(db);
  if (!dbq_query(*q, db_sql("delete from communication where comm_id = ? and id = ?", {comm_id, id}))) return false;
  for (int index : links)
    if (contact_pb_clear(index) && pbx_changed) *pbx_changed = true;
  return true;
}

}  // namespace nv
