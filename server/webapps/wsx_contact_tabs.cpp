// The contact application's page of one contact: its header with the picture,
// its tabs (numbers, addresses, notes) and their editing.
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "server/core/db_view.h"
#include "server/core/param_line.h"
#include "server/core/server_state.h"
#include "server/core/session_manager.h"
#include "server/core/settings.h"
#include "server/core/text_log.h"
#include "server/core/users.h"
#include "server/core/utilities.h"
#include "server/cti/nvcti.h"
#include "server/db/contact_db.h"
#include "server/webapps/contact_app.h"
#include "server/webapps/contact_ops.h"
#include "server/webapps/contact_views.h"
#include "server/webapps/rpc.h"
#include "server/webapps/soap.h"
#include "server/webapps/webapps.h"
#include "server/webapps/wsx_contact.h"
#include "server/webapps/wsx_frame.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxlink/job_scripts.h"
#include "platform/smt/smt.h"
#include "server/pbxmodel/pbx_extension_numbers.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_numbers.h"
#include "server/pbxmodel/pbx_text.h"
#include "server/webui/button.h"
#include "server/webui/combo.h"
#include "server/webui/dateedit.h"
#include "server/webui/decorations.h"
#include "server/webui/grid.h"
#include "server/webui/html_escape.h"
#include "server/webui/navigator.h"
#include "server/webui/web_form.h"

namespace nv::contact_app {

// ---- the contact's page --------------------------------------------------------------

// ---- editing the contact's page ------------------------------------------------------

long long current_id(navigator* nav) { return std::atoll(navigator_var(nav, "id").c_str()); }

// The user may change the contact: the change rule of the database, asked
// again on every store (a button shown in an older page is no licence).
bool may_change(navigator* nav, long long id) {
  user_object* user = user_of(nav);
  return user && contact_may_change(contact_reader_of(*user), id);
}

contact_vhm* vhm(navigator* nav) { return contact_vhm_of(nav); }

// The year of the server's local time; std::tm counts years from 1900, hence the addition. It ends
// the birthday picker's range and, plus ten, that of the note date.
int this_year() {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  return t.tm_year + 1900;
}

// Gives the four-digit form, because edit_note puts it straight into a new row's date column,
// where the date editor reads it. On OK, store_note turns it into the two-digit form.
std::string today() {
  std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  char out[16];
  std::strftime(out, sizeof out, "%Y-%m-%d", &t);
  return out;
}

// A stored date as the date editor's text ("yyyy-mm-dd"), empty when none.
std::string date_text(const std::string& stored) { return stored.size() >= 10 ? stored.substr(0, 10) : ""; }

// The birthday editor shows no date for a contact without a birthday; no
// date is stored as an empty text.
std::string birthday_for_editor(const std::string& stored) {
  // Text shorter than ten characters counts as no birthday, since date_text returns it as empty; a
  // longer text loses whatever follows the date.
  std::string date = date_text(stored);
  return date.empty() ? no_date : date;
}

// The way back from the editor: a year of 0000 stands for no date. So "0000-00-00" is stored as an
// empty text and "1980-05-01 00:00:00" as "1980-05-01".
std::string birthday_to_store(const std::string& edited) {
  std::string date = date_text(edited);
  return date.starts_with("0000") ? "" : date;
}

// Notes store their date as two-digit year, month and day ("26-12-17"), as
// /rpc and SOAP write it; the date editor works on "2026-12-17". Either form
// (and a time after the date) reads; anything else is no date.
bool note_date_parts(const std::string& text, int& year, int& month, int& day) {
  // The length is tested before the dashes are indexed, so a short or empty text never reaches
  // text[4] or text[2]. The long form is tried first, and the short one only if that fails.
  const bool four = text.size() >= 10 && text[4] == '-' && text[7] == '-';
  const bool two = !four && text.size() >= 8 && text[2] == '-' && text[5] == '-';
  if (!four && !two) return false;
  // y is the width of the year, and the rest is counted from it: dashes at y and y + 3, month at y
  // + 1, day at y + 4, end at y + 6. That makes 10 characters for the long form and 8 for the
  // short one. Anything after that is ignored, so "26-12-17 10:30" gives 2026, 12 and 17.
  const std::size_t y = four ? 4 : 2;
  for (std::size_t i = 0; i < y + 6; ++i)
    if (i != y && i != y + 3 && (text[i] < '0' || text[i] > '9')) return false;
  // The loop above has let only digits through at these places, so atoi has nothing else to meet.
  // A two-digit year is always taken as 20yy.
  year = std::atoi(text.substr(0, y).c_str()) + (two ? 2000 : 0);
  month = std::atoi(text.substr(y + 1, 2).c_str());
  day = std::atoi(text.substr(y + 4, 2).c_str());
  return true;
}

// Turns "26-12-17" into "2026-12-17"; a date already in the long form comes out the same, so
// calling it twice does no harm. Unreadable text gives an empty editor.
std::string note_date_for_editor(const std::string& stored) {
  int y, m, d;
  if (!note_date_parts(stored, y, m, d)) return "";
  char out[16];
  std::snprintf(out, sizeof out, "%.4i-%.2i-%.2i", y, m, d);
  return out;
}

// Years before 2000 are dropped because the stored form keeps two digits and is read back as 20yy:
// 1999 would return as 2099. The year 2026 is stored as 26. notes_tab also uses this for display,
// since it accepts both forms.
std::string note_date_to_store(const std::string& edited) {
  int y, m, d;
  if (!note_date_parts(edited, y, m, d) || y < 2000) return "";
  char out[16];
  std::snprintf(out, sizeof out, "%.2i-%.2i-%.2i", y % 100, m, d);
  return out;
}

// Several callers leave out the style, so its default value comes from the declaration in a header
// and has to be changed there.
void add_label(web_form* form, visual_grid* grid, grid_row* row, const std::string& caption, const char* style) {
  visual_grid_add_cell(grid, row, -1, -1, 1, 1, 0, visual_label_new(form, style, caption, false), nullptr);
}

void add_cell(visual_grid* grid, grid_row* row, visual_object* w) {
  visual_grid_add_cell(grid, row, -1, -1, 1, 1, 0, w, nullptr);
}

visual_object* text_input(web_form* form, const char* variable, int width, int max) {
  return visual_lineedit_new(form, "input", navigator_text_binding(form->nav, variable), width, max, nullptr);
}

// A date editor on a navigator variable, for fields that are not backed by a view's row. The note
// date uses row_binding instead and so builds its editor itself in notes_tab.
visual_object* date_input(web_form* form, const char* variable, int first, int last) {
  visual_dateedit* d = visual_dateedit_new(form, "input", navigator_text_binding(form->nav, variable), nullptr, nullptr,
                                           nullptr, 0, nullptr);
  visual_dateedit_set_year_range(d, first, last);
  visual_dateedit_enable_calendar(d);
  return d;
}

// A selection list of numbered entries; the widget owns them.
visual_combo* items_combo(web_form* form, const widget_binding& binding, dial_for_items* items) {
  // The list must come from new, since the combo is told to delete it. The deleter casts back to
  // dial_for_items first, as deleting through a void pointer would not run the destructor.
  visual_combo* c = visual_combo_new(form, "input", binding, dial_for_enumerate, items);
  visual_combo_own_enum_data(c, [](void* d) { delete static_cast<dial_for_items*>(d); });
  return c;
}

// The same bound to a navigator variable.
visual_combo* item_list(web_form* form, const std::string& variable, dial_for_items* items) {
  return items_combo(
      form, navigator_value_bind(form->nav, variable.c_str(), variable.c_str(), NAV_BIND_INT, NAV_SCOPE_NAVIGATOR),
      items);
}

// atoi makes 0 of an unset or non-numeric variable, so callers have to treat 0 as a possible
// "nothing posted" and check the value themselves.
int var_int(navigator* nav, const char* name) { return std::atoi(navigator_var(nav, name).c_str()); }

// -- the contact's own fields

// The language and greeting lists of the form: the rows of the language
// table, and the greetings of the chosen language.
dial_for_items* language_items() {
  // The caller takes over the returned list; here it goes to items_combo, which hands it on to the
  // widget.
  auto* list = new dial_for_items;
  table t(db_sql("select lng_id, name from language order by lng_id"));
  for (int i = 0; i < t.count(); ++i) list->items.emplace_back(std::atoi(t.at(i, "lng_id").c_str()), t.at(i, "name"));
  return list;
}

// A language without greetings, or one that does not exist, gives an empty list and no error.
dial_for_items* greeting_items(int language) {
  auto* list = new dial_for_items;
  table t(db_sql("select greeting_id, greeting from greeting where lng_id = ? order by greeting_id", {language}));
  for (int i = 0; i < t.count(); ++i)
    list->items.emplace_back(std::atoi(t.at(i, "greeting_id").c_str()), t.at(i, "greeting"));
  return list;
}

// The language and greeting posted in the form ("<prefix>language",
// "<prefix>greeting"): a language of the table (else the user-interface
// one) and one of its greetings (else 0).
std::pair<int, int> language_and_greeting(navigator* nav, const std::string& prefix) {
  // The language is settled first because the greeting is checked against it. If a post combines
  // language 2 with a greeting that belongs to language 1, the second query finds no row and the
  // greeting becomes 0.
  int language = var_int(nav, (prefix + "language").c_str());
  if (table(db_sql("select lng_id from language where lng_id = ?", {language})).count() < 1)
    language = contact_language_id();
  int greeting = var_int(nav, (prefix + "greeting").c_str());
  if (table(db_sql("select greeting_id from greeting where lng_id = ? and greeting_id = ?", {language, greeting}))
          .count() < 1)
    greeting = 0;
  return {language, greeting};
}

// Each pair is a caption key and a field name. The field name does several jobs: the suffix of the
// navigator variable, the column read in edit_contact and the column set in store_contact.
// Renaming one therefore touches the form, the query and the view. store_new_contact names its
// columns itself, so a field added here must be added to its insert as well.
constexpr std::pair<const char*, const char*> contact_fields[] = {
    {"dbf_name", "name"}, {"dbf_firstname", "firstname"}, {"dbf_title", "title"}, {"dbf_company", "company"}};

// The rows of the contact form, bound to "<prefix>name" and so on.
void contact_form_rows(web_form* form, visual_grid* grid, const std::string& prefix) {
  for (auto [key, field] : contact_fields) {
    grid_row* row = visual_grid_add_row(grid);
    add_label(form, grid, row, text(key), "text");
    add_cell(grid, row, text_input(form, (prefix + field).c_str(), 30, 128));
  }
  grid_row* row = visual_grid_add_row(grid);
  add_label(form, grid, row, text("dbf_birthday"), "text");
  // The range of years ends with the current one, as a birthday does not lie in the future.
  add_cell(grid, row, date_input(form, (prefix + "birthday").c_str(), 1900, this_year()));
  row = visual_grid_add_row(grid);
  add_label(form, grid, row, text("dbf_language"), "text");
  // A language change is posted at once: the greetings follow it.
  visual_combo* language = item_list(form, prefix + "language", language_items());
  visual_set_flags(language, VO_AJAX_OFF, true);
  add_cell(grid, row, language);
  row = visual_grid_add_row(grid);
  add_label(form, grid, row, text("dbf_greeting"), "text");
  // The greetings are read for the language now held in the navigator variable, the same one the
  // language combo above is bound to, so both lists belong together when the page is built again
  // after a change.
  int chosen = var_int(form->nav, (prefix + "language").c_str());
  add_cell(grid, row, item_list(form, prefix + "greeting", greeting_items(chosen)));
}

// A new contact: owned by the user, shared for reading and changing; the
// form starts in the user-interface language with greeting 0.
void store_new_contact(navigator* nav, void*) {
  // No change rule is asked here, because there is no contact yet to ask it for; a known user is
  // enough, and that user's name is stored as the owner.
  user_object* user = user_of(nav);
  sqlite3* db = contact_db();
  if (!user || !db) return;
  auto [language, greeting] = language_and_greeting(nav, "new_");
  auto q = dbq_new(db);
  if (!dbq_query(*q, db_sql("insert into contact (name, firstname, title, company, birthday, owner, permissions, "
                            "lng_id, greeting_id) values (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                            {navigator_var(nav, "new_name"), navigator_var(nav, "new_firstname"),
                             navigator_var(nav, "new_title"), navigator_var(nav, "new_company"),
                             birthday_to_store(navigator_var(nav, "new_birthday")), user->name, contact_perm_change,
                             language, greeting})))
    return;
  // Until now id was -1, which makes build_contact show the empty form. With the new row's id set,
  // the next build shows the stored contact. A failed insert returns before this, so the form
  // stays with what was typed.
  nav->variables.set("id", std::to_string(dbq_last_insert_id(*q)));
  nav->variables.set("skip_count", "0");
}

