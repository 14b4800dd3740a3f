/*
 * Keeps the PBX's call-charge records in an SQLite file: it builds and extends the schema, turns
 * pool records into rows, moves rows between call tables and schedules the reading. A scheduled
 * run posts a job script carrying the last stored id; its function step calls bill_pool_to_db,
 * which stores the pool "local" in stdbill and advances that id in one transaction, so the next
 * script continues from there. Archives are further tables of the same layout, and triggers keep
 * each table's month counts in step with its rows. The functions that fetch the connection
 * themselves get it from the server's registry, so bill_db_open has to run before them.
 */
#include "server/db/bill_db.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

#include "platform/smt/smt.h"
#include "server/core/cron.h"
#include "server/core/param_line.h"
#include "server/core/safe_string.h"
#include "server/core/server_state.h"
#include "server/core/settings.h"
#include "server/core/text_log.h"
#include "server/core/utilities.h"
#include "server/db/contact_callerlist.h"
#include "server/db/db_meta.h"
#include "server/pbxlink/bill_pool.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxlink/job_common.h"
#include "server/pbxlink/job_func.h"
#include "server/pbxmodel/pbx_extension_numbers.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_numbers.h"
#include "server/pbxmodel/pbx_text.h"

namespace nv {

namespace {

// One layout for stdbill, trash and every archive table, with the four
// indexes named after the table.
const char* const call_table_template =
    "CREATE TABLE %1 (id INTEGER, \"time\" TIMESTAMP, number TEXT, lineno INTEGER, line TEXT, linename TEXT, "
    "\"user\" INTEGER, username TEXT, carrier TEXT, s0 INTEGER, duration INTEGER, costs FLOAT, ucosts FLOAT, "
    "incoming INTEGER, oldflag INTEGER, project_id INTEGER, object_id INTEGER, PRIMARY KEY (id, \"time\"));\n"
    "CREATE INDEX %1_number ON %1 (number);\n"
    "CREATE INDEX %1_time ON %1 (\"time\");\n"
    "CREATE INDEX %1_user ON %1 (\"user\");\n"
    "CREATE INDEX %1_carrier ON %1 (carrier);\n"
    "CREATE INDEX %1_user_time ON %1 (\"user\", \"time\");\n";

// The index a user's month counts read (the rows of his extensions by time),
// for a call table of an older file.
const char* const user_time_index = "CREATE INDEX IF NOT EXISTS %1_user_time ON %1 (\"user\", \"time\");\n";

// The per-month counts of a call table, kept in bill_months by triggers in
// the writer's own statement (so in its transaction): every insert, delete
// and change of the time, by this server or any other writer of the file.
// The statements cannot conflict, so an outer OR IGNORE changes nothing.
const char* const month_count_template =
    "CREATE TRIGGER %1_months_insert AFTER INSERT ON %1 BEGIN "
    "INSERT INTO bill_months (tablename, month, count) SELECT '%1', ifnull(substr(new.\"time\", 1, 7), ''), 0 "
    "WHERE NOT EXISTS (SELECT 1 FROM bill_months WHERE tablename = '%1' AND month = ifnull(substr(new.\"time\", 1, "
    "7), '')); "
    "UPDATE bill_months SET count = count + 1 WHERE tablename = '%1' AND month = ifnull(substr(new.\"time\", 1, 7), "
    "''); END;\n"
    "CREATE TRIGGER %1_months_delete AFTER DELETE ON %1 BEGIN "
    "UPDATE bill_months SET count = count - 1 WHERE tablename = '%1' AND month = ifnull(substr(old.\"time\", 1, 7), "
    "''); "
    "DELETE FROM bill_months WHERE tablename = '%1' AND month = ifnull(substr(old.\"time\", 1, 7), '') AND count "
    "<= 0; END;\n"
    "CREATE TRIGGER %1_months_update AFTER UPDATE OF \"time\" ON %1 BEGIN "
    "UPDATE bill_months SET count = count - 1 WHERE tablename = '%1' AND month = ifnull(substr(old.\"time\", 1, 7), "
    "''); "
    "DELETE FROM bill_months WHERE tablename = '%1' AND month = ifnull(substr(old.\"time\", 1, 7), '') AND count "
    "<= 0; "
    "INSERT INTO bill_months (tablename, month, count) SELECT '%1', ifnull(substr(new.\"time\", 1, 7), ''), 0 "
    "WHERE NOT EXISTS (SELECT 1 FROM bill_months WHERE tablename = '%1' AND month = ifnull(substr(new.\"time\", 1, "
    "7), '')); "
    "UPDATE bill_months SET count = count + 1 WHERE tablename = '%1' AND month = ifnull(substr(new.\"time\", 1, 7), "
    "''); END;\n";

// Must exist before a row is written to a call table, because the triggers write here. Rows
// without a time are counted under the month ''.
const char* const month_table =
    "CREATE TABLE bill_months (tablename TEXT, month TEXT, count INTEGER, PRIMARY KEY (tablename, month));\n";

// The template with "%1" replaced by the table name.
std::string with_table(const char* sql_template, std::string_view table) {
  // The name goes in verbatim, both as an identifier and inside SQL string literals, so callers
  // pass only call table names. With arch_7, "CREATE INDEX %1_time ON %1" becomes "CREATE INDEX
  // arch_7_time ON arch_7".
  std::string out;
  for (const char* p = sql_template; *p; ++p) {
    // At the last character p[1] is the terminating zero, so looking one ahead stays inside the
    // string.
    if (p[0] == '%' && p[1] == '1') {
      out += table;
      // Steps over the '1'; the loop's own increment steps over the '%'.
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

// The month counts of an existing call table: its triggers and its counts.
std::string month_counts_of(std::string_view table) {
  // For a table that already has rows; a new, empty one needs only the triggers. The month
  // expression has to stay the same as in the triggers, ifnull included, or a later delete would
  // look for a month row that this count never made. GROUP BY 2 groups by that expression, the
  // second result column.
  return with_table(month_count_template, table) +
         with_table(
             "INSERT INTO bill_months (tablename, month, count) SELECT '%1', ifnull(substr(\"time\", 1, 7), "
             "''), count(*) FROM %1 GROUP BY 2;\n",
             table);
}

// The seeded rows matter to the code below. Storing only updates last_id, so its row 0 must be
// there, and archive ids 0 and 1 are taken by the two built-in tables, so the first archive
// created gets id 2.
const char* const other_tables =
    "CREATE TABLE filter (id INTEGER PRIMARY KEY, owner TEXT, \"type\" INTEGER, active INTEGER, p1 TEXT, p2 TEXT, "
    "p3 TEXT, p4 TEXT);\n"
    "CREATE TABLE meta (\"key\" TEXT, \"value\" TEXT);\n"
    "INSERT INTO meta (\"key\", \"value\") VALUES ('version', '2');\n"
    "CREATE TABLE archive (id INTEGER PRIMARY KEY, archivename TEXT, tablename TEXT);\n"
    "INSERT INTO archive (id, archivename, tablename) VALUES (0, 'stdbill', 'stdbill');\n"
    "INSERT INTO archive (id, archivename, tablename) VALUES (1, 'trash', 'trash');\n"
    "CREATE TABLE last_id (object_id INTEGER PRIMARY KEY, last_id INTEGER);\n"
    "INSERT INTO last_id (object_id, last_id) VALUES (0, 0);\n"
    "CREATE TABLE objects (object_id INTEGER PRIMARY KEY, name TEXT, \"desc\" TEXT, number TEXT);\n";

// A transaction of one of this layer's operations: its own when none is
// open on the connection, else the open one is joined (the caller commits
// it, and a failed statement has rolled it back already, which the caller
// hears of through the result).
class bill_transaction {
 public:
  // SQLite's autocommit is on exactly when no transaction is open. If the begin fails, ok_ stays
  // false and exec and commit refuse from then on. When an open transaction is joined,
  // ignore_conflicts has no effect.
  bill_transaction(sqlite3* db, bool ignore_conflicts) : view_(dbvh_new(db, "bill_txn", nullptr, false, "")) {
    if (sqlite3_get_autocommit(db))
      own_ = ok_ = dbvh_transaction_begin(*view_, ignore_conflicts);
    else
      ok_ = true;
  }
  // Callers rely on this for their early returns: leaving a function without commit undoes
  // everything it did, provided the transaction was its own. A joined one is left to whoever
  // opened it.
  ~bill_transaction() {
    if (own_ && view_->in_transaction) dbvh_transaction_rollback(*view_);
  }
  bool ok() const { return ok_; }
  dbvh& view() { return *view_; }
  // Runs one statement; a failure ends the transaction (rolled back).
  bool exec(const db_sql& statement) {
    // After one failure the remaining statements are skipped, so a half-done operation cannot go
    // on outside its transaction.
    if (!ok_) return false;
    ok_ = dbvh_exec(*view_, statement);
    if (!ok_ && own_) dbvh_transaction_rollback(*view_);
    return ok_;
  }
  // For a joined transaction, true means only that the changes are pending; they become lasting
  // when the outer caller commits.
  bool commit() {
    if (!ok_) return false;
    if (!own_) return !sqlite3_get_autocommit(view_->db);  // still open: nothing failed
    ok_ = dbvh_transaction_commit(*view_);
    return ok_;
  }

 private:
  std::unique_ptr<dbvh> view_;
  // True only if this object began the transaction and therefore has to end it.
  bool own_ = false;
  // Once false it stays false, since exec and commit both return early on it.
  bool ok_ = false;
};

// Null when the server state holds no pool registry, so users of the result have to allow for a
// missing pool.
cfg_pool* local_pool() {
  cfgp_registry* pools = server().pools;
  return pools ? cfgp_registry_find(pools, "local") : nullptr;
}

std::string two_decimals(double value) {
  char text[48];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// Ten to the power of decimals, so 3 gives 1000; zero or less gives 1.
double scale_of(int decimals) {
  double scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  return scale;
}

std::string quoted(std::string_view table) { return db_quote_name(table); }

}  // namespace

// ---- schema -------------------------------------------------------------------

namespace {

// Whether the view's rows of sqlite_master name the table.
bool row_is_table(const dbvh& view, const std::string& name) {
  // The view holds tables and indexes alike, so a matching name alone is not enough; the type has
  // to be compared too.
  for (const dbvh_row& row : view.rows)
    if (row.values.get_or_empty("name") == name && std::string_view(row.values.get_or_empty("type")) == "table")
      return true;
  return false;
}

}  // namespace

// Meant for a table that starts empty: the triggers count from the first insert, so no initial
// count is taken. The name is pasted into the SQL unquoted.
std::string bill_call_table_sql(std::string_view table) {
  return with_table(call_table_template, table) + with_table(month_count_template, table);
}

bool bill_is_call_table_name(std::string_view table) {
  if (table == "stdbill" || table == "trash") return true;
  // After "arch_" come 1 to 20 digits: size 5 is the bare prefix and 25 is the prefix plus 20. So
  // "arch_12" passes, while "arch_", "arch_1a" and "filter" do not. Names that pass can be put
  // into SQL text as they are.
  if (!table.starts_with("arch_") || table.size() == 5 || table.size() > 25) return false;
  for (char c : table.substr(5))
    if (c < '0' || c > '9') return false;
  return true;
}

// Chooses by the version in meta: with none the file is left alone, 0 creates the whole schema,
// and any other value only adds what the file lacks. False means the schema could not be read or
// written.
bool bill_db_schema(sqlite3* db) {
  const std::optional<int> version = db_meta_version(db);
  if (!version) {
    // A meta table without a version: not ours to change.
    log_printf("bill database: no version in table meta; the schema is left as it is\n");
    return true;
  }
  // Version 2 is the only schema; a file written before the month counts
  // and the user-time indexes existed gets them, for every call table.
  if (*version != 0) {
    auto view = dbvh_new(db, "bill_schema", "sqlite_master", false, "name");
    if (!dbvh_query(*view, db_sql("SELECT name, type FROM sqlite_master WHERE type IN ('table', 'index')")))
      return false;
    // Tables and indexes share this one set, so it answers both whether bill_months exists and
    // whether a table has its user-time index.
    std::set<std::string> names;
    for (const dbvh_row& row : view->rows) names.insert(row.values.get_or_empty("name"));
    // The table stands for the triggers and counts as well, because all of them are added in one
    // transaction. Adding them again would fail on the trigger names, which are created without IF
    // NOT EXISTS.
    const bool counted = names.count("bill_months") > 0;
    std::string batch = counted ? "" : month_table;
    for (const std::string& name : names) {
      if (row_is_table(*view, name) && bill_is_call_table_name(name)) {
        if (!counted) batch += month_counts_of(name);
        // Checked apart from the counts, since a file can have those and still lack this index.
        if (!names.count(name + "_user_time")) batch += with_table(user_time_index, name);
      }
    }
    // A file that is up to date gets no write transaction when it is opened.
    if (batch.empty()) return true;
    if (!dbvh_transaction_begin(*view, false)) return false;
    if (!dbvh_exec(*view, db_sql(batch))) {
      // Nothing may be left half added: a bill_months without all its triggers would pass for
      // complete at the next open.
      dbvh_transaction_rollback(*view);
      log_printf("bill database: the month counts and indexes could not be added\n");
      return false;
    }
    return dbvh_transaction_commit(*view);
  }
  auto view = dbvh_new(db, "bill_schema", "meta", false, "key");
  if (!dbvh_transaction_begin(*view, false)) return false;
  // The month table comes first because the call tables' triggers refer to it. The version row is
  // written in the same transaction as the tables, so a file never claims version 2 while some of
  // them are missing.
  db_sql batch(month_table + bill_call_table_sql("stdbill") + bill_call_table_sql("trash") + other_tables);
  if (!dbvh_exec(*view, batch)) {
    dbvh_transaction_rollback(*view);
    log_printf("bill database: the tables could not be created\n");
    return false;
  }
  return dbvh_transaction_commit(*view);
}

// The result of mkdir is not looked at, since the folder normally exists already; if it could not
// be made, the open below fails and is logged. The journal mode is set only on a writable database
// because changing it writes to the file.
sqlite3* bill_db_open(db_registry& registry) {
  std::string folder = settings_get("path:dbf", "dbf");
  ::mkdir(folder.c_str(), 0777);
  sqlite3* db = db_registry_open(registry, bill_db_name, folder + "/bill.db", bill_db_schema);
  if (!db) {
    log_fault("could not open the call-charge database %s/bill.db: the call-charge application is off", folder.c_str());
    return db;
  }
  // Prints and exports read the records on a worker's connection for
  // seconds; with a write-ahead log that reading never holds up the server
  // storing new records (a rollback journal would make each store wait).
  if (sqlite3_db_readonly(db, "main") == 0) sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  return db;
}

// Null without a registry; callers take a null connection as the call-charge application being
// off.
sqlite3* bill_db() {
  const db_registry* registry = server().databases;
  return registry ? db_registry_find(*registry, bill_db_name) : nullptr;
}

// ---- PBX time -----------------------------------------------------------------

std::string bill_time_text(unsigned long pbx_seconds) {
  unsigned char d[6];
  pbx_time_to_date(static_cast<long>(pbx_seconds), d);
  // Two-digit years turn at 96: 95 gives 2095, 96 gives 1996 and 24 gives 2024.
  const int year = d[0] < 96 ? 2000 + d[0] : 1900 + d[0];
  char text[32];
  // The fixed width with leading zeros matters: text order is then time order, and the first seven
  // characters are the month that the triggers and month queries cut out.
  std::snprintf(text, sizeof text, "%.4i-%.2i-%.2i %.2i:%.2i:%.2i", year, d[1], d[2], d[3], d[4], d[5]);
  return text;
}

// Fills only the time bytes 3 to 5 and leaves the date bytes alone. 3725 seconds give 1, 2, 5.
// Hours stop at 255 because they must fit a byte, while minutes and seconds carry on: 1000000
// seconds, 277 hours, give 255, 46, 40.
int pbx_seconds_to_hms(unsigned long seconds, unsigned char out[6]) {
  const unsigned long hours = seconds / 3600;
  out[3] = static_cast<unsigned char>(hours > 255 ? 255 : hours);
  out[4] = static_cast<unsigned char>(seconds / 60 % 60);
  out[5] = static_cast<unsigned char>(seconds % 60);
  return 1;
}

// ---- archives and moves -----------------------------------------------------

long long bill_archive_create(sqlite3* db, std::string_view name) {
  // Returns the new archive's id, or -1 on failure. The row is inserted before its table exists
  // because the table is named after the id that SQLite assigns; tablename is filled in last. One
  // transaction covers all three steps, so no archive row is left without a table.
  if (!db) return -1;
  bill_transaction txn(db, false);
  if (!txn.exec(db_sql("insert into archive (archivename) values (?)", {name}))) return -1;
  // Has to be read before another insert on this connection replaces it. The id column is the
  // INTEGER PRIMARY KEY and so equals the rowid.
  const long long id = sqlite3_last_insert_rowid(db);
  const std::string table = "arch_" + std::to_string(id);
  if (!txn.exec(db_sql(bill_call_table_sql(table)))) return -1;
  if (!txn.exec(db_sql("update archive set tablename=? where id=?", {table, id}))) return -1;
  return txn.commit() ? id : -1;
}

bool bill_archive_delete(sqlite3* db, long long archive_id) {
  // Ids 0 and 1 stand for stdbill and trash, which must never be dropped.
  if (!db || archive_id < 2) return false;
  bill_transaction txn(db, false);
  if (!txn.exec(db_sql("delete from archive where id = ?", {archive_id}))) return false;
  // Reports on the latest statement only, so it has to follow the delete directly. An unknown id
  // ends here, before the drop is tried.
  if (sqlite3_changes(db) != 1) return false;
  const std::string table = "arch_" + std::to_string(archive_id);
  if (!txn.exec(db_sql("drop table " + quoted(table)))) return false;
  // Dropping a table removes its triggers without firing them, so its month rows have to be
  // deleted explicitly.
  if (!txn.exec(db_sql("delete from bill_months where tablename = ?", {table}))) return false;
  return txn.commit();
}

// Without a condition the maintained counts are read, which avoids scanning the call table; a
// condition can only be answered by counting the rows themselves. Both forms return the columns
// count and month in ascending order of month.
db_sql bill_month_counts_sql(std::string_view table, const std::optional<db_sql>& condition) {
  if (!condition)
    return db_sql(
        "select count AS count, month AS month from bill_months where tablename = ? and count > 0 order "
        "by month asc",
        {std::string(table)});
  // A table name cannot be a bound parameter, so it goes in as quoted text. The condition follows
  // "where" directly and therefore must not be empty. It needs no parentheses, as nothing is
  // joined to it with AND.
  db_sql q("select count(*) as count, substr(\"time\", 1, 7) as month from " + quoted(table) + " where ");
  return q.append(*condition).add(" group by substr(\"time\", 1, 7) order by month asc");
}

// Empty for a null connection, a failed query, an unknown id or a row whose tablename is still
// NULL.
std::optional<std::string> bill_archive_table(sqlite3* db, long long archive_id) {
  if (!db) return std::nullopt;
  auto view = dbvh_new(db, "bill_archive", "archive", false, "id");
  if (!dbvh_query(*view, db_sql("select tablename from archive where id = ?", {archive_id})) || view->rows.empty())
    return std::nullopt;
  const char* table = view->rows.front().values.get("tablename");
  if (!table) return std::nullopt;
  return std::string(table);
}

bool bill_records_move(sqlite3* db, std::string_view from, std::string_view to,
                       const std::optional<db_sql>& condition) {
  // Equal names must be refused: every row would find its own key in the "target", and the delete
  // would empty the table.
  if (!db || !bill_is_call_table_name(from) || !bill_is_call_table_name(to) || from == to) return false;
  const std::string f = quoted(from), t = quoted(to);
  bill_transaction txn(db, false);
  // SELECT * depends on all call tables having the same columns in the same order. A row whose id
  // and time the target already holds is skipped, so the target's version stays, and the delete
  // then takes the source row away as well.
  db_sql insert("INSERT OR IGNORE INTO " + t + " SELECT * FROM " + f);
  db_sql remove("DELETE FROM " + f + " WHERE ");
  // A missing or empty condition moves all rows.
  if (condition && !condition->text.empty()) {
    insert.add(" WHERE (").append(*condition).add(")");
    // The parentheses keep an OR inside the condition together: without them, "a OR b AND EXISTS
    // ..." would delete rows matching a even if they had not reached the target.
    remove.add("(").append(*condition).add(") AND ");
  }
  // Only rows whose key the target holds leave the source.
  remove.add("EXISTS (SELECT 1 FROM " + t + " AS target WHERE target.id = " + f + ".id AND target.\"time\" = " + f +
             ".\"time\")");
  // The insert has to come first because the delete looks for each key in the target. The triggers
  // of both tables adjust their month counts along the way.
  if (!txn.exec(insert) || !txn.exec(remove)) return false;
  // Covers the whole target, not just the rows moved now.
  if (!txn.exec(db_sql("update " + t + " set oldflag=1 where oldflag=0"))) return false;
  return txn.commit();
}

// ---- reading the PBX's records ------------------------------------------------

int bill_last_id() {
  // Returns 0 without a database or without the row, the same value a new file is seeded with.
  sqlite3* db = bill_db();
  if (!db) return 0;
  auto view = dbvh_new(db, "bill_last_id", "last_id", false, "object_id");
  if (!dbvh_query(*view, db_sql("select * from last_id where object_id=0")) || view->rows.empty()) return 0;
  return std::atoi(view->rows.front().values.get_or_empty("last_id"));
}

std::string bill_currency_text() {
  const cfg_pool* pool = local_pool();
  // Gives an empty text until the PBX configuration has been loaded.
  if (!pool || !pool->loaded) return "";
  std::string text;
  cfgp_get_string(pool, 3, 6, 0, text);
  if (text.size() > 15) text.resize(15);
  return text;
}

bill_charge_settings bill_charge_settings_of(const cfg_pool* pool) {
  bill_charge_settings s;
  // Without a pool both factors stay 6. Being equal they cancel out, so the recomputed costs then
  // match the plain ones.
  uint16_t base = 6, custom = 6;
  if (!pool) {
    // Nothing read from the PBX yet: the defaults.
  } else if (pbx_feature(pool, "floatcost")) {
    // With "floatcost" the number of decimals comes from the pool; without it, it is fixed at 2.
    uint8_t decimals = 3;
    cfgp_get_byte(pool, 3, 11, 0, decimals, 3);
    cfgp_get_word(pool, 3, 5, 0, base, 61);
    cfgp_get_word(pool, 3, 2, 0, custom, 61);
    s.decimals = decimals;
  } else {
    cfgp_get_word(pool, 3, 5, 0, base, 6);
    cfgp_get_word(pool, 3, 2, 0, custom, 6);
    s.decimals = 2;
  }
  s.base_factor = base;
  s.custom_factor = custom;
  if (pool) cfgp_get_string(pool, 12, 5, 0, s.line_prefix);
  return s;
}

// 250 units are "2.50" with two decimals and "0.25" with three.
std::string bill_costs_text(const bill_charge_settings& settings, unsigned long units) {
  return two_decimals(static_cast<double>(units) / scale_of(settings.decimals));
}

std::string bill_ucosts_text(const bill_charge_settings& settings, unsigned long units) {
  // A base factor of 0 is replaced by 61, which also keeps the division below from dividing by
  // zero.
  const unsigned long long base = settings.base_factor == 0 ? 61 : settings.base_factor;
  // Multiplies before dividing to lose as little as possible; the division then drops the
  // remainder. With custom 10, base 6 and 25 units, 250 / 6 gives 41, which is "0.41" at two
  // decimals.
  const unsigned long long recomputed = static_cast<unsigned long long>(settings.custom_factor) * units / base;
  return two_decimals(static_cast<double>(recomputed) / scale_of(settings.decimals));
}

namespace {

// The number column of a record: the PBX's number without the external
// line prefix, dialled through its line when the line allows that, else in
// its dialling form behind the carrier prefix.
std::string row_number(const cfg_pool* pool, const bill_charge_settings& settings, const cbc_prefixes& cbc,
                       const std::string& number, const std::string& line, std::string& carrier) {
  // The pointer itself is kept, not just the text, because comparing it with the start of number
  // shows below whether anything was stripped.
  const char* stripped = pbx_strip_line_prefix(pool, number.c_str());
  const std::string n = stripped;
  carrier.clear();
  // Done before any return, so the caller gets the carrier whichever form the number takes.
  cbc_prefix_part(cbc, n, carrier);
  // A line prefix is configured but this number came without it: it is stored unchanged. This
  // compares addresses, not characters.
  if (!settings.line_prefix.empty() && stripped == number.c_str()) return number;
  std::string out;
  if (pbx_dial_via_line(pool, out, n, line)) return out;
  return pbx_number_to_dial(pool, cbc_number_part(cbc, n));
}

}  // namespace

bool bill_pool_store(const bill_pool* pool) {
  sqlite3* db = bill_db();
  if (!db || !pool) return false;
  const cfg_pool* local = local_pool();
  const bill_charge_settings settings = bill_charge_settings_of(local);
  cbc_prefixes cbc;
  cbc_load_prefixes(cbc);

  auto view = dbvh_new(db, "bill_store", "stdbill", false, "_ROWID_");
  // Conflicts are ignored here, unlike in the archive operations, so a record read a second time
  // does not make the whole store fail on its key of id and time.
  if (!dbvh_transaction_begin(*view, true)) return false;
  // Runs before the inserts, which write oldflag 0, so afterwards 0 marks only rows of this store.
  // An empty pool still turns every earlier row old.
  if (!dbvh_exec(*view, db_sql("update stdbill set oldflag=1 where oldflag=0"))) return false;
  // Stays -1 when the pool has no records, and last_id is then left untouched.
  int last = -1;
  safe_string text;
  std::string carrier;
  for (const bill_record& r : pool->records) {
    dbvh_row& row = dbvh_add_row(*view, row_new);
    row.dirty = true;
    prop_list& v = row.values;
    v.set("id", std::to_string(r.id));
    v.set("time", bill_time_text(r.timestamp));
    std::string line, linename;
    // For line numbers above 100 no text is looked up: line and linename stay empty, while lineno
    // still records the number.
    if (r.line <= 100) {
      text.clear();
      pbx_text_line_name(local, r.line, text);
      line = text.str();
      text.clear();
      pbx_text_line(local, r.line, text, 0);
      linename = text.str();
    }
    // The length is bounded because the field may fill its array without a terminating zero.
    const std::string number(r.number, strnlen(r.number, 31));
    // Also fills carrier, so it has to run before the carrier column is set.
    v.set("number", row_number(local, settings, cbc, number, line, carrier));
    v.set("lineno", std::to_string(r.line));
    v.set("line", line);
    v.set("linename", linename);
    // The extension's number is stored, not the index r.user that the record carries.
    v.set("user", std::to_string(pbx_info_extension_number(local, r.user)));
    text.clear();
    pbx_text_extension(local, r.user, text, 0);
    v.set("username", text.view());
    v.set("carrier", carrier);
    v.set("s0", std::to_string(r.s0));
    v.set("duration", std::to_string(r.duration));
    v.set("costs", bill_costs_text(settings, r.units));
    v.set("ucosts", bill_ucosts_text(settings, r.units));
    v.set("incoming", r.incoming ? "1" : "0");
    v.set("oldflag", "0");
    v.set("project_id", std::string_view(r.project, strnlen(r.project, 15)));
    v.set("object_id", "0");
    if (!dbvh_flush(*view)) return false;  // the failed statement rolled back
    // Rows are written and dropped one by one, so the view never holds more than the current
    // record.
    dbvh_clear_rows(*view);
    // The id of the last record in pool order, not necessarily the highest.
    last = r.id;
  }
  // In the same transaction as the rows: if storing fails, the id does not advance and the next
  // script asks for the same records again.
  if (last >= 0 && !dbvh_exec(*view, db_sql("update last_id set last_id=? where object_id=0", {last}))) return false;
  return dbvh_transaction_commit(*view);
}

// Job function without use for its two arguments. A missing pool or a failed store gives the job
// an error code, but a missing database counts as success.
int bill_pool_to_db(const char*, int) {
  bill_pool* pool = bill_pool_find(server().bill_pools, "local");
  if (!pool) return JOB_CODE_MISSING;
  // Without the database the call-charge application is off: nothing to do.
  if (!bill_db()) return 0;
  return bill_pool_store(pool) ? 0 : JOB_CODE_UNEXPECTED;
}

// Takes the second and third comma-separated fields after '=': "G=1,40,200" gives fill 40 and
// second 200. A null keyword gives -2 for both, and a missing '=' or field gives -1. When
// clearing, fill is 0 in every case, while second is still taken from the keyword.
void bill_ring_state_of(const char* keyword, bool clearing, int& fill, int& second) {
  if (!keyword) {
    fill = clearing ? 0 : -2;
    second = -2;
    return;
  }
  const char* equals = std::strchr(keyword, '=');
  if (!equals) {
    fill = clearing ? 0 : -1;
    second = -1;
    return;
  }
  std::vector<std::string> pieces;
  std::string piece;
  // The loop has no end condition because the terminating zero must also close a piece; stopping
  // at it earlier would lose the last field.
  for (const char* p = equals + 1;; ++p) {
    if (*p == ',' || *p == 0) {
      pieces.push_back(piece);
      piece.clear();
      if (*p == 0) break;
    } else {
      piece += *p;
    }
  }
  fill = pieces.size() > 1 ? std::atoi(pieces[1].c_str()) : -1;
  second = pieces.size() > 2 ? std::atoi(pieces[2].c_str()) : -1;
  if (clearing) fill = 0;
}

// The argument "clear" selects the clearing form; anything else, null included, is a plain query.
// It returns 0 even when there is no pool to update.
int bill_ringbuffer_query(const char* argument, int job) {
  const bool clearing = argument && std::strcmp(argument, "clear") == 0;
  int fill = -1, second = -1;
  bill_ring_state_of(nvjob_get_value(job, "kw_G"), clearing, fill, second);
  // The setter takes second before fill, the reverse of bill_ring_state_of. Both are ints, so the
  // compiler would not notice a swap.
  if (bill_pool* pool = bill_pool_find(server().bill_pools, "local")) bill_pool_set_ring_state(pool, second, fill);
  return 0;
}

// ---- schedule -----------------------------------------------------------------

std::string bill_schedule_pattern() {
  // An empty pattern means that no schedule is wanted; bill_schedule_update then removes the cron
  // entry.
  if (settings_get("bill:schedule_active", "0").starts_with('0')) return "";
  // A cron expression in the settings takes precedence over the separate time and day.
  std::string cron = settings_get("bill:schedule_cron", "");
  if (!cron.empty()) return cron;
  int hours = 0, minutes = 0;
  parse_hour_minute(settings_get("bill:schedule_time", "00:00"), hours, minutes);
  const int day = settings_get_int("bill:schedule_day", "0");
  char pattern[48];
  // Time 06:30 with day 3 gives "30 6 * * 3"; a day outside 1 to 7 becomes '*', meaning daily.
  std::snprintf(pattern, sizeof pattern, "%i %i * * %c", minutes, hours, day >= 1 && day <= 7 ? '0' + day : '*');
  return pattern;
}

// The pattern is worked out only here, so a change of the schedule settings takes effect when this
// is called again.
bool bill_schedule_update() {
  const std::string pattern = bill_schedule_pattern();
  if (pattern.empty()) return cron_remove("bill");
  return cron_add(
      "bill", pattern, [](const std::string&) { bill_schedule_run(); }, "");
}

std::string bill_read_job_script() {
  std::string line = "create ";
  // Has to equal the number of job entries that follow.
  write_kv(line, "num", "5");
  write_kv(line, "job1", "job_connect 0 c 9997:" + settings_get("admin:msn", "59"));
  write_kv(line, "job2", "job_rvd 0 bill_r");
  // The last id is read while the script is built, so each run needs a fresh script. "local" is
  // also the pool name that bill_pool_to_db looks up.
  write_kv(line, "job3", "job_bill 0 local " + std::to_string(bill_last_id()));
  // The name must match the one registered in bill_register_jobs. This step comes after the
  // records are read and before the closing job_connect.
  write_kv(line, "job4", "job_func 0 bill_pool_to_db");
  write_kv(line, "job5", "job_connect 1 d");
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

void bill_schedule_run() {
  // Without the agent there is nothing to run the script, so this run is dropped silently.
  if (!smt_agent_find("jobthread")) return;
  smt_thread* t = smt_thread_new("jobthread", "read_bill");
  if (!t) return;
  const std::string script = bill_read_job_script();
  // The size includes the terminating zero, so the receiver gets a complete C string.
  smt_event_post(t->queue, SMT_NO_QUEUE, "CREATE", script.c_str(), script.size() + 1);
}

// The functions are registered before the schedule is set, so a scheduled script finds
// bill_pool_to_db by name.
void bill_register_jobs() {
  job_func_register("bill_pool_to_db", bill_pool_to_db);
  job_func_register("bill_ringbuffer_query", bill_ringbuffer_query);
  bill_schedule_update();
}

}  // namespace nv
