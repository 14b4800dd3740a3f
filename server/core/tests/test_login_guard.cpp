/*
 * Passes explicit times to login_guard, so the block after max_failures failures and its end after
 * quiet_s seconds are checked without waiting.
 */
#include <gtest/gtest.h>

#include "server/core/login_guard.h"

using namespace nv;

namespace {

TEST(LoginGuard, FailuresPerAddressAndQuietTime) {
  login_guard g;
  const std::time_t t0 = 1000;
  for (int i = 0; i < login_guard::max_failures; ++i) {
    EXPECT_TRUE(g.allowed("10.0.0.1", t0 + i));
    g.failed("10.0.0.1", t0 + i);
  }
  // The quiet time runs from this last failure, not the first, so last + quiet_s - 1 is still
  // blocked.
  const std::time_t last = t0 + login_guard::max_failures - 1;
  EXPECT_FALSE(g.allowed("10.0.0.1", last + 1));
  EXPECT_TRUE(g.allowed("10.0.0.2", last + 1));  // another address
  EXPECT_FALSE(g.allowed("10.0.0.1", last + login_guard::quiet_s - 1));
  EXPECT_TRUE(g.allowed("10.0.0.1", last + login_guard::quiet_s));
  // One failure after the quiet time starts a new count.
  g.failed("10.0.0.1", last + login_guard::quiet_s);
  EXPECT_TRUE(g.allowed("10.0.0.1", last + login_guard::quiet_s + 1));
}

}  // namespace
