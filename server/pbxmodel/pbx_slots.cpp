// Slot table, module features, S0 ports and ISDN devices.
#include "server/pbxmodel/pbx_slots.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "server/core/db_view.h"
#include "server/core/msg_log.h"
#include "server/core/text_log.h"
#include "server/pbxmodel/pbx_hw_access.h"
#include "server/pbxmodel/pbx_page_services.h"
#include "server/pbxmodel/pbx_phone_ports.h"
#include "server/pbxmodel/pbx_port_modes.h"
#include "server/pbxmodel/pbx_texts.h"

namespace {

bool in(int c, int lo, int hi) { return c >= lo && c <= hi; }
// The five codes are 176 plus 0, 1, 3, 7 or 15, so the low four bits mark internal ports filled up
// from port 0. Other values between 176 and 191 are not taken as this module; lan_sip uses the
// same offsets on 2736.
bool lan_isdn(int c) { return c == 176 || c == 177 || c == 179 || c == 183 || c == 191; }
bool lan_sip(int c) { return c == 2736 || c == 2737 || c == 2739 || c == 2743 || c == 2751; }

// Normalised code and variant of a raw code.
struct normalised {
    uint16_t code;
    uint8_t variant;
};

// Splits a raw slot code into a base code and a small variant that pbx_info_apply_slot_variants
// can join again. For example 82 gives (81, 1), 149 gives (144, 5) and 179 gives (176, 3); a code
// no rule matches keeps its value with variant 0. A rule changed here needs the matching case
// changed there, or the raw code is not restored.
normalised normalise(int c) {
    auto n = [](int code, int variant) { return normalised{uint16_t(code), uint8_t(variant)}; };
    if (c == 51 || c == 82 || c == 162 || c == 166)
        return n(c - 1, 1);
    if (in(c, 144, 159))
        return n(144, c & 15);
    if (lan_isdn(c))
        return n(176, c & 15);
    // These pairs start at an odd number, so the variant is the distance from the base and not a
    // bit of the code: 213 gives 0 and 214 gives 1.
    for (int base : {213, 225, 227, 229})
        if (c == base || c == base + 1)
            return n(base, c != base);
    if (in(c, 2656, 2659))
        return n(2656, c & 15);
    if (lan_sip(c))
        return n(2736, c & 15);
    if (in(c, 2768, 2783))
        return n(2768, c & 15);
    if (c == 60624 || c == 60626)
        return n(60624, c & 15);
    if (in(c, 60720, 60723))
        return n(60720, c & 15);
    if (c == 61064 || c == 61065)
        return n(61064, c & 1);
    // The base is 61056 and not the first code of the range, so the variant runs from 12 to 15 and
    // OR-ing it back works: 61056 | 13 is 61069.
    if (in(c, 61068, 61071))
        return n(61056, c & 15);
    // Only even codes belong to this family; an odd one such as 61137 falls through and is kept
    // whole with variant 0.
    if (in(c, 61136, 61150) && c % 2 == 0)
        return n(61136, c & 15);
    return n(c, 0);
}

// One S0 port a module provides; number -1: the record's own index.
struct s0_spec {
    int slot, position, position2, flags, number;
};

// Bit k of the code decides port k, set meaning internal. Code 146 has low bits 0010, so port 1 is
// internal and ports 0, 2 and 3 are external.
int ext_int(int c, int k) { return (c >> k) & 1 ? PBX_S0_INTERNAL : PBX_S0_EXTERNAL; }

// Flags of port k of a LAN module by its port mode.
int lan_port_flags(const cfg_pool* pool, int s, int k) {
    // In modes 7 and 12 just one port of a group gets the 0x100 flag and the others get 4: for
    // mode 7 that is port 3, for mode 12 the port before a mode 7 port, or port 3. Modes 12, 12,
    // 7, 7 give 4, 0x102, 4, 0x101. Testing k == 3 first keeps the look at port k + 1 within the
    // four ports.
    switch (pbx_info_port_mode(pool, s, k)) {
    case 2: return 0x21;
    case 3: return 0x22;
    case 7: return k == 3 ? 0x101 : 4;
    case 12: return k == 3 || pbx_info_port_mode(pool, s, k + 1) == 7 ? 0x102 : 4;
    default: return 0;
    }
}

// The S0 ports of slot s with raw code c, in production order; sets *usb
// for modules with a USB device port.  Returns how many.
int s0_ports_of(const cfg_pool* pool, int s, int c, s0_spec out[8], bool* usb) {
    int n = 0;
    // Appends without a bound check: out holds 8 entries, which code 2601 fills completely. A
    // module with more ports needs a larger array here and in pbx_info_build_s0_ports.
    auto add = [&](int slot, int pos, int pos2, int flags, int number = -1) {
        out[n++] = {slot, pos, pos2, flags, number};
    };
    // A fixed value of 0 or more replaces the callback, which is why those calls may pass nullptr
    // for flags_of.
    auto run = [&](int count, int flags_of(int, int), int fixed = -1) {
        for (int k = 0; k < count; ++k)
            add(s, k, k + 1, fixed >= 0 ? fixed : flags_of(c, k));
    };
    // The raw code is tested, because its low bits still carry the port directions. Where the
    // flags are 2 - (c & 1), an odd code gives the second port 1 and an even code 2, so 81 and 82
    // differ only there. Codes 85, 96, 97, 98, 117 and 118 record their ports under slot 0
    // whatever slot they occupy; 98 continues at positions 2 and 3. Code 231 fixes the port
    // numbers 9 to 12, so a port's number can differ from its table index. An unlisted code yields
    // no ports.
    if (c == 38)
        run(4, nullptr, 0x81);
    else if (c == 48)
        add(s, 0, 1, 2), add(s, 1, 2, 2);
    else if (c == 50 || c == 51)
        add(s, 0, 1, 1), add(s, 1, 2, 1 + (c == 51));
    else if (c == 81 || c == 82 || c == 161 || c == 162 || c == 165 || c == 166)
        add(s, 0, 1, 1), add(s, 1, 2, 2 - (c & 1));
    else if (c == 85)
        add(0, 0, 255, 0x12), *usb = true;
    else if (c == 96)
        add(0, 0, 1, 1), add(0, 1, 2, 1);
    else if (c == 97)
        add(0, 0, 1, 1), add(0, 1, 2, 4);
    else if (c == 98)
        add(0, 2, 3, 3), add(0, 3, 4, 2);
    else if (c == 117)
        add(0, 0, 255, 1);
    else if (c == 118)
        add(0, 1, 255, 2);
    else if (in(c, 144, 159) || in(c, 2768, 2783) || (in(c, 61136, 61150) && c % 2 == 0))
        run(4, ext_int);
    else if (lan_isdn(c))
        for (int k = 0; k < 4; ++k)
            add(s, k, k + 1, PBX_S0_LAN | ext_int(c, k));
    else if (c == 213 || c == 214 || in(c, 227, 230))
        add(s, 0, 0, 1), add(s, 1, 1, 2 - (c & 1)), add(s, 2, 255, 0x12), *usb = true;
    else if (c == 225 || c == 226)
        add(s, 0, 0, 1), add(s, 1, 1, 2 - (c & 1)), add(s, 2, 2, 2), add(s, 3, 3, 2), add(s, 4, 255, 0x12), *usb = true;
    else if (c == 231)
        for (int k = 0; k < 4; ++k)
            add(s, k, k + 1, 0x42, 9 + k);
    else if (c == 2601)
        run(8, nullptr, 0x42);
    else if (in(c, 2656, 2659))
        run(2, ext_int);
    else if (lan_sip(c))
        for (int k = 0; k < 4; ++k)
            add(s, k, k + 1, lan_port_flags(pool, s, k));
    else if (c == 2792)
        add(s, 0, 255, 0x201);
    else if (c == 2793)
        add(s, 0, 255, 0x202);
    else if (c == 60624 || c == 60626)
        add(s, 0, 1, 1), add(s, 1, 2, 1 + ((c >> 1) & 1));
    else if (in(c, 60720, 60723))
        add(s, 0, 1, 1 + (c & 1)), add(s, 1, 2, 1 + ((c >> 1) & 1));
    else if (c == 60736)
        add(s, 0, 1, 0x101);
    else if (c == 60929)
        add(s, 0, 1, 0x81);
    else if (c == 60930)
        run(2, nullptr, 0x81);
    else if (c == 61064 || c == 61065)
        add(s, 1, 1, 1 + (c == 61065));
    else if (in(c, 61068, 61071))
        for (int k = 0; k < 2; ++k)
            add(s, k + 2, k + 1, ext_int(c, k));
    return n;
}

}  // namespace

