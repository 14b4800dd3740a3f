// Check box, selection widgets, item enumerators and navigator value
// bindings: golden HTML of every form, the item collection and layout,
// and the posted values a widget takes or refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/core/core_flags.h"
#include "server/core/lang_file.h"
#include "server/core/session_manager.h"
#include "server/webui/combo.h"
#include "server/webui/navigator.h"
#include "server/webui/web_form.h"

using namespace nv;

namespace {

std::string render(visual_object* w) { return html_node_to_string(*visual_render_wrapped(w)); }
bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The variable gets the same name as the widget and lives in the navigator, so the tests can set
// and read it through the navigator's variables.
widget_binding int_var(navigator* n, const char* name) {
  return navigator_value_bind(n, name, name, NAV_BIND_INT, NAV_SCOPE_NAVIGATOR);
}

// Counts the emissions of a signal.
struct counter : object {
  // The table is made once, on the first call, and extends the base object's signals with the slot
  // "hit". The signal's argument comes as a pointer-sized number in a void pointer, so it is cast
  // back and not dereferenced.
  static const signal_table& table() {
    static const signal_table t(object::object_signals(), {{"hit", 0, [](object* r, object*, void* a) {
                                                              auto* c = static_cast<counter*>(r);
                                                              ++c->hits;
                                                              c->last = reinterpret_cast<std::intptr_t>(a);
                                                            }}});
    return t;
  }
  // The table has to be set on the object before object_connect can find "hit" in it.
  counter() { set_signals(table()); }
  int hits = 0;
  std::intptr_t last = 0;
};

// Items described by a table: kind, flag, label, value.
struct fake_item {
  // Kind 0 is a visible item, 1 a hidden one and 2 a group break. A flag of 1 marks an item that
  // is shown but cannot be selected.
  int kind, flag;
  const char* label;
  int value;
};
struct fake_list {
  std::vector<fake_item> items;
};
// Item enumerators serve two requests. With counter set to ITEM_LOOKUP the item's value is given
// and its label wanted; otherwise counter is the index of the item given last and the next one is
// wanted. A result of 0 means not found or no more items.
int fake_items(visual_item* item, void* data, void*) {
  auto* l = static_cast<fake_list*>(data);
  if (item->counter == ITEM_LOOKUP) {
    // The first entry with the value wins, so a table with duplicate values answers with the
    // earlier label.
    for (const fake_item& f : l->items)
      if (f.value == item->value) {
        visual_item_set_label(item, f.label);
        return 1;
      }
    return 0;
  }
  int k = item->counter + 1;
  if (k >= static_cast<int>(l->items.size())) return 0;
  item->counter = k;
  item->kind = static_cast<std::uint8_t>(l->items[k].kind);
  item->flag = static_cast<std::uint8_t>(l->items[k].flag);
  item->value = l->items[k].value;
  visual_item_set_label(item, l->items[k].label);
  return 1;
}

// The null pointer ends the array. The second text has characters that HTML must escape, so the
// tests can tell a raw label from a rendered one.
const char* const colours[] = {"red", "<green> & 'blue'", "yellow", nullptr};

}  // namespace

// The last two constructor arguments are the values for checked and unchecked, here 0 and 1. The
// form posts the state of the box, not the variable: a stored 0 renders as checked with a hidden
// value of 1.
TEST(CheckBox, InvertedValuesRenderAndStore) {
  navigator n;
  web_form* f = n.form.get();
  visual_checkbox* c = visual_checkbox_new(f, "lbl", int_var(&n, "inv"), 0, 1);
  visual_checkbox_set_label(c, "Tom & 'Jerry' <x>", 1);
  n.variables.set_int("inv", 0);
  visual_load_value(c);
  EXPECT_EQ(render(c),
            "<input type=\"hidden\" name=\"inv\" value=\"1\"><input type=\"checkbox\" checked id=\"cb_inv\" "
            "tabindex=\"" +
                std::to_string(c->tab_index) +
                "\" onclick=\"cb_h_toggle(&#39;inv&#39;, 0, 0)\">"
                "<label class=\"lbl\" for=\"cb_inv\">Tom &amp; &#39;Jerry&#39; &lt;x&gt;</label>");
  // Posting "0" unchecks the box and stores 1; posting "1" checks it and stores 0. The signal's
  // argument after the first post is 1, which is the stored value and not the posted one.
  counter sink;
  object_connect(c, "toggled", &sink, "hit");
  visual_store_value(c, "0");
  EXPECT_EQ(n.variables.get_int("inv"), 1);
  EXPECT_EQ(sink.hits, 1);
  EXPECT_EQ(sink.last, 1);
  visual_store_value(c, "1");
  EXPECT_EQ(n.variables.get_int("inv"), 0);
  EXPECT_EQ(sink.hits, 2);
  // A disabled box has no input to post. It is plain text with an X for the checked state, and a
  // value posted for it anyway is ignored.
  visual_set_enabled(c, false);
  EXPECT_EQ(render(c), "<span class=\"lbl\">Tom &amp; &#39;Jerry&#39; &lt;x&gt;</span>&nbsp;&nbsp;X&nbsp;");
  visual_store_value(c, "0");  // disabled: nothing stored
  EXPECT_EQ(n.variables.get_int("inv"), 0);
}

