// The key editor pages on the simple fixture PBX (a system telephone on
// port 8, extension 13) through the real request cycle: choosing a key,
// changing its function and label, the tools, and what the personal page
// lets a user reach.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "server/cfgpages/key_functions.h"
#include "server/cfgpages/telephony/page_systel_keys.h"
#include "server/cfgpages/tests/cfg_fixtures.h"
#include "server/cfgpages/tests/page_sim.h"
#include "server/core/server_state.h"
#include "server/core/users.h"

using namespace cfgtest;

namespace {

std::vector<uint8_t> key_data(const cfg_pool* pool, int element, int index = 8, int module = 40) {
    const cfg_data* e = cfgp_find(pool, index, module, element);
    return e ? std::vector<uint8_t>(e->data(), e->data() + e->length) : std::vector<uint8_t>{};
}

bool key_changed(const cfg_pool* pool, int element, int index = 8) {
    const cfg_data* e = cfgp_find(pool, index, 40, element);
    return e && (e->flags & CFG_CHANGED);
}

struct KeyPage : ::testing::Test {
    page_sim sim{"simple_pbx", "admin", true};
    void SetUp() override {
        sim.start();
        sim.open("profi_systel_keys");
        ASSERT_EQ(sim.cur_page(), "profi_systel_keys");
    }
    // Clicks a key of side 0 on port 8.
    void click_key(int key, int side = 0) {
        sim.post(post_with(sim.fields(), {{"pkey_40_" + std::to_string(key) + "_8_" + std::to_string(side), "1"}}));
    }
};

TEST_F(KeyPage, GridShowsTheTelephonesKeysAndOwners) {
    const std::vector<form_field> fields = sim.fields();
    const form_field* owner = find(fields, "key_profi_systel_keys_0_phonesel");
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->value, "8");
    EXPECT_EQ(owner->options.front(), "8");
    EXPECT_EQ(owner->options.size(), 41u) << "the telephone and the 40 templates";
    // Phone type 3: ten keys a level on two levels.
    EXPECT_TRUE(find(fields, "pkey_40_0_8_0"));
    EXPECT_TRUE(find(fields, "pkey_40_19_8_0"));
    EXPECT_FALSE(find(fields, "pkey_40_20_8_0"));
    EXPECT_FALSE(find(fields, "key_function")) << "no key chosen yet";
    const form_field* label = find(fields, "cfg_40_0_8_100");
    ASSERT_TRUE(label);
    EXPECT_EQ(label->max_length, KEY_LABEL_MAX);
}

TEST_F(KeyPage, FunctionChangeKeepsTheOldLabelTextOut) {
    click_key(1);
    ASSERT_TRUE(find(sim.fields(), "key_function")) << "the function list of the chosen key";
    // Key 1's function is in group 1; every function is offered after
    // "show all".
    EXPECT_EQ(nv::navigator_var(sim.nav(), "key_group"), "1");
    sim.post(post_with(sim.fields(), {{"key_group", "65535"}}));
    const std::vector<form_field> fields = sim.fields();
    // The browser posts the label input unchanged together with the new
    // function: the old automatic text must not become a fixed label.
    const std::string old_label = find(fields, "cfg_40_1_8_100")->value;
    sim.post(post_with(fields, {{"key_function", "5"}, {"cfg_40_1_8_100", old_label}}));
    EXPECT_EQ(key_data(sim.pool(), 1)[0], 0x05);
    EXPECT_TRUE(key_changed(sim.pool(), 1));
    EXPECT_EQ(key_label_read(sim.pool(), 40, 1, 8).text, "");
    // The next post of the automatic text keeps the label empty; another
    // text is stored.
    const std::vector<form_field> now = sim.fields();
    const std::string automatic = find(now, "cfg_40_1_8_100")->value;
    sim.post(post_with(now, {{"cfg_40_1_8_100", automatic}}));
    EXPECT_EQ(key_label_read(sim.pool(), 40, 1, 8).text, "");
    sim.post(post_with(sim.fields(), {{"cfg_40_1_8_100", "Door \xe4 \xa4"}}));
    EXPECT_EQ(key_label_read(sim.pool(), 40, 1, 8).text, "Door \xe4 \xa4");
}

