// The virtual I/O page on the fixture PBX with virtual I/O units: the
// zone a newly typed item takes, unassigning and unregistering, duplicating
// an item, the listing order, the option lists and the page through posts.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "server/cfgpages/telephony/cfg_virtual_io.h"
#include "server/cfgpages/tests/page_sim.h"
#include "server/cfgpages/vio_types.h"
#include "server/core/db_view.h"
#include "server/core/lang_file.h"
#include "server/core/msg_log.h"
#include "server/pbxmodel/pbx_hw_access.h"
#include "server/pbxmodel/pbx_texts.h"

using namespace cfgtest;

namespace {

// Items of the fixture: 0 an input (type 1, zone 1, unit 1), 1 an output
// (type 5, zone 2, unit 1), 2 a key (type 8, unit 2), 3 unregistered
// (type 7, unit 3); the others are free.
struct vio_page : ::testing::Test {
    page_sim sim{"door_pbx", "admin", true};
    cfg_pool* pool = nullptr;
    void SetUp() override {
        sim.start();
        pool = sim.pool();
    }
    // The element selects the field and the item the row. These tests use element 1 as the role, 2
    // as the type, 4 as the unit, 5 as the number and 8 as the zone; element 0 is the name, which
    // is read as a string.
    int b(int element, int item) { return pbx_hw_byte(pool, 69, element, item); }
    void put(int element, int item, int value) {
        cfgp_set_byte(pool, 69, element, item, static_cast<uint8_t>(value), 0);
    }
    // Walks an option list for the type field of item 3 and keeps only entries of the normal kind.
    // The kind is reset before each further call because the same item object is reused, and a
    // kind set for one entry would otherwise carry over to the next.
    std::vector<std::string> labels(nv::item_enum_fn list, void* data, std::vector<int>* values = nullptr) {
        cfg_binding_sub* binding = cfg_binding_sub_new(pool, 69, 2, 3, 0, 0, 0);
        std::vector<std::string> out;
        nv::visual_item item;
        while (list(&item, data, binding)) {
            if (item.kind == nv::ITEM_NORMAL) {
                out.push_back(item.label);
                if (values)
                    values->push_back(item.value);
            }
            item.kind = nv::ITEM_NORMAL;
        }
        std::free(binding);
        return out;
    }
};

TEST_F(vio_page, TypedInputJoinsTheZoneOfItsType) {
    put(2, 3, 1);  // the unregistered item becomes an input of the first item's type
    put(1, 3, 1);
    // Type and role have to be stored first, since the zone is derived from them. Item 0 is an
    // input of type 1 in zone 1, so item 3 joins zone 1 instead of taking a free one.
    vio_assign_group(pool, sim.nav(), 3);
    EXPECT_EQ(b(8, 3), 1);
    EXPECT_EQ(pool->page_state.get_or_empty("vio_index_modified"), std::string("3"));
}

TEST_F(vio_page, TypedOutputTakesTheLowestFreeZone) {
    put(2, 3, 6);
    put(1, 3, 2);
    vio_assign_group(pool, sim.nav(), 3);
    EXPECT_EQ(b(8, 3), 3) << "zones 1 and 2 are taken";
    put(1, 3, 3);  // a key takes no zone
    // Assigning again after a change of role also takes a zone away: the 3 stored just before goes
    // back to 0.
    vio_assign_group(pool, sim.nav(), 3);
    EXPECT_EQ(b(8, 3), 0);
}

TEST_F(vio_page, EveryZoneUsedTakesTheRememberedOneOrUnassigns) {
    // With only two zones, item 0 holds 1 and item 1 holds 2, so none is free. Item 3 is an output
    // and falls back to the zone of item 1, the other output.
    pool->counts.set_int("#vio_groups", 2);
    put(2, 3, 6);
    put(1, 3, 2);
    vio_assign_group(pool, sim.nav(), 3);
    EXPECT_EQ(b(8, 3), 2) << "the zone of the other output";

    nv::msg_log log;
    // The log is a local object, so it is installed for this one call and removed again before the
    // checks; a pointer left behind would outlive it.
    nv::dbvh_set_message_log(&log);
    // Item 0 turns into an output but keeps zone 1. Both zones stay used, and the input typed next
    // finds no other input whose zone it could share.
    put(1, 0, 2);  // no input is left to remember
    put(2, 3, 2);
    put(1, 3, 1);
    put(8, 3, 0);
    vio_assign_group(pool, sim.nav(), 3);
    nv::dbvh_set_message_log(nullptr);
    EXPECT_EQ(b(1, 3), 0) << "unassigned";
    EXPECT_EQ(b(8, 3), 0);
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.entries().front().detail, nv::loc_format(pbx_text_table(), "text_vio_no_free_group", 2));
}

