// The door, relay and alarm page on the fixture PBX with a door module,
// a building-bus module and virtual I/O units: the field adapters of the
// port records, the option lists, the round trip from the pool through the
// records back into the door relay table, and the page through real posts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "server/cfgpages/telephony/cfg_door_relay.h"
#include "server/cfgpages/tests/page_sim.h"
#include "server/pbxmodel/pbx_hw_access.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_records.h"
#include "server/pbxmodel/pbx_info_records.h"
#include "server/pbxmodel/pbx_io_ports.h"
#include "server/pbxmodel/pbx_texts.h"

using namespace cfgtest;

namespace {

// Ports of the fixture: the relay of the door module (extension 1), its
// first sensor (extension 2) and the malfunction report (kind 40).
constexpr int relay_port = 2, sensor_port = 3, malfunction_port = 13;

// Gives a test a started session on the door fixture with the port records already built. The cell
// helpers make a line binding for one port, one sub-unit k and one field number, run the adapter
// on it and free the binding again. They work on the records, so a test that checks pool bytes
// stores the records with pbx_info_store_door_relays first or goes through a post.
struct door_page : ::testing::Test {
    page_sim sim{"door_pbx", "admin", true};
    cfg_pool* pool = nullptr;
    void SetUp() override {
        sim.start();
        pool = sim.pool();
        pbx_info_build_door_io(pool);
    }
    // The looked-up record passes through pbx_info_writable so that a test can assign to its
    // fields. It is dereferenced at once, so the port has to exist in the fixture.
    pbx_io_port_record& rec(int port) { return *pbx_info_writable(pool, pbx_info_port_record(pool, port)); }
    // Hands back the adapter's own result, which the tests below expect to be 1 for a stored
    // change and 0 for a value that was already there.
    int set(int port, int k, int field, int value) {
        cfg_line_binding* b = cfg_line_binding_new(pool, port, k, field);
        const int stored = door_cell_set(b, &value, sizeof value);
        std::free(b);
        return stored;
    }
    // The size counts the terminating zero, so "42" is passed as 3 bytes.
    int set_text(int port, int k, int field, const char* text) {
        cfg_line_binding* b = cfg_line_binding_new(pool, port, k, field);
        const int stored = door_cell_set(b, text, std::strlen(text) + 1);
        std::free(b);
        return stored;
    }
    // The value starts at -1 so that an adapter which writes nothing cannot pass for a stored 0.
    int get(int port, int k, int field) {
        cfg_line_binding* b = cfg_line_binding_new(pool, port, k, field);
        int v = -1;
        door_cell_get(b, &v, sizeof v);
        std::free(b);
        return v;
    }
    std::string get_text(int port, int k, int field) {
        cfg_line_binding* b = cfg_line_binding_new(pool, port, k, field);
        nv::bound_text t;
        door_cell_get(b, &t, sizeof t);
        std::free(b);
        return t.value_or("");
    }
    // Drives an option list the way a drop-down does, calling it with the same item until it
    // returns 0, and collects the values that are not hidden.
    std::vector<int> shown_values(nv::item_enum_fn list, void* data, cfg_line_binding* binding) {
        std::vector<int> out;
        nv::visual_item item;
        while (list(&item, data, binding)) {
            if (item.kind != nv::ITEM_HIDDEN)
                out.push_back(item.value);
            // The item is reused for the next call, so a hidden mark left in it would carry over
            // to an entry that does not set its kind.
            item.kind = nv::ITEM_NORMAL;
        }
        return out;
    }
};

// Field 18 reads hours, minutes and seconds: "1:02:03" is 3600 + 120 + 3 = 3723. The 90000 seconds
// of "25:00:00" are cut to 64800, and "0" or an unreadable text ends at the minimum of 1. Field 19
// takes plain seconds up to 180.
TEST_F(door_page, TimesAreParsedAndLimited) {
    struct {
        int field;
        const char* text;
        int seconds;
    } cases[] = {
        {18, "25:00:00", 64800}, {18, "0", 1},     {18, "1:02:03", 3723}, {18, "x", 1},
        {19, "42", 42},          {19, "500", 180}, {19, "-5", 180},       {19, "x", 180},  // none: kept
        {19, "1:30", 180},
    };
    // The cases share one word and build on each other: "500" leaves 180 there, and that is the
    // value the three texts after it are expected to leave in place. Reordering the table changes
    // what they prove.
    for (const auto& c : cases) {
        set_text(relay_port, 0, c.field, c.text);
        EXPECT_EQ(rec(relay_port).words23[0], c.seconds) << c.field << " " << c.text;
    }
    // The words are written straight into the record, past the setter, so these lines check
    // reading alone. A stored 500 is shown as 180, which means that field 19 applies its limit on
    // display as well.
    rec(relay_port).words23[0] = 3723;
    EXPECT_EQ(get_text(relay_port, 0, 18), "01:02:03");
    rec(relay_port).words23[0] = 500;
    EXPECT_EQ(get_text(relay_port, 0, 19), std::string("180 ") + pbx_text("text_s_short"));
}

// The page passes a selection as a bitmap of extension slots, while the record holds up to five
// extension numbers. The setter has to translate and cut, and the getter has to turn the numbers
// back into bits.
TEST_F(door_page, CallGroupKeepsTheFiveLowestExtensions) {
    int count = 0;
    const int first = pbx_info_first_extension(pool, &count);
    uint8_t bits[16] = {};
    // Low bit first within a byte: slot 9 becomes bit 1 of byte 1, slot 12 bit 4 of the same byte.
    for (int slot : {9, 2, 7, 4, 12, 3, 5})  // seven extension slots
        bits[slot / 8] |= static_cast<uint8_t>(1u << (slot % 8));
    cfg_line_binding* b = cfg_line_binding_new(pool, sensor_port, 0, 10);
    EXPECT_EQ(door_cell_set(b, bits, sizeof bits), 1);
    const uint8_t* group = rec(sensor_port).group5_9[0];
    // Slots 9 and 12 are the two highest of the seven and drop out. The record stores first +
    // slot, not the slot itself.
    const int want[] = {2, 3, 4, 5, 7};
    for (int x = 0; x < 5; ++x)
        EXPECT_EQ(group[x], first + want[x]) << x;
    uint8_t back[16] = {};
    door_cell_get(b, back, sizeof back);
    EXPECT_EQ(back[0], (1 << 2) | (1 << 3) | (1 << 4) | (1 << 5) | (1 << 7));
    EXPECT_EQ(back[1], 0);
    // The bitmap still names seven slots, so the adapter must compare after cutting to five;
    // comparing the raw selection would report a change on each post.
    EXPECT_EQ(door_cell_set(b, bits, sizeof bits), 0) << "the same selection stores nothing";
    std::free(b);
}

// Fields 22, 24 and 26 share the byte setting27, and fields 16 and 17 share flag18. Each setter
// may replace its own bits and must leave the neighbours' bits alone.
TEST_F(door_page, ActionBitsKeepEachOther) {
    rec(sensor_port).setting27[0] = 0x40;  // a bit no field owns
    set(sensor_port, 0, 22, 0x08);
    set(sensor_port, 0, 24, 0x10);
    set(sensor_port, 0, 26, 0xA0);
    // 0x40 | 0x08 | 0x10 | 0xA0 = 0xF8, with the unowned bit 0x40 still set.
    EXPECT_EQ(rec(sensor_port).setting27[0], 0xF8);
    set(sensor_port, 0, 22, 0x04);
    set(sensor_port, 0, 24, 0);
    // The new 0x04 replaces 0x08 instead of joining it, and 0 clears 0x10, which leaves 0x40 |
    // 0x04 | 0xA0 = 0xE4.
    EXPECT_EQ(rec(sensor_port).setting27[0], 0xE4);
    EXPECT_EQ(get(sensor_port, 0, 22), 0x04);
    EXPECT_EQ(get(sensor_port, 0, 24), 0);
    EXPECT_EQ(get(sensor_port, 0, 26), 0xA0);
    set(sensor_port, 0, 16, 0x1B);
    set(sensor_port, 0, 17, 5);
    // Field 17 sits in the upper three bits and field 16 in the lower five: 5 << 5 is 0xA0, and
    // with 0x1B the byte is 0xBB.
    EXPECT_EQ(rec(sensor_port).flag18[0], 5 << 5 | 0x1B);
    EXPECT_EQ(get(sensor_port, 0, 16), 0x1B);
    EXPECT_EQ(get(sensor_port, 0, 17), 5);
}

TEST_F(door_page, MalfunctionModeSetsTheSubModeByPortKind) {
    ASSERT_EQ(rec(malfunction_port).code, 40);
    EXPECT_EQ(set(malfunction_port, 0, 1, 256), 1);
    EXPECT_EQ(set(relay_port, 0, 1, 256), 1);
    // The mode was set through sub-unit 0, but the sub-modes of all four are checked: 0 for kind
    // 40 and 255 for the relay. The defaults called afterwards turn the relay's 255 into 9 and its
    // times into 3.
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(rec(malfunction_port).flag18[k], 0);
        EXPECT_EQ(rec(relay_port).flag18[k], 255);
    }
    door_mode_defaults(pool, &rec(malfunction_port));
    door_mode_defaults(pool, &rec(relay_port));
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(rec(malfunction_port).words23[k], 0) << "kind 40 keeps its times";
        EXPECT_EQ(rec(relay_port).words23[k], 3);
        EXPECT_EQ(rec(relay_port).flag18[k], 9);
    }
}

