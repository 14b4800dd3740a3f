/*
 * Turns the rows of a call table into quoted CSV text, taking them one at a time from a running
 * query and appending to the caller's string. Values are fetched by column name, while the
 * position in the column list picks the formatter, so the list, the loop bound and the switch must
 * change together.
 */
#include "server/db/bill_export.h"

#include <cstdio>
#include <cstdlib>

#include "server/db/bill_db.h"
#include "server/db/contact_db.h"

namespace nv {

namespace {

void append_field(std::string& out, std::string_view value) {
  out += '"';
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

// A null value gives "0,00"; the comma inside the field does no harm because append_field quotes
// every value.
std::string decimal_comma(const char* value) {
  char text[48];
  std::snprintf(text, sizeof text, "%.2f", value ? std::atof(value) : 0.0);
  std::string out = text;
  for (char& c : out)
    if (c == '.') c = ',';
  return out;
}

}  // namespace

std::string bill_duration_text(long long seconds) {
  if (seconds < 0) seconds = 0;
  char text[48];
  // 3725 seconds give "01:02:05".
  std::snprintf(text, sizeof text, "%.2lli:%.2lli:%.2lli", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return text;
}

bool bill_csv_export(sqlite3* db, std::string_view table, const std::optional<db_sql>& condition, std::string& out,
                     const contact_namer& name_of) {
  if (!db || !bill_is_call_table_name(table)) return false;
  db_sql query(
      "select \"time\", number, number AS number_2, carrier, \"user\", username, line, linename, project_id, duration, "
      "costs, ucosts, incoming from " +
      db_quote_name(table));
  // bill_filter_where can return an empty text, which must not leave a bare "where" in the
  // statement.
  if (condition && !condition->text.empty()) query.add(" where ").append(*condition);
  query.add(" order by \"time\"");
  auto view = dbvh_new(db, "bill_export", nullptr, false, "");
  if (!dbvh_query_begin(*view, query)) return false;
  static const char* const columns[] = {"time",     "number",     "number_2", "carrier", "user",   "username", "line",
                                        "linename", "project_id", "duration", "costs",   "ucosts", "incoming"};
  std::string name;
  while (dbvh_row* row = dbvh_query_next(*view)) {
    const prop_list& v = row->values;
    for (int i = 0; i < 13; ++i) {
      if (i) out += ',';
      const char* value = v.get(columns[i]);
      switch (i) {
        case 1:
          // The string is reused for every row, so without clearing, a call with no number would
          // show the previous name.
          name.clear();
          if (value && *value) {
            if (name_of)
              name_of(value, name);
            else
              contact_name_by_number(value, name);
          }
          append_field(out, name);
          break;
        case 9: append_field(out, bill_duration_text(value ? std::atoll(value) : 0)); break;
        case 10:
        case 11: append_field(out, decimal_comma(value)); break;
        default: append_field(out, value ? value : ""); break;
      }
    }
    out += "\r\n";
  }
  // Rows appended before an error stay in out, so only the result tells a complete export from a
  // cut one.
  return !view->query || !view->query->error;
}

}  // namespace nv