TEST_F(KeyPage, ParameterChangeAndAnEqualValue) {
    click_key(0);
    std::vector<form_field> fields = sim.fields();
    const form_field* dest = find(fields, "cfg_40_0_8_1");
    ASSERT_TRUE(dest) << "the destination list of a kind-2 key";
    cfgp_clear_flags(sim.pool());
    sim.post(post_with(fields, {}));
    EXPECT_FALSE(key_changed(sim.pool(), 0)) << "an unchanged post marks nothing";
    sim.post(post_with(sim.fields(), {{"cfg_40_0_8_1", "12"}}));
    EXPECT_EQ(key_data(sim.pool(), 0), (std::vector<uint8_t>{0x05, 12}));
    EXPECT_TRUE(key_changed(sim.pool(), 0));
}

TEST_F(KeyPage, CraftedPostsChangeNothing) {
    click_key(0);
    const pool_state before = pool_snapshot(sim.pool());
    // A function the list does not offer, a key of another port and a
    // parameter of a function the key does not have.
    sim.post(
        post_with(sim.fields(),
                  {{"key_function", "200"}, {"cfg_40_0_9_0", "5"}, {"cfg_40_1_8_1", "12"}, {"pkey_40_0_9_0", "1"}}));
    EXPECT_EQ(pool_snapshot(sim.pool()), before);
}

TEST_F(KeyPage, ToolsCopyAndExchange) {
    sim.post(post_with(sim.fields(), {{"key_edit_mode", "1"}}));
    ASSERT_TRUE(find(sim.fields(), "key_tool_0"));
    // Copy: choose the source on side 0, then the target on side 1.
    sim.post(post_with(sim.fields(), {{"key_tool_0", "1"}}));
    EXPECT_EQ(nv::navigator_var(sim.nav(), "key_tool_step"), "0");
    click_key(0, 0);
    EXPECT_EQ(nv::navigator_var(sim.nav(), "key_tool_step"), "1");
    click_key(5, 1);
    EXPECT_EQ(key_data(sim.pool(), 5), key_data(sim.pool(), 0));
    EXPECT_EQ(nv::navigator_var(sim.nav(), "key_tool_step"), "1") << "copy stays for the next target";
    // Exchange: keys 1 and 0.
    sim.post(post_with(sim.fields(), {{"key_tool_6", "1"}}));
    EXPECT_EQ(nv::navigator_var(sim.nav(), "key_tool_step"), "-1");
    sim.post(post_with(sim.fields(), {{"key_tool_1", "1"}}));
    const std::vector<uint8_t> k0 = key_data(sim.pool(), 0), k1 = key_data(sim.pool(), 1);
    click_key(0, 0);
    EXPECT_EQ(nv::navigator_var(sim.nav(), "key_tool_step"), "11");
    click_key(1, 1);
    EXPECT_EQ(key_data(sim.pool(), 0), k1);
    EXPECT_EQ(key_data(sim.pool(), 1), k0);
    EXPECT_EQ(nv::navigator_var(sim.nav(), "key_tool_step"), "10");
    // Side 0's keys take the click that chooses the next pair.
    const std::vector<form_field> fields = sim.fields();
    const form_field* b = find(fields, "pkey_40_3_8_0");
    ASSERT_TRUE(b);
    EXPECT_FALSE(b->disabled);
}

TEST_F(KeyPage, ColourSetsTheKeyAndTheUsersDefault) {
    const std::filesystem::path users =
        std::filesystem::temp_directory_path() / ("keys_users_" + std::to_string(::getpid()) + ".xml");
    nv::server().users->file = users.string();
    click_key(0);
    sim.post(post_with(sim.fields(), {{"key_color_1_0", "1"}}));
    EXPECT_EQ(key_label_read(sim.pool(), 40, 0, 8).bg, "e29191");
    EXPECT_STREQ(sim.account()->settings.get("nvcfg:btn_style:type_5:bg"), "e29191");
    EXPECT_TRUE(key_changed(sim.pool(), 0));
    EXPECT_TRUE(std::filesystem::exists(users)) << "the new default is saved";
    // The same colour again leaves the users file alone.
    std::filesystem::remove(users);
    sim.post(post_with(sim.fields(), {{"key_color_1_0", "1"}}));
    EXPECT_FALSE(std::filesystem::exists(users));
    nv::server().users->file.clear();
}

struct PersonalKeyPage : ::testing::Test {
    page_sim sim{"simple_pbx", "anna", false};
};

