// Phone port units from the slot codes, DECT base stations, per-port data
// of module 10, the keybox map and the phone-type capabilities.
#include "server/pbxmodel/pbx_phone_ports.h"

#include <cstring>
#include <initializer_list>

#include "server/core/lang_file.h"
#include "server/pbxmodel/pbx_hw_access.h"
#include "server/pbxmodel/pbx_port_extension.h"
#include "server/pbxmodel/pbx_port_modes.h"
#include "server/pbxmodel/pbx_texts.h"

namespace {

// Turns the module code of each slot into a table of phone port units in the pool's info block,
// and answers questions about ports from that table. pbx_info_build_phone_ports must run first: it
// lets units_of_slot append units while a running port counter passes from slot to slot, adds the
// DECT base stations, closes the table with an end mark and loads the module 10 bytes of each
// port. pbx_info_store_phone_ports writes those bytes back. The queries walk the units up to the
// end mark, and the capability functions at the end work from the phone type number.
bool in(int c, int lo, int hi) { return c >= lo && c <= hi; }
bool bit(int c, int k) { return (c >> k) & 1; }

// Appends units to the table; after a range fault it makes nothing more.
struct unit_maker {
    cfg_pool* pool;
    pbx_info_block* info;
    // Units made so far and also the index of the next free record.
    int count = 0;
    bool stopped = false;
    // These three collect what the slots contain and become pool flags once the whole table is
    // built.
    bool systels = false;
    bool dect = false;
    bool anlg_clip = false;

