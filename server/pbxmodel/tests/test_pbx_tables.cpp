// The extension map, lines and I/O items of fixture pools of the model
// family as a whole: build -> store -> build leaves modules 5, 13 and 22
// as they were, and golden dumps of the derived tables.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "server/pbxmodel/tests/golden_test_support.h"
#include "server/pbxmodel/tests/pbx_tables_test_support.h"

namespace {

void port(cfg_pool* p, int index, std::initializer_list<std::pair<int, int>> elements) {
    for (auto [element, value] : elements)
        cfgp_set_byte(p, 10, element, index, static_cast<uint8_t>(value), 0);
}

void sip_account(cfg_pool* p, int slot, int j, const char* name) {
    std::string bytes(1, '\x01');
    bytes += name;
    cfgp_set_bytes(p, 55 + slot, 35, j, bytes.data(), bytes.size(), 0);
}

// The door and relay page's work: give the records uses and numbers and
// write module 22 as the page does.
void assign(cfg_pool* p, std::initializer_list<std::array<int, 4>> uses) {
    for (const auto& [record, kind, number, second] : uses) {
        pbx_io_port_record* r = pbx_info_writable(p, pbx_info_port_record(p, record));
        r->kind = static_cast<uint16_t>(kind);
        r->numbers[0] = static_cast<uint8_t>(number);
        r->numbers2[0] = static_cast<uint8_t>(second);
    }
    pbx_info_store_door_relays(p);
}

// The rack: an MSN group on the board, a direct-dial-in group on slot 1,
// SIP accounts on the LAN module of slot 9, a door module, the on-board
// door hardware and a sensor module, a door intercom on an analogue port,
// VIO groups and building-bus objects.
pool_ptr rack_pool() {
    pool_ptr pool = make_pool("M790", 70);
    cfg_pool* p = pool.get();
    set_slot_codes(p, {2657, 149, 53, 999, 2601, 48, 59, 32, 177, 2739, 130, 2617});
    const uint8_t modes[8] = {3, 2, 7, 7};
    cfgp_set_bytes(p, 6, 0, 9, modes, 8, 0);
    // Lines: MSN on port 1, direct dial-in on port 3, SIP on port 23.
    line_entry(p, 0, 1, 1, "5551000", "office");
    line_entry(p, 1, 1, 5, "5551001");
    line_entry(p, 2, 3, 8, "030123", "ddi");
    line_entry(p, 3, 3, 9, "0301234567");
    line_entry(p, 4, 3, 9, "");
    line_entry(p, 5, 3, 9, "0409999");
    line_entry(p, 6, 23, 7, "alice");
    cfgp_set_byte(p, 5, 26, 6, 2, 0);
    cfgp_set_byte(p, 5, 12, 2, 7, 0);
    for (int l = 7; l < 64; ++l) {
        cfgp_set_byte(p, 5, 0, l, 255, 0);
        cfgp_set_byte(p, 5, 1, l, 255, 0);
    }
    sip_account(p, 9, 0, "alice");
    // Phones, a door intercom on analogue port 5 and a handset link.
    port(p, 0, {{0, 11}, {1, 31}});
    port(p, 1, {{0, 12}, {13, 6}});
    port(p, 4, {{0, 13}});
    port(p, 5, {{0, 14}, {2, 9}});
    port(p, 6, {{0, 15}, {13, 19}});
    port(p, 48, {{0, 19}, {13, 18}});
    port(p, 49, {{0, 20}, {18, 48}});
    cfgp_set_byte(p, 28, 0, 0, 40, 0);
    cfgp_set_byte(p, 13, 0, 0, 255, 0);
    // VIO and building bus.
    cfgp_set_byte(p, 71, 0, 0, 1, 0);
    vio_item(p, 0, 1, 3);
    vio_item(p, 1, 2, 4);
    vio_item(p, 2, 1, 3);  // group 3 again
    vio_item(p, 3, 3, 5);  // a type without record
    eib_sensor(p, 2);
    eib_relay(p, 5);
    cfgp_set_byte(p, 68, 8, 0, 2, 0);
    return pool;
}

// A small system of the older numbering (extensions 11 and up) with
// second numbers and a door module.
pool_ptr compact_pool() {
    pool_ptr pool = make_pool("M760", 47);
    cfg_pool* p = pool.get();
    set_slot_codes(p, {82, 52, 63, 63, 63});
    line_entry(p, 0, 0, 5, "7001");
    line_entry(p, 1, 0, 5, "7002", "fax");
    port(p, 0, {{0, 21}, {1, 22}, {13, 5}});
    port(p, 4, {{0, 23}, {13, 5}});
    return pool;
}

const std::pair<const char*, std::function<pool_ptr()>> fixtures[] = {
    {"tables_m790_70", rack_pool},
    {"tables_m760_47", compact_pool},
};

// After the first derivation the pages give the I/O items their uses.
pool_ptr derived(const std::function<pool_ptr()>& make, const char* name) {
    pool_ptr pool = make();
    cfg_pool* p = pool.get();
    pbx_set_features(p);
    if (std::string(name) == "tables_m790_70")
        assign(p, {{0, PBX_USE_DOOR, 30, 0},
                   {1, PBX_USE_RELAY_AUDIO, 31, 0},
                   {5, PBX_USE_SENSOR, 32, 0},
                   {9, PBX_USE_VIO_RELAY, 33, 0}});
    else
        assign(p, {{0, PBX_USE_RELAY, 24, 0}, {1, PBX_USE_DOOR_BELL, 25, 0}});
    pbx_info_store_lines(p);
    cfgp_clear_flags(p);
    pbx_set_features(p);
    return pool;
}

std::string dump(const cfg_pool* p) {
    std::ostringstream out;
    const pbx_info_block* b = pbx_info_get(p);
    out << "[extensions]\n";
    for (int s = 0; s < PBX_EXTENSION_SLOTS; ++s)
        if (b->extension_flags[s] != PBX_EXT_FREE)
            out << s << ": 0x" << std::hex << b->extension_flags[s] << std::dec << " port " << int(b->extension_port[s])
                << '\n';
    out << "[port kinds]";
    for (int port = 0; port < PBX_PHONE_PORTS; ++port)
        if (b->port_kinds[port])
            out << ' ' << port << '=' << b->port_kinds[port];
    out << "\n[line groups]\n";
    for (const pbx_line_group_record& g : b->line_groups) {
        if (g.slot == PBX_TABLE_END)
            break;
        out << "slot " << int(g.slot) << " pos " << int(g.position) << ',' << int(g.position2) << " s0 "
            << int(g.s0_index) << " kind " << int(g.kind) << " main " << int(g.main_line) << " lines";
        for (int l = 0; l < PBX_LINES; ++l)
            if (g.line_bits[l / 8] & (1 << (l % 8)))
                out << ' ' << l;
        out << '\n';
    }
    out << "[lines]\n";
    for (int l = 0; l < PBX_LINES; ++l) {
        const pbx_line_record& r = b->lines[l];
        if (!r.used)
            continue;
        out << l << ": \"" << field_text(r.number, sizeof r.number) << "\" + \""
            << field_text(r.suffix, sizeof r.suffix) << "\" name \"" << field_text(r.name, sizeof r.name) << "\" group "
            << int(r.group) << " dup " << int(r.duplicate) << " s " << int(r.setting26) << ','
            << int(r.settings11_15[1]) << '\n';
    }
    out << "[io ports]\n";
    for (int k = 0; k < PBX_IO_PORTS; ++k) {
        const pbx_io_port_record& r = b->io_ports[k];
        if (r.slot == PBX_TABLE_END)
            break;
        out << k << ": code " << r.code << " slot " << int(r.slot) << " pos " << int(r.position) << " nr " << r.number
            << " type 0x" << std::hex << int(r.type_id) << std::dec << '/' << int(r.item_type) << " uses 0x" << std::hex
            << r.uses << " kind 0x" << r.kind << std::dec << " relay " << int(r.relay_number) << " numbers "
            << int(r.numbers[0]) << ',' << int(r.numbers[1]) << " label ";
        nv::safe_string label;
        pbx_info_io_label(p, &r, label, 0);
        out << '"' << label.view() << "\"\n";
    }
    out << "[dictionaries]\n";
    for (const char* name : {"has_ptp", "#s0_ext", "tfe_enabled", "door_dtmf", "vio_active"})
        out << name << '=' << pbx_count(p, name) << '\n';
    for (const char* name :
         {"relay", "alarm", "door", "valid_timer_07", "valid_timer_0a", "valid_timer_0b", "ext_speaker_via_relay_audio",
          "moh_ext", "sec_ext_no", "ab_tfe", "vio", "eib_v2", "acl", "io_malfunc"})
        out << name << '=' << pbx_feature(p, name) << '\n';
    out << "[pool]\n";
    for (const std::string& line : module_dump(p, {5, 13, 22})) {
        int module = 0, element = 0, index = 0;
        std::sscanf(line.c_str(), "%d %d %d", &module, &element, &index);
        if (module != 5 || index < 8)  // the free lines all look alike
            out << line << '\n';
    }
    return out.str();
}

using Tables = PbxHardware;

TEST_F(Tables, BuildStoreBuildKeepsModules5_13And22) {
    for (const auto& [name, make] : fixtures) {
        log_capture log;
        pool_ptr pool = derived(make, name);
        cfg_pool* p = pool.get();
        const auto modules = {5, 10, 13, 22};
        const std::vector<std::string> before = module_dump(p, modules);
        std::vector<unsigned char> block(sizeof(pbx_info_block));
        std::memcpy(block.data(), pbx_info_get(p), block.size());

        pbx_info_sync_pool_tables(p);
        EXPECT_EQ(module_dump(p, modules), before) << name;
        EXPECT_EQ(cfgp_is_changed(p), 0) << name;
        pbx_set_features(p);
        EXPECT_EQ(module_dump(p, modules), before) << name;
        EXPECT_EQ(std::memcmp(block.data(), pbx_info_get(p), block.size()), 0) << name;
    }
}

TEST_F(Tables, GoldenDumps) {
    for (const auto& [name, make] : fixtures) {
        log_capture log;
        pool_ptr pool = derived(make, name);
        const std::string text = dump(pool.get());
        ASSERT_NO_FATAL_FAILURE(expect_golden(std::string(name) + ".txt", text, name));
    }
}

}  // namespace
