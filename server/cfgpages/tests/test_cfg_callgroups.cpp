// The call groups page through the real request cycle: the UCD slots kept
// in step with the groups' modes and extensions, the ordered member list
// and the groups listed.
#include <gtest/gtest.h>

#include "server/cfgpages/telephony/cfg_callgroups.h"
#include "server/cfgpages/tests/page_sim.h"
#include "server/pbxmodel/pbx_extensions.h"
#include "server/pbxmodel/pbx_text.h"

using namespace cfgtest;

namespace {

TEST(GroupMembers, EncodeAndDecodeWithMarks) {
    struct member_case {
        std::vector<uint8_t> bytes;
        std::vector<uint32_t> items;
    };
    const member_case cases[] = {
        {{21, 0x96, 0}, {21, 0x80000016u}},
        {{}, {}},
        {{5, 0, 7}, {5}},                                                        // a zero ends the list
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},  // at most 10
    };
    // The mark moves between bit 7 of the byte and bit 31 of the item: 0x96 is 22 with the mark,
    // 0x80000016. One byte makes one item, so the first items.size() input bytes, padded with
    // zeros to 10, are what encoding must give back.
    for (const member_case& c : cases) {
        EXPECT_EQ(group_members_decode(c.bytes.data(), c.bytes.size()), c.items);
        std::vector<uint8_t> want(c.bytes.begin(), c.bytes.begin() + static_cast<long>(c.items.size()));
        want.resize(10, 0);
        EXPECT_EQ(group_members_encode(c.items.data(), c.items.size(), 10), want);
    }
    const uint32_t one = 0x80000003u;
    EXPECT_EQ(group_members_encode(&one, 1, 4), (std::vector<uint8_t>{0x83, 0, 0, 0})) << "the element's length";
}

// The ISDN fixture (groups 30 and 31) with the answering machine counted,
// so that UCD is offered.
struct Groups : ::testing::Test {
    page_sim sim{"isdn_pbx", "admin", true};
    // The asserts pin what the tests take for granted about the fixture. The extension map is
    // rebuilt after the third group is added, so that it includes number 32, and the flags are
    // cleared before the page is opened.
    void SetUp() override {
        sim.start();
        ASSERT_TRUE(pbx_feature(sim.pool(), "ext_grp"));
        ASSERT_FALSE(pbx_feature(sim.pool(), "ais_menu"));
        sim.pool()->counts.set_int("am_active", 1);
        cfgp_set_byte(sim.pool(), 28, 0, 2, 32, 0);  // a third group
        pbx_info_build_extension_map(sim.pool());
        cfgp_clear_flags(sim.pool());
        open();
    }
    // A failed ASSERT here leaves only this function; the calling test goes on.
    void open() {
        sim.open("profi_groups");
        ASSERT_EQ(sim.cur_page(), "profi_groups");
    }
    // A slot holds the group's extension number, such as 30, and 0 when free. The mode below is
    // stored by the group's index instead.
    int slot(int i) const { return pbx_pool_byte(sim.pool(), 67, 0, i); }
    int mode(int g) const { return pbx_pool_byte(sim.pool(), 28, 3, g); }
    std::string mode_field(int g) const { return "cfg_28_3_" + std::to_string(g) + "_1"; }
    std::vector<std::string> modes_offered(int g) const {
        // Kept in a local because f points into it; the options are copied out before it goes
        // away.
        const std::vector<form_field> fields = sim.fields();
        const form_field* f = find(fields, mode_field(g));
        return f ? f->options : std::vector<std::string>{};
    }
};

TEST_F(Groups, ModeTwoTakesAndReleasesUcdSlots) {
    const std::vector<std::string> three{"0", "1", "2"}, two{"0", "1"};
    EXPECT_EQ(modes_offered(0), three);
    sim.post({{mode_field(0), "2"}});
    sim.post({{mode_field(1), "2"}});
    EXPECT_EQ(slot(0), 30);
    EXPECT_EQ(slot(1), 31);
    EXPECT_EQ(mode(1), 2);
    EXPECT_EQ(modes_offered(2), two) << "no slot left for the third group";
    EXPECT_EQ(modes_offered(0), three) << "a UCD group keeps its choice";
    EXPECT_TRUE(find(std::vector<form_field>(sim.fields()), "cfg_67_1_0")) << "the UCD settings of the group";
    // Group 2 was offered only 0 and 1, since both slots are taken, so the posted 2 is dropped.
    sim.post({{mode_field(2), "2"}});
    EXPECT_EQ(mode(2), 0) << "a value outside the list";

    sim.post({{mode_field(0), "0"}});
    EXPECT_EQ(slot(0), 0) << "mode 0 frees the slot";
    EXPECT_EQ(mode(0), 0);
    EXPECT_EQ(modes_offered(2), three);
}