    pbx_port_unit_record* add(int slot, int position, int position2, int kind, int first_port, int ports,
                              uint32_t port_kind, int caps = 0) {
        // Null means no unit was made, so callers test the result before they touch the record or
        // set a flag. After the first fault further calls return null silently, which keeps it to
        // one report.
        if (stopped)
            return nullptr;
        if (count > PBX_PORT_UNITS - 1) {
            PBX_INFO_FAULT(pool);
            stopped = true;
            return nullptr;
        }
        pbx_port_unit_record& r = info->port_units[count++];
        r.slot = static_cast<uint8_t>(slot);
        r.position = static_cast<uint8_t>(position);
        r.position2 = static_cast<uint8_t>(position2);
        r.unit_kind = static_cast<uint16_t>(kind);
        r.analogue_caps = static_cast<uint8_t>(caps);
        r.first_port = static_cast<uint16_t>(first_port);
        r.port_count = static_cast<uint8_t>(ports);
        // port_count keeps the full number even if it exceeds the array; each_unit_port is where
        // such a unit is reported.
        for (int j = 0; j < ports && j < PBX_UNIT_PORTS; ++j)
            r.port_kind[j] = port_kind;
        return &r;
    }
    // A 2-port digital system-phone unit.
    void up(int slot, int position, int position2, int first_port, bool mark_systels = true) {
        // mark_systels is false only for code 98, whose units leave the flag alone.
        if (add(slot, position, position2, PBX_UNIT_UP0, first_port, 2, PBX_PORT_DSYSTEL) && mark_systels)
            systels = true;
    }
    // An analogue unit whose ports may be the door intercom's voice port
    // or the music-on-hold source.
    void door_moh_unit(int slot, int ports) {
        // The ports are numbered from 0, whatever the running counter says.
        pbx_port_unit_record* r = add(slot, 0, 255, PBX_UNIT_ANALOGUE, 0, ports, PBX_PORT_ANALOGUE, 7);
        if (!r)
            return;
        const int voice = pbx_count(pool, "tfe_voice_port");
        const int moh = pbx_count(pool, "moh_port");
        for (int j = 0; j < ports; ++j) {
            const int p = r->first_port + j;
            // The door voice port is tested first and wins if both settings name the same port.
            // With voice port 2 and music port 3, a 4-port unit gets two analogue ports, one door
            // voice port and one music port.
            r->port_kind[j] = p == voice ? PBX_PORT_DOOR_VOICE : p == moh ? PBX_PORT_MOH : PBX_PORT_ANALOGUE;
        }
        anlg_clip = true;
    }
    void set_kinds(pbx_port_unit_record* r, int from, int to, uint32_t kind) {
        // Accepts a null record, so the result of add can be passed straight in. from and to count
        // within the unit, and to is exclusive.
        if (r)
            for (int j = from; j < to; ++j)
                r->port_kind[j] = kind;
    }
};

// The units of slot s with raw code c; returns the running port counter
// after the slot.
int units_of_slot(unit_maker& m, int s, int c, int P) {
    // P is the first port number free for this slot, and the return value is where the next slot
    // starts. It often leaves a gap: code 32 makes 4 ports but takes 8 numbers. Changing a return
    // value renumbers the ports of later slots that count from P, and with them the module 10 data
    // they use.
    cfg_pool* pool = m.pool;
    if (c == 24 || c == 56 || c == 58) {
        // The comparison counts as 0 or 1. With P = 8, code 24 covers ports 8 to 15 and code 58
        // covers 9 to 15.
        m.add(s, 0, 255, PBX_UNIT_ANALOGUE, P + (c == 58), 8 - (c == 58), PBX_PORT_ANALOGUE, 7);
        if (c == 58)
            m.anlg_clip = true;
        return P + 8;
    }
    if (c == 32) {
        m.add(s, 0, 255, PBX_UNIT_ANALOGUE, P, 4, PBX_PORT_ANALOGUE, 7);
        return P + 8;
    }
    if (c == 48) {
        m.up(s, 0, 1, P);
        m.up(s, 1, 2, P + 2);
        return P + 8;
    }
    if (c == 49) {
        if (m.add(s, 0, 255, PBX_UNIT_ASYSTEL, P, 4, PBX_PORT_ASYSTEL, 4))
            m.systels = true;
        return P + 8;
    }
    if (c == 51) {
        m.up(s, 2, 2, P + 2);
        return P + 8;
    }
    if (c == 59) {
        if (m.add(s, 0, 255, PBX_UNIT_DECT, P, 8, PBX_PORT_DECT))
            m.dect = true;
        return P + 8;
    }
    if (c == 81 || c == 82 || c == 161 || c == 162 || c == 165 || c == 166) {
        // The third port is turned analogue below, and even codes add a digital unit. With P = 8,
        // code 82 gives system ports 8 and 9, analogue port 10 and digital ports 12 and 13; 11
        // stays unused and the next slot starts at 14.
        pbx_port_unit_record* r = m.add(s, 0, 255, PBX_UNIT_ASYSTEL, P, 3, PBX_PORT_ASYSTEL, 4);
        m.set_kinds(r, 2, 3, PBX_PORT_ANALOGUE);
        if (r)
            m.systels = true;
        if (c % 2 == 0)
            m.up(s, 1, 2, P + 4);
        return P + 6;
    }
    if (c == 85)
        return P;
    if (c == 98) {
        // The first bus is taken when line group 2 is in use.
        for (int k = m.info->line_groups[2].kind ? 1 : 0; k <= 1; ++k)
            m.up(0, k + 2, k + 3, 12 + 2 * k, false);
        return P;
    }
    if (c == 101 || c == 102 || c == 119) {
        // analogue_from counts inside the unit. Code 102 starts at port 2 with 8 ports, so its
        // analogue ones are 8 and 9. Code 101 covers 0 to 11 with 8 to 11 analogue, code 119
        // covers 0 to 7 with 4 to 7 analogue.
        const int first = c == 102 ? 2 : 0;
        const int ports = c == 101 ? 12 : 8;
        const int analogue_from = c == 101 ? 8 : c == 102 ? 6 : 4;
        pbx_port_unit_record* r = m.add(0, 0, 255, PBX_UNIT_ASYSTEL, first, ports, PBX_PORT_ASYSTEL, 4);
        m.set_kinds(r, analogue_from, ports, PBX_PORT_ANALOGUE);
        if (r)
            m.systels = true;
        return c == 119 ? P + 8 : P;
    }
    if (c == 118) {
        // The first port comes from the model's counts, not from P, so the counter stays where it
        // is.
        if (m.add(0, 1, 255, PBX_UNIT_UP0, pbx_count(pool, "systel_p_offset_0x76"), 2, PBX_PORT_DSYSTEL))
            m.systels = true;
        return P;
    }
    if (c == 120 || c == 60792 || c == 121 || c == 133 || c == 134) {
        const int n = c == 121 ? 8 : c == 133 ? 6 : c == 134 ? 2 : 4;
        // Here the capability bits follow the model's features: 4 for pulse, 1 for clip, 2 for
        // flash. All three together make 7, the value the other analogue units are given directly.
        int caps = pbx_feature(pool, "can_unit_pulse") ? 4 : 0;
        if (pbx_feature(pool, "can_clip")) {
            caps += 1;
            m.anlg_clip = true;
        }
        if (pbx_feature(pool, "can_flash"))
            caps += 2;
        m.add(0, 0, 255, PBX_UNIT_ANALOGUE, 0, n, PBX_PORT_ANALOGUE, caps);
        return P + n;
    }
    if (in(c, 144, 159) || in(c, 2768, 2783)) {
        // The low four bits of the code say which positions are fitted. 149 has bits 0 and 2 set,
        // so it makes units at P and P + 4; the gap for a missing position remains.
        for (int k = 0; k < 4; ++k)
            if (bit(c, k))
                m.up(s, k, k + 1, P + 2 * k);
        return P + 8;
    }
    if (c == 176 || c == 177 || c == 179 || c == 183 || c == 191) {
        // Of these codes 176 makes no unit, and 177, 179, 183 and 191 make one, two, three and
        // four, filled from position 0 upwards.
        for (int k = 0; k < 4; ++k)
            if (bit(c, k) && m.add(s, k, k + 1, PBX_UNIT_LAN_UP0, P + 2 * k, 2, PBX_PORT_DSYSTEL))
                m.systels = true;
        return P + 8;
    }
    if (c == 213 || c == 214 || in(c, 227, 230)) {
        // The analogue ports count from 0 while the digital unit of an even code sits at P + 8,
        // behind room for 8 analogue ports even when there are 4.
        m.door_moh_unit(s, c == 227 || c == 228 ? 8 : 4);
        if (c % 2 == 0)
            m.up(s, 1, 1, P + 8);
        return P + 12;
    }
    if (c == 225 || c == 226) {
        if (m.add(s, 0, 255, PBX_UNIT_ANALOGUE, 0, 6, PBX_PORT_ANALOGUE, 7))
            m.anlg_clip = true;
        // Code 225 makes digital units at P + 8 and P + 10; code 226 has one more in front, at P +
        // 6.
        for (int k = c == 225 ? 2 : 1; k <= 3; ++k)
            m.up(s, k, k, P + 4 + 2 * k);
        return P + 14;
    }
    if (c == 231 || c == 2601) {
        // Code 231 takes its ports from a separate offset and uses no numbers of the running
        // counter; code 2601 is counted like an ordinary slot.
        const int first = c == 231 ? pbx_count(pool, "up0_port_offset") : P;
        if (m.add(s, 0, 255, PBX_UNIT_UP0_8, first, 8, PBX_PORT_DSYSTEL))
            m.systels = true;
        return c == 231 ? P : P + 8;
    }
    if (c == 2604) {
        pbx_port_unit_record* r = m.add(s, 0, 255, PBX_UNIT_ANALOGUE, P, 3, PBX_PORT_DOOR_VOICE, 7);
        m.set_kinds(r, 2, 3, PBX_PORT_ANALOGUE);
        return P + 8;
    }
    if (in(c, 2656, 2659)) {
        // The low two bits choose the digital units in P to P + 3. The analogue unit always
        // follows at P + 4, whether or not they are fitted.
        for (int k = 0; k < 2; ++k)
            if (bit(c, k))
                m.up(s, k, k + 1, P + 2 * k);
        m.add(s, 0, 255, PBX_UNIT_ANALOGUE, P + 4, 4, PBX_PORT_ANALOGUE, 7);
        return P + 8;
    }
    if (c == 2736 || c == 2737 || c == 2739 || c == 2743 || c == 2751) {
        // The configured port mode decides here, not the bits of the code, so a changed mode shows
        // in the table only after it is built again.
        for (int k = 0; k < 4; ++k)
            if (pbx_info_port_mode(pool, s, k) == 3 &&
                m.add(s, k, k + 1, PBX_UNIT_LAN_UP0, P + 2 * k, 2, PBX_PORT_DSYSTEL))
                m.systels = true;
        return P + 8;
    }
    if (c == 60420 || c == 60421) {
        m.door_moh_unit(s, c == 60420 ? 4 : 8);
        return P + 8;
    }
    if (c == 60626) {
        m.up(s, 1, 1, P);
        return P + 4;
    }
    if (in(c, 60720, 60723)) {
        // Fixed ports 4 and 5 for bit 0, 6 and 7 for bit 1, independent of P.
        for (int k = 0; k < 2; ++k)
            if (bit(c, k))
                m.up(s, k + 1, k + 1, 4 + 2 * k);
        return P + 8;
    }
    if (c == 60931 || c == 60944) {
        m.add(s, 0, 255, PBX_UNIT_ANALOGUE, 0, c == 60931 ? 12 : 8, PBX_PORT_ANALOGUE, 7);
        // An absolute value, not P + 12: the next slot starts at 12 even for the 8-port code.
        return 12;
    }
    if (c == 61065) {
        m.up(s, 0, 1, P + 2);
        return P;
    }
    if (in(c, 61068, 61071)) {
        for (int k = 0; k < 2; ++k)
            if (bit(c, k))
                m.up(s, k + 2, k + 1, P + 2 + 2 * k);
        return P;
    }
    if (in(c, 61138, 61150) && c % 2 == 0) {
        // Bit 0 is clear in these even codes, so k starts at 1 and the offset takes 2 off again.
        // 61142 has bits 1 and 2 set and makes units at P and P + 2.
        for (int k = 1; k <= 3; ++k)
            if (bit(c, k))
                m.up(s, k, k + 1, P - 2 + 2 * k);
        return P;
    }
    return P + 8;  // also empty slots and modules without phone ports
}

void dect_stations(unit_maker& m) {
    cfg_pool* pool = m.pool;
    // The model must support base stations and the pool byte must be nonzero; otherwise no unit is
    // added.
    if (!pbx_feature(pool, "dect_station") || !pbx_hw_byte(pool, 0, 27, 0))
        return;
    const int offset = pbx_count(pool, "dect_station_port_offset");
    if (pbx_info_dect_multicell(pool)) {
        // A multicell system is one unit of 16 ports. Otherwise each station gets its own unit of
        // 8: with offset 64 the third one starts at port 80. These numbers do not depend on the
        // slots' counter.
        if (m.add(PBX_DECT_STATION_SLOT, 0, 255, PBX_UNIT_DECT_STATION, offset, 16, PBX_PORT_DECT))
            m.dect = true;
        return;
    }
    for (int k = 0, n = pbx_count(pool, "#dect_station_singlecell"); k < n; ++k) {
        pbx_port_unit_record* r =
            m.add(PBX_DECT_STATION_SLOT, k, k + 1, PBX_UNIT_DECT_STATION, offset + 8 * k, 8, PBX_PORT_DECT);
        if (!r)
            return;
        // Set when both bytes of the station read 255; one other value is enough to count as
        // registered.
        r->not_registered = pbx_hw_byte(pool, 44, 1, k) == 255 && pbx_hw_byte(pool, 44, 2, k) == 255;
        m.dect = true;
    }
}

// Calls f(unit, j, port index) for every port of the units up to the end
// mark; a port position above 15 is a range fault that ends the walk.
template <class Unit, class F>
void each_unit_port(const cfg_pool* pool, Unit (&units)[PBX_PORT_UNITS], F f) {
    // A full table has no end mark, and then the array bound ends the walk. Unit is a template
    // parameter so that loading can change the records while storing walks them as const.
    for (Unit& r : units) {
        if (r.slot == PBX_TABLE_END)
            break;
        for (int j = 0; j < r.port_count; ++j) {
            if (j > PBX_UNIT_PORTS - 1) {
                PBX_INFO_FAULT(pool);
                return;
            }
            f(r, j, r.first_port + j);
        }
    }
}

// Module 10 data of the units' ports.
void load_port_data(cfg_pool* pool, pbx_info_block* info) {
    each_unit_port(pool, info->port_units, [&](pbx_port_unit_record& r, int j, int p) {
        auto get = [&](int element) { return static_cast<uint8_t>(pbx_hw_byte(pool, 10, element, p)); };
        r.extension[j] = get(0);
        r.extension2[j] = get(1);
        r.setting4[j] = get(4);
        r.setting7[j] = get(7);
        r.setting6[j] = get(6);
        r.setting3[j] = get(3);
        r.handset_port[j] = get(18);
        r.setting19[j] = get(19);
        r.setting14[j] = get(14);
        int type = get(13);
        const int adapter = get(2);
        // The low byte holds the type and, for an adapter, the high byte holds element 2. Element
        // 13 = 0 with element 2 = 3 becomes type 16 and 0x310. Other types get a zero high byte,
        // so a later store writes 0 to element 2.
        if (adapter && type == 0)
            type = PBX_PHONE_TYPE_ADAPTER;
        if (type == PBX_PHONE_TYPE_ADAPTER)
            type |= adapter << 8;
        r.phone_type[j] = static_cast<uint16_t>(type);
    });
}

}  // namespace

