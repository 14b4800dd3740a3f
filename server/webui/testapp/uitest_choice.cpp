// The test application's pages of the choice widgets: "choice" shows every
// form of the check box and the selection widget, "model" a model table
// view over a configuration pool fixture that all sessions share.
#include "server/webui/testapp/uitest_pages.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "server/core/lang_file.h"
#include "server/core/server_state.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/webui/button.h"
#include "server/webui/cfg_model.h"
#include "server/webui/combo.h"
#include "server/webui/grid.h"
#include "server/webui/html_escape.h"
#include "server/webui/item_model.h"
#include "server/webui/navigator.h"
#include "server/webui/web_form.h"

namespace nv {

namespace {

const char* text(const char* key) { return loc_text(web_loc_table(), key); }

// ---------------------------------------------------------------------------
// The items of the selections: markup characters, an apostrophe, an item
// that cannot be chosen and a hidden one.

struct fixture_item {
  // The number that a choice stores in the bound variable. Both search loops take the first match,
  // so values and labels have to stay unique.
  int value;
  const char* label;
  // ITEM_HIDDEN marks the hidden entry; flag 1 marks "Gamma (fixed)", the one that cannot be
  // chosen.
  std::uint8_t kind, flag;
};
const fixture_item items[] = {
    {1, "Alpha & Co", ITEM_NORMAL, 0},    {2, "<b>Beta</b>", ITEM_NORMAL, 0}, {3, "O'Neil", ITEM_NORMAL, 0},
    {4, "Gamma (fixed)", ITEM_NORMAL, 1}, {5, "Hidden", ITEM_HIDDEN, 0},      {6, "Delta", ITEM_NORMAL, 0},
};
constexpr int item_count = sizeof items / sizeof items[0];

// Works in two ways, told apart by counter: it either finds the label for a given value or steps
// through the table one item per call. A result of 0 means not found in the first case and end of
// list in the second.
int fixture_items(visual_item* item, void*, void*) {
  if (item->counter == ITEM_LOOKUP) {
    // Value 3 gives the label "O'Neil", value 9 gives 0. Hidden items are searched too, so 5 still
    // has a label. Only the label is set here, not kind or flag.
    for (const fixture_item& f : items)
      if (f.value == item->value) {
        visual_item_set_label(item, f.label);
        return 1;
      }
    return 0;
  }
  // counter holds the index delivered last: -1 leads to index 0, and 5 leads to 6, which ends the
  // list because the indexes run from 0 to 5.
  int k = item->counter + 1;
  if (k >= item_count) return 0;
  item->counter = k;
  item->value = items[k].value;
  item->kind = items[k].kind;
  item->flag = items[k].flag;
  visual_item_set_label(item, items[k].label);
  return 1;
}

// The value of a typed or chosen label.
int fixture_value(const char* label, void*, void*) {
  // The comparison covers the whole label, case included: "O'Neil" gives 3, "o'neil" gives -1. A
  // null label also gives -1, which is no item's value.
  for (const fixture_item& f : items)
    if (label && std::strcmp(f.label, label) == 0) return f.value;
  return -1;
}

// The closing null pointer marks the end of the list. The words hold characters with a meaning in
// HTML, script strings and format strings, so they show whether a value survives the round trip
// unchanged.
const char* const words[] = {"red", "<green>", "O'Brien & Sons", "100% \xe4\xa4", "a\\b \"q\" </script>_", nullptr};

// The variable normally has the widget's name. Passing a third argument ties a widget to another's
// variable, as "list_twin" does with "sel_live".
widget_binding int_var(navigator* nav, const char* name, const char* variable = nullptr) {
  return navigator_value_bind(nav, name, variable ? variable : name, NAV_BIND_INT, NAV_SCOPE_NAVIGATOR);
}

// Every bound variable of the page, sent again with every ajax reply.
const char* const shown_vars[] = {
    "sel_plain",  "sel_ajax",  "sel_live", "sel_full",     "sel_text",  "sel_locked", "sel_hidden",     "sel_strict",
    "list_plain", "list_ajax", "list_cf",  "list_full_cf", "list_text", "edit_a",     "edit_b",         "edit_full",
    "cb_plain",   "cb_ajax",   "cb_full",  "cb_cf",        "cb_inv",    "cb_locked",  "selected_count", nullptr};

// Reports a change on every call, also for the row counter of the model page, so these widgets are
// redrawn without tracking what changed.
int values_changed(visual_object*) { return 1; }
html_ptr values_render(visual_object* w) {
  navigator* nav = w->form->nav;
  auto div = html_node_new("div", "values", nullptr, 2);
  // Runs to the null entry. Variable "sel_plain" appears in an element with the id
  // "val_sel_plain". A newly bound variable has to be added to the table to show up here.
  for (const char* const* v = shown_vars; *v; ++v) {
    auto span = html_node_new("code", nullptr, html_escape(navigator_var(nav, *v)), 2);
    html_node_set_attr(*span, "id", std::string("val_") + *v);
    html_node_add_child(*div, html_raw_new(html_escape(*v) + "="));
    html_node_add_child(*div, std::move(span));
    html_node_add_child(*div, html_raw_new(" "));
  }
  return div;
}

// Counts the "selected" signals of the live select.
class selected_counter : public visual_object {
 public:
  // Installs the extended table, without which the name "count" could not be connected.
  selected_counter() { set_signals(counter_signals()); }
  static const signal_table& counter_signals() {
    // Starts from the signals of visual_object, so the inherited ones stay usable. The static
    // table is built once, on first use, and shared by all instances.
    static const signal_table t(visual_object::visual_signals(), {{"count", 0, [](object* r, object*, void*) {
                                                                     // r is the receiver, the counter itself. Its form
                                                                     // leads to the navigator, so the widget has to be
                                                                     // created with a form.
                                                                     auto* w = static_cast<visual_object*>(r);
                                                                     prop_list& v = w->form->nav->variables;
                                                                     v.set_int("selected_count",
                                                                               v.get_int("selected_count") + 1);
                                                                   }}});
    return t;
  }
};

// Sets a start value only if the variable is missing, so building the page again does not undo the
// user's choice.
void initial(navigator* nav, const char* name, int value) {
  if (!nav->variables.contains(name)) nav->variables.set_int(name, value);
}

}  // namespace

// Start values are set before the widgets are made, so that each binding finds a value on the
// first visit. The widgets then differ in how they submit, confirm or treat values that the list
// does not offer.
int uitest_build_choice(navigator_page*, web_form* form) {
  navigator* nav = form->nav;
  uitest_add_page_links(form);
  for (const char* v : {"sel_plain", "sel_ajax", "sel_live", "sel_full", "sel_locked", "list_plain", "list_ajax",
                        "list_cf", "list_full_cf"})
    initial(nav, v, 1);
  // Value 5 is the hidden item. "sel_hidden" and "sel_strict" start alike and differ only in the
  // call to visual_combo_hide_unlisted_value.
  initial(nav, "sel_hidden", 5);
  initial(nav, "sel_strict", 5);
  initial(nav, "edit_a", 1);
  initial(nav, "edit_b", 2);
  initial(nav, "edit_full", 3);
  initial(nav, "cb_locked", 1);
  initial(nav, "cb_inv", 1);
  // "red" is the first of the words. These two variables hold the word itself, not a number.
  if (!nav->variables.contains("sel_text")) navigator_set_var(nav, "sel_text", "red");
  if (!nav->variables.contains("list_text")) navigator_set_var(nav, "list_text", "red");

  visual_grid* g = visual_grid_new(form, "grid", -100, "choice");
  auto row = [&](const char* label, visual_object* w) {
    grid_row* r = visual_grid_add_row(g);
    visual_grid_add_cell(g, r, 160, -1, 1, 1, 2, visual_label_new(form, nullptr, text(label), false), nullptr);
    visual_grid_add_cell(g, r, -1, -1, 1, 1, 2, w, nullptr);
  };
  // Drop-down selects.
  row("uitest_sel_plain", visual_combo_new(form, "listelement", int_var(nav, "sel_plain"), fixture_items, nullptr));
  visual_combo* sel_ajax = visual_combo_new(form, "listelement", int_var(nav, "sel_ajax"), fixture_items, nullptr);
  // A different call from the visual_set_ajax used for "sel_live", so the two selects cover
  // separate ways of submitting.
  visual_combo_submit_ajax(sel_ajax);
  row("uitest_sel_ajax", sel_ajax);
  visual_combo* sel_live = visual_combo_new(form, "listelement", int_var(nav, "sel_live"), fixture_items, nullptr);
  visual_set_ajax(sel_live, true);
  row("uitest_sel_live", sel_live);
  visual_combo* sel_full = visual_combo_new(form, "listelement", int_var(nav, "sel_full"), fixture_items, nullptr);
  // The setter is called with false here, while "sel_plain" does not call it at all.
  visual_set_ajax(sel_full, false);
  row("uitest_sel_full", sel_full);
  visual_combo* sel_text = visual_combo_new(form, "listelement", navigator_text_binding(nav, "sel_text"),
                                            visual_items_strings, const_cast<char**>(words));
  // Needed because the bound variable holds text; the fixture selects store numbers instead.
  visual_combo_set_string_values(sel_text);
  visual_combo_set_sorted(sel_text);
  row("uitest_sel_text", sel_text);
  visual_combo* sel_locked = visual_combo_new(form, "listelement", int_var(nav, "sel_locked"), fixture_items, nullptr);
  visual_set_enabled(sel_locked, false);
  row("uitest_sel_locked", sel_locked);
  row("uitest_sel_hidden", visual_combo_new(form, "listelement", int_var(nav, "sel_hidden"), fixture_items, nullptr));
  visual_combo* sel_strict = visual_combo_new(form, "listelement", int_var(nav, "sel_strict"), fixture_items, nullptr);
  visual_combo_hide_unlisted_value(sel_strict);
  row("uitest_sel_strict", sel_strict);
  // List selections.
  row("uitest_list_plain", visual_combolist_new(form, "list_plain", int_var(nav, "list_plain"), fixture_items, nullptr,
                                                3, -1, "bingosel", "bingounsel"));
  visual_combo* list_ajax = visual_combolist_new(form, "list_ajax", int_var(nav, "list_ajax"), fixture_items, nullptr,
                                                 3, -1, "bingosel", "bingounsel");
  visual_set_ajax(list_ajax, true);
  visual_combolist_by_rows(list_ajax);
  row("uitest_list_ajax", list_ajax);
  visual_combo* list_cf = visual_combolist_new(form, "list_cf", int_var(nav, "list_cf"), fixture_items, nullptr, 6, -1,
                                               "bingosel", "bingounsel");
  visual_set_ajax(list_cf, true);
  visual_combo_set_confirm(list_cf, text("uitest_choice_confirm"));
  row("uitest_list_cf", list_cf);
  visual_combo* list_full_cf = visual_combolist_new(form, "list_full_cf", int_var(nav, "list_full_cf"), fixture_items,
                                                    nullptr, 6, -1, "bingosel", "bingounsel");
  // The same question as for "list_cf", but on a list without the ajax setting.
  visual_combo_set_confirm(list_full_cf, text("uitest_choice_confirm"));
  row("uitest_list_full_cf", list_full_cf);
  visual_combo* list_text =
      visual_combolist_new(form, "list_text", navigator_text_binding(nav, "list_text"), visual_items_strings,
                           const_cast<char**>(words), 4, -1, "bingosel", "bingounsel");
  visual_set_ajax(list_text, true);
  visual_combo_set_string_values(list_text);
  row("uitest_list_text", list_text);
  // A second list bound to the live select's value: choosing here changes
  // the select's data behind its back.
  visual_combo* twin = visual_combolist_new(form, "list_twin", int_var(nav, "list_twin", "sel_live"), fixture_items,
                                            nullptr, 6, -1, "bingosel", "bingounsel");
  // As both widgets write "sel_live", the values shown at the end of the page have one entry for
  // the pair.
  visual_set_ajax(twin, true);
  row("uitest_list_twin", twin);
  // Editable combos with pop-up lists.
  visual_combo* edit_a = visual_comboedit_new(form, "inputelement", int_var(nav, "edit_a"), fixture_items, nullptr, 3,
                                              -1, "bingosel", "bingounsel", 16, 24, fixture_value);
  // The variable is a number but the user may type text, so fixture_value translates: "Delta" is
  // stored as 6, and text that matches no label becomes -1.
  visual_set_ajax(edit_a, true);
  row("uitest_edit_a", edit_a);
  visual_combo* edit_b = visual_comboedit_new(form, nullptr, int_var(nav, "edit_b"), fixture_items, nullptr, 3, -1,
                                              "bingosel", "bingounsel", -1, -1, fixture_value);
  visual_set_ajax(edit_b, true);
  row("uitest_edit_b", edit_b);
  row("uitest_edit_full", visual_comboedit_new(form, "inputelement", int_var(nav, "edit_full"), fixture_items, nullptr,
                                               3, -1, "bingosel", "bingounsel", 16, 24, fixture_value));
  // Check boxes.
  auto box = [&](const char* name, int mode, int checked, int unchecked) {
    // The name serves for the variable as well. checked and unchecked are the two numbers that the
    // box stores.
    visual_checkbox* c = visual_checkbox_new(form, nullptr, int_var(nav, name), checked, unchecked);
    visual_checkbox_set_label(c, text("uitest_cb_label"), 1);
    // Mode 0 leaves the ajax setting untouched, 1 turns it on and 2 calls the setter with false,
    // the same three cases as for the selects.
    if (mode == 1) visual_set_ajax(c, true);
    if (mode == 2) visual_set_ajax(c, false);
    return c;
  };
  row("uitest_cb_plain", box("cb_plain", 0, 1, 0));
  row("uitest_cb_ajax", box("cb_ajax", 1, 1, 0));
  row("uitest_cb_full", box("cb_full", 2, 1, 0));
  visual_checkbox* cf = box("cb_cf", 1, 1, 0);
  visual_checkbox_set_confirm(cf, text("uitest_choice_confirm"));
  row("uitest_cb_cf", cf);
  // The values are swapped: ticked stores 0 and unticked stores 1. With the start value 1 the box
  // first appears unticked.
  row("uitest_cb_inv", box("cb_inv", 1, 0, 1));
  visual_checkbox* locked = box("cb_locked", 0, 1, 0);
  // The start value 1 makes this box ticked, and the user cannot change it.
  visual_set_enabled(locked, false);
  row("uitest_cb_locked", locked);
  form_add_widget(form, g);

  // Has no click callback; the submit itself carries the fields that do not send their changes by
  // ajax.
  visual_button* save =
      visual_button_new(form, {.class_style = "pushbtn", .kind = 1, .text = text("uitest_save"), .name = "save"});
  form_add_widget(form, save);
  // visual_object_new would create the base class, which lacks the "count" entry, so the object is
  // made here and passed to visual_init, which takes it over by move.
  auto counter = std::make_unique<selected_counter>();
  visual_object* count = visual_init(std::move(counter), "counter", form, nullptr, nullptr, nullptr, nullptr);
  // The name "count" must match the entry in counter_signals. Each "selected" signal of this one
  // select adds 1 to "selected_count".
  object_connect(sel_live, "selected", count, "count");
  visual_object* values = visual_object_new("values", form, nullptr, nullptr, nullptr, values_render);
  values->changed = values_changed;
  visual_set_ajax(values, true);
  form_add_widget(form, values);
  return 1;
}

// ---------------------------------------------------------------------------
// The model page: names and an "active" flag in module 200 of the pool
// "uitest_fixture" (element 0 index 0: the row count; element 1: the name,
// element 2: the flag, index = row).

namespace {

constexpr int kModule = 200;
// The number of rows after a fill; adding and removing rows moves the count between 0 and
// kMaxRows.
constexpr int kFixtureRows = 7;
// The row count is stored in a single byte, so this limit must not go above 255.
constexpr int kMaxRows = 12;

// Looks for the pool first and adds it only if it is missing, so every session works on the same
// one. Without a pool registry the result is null, which model_of passes on.
cfg_pool* fixture_pool() {
  if (!server().pools) return nullptr;
  cfg_pool* p = cfgp_registry_find(server().pools, "uitest_fixture");
  return p ? p : cfgp_registry_add(server().pools, "uitest_fixture", "uitest");
}

// Clears the pool first, so rows beyond the seventh do not survive a reset. The flag is k % 2,
// which makes rows 1, 3 and 5 active. A model that already exists keeps its old row count until it
// calls sync.
void fixture_fill(cfg_pool* p) {
  cfgp_clear_elements(p);
  for (int k = 0; k < kFixtureRows; ++k) {
    std::string name = k == 3 ? "O'Neil <&>" : "Person " + std::to_string(k);
    cfgp_set_string(p, kModule, 1, k, name.c_str(), 0);
    cfgp_set_byte(p, kModule, 2, k, static_cast<std::uint8_t>(k % 2), 0);
  }
  cfgp_set_byte(p, kModule, 0, 0, kFixtureRows, 0);
}

class fixture_model : public cfg_model {
 public:
  // sync runs last and takes the row count from the pool, filling the pool if it has no count yet.
  explicit fixture_model(cfg_pool* p) : cfg_model(nullptr, p) {
    columns = 2;
    max_rows = kMaxRows;
    sync();
  }
  // The pool's row count (other sessions change it).
  void sync() {
    std::uint8_t n = 0;
    // A failed read means that no count was ever stored, and the fixture is filled. A stored 0 is
    // read successfully, so a table that was emptied stays empty. Without a pool the model has 0
    // rows.
    if (pool && !cfgp_get_byte(pool, kModule, 0, 0, n, 0)) {
      fixture_fill(pool);
      n = kFixtureRows;
    }
    rows = n;
  }
  std::unique_ptr<s_variant> header_data(int orientation, int section, int) override {
    // Only columns have headings; for rows the result is null.
    if (orientation != HEADER_COLUMN) return nullptr;
    return std::make_unique<s_variant>(
        s_variant::cstring(text(section == 0 ? "uitest_model_name" : "uitest_model_active")));
  }
  std::unique_ptr<s_variant> data(const model_index& i, int) override {
    // rows is the count from the last sync, so a row index kept from a longer table gives null
    // instead of a read past the end.
    if (i.row < 0 || i.row >= rows) return nullptr;
    if (i.column == 1) {
      std::uint8_t on = 0;
      cfgp_get_byte(pool, kModule, 2, i.row, on, 0);
      return std::make_unique<s_variant>(s_variant::byte(on));
    }
    std::string name;
    cfgp_get_string(pool, kModule, 1, i.row, name);
    return std::make_unique<s_variant>(s_variant::cstring(name));
  }
  void set_data(const model_index& i, int, std::unique_ptr<s_variant> v) override {
    // A missing value or a row outside the table is ignored. A name is written only if the variant
    // holds a string; the flag is taken as a byte.
    if (!v || i.row < 0 || i.row >= rows) return;
    if (i.column == 0 && v->get_cstring())
      cfgp_set_string(pool, kModule, 1, i.row, v->get_cstring(), 0);
    else if (i.column == 1)
      cfgp_set_byte(pool, kModule, 2, i.row, v->get_byte(), 0);
  }
  // Closes the gap by moving later rows down, then drops the tail. With 7 rows, first 2 and count
  // 2, rows 4, 5 and 6 move to 2, 3 and 4, rows 5 and 6 are removed, and 5 remain.
  void remove_rows(int first, int count) override {
    // Another session may have changed the table, so the range is checked against the pool's
    // current count.
    sync();
    if (first < 0 || count < 1 || first + count > rows) return;
    // The notice takes the first and last row, both included: first 2 and count 2 give 2 and 3.
    item_model_begin_remove_rows(this, first, first + count - 1);
    // Going upwards is required: each source row lies count places ahead and is read before the
    // loop overwrites it.
    for (int k = first; k + count < rows; ++k) {
      std::string name;
      std::uint8_t on = 0;
      cfgp_get_string(pool, kModule, 1, k + count, name);
      cfgp_get_byte(pool, kModule, 2, k + count, on, 0);
      cfgp_set_string(pool, kModule, 1, k, name.c_str(), 0);
      cfgp_set_byte(pool, kModule, 2, k, on, 0);
    }
    // rows still holds the old count here, so the loop covers exactly the rows left over at the
    // end.
    for (int k = rows - count; k < rows; ++k) {
      cfgp_remove_element(pool, k, kModule, 1);
      cfgp_remove_element(pool, k, kModule, 2);
    }
    rows -= count;
    // The pool's count has to follow the cached one, or the next sync would bring the removed rows
    // back.
    cfgp_set_byte(pool, kModule, 0, 0, static_cast<std::uint8_t>(rows), 0);
    item_model_end_remove_rows(this);
  }
  // Accepts rows only at the end and only up to kMaxRows: with 7 rows, row 7 and count 1 add "New
  // 7" with its flag off. Any other position, or a thirteenth row, leaves the table unchanged.
  void insert_rows(int row, int count) override {
    sync();
    if (row != rows || count < 1 || rows + count > kMaxRows) return;
    item_model_begin_insert_rows(this, row, row + count - 1);
    for (int k = rows; k < rows + count; ++k) {
      cfgp_set_string(pool, kModule, 1, k, ("New " + std::to_string(k)).c_str(), 0);
      cfgp_set_byte(pool, kModule, 2, k, 0, 0);
    }
    // The count is raised after the new rows are written and before the closing notice, so whoever
    // reacts to that notice sees the full table.
    rows += count;
    cfgp_set_byte(pool, kModule, 0, 0, static_cast<std::uint8_t>(rows), 0);
    item_model_end_insert_rows(this);
  }
};

// Line edits for names, check boxes for the flag.
class fixture_factory : public item_editor_factory {
 public:
  using item_editor_factory::item_editor_factory;
  visual_object* create_editor(web_form* form, const model_index& index) override {
    // Every column but the flag's gets the editor of the base class.
    if (index.column != 1) return item_editor_factory::create_editor(form, index);
    visual_checkbox* c =
        visual_checkbox_new(form, nullptr, item_binding(index.model, index.row, 1, VT_BYTE, nullptr), 1, 0);
    visual_set_ajax(c, true);
    return c;
  }
};

// Each navigator gets one model, made on first use and found again under "uitest_model" later. The
// models are separate but the pool behind them is shared, which is why the row count must be
// synced.
fixture_model* model_of(navigator* nav) {
  if (auto* m = static_cast<fixture_model*>(navigator_get_data(nav, "uitest_model"))) return m;
  cfg_pool* p = fixture_pool();
  if (!p) return nullptr;
  auto* m = new fixture_model(p);
  // The callback deletes the model along with the navigator's entry, so callers must not delete
  // the pointer they get.
  navigator_set_data(nav, "uitest_model", m, [](void* d) { delete static_cast<fixture_model*>(d); });
  return m;
}

void reset_fixture(navigator* nav, void*) {
  fixture_model* m = model_of(nav);
  if (!m) return;
  // The order counts: the pool is filled, the cached count follows, and only then are the views
  // told to start afresh.
  fixture_fill(m->pool);
  m->sync();
  item_model_reset(m);
}

html_ptr rows_render(visual_object* w) {
  // Shows the count cached in the model, or 0 if there is no pool.
  fixture_model* m = model_of(w->form->nav);
  auto span = html_node_new("code", nullptr, std::to_string(m ? m->rows : 0), 2);
  html_node_set_attr(*span, "id", "row_count");
  return span;
}

}  // namespace

int uitest_build_model(navigator_page*, web_form* form) {
  uitest_add_page_links(form);
  fixture_model* m = model_of(form->nav);
  if (!m) return 0;
  // The model outlives a single request, and other sessions may have added or removed rows since,
  // so the count is refreshed before the view uses it.
  m->sync();
  mvct_table* view = mvct_table_new(form, "people");
  // Set before the model is attached, so that the flag column gets check boxes.
  view->factory = new fixture_factory(view);
  // The 7 starting rows fill one page and put two rows on a second; the full 12 need three pages.
  mvct_table_set_rows_per_page(view, 5);
  // The button is connected to the model, not to the view; a new row can only go to the end, as
  // insert_rows demands.
  object_connect(mvct_table_new_row_button(view), "clicked", m, "append_row");
  model_view_set_model(view, m);
  form_add_widget(form, view);
  visual_object* rows = visual_object_new("rows", form, nullptr, nullptr, nullptr, rows_render);
  // Reuses values_changed, so the displayed count follows rows added or removed by ajax.
  rows->changed = values_changed;
  visual_set_ajax(rows, true);
  form_add_widget(form, rows);
  form_add_widget(form, visual_button_new(form, {.class_style = "pushbtn",
                                                 .kind = 1,
                                                 .text = text("uitest_model_reset"),
                                                 .name = "reset",
                                                 .click = reset_fixture}));
  form_add_widget(form, visual_button_new(
                            form, {.class_style = "pushbtn", .kind = 1, .text = text("uitest_save"), .name = "save"}));
  return 1;
}

}  // namespace nv
