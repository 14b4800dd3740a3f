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

namespace {

const char* T(const char* key) { return wsx_text("bill", key); }

cfg_pool* local_pool() { return server().pools ? cfgp_registry_find(server().pools, "local") : nullptr; }

int var_int(const navigator* nav, const char* name, int fallback) {
  const std::string v = navigator_var(nav, name);
  return v.empty() ? fallback : std::atoi(v.c_str());
}
void set_var_int(navigator* nav, const char* name, long long value) { navigator_set_var(nav, name, std::to_string(value)); }

// Writes, new PBX data and view changes make the pages query again.
void invalidate(navigator* nav) {
  navigator_set_var(nav, "skip_count", "0");
  bill_set_list_offset(nav, -1);
}

// The records the buttons of one page build carry; replaced by the next
// build (the posted clicks of a page run before the next page is built).
struct click_store {
  std::vector<std::shared_ptr<void>> items;
};
click_store& clicks(navigator* nav) {
  auto* store = static_cast<click_store*>(navigator_get_data(nav, "bill_clicks"));
  if (!store) {
    store = new click_store;
    navigator_set_data(nav, "bill_clicks", store, [](void* p) { delete static_cast<click_store*>(p); });
  }
  return *store;
}
template <class T>
T* keep(navigator* nav, T value) {
  auto item = std::make_shared<T>(std::move(value));
  clicks(nav).items.push_back(item);
  return item.get();
}

}  // namespace

void* bill_keep_click(navigator* nav, std::shared_ptr<void> item) {
  clicks(nav).items.push_back(item);
  return item.get();
}

// ---- who asks, which table, which rows --------------------------------------

user_object* bill_user(const navigator* nav) {
  if (!nav || !nav->session || !server().users || !*nav->session->variables.get_or_empty("user")) return nullptr;
  return session_user(*server().users, *nav->session);
}

bool bill_may_use(const user_object* user) { return user && user_get_right(*user, "bill"); }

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

std::optional<db_sql> bill_condition(const navigator* nav) {
  sqlite3* db = bill_db();
  const user_object* user = bill_user(nav);
  if (!db || !user) return db_sql("0");  // nobody: no rows
  // The session's view of the user's filters; a navigator without the
  // views reads them.
  const dbvh* filters = bill_view(nav, "vh_filter");
  std::unique_ptr<dbvh> read;
  if (!filters || filters->params.get_or_empty("owner") != user->name) {
    read = dbvh_new(db, "vh_filter", "filter", true, "id");
    dbvh_query(*read, bill_filter_select(user->name));
    filters = read.get();
  }
  db_sql where = bill_filter_where(*filters, *user, local_pool());
  if (where.text.empty()) return std::nullopt;
  return where;
}

namespace {

db_sql from_table(const navigator* nav, const std::optional<db_sql>& condition) {
  db_sql out(" from " + db_quote_name(bill_table(nav)));
  if (condition) out.add(" where ").append(*condition);
  return out;
}

bool is_admin(const navigator* nav) {
  const user_object* user = bill_user(nav);
  return user && user_is_admin(*user);
}

std::string extension_text(int number) {
  safe_string out;
  const cfg_pool* pool = local_pool();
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
  std::string digits = std::to_string(value < 0 ? -static_cast<long long>(value) : value);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return value < 0 ? "-" + digits : digits;
}

// ---- clicks ---------------------------------------------------------------------

struct filter_click {
  int type;
  std::optional<std::string> p1, p2;
};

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
                             int type, std::optional<std::string> p1, std::optional<std::string> p2 = std::nullopt) {
  auto* click = keep(form->nav, filter_click{type, std::move(p1), std::move(p2)});
  visual_button* b = visual_button_new(form, "flatbtn", 0, text.c_str(), image, nullptr, name.c_str(), nullptr,
                                       add_filter_click, click);
  // While a filter row is edited no filter is added.
  if (b && bill_views_editing(form->nav)) visual_set_enabled(b, false);
  return b;
}

struct offset_click {
  long long offset;
};
void offset_clicked(navigator* nav, void* user) { bill_set_list_offset(nav, static_cast<offset_click*>(user)->offset); }
visual_button* offset_button(web_form* form, const std::string& name, const char* text, const char* image,
                             const char* hover, const char* class_style, long long offset) {
  visual_button* b = visual_button_new(form, class_style, image ? 0 : 1, text, image, hover, name.c_str(), nullptr,
                                       offset_clicked, keep(form->nav, offset_click{offset}));
  return b;
}

struct var_click {
  std::string name, value;
};
void var_clicked(navigator* nav, void* user) {
  auto* v = static_cast<var_click*>(user);
  navigator_set_var(nav, v->name, v->value);
  navigator_set_var(nav, "skip_count", "0");
}
visual_button* var_button(web_form* form, const std::string& name, const char* class_style, const std::string& text,
                          const char* image, const char* variable, const std::string& value) {
  visual_button* b = visual_button_new(form, class_style, image ? 0 : 1, text.c_str(), image, nullptr, name.c_str(),
                                       nullptr, var_clicked, keep(form->nav, var_click{variable, value}));
  return b;
}

void add_cell(visual_grid* grid, grid_row* row, visual_object* widget, const char* class_style = nullptr,
              int colspan = 1) {
  visual_grid_add_cell(grid, row, -1, -1, colspan, 1, 0, widget, class_style);
}
void add_text_cell(web_form* form, visual_grid* grid, grid_row* row, const std::string& text,
                   const char* class_style = nullptr, int colspan = 1) {
  add_cell(grid, row, visual_label_new(form, nullptr, text, false), class_style, colspan);
}

