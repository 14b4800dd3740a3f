// The multi-selection list: a set of bits over the items of an
// enumerator, shown as a table of clickable items (optionally as a pop-up
// that shows only the selected items while closed), with an "all" link and
// a limit of selected items. The server takes only clicks on items the
// list shows as clickable.
//
// Bound value: the bits, bit i of byte i / 8 for item i (store and load
// get the address of the bytes and their count).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/webui/binding.h"
#include "server/webui/visual_object.h"

namespace nv {

enum : int { MULTI_ITEM_LISTED = 0, MULTI_ITEM_HIDDEN = 1 };
constexpr int multi_marker_none = 0xFFFF;

struct visual_multi_item {
  char label[128] = {};
  int index = -1;  // -1 before the first call; the enumerator advances it (the bit number)
  int kind = MULTI_ITEM_LISTED;
  int not_selectable = 0;
  const char* image = nullptr;  // not copied
};

// Fills the item and answers 1, or 0 when there is no further item.
using multi_enum_fn = int (*)(visual_multi_item* item, void* enum_data, void* user_data);

class visual_multiselect : public visual_object {
 public:
  ~visual_multiselect() override;
  multi_enum_fn enumerate = nullptr;
  void* enum_data = nullptr;
  void (*enum_data_free)(void*) = nullptr;  // set: the list owns the data
  widget_binding binding;
  std::vector<std::uint8_t> bits;
  int item_count = 0;
  int most_selected = 0;
  int rows = 1;
  const char* selected_class = nullptr;
  const char* other_class = nullptr;
  std::optional<std::string> empty_text;
  int popup = 0;
  int marker = multi_marker_none;
  int keep_hidden = 0;
  int open = 0;
  const char* all_text = nullptr;  // not copied
};

visual_multiselect* visual_multiselect_new(web_form* form, const char* class_style, const widget_binding& binding,
                                           multi_enum_fn enumerate, void* enum_data, int item_count, int most_selected,
                                           int rows, const char* selected_class, const char* other_class);
// The list owns its enumerator data and frees it with the function.
void visual_multiselect_own_enum_data(visual_object* w, void (*free_fn)(void*));
void visual_multiselect_set_popup(visual_object* w);
void visual_multiselect_set_popup_at(visual_object* w, int marker);
void visual_multiselect_keep_hidden(visual_object* w);
void visual_multiselect_set_empty_text(visual_object* w, const char* text);
// A link that selects all items or none.
void visual_multiselect_set_all_text(visual_object* w, const char* text);
bool visual_multiselect_bit(const visual_multiselect* m, int index);

// Copies the text into the item's label, cut to 127 bytes.
void visual_multi_item_set_label(visual_multi_item* item, const char* text);

}  // namespace nv
