// The ordered selection list: the store commands on the chosen items, the
// candidates, and the read-only rendering.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "server/webui/combo.h"
#include "server/webui/navigator.h"
#include "server/webui/orderlist.h"
#include "server/webui/web_form.h"

using namespace nv;

namespace {

std::string render(visual_object* w) { return html_node_to_string(*visual_render_wrapped(w)); }

// Candidates 1 to 6 "L<n>"; 6 cannot be chosen; 4 is hidden.
int six(visual_item* item, void*, void*) {
  auto fill = [&](int v) {
    visual_item_set_label(item, ("L<" + std::to_string(v) + ">").c_str());
    item->value = v;
    if (v == 6) item->flag = 1;
    if (v == 4) item->kind = ITEM_HIDDEN;
    return 1;
  };
  if (item->counter == ITEM_LOOKUP) return item->value >= 1 && item->value <= 6 ? fill(item->value) : 0;
  if (++item->counter >= 6) return 0;
  return fill(item->counter + 1);
}

struct Stored {
  std::vector<std::uint32_t> items;
  int stores = 0;
};

widget_binding list_binding(Stored* s) {
  widget_binding b;
  b.user = s;
  b.name = [](void*) { return "ol"; };
  b.load = [](void* u, void* dest, int) {
    *static_cast<std::vector<std::uint32_t>*>(dest) = static_cast<Stored*>(u)->items;
  };
  b.store = [](void* u, const void* v, int size) {
    auto* s = static_cast<Stored*>(u);
    const auto* words = static_cast<const std::uint32_t*>(v);
    ASSERT_EQ(static_cast<std::size_t>(size), (words[0] + 1) * sizeof(std::uint32_t));
    s->items.assign(words + 1, words + 1 + words[0]);
    ++s->stores;
  };
  return b;
}

constexpr std::uint32_t F = orderlist_flag;

TEST(OrderList, StoreCommands) {
  struct Case {
    std::vector<std::uint32_t> start;
    const char* posted;
    std::vector<std::uint32_t> result;
  } cases[] = {
      {{1, 2, 3}, "+3", {3, 2, 1}},  // the last moves right onto the first
      {{1, 2, 3}, "-1", {3, 2, 1}},  // the first moves left onto the last
      {{1, 2, 3}, "+1", {2, 1, 3}},
      {{1, 2, 3}, "-2", {2, 1, 3}},
      {{1, 2, 3}, "r2", {1, 3}},
      {{1, 2, 3}, "t2", {1, 2 | F, 3}},
      {{1, 2 | F, 3}, "t-2147483646", {1, 2, 3}},  // the flagged item as the page writes it
      {{1, 2 | F, 3}, "+2147483650", {1, 3, 2 | F}},
      {{1, 2 | F}, "a2", {1, 2 | F}},  // chosen already, flag bit aside
      {{1}, "a6", {1}},                // not selectable
      {{1}, "a4", {1}},                // hidden
      {{1}, "a9", {1}},                // not a candidate at all
      {{1}, "a5", {1, 5}},
      {{1, 2, 3}, "a5", {1, 2, 3}},  // at most three
      {{1, 2}, "x1", {1, 2}},
      {{1, 2}, "r", {1, 2}},
  };
  for (const Case& c : cases) {
    navigator n;
    Stored s;
    s.items = c.start;
    visual_orderlist* l =
        visual_orderlist_new(n.form.get(), "multilist", list_binding(&s), six, nullptr, 3, -100, 3, "chosen", "cand");
    navigator_set_var(&n, "ctrl_open", l->name);  // candidates are added from the open pop-up
    visual_load_value(l);
    visual_store_value(l, c.posted);
    EXPECT_EQ(s.items, c.result) << c.posted;
  }
  // While the pop-up is closed (or another one is open) nothing is added.
  for (const char* open : {"", "other"}) {
    navigator n;
    Stored s;
    s.items = {1};
    visual_orderlist* l =
        visual_orderlist_new(n.form.get(), "multilist", list_binding(&s), six, nullptr, 3, -100, 3, "chosen", "cand");
    if (*open) navigator_set_var(&n, "ctrl_open", open);
    visual_load_value(l);
    visual_store_value(l, "a5");
    EXPECT_EQ(s.items, (std::vector<std::uint32_t>{1})) << open;
  }
}

TEST(OrderList, GrowsFlagsNewItemsAndIgnoresDisabledPosts) {
  navigator n;
  Stored s;
  visual_orderlist* l =
      visual_orderlist_new(n.form.get(), nullptr, list_binding(&s), six, nullptr, 2, -1, 10, "chosen", "cand");
  visual_orderlist_set_flag_mode(l, 0);  // a flag box per item, new items unflagged
  navigator_set_var(&n, "ctrl_open", l->name);
  visual_load_value(l);
  for (const char* t : {"a1", "a2", "a3", "a5"}) visual_store_value(l, t);
  EXPECT_EQ(s.items, (std::vector<std::uint32_t>{1, 2, 3, 5}));
  visual_orderlist_set_flag_mode(l, 1);  // new items start flagged
  visual_store_value(l, "r3");
  visual_store_value(l, "a3");
  EXPECT_EQ(s.items.back(), 3 | F);
  EXPECT_TRUE(visual_orderlist_contains(l, 3));
  std::vector<collected_item> cand = visual_orderlist_collect_candidates(l);
  ASSERT_EQ(cand.size(), 1u);  // 6 (flagged not selectable); 4 hidden
  EXPECT_EQ(cand[0].value, 6);
  visual_set_enabled(l, false);
  s.stores = 0;
  EXPECT_EQ(visual_store_value(l, "r1"), 0);
  EXPECT_EQ(s.stores, 0);
}

TEST(OrderList, RenderOpenAndReadOnly) {
  navigator n;
  Stored s;
  s.items = {2, 1 | F};
  visual_orderlist* l =
      visual_orderlist_new(n.form.get(), "multilist", list_binding(&s), six, nullptr, 2, -100, 3, "chosen", "cand");
  visual_orderlist_set_flag_mode(l, 0);
  visual_load_value(l);
  std::string html = render(l);
  EXPECT_NE(html.find("do_submit_ajax(&#39;ol&#39;,&#39;o&#39;,0)"), std::string::npos) << html;
  EXPECT_NE(html.find("do_submit_ajax(&#39;ol&#39;,&#39;+2147483649&#39;,0)"), std::string::npos);
  EXPECT_NE(html.find("do_submit_ajax(&#39;ol&#39;,&#39;r-2147483647&#39;,0)"), std::string::npos);
  EXPECT_NE(html.find("L&lt;2&gt;"), std::string::npos);
  EXPECT_NE(html.find("type=\"checkbox\" checked"), std::string::npos);
  EXPECT_EQ(html.find("&#39;a"), std::string::npos) << "closed: no candidates";
  visual_store_value(l, "o");
  html = render(l);
  EXPECT_NE(html.find("&#39;a3&#39;"), std::string::npos) << html;
  EXPECT_NE(html.find("&#39;a5&#39;"), std::string::npos);
  EXPECT_EQ(html.find("&#39;a6&#39;"), std::string::npos);
  EXPECT_NE(html.find("L&lt;6&gt;"), std::string::npos);
  // A candidate column holds two; L3 before L5 before L6.
  EXPECT_LT(html.find("L&lt;3&gt;"), html.find("L&lt;5&gt;"));
  visual_set_enabled(l, false);
  html = render(l);
  EXPECT_EQ(html.find("do_submit_ajax"), std::string::npos) << html;
  EXPECT_EQ(html.find("left.gif"), std::string::npos);
  EXPECT_NE(html.find("L&lt;1&gt;"), std::string::npos);
}

}  // namespace
