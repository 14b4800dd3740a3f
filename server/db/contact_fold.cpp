// The agent "contact_fold": folds the rows of the search form that other
// programs (the sqlite3 tool, an import script) wrote into the open
// contact.db. Their triggers can only store the names as written, marked
// stale; a search finds such rows by folding each of them as it reads it,
// which costs every search over them. The agent checks for stale rows five
// times a second on the server's connection (the partial index of the stale
// rows answers without a read of the table) and has a worker fold them on a
// writable connection of its own, a batch at a time, so that neither the
// kernel thread nor the look-ups wait for a large import: readers of the
// file go on beside the writer, and a write of the server waits at most for
// the transaction of the batch that runs.
//
// A batch is read and folded before its transaction, which only writes: as
// many rows as its transaction should take batch_ms at the cost a row had
// in the batch before (from 64 rows, at least half and at most twice as
// many as before, so that one slow batch on a busy machine does not shrink
// the next ones to nothing). A row costs less in a larger transaction (the
// indexes and the trigram index write each page they change once a
// transaction, and the trigram index merges its segments once).
// The job runs on the quick lane, at the kernel thread's priority: while
// it holds the file's one writer a write of the server waits for it, and a
// worker below the other programs of a busy machine held it several times
// as long (batches of a few hundred rows, some 5,000 rows a second).
// The worker then hands back to the kernel thread, which posts the next
// batch at once while rows are left; the server's own writes get the file
// between two batches. The connection commits without waiting for the disk
// (synchronous NORMAL: a commit is safe from a crash of the process, a
// power loss may undo the last ones): the search form is derived from the
// contacts, and rows whose fold is undone are stale again and folded
// again, whereas a disk flush per commit made a batch of a few rows take
// 5 to 300 ms. Its page cache holds the pages a batch changes, which the
// default one spilled to the log before the commit. The job copies the log
// into the file (at SQLite's threshold of frames) after the transaction
// rather than within its commit: the writer is free by then, and the batch
// is sized by its transaction alone.
#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <string>

#include "platform/smt/smt.h"
#include "platform/smt/smt_work.h"
#include "server/core/db_view.h"
#include "server/core/text_log.h"
#include "server/db/contact_db.h"

