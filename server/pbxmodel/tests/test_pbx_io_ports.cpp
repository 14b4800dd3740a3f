// Door, relay, sensor, VIO and building-bus items: the records of each
// module code, the VIO and building-bus limits, the module 22 assignment,
// the write-back with its table bound, relay numbers and labels.
#include "server/pbxmodel/pbx_io_ports.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "server/pbxmodel/pbx_phone_ports.h"
#include "server/pbxmodel/tests/pbx_tables_test_support.h"

namespace {

using IoPorts = PbxHardware;

// Each record as "slot.position#number type_id/item_type uses".
std::vector<std::string> records(const cfg_pool* p) {
    // Walks the table in its own order, so a comparison checks the sequence of the records as well
    // as their content. type_id and uses are printed in hexadecimal, the rest in decimal: "1.0#1
    // 34/2 f" is slot 1, position 0, number 1, type_id 0x34, item type 2 and uses 0x0f.
    std::vector<std::string> out;
    for (int k = 0; k < PBX_IO_PORTS; ++k) {
        const pbx_io_port_record* r = pbx_info_port_record(p, k);
        // The first record with this slot closes the table, and whatever lies behind it is no item
        // and must stay out of the list.
        if (r->slot == PBX_TABLE_END)
            break;
        char text[64];
        std::snprintf(text, sizeof text, "%d.%d#%d %x/%d %x", r->slot, r->position, r->number, r->type_id, r->item_type,
                      r->uses);
        out.emplace_back(text);
    }
    return out;
}

// A pool with the module in slot 1, derived; then the builder runs again
// with the given flags and counts.
pool_ptr with_module(int code, std::initializer_list<std::pair<const char*, int>> flags = {},
                     std::initializer_list<std::pair<const char*, int>> counts = {}) {
    pool_ptr pool = pool_with_slots({63, code});
    pbx_set_features(pool.get());
    // The overrides go in after pbx_set_features, which derives features itself, and before the
    // builder runs again, so that the records follow the test's values.
    for (auto [name, value] : flags)
        pool->features.set_int(name, value);
    for (auto [name, value] : counts)
        pool->counts.set_int(name, value);
    // A feature the caller did not name is switched off, so that it cannot add records to those of
    // the module under test.
    for (const char* name : {"vio", "eib_v2", "io_malfunc", "ab_tfe"})
        if (!std::count_if(flags.begin(), flags.end(), [&](auto& f) { return std::string(f.first) == name; }))
            pool->features.set_int(name, 0);
    pbx_info_build_door_io(pool.get());
    return pool;
}

// Each case gives the full record list in table order, then the features expected from it. A
// type_id other than 40 is the low byte of the module code: 2617 is 0xA39 and gives 39, 2604 is
// 0xA2C and gives 2c. The records with type_id 40 carry slot 0, although the module itself sits in
// slot 1.
TEST_F(IoPorts, RecordsOfEachModuleCode) {
    struct Case {
        int code;
        // Features set on top of the cleared ones. Code 130 appears twice for this reason: without
        // flags it has two records, with rm6xxx_door and can_alarm it has six, two of them with
        // the number 65535.
        std::vector<std::pair<const char*, int>> flags;
        std::vector<std::string> expected;
        int relay, alarm, door;
    } cases[] = {
        {35,
         {},
         {"1.0#1 23/1 11", "1.1#2 23/2 b", "1.2#1 23/3 3", "1.3#1 23/5 61", "1.3#2 23/5 61", "1.3#3 23/5 61",
          "1.3#4 23/5 61"},
         1,
         1,
         1},
        {53, {}, {"1.0#1 35/1 11", "1.1#2 35/2 f"}, 1, 0, 1},
        {52, {}, {"1.0#1 34/2 f", "1.1#2 34/2 b"}, 1, 0, 1},
        {112, {}, {"0.0#1 40/3 7", "0.1#2 40/2 f", "0.2#3 40/1 11"}, 1, 0, 1},
        {128, {}, {"0.0#1 40/3 3", "0.1#2 40/2 b"}, 1, 0, 1},
        {130, {}, {"0.0#1 40/3 3", "0.1#2 40/4 23"}, 1, 0, 1},
        {130,
         {{"rm6xxx_door", 1}, {"can_alarm", 1}},
         {"0.0#1 40/3 3", "0.1#2 40/4 23", "0.1#65535 40/7 21", "0.1#65535 40/7 21", "0.1#3 40/5 61", "0.1#4 40/5 61"},
         1,
         1,
         1},
        {229, {}, {"0.2#1 40/2 b", "0.1#2 40/7 21", "0.1#3 40/7 21"}, 1, 0, 1},
        {228, {{"sensor_hw", 1}}, {"0.0#1 40/3 3", "0.2#2 40/2 b", "0.1#3 40/5 61", "0.1#4 40/5 61"}, 1, 1, 1},
        {2617, {}, {"1.1#1 39/3 3", "1.3#2 39/5 41", "1.3#3 39/5 41"}, 1, 1, 0},
        {2604,
         {},
         {"1.3#1 2c/5 61", "1.3#2 2c/5 61", "1.3#3 2c/5 61", "1.3#4 2c/5 61", "1.0#1 2c/1 1", "1.1#2 2c/2 3",
          "1.2#3 2c/3 3"},
         1,
         1,
         1},
        {59, {}, {}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        pool_ptr pool = pool_with_slots({63, c.code});
        pbx_set_features(pool.get());
        cfg_pool* p = pool.get();
        // Seven features are cleared before the flags of the case are applied. In the other order
        // a flag such as sensor_hw would be lost again.
        for (const char* name : {"vio", "eib_v2", "io_malfunc", "ab_tfe", "rm6xxx_door", "can_alarm", "sensor_hw"})
            p->features.set_int(name, 0);
        for (auto [name, value] : c.flags)
            p->features.set_int(name, value);
        pbx_info_build_door_io(p);
        EXPECT_EQ(records(p), c.expected) << c.code;
        // The three features agree with the uses bits of the records listed: relay with 0x02,
        // alarm with 0x40, door with one of 0x08, 0x10 and 0x20. Module 2617 has uses 3 and 41, so
        // it has a relay and an alarm but no door.
        EXPECT_EQ(pbx_feature(p, "relay"), c.relay) << c.code;
        EXPECT_EQ(pbx_feature(p, "alarm"), c.alarm) << c.code;
        EXPECT_EQ(pbx_feature(p, "door"), c.door) << c.code;
        // The two timer flags have no column of their own, because timer 07 must follow the relay
        // feature and timer 0b the alarm feature.
        EXPECT_EQ(pbx_feature(p, "valid_timer_07"), c.relay) << c.code;
        EXPECT_EQ(pbx_feature(p, "valid_timer_0b"), c.alarm) << c.code;
        // An index outside a table clears range_ok, so this also shows that the walk in records()
        // stayed within bounds.
        EXPECT_EQ(p->range_ok, 1) << c.code;
    }
}

// With an active answering machine the first record of module 52 loses the use 0x04, relay with
// audio: 0x0f becomes 0x0b. The table above has the same record with the full 0x0f.
TEST_F(IoPorts, AnsweringMachineTakesTheRelayAudio) {
    pool_ptr pool = with_module(52, {}, {{"am_active", 1}});
    EXPECT_EQ(records(pool.get())[0], "1.0#1 34/2 b");
}

TEST_F(IoPorts, VioGroupsAreNotTakenByDoorIntercoms) {
    // A door intercom on an analogue port and two VIO groups, with two
    // groups allowed: both groups get their record.
    pool_ptr pool = pool_with_slots({63, 59});
    cfg_pool* p = pool.get();
    cfgp_set_byte(p, 71, 0, 0, 1, 0);
    // The arguments are entry, type and group. The group becomes the record's number, and the type
    // decides the rest: type 1 gives item type 5 with uses 41, type 2 gives item type 3 with uses
    // 81.
    vio_item(p, 0, 1, 3);
    vio_item(p, 1, 2, 4);
    vio_item(p, 2, 2, 4);     // group 4 again: no record, not counted
    vio_item(p, 3, 3, 6);     // type 3: no record
    vio_item(p, 4, 1, 7, 0);  // element 4 zero: no record
    // The features, with two VIO groups allowed and door intercoms on analogue ports.
    const auto set_features = [p] {
        // The limits and flags have to be set again after each run of pbx_set_features, which is
        // why they share one function with it.
        pbx_set_features(p);
        p->features.set_int("vio", 1);
        p->features.set_int("ab_tfe", 1);
        p->features.set_int("eib_v2", 0);
        p->features.set_int("io_malfunc", 0);
        p->counts.set_int("#vio_groups", 2);
        p->counts.set_int("#vio_items", 10);
    };
    // This first run is needed to find the first port of unit 0. The intercom can be entered only
    // once that port is known, and the second run then derives everything with it.
    set_features();
    // The first unit's first port as door intercom.
    const pbx_port_unit_record* unit = pbx_info_port_unit(p, 0);
    ASSERT_NE(unit, nullptr);
    cfgp_set_byte(p, 10, 2, unit->first_port, 9, 0);
    set_features();
    {
        // The capture ends with this block, so the message expected further down cannot come from
        // this run. An empty log shows that the intercom takes no group: counted as one, it would
        // make three against a limit of two.
        log_capture log;
        pbx_info_build_door_io(p);
        EXPECT_TRUE(log.details().empty());
    }
    const std::vector<std::string> got = records(p);
    ASSERT_EQ(got.size(), 3u);
    // The part before the space depends on where the port unit lies, so the comparison starts at
    // type_id.
    EXPECT_EQ(got[0].substr(got[0].find(' ')), " b0/16 11");
    EXPECT_EQ(got[1], "15.0#3 c0/5 41");
    EXPECT_EQ(got[2], "15.0#4 c0/3 81");
    EXPECT_EQ(pbx_count(p, "door_dtmf"), 1);
    EXPECT_EQ(pbx_count(p, "vio_active"), 1);
    // Group 4 is found although two items name it; group 6 is not, since its one item has type 3.
    EXPECT_NE(pbx_info_find_vio_entry(p, 4), nullptr);
    EXPECT_EQ(pbx_info_find_vio_entry(p, 6), nullptr);

    // One group allowed: the second is reported.
    p->counts.set_int("#vio_groups", 1);
    log_capture log;
    // The builder runs alone here, because set_features would put the limit back to 2. The
    // intercom and group 3 remain, which makes two records.
    pbx_info_build_door_io(p);
    EXPECT_EQ(records(p).size(), 2u);
    EXPECT_TRUE(log.has("text_vio_no_free_group"));
}

TEST_F(IoPorts, ItemLimitAndMalfunctionRange) {
    pool_ptr pool = pool_with_slots({63});
    cfg_pool* p = pool.get();
    eib_sensor(p, 0);
    eib_sensor(p, 1);
    eib_relay(p, 0);
    cfgp_set_byte(p, 68, 8, 0, 0, 0);  // 0 counts as 1
    pbx_set_features(p);
    for (const char* name : {"eib_v2", "io_malfunc"})
        p->features.set_int(name, 1);
    p->features.set_int("vio", 0);
    p->counts.set_int("#eib_objects", 4);
    p->counts.set_int("#vio_items", 3);  // the item counter starts at 1
    log_capture log;
    pbx_info_build_door_io(p);
    const std::vector<std::string> got = records(p);
    // With the counter starting at 1 and a limit of 3, the two sensors are taken at 1 and 2, and
    // the relay is refused at 3. The malfunction record is not subject to that limit and comes
    // third.
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], "14.0#1 c3/5 41");
    EXPECT_EQ(got[1], "14.0#2 c3/5 41");
    EXPECT_EQ(got[2], "15.0#65535 28/8 101");
    EXPECT_TRUE(log.has("text_too_many_vio_items"));
    // Index 8 is the bit position of 0x100 in the uses 101 of this record. The arrays of a record
    // hold one range for each use bit.
    EXPECT_EQ(pbx_info_port_record(p, 2)->range_max[8], 1);
    // The one relay was the item refused, so the relay feature stays off, while the two sensors
    // switch the alarm feature on.
    EXPECT_EQ(pbx_feature(p, "relay"), 0);
    EXPECT_EQ(pbx_feature(p, "alarm"), 1);
}