// Labels that show the count of the filtered rows ("count"): while the
// statistics are still being counted for the page, they are kept with
// their text function and set again once the count is in (before the page
// is written). The next page build starts a new list.
struct count_texts {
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
visual_label* count_label(web_form* form, std::function<std::string(const std::string&)> text) {
  navigator* nav = form->nav;
  visual_label* label = visual_label_new(form, nullptr, text(navigator_var(nav, "count")), false);
  if (label && navigator_var(nav, "stat_comp_open") == "1") counted_labels(nav).labels.emplace_back(label, std::move(text));
  return label;
}
void count_is_in(navigator* nav) {
  const std::string count = navigator_var(nav, "count");
  for (auto& [label, text] : counted_labels(nav).labels) visual_label_set_text(label, text(count).c_str());
  counted_labels(nav).labels.clear();
}

// ---- the list ---------------------------------------------------------------------

struct month_count {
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
  if (!reuse) {
    set_var_int(nav, "count", total);
    bill_set_list_offset(nav, -1);
  }
  return out;
}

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

void render_row(web_form* form, visual_grid* table, int index, const prop_list& v, bool charges) {
  navigator* nav = form->nav;
  grid_row* row = visual_grid_add_row(table);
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
  std::sscanf(time.c_str(), "%4d-%2d-%2d", &y, &m, &d);
  visual_grid* t = visual_grid_new(form, nullptr, -1, nullptr);
  grid_row* tr = visual_grid_add_row(t);
  const std::string day = zero_padded(d, 2), month = zero_padded(m, 2), year = zero_padded(y, 4);
  auto [d1, d2] = bill_filter_day_range(y, m, d);
  auto [m1, m2] = bill_filter_month_range(y, m);
  auto [y1, y2] = bill_filter_year_range(y);
  add_cell(t, tr, filter_button(form, n + "day", day, "/images/filter.gif", bill_filter_time, d1, d2));
  add_text_cell(form, t, tr, ".");
  add_cell(t, tr, filter_button(form, n + "month", month, nullptr, bill_filter_time, m1, m2));
  add_text_cell(form, t, tr, ".");
  add_cell(t, tr, filter_button(form, n + "year", year, nullptr, bill_filter_time, y1, y2));
  add_text_cell(form, t, tr, " " + (time.size() >= 16 ? time.substr(11, 5) : std::string()));
  add_cell(table, row, t, cls);
  // Number, carrier, line, user, project.
  const std::string number = v.get_or_empty("number");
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
  add_cell(table, row,
           filter_button(form, n + "line", linename.empty() ? line : linename, nullptr, bill_filter_line, line,
                         std::string(v.get_or_empty("lineno"))),
           cls);
  const std::string user = v.get_or_empty("user");
  add_cell(table, row,
           filter_button(form, n + "user", extension_text(std::atoi(user.c_str())), nullptr, bill_filter_user, user),
           cls);
  const std::string project = v.get_or_empty("project_id");
  if (navigator_var(nav, "project_ewer_mode") == "1") {
    visual_button* pick = visual_button_new(form, "flatbtn", 0, nullptr, "/images/pick_project.gif", nullptr,
                                            (n + "pick").c_str(), nullptr, pick_project_click,
                                            keep(nav, std::string(v.get_or_empty("_ROWID_"))));
    add_cell(table, row, pick, cls);
  } else {
    add_cell(table, row,
             filter_button(form, n + "project", bill_filter_display_name(bill_db(), project, bill_filter_project, owner),
                           nullptr, bill_filter_project, project),
             cls);
  }
  add_text_cell(form, table, row, bill_duration_text(std::atoll(v.get_or_empty("duration"))), cls);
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
  const std::vector<month_count> months = month_counts(nav, condition);
  const long long count = std::atoll(navigator_var(nav, "count").c_str());
  const int budget = row_budget(nav);
  const long long rows = budget - (months.empty() ? 0 : (static_cast<long long>(months.size()) - 1) / 12);
  long long offset = bill_list_offset(nav);
  if (offset == -1) offset = count - rows < 0 ? 0 : count - rows;
  if (offset >= count || offset < 0) offset = 0;
  bill_set_list_offset(nav, offset);
  // While a filter row is edited the list keeps the rows it shows.
  const bool editing = bill_views_editing(nav);

  visual_grid* table = visual_grid_new(form, "menu@width:100%", -1, "menu");
  grid_row* head = visual_grid_add_row(table);
  // Which filter types are active: their headers are marked.
  std::string active_types;
  if (const user_object* account = bill_user(nav)) {
    auto view = dbvh_new(bill_db(), "vh_filter", "filter", true, "id");
    dbvh_query(*view, db_sql("select distinct \"type\" from filter where owner=? and active=1", {account->name}));
    for (const dbvh_row& r : view->rows) active_types += "#" + std::string(r.values.get_or_empty("type")) + "#";
  }
  struct header {
    const char* key;
    int type;
  };
  std::vector<header> headers = {{"", -1},           {"dbf_time", 0},       {"dbf_number", 4},
                                 {"dbf_carrier", 3}, {"dbf_line", 2},       {"dbf_user", 5},
                                 {"dbf_project_id", 7}, {"dbf_duration", -1}};
  if (charges) headers.insert(headers.end(), {{"dbf_costs", -1}, {"dbf_ucosts", -1}});
  headers.push_back({"dbf_incoming", 1});
  for (const header& h : headers) {
    const bool marked = h.type >= 0 && active_types.find("#" + std::to_string(h.type) + "#") != std::string::npos;
    add_text_cell(form, table, head, *h.key ? T(h.key) : "", marked ? "vistableheaderh" : "vistableheader");
  }
  int shown = 0;
  dbvh* view = bill_view(nav, "vh_bill");
  if (view && !editing && count <= 0) dbvh_clear_rows(*view);
  if (view && !editing && count > 0) {
    db_sql q("select _ROWID_ AS _ROWID_, oldflag, \"time\", number, line, lineno, linename, \"user\", carrier, "
             "project_id, duration, costs, ucosts, incoming");
    q.append(from_table(nav, condition));
    const long long limit = count - offset < rows ? count - offset : rows;
    // A page in the later half is read from the end, so that SQLite skips
    // the fewer rows; the order is made total by the row id.
    const bool from_end = offset > count / 2;
    if (from_end)
      q.add(" order by \"time\" desc, _ROWID_ desc limit ? offset ?", {limit, count - offset - limit});
    else
      q.add(" order by \"time\" asc, _ROWID_ asc limit ? offset ?", {limit, offset});
    view->table = bill_table(nav);
    dbvh_query(*view, q);
    if (from_end) view->rows.reverse();
  }
  if (view)
    for (const dbvh_row& r : view->rows) render_row(form, table, shown++, r.values, charges);
  for (; shown < rows; ++shown) {
    grid_row* row = visual_grid_add_row(table);
    add_text_cell(form, table, row, " ", shown % 2 == 0 ? "vistableodd" : "vistableeven",
                  static_cast<int>(headers.size()));
  }
  add_cell(parent, visual_grid_add_row(parent), table);
  if (editing) return;

  // The pager and the month bar.
  visual_grid* pager = visual_grid_new(form, nullptr, -1, "pager");
  grid_row* prow = visual_grid_add_row(pager);
  if (offset >= 1)
    add_cell(pager, prow,
             offset_button(form, "page_up", nullptr, "/images/page_up_off.gif", "/images/page_up_on.gif", nullptr,
                           offset - rows < 0 ? 0 : offset - rows));
  if (offset + rows < count)
    add_cell(pager, prow,
             offset_button(form, "page_down", nullptr, "/images/page_down_off.gif", "/images/page_down_on.gif",
                           nullptr, offset + rows));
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
    const bool overlaps = before < offset + rows && before + months[i].count > offset;
    add_cell(pager, mrow,
             offset_button(form, "month_" + std::to_string(i), months[i].month.c_str(), nullptr, nullptr,
                           overlaps ? "bingosel" : "bingounsel", before));
    before += months[i].count;
    ++in_row;
  }
  const long long last = count - rows < 0 ? 0 : count - rows;
  add_cell(pager, mrow,
           offset_button(form, "month_last", "-->>", nullptr, nullptr, offset >= last ? "bingosel" : "bingounsel",
                         last));
  add_cell(parent, visual_grid_add_row(parent), pager);
}