void cancel_new_contact(navigator* nav, void*) { navigator_jump(nav, "top", -1); }

// Unlike contact_form, this form has no picture row: the picture's file and the upload request are
// both addressed by the contact's id, which exists only after the insert.
void new_contact_form(web_form* form) {
  form_add_widget(form, visual_label_new(form, "contacttitle", text("text_add_contact"), false));
  visual_grid* grid = visual_grid_new(form, nullptr, -1, "new_contact");
  contact_form_rows(form, grid, "new_");
  grid_row* row = visual_grid_add_row(grid);
  add_cell(
      grid, row,
      visual_button_new(
          form,
          {.class_style = "button", .kind = 1, .text = text("text_ok"), .name = "new_ok", .click = store_new_contact}));
  add_cell(grid, row,
           visual_button_new(form, {.class_style = "button",
                                    .kind = 1,
                                    .text = text("text_cancel"),
                                    .name = "new_cancel",
                                    .click = cancel_new_contact}));
  form_add_widget(form, grid);
}

// Copies the stored contact into the "c_" variables the form is bound to, so each opening starts
// from the database and not from an abandoned edit. The edit_contact flag is set last: if the
// right is missing or the contact is gone, the page stays on the plain header.
void edit_contact(navigator* nav, void*) {
  long long id = current_id(nav);
  if (!may_change(nav, id)) return;
  table c(
      db_sql("select name, firstname, title, company, birthday, lng_id, greeting_id from contact where id = ?", {id}));
  if (c.count() < 1) return;
  for (auto [key, field] : contact_fields) nav->variables.set(std::string("c_") + field, c.at(0, field));
  nav->variables.set("c_birthday", birthday_for_editor(c.at(0, "birthday")));
  nav->variables.set("c_language", c.at(0, "lng_id"));
  nav->variables.set("c_greeting", c.at(0, "greeting_id"));
  nav->variables.set("edit_contact", "1");
}

