// Port modes of LAN and ISDN modules and the other small model queries.
#include "server/pbxmodel/pbx_port_modes.h"

#include <bit>
#include <cstring>

#include "platform/sfl/sfl_mem.h"
#include "server/core/text_log.h"
#include "server/pbxmodel/pbx_derived_write.h"
#include "server/pbxmodel/pbx_hw_access.h"
#include "server/pbxmodel/pbx_port_extension.h"
#include "server/pbxmodel/pbx_slots.h"

namespace {

constexpr uint8_t default_modes[PBX_PORT_MODE_BYTES] = {2, 3, 3, 7, 0, 0, 0, 0};

// Byte i of element (55 + slot, element, 0) when it holds at least i + 1
// bytes, else 0.
int slot_setting(const cfg_pool* pool, int slot, int element, int i) {
    // A negative result stands for a byte that is not there; folded to 0, it can no longer be told
    // from a stored 0.
    const int v = pbx_hw_data_byte(pool, 55 + slot, element, 0, i);
    return v < 0 ? 0 : v;
}

}  // namespace

int pbx_info_port_mode(const cfg_pool* pool, int slot, int position) {
    if (position < 0 || position >= PBX_PORT_MODE_BYTES)
        return PBX_INFO_FAULT(pool);
    uint8_t modes[PBX_PORT_MODE_BYTES] = {};
    if (!cfgp_get_bytes(pool, 6, 0, slot, modes, sizeof modes)) {
        // Reading a slot that has no modes yet gives it the defaults.  They
        // are what the PBX assumes, so the element is not sent.
        std::memcpy(modes, default_modes, sizeof modes);
        // The pool is const for callers, yet the first read of a slot without modes adds an
        // element to it; later reads then find the stored copy.
        pbx_derived_set_bytes(const_cast<cfg_pool*>(pool), 6, 0, slot, modes, sizeof modes, 0);
    }
    return modes[position];
}

int pbx_info_set_port_mode(cfg_pool* pool, int slot, int position, int mode) {
    if (position < 0 || position > PBX_PORT_MODE_BYTES - 1)
        return PBX_INFO_FAULT(pool);
    uint8_t before[PBX_PORT_MODE_BYTES] = {};
    cfgp_get_bytes(pool, 6, 0, slot, before, sizeof before);
    uint8_t modes[PBX_PORT_MODE_BYTES] = {};
    std::memcpy(modes, before, sizeof modes);
    modes[position] = static_cast<uint8_t>(mode);
    // Only positions 0 to 3 follow the change, and only those after the edited one. From 2, 3, 3,
    // 7, setting position 0 to 12 gives 12, 12, 12, 7, because the 7 is left alone; setting
    // position 1 to 2 gives 2, 2, 3 turned 2, and 7. For an edit at position 3 or above the loop
    // does not run.
    for (int k = position + 1; k < 4; ++k) {
        if (mode == PBX_PORT_MODE_EXTERNAL && modes[k] == PBX_PORT_MODE_SYSTEL)
            modes[k] = PBX_PORT_MODE_EXTERNAL;
        else if (mode == PBX_PORT_MODE_LINE2 && modes[k] != PBX_PORT_MODE_LINE)
            modes[k] = PBX_PORT_MODE_LINE2;
    }
    // The element is written even when nothing differs; the comparison with the earlier bytes
    // serves only the return value.
    cfgp_set_bytes(pool, 6, 0, slot, modes, sizeof modes, 0);
    return std::memcmp(before, modes, sizeof modes) != 0;
}

int pbx_info_slot_port_count(const cfg_pool* pool, int slot, int type) {
    switch (pbx_info_slot_module(pool, slot)) {
    case 176: {
        // The mask has one bit per port of type 3, and the rest of the four ports are type 2: a
        // mask of binary 0111 gives three ports of type 3 and one of type 2. The subtraction
        // relies on at most four bits being set.
        const int set = std::popcount(static_cast<unsigned>(pbx_info_slot_port_mask(pool, slot)));
        return type == 3 ? set : type == 2 ? 4 - set : 0;
    }
    case 2736: {
        // The stored modes are read directly, so counting does not put the defaults into the pool
        // as pbx_info_port_mode does.
        uint8_t modes[PBX_PORT_MODE_BYTES] = {};
        cfgp_get_bytes(pool, 6, 0, slot, modes, sizeof modes);
        int n = 0;
        for (int k = 0; k < 4; ++k)
            n += modes[k] == type;
        return n;
    }
    case 60736: return type == 7 ? 4 : 0;
    default: return 0;
    }
}

