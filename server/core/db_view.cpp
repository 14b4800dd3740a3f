#include "server/core/db_view.h"

#include <cstdlib>
#include <cstring>

#include "platform/sfl/sfl_console.h"
#include "server/core/text_log.h"

namespace nv {

namespace {

bool trace_on = false;
msg_log* current_log = nullptr;

std::string vformat(const char* format, va_list args) {
  char* text = sqlite3_vmprintf(format, args);
  if (!text) return {};
  std::string out(text);
  sqlite3_free(text);
  return out;
}

// SQL errors of a view go to the current message log unless it is silent.
void report_error(const dbvh& view, const std::optional<std::string>& error) {
  if (view.silent || !error) return;
  msg_log_add(current_log, 1, "SQL Error", *error, false);
}

void quote_into(std::string& out, std::string_view value) {
  out += '\'';
  for (char c : value) {
    if (c == '\'') out += '\'';
    out += c;
  }
  out += '\'';
}

bool is_written_column(const dbvh& view, std::string_view name) {
  if (name.starts_with("tmp_")) return false;
  return !(view.auto_key && name == view.key_column);
}

// " WHERE key='value'"; nullopt when the row has no key value, so that a
// statement without a key never reaches every row of the table.
std::optional<std::string> key_clause(const dbvh& view, const dbvh_row& row) {
  const char* key = row.values.get(view.key_column);
  if (!key) return std::nullopt;
  std::string out = " WHERE " + view.key_column + "=";
  quote_into(out, key);
  return out;
}

bool run_row_statement(dbvh& view, const std::string& statement) {
  if (statement.empty()) {
    report_error(view, std::string("row has no value for the key column ") + view.key_column);
    return false;
  }
  dbq q(view.db);
  bool ok = dbq_exec_text(q, statement);
  if (!ok) report_error(view, q.error);
  return ok;
}

bool default_select(dbvh& view, const char*) {
  if (!view.table) return false;
  return dbvh_query(view, "select * from %s", view.table->c_str());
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

bool run_transaction_statement(dbvh& view, const char* text, bool new_state) {
  dbq q(view.db);
  bool ok = dbq_exec_text(q, text);
  if (!ok) report_error(view, q.error);
  if (ok || view.silent) view.in_transaction = new_state;
  return ok;
}

}  // namespace

// ---- database registry ------------------------------------------------------

db_record::~db_record() {
  if (db) sqlite3_close(db);
}

std::unique_ptr<db_registry> db_registry_new() { return std::make_unique<db_registry>(); }

sqlite3* db_registry_open(db_registry& registry, std::string_view name, const std::string& path,
                          db_schema_hook schema_hook) {
  log_printf("open database file %s\n", path.c_str());
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc != SQLITE_OK) {
    log_printf("fatal sqlite error: %s\n", db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close(db);
    return nullptr;
  }
  auto record = std::make_unique<db_record>();
  record->db = db;
  record->path = path;
  record->schema_hook = std::move(schema_hook);
  db_record* r = record.get();
  registry.databases.put(kvg::owning(name, std::move(record)));
  if (r->schema_hook) r->schema_hook(db);
  return db;
}

sqlite3* db_registry_find(const db_registry& registry, std::string_view name) {
  const kvg* pair = registry.databases.find(name);
  return pair ? pair->as<db_record>()->db : nullptr;
}

void registry_free(std::unique_ptr<db_registry>& registry) { registry.reset(); }

// ---- query handle -------------------------------------------------------------

dbq::~dbq() {
  if (statement) sqlite3_finalize(statement);
}

std::unique_ptr<dbq> dbq_new(sqlite3* db) { return std::make_unique<dbq>(db); }

void dbq_reset(dbq& q) {
  q.table.clear();
  q.column_names.clear();
  q.error.reset();
  q.rows = q.columns = 0;
  q.result_code = -1;
}

static bool run_table_query(dbq& q, const std::string& text) {
  dbq_reset(q);
  if (trace_on) sfl_console_print("dbq_query_vprintf: %s", text.c_str());
  char** result = nullptr;
  char* error = nullptr;
  int rows = 0, columns = 0;
  q.result_code = sqlite3_get_table(q.db, text.c_str(), &result, &rows, &columns, &error);
  if (q.result_code != SQLITE_OK) {
    q.error = error ? error : sqlite3_errstr(q.result_code);
    sqlite3_free(error);
    sqlite3_free_table(result);
    sfl_console_print("dbq_query_vprintf: %s", q.error->c_str());
    return false;
  }
  q.rows = rows;
  q.columns = columns;
  if (result && columns > 0) {
    q.table.reserve(static_cast<std::size_t>((rows + 1) * columns));
    for (int i = 0; i < (rows + 1) * columns; ++i) {
      q.table.push_back(result[i] ? std::optional<std::string>(result[i]) : std::nullopt);
    }
    for (int c = 0; c < columns; ++c) q.column_names.push_back(result[c] ? result[c] : "");
  }
  sqlite3_free_table(result);
  return true;
}

bool dbq_query_vprintf(dbq& q, const char* format, va_list args) { return run_table_query(q, vformat(format, args)); }

bool dbq_query_printf(dbq& q, const char* format, ...) {
  va_list args;
  va_start(args, format);
  bool ok = dbq_query_vprintf(q, format, args);
  va_end(args);
  return ok;
}

bool dbq_exec_text(dbq& q, const std::string& text) { return run_table_query(q, text); }

const char* dbq_cell_at(const dbq& q, int row, int column) {
  if (row < 0 || column < 0 || row > q.rows || column >= q.columns) return nullptr;
  const auto& cell = q.table[static_cast<std::size_t>(row * q.columns + column)];
  return cell ? cell->c_str() : nullptr;
}

const char* dbq_cell(const dbq& q, int row, int column) { return row < 0 ? nullptr : dbq_cell_at(q, row + 1, column); }

int dbq_column_index(const dbq& q, std::string_view name) {
  for (std::size_t i = 0; i < q.column_names.size(); ++i) {
    if (q.column_names[i] == name) return static_cast<int>(i);
  }
  return -1;
}

int dbq_row_count(const dbq& q) { return q.rows; }
int dbq_column_count(const dbq& q) { return q.columns; }
long long dbq_last_insert_id(const dbq& q) { return sqlite3_last_insert_rowid(q.db); }

bool dbq_query_vh_compile(dbq& q, dbvh& view, const char* format, va_list args) {
  if (q.owner) {
    sfl_console_print("query_handler in use!");
    return false;
  }
  q.owner = &view;
  q.error.reset();
  std::string text = vformat(format, args);
  if (trace_on) sfl_console_print("dbq_query_vh_compile: %s", text.c_str());
  q.result_code = sqlite3_prepare_v2(q.db, text.c_str(), -1, &q.statement, nullptr);
  if (q.result_code != SQLITE_OK) {
    q.error = sqlite3_errmsg(q.db);
    sfl_console_print("dbq_query_vh_compile: %s", q.error->c_str());
    return false;
  }
  return true;
}

bool dbq_step_into_view(dbq& q, bool append) {
  if (!q.owner || !q.statement) return false;
  dbvh& view = *q.owner;
  if (!append) dbvh_clear_rows(view);
  q.result_code = sqlite3_step(q.statement);
  if (q.result_code != SQLITE_ROW) {
    if (q.result_code != SQLITE_DONE) q.error = sqlite3_errmsg(q.db);
    return false;
  }
  dbvh_row& row = dbvh_add_row(view, row_clean);
  int columns = sqlite3_column_count(q.statement);
  for (int c = 0; c < columns; ++c) {
    const unsigned char* value = sqlite3_column_text(q.statement, c);
    row.values.set(sqlite3_column_name(q.statement, c), value ? reinterpret_cast<const char*>(value) : "");
  }
  return true;
}

void dbq_finalize(dbq& q) {
  if (q.statement) sqlite3_finalize(q.statement);
  q.statement = nullptr;
  q.owner = nullptr;
}

bool dbq_query_vh(dbq& q, dbvh& view, const char* format, va_list args) {
  if (!dbq_query_vh_compile(q, view, format, args)) {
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

dbvh::~dbvh() = default;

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

dbvh_row* dbvh_first_row(dbvh& view) { return view.rows.empty() ? nullptr : &view.rows.front(); }

bool dbvh_query(dbvh& view, const char* format, ...) {
  view.query.reset();
  dbq q(view.db);
  dbvh_clear_rows(view);
  va_list args;
  va_start(args, format);
  bool ok = dbq_query_vh(q, view, format, args);
  va_end(args);
  if (!ok) report_error(view, q.error);
  view.edit_state = edit_idle;
  return ok;
}

bool dbvh_exec(dbvh& view, const char* format, ...) {
  view.query.reset();
  dbq q(view.db);
  va_list args;
  va_start(args, format);
  bool ok = dbq_query_vprintf(q, format, args);
  va_end(args);
  if (!ok) report_error(view, q.error);
  view.edit_state = edit_idle;
  return ok;
}

bool dbvh_query_begin(dbvh& view, const char* format, ...) {
  view.query = std::make_unique<dbq>(view.db);
  va_list args;
  va_start(args, format);
  bool ok = dbq_query_vh_compile(*view.query, view, format, args);
  va_end(args);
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

bool dbvh_transaction_begin(dbvh& view, bool ignore_conflicts) {
  if (view.in_transaction) return false;
  bool ok = run_transaction_statement(view, "BEGIN TRANSACTION", true);
  if (view.in_transaction) view.ignore_conflicts = ignore_conflicts;
  return ok;
}

bool dbvh_transaction_commit(dbvh& view) {
  if (!view.in_transaction) {
    sfl_console_print("dbvh_transaction_commit: no transaction active");
    return false;
  }
  bool ok = run_transaction_statement(view, "COMMIT", false);
  if (!view.in_transaction) view.ignore_conflicts = false;
  return ok;
}

bool dbvh_transaction_rollback(dbvh& view) {
  if (!view.in_transaction) return false;
  run_transaction_statement(view, "ROLLBACK TRANSACTION", false);
  if (!view.in_transaction) view.ignore_conflicts = false;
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

std::string dbvh_delete_statement(const dbvh& view, const dbvh_row& row) {
  auto key = key_clause(view, row);
  if (!key || !view.table) return {};
  return "DELETE FROM " + *view.table + *key;
}

std::string dbvh_update_statement(const dbvh& view, const dbvh_row& row) {
  auto key = key_clause(view, row);
  if (!key || !view.table) return {};
  std::string out = view.ignore_conflicts ? "UPDATE OR IGNORE " : "UPDATE ";
  out += *view.table + " SET ";
  bool first = true;
  for (const kv& pair : row.values) {
    if (!is_written_column(view, pair.name)) continue;
    if (!first) out += ',';
    first = false;
    out += pair.name + "=";
    quote_into(out, pair.value.view());
  }
  return out + *key;
}

std::string dbvh_insert_statement(const dbvh& view, const dbvh_row& row) {
  if (!view.table) return {};
  std::string names, values;
  for (const kv& pair : row.values) {
    if (!is_written_column(view, pair.name)) continue;
    if (!names.empty()) {
      names += ',';
      values += ", ";
    }
    names += pair.name;
    quote_into(values, pair.value.view());
  }
  return std::string(view.ignore_conflicts ? "INSERT OR IGNORE INTO " : "INSERT INTO ") + *view.table + " (" +
         names + ") VALUES (" + values + ")";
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

// ---- widget bindings ------------------------------------------------------------

std::unique_ptr<db_binding> db_binding_new(void* user, dbvh_row& row, std::string_view column, int kind,
                                           const char* query_text, bool mark_changed) {
  auto b = std::make_unique<db_binding>();
  b->user = user;
  b->row = &row;
  b->column = column;
  b->kind = kind;
  if (query_text) b->query_text = query_text;
  b->mark_changed = mark_changed;
  b->id = "db_" + row.owner->view_name + "_" + std::to_string(row.index) + "_" + b->column;
  if (b->id.size() > 63) b->id.resize(63);
  return b;
}

void db_binding_set(db_binding& binding, const void* value) {
  prop_list& values = binding.row->values;
  bool changed;
  if (binding.kind == 1) {
    int v = *static_cast<const int*>(value);
    changed = !values.contains(binding.column) || values.get_int(binding.column) != v;
    values.set_int(binding.column, v);
  } else {
    const char* text = static_cast<const char*>(value);
    const char* old = values.get(binding.column);
    changed = !old || std::strcmp(old, text ? text : "") != 0;
    values.set(binding.column, text);
  }
  if (binding.mark_changed && changed) dbvh_row_mark_changed(*binding.row);
}

void db_binding_get(const db_binding& binding, void* target) {
  const prop_list& values = binding.row->values;
  if (binding.kind == 1) {
    const char* text = values.get(binding.column);
    *static_cast<int*>(target) = text ? std::atoi(text) : 0;
  } else {
    *static_cast<std::string*>(target) = values.get_or_empty(binding.column);
  }
}

bool dbq_list_items(const db_binding& binding, int& position, int& value, std::string& text) {
  // One enumeration runs at a time: the handle lives in one slot.
  static std::unique_ptr<dbq> items;
  if (position < 0) {
    items.reset();
    if (!binding.query_text || !binding.row || !binding.row->owner) return false;
    items = std::make_unique<dbq>(binding.row->owner->db);
    if (!dbq_exec_text(*items, *binding.query_text)) {
      items.reset();
      return false;
    }
  }
  if (!items) return false;
  ++position;
  if (position >= items->rows) {
    items.reset();
    return false;
  }
  value = 0;
  text.clear();
  bool first = true;
  for (int c = 0; c < items->columns; ++c) {
    const char* cell = dbq_cell(*items, position, c);
    if (items->column_names[static_cast<std::size_t>(c)] == binding.column) {
      value = cell ? std::atoi(cell) : 0;
      continue;
    }
    if (!first) text += '|';
    first = false;
    text += cell ? cell : "(null)";
  }
  if (text.size() > 127) text.resize(127);
  return true;
}

}  // namespace nv
