// The network pages on the two LAN module fixtures (a LAN/SIP module with
// code 2736 in slot 2, module 57; an ISDN dial-in module with code 176 in
// slot 2): the settings adapters by element over a table, the address and
// key filters, the DHCP range, and the pages through the request cycle
// (refused addresses, rows that follow their switches, secrets, the
// access groups, the client entries and the service job).
#include <gtest/gtest.h>

#include <cstring>

#include "server/cfgpages/system/cfg_network.h"
#include "server/cfgpages/tests/page_sim.h"
#include "server/pbxmodel/pbx_port_modes.h"
#include "server/pbxmodel/pbx_slots.h"

using namespace cfgtest;

namespace {

constexpr int lan_module = 57;  // slot 2

// The element's bytes without the zero byte the pool adds to every element.
std::vector<uint8_t> bytes_of(const cfg_pool* pool, int module, int element, int index = 0) {
    // The pool lookup takes the index before the module, while this helper and the setters take it
    // last. A missing or empty element gives an empty vector.
    const cfg_data* e = cfgp_find(pool, index, module, element);
    if (!e || e->length == 0)
        return {};
    // Just one zero is taken off, so zeros that belong to the value stay as long as the pool's own
    // zero stands behind them.
    return std::vector<uint8_t>(e->data(), e->data() + e->length - (e->data()[e->length - 1] == 0 ? 1 : 0));
}

std::string shown(cfg_pool* pool, int element, int index = 0, int sub = 0) {
    cfg_binding_sub b{pool, lan_module, static_cast<uint8_t>(element), static_cast<uint16_t>(index), 0, 0, sub};
    nv::bound_text t;
    lan_setting_get(&b, &t, 0);
    return t.value_or("<none>");
}

// The same getter with an int as its target. The -1 stays if the getter writes nothing, so it
// cannot be mistaken for a stored 0.
int shown_int(cfg_pool* pool, int element) {
    cfg_binding_sub b{pool, lan_module, static_cast<uint8_t>(element), 0, 0, 0, 0};
    int v = -1;
    lan_setting_get(&b, &v, 0);
    return v;
}

// Writes a text the way a posted field does. The result is 1 when the element was changed and 0
// when it was refused or already reads the same. Another setter can be passed in to test the
// address filters.
int set_text(cfg_pool* pool, int element, const char* text, int index = 0, cfg_sub_set_fn set = lan_setting_set) {
    return cfg_binding_set_through(pool, lan_module, element, index, 0, 0, 0, text, 0, set);
}

// For elements that are set by number: the setter gets the address of the int and its size, where
// a text goes in with size 0.
int set_int(cfg_pool* pool, int element, int v) {
    return cfg_binding_set_through(pool, lan_module, element, 0, 0, 0, 0, &v, sizeof v, lan_setting_set);
}

struct LanSettings : ::testing::Test {
    page_sim sim{"lan_pbx", "admin", true};
    cfg_pool* pool = nullptr;
    void SetUp() override {
        sim.start();
        pool = sim.pool();
    }
};

TEST_F(LanSettings, ElementsStoreTheirTypeBytes) {
    using B = std::vector<uint8_t>;
    EXPECT_EQ(set_text(pool, 5, "10.0.0.9"), 1);
    // The first byte tells the type of the element and the value follows it: 1 stands before a
    // text, 3 before a single byte in the lines below.
    EXPECT_EQ(bytes_of(pool, lan_module, 5), (B{1, '1', '0', '.', '0', '.', '0', '.', '9'}));
    EXPECT_EQ(set_int(pool, 63, 11), 1);
    EXPECT_EQ(bytes_of(pool, lan_module, 63), (B{3, 11}));
    EXPECT_EQ(shown_int(pool, 63), 11);
    EXPECT_EQ(set_int(pool, 9, 0x5), 1);
    // One byte for each of four bits, the lowest first, 1 for set and 2 for clear: 5 is binary
    // 0101 and becomes 1, 2, 1, 2.
    EXPECT_EQ(bytes_of(pool, lan_module, 9), (B{4, 1, 2, 1, 2}));
    EXPECT_EQ(shown_int(pool, 9), 5);
    EXPECT_EQ(set_text(pool, 25, "70000"), 1);
    // 70000 is 0x11170. The low 16 bits are 0x1170, stored with the low byte first as 0x70, 0x11.
    EXPECT_EQ(bytes_of(pool, lan_module, 25), (B{4, 0x70, 0x11})) << "16 bits kept";
    EXPECT_EQ(set_text(pool, 30, "1:30"), 1);
    // The time is kept in minutes, 1 * 60 + 30 = 90, and shown again with two digits for the hour.
    EXPECT_EQ(bytes_of(pool, lan_module, 30).at(1), 90);
    EXPECT_EQ(shown(pool, 30), "01:30");
    EXPECT_EQ(set_int(pool, 39, 1), 1);
    // This element is set by number but stored as a text, so the value is the character 1 and not
    // the byte 1.
    EXPECT_EQ(bytes_of(pool, lan_module, 39), (B{1, '1'}));
    EXPECT_EQ(set_text(pool, 6, "001122334455"), 0) << "the MAC address is the module's";
    EXPECT_EQ(set_text(pool, 70, "x"), 0) << "a missing element reads as empty already";
    cfgp_set_string(pool, lan_module, 70, 0, "abc", 0);
    // Now the element does hold something, so the call counts as a change, yet the typed text is
    // not kept. What remains is the type byte and at most the zero that the pool adds.
    EXPECT_EQ(set_text(pool, 70, "x"), 1);
    EXPECT_LE(cfgp_find(pool, 0, lan_module, 70)->length, 2) << "above 65 only the type byte 0";
    EXPECT_EQ(cfgp_find(pool, 0, lan_module, 70)->data()[0], 0);
    const std::string long_text(80, 'a');
    set_text(pool, 61, long_text.c_str());
    EXPECT_EQ(shown(pool, 61), std::string(61, 'a'));
    // A status of four data bytes: line status low, cause high.
    const uint8_t status[] = {3, 1, 0, 2, 0};
    cfgp_set_bytes(pool, lan_module, 42, 0, status, sizeof status, 0);
    // Behind the type byte come two pairs of bytes, low byte first: 1, 0 is the line status 1 for
    // sub 0, and 2, 0 is the cause 2 for sub 1.
    EXPECT_EQ(shown(pool, 42, 0, 0), "cfg_lan_status_sip_line_val_1");
    EXPECT_EQ(shown(pool, 42, 0, 1), "cfg_lan_cause_val_2");
    // The encryption changed: the key is emptied.
    ASSERT_EQ(shown(pool, 65), "wlanKey123");
    EXPECT_EQ(set_int(pool, 64, 2), 1);
    EXPECT_EQ(shown(pool, 65), "");
}

TEST_F(LanSettings, AddressesAndTheDhcpRange) {
    struct Case {
        const char* typed;
        bool taken;
        const char* stored;  // a text that is no address stores nothing
    } cases[] = {{"10.0.0.254", true, "10.0.0.254"},
                 {"10.0.0", false, "10.0.0.254"},
                 {"300.1.1.1", false, "10.0.0.254"},
                 {"x", false, "10.0.0.254"},
                 {"", false, "10.0.0.254"}};
    for (const Case& c : cases) {
        set_text(pool, 4, c.typed, 0, lan_ip_setting_set);
        EXPECT_EQ(shown(pool, 4), c.stored) << c.typed;
        EXPECT_EQ(lan_ip_valid(c.typed), c.taken);
    }
    // The gateway and DNS fields take addresses only; anything else keeps
    // what they hold.
    set_text(pool, 5, "10.0.0.1, 10.0.0.9", 0, lan_address_list_set);
    EXPECT_EQ(shown(pool, 5), "10.0.0.1, 10.0.0.9");
    for (const char* bad : {"not-an-ip", "10.0.0.1 x", "10.0.0.300"}) {
        EXPECT_EQ(set_text(pool, 5, bad, 0, lan_address_list_set), 0) << bad;
        EXPECT_EQ(shown(pool, 5), "10.0.0.1, 10.0.0.9") << bad;
    }
    // An empty list is a valid answer here, unlike the empty address above, because the module can
    // do without these servers but not without its own address.
    EXPECT_EQ(set_text(pool, 5, "", 0, lan_address_list_set), 1) << "no DNS server";
    // With "lan_on_pbx" a range outside the new network moves next to the address.
    ASSERT_TRUE(pbx_feature(pool, "lan_on_pbx"));
    // Index 0 of element 8 is the start of the range and index 1 its end.
    set_text(pool, 8, "10.0.0.50", 0);
    set_text(pool, 8, "10.0.0.60", 1);
    EXPECT_EQ(shown(pool, 8, 0), "10.0.0.50") << "inside the network it stays";
    EXPECT_EQ(shown(pool, 8, 1), "10.0.0.60");
    set_text(pool, 2, "192.168.5.7", 0, lan_ip_setting_set);
    EXPECT_EQ(shown(pool, 8, 0), "192.168.5.8");
    EXPECT_EQ(shown(pool, 8, 1), "192.168.5.254");
    // The arguments are the mask, the module's address and the bound, here both 10.0.0.2. The
    // bound lies inside the network but would hand out the module's own address, so it moves on to
    // 10.0.0.3.
    EXPECT_EQ(lan_dhcp_bound(0xFFFFFF00u, 0x0A000002u, 0x0A000002u, true), 0x0A000003u) << "the address itself moves";
}

TEST(WlanKeys, TakenWholeByEncryption) {
    struct Case {
        int encryption;
        const char* typed;
        bool taken;
        const char* stored;
    } cases[] = {
        {2, "0123456789ABCDEF0123456789", true, "0123456789abcdef0123456789"},
        {2, "13 characters", true, "13 characters"},
        {2, "AB-CD-EF-01-23-45-67", false, ""},  // never filtered to its hexadecimal digits
        {3, "pass word!", true, "pass word!"},
        {4, "1234567", false, ""},
        {3, "kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk", false, ""},
        {3, "tab\there", false, ""},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(wlan_key_filter(c.encryption, c.typed, out), c.taken) << c.typed;
        // The output is compared only for keys that were taken; for a refused one the result alone
        // counts.
        if (c.taken) {
            EXPECT_EQ(out, c.stored);
        }
    }
}

TEST(IspSettings, DialModuleSetsDhcpModeAndIspFields) {
    page_sim sim("isp_pbx", "admin", true);
    sim.start();
    cfg_pool* pool = sim.pool();
    EXPECT_EQ(set_int(pool, 7, 2), 1);
    // Setting the mode in element 7 also writes the address in element 2, so one field of the page
    // changes another.
    EXPECT_EQ(shown(pool, 2), "192.168.106.100") << "DHCP mode 2 of module code 176";
    for (auto [element, text, stored] :
         {std::tuple{13, "1", std::vector<uint8_t>{3, 1}}, std::tuple{15, "300", std::vector<uint8_t>{4, 0x2c, 0x01}},
          std::tuple{10, "0191", std::vector<uint8_t>{1, '0', '1', '9', '1'}}}) {
        // Element 13 is set by number and needs the address of an int; the others take the text as
        // typed. 300 is 0x012c and is stored as 0x2c, 0x01.
        if (element == 13) {
            const int v = 1;
            cfg_binding_set_through(pool, lan_module, element, 0, 0, 0, 0, &v, sizeof v, isp_setting_set);
        } else {
            cfg_binding_set_through(pool, lan_module, element, 0, 0, 0, 0, text, 0, isp_setting_set);
        }
        EXPECT_EQ(bytes_of(pool, lan_module, element), stored) << element;
    }
    cfg_binding_sub b{pool, lan_module, 15, 0, 0, 0, 0};
    nv::bound_text t;
    isp_setting_get(&b, &t, 0);
    EXPECT_EQ(t.value_or(""), "300");
}

// ---------------------------------------------------------------------------
// Pages

struct NetworkPages : ::testing::Test {
    page_sim sim{"lan_pbx", "admin", true};
    void SetUp() override { sim.start(); }
    // True for a disabled field as well, so it tells whether a row is on the page, not whether it
    // can be edited.
    bool has(const std::string& name) { return find(sim.fields(), name) != nullptr; }
};

TEST_F(NetworkPages, LanPageRefusesAddressesAndFollowsItsSwitches) {
    sim.open("network_lan");
    ASSERT_EQ(sim.cur_page(), "network_lan");
    EXPECT_EQ(field_value(sim, "cfg_57_2_0_0"), "10.0.0.2");
    sim.post({{"cfg_57_2_0_0", "10.0.x"}});
    EXPECT_EQ(shown(sim.pool(), 2), "10.0.0.2") << "refused whole";
    EXPECT_EQ(field_value(sim, "cfg_57_2_0_0"), "10.0.0.2") << "what is stored shows";
    EXPECT_NE(sim.html().find("class=\"inputelementerror\""), std::string::npos) << "the field is marked";
    // The mark belongs to the answer to the refused post and must be gone when the page is built
    // again.
    sim.open("network_lan");
    EXPECT_EQ(sim.html().find("inputelementerror"), std::string::npos) << "marked once";
    // The key is a secret; the rows follow the wireless switch.
    EXPECT_EQ(field_value(sim, "cfg_57_65_0_0"), "****");
    // The stars in the field are not enough: the key must not appear anywhere else in the page,
    // nor in the print view.
    EXPECT_EQ(sim.html().find("wlanKey123"), std::string::npos);
    EXPECT_EQ(sim.print_view().find("wlanKey123"), std::string::npos);
    // A browser sends the stars back when the user leaves the field alone, so they must never be
    // stored as the new key.
    sim.post({{"cfg_57_65_0_0", "****"}});
    EXPECT_EQ(shown(sim.pool(), 65), "wlanKey123") << "the placeholder keeps the key";
    sim.post({{"cfg_57_65_0_0", "short"}});
    EXPECT_EQ(shown(sim.pool(), 65), "wlanKey123") << "a WPA key of 5 characters is refused";
    EXPECT_TRUE(has("cfg_57_61_0_0"));
    const uint8_t off[] = {3, 0};
    // The switch is changed straight in the pool, as type byte 3 and value 0, so the page has to
    // be opened again before its rows can follow.
    cfgp_set_bytes(sim.pool(), 57, 60, 0, off, sizeof off, 0);
    sim.open("network_lan");
    EXPECT_FALSE(has("cfg_57_61_0_0")) << "no SSID while the wireless LAN is off";
    // The DHCP range with the server on.
    EXPECT_FALSE(has("cfg_57_8_0_0"));
    const uint8_t server[] = {3, 2};
    cfgp_set_bytes(sim.pool(), 57, 7, 0, server, sizeof server, 0);
    sim.open("network_lan");
    EXPECT_TRUE(has("cfg_57_8_0_0"));
    EXPECT_TRUE(has("cfg_57_8_1_0"));
}

TEST_F(NetworkPages, SipOffDisablesTheAccountsAndKeepsThem) {
    sim.open("network_sip");
    ASSERT_EQ(sim.cur_page(), "network_sip");
    EXPECT_EQ(field_value(sim, "cfg_57_35_0_0"), "0301234");
    EXPECT_EQ(field_value(sim, "cfg_57_37_0_0"), "****");
    EXPECT_EQ(sim.html().find("s1pSecret"), std::string::npos);
    EXPECT_EQ(sim.print_view().find("s1pSecret"), std::string::npos);
    EXPECT_TRUE(has("cfg_57_42_0_0")) << "the status row while SIP is on";
    const pool_state before = pool_snapshot(sim.pool());
    sim.post({{"cfg_57_35_0_0", "0301234"}, {"cfg_57_37_0_0", "****"}});
    const std::string diff = pool_diff(before, pool_snapshot(sim.pool()));
    // Only element 37, the password, is looked for: posting the stars back must not even mark it
    // as changed.
    EXPECT_EQ(diff.find("057 037"), std::string::npos) << diff;
    const uint8_t off[] = {3, 0};
    cfgp_set_bytes(sim.pool(), 57, 56, 0, off, sizeof off, 0);
    sim.open("network_sip");
    // The list is kept in a variable because the pointers found below point into it.
    const std::vector<form_field> fields = sim.fields();
    const form_field* number = find(fields, "cfg_57_35_0_0");
    ASSERT_NE(number, nullptr);
    EXPECT_TRUE(number->disabled);
    EXPECT_EQ(number->value, "0301234") << "the values are kept";
    EXPECT_EQ(find(fields, "cfg_57_42_0_0"), nullptr) << "no status rows while SIP is off";
    // A browser does not send a disabled field, so this is a hand-made post. The number must stay
    // although the field name is on the page.
    sim.post({{"cfg_57_35_0_0", "999"}});
    EXPECT_EQ(shown(sim.pool(), 35), "0301234");
}

TEST_F(NetworkPages, AccessGroupsAndClientEntries) {
    sim.open("network_iop");
    ASSERT_EQ(sim.cur_page(), "network_iop");
    // A view of either tab changes no byte.
    const pool_state before = pool_snapshot(sim.pool());
    // The tab is chosen through the navigator variable, and drawing it must not create or fill in
    // any of the entries it lists.
    for (const char* tab : {"0", "1"}) {
        nv::navigator_set_var(sim.nav(), "vtcg_lan_options_2", tab);
        sim.open("network_iop");
    }
    EXPECT_EQ(pool_diff(before, pool_snapshot(sim.pool())), "");
    nv::navigator_set_var(sim.nav(), "vtcg_lan_options_2", "0");
    sim.open("network_iop");
    sim.post({{"lan_acc_add_57_16", "1"}});
    // A new entry starts with a question mark, which makes the row show up so that an address can
    // be typed into it.
    EXPECT_EQ(field_value(sim, "cfg_57_16_0_0"), "?");
    sim.post({{"cfg_57_16_0_0", "10.1.1.1"}});
    // Just one entry was filled in, but the list goes to the PBX as a whole, so the other entries
    // must exist at full length and be marked too.
    for (int i = 0; i < 30; ++i) {
        const cfg_data* e = cfgp_find(sim.pool(), i, 57, 16);
        ASSERT_NE(e, nullptr) << i;
        EXPECT_GE(e->length, 48) << i;
        EXPECT_TRUE(e->flags & CFG_CHANGED) << "all 30 entries go to the PBX: " << i;
    }
    sim.post({{"lan_acc_del_57_16_0", "1"}});
    std::vector<uint8_t> cleared = bytes_of(sim.pool(), 57, 16, 0);
    // The helper takes off a closing zero and the entry may be longer than 48 bytes, so the size
    // is set to 48 before the comparison. Deleting empties the entry but leaves it in the pool.
    cleared.resize(48);
    EXPECT_EQ(cleared, std::vector<uint8_t>(48, 0));
    EXPECT_EQ(field_value(sim, "cfg_57_16_0_0"), "<none>");
}

TEST_F(NetworkPages, ServiceButtonStartsActionSixtyFour) {
    // The origin and the remote number are set before the page is opened, and the page must be
    // reached for the button to be posted.
    sim.pool()->origin_kind = ORIGIN_PBX;
    cfgp_set_remote_number(sim.pool(), "-");
    sim.open("profi_service_lan_module");
    ASSERT_EQ(sim.cur_page(), "profi_service_lan_module");
    sim.nav()->session->variables.set("num_jobs", "0");
    sim.post({{"lan_module_service", "1"}});
    // The data of the job are 6 bytes written as 12 hexadecimal digits. The first one, 40, is the
    // action 64 that the test is named after.
    EXPECT_NE(session_job_script(sim.nav()->session).find("job_gen 0 71 6 400000000000"), std::string::npos)
        << session_job_script(sim.nav()->session);
}

}  // namespace