// The flag is cleared before any check, so the page leaves the form even when the store is
// refused.
void store_contact(navigator* nav, void*) {
  long long id = current_id(nav);
  nav->variables.set("edit_contact", "");
  contact_vhm* m = vhm(nav);
  dbvh_row* row = m ? dbvh_first_row(m->view("vh_contact")) : nullptr;
  // The view can hold a different contact from the one the navigator points to, for example after
  // a post from an older page. Comparing the ids keeps the posted values from landing in that
  // other contact.
  if (!row || !may_change(nav, id) || row->values.get_int("id") != id) return;
  // The update hook of the contact view writes the row (change rule asked
  // again) and announces it; the page's after-post step flushes it.
  for (auto [key, field] : contact_fields) row->values.set(field, navigator_var(nav, std::string("c_") + field));
  row->values.set("birthday", birthday_to_store(navigator_var(nav, "c_birthday")));
  auto [language, greeting] = language_and_greeting(nav, "c_");
  row->values.set_int("lng_id", language);
  row->values.set_int("greeting_id", greeting);
  // Marked only after all values are set, so that the later flush finds a complete row.
  dbvh_row_mark_changed(*row);
}

// The user data is the name of the variable to clear. contact_form passes a string literal, which
// lives as long as the program, so the button needs no copy of it.
void cancel_edit(navigator* nav, void* user) { nav->variables.set(static_cast<const char*>(user), ""); }

// Declared ahead because contact_form uses it, while its definition stands further down with the
// other picture code.
visual_object* picture_cell(web_form* form, long long id);

void contact_form(web_form* form) {
  form_add_widget(form, visual_label_new(form, "contacttitle", text("text_edit_contact"), false));
  visual_grid* grid = visual_grid_new(form, nullptr, -1, "contact_form");
  contact_form_rows(form, grid, "c_");
  grid_row* row = visual_grid_add_row(grid);
  add_label(form, grid, row, text("dbf_image"), "text");
  add_cell(grid, row, picture_cell(form, current_id(form->nav)));
  row = visual_grid_add_row(grid);
  add_cell(
      grid, row,
      visual_button_new(
          form,
          {.class_style = "button", .kind = 1, .text = text("text_ok"), .name = "contact_ok", .click = store_contact}));
  add_cell(grid, row,
           visual_button_new(form, {.class_style = "button",
                                    .kind = 1,
                                    .text = text("text_cancel"),
                                    .name = "contact_cancel",
                                    .click = cancel_edit,
                                    .user = const_cast<char*>("edit_contact")}));
  form_add_widget(form, grid);
}

// -- the views' rows in the page's widgets

// A widget bound to a column of a view's row: it stores only while that row
// is in edit (the row is found again by its key, or as the view's new row),
// so a stale page or a reselected view takes no posted value.
struct row_field {
  // Borrowed, not owned: the view has to outlive the widgets bound to it.
  dbvh* view = nullptr;
  std::string key;  // empty: the view's new row
  // The column is where the value lives in the row; the name is what the binding reports as the
  // widget's name.
  std::string column, name;
  // Decides what the untyped value pointer means: an int when set, otherwise a C string on store
  // and a bound_text on load. It must suit the widget, so combos and the checkbox set it and text
  // inputs do not.
  bool number = false;
};

// Loading and storing ask for different things. A load accepts the keyed row in any state, so that
// it can still be shown; a store accepts it only while in edit. A new row takes values only until
// it is dirty. If row 12 was cancelled meanwhile, a late post for it gets a null pointer and is
// dropped.
dbvh_row* field_row(const row_field& f, bool for_store) {
  for (dbvh_row& row : f.view->rows) {
    if (f.key.empty()) {
      if (row.state == row_new && (!for_store || !row.dirty)) return &row;
    } else if (f.key == row.values.get_or_empty(f.view->key_column)) {
      // The key has been found, so the search ends here either way; a row that is not in edit is
      // refused and no other one is looked for.
      return !for_store || row.state == row_editing ? &row : nullptr;
    }
  }
  return nullptr;
}

// Keeps the row's key and not its address, because the view may have been selected again between
// drawing the page and receiving its post. A new row has no key yet, so an empty one is recorded
// and field_row looks for it by its state.
widget_binding row_binding(dbvh& view, const dbvh_row& row, const char* column, const char* name, bool number) {
  widget_binding b;
  b.user =
      new row_field{&view, row.state == row_new ? "" : row.values.get_or_empty(view.key_column), column, name, number};
  b.free_fn = [](void* u) { delete static_cast<row_field*>(u); };
  b.store = [](void* u, const void* value, int) {
    auto* f = static_cast<row_field*>(u);
    // Asked at the moment of the post, not when the page was built; a null row means the edit is
    // over and the value is dropped silently.
    dbvh_row* row = field_row(*f, true);
    if (!row || !value) return;
    if (f->number)
      row->values.set_int(f->column, *static_cast<const int*>(value));
    else
      row->values.set(f->column, static_cast<const char*>(value));
  };
  b.load = [](void* u, void* destination, int) {
    auto* f = static_cast<row_field*>(u);
    dbvh_row* row = field_row(*f, false);
    // A row that has vanished loads as 0 or an empty text, so the widget can still be drawn.
    if (f->number)
      *static_cast<int*>(destination) = row ? static_cast<int>(row->values.get_int(f->column)) : 0;
    else
      *static_cast<bound_text*>(destination) = row ? row->values.get_or_empty(f->column) : "";
  };
  // The pointer leads into the row_field itself, so it holds only until free_fn deletes that
  // object.
  b.name = [](void* u) { return static_cast<row_field*>(u)->name.c_str(); };
  return b;
}

visual_object* row_list(web_form* form, dbvh& view, const dbvh_row& row, const char* column, const char* name,
                        std::vector<std::pair<int, std::string>> items) {
  // The entries are moved into a list of their own on the heap, since the combo reads them long
  // after the caller's vector is gone; the combo deletes the list.
  auto* list = new dial_for_items{std::move(items)};
  visual_combo* c =
      visual_combo_new(form, "input", row_binding(view, row, column, name, true), dial_for_enumerate, list);
  visual_combo_own_enum_data(c, [](void* d) { delete static_cast<dial_for_items*>(d); });
  return c;
}

// The last code is included, so the argument is the highest code and not a count: 5 gives six
// entries, 0 to 5, and 1 gives two.
std::vector<std::pair<int, std::string>> described(int last, void (*describe)(int, std::string&)) {
  std::vector<std::pair<int, std::string>> items;
  for (int i = 0; i <= last; ++i) {
    std::string label;
    describe(i, label);
    items.emplace_back(i, label);
  }
  return items;
}

visual_object* row_input(web_form* form, dbvh& view, const dbvh_row& row, const char* column, const char* name,
                         int width, int max) {
  return visual_lineedit_new(form, "input", row_binding(view, row, column, name, false), width, max, nullptr);
}

int row_int(const dbvh_row& row, const char* column) { return static_cast<int>(row.values.get_int(column)); }
std::string row_text(const dbvh_row& row, const char* column) { return row.values.get_or_empty(column); }

// Opens a row for editing, the change rule asked first.
void edit_row(navigator* nav, const char* view_name, void* user) {
  // The edit buttons are drawn only while the views are idle, but a click may come from an older
  // page, so idleness and the right are asked again. The user data is the row's key as text; a key
  // no longer in the view does nothing.
  contact_vhm* m = vhm(nav);
  if (!m || !contact_views_idle(*m) || !may_change(nav, current_id(nav))) return;
  if (dbvh_row* row = contact_view_row(m->view(view_name), static_cast<const char*>(user))) dbvh_row_edit(*row);
}