void pbx_info_build_phone_ports(cfg_pool* pool) {
    pbx_info_block* info = pbx_info_edit(pool);
    if (!info)
        return;
    // In the slot table 255 stands for "no port", since 0 is a valid port number.
    std::memset(info->port_units, 0, sizeof info->port_units);
    std::memset(info->slot_phone_ports, 255, sizeof info->slot_phone_ports);
    unit_maker m{pool, info};
    // Starts from the board's own feature; the slots can switch it on but not off.
    m.anlg_clip = pbx_feature(pool, "anlg_clip_on_board") != 0;

    int P = 0;
    for (int s = 0, n = pbx_hw_slot_count(pool); s < n && !m.stopped; ++s) {
        const int first_unit = m.count;
        P = units_of_slot(m, s, pool->slot_modules[s], P);
        int row = 0;
        // Lists the ports of the units this slot has just added, one after another across units.
        // The row belongs to slot s even for codes that record their units under slot 0. Base
        // stations are added later and appear in no row.
        for (int u = first_unit; u < m.count; ++u)
            for (int j = 0; j < info->port_units[u].port_count && row < PBX_SLOT_PORTS; ++j)
                info->slot_phone_ports[s][row++] = static_cast<uint8_t>(info->port_units[u].first_port + j);
    }
    if (!m.stopped)
        dect_stations(m);
    // Also after a range fault the table ends behind the units made, and
    // those carry their port data, so a later store writes back what the
    // pool holds.
    if (m.count < PBX_PORT_UNITS)
        info->port_units[m.count].slot = PBX_TABLE_END;
    load_port_data(pool, info);

    pbx_hw_set_flag(pool, "anlg_clip", m.anlg_clip);
    pbx_hw_set_flag(pool, "dect", m.dect);
    pbx_hw_set_flag(pool, "systels", m.systels);
    // Reads the finished table, so it has to come after the end mark is set.
    const int kinds = pbx_info_phone_kinds_present(pool);
    pbx_hw_set_count(pool, "has_dsystel", kinds & 0x51);
    pbx_hw_set_count(pool, "has_asystel", kinds & 0x02);
    // 0x7b is the union of the digital, analogue-system and DECT masks 0x51, 0x02 and 0x28. The
    // mask for has_analog shares bit 0x02 with has_asystel. The values passed are the masked bits,
    // so test them for nonzero, not for 1.
    pbx_hw_set_count(pool, "has_systel", kinds & 0x7b);
    pbx_hw_set_count(pool, "has_analog", kinds & 0x06);
    pbx_hw_set_count(pool, "has_dect", kinds & 0x28);
}

