/*
 * Checks how the module codes in a pool's slots are turned into phone port units, and the lookups
 * that work on these units. pbx_set_features builds the list of units with their slot, kind and
 * port numbers, sets the feature flags and counts, and loads the port data of module 10 into the
 * records. pbx_info_sync_pool_tables writes that data back to the pool. After changing codes,
 * version or elements, a test calls pbx_set_features again before it looks at the result. Values
 * out of range show in the pool's range_ok.
 */
#include "server/pbxmodel/pbx_phone_ports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/pbxmodel/pbx_hw_access.h"
#include "server/pbxmodel/tests/pbx_hw_test_support.h"

namespace {

// A plain copy of one unit record, so whole lists can be compared in one step. The field order
// matters, because the expected values are written as bare lists.
struct Unit {
    int slot, position, position2, kind, caps, first, count;
    std::vector<uint32_t> kinds;
    bool operator==(const Unit&) const = default;
};

// Used by the test library to print a unit when a comparison fails; the kind appears in
// hexadecimal because it is a bit value.
std::ostream& operator<<(std::ostream& o, const Unit& u) {
    o << "(" << u.slot << "," << u.position << "," << u.position2 << ",0x" << std::hex << u.kind << std::dec << ",caps "
      << u.caps << ",first " << u.first << ",n " << u.count << ":";
    for (uint32_t k : u.kinds)
        o << " " << k;
    return o << ")";
}

std::vector<Unit> units(const cfg_pool* pool) {
    std::vector<Unit> out;
    // The bound is needed besides the end mark: a full table uses all 40 records and has no mark
    // among them.
    for (int u = 0; u < PBX_PORT_UNITS; ++u) {
        const pbx_port_unit_record* r = pbx_info_port_unit(pool, u);
        if (r->slot == PBX_TABLE_END)
            break;
        Unit unit{r->slot, r->position, r->position2, r->unit_kind, r->analogue_caps, r->first_port, r->port_count, {}};
        for (int j = 0; j < r->port_count; ++j)
            unit.kinds.push_back(r->port_kind[j]);
        out.push_back(unit);
    }
    return out;
}

// Round brackets make n copies of kind; with braces the vector would hold just the two numbers.
std::vector<uint32_t> all(uint32_t kind, int n) { return std::vector<uint32_t>(n, kind); }
std::vector<uint32_t> join(std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Short form for a unit of kind 1 with two ports of kind 4 and no analogue capabilities, which
// many codes produce.
Unit up(int slot, int k, int k2, int first) { return {slot, k, k2, 1, 0, first, 2, {4, 4}}; }

using PhonePorts = PbxHardware;

TEST_F(PhonePorts, UnitProductionTableAndPortCounter) {
    // The module sits in slot 2 behind two empty slots, so the port counter
    // is 16 when it starts; a 4-port analogue module in slot 3 shows where
    // the counter stands after it.
    struct Case {
        int raw;
        std::vector<Unit> units;
        // The first port of the module behind. It cannot be worked out from the units: code 81
        // uses ports 16 to 18 but leaves the counter at 22, and code 60931 sets it back to 12.
        int after;
    } cases[] = {
        {24, {{2, 0, 255, 4, 7, 16, 8, all(1, 8)}}, 24},
        {58, {{2, 0, 255, 4, 7, 17, 7, all(1, 7)}}, 24},
        {32, {{2, 0, 255, 4, 7, 16, 4, all(1, 4)}}, 24},
        {48, {up(2, 0, 1, 16), up(2, 1, 2, 18)}, 24},
        {49, {{2, 0, 255, 2, 4, 16, 4, all(2, 4)}}, 24},
        {51, {up(2, 2, 2, 18)}, 24},
        {59, {{2, 0, 255, 8, 0, 16, 8, all(8, 8)}}, 24},
        {81, {{2, 0, 255, 2, 4, 16, 3, {2, 2, 1}}}, 22},
        {82, {{2, 0, 255, 2, 4, 16, 3, {2, 2, 1}}, up(2, 1, 2, 20)}, 22},
        {85, {}, 16},
        {98, {up(0, 2, 3, 12), up(0, 3, 4, 14)}, 16},
        {101, {{0, 0, 255, 2, 4, 0, 12, join(all(2, 8), all(1, 4))}}, 16},
        {102, {{0, 0, 255, 2, 4, 2, 8, join(all(2, 6), all(1, 2))}}, 16},
        {118, {{0, 1, 255, 1, 0, 8, 2, {4, 4}}}, 16},
        {119, {{0, 0, 255, 2, 4, 0, 8, {2, 2, 2, 2, 1, 1, 1, 1}}}, 24},
        {121, {{0, 0, 255, 4, 4, 0, 8, all(1, 8)}}, 24},  // unit pulses only
        {134, {{0, 0, 255, 4, 4, 0, 2, all(1, 2)}}, 18},
        {149, {up(2, 0, 1, 16), up(2, 2, 3, 20)}, 24},
        {2776, {up(2, 3, 4, 22)}, 24},
        {177, {{2, 0, 1, 0x10, 0, 16, 2, {4, 4}}}, 24},
        {213, {{2, 0, 255, 4, 7, 0, 4, all(1, 4)}}, 28},
        {214, {{2, 0, 255, 4, 7, 0, 4, all(1, 4)}, {2, 1, 1, 1, 0, 24, 2, {4, 4}}}, 28},
        {227, {{2, 0, 255, 4, 7, 0, 8, all(1, 8)}}, 28},
        {225, {{2, 0, 255, 4, 7, 0, 6, all(1, 6)}, up(2, 2, 2, 24), up(2, 3, 3, 26)}, 30},
        {226, {{2, 0, 255, 4, 7, 0, 6, all(1, 6)}, up(2, 1, 1, 22), up(2, 2, 2, 24), up(2, 3, 3, 26)}, 30},
        {231, {{2, 0, 255, 0x40, 0, 0, 8, all(4, 8)}}, 16},
        {2601, {{2, 0, 255, 0x40, 0, 16, 8, all(4, 8)}}, 24},
        {2604, {{2, 0, 255, 4, 7, 16, 3, {32, 32, 1}}}, 24},
        {2657, {up(2, 0, 1, 16), {2, 0, 255, 4, 7, 20, 4, all(1, 4)}}, 24},
        {2736, {{2, 1, 2, 0x10, 0, 18, 2, {4, 4}}, {2, 2, 3, 0x10, 0, 20, 2, {4, 4}}}, 24},  // modes 2, 3, 3, 7
        {60420, {{2, 0, 255, 4, 7, 0, 4, all(1, 4)}}, 24},
        {60421, {{2, 0, 255, 4, 7, 0, 8, all(1, 8)}}, 24},
        {60626, {up(2, 1, 1, 16)}, 20},
        {60723, {up(2, 1, 1, 4), up(2, 2, 2, 6)}, 24},
        {60931, {{2, 0, 255, 4, 7, 0, 12, all(1, 12)}}, 12},
        {60944, {{2, 0, 255, 4, 7, 0, 8, all(1, 8)}}, 12},
        {61065, {up(2, 0, 1, 18)}, 16},
        {61071, {up(2, 2, 1, 18), up(2, 3, 2, 20)}, 16},
        {61146, {up(2, 1, 2, 16), up(2, 3, 4, 20)}, 16},
        {61136, {}, 24},
        {60624, {}, 24},
        {63, {}, 24},
        {9999, {}, 24},
    };
    for (const Case& c : cases) {
        pool_ptr pool = pool_with_slots({63, 63, c.raw, 32});
        pbx_set_features(pool.get());
        std::vector<Unit> got = units(pool.get());
        // Needed before back() and pop_back(), which must not be called on an empty list.
        ASSERT_FALSE(got.empty()) << c.raw;
        EXPECT_EQ(got.back(), (Unit{3, 0, 255, 4, 7, c.after, 4, all(1, 4)})) << c.raw;
        // Takes away the unit of slot 3, so that what remains is the work of the tested code
        // alone.
        got.pop_back();
        EXPECT_EQ(got, c.units) << c.raw;
        // Slot 2's row lists its ports in production order.
        std::vector<int> expected_row, row;
        // The row belongs to slot 2 even for codes such as 98 or 119, whose units carry slot 0.
        // Entries of 255 are unused and skipped.
        for (const Unit& u : c.units)
            for (int j = 0; j < u.count; ++j)
                expected_row.push_back(u.first + j);
        for (uint8_t p : pbx_info_get(pool.get())->slot_phone_ports[2])
            if (p != 255)
                row.push_back(p);
        EXPECT_EQ(row, expected_row) << c.raw;
        // Holds for the unknown code 9999 as well: it makes no units but is no range fault.
        EXPECT_EQ(pool->range_ok, 1) << c.raw;
    }
}

// The "has_" counts hold combined kind bits, not numbers of units. Code 49 makes kind 2 and code
// 48 kind 1, so has_systel is 3; codes 2601 and 177 make 0x40 and 0x10, so it is 0x50.
TEST_F(PhonePorts, FlagsAndCountsOfTheUnits) {
    struct Case {
        std::vector<int> codes;
        int anlg_clip, dect, systels, dsystel, asystel, systel, analog, has_dect;
    } cases[] = {
        {{56}, 0, 0, 0, 0, 0, 0, 4, 0},
        {{58}, 1, 0, 0, 0, 0, 0, 4, 0},
        {{59}, 0, 1, 0, 0, 0, 8, 0, 8},
        {{49, 48}, 0, 0, 1, 1, 2, 3, 2, 0},
        {{2601, 177}, 0, 0, 1, 0x50, 0, 0x50, 0, 0},
        {{213}, 1, 0, 0, 0, 0, 0, 4, 0},
        {{144}, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        pool_ptr pool = make_pool("X999", 70, 0, static_cast<int>(c.codes.size()));
        for (size_t s = 0; s < c.codes.size(); ++s)
            pool->slot_modules[s] = static_cast<uint16_t>(c.codes[s]);
        pbx_set_features(pool.get());
        const cfg_pool* p = pool.get();
        EXPECT_EQ(pbx_feature(p, "anlg_clip"), c.anlg_clip) << c.codes[0];
        EXPECT_EQ(pbx_feature(p, "dect"), c.dect) << c.codes[0];
        EXPECT_EQ(pbx_feature(p, "systels"), c.systels) << c.codes[0];
        EXPECT_EQ(pbx_count(p, "has_dsystel"), c.dsystel) << c.codes[0];
        EXPECT_EQ(pbx_count(p, "has_asystel"), c.asystel) << c.codes[0];
        EXPECT_EQ(pbx_count(p, "has_systel"), c.systel) << c.codes[0];
        EXPECT_EQ(pbx_count(p, "has_analog"), c.analog) << c.codes[0];
        EXPECT_EQ(pbx_count(p, "has_dect"), c.has_dect) << c.codes[0];
    }
}

// In the table above code 98 gives units at ports 12 and 14. Once line group 2 has a kind, the
// first unit is gone, and the second keeps port 14 and does not move down.
TEST_F(PhonePorts, LineGroupTwoTakesTheFirstBusOfCode98) {
    pool_ptr pool = pool_with_slots({98});
    pbx_set_features(pool.get());
    pbx_info_edit(pool.get())->line_groups[2].kind = 1;
    pbx_info_build_phone_ports(pool.get());
    EXPECT_EQ(units(pool.get()), (std::vector<Unit>{up(0, 3, 4, 14)}));
}

TEST_F(PhonePorts, DoorVoiceAndMusicOnHoldPorts) {
    set_variant(1, 0, 1, 0);                // the M530 is a legacy model
    pool_ptr pool = make_pool("M530", 70);  // 227 on board; door voice port 3, music on hold 7
    pbx_set_features(pool.get());
    // The expected ports below hold for this on-board code only, so the test stops if the model
    // brings another one.
    ASSERT_EQ(pool->slot_modules[0], 227);
    // Kind 32 stands at index 3 and kind 64 at index 7, in place of the plain analogue kind 1.
    EXPECT_EQ(units(pool.get()).front(), (Unit{0, 0, 255, 4, 7, 0, 8, {1, 1, 1, 32, 1, 1, 1, 64}}));
}

TEST_F(PhonePorts, CapsOfOnBoardAnalogueUnits) {
    pool_ptr pool = make_pool("M301", 70);  // 120 on board, with clip and flash
    pbx_set_features(pool.get());
    // Capabilities 7 contain the 4 of code 121, which has unit pulses only, and the bits for clip
    // and flash.
    EXPECT_EQ(units(pool.get()).back(), (Unit{0, 0, 255, 4, 7, 0, 4, all(1, 4)}));
    EXPECT_EQ(pbx_feature(pool.get(), "anlg_clip"), 1);
}

TEST_F(PhonePorts, PortDataFromModule10) {
    pool_ptr pool = pool_with_slots({32});
    cfg_pool* p = pool.get();
    // Takes the port first, while the pool call takes it last: in module 10 the element chooses
    // the setting and the index is the port.
    auto set = [&](int port, int element, int value) { cfgp_set_byte(p, 10, element, port, uint8_t(value), 0); };
    set(0, 0, 21), set(0, 1, 31), set(0, 13, 5), set(0, 4, 4), set(0, 7, 7), set(0, 6, 6), set(0, 3, 3);
    set(0, 18, 2), set(0, 19, 19), set(0, 14, 14);
    set(1, 2, 9);                   // door adapter without a type: type 16
    set(2, 13, 16), set(2, 2, 10);  // music-on-hold adapter
    set(3, 13, 5), set(3, 2, 9);    // a typed phone keeps its type
    pbx_set_features(p);
    const pbx_port_unit_record* r = pbx_info_writable(p, pbx_info_port_unit(p, 0));
    EXPECT_EQ(r->extension[0], 21);
    EXPECT_EQ(r->extension2[0], 31);
    EXPECT_EQ(r->phone_type[0], 5);
    EXPECT_EQ(r->setting4[0], 4);
    EXPECT_EQ(r->setting7[0], 7);
    EXPECT_EQ(r->setting6[0], 6);
    EXPECT_EQ(r->setting3[0], 3);
    EXPECT_EQ(r->handset_port[0], 2);
    EXPECT_EQ(r->setting19[0], 19);
    EXPECT_EQ(r->setting14[0], 14);
    // Adapters are packed into one value: element 2 in the high byte and type 16 in the low byte,
    // so 9 gives 0x0910 and 10 gives 0x0A10.
    EXPECT_EQ(r->phone_type[1], 0x0910);
    EXPECT_EQ(r->phone_type[2], 0x0A10);
    EXPECT_EQ(r->phone_type[3], 5);
    // The lookup gives the low byte only, 16 out of 0x0910. A port without a unit, such as 50,
    // gives 0.
    EXPECT_EQ(pbx_info_port_phone_type(p, 1), 16);
    EXPECT_EQ(pbx_info_port_phone_type(p, 50), 0);
}

TEST_F(PhonePorts, StoreWritesUnitPortsAndLeavesTheOthers) {
    pool_ptr pool = pool_with_slots({32, 999, 63});  // ports 0..3; slot 1 holds a module the model does not know
    cfg_pool* p = pool.get();
    // Assignments of ports no unit covers: the unknown module's, and one above 111.
    for (int port : {9, 12, 114}) {
        // The value depends on the port, so a mixed-up port would show: 49, 52 and 154, all within
        // one byte.
        cfgp_set_byte(p, 10, 0, port, uint8_t(40 + port), 0);
        cfgp_set_byte(p, 10, 1, port, uint8_t(50 + port), 0);
    }
    // Removes the marks left by the setup, so that a changed mark found later can only come from
    // the steps below.
    cfgp_clear_flags(p);
    pbx_set_features(p);
    pbx_port_unit_record* r = pbx_info_writable(p, pbx_info_port_unit(p, 0));
    r->extension[2] = 77;
    // An adapter in its packed form: storing must put the 9 back into element 2 and must not write
    // the 16 to element 13.
    r->phone_type[2] = 0x0910;
    r->handset_port[2] = 9;
    pbx_info_sync_pool_tables(p);
    EXPECT_EQ(pbx_hw_byte(p, 10, 0, 2), 77);
    EXPECT_EQ(pbx_hw_byte(p, 10, 2, 2), 9);
    EXPECT_EQ(pbx_hw_byte(p, 10, 13, 2), 0);  // an adapter named by element 2 alone
    EXPECT_EQ(pbx_hw_byte(p, 10, 1, 2), 0);
    EXPECT_EQ(pbx_hw_byte(p, 10, 18, 2), 9);  // format 70 has "dect_hs_port"
    EXPECT_TRUE(cfgp_find(p, 2, 10, 0)->flags & CFG_CHANGED);
    // Ports outside the units must keep their values and must not be marked as changed either.
    for (int port : {9, 12, 114}) {
        EXPECT_EQ(pbx_hw_byte(p, 10, 0, port), 40 + port) << port;
        EXPECT_EQ(pbx_hw_byte(p, 10, 1, port), 50 + port) << port;
        EXPECT_FALSE(cfgp_find(p, port, 10, 0)->flags & CFG_CHANGED) << port;
    }
    pbx_set_features(p);
    // Loading again must give the same packed value, so storing and loading undo each other.
    EXPECT_EQ(pbx_info_port_unit(p, 0)->phone_type[2], 0x0910);
    // Zeros of ports without elements create nothing.
    EXPECT_EQ(cfgp_find(p, 3, 10, 0), nullptr);
}

TEST_F(PhonePorts, UnitOverflowEndsConsistently) {
    // 2659 makes three units; fifteen of them need 45 of the 40 records.
    pool_ptr pool =
        pool_with_slots({2659, 2659, 2659, 2659, 2659, 2659, 2659, 2659, 2659, 2659, 2659, 2659, 2659, 2659, 2659});
    cfg_pool* p = pool.get();
    cfgp_set_byte(p, 10, 0, 104, 66, 0);  // port of the last unit made (slot 13)
    pbx_set_features(p);
    // Slots 0 to 12 take 39 records, and slot 13 gets the last one for its first unit at port 104,
    // which is 13 times 8. Slot 14 gets nothing, so its row stays at 255.
    EXPECT_EQ(p->range_ok, 0);
    EXPECT_EQ(units(p).size(), 40u);
    const pbx_port_unit_record* last = pbx_info_port_unit(p, 39);
    EXPECT_EQ(last->slot, 13);
    EXPECT_EQ(last->first_port, 104);
    EXPECT_EQ(last->extension[0], 66);  // port data loaded also after the fault
    EXPECT_EQ(pbx_info_get(p)->slot_phone_ports[13][0], 104);
    EXPECT_EQ(pbx_info_get(p)->slot_phone_ports[14][0], 255);
    EXPECT_EQ(pbx_count(p, "has_analog"), 4);
    // Storing must still work on a table that was cut short.
    pbx_info_sync_pool_tables(p);
    EXPECT_EQ(pbx_hw_byte(p, 10, 0, 104), 66);
}

TEST_F(PhonePorts, DectBaseStations) {
    pool_ptr pool = make_pool("M745", 67);  // two single-cell stations from port 92
    cfg_pool* p = pool.get();
    // Switches the base stations on; the last part of this test clears it again and the station
    // unit disappears.
    cfgp_set_byte(p, 0, 27, 0, 1, 0);
    cfgp_set_byte(p, 44, 1, 0, 255, 0);
    cfgp_set_byte(p, 44, 2, 0, 255, 0);
    // The first station has 255 in elements 1 and 2 and counts as not registered. The second has 3
    // in element 1 and counts as registered.
    cfgp_set_byte(p, 44, 1, 1, 3, 0);
    pbx_set_features(p);
    std::vector<Unit> got = units(p);
    // With fewer than two units the index size() - 2 would wrap around to a huge number.
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[got.size() - 2], (Unit{16, 0, 1, 0x20, 0, 92, 8, all(8, 8)}));
    // Eight ports follow the eight of the first station, so this one starts at 92 + 8 = 100.
    EXPECT_EQ(got.back(), (Unit{16, 1, 2, 0x20, 0, 100, 8, all(8, 8)}));
    EXPECT_EQ(pbx_info_port_unit(p, int(got.size()) - 2)->not_registered, 1);
    EXPECT_EQ(pbx_info_port_unit(p, int(got.size()) - 1)->not_registered, 0);
    EXPECT_EQ(pbx_feature(p, "dect"), 1);
    EXPECT_EQ(pbx_count(p, "has_dect"), 0x20);

    // Multicell: one station unit of 16 ports.
    p->version = 70;
    cfgp_set_byte(p, 0, 29, 0, 1, 0);
    pbx_set_features(p);
    EXPECT_EQ(units(p).back(), (Unit{16, 0, 255, 0x20, 0, 92, 16, all(8, 16)}));
    // Without the switch in module 0 there is no station.
    cfgp_set_byte(p, 0, 27, 0, 0, 0);
    pbx_set_features(p);
    EXPECT_NE(units(p).back().slot, 16);
}

TEST_F(PhonePorts, KeyboxMap) {
    pool_ptr pool = pool_with_slots({32});
    cfg_pool* p = pool.get();
    // A keybox element holds two bytes, the phone port and the position at that port; its index is
    // the number of the box.
    auto keybox = [&](int b, int port, int position) {
        const uint8_t bytes[2] = {uint8_t(port), uint8_t(position)};
        cfgp_set_bytes(p, 47, 0, b, bytes, 2, 0);
    };
    keybox(0, 5, 1);
    keybox(1, 116, 0);  // no such port: ignored
    keybox(2, 5, 3);
    keybox(3, 255, 0);
    keybox(4, 7, 0);
    pbx_set_features(p);
    // The map is read the other way round, from port and position to box: port 5 has box 0 at
    // position 1 and box 2 at position 3, and 255 marks a free position.
    EXPECT_EQ(std::vector<uint8_t>(pbx_info_port_keyboxes(p, 5), pbx_info_port_keyboxes(p, 5) + 4),
              (std::vector<uint8_t>{255, 0, 255, 2}));
    EXPECT_EQ(pbx_info_port_keyboxes(p, 7)[0], 4);
    EXPECT_EQ(p->range_ok, 1);
    // Asking for an invalid port gives null and clears range_ok, so the check that the build
    // itself was clean has to come before this call.
    EXPECT_EQ(pbx_info_port_keyboxes(p, 116), nullptr);
    EXPECT_EQ(p->range_ok, 0);

    // A position above 3 ends the map there.
    keybox(3, 6, 4);
    pbx_set_features(p);
    EXPECT_EQ(p->range_ok, 0);
    EXPECT_EQ(pbx_info_port_keyboxes(p, 5)[3], 2);
    EXPECT_EQ(pbx_info_port_keyboxes(p, 7)[0], 255);
}

TEST_F(PhonePorts, PortLookups) {
    pool_ptr pool = pool_with_slots({63, 48, 32});  // UP units at 8 and 10, analogue from 16
    cfg_pool* p = pool.get();
    cfgp_set_byte(p, 10, 13, 17, 19, 0);
    cfgp_set_byte(p, 10, 13, 18, 19, 0);
    pbx_set_features(p);
    int index = -1, unit = -1;
    // Module 48 makes units at ports 8 and 10 with two ports each, so port 11 is index 1 of unit
    // 1.
    EXPECT_EQ(pbx_info_port_unit_of_port(p, 11, &index, &unit), pbx_info_port_unit(p, 1));
    EXPECT_EQ(index, 1);
    EXPECT_EQ(unit, 1);
    index = unit = -1;
    EXPECT_EQ(pbx_info_port_unit_of_port(p, 12, &index, &unit), nullptr);
    // On a miss the index is left alone, yet the unit is set to 0. Callers must go by the returned
    // pointer and not by these outputs.
    EXPECT_EQ(index, -1);
    EXPECT_EQ(unit, 0);
    // Searches by kind and position; -1 accepts any position and so gives the first unit of that
    // kind.
    EXPECT_EQ(pbx_info_find_port_unit(p, 1, -1), pbx_info_port_unit(p, 0));
    EXPECT_EQ(pbx_info_find_port_unit(p, 1, 1), pbx_info_port_unit(p, 1));
    EXPECT_EQ(pbx_info_find_port_unit(p, 0, 0), nullptr);  // nothing behind the end mark
    // The bits 1 and 4 of the two sorts of unit combined.
    EXPECT_EQ(pbx_info_phone_kinds_present(p), 5);

    // Ports 17 and 18 are analogue and have phone type 19, which makes them system telephones.
    // Port 16 is analogue too but has no type and is not counted.
    EXPECT_EQ(pbx_info_count_analog_systels(p), 2);
    EXPECT_EQ(pbx_info_port_is_analog_systel(p, 17), 1);
    EXPECT_EQ(pbx_info_port_is_systel(p, 17), 1);
    EXPECT_EQ(pbx_info_port_is_systel(p, 16), 0);
    pbx_info_edit(p)->port_kinds[8] = PBX_PORT_DSYSTEL;
    pbx_info_edit(p)->port_kinds[16] = PBX_PORT_ANALOGUE;
    EXPECT_EQ(pbx_info_port_is_systel(p, 8), 1);
    EXPECT_EQ(pbx_info_port_key_count(p, 8), 40);
    EXPECT_EQ(pbx_info_port_key_count(p, 16), 84);

    // Phone types: typed with "phone_type", else by the port kind.
    EXPECT_EQ(pbx_info_phone_type(p, 17), 19);
    EXPECT_EQ(pbx_info_phone_type(p, 8), 0);
    EXPECT_EQ(pbx_info_phone_type(p, 40), 16);
    // Without this feature the stored type is not used: port 8 becomes type 3 and port 17 type 4,
    // both from the kind of port.
    p->features.set_int("phone_type", 0);
    EXPECT_EQ(pbx_info_phone_type(p, 8), 3);
    EXPECT_EQ(pbx_info_phone_type(p, 17), 4);
    // Goes from the port to its type, here 3, and then to the capability; the table of
    // capabilities below also gives 10 for type 3 and capability 19.
    EXPECT_EQ(pbx_info_port_can(p, 8, 19), 10);
    EXPECT_EQ(p->range_ok, 1);
}

// The label joins the port kind in hexadecimal with a number counted from 1. Index 2 on the M760
// gives 3, while index 0 on the M910 also gives 3 because two fixed ports come first.
TEST_F(PhonePorts, PortLabels) {
    struct Case {
        const char* model;
        int version, unit, index;
        const char* text;
    } cases[] = {
        {"M910", 55, 0, 0, "cfg_phone_port_val_0x01 3"},  // on-board ports after the fixed ones
        {"M530", 55, 0, 3, "cfg_phone_port_val_0x20 8"},
        {"M760", 55, 0, 2, "cfg_phone_port_val_0x01 3"},
    };
    set_variant(1, 0, 1, 0);  // the M530 is a legacy model
    for (const Case& c : cases) {
        pool_ptr pool = make_pool(c.model, c.version);
        pbx_set_features(pool.get());
        nv::safe_string text;
        // Text already in the string must survive, since the label is appended.
        text.append("> ");
        pbx_info_port_label(pool.get(), c.unit, text, c.index);
        EXPECT_EQ(text.str(), std::string("> ") + c.text) << c.model;
    }
    // A unit elsewhere on the M910 counts from 1.
    pool_ptr pool = make_pool("M910", 55);
    const uint16_t codes[4] = {60931, 60626, 63, 63};
    std::copy(codes, codes + 4, pool->slot_modules);
    // The codes are written straight into the slot array, so the number of slots has to be set
    // along with them.
    pool->module_count = 4;
    pbx_set_features(pool.get());
    nv::safe_string text;
    pbx_info_port_label(pool.get(), 1, text, 1);
    EXPECT_EQ(text.str(), "cfg_phone_port_val_0x04 2");
}

// Some capabilities answer yes or no, others give a number, such as 8, 4 or 5 for capability 3.
// The feature "phone_type" can change the answer for the same type: type 9 gives 12 for capability
// 14 with it and 6 without. An unknown capability such as -1 gives 0.
TEST_F(PhonePorts, PhoneTypeCapabilities) {
    struct Case {
        int typed;  // feature "phone_type"
        int type, capability, expected;
    } cases[] = {
        {0, 3, 0, 1},   {1, 3, 0, 0},   {1, 41, 0, 1},  {1, 9, 1, 1},   {1, 10, 1, 0},  {1, 9, 2, 1},   {1, 13, 2, 1},
        {1, 3, 2, 0},   {0, 3, 3, 8},   {1, 34, 3, 8},  {1, 8, 3, 4},   {1, 3, 3, 5},   {0, 3, 4, 2},   {1, 33, 4, 2},
        {1, 40, 4, 1},  {1, 41, 5, 1},  {1, 5, 5, 0},   {1, 18, 6, 1},  {1, 4, 6, 0},   {1, 3, 7, 1},   {1, 12, 7, 0},
        {1, 4, 8, 1},   {1, 3, 8, 0},   {1, 10, 9, 1},  {1, 9, 9, 0},   {1, 9, 10, 1},  {1, 34, 11, 1}, {1, 11, 11, 0},
        {1, 16, 12, 0}, {1, 0, 12, 1},  {1, 19, 13, 1}, {1, 3, 13, 2},  {1, 9, 14, 12}, {0, 9, 14, 6},  {1, 7, 14, 6},
        {1, 18, 15, 1}, {1, 12, 15, 0}, {1, 3, 16, 0},  {1, 40, 16, 1}, {1, 33, 17, 1}, {1, 40, 17, 0}, {1, 12, 18, 3},
        {1, 19, 18, 1}, {1, 3, 18, 2},  {1, 3, 19, 10}, {1, 19, 19, 6}, {1, 19, 20, 1}, {1, 5, 20, 0},  {1, 5, 21, 0},
        {1, 5, -1, 0},
    };
    pool_ptr pool = pool_with_slots({}, 70);  // "kt44_wc", "large_clock", 12 S0 columns
    pbx_set_features(pool.get());
    for (const Case& c : cases) {
        pool->features.set_int("phone_type", c.typed);
        EXPECT_EQ(pbx_info_phone_type_can(pool.get(), c.type, c.capability), c.expected)
            << "type " << c.type << " capability " << c.capability << " typed " << c.typed;
    }
    // Both checks below gave 1 in the table. With the features off they give 0, so the answer
    // depends on the pool and not on the phone type alone.
    pool->features.set_int("kt44_wc", 0);
    pool->features.set_int("large_clock", 0);
    EXPECT_EQ(pbx_info_phone_type_can(pool.get(), 13, 2), 0);
    EXPECT_EQ(pbx_info_phone_type_can(pool.get(), 33, 17), 0);
}

// The bits do not follow the type numbers: type 12 has 0x100 but type 13 has 0x80, so a shift by
// the type would be wrong. Types 16 and 0 have no bit and leave a mask unchanged.
TEST_F(PhonePorts, PhoneTypeBits) {
    const std::pair<int, uint32_t> bits[] = {
        {3, 0x1},     {4, 0x2},     {5, 0x4},      {6, 0x8},      {9, 0x10},     {10, 0x20},  {11, 0x40},
        {13, 0x80},   {12, 0x100},  {7, 0x200},    {17, 0x400},   {18, 0x800},   {8, 0x1000}, {32, 0x2000},
        {33, 0x4000}, {34, 0x8000}, {40, 0x10000}, {41, 0x20000}, {19, 0x40000}, {16, 0},     {0, 0}};
    for (auto [type, bit] : bits)
        EXPECT_EQ(pbx_info_phone_type_bit(type), bit) << type;
}

}  // namespace