TEST_F(PersonalKeyPage, OnlyTheUsersOwnTelephone) {
    sim.account()->rights.set("pk", "1");
    sim.account()->rights.set("phone", "#13#");
    sim.start();
    sim.open("personal_systel_keys");
    ASSERT_EQ(sim.cur_page(), "personal_systel_keys");
    const std::vector<form_field> fields = sim.fields();
    const form_field* owner = find(fields, "key_personal_systel_keys_0_phonesel");
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->options, (std::vector<std::string>{"8"})) << "no templates";
    // A template's value is refused; the tools of the page reach no
    // template either.
    const pool_state before = pool_snapshot(sim.pool());
    sim.post(post_with(fields, {{"key_personal_systel_keys_0_phonesel", "500"}}));
    EXPECT_EQ(find(sim.fields(), "key_personal_systel_keys_0_phonesel")->value, "8");
    EXPECT_EQ(pool_snapshot(sim.pool()), before);
}

TEST_F(PersonalKeyPage, WithoutATelephoneOfHisOwn) {
    sim.account()->rights.set("pk", "1");
    sim.account()->rights.set("phone", "#11#");
    sim.start();
    sim.open("personal_systel_keys");
    ASSERT_EQ(sim.cur_page(), "personal_systel_keys");
    EXPECT_FALSE(find(sim.fields(), "key_personal_systel_keys_0_phonesel"));
    EXPECT_NE(page_doc(sim.html()).text().find("err_own_no_systel"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(KeyPage, ColoursForAllStopAtTheFirstKeyWithoutFunction) {
    // Keys 0, 2 and 9 are of type 5; key 3 is emptied, so the scan stops
    // before key 9.
    cfg_pool* pool = sim.pool();
    const uint8_t none[2] = {0, 0};
    cfgp_set_data(pool, 40, 3, 8, 2, none);
    const uint8_t dest[2] = {0x05, 0xf2};
    cfgp_set_data(pool, 40, 9, 8, 2, dest);
    key_label_write(pool, 40, 0, 8, {"", "112233", "445566"}, false);
    click_key(0);
    sim.post(post_with(sim.fields(), {{"key_color_all", "1"}}));
    EXPECT_EQ(key_label_read(pool, 40, 2, 8).fg, "112233");
    EXPECT_EQ(key_label_read(pool, 40, 2, 8).bg, "445566");
    EXPECT_EQ(key_label_read(pool, 40, 9, 8).fg, "000000");
}

TEST_F(KeyPage, PrintOptionsOfferTheTelephone) {
    nv::navigator_page* page = nv::navigator_find_page(sim.nav(), "profi_systel_keys");
    ASSERT_TRUE(page);
    nv::navigator_set_var(sim.nav(), "print_keys_8", "1");
    ASSERT_TRUE(nv::navigator_page_build_print(page));
    // Checked: the default layout and font size are proposed.
    EXPECT_EQ(nv::navigator_var(sim.nav(), "print_keys_layout_8"), "0") << "the unit names no phone type";
    EXPECT_EQ(nv::navigator_var(sim.nav(), "print_keys_fontsize_8"), "10");
    EXPECT_EQ(nv::navigator_var(sim.nav(), "print_keys_layout_9"), "") << "no extension on port 9";
}

}  // namespace

namespace {

TEST_F(PersonalKeyPage, ToolsReachOnlyOwnersTheListOffers) {
    sim.account()->rights.set("pk", "1");
    sim.account()->rights.set("phone", "#13#");
    sim.start();
    sim.open("personal_systel_keys");
    sim.post(post_with(sim.fields(), {{"key_edit_mode", "1"}}));
    EXPECT_FALSE(find(sim.fields(), "key_tool_4")) << "no duplicating to every telephone";
    // A template as the second side, set behind the page's back, falls
    // back to the user's own telephone.
    nv::navigator_set_var(sim.nav(), "key_personal_systel_keys_1_phonesel", "500");
    sim.post(post_with(sim.fields(), {{"key_tool_0", "1"}}));
    sim.post(post_with(sim.fields(), {{"pkey_40_0_8_0", "1"}}));
    const pool_state before = pool_snapshot(sim.pool());
    sim.post(post_with(sim.fields(), {{"pkey_140_0_0_1", "1"}}));
    EXPECT_EQ(pool_snapshot(sim.pool()), before);
    EXPECT_EQ(nv::navigator_var(sim.nav(), "key_personal_systel_keys_1_phonesel"), "8");
    sim.post(post_with(sim.fields(), {{"pkey_40_4_8_1", "1"}}));
    EXPECT_EQ(key_data(sim.pool(), 4), key_data(sim.pool(), 0)) << "the own telephone is reached";
}

}  // namespace