void pbx_info_store_phone_ports(cfg_pool* pool) {
    const pbx_info_block* info = pbx_info_get(pool);
    if (!info)
        return;
    // Elements 13, 18 and 19 are written only on models with the matching feature; elsewhere the
    // pool's bytes stay as they are.
    const bool phone_type = pbx_feature(pool, "phone_type");
    const bool handset = pbx_feature(pool, "dect_hs_port");
    const bool clip_connected = pbx_feature(pool, "clip_whilst_connected");
    // Only the ports of the units are written: a port no unit covers (its
    // module is missing or unknown, or the table is full) keeps its data.
    each_unit_port(pool, info->port_units, [&](const pbx_port_unit_record& r, int j, int p) {
        auto put = [&](int element, int value) { pbx_hw_store_byte(pool, 10, element, p, value); };
        put(0, r.extension[j]);
        put(1, r.extension2[j]);
        put(4, r.setting4[j]);
        put(7, r.setting7[j]);
        put(6, r.setting6[j]);
        put(3, r.setting3[j]);
        if (phone_type) {
            // An adapter that only element 2 names (type 0 there) keeps
            // its type 0: the type 16 was derived from element 2.
            int type = r.phone_type[j] & 0xFF;
            // Compares with the pool's present element 13, so it must run before that element is
            // written. A port loaded as 0x310 from 0 and 3 goes back as 0 and 3.
            if (type == PBX_PHONE_TYPE_ADAPTER && (r.phone_type[j] >> 8) && pbx_hw_byte(pool, 10, 13, p) == 0)
                type = 0;
            put(13, type);
        }
        put(2, r.phone_type[j] >> 8);
        put(14, r.setting14[j]);
        if (handset)
            put(18, r.handset_port[j]);
        if (clip_connected)
            put(19, r.setting19[j]);
    });
}

