// The CLIP-no-screening page on the modular fixture PBX, through the real
// request cycle: the extensions' tab and the numbers' tab, what the
// selects offer, and what posts store.
#include <gtest/gtest.h>

#include "server/cfgpages/telephony/page_clip_no_screening.h"
#include "server/cfgpages/tests/page_sim.h"
#include "server/pbxmodel/pbx_text.h"

using namespace cfgtest;

namespace {

// One tab picks a number for each extension, the other edits the names and numbers that the first
// one offers. Each test opens the page on the extensions' tab, posts fields by name and reads the
// pool, where a refused value shows as the old one left in place. The numbers' fields are on the
// page only after show_numbers() has switched tabs. The last test goes through all the fixtures to
// check where the page exists at all.
const char* const page_id = "profi_clip_no_screening_numbers";

struct CnsPage : ::testing::Test {
    page_sim sim{"modular_pbx", "admin", true};
    void SetUp() override {
        sim.start();
        sim.open(page_id);
        ASSERT_EQ(sim.cur_page(), page_id);
    }
    // Switching tabs is itself a post. The check stops a test early, if wrapped in
    // ASSERT_NO_FATAL_FAILURE, instead of letting it look for fields that are not there.
    void show_numbers() {
        sim.post({{"vtcgl_profi_cns", "1"}});
        ASSERT_TRUE(find(sim.fields(), "cfg_4_8_0")) << "the numbers' tab";
    }
};

TEST_F(CnsPage, SelectsOfferNumbersThatHaveDigits) {
    // Number 0 is named, 1 has a name but no number, 2 a number only.
    const std::vector<form_field> fields = sim.fields();
    const form_field* sel = find(fields, "cfg_11_8_21");
    ASSERT_TRUE(sel);
    // 255 is the entry for "-" and comes first; 1 is missing because it has no digits.
    EXPECT_EQ(sel->options, (std::vector<std::string>{"255", "0", "2"}));
    const page_doc doc(sim.html());
    // The name holds a quote, a tag and an ampersand, so finding it whole in the document's text
    // shows that it was rendered as text, not as markup.
    EXPECT_NE(doc.text().find("Zentrale \xe4\xa4'<b>&"), std::string::npos);
    EXPECT_NE(doc.text().find("0309999"), std::string::npos) << "offered under its number";
    EXPECT_EQ(doc.text().find("Nur Name"), std::string::npos) << "a name without a number is not offered";
}

TEST_F(CnsPage, PostsStoreTheExtensionSettings) {
    sim.post({{"cfg_11_8_21", "255"}, {"cfg_50_9_21", "1"}, {"cfg_11_8_22", "2"}});
    EXPECT_EQ(pbx_pool_byte(sim.pool(), 11, 8, 21), 255) << "\"-\" stores 255";
    EXPECT_EQ(pbx_pool_byte(sim.pool(), 50, 9, 21), 1);
    EXPECT_EQ(pbx_pool_byte(sim.pool(), 11, 8, 22), 2);
    // The flag marks elements changed by the post: slot 21 was in it, slot 23 was not.
    EXPECT_TRUE(cfgp_find(sim.pool(), 21, 11, 8)->flags & CFG_CHANGED);
    EXPECT_FALSE(cfgp_find(sim.pool(), 23, 11, 8)->flags & CFG_CHANGED);
    // A number hidden from the list (name without digits) is refused.
    sim.post({{"cfg_11_8_23", "1"}});
    // 1 is a valid index but not an offered option, so slot 23 keeps its 0.
    EXPECT_EQ(pbx_pool_byte(sim.pool(), 11, 8, 23), 0);
}

TEST_F(CnsPage, NumbersTabKeepsTextsAndTheirLimits) {
    ASSERT_NO_FATAL_FAILURE(show_numbers());
    const std::vector<form_field> fields = sim.fields();
    const int length = pbx_count(sim.pool(), "msn_length");
    // The length is used below to build a number that just fits, so 0 would make that check empty.
    ASSERT_GT(length, 0);
    EXPECT_EQ(find(fields, "cfg_4_8_0")->value, "Zentrale \xe4\xa4'<b>&");
    EXPECT_EQ(find(fields, "cfg_4_8_0")->max_length, length);
    EXPECT_EQ(find(fields, "cfg_4_9_0")->max_length, length);
    EXPECT_FALSE(find(fields, "cfg_11_8_21")) << "the extensions' tab is not rendered";

    // Names take the name characters only: a name holding others, and a
    // number longer than its field, are refused whole.
    const std::string name = text_of(sim.pool(), 4, 8, 5), number = text_of(sim.pool(), 4, 9, 5);
    const std::string longer = text_of(sim.pool(), 4, 9, 6);
    sim.post({{"cfg_4_8_5", "B\xfcro-Nord <b>'\xa4"}, {"cfg_4_9_5", "03x0-77"}, {"cfg_4_9_6", std::string(40, '5')}});
    EXPECT_EQ(text_of(sim.pool(), 4, 8, 5), name);
    EXPECT_EQ(text_of(sim.pool(), 4, 9, 5), number) << "a number with other than digits is refused";
    EXPECT_EQ(text_of(sim.pool(), 4, 9, 6), longer);
    // The accepted counterparts: an umlaut and a hyphen are name characters, and a number of
    // exactly the permitted length is stored whole.
    sim.post({{"cfg_4_8_5", "B\xfcro-Nord"}, {"cfg_4_9_6", std::string(static_cast<size_t>(length), '5')}});
    EXPECT_EQ(text_of(sim.pool(), 4, 8, 5), "B\xfcro-Nord");
    EXPECT_EQ(text_of(sim.pool(), 4, 9, 6), std::string(static_cast<size_t>(length), '5'));
    // Posts to the hidden tab's fields are not taken.
    sim.post({{"cfg_11_8_21", "2"}});
    // 2 is an offered number, as the first test shows, so it is refused only because its tab is
    // not the one shown.
    EXPECT_EQ(pbx_pool_byte(sim.pool(), 11, 8, 21), 0);
}

TEST_F(CnsPage, PrintShowsBothTabsWithoutMenu) {
    // No tab switch is posted first, so the print view has to bring in both tabs by itself.
    const std::string print = sim.print_view();
    EXPECT_EQ(print.find("profi_sidebar"), std::string::npos);
    EXPECT_NE(print.find("class=\"textb\""), std::string::npos);
    const page_doc doc(print);
    EXPECT_NE(doc.text().find("Zentrale \xe4\xa4'<b>&"), std::string::npos);
    EXPECT_NE(doc.text().find("0301234"), std::string::npos);
}

TEST(CnsPageGate, OnlyWithClipNoScreeningOnAnExternalPort) {
    for (const char* fixture : fixture_names) {
        page_sim sim(fixture, "admin", true);
        sim.start();
        // On the other fixtures the page is not even registered. On the modular one it stays
        // registered, and its availability is worked out anew at each call, so clearing 12/14
        // takes effect on the same page object.
        nv::navigator_page* page = nv::navigator_find_page(sim.nav(), page_id);
        const bool expected = std::string(fixture) == "modular_pbx";
        EXPECT_EQ(page != nullptr, expected) << fixture;
        if (page) {
            EXPECT_EQ(nv::navigator_page_available(page), 1);
            cfgp_set_byte(sim.pool(), 12, 14, 0, 0, 0);
            EXPECT_EQ(nv::navigator_page_available(page), 0) << "no port allows it";
            sim.open(page_id);
            EXPECT_EQ(sim.cur_page(), "top") << "an unavailable page is not reached by a jump";
            EXPECT_EQ(sim.html().find("profi_clip_no_screening_numbers"), std::string::npos) << "nor in the menu";
        }
    }
}

}  // namespace
