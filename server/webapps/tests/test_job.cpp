// The job progress application in one kernel with the real job engine, the
// framer on the simulated PBX and the HTTP agent: the job script is written
// into the session as a page's button writes it, and curl follows "/job"
// as the browser's onload timer would.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "server/core/session_manager.h"
#include "server/pbxlink/job_agent.h"
#include "server/pbxlink/tests/job_agent_fixture.h"
#include "server/webapps/tests/web_kernel.h"
#include "server/webapps/webapps.h"

using namespace nv;
using namespace webtest;

namespace {

// A step that reports the progress its arguments name ("<progress> <max>")
// and then holds until it is cancelled.
struct hold_ctx : job_ctx_base {};

int hold_agent_init() {
  static const smt_dialog dialog{
      .states = {{"main",
                  {{"ARGUMENTS",
                    {[](smt_thread* t) {
                      hold_ctx& c = smt_context<hold_ctx>(t);
                      std::string args = job_take_arguments(t, c);
                      int progress = 0, max = 0;
                      std::sscanf(args.c_str(), "%d %d", &progress, &max);
                      job_progress(t, c, progress, max, 1, "holding");
                    }},
                    ""},
                   {"CANCEL",
                    {[](smt_thread* t) { job_finish(t, smt_context<hold_ctx>(t), JOB_CANCELLED, JOB_CODE_CANCELLED); }},
                    ""},
                   {"SHUTDOWN", {[](smt_thread* t) { smt_thread_end(t); }}, ""}}}}};
  return job_agent_declare("job_hold", [](smt_agent* a) { smt_agent_context<hold_ctx>(a); }, dialog,
                           {"ARGUMENTS", "CANCEL"});
}

class WebJob : public WebKernelOn<JobAgents> {
 protected:
  void declare() override {
    ASSERT_EQ(hold_agent_init(), 0);
    ASSERT_EQ(wsx_job(), 0);
    add_user("anna", "secret");
  }
  // A logged-in session holding a job script, as a page's button leaves it.
  std::string session_with(const std::vector<std::string>& steps) {
    session_object* s = session_create(*sessions);
    s->variables.set("user", "anna");
    s->variables.set("password", "secret");
    s->login_user = "anna";  // its password check passed
    s->variables.set_int("num_jobs", static_cast<long long>(steps.size()));
    for (std::size_t i = 0; i < steps.size(); ++i) s->variables.set("job" + std::to_string(i + 1), steps[i]);
    s->variables.set("job_nr", "-1");
    s->variables.set("return", "/menu?NVSID=" + s->id);
    s->variables.set("return_page", "keys");
    s->variables.set("return_rebuild", "1");
    return s->id;
  }
  session_object* session(const std::string& sid) { return session_find(*sessions, sid); }
  int job_of(const std::string& sid) {
    const prop_list& v = session(sid)->variables;
    return v.contains("job_nr") ? static_cast<int>(v.get_int("job_nr")) : -1;
  }
  reply poll(const std::string& sid, const std::string& extra = "") {
    return get("/job?NVSID=" + sid + "&clicked=&c=" + std::to_string(++polls) + "&cancel=0" + extra);
  }
  bool wait_end(int nr) {
    return smt_kernel_run_until([&] { return finished(nr); }, 5000);
  }
  static std::string onload(const reply& r) {
    std::smatch m;
    return std::regex_search(r.body, m, std::regex("<body onload=\"([^\"]*)\"")) ? m[1].str() : "<none>";
  }
  int polls = 0;
};

TEST_F(WebJob, SuccessReturnsToThePageAndForgetsTheJob) {
  std::string sid = session_with({"job_connect 0 c", "job_connect 0 d"});
  reply first = poll(sid);
  EXPECT_EQ(first.status, 200);
  for (const char* line :
       {"Pragma: no-cache", "Cache-Control: no-cache, must-revalidate", "Expires: Mon, 26 Jul 1997 05:00:00 GMT"})
    EXPECT_TRUE(first.has_header(line)) << line;
  EXPECT_EQ(onload(first), "auto_submit(0)");  // right after the create
  EXPECT_EQ(action(first.body), "/job");
  EXPECT_EQ(field(first.body, "NVSID"), sid);
  EXPECT_EQ(field(first.body, "cancel"), "0");
  EXPECT_NE(first.body.find("/lib/styles_job.css"), std::string::npos);
  int nr = job_of(sid);
  ASSERT_GE(nr, 0);
  ASSERT_TRUE(wait_end(nr));
  reply done = poll(sid);
  EXPECT_EQ(onload(done), "auto_submit(0)");
  EXPECT_EQ(action(done.body), "/menu?NVSID=" + sid) << done.body;
  EXPECT_EQ(field(done.body, "return_page"), "keys");
  EXPECT_EQ(field(done.body, "return_rebuild"), "1");
  EXPECT_NE(done.body.find("/images/job_ok.gif"), std::string::npos);
  for (const char* var : {"return_page", "return_rebuild", "job_nr", "num_jobs", "job1", "job2"})
    EXPECT_FALSE(session(sid)->variables.contains(var)) << var;
  // Coming back to /job later: a message and the way back, never the old
  // result and never a new run.
  reply again = poll(sid);
  EXPECT_EQ(onload(again), "<none>");
  EXPECT_NE(again.body.find("There is no job to follow"), std::string::npos) << again.body;
  EXPECT_NE(again.body.find("window.location.href=&#39;/menu?NVSID=" + sid), std::string::npos) << again.body;
  EXPECT_EQ(again.body.find("job_ok.gif"), std::string::npos);
  EXPECT_EQ(nvjob_find(nr + 1), nullptr);
}

TEST_F(WebJob, AStepThePbxRefusesShowsTheErrorAndTheWayBack) {
  sim_do("connect-error 1 2");
  std::string sid = session_with({"job_connect 0 c"});
  poll(sid);
  int nr = job_of(sid);
  ASSERT_TRUE(wait_end(nr));
  reply failed = poll(sid);
  EXPECT_EQ(onload(failed), "<none>");  // no more polling
  EXPECT_EQ(failed.body.find("do_submit('cancel'"), std::string::npos);
  EXPECT_NE(failed.body.find("/images/job_err.gif"), std::string::npos) << failed.body;
  EXPECT_NE(failed.body.find("window.location.href=&#39;/menu?NVSID=" + sid +
                             "\\x26return_page=keys\\x26"
                             "return_rebuild=1&#39;"),
            std::string::npos)
      << failed.body;
  EXPECT_FALSE(session(sid)->variables.contains("job_nr"));
}

TEST_F(WebJob, EngineErrorsAndMissingSessions) {
  // A job number the engine does not know: an error and the way back.
  std::string sid = session_with({"job_hold 0 1 2"});
  session(sid)->variables.set("job_nr", "4242");
  reply unknown = poll(sid);
  EXPECT_NE(unknown.body.find("The job could not be run or followed."), std::string::npos) << unknown.body;
  EXPECT_NE(unknown.body.find(">Back</button>"), std::string::npos);
  EXPECT_EQ(onload(unknown), "<none>");
  EXPECT_FALSE(session(sid)->variables.contains("job_nr"));
  for (const std::string& path : {std::string("/job"), std::string("/job?c=1"), std::string("/job?NVSID=123")}) {
    reply r = get(path);
    EXPECT_NE(r.body.find("<span class=\"error\">Invalid session id </span>"), std::string::npos) << path;
    EXPECT_EQ(r.body.find("mainform"), std::string::npos) << path;
  }
  // A session without a valid login runs nothing.
  std::string nologin = session_with({"job_hold 0 1 2"});
  session(nologin)->variables.set("password", "wrong");
  EXPECT_NE(poll(nologin).body.find("Invalid session id "), std::string::npos);
  EXPECT_EQ(job_of(nologin), -1);
}

TEST_F(WebJob, PollingDelaysQueueAndCancel) {
  std::string a = session_with({"job_hold 0 10 100"});
  std::string b = session_with({"job_hold 0 150 100"});
  poll(a);
  settle();
  reply running = poll(a);
  EXPECT_EQ(onload(running), "auto_submit(3000)");
  EXPECT_NE(running.body.find("<td width=\"10%\" bgcolor=\"#0000dd\">"), std::string::npos) << running.body;
  EXPECT_NE(running.body.find("/images/job_running.gif"), std::string::npos);
  EXPECT_NE(running.body.find("do_submit('cancel', '1')"), std::string::npos);
  // A second job waits behind the first.
  poll(b);
  reply waiting = poll(b);
  EXPECT_NE(waiting.body.find("Waiting for the job before this one."), std::string::npos) << waiting.body;
  // Cancel sends "cancel" and "progress" for the same job; the job ends.
  reply cancelled = poll(a, "&cancel=1");
  EXPECT_EQ(cancelled.status, 200);
  int nr = job_of(a);
  ASSERT_TRUE(wait_end(nr));
  EXPECT_NE(poll(a).body.find(">Back</button>"), std::string::npos);
  // The second job runs now; its progress above the maximum is a full bar.
  settle();
  reply over = poll(b);
  EXPECT_EQ(onload(over), "auto_submit(1000)");
  EXPECT_NE(over.body.find("<td width=\"100%\" bgcolor=\"#0000dd\">"), std::string::npos) << over.body;
  EXPECT_EQ(over.body.find("bgcolor=\"#ffffff\""), std::string::npos);
  // Every poll is a new URL: the counter only grows.
  std::string c1 = field(running.body, "c"), c2 = field(over.body, "c");
  EXPECT_LT(std::stol(c1), std::stol(c2));
}

}  // namespace
