// The call filters of bill.db: every web user keeps his own rows in the
// table filter (owner = login name). The active ones form one SQL
// condition, with placeholders and their values, that restricts the call
// list, the statistics, the archive actions, the print and the export;
// users without administrator rights see only calls of extensions they
// hold the right "phone" for.
//
//   type  p1                         p2             term
//   0     start time text            end time text  "time" BETWEEN p1 AND p2
//   1     1 incoming, 2 outgoing                    incoming = 1 / 0
//   2     line name text             line number    line = p1
//   3     carrier prefix             display name   carrier = p1
//   4     number, "*" once                          number = p1 / LIKE
//   5     extension number                          "user" IN (...)
//   6     oldflag value                             oldflag = p1
//   7     project number             display name   project_id = p1
//
// Filters of one type are alternatives (OR), filters of different types
// must all hold (AND).
#pragma once

#include <sqlite3.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/core/db_view.h"

struct cfg_pool;

namespace nv {

struct user_object;

enum bill_filter_type {
  bill_filter_time = 0,
  bill_filter_inout = 1,
  bill_filter_line = 2,
  bill_filter_carrier = 3,
  bill_filter_number = 4,
  bill_filter_user = 5,
  bill_filter_new = 6,
  bill_filter_project = 7,
};

// The statement that selects the filters of an owner, ordered by type (the
// rows the condition builder reads).
db_sql bill_filter_select(std::string_view owner);

// The condition of the active filter rows of the view (without the word
// where; empty text when nothing restricts). For an account without
// administrator rights the user numbers are cut to the extensions he holds
// "phone" for; without any user filter they are all his extensions, and
// without any such extension the condition holds for no row. terms gets
// the number of terms.
db_sql bill_filter_where(const dbvh& filters, const user_object& account, const cfg_pool* pool, int* terms = nullptr);
// The extension numbers of the pool for which the account holds "phone",
// in slot order.
std::vector<long> bill_filter_user_numbers(const user_object& account, const cfg_pool* pool);

// A filter's values; an absent one is not compared and not written.
struct bill_filter_values {
  std::optional<std::string> p1, p2, p3, p4;
};
// Whether the owner has a filter of that type with the given values; with
// activate, an inactive match is activated.
bool bill_filter_find(sqlite3* db, std::string_view owner, bool activate, int type, const bill_filter_values& values);
// Adds the filter unless an equal one exists (which is activated when
// active is set). True when a row was added.
bool bill_filter_add(sqlite3* db, std::string_view owner, bool active, int type, const bill_filter_values& values);
// Every filter of the owner inactive, the direction back to all, his user
// filters deleted.
bool bill_filter_disable_all(sqlite3* db, std::string_view owner);
// The display name (p2) the owner gave a carrier or project value, or the
// value itself.
std::string bill_filter_display_name(sqlite3* db, std::string_view value, int type, std::string_view owner);

// ---- time filters ---------------------------------------------------------------

// The start and end texts of a day, a month and a year: from 00:00:00 to
// 23:59:59 of the last day.
std::pair<std::string, std::string> bill_filter_day_range(int year, int month, int day);
std::pair<std::string, std::string> bill_filter_month_range(int year, int month);
std::pair<std::string, std::string> bill_filter_year_range(int year);
// How a time filter's range is shown: "%.4i" for a whole year, "<month>
// %.4i" for a whole month (month_names: twelve names from January),
// "dd.mm.yyyy" for one day, "dd.mm.yyyy - dd.mm.yyyy" for whole days;
// nullopt for other ranges (shown with date editors).
std::optional<std::string> bill_filter_time_label(std::string_view start, std::string_view end,
                                                  const std::string* month_names);

}  // namespace nv
