/*
 * Keeps each owner's call filters in the table filter and turns them into one SQL condition over a
 * call table. Rows loaded with bill_filter_select go to bill_filter_where, which joins their terms
 * and then narrows the result to the extensions the account may see. Values travel as bound
 * parameters; only fixed column names and operators enter the SQL text. The range functions build
 * the start and end texts of a time filter, and bill_filter_time_label turns such a pair back into
 * a short label.
 */
#include "server/db/bill_filter.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "server/core/users.h"
#include "server/pbxmodel/pbx_extension_numbers.h"
#include "server/pbxmodel/pbx_info.h"

namespace nv {

namespace {

// A decimal integer text, nothing else.
std::optional<long> integer_of(const char* text) {
  // Empty text must be refused here, since strtol would stop at its terminator and the check of
  // end would accept it as 0.
  if (!text || !*text) return std::nullopt;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*end) return std::nullopt;
  return value;
}

// The term of one filter row of a type other than 5.
db_sql row_term(int type, const prop_list& row) {
  const char* p1 = row.get("p1");
  const char* p2 = row.get("p2");
  switch (type) {
    case bill_filter_time: return db_sql("\"time\" BETWEEN ? AND ?", {p1, p2});
    // Every value other than 1, a missing one included, selects the calls that are not incoming.
    case bill_filter_inout: return db_sql(integer_of(p1).value_or(0) == 1 ? "incoming = 1" : "incoming = 0");
    case bill_filter_line: return db_sql("line = ?", {p1});
    case bill_filter_carrier: return db_sql("carrier = ?", {p1});
    case bill_filter_number: {
      const std::string number = p1 ? p1 : "";
      // "030*5" becomes the pattern "030%5"; a second star stays an ordinary character.
      const std::size_t star = number.find('*');
      if (star == std::string::npos) return db_sql("number = ?", {number});
      // The user's "%" and "_" match only themselves; the first "*" is the
      // wildcard.
      std::string pattern = db_like_escape(number.substr(0, star)) + "%" + db_like_escape(number.substr(star + 1));
      return db_sql(std::string("number LIKE ?") + db_like_escape_clause, {pattern});
    }
    case bill_filter_new: return db_sql("oldflag = ?", {p1});
    case bill_filter_project: return db_sql("project_id = ?", {p1});
    default: return db_sql("0");  // a type this layer does not write matches nothing
  }
}

// Zero padding gives all fields a fixed width, so comparing these texts as strings, as BETWEEN
// does, follows time order.
std::string time_text(int year, int month, int day, int hour, int minute, int second) {
  char text[40];
  std::snprintf(text, sizeof text, "%.4i-%.2i-%.2i %.2i:%.2i:%.2i", year, month, day, hour, minute, second);
  return text;
}

// February has 29 days in 2000 and 2024 but 28 in 1900. A month outside 1 to 12 gives 31 instead
// of indexing past the table.
int days_in_month(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
  return month >= 1 && month <= 12 ? days[month - 1] : 31;
}

struct time_parts {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// All six numbers must be present, but their ranges are not checked, so callers test the month
// before using it as an index.
std::optional<time_parts> parse_time(std::string_view text) {
  time_parts t;
  const std::string s(text);
  if (std::sscanf(s.c_str(), "%4d-%2d-%2d %2d:%2d:%2d", &t.year, &t.month, &t.day, &t.hour, &t.minute, &t.second) != 6)
    return std::nullopt;
  return t;
}

}  // namespace

db_sql bill_filter_select(std::string_view owner) {
  // The order by type is required: bill_filter_where compares each row only with the one before it
  // to group terms.
  return db_sql("select * from filter where owner=? order by \"type\", id", {owner});
}

// Collects the numbers in the pool's extension slots for which the account holds the "phone"
// right; slot 0 and slots without a positive number are passed over.
std::vector<long> bill_filter_user_numbers(const user_object& account, const cfg_pool* pool) {
  std::vector<long> out;
  int count = 0;
  const int first = pbx_info_first_extension(pool, &count);
  for (int slot = first; slot < first + count; ++slot) {
    if (slot == 0) continue;
    const int number = pbx_info_extension_number(pool, slot);
    if (number > 0 && user_has_right_int(account, "phone", number)) out.push_back(number);
  }
  return out;
}

// Terms of equal type are joined with OR inside one pair of parentheses, and the groups with AND:
// two line filters and one carrier filter give "(line = ? OR line = ?) AND (carrier = ?)". The
// rows must therefore arrive sorted by type. User filters are collected apart and become a single
// IN list at the end. The number reported through terms counts that list, or the "0" in its place,
// as one.
db_sql bill_filter_where(const dbvh& filters, const user_object& account, const cfg_pool* pool, int* terms) {
  db_sql out;
  int count = 0;
  int previous_type = -1;
  bool user_filter = false;
  std::vector<long> users;
  for (const dbvh_row& row : filters.rows) {
    if (row.state == row_delete) continue;
    if (integer_of(row.values.get("active")).value_or(0) == 0) continue;
    const int type = static_cast<int>(integer_of(row.values.get("type")).value_or(-1));
    if (type == bill_filter_user) {
      user_filter = true;
      // A user filter without a valid number adds nothing to the list but still sets user_filter,
      // so on its own it selects no calls rather than all of them.
      if (auto number = integer_of(row.values.get("p1"))) users.push_back(*number);
      continue;
    }
    if (count > 0 && previous_type == type)
      out.add(" OR ");
    else
      out.add(count > 0 ? ") AND (" : "(");
    out.append(row_term(type, row.values));
    previous_type = type;
    ++count;
  }
  if (count > 0) out.add(")");
  const bool admin = user_is_admin(account);
  if (!admin) {
    // A user's own filters never reach extensions he holds no right for.
    const std::vector<long> allowed = bill_filter_user_numbers(account, pool);
    // With user filters the account gets the overlap of wanted and allowed numbers: filters for 20
    // and 30 with rights for 30 and 40 leave 30. Without them it gets all its allowed numbers.
    if (user_filter) {
      std::vector<long> kept;
      for (long n : users)
        for (long a : allowed)
          if (n == a) {
            kept.push_back(n);
            break;
          }
      users = std::move(kept);
    } else {
      users = allowed;
    }
  }
  // Only an admin without active user filters skips this condition. For everyone else an empty
  // list has to become "0", because leaving the term out would open up every extension.
  if (!users.empty() || !admin || user_filter) {
    if (count > 0) out.add(" AND ");
    if (users.empty()) {
      out.add("0");  // no extension the user may see
    } else {
      out.add("\"user\" IN (");
      for (std::size_t i = 0; i < users.size(); ++i) out.add(i ? ", ?" : "?", {users[i]});
      out.add(")");
    }
    ++count;
  }
  if (terms) *terms = count;
  return out;
}

// Values that are not given are not compared, so a search by p1 alone also finds rows that have a
// p2. With activate set, every match is switched on, and the result is true only if that was
// stored.
bool bill_filter_find(sqlite3* db, std::string_view owner, bool activate, int type, const bill_filter_values& values) {
  if (!db) return false;
  db_sql query("select * from filter where \"type\"=?", {type});
  const std::pair<const char*, const std::optional<std::string>*> given[] = {
      {"p1", &values.p1}, {"p2", &values.p2}, {"p3", &values.p3}, {"p4", &values.p4}};
  for (const auto& [column, value] : given)
    if (*value) query.add(std::string(" and ") + column + "=?", {**value});
  query.add(" and owner=?", {owner});
  auto view = dbvh_new(db, "bill_filter_find", "filter", true, "id");
  if (!dbvh_query(*view, query) || view->rows.empty()) return false;
  if (activate) {
    for (dbvh_row& row : view->rows) {
      // Rows that are already active stay unmarked, so the flush has nothing to write for them.
      if (std::string_view(row.values.get_or_empty("active")) == "1") continue;
      row.values.set("active", "1");
      dbvh_row_mark_changed(row);
    }
    if (!dbvh_flush(*view)) return false;
  }
  return true;
}

// Returns false when a matching filter exists; the lookup has then already activated it if active
// was requested.
bool bill_filter_add(sqlite3* db, std::string_view owner, bool active, int type, const bill_filter_values& values) {
  if (!db || bill_filter_find(db, owner, active, type, values)) return false;
  auto view = dbvh_new(db, "bill_filter_add", "filter", true, "id");
  dbvh_row& row = dbvh_add_row(*view, row_new);
  row.dirty = true;
  row.values.set("owner", owner);
  row.values.set("type", std::to_string(type));
  row.values.set("active", active ? "1" : "0");
  const std::pair<const char*, const std::optional<std::string>*> given[] = {
      {"p1", &values.p1}, {"p2", &values.p2}, {"p3", &values.p3}, {"p4", &values.p4}};
  for (const auto& [column, value] : given)
    if (*value) row.values.set(column, **value);
  return dbvh_flush(*view);
}

bool bill_filter_disable_all(sqlite3* db, std::string_view owner) {
  if (!db) return false;
  auto view = dbvh_new(db, "bill_filter_disable", "filter", true, "id");
  // The chain stops at the first statement that fails. Filters of type 5 are deleted, while the
  // others stay stored as inactive and can be switched on again by bill_filter_find.
  return dbvh_exec(*view, db_sql("UPDATE filter SET active = 0 WHERE owner=?", {owner})) &&
         dbvh_exec(*view, db_sql("UPDATE filter SET p1 = 0 WHERE owner=? AND \"type\"=1", {owner})) &&
         dbvh_exec(*view, db_sql("DELETE FROM filter WHERE owner=? AND \"type\"=5", {owner}));
}

// Looks up the p2 stored beside the value in p1; the value itself is returned when there is no
// row, no p2 or no database.
std::string bill_filter_display_name(sqlite3* db, std::string_view value, int type, std::string_view owner) {
  std::string out(value);
  if (!db) return out;
  auto view = dbvh_new(db, "bill_filter_name", "filter", true, "id");
  if (dbvh_query(*view, db_sql("select p2 from filter where p1=? and \"type\"=? and owner=?", {value, type, owner})) &&
      !view->rows.empty()) {
    const char* name = view->rows.front().values.get("p2");
    if (name && *name) out = name;
  }
  return out;
}

std::pair<std::string, std::string> bill_filter_day_range(int year, int month, int day) {
  return {time_text(year, month, day, 0, 0, 0), time_text(year, month, day, 23, 59, 59)};
}

std::pair<std::string, std::string> bill_filter_month_range(int year, int month) {
  // February 2024 gives "2024-02-01 00:00:00" to "2024-02-29 23:59:59"; both ends belong to the
  // range.
  return {time_text(year, month, 1, 0, 0, 0), time_text(year, month, days_in_month(year, month), 23, 59, 59)};
}

std::pair<std::string, std::string> bill_filter_year_range(int year) {
  return {time_text(year, 1, 1, 0, 0, 0), time_text(year, 12, 31, 23, 59, 59)};
}

// Tries the widest form first: a full year gives "2024", a full month its name and year, one day
// "05.03.2024", and anything else "05.03.2024 - 07.03.2024". Without month_names a full month is
// written as a day range. The array needs twelve entries, January first.
std::optional<std::string> bill_filter_time_label(std::string_view start, std::string_view end,
                                                  const std::string* month_names) {
  const auto a = parse_time(start);
  const auto b = parse_time(end);
  if (!a || !b) return std::nullopt;
  // Whole days run from 00:00 to 23:59 (rows written before the end moved
  // to 23:59:59 end at 23:59:00).
  if (a->hour || a->minute || a->second || b->hour != 23 || b->minute != 59) return std::nullopt;
  if (b->second != 0 && b->second != 59) return std::nullopt;
  // A range whose end day lies before its start day gets no label.
  if (a->year > b->year || (a->year == b->year && (a->month > b->month || (a->month == b->month && a->day > b->day))))
    return std::nullopt;
  char text[64];
  if (a->year == b->year && a->month == 1 && a->day == 1 && b->month == 12 && b->day == 31) {
    std::snprintf(text, sizeof text, "%.4i", a->year);
  } else if (a->year == b->year && a->month == b->month && a->day == 1 && b->day == days_in_month(b->year, b->month) &&
             a->month >= 1 && a->month <= 12 && month_names) {
    std::snprintf(text, sizeof text, " %.4i", a->year);
    return month_names[a->month - 1] + text;
  } else if (a->year == b->year && a->month == b->month && a->day == b->day) {
    std::snprintf(text, sizeof text, "%.2i.%.2i.%.4i", a->day, a->month, a->year);
  } else {
    std::snprintf(text, sizeof text, "%.2i.%.2i.%.4i - %.2i.%.2i.%.4i", a->day, a->month, a->year, b->day, b->month,
                  b->year);
  }
  return std::string(text);
}

}  // namespace nv
