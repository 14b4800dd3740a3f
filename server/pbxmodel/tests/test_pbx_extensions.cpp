// The extension map: flag bits, secondary numbers, handset links, the
// number plan's slot 0, module 13 default numbers and out-of-range numbers.
#include "server/pbxmodel/pbx_extensions.h"

#include <gtest/gtest.h>

#include <string>

#include "server/pbxmodel/pbx_phone_ports.h"
#include "server/pbxmodel/tests/pbx_tables_test_support.h"

namespace {

using Extensions = PbxHardware;

// Writes to module 10 with the port number as the index and each value cut to a byte. In the calls
// below, element 0 holds the port's number, 1 a second number and 13 the phone type.
void port(cfg_pool* p, int index, std::initializer_list<std::pair<int, int>> elements) {
    for (auto [element, value] : elements)
        cfgp_set_byte(p, 10, element, index, static_cast<uint8_t>(value), 0);
}

// Older numbering (first extension 11): a board with analogue system-phone
// ports 0, 1, analogue port 2 and digital system-phone ports 4, 5.
pool_ptr m760_47() {
    // With a module count of 5 instead of -1, the derivation keeps the slot codes written here for
    // this model and does not put in its defaults.
    pool_ptr pool = make_pool("M760", 47);
    pool->module_count = 5;
    pool->slot_modules[0] = 82;
    for (int s = 1; s < 5; ++s)
        pool->slot_modules[s] = 63;
    return pool;
}

TEST_F(Extensions, PortsGroupsAndSecondaryNumbers) {
    pool_ptr pool = m760_47();
    cfg_pool* p = pool.get();
    port(p, 0, {{0, 21}, {1, 22}, {13, 5}});   // 22 only as a second number
    port(p, 1, {{0, 25}});                     // phone type 0: an analogue phone
    // 21 is already the first number of port 0. The claim as a second number is dropped, so 21
    // must show neither the secondary bit nor the kind of port 2.
    port(p, 2, {{0, 23}, {1, 21}, {13, 19}});  // 21 is used already: stays as it is
    port(p, 4, {{0, 24}, {13, 5}});
    cfgp_set_byte(p, 28, 0, 3, 30, 0);
    cfgp_set_byte(p, 0, 5, 0, 31, 0);
    // The map is built from the elements the pool holds at this call, so everything above has to
    // be written first.
    pbx_set_features(p);
    ASSERT_EQ(pbx_feature(p, "sec_ext_no"), 1);
    ASSERT_EQ(pbx_info_first_extension(p, nullptr), 11);
    EXPECT_EQ(pbx_info_extension_flags(p, 21), PBX_EXT_ASYSTEL);
    // A second number takes the kind of its port and adds the secondary bit, so the value is a
    // combination of two flags.
    EXPECT_EQ(pbx_info_extension_flags(p, 22), PBX_EXT_ASYSTEL | PBX_EXT_SECONDARY);
    EXPECT_EQ(pbx_info_extension_flags(p, 23), PBX_EXT_ANALOGUE_SYSTEL);
    EXPECT_EQ(pbx_info_extension_flags(p, 24), PBX_EXT_DSYSTEL);
    EXPECT_EQ(pbx_info_extension_flags(p, 25), PBX_EXT_ANALOGUE);
    EXPECT_EQ(pbx_info_port_kind(p, 1), 1u);
    EXPECT_EQ(pbx_info_extension_flags(p, 30), PBX_EXT_GROUP);
    EXPECT_EQ(pbx_info_extension_flags(p, 31), PBX_EXT_SWITCHBOX);
    EXPECT_EQ(pbx_info_extension_flags(p, 40), PBX_EXT_FREE);
    EXPECT_EQ(pbx_info_extension_port(p, 21), 0);
    EXPECT_EQ(pbx_info_extension_port(p, 23), 2);
    // 22 exists only as a second number. It has flags but no port of its own, hence 255, while 21
    // on the same port gives 0.
    EXPECT_EQ(pbx_info_extension_port(p, 22), 255);
    EXPECT_EQ(pbx_info_port_kind(p, 4), 4u);
    uint8_t ports[4];
    ASSERT_EQ(pbx_info_ports_of_extension(p, 23, ports, 4), 1);
    EXPECT_EQ(ports[0], 2);
    // Has to come before the lookup of 10 below, because that call turns range_ok to 0 and nothing
    // in this test resets it.
    EXPECT_EQ(p->range_ok, 1);
    // Outside the slots: a range fault and 0.
    EXPECT_EQ(pbx_info_extension_flags(p, 10), 0u);
    EXPECT_EQ(p->range_ok, 0);
}

// Each number outside the slots has a valid neighbour from the same source: port 4 next to port 0,
// and index 1 next to index 0 of module 28. The fault is recorded, but the build goes on, so 21
// and 30 still get their flags.
TEST_F(Extensions, OneBadNumberDoesNotHideTheOthers) {
    pool_ptr pool = m760_47();
    cfg_pool* p = pool.get();
    port(p, 0, {{0, 5}});  // below the first extension
    port(p, 4, {{0, 21}, {13, 5}});
    cfgp_set_byte(p, 28, 0, 0, 200, 0);  // beyond the last slot
    cfgp_set_byte(p, 28, 0, 1, 30, 0);
    pbx_set_features(p);
    EXPECT_EQ(p->range_ok, 0);
    EXPECT_EQ(p->range_path, "pbx_info");
    EXPECT_EQ(pbx_info_extension_flags(p, 21), PBX_EXT_DSYSTEL);
    EXPECT_EQ(pbx_info_extension_flags(p, 30), PBX_EXT_GROUP);
}

TEST_F(Extensions, DectType18AndItsHandsetLink) {
    pool_ptr pool = pool_with_slots({63, 59});  // a DECT module in slot 1
    cfg_pool* p = pool.get();
    // The first derivation is needed only to learn where the ports of the DECT module start. The
    // second one, after the ports are written, builds the map that is checked.
    pbx_set_features(p);
    const pbx_port_unit_record* unit = pbx_info_find_port_unit(p, 1, -1);
    ASSERT_NE(unit, nullptr);
    // The port number is copied out here, and the record is not used again after the second
    // derivation.
    const int d = unit->first_port;
    port(p, d, {{0, 20}, {13, 18}});
    // The link acts on the port that is named, not on the one naming it: element 18 of port d + 1
    // holds d, so number 20 on port d becomes the linked one and 21 stays plain type 18.
    port(p, d + 1, {{0, 21}, {13, 18}, {18, d}});  // names the first port as its handset port
    port(p, d + 2, {{0, 22}, {13, 7}});
    port(p, d + 3, {{0, 23}, {13, 3}});
    pbx_set_features(p);
    ASSERT_EQ(pbx_feature(p, "phone_type"), 1);
    EXPECT_EQ(pbx_info_extension_flags(p, 20), PBX_EXT_DECT_18_LINKED);
    EXPECT_EQ(pbx_info_extension_flags(p, 21), PBX_EXT_DECT_18);
    EXPECT_EQ(pbx_info_extension_flags(p, 22), PBX_EXT_DECT);
    EXPECT_EQ(pbx_info_extension_flags(p, 23), PBX_EXT_HANDSET);
    EXPECT_EQ(pbx_info_port_kind(p, d + 3), 16u);
    // With the number plan slot 0 is never free.
    EXPECT_EQ(pbx_info_first_extension(p, nullptr), 0);
    EXPECT_EQ(pbx_info_get(p)->extension_flags[0], PBX_EXT_S0_DEFAULT);
}

TEST_F(Extensions, S0DefaultNumbers) {
    pool_ptr pool = m760_47();
    cfg_pool* p = pool.get();
    cfgp_set_byte(p, 9, 0, 0, 1, 0);   // on the internal S0 port
    cfgp_set_byte(p, 9, 1, 0, 25, 0);  // an ISDN device number
    pbx_set_features(p);
    ASSERT_GT(pbx_count(p, "#s0_int"), 0);
    int s0 = -1;
    // Takes the first record that sits in a slot, has bit 0x02 set and bit 0x40 clear, so the test
    // does not depend on a fixed port number.
    for (const pbx_s0_port_record& r : pbx_info_get(p)->s0_ports)
        if (r.slot != 255 && (r.flags & 0x02) && !(r.flags & 0x40)) {
            s0 = r.number;
            break;
        }
    ASSERT_GE(s0, 0);
    // 255 means "none": the pool gets 0, not marked for sending.
    cfgp_set_byte(p, 13, 0, s0, 255, 0);
    // The write above marks the element as changed. Clearing the flags first means that a
    // CFG_CHANGED found later could only come from the derivation.
    cfgp_clear_flags(p);
    pbx_set_features(p);
    // Starts at 1 so that a read which stores nothing cannot pass for the expected 0.
    uint8_t v = 1;
    cfgp_get_byte(p, 13, 0, s0, v, 1);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(cfgp_find(p, s0, 13, 0)->flags & CFG_CHANGED, 0);
    // A default number takes 0x400 unless an ISDN device has it.
    cfgp_set_byte(p, 13, 0, s0, 26, 0);
    pbx_set_features(p);
    EXPECT_EQ(pbx_info_extension_flags(p, 26), PBX_EXT_S0_DEFAULT);
    EXPECT_EQ(pbx_info_extension_flags(p, 25), PBX_EXT_ISDN);
    // The same element now names 25, which element (9, 1, 0) already gives to an ISDN device. The
    // device keeps the number and no default bit is added.
    cfgp_set_byte(p, 13, 0, s0, 25, 0);
    pbx_set_features(p);
    EXPECT_EQ(pbx_info_extension_flags(p, 25), PBX_EXT_ISDN);
}

TEST_F(Extensions, NumbersSlotsAndNames) {
    pool_ptr pool = m760_47();
    cfg_pool* p = pool.get();
    cfgp_set_string(p, 15, 0, 12, "Reception", 0);
    pbx_set_features(p);
    // At format 47 a slot and its number are equal. 11 and 124 are the ends of the accepted range,
    // and their neighbours 10 and 125 give 0.
    for (auto [slot, number] : {std::pair{11, 11}, {124, 124}, {10, 0}, {125, 0}, {0, 0}})
        EXPECT_EQ(pbx_info_extension_number(p, slot), number) << slot;
    ASSERT_NE(pbx_info_extension_name(p, 12), nullptr);
    EXPECT_STREQ(pbx_info_extension_name(p, 12), "Reception");
    EXPECT_EQ(pbx_info_extension_name(p, 125), nullptr);
    // Slots outside the range were asked for above, yet no fault is recorded: these two accessors
    // answer 0 or null quietly, unlike pbx_info_extension_flags.
    EXPECT_EQ(p->range_ok, 1);
}

TEST_F(Extensions, NumbersOfSettingsByFlag) {
    struct Case {
        const char* flag;  // flag or count that switches the source on
        int module, element, index;
        uint32_t bits;
    } cases[] = {
        {"bell", 0, 6, 0, PBX_EXT_BELL},
        {"am_active", 0, 20, 0, PBX_EXT_ANSWERING},
        {"remote_srv_extn", 26, 22, 0, PBX_EXT_REMOTE_SERVICE},
        {"eib", 75, 1, 3, PBX_EXT_EIB_SCENE},
        {"ais_menu", 67, 0, 3, PBX_EXT_AIS},
        {"batch_dial", 85, 0, 3, PBX_EXT_BATCH_DIAL},
    };
    // Every source is tried with its switch off and on, each time with number 40 in a new pool, so
    // a bit left by another case cannot help a check to pass.
    for (const Case& c : cases) {
        for (int on : {0, 1}) {
            pool_ptr pool = pool_with_slots({63});
            cfg_pool* p = pool.get();
            cfgp_set_byte(p, c.module, c.element, c.index, 40, 0);
            pbx_set_features(p);
            // All the switches are cleared in both dictionaries, since the table mixes features
            // with the count am_active. After that only the source under test can claim 40.
            for (const Case& other : cases) {
                p->features.set_int(other.flag, 0);
                p->counts.set_int(other.flag, 0);
            }
            (c.flag == std::string("am_active") ? p->counts : p->features).set_int(c.flag, on);
            p->counts.set_int("#eib_scenes", 4);
            p->counts.set_int("#ais_channels", 2);
            // Only the map is rebuilt. A full pbx_set_features would empty both dictionaries and
            // derive them again, losing the values set by hand above.
            pbx_info_build_extension_map(p);
            EXPECT_EQ(pbx_info_extension_flags(p, 40), on ? c.bits : PBX_EXT_FREE) << c.flag << on;
        }
    }
    // 255 is no remote service extension.
    pool_ptr pool = pool_with_slots({63});
    // Taken as a number, 255 would be outside the slots and record a range fault, as 200 does in
    // an earlier test. range_ok staying 1 shows that it is skipped.
    cfgp_set_byte(pool.get(), 26, 22, 0, 255, 0);
    pbx_set_features(pool.get());
    pool->features.set_int("remote_srv_extn", 1);
    pbx_info_build_extension_map(pool.get());
    EXPECT_EQ(pool->range_ok, 1);
}

}  // namespace
