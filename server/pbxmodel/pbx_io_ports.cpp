// Door, relay, sensor, VIO and building-bus items of the PBX information block.
#include "server/pbxmodel/pbx_io_ports.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "server/core/db_view.h"
#include "server/core/msg_log.h"
#include "server/pbxmodel/pbx_extension_numbers.h"
#include "server/pbxmodel/pbx_hw_access.h"
#include "server/pbxmodel/pbx_phone_ports.h"
#include "server/pbxmodel/pbx_port_extension.h"
#include "server/pbxmodel/pbx_text.h"
#include "server/pbxmodel/pbx_texts.h"

namespace {

// Builds the table of door, relay, sensor, VIO and building-bus items in a pool's information
// block, writes it back to module 22 and answers lookups and label requests on it.
// pbx_info_build_door_io first derives records from slot modules, port units, VIO outputs and
// building-bus objects, then lays the module 22 entries over the records they match.
// pbx_info_store_door_relays goes the other way and packs the assigned records from entry 0 on.
// Both sides join entry and record by an address word (slot, position, type), a use code and an
// index, so that encoding must change on both sides together. The port units must be filled before
// the build, which reads them.
constexpr int M22 = PBX_DOOR_RELAY_MODULE;
// Adapter codes are compared with the high byte of a port unit's phone_type, so 0x0900 to 0x09FF
// all count as a door adapter.
constexpr int DOOR_ADAPTER = 9;
constexpr int MOH_ADAPTER = 10;

// Position of the highest set bit, used to turn a use bit into its place in range_min and
// range_max: 0x04 gives 2, 0x40 gives 6. Both 0 and 1 give 0.
int log2_of(unsigned bit) {
    int k = 0;
    while (bit > 1) {
        bit >>= 1;
        ++k;
    }
    return k;
}

// Both ends of the range are included. {O | S, 3, 3} gives the opener use and the sensor use the
// single index 3.
struct use_range {
    uint16_t bits;  // one or more use bits sharing the range
    int min, max;
};

void warn(const std::string& text) { nv::msg_log_add(nv::dbvh_message_log(), 1, pbx_text("warning"), text, false); }

// A localised text with one number in it: the first %d, %i or %s of the
// text is replaced by the number.  The text is never used as a format.
std::string with_number(const char* key, int n) {
    std::string text = pbx_text(key);
    // Stopping one short of the end keeps text[i + 1] inside the string when the text ends with a
    // lone '%'.
    for (size_t i = 0; i + 1 < text.size(); ++i)
        if (text[i] == '%' && (text[i + 1] == 'd' || text[i + 1] == 'i' || text[i + 1] == 's')) {
            text.replace(i, 2, std::to_string(n));
            return text;
        }
    // A translation without a placeholder still shows the number, after a space at its end.
    return text + " " + std::to_string(n);
}

// Fills io_ports from the front, so count() is both the number of records and the place of the end
// mark. It relies on its caller to have cleared the table, and holds the block pointer without
// owning it.
class io_builder {
public:
    io_builder(cfg_pool* pool, pbx_info_block* info) : pool_(pool), info_(info) {}

    // Appends a record; null once the table is full (a range fault, which
    // ends the builder).
    pbx_io_port_record* add(int code, int slot, int position, int number, int type_id, int item_type, int uses,
                            std::initializer_list<use_range> ranges) {
        // The failure is latched: after the first overflow later calls return null at once, so the
        // fault is recorded a single time however many items follow.
        if (failed_)
            return nullptr;
        if (count_ >= PBX_IO_PORTS) {
            PBX_INFO_FAULT(pool_);
            failed_ = true;
            return nullptr;
        }
        pbx_io_port_record& r = info_->io_ports[count_++];
        std::memset(&r, 0, sizeof r);
        r.code = static_cast<uint16_t>(code);
        r.slot = static_cast<uint8_t>(slot);
        r.position = static_cast<uint8_t>(position);
        r.number = static_cast<uint16_t>(number);
        r.type_id = static_cast<uint8_t>(type_id);
        r.item_type = static_cast<uint8_t>(item_type);
        r.uses = static_cast<uint16_t>(uses);
        // Every record starts unassigned and without a relay number; steps 8 and 9 of the build
        // replace these once a module 22 entry claims the record.
        r.kind = PBX_KIND_UNASSIGNED;
        r.relay_number = 255;
        // Writes the range once for each use bit it is given for. Uses not listed keep the range 0
        // to 0 from the memset, and a use can have a range here without being allowed in `uses`,
        // which is checked separately.
        for (const use_range& u : ranges)
            for (unsigned b = 1; b <= 0x8000; b <<= 1)
                if (u.bits & b) {
                    r.range_min[log2_of(b)] = static_cast<uint8_t>(u.min);
                    r.range_max[log2_of(b)] = static_cast<uint8_t>(u.max);
                }
        return &r;
    }
    bool failed() const { return failed_; }
    int count() const { return count_; }

private:
    cfg_pool* pool_;
    pbx_info_block* info_;
    int count_ = 0;
    bool failed_ = false;
};

// Door intercom or music-on-hold adapter on the port named by a count:
// 1 when its adapter byte is `adapter`, -1 when no unit holds the port.
// Found, the port's numbers are cleared in the unit.
int adapter_port(cfg_pool* pool, const char* count, int adapter) {
    // The count's value is taken as a port number; the lookup gives the unit and, in j, the port's
    // place within that unit.
    int j = 0;
    int unit_number = 0;
    const pbx_port_unit_record* found = pbx_info_port_unit_of_port(pool, pbx_count(pool, count), &j, &unit_number);
    if (!found)
        return -1;
    // Another adapter, or an ordinary phone, on the port leaves its extension numbers as they are.
    if ((found->phone_type[j] >> 8) != adapter)
        return 0;
    // The lookup gives a read-only record, so the change goes through the pool's own block. If
    // that cannot be had, the result is -1 as for a missing unit, and the callers leave their
    // count or flag unchanged.
    pbx_port_unit_record* u = pbx_info_writable(pool, found);
    if (!u)
        return -1;
    u->extension[j] = 0;
    u->extension2[j] = 0;
    return 1;
}

}  // namespace

