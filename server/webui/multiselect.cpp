/*
 * Renders a set of items as an HTML table of links and turns the clicks posted back into changes
 * of a bit set. The bits member is the working copy: multi_load fills it from the binding,
 * multi_store changes it and writes it back whole, multi_render draws it. Loading, storing and
 * rendering get the items afresh from the enumerator through collect, or work on the bits alone,
 * so labels and selectability are never kept between calls. Which pop-up is open lives outside the
 * list, in the navigator variable ctrl_open, which holds the name of one widget at a time.
 */
#include "server/webui/multiselect.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "server/webui/decorations.h"
#include "server/webui/html_escape.h"
#include "server/webui/navigator.h"
#include "server/webui/web_form.h"

namespace nv {

namespace {

// A copy of one enumerated item. The label is copied, but image stays the enumerator's pointer and
// must remain valid until the item has been rendered.
struct listed_item {
  int index;
  std::string label;
  int kind, not_selectable;
  const char* image;
};

// Null for a null widget or one of another class, which is why the public setters below quietly do
// nothing on those.
visual_multiselect* as_multi(visual_object* w) { return dynamic_cast<visual_multiselect*>(w); }
navigator* nav_of(const visual_object* w) { return w && w->form ? w->form->nav : nullptr; }
// Rounds up to whole bytes: 8 items need 7 / 8 + 1 = 1 byte, 9 items need 8 / 8 + 1 = 2, and none
// need 0.
std::size_t byte_count(int items) { return items > 0 ? static_cast<std::size_t>((items - 1) / 8 + 1) : 0; }

// An index outside the bytes reads as not selected. Item 10 is bit 2 of byte 1.
bool bit_of(const std::vector<std::uint8_t>& bits, int i) {
  return i >= 0 && static_cast<std::size_t>(i / 8) < bits.size() &&
         (bits[static_cast<std::size_t>(i / 8)] >> (i % 8)) & 1;
}
// An index outside the bytes is ignored; the vector never grows here.
void set_bit(std::vector<std::uint8_t>& bits, int i, bool on) {
  if (i < 0 || static_cast<std::size_t>(i / 8) >= bits.size()) return;
  auto& b = bits[static_cast<std::size_t>(i / 8)];
  b = static_cast<std::uint8_t>(on ? b | (1 << (i % 8)) : b & ~(1 << (i % 8)));
}

// The enumerator's items with an index of the list (at most the item
// count, so that an enumerator that never ends cannot hang the page).
std::vector<listed_item> collect(const visual_multiselect* m) {
  std::vector<listed_item> out;
  if (!m->enumerate) return out;
  // One item serves all calls, because the enumerator finds its place by the index left from the
  // call before. The other fields are reset each time so that nothing carries over from the
  // previous item.
  visual_multi_item item;
  for (int calls = 0; calls <= m->item_count; ++calls) {
    item.kind = MULTI_ITEM_LISTED;
    item.not_selectable = 0;
    item.label[0] = 0;
    item.image = nullptr;
    if (!m->enumerate(&item, m->enum_data, m->binding.user)) break;
    // An index without a bit is skipped, but the call still counts towards the bound of the loop.
    if (item.index < 0 || item.index >= m->item_count) continue;
    // The enumerator may have filled the whole array, so it is terminated before it becomes a
    // string.
    item.label[sizeof item.label - 1] = 0;
    out.push_back({item.index, item.label, item.kind, item.not_selectable, item.image});
  }
  return out;
}

// The result points into the vector and is valid only as long as that is unchanged. With duplicate
// indexes the first item wins.
const listed_item* find_item(const std::vector<listed_item>& items, int index) {
  for (const listed_item& i : items)
    if (i.index == index) return &i;
  return nullptr;
}

// Counts what the most-selected limit applies to: selected bits of listed items, including those
// not selectable. Bits of hidden items do not use up the limit.
int selected_count(const visual_multiselect* m, const std::vector<listed_item>& items) {
  int n = 0;
  for (const listed_item& i : items)
    if (i.kind == MULTI_ITEM_LISTED && bit_of(m->bits, i.index)) ++n;
  return n;
}

void multi_load(visual_object* w) {
  auto* m = static_cast<visual_multiselect*>(w);
  // Cleared before loading, so bytes that the binding does not fill read as unselected.
  m->bits.assign(byte_count(m->item_count), 0);
  if (m->binding.load && !m->bits.empty())
    m->binding.load(m->binding.user, m->bits.data(), static_cast<int>(m->bits.size()));
}

// Answers 1 when the list must be drawn again: it was last drawn open and ctrl_open now names
// another widget, or the bound value no longer equals the bits held here. The bound value goes to
// a scratch buffer, so the check changes nothing.
int multi_changed(visual_object* w) {
  auto* m = static_cast<visual_multiselect*>(w);
  std::string open = navigator_var(nav_of(w), "ctrl_open");
  if (m->open && !open.empty() && open != w->name) return 1;
  if (!m->binding.load) return 0;
  std::vector<std::uint8_t> bound(byte_count(m->item_count), 0);
  if (!bound.empty()) m->binding.load(m->binding.user, bound.data(), static_cast<int>(bound.size()));
  return bound != m->bits ? 1 : 0;
}

// Writes the other list's bits through this list's binding. Both must have the same store function
// and item count, otherwise the bytes would not mean the same items. This list's own bits are not
// touched.
int multi_copy(visual_object* w, visual_object* other, int) {
  auto* m = static_cast<visual_multiselect*>(w);
  auto* o = as_multi(other);
  if (!o || m->binding.store != o->binding.store || m->item_count != o->item_count || !m->binding.store) return 0;
  m->binding.store(m->binding.user, o->bits.data(), static_cast<int>(o->bits.size()));
  return 1;
}

void store_bits(visual_multiselect* m) {
  if (m->binding.store && !m->bits.empty())
    m->binding.store(m->binding.user, m->bits.data(), static_cast<int>(m->bits.size()));
}

// Posted clicks: "a" all, "n" none, "s i" and "u i" one item, "o" and "c"
// the pop-up. Only what the list offers is taken: listed, selectable items
// within the most-selected limit; a disabled list takes nothing.
int multi_store(visual_object* w, const char* t) {
  auto* m = static_cast<visual_multiselect*>(w);
  if (!t || !*t || !w->enabled()) return 0;
  navigator* nav = nav_of(w);
  char c = t[0];
  // Opening and closing leave the selection alone. Setting ctrl_open replaces the name of any
  // other open pop-up, so at most one is open per navigator.
  if (c == 'c' || c == 'o') {
    if (c == 'c' && nav) nav->variables.remove("ctrl_open");
    if (c == 'o') navigator_set_var(nav, "ctrl_open", w->name);
    w->update();
    return 1;
  }
  std::vector<listed_item> items = collect(m);
  auto changeable = [&](const listed_item& i) { return i.kind == MULTI_ITEM_LISTED && !i.not_selectable; };
  bool changed = false;
  if (c == 'a') {
    // Worked out on a copy, so that a result over the limit leaves the selection as it was: with a
    // limit of 3 and 5 selectable items, nothing is selected rather than the first 3. Selected
    // items that cannot be changed count too.
    std::vector<std::uint8_t> next = m->bits;
    for (const listed_item& i : items)
      if (changeable(i)) set_bit(next, i.index, true);
    int n = 0;
    for (const listed_item& i : items)
      if (i.kind == MULTI_ITEM_LISTED && bit_of(next, i.index)) ++n;
    if (n <= m->most_selected) {
      m->bits = std::move(next);
      changed = true;
    }
  } else if (c == 'n') {
    // Hidden and not selectable items keep their bits.
    for (const listed_item& i : items)
      if (changeable(i)) set_bit(m->bits, i.index, false);
    changed = true;
  } else if ((c == 's' || c == 'u') && std::strlen(t) >= 3 && t[1] == ' ') {
    std::string digits = t + 2;
    // At most 9 digits, so the number always fits an int for atoi; signs and blanks are refused.
    // The length check above guarantees at least one character.
    if (digits.find_first_not_of("0123456789") == std::string::npos && digits.size() <= 9) {
      int index = std::atoi(digits.c_str());
      const listed_item* i = find_item(items, index);
      if (i && changeable(*i)) {
        bool on = bit_of(m->bits, index);
        // The limit only holds back a new selection. Unselecting, or selecting what is already
        // selected, passes even when the list is full.
        if (c == 'u' || on || selected_count(m, items) < m->most_selected) {
          set_bit(m->bits, index, c == 's');
          changed = true;
        }
      }
    }
  }
  if (changed) store_bits(m);
  // Also after a refused click.
  w->update();
  return changed ? 1 : 0;
}

// Builds the link of one clickable item. The script goes into a javascript: address as it is, so
// the caller must have escaped the widget name in it.
html_ptr item_link(visual_multiselect* m, const std::string& label, const std::string& script, bool selected,
                   const char* image) {
  html_ptr link = html_image_link_new(html_escape(label).c_str(), "", image ? image : "", "",
                                      ("javascript:" + script).c_str(), true);
  html_image_link_raw_text(*link);
  const char* cls = selected ? m->selected_class : m->other_class;
  std::optional<std::string> only;
  class_style_split(cls, &only, nullptr);
  if (only) html_node_set_attr(*link, "class", *only);
  return link;
}

// The counterpart of item_link for items that cannot be clicked: the optional image and the label,
// without a link.
html_ptr item_text(const std::string& label, const char* image) {
  auto node = html_node_new(nullptr, nullptr, nullptr, 0);
  if (image) {
    auto img = html_node_new("img", nullptr, nullptr, 0);
    html_node_set_attr(*img, "src", image);
    html_node_set_attr(*img, "alt", "");
    html_node_add_child(*node, std::move(img));
  }
  html_node_add_child(*node, html_text_span(nullptr, label.c_str()));
  return node;
}

// Counts the items, derives the table's shape from the counts, then places the cells. The shape
// must be fixed first because the table is created with its full size. It also records in open how
// the list was drawn, for multi_changed.
html_ptr multi_render(visual_object* w) {
  auto* m = static_cast<visual_multiselect*>(w);
  web_form* form = w->form;
  bool ro = !w->enabled() || (form && form->print_mode);
  auto node = html_node_new(nullptr, nullptr, nullptr, 0);
  if (!ro) html_node_add_child(*node, html_hidden_input_new(w->name.c_str(), ""));
  // A read-only list counts as closed, a pop-up is open when ctrl_open names it, and an inline
  // list is always open.
  m->open = ro ? 0 : m->popup ? (navigator_var(nav_of(w), "ctrl_open") == w->name ? 1 : 0) : 1;
  bool open = m->open != 0;
  std::vector<listed_item> items = collect(m);
  int listed = 0, selected = 0;
  bool all = true;
  // The flag all means that no listed item is unselected. Hidden items normally lose their bits
  // here, in the list's own copy; with keep_hidden they keep them, and an unselected one then
  // prevents all.
  for (const listed_item& i : items) {
    bool on = bit_of(m->bits, i.index);
    if (i.kind == MULTI_ITEM_LISTED) {
      ++listed;
      if (on)
        ++selected;
      else
        all = false;
    } else if (on && !m->keep_hidden) {
      set_bit(m->bits, i.index, false);
    } else if (!on && m->keep_hidden) {
      all = false;
    }
  }
  if (listed == 0 && !m->all_text) return node;
  // A negative rows asks for columns instead: -2 with 7 listed items and an all text gives 8 / 2 =
  // 4 rows. Zero takes the first branch, so the division never sees it.
  auto derived = [&]() {
    if (m->rows >= 0) return m->rows;
    return (listed + (m->all_text ? 1 : 0)) / -m->rows;
  };
  // The count is the number of items that will be drawn: all listed ones, or only the selected
  // ones when closed or read-only. A closed pop-up is a single row.
  int r, count;
  if (!ro) {
    r = !m->popup || open ? derived() : 1;
    count = m->popup && !open ? selected : listed;
  } else {
    r = all && m->all_text ? 1 : derived();
    count = selected;
    if (selected == 0) return node;
  }
  // At least one row and no more rows than items, so the divisions by r below are valid. The
  // columns are rounded up: 7 items in 4 rows need 6 / 4 + 1 = 2.
  r = std::max(1, std::min(r, std::max(count, 1)));
  int c = count > 0 ? (count - 1) / r + 1 : 1;
  int all_row = m->all_text && open ? 1 : 0;
  bool show_empty = m->empty_text && !ro && selected == 0;
  // A pop-up has its button in column 0. Closed with a marker, it reserves one more column for the
  // dots: marker 3 with 5 selected items gives 3 + 1 + 1 = 5 columns.
  int first_col = 0, columns = c;
  if (m->popup && !ro) {
    first_col = 1;
    if (open)
      columns = c + 1;
    else if (show_empty)
      columns = 2;
    else
      columns = std::min(m->marker, c) + 1 + (m->marker != multi_marker_none ? 1 : 0);
  }
  int total_rows = r + all_row;
  html_ptr table = html_table_new(w->class_style_c(), total_rows, columns);
  if (!m->popup) html_node_set_attr(*table, "width", "100%");
  html_table_set_nowrap(*table, 0);
  int active = visual_ajax_active(w) ? 1 : 0;
  std::string name = js_escape(w->name);
  if (m->popup && !ro) {
    std::string href =
        "javascript:do_submit_ajax('" + name + "','" + (open ? "c" : "o") + "'," + std::to_string(active) + ")";
    html_ptr b =
        html_image_link_new("", w->name.c_str(), open ? "/images/bingo_close_off.gif" : "/images/bingo_open_off.gif",
                            open ? "/images/bingo_close_on.gif" : "/images/bingo_open_on.gif", href.c_str(), true);
    html_node_set_attr(*b, "class", "imgbtn");
    html_table_place_cell(*table, nullptr, 0, 0, 6, -1, 1, total_rows, 2, std::move(b));
  }
  int span = columns - first_col;
  if (show_empty && m->popup && !open) {
    html_table_place_cell(*table, m->other_class, 0, first_col, -1, -1, span, 1, 2,
                          html_text_span(nullptr, m->empty_text->c_str()));
    html_node_add_child(*node, std::move(table));
    return node;
  }
  // Open, the link has a row of its own above the items. Closed, it appears only when everything
  // is selected and then stands in for the items.
  bool all_shown = m->all_text && (all || open);
  if (all_shown) {
    html_ptr a =
        ro ? html_text_span(nullptr, m->all_text)
           : item_link(m, m->all_text,
                       "do_submit_ajax('" + name + "','" + (all ? "n" : "a") + "'," + std::to_string(active) + ")", all,
                       nullptr);
    html_table_place_cell(*table, all ? m->selected_class : m->other_class, 0, first_col, -1, -1, span, 1, 2,
                          std::move(a));
    // Closed (a pop-up, or read-only) with everything selected: only that.
    if (!open && all) {
      html_node_add_child(*node, std::move(table));
      return node;
    }
  }
  // Counts drawn items only, so skipped ones leave no gaps. Cells fill column by column: with 4
  // rows, k = 5 lands in column 1, row 1, or row 2 below an all row.
  int k = 0;
  int width = m->popup ? -1 : -(100 / c);
  for (const listed_item& i : items) {
    if (i.kind != MULTI_ITEM_LISTED) continue;
    bool on = bit_of(m->bits, i.index);
    if ((ro || (m->popup && !open)) && !on) continue;
    int col = k / r, row = k % r + all_row;
    if (m->popup && !open && m->marker != multi_marker_none && col == m->marker) {
      html_table_place_cell(*table, m->other_class, row, first_col + col, -1, -1, 1, 1, 2, html_raw_new("..."));
      break;
    }
    if (first_col + col >= columns) break;
    // Follows the same rule as multi_store: at the limit, unselected items become plain text while
    // selected ones can still be clicked off.
    bool clickable = !ro && !i.not_selectable && (selected < m->most_selected || on);
    html_ptr content = clickable ? item_link(m, i.label,
                                             "do_submit_ajax('" + name + "','" + (on ? "u" : "s") + " " +
                                                 std::to_string(i.index) + "'," + std::to_string(active) + ")",
                                             on, i.image)
                                 : item_text(i.label, i.image);
    html_table_place_cell(*table, on ? m->selected_class : m->other_class, row, first_col + col, width, -1, 1, 1, 2,
                          std::move(content));
    ++k;
  }
  html_node_add_child(*node, std::move(table));
  return node;
}

}  // namespace

// The enumerator data is freed only if a free function was set; otherwise it stays the caller's.
visual_multiselect::~visual_multiselect() {
  if (enum_data_free && enum_data) enum_data_free(enum_data);
  binding_release(binding);
}

// The class names and the enumerator data are kept as pointers and must outlive the list. A
// negative item count becomes 0. The bits exist, all clear, before the first load.
visual_multiselect* visual_multiselect_new(web_form* form, const char* class_style, const widget_binding& binding,
                                           multi_enum_fn enumerate, void* enum_data, int item_count, int most_selected,
                                           int rows, const char* selected_class, const char* other_class) {
  auto m = std::make_unique<visual_multiselect>();
  m->binding = binding;
  m->enumerate = enumerate;
  m->enum_data = enum_data;
  m->item_count = std::max(0, item_count);
  m->most_selected = most_selected;
  m->rows = rows;
  m->selected_class = selected_class;
  m->other_class = other_class;
  m->bits.assign(byte_count(m->item_count), 0);
  visual_multiselect* r =
      visual_init(std::move(m), binding_name(binding), form, class_style, multi_load, multi_store, multi_render);
  if (r) {
    r->copy_hook = multi_copy;
    r->changed = multi_changed;
  }
  return r;
}

void visual_multiselect_own_enum_data(visual_object* w, void (*free_fn)(void*)) {
  if (visual_multiselect* m = as_multi(w)) m->enum_data_free = free_fn;
}
void visual_multiselect_set_popup(visual_object* w) {
  if (visual_multiselect* m = as_multi(w)) {
    m->popup = 1;
    m->marker = multi_marker_none;
  }
}
// The marker is how many selected items the closed pop-up shows before it ends in "...".
void visual_multiselect_set_popup_at(visual_object* w, int marker) {
  if (visual_multiselect* m = as_multi(w)) {
    m->popup = 1;
    m->marker = marker;
  }
}
// Rendering then leaves the bits of hidden items alone instead of clearing them.
void visual_multiselect_keep_hidden(visual_object* w) {
  if (visual_multiselect* m = as_multi(w)) m->keep_hidden = 1;
}
// The text is copied, and null removes it. Only a closed pop-up with nothing selected shows it.
void visual_multiselect_set_empty_text(visual_object* w, const char* text) {
  if (visual_multiselect* m = as_multi(w)) {
    if (text)
      m->empty_text = text;
    else
      m->empty_text.reset();
  }
}
void visual_multiselect_set_all_text(visual_object* w, const char* text) {
  if (visual_multiselect* m = as_multi(w)) m->all_text = text;
}
// Reads the list's own copy, not the bound value; a null list or an index out of range gives
// false.
bool visual_multiselect_bit(const visual_multiselect* m, int index) { return m && bit_of(m->bits, index); }

void visual_multi_item_set_label(visual_multi_item* item, const char* text) {
  if (!item) return;
  // strncpy does not terminate a text it cuts, hence the explicit last byte.
  std::strncpy(item->label, text ? text : "", sizeof item->label - 1);
  item->label[sizeof item->label - 1] = 0;
}

}  // namespace nv