TEST_F(door_page, OptionLists) {
    cfg_line_binding* b = cfg_line_binding_new(pool, relay_port, 0, 4);
    // The upper 16 bits of the data pointer carry a mask of the modes on offer, so 0x81 gives
    // modes 1 and 128.
    EXPECT_EQ(shown_values(door_mode_list, reinterpret_cast<void*>(intptr_t{1} << 16), b), std::vector<int>{1});
    EXPECT_EQ(shown_values(door_mode_list, reinterpret_cast<void*>(intptr_t{0x81} << 16), b),
              (std::vector<int>{1, 128}));
    EXPECT_EQ(shown_values(door_submode_list, nullptr, b), (std::vector<int>{1, 2, 4, 8, 9, 10, 11}));
    // With data 1 the sub-mode 2 is left out and the rest of the list stays.
    EXPECT_EQ(shown_values(door_submode_list, reinterpret_cast<void*>(1), b), (std::vector<int>{1, 4, 8, 9, 10, 11}));
    EXPECT_EQ(shown_values(door_act_conf_list, nullptr, b), (std::vector<int>{0, 4, 8}));
    EXPECT_EQ(shown_values(door_act_fb_list, nullptr, b), (std::vector<int>{0, 0x20, 0x80}));
    pool->features.set("relay_ext", "0");
    EXPECT_EQ(shown_values(door_submode_list, nullptr, b), (std::vector<int>{0, 1}));
    std::free(b);
}

