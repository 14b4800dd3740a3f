// The call-charge application's filter tab with its filter boxes.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/core/server_state.h"
#include "server/core/session_manager.h"
#include "server/core/settings.h"
#include "server/core/users.h"
#include "server/db/bill_db.h"
#include "server/db/bill_export.h"
#include "server/db/bill_filter.h"
#include "server/db/contact_db.h"
#include "server/pbxlink/bill_pool.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/pbxlink/job_scripts.h"
#include "server/pbxmodel/pbx_extension_numbers.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_text.h"
#include "server/webapps/producers.h"
#include "server/webapps/bill/bill_auto_lists.h"
#include "server/webapps/bill/bill_chart.h"
#include "server/webapps/bill/bill_page.h"
#include "server/webapps/bill/bill_print.h"
#include "server/webapps/bill/bill_views.h"
#include "server/webapps/bill/wsx_bill.h"
#include "server/webapps/wsx_frame.h"
#include "server/webui/barchart.h"
#include "server/webui/binding.h"
#include "server/webui/button.h"
#include "server/webui/combo.h"
#include "server/webui/db_rows.h"
#include "server/webui/dateedit.h"
#include "server/webui/decorations.h"
#include "server/webui/grid.h"
#include "server/webui/html_escape.h"
#include "server/webui/multiselect.h"
#include "server/webui/navigator.h"
#include "server/webui/vtable.h"
#include "server/webui/web_form.h"

