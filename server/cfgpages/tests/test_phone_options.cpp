// The telephone option pages on the simple fixture PBX (analogue ports 0
// and 1 with extensions 11 and 12, extension 14 second on port 0, a system
// telephone on port 8 with extension 13): the status arrays, the status
// grid's edit mode, a second extension's controls, CLIP, the dialling list
// and the phone code of the personal page.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "server/cfgpages/telephony/cfg_phone_options.h"
#include "server/cfgpages/tests/page_sim.h"
#include "server/core/lang_file.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_extensions.h"
#include "server/pbxmodel/pbx_phone_ports.h"
#include "server/pbxmodel/pbx_port_extension.h"
#include "server/pbxmodel/pbx_text.h"
#include "server/pbxmodel/pbx_texts.h"

using namespace cfgtest;

namespace {

constexpr int systel_port = 8;

// Takes module, element, index, whereas cfgp_find wants the index first. The result is a copy, and
// a missing element gives an empty vector just as one of length 0 would.
std::vector<uint8_t> bytes_of(const cfg_pool* pool, int m, int e, int x) {
    const cfg_data* d = cfgp_find(pool, x, m, e);
    return d ? std::vector<uint8_t>(d->data(), d->data() + d->length) : std::vector<uint8_t>{};
}

struct PhoneOptions : ::testing::Test {
    page_sim sim{"simple_pbx", "admin", true};
    void SetUp() override { sim.start(); }