// Translates the use code of a module 22 entry into a use bit. Code 0 stands for three uses and
// only the item type tells them apart: type 2 gives the bell, types 4, 5 and 7 the opener, others
// such as 1 and 0x10 the door. An unknown code gives 0, which the caller takes as no match.
uint16_t pbx_io_use_bit(int use_code, int item_type) {
    switch (use_code) {
    case 0:
        if (item_type == 2)
            return PBX_USE_DOOR_BELL;
        if (item_type == 4 || item_type == 5 || item_type == 7)
            return PBX_USE_DOOR_OPENER;
        return PBX_USE_DOOR;
    case 1: return PBX_USE_RELAY;
    case 2: return PBX_USE_RELAY_AUDIO;
    case 3: return PBX_USE_SENSOR;
    case 4: return PBX_USE_VIO_RELAY;
    case 5: return PBX_USE_MALFUNCTION;
    case 6: return PBX_USE_FURTHER;
    default: return 0;
    }
}

void pbx_info_build_door_io(cfg_pool* pool) {
    // Taking the editable block first means that every later write, including those through
    // pbx_info_writable, lands in the same block as `info`.
    pbx_info_block* info = pbx_info_edit(pool);
    if (!info)
        return;
    // 1.
    int m = pbx_hw_byte(pool, 68, 8, 0, 1);
    // m is at least 1. It is where the VIO item count v starts in step 4 and the upper end of the
    // malfunction range in step 6.
    if (m == 0)
        m = 1;
    // Clearing also gives unused records kind 0, which the store skips; records made by add start
    // at PBX_KIND_UNASSIGNED instead.
    std::memset(info->io_ports, 0, sizeof info->io_ports);
    // The default stays at 1 unless a module of the 227 group finds its voice port without a door
    // adapter; step 3 can set it back to 1.
    pbx_hw_set_count(pool, "tfe_enabled", 1);
    pbx_hw_set_flag(pool, "ext_speaker_via_relay_audio", 0);
    // With am_active set, the items that use `audio` lose the relay audio use: their uses are 0x0B
    // instead of 0x0F. Step 8 then refuses audio entries for them although the range is still
    // filled in.
    const int audio = pbx_count(pool, "am_active") ? 0 : PBX_USE_RELAY_AUDIO;
    int relay = 0, alarm = 0, door = 0;
    io_builder b(pool, info);
    constexpr uint16_t R = PBX_USE_RELAY, A = PBX_USE_RELAY_AUDIO, BELL = PBX_USE_DOOR_BELL, D = PBX_USE_DOOR,
                       O = PBX_USE_DOOR_OPENER, S = PBX_USE_SENSOR, V = PBX_USE_VIO_RELAY, G = PBX_USE_GENERAL;
    const int sensor_hw = pbx_feature(pool, "sensor_hw");

    // 2. Items of the slot modules.
    for (int s = 0, n = pbx_hw_slot_count(pool); s < n && !b.failed(); ++s) {
        // s is the physical slot, but several cases below store slot 0 instead. The stored slot is
        // part of the address that module 22 entries are matched by, so it must not be replaced by
        // s.
        const int code = pool->slot_modules[s];
        if (code == PBX_MODULE_EMPTY)
            continue;
        switch (code) {
        case 35:
        case 53:
            b.add(code, s, 0, 1, code, 1, 0x11, {{D, 0, 3}});
            b.add(code, s, 1, 2, code, 2, audio | 0x0B, {{R, 0, 1}, {A, 0, 1}, {BELL, 0, 0}});
            if (code == 35) {
                b.add(35, s, 2, 1, 35, 3, 0x03, {{R, 0, 1}});
                // The four items share slot, position and type, so their address is the same and
                // only the index separates them: an entry with index 3 reaches the item with
                // number 3.
                for (int k = 0; k < 4; ++k)
                    b.add(35, s, 3, k + 1, 35, 5, 0x61, {{O | S, k + 1, k + 1}});
                alarm = 1;
            }
            relay = door = 1;
            break;
        case 52:
            b.add(52, s, 0, 1, 52, 2, audio | 0x0B, {{R, 0, 1}, {A, 0, 1}, {BELL, 0, 0}});
            b.add(52, s, 1, 2, 52, 2, 0x0B, {{R, 0, 1}, {A, 0, 1}, {BELL, 0, 0}});
            relay = door = 1;
            break;
        case 112:
            // Type 0x40 is shared by several module codes, so the address of these items does not
            // depend on the module: position 1 in slot 0 is 0x4010 here as well as for codes 128
            // and 130.
            b.add(112, 0, 0, 1, 0x40, 3, 0x07, {{R, 0, 1}, {A, 0, 1}});
            b.add(112, 0, 1, 2, 0x40, 2, 0x0F, {{R, 0, 1}, {A, 0, 1}, {BELL, 0, 0}});
            b.add(112, 0, 2, 3, 0x40, 1, 0x11, {{D, 0, 3}});
            relay = door = 1;
            break;
        case 128:
            b.add(128, 0, 0, 1, 0x40, 3, 0x03, {{R, 0, 1}});
            b.add(128, 0, 1, 2, 0x40, 2, 0x0B, {{R, 0, 1}, {A, 0, 1}, {BELL, 0, 0}});
            relay = door = 1;
            break;
        case 130:
            b.add(130, 0, 0, 1, 0x40, 3, 0x03, {{R, 0, 1}});
            b.add(130, 0, 1, 2, 0x40, 4, 0x23, {{R, 0, 1}, {O, 0, 0}});
            if (pbx_feature(pool, "rm6xxx_door")) {
                // These extra openers share position 1 with the item before them, which takes
                // index 0; they take 1 and 2. They have no number of their own, hence 0xFFFF.
                b.add(130, 0, 1, 0xFFFF, 0x40, 7, 0x21, {{O, 1, 1}});
                b.add(130, 0, 1, 0xFFFF, 0x40, 7, 0x21, {{O, 2, 2}});
            }
            if (pbx_feature(pool, "can_alarm")) {
                b.add(130, 0, 1, 3, 0x40, 5, 0x61, {{O | S, 1, 1}});
                b.add(130, 0, 1, 4, 0x40, 5, 0x61, {{O | S, 2, 2}});
                alarm = 1;
            }
            relay = door = 1;
            break;
        case 227:
        case 228:
        case 60643:
        case 229:
        case 230: {
            int d = 1;
            // Codes 229 and 230 have no relay item at position 0, so their numbering starts with
            // the next item: 1, 2, 3 instead of 2, 3, 4.
            if (code != 229 && code != 230) {
                b.add(code, 0, 0, 1, 0x40, 3, 0x03, {{R, 0, 1}});
                d = 2;
            }
            // The result 0 switches tfe_enabled off, 1 confirms it, and -1 leaves the value set at
            // the start.
            const int found = adapter_port(pool, "tfe_voice_port", DOOR_ADAPTER);
            if (found >= 0)
                pbx_hw_set_count(pool, "tfe_enabled", found);
            // Item types 5 and 7 both turn use code 0 into the opener; without sensor hardware the
            // sensor bit is also missing from `uses`, so sensor entries are refused.
            const int t = sensor_hw ? 5 : 7;
            const int a = sensor_hw ? S : 0;
            // The relay indexes continue after those of position 0, so index 2 is the first
            // sub-item here and index 3 the second.
            b.add(code, 0, 2, d, 0x40, 2, 0x0B, {{R, 2, 3}, {BELL, 0, 0}});
            b.add(code, 0, 1, d + 1, 0x40, t, 0x21 | a, {{O | S, 1, 1}});
            b.add(code, 0, 1, d + 2, 0x40, t, 0x21 | a, {{O | S, 2, 2}});
            const int moh = adapter_port(pool, "moh_port", MOH_ADAPTER);
            if (moh >= 0)
                pbx_hw_set_flag(pool, "moh_ext", moh);
            relay = door = 1;
            alarm = sensor_hw ? 1 : alarm;
            break;
        }
        case 2604: {
            // Without a port unit for the slot the whole module is skipped, and it does not raise
            // the relay, door or alarm flags.
            const pbx_port_unit_record* u = pbx_info_find_port_unit(pool, s, -1);
            if (!u)
                break;
            for (int k = 0; k < 4; ++k)
                b.add(2604, s, 3, k + 1, 0x2C, 5, 0x61, {{O | S, k + 1, k + 1}});
            // The door and bell uses are offered only when a door adapter sits on the matching
            // port, 0 for the door and 1 for the bell. Otherwise the door item has no assignable
            // use left (0x01).
            b.add(2604, s, 0, 1, 0x2C, 1, (u->phone_type[0] >> 8) == DOOR_ADAPTER ? 0x11 : 0x01, {{D, 0, 3}});
            b.add(2604, s, 1, 2, 0x2C, 2, (u->phone_type[1] >> 8) == DOOR_ADAPTER ? 0x0B : 0x03,
                  {{R, 0, 1}, {A, 0, 1}, {BELL, 0, 0}});
            b.add(2604, s, 2, 3, 0x2C, 3, 0x03, {{R, 0, 1}});
            relay = door = alarm = 1;
            break;
        }
        case 2617:
            b.add(2617, s, 1, 1, 0x39, 3, 0x03, {{R, 0, 1}});
            // Number and index differ here: the relay is item 1, so the sensors are items 2 and 3
            // while their indexes are 1 and 2.
            for (int k = 0; k < 2; ++k)
                b.add(2617, s, 3, k + 2, 0x39, 5, 0x41, {{S, k + 1, k + 1}});
            relay = alarm = 1;
            break;
        default: break;
        }
    }

    // 3. Door intercoms on analogue ports.
    if (pbx_feature(pool, "ab_tfe"))
        for (const pbx_port_unit_record& u : info->port_units) {
            // The unit table is read up to its end mark, and given up early once the item table is
            // full.
            if (u.slot == PBX_TABLE_END || b.failed())
                break;
            for (int j = 0; j < u.port_count && j < PBX_UNIT_PORTS; ++j) {
                // Ports of kind PBX_PORT_DOOR_VOICE get no record here even when a door adapter is
                // on them.
                if ((u.phone_type[j] >> 8) != DOOR_ADAPTER || u.port_kind[j] == PBX_PORT_DOOR_VOICE)
                    continue;
                pbx_hw_set_count(pool, "tfe_enabled", 1);
                pbx_hw_set_count(pool, "door_dtmf", 1);
                const int port = u.first_port + j;
                // A port without an extension number gives 0, which is stored as 0xFFFF, the mark
                // for no number.
                const int number = pbx_info_extension_number(pool, pbx_info_port_extension(pool, port));
                pbx_io_port_record* r = b.add(152, u.slot, j, number ? number : 0xFFFF, 0xB0, 0x10, 0x11, {{D, 0, 3}});
                if (!r)
                    break;
                // Preset for all four door sub-items so that the port is known even without a
                // module 22 entry. Step 8 fills these two settings only where they are still 0, so
                // the preset wins over the pool.
                for (int k = 0; k < 4; ++k) {
                    r->setting27[k] = 1;
                    r->setting28[k] = static_cast<uint8_t>(port);
                }
                door = 1;
            }
        }

    // 4. VIO groups.  Only VIO groups count against "#vio_groups"; door
    //    intercoms have their own records and take no group.
    int v = m;
    bool no_free_group = false, too_many = false;
    // The budget is shared by VIO groups and building-bus items, and v starts at m: with 10 items
    // and m = 1, nine are left for both.
    const int vio_items = pbx_count(pool, "#vio_items");
    if (pbx_feature(pool, "vio") && !b.failed()) {
        pbx_hw_set_count(pool, "vio_active", 0);
        const int vio_on = pbx_hw_byte(pool, 71, 0, 0) != 0;
        if (vio_on)
            pbx_hw_set_count(pool, "vio_active", 1);
        const int vio_groups = pbx_count(pool, "#vio_groups");
        int groups = 0;
        uint32_t seen = 0;
        for (int i = 0, n = pbx_count(pool, "#vio"); i < n; ++i) {
            // The skips come before the two limits, so unset outputs, door intercoms (types 3 and
            // 4) and further outputs of a group already seen cannot trigger a "no free group" or
            // "too many" warning.
            if (!pbx_vio_output_set(pool, i))
                continue;
            const int type = pbx_hw_byte(pool, 69, 1, i);
            if (!pbx_hw_byte(pool, 69, 4, i) || type == 3 || type == 4)
                continue;
            const int q = pbx_hw_byte(pool, 69, 8, i);
            // Several outputs may belong to one group, which gets one record from the first of
            // them. The q < 32 test keeps the shift within the 32-bit mask.
            if (q == 0 || (q < 32 && (seen & (1u << q))))
                continue;
            if (groups >= vio_groups) {
                no_free_group = true;
                break;
            }
            if (v >= vio_items) {
                too_many = true;
                break;
            }
            pbx_io_port_record* r = nullptr;
            if (type == 1)
                r = b.add(153, 15, 0, q, 0xC0, 5, 0x41, {{G | S, q, q}});
            else if (type == 2)
                r = b.add(153, 15, 0, q, 0xC0, 3, 0x81, {{G | V, q, q}});
            if (r) {
                // groups counts only records really made, while v below counts against the shared
                // item budget.
                r->label = pbx_text("text_vio_group");
                ++groups;
                if (q < 32)
                    seen |= 1u << q;
            } else if (b.failed()) {
                break;
            }
            ++v;
        }
        // The flags follow the VIO switch itself, even when no group produced a record.
        if (vio_on)
            alarm = relay = 1;
        if (no_free_group)
            warn(with_number("text_vio_no_free_group", vio_groups));
    }

    // 5. Building-bus sensors and relays.
    if (pbx_feature(pool, "eib_v2") && !b.failed()) {
        // too_many carries over from step 4: once the budget is used up, neither building-bus loop
        // starts, and a single warning is given in step 7.
        for (int i = 0; i < 16 && !too_many && !b.failed(); ++i) {
            const int lo = pbx_hw_data_byte(pool, 79, 0, i, 29);
            const int hi = pbx_hw_data_byte(pool, 79, 0, i, 30);
            // The two bytes form a word, low byte first: lo = 3 and hi = 0 give 3, the one value
            // that makes a sensor here. A negative result from either read skips the object.
            if (lo < 0 || hi < 0 || (lo | hi << 8) != 3)
                continue;
            if (v >= vio_items) {
                too_many = true;
                break;
            }
            // Sensors and relays of the building bus share slot 14, position 0 and type 0xC3, so
            // they can have the same address and index; the use bit keeps entries for one from
            // reaching the other.
            if (pbx_io_port_record* r = b.add(152, 14, 0, i + 1, 0xC3, 5, 0x41, {{G | S, i + 1, i + 1}})) {
                r->label = pbx_text("text_eib_sensor");
                alarm = 1;
            }
            ++v;
        }
        for (int i = 0, n = pbx_count(pool, "#eib_objects"); i < n && !too_many && !b.failed(); ++i) {
            const int flags = pbx_hw_data_byte(pool, 74, 0, i, 37);
            // Bit 0 of this byte selects the objects that become relays; a negative read result is
            // skipped before the bit is tested.
            if (flags < 0 || !(flags & 1))
                continue;
            if (v >= vio_items) {
                too_many = true;
                break;
            }
            if (pbx_io_port_record* r = b.add(152, 14, 0, i + 1, 0xC3, 3, 0x81, {{G | V, i + 1, i + 1}})) {
                r->label = pbx_text("cfg_eib_relay");
                relay = 1;
            }
            ++v;
        }
    }

    // 6. The malfunction report.
    if (pbx_feature(pool, "io_malfunc"))
        b.add(40, 15, 0, 0xFFFF, 0x28, 8, 0x101, {{PBX_USE_MALFUNCTION, 0, m}});

    // 7.
    if (too_many)
        warn(with_number("text_too_many_vio_items", vio_items));
    // The mark is needed because a cleared record has slot 0, which is a valid slot.
    if (b.count() < PBX_IO_PORTS)  // a full table has no end mark
        info->io_ports[b.count()].slot = PBX_TABLE_END;
    // These flags are written even when the value is 0, so a rebuild also takes back what an
    // earlier one had set.
    pbx_hw_set_flag(pool, "relay", relay);
    pbx_hw_set_flag(pool, "alarm", alarm);
    pbx_hw_set_flag(pool, "door", door);
    pbx_hw_set_flag(pool, "valid_timer_07", relay);
    pbx_hw_set_flag(pool, "valid_timer_0a", door);
    pbx_hw_set_flag(pool, "valid_timer_0b", alarm);

    // 8. The door relay table.
    const int records = b.count();
    // Lays each module 22 entry over the records. The search does not stop at the first hit: every
    // record that passes the address, use and index tests takes the values.
    for (int e = 0, n = pbx_count(pool, "#door_relay"); e < n; ++e) {
        uint16_t address = 0;
        cfgp_get_word(pool, M22, 0, e, address, 0);
        // Address 0 marks a free entry.
        if (!address)
            continue;
        const int index = pbx_hw_byte(pool, M22, 2, e);
        const int use = pbx_hw_byte(pool, M22, 1, e);
        auto byte = [&](int element) { return static_cast<uint8_t>(pbx_hw_byte(pool, M22, element, e)); };
        for (int k = 0; k < records; ++k) {
            pbx_io_port_record& r = info->io_ports[k];
            // The address holds the slot in bits 0 to 3, the position in bits 4 to 7 and the type
            // above: 0x2302 is slot 2, position 0, type 0x23 (35).
            if ((address & 0xF) != r.slot || ((address >> 4) & 0xF) != r.position || (address >> 8) != r.type_id)
                continue;
            // The bit depends on the record's item type, so it has to be worked out for each
            // record and not once for the entry.
            const uint16_t bit = pbx_io_use_bit(use, r.item_type);
            if (!bit || !(r.uses & bit))
                continue;
            const int lg = log2_of(bit);
            // The index picks among records with the same address and, within a record, the
            // sub-item.
            if (index < r.range_min[lg] || index > r.range_max[lg])
                continue;
            if (bit == PBX_USE_RELAY_AUDIO)
                pbx_hw_set_flag(pool, "ext_speaker_via_relay_audio", 1);
            // A relay entry (use 1) that meets a relay already switching
            // audio leaves its kind 0x04 (it does not fall back to a plain
            // relay, nor borrow the use bit of another record); its values
            // are still taken into the sub-item it names.  So the pair of
            // entries the store writes for such a relay (use 1 index 0, use
            // 2 index 1) gives the same record in either order.
            if (!(use == 1 && r.kind == PBX_USE_RELAY_AUDIO))
                r.kind = bit;
            // Sub-item within the record, counted from the start of its range: index 3 in the
            // range 2 to 3 gives 1. The malfunction range runs up to m and may exceed the arrays,
            // hence the bounds of 4 and 8 below.
            const int d = index - r.range_min[lg];
            if (d < 4) {
                r.setting19[d] = byte(19);
                r.setting20[d] = byte(20);
                r.setting21[d] = byte(21);
                r.setting22[d] = byte(22);
                r.numbers[d] = byte(3);
                r.numbers2[d] = byte(4);
                r.setting25[d] = byte(25);
                r.setting24[d] = byte(24);
                // Keeps the preset of door intercoms on analogue ports; records of other kinds
                // start at 0 and take the pool's value.
                if (!r.setting27[d])
                    r.setting27[d] = byte(27);
                if (!r.setting28[d])
                    r.setting28[d] = byte(28);
                r.setting29[d] = byte(29);
                r.setting30[d] = byte(30);
                r.flag18[d] = byte(18);
                for (int x = 0; x < 5; ++x) {
                    r.group5_9[d][x] = byte(5 + x);
                    r.group11_15[d][x] = byte(11 + x);
                }
                r.setting10[d] = byte(10);
            }
            if (d < 8) {
                uint16_t w = 0;
                cfgp_get_word(pool, M22, 23, e, w, 0);
                r.words23[d] = w;
            }
        }
    }
    // 9. Relay numbers.
    int next = 1;
    for (int k = 0; k < records; ++k) {
        pbx_io_port_record& r = info->io_ports[k];
        // The numbers run from 1 in table order over assigned records that allow the sensor use,
        // whichever of their uses is assigned. They must come after step 8, which sets the kinds.
        r.relay_number =
            static_cast<uint8_t>((r.uses & PBX_USE_SENSOR) && r.kind != PBX_KIND_UNASSIGNED ? next++ : 255);
    }
}