void delete_row(navigator* nav, const char* view_name, void* user) {
  contact_vhm* m = vhm(nav);
  if (!m || !contact_views_idle(*m) || !may_change(nav, current_id(nav))) return;
  if (dbvh_row* row = contact_view_row(m->view(view_name), static_cast<const char*>(user))) dbvh_row_delete(*row);
}

// No change rule is asked, so a user who lost the right during an edit can still leave it.
void cancel_row(navigator* nav, const char* view_name) {
  contact_vhm* m = vhm(nav);
  if (!m) return;
  if (dbvh_row* row = contact_view_editing(m->view(view_name))) dbvh_row_cancel(*row);
}

// A new row of the current contact in edit.
dbvh_row* new_row(navigator* nav, const char* view_name) {
  // A null pointer means refused: views not idle or no right. On success the row already carries
  // the contact's id, and the caller fills in the other columns, which edit_addr and edit_note do.
  contact_vhm* m = vhm(nav);
  if (!m || !contact_views_idle(*m) || !may_change(nav, current_id(nav))) return nullptr;
  dbvh& view = m->view(view_name);
  dbvh_row& row = dbvh_add_row(view, row_new);
  row.values.set_int("id", current_id(nav));
  dbvh_row_mark_new(row);
  return &row;
}

// -- numbers

// The contact's stored entries (a new row is the one being judged, not one
// of the others).
std::vector<contact_comm_entry> comm_entries(const dbvh& comm) {
  // Rows marked for deletion are left out, so a number just deleted no longer counts when the
  // standard mark is judged. A row in edit stays in, under its own comm_id.
  std::vector<contact_comm_entry> out;
  for (const dbvh_row& row : comm.rows)
    if (row.state != row_delete && row.state != row_new)
      out.push_back(
          {row.values.get_int("comm_id"), row_int(row, "type_id"), row_int(row, "kind_id"), row_int(row, "standard")});
  return out;
}

void edit_comm(navigator* nav, void* user) {
  // "-1" is the user data of the add button and stands for a new row; any other text is a comm_id.
  // Adding goes through contact_comm_add here, while addresses and notes use new_row.
  if (std::string_view(static_cast<const char*>(user)) != "-1") return edit_row(nav, "vh_comm", user);
  contact_vhm* m = vhm(nav);
  if (m && contact_views_idle(*m) && may_change(nav, current_id(nav))) contact_comm_add(*m);
}

// OK of a number: the dialable form and the type from the typed text, the
// standard mark only where the rule allows it.
void store_comm(navigator* nav, void*) {
  contact_vhm* m = vhm(nav);
  if (!m) return;
  dbvh& comm = m->view("vh_comm");
  dbvh_row* row = contact_view_editing(comm);
  if (!row) return;
  // If the right was lost since the edit began, the row is cancelled and not merely left, as it
  // would otherwise remain in edit.
  if (!may_change(nav, current_id(nav))) {
    dbvh_row_cancel(*row);
    return;
  }
  // The cuts and clamps in this function repeat the limits of the widgets in numbers_tab, because
  // a posted value need not have kept to them. Change both places together.
  std::string number = row_text(*row, "number").substr(0, 128);
  std::string realnumber = contact_realnumber(number);
  // The dialable form has to be worked out first, as the type is judged from both texts. The
  // chosen type, held to the list's range of 0 to 5, is passed in as well.
  int type = contact_number_type(number, realnumber, std::clamp(row_int(*row, "type_id"), 0, 5));
  int kind = std::clamp(row_int(*row, "kind_id"), 0, 1);
  // A new row has no comm_id yet, so -1 stands in for it. The 1 at the end is the standard mark
  // being asked for.
  contact_comm_entry entry{row->state == row_new ? -1 : row->values.get_int("comm_id"), type, kind, 1};
  bool standard = row_int(*row, "standard") == 1 && contact_standard_allowed(comm_entries(comm), entry);
  int powerdial = row_int(*row, "powerdial");
  // The offers are worked out while the row still holds its posted values, before the lines below
  // overwrite them. A position counts only if the type can be dialled and the position is on
  // offer: a posted 3 with offers 1 and 2 becomes 0, which is off.
  std::vector<int> offers = contact_powerdial_offers(comm, *row);
  if (!contact_type_dialable(type) || std::find(offers.begin(), offers.end(), powerdial) == offers.end()) powerdial = 0;
  row->values.set("number", number);
  row->values.set("realnumber", realnumber);
  row->values.set("description", row_text(*row, "description").substr(0, 50));
  row->values.set_int("type_id", type);
  row->values.set_int("kind_id", kind);
  row->values.set_int("standard", standard ? 1 : 0);
  row->values.set_int("powerdial", powerdial);
  // Clamped even while power dialling is off and no rings list is shown, so the stored value lies
  // between 1 and 14: 0 becomes 1, and 99 becomes 14.
  row->values.set_int("rings", std::clamp(row_int(*row, "rings"), 1, 14));
  row->values.set_int("id", current_id(nav));
  dbvh_row_accept(*row);
}

void cancel_comm(navigator* nav, void*) { cancel_row(nav, "vh_comm"); }
void delete_comm(navigator* nav, void* user) { delete_row(nav, "vh_comm", user); }

void cut_comm(navigator* nav, void* user) {
  contact_vhm* m = vhm(nav);
  if (m && contact_views_idle(*m) && may_change(nav, current_id(nav)))
    contact_comm_cut(*m, static_cast<const char*>(user));
}

void paste_comm(navigator* nav, void*) {
  contact_vhm* m = vhm(nav);
  if (m && contact_views_idle(*m) && may_change(nav, current_id(nav))) contact_comm_paste(*m);
}

void open_pb(navigator* nav, void* user) {
  contact_vhm* m = vhm(nav);
  // The order of the conditions matters: the number is opened only while the views are idle, and
  // the page changes only if contact_pb_open reports success.
  if (m && contact_views_idle(*m) && contact_pb_open(*m, static_cast<const char*>(user)))
    navigator_jump(nav, "page_contact_pb", 1);
}

std::string powerdial_text(int position) { return position == 0 ? text("text_off") : std::to_string(position); }

