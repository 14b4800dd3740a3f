/*
 * Drives the timer, operator and log agents inside a test kernel and checks what comes out of
 * them. The timer tests post requests on behalf of a recording queue, move a fake clock and then
 * count and unpack the recorded TIME_ALARM events; one test waits on the real clock instead. The
 * text tests point an agent at a file in a scratch directory, post formatted text, run the kernel
 * until idle and read the file back. Posting alone proves nothing here: the kernel has to run
 * before the results are looked at.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "platform/smt/smt.h"
#include "platform/smt/tests/smt_test_util.h"

namespace {

// The text given as the last argument of a timer post comes back packed as the one string in the
// alarm's body.
std::string tag_of(const recorded& r) {
  std::string tag;
  sfl_exdr_unpack(r.body.data(), r.body.size(), "s", &tag);
  return tag;
}

class Timer : public KernelTest {
 protected:
  smt_qid rec;
  void SetUp() override {
    KernelTest::SetUp();
    // The clock is faked before the timer agent starts, so the agent never sees real time in these
    // tests.
    smt_clock_fake(5000);
    ASSERT_EQ(smt_timer_agent_start(), 0);
    ASSERT_EQ(smt_timer_agent_start(), 0) << "a second start does nothing";
    rec = recorder({"TIME_ALARM"});
  }
  // Advances the fake clock in steps of ms and returns the alarms seen.
  std::size_t after(std::int64_t ms) {
    // Lets the timer take in requests still queued before time moves, so that their delays count
    // from the old time.
    smt_kernel_run_until_idle();
    smt_clock_advance(ms);
    smt_kernel_run_until_idle();
    // This is the total since records() was last cleared, not the number that this step added.
    return records().size();
  }
};

// Delays are in hundredths of a second: 300 is 3,000 ms, so nothing comes at 2,999 ms and the
// alarm comes 1 ms later. The count still being 1 after another 100,000 ms shows that it does not
// repeat.
TEST_F(Timer, AlarmFiresOnceAfterItsDelay) {
  smt_timer_post_alarm(rec, 0, 300, "TOKEN");
  EXPECT_EQ(after(2999), 0u);
  EXPECT_EQ(after(1), 1u);
  EXPECT_EQ(tag_of(records()[0]), "TOKEN");
  EXPECT_EQ(records()[0].sender, smt_queue_of("smttime", ""));
  EXPECT_EQ(after(100000), 1u);
}

// The day count and the delay add up: 86,400,000 ms for the day plus 500 ms for the 50 hundredths.
TEST_F(Timer, DaysCountWholeDays) {
  smt_timer_post_alarm(rec, 1, 50, "");
  EXPECT_EQ(after(86400000), 0u);
  EXPECT_EQ(after(500), 1u);
}

TEST_F(Timer, ClockRepeatsForItsCyclesOrForever) {
  struct row {
    int cycles;
    std::int64_t run_ms;
    std::size_t ticks;
  };
  // A period of 100 is 1,000 ms, so 10,000 ms has room for ten ticks; 3 and 1 cycles stop sooner,
  // while 0 goes on to all ten.
  const row rows[] = {{3, 10000, 3}, {0, 10000, 10}, {1, 10000, 1}};
  for (const row& r : rows) {
    records().clear();
    // Ends the endless clock of the 0 row, which would otherwise tick on into the row after it. It
    // has to be posted before the new clock, or it would cancel that one too.
    smt_timer_post_flush(rec);
    smt_timer_post_clock(rec, 0, 100, r.cycles, "TOKEN");
    for (std::int64_t t = 0; t < r.run_ms; t += 250) after(250);
    EXPECT_EQ(records().size(), r.ticks) << "cycles " << r.cycles;
  }
}

TEST_F(Timer, FlushCancelsOnlyTheSendersAlarms) {
  smt_thread* other = smt_thread_new("rec", "");
  smt_timer_post_alarm(rec, 0, 100, "mine");
  smt_timer_post_clock(rec, 0, 100, 0, "mine");
  smt_timer_post_alarm(other->queue, 0, 100, "other");
  smt_timer_post_flush(rec);
  // Posting "FLUSH" directly does the same for the sender.
  smt_event_post(smt_queue_of("smttime", ""), other->queue, "FLUSH", nullptr, 0);
  // Posted after both flushes, so it is the one alarm left to fire.
  smt_timer_post_alarm(other->queue, 0, 200, "later");
  EXPECT_EQ(after(5000), 1u);
  EXPECT_EQ(tag_of(records()[0]), "later");
}

TEST_F(Timer, AlarmsOfAnEndedThreadAreDroppedAndShutdownEndsTheTimer) {
  smt_thread* gone = smt_thread_new("rec", "");
  smt_timer_post_alarm(gone->queue, 0, 100, "x");
  // The timer must hold the alarm before its thread ends; otherwise the test would not cover
  // dropping a pending one.
  smt_kernel_run_until_idle();
  smt_thread_end(gone);
  EXPECT_EQ(after(2000), 0u);
  // Leaves an alarm pending, to show that it does not keep the kernel from shutting down.
  smt_timer_post_alarm(rec, 0, 100, "x");
  smt_shutdown_request();
  EXPECT_EQ(smt_kernel_run_until_idle(), 0);
  EXPECT_EQ(smt_timer_post_alarm(rec, 0, 1, ""), 0) << "no timer agent after shutdown";
}

TEST_F(KernelTest, RealClockPassesWakeForTheNextAlarm) {
  smt_timer_agent_start();
  smt_qid rec = recorder({"TIME_ALARM"});
  smt_timer_post_alarm(rec, 0, 5, "soon");
  std::int64_t start = smt_clock_ms();
  ASSERT_TRUE(smt_kernel_run_until([] { return !records().empty(); }, 5000));
  // 5 hundredths are 50 ms. Only the lower bound is exact; the 5,000 ms above is just the limit
  // for a slow machine.
  EXPECT_GE(smt_clock_ms() - start, 50);
}

class TextAgents : public KernelTest {
 protected:
  std::filesystem::path dir;
  void SetUp() override {
    KernelTest::SetUp();
    // Process id and test name keep tests that run at the same time out of each other's files.
    dir = std::filesystem::temp_directory_path() / ("smt_text_" + std::to_string(::getpid()) + "_" +
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    // The file settings outlive the fixture, so they are reset before the directory they point
    // into is removed.
    smt_oper_set_file(nullptr);
    smt_log_set_file(nullptr);
    KernelTest::TearDown();
    std::filesystem::remove_all(dir);
  }
  static std::vector<std::string> lines(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::vector<std::string> v;
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
  }
};

TEST_F(TextAgents, OperatorWritesTimestampedLinesAndDrainsAtShutdown) {
  smt_oper_set_file((dir / "oper.txt").c_str());
  ASSERT_EQ(smt_oper_agent_start(), 0);
  smt_qid oper = smt_queue_of("smtoper", "");
  smt_post_text(oper, "INFO", "keepalive: opened connection %i", 7);
  // The text brings its own newline, yet the file must not gain an empty line: three posts give
  // three lines.
  smt_post_text(oper, "ERROR", "nvframer: device ready\n");
  smt_kernel_run_until_idle();
  smt_post_text(oper, "WARNING", "late %s", "words");
  smt_shutdown_request();  // SHUTDOWN overtakes the WARNING, which is still written
  smt_kernel_run_until_idle();
  auto v = lines(dir / "oper.txt");
  ASSERT_EQ(v.size(), 3u);
  std::regex stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (.*)$)");
  std::smatch m;
  const char* texts[] = {"keepalive: opened connection 7", "nvframer: device ready", "late words"};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(std::regex_match(v[i], m, stamp)) << v[i];
    EXPECT_EQ(m[1], texts[i]);
  }
}

TEST_F(TextAgents, LastWordsOfOtherAgentsAtShutdownAreWritten) {
  smt_oper_set_file((dir / "oper.txt").c_str());
  smt_oper_agent_start();
  smt_agent* a = smt_agent_new("leaving");
  smt_agent_dialog(a, smt_dialog{.states = {{"up",
                                             {{"SHUTDOWN",
                                               {[](smt_thread* t) {
                                                 // Posted while the kernel is already shutting down,
                                                 // so the operator agent has to outlast this thread's
                                                 // farewell.
                                                 smt_post_text(smt_queue_of("smtoper", ""), "INFO",
                                                               "leaving: closing connection %i", 3);
                                                 smt_thread_end(t);
                                               }},
                                               ""}}}}});
  smt_method_add(a, "SHUTDOWN", nullptr, 255);
  smt_thread_new("leaving", "");
  smt_kernel_run_until_idle();
  smt_shutdown_request();
  EXPECT_EQ(smt_kernel_run_until_idle(), 0);
  auto v = lines(dir / "oper.txt");
  ASSERT_EQ(v.size(), 1u);
  EXPECT_TRUE(v[0].ends_with(" leaving: closing connection 3")) << v[0];
}

TEST_F(TextAgents, LogAgentAppendsPutLines) {
  auto file = dir / "server.log";
  { std::ofstream(file) << "old line\n"; }
  smt_log_set_file(file.c_str());
  ASSERT_EQ(smt_log_agent_start(), 0);
  smt_post_text(smt_queue_of("smtlog", ""), "PUT", "I: opened port %s", "5081");
  smt_kernel_run_until_idle();
  auto v = lines(file);
  // The line written beforehand must survive, which shows that the agent appends and does not
  // truncate.
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0], "old line");
  EXPECT_TRUE(v[1].ends_with(" I: opened port 5081")) << v[1];
}

}  // namespace
