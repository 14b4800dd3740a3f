// The version handshake against the simulated PBX: published values, every
// failure code, busy retries, cancel and time-out.
#include "server/core/settings.h"
#include "server/pbxlink/tests/job_agent_fixture.h"

namespace {

TEST_F(JobAgents, HandshakePublishesWhatThePbxReported) {
  ASSERT_EQ(run({"job_rvd 0 set_r"}), 0);
  // The expected model, version and module codes come from the simulator's own table, so they
  // follow whichever model it is set to.
  const auto t = sim_table();
  EXPECT_EQ(value("pbx"), t.model_code);
  EXPECT_EQ(value("pv"), "21");
  EXPECT_EQ(value("gv"), std::to_string(t.version));
  EXPECT_EQ(value("kw_M"), "M=1");
  EXPECT_EQ(value("kw_S"), "S=1");
  EXPECT_EQ(value("mod_num"), std::to_string(t.module_codes.size()));
  if (!t.module_codes.empty()) {
    EXPECT_EQ(value("mod_0"), std::to_string(t.module_codes[0]));
  }
  const auto versions = frame_data(0x20);
  ASSERT_EQ(versions.size(), 1u);
  EXPECT_EQ(versions[0][0], 11);   // short form
  EXPECT_EQ(versions[0][1], 16);   // mode set_r
  EXPECT_EQ(versions[0][2], 202);  // no service code
  EXPECT_EQ(frame_data(0x23).size(), 1u);
  EXPECT_EQ(frame_data(0x42).size(), 1u);
}

// The codes are packed two digits to a byte, so sc=1234 appears as 0x12 0x34 from byte 3. Unused
// code bytes hold 0xFF. The first byte of ac=5678 appears at 14 and again at 16. The mode byte is
// 17 for set_w, where set_r gives 16.
TEST_F(JobAgents, HandshakeRequestCarriesModeAndCodes) {
  ASSERT_EQ(run({"job_rvd 0 set_w reset sc=1234 ac=5678"}), 0);
  const auto v = frame_data(0x20);
  ASSERT_EQ(v.size(), 1u);
  ASSERT_EQ(v[0].size(), 18u);
  EXPECT_EQ(v[0][0], 17);
  EXPECT_EQ(v[0][1], 17);
  EXPECT_EQ(v[0][2], 203);
  EXPECT_EQ(v[0][3], 0x12);
  EXPECT_EQ(v[0][4], 0x34);
  EXPECT_EQ(v[0][12], 0xFF);  // no second code
  EXPECT_EQ(v[0][13], 0xFF);
  EXPECT_EQ(v[0][14], 0x56);
  EXPECT_EQ(v[0][16], 0x56);
}

struct failure_case {
  const char* sim;
  const char* args;
  int code;
};

// GoogleTest finds this by its name and uses it to show the parameter of a failing case as
// readable text.
void PrintTo(const failure_case& c, std::ostream* os) { *os << c.sim << " / " << c.args; }

class HandshakeFailure : public JobAgents, public ::testing::WithParamInterface<failure_case> {};

TEST_P(HandshakeFailure, ReportsItsCode) {
  const failure_case& c = GetParam();
  nv::settings_set("variant:forcereset", "");
  sim_do(c.sim);
  EXPECT_EQ(run({std::string("job_rvd 0 ") + c.args}), c.code) << c.sim;
  // Reached even when the check fails, since EXPECT_EQ does not leave the test.
  nv::settings_set("variant:forcereset", "0");
}

// An answer with an unexpected number gives 4, while one with the right number but too little data
// gives 6. The last case is refused with 22 because the simulated PBX reports changes of its own
// while a reset is asked for.
INSTANTIATE_TEST_SUITE_P(Codes, HandshakeFailure,
                         ::testing::Values(failure_case{"refuse", "set_r", 3}, failure_case{"deny 1", "set_r", 3},
                                           failure_case{"answer 0x20 0x33 1", "set_r", 4},
                                           failure_case{"answer 0x20 0x20 1 0102030405", "set_r", 6},
                                           failure_case{"answer 0x42 0x42 1 00", "set_r", 6},
                                           // more module codes announced than sent
                                           failure_case{"answer 0x42 0x42 1 09FFFF0100", "set_r", 6},
                                           failure_case{"set protocol 20", "set_r", 18},
                                           failure_case{"set model XQ99", "set_r", 12},
                                           failure_case{"set version 1", "set_r", 14},
                                           failure_case{"set access 1234", "set_r", 13},
                                           failure_case{"set log-query 0", "log_query", 23},
                                           failure_case{"set changed 1", "set_w reset", 22}));

TEST_F(JobAgents, AccessCodeIsNotCheckedWithoutUi) {
  sim_do("set access 1234");
  nv::settings_set("variant:noui", "1");
  EXPECT_EQ(run({"job_rvd 0 set_r"}), 0);
  // Switched off before the second run, so that this time it is the matching saved code that lets
  // the handshake through.
  nv::settings_set("variant:noui", "0");
  nv::settings_set_pbx_code("1234");
  EXPECT_EQ(run({"job_rvd 0 set_r"}), 0);
  nv::settings_set_pbx_code("");
}

// A busy answer does not fail the job. The second request follows after 3 seconds and the third 15
// seconds after that: 14 seconds still count two requests, one more brings the third.
TEST_F(JobAgents, BusyPbxIsRetriedUntilCancelled) {
  sim_do("busy always");
  const int nr = submit({"job_rvd 0 set_r"});
  ASSERT_TRUE(wait_frames(0x20, 1));
  advance_s(3);
  ASSERT_TRUE(wait_frames(0x20, 2));
  advance_s(14);
  EXPECT_EQ(frames(0x20), 2);
  advance_s(1);
  ASSERT_TRUE(wait_frames(0x20, 3));
  cancel(nr);
  ASSERT_TRUE(wait_job(nr));
  EXPECT_EQ(nvjob_find(nr)->error_code, 5);
}

// With every version request dropped, the job gives up by itself and reports code 2.
TEST_F(JobAgents, HandshakeTimesOut) {
  ASSERT_TRUE(reopen_passive());
  sim_do("drop always 0x20");
  EXPECT_EQ(run({"job_rvd 0 set_r"}, 120), 2);
}

}  // namespace