void numbers_tab(web_form* form, long long id, bool writable) {
  navigator* nav = form->nav;
  contact_vhm* m = vhm(nav);
  if (!m) return;
  dbvh& comm = m->view("vh_comm");
  // Taken once for the whole tab. While the views are not idle, the edit, delete, cut, add and
  // paste buttons are left out, and the phone-book button is shown disabled.
  bool idle = contact_views_idle(*m);
  std::vector<contact_comm_entry> entries = comm_entries(comm);
  visual_grid* grid = visual_grid_new(form, "vistable", -1, "numbers");
  grid_row* head = visual_grid_add_row(grid);
  // This heading spans two columns, the type and the kind; the power-dial heading spans the
  // position and the rings. Branches in number_row that have nothing to show add an empty label,
  // so that later cells stay under their headings.
  visual_grid_add_cell(grid, head, -1, -1, 2, 1, 0, visual_label_new(form, "vistablehead", text("dbf_type"), false),
                       nullptr);
  add_label(form, grid, head, text("dbf_number"), "vistablehead");
  visual_grid_add_cell(grid, head, -1, -1, 2, 1, 0,
                       visual_label_new(form, "vistablehead", text("dbf_powerdial"), false), nullptr);
  for (const char* key : {"dbf_description", "dbf_standard", "dbf_pb_index", "", ""})
    add_label(form, grid, head, *key ? text(key) : "", "vistablehead");
  auto number_row = [&](dbvh_row& row) {
    // Matches the states in which field_row accepts a store. If the two differed, the page could
    // show inputs whose values are then dropped.
    bool edit = writable && (row.state == row_editing || (row.state == row_new && !row.dirty));
    std::string comm_id = row.state == row_new ? "-1" : row_text(row, "comm_id");
    int type = row_int(row, "type_id"), kind = row_int(row, "kind_id"), position = row_int(row, "powerdial");
    grid_row* r = visual_grid_add_row(grid);
    if (edit) {
      // A type or kind change is posted at once: the standard box follows it.
      auto posted_at_once = [&](const char* column, const char* name, int last, void (*describe)(int, std::string&)) {
        visual_object* list = row_list(form, comm, row, column, name, described(last, describe));
        visual_set_flags(list, VO_AJAX_OFF, true);
        add_cell(grid, r, list);
      };
      posted_at_once("type_id", "m_type", 5, contact_type_description);
      posted_at_once("kind_id", "m_kind", 1, contact_kind_description);
      add_cell(grid, r, row_input(form, comm, row, "number", "m_number", 30, 128));
    } else {
      std::string type_text, kind_text;
      contact_type_description(type, type_text);
      contact_kind_description(kind, kind_text);
      add_label(form, grid, r, type_text);
      add_label(form, grid, r, kind_text);
      // The cell gets both ids joined by a comma: contact 17 with number 42 gives "17,42" and the
      // name "dial_42".
      add_cell(grid, r,
               contact_number_cell(form, type, row_text(row, "number"), std::to_string(id) + "," + comm_id,
                                   "dial_" + comm_id));
    }
    // Power dialling: the position, and the rings while it is set.
    if (contact_type_dialable(type) && edit) {
      // Off comes first and is always there; the rest are the same offers that store_comm checks
      // the posted position against.
      std::vector<std::pair<int, std::string>> positions{{0, text("text_off")}};
      for (int p : contact_powerdial_offers(comm, row)) positions.emplace_back(p, std::to_string(p));
      add_cell(grid, r, row_list(form, comm, row, "powerdial", "m_powerdial", positions));
      std::vector<std::pair<int, std::string>> rings;
      for (int i = 1; i <= 14; ++i) rings.emplace_back(i, std::to_string(i));
      if (position != 0)
        add_cell(grid, r, row_list(form, comm, row, "rings", "m_rings", rings));
      else
        add_label(form, grid, r, "");
    } else if (contact_type_dialable(type)) {
      add_label(form, grid, r, powerdial_text(position));
      add_label(form, grid, r, position != 0 ? row_text(row, "rings") : "");
    } else {
      add_label(form, grid, r, "");
      add_label(form, grid, r, "");
    }
    if (edit)
      add_cell(grid, r, row_input(form, comm, row, "description", "m_description", 30, 50));
    else
      add_label(form, grid, r, row_text(row, "description"));
    // The standard mark.
    contact_comm_entry entry{row.state == row_new ? -1 : row.values.get_int("comm_id"), type, kind, 0};
    // Decides for both displays. In edit it brings the checkbox; otherwise a marked number shows
    // "x", an unmarked one that could take the mark shows "-", and one the rule excludes shows
    // nothing.
    bool standard_box = contact_standard_allowed(entries, entry);
    if (edit && standard_box)
      add_cell(grid, r,
               visual_checkbox_new(form, nullptr, row_binding(comm, row, "standard", "m_standard", true), 1, 0));
    else
      add_label(form, grid, r, standard_box ? (row_int(row, "standard") == 1 ? "x" : "-") : "");
    // The PBX phone-book link.
    if (contact_type_dialable(type) && row.state != row_new) {
      int index = row_int(row, "pb_index");
      char caption[16];
      // Padded to three digits, so index 7 reads "007"; a negative index means no link and shows
      // as "---".
      std::snprintf(caption, sizeof caption, "%.3i", index);
      std::string name = "comm_pb_" + comm_id;
      visual_button* pb = visual_button_new(form, {.class_style = "dialbtn",
                                                   .text = index >= 0 ? caption : "---",
                                                   .image = "/images/pb_index_off.gif",
                                                   .hover_image = "/images/pb_index_on.gif",
                                                   .name = name.c_str(),
                                                   .click = open_pb,
                                                   .user = ::strdup(comm_id.c_str())});
      // The row's id is a local string that ends with this call, while the click comes later. The
      // button therefore gets a copy made with strdup, and this call makes the button its owner.
      visual_button_own_user_data(pb);
      visual_button_set_tooltip(pb, text("text_pb_index"));
      // Disabled and not left out, so the index stays readable for users who may not change the
      // link.
      visual_set_enabled(pb, idle && writable && m->may_link);
      add_cell(grid, r, pb);
    } else {
      add_label(form, grid, r, "");
    }
    if (edit) {
      add_cell(grid, r, data_button(form, "button", 1, text("text_ok"), nullptr, "comm_ok", store_comm, comm_id));
      add_cell(grid, r,
               visual_button_new(form, {.class_style = "button",
                                        .kind = 1,
                                        .text = text("text_cancel"),
                                        .name = "comm_cancel",
                                        .click = cancel_comm}));
    } else if (writable && idle) {
      add_cell(grid, r,
               data_button(form, "button", 1, text("text_edit"), nullptr, "comm_edit_" + comm_id, edit_comm, comm_id));
      add_cell(
          grid, r,
          data_button(form, "button", 1, text("text_delete"), nullptr, "comm_delete_" + comm_id, delete_comm, comm_id));
      visual_button* cut =
          data_button(form, "imgbtn", 0, nullptr, "/images/cut_off.gif", "comm_cut_" + comm_id, cut_comm, comm_id);
      visual_button_set_tooltip(cut, text("text_comm_cut"));
      add_cell(grid, r, cut);
    }
  };
  for (dbvh_row& row : comm.rows)
    if (row.state != row_new) number_row(row);
  // The loop above skips new rows, so the one being entered is drawn here, last in the table. A
  // new row that is no longer in edit is not drawn at all.
  if (dbvh_row* fresh = contact_view_editing(comm); fresh && fresh->state == row_new) number_row(*fresh);
  form_add_widget(form, grid);
  if (writable && idle) {
    form_add_widget(form, data_button(form, "button", 1, text("text_add_comm"), nullptr, "add_comm", edit_comm, "-1"));
    if (contact_clip_holds_number(*m))
      form_add_widget(form, visual_button_new(form, {.class_style = "button",
                                                     .kind = 1,
                                                     .text = text("text_paste_comm"),
                                                     .name = "paste_comm",
                                                     .click = paste_comm}));
  }
}

// -- addresses

constexpr std::pair<const char*, const char*> address_fields[] = {
    {"street", "dbf_street"},   {"zip", "dbf_zip"},           {"city", "dbf_city"},
    {"country", "dbf_country"}, {"province", "dbf_province"}, {"description", "dbf_description"}};