int pbx_info_port_count_all_slots(const cfg_pool* pool, int type) {
    int n = 0;
    for (int s = 0, count = pbx_hw_slot_count(pool); s < count; ++s)
        n += pbx_info_slot_port_count(pool, s, type);
    return n;
}

// Types 7 and 12 lie outside the accepted range, so code 60736, whose four ports count as type 7,
// gets 0 here for whatever type is asked.
int pbx_info_module_supports(int module_code, int type) {
    if (type < 1 || type > 6)
        return 0;
    if (module_code == 176)
        return type == 2 || type == 3;
    return module_code == 2736;
}

int pbx_info_isdn_module_setting(const cfg_pool* pool, int slot) {
    return pbx_info_slot_module(pool, slot) == 176 ? slot_setting(pool, slot, 13, 1) : 0;
}

int pbx_info_module_setting(const cfg_pool* pool, int slot) {
    const int code = pbx_info_slot_module(pool, slot);
    return code == 2736 || code == 60736 ? slot_setting(pool, slot, 33, 1) : 0;
}

// Module code 176 keeps its setting in element 13 and codes 2736 and 60736 in element 33; another
// code yields 0 through the second branch.
int pbx_info_lan_module_setting(const cfg_pool* pool, int slot) {
    return pbx_info_slot_module(pool, slot) == 176 ? pbx_info_isdn_module_setting(pool, slot)
                                                   : pbx_info_module_setting(pool, slot);
}

// The number is byte 1 of the element, so an element of one byte reads as 0. The module code of
// the slot is not looked at.
int pbx_info_slot_extension(const cfg_pool* pool, int n) { return slot_setting(pool, n, 20, 1); }

int pbx_info_dect_multicell(const cfg_pool* pool) {
    return pbx_feature(pool, "dect_multicell") ? pbx_hw_byte(pool, 0, 29, 0) : 0;
}

// Stops at the first station that settles the answer: a registered one for any, an unregistered
// one for all. With two stations in use and one registered, any = 1 gives 1 and any = 0 gives 0.
// When no station is in use the loop settles nothing, so the results are 0 and 1.
int pbx_info_dect_stations_registered(const cfg_pool* pool, int any) {
    for (int k = 0, n = pbx_count(pool, "#dect_station"); k < n; ++k) {
        // A station is in use when a registration value is set; a missing
        // element reads 0 and counts.
        if (pbx_hw_byte(pool, 44, 1, k) == 255 && pbx_hw_byte(pool, 44, 2, k) == 255)
            continue;
        const bool registered = pbx_hw_byte(pool, 44, 7, k) & 0x02;
        if (any && registered)
            return 1;
        if (!any && !registered)
            return 0;
    }
    return any ? 0 : 1;
}

int pbx_info_vio_group_bits(const cfg_pool* pool, int group, uint8_t out[4]) {
    std::memset(out, 0, 4);
    const int n = pbx_count(pool, "#vio");
    for (int i = 0; i < n; ++i) {
        if (pbx_hw_byte(pool, 69, 4, i) != group)
            continue;
        // The mask keeps the bit number within the four bytes: 13 sets bit 5 of byte 1. Items
        // sharing a number set the same bit once.
        const int b = pbx_hw_byte(pool, 69, 5, i) & 31;
        out[b / 8] = static_cast<uint8_t>(out[b / 8] | 1 << (b % 8));
    }
    return n;
}

