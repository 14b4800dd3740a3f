// Database view layer over SQLite 3: every SQL statement of the server goes
// through it.
//
//   db_registry  open databases by name;
//   dbq          one statement, run into a complete result table or compiled
//                and stepped row by row into a view;
//   dbvh         the rows of one table or query held in memory as property
//                lists, with a per-row editing state machine and statement
//                builders that write changed rows back, and transactions.
//
// Values reach SQL only as bound parameters: every statement is our own
// text with "?" placeholders and a list of values (db_args). Composed SQL
// (a filter condition, a sort order) is built from our own fragments only
// (db_sql). The files hold UTF-8: bound texts are converted from the
// server's Latin-9 and read texts back to it here, in one place, except on
// connections whose texts are UTF-8 (db_set_utf8_texts: contact.db's),
// where they pass unchanged.
//
// Every connection has a busy time-out and at most one open transaction,
// owned by one view; a statement that fails inside it rolls it back.
//
// Connections of the registry keep their prepared statements, keyed by the
// SQL text, and reuse them (reset, values cleared) instead of parsing the
// text again; they are finalized when the connection is closed.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "server/core/msg_log.h"
#include "server/core/pairs.h"
#include "server/core/prop_list.h"

namespace nv {

// ---- bound values and composed statements --------------------------------------

// One value bound to a "?" of a statement: a Latin-9 text, an integer or
// NULL (a null const char* binds NULL too).
class db_arg {
 public:
  db_arg(std::nullptr_t) {}
  db_arg(const char* text) {
    if (text) value_ = std::string(text);
  }
  db_arg(std::string_view text) : value_(std::string(text)) {}
  db_arg(const std::string& text) : value_(text) {}
  db_arg(std::string&& text) : value_(std::move(text)) {}
  db_arg(int number) : value_(static_cast<long long>(number)) {}
  db_arg(long number) : value_(static_cast<long long>(number)) {}
  db_arg(long long number) : value_(number) {}
  db_arg(unsigned number) : value_(static_cast<long long>(number)) {}
  db_arg(bool) = delete;

  bool is_null() const { return std::holds_alternative<std::monostate>(value_); }
  const std::string* text() const { return std::get_if<std::string>(&value_); }
  const long long* number() const { return std::get_if<long long>(&value_); }

 private:
  std::variant<std::monostate, long long, std::string> value_;
};
using db_args = std::vector<db_arg>;

// A statement or a piece of one: our own SQL text and the values of its
// placeholders, in order.
struct db_sql {
  std::string text;
  db_args args;