void edit_addr(navigator* nav, void* user) {
  if (std::string_view(static_cast<const char*>(user)) != "-1") return edit_row(nav, "vh_addr", user);
  if (dbvh_row* row = new_row(nav, "vh_addr")) {
    row->values.set_int("kind_id", 0);
    // These pairs hold the column first and the caption key second, the reverse of contact_fields.
    // The columns are emptied so that the inputs start blank.
    for (auto [column, key] : address_fields) row->values.set(column, "");
  }
}

void store_addr(navigator* nav, void*) {
  contact_vhm* m = vhm(nav);
  dbvh_row* row = m ? contact_view_editing(m->view("vh_addr")) : nullptr;
  if (!row) return;
  if (!may_change(nav, current_id(nav))) {
    dbvh_row_cancel(*row);
    return;
  }
  for (auto [column, key] : address_fields) {
    // The same limits as the inputs in addresses_tab: 12 for the zip, 50 for the description and
    // 128 for the others. A change has to be made in both places.
    std::size_t max = std::string_view(column) == "zip" ? 12 : std::string_view(column) == "description" ? 50 : 128;
    row->values.set(column, row_text(*row, column).substr(0, max));
  }
  row->values.set_int("kind_id", std::clamp(row_int(*row, "kind_id"), 0, 1));
  row->values.set_int("id", current_id(nav));
  dbvh_row_accept(*row);
}

void cancel_addr(navigator* nav, void*) { cancel_row(nav, "vh_addr"); }
void delete_addr(navigator* nav, void* user) { delete_row(nav, "vh_addr", user); }

void addresses_tab(web_form* form, long long, bool writable) {
  navigator* nav = form->nav;
  contact_vhm* m = vhm(nav);
  if (!m) return;
  dbvh& addr = m->view("vh_addr");
  bool idle = contact_views_idle(*m);
  int page_width = nav->session ? static_cast<int>(nav->session->variables.get_int("page_width")) : 600;
  // Each address block is 350 wide and is counted as 354. A page of 1100 takes three in a row, the
  // default of 600 takes one. A page narrower than one block would give 0, which max lifts to 1;
  // the remainder taken with per_row below would otherwise divide by zero.
  int per_row = std::max(1, page_width / 354);
  visual_grid* grid = visual_grid_new(form, nullptr, -1, "addresses");
  grid_row* line = nullptr;
  int n = 0;
  auto block = [&](dbvh_row& row) {
    bool fresh = row.state == row_new;
    std::string addr_id = fresh ? "-1" : row_text(row, "addr_id");
    bool edit = writable && (row.state == row_editing || (fresh && !row.dirty));
    // The counter starts at 0, so the first block always opens a line and the pointer is set
    // before it is used. With three per row, blocks 0, 3 and 6 begin new lines.
    if (n++ % per_row == 0) line = visual_grid_add_row(grid);
    visual_grid* b = visual_grid_new(form, "vistable", 350, ("address_" + (fresh ? "new" : addr_id)).c_str());
    grid_row* r = visual_grid_add_row(b);
    if (edit) {
      // Address kinds have texts of their own (kind 0 is business, unlike numbers).
      add_cell(b, r, row_list(form, addr, row, "kind_id", "a_kind", described(1, contact_addrkind_description)));
      add_cell(b, r, data_button(form, "button", 1, text("text_ok"), nullptr, "addr_ok", store_addr, addr_id));
      add_cell(b, r,
               visual_button_new(form, {.class_style = "button",
                                        .kind = 1,
                                        .text = text("text_cancel"),
                                        .name = "addr_cancel",
                                        .click = cancel_addr}));
    } else {
      std::string kind;
      contact_addrkind_description(row_int(row, "kind_id"), kind);
      add_label(form, b, r, kind);
      if (writable && idle) {
        add_cell(
            b, r,
            data_button(form, "button", 1, text("text_edit"), nullptr, "addr_edit_" + addr_id, edit_addr, addr_id));
        add_cell(b, r,
                 data_button(form, "button", 1, text("text_delete"), nullptr, "addr_delete_" + addr_id, delete_addr,
                             addr_id));
      }
    }
    for (auto [column, key] : address_fields) {
      grid_row* fr = visual_grid_add_row(b);
      add_label(form, b, fr, text(key), "text");
      std::string name = std::string("a_") + column;
      bool zip = std::string_view(column) == "zip", desc = std::string_view(column) == "description";
      if (edit)
        add_cell(b, fr, row_input(form, addr, row, column, name.c_str(), zip ? 12 : 30, zip ? 12 : desc ? 50 : 128));
      else
        add_label(form, b, fr, row_text(row, column));
    }
    add_cell(grid, line, b);
  };
  for (dbvh_row& row : addr.rows)
    if (row.state != row_new) block(row);
  // The new address comes after the stored ones, and only while it is in edit.
  if (dbvh_row* fresh = contact_view_editing(addr); fresh && fresh->state == row_new) block(*fresh);
  form_add_widget(form, grid);
  if (writable && idle)
    form_add_widget(form,
                    data_button(form, "button", 1, text("text_add_address"), nullptr, "add_address", edit_addr, "-1"));
}

// -- notes

constexpr const char* scratch_title = "__SCRATCH_BUFFER__";

void edit_note(navigator* nav, void* user) {
  if (std::string_view(static_cast<const char*>(user)) != "-1") {
    contact_vhm* m = vhm(nav);
    dbvh_row* row = m ? contact_view_row(m->view("vh_note"), static_cast<const char*>(user)) : nullptr;
    // The note with the scratch title is not opened here, even if a click names its id; notes_tab
    // likewise draws no edit button for it.
    if (!row || row_text(*row, "title") == scratch_title) return;
    // The column is put into the editor's form before the row opens, because the date widget reads
    // it directly through row_binding. If edit_row then refuses, the shown date is unaffected,
    // since notes_tab formats it with note_date_to_store, which reads both forms.
    row->values.set("date", note_date_for_editor(row_text(*row, "date")));
    return edit_row(nav, "vh_note", user);
  }
  if (dbvh_row* row = new_row(nav, "vh_note")) {
    // A note has an owner of its own, taken from the user who adds it and not from the contact.
    user_object* user_account = user_of(nav);
    row->values.set("owner", user_account ? user_account->name : "");
    row->values.set("title", "");
    row->values.set("note", "");
    row->values.set("date", today());
  }
}

// At most ten lines of note text.
std::string note_lines(const std::string& text) {
  // at is the start of the line being counted. If an eleventh line starts, the text is cut just
  // before the line break that ends the tenth, so ten lines with a final break lose that break.
  // Ten lines without one never reach the cut and come back whole, as does an empty text.
  std::size_t at = 0;
  for (int lines = 0; at != std::string::npos; ++lines) {
    if (lines == 10) return text.substr(0, at - 1);
    at = text.find('\n', at);
    if (at != std::string::npos) ++at;
  }
  return text;
}

void store_note(navigator* nav, void*) {
  contact_vhm* m = vhm(nav);
  dbvh_row* row = m ? contact_view_editing(m->view("vh_note")) : nullptr;
  if (!row) return;
  std::string title = row_text(*row, "title").substr(0, 128);
  // A typed title equal to the scratch title is refused as well: such a note would be shown as the
  // scratch note and could not be edited again. The title is shortened before this test, so the
  // compared text is the one that would be stored.
  if (!may_change(nav, current_id(nav)) || title == scratch_title) {
    dbvh_row_cancel(*row);
    return;
  }
  row->values.set("title", title);
  row->values.set("note", note_lines(row_text(*row, "note")));
  // Back to the short form that edit_note had widened; an unreadable date is stored as empty.
  row->values.set("date", note_date_to_store(row_text(*row, "date")));
  row->values.set_int("id", current_id(nav));
  dbvh_row_accept(*row);
}