int pbx_info_vio_group_kinds(const cfg_pool* pool, uint8_t* out, int n) {
    if (out && n > 0)
        std::memset(out, 255, static_cast<size_t>(n));
    const int items = pbx_count(pool, "#vio");
    for (int i = 0; out && i < items; ++i) {
        const int g = pbx_hw_byte(pool, 69, 8, i);
        const int t = pbx_hw_byte(pool, 69, 1, i);
        // The first item with kind 1 or 2 decides for its group, and later ones do not override
        // it. Group 0 is skipped, so out[0] stays 255.
        if (g > 0 && g < n && (t == 1 || t == 2) && out[g] == 255)
            out[g] = static_cast<uint8_t>(t);
    }
    return items;
}

const uint8_t* pbx_info_find_eib_object(const cfg_pool* pool, int group_address) {
    if (!pool || group_address == 0)
        return nullptr;
    for (int i = 0, n = pbx_count(pool, "#eib_objects"); i < n; ++i) {
        const cfg_data* e = cfgp_find(pool, i, 74, 0);
        if (!e)
            continue;
        const uint8_t* d = e->data();
        // An object can carry up to three addresses, each a low byte followed by a high byte. The
        // length is tested per address, so a 33-byte element is still compared at 29 and 31, but
        // not at 33.
        for (int at : {29, 31, 33})
            if (e->length >= at + 2 && (d[at] | d[at + 1] << 8) == (group_address & 0xFFFF))
                return e->length > 4 ? d + 4 : nullptr;
    }
    return nullptr;
}

const uint8_t** pbx_info_timer_groups(const cfg_pool* pool, int only_active) {
    const int groups = pbx_count(pool, "#tmr_grp");
    if (groups <= 0)
        return nullptr;
    // Only the array belongs to the caller; the entries point into the pool's own elements and
    // must not be freed.
    auto** out = static_cast<const uint8_t**>(sfl_block_alloc(sizeof(const uint8_t*) * groups));
    if (!out)
        return nullptr;
    for (int g = 0; g < groups; ++g)
        out[g] = nullptr;
    constexpr int active_at = 26, group_at = 37;
    for (int t = 0, n = pbx_count(pool, "#tmr"); t < n; ++t) {
        const cfg_data* e = cfgp_find(pool, t, 42, 0);
        // Requiring more than 37 bytes also covers the read at offset 26.
        if (!e || e->length <= group_at)
            continue;
        const uint8_t* d = e->data();
        const int g = d[group_at];
        // The first timer that fits wins its group. With only_active set, an inactive timer is
        // passed over and a later active one of the same group can still take the place.
        if (g < groups && !out[g] && (!only_active || d[active_at]))
            out[g] = d;
    }
    return out;
}

int pbx_info_keybox_extension(const cfg_pool* pool, int keybox) {
    uint8_t where[2] = {};
    if (!cfgp_get_bytes(pool, 47, 0, keybox, where, 2) || where[0] == 255)
        return 0;  // attached to nothing: no extension
    return pbx_info_port_extension(pool, where[0]);
}

int pbx_info_has_call_rhythm(const cfg_pool* pool) {
    return pbx_feature(pool, "call_rhythm_m") && pbx_count(pool, "has_systel");
}

int pbx_info_has_mute_call(const cfg_pool* pool) {
    return pbx_feature(pool, "mute_call") && pbx_count(pool, "has_systel");
}

int pbx_info_reset_phone_rights(cfg_pool* pool) {
    if (!pbx_feature(pool, "phone_rights"))
        return 0;
    int count = 0;
    pbx_info_first_extension(pool, &count);
    // Without a block the extension count is not used, and the loop below checks nothing.
    if (!pbx_info_get(pool))
        count = 0;
    int unknown = 0;
    // Here slot counts extensions, not module slots. The loop reads and tallies; nothing is
    // written to the pool.
    for (int slot = 0; slot < count; ++slot) {
        uint32_t rights = 0;
        cfgp_get_dword(pool, 50, 8, slot, rights, 0);
        switch (rights) {
        case 0:
        case 308:
        case 2080:
        case 2556:
        case 0xFFFFFFFF: break;
        default: ++unknown;
        }
    }
    if (unknown)
        nv::log_printf("pbx_info: %d extensions hold phone rights the model does not know; kept as the PBX sent them\n",
                       unknown);
    return unknown ? 1 : 0;
}
