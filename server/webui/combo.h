// The choice widgets: the check box (visual_checkbox) and the selection
// widget (visual_combo) in its three forms, the drop-down select, the list
// selection rendered as a table of clickable items and the editable combo
// with a pop-up list. A selection is filled by an item enumerator, one
// item per call; the stock enumerators cover ranges, text keys and
// string arrays.
//
// A posted selection is stored only when it is a visible, selectable
// entry of the list or the current value; anything else is ignored and
// the widget keeps showing the stored value.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/webui/binding.h"
#include "server/webui/visual_object.h"

namespace nv {

class loc_table;
struct navigator;

// ---------------------------------------------------------------------------
// Check box

class visual_checkbox : public visual_object {
 public:
  visual_checkbox();
  ~visual_checkbox() override;
  // visual_object's table, then "toggled" (the new value), "checked" and
  // "unchecked".
  static const signal_table& checkbox_signals();

  widget_binding binding;
  int current = 0;
  int checked_value = 1;
  int unchecked_value = 0;
  std::optional<std::string> label;
  int label_word = 1;
  std::optional<std::string> confirm;
  int tab_index = 0;
};

visual_checkbox* visual_checkbox_new(web_form* form, const char* class_style, const widget_binding& binding,
                                     int checked_value, int unchecked_value);
void visual_checkbox_set_label(visual_object* w, const char* text, int word);
void visual_checkbox_set_confirm(visual_object* w, const char* text);

// ---------------------------------------------------------------------------
// Items

enum : std::uint8_t { ITEM_NORMAL = 0, ITEM_HIDDEN = 1, ITEM_GROUP_BREAK = 2 };
constexpr int ITEM_LABEL_SIZE = 128;
// The counter that asks for the label and image of the preset value only.
constexpr int ITEM_LOOKUP = -2;

struct visual_item {
  int counter = -1;  // -1 before the first call; the enumerator advances it
  std::uint8_t kind = ITEM_NORMAL;
  std::uint8_t flag = 0;  // non-zero: not selectable
  char label[ITEM_LABEL_SIZE] = {};
  const char* image = nullptr;  // not copied: it must outlive the render
  int value = -1;
  std::uintptr_t scratch = 0;
};

// Fills the item and answers 1, or answers 0 when there is no further item.
using item_enum_fn = int (*)(visual_item* item, void* enum_data, void* user_data);
// The editable combo's value of a typed text.
using text_to_value_fn = int (*)(const char* text, void* enum_data, void* user_data);

// Copies the text into the label, cut to 127 bytes at a character boundary
// (UTF-8 sequences stay whole in UTF-8 text mode).
void visual_item_set_label(visual_item* item, const char* text);
void visual_item_format_label(visual_item* item, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Leading blanks skipped, then case-insensitive; no label sorts first.
int visual_item_compare_labels(const char* a, const char* b);

struct collected_item {
  std::string label;
  const char* image = nullptr;
  std::uint8_t flag = 0;
  int value = -1;
  bool group_end = false;
};

// ---------------------------------------------------------------------------
// Selection widget

enum : std::uint32_t {
  COMBO_SORTED = 0x001,
  COMBO_INTERACTIVE = 0x002,
  COMBO_HIDE_UNLISTED = 0x004,
  COMBOLIST_IMAGE_ONLY = 0x008,
  COMBOLIST_CURRENT_CLICKABLE = 0x010,
  COMBOLIST_BY_ROWS = 0x020,
  COMBOLIST_NO_CELL_WIDTH = 0x040,
  COMBOLIST_CURRENT_ONLY = 0x080,
  COMBO_STRING_VALUES = 0x100,
  COMBO_POPUP = 0x200,
  COMBO_SUBMIT_AJAX = 0x400,
};

enum { COMBO_FORM_SELECT = 0, COMBO_FORM_LIST = 1, COMBO_FORM_EDIT = 2 };

using select_handler_fn = void (*)(navigator* nav, void* data);

class visual_combo : public visual_object {
 public:
  visual_combo();
  ~visual_combo() override;
  // visual_object's table, then "selected" (the new int value, or the new
  // text in text mode).
  static const signal_table& combo_signals();

  bool string_values() const { return options & COMBO_STRING_VALUES; }

  int form_kind = COMBO_FORM_SELECT;
  item_enum_fn enumerate = nullptr;
  void* enum_data = nullptr;
  text_to_value_fn to_value = nullptr;
  void (*enum_data_free)(void*) = nullptr;  // set: the widget owns the data
  select_handler_fn select_handler = nullptr;
  void* handler_data = nullptr;
  void (*handler_data_free)(void*) = nullptr;
  std::optional<std::string> confirm;
  int (*confirm_filter)(int value) = nullptr;
  widget_binding binding;
  int current = -1;
  std::optional<std::string> current_text;
  int popup_open = 0;
  int items_per_group = 0;
  int width = -1;
  int list_height = -1;
  const char* selected_class = nullptr;
  const char* other_class = nullptr;
  int cellspacing = -1;
  int cellpadding = -1;
  std::uint32_t options = 0;
  int input_size = -1;
  int input_max_length = -1;
  int tab_index = 0;
  int tab_index2 = 0;
  std::optional<std::string> unlisted_text;
};

// Initialises a selection of a derived kind in one of the three forms and
// registers it (null when the form refuses it).
visual_combo* visual_combo_init(std::unique_ptr<visual_combo> record, web_form* form, const char* class_style,
                                const widget_binding& binding, item_enum_fn enumerate, void* enum_data, int form_kind);
visual_combo* visual_combo_new(web_form* form, const char* class_style, const widget_binding& binding,
                               item_enum_fn enumerate, void* enum_data);
visual_combo* visual_combolist_new(web_form* form, const char* class_style, const widget_binding& binding,
                                   item_enum_fn enumerate, void* enum_data, int items_per_group, int width,
                                   const char* selected_class, const char* other_class);
visual_combo* visual_comboedit_new(web_form* form, const char* class_style, const widget_binding& binding,
                                   item_enum_fn enumerate, void* enum_data, int items_per_group, int width,
                                   const char* selected_class, const char* other_class, int input_size,
                                   int input_max_length, text_to_value_fn to_value);

// The widget frees the enumerator data with free_fn (std::free when null).
void visual_combo_own_enum_data(visual_object* w, void (*free_fn)(void*) = nullptr);
void visual_combolist_set_cellspacing(visual_object* w, int n);
void visual_combolist_set_cellpadding(visual_object* w, int n);
void visual_combo_set_sorted(visual_object* w);
void visual_combo_set_interactive(visual_object* w);
void visual_combo_hide_unlisted_value(visual_object* w);
void visual_combolist_image_only(visual_object* w);
void visual_combolist_current_clickable(visual_object* w);
void visual_combolist_by_rows(visual_object* w);
void visual_combolist_no_cell_width(visual_object* w);
void visual_combo_set_string_values(visual_object* w);
void visual_combo_submit_ajax(visual_object* w);
void visual_combo_set_options(visual_object* w, std::uint32_t bits);
void visual_combo_set_confirm(visual_object* w, const char* text);
void visual_combo_set_confirm_filter(visual_object* w, int (*filter)(int value));
void visual_combo_set_width(visual_object* w, int n);
void visual_combolist_set_height(visual_object* w, int pixels);
void visual_combo_set_select_handler(visual_object* w, select_handler_fn handler, void* data);
void visual_comboedit_set_size(visual_object* w, int n);
void visual_combo_set_unlisted_text(visual_object* w, const char* text);

// Collects the items into list; the count for the layout (group padding
// included). With add_current a hidden item holding the current value is
// collected too (once).
int visual_combo_collect_items(visual_combo* w, std::vector<collected_item>& list, bool add_current);
bool visual_combo_has_value(visual_combo* w, int value);
bool visual_combo_has_text(visual_combo* w, const char* text);

// ---------------------------------------------------------------------------
// Stock item enumerators

// Data: first in the high 16 bits, last in the low 16 bits (cast to void*).
int visual_items_range(visual_item* item, void* data, void* user);
// Data: first index in bits 24-31, last in 16-23, offset in 0-15.
int visual_items_offset_range(visual_item* item, void* data, void* user);
inline void* visual_range_data(int first, int last) {
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(((first & 0xffff) << 16) | (last & 0xffff)));
}
inline void* visual_offset_range_data(int first, int last, int offset) {
  return reinterpret_cast<void*>(
      static_cast<std::uintptr_t>(((first & 0xff) << 24) | ((last & 0xff) << 16) | (offset & 0xffff)));
}

struct text_range_data {
  const char* prefix;
  int first, last;
  const char* image;
  const loc_table* texts;
};
// Labels: the localised text of "%s_0x%.2x"; an empty text hides the item.
int visual_items_text_range(visual_item* item, void* data, void* user);

struct numbered_text_data {
  const char* key;
  int first, last, number_offset;
  const char* image;
  const loc_table* texts;
};
// Labels "%s %i" of the localised key's text and offset + value.
int visual_items_numbered_text(visual_item* item, void* data, void* user);

struct value_list_data {
  const char* prefix;
  const int* values;
  int end_value;  // ends the array
  const char* image;
  const loc_table* texts;
};
int visual_items_value_list_hex2(visual_item* item, void* data, void* user);
int visual_items_value_list_hex4(visual_item* item, void* data, void* user);
int visual_items_value_list_hex8(visual_item* item, void* data, void* user);
// Data: a null-terminated array of texts; values 0 to n-1.
int visual_items_strings(visual_item* item, void* data, void* user);

}  // namespace nv
