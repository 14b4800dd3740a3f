// The code, hotline and switch box pages on the modular fixture PBX: codes
// are stored as four digits and never shown (also not in print), every
// port of an extension gets its own code and lock, the hotline rows follow
// "emerg_no", and a no-PIN number's callback number appears with mode 2;
// on the door fixture the page, opened and left, writes nothing.
#include <gtest/gtest.h>

#include <cstring>

#include "server/cfgpages/tests/page_sim.h"
#include "server/pbxmodel/pbx_extensions.h"
#include "server/pbxmodel/pbx_info.h"

using namespace cfgtest;

namespace {

// Reads into a zero-filled five-byte buffer and cuts at the first zero byte, so a stored "0042"
// with its terminator comes back as four characters and a buffer left at zero as "". The bound of
// strnlen matters when all five bytes are non-zero: the result is then five characters long, which
// no expected code equals.
std::string code_of(const cfg_pool* pool, int module, int element, int index) {
    uint8_t code[5] = {};
    cfgp_get_bytes(pool, module, element, index, code, sizeof code);
    return std::string(reinterpret_cast<const char*>(code), strnlen(reinterpret_cast<const char*>(code), 5));
}

// The features are set after the start but before the page is opened, because the page is built
// from them; the assertion ends a test here if the session did not land on the page.
struct CodesPage : ::testing::Test {
    page_sim sim{"modular_pbx", "admin", true};
    void SetUp() override {
        sim.start();
        sim.pool()->features.set_int("conn_code", 1);
        sim.pool()->features.set_int("alarm", 1);
        sim.open("profi_codes");
        ASSERT_EQ(sim.cur_page(), "profi_codes");
    }
};

TEST_F(CodesPage, CodesStoreFourDigitsAndAreNeverShown) {
    // The rows run in order on the same element, each starting from what the row before left.
    // "****" has to keep the "0042" of the first row, and both clearing inputs, "-" and "", follow
    // a row that stored a code, so a post that did nothing would show.
    struct Case {
        const char* typed;
        const char* stored;
    } cases[] = {{"42", "0042"}, {"****", "0042"}, {"7319", "7319"}, {"-", ""}, {"5", "0005"}, {"", ""}};
    // The first three fields are on the page the fixture opened. The last one belongs to the
    // switch box page, so it stays at the end and switches the page before its cases run.
    for (const char* field : {"cfg_1_0_0_0", "cfg_3_0_0_0", "cfg_68_0_0_0", "cfg_0_2_0_0"}) {
        if (field == std::string("cfg_0_2_0_0"))
            sim.open("profi_switchbox");
        // atoi stops at the underscore, so "cfg_68_0_0_0" gives module 68 and, after the next
        // underscore, element 0; "cfg_0_2_0_0" gives 0 and 2. The index is 0 for all four fields.
        const int module = std::atoi(field + 4);
        const int element = std::atoi(std::strchr(field + 4, '_') + 1);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(field) + " <- \"" + c.typed + "\"");
            ASSERT_NE(field_value(sim, field), "<none>");
            sim.post({{field, c.typed}});
            EXPECT_EQ(code_of(sim.pool(), module, element, 0), c.stored);
            // The field shows "****" for a stored code and "-" for none. Both are also typed
            // inputs above, so posting the field as shown leaves the pool as it is.
            EXPECT_EQ(field_value(sim, field), *c.stored ? "****" : "-");
            // An empty string is found at the start of any text, so the search makes sense only
            // while a code is stored.
            if (*c.stored) {
                EXPECT_EQ(sim.html().find(c.stored), std::string::npos) << "the page holds the code";
                EXPECT_EQ(sim.print_view().find(c.stored), std::string::npos) << "the print holds the code";
            }
        }
    }
}

TEST_F(CodesPage, EveryPortOfAnExtensionGetsItsOwnRow) {
    cfg_pool* pool = sim.pool();
    const int ext = 22;  // the system phone's extension on port 1
    uint8_t before[5];
    const int had = pbx_info_ports_of_extension(pool, ext, before, 5);
    ASSERT_GE(had, 1);
    for (int port : {2, 3})
        cfgp_set_byte(pool, 10, 0, port, static_cast<uint8_t>(ext), 0);
    // Ports 2 and 3 were given the extension by writing the pool directly, so the map is rebuilt
    // before the ports are looked up again.
    pbx_info_build_extension_map(pool);
    uint8_t ports[5];
    const int n = pbx_info_ports_of_extension(pool, ext, ports, 5);
    // The checks below index ports[0] to ports[2], so fewer than three ports must end the test
    // here.
    ASSERT_GE(n, 3);
    sim.open("profi_codes");
    for (int i = 0; i < n; ++i) {
        const std::string code = "cfg_17_0_" + std::to_string(ports[i]) + "_0";
        const std::string lock = "cfg_51_2_" + std::to_string(ports[i]);
        ASSERT_NE(field_value(sim, code), "<none>") << code;
        ASSERT_NE(field_value(sim, lock), "<none>") << lock;
    }
    // The code goes to one port and the lock to another in a single post. A value stored for the
    // whole extension, or under the wrong port, would then show up at ports[0] or ports[1].
    sim.post({{"cfg_17_0_" + std::to_string(ports[1]) + "_0", "1234"}, {"cfg_51_2_" + std::to_string(ports[2]), "1"}});
    EXPECT_EQ(code_of(pool, 17, 0, ports[1]), "1234");
    EXPECT_EQ(code_of(pool, 17, 0, ports[0]), "") << "another port's code";
    uint8_t lock = 0;
    cfgp_get_byte(pool, 51, 2, ports[2], lock, 0);
    EXPECT_EQ(lock, 1);
    // The variable still holds the 1 read for the other port, so the 0 expected next cannot be
    // left over from its initialisation.
    cfgp_get_byte(pool, 51, 2, ports[1], lock, 0);
    EXPECT_EQ(lock, 0);
}

