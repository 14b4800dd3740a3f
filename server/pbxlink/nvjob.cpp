// The job runner "nvjob": creates jobs from job scripts, runs their steps
// one after the other, each in a new thread of the step's agent, and keeps
// their progress, values and results for the requesters to poll.
#include "server/pbxlink/nvjob.h"

#include <cstdio>
#include <cstdlib>
#include <list>
#include <string>
#include <vector>

#include "server/core/lang_file.h"
#include "server/core/param_line.h"
#include "server/core/settings.h"
#include "server/core/text_log.h"

namespace {

constexpr const char* AGENT = "nvjob";
// Larger "num" values are cut to this, so only the keys job1 to job99 are looked at.
constexpr int MAX_STEPS = 99;
// How long a finished job can still be polled. The sweep also runs every 60 s (6000 cs), so a job
// goes roughly 60 to 120 s after its end.
constexpr long long EXPIRY_MS = 60000;
constexpr int EXPIRY_TICK_CS = 6000;

// Only the pointer is kept, so the table must outlive its use here.
const nv::loc_table* g_texts = nullptr;

// The state of the single runner thread. Jobs sit in a std::list because references to a record
// must stay valid while other jobs are added or erased.
struct runner {
  std::list<job_record> jobs;
  bool running = false;
  // Belongs to the running job: start_job clears it, and the first failing step sets it for the
  // rest of that job.
  bool failed = false;
  // Keeps its number after the job has ended; whether a job is active is told by "running" alone.
  int running_job = -1;
  int counter = 0;
  // Sender of the request being handled. on_request sets it anew each time, before any answer goes
  // out.
  smt_qid requester;
  // Watchdog of the running step.
  long long step_activity_ms = 0;
  // Grows with each started step and each ended job, so that an alarm tagged with an older number
  // is recognised as stale.
  unsigned step_serial = 0;
};

struct runner_ctx {
  runner r;
};

runner& the_runner(smt_thread* t) { return smt_context<runner_ctx>(t).r; }

runner* current_runner() {
  smt_thread* t = smt_thread_find(AGENT, "");
  return t && t->context ? &the_runner(t) : nullptr;
}

// The pointer holds until the job is erased by the expiry sweep or at shutdown.
job_record* find_job(runner& r, int nr) {
  for (job_record& j : r.jobs)
    if (j.number == nr) return &j;
  return nullptr;
}

void answer_ok(smt_thread* t, const std::string& text) {
  smt_event_send(the_runner(t).requester, t->queue, "RESULT_OK", "mM", text.size(), text.data());
}
// Codes sent: 2 "num" not positive, 3 "get" without a key, 4 unknown job, 5 line not parsed, 6
// unknown command.
void answer_error(smt_thread* t, int code) {
  smt_event_send(the_runner(t).requester, t->queue, "RESULT_ERROR", "q", code);
}

// Entries are separated by tabs, and the first letter of each gives its kind: "o" for a key
// reported by a step, "e" for an error text.
void append_entry(job_record& j, const std::string& entry) {
  if (!j.text_list.empty()) j.text_list += '\t';
  j.text_list += entry;
}

void add_error_entry(job_record& j, int value) {
  const std::string key = "error_val_" + std::to_string(value);
  append_entry(j, std::string("e") + job_text("error") + " " + job_text("reason") + ": " + job_text(key.c_str()));
}

// Declared ahead because start_job, start_next_step and end_job call each other in a circle.
void start_next_step(smt_thread* t);

// The new serial goes into the alarm's tag, e.g. "STEP:5". With a timeout of 300 s the alarm is
// set to 30000 cs.
void arm_watchdog(smt_thread* t) {
  runner& r = the_runner(t);
  r.step_activity_ms = smt_clock_ms();
  ++r.step_serial;
  char tag[32];
  std::snprintf(tag, sizeof tag, "STEP:%u", r.step_serial);
  smt_timer_post_alarm(t->queue, 0, nvjob_step_timeout_s() * 100, tag);
}

void start_job(smt_thread* t, job_record& j) {
  runner& r = the_runner(t);
  j.state = JOB_STATE_RUNNING;
  // Must be set before start_next_step, which finds the job by this number.
  r.running_job = j.number;
  r.failed = false;
  r.running = true;
  start_next_step(t);
}

void end_job(smt_thread* t, job_record& j) {
  runner& r = the_runner(t);
  // One failed step marks the whole job as failed, even if the flagged steps after it succeed.
  j.state = r.failed ? JOB_STATE_FAILED : JOB_STATE_DONE;
  j.expiry_ms = smt_clock_ms() + EXPIRY_MS;
  j.step_queue = SMT_NO_QUEUE;
  r.running = false;
  ++r.step_serial;  // no watchdog for a finished job
  // New jobs are appended, so the first waiting one is the oldest and jobs run in the order of
  // their creation.
  for (job_record& w : r.jobs) {
    if (w.state == JOB_STATE_WAITING) {
      start_job(t, w);
      return;
    }
  }
}

void start_next_step(smt_thread* t) {
  runner& r = the_runner(t);
  job_record* j = find_job(r, r.running_job);
  if (!j) {
    r.running = false;
    return;
  }
  // Each pass drops the steps that a failure rules out, then ends the job or starts the front
  // step; only a step that can't be started leads to another pass. Example: with the flags 0, 0, 1
  // and a failure in the first step, the second is dropped and the third runs.
  for (;;) {
    while (r.failed && !j->steps.empty() && j->steps.front().flag == 0) j->steps.pop_front();
    if (j->steps.empty()) {
      nv::log_printf("nvjob: subjobs finished\n");
      end_job(t, *j);
      return;
    }
    // A reference into the list: it must not be used after the pop_front below.
    const job_step& s = j->steps.front();
    nv::log_printf("nvjob: running subjob %s [%s]\n", s.agent.c_str(), s.arguments.c_str());
    smt_thread* step = smt_agent_find(s.agent.c_str()) ? smt_thread_new(s.agent.c_str(), "") : nullptr;
    if (!step) {
      link_oper_text("ERROR", "nvjob: invalid job agent: %s", s.agent.c_str());
      // The step fails with a code, so that the requester sees why; the
      // steps flagged to run after a failure (a disconnect after a connect)
      // still run.
      r.failed = true;
      j->error_code = JOB_CODE_MISSING;
      add_error_entry(*j, JOB_CODE_MISSING);
      j->steps.pop_front();
      continue;
    }
    // The step gets the job number along with its arguments, as its reports must carry it back.
    smt_event_send(step->queue, t->queue, "ARGUMENTS", "sq", s.arguments, j->number);
    // Counts started steps only; skipped ones and those without a usable agent are left out.
    ++j->subjob;
    // Reports are matched against this queue. The step itself stays at the front of the list until
    // step_done removes it.
    j->step_queue = step->queue;
    arm_watchdog(t);
    return;
  }
}

// The step's report must come from the thread that runs the job's current
// step; a report of a step that was given up is stale.
job_record* reporting_job(smt_thread* t, int nr) {
  runner& r = the_runner(t);
  job_record* j = find_job(r, nr);
  if (!j) return nullptr;
  const smt_qid from = t->event->sender;
  // A report without a valid sender queue is accepted on its job number alone.
  if (from.valid() && from != j->step_queue) return nullptr;
  return j;
}

void step_done(smt_thread* t, job_record& j) {
  runner& r = the_runner(t);
  if (!j.steps.empty()) {
    nv::log_printf("sub_job: finished %s\n", j.steps.front().agent.c_str());
    j.steps.pop_front();
  }
  // Cleared before the next step starts, so that no report or cancel is matched to the old thread
  // if nothing follows.
  j.step_queue = SMT_NO_QUEUE;
  if (r.running && r.running_job == j.number) start_next_step(t);
}

// Any flag but 0 is a failure. A later failure overwrites error_code, while text_list keeps an
// entry for each. The failure must be recorded before step_done, which picks the next step by
// r.failed.
void finish_step(smt_thread* t, job_record& j, int flag, int value) {
  runner& r = the_runner(t);
  if (flag != 0) {
    add_error_entry(j, value);
    j.error_code = value;
    nv::log_printf("sub_job: an error occured for job %s\n", j.steps.empty() ? "" : j.steps.front().agent.c_str());
    r.failed = true;
  }
  step_done(t, j);
}

// ---------------------------------------------------------------------------
// Requests

void create_job(smt_thread* t, const nv::param_set& p) {
  runner& r = the_runner(t);
  const long num = p.get_int("num");
  if (num <= 0) {
    answer_error(t, 2);
    return;
  }
  job_record j;
  j.number = r.counter++;
  j.state = JOB_STATE_CREATING;
  const long last = num < MAX_STEPS ? num : MAX_STEPS;
  for (long k = 1; k <= last; ++k) {
    const std::string key = "job" + std::to_string(k);
    const char* v = p.get(key);
    // Gaps are allowed: num 3 with only job1 and job3 given makes a job of two steps.
    if (!v) continue;
    job_step s = nvjob_parse_step(v);
    nv::log_printf("sub_job: %s [%s]\n", s.agent.c_str(), s.arguments.c_str());
    j.steps.push_back(std::move(s));
  }
  // The record has to be in the list before it is started, since start_next_step looks it up
  // there; from here on work with the reference to the stored one.
  r.jobs.push_back(std::move(j));
  job_record& job = r.jobs.back();
  std::string text = "ok ";
  nv::write_kv_int(text, "nr", job.number);
  // Answered before the start, because start_job may run through to the end of the job when no
  // step can be started.
  answer_ok(t, text + "\n");
  // One job runs at a time; a waiting one is started by end_job.
  if (!r.running)
    start_job(t, job);
  else
    job.state = JOB_STATE_WAITING;
}

void on_request(smt_thread* t) {
  runner& r = the_runner(t);
  r.requester = t->event->sender;
  std::string line;
  smt_event_unpack(t->event, "s", &line);
  nv::param_set p;
  if (!p.parse(line)) {
    answer_error(t, 5);
    return;
  }
  const std::string cmd = p.command();
  if (cmd == "create") {
    create_job(t, p);
    return;
  }
  if (cmd != "progress" && cmd != "get" && cmd != "cancel") {
    answer_error(t, 6);
    return;
  }
  job_record* j = find_job(r, static_cast<int>(p.get_int("nr")));
  // Cancel gets no answer and changes nothing in the record. It is passed on to the running step,
  // and the job moves on when that step reports or times out.
  if (cmd == "cancel") {
    static const std::uint8_t nul = 0;
    if (j && j->step_queue.valid()) smt_event_post(j->step_queue, t->queue, "CANCEL", &nul, 1);
    return;
  }
  // Checked before the job number, so a "get" lacking a key gets 3 even for an unknown job.
  if (cmd == "get" && !p.get("key")) {
    answer_error(t, 3);
    return;
  }
  if (!j) {
    answer_error(t, 4);
    return;
  }
  std::string text = "ok ";
  if (cmd == "get") {
    // A key that was never set is answered with an empty value, not with an error.
    auto it = j->values.find(p.get("key"));
    nv::write_kv(text, "value", it == j->values.end() ? "" : it->second);
  } else {
    nv::write_kv_int(text, "step", j->step);
    nv::write_kv_int(text, "progress", j->progress);
    nv::write_kv_int(text, "max", j->max);
    nv::write_kv_int(text, "state", j->state);
    nv::write_kv_int(text, "sub_job", j->subjob);
    nv::write_kv_int(text, "err_code", j->error_code);
    nv::write_kv(text, "text_list", j->text_list);
  }
  answer_ok(t, text + "\n");
}

// A value of -1 leaves the stored one as it is, and an empty key adds no entry. Only accepted
// reports count as activity for the watchdog.
void on_progress(smt_thread* t) {
  std::int32_t nr = 0, progress = 0, max = 0, step = 0;
  std::string key;
  if (smt_event_unpack(t->event, "qqqqs", &nr, &progress, &max, &step, &key) < 0) return;
  job_record* j = reporting_job(t, nr);
  if (!j) return;
  the_runner(t).step_activity_ms = smt_clock_ms();
  if (progress != -1) j->progress = progress;
  if (max != -1) j->max = max;
  if (step != -1) j->step = step;
  if (!key.empty()) append_entry(*j, "o" + key);
}

void on_setvalue(smt_thread* t) {
  std::int32_t nr = 0;
  std::string key, value;
  if (smt_event_unpack(t->event, "qss", &nr, &key, &value) < 0) return;
  job_record* j = reporting_job(t, nr);
  if (!j) return;
  // Setting a value is a sign of life too and puts off the timeout.
  the_runner(t).step_activity_ms = smt_clock_ms();
  j->values[key] = value;
}

void on_finished(smt_thread* t) {
  std::int32_t nr = 0, flag = 0, value = 0;
  if (smt_event_unpack(t->event, "qqq", &nr, &flag, &value) < 0) return;
  job_record* j = reporting_job(t, nr);
  // Without a current step there is nothing to finish; a repeated report after the last step is
  // dropped here.
  if (!j || !j->step_queue.valid()) return;
  finish_step(t, *j, flag, value);
}

void on_subjob_error(smt_thread* t) {
  std::int32_t nr = 0;
  if (smt_event_unpack(t->event, "q", &nr) < 0) return;
  job_record* j = reporting_job(t, nr);
  if (!j || !j->step_queue.valid()) return;
  step_done(t, *j);
}

// Serves both timers: tags starting with "STEP:" belong to the watchdog, any other tag runs the
// expiry sweep.
void on_alarm(smt_thread* t) {
  runner& r = the_runner(t);
  std::string tag;
  smt_event_unpack(t->event, "s", &tag);
  if (tag.rfind("STEP:", 0) == 0) {
    if (tag != "STEP:" + std::to_string(r.step_serial) || !r.running) return;
    job_record* j = find_job(r, r.running_job);
    if (!j || !j->step_queue.valid()) return;
    const long long limit = static_cast<long long>(nvjob_step_timeout_s()) * 1000;
    // The limit applies to silence, not to the total run time, so a step that keeps reporting may
    // run for any length.
    const long long idle = smt_clock_ms() - r.step_activity_ms;
    if (idle < limit) {  // the step reported meanwhile: wait for the rest
      // Rounded up to whole centiseconds: 5 ms left gives 1, not 0. The tag stays the same because
      // the step is. Example: limit 300 s, last report 200 s ago, so the next alarm comes in 10000
      // cs.
      smt_timer_post_alarm(t->queue, 0, static_cast<int>((limit - idle + 9) / 10), tag.c_str());
      return;
    }
    nv::log_printf("nvjob: subjob %s timed out\n", j->steps.empty() ? "" : j->steps.front().agent.c_str());
    // The thread has to be ended first, as finish_step clears step_queue and may already start the
    // next step.
    if (smt_thread* step = smt_thread_of(j->step_queue)) smt_thread_end(step);
    finish_step(t, *j, JOB_TIMEOUT, JOB_CODE_TIMEOUT);
    return;
  }
  const long long now = smt_clock_ms();
  for (auto it = r.jobs.begin(); it != r.jobs.end();) {
    // An expiry of 0 marks a job that has not ended; such jobs are never swept.
    if (it->expiry_ms && it->expiry_ms < now) {
      nv::log_printf("nvjob: expired job: %i\n", it->number);
      it = r.jobs.erase(it);
    } else {
      ++it;
    }
  }
}

void start_runner(smt_thread* t) { smt_timer_post_clock(t->queue, 0, EXPIRY_TICK_CS, 0, "EXPIRY"); }

void on_shutdown(smt_thread* t) {
  the_runner(t).jobs.clear();
  smt_timer_post_flush(t->queue);
  smt_thread_end(t);
}

// One state is enough, as the progress of the jobs is kept in the runner. SOCK_WRITE_OK is
// accepted without any action.
const smt_dialog runner_dialog{.init = {start_runner},
                               .states = {{"idle",
                                           {
                                               {"REQUEST", {on_request}, ""},
                                               {"SUBJOB_PROGRESS", {on_progress}, ""},
                                               {"SUBJOB_SETVALUE", {on_setvalue}, ""},
                                               {"SUBJOB_FINISHED", {on_finished}, ""},
                                               {"SUBJOB_ERROR", {on_subjob_error}, ""},
                                               {"SOCK_WRITE_OK", {}, ""},
                                               {"TIME_ALARM", {on_alarm}, ""},
                                               {"SHUTDOWN", {on_shutdown}, ""},
                                           }}}};

}  // namespace