// ---- statistics ---------------------------------------------------------------------

std::string measure_text(int calc_mode, double costs, long long duration, const std::string& currency) {
  if (calc_mode == 1) return bill_duration_text(duration);
  return money_text(costs) + (currency.empty() ? "" : " " + currency);
}

// The query of a comparison chart: per user (kind 0), line (1) or project (2).
db_sql compare_sql(const navigator* nav, const std::optional<db_sql>& condition, int kind) {
  db_sql q;
  if (kind == 0)
    q = db_sql("select \"user\" as u, count(*) as count, round(sum(costs), 2) as summe_c, sum(duration) as summe_d");
  else if (kind == 1)
    q = db_sql("select line as l, count(*) as count, lineno as ln, round(sum(costs), 2) as summe_c, sum(duration) as "
               "summe_d");
  else
    q = db_sql("select project_id as p, count(*) as count, round(sum(costs), 2) as summe_c, sum(duration) as summe_d");
  q.append(from_table(nav, condition));
  q.add(kind == 0 ? " group by u order by u" : kind == 1 ? " group by ln order by ln" : " group by project_id order by project_id");
  return q;
}

// The bars of a comparison chart from the rows of its view, and the sum line.
void fill_compare(visual_barchart* chart, const dbvh& view, int kind) {
  navigator* nav = chart->form->nav;
  const int calc_mode = var_int(nav, "calc_mode", 0);
  const char* colour = kind == 0 ? "red" : kind == 1 ? "blue" : "green";
  const std::string currency = bill_currency_text();
  double total_c = 0;
  long long total_d = 0, count = 0;
  for (const dbvh_row& r : view.rows) {
    const double c = std::atof(r.values.get_or_empty("summe_c"));
    const long long d = std::atoll(r.values.get_or_empty("summe_d"));
    total_c += c;
    total_d += d;
    count += std::atoll(r.values.get_or_empty("count"));
    std::string label;
    if (kind == 0) {
      label = extension_text(std::atoi(r.values.get_or_empty("u")));
    } else if (kind == 1) {
      safe_string text;
      pbx_text_line(local_pool(), std::atoi(r.values.get_or_empty("ln")), text, 1);
      label = text.empty() ? r.values.get_or_empty("l") : text.str();
    } else {
      const std::string p = r.values.get_or_empty("p");
      label = p.empty() || p == "0" ? "-" : p;
    }
    visual_barchart_add_bar(chart, label.c_str(), label.c_str(), measure_text(calc_mode, c, d, currency).c_str(),
                            calc_mode == 1 ? double(d) : c, colour, nullptr);
  }
  // The sum line has no bar.
  visual_barchart_add_bar(chart, "", T("text_sum"), measure_text(calc_mode, total_c, total_d, currency).c_str(), 0,
                          colour, "textb");
  set_var_int(nav, "count", count);
}

// The sums of the comparison as a worker read them, on a connection of its
// own, with the SQL errors it met.
struct compare_sums {
  std::array<std::unique_ptr<dbvh>, 3> views;
  msg_log errors;
};

constexpr std::array<const char*, 3> compare_views = {"vh_stat_comp_u", "vh_stat_comp_l", "vh_stat_comp_p"};

std::shared_ptr<void> count_compare(const std::string& file, const std::array<db_sql, 3>& queries) {
  auto sums = std::make_shared<compare_sums>();
  db_connection db = db_open_reader(file);
  msg_log* before = dbvh_message_log();
  dbvh_set_message_log(&sums->errors);
  for (std::size_t kind = 0; kind < queries.size(); ++kind) {
    sums->views[kind] = dbvh_new(db.get(), compare_views[kind], nullptr, false, "");
    if (db && !queries[kind].text.empty()) dbvh_query(*sums->views[kind], queries[kind]);
    sums->views[kind]->db = nullptr;  // the connection closes with the job
  }
  if (!db) msg_log_add(&sums->errors, 1, "SQL Error", "unable to open database file " + file, false);
  dbvh_set_message_log(before);
  return sums;
}

// The comparison per user, line and project: three charts, each under its
// header. The sums are counted on the worker pool and the charts filled when
// they are back, before the page is written; with "skip_count" the rows of
// the last count are drawn again, unless that count never came back.
void render_compare(web_form* form, visual_grid* parent, const std::optional<db_sql>& condition) {
  navigator* nav = form->nav;
  const int calc_mode = var_int(nav, "calc_mode", 0);
  static const char* const headers[2][3] = {
      {"text_comp_users_costs", "text_comp_lines_costs", "text_comp_projects_costs"},
      {"text_comp_users_time", "text_comp_lines_time", "text_comp_projects_time"}};
  std::array<visual_barchart*, 3> charts{};
  std::array<db_sql, 3> queries;
  for (int kind = 0; kind < 3; ++kind) {
    add_text_cell(form, parent, visual_grid_add_row(parent), T(headers[calc_mode == 1][kind]), "vistableheader");
    if (!bill_view(nav, compare_views[kind])) continue;
    queries[kind] = compare_sql(nav, condition, kind);
    charts[kind] = visual_barchart_new(form, nullptr, 1, 400, 200, 12);
    add_cell(parent, visual_grid_add_row(parent), charts[kind]);
  }
  auto fill = [charts](navigator* nav) {
    for (int kind = 0; kind < 3; ++kind)
      if (charts[kind]) fill_compare(charts[kind], *bill_view(nav, compare_views[kind]), kind);
  };
  if (var_int(nav, "skip_count", 0) == 1 && navigator_var(nav, "stat_comp_open") != "1") {
    fill(nav);
    return;
  }
  navigator_set_var(nav, "stat_comp_open", "1");
  wsx_page_wait(
      nav, [file = db_file_of(bill_db()), queries] { return count_compare(file, queries); },
      [fill](navigator* nav, std::shared_ptr<void> result) {
        auto* sums = static_cast<compare_sums*>(result.get());
        for (int kind = 0; sums && kind < 3; ++kind) {
          dbvh* view = bill_view(nav, compare_views[kind]);
          if (!view) continue;
          view->edit_state = edit_idle;
          dbvh_take_rows(*view, *sums->views[kind]);
        }
        if (sums)
          for (const msg_log_entry& e : sums->errors.entries())
            msg_log_add(&nav->log, e.level, e.text, e.detail, e.keep);
        navigator_set_var(nav, "stat_comp_open", "0");
        fill(nav);
        count_is_in(nav);
      });
}

