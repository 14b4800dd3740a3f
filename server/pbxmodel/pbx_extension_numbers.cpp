// Extension numbers and the number plan: conversion between extension
// slots and dialable numbers, and the names and numbers of module 15.
#include "server/pbxmodel/pbx_extension_numbers.h"

#include <cstdlib>

#include "server/pbxmodel/pbx_info.h"

// Both directions branch on the block's first extension: 0 selects the number plan, any other
// value means that slots and numbers share one byte range.
int pbx_info_extension_number(const cfg_pool* pool, int slot) {
    const pbx_info_block* info = pbx_info_get(pool);
    if (info && info->first_extension == 0) {
        if (!pool->loaded)
            return slot + 10;
        if (slot < 0 || slot >= PBX_EXTENSION_SLOTS)
            return 0;
        return info->extension_numbers[slot];
    }
    // With the first number 11, slot 300 has the low byte 44 and gives 44, while 5 and 125 give 0.
    const int first = info ? info->first_extension : 11;
    const int byte = slot & 0xFF;
    if (byte < first || byte > 124)
        return 0;
    return byte;
}

int pbx_info_extension_slot(const cfg_pool* pool, int number) {
    const pbx_info_block* info = pbx_info_get(pool);
    if (!info || info->first_extension != 0)
        return number & 0xFF;
    // Number 25 gives slot 15; number 10 would give 0 and is raised to 1.
    if (!pool->loaded)
        return number - 10 < 1 ? 1 : number - 10;
    // With duplicate plan entries the lowest slot wins. Slots without a number hold 0, so a search
    // for 0 finds the first of those.
    for (int slot = 0; slot < PBX_EXTENSION_SLOTS; ++slot)
        if (info->extension_numbers[slot] == static_cast<uint16_t>(number))
            return slot;
    return 0;
}

void pbx_info_load_extension_names(cfg_pool* pool) {
    pbx_info_block* info = pbx_info_edit(pool);
    if (!info)
        return;
    const cfg_pool* elements = pool;  // reads only: a shared table stays shared
    for (int slot = 0; slot < PBX_EXTENSION_SLOTS; ++slot) {
        const cfg_data* name = cfgp_find(elements, slot, 15, 0);
        // The pointer borrows the element's bytes, so the names must be loaded again after module
        // 15 changes. An empty name is kept as null.
        info->extension_names[slot] = name && name->length ? reinterpret_cast<const char*>(name->data()) : nullptr;
        info->extension_numbers[slot] = 0;
        if (const cfg_data* number = cfgp_find(elements, slot, 15, 1)) {
            // A decimal text, with or without its terminating zero.
            long value = 0;
            // Reading stops at the element's length or the first other character: "12a" gives 12,
            // and a text that starts with a letter gives 0.
            for (int i = 0; i < number->length && number->data()[i] >= '0' && number->data()[i] <= '9'; ++i)
                value = value * 10 + (number->data()[i] - '0');
            info->extension_numbers[slot] = static_cast<uint16_t>(value);
        }
    }
}

const char* pbx_info_extension_name(const cfg_pool* pool, int slot) {
    const pbx_info_block* info = pbx_info_get(pool);
    if (!info || slot < 0 || slot >= PBX_EXTENSION_SLOTS)
        return nullptr;
    return info->extension_names[slot];
}