TEST_F(vio_page, UnassignByFlagAndType) {
    struct {
        int type, flags, type_after, role_after;
    } cases[] = {
        {8, 0, 8, 0},     // type 8 keeps its type
        {7, 0, 0, 0},     // other types are cleared
        {32, 2, 244, 3},  // unregistering a type 32..47 marks it only
        {5, 2, 243, 3},   // other types outside 16..47 likewise
        {16, 0, 16, 0},   // a built-in item keeps its type
    };
    for (const auto& c : cases) {
        // Type, role and number are written afresh for each case, so that what one case clears
        // does not reach the next.
        put(2, 2, c.type);
        put(1, 2, 3);
        put(5, 2, 7);
        // Flag 2 unregisters: the type becomes a marker, 244 for 32 and 243 for 5, and the role
        // stays 3. Without the flag the role always goes to 0 in these cases, while the type
        // survives for 8 and 16.
        vio_unassign(pool, sim.nav(), c.flags, 2);
        EXPECT_EQ(b(2, 2), c.type_after) << c.type << " " << c.flags;
        EXPECT_EQ(b(1, 2), c.role_after) << c.type << " " << c.flags;
        if (c.flags == 0 && c.type < 16) {
            EXPECT_EQ(b(5, 2), 0) << c.type;
        }
    }
    // A second item of the same unit and type loses its unit and name.
    put(2, 1, 1);
    // Item 1 now matches item 0 in both type and unit, and that makes item 0 the surplus one.
    vio_unassign(pool, sim.nav(), 0, 0);
    EXPECT_EQ(b(4, 0), 0);
    std::string name;
    cfgp_get_string(pool, 69, 0, 0, name);
    EXPECT_EQ(name, "");
}

TEST_F(vio_page, DuplicateNumbersTheCopyAndTypesIt) {
    // The source gets number 0, so the first copy receives 1 and the second one, at the end of the
    // test, 2. The number sits in the low five bits, hence the mask 0x1F.
    put(5, 2, 0);
    const int copy = vio_duplicate(pool, sim.nav(), 2);
    ASSERT_EQ(copy, 4) << "the first free item";
    EXPECT_EQ(b(2, copy), 8);
    EXPECT_EQ(b(4, copy), 2);
    EXPECT_EQ(b(5, copy) & 0x1F, 1) << "the lowest number free in the unit";
    EXPECT_EQ(b(1, copy), 0);
    EXPECT_EQ(b(8, copy), 0);
    std::string name;
    cfgp_get_string(pool, 69, 0, copy, name);
    EXPECT_EQ(name, "Key1");
    // The copy starts without role and zone and is left as the item to be typed next, which is
    // what this variable records.
    EXPECT_EQ(nv::navigator_var(sim.nav(), "vio_to_be_assigned"), "4");
    EXPECT_EQ(b(5, vio_duplicate(pool, sim.nav(), 2)) & 0x1F, 2);
}