TEST_F(IoPorts, Module22Assignment) {
    pool_ptr pool = pool_with_slots({63, 35});
    cfg_pool* p = pool.get();
    door_relay_entry(p, 0, 1, 0, 35, 0, 2, 40);  // door, index 2 of 0..3
    door_relay_entry(p, 1, 1, 2, 35, 1, 5, 41);  // relay, index beyond 0..1: ignored
    door_relay_entry(p, 2, 1, 3, 35, 3, 3, 42);  // sensor of the third input record
    door_relay_entry(p, 3, 1, 1, 35, 2, 1, 43);  // relay switching audio
    // Element 23 belongs to entry 0, which names index 2, so the word must turn up in words23[2]
    // of the door and not in words23[0].
    cfgp_set_word(p, 22, 23, 0, 0x1234, 0);
    pbx_set_features(p);
    ASSERT_NE(pbx_count(p, "am_active"), 0);  // the module has an answering machine
    // Entry 3 asks for a relay with audio, a use the record lacks while an answering machine is
    // active, so the entry has no effect until the count is zeroed and the builder runs again.
    EXPECT_EQ(pbx_info_port_record(p, 1)->kind, PBX_KIND_UNASSIGNED);
    p->counts.set_int("am_active", 0);
    pbx_info_build_door_io(p);
    const pbx_io_port_record* door = pbx_info_writable(p, pbx_info_port_record(p, 0));
    EXPECT_EQ(door->kind, PBX_USE_DOOR);
    EXPECT_EQ(door->numbers[2], 40);
    EXPECT_EQ(door->words23[2], 0x1234);
    // An index out of range drops the entry as a whole; it is not moved to the nearest valid
    // index.
    EXPECT_EQ(pbx_info_port_record(p, 2)->kind, PBX_KIND_UNASSIGNED);
    EXPECT_EQ(pbx_info_port_record(p, 1)->kind, PBX_USE_RELAY_AUDIO);
    EXPECT_EQ(pbx_info_port_record(p, 1)->numbers[1], 43);
    EXPECT_EQ(pbx_feature(p, "ext_speaker_via_relay_audio"), 1);
    // The sensor of input 3 (record 5): the only input with a use gets relay number 1.
    EXPECT_EQ(pbx_info_port_record(p, 5)->kind, PBX_USE_SENSOR);
    EXPECT_EQ(pbx_info_port_record(p, 5)->relay_number, 1);
    // An input without a use takes no relay number and shows 255, so the numbering skips it.
    EXPECT_EQ(pbx_info_port_record(p, 3)->relay_number, 255);
    // The start value -1 proves that the call fills in the sub-item. Number 40 stands in
    // numbers[2] of the door, hence 2.
    int sub = -1;
    EXPECT_EQ(pbx_info_find_io_port_of_extension(p, 40, &sub), door);
    EXPECT_EQ(sub, 2);
}

