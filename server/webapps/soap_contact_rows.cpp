// The plumbing of the SOAP contact methods: the rows of a query on the
// kernel thread's connection or a worker's own, the read snapshot of a
// look-up, picture files and the visibility rules of contacts.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "server/core/charset.h"
#include "server/core/db_view.h"
#include "server/core/text_log.h"
#include "server/core/users.h"
#include "server/db/contact_db.h"
#include "server/webapps/soap.h"
#include "server/webapps/soap_contact_rows.h"

namespace nv::contact_soap {

// ---- small helpers ------------------------------------------------------------

std::string text_param(XMLRPC_VALUE params, const char* name) { return soap_get_string(params, name).value_or(""); }

// The caller's name as contact.db holds the names of owners and reminded
// users: UTF-8 (the accounts keep it in Latin-9).
std::string db_name(const user_object& user) { return latin9_to_utf8(user.name); }

void add_string(XMLRPC_VALUE v, const char* name, const std::string& text) {
  XMLRPC_VectorAppendString(v, name, text.c_str(), static_cast<int>(text.size()));
}
// A member from a column: left out when the column is NULL.
void add_column(XMLRPC_VALUE v, const char* name, const char* cell) {
  if (cell) XMLRPC_VectorAppendString(v, name, cell, 0);
}
int int_of(const char* cell) { return cell ? std::atoi(cell) : 0; }

thread_local const worker_reads* t_worker = nullptr;

result query(const db_sql& sql) {
  result r;
  sqlite3* db = t_worker ? t_worker->db : contact_db();
  if (!db) return r;
  r.q = dbq_new(db);
  r.ok = dbq_query(*r.q, sql);
  if (!r.ok && r.q->error) {
    if (t_worker)
      *t_worker->log_lines += "soap: SQL error: " + *r.q->error + "\n";
    else
      log_printf("soap: SQL error: %s\n", r.q->error->c_str());
  }
  return r;
}

int vocabulary_language() { return t_worker ? t_worker->language : contact_language_id(); }

void image_file(const std::string& id, std::string& out) {
  if (!t_worker) return contact_image_path(id, out, false);
  out = t_worker->image_folder + "/con_" + id + ".img";
}

// A statement that changes rows; false (logged) when it failed.
bool change(dbvh& view, const db_sql& sql) { return dbvh_exec(view, sql); }

std::unique_ptr<dbvh> writer(const char* table) {
  sqlite3* db = contact_db();
  return db ? dbvh_new(db, "soap", table, false, "id") : nullptr;
}

read_snapshot::read_snapshot() {
  if (t_worker) {
    // Through the connection's kept statements, parsed once. The read
    // begins at once (a BEGIN alone waits for the first read), so that the
    // file's state is known before the first query: what the thread keeps
    // from earlier look-ups is found by it.
    if (t_worker->db && sqlite3_get_autocommit(t_worker->db)) worker_q_ = dbq_new(t_worker->db);
    open_ = worker_q_ && dbq_exec_text(*worker_q_, "BEGIN");
    if (open_) dbq_exec_text(*worker_q_, "PRAGMA schema_version");
    return;
  }
  view_ = writer("contact");
  open_ = view_ && dbvh_transaction_begin(*view_, false);
}

read_snapshot::~read_snapshot() {
  if (!open_) return;
  if (worker_q_)
    dbq_exec_text(*worker_q_, "COMMIT");
  else
    dbvh_transaction_commit(*view_);
}

bool read_whole_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::stringstream s;
  s << in.rdbuf();
  out = s.str();
  return true;
}

// Writes the bytes (created or replaced through a temporary file, so that a
// reader never sees half a picture) or, without bytes, removes the file.
bool store_file(const std::string& path, const std::string& folder, const char* bytes, int length) {
  if (length <= 0) return std::remove(path.c_str()) == 0 || errno == ENOENT;
  ::mkdir(folder.c_str(), 0777);
  std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(bytes, length);
    out.close();
    if (!out) {
      std::remove(temporary.c_str());
      return false;
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

const char* base64_of(XMLRPC_VALUE v, int& length) {
  length = 0;
  if (!v || XMLRPC_GetValueType(v) != xmlrpc_base64) return nullptr;
  length = XMLRPC_GetValueStringLen(v);
  return XMLRPC_GetValueBase64(v);
}

// ---- visibility -----------------------------------------------------------------

db_sql rule(const user_object& user, bool change_it) {
  return contact_rule(contact_reader_of(user), change_it ? contact_perm_change : contact_perm_read, "c");
}

// The export's wider test: the owner, or any sharing bit.
db_sql export_rule(const user_object& user) {
  contact_reader reader = contact_reader_of(user);
  if (reader.admin) return db_sql("1");
  return db_sql("(c.owner = ? COLLATE NOCASE OR (c.permissions & 3) != 0)", {db_name(user)});
}

// A LIKE test of the column for "contains the text".
db_sql contains(const std::string& column, const std::string& text) {
  return db_sql(column + " LIKE " + db_pattern_placeholder + db_like_escape_clause, {"%" + db_like_escape(text) + "%"});
}

}  // namespace nv::contact_soap
