/*
 * Lays out a PDF of a call table's records, one block per user. The request brings a selection
 * string of marked column keys, and that string decides which headings, cells and sum lines
 * appear. bill_print_pdf reads one grouped row per user first, then gives each of them a small
 * table with the name and sums, followed by a query table whose printers format the records. The
 * column list, the text keys and the user names are prepared by the other functions beforehand, so
 * the layout itself needs just the request and its connection.
 */
#include "server/webapps/bill/bill_print.h"

#include <cstdio>
#include <cstdlib>

#include "server/core/safe_string.h"
#include "server/core/settings.h"
#include "server/core/utilities.h"
#include "server/db/bill_db.h"
#include "server/db/bill_export.h"
#include "server/db/bill_filter.h"
#include "server/db/contact_db.h"
#include "server/pbxmodel/pbx_extension_numbers.h"
#include "server/pbxmodel/pbx_text.h"
#include "server/webui/pdf_box.h"

namespace nv {

namespace {

// A column's key as the selection holds it: "#key#" (built by appending;
// "#" + std::string(...) trips a false -Wrestrict of GCC 12 at -O2).
std::string marked(std::string_view key) {
  std::string out;
  out.reserve(key.size() + 2);
  out += '#';
  out += key;
  out += '#';
  return out;
}

// The marks on both sides make the match exact: looking for "#dbf_line#" finds nothing in
// "#dbf_lines#", though the bare key would.
bool selected(const std::string& selection, std::string_view key) {
  return selection.find(marked(key)) != std::string::npos;
}

// A null value, as a sum over nothing but NULLs gives, prints as "0.00"; "12.5" prints as "12.50".
std::string money(const char* value) {
  char text[48];
  std::snprintf(text, sizeof text, "%.2f", value ? std::atof(value) : 0.0);
  return text;
}

// "dd.mm.yyyy hh:mm:ss" of a row's time text.
std::string print_time(const char* value) {
  // A null time leaves the cell empty. Otherwise the same text is parsed twice, once for its date
  // and once for its time.
  if (!value) return "";
  return format_date_time(parse_date_text(value), parse_time_text(value));
}

}  // namespace

// The list is built on first use and then shared by reference. The row printer in bill_print_pdf
// picks values by key, so columns may be reordered here freely, but a new key also needs a branch
// there or its cells stay empty.
const std::vector<bill_print_column>& bill_print_columns() {
  // Widths (millimetres) that hold the English and German headings and the
  // longest time, duration and money texts in Helvetica 8 with one
  // millimetre to the next column; 173 of the page's 180. Longer values (a
  // contact's name) are cut at their column's edge.
  static const std::vector<bill_print_column> columns = {
      {"dbf_time", 28, false, 0},       {"dbf_number", 40, false, 0}, {"dbf_carrier", 13, false, 0},
      {"dbf_project_id", 12, false, 0}, {"dbf_line", 12, false, 0},   {"dbf_duration", 14, false, 0},
      {"dbf_costs", 16, true, 1},       {"dbf_ucosts", 25, true, 1},  {"dbf_incoming", 13, false, 0},
  };
  return columns;
}

// Without charges the two money columns drop out, which leaves seven columns and 173 - 41 = 132
// millimetres; the order stays.
std::vector<bill_print_column> bill_print_shown_columns(bool charges) {
  std::vector<bill_print_column> out;
  for (const bill_print_column& c : bill_print_columns())
    if (charges || !c.charges) out.push_back(c);
  return out;
}

// With time and line switched on and the others off, the result is "#dbf_time##dbf_line#". Any
// stored value other than "1" switches a column off.
std::string bill_print_selection(bool charges) {
  std::string out;
  for (const bill_print_column& c : bill_print_shown_columns(charges))
    if (settings_get(std::string("bill:bill_print_") + c.key, "1") == "1") out += marked(c.key);
  return out;
}

std::map<std::string, std::string> bill_print_user_names(sqlite3* db, std::string_view table, const cfg_pool* pool) {
  std::map<std::string, std::string> out;
  // The table name becomes part of the SQL text, where it cannot be bound as an argument, so it
  // has to pass as a call table name first.
  if (!db || !bill_is_call_table_name(table)) return out;
  // Each user value once, by steps along the user index (a few look-ups per
  // user instead of a pass over every record).
  const std::string t = db_quote_name(table);
  auto view = dbvh_new(db, "bill_print_users", nullptr, true, "");
  // Each step takes the smallest user above the last one. With users 10, 10 and 12 it yields 10,
  // 12 and then NULL, which ends the recursion and is filtered out. min() ignores NULL, so records
  // without a user add no entry.
  if (!dbvh_query(*view,
                  db_sql("WITH RECURSIVE u(x) AS (SELECT min(\"user\") FROM " + t +
                         " UNION ALL SELECT (SELECT min(\"user\") FROM " + t +
                         " WHERE \"user\" > u.x) FROM u WHERE u.x IS NOT NULL) SELECT x FROM u WHERE x IS NOT NULL")))
    return out;
  for (const dbvh_row& row : view->rows) {
    const char* ux = row.values.get("x");
    if (!ux || !*ux) continue;
    safe_string name;
    pbx_text_extension(pool, pbx_info_extension_slot(pool, std::atoi(ux)), name, 1);
    // The key is the user text as the database returns it, because bill_print_pdf looks the name
    // up with the text of its own query.
    out.emplace(ux, name.str());
  }
  return out;
}

// A text key newly used by bill_print_pdf belongs in this list too, since a caller that copies the
// texts by it would otherwise lack that one.
const std::vector<std::string>& bill_print_text_keys() {
  static const std::vector<std::string> keys = [] {
    std::vector<std::string> k = {"text_page_print", "text_sum",        "text_sum_b",
                                  "text_sum_t",      "text_inout_in_s", "text_inout_out_s"};
    for (const bill_print_column& c : bill_print_columns()) k.emplace_back(c.key);
    return k;
  }();
  return keys;
}

bool bill_print_pdf(const bill_print_request& r, pdf_doc& doc) {
  if (!r.db || !bill_is_call_table_name(r.table)) return false;
  auto text = [&](std::string_view key) { return r.text ? r.text(key) : std::string(key); };
  // A condition with empty text counts as none; a bare "where" would make the SQL invalid.
  const bool with_condition = r.condition && !r.condition->text.empty();
  // The users and their sums.
  db_sql users(
      "select \"user\" as ux, \"user\" IS NULL as tmp_null, count(*) as count, sum(costs) as costs, sum(ucosts) as "
      "ucosts, sum(duration) "
      "as duration from " +
      db_quote_name(r.table));
  if (with_condition) users.add(" where ").append(*r.condition);
  // Grouping puts the records with a NULL user into one group of their own, which SQLite sorts
  // first.
  users.add(" group by \"user\" order by ux");
  // One consistent reading of every query of the print.
  auto view = dbvh_new(r.db, "bill_print", nullptr, false, "");
  // SQLite has no nested BEGIN, so a transaction is started only when the connection has none
  // open. The flag makes sure that one begun by the caller is not ended here.
  const bool own_transaction = sqlite3_get_autocommit(r.db) && dbvh_transaction_begin(*view, false);
  if (!dbvh_query(*view, users)) {
    if (own_transaction) dbvh_transaction_rollback(*view);
    return false;
  }

  std::unique_ptr<pdf_box> stack = pdf_vstack_new(doc);
  // The side margins of 20 and 10 leave 180 of the 210 millimetres for the columns.
  const double margins[4] = {20, 10, 20, 20};
  pdf_box* page = pdf_box_add_child(*stack, pdf_pagebox_new(doc, 210, 297, margins, 0, 0));
  pdf_box_add_child(*page, pdf_textbox_new(doc, text("text_page_print"), 0));

  const std::vector<bill_print_column> columns = bill_print_shown_columns(r.charges);
  const std::string selection = r.selection;
  for (const dbvh_row& row : view->rows) {
    const prop_list& u = row.values;
    const char* ux = u.get("ux");
    auto table = pdf_tablebox_new(doc, 0, 1, 2);
    // A user stored after the names were read has none.
    std::string name;
    if (ux && *ux)
      if (auto it = r.user_names.find(ux); it != r.user_names.end()) name = it->second;
    pdf_table_row* header = pdf_tablebox_add_row(*table, -1);
    pdf_tablebox_add_cell(*header, pdf_textbox_new(doc, name, 0), -1, pdf_border_bottom, 1, 0.3);
    // Without charges the whole block is left out, the duration sum included.
    if (r.charges) {
      auto sum_line = [&](const std::string& line) {
        auto box = pdf_textbox_new(doc, line, 0);
        pdf_box_set_font(*box, "Helvetica", 8);
        pdf_tablebox_add_cell(*pdf_tablebox_add_row(*table, -1), std::move(box), -1, 0, 1, 0);
      };
      if (selected(selection, "dbf_costs"))
        sum_line(text("text_sum") + ": " + money(u.get("costs")) + " " + r.currency);
      if (selected(selection, "dbf_ucosts"))
        sum_line(text("text_sum_b") + ": " + money(u.get("ucosts")) + " " + r.currency);
      if (selected(selection, "dbf_duration"))
        sum_line(text("text_sum_t") + ": " + bill_duration_text(std::atoll(u.get_or_empty("duration"))));
    }
    // The user's records; a NULL user is matched as NULL, not dropped.
    db_sql records("select \"time\", number, carrier, line, duration, costs, ucosts, incoming, project_id from " +
                   db_quote_name(r.table));
    // tmp_null separates the NULL group from a user stored as empty text; both have no name to
    // print, but "user" = ? would not match NULL.
    if (std::string_view(u.get_or_empty("tmp_null")) != "1")
      records.add(" where \"user\" = ?", {ux ? ux : ""});
    else
      records.add(" where \"user\" IS NULL");
    // The parentheses matter when the condition holds an "or": "and" binds tighter, so records of
    // other users would slip in.
    if (with_condition) records.add(" and (").append(*r.condition).add(")");
    records.add(" order by \"time\"");
    // The request is captured by reference, here and inside text, so it has to outlive the boxes;
    // they are laid out and freed before this function returns.
    auto row_printer = [&r, columns, selection, text](pdf_box& box, pdf_area& rect, int count, const char* const* v) {
      // The indexes into v follow the select list above, from time at 0 to project_id at 8, so a
      // change to that list has to be made here as well.
      if (count < 9) return;
      for (const bill_print_column& c : columns) {
        if (!selected(selection, c.key)) continue;
        const std::string_view key = c.key;
        std::string value;
        if (key == "dbf_time")
          value = print_time(v[0]);
        else if (key == "dbf_number") {
          if (v[1] && *v[1]) {
            if (r.name_of)
              r.name_of(v[1], value);
            else
              contact_name_by_number(v[1], value);
          }
        } else if (key == "dbf_carrier")
          value = bill_filter_display_name(r.db, v[2] ? v[2] : "", bill_filter_carrier, r.owner);
        else if (key == "dbf_project_id")
          value = bill_filter_display_name(r.db, v[8] ? v[8] : "", bill_filter_project, r.owner);
        else if (key == "dbf_line")
          value = v[3] ? v[3] : "";
        else if (key == "dbf_duration")
          value = bill_duration_text(v[4] ? std::atoll(v[4]) : 0);
        else if (key == "dbf_costs")
          value = money(v[5]);
        else if (key == "dbf_ucosts")
          value = money(v[6]);
        else if (key == "dbf_incoming")
          value = text(v[7] && std::atoi(v[7]) == 1 ? "text_inout_in_s" : "text_inout_out_s");
        // An empty value still gets its cell. The header printer walks the same columns with the
        // same test, so values stay under their headings.
        pdf_text_cell(box, rect, value.c_str(), c.width, c.alignment);
      }
    };
    auto header_printer = [columns, selection, text](pdf_box& box, pdf_area& rect, int, const char* const*) {
      for (const bill_print_column& c : columns)
        if (selected(selection, c.key)) pdf_text_cell(box, rect, text(c.key).c_str(), c.width, c.alignment);
    };
    auto query = pdf_query_table_new(doc, r.db, records, row_printer, header_printer);
    pdf_box_set_font(*query, "Helvetica", 8);
    // The record lines follow the user's table on the page, so that they
    // break across pages with their header line.
    pdf_box_add_child(*page, std::move(table));
    pdf_box_add_child(*page, std::move(query));
  }
  pdf_area area{0, 0, 0, 0};
  pdf_area used;
  pdf_box_layout(*stack, area, used);
  pdf_box_free(stack);
  // The transaction is held until the layout is done, so that sums and record lines come from the
  // same state of the database.
  if (own_transaction) dbvh_transaction_commit(*view);
  return true;
}

}  // namespace nv