TEST_F(Groups, ExtensionChangesMoveOrFreeTheSlot) {
    cfg_pool* pool = sim.pool();
    sim.post({{mode_field(1), "2"}});
    // Group 1 gets slot 0: the first free slot is taken, whatever the group's index.
    ASSERT_EQ(slot(0), 31);
    // Through the adapters, as the extension select stores.
    cfg_binding_sub ext1{pool, 28, 0, 1, 31, 0, 0};
    int other = 40, group = 30, none = 0;
    // 30 is already the number of group 0, so the store returns 0 and changes nothing, whereas the
    // unused 40 is accepted below.
    EXPECT_EQ(cfg_group_field_set(&ext1, &group, sizeof group), 0) << "another group's number";
    EXPECT_EQ(pbx_pool_byte(pool, 28, 0, 1), 31);
    EXPECT_EQ(cfg_group_field_set(&ext1, &other, sizeof other), 1);
    EXPECT_EQ(slot(0), 40) << "the slot follows the group";
    EXPECT_EQ(mode(1), 2);
    // The group's number is 40 by now, and the binding is brought in line before the next store.
    ext1.param1 = 40;
    EXPECT_EQ(cfg_group_field_set(&ext1, &none, sizeof none), 1);
    EXPECT_EQ(slot(0), 0);
    EXPECT_EQ(mode(1), 0) << "no extension, no mode";
}

TEST_F(Groups, StaleSlotIsKeptOnShowAndClearedByAStore) {
    // No group has number 77, which makes slot 1 stale, while slot 0 properly serves group 30 in
    // mode 2.
    cfgp_set_byte(sim.pool(), 67, 0, 1, 77, 0);
    cfgp_set_byte(sim.pool(), 67, 0, 0, 30, 0);
    cfgp_set_byte(sim.pool(), 28, 3, 0, 2, 0);
    cfgp_clear_flags(sim.pool());
    const pool_state before = pool_snapshot(sim.pool());
    open();
    EXPECT_EQ(pool_diff(before, pool_snapshot(sim.pool())), "") << "showing the page writes nothing";
    EXPECT_EQ(modes_offered(1), (std::vector<std::string>{"0", "1", "2"})) << "the stale slot counts as free";
    sim.post({{mode_field(1), "2"}});
    EXPECT_EQ(slot(1), 31) << "the stale slot is taken";
    cfgp_set_byte(sim.pool(), 67, 0, 1, 77, 0);
    // The post changes only another field of group 0, yet it clears the 77 from slot 1. Slot 0
    // keeps its 30 because a group in mode 2 still uses it.
    sim.post({{"cfg_28_2_0", "1"}});
    EXPECT_EQ(slot(1), 0) << "a store clears a slot serving no group";
    EXPECT_EQ(slot(0), 30);
}

TEST_F(Groups, GroupsPastTwentyKeepTheirSlot) {
    sim.pool()->counts.set_int("#groups", 30);
    cfgp_set_byte(sim.pool(), 28, 0, 25, 33, 0);
    cfgp_set_byte(sim.pool(), 28, 3, 25, 2, 0);
    // The slot serves the group at index 25. If the clean-up on a store looked at the first twenty
    // groups only, it would take 33 for stale and free the slot.
    cfgp_set_byte(sim.pool(), 67, 0, 0, 33, 0);
    pbx_info_build_extension_map(sim.pool());
    open();
    EXPECT_FALSE(modes_offered(25).empty());
    sim.post({{"cfg_28_2_0", "1"}});
    EXPECT_EQ(slot(0), 33);
}

TEST_F(Groups, MembersAsOrderedListAndEmptyGroupRow) {
    const uint8_t members[3] = {12, 0x8d, 0};
    cfgp_set_data(sim.pool(), 28, 4, 0, 3, members);
    cfg_binding_sub b{sim.pool(), 28, 4, 0, 0, 0, 0};
    // The first word is the count and up to ten members follow, hence 11 words. Here the list
    // reads 2, 12, 0x8000000d.
    int32_t list[11] = {};
    cfg_group_members_get(&b, list, sizeof list);
    EXPECT_EQ(list[0], 2);
    EXPECT_EQ(static_cast<uint32_t>(list[2]), 0x8000000du);
    const uint32_t words[3] = {2, 0x8000000eu, 12};
    // The order given is kept, 14 with its mark before 12, and the element stays at its 3 bytes.
    EXPECT_EQ(cfg_group_members_set(&b, words, sizeof words), 1);
    const cfg_data* e = cfgp_find(sim.pool(), 0, 28, 4);
    ASSERT_TRUE(e);
    EXPECT_EQ(std::vector<uint8_t>(e->data(), e->data() + e->length), (std::vector<uint8_t>{0x8e, 12, 0}));
    cfg_binding_sub fresh{sim.pool(), 28, 4, 5, 0, 0, 0};
    EXPECT_EQ(cfg_group_members_set(&fresh, words, sizeof words), 1);
    EXPECT_EQ(cfgp_find(sim.pool(), 5, 28, 4)->length, 10) << "a new list is 10 bytes";

    // The page: groups 30, 31, 32 and one empty row to add a group; not in print.
    open();
    int rows = 0;
    for (const form_field& f : sim.fields())
        rows += f.name.rfind("cfg_28_0_", 0) == 0;
    // The member list just stored at index 5 adds no row, since no group number is set there.
    EXPECT_EQ(rows, 4);
    EXPECT_EQ(sim.print_view().find("cfg_28_0_3"), std::string::npos);
}

TEST(GroupsGate, OnlyWithGroups) {
    page_sim sim("isdn_pbx", "admin", true);
    sim.start();
    nv::navigator_page* page = nv::navigator_find_page(sim.nav(), "profi_groups");
    ASSERT_TRUE(page);
    EXPECT_EQ(nv::navigator_page_available(page), 1);
    // The gate is asked again on the same page object, without reopening, so it follows the
    // feature's current value.
    sim.pool()->features.set_int("groups", 0);
    EXPECT_EQ(nv::navigator_page_available(page), 0);
}

}  // namespace
