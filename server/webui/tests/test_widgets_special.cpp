// Timeline, bar chart, date edit, upload field, value link, step
// navigation and the table layout of spanning cells.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/sfl/sfl_date.h"
#include "platform/sfl/sfl_symtab.h"
#include "server/core/lang_file.h"
#include "server/webui/barchart.h"
#include "server/webui/dateedit.h"
#include "server/webui/grid.h"
#include "server/webui/navigator.h"
#include "server/webui/smarttext.h"
#include "server/webui/special.h"
#include "server/webui/tests/html_checks.h"
#include "server/webui/web_form.h"

using namespace nv;

namespace {

using test::count_of;
using test::render;

// ---------------------------------------------------------------------------
// Timeline

std::vector<std::uint8_t> timeline_slots;
// The binding's user pointer is the name literal itself, so the name callback just casts it back.
// Loading copies the global timeline_slots whatever the size argument says, so a test sets that
// vector first and then calls visual_load_value.
widget_binding slots_binding(const char* name) {
  widget_binding b;
  b.load = [](void*, void* dest, int) { *static_cast<std::vector<std::uint8_t>*>(dest) = timeline_slots; };
  b.name = [](void* u) { return static_cast<const char*>(u); };
  b.user = const_cast<char*>(name);
  return b;
}

// Each slot is 10 pixels wide here, so a run's cell is 10 times its length. The name is cut to fit
// that width before it is escaped: 20 pixels keep the two characters "<b", which come out as
// "&lt;b" with the entity whole.
TEST(Timeline, RunsBecomeCellsAndNamesAreCutAndEscaped) {
  navigator n;
  visual_timeline* t = visual_timeline_new(n.form.get(), nullptr, slots_binding("tl"), 10, 12, 4, 0, "tc");
  visual_timeline_set_entry(t, 0, 255, 0, 0, "<b>early</b>");
  visual_timeline_set_entry(t, 1, 0, 128, 0, nullptr);
  visual_timeline_set_entry(t, 2, 0, 0, 255, "late");
  visual_timeline_set_entry(t, 2, 1, 1, 1, "other");  // keeps the first name, takes the colour
  // The runs are 0 twice, 1 three times, 255 once and 2 once, giving cells of 20, 30 and 10
  // pixels. No entry is set for 255: it gets no cell, yet it counts in the table width of 7 * 10 =
  // 70.
  timeline_slots = {0, 0, 1, 1, 1, 255, 2};
  visual_load_value(t);
  std::string html = visual_timeline_markup(t);
  EXPECT_EQ(html,
            "<table bgcolor=\"silver\" cellspacing=\"0\" cellpadding=\"0\" width=\"70\"><tr style=\"height:12px\">\n"
            "<td bgcolor=\"#ff0000\" width=\"20\" class=\"tc\">&lt;b</td>\n"
            "<td bgcolor=\"#008000\" width=\"30\" class=\"tc\">&nbsp;</td>\n"
            "<td bgcolor=\"#010101\" width=\"10\" class=\"tc\">l</td>\n"
            "</tr>\n</table>\n");
  // A name of 12 characters in a run of 50 pixels keeps 7.
  visual_timeline_set_entry(t, 3, 0, 0, 0, "twelve chars");
  // One run of five slots makes 5 * 10 = 50 pixels. The seventh character kept is the blank after
  // "twelve".
  timeline_slots = {3, 3, 3, 3, 3};
  visual_load_value(t);
  EXPECT_NE(visual_timeline_markup(t).find(">twelve </td>"), std::string::npos);
  // Without slot values the empty row.
  timeline_slots.clear();
  // The widget works on the values of its last load, so the cleared vector has to be loaded again
  // before the markup can change.
  visual_load_value(t);
  EXPECT_NE(visual_timeline_markup(t).find("width=\"0\"><tr style=\"height:12px\">\n</tr>"), std::string::npos);
}

// The text before the @ becomes the class and the text after it the style; the joined form must
// not reach the page.
TEST(Timeline, ScaleSplitsClassAndStyle) {
  navigator n;
  visual_timeline* t =
      visual_timeline_new(n.form.get(), "scale@font-size:7pt", slots_binding("tl"), 2, 8, 4, 1, nullptr);
  // With 2 pixels a slot, 96 slots are 192 pixels wide. The scale cells are 8 pixels, that is 4
  // slots each, which gives the 24 cells expected below.
  timeline_slots.assign(96, 255);
  visual_load_value(t);
  std::string html = render(t);
  EXPECT_EQ(count_of(html, "<td class=\"scale\" style=\"font-size:7pt\" width=\"8\">"), 24) << html;
  EXPECT_NE(html.find(">23</td>"), std::string::npos);
  // The labels end at 23, one below the number of cells, because they count from 0.
  EXPECT_EQ(html.find(">24</td>"), std::string::npos);
  EXPECT_EQ(html.find("scale@"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Bar chart

std::string clicked_key;
// Records the key so that a test can tell whether the handler ran and with what. The 1 it returns
// is what visual_store_value is expected to hand back.
int bar_click(navigator*, const char* key) {
  clicked_key = key;
  return 1;
}

// Percentages are cut, not rounded: 2 of 3 is 66.67 and gives 66. A maximum of 0 and a negative
// value both give 0.
TEST(BarChart, FillPercentages) {
  struct Case {
    double value, maximum;
    int p;
  } cases[] = {{5, 10, 50}, {10, 10, 100}, {0, 0, 0}, {3, 0, 0}, {-4, 4, 0}, {1, 3, 33}, {2, 3, 66}};
  for (const Case& c : cases) EXPECT_EQ(barchart_fill_percent(c.value, c.maximum), c.p) << c.value << "/" << c.maximum;
}

TEST(BarChart, ZeroAndNegativeValuesNeverDivideByZero) {
  navigator n;
  visual_barchart* zero = visual_barchart_new(n.form.get(), nullptr, 1, 200, 100, 10);
  visual_barchart_add_bar(zero, "a", "A", "0", 0, "red", nullptr);
  // Adding a bar returns the number of bars so far, hence 2 for the second one.
  EXPECT_EQ(visual_barchart_add_bar(zero, "b", "B", "0", 0, "red", nullptr), 2);
  std::string html = render(zero);
  // Each of the two zero bars leaves one blank cell, and no coloured cell is written for a bar
  // that fills 0 percent.
  EXPECT_EQ(count_of(html, "&nbsp;\n</td>"), 2) << html;
  EXPECT_EQ(html.find("bgcolor"), std::string::npos);
  visual_barchart* neg = visual_barchart_new(n.form.get(), nullptr, 1, -50, 100, 10);
  visual_barchart_add_bar(neg, "a", "A", "-2", -2, "red", nullptr);
  visual_barchart_add_bar(neg, "b", "B", "4", 4, "blue", nullptr);
  visual_barchart_add_bar(neg, "c", "C", "-8", -8, "red", nullptr);
  // The maximum is taken over absolute values: -2, 4 and -8 give 8, although the largest value is
  // 4.
  EXPECT_EQ(neg->maximum, 8);
  html = render(neg);
  EXPECT_NE(html.find("width=\"50%\""), std::string::npos) << html;
  // The blue bar is 4 of 8, so a coloured cell of 50% is followed by an empty one for the other
  // 50%.
  EXPECT_NE(html.find("<td width=\"50%\" bgcolor=\"blue\">&nbsp;</td><td width=\"50%\">"), std::string::npos) << html;
  // Both red bars are negative and fill 0 percent, so their colour never appears in the markup.
  EXPECT_EQ(html.find("bgcolor=\"red\""), std::string::npos);
}

TEST(BarChart, TextsEscapedAndClicksOnlyForKnownKeys) {
  navigator n;
  web_form* f = n.form.get();
  visual_barchart* c = visual_barchart_new(f, "chart", 0, 120, 100, 20);
  visual_barchart_set_values_hidden(c, 0);
  // Every text argument holds characters that are special in HTML, and the key adds a quote and a
  // closing script tag for the JavaScript string it ends up in.
  visual_barchart_add_bar(c, "k'1</script>", "<Jan>", "3 \"calls\"", 3, "#ff0000\"><b", "bar");
  visual_barchart_set_click(c, bar_click);
  std::string html = render(c);
  EXPECT_NE(html.find("style=\"height:120px\""), std::string::npos) << html;
  EXPECT_NE(html.find("title=\"3 &quot;calls&quot;\""), std::string::npos) << html;
  EXPECT_NE(html.find("bgcolor=\"#ff0000&quot;&gt;&lt;b\""), std::string::npos) << html;
  EXPECT_NE(html.find("&lt;Jan&gt;</a>"), std::string::npos) << html;
  // The key is escaped twice. As a JavaScript string its quote becomes \' and its angle brackets
  // \x3c and \x3e; then the attribute escaping turns each quote into &#39;.
  EXPECT_NE(html.find("do_submit(&#39;" + c->name + "&#39;,%20&#39;k\\&#39;1\\x3c/script\\x3e&#39;)"),
            std::string::npos)
      << html;
  // This catches the <b from the colour argument in raw form, but it would also match any tag of
  // the chart's own that starts with b.
  EXPECT_EQ(html.find("<b"), std::string::npos);
  // One hidden input per chart, however often it renders.
  render(c);
  // The chart has now been rendered twice; the third time runs as an ajax answer, which must not
  // add another hidden input either.
  f->ajax_running = 1;
  render(c);
  f->ajax_running = 0;
  EXPECT_EQ(f->form_nodes.size(), 1u);
  clicked_key.clear();
  // A key that belongs to no bar returns 0 and does not reach the handler, so clicked_key keeps
  // the empty text set just before.
  EXPECT_EQ(visual_store_value(c, "other"), 0);
  EXPECT_EQ(clicked_key, "");
  // The posted key is compared in its raw form; the escaping exists only in the markup.
  EXPECT_EQ(visual_store_value(c, "k'1</script>"), 1);
  EXPECT_EQ(clicked_key, "k'1</script>");
  visual_barchart_set_values_hidden(c, 1);
  EXPECT_EQ(c->values_hidden, 1);
}

// ---------------------------------------------------------------------------
// Date edit

struct DateStore {
  std::string text = "2008-01-31";
  // The pair is used instead of the text once a date edit is in pair mode. Its first number is the
  // date written as yyyymmdd, such as 20080131.
  int pair[2] = {0, 0};
  // Counts the store calls in both modes, so a refused input can be told from one that stored the
  // same value again.
  int stores = 0;
};

// The binding owns a small record and frees it through free_fn, but it only borrows the DateStore
// and the name. Freeing does not touch the store, so a DateStore declared after the navigator may
// be destroyed before it.
widget_binding date_binding(DateStore* s, const char* name) {
  struct user {
    DateStore* s;
    const char* name;
  };
  widget_binding b;
  b.user = new user{s, name};
  b.free_fn = [](void* u) { delete static_cast<user*>(u); };
  b.name = [](void* u) { return static_cast<user*>(u)->name; };
  // The size argument tells what dest points at: two ints for BIND_SIZE_PAIR, otherwise a
  // bound_text. Casting without this check would write the wrong type.
  b.load = [](void* u, void* dest, int size) {
    DateStore* s = static_cast<user*>(u)->s;
    if (size == BIND_SIZE_PAIR)
      std::memcpy(dest, s->pair, 8);
    else
      *static_cast<bound_text*>(dest) = s->text;
  };
  // In text mode the value arrives as a C string, not as the bound_text that load fills. The 8
  // bytes of pair mode are the two ints of DateStore::pair.
  b.store = [](void* u, const void* v, int size) {
    DateStore* s = static_cast<user*>(u)->s;
    ++s->stores;
    if (size == BIND_SIZE_PAIR)
      std::memcpy(s->pair, v, 8);
    else
      s->text = static_cast<const char*>(v);
  };
  return b;
}

// A posted value reads command|date|time, where the command is D, M or Y with a number, or o.
// Changing month or year shortens the day to the new month's length, so M2 turns 2008-01-31 into
// 2008-02-29. A day given directly is not shortened: D29 in February 2007 is refused.
TEST(DateEdit, StoreCommands) {
  struct Case {
    const char* start;
    const char* posted;
    const char* stored;  // null: refused, nothing stored
  } cases[] = {
      {"2008-01-31", "M2||", "2008-02-29"},
      {"2007-01-31", "M2||", "2007-02-28"},
      {"2007-03-15", "D31||", "2007-03-31"},
      {"2007-02-15", "D29||", nullptr},
      {"2007-03-15", "D40||", nullptr},
      {"2007-03-15", "D0||", nullptr},
      {"2007-03-15", "M13||", nullptr},
      {"2007-03-15", "M0||", nullptr},
      {"2007-03-15", "Mx||", nullptr},
      {"2007-03-15", "Y0||", nullptr},
      {"2008-02-29", "Y2007||", "2007-02-28"},
      {"2007-03-15", "Y1990||", nullptr},  // outside the year list
      {"2007-03-15", "|24.12.2009|", "2009-12-24"},
      {"2007-03-15", "|31.02.2009|", nullptr},  // not a date: refused
      {"2007-03-15", "|-|", ""},                // no date: the empty text
      {"2007-03-15", "o", nullptr},
      // A typed date is taken before the calendar's command.
      {"2007-03-15", "M5|24.12.2009|", "2009-05-24"},
      {"2007-03-15", "D3|24.12.2009|", "2009-12-03"},
      {"2007-03-15", "M5|31.02.2009|", nullptr},
      // An empty binding stays empty; a date typed into it is taken.
      {"", "||", ""},
      {"", "|31.02.2009|", nullptr},
      {"", "|24.12.2009|", "2009-12-24"},
  };
  // Each case has its own navigator and store, so the message count and the store count both start
  // at 0.
  for (const Case& c : cases) {
    navigator n;
    DateStore s;
    s.text = c.start;
    visual_dateedit* e =
        visual_dateedit_new(n.form.get(), nullptr, date_binding(&s, "d"), "sel", "oth", "head", 0, nullptr);
    // Years 2000 to 2010 are allowed, which lets Y2007 through and makes Y1990 a refused command.
    visual_dateedit_set_year_range(e, 2000, 2010);
    // The command changes only one part of the date. The other parts come from the loaded value,
    // as the day 31 does for M2.
    visual_load_value(e);
    visual_store_value(e, c.posted);
    if (c.stored) {
      // Exactly one store is expected, even when a typed date and a command arrive together as in
      // M5|24.12.2009|.
      EXPECT_EQ(s.stores, 1) << c.posted;
      EXPECT_EQ(s.text, c.stored) << c.start << " " << c.posted;
    } else {
      EXPECT_EQ(s.stores, 0) << c.start << " " << c.posted;
    }
    // A typed text that is no date is told in the message panel.
    const bool typed_no_date = std::string(c.posted).find("31.02.") != std::string::npos;
    // Only the typed 31.02.2009 leaves a message. Refused commands such as D40 or Mx are dropped
    // without one.
    EXPECT_EQ(n.log.count(), typed_no_date ? 1u : 0u) << c.start << " " << c.posted;
  }
}

TEST(DateEdit, TimesPairModeOneYearAndDisabled) {
  navigator n;
  web_form* f = n.form.get();
  DateStore s;
  s.text = "2007-10-26 10:26:29";
  visual_dateedit* e = visual_dateedit_new(f, nullptr, date_binding(&s, "dt"), nullptr, nullptr, nullptr, 1, nullptr);
  visual_load_value(e);
  // The date is year * 10000 + month * 100 + day. The time is built the same way with two more
  // digits after the seconds, so 10:26:29 is 10262900.
  EXPECT_EQ(e->date, 20071026);
  EXPECT_EQ(e->time, 10262900);
  // A dash in the time part means no time and is stored as 00:00:00, while the typed date is still
  // taken.
  visual_store_value(e, "|27.10.2007|-");
  EXPECT_EQ(s.text, "2007-10-27 00:00:00");
  // Hours may be typed with one digit and seconds left out: 8:05 is stored as 08:05:00.
  visual_store_value(e, "|27.10.2007|8:05");
  EXPECT_EQ(s.text, "2007-10-27 08:05:00");
  // Pair mode.
  DateStore p;
  p.pair[0] = 20080131;
  visual_dateedit* q = visual_dateedit_new(f, nullptr, date_binding(&p, "pq"), nullptr, nullptr, nullptr, 0, nullptr);
  visual_dateedit_set_pair_mode(q);
  visual_load_value(q);
  // The separators may be missing when only a command is posted. The day is again shortened, from
  // 31 January to 29 February 2008.
  visual_store_value(q, "M2");
  EXPECT_EQ(p.pair[0], 20080229);
  // One year: dates of that year whatever is posted; the input shows day and month.
  DateStore o;
  o.text = "2007-03-01";
  visual_dateedit* one =
      visual_dateedit_new(f, nullptr, date_binding(&o, "one"), nullptr, nullptr, nullptr, 0, nullptr);
  // An equal first and last year switches the field to one-year behaviour: the year is left out of
  // the input, which then needs only the 6 characters of "01.03.".
  visual_dateedit_set_year_range(one, 2007, 2007);
  visual_load_value(one);
  EXPECT_NE(render(one).find("name=\"one_d_inp\" size=\"6\" maxlength=\"6\" value=\"01.03.\""), std::string::npos);
  // The typed 1999 is replaced by 2007 instead of being refused, and the next post shows that the
  // year may be missing altogether.
  visual_store_value(one, "|05.04.1999|");
  EXPECT_EQ(o.text, "2007-04-05");
  visual_store_value(one, "|06.04.|");
  EXPECT_EQ(o.text, "2007-04-06");
  // A disabled date edit stores nothing.
  visual_set_enabled(one, false);
  // The two stores above have been counted already, so the counter is reset before the disabled
  // field is tried.
  o.stores = 0;
  EXPECT_EQ(visual_store_value(one, "|07.04.2007|"), 0);
  EXPECT_EQ(o.stores, 0);
  // The default year list is a window around this year.
  int year = static_cast<int>(sfl_today() / 10000);
  // The first field is used because it never had a range set; the other one was narrowed to 2007
  // above.
  EXPECT_LE(e->first_year, year);
  EXPECT_GE(e->last_year, year);
}

// The column counts from 0 for Monday. The rows are column plus days, divided by 7 and rounded up:
// June 2008 has 6 + 30 = 36 and needs 6 rows, February 2009 has 6 + 28 = 34 and needs 5.
TEST(DateEdit, WeekRowsPerMonth) {
  struct Case {
    int year, month, column, rows;
  } cases[] = {
      {2010, 2, 0, 4},   // 1 February 2010 is a Monday, 28 days
      {2009, 2, 6, 5},   // a Sunday
      {2008, 6, 6, 6},   // a Sunday with 30 days
      {2007, 10, 0, 5},  // a Monday with 31 days
      {2008, 3, 5, 6},   // a Saturday with 31 days
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dateedit_first_column(c.year, c.month), c.column) << c.year << "-" << c.month;
    EXPECT_EQ(dateedit_week_rows(c.year, c.month), c.rows) << c.year << "-" << c.month;
  }
}

TEST(DateEdit, CalendarMarkup) {
  navigator n;
  // The date edit gets the address of this table, so the table must live for as long as the widget
  // renders. Full names are put in; the calendar shows "Feb" and "Mo".
  loc_table texts;
  texts.add("month_name_2", "February");
  texts.add("day_name_0", "Monday");
  DateStore s;
  s.text = "2010-02-10";
  visual_dateedit* e =
      visual_dateedit_new(n.form.get(), "cal", date_binding(&s, "c'x"), "sel", "oth", "head", 0, &texts);
  // The range ends one year before the date shown, which forces the list to add 2010 itself.
  // Without that entry the select could not show the current year.
  visual_dateedit_set_year_range(e, 2005, 2009);
  visual_load_value(e);
  std::string html = render(e);
  // The hidden value uses the same command|date|time form that is posted back. Its command is
  // empty and its numbers have no leading zeros.
  EXPECT_NE(html.find("name=\"c&#39;x\" value=\"|10.2.2010|0:0\""), std::string::npos) << html;
  EXPECT_NE(html.find("onchange=\"cal_inp_date(&#39;c\\&#39;x&#39;, this.value)\""), std::string::npos);
  EXPECT_NE(html.find("class=\"sel\""), std::string::npos);
  EXPECT_NE(html.find("class=\"sel\">Feb\n"), std::string::npos) << html;
  EXPECT_NE(html.find("class=\"head\">Mo\n"), std::string::npos);
  EXPECT_NE(html.find("javascript:cal_day(&#39;c\\&#39;x&#39;,&#39;28&#39;,0)"), std::string::npos);
  // February 2010 ends on the 28th, so there must be no link for a 29th.
  EXPECT_EQ(html.find("cal_day(&#39;c\\&#39;x&#39;,&#39;29&#39;"), std::string::npos);
  // Year list 2005-2009 and the date's own year appended.
  EXPECT_NE(html.find("<option value=\"2009\">2009</option><option value=\"2010\" selected>2010</option>"),
            std::string::npos)
      << html;
  // February 2010 has 4 week rows: rows 5 and 6 are filled (and the two
  // unused cells of the input row).
  EXPECT_EQ(count_of(html, "&nbsp;"), 14 + 2);
  // With the calendar button it opens through ctrl_open; print mode shows text only.
  visual_dateedit_enable_calendar(e);
  html = render(e);
  // Once the button is enabled the calendar starts closed, so the day links are gone until it is
  // opened.
  EXPECT_EQ(html.find("cal_day"), std::string::npos);
  EXPECT_NE(html.find("cal_open(&#39;c\\&#39;x&#39;,&#39;o&#39;,0)"), std::string::npos) << html;
  // The command o stores no date but opens the calendar. The button then offers c in place of o.
  visual_store_value(e, "o");
  html = render(e);
  EXPECT_NE(html.find("cal_open(&#39;c\\&#39;x&#39;,&#39;c&#39;,0)"), std::string::npos);
  EXPECT_NE(html.find("cal_day"), std::string::npos);
  // The calendar is still open here, so this also shows that print mode overrides the open state.
  n.form->print_mode = 1;
  html = render(e);
  EXPECT_EQ(html.find("<input type=\"text\""), std::string::npos);
  EXPECT_EQ(html.find("cal_"), std::string::npos);
  // The printed date has leading zeros, unlike the 10.2.2010 in the hidden value.
  EXPECT_NE(html.find(">10.02.2010</span>"), std::string::npos) << html;
}

// ---------------------------------------------------------------------------
// Upload field, value link

int uploads = 0;
std::string uploaded;
// The result of the take is checked first, so a call that finds no upload leaves the counter and
// the text alone.
void upload_handler(visual_object* w) {
  std::string data;
  if (visual_upload_take(w, &data, nullptr)) {
    ++uploads;
    uploaded = data;
  }
}

TEST(Upload, FormAfterMainFormAndFileTakenOnce) {
  navigator n;
  web_form* f = n.form.get();
  visual_upload_field* u =
      visual_upload_field_new(f, "up@width:100%", "/app?x=1&y=2", "image/*", "File <1>", "Send \"it\"");
  // In place an empty block; the form follows the main form with the script
  // that moves it into that block.
  EXPECT_EQ(render(u), "<div class=\"uploadslot\" id=\"slot_upload_" + u->name + "\"></div>");
  // This must be an ASSERT because the next line reads element 0.
  ASSERT_EQ(f->after_nodes.size(), 1u);
  std::string html = html_node_to_string(*f->after_nodes[0]);
  EXPECT_EQ(
      html,
      "<form name=\"upload\" method=\"post\" action=\"/app?x=1&amp;y=2\" enctype=\"multipart/form-data\" id=\"upload_" +
          u->name +
          "\">"
          "<table class=\"up\" style=\"width:100%\"><tr><td>File &lt;1&gt;</td><td><input type=\"file\" "
          "name=\"userfile\" accept=\"image/*\"></td><td><input type=\"submit\" value=\"Send &quot;it&quot;\">"
          "</td></tr></table><input type=\"hidden\" name=\"post_cookie\" value=\"" +
          std::to_string(f->post_cookie) +
          "\"></form>"
          "<script type=\"text/javascript\">nv_place_upload('" +
          u->name + "');</script>");
  // Only the address is compared; the handler does not read the number.
  int data = 7;
  visual_upload_set_handler(u, upload_handler, &data);
  EXPECT_EQ(visual_upload_handler_data(u), &data);
  // The explicit length is needed because the first byte is zero: as a C string the data would end
  // at once and be empty.
  n.variables.set("upload_data", std::string_view("\0\x01\xff", 3));
  uploads = 0;
  form_load_widget_values(f);
  // The second load must not deliver the same file again, since the first one took it out; the
  // counter therefore stays at 1.
  form_load_widget_values(f);
  EXPECT_EQ(uploads, 1);
  EXPECT_EQ(uploaded, std::string("\0\x01\xff", 3));
}

int link_clicks = 0;
// The two different results let the test see that visual_handle_event passes on what the handler
// returned.
int link_click(navigator*, void*, const char* t) {
  ++link_clicks;
  return std::strcmp(t, "1") == 0 ? 2 : 1;
}

TEST(ValueLink, KeyEscapedAndTargets) {
  navigator n;
  web_form* f = n.form.get();
  // The pages must exist before the click, because the link's target "files" names one of them.
  for (const char* p : {"top", "files"}) navigator_add_page(&n, navigator_page_new(p, p, "s", nullptr, nullptr, 0));
  visual_file_link* l =
      visual_file_link_new(f, "flink", "a<b>", nullptr, nullptr, "fl", "it's\\</script>", "files", link_click, nullptr);
  std::string html = render(l);
  // The key it's\</script> gets a backslash before the quote and before its own backslash, and
  // \x3c and \x3e for the brackets. Only then are the quotes turned into &#39; for the attribute.
  EXPECT_NE(html.find("href=\"javascript:do_submit(&#39;fl&#39;,%20&#39;it\\&#39;s\\\\\\x3c/script\\x3e&#39;)\""),
            std::string::npos)
      << html;
  EXPECT_NE(html.find("a&lt;b&gt;</a>"), std::string::npos) << html;
  link_clicks = 0;
  // An empty event text is no click: it returns 0 without calling the handler, which is why
  // link_clicks is 1 after both calls.
  EXPECT_EQ(visual_handle_event(l, ""), 0);
  EXPECT_EQ(visual_handle_event(l, "1"), 2);
  EXPECT_EQ(link_clicks, 1);
  // The click only records the target in pending; it does not change the page yet.
  EXPECT_EQ(*n.pending, "files");
  visual_file_link* fw =
      visual_file_link_new(f, nullptr, "x", nullptr, nullptr, "fw", "k", "/download?f=1", nullptr, nullptr);
  // This target is a path and not a page, so it goes into the navigator variable "forward". With
  // no handler the event returns 0.
  EXPECT_EQ(visual_handle_event(fw, "1"), 0);
  EXPECT_EQ(navigator_var(&n, "forward"), "/download?f=1");
}

// ---------------------------------------------------------------------------
// Step navigation

int unavailable(navigator_page*) { return 0; }

TEST(PageSequence, StepsSkipUnavailablePages) {
  // The tags \raw and \wizard used below need this registration, and the release at the end of the
  // test is its counterpart.
  tpltags_register();
  navigator n;
  for (const char* p : {"a", "b", "c", "d"})
    navigator_add_page(&n, navigator_page_new(p, std::string("Title ") + p, "s", nullptr, nullptr, 0));
  // Page c exists but reports itself unavailable, while "missing" in the list below has no page at
  // all. Both must be passed over.
  navigator_find_page(&n, "c")->available = unavailable;
  // The test does not free the sequence itself: further down it goes to the navigator together
  // with a function that frees it.
  page_sequence* s = page_sequence_new(&n, "All \\raw{<b>done</b>}", "Step %i of %i");
  for (const char* p : {"a", "b", "c", "missing", "d"}) page_sequence_add(s, p);
  page_sequence_position first = page_sequence_locate(s, "a");
  EXPECT_EQ(first.step, 1);
  // Five names are listed, but only a, b and d can be reached, so the count is 3.
  EXPECT_EQ(first.count, 3);
  EXPECT_FALSE(first.previous);
  EXPECT_EQ(*first.next, "b");
  page_sequence_position last = page_sequence_locate(s, "d");
  EXPECT_EQ(last.step, 3);
  // Going back from d passes over both "missing" and c.
  EXPECT_EQ(*last.previous, "b");
  EXPECT_FALSE(last.next);
  // A page that cannot be reached has no step number, even though it is in the list.
  EXPECT_EQ(page_sequence_locate(s, "c").step, -1);
  // Each %i takes the next number and %% becomes a single percent sign. Other sequences such as %s
  // stay as they are.
  EXPECT_EQ(page_sequence_step_text("Step %i of %i %s %%", 2, 3), "Step 2 of 3 %s %");
  std::string html = render(page_sequence_nav_new(s, "a", "grid", "img", "txt", "btn", "images/wiz.gif"));
  EXPECT_NE(html.find("Step 1 of 3"), std::string::npos);
  EXPECT_NE(html.find("Title b"), std::string::npos);
  // The first step has nothing before it, so the arrow for the previous page is left out.
  EXPECT_EQ(html.find("arrow_u"), std::string::npos);
  EXPECT_NE(html.find("rowspan=\"3\" class=\"img\""), std::string::npos) << html;
  html = render(page_sequence_nav_new(s, "d", "grid", "img", "txt", "btn", nullptr));
  EXPECT_NE(html.find("arrow_u"), std::string::npos);
  // On the last step the closing text takes the place of the next page, and its \raw part reaches
  // the page unescaped.
  EXPECT_NE(html.find("All <b>done</b>"), std::string::npos) << html;
  EXPECT_EQ(html.find("arrow_d"), std::string::npos);
  // The smart text tag shows it from the named navigator data.
  navigator_set_data(&n, "wiz", s, [](void* p) { page_sequence_free(static_cast<page_sequence*>(p)); });
  // The jump only takes effect in navigator_apply_jump. The tag finds its step from the current
  // page, so without both calls it would not show step 2.
  navigator_jump(&n, "b", 0);
  navigator_apply_jump(&n);
  html = render(visual_smarttext_new(n.form.get(), nullptr, "\\wizard{wiz}", nullptr, nullptr));
  EXPECT_NE(html.find("Step 2 of 3"), std::string::npos) << html;
  EXPECT_EQ(html.find("wizard-error"), std::string::npos);
  tpltags_release();
}

// ---------------------------------------------------------------------------
// Layout of spanning cells

TEST(TableLayout, CellsSpanningRowsAndColumns) {
  html_ptr t = html_table_new(nullptr, 3, 3);
  // The cell at row 0, column 0 takes two rows and two columns, so it covers three neighbours. Of
  // the 9 places 9 - 3 = 6 are written as cells.
  html_table_place_cell(*t, nullptr, 0, 0, -1, -1, 2, 2, 3, html_raw_new("big"));
  EXPECT_TRUE(html_table_cell_covered(*t, 1, 1));
  EXPECT_TRUE(html_table_cell_covered(*t, 0, 1));
  // Column 2 lies just outside the span, so this place keeps a cell of its own.
  EXPECT_FALSE(html_table_cell_covered(*t, 1, 2));
  std::string html = html_node_to_string(*t);
  // Rows hold 2, 1 and 3 cells.
  EXPECT_EQ(count_of(html, "<td"), 6) << html;
  navigator n;
  visual_grid* g = visual_grid_new(n.form.get(), nullptr, -1, "g");
  grid_row* r1 = visual_grid_add_row(g);
  // This cell reaches into the second row, where its place must not be filled again. The grid
  // therefore writes three cells, and r2 moves beside "tall".
  visual_grid_add_cell(g, r1, -1, -1, 1, 2, 0, visual_label_new(n.form.get(), nullptr, "tall", false), nullptr);
  visual_grid_add_cell(g, r1, -1, -1, 1, 1, 0, visual_label_new(n.form.get(), nullptr, "r1", false), nullptr);
  grid_row* r2 = visual_grid_add_row(g);
  visual_grid_add_cell(g, r2, -1, -1, 1, 1, 0, visual_label_new(n.form.get(), nullptr, "r2", false), nullptr);
  html = render(g);
  EXPECT_EQ(count_of(html, "<td"), 3) << html;
  EXPECT_NE(html.find("r2"), std::string::npos) << html;
}

}  // namespace
