// The job agent "job_func" and its table of registered functions.
#include "server/pbxlink/job_func.h"

#include <memory>
#include <sstream>
#include <string>
#include <unordered_map>

#include "server/pbxlink/job_agent.h"

namespace {

using function_table = std::unordered_map<std::string, job_function>;
// Null until the first registration or job_func_init, whichever comes first, and again after
// job_func_table_free.
std::unique_ptr<function_table> g_table;

// has_argument records whether a second word was given, so that the function gets null instead of
// an empty string when there was none.
struct func_ctx : job_ctx_base {
  std::string name;
  std::string argument;
  bool has_argument = false;
};

// Uses the first two words and ignores the rest: "name 5 x" calls the function with "5". An empty
// step and an unregistered name both end with JOB_CODE_MISSING.
void on_arguments(smt_thread* t) {
  func_ctx& c = smt_context<func_ctx>(t);
  std::istringstream words(job_take_arguments(t, c));
  words >> c.name;
  c.has_argument = static_cast<bool>(words >> c.argument);
  const job_function fn = c.name.empty() ? nullptr : job_func_find(c.name.c_str());
  if (!fn) {
    job_finish(t, c, JOB_FAILED, JOB_CODE_MISSING);
    return;
  }
  // The function runs to its end in the step's own thread, which handles no other event meanwhile.
  // Its return value is also the result code: 0 ends as JOB_OK, while 3 ends as JOB_FAILED with a
  // value equal to JOB_CODE_REFUSED.
  const int r = fn(c.has_argument ? c.argument.c_str() : nullptr, c.job);
  job_finish(t, c, r == 0 ? JOB_OK : JOB_FAILED, r);
}

}  // namespace

// Creates the table on demand, so functions can be registered before job_func_init. A null name or
// function is ignored.
void job_func_register(const char* name, job_function fn) {
  if (!name || !fn) return;
  if (!g_table) {
    g_table = std::make_unique<function_table>();
    g_table->reserve(33);
  }
  g_table->emplace(name, fn);
}

job_function job_func_find(const char* name) {
  if (!g_table || !name) return nullptr;
  auto it = g_table->find(name);
  return it == g_table->end() ? nullptr : it->second;
}

// Afterwards job_func_find returns null for every name until something is registered again.
void job_func_table_free() { g_table.reset(); }

int job_func_init() {
  static const smt_dialog dialog{.states = {{"main",
                                             {
                                                 {"ARGUMENTS", {on_arguments}, ""},
                                                 {"SHUTDOWN", {[](smt_thread* t) { smt_thread_end(t); }}, ""},
                                             }}}};
  // Keeps a table that earlier registrations have already filled.
  if (!g_table) {
    g_table = std::make_unique<function_table>();
    g_table->reserve(33);
  }
  return job_agent_declare("job_func", [](smt_agent* a) { smt_agent_context<func_ctx>(a); }, dialog, {"ARGUMENTS"});
}
