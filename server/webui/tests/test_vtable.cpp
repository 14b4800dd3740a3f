// The visual table: paging, the columns of a tab, row copy into enabled
// (and with force into disabled) widgets, print mode once per tab, and the
// posted commands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sfl/sfl_symtab.h"
#include "server/webui/barchart.h"
#include "server/webui/button.h"
#include "server/webui/combo.h"
#include "server/webui/navigator.h"
#include "server/webui/vtable.h"
#include "server/webui/tests/html_checks.h"
#include "server/webui/web_form.h"

using namespace nv;

namespace {

using test::count_of;
using test::render;

// Rows of a name label and three line edits bound to "v_<row>_<col>";
// header: the name under every tab, two columns under tab 3, one under tab 5.
visual_table* make_table(navigator& n, int rows, int per_page) {
  // The form comes from the navigator, and so do the variables behind the edits, which is why the
  // tests can check a table's effects through navigator_var.
  web_form* f = n.form.get();
  visual_table* t = visual_table_new(f, nullptr, "t", per_page);
  // The number before the tab is the count of columns a header covers. Name takes column 0, Three
  // columns 1 and 2, Five column 3, so v_<row>_1 and v_<row>_2 belong to tab 3 and v_<row>_3 to
  // tab 5.
  visual_table_add_header_text(t, "Name", nullptr, 1, vtable_all_tabs);
  visual_table_add_header_text(t, "Three", nullptr, 2, 3);
  visual_table_add_header_text(t, "Five", nullptr, 1, 5);
  for (int r = 0; r < rows; ++r) {
    vtable_row* row = visual_table_add_row(t, ("row <" + std::to_string(r) + ">").c_str());
    visual_table_row_add_text(row, ("R" + std::to_string(r)).c_str(), nullptr);
    for (int c = 1; c <= 3; ++c) {
      std::string var = "v_" + std::to_string(r) + "_" + std::to_string(c);
      // The last argument is the row span, 1 here; CellsSpanningRowsAndTheWidestRow passes 2.
      visual_table_row_add_cell(
          row, visual_lineedit_new(f, nullptr, navigator_text_binding(&n, var.c_str()), 4, -1, nullptr), nullptr, -1, 2,
          1, 1);
    }
  }
  return t;
}

// Posted jumps carry the first row to show, not a page number: with ten per page, "j20" opens rows
// 20 to 24. The same number is kept in the navigator variable "vtab_p_t".
TEST(VisualTable, PagesOfTenOverTwentyFiveRows) {
  navigator n;
  visual_table* t = make_table(n, 25, 10);
  std::string html = render(t);
  EXPECT_NE(html.find("name=\"v_9_1\""), std::string::npos);
  EXPECT_EQ(html.find("name=\"v_10_1\""), std::string::npos);
  // Counts are 2 because the paging controls appear twice in the output. On the first page both
  // "up" images are the disabled ones, and both "down" links jump to row 10.
  EXPECT_EQ(count_of(html, "/images/page_up_dis.gif"), 2);
  EXPECT_EQ(count_of(html, "do_submit(&#39;t&#39;,%20&#39;j10&#39;)"), 2) << html;
  visual_store_value(t, "j20");
  EXPECT_EQ(navigator_var(&n, "vtab_p_t"), "20");
  html = render(t);
  EXPECT_NE(html.find("name=\"v_24_1\""), std::string::npos);
  EXPECT_EQ(html.find("name=\"v_19_1\""), std::string::npos);
  EXPECT_EQ(count_of(html, "/images/page_down_dis.gif"), 2);
  // From row 20 the link back leads to 20 - 10 = 10, so the same target now belongs to the "up"
  // controls.
  EXPECT_EQ(count_of(html, "j10&#39;)"), 2);
  // Beyond the rows: the last page (rows 20 to 24); negative: refused.
  visual_store_value(t, "j900");
  EXPECT_EQ(t->first_row, 20);
  EXPECT_EQ(navigator_var(&n, "vtab_p_t"), "20");
  EXPECT_EQ(visual_store_value(t, "j-3"), 0);
  EXPECT_EQ(t->first_row, 20);
  // A new table reads the page from the navigator.
  navigator_set_var(&n, "vtab_p_t", "10");
  // Clearing the form lets a second table named "t" be built in it. The navigator variable
  // outlasts this, and the new table starts at row 10. The old pointer t is not used again.
  form_clear(n.form.get());
  EXPECT_EQ(make_table(n, 25, 10)->first_row, 10);
}

TEST(VisualTable, TabsShowTheirColumns) {
  navigator n;
  visual_table* t = make_table(n, 2, 0);
  visual_table_add_tab(t, "Three", 3);
  visual_table_add_tab(t, "Five", 5);
  // The variable "tab" holds the current tab, and 5 is the default while it is unset, so the first
  // render shows column 3 and hides columns 1 and 2.
  visual_table_add_tabs(t, "tab", 5, 0);
  std::string html = render(t);
  EXPECT_EQ(html.find("v_0_1"), std::string::npos);
  EXPECT_EQ(html.find("v_0_2"), std::string::npos);
  EXPECT_NE(html.find("v_0_3"), std::string::npos);
  EXPECT_NE(html.find(">R0"), std::string::npos);
  navigator_set_var(&n, "tab", "3");
  html = render(t);
  EXPECT_NE(html.find("v_0_1"), std::string::npos);
  EXPECT_NE(html.find("v_0_2"), std::string::npos);
  EXPECT_EQ(html.find("v_0_3"), std::string::npos);
  navigator_set_var(&n, "tab", "77");  // not a tab: the first
  // An unknown value falls back to the first tab added, 3, and not to the default 5.
  EXPECT_EQ(visual_table_current_tab(t), 3);
  // Print mode: once per tab, each with only its columns.
  n.form->print_mode = 1;
  html = render(t);
  EXPECT_EQ(count_of(html, "<table"), 2);
  EXPECT_EQ(count_of(html, "v_0_"), 0);            // line edits print as text
  EXPECT_EQ(count_of(html, ">Three"), 2) << html;  // the tab's title and its header
  EXPECT_EQ(count_of(html, ">Five"), 2);
}

// Copying takes two steps. "c<row>" records the source row in "vtab_c_t", and the next render
// offers target rows and columns in place of the table; event "D" then copies according to the
// posted fields and clears the variable.
TEST(VisualTable, RowCopyIntoChosenRowsAndColumns) {
  for (int force : {0, 1}) {
    navigator n;
    web_form* f = n.form.get();
    visual_table* t = make_table(n, 4, 0);
    visual_table_enable_row_copy(t, force, nullptr);
    std::string html = render(t);
    EXPECT_EQ(count_of(html, "src=\"/images/tab_copy_off.gif\""), 4);
    EXPECT_NE(html.find("do_submit(&#39;t&#39;,%20&#39;c2&#39;)"), std::string::npos);
    for (int c = 1; c <= 3; ++c) navigator_set_var(&n, "v_0_" + std::to_string(c), "src" + std::to_string(c));
    // The source values were set as navigator variables, so they are loaded into the widgets
    // before the copy starts.
    form_load_widget_values(f);
    // This disables one cell of target row 3, so that the two passes of the loop differ in exactly
    // that cell.
    visual_set_enabled(form_find_widget(f, "v_3_1"), false);
    EXPECT_EQ(visual_store_value(t, "c9"), 0);  // not a row of the table
    visual_store_value(t, "c0");
    EXPECT_EQ(navigator_var(&n, "vtab_c_t"), "0");
    html = render(t);
    EXPECT_NE(html.find("name=\"vt_lb_t\" multiple"), std::string::npos) << html;
    // Options are labelled with the names given to visual_table_add_row, escaped for HTML. Source
    // row 0 is left out, as it can't be its own target.
    EXPECT_NE(html.find(">row &lt;1&gt;</option>"), std::string::npos);
    EXPECT_EQ(html.find(">row &lt;0&gt;</option>"), std::string::npos);
    // Column boxes are numbered from 1, matching the edits after the name label, and start out
    // checked.
    EXPECT_NE(html.find("id=\"vt_cb_1_t\" value=\"1\" checked"), std::string::npos);
    EXPECT_NE(html.find("cb_select_all(&#39;vt_cb_1_t|vt_cb_2_t|vt_cb_3_t&#39;, 1)"), std::string::npos) << html;
    EXPECT_EQ(html.find("page_"), std::string::npos);
    // Copy columns 1 and 3 into rows 2 and 3 (and a row 7 that is not there).
    sfl_symtab* posted = sfl_symtab_new();
    // Each chosen row number stands between its own pair of bars. A column left unchecked is
    // simply absent from the post, as vt_cb_2_t is here.
    sfl_symtab_put(posted, "vt_lb_d_t", "|2||3||7|");
    sfl_symtab_put(posted, "vt_cb_1_t", "1");
    sfl_symtab_put(posted, "vt_cb_3_t", "1");
    f->posted = posted;
    visual_handle_event(t, "D");
    // The test owns the symbol table and the form only points to it, so the pointer is reset
    // before the delete; otherwise the form would keep a dangling one.
    f->posted = nullptr;
    sfl_symtab_delete(posted);
    EXPECT_EQ(navigator_var(&n, "vtab_c_t"), "");
    EXPECT_EQ(navigator_var(&n, "v_2_1"), "src1");
    EXPECT_EQ(navigator_var(&n, "v_2_2"), "");
    EXPECT_EQ(navigator_var(&n, "v_2_3"), "src3");
    EXPECT_EQ(navigator_var(&n, "v_1_1"), "");
    EXPECT_EQ(navigator_var(&n, "v_3_1"), force ? "src1" : "") << "a disabled target only with force";
    // The disabled check works per cell, not per row: v_3_3 is filled in both passes even when
    // v_3_1 is skipped.
    EXPECT_EQ(navigator_var(&n, "v_3_3"), "src3");
  }
  // One row: no copy buttons.
  navigator n;
  visual_table* t = make_table(n, 1, 0);
  visual_table_enable_row_copy(t, 0, nullptr);
  EXPECT_EQ(render(t).find("tab_copy"), std::string::npos);
}

TEST(VisualTable, TabGroupSelectsTheTab) {
  navigator n;
  visual_table* t = make_table(n, 2, 0);
  visual_table_add_tab(t, "Three <3>", 3);
  visual_table_add_tab(t, "Five", 5);
  // With 1 as the last argument the table gets a tab_group widget, named "vtcgl_" plus the table's
  // name.
  visual_table_add_tabs(t, "tab", 3, 1);
  ASSERT_NE(t->tab_group, nullptr);
  EXPECT_EQ(t->tab_group->name, "vtcgl_t");
  EXPECT_TRUE(visual_ajax_active(t) || (t->flags & VO_AJAX));
  // The enumerator: one item per tab, and the single look-up.
  visual_item item;
  std::vector<int> values;
  // A fresh item starts the enumeration; each call fills in the next tab, and 0 ends the loop
  // after the second.
  while (visual_table_tab_items(&item, t, nullptr)) {
    values.push_back(item.value);
    EXPECT_STREQ(item.image, "/images/tab_tab.gif");
  }
  EXPECT_EQ(values, (std::vector<int>{3, 5}));
  visual_item one;
  // ITEM_LOOKUP in the counter turns the call into a search for the tab whose number is already in
  // value, here 5, and it returns 1 when found.
  one.counter = ITEM_LOOKUP;
  one.value = 5;
  ASSERT_EQ(visual_table_tab_items(&one, t, nullptr), 1);
  EXPECT_STREQ(one.label, "Five");
  form_load_widget_values(n.form.get());
  std::string html = render(t);
  EXPECT_NE(html.find("Three &lt;3&gt;"), std::string::npos) << html;
  EXPECT_NE(html.find("class=\"tabsel\""), std::string::npos);
  // A click on the second tab stores the variable and shows its columns.
  visual_store_value(t->tab_group, "5");
  EXPECT_EQ(navigator_var(&n, "tab"), "5");
  html = render(t);
  EXPECT_NE(html.find("v_0_3"), std::string::npos);
  EXPECT_EQ(html.find("v_0_1"), std::string::npos);
}

TEST(VisualTable, TitledTable) {
  navigator n;
  visual_table* t = nullptr;
  // The call returns the outer box and hands back the inner table through its last argument. Rows
  // go into the table, but the box is what gets rendered.
  visual_container* box = visual_titled_table_new(nullptr, n.form.get(), "box", "Options <1>", &t);
  ASSERT_NE(t, nullptr);
  visual_table_row_add_text(visual_table_add_row(t, nullptr), "a", nullptr);
  visual_table_row_add_text(visual_table_add_row(t, nullptr), "b", nullptr);
  std::string html = render(box);
  EXPECT_NE(html.find("<fieldset class=\"box\"><legend>Options &lt;1&gt;</legend>"), std::string::npos) << html;
  EXPECT_NE(html.find("<table class=\"text\""), std::string::npos);
}

TEST(VisualTable, CellsSpanningRowsAndTheWidestRow) {
  navigator n;
  web_form* f = n.form.get();
  visual_table* t = visual_table_new(f, nullptr, "s", 0);
  vtable_row* a = visual_table_add_row(t, nullptr);
  // The label reaches down into the second row, so that row supplies only two of the three
  // columns. The expected cell count is 3 + 2 = 5; a filler cell added for the covered place would
  // make it 6.
  visual_table_row_add_cell(a, visual_label_new(f, nullptr, "tall", false), nullptr, -1, 2, 1, 2);
  visual_table_row_add_text(a, "a1", nullptr);
  visual_table_row_add_text(a, "a2", nullptr);
  vtable_row* b = visual_table_add_row(t, nullptr);
  visual_table_row_add_text(b, "b1", nullptr);
  visual_table_row_add_text(b, "b2", nullptr);
  std::string html = render(t);
  EXPECT_EQ(count_of(html, "<td"), 5) << html;
  EXPECT_NE(html.find("rowspan=\"2\""), std::string::npos);
  // Hiding comes before the header text is added, so the setting has to hold for texts added later
  // as well.
  visual_table_hide_header(t);
  visual_table_add_header_text(t, "H", nullptr, 3, vtable_all_tabs);
  EXPECT_EQ(render(t).find(">H"), std::string::npos);
}

}  // namespace
