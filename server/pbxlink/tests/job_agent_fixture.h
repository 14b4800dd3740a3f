// The framer fixture with the job agents declared, the model tables given,
// the pool registries of a running server and the framer "local" open on
// the simulated PBX. Jobs go through the job runner.
#pragma once

#include <string>

#include "server/core/param_line.h"
#include "server/core/server_state.h"
#include "server/pbxlink/bill_pool.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/pbxlink/job_agent.h"
#include "server/pbxlink/job_func.h"
#include "server/pbxmodel/pbx_job_tables.h"
#include "server/pbxlink/nvjob.h"
#include "server/pbxlink/tests/framer_fixture.h"

class JobAgents : public FramerFixture {
 protected:
  void SetUp() override {
    FramerFixture::SetUp();
    if (HasFatalFailure()) return;
    if (std::getenv("NV_TEST_LOG")) smt_oper_set_file("");
    nv::server().pools = cfgp_registry_new();
    nv::server().bill_pools = bill_pool_registry_new();
    bill_pool_registry_add(nv::server().bill_pools, "local");
    local = cfgp_registry_add(nv::server().pools, "local", "system");
    job_use_pbx_models();
    for (int (*init)() : {job_set_r_init, job_set_w_init, job_connect_init, job_rvd_init, job_gen_init, job_bill_init,
                          job_speed_init, job_func_init, job_xport_search_init})
      ASSERT_EQ(init(), 0);
    const bool opened = open("capi_x31,a,1");
    if (!opened)
      for (const auto& e : sim->log().snapshot()) ADD_FAILURE() << e.to_string();
    ASSERT_TRUE(opened);
  }
  void TearDown() override {
    FramerFixture::TearDown();
    job_func_table_free();
    cfgp_registry_free(nv::server().pools);
    nv::server().pools = nullptr;
    bill_pool_registry_free(nv::server().bill_pools);
    nv::server().bill_pools = nullptr;
  }

  // Opens "local" again in passive mode: no protocol switch watches the
  // link, so a PBX that stops answering gives the framer's time-out.
  bool reopen_passive() {
    const int ok = count("FRAMER_DEVICE_OK");
    return nvframer_create(rec, "local", "capi_x31,p,1", &framer) && wait_for("FRAMER_DEVICE_OK", ok + 1);
  }
  // Submits the steps as a job script and returns the job number (-1 when refused).
  int submit(const std::vector<std::string>& steps) {
    sim_do("clear log");  // frame checks see this job's frames only
    std::string line = "create ";
    nv::write_kv_int(line, "num", static_cast<long long>(steps.size()));
    for (std::size_t i = 0; i < steps.size(); ++i) nv::write_kv(line, "job" + std::to_string(i + 1), steps[i]);
    return submit_line(line);
  }
  int submit_line(const std::string& line) {
    const int before = count("RESULT_OK") + count("RESULT_ERROR");
    nvjob_request(rec, line.c_str());
    if (!smt_kernel_run_until([&] { return count("RESULT_OK") + count("RESULT_ERROR") > before; }, 5000)) return -1;
    const seen_event& e = seen("rec").back();
    if (e.name != "RESULT_OK") return -1;
    std::string answer(e.body.begin() + 2, e.body.end());
    while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\0')) answer.pop_back();
    nv::param_set p;
    if (!p.parse(answer)) return -1;
    return static_cast<int>(p.get_int("nr"));
  }
  static bool finished(int nr) {
    const job_record* j = nvjob_find(nr);
    return j && (j->state == JOB_STATE_DONE || j->state == JOB_STATE_FAILED);
  }
  // Waits until the job ended (advancing the fake clock second by second
  // when max_s is given, for agents that wait on alarms or time-outs).
  bool wait_job(int nr, int max_s = 0) {
    if (smt_kernel_run_until([&] { return finished(nr); }, max_s ? 200 : 5000)) return true;
    for (int i = 0; i < max_s && !finished(nr); ++i) advance_s(1);
    return finished(nr);
  }
  // Runs the steps to their end: 0 for success, else the job's error code.
  int run(const std::vector<std::string>& steps, int max_s = 0) {
    const int nr = submit(steps);
    EXPECT_GE(nr, 0);
    if (nr < 0) return -1;
    EXPECT_TRUE(wait_job(nr, max_s));
    const job_record* j = nvjob_find(nr);
    if (!j) return -1;
    last_job = nr;
    return j->state == JOB_STATE_DONE ? 0 : j->error_code;
  }
  std::string value(const char* key) const {
    const char* v = nvjob_get_value(last_job, key);
    return v ? v : "<none>";
  }
  void cancel(int nr) { nvjob_request(rec, ("cancel nr=\"" + std::to_string(nr) + "\"").c_str()); }
  // The frames the PBX got with this opcode.
  std::vector<pbxsim::Bytes> frame_data(std::uint8_t opcode) const {
    std::vector<pbxsim::Bytes> out;
    for (const auto& e : sim->log().snapshot())
      if (e.kind == 'F' && e.opcode == opcode && !e.repeat) out.push_back(e.data);
    return out;
  }
  pbxsim::ElementTable sim_table() {
    pbxsim::ElementTable t;
    sim->with_model([&](pbxsim::PbxModel& m) {
      t = m.table();
      t.model_code = m.config().model_code;
      t.version = m.config().pool_version;
      t.sub_revision = m.config().sub_revision;
      t.module_codes = m.config().module_codes;
    });
    return t;
  }

  cfg_pool* local = nullptr;
  int last_job = -1;
};
