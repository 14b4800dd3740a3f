// The extension list: the item enumerator of the multi-selection lists
// over the extensions (one bit per extension slot) and its filter.
#pragma once

#include <cstdint>

#include "server/pbxlink/cfg_pool.h"
#include "server/webui/multiselect.h"

inline constexpr uint32_t EXT_LIST_FILTER_MARKER = 0xbb22cc33u;

// Enumerator data of ext_list_enum: a kind mask (bits of the extension
// flag word), a word the enumerator does not read (pages pass 0xffff) and
// a phone capability (-1 for none).
struct ext_list_filter {
    uint32_t marker = EXT_LIST_FILTER_MARKER;
    int32_t kind_mask = 0;
    int32_t word = 0;
    int32_t capability = -1;
};
static_assert(sizeof(ext_list_filter) == 16);

// A new filter (freed by ext_list_filter_free, e.g. as the list's enumerator
// data free function); null when the allocation fails.
ext_list_filter* ext_list_filter_new(int kind_mask, int word, int capability);
void ext_list_filter_free(void* filter);

// One item per extension slot of the pool, bit = slot, from the first
// extension number over the extension count.  Hidden: a slot without a
// dialable number, a slot whose port lacks the capability (when it is not
// -1), a slot whose flag word shares no bit with the kind mask.  Label: the
// extension's name and its number in parentheses; icon by the flag word.
// Answers 0 at the end of the slots, without a pool or with data that is
// no extension-list filter.
int ext_list_enum_in(const cfg_pool* pool, nv::visual_multi_item* item, const ext_list_filter* filter);
// The multi-select enumerator over the configuration pool "local".
int ext_list_enum(nv::visual_multi_item* item, void* enum_data, void* user_data);
