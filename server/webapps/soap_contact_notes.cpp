// The SOAP methods of scratch notes, reminders and the caller list.
#include <ctime>
#include <string>
#include <vector>

#include "server/core/db_view.h"
#include "server/core/users.h"
#include "server/db/contact_db.h"
#include "server/webapps/soap.h"
#include "server/webapps/soap_contact.h"
#include "server/webapps/soap_contact_rows.h"

namespace nv::contact_soap {
namespace {

// The list query binds this as its LIMIT under a descending entry_id order, so with 800 matching
// calls the client gets the newest 500. The count of missed calls is a query of its own and is not
// capped by it.
constexpr int kCallerListLimit = 500;
// Marks the rows of the note table that serve as scratch notes. Both scratch methods match on it
// together with id and owner, so a change here would leave the stored scratch rows unfound.
constexpr const char* kScratchTitle = "__SCRATCH_BUFFER__";

}  // namespace

// ---- scratch notes and reminders ----------------------------------------------------------

XMLRPC_VALUE contact_put_scratch(XMLRPC_REQUEST request, soap_call_context& context) {
  XMLRPC_VALUE reply = XMLRPC_CreateValueBoolean("ok", 1);
  user_object* user = soap_check_login(request, context, &reply);
  if (!user) return reply;
  XMLRPC_VALUE note = soap_member(soap_params(request), "note");
  std::time_t now = std::time(nullptr);
  std::tm t{};
  // localtime_r fills the caller's own struct, where localtime would share one static buffer
  // between threads. The date is the server's local day.
  localtime_r(&now, &t);
  char date[16];
  // Two-digit year first: 5 March 2024 becomes "24-03-05", eight characters and the terminator,
  // which fits the 16 bytes.
  std::strftime(date, sizeof date, "%y-%m-%d", &t);
  // This method only updates. The row itself is inserted by contact_get_scratch when a read finds
  // none, and the three conditions keep the update to the caller's own scratch note.
  auto view = writer("note");
  if (!view ||
      !change(*view, {"update note set note = ?, \"date\" = ? where id = ? and title = ? and owner = ?",
                      {text_param(note, "text"), date, text_param(note, "id"), kScratchTitle, db_name(*user)}}))
    soap_set_fault(&reply, kDatabaseError);
  return reply;
}

// Reads the caller's scratch note and creates an empty one when there is none, so a client can
// read first and then save through contact_put_scratch with the same id.
XMLRPC_VALUE contact_get_scratch(XMLRPC_REQUEST request, soap_call_context& context) {
  XMLRPC_VALUE reply = XMLRPC_CreateVector("note", xmlrpc_vector_struct);
  user_object* user = soap_check_login(request, context, &reply);
  if (!user) return reply;
  std::string id = text_param(soap_params(request), "id");
  db_sql select(
      "select n.id AS id, n.note_id AS note_id, n.title AS title, n.note AS note from note n where n.id = ? "
      "and n.title = ? and n.owner = ?",
      {id, kScratchTitle, db_name(*user)});
  result found = query(select);
  // The ok test separates "no such note" from a failed read. Without it a read error could insert
  // a second row for a note that already exists.
  if (found.ok && found.rows() == 0) {
    auto view = writer("note");
    if (!view || !change(*view, {"insert into note (id, title, owner, note) values (?, ?, ?, '')",
                                 {id, kScratchTitle, db_name(*user)}})) {
      soap_set_fault(&reply, kDatabaseError);
      return reply;
    }
    // The insert does not supply note_id, so the same select runs again to fetch the complete row
    // for the reply.
    found = query(select);
  }
  // Catches both a failed first select, which skipped the insert, and a second select that found
  // nothing. Past this point row 0 exists.
  if (found.rows() == 0) {
    soap_set_fault(&reply, kDatabaseError);
    return reply;
  }
  add_column(reply, "id", found.at(0, "id"));
  add_column(reply, "note_id", found.at(0, "note_id"));
  add_column(reply, "title", found.at(0, "title"));
  // The column is called note but travels as "text", the same member name contact_put_scratch
  // reads.
  add_column(reply, "text", found.at(0, "note"));
  return reply;
}

// Updates the reminder when its id names one of the caller's own, and inserts a new one otherwise.
// The reply is the boolean true or a database fault.
XMLRPC_VALUE contact_put_reminder(XMLRPC_REQUEST request, soap_call_context& context) {
  XMLRPC_VALUE reply = XMLRPC_CreateValueBoolean("ok", 1);
  user_object* user = soap_check_login(request, context, &reply);
  if (!user) return reply;
  XMLRPC_VALUE r = soap_member(soap_params(request), "reminder");
  // -1 stands for a reminder not stored yet; it skips the look-up and goes straight to the insert.
  int reminder_id = soap_get_int(r, "reminder_id");
  // The order must match the placeholders of both statements below: created_by, user, id, number,
  // due_on, comment.
  db_args values{text_param(r, "created_by"), text_param(r, "user"),   text_param(r, "id"),
                 text_param(r, "number"),     text_param(r, "due_on"), text_param(r, "comment")};
  auto view = writer("reminder");
  bool ok = view != nullptr;
  bool found = false;
  // The look-up also compares the owner. If 42 belongs to someone else, found stays false and the
  // request becomes an insert that ignores the 42, so the other user's row is not overwritten.
  if (ok && reminder_id != -1)
    found = query({"select r.reminder_id AS reminder_id from reminder r where r.reminder_id = ? and r.\"user\" = ?",
                   {reminder_id, db_name(*user)}})
                .rows() > 0;
  if (ok && found) {
    // The update has a seventh placeholder, reminder_id in its WHERE clause, so it works on a copy
    // and the six insert values stay as they are.
    db_args update = values;
    update.push_back(reminder_id);
    ok = change(*view, {"update reminder set created_by = ?, \"user\" = ?, id = ?, number = ?, due_on = ?, comment = "
                        "? where reminder_id = ?",
                        update});
  } else if (ok) {
    ok = change(*view, {"insert into reminder (created_by, \"user\", id, number, due_on, comment) values (?, ?, ?, ?, "
                        "?, ?)",
                        values});
  }
  if (!ok) soap_set_fault(&reply, kDatabaseError);
  return reply;
}

// Returns the caller's reminders in ascending reminder_id, each with its contact nested inside
// when there is one the caller may see.
XMLRPC_VALUE contact_get_reminder_list(XMLRPC_REQUEST request, soap_call_context& context) {
  XMLRPC_VALUE reply = soap_array_new("reminder", "ReminderObject");
  user_object* user = soap_check_login(request, context, &reply);
  if (!user) return reply;
  result rows =
      query({"select r.reminder_id AS reminder_id, r.created_by AS created_by, r.\"user\" AS \"user\", "
             "r.due_on AS due_on, r.comment AS comment, r.number AS number, r.id AS id from reminder r "
             "where r.\"user\" = ? order by r.reminder_id",
             {db_name(*user)}});
  for (int i = 0; i < rows.rows(); ++i) {
    XMLRPC_VALUE item = XMLRPC_CreateVector(nullptr, xmlrpc_vector_struct);
    XMLRPC_VectorAppendInt(item, "reminder_id", int_of(rows.at(i, "reminder_id")));
    for (const char* column : {"created_by", "user", "due_on", "comment", "number"})
      add_column(item, column, rows.at(i, column));
    // The contact only when the caller may read it.
    const char* id = rows.at(i, "id");
    // A reminder with no contact id, or with a contact the caller may not read, is still listed;
    // it just lacks the "contact" member.
    if (id && soap_contact_read(*user, id, contact_perm_read))
      if (XMLRPC_VALUE c = soap_contact_object_new(id, true)) {
        // A struct finds its members by their id, so the contact must be named before it is added.
        // The length 0 lets the library measure the string itself.
        XMLRPC_SetValueID(c, "contact", 0);
        XMLRPC_AddValueToVector(item, c);
      }
    XMLRPC_AddValueToVector(reply, item);
  }
  return reply;
}

// The reply stays null on success and is filled only by a fault. The user condition in the
// statement keeps the delete to the caller's own reminders.
XMLRPC_VALUE contact_delete_reminder(XMLRPC_REQUEST request, soap_call_context& context) {
  XMLRPC_VALUE reply = nullptr;
  user_object* user = soap_check_login(request, context, &reply);
  if (!user) return reply;
  auto view = writer("reminder");
  if (!view || !change(*view, {"delete from reminder where reminder_id = ? and \"user\" = ?",
                               {soap_get_int(soap_params(request), "reminder_id"), db_name(*user)}}))
    soap_set_fault(&reply, kDatabaseError);
  return reply;
}

// ---- the caller list --------------------------------------------------------------------

namespace {

// Adds "and <column> = <value>" for the selector values 1 and 2.
void selector(db_sql& sql, int value, const char* column, int when_one) {
  // With when_one 1, value 1 binds 1 and value 2 binds 1 - 1 = 0. Any other value adds nothing, so
  // both kinds of call come back. The column name is pasted into the SQL text, so it must be a
  // literal from the code and not client input.
  if (value == 1)
    sql.add(std::string(" and ") + column + " = ?", {when_one});
  else if (value == 2)
    sql.add(std::string(" and ") + column + " = ?", {1 - when_one});
}

}  // namespace

// Answers two questions about one extension: the filtered list of calls, and how many calls were
// missed. The second ignores the offset, time limit and selectors of the first.
XMLRPC_VALUE contact_get_caller_list(XMLRPC_REQUEST request, soap_call_context& context) {
  XMLRPC_VALUE reply = XMLRPC_CreateVector("response", xmlrpc_vector_struct);
  XMLRPC_VALUE list = soap_array_new("callerlist", "CallObject");
  // The list is attached while still empty, so each early return below still has a reply of the
  // expected shape; rows appended to it later show up in the reply.
  XMLRPC_AddValueToVector(reply, list);
  user_object* user = soap_check_login(request, context, &reply);
  if (!user) return reply;
  XMLRPC_VALUE params = soap_params(request);
  std::string ext = text_param(params, "ext");
  // Without the "phone" right for the extension the reply holds an empty list and no "missed"
  // member, rather than a fault.
  if (!user_has_right(*user, "phone", ext)) return reply;
  db_sql sql(
      "select l.entry_id AS entry_id, l.number AS number, l.\"time\" AS \"time\", l.line AS line, l.source AS "
      "source, l.incoming AS incoming, l.internal AS internal, l.state AS state, l.mark AS mark, l.duration AS "
      "duration, l.winner AS winner from callerlist l where l.pbx_user = ?",
      {ext});
  // A lower bound on entry_id, not a number of rows to skip: 120 returns entry 120 and later ones.
  // Zero or less sets no bound.
  int offset = soap_get_int(params, "offset");
  if (offset > 0) sql.add(" and l.entry_id >= ?", {offset});
  std::string timelimit = text_param(params, "timelimit");
  if (!timelimit.empty()) sql.add(" and l.\"time\" > ?", {timelimit});
  selector(sql, soap_get_int(params, "intern"), "l.internal", 1);
  // "outgoing" 1 selects the incoming calls (the client's protocol).
  selector(sql, soap_get_int(params, "outgoing"), "l.incoming", 1);
  selector(sql, soap_get_int(params, "reached"), "l.state", 1);
  // Must come after the last condition, since ORDER BY and LIMIT close the statement.
  sql.add(" order by l.entry_id desc limit ?", {kCallerListLimit});
  result rows = query(sql);
  for (int r = 0; r < rows.rows(); ++r) {
    XMLRPC_VALUE item = XMLRPC_CreateVector(nullptr, xmlrpc_vector_struct);
    XMLRPC_VectorAppendInt(item, "entry_id", int_of(rows.at(r, "entry_id")));
    add_column(item, "number", rows.at(r, "number"));
    add_column(item, "time", rows.at(r, "time"));
    add_column(item, "line", rows.at(r, "line"));
    for (const char* column : {"source", "incoming", "internal", "state", "mark", "duration", "winner"})
      XMLRPC_VectorAppendInt(item, column, int_of(rows.at(r, column)));
    XMLRPC_AddValueToVector(list, item);
  }
  // A missed call is an incoming one with state 0. The time and internal conditions are appended
  // below, which works because this text ends inside its WHERE clause.
  db_sql missed(
      "select count(*) AS n, max(l.\"time\") AS latest from callerlist l where l.pbx_user = ? and "
      "l.incoming = 1 and l.state = 0",
      {ext});
  std::string since = text_param(params, "checkformissed");
  if (!since.empty()) missed.add(" and l.\"time\" > ?", {since});
  // Internal calls count as missed only when the client asks for them.
  if (!soap_get_bool(params, "checkmissedinternal")) missed.add(" and l.internal = 0");
  // An aggregate without GROUP BY yields one row even when no call matches; count is then 0 and
  // max is null, which is why "latest" is sent only for n above 0.
  result counted = query(missed);
  int n = int_of(counted.at(0, "n"));
  XMLRPC_VectorAppendInt(reply, "missed", n);
  if (n > 0) add_column(reply, "latest", counted.at(0, "latest"));
  return reply;
}

namespace {

// Collects the integers of the "entry_id" array. A missing or non-array member gives an empty
// result and elements of other types are dropped, so [7, "8", 9] yields 7 and 9.
std::vector<int> entry_ids(XMLRPC_VALUE params) {
  std::vector<int> out;
  XMLRPC_VALUE ids = soap_member(params, "entry_id");
  if (ids && XMLRPC_GetValueType(ids) == xmlrpc_vector)
    for (XMLRPC_VALUE v = XMLRPC_VectorRewind(ids); v; v = XMLRPC_VectorNext(ids))
      if (XMLRPC_GetValueType(v) == xmlrpc_int) out.push_back(XMLRPC_GetValueInt(v));
  return out;
}

}  // namespace

// Deletes the listed entries of one extension in a single transaction, so either the whole list
// takes effect or none of it. On success the reply stays null.
XMLRPC_VALUE contact_delete_from_caller_list(XMLRPC_REQUEST request, soap_call_context& context) {
  XMLRPC_VALUE reply = nullptr;
  user_object* user = soap_check_login(request, context, &reply);
  if (!user) return reply;
  XMLRPC_VALUE params = soap_params(request);
  std::string ext = text_param(params, "ext");
  if (!user_has_right(*user, "phone", ext)) return reply;
  auto view = writer("callerlist");
  bool ok = view && dbvh_transaction_begin(*view, false);
  // After the first failure ok short-circuits the remaining deletes. The pbx_user condition ties
  // each id to the extension whose right was checked above.
  for (int id : entry_ids(params))
    ok = ok && change(*view, {"delete from callerlist where entry_id = ? and pbx_user = ?", {id, ext}});
  // The commit is tried only when every step succeeded, and a failed commit takes the same path as
  // a failed delete.
  if (!ok || !dbvh_transaction_commit(*view)) {
    // ok is also false when no view was obtained, so the pointer is tested before the rollback.
    if (view) dbvh_transaction_rollback(*view);
    soap_set_fault(&reply, kDatabaseError);
  }
  return reply;
}

// Marks entries by id alone. The request names no extension here, so each row's own extension is
// looked up and checked, unlike in the delete above.
XMLRPC_VALUE contact_update_caller_list(XMLRPC_REQUEST request, soap_call_context& context) {
  XMLRPC_VALUE reply = nullptr;
  user_object* user = soap_check_login(request, context, &reply);
  if (!user) return reply;
  auto view = writer("callerlist");
  bool ok = view && dbvh_transaction_begin(*view, false);
  for (int id : entry_ids(soap_params(request))) {
    // Only rows of the caller's own "phone" extensions are marked.
    result row = query({"select l.pbx_user AS pbx_user from callerlist l where l.entry_id = ?", {id}});
    // An unknown entry or one without the right is passed over and leaves ok unchanged, so the
    // other entries are still marked and committed.
    if (row.rows() == 0 || !row.at(0, "pbx_user") || !user_has_right(*user, "phone", row.at(0, "pbx_user"))) continue;
    ok = ok && change(*view, {"update callerlist set mark = 1 where entry_id = ?", {id}});
  }
  if (!ok || !dbvh_transaction_commit(*view)) {
    if (view) dbvh_transaction_rollback(*view);
    soap_set_fault(&reply, kDatabaseError);
  }
  return reply;
}
}  // namespace nv::contact_soap