// An unset ajax mode and ajax set to false differ: the first gives the arguments 0, 0 and the
// second 1, 0, while ajax gives 0, 1. Browser kind 1 is needed for the ajax form.
TEST(CheckBox, ClickScriptsByAjaxModeAndConfirmation) {
  navigator n;
  n.browser_kind = 1;
  web_form* f = n.form.get();
  struct Case {
    int mode;  // 0 none, 1 ajax, 2 ajax off
    const char* confirm;
    const char* script;
  } cases[] = {
      {0, nullptr, "cb_h_toggle(&#39;b0&#39;, 0, 0)"},
      {1, nullptr, "cb_h_toggle(&#39;b1&#39;, 0, 1)"},
      {2, nullptr, "cb_h_toggle(&#39;b2&#39;, 1, 0)"},
      {1, "It's \"ok\"?", "cb_h_toggle_cf(this, &#39;b3&#39;, 0, &#39;It\\&#39;s \\&quot;ok\\&quot;?&#39;, 1)"},
  };
  int k = 0;
  for (const Case& x : cases) {
    std::string name = "b";
    name += std::to_string(k++);
    visual_checkbox* c = visual_checkbox_new(f, nullptr, int_var(&n, name.c_str()), 1, 0);
    if (x.mode == 1) visual_set_ajax(c, true);
    if (x.mode == 2) visual_set_ajax(c, false);
    // The confirmation text passes through two escapes: quotes get a backslash for the script
    // string, then the whole is escaped for the HTML attribute. "It's" thus appears with a
    // backslash before &#39;.
    if (x.confirm) visual_checkbox_set_confirm(c, x.confirm);
    std::string html = render(c);
    EXPECT_TRUE(has(html, std::string("onclick=\"") + x.script + "\"")) << html;
  }
}

TEST(CheckBox, PollReloadsWithoutSignals) {
  navigator n;
  web_form* f = n.form.get();
  visual_checkbox* c = visual_checkbox_new(f, nullptr, int_var(&n, "v"), 1, 0);
  visual_load_value(c);
  counter sink;
  object_connect(c, "toggled", &sink, "hit");
  // The variable is changed behind the widget's back. The poll has to notice this, but the signal
  // stands for a change by the user and must stay silent.
  n.variables.set_int("v", 1);
  EXPECT_EQ(visual_value_changed(c), 1);
  EXPECT_EQ(sink.hits, 0);
}

TEST(Items, LabelsCutAtCharacterBoundary) {
  // text_mode is a global and decides how labels are cut, so the old value is kept and put back
  // before the last check.
  int old = text_mode;
  visual_item item;
  // A label holds 127 bytes. After 126 letters the two-byte character C3 A4 does not fit: in mode
  // 1 it is dropped whole and 126 bytes remain, in mode 0 the cut falls after its first byte.
  std::string text(126, 'a');
  text += "\xc3\xa4zz";
  text_mode = 1;
  visual_item_set_label(&item, text.c_str());
  EXPECT_EQ(std::string(item.label), std::string(126, 'a'));
  text_mode = 0;  // Latin-9: every byte a character
  visual_item_set_label(&item, text.c_str());
  EXPECT_EQ(std::string(item.label), std::string(126, 'a') + "\xc3");
  text_mode = old;
  // A cut that falls between characters uses the full room: of 129 bytes the first 127 are kept.
  std::string ok(127, 'b');
  visual_item_set_label(&item, (ok + "cc").c_str());
  EXPECT_EQ(std::string(item.label), ok);
}

TEST(Items, CollectionPadsGroupsAndAddsHiddenCurrentOnce) {
  navigator n;
  web_form* f = n.form.get();
  // With three cells to a group, the count includes padding cells but the collected values do not.
  // In the first row "a" and "b" are followed by a break, so one empty cell is added: the count is
  // 4 with three values, and the group ends after the second.
  struct Case {
    std::vector<fake_item> items;
    int current;
    bool add_current;
    int count;
    std::vector<int> values;
    std::vector<int> group_ends;
  } cases[] = {
      // A group break after 2 of 3 items pads the group to 3 cells.
      {{{0, 0, "a", 1}, {0, 0, "b", 2}, {2, 0, "", 0}, {0, 0, "c", 3}}, -1, false, 4, {1, 2, 3}, {2}},
      // A break at the start of a group or after a full group pads nothing.
      {{{2, 0, "", 0}, {0, 0, "a", 1}, {0, 0, "b", 2}, {0, 0, "c", 3}, {2, 0, "", 0}, {0, 0, "d", 4}},
       -1,
       false,
       4,
       {1, 2, 3, 4},
       {}},
      // A hidden current value is added once, and only with add-current.
      {{{1, 0, "h", 7}, {0, 0, "a", 1}, {1, 0, "h2", 7}}, 7, true, 2, {7, 1}, {}},
      {{{1, 0, "h", 7}, {0, 0, "a", 1}}, 7, false, 1, {1}, {}},
      // A listed current value keeps a later hidden copy out.
      {{{0, 0, "a", 7}, {1, 0, "h", 7}}, 7, true, 1, {7}, {}},
  };
  int k = 0;
  for (const Case& x : cases) {
    fake_list list{x.items};
    std::string name = "c";
    name += std::to_string(k++);
    visual_combo* c = visual_combolist_new(f, nullptr, int_var(&n, name.c_str()), fake_items, &list, 3, -1, "s", "o");
    c->current = x.current;
    // The current value is set directly on the widget, so the collection is tested without loading
    // a variable.
    std::vector<collected_item> out;
    EXPECT_EQ(visual_combo_collect_items(c, out, x.add_current), x.count) << name;
    std::vector<int> values, ends;
    for (std::size_t i = 0; i < out.size(); ++i) {
      // A group end is noted as the number of items up to and including it, so the mark on the
      // item with index 1 becomes 2.
      values.push_back(out[i].value);
      if (out[i].group_end) ends.push_back(static_cast<int>(i) + 1);
    }
    EXPECT_EQ(values, x.values) << name;
    EXPECT_EQ(ends, x.group_ends) << name;
  }
}