void pbx_info_build_keybox_map(cfg_pool* pool) {
    pbx_info_block* info = pbx_info_edit(pool);
    if (!info)
        return;
    std::memset(info->keybox_map, 255, sizeof info->keybox_map);
    for (int b = 0, n = pbx_count(pool, "#keybox"); b < n; ++b) {
        uint8_t where[2] = {};
        // The two bytes are the port and the box's place at that port. An unreadable entry or a
        // port out of range is passed over and the next box is tried, whereas a place out of range
        // ends the whole build.
        if (!cfgp_get_bytes(pool, 47, 0, b, where, 2) || where[0] >= PBX_PHONE_PORTS)
            continue;
        if (where[1] > PBX_KEYBOXES_PER_PORT - 1) {
            PBX_INFO_FAULT(pool);
            return;
        }
        // Box 3 with bytes 5 and 1 is entered at port 5, place 1. If two boxes claim the same
        // place, the later one stays.
        info->keybox_map[where[0]][where[1]] = static_cast<uint8_t>(b);
    }
}

// ---- queries

const pbx_port_unit_record* pbx_info_port_unit(const cfg_pool* pool, int unit) {
    const pbx_info_block* info = pbx_info_get(pool);
    // Checks against the size of the table, not the end mark, so an index behind the last unit
    // returns an unused record.
    const int u = info ? PBX_HW_INDEX(pool, unit, PBX_PORT_UNITS) : -1;
    return u < 0 ? nullptr : &info->port_units[u];
}