// Splits "agent flag arguments" at the first two blanks only, so the arguments may hold blanks:
// "dial 1 a b" gives agent "dial", flag 1, arguments "a b". A flag that is no number becomes 0.
job_step nvjob_parse_step(const std::string& value) {
  job_step s;
  const std::size_t b1 = value.find(' ');
  if (b1 == std::string::npos) {
    s.agent = value;
    return s;
  }
  s.agent = value.substr(0, b1);
  const std::size_t b2 = value.find(' ', b1 + 1);
  s.flag = std::atoi(value.substr(b1 + 1, b2 == std::string::npos ? std::string::npos : b2 - b1 - 1).c_str());
  if (b2 != std::string::npos) s.arguments = value.substr(b2 + 1);
  return s;
}

// Calling it again does nothing once the agent exists. The timer agent is started before the
// runner thread, which posts its expiry clock on starting.
int nvjob_init() {
  if (smt_agent_find(AGENT)) return 0;
  smt_agent* a = smt_agent_new(AGENT);
  if (!a) return -1;
  smt_agent_context<runner_ctx>(a);
  if (!smt_agent_dialog(a, runner_dialog)) return -1;
  smt_method_add(a, "SHUTDOWN", nullptr, 255);
  for (const char* m : {"REQUEST", "SUBJOB_SETVALUE", "SUBJOB_PROGRESS", "SUBJOB_FINISHED", "SUBJOB_ERROR",
                        "SOCK_WRITE_OK", "TIME_ALARM"})
    smt_method_add(a, m, nullptr, 0);
  smt_timer_agent_start();
  smt_oper_agent_start();
  if (!smt_thread_new(AGENT, "")) return -1;
  return 0;
}