TEST(Items, StockEnumerators) {
  loc_table texts;
  texts.add("col_0x01", "One");
  texts.add("col_0x03", "Three");
  texts.add("col_0x0100", "Wide");
  texts.add("port", "Port");
  // Runs an enumerator as a widget would, until it returns 0. Kind and label are reset after each
  // item, so a hidden mark or a text left over from one item cannot show up in the next.
  auto labels = [](item_enum_fn fn, void* data) {
    std::string out;
    visual_item item;
    while (fn(&item, data, nullptr)) {
      out += std::to_string(item.value) + "=" + item.label + (item.kind == ITEM_HIDDEN ? "(h)" : "") + " ";
      item.kind = 0;
      item.label[0] = 0;
    }
    return out;
  };
  // The range runs from 1 to 3 including both ends, but there is no text for 2. Such a value is
  // still given, with an empty label and marked hidden, so that it can be shown when it is
  // current.
  text_range_data tr{"col", 1, 3, nullptr, &texts};
  numbered_text_data nt{"port", 0, 1, 10, nullptr, &texts};
  // The last entry, -1, ends the list; both list structures name it as their end value.
  const int values[] = {3, 0x100, 1, -1};
  value_list_data v2{"col", values, -1, nullptr, &texts};
  value_list_data v4{"col", values, -1, nullptr, &texts};
  EXPECT_EQ(labels(visual_items_range, visual_range_data(2, 4)), "2=2 3=3 4=4 ");
  EXPECT_EQ(labels(visual_items_offset_range, visual_offset_range_data(0, 2, 100)), "0=100 1=101 2=102 ");
  EXPECT_EQ(labels(visual_items_text_range, &tr), "1=One 2=(h) 3=Three ");
  EXPECT_EQ(labels(visual_items_numbered_text, &nt), "0=Port 10 1=Port 11 ");
  // The two list enumerators differ in the digits of the text key. Value 3 is found as col_0x03
  // with two digits but not as four; 256 is found as col_0x0100 with four digits only. The value
  // without a text is marked hidden.
  EXPECT_EQ(labels(visual_items_value_list_hex2, &v2), "3=Three 256=(h) 1=One ");
  EXPECT_EQ(labels(visual_items_value_list_hex4, &v4), "3=(h) 256=Wide 1=(h) ");
  EXPECT_EQ(labels(visual_items_strings, const_cast<char**>(colours)), "0=red 1=<green> & 'blue' 2=yellow ");
  // A null array counts as an empty list. In a lookup the value is the index into the array, so 2
  // finds "yellow".
  EXPECT_EQ(labels(visual_items_strings, nullptr), "");
  visual_item one;
  one.counter = ITEM_LOOKUP;
  one.value = 2;
  ASSERT_EQ(visual_items_strings(&one, const_cast<char**>(colours), nullptr), 1);
  EXPECT_STREQ(one.label, "yellow");
}

// Leading blanks and letter case do not count in the order, so "ABC" equals " abc". An empty or
// null label sorts before a text.
TEST(Items, LabelOrder) {
  EXPECT_LT(visual_item_compare_labels("  apple", "Banana"), 0);
  EXPECT_EQ(visual_item_compare_labels("ABC", " abc"), 0);
  EXPECT_LT(visual_item_compare_labels("", "a"), 0);
  EXPECT_GT(visual_item_compare_labels("a", nullptr), 0);
}

