// The call-charge application "/bill": the records of bill.db as a paged
// list with a month bar, filters, comparison and progress statistics,
// archives, the PBX's ring-buffer state, a PDF print and a CSV export.
// Every request needs the right "bill"; archive, move, delete and
// ring-buffer actions need an administrator, checked when they run.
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

namespace nv {

namespace bill_page {

const char* T(const char* key) { return wsx_text("bill", key); }

// Yields null while the server holds no pools, so whoever reads a member of the result tests it
// first, as own_steps does before it looks at "loaded".
cfg_pool* local_pool() { return server().pools ? cfgp_registry_find(server().pools, "local") : nullptr; }

// An empty variable counts as unset and gives the fallback. Text that is not a number gives 0
// through atoi, not the fallback, so a variable with a non-zero default, such as "use_pb", has to
// be cleared to get that default back.
int var_int(const navigator* nav, const char* name, int fallback) {
  const std::string v = navigator_var(nav, name);
  return v.empty() ? fallback : std::atoi(v.c_str());
}
void set_var_int(navigator* nav, const char* name, long long value) {
  navigator_set_var(nav, name, std::to_string(value));
}

// Writes, new PBX data and view changes make the pages query again.
void invalidate(navigator* nav) {
  // The two settings belong together: "skip_count" 0 makes month_counts run its query on the next
  // build, and offset -1 is the marker that render_list turns into the newest page once the new
  // count is known.
  navigator_set_var(nav, "skip_count", "0");
  bill_set_list_offset(nav, -1);
}

// Created on first use and owned by the navigator, which frees it through the deleter given here.
// The store keeps alive the objects that buttons hold as plain user pointers, so an entry must
// stay until its button can no longer be clicked; own_steps empties the store before it adds new
// widgets.
click_store& clicks(navigator* nav) {
  auto* store = static_cast<click_store*>(navigator_get_data(nav, "bill_clicks"));
  if (!store) {
    store = new click_store;
    navigator_set_data(nav, "bill_clicks", store, [](void* p) { delete static_cast<click_store*>(p); });
  }
  return *store;
}

}  // namespace bill_page

using namespace bill_page;

// The returned pointer stays valid as long as the entry is in the store. A shared_ptr<void>
// remembers how to destroy the object it was made from, so click structs of different types can
// share one list.
void* bill_keep_click(navigator* nav, std::shared_ptr<void> item) {
  clicks(nav).items.push_back(item);
  return item.get();
}

// ---- who asks, which table, which rows --------------------------------------

user_object* bill_user(const navigator* nav) {
  // The star tests the first character of the session's user name, so a session without a
  // logged-in name gives null just like a missing navigator or session. The right checks below
  // take null as "no right".
  if (!nav || !nav->session || !server().users || !*nav->session->variables.get_or_empty("user")) return nullptr;
  return session_user(*server().users, *nav->session);
}

bool bill_may_use(const user_object* user) { return user && user_get_right(*user, "bill"); }

// The result ends up in SQL as a table name, which cannot be bound as a parameter. A posted
// "bill_arch" is therefore accepted only if a row of the archive list has that name and it also
// has the form of a call table; otherwise the standard table "stdbill" is read.
std::string bill_table(const navigator* nav) {
  const std::string wanted = navigator_var(nav, "bill_arch");
  sqlite3* db = bill_db();
  if (!db || wanted.empty() || wanted == "stdbill") return "stdbill";
  // Only a table that the archive list names is used.
  auto view = dbvh_new(db, "bill_arch", "archive", false, "id");
  if (dbvh_query(*view, db_sql("select id from archive where tablename=?", {wanted})) && !view->rows.empty() &&
      bill_is_call_table_name(wanted))
    return wanted;
  return "stdbill";
}

// There are three kinds of result, and callers must keep them apart: the condition "0" selects no
// rows, nullopt means that no filter applies and the whole table is read, and other text is the
// user's filter for the where clause.
std::optional<db_sql> bill_condition(const navigator* nav) {
  sqlite3* db = bill_db();
  const user_object* user = bill_user(nav);
  if (!db || !user) return db_sql("0");  // nobody: no rows
  // The session's view of the user's filters; a navigator without the
  // views reads them.
  const dbvh* filters = bill_view(nav, "vh_filter");
  std::unique_ptr<dbvh> read;
  // The session's view is used only if it was read for the same owner. Without this test a session
  // whose user has changed would still apply the former user's filters; in that case the filters
  // are read afresh into a local view.
  if (!filters || filters->params.get_or_empty("owner") != user->name) {
    read = dbvh_new(db, "vh_filter", "filter", true, "id");
    dbvh_query(*read, bill_filter_select(user->name));
    filters = read.get();
  }
  db_sql where = bill_filter_where(*filters, *user, local_pool());
  if (where.text.empty()) return std::nullopt;
  return where;
}

namespace bill_page {

// The text starts with a space because it is appended to a finished select list, as in
// render_list. Without a condition no "where" is written; the condition is appended with its own
// parameters, so it must come before later parts that bind values, such as limit and offset.
db_sql from_table(const navigator* nav, const std::optional<db_sql>& condition) {
  db_sql out(" from " + db_quote_name(bill_table(nav)));
  if (condition) out.add(" where ").append(*condition);
  return out;
}

// The user is looked up again at each call, so a change of his rights takes effect with the next
// action and not only with the next login.
bool is_admin(const navigator* nav) {
  const user_object* user = bill_user(nav);
  return user && user_is_admin(*user);
}

std::string extension_text(int number) {
  safe_string out;
  const cfg_pool* pool = local_pool();
  // The number is first turned into the extension's slot in the pool, and the text is made from
  // that slot. If the pool yields no text, the plain number is shown, so the cell and its filter
  // button are not left blank.
  pbx_text_extension(pool, pbx_info_extension_slot(pool, number), out, 1);
  return out.empty() ? std::to_string(number) : out.str();
}

std::string money_text(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

// The number with at least `width` digits, zeros in front ("%.2i" of printf),
// as a string so that no value can be cut short.
std::string zero_padded(int value, std::size_t width) {
  // The value is widened before the sign is turned, because the smallest int has no positive
  // counterpart in int. The sign is put back after padding and does not count towards the width: 7
  // with width 2 gives "07", and -5 gives "-05".
  std::string digits = std::to_string(value < 0 ? -static_cast<long long>(value) : value);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return value < 0 ? "-" + digits : digits;
}

// ---- clicks ---------------------------------------------------------------------

struct filter_click {
  // The type is one of the bill_filter_ constants. p1 and p2 are the two ends of a time range, or
  // the line and its "lineno" for a line filter; the other filter buttons set p1 alone and leave
  // p2 unset.
  int type;
  std::optional<std::string> p1, p2;
};

// The right is checked here again because the button may come from a page that was built before
// the right was withdrawn. A new filter changes the row set, so the counts and the list position
// are dropped at the end.
void add_filter_click(navigator* nav, void* user) {
  auto* f = static_cast<filter_click*>(user);
  const user_object* account = bill_user(nav);
  if (!account || !bill_may_use(account)) return;
  bill_filter_values v;
  v.p1 = f->p1;
  v.p2 = f->p2;
  // Values the page offers are at most 63 characters long.
  if (v.p1 && v.p1->size() > 63) v.p1->resize(63);
  if (v.p2 && v.p2->size() > 63) v.p2->resize(63);
  bill_filter_add(bill_db(), account->name, true, f->type, v);
  invalidate(nav);
}

visual_button* filter_button(web_form* form, const std::string& name, const std::string& text, const char* image,
                             int type, std::optional<std::string> p1, std::optional<std::string> p2) {
  // The values are moved into a kept object, since the click runs in a later request, when the
  // arguments of this call are long gone.
  auto* click = keep(form->nav, filter_click{type, std::move(p1), std::move(p2)});
  visual_button* b = visual_button_new(form, {.class_style = "flatbtn",
                                              .text = text.c_str(),
                                              .image = image,
                                              .name = name.c_str(),
                                              .click = add_filter_click,
                                              .user = click});
  // While a filter row is edited no filter is added.
  if (b && bill_views_editing(form->nav)) visual_set_enabled(b, false);
  return b;
}

struct offset_click {
  // Zero-based position of the first row to show, in time order over the filtered rows. It is
  // worked out when the button is built; if the row count has shrunk by the time of the click,
  // render_list puts a position outside the list back to 0.
  long long offset;
};
void offset_clicked(navigator* nav, void* user) { bill_set_list_offset(nav, static_cast<offset_click*>(user)->offset); }
// A button with an image gets kind 0 and one without gets kind 1, so the pager arrows pass an
// image and a hover image while the month buttons pass a text.
visual_button* offset_button(web_form* form, const std::string& name, const char* text, const char* image,
                             const char* hover, const char* class_style, long long offset) {
  visual_button* b = visual_button_new(form, {.class_style = class_style,
                                              .kind = image ? 0 : 1,
                                              .text = text,
                                              .image = image,
                                              .hover_image = hover,
                                              .name = name.c_str(),
                                              .click = offset_clicked,
                                              .user = keep(form->nav, offset_click{offset})});
  return b;
}

struct var_click {
  std::string name, value;
};
// The list offset is not touched here: month_counts sets it to -1 itself when it counts again. A
// switch back to the list view therefore opens it at the newest page.
void var_clicked(navigator* nav, void* user) {
  auto* v = static_cast<var_click*>(user);
  navigator_set_var(nav, v->name, v->value);
  navigator_set_var(nav, "skip_count", "0");
}
visual_button* var_button(web_form* form, const std::string& name, const char* class_style, const std::string& text,
                          const char* image, const char* variable, const std::string& value) {
  visual_button* b = visual_button_new(form, {.class_style = class_style,
                                              .kind = image ? 0 : 1,
                                              .text = text.c_str(),
                                              .image = image,
                                              .name = name.c_str(),
                                              .click = var_clicked,
                                              .user = keep(form->nav, var_click{variable, value})});
  return b;
}

void add_cell(visual_grid* grid, grid_row* row, visual_object* widget, const char* class_style, int colspan) {
  visual_grid_add_cell(grid, row, -1, -1, colspan, 1, 0, widget, class_style);
}
void add_text_cell(web_form* form, visual_grid* grid, grid_row* row, const std::string& text, const char* class_style,
                   int colspan) {
  add_cell(grid, row, visual_label_new(form, nullptr, text, false), class_style, colspan);
}

// Labels that show the count of the filtered rows ("count"): while the
// statistics are still being counted for the page, they are kept with
// their text function and set again once the count is in (before the page
// is written). The next page build starts a new list.
struct count_texts {
  // The label pointers are borrowed from the form, not owned. The list has to be emptied before a
  // new page is built, or count_is_in would write into labels of the page before.
  std::vector<std::pair<visual_label*, std::function<std::string(const std::string&)>>> labels;
};
count_texts& counted_labels(navigator* nav) {
  auto* store = static_cast<count_texts*>(navigator_get_data(nav, "bill_count_texts"));
  if (!store) {
    store = new count_texts;
    navigator_set_data(nav, "bill_count_texts", store, [](void* p) { delete static_cast<count_texts*>(p); });
  }
  return *store;
}
// The text function runs at once with the count known so far, so the label has content from the
// start. It is moved into the list only after that first use, and only while "stat_comp_open" is
// "1"; otherwise the first text is final.
visual_label* count_label(web_form* form, std::function<std::string(const std::string&)> text) {
  navigator* nav = form->nav;
  visual_label* label = visual_label_new(form, nullptr, text(navigator_var(nav, "count")), false);
  if (label && navigator_var(nav, "stat_comp_open") == "1")
    counted_labels(nav).labels.emplace_back(label, std::move(text));
  return label;
}
void count_is_in(navigator* nav) {
  const std::string count = navigator_var(nav, "count");
  for (auto& [label, text] : counted_labels(nav).labels) visual_label_set_text(label, text(count).c_str());
  // Clearing the list makes a second call do nothing, and it drops the functions together with
  // whatever they captured.
  counted_labels(nav).labels.clear();
}

// ---- the list ---------------------------------------------------------------------

struct month_count {
  // The order of these entries carries meaning: render_list adds up the counts from the front to
  // find the row at which a month starts, so they have to run from the oldest month to the newest,
  // like the list itself.
  std::string month;
  long long count;
};

// The month counts of the filtered rows ("vh_jumper"), reused while
// "skip_count" is 1.
std::vector<month_count> month_counts(navigator* nav, const std::optional<db_sql>& condition) {
  std::vector<month_count> out;
  dbvh* view = bill_view(nav, "vh_jumper");
  if (!view) return out;
  const bool reuse = var_int(nav, "skip_count", 0) == 1;
  // The retry covers the case without a filter. The condition "1" is true for each row, so it
  // selects the same rows but is passed as a condition, which makes the statement count the rows
  // instead of relying on kept counts. With a filter set there is already a condition and no
  // second try.
  if (!reuse) {
    // A file whose schema was left as it was has no kept counts.
    if (!dbvh_query(*view, bill_month_counts_sql(bill_table(nav), condition)) && !condition)
      dbvh_query(*view, bill_month_counts_sql(bill_table(nav), db_sql("1")));
  }
  long long total = 0;
  for (const dbvh_row& r : view->rows) {
    out.push_back({r.values.get_or_empty("month"), std::atoll(r.values.get_or_empty("count"))});
    total += out.back().count;
  }
  // Only a fresh count replaces "count" and moves the list to its newest page. On reuse both stay
  // as they are, which is what lets a click on the pager keep the position it has just set.
  if (!reuse) {
    set_var_int(nav, "count", total);
    bill_set_list_offset(nav, -1);
  }
  return out;
}

// The session's page height comes first, then the navigator's variable, then 560. With 560 the
// result is (560 - 160) / 20 = 20 rows; a height of 170 gives 10 / 20 = 0 and is raised to 1.
int row_budget(navigator* nav) {
  int height = nav->session ? static_cast<int>(nav->session->variables.get_int("page_height")) : 0;
  if (height <= 0) height = var_int(nav, "page_height", 560);
  const int rows = (height - 160) / 20;
  return rows < 1 ? 1 : rows;
}

// The pick button of a row writes the project to assign into the row of
// "vh_bill" (written by the after-post flush into the table it was read
// from); a row the list does not hold takes nothing.
void pick_project_click(navigator* nav, void* user) {
  // The row is looked up in the rows that the view still holds from the last build, not in the
  // database. The click only changes the value in memory and marks the row; after_post_top then
  // writes it through bill_views_flush, before a new build queries the view again.
  const std::string rowid = *static_cast<std::string*>(user);
  const user_object* account = bill_user(nav);
  const std::optional<long long> value = bill_project_value(nav);
  if (!bill_may_use(account) || navigator_var(nav, "project_ewer_mode") != "1" || !value) return;
  dbvh* list = bill_view(nav, "vh_bill");
  if (!list) return;
  for (dbvh_row& row : list->rows) {
    if (rowid != row.values.get_or_empty("_ROWID_")) continue;
    row.values.set("project_id", std::to_string(*value));
    dbvh_row_mark_changed(row);
    return;
  }
}

// A number as the list shows it: with "use_pb" the contact's name and, in
// brackets, the description of his number when a contact has it; else the
// number. (The look-up appends to the text it is given, so it starts empty.)
std::string number_text(navigator* nav, const std::string& number) {
  if (!var_int(nav, "use_pb", 1)) return number;
  std::string name, detail;
  if (!contact_name_by_number(number, name, &detail)) return number;
  return name + " (" + detail + ")";
}

// The index counts the rows on this page from 0. It gives the widgets their names, "r0_day",
// "r1_day" and so on, so that a post can be matched to its row. The cells must follow the order of
// the headers in render_list.
void render_row(web_form* form, visual_grid* table, int index, const prop_list& v, bool charges) {
  navigator* nav = form->nav;
  grid_row* row = visual_grid_add_row(table);
  // Index 0 is the first row and thus an odd one, which is why an even index gets the "odd" style.
  // The filler rows of render_list use the same rule, so the stripes run on.
  const char* cls = index % 2 == 0 ? "vistableodd" : "vistableeven";
  const std::string n = "r" + std::to_string(index) + "_";
  const std::string time = v.get_or_empty("time");
  add_cell(table, row,
           visual_html_new(form, nullptr,
                           html_raw_new(std::string("<img src=\"") +
                                        (std::string_view(v.get_or_empty("oldflag")) == "0" ? "/images/bill_new.gif"
                                                                                            : "/images/pixel.gif") +
                                        "\" alt=\"\">")),
           cls);
  // The time with its day, month and year filter buttons.
  int y = 0, m = 0, d = 0;
  // The three numbers stay 0 where the text does not parse. "2023-03-07 14:05:09" gives 2023, 3
  // and 7, shown as the buttons "07", "03" and "2023"; an empty time shows "00.00.0000" instead of
  // stopping the page.
  std::sscanf(time.c_str(), "%4d-%2d-%2d", &y, &m, &d);
  visual_grid* t = visual_grid_new(form, nullptr, -1, nullptr);
  grid_row* tr = visual_grid_add_row(t);
  const std::string day = zero_padded(d, 2), month = zero_padded(m, 2), year = zero_padded(y, 4);
  // The three ranges widen from day to month to year around the same date. For 2023-03-07 the
  // first button filters that day, the second March 2023 and the third the year 2023.
  auto [d1, d2] = bill_filter_day_range(y, m, d);
  auto [m1, m2] = bill_filter_month_range(y, m);
  auto [y1, y2] = bill_filter_year_range(y);
  add_cell(t, tr, filter_button(form, n + "day", day, "/images/filter.gif", bill_filter_time, d1, d2));
  add_text_cell(form, t, tr, ".");
  add_cell(t, tr, filter_button(form, n + "month", month, nullptr, bill_filter_time, m1, m2));
  add_text_cell(form, t, tr, ".");
  add_cell(t, tr, filter_button(form, n + "year", year, nullptr, bill_filter_time, y1, y2));
  // Five characters from position 11 are the hours and minutes: "2023-03-07 14:05:09" gives
  // "14:05". The length test is needed because substr throws when it starts behind the end of the
  // text.
  add_text_cell(form, t, tr, " " + (time.size() >= 16 ? time.substr(11, 5) : std::string()));
  add_cell(table, row, t, cls);
  // Number, carrier, line, user, project.
  const std::string number = v.get_or_empty("number");
  // The button shows the contact's name where there is one, but the filter takes the raw number.
  // So the same calls are found whether the phone book display is on or off, and after a contact
  // has been renamed.
  add_cell(table, row, filter_button(form, n + "number", number_text(nav, number), nullptr, bill_filter_number, number),
           cls);
  const user_object* account = bill_user(nav);
  const std::string owner = account ? account->name : "";
  const std::string carrier = v.get_or_empty("carrier");
  add_cell(table, row,
           filter_button(form, n + "carrier", bill_filter_display_name(bill_db(), carrier, bill_filter_carrier, owner),
                         nullptr, bill_filter_carrier, carrier),
           cls);
  const std::string line = v.get_or_empty("line");
  const std::string linename = v.get_or_empty("linename");
  // The line's name is shown only if the record has one. The filter is built from "line" and
  // "lineno" and not from the shown name, so records with and without a name for the same line are
  // filtered alike.
  add_cell(table, row,
           filter_button(form, n + "line", linename.empty() ? line : linename, nullptr, bill_filter_line, line,
                         std::string(v.get_or_empty("lineno"))),
           cls);
  const std::string user = v.get_or_empty("user");
  add_cell(table, row,
           filter_button(form, n + "user", extension_text(std::atoi(user.c_str())), nullptr, bill_filter_user, user),
           cls);
  const std::string project = v.get_or_empty("project_id");
  // In this mode the pick button takes the place of the project's filter button, so the row keeps
  // its number of cells. It carries the row id as text, the form in which pick_project_click
  // compares it.
  if (navigator_var(nav, "project_ewer_mode") == "1") {
    visual_button* pick = visual_button_new(form, {.class_style = "flatbtn",
                                                   .image = "/images/pick_project.gif",
                                                   .name = (n + "pick").c_str(),
                                                   .click = pick_project_click,
                                                   .user = keep(nav, std::string(v.get_or_empty("_ROWID_")))});
    add_cell(table, row, pick, cls);
  } else {
    add_cell(
        table, row,
        filter_button(form, n + "project", bill_filter_display_name(bill_db(), project, bill_filter_project, owner),
                      nullptr, bill_filter_project, project),
        cls);
  }
  add_text_cell(form, table, row, bill_duration_text(std::atoll(v.get_or_empty("duration"))), cls);
  // These two cells exist only if the PBX family supports charges. render_list adds its two cost
  // headers under the same flag; if the two places differed, the later cells would stand under the
  // wrong headers.
  if (charges) {
    const std::string currency = bill_currency_text();
    add_text_cell(form, table, row, money_text(std::atof(v.get_or_empty("costs"))) + " " + currency, cls);
    add_text_cell(form, table, row, money_text(std::atof(v.get_or_empty("ucosts"))) + " " + currency, cls);
  }
  const bool in = std::string_view(v.get_or_empty("incoming")) == "1";
  add_cell(table, row,
           filter_button(form, n + "inout", "", in ? "/images/filter_in.gif" : "/images/filter_out.gif",
                         bill_filter_inout, std::string(in ? "1" : "2")),
           cls);
}

void render_list(web_form* form, visual_grid* parent, const std::optional<db_sql>& condition) {
  navigator* nav = form->nav;
  const bool charges = pbx_family_supports(0) != 0;
  // This must run before the next line: a fresh count writes the variable "count" that is read
  // there, and it may reset the list offset that is read further down.
  const std::vector<month_count> months = month_counts(nav, condition);
  const long long count = std::atoll(navigator_var(nav, "count").c_str());
  const int budget = row_budget(nav);
  // More than twelve months take rows away from the list to make room for the month bar. With a
  // budget of 20 rows, 12 months cost (12 - 1) / 12 = 0 rows and 25 months cost 24 / 12 = 2, which
  // leaves 18.
  const long long rows = budget - (months.empty() ? 0 : (static_cast<long long>(months.size()) - 1) / 12);
  long long offset = bill_list_offset(nav);
  // The marker -1 becomes the newest full page: 95 records with 20 rows start at 75, and 8 records
  // start at 0. The next line catches a kept offset that no longer lies in the list, and the
  // result is stored so that the next request starts from a real position.
  if (offset == -1) offset = count - rows < 0 ? 0 : count - rows;
  if (offset >= count || offset < 0) offset = 0;
  bill_set_list_offset(nav, offset);
  // While a filter row is edited the list keeps the rows it shows.
  const bool editing = bill_views_editing(nav);

  visual_grid* table = visual_grid_new(form, "menu@width:100%", -1, "menu");
  grid_row* head = visual_grid_add_row(table);
  // Which filter types are active: their headers are marked.
  std::string active_types;
  // The active types are gathered as text like "#0##4#". The marks on both sides make the search
  // exact, so that type 1 would not be found inside a number such as 10.
  if (const user_object* account = bill_user(nav)) {
    auto view = dbvh_new(bill_db(), "vh_filter", "filter", true, "id");
    dbvh_query(*view, db_sql("select distinct \"type\" from filter where owner=? and active=1", {account->name}));
    for (const dbvh_row& r : view->rows) active_types += "#" + std::string(r.values.get_or_empty("type")) + "#";
  }
  struct header {
    const char* key;
    int type;
  };
  // The numbers are the filter types of the columns, compared with the types read above; -1 stands
  // for a column without a filter, which is not marked. With the direction column there are 9
  // headers, or 11 with the two costs, the same as the cells that render_row adds.
  std::vector<header> headers = {{"", -1},        {"dbf_time", 0}, {"dbf_number", 4},     {"dbf_carrier", 3},
                                 {"dbf_line", 2}, {"dbf_user", 5}, {"dbf_project_id", 7}, {"dbf_duration", -1}};
  if (charges) headers.insert(headers.end(), {{"dbf_costs", -1}, {"dbf_ucosts", -1}});
  headers.push_back({"dbf_incoming", 1});
  for (const header& h : headers) {
    const bool marked = h.type >= 0 && active_types.find("#" + std::to_string(h.type) + "#") != std::string::npos;
    add_text_cell(form, table, head, *h.key ? T(h.key) : "", marked ? "vistableheaderh" : "vistableheader");
  }
  int shown = 0;
  dbvh* view = bill_view(nav, "vh_bill");
  // The view keeps its rows between requests. With no matching records the query below is skipped,
  // so the rows of the former page have to be removed here or they would be drawn again.
  if (view && !editing && count <= 0) dbvh_clear_rows(*view);
  if (view && !editing && count > 0) {
    // The alias fixes the name of the row id in the result. render_row and pick_project_click ask
    // for "_ROWID_", and SQLite may otherwise report the name of an integer primary key column
    // instead.
    db_sql q(
        "select _ROWID_ AS _ROWID_, oldflag, \"time\", number, line, lineno, linename, \"user\", carrier, "
        "project_id, duration, costs, ucosts, incoming");
    q.append(from_table(nav, condition));
    // The last page can be shorter than the others, and the reading from the end relies on the
    // exact length. With 95 records, 20 rows and offset 60 it reads 20 rows after skipping 95 - 60
    // - 20 = 15 instead of 60; with offset 80 it reads 15 rows and skips none.
    const long long limit = count - offset < rows ? count - offset : rows;
    // A page in the later half is read from the end, so that SQLite skips
    // the fewer rows; the order is made total by the row id.
    const bool from_end = offset > count / 2;
    if (from_end)
      q.add(" order by \"time\" desc, _ROWID_ desc limit ? offset ?", {limit, count - offset - limit});
    else
      q.add(" order by \"time\" asc, _ROWID_ asc limit ? offset ?", {limit, offset});
    // The table has to be set together with the query, because a project picked in a row is later
    // written to this table. If it still named another archive, the row id would point at a
    // different record.
    view->table = bill_table(nav);
    dbvh_query(*view, q);
    // The reading from the end delivers the newest record first. Turning the rows round restores
    // the rising order that the pager, the month bar and the other half of the list use.
    if (from_end) view->rows.reverse();
  }
  if (view)
    for (const dbvh_row& r : view->rows) render_row(form, table, shown++, r.values, charges);
  // The page is filled up with empty rows so that the pager below stays in place on a short page.
  // The counter goes on from the last record, and one cell spans all the headers.
  for (; shown < rows; ++shown) {
    grid_row* row = visual_grid_add_row(table);
    add_text_cell(form, table, row, " ", shown % 2 == 0 ? "vistableodd" : "vistableeven",
                  static_cast<int>(headers.size()));
  }
  add_cell(parent, visual_grid_add_row(parent), table);
  // While a filter row is edited the rows above are the old ones and no query is made, so a pager
  // would offer moves that the list does not follow.
  if (editing) return;

  // The pager and the month bar.
  visual_grid* pager = visual_grid_new(form, nullptr, -1, "pager");
  grid_row* prow = visual_grid_add_row(pager);
  // The step back stops at the first record: from offset 5 with 20 rows the button leads to 0 and
  // not to -15. The button for the next page appears only if records remain behind this page.
  if (offset >= 1)
    add_cell(pager, prow,
             offset_button(form, "page_up", nullptr, "/images/page_up_off.gif", "/images/page_up_on.gif", nullptr,
                           offset - rows < 0 ? 0 : offset - rows));
  if (offset + rows < count)
    add_cell(pager, prow,
             offset_button(form, "page_down", nullptr, "/images/page_down_off.gif", "/images/page_down_on.gif", nullptr,
                           offset + rows));
  // The sum of the months already passed is the offset of the next month's first record. With
  // counts of 40, 30 and 25 the three buttons lead to 0, 40 and 70.
  long long before = 0;
  int in_row = 0;
  grid_row* mrow = visual_grid_add_row(pager);
  for (std::size_t i = 0; i < months.size(); ++i) {
    if (in_row == 10) {
      mrow = visual_grid_add_row(pager);
      add_text_cell(form, pager, mrow, "");
      add_text_cell(form, pager, mrow, "");
      in_row = 0;
    }
    // Page and month are compared as ranges whose end is not included, so a month is marked as
    // soon as one of its records is shown. With counts 40, 30 and 25, offset 60 and 20 rows, the
    // second month (40 to 69) and the third (70 to 94) are both marked.
    const bool overlaps = before < offset + rows && before + months[i].count > offset;
    add_cell(pager, mrow,
             offset_button(form, "month_" + std::to_string(i), months[i].month.c_str(), nullptr, nullptr,
                           overlaps ? "bingosel" : "bingounsel", before));
    before += months[i].count;
    ++in_row;
  }
  // The same formula as for the newest page above. The test below uses ">=" because paging down
  // can pass this value: with 95 records and 20 rows it is 75, while steps from 0 end at 80.
  const long long last = count - rows < 0 ? 0 : count - rows;
  add_cell(
      pager, mrow,
      offset_button(form, "month_last", "-->>", nullptr, nullptr, offset >= last ? "bingosel" : "bingounsel", last));
  add_cell(parent, visual_grid_add_row(parent), pager);
}

// ---- the page "top" -------------------------------------------------------------------

int build_top(navigator_page*, web_form* form) {
  navigator* nav = form->nav;
  if (!bill_may_use(bill_user(nav)) || !bill_db()) {
    form_add_widget(form, visual_label_new(form, "error", T("text_no_right"), true));
    return 1;
  }
  // The condition is made once and handed to whichever view is shown, so that its counts and its
  // records rest on the same filters.
  const std::optional<db_sql> condition = bill_condition(nav);
  const int view_mode = var_int(nav, "view_mode", 0);
  visual_grid* main = visual_grid_new(form, "@width:100%", -1, "bill_main");
  grid_row* row = visual_grid_add_row(main);
  visual_grid* left = visual_grid_new(form, "@width:250px", -1, "bill_left");
  visual_grid* right = visual_grid_new(form, "@width:100%", -1, "bill_right");
  // Right: view selector, mode selector, then the view.
  visual_grid* modes = visual_grid_new(form, nullptr, -1, "view_mode");
  grid_row* mrow = visual_grid_add_row(modes);
  // The position in this table is the value that the button writes to "view_mode", so the order
  // must match the branches below: 0 is the list, 1 the comparison and 2 the progress. A value
  // outside 1 and 2 shows the list.
  static const char* const views[3][2] = {{"text_vm_browse", "/images/bill_vm_browse.gif"},
                                          {"text_vm_statistic_comp", "/images/bill_vm_statistic_comp.gif"},
                                          {"text_vm_statistic_prog", "/images/bill_vm_statistic_prog.gif"}};
  for (int i = 0; i < 3; ++i)
    add_cell(modes, mrow,
             var_button(form, "view_mode_" + std::to_string(i), i == view_mode ? "toolbtn_sel" : "toolbtn",
                        T(views[i][0]), views[i][1], "view_mode", std::to_string(i)));
  // The choice between cost and time makes sense only for statistics and only if the PBX family
  // supports charges. Without them bill_session_setup has already set "calc_mode" to 1 where it
  // was empty.
  if (view_mode != 0 && pbx_family_supports(0)) {
    add_cell(modes, mrow, var_button(form, "calc_mode_0", "toolbtn", "", "/images/bill_cm_cash.gif", "calc_mode", "0"));
    add_cell(modes, mrow, var_button(form, "calc_mode_1", "toolbtn", "", "/images/bill_cm_time.gif", "calc_mode", "1"));
  }
  add_cell(right, visual_grid_add_row(right), modes);
  if (view_mode == 1) {
    render_compare(form, right, condition);
  } else if (view_mode == 2) {
    render_progress(form, right, condition);
  } else {
    render_list(form, right, condition);
  }
  // Left: the tab control of the filter tab (0) and the archive tab (1).
  // Only the shown tab's widgets are built, so that none of the other
  // tab's widgets takes a post.
  visual_table* tabs = visual_table_new(form, "@width:100%", "profi_so", 0);
  visual_table_add_header_text(tabs, T("tab_filter"), nullptr, 1, 0);
  visual_table_add_header_text(tabs, T("tab_archive"), nullptr, 1, 1);
  tabs->no_header = 1;
  visual_table_add_tab(tabs, T("tab_filter"), 0);
  visual_table_add_tab(tabs, T("tab_archive"), 1);
  visual_table_add_tabs(tabs, "vtcg_bill", 0, 1);
  const int tab = visual_table_current_tab(tabs);
  visual_grid* content = visual_grid_new(form, "@width:100%", -1, tab == 1 ? "tab_archive" : "tab_filter");
  if (tab == 1)
    render_archive_tab(form, content);
  else
    render_filter_tab(form, content);
  vtable_row* tab_row = visual_table_add_row(tabs, nullptr);
  // Both cells are added although one has no content, because their order has to match the tab
  // numbers 0 and 1.
  visual_table_row_add_cell(tab_row, tab == 0 ? content : nullptr, nullptr, -1, 0, 1, 1);
  visual_table_row_add_cell(tab_row, tab == 1 ? content : nullptr, nullptr, -1, 0, 1, 1);
  add_cell(left, visual_grid_add_row(left), tabs);
  add_cell(main, row, left, "@vertical-align:top;width:250px");
  add_cell(main, row, right, "@vertical-align:top");
  form_add_widget(form, main);
  // The next reply reuses the counts unless something changes them.
  navigator_set_var(nav, "skip_count", "1");
  return 1;
}

// After the posted values and clicks: the changed rows of the views are
// written in one transaction; writes and new data from the PBX make the
// list jump to its newest page and recount. Unless a row is being edited
// the filter views and the archive list are selected again.
void after_post_top(navigator_page* page) {
  navigator* nav = page->nav;
  // The writes come first: selecting the views again before this would replace the changed rows
  // and lose what was posted. The result counts as a change if it is not zero.
  int counted = bill_views_flush(nav);
  bill_pool* pool = server().bill_pools ? bill_pool_find(server().bill_pools, "local") : nullptr;
  const std::string ts = pool ? std::to_string(static_cast<long long>(pool->change_time)) : "0";
  // The times are compared for inequality and not for order, so a pool that has gone, which gives
  // "0", also counts as a change. The new value is stored at once so that the same data triggers
  // one recount and not one with each post.
  if (navigator_var(nav, "billp_ts") != ts) {
    navigator_set_var(nav, "billp_ts", ts);
    ++counted;
  }
  if (counted) invalidate(nav);
  if (!bill_views_editing(nav)) bill_views_select(nav);
}

// The CSV export (download producer of "top"): the records are read and
// written on a worker, on connections of its own.
page_download_step download_job_top(navigator_page* page) {
  navigator* nav = page->nav;
  if (!bill_may_use(bill_user(nav))) return {};
  // What the worker needs is captured by value while the request still runs: the file, the table,
  // the condition and the source of the names. The navigator is left out on purpose of the step's
  // signature, so the worker shares no session state with later requests.
  return [bill = db_file_of(bill_db()), table = bill_table(nav), condition = bill_condition(nav),
          names = contact_names_source_get()](std::string& out) {
    db_connection db = db_open_reader(bill);
    producer_watch(db.get());
    contact_names contacts(names);
    bill_csv_export(db.get(), table, condition, out, contacts.namer());
  };
}

// The PDF (print producer of "top"): what the print shows of the pool and
// the language table is copied here; the records are read and laid out on a
// worker.
page_pdf_step print_pdf_job_top(navigator_page* page) {
  navigator* nav = page->nav;
  const user_object* user = bill_user(nav);
  // The variable is set by build_print, so a PDF is made only after this navigator has shown the
  // print page. In the other cases the empty step says that there is nothing to produce.
  if (!bill_may_use(user) || navigator_var(nav, "print_page_top") != "1") return {};
  // The request is shared because the step is a copyable function, and its copies have to refer to
  // one request. It also lets the worker fill in the connection later, although the captured
  // pointer itself is constant.
  auto r = std::make_shared<bill_print_request>();
  r->table = bill_table(nav);
  r->condition = bill_condition(nav);
  r->charges = pbx_family_supports(0) != 0;
  r->selection = bill_print_selection(r->charges);
  r->user_names = bill_print_user_names(bill_db(), r->table, local_pool());
  r->owner = user->name;
  r->currency = bill_currency_text();
  std::map<std::string, std::string, std::less<>> texts;
  for (const std::string& key : bill_print_text_keys()) texts.emplace(key, T(key.c_str()));
  // The worker looks texts up in this copy and not in the language table. A key that is not in it
  // is returned as it is, so a missing text shows up as its key and not as a gap.
  r->text = [texts = std::move(texts)](std::string_view key) {
    auto it = texts.find(key);
    return it == texts.end() ? std::string(key) : it->second;
  };
  return [r, bill = db_file_of(bill_db()), names = contact_names_source_get()](pdf_doc& doc) {
    db_connection db = db_open_reader(bill);
    producer_watch(db.get());
    contact_names contacts(names);
    r->db = db.get();
    r->name_of = contacts.namer();
    bill_print_pdf(*r, doc);
    // The connection and the contact names are local to this call, but the request lives on with
    // the step. Both members are reset so that it does not keep references to objects that are
    // about to be destroyed.
    r->db = nullptr;
    r->name_of = nullptr;
  };
}

// The print page: the print button and the column choice.
// The check box of a print column is bound to its setting
// "bill:bill_print_<key>", shared by all users: toggling writes "1" or "0"
// and saves the settings at once; only administrators may change it (the
// box is disabled for the others, and their posts change nothing).
struct column_choice {
  // Borrowed, not owned: the store function uses it to ask who is posting. The binding must
  // therefore not outlive the navigator whose form holds the check box.
  navigator* nav;
  std::string key, name;
};
widget_binding column_bind(navigator* nav, const std::string& key, const std::string& name) {
  widget_binding b;
  // The binding owns this object and frees it through free_fn. The name function hands out a
  // pointer into it, which is valid only as long as the binding exists.
  auto* choice = new column_choice{nav, key, name};
  b.user = choice;
  b.free_fn = [](void* u) { delete static_cast<column_choice*>(u); };
  b.load = [](void* u, void* destination, int) {
    // A column without a stored setting counts as chosen because the default is "1". Any stored
    // value other than "1" reads as off.
    const std::string key = "bill:bill_print_" + static_cast<column_choice*>(u)->key;
    *static_cast<int*>(destination) = settings_get(key, "1") == "1" ? 1 : 0;
  };
  b.store = [](void* u, const void* value, int) {
    auto* c = static_cast<column_choice*>(u);
    const std::string key = "bill:bill_print_" + c->key;
    const std::string wanted = *static_cast<const int*>(value) ? "1" : "0";
    // The right is checked when the value is stored, since a disabled box in the page does not
    // stop a post. The comparison keeps an unchanged box from saving the settings; it uses the
    // same default as the load function, so an untouched column is not written.
    if (!is_admin(c->nav) || settings_get(key, "1") == wanted) return;
    settings_set(key, wanted);
    settings_save();
  };
  b.name = [](void* u) { return static_cast<column_choice*>(u)->name.c_str(); };
  return b;
}

int build_print(navigator_page*, web_form* form) {
  navigator* nav = form->nav;
  if (!bill_may_use(bill_user(nav))) {
    form_add_widget(form, visual_label_new(form, "error", T("text_no_right"), true));
    return 1;
  }
  // The print link carries only the session id and a file name. This session variable names the
  // application, and the next one marks the navigator as ready for print_pdf_job_top.
  if (nav->session) nav->session->variables.set("print_for_task", "bill");
  navigator_set_var(nav, "print_page_top", "1");
  const std::string sid = nav->session ? nav->session->id : "";
  visual_grid* grid = visual_grid_new(form, "@width:100%", -1, "print");
  const std::string link = "javascript:open_print_window('/pdfprint?filename=nvbill.pdf&NVSID=" + sid + "')";
  add_cell(grid, visual_grid_add_row(grid),
           visual_button_new(form, {.class_style = "toolbtn@width:100%",
                                    .kind = 1,
                                    .text = T("menu_print_window"),
                                    .image = "/images/print_off.gif",
                                    .name = "print_window",
                                    .target = link.c_str()}));
  add_text_cell(form, grid, visual_grid_add_row(grid), T("text_print_hint_acrobat"), "steptext");
  form_add_widget(form, grid);
  visual_grid* columns = visual_grid_new(form, "popup@width:100%", -1, "print_columns");
  const bool admin = is_admin(nav);
  int i = 0;
  for (const bill_print_column& c : bill_print_shown_columns(pbx_family_supports(0) != 0)) {
    grid_row* row = visual_grid_add_row(columns);
    visual_checkbox* box =
        visual_checkbox_new(form, nullptr, column_bind(nav, c.key, "print_col_" + std::to_string(i++)), 1, 0);
    visual_set_flags(box, VO_AJAX_OFF, true);  // each toggle is stored at once
    visual_checkbox_set_label(box, T(c.key), 1);
    if (!admin) visual_set_enabled(box, false);
    add_cell(columns, row, box);
  }
  form_add_widget(form, columns);
  return 1;
}

// ---- toolbar, tree, session -----------------------------------------------------------

void read_pbx_click(navigator* nav, void* user) {
  if (!bill_may_use(bill_user(nav)) || !nav->session) return;
  // The user pointer serves as a flag and is not followed. "Read all" passes a non-null pointer
  // and starts from 0, while the normal button passes none and starts from the last known record
  // id. The variables after it send the user back to "top" with a rebuilt page.
  job_script_bill_read(*nav->session, user ? 0 : bill_last_id());
  nav->session->variables.set("return_page", "top");
  nav->session->variables.set("return_rebuild", "1");
}

// Only the display of the numbers changes, not the selected rows, so the counts and the list
// position are kept.
void use_pb_click(navigator* nav, void*) { set_var_int(nav, "use_pb", var_int(nav, "use_pb", 1) ? 0 : 1); }

void export_click(navigator* nav, void*) {
  if (nav->session) nav->session->variables.set("dl_for_task", "bill");
}

void own_steps(request_ctx* ctx, navigator_page* page) {
  navigator* nav = ctx->nav;
  web_form* form = nav->form.get();
  // Both lists refer to the former page's widgets, so they are emptied before the first new widget
  // is made. Clearing them later would destroy click data that new buttons already use.
  clicks(nav).items.clear();
  counted_labels(nav).labels.clear();
  const bool allowed = bill_may_use(bill_user(nav));
  const cfg_pool* pool = local_pool();
  // The warning about a pool that is missing or not loaded is given once per navigator. The
  // variable is not reset here, so the message does not come back with each reply.
  if (allowed && (!pool || !pool->loaded) && navigator_var(nav, "bill_warned") != "1") {
    msg_log_add(&nav->log, 1, T("text_warning"), T("text_warning_pool"), false);
    navigator_set_var(nav, "bill_warned", "1");
  }
  // Another page was opened: pending row edits are dropped.
  if (navigator_var(nav, "page_changed") == "1")
    if (auto* registry = dbvh_page_registry_find(nav)) dbvh_registry_cancel_edits(*registry);
  if (ctx->session) navigator_set_var(nav, "REMOTE_ADDR", ctx->session->variables.get_or_empty("REMOTE_ADDR"));
  visual_container* menubar = nullptr;
  const std::string sid = ctx->session ? ctx->session->id : "";
  visual_object* slot = visual_button_new(form, {.class_style = "appbtn",
                                                 .image = "/images/app_bill_off.gif",
                                                 .hover_image = "/images/app_menu_on.gif",
                                                 .name = "app_menu",
                                                 .target = ("/menu?NVSID=" + sid).c_str()});
  visual_button_set_accesskey(slot, 'm');
  form_add_widget(form, visual_titlebar_new(page, form, "/images/oem.gif", nullptr, slot, &menubar, nullptr, 3));
  // A user without the right sees the refusal alone, below the title bar
  // that leads back to the menu.
  if (!allowed) {
    form_add_widget(form, visual_line_breaks_new(form, 1));
    return;
  }
  visual_grid* bar = visual_grid_new(form, nullptr, -1, "toolbar");
  grid_row* row = visual_grid_add_row(bar);
  const std::string help = "javascript:open_help_window('/help/bill_" + ui_language() + ".html')";
  add_cell(
      bar, row,
      visual_button_new(
          form, {.class_style = "toolbtn", .image = "/images/hs_0006.gif", .name = "help", .target = help.c_str()}));
  const std::string job = "/job?NVSID=" + sid;
  add_cell(bar, row,
           visual_button_new(form, {.class_style = "toolbtn",
                                    .kind = 1,
                                    .text = T("menu_read_pbx"),
                                    .image = "/images/pbx_recv_off.gif",
                                    .name = "menu_read_pbx",
                                    .target = job.c_str(),
                                    .click = read_pbx_click}));
  add_cell(bar, row,
           visual_button_new(form, {.class_style = "toolbtn",
                                    .kind = 1,
                                    .text = T("menu_read_pbx_all"),
                                    .image = "/images/pbx_recv_off.gif",
                                    .name = "menu_read_pbx_all",
                                    .target = job.c_str(),
                                    .click = read_pbx_click,
                                    .user = nav}));
  const bool printing = page && page->name.find("page_bill_print_") != std::string::npos;
  add_cell(bar, row,
           visual_button_new(form, {.class_style = printing ? "menuactive" : "toolbtn",
                                    .kind = 1,
                                    .text = T("menu_print"),
                                    .image = "/images/print_off.gif",
                                    .name = "menu_print",
                                    .target = "page_bill_print_html"}));
  const bool use_pb = var_int(nav, "use_pb", 1) != 0;
  add_cell(bar, row,
           visual_button_new(form, {.class_style = "toolbtn",
                                    .kind = 1,
                                    .text = T(use_pb ? "menu_use_pb" : "menu_use_pb_not"),
                                    .image = use_pb ? "/images/book_open_off.gif" : "/images/book_closed_off.gif",
                                    .name = "menu_use_pb",
                                    .click = use_pb_click}));
  const std::string export_url =
      "location:/download?NVSID=" + sid + "&page=top&filename=export.csv&mimetype=application/octet-stream";
  visual_button* exp = visual_button_new(form, {.class_style = "toolbtn",
                                                .kind = 1,
                                                .text = T("menu_export"),
                                                .image = "/images/export_off.gif",
                                                .name = "menu_export",
                                                .target = export_url.c_str()});
  add_cell(bar, row, exp);
  form_add_widget(form, bar);
  form_add_widget(form, visual_errorlog_panel_new(page, form, "errorlog"));
  form_add_widget(form, visual_line_breaks_new(form, 2));
  // The export's producer finds this navigator through the session.
  export_click(nav, nullptr);
}

// The pages: the print page and "top".
void bill_build_page_tree(navigator* nav) {
  navigator_add_page(nav,
                     navigator_page_new("page_bill_print_html", T("page_bill_print"), "bill", nullptr, build_print, 0));
  // The hooks for posting, printing and export have to be set before the page is handed to the
  // navigator at the end, because the move leaves this pointer empty.
  auto top = navigator_page_new("top", T("page_top"), "bill", nullptr, build_top, 2);
  top->after_post = after_post_top;
  top->print_pdf_job = print_pdf_job_top;
  top->download_job = download_job_top;
  navigator_add_page(nav, std::move(top));
}

// A new navigator (and a rebuild): its variables, the page tree and the
// database views of the session.
void bill_session_setup(request_ctx* ctx) {
  navigator* nav = ctx->nav;
  // Defaults are written only where a variable is empty, since this also runs on a rebuild and
  // must not undo the user's choices.
  if (navigator_var(nav, "use_pb").empty()) navigator_set_var(nav, "use_pb", "1");
  if (navigator_var(nav, "bill_arch").empty()) navigator_set_var(nav, "bill_arch", "stdbill");
  if (!pbx_family_supports(0) && navigator_var(nav, "calc_mode").empty()) navigator_set_var(nav, "calc_mode", "1");
  bill_build_page_tree(nav);
  const user_object* account = bill_user(nav);
  // The views are set up for the current user's name. bill_condition compares that owner with the
  // user who asks before it trusts the filter view.
  bill_views_setup(nav, account ? account->name : "");
  invalidate(nav);
  // The PBX data the session starts with.
  bill_pool* pool = server().bill_pools ? bill_pool_find(server().bill_pools, "local") : nullptr;
  // The value is written in the same form as in after_post_top. If it were left out, the first
  // post would see a difference and move the list back to its newest page for no reason.
  navigator_set_var(nav, "billp_ts", pool ? std::to_string(static_cast<long long>(pool->change_time)) : "0");
}

// A user without the right "bill" gets a page without any of the
// application's widgets, so that nothing he posts reaches one; the SQL
// errors of the views go to the session's message log during the cycle.
void prepare(request_ctx* ctx);
// The log belongs to the navigator of this request. Taking it out here keeps later SQL messages
// from going to another session's log.
void finish(request_ctx*) { dbvh_set_message_log(nullptr); }

const wsx_app& bill_app() {
  static const wsx_app app{
      .name = "bill",
      .access = wsx_access::login,
      .tables = {"bill"},
      .title_key = "title",
      // "Bill - <user name>".
      .document_title = [](request_ctx* ctx) { return wsx_title_with_user(ctx, T("title")); },
      .ajax = false,
      .prepare = prepare,
      .build_tree = bill_session_setup,
      .own_steps = own_steps,
      .finish = finish,
  };
  return app;
}

void prepare(request_ctx* ctx) {
  navigator* nav = ctx->nav;
  // The check is made again with each request, so a right withdrawn during a session takes effect
  // at once. The form and the pages are replaced by a bare "top" without posting, print or export
  // hooks, and build_top then shows the refusal.
  if (!bill_may_use(bill_user(nav))) {
    form_clear(nav->form.get());
    navigator_clear_pages(nav);
    navigator_add_page(nav, navigator_page_new("top", T("page_top"), "bill", nullptr, build_top, 0));
    navigator_set_current(nav, "top");
    navigator_set_var(nav, "bill_denied", "1");
  } else if (navigator_var(nav, "bill_denied") == "1") {
    form_clear(nav->form.get());
    navigator_clear_pages(nav);
    bill_session_setup(ctx);
    navigator_set_current(nav, "top");
    navigator_set_var(nav, "bill_denied", "0");
  }
  // SQL errors of the views go to the session's message log, shown by the
  // page's error panel.
  dbvh_set_message_log(&nav->log);
}

}  // namespace bill_page

int wsx_bill() {
  // The job functions and the schedule, also without the database.
  bill_register_jobs();
  // The database is opened only if it is not open yet. If there is no database set or opening
  // fails, the application is not declared and 0 is returned, while the jobs registered above
  // remain.
  if (!bill_db() && (!server().databases || !bill_db_open(*server().databases))) return 0;
  return wsx_app_declare(bill_app());
}

}  // namespace nv
