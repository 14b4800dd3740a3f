// The multi-selection list: the limit of selected items, items that cannot
// be selected, the pop-up with its marker and the "all" link, and what a
// post may change.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "server/webui/multiselect.h"
#include "server/webui/navigator.h"
#include "server/webui/tests/html_checks.h"
#include "server/webui/web_form.h"

using namespace nv;

namespace {

using test::count_of;
using test::render;

// Ten items "Item <i>"; item 7 cannot be selected, item 9 is hidden.
int ten_items(visual_multi_item* item, void*, void*) {
  if (++item->index >= 10) return 0;
  visual_multi_item_set_label(item, ("Item <" + std::to_string(item->index) + ">").c_str());
  if (item->index == 7) item->not_selectable = 1;
  if (item->index == 9) item->kind = MULTI_ITEM_HIDDEN;
  return 1;
}

struct Bits {
  std::uint8_t b[2] = {0, 0};
  int stores = 0;
  const char* name = "ms";
};

widget_binding bits_binding(Bits* bits) {
  widget_binding b;
  b.user = bits;
  b.name = [](void* u) { return static_cast<Bits*>(u)->name; };
  b.load = [](void* u, void* dest, int size) {
    std::memcpy(dest, static_cast<Bits*>(u)->b, static_cast<std::size_t>(size));
  };
  b.store = [](void* u, const void* v, int size) {
    auto* x = static_cast<Bits*>(u);
    std::memcpy(x->b, v, static_cast<std::size_t>(size));
    ++x->stores;
  };
  return b;
}

TEST(MultiSelect, LimitOfThreeKeepsTheOthersAsText) {
  navigator n;
  Bits bits;
  visual_multiselect* m = visual_multiselect_new(n.form.get(), "multilist", bits_binding(&bits), ten_items, nullptr, 10,
                                                 3, 5, "sel", "oth");
  visual_load_value(m);
  for (const char* t : {"s 1", "s 2", "s 4", "s 5"}) visual_store_value(m, t);
  EXPECT_EQ(bits.b[0], 0x16);  // 1, 2 and 4: the fourth is over the limit
  std::string html = render(m);
  EXPECT_EQ(count_of(html, "do_submit_ajax(&#39;ms&#39;,&#39;u%20"), 3) << html;
  EXPECT_EQ(count_of(html, "do_submit_ajax(&#39;ms&#39;,&#39;s%20"), 0);
  EXPECT_NE(html.find("Item &lt;5&gt;"), std::string::npos);
  EXPECT_EQ(html.find("Item &lt;9&gt;"), std::string::npos) << "hidden items are not shown";
  visual_store_value(m, "u 2");
  html = render(m);
  EXPECT_EQ(count_of(html, "&#39;,&#39;s%20"), 6) << html;  // 0, 2, 3, 5, 6, 8: not 7
  EXPECT_NE(html.find("class=\"sel\""), std::string::npos);
}

TEST(MultiSelect, PostsOutsideTheOfferAreIgnored) {
  struct Case {
    const char* posted;
    std::uint8_t expected;
  } cases[] = {
      {"s 999", 0x00}, {"s 7", 0x00}, {"s 9", 0x00},  {"s -1", 0x00}, {"s", 0x00},
      {"s 3", 0x08},   {"x 3", 0x00}, {"s 3x", 0x00}, {"n", 0x00},
  };
  for (const Case& c : cases) {
    navigator n;
    Bits bits;
    visual_multiselect* m =
        visual_multiselect_new(n.form.get(), nullptr, bits_binding(&bits), ten_items, nullptr, 10, 10, 2, "sel", "oth");
    visual_load_value(m);
    visual_store_value(m, c.posted);
    EXPECT_EQ(m->bits[0], c.expected) << c.posted;
    EXPECT_EQ(m->bits[1], 0) << c.posted;
  }
  // "a" selects the selectable listed items; within a limit that it would
  // pass it changes nothing; "n" keeps what cannot be changed.
  navigator n;
  Bits bits;
  bits.b[0] = 0x80;  // item 7, not selectable
  visual_multiselect* m =
      visual_multiselect_new(n.form.get(), nullptr, bits_binding(&bits), ten_items, nullptr, 10, 10, 2, "sel", "oth");
  visual_load_value(m);
  visual_store_value(m, "a");
  EXPECT_EQ(bits.b[0], 0xff);
  EXPECT_EQ(bits.b[1], 0x01);
  visual_store_value(m, "n");
  EXPECT_EQ(bits.b[0], 0x80);
  Bits limited;
  limited.name = "few";
  visual_multiselect* few =
      visual_multiselect_new(n.form.get(), nullptr, bits_binding(&limited), ten_items, nullptr, 10, 3, 2, "sel", "oth");
  visual_load_value(few);
  EXPECT_EQ(visual_store_value(few, "a"), 0);
  EXPECT_EQ(limited.stores, 0);
  // A disabled list stores nothing.
  visual_set_enabled(m, false);
  EXPECT_EQ(visual_store_value(m, "s 1"), 0);
  EXPECT_EQ(bits.b[0], 0x80);
}

TEST(MultiSelect, PopupMarkerAndAllLink) {
  navigator n;
  Bits bits;
  bits.b[0] = 0x3f;  // 0 to 5
  visual_multiselect* m =
      visual_multiselect_new(n.form.get(), nullptr, bits_binding(&bits), ten_items, nullptr, 10, 10, 1, "sel", "oth");
  visual_multiselect_set_popup_at(m, 3);
  visual_multiselect_set_empty_text(m, "none");
  visual_load_value(m);
  std::string html = render(m);
  // Closed: the open button, three selected items, then "...".
  EXPECT_NE(html.find("do_submit_ajax(&#39;ms&#39;,&#39;o&#39;,0)"), std::string::npos) << html;
  EXPECT_EQ(count_of(html, "&#39;,&#39;u%20"), 3) << html;
  EXPECT_NE(html.find("..."), std::string::npos);
  visual_store_value(m, "o");
  EXPECT_EQ(navigator_var(&n, "ctrl_open"), "ms");
  html = render(m);
  EXPECT_EQ(count_of(html, "&#39;,&#39;u%20"), 6) << html;
  EXPECT_EQ(count_of(html, "&#39;,&#39;s%20"), 2);  // 6 and 8
  EXPECT_NE(html.find("&#39;c&#39;,0)"), std::string::npos);
  // Another pop-up opening makes this one report a change.
  navigator_set_var(&n, "ctrl_open", "other");
  EXPECT_EQ(visual_value_changed(m), 1);
  // The "all" link and the empty text.
  Bits none;
  none.name = "all";
  none.b[0] = 0x80;  // item 7, which the user cannot change
  visual_multiselect* a =
      visual_multiselect_new(n.form.get(), nullptr, bits_binding(&none), ten_items, nullptr, 10, 10, -3, "sel", "oth");
  visual_multiselect_set_all_text(a, "All");
  visual_load_value(a);
  html = render(a);
  EXPECT_NE(html.find("&#39;,&#39;a&#39;,0)"), std::string::npos) << html;
  visual_store_value(a, "a");
  html = render(a);
  EXPECT_NE(html.find("&#39;,&#39;n&#39;,0)"), std::string::npos) << html;
  // Read-only: only the selected items, as text.
  visual_set_enabled(a, false);
  html = render(a);
  EXPECT_EQ(html.find("do_submit_ajax"), std::string::npos) << html;
  EXPECT_NE(html.find(">All"), std::string::npos) << html;
  visual_set_enabled(a, true);
  visual_store_value(a, "u 3");
  visual_set_enabled(a, false);
  html = render(a);
  EXPECT_EQ(html.find("Item &lt;3&gt;"), std::string::npos) << html;
  EXPECT_NE(html.find("Item &lt;4&gt;"), std::string::npos);
}

}  // namespace
