/*
 * Carries phone-book entries from a configuration pool into the contact database in small batches
 * driven by timer alarms. Each alarm enters check, which either starts a sync or resumes the
 * running one; run_batch then passes the position to nvpbsync_step, which writes one batch through
 * entry_sync and says where to go on. The position and the retry flag live in the thread's
 * sync_ctx, so they outlast the pauses between alarms. The start time is stored before the first
 * batch, and links past the end of the book are cleared after the last.
 */
#include "server/cti/nvpbsync.h"

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "platform/smt/smt.h"
#include "server/core/db_view.h"
#include "server/core/server_state.h"
#include "server/core/text_log.h"
#include "server/db/contact_db.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_numbers.h"

namespace nv {

namespace {

constexpr const char* AGENT = "nvpbsync";
constexpr int IDLE_CS = 3000;
constexpr int PAUSE_CS = 20;
// The owner of the contacts made for phone-book entries.
constexpr const char* PB_OWNER = "admin";

// index is the first entry of the batch to run next; it has meaning only while syncing is true,
// since check resets it to 0 when a sync starts.
struct sync_ctx {
  int index = 0;
  bool first_run = true;
  bool syncing = false;
  // A batch failed: the next check syncs again whether or not the pool
  // changed.
  bool retry = false;
};

// Null when there are no pools; pool_ready and run_batch both accept that.
const cfg_pool* local_pool() { return server().pools ? cfgp_registry_find(server().pools, "local") : nullptr; }

bool pool_ready(const cfg_pool* pool) { return pool && pool->loaded && !pool->locked; }

std::string row_text(const dbvh_row& row, const char* column) { return row.values.get_or_empty(column); }

// Writes one edited row; false when the statement failed.
bool write_row(dbvh& view, dbvh_row& row) {
  dbvh_row_accept(row);
  return dbvh_flush(view);
}

struct entry_sync {
  dbvh& comm;
  dbvh& contact;
  std::string& error;

  bool fail(const std::string& what) {
    error = what;
    return false;
  }

  bool edit(dbvh_row& row, std::initializer_list<std::pair<const char*, std::string>> values) {
    dbvh_row_edit(row);
    for (const auto& [k, v] : values) row.values.set(k, v);
    return write_row(comm, row);
  }

