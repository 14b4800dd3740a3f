// The phone-book synchroniser "nvpbsync": keeps the communication and
// contact tables of contact.db in step with the PBX phone book of the
// configuration pool "local" (module 30: element 0 the name, element 1 the
// number, the index the entry number). Every entry gets a communication row
// that carries its entry number (pb_index), name and numbers; an entry no
// contact has yet gets a new contact owned by "admin". The agent wakes every
// 30 seconds, syncs when the pool changed since the last sync (and once
// after start-up) and works in batches of 100 entries, 20 centiseconds
// apart.
#pragma once

#include <sqlite3.h>

#include <string>

struct cfg_pool;

namespace nv {

inline constexpr int PBSYNC_BATCH = 100;

// Declares the agent and its thread.
int nvpbsync_agent_setup();

// The time (seconds) the last sync began: the value of meta's row sync_ts,
// 0 when the row is missing.
long long nvpbsync_last_sync(sqlite3* db);
// Stores the time in meta's row sync_ts, making the row when it is missing.
bool nvpbsync_set_last_sync(sqlite3* db, long long seconds);
// Syncs the entries first .. first + 99 in one transaction. False (error
// says why) when a write failed: the batch is then rolled back as a whole.
bool nvpbsync_batch(sqlite3* db, const cfg_pool* pool, int first, std::string* error = nullptr);
// Communication rows linked to an entry at or above the index (the phone
// book shrank) lose their link.
bool nvpbsync_unlink_from(sqlite3* db, int index);
// The number of phone-book entries of the pool ("#pb").
int nvpbsync_entry_count(const cfg_pool* pool);
// Whether a sync is due: the pool is loaded and free and changed after the
// last sync began, or forced (first run, or a failed sync to be redone).
bool nvpbsync_due(sqlite3* db, const cfg_pool* pool, bool forced);

// One step of a sync: the batch at first, then either the next batch's
// index or, after the last batch, the stale links cleared.
struct pbsync_step {
  int next = 0;          // the index of the next batch
  bool waiting = false;  // the pool is busy or not loaded: nothing done, retry at next
  bool done = false;     // the sync has ended
  bool failed = false;   // a write failed (error says which); the batch was rolled back
  std::string error;
};
pbsync_step nvpbsync_step(sqlite3* db, const cfg_pool* pool, int first);

}  // namespace nv