  db_sql() = default;
  db_sql(std::string sql, db_args values = {}) : text(std::move(sql)), args(std::move(values)) {}
  db_sql(const char* sql, db_args values = {}) : text(sql), args(std::move(values)) {}
  // Appends our own SQL text and the values of its placeholders.
  db_sql& add(std::string_view fragment, db_args values = {});
  db_sql& append(const db_sql& part);
};

// A user text as the body of a LIKE pattern: "\", "%" and "_" escaped with
// a backslash; the statement says LIKE ? ESCAPE '\' (db_like_escape_clause).
std::string db_like_escape(std::string_view text);
inline constexpr const char* db_like_escape_clause = " ESCAPE '\\'";
// The placeholder of a LIKE or GLOB pattern that begins with a wildcard. For
// a bare "?" there, SQLite prepares the statement again every time the
// parameter gets a new value, to look for an index range of the pattern's
// beginning; such a pattern has none, and the new prepare took about a
// quarter of a directory search. Written as an expression, the parameter
// keeps the statement as prepared.
inline constexpr const char* db_pattern_placeholder = "CAST(? AS TEXT)";
// A column or table name in double quotes (inner double quotes doubled).
std::string db_quote_name(std::string_view name);

// ---- database registry ------------------------------------------------------

// Creates or upgrades the schema; false when that failed (the database is
// then closed and not registered).
using db_schema_hook = std::function<bool(sqlite3*)>;
// How long a statement waits for a lock another process holds.
inline constexpr int db_busy_timeout_ms = 5000;

struct db_record {
  sqlite3* db = nullptr;
  std::string path;
  db_schema_hook schema_hook;
  ~db_record();
};

struct db_registry {
  kvg_table databases{13};
};

std::unique_ptr<db_registry> db_registry_new();
// Opens (creating when absent) the file, registers it under the name and
// runs the schema hook on it. Null when SQLite cannot open it, when the file
// is not an SQLite 3 database (an SQLite 2 file is named as such and left
// untouched) or when the schema hook fails.
sqlite3* db_registry_open(db_registry& registry, std::string_view name, const std::string& path,
                          db_schema_hook schema_hook);
sqlite3* db_registry_find(const db_registry& registry, std::string_view name);
// Closes every database.
void registry_free(std::unique_ptr<db_registry>& registry);
// How many prepared statements the connection keeps for reuse (0 for a
// connection not opened through a registry).
std::size_t db_cached_statements(sqlite3* db);

// A connection of its own for work on a worker thread (a PDF print, a CSV
// export): the file of a registry's connection (db_file_of, read on the
// kernel thread), opened for reading with the registry's busy time-out,
// for use by one thread at a time.
// Null when it cannot be opened. Such a connection keeps no statements,
// unless keep_statements: a worker's connection that serves many small
// queries of few shapes (the directory's searches) keeps them as the
// registry's connections do, for as long as it is open.
struct db_connection_close {
  void operator()(sqlite3* db) const;
};
using db_connection = std::unique_ptr<sqlite3, db_connection_close>;
db_connection db_open_reader(const std::string& path, bool keep_statements = false);
// The same for writing (the file must exist): a worker's writes beside the
// registry's connection, which wait for each other's transactions.
db_connection db_open_writer(const std::string& path);
std::string db_file_of(sqlite3* db);
// The state of the file as the connection's open read transaction sees it:
// equal in a later transaction of the same connection only when no commit
// to the file came between, from this connection or any other; for what a
// thread keeps read from the file from one request to the next. Unknown
// (connection 0, equal to nothing) outside a read transaction and on a
// connection that keeps no statements.
struct db_snapshot_key {
  std::uint64_t connection = 0;
  unsigned version = 0;
  bool known() const { return connection != 0; }
  bool operator==(const db_snapshot_key& other) const {
    return known() && connection == other.connection && version == other.version;
  }
};
db_snapshot_key db_snapshot_key_of(sqlite3* db);

// The connection takes and gives its texts as UTF-8, unchanged (until it
// is closed), instead of the server's Latin-9.
void db_set_utf8_texts(sqlite3* db);
// Whether texts of the connection are UTF-8 on this thread now.
bool db_texts_utf8(sqlite3* db);
// While one lives on a thread, the texts of such a connection are Latin-9
// there, for an ISO-8859-15 page: a character Latin-9 lacks is read as its
// numeric character reference ("&#321;"), and such references in a bound
// text are stored as their characters, so that a page shows and posts back
// every character.
class db_latin9_scope {
 public:
  db_latin9_scope();
  ~db_latin9_scope();
  // Whether one is open on this thread.
  static bool open();
  db_latin9_scope(const db_latin9_scope&) = delete;
  db_latin9_scope& operator=(const db_latin9_scope&) = delete;
};

// ---- query handle -------------------------------------------------------------

struct dbvh;

struct dbq {
  sqlite3* db = nullptr;
  sqlite3_stmt* statement = nullptr;
  std::optional<std::string> error;
  int result_code = -1;
  // Row 0 holds the column names, rows 1..rows the data, row-major: each
  // cell's text, NUL-ended, one after the other in cells, and where it
  // starts in starts (null_cell for NULL). One buffer for the whole result
  // instead of a string per cell.
  static constexpr std::size_t null_cell = static_cast<std::size_t>(-1);
  std::string cells;
  std::vector<std::size_t> starts;
  int rows = 0;
  int columns = 0;
  dbvh* owner = nullptr;
  // The SQL text the compiled statement came from, when it goes back to the
  // connection's statement cache after use (dbq_finalize) instead of being
  // finalized.
  std::optional<std::string> cache_key;

  explicit dbq(sqlite3* d) : db(d) {}
  dbq(const dbq&) = delete;
  dbq& operator=(const dbq&) = delete;
  ~dbq();
};

std::unique_ptr<dbq> dbq_new(sqlite3* db);
void dbq_reset(dbq& q);
// Runs the statements of the text (values bound in order across them) into
// the result table. The number of values must match the placeholders.
bool dbq_query(dbq& q, std::string_view sql, const db_args& args);
bool dbq_query(dbq& q, const db_sql& statement);
bool dbq_exec_text(dbq& q, const std::string& text);
// Data row 0 is the first data row.
const char* dbq_cell(const dbq& q, int row, int column);
// Row 0 holds the column names; null beyond rows or columns.
const char* dbq_cell_at(const dbq& q, int row, int column);
int dbq_column_index(const dbq& q, std::string_view name);
int dbq_row_count(const dbq& q);
int dbq_column_count(const dbq& q);
long long dbq_last_insert_id(const dbq& q);
// One statement, compiled with its values bound.
bool dbq_query_vh_compile(dbq& q, dbvh& view, const db_sql& statement);
bool dbq_step_into_view(dbq& q, bool append);
// A column of the row dbq_step_into_view stepped to, as Latin-9 text;
// nullopt for NULL or without a current row. Columns count from 0.
std::optional<std::string> dbq_row_value(const dbq& q, int column);
int dbq_row_columns(const dbq& q);
void dbq_finalize(dbq& q);
bool dbq_query_vh(dbq& q, dbvh& view, const db_sql& statement);
void dbq_set_trace(bool on);
bool dbq_trace_enabled();

// ---- view handler -------------------------------------------------------------

enum dbvh_row_state { row_clean = 0, row_new = 1, row_editing = 2, row_changed = 3, row_delete = 4 };
enum dbvh_edit_state { edit_idle = 0, edit_row = 1, edit_new = 2, edit_confirm_delete = 3 };

struct dbvh_row {
  prop_list values;
  std::optional<prop_list> backup;
  int state = row_clean;
  bool dirty = false;
  dbvh* owner = nullptr;
  int index = 0;
};

struct dbvh_registry;

struct dbvh {
  std::list<dbvh_row> rows;
  int row_count = 0;
  sqlite3* db = nullptr;
  std::string view_name;
  std::string key_column;
  std::optional<std::string> table;
  prop_list params;
  bool auto_key = false;
  int edit_state = edit_idle;
  bool keep_edits = false;
  // This view owns the connection's open transaction.
  bool in_transaction = false;
  // Set by a transaction begun with ignore_conflicts: SQLite 3 has no
  // transaction-wide conflict clause, so the row statements of such a
  // transaction carry "OR IGNORE" themselves.
  bool ignore_conflicts = false;
  int flushed = 0;
  bool silent = false;
  std::unique_ptr<dbq> query;
  std::function<bool(dbvh&, const char*)> op_select;
  std::function<bool(dbvh&, dbvh_row&)> op_delete;
  std::function<bool(dbvh&, dbvh_row&)> op_insert;
  std::function<bool(dbvh&, dbvh_row&)> op_update;
  dbvh_registry* registry = nullptr;

