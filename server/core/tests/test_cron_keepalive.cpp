/*
 * Tests cron pattern matching as a plain function, then runs the cron and keep-alive agents inside
 * a started kernel. The fixture puts the kernel on a fake clock, so a test triggers alarms by
 * advancing that clock and then letting the threads run. Messages for the operator go to a file of
 * the test's own, which is read back as evidence. The keep-alive cases add a real loopback
 * listener and play the other end of the connection. Kernel, cron table and clock are global, so
 * each test has to tear them down.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/smt/smt.h"
#include "server/core/cron.h"
#include "server/core/keepalive.h"

using namespace nv;

namespace {

// 2026-12-13 is a Sunday, 2026-12-14 a Monday.
TEST(CronMatch, Table) {
  // Dates are YYYYMMDD and times are HHMMSS with two more digits for hundredths, so 3000000 is
  // 03:00:00.00 and 12150000 is 12:15.
  struct Case {
    const char* pattern;
    long date;
    long time;
    bool expected;
  } cases[] = {
      {"0 3 * * 7", 20261213, 3000000, true},   // Sunday 03:00
      {"0 3 * * 7", 20261214, 3000000, false},  // Monday
      {"0 3 * * 7", 20261213, 3010000, false},  // 03:01
      {"0 3 * * 0", 20261213, 3000000, false},  // Sunday is 7: weekday 0 never matches
      {"0 3 * * 0", 20261214, 3000000, false},
      {"0 3 * * 0-1", 20261213, 3000000, false},
      {"0 3 * * 0-1", 20261214, 3000000, true},  // Monday
      {"0 3 * * 6-7", 20261213, 3000000, true},
      {"0 3 * * 2-6", 20261213, 3000000, false},
      {"*/15 * * * *", 20261214, 12150000, true},
      {"*/15 * * * *", 20261214, 12450000, true},
      {"*/15 * * * *", 20261214, 12160000, false},
      {"5-2 * * * *", 20261214, 12030000, false},  // start after end never matches
      {"5-2 * * * *", 20261214, 12050000, false},
      {"*/0 * * * *", 20261214, 12070000, true},  // step 0 counts as 1
      {"30 12", 20261214, 12300000, true},        // missing fields unchecked
      {"30 12", 20261215, 12310000, false},
      {"1,2,3 * * * *", 20261214, 10020000, true},
      {"10-20/5 * * * *", 20261214, 10150000, true},
      {"10-20/5 * * * *", 20261214, 10160000, false},
      {"0 0 1 1 *", 20270101, 0, true},
      {"0 0 1 2 *", 20270101, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cron_match(c.pattern, c.date, c.time), c.expected) << c.pattern << " " << c.date << " " << c.time;
  }
}

TEST(CronMatch, CheckOnlyLooksAtBounds) {
  // With a date of -1 nothing is matched against the clock: the call tells whether the numbers are
  // within range. Hence the Sunday pattern passes here, while minute 60, hour 24 and the months 0
  // and 13 fail.
  EXPECT_TRUE(cron_match("0 3 * * 7", -1, 0));
  EXPECT_FALSE(cron_match("60 * * * *", -1, 0));
  EXPECT_FALSE(cron_match("* 24 * * *", -1, 0));
  EXPECT_FALSE(cron_match("* * * 13 *", -1, 0));
  EXPECT_FALSE(cron_match("* * * 0 *", -1, 0));
  EXPECT_TRUE(cron_match("*/15 1-5 * * *", -1, 0));
}

class KernelFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    smt_kernel_start();
    // Time stands still at 0 until a test advances it, so no alarm fires by accident.
    smt_clock_fake(0);
    smt_kernel_set_idle_wait(5);
    smt_oper_set_file(oper_path.c_str());
  }
  void TearDown() override {
    // The threads get the request and then time to end before the kernel stops; the condition
    // never holds, so the run uses its full limit. The operator file is unlinked last, after the
    // kernel has stopped writing.
    smt_shutdown_request();
    smt_kernel_run_until([] { return false; }, 200);
    smt_kernel_stop();
    smt_oper_set_file(nullptr);
    cron_table_free();
    cron_set_clock(nullptr);
    ::unlink(oper_path.c_str());
  }
  std::string oper_text() {
    std::string out;
    if (FILE* f = fopen(oper_path.c_str(), "r")) {
      char buf[512];
      while (fgets(buf, sizeof buf, f)) out += buf;
      fclose(f);
    }
    return out;
  }
  // Process id and test name keep parallel runs from sharing a file.
  std::string oper_path = "/tmp/nv_oper_" + std::to_string(getpid()) + "_" +
                          ::testing::UnitTest::GetInstance()->current_test_info()->name();
};

