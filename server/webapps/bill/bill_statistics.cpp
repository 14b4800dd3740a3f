// The call-charge application's statistics: the comparison and progress
// charts with their sums.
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
    q = db_sql(
        "select line as l, count(*) as count, lineno as ln, round(sum(costs), 2) as summe_c, sum(duration) as "
        "summe_d");
  else
    q = db_sql("select project_id as p, count(*) as count, round(sum(costs), 2) as summe_c, sum(duration) as summe_d");
  q.append(from_table(nav, condition));
  q.add(kind == 0   ? " group by u order by u"
        : kind == 1 ? " group by ln order by ln"
                    : " group by project_id order by project_id");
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
  db_sql days(
      "select substr(\"time\", 1, 10) as t, round(sum(costs), 2) as summe_c, sum(duration) as "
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
    q.months = db_sql(
        "select substr(\"time\", 1, 7) as t, \"user\" as u, round(sum(costs), 2) as summe_c, "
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

}  // namespace nv::bill_page