const pbx_port_unit_record* pbx_info_port_unit_of_port(const cfg_pool* pool, int port, int* index_in_unit,
                                                       int* unit_number) {
    // Zero is also a valid unit number, so the returned pointer alone tells whether the port was
    // found. index_in_unit is not touched on failure.
    if (unit_number)
        *unit_number = 0;
    const pbx_info_block* info = pbx_info_get(pool);
    if (!info)
        return nullptr;
    for (int u = 0; u < PBX_PORT_UNITS; ++u) {
        const pbx_port_unit_record& r = info->port_units[u];
        if (r.slot == PBX_TABLE_END)
            break;
        // If the ranges of two units overlap, the earlier unit in the table answers.
        if (port >= r.first_port && port < r.first_port + r.port_count) {
            if (index_in_unit)
                *index_in_unit = port - r.first_port;
            if (unit_number)
                *unit_number = u;
            return &r;
        }
    }
    return nullptr;
}

const pbx_port_unit_record* pbx_info_find_port_unit(const cfg_pool* pool, int slot, int position) {
    const pbx_info_block* info = pbx_info_get(pool);
    if (!info)
        return nullptr;
    // Up to the end mark: the cleared records behind it are no units.
    for (const pbx_port_unit_record& r : info->port_units) {
        if (r.slot == PBX_TABLE_END)
            break;
        // Position -1 accepts any position and so gives the slot's first unit. Codes such as 101
        // record their units under slot 0, which is where they have to be looked up.
        if (r.slot == slot && (position == -1 || r.position == position))
            return &r;
    }
    return nullptr;
}