// The key is rank x 10000000 + zone x 10000 + unit x 10 + number, so role 1, zone 2, unit 3,
// number 4 gives 10000000 + 20000 + 30 + 4. Roles 2, 3 and 4 rank as 4, 2 and 3. The largest zone,
// unit and number used here add 2552581, well below one rank step, so items of different rank
// never mix.
TEST(VioSortKey, RoleRankZoneUnitNumber) {
    EXPECT_EQ(vio_sort_key(1, 2, 3, 4), 10020034);
    EXPECT_EQ(vio_sort_key(2, 0, 0, 0), 40000000);
    EXPECT_EQ(vio_sort_key(3, 0, 0, 0), 20000000);
    EXPECT_EQ(vio_sort_key(4, 0, 0, 0), 30000000);
    EXPECT_EQ(vio_sort_key(15, 255, 255, 0), 150000000 + 2550000 + 2550);
    EXPECT_LT(vio_sort_key(3, 255, 255, 31), vio_sort_key(4, 0, 0, 0));
}

TEST_F(vio_page, OptionLists) {
    EXPECT_EQ(labels(vio_keep_alive_list, nullptr),
              (std::vector<std::string>{"0:18h", "0:36h", "1:12h", "3:00h", "4:32h", "9:10h"}));
    std::vector<int> keys;
    labels(vio_key_list, nullptr, &keys);
    ASSERT_EQ(keys.size(), 21u);
    EXPECT_EQ(keys.back(), 20);
    EXPECT_EQ(labels(vio_key_list, nullptr).back(), pbx_text("cfg_vio_key_panic"));
    std::vector<int> minutes;
    // The bounds are packed into the data argument: 3 in bits 16 to 23 and 10 in bits 8 to 15. The
    // expected list is a leading 0 followed by 3 to 10.
    labels(vio_minutes_list, reinterpret_cast<void*>(intptr_t{1 << 24 | 3 << 16 | 10 << 8}), &minutes);
    EXPECT_EQ(minutes, (std::vector<int>{0, 3, 4, 5, 6, 7, 8, 9, 10}));
    std::vector<int> toggles;
    labels(vio_toggle_list, reinterpret_cast<void*>(1), &toggles);
    EXPECT_EQ(toggles, (std::vector<int>{128, 64, 0, 192}));
}

TEST_F(vio_page, TypeListByTypeRegistrationAndFeature) {
    // Packs the request as registration mode from bit 24, unit in bits 16 to 23 and type below:
    // offered(1, 3, 7) passes 0x01030007. The values that come back hold the type from bit 24 and
    // the role in bits 16 to 23.
    auto offered = [&](int registration, int unit, int type) {
        std::vector<int> values;
        labels(vio_type_list, reinterpret_cast<void*>(static_cast<intptr_t>((registration << 8 | unit) << 16 | type)),
               &values);
        std::vector<std::pair<int, int>> out;
        // Negative values carry no type and role pair and are left out.
        for (int v : values)
            if (v >= 0)
                out.emplace_back(v >> 24, (v >> 16) & 0xFF);
        return out;
    };
    EXPECT_EQ(offered(0, 2, 8), (std::vector<std::pair<int, int>>{{8, 1}, {8, 4}, {8, 3}, {8, 5}}));
    pool->features.set("vio_ctl_func", "0");
    EXPECT_EQ(offered(0, 2, 8), (std::vector<std::pair<int, int>>{{8, 1}, {8, 4}, {8, 3}}));
    auto count = [](const std::vector<std::pair<int, int>>& rows, int type) {
        return std::count_if(rows.begin(), rows.end(), [type](auto p) { return p.first == type; });
    };
    // An untyped item: the rows without an alternative type.
    const auto untyped = offered(0, 3, 0);
    EXPECT_EQ(count(untyped, 9), 5);
    EXPECT_EQ(count(untyped, 7), 4) << "role 5 of type 7 needs vio_ctl_func";
    EXPECT_EQ(count(untyped, 8) + count(untyped, 32) + count(untyped, 16), 0);
    // A typed item alone in its unit may be retyped in registration mode,
    // to any selectable row.
    EXPECT_EQ(count(offered(0, 3, 7), 1) + count(offered(0, 3, 7), 8), 0);
    // Item 3 is the only one in unit 3, so registration mode lets it change type; the same call
    // without that mode offered neither type 1 nor type 8.
    const auto retype = offered(1, 3, 7);
    // Three rows and not four, because vio_ctl_func is still off from above and role 5 is missing.
    EXPECT_EQ(count(retype, 8), 3);
    EXPECT_EQ(count(retype, 1), 1);
    EXPECT_EQ(count(retype, 32) + count(retype, 16), 0) << "rows that are not selectable";
    EXPECT_EQ(count(offered(1, 1, 1), 2), 0) << "not alone in its unit";
    pool->features.set("vio_mod_outlet", "0");
    EXPECT_EQ(count(offered(0, 3, 0), 9), 0);
}

