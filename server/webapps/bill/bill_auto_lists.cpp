// The carrier and project boxes of the filter tab (see bill_auto_lists.h).
// Every value reaches SQL as a bound value; the column names are our own.
#include "server/webapps/bill/bill_auto_lists.h"

#include <cstdlib>
#include <list>
#include <string>
#include <vector>

#include "server/core/server_state.h"
#include "server/core/users.h"
#include "server/db/bill_db.h"
#include "server/db/bill_filter.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/webapps/bill/bill_views.h"
#include "server/webapps/bill/wsx_bill.h"
#include "server/webapps/wsx_frame.h"
#include "server/webui/binding.h"
#include "server/webui/button.h"
#include "server/webui/db_rows.h"
#include "server/webui/grid.h"
#include "server/webui/navigator.h"
#include "server/webui/web_form.h"

namespace nv {

namespace {

// Looks the key up among the texts of the "bill" application.
const char* T(const char* key) { return wsx_text("bill", key); }

// Null when the server has no pools, so callers must be ready to work without PBX data.
cfg_pool* local_pool() { return server().pools ? cfgp_registry_find(server().pools, "local") : nullptr; }

// The two boxes: the column of the call tables, the filter type and the
// title key ("flt_" + column).
struct value_box {
  // Goes into SQL as an identifier and also forms the names of the widgets and navigator
  // variables, so it has to be a real column of the call tables.
  const char* column;
  int type;
  const char* title;
  const char* view;
};
// The click structs below keep pointers to these elements, which stay valid because the array
// lives as long as the program. A further box needs its own filter type and view here.
constexpr value_box boxes[] = {{"carrier", bill_filter_carrier, "flt_carrier", "vh_filter_carrier"},
                               {"project_id", bill_filter_project, "flt_project_id", "vh_filter_project_id"}};

// Null for a column without a box. Since bill_auto_list takes its column name from the element
// found, a caller's string never becomes part of the SQL text.
const value_box* box_of(std::string_view column) {
  for (const value_box& b : boxes)
    if (column == b.column) return &b;
  return nullptr;
}

// Gives click data a life beyond the drawing of the page. The returned pointer does not own the
// item; it stays valid as long as the shared pointer handed to bill_keep_click is held.
template <class T>
T* keep(navigator* nav, T value) {
  auto item = std::make_shared<T>(std::move(value));
  bill_keep_click(nav, item);
  return item.get();
}

// Writes make the list recount and show its newest page.
void restart_list(navigator* nav) {
  navigator_set_var(nav, "skip_count", "0");
  bill_set_list_offset(nav, -1);
}

// The name of the PBX's carrier (carriers 0 to 7) whose number is the
// value, or "" when none has it.
std::string carrier_name(const std::string& value) {
  // An empty value is turned away early because a carrier without a number also reads as an empty
  // string and would match it.
  const cfg_pool* pool = local_pool();
  if (!pool || value.empty()) return "";
  for (int i = 0; i < 8; ++i) {
    std::string number;
    cfgp_get_string(pool, 60, 1, i, number);
    // The first carrier with the number wins. If the entry at index 3 holds it, the name is read
    // from index 3 as well, since field 1 (number) and field 0 (name) share the index.
    if (number != value) continue;
    std::string name;
    cfgp_get_string(pool, 60, 0, i, name);
    return name;
  }
  return "";
}

// ---- clicks ------------------------------------------------------------------

struct auto_click {
  const value_box* box;
};
// The column name is passed on instead of the box, so that the button takes the same way through
// bill_auto_list as other callers. The returned count is not shown.
void auto_clicked(navigator* nav, void* user) { bill_auto_list(nav, static_cast<auto_click*>(user)->box->column); }

struct row_click {
  const value_box* box;
  // The row is remembered by its id and looked up again on the click; if the view no longer has
  // it, nothing happens.
  long long id;
  bool remove;  // else the active flag toggles
};
// The toggle and delete buttons change the row of the box's view; the
// after-post flush writes it (the user's own rows of that type only).
void row_clicked(navigator* nav, void* user) {
  auto* r = static_cast<row_click*>(user);
  dbvh* view = bill_view(nav, r->box->view);
  // The buttons are already disabled or left out while a row is edited; the test is repeated here
  // because a click can arrive from a page drawn earlier.
  if (!view || !bill_may_use(bill_user(nav)) || bill_views_editing(nav)) return;
  for (dbvh_row& row : view->rows) {
    if (std::atoll(row.values.get_or_empty("id")) != r->id) continue;
    if (r->remove) {
      // The loop must not go on after this, as the row it stands on may be gone; the return below
      // sees to that.
      dbvh_row_delete(row);
    } else {
      // Everything other than "1" counts as inactive and becomes "1".
      row.values.set("active", std::string_view(row.values.get_or_empty("active")) == "1" ? "0" : "1");
      dbvh_row_mark_changed(row);
    }
    return;
  }
}

// The "new" row: an active filter with the typed value and display name
// (p3 and p4 stay NULL).
struct new_click {
  const value_box* box;
};
// Takes the two fields of the new row from the navigator variables "flt_<column>_p1" and "_p2",
// which the line edits in value_filter_box are bound to. One of them may be empty, but not both.
// The filter is added to the database at once, unlike the changes of row_clicked, which wait for
// the flush.
void new_clicked(navigator* nav, void* user) {
  const value_box* box = static_cast<new_click*>(user)->box;
  const user_object* account = bill_user(nav);
  if (!bill_may_use(account)) return;
  const std::string prefix = std::string("flt_") + box->column;
  std::string value = navigator_var(nav, prefix + "_p1"), name = navigator_var(nav, prefix + "_p2");
  if (value.empty() && name.empty()) return;
  // The same limits as in the line edits, applied again to what was actually received. They count
  // bytes, so a value of 18 loses its last 3.
  if (value.size() > 15) value.resize(15);
  if (name.size() > 20) name.resize(20);
  bill_filter_values v;
  v.p1 = value;
  v.p2 = name;
  bill_filter_add(bill_db(), account->name, true, box->type, v);
  // Cleared after the filter is added, so that the new row is empty again and a second click does
  // not add the same filter twice.
  navigator_set_var(nav, prefix + "_p1", "");
  navigator_set_var(nav, prefix + "_p2", "");
  restart_list(nav);
}

// Project assignment: the rows of the list shown, or every filtered row.
struct assign_click {
  // False assigns to the rows of the list shown, true to every record that matches the filter.
  bool filtered;
};
void assign_clicked(navigator* nav, void* user) {
  const bool filtered = static_cast<assign_click*>(user)->filtered;
  const user_object* account = bill_user(nav);
  const std::optional<long long> project = bill_project_value(nav);
  // An invalid or empty project number ends the click here, before anything is written. The mode
  // is tested too, because the assign buttons belong to the page just while it is on.
  if (!bill_may_use(account) || navigator_var(nav, "project_ewer_mode") != "1" || !project) return;
  if (!filtered) {
    // The rows of the list shown ("vh_bill"), written into the table they
    // were read from by the after-post flush.
    if (dbvh* list = bill_view(nav, "vh_bill"))
      for (dbvh_row& row : list->rows) {
        // Changes the rows held in the view and marks them, so the number of records written is
        // limited to what the list has loaded.
        row.values.set("project_id", std::to_string(*project));
        dbvh_row_mark_changed(row);
      }
    return;
  }
  // The project number is bound first because its placeholder stands before those of the
  // condition; the order of the arguments has to follow the text.
  db_sql update("update " + db_quote_name(bill_table(nav)) + " set project_id=?", {*project});
  // Without a condition the statement has no "where" and sets the project number in the whole
  // table.
  if (const std::optional<db_sql> condition = bill_condition(nav)) update.add(" where ").append(*condition);
  auto view = dbvh_new(bill_db(), "vh_bill", nullptr, false, "_ROWID_");
  dbvh_exec(*view, update);
  restart_list(nav);
}

struct ewer_click {
  // The mode to switch to, not the current one: the button is drawn with the opposite of the
  // present state.
  bool on;
};
void ewer_clicked(navigator* nav, void* user) {
  if (!bill_may_use(bill_user(nav))) return;
  // Just the mode changes; the project number typed earlier stays in its variable and is there
  // again when the mode is switched on.
  navigator_set_var(nav, "project_ewer_mode", static_cast<ewer_click*>(user)->on ? "1" : "0");
  navigator_set_var(nav, "skip_count", "0");
}

// ---- the boxes -------------------------------------------------------------------

void add_cell(visual_grid* grid, grid_row* row, visual_object* widget, const char* class_style = nullptr,
              int colspan = 1) {
  visual_grid_add_cell(grid, row, -1, -1, colspan, 1, 0, widget, class_style);
}

// Adds the project assignment rows to the project box. With the mode off there is just the switch;
// with it on follow the number field, the two assign buttons and a hint. The cells span 4 columns
// because the box's rows have four: toggle, value, name and buttons.
void project_assignment(web_form* form, visual_grid* box) {
  navigator* nav = form->nav;
  const bool on = navigator_var(nav, "project_ewer_mode") == "1";
  grid_row* row = visual_grid_add_row(box);
  add_cell(box, row,
           visual_button_new(form, {.class_style = "flatbtn",
                                    .text = T("text_project_ewer"),
                                    .image = on ? "/images/bill_p_pick_e_off.gif" : "/images/bill_p_pick_d_off.gif",
                                    .hover_image = on ? "/images/bill_p_pick_e_on.gif" : "/images/bill_p_pick_d_on.gif",
                                    .name = "project_ewer",
                                    .click = ewer_clicked,
                                    .user = keep(nav, ewer_click{!on})}),
           nullptr, 4);
  if (!on) return;
  add_cell(
      box, visual_grid_add_row(box),
      visual_lineedit_new(form, "inputelement", navigator_text_binding(nav, "project_ewer_value"), 6, 6, "1234567890"),
      nullptr, 4);
  // Static and made of literals, so the texts outlive the call; the flag decides which of the two
  // ways assign_clicked takes.
  static const struct {
    const char* name;
    const char* text;
    bool filtered;
  } buttons[] = {{"assign_view", "text_assign_project_id_to_view", false},
                 {"assign_filtered", "text_assign_project_id_to_filtered", true}};
  for (const auto& b : buttons) {
    visual_button* button = visual_button_new(form, {.class_style = "pushbtn@width:100%",
                                                     .kind = 1,
                                                     .text = T(b.text),
                                                     .name = b.name,
                                                     .click = assign_clicked,
                                                     .user = keep(nav, assign_click{b.filtered})});
    visual_button_set_confirm(button, T("text_assign_project_id_cf"));
    add_cell(box, visual_grid_add_row(box), button, nullptr, 4);
  }
  add_cell(box, visual_grid_add_row(box), visual_label_new(form, nullptr, T("text_assign_project_id_single"), false),
           "hint", 4);
}

// Draws one box: a title, a row for each filter of the box's view, the new row and the button that
// fills the list. The box must be an element of the boxes array, since its address is kept for
// later clicks.
void value_filter_box(web_form* form, visual_grid* parent, const value_box& box) {
  navigator* nav = form->nav;
  const user_object* account = bill_user(nav);
  const std::string owner = account ? account->name : "";
  // Also the start of every widget name below, which keeps the names of the two boxes apart on the
  // same page.
  const std::string prefix = std::string("flt_") + box.column;
  visual_grid* grid = visual_grid_new(form, "menu@width:100%", -1, prefix.c_str());
  add_cell(grid, visual_grid_add_row(grid), visual_label_new(form, nullptr, T(box.title), false), "vistableheader", 4);
  // The rows of the box's view; a row in editing has line edits for its
  // value (15 characters) and display name (20), the others the toggle and
  // delete buttons, which rest while some row is edited.
  dbvh* view = bill_view(nav, box.view);
  const bool editing = bill_views_editing(nav);
  int i = 0;
  std::list<dbvh_row> no_rows;
  for (dbvh_row& r : view ? view->rows : no_rows) {
    grid_row* row = visual_grid_add_row(grid);
    const long long id = std::atoll(r.values.get_or_empty("id"));
    const bool active = std::string_view(r.values.get_or_empty("active")) == "1";
    // This row's own state, while editing covers the views as a whole: one open row makes the
    // buttons of all the others rest.
    const bool open = r.state == row_editing;
    const char* cls = i % 2 == 0 ? "vistableodd" : "vistableeven";
    const std::string n = prefix + "_" + std::to_string(i) + "_";
    visual_button* on = visual_button_new(form, {.class_style = "flatbtn",
                                                 .text = active ? "[x]" : "[ ]",
                                                 .name = (n + "on").c_str(),
                                                 .click = row_clicked,
                                                 .user = keep(nav, row_click{&box, id, false})});
    if (editing) visual_set_enabled(on, false);
    add_cell(grid, row, on, cls);
    if (open) {
      add_cell(
          grid, row,
          visual_lineedit_new(form, "inputelement", db_row_binding(nav, r, "p1", 0, true, n + "p1"), 15, 15, nullptr),
          cls);
      add_cell(
          grid, row,
          visual_lineedit_new(form, "inputelement", db_row_binding(nav, r, "p2", 0, true, n + "p2"), 15, 20, nullptr),
          cls);
    } else {
      add_cell(grid, row, visual_label_new(form, nullptr, r.values.get_or_empty("p1"), false), cls);
      add_cell(grid, row, visual_label_new(form, nullptr, r.values.get_or_empty("p2"), false), cls);
    }
    // These are just the edit buttons. Deletion is added by hand below, as it has to go through
    // row_clicked with the row's id.
    visual_grid* actions =
        dbvh_row_buttons(form, nullptr, DBVH_BTN_EDIT, r, nullptr, nullptr, nullptr, nullptr, true,
                         prefix + "_" + std::to_string(i), [](const char* key) { return std::string(T(key)); });
    if (!editing)
      visual_grid_add_cell(actions, &actions->rows.front(), -1, -1, 1, 1, 0,
                           visual_button_new(form, {.class_style = "flatbtn",
                                                    .text = "x",
                                                    .name = (n + "del").c_str(),
                                                    .click = row_clicked,
                                                    .user = keep(nav, row_click{&box, id, true})}),
                           nullptr);
    add_cell(grid, row, actions, cls);
    ++i;
  }
  // A new row: value and display name.
  grid_row* row = visual_grid_add_row(grid);
  visual_button* add = visual_button_new(form, {.class_style = "imgbtn@margin-right:2px",
                                                .image = "/images/new_sm_off.gif",
                                                .name = (prefix + "_new").c_str(),
                                                .click = new_clicked,
                                                .user = keep(nav, new_click{&box})});
  if (editing) visual_set_enabled(add, false);
  // Toggle column, value and a name spanning two columns: together the four columns of the rows
  // above.
  add_cell(grid, row, add);
  add_cell(grid, row,
           visual_lineedit_new(form, "inputelement", navigator_text_binding(nav, (prefix + "_p1").c_str()), 15, 15,
                               nullptr));
  add_cell(
      grid, row,
      visual_lineedit_new(form, "inputelement", navigator_text_binding(nav, (prefix + "_p2").c_str()), 15, 20, nullptr),
      nullptr, 2);
  visual_button* fill = visual_button_new(form, {.class_style = "pushbtn@width:100%",
                                                 .kind = 1,
                                                 .text = T("text_auto_list"),
                                                 .name = (prefix + "_auto").c_str(),
                                                 .click = auto_clicked,
                                                 .user = keep(nav, auto_click{&box})});
  if (editing) visual_set_enabled(fill, false);
  add_cell(grid, visual_grid_add_row(grid), fill, nullptr, 4);
  // Just the project box can assign numbers to records; carriers have no such part.
  if (box.type == bill_filter_project) project_assignment(form, grid);
  visual_grid_add_cell(parent, visual_grid_add_row(parent), -1, -1, 1, 1, 0, grid, nullptr);
}

}  // namespace

// Accepts one to six digits and nothing else: "000042" gives 42 and "0" gives 0, while "", "-5"
// and "1234567" give no value. The length limit also keeps atoll far from overflow.
std::optional<long long> bill_project_value(const navigator* nav) {
  const std::string value = navigator_var(nav, "project_ewer_value");
  if (value.empty() || value.size() > 6 || value.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::atoll(value.c_str());
}

// Adds an inactive filter for every distinct value of the column that the user may see and has no
// filter for yet. Returns the number added, or -1 for an unknown column, a missing database or a
// user without the right. With the values 12 and 15 in the table and a filter for 12 present, one
// is added and the result is 1.
int bill_auto_list(navigator* nav, std::string_view column) {
  const value_box* box = box_of(column);
  const user_object* account = bill_user(nav);
  sqlite3* db = bill_db();
  if (!box || !db || !bill_may_use(account)) return -1;
  // The user's rights alone restrict the values offered: the condition of
  // no filter at all (his extensions, unless he is an administrator).
  const auto none = dbvh_new(db, "vh_filter", "filter", true, "id");
  const db_sql rights = bill_filter_where(*none, *account, local_pool());
  const std::string name = db_quote_name(box->column);
  // Column and table are quoted identifiers, the parts that cannot be bound; the values of the
  // rights condition come along as arguments.
  db_sql q("select " + name + " as v, count(" + name + ") as c from " + db_quote_name(bill_table(nav)));
  // The text is empty when the rights set no limit, and a bare "where" would not be valid SQL.
  if (!rights.text.empty()) q.add(" where ").append(rights);
  q.add(" group by " + name);
  auto values = dbvh_new(db, "vh_auto_list", nullptr, false, "");
  dbvh_query(*values, q);
  int added = 0;
  for (const dbvh_row& r : values->rows) {
    const std::string value = r.values.get_or_empty("v");
    bill_filter_values v;
    v.p1 = value;
    // Searched with p1 alone set, before the display name is filled in, so the lookup is made by
    // value. A second run over the same records therefore adds nothing for values already found.
    if (bill_filter_find(db, account->name, false, box->type, v)) continue;
    // Records without a value get "-" so that the row has something to show. Carriers take the
    // name from the PBX, which may be empty, and projects start without one.
    v.p2 = value.empty() ? "-" : box->type == bill_filter_carrier ? carrier_name(value) : "";
    v.p3 = v.p4 = std::string();
    if (bill_filter_add(db, account->name, false, box->type, v)) ++added;
  }
  // Set even when nothing was added, so the result of the run does not influence it.
  navigator_set_var(nav, std::string("sf_") + box->column, "1");
  return added;
}

void bill_value_filter_boxes(web_form* form, visual_grid* parent) {
  // Drawn in the order of the array, carriers first, then projects with the assignment part at the
  // end.
  for (const value_box& box : boxes) value_filter_box(form, parent, box);
}

}  // namespace nv
