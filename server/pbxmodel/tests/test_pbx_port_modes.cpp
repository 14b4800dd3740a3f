/*
 * Checks port modes, slot and module settings, DECT stations, VIO groups, bus objects, timers,
 * keyboxes and phone rights against hand-built pools. A test makes a pool with chosen slot
 * modules, writes raw elements into it and then queries it. Where an answer depends on derived
 * tables or features, pbx_set_features runs after the raw elements are written and before the
 * first query. Tests that care about marking call cfgp_clear_flags after the set-up, so a later
 * change flag can only come from the call under test. Out-of-range positions are told from a real
 * 0 by the pool's range_ok.
 */
#include "server/pbxmodel/pbx_port_modes.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/sfl/sfl_mem.h"
#include "server/pbxmodel/pbx_hw_access.h"
#include "server/pbxmodel/pbx_slots.h"
#include "server/pbxmodel/tests/pbx_hw_test_support.h"

namespace {

using PortModes = PbxHardware;

// Returns all eight mode bytes of a slot, widened to int so they compare directly with plain int
// lists.
std::vector<int> modes_of(const cfg_pool* pool, int slot) {
    uint8_t m[8];
    cfgp_get_bytes(pool, 6, 0, slot, m, 8);
    return std::vector<int>(m, m + 8);
}

// The list is taken by value so it can be padded here: {2, 3, 3, 7} is stored as eight bytes with
// four trailing zeros.
void set_modes(cfg_pool* pool, int slot, std::vector<uint8_t> modes) {
    modes.resize(8);
    cfgp_set_bytes(pool, 6, 0, slot, modes.data(), 8, 0);
}

TEST_F(PortModes, ReadingCreatesTheDefaultsWithoutMarkingThem) {
    pool_ptr pool = pool_with_slots({63});
    cfg_pool* p = pool.get();
    pbx_set_features(p);
    cfgp_clear_flags(p);
    // The first read of slot 3 has to supply the whole default list, yet the pool must still count
    // as unchanged; otherwise merely looking at a mode would cause something to be sent.
    EXPECT_EQ(pbx_info_port_mode(p, 3, 1), 3);
    EXPECT_EQ(modes_of(p, 3), (std::vector<int>{2, 3, 3, 7, 0, 0, 0, 0}));
    EXPECT_EQ(cfgp_is_changed(p), 0);
    EXPECT_EQ(pbx_info_port_mode(p, 3, 3), 7);
    EXPECT_EQ(p->range_ok, 1);
    // Positions run from 0 to 7. Position 8 also returns 0, like the unused positions 4 to 7, so
    // only range_ok shows that the request was out of range.
    EXPECT_EQ(pbx_info_port_mode(p, 3, 8), 0);
    EXPECT_EQ(p->range_ok, 0);
}

TEST_F(PortModes, SettingAModePropagates) {
    // A new mode is carried to later positions within the first four and never to earlier ones.
    // Setting position 2 of six 3s to 2 changes positions 2 and 3 only. Ports holding 7 or 0 do
    // not follow: {3, 3, 7, 3} set to 12 at position 0 gives {12, 12, 7, 12}. With no element
    // stored, the list starts as zeros, not as the defaults a read would create.
    struct Case {
        std::vector<uint8_t> before;  // empty: no element
        int position, mode;
        std::vector<int> after;
        int result;
    } cases[] = {
        {{2, 3, 3, 7}, 1, 2, {2, 2, 2, 7}, 1},
        {{2, 2, 2, 7}, 1, 2, {2, 2, 2, 7}, 0},
        {{2, 3, 3, 7}, 0, 12, {12, 12, 12, 7}, 1},
        {{3, 3, 7, 3}, 0, 12, {12, 12, 7, 12}, 1},
        {{3, 3, 3, 3, 3, 3}, 2, 2, {3, 3, 2, 2, 3, 3}, 1},  // only the first four ports follow
        {{2, 3, 3, 7}, 3, 3, {2, 3, 3, 3}, 1},
        {{}, 0, 2, {2, 0, 0, 0}, 1},
    };
    for (const Case& c : cases) {
        pool_ptr pool = pool_with_slots({63});
        cfg_pool* p = pool.get();
        if (!c.before.empty())
            set_modes(p, 1, c.before);
        cfgp_clear_flags(p);
        EXPECT_EQ(pbx_info_set_port_mode(p, 1, c.position, c.mode), c.result);
        // The expected lists name only the leading ports, so a copy is padded to the eight values
        // modes_of returns.
        std::vector<int> after = c.after;
        after.resize(8);
        EXPECT_EQ(modes_of(p, 1), after);
        // The result doubles as the expected change flag: setting the mode a port already has
        // returns 0 and must leave the pool unmarked.
        EXPECT_EQ(cfgp_is_changed(p), c.result) << "a changed mode is sent to the PBX";
    }
    pool_ptr pool = pool_with_slots({63});
    EXPECT_EQ(pbx_info_set_port_mode(pool.get(), 1, 8, 2), 0);
    EXPECT_EQ(pool->range_ok, 0);
}

TEST_F(PortModes, PortCountsOfModules) {
    // For slot 0 the set bits of the variant are its ports of type 3 and the rest of the four are
    // type 2: 0x7 has three bits set, giving 3 and 1. Slot 1 is counted from its stored modes {2,
    // 3, 3, 7} instead.
    pool_ptr pool = pool_with_slots({183, 2736, 60736, 149});  // 183: code 176 with variant 0x7
    cfg_pool* p = pool.get();
    set_modes(p, 1, {2, 3, 3, 7});
    pbx_set_features(p);
    struct Case {
        int slot, type, count;
    } cases[] = {
        {0, 3, 3}, {0, 2, 1}, {0, 7, 0}, {1, 3, 2}, {1, 2, 1}, {1, 7, 1}, {1, 12, 0}, {2, 7, 4}, {2, 3, 0}, {3, 3, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pbx_info_slot_port_count(p, c.slot, c.type), c.count) << c.slot << " " << c.type;
    // Type 3 adds up to 3 + 2 and type 7 to 1 + 4 over the slots.
    EXPECT_EQ(pbx_info_port_count_all_slots(p, 3), 5);
    EXPECT_EQ(pbx_info_port_count_all_slots(p, 7), 5);
    // The variant is changed in the derived table itself, without another derivation, and the
    // counts follow at once. 0x5 has two bits set, so the split becomes 2 and 2.
    pbx_info_writable(p, pbx_info_slot_table(p))->slot_variant[0] = 0x5;
    EXPECT_EQ(pbx_info_slot_port_count(p, 0, 3), 2);
    EXPECT_EQ(pbx_info_slot_port_count(p, 0, 2), 2);

    // Support is decided by module code and type alone, without a pool. It is independent of
    // counting: slot 1 holds code 2736 and counted one port of type 7, although 2736 does not
    // support 7.
    EXPECT_EQ(pbx_info_module_supports(176, 2), 1);
    EXPECT_EQ(pbx_info_module_supports(176, 4), 0);
    EXPECT_EQ(pbx_info_module_supports(2736, 6), 1);
    EXPECT_EQ(pbx_info_module_supports(2736, 7), 0);
    EXPECT_EQ(pbx_info_module_supports(2736, 0), 0);
    EXPECT_EQ(pbx_info_module_supports(144, 2), 0);
}

TEST_F(PortModes, ModuleSettings) {
    pool_ptr pool = pool_with_slots({176, 2736, 60736, 144, 176});
    cfg_pool* p = pool.get();
    // The bytes differ so that a result of 9 proves the second one is read. Settings of slot n lie
    // in module 55 + n, and the element depends on the module code: 13 for 176, 33 for 2736.
    const uint8_t two[2] = {1, 9};
    cfgp_set_bytes(p, 55, 13, 0, two, 2, 0);  // slot 0, code 176
    cfgp_set_bytes(p, 56, 33, 0, two, 2, 0);  // slot 1, code 2736
    cfgp_set_data(p, 57, 33, 0, 1, "\x05");   // slot 2: one byte only
    cfgp_set_bytes(p, 58, 33, 0, two, 2, 0);  // slot 3: not a LAN module
    cfgp_set_bytes(p, 57, 20, 0, two, 2, 0);  // extension of slot module 2
    pbx_set_features(p);
    EXPECT_EQ(pbx_info_isdn_module_setting(p, 0), 9);
    EXPECT_EQ(pbx_info_isdn_module_setting(p, 1), 0);
    // Slot 4 has the right code but no settings element, which reads as 0, just as the one-byte
    // element of slot 2 does.
    EXPECT_EQ(pbx_info_isdn_module_setting(p, 4), 0);
    EXPECT_EQ(pbx_info_module_setting(p, 1), 9);
    EXPECT_EQ(pbx_info_module_setting(p, 2), 0);
    EXPECT_EQ(pbx_info_module_setting(p, 3), 0);
    EXPECT_EQ(pbx_info_lan_module_setting(p, 0), 9);
    EXPECT_EQ(pbx_info_lan_module_setting(p, 1), 9);
    EXPECT_EQ(pbx_info_slot_extension(p, 2), 9);
    EXPECT_EQ(pbx_info_slot_extension(p, 0), 0);
}

TEST_F(PortModes, DectStations) {
    pool_ptr none = pool_with_slots({63});
    pbx_set_features(none.get());
    ASSERT_EQ(pbx_count(none.get(), "#dect_station"), 0);
    // With 0 the question is whether all stations in use are registered, with 1 whether at least
    // one is. Without stations the first holds trivially and the second does not.
    EXPECT_EQ(pbx_info_dect_stations_registered(none.get(), 0), 1);
    EXPECT_EQ(pbx_info_dect_stations_registered(none.get(), 1), 0);

    pool_ptr pool = make_pool("M745", 70);  // four stations
    cfg_pool* p = pool.get();
    cfgp_set_byte(p, 44, 7, 0, 0x02, 0);  // station 0 registered
    cfgp_set_byte(p, 44, 1, 1, 255, 0);   // station 1 not in use
    cfgp_set_byte(p, 44, 2, 1, 255, 0);
    cfgp_set_byte(p, 44, 1, 3, 255, 0);  // station 3 not in use
    cfgp_set_byte(p, 44, 2, 3, 255, 0);
    pbx_set_features(p);
    ASSERT_EQ(pbx_count(p, "#dect_station"), 4);
    EXPECT_EQ(pbx_info_dect_stations_registered(p, 1), 1);
    EXPECT_EQ(pbx_info_dect_stations_registered(p, 0), 0);  // station 2 counts and is not registered
    // Station 2 was the only one in use without the 0x02 bit. 0x03 contains it, so now all
    // stations in use are registered.
    cfgp_set_byte(p, 44, 7, 2, 0x03, 0);
    EXPECT_EQ(pbx_info_dect_stations_registered(p, 0), 1);

    EXPECT_EQ(pbx_info_dect_multicell(p), 0);
    cfgp_set_byte(p, 0, 29, 0, 2, 0);
    EXPECT_EQ(pbx_info_dect_multicell(p), 2);
    // The stored value 2 is still there; with the feature at 0 it is no longer reported.
    p->features.set_int("dect_multicell", 0);
    EXPECT_EQ(pbx_info_dect_multicell(p), 0);
}

TEST_F(PortModes, VioGroups) {
    pool_ptr pool = pool_with_slots({63});
    cfg_pool* p = pool.get();
    auto item = [&](int i, int type, int group_of_bit, int bit, int group) {
        cfgp_set_byte(p, 69, 1, i, uint8_t(type), 0);
        cfgp_set_byte(p, 69, 4, i, uint8_t(group_of_bit), 0);
        cfgp_set_byte(p, 69, 5, i, uint8_t(bit), 0);
        cfgp_set_byte(p, 69, 8, i, uint8_t(group), 0);
    };
    item(0, 1, 3, 9, 2);
    item(1, 2, 3, 33, 2);  // bit 33 & 31 = 1
    item(2, 2, 4, 0, 4);
    item(3, 1, 3, 31, 5);  // group 5 is outside the 5 asked for
    item(4, 3, 0, 0, 1);   // type 3 is no kind
    pbx_set_features(p);
    uint8_t bits[4];
    // Bit n lands in byte n / 8: bit 9 gives 0x02 in byte 1, bit 33 wraps to 1 and gives 0x02 in
    // byte 0, and bit 31 gives 0x80 in byte 3. Item 2 belongs to group 4 and adds nothing.
    EXPECT_EQ(pbx_info_vio_group_bits(p, 3, bits), 24);
    EXPECT_EQ(std::vector<int>(bits, bits + 4), (std::vector<int>{0x02, 0x02, 0, 0x80}));
    uint8_t kinds[5];
    EXPECT_EQ(pbx_info_vio_group_kinds(p, kinds, 5), 24);
    // 255 means no kind was found. Items 0 and 1 both name group 2, and the entry is 1, the type
    // of item 0.
    EXPECT_EQ(std::vector<int>(kinds, kinds + 5), (std::vector<int>{255, 255, 1, 255, 2}));
}

TEST_F(PortModes, BuildingBusObjects) {
    pool_ptr pool = pool_with_slots({63}, 55);  // 32 objects
    cfg_pool* p = pool.get();
    uint8_t object[36] = {};
    object[4] = 0xAB;
    object[31] = 0x34;  // second address 0x1234
    object[32] = 0x12;
    cfgp_set_bytes(p, 74, 0, 3, object, sizeof object, 0);
    pbx_set_features(p);
    const uint8_t* found = pbx_info_find_eib_object(p, 0x1234);
    ASSERT_NE(found, nullptr);
    // The returned pointer starts at byte 4 of the stored record, not at its beginning. The
    // address is kept low byte first, so 0x3412 must not match.
    EXPECT_EQ(found[0], 0xAB);
    EXPECT_EQ(pbx_info_find_eib_object(p, 0x3412), nullptr);
    EXPECT_EQ(pbx_info_find_eib_object(p, 0), nullptr);
    EXPECT_EQ(pbx_info_find_eib_object(nullptr, 0x1234), nullptr);
}

TEST_F(PortModes, TimerGroups) {
    pool_ptr pool = pool_with_slots({63}, 55);  // 20 timers, 20 groups
    cfg_pool* p = pool.get();
    auto timer = [&](int t, int active, int group) {
        uint8_t record[40] = {};
        record[0] = uint8_t(t + 1);
        record[26] = uint8_t(active);
        record[37] = uint8_t(group);
        cfgp_set_bytes(p, 42, 0, t, record, sizeof record, 0);
    };
    timer(0, 0, 2);
    timer(1, 1, 2);
    timer(2, 1, 25);
    timer(3, 1, 19);
    pbx_set_features(p);
    const uint8_t** all = pbx_info_timer_groups(p, 0);
    ASSERT_NE(all, nullptr);
    // Timers 0 and 1 both name group 2 and the first one is kept. Byte 0 holds the timer number
    // plus one, so 1 identifies timer 0. Timer 2 names group 25, beyond the 20 groups, while 19 is
    // the last valid one.
    EXPECT_EQ(all[2][0], 1);
    EXPECT_EQ(all[19][0], 4);
    EXPECT_EQ(all[0], nullptr);
    // The pointer table belongs to the caller and has to be released with sfl_block_free.
    sfl_block_free(all);
    const uint8_t** active = pbx_info_timer_groups(p, 1);
    // Counting active timers only, timer 0 drops out and group 2 falls to timer 1.
    EXPECT_EQ(active[2][0], 2);
    sfl_block_free(active);
}

TEST_F(PortModes, KeyboxExtension) {
    pool_ptr pool = pool_with_slots({32});
    cfg_pool* p = pool.get();
    const uint8_t on_port[2] = {5, 0}, on_nothing[2] = {255, 0};
    cfgp_set_bytes(p, 47, 0, 0, on_port, 2, 0);
    cfgp_set_bytes(p, 47, 0, 1, on_nothing, 2, 0);
    cfgp_set_byte(p, 10, 0, 5, 27, 0);
    pbx_set_features(p);
    // The lookup takes two steps: keybox 0 names port 5, and the extension of port 5 is 27. Keybox
    // 2 has no record at all and also gives 0.
    EXPECT_EQ(pbx_info_keybox_extension(p, 0), 27);
    EXPECT_EQ(pbx_info_keybox_extension(p, 1), 0);  // attached to nothing: no extension
    EXPECT_EQ(pbx_info_keybox_extension(p, 2), 0);
}

TEST_F(PortModes, FeatureCombinations) {
    // Each later pool differs from this one in a single point, module code 32 for 48 or 44 for 55,
    // and either is enough to switch both features off.
    pool_ptr systels = pool_with_slots({48}, 55);
    pbx_set_features(systels.get());
    EXPECT_EQ(pbx_info_has_call_rhythm(systels.get()), 1);
    EXPECT_EQ(pbx_info_has_mute_call(systels.get()), 1);
    pool_ptr analogue = pool_with_slots({32}, 55);
    pbx_set_features(analogue.get());
    EXPECT_EQ(pbx_info_has_call_rhythm(analogue.get()), 0);
    EXPECT_EQ(pbx_info_has_mute_call(analogue.get()), 0);
    pool_ptr old = pool_with_slots({48}, 44);  // no "call_rhythm_m", no "mute_call"
    pbx_set_features(old.get());
    EXPECT_EQ(pbx_info_has_call_rhythm(old.get()), 0);
    EXPECT_EQ(pbx_info_has_mute_call(old.get()), 0);
}

TEST_F(PortModes, DerivationKeepsThePhoneRightsThePbxSent) {
    pool_ptr pool = pool_with_slots({63}, 67);  // "phone_rights"
    cfg_pool* p = pool.get();
    cfgp_set_dword(p, 50, 8, 0, 2080, 0);
    cfgp_set_dword(p, 50, 8, 1, 0, 0);
    cfgp_set_dword(p, 50, 8, 2, 5, 0);
    cfgp_set_dword(p, 50, 8, 3, 0xFFFFFFFF, 0);
    cfgp_clear_flags(p);
    const std::vector<std::string> before = module_dump(p, {50});
    pbx_set_features(p);
    // Comparing the dump as well as the change flag catches a derivation that rewrites the rights
    // without marking them.
    EXPECT_EQ(module_dump(p, {50}), before);
    EXPECT_EQ(cfgp_is_changed(p), 0);
    EXPECT_EQ(pbx_info_reset_phone_rights(p), 1);  // value 5 is not known
    cfgp_set_dword(p, 50, 8, 2, 308, 0);
    EXPECT_EQ(pbx_info_reset_phone_rights(p), 0);
    // With the feature at 0 the call returns 0 whatever was just written.
    p->features.set_int("phone_rights", 0);
    cfgp_set_dword(p, 50, 8, 2, 7, 0);
    EXPECT_EQ(pbx_info_reset_phone_rights(p), 0);
}

}  // namespace