TEST_F(vio_page, ResetModeClearsEveryItem) {
    sim.open("profi_virtual_io");
    ASSERT_EQ(sim.cur_page(), "profi_virtual_io");
    sim.post({{"cfg_71_1_0", "1"}});
    EXPECT_EQ(b(2, 0), 1) << "registration mode keeps the items";
    EXPECT_NE(sim.html().find(pbx_text("cfg_vio_reg_warning")), std::string::npos);
    // Mode 2 acts on the post itself: type and unit of the four items that the fixture fills are
    // zero right after it.
    sim.post({{"cfg_71_1_0", "2"}});
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(b(2, i), 0) << i;
        EXPECT_EQ(b(4, i), 0) << i;
    }
}

// Typing an unregistered item through posts: a type its list does not
// offer is ignored, an offered one is stored and gets a zone.
TEST_F(vio_page, TypingThroughPosts) {
    sim.open("profi_virtual_io");
    EXPECT_EQ(find(sim.fields(), "cfg_69_2_3_0"), nullptr) << "not being typed";
    // This button makes item 3 the one being typed; only then does the page carry its type field,
    // and only then can the next posts change it.
    sim.post({{"vio_type_3", "1"}});
    ASSERT_NE(find(sim.fields(), "cfg_69_2_3_0"), nullptr);
    // The posted value is type and role as the list packs them, here 32 and 1. Type 32 is not
    // offered, so type 7 and role 0 stay as they were.
    sim.post({{"cfg_69_2_3_0", std::to_string((32 << 8 | 1) << 16)}});
    EXPECT_EQ(b(2, 3), 7);
    EXPECT_EQ(b(1, 3), 0);
    sim.post({{"cfg_69_2_3_0", std::to_string((7 << 8 | 1) << 16)}});
    EXPECT_EQ(b(2, 3), 7);
    EXPECT_EQ(b(1, 3), 1);
    // Item 0 is an input too, but of type 1, so its zone is not shared; zones 1 and 2 are in use
    // and 3 is next.
    EXPECT_EQ(b(8, 3), 3) << "the lowest free zone";
    EXPECT_EQ(nv::navigator_var(sim.nav(), "vio_to_be_assigned"), "-1");
}

TEST_F(vio_page, ConfigureZoneLeadsToTheDoorPageAndBack) {
    sim.open("profi_virtual_io");
    sim.post({{"vio_zone_0", "1"}});
    EXPECT_EQ(sim.cur_page(), "profi_door_relay");
    EXPECT_EQ(nv::navigator_var(sim.nav(), "vio_conf_zone"), "1");
    EXPECT_NE(sim.html().find("name=\"v\""), std::string::npos) << "the anchor of the zone's port";
    // The way back needs no zone in the post.
    sim.post({{"vio_back", "1"}});
    EXPECT_EQ(sim.cur_page(), "profi_virtual_io");
}

TEST_F(vio_page, RelayTableAndUsage) {
    sim.open("profi_virtual_io");
    const std::string text = page_doc(sim.html()).text();
    // The expected wording comes from the text table with the same arguments, so the test does not
    // fix the language of the page.
    EXPECT_NE(text.find(nv::loc_format(pbx_text_table(), "text_vio_usage", 4, 24)), std::string::npos);
    EXPECT_NE(text.find(pbx_text("cfg_vio_controller")), std::string::npos);
    EXPECT_NE(sim.html().find("Lamp"), std::string::npos);
}

}  // namespace