// Pool -> records -> pool: storing the records as they were read writes
// nothing; a changed relay lands in its entry of the door relay table.
TEST_F(door_page, RecordsRoundTripThroughTheDoorRelayTable) {
    // A store without an edit must leave the pool as it was, otherwise merely saving the page
    // would mark settings as changed. This has to run before the edits below.
    const pool_state before = pool_snapshot(pool);
    pbx_info_store_door_relays(pool);
    EXPECT_EQ(pool_diff(before, pool_snapshot(pool)), "");
    set(relay_port, 0, 2, 2);
    set_text(relay_port, 0, 18, "0:01:30");
    set(sensor_port, 0, 14, 1);
    pbx_info_store_door_relays(pool);
    EXPECT_EQ(pbx_hw_byte(pool, 22, 3, 0), 2);
    uint16_t w = 0;
    cfgp_get_word(pool, 22, 23, 0, w, 0);
    EXPECT_EQ(w, 90);
    // Rebuilding replaces the edited records with what the pool holds, so the values that follow
    // prove that the table alone carries them. "0:01:30" came back as 90 seconds.
    pbx_info_build_door_io(pool);
    EXPECT_EQ(rec(relay_port).numbers[0], 2);
    EXPECT_EQ(rec(relay_port).words23[0], 90);
    EXPECT_EQ(rec(sensor_port).setting20[0], 1);
}

