// The job agent "job_framer_ctrl": creates the framer thread of a pool for a
// device ("create POOL DEVICE") or makes it quit ("quit POOL").
#include <string>

#include "server/core/lang_file.h"
#include "server/pbxlink/job_common.h"
#include "server/pbxlink/nvframer.h"

namespace {

// Applies to the pool name and to the device text separately; longer ones are cut without an
// error.
constexpr std::size_t NAME_MAX_LEN = 63;

// The state of one step, kept between events. Here creating tells on_cancel that a framer was
// started and must be broken off first, and reported keeps the runner from getting a second
// result.
struct ctrl_ctx {
  smt_qid runner;
  int job = 0;
  std::string pool;
  std::string device;
  smt_qid framer;
  bool creating = false;
  bool reported = false;
};

ctrl_ctx& ctx(smt_thread* t) { return smt_context<ctrl_ctx>(t); }

// The first result wins: a later call sends nothing more to the runner but still asks for the end
// of the thread. Handlers can therefore call it without checking whether the step has already
// reported.
void report(smt_thread* t, int flag, int value) {
  ctrl_ctx& c = ctx(t);
  if (!c.reported) nvjob_subjob_finished(t, c.job, flag, value);
  c.reported = true;
  smt_thread_end(t);
}

// Takes a text key as well as a finished text: the probe handler passes a key, while on_arguments
// passes a formatted line.
void progress(smt_thread* t, const std::string& text) {
  nvjob_subjob_progress(t, ctx(t).job, -1, -1, -1, text.c_str());
}

// "kind,a|p,address": the progress texts of the device.
std::string device_text(const std::string& device) {
  // Both commas must be there, otherwise the plain text is used. For "serial,a,COM1" the commas
  // are at 6 and 8, so the kind is "serial" (key "dev_serial"), the character at 7 selects
  // "dev_active", and the address is "COM1". Other kinds leave the address out of the text.
  const std::size_t c1 = device.find(',');
  const std::size_t c2 = c1 == std::string::npos ? c1 : device.find(',', c1 + 1);
  if (c2 == std::string::npos) return job_text("text_framer_create");
  const std::string kind = device.substr(0, c1);
  const std::string dev_key = "dev_" + kind;
  const char* kind_text = job_text(dev_key.c_str());
  const char* mode_text = job_text(c1 + 1 < device.size() && device[c1 + 1] == 'a' ? "dev_active" : "dev_passive");
  const std::string address = kind.find("serial") != std::string::npos ? device.substr(c2 + 1) : std::string();
  return nv::loc_format(job_text_table(), "text_framer_create", kind_text, address.c_str(), mode_text);
}

// Splits at the first two blanks only, so the device text may itself contain blanks: "create pool1
// serial,a,COM1" gives the command, the pool "pool1" and the rest as device. After a successful
// create the thread stays alive, and the FRAMER_ events bring the result.
void on_arguments(smt_thread* t) {
  ctrl_ctx& c = ctx(t);
  std::string args;
  std::int32_t job = 0;
  smt_event_unpack(t->event, "sq", &args, &job);
  c.runner = t->event->sender;
  c.job = job;
  const std::size_t b1 = args.find(' ');
  const std::string command = args.substr(0, b1);
  std::string rest = b1 == std::string::npos ? std::string() : args.substr(b1 + 1);
  const std::size_t b2 = rest.find(' ');
  c.pool = rest.substr(0, b2).substr(0, NAME_MAX_LEN);
  c.device = b2 == std::string::npos ? std::string() : rest.substr(b2 + 1).substr(0, NAME_MAX_LEN);
  if (command == "create") {
    progress(t, device_text(c.device));
    if (c.pool.empty() || !nvframer_create(t, c.pool.c_str(), c.device.c_str(), &c.framer)) {
      report(t, JOB_FAILED, JOB_CODE_FRAMER_CREATE);
      return;
    }
    // Set only once the framer has been created, because on_cancel uses it to choose between
    // breaking the framer off and reporting directly.
    c.creating = true;
    return;
  }
  if (command == "quit") {
    progress(t, nv::loc_format(job_text_table(), "text_framer_quit"));
    // A return of 0 ends the step as done at once. With any other value the thread stays and waits
    // for an event to end it.
    if (!nvframer_quit(t, c.pool.c_str())) report(t, JOB_OK, 0);
    return;
  }
  // Any other command starts nothing.
  report(t, JOB_FAILED, JOB_CODE_MISSING);
}

// While a framer is being created the result is left to FRAMER_BREAK_CONF, which reports the
// cancel code. If another final event such as FRAMER_DEVICE_OK is handled first, its result
// stands. Without such a framer, for instance during a quit, the step reports the cancel itself.
void on_cancel(smt_thread* t) {
  ctrl_ctx& c = ctx(t);
  if (c.creating && c.framer.valid()) {
    nvframer_break(t, c.framer);
    return;
  }
  report(t, JOB_FAILED, JOB_CODE_CANCELLED);
}

// One state serves both commands. FRAMER_PROBE_PROT2 only reports progress and leaves the thread
// waiting, and SHUTDOWN ends the thread without a result for the runner.
const smt_dialog ctrl_dialog{
    .states = {
        {"main",
         {
             {"ARGUMENTS", {on_arguments}, ""},
             {"CANCEL", {on_cancel}, ""},
             {"FRAMER_DEVICE_OK", {[](smt_thread* t) { report(t, JOB_OK, 0); }}, ""},
             {"FRAMER_PROBE_PROT2", {[](smt_thread* t) { progress(t, "text_framer_probe_prot2"); }}, ""},
             {"FRAMER_DEVICE_FAILURE", {[](smt_thread* t) { report(t, JOB_FAILED, JOB_CODE_FRAMER_CREATE); }}, ""},
             {"FRAMER_DEVICE_NOT_READY", {[](smt_thread* t) { report(t, JOB_FAILED, JOB_CODE_NOT_READY); }}, ""},
             {"FRAMER_BREAK_CONF", {[](smt_thread* t) { report(t, JOB_FAILED, JOB_CODE_CANCELLED); }}, ""},
             {"SHUTDOWN", {[](smt_thread* t) { smt_thread_end(t); }}, ""},
         }}}};

}  // namespace

int job_framer_ctrl_init() {
  // Makes repeated calls possible: an agent that is already declared is left as it is.
  if (smt_agent_find("job_framer_ctrl")) return 0;
  smt_agent* a = smt_agent_new("job_framer_ctrl");
  if (!a) return -1;
  smt_agent_context<ctrl_ctx>(a);
  if (!smt_agent_dialog(a, ctrl_dialog)) return -1;
  smt_method_add(a, "SHUTDOWN", nullptr, 255);
  for (const char* m : {"ARGUMENTS", "CANCEL", "FRAMER_DEVICE_FAILURE", "FRAMER_DEVICE_OK", "FRAMER_BREAK_CONF",
                        "FRAMER_DEVICE_NOT_READY", "FRAMER_PROBE_PROT2"})
    smt_method_add(a, m, nullptr, 0);
  return 0;
}