// The agent checks each minute once, aligned to minute boundaries, even when
// an alarm comes late.
TEST_F(KernelFixture, CronRunsEachDueMinuteOnce) {
  long date = 20261214, time = 10005950;  // 10:00:59.50
  // Captured by reference, so the test sets the agent's wall clock by assigning to date and time.
  cron_set_clock([&](long& d, long& t) {
    d = date;
    t = time;
  });
  std::vector<long> runs;
  ASSERT_TRUE(cron_add(
      "every", "* * * * *",
      [&](const std::string& arg) {
        EXPECT_EQ(arg, "x");
        // Dropping seconds and hundredths leaves hour and minute: 10010010 becomes 1001.
        runs.push_back(time / 10000);
      },
      "x"));
  ASSERT_EQ(nvcron_init(), 0);
  // A second start also reports success but must not add another agent, or the minute below would
  // run twice.
  EXPECT_EQ(nvcron_init(), 0);
  smt_kernel_run_until_idle();
  // The first alarm comes at the next minute boundary, not 60 s later.
  time = 10010010;
  // The wall clock began half a second before 10:01, so one second is enough if the alarm is
  // aligned to the minute. One set for 60 seconds later would not have fired yet.
  smt_clock_advance(1000);
  smt_kernel_run_until_idle();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0], 1001);
  // A late alarm (three minutes on) catches up the missed minutes once each.
  time = 10040020;
  smt_clock_advance(61000);
  smt_kernel_run_until_idle();
  // One run from before plus 10:02, 10:03 and 10:04. The callback records the current time, 1004,
  // for each of the three, so only the count is checked.
  EXPECT_EQ(runs.size(), 4u);
  EXPECT_NE(oper_text().find("NVCRON: running every(x)"), std::string::npos);
  EXPECT_TRUE(cron_remove("every"));
  EXPECT_FALSE(cron_remove("every"));
}

// The port in the address is 0, which lets the system choose a free one; getsockname reads back
// which it was.
int listen_on(int& port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(fd, 4);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

// Gives up with -1 after the time limit, so a missing connection fails the test instead of
// blocking it.
int accept_within(int listener, int ms) {
  pollfd p{listener, POLLIN, 0};
  if (poll(&p, 1, ms) != 1) return -1;
  return accept(listener, nullptr, nullptr);
}

class Keepalive : public KernelFixture {
 protected:
  void SetUp() override {
    KernelFixture::SetUp();
    listener = listen_on(port);
    // The agent connects to the base plus 10, which has to come out as the listener's port.
    keepalive_set_port_base(port - 10);
  }
  void TearDown() override {
    KernelFixture::TearDown();
    if (listener >= 0) close(listener);
  }
  // Runs the kernel until the listener has a caller (real time for the
  // connect, fake time for the one-second alarms).
  int next_connection() {
    // Each round lets the agent connect in real time and, only if nobody called, moves the fake
    // clock on by a second for its next attempt. After 50 rounds it returns -1.
    for (int i = 0; i < 50; ++i) {
      smt_kernel_run_until([] { return false; }, 20);
      int fd = accept_within(listener, 20);
      if (fd >= 0) return fd;
      smt_clock_advance(1000);
    }
    return -1;
  }
  int listener = -1;
  int port = 0;
};

TEST_F(Keepalive, SendsShutdownWhenTheServerStops) {
  ASSERT_EQ(keepalive_init(), 0);
  int conn = next_connection();
  ASSERT_GE(conn, 0);
  // Waits until the agent itself has noted the connection. A shutdown requested earlier could end
  // it before it has anything to send on.
  smt_kernel_run_until([&] { return oper_text().find("keepalive: opened connection") != std::string::npos; }, 2000);
  smt_shutdown_request();
  smt_kernel_run_until([] { return smt_thread_find("keepalive", "") == nullptr; }, 2000);
  char buf[16] = {};
  pollfd p{conn, POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 2000), 1);
  ASSERT_EQ(read(conn, buf, sizeof buf), 8);
  EXPECT_EQ(std::string(buf, 8), "shutdown");
  close(conn);
}

TEST_F(Keepalive, ShortLossesAreForgivenOnceDataFlows) {
  ASSERT_EQ(keepalive_init(), 0);
  // Ten losses, each followed by a working connection that delivers data:
  // only losses in a row count, so the server keeps running.
  for (int i = 0; i < 10; ++i) {
    int conn = next_connection();
    ASSERT_GE(conn, 0) << "reconnect " << i;
    // Data received resets the count of losses. Without this the ten losses would be more than the
    // seven in a row that stop the server.
    ASSERT_EQ(write(conn, "pipi!", 6), 6);
    smt_kernel_run_until([] { return false; }, 30);
    close(conn);
  }
  EXPECT_FALSE(smt_shutdown_requested());
}

TEST_F(Keepalive, LossesInARowShutTheServerDown) {
  ASSERT_EQ(keepalive_init(), 0);
  for (int i = 0; i < 7 && !smt_shutdown_requested(); ++i) {
    int conn = next_connection();
    ASSERT_GE(conn, 0);
    close(conn);  // lost before any data
    smt_kernel_run_until([] { return false; }, 30);
    // The first six losses must leave the server running and the seventh must stop it.
    EXPECT_EQ(smt_shutdown_requested(), i == 6) << "loss " << i + 1;
  }
  smt_kernel_run_until([] { return smt_shutdown_requested(); }, 2000);
  EXPECT_TRUE(smt_shutdown_requested());
}

TEST_F(Keepalive, NoListenerShutsDownAfterTenAttempts) {
  close(listener);
  // Marks the listener as closed, so that TearDown doesn't close the same descriptor number again.
  listener = -1;
  ASSERT_EQ(keepalive_init(), 0);
  // Twenty fake seconds leave ample room for the ten attempts; the loop ends as soon as the
  // shutdown is requested.
  for (int i = 0; i < 20 && !smt_shutdown_requested(); ++i) {
    smt_kernel_run_until([] { return smt_shutdown_requested(); }, 50);
    smt_clock_advance(1000);
  }
  EXPECT_TRUE(smt_shutdown_requested());
  smt_kernel_run_until([] { return false; }, 50);
  EXPECT_NE(oper_text().find("keepalive: could not open keep alive connection:"), std::string::npos);
}

}  // namespace