void cancel_note(navigator* nav, void*) { cancel_row(nav, "vh_note"); }
void delete_note(navigator* nav, void* user) { delete_row(nav, "vh_note", user); }

void notes_tab(web_form* form, long long, bool writable) {
  navigator* nav = form->nav;
  contact_vhm* m = vhm(nav);
  if (!m) return;
  dbvh& notes = m->view("vh_note");
  bool idle = contact_views_idle(*m);
  visual_grid* grid = visual_grid_new(form, nullptr, -1, "notes");
  auto block = [&](dbvh_row& row) {
    bool fresh = row.state == row_new;
    std::string note_id = fresh ? "-1" : row_text(row, "note_id");
    visual_grid* b = visual_grid_new(form, "vistable", 550, ("note_" + (fresh ? "new" : note_id)).c_str());
    bool scratch = !fresh && row_text(row, "title") == scratch_title;
    // The scratch note never gets inputs, whatever state its row is in.
    bool edit = writable && !scratch && (row.state == row_editing || (fresh && !row.dirty));
    grid_row* r = visual_grid_add_row(b);
    if (edit) {
      add_cell(b, r, row_input(form, notes, row, "title", "n_title", 30, 128));
      visual_dateedit* d = visual_dateedit_new(form, "input", row_binding(notes, row, "date", "n_date", false), nullptr,
                                               nullptr, nullptr, 0, nullptr);
      // Starts at 2000 because note_date_to_store drops earlier years.
      visual_dateedit_set_year_range(d, 2000, this_year() + 10);
      visual_dateedit_enable_calendar(d);
      add_cell(b, r, d);
      add_cell(b, r, data_button(form, "button", 1, text("text_ok"), nullptr, "note_ok", store_note, note_id));
      add_cell(b, r,
               visual_button_new(form, {.class_style = "button",
                                        .kind = 1,
                                        .text = text("text_cancel"),
                                        .name = "note_cancel",
                                        .click = cancel_note}));
      grid_row* body = visual_grid_add_row(b);
      add_cell(b, body,
               visual_textarea_new(form, "input", row_binding(notes, row, "note", "n_text", false), 100, 20, nullptr));
    } else {
      add_label(form, b, r, scratch ? text("text_scratch") : row_text(row, "title"), "text");
      // Used here only to make the display uniform: a date held as "2026-12-17" or as "26-12-17"
      // shows as "26-12-17".
      add_label(form, b, r, note_date_to_store(row_text(row, "date")));
      if (writable && !scratch && idle) {
        add_cell(
            b, r,
            data_button(form, "button", 1, text("text_edit"), nullptr, "note_edit_" + note_id, edit_note, note_id));
        add_cell(b, r,
                 data_button(form, "button", 1, text("text_delete"), nullptr, "note_delete_" + note_id, delete_note,
                             note_id));
      }
      grid_row* body = visual_grid_add_row(b);
      // The note's line breaks stay on display.
      add_label(form, b, body, row_text(row, "note"), "@white-space:pre-wrap");
    }
    add_cell(grid, visual_grid_add_row(grid), b);
  };
  for (dbvh_row& row : notes.rows)
    if (row.state != row_new) block(row);
  if (dbvh_row* fresh = contact_view_editing(notes); fresh && fresh->state == row_new) block(*fresh);
  form_add_widget(form, grid);
  if (writable && idle)
    form_add_widget(form, data_button(form, "button", 1, text("text_add_note"), nullptr, "add_note", edit_note, "-1"));
}

// ---- the contact's header, picture and tabs --------------------------------------------

// A selection list of the permission codes.
dial_for_items* permission_items() {
  auto* list = new dial_for_items;
  // The same permission_values serve as the check in permissions_binding, so what can be chosen
  // and what is accepted stay in step.
  for (int value : permission_values) list->items.emplace_back(value, permissions_label(value));
  return list;
}

// The permissions of the current contact; a change is stored at once, and
// only for an administrator or the owner (a posted value of anyone else
// changes nothing).
widget_binding permissions_binding(navigator* nav) {
  widget_binding b;
  // The navigator is only borrowed, so no free_fn is set, unlike in row_binding.
  b.user = nav;
  b.store = [](void* u, const void* value, int) {
    auto* nav = static_cast<navigator*>(u);
    long long id = current_id(nav);
    // A missing value becomes -1 and then has to pass the same list test as a posted number.
    int permissions = value ? *static_cast<const int*>(value) : -1;
    if (std::ranges::find(permission_values, permissions) == std::end(permission_values)) return;
    sqlite3* db = contact_db();
    // The right is asked when the value arrives. Disabling the combo in contact_header only
    // affects the display and does not replace this test.
    if (!db || !may_administer(nav, id)) return;
    auto q = dbq_new(db);
    // Announced only if the update went through, so listeners are not told of a change that did
    // not happen.
    if (dbq_query(*q, db_sql("update contact set permissions = ? where id = ?", {permissions, id})))
      contact_announce_modified(id);
  };
  b.load = [](void* u, void* destination, int) {
    // Reads the database on each load and not the view, and gives -1 when the contact no longer
    // exists.
    table t(db_sql("select permissions from contact where id = ?", {current_id(static_cast<navigator*>(u))}));
    *static_cast<int*>(destination) = t.count() ? std::atoi(t.at(0, "permissions").c_str()) : -1;
  };
  b.name = [](void*) { return "permissions"; };
  return b;
}

void delete_current(navigator* nav, void*) {
  // The page is left only if the deletion took place; otherwise the contact stays on display.
  if (delete_checked(nav, current_id(nav))) navigator_jump(nav, "top", -1);
}

// The picture of the contact, reloaded by the browser on every showing.
visual_object* contact_picture(web_form* form, long long id) {
  navigator* nav = form->nav;
  std::string image;
  contact_image_path(std::to_string(id), image, false);
  // Opening the file serves only to see whether there is a picture. Without one an empty label is
  // returned, so the caller still has something to put into its cell.
  if (!std::ifstream(image)) return visual_label_new(form, nullptr, "", false);
  // The counter goes into the address, so one showing asks for rc=4 and the next for rc=5. The
  // browser sees a new address and does not take the old picture from its cache.
  long counter = nav->variables.get_int("image_counter") + 1;
  nav->variables.set_int("image_counter", counter);
  std::string src = "/contactimages/con_" + std::to_string(id) +
                    ".img?NVSID=" + (nav->session ? nav->session->id : std::string()) +
                    "&rc=" + std::to_string(counter);
  // The markup is passed through raw, so the address is escaped here; the "&" before rc has to be
  // written as an entity inside the attribute.
  return visual_html_raw(form, nullptr, "<img src=\"" + html_escape(src) + "\" alt=\"\">");
}