  // Brings one entry's rows up to date; true also when there was nothing to write. Rows are sought
  // by entry number first, then by dialled number, and a new contact is the last resort.
  bool run(const cfg_pool* pool, const std::string& line_prefix, int i) {
    std::string name, number;
    cfgp_get_string(pool, 30, 0, i, name);
    cfgp_get_string(pool, 30, 1, i, number);
    const std::string stripped = pbx_strip_line_prefix(pool, number.c_str());
    std::string shown = stripped;
    // The "!" marks a number that lacks the configured line prefix: with prefix "0", a number 4711
    // whose stripped form is also 4711 becomes "!4711". The dialled form is derived from this
    // marked text, so the mark has to be set first.
    if (!line_prefix.empty() && !number.starts_with(line_prefix) && !stripped.starts_with('#')) shown = "!" + stripped;
    const std::string real = pbx_number_to_dial(pool, shown);
    const std::string index = std::to_string(i);

    bool need_new = false;
    dbvh_clear_rows(comm);
    if (!dbvh_query(comm, {"select * from communication where pb_index=?", {i}}))
      return fail("communication rows of entry " + index);
    if (comm.rows.empty()) {
      // Without this test an empty number would match unlinked rows whose realnumber is empty too.
      // A row adopted here stays in comm.rows, so the loop below also gives it the entry's name.
      if (!real.empty()) {
        // Only a row nobody else links and whose contact all may read or the
        // phone book's owner owns: a user's private contact is never tied to
        // the shared phone book.
        if (!dbvh_query(comm, {"select communication.* from communication join contact on contact.id = "
                               "communication.id where communication.realnumber=? and "
                               "(communication.pb_index is null or communication.pb_index < 0) and "
                               "((contact.permissions & 1) != 0 or contact.owner = ?) "
                               "order by communication.comm_id limit 1",
                               {real, PB_OWNER}}))
          return fail("communication rows of number " + real);
        if (!comm.rows.empty() && !edit(comm.rows.front(), {{"pb_index", index}}))
          return fail("link of entry " + index);
      }
      if (comm.rows.empty()) need_new = true;
    }
    // One difference counts as the same person renamed or renumbered, two as a different person in
    // that slot. A row Miller/100 follows the entry to Miller/200, but for Smith/200 it is
    // unlinked, keeps its data, and a new contact is made. If the entry's name or stripped number
    // is empty, the link goes without a replacement.
    for (dbvh_row& row : comm.rows) {
      const bool name_differs = row_text(row, "pb_name") != name;
      const bool real_differs = row_text(row, "realnumber") != real;
      bool ok = true;
      if (name_differs && real_differs) {
        ok = edit(row, {{"pb_index", "-1"}});
        if (!name.empty() && !stripped.empty()) need_new = true;
      } else if (name_differs) {
        ok = edit(row, {{"pb_name", name}, {"pb_index", index}});
      } else if (real_differs) {
        ok = edit(row, {{"realnumber", real}, {"number", shown}, {"pb_index", index}});
      }
      if (!ok) return fail("communication row of entry " + index);
    }
    // need_new is also set for unused slots that have no row, so the empty name or number is
    // tested again here.
    if (!need_new || name.empty() || stripped.empty()) return true;
    dbvh_clear_rows(contact);
    dbvh_row& c = dbvh_add_row(contact, row_new);
    c.values.set("owner", PB_OWNER);
    // The value 3 contains bit 1, which the lookup by number accepts, so this contact's row can be
    // linked again after losing its entry.
    c.values.set_int("permissions", 3);
    c.values.set_int("lng_id", contact_language_id());
    c.values.set_int("greeting_id", 0);
    c.values.set("name", name);
    // The contact must be written first: its id is read back from the row afterwards and ties the
    // communication row to it.
    if (!write_row(contact, c)) return fail("contact of entry " + index);
    const std::string id = row_text(c, "id");
    dbvh_clear_rows(comm);
    dbvh_row& r = dbvh_add_row(comm, row_new);
    r.values.set_int("type_id", contact_is_mobile_number(real) ? 1 : 0);
    r.values.set_int("kind_id", 1);
    r.values.set_int("standard", 1);
    r.values.set_int("rings", 4);
    r.values.set_int("pb_index", i);
    r.values.set("pb_name", name);
    r.values.set("realnumber", real);
    r.values.set("number", shown);
    r.values.set("id", id);
    if (!write_row(comm, r)) return fail("communication row of entry " + index);
    return true;
  }
};

// Each path through check and run_batch ends in one call of this, which is what keeps the agent
// waking up.
void alarm(smt_thread* t, int centiseconds) { smt_timer_post_alarm(t->queue, 0, centiseconds, ""); }

void report(const std::string& error) {
  log_printf("nvpbsync: batch not stored: %s\n", error.c_str());
  smt_post_text(smt_queue_of("smtoper", ""), "ERROR", "nvpbsync: phone book not synced: %s", error.c_str());
}

void run_batch(smt_thread* t) {
  sync_ctx& c = smt_context<sync_ctx>(t);
  sqlite3* db = contact_db();
  const cfg_pool* pool = local_pool();
  // Without a database the sync is abandoned rather than paused; retry makes a later check start
  // over from entry 0.
  if (!db) {
    c.syncing = false;
    c.retry = true;
    return alarm(t, IDLE_CS);
  }
  const pbsync_step step = nvpbsync_step(db, pool, c.index);
  c.index = step.next;
  // A busy pool holds the sync up; it goes on with the same batch once the
  // pool is free again.
  if (step.waiting) return alarm(t, pool && pool->loaded ? PAUSE_CS : IDLE_CS);
  // The stored sync time is already that of this attempt, so without retry the unchanged pool
  // would look up to date and the failed entries would stay behind.
  if (step.failed) {
    report(step.error);
    c.retry = true;
  }
  if (step.failed || step.done) {
    c.syncing = false;
    return alarm(t, IDLE_CS);
  }
  alarm(t, PAUSE_CS);
}

void check(smt_thread* t) {
  sync_ctx& c = smt_context<sync_ctx>(t);
  // A running sync must not go through the due test: its start time is already stored, so the test
  // would normally call the pool unchanged and leave the rest undone.
  if (c.syncing) return run_batch(t);
  sqlite3* db = contact_db();
  const cfg_pool* pool = local_pool();
  if (!db || !nvpbsync_due(db, pool, c.first_run || c.retry)) return alarm(t, IDLE_CS);
  c.first_run = false;
  c.retry = false;
  log_printf("nvpbsync: syncing phonebook\n");
  // Storing the time before reading entries catches changes made during the sync: started at 1000,
  // pool changed at 1005, the next check after the end finds 1000 < 1005 and syncs again.
  if (!nvpbsync_set_last_sync(db, static_cast<long long>(std::time(nullptr)))) {
    report("sync time");
    c.retry = true;
    return alarm(t, IDLE_CS);
  }
  c.index = 0;
  c.syncing = true;
  run_batch(t);
}

void start(smt_thread* t) { alarm(t, IDLE_CS); }

void on_shutdown(smt_thread* t) {
  smt_timer_post_flush(t->queue);
  smt_thread_end(t);
}

// A single state is enough because sync_ctx, not the dialog, records whether a sync is running.
const smt_dialog sync_dialog{.init = {start},
                             .states = {{"waiting",
                                         {
                                             {"TIME_ALARM", {check}, ""},
                                             {"SHUTDOWN", {on_shutdown}, ""},
                                         }}}};

}  // namespace

// A failed query, a missing row and a null value all give 0, which makes a pool with a positive
// change time due.
long long nvpbsync_last_sync(sqlite3* db) {
  auto q = dbq_new(db);
  if (!dbq_query(*q, "select \"value\" from meta where \"key\"='sync_ts'", {})) return 0;
  const int rows = dbq_row_count(*q);
  if (rows == 0) return 0;
  const char* v = dbq_cell(*q, rows - 1, 0);
  return v ? std::atoll(v) : 0;
}

bool nvpbsync_set_last_sync(sqlite3* db, long long seconds) {
  auto view = dbvh_new(db, "pbsync_meta", "meta", false, "key");
  if (!dbvh_transaction_begin(*view, false)) return false;
  const std::string value = std::to_string(seconds);
  bool ok = dbvh_exec(*view, {"update meta set \"value\"=? where \"key\"='sync_ts'", {value}});
  // sqlite3_changes reports on the latest statement, so it must be read straight after the update.
  // Writing an equal value still counts as a change; 0 therefore means the row does not exist.
  if (ok && sqlite3_changes(db) == 0)
    ok = dbvh_exec(*view, {"insert into meta (\"key\", \"value\") values ('sync_ts', ?)", {value}});
  if (!ok) {
    dbvh_transaction_rollback(*view);
    return false;
  }
  return dbvh_transaction_commit(*view);
}

bool nvpbsync_batch(sqlite3* db, const cfg_pool* pool, int first, std::string* error) {
  // The phone book's names are Latin-9, and so are the rows compared with them.
  db_latin9_scope latin9;
  std::string why;
  auto comm = dbvh_new(db, "pbsync_comm", "communication", true, "comm_id");
  auto contact = dbvh_new(db, "pbsync_contact", "contact", true, "id");
  std::string line_prefix;
  cfgp_get_string(pool, 12, 5, 0, line_prefix);
  // A SQLite transaction belongs to the connection, so the one begun through the contact view
  // covers the communication rows as well.
  if (!dbvh_transaction_begin_writing(*contact)) {
    if (error) *error = "no transaction";
    return false;
  }
  entry_sync sync{*comm, *contact, why};
  bool ok = true;
  for (int i = first; ok && i < first + PBSYNC_BATCH; ++i) ok = sync.run(pool, line_prefix, i);
  if (ok)
    ok = dbvh_transaction_commit(*contact);
  else if (contact->in_transaction)
    dbvh_transaction_rollback(*contact);
  // Each failing entry leaves its reason in why; if it is empty, the entries went through and the
  // commit failed.
  if (!ok && error) *error = why.empty() ? std::string("commit") : why;
  return ok;
}

// The rows and their contacts remain; -1 is a value the lookup by number treats as unlinked, so a
// later entry may adopt them.
bool nvpbsync_unlink_from(sqlite3* db, int index) {
  auto view = dbvh_new(db, "pbsync_unlink", "communication", true, "comm_id");
  return dbvh_exec(*view, {"update communication set pb_index=-1 where pb_index>=?", {index}});
}

int nvpbsync_entry_count(const cfg_pool* pool) { return pool ? static_cast<int>(pool->counts.get_int("#pb")) : 0; }

// Readiness is tested before forced, so even a forced sync waits for a loaded, unlocked pool.
bool nvpbsync_due(sqlite3* db, const cfg_pool* pool, bool forced) {
  if (!db || !pool_ready(pool)) return false;
  return forced || nvpbsync_last_sync(db) < static_cast<long long>(pool->change_time);
}

// next starts out as first, so a waiting or failed step leaves the position where it was.
pbsync_step nvpbsync_step(sqlite3* db, const cfg_pool* pool, int first) {
  pbsync_step step;
  step.next = first;
  if (!pool_ready(pool)) {
    step.waiting = true;
    return step;
  }
  if (!nvpbsync_batch(db, pool, first, &step.error)) {
    step.failed = true;
    return step;
  }
  const int end = first + PBSYNC_BATCH;
  // With 250 entries the batches start at 0, 100 and 200. The last one runs through slot 299, so
  // slots 250 to 299 are handled by entry_sync and the unlinking starts at 300. With exactly 200
  // entries, the batch from 100 is the last.
  if (end < nvpbsync_entry_count(pool)) {
    step.next = end;
    return step;
  }
  step.done = true;
  // The batch is already committed here, so a failure sets failed alongside done and leaves its
  // rows in place.
  if (!nvpbsync_unlink_from(db, end)) {
    step.failed = true;
    step.error = "links beyond entry " + std::to_string(end);
  }
  return step;
}

// A repeated call finds the agent and returns 0 without making a second thread. The context,
// dialog and methods are set up before the thread that uses them is created.
int nvpbsync_agent_setup() {
  if (smt_agent_find(AGENT)) return 0;
  smt_agent* a = smt_agent_new(AGENT);
  if (!a) return -1;
  smt_agent_context<sync_ctx>(a);
  if (!smt_agent_dialog(a, sync_dialog)) return -1;
  smt_method_add(a, "SHUTDOWN", nullptr, 255);
  smt_method_add(a, "TIME_ALARM", nullptr, 50);
  smt_timer_agent_start();
  smt_oper_agent_start();
  return smt_thread_new(AGENT, "") ? 0 : -1;
}

}  // namespace nv
