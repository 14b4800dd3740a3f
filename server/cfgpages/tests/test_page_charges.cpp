// The charge settings and limit pages through the real request cycle, and
// the money adapters over a table of amounts, decimals and elements.
#include <gtest/gtest.h>

#include <climits>

#include "server/cfgpages/pbx_profi_pages.h"
#include "server/cfgpages/system/cfg_charges.h"
#include "server/cfgpages/tests/page_sim.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_texts.h"

using namespace cfgtest;

namespace {

// The first tests run typed amounts through charge_value_set and charge_value_get, and through the
// text and parse functions, without a page. The others open the limits and connection list pages,
// whose rows, headers and number format depend on bytes in module 3 and on features such as
// "floatcost". A test that writes such a setting straight into the pool has to open the page again
// before it looks at the fields, whereas a post is followed by fresh fields. Tests also take slot
// numbers out of the field names, so the names are part of what is relied on.
struct money_case {
    bool floatcost;
    int decimals;
    int module, element;
    const char* typed;
    long long stored;  // as the element holds it (limits signed)
    const char* shown;
};

// With floatcost the typed amount is scaled by the decimals: "12,5" with two gives 12 * 100 + 50 =
// 1250, and "3,75" with one gives 37, shown as "3,7". Without it the number is stored as typed.
// Module 3 holds words, so values end at 65535 and "-3" becomes 0. Limits are signed, end at
// INT_MAX and use -1 for none, shown as "-".
const money_case money_cases[] = {
    {true, 2, 3, 5, "12,34", 1234, "12,34"},
    {true, 2, 3, 5, "12,5", 1250, "12,50"},
    {true, 2, 3, 5, "7", 700, "7,00"},
    {true, 2, 3, 5, "0,09", 9, "0,09"},
    {true, 2, 3, 2, "12,345", 1234, "12,34"},  // digits beyond the decimals are cut
    {true, 0, 3, 5, "12,5", 12, "12"},
    {true, 1, 3, 5, "3,75", 37, "3,7"},
    {true, 3, 3, 5, "1,5", 1500, "1,500"},
    {true, 2, 3, 5, "999999", 65535, "655,35"},  // a word holds no more
    {true, 2, 3, 5, "-3", 0, "0,00"},
    {false, 2, 3, 5, "1234", 1234, "1234"},
    {false, 2, 3, 2, "999999", 65535, "65535"},
    {true, 2, 16, 1, "", -1, "-"},
    {true, 2, 16, 1, "-", -1, "-"},
    {true, 2, 16, 1, "12,5", 1250, "12,50"},
    {true, 2, 16, 1, "99999999999", INT_MAX, "21474836,47"},
    {false, 2, 16, 1, "", -1, "-"},
    {false, 2, 16, 1, "15", 15, "15"},
    {false, 2, 16, 1, "99999999999", INT_MAX, "2147483647"},
    {true, 3, 61, 2, "0,09", 9, "0,09"},  // the LCR charge keeps two decimals
    {true, 3, 61, 2, "-", -1, "-"},
};

TEST(Charges, MoneyCellsStoreAndShowByTheirElement) {
    page_sim sim("modular_pbx", "admin", true);
    sim.start();
    cfg_pool* pool = sim.pool();
    for (const money_case& c : money_cases) {
        SCOPED_TRACE(std::string(c.typed) + " into " + std::to_string(c.module) + "/" + std::to_string(c.element) +
                     (c.floatcost ? " floatcost" : "") + " decimals " + std::to_string(c.decimals));
        // One pool serves all the cases, so each case writes its own settings before storing;
        // otherwise it would run with those of the case before.
        pool->features.set_int("floatcost", c.floatcost ? 1 : 0);
        cfgp_set_byte(pool, 3, 11, 0, static_cast<uint8_t>(c.decimals), 0);
        cfgp_set_byte(pool, 3, 16, 0, 1, 0);  // cost limits
        cfg_binding_set_through(pool, c.module, c.element, 1, 0, 0, 0, c.typed, 4, charge_value_set);
        long long stored;
        // The element is read raw and at its own width, so an error in the setter cannot be hidden
        // by a matching one in the getter.
        if (c.module == 3) {
            uint16_t w = 0;
            cfgp_get_word(pool, 3, c.element, 1, w, 0);
            stored = w;
        } else {
            // A limit that was never set is none.
            uint32_t d = 0;
            // The last argument is the value for an element that is missing: none for a limit, 0
            // for 61/2. For 61/2 a typed "-" therefore has to be really stored to read as -1.
            cfgp_get_dword(pool, c.module, c.element, 1, d, c.module == 16 ? 0xFFFFFFFFu : 0);
            // Turns 0xFFFFFFFF into -1, the form the table uses for none.
            stored = static_cast<int32_t>(d);
        }
        EXPECT_EQ(stored, c.stored);
        cfg_binding_sub b{pool, static_cast<uint8_t>(c.module), static_cast<uint8_t>(c.element), 1, 0, 0, 0};
        nv::bound_text shown;
        charge_value_get(&b, &shown, 4);
        // "?" occurs in no case, so a getter that leaves the text unset fails here.
        EXPECT_EQ(shown.value_or("?"), c.shown);
        // The shown text stored again changes nothing.
        EXPECT_EQ(cfg_binding_set_through(pool, c.module, c.element, 1, 0, 0, 0, shown->c_str(), 4, charge_value_set),
                  0);
    }
}

TEST(Charges, TextAndParseKeepTheirRules) {
    // -1 is none, and small amounts are filled with zeros: 5 with two decimals is "0,05".
    EXPECT_EQ(charge_value_text(nullptr, -1, 2), "-");
    EXPECT_EQ(charge_value_text(nullptr, 5, 2), "0,05");
    // The decimals are left out where the text would pass 15 characters.
    EXPECT_EQ(charge_value_text(nullptr, 123456789012345LL, 3), "123456789012");
    // The third argument decides what an empty text means: none (-1) where that is allowed,
    // otherwise 0.
    EXPECT_EQ(charge_value_parse(nullptr, "", true, 2), -1);
    EXPECT_EQ(charge_value_parse(nullptr, "", false, 2), 0);
    // Reading stops at the "-", so only the 1 counts and becomes 100. In the next line the missing
    // whole part counts as 0, which leaves 50.
    EXPECT_EQ(charge_value_parse(nullptr, "1-2", false, 2), 100);
    EXPECT_EQ(charge_value_parse(nullptr, ",5", false, 2), 50);
}

// The ISDN fixture has extensions with telephones; it gets the limit mode.
struct LimitsPage : ::testing::Test {
    page_sim sim{"isdn_pbx", "admin", true};
    void SetUp() override {
        sim.start();
        // Feature and decimals are set before the page is opened, because the page is built from
        // them. With two decimals a cost of "12,5" is stored as 1250.
        sim.pool()->features.set_int("limit_mode", 1);
        cfgp_set_byte(sim.pool(), 3, 11, 0, 2, 0);
        sim.open("profi_costs_limit");
        ASSERT_EQ(sim.cur_page(), "profi_costs_limit");
    }
    // Gives the names of the limit fields now on the page. The prefix has nine characters and the
    // slot follows it, which is why the tests read the slot with c_str() + 9.
    std::vector<std::string> limit_fields() {
        std::vector<std::string> out;
        for (const form_field& f : sim.fields())
            if (f.name.rfind("cfg_16_1_", 0) == 0)
                out.push_back(f.name);
        return out;
    }
};

TEST_F(LimitsPage, MissingModeReadsAsTimeEverywhere) {
    // Title, list, header and cells read the missing element alike; the
    // list posted as shown stores nothing and keeps the limit typed with it.
    ASSERT_EQ(cfgp_find(sim.pool(), 0, 3, 16), nullptr);
    cfg_page_titles_update(sim.nav(), sim.pool());
    EXPECT_EQ(nv::navigator_find_page(sim.nav(), "profi_costs_limit")->title, pbx_text("page_profi_time_limit"));
    EXPECT_EQ(field_value(sim, "cfg_3_16_0_0"), "0");
    EXPECT_NE(page_doc(sim.html()).text().find(pbx_text("cfg_time_limit")), std::string::npos);
    const std::string first = limit_fields().at(0);
    // Sends the whole form with one limit changed, as a browser does, so the mode list goes along
    // with its shown "0". If that counted as a change of mode, the limit typed with it would be
    // cleared.
    sim.post(browser_post([&] {
        std::vector<form_field> fields = sim.fields();
        for (form_field& f : fields)
            if (f.name == first)
                f.value = "90";
        return fields;
    }()));
    uint32_t v = 0;
    cfgp_get_dword(sim.pool(), 16, 1, std::atoi(first.c_str() + 9), v, 0);
    // Time limits are not scaled: 90 stays 90 although two decimals are set.
    EXPECT_EQ(v, 90u);
    EXPECT_EQ(field_value(sim, first), "90");
    // The mode is still missing, so posting the value it already reads as created no element.
    EXPECT_EQ(cfgp_find(sim.pool(), 0, 3, 16), nullptr);
}

TEST_F(LimitsPage, ChangingTheModeClearsEveryLimit) {
    cfgp_set_byte(sim.pool(), 3, 16, 0, 1, 0);
    sim.open("profi_costs_limit");
    const std::vector<std::string> limits = limit_fields();
    ASSERT_GE(limits.size(), 2u);
    EXPECT_EQ(field_value(sim, limits[0]), "-");
    sim.post({{limits[0], "12,5"}, {limits[1], "3"}});
    const int slot0 = std::atoi(limits[0].c_str() + 9);
    uint32_t v = 0;
    cfgp_get_dword(sim.pool(), 16, 1, slot0, v, 0);
    EXPECT_EQ(v, 1250u);
    EXPECT_EQ(field_value(sim, limits[0]), "12,50");
    // Makes sure that the "0" posted next is a real change of mode; posting the current mode would
    // prove nothing.
    ASSERT_EQ(field_value(sim, "cfg_3_16_0_0"), "1");
    sim.post({{"cfg_3_16_0_0", "0"}});
    // Goes through all the limits and not just the two that were set. A missing element and a
    // stored none both read as 0xFFFFFFFF here.
    for (const std::string& name : limits) {
        uint32_t limit = 0;
        cfgp_get_dword(sim.pool(), 16, 1, std::atoi(name.c_str() + 9), limit, 0xFFFFFFFFu);
        EXPECT_EQ(limit, 0xFFFFFFFFu) << name;
    }
}

TEST_F(LimitsPage, HeaderFollowsModeAndFloatcost) {
    cfgp_set_byte(sim.pool(), 3, 16, 0, 1, 0);
    sim.open("profi_costs_limit");
    EXPECT_NE(page_doc(sim.html()).text().find(pbx_text("cfg_costs_limit")), std::string::npos);
    cfgp_set_byte(sim.pool(), 3, 16, 0, 0, 0);
    sim.open("profi_costs_limit");
    EXPECT_NE(page_doc(sim.html()).text().find(pbx_text("cfg_time_limit")), std::string::npos);
    // Time limits are whole numbers.
    const std::string first = limit_fields().at(0);
    // The decimals are still 2, so a cost would show as "45,00"; in time mode the text stays "45".
    sim.post({{first, "45"}});
    EXPECT_EQ(field_value(sim, first), "45");
    // The mode byte is still 0, yet the cost heading with the cent text is expected: with
    // floatcost off the time mode no longer decides the heading.
    sim.pool()->features.set_int("floatcost", 0);
    sim.open("profi_costs_limit");
    EXPECT_NE(page_doc(sim.html()).text().find(std::string(pbx_text("cfg_costs_limit")) + " " + pbx_text("text_cent")),
              std::string::npos);
}

TEST_F(LimitsPage, PrintColumnOnlyWithTheLogOnTheSerialPort) {
    // Counts the check boxes of element 16/0, one for each row that has the print column.
    auto print_boxes = [&] {
        int n = 0;
        for (const form_field& f : sim.fields())
            n += f.name.rfind("cfg_16_0_", 0) == 0;
        return n;
    };
    EXPECT_EQ(print_boxes(), 0);
    cfgp_set_byte(sim.pool(), 3, 9, 0, 1, 0);
    sim.open("profi_costs_limit");
    EXPECT_EQ(print_boxes(), static_cast<int>(limit_fields().size()));
    EXPECT_EQ(field_value(sim, "cfg_16_1_0"), "<none>") << "slot 0 is left out";
}

TEST(ConnectionList, RowsFollowTheirElementsAndFeatures) {
    page_sim sim("modular_pbx", "admin", true);
    sim.start();
    // Both switches start at 0 so that the rows depending on them are absent first, whatever the
    // fixture holds.
    cfgp_set_byte(sim.pool(), 3, 13, 0, 0, 0);
    cfgp_set_byte(sim.pool(), 3, 9, 0, 0, 0);
    cfgp_set_byte(sim.pool(), 71, 0, 0, 0, 0);  // the serial output is free of the virtual I/O controller
    sim.open("profi_connection_list");
    ASSERT_EQ(sim.cur_page(), "profi_connection_list");
    EXPECT_EQ(field_value(sim, "cfg_3_14_0"), "<none>") << "the CTI interface only with CTI through the PBX";
    EXPECT_EQ(field_value(sim, "cfg_3_4_0"), "<none>") << "the log format only with the log on the serial port";
    // The fields read below come from the page as rendered after this post, so the new rows have
    // to appear without opening it again.
    sim.post({{"cfg_3_13_0", "1"}, {"cfg_3_9_0", "1"}});
    const std::vector<form_field> fields = sim.fields();
    const form_field* cti = find(fields, "cfg_3_14_0");
    ASSERT_NE(cti, nullptr);
    ASSERT_NE(field_value(sim, "cfg_3_4_0"), "<none>");
    // 0 always, 2 with "sio_app", 7 and 8 by the PBX's ports and modules.
    std::vector<std::string> want{"0"};
    // The expected options are built from the fixture's own features and counts. They are compared
    // as a vector, so their order matters too.
    if (pbx_feature(sim.pool(), "sio_app"))
        want.push_back("2");
    if (pbx_count(sim.pool(), "#s0_int"))
        want.push_back("7");
    if (pbx_count(sim.pool(), "#lan_modules"))
        want.push_back("8");
    EXPECT_EQ(cti->options, want);
    // Without "floatcost" the factor is an integer with "Cent" after it.
    cfgp_set_word(sim.pool(), 3, 5, 0, 1234, 0);
    sim.pool()->features.set_int("floatcost", 0);
    sim.open("profi_connection_list");
    EXPECT_EQ(field_value(sim, "cfg_3_5_0_0"), "1234");
    // Whole numbers need no decimals, so the field for their count goes away together with
    // floatcost.
    EXPECT_EQ(field_value(sim, "cfg_3_11_0"), "<none>");
    EXPECT_NE(page_doc(sim.html()).text().find(pbx_text("text_cent")), std::string::npos);
}

}  // namespace
