// The control-port tests' fixture: a fresh nvsock rig per test.
#pragma once

#include <gtest/gtest.h>

#include "server/cti/tests/ctrl_rig.h"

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
};

}  // namespace cti_test
