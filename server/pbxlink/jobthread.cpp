// The "jobthread" agent: a named thread takes one job script of the
// start-up (or of the framer's active-mode hook) to the job runner.
#include <string>

#include "server/core/text_log.h"
#include "server/pbxlink/job_common.h"

namespace {

void on_create(smt_thread* t) {
  std::string script(t->event->body.begin(), t->event->body.end());
  script = script.c_str();  // up to the NUL
  nvjob_request(t, script.c_str());
}

void on_result_error(smt_thread* t) {
  std::int32_t code = 0;
  smt_event_unpack(t->event, "q", &code);
  nv::log_printf("jobthread: job script %s refused (%i)\n", t->name.c_str(), code);
  smt_shutdown_request();
  smt_thread_end(t);
}

const smt_dialog jobthread_dialog{.states = {{"main",
                                              {
                                                  {"CREATE", {on_create}, ""},
                                                  {"RESULT_OK", {[](smt_thread* t) { smt_thread_end(t); }}, ""},
                                                  {"RESULT_ERROR", {on_result_error}, ""},
                                                  {"SHUTDOWN", {[](smt_thread* t) { smt_thread_end(t); }}, ""},
                                              }}}};

}  // namespace

int jobthread_init() {
  if (smt_agent_find("jobthread")) return 0;
  smt_agent* a = smt_agent_new("jobthread");
  if (!a) return -1;
  if (!smt_agent_dialog(a, jobthread_dialog)) return -1;
  smt_method_add(a, "SHUTDOWN", nullptr, 255);
  for (const char* m : {"CREATE", "RESULT_OK", "RESULT_ERROR"}) smt_method_add(a, m, nullptr, 0);
  return 0;
}