TEST_F(door_page, PostedModeAndExtensionReachTheTable) {
    sim.open("profi_door_relay");
    ASSERT_EQ(sim.cur_page(), "profi_door_relay");
    ASSERT_NE(find(sim.fields(), "cfg_wt_2_0_2"), nullptr);
    // Field names are built from port, sub-unit and field number. The posted 13 lands as 3 in the
    // table, the same distance of 10 as between 60 and 50 in the modular test, while the adapter
    // in the round trip stores its 2 as 2.
    sim.post({{"cfg_wt_2_0_2", "13"}});
    EXPECT_EQ(pbx_hw_byte(pool, 22, 3, 0), 3);
    // Mode 128 is not offered by the relay: the post is ignored.
    sim.post({{"cfg_wt_2_0_1", "128"}});
    EXPECT_EQ(pbx_hw_byte(pool, 22, 1, 0), 1);
}

TEST_F(door_page, FieldsOfACollapsedSubUnitAreIgnored) {
    sim.open("profi_door_relay");
    ASSERT_EQ(find(sim.fields(), "cfg_wt_3_0_13"), nullptr) << "the call rhythm is shown expanded only";
    sim.post({{"cfg_wt_3_0_13", "2"}});
    EXPECT_EQ(pbx_hw_byte(pool, 22, 19, 2), 0);
    // The number in the expander's name is the port shifted left by 16 bits plus the sub-unit: 3 *
    // 65536 + 0 = 196608.
    sim.post({{"door_expander_196608", "1"}});
    EXPECT_NE(find(sim.fields(), "cfg_wt_3_0_13"), nullptr) << "expanded";
}

// A sub-unit whose extension lies below the first extension while its
// external number is to be shown: the fault is recorded and the rest of
// the page is built.
TEST_F(door_page, ExtensionBelowTheFirstIsRecordedAndThePageGoesOn) {
    pool->features.set("div_ext", "0");
    pool->features.set("complex_tfe", "0");
    pbx_info_block* info = pbx_info_edit(pool);
    const int saved = info->first_extension;
    // The fixture's door extensions are 1 and 2, so a first extension of 5 puts both below the
    // range. The old value is put back at the end.
    info->first_extension = 5;
    page_sim& s = sim;
    nv::navigator_page* page = nullptr;
    s.open("profi_door_relay");
    page = nv::navigator_find_page(s.nav(), "profi_door_relay");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(pool->range_ok, 0);
    EXPECT_NE(s.html().find(pbx_text("err_door_extension_range")), std::string::npos);
    // The body records the page as the source (the widgets rendered after
    // it may record faults of their own).
    pool->range_ok = 1;
    pool->range_path.clear();
    std::unique_ptr<nv::web_form> form = nv::form_new(s.nav());
    door_relay_page_body(page, form.get());
    EXPECT_EQ(pool->range_ok, 0);
    EXPECT_EQ(pool->range_path, "pbx_profi_pages");
    EXPECT_NE(find(s.fields(), "cfg_68_1_0_0"), nullptr) << "the alarm settings below are built";
    info->first_extension = saved;
}