// ---- module features

void pbx_info_derive_module_features(cfg_pool* pool) {
    // Fills the slot table from the pool's raw slot modules and sums up what the modules bring
    // along. Call it again after slot_modules changes, as pbx_swap_slots does; otherwise the table
    // and the counts describe the old modules.
    pbx_info_block* info = pbx_info_edit(pool);
    if (!info)
        return;
    std::memset(&info->slot_table, 0, sizeof info->slot_table);

    // On-board equipment gives the starting value and a module can only switch it on, so removing
    // the module falls back to what the board has.
    int am_active = pbx_feature(pool, "am_on_board") ? 1 : 0;
    int ext_speaker = pbx_feature(pool, "ext_speaker_on_board") ? 1 : 0;
    int eib = 0, moh_ext_on_module = 0;
    int lan = 0, sip = 0, isdn_dial_in = 0;
    for (int s = 0, n = pbx_hw_slot_count(pool); s < n; ++s) {
        // The tests below need the raw code: the LAN checks list exact values such as 179, while
        // the slot table stores that module as 176 with variant 3.
        const int c = pool->slot_modules[s];
        const normalised v = normalise(c);
        info->slot_table.codes[s] = v.code;
        info->slot_table.slot_variant[s] = v.variant;
        if (c == 34 || c == 35)
            am_active = 1, ext_speaker = 1;
        else if (c == 132)
            am_active = 1;
        else if (lan_isdn(c))
            ++lan, ++isdn_dial_in;
        else if (c == 2604)
            ext_speaker = 1, moh_ext_on_module = 1;
        else if (c == 2617 || c == 60473)
            eib = 1;
        else if (lan_sip(c))
            ++lan, ++sip;
        else if (c == 60736)
            ++sip;
    }
    // Written even when the result is 0, so that a value left by a module since taken out is
    // replaced.
    pbx_hw_set_count(pool, "am_active", am_active);
    pbx_hw_set_flag(pool, "eib", eib);
    pbx_hw_set_flag(pool, "ext_speaker", ext_speaker);
    pbx_hw_set_flag(pool, "moh_ext_on_module", moh_ext_on_module);
    pbx_hw_set_count(pool, "#lan_modules", lan);
    pbx_hw_set_count(pool, "#lan_sip_modules", sip);
    pbx_hw_set_count(pool, "#lan_dsl_modules", sip);  // every SIP module is also a DSL module
    pbx_hw_set_count(pool, "#lan_isdn_dial_in_modules", isdn_dial_in);
    // Code 60736 counts as SIP but not as a LAN module: with it alone, "sip" is set while
    // "lan_with_modules" is not.
    pbx_hw_set_flag(pool, "lan_with_modules", lan > 0);
    pbx_hw_set_flag(pool, "sip", sip > 0);
    pbx_hw_set_flag(pool, "valid_timer_0d", am_active && pbx_feature(pool, "am_timer"));
}