TEST_F(IoPorts, RelayEntryMeetingARelayWithAudio) {
    // The pair the store writes for a relay switching audio gives kind 0x04
    // in either order; a further relay entry keeps that kind and fills the
    // sub-item it names.
    for (bool audio_first : {false, true}) {
        pool_ptr pool = pool_with_slots({63, 52});
        cfg_pool* p = pool.get();
        // The relay entry goes to number a and the audio entry to the other of 0 and 1, so the two
        // swap places between the rounds while the third entry stays last.
        const int a = audio_first ? 1 : 0;
        door_relay_entry(p, a, 1, 0, 52, 1, 0, 50);
        door_relay_entry(p, 1 - a, 1, 0, 52, 2, 1);
        door_relay_entry(p, 2, 1, 0, 52, 1, 1, 51);
        pbx_set_features(p);
        const pbx_io_port_record* r = pbx_info_writable(p, pbx_info_port_record(p, 0));
        EXPECT_EQ(r->kind, PBX_USE_RELAY_AUDIO) << audio_first;
        EXPECT_EQ(r->numbers[0], 50) << audio_first;
        EXPECT_EQ(r->numbers[1], 51) << audio_first;
    }
}

TEST_F(IoPorts, StoreWritesEntriesByKind) {
    pool_ptr pool = pool_with_slots({63, 53});
    cfg_pool* p = pool.get();
    // These entries name slot 9, position 9 and code 9, which match no module of the pool, so they
    // assign nothing but do fill the places the store has to overwrite.
    for (int e = 0; e < 6; ++e)
        door_relay_entry(p, e, 9, 9, 9, 6, 0, 60 + e);  // stale entries
    pbx_set_features(p);
    pbx_io_port_record* door = pbx_info_writable(p, pbx_info_port_record(p, 0));
    pbx_io_port_record* relay = pbx_info_writable(p, pbx_info_port_record(p, 1));
    door->kind = PBX_USE_DOOR;
    door->numbers[1] = 70;
    relay->kind = PBX_USE_RELAY_AUDIO;
    relay->numbers[0] = 71;
    pbx_info_store_door_relays(p);
    auto entry = [&](int e) {
        uint16_t w = 0;
        cfgp_get_word(p, 22, 0, e, w, 0);
        char text[48];
        // The word packs code, position and slot: 0x3501 is code 0x35, which is 53, position 0 and
        // slot 1, and 0x3511 is the same module at position 1. Use, index and number follow from
        // elements 1 to 3.
        std::snprintf(text, sizeof text, "%x u%d i%d n%d", w, pbx_hw_byte(p, 22, 1, e), pbx_hw_byte(p, 22, 2, e),
                      pbx_hw_byte(p, 22, 3, e));
        return std::string(text);
    };
    // A door takes four entries, one for each index, and those without a number are written with
    // 0. The relay with audio follows as a pair, use 1 at index 0 and use 2 at index 1.
    EXPECT_EQ(entry(0), "3501 u0 i0 n0");
    EXPECT_EQ(entry(1), "3501 u0 i1 n70");
    EXPECT_EQ(entry(3), "3501 u0 i3 n0");
    EXPECT_EQ(entry(4), "3511 u1 i0 n71");
    EXPECT_EQ(entry(5), "3511 u2 i1 n0");
    // The rest of the table is cleared.
    pbx_set_features(p);
    // Deriving again from the stored entries must give back the same kinds and numbers, which ties
    // the store to the reader.
    EXPECT_EQ(pbx_info_port_record(p, 0)->numbers[1], 70);
    EXPECT_EQ(pbx_info_port_record(p, 1)->kind, PBX_USE_RELAY_AUDIO);
    EXPECT_EQ(pbx_info_port_record(p, 1)->numbers[0], 71);
}