int pbx_info_phone_kinds_present(const cfg_pool* pool) {
    const pbx_info_block* info = pbx_info_get(pool);
    if (!info)
        return 0;
    int kinds = 0;
    for (const pbx_port_unit_record& r : info->port_units) {
        if (r.slot == PBX_TABLE_END)
            break;
        kinds |= r.unit_kind;
    }
    return kinds;
}

void pbx_info_port_label(const cfg_pool* pool, int unit, nv::safe_string& text, int index_in_unit) {
    const pbx_port_unit_record* r = pbx_info_port_unit(pool, unit);
    if (!r)
        return;
    const int j = PBX_HW_INDEX(pool, index_in_unit, PBX_UNIT_PORTS);
    if (j < 0)
        return;
    text.append(pbx_text(nv::text_key_hex2("cfg_phone_port_val", r->port_kind[j]).c_str()));
    text.append_char(' ');
    // The on-board ports of two models are numbered after their fixed ports.
    const int model = pbx_info_pool_model_id(pool);
    const bool on_board = r->slot == 0 && r->position == 0;
    // Labels normally count from 1. For the first on-board unit, port index 0 is shown as 5 on
    // model 12 and as 3 on model 41.
    text.append_int(on_board && model == 12 ? j + 5 : on_board && model == 41 ? j + 3 : j + 1);
}

int pbx_info_port_key_count(const cfg_pool* pool, int port) { return pbx_info_port_kind(pool, port) & 0x61 ? 84 : 40; }

int pbx_info_port_phone_type(const cfg_pool* pool, int port) {
    int j = 0;
    const pbx_port_unit_record* r = pbx_info_port_unit_of_port(pool, port, &j, nullptr);
    // Drops the adapter number in the high byte. A port without a unit gives 0 here, unlike
    // pbx_info_phone_type, which gives the adapter type.
    return r ? r->phone_type[j] & 0xFF : 0;
}

int pbx_info_port_is_analog_systel(const cfg_pool* pool, int port) {
    return pbx_info_port_phone_type(pool, port) == PBX_PHONE_TYPE_ASYSTEL;
}

int pbx_info_port_is_systel(const cfg_pool* pool, int port) {
    // An analogue port also counts when its configured phone type is an analogue system phone.
    return (pbx_info_port_kind(pool, port) & (PBX_PORT_ASYSTEL | PBX_PORT_DSYSTEL | PBX_PORT_DECT)) ||
           pbx_info_port_is_analog_systel(pool, port);
}

int pbx_info_count_analog_systels(const cfg_pool* pool) {
    int n = 0;
    // Goes by port number instead of by unit, so a port covered by two units is counted once.
    for (int p = 0; p < PBX_PHONE_PORTS; ++p)
        n += pbx_info_port_is_analog_systel(pool, p);
    return n;
}

const uint8_t* pbx_info_port_keyboxes(const cfg_pool* pool, int port) {
    const pbx_info_block* info = pbx_info_get(pool);
    const int p = info ? PBX_HW_INDEX(pool, port, PBX_PHONE_PORTS) : -1;
    // Points into the info block at one entry per box place; 255 marks an empty place.
    return p < 0 ? nullptr : info->keybox_map[p];
}

int pbx_info_phone_type(const cfg_pool* pool, int port) {
    int j = 0;
    const pbx_port_unit_record* r = pbx_info_port_unit_of_port(pool, port, &j, nullptr);
    if (!r)
        return PBX_PHONE_TYPE_ADAPTER;
    if (pbx_feature(pool, "phone_type"))
        return r->phone_type[j] & 0xFF;
    return r->port_kind[j] & PBX_PORT_DSYSTEL ? 3 : 4;
}

