/*
 * Checks how a stored phone number becomes the string to dial, how a line prefix is added or
 * removed, how a call is sent through a chosen line, and how call-by-call prefixes are split off.
 * The tests share a fixture with an M760 pool whose local prefix is 030. The number plan mode is
 * kept after its first use, so the fixture clears both the settings and the kept plan before and
 * after each test.
 */
#include "server/pbxmodel/pbx_numbers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "server/core/settings.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/tests/pbx_test_support.h"

namespace {

struct numbers : ::testing::Test {
    pool_ptr pool = make_pool("M760", 55);
    void SetUp() override {
        pbx_set_features(pool.get());
        pool->loaded = 1;
        cfgp_set_string(pool.get(), 0, 1, 0, "030", 0);
        cfgp_set_string(pool.get(), 12, 5, 0, "0", 0);
        nv::settings_free();
        pbx_reset_number_plan();
    }
    void TearDown() override {
        nv::settings_free();
        pbx_reset_number_plan();
    }
};

// The own country code 49 becomes 0, so "+49 30 123" gives 030123, while a foreign number gets 00,
// so "+33 1 234" gives 00331234. A "(0)" is dropped. A number without a leading 0 gets the local
// prefix: 1234 gives 0301234. A leading "!" is removed and suppresses that prefix.
TEST_F(numbers, NumberToDial) {
    struct row {
        const char* stored;
        const char* dialled;
    } rows[] = {
        {"+49 30 123", "030123"},
        {"+4930123", "030123"},
        {"+33 1 234", "00331234"},
        {"+49 (0)30 123", "030123"},
        {"+44 (0)20 7946 0000", "00442079460000"},
        {"+1 212 555 0100", "0012125550100"},
        {"+353 1 234 5678", "0035312345678"},
        {"+7 495 123", "007495123"},
        {"+ 49 30 1", "0301"},
        {"1234", "0301234"},
        {"  12-34/56", "030123456"},
        {"(0)1234", "0301234"},
        {"0301234", "0301234"},
        {"*21#", "*21#"},
        {"#12", "#12"},
        {"!1234", "1234"},
        {"user@example.org", "user@example.org"},
        {"", ""},
    };
    for (const row& r : rows)
        EXPECT_EQ(pbx_number_to_dial(pool.get(), r.stored), r.dialled) << r.stored;
    // The form with an output string appends to it and does not replace its content.
    std::string out = "x";
    pbx_number_to_dial(pool.get(), "1", out);
    EXPECT_EQ(out, "x0301");
}

TEST_F(numbers, NumberPlanModeAndPrefixSettings) {
    EXPECT_EQ(pbx_number_plan_mode(), 0);
    nv::settings_set("country:np", "1");
    EXPECT_EQ(pbx_number_to_dial(pool.get(), "1234"), "0301234");  // the mode is read once
    // Without this reset the new setting would go unnoticed, as the line above shows.
    pbx_reset_number_plan();
    EXPECT_EQ(pbx_number_plan_mode(), 1);
    EXPECT_EQ(pbx_number_to_dial(pool.get(), "1234"), "1234");
    // Mode 1 puts the line prefix 0 in front of the full number. Mode 0 first removes the local
    // prefix, so 0301234 becomes 1234 and then 01234.
    EXPECT_EQ(pbx_number_with_line_prefix(pool.get(), "0301234", 1), "00301234");
    pbx_reset_number_plan();
    nv::settings_set("country:np", "0");
    EXPECT_EQ(pbx_number_with_line_prefix(pool.get(), "0301234", 1), "01234");
    EXPECT_EQ(pbx_number_with_line_prefix(pool.get(), "0301234", 0), "1234");

    // Settings and pool texts with blanks never put a blank into the string.
    nv::settings_set("contact:country_code", "353");
    // With 353 as own country code, "+353 1 234" gets the area prefix, and 49 is now foreign.
    nv::settings_set("contact:area_prefix", "0 ");
    nv::settings_set("contact:foreign_prefix", "00 ");
    cfgp_set_string(pool.get(), 0, 1, 0, "0 30", 0);
    EXPECT_EQ(pbx_number_to_dial(pool.get(), "+353 1 234"), "01234");
    EXPECT_EQ(pbx_number_to_dial(pool.get(), "+49 30 1"), "0049301");
    EXPECT_EQ(pbx_number_to_dial(pool.get(), "77"), "03077");
    // The stored text comes back with its blank; blanks are dropped only when a dial string is
    // built.
    EXPECT_EQ(pbx_local_prefix(nullptr), "0 30");
}

TEST_F(numbers, LinePrefixAndDialViaLine) {
    EXPECT_STREQ(pbx_strip_line_prefix(pool.get(), "0301234"), "301234");
    // The leading 0 comes off the longer number above but stays on this short one.
    EXPECT_STREQ(pbx_strip_line_prefix(pool.get(), "012"), "012");
    EXPECT_STREQ(pbx_strip_line_prefix(pool.get(), "1234"), "1234");
    // The line leads to its group, the group to an S0 port, and the flags of that port decide
    // whether dialling through the line is possible.
    pbx_info_block* info = pbx_info_edit(pool.get());
    pool->counts.set_int("#lines", 4);
    std::strcpy(info->lines[2].number, "555");
    info->lines[2].group = 1;
    info->line_groups[1].s0_index = 0;
    info->s0_ports[0].flags = 0x21;
    std::string out;
    EXPECT_EQ(pbx_dial_via_line(pool.get(), out, "0301234", "555"), 1);
    EXPECT_EQ(out, "*00555#0301234");
    // On refusal the result is 0 and the output holds the plain number, so it can still be
    // dialled.
    EXPECT_EQ(pbx_dial_via_line(pool.get(), out, "*21", "555"), 0);
    EXPECT_EQ(out, "*21");
    EXPECT_EQ(pbx_dial_via_line(pool.get(), out, "1", "666"), 0);
    EXPECT_EQ(pbx_dial_via_line(pool.get(), out, "1", ""), 0);
    // Only bit 0x20 differs from the accepted 0x21, so this bit is what permits the call.
    info->s0_ports[0].flags = 0x01;
    EXPECT_EQ(pbx_dial_via_line(pool.get(), out, "1", "555"), 0);
    EXPECT_EQ(out, "1");
}

TEST_F(numbers, CallByCallPrefixes) {
    cbc_prefixes cbc;
    cbc_load_prefixes(cbc);
    EXPECT_EQ(cbc.prefix[1], "0100");
    struct row {
        const char* number;
        int length;
        const char* rest;
    } rows[] = {
        {"0100123", 6, "3"}, {"01091234", 5, "234"}, {"0101", 4, ""}, {"010", 3, ""}, {"0301234", 0, "0301234"},
    };
    // The length covers more than the stored prefix: 0100123 starts with 0100, but six digits
    // count, leaving "3". It does not go beyond the end of the number. Both parts joined must give
    // the number again.
    for (const row& r : rows) {
        EXPECT_EQ(cbc_prefix_length(cbc, r.number), r.length) << r.number;
        EXPECT_EQ(cbc_number_part(cbc, r.number), r.rest) << r.number;
        std::string prefix;
        cbc_prefix_part(cbc, r.number, prefix);
        EXPECT_EQ(prefix + std::string(cbc_number_part(cbc, r.number)), r.number);
    }
    nv::settings_set("bill:cbc_prefix_3", "01013");
    nv::settings_set("bill:cbc_len_3", "7");
    // The prefixes are a copy of the settings, so a change needs another load. The set length 7
    // then counts, not the five digits of 01013.
    cbc_load_prefixes(cbc);
    EXPECT_EQ(cbc_prefix_length(cbc, "010139999"), 7);
}

}  // namespace
