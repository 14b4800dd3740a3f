// The hardware page on the ISDN and modular fixture PBXs: module changes
// and their options, the edit lock of a pool from the PBX, and swapping
// modules between slots.
#include <gtest/gtest.h>

#include "server/cfgpages/telephony/cfg_hardware.h"
#include "server/cfgpages/tests/page_sim.h"
#include "server/pbxmodel/pbx_hw_access.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_port_modes.h"
#include "server/pbxmodel/pbx_slots.h"
#include "server/pbxmodel/pbx_text.h"
#include "server/pbxmodel/pbx_texts.h"

using namespace cfgtest;

namespace {

const char* const page_id = "profi_hardware";

struct HardwarePage : ::testing::Test {
    page_sim sim{"isdn_pbx", "admin", true};
    void SetUp() override {
        sim.start();
        sim.open(page_id);
        ASSERT_EQ(sim.cur_page(), page_id);
    }
    int module(int slot) const { return sim.pool()->slot_modules[slot]; }
};

TEST_F(HardwarePage, NewModuleStartsWithExternalBuses) {
    ASSERT_EQ(module(1), 63);
    sim.post({{"cfg_wt_1_0_1", "144"}});
    EXPECT_EQ(module(1), 144) << "all four buses external";
    // Bus 2 internal, then bus 1.
    sim.post({{"cfg_wt_1_1_2", "1"}});
    EXPECT_EQ(module(1), 144 | 2);
    sim.post({{"cfg_wt_1_0_2", "1"}});
    EXPECT_EQ(module(1), 144 | 3);
    EXPECT_EQ(find(sim.fields(), "cfg_wt_1_0_1")->value, "144");
    // Another module clears the option byte.
    sim.post({{"cfg_wt_1_0_1", "50"}});
    EXPECT_EQ(module(1), 50);
    sim.post({{"cfg_wt_1_0_2", "1"}});
    EXPECT_EQ(module(1), 51) << "the variant of an internal bus";
}

TEST_F(HardwarePage, ModulesTheSlotRefusesAreNotStored) {
    const std::vector<form_field> fields = sim.fields();
    const form_field* select = find(fields, "cfg_wt_1_0_1");
    ASSERT_TRUE(select);
    for (const char* code : {"176", "167", "0"}) {
        sim.post({{"cfg_wt_1_0_1", code}});
        EXPECT_EQ(module(1), 63) << code;
    }
}

// The base board's module cannot be changed: its select is shown as text
// and a crafted post stores nothing.
TEST_F(HardwarePage, BaseBoardModuleIsNotChanged) {
    const int before = module(0);
    EXPECT_FALSE(find(sim.fields(), "cfg_wt_0_0_1"));
    sim.post({{"cfg_wt_0_0_1", "161"}});
    sim.post({{"cfg_wt_0_0_1", "255"}});
    EXPECT_EQ(module(0), before);
}

TEST_F(HardwarePage, APoolFromThePbxIsLockedUntilUnlocked) {
    sim.pool()->origin_kind = ORIGIN_PBX;
    sim.open(page_id);
    EXPECT_FALSE(find(sim.fields(), "cfg_wt_1_0_1")) << "a locked select is shown as text";
    EXPECT_NE(page_doc(sim.html()).text().find(pbx_text("text_hardware_modify_pbx")), std::string::npos);
    sim.post({{"cfg_wt_1_0_1", "144"}});
    EXPECT_EQ(module(1), 63) << "a locked select stores nothing";
    sim.post({{"hw_edit", "1"}});
    ASSERT_TRUE(find(sim.fields(), "cfg_wt_1_0_1"));
    sim.post({{"cfg_wt_1_0_1", "144"}});
    EXPECT_EQ(module(1), 144);
    sim.post({{"hw_edit", "1"}});
    sim.post({{"cfg_wt_1_1_2", "1"}});
    EXPECT_EQ(module(1), 144) << "locked again: the bus switches too";
}

TEST(HardwareSwap, TwiceRestoresAndRefusedChangesNothing) {
    page_sim sim("isdn_pbx", "admin", true);
    sim.start();
    cfg_pool* pool = sim.pool();
    sim.open(page_id);
    sim.post({{"cfg_wt_1_0_1", "144"}});
    sim.post({{"cfg_wt_2_0_1", "50"}});
    sim.post({{"cfg_wt_1_1_2", "1"}});
    ASSERT_EQ(pool->slot_modules[1], 146);
    const pool_state before = pool_snapshot(pool);
    nv::navigator* nav = sim.nav();
    // Each swap is followed by the page's re-derivation, as a post is.
    nv::navigator_page* page = nv::navigator_find_page(nav, page_id);
    EXPECT_EQ(slot_swap_value(pool, nav, 1), 0) << "the first slot is held";
    EXPECT_EQ(slot_swap_value(pool, nav, 2), 1);
    page_profi_hardware_apply_after(page);
    EXPECT_EQ(pool->slot_modules[1], 50);
    EXPECT_EQ(pool->slot_modules[2], 146) << "the options go with the module";
    slot_swap_value(pool, nav, 2);
    EXPECT_EQ(slot_swap_value(pool, nav, 1), 1);
    page_profi_hardware_apply_after(page);
    EXPECT_EQ(pool->slot_modules[1], 146);
    EXPECT_EQ(pool->slot_modules[2], 50);
    std::map<std::tuple<int, int, int>, std::vector<uint8_t>> values_before, values_after;
    for (const auto& [key, value] : before)
        values_before[key] = value.first;
    for (const auto& [key, value] : pool_snapshot(pool))
        values_after[key] = value.first;
    for (const auto& [key, value] : values_before)
        EXPECT_TRUE(values_after.count(key) && values_after[key] == value)
            << std::get<0>(key) << " " << std::get<1>(key) << " " << std::get<2>(key);
    // (Ports that existed in between may leave their defaults behind.)

    // The same slot twice cancels; a slot whose module may not sit in the
    // other slot is refused.
    slot_swap_value(pool, nav, 1);
    EXPECT_EQ(slot_swap_value(pool, nav, 1), 0);
    EXPECT_EQ(nv::navigator_var(nav, "swap_src"), "");
    // An answering machine module sits only in slot 4.
    pool->slot_modules[1] = 34;
    pbx_info_derive_module_features(pool);
    ASSERT_FALSE(pbx_module_allowed(pool, 2, 34));
    slot_swap_value(pool, nav, 1);
    EXPECT_EQ(slot_swap_value(pool, nav, 2), 0);
    EXPECT_EQ(pool->slot_modules[1], 34);
    EXPECT_EQ(pool->slot_modules[2], 50);
}

TEST(HardwareLists, LanModuleModeSevenOnlyFromTheLastPortBack) {
    page_sim sim("modular_pbx", "admin", true);
    sim.start();
    cfg_pool* pool = sim.pool();
    cfg_line_binding* b = cfg_line_binding_new(pool, 1, 0, 4);
    auto marked = [&](int position, int mode) {
        nv::visual_item item;
        while (optlist_lan_module_mode(&item, reinterpret_cast<void*>(static_cast<intptr_t>(1 << 8 | position)), b))
            if (item.value == mode)
                return item.flag != 0;
        return true;
    };
    // Modes 2, 3, 3, 7: port 3 (the last) may take 7, port 2 may too (port
    // 3 has 7), port 1 may not.
    EXPECT_FALSE(marked(3, 7));
    EXPECT_EQ(marked(2, 7), pbx_info_port_mode(pool, 1, 3) != 7);
    EXPECT_EQ(marked(1, 7), pbx_info_port_mode(pool, 1, 2) != 7);
    EXPECT_TRUE(marked(1, 2) == (pbx_info_port_mode(pool, 1, 0) != 2 && pbx_info_port_mode(pool, 1, 0) != 3));
    std::free(b);
}

}  // namespace

