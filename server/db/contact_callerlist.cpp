/*
 * Stores finished calls in batches inside one transaction. The begin function opens a view with a
 * writing transaction, each added entry is turned into one row and flushed within it, and the end
 * function prunes old rows, commits and destroys the view. Rows added in between therefore depend
 * on that final commit. A separate helper splits the PBX's own clock value into date bytes and
 * shares no state with the batch.
 */
#include "server/db/contact_callerlist.h"

#include <cstdio>
#include <ctime>

#include "server/core/settings.h"
#include "server/core/server_state.h"
#include "server/core/text_log.h"
#include "server/db/contact_db.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/pbxmodel/pbx_numbers.h"

namespace nv {

namespace {

// "yyyy-mm-ddThh:mm:ss", the form of the time column.
std::string column_time(int year, int month, int day, int hour, int minute, int second) {
  char text[72];  // room for six ints of any size
  // Zero padding gives usual dates a fixed width, so comparing two such texts as strings also
  // compares them in time.
  std::snprintf(text, sizeof text, "%.4i-%.2i-%.2iT%.2i:%.2i:%.2i", year, month, day, hour, minute, second);
  return text;
}

}  // namespace

std::unique_ptr<dbvh> contact_callerlist_begin() {
  sqlite3* db = contact_db();
  if (!db) return nullptr;
  // The trigger sets entry_id; inserts leave it out.
  auto view = dbvh_new(db, "callerlist", "callerlist", false, "entry_id");
  if (!dbvh_transaction_begin_writing(*view)) return nullptr;
  return view;
}

int contact_func_add_callerlist_entry(dbvh* view, const callerlist_entry& entry) {
  if (!view) return -1;
  int duration = entry.duration < 0 ? 0 : entry.duration;
  if (settings_get("cti:cl", "1").starts_with('0')) return -1;
  // The packed integers are cut apart by division: date 20240315 and time 14305599 give
  // "2024-03-15T14:30:55", the hundredths being dropped.
  std::string when = column_time(entry.date / 10000, entry.date / 100 % 100, entry.date % 100, entry.time / 1000000,
                                 entry.time / 10000 % 100, entry.time / 100 % 100);
  log_printf("contact_func_add_callerlist_entry: date: %s duration: %i peer: %s extn: %i\n", when.c_str(), duration,
             entry.peer.c_str(), entry.extension);
  contact_match match;
  std::string number;
  // An internal call skips the contact search, so its row gets the ids of an untouched match.
  if (entry.internal)
    number = "#";
  else
    contact_find_by_number(entry.peer, match);
  const cfg_pool* pool = server().pools ? cfgp_registry_find(server().pools, "local") : nullptr;
  for (const char* c = pbx_strip_line_prefix(pool, entry.peer.c_str()); *c; ++c) {
    if ((*c >= '0' && *c <= '9') || *c == '*' || *c == '#')
      number += *c;
    else
      log_printf("cti_manager bug: invalid character in callerlist entry: %s\n", entry.peer.c_str());
  }
  dbvh_row& row = dbvh_add_row(*view, row_new);
  prop_list& v = row.values;
  v.set("number", number);
  v.set("time", when);
  v.set_int("source", entry.source);
  v.set_int("pbx_user", entry.extension);
  v.set_int("winner", entry.winner);
  v.set("id", std::to_string(match.id));
  v.set("comm_id", std::to_string(match.comm_id));
  v.set_int("incoming", entry.outgoing ? 0 : 1);
  v.set_int("internal", entry.internal ? 1 : 0);
  v.set_int("duration", duration);
  v.set("line", entry.line);
  v.set_int("state", entry.reached ? 1 : 0);
  dbvh_row_accept(row);
  bool ok = dbvh_flush(*view);
  // The view serves the whole batch, so the row is dropped even after a failed flush and does not
  // pile up for the next entry.
  dbvh_clear_rows(*view);
  return ok ? 0 : -1;
}

bool contact_func_add_callerlist_end(std::unique_ptr<dbvh>& view) {
  if (!view) return false;
  log_printf("contact_func_add_callerlist_end: deleting old entries...\n");
  std::time_t limit = std::time(nullptr) - static_cast<std::time_t>(settings_get_int("cti:days", "7")) * 86400;
  bool ok = true;
  // A day count reaching back before 1970 deletes nothing.
  if (limit > 0) {
    std::tm t{};
    localtime_r(&limit, &t);
    std::string oldest = column_time(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
    ok = dbvh_exec(*view, {"delete from callerlist where \"time\" < ?", {oldest}});
  }
  // The commit stands first so that it is attempted even when the delete failed; the result is
  // still false then.
  ok = dbvh_transaction_commit(*view) && ok;
  if (ok) log_printf("contact_func_add_callerlist_end: committed\n");
  view.reset();
  return ok;
}

void pbx_time_to_date(long pbx_time, unsigned char out[6]) {
  // 1996-01-01 00:00:00 counted as UTC: the PBX's clock has no zone.
  std::time_t t = static_cast<std::time_t>(820454400) + pbx_time;
  std::tm tm{};
  gmtime_r(&t, &tm);
  // tm_year counts from 1900, so 1996 gives 96 and 2024, held as 124, gives 24.
  out[0] = static_cast<unsigned char>(tm.tm_year % 100);
  out[1] = static_cast<unsigned char>(tm.tm_mon + 1);
  out[2] = static_cast<unsigned char>(tm.tm_mday);
  out[3] = static_cast<unsigned char>(tm.tm_hour);
  out[4] = static_cast<unsigned char>(tm.tm_min);
  out[5] = static_cast<unsigned char>(tm.tm_sec);
}

}  // namespace nv
