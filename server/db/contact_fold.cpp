// The agent "contact_fold": folds the rows of the search form that other
// programs (the sqlite3 tool, an import script) wrote into the open
// contact.db. Their triggers can only store the names as written, marked
// stale; a search finds such rows by folding each of them as it reads it,
// which costs every search over them. The agent checks for stale rows once
// a second (the partial index of the stale rows answers without a read of
// the table) and folds them on the server's writable connection, a batch
// at a time, so that a large import does not hold up the kernel thread.
#include "platform/smt/smt.h"
#include "server/core/text_log.h"
#include "server/db/contact_db.h"

namespace nv {
namespace {

constexpr const char* agent_name = "contact_fold";
// The check for stale rows, and the pause after a full batch (the next one
// follows once the kernel has served what else waits). A batch costs about
// 3 ms whatever its size up to a few dozen rows (the transaction, the
// trigram index's segment, the write-ahead log), so that eight rows a batch
// keep a control-port ping's p99 near 3 ms while 1,000 rows are folded in
// a few seconds (200 rows held the kernel thread up to 40 ms).
constexpr int check_cs = 100;
constexpr int batch_pause_cs = 1;
constexpr int batch_rows = 8;

struct fold_ctx {
  bool failed = false;  // told once, until a fold succeeds again
};

void alarm(smt_thread* t, int centiseconds) { smt_timer_post_alarm(t->queue, 0, centiseconds, ""); }

void check(smt_thread* t) {
  fold_ctx& c = smt_context<fold_ctx>(t);
  const int folded = contact_fold_stale_rows(contact_db(), batch_rows);
  if (folded < 0 && !c.failed)
    log_printf("contact database: the contacts other programs wrote could not be folded for the search; they are "
               "searched as they are\n");
  c.failed = folded < 0;
  alarm(t, folded == batch_rows ? batch_pause_cs : check_cs);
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
  smt_timer_agent_start();
  return smt_thread_new(agent_name, "") ? 0 : -1;
}

}  // namespace nv
