/*
 * Puts chosen module codes into the slots of a configuration pool, lets pbx_set_features derive
 * the slot, S0 port and ISDN device tables from them, and compares the results with worked-out
 * values. Inputs have to be in the pool before the derivation runs, because the table queries
 * answer from the derived block, and a later change to them needs a second run. The pool also
 * carries range_ok and range_path, which record an index or table that went out of bounds. The
 * device tests then store the numbers back into module 9 and read the entries again.
 */
#include "server/pbxmodel/pbx_slots.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "server/core/db_view.h"
#include "server/core/msg_log.h"
#include "server/pbxmodel/pbx_phone_ports.h"
#include "server/pbxmodel/tests/pbx_hw_test_support.h"

namespace {

// Holds the compared fields of an S0 port record in the order used by the expected tables. The
// defaulted comparison lets EXPECT_EQ compare whole vectors of records.
struct S0 {
    int number, slot, position, position2, flags;
    bool operator==(const S0&) const = default;
};

// Found by the test library through the namespace of S0 when a comparison fails. std::dec at the
// end is needed because std::hex stays set on the stream and would change the numbers of the next
// record.
std::ostream& operator<<(std::ostream& o, const S0& r) {
    return o << "(" << r.number << "," << r.slot << "," << r.position << "," << r.position2 << ",0x" << std::hex
             << r.flags << std::dec << ")";
}

// Copies records up to the end mark. The loop limit matters as well: a completely filled table has
// no room for a mark and ends at PBX_S0_PORTS.
std::vector<S0> s0_table(const cfg_pool* pool) {
    std::vector<S0> out;
    for (int i = 0; i < PBX_S0_PORTS; ++i) {
        const pbx_s0_port_record* r = pbx_info_s0_port(pool, i);
        if (r->slot == PBX_TABLE_END)
            break;
        out.push_back({r->number, r->slot, r->position, r->position2, r->flags});
    }
    return out;
}

// Collects the port numbers listed for one slot. A place holding 255 is free and is skipped, not
// taken as the end, so a number behind a gap would still show up.
std::vector<int> slot_row(const cfg_pool* pool, int slot) {
    std::vector<int> out;
    for (uint8_t n : pbx_info_get(pool)->slot_s0_ports[slot])
        if (n != 255)
            out.push_back(n);
    return out;
}

using Slots = PbxHardware;

// In these rows the raw code is the normalised code plus the variant, for example 191 = 176 + 15
// and 61070 = 61056 + 14. The code and the variant are kept apart after derivation, and the sum
// has to come out again in slot_modules.
TEST_F(Slots, NormalisationAndVariantsBackToTheSlots) {
    struct Case {
        int raw, code, variant;
    } cases[] = {
        {34, 34, 0},       {50, 50, 0},       {51, 50, 1},       {82, 81, 1},        {162, 161, 1},
        {166, 165, 1},     {132, 132, 0},     {150, 144, 6},     {179, 176, 3},      {191, 176, 15},
        {213, 213, 0},     {214, 213, 1},     {226, 225, 1},     {228, 227, 1},      {230, 229, 1},
        {2604, 2604, 0},   {2658, 2656, 2},   {2743, 2736, 7},   {2775, 2768, 7},    {60626, 60624, 2},
        {60722, 60720, 2}, {60736, 60736, 0}, {61065, 61064, 1}, {61070, 61056, 14}, {61140, 61136, 4},
        {999, 999, 0},
    };
    for (const Case& c : cases) {
        // The module under test sits in slot 1 behind a 63, so an answer taken from slot 0 by
        // mistake would not match.
        pool_ptr pool = pool_with_slots({63, c.raw});
        pbx_set_features(pool.get());
        EXPECT_EQ(pbx_info_slot_module(pool.get(), 1), c.code) << c.raw;
        EXPECT_EQ(pbx_info_slot_port_mask(pool.get(), 1), c.variant) << c.raw;
        EXPECT_EQ(pbx_info_slot_table(pool.get())->codes[1], c.code);
        // The variants written back give the raw code again.
        EXPECT_EQ(pool->slot_modules[1], c.raw) << c.raw;
        EXPECT_EQ(pool->range_ok, 1);
    }
}

// Derives counts and flags from the module codes alone. The row with 177, 2737 and 60736 fills
// three slots but gives a LAN module count of 2, so the features are sums over the slots and not
// one result per slot.
TEST_F(Slots, ModuleFeatures) {
    struct Case {
        std::vector<int> codes;
        std::vector<std::pair<const char*, int>> counts, flags;
    } cases[] = {
        {{34}, {{"am_active", 1}}, {{"ext_speaker", 1}, {"eib", 0}}},
        {{177, 2737, 60736},
         {{"#lan_modules", 2}, {"#lan_sip_modules", 2}, {"#lan_dsl_modules", 2}, {"#lan_isdn_dial_in_modules", 1}},
         {{"lan_with_modules", 1}, {"sip", 1}}},
        {{2604}, {{"am_active", 0}}, {{"ext_speaker", 1}, {"moh_ext_on_module", 1}, {"sip", 0}}},
        {{2617}, {}, {{"eib", 1}}},
        {{132}, {{"am_active", 1}}, {{"valid_timer_0d", 1}}},  // format 70 has "am_timer"
        {{63}, {{"am_active", 0}, {"#lan_modules", 0}}, {{"valid_timer_0d", 0}, {"lan_with_modules", 0}}},
    };
    for (const Case& c : cases) {
        pool_ptr pool = make_pool("X999", 70, 0, static_cast<int>(c.codes.size()));
        for (size_t s = 0; s < c.codes.size(); ++s)
            pool->slot_modules[s] = static_cast<uint16_t>(c.codes[s]);
        pbx_set_features(pool.get());
        // Just the names listed in a row are checked; an empty list, as for 2617, makes this loop
        // do nothing.
        for (auto [name, value] : c.counts)
            EXPECT_EQ(pbx_count(pool.get(), name), value) << c.codes[0] << " " << name;
        for (auto [name, value] : c.flags)
            EXPECT_EQ(pbx_feature(pool.get(), name), value) << c.codes[0] << " " << name;
    }
    // On-board answering machine and speaker of the model come first.
    pool_ptr m560 = make_pool("M580", 70);
    // The test sets no slot codes on this pool, unlike the cases above, so both values come from
    // what make_pool supplies for the model.
    pbx_set_features(m560.get());
    EXPECT_EQ(pbx_count(m560.get(), "am_active"), 1);
    EXPECT_EQ(pbx_feature(m560.get(), "ext_speaker"), 1);
}

// Lists the records a single module in slot 2 produces, as number, slot, position, second position
// and flags. Bit 1 of the flags marks an external port and bit 2 an internal one. The variant
// picks between them: 149 is 144 + 5, binary 0101, so ports 0 and 2 are internal and ports 1 and 3
// external. A second position of 255 means the port has no number to show.
TEST_F(Slots, S0PortProductionTable) {
    struct Case {
        int raw;
        std::vector<S0> records;
        int usb, fax;
    } cases[] = {
        {38, {{0, 2, 0, 1, 0x81}, {1, 2, 1, 2, 0x81}, {2, 2, 2, 3, 0x81}, {3, 2, 3, 4, 0x81}}, 0, 1},
        {48, {{0, 2, 0, 1, 2}, {1, 2, 1, 2, 2}}, 0, 0},
        {50, {{0, 2, 0, 1, 1}, {1, 2, 1, 2, 1}}, 0, 0},
        {51, {{0, 2, 0, 1, 1}, {1, 2, 1, 2, 2}}, 0, 0},
        {81, {{0, 2, 0, 1, 1}, {1, 2, 1, 2, 1}}, 0, 0},
        {82, {{0, 2, 0, 1, 1}, {1, 2, 1, 2, 2}}, 0, 0},
        {85, {{0, 0, 0, 255, 0x12}}, 1, 0},
        {96, {{0, 0, 0, 1, 1}, {1, 0, 1, 2, 1}}, 0, 0},
        {97, {{0, 0, 0, 1, 1}, {1, 0, 1, 2, 4}}, 0, 0},
        {98, {{0, 0, 2, 3, 3}, {1, 0, 3, 4, 2}}, 0, 0},
        {117, {{0, 0, 0, 255, 1}}, 0, 0},
        {118, {{0, 0, 1, 255, 2}}, 0, 0},
        {149, {{0, 2, 0, 1, 2}, {1, 2, 1, 2, 1}, {2, 2, 2, 3, 2}, {3, 2, 3, 4, 1}}, 0, 0},
        {2770, {{0, 2, 0, 1, 1}, {1, 2, 1, 2, 2}, {2, 2, 2, 3, 1}, {3, 2, 3, 4, 1}}, 0, 0},
        {61138, {{0, 2, 0, 1, 1}, {1, 2, 1, 2, 2}, {2, 2, 2, 3, 1}, {3, 2, 3, 4, 1}}, 0, 0},
        {177, {{0, 2, 0, 1, 0x22}, {1, 2, 1, 2, 0x21}, {2, 2, 2, 3, 0x21}, {3, 2, 3, 4, 0x21}}, 0, 0},
        {213, {{0, 2, 0, 0, 1}, {1, 2, 1, 1, 1}, {2, 2, 2, 255, 0x12}}, 1, 0},
        {214, {{0, 2, 0, 0, 1}, {1, 2, 1, 1, 2}, {2, 2, 2, 255, 0x12}}, 1, 0},
        {229, {{0, 2, 0, 0, 1}, {1, 2, 1, 1, 1}, {2, 2, 2, 255, 0x12}}, 1, 0},
        {226, {{0, 2, 0, 0, 1}, {1, 2, 1, 1, 2}, {2, 2, 2, 2, 2}, {3, 2, 3, 3, 2}, {4, 2, 4, 255, 0x12}}, 1, 0},
        {231, {{9, 2, 0, 1, 0x42}, {10, 2, 1, 2, 0x42}, {11, 2, 2, 3, 0x42}, {12, 2, 3, 4, 0x42}}, 0, 0},
        {2601,
         {{0, 2, 0, 1, 0x42},
          {1, 2, 1, 2, 0x42},
          {2, 2, 2, 3, 0x42},
          {3, 2, 3, 4, 0x42},
          {4, 2, 4, 5, 0x42},
          {5, 2, 5, 6, 0x42},
          {6, 2, 6, 7, 0x42},
          {7, 2, 7, 8, 0x42}},
         0,
         0},
        {2657, {{0, 2, 0, 1, 2}, {1, 2, 1, 2, 1}}, 0, 0},
        {2792, {{0, 2, 0, 255, 0x201}}, 0, 0},
        {2793, {{0, 2, 0, 255, 0x202}}, 0, 0},
        {60624, {{0, 2, 0, 1, 1}, {1, 2, 1, 2, 1}}, 0, 0},
        {60626, {{0, 2, 0, 1, 1}, {1, 2, 1, 2, 2}}, 0, 0},
        {60721, {{0, 2, 0, 1, 2}, {1, 2, 1, 2, 1}}, 0, 0},
        {60736, {{0, 2, 0, 1, 0x101}}, 0, 0},
        {60929, {{0, 2, 0, 1, 0x81}}, 0, 1},
        {60930, {{0, 2, 0, 1, 0x81}, {1, 2, 1, 2, 0x81}}, 0, 1},
        {61064, {{0, 2, 1, 1, 1}}, 0, 0},
        {61065, {{0, 2, 1, 1, 2}}, 0, 0},
        {61069, {{0, 2, 2, 1, 2}, {1, 2, 3, 2, 1}}, 0, 0},
        {59, {}, 0, 0},
        {63, {}, 0, 0},
    };
    for (const Case& c : cases) {
        // Neighbouring slots hold 63, which yields no S0 records itself, so whatever appears in
        // the table belongs to the module in slot 2.
        pool_ptr pool = pool_with_slots({63, 63, c.raw, 63});
        pbx_set_features(pool.get());
        EXPECT_EQ(s0_table(pool.get()), c.records) << c.raw;
        std::vector<int> numbers;
        for (const S0& r : c.records)
            numbers.push_back(r.number);
        // The row is kept under the slot that holds the module, even where the records name
        // another one: codes 85, 96 to 98, 117 and 118 give records with slot 0, yet their numbers
        // stand in the row of slot 2. The row holds port numbers and not table indexes, so 231
        // lists 9 to 12 although its records are 0 to 3.
        EXPECT_EQ(slot_row(pool.get(), 2), numbers) << c.raw;
        for (int s : {0, 1, 3})
            EXPECT_TRUE(slot_row(pool.get(), s).empty()) << c.raw;
        // Counts records and not the highest number: 231 gives 4, although its last port is number
        // 12.
        EXPECT_EQ(pbx_count(pool.get(), "#s0"), static_cast<int>(c.records.size())) << c.raw;
        EXPECT_EQ(pbx_feature(pool.get(), "usb"), c.usb) << c.raw;
        EXPECT_EQ(pbx_feature(pool.get(), "fax_switch"), c.fax) << c.raw;
    }
}

// A port's flags depend on its mode and also on its place among the four ports. Mode 7 gives 4 on
// the third port of the first case but 0x101 on the fourth. Modes 2 and 3 give 0x21 and 0x22, the
// external and internal bit with 0x20 added.
TEST_F(Slots, LanModulePortsFollowTheirPortModes) {
    struct Case {
        std::vector<uint8_t> modes;  // empty: no element
        std::vector<int> flags;
    } cases[] = {
        {{2, 3, 7, 7, 0, 0, 0, 0}, {0x21, 0x22, 4, 0x101}},
        {{12, 7, 12, 12, 0, 0, 0, 0}, {0x102, 4, 4, 0x102}},
        {{12, 12, 12, 7, 0, 0, 0, 0}, {4, 4, 0x102, 0x101}},
        {{0, 1, 5, 9, 0, 0, 0, 0}, {0, 0, 0, 0}},
        {{}, {0x21, 0x22, 0x22, 0x101}},  // the default modes 2, 3, 3, 7
    };
    for (const Case& c : cases) {
        pool_ptr pool = pool_with_slots({63, 2736});
        // Index 1 is the slot of the LAN module. With an empty list nothing is written, which
        // leaves the choice of modes to the derivation.
        if (!c.modes.empty())
            cfgp_set_bytes(pool.get(), 6, 0, 1, c.modes.data(), c.modes.size(), 0);
        cfgp_clear_flags(pool.get());
        pbx_set_features(pool.get());
        std::vector<int> flags;
        for (const S0& r : s0_table(pool.get()))
            flags.push_back(r.flags);
        EXPECT_EQ(flags, c.flags);
        // The element exists after derivation even in the last case, where the test wrote none.
        // cfgp_find takes the index first and then module and element, unlike the setters.
        EXPECT_NE(cfgp_find(pool.get(), 1, 6, 0), nullptr);
    }
}

// Slots 0 to 9 use records 0 to 79. Module 38 in slot 10 needs four and gets just 80 and 81, and
// 149 in slot 11 gets none. Count, slot rows and records must agree on this cut.
TEST_F(Slots, S0TableOverflowEndsConsistently) {
    // Ten 8-port modules and a 4-port one need 84 records; the table holds 82.
    pool_ptr pool = pool_with_slots({2601, 2601, 2601, 2601, 2601, 2601, 2601, 2601, 2601, 2601, 38, 149});
    pbx_set_features(pool.get());
    EXPECT_EQ(pool->range_ok, 0);
    EXPECT_EQ(pool->range_path, "pbx_info");
    EXPECT_EQ(pbx_count(pool.get(), "#s0"), 82);
    // Module 38 still sets its feature, although two of its four ports found no room.
    EXPECT_EQ(pbx_feature(pool.get(), "fax_switch"), 1);
    EXPECT_EQ(slot_row(pool.get(), 10), (std::vector<int>{80, 81}));
    EXPECT_TRUE(slot_row(pool.get(), 11).empty());
    EXPECT_EQ(pbx_info_s0_port(pool.get(), 81)->slot, 10);
    // The device table after it is complete.
    EXPECT_EQ(pbx_count(pool.get(), "#s0_int"), 0);
    // The two internal ports of 149 would have brought devices, but they were cut off with slot
    // 11. Ports flagged 0x42 or 0x81 do not count as internal S0 ports here, so the device table
    // starts with its end mark.
    EXPECT_EQ(pbx_info_isdn_device(pool.get(), 0)->slot, PBX_TABLE_END);
}

// Module 149 in slot 2 has internal ports 0 and 2, which become devices 0 and 1. Module 9 keeps
// one number per entry: element 0 is the S0 port, element 1 the number, elements 2 to 4 its
// settings.
TEST_F(Slots, IsdnDevicesFromModule9) {
    pool_ptr pool = pool_with_slots({63, 63, 149, 63}, 55);
    cfg_pool* p = pool.get();
    // A negative argument leaves the element out of the pool altogether, which is a different case
    // from an element holding 0.
    auto entry = [&](int l, int port, int number, int s2 = -1, int s3 = -1, int s4 = -1) {
        cfgp_set_byte(p, 9, 0, l, static_cast<uint8_t>(port), 0);
        if (number >= 0)
            cfgp_set_byte(p, 9, 1, l, static_cast<uint8_t>(number), 0);
        if (s2 >= 0)
            cfgp_set_byte(p, 9, 2, l, static_cast<uint8_t>(s2), 0);
        if (s3 >= 0)
            cfgp_set_byte(p, 9, 3, l, static_cast<uint8_t>(s3), 0);
        if (s4 >= 0)
            cfgp_set_byte(p, 9, 4, l, static_cast<uint8_t>(s4), 0);
    };
    entry(0, 0, 21, 1, 2, 3);
    entry(1, 2, 22);
    entry(2, 0, -1);  // no number: not taken
    entry(3, 0, 23);
    entry(4, 255, 24);
    entry(5, 1, 25);  // external port: no device
    pbx_set_features(p);

    EXPECT_EQ(pbx_count(p, "#s0_int"), 2);
    EXPECT_EQ(pbx_feature(p, "no_int_s0"), 0);
    const pbx_isdn_device_record* d0 = pbx_info_writable(p, pbx_info_isdn_device(p, 0));
    EXPECT_EQ(d0->slot, 2);
    EXPECT_EQ(d0->position, 0);
    EXPECT_EQ(d0->position2, 1);
    EXPECT_EQ(d0->s0_index, 0);
    EXPECT_EQ(d0->numbers[0], 21);
    // Entries 0 and 3 both name port 0, so 21 and 23 land side by side on one device, in entry
    // order. Entry 2 names the port too but has no number and leaves no gap.
    EXPECT_EQ(d0->numbers[1], 23);
    EXPECT_EQ(d0->numbers[2], 0);
    EXPECT_EQ(d0->setting2[0], 1);
    EXPECT_EQ(d0->setting3[0], 2);
    EXPECT_EQ(d0->setting4[0], 3);
    // Entry 3 was written without settings, so its place on the device reads 0.
    EXPECT_EQ(d0->setting2[1], 0);
    const pbx_isdn_device_record* d1 = pbx_info_writable(p, pbx_info_isdn_device(p, 1));
    // Devices are numbered without gaps while s0_index keeps the port: port 1 is external, so
    // device 1 belongs to port 2.
    EXPECT_EQ(d1->s0_index, 2);
    EXPECT_EQ(d1->numbers[0], 22);
    EXPECT_EQ(pbx_info_isdn_device(p, 2)->slot, PBX_TABLE_END);
    EXPECT_EQ(pbx_info_isdn_device_of_s0_port(p, 2), d1);
    EXPECT_EQ(pbx_info_isdn_device_of_s0_port(p, 1), nullptr);
    // The three numbers are 21, 22 and 23. Numbers 24, on port 255, and 25, on an external port,
    // were not taken and use up no place.
    EXPECT_EQ(pbx_info_free_isdn_numbers(p), 40 - 3);

    // Back into module 9: the numbers in device order, the rest free.
    pbx_info_store_isdn_numbers(p);
    auto byte = [&](int e, int l) { return pbx_hw_byte(p, 9, e, l, -1); };
    EXPECT_EQ(byte(0, 0), 0);
    EXPECT_EQ(byte(1, 0), 21);
    EXPECT_EQ(byte(4, 0), 3);
    // Storing packs the entries by device: 23 moves from entry 3 to entry 1 behind 21, and 22 of
    // the second device goes from entry 1 to entry 2.
    EXPECT_EQ(byte(0, 1), 0);
    EXPECT_EQ(byte(1, 1), 23);
    EXPECT_EQ(byte(0, 2), 2);
    EXPECT_EQ(byte(1, 2), 22);
    for (int l = 3; l < 6; ++l)
        EXPECT_EQ(byte(0, l), 255) << l;
    EXPECT_EQ(byte(1, 3), 23);                  // a freed entry keeps its other elements
    EXPECT_EQ(cfgp_find(p, 6, 9, 0), nullptr);  // missing entries are free already
    cfgp_set_byte(p, 9, 0, 45, 7, 0);
    pbx_info_store_isdn_numbers(p);
    EXPECT_EQ(byte(0, 45), 7);  // beyond "#int_s0_extn": not written
    EXPECT_EQ(pool->range_ok, 1);
}

TEST_F(Slots, WithoutInternalPortsThereIsNoDevice) {
    pool_ptr pool = pool_with_slots({144, 85});
    pbx_set_features(pool.get());
    EXPECT_EQ(pbx_count(pool.get(), "#s0_int"), 1);  // the USB port
    EXPECT_EQ(pbx_count(pool.get(), "#usb"), 1);
    pool = pool_with_slots({144});
    pbx_set_features(pool.get());
    EXPECT_EQ(pbx_count(pool.get(), "#s0_int"), 0);
    EXPECT_EQ(pbx_count(pool.get(), "#usb"), 0);
    // With nothing but the external ports of 144 the flag turns on and the first device record is
    // the end mark.
    EXPECT_EQ(pbx_feature(pool.get(), "no_int_s0"), 1);
    EXPECT_EQ(pbx_info_isdn_device(pool.get(), 0)->slot, PBX_TABLE_END);
}

TEST_F(Slots, NumbersBeyondTheEntriesAreReported) {
    // Format 55 keeps 40 internal S0 numbers; two devices bring 60.
    pool_ptr pool = pool_with_slots({63, 63, 149}, 55);
    cfg_pool* p = pool.get();
    for (int l = 0; l < 60; ++l) {
        // Numbers 20 to 49 go to S0 port 0 and 50 to 79 to port 2. Entries 40 to 59 lie past the
        // limit for storing, yet they are read into the devices.
        cfgp_set_byte(p, 9, 0, l, l < 30 ? 0 : 2, 0);
        cfgp_set_byte(p, 9, 1, l, static_cast<uint8_t>(20 + l), 0);
    }
    pbx_set_features(p);
    // Sixty numbers against 40 entries would leave -20; the answer stops at 0.
    EXPECT_EQ(pbx_info_free_isdn_numbers(p), 0);
    // Move the second device's numbers ahead of the first one's.
    pbx_isdn_device_record* d0 = pbx_info_writable(p, pbx_info_isdn_device(p, 0));
    pbx_isdn_device_record* d1 = pbx_info_writable(p, pbx_info_isdn_device(p, 1));
    std::swap(*d0, *d1);

    nv::msg_log log;
    nv::dbvh_set_message_log(&log);
    pbx_info_store_isdn_numbers(p);
    // The log is a local object, so the global pointer to it has to be taken back before the
    // ASSERT below can leave the test early.
    nv::dbvh_set_message_log(nullptr);
    ASSERT_EQ(log.count(), 1u);
    EXPECT_NE(log.entries().front().detail.find("20 ISDN device numbers"), std::string::npos);
    for (int l = 0; l < 40; ++l) {
        // After the swap the device of port 2 comes first and fills entries 0 to 29 with 50 to 79.
        // The ten entries left take 20 to 29 of port 0, and the other 20 numbers are the ones
        // reported.
        EXPECT_EQ(pbx_hw_byte(p, 9, 0, l), l < 30 ? 2 : 0) << l;
        EXPECT_EQ(pbx_hw_byte(p, 9, 1, l), l < 30 ? 50 + l : 20 + l - 30) << l;
    }
    // Nothing beyond the 40 entries was touched.
    EXPECT_EQ(pbx_hw_byte(p, 9, 1, 45), 65);
}

TEST_F(Slots, PortQueries) {
    pool_ptr pool = pool_with_slots({63, 63, 149, 63}, 67);
    cfg_pool* p = pool.get();
    cfgp_set_byte(p, 9, 0, 0, 2, 0);  // a number on the second internal port
    cfgp_set_byte(p, 9, 1, 0, 30, 0);
    pbx_set_features(p);
    // Slot, position and the wanted kind are given; a kind of 0 accepts a port of either kind, as
    // the third check shows.
    EXPECT_EQ(pbx_info_has_s0_port(p, 2, 1, PBX_S0_EXTERNAL), 1);
    EXPECT_EQ(pbx_info_has_s0_port(p, 2, 1, PBX_S0_INTERNAL), 0);
    EXPECT_EQ(pbx_info_has_s0_port(p, 2, 0, 0), 1);
    EXPECT_EQ(pbx_info_has_s0_port(p, 0, 0, 0), 0);  // the cleared records behind the end are no ports
    EXPECT_EQ(pbx_info_has_s0_port(p, 2, 4, 0), 0);

    // S0 0: a device without numbers on a unit without extensions.
    EXPECT_EQ(pbx_info_s0_port_unused(p, 0), 1);
    EXPECT_EQ(pbx_info_s0_port_unused(p, 2), 0);  // carries number 30
    EXPECT_EQ(pbx_info_s0_port_unused(p, 1), 0);  // external: no device
    EXPECT_EQ(pbx_info_s0_port_unused(p, 255), 1);
    const pbx_port_unit_record* unit = pbx_info_find_port_unit(p, 2, 0);
    ASSERT_NE(unit, nullptr);
    // The extension goes on the unit's second port, so looking at first_port alone would miss it.
    // The tables must be derived again before the query can see it.
    cfgp_set_byte(p, 10, 0, unit->first_port + 1, 44, 0);
    pbx_set_features(p);
    EXPECT_EQ(pbx_info_s0_port_unused(p, 0), 0);

    EXPECT_EQ(pbx_info_has_clip_no_screening(p), 0);
    cfgp_set_byte(p, 12, 14, 5, 1, 0);
    // No new derivation is needed here: the answer changes as soon as the element is written.
    EXPECT_EQ(pbx_info_has_clip_no_screening(p), 1);
    EXPECT_EQ(pbx_info_has_partial_rerouting(p), 0);
    // Index 81 is the last of the 82 S0 places, so the search has to reach the end of the table.
    cfgp_set_byte(p, 12, 3, 81, 1, 0);
    EXPECT_EQ(pbx_info_has_partial_rerouting(p), 1);
    // The feature outweighs the element, which is still set.
    p->features.set_int("partial_rr", 0);
    EXPECT_EQ(pbx_info_has_partial_rerouting(p), 0);
    EXPECT_EQ(p->range_ok, 1);
}

TEST_F(Slots, SameBoard) {
    pool_ptr pool = make_pool("M780", 55);  // master board slots 0..4, slave 5..9
    pbx_set_features(pool.get());
    cfg_pool* p = pool.get();
    ASSERT_EQ(pbx_count(p, "#s0"), 6);  // 82 in slot 0, 144 in slot 5
    // S0 ports 0 and 1 are in slot 0 on the master board, 2 to 5 in slot 5 on the slave, hence 1
    // and 2 differ.
    EXPECT_EQ(pbx_info_same_board(p, 0, 1), 1);
    EXPECT_EQ(pbx_info_same_board(p, 2, 5), 1);
    EXPECT_EQ(pbx_info_same_board(p, 1, 2), 0);
    // 255 matches a port on either board and is no range fault, whereas 82, one past the last
    // index, is refused and clears range_ok.
    EXPECT_EQ(pbx_info_same_board(p, 255, 2), 1);
    EXPECT_EQ(p->range_ok, 1);
    EXPECT_EQ(pbx_info_same_board(p, 1, 82), 0);
    EXPECT_EQ(p->range_ok, 0);
}

TEST_F(Slots, IndexesOutsideTheirTablesAreRangeFaults) {
    pool_ptr pool = pool_with_slots({149});
    pbx_set_features(pool.get());
    cfg_pool* p = pool.get();
    // The queries run while this array is being filled, so range_ok further down is read after the
    // four of them.
    struct Probe {
        const char* what;
        bool answer_empty;
    } probes[] = {
        {"slot 15", pbx_info_slot_module(p, 15) == 0},
        {"slot -1 as 16 bits", pbx_info_slot_port_mask(p, 0xFFFF) == 0},
        {"s0 82", pbx_info_s0_port(p, 82) == nullptr},
        {"device -1", pbx_info_isdn_device(p, -1) == nullptr},
    };
    for (const Probe& probe : probes)
        EXPECT_TRUE(probe.answer_empty) << probe.what;
    EXPECT_EQ(p->range_ok, 0);
    EXPECT_EQ(p->range_path, "pbx_info");
    // A null pool gets the same empty answers, without a pool in which to record a fault.
    EXPECT_EQ(pbx_info_slot_module(nullptr, 0), 0);
    EXPECT_EQ(pbx_info_s0_port(nullptr, 0), nullptr);
}

}  // namespace
