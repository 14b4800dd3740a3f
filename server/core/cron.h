// The cron agent "nvcron": runs named callbacks whose five-field time
// patterns (minute hour day-of-month month weekday) match the current
// minute. Each field is a comma-separated list of "*", "n", "a-b", each
// optionally followed by "/step". Weekday 1 is Monday; Sunday is 7 and,
// as in standard cron, also 0.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <string_view>

namespace nv {

using cron_callback = std::function<void(const std::string& argument)>;

// Adds the entry or replaces the one of the same name.
bool cron_add(std::string_view name, std::string_view pattern, cron_callback callback, std::string_view argument);
bool cron_remove(std::string_view name);
// Whether the pattern matches the date (yyyymmdd) and time (hhmmsscc). With
// date -1: whether the pattern is well formed (every item in its field's
// bounds), to check it before it is stored.
bool cron_match(std::string_view pattern, long date, long time);
// Declares the agent (with the timer and operator agents), its thread and
// the table; 0, or -1 when the kernel refuses. A second call does nothing.
int nvcron_init();
int cron_table_free();
// Runs every entry due in the minute of (date, time) once.
void cron_run_due(long date, long time);
// The wall clock the agent reads (date yyyymmdd, time hhmmsscc); tests set
// their own. Empty: the kit's sfl_today/sfl_clock_now.
void cron_set_clock(std::function<void(long& date, long& time)> clock);

}  // namespace nv
