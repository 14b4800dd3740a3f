// End to end: a file imported through the phone book's upload page on a
// session is written to the simulated PBX over the real PBX link; the PBX
// holds the names in its own bytes, and a second send is the no-changes
// step.
#include <gtest/gtest.h>

#include "server/cfgpages/telephony/cfg_phonebook.h"
#include "server/cfgpages/tests/page_sim.h"
#include "server/pbxlink/job_scripts.h"
#include "server/pbxlink/tests/job_agent_fixture.h"

using namespace cfgtest;

TEST_F(JobAgents, ImportedPhoneBookReachesThePbx) {
    page_sim page{"modular_pbx", "admin", true};
    sim_do("set model M950");
    sim_do("set version 67");
    page.start();
    std::string file;
    for (int i = 0; i < 20; ++i)
        file += "\"" + std::to_string(100 + i) + "\"\t\"M\xfcller " + std::to_string(i) + "\"\t\"0301" +
                std::to_string(i) + "\"\r\n";
    page.open("profi_impexp_pb");
    page.post({{"pb_imp_an", "1"}});
    page.upload(file);
    page.post({{"pb_imp_ok", "1"}});
    const std::string& sid = page.sid();
    nv::session_object* session = nv::session_find(*nv::server().sessions, sid);
    ASSERT_TRUE(session);
    auto send_script = [&] {
        job_script_pbx_write(*session, 1);
        const char* step = session->variables.get("job1");
        return std::string(step ? step : "");
    };
    EXPECT_NE(send_script(), "job_cfgpool 0 nochanges") << "the import marked its entries for the send";
    ASSERT_EQ(run({"job_rvd 0 set_w", "job_set_w 0 " + sid + ",dirty"}), 0);
    const auto table = sim_table();
    for (int i = 0; i < 20; ++i) {
        const auto* name = table.find(30, 0, static_cast<std::uint16_t>(100 + i));
        ASSERT_TRUE(name) << i;
        const std::string expected = "M\x81ller " + std::to_string(i);
        EXPECT_EQ(std::string(name->begin(), name->begin() + static_cast<long>(expected.size())), expected);
        const auto* number = table.find(30, 1, static_cast<std::uint16_t>(100 + i));
        ASSERT_TRUE(number);
        const std::string dial = "0301" + std::to_string(i);
        EXPECT_EQ(std::string(number->begin(), number->begin() + static_cast<long>(dial.size())), dial);
    }
    EXPECT_EQ(send_script(), "job_cfgpool 0 nochanges");
    ASSERT_EQ(run({"job_rvd 0 set_w", "job_set_w 0 " + sid + ",dirty"}), 0);
    EXPECT_TRUE(frame_data(0x11).empty()) << "a second write sends no element";
}