// The reverse of normalise: rebuilds each raw slot code from the slot table, so a variant changed
// in the table reaches slot_modules. The table must have been derived before, since a zeroed one
// would write code 0 into the slots.
void pbx_info_apply_slot_variants(cfg_pool* pool) {
    const pbx_info_block* info = pbx_info_get(pool);
    if (!info)
        return;
    for (int s = 0, n = pbx_hw_slot_count(pool); s < n; ++s) {
        const int a = info->slot_table.codes[s];
        const int v = info->slot_table.slot_variant[s];
        int raw = a;
        switch (a) {
        case 50:
        case 81:
        case 161:
        case 165:
        case 213:
        case 225:
        case 227:
        // Added and not OR-ed, because most of these bases are odd: 81 | 1 would stay 81, while 81
        // + 1 gives 82. Any variant other than 0 counts as 1.
        case 229: raw = a + (v != 0); break;
        case 144:
        case 2656:
        case 2768:
        case 60624:
        case 60720:
        case 61056:
        case 61064:
        // The variant bits are clear in these bases, so OR puts them back: 144 | 5 is 149. The
        // variant must stay within the bits normalise takes out.
        case 61136: raw = a | v; break;
        case 176:
        case 2736: {
            // The service gets the variant as a port mask for module 55 + s, the settings of this
            // slot. When it is not available the raw code is still rebuilt. Only the masks 0, 1,
            // 3, 7 and 15 give a code that normalise recognises again.
            if (const auto* ports = pbx_page_service(&pbx_page_services::lan_isdn_ports, "pbx_info_apply_slot_variants",
                                                     "lan_isdn_ports"))
                (*ports)(pool, 55 + s, static_cast<uint32_t>(v));
            raw = a | v;
            break;
        }
        default: break;
        }
        pool->slot_modules[s] = static_cast<uint16_t>(raw);
    }
}

