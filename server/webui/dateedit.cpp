/*
 * Shows, reads and stores a date field with an optional time and a month calendar. The value sits
 * in the widget as two numbers: dateedit_load fills them from the binding, dateedit_render turns
 * them into inputs, calendar and a hidden field, and dateedit_store parses the posted
 * "command|date|time", changes them and writes them back. Between requests the navigator carries
 * "ctrl_open", the name of the one widget whose calendar is open, and for each widget a refused
 * typed text. dateedit_changed weighs the widget against a fresh read of the binding and these
 * variables. visual_dateedit_new hooks the four functions into the widget.
 */
#include "server/webui/dateedit.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/sfl/sfl_date.h"
#include "server/core/lang_file.h"
#include "server/core/utilities.h"
#include "server/webui/decorations.h"
#include "server/webui/html_escape.h"
#include "server/webui/navigator.h"
#include "server/webui/web_form.h"

namespace nv {

namespace {

// Dates are plain decimal numbers yyyymmdd: 20240315 gives 2024 here, 202403 % 100 = 3 for the
// month and 15 for the day. The value 0, no date, gives 0 for all three parts.
int year_of(long date) { return static_cast<int>(date / 10000); }
int month_of(long date) { return static_cast<int>(date / 100 % 100); }
int day_of(long date) { return static_cast<int>(date % 100); }
long make_date(int year, int month, int day) { return static_cast<long>(year) * 10000 + month * 100 + day; }

// Null for a null pointer or a widget of another kind, which turns the public setters below into
// no-ops.
visual_dateedit* as_dateedit(visual_object* w) { return dynamic_cast<visual_dateedit*>(w); }
navigator* nav_of(const visual_object* w) { return w && w->form ? w->form->nav : nullptr; }

// The day cut to the month's length (a month outside 1-12 leaves it).
long cut_day(long date) {
  // With 20230231 the month has 28 days, so the result is 20230228.
  int n = days_in_month(year_of(date), month_of(date));
  if (n > 0 && day_of(date) > n) return make_date(year_of(date), month_of(date), n);
  return date;
}

// Reads the bound value into (date, time); false without a load accessor.
bool dateedit_read(const visual_dateedit* e, long& date, long& time) {
  // date and time are in-out: whatever the binding does not give or cannot be parsed keeps the
  // caller's value. dateedit_load relies on this to keep the widget's present value, while
  // dateedit_changed starts from zeros.
  if (!e->binding.load) return false;
  if (!e->text_mode) {
    // The pair starts with the present values, so an accessor that writes nothing leaves them as
    // they are.
    std::int32_t pair[2] = {static_cast<std::int32_t>(date), static_cast<std::int32_t>(time)};
    e->binding.load(e->binding.user, pair, BIND_SIZE_PAIR);
    date = pair[0];
    time = pair[1];
    return true;
  }
  bound_text text;
  binding_load_text(e->binding, &text);
  // An empty binding is no date: the field shows empty and stays so.
  if (!text || text->empty()) {
    date = 0;
    time = 0;
    return true;
  }
  // Without a blank, find gives npos and substr takes the whole text as the date; the time then
  // stays as it was.
  std::size_t blank = text->find(' ');
  std::string day_part = text->substr(0, blank);
  // A zero date such as "0000-00-00" counts as no date, just like the empty text.
  if (day_part.starts_with("0000")) {
    date = 0;
    time = 0;
    return true;
  }
  // -1 is the parser's failure answer, so it must not reach the value; the same holds for the time
  // below.
  long d = sfl_text_to_date(day_part, SFL_DATE_YMD);
  if (d != -1) date = d;
  if (blank != std::string::npos) {
    long t = sfl_text_to_time(text->substr(blank + 1));
    if (t != -1) time = t;
  }
  return true;
}

void dateedit_load(visual_object* w) {
  auto* e = static_cast<visual_dateedit*>(w);
  dateedit_read(e, e->date, e->time);
}

// The navigator variable that keeps a refused typed date of the widget
// until the page shows it marked.
std::string invalid_var(const visual_object* w) { return "inv_" + w->name; }

int dateedit_changed(visual_object* w) {
  auto* e = static_cast<visual_dateedit*>(w);
  // A refused text waits to be shown, although the widget's value may still equal the bound one,
  // so the comparison below would miss it.
  if (!navigator_var(nav_of(w), invalid_var(w)).empty()) return 1;
  long date = 0, time = 0;
  dateedit_read(e, date, time);
  bool same = date == e->date && time == e->time;
  std::string open = navigator_var(nav_of(w), "ctrl_open");
  // Another widget's calendar is the open one. If this one was last rendered open it counts as
  // changed, since its calendar may have to disappear.
  if (!open.empty() && open != w->name) return e->calendar_open || !same ? 1 : 0;
  return same ? 0 : 1;
}

// A number after the command letter; false unless it is all digits.
bool command_number(const std::string& cmd, int& n) {
  // One letter and one to five digits, such as "D7" or "Y2024". The length limit keeps the number
  // far inside the range of int, so atoi cannot overflow.
  if (cmd.size() < 2 || cmd.size() > 6 || cmd.find_first_not_of("0123456789", 1) != std::string::npos) return false;
  n = std::atoi(cmd.c_str() + 1);
  return true;
}

void store_value(visual_dateedit* e) {
  if (!e->binding.store) return;
  // Pair mode passes both numbers even when the date is 0; text mode below drops the time together
  // with the date.
  if (!e->text_mode) {
    std::int32_t pair[2] = {static_cast<std::int32_t>(e->date), static_cast<std::int32_t>(e->time)};
    e->binding.store(e->binding.user, pair, BIND_SIZE_PAIR);
    return;
  }
  // No date is stored as the empty text.
  if (e->date == 0) {
    binding_store_text(e->binding, "");
    return;
  }
  char buf[40];
  // The time is hhmmsscc: 14300000 / 1000000 = 14 hours, and 14300000 / 10000 % 100 = 30 minutes.
  // Seconds and hundredths are not written to the text, which ends in ":00".
  int hours = static_cast<int>(e->time / 1000000), minutes = static_cast<int>(e->time / 10000 % 100);
  if (e->with_time)
    std::snprintf(buf, sizeof buf, "%.4i-%.2i-%.2i %.2i:%.2i:00", year_of(e->date), month_of(e->date), day_of(e->date),
                  hours, minutes);
  else
    std::snprintf(buf, sizeof buf, "%.4i-%.2i-%.2i", year_of(e->date), month_of(e->date), day_of(e->date));
  binding_store_text(e->binding, buf);
}

// The command letters D, M and Y change one part of the date; a value the
// calendar cannot show (day beyond the month, month outside 1-12, a year
// outside the year list) is refused.
bool apply_part(visual_dateedit* e, char letter, int n) {
  // With no date set, the command works on today: "D15" gives the 15th of the current month.
  long base = e->date != 0 ? e->date : sfl_today();
  int y = year_of(base), m = month_of(base), d = day_of(base);
  if (letter == 'D') {
    if (n < 1 || n > days_in_month(y, m)) return false;
    d = n;
  } else if (letter == 'M') {
    if (n < 1 || n > 12) return false;
    m = n;
  } else {
    // The year of the present date is accepted even outside the range, because the year select
    // offers it as an extra option.
    bool listed = (n >= e->first_year && n <= e->last_year) || (e->date != 0 && n == year_of(e->date));
    if (n < 1 || n > 9999 || !listed) return false;
    y = n;
  }
  // Needed for M and Y, which keep the old day: 31 March with "M4" becomes 30 April, and 29
  // February 2024 with "Y2023" becomes 28 February 2023.
  e->date = cut_day(make_date(y, m, d));
  return true;
}

int dateedit_store(visual_object* w, const char* posted) {
  auto* e = static_cast<visual_dateedit*>(w);
  // A disabled date edit stores nothing.
  if (!w->enabled() || !posted) return 0;
  std::string t = posted;
  // Both bars are optional. A missing part leaves its optional unset, which is not the same as an
  // empty part: "o" has no date text, while "o||" has an empty one and goes on to be stored.
  std::size_t bar1 = t.find('|');
  std::string cmd = t.substr(0, bar1);
  std::optional<std::string> date_text, time_text;
  if (bar1 != std::string::npos) {
    std::size_t bar2 = t.find('|', bar1 + 1);
    date_text = t.substr(bar1 + 1, bar2 == std::string::npos ? std::string::npos : bar2 - bar1 - 1);
    if (bar2 != std::string::npos) time_text = t.substr(bar2 + 1);
  }
  navigator* nav = nav_of(w);
  // Opening and closing are handled before the date is parsed, so they take effect even when the
  // typed date is refused. Setting the variable replaces another widget's name, which keeps a
  // single calendar open at a time.
  if (cmd.starts_with('c')) {
    if (nav) nav->variables.remove("ctrl_open");
  } else if (cmd.starts_with('o')) {
    if (nav) navigator_set_var(nav, "ctrl_open", w->name);
  }
  // A typed date is taken first, so that a calendar command after it works
  // on that date; an empty text changes nothing, one beginning with "-" is
  // no date. A text that is no date is refused: nothing is stored and the
  // page shows the field marked with the text.
  if (date_text && !date_text->empty()) {
    long d = 0;
    if (!date_text->starts_with('-')) {
      d = sfl_text_to_date(*date_text, SFL_DATE_DMY);
      // Without a year list the input holds day and month only.
      if (d == -1 && e->first_year == e->last_year)
        d = sfl_text_to_date(*date_text + "." + std::to_string(e->first_year), SFL_DATE_DMY);
    }
    if (d == -1) {
      // The widget's date has not been touched yet at this point, so a refused text leaves it
      // unchanged. The variable keeps at most 64 bytes of the text for the next render.
      form_value_refused(w->form, w->name, loc_text(web_loc_table(), "ui_value_no_date"), *date_text, false);
      if (nav) navigator_set_var(nav, invalid_var(w), date_text->substr(0, 64));
      w->update();
      return 0;
    }
    e->date = d;
  }
  // Reached only when the date text was accepted, empty or absent, so an older refusal no longer
  // applies.
  if (nav) nav->variables.remove(invalid_var(w));
  char letter = cmd.empty() ? 0 : cmd[0];
  if (letter == 'D' || letter == 'M' || letter == 'Y') {
    int n = 0;
    // A refused command returns before store_value, so a date typed in the same post is not
    // written to the binding either.
    if (!command_number(cmd, n) || !apply_part(e, letter, n)) {
      w->update();
      return 0;
    }
    // Picking a day finishes the choice and closes the calendar in ajax mode; month and year
    // commands leave it open for further picking.
    if (letter == 'D' && visual_ajax_active(w) && nav) nav->variables.remove("ctrl_open");
  } else if (!date_text) {
    // Only a command without any value came, such as a plain "o" or "c": the widget is redrawn but
    // the binding is not written.
    w->update();
    return 1;
  }
  // A range of one year has no year input, so that year replaces whichever one the date text
  // carried.
  if (e->date != 0 && e->first_year == e->last_year) {
    long forced = make_date(e->first_year, month_of(e->date), day_of(e->date));
    e->date = forced;
  }
  // Must follow the change of year: 29 February forced into a year without a leap day becomes the
  // 28th.
  if (e->date != 0) e->date = cut_day(e->date);
  if (time_text) {
    // "-" resets the time to midnight, while a text that is no time keeps the present one.
    if (time_text->starts_with('-')) {
      e->time = 0;
    } else {
      long tm = sfl_text_to_time(*time_text);
      if (tm != -1) e->time = tm;
    }
  }
  store_value(e);
  w->update();
  return 1;
}

std::string two(int v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%.2i", v);
  return buf;
}

// The text is escaped here but the script is joined in as it stands, so callers build it from a
// name already passed through js_escape. The high tabindex puts calendar links after fields with
// lower numbers.
html_ptr text_link(const std::string& text, const std::string& script) {
  auto a = html_node_new("a", nullptr, html_escape(text), 1);
  html_node_set_attr(*a, "href", "javascript:" + script);
  html_node_set_attr(*a, "tabindex", "999");
  return a;
}

html_ptr dateedit_render(visual_object* w) {
  auto* e = static_cast<visual_dateedit*>(w);
  web_form* form = w->form;
  bool print = form && form->print_mode;
  bool enabled = w->enabled();
  std::string open_var = navigator_var(nav_of(w), "ctrl_open");
  // Disabled widgets show no calendar. Without a button it is always open; with one it is open
  // only while "ctrl_open" holds this widget's name. The result is kept in the widget because
  // dateedit_changed needs the last rendered state.
  e->calendar_open = !enabled ? 0 : !e->calendar_button ? 1 : open_var == w->name ? 1 : 0;
  bool open = e->calendar_open != 0;
  int active = visual_ajax_active(w) ? 1 : 0;
  std::string name = js_escape(w->name);
  int hours = static_cast<int>(e->time / 1000000), minutes = static_cast<int>(e->time / 10000 % 100);

  // Brings the date into a form the calendar can mark: a day of 0 moves to the first, 20240300 to
  // 20240301. This changes the widget only; the binding is not written here.
  if (e->date != 0) {
    e->date = cut_day(e->date);
    if (day_of(e->date) == 0) e->date += 1;
  }
  int y = year_of(e->date), m = month_of(e->date), d = day_of(e->date);
  // Kept apart from m, because without a date m and d stay 0 and so mark no month or day, while
  // the grid still needs a real month to draw.
  int cal_month_shown = m;

  // Parent of the hidden input and the visible table, so that both are returned as one node. The
  // hidden value starts with an empty command: 5 March 2024 at 14:30 becomes "|5.3.2024|14:30",
  // which dateedit_store can read back unchanged.
  auto node = html_node_new(nullptr, nullptr, nullptr, 0);
  // No date goes back as "-", which the store reads as no date.
  std::string hidden =
      "|" + (e->date == 0 ? std::string("-") : std::to_string(d) + "." + std::to_string(m) + "." + std::to_string(y)) +
      "|" + std::to_string(hours) + ":" + std::to_string(minutes);
  // A refused typed date is shown once more, marked, for the user to mend;
  // the hidden field carries it, so that it is refused again until mended.
  std::string refused = navigator_var(nav_of(w), invalid_var(w));
  if (!refused.empty()) {
    // Removing the variable also stops dateedit_changed from reporting a change on account of this
    // text.
    nav_of(w)->variables.remove(invalid_var(w));
    hidden = "|" + refused + "|" + std::to_string(hours) + ":" + std::to_string(minutes);
  }
  html_node_add_child(*node, html_hidden_input_new(w->name.c_str(), hidden.c_str()));

  // Four rows when open: inputs, year select, months and days. With a one-year range row 1 gets no
  // content.
  html_ptr outer = html_table_new(w->class_style_c(), open && !print ? 4 : 1, 1);
  html_node_set_attr(*outer, "cellpadding", "0");
  html_node_set_attr(*outer, "cellspacing", "0");
  html_ptr inner = html_table_new(nullptr, 1, 3);
  html_node_set_attr(*inner, "cellpadding", "0");
  html_node_set_attr(*inner, "cellspacing", "2");

  bool one_year = e->first_year == e->last_year;
  // Years are padded to four digits by hand, so 987 shows as "0987". The one-year form leaves the
  // year out, which is why the input is 6 characters wide instead of 10.
  std::string date_text = e->date == 0
                              ? (one_year ? "--.--." : "--.--.----")
                              : (one_year ? two(d) + "." + two(m) + "."
                                          : two(d) + "." + two(m) + "." + (y < 1000 ? "0" : "") + (y < 100 ? "0" : "") +
                                                (y < 10 ? "0" : "") + std::to_string(y));
  int size = one_year ? 6 : 10;
  // Printed and disabled widgets show plain text in place of inputs, and no button.
  bool inputs = enabled && !print;
  if (inputs) {
    html_ptr in =
        html_text_input_new(refused.empty() ? "inputelement" : "inputelement invalid", (w->name + "_d_inp").c_str(),
                            size, size, refused.empty() ? date_text.c_str() : refused.c_str(), false);
    std::string change = "cal_inp_date('" + name + "', this.value)";
    if (active) change += "; do_submit_current_ajax_onchange('" + name + "')";
    html_node_set_attr(*in, "onchange", change);
    html_node_set_attr(*in, "onfocus", "select()");
    html_node_set_attr_int(*in, "tabindex", e->date_tab);
    html_table_place_cell(*inner, w->class_style_c(), 0, 0, -1, -1, 1, 1, 2, std::move(in));
  } else {
    html_table_place_cell(*inner, w->class_style_c(), 0, 0, -1, -1, 1, 1, 2,
                          html_text_span(w->class_style_c(), date_text.c_str()));
  }
  // Next free column: the time takes column 1 when present and moves the button to column 2, the
  // last of the three.
  int cell = 1;
  if (e->with_time) {
    std::string time_text = e->date != 0 ? two(hours) + ":" + two(minutes) : "--:--";
    html_ptr t;
    if (inputs) {
      t = html_text_input_new("inputelement", (w->name + "_t_inp").c_str(), 5, 5, time_text.c_str(), false);
      std::string change = "cal_inp_time('" + name + "', this.value)";
      if (active) change += "; do_submit_current_ajax_onchange('" + name + "')";
      html_node_set_attr(*t, "onchange", change);
      html_node_set_attr(*t, "onfocus", "select()");
      html_node_set_attr_int(*t, "tabindex", e->time_tab);
    } else {
      t = html_text_span(w->class_style_c(), time_text.c_str());
    }
    html_table_place_cell(*inner, nullptr, 0, cell++, -1, -1, 1, 1, 2, std::move(t));
  }
  if (e->calendar_button && inputs) {
    // The letter is the opposite of the present state, "c" when open and "o" when closed, matching
    // the commands dateedit_store reads.
    std::string href =
        "javascript:cal_open('" + name + "','" + (open ? "c" : "o") + "'," + std::to_string(active) + ")";
    html_ptr b =
        html_image_link_new("", w->name.c_str(), open ? "/images/bingo_close_off.gif" : "/images/bingo_open_off.gif",
                            open ? "/images/bingo_close_on.gif" : "/images/bingo_open_on.gif", href.c_str(), true);
    html_node_set_class_style(*b, "imgbtn");
    html_table_place_cell(*inner, nullptr, 0, cell, -1, -1, 1, 1, 2, std::move(b));
  }
  html_table_place_cell(*outer, nullptr, 0, 0, -1, -1, 1, 1, 2, std::move(inner));

  if (!print && open) {
    // Without a date the calendar shows today's month, nothing marked; a
    // day or month picked there gives the date.
    if (e->date == 0) {
      const long today = sfl_today();
      y = year_of(today);
      cal_month_shown = month_of(today);
    }
    if (!one_year) {
      auto select = html_node_new("select", "listelement", nullptr, 1);
      html_node_set_attr(*select, "name", w->name + "_year");
      html_node_set_attr(*select, "tabindex", "999");
      html_node_set_attr(*select, "onchange", "cal_year('" + name + "',this.value," + std::to_string(active) + ")");
      auto option = [&](int year) {
        auto o = html_node_new("option", nullptr, std::to_string(year), 1);
        html_node_set_attr_int(*o, "value", year);
        if (year == y) html_node_set_attr(*o, "selected", nullptr);
        html_node_add_child(*select, std::move(o));
      };
      for (int year = e->first_year; year <= e->last_year; ++year) option(year);
      // A set date may lie outside the range, say 1998 in a list from 2014 to 2029. Its year is
      // then added at the end, so that the select shows the right year.
      if (y < e->first_year || y > e->last_year) option(y);
      html_table_place_cell(*outer, nullptr, 1, 0, -1, -1, 1, 1, 2, std::move(select));
    }
    html_ptr months = html_table_new(nullptr, 2, 6);
    html_node_set_attr(*months, "width", "100%");
    for (int k = 1; k <= 12; ++k) {
      std::string text = std::string(loc_text(e->texts, text_key_int("month_name", k).c_str())).substr(0, 3);
      bool selected = k == m;
      html_ptr c =
          selected
              ? html_text_span(nullptr, text.c_str())
              : text_link(text, "cal_month('" + name + "','" + std::to_string(k) + "'," + std::to_string(active) + ")");
      // Two rows of six: January to June fill row 0, and July, k = 7, lands in row 1, column 0.
      html_table_place_cell(*months, selected ? e->selected_class : e->other_class, (k - 1) / 6, (k - 1) % 6, -1, -1, 1,
                            1, 10, std::move(c));
    }
    html_table_place_cell(*outer, nullptr, 2, 0, -1, -1, 1, 1, 2, std::move(months));
    {
      // Hides the outer m on purpose of the grid: from here m is the month shown, which is today's
      // when no date is set.
      const int m = cal_month_shown;
      html_ptr days = html_table_new(nullptr, 7, 7);
      html_node_set_attr(*days, "width", "100%");
      for (int i = 0; i < 7; ++i) {
        std::string text = std::string(loc_text(e->texts, text_key_int("day_name", i).c_str())).substr(0, 2);
        html_table_place_cell(*days, e->heading_class, 0, i, -1, -1, 1, 1, 10, html_text_span(nullptr, text.c_str()));
      }
      int offset = dateedit_first_column(y, m);
      int rows = dateedit_week_rows(y, m);
      int length = days_in_month(y, m);
      // Six week rows are laid out whatever the month needs; rows past the last week get a
      // non-breaking space, so the row count stays the same from month to month.
      for (int r = 1; r <= 6; ++r) {
        for (int c = 0; c < 7; ++c) {
          // March 2024 begins on a Friday, so offset is 4: row 1, column 4 gives 0 + 4 - 4 + 1 =
          // 1, and column 0 gives -3, a blank cell before the 1st.
          int day = (r - 1) * 7 + c - offset + 1;
          html_ptr content;
          const char* cls = e->other_class;
          if (r > rows) {
            content = html_raw_new("&nbsp;");
          } else if (day < 1 || day > length) {
            content = html_text_span(w->class_style_c(), "");
          } else if (day == d) {
            content = html_text_span(nullptr, std::to_string(day).c_str());
            cls = e->selected_class;
          } else {
            content = text_link(std::to_string(day),
                                "cal_day('" + name + "','" + std::to_string(day) + "'," + std::to_string(active) + ")");
          }
          html_table_place_cell(*days, cls, r, c, -1, -1, 1, 1, 10, std::move(content));
        }
      }
      html_table_place_cell(*outer, nullptr, 3, 0, -1, -1, 1, 1, 2, std::move(days));
    }
  }
  html_node_add_child(*node, std::move(outer));
  return node;
}

}  // namespace

int dateedit_first_column(int year, int month) {
  // The weekday counts from Sunday = 0, so Sunday moves to the last column, 6, and the others
  // shift down by one: Friday, 5, becomes 4. A negative answer falls back to column 0.
  int wd = sfl_weekday(make_date(year, month, 1));
  if (wd < 0) return 0;
  return wd == 0 ? 6 : wd - 1;
}

int dateedit_week_rows(int year, int month) {
  // Blank cells before the 1st plus the days. February 2021 starts on a Monday with 28 days and
  // fits 4 rows, March 2024 has 4 + 31 = 35 and needs 5, September 2024 has 6 + 30 = 36 and needs
  // 6.
  int cells = dateedit_first_column(year, month) + days_in_month(year, month);
  return cells < 29 ? 4 : cells <= 35 ? 5 : 6;
}

visual_dateedit* visual_dateedit_new(web_form* form, const char* class_style, const widget_binding& binding,
                                     const char* selected_class, const char* other_class, const char* heading_class,
                                     int with_time, const loc_table* texts) {
  // The class names and texts are kept as pointers, so they must outlive the widget. The widget's
  // destructor releases the binding.
  auto e = std::make_unique<visual_dateedit>();
  e->binding = binding;
  e->selected_class = selected_class;
  e->other_class = other_class;
  e->heading_class = heading_class;
  e->with_time = with_time;
  e->texts = texts;
  int this_year = year_of(sfl_today());
  e->first_year = this_year - 10;
  e->last_year = this_year + 5;
  if (form) {
    // Two tab numbers are taken even when the widget has no time input.
    e->date_tab = form->tab_index++;
    e->time_tab = form->tab_index++;
  }
  // Ownership of the record moves into visual_init, so e must not be used afterwards; the result
  // may be null and is checked before the last callback is set.
  visual_dateedit* r = visual_init(std::move(e), binding_name(binding), form, class_style, dateedit_load,
                                   dateedit_store, dateedit_render);
  if (r) r->changed = dateedit_changed;
  return r;
}

void visual_dateedit_set_year_range(visual_object* w, int first, int last) {
  visual_dateedit* e = as_dateedit(w);
  // An invalid range leaves the old one in force. Equal bounds are allowed and switch to the
  // one-year form, where the year is neither shown nor selectable.
  if (!e || first < 1 || last > 9999 || first > last) return;
  e->first_year = first;
  e->last_year = last;
}

void visual_dateedit_enable_calendar(visual_object* w) {
  // This also ends the always-open calendar: from now on it shows only after the button has opened
  // it.
  if (visual_dateedit* e = as_dateedit(w)) e->calendar_button = 1;
}

void visual_dateedit_set_pair_mode(visual_object* w) {
  // Changes what the binding's accessors must handle, for load and store alike: two 32-bit numbers
  // instead of a text.
  if (visual_dateedit* e = as_dateedit(w)) e->text_mode = 0;
}

}  // namespace nv