// ---- writing back

namespace {

// Module 22 writes go to the PBX; a 0 for a missing element is no change
// and creates nothing.
void put_byte(cfg_pool* pool, int element, int e, int value) { pbx_hw_store_byte(pool, M22, element, e, value); }

void put_word(cfg_pool* pool, int element, int e, int value) {
    if (value == 0 && !cfgp_find(pool, e, M22, element))
        return;
    cfgp_set_word(pool, M22, element, e, static_cast<uint16_t>(value), 0);
}

// The entries a record of that kind takes.
int entries_of(const pbx_io_port_record& r) {
    // Must agree with the indexes the store writes: a relay has two sub-items and a door four.
    // Kinds without entries give 0, and the store passes over them.
    switch (r.kind) {
    case PBX_USE_RELAY:
    case PBX_USE_RELAY_AUDIO: return 2;
    case PBX_USE_DOOR: return 4;
    // One entry for each unit of the range's upper end, at least one: range_max 3 gives three
    // entries with indexes 0 to 2.
    case PBX_USE_MALFUNCTION: {
        const int n = r.range_max[log2_of(PBX_USE_MALFUNCTION)];
        return n ? n : 1;
    }
    case PBX_USE_DOOR_BELL:
    case PBX_USE_DOOR_OPENER:
    case PBX_USE_SENSOR:
    case PBX_USE_FURTHER:
    case PBX_USE_VIO_RELAY: return 1;
    default: return 0;
    }
}

// Reverse of pbx_io_use_bit for the kinds the store's default branch handles. Bell, door and
// opener all become 0; the item type separates them again on the next build. The relay kinds are
// not covered, as their branches write the code themselves.
int use_code_of(uint16_t kind) {
    switch (kind) {
    case PBX_USE_SENSOR: return 3;
    case PBX_USE_MALFUNCTION: return 5;
    case PBX_USE_FURTHER: return 6;
    default: return 0;
    }
}

template <class T>
int at(const T* values, int n, int j) {
    // Entries beyond the record's array are stored as 0, which matters for a malfunction record
    // with more than four entries.
    return j < n ? values[j] : 0;
}

void clear_groups(cfg_pool* pool, int e, bool with_10) {
    // Elements 5 to 9 and 11 to 15 are the two groups of five; element 10 lies between them and is
    // cleared only on request.
    for (int x = 5; x <= 15; ++x)
        if (x != 10 || with_10)
            put_byte(pool, x, e, 0);
}

}  // namespace