TEST_F(IoPorts, StoreNeverWritesPastTheTable) {
    pool_ptr pool = pool_with_slots({63, 53});
    cfg_pool* p = pool.get();
    pbx_set_features(p);
    p->counts.set_int("#door_relay", 5);
    pbx_io_port_record* door = pbx_info_writable(p, pbx_info_port_record(p, 0));
    pbx_io_port_record* relay = pbx_info_writable(p, pbx_info_port_record(p, 1));
    relay->kind = PBX_USE_RELAY;  // 2 entries
    door->kind = PBX_USE_DOOR;    // 4 entries: 6 in all
    // A malfunction record asking for far more entries than the table has.
    pbx_io_port_record* malfunction = pbx_info_writable(p, pbx_info_port_record(p, 2));
    *malfunction = *relay;
    malfunction->slot = 15;
    malfunction->type_id = 0x28;
    malfunction->kind = PBX_USE_MALFUNCTION;
    malfunction->range_max[8] = 255;
    // Module 53 has two records, so record 2 took the place of the end marker; slot 255 in the
    // next one closes the table again.
    pbx_info_edit(p)->io_ports[3].slot = 255;
    log_capture log;
    pbx_info_store_door_relays(p);
    // The message counts records, not entries: the door fills 0 to 3, then neither the relay with
    // two entries nor the malfunction record fits into the one place left.
    EXPECT_TRUE(log.has("2 door or relay items were not stored"));
    for (int e = 5; e < 300; ++e)
        ASSERT_EQ(cfgp_find(p, e, 22, 0), nullptr) << e;
    EXPECT_EQ(pbx_hw_byte(p, 22, 1, 0), 0);  // the door's four entries fitted
    EXPECT_EQ(pbx_hw_byte(p, 22, 2, 3), 3);
    // Entry 4 was free but stays empty, because a record is stored with all its entries or not at
    // all.
    EXPECT_EQ(cfgp_find(p, 4, 22, 0), nullptr);
}