// The door fixture PBX holds no phone lock for some of its ports: the
// page, opened and left as a jump leaves it (its form posted as shown),
// creates none and leaves nothing to send.
TEST(CodesPageOnTheDoorPbx, OpenedAndLeftWritesNothing) {
    page_sim sim{"door_pbx", "admin", true};
    sim.start();
    sim.open("profi_codes");
    ASSERT_EQ(sim.cur_page(), "profi_codes");
    // Taken with the page already open, so the comparison covers the leaving post alone; the
    // changed flag checked at the end does not depend on this snapshot.
    const pool_state before = pool_snapshot(sim.pool());
    std::vector<std::pair<std::string, std::string>> leave = browser_post(sim.fields());
    leave.emplace_back("jump_page", "top");
    sim.post(leave);
    EXPECT_EQ(sim.cur_page(), "top");
    EXPECT_EQ(pool_diff(before, pool_snapshot(sim.pool())), "");
    EXPECT_EQ(cfgp_is_changed(sim.pool()), 0);
}

TEST(HotlinePage, RowsFollowTheFeatures) {
    page_sim sim("modular_pbx", "admin", true);
    sim.start();
    // Reads the fields afresh on each call, so it counts the rows of the page as it stands now;
    // rfind with position 0 matches only names that begin with the prefix.
    auto rows = [&] {
        int n = 0;
        for (const form_field& f : sim.fields())
            n += f.name.rfind("cfg_4_1_", 0) == 0;
        return n;
    };
    // The order matters: the loop ends with "emerg_no" at 1 and four rows, and the post further
    // down needs the fourth, "cfg_4_1_3".
    for (int emerg : {0, 1}) {
        sim.pool()->features.set_int("emerg_no", emerg);
        sim.open("profi_hotline");
        ASSERT_EQ(sim.cur_page(), "profi_hotline");
        EXPECT_EQ(rows(), emerg ? 4 : 2);
    }
    sim.pool()->features.set_int("sms", 1);
    sim.pool()->features.set_int("ava_sms", 0);
    sim.pool()->counts.set_int("#sms", 2);
    sim.pool()->features.set_int("tmsrv", 1);
    sim.open("profi_hotline");
    EXPECT_NE(field_value(sim, "cfg_4_3_1"), "<none>");
    EXPECT_NE(field_value(sim, "cfg_0_22_0"), "<none>");
    sim.post({{"cfg_4_1_3", "0110"}, {"cfg_4_5_0", "0190*1"}, {"cfg_0_22_0", "1"}});
    EXPECT_EQ(text_of(sim.pool(), 4, 1, 3), "0110");
    EXPECT_EQ(text_of(sim.pool(), 4, 5, 0), "0190*1");
    sim.pool()->features.set_int("ava_sms", 1);
    sim.open("profi_hotline");
    EXPECT_EQ(field_value(sim, "cfg_4_3_1"), "<none>") << "the SMS page holds them with \"ava_sms\"";
}

TEST(SwitchboxPage, CallbackNumberAppearsWithModeTwo) {
    page_sim sim("modular_pbx", "admin", true);
    sim.start();
    sim.pool()->features.set_int("switchbox", 1);
    sim.pool()->features.set_int("switchbox_ext", 1);
    sim.pool()->features.set_int("switchbox_cb", 1);
    sim.pool()->features.set_int("switchbox_fix", 0);
    sim.pool()->counts.set_int("#no_pin_numbers", 3);
    sim.open("profi_switchbox");
    ASSERT_EQ(sim.cur_page(), "profi_switchbox");
    EXPECT_EQ(field_value(sim, "cfg_21_2_1"), "<none>");
    // Number and mode go first and alone, since the callback field is not on the page yet. The
    // answer to this post shows it, and only the next post can fill it.
    sim.post({{"cfg_21_0_1", "030123"}, {"cfg_21_1_1", "2"}});
    EXPECT_NE(field_value(sim, "cfg_21_2_1"), "<none>") << "the callback number after the next build";
    sim.post({{"cfg_21_2_1", "0171"}});
    EXPECT_EQ(text_of(sim.pool(), 21, 2, 1), "0171");
    EXPECT_FALSE(find(sim.fields(), "cfg_0_5_0")->disabled);
    sim.pool()->features.set_int("switchbox_fix", 1);
    sim.open("profi_switchbox");
    EXPECT_TRUE(find(sim.fields(), "cfg_0_5_0")->disabled) << "a fixed switch box extension";
}

}  // namespace
