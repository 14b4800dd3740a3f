// The extension map of the PBX information block.
#include "server/pbxmodel/pbx_extensions.h"

#include <cstring>

#include "server/pbxmodel/pbx_derived_write.h"
#include "server/pbxmodel/pbx_hw_access.h"
#include "server/pbxmodel/pbx_phone_ports.h"
#include "server/pbxmodel/pbx_port_modes.h"
#include "server/pbxmodel/pbx_slots.h"

namespace {

// Applies number assignments to the block's flag words. The first extension is copied at
// construction, so it must be final before a builder is made.
class map_builder {
public:
    map_builder(cfg_pool* pool, pbx_info_block* info) : pool_(pool), info_(info), first_(info->first_extension) {}

    // ORs the bits into the number's word and clears "free" and
    // "secondary" (and clear_also).  0 is no number.
    void used(int number, uint32_t bits, uint32_t clear_also = 0) {
        // Bits accumulate: a number used both by a port and by a group keeps both marks. A main
        // use that follows a secondary one removes only the secondary mark; the bits that came
        // with it stay.
        if (uint32_t* w = word(number, __LINE__))
            *w = (*w | bits) & ~(PBX_EXT_FREE | PBX_EXT_SECONDARY | clear_also);
    }
    // A second number takes the bits only while it is free.
    void secondary(int number, uint32_t bits) {
        // The word must be exactly "free", so any earlier use wins and the order of the build
        // steps decides the outcome.
        if (uint32_t* w = word(number, __LINE__))
            if (*w == PBX_EXT_FREE)
                *w = bits | PBX_EXT_SECONDARY;
    }
    // The word of a number, or null for no number (0) and for a number
    // outside the slots (recorded as a range fault; that entry is skipped
    // and the build goes on, so numbers after it do not show as free).
    uint32_t* word(int number, int line) {
        if (number == 0)
            return nullptr;
        const int slot = number - first_;
        // With the first number 11, number 135 is slot 124, the last one, and 136 is a fault.
        // Numbers below the first would give a negative slot.
        if (number < first_ || slot >= PBX_EXTENSION_SLOTS) {
            pbx_info_range_fault(pool_, line);
            return nullptr;
        }
        return &info_->extension_flags[slot];
    }
    int slot(int number) const { return number - first_; }

private:
    cfg_pool* pool_;
    pbx_info_block* info_;
    int first_;
};

// Kinds not listed here, 0 included, count as door items.
uint32_t io_bits(uint16_t kind_of_item) {
    switch (kind_of_item) {
    case 0x02:
    case 0x04:
    case 0x80: return PBX_EXT_RELAY;
    case 0x40:
    case 0x100:
    case 0x200: return PBX_EXT_SENSOR;
    default: return PBX_EXT_DOOR;
    }
}

int flag(const cfg_pool* pool, const char* name) { return pbx_feature(pool, name); }

}  // namespace