int pbx_info_port_can(const cfg_pool* pool, int port, int capability) {
    return pbx_info_phone_type_can(pool, pbx_info_phone_type(pool, port), capability);
}

namespace {

bool one_of(int t, std::initializer_list<int> types) {
    for (int x : types)
        if (x == t)
            return true;
    return false;
}

}  // namespace

int pbx_info_phone_type_can(const cfg_pool* pool, int t, int capability) {
    // Without configurable phone types, capabilities 0, 3, 4 and 14 return a fixed value whatever
    // t is. The result is a yes or no for some capabilities and a number for others, so callers
    // must know which one they ask for.
    const bool typed = pbx_feature(pool, "phone_type");
    const bool t1 = one_of(t, {5, 6, 9, 11, 13, 32, 33, 40, 41});
    // t2 is t1 with types 10 and 34 added. Capability 16 is t1 without 9, and the list in
    // capability 4 is t1 without 40 and 41, so these lists cannot simply be merged.
    const bool t2 = one_of(t, {5, 6, 9, 10, 11, 13, 32, 33, 34, 40, 41});
    const bool high = in(t, 32, 34) || t == 40 || t == 41;  // 32, 33, 34, 40, 41
    switch (capability) {
    case 0: return !typed || t1;
    case 1: return one_of(t, {3, 4, 5, 6, 9});
    case 2:
        if (one_of(t, {5, 6, 9}))
            return 1;
        return one_of(t, {11, 13, 32, 33, 40, 41}) ? pbx_feature(pool, "kt44_wc") : 0;
    // The || is evaluated before the ?, so on a model with phone types type 10 gives 8, types 7
    // and 8 give 4, and type 3 gives 5.
    case 3: return !typed || t2 ? 8 : t == 7 || t == 8 ? 4 : 5;
    case 4: return !typed || one_of(t, {5, 6, 9, 11, 13, 32, 33}) ? 2 : 1;
    case 5: return one_of(t, {6, 13, 33, 41});
    case 6: return in(t, 5, 13) || t == 18 || high;
    case 7: return in(t, 3, 11) || t == 13 || high;
    case 8: return in(t, 4, 13) || t == 18 || high;
    case 9: return one_of(t, {5, 6, 10, 11, 13}) || high;
    case 10: return t == 9;
    case 11: return in(t, 3, 10) || t == 34 || t == 40 || t == 41;
    // Names 34, 40 and 41 singly because high would also let in 32 and 33.
    case 12: return t != 16;
    case 13: return one_of(t, {7, 8, 10, 12, 19, 34}) ? 1 : 2;
    case 14: return typed && t2 ? pbx_count(pool, "#max_s0_cols") : 6;
    case 15: return in(t, 3, 11) || t == 13 || in(t, 17, 19) || high;
    case 16: return one_of(t, {5, 6, 11, 13, 32, 33, 40, 41});
    case 17: return one_of(t, {11, 13, 32, 33}) ? pbx_feature(pool, "large_clock") : 0;
    case 18: return one_of(t, {7, 8, 12}) ? 3 : t == 19 ? 1 : 2;
    case 19: return t == 19 ? 6 : 10;
    case 20: return t == 19;
    default: return 0;
    }
}

uint32_t pbx_info_phone_type_bit(int phone_type) {
    static constexpr struct {
        int type;
        uint32_t bit;
    } bits[] = {{3, 0x1},     {4, 0x2},     {5, 0x4},      {6, 0x8},      {9, 0x10},    {10, 0x20},  {11, 0x40},
                {13, 0x80},   {12, 0x100},  {7, 0x200},    {17, 0x400},   {18, 0x800},  {8, 0x1000}, {32, 0x2000},
                {33, 0x4000}, {34, 0x8000}, {40, 0x10000}, {41, 0x20000}, {19, 0x40000}};
    // The bits do not follow the order of the type numbers (13 has 0x80, 12 has 0x100), so they
    // must be looked up, not shifted. A type not in the table, such as 16, gives 0 and matches no
    // mask.
    for (const auto& b : bits)
        if (b.type == phone_type)
            return b.bit;
    return 0;
}