// Writes the assigned records to module 22 in table order without gaps, then clears the remaining
// entries. An entry can therefore move when an earlier record is assigned or released; the build
// finds it by address, not by place.
void pbx_info_store_door_relays(cfg_pool* pool) {
    pbx_info_block* info = pbx_info_edit(pool);
    if (!info)
        return;
    const int table = pbx_count(pool, "#door_relay");
    int e = 0;
    int refused = 0;
    for (int k = 0; k < PBX_IO_PORTS; ++k) {
        pbx_io_port_record& r = info->io_ports[k];
        // Kind 0 is a place never filled, including the end mark, so the loop needs no separate
        // end test.
        if (r.kind == 0 || r.kind == PBX_KIND_UNASSIGNED)
            continue;
        const int entries = entries_of(r);
        if (!entries)
            continue;
        // Never past the table: a record whose entries do not all fit is
        // left out as a whole.
        if (e + entries > table) {
            // The loop goes on, as a smaller record may still fit: with 10 entries and e = 8 a
            // door (4 entries) is refused, but a bell after it goes into entry 8.
            ++refused;
            continue;
        }
        // The same layout that step 8 of the build takes apart: type 0x40, position 1, slot 0 give
        // 0x4010.
        const int w = (r.slot & 0xF) | (r.position & 0xF) << 4 | r.type_id << 8;
        const int lg = log2_of(r.kind);
        switch (r.kind) {
        case PBX_USE_RELAY:
        case PBX_USE_RELAY_AUDIO:
            for (int j = 0; j < 2; ++j) {
                // A relay switching audio is one relay entry and its audio entry.
                const bool audio = r.kind == PBX_USE_RELAY_AUDIO;
                // The second entry of an audio relay only carries the use; its data elements are
                // written as 0.
                const bool data = !audio || j == 0;
                const int x = e + j;
                put_word(pool, 0, x, w);
                // An audio relay writes use 1 index 0, then use 2 index 1. A plain relay writes
                // use 1 twice, with consecutive indexes from the start of its range, such as 2 and
                // 3.
                put_byte(pool, 1, x, audio ? 1 + j : 1);
                put_byte(pool, 2, x, audio ? j : r.range_min[lg] + j);
                put_byte(pool, 3, x, data ? r.numbers[j] : 0);
                put_byte(pool, 4, x, data ? r.numbers2[j] : 0);
                put_byte(pool, 18, x, data ? r.flag18[j] : 0);
                put_word(pool, 23, x, data ? r.words23[j] : 0);
                put_byte(pool, 25, x, data ? r.setting25[j] : 0);
                put_byte(pool, 24, x, data ? r.setting24[j] : 0);
                if (audio)
                    put_byte(pool, 27, x, 0);
                for (int y : {28, 29, 30})
                    put_byte(pool, y, x, 0);
                if (!audio)
                    clear_groups(pool, x, false);
            }
            break;
        case PBX_USE_VIO_RELAY:
            put_word(pool, 0, e, w);
            put_byte(pool, 1, e, 4);
            put_byte(pool, 2, e, r.range_min[lg]);
            put_byte(pool, 3, e, r.numbers[0]);
            put_byte(pool, 4, e, r.numbers2[0]);
            put_byte(pool, 18, e, r.flag18[0]);
            put_word(pool, 23, e, r.words23[0]);
            put_byte(pool, 25, e, r.setting25[0]);
            put_byte(pool, 24, e, r.setting24[0]);
            for (int y : {28, 29, 30})
                put_byte(pool, y, e, 0);
            // Here element 10 is cleared too, unlike for a plain relay.
            clear_groups(pool, e, true);
            break;
        default:
            for (int j = 0; j < entries; ++j) {
                const int x = e + j;
                const int s27 = at(r.setting27, 4, j);
                put_word(pool, 0, x, w);
                put_byte(pool, 1, x, use_code_of(r.kind));
                put_byte(pool, 2, x, r.range_min[lg] + j);
                put_byte(pool, 3, x, at(r.numbers, 4, j));
                put_byte(pool, 4, x, 0);
                put_byte(pool, 19, x, at(r.setting19, 4, j));
                put_byte(pool, 20, x, at(r.setting20, 4, j));
                put_byte(pool, 21, x, at(r.setting21, 4, j));
                put_word(pool, 23, x, at(r.words23, 8, j));
                put_byte(pool, 25, x, at(r.setting25, 4, j));
                put_byte(pool, 24, x, 0);
                put_byte(pool, 27, x, s27);
                // Element 27 decides which of the next two are kept: a value in its low four bits
                // keeps 28, one of the bits 0xA0 keeps 29. With 0x01, as preset for analogue door
                // intercoms, the port in 28 is stored and 29 becomes 0.
                put_byte(pool, 28, x, s27 & 0x0F ? at(r.setting28, 4, j) : 0);
                put_byte(pool, 29, x, s27 & 0xA0 ? at(r.setting29, 4, j) : 0);
                put_byte(pool, 30, x, at(r.setting30, 4, j));
                for (int y = 0; y < 5; ++y) {
                    put_byte(pool, 5 + y, x, j < 4 ? r.group5_9[j][y] : 0);
                    put_byte(pool, 11 + y, x, j < 4 ? r.group11_15[j][y] : 0);
                }
                put_byte(pool, 10, x, at(r.setting10, 4, j));
                put_byte(pool, 18, x, at(r.flag18, 4, j));
                // The extension named by element 29 is marked in its own
                // record and in every entry already written for it.
                const int ext = at(r.setting29, 4, j);
                if (ext) {
                    int sub = 0;
                    // Two steps are needed because the owner may come before or after this record.
                    // A later owner is written with the flag just set; an earlier one is already
                    // in the pool and is corrected by the loop below.
                    if (pbx_io_port_record* owner =
                            pbx_info_writable(pool, pbx_info_find_io_port_of_extension(pool, ext, &sub)))
                        owner->flag18[sub] = 1;
                    // If entry 6 names extension 12 and entry 2 has 12 in element 3, entry 2 gets
                    // element 18 set to 1. The current entry x is included.
                    for (int y = 0; y <= x; ++y)
                        if (pbx_hw_byte(pool, M22, 3, y) == ext)
                            put_byte(pool, 18, y, 1);
                }
            }
            break;
        }
        e += entries;
    }
    // The rest of the table is free.
    for (; e < table; ++e) {
        // Elements 0 and 23 are words and need the word write; the others are bytes. A zero
        // address is what makes the build skip the entry.
        for (int x = 0; x <= 30; ++x)
            if (x == 0 || x == 23)
                put_word(pool, x, e, 0);
            else
                put_byte(pool, x, e, 0);
    }
    if (refused) {
        char text[160];
        std::snprintf(text, sizeof text, "%d door or relay items were not stored: the door relay table has %d entries",
                      refused, table);
        warn(text);
    }
}

