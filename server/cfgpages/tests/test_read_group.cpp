// The read-one-group action of the configuration pages: the job it writes
// for a pool of the local PBX (pending changes sent first) and of a remote
// PBX (dialled), and the way back to the page.
#include <gtest/gtest.h>

#include "server/cfgpages/cfg_read_group.h"
#include "server/cfgpages/tests/page_sim.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_models.h"

using namespace cfgtest;

namespace {

struct ReadGroup : ::testing::Test {
    page_sim sim{"modular_pbx", "admin", true};
    // The variant is state shared by the whole process, so it is saved before a test changes it
    // and put back afterwards; otherwise a later test could run in the wrong edition.
    pbx_variant_state saved = pbx_variant();
    void TearDown() override { pbx_variant_set(saved); }
    void edition(bool extended) {
        pbx_variant_state v = saved;
        v.extended_edition = extended ? 1 : 0;
        pbx_variant_set(v);
    }
};

TEST_F(ReadGroup, PoolIsRemoteOnlyInTheExtendedEditionWithADialNumber) {
    sim.start();
    // The edition and the number must both agree. With the extended edition, 0991 and even an
    // empty number make the pool remote, while a leading dash, as in -0991, keeps it local.
    const struct {
        bool extended;
        const char* number;
        int remote;
    } cases[] = {{false, "0991", 0}, {true, "0991", 1}, {true, "-", 0}, {true, "-0991", 0}, {true, "", 1}};
    for (const auto& c : cases) {
        edition(c.extended);
        cfgp_set_remote_number(sim.pool(), c.number);
        EXPECT_EQ(pool_is_remote(sim.pool()), c.remote) << c.extended << " " << c.number;
    }
    EXPECT_EQ(pool_is_remote(nullptr), 0);
}

TEST_F(ReadGroup, LocalReadSendsPendingChangesFirstRemoteReadDials) {
    sim.start();
    sim.open("profi_clip_no_screening_numbers");
    nv::session_object* s = sim.nav()->session;
    edition(false);
    cfgp_set_remote_number(sim.pool(), "-");
    // Leaves one element waiting to be sent, which is what brings update=1 and the job_set_w step
    // ahead of the read into the script.
    cfgp_mark_changed(sim.pool(), 4, 8, 1);
    cfg_read_group(sim.nav(), 1024);
    const std::string local = session_job_script(s);
    EXPECT_NE(local.find("mask=1024 update=1"), std::string::npos) << local;
    EXPECT_LT(local.find("job_set_w"), local.find("job_set_r")) << "pending changes go first: " << local;
    EXPECT_EQ(std::string(s->variables.get_or_empty("return_page")), "profi_clip_no_screening_numbers");
    // The same session goes on with a remote pool, so the new script must carry the dial number
    // and the new mask.
    edition(true);
    cfgp_set_remote_number(sim.pool(), "0991");
    cfg_read_group(sim.nav(), 64);
    const std::string remote = session_job_script(s);
    EXPECT_NE(remote.find("0991"), std::string::npos) << remote;
    EXPECT_NE(remote.find("mask=64"), std::string::npos) << remote;
}

}  // namespace