// A click on a month's bar opens that month's day view.
int detail_month_clicked(navigator* nav, const char* key) {
  if (!bill_may_use(bill_user(nav))) return 0;
  navigator_set_var(nav, "prog_detail_month", key);
  navigator_set_var(nav, "skip_count", "0");
  return 1;
}

// The sums of the progress as a worker read them, on a connection of its
// own: the count with the first and the last time ("vh_stat_prog_min"), the
// sums per month and user ("vh_stat_prog", read only when the count found
// records) and, with a month chosen, that month's day sums of every user
// ("vh_stat_prog_detail", each row marked with its user "tmp_u"); with the
// SQL errors it met.
struct progress_sums {
  std::unique_ptr<dbvh> range, months, days;
  bool months_read = false;
  msg_log errors;
};

// What the worker needs to query the progress, copied from the navigator.
struct progress_queries {
  std::string table;
  std::optional<db_sql> condition;
  db_sql range, months;
  std::string detail;  // the chosen month ("yyyy-mm"), else empty
};

// The day sums of one user in the chosen month.
db_sql progress_days_sql(const progress_queries& q, const std::string& user) {
  db_sql days("select substr(\"time\", 1, 10) as t, round(sum(costs), 2) as summe_c, sum(duration) as "
              "summe_d from " +
              db_quote_name(q.table) + " where ");
  if (q.condition) days.append(*q.condition).add(" and ");
  days.add("(\"time\" >= ? and \"time\" <= ?) and \"user\" = ? group by t order by t",
           {q.detail + "-01 00:00:00", q.detail + "-31 23:59:59", user});
  return days;
}

std::shared_ptr<void> count_progress(const std::string& file, const progress_queries& q) {
  auto sums = std::make_shared<progress_sums>();
  db_connection db = db_open_reader(file);
  msg_log* before = dbvh_message_log();
  dbvh_set_message_log(&sums->errors);
  sums->range = dbvh_new(db.get(), "vh_stat_prog_min", nullptr, false, "");
  sums->months = dbvh_new(db.get(), "vh_stat_prog", nullptr, false, "");
  sums->days = dbvh_new(db.get(), "vh_stat_prog_detail", nullptr, false, "");
  if (db && dbvh_query(*sums->range, q.range) && !sums->range->rows.empty()) {
    const prop_list& mm = sums->range->rows.front().values;
    if (std::atoll(mm.get_or_empty("count")) != 0 && std::string(mm.get_or_empty("mit")).size() >= 7 &&
        std::string(mm.get_or_empty("mat")).size() >= 7) {
      sums->months_read = true;
      dbvh_query(*sums->months, q.months);
      // The users in the order of their charts; their days with a month chosen.
      std::vector<std::string> users;
      for (const dbvh_row& r : sums->months->rows) {
        const std::string u = r.values.get_or_empty("u");
        if (!q.detail.empty() && std::find(users.begin(), users.end(), u) == users.end()) users.push_back(u);
      }
      for (const std::string& u : users) {
        auto dv = dbvh_new(db.get(), "vh_stat_prog_detail", nullptr, false, "");
        dbvh_query(*dv, progress_days_sql(q, u));
        for (const dbvh_row& r : dv->rows) {
          dbvh_row& kept = dbvh_add_row(*sums->days, row_clean);
          kept.values.copy_from(r.values);
          kept.values.set("tmp_u", u);
        }
        dv->db = nullptr;
      }
    }
  }
  if (!db) msg_log_add(&sums->errors, 1, "SQL Error", "unable to open database file " + file, false);
  for (auto* view : {sums->range.get(), sums->months.get(), sums->days.get()}) view->db = nullptr;
  dbvh_set_message_log(before);
  return sums;
}

// The SQL errors of the last progress count, said by the build that draws
// its charts (as a count on the kernel thread would have said them).
std::vector<msg_log_entry>& progress_errors(navigator* nav) {
  using entries = std::vector<msg_log_entry>;
  auto* store = static_cast<entries*>(navigator_get_data(nav, "bill_prog_errors"));
  if (!store) {
    store = new entries;
    navigator_set_data(nav, "bill_prog_errors", store, [](void* p) { delete static_cast<entries*>(p); });
  }
  return *store;
}

void keep_rows(dbvh& view, dbvh& from) {
  view.edit_state = edit_idle;
  dbvh_take_rows(view, from);
}