// The map is rebuilt from nothing on each call, and the steps depend on their order: later ones
// add to, replace or test the bits that earlier ones left.
void pbx_info_build_extension_map(cfg_pool* pool) {
    pbx_info_block* info = pbx_info_edit(pool);
    if (!info)
        return;
    map_builder m(pool, info);
    const int with_second = flag(pool, "sec_ext_no");

    // 1.
    for (uint32_t& w : info->extension_flags)
        w = PBX_EXT_FREE;
    // 255 marks a number that no port carries, since 0 is a valid port.
    std::memset(info->extension_port, 255, sizeof info->extension_port);
    std::memset(info->port_kinds, 0, sizeof info->port_kinds);

    // 2. I/O items.
    for (const pbx_io_port_record& r : info->io_ports) {
        // Records after the end mark are not looked at, even when they hold numbers.
        if (r.slot == PBX_TABLE_END)
            break;
        const uint32_t bits = io_bits(r.kind);
        for (int k = 0; k < 4; ++k) {
            m.used(r.numbers[k], bits);
            if (with_second)
                m.secondary(r.numbers2[k], bits);
        }
    }
    // 3. ISDN devices.
    for (const pbx_isdn_device_record& d : info->isdn_devices) {
        if (d.slot == PBX_TABLE_END)
            break;
        for (uint8_t n : d.numbers)
            m.used(n, PBX_EXT_ISDN);
    }
    // 4. Phone ports.
    const int types = flag(pool, "phone_type");
    const int door_phones = flag(pool, "ab_tfe");
    for (const pbx_port_unit_record& u : info->port_units) {
        if (u.slot == PBX_TABLE_END)
            break;
        for (int j = 0; j < u.port_count && j < PBX_UNIT_PORTS; ++j) {
            const int p = u.first_port + j;
            // A faulty port is skipped alone; the unit's other ports are still entered.
            if (p < 0 || p >= PBX_PHONE_PORTS) {
                PBX_INFO_FAULT(pool);
                continue;
            }
            const uint32_t k = u.port_kind[j];
            info->port_kinds[p] = k;
            int e = u.extension[j];
            const int e2 = with_second ? u.extension2[j] : 0;
            const int t = u.phone_type[j];
            // The high byte of the phone type tells an adapter: 0x0901 is one, 0x0109 is not. The
            // low byte is compared separately further down.
            const bool adapter = (t >> 8) == 9;
            uint32_t v = 0;
            if (k == PBX_PORT_ANALOGUE || k == PBX_PORT_DOOR_VOICE || k == PBX_PORT_MOH) {
                if (adapter) {
                    // An adapter keeps its main number only with "ab_tfe" on and on a port that is
                    // not a door voice port. Otherwise the number is dropped here, so this port
                    // neither marks it as used nor becomes its carrier.
                    if (door_phones && k != PBX_PORT_DOOR_VOICE)
                        v = PBX_EXT_ANALOGUE;
                    else
                        e = 0;
                } else {
                    v = (t & 0xFF) == PBX_PHONE_TYPE_ASYSTEL ? PBX_EXT_ANALOGUE_SYSTEL : PBX_EXT_ANALOGUE;
                }
            } else if (k == PBX_PORT_ASYSTEL) {
                // With "phone_type" on, types 0 and 16 turn the port into an analogue one, as an
                // adapter does even without that flag. The stored port kind changes along with the
                // bits, so both tell the same story.
                const int type = pbx_info_phone_type(pool, p);
                if (adapter || (types && (type == 0 || type == 16))) {
                    info->port_kinds[p] = PBX_PORT_ANALOGUE;
                    v = PBX_EXT_ANALOGUE;
                } else {
                    v = PBX_EXT_ASYSTEL;
                }
            } else if (k == PBX_PORT_DSYSTEL) {
                // Type 0 clears the port kind but still enters the number as analogue, so the
                // number does not show as free.
                if (types && pbx_info_phone_type(pool, p) == 0) {
                    info->port_kinds[p] = 0;
                    v = PBX_EXT_ANALOGUE;
                } else {
                    v = PBX_EXT_DSYSTEL;
                }
            } else if (k == PBX_PORT_DECT) {
                v = PBX_EXT_DECT;
                // Types 7, 8 and 12 remain plain DECT and 18 gets its own bit. Any other type, 5
                // for example, becomes port kind 16 with the handset bit. Without "phone_type" the
                // port stays plain DECT.
                if (types) {
                    const int type = pbx_info_phone_type(pool, p);
                    if (type == 18) {
                        v = PBX_EXT_DECT_18;
                    } else if (type != 7 && type != 8 && type != 12) {
                        info->port_kinds[p] = 16;
                        v = PBX_EXT_HANDSET;
                    }
                }
            }
            // Several ports may carry one number. If ports 3 and 7 both have 25, the flags of both
            // are combined, but the carrying port stays 3, the first one found. The slot is
            // checked again because used() does not report that it skipped a number.
            if (e) {
                m.used(e, v);
                const int s = m.slot(e);
                if (s >= 0 && s < PBX_EXTENSION_SLOTS && info->extension_port[s] == 255)
                    info->extension_port[s] = static_cast<uint8_t>(p);
            }
            // Entered after the port's main number, so a second number equal to it changes
            // nothing.
            if (e2)
                m.secondary(e2, v);
        }
    }
    // 5. A DECT phone of type 18 that another port names as its handset port.
    for (const pbx_port_unit_record& u : info->port_units) {
        if (u.slot == PBX_TABLE_END)
            break;
        for (int j = 0; j < u.port_count && j < PBX_UNIT_PORTS; ++j) {
            // 255 means that the port names no handset port.
            if (u.handset_port[j] == 255)
                continue;
            const int e = pbx_info_port_extension(pool, u.handset_port[j]);
            if (e == 0)
                continue;
            // This needs a pass of its own: a port can name one that comes later in the table,
            // whose type 18 bit would not be set yet. Once the bit is replaced, a second port
            // naming the same phone changes nothing.
            if (uint32_t* w = m.word(e, __LINE__))
                if (*w & PBX_EXT_DECT_18)
                    *w = (*w & ~PBX_EXT_DECT_18) | PBX_EXT_DECT_18_LINKED;
        }
    }
    // 6. Groups.
    if (flag(pool, "groups"))
        for (int i = 0; i <= 19; ++i)
            m.used(pbx_hw_byte(pool, 28, 0, i), PBX_EXT_GROUP, PBX_EXT_ISDN);
    // 7. Single numbers of module 0 and 26.
    if (flag(pool, "switchbox"))
        m.used(pbx_hw_byte(pool, 0, 5, 0), PBX_EXT_SWITCHBOX);
    // This condition is a count, not a flag: any value other than 0 enters the number.
    if (pbx_count(pool, "am_active"))
        m.used(pbx_hw_byte(pool, 0, 20, 0), PBX_EXT_ANSWERING);
    if (flag(pool, "bell"))
        m.used(pbx_hw_byte(pool, 0, 6, 0), PBX_EXT_BELL);
    if (flag(pool, "remote_srv_extn")) {
        const int n = pbx_hw_byte(pool, 26, 22, 0);
        // 255 stands for no number here and must not reach used(), which would take it for a
        // number outside the slots.
        if (n != 255)
            m.used(n, PBX_EXT_REMOTE_SERVICE);
    }
    // 8. Numbers of the slot modules.
    for (int n = 0; n <= 4; ++n) {
        // The module replaces an ISDN mark from step 3, as a group does, but other marks stay.
        // Step 9 tests the ISDN bit, so a number taken over this way can still get the S0 default
        // mark.
        const int e = pbx_info_slot_extension(pool, n);
        if (uint32_t* w = e ? m.word(e, __LINE__) : nullptr)
            *w = (*w | PBX_EXT_SLOT_MODULE) & ~(PBX_EXT_FREE | PBX_EXT_SECONDARY | PBX_EXT_ISDN);
    }
    // 9. Default numbers of the internal S0 buses.
    if (pbx_count(pool, "#s0_int") > 0 || pbx_count(pool, "#usb") > 0) {
        const int fallback = pbx_count(pool, "is0_def_nr");
        for (const pbx_s0_port_record& r : info->s0_ports) {
            if (!(r.flags & PBX_S0_INTERNAL) || (r.flags & PBX_S0_NOT_DEVICE))
                continue;
            const int n = pbx_hw_byte(pool, 13, 0, r.number, fallback);
            // The stored value is overwritten, so the next build reads 0 and passes over this bus
            // quietly.
            if (n == 255) {
                // "No default number" as the PBX stores it; the model keeps 0.
                pbx_derived_set_byte(pool, 13, 0, r.number, 0, 0);
                continue;
            }
            if (n == 0)
                continue;
            // A number that an ISDN device already holds keeps only its ISDN meaning. The null
            // test also keeps a number outside the slots from being recorded as a fault twice.
            if (uint32_t* w = m.word(n, __LINE__))
                if (!(*w & PBX_EXT_ISDN))
                    m.used(n, PBX_EXT_S0_DEFAULT);
        }
    }
    // 10. Building-bus scenes, AIS channels, batch dial.
    if (flag(pool, "eib"))
        for (int i = 0, n = pbx_count(pool, "#eib_scenes"); i < n; ++i)
            m.used(pbx_hw_byte(pool, 75, 1, i), PBX_EXT_EIB_SCENE);
    // Each channel has two numbers, so 2 channels read items 0 to 3.
    if (flag(pool, "ais_menu"))
        for (int i = 0, n = 2 * pbx_count(pool, "#ais_channels"); i < n; ++i)
            m.used(pbx_hw_byte(pool, 67, 0, i), PBX_EXT_AIS);
    if (flag(pool, "batch_dial"))
        for (int i = 0; i <= 3; ++i)
            m.used(pbx_hw_byte(pool, 85, 0, i), PBX_EXT_BATCH_DIAL);
    // 11. With the number plan slot 0 is never free.
    if (info->first_extension == 0)
        info->extension_flags[0] = PBX_EXT_S0_DEFAULT;
}