// ---- S0 ports

void pbx_info_build_s0_ports(cfg_pool* pool) {
    // Numbers the S0 ports of all slots in slot order. pbx_info_build_isdn_devices walks this
    // table, so it has to run afterwards.
    pbx_info_block* info = pbx_info_edit(pool);
    if (!info)
        return;
    std::memset(info->s0_ports, 0, sizeof info->s0_ports);
    // 255 marks a place without a port; 0 cannot, since it is a valid port number.
    std::memset(info->slot_s0_ports, 255, sizeof info->slot_s0_ports);
    bool usb = false;
    int n = 0;
    bool stopped = false;
    for (int s = 0, count = pbx_hw_slot_count(pool); s < count && !stopped; ++s) {
        const int c = pool->slot_modules[s];
        if (c == PBX_MODULE_EMPTY)
            continue;
        s0_spec specs[8];
        const int made = s0_ports_of(pool, s, c, specs, &usb);
        int row = 0;
        for (int k = 0; k < made; ++k) {
            // A full table ends the slot loop as well, so later slots get no ports at all instead
            // of a partial set.
            if (n > PBX_S0_PORTS - 1) {
                PBX_INFO_FAULT(pool);
                stopped = true;
                break;
            }
            pbx_s0_port_record& r = info->s0_ports[n];
            // Without a fixed number the port is numbered by its table index. Module 9 refers to
            // ports by this number, while the ISDN device records refer to the index.
            r.number = static_cast<uint8_t>(specs[k].number >= 0 ? specs[k].number : n);
            r.slot = static_cast<uint8_t>(specs[k].slot);
            r.position = static_cast<uint8_t>(specs[k].position);
            r.position2 = static_cast<uint8_t>(specs[k].position2);
            r.flags = static_cast<uint16_t>(specs[k].flags);
            // The row belongs to the slot that holds the module, even when the record names slot
            // 0: code 98 in slot 1 fills row 1. Ports beyond the row's width still have their
            // table record.
            if (row < PBX_SLOT_PORTS)
                info->slot_s0_ports[s][row++] = r.number;
            ++n;
        }
    }
    // Also after a range fault: the counts and the end mark describe the
    // records that were made, so no query reads past them.
    bool fax = false;
    for (int i = 0; i < n; ++i)
        fax = fax || (info->s0_ports[i].flags & PBX_S0_FAX_SWITCH);
    pbx_hw_set_count(pool, "#s0", n);
    pbx_hw_set_flag(pool, "usb", usb);
    pbx_hw_set_flag(pool, "fax_switch", fax);
    // A completely full table has no end mark, so every walk must also stop at PBX_S0_PORTS.
    if (n < PBX_S0_PORTS)
        info->s0_ports[n].slot = PBX_TABLE_END;
}

