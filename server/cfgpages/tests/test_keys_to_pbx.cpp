// A key edited through the key adapters reaches the simulated PBX with the
// pool's write job; a second write has nothing to send.
#include <gtest/gtest.h>

#include "server/cfgpages/cfg_binding.h"
#include "server/cfgpages/key_functions.h"
#include "server/cfgpages/tests/page_services_fixture.h"
#include "server/pbxlink/tests/job_agent_fixture.h"

namespace {

TEST_F(JobAgents, EditedKeyIsWrittenToThePbx) {
    const page_services_scope pages;
    ASSERT_EQ(run({"job_rvd 0 set_r", "job_set_r 0 local"}), 0);
    // A key of keybox 1, attached to no telephone.
    const uint8_t blank[2] = {0, 0};
    cfgp_set_data(local, 48, 3, 1, 2, blank);
    cfgp_clear_flags(local);
    int type = 0x05, dest = 11;
    ASSERT_EQ(cfg_binding_set_through(local, 48, 3, 1, KEY_SUB_TYPE, 0, 0, &type, sizeof type, cfgid_key_set_func), 1);
    ASSERT_EQ(cfg_binding_set_through(local, 48, 3, 1, 1, 0x05, 0, &dest, sizeof dest, cfgid_key_set_func), 1);
    ASSERT_EQ(run({"job_rvd 0 set_w", "job_set_w 0 local,dirty"}), 0);
    const auto table = sim_table();
    const pbxsim::Bytes* key = table.find(48, 3, 1);
    ASSERT_TRUE(key);
    EXPECT_EQ(*key, (pbxsim::Bytes{0x05, 11}));
    EXPECT_EQ(cfgp_is_changed(local), 0);
    EXPECT_EQ(frame_data(0x11).size(), 1u);
    ASSERT_EQ(run({"job_rvd 0 set_w", "job_set_w 0 local,dirty"}), 0);
    EXPECT_TRUE(frame_data(0x11).empty()) << "nothing left to send";
}

}  // namespace