TEST_F(IoPorts, Labels) {
    struct Case {
        // The sub-item counts from 0 and the label from 1, so sub 1 reads "cfg_relay 2". For code
        // 229 the lower range bound is added as well: 2 + 1 + 1 gives "cfg_relay 4".
        int code, kind, position, number, range_min, sub;
        int rm6xxx;
        const char* expected;
    } cases[] = {
        {35, 0x02, 0, 1, 0, 1, 0, "cfg_relay 2"},
        {35, 0x10, 0, 1, 0, 0, 0, "cfg_door_bell"},
        {35, 0x40, 0, 1, 0, 0, 0, "cfg_sensor"},
        {53, 0x08, 0, 1, 0, 2, 0, "cfg_door_bell 3"},
        {2604, 0x40, 0, 1, 0, 0, 0, "cfg_sensor"},
        {112, 0x04, 0, 2, 0, 0, 0, "cfg_relay 3"},
        {128, 0x02, 0, 1, 0, 1, 0, "cfg_relay 2"},
        {128, 0x08, 0, 1, 0, 0, 0, "cfg_door_bell 1"},
        {130, 0x02, 0, 1, 0, 0, 0, "cfg_relay 1"},
        {130, 0x02, 1, 1, 0, 0, 0, "cfg_relay TO"},
        {130, 0x02, 1, 1, 0, 1, 0, "cfg_relay TS"},
        {130, 0x20, 1, 1, 1, 0, 0, "cfg_door_bell pcb_alarm 1"},
        {130, 0x20, 1, 1, 0, 0, 0, "cfg_door_bell KT"},
        {130, 0x20, 1, 1, 1, 0, 1, "cfg_door_bell KT2"},
        {130, 0x40, 1, 1, 2, 0, 0, "cfg_sensor pcb_alarm 2"},
        {229, 0x02, 2, 1, 2, 1, 0, "cfg_relay 4"},
        {229, 0x08, 2, 1, 0, 0, 0, "cfg_door_bell KT1"},
        {230, 0x40, 1, 1, 2, 0, 0, "cfg_sensor KT3"},
        {152, 0x10, 0, 1, 0, 1, 0, "cfg_door_bell 2"},
        {153, 0x40, 0, 1, 0, 0, 0, "cfg_sensor"},
        {153, 0x80, 0, 1, 0, 0, 0, "cfg_relay"},
        {153, 0x02, 0, 1, 0, 0, 0, ""},
        {40, 0x100, 0, 1, 0, 0, 0, ""},
    };
    pool_ptr pool = pool_with_slots({63});
    pbx_set_features(pool.get());
    for (const Case& c : cases) {
        pool->features.set_int("rm6xxx_door", c.rm6xxx);
        // The record is made by hand and its code need not match a module in the pool, so one pool
        // serves all cases. A pair of code and kind that has no label leaves the text empty.
        pbx_io_port_record r{};
        r.code = static_cast<uint16_t>(c.code);
        r.kind = static_cast<uint16_t>(c.kind);
        r.position = static_cast<uint8_t>(c.position);
        r.number = static_cast<uint16_t>(c.number);
        // Turns the kind, a single bit, into its position, the index of its range: 0x08 gives 3
        // and 0x100 gives 8.
        int k = 0;
        while ((1 << k) < c.kind)
            ++k;
        r.range_min[k] = static_cast<uint8_t>(c.range_min);
        nv::safe_string text;
        pbx_info_io_label(pool.get(), &r, text, c.sub);
        EXPECT_EQ(text.str(), c.expected) << c.code << " 0x" << std::hex << c.kind;
    }
}

}  // namespace