// ---- ISDN devices

void pbx_info_build_isdn_devices(cfg_pool* pool) {
    // Makes one device record for each internal S0 port and collects its numbers from module 9,
    // where element 0 is the owning port, 1 the number and 2 to 4 its settings.
    // pbx_info_store_isdn_numbers writes them back.
    pbx_info_block* info = pbx_info_edit(pool);
    if (!info)
        return;
    std::memset(info->isdn_devices, 0, sizeof info->isdn_devices);
    int d = 0, usb = 0;
    for (int i = 0; i < PBX_S0_PORTS && info->s0_ports[i].slot != PBX_TABLE_END; ++i) {
        const pbx_s0_port_record& port = info->s0_ports[i];
        if (!(port.flags & PBX_S0_INTERNAL) || (port.flags & PBX_S0_NOT_DEVICE))
            continue;
        if (d > PBX_ISDN_DEVICES - 1) {
            PBX_INFO_FAULT(pool);
            break;
        }
        if (port.flags & PBX_S0_USB)
            ++usb;
        pbx_isdn_device_record& dev = info->isdn_devices[d];
        dev.slot = port.slot;
        dev.position = port.position;
        dev.position2 = port.position2;
        dev.s0_index = static_cast<uint8_t>(i);
        int numbers = 0;
        for (int l = 0; l < PBX_ISDN_ENTRIES && numbers < PBX_ISDN_ENTRIES; ++l) {
            // Matching entries are packed to the front, so a number's place in the device is not
            // its entry index: entries 0 and 2 of a port become places 0 and 1. An entry lacking
            // its owner or number element is skipped.
            uint8_t owner = 0, number = 0;
            if (!cfgp_get_byte(pool, 9, 0, l, owner, 0) || owner != port.number ||
                !cfgp_get_byte(pool, 9, 1, l, number, 0))
                continue;
            dev.numbers[numbers] = number;
            dev.setting2[numbers] = static_cast<uint8_t>(pbx_hw_byte(pool, 9, 2, l));
            dev.setting3[numbers] = static_cast<uint8_t>(pbx_hw_byte(pool, 9, 3, l));
            dev.setting4[numbers] = static_cast<uint8_t>(pbx_hw_byte(pool, 9, 4, l));
            ++numbers;
        }
        ++d;
    }
    pbx_hw_set_count(pool, "#s0_int", d);
    pbx_hw_set_count(pool, "#usb", usb);
    pbx_hw_set_flag(pool, "no_int_s0", d == 0);
    if (d < PBX_ISDN_DEVICES)
        info->isdn_devices[d].slot = PBX_TABLE_END;
}