    // Calls the array setter directly, with no form in between, and passes on its result: 1 for a
    // stored value, 0 for a refused position.
    int set(int element, int sub, int value, int port = systel_port) {
        cfg_binding_sub* b = cfg_binding_sub_new(sim.pool(), 41, element, port, sub, 0, 0);
        const int stored = systel_array_set(b, &value, sizeof value);
        std::free(b);
        return stored;
    }
    int get(int element, int sub) {
        cfg_binding_sub* b = cfg_binding_sub_new(sim.pool(), 41, element, systel_port, sub, 0, 0);
        // The getter reports an empty position as 255, so a start value of -1 shows up as a
        // failure of its own if nothing is written to v.
        int v = -1;
        systel_array_get(b, &v, sizeof v);
        std::free(b);
        return v;
    }
};

TEST_F(PhoneOptions, StatusUsersKeepTheOtherBytes) {
    // Removing the element first makes the setter create it, which shows what the untouched
    // positions of a new one hold: zeros, not 255.
    cfgp_remove_element(sim.pool(), 9, 41, 16);
    ASSERT_EQ(set(16, 3, 13, 9), 1) << "port 9 has no users yet";
    EXPECT_EQ(bytes_of(sim.pool(), 41, 16, 9),
              (std::vector<uint8_t>{0, 0, 0, 13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    cfgp_set_bytes(sim.pool(), 41, 16, systel_port, std::vector<uint8_t>(16, 0).data(), 16, 0);
    EXPECT_EQ(get(16, 3), 255) << "0 reads none";
    ASSERT_EQ(set(16, 3, 13), 1);
    EXPECT_EQ(get(16, 3), 13);
    EXPECT_EQ(get(16, 2), 255) << "the zeros of a new element read as none";
    ASSERT_EQ(set(16, 15, 12), 1);
    EXPECT_EQ(get(16, 3), 13) << "another position keeps its user";
    // 0 and 255 both read as none, but the setter writes 255, so a cleared position differs in the
    // pool from one never set.
    EXPECT_EQ(set(16, 0, 0), 1) << "0 is stored as none";
    EXPECT_EQ(bytes_of(sim.pool(), 41, 16, systel_port)[0], 255);
    // Positions run from 0 to 15. The refused writes at 16 and -1 must leave the length alone;
    // byte 16 is the closing zero, not a user.
    EXPECT_EQ(set(16, 16, 12), 0) << "no position 16";
    EXPECT_EQ(set(16, -1, 12), 0);
    EXPECT_EQ(bytes_of(sim.pool(), 41, 16, systel_port).size(), 17u) << "16 bytes and the closing zero";
}

TEST_F(PhoneOptions, StatusS0PortsHoldTheTelephonesPositions) {
    // The capability call gives a count here, not just yes or no. It sets the length of the stored
    // element, while the smaller of it and the number of S0 ports limits which positions can be
    // written.
    const int positions = pbx_info_port_can(sim.pool(), systel_port, 14);
    const int shown = std::min(positions, pbx_count(sim.pool(), "#s0"));
    // With one shown position, shown - 1 and 0 would be the same one and the check that the first
    // value is kept would mean nothing. The limit of 20 below makes position 20 lie outside
    // whatever the fixture's count is.
    ASSERT_GT(shown, 1);
    ASSERT_LE(positions, 20);
    EXPECT_EQ(get(17, 0), 255) << "missing";
    ASSERT_EQ(set(17, shown - 1, 2), 1);
    const std::vector<uint8_t> written = bytes_of(sim.pool(), 41, 17, systel_port);
    ASSERT_EQ(written.size(), static_cast<size_t>(positions) + 1) << "the telephone's positions";
    // Element 17 fills its new positions with 255, unlike element 16 above, where they are 0.
    EXPECT_EQ(written[0], 0xFF) << "the other positions none";
    EXPECT_EQ(get(17, shown - 1), 2);
    ASSERT_EQ(set(17, 0, 1), 1);
    EXPECT_EQ(get(17, shown - 1), 2) << "kept";
    EXPECT_EQ(get(17, 0), 1);
    EXPECT_EQ(set(17, shown, 1), 0) << "a position beyond the shown ones is refused";
    EXPECT_EQ(set(17, 20, 1), 0);
    EXPECT_EQ(set(17, -1, 1), 0);
    EXPECT_EQ(bytes_of(sim.pool(), 41, 17, systel_port).size(), static_cast<size_t>(positions) + 1);
}

TEST_F(PhoneOptions, StatusSelectsFollowTheStatusButton) {
    sim.open("profi_systel_func");
    sim.post({{"vtcgl_profi_so", "3"}});
    const std::string user0 = "cfg_41_16_8_0", s0 = "cfg_41_17_8_0";
    EXPECT_FALSE(editable(sim.fields(), user0));
    // A post to the disabled select stores nothing.
    const pool_state before = pool_snapshot(sim.pool());
    sim.post(post_with(sim.fields(), {{user0, "12"}}));
    EXPECT_EQ(pool_diff(before, pool_snapshot(sim.pool())), "");
    // The number ending the button's name is the port. The click puts it in edit_display, and both
    // the user and the S0 selects of that port open from this one variable.
    sim.post(post_with(sim.fields(), {{"edit_display_users_8", "1"}}));
    EXPECT_EQ(nv::navigator_var(sim.nav(), "edit_display"), "8");
    ASSERT_TRUE(editable(sim.fields(), user0));
    EXPECT_TRUE(editable(sim.fields(), s0));
    sim.post(post_with(sim.fields(), {{user0, "12"}}));
    EXPECT_EQ(bytes_of(sim.pool(), 41, 16, systel_port)[0], 12);
    // The S0 button ends the mode that the users button began, since they share edit_display: from
    // 8 it goes back to -1, and the selects lock again.
    sim.post(post_with(sim.fields(), {{"edit_display_s0_8", "1"}}));
    EXPECT_EQ(nv::navigator_var(sim.nav(), "edit_display"), "-1");
    EXPECT_FALSE(editable(sim.fields(), user0));
}

TEST_F(PhoneOptions, SecondExtensionAndClip) {
    cfgp_set_byte(sim.pool(), 50, 0, 0, 0, 0);
    sim.open("profi_phone_func");
    const std::string html = page_doc(sim.html()).text();
    EXPECT_NE(html.find("(11)"), std::string::npos);
    EXPECT_NE(html.find("(14)"), std::string::npos) << "the second extension's control is named";
    ASSERT_TRUE(find(sim.fields(), "cfg_51_6_0_0")) << "call waiting of the second extension";
    sim.post({{"vtcgl_profi_po", "1"}});
    // CLIP is ticked while the CLIR element is 0 and stores 1 when cleared.
    const std::vector<form_field> clip_page = sim.fields();
    const form_field* clip = find(clip_page, "cfg_50_0_0_0");
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->value, "1");
    sim.post(post_with(sim.fields(), {{"cfg_50_0_0_0", "0"}}));
    EXPECT_EQ(pbx_pool_byte(sim.pool(), 50, 0, 0), 1);
    EXPECT_FALSE(find(sim.fields(), "cfg_50_8_0")) << "no rights profile without the feature";
    EXPECT_TRUE(sim.pool()->range_ok);
}

TEST_F(PhoneOptions, DialModesNameTheAccessDigit) {
    sim.open("profi_dial");
    const std::vector<form_field> mode_page = sim.fields();
    const form_field* mode = find(mode_page, "cfg_11_2_0");
    ASSERT_TRUE(mode);
    EXPECT_EQ(mode->options, (std::vector<std::string>{"0", "1", "2"}));
    // The expected text is formatted from the text table, so the check rests on the digit and not
    // on a wording fixed here. Byte 1 in module 0, element 24 then turns the digit from 0 into 9.
    EXPECT_NE(page_doc(sim.html()).text().find(loc_format(pbx_text_table(), "cfg_dial_mode_zero", '0')),
              std::string::npos);
    cfgp_set_byte(sim.pool(), 0, 24, 0, 1, 0);
    sim.open("profi_dial");
    EXPECT_NE(page_doc(sim.html()).text().find(loc_format(pbx_text_table(), "cfg_dial_mode_zero", '9')),
              std::string::npos);
}

// The cells of the modular fixture's system telephones: a DECT system
// telephone (type 12 with extension 30 on DECT port 32, put there here) has
// its handset cells only; the analogue system telephone of port 1 its
// microphone switch in module 10 and no speaker, ring or display cells.
TEST(SystemTelephoneCells, FollowTheKindOfTelephone) {
    page_sim sim("modular_pbx", "admin", true);
    sim.start();
    cfg_pool* pool = sim.pool();
    constexpr int dect = 32, analogue = 1;
    cfgp_set_byte(pool, 10, 13, dect, 12, 0);
    cfgp_set_byte(pool, 10, 0, dect, 30, 0);
    // The two bytes above are raw pool data. Port kinds, capabilities and the extension map are
    // derived from such data, so they are rebuilt before the checks below and the page use them.
    pbx_info_build_phone_ports(pool);
    pbx_info_build_extension_map(pool);
    ASSERT_EQ(pbx_info_port_kind(pool, dect), PBX_PORT_DECT);
    ASSERT_TRUE(pbx_info_port_can(pool, dect, 8) && pbx_info_port_can(pool, dect, 6));
    ASSERT_TRUE(pbx_info_port_can(pool, analogue, 20));
    struct cell_case {
        int tab, module, element;
        bool on_dect, on_analogue;
    };
    const cell_case cells[] = {
        {0, 41, 6, true, false},                              // handset volume
        {0, 41, 20, true, false},                             // handset
        {0, 41, 8, false, false},                             // speaker
        {0, 41, 21, false, false}, {0, 41, 7, false, false},  // headset
        {0, 41, 22, false, false}, {0, 41, 1, false, false},  // microphone of a system telephone
        {0, 10, 20, false, true},                             // microphone of an analogue one
        {0, 41, 9, false, false},                             // ring volume and tone
        {0, 41, 10, false, false}, {2, 41, 29, true, false},  // display items
    };
    sim.open("profi_systel_func");
    // Just the tabs that occur in the table are opened; a row with another tab number would be
    // skipped without a failure unless its tab is added here.
    for (int tab : {0, 2}) {
        sim.post({{"vtcgl_profi_so", std::to_string(tab)}});
        const std::vector<form_field> fields = sim.fields();
        // A cell may be a single field or an array with a position at the end, so the volume on
        // the DECT port counts as present under cfg_41_6_32 or cfg_41_6_32_0.
        auto has = [&](int m, int e, int port) {
            const std::string n = "cfg_" + std::to_string(m) + "_" + std::to_string(e) + "_" + std::to_string(port);
            return find(fields, n) != nullptr || find(fields, n + "_0") != nullptr;
        };
        for (const cell_case& c : cells) {
            if (c.tab != tab)
                continue;
            SCOPED_TRACE(std::to_string(c.module) + "/" + std::to_string(c.element));
            EXPECT_EQ(has(c.module, c.element, dect), c.on_dect);
            EXPECT_EQ(has(c.module, c.element, analogue), c.on_analogue);
        }
    }
}

TEST(PersonalPhoneOptions, OwnExtensionsAndAKeptCode) {
    page_sim sim("simple_pbx", "anna", false);
    // The rights are in place before the session starts. Extension 11, written between # signs, is
    // the one allowed, and it sits on port 0, so names with index 0 are this user's own and those
    // with index 1 are another's.
    sim.account()->rights.set("ps", "1");
    sim.account()->rights.set("phone", "#11#");
    sim.start();
    sim.open("personal_phone_options");
    ASSERT_EQ(sim.cur_page(), "personal_phone_options");
    sim.post({{"vtcgl_profi_po", "1"}});
    EXPECT_TRUE(find(sim.fields(), "cfg_51_2_0_0")) << "the lock of his telephone";
    EXPECT_FALSE(find(sim.fields(), "cfg_51_2_1_0")) << "not another's";
    EXPECT_FALSE(find(sim.fields(), "cfg_11_2_1"));
    const std::vector<form_field> code_page = sim.fields();
    const form_field* code = find(code_page, "cfg_17_0_0_0");
    ASSERT_TRUE(code);
    // A dash is shown while no code is stored and the stars below once there is one, so the field
    // tells whether a code exists without giving it away.
    EXPECT_EQ(code->value, "-");
    sim.post(post_with(sim.fields(), {{"cfg_17_0_0_0", "4711"}}));
    EXPECT_EQ(text_of(sim.pool(), 17, 0, 0), "4711");
    EXPECT_EQ(find(sim.fields(), "cfg_17_0_0_0")->value, "****") << "never shown";
    EXPECT_EQ(sim.html().find("4711"), std::string::npos);
    EXPECT_EQ(sim.print_view().find("4711"), std::string::npos);
    // An unchanged form carries the four stars back; stored as they are, they would replace the
    // code 4711.
    sim.post(browser_post(sim.fields()));
    EXPECT_EQ(text_of(sim.pool(), 17, 0, 0), "4711") << "the placeholder posted back keeps it";
    // Another user's fields are not on the page: posting them stores nothing.
    const pool_state before = pool_snapshot(sim.pool());
    sim.post(post_with(sim.fields(), {{"cfg_51_2_1_0", "1"}, {"cfg_11_2_1", "1"}, {"cfg_17_0_1_0", "1234"}}));
    EXPECT_EQ(pool_diff(before, pool_snapshot(sim.pool())), "");
}

}  // namespace
