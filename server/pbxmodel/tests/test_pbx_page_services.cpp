// The model takes the configuration pages' services through the record the
// program registers: with a record its steps use it, without one they say
// so on the console and leave the pool as it is.
#include "server/pbxmodel/pbx_page_services.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sfl/sfl_console.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_convert.h"
#include "server/pbxmodel/pbx_defaults.h"
#include "server/pbxmodel/tests/pbx_hw_test_support.h"

namespace {

// Starts each test without registered services and collects the console lines, so a test can check
// both the refusal and its text.
struct PageServices : PbxHardware {
    std::vector<std::string> console;
    void SetUp() override {
        PbxHardware::SetUp();
        pbx_clear_page_services();
        sfl_console_redirect([this](std::string_view line) { console.emplace_back(line); });
    }
    void TearDown() override {
        sfl_console_redirect({});
        // The callbacks registered by the tests refer to local variables of the test body, so they
        // must be gone before the base class cleans up.
        pbx_clear_page_services();
        PbxHardware::TearDown();
    }
    // All three texts must stand in the same line, so a message about another service or another
    // function does not count.
    bool said(const std::string& a, const std::string& b) const {
        for (const std::string& l : console)
            if (l.find(a) != std::string::npos && l.find(b) != std::string::npos &&
                l.find("not registered") != std::string::npos)
                return true;
        return false;
    }
};

// Counts the elements of modules 40 and 48, the two in which the tests below expect the default
// keys.
int key_elements(const cfg_pool* pool) {
    int n = 0;
    cfgp_const_iter it(pool);
    while (const cfg_data* e = it.next())
        n += e->module == 40 || e->module == 48;
    return n;
}

TEST_F(PageServices, ConversionWithoutTheServicesIsRefusedAndChangesNothing) {
    // The start version decides which service is missed: from 47 the conversion stops at the key
    // rows, from 60 at the phone book.
    for (auto [from, to, service] : {std::tuple{47, 70, "key_row"}, std::tuple{60, 70, "phonebook_store"}}) {
        pool_ptr pool = make_pool("M760", from);
        cfgp_set_string(pool.get(), 30, 0, 0, "Anna", 0);
        cfgp_set_byte(pool.get(), 5, 11, 0, 0x20, 0);
        console.clear();
        EXPECT_EQ(pbx_pool_convert(pool.get(), to), 0) << from;
        EXPECT_EQ(pool->version, from);
        // cfgp_find takes the index before module and element, whereas cfgp_set_byte takes it
        // after them.
        EXPECT_EQ(cfgp_find(pool.get(), 0, 5, 11)->data()[0], 0x20);
        EXPECT_TRUE(said("pbx_pool_convert", service)) << from;
    }
}

TEST_F(PageServices, DefaultKeysComeFromTheRecordOrAreLeftOut) {
    pool_ptr without = make_pool("M760", 70);
    pbx_set_features(without.get());
    pbx_set_defaults(without.get(), 0, 0, 0);
    EXPECT_EQ(key_elements(without.get()), 0);
    EXPECT_TRUE(said("pbx_default_port_keys", "key_row"));

    pbx_page_services pages;
    std::vector<int> types;
    // Each row carries the marker 0xEE as its first byte after the type. Finding it at offset 1 of
    // each key element shows that the element came from this callback.
    pages.key_row = [&types](const cfg_pool*, int type, int, int) {
        types.push_back(type);
        return pbx_key_row{static_cast<uint8_t>(type), 0, {0xEE}};
    };
    pbx_set_page_services(pages);
    pool_ptr with = make_pool("M760", 70);
    pbx_set_features(with.get());
    pbx_set_defaults(with.get(), 0, 0, 0);
    ASSERT_GT(key_elements(with.get()), 0);
    ASSERT_FALSE(types.empty());
    cfgp_const_iter it(with.get());
    while (const cfg_data* e = it.next())
        if (e->module == 40 || e->module == 48) {
            // Must stop the test on a shorter element, because the next line reads the second
            // byte.
            ASSERT_GE(e->length, 2);
            EXPECT_EQ(e->data()[1], 0xEE) << e->module << "/" << e->element << "/" << e->index;
        }
}

TEST_F(PageServices, LanIsdnPortChoicesGoThroughTheRecord) {
    pool_ptr pool = pool_with_slots({183, 63});  // 183: a LAN/ISDN module, variant 7
    pbx_set_features(pool.get());
    EXPECT_TRUE(said("pbx_info_apply_slot_variants", "lan_isdn_ports"));

    std::vector<std::pair<int, uint32_t>> calls;
    pbx_page_services pages;
    pages.lan_isdn_ports = [&calls](cfg_pool*, int module, uint32_t mask) { calls.emplace_back(module, mask); };
    pbx_set_page_services(pages);
    // The port choice is made while the features are set, so this step has to run again after the
    // registration. One call is expected, for module 55 with the variant 7 as its mask.
    pbx_set_features(pool.get());
    EXPECT_EQ(calls, (std::vector<std::pair<int, uint32_t>>{{55, 7}}));
}

}  // namespace
