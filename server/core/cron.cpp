/*
 * Keeps named callbacks in a table and runs them from an agent thread when their patterns match
 * the minute. An alarm shortly after a minute boundary leads to run_due_entries, which works out
 * the minutes not yet handled and passes them in order to cron_run_due; that matches the table's
 * patterns and calls the callbacks. The next alarm is set only after these have returned, so a
 * slow callback delays it. The table is made by whichever comes first, cron_add or nvcron_init, so
 * entries may be added before the agent exists.
 */
#include "server/core/cron.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "platform/sfl/sfl_date.h"
#include "platform/smt/smt.h"
#include "server/core/pairs.h"

namespace nv {

namespace {

struct cron_entry {
  std::string pattern;
  std::string argument;
  cron_callback callback;
};

std::unique_ptr<kvg_table> table;
std::function<void(long&, long&)> wall_clock;

constexpr int field_min[5] = {0, 0, 0, 1, 0};
constexpr int field_max[5] = {59, 23, 31, 12, 7};

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> out;
  while (true) {
    std::size_t at = text.find(separator);
    out.push_back(text.substr(0, at));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return out;
}

// The copy gives atoi the terminating NUL that a view into the pattern lacks. Text that does not
// begin with a number reads as 0.
int number_of(std::string_view text) { return std::atoi(std::string(text).c_str()); }

struct item_range {
  int start, end, step;
  bool in_bounds;
};

item_range read_item(std::string_view item, int field) {
  int lo = field_min[field], hi = field_max[field];
  std::string_view range = item, step_text;
  if (std::size_t slash = item.find('/'); slash != std::string_view::npos) {
    range = item.substr(0, slash);
    step_text = item.substr(slash + 1);
  }
  item_range r{lo, hi, 1, true};
  if (range != "*") {
    std::size_t dash = range.find('-');
    r.start = number_of(range.substr(0, dash));
    r.end = dash == std::string_view::npos ? r.start : number_of(range.substr(dash + 1));
  }
  // Must be taken before the clamping below, after which any range would look in bounds.
  r.in_bounds = r.start >= lo && r.start <= hi && r.end >= lo && r.end <= hi;
  if (!step_text.empty()) r.step = number_of(step_text);
  int span = hi - lo + 1;
  // A step of at least 1 keeps the remainder in item_matches from dividing by zero.
  if (r.step < 1) r.step = 1;
  if (r.step > span) r.step = span;
  r.start = std::clamp(r.start, lo, hi);
  r.end = std::clamp(r.end, lo, hi);
  return r;
}

// Steps count from the start of the range, not from the field's minimum: "5-30/10" matches 5, 15
// and 25.
bool item_matches(const item_range& r, int value) {
  return r.start <= value && value <= r.end && (value - r.start) % r.step == 0;
}

void post_info(const char* format, const std::string& a, const std::string& b) {
  smt_post_text(smt_queue_of("smtoper", ""), "INFO", format, a.c_str(), b.c_str());
}

// Minutes are checked once each: the alarm is set for just after the next
// minute boundary, and a minute that was missed (a slow callback, a busy
// pass) is caught up when the next alarm comes, up to five minutes back.
struct cron_ctx {
  // Start of the last minute handled; empty until the first alarm, which therefore runs the
  // current minute only.
  std::optional<std::time_t> last_minute;
};

void now_of(long& date, long& time) {
  if (wall_clock) {
    wall_clock(date, time);
  } else {
    date = sfl_today();
    time = sfl_clock_now();
  }
}

// Drops the seconds, so that two readings within one minute compare equal. The -1 leaves it to
// mktime whether daylight saving time applies.
std::time_t minute_of(long date, long time) {
  std::tm tm{};
  tm.tm_year = static_cast<int>(date / 10000) - 1900;
  tm.tm_mon = static_cast<int>(date / 100 % 100) - 1;
  tm.tm_mday = static_cast<int>(date % 100);
  tm.tm_hour = static_cast<int>(time / 1000000);
  tm.tm_min = static_cast<int>(time / 10000 % 100);
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

void date_time_of(std::time_t minute, long& date, long& time) {
  std::tm tm{};
  localtime_r(&minute, &tm);
  date = (tm.tm_year + 1900) * 10000L + (tm.tm_mon + 1) * 100L + tm.tm_mday;
  time = tm.tm_hour * 1000000L + tm.tm_min * 10000L;
}

void set_alarm(smt_thread* t) {
  long date, time;
  now_of(date, time);
  int into_minute = static_cast<int>(time % 10000);  // ssccs
  // At 12:34:56.78 into_minute is 5678, so the wait is 6000 - 5678 + 50 = 372 hundredths, which
  // ends half a second into 12:35.
  int cs = 6000 - (into_minute / 100 * 100 + into_minute % 100) + 50;
  smt_timer_post_alarm(t->queue, 0, cs, "");
}

void run_due_entries(smt_thread* t) {
  auto& c = smt_context<cron_ctx>(t);
  long date, time;
  now_of(date, time);
  std::time_t now = minute_of(date, time);
  std::time_t from = now;
  // With 12:00 handled last and 12:03 now, the loop runs 12:01, 12:02 and 12:03. After a gap of
  // more than five minutes only the current minute runs.
  if (c.last_minute && *c.last_minute < now && now - *c.last_minute <= 5 * 60) from = *c.last_minute + 60;
  if (c.last_minute && *c.last_minute >= now) return;  // this minute ran already
  for (std::time_t m = from; m <= now; m += 60) {
    long d, tm;
    date_time_of(m, d, tm);
    // Counting in time_t and converting back carries the catch-up correctly over midnight and the
    // end of a month.
    cron_run_due(d, tm);
  }
  c.last_minute = now;
}

void end_thread(smt_thread* t) { smt_thread_end(t); }

const smt_dialog cron_dialog{.init = {[](smt_thread* t) { smt_next_event(t, "_start"); }},
                             .states = {
                                 {"starting", {{"_start", {set_alarm}, "waiting"}}},
                                 {"waiting", {{"TIME_ALARM", {run_due_entries, set_alarm}, ""}}},
                                 {"defaults", {{"SHUTDOWN", {end_thread}, ""}}},
                             }};

}  // namespace

// All given fields must match, day of month and weekday too: "0 8 1 * 1" is due only when the 1st
// is a Monday. Fields left out are not tested, and those after the fifth are ignored.
bool cron_match(std::string_view pattern, long date, long time) {
  bool check_only = date == -1;
  int values[5] = {};
  if (!check_only) {
    int weekday = sfl_weekday(date);
    values[0] = static_cast<int>(time / 10000 % 100);
    values[1] = static_cast<int>(time / 1000000);
    values[2] = static_cast<int>(date % 100);
    values[3] = static_cast<int>(date / 100 % 100);
    values[4] = weekday == 0 ? 7 : weekday;
  }
  std::vector<std::string_view> fields;
  for (std::string_view f : split(pattern, ' '))
    if (!f.empty()) fields.push_back(f);
  for (std::size_t field = 0; field < fields.size() && field < 5; ++field) {
    int f = static_cast<int>(field);
    bool matched = false;
    for (std::string_view item : split(fields[field], ',')) {
      item_range r = read_item(item, f);
      if (check_only) {
        if (!r.in_bounds) return false;
        matched = true;
        break;
      }
      int v = values[field];
      if (item_matches(r, v)) {  // Sunday is 7: a weekday 0 never matches
        matched = true;
        break;
      }
    }
    if (!matched) return false;
  }
  return true;
}

bool cron_add(std::string_view name, std::string_view pattern, cron_callback callback, std::string_view argument) {
  if (!table) table = std::make_unique<kvg_table>(33);
  auto entry = std::make_unique<cron_entry>();
  entry->pattern = pattern;
  entry->argument = argument;
  entry->callback = std::move(callback);
  return table->put(kvg::owning(name, std::move(entry)));
}

bool cron_remove(std::string_view name) { return table && table->remove(name); }

void cron_run_due(long date, long time) {
  if (!table) return;
  // Collect first: a callback may add or remove entries.
  std::vector<cron_entry> due;
  for (const kvg& pair : *table) {
    const cron_entry& e = *pair.as<cron_entry>();
    if (cron_match(e.pattern, date, time)) {
      post_info("NVCRON: running %s(%s)", pair.name, e.argument);
      // A copy, so the callback stays alive even if it removes its own entry or frees the table.
      // An entry removed by an earlier callback of this pass still runs.
      due.push_back(e);
    }
  }
  for (cron_entry& e : due)
    if (e.callback) e.callback(e.argument);
}

int nvcron_init() {
  if (smt_agent_find("nvcron")) return 0;
  smt_agent* agent = smt_agent_new("nvcron");
  if (!agent) return -1;
  smt_agent_context<cron_ctx>(agent);
  smt_agent_dialog(agent, cron_dialog);
  smt_method_add(agent, "SHUTDOWN", nullptr, 255);
  smt_method_add(agent, "TIME_ALARM", nullptr, 50);
  // Started before the thread, whose first action posts an alarm.
  smt_timer_agent_start();
  smt_oper_agent_start();
  if (!table) table = std::make_unique<kvg_table>(33);
  return smt_thread_new("nvcron", "") ? 0 : -1;
}

int cron_table_free() {
  table.reset();
  return 0;
}

void cron_set_clock(std::function<void(long&, long&)> clock) { wall_clock = std::move(clock); }

}  // namespace nv