TEST(Select, OptionsOnchangeAndHiddenCurrent) {
  navigator n;
  n.browser_kind = 1;
  web_form* f = n.form.get();
  // The list has one item of each sort: two normal ones, one hidden and one that cannot be
  // selected. With the hidden 5 current it is offered as the selected option, while "fixed" is
  // left out.
  fake_list list{{{0, 0, "b <&>", 2}, {1, 0, "hidden", 5}, {0, 1, "fixed", 6}, {0, 0, "'a'", 1}}};
  visual_combo* s = visual_combo_new(f, "listelement", int_var(&n, "sel"), fake_items, &list);
  n.variables.set_int("sel", 5);
  visual_load_value(s);
  EXPECT_EQ(render(s), "<select class=\"listelement\" name=\"sel\" tabindex=\"" + std::to_string(s->tab_index) +
                           "\"><option value=\"2\">b &lt;&amp;&gt;</option><option value=\"5\" selected>hidden</option>"
                           "<option value=\"1\">&#39;a&#39;</option></select>");
  // The option now keeps even the current hidden value out of the list. Sorting puts the item with
  // value 1 before "b", although the enumerator gives it last.
  visual_combo_hide_unlisted_value(s);
  visual_combo_set_sorted(s);
  EXPECT_TRUE(has(render(s), "<option value=\"1\">&#39;a&#39;</option><option value=\"2\">")) << render(s);
  EXPECT_FALSE(has(render(s), "hidden"));
  // An item that is not selectable is listed only as the current value.
  n.variables.set_int("sel", 6);
  visual_load_value(s);
  EXPECT_TRUE(has(render(s), "<option value=\"6\" selected>fixed</option>"));
  // Without ajax set there is no onchange at all, as the form is submitted by other means. Ajax
  // set to false submits the page at once, and a confirmation goes before it, joined with &&,
  // whose ampersands are escaped in the attribute.
  struct Case {
    int mode;  // 0 none, 1 ajax, 2 ajax off, 3 submit by ajax; 4 and 5: 0 and 2 with a confirmation
    const char* onchange;
  } cases[] = {{0, nullptr},
               {1, "do_submit_ajax_form_current(&#39;s1&#39;,1,0)"},
               {2, "do_submit_current(&#39;s2&#39;)"},
               {3, "do_submit_ajax_form_current(&#39;s3&#39;,1,1)"},
               {4, "sel_cf(this, &#39;Sure?&#39;)"},
               {5, "sel_cf(this, &#39;Sure?&#39;) &amp;&amp; do_submit_current(&#39;s5&#39;)"}};
  int k = 0;
  for (const Case& x : cases) {
    std::string name = "s";
    name += std::to_string(k++);
    visual_combo* c = visual_combo_new(f, nullptr, int_var(&n, name.c_str()), fake_items, &list);
    if (x.mode == 1) visual_set_ajax(c, true);
    if (x.mode == 2 || x.mode == 5) visual_set_ajax(c, false);
    if (x.mode == 3) visual_combo_submit_ajax(c);
    if (x.mode >= 4) visual_combo_set_confirm(c, "Sure?");
    std::string html = render(c);
    if (x.onchange)
      EXPECT_TRUE(has(html, std::string("onchange=\"") + x.onchange + "\"")) << html;
    else
      EXPECT_FALSE(has(html, "onchange")) << html;
  }
  // A disabled select shows the label of the current value, escaped, in place of the options.
  visual_set_enabled(s, false);
  n.variables.set_int("sel", 2);
  visual_load_value(s);
  EXPECT_EQ(render(s), "<div class=\"listelement\">b &lt;&amp;&gt;</div>");
}

TEST(Select, UnlistedTextAndTextRangeShowsOnlyCurrentHidden) {
  navigator n;
  web_form* f = n.form.get();
  loc_table texts;
  texts.add("k_0x02", "Two");
  // Only value 2 has a text, so 1 and 3 are hidden. Since 3 is current it is offered with an empty
  // label, and 1 is not offered.
  text_range_data tr{"k", 1, 3, nullptr, &texts};
  visual_combo* s = visual_combo_new(f, nullptr, int_var(&n, "t"), visual_items_text_range, &tr);
  n.variables.set_int("t", 3);
  visual_load_value(s);
  std::string html = render(s);
  EXPECT_TRUE(has(html, "<option value=\"2\">Two</option><option value=\"3\" selected></option>")) << html;
  EXPECT_FALSE(has(html, "value=\"1\"")) << html;
  // Once a text for unlisted values is set, it replaces the whole select as long as the current
  // value is not a visible item. It is escaped like a label.
  visual_combo_set_unlisted_text(s, "<none>");
  EXPECT_EQ(render(s), "&lt;none&gt;");
}

// A posted value is stored only when it is a visible, selectable entry or
// the current value, whatever the options.
TEST(Select, PostedValuesOutsideTheListAreIgnored) {
  struct Case {
    const char* posted;
    std::uint32_t options;
    bool stored;
  } cases[] = {
      {"2", 0, true},
      {"9", 0, false},
      {"5", 0, false},  // hidden, not current
      {"6", 0, false},  // not selectable
      {"9", COMBO_HIDE_UNLISTED, false},
      {"2", COMBO_HIDE_UNLISTED, true},
      {"", 0, false},
      {"x", 0, false},  // reads as 0: not listed
  };
  fake_list list{{{0, 0, "b", 2}, {1, 0, "hidden", 5}, {0, 1, "fixed", 6}, {0, 0, "a", 1}}};
  int k = 0;
  for (const Case& x : cases) {
    // The select and the list widget are run through the same rows, since both must refuse the
    // same values. A fresh navigator for each run keeps variables and widgets apart.
    for (int kind : {0, 1}) {
      navigator n;
      web_form* f = n.form.get();
      std::string name = "p";
      name += std::to_string(k++);
      visual_combo* c =
          kind == 0 ? visual_combo_new(f, nullptr, int_var(&n, name.c_str()), fake_items, &list)
                    : visual_combolist_new(f, nullptr, int_var(&n, name.c_str()), fake_items, &list, 4, -1, "s", "o");
      visual_combo_set_options(c, x.options);
      // The starting value is 1, which no row posts. A refused value therefore leaves 1 in the
      // variable and in the widget and emits no signal; an accepted 2 changes both and emits it
      // once.
      n.variables.set_int(name, 1);
      visual_load_value(c);
      counter sink;
      object_connect(c, "selected", &sink, "hit");
      visual_store_value(c, x.posted);
      EXPECT_EQ(n.variables.get_int(name), x.stored ? std::atoi(x.posted) : 1) << x.posted << " kind " << kind;
      EXPECT_EQ(sink.hits, x.stored ? 1 : 0) << x.posted;
      EXPECT_EQ(c->current, x.stored ? std::atoi(x.posted) : 1) << x.posted;
    }
  }
}

