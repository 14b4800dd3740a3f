// The control-port tests' fixture: a fresh nvsock rig per test.
#pragma once

#include <gtest/gtest.h>

#include "server/cti/tests/ctrl_rig.h"
#include "tools/pbxsim/pool.h"

namespace cti_test {

class server_fixture : public ::testing::Test, public nvsock_rig {
 protected:
  server_fixture() : nvsock_rig(::testing::UnitTest::GetInstance()->current_test_info()->name()) {}
  void start(bool with_pbx = true, rlim_t max_files = 0) {
    std::string error;
    ASSERT_TRUE(nvsock_rig::start(error, with_pbx, max_files)) << error;
  }
  // A client logged in with the line; fails the test when the login fails.
  line_client client(const std::string& login_line, const char* source = "127.0.0.1") {
    std::string error;
    auto c = login(login_line, source, error);
    EXPECT_TRUE(c) << error;
    return c ? std::move(*c) : line_client();
  }
  void wait_link() { ASSERT_TRUE(nvsock_rig::wait_link()) << "the PBX link did not come up\n" << log(); }
  // Loads the simulated PBX's demo configuration (first extension slot 0,
  // numbers from the number plan) as the pool "local" by a job of the
  // control port, and waits until the job ended.
  void load_demo_pool() {
    std::string error;
    ASSERT_TRUE(pbxsim::write_pool_file((dir / "local.lnvf").string(), pbxsim::demo_table(), error)) << error;
    line_client job = client("jobadmin:adminpw");
    ASSERT_TRUE(job.send("create num=\"1\" job1=\"job_cfgpool 0 load local " + (dir / "local.lnvf").string() + "\"\n"));
    ASSERT_EQ(job.line(), "ok nr=\"1\" \n");
    bool done = false;
    std::string progress;
    for (int i = 0; i < 100 && !done; ++i) {
      job.send("progress nr=\"1\"\n");
      progress = job.line().value_or("");
      done = progress.find("state=\"5\"") != std::string::npos;
    }
    ASSERT_TRUE(done) << progress << log();
  }
};

}  // namespace cti_test