// Alarm times: with "alarm_time_in_secs" 16-bit seconds up to 9 and 30
// minutes (the alarm itself from 1 s with "short_alarm"), else one-byte
// minutes.
TEST_F(door_page, AlarmTimesBySecondsOrMinutes) {
    sim.open("profi_door_relay");
    // 9999 is above both limits and is cut to 9 * 60 = 540 and 30 * 60 = 1800 seconds; the 0 for
    // the alarm itself is raised to 1.
    sim.post({{"cfg_68_1_0_0", "9999"}, {"cfg_68_3_0_0", "0"}, {"cfg_68_4_0_0", "9999"}});
    uint16_t w = 0;
    cfgp_get_word(pool, 68, 1, 0, w, 0);
    EXPECT_EQ(w, 540);
    cfgp_get_word(pool, 68, 3, 0, w, 0);
    EXPECT_EQ(w, 1);
    cfgp_get_word(pool, 68, 4, 0, w, 0);
    EXPECT_EQ(w, 1800);
    pool->features.set("alarm_time_in_secs", "0");
    // The page is opened again so that its fields are built with the feature switched off. The
    // last number of the field name then changes from 0 to 10.
    sim.open("profi_door_relay");
    const std::vector<form_field> fields = sim.fields();
    EXPECT_EQ(find(fields, "cfg_68_1_0_0"), nullptr);
    EXPECT_NE(find(fields, "cfg_68_1_0_10"), nullptr) << "a byte of minutes";
}

// The modular fixture PBX's virtual I/O relay: a mode and an extension
// posted on the page land in the door relay table.
TEST(DoorRelayModular, VioRelayModeAndExtensionReachTheTable) {
    page_sim sim("modular_pbx", "admin", true);
    sim.start();
    sim.open("profi_door_relay");
    ASSERT_EQ(sim.cur_page(), "profi_door_relay");
    int port = -1;
    // The port is searched instead of fixed: the scan takes the first record of code 153 that is
    // used as a virtual I/O relay and stops at a missing record or at slot 255, which ends the
    // list.
    for (int p = 0; p < PBX_IO_PORTS && port < 0; ++p) {
        const pbx_io_port_record* r = pbx_info_port_record(sim.pool(), p);
        if (!r || r->slot == 255)
            break;
        if (r->code == 153 && (r->uses & PBX_USE_VIO_RELAY))
            port = p;
    }
    ASSERT_GE(port, 0);
    const std::string f = "cfg_wt_" + std::to_string(port) + "_0_";
    sim.post({{f + "1", "128"}});
    sim.post({{f + "2", "60"}});
    int entry = -1;
    // The table entry need not have the port's number, so it is found by the 4 in its mode byte,
    // although the page posted the mode as 128.
    for (int e = 0; e < pbx_count(sim.pool(), "#door_relay") && entry < 0; ++e)
        if (pbx_hw_byte(sim.pool(), 22, 1, e) == 4)
            entry = e;
    ASSERT_GE(entry, 0) << "a virtual I/O relay entry";
    EXPECT_EQ(pbx_hw_byte(sim.pool(), 22, 3, entry), 50);
}

// The lookup has to fail first, otherwise a diversion already in the fixture would satisfy the
// rest. Bit 0 of byte 2 marks the record as used.
TEST_F(door_page, DiversionCreateClaimsARecordInUse) {
    int index = -1;
    ASSERT_EQ(pbx_info_find_diversion(pool, 2, &index), nullptr);
    ASSERT_TRUE(door_diversion_create(pool, 2));
    const cfg_data* d = pbx_info_find_diversion(pool, 2, &index);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->data()[2] & 0x01);
}

TEST_F(door_page, ChecklistButtonOpensTheGlossaryTopic) {
    sim.open("profi_door_relay");
    EXPECT_NE(sim.html().find("topic=vio_checklist"), std::string::npos);
    EXPECT_NE(sim.html().find("open_glossary_window"), std::string::npos);
}

}  // namespace