TEST(Select, TextModeStoresListedLabelsOnly) {
  navigator n;
  web_form* f = n.form.get();
  visual_combo* c = visual_combo_new(f, nullptr, navigator_text_binding(&n, "colour"), visual_items_strings,
                                     const_cast<char**>(colours));
  // In this mode the label itself is the value that is posted and stored, not the item's number.
  // The label is escaped on output but compared and stored raw.
  visual_combo_set_string_values(c);
  navigator_set_var(&n, "colour", "red");
  visual_load_value(c);
  EXPECT_TRUE(has(render(c), "<option value=\"&lt;green&gt; &amp; &#39;blue&#39;\">")) << render(c);
  visual_store_value(c, "purple");
  EXPECT_EQ(navigator_var(&n, "colour"), "red");
  visual_store_value(c, "<green> & 'blue'");
  EXPECT_EQ(navigator_var(&n, "colour"), "<green> & 'blue'");
}

TEST(Select, PollMarksChangeWithoutSelectedSignal) {
  navigator n;
  web_form* f = n.form.get();
  fake_list list{{{0, 0, "a", 1}, {0, 0, "b", 2}}};
  visual_combo* c = visual_combo_new(f, nullptr, int_var(&n, "v"), fake_items, &list);
  n.variables.set_int("v", 1);
  visual_load_value(c);
  counter sink;
  object_connect(c, "selected", &sink, "hit");
  EXPECT_EQ(visual_value_changed(c), 0);
  n.variables.set_int("v", 2);
  // The poll reports that the variable is now 2 but leaves the widget's shown value at 1. That is
  // why the first store of "2" below still counts as a selection and the second does not.
  EXPECT_EQ(visual_value_changed(c), 1);
  EXPECT_EQ(sink.hits, 0);
  visual_store_value(c, "2");  // the bound value already: no change by the user
  EXPECT_EQ(sink.hits, 1);     // the widget still showed 1
  visual_store_value(c, "2");
  EXPECT_EQ(sink.hits, 1);
}

namespace {
// Seven items: the table's cell (row, column) of each label.
std::vector<std::pair<int, int>> cells_of(const std::string& html, int items) {
  std::vector<std::pair<int, int>> out;
  for (int k = 0; k < items; ++k) {
    // The brackets around the name make sure that the text of a cell or link is found and not part
    // of an attribute.
    std::string label = ">i" + std::to_string(k) + "<";
    std::size_t at = html.find(label);
    // The row starts at -1, so the first <tr> makes it 0; the column counts cells from 1 and is
    // reduced by one at the end. For i4 laid out by rows, two <tr> and two cells of the second row
    // come before it, which gives (1, 1).
    int row = -1, column = 0;
    for (std::size_t p = html.find("<tr>"); p != std::string::npos && p < at; p = html.find("<tr>", p + 1)) {
      ++row;
      column = 0;
      for (std::size_t q = html.find("<td", p); q != std::string::npos && q < at; q = html.find("<td", q + 1)) {
        // The cell search starts at this row's tag but would run on into later rows. It stops at
        // the next <tr>, so only the cells of this row are counted.
        std::size_t next_tr = html.find("<tr>", p + 1);
        if (next_tr != std::string::npos && q > next_tr) break;
        ++column;
      }
    }
    out.emplace_back(row, column - 1);
  }
  return out;
}
}  // namespace

TEST(List, LayoutByColumnsAndByRows) {
  navigator n;
  web_form* f = n.form.get();
  fake_list list;
  static const char* const names[] = {"i0", "i1", "i2", "i3", "i4", "i5", "i6"};
  for (int k = 0; k < 7; ++k) list.items.push_back({0, 0, names[k], k});
  // Three items make up one group. By columns, i3 opens the second column at (0, 1); by rows, it
  // opens the second row at (1, 0).
  visual_combo* c = visual_combolist_new(f, nullptr, int_var(&n, "l"), fake_items, &list, 3, -100, "s", "o");
  // The value 99 is not in the list, so no item is current and the hidden input is empty.
  n.variables.set_int("l", 99);
  visual_load_value(c);
  std::string html = render(c);
  EXPECT_TRUE(has(html, "<input type=\"hidden\" name=\"l\" value=\"\"><table width=\"100%\">")) << html;
  std::vector<std::pair<int, int>> by_columns = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}, {0, 2}};
  EXPECT_EQ(cells_of(html, 7), by_columns) << html;
  visual_combolist_by_rows(c);
  std::vector<std::pair<int, int>> by_rows = {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}, {2, 0}};
  EXPECT_EQ(cells_of(render(c), 7), by_rows);
  // A group break after two items starts the next item in a new column.
  fake_list broken{{{0, 0, "i0", 0}, {0, 0, "i1", 1}, {2, 0, "", 0}, {0, 0, "i2", 2}}};
  visual_combo* b = visual_combolist_new(f, nullptr, int_var(&n, "b"), fake_items, &broken, 3, -1, "s", "o");
  // The break after i1 leaves the third cell of the first column empty, and i2 starts the next
  // column at (0, 1) instead of taking that cell.
  std::vector<std::pair<int, int>> padded = {{0, 0}, {1, 0}, {0, 1}};
  EXPECT_EQ(cells_of(render(b), 3), padded);
}

