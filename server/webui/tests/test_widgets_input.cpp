// Push buttons, line edits, text areas, page decorations and smart text:
// golden HTML, posted clicks and values, and the tags.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/sfl/sfl_symtab.h"
#include "server/core/core_flags.h"
#include "server/core/lang_file.h"
#include "server/core/server_state.h"
#include "server/core/session_manager.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/webui/button.h"
#include "server/webui/decorations.h"
#include "server/webui/grid.h"
#include "server/webui/navigator.h"
#include "server/webui/smarttext.h"
#include "server/webui/vtable.h"
#include "server/webui/web_form.h"

using namespace nv;

namespace {

std::string render(visual_object* w) { return html_node_to_string(*visual_render_wrapped(w)); }

// Frees the table at the end of the test; the form reads it through a raw pointer, so it must live
// through the dispatch calls.
struct Posted {
  sfl_symtab* table = sfl_symtab_new();
  ~Posted() { sfl_symtab_delete(table); }
};

int clicks = 0;
// Ignores its arguments and just counts, so a test has to set clicks to 0 before the part it
// measures.
void count(navigator*, void*) { ++clicks; }

TEST(Button, ElementAndLinkMarkup) {
  navigator n;
  n.browser_kind = 1;
  web_form* f = n.form.get();
  // Fields left out keep the defaults of the struct, and the named ones have to follow its
  // declaration order. Kind 1 gives a button element; the link further down leaves kind out. The
  // tilde marks the access key: "~Save" underlines S and makes it the accesskey.
  visual_button* b = visual_button_new(
      f, {.class_style = "pushbtn", .kind = 1, .text = "~Save <now>", .name = "save", .click = count});
  // The script's quotes appear as &#39; because the whole call sits inside an HTML attribute. The
  // hover class is the button's own class with "_hover" added.
  EXPECT_EQ(render(b),
            "<input type=\"hidden\" name=\"save\" value=\"\"><button class=\"pushbtn\" type=\"button\" "
            "onclick=\"do_submit(&#39;save&#39;,&#39;1&#39;)\" onmouseout=\"this.className=&#39;pushbtn&#39;\" "
            "onmouseover=\"this.className=&#39;pushbtn_hover&#39;\" accesskey=\"S\" title=\"ALT+S \">"
            "<span><u>S</u>ave &lt;now&gt;</span>"
            "</button>");
  n.browser_kind = 40;
  // A second name is needed because b still holds "save" in this form. With this browser kind the
  // title also names Enter and a width style appears, so just these two parts are searched for.
  visual_button* m = visual_button_new(f, {.class_style = "pushbtn", .kind = 1, .text = "~Save", .name = "m"});
  std::string msie = render(m);
  EXPECT_NE(msie.find("accesskey=\"S\" title=\"ALT+S Enter\""), std::string::npos) << msie;
  EXPECT_NE(msie.find("style=\"width:4em\""), std::string::npos) << msie;
  n.browser_kind = 1;
  // Hovering swaps the picture by the image's name, so the name in both script calls and the one
  // on the img element have to agree: img_go_img.
  visual_button* link = visual_button_new(f, {.class_style = "navbutton",
                                              .text = "Go",
                                              .image = "/i/a.gif",
                                              .hover_image = "/i/b.gif",
                                              .name = "go",
                                              .target = "page"});
  EXPECT_EQ(render(link),
            "<input type=\"hidden\" name=\"go\" value=\"\"><a href=\"javascript:do_submit(&#39;go&#39;,&#39;1&#39;)\" "
            "class=\"navbutton\" onmouseover=\"btn_set_image(&#39;img_go_img&#39;, &#39;/i/b.gif&#39;)\" "
            "onmouseout=\"btn_set_image(&#39;img_go_img&#39;, &#39;/i/a.gif&#39;)\"><img alt=\"\" border=\"0\" "
            "src=\"/i/a.gif\" name=\"img_go_img\">Go</a>");
  // A disabled link becomes a plain span: the hidden input, the address and the hover scripts all
  // go, and the image name loses its "img_" prefix.
  visual_set_enabled(link, false);
  EXPECT_EQ(render(link), "<span><img alt=\"\" border=\"0\" src=\"/i/a.gif\" name=\"go_img\">Go</span>");
}

TEST(Button, ConfirmTextsAreEscapedForScriptThenHtml) {
  navigator n;
  web_form* f = n.form.get();
  // Pairs a confirm text with the script expected for it. Quotes and backslashes get a backslash
  // and angle brackets turn into hex escapes, while bytes above ASCII pass unchanged.
  struct Case {
    const char* text;
    const char* script;
  } cases[] = {
      {"It's O'Neil", "do_submit_cf('b','1','It\\'s O\\'Neil')"},
      {"say \"hi\"", "do_submit_cf('b','1','say \\\"hi\\\"')"},
      {"a\\b </script>", "do_submit_cf('b','1','a\\\\b \\x3c/script\\x3e')"},
      {"M\xfcller \xa4", "do_submit_cf('b','1','M\xfcller \xa4')"},
  };
  visual_button* b = visual_button_new(f, {.kind = 1, .text = "x", .name = "b"});
  for (const Case& c : cases) {
    // The same button is reused, so each round also shows that a new confirm text replaces the
    // former one.
    visual_button_set_confirm(b, c.text);
    EXPECT_EQ(visual_button_script(b), c.script);
  }
  // The name goes into the script as well and needs the same escaping as the text. An ajax button
  // calls a different submit function.
  visual_button* q = visual_button_new(f, {.kind = 1, .text = "x", .name = "O'x"});
  visual_set_ajax(q, true);
  EXPECT_EQ(visual_button_script(q), "do_submit_ajax_form('O\\'x','1',1,1)");
}

TEST(Button, ClicksReachOnlyEnabledShownButtons) {
  navigator n;
  web_form* f = n.form.get();
  for (const char* p : {"top", "next"}) navigator_add_page(&n, navigator_page_new(p, p, "s", nullptr, nullptr, 0));
  // A jump is just noted as pending until it is applied. Applying it here makes "top" the current
  // page and leaves the pending slot to the click below.
  navigator_jump(&n, "top", 0);
  navigator_apply_jump(&n);
  visual_button* live =
      visual_button_new(f, {.kind = 1, .text = "a", .name = "live", .target = "next", .click = count});
  visual_button* off = visual_button_new(f, {.kind = 1, .text = "b", .name = "off", .click = count});
  visual_button* inactive = visual_button_new(f, {.kind = 1, .text = "c", .name = "inactive", .click = count});
  visual_button* unseen = visual_button_new(f, {.kind = 1, .text = "d", .name = "unseen", .click = count});
  visual_set_enabled(off, false);
  // The button stays enabled; giving it an inactive class is enough to make it ignore clicks.
  visual_button_set_inactive_class(inactive, "grey");
  // The fourth button is left out on purpose: its posted click must be ignored because the page
  // never showed it.
  for (visual_object* w :
       {static_cast<visual_object*>(live), static_cast<visual_object*>(off), static_cast<visual_object*>(inactive)})
    visual_render_wrapped(w);
  (void)unseen;
  Posted p;
  for (const char* name : {"live", "off", "inactive", "unseen"}) sfl_symtab_put(p.table, name, "1");
  f->posted = p.table;
  clicks = 0;
  form_dispatch_posted_events(f);
  EXPECT_EQ(clicks, 1);
  // The click runs the callback and also leaves the button's target as a pending jump; the page
  // does not change yet.
  EXPECT_EQ(*n.pending, "next");
  // The name alone is no click. With "0" posted for the live button the count stays at 1, though
  // the other three names still carry "1".
  sfl_symtab_put(p.table, "live", "0");
  form_dispatch_posted_events(f);
  EXPECT_EQ(clicks, 1);
}

TEST(Button, ToggleAndHistoryTargets) {
  navigator n;
  web_form* f = n.form.get();
  visual_button* t = visual_button_new(f, {.kind = 1, .text = "off", .name = "t"});
  // From here on the button flips its state on a click and shows "on" instead of its first text
  // while toggled.
  visual_button_make_toggle(t, "tv", "on", nullptr);
  visual_object* sink = visual_object_new("sink", f, nullptr, nullptr, nullptr, nullptr);
  // The signal carries the new state into the slot, so sink follows the button.
  object_connect(t, "toggled", sink, "set_visible");
  visual_button_click(t, "1");
  EXPECT_EQ(visual_button_is_toggled(t), 1);
  EXPECT_TRUE(sink->visible());
  EXPECT_NE(render(t).find("<span>on</span>"), std::string::npos);
  // This second click is the telling one: sink is visible from the start, so hiding it proves that
  // the signal passes the state and not merely that it fired.
  visual_button_click(t, "1");
  EXPECT_EQ(visual_button_is_toggled(t), 0);
  EXPECT_FALSE(sink->visible());
  // "<" with an empty back list: no jump, the callback still runs.
  visual_button* back = visual_button_new(f, {.text = "b", .name = "back", .target = "<", .click = count});
  clicks = 0;
  visual_button_click(back, "1");
  EXPECT_EQ(clicks, 1);
  EXPECT_FALSE(n.pending);
  // A target that starts with a slash is no page name: it is put in the "forward" variable instead
  // of becoming a page jump.
  visual_button* url = visual_button_new(f, {.text = "u", .name = "url", .target = "/other?x"});
  visual_button_click(url, "1");
  EXPECT_EQ(navigator_var(&n, "forward"), "/other?x");
}

// A typed text the field does not take whole (a character its set lacks,
// longer than its maximum) is refused whole: nothing is stored, the field is
// marked and told why, with the typed text; one it takes is stored as typed.
TEST(LineEdit, TextNotTakenWholeIsRefusedWhole) {
  // An empty stored text means that nothing reached the variable, and -1 means no limit. "123456"
  // has six characters where four are allowed. "12a3#9" breaks both rules but reports just the
  // characters, so that check comes first. "12#4" has exactly four and passes.
  struct Case {
    const char* typed;
    int max_length;
    const char* stored;
    std::vector<std::string> messages;
  } cases[] = {
      {"12ab", -1, "", {"ui_value_chars_refused"}},
      {"123456", 4, "", {"ui_value_too_long"}},
      {"12a3#9", 4, "", {"ui_value_chars_refused"}},
      {"1&#937;", -1, "", {"ui_value_chars_refused"}},
      {"12#4", 4, "12#4", {}},
  };
  for (const Case& c : cases) {
    // A new navigator per case starts with an empty log, no variable and no refused fields, so
    // nothing carries over from the case before.
    navigator n;
    web_form* f = n.form.get();
    visual_lineedit* e = visual_lineedit_new(f, "inputelement", navigator_text_binding(&n, "v"), 10, c.max_length,
                                             visual_charset_dial());
    visual_store_value(e, c.typed);
    EXPECT_EQ(navigator_var(&n, "v"), c.stored) << c.typed;
    std::vector<std::string> told;
    for (const msg_log_entry& m : n.log.entries()) {
      told.push_back(m.text);
      // The field has no label here, so the detail is just the typed text in quotes; the next test
      // covers the labelled form.
      EXPECT_EQ(m.detail, "\"" + std::string(c.typed) + "\"");
    }
    EXPECT_EQ(told, c.messages) << c.typed;
    // The form records refused fields by name, and the field's name is that of the variable it is
    // bound to.
    EXPECT_EQ(f->refused.count("v"), c.messages.empty() ? 0u : 1u) << c.typed;
    // A refused field is drawn with its class plus "error", so inputelement turns into
    // inputelementerror.
    EXPECT_EQ(render(e).find("inputelementerror") != std::string::npos, !c.messages.empty()) << c.typed;
  }
}

// A refused value's message names the field by its label as the page
// shows it: the one the page gave, the header of its column in a table that
// shows its header, the label before it in its row (or in the row a row
// without one continues), the title above it in a grid's column; a field
// beside a unit's text in a container takes the row's label, not the unit.
TEST(LineEdit, RefusalNamesTheFieldByItsLabel) {
  enum where { given, header, hidden_header, hidden_header_only, row_label, continued_row, grid_title, none };
  // Pairs each layout with the label it must yield. The label in the row is written "Row:" and
  // expected as "Row", so a closing colon is dropped.
  const struct {
    where at;
    const char* label;
  } cases[] = {{given, "Given"},   {header, "Column"},     {hidden_header, "Row"}, {hidden_header_only, "Column"},
               {row_label, "Row"}, {continued_row, "Row"}, {grid_title, "Title"},  {none, ""}};
  for (const auto& c : cases) {
    navigator n;
    web_form* f = n.form.get();
    visual_lineedit* e =
        visual_lineedit_new(f, "inputelement", navigator_text_binding(&n, "v"), 10, -1, visual_charset_dial());
    auto label = [&](const char* text) { return visual_label_new(f, nullptr, text, false); };
    if (c.at == given) {
      // A label set on the field itself is taken as it is, with no table or grid around it.
      e->label = "Given";
    } else if (c.at == header || c.at == hidden_header || c.at == hidden_header_only || c.at == row_label ||
               c.at == continued_row) {
      visual_table* t = visual_table_new(f, nullptr, "t", 0);
      // The first column's header is left empty and the field goes into the second, so "Column"
      // can come just from the header of the field's own column.
      visual_table_add_header_text(t, "", nullptr, 1, vtable_all_tabs);
      visual_table_add_header_text(t, c.at == row_label || c.at == continued_row ? "" : "Column", nullptr, 1,
                                   vtable_all_tabs);
      // Hiding the header turns the preference round: the row's label now wins, and the header
      // text serves when the row's label is empty, as in hidden_header_only.
      if (c.at == hidden_header || c.at == hidden_header_only) visual_table_hide_header(t);
      vtable_row* r = visual_table_add_row(t, nullptr);
      visual_table_row_add_cell(r, label(c.at == hidden_header_only ? "" : "Row:"), nullptr, -1, 0, 1, 1);
      visual_container* both = visual_container_new(f, nullptr, nullptr);
      // Builds a first row of "Row:" and "12", then a second with an empty first cell and the
      // field. The label has to be found by going up to the row that is being continued.
      if (c.at == continued_row) {
        visual_table_row_add_cell(r, label("12"), nullptr, -1, 0, 1, 1);
        r = visual_table_add_row(t, nullptr);
        visual_table_row_add_cell(r, nullptr, nullptr, -1, 0, 1, 1);
      }
      // The field sits in a container with the unit text "s" beside it, so the search has to step
      // out of the container to the table cell and must not settle for its neighbour.
      visual_container_add(both, e);
      visual_container_add(both, label("s"));
      visual_table_row_add_cell(r, both, nullptr, -1, 0, 1, 1);
      if (c.at == continued_row) t->no_header = 1;
    } else if (c.at == grid_title) {
      visual_grid* g = visual_grid_new(f, nullptr, -1, nullptr);
      grid_row* titles = visual_grid_add_row(g);
      visual_grid_add_cell(g, titles, -1, -1, 1, 1, 0, label("Other"), nullptr);
      visual_grid_add_cell(g, titles, -1, -1, 1, 1, 0, label("Title"), nullptr);
      // The first of these rows has a single cell and so nothing in the field's column. The field
      // is in the second row, and the search has to pass over that gap up to "Title".
      for (int k = 0; k < 2; ++k) {
        grid_row* r = visual_grid_add_row(g);
        visual_grid_add_cell(g, r, -1, -1, 1, 1, 0, visual_lineedit_new(f, nullptr, {}, 4, -1, nullptr), nullptr);
        if (k == 1) visual_grid_add_cell(g, r, -1, -1, 1, 1, 0, e, nullptr);
      }
    }
    EXPECT_EQ(form_field_label(e), c.label) << c.at;
    visual_store_value(e, "12ab");
    ASSERT_EQ(n.log.entries().size(), 1u);
    // With a label the detail reads Row: "12ab"; without one, the quoted text stands alone with no
    // colon before it.
    EXPECT_EQ(n.log.entries().front().detail, *c.label ? std::string(c.label) + ": \"12ab\"" : "\"12ab\"") << c.at;
    // The same label is given to the input as aria-label. For the case without a label the
    // attribute must be absent rather than empty.
    EXPECT_EQ(render(e).find("aria-label=\"" + std::string(c.label) + "\"") != std::string::npos, *c.label != 0)
        << c.at;
  }
}

// The length of a field counts characters as the browser does: one that
// Latin-9 lacks arrives as its reference and counts one.
TEST(LineEdit, LengthCountsAReferenceAsOneCharacter) {
  // The limit in these cases is four. Four references fit and a fifth is too many. In the third
  // case two single bytes, one reference and one letter make exactly four, although the typed text
  // is longer in bytes.
  struct Case {
    const char* typed;
    const char* stored;
    bool cut;
  } cases[] = {
      {"&#1080;&#1074;&#1072;&#1085;", "&#1080;&#1074;&#1072;&#1085;", false},
      {"&#1080;&#1074;&#1072;&#1085;&#1086;", "", true},
      {"\xE4\xF6&#322;x", "\xE4\xF6&#322;x", false},
      {"&#12;&#1080;", "", true},  // no reference of a character Latin-9 lacks: four characters and one
  };
  for (const Case& c : cases) {
    navigator n;
    web_form* f = n.form.get();
    visual_lineedit* e = visual_lineedit_new(f, "inputelement", navigator_text_binding(&n, "v"), 10, 4, nullptr);
    visual_store_value(e, c.typed);
    EXPECT_EQ(navigator_var(&n, "v"), c.stored) << c.typed;
    EXPECT_EQ(f->refused.count("v"), c.cut ? 1u : 0u) << c.typed;
  }
}

TEST(LineEdit, ServerEnforcesCharsetLengthAndReadOnly) {
  navigator n;
  web_form* f = n.form.get();
  // text_mode is global, so it is saved here and put back further down. EXPECT failures do not
  // leave the function; an ASSERT between the two points could return early and leave later tests
  // in the wrong mode.
  int old_mode = text_mode;
  text_mode = 0;
  visual_lineedit* dial =
      visual_lineedit_new(f, nullptr, navigator_text_binding(&n, "dial"), 10, 4, visual_charset_dial());
  visual_store_value(dial, "12a3#9");
  EXPECT_EQ(navigator_var(&n, "dial"), "");  // refused whole
  navigator_set_var(&n, "dial", "x");
  visual_store_value(dial, "1b23#");  // equal to the shown text: nothing stored
  EXPECT_EQ(navigator_var(&n, "dial"), "x");
  visual_lineedit* name =
      visual_lineedit_new(f, nullptr, navigator_text_binding(&n, "name"), 10, -1, visual_charset_name());
  // This text and the next differ just in the " <x>" at the end, which is enough for the whole
  // name to be refused. The umlaut bytes and the hyphen are accepted.
  visual_store_value(name, "M\xfcller-L\xfc\xdf <x>");
  EXPECT_EQ(navigator_var(&n, "name"), "");
  visual_store_value(name, "M\xfcller-L\xfc\xdf");
  EXPECT_EQ(navigator_var(&n, "name"), "M\xfcller-L\xfc\xdf");
  // A stored text the charset would not take is kept when posted back as shown.
  navigator_set_var(&n, "name", "O'Neil <b>");
  // Loading puts the variable's text into the field, so the post that follows equals what the
  // field shows, and the variable must come through unchanged.
  visual_load_value(name);
  visual_store_value(name, "O'Neil <b>");
  EXPECT_EQ(navigator_var(&n, "name"), "O'Neil <b>");
  // In this mode the two bytes c3 bc are accepted in a name that was given as the single byte fc
  // above.
  text_mode = 1;
  visual_lineedit* utf =
      visual_lineedit_new(f, nullptr, navigator_text_binding(&n, "utf"), 10, -1, visual_charset_name());
  visual_store_value(utf, "M\xc3\xbcller");
  EXPECT_EQ(navigator_var(&n, "utf"), "M\xc3\xbcller");
  text_mode = old_mode;
  visual_lineedit* ro = visual_lineedit_new(f, "ro", navigator_text_binding(&n, "fixed"), 10, -1, nullptr);
  // A read-only field ignores a posted value, even one that comes under its right name, and is
  // drawn as escaped text in a span with no input that could post anything.
  visual_lineedit_set_readonly(ro);
  navigator_set_var(&n, "fixed", "kept <1>");
  visual_load_value(ro);
  visual_store_value(ro, "forged");
  EXPECT_EQ(navigator_var(&n, "fixed"), "kept <1>");
  EXPECT_EQ(render(ro), "<span class=\"ro\">kept &lt;1&gt;</span>");
  // Eight characters are loaded into a field that allows five: the page shows the first five,
  // "abcde". The limit therefore acts on loading as well as on posting.
  navigator_set_var(&n, "long", "abcdefgh");
  visual_lineedit* cut = visual_lineedit_new(f, nullptr, navigator_text_binding(&n, "long"), 10, 5, nullptr);
  visual_load_value(cut);
  // The tab index is taken from the widget, so the expected markup does not depend on which number
  // it was given.
  EXPECT_EQ(render(cut),
            "<input type=\"text\" name=\"long\" size=\"10\" maxlength=\"5\" value=\"abcde\" "
            "onfocus=\"select();\" tabindex=\"" +
                std::to_string(static_cast<visual_lineedit*>(cut)->tab_index) + "\">");
  visual_lineedit* pw = visual_lineedit_new(f, nullptr, navigator_text_binding(&n, "pw"), 8, -1, nullptr);
  visual_lineedit_set_password(pw);
  EXPECT_NE(render(pw).find("type=\"password\""), std::string::npos);
}

TEST(TextArea, ContentIsEscapedAndSurvivesSave) {
  navigator n;
  web_form* f = n.form.get();
  visual_lineedit* t = visual_textarea_new(f, nullptr, navigator_text_binding(&n, "notes"), 30, 3, nullptr);
  // The text is stored exactly as typed and escaped when it is drawn. That is why a typed "&amp;"
  // shows as "&amp;amp;" in the markup and comes back unchanged from the browser.
  visual_store_value(t, "<b>&amp;</b>\nline");
  EXPECT_EQ(navigator_var(&n, "notes"), "<b>&amp;</b>\nline");
  visual_load_value(t);
  // A browser drops one line break directly after the opening textarea tag; the extra one written
  // here keeps a line break at the start of the content from being lost.
  EXPECT_EQ(render(t),
            "<textarea name=\"notes\" rows=\"3\" cols=\"30\">\n&lt;b&gt;&amp;amp;&lt;/b&gt;\nline</textarea>");
  // Disabled, the area is drawn as escaped text without an element. With a maximum of one line
  // just the first line is left, closed by a break, and "line" is not shown.
  visual_set_enabled(t, false);
  visual_textarea_set_max_lines(t, 1);
  EXPECT_EQ(render(t), "&lt;b&gt;&amp;amp;&lt;/b&gt;<br>");
}

TEST(ImageLink, HrefEscapedOnceAndAccessKeys) {
  // The address gets its ampersand and its blank encoded once each, to &amp; and %20. The last
  // argument asks for the access key taken from the tilde.
  html_ptr l = html_image_link_new("~Search", "s", "", "", "/x?a=1&b=2 c", true);
  EXPECT_EQ(html_node_to_string(*l), "<a href=\"/x?a=1&amp;b=2%20c\" accesskey=\"S\"><u>S</u>earch</a>");
  html_ptr raw = html_image_link_new("<i>~x</i>", "s", "", "", "/y", true);
  // Turning the text raw brings back the tilde and the tags as given and removes the access key.
  html_image_link_raw_text(*raw);
  EXPECT_EQ(html_node_to_string(*raw), "<a href=\"/y\"><i>~x</i></a>");
  // Without an address there is no anchor, just the image and the text. The tilde is still
  // removed, although no key is wanted.
  html_ptr img = html_image_link_new("T~ext <", "n", "/i.gif", "", "", false);
  EXPECT_EQ(html_node_to_string(*img), "<img alt=\"\" border=\"0\" src=\"/i.gif\" name=\"n\">Text &lt;");
}

// Prefixes the title with "T ", so the tests can tell a page's title, "T a2", from its name, "a2".
// A null group leaves the page outside the menu's groups.
navigator_page* page(navigator* n, const char* name, const char* group) {
  navigator_add_page(n, navigator_page_new(name, std::string("T ") + name, "s", group, nullptr, 0));
  return navigator_find_page(n, name);
}

TEST(Decorations, MenuSectionsBreadcrumbAndTitleBar) {
  navigator n;
  web_form* f = n.form.get();
  page(&n, "top", nullptr);
  page(&n, "a1", "A");
  page(&n, "a2", "A");
  page(&n, "none", nullptr);
  page(&n, "b1", "B");
  // The order of these calls is the order of the menu: "none" comes after group A and before the
  // header of B, which the position check below relies on.
  for (const char* p : {"a1", "a2", "none", "b1"}) navigator_add_subpage(&n, "top", p);
  // The current page has to be set before the menu is drawn; its entry then appears as indented
  // text in the currentpage class.
  navigator_jump(&n, "a2", 0);
  navigator_apply_jump(&n);
  visual_pagemenu* menu = visual_pagemenu_new(navigator_find_page(&n, "top"), f, nullptr, "menu", 0);
  std::string html = render(menu);
  // Two group headers, A with three entries, B with one.
  EXPECT_EQ(html.find("<span class=\"group\">A</span>") != std::string::npos, true);
  EXPECT_NE(html.find("<span class=\"group\">B</span>"), std::string::npos);
  EXPECT_NE(html.find("<span class=\"currentpage\" style=\"padding-left:16px\">T a2</span>"), std::string::npos);
  EXPECT_LT(html.find("goto_none"), html.find("<span class=\"group\">B</span>"));
  EXPECT_NE(html.find("goto_a1"), std::string::npos);
  // Expand mode: the state variable holds the whole group name. The first
  // menu makes way (a form holds one widget of each entry's name).
  menu->discard();
  // A hundred characters show that the group's name goes into the name of the state variable
  // uncut.
  std::string long_group(100, 'g');
  page(&n, "g1", long_group.c_str());
  navigator_add_subpage(&n, "top", "g1");
  visual_pagemenu* ex = visual_pagemenu_new(navigator_find_page(&n, "top"), f, nullptr, "xmenu", 1);
  EXPECT_NE(render(ex).find("name=\"xmenu_exp_" + long_group + "\""), std::string::npos);

  navigator_page* b1 = navigator_find_page(&n, "b1");
  // The path leads from the top page to b1. The parent is a button, hb_top, and the page itself
  // closes the path as plain text, hence the check of the last four characters.
  visual_container* crumb = visual_breadcrumb_new(b1, f);
  std::string path = render(crumb);
  EXPECT_NE(path.find("name=\"hb_top\""), std::string::npos);
  EXPECT_NE(path.find("T top / "), std::string::npos);
  EXPECT_EQ(path.substr(path.size() - 4), "T b1");
  crumb->discard();  // the title bar below holds its own path

  // Leaving a2 for b1 is what puts a2 on the back list; without this jump the title bar would have
  // no back button to show.
  navigator_jump(&n, "b1", 0);
  navigator_apply_jump(&n);
  visual_object* bar = visual_titlebar_new(b1, f, "/images/oem.gif", "Sub <title>", nullptr, nullptr, nullptr,
                                           TITLEBAR_HISTORY | TITLEBAR_PATH);
  std::string title = render(bar);
  EXPECT_NE(title.find("nav_back"), std::string::npos);     // the back list holds "a2"
  EXPECT_EQ(title.find("nav_forward"), std::string::npos);  // without flag 4
  EXPECT_NE(title.find("Sub &lt;title&gt;"), std::string::npos);
  EXPECT_NE(title.find("<img src=\"/images/oem.gif\" alt=\"oem\">"), std::string::npos);
}

TEST(Decorations, MessagePanelShowsEntriesOnceAndOk) {
  navigator n;
  web_form* f = n.form.get();
  // With an empty log there is no panel at all, so a caller has to be ready for nullptr.
  EXPECT_EQ(visual_errorlog_panel_new(nullptr, f, nullptr), nullptr);
  // The last argument decides how long an entry lives: with false it goes once it has been
  // rendered, with true it stays until its OK button is clicked.
  n.log.add(0, "info", "src1", false);
  int kept = n.log.add(1, "error", "src2", true);
  visual_object* panel = visual_errorlog_panel_new(nullptr, f, "panel");
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(n.log.count(), 2u);  // kept until rendered
  // Rendering has a side effect here: it removes the entry that is to be shown once, so the count
  // falls from two to one.
  std::string html = render(panel);
  EXPECT_NE(html.find("/images/errlog_error.gif"), std::string::npos);
  EXPECT_NE(html.find("errlog_ok_" + std::to_string(kept)), std::string::npos);
  EXPECT_EQ(n.log.count(), 1u);
  // The button's name ends in the id that add() returned, which is how a click finds the entry it
  // has to remove.
  visual_object* ok = form_find_widget(f, "errlog_ok_" + std::to_string(kept));
  ASSERT_NE(ok, nullptr);
  visual_button_click(ok, "1");
  EXPECT_EQ(n.log.count(), 0u);
}

// Asked about a phrase, it returns a widget to put in its place or nullptr to leave the words as
// text. It accepts "two words" and both of its halves, so the outcome shows which length was tried
// first.
visual_object* accept_words(web_form* form, void*, const char* phrase) {
  std::string p = phrase;
  if (p == "two words" || p == "two" || p == "words") return visual_html_raw(form, nullptr, "[" + p + "]");
  return nullptr;
}

TEST(SmartText, ParseTable) {
  // The tags have to be registered before a text that uses them is parsed, and the release at the
  // end of the test pairs with this call.
  tpltags_register();
  // Backslashes are doubled once more by C++, so the first text is a\\b and yields a\b. Raw text
  // keeps the b tag but escapes script. An empty count for par means one break, an unknown tag
  // leaves an error text in its place, and a lone backslash at the end is dropped.
  struct Case {
    const char* text;
    const char* html;
  } cases[] = {
      {"a\\\\b", "a\\b"},
      {"one\ntwo", "one<br>two"},
      {"x \\nosuch{arg} y", "x Error calling function nosuch y"},
      {"\\raw{<b>ok</b><script>x</script>}", "<b>ok</b>&lt;script&gt;x&lt;/script&gt;"},
      {"\\par{2}", "<br><br>"},
      {"\\par{}", "<br>"},
      {"\\img{/i.gif,left}", "<img src=\"/i.gif\" alt=\"\" align=\"left\">"},
      {"\\link{nocomma}", "<span class=\"error\">no topic given</span>"},
      {"\\pjump{O'p,Go}",
       "<a href=\"javascript:do_submit_parent_jump(&#39;O\\&#39;p&#39;)\" class=\"pagejump\">"
       "<img alt=\"\" border=\"0\" src=\"/images/dot.gif\">Go</a>"},
      {"\\section{T<i>x</i> & y}", "<p class=\"section\">T<i>x</i> &amp; y</p>"},
      {"trailing \\", "trailing "},
      {"<&>", "&lt;&amp;&gt;"},
      {"\\wizard{w}", "<span class=\"error\">wizard-error</span>"},
  };
  for (const Case& c : cases) {
    navigator n;
    visual_smarttext* s = visual_smarttext_new(n.form.get(), nullptr, c.text, nullptr, nullptr);
    EXPECT_EQ(render(s), c.html) << c.text;
  }
  // Long names and arguments are cut without leaking the rest as text.
  navigator n;
  std::string long_arg(2000, 'a');
  visual_smarttext* s =
      visual_smarttext_new(n.form.get(), nullptr, ("\\raw{" + long_arg + "}z").c_str(), nullptr, nullptr);
  // Of the 2000 characters 1023 are kept. The z right after them shows that the rest was skipped
  // up to the closing brace and that parsing went on behind it.
  EXPECT_EQ(render(s), std::string(1023, 'a') + "z");
  std::string long_name(50, 'n');
  s = visual_smarttext_new(n.form.get(), nullptr, ("\\" + long_name + "{x}z").c_str(), nullptr, nullptr);
  // A tag name is cut to 31 characters, and the remaining 19 must not appear in the output as
  // text.
  EXPECT_EQ(render(s), "Error calling function " + std::string(31, 'n') + "z");
  // The link tag: a button jumping with direction 1 that owns its hint.
  s = visual_smarttext_new(n.form.get(), nullptr, "\\link{next,Next page,h1}", nullptr, nullptr);
  // Nothing has been rendered yet, so the button must already exist once the text object is made.
  // Its name is "sl_" followed by the topic.
  visual_object* b = form_find_widget(n.form.get(), "sl_next");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(static_cast<visual_button*>(b)->jump_direction, 1);
  // The click leaves the link's third argument in the hint marker. Clearing reports 1 when the
  // marker holds the given name, and 0 the second time because it is already gone.
  visual_button_click(b, "1");
  EXPECT_EQ(navigator_var(&n, "hint_marker"), "h1");
  EXPECT_EQ(smarttext_clear_hint_marker(&n, "h1"), 1);
  EXPECT_EQ(smarttext_clear_hint_marker(&n, "h1"), 0);
  tpltags_release();
}

TEST(SmartText, WordLinkingPrefersLongestPhraseAndNoglos) {
  tpltags_register();
  navigator n;
  visual_smarttext* s =
      visual_smarttext_new(n.form.get(), nullptr, "see two words, two. \\noglos{two words} two", accept_words, nullptr);
  // The first phrase is taken whole, not as [two] [words]. Inside noglos nothing is linked, and
  // linking resumes for the last word.
  EXPECT_EQ(render(s), "see [two words], [two]. two words [two]");
  tpltags_release();
}

TEST(SmartText, TelephonyTagsReadTheSessionPool) {
  tpltags_register();
  auto sessions = session_manager_new();
  cfgp_registry* pools = cfgp_registry_new();
  // The tags reach the pools through the global server state, so the registry has to be set there
  // before any text is made.
  server().pools = pools;
  navigator n;
  session_object* session = session_create(*sessions);
  n.session = session;
  // The pool is added under the session's id; that is the link between the navigator's session and
  // the values the tags read.
  cfg_pool* pool = cfgp_registry_add(pools, session->id.c_str(), "admin");
  ASSERT_NE(pool, nullptr);
  pool->features.set("door", "1");
  pool->counts.set("lines", "0");
  pool->counts.set("label", "<b>O'Neil</b>");
  // "door" is set and picks the first branch, "relay" is missing and picks the second, or nothing
  // where there is none. Branches may hold tags and nested braces. A count of "0" takes the second
  // branch, and a plain value is escaped for the page.
  struct Case {
    const char* text;
    const char* html;
  } cases[] = {
      {"\\feature{door,{has \\raw{<b>door</b>}}{no door}}", "has <b>door</b>"},
      {"\\feature{relay,{has}{no {nested} relay}}", "no {nested} relay"},
      {"\\feature{relay,{has}}", ""},
      {"\\feature{,{x}{y}}", ""},
      {"\\tvalue{lines,{some}{none}}", "none"},
      {"\\value{label}", "&lt;b&gt;O&#39;Neil&lt;/b&gt;"},
      {"\\value{missing}", ""},
  };
  for (const Case& c : cases) {
    visual_smarttext* s = visual_smarttext_new(n.form.get(), nullptr, c.text, nullptr, nullptr);
    EXPECT_EQ(render(s), c.html) << c.text;
  }
  // The global pointer is reset before the registry is freed, so it does not point at freed memory
  // when later tests run.
  server().pools = nullptr;
  cfgp_registry_free(pools);
  tpltags_release();
}

TEST(HelpBox, OpensAndLinksGlossaryTopics) {
  navigator n;
  web_form* f = n.form.get();
  navigator_page* p = page(&n, "top", nullptr);
  navigator_page_set_text(p, "info", "Read about Hold & more");
  navigator_jump(&n, "top", 0);
  navigator_apply_jump(&n);
  glos_table glossary;
  glossary.add("Hold", "Holding a call");
  visual_object* box = visual_helpbox_new(p, f, -1, &glossary, "Help:");
  // The closed box is rendered first: it shows the prefix with the page's title and already has
  // the ajax wrapper that lets it be replaced in place.
  std::string closed = render(box);
  EXPECT_NE(closed.find("Help: T top"), std::string::npos);
  EXPECT_NE(closed.find("id=\"ajax_"), std::string::npos);
  helpbox_toggle(&n, nullptr);
  // The toggle is given just the navigator and not the box, so the box has to be told separately
  // that its content changed.
  box->update();
  std::string open = render(box);
  // The address is escaped twice, for two readers: its ampersand becomes \x26 for the script
  // string, and the quotes around it become &#39; for the attribute. NVSID is empty because this
  // navigator was given no session.
  EXPECT_NE(open.find("open_glossary_window(&#39;/glossary?NVSID=\\x26topic=Hold&#39;)"), std::string::npos) << open;
  EXPECT_NE(open.find("class=\"helplink\""), std::string::npos);
  EXPECT_NE(open.find(" &amp; more"), std::string::npos);
}

TEST(FileList, MatchesSortedNames) {
  std::string dir = ::testing::TempDir() + "/nv_file_list";
  std::filesystem::create_directories(dir);
  // A.LNVF and a.lnvf are meant as two files, so the directory has to be on a file system that
  // tells upper from lower case.
  for (const char* n : {"b.lnvf", "A.LNVF", "c.txt", "a.lnvf"}) std::ofstream(dir + "/" + n) << "x";
  std::vector<std::string> seen;
  // The callback is a plain function pointer, so the lambda captures nothing and gets the vector
  // through the user pointer. It puts the index before the name to record the order of the calls.
  EXPECT_EQ(file_list_each(
                dir.c_str(), "*.lnvf",
                [](const char* e, int i, void* u) {
                  static_cast<std::vector<std::string>*>(u)->push_back(std::to_string(i) + e);
                },
                &seen),
            1);
  // The pattern ignores case, so A.LNVF matches while c.txt does not. The names are sorted by byte
  // value, which puts the capital A before the small a.
  EXPECT_EQ(seen, (std::vector<std::string>{"0A.LNVF", "1a.lnvf", "2b.lnvf"}));
  // A directory that does not exist gives 0 instead of the 1 returned for a listing that worked.
  EXPECT_EQ(file_list_each((dir + "/missing").c_str(), "*", [](const char*, int, void*) {}, nullptr), 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
