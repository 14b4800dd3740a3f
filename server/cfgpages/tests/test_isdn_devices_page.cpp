// The ISDN devices page on the ISDN fixture PBX: a number entered in the
// free row is written to the pool and a new free row follows.
#include <gtest/gtest.h>

#include "server/cfgpages/telephony/cfg_ports_isdn.h"
#include "server/cfgpages/tests/page_sim.h"
#include "server/pbxmodel/pbx_slots.h"

using namespace cfgtest;

namespace {

bool has_field(const std::vector<form_field>& fields, const std::string& name) {
    for (const form_field& f : fields)
        if (f.name == name)
            return true;
    return false;
}

TEST(IsdnDevicesPage, FreeRowTakesANumber) {
    page_sim sim("isdn_pbx", "admin", true);
    sim.start();
    sim.open("profi_isdn_devices");
    ASSERT_EQ(sim.cur_page(), "profi_isdn_devices");
    ASSERT_TRUE(has_field(sim.fields(), "cfg_wt_0_0_1")) << "the free row";
    EXPECT_FALSE(has_field(sim.fields(), "cfg_wt_0_1_1")) << "one free row only";
    const int before = pbx_info_free_isdn_numbers(sim.pool());
    ASSERT_GT(before, 0);
    sim.post({{"cfg_wt_0_0_1", "21"}});
    const pbx_isdn_device_record* d = pbx_info_isdn_device(sim.pool(), 0);
    ASSERT_TRUE(d);
    EXPECT_NE(d->numbers[0], 0) << "kept through the pool and derived again";
    EXPECT_EQ(pbx_info_free_isdn_numbers(sim.pool()), before - 1);
    EXPECT_TRUE(has_field(sim.fields(), "cfg_wt_0_1_1")) << "the next free row";
    EXPECT_TRUE(has_field(sim.fields(), "cfg_wt_0_0_4")) << "the device type of a filled entry";
}

}  // namespace