// The progress: one chart of the months per user, and with a month chosen
// the days of that month below each, with a button that closes them. The
// sums are counted on the worker pool; the charts depend on them, so the
// page is built again once they are back, and that build draws the kept
// rows (as one with "skip_count" does, unless that count never came back).
void render_progress(web_form* form, visual_grid* parent, const std::optional<db_sql>& condition) {
  navigator* nav = form->nav;
  const int calc_mode = var_int(nav, "calc_mode", 0);
  dbvh* view = bill_view(nav, "vh_stat_prog_min");
  dbvh* prog = bill_view(nav, "vh_stat_prog");
  dbvh* details = bill_view(nav, "vh_stat_prog_detail");
  if (!view || !prog || !details) return;
  const std::string detail = navigator_var(nav, "prog_detail_month");
  if (var_int(nav, "skip_count", 0) != 1 || navigator_var(nav, "stat_prog_open") == "1") {
    progress_queries q;
    q.table = bill_table(nav);
    q.condition = condition;
    q.range = db_sql("select count(*) as count , min(\"time\") as mit, max(\"time\") as mat");
    q.range.append(from_table(nav, condition));
    q.months = db_sql("select substr(\"time\", 1, 7) as t, \"user\" as u, round(sum(costs), 2) as summe_c, "
                      "sum(duration) as summe_d");
    q.months.append(from_table(nav, condition)).add(" group by t, u order by u, t");
    q.detail = detail;
    navigator_set_var(nav, "stat_prog_open", "1");
    wsx_page_wait_rebuild(
        nav, [file = db_file_of(bill_db()), q] { return count_progress(file, q); },
        [](navigator* nav, std::shared_ptr<void> result) {
          auto* sums = static_cast<progress_sums*>(result.get());
          dbvh* view = bill_view(nav, "vh_stat_prog_min");
          dbvh* prog = bill_view(nav, "vh_stat_prog");
          dbvh* details = bill_view(nav, "vh_stat_prog_detail");
          if (sums && view && prog && details) {
            keep_rows(*view, *sums->range);
            if (sums->months_read) {
              keep_rows(*prog, *sums->months);
              keep_rows(*details, *sums->days);
            }
            progress_errors(nav).assign(sums->errors.entries().begin(), sums->errors.entries().end());
          }
          navigator_set_var(nav, "stat_prog_open", "0");
        });
    // Drawn by the next build once the sums are back.
    if (navigator_var(nav, "stat_prog_open") == "1") return;
  }
  for (const msg_log_entry& e : progress_errors(nav)) msg_log_add(&nav->log, e.level, e.text, e.detail, e.keep);
  progress_errors(nav).clear();
  if (view->rows.empty()) return;
  const prop_list& mm = view->rows.front().values;
  set_var_int(nav, "count", std::atoll(mm.get_or_empty("count")));
  const std::string mit = mm.get_or_empty("mit"), mat = mm.get_or_empty("mat");
  if (std::atoll(mm.get_or_empty("count")) == 0 || mit.size() < 7 || mat.size() < 7) return;
  const std::vector<std::string> months = bill_month_keys(mit.substr(0, 7), mat.substr(0, 7));
  const std::string currency = bill_currency_text();
  std::map<std::string, std::map<std::string, std::pair<double, long long>>> by_user;
  std::vector<std::string> order;
  for (const dbvh_row& r : prog->rows) {
    const std::string u = r.values.get_or_empty("u");
    if (!by_user.count(u)) order.push_back(u);
    by_user[u][r.values.get_or_empty("t")] = {std::atof(r.values.get_or_empty("summe_c")),
                                              std::atoll(r.values.get_or_empty("summe_d"))};
  }
  bool first = true;
  int chart_no = 0;
  for (const std::string& u : order) {
    std::string title = T(calc_mode == 1 ? "text_prog_time" : "text_prog_costs");
    const std::string ext = extension_text(std::atoi(u.c_str()));
    const std::size_t at = title.find("%s");
    title = at == std::string::npos ? title + " " + ext : title.replace(at, 2, ext);
    add_text_cell(form, parent, visual_grid_add_row(parent), title, "vistableheader");
    visual_barchart* chart = visual_barchart_new(form, nullptr, 0, 120, 100, 16);
    visual_barchart_set_values_hidden(chart, 0);
    visual_barchart_set_click(chart, detail_month_clicked);
    for (const std::string& key : months) {
      auto it = by_user[u].find(key);
      const double c = it == by_user[u].end() ? 0 : it->second.first;
      const long long d = it == by_user[u].end() ? 0 : it->second.second;
      const std::string value = it == by_user[u].end() ? "0.0" : measure_text(calc_mode, c, d, currency);
      visual_barchart_add_bar(chart, key.c_str(), bill_month_label(key, T).c_str(), value.c_str(),
                              calc_mode == 1 ? double(d) : c, key == detail ? "cyan" : "yellow", nullptr);
    }
    add_cell(parent, visual_grid_add_row(parent), chart);
    if (!detail.empty()) {
      add_cell(parent, visual_grid_add_row(parent),
               var_button(form, "close_detail_" + std::to_string(chart_no), "pushbtn", T("text_close_detail"), nullptr,
                          "prog_detail_month", ""));
      std::map<int, std::pair<double, long long>> per_day;
      for (const dbvh_row& r : details->rows) {
        if (u != r.values.get_or_empty("tmp_u")) continue;
        const std::string t = r.values.get_or_empty("t");
        if (t.size() >= 10)
          per_day[std::atoi(t.c_str() + 8)] = {std::atof(r.values.get_or_empty("summe_c")),
                                               std::atoll(r.values.get_or_empty("summe_d"))};
      }
      visual_barchart* day_chart = visual_barchart_new(form, nullptr, 0, 120, 100, 12);
      visual_barchart_set_values_hidden(day_chart, 0);
      const int last_day = bill_days_in_month(detail);
      for (int day = 1; day <= last_day; ++day) {
        const std::string label_text = zero_padded(day, 2);
        const char* label = label_text.c_str();
        auto it = per_day.find(day);
        if (it == per_day.end())
          visual_barchart_add_bar(day_chart, label, label, "", 0, "cyan", nullptr);
        else
          visual_barchart_add_bar(day_chart, label, label,
                                  measure_text(calc_mode, it->second.first, it->second.second, currency).c_str(),
                                  calc_mode == 1 ? double(it->second.second) : it->second.first, "cyan", nullptr);
      }
      add_cell(parent, visual_grid_add_row(parent), day_chart);
    } else if (first) {
      add_text_cell(form, parent, visual_grid_add_row(parent), T("text_view_detail"), "hint");
    }
    first = false;
    ++chart_no;
  }
}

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
  visual_multi_item_set_label(item, extension_text(static_cast<int>(sel->numbers[static_cast<std::size_t>(next)])).c_str());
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
        ok = dbvh_exec(*view, db_sql("insert into filter (\"type\", active, p1, p2, p3, p4, owner) values (5, 1, ?, '', '', '', ?)",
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

void number_cells(web_form* form, visual_grid* box, grid_row* row, dbvh_row& filter, bool open,
                  const std::string& name, int) {
  if (open) {
    add_cell(box, row,
             visual_lineedit_new(form, "inputelement", db_row_binding(form->nav, filter, "p1", 0, true, name + "_p1"),
                                 20, 50, nullptr));
    return;
  }
  add_text_cell(form, box, row, number_text(form->nav, filter.values.get_or_empty("p1")));
}

void line_cells(web_form* form, visual_grid* box, grid_row* row, dbvh_row& filter, bool open,
                const std::string& name, int) {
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
  add_cell(grid, row, visual_lineedit_new(form, "inputelement", navigator_text_binding(form->nav, variable), size, max_length, nullptr));
  add_cell(grid, row,
           visual_button_new(form, "imgbtn@margin-right:2px", 0, nullptr, "/images/new_sm_off.gif", nullptr,
                             button_name, nullptr, click, nullptr));
  return grid;
}

void render_filter_tab(web_form* form, visual_grid* parent) {
  navigator* nav = form->nav;
  const user_object* account = bill_user(nav);
  const std::string owner = account ? account->name : "";
  add_cell(parent, visual_grid_add_row(parent),
           visual_button_new(form, "pushbtn@width:100%", 1, T("text_disable_all_filter"), nullptr, nullptr,
                             "disable_all", nullptr, disable_all_click, nullptr));
  add_cell(parent, visual_grid_add_row(parent), count_label(form, [](const std::string& count) {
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
  add_cell(lines, lrow,
           visual_combo_new(form, "inputelement",
                            navigator_value_bind(nav, "flt_line_value", "flt_line_value", NAV_BIND_INT,
                                                 NAV_SCOPE_NAVIGATOR),
                            line_items, nullptr));
  add_cell(lines, lrow,
           visual_button_new(form, "imgbtn@margin-right:2px", 0, nullptr, "/images/new_sm_off.gif", nullptr,
                             "flt_line_new", nullptr, add_line_click, nullptr));
  render_filter_box(form, parent, "vh_filter_line", "flt_line", DBVH_BTN_EDIT | DBVH_BTN_DELETE, line_cells, lines);
  // Users: the extensions he may pick, each toggling its filter.
  if (account) {
    visual_grid* users = visual_grid_new(form, nullptr, -1, "flt_user_box");
    auto* sel = keep(nav, user_selection{nav, owner, selectable_users(*account)});
    const int n = static_cast<int>(sel->numbers.size());
    visual_multiselect* list = visual_multiselect_new(form, "multilist", user_selection_bind(sel), user_items, sel, n,
                                                      n, 4, "tabsel", "tabunsel");
    add_cell(users, visual_grid_add_row(users), list);
    add_cell(users, visual_grid_add_row(users),
             visual_button_new(form, "pushbtn", 1, T("text_deselect_all"), nullptr, nullptr, "flt_user_none", nullptr,
                               user_none_clicked, nullptr));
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

// ---- archive tab -----------------------------------------------------------------------

struct archive_click {
  long long id;
  std::string table;
  int action;  // 0 select, 1 move the filtered records there
};
void archive_clicked(navigator* nav, void* user) {
  auto* a = static_cast<archive_click*>(user);
  const user_object* account = bill_user(nav);
  if (!bill_may_use(account)) return;
  sqlite3* db = bill_db();
  if (a->action == 0) {
    navigator_set_var(nav, "bill_arch", a->table);
  } else if (!user_is_admin(*account)) {
    return;  // moves and deletions are for administrators only
  } else if (a->action == 1) {
    bill_records_move(db, bill_table(nav), a->table, bill_condition(nav));
  }
  invalidate(nav);
}

visual_button* archive_button(web_form* form, const std::string& name, const char* class_style, const std::string& text,
                              const char* image, long long id, const std::string& table, int action) {
  visual_button* b = visual_button_new(form, class_style, image ? 0 : 1, text.c_str(), image, nullptr, name.c_str(),
                                       nullptr, archive_clicked, keep(form->nav, archive_click{id, table, action}));
  return b;
}

// "New" opens a row for the archive's name; its OK creates the archive
// (name and table in one transaction, by the view's insert operation),
// cancel drops the row.
void new_archive_click(navigator* nav, void*) {
  dbvh* view = bill_view(nav, "vh_archives");
  if (!is_admin(nav) || !view || bill_views_editing(nav)) return;
  dbvh_row& row = dbvh_add_row(*view, row_new);
  for (const char* column : {"id", "archivename", "tablename"}) row.values.set(column, "");
  row.values.set("tmp_x", "1");
  dbvh_row_mark_new(row);
}

void delete_records_click(navigator* nav, void*) {
  if (!is_admin(nav)) return;
  db_sql remove("delete" + from_table(nav, bill_condition(nav)).text, from_table(nav, bill_condition(nav)).args);
  auto view = dbvh_new(bill_db(), "vh_bill", nullptr, false, "_ROWID_");
  dbvh_exec(*view, remove);
  invalidate(nav);
}

struct ring_click {
  int clear;
};
void ring_clicked(navigator* nav, void* user) {
  if (!is_admin(nav) || !nav->session) return;
  job_script_ringbuffer_query(*nav->session, static_cast<ring_click*>(user)->clear);
  nav->session->variables.set("return_page", "top");
}

void render_archive_box(web_form* form, visual_grid* parent) {
  navigator* nav = form->nav;
  const bool admin = is_admin(nav);
  const std::string current = bill_table(nav);
  add_text_cell(form, parent, visual_grid_add_row(parent), T("text_archive_name"), "vistableheader");
  visual_grid* table = visual_grid_new(form, "menu@width:100%", -1, "archives");
  dbvh* view = bill_view(nav, "vh_archives");
  grid_row* head = visual_grid_add_row(table);
  add_text_cell(form, table, head, T("text_archive_name"), "vistableheader", 2);
  add_text_cell(form, table, head, T("text_archive_count"), "vistableheader");
  // While a row is edited (renamed) the moves and the buttons below rest.
  const bool editing = bill_views_editing(nav);
  int i = 0;
  std::list<dbvh_row> no_rows;
  for (dbvh_row& r : view ? view->rows : no_rows) {
    const long long id = std::atoll(r.values.get_or_empty("id"));
    const std::string name = r.values.get_or_empty("archivename");
    const std::string tablename = r.values.get_or_empty("tablename");
    const bool fresh = r.state == row_new;
    if (!fresh && !bill_is_call_table_name(tablename)) continue;
    grid_row* row = visual_grid_add_row(table);
    const char* cls = tablename == current ? "@background-color:#ffcb33;" : (i % 2 == 0 ? "vistableodd" : "vistableeven");
    const std::string shown = id == 0 ? T("text_standard") : id == 1 ? T("text_trash") : name;
    const std::string n = "arch_" + std::to_string(i) + "_";
    add_cell(table, row, visual_html_new(form, nullptr, html_raw_new("<img src=\"/images/bill_archive.gif\" alt=\"\">")), cls);
    if (r.state == row_editing || fresh)
      add_cell(table, row,
               visual_lineedit_new(form, "inputelement", db_row_binding(nav, r, "archivename", 0, true, n + "name"), 30,
                                   50, nullptr),
               cls);
    else
      add_cell(table, row, archive_button(form, n + "select", "flatbtn", shown, nullptr, id, tablename, 0), cls);
    std::string total = "0";
    if (!fresh) {
      auto counter = dbvh_new(bill_db(), "count", nullptr, false, "");
      dbvh_query(*counter, db_sql("select count(*) as c from " + db_quote_name(tablename)));
      if (!counter->rows.empty()) total = counter->rows.front().values.get_or_empty("c");
    }
    if (tablename == current)
      add_cell(table, row, count_label(form, [total](const std::string& count) { return count + "/" + total; }), cls);
    else
      add_text_cell(form, table, row, total, cls);
    if (admin) {
      if (editing) {
        add_text_cell(form, table, row, "", cls);
      } else if (tablename != current) {
        visual_button* move = archive_button(form, n + "move", "pushbtn", "", "/images/bill_archive_move_off.gif", id,
                                             tablename, 1);
        visual_button_set_tooltip(move, T("text_move_rec"));
        std::string confirm = T("text_move_rec_cf");
        const std::size_t at = confirm.find("%s");
        visual_button_set_confirm(move, (at == std::string::npos ? confirm : confirm.replace(at, 2, shown)).c_str());
        add_cell(table, row, move, cls);
      } else {
        add_text_cell(form, table, row, "", cls);
      }
      // Archives are renamed and deleted through their row of the view
      // (written by the after-post flush).
      if (id > 1 || fresh)
        add_cell(table, row,
                 dbvh_row_buttons(form, nullptr, DBVH_BTN_EDIT | DBVH_BTN_CONFIRM_DELETE, r, nullptr, nullptr, nullptr,
                                  T("text_del_arch_cf"), true, "arch_" + std::to_string(i), tip_text),
                 cls);
    }
    ++i;
  }
  add_cell(parent, visual_grid_add_row(parent), table);
  if (!admin || editing) return;
  visual_button* del = visual_button_new(form, "pushbtn", 1, T("text_del_rec"), nullptr, nullptr, "del_rec", nullptr,
                                         delete_records_click, nullptr);
  visual_button_set_confirm(del, T("text_del_rec_cf"));
  add_cell(parent, visual_grid_add_row(parent), del);
  add_cell(parent, visual_grid_add_row(parent),
           visual_button_new(form, "imgbtn@margin-right:2px", 0, nullptr, "/images/new_sm_off.gif", nullptr,
                             "archive_create", nullptr, new_archive_click, nullptr));
}

// The PBX's charge memory (administrators only).
void render_ringbuffer_box(web_form* form, visual_grid* parent) {
  navigator* nav = form->nav;
  if (!is_admin(nav)) return;
  add_text_cell(form, parent, visual_grid_add_row(parent), T("text_ringbuffer"), "vistableheader");
  bill_pool* pool = server().bill_pools ? bill_pool_find(server().bill_pools, "local") : nullptr;
  const int fill = pool ? pool->fill_level : -1;
  const int second = pool ? pool->fill_max : -1;
  std::string state;
  if (fill == -2) {
    state = T("text_ringbuffer_unsup");
  } else if (fill == -1) {
    state = T("text_ringbuffer_nn");
  } else {
    char text[256];
    std::snprintf(text, sizeof text, "%s: %i / %i", T("text_ringbuffer_state"), fill, second);
    state = text;
  }
  add_text_cell(form, parent, visual_grid_add_row(parent), state, "text");
  const std::string job = wsx_url_with_session("/job", nav->session ? nav->session->id : "");
  visual_button* query = visual_button_new(form, "pushbtn@width:100%", 1, T("text_ringbuffer_query"), nullptr, nullptr,
                                           "ring_query", job.c_str(), ring_clicked, keep(nav, ring_click{0}));
  add_cell(parent, visual_grid_add_row(parent), query);
  visual_button* clear = visual_button_new(form, "pushbtn@width:100%", 1, T("text_ringbuffer_clear"), nullptr, nullptr,
                                           "ring_clear", job.c_str(), ring_clicked, keep(nav, ring_click{1}));
  visual_button_set_confirm(clear, T("text_ringbuffer_cf"));
  if (fill < 0) visual_set_priv_word4(clear, "pushbtn_disabled");
  add_cell(parent, visual_grid_add_row(parent), clear);
}

// The archive tab: the archive box and, for administrators, the ring-buffer box.
void render_archive_tab(web_form* form, visual_grid* parent) {
  render_archive_box(form, parent);
  render_ringbuffer_box(form, parent);
}

// ---- the page "top" -------------------------------------------------------------------

int build_top(navigator_page*, web_form* form) {
  navigator* nav = form->nav;
  if (!bill_may_use(bill_user(nav)) || !bill_db()) {
    form_add_widget(form, visual_label_new(form, "error", T("text_no_right"), true));
    return 1;
  }
  const std::optional<db_sql> condition = bill_condition(nav);
  const int view_mode = var_int(nav, "view_mode", 0);
  visual_grid* main = visual_grid_new(form, "@width:100%", -1, "bill_main");
  grid_row* row = visual_grid_add_row(main);
  visual_grid* left = visual_grid_new(form, "@width:250px", -1, "bill_left");
  visual_grid* right = visual_grid_new(form, "@width:100%", -1, "bill_right");
  // Right: view selector, mode selector, then the view.
  visual_grid* modes = visual_grid_new(form, nullptr, -1, "view_mode");
  grid_row* mrow = visual_grid_add_row(modes);
  static const char* const views[3][2] = {{"text_vm_browse", "/images/bill_vm_browse.gif"},
                                          {"text_vm_statistic_comp", "/images/bill_vm_statistic_comp.gif"},
                                          {"text_vm_statistic_prog", "/images/bill_vm_statistic_prog.gif"}};
  for (int i = 0; i < 3; ++i)
    add_cell(modes, mrow,
             var_button(form, "view_mode_" + std::to_string(i), i == view_mode ? "toolbtn_sel" : "toolbtn",
                        T(views[i][0]), views[i][1], "view_mode", std::to_string(i)));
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
  int counted = bill_views_flush(nav);
  bill_pool* pool = server().bill_pools ? bill_pool_find(server().bill_pools, "local") : nullptr;
  const std::string ts = pool ? std::to_string(static_cast<long long>(pool->change_time)) : "0";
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
  if (!bill_may_use(user) || navigator_var(nav, "print_page_top") != "1") return {};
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
  navigator* nav;
  std::string key, name;
};
widget_binding column_bind(navigator* nav, const std::string& key, const std::string& name) {
  widget_binding b;
  auto* choice = new column_choice{nav, key, name};
  b.user = choice;
  b.free_fn = [](void* u) { delete static_cast<column_choice*>(u); };
  b.load = [](void* u, void* destination, int) {
    const std::string key = "bill:bill_print_" + static_cast<column_choice*>(u)->key;
    *static_cast<int*>(destination) = settings_get(key, "1") == "1" ? 1 : 0;
  };
  b.store = [](void* u, const void* value, int) {
    auto* c = static_cast<column_choice*>(u);
    const std::string key = "bill:bill_print_" + c->key;
    const std::string wanted = *static_cast<const int*>(value) ? "1" : "0";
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
  if (nav->session) nav->session->variables.set("print_for_task", "bill");
  navigator_set_var(nav, "print_page_top", "1");
  const std::string sid = nav->session ? nav->session->id : "";
  visual_grid* grid = visual_grid_new(form, "@width:100%", -1, "print");
  const std::string link = "javascript:open_print_window('/pdfprint?filename=nvbill.pdf&NVSID=" + sid + "')";
  add_cell(grid, visual_grid_add_row(grid),
           visual_button_new(form, "toolbtn@width:100%", 1, T("menu_print_window"), "/images/print_off.gif", nullptr,
                             "print_window", link.c_str(), nullptr, nullptr));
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
  job_script_bill_read(*nav->session, user ? 0 : bill_last_id());
  nav->session->variables.set("return_page", "top");
  nav->session->variables.set("return_rebuild", "1");
}

void use_pb_click(navigator* nav, void*) { set_var_int(nav, "use_pb", var_int(nav, "use_pb", 1) ? 0 : 1); }

void export_click(navigator* nav, void*) {
  if (nav->session) nav->session->variables.set("dl_for_task", "bill");
}

void own_steps(request_ctx* ctx, navigator_page* page) {
  navigator* nav = ctx->nav;
  web_form* form = nav->form.get();
  clicks(nav).items.clear();
  counted_labels(nav).labels.clear();
  const bool allowed = bill_may_use(bill_user(nav));
  const cfg_pool* pool = local_pool();
  if (allowed && (!pool || !pool->loaded) && navigator_var(nav, "bill_warned") != "1") {
    msg_log_add(&nav->log, 1, T("text_warning"), T("text_warning_pool"), false);
    navigator_set_var(nav, "bill_warned", "1");
  }
  // Another page was opened: pending row edits are dropped.
  if (navigator_var(nav, "page_changed") == "1")
    if (auto* registry = dbvh_page_registry_find(nav))
      dbvh_registry_cancel_edits(*registry);
  if (ctx->session) navigator_set_var(nav, "REMOTE_ADDR", ctx->session->variables.get_or_empty("REMOTE_ADDR"));
  visual_container* menubar = nullptr;
  const std::string sid = ctx->session ? ctx->session->id : "";
  visual_object* slot = visual_button_new(form, "appbtn", 0, nullptr, "/images/app_bill_off.gif",
                                          "/images/app_menu_on.gif", "app_menu", ("/menu?NVSID=" + sid).c_str(),
                                          nullptr, nullptr);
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
  add_cell(bar, row,
           visual_button_new(form, "toolbtn", 0, nullptr, "/images/hs_0006.gif", nullptr, "help", help.c_str(), nullptr,
                             nullptr));
  const std::string job = "/job?NVSID=" + sid;
  add_cell(bar, row,
           visual_button_new(form, "toolbtn", 1, T("menu_read_pbx"), "/images/pbx_recv_off.gif", nullptr,
                             "menu_read_pbx", job.c_str(), read_pbx_click, nullptr));
  add_cell(bar, row,
           visual_button_new(form, "toolbtn", 1, T("menu_read_pbx_all"), "/images/pbx_recv_off.gif", nullptr,
                             "menu_read_pbx_all", job.c_str(), read_pbx_click, nav));
  const bool printing = page && page->name.find("page_bill_print_") != std::string::npos;
  add_cell(bar, row,
           visual_button_new(form, printing ? "menuactive" : "toolbtn", 1, T("menu_print"), "/images/print_off.gif",
                             nullptr, "menu_print", "page_bill_print_html", nullptr, nullptr));
  const bool use_pb = var_int(nav, "use_pb", 1) != 0;
  add_cell(bar, row,
           visual_button_new(form, "toolbtn", 1, T(use_pb ? "menu_use_pb" : "menu_use_pb_not"),
                             use_pb ? "/images/book_open_off.gif" : "/images/book_closed_off.gif", nullptr, "menu_use_pb",
                             nullptr, use_pb_click, nullptr));
  const std::string export_url =
      "location:/download?NVSID=" + sid + "&page=top&filename=export.csv&mimetype=application/octet-stream";
  visual_button* exp = visual_button_new(form, "toolbtn", 1, T("menu_export"), "/images/export_off.gif", nullptr,
                                         "menu_export", export_url.c_str(), nullptr, nullptr);
  add_cell(bar, row, exp);
  form_add_widget(form, bar);
  form_add_widget(form, visual_errorlog_panel_new(page, form, "errorlog"));
  form_add_widget(form, visual_line_breaks_new(form, 2));
  // The export's producer finds this navigator through the session.
  export_click(nav, nullptr);
}

// The pages: the print page and "top".
void bill_build_page_tree(navigator* nav) {
  navigator_add_page(nav, navigator_page_new("page_bill_print_html", T("page_bill_print"), "bill", nullptr, build_print, 0));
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
  if (navigator_var(nav, "use_pb").empty()) navigator_set_var(nav, "use_pb", "1");
  if (navigator_var(nav, "bill_arch").empty()) navigator_set_var(nav, "bill_arch", "stdbill");
  if (!pbx_family_supports(0) && navigator_var(nav, "calc_mode").empty()) navigator_set_var(nav, "calc_mode", "1");
  bill_build_page_tree(nav);
  const user_object* account = bill_user(nav);
  bill_views_setup(nav, account ? account->name : "");
  invalidate(nav);
  // The PBX data the session starts with.
  bill_pool* pool = server().bill_pools ? bill_pool_find(server().bill_pools, "local") : nullptr;
  navigator_set_var(nav, "billp_ts", pool ? std::to_string(static_cast<long long>(pool->change_time)) : "0");
}

// A user without the right "bill" gets a page without any of the
// application's widgets, so that nothing he posts reaches one.
void serve(request_ctx* ctx);

const wsx_app& bill_app() {
  static const wsx_app app{
      .name = "bill",
      .access = wsx_access::login,
      .tables = {"bill"},
      .title_key = "title",
      // "Bill - <user name>".
      .document_title = [](request_ctx* ctx) { return wsx_title_with_user(ctx, T("title")); },
      .ajax = false,
      .build_tree = bill_session_setup,
      .own_steps = own_steps,
      .serve = serve,
  };
  return app;
}

void serve(request_ctx* ctx) {
  navigator* nav = ctx->nav;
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
  wsx_serve_page(bill_app(), ctx);
  dbvh_set_message_log(nullptr);
}

}  // namespace

int wsx_bill() {
  // The job functions and the schedule, also without the database.
  bill_register_jobs();
  if (!bill_db() && (!server().databases || !bill_db_open(*server().databases))) return 0;
  return wsx_app_declare(bill_app());
}

}  // namespace nv
