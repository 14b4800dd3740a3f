// The call-variant pages on the ISDN fixture PBX with a direct-dial-in
// group of three lines: the order of the lines, twins, and the variant
// 1/2 switch that two check boxes share.
#include <gtest/gtest.h>

#include "server/cfgpages/telephony/cfg_lines_ava.h"
#include "server/cfgpages/tests/page_sim.h"
#include "server/pbxmodel/pbx_lines.h"
#include "server/pbxmodel/pbx_text.h"
#include "server/pbxmodel/pbx_texts.h"

using namespace cfgtest;

namespace {

// Element 0 gets 0 on every call, which puts the lines on one common port. The code in element 1
// then tells the base line (1) from the further lines (5).
void put_line(cfg_pool* pool, int l, int code, const char* number, const char* name) {
    cfgp_set_byte(pool, 5, 0, l, 0, 0);
    cfgp_set_byte(pool, 5, 1, l, static_cast<uint8_t>(code), 0);
    cfgp_set_string(pool, 5, 3, l, number, 0);
    cfgp_set_string(pool, 5, 2, l, name, 0);
}

struct AvaPages : ::testing::Test {
    page_sim sim{"isdn_pbx", "admin", true};
    void SetUp() override {
        sim.start();
        cfg_pool* pool = sim.pool();
        // Line 3 is the base line; lines 1 and 2 are further lines.
        put_line(pool, 3, 1, "0301234", "Zentrale");
        // Both numbers extend the base number 0301234, by 10 and by 11, so sorting by number puts
        // Vertrieb before Lager.
        put_line(pool, 1, 5, "030123410", "Vertrieb");
        put_line(pool, 2, 5, "030123411", "Lager");
        // The set-up's own writes must not count as edits in the tests.
        cfgp_clear_flags(pool);
    }
};

// The base line has the highest index of the three, so a page that listed by index would show
// Zentrale last and fail here.
TEST_F(AvaPages, BaseLineFirstThenByNumber) {
    sim.open("profi_ava_1");
    ASSERT_EQ(sim.cur_page(), "profi_ava_1");
    const std::string text = page_doc(sim.html()).text();
    const size_t base = text.find("Zentrale"), sales = text.find("Vertrieb"), store = text.find("Lager");
    // A missing name gives npos, the largest size_t, with which a "less than" check below could
    // still pass.
    ASSERT_NE(base, std::string::npos);
    ASSERT_NE(sales, std::string::npos);
    ASSERT_NE(store, std::string::npos);
    EXPECT_LT(base, sales);
    EXPECT_LT(sales, store);
}

TEST_F(AvaPages, VariantTwoUnticksVariantOne) {
    sim.open("profi_ava_2");
    const std::vector<form_field> two = sim.fields();
    ASSERT_TRUE(find(two, "cfg_wt_-1_1_99"));
    EXPECT_FALSE(find(two, "cfg_wt_-1_1_99")->checked);
    sim.post({{"cfg_wt_-1_1_99", "1"}});
    EXPECT_EQ(pbx_pool_byte(sim.pool(), 5, 5, 1), 1);
    sim.open("profi_ava_1");
    const std::vector<form_field> fields = sim.fields();
    const form_field* one = find(fields, "cfg_wt_-1_1_9");
    ASSERT_TRUE(one);
    EXPECT_FALSE(one->checked) << "variant 1 is no longer active";
    // Ticking variant 1 again stores 0.
    sim.post({{"cfg_wt_-1_1_9", "1"}});
    EXPECT_EQ(pbx_pool_byte(sim.pool(), 5, 5, 1), 0);
}

TEST_F(AvaPages, TwinsAreNotListed) {
    // Line 2 gets the number of line 1 on the same DDI group setting.
    cfgp_set_string(sim.pool(), 5, 3, 2, "030123410", 0);
    cfgp_set_byte(sim.pool(), 12, 2, 0, 1, 0);
    cfgp_clear_flags(sim.pool());
    sim.open("profi_line_settings");
    const std::string text = page_doc(sim.html()).text();
    EXPECT_EQ(text.find("Lager"), std::string::npos) << "the twin follows its first line";
    EXPECT_NE(text.find(std::string("Vertrieb")), std::string::npos);
    EXPECT_NE(text.find(pbx_text("text_ava_multi")), std::string::npos);
}

// Without the AvaPages fixture no line is put. The suite has its own name because googletest does
// not allow TEST and TEST_F in one suite.
TEST(AvaPagesEmpty, NoLineLeadsToTheNumbers) {
    page_sim sim("isdn_pbx", "admin", true);
    sim.start();
    sim.open("profi_ava_3");
    ASSERT_EQ(sim.cur_page(), "profi_ava_3");
    EXPECT_TRUE(find(sim.fields(), "to_lines_2"));
    EXPECT_EQ(sim.print_view().find("to_lines_2"), std::string::npos);
}

}  // namespace
