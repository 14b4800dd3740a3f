// The call-charge database "bill.db": the schema, the conversion of the
// PBX's call-charge records into rows of the table stdbill, the archive
// tables, the last record number read, the PBX's charge ring-buffer state
// and the scheduled reading of charges from the PBX.
#pragma once

#include <sqlite3.h>

#include <optional>
#include <string>
#include <string_view>

#include "server/core/db_view.h"

struct bill_pool;
struct bill_record;
struct cfg_pool;

namespace nv {

struct db_registry;

// Registry name of the database and the only schema version.
inline constexpr const char* bill_db_name = "bill";
inline constexpr int bill_db_version = 2;

// The schema hook: a new file (no meta table, or version 0) gets every
// table in one transaction; a meta table without a version row is used
// unchanged. False when a step failed (nothing is left half created).
bool bill_db_schema(sqlite3* db);
// Opens "bill.db" in the folder of "path:dbf" (default "dbf", created when
// missing) under the registry name "bill". Null on failure, which is
// logged as "could not open bill database: bill disabled!".
sqlite3* bill_db_open(db_registry& registry);
// The open call-charge database of the running server, or null.
sqlite3* bill_db();

// The statements that create a call table, its four indexes and the
// triggers that keep its per-month counts in bill_months (tablename, month
// "yyyy-mm", count) with every insert, delete and change of the time.
std::string bill_call_table_sql(std::string_view table);
// True for the names of call tables this layer creates: "stdbill",
// "trash" and "arch_" followed by digits. Every table name that goes into
// composed SQL is checked with it.
bool bill_is_call_table_name(std::string_view table);

// ---- PBX time -----------------------------------------------------------------

// The row text "yyyy-mm-dd hh:mm:ss" of a PBX time (seconds since
// 1996-01-01 00:00:00).
std::string bill_time_text(unsigned long pbx_seconds);
// Hour (not wrapped at 24), minute and second of a seconds count, in the
// bytes 3 to 5 of the six-byte date layout of pbx_time_to_date. Returns 1.
int pbx_seconds_to_hms(unsigned long seconds, unsigned char out[6]);

// ---- archives and moves -----------------------------------------------------

// Adds an archive row and creates its table "arch_<id>", in one
// transaction. The new archive's id, or -1 (nothing is left behind).
long long bill_archive_create(sqlite3* db, std::string_view name);
// Deletes the archive row, drops its table and its month counts, in one
// transaction; the standard table and the trash (ids 0 and 1) are never
// deleted.
bool bill_archive_delete(sqlite3* db, long long archive_id);
// The SQL of the per-month counts ("month", "count", by month) of a call
// table's rows that meet the condition: the kept counts without one, else
// counted from the rows.
db_sql bill_month_counts_sql(std::string_view table, const std::optional<db_sql>& condition);
// The table name of an archive row, or nullopt when there is none.
std::optional<std::string> bill_archive_table(sqlite3* db, long long archive_id);
// Moves the rows that meet the condition (all rows without one) from one
// call table to another, in one transaction: rows the target already holds
// (same id and time) are not stored twice; a source row is deleted only
// when the target holds its key; the target's new flags are cleared. False
// (and nothing moved) when a statement failed or a table name is not one
// of ours.
bool bill_records_move(sqlite3* db, std::string_view from, std::string_view to, const std::optional<db_sql>& condition);

// ---- reading the PBX's records ------------------------------------------------

// The last record number stored (0 when the database is not open or holds
// none).
int bill_last_id();
// The currency text of the local pool (module 3 element 6, at most 15
// characters), "" when that pool is missing or not loaded.
std::string bill_currency_text();

// The charge settings a store uses, from the local configuration pool.
struct bill_charge_settings {
  int decimals = 2;
  unsigned base_factor = 6;
  unsigned custom_factor = 6;
  std::string line_prefix;
};
bill_charge_settings bill_charge_settings_of(const cfg_pool* pool);
// "%.2f" of units / 10^decimals, and of the custom factor's recomputation
// (custom * units / base, an unsigned integer division; base 0 counts as 61).
std::string bill_costs_text(const bill_charge_settings& settings, unsigned long units);
std::string bill_ucosts_text(const bill_charge_settings& settings, unsigned long units);

// Stores the pool's records into stdbill in one conflict-ignoring
// transaction: the rows of the previous reading become old, records
// already stored are skipped, last_id follows the pool's last record.
// False when the database is not open or the batch could not be stored.
bool bill_pool_store(const bill_pool* pool);

// Job functions (registered under their names by bill_register_jobs).
// "bill_pool_to_db": stores the pool "local".
int bill_pool_to_db(const char* argument, int job);
// "bill_ringbuffer_query": the job value "kw_G" into the ring-buffer state
// of the pool "local"; the argument "clear" marks a clearing run.
int bill_ringbuffer_query(const char* argument, int job);
// The ring-buffer state (fill value, second value) of the keyword value
// (null: none).
void bill_ring_state_of(const char* keyword, bool clearing, int& fill, int& second);

// ---- schedule -----------------------------------------------------------------

// The cron pattern of the schedule settings, or "" when the schedule is off.
std::string bill_schedule_pattern();
// Installs, replaces or removes the cron entry "bill" from the settings.
bool bill_schedule_update();
// The cron entry's function: starts the reading job in a new thread
// "read_bill" of "jobthread".
void bill_schedule_run();
// The job script of the reading job.
std::string bill_read_job_script();

// Registers the two job functions and installs the schedule (the
// call-charge application's declaration calls it).
void bill_register_jobs();

}  // namespace nv