// The picture-change button: asks the user's desktop client on this PC to
// upload a picture of the contact; pressed again after that, it is reset.
void change_image(navigator* nav, void*) {
  // The second press only clears the flag. This comes before the checks below, so it works even if
  // the desktop client has gone in the meantime.
  if (navigator_var(nav, "change_image") == "1") {
    nav->variables.remove("change_image");
    return;
  }
  long long id = current_id(nav);
  user_object* user = user_of(nav);
  std::string address = remote_addr(nav);
  if (!user || address.empty() || !may_change(nav, id) || !nvcti_client_connected(user->name, address)) return;
  // The user's address goes in front of the command because the message is meant for the client on
  // this PC, and the same user may have others running elsewhere.
  std::string line = "#" + address + "|image_upload ";
  write_kv_int(line, "id", id);
  // The flag, and with it the button's other caption, is set only if the message could be routed;
  // after a failure the next press tries again.
  if (nvcti_route_message(user->name.c_str(), line)) nav->variables.set("change_image", "1");
}

// The picture cell of the form: the picture, and the change button while a
// desktop client of the user runs on this PC.
visual_object* picture_cell(web_form* form, long long id) {
  navigator* nav = form->nav;
  visual_grid* cell = visual_grid_new(form, nullptr, -1, "contact_image");
  grid_row* row = visual_grid_add_row(cell);
  add_cell(cell, row, contact_picture(form, id));
  user_object* user = user_of(nav);
  std::string address = remote_addr(nav);
  // The same condition change_image asks on the click, so the button is not offered when pressing
  // it could reach no client.
  if (user && !address.empty() && nvcti_client_connected(user->name, address)) {
    const char* caption = navigator_var(nav, "change_image") == "1" ? "dbf_image_change_done" : "dbf_image_change";
    add_cell(cell, row,
             visual_button_new(form, {.class_style = "button",
                                      .kind = 1,
                                      .text = text(caption),
                                      .name = "image_change",
                                      .click = change_image}));
  } else {
    add_label(form, cell, row, text("dbf_image_disabled"), "text");
  }
  return cell;
}

// The header of a shown contact: picture, names, permissions, owner and the
// edit and delete buttons.
void contact_header(web_form* form, const table& contact, bool writable, bool administer) {
  visual_grid* header = visual_grid_new(form, nullptr, -1, "contact_header");
  grid_row* row = visual_grid_add_row(header);
  long long id = std::atoll(contact.at(0, "id").c_str());
  add_cell(header, row, contact_picture(form, id));
  std::string title;
  // Empty parts are skipped along with their space: "Ann", "" and "Bakery" give "Ann Bakery".
  for (const char* column : {"firstname", "name", "company"})
    if (std::string part = contact.at(0, column); !part.empty()) title += (title.empty() ? "" : " ") + part;
  add_label(form, header, row, title, "contacttitle");
  visual_combo* permissions = items_combo(form, permissions_binding(form->nav), permission_items());
  visual_set_flags(permissions, VO_AJAX_OFF, true);
  // Users who may not administer the contact still see the permissions, but cannot choose others.
  visual_set_enabled(permissions, administer);
  add_cell(header, row, permissions);
  add_label(form, header, row, contact.at(0, "owner"), "text");
  if (writable)
    add_cell(header, row,
             visual_button_new(form, {.class_style = "button",
                                      .kind = 1,
                                      .text = text("text_edit"),
                                      .name = "edit_contact",
                                      .click = edit_contact}));
  // Deleting depends on the administration right and editing on the change right, so a user may
  // have the edit button without this one.
  if (administer) {
    visual_button* del = visual_button_new(form, {.class_style = "button",
                                                  .kind = 1,
                                                  .text = text("text_delete"),
                                                  .name = "contact_delete",
                                                  .click = delete_current});
    visual_button_set_confirm(del, text("text_confirm"));
    add_cell(header, row, del);
  }
  form_add_widget(form, header);
}

// The tabs of a shown contact: numbers (0), addresses (1), notes (2).
struct contact_tab {
  // A text key, looked up when the bar is drawn and not here, so that the caption can follow the
  // language.
  const char* key;
  const char* image;
};
// The position in this array is the tab's number, kept in "contact_tab" and used by the switch in
// build_contact. Moving or adding an entry means changing that switch too.
constexpr contact_tab contact_tab_list[] = {{"lv_tab_show_commm", "/images/contact_comm.gif"},
                                            {"lv_tab_show_address", "/images/contact_address.gif"},
                                            {"lv_tab_show_notes", "/images/contact_note.gif"}};

void choose_tab(navigator* nav, void* user) { nav->variables.set("contact_tab", static_cast<const char*>(user)); }

// The tab bar; the chosen tab ("contact_tab", 0 when unset or unknown).
int contact_tabs(web_form* form) {
  // An unset variable reads as 0, and a number outside the list, such as 7 or -1, is set to 0
  // before it is compared with the buttons.
  int chosen = var_int(form->nav, "contact_tab");
  if (chosen < 0 || chosen >= static_cast<int>(std::size(contact_tab_list))) chosen = 0;
  visual_grid* bar = visual_grid_new(form, nullptr, -1, "contact_tabs");
  grid_row* row = visual_grid_add_row(bar);
  for (int i = 0; i < static_cast<int>(std::size(contact_tab_list)); ++i) {
    const contact_tab& tab = contact_tab_list[i];
    std::string value = std::to_string(i);
    add_cell(bar, row,
             data_button(form, i == chosen ? "contactviewsel" : "contactviewunsel", 1, text(tab.key), tab.image,
                         "contact_tab_" + value, choose_tab, value));
  }
  form_add_widget(form, bar);
  return chosen;
}

// -- the PBX phone-book link

void views_follow(navigator* nav, long long id) {
  contact_vhm* m = vhm(nav);
  // The views are opened again if they belong to another contact, even during an edit, or if they
  // are idle, which refreshes them. An edit in progress on the same contact is left alone, since
  // selecting again would take the row away from the user.
  if (m && (m->view("vh_contact").params.get_int("id") != id || contact_views_idle(*m))) contact_views_open(*m, id);
}

int build_contact(navigator_page*, web_form* form) {
  navigator* nav = form->nav;
  user_object* user = user_of(nav);
  if (!user || !contact_db()) return 0;
  long long id = current_id(nav);
  // -1 stands for a contact not yet stored. It is handled before the views and the query, which
  // need an existing id.
  if (id == -1) {
    new_contact_form(form);
    return 1;
  }
  // Must come before the tabs are built, as they draw from whatever contact the views hold.
  views_follow(nav, id);
  db_sql sql(
      "select contact.id AS id, contact.name AS name, contact.firstname AS firstname, contact.company AS "
      "company, contact.owner AS owner, contact.permissions AS permissions from contact where contact.id = ? "
      "and ",
      {id});
  // The read rule becomes part of the query, so a contact the user may not read gives no row, just
  // like one that does not exist. Both end in the same message below.
  sql.append(contact_rule(contact_reader_of(*user), contact_perm_read));
  table contact(sql);
  if (contact.count() < 1) {
    form_add_widget(form, visual_label_new(form, "error", text("text_no_access"), false));
    return 1;
  }
  bool writable = may_change(nav, id);
  // The flag alone does not open the form: if the right is withdrawn while it is set, the page
  // falls back to the plain display.
  if (writable && navigator_var(nav, "edit_contact") == "1") {
    contact_form(form);
    return 1;
  }
  contact_header(form, contact, writable, may_administer(nav, id));
  // contact_tabs adds the bar to the form and returns the chosen number, so the bar stands above
  // the tab's content. Numbers are the default case, in line with the fallback to 0.
  switch (contact_tabs(form)) {
    case 1: addresses_tab(form, id, writable); break;
    case 2: notes_tab(form, id, writable); break;
    default: numbers_tab(form, id, writable); break;
  }
  return 1;
}

}  // namespace nv::contact_app
