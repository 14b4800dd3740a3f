// Shared parts of the job agents: reports, common endings, declaration and
// the registered model tables.
#include "server/pbxlink/job_agent.h"

#include <algorithm>

#include "server/pbxlink/nvframer.h"

namespace {

// Carries a PBX job from its arguments to its one final report. An agent first takes the runner,
// job number and framer from "ARGUMENTS" into its context, and the other functions use that
// context to send requests and report progress. The ways a job can end are added to the agent's
// own dialog, and they finish through job_finish, where the context's reported flag keeps a second
// report from going out. The model tables are shared by all agents and stay empty until they are
// registered.
job_model_tables g_models;

// A transition can name several events, so each one's whole name list is searched.
bool handles(const std::vector<smt_transition>& own, const std::string& name) {
  for (const auto& tr : own)
    if (std::find(tr.events.names.begin(), tr.events.names.end(), name) != tr.events.names.end()) return true;
  return false;
}

}  // namespace

// The sender of the event becomes the runner, and the framer is looked up at this moment; it may
// be invalid, which job_can_start checks before a read begins.
std::string job_take_arguments(smt_thread* t, job_ctx_base& c) {
  std::string args;
  std::int32_t job = -1;
  smt_event_unpack(t->event, "sq", &args, &job);
  c.runner = t->event->sender;
  c.job = job;
  c.framer = job_local_framer();
  return args;
}

smt_qid job_local_framer() { return smt_queue_of("nvframer", "local"); }

// A later call sends no second report but still ends the thread. Callers return straight after it.
void job_finish(smt_thread* t, job_ctx_base& c, int flag, int value) {
  if (!c.reported) nvjob_subjob_finished(t, c.job, flag, value);
  c.reported = true;
  smt_thread_end(t);
}

void job_progress(smt_thread* t, const job_ctx_base& c, int progress, int max, int step, const std::string& text) {
  nvjob_subjob_progress(t, c.job, progress, max, step, text.c_str());
}

void job_progress_key(smt_thread* t, const job_ctx_base& c, int progress, int max, int step, const char* key) {
  nvjob_subjob_progress(t, c.job, progress, max, step, job_text(key));
}

void job_set_value(smt_thread* t, const job_ctx_base& c, const char* key, const std::string& value) {
  nvjob_subjob_setvalue(t, c.job, key, value.c_str());
}

// A stored empty text and a missing value both come back as "", so a caller that must tell them
// apart passes found.
std::string job_value(const job_ctx_base& c, const char* key, bool* found) {
  const char* v = nvjob_get_value(c.job, key);
  if (found) *found = v != nullptr;
  return v ? v : "";
}

void job_reset_blocknum(smt_thread* t, smt_qid framer) {
  smt_event_post(framer, t->queue, "RESET_BLOCKNUM", nullptr, 0);
}

void job_send_one(smt_thread* t, const job_ctx_base& c, std::uint8_t opcode) {
  const std::uint8_t zero = 0;
  nvframer_write(t, c.framer, opcode, 1, 1, &zero, true);
}

// The pool is checked first, so a job that lacks both pool and framer fails with JOB_CODE_MISSING.
bool job_can_start(smt_thread* t, job_ctx_base& c, bool have_pool) {
  if (!have_pool) {
    job_finish(t, c, JOB_FAILED, JOB_CODE_MISSING);
    return false;
  }
  if (!c.framer.valid()) {
    job_finish(t, c, JOB_FAILED, JOB_CODE_NO_FRAMER);
    return false;
  }
  return true;
}

bool job_take_answer(smt_thread* t, job_ctx_base& c, bool have_pool, job_read_answer& answer) {
  // Once a cancel is under way, answers are dropped without a report, because "FRAMER_BREAK_CONF"
  // will end the job.
  if (c.cancelling) return false;
  smt_event_unpack(t->event, "bbmM", &answer.opcode, &answer.value, nullptr, &answer.data);
  if (!have_pool) {
    job_finish(t, c, JOB_FAILED, JOB_CODE_MISSING);
    return false;
  }
  return true;
}

// The base function turns the thread into the common part of its context, so the same handlers
// serve agents whose contexts differ.
std::vector<smt_transition> job_with_common_endings(job_base_fn base, std::vector<smt_transition> own) {
  struct ending {
    const char* event;
    smt_action action;
  };
  const ending endings[] = {
      {"FRAMER_TIMEOUT", [base](smt_thread* t) { job_finish(t, base(t), JOB_TIMEOUT, JOB_CODE_TIMEOUT); }},
      {"CANCEL",
       [base](smt_thread* t) {
         job_ctx_base& c = base(t);
         // A repeated cancel must not send a second break while the first waits for its
         // confirmation.
         if (c.cancelling) return;
         c.cancelling = true;
         // When the break cannot be sent, no confirmation is to be expected, so the job ends here;
         // otherwise "FRAMER_BREAK_CONF" ends it.
         if (!c.framer.valid() || !nvframer_break(t, c.framer)) job_finish(t, c, c.cancel_flag, JOB_CODE_CANCELLED);
       }},
      {"FRAMER_BREAK_CONF",
       [base](smt_thread* t) {
         job_ctx_base& c = base(t);
         job_finish(t, c, c.cancel_flag, JOB_CODE_CANCELLED);
       }},
      {"FRAMER_CONNECT_STATE", [base](smt_thread* t) { job_finish(t, base(t), JOB_FAILED, JOB_CODE_LINK_STATE); }},
      {"FRAMER_DEVICE_ERROR", [base](smt_thread* t) { job_finish(t, base(t), JOB_FAILED, JOB_CODE_DEVICE_ERROR); }},
      {"FRAMER_DEVICE_NOT_READY", [base](smt_thread* t) { job_finish(t, base(t), JOB_FAILED, JOB_CODE_NOT_READY); }},
      {"SHUTDOWN", [](smt_thread* t) { smt_thread_end(t); }},
  };
  std::vector<smt_transition> out = std::move(own);
  // The check looks at the agent's own transitions only, kept apart from the list that grows in
  // the loop.
  const std::vector<smt_transition> mine = out;
  for (const auto& e : endings)
    if (!handles(mine, e.event)) out.push_back(smt_transition{e.event, {e.action}, ""});
  return out;
}

int job_agent_declare(const char* name, void (*set_context)(smt_agent*), const smt_dialog& dialog,
                      std::initializer_list<const char*> methods) {
  // An agent that exists is left as it is, so a repeated declaration does no harm to its dialog or
  // methods.
  if (smt_agent_find(name)) return 0;
  smt_agent* a = smt_agent_new(name);
  if (!a) return -1;
  a->priority = 100;
  set_context(a);
  if (!smt_agent_dialog(a, dialog)) return -1;
  if (!smt_method_add(a, "SHUTDOWN", nullptr, 255)) return -1;
  for (const char* m : methods)
    if (!smt_method_add(a, m, nullptr, 0)) return -1;
  return 0;
}

int job_read_agent_declare(const char* name, void (*set_context)(smt_agent*), const smt_dialog& dialog) {
  return job_agent_declare(name, set_context, dialog,
                           {"ARGUMENTS", "CANCEL", "FRAMER_READ_OK", "FRAMER_TIMEOUT", "FRAMER_CONNECT_STATE",
                            "FRAMER_BREAK_CONF", "FRAMER_DEVICE_NOT_READY", "FRAMER_DEVICE_ERROR"});
}

// The tables are copied, and each pointer in them may be null, so users test a pointer before they
// call it.
void job_set_model_tables(const job_model_tables& tables) { g_models = tables; }
const job_model_tables& job_models() { return g_models; }