// ---- queries

const pbx_io_port_record* pbx_info_port_record(const cfg_pool* pool, int index) {
    // A pool without a block gives null before the index is looked at. Any index within the
    // table's bound gives a record, even one past the end mark.
    const pbx_info_block* info = pbx_info_get(pool);
    const int i = info ? PBX_HW_INDEX(pool, index, PBX_IO_PORTS) : -1;
    return i < 0 ? nullptr : &info->io_ports[i];
}

const pbx_io_port_record* pbx_info_find_vio_entry(const cfg_pool* pool, int group) {
    const pbx_info_block* info = pbx_info_get(pool);
    if (!info)
        return nullptr;
    // Goes through the whole table without looking for the end mark; cleared records have code 0
    // and cannot match. Only the low 8 bits of the group count, so 257 finds group 1.
    for (const pbx_io_port_record& r : info->io_ports)
        if (r.code == 153 && r.slot == 15 && r.number == (group & 0xFF))
            return &r;
    return nullptr;
}

const pbx_io_port_record* pbx_info_find_io_port_of_extension(const cfg_pool* pool, int extension, int* sub_index) {
    const pbx_info_block* info = pbx_info_get(pool);
    if (!info)
        return nullptr;
    for (const pbx_io_port_record& r : info->io_ports) {
        if (r.slot == PBX_TABLE_END)
            break;
        // Compares all four places of each record, used or not. Extension 0 would match the first
        // empty place, so callers must rule it out, as the store does.
        for (int k = 0; k < 4; ++k)
            if (r.numbers[k] == extension) {
                // Set only on a hit; otherwise the caller's value stays as it was.
                if (sub_index)
                    *sub_index = k;
                return &r;
            }
    }
    return nullptr;
}