TEST(List, LinksByAjaxConfirmAndTextMode) {
  navigator n;
  n.browser_kind = 1;
  web_form* f = n.form.get();
  // One item of each sort that the list treats differently: the current one, a selectable one
  // whose label needs escaping, and one that cannot be selected.
  fake_list list{{{0, 0, "cur", 1}, {0, 0, "O'Neil <b>", 2}, {0, 1, "off", 3}}};
  visual_combo* c = visual_combolist_new(f, "tbl", int_var(&n, "l"), fake_items, &list, 3, -1, "sel", "oth");
  n.variables.set_int("l", 1);
  visual_load_value(c);
  std::string html = render(c);
  // The current item and a not selectable one are plain; the other a link.
  EXPECT_TRUE(has(html, "<td nowrap valign=\"\" align=\"\" class=\"sel\" width=\"100%\">cur")) << html;
  EXPECT_TRUE(has(html,
                  "<td nowrap valign=\"\" align=\"\" class=\"oth\" width=\"100%\"><a "
                  "href=\"javascript:do_submit(&#39;l&#39;,2)\">O&#39;Neil "
                  "&lt;b&gt;</a>"))
      << html;
  EXPECT_TRUE(has(html, "<td nowrap valign=\"\" align=\"\" class=\"oth\" width=\"100%\">off")) << html;
  visual_set_ajax(c, true);
  EXPECT_TRUE(has(render(c), "javascript:do_submit_ajax_form(&#39;l&#39;,2,1)")) << render(c);
  // Inside a javascript: address the text needs one more layer than in an event attribute. Quotes
  // get a backslash, the blank becomes %20 and the percent sign %25, since the browser decodes the
  // address before it runs the script; HTML escaping comes last.
  visual_combo_set_confirm(c, "Sure? '100%'");
  EXPECT_TRUE(
      has(render(c), "javascript:do_submit_cf_ajax_form(&#39;l&#39;,2,&#39;Sure?%20\\&#39;100%25\\&#39;&#39;,1)"))
      << render(c);
  // The filter gets the item's value and returns 0 when no question is needed. For value 2 the
  // link becomes the plain ajax link again, although the confirmation text is still set.
  visual_combo_set_confirm_filter(c, [](int v) { return v == 2 ? 0 : 1; });
  EXPECT_TRUE(has(render(c), "javascript:do_submit_ajax_form(&#39;l&#39;,2,1)"));
  visual_combo* t =
      visual_combolist_new(f, nullptr, navigator_text_binding(&n, "tl"), fake_items, &list, 3, -1, "s", "o");
  // With string values the link passes the label instead of the number. Its angle brackets are
  // written as \x3c and \x3e, and the apostrophe gets a backslash.
  visual_combo_set_string_values(t);
  EXPECT_TRUE(has(render(t), "javascript:do_submit(&#39;tl&#39;,&#39;O\\&#39;Neil%20\\x3cb\\x3e&#39;)")) << render(t);
  visual_combolist_current_clickable(c);
  EXPECT_TRUE(has(render(c), "<td nowrap valign=\"\" align=\"\" class=\"sel\" width=\"100%\"><a href")) << render(c);
  // A disabled list shrinks to the label of its current item. The element keeps the id ajax_l, so
  // it can still be replaced by an ajax reply.
  visual_set_enabled(c, false);
  EXPECT_EQ(render(c), "<div style=\"display:inline\" id=\"ajax_l\">cur</div>");
  // The full table comes back although the widget is still disabled, but without links, so nothing
  // can be chosen.
  visual_combo_set_interactive(c);
  EXPECT_TRUE(has(render(c), "<table class=\"tbl\">")) << render(c);
  EXPECT_FALSE(has(render(c), "<a href")) << render(c);
}

