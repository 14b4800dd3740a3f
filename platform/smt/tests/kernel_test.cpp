#include <gtest/gtest.h>

#include "platform/smt/smt.h"
#include "platform/smt/tests/smt_test_util.h"

namespace {

std::string trace;  // what the dialog did, as "action@state" words

smt_action mark(const char* what) {
  return [what](smt_thread* t) {
    trace += what;
    trace += "@" + t->agent->dialog.states[t->state].name + " ";
  };
}
smt_action go_on(const char* ev) {
  return [ev](smt_thread* t) { smt_next_event(t, ev); };
}
smt_action raise_(const char* ev) {
  return [ev](smt_thread* t) { smt_exception_raise(t, ev); };
}
void end_it(smt_thread* t) { smt_thread_end(t); }

// A dialog shaped like the keep-alive agent's: continuation events,
// an exception handled where it was raised, defaults for every state.
const smt_dialog test_dialog{.states = {
                                 {"starting",
                                  {
                                      {"OPEN", {mark("open"), mark("read")}, "reading"},
                                      {"OPEN_BAD", {mark("open"), raise_("lost"), mark("never")}, "reading"},
                                  }},
                                 {"reading",
                                  {
                                      {"DATA", {mark("discard")}, ""},
                                      {"lost", {mark("count"), go_on("retry")}, "deciding"},
                                  }},
                                 {"deciding",
                                  {
                                      {"retry", {mark("close"), mark("alarm")}, "waiting"},
                                  }},
                                 {"waiting",
                                  {
                                      {"TICK", {mark("open")}, "reading"},
                                  }},
                                 {"defaults",
                                  {
                                      {"lost", {mark("shutdown")}, ""},
                                      {{"SHUTDOWN", "BYE"}, {mark("bye"), end_it}, ""},
                                  }},
                             }};

class Dialog : public KernelTest {
 protected:
  smt_thread* thread = nullptr;
  void SetUp() override {
    KernelTest::SetUp();
    trace.clear();
    smt_agent* a = smt_agent_new("dlg");
    ASSERT_TRUE(a);
    ASSERT_EQ(smt_agent_dialog(a, test_dialog), 1);
    for (const char* m : {"OPEN", "OPEN_BAD", "DATA", "TICK", "BYE"}) smt_method_add(a, m, nullptr, 0);
    smt_method_add(a, "CLOSED", "lost", 0);
    smt_method_add(a, "SHUTDOWN", nullptr, 255);
    thread = smt_thread_new("dlg", "one");
  }
  void post(const char* m) { ASSERT_EQ(smt_event_post(thread->queue, SMT_NO_QUEUE, m, nullptr, 0), 1); }
};

TEST_F(Dialog, TransitionsFollowTheTable) {
  struct row {
    std::vector<const char*> events;
    std::string trace;
    std::string state;
  };
  const row rows[] = {
      {{"OPEN"}, "open@starting read@starting ", "reading"},
      {{"OPEN", "DATA", "DATA"}, "open@starting read@starting discard@reading discard@reading ", "reading"},
      // CLOSED is the dialog event "lost"; its action names "retry" as the next event.
      {{"OPEN", "CLOSED"}, "open@starting read@starting count@reading close@deciding alarm@deciding ", "waiting"},
      {{"OPEN", "CLOSED", "TICK"},
       "open@starting read@starting count@reading close@deciding alarm@deciding open@waiting ",
       "reading"},
      // An exception skips the rest of the list and stays in the state it was
      // raised in; "starting" has no "lost", so the defaults handle it.
      {{"OPEN_BAD"}, "open@starting shutdown@starting ", "starting"},
      // "lost" in "waiting" is not in the state: the defaults take it.
      {{"OPEN", "CLOSED", "CLOSED"},
       "open@starting read@starting count@reading close@deciding alarm@deciding shutdown@waiting ",
       "waiting"},
  };
  for (const row& r : rows) {
    smt_thread_end(thread);
    smt_kernel_run_until_idle();
    thread = smt_thread_new("dlg", "one");
    trace.clear();
    for (const char* e : r.events) post(e);
    smt_kernel_run_until_idle();
    EXPECT_EQ(trace, r.trace) << r.events.size() << " events";
    EXPECT_EQ(thread->agent->dialog.states[thread->state].name, r.state);
  }
}

TEST_F(Dialog, UnknownNextStateIsRefused) {
  smt_agent* a = smt_agent_new("broken");
  smt_dialog d{.states = {{"one", {{"X", {}, "nowhere"}}}}};
  EXPECT_EQ(smt_agent_dialog(a, d), 0);
}

TEST_F(Dialog, EventWithoutMethodIsRefusedWithItsRejectName) {
  smt_qid rec = recorder({"NOPE", "TAKEN", "LATE"});
  smt_event_post(thread->queue, rec, "UNKNOWN", nullptr, 0, "TAKEN", "NOPE", "LATE", 0);
  smt_event_post(thread->queue, rec, "OPEN", nullptr, 0, "TAKEN", "NOPE", "LATE", 0);
  smt_kernel_run_until_idle();
  EXPECT_EQ(record_names(), (std::vector<std::string>{"NOPE", "TAKEN"}));
  EXPECT_EQ(records()[0].sender, thread->queue);
}

TEST_F(Dialog, EventNotTakenInTimeIsAnsweredWithItsExpireName) {
  smt_clock_fake(1000);
  smt_qid rec = recorder({"LATE", "TAKEN"});
  smt_event_post(thread->queue, rec, "OPEN", nullptr, 0, "TAKEN", nullptr, "LATE", 50);
  smt_event_post(thread->queue, rec, "DATA", nullptr, 0, "TAKEN", nullptr, "LATE", 50);
  smt_clock_advance(500);  // exactly the time-out: both expired
  smt_kernel_run_until_idle();
  EXPECT_EQ(record_names(), (std::vector<std::string>{"LATE", "LATE"}));
  EXPECT_EQ(trace, "");
}

TEST_F(Dialog, HigherPriorityMethodsAreTakenFirst) {
  smt_agent* a = smt_agent_find("dlg");
  smt_method_add(a, "TICK", nullptr, 50);
  smt_method_add(a, "OPEN", nullptr, 200);
  post("TICK");  // low
  post("DATA");  // default 100
  post("OPEN");  // high: taken first although posted last
  post("DATA");
  smt_kernel_run_until_idle();
  // TICK comes last; "reading" and the defaults do not handle it, so it is dropped.
  EXPECT_EQ(trace, "open@starting read@starting discard@reading discard@reading ");
}

TEST_F(Dialog, DrainingOwnQueue) {
  // An action that collects every queued event it has a method for and
  // refuses the others, like the framer's request collection.
  static std::vector<std::string> taken;
  taken.clear();
  smt_agent* a = smt_agent_new("drain");
  smt_agent_dialog(a, smt_dialog{.states = {{"idle",
                                             {{"GO",
                                               {[](smt_thread* t) {
                                                 while (smt_event* e = smt_event_next(t)) {
                                                   if (smt_method_find(t->agent, e->name.c_str())) {
                                                     smt_event* got = smt_event_take(t, e);
                                                     taken.push_back(got->name);
                                                     smt_event_free(got);
                                                   } else {
                                                     smt_event_refuse(t, e);
                                                   }
                                                 }
                                               }},
                                               ""}}}}});
  smt_method_add(a, "GO", nullptr, 0);
  smt_method_add(a, "WRITE", nullptr, 0);
  smt_thread* t = smt_thread_new("drain", "");
  smt_qid rec = recorder({"OK", "NO"});
  smt_event_post(t->queue, rec, "GO", nullptr, 0);
  smt_event_post(t->queue, rec, "WRITE", nullptr, 0, "OK", "NO");
  smt_event_post(t->queue, rec, "STRANGE", nullptr, 0, "OK", "NO");
  smt_event_post(t->queue, rec, "WRITE", nullptr, 0, "OK", "NO");
  smt_kernel_run_until_idle();
  EXPECT_EQ(taken, (std::vector<std::string>{"WRITE", "WRITE"}));
  EXPECT_EQ(record_names(), (std::vector<std::string>{"OK", "NO", "OK"}));
}

struct counted {
  static inline int alive = 0;
  int value = 7;
  counted() { ++alive; }
  ~counted() { --alive; }
};

TEST_F(KernelTest, InitActionsNameTheFirstEventAndContextsAreFreed) {
  smt_agent* a = smt_agent_new("ctx");
  smt_agent_context<counted>(a);
  smt_agent_dialog(
      a,
      smt_dialog{.init = {[](smt_thread* t) {
                   smt_context<counted>(t).value = 1;
                   smt_next_event(t, "ok");
                 }},
                 .states = {{"starting", {{"ok", {[](smt_thread* t) { smt_context<counted>(t).value++; }}, "ready"}}},
                            {"ready", {{"SHUTDOWN", {end_it}, ""}}}}});
  smt_method_add(a, "SHUTDOWN", nullptr, 255);
  smt_thread* t1 = smt_thread_new("ctx", "");
  smt_thread* t2 = smt_thread_new("ctx", "");
  EXPECT_NE(t1, t2) << "unnamed threads are always new";
  EXPECT_EQ(counted::alive, 2);
  smt_kernel_run_until_idle();
  EXPECT_EQ(smt_context<counted>(t1).value, 2);
  EXPECT_EQ(t1->state, 1);
  smt_shutdown_request();
  smt_kernel_run_until_idle();
  EXPECT_EQ(counted::alive, 0);
}

TEST_F(KernelTest, DeclaringTwiceAndFindingThreads) {
  smt_agent* a = smt_agent_new("twice");
  a->priority = 202;
  EXPECT_EQ(smt_agent_new("twice"), a);
  EXPECT_EQ(a->priority, 202);
  EXPECT_EQ(smt_agent_find("nobody"), nullptr);
  EXPECT_EQ(smt_thread_new("nobody", "x"), nullptr);
  smt_thread* local = smt_thread_new("twice", "local");
  EXPECT_EQ(smt_thread_new("twice", "local"), local);
  EXPECT_EQ(smt_thread_find("twice", "local"), local);
  EXPECT_EQ(smt_thread_of(local->queue), local);
  smt_qid q = local->queue;
  smt_thread_end(local);
  EXPECT_EQ(smt_thread_of(q), nullptr);
  EXPECT_EQ(smt_event_post(q, SMT_NO_QUEUE, "X", nullptr, 0), 0) << "an ended thread's queue is gone";
  EXPECT_EQ(smt_thread_find("twice", "local"), nullptr);
  a->max_threads = 1;
  ASSERT_TRUE(smt_thread_new("twice", ""));
  EXPECT_EQ(smt_thread_new("twice", ""), nullptr) << "thread limit";
}

TEST_F(Dialog, ShutdownReachesEveryThreadFirstAndThePassesEnd) {
  smt_thread* two = smt_thread_new("dlg", "two");
  smt_agent* plain = smt_agent_new("plain");  // no SHUTDOWN method: the kernel ends it
  smt_thread_new("plain", "");
  (void)plain;
  post("OPEN");
  smt_event_post(two->queue, SMT_NO_QUEUE, "DATA", nullptr, 0);
  smt_shutdown_request();
  EXPECT_TRUE(smt_shutdown_requested());
  int passes = 0;
  while (smt_kernel_run_once()) ASSERT_LT(++passes, 10);
  // SHUTDOWN (255) came before the queued OPEN and DATA.
  EXPECT_EQ(trace, "bye@starting bye@starting ");
  EXPECT_EQ(smt_thread_find("dlg", "one"), nullptr);
  EXPECT_EQ(smt_thread_find("plain", ""), nullptr);
  // A thread created during the shutdown gets it too.
  smt_thread* late = smt_thread_new("dlg", "late");
  ASSERT_TRUE(late);
  EXPECT_EQ(smt_kernel_run_until_idle(), 0);
}

TEST_F(Dialog, KernelRestartsCleanInTheSameProcess) {
  smt_qid old = thread->queue;
  post("OPEN");
  smt_kernel_stop();
  EXPECT_FALSE(smt_kernel_running());
  EXPECT_EQ(smt_agent_find("dlg"), nullptr);
  EXPECT_EQ(smt_kernel_run_once(), 0);
  smt_kernel_start();
  EXPECT_EQ(smt_thread_of(old), nullptr);
  smt_agent* a = smt_agent_new("dlg");
  smt_agent_dialog(a, test_dialog);
  smt_method_add(a, "OPEN", nullptr, 0);
  thread = smt_thread_new("dlg", "one");
  EXPECT_NE(thread->queue, old) << "queue ids are not reused after a restart";
  trace.clear();
  post("OPEN");
  smt_kernel_run_until_idle();
  EXPECT_EQ(trace, "open@starting read@starting ");
}

TEST_F(Dialog, AbortTextNamesTheRunningAction) {
  static std::string seen;
  smt_agent* p = smt_agent_new("peek");
  smt_agent_dialog(
      p, smt_dialog{.states = {{"look", {{"PEEK", {mark("x"), [](smt_thread*) { seen = smt_abort_text(); }}, ""}}}}});
  smt_method_add(p, "PEEK", nullptr, 0);
  smt_thread* t = smt_thread_new("peek", "main");
  smt_event_post(t->queue, SMT_NO_QUEUE, "PEEK", nullptr, 0);
  smt_kernel_run_until_idle();
  EXPECT_EQ(seen, "agent=peek thread=main state=look event=PEEK action=1");
  EXPECT_STREQ(smt_abort_text(), "");
}

// A step that makes a thread of a higher agent ready than the rest of the
// pass lets it step in the same pass, before the rest: an event passes
// through the high agents (the PBX link, the CTI hub, the clients) without
// waiting behind a low one's step. A thread steps at most once a pass.
TEST_F(KernelTest, ThreadsMadeReadyByAStepOutrankingTheRestStepInThePass) {
  static std::string order;
  struct agent_def {
    const char* name;
    int priority;
    const char* forward;  // where its first step posts "GO", if anywhere
  };
  static const agent_def defs[] = {{"link", 202, "hub"},
                                   {"hub", 201, "client"},
                                   {"client", 200, nullptr},
                                   {"again", 150, "again"},
                                   {"page", 100, nullptr}};
  for (const agent_def& d : defs) {
    smt_agent* a = smt_agent_new(d.name);
    a->priority = d.priority;
    const agent_def* def = &d;
    smt_action act = [def](smt_thread*) {
      const bool first = order.find(def->name) == std::string::npos;
      order += std::string(def->name) + " ";
      if (first && def->forward) smt_event_post(smt_queue_of(def->forward, ""), SMT_NO_QUEUE, "GO", nullptr, 0);
    };
    ASSERT_EQ(smt_agent_dialog(a, smt_dialog{.states = {{"on", {{"GO", {act}, ""}}}}}), 1);
    smt_method_add(a, "GO", nullptr, 0);
    smt_thread_new(d.name, "");
  }
  smt_kernel_run_until_idle();
  order.clear();
  for (const char* name : {"page", "link", "again"})
    ASSERT_EQ(smt_event_post(smt_queue_of(name, ""), SMT_NO_QUEUE, "GO", nullptr, 0), 1);
  // link's event reaches the hub and the client before again's and page's
  // steps; again's event to itself waits for the next pass.
  smt_kernel_run_once();
  EXPECT_EQ(order, "link hub client again page ");
  smt_kernel_run_until_idle();
  EXPECT_EQ(order, "link hub client again page again ");
}

TEST_F(KernelTest, PostTextCarriesTheFormattedTextWithItsNul) {
  smt_qid rec = recorder({"INFO"});
  std::string big(1000, 'x');
  smt_post_text(rec, "INFO", "nvctrl: accept connection: %i", 5);
  smt_post_text(rec, "INFO", "%s", big.c_str());
  smt_kernel_run_until_idle();
  ASSERT_EQ(records().size(), 2u);
  const auto& b = records()[0].body;
  EXPECT_EQ(std::string(b.begin(), b.end()), std::string("nvctrl: accept connection: 5\0", 29));
  EXPECT_EQ(records()[1].body.size(), 1001u);
}

}  // namespace

