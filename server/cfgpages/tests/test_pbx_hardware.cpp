// The hardware tables as a whole: fixture pools of the model family, the
// write-back round trip, repeated derivation and golden dumps.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "server/cfgpages/tests/page_services_fixture.h"
#include "server/pbxmodel/pbx_hw_access.h"
#include "server/pbxmodel/pbx_phone_ports.h"
#include "server/pbxmodel/pbx_slots.h"
#include "server/pbxmodel/tests/golden_test_support.h"
#include "server/pbxmodel/tests/pbx_hw_test_support.h"

namespace {

// Builds four hand-made pools and checks what pbx_set_features derives from their slots, ISDN
// entries, ports and keyboxes. The small helpers write the raw elements of modules 9, 10 and 47;
// the pool functions combine them and leave the derivation to the tests. After it, pbx_info_get
// gives the derived block, which the tests store back and derive again, or print through dump for
// the golden files. Slot codes and raw elements therefore have to be in place before
// pbx_set_features runs.
void isdn_entries(cfg_pool* p, int count, std::initializer_list<std::array<int, 5>> used) {
    int l = 0;
    for (const auto& e : used) {
        for (int i = 0; i < 5; ++i)
            cfgp_set_byte(p, 9, i, l, static_cast<uint8_t>(e[i]), 0);
        ++l;
    }
    // Goes on where the used entries stopped: with 5 used of 80, indexes 5 to 79 are marked free.
    // Only element 0 is written for them; elements 1 to 4 are left alone.
    for (; l < count; ++l)
        cfgp_set_byte(p, 9, 0, l, PBX_ISDN_ENTRY_FREE, 0);
}

// Each pair is an element of module 10 and its value, stored at the port's index; element 0 is the
// extension and 13 the phone type. Elements not named are not written.
void port(cfg_pool* p, int index, std::initializer_list<std::pair<int, int>> elements) {
    for (auto [element, value] : elements)
        cfgp_set_byte(p, 10, element, index, static_cast<uint8_t>(value), 0);
}

// The record is two bytes, port first and then position: keybox 1 on port 8 at position 2 is
// stored as 8, 2 at index 1.
void keybox(cfg_pool* p, int b, int port_index, int position) {
    const uint8_t bytes[2] = {uint8_t(port_index), uint8_t(position)};
    cfgp_set_bytes(p, 47, 0, b, bytes, 2, 0);
}

// The rack: every kind of unit, an empty slot and one with a module the
// model does not know, LAN modules with port modes, DECT stations.
pool_ptr rack_pool() {
    pool_ptr pool = make_pool("M790", 70);
    cfg_pool* p = pool.get();
    // Codes are given in slot order from 0, which puts 177 in slot 8, where the test for change
    // marks expects it. A code inserted before it would move it.
    set_slot_codes(p, {2657, 149, 63, 999, 2601, 48, 59, 32, 177, 2739, 63, 63});
    // Only four modes are given; the other four of the eight bytes written are zero.
    const uint8_t modes[8] = {3, 2, 7, 7};
    cfgp_set_bytes(p, 6, 0, 9, modes, 8, 0);
    isdn_entries(p, 80, {{0, 31, 1, 2, 3}, {2, 32, 0, 0, 0}, {14, 33, 0, 1, 0}, {16, 35, 4, 0, 0}, {20, 34, 0, 0, 0}});
    port(p, 0, {{0, 11}, {13, 5}, {4, 1}});
    port(p, 1, {{0, 12}, {1, 22}, {13, 6}, {14, 3}});
    port(p, 4, {{0, 13}, {7, 2}, {6, 1}});
    port(p, 5, {{0, 14}, {2, 9}});  // door adapter
    port(p, 6, {{0, 15}, {13, 19}, {19, 1}});
    port(p, 24, {{0, 50}, {1, 51}});  // the empty slot's ports
    port(p, 28, {{0, 52}});           // the unknown module's ports
    port(p, 114, {{0, 53}});
    port(p, 48, {{0, 19}, {13, 18}, {18, 49}});
    port(p, 104, {{0, 60}});
    cfgp_set_byte(p, 0, 27, 0, 1, 0);
    cfgp_set_byte(p, 44, 1, 0, 4, 0);
    keybox(p, 0, 0, 0);
    // No port call above names port 8, so this keybox sits on a port without values from this
    // fixture.
    keybox(p, 1, 8, 2);
    return pool;
}

pool_ptr m760_pool() {
    pool_ptr pool = make_pool("M760", 48, 1);
    isdn_entries(pool.get(), 40, {{1, 21, 0, 0, 0}});
    port(pool.get(), 0, {{0, 21}});
    port(pool.get(), 4, {{0, 22}, {13, 5}});
    return pool;
}

pool_ptr m940_pool() {
    pool_ptr pool = make_pool("M940", 67);
    const uint8_t modes[8] = {2, 3, 12, 7};
    cfgp_set_bytes(pool.get(), 6, 0, 1, modes, 8, 0);
    isdn_entries(pool.get(), 80, {{1, 41, 0, 0, 0}});
    port(pool.get(), 10, {{0, 42}});
    return pool;
}

pool_ptr m950_pool() {
    pool_ptr pool = make_pool("M950", 70);
    set_slot_codes(pool.get(), {60420, 61071, 61146});
    port(pool.get(), 3, {{0, 43}, {13, 32}});
    return pool;
}

// Functions rather than pools, so each test starts from a fresh pool that no other test has
// changed. The name is also the stem of the golden file, so the two have to be renamed together.
const std::pair<const char*, std::function<pool_ptr()>> fixtures[] = {
    {"hw_m790_70", rack_pool},
    {"hw_m760_48_1", m760_pool},
    {"hw_m940_67", m940_pool},
    {"hw_m950_70", m950_pool},
};

// Prints the derived block and the derived modules as text; pbx_set_features must have run before.
// The casts to int make byte fields print as numbers instead of characters. Any change to the
// layout changes every golden file.
std::string dump(const cfg_pool* p) {
    std::ostringstream out;
    const pbx_info_block* b = pbx_info_get(p);
    out << "slots";
    for (int s = 0; s < p->module_count; ++s)
        out << ' ' << p->slot_modules[s] << '=' << b->slot_table.codes[s] << '/' << int(b->slot_table.slot_variant[s]);
    out << "\n[s0 ports]\n";
    for (const pbx_s0_port_record& r : b->s0_ports) {
        // The first record with the end mark closes the table; nothing behind it is read.
        if (r.slot == PBX_TABLE_END)
            break;
        // The stream stays in hex until told otherwise, so dec has to follow the flags or the
        // later numbers would change base.
        out << int(r.number) << ": slot " << int(r.slot) << " pos " << int(r.position) << "," << int(r.position2)
            << " flags 0x" << std::hex << r.flags << std::dec << '\n';
    }
    auto rows = [&](const char* title, const uint8_t(&table)[PBX_SLOTS][PBX_SLOT_PORTS]) {
        out << '[' << title << "]\n";
        for (int s = 0; s < PBX_SLOTS; ++s) {
            // A 255 in the first place means an unused row, which is left out. Within a row 255
            // entries are skipped, so 0, 1, 255 in row 2 prints as "2: 0 1".
            if (table[s][0] == 255)
                continue;
            out << s << ':';
            for (uint8_t v : table[s])
                if (v != 255)
                    out << ' ' << int(v);
            out << '\n';
        }
    };
    rows("slot s0 ports", b->slot_s0_ports);
    out << "[isdn devices]\n";
    for (const pbx_isdn_device_record& d : b->isdn_devices) {
        if (d.slot == PBX_TABLE_END)
            break;
        out << "slot " << int(d.slot) << " pos " << int(d.position) << "," << int(d.position2) << " s0 "
            << int(d.s0_index) << ':';
        // Zero numbers are skipped and the entry's position k is not printed; 31 with settings 1,
        // 2 and 3 appears as "31(1,2,3)".
        for (int k = 0; k < 80; ++k)
            if (d.numbers[k])
                out << ' ' << int(d.numbers[k]) << '(' << int(d.setting2[k]) << ',' << int(d.setting3[k]) << ','
                    << int(d.setting4[k]) << ')';
        out << '\n';
    }
    out << "[port units]\n";
    for (const pbx_port_unit_record& u : b->port_units) {
        if (u.slot == PBX_TABLE_END)
            break;
        out << "slot " << int(u.slot) << " pos " << int(u.position) << "," << int(u.position2) << " kind 0x" << std::hex
            << u.unit_kind << std::dec << " caps " << int(u.analogue_caps) << " ports " << u.first_port << "+"
            << int(u.port_count) << " nr " << int(u.not_registered) << '\n';
        for (int j = 0; j < u.port_count; ++j) {
            // The arrays of a unit are indexed from its own first port, while the printed number
            // is the pool's: j = 1 in a unit starting at port 4 prints as 5.
            out << "  " << u.first_port + j << ": kind " << u.port_kind[j];
            const int values[] = {u.extension[j], u.extension2[j], u.phone_type[j], u.setting14[j], u.setting7[j],
                                  u.setting6[j],  u.setting4[j],   u.setting3[j],   u.setting19[j], u.handset_port[j]};
            for (int v : values)
                out << ' ' << v;
            out << '\n';
        }
    }
    rows("slot phone ports", b->slot_phone_ports);
    out << "[keyboxes]\n";
    // 255 marks a position without a keybox; box 1 at port 8, position 2 prints as "8/2: 1".
    for (int port = 0; port < PBX_PHONE_PORTS; ++port)
        for (int k = 0; k < PBX_KEYBOXES_PER_PORT; ++k)
            if (b->keybox_map[port][k] != 255)
                out << port << '/' << k << ": " << int(b->keybox_map[port][k]) << '\n';
    out << "[dictionaries]\n";
    for (const char* name :
         {"#s0", "#s0_int", "#usb", "#lan_modules", "#lan_sip_modules", "#lan_dsl_modules", "#lan_isdn_dial_in_modules",
          "am_active", "has_dsystel", "has_asystel", "has_systel", "has_analog", "has_dect"})
        out << name << '=' << pbx_count(p, name) << '\n';
    for (const char* name : {"usb", "fax_switch", "no_int_s0", "eib", "ext_speaker", "moh_ext_on_module",
                             "lan_with_modules", "sip", "valid_timer_0d", "anlg_clip", "dect", "systels"})
        out << name << '=' << pbx_feature(p, name) << '\n';
    out << "[pool]\n";
    // Modules 9, 10 and 47, which the helpers fill, are not listed here; the round trip test
    // compares those.
    std::vector<std::string> lines = module_dump(p, {6, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69});
    for (const std::string& line : lines)
        out << line << '\n';
    return out.str();
}

// The derivation writes the LAN/ISDN port choices through the pages.
struct Hardware : PbxHardware {
    page_services_scope pages;
};

TEST_F(Hardware, BuildStoreBuildKeepsThePool) {
    for (const auto& [name, make] : fixtures) {
        pool_ptr pool = make();
        cfg_pool* p = pool.get();
        pbx_set_features(p);
        ASSERT_EQ(p->range_ok, 1) << name;
        // Contains the input modules 9, 10 and 47 as well, since storing the tables must not alter
        // them either.
        const auto modules = {6, 9, 10, 47, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69};
        const std::vector<std::string> derived = module_dump(p, modules);
        // A copy, because the second derivation works on the pool's own block and the first result
        // would be lost for the comparison.
        std::vector<unsigned char> block(sizeof(pbx_info_block));
        std::memcpy(block.data(), pbx_info_get(p), block.size());

        pbx_info_sync_pool_tables(p);
        const std::vector<std::string> stored = module_dump(p, modules);
        EXPECT_EQ(stored, derived) << name;
        // The comparison above already fails on a difference; these two loops name the lines that
        // were added or lost.
        for (const std::string& line : stored)
            if (std::find(derived.begin(), derived.end(), line) == derived.end())
                ADD_FAILURE() << name << " after store: " << line;
        for (const std::string& line : derived)
            if (std::find(stored.begin(), stored.end(), line) == stored.end())
                ADD_FAILURE() << name << " lost by store: " << line;
        pbx_set_features(p);
        EXPECT_EQ(module_dump(p, modules), derived) << name;
        // Compares raw bytes, padding included, so the derivation has to leave the whole block in
        // the same state each time, not just the fields in use.
        EXPECT_EQ(std::memcmp(block.data(), pbx_info_get(p), block.size()), 0) << name;
    }
}

TEST_F(Hardware, TheDerivationMarksOnlyWhatThePbxMustReceive) {
    pool_ptr pool = rack_pool();
    cfg_pool* p = pool.get();
    // Drops marks left from building the fixture, so those found later come from the derivation
    // alone.
    cfgp_clear_flags(p);
    pbx_set_features(p);
    // The port choices of the LAN/ISDN module in slot 8 (raw 177) are
    // written as its page writes them and go to the PBX; nothing else.
    std::vector<std::string> changed;
    cfgp_iter it(p);
    while (cfg_data* e = it.next())
        if (e->flags & CFG_CHANGED)
            changed.push_back(std::to_string(e->module) + "/" + std::to_string(e->element));
    // The list is not reduced to distinct names, so it also demands exactly one marked element for
    // each of the two, in iterator order.
    EXPECT_EQ(changed, (std::vector<std::string>{"63/9", "64/9"}));
    uint8_t bytes[5];
    cfgp_get_bytes(p, 63, 9, 0, bytes, 5);
    EXPECT_EQ(std::vector<int>(bytes, bytes + 5), (std::vector<int>{4, 1, 2, 2, 2}));
    cfgp_clear_flags(p);
    // With the choices already in the pool, deriving again must not mark them a second time, or
    // they would be sent after every derivation.
    pbx_set_features(p);
    EXPECT_EQ(cfgp_is_changed(p), 0);
}

TEST_F(Hardware, GoldenDumps) {
    for (const auto& [name, make] : fixtures) {
        pool_ptr pool = make();
        // The pools come without derived data, and dump only reads, so the derivation has to run
        // first.
        pbx_set_features(pool.get());
        const std::string text = dump(pool.get());
        ASSERT_NO_FATAL_FAILURE(expect_golden(std::string(name) + ".txt", text, name));
    }
}

}  // namespace
