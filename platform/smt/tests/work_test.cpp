#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/smt/smt.h"
#include "platform/smt/smt_work.h"
#include "platform/smt/tests/smt_test_util.h"
#include "platform/smt/tests/work_gate.h"

namespace {

struct outcome {
  std::thread::id ran_on;
  int value = 0;
};

std::vector<outcome>& outcomes() {
  static std::vector<outcome> v;
  return v;
}

// A thread that posts jobs and keeps what comes back.
smt_qid requester() {
  static const smt_dialog dialog{.states = {{"ready",
                                             {{"DONE",
                                               {[](smt_thread* t) {
                                                 auto r = smt_work_result<outcome>(t->event);
                                                 ASSERT_TRUE(r);
                                                 outcomes().push_back(*r);
                                               }},
                                               ""},
                                              {"SHUTDOWN", {[](smt_thread* t) { smt_thread_end(t); }}, ""}}}}};
  if (!smt_agent_find("asker")) {
    smt_agent* a = smt_agent_new("asker");
    smt_agent_dialog(a, dialog);
    smt_method_add(a, "SHUTDOWN", nullptr, 255);
    smt_method_add(a, "DONE", nullptr, 0);
  }
  return smt_thread_new("asker", "")->queue;
}

class Work : public KernelTest {
 protected:
  void SetUp() override {
    KernelTest::SetUp();
    outcomes().clear();
  }
  // Occupies every worker until the gate opens.
  void occupy(work_gate& g) {
    smt_qid q = requester();
    for (std::size_t i = 0; i < smt_work_threads(); ++i)
      ASSERT_EQ(smt_work_post<outcome>(q, "DONE",
                                       [&g] {
                                         g.pass();
                                         return outcome{std::this_thread::get_id(), -1};
                                       }),
                1);
    ASSERT_TRUE(g.wait_waiting(smt_work_threads()));
  }
};

// The kernel goes on handling events while a job runs; the result comes
// back to the requester as an event, computed on another thread.
TEST_F(Work, ResultsComeBackAsEventsWhileTheKernelGoesOn) {
  ASSERT_EQ(smt_timer_agent_start(), 0);
  smt_qid rec = recorder({"TIME_ALARM"});
  smt_qid q = requester();
  work_gate g;
  ASSERT_EQ(smt_work_post<outcome>(q, "DONE",
                                   [&g] {
                                     g.pass();
                                     return outcome{std::this_thread::get_id(), 42};
                                   }),
            1);
  ASSERT_TRUE(g.wait_waiting(1));
  smt_timer_post_alarm(rec, 0, 1);
  ASSERT_TRUE(smt_kernel_run_until([] { return !records().empty(); }, 5000)) << "the kernel was held up";
  EXPECT_TRUE(outcomes().empty());
  g.open();
  ASSERT_TRUE(smt_kernel_run_until([] { return !outcomes().empty(); }, 5000));
  EXPECT_EQ(outcomes()[0].value, 42);
  EXPECT_NE(outcomes()[0].ran_on, std::this_thread::get_id());
}

// Workers run below the kernel thread's priority (nice 10 at least, batch
// policy),
// so that a request or call event waking the kernel thread gets a core
// before a long job; the kernel thread keeps its own.
TEST_F(Work, WorkersYieldToTheKernelThread) {
  const int kernel_nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  smt_qid q = requester();
  ASSERT_EQ(smt_work_post<outcome>(
                q, "DONE",
                [] {
                  const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
                  return outcome{std::this_thread::get_id(), ::sched_getscheduler(0) == SCHED_BATCH ? nice : -100};
                }),
            1);
  ASSERT_TRUE(smt_kernel_run_until([] { return !outcomes().empty(); }, 5000));
  EXPECT_EQ(outcomes()[0].value, std::max(10, kernel_nice));
  EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), kernel_nice);
  EXPECT_EQ(::sched_getscheduler(0), SCHED_OTHER);
}