  dbvh() = default;
  dbvh(const dbvh&) = delete;
  dbvh& operator=(const dbvh&) = delete;
  ~dbvh();
};

// The message log that SQL errors of views go to (the web request cycle
// sets the log of the request it serves); null: none.
void dbvh_set_message_log(msg_log* log);
msg_log* dbvh_message_log();

std::unique_ptr<dbvh> dbvh_new(sqlite3* db, std::string_view view_name, const char* table, bool auto_key,
                               std::string_view key_column);
// Rolls an open transaction back ("dbvh_delete: rollback!") and frees.
void dbvh_delete(std::unique_ptr<dbvh>& view);
void dbvh_clear_rows(dbvh& view);
dbvh_row& dbvh_add_row(dbvh& view, int state);
// The rows of from become the view's, clean, in their order: taken over, not
// copied (from is left without rows). The view's earlier rows are gone.
void dbvh_take_rows(dbvh& view, dbvh& from);
dbvh_row* dbvh_first_row(dbvh& view);
bool dbvh_query(dbvh& view, const db_sql& statement);
bool dbvh_exec(dbvh& view, const db_sql& statement);
bool dbvh_query_begin(dbvh& view, const db_sql& statement);
dbvh_row* dbvh_query_next(dbvh& view);
bool dbvh_select(dbvh& view, const char* argument);
// Writes the dirty rows back; true when every row tried succeeded. A row
// whose statement failed stays in the view with its state and dirty mark,
// so the failure is reported and the edit is not lost.
bool dbvh_flush(dbvh& view);
// False when this view or another one has a transaction open on the
// connection: transactions do not nest.
bool dbvh_transaction_begin(dbvh& view, bool ignore_conflicts);
// The same for a transaction that reads before it writes: it takes the
// database's write lock at once ("BEGIN IMMEDIATE TRANSACTION"), waiting up
// to the busy time-out while another connection writes. A deferred one that
// read first fails at its first write at once when another connection wrote
// meanwhile or writes still (SQLite asks no busy handler then).
bool dbvh_transaction_begin_writing(dbvh& view);
// False when none is open or the commit failed (the transaction is then
// rolled back).
bool dbvh_transaction_commit(dbvh& view);
bool dbvh_transaction_rollback(dbvh& view);

void dbvh_row_edit(dbvh_row& row);
void dbvh_row_accept(dbvh_row& row);
// Returns false when the row was new and has been removed from its view
// (the reference is then dangling).
bool dbvh_row_cancel(dbvh_row& row);
void dbvh_row_mark_new(dbvh_row& row);
int dbvh_row_mark_changed(dbvh_row& row);
void dbvh_row_ask_delete(dbvh_row& row);
void dbvh_row_delete(dbvh_row& row);
void dbvh_cancel_edits(dbvh& view);
void dbvh_copy_to_clip(dbvh& clip, const dbvh_row& row);
dbvh_row* dbvh_paste_from_clip(dbvh& clip, dbvh& target);

// The statements the default row operations run (exposed for tests); an
// empty text when the row has no key value or the view no table.
db_sql dbvh_delete_statement(const dbvh& view, const dbvh_row& row);
db_sql dbvh_update_statement(const dbvh& view, const dbvh_row& row);
db_sql dbvh_insert_statement(const dbvh& view, const dbvh_row& row);

// ---- registry of views (one per web page) -------------------------------------

struct dbvh_registry {
  kvg_table views{13};
  void* page = nullptr;
  ~dbvh_registry();
};

std::unique_ptr<dbvh_registry> dbvh_registry_new(void* page);
// The registry takes the view over.
void dbvh_registry_add(dbvh_registry& registry, std::unique_ptr<dbvh> view);
dbvh* dbvh_registry_find(const dbvh_registry& registry, std::string_view name);
dbvh* dbvh_registry_find_editing(const dbvh_registry& registry);
void dbvh_registry_cancel_edits(dbvh_registry& registry);

}  // namespace nv