#include <chrono>
#include <thread>

namespace {

TEST_F(KernelTest, PostedHandlersRunInThePassesAndPostEvents) {
  smt_qid rec = recorder({"DONE"});
  EXPECT_TRUE(smt_kernel_post([rec] { smt_event_post(rec, SMT_NO_QUEUE, "DONE", nullptr, 0); }));
  EXPECT_TRUE(records().empty());
  smt_kernel_run_until_idle();
  EXPECT_EQ(record_names(), std::vector<std::string>{"DONE"});
  smt_kernel_stop();
  bool ran = false;
  EXPECT_FALSE(smt_kernel_post([&ran] { ran = true; }));
  smt_kernel_start();
  smt_kernel_run_until_idle();
  EXPECT_FALSE(ran);
}

// The kernel's state is lent only while its thread idles in a pass's wait:
// never on that thread, never while an action runs (and never blocking),
// never once the kernel stopped. The borrower posts as the kernel's thread
// would, and a handler the wait runs meanwhile (posted by smt_kernel_post,
// which opens the handler's scope) waits for the borrow's end.
TEST_F(KernelTest, BorrowHoldsOnlyWhileTheKernelIdles) {
  smt_qid rec = recorder({"LENT", "HANDLED"});
  EXPECT_FALSE(static_cast<bool>(smt_kernel_borrow()));  // the kernel's own thread
  bool while_busy = true;
  smt_agent* a = smt_agent_new("busy");
  smt_agent_dialog(
      a, smt_dialog{.states = {{"on",
                                {{"GO",
                                  {[&while_busy](smt_thread*) {
                                    std::thread([&] { while_busy = static_cast<bool>(smt_kernel_borrow()); }).join();
                                  }},
                                  ""}}}}});
  smt_method_add(a, "GO", nullptr, 0);
  smt_event_post(smt_thread_new("busy", "")->queue, SMT_NO_QUEUE, "GO", nullptr, 0);
  smt_kernel_run_until_idle();
  EXPECT_FALSE(while_busy);

  int shared = 0;  // written in the borrow, read by the handler
  int seen = -1;
  bool lent = false;
  std::thread borrower([&] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!lent && std::chrono::steady_clock::now() < end) {
      smt_kernel_borrow kernel;
      if (!kernel) {
        std::this_thread::yield();
        continue;
      }
      lent = true;
      smt_kernel_post([&, rec] {
        seen = shared;
        smt_event_post(rec, SMT_NO_QUEUE, "HANDLED", nullptr, 0);
      });
      smt_event_post(rec, SMT_NO_QUEUE, "LENT", nullptr, 0);
      shared = 42;
    }
  });
  EXPECT_TRUE(smt_kernel_run_until([] { return records().size() == 2; }, 10000));
  borrower.join();
  EXPECT_TRUE(lent);
  EXPECT_EQ(seen, 42);
  EXPECT_EQ(record_names(), (std::vector<std::string>{"LENT", "HANDLED"}));

  smt_kernel_stop();
  bool after_stop = true;
  std::thread([&] { after_stop = static_cast<bool>(smt_kernel_borrow()); }).join();
  EXPECT_FALSE(after_stop);
  smt_kernel_start();
}

}  // namespace