namespace {

TEST(HardwareAnalogueModes, SwitchOffIgnoredWhereThePbxNeedsThePort) {
    page_sim sim("isdn_pbx", "admin", true);
    sim.start();
    cfg_pool* pool = sim.pool();
    pbx_hw_set_count(pool, "tfe_voice_port", 2);
    pbx_hw_set_count(pool, "moh_port", 3);
    struct mode_case {
        int port, page_number, stored, posted, after;
        bool reset;
    };
    const mode_case cases[] = {
        {2, 9, 0, 0, 0, false},   // the voice port, already analogue
        {2, 9, 9, 0, 0, true},    // the voice port, from door intercom
        {3, 10, 9, 0, 9, false},  // the music port in door intercom mode
        {3, 10, 10, 0, 0, true},  // the music port from music on hold
        {5, 10, 0, 1, 10, true},  // another port on
        {5, 9, 10, 0, 0, true},   // another port off, whatever it was
    };
    for (const mode_case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "port " << c.port << " from " << c.stored);
        cfgp_set_byte(pool, 10, 2, c.port, static_cast<uint8_t>(c.stored), 0);
        pool->restart_needed = 0;
        cfg_binding_sub* b = cfg_binding_sub_new(pool, 10, 2, c.port, 0, c.page_number, 0);
        cfg_analogue_mode_set(b, &c.posted, sizeof c.posted);
        std::free(b);
        EXPECT_EQ(pbx_pool_byte(pool, 10, 2, c.port), c.after);
        EXPECT_EQ(pool->restart_needed != 0, c.reset);
    }
}

}  // namespace