namespace nv::bill_page {

// ---- filter tab ----------------------------------------------------------------------

void disable_all_click(navigator* nav, void*) {
  const user_object* account = bill_user(nav);
  if (!bill_may_use(account)) return;
  bill_filter_disable_all(bill_db(), account->name);
  invalidate(nav);
}

void add_number_click(navigator* nav, void*) {
  const user_object* account = bill_user(nav);
  if (!bill_may_use(account)) return;
  std::string number = navigator_var(nav, "flt_number_value");
  if (number.empty()) return;
  if (number.size() > 50) number.resize(50);
  bill_filter_values v;
  v.p1 = number;
  v.p2 = v.p3 = v.p4 = std::string();
  bill_filter_add(bill_db(), account->name, true, bill_filter_number, v);
  navigator_set_var(nav, "flt_number_value", "");
  invalidate(nav);
}

// The lines 0 to 63 that have a text, for the line filter's list.
int line_items(visual_item* item, void*, void*) {
  const cfg_pool* pool = local_pool();
  for (int line = item->counter + 1; line < 64; ++line) {
    safe_string text;
    pbx_text_line(pool, line, text, 1);
    if (text.empty()) continue;
    item->counter = line;
    item->value = line;
    visual_item_set_label(item, text.c_str());
    return 1;
  }
  return 0;
}

void add_line_click(navigator* nav, void*) {
  const user_object* account = bill_user(nav);
  if (!bill_may_use(account)) return;
  const int line = var_int(nav, "flt_line_value", -1);
  if (line < 0 || line > 63) return;
  // The filter compares the line's name text; the number is kept beside it.
  safe_string name;
  pbx_text_line_name(local_pool(), line, name);
  bill_filter_values v;
  v.p1 = name.str();
  v.p2 = std::to_string(line);
  v.p3 = v.p4 = std::string();
  bill_filter_add(bill_db(), account->name, true, bill_filter_line, v);
  invalidate(nav);
}

// The extensions a user may pick for his user filter: his own ("phone"),
// every one in use for administrators.
std::vector<long> selectable_users(const user_object& account) {
  if (!user_is_admin(account)) return bill_filter_user_numbers(account, local_pool());
  std::vector<long> out;
  int count = 0;
  const int first = pbx_info_first_extension(local_pool(), &count);
  for (int slot = first; slot < first + count; ++slot) {
    const int number = slot == 0 ? 0 : pbx_info_extension_number(local_pool(), slot);
    if (number > 0) out.push_back(number);
  }
  return out;
}

// Deselect all: the user's type-5 rows go.
void user_none_clicked(navigator* nav, void*) {
  const user_object* account = bill_user(nav);
  if (!bill_may_use(account)) return;
  auto view = dbvh_new(bill_db(), "vh_filter_users", "filter", true, "id");
  dbvh_exec(*view, db_sql("delete from filter where owner=? and \"type\"=5", {account->name}));
  invalidate(nav);
}

// The user filter's multiple selection: item i is the i-th extension the
// user may pick; its bit is set while the user has a type-5 row for it.
struct user_selection {
  navigator* nav;
  std::string owner;
  std::vector<long> numbers;
};

int user_items(visual_multi_item* item, void* data, void*) {
  const auto* sel = static_cast<const user_selection*>(data);
  const int next = item->index + 1;
  if (next < 0 || next >= static_cast<int>(sel->numbers.size())) return 0;
  item->index = next;
  visual_multi_item_set_label(item,
                              extension_text(static_cast<int>(sel->numbers[static_cast<std::size_t>(next)])).c_str());
  return 1;
}

widget_binding user_selection_bind(user_selection* sel) {
  widget_binding b;
  b.user = sel;  // kept by the page's click store
  b.name = [](void*) { return "flt_user"; };
  b.load = [](void* u, void* destination, int size) {
    auto* sel = static_cast<user_selection*>(u);
    auto rows = dbvh_new(bill_db(), "vh_filter_users", "filter", true, "id");
    dbvh_query(*rows, db_sql("select p1 from filter where owner=? and \"type\"=5", {sel->owner}));
    auto* bytes = static_cast<std::uint8_t*>(destination);
    for (std::size_t i = 0; i < sel->numbers.size() && static_cast<int>(i / 8) < size; ++i)
      for (const dbvh_row& r : rows->rows)
        if (std::to_string(sel->numbers[i]) == r.values.get_or_empty("p1"))
          bytes[i / 8] = static_cast<std::uint8_t>(bytes[i / 8] | (1 << (i % 8)));
  };
  // One transaction: rows of extensions no longer selected go, selected
  // ones without a row get an active row. No bits (or all bytes 0xFF) clear.
  b.store = [](void* u, const void* value, int size) {
    auto* sel = static_cast<user_selection*>(u);
    if (!bill_may_use(bill_user(sel->nav))) return;
    const auto* bytes = static_cast<const std::uint8_t*>(value);
    bool all_ff = size > 0;
    for (int i = 0; i < size; ++i) all_ff = all_ff && bytes[i] == 0xFF;
    sqlite3* db = bill_db();
    auto view = dbvh_new(db, "vh_filter_users", "filter", true, "id");
    dbvh_exec(*view, db_sql("BEGIN"));
    bool ok = dbvh_exec(*view, db_sql("delete from filter where owner=? and \"type\"=5", {sel->owner}));
    for (std::size_t i = 0; ok && !all_ff && i < sel->numbers.size() && static_cast<int>(i / 8) < size; ++i)
      if ((bytes[i / 8] >> (i % 8)) & 1)
        ok = dbvh_exec(
            *view,
            db_sql("insert into filter (\"type\", active, p1, p2, p3, p4, owner) values (5, 1, ?, '', '', '', ?)",
                   {std::to_string(sel->numbers[i]), sel->owner}));
    dbvh_exec(*view, db_sql(ok ? "COMMIT" : "ROLLBACK"));
    invalidate(sel->nav);
  };
  return b;
}

// ---- filter boxes ----------------------------------------------------------------------

std::string tip_text(const char* key) { return T(key); }

std::array<std::string, 12> month_names() {
  std::array<std::string, 12> names;
  for (int m = 0; m < 12; ++m) names[static_cast<std::size_t>(m)] = T(("month_" + std::to_string(m + 1)).c_str());
  return names;
}

// A date editor of a time filter row shows the day of p1 (start) or p2
// (end); a picked day is stored as its first second (p1) or its last
// (p2, 23:59:59). Every post carries the editor's value: only a changed day
// is written (a range's own times stay, and the list does not start again).
widget_binding filter_date_bind(navigator* nav, const dbvh_row& row, bool end, int index) {
  const char* column = end ? "p2" : "p1";
  return db_row_binding(
      nav, row, column, 0, true, std::string(end ? "flt_p2_" : "flt_p1_") + std::to_string(index),
      [end, column](dbvh_row& r, std::string& value) {
        int y = 0, m = 0, d = 0;
        if (value.size() != 10 || std::sscanf(value.c_str(), "%4d-%2d-%2d", &y, &m, &d) != 3 || y < 1996 || y > 2095)
          return false;
        if (std::string(r.values.get_or_empty(column)).substr(0, 10) == value) return false;
        value += end ? " 23:59:59" : " 00:00:00";
        return true;
      },
      [](const std::string& value) { return value.substr(0, 10); });
}

// The value cells of a filter row: shown, or the editors of a row that is
// being edited (or new).
using filter_cells_fn = void (*)(web_form* form, visual_grid* box, grid_row* row, dbvh_row& filter, bool open,
                                 const std::string& name, int index);

// A whole year, month or run of days shows as text; other ranges, and a row
// being edited, show the first and last day, each with the calendar.
void time_cells(web_form* form, visual_grid* box, grid_row* row, dbvh_row& filter, bool open, const std::string&,
                int index) {
  navigator* nav = form->nav;
  const std::array<std::string, 12> names = month_names();
  const std::string p1 = filter.values.get_or_empty("p1"), p2 = filter.values.get_or_empty("p2");
  if (!open)
    if (const std::optional<std::string> label = bill_filter_time_label(p1, p2, names.data())) {
      add_text_cell(form, box, row, *label);
      return;
    }
  visual_grid* days = visual_grid_new(form, nullptr, -1, nullptr);
  grid_row* drow = visual_grid_add_row(days);
  for (bool end : {false, true}) {
    visual_dateedit* e = visual_dateedit_new(form, nullptr, filter_date_bind(nav, filter, end, index), "calsel",
                                             "caloth", "calhead", 0, web_loc_table());
    visual_dateedit_set_year_range(e, 1996, 2095);
    visual_dateedit_enable_calendar(e);
    add_cell(days, drow, e);
  }
  add_cell(box, row, days);
}

void number_cells(web_form* form, visual_grid* box, grid_row* row, dbvh_row& filter, bool open, const std::string& name,
                  int) {
  if (open) {
    add_cell(box, row,
             visual_lineedit_new(form, "inputelement", db_row_binding(form->nav, filter, "p1", 0, true, name + "_p1"),
                                 20, 50, nullptr));
    return;
  }
  add_text_cell(form, box, row, number_text(form->nav, filter.values.get_or_empty("p1")));
}

void line_cells(web_form* form, visual_grid* box, grid_row* row, dbvh_row& filter, bool open, const std::string& name,
                int) {
  if (open) {
    add_cell(box, row,
             visual_combo_new(form, "inputelement", db_row_binding(form->nav, filter, "p2", 1, true, name + "_p2"),
                              line_items, nullptr));
    return;
  }
  safe_string text;
  pbx_text_line(local_pool(), std::atoi(filter.values.get_or_empty("p2")), text, 1);
  add_text_cell(form, box, row, text.empty() ? std::string(filter.values.get_or_empty("p1")) : text.str());
}

void plain_cells(web_form* form, visual_grid* box, grid_row* row, dbvh_row& filter, bool, const std::string&, int) {
  add_text_cell(form, box, row, filter.values.get_or_empty("p1"));
}

// The direction list: all (0), incoming (1), outgoing (2).
int inout_items(visual_item* item, void*, void*) {
  static const char* const keys[3] = {"flt_inout_inout", "flt_inout_in", "flt_inout_out"};
  static const char* const images[3] = {"/images/bill_inout.gif", "/images/bill_in.gif", "/images/bill_out.gif"};
  const int next = item->counter + 1;
  if (next < 0 || next > 2) return 0;
  item->counter = next;
  item->value = next;
  item->image = images[next];
  visual_item_set_label(item, T(keys[next]));
  return 1;
}

// The direction list is bound to the type-1 rows: it shows the value of the
// last active row (0 without one: an inactive row does not filter); a choice marks the rows of other values for
// deletion and, for 1 or 2, keeps one active row of that value (added when
// there is none). The after-post flush writes them.
widget_binding inout_bind(navigator* nav) {
  widget_binding b;
  b.user = nav;
  b.name = [](void*) { return "flt_inout"; };
  b.load = [](void* u, void* destination, int) {
    const dbvh* view = bill_view(static_cast<navigator*>(u), "vh_filter_inout");
    int value = 0;
    if (view)
      for (const dbvh_row& row : view->rows)
        if (row.state != row_delete && std::string_view(row.values.get_or_empty("active")) == "1")
          value = std::atoi(row.values.get_or_empty("p1"));
    *static_cast<int*>(destination) = value;
  };
  b.store = [](void* u, const void* value, int) {
    auto* nav = static_cast<navigator*>(u);
    dbvh* view = bill_view(nav, "vh_filter_inout");
    const int way = *static_cast<const int*>(value);
    if (!view || !bill_may_use(bill_user(nav)) || way < 0 || way > 2 || bill_views_editing(nav)) return;
    bool kept = false;
    for (dbvh_row& row : view->rows) {
      if (row.state == row_delete) continue;
      if (way != 0 && std::atoi(row.values.get_or_empty("p1")) == way && !kept) {
        kept = true;
        if (std::string_view(row.values.get_or_empty("active")) != "1") {
          row.values.set("active", "1");
          dbvh_row_mark_changed(row);
        }
      } else {
        dbvh_row_delete(row);
      }
    }
    if (way == 0 || kept) return;
    dbvh_row& row = dbvh_add_row(*view, row_new);
    row.values.set("type", std::to_string(bill_filter_inout));
    row.values.set("active", "1");
    row.values.set("p1", std::to_string(way));
    for (const char* column : {"p2", "p3", "p4"}) row.values.set(column, "");
    dbvh_row_accept(row);
  };
  return b;
}

// A titled box of the filter tab (the title also while it holds no row),
// added to the tab.
visual_grid* filter_box(web_form* form, visual_grid* parent, const std::string& name, const char* title) {
  visual_grid* box = visual_grid_new(form, "menu@width:100%", -1, name.c_str());
  add_text_cell(form, box, visual_grid_add_row(box), T(title), "vistableheader", 4);
  add_cell(parent, visual_grid_add_row(parent), box);
  return box;
}

// The rows of one filter view in its box: active check box, value cells and
// the row buttons (the pixel while another row is edited).
void render_filter_rows(web_form* form, visual_grid* box, dbvh* view, int flags, filter_cells_fn cells) {
  navigator* nav = form->nav;
  const std::string type = view->params.get_or_empty("type");
  int i = 0;
  for (dbvh_row& filter : view->rows) {
    const std::string name = "flt_" + type + "_" + std::to_string(i);
    const bool open = filter.state == row_new || filter.state == row_editing;
    grid_row* row = visual_grid_add_row(box);
    visual_checkbox* on =
        visual_checkbox_new(form, nullptr, db_row_binding(nav, filter, "active", 1, true, name + "_on"), 1, 0);
    add_cell(box, row, on);
    cells(form, box, row, filter, open, name, i);
    add_cell(box, row,
             dbvh_row_buttons(form, nullptr, flags, filter, nullptr, nullptr, nullptr, T("text_del_flt_cf"), true, name,
                              tip_text));
    ++i;
  }
}

// The box of a filter view with its rows, and below them the widget that
// adds a filter (when there is one); the box shows without rows only when
// it has that widget.
void render_filter_box(web_form* form, visual_grid* parent, const char* view_name, const char* title, int flags,
                       filter_cells_fn cells, visual_object* adder = nullptr) {
  dbvh* view = bill_view(form->nav, view_name);
  if (!view || (view->rows.empty() && !adder)) return;
  visual_grid* box = filter_box(form, parent, std::string(view_name) + "_box", title);
  render_filter_rows(form, box, view, flags, cells);
  if (adder) add_cell(box, visual_grid_add_row(box), adder, nullptr, 4);
}

// A line edit bound to a navigator variable and the "new" image button
// that takes its text.
visual_grid* entry_grid(web_form* form, const char* grid_name, const char* variable, int size, int max_length,
                        const char* button_name, button_click_fn click) {
  visual_grid* grid = visual_grid_new(form, nullptr, -1, grid_name);
  grid_row* row = visual_grid_add_row(grid);
  add_cell(grid, row,
           visual_lineedit_new(form, "inputelement", navigator_text_binding(form->nav, variable), size, max_length,
                               nullptr));
  add_cell(grid, row,
           visual_button_new(form, {.class_style = "imgbtn@margin-right:2px",
                                    .image = "/images/new_sm_off.gif",
                                    .name = button_name,
                                    .click = click}));
  return grid;
}

void render_filter_tab(web_form* form, visual_grid* parent) {
  navigator* nav = form->nav;
  const user_object* account = bill_user(nav);
  const std::string owner = account ? account->name : "";
  add_cell(parent, visual_grid_add_row(parent),
           visual_button_new(form, {.class_style = "pushbtn@width:100%",
                                    .kind = 1,
                                    .text = T("text_disable_all_filter"),
                                    .name = "disable_all",
                                    .click = disable_all_click}));
  add_cell(parent, visual_grid_add_row(parent),
           count_label(form,
                       [](const std::string& count) {
                         std::string counted = T("text_num_filtered");
                         const std::size_t at = counted.find("%s");
                         return at == std::string::npos ? counted + " " + count : counted.replace(at, 2, count);
                       }),
           "text");
  // Direction: all, incoming or outgoing.
  visual_combo* direction =
      visual_combolist_new(form, nullptr, inout_bind(nav), inout_items, nullptr, 3, -1, "tabsel", "tabunsel");
  if (direction) visual_combolist_image_only(direction);
  visual_grid* inout = filter_box(form, parent, "vh_filter_inout_box", "flt_inout");
  add_cell(inout, visual_grid_add_row(inout), direction, nullptr, 4);
  // Time: the filter rows, then the five months up to the current one and today.
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  visual_grid* months = visual_grid_new(form, nullptr, -1, "flt_time");
  grid_row* mrow = visual_grid_add_row(months);
  const std::array<std::string, 12> names = month_names();
  for (int back = 4; back >= 0; --back) {
    int y = tm.tm_year + 1900, m = tm.tm_mon + 1 - back;
    while (m < 1) {
      m += 12;
      --y;
    }
    auto [a, b] = bill_filter_month_range(y, m);
    add_cell(months, mrow,
             filter_button(form, "flt_month_" + std::to_string(back), names[m - 1].substr(0, 3), nullptr,
                           bill_filter_time, a, b));
  }
  auto [t1, t2] = bill_filter_day_range(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  add_cell(months, mrow, filter_button(form, "flt_today", "", "/images/new_sm_off.gif", bill_filter_time, t1, t2));
  render_filter_box(form, parent, "vh_filter_time", "flt_time", DBVH_BTN_EDIT | DBVH_BTN_DELETE, time_cells, months);
  // Number: a pattern with one "*".
  render_filter_box(form, parent, "vh_filter_number", "flt_number", DBVH_BTN_EDIT | DBVH_BTN_DELETE, number_cells,
                    entry_grid(form, "flt_number", "flt_number_value", 20, 50, "flt_number_new", add_number_click));
  // Line: one of the lines with a text.
  visual_grid* lines = visual_grid_new(form, nullptr, -1, "flt_line");
  grid_row* lrow = visual_grid_add_row(lines);
  add_cell(
      lines, lrow,
      visual_combo_new(form, "inputelement",
                       navigator_value_bind(nav, "flt_line_value", "flt_line_value", NAV_BIND_INT, NAV_SCOPE_NAVIGATOR),
                       line_items, nullptr));
  add_cell(lines, lrow,
           visual_button_new(form, {.class_style = "imgbtn@margin-right:2px",
                                    .image = "/images/new_sm_off.gif",
                                    .name = "flt_line_new",
                                    .click = add_line_click}));
  render_filter_box(form, parent, "vh_filter_line", "flt_line", DBVH_BTN_EDIT | DBVH_BTN_DELETE, line_cells, lines);
  // Users: the extensions he may pick, each toggling its filter.
  if (account) {
    visual_grid* users = visual_grid_new(form, nullptr, -1, "flt_user_box");
    auto* sel = keep(nav, user_selection{nav, owner, selectable_users(*account)});
    const int n = static_cast<int>(sel->numbers.size());
    // At most eight in a row (four rows, more when there are more than
    // 32), so that the filter column leaves the list its room.
    visual_multiselect* list = visual_multiselect_new(form, "multilist", user_selection_bind(sel), user_items, sel, n,
                                                      n, std::max(4, (n + 7) / 8), "tabsel", "tabunsel");
    add_cell(users, visual_grid_add_row(users), list);
    add_cell(users, visual_grid_add_row(users),
             visual_button_new(form, {.class_style = "pushbtn",
                                      .kind = 1,
                                      .text = T("text_deselect_all"),
                                      .name = "flt_user_none",
                                      .click = user_none_clicked}));
    visual_grid* box = filter_box(form, parent, "vh_filter_users_box", "flt_user");
    add_cell(box, visual_grid_add_row(box), users, nullptr, 4);
  }
  // New records, when filtered.
  render_filter_box(form, parent, "vh_filter_newold", "flt_newold", DBVH_BTN_DELETE, plain_cells);
  // Carrier and project, with the project assignment.
  bill_value_filter_boxes(form, parent);
  // While a filter row is edited the widgets that change filters directly
  // rest (the filter buttons do already).
  if (bill_views_editing(nav))
    for (const char* name : {"disable_all", "flt_inout", "flt_number_new", "flt_line_new", "flt_user", "flt_user_none"})
      if (visual_object* widget = form_find_widget(form, name)) visual_set_enabled(widget, false);
}

}  // namespace nv::bill_page