TEST(ComboEdit, PopupOpensByClickAndClosesWhenAnotherOpens) {
  navigator n;
  n.browser_kind = 1;
  web_form* f = n.form.get();
  fake_list list{{{0, 0, "10", 10}, {0, 0, "20", 20}, {0, 0, "30", 30}}};
  visual_combo* a =
      visual_comboedit_new(f, nullptr, int_var(&n, "a"), fake_items, &list, 5, -1, "s", "o", 6, 4, nullptr);
  visual_combo* b =
      visual_comboedit_new(f, nullptr, int_var(&n, "b"), fake_items, &list, 5, -1, "s", "o", -1, -1, nullptr);
  visual_set_ajax(a, true);
  visual_set_ajax(b, true);
  n.variables.set_int("a", 20);
  n.variables.set_int("b", 10);
  form_load_widget_values(f);
  std::string closed = render(a);
  EXPECT_TRUE(has(closed, "value=\"20\"")) << closed;
  EXPECT_TRUE(has(closed, "href=\"javascript:do_submit_current_ajax(&#39;a&#39;,1)\"")) << closed;
  EXPECT_TRUE(has(closed, "/images/bingo_open_off.gif")) << closed;
  EXPECT_FALSE(has(closed, "combolist_list")) << closed;
  // The variable "clicked" names the widget whose button was pressed. The posted value equals the
  // current one, so the post is taken as a press of the button, and "ctrl_open" records that this
  // pop-up is open.
  navigator_set_var(&n, "clicked", "a");
  visual_store_value(a, "20");
  EXPECT_EQ(navigator_var(&n, "ctrl_open"), "a");
  std::string open = render(a);
  EXPECT_TRUE(has(open, "/images/bingo_close_off.gif")) << open;
  EXPECT_TRUE(has(open, "javascript:do_submit_ajax(&#39;a&#39;,&#39;30&#39;,1)")) << open;
  EXPECT_FALSE(has(open, "&#39;20&#39;,1)")) << open;  // the current item is no link
  EXPECT_EQ(visual_value_changed(b), 0);
  // The other combo opens: the first must be sent again (closed).
  navigator_set_var(&n, "clicked", "b");
  visual_store_value(b, "10");
  EXPECT_EQ(navigator_var(&n, "ctrl_open"), "b");
  // The value of the first combo is still 20. It counts as changed because its pop-up state
  // changed, and without that the browser would go on showing the open list.
  EXPECT_EQ(visual_value_changed(a), 1);
  EXPECT_FALSE(has(render(a), "combolist_list"));
  // An item click takes the value and closes the pop-up.
  visual_store_value(b, "30");
  EXPECT_EQ(n.variables.get_int("b"), 30);
  EXPECT_EQ(navigator_var(&n, "ctrl_open"), "");
  // A typed value outside the list is ignored.
  navigator_set_var(&n, "clicked", "");
  visual_store_value(a, "99");
  EXPECT_EQ(n.variables.get_int("a"), 20);
}

TEST(NavigatorBinding, ScopesAndModes) {
  navigator n;
  session_object s;
  n.session = &s;
  // The widget's name and the variable's name are given separately: binding_name returns "w",
  // while the value is kept under "t".
  widget_binding text = navigator_value_bind(&n, "w", "t", NAV_BIND_TEXT, NAV_SCOPE_NAVIGATOR);
  widget_binding num = navigator_value_bind(&n, "w2", "i", NAV_BIND_INT, NAV_SCOPE_SESSION);
  EXPECT_STREQ(binding_name(text), "w");
  // The starting text shows that loading a missing variable overwrites the target with an empty
  // text and does not leave it alone.
  bound_text t = "old";
  binding_load_text(text, &t);
  EXPECT_EQ(t, "");
  binding_store_text(text, "v 'x'");
  binding_load_text(text, &t);
  EXPECT_EQ(t, "v 'x'");
  // The integer is kept as the text "-42" in the session's variables, and the navigator's own
  // variables do not get it.
  binding_store_int(num, -42);
  EXPECT_STREQ(s.variables.get("i"), "-42");
  EXPECT_FALSE(n.variables.contains("i"));
  int v = 7;
  binding_load_int(num, &v);
  EXPECT_EQ(v, -42);
  // A missing integer variable loads as 0, so the earlier -42 does not survive in the target.
  s.variables.remove("i");
  binding_load_int(num, &v);
  EXPECT_EQ(v, 0);
  // No widget has taken these bindings over, so the test releases them itself.
  binding_release(text);
  binding_release(num);
}