// Writes the numbers of all devices back to module 9 as one dense list, so entries can move to
// other indexes. With a limit of 8 and two devices of 5 numbers each, the first fills entries 0 to
// 4, the second 5 to 7, and 2 numbers are dropped.
void pbx_info_store_isdn_numbers(cfg_pool* pool) {
    const pbx_info_block* info = pbx_info_get(pool);
    if (!info)
        return;
    int limit = pbx_count(pool, "#int_s0_extn");
    limit = limit < 0 ? 0 : limit > PBX_ISDN_ENTRIES ? PBX_ISDN_ENTRIES : limit;
    int j = 0, dropped = 0;
    for (int d = 0; d < PBX_ISDN_DEVICES && info->isdn_devices[d].slot != PBX_TABLE_END; ++d) {
        const pbx_isdn_device_record& dev = info->isdn_devices[d];
        const int port = dev.s0_index < PBX_S0_PORTS ? info->s0_ports[dev.s0_index].number : PBX_ISDN_ENTRY_FREE;
        for (int k = 0; k < PBX_ISDN_ENTRIES; ++k) {
            // A number of 0 is an empty place; it uses no entry and the gap closes.
            if (!dev.numbers[k])
                continue;
            // Only the first "#int_s0_extn" numbers of a device, and only
            // that many in all, have an entry in module 9.
            if (k >= limit || j >= limit) {
                ++dropped;
                continue;
            }
            cfgp_set_byte(pool, 9, 0, j, static_cast<uint8_t>(port), 0);
            pbx_hw_store_byte(pool, 9, 1, j, dev.numbers[k]);
            pbx_hw_store_byte(pool, 9, 2, j, dev.setting2[k]);
            pbx_hw_store_byte(pool, 9, 3, j, dev.setting3[k]);
            pbx_hw_store_byte(pool, 9, 4, j, dev.setting4[k]);
            ++j;
        }
    }
    // The rest is free.  An entry without element 0 is free already; it
    // is not created just to say so.
    for (; j < limit; ++j)
        if (cfgp_find(pool, j, 9, 0))
            cfgp_set_byte(pool, 9, 0, j, PBX_ISDN_ENTRY_FREE, 0);
    if (dropped) {
        char detail[160];
        std::snprintf(detail, sizeof detail,
                      "%d ISDN device numbers were not stored: the PBX keeps at most %d internal S0 numbers", dropped,
                      limit);
        nv::msg_log_add(nv::dbvh_message_log(), 1, pbx_text("warning"), detail, false);
        nv::log_printf("pbx_info: %s\n", detail);
    }
}

// ---- queries

const pbx_slot_table* pbx_info_slot_table(const cfg_pool* pool) {
    const pbx_info_block* info = pbx_info_get(pool);
    return info ? &info->slot_table : nullptr;
}

// Returns the normalised code, so a slot with raw code 82 reports 81; the rest is in
// pbx_info_slot_port_mask. Without PBX information or outside the table the result is 0.
int pbx_info_slot_module(const cfg_pool* pool, int slot) {
    const pbx_info_block* info = pbx_info_get(pool);
    const int s = info ? PBX_HW_INDEX(pool, static_cast<int16_t>(slot), PBX_SLOTS) : -1;
    return s < 0 ? 0 : info->slot_table.codes[s];
}

// The variant that normalise split off. For modules with a direction bit per port it is the mask
// of internal ports: code 179 gives 3, ports 0 and 1 internal.
int pbx_info_slot_port_mask(const cfg_pool* pool, int slot) {
    const pbx_info_block* info = pbx_info_get(pool);
    const int s = info ? PBX_HW_INDEX(pool, static_cast<int16_t>(slot), PBX_SLOTS) : -1;
    return s < 0 ? 0 : info->slot_table.slot_variant[s];
}

// Takes the table index, not the port number. An index behind the last port but inside the table
// still returns a cleared record, so callers have to stay below "#s0".
const pbx_s0_port_record* pbx_info_s0_port(const cfg_pool* pool, int index) {
    const pbx_info_block* info = pbx_info_get(pool);
    const int i = info ? PBX_HW_INDEX(pool, index, PBX_S0_PORTS) : -1;
    return i < 0 ? nullptr : &info->s0_ports[i];
}

const pbx_isdn_device_record* pbx_info_isdn_device(const cfg_pool* pool, int index) {
    const pbx_info_block* info = pbx_info_get(pool);
    const int i = info ? PBX_HW_INDEX(pool, index, PBX_ISDN_DEVICES) : -1;
    return i < 0 ? nullptr : &info->isdn_devices[i];
}

// Null for a port that has no device record, such as an external one.
const pbx_isdn_device_record* pbx_info_isdn_device_of_s0_port(const cfg_pool* pool, int s0_index) {
    const pbx_info_block* info = pbx_info_get(pool);
    if (!info)
        return nullptr;
    for (int d = 0; d < PBX_ISDN_DEVICES && info->isdn_devices[d].slot != PBX_TABLE_END; ++d)
        if (info->isdn_devices[d].s0_index == s0_index)
            return &info->isdn_devices[d];
    return nullptr;
}