namespace nv {
namespace {

constexpr const char* agent_name = "contact_fold";
constexpr const char* batch_done = "FOLD_DONE";
constexpr int check_cs = 20;
constexpr double batch_ms = 50;
constexpr int batch_rows_first = 64;
constexpr int batch_rows_max = 50000;

// The writable connection the worker folds on, for one job at a time, with
// the frames in the file's log after its last commit.
struct fold_connection {
  db_connection db;
  std::string path;
  int log_frames = 0;
};

// The log's frames at which a job copies them into the file: SQLite's own
// threshold, which the connection's commits no longer apply themselves.
constexpr int checkpoint_frames = 1000;

int note_log_frames(void* writer, sqlite3*, const char*, int frames) {
  static_cast<fold_connection*>(writer)->log_frames = frames;
  return SQLITE_OK;
}

struct fold_outcome {
  int folded = 0;  // -1: failed
  double ms = 0;   // the time its transaction held the writer
};

struct fold_ctx {
  bool failed = false;  // told once, until a fold succeeds again
  int rows = batch_rows_first;
  std::shared_ptr<fold_connection> writer;
};

void alarm(smt_thread* t, int centiseconds) { smt_timer_post_alarm(t->queue, 0, centiseconds, ""); }

// Whether the file holds stale rows of the search form (false also when it
// has no search form).
bool has_stale_rows(sqlite3* db) {
  sqlite3_stmt* q = nullptr;
  if (!db || sqlite3_prepare_v2(db, "SELECT EXISTS (SELECT 1 FROM contact_fold WHERE stale = 1)", -1, &q, nullptr) !=
                 SQLITE_OK) {
    sqlite3_finalize(q);
    return false;
  }
  const bool found = sqlite3_step(q) == SQLITE_ROW && sqlite3_column_int(q, 0) != 0;
  sqlite3_finalize(q);
  return found;
}

// Opens the worker's connection to the file of the server's connection.
std::shared_ptr<fold_connection> open_writer(const std::string& path) {
  db_connection db = db_open_writer(path);
  if (!db) return nullptr;
  contact_connection_setup(db.get());
  sqlite3_exec(db.get(), "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr);
  // Room for the pages a batch changes (64 MB at most, given back with the
  // connection when nothing is left to fold).
  sqlite3_exec(db.get(), "PRAGMA cache_size = -65536", nullptr, nullptr, nullptr);
  auto writer = std::make_shared<fold_connection>();
  // The log is copied into the file after the transaction, not within its
  // commit, so that a batch is sized by the time it holds the writer.
  sqlite3_wal_hook(db.get(), note_log_frames, writer.get());
  writer->db = std::move(db);
  writer->path = path;
  return writer;
}

void told(smt_thread* t, bool failed) {
  fold_ctx& c = smt_context<fold_ctx>(t);
  if (failed && !c.failed)
    log_printf(
        "contact database: the contacts other programs wrote could not be folded for the search; they are "
        "searched as they are\n");
  c.failed = failed;
}

// The next batch's rows after a full one: as many as batch_ms holds at the
// last one's cost a row in its transaction, at most twice as many.
int next_rows(int rows, const fold_outcome& last) {
  const double per_row = std::max(last.ms, 0.01) / rows;
  const int fit = static_cast<int>(batch_ms / per_row);
  return std::clamp(fit, std::max(rows / 2, batch_rows_first), std::min(2 * rows, batch_rows_max));
}

void post_batch(smt_thread* t) {
  fold_ctx& c = smt_context<fold_ctx>(t);
  const std::string path = db_file_of(contact_db());
  if (!c.writer || c.writer->path != path) c.writer = open_writer(path);
  if (!c.writer) {
    told(t, true);
    alarm(t, check_cs);
    return;
  }
  std::shared_ptr<fold_connection> writer = c.writer;
  const int rows = c.rows;
  const bool posted = smt_work_post_quick<fold_outcome>(t->queue, batch_done, [writer, rows] {
    fold_outcome out;
    out.folded = contact_fold_stale_rows(writer->db.get(), rows, &out.ms);
    if (writer->log_frames >= checkpoint_frames) {
      sqlite3_wal_checkpoint_v2(writer->db.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
      writer->log_frames = 0;
    }
    return out;
  });
  if (!posted) alarm(t, check_cs);  // the pool takes no jobs now: at the next check
}

void check(smt_thread* t) {
  fold_ctx& c = smt_context<fold_ctx>(t);
  if (has_stale_rows(contact_db())) return post_batch(t);
  // Nothing to fold: the writer's memory goes back until rows come again.
  c.writer.reset();
  c.rows = batch_rows_first;
  alarm(t, check_cs);
}

void on_batch(smt_thread* t) {
  fold_ctx& c = smt_context<fold_ctx>(t);
  std::shared_ptr<fold_outcome> out = smt_work_result<fold_outcome>(t->event);
  if (!out || out->folded < 0) {
    told(t, true);
    alarm(t, check_cs);
    return;
  }
  told(t, false);
  if (out->folded < c.rows) {
    alarm(t, check_cs);
    return;
  }
  c.rows = next_rows(c.rows, *out);
  post_batch(t);
}

void start(smt_thread* t) { alarm(t, check_cs); }

void on_shutdown(smt_thread* t) {
  smt_timer_post_flush(t->queue);
  smt_thread_end(t);
}

const smt_dialog fold_dialog{.init = {start},
                             .states = {{"waiting",
                                         {
                                             {"TIME_ALARM", {check}, ""},
                                             {batch_done, {on_batch}, ""},
                                             {"SHUTDOWN", {on_shutdown}, ""},
                                         }}}};

}  // namespace

int contact_fold_agent_setup() {
  if (smt_agent_find(agent_name)) return 0;
  smt_agent* a = smt_agent_new(agent_name);
  if (!a) return -1;
  smt_agent_context<fold_ctx>(a);
  if (!smt_agent_dialog(a, fold_dialog)) return -1;
  smt_method_add(a, "SHUTDOWN", nullptr, 255);
  smt_method_add(a, "TIME_ALARM", nullptr, 50);
  smt_method_add(a, batch_done, nullptr, 50);
  smt_timer_agent_start();
  return smt_thread_new(agent_name, "") ? 0 : -1;
}

}  // namespace nv