// The answer arrives as an event in the caller's queue, not as the return value. A null line is
// sent as an empty one.
int nvjob_request(smt_thread* caller, const char* line) {
  return smt_event_send(smt_queue_of(AGENT, ""), caller ? caller->queue : SMT_NO_QUEUE, "REQUEST", "s",
                        line ? line : "");
}

int nvjob_subjob_progress(smt_thread* step, int job, int progress, int max, int stepno, const char* key) {
  return smt_event_send(smt_queue_of(AGENT, ""), step ? step->queue : SMT_NO_QUEUE, "SUBJOB_PROGRESS", "qqqqs", job,
                        progress, max, stepno, key ? key : "");
}

int nvjob_subjob_setvalue(smt_thread* step, int job, const char* key, const char* value) {
  return smt_event_send(smt_queue_of(AGENT, ""), step ? step->queue : SMT_NO_QUEUE, "SUBJOB_SETVALUE", "qss", job,
                        key ? key : "", value ? value : "");
}

int nvjob_subjob_finished(smt_thread* step, int job, int flag, int value) {
  return smt_event_send(smt_queue_of(AGENT, ""), step ? step->queue : SMT_NO_QUEUE, "SUBJOB_FINISHED", "qqq", job, flag,
                        value);
}

// Points into the runner's own list, so don't keep it: the record disappears with the expiry
// sweep.
const job_record* nvjob_find(int job) {
  runner* r = current_runner();
  return r ? find_job(*r, job) : nullptr;
}

// Null for an unknown job, a null key or a value not set, unlike "get", which answers the last
// case with an empty value. The text holds until the value is set again or the job is erased.
const char* nvjob_get_value(int job, const char* key) {
  const job_record* j = nvjob_find(job);
  if (!j || !key) return nullptr;
  auto it = j->values.find(key);
  return it == j->values.end() ? nullptr : it->second.c_str();
}

// Relies on numbers rising in running order: with job 7 current, job 9 gives 2, job 7 gives 0 and
// earlier ones are negative. Before the first job the base is -1, so job 0 gives 1.
int job_queue_position(int job) {
  runner* r = current_runner();
  return job - (r ? r->running_job : -1);
}

// In seconds; zero or negative settings fall back to 300, so the watchdog never gets an empty
// limit.
int nvjob_step_timeout_s() {
  const int s = nv::settings_get_int("job:step_timeout", "300");
  return s > 0 ? s : 300;
}

void job_set_text_table(const nv::loc_table* table) { g_texts = table; }
const nv::loc_table* job_text_table() { return g_texts; }
const char* job_text(const char* key) { return nv::loc_text(g_texts, key); }
