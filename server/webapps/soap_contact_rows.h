// What the SOAP contact methods share: the rows of a query with their NULL
// cells, the reads of a look-up's job on the worker pool, the visibility
// rules, files, and the reply of a set of contacts. The methods themselves
// are declared here for the table of methods (soap_contact_methods.cpp).
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "server/core/db_view.h"
#include "server/core/users.h"
#include "server/db/contact_db.h"
#include "server/webapps/soap.h"

struct sqlite3;

namespace nv::contact_soap {

inline constexpr const char* kDatabaseError = "database error";

// The select list of the contact columns a ContactObject is made from.
inline constexpr std::string_view kContactColumns =
    "select c.id AS id, c.name AS name, c.firstname AS firstname, c.company AS company, c.title AS title, "
    "c.permissions AS permissions, c.middlename AS middlename, c.\"position\" AS position";

// ---- small helpers ------------------------------------------------------------

std::string text_param(XMLRPC_VALUE params, const char* name);
// The caller's name as contact.db holds the names of owners and reminded
// users: UTF-8 (the accounts keep it in Latin-9).
std::string db_name(const user_object& user);
void add_string(XMLRPC_VALUE v, const char* name, const std::string& text);
// A member from a column: left out when the column is NULL.
void add_column(XMLRPC_VALUE v, const char* name, const char* cell);
int int_of(const char* cell);

// A query's whole result with its NULL cells.
struct result {
  std::unique_ptr<dbq> q;
  bool ok = false;
  int rows() const { return ok ? dbq_row_count(*q) : 0; }
  // The position of a column, -1 when the result has none: found once for
  // the rows a reply is written from.
  int column(std::string_view name) const { return ok ? dbq_column_index(*q, name) : -1; }
  const char* cell(int row, int column) const { return ok ? dbq_cell(*q, row, column) : nullptr; }
  const char* at(int row, std::string_view column) const { return cell(row, this->column(column)); }
};

// The reads of a look-up's job on the worker pool: the worker's own
// connection to the contact database, the language of the vocabulary texts
// and the pictures' folder (both read on the kernel thread), and the lines
// the job would log. Unset on the kernel thread.
struct worker_reads {
  sqlite3* db = nullptr;
  int language = 0;
  std::string image_folder;
  std::string* log_lines = nullptr;
};
extern thread_local const worker_reads* t_worker;

result query(const db_sql& sql);
int vocabulary_language();
void image_file(const std::string& id, std::string& out);
// A statement that changes rows; false (logged) when it failed.
bool change(dbvh& view, const db_sql& sql);
std::unique_ptr<dbvh> writer(const char* table);

// Holds one read transaction for the statements of a look-up, so that the
// database is locked once per request rather than once per statement.
// Nothing when another transaction is open on the connection.
class read_snapshot {
 public:
  read_snapshot();
  ~read_snapshot();
  read_snapshot(const read_snapshot&) = delete;
  read_snapshot& operator=(const read_snapshot&) = delete;

 private:
  std::unique_ptr<dbvh> view_;
  std::unique_ptr<dbq> worker_q_;
  bool open_ = false;
};

bool read_whole_file(const std::string& path, std::string& out);
// Writes the bytes (created or replaced through a temporary file, so that a
// reader never sees half a picture) or, without bytes, removes the file.
bool store_file(const std::string& path, const std::string& folder, const char* bytes, int length);
const char* base64_of(XMLRPC_VALUE v, int& length);

// ---- visibility -----------------------------------------------------------------

db_sql rule(const user_object& user, bool change_it);
// The export's wider test: the owner, or any sharing bit.
db_sql export_rule(const user_object& user);
// A LIKE test of the column for "contains the text".
db_sql contains(const std::string& column, const std::string& text);

// ---- reply writing (soap_contact_reply.cpp) ------------------------------------------

// Appends the contacts of a result holding the contact columns, each id once.
void append_contacts(XMLRPC_VALUE array, const result& rows, bool with_image, std::set<std::string>* seen = nullptr);
// Writes the contacts of the rows of a query (holding the contact columns)
// as the array "contacts", each id once (the text of append_contacts'
// array); while the contact file is unchanged, the text written before on
// the thread for the same query (named by its text and every value it is
// made of, the user's visibility rule among them).
void write_contacts(soap_writer& w, std::string_view query, const std::function<result()>& rows);

// ---- the methods, by the file of their role -------------------------------------------

// soap_contact_lookups.cpp: the look-ups, each a step for the worker pool
// and a handler for a server without one.
soap_pool_work lookup_by_name_step(XMLRPC_REQUEST request, soap_call_context& context);
XMLRPC_VALUE lookup_by_name(XMLRPC_REQUEST request, soap_call_context& context);
soap_pool_work lookup_by_number_step(XMLRPC_REQUEST request, soap_call_context& context);
XMLRPC_VALUE lookup_by_number(XMLRPC_REQUEST request, soap_call_context& context);
soap_pool_work lookup_complex_step(XMLRPC_REQUEST request, soap_call_context& context);
XMLRPC_VALUE lookup_complex(XMLRPC_REQUEST request, soap_call_context& context);

// soap_contact_pictures.cpp: pictures, numbers, dialling and extensions.
XMLRPC_VALUE contact_set_image(XMLRPC_REQUEST request, soap_call_context& context);
XMLRPC_VALUE contact_assign_number(XMLRPC_REQUEST request, soap_call_context& context);
XMLRPC_VALUE contact_dial(XMLRPC_REQUEST request, soap_call_context& context);
XMLRPC_VALUE contact_get_ext_infos(XMLRPC_REQUEST request, soap_call_context& context);
XMLRPC_VALUE pbx_set_ext_images(XMLRPC_REQUEST request, soap_call_context& context);

// soap_contact_import.cpp: import, deletion, field info and export.
XMLRPC_VALUE contact_import(XMLRPC_REQUEST request, soap_call_context& context);
XMLRPC_VALUE contact_import_created(XMLRPC_REQUEST request, soap_call_context& context);
XMLRPC_VALUE contact_delete(XMLRPC_REQUEST request, soap_call_context& context);
XMLRPC_VALUE contact_get_field_info(XMLRPC_REQUEST request, soap_call_context& context);
XMLRPC_VALUE contact_export_method(XMLRPC_REQUEST request, soap_call_context& context);

// soap_contact_notes.cpp: scratch notes, reminders and the caller list.
XMLRPC_VALUE contact_put_scratch(XMLRPC_REQUEST request, soap_call_context& context);
XMLRPC_VALUE contact_get_scratch(XMLRPC_REQUEST request, soap_call_context& context);
XMLRPC_VALUE contact_put_reminder(XMLRPC_REQUEST request, soap_call_context& context);
XMLRPC_VALUE contact_get_reminder_list(XMLRPC_REQUEST request, soap_call_context& context);
XMLRPC_VALUE contact_delete_reminder(XMLRPC_REQUEST request, soap_call_context& context);
XMLRPC_VALUE contact_get_caller_list(XMLRPC_REQUEST request, soap_call_context& context);
XMLRPC_VALUE contact_delete_from_caller_list(XMLRPC_REQUEST request, soap_call_context& context);
XMLRPC_VALUE contact_update_caller_list(XMLRPC_REQUEST request, soap_call_context& context);

}  // namespace nv::contact_soap