TEST(List, ImagesHeightCurrentOnlyAndSorting) {
  navigator n;
  n.browser_kind = 1;
  web_form* f = n.form.get();
  // A static member of a local struct gives a plain function pointer, as the enumerator type
  // needs. It offers the values 0 to 2, each with an image; the label of 1 starts with blanks to
  // test the order.
  struct image_items {
    static int fn(visual_item* item, void*, void*) {
      static const char* const labels[] = {"b two", "  A one", "c three"};
      int k = item->counter + 1;
      if (k >= 3) return 0;
      item->counter = k;
      item->value = k;
      item->image = "/images/page.gif";
      visual_item_set_label(item, labels[k]);
      return 1;
    }
  };
  visual_combo* c = visual_combolist_new(f, nullptr, int_var(&n, "img"), image_items::fn, nullptr, 1, -1, "s", "o");
  n.variables.set_int("img", 0);
  visual_load_value(c);
  // With images only, the label moves into the titles of the link and the image, so that ">b two<"
  // must not appear as text.
  visual_combolist_image_only(c);
  visual_combolist_set_height(c, 80);
  visual_combolist_no_cell_width(c);
  std::string html = render(c);
  EXPECT_TRUE(has(html, "<div class=\"combolist_list\" style=\"max-height:80px;width:100%;overflow:auto\">")) << html;
  EXPECT_TRUE(has(html,
                  "<a href=\"javascript:do_submit(&#39;img&#39;,1)\" title=\"  A one\"><img alt=\"\" border=\"0\" "
                  "src=\"/images/page.gif\" title=\"  A one\"></a>"))
      << html;
  // The quote after the equals sign matters: the style still contains width:100%, but no element
  // may have a width attribute.
  EXPECT_FALSE(has(html, "width=\"")) << html;
  EXPECT_FALSE(has(html, ">b two<")) << html;
  n.browser_kind = 3;  // no max-height
  EXPECT_TRUE(has(render(c), "style=\"height:80px;")) << render(c);
  visual_combo* s = visual_combolist_new(f, nullptr, int_var(&n, "srt"), image_items::fn, nullptr, 5, -1, "s", "o");
  visual_combo_set_sorted(s);
  html = render(s);
  // "  A one" comes before "b two" although it is given second, as blanks and letter case do not
  // count.
  EXPECT_LT(html.find("A one"), html.find("b two")) << html;
  EXPECT_LT(html.find("b two"), html.find("c three")) << html;
  visual_combo_set_options(s, COMBOLIST_CURRENT_ONLY);
  n.variables.set_int("srt", 2);
  visual_load_value(s);
  html = render(s);
  EXPECT_TRUE(has(html, "c three") && !has(html, "b two")) << html;
  // The first and the last <td are the same one, so the table has a single cell, that of the
  // current item.
  EXPECT_EQ(html.find("<td"), html.rfind("<td")) << html;  // one cell
}

TEST(ComboEdit, PrintTextModeAndCopy) {
  navigator n;
  web_form* f = n.form.get();
  fake_list list{{{0, 0, "10", 10}, {0, 0, "20", 20}}};
  // The two numbers near the end are the size of the input and the longest text it takes, here 8
  // and 5.
  visual_combo* t = visual_comboedit_new(f, "in", navigator_text_binding(&n, "free"), fake_items, &list, 3, -1, "s",
                                         "o", 8, 5, nullptr);
  visual_combo_set_string_values(t);
  navigator_set_var(&n, "free", "20");
  visual_load_value(t);
  EXPECT_TRUE(has(render(t), "value=\"20\"")) << render(t);
  // Text mode with an input takes a free text of the input's length.
  visual_store_value(t, "12345");
  EXPECT_EQ(navigator_var(&n, "free"), "12345");
  visual_combo* b = visual_comboedit_new(f, nullptr, navigator_text_binding(&n, "copy"), fake_items, &list, 3, -1, "s",
                                         "o", 8, 5, nullptr);
  visual_combo_set_string_values(b);
  // Both widgets are loaded again before the copy, so that they show what their variables hold
  // now.
  visual_load_value(t);
  visual_load_value(b);
  // The copy writes the source's value through the target's own binding, so it arrives in the
  // variable "copy".
  EXPECT_EQ(visual_copy_value(b, t, 0), 1);
  EXPECT_EQ(navigator_var(&n, "copy"), "12345");
  // In print mode the widget is a bare table with the current label, without input or button. If
  // the value matches no listed label, as with "none", nothing is printed.
  f->print_mode = 1;
  navigator_set_var(&n, "free", "10");
  visual_load_value(t);
  EXPECT_EQ(render(t),
            "<table class=\"in\" cellpadding=\"0\" cellspacing=\"0\">\n<tr>\n<td valign=\"\" "
            "align=\"\">10\n</td>\n</tr></table>");
  navigator_set_var(&n, "free", "none");
  visual_load_value(t);
  EXPECT_EQ(render(t), "");
  // Check boxes copy only between boxes of the same store accessor.
  visual_checkbox* x = visual_checkbox_new(f, nullptr, int_var(&n, "x"), 1, 0);
  visual_checkbox* y = visual_checkbox_new(f, nullptr, int_var(&n, "y"), 1, 0);
  n.variables.set_int("y", 1);
  visual_load_value(y);
  EXPECT_EQ(visual_copy_value(x, y, 0), 1);
  EXPECT_EQ(n.variables.get_int("x"), 1);
  // A check box cannot take its value from a combo: the copy returns 0.
  EXPECT_EQ(visual_copy_value(x, t, 0), 0);
}

// A free text longer than the input is refused whole: nothing is stored and
// the field is marked, never cut.
TEST(ComboEdit, LongerFreeTextIsRefusedWhole) {
  navigator n;
  web_form* f = n.form.get();
  fake_list list{{{0, 0, "10", 10}, {0, 0, "20", 20}}};
  visual_combo* t = visual_comboedit_new(f, "in", navigator_text_binding(&n, "free"), fake_items, &list, 3, -1, "s",
                                         "o", 8, 5, nullptr);
  visual_combo_set_string_values(t);
  navigator_set_var(&n, "free", "20");
  visual_load_value(t);
  // Eight characters are posted to an input that takes five. The variable must still read "20",
  // not "12345", and the widget's name is noted in the form's refused set.
  visual_store_value(t, "12345678");
  EXPECT_EQ(navigator_var(&n, "free"), "20");
  EXPECT_EQ(f->refused.count(t->name), 1u);
}
