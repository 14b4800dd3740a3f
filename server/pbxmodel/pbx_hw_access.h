// Small helpers shared by the hardware builders and their queries.
#pragma once

#include <cstdint>
#include <string_view>

#include "server/core/prop_list.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_info.h"

// Slot byte of the record that ends a hardware table (S0 ports, ISDN
// devices, phone port units); a full table has no end mark.
inline constexpr uint8_t PBX_TABLE_END = 255;

// Number of slots the pool describes (module_count, 0 when unknown).
inline int pbx_hw_slot_count(const cfg_pool* pool) {
    const int n = pool ? pool->module_count : 0;
    return n < 0 ? 0 : n > PBX_SLOTS ? PBX_SLOTS : n;
}

inline void pbx_hw_set_flag(cfg_pool* pool, std::string_view name, long long value) {
    pool->features.set_int(name, value);
}
inline void pbx_hw_set_count(cfg_pool* pool, std::string_view name, long long value) {
    pool->counts.set_int(name, value);
}

// The first byte of an element, or def when it cannot be read.
inline int pbx_hw_byte(const cfg_pool* pool, int module, int element, int index, int def = 0) {
    uint8_t v = 0;
    return cfgp_get_byte(pool, module, element, index, v, static_cast<uint8_t>(def)) ? v : def;
}

// 1 when the element is there and its first byte can be read.
inline int pbx_hw_has_byte(const cfg_pool* pool, int module, int element, int index) {
    uint8_t v = 0;
    return cfgp_get_byte(pool, module, element, index, v, 0);
}

// Byte i of an element's data, or -1 when the element is shorter.
inline int pbx_hw_data_byte(const cfg_pool* pool, int module, int element, int index, int i) {
    const cfg_data* e = cfgp_find(pool, index, module, element);
    return e && e->length > i ? e->data()[i] : -1;
}

// A table index checked against its bound: the index, or -1 after
// recording the range fault (line: the caller's check).
inline int pbx_hw_index(const cfg_pool* pool, int value, int bound, int line) {
    if (value < 0 || value >= bound) {
        pbx_info_range_fault(const_cast<cfg_pool*>(pool), line);
        return -1;
    }
    return value;
}
#define PBX_HW_INDEX(pool, value, bound) pbx_hw_index(pool, value, bound, __LINE__)

// Writes a byte the PBX must receive.  An element that is missing reads as
// 0, so a 0 for a missing element is no change and creates nothing.
inline int pbx_hw_store_byte(cfg_pool* pool, int module, int element, int index, int value) {
    if (value == 0 && !cfgp_find(pool, index, module, element))
        return 0;
    return cfgp_set_byte(pool, module, element, index, static_cast<uint8_t>(value), 0);
}