// Counts per device only the places that pbx_info_store_isdn_numbers would store. Records behind
// the end mark can be included because building clears their numbers. More numbers in use than
// allowed gives 0, never a negative result.
int pbx_info_free_isdn_numbers(const cfg_pool* pool) {
    const pbx_info_block* info = pbx_info_get(pool);
    if (!info)
        return 0;
    const int limit = pbx_count(pool, "#int_s0_extn");
    const int per_device = limit < 0 ? 0 : limit > PBX_ISDN_ENTRIES ? PBX_ISDN_ENTRIES : limit;
    int used = 0;
    for (const pbx_isdn_device_record& dev : info->isdn_devices)
        for (int k = 0; k < per_device; ++k)
            used += dev.numbers[k] != 0;
    return limit - used < 0 ? 0 : limit - used;
}

namespace {

// Without the feature the answer is 0, even if the external S0 ports still hold the setting.
int any_external_s0_setting(const cfg_pool* pool, const char* feature, int element) {
    if (!pbx_feature(pool, feature))
        return 0;
    for (int i = 0, n = pbx_count(pool, "#ext_s0"); i < n; ++i)
        if (pbx_hw_byte(pool, 12, element, i))
            return 1;
    return 0;
}

}  // namespace

int pbx_info_has_clip_no_screening(const cfg_pool* pool) { return any_external_s0_setting(pool, "clip_no_scr", 14); }

int pbx_info_has_partial_rerouting(const cfg_pool* pool) { return any_external_s0_setting(pool, "partial_rr", 3); }

int pbx_info_has_s0_port(const cfg_pool* pool, int slot, int position, int flags) {
    const pbx_info_block* info = pbx_info_get(pool);
    if (!info)
        return 0;
    // Up to the end mark: the cleared records behind it are no ports.
    for (int i = 0; i < PBX_S0_PORTS && info->s0_ports[i].slot != PBX_TABLE_END; ++i) {
        const pbx_s0_port_record& r = info->s0_ports[i];
        // Every requested flag bit must be set, so flags 0 accepts any port at the place. The slot
        // compared is the one in the record, which is 0 for the codes that file their ports there.
        if (r.slot == slot && r.position == position && (r.flags & flags) == flags)
            return 1;
    }
    return 0;
}

// Returns 1 only when both the device record and the port unit are found and hold no number and no
// extension; a missing record gives 0, so an external port is not reported as unused. Index 255
// stands for no port and counts as unused.
int pbx_info_s0_port_unused(const cfg_pool* pool, int s0_index) {
    if (s0_index == 255)
        return 1;
    const pbx_s0_port_record* port = pbx_info_s0_port(pool, s0_index);
    const pbx_isdn_device_record* dev = port ? pbx_info_isdn_device_of_s0_port(pool, s0_index) : nullptr;
    if (!dev)
        return 0;
    for (uint8_t number : dev->numbers)
        if (number)
            return 0;
    const pbx_port_unit_record* unit = pbx_info_find_port_unit(pool, port->slot, port->position);
    if (!unit)
        return 0;
    for (uint8_t extension : unit->extension)
        if (extension)
            return 0;
    return 1;
}

int pbx_info_same_board(const cfg_pool* pool, int s0_a, int s0_b) {
    if (s0_a == 255 || s0_b == 255)
        return 1;
    const pbx_s0_port_record* a = pbx_info_s0_port(pool, s0_a);
    const pbx_s0_port_record* b = pbx_info_s0_port(pool, s0_b);
    if (!a || !b)
        return 0;
    constexpr int boards = 0x20 | 0x40;  // master, slave
    // Slots of a single-board layout have neither bit, so any two of them match. With two boards,
    // flags 0x22 and 0x42 reduce to 0x20 and 0x40 and differ, although the position on the board
    // is the same.
    return (pbx_info_slot_flags(pool, a->slot) & boards) == (pbx_info_slot_flags(pool, b->slot) & boards);
}
