// End to end: a diversion and a caller-dependent action edited on their
// pages are written to the simulated PBX over the real PBX link; the PBX
// holds the records' bytes, and a second send is the no-changes step.
#include <gtest/gtest.h>

#include "server/cfgpages/tests/page_sim.h"
#include "server/pbxlink/job_scripts.h"
#include "server/pbxlink/tests/job_agent_fixture.h"
#include "server/pbxmodel/pbx_records.h"

using namespace cfgtest;

// Edits go through page posts into the session's pool, and the write job then sends that pool to
// the simulated PBX, so a wrong byte at any stage shows up in the table read back.
TEST_F(JobAgents, EditedDiversionAndActionReachThePbx) {
    page_sim page{"modular_pbx", "admin", true};
    sim_do("set model M950");
    sim_do("set version 67");
    page.start();
    page.open("profi_div_ext");
    // The record is selected in a post of its own, because its fields can be edited once it is the
    // selected one.
    page.post(post_with(page.fields(), {{"div_ext_sel_1", "1"}}));
    page.post(post_with(page.fields(), {{"cfg_53_0_1_1", "4"}, {"cfg_53_0_1_0", "1"}}));
    page.open("profi_vxp");
    page.post(post_with(page.fields(), {{"vxp_sel_1", "1"}}));
    page.post(post_with(page.fields(), {{"cfg_65_0_1_5", "3"}}));
    nv::session_object* session = nv::session_find(*nv::server().sessions, page.sid());
    ASSERT_TRUE(session);
    // Builds the write job afresh and returns its first step as a copy, with a missing step as an
    // empty string.
    auto send_script = [&] {
        job_script_pbx_write(*session, 1);
        const char* step = session->variables.get("job1");
        return std::string(step ? step : "");
    };
    EXPECT_NE(send_script(), "job_cfgpool 0 nochanges");
    ASSERT_EQ(run({"job_rvd 0 set_w", "job_set_w 0 " + page.sid() + ",dirty"}), 0);
    const auto table = sim_table();
    const auto* div = table.find(PBX_DIV_MODULE, 0, 1);
    ASSERT_TRUE(div);
    ASSERT_GE(div->size(), static_cast<size_t>(PBX_DIV_RECORD));
    // Byte 1 is the source, extension 2. Bytes 2 and 3 are the flags, low byte first: 0x8804 is
    // active (0x8000), an extension as source (0x0800), destination type 0 and mode 4. The
    // destination starts at byte 6 as the dialable number "11", closed by a zero.
    const std::vector<uint8_t> want{1, 2, 0x04, 0x88, 0, 0, '1', '1', 0};
    EXPECT_EQ(std::vector<uint8_t>(div->begin(), div->begin() + 9), want) << "active, mode 4, to extension 1";
    const auto* vxp = table.find(PBX_VXP_MODULE, 0, 1);
    ASSERT_TRUE(vxp);
    ASSERT_GE(vxp->size(), static_cast<size_t>(PBX_VXP_RECORD));
    // The rhythm is stored as the character '3', not as the number 3.
    EXPECT_EQ((*vxp)[8], '3') << "rhythm 3";
    EXPECT_EQ(send_script(), "job_cfgpool 0 nochanges");
    ASSERT_EQ(run({"job_rvd 0 set_w", "job_set_w 0 " + page.sid() + ",dirty"}), 0);
    EXPECT_TRUE(frame_data(0x11).empty()) << "a second write sends no element";
}
