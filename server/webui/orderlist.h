// The ordered selection list: the chosen items of an enumerator in an
// order the user sets (move left and right with wrap-around), each with an
// optional flag, removed by a click and added from a pop-up list of the
// candidates not chosen yet.
//
// Bound value: the store accessor gets the address of 32-bit words, the
// count followed by the items (size: the bytes); the load accessor gets a
// std::vector<std::uint32_t>* (size 0) to fill with the items. Bit 31 of
// an item is its flag, bits 0 to 30 its value.
#pragma once

#include <cstdint>
#include <vector>

#include "server/webui/binding.h"
#include "server/webui/combo.h"
#include "server/webui/visual_object.h"

namespace nv {

constexpr std::uint32_t orderlist_flag = 0x80000000u;

class visual_orderlist : public visual_object {
 public:
  ~visual_orderlist() override;
  item_enum_fn enumerate = nullptr;
  void* enum_data = nullptr;
  void (*enum_data_free)(void*) = nullptr;  // set: the list owns the data
  widget_binding binding;
  int per_column = 1;
  int width = -1;  // -1 none, -100 "100%"
  const char* chosen_class = nullptr;
  const char* candidate_class = nullptr;
  std::vector<std::uint32_t> items;  // owned; grows as items are added
  int most = 0;
  int cellspacing = -1;
  int flag_mode = 0;  // 0 none, 1 a flag box per item, 2 the same and new items start flagged
  int open = 0;
};

visual_orderlist* visual_orderlist_new(web_form* form, const char* class_style, const widget_binding& binding,
                                       item_enum_fn enumerate, void* enum_data, int per_column, int width, int most,
                                       const char* chosen_class, const char* candidate_class);
void visual_orderlist_own_enum_data(visual_object* w, void (*free_fn)(void*));
void visual_orderlist_set_flag_mode(visual_object* w, int new_items_flagged);
void visual_orderlist_set_cellspacing(visual_object* w, int n);
// The enumerator's listed items whose value is not chosen yet.
std::vector<collected_item> visual_orderlist_collect_candidates(visual_orderlist* w);
// Whether an item of that value (flag bit masked off) is chosen.
bool visual_orderlist_contains(const visual_orderlist* w, std::uint32_t value);

}  // namespace nv
