// The job runner: scripts, steps, progress, values, results and time-outs,
// with a scripted step agent, and the start-up job against the simulated PBX.
#include <gtest/gtest.h>

#include <string>

#include "server/core/param_line.h"
#include "server/pbxlink/nvjob.h"
#include "server/pbxlink/tests/framer_fixture.h"

namespace {

// "job_test" steps do what their arguments say:
//   "ok", "fail N" (report -3, N), "value KEY VAL", "hang" (report nothing).
// Every step reports its progress first.
void test_step(smt_thread* t) {
  // The event carries the step's arguments as one text and the job number, which the calls below
  // need to report to the right job. The progress text is built from the first word, so "value
  // kw_S S=1" reports "text_value".
  std::string args;
  std::int32_t job = 0;
  smt_event_unpack(t->event, "sq", &args, &job);
  nvjob_subjob_progress(t, job, 1, 2, 3, ("text_" + args.substr(0, args.find(' '))).c_str());
  if (args.rfind("value ", 0) == 0) {
    const std::string kv = args.substr(6);
    // Splits at the first space: "kw_S S=1" sets the value kw_S to "S=1". Later spaces stay in the
    // value.
    const std::size_t b = kv.find(' ');
    nvjob_subjob_setvalue(t, job, kv.substr(0, b).c_str(), kv.substr(b + 1).c_str());
  }
  // Neither reports an end nor ends the thread, so the step lives on until CANCEL or SHUTDOWN
  // arrives or the runner gives it up.
  if (args == "hang") return;
  if (args.rfind("fail ", 0) == 0)
    nvjob_subjob_finished(t, job, JOB_FAILED, std::stoi(args.substr(5)));
  else
    nvjob_subjob_finished(t, job, JOB_OK, 0);
  smt_thread_end(t);
}

void declare_test_agent() {
  static const smt_dialog dialog{
      .states = {{"main",
                  {{"ARGUMENTS", {test_step}, ""},
                   {{"CANCEL", "SHUTDOWN"}, {[](smt_thread* t) { smt_thread_end(t); }}, ""}}}}};
  smt_agent* a = smt_agent_new("job_test");
  smt_agent_dialog(a, dialog);
  for (const char* m : {"ARGUMENTS", "CANCEL", "SHUTDOWN"}) smt_method_add(a, m, nullptr, 0);
}

class Job : public FramerFixture {
 protected:
  void SetUp() override {
    FramerFixture::SetUp();
    declare_test_agent();
  }
  // Sends a request line and returns the answer text ("" for an error:
  // the code goes to last_error).
  std::string request(const std::string& line) {
    // The recorder keeps the answers to earlier requests too, so the wait is for one more than
    // were there before.
    const int before = count("RESULT_OK") + count("RESULT_ERROR");
    nvjob_request(rec, line.c_str());
    EXPECT_TRUE(smt_kernel_run_until([&] { return count("RESULT_OK") + count("RESULT_ERROR") > before; }, 5000))
        << line;
    const seen_event& e = seen("rec").back();
    if (e.name == "RESULT_ERROR") {
      // The code is read from the fourth byte of the body; -1 marks a body too short to hold one.
      last_error = e.body.size() >= 4 ? e.body[3] : -1;
      return "";
    }
    last_error = 0;
    return std::string(e.body.begin() + 2, e.body.end());
  }
  static std::string line_of(std::string answer) {
    if (!answer.empty() && answer.back() == '\n') answer.pop_back();
    return answer;
  }
  // Returns the number of the new job, or -1 when the runner refuses the script; last_error then
  // has the reason.
  int create(const std::string& pairs) {
    const std::string answer = line_of(request("create " + pairs));
    nv::param_set p;
    if (answer.empty() || !p.parse(answer)) return -1;
    return static_cast<int>(p.get_int("nr"));
  }
  nv::param_set progress(int nr) {
    nv::param_set p;
    p.parse(line_of(request("progress nr=\"" + std::to_string(nr) + "\"")));
    return p;
  }
  // Runs the kernel until the job is in the given state at the moment of the check. Returns false
  // if that does not happen in time, also when there is no such job.
  bool wait_state(int nr, int state) {
    return smt_kernel_run_until(
        [&] {
          const job_record* j = nvjob_find(nr);
          return j && j->state == state;
        },
        5000);
  }
  int last_error = 0;
};

TEST(JobScript, StepValues) {
  // A step is an agent name, a flag that is 0 when left out, and the rest as it stands, quotes
  // included. The flag keeps its number: 7 is not reduced to 1.
  struct {
    const char* value;
    const char* agent;
    int flag;
    const char* args;
  } cases[] = {
      {"job_connect", "job_connect", 0, ""},
      {"job_connect 1", "job_connect", 1, ""},
      {"job_connect 0 c", "job_connect", 0, "c"},
      {"job_cfgpool 0 load local \"a b\"", "job_cfgpool", 0, "load local \"a b\""},
      {"job_func 7 client_cfg_notify admin", "job_func", 7, "client_cfg_notify admin"},
  };
  for (const auto& c : cases) {
    job_step s = nvjob_parse_step(c.value);
    EXPECT_EQ(s.agent, c.agent) << c.value;
    EXPECT_EQ(s.flag, c.flag) << c.value;
    EXPECT_EQ(s.arguments, c.args) << c.value;
  }
}

TEST_F(Job, StepsRunInOrderWithProgressAndValues) {
  // job2 is missing on purpose: the gap is passed over, and neither sub_job nor text_list counts
  // it. The texts are joined by tabs, with an "o" before those of normal progress and an "e"
  // before an error.
  const int nr = create("num=\"3\" job1=\"job_test 0 value kw_S S=1\" job3=\"job_test 0 ok\"");
  ASSERT_GE(nr, 0);
  ASSERT_TRUE(wait_state(nr, JOB_STATE_DONE));
  nv::param_set p = progress(nr);
  EXPECT_STREQ(p.get("state"), "5");
  EXPECT_STREQ(p.get("sub_job"), "1");  // two steps started: 0, 1
  EXPECT_STREQ(p.get("progress"), "1");
  EXPECT_STREQ(p.get("max"), "2");
  EXPECT_STREQ(p.get("step"), "3");
  EXPECT_STREQ(p.get("err_code"), "0");
  EXPECT_STREQ(p.get("text_list"), "otext_value\totext_ok");
  EXPECT_EQ(request("get nr=\"" + std::to_string(nr) + "\" key=\"kw_S\""), "ok value=\"S=1\" \n");
  EXPECT_EQ(request("get nr=\"" + std::to_string(nr) + "\" key=\"none\""), "ok value=\"\" \n");
  EXPECT_STREQ(nvjob_get_value(nr, "kw_S"), "S=1");
  EXPECT_EQ(nvjob_get_value(nr, "none"), nullptr);
}

TEST_F(Job, AfterAFailureOnlyFlaggedStepsRun) {
  // The first step's code 13 has to remain the job's result although the flagged third step
  // succeeds afterwards.
  const int nr = create(
      "num=\"4\" job1=\"job_test 0 fail 13\" job2=\"job_test 0 value a 1\" job3=\"job_test 1 value b 2\" "
      "job4=\"job_test 0 ok\"");
  ASSERT_TRUE(wait_state(nr, JOB_STATE_FAILED));
  EXPECT_EQ(nvjob_get_value(nr, "a"), nullptr);
  EXPECT_STREQ(nvjob_get_value(nr, "b"), "2");
  nv::param_set p = progress(nr);
  EXPECT_STREQ(p.get("err_code"), "13");
  EXPECT_NE(std::string(p.get("text_list")).find("eerror reason: error_val_13"), std::string::npos);
}

TEST_F(Job, ScriptLimitsAndEmptyJobs) {
  // The script claims 120 steps but names just 98 to 101. Step 99 still runs and step 100 does
  // not, so 99 is the highest usable number. A script with a count and no steps at all is done,
  // not failed.
  std::string pairs = "num=\"120\"";
  for (int k = 98; k <= 101; ++k)
    pairs += " job" + std::to_string(k) + "=\"job_test 0 value k" + std::to_string(k) + " x\"";
  const int nr = create(pairs);
  ASSERT_TRUE(wait_state(nr, JOB_STATE_DONE));
  EXPECT_NE(nvjob_get_value(nr, "k99"), nullptr);
  EXPECT_EQ(nvjob_get_value(nr, "k100"), nullptr);
  const int empty = create("num=\"2\"");
  ASSERT_TRUE(wait_state(empty, JOB_STATE_DONE));
}

TEST_F(Job, RequestErrors) {
  // The codes are 2 for a script without a usable num, 3 for a missing key, 4 for an unknown job,
  // 5 for a quote that is not closed and 6 for an unknown command.
  struct {
    const char* line;
    int code;
  } cases[] = {
      {"create", 2},
      {"create num=\"0\"", 2},
      {"get nr=\"0\"", 3},
      {"progress nr=\"4711\"", 4},
      {"get nr=\"4711\" key=\"x\"", 4},
      {"create num=\"1", 5},
      {"delete nr=\"1\"", 6},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(request(c.line), "") << c.line;
    EXPECT_EQ(last_error, c.code) << c.line;
  }
}

TEST_F(Job, SecondJobWaitsForTheFirst) {
  // One job runs at a time. The second one waits in state 3 at queue position 1 and starts after
  // the first has failed with the time-out code 2.
  const int first = create("num=\"1\" job1=\"job_test 0 hang\"");
  const int second = create("num=\"1\" job1=\"job_test 0 ok\"");
  EXPECT_EQ(second, first + 1);
  EXPECT_STREQ(progress(second).get("state"), "3");
  EXPECT_EQ(job_queue_position(second), 1);
  // The hanging step is given up after the step time-out.
  advance_s(nvjob_step_timeout_s());
  ASSERT_TRUE(wait_state(first, JOB_STATE_FAILED));
  nv::param_set p = progress(first);
  EXPECT_STREQ(p.get("err_code"), "2");
  ASSERT_TRUE(wait_state(second, JOB_STATE_DONE));
}

TEST_F(Job, StepThatKeepsReportingIsNotTimedOut) {
  const int nr = create("num=\"1\" job1=\"job_test 0 hang\"");
  ASSERT_TRUE(wait_state(nr, JOB_STATE_RUNNING));
  // Two halves together exceed the time-out, one alone does not. With a time-out of 100 s, half is
  // 51: at 102 s the last report is 51 s old and the job runs on, at 153 s it is 102 s old and the
  // job fails.
  const int half = nvjob_step_timeout_s() / 2 + 1;
  advance_s(half);
  smt_thread* step = smt_thread_find("job_test", "");
  ASSERT_NE(step, nullptr);
  nvjob_subjob_progress(step, nr, 2, -1, -1, nullptr);
  advance_s(half);
  EXPECT_EQ(nvjob_find(nr)->state, JOB_STATE_RUNNING);
  advance_s(half);
  ASSERT_TRUE(wait_state(nr, JOB_STATE_FAILED));
}

// An unknown agent fails its step; the steps flagged to run after a
// failure still run, the others do not.
TEST_F(Job, UnknownAgentFailsWithACodeAndFlaggedStepsStillRun) {
  const int nr = create(
      "num=\"3\" job1=\"job_nosuch 0 x\" job2=\"job_test 0 value skipped 1\" "
      "job3=\"job_test 1 value cleanup done\"");
  ASSERT_TRUE(wait_state(nr, JOB_STATE_FAILED));
  EXPECT_STREQ(progress(nr).get("err_code"), "1");
  EXPECT_STREQ(nvjob_get_value(nr, "cleanup"), "done");
  EXPECT_EQ(nvjob_get_value(nr, "skipped"), nullptr);
}

TEST_F(Job, FinishedJobsExpire) {
  const int nr = create("num=\"1\" job1=\"job_test 0 ok\"");
  ASSERT_TRUE(wait_state(nr, JOB_STATE_DONE));
  advance_s(60);
  EXPECT_STREQ(progress(nr).get("state"), "5");
  // That makes 121 s since the end of the job. An expired job gives the same code 4 as one that
  // never existed.
  advance_s(61);
  EXPECT_EQ(request("progress nr=\"" + std::to_string(nr) + "\""), "");
  EXPECT_EQ(last_error, 4);
}

TEST_F(Job, CancelReachesTheRunningStep) {
  const int nr = create("num=\"1\" job1=\"job_test 0 hang\"");
  ASSERT_TRUE(wait_state(nr, JOB_STATE_RUNNING));
  nvjob_request(rec, ("cancel nr=\"" + std::to_string(nr) + "\"").c_str());
  // A hanging step ends on CANCEL or SHUTDOWN and not by itself, so its disappearance shows that
  // the cancel was passed on to it.
  ASSERT_TRUE(smt_kernel_run_until([] { return smt_thread_find("job_test", "") == nullptr; }, 5000));
}

TEST_F(Job, InitialDeviceJobOpensTheFramer) {
  smt_thread* t = smt_thread_new("jobthread", "open_initial_device");
  const std::string script = "create num=\"1\" job1=\"job_framer_ctrl 1 create local capi_x31,a,1\"";
  // Posts the script straight to the job thread, with no queue to answer to, so the test follows
  // the job by its number. It is the first job and gets number 0. The size includes the
  // terminating zero.
  smt_event_post(t->queue, SMT_NO_QUEUE, "CREATE", script.c_str(), script.size() + 1);
  ASSERT_TRUE(wait_state(0, JOB_STATE_DONE));
  EXPECT_EQ(smt_thread_find("jobthread", "open_initial_device"), nullptr);
  ASSERT_NE(smt_thread_find("nvframer", "local"), nullptr);
  EXPECT_EQ(nvframer_prot2_active(), 1);
  nv::param_set p = progress(0);
  EXPECT_NE(std::string(p.get("text_list")).find("otext_framer_probe_prot2"), std::string::npos);
  // Quitting it through a job, and quitting one that is not there, succeed.
  const int quit = create("num=\"2\" job1=\"job_framer_ctrl 0 quit local\" job2=\"job_framer_ctrl 0 quit local\"");
  // The second quit finds no framer any more, and the job still has to end as done.
  ASSERT_TRUE(wait_state(quit, JOB_STATE_DONE));
  EXPECT_EQ(smt_thread_find("nvframer", "local"), nullptr);
}

TEST_F(Job, InitialDeviceJobReportsADeviceThatIsNotReady) {
  sim_do("open-error 1 2 1");
  const int nr = create("num=\"1\" job1=\"job_framer_ctrl 1 create local capi_x31,a,1\"");
  ASSERT_TRUE(wait_state(nr, JOB_STATE_FAILED));
  EXPECT_STREQ(progress(nr).get("err_code"), "11");
}

TEST_F(Job, CancelWhileTheFramerProbes) {
  sim_do("deny 3");
  const int nr = create("num=\"1\" job1=\"job_framer_ctrl 1 create local capi_x31,a,1\"");
  // Waits until the framer has sent a probe, so that the cancel arrives while it is probing and
  // not before it has started.
  ASSERT_TRUE(wait_frames(0x23, 1));
  nvjob_request(rec, ("cancel nr=\"" + std::to_string(nr) + "\"").c_str());
  ASSERT_TRUE(wait_state(nr, JOB_STATE_FAILED));
  EXPECT_STREQ(progress(nr).get("err_code"), "5");
}

TEST_F(Job, RefusedScriptShutsTheServerDown) {
  smt_thread* t = smt_thread_new("jobthread", "read_current_config");
  // With num="0" the script is refused with code 2. In the start-up thread there is nobody to
  // report that to, and the server is asked to shut down.
  const char script[] = "create num=\"0\"";
  smt_event_post(t->queue, SMT_NO_QUEUE, "CREATE", script, sizeof script);
  ASSERT_TRUE(smt_kernel_run_until([] { return smt_shutdown_requested(); }, 5000));
}

}  // namespace
