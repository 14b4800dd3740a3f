#include "server/core/db_view.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/sfl/sfl_console.h"
#include "server/core/charset.h"
#include "server/core/text_log.h"

namespace nv {

namespace {

// Worker threads run queries on connections of their own (a PDF print, a
// CSV export): the tables kept per connection are shared under one lock,
// and the message log of SQL errors is the current thread's (a worker has
// none).
std::mutex shared_lock;
std::atomic<bool> trace_on{false};
thread_local msg_log* current_log = nullptr;
// The view that owns the open transaction of each connection.
std::unordered_map<sqlite3*, dbvh*> transaction_owners;

// ---- prepared statements kept per connection --------------------------------

// Parsing and planning a statement costs more than running a small indexed
// look-up, so the connections of the registry keep their statements by SQL
// text. A statement is taken out while it runs (a nested use of the same
// text meanwhile prepares its own) and put back reset with its values
// cleared, so that it holds no lock and no old value. Statements prepared
// with sqlite3_prepare_v2 recompile themselves after a schema change.
struct text_hash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using statement_cache = std::unordered_map<std::string, sqlite3_stmt*, text_hash, std::equal_to<>>;
// A bound on what one connection keeps; composed statements of many shapes
// beyond it are finalized after use as before.
constexpr std::size_t max_cached_statements = 128;
// A connection's kept statements under a lock of their own: a connection is
// used by one thread at a time, so that lock is never waited for, where one
// lock over every connection's statements was waited for by each worker
// running its queries beside the others. A statement taken out leaves its
// text's slot empty (null), so that putting it back needs no new key.
struct kept_statements {
  std::mutex lock;
  statement_cache statements;
  // Differs for every connection that ever kept statements (db_snapshot_key).
  std::uint64_t serial = 0;
};
std::atomic<std::uint64_t> kept_serials{0};
// Under shared_lock; the entries stay where they are until their connection
// closes.
std::unordered_map<sqlite3*, std::unique_ptr<kept_statements>> statement_caches;
// Connections whose texts pass unchanged as UTF-8 (db_set_utf8_texts), under
// shared_lock.
std::unordered_set<sqlite3*> utf8_connections;
// Counts the changes of both tables (made under shared_lock): a thread's
// note of its last connection holds while the count is the one it was taken
// at, so that a query takes no lock shared by the threads to find them.
std::atomic<std::uint64_t> connections_version{1};

struct connection_note {
  sqlite3* db = nullptr;
  std::uint64_t version = 0;
  kept_statements* kept = nullptr;
  bool utf8 = false;
};
thread_local connection_note t_note;

// Callers: under shared_lock, after changing either table.
void connections_changed() { connections_version.fetch_add(1, std::memory_order_release); }

const connection_note& note_of(sqlite3* db) {
  if (t_note.db == db && t_note.version == connections_version.load(std::memory_order_acquire)) return t_note;
  std::lock_guard<std::mutex> l(shared_lock);
  t_note.db = db;
  t_note.version = connections_version.load(std::memory_order_relaxed);
  auto cache = statement_caches.find(db);
  t_note.kept = cache == statement_caches.end() ? nullptr : cache->second.get();
  t_note.utf8 = utf8_connections.contains(db);
  return t_note;
}

// Callers: under shared_lock.
void keep_statements_of(sqlite3* db) {
  auto& kept = statement_caches[db];
  if (!kept) {
    kept = std::make_unique<kept_statements>();
    kept->serial = kept_serials.fetch_add(1, std::memory_order_relaxed) + 1;
  }
  connections_changed();
}

sqlite3_stmt* take_cached(sqlite3* db, std::string_view sql) {
  kept_statements* kept = note_of(db).kept;
  if (!kept) return nullptr;
  std::lock_guard<std::mutex> l(kept->lock);
  auto it = kept->statements.find(sql);
  if (it == kept->statements.end()) return nullptr;
  return std::exchange(it->second, nullptr);
}

// Puts a statement back for reuse, or finalizes it when the connection
// keeps none (or the text's slot is taken or the cache is full).
void give_back(sqlite3* db, std::string_view sql, sqlite3_stmt* statement) {
  if (!statement) return;
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  if (kept_statements* kept = note_of(db).kept) {
    std::lock_guard<std::mutex> l(kept->lock);
    auto it = kept->statements.find(sql);
    if (it != kept->statements.end()) {
      if (!it->second) {
        it->second = statement;
        return;
      }
    } else if (kept->statements.size() < max_cached_statements) {
      kept->statements.emplace(std::string(sql), statement);
      return;
    }
  }
  sqlite3_finalize(statement);
}

void drop_cached_statements(sqlite3* db) {
  std::unique_ptr<kept_statements> dropped;
  {
    std::lock_guard<std::mutex> l(shared_lock);
    auto cache = statement_caches.find(db);
    if (cache == statement_caches.end()) return;
    dropped = std::move(cache->second);
    statement_caches.erase(cache);
    connections_changed();
  }
  for (auto& [text, statement] : dropped->statements)
    if (statement) sqlite3_finalize(statement);
}

// Without its count of allocated memory, SQLite's allocations take no lock
// that every connection shares (nothing here asks for that count).
void configure_library() {
  static std::once_flag once;
  std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
}

bool only_blanks(std::string_view rest) { return rest.find_first_not_of(" \t\r\n;") == std::string_view::npos; }

// SQL errors of a view go to the current message log unless it is silent.
void report_error(const dbvh& view, const std::optional<std::string>& error) {
  if (view.silent || !error) return;
  msg_log_add(current_log, 1, "SQL Error", *error, false);
}

// Failures of the file rather than of a statement (a full disk, an I/O
// error, a file turned read-only or damaged) are said once per incident: the
// first failure is logged with the file's name, the next ones stay quiet
// until a change to the database succeeds again.
std::map<sqlite3*, bool> file_faults;

bool is_file_fault(int rc) {
  switch (rc & 0xff) {
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_READONLY:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM: return true;
    default: return false;
  }
}

void note_failure(sqlite3* db, int rc) {
  if (!db || !is_file_fault(rc)) return;
  {
    std::lock_guard<std::mutex> l(shared_lock);
    bool& known = file_faults[db];
    if (known) return;
    known = true;
  }
  const char* file = sqlite3_db_filename(db, "main");
  log_fault("sqlite error on %s: %s; changes to it fail until this is mended (disk space, permissions, the file)",
            file && *file ? file : "(memory)", sqlite3_errstr(rc));
}

// A change that reached the file: a write outside a transaction, or a commit.
void note_success(sqlite3* db, sqlite3_stmt* statement) {
  if (!statement || !sqlite3_get_autocommit(db)) return;
  {
    std::lock_guard<std::mutex> l(shared_lock);
    if (file_faults.empty()) return;
  }
  std::string_view text = sqlite3_sql(statement) ? sqlite3_sql(statement) : "";
  text.remove_prefix(std::min(text.find_first_not_of(" \t\r\n"), text.size()));
  auto starts = [&](std::string_view word) {
    if (text.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
      if (std::toupper(static_cast<unsigned char>(text[i])) != word[i]) return false;
    return true;
  };
  if (!sqlite3_stmt_readonly(statement) || starts("COMMIT") || starts("END")) {
    std::lock_guard<std::mutex> l(shared_lock);
    file_faults.erase(db);
  }
}

// A statement failed: a transaction open on the connection is rolled back
// (SQLite may have done so already) and its view forgets it, so that its
// commit reports the failure instead of storing half a batch.
void roll_back_after_failure(sqlite3* db) {
  bool open = !sqlite3_get_autocommit(db);
  if (open) {
    sfl_console_print("statement failed inside a transaction: rollback");
    sqlite3_exec(db, "ROLLBACK TRANSACTION", nullptr, nullptr, nullptr);
  }
  std::lock_guard<std::mutex> l(shared_lock);
  auto it = transaction_owners.find(db);
  if (it == transaction_owners.end()) return;
  it->second->in_transaction = false;
  it->second->ignore_conflicts = false;
  transaction_owners.erase(it);
}

// ---- the texts' form ---------------------------------------------------------

// The Latin-9 scopes open on this thread (db_latin9_scope).
thread_local int latin9_scopes = 0;

enum class text_form { latin9, latin9_refs, utf8 };

text_form form_of(sqlite3* db) {
  if (!note_of(db).utf8) return text_form::latin9;
  return latin9_scopes ? text_form::latin9_refs : text_form::utf8;
}
text_form form_of(sqlite3_stmt* statement) { return form_of(sqlite3_db_handle(statement)); }

// The same appended to out, a UTF-8 text without a copy of its own. An
// integer is written here as SQLite writes it (plain decimal), without the
// text SQLite would otherwise allocate for it.
// The cell's type is passed where the caller has asked for it already.
void append_cell_text(std::string& out, sqlite3_stmt* statement, int column, text_form form, int type) {
  if (type == SQLITE_INTEGER) {
    char digits[24];
    char* end = std::to_chars(digits, digits + sizeof digits, sqlite3_column_int64(statement, column)).ptr;
    out.append(digits, end);
    return;
  }
  const unsigned char* value = sqlite3_column_text(statement, column);
  if (!value) return;
  std::string_view text(reinterpret_cast<const char*>(value),
                        static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
  // A NUL another program wrote into a UTF-8 text would end it for every
  // reader of the cell: it reads as U+FFFD, as a reply writes the other
  // control characters, and what follows it stays.
  std::string without_nul;
  if (form != text_form::latin9 && std::memchr(text.data(), 0, text.size())) {
    for (char c : text) {
      if (c)
        without_nul += c;
      else
        without_nul += "\xEF\xBF\xBD";
    }
    text = without_nul;
  }
  switch (form) {
    case text_form::utf8: out += text; return;
    case text_form::latin9_refs: out += utf8_to_latin9_refs(text); return;
    default: out += utf8_to_latin9(text); return;
  }
}

std::string cell_text(sqlite3_stmt* statement, int column, text_form form) {
  std::string out;
  append_cell_text(out, statement, column, form, sqlite3_column_type(statement, column));
  return out;
}

// Binds the next values of args (from position next) to the statement's
// placeholders; false when there are too few.
bool bind_values(sqlite3_stmt* statement, const db_args& args, std::size_t& next, std::string& error) {
  int count = sqlite3_bind_parameter_count(statement);
  const text_form form = count ? form_of(statement) : text_form::latin9;
  for (int i = 1; i <= count; ++i) {
    if (next >= args.size()) {
      error = "fewer values than placeholders";
      return false;
    }
    const db_arg& arg = args[next++];
    int rc;
    if (const std::string* text = arg.text()) {
      // On a UTF-8 connection a text that is not UTF-8 is one of the
      // server's own Latin-9 texts (an account's name): converted. Texts
      // beyond Latin-9 go composed (NFC), so that a name is stored and
      // compared in one form whatever the client wrote.
      std::string utf8 = form == text_form::latin9_refs                 ? utf8_nfc(latin9_refs_to_utf8(*text))
                         : form == text_form::utf8 && utf8_valid(*text) ? utf8_nfc(*text)
                                                                        : latin9_to_utf8(*text);
      rc = sqlite3_bind_text(statement, i, utf8.data(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
    } else if (const long long* number = arg.number()) {
      rc = sqlite3_bind_int64(statement, i, *number);
    } else {
      rc = sqlite3_bind_null(statement, i);
    }
    if (rc != SQLITE_OK) {
      error = sqlite3_errstr(rc);
      return false;
    }
  }
  return true;
}

void trace_statement(const char* function, std::string_view sql, const db_args& args) {
  if (!trace_on) return;
  sfl_console_print("%s: %.*s [%zu values]", function, static_cast<int>(sql.size()), sql.data(), args.size());
}

bool is_written_column(const dbvh& view, std::string_view name) {
  if (name.starts_with("tmp_")) return false;
  return !(view.auto_key && name == view.key_column);
}

// " WHERE key=?" with the key value; nullopt when the row has no key value,
// so that a statement without a key never reaches every row of the table.
std::optional<db_sql> key_clause(const dbvh& view, const dbvh_row& row) {
  const char* key = row.values.get(view.key_column);
  if (!key) return std::nullopt;
  return db_sql(" WHERE " + db_quote_name(view.key_column) + "=?", {key});
}

bool run_row_statement(dbvh& view, const db_sql& statement) {
  if (statement.text.empty()) {
    report_error(view, std::string("row has no value for the key column ") + view.key_column);
    return false;
  }
  dbq q(view.db);
  bool ok = dbq_query(q, statement);
  if (!ok) report_error(view, q.error);
  return ok;
}

bool default_select(dbvh& view, const char*) {
  if (!view.table) return false;
  return dbvh_query(view, db_sql("select * from " + db_quote_name(*view.table)));
}

bool default_delete(dbvh& view, dbvh_row& row) { return run_row_statement(view, dbvh_delete_statement(view, row)); }

bool default_update(dbvh& view, dbvh_row& row) { return run_row_statement(view, dbvh_update_statement(view, row)); }

bool default_insert(dbvh& view, dbvh_row& row) {
  if (!run_row_statement(view, dbvh_insert_statement(view, row))) return false;
  if (view.auto_key) {
    std::string id = std::to_string(sqlite3_last_insert_rowid(view.db));
    row.values.set(view.key_column, id);
    view.params.set(view.key_column, id);
  }
  return true;
}

bool run_transaction_statement(dbvh& view, const char* text) {
  dbq q(view.db);
  bool ok = dbq_exec_text(q, text);
  if (!ok) report_error(view, q.error);
  return ok;
}

void forget_transaction(dbvh& view) {
  view.in_transaction = false;
  view.ignore_conflicts = false;
  std::lock_guard<std::mutex> l(shared_lock);
  auto it = transaction_owners.find(view.db);
  if (it != transaction_owners.end() && it->second == &view) transaction_owners.erase(it);
}

// What the first bytes of an existing file say it is.
enum class file_kind { empty_or_absent, sqlite3, sqlite2, other };

file_kind database_file_kind(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return file_kind::empty_or_absent;
  char head[48] = {};
  std::size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  if (n == 0) return file_kind::empty_or_absent;
  std::string_view text(head, n);
  if (text.starts_with(std::string_view("SQLite format 3\0", 16))) return file_kind::sqlite3;
  if (text.starts_with("** This file contains an SQLite 2")) return file_kind::sqlite2;
  return file_kind::other;
}

}  // namespace

// ---- bound values and composed statements --------------------------------------

db_sql& db_sql::add(std::string_view fragment, db_args values) {
  text += fragment;
  for (auto& v : values) args.push_back(std::move(v));
  return *this;
}

db_sql& db_sql::append(const db_sql& part) {
  text += part.text;
  args.insert(args.end(), part.args.begin(), part.args.end());
  return *this;
}

std::string db_like_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\' || c == '%' || c == '_') out += '\\';
    out += c;
  }
  return out;
}

std::string db_quote_name(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// ---- database registry ------------------------------------------------------

db_record::~db_record() {
  if (db) {
    {
      std::lock_guard<std::mutex> l(shared_lock);
      transaction_owners.erase(db);
      file_faults.erase(db);
      utf8_connections.erase(db);
      connections_changed();
    }
    drop_cached_statements(db);
    sqlite3_close(db);
  }
}

std::unique_ptr<db_registry> db_registry_new() {
  configure_library();
  return std::make_unique<db_registry>();
}

sqlite3* db_registry_open(db_registry& registry, std::string_view name, const std::string& path,
                          db_schema_hook schema_hook) {
  log_printf("open database file %s\n", path.c_str());
  // A refused file is never written: what it is and what to do is said
  // always, not only with the debug log.
  switch (database_file_kind(path)) {
    case file_kind::sqlite2:
      log_fault(
          "fatal sqlite error: %s is an SQLite 2 database; it is left unchanged: convert it to SQLite 3 "
          "(the SQLite 2 tool's .dump read into sqlite3)",
          path.c_str());
      return nullptr;
    case file_kind::other:
      log_fault(
          "fatal sqlite error: %s is not an SQLite 3 database; it is left unchanged: restore it from a backup "
          "or move it away (a new one is made at the next start)",
          path.c_str());
      return nullptr;
    default: break;
  }
  configure_library();
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    log_fault("fatal sqlite error: %s cannot be opened: %s; check its folder's permissions", path.c_str(),
              db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close(db);
    return nullptr;
  }
  // A file the server may not write opens for reading only: said at once,
  // since every change to it fails from now on.
  if (sqlite3_db_readonly(db, "main") == 1)
    log_fault("sqlite error: %s is read-only: it is read but every change to it fails; make it writable for the server",
              path.c_str());
  sqlite3_busy_timeout(db, db_busy_timeout_ms);
  {
    std::lock_guard<std::mutex> l(shared_lock);
    keep_statements_of(db);
  }
  auto record = std::make_unique<db_record>();
  record->db = db;
  record->path = path;
  record->schema_hook = std::move(schema_hook);
  db_record* r = record.get();
  registry.databases.put(kvg::owning(name, std::move(record)));
  if (r->schema_hook && !r->schema_hook(db)) {
    log_fault(
        "fatal sqlite error: %s is left unchanged, its tables could not be set up (%s): make the file writable, "
        "or restore a damaged file from a backup",
        path.c_str(), sqlite3_errmsg(db));
    registry.databases.remove(name);
    return nullptr;
  }
  return db;
}

sqlite3* db_registry_find(const db_registry& registry, std::string_view name) {
  const kvg* pair = registry.databases.find(name);
  return pair ? pair->as<db_record>()->db : nullptr;
}

void registry_free(std::unique_ptr<db_registry>& registry) { registry.reset(); }

std::size_t db_cached_statements(sqlite3* db) {
  std::lock_guard<std::mutex> l(shared_lock);
  auto cache = statement_caches.find(db);
  if (cache == statement_caches.end()) return 0;
  std::lock_guard<std::mutex> k(cache->second->lock);
  return static_cast<std::size_t>(std::count_if(cache->second->statements.begin(), cache->second->statements.end(),
                                                [](const auto& slot) { return slot.second != nullptr; }));
}

void db_connection_close::operator()(sqlite3* db) const {
  drop_cached_statements(db);
  {
    std::lock_guard<std::mutex> l(shared_lock);
    utf8_connections.erase(db);
    connections_changed();
  }
  sqlite3_close_v2(db);
}

namespace {

// One thread uses such a connection at a time: SQLite's lock around every
// call on the connection is left out.
db_connection open_own(const std::string& path, int mode, bool keep_statements) {
  configure_library();
  sqlite3* db = nullptr;
  if (path.empty() || sqlite3_open_v2(path.c_str(), &db, mode | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, db_busy_timeout_ms);
  if (keep_statements) {
    std::lock_guard<std::mutex> l(shared_lock);
    keep_statements_of(db);
  }
  return db_connection(db);
}

}  // namespace

db_connection db_open_reader(const std::string& path, bool keep_statements) {
  return open_own(path, SQLITE_OPEN_READONLY, keep_statements);
}

db_connection db_open_writer(const std::string& path) { return open_own(path, SQLITE_OPEN_READWRITE, false); }

void db_set_utf8_texts(sqlite3* db) {
  std::lock_guard<std::mutex> l(shared_lock);
  utf8_connections.insert(db);
  connections_changed();
}

bool db_texts_utf8(sqlite3* db) { return form_of(db) == text_form::utf8; }

db_latin9_scope::db_latin9_scope() { ++latin9_scopes; }
db_latin9_scope::~db_latin9_scope() { --latin9_scopes; }
bool db_latin9_scope::open() { return latin9_scopes > 0; }

db_snapshot_key db_snapshot_key_of(sqlite3* db) {
  db_snapshot_key key;
  if (!db || sqlite3_txn_state(db, "main") != SQLITE_TXN_READ) return key;
  const kept_statements* kept = note_of(db).kept;
  unsigned version = 0;
  if (!kept || sqlite3_file_control(db, "main", SQLITE_FCNTL_DATA_VERSION, &version) != SQLITE_OK) return key;
  key.connection = kept->serial;
  key.version = version;
  return key;
}

std::string db_file_of(sqlite3* db) {
  const char* file = db ? sqlite3_db_filename(db, "main") : nullptr;
  return file ? file : "";
}

// ---- query handle -------------------------------------------------------------

dbq::~dbq() { dbq_finalize(*this); }

std::unique_ptr<dbq> dbq_new(sqlite3* db) { return std::make_unique<dbq>(db); }

void dbq_reset(dbq& q) {
  q.cells.clear();
  q.starts.clear();
  q.error.reset();
  q.rows = q.columns = 0;
  q.result_code = -1;
}

namespace {

bool fail_table_query(dbq& q, std::string error) {
  note_failure(q.db, q.result_code);
  q.error = std::move(error);
  q.cells.clear();
  q.starts.clear();
  q.rows = q.columns = 0;
  sfl_console_print("dbq_query: %s", q.error->c_str());
  roll_back_after_failure(q.db);
  return false;
}

}  // namespace

bool dbq_query(dbq& q, std::string_view sql, const db_args& args) {
  dbq_reset(q);
  trace_statement("dbq_query", sql, args);
  std::size_t next = 0;
  const char* tail = sql.data();
  const char* end = sql.data() + sql.size();
  while (tail < end) {
    sqlite3_stmt* statement = nullptr;
    // A text of exactly one statement is kept for reuse after it succeeded.
    bool whole_text = false;
    if (tail == sql.data() && (statement = take_cached(q.db, sql))) {
      tail = end;
      whole_text = true;
    } else {
      bool first = tail == sql.data();
      q.result_code = sqlite3_prepare_v2(q.db, tail, static_cast<int>(end - tail), &statement, &tail);
      if (q.result_code != SQLITE_OK) return fail_table_query(q, sqlite3_errmsg(q.db));
      if (!statement) continue;  // only blanks or a comment
      whole_text = first && only_blanks(std::string_view(tail, static_cast<std::size_t>(end - tail)));
    }
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> owned(statement, sqlite3_finalize);
    std::string error;
    if (!bind_values(statement, args, next, error)) {
      q.result_code = SQLITE_RANGE;
      return fail_table_query(q, error);
    }
    // The last statement of the text uses the last values; checked before
    // it runs, so that a miscounted statement changes nothing.
    bool last = only_blanks(std::string_view(tail, static_cast<std::size_t>(end - tail)));
    if (last && next != args.size()) {
      q.result_code = SQLITE_RANGE;
      return fail_table_query(q, "more values than placeholders");
    }
    const text_form form = form_of(statement);
    while ((q.result_code = sqlite3_step(statement)) == SQLITE_ROW) {
      int columns = sqlite3_column_count(statement);
      if (q.rows == 0 && q.columns == 0) {
        q.columns = columns;
        for (int c = 0; c < columns; ++c) {
          q.starts.push_back(q.cells.size());
          q.cells += sqlite3_column_name(statement, c);
          q.cells += '\0';
        }
      } else if (columns != q.columns) {
        return fail_table_query(q, "statements of one query return different columns");
      }
      for (int c = 0; c < columns; ++c) {
        const int type = sqlite3_column_type(statement, c);
        if (type == SQLITE_NULL) {
          q.starts.push_back(dbq::null_cell);
          continue;
        }
        q.starts.push_back(q.cells.size());
        append_cell_text(q.cells, statement, c, form, type);
        q.cells += '\0';
      }
      ++q.rows;
    }
    if (q.result_code != SQLITE_DONE) return fail_table_query(q, sqlite3_errmsg(q.db));
    note_success(q.db, statement);
    if (whole_text) give_back(q.db, sql, owned.release());
  }
  if (next != args.size()) {
    q.result_code = SQLITE_RANGE;
    return fail_table_query(q, "more values than placeholders");
  }
  q.result_code = SQLITE_OK;
  return true;
}

bool dbq_query(dbq& q, const db_sql& statement) { return dbq_query(q, statement.text, statement.args); }

bool dbq_exec_text(dbq& q, const std::string& text) { return dbq_query(q, text, {}); }

const char* dbq_cell_at(const dbq& q, int row, int column) {
  if (row < 0 || column < 0 || row > q.rows || column >= q.columns) return nullptr;
  const std::size_t start = q.starts[static_cast<std::size_t>(row * q.columns + column)];
  return start == dbq::null_cell ? nullptr : q.cells.data() + start;
}

const char* dbq_cell(const dbq& q, int row, int column) { return row < 0 ? nullptr : dbq_cell_at(q, row + 1, column); }

int dbq_column_index(const dbq& q, std::string_view name) {
  for (int i = 0; i < q.columns; ++i)
    if (std::string_view(q.cells.data() + q.starts[static_cast<std::size_t>(i)]) == name) return i;
  return -1;
}

int dbq_row_count(const dbq& q) { return q.rows; }
int dbq_column_count(const dbq& q) { return q.columns; }
long long dbq_last_insert_id(const dbq& q) { return sqlite3_last_insert_rowid(q.db); }

bool dbq_query_vh_compile(dbq& q, dbvh& view, const db_sql& statement) {
  if (q.owner) {
    sfl_console_print("query_handler in use!");
    return false;
  }
  q.owner = &view;
  q.error.reset();
  trace_statement("dbq_query_vh_compile", statement.text, statement.args);
  const char* tail = nullptr;
  std::string error;
  if ((q.statement = take_cached(q.db, statement.text))) {
    q.result_code = SQLITE_OK;
  } else {
    q.result_code =
        sqlite3_prepare_v2(q.db, statement.text.c_str(), static_cast<int>(statement.text.size()), &q.statement, &tail);
    if (q.result_code != SQLITE_OK)
      error = sqlite3_errmsg(q.db);
    else if (!q.statement || (tail && !only_blanks(tail)))
      error = "a stepped query is exactly one statement";
  }
  if (error.empty()) {
    std::size_t next = 0;
    if (bind_values(q.statement, statement.args, next, error) && next != statement.args.size())
      error = "more values than placeholders";
  }
  if (!error.empty()) {
    q.error = error;
    if (q.statement) sqlite3_finalize(q.statement);
    q.statement = nullptr;
    sfl_console_print("dbq_query_vh_compile: %s", error.c_str());
    roll_back_after_failure(q.db);
    return false;
  }
  q.cache_key = statement.text;
  return true;
}

bool dbq_step_into_view(dbq& q, bool append) {
  if (!q.owner || !q.statement) return false;
  dbvh& view = *q.owner;
  if (!append) dbvh_clear_rows(view);
  q.result_code = sqlite3_step(q.statement);
  if (q.result_code != SQLITE_ROW) {
    if (q.result_code != SQLITE_DONE) {
      q.error = sqlite3_errmsg(q.db);
      note_failure(q.db, q.result_code);
      roll_back_after_failure(q.db);
    } else {
      note_success(q.db, q.statement);
    }
    return false;
  }
  dbvh_row& row = dbvh_add_row(view, row_clean);
  int columns = sqlite3_column_count(q.statement);
  const text_form form = form_of(q.statement);
  for (int c = 0; c < columns; ++c)
    row.values.set(sqlite3_column_name(q.statement, c), cell_text(q.statement, c, form));
  return true;
}

std::optional<std::string> dbq_row_value(const dbq& q, int column) {
  if (!q.statement || q.result_code != SQLITE_ROW || column < 0 || column >= dbq_row_columns(q)) return std::nullopt;
  if (sqlite3_column_type(q.statement, column) == SQLITE_NULL) return std::nullopt;
  return cell_text(q.statement, column, form_of(q.statement));
}

int dbq_row_columns(const dbq& q) { return q.statement ? sqlite3_column_count(q.statement) : 0; }

void dbq_finalize(dbq& q) {
  // A statement that ran without an error goes back to the cache.
  if (q.statement && q.cache_key && !q.error)
    give_back(q.db, *q.cache_key, q.statement);
  else if (q.statement)
    sqlite3_finalize(q.statement);
  q.statement = nullptr;
  q.cache_key.reset();
  q.owner = nullptr;
}

bool dbq_query_vh(dbq& q, dbvh& view, const db_sql& statement) {
  if (!dbq_query_vh_compile(q, view, statement)) {
    // A compile that failed because the handle was busy keeps its owner.
    if (q.owner == &view) dbq_finalize(q);
    return false;
  }
  while (dbq_step_into_view(q, true)) {
  }
  bool ok = !q.error.has_value();
  dbq_finalize(q);
  return ok;
}

void dbq_set_trace(bool on) { trace_on = on; }
bool dbq_trace_enabled() { return trace_on; }

// ---- view handler -------------------------------------------------------------

void dbvh_set_message_log(msg_log* log) { current_log = log; }
msg_log* dbvh_message_log() { return current_log; }

dbvh::~dbvh() {
  if (in_transaction) {
    sqlite3_exec(db, "ROLLBACK TRANSACTION", nullptr, nullptr, nullptr);
    forget_transaction(*this);
  }
}

std::unique_ptr<dbvh> dbvh_new(sqlite3* db, std::string_view view_name, const char* table, bool auto_key,
                               std::string_view key_column) {
  auto view = std::make_unique<dbvh>();
  view->db = db;
  view->view_name = view_name;
  view->key_column = key_column;
  if (table) view->table = table;
  view->auto_key = auto_key;
  view->op_select = default_select;
  view->op_delete = default_delete;
  view->op_insert = default_insert;
  view->op_update = default_update;
  return view;
}

void dbvh_delete(std::unique_ptr<dbvh>& view) {
  if (!view) return;
  if (view->in_transaction) {
    sfl_console_print("dbvh_delete: rollback!");
    dbvh_transaction_rollback(*view);
  }
  view.reset();
}

void dbvh_clear_rows(dbvh& view) {
  view.rows.clear();
  view.row_count = 0;
}

dbvh_row& dbvh_add_row(dbvh& view, int state) {
  dbvh_row& row = view.rows.emplace_back();
  row.state = state;
  row.owner = &view;
  row.index = view.row_count++;
  return row;
}

void dbvh_take_rows(dbvh& view, dbvh& from) {
  dbvh_clear_rows(view);
  view.rows.splice(view.rows.end(), from.rows);
  from.row_count = 0;
  for (dbvh_row& row : view.rows) {
    row.state = row_clean;
    row.dirty = false;
    row.backup.reset();
    row.owner = &view;
    row.index = view.row_count++;
  }
}

dbvh_row* dbvh_first_row(dbvh& view) { return view.rows.empty() ? nullptr : &view.rows.front(); }

bool dbvh_query(dbvh& view, const db_sql& statement) {
  view.query.reset();
  dbq q(view.db);
  dbvh_clear_rows(view);
  bool ok = dbq_query_vh(q, view, statement);
  if (!ok) report_error(view, q.error);
  view.edit_state = edit_idle;
  return ok;
}

bool dbvh_exec(dbvh& view, const db_sql& statement) {
  view.query.reset();
  dbq q(view.db);
  bool ok = dbq_query(q, statement);
  if (!ok) report_error(view, q.error);
  view.edit_state = edit_idle;
  return ok;
}

bool dbvh_query_begin(dbvh& view, const db_sql& statement) {
  view.query = std::make_unique<dbq>(view.db);
  bool ok = dbq_query_vh_compile(*view.query, view, statement);
  if (!ok) report_error(view, view.query->error);
  view.edit_state = edit_idle;
  return ok;
}

dbvh_row* dbvh_query_next(dbvh& view) {
  if (!view.query || !dbq_step_into_view(*view.query, false)) return nullptr;
  return dbvh_first_row(view);
}

bool dbvh_select(dbvh& view, const char* argument) { return view.op_select ? view.op_select(view, argument) : false; }

bool dbvh_flush(dbvh& view) {
  bool all_ok = true;
  view.flushed = 0;
  for (auto it = view.rows.begin(); it != view.rows.end();) {
    dbvh_row& row = *it;
    if (!row.dirty || row.state < row_new || row.state > row_delete) {
      ++it;
      continue;
    }
    ++view.flushed;
    bool ok;
    if (row.state == row_delete) {
      ok = view.op_delete && view.op_delete(view, row);
      if (ok) {
        it = view.rows.erase(it);
        continue;
      }
    } else {
      ok = row.state == row_new ? (view.op_insert && view.op_insert(view, row))
                                : (view.op_update && view.op_update(view, row));
      if (ok) {
        row.state = row_clean;
        row.dirty = false;
      }
    }
    all_ok = all_ok && ok;
    ++it;
  }
  return all_ok;
}

namespace {

bool begin_transaction(dbvh& view, bool ignore_conflicts, const char* statement) {
  if (view.in_transaction) return false;
  if (!sqlite3_get_autocommit(view.db)) {
    sfl_console_print("dbvh_transaction_begin: a transaction is already open on this database");
    report_error(view, std::string("a transaction is already open on this database"));
    return false;
  }
  if (!run_transaction_statement(view, statement)) return false;
  view.in_transaction = true;
  view.ignore_conflicts = ignore_conflicts;
  {
    std::lock_guard<std::mutex> l(shared_lock);
    transaction_owners[view.db] = &view;
  }
  return true;
}

}  // namespace

bool dbvh_transaction_begin(dbvh& view, bool ignore_conflicts) {
  return begin_transaction(view, ignore_conflicts, "BEGIN TRANSACTION");
}

bool dbvh_transaction_begin_writing(dbvh& view) {
  return begin_transaction(view, false, "BEGIN IMMEDIATE TRANSACTION");
}

bool dbvh_transaction_commit(dbvh& view) {
  if (!view.in_transaction) {
    sfl_console_print("dbvh_transaction_commit: no transaction active");
    return false;
  }
  bool ok = run_transaction_statement(view, "COMMIT");
  // A failed commit has rolled back (roll_back_after_failure); either way
  // the view holds no transaction now.
  forget_transaction(view);
  return ok;
}

bool dbvh_transaction_rollback(dbvh& view) {
  if (!view.in_transaction) return false;
  run_transaction_statement(view, "ROLLBACK TRANSACTION");
  forget_transaction(view);
  return true;
}

void dbvh_row_edit(dbvh_row& row) {
  row.state = row_editing;
  row.owner->edit_state = edit_row;
  if (!row.backup) row.backup.emplace();
  row.backup->copy_from(row.values);
}

void dbvh_row_accept(dbvh_row& row) {
  row.owner->edit_state = edit_idle;
  row.dirty = true;
  if (row.backup) row.backup->copy_from(row.values);
}

bool dbvh_row_cancel(dbvh_row& row) {
  dbvh& view = *row.owner;
  view.edit_state = edit_idle;
  if (row.state == row_new) {
    view.rows.remove_if([&](const dbvh_row& r) { return &r == &row; });
    return false;
  }
  if (row.backup) {
    row.values.copy_from(*row.backup);
    row.backup.reset();
  }
  row.state = row_clean;
  return true;
}

void dbvh_row_mark_new(dbvh_row& row) {
  row.state = row_new;
  row.owner->edit_state = edit_new;
}

int dbvh_row_mark_changed(dbvh_row& row) {
  int previous = row.state;
  if (previous != row_new && previous != row_editing) {
    row.state = row_changed;
    row.dirty = true;
  }
  return previous;
}

void dbvh_row_ask_delete(dbvh_row& row) {
  row.state = row_delete;
  row.owner->edit_state = edit_confirm_delete;
}

void dbvh_row_delete(dbvh_row& row) {
  row.state = row_delete;
  row.owner->edit_state = edit_idle;
  row.dirty = true;
}

void dbvh_cancel_edits(dbvh& view) {
  if (!view.keep_edits) {
    for (auto it = view.rows.begin(); it != view.rows.end();) {
      auto next = std::next(it);
      dbvh_row_cancel(*it);
      it = next;
    }
  }
  view.keep_edits = false;
}

void dbvh_copy_to_clip(dbvh& clip, const dbvh_row& row) {
  clip.params.clear();
  dbvh_clear_rows(clip);
  clip.params.copy_from(row.owner->params);
  clip.params.set("clip_content", row.owner->table ? row.owner->table->c_str() : "?");
  dbvh_row& copy = dbvh_add_row(clip, row_clean);
  copy.values.copy_from(row.values);
}

dbvh_row* dbvh_paste_from_clip(dbvh& clip, dbvh& target) {
  dbvh_row* pasted = nullptr;
  if (dbvh_row* source = dbvh_first_row(clip)) {
    dbvh_row& row = dbvh_add_row(target, row_new);
    dbvh_row_accept(row);
    row.values.copy_from(source->values);
    pasted = &row;
  }
  dbvh_clear_rows(clip);
  clip.params.clear();
  return pasted;
}

db_sql dbvh_delete_statement(const dbvh& view, const dbvh_row& row) {
  auto key = key_clause(view, row);
  if (!key || !view.table) return {};
  return db_sql("DELETE FROM " + db_quote_name(*view.table)).append(*key);
}

db_sql dbvh_update_statement(const dbvh& view, const dbvh_row& row) {
  auto key = key_clause(view, row);
  if (!key || !view.table) return {};
  db_sql out(std::string(view.ignore_conflicts ? "UPDATE OR IGNORE " : "UPDATE ") + db_quote_name(*view.table) +
             " SET ");
  bool first = true;
  for (const kv& pair : row.values) {
    if (!is_written_column(view, pair.name)) continue;
    if (!first) out.add(",");
    first = false;
    out.add(db_quote_name(pair.name) + "=?", {pair.value.view()});
  }
  return out.append(*key);
}

db_sql dbvh_insert_statement(const dbvh& view, const dbvh_row& row) {
  if (!view.table) return {};
  std::string names, marks;
  db_args values;
  for (const kv& pair : row.values) {
    if (!is_written_column(view, pair.name)) continue;
    if (!names.empty()) {
      names += ',';
      marks += ',';
    }
    names += db_quote_name(pair.name);
    marks += '?';
    values.emplace_back(pair.value.view());
  }
  return db_sql(std::string(view.ignore_conflicts ? "INSERT OR IGNORE INTO " : "INSERT INTO ") +
                    db_quote_name(*view.table) + " (" + names + ") VALUES (" + marks + ")",
                std::move(values));
}

// ---- registry of views ----------------------------------------------------------

dbvh_registry::~dbvh_registry() = default;

std::unique_ptr<dbvh_registry> dbvh_registry_new(void* page) {
  auto registry = std::make_unique<dbvh_registry>();
  registry->page = page;
  return registry;
}

void dbvh_registry_add(dbvh_registry& registry, std::unique_ptr<dbvh> view) {
  view->registry = &registry;
  std::string name = view->view_name;
  registry.views.put(kvg(name, view.release(), [](void* p) {
    std::unique_ptr<dbvh> owned(static_cast<dbvh*>(p));
    dbvh_delete(owned);
  }));
}

dbvh* dbvh_registry_find(const dbvh_registry& registry, std::string_view name) {
  const kvg* pair = registry.views.find(name);
  return pair ? pair->as<dbvh>() : nullptr;
}

dbvh* dbvh_registry_find_editing(const dbvh_registry& registry) {
  for (const kvg& pair : registry.views) {
    if (pair.as<dbvh>()->edit_state != edit_idle) return pair.as<dbvh>();
  }
  return nullptr;
}

void dbvh_registry_cancel_edits(dbvh_registry& registry) {
  for (const kvg& pair : registry.views) dbvh_cancel_edits(*pair.as<dbvh>());
}

}  // namespace nv
