// The caller-dependent actions page on the modular fixture PBX (record 0:
// port 0 diverts phone-book entry 6 to a number, switched on; record 1:
// port 1 rings entry 7 with rhythm 2): the record adapters part by part,
// the actions the PBX allows, adding a record up to a diverted number, and
// a user who may see extension 1 (port 0) only.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "server/cfgpages/telephony/cfg_vxp.h"
#include "server/cfgpages/tests/page_sim.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_records.h"

using namespace cfgtest;

namespace {

// Bytes the read does not fill stay 0, so the tests can look at fixed offsets: byte 0 is 0 once a
// record is deleted, byte 1 is the port, bytes 2 and 3 hold the flags, byte 6 the phone-book
// entry, and the text starts at byte 8.
std::vector<uint8_t> record(const cfg_pool* pool, int r) {
    std::vector<uint8_t> d(PBX_VXP_RECORD, 0);
    cfgp_get_bytes(pool, PBX_VXP_MODULE, 0, r, d.data(), d.size());
    return d;
}
std::string text(const std::vector<uint8_t>& d) { return reinterpret_cast<const char*>(d.data() + 8); }

// Writes one part of a record through a binding of its own and passes on the adapter's result; the
// tests expect 0 where there is nothing to store.
int set(cfg_pool* pool, int r, int sub, int value) {
    cfg_binding_sub* b = cfg_binding_sub_new(pool, PBX_VXP_MODULE, 0, r, sub, 0, 0);
    const int stored = vxp_record_set(b, &value, sizeof value);
    std::free(b);
    return stored;
}
// The value starts as -1, so a part the adapter does not fill in cannot pass for a stored 0.
int get(cfg_pool* pool, int r, int sub) {
    cfg_binding_sub* b = cfg_binding_sub_new(pool, PBX_VXP_MODULE, 0, r, sub, 0, 0);
    int v = -1;
    vxp_record_get(b, &v, sizeof v);
    std::free(b);
    return v;
}

struct Vxp : ::testing::Test {
    page_sim sim{"modular_pbx", "admin", true};
    void SetUp() override { sim.start(); }
};

TEST_F(Vxp, PartsAndWhatTheyClear) {
    cfg_pool* pool = sim.pool();
    struct part_case {
        int sub, value;
        int flags_after;
        const char* text_after;
        int port_after;
    };
    // The rows build on each other: each starts from the record the row before it left, so their
    // order matters. The flags combine action and destination type: type 0x200 with action 4 gives
    // 0x0204, and type 0 then leaves 0x0004.
    const part_case cases[] = {
        {1, 0x200, 0x0204, "", 0},                            // another destination type clears the text
        {5, 6, 0x0204, "6", 0},                               // phone-book entry
        {1, 0x000, 0x0004, "", 0},  {9, 2, 0x0004, "12", 0},  // destination extension: its dialable number
        {7, 22, 0x0004, "12", 1},                             // the telephone of extension 22 is port 1
        {0, 0x0002, 0x0002, "", 1},                           // another action clears the text
        {10, 0, 0x0002, "0", 1},                              // answering-machine line 0 is written
        {0, 0x0010, 0x0010, "", 1}, {5, 0, 0x0010, "", 1},    // rhythm 0 is no text
        {4, 9, 0x0010, "", 1},
    };
    for (const part_case& c : cases) {
        // The trace names the sub only; 0, 1 and 5 occur twice, so the expected flags tell which
        // row failed.
        SCOPED_TRACE(c.sub);
        set(pool, 0, c.sub, c.value);
        const std::vector<uint8_t> d = record(pool, 0);
        EXPECT_EQ(d[2] | d[3] << 8, c.flags_after);
        EXPECT_EQ(text(d), c.text_after);
        EXPECT_EQ(d[1], c.port_after);
    }
    // The last row's 9 went to byte 6, which the loop does not compare.
    EXPECT_EQ(record(pool, 0)[6], 9);
    EXPECT_EQ(get(pool, 0, 7), 22) << "the telephone as its extension";
    // Depends on the loop above, whose last action was already 0x0010.
    EXPECT_EQ(set(pool, 0, 0, 0x0010), 0) << "the same action keeps the record unmarked";
    EXPECT_EQ(set(pool, 0, 2, 1), 0) << "no sub 2";
}

TEST_F(Vxp, OnlyTheActionsThePbxAllows) {
    sim.open("profi_vxp");
    sim.post(post_with(sim.fields(), {{"vxp_sel_0", "1"}}));
    const std::vector<form_field> action_page = sim.fields();
    const form_field* action = find(action_page, "cfg_65_0_0_0");
    ASSERT_TRUE(action);
    std::vector<std::string> want;
    // Ten single-bit candidates, 1 to 0x200. The feature name has the value in hex, the option in
    // decimal: 0x10 asks for "valid_vxp_10" and is offered as "16". Collecting upwards makes the
    // comparison check the order of the options too.
    for (int v = 1; v <= 0x200; v <<= 1) {
        char feature[32];
        std::snprintf(feature, sizeof feature, "valid_vxp_%02x", v);
        if (pbx_feature(sim.pool(), feature))
            want.push_back(std::to_string(v));
    }
    // If the fixture allowed all ten, the comparison below could not show that the page filters.
    EXPECT_LT(want.size(), 10u) << "the fixture leaves some out";
    EXPECT_EQ(action->options, want);
}

TEST_F(Vxp, OneActiveRowPerTelephoneAndTheSelectedRecordOnly) {
    set(sim.pool(), 1, 7, 1);  // record 1 moves to port 0 too
    sim.open("profi_vxp");
    int active_rows = 0;
    for (const form_field& f : sim.fields())
        active_rows += f.name.rfind("cfg_10_17_", 0) == 0 ? 1 : 0;
    EXPECT_EQ(active_rows, 1) << "two records of one telephone share its switch";
    EXPECT_FALSE(editable(sim.fields(), "cfg_65_0_0_6"));
    // Taken after the direct write to record 1, so the comparison covers the post alone. No record
    // has been selected, hence neither the number nor the deletion of record 0 may take effect.
    const pool_state before = pool_snapshot(sim.pool());
    sim.post(post_with(sim.fields(), {{"cfg_65_0_0_6", "0309999"}, {"vxp_del_0", "1"}}));
    EXPECT_EQ(pool_diff(before, pool_snapshot(sim.pool())), "");
}

TEST_F(Vxp, AddUpToADivertedNumber) {
    sim.open("profi_vxp");
    sim.post(post_with(sim.fields(), {{"vxp_add", "1"}}));
    // Records 0 and 1 are in use, so the new one is 2 and comes up already selected.
    ASSERT_EQ(nv::navigator_var(sim.nav(), "vxp_sel"), "2");
    EXPECT_EQ(record(sim.pool(), 2)[1], 255) << "no telephone yet";
    // The form posts 32 where the adapter test writes 22; both end as port 1.
    sim.post(post_with(sim.fields(), {{"cfg_65_0_2_7", "32"}, {"cfg_65_0_2_4", "6"}, {"cfg_65_0_2_0", "4"}}));
    EXPECT_EQ(record(sim.pool(), 2)[1], 1);
    ASSERT_TRUE(find(sim.fields(), "cfg_65_0_2_1")) << "a diversion asks for its destination type";
    // One post per step, because the field for the number is expected only once the destination
    // type is stored, and the type only once the action is a diversion.
    sim.post(post_with(sim.fields(), {{"cfg_65_0_2_1", "256"}}));
    ASSERT_TRUE(find(sim.fields(), "cfg_65_0_2_6"));
    sim.post(post_with(sim.fields(), {{"cfg_65_0_2_6", "0301234"}}));
    const std::vector<uint8_t> d = record(sim.pool(), 2);
    // Type 256 is 0x0100, joined with action 4.
    EXPECT_EQ(d[2] | d[3] << 8, 0x0104);
    EXPECT_EQ(d[6], 6);
    EXPECT_EQ(text(d), "0301234");
    EXPECT_TRUE(cfgp_find(sim.pool(), 2, PBX_VXP_MODULE, 0)->flags & CFG_CHANGED);
    sim.post(post_with(sim.fields(), {{"vxp_del_2", "1"}}));
    EXPECT_EQ(record(sim.pool(), 2)[0], 0);
    EXPECT_TRUE(sim.pool()->range_ok);
}

TEST(PersonalVxp, OnlyHisOwnTelephone) {
    page_sim sim("modular_pbx", "anna", false);
    sim.account()->rights.set("vxp", "1");
    sim.account()->rights.set("phone", "#11#");
    sim.start();
    sim.open("personal_vxp");
    ASSERT_EQ(sim.cur_page(), "personal_vxp");
    EXPECT_TRUE(find(sim.fields(), "vxp_sel_0"));
    EXPECT_FALSE(find(sim.fields(), "vxp_sel_1"));
    EXPECT_FALSE(find(sim.fields(), "cfg_65_0_1_0")) << "the record of another's telephone";
    EXPECT_FALSE(find(sim.fields(), "cfg_10_17_1_0")) << "and its switch";
    const pool_state before = pool_snapshot(sim.pool());
    // These names are not on the page shown to this user, so the posts stand for a made-up
    // request. The second would even pull record 1 over to the user's own telephone.
    sim.post(post_with(sim.fields(), {{"vxp_sel_1", "1"}, {"vxp_del_1", "1"}}));
    sim.post(post_with(sim.fields(), {{"cfg_65_0_1_0", "1"}, {"cfg_10_17_1_0", "1"}, {"cfg_65_0_1_7", "11"}}));
    EXPECT_EQ(pool_diff(before, pool_snapshot(sim.pool())), "");
    // His record takes no telephone of another.
    sim.post(post_with(sim.fields(), {{"vxp_sel_0", "1"}}));
    // 32 would move the record to port 1, as in the adding test; the port has to stay 0.
    sim.post(post_with(sim.fields(), {{"cfg_65_0_0_7", "32"}}));
    EXPECT_EQ(record(sim.pool(), 0)[1], 0);
}

}  // namespace
