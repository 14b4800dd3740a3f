// A fixed list of the configuration pages: the values first..last, each
// labelled by the model's text "%s_0x%.2x" of the prefix and the value.
#pragma once

#include "server/webui/combo.h"

struct cfg_keyed_list {
    const char* prefix;
    int first, last;
};

// Labels the item with the model's text "%s_0x%.2x" of the prefix and the value.
void cfg_keyed_label(nv::visual_item* item, const char* prefix, int value);

// Data: a cfg_keyed_list that outlives the widget.
int cfg_keyed_enum(nv::visual_item* item, void* data, void* binding);
inline void* cfg_keyed_data(const cfg_keyed_list& list) { return const_cast<cfg_keyed_list*>(&list); }

// A fixed list of chosen values, each labelled by the model's text
// "%s_0x%.2x" (or "%s_0x%.4x" with hex4) of the prefix and the value.
struct cfg_value_list {
    const char* prefix;
    const int* values;
    int count;
    bool hex4 = false;
};

// Data: a cfg_value_list that outlives the widget.
int cfg_value_enum(nv::visual_item* item, void* data, void* binding);
inline void* cfg_value_data(const cfg_value_list& list) { return const_cast<cfg_value_list*>(&list); }
