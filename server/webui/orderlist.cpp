/*
 * Shows chosen items as an HTML table whose links submit commands, and applies those commands when
 * they come back. A command is one letter and, for most letters, an item number; list_store
 * decodes it, changes the items held in the object and writes the whole list through the binding.
 * list_load fills the same items from the binding, and list_render builds the next links from
 * them. The navigator's ctrl_open variable names the control whose pop-up is open; list_render
 * notes the outcome in the object for list_changed to compare later. The enumerator supplies both
 * the labels of chosen items and the candidates.
 */
#include "server/webui/orderlist.h"

#include <algorithm>
#include <cstdlib>
#include <string>

#include "server/webui/decorations.h"
#include "server/webui/html_escape.h"
#include "server/webui/navigator.h"
#include "server/webui/web_form.h"

namespace nv {

namespace {

// Bits 0 to 30, so 5 and 0x80000005 both have the value 5.
constexpr std::uint32_t value_mask = ~orderlist_flag;

visual_orderlist* as_list(visual_object* w) { return dynamic_cast<visual_orderlist*>(w); }
navigator* nav_of(const visual_object* w) { return w && w->form ? w->form->nav : nullptr; }

// Leaves counter and value alone: the enumerator gets them back as it left them on its previous
// call, which lets it keep its place in a run.
void reset(visual_item& item) {
  item.kind = ITEM_NORMAL;
  item.flag = 0;
  item.label[0] = 0;
  item.image = nullptr;
}

// The label and image of one value (the enumerator's single look-up).
collected_item lookup(const visual_orderlist* w, std::uint32_t value) {
  // The flag bit is masked off before the look-up, so a flagged item gets the same label as a
  // plain one. If the enumerator is absent or does not know the value, the result carries just the
  // value.
  collected_item out;
  out.value = static_cast<int>(value & value_mask);
  if (!w->enumerate) return out;
  visual_item item;
  item.counter = ITEM_LOOKUP;
  item.value = out.value;
  if (w->enumerate(&item, w->enum_data, w->binding.user)) {
    // A label that fills the buffer may lack its terminator, so the last byte is given up for one
    // before the text is copied.
    item.label[ITEM_LABEL_SIZE - 1] = 0;
    out.label = item.label;
    out.image = item.image;
  }
  return out;
}

std::vector<std::uint32_t> read_bound(const visual_orderlist* w) {
  std::vector<std::uint32_t> items;
  if (w->binding.load) w->binding.load(w->binding.user, &items, 0);
  return items;
}

// Without a load accessor the list ends up empty, as the old items are dropped first.
void list_load(visual_object* w) {
  auto* l = static_cast<visual_orderlist*>(w);
  l->items.clear();
  if (l->binding.load) l->items = read_bound(l);
}

// Returns 1 when the list has to be drawn again: either its pop-up was drawn open and ctrl_open
// now names another control, or the bound words differ from the held ones. The comparison is
// exact, so a new order or a toggled flag counts as a change too.
int list_changed(visual_object* w) {
  auto* l = static_cast<visual_orderlist*>(w);
  std::string open = navigator_var(nav_of(w), "ctrl_open");
  if (l->open && !open.empty() && open != w->name) return 1;
  if (!l->binding.load) return 0;
  return read_bound(l) != l->items ? 1 : 0;
}

void store_items(visual_orderlist* l, const std::vector<std::uint32_t>& items) {
  if (!l->binding.store) return;
  std::vector<std::uint32_t> words;
  // One word more than the items, for the count in front: three items give four words and a size
  // of 16 bytes.
  words.reserve(items.size() + 1);
  words.push_back(static_cast<std::uint32_t>(items.size()));
  words.insert(words.end(), items.begin(), items.end());
  l->binding.store(l->binding.user, words.data(), static_cast<int>(words.size() * sizeof(std::uint32_t)));
}

// Copies only between lists that share a store function, which shows that both use the same kind
// of bound value. The other list's items go straight to this list's binding; the items held here
// stay as they are until the next load.
int list_copy(visual_object* w, visual_object* other, int) {
  auto* l = static_cast<visual_orderlist*>(w);
  auto* o = as_list(other);
  if (!o || !l->binding.store || l->binding.store != o->binding.store) return 0;
  store_items(l, o->items);
  return 1;
}

// The number after the command letter: unsigned decimal, or a negative
// decimal for an item with its flag bit (the links write some as "%i").
bool parse_item(const char* text, std::uint32_t& out) {
  std::string t = text;
  bool negative = !t.empty() && t[0] == '-';
  std::string digits = negative ? t.substr(1) : t;
  // At most ten digits, enough for 4294967295, keep strtoull far from overflow; the range is
  // checked afterwards.
  if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  unsigned long long v = std::strtoull(digits.c_str(), nullptr, 10);
  if (negative ? v > 0x80000000ull : v > 0xffffffffull) return false;
  // Two's complement by hand: -2147483643 becomes 4294967296 - 2147483643 = 2147483653, which is
  // 0x80000005, value 5 with its flag set.
  out = negative ? static_cast<std::uint32_t>(0x100000000ull - v) : static_cast<std::uint32_t>(v);
  return true;
}

// Returns 0 for a disabled control or an empty text, which is what the hidden field holds when no
// command was given, and 1 once a command has been handled, even if it changed nothing.
int list_store(visual_object* w, const char* t) {
  auto* l = static_cast<visual_orderlist*>(w);
  if (!w->enabled() || !t || !*t) return 0;
  navigator* nav = nav_of(w);
  char c = t[0];
  // Candidates are added only from the open pop-up.
  const bool popup_open = navigator_var(nav, "ctrl_open") == w->name;
  auto& items = l->items;
  std::uint32_t v = 0;
  bool has_value = parse_item(t + 1, v);
  auto first_equal = [&]() { return std::find(items.begin(), items.end(), v); };
  if (c == 'c') {
    if (nav) nav->variables.remove("ctrl_open");
  } else if (c == 'o') {
    navigator_set_var(nav, "ctrl_open", w->name);
  } else if (has_value && !items.empty()) {
    // The match includes the flag bit, so a link drawn before a flag was toggled finds no item and
    // does nothing. Of equal items the first one is taken.
    auto it = first_equal();
    if (c == '+' && it != items.end()) {
      // At the end the item changes places with the first one, the others staying put: '+' on the
      // 3 of 1, 2, 3 gives 3, 2, 1. A single item is swapped with itself.
      auto next = it + 1 == items.end() ? items.begin() : it + 1;
      std::iter_swap(it, next);
    } else if (c == '-' && it != items.end()) {
      auto prev = it == items.begin() ? items.end() - 1 : it - 1;
      std::iter_swap(it, prev);
    } else if (c == 'r' && it != items.end()) {
      items.erase(it);
    } else if (c == 't' && it != items.end()) {
      *it ^= orderlist_flag;
    }
  }
  // Kept apart from the chain above because adding must also work on an empty list.
  if (c == 'a' && has_value && popup_open) {
    // Only a candidate (a listed value not chosen yet, flag bit aside), and
    // only while fewer than the most items are chosen.
    std::uint32_t value = v & value_mask;
    bool candidate = false;
    for (const collected_item& ci : visual_orderlist_collect_candidates(l))
      if (static_cast<std::uint32_t>(ci.value) == value && !ci.flag) candidate = true;
    // The limit is tested again here, as the list may have filled up since the link was drawn.
    if (candidate && static_cast<int>(items.size()) < l->most)
      items.push_back(l->flag_mode == 2 ? value | orderlist_flag : value);
  }
  // The complete list is written after each command, opening and closing included.
  store_items(l, items);
  w->update();
  return 1;
}

// Expects a name already escaped for JavaScript. The item is written unsigned here, while the
// remove link and the flag box write it signed; parse_item turns both forms into the same word.
html_ptr arrow(const std::string& name, const char* image, char command, std::uint32_t item, int active) {
  std::string href = "javascript:do_submit_ajax('" + name + "','" + command + std::to_string(item) + "'," +
                     std::to_string(active) + ")";
  html_ptr link = html_image_link_new("", "", image, "", href.c_str(), true);
  html_node_set_attr(*link, "class", "imgbtn");
  return link;
}

html_ptr label_node(const collected_item& ci) {
  auto node = html_node_new(nullptr, nullptr, nullptr, 0);
  if (ci.image) {
    auto img = html_node_new("img", nullptr, nullptr, 0);
    html_node_set_attr(*img, "src", ci.image);
    html_node_set_attr(*img, "alt", "");
    html_node_set_attr(*img, "border", "0");
    html_node_add_child(*node, std::move(img));
  }
  // The label is escaped because a raw node puts its text into the page unchanged.
  html_node_add_child(*node, html_raw_new(html_escape(ci.label)));
  return node;
}

html_ptr label_link(const collected_item& ci, const std::string& href) {
  auto a = html_node_new("a", nullptr, nullptr, 1);
  html_node_set_attr(*a, "href", href);
  html_node_add_child(*a, label_node(ci));
  return a;
}

html_ptr list_render(visual_object* w) {
  auto* l = static_cast<visual_orderlist*>(w);
  bool ro = !w->enabled() || (w->form && w->form->print_mode);
  // A read-only or printed list never counts as open, whatever ctrl_open says.
  l->open = !ro && navigator_var(nav_of(w), "ctrl_open") == w->name ? 1 : 0;
  int active = visual_ajax_active(w) ? 1 : 0;
  std::string name = js_escape(w->name);
  auto node = html_node_new(nullptr, nullptr, nullptr, 0);
  html_node_add_child(*node, html_hidden_input_new(w->name.c_str(), ""));
  std::vector<collected_item> candidates = visual_orderlist_collect_candidates(l);
  // Stable, so candidates whose labels compare equal keep the enumerator's order.
  std::stable_sort(candidates.begin(), candidates.end(), [](const collected_item& a, const collected_item& b) {
    return visual_item_compare_labels(a.label.c_str(), b.label.c_str()) < 0;
  });
  int count = static_cast<int>(l->items.size());
  int rows = ro ? 1 : 2;
  // Column 0 is kept for the open and close button, so item i stands in column i + 1, in the
  // read-only form as well. The second row holds the labels when the first one is taken by the
  // tools.
  html_ptr table = html_table_new(nullptr, rows, count + 1);
  html_table_set_nowrap(*table, 0);
  if (l->cellspacing != -1) html_node_set_attr_int(*table, "cellspacing", l->cellspacing);
  html_node_set_attr(*table, "width", "100");
  if (!ro) {
    std::string href =
        "javascript:do_submit_ajax('" + name + "','" + (l->open ? "c" : "o") + "'," + std::to_string(active) + ")";
    html_ptr b =
        html_image_link_new("", w->name.c_str(), l->open ? "/images/bingo_close_off.gif" : "/images/bingo_open_off.gif",
                            l->open ? "/images/bingo_close_on.gif" : "/images/bingo_open_on.gif", href.c_str(), true);
    html_node_set_attr(*b, "class", "imgbtn");
    html_table_place_cell(*table, nullptr, 0, 0, 6, -1, 1, rows, 2, std::move(b));
  }
  for (int i = 0; i < count; ++i) {
    std::uint32_t item = l->items[static_cast<std::size_t>(i)];
    collected_item ci = lookup(l, item);
    if (!ro) {
      auto tools = html_node_new(nullptr, nullptr, nullptr, 0);
      html_node_add_child(*tools, arrow(name, "/images/left.gif", '-', item, active));
      html_node_add_child(*tools, html_raw_new("&nbsp;"));
      html_node_add_child(*tools, arrow(name, "/images/right.gif", '+', item, active));
      html_node_add_child(*tools, html_raw_new("&nbsp;"));
      if (l->flag_mode) {
        auto box = html_node_new("input", nullptr, nullptr, 0);
        html_node_set_attr(*box, "type", "checkbox");
        if (item & orderlist_flag) html_node_set_attr(*box, "checked", nullptr);
        html_node_set_attr(*box, "onclick",
                           "do_submit_ajax('" + name + "','t" + std::to_string(static_cast<std::int32_t>(item)) + "'," +
                               std::to_string(active) + ")");
        html_node_add_child(*tools, std::move(box));
      }
      html_table_place_cell(*table, w->class_style_c(), 0, i + 1, -1, -1, 1, 1, 2, std::move(tools));
      std::string href = "javascript:do_submit_ajax('" + name + "','r" +
                         std::to_string(static_cast<std::int32_t>(item)) + "'," + std::to_string(active) + ")";
      html_table_place_cell(*table, l->chosen_class, 1, i + 1, -1, -1, 1, 1, 2, label_link(ci, href));
    } else {
      html_table_place_cell(*table, l->chosen_class, 0, i + 1, -1, -1, 1, 1, 2, label_node(ci));
    }
  }
  html_node_add_child(*node, std::move(table));
  int n = static_cast<int>(candidates.size());
  if (l->open && n > 0) {
    // Candidates run down the columns. With 7 candidates and 3 per column there are (7 - 1) / 3 +
    // 1 = 3 columns, and candidate 5 stands in row 2 of column 1. The lower bound of 1 prevents a
    // division by zero.
    int r = std::max(1, std::min(l->per_column, n));
    int columns = (n - 1) / r + 1;
    html_ptr pop = html_table_new(w->class_style_c(), r, columns);
    html_table_set_nowrap(*pop, 0);
    if (l->cellspacing != -1) html_node_set_attr_int(*pop, "cellspacing", l->cellspacing);
    if (l->width == -100)
      html_node_set_attr(*pop, "width", "100%");
    else if (l->width != -1)
      html_node_set_attr_int(*pop, "width", l->width);
    // The same limit as in list_store: a full list still shows its candidates, but as plain labels
    // without links.
    bool room = count < l->most;
    for (int k = 0; k < n; ++k) {
      const collected_item& ci = candidates[static_cast<std::size_t>(k)];
      html_ptr content = room && !ci.flag
                             ? label_link(ci, "javascript:do_submit_ajax('" + name + "','a" + std::to_string(ci.value) +
                                                  "'," + std::to_string(active) + ")")
                             : label_node(ci);
      html_table_place_cell(*pop, l->candidate_class, k % r, k / r, -(100 / columns), -1, 1, 1, 2, std::move(content));
    }
    html_node_add_child(*node, std::move(pop));
  }
  return node;
}

}  // namespace

// The enumerator's data is freed only if visual_orderlist_own_enum_data has supplied a function
// for it; otherwise it stays with the caller.
visual_orderlist::~visual_orderlist() {
  if (enum_data_free && enum_data) enum_data_free(enum_data);
  binding_release(binding);
}

// The two class names are kept as pointers, so their strings must outlive the list.
visual_orderlist* visual_orderlist_new(web_form* form, const char* class_style, const widget_binding& binding,
                                       item_enum_fn enumerate, void* enum_data, int per_column, int width, int most,
                                       const char* chosen_class, const char* candidate_class) {
  auto l = std::make_unique<visual_orderlist>();
  l->binding = binding;
  l->enumerate = enumerate;
  l->enum_data = enum_data;
  l->per_column = per_column;
  l->width = width;
  l->most = most;
  l->chosen_class = chosen_class;
  l->candidate_class = candidate_class;
  visual_orderlist* r =
      visual_init(std::move(l), binding_name(binding), form, class_style, list_load, list_store, list_render);
  if (r) {
    r->copy_hook = list_copy;
    r->changed = list_changed;
  }
  return r;
}

void visual_orderlist_own_enum_data(visual_object* w, void (*free_fn)(void*)) {
  if (visual_orderlist* l = as_list(w)) l->enum_data_free = free_fn;
}
// Chooses between modes 1 and 2; either one shows the flag boxes. Mode 0, without boxes, is what a
// list has until this is called.
void visual_orderlist_set_flag_mode(visual_object* w, int new_items_flagged) {
  if (visual_orderlist* l = as_list(w)) l->flag_mode = new_items_flagged ? 2 : 1;
}
void visual_orderlist_set_cellspacing(visual_object* w, int n) {
  if (visual_orderlist* l = as_list(w)) l->cellspacing = n;
}

bool visual_orderlist_contains(const visual_orderlist* w, std::uint32_t value) {
  if (!w) return false;
  value &= value_mask;
  return std::any_of(w->items.begin(), w->items.end(), [&](std::uint32_t i) { return (i & value_mask) == value; });
}

std::vector<collected_item> visual_orderlist_collect_candidates(visual_orderlist* w) {
  std::vector<collected_item> out;
  if (!w || !w->enumerate) return out;
  visual_item item;
  // An enumerator that never ends stops after many items.
  for (int calls = 0; calls < 100000; ++calls) {
    reset(item);
    if (!w->enumerate(&item, w->enum_data, w->binding.user)) break;
    // A negative value would have bit 31 set and could not be told from a flagged item.
    if (item.kind != ITEM_NORMAL || item.value < 0) continue;
    // Candidates with a nonzero flag are kept in the result: list_render shows them without a link
    // and list_store refuses to add them.
    if (visual_orderlist_contains(w, static_cast<std::uint32_t>(item.value))) continue;
    item.label[ITEM_LABEL_SIZE - 1] = 0;
    collected_item ci;
    ci.label = item.label;
    ci.image = item.image;
    ci.flag = item.flag;
    ci.value = item.value;
    out.push_back(std::move(ci));
  }
  return out;
}

}  // namespace nv
