// The methods of the XML query service on the contact database. Every
// method works for the session user given as "nv_user" (the service puts it
// there, a request cannot); contacts are read and changed under the
// database's read and change rules.
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "server/core/charset.h"
#include "server/core/db_view.h"
#include "server/core/server_state.h"
#include "server/core/users.h"
#include "server/db/contact_db.h"
#include "server/webapps/contact_ops.h"
#include "server/webapps/rpc.h"

namespace nv {

namespace {

// Answers client requests on contacts, scratch notes, reminders and caller lists by running
// parameterised SQL on the contact database and hanging the rows as elements under a result node.
// contact_register_rpc_methods enters the handlers in a method table; a handler reads its
// arguments as child texts, resolves the account where contact rules or extension rights apply,
// and runs its statements through exec or rows. Contacts go out through contact_element, which
// takes a reader when the read rule has still to be applied. The database is the only state the
// handlers share. get_scratch has to come before put_scratch, since only get_scratch creates the
// note.
constexpr const char* scratch_title = "__SCRATCH_BUFFER__";

using rows = contact_rows;

// Runs a statement whose rows nobody needs, on a fresh query object. False means no database or a
// failed statement, and *inserted then keeps the caller's value. An update or delete that matches
// no row still counts as success.
bool exec(const db_sql& sql, long long* inserted = nullptr) {
  sqlite3* db = contact_db();
  if (!db) return false;
  auto q = dbq_new(db);
  if (!dbq_query(*q, sql)) return false;
  // SQLite keeps the last insert id per connection, so it is read straight after the statement,
  // before another insert can replace it.
  if (inserted) *inserted = dbq_last_insert_id(*q);
  return true;
}

// Null for an empty name, an unknown account or a missing user list, so a caller must test the
// result before it builds a reader from it.
user_object* calling_user(const rpc_node& arguments) {
  user_list* users = server().users;
  // The name arrives as UTF-8, as every argument; the accounts keep Latin-9.
  std::string name = utf8_to_latin9(rpc_node_child_text(arguments, "nv_user"));
  return users && !name.empty() ? user_list_find(*users, name.c_str()) : nullptr;
}

// Converts leading digits only: "12x" gives 12, while empty or non-numeric text gives 0. A bad id
// therefore turns into id 0 and not into an error.
long long number_of(const std::string& text) { return std::atoll(text.c_str()); }

// The local date with two digits per part: 5 March 2024 has tm_year 124 and tm_mon 2 and becomes
// "24-03-05". Thanks to the fixed width, ordering notes by this text orders them by day within one
// century.
std::string today_note_date() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.2i-%.2i-%.2i", tm.tm_year % 100, tm.tm_mon + 1, tm.tm_mday);
  return buf;
}

// The contact element of a contact id; null when there is no such contact
// (or, with a reader, when the reader may not read it).
rpc_node_ptr contact_element(long long id, const contact_reader* reader = nullptr) {
  db_sql sql(
      "select contact.id AS id, contact.name AS name, contact.firstname AS firstname, contact.company AS "
      "company from contact where contact.id = ?",
      {id});
  // The rule is part of the statement, so a contact the reader may not read looks just like one
  // that does not exist: no row, hence null.
  if (reader) sql.add(" and ").append(contact_rule(*reader, contact_perm_read));
  rows contact(sql);
  if (contact.count() < 1) return nullptr;
  rpc_node_ptr node = rpc_node_new_container("contact");
  for (const char* column : {"id", "name", "firstname", "company"})
    rpc_node_add_child(*node, rpc_node_new_string(column, contact.at(0, column)));
  // This statement carries no read rule of its own; it relies on the contact having passed the
  // select above, so the two must stay in this order.
  rows comm(
      db_sql("select number, realnumber, powerdial, rings, description, type_id, kind_id from communication "
             "where id = ? order by powerdial",
             {id}));
  for (int i = 0; i < comm.count(); ++i) {
    rpc_node* c = rpc_node_add_child(*node, rpc_node_new_container("communication"));
    for (const char* column : {"number", "realnumber", "powerdial", "rings", "description"})
      rpc_node_add_child(*c, rpc_node_new_string(column, comm.at(i, column)));
    // Type and kind leave as name and description texts, not as their stored numbers. An empty
    // column counts as 0.
    int type = static_cast<int>(number_of(comm.at(i, "type_id")));
    int kind = static_cast<int>(number_of(comm.at(i, "kind_id")));
    std::string text;
    contact_type_name(type, text);
    rpc_node_add_child(*c, rpc_node_new_string("type", text));
    contact_type_description(type, text);
    rpc_node_add_child(*c, rpc_node_new_string("type_desc", text));
    contact_kind_name(kind, text);
    rpc_node_add_child(*c, rpc_node_new_string("kind", text));
    contact_kind_description(kind, text);
    rpc_node_add_child(*c, rpc_node_new_string("kind_desc", text));
  }
  return node;
}

void add_contact(rpc_node& result, long long id, const contact_reader* reader = nullptr) {
  // A null element is skipped, so a contact that has gone or may not be read leaves the result as
  // it was.
  if (rpc_node_ptr node = contact_element(id, reader)) rpc_node_add_child(result, std::move(node));
}

// ---- the methods ------------------------------------------------------------------

// The login variables and the session id are never echoed; a variable
// whose name is no XML name cannot become an element.
int echo_test(rpc_node& arguments, rpc_node& result) {
  rpc_node* echo = rpc_node_add_child(result, rpc_node_new_container("echo"));
  for (const rpc_node_ptr& argument : arguments.children) {
    if (argument->name == "PWD" || argument->name == "NVSID" || argument->name == "USER") continue;
    if (!rpc_is_xml_name(argument->name)) continue;
    rpc_node_add_child(*echo, rpc_node_new_string(argument->name, rpc_node_text(*argument)));
  }
  return 1;
}

int lookup_by_name(rpc_node& arguments, rpc_node& result) {
  user_object* user = calling_user(arguments);
  // An unknown user is the one case that returns 0; a search without matches returns 1 and adds
  // nothing.
  if (!user) return 0;
  contact_reader reader = contact_reader_of(*user);
  bool writeable = number_of(rpc_node_child_text(arguments, "writeable")) != 0;
  // The reader goes into the lookup, which is why add_contact is called without one and applies no
  // second read rule.
  for (long long id : contact_lookup_by_name(reader, rpc_node_child_text(arguments, "name"), writeable))
    add_contact(result, id);
  return 1;
}

int lookup_by_number(rpc_node& arguments, rpc_node& result) {
  user_object* user = calling_user(arguments);
  if (!user) return 0;
  contact_reader reader = contact_reader_of(*user);
  bool writeable = number_of(rpc_node_child_text(arguments, "writeable")) != 0;
  // A match also names the number that was hit, but only the contact id is used: the element lists
  // all numbers of the contact, not just the matching one.
  for (const contact_match& m : contact_lookup_by_number(reader, rpc_node_child_text(arguments, "number"), writeable))
    add_contact(result, m.id);
  return 1;
}

int insert_new_contact(rpc_node& arguments, rpc_node& result) {
  sqlite3* db = contact_db();
  if (!db) return 1;
  std::string user = rpc_node_child_text(arguments, "nv_user");
  long long create_public = number_of(rpc_node_child_text(arguments, "create_public"));
  // An empty or non-numeric "create_public" reads as 0 and so makes the contact private; 1 lets
  // others change it, and other values, such as 2, let them read it.
  int permissions = create_public == 0   ? contact_perm_private
                    : create_public == 1 ? contact_perm_change
                                         : contact_perm_read;
  std::string number = rpc_node_child_text(arguments, "number");
  std::string real = contact_realnumber(number);
  // Both rows or neither.
  auto view = dbvh_new(db, "rpc_insert", "contact", false, "id");
  // The view exists only to begin and end the transaction; both inserts go through exec.
  if (!dbvh_transaction_begin(*view, false)) return 1;
  long long id = -1;
  // The && matters twice: the number is not inserted when the contact failed, and the second value
  // list is built only after the first exec has put the new contact's id into id. The number
  // starts unlinked, with pb_index -1.
  bool ok = exec(db_sql("insert into contact (name, firstname, company, owner, lng_id, permissions) values (?, ?, ?, "
                        "?, ?, ?)",
                        {rpc_node_child_text(arguments, "name"), rpc_node_child_text(arguments, "firstname"),
                         rpc_node_child_text(arguments, "company"), user, contact_language_id(), permissions}),
                 &id) &&
            exec(db_sql("insert into communication (id, number, realnumber, type_id, kind_id, pb_index) values (?, ?, "
                        "?, ?, 1, -1)",
                        {id, number, real, contact_is_mobile_number(real) ? 1 : 0}));
  if (!ok) {
    dbvh_transaction_rollback(*view);
    return 1;
  }
  if (!dbvh_transaction_commit(*view)) return 1;
  // Added only after the commit, so the client never receives the id of a contact that was rolled
  // back.
  add_contact(result, id);
  return 1;
}

int assign_to_contact(rpc_node& arguments, rpc_node& result) {
  user_object* user = calling_user(arguments);
  if (!user) return 0;
  contact_reader reader = contact_reader_of(*user);
  long long id = number_of(rpc_node_child_text(arguments, "id"));
  // The change rule is asked, not the read rule: being able to see a contact is not enough to add
  // a number to it.
  db_sql check("select contact.id AS id from contact where contact.id = ? and ", {id});
  check.append(contact_rule(reader, contact_perm_change));
  // An unknown id and a missing right end alike, with 1 and an empty result; the client knows of
  // success by the contact element.
  if (rows(check).count() < 1) return 1;
  std::string number = rpc_node_child_text(arguments, "number");
  if (exec(db_sql("insert into communication (id, number, realnumber, type_id, kind_id, pb_index) values (?, ?, ?, 0, "
                  "1, -1)",
                  {id, number, contact_realnumber(number)})))
    add_contact(result, id);
  return 1;
}

int put_scratch(rpc_node& arguments, rpc_node&) {
  // Only updates: id, title and owner must all match, so another user's scratch note is out of
  // reach, and without an existing note nothing is stored although 1 is returned.
  exec(db_sql(
      "update note set note = ?, \"date\" = ? where id = ? and title = ? and owner = ?",
      {rpc_node_child_text(arguments, "data"), today_note_date(), number_of(rpc_node_child_text(arguments, "id")),
       scratch_title, rpc_node_child_text(arguments, "nv_user")}));
  return 1;
}

int get_scratch(rpc_node& arguments, rpc_node& result) {
  std::string user = rpc_node_child_text(arguments, "nv_user");
  long long id = number_of(rpc_node_child_text(arguments, "id"));
  db_sql find("select note from note where id = ? and title = ? and owner = ?", {id, scratch_title, user});
  rows found(find);
  std::string text;
  // Testing ok as well keeps a failed select from being taken for "no note yet", which would
  // insert a second one. After a failure the reply holds empty text.
  if (found.ok && found.count() < 1) {
    // The first request for a contact supplies the initial text in "data"; once the note exists,
    // "data" is ignored and the stored text wins.
    text = rpc_node_child_text(arguments, "data");
    exec(db_sql("insert into note (owner, id, title, note, \"date\") values (?, ?, ?, ?, ?)",
                {user, id, scratch_title, text, today_note_date()}));
  } else if (found.count() > 0) {
    text = found.at(0, "note");
  }
  rpc_node* scratch = rpc_node_add_child(result, rpc_node_new_container("scratch"));
  rpc_node_add_child(*scratch, rpc_node_new_string("data", text));
  return 1;
}

int add_reminder(rpc_node& arguments, rpc_node& result) {
  long long id = -1;
  // "nv_user" is recorded as the creator while "user" names whom the reminder is for, so one user
  // can leave a reminder for another. The id element is added only when the insert succeeded.
  if (exec(db_sql("insert into reminder (created_by, \"user\", id, number, comment, due_on) values (?, ?, ?, ?, ?, ?)",
                  {rpc_node_child_text(arguments, "nv_user"), rpc_node_child_text(arguments, "user"),
                   number_of(rpc_node_child_text(arguments, "contact_id")), rpc_node_child_text(arguments, "number"),
                   rpc_node_child_text(arguments, "comment"), rpc_node_child_text(arguments, "due_on")}),
           &id))
    rpc_node_add_child(result, rpc_node_new_int("reminder_id", id));
  return 1;
}

int edit_reminder(rpc_node& arguments, rpc_node& result) {
  long long reminder = number_of(rpc_node_child_text(arguments, "reminder_id"));
  std::string user = rpc_node_child_text(arguments, "nv_user");
  // The condition tests the user the reminder is for, not its creator. Setting "user" to someone
  // else hands the reminder over: the caller becomes created_by and can no longer edit it through
  // this method. sqlite3_changes refers to the latest statement, so it must follow exec directly;
  // it also counts a matched row whose values stayed the same.
  if (exec(
          db_sql("update reminder set created_by = ?, \"user\" = ?, id = ?, number = ?, comment = ?, due_on = ? "
                 "where reminder_id = ? and \"user\" = ?",
                 {user, rpc_node_child_text(arguments, "user"), number_of(rpc_node_child_text(arguments, "contact_id")),
                  rpc_node_child_text(arguments, "number"), rpc_node_child_text(arguments, "comment"),
                  rpc_node_child_text(arguments, "due_on"), reminder, user})) &&
      sqlite3_changes(contact_db()) > 0)
    rpc_node_add_child(result, rpc_node_new_int("reminder_id", reminder));
  // A reminder of another user (or none) is not changed: the empty result.
  return 1;
}

// A reminder may name any contact id: the contact element only when the
// user may read that contact.
int get_reminders(rpc_node& arguments, rpc_node& result) {
  user_object* user = calling_user(arguments);
  if (!user) return 0;
  contact_reader reader = contact_reader_of(*user);
  rows list(
      db_sql("select reminder_id, id, number, due_on, created_on, created_by, comment, \"user\" AS \"user\" "
             "from reminder where \"user\" = ? order by due_on",
             {rpc_node_child_text(arguments, "nv_user")}));
  for (int i = 0; i < list.count(); ++i) {
    rpc_node* r = rpc_node_add_child(result, rpc_node_new_container("reminder"));
    rpc_node_add_child(*r, rpc_node_new_string("reminder_id", list.at(i, "reminder_id")));
    std::string id = list.at(i, "id");
    // An empty id or -1 stands for a reminder without a contact, which saves the lookup. For other
    // ids the reader is passed on, and a null element is left out while the reminder itself is
    // still sent.
    if (!id.empty() && number_of(id) != -1)
      if (rpc_node_ptr c = contact_element(number_of(id), &reader)) rpc_node_add_child(*r, std::move(c));
    for (const char* column : {"number", "due_on", "created_on", "created_by", "comment", "user"})
      rpc_node_add_child(*r, rpc_node_new_string(column, list.at(i, column)));
  }
  return 1;
}

int del_reminder(rpc_node& arguments, rpc_node&) {
  // Matching on the user as well means that the id of someone else's reminder deletes nothing; the
  // reply is the same in both cases.
  exec(db_sql("delete from reminder where reminder_id = ? and \"user\" = ?",
              {number_of(rpc_node_child_text(arguments, "reminder_id")), rpc_node_child_text(arguments, "nv_user")}));
  return 1;
}

int get_callerlist(rpc_node& arguments, rpc_node& result) {
  user_object* user = calling_user(arguments);
  if (!user) return 0;
  std::string extension = rpc_node_child_text(arguments, "pbx_user");
  // The caller list belongs to an extension, so the right "phone" for that extension decides.
  // Without it the reply is empty, not an error.
  if (extension.empty() || !user_has_right(*user, "phone", extension)) return 1;
  contact_reader reader = contact_reader_of(*user);
  rows list(
      db_sql("select entry_id, \"time\" AS \"time\", source, pbx_user, number, line, id, comm_id, incoming from "
             "callerlist where pbx_user = ? order by \"time\"",
             {number_of(extension)}));
  for (int i = 0; i < list.count(); ++i) {
    rpc_node* e = rpc_node_add_child(result, rpc_node_new_container("entry"));
    rpc_node_add_child(*e, rpc_node_new_string("entry_id", list.at(i, "entry_id")));
    // The stored link may name a contact the reader may not read (the row
    // was linked by number to the first contact holding it): the name is
    // resolved again among the contacts the reader may read.
    contact_match match;
    const std::string number = list.at(i, "number");
    // A number starting with "#" is not looked up at all. match may be used only when linked is
    // true, since otherwise it was not filled with a contact.
    const bool linked = !number.starts_with('#') && contact_find_readable_by_number(reader, number, match);
    if (linked)
      if (rpc_node_ptr c = contact_element(match.id, &reader)) rpc_node_add_child(*e, std::move(c));
    for (const char* column : {"entry_id", "time", "source", "pbx_user", "number"})
      rpc_node_add_child(*e, rpc_node_new_string(column, list.at(i, column)));
    rpc_node_add_child(*e, rpc_node_new_string("called_users", ""));
    rpc_node_add_child(*e, rpc_node_new_string("line", list.at(i, "line")));
    // The ids of the contact just resolved replace the stored ones, so that the reply does not
    // give away the id of a contact the reader may not read; -1 in both fields means no link.
    rpc_node_add_child(*e, rpc_node_new_string("id", linked ? std::to_string(match.id) : "-1"));
    rpc_node_add_child(*e, rpc_node_new_string("comm_id", linked ? std::to_string(match.comm_id) : "-1"));
    rpc_node_add_child(*e, rpc_node_new_string("incoming", list.at(i, "incoming")));
  }
  return 1;
}

}  // namespace

// The strings are the names clients call, so changing one breaks them, whereas the handler behind
// it can be renamed freely. The handlers are local to this source, so a new one is reachable only
// once it is entered here.
void contact_register_rpc_methods(rpc_method_table& table) {
  rpc_register_method(table, "echo_test", echo_test);
  rpc_register_method(table, "lookup_by_name", lookup_by_name);
  rpc_register_method(table, "lookup_by_number", lookup_by_number);
  rpc_register_method(table, "insert_new_contact", insert_new_contact);
  rpc_register_method(table, "assign_to_contact", assign_to_contact);
  rpc_register_method(table, "put_scratch", put_scratch);
  rpc_register_method(table, "get_scratch", get_scratch);
  rpc_register_method(table, "add_reminder", add_reminder);
  rpc_register_method(table, "edit_reminder", edit_reminder);
  rpc_register_method(table, "get_reminders", get_reminders);
  rpc_register_method(table, "del_reminder", del_reminder);
  rpc_register_method(table, "get_callerlist", get_callerlist);
}

}  // namespace nv