uint32_t pbx_info_extension_flags(const cfg_pool* pool, int extension) {
    const pbx_info_block* info = pbx_info_get(pool);
    if (!info)
        return 0;
    const int s = PBX_HW_INDEX(pool, extension - info->first_extension, PBX_EXTENSION_SLOTS);
    return s < 0 ? 0 : info->extension_flags[s];
}

// A result of 0 can mean port 0 as well as a failed lookup, and 255 means that no port carries the
// number. Callers have to tell these apart.
int pbx_info_extension_port(const cfg_pool* pool, int extension) {
    const pbx_info_block* info = pbx_info_get(pool);
    if (!info)
        return 0;
    const int s = PBX_HW_INDEX(pool, extension - info->first_extension, PBX_EXTENSION_SLOTS);
    return s < 0 ? 0 : info->extension_port[s];
}

// Asks every port instead of reading extension_port, which holds only the first port of a shared
// number. A max of 0 writes nothing and returns 0.
int pbx_info_ports_of_extension(const cfg_pool* pool, int extension, uint8_t* out, int max) {
    int found = 0;
    for (int p = 0, n = pbx_count(pool, "#port"); p < n && found < max; ++p)
        if (pbx_info_port_extension(pool, p) == extension)
            out[found++] = static_cast<uint8_t>(p);
    return found;
}