// A short job on the quick lane never waits behind long ones: it runs while
// every worker of the bulk lane is held, at the kernel thread's priority.
TEST_F(Work, QuickJobsRunWhileTheBulkLaneIsFull) {
  const int kernel_nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  work_gate g;
  occupy(g);
  smt_qid q = requester();
  ASSERT_EQ(smt_work_post_quick<outcome>(
                q, "DONE",
                [] {
                  const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
                  return outcome{std::this_thread::get_id(), ::sched_getscheduler(0) == SCHED_OTHER ? nice : -100};
                }),
            1);
  ASSERT_TRUE(smt_kernel_run_until([] { return !outcomes().empty(); }, 5000)) << "the quick job waited";
  EXPECT_EQ(outcomes()[0].value, kernel_nice);
  EXPECT_NE(outcomes()[0].ran_on, std::this_thread::get_id());
  g.open();
  ASSERT_TRUE(smt_kernel_run_until([] { return outcomes().size() == smt_work_threads() + 1; }, 5000));
}

// A detached job runs on the quick lane (here while every worker of the bulk
// lane is held) and hands its outcome on itself: no event comes back.
TEST_F(Work, DetachedJobsRunOnTheQuickLane) {
  work_gate g;
  occupy(g);
  auto ran = std::make_shared<std::promise<std::thread::id>>();
  std::future<std::thread::id> ran_on = ran->get_future();
  ASSERT_EQ(smt_work_post_detached([ran] { ran->set_value(std::this_thread::get_id()); }), 1);
  ASSERT_EQ(ran_on.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the detached job waited";
  EXPECT_NE(ran_on.get(), std::this_thread::get_id());
  g.open();
  ASSERT_TRUE(smt_kernel_run_until([] { return outcomes().size() == smt_work_threads(); }, 5000));
  ASSERT_TRUE(smt_kernel_run_until([] { return smt_work_running() == 0; }, 5000));
  smt_kernel_run_until([] { return false; }, 50);
  EXPECT_EQ(outcomes().size(), smt_work_threads());
}

// A job whose requester ended before it started never runs; a result whose
// requester ended while it ran is dropped.
TEST_F(Work, JobsOfAnEndedRequesterAreDropped) {
  work_gate g;
  occupy(g);
  smt_qid gone = requester();
  std::atomic<bool> ran{false};
  ASSERT_EQ(smt_work_post<outcome>(gone, "DONE",
                                   [&ran] {
                                     ran = true;
                                     return outcome{};
                                   }),
            1);
  smt_thread_end(smt_thread_of(gone));
  EXPECT_EQ(smt_work_post<outcome>(gone, "DONE", [] { return outcome{}; }), 0) << "no requester, no job";
  g.open();
  ASSERT_TRUE(smt_kernel_run_until([] { return outcomes().size() == smt_work_threads(); }, 5000));
  ASSERT_TRUE(smt_kernel_run_until([] { return smt_work_waiting() == 0; }, 5000));
  smt_kernel_run_until([] { return false; }, 50);
  EXPECT_FALSE(ran.load());
}

// A job done on behalf of another queue (an HTTP request's reply queue) is
// dropped when that queue ends first, and refused when it has ended; the
// requester gets the results of the others.
TEST_F(Work, JobsForAnEndedWaiterAreDropped) {
  work_gate g;
  occupy(g);
  smt_qid q = requester();
  smt_qid waiter = requester();
  smt_qid stays = requester();
  std::atomic<bool> ran{false};
  ASSERT_EQ(smt_work_post_for<outcome>(q, waiter, "DONE",
                                       [&ran] {
                                         ran = true;
                                         return outcome{};
                                       }),
            1);
  ASSERT_EQ(smt_work_post_for<outcome>(q, stays, "DONE", [] { return outcome{{}, 9}; }), 1);
  smt_thread_end(smt_thread_of(waiter));
  EXPECT_EQ(smt_work_post_for<outcome>(q, waiter, "DONE", [] { return outcome{}; }), 0) << "no waiter, no job";
  g.open();
  ASSERT_TRUE(smt_kernel_run_until([] { return outcomes().size() == smt_work_threads() + 1; }, 5000));
  ASSERT_TRUE(smt_kernel_run_until([] { return smt_work_waiting() == 0; }, 5000));
  smt_kernel_run_until([] { return false; }, 50);
  EXPECT_FALSE(ran.load());
  EXPECT_EQ(std::count_if(outcomes().begin(), outcomes().end(), [](const outcome& o) { return o.value == 9; }), 1);
}

// At most smt_work_queue_limit jobs wait; a post beyond is refused, and the
// queue takes jobs again once they drain.
TEST_F(Work, TheQueueLimitRefusesPostsBeyondIt) {
  work_gate g;
  occupy(g);
  smt_qid q = requester();
  for (std::size_t i = 0; i < smt_work_queue_limit; ++i)
    ASSERT_EQ(smt_work_post<outcome>(q, "DONE", [] { return outcome{{}, 1}; }), 1) << i;
  EXPECT_EQ(smt_work_post<outcome>(q, "DONE", [] { return outcome{}; }), 0);
  g.open();
  std::size_t all = smt_work_threads() + smt_work_queue_limit;
  ASSERT_TRUE(smt_kernel_run_until([all] { return outcomes().size() == all; }, 10000));
  EXPECT_EQ(smt_work_post<outcome>(q, "DONE", [] { return outcome{{}, 7}; }), 1);
  ASSERT_TRUE(smt_kernel_run_until([all] { return outcomes().size() == all + 1; }, 5000));
  EXPECT_EQ(outcomes().back().value, 7);
}

// Stopping the kernel with jobs still waiting ends the workers cleanly, and
// a kernel started again gets a pool again.
TEST_F(Work, KernelStopEndsThePoolAndARestartHasOne) {
  work_gate g;
  occupy(g);
  smt_qid q = requester();
  for (int i = 0; i < 10; ++i) smt_work_post<outcome>(q, "DONE", [] { return outcome{}; });
  std::thread opener([&g] {
    std::this_thread::yield();
    g.open();
  });
  smt_kernel_stop();
  opener.join();
  EXPECT_EQ(smt_work_waiting(), 0u);
  smt_kernel_start();
  smt_qid again = requester();
  ASSERT_EQ(smt_work_post<outcome>(again, "DONE", [] { return outcome{{}, 5}; }), 1);
  ASSERT_TRUE(smt_kernel_run_until([] { return !outcomes().empty() && outcomes().back().value == 5; }, 5000));
}

// What a job keeps for the worker's next jobs goes once the worker has
// waited for work a while, on that worker; a later job that keeps it again
// registers its release again. Off a worker a release is not kept.
TEST_F(Work, AnIdleWorkerRunsTheReleasesOfItsJobs) {
  const std::chrono::milliseconds before = smt_work_idle_after();
  smt_work_idle_after_set(std::chrono::milliseconds(20));
  struct releases {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::thread::id> on;
  };
  auto seen = std::make_shared<releases>();
  auto wait_for = [&](std::size_t n) {
    std::unique_lock<std::mutex> l(seen->m);
    return seen->cv.wait_for(l, std::chrono::seconds(10), [&] { return seen->on.size() >= n; });
  };
  auto keeping = [seen] {
    smt_work_when_idle([seen] {
      std::lock_guard<std::mutex> l(seen->m);
      seen->on.push_back(std::this_thread::get_id());
      seen->cv.notify_all();
    });
    return outcome{std::this_thread::get_id(), 1};
  };
  smt_work_when_idle([seen] { seen->on.push_back({}); });  // not a worker: dropped
  smt_qid q = requester();
  for (std::size_t round = 1; round <= 2; ++round) {
    ASSERT_EQ(smt_work_post<outcome>(q, "DONE", keeping), 1);
    ASSERT_TRUE(smt_kernel_run_until([&] { return outcomes().size() == round; }, 5000));
    ASSERT_TRUE(wait_for(round)) << "round " << round;
    std::lock_guard<std::mutex> l(seen->m);
    EXPECT_EQ(seen->on.size(), round);
    EXPECT_EQ(seen->on.back(), outcomes().back().ran_on);
  }
  smt_work_idle_after_set(before);
}

}  // namespace
