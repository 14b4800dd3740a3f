// The job script builders: golden scripts, conditions, escaping, and
// scripts run end to end against the simulated PBX.
#include "server/core/session_manager.h"
#include "server/core/settings.h"
#include "server/pbxlink/job_scripts.h"
#include "server/pbxlink/tests/job_agent_fixture.h"

namespace {

// Rebuilds a script as a list from the session variables num_jobs and job1, job2 and so on. A
// number without its variable becomes "<missing>" instead of being left out, so later steps keep
// their positions and a gap fails the comparison. Without num_jobs the list is empty.
std::vector<std::string> steps_of(nv::session_object& s) {
  std::vector<std::string> out;
  const char* num = s.variables.get("num_jobs");
  for (int i = 1; num && i <= std::atoi(num); ++i) {
    const char* v = s.variables.get("job" + std::to_string(i));
    out.push_back(v ? v : "<missing>");
  }
  return out;
}

// Replaces the session id by "S" for comparing with the golden scripts.
std::vector<std::string> golden_of(nv::session_object& s) {
  std::vector<std::string> out;
  for (std::string step : steps_of(s)) {
    // Searches from the start after each replacement until no id is left. It ends because "S" does
    // not contain the id; an empty id would match for ever.
    for (std::size_t p; (p = step.find(s.id)) != std::string::npos;) step.replace(p, s.id.size(), 1, 'S');
    out.push_back(step);
  }
  return out;
}

// Checks the builders' output as text; nothing is submitted or run here. The session has a pool of
// its own, registered under the session id, next to the shared pool "local". In the goldens they
// appear as S and local.
class Scripts : public ::testing::Test {
 protected:
  void SetUp() override {
    // Settings are process-wide, so a leftover such as variant:mini or device:interface would
    // change the scripts that the next test builds.
    nv::settings_free();
    manager = nv::session_manager_new();
    session = nv::session_create(*manager);
    ASSERT_NE(session, nullptr);
    session->variables.set("user", "admin");
    nv::server().pools = cfgp_registry_new();
    pool = cfgp_registry_add(nv::server().pools, session->id.c_str(), "admin");
    cfgp_registry_add(nv::server().pools, "local", "system");
  }
  void TearDown() override {
    cfgp_registry_free(nv::server().pools);
    nv::server().pools = nullptr;
    nv::settings_free();
  }
  std::unique_ptr<nv::session_manager> manager;
  nv::session_object* session = nullptr;
  cfg_pool* pool = nullptr;
};

TEST_F(Scripts, PbxReadGolden) {
  job_script_pbx_read(*session, 1, 0xFFFF, 0);
  // The number after the agent is the step's flag. Once a step has failed, the runner skips steps
  // with 0 but still runs those with 1, so the pool is unlocked and the connection closed after a
  // failed read too.
  EXPECT_EQ(golden_of(*session), (std::vector<std::string>{
                                     "job_connect 0 c 9997:59",
                                     "job_rvd 0 set_r",
                                     "job_set_r 0 local mask=65535",
                                     "job_cfgpool 0 features local",
                                     "job_cfgpool 0 load_ed local \"files/local.ed\"",
                                     "job_cfgpool 0 copy local S 1 0",
                                     "job_cfgpool 0 sync local",
                                     "job_cfgpool 1 unlock local",
                                     "job_connect 1 d",
                                     "job_cfgpool 0 save local \"files/local.lnvf\"",
                                     "job_cfgpool 0 origin S pbx local",
                                     "job_cfgpool 0 force_reset S 0",
                                     "job_func 0 client_cfg_notify admin",
                                 }));
  EXPECT_STREQ(session->variables.get("job_nr"), "-1");
  EXPECT_STREQ(session->variables.get("num_jobs"), "13");
}

// The same call gives two scripts, depending on whether the session's pool has changed elements.
// If it has, they are merged into local and written over a connection of their own, and the read's
// connect follows as the eighth step.
TEST_F(Scripts, PbxReadWithUpdateWritesChangesFirst) {
  job_script_pbx_read(*session, 1, 255, 1);
  EXPECT_EQ(golden_of(*session)[0], "job_connect 0 c 9997:59");
  EXPECT_EQ(golden_of(*session)[1], "job_rvd 0 set_r");  // nothing changed: no write
  EXPECT_EQ(golden_of(*session)[2], "job_set_r 0 local mask=255 update=1");
  cfgp_set_data(pool, 1, 1, 1, 1, "a");
  cfgp_mark_changed(pool, 1, 1, 1);
  job_script_pbx_read(*session, 1, 255, 1);
  const auto g = golden_of(*session);
  EXPECT_EQ(std::vector<std::string>(g.begin(), g.begin() + 8),
            (std::vector<std::string>{"job_connect 0 c 9997:59", "job_rvd 0 set_w", "job_cfgpool 0 merge S local",
                                      "job_set_w 0 local,dirty", "job_connect 1 d", "job_cfgpool 0 pbx_code local",
                                      "job_cfgpool 0 save_ed local \"files/local.ed\"", "job_connect 0 c 9997:59"}));
}

TEST_F(Scripts, MiniVariantLeavesOutTheLocalFiles) {
  // Has to be set before the builder is called, because the choice is made in the script itself:
  // none of its steps loads or saves anything under files/.
  nv::settings_set("variant:mini", "1");
  job_script_pbx_write(*session, 0);
  EXPECT_EQ(golden_of(*session), (std::vector<std::string>{
                                     "job_connect 0 c 9997:59",
                                     "job_rvd 0 set_w",
                                     "job_cfgpool 0 copy S local 0 1",
                                     "job_cfgpool 0 convert local S",
                                     "job_set_w 0 local",
                                     "job_cfgpool 0 pbx_code local",
                                     "job_cfgpool 0 origin S pbx local",
                                     "job_connect 1 d",
                                     "job_cfgpool 0 force_reset S 0",
                                     "job_func 0 client_cfg_notify admin",
                                 }));
}

TEST_F(Scripts, WriteWithoutChangesIsOneStep) {
  // With 1 as the last argument just the changed elements are written, so an untouched pool gives
  // a single step and no connection. With 0, as in the test above, the same untouched pool gives a
  // full write.
  job_script_pbx_write(*session, 1);
  EXPECT_EQ(golden_of(*session), (std::vector<std::string>{"job_cfgpool 0 nochanges"}));
  // A pending restart adds the word reset to the job_rvd step and puts a job_gen step ahead of the
  // write.
  pool->restart_needed = 1;
  cfgp_set_data(pool, 1, 1, 1, 1, "a");
  cfgp_mark_changed(pool, 1, 1, 1);
  job_script_pbx_write(*session, 1);
  const auto g = golden_of(*session);
  EXPECT_EQ(g[1], "job_rvd 0 set_w reset");
  EXPECT_EQ(g[3], "job_gen 0 25");
  EXPECT_EQ(g[4], "job_set_w 0 local,dirty");
}

TEST_F(Scripts, RemoteScriptsSwitchTheDevice) {
  // Remote scripts need a capi_b device. With a serial one configured, the script closes the
  // framer, opens it on capi_b and at the end puts back the device from the settings. These steps
  // have flag 1, so the switch back is run after a failed write too.
  nv::settings_set("device:interface", "serial,p,COM1");
  job_script_remote_write(*session, "0301234", 0);
  EXPECT_EQ(golden_of(*session), (std::vector<std::string>{
                                     "job_framer_ctrl 1 quit local",
                                     "job_framer_ctrl 1 create local capi_b,p,9997",
                                     "job_connect 1 c 0301234:59",
                                     "job_rvd 0 set_w sc=-",
                                     "job_cfgpool 0 convert S S",
                                     "job_set_w 0 S",
                                     "job_cfgpool 0 save_ed S \"files/rem_0301234.ed\"",
                                     "job_cfgpool 0 origin S pbx 0301234",
                                     "job_connect 1 d",
                                     "job_cfgpool 0 force_reset S 0",
                                     "job_framer_ctrl 1 quit local",
                                     "job_framer_ctrl 1 create local serial,p,COM1",
                                 }));
  nv::settings_set("device:interface", "capi_b,p,9997");
  job_script_remote_read(*session, "0301234", 65535, 0);
  for (const auto& step : golden_of(*session)) EXPECT_EQ(step.find("job_framer_ctrl"), std::string::npos) << step;
}

TEST_F(Scripts, OutsideTextsCannotBreakTheSteps) {
  // The number ends up in a step and in a file name. Just its digits come through: the space,
  // quote, slashes, dots and x are dropped, which leaves 1234 in both places.
  job_script_remote_read(*session, "12 34\"/../x", 65535, 0);
  const auto g = golden_of(*session);
  EXPECT_EQ(g[0], "job_connect 0 c 1234:59");
  EXPECT_EQ(g[4], "job_cfgpool 0 load_ed S \"files/rem_1234.ed\"");
  // A file name keeps its characters, but a quote or backslash gets a backslash in front, so the
  // quoted argument does not end early.
  job_script_pool_save(*session, "a \"b\\c.lnvf", 0);
  EXPECT_EQ(golden_of(*session)[0], "job_cfgpool 0 save S \"a \\\"b\\\\c.lnvf\" clean");
  // The range is cut at the space, so the x does not become a further argument.
  job_script_xport_search(*session, "192.168.1.1/192.168.1.255 x");
  EXPECT_EQ(golden_of(*session), (std::vector<std::string>{"job_xport_search 0 bc=192.168.1.1/192.168.1.255"}));
}

TEST_F(Scripts, SmallBuilders) {
  // The three values are written as 16-bit numbers in hex, low byte first: 0x1234 gives 3412,
  // 0x0001 gives 0100 and 0xABCD gives cdab.
  job_script_pbx_action(*session, 0x1234, 0x0001, 0xABCD, 0);
  EXPECT_EQ(golden_of(*session), (std::vector<std::string>{"job_connect 1 c", "job_rvd 0 action",
                                                           "job_gen 0 71 6 34120100cdab", "job_connect 1 d"}));
  job_script_pool_load(*session, "/tmp/x.lnvf", 1);
  EXPECT_EQ(golden_of(*session),
            (std::vector<std::string>{"job_cfgpool 0 load S \"/tmp/x.lnvf\" tmp", "job_cfgpool 0 origin S unknown \"\"",
                                      "job_cfgpool 0 force_reset S 1"}));
  job_script_pool_save(*session, "p.lnvf", 1);
  EXPECT_EQ(golden_of(*session), (std::vector<std::string>{"job_cfgpool 0 save S \"p.lnvf\""}));
  job_script_pool_init(*session, "M760", 2, 3);
  EXPECT_EQ(golden_of(*session),
            (std::vector<std::string>{"job_cfgpool 0 init S M760 2 3", "job_cfgpool 0 force_reset S 1"}));
  job_script_callerlist_read(*session);
  EXPECT_EQ(golden_of(*session),
            (std::vector<std::string>{"job_connect 1 c", "job_rvd 0 set_r", "job_callerlist 0 0", "job_connect 1 d"}));
  EXPECT_EQ(std::string(job_page_url(*session)), "/job?NVSID=" + session->id);
}

// The builders' scripts submitted to the job runner and run against the
// simulated PBX.
class ScriptRuns : public JobAgents {
 protected:
  void SetUp() override {
    JobAgents::SetUp();
    manager = nv::session_manager_new();
    session = nv::session_create(*manager);
  }
  // Submits the session's current script. Returns 0 for a job that is done, the job's error code
  // for one that failed, and -1 when the runner refuses the request or the job does not end in
  // time.
  int run_script() {
    const int nr = submit_line(job_script_request(*session));
    EXPECT_GE(nr, 0);
    if (nr < 0 || !wait_job(nr, 10)) return -1;
    last_job = nr;
    const job_record* j = nvjob_find(nr);
    return j->state == JOB_STATE_DONE ? 0 : j->error_code;
  }
  std::unique_ptr<nv::session_manager> manager;
  nv::session_object* session = nullptr;
};

// The job functions are plain functions without access to the fixture, so they leave their results
// in globals for the tests.
int g_stored = 0;
int store_bills(const char*, int) {
  g_stored = static_cast<int>(bill_pool_find(nv::server().bill_pools, "local")->records.size());
  return 0;
}
std::string g_query_arg;
int ringbuffer(const char* arg, int) {
  g_query_arg = arg ? arg : "";
  return 0;
}

TEST_F(ScriptRuns, BillReadRunsEndToEnd) {
  job_func_register("bill_pool_to_db", store_bills);
  sim_do("clear bills; bill 5 0301234 60 3; bill 6 0305678 10 1");
  job_script_bill_read(*session, 0);
  ASSERT_EQ(run_script(), 0);
  EXPECT_EQ(g_stored, 2);
  EXPECT_EQ(value("last_id"), "6");
}

TEST_F(ScriptRuns, RingBufferQueryRunsEndToEnd) {
  job_func_register("bill_ringbuffer_query", ringbuffer);
  job_script_ringbuffer_query(*session, 1);
  ASSERT_EQ(run_script(), 0);
  EXPECT_EQ(g_query_arg, "clear");
  EXPECT_EQ(frame_data(53).size(), 1u);
  EXPECT_EQ(value("kw_G").rfind("G=1", 0), 0u);
}

TEST_F(ScriptRuns, PbxActionRunsEndToEnd) {
  job_script_pbx_action(*session, 0x1234, 2, 3, 0);
  ASSERT_EQ(run_script(), 0);
  ASSERT_EQ(frame_data(71).size(), 1u);
  EXPECT_EQ(frame_data(71)[0], (pbxsim::Bytes{6, 0x34, 0x12, 2, 0, 3, 0, 0}));
  bool action = false;  // the handshake announced an action
  // The size is tested first, since a frame with fewer than two data bytes has no f[1].
  for (const auto& f : frame_data(0x20)) action |= f.size() > 1 && f[1] == 'G';
  EXPECT_TRUE(action);
}

}  // namespace
