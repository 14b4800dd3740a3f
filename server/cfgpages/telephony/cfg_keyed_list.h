// A fixed list of the configuration pages: the values first..last, each
// labelled by the model's text "%s_0x%.2x" of the prefix and the value.
#pragma once

#include "server/webui/combo.h"

struct cfg_keyed_list {
    const char* prefix;
    int first, last;
};

// Data: a cfg_keyed_list that outlives the widget.
int cfg_keyed_enum(nv::visual_item* item, void* data, void* binding);
inline void* cfg_keyed_data(const cfg_keyed_list& list) { return const_cast<cfg_keyed_list*>(&list); }
