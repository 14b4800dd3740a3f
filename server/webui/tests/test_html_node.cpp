// Element tree output, class_style splitting, builders and table layout:
// golden HTML.
#include <gtest/gtest.h>

#include "server/webui/html_escape.h"
#include "server/webui/html_node.h"

using namespace nv;

namespace {

// Dereferences its argument, so a builder that returned null would crash the test here instead of
// failing a comparison.
std::string out(const html_ptr& n) { return html_node_to_string(*n); }

// The class_style string splits at the @: the part before it becomes the class and the part after
// it the style, so "@color:red" gives a style alone and "cls@" a class alone. A span without text
// disappears, class or not, while an empty div is still printed.
TEST(HtmlNode, OutputRules) {
  struct Case {
    const char* tag;
    const char* class_style;
    const char* text;
    // Kinds 1 and 2 print an end tag in these rows; the img with 0 and the br with 7 print none.
    int kind;
    const char* expected;
  } cases[] = {
      {"span", nullptr, nullptr, 1, ""},
      {"span", "c", "", 1, ""},
      {"span", "c", "x", 1, "<span class=\"c\">x</span>"},
      {"div", nullptr, nullptr, 1, "<div></div>"},
      {"div", nullptr, nullptr, 2, "<div></div>"},
      {"img", nullptr, nullptr, 0, "<img>"},
      {"br", nullptr, nullptr, 7, "<br>"},
      {nullptr, nullptr, "a&b", 0, "a&b"},
      {"p", "cls", "t", 1, "<p class=\"cls\">t</p>"},
      {"p", "cls@color:red", "t", 1, "<p class=\"cls\" style=\"color:red\">t</p>"},
      {"p", "@color:red", "t", 1, "<p style=\"color:red\">t</p>"},
      {"p", "cls@", "t", 1, "<p class=\"cls\">t</p>"},
      {"p", "@", "t", 1, "<p style=\"\">t</p>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(out(html_node_new(c.tag, c.class_style, c.text, c.kind)), c.expected)
        << (c.tag ? c.tag : "-") << " " << (c.class_style ? c.class_style : "-");
  }
}

// Attributes come out in the order they were set. A space becomes %20 in href but stays a space in
// title, and a null value prints the bare name, as for checked.
TEST(HtmlNode, AttributesAndEscapes) {
  auto a = html_node_new("a", nullptr, "x", 1);
  html_node_set_attr(*a, "href", "/a b?x=\"1\"&y='2'");
  html_node_set_attr(*a, "title", "a b <c>");
  html_node_set_attr(*a, "checked", nullptr);
  html_node_set_attr_int(*a, "tabindex", -3);
  EXPECT_EQ(
      out(a),
      "<a href=\"/a%20b?x=&quot;1&quot;&amp;y=&#39;2&#39;\" title=\"a b &lt;c&gt;\" checked tabindex=\"-3\">x</a>");
}

TEST(HtmlNode, TextAfterChildrenAndPrepend) {
  auto n = html_node_new("a", nullptr, "T", 1);
  // Set with |= so that flags the builder may have put on the node survive; without this flag T
  // would not be expected behind the children.
  n->flags |= HN_TEXT_AFTER;
  html_node_add_child(*n, html_node_new("b", nullptr, "1", 1));
  // Added after the b element yet expected before it, which tells prepending from appending.
  html_node_prepend_child(*n, html_node_new("i", nullptr, "0", 1));
  // A null child is accepted and leaves no trace in the output.
  html_node_add_child(*n, nullptr);
  EXPECT_EQ(out(n), "<a><i>0</i><b>1</b>T</a>");
}

// The copy is destroyed before the original is printed again, so storage shared between the two
// trees and freed with the copy would show up here.
TEST(HtmlNode, DeepCopyKeepsOriginalText) {
  auto n = html_node_new("div", "c", "text", 1);
  html_node_add_child(*n, html_node_new("b", nullptr, "child", 1));
  html_ptr copy = html_node_copy(*n);
  std::string before = out(n);
  EXPECT_EQ(out(copy), before);
  copy.reset();
  EXPECT_EQ(out(n), before);
}

TEST(HtmlNode, Builders) {
  // Without a class the text is printed bare, with no span around it. The last two bytes are an
  // incomplete UTF-8 sequence and must pass through unchanged.
  EXPECT_EQ(out(html_text_span(nullptr, "a<b>&'\"\xe4\xa4")), "a&lt;b&gt;&amp;&#39;&quot;\xe4\xa4");
  EXPECT_EQ(out(html_text_span("t", "x")), "<span class=\"t\">x</span>");
  EXPECT_EQ(out(html_text_span(nullptr, nullptr)), "");
  // No fixed limit: a long text is kept whole.
  std::string long_text(5000, 'x');
  // The letter x needs no escape, so the output length equals the input length.
  EXPECT_EQ(out(html_text_span(nullptr, long_text.c_str())).size(), 5000u);
  EXPECT_EQ(out(html_hidden_input_new("n", "v")), "<input type=\"hidden\" name=\"n\" value=\"v\">");
  // A maximum length of -1 leaves the maxlength attribute out; the password field below passes 4
  // and gets it.
  EXPECT_EQ(out(html_text_input_new("e", "n", 10, -1, "a\"b", false)),
            "<input class=\"e\" type=\"text\" name=\"n\" size=\"10\" value=\"a&quot;b\">");
  EXPECT_EQ(out(html_text_input_new(nullptr, "p", 8, 4, "", true)),
            "<input type=\"password\" name=\"p\" size=\"8\" maxlength=\"4\" value=\"\">");
  // The size arguments are columns, then rows. The line break after the start tag is one that HTML
  // parsers drop, so a text that itself begins with a line break would keep it.
  EXPECT_EQ(out(html_textarea_new(nullptr, "t", 20, 3, "<b>&amp;</b>\nx")),
            "<textarea name=\"t\" rows=\"3\" cols=\"20\">\n&lt;b&gt;&amp;amp;&lt;/b&gt;\nx</textarea>");
  EXPECT_EQ(out(html_checkbox_new(nullptr, "c", "on & off", "1", true)),
            "<input type=\"checkbox\" name=\"c\" value=\"1\" checked>on &amp; off");
  EXPECT_EQ(out(html_fieldset_new("f", "L")), "<fieldset class=\"f\"><legend>L</legend></fieldset>");
  // The image is named after the link, b giving b_img, and both mouse handlers address it by that
  // name. The quotes of the script are escaped for the attribute; the browser decodes them before
  // running it.
  EXPECT_EQ(out(html_js_link_new("b", "", "/i/a.gif", "/i/b.gif", "Go", "do_submit('b','1')")),
            "<a href=\"javascript:do_submit(&#39;b&#39;,&#39;1&#39;)\" "
            "onmouseover=\"btn_set_image(&#39;b_img&#39;, &#39;/i/b.gif&#39;)\" "
            "onmouseout=\"btn_set_image(&#39;b_img&#39;, &#39;/i/a.gif&#39;)\">"
            "<img src=\"/i/a.gif\" border=\"0\" alt=\"\" name=\"b_img\">Go</a>");
  EXPECT_EQ(out(html_js_link_new(nullptr, nullptr, "/i/a.gif", nullptr, "", "")),
            "<img src=\"/i/a.gif\" border=\"0\" alt=\"\">");
}

// The ~ marks the character after it as the key and is removed whether or not underlining is on.
// At the end of the text it marks nothing, so it vanishes and the key stays 0.
TEST(HtmlNode, AccelText) {
  struct Case {
    const char* text;
    bool underline;
    const char* expected;
    char key;
  } cases[] = {
      {"~Save", true, "<u>S</u>ave", 'S'},
      {"~Save", false, "Save", 'S'},
      {"a<b>~", true, "a&lt;b&gt;", 0},
      {"O'Neil & Co", true, "O&#39;Neil &amp; Co", 0},
  };
  for (const Case& c : cases) {
    // Reset for each row, so that the S of an earlier row cannot be taken for this row's result.
    char key = 0;
    EXPECT_EQ(html_accel_text(c.text, c.underline, &key), c.expected);
    EXPECT_EQ(key, c.key);
  }
}

// An HTML parser looks for the end tag before any script is parsed, so quoting alone would not do:
// the angle brackets and the ampersand become \x escapes, which the script reads back as the same
// characters.
TEST(HtmlEscape, JavaScriptValuesCannotEndAScript) {
  EXPECT_EQ(js_escape("O'Neil \"x\" \\ </script>\n\r&\x01"),
            "O\\'Neil \\\"x\\\" \\\\ \\x3c/script\\x3e\\n\\r\\x26\\x01");
  EXPECT_EQ(js_escape("\xe4\xa4"), "\xe4\xa4");
}

TEST(HtmlTable, SpansSizesAlignmentAndEmptyCells) {
  html_ptr t = html_table_new("grid", 2, 4);
  // A negative size is a percentage, -100 giving 100%, and a positive one is printed as it stands;
  // -1 means no size. The alignment number fits two bits for valign and two above them for align:
  // 10 gives middle and center, 3 an empty valign with left.
  html_table_place_cell(*t, "c@color:red", 0, 0, -100, 20, 1, 1, 10, html_node_new("b", nullptr, "A", 1));
  // A span of 5 from column 2 of 4 is cut to the 2 columns that remain.
  html_table_place_cell(*t, nullptr, 0, 2, -50, -1, 5, 1, 3, html_node_new(nullptr, nullptr, "B", 0));
  // A cell placed without content gets the empty class and a space like one never placed, but
  // keeps its own width and alignment.
  html_table_place_cell(*t, nullptr, 1, 1, 120, -1, 1, 1, 15, nullptr);
  EXPECT_EQ(out(t),
            "<table class=\"grid\">"
            "\n<tr>"
            "\n<td valign=\"middle\" align=\"center\" class=\"c\" style=\"color:red\" width=\"100%\" "
            "height=\"20\"><b>A</b>\n</td>"
            "\n<td class=\"emptycell\" valign=\"top\" align=\"left\">&nbsp;\n</td>"
            "\n<td valign=\"\" align=\"left\" colspan=\"2\" width=\"50%\">B\n</td>"
            "\n</tr>"
            "\n<tr>"
            "\n<td class=\"emptycell\" valign=\"top\" align=\"left\">&nbsp;\n</td>"
            "\n<td class=\"emptycell\" valign=\"\" align=\"\" width=\"120\">&nbsp;\n</td>"
            "\n<td class=\"emptycell\" valign=\"top\" align=\"left\">&nbsp;\n</td>"
            "\n<td class=\"emptycell\" valign=\"top\" align=\"left\">&nbsp;\n</td>"
            "\n</tr></table>");
}

TEST(HtmlTable, RowSpanColumnsAndNowrap) {
  html_ptr t = html_table_new(nullptr, 3, 3);
  html_table_set_empty_class(*t, "");
  // The row span of 9 is cut to the 3 rows of the table.
  html_table_place_cell(*t, nullptr, 0, 0, -1, -1, 1, 9, 0, html_node_new(nullptr, nullptr, "R", 0));
  html_table_set_nowrap(*t, 6);
  html_table_set_columns(*t, 9);  // above the columns: ignored
  std::string all = out(t);
  EXPECT_NE(all.find("rowspan=\"3\""), std::string::npos);
  // Rows 2 and 3 lose their first cell to the span.
  EXPECT_EQ(all,
            "<table>\n<tr>\n<td valign=\"top\" align=\"left\" rowspan=\"3\">R\n</td>"
            "\n<td valign=\"top\" align=\"left\">&nbsp;\n</td>\n<td nowrap valign=\"top\" align=\"left\">&nbsp;\n</td>"
            "\n</tr>\n<tr>\n<td nowrap valign=\"top\" align=\"left\">&nbsp;\n</td>"
            "\n<td nowrap valign=\"top\" align=\"left\">&nbsp;\n</td>\n</tr>"
            "\n<tr>\n<td nowrap valign=\"top\" align=\"left\">&nbsp;\n</td>"
            "\n<td nowrap valign=\"top\" align=\"left\">&nbsp;\n</td>\n</tr></table>");
  // With one column left, the span covers all that rows 2 and 3 could show, so they print as rows
  // without cells. The table was already printed once, and the change still takes effect.
  html_table_set_columns(*t, 1);
  EXPECT_EQ(out(t),
            "<table>\n<tr>\n<td valign=\"top\" align=\"left\" rowspan=\"3\">R\n</td>\n</tr>"
            "\n<tr>\n</tr>\n<tr>\n</tr></table>");
}

TEST(HtmlTable, NestedTableAndCopy) {
  html_ptr inner = html_table_new("in", 1, 1);
  html_table_place_cell(*inner, nullptr, 0, 0, -1, -1, 1, 1, 0, html_node_new(nullptr, nullptr, "x", 0));
  html_ptr outer = html_table_new("out", 1, 1);
  // The outer table takes ownership of the inner one, so inner must not be used after this.
  html_table_place_cell(*outer, nullptr, 0, 0, -1, -1, 1, 1, 0, std::move(inner));
  std::string text = out(outer);
  EXPECT_EQ(text,
            "<table class=\"out\">\n<tr>\n<td valign=\"top\" align=\"left\"><table class=\"in\">\n<tr>\n"
            "<td valign=\"top\" align=\"left\">x\n</td>\n</tr></table>\n</td>\n</tr></table>");
  html_ptr copy = html_node_copy(*outer);
  // The original goes before the copy is printed, so the copy must own the nested table and its
  // cells too.
  outer.reset();
  EXPECT_EQ(out(copy), text);
}

}  // namespace