// Appends the item's display name to the text and leaves what is already there. The record's code
// picks the wording and its kind the noun, so an unassigned record, or a code and kind not listed
// below, adds nothing. sub_index counts from 0 within the record.
void pbx_info_io_label(const cfg_pool* pool, const pbx_io_port_record* record, nv::safe_string& text, int sub_index) {
    if (!record)
        return;
    const pbx_io_port_record& r = *record;
    const int s = sub_index;
    const int k = log2_of(r.kind);
    // Index of the sub-item as module 22 counts it: sub-item 1 of a range starting at 2 gives 3.
    const int from = r.range_min[k] + s;
    const bool relay = r.kind == PBX_USE_RELAY || r.kind == PBX_USE_RELAY_AUDIO;
    const bool bell = r.kind == PBX_USE_DOOR_BELL || r.kind == PBX_USE_DOOR || r.kind == PBX_USE_DOOR_OPENER;
    const bool sensor = r.kind == PBX_USE_SENSOR;
    auto key = [&](const char* name) { text.append(pbx_text(name)); };
    auto numbered = [&](const char* name, const char* separator, int n) {
        key(name);
        text.append(separator);
        text.append_int(n);
    };
    switch (r.code) {
    case 34:
    case 35:
        if (relay)
            numbered("cfg_relay", " ", s + 1);
        else if (bell)
            key("cfg_door_bell");
        else if (sensor)
            key("cfg_sensor");
        break;
    case 52:
    case 53:
    case 2604:
        if (relay)
            numbered("cfg_relay", " ", s + 1);
        else if (bell)
            numbered("cfg_door_bell", " ", s + 1);
        else if (sensor)
            key("cfg_sensor");
        break;
    case 112:
        // Each record of this module has two relay numbers: record 1 shows 1 and 2 for the
        // sub-items 0 and 1, record 2 shows 3 and 4.
        if (relay)
            numbered("cfg_relay", " ", s - 1 + 2 * r.number);
        else if (bell)
            numbered("cfg_door_bell", " ", s + 1);
        break;
    case 128:
        if (r.kind == PBX_USE_RELAY)
            numbered("cfg_relay", " ", s - 1 + 2 * r.number);
        else if (r.kind == PBX_USE_DOOR_BELL)
            numbered("cfg_door_bell", " ", s + 1);
        break;
    case 130:
        if (r.kind == PBX_USE_RELAY) {
            key("cfg_relay");
            text.append(" ");
            // The relay at position 0 is numbered 1 or 2; at the other position, sub-item 0 is
            // shown as "TO" and the rest as "TS".
            if (r.position == 0)
                text.append_int(s + 1);
            else
                text.append(s != 0 ? "TS" : "TO");
        } else if (r.kind == PBX_USE_DOOR_BELL || r.kind == PBX_USE_DOOR_OPENER) {
            const int rm = pbx_feature(pool, "rm6xxx_door");
            key("cfg_door_bell");
            // Without the rm6xxx_door feature, index 0 is shown as "KT" and a higher index by the
            // alarm text and its number. With it, the index plus one follows "KT" directly, so
            // index 1 ends in "KT2".
            if (!rm && from > 0) {
                text.append(" ");
                numbered("pcb_alarm", " ", from);
            } else {
                text.append(" KT");
            }
            if (rm)
                text.append_int(from + 1);
        } else if (sensor) {
            key("cfg_sensor");
            text.append(" ");
            numbered("pcb_alarm", " ", from);
        }
        break;
    case 227:
    case 228:
    case 229:
    case 230:
        // Numbering by `from` keeps the relays of both positions apart: position 0 (range 0 to 1)
        // shows 1 and 2, position 2 (range 2 to 3) shows 3 and 4.
        if (r.kind == PBX_USE_RELAY)
            numbered("cfg_relay", " ", from + 1);
        else if (r.kind == PBX_USE_DOOR_BELL || r.kind == PBX_USE_DOOR_OPENER)
            numbered("cfg_door_bell", " KT", from + 1);
        else if (sensor)
            numbered("cfg_sensor", " KT", from + 1);
        break;
    case 152:
        // Building-bus items have code 152 as well, but their kinds are never the door use, so
        // they get no text here; their own name is in the record's label.
        if (r.kind == PBX_USE_DOOR)
            numbered("cfg_door_bell", " ", s + 1);
        break;
    case 153:
        // The group number is not part of the text; a caller that wants it takes it from the
        // record.
        if (sensor)
            key("cfg_sensor");
        else if (r.kind == PBX_USE_VIO_RELAY)
            key("cfg_relay");
        break;
    default: break;
    }
}
