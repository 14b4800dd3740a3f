// The job agent "job_speed": switches the serial line to a higher speed when
// the PBX announced support for it in its version reply.
#include <cstdlib>
#include <string>

#include "server/core/lang_file.h"
#include "server/pbxlink/job_agent.h"
#include "server/pbxlink/nvframer.h"

namespace {

// ---- job_speed

struct speed_ctx : job_ctx_base {
  int baud = 9600;
};

speed_ctx& sctx(smt_thread* t) { return smt_context<speed_ctx>(t); }

// Takes the wanted baud rate from the arguments. When kw_S is anything but S=1 the job ends at
// once with JOB_OK, so a PBX without the feature counts as done, not as failed.
void speed_arguments(smt_thread* t) {
  speed_ctx& c = sctx(t);
  c.baud = std::atoi(job_take_arguments(t, c).c_str());
  if (job_value(c, "kw_S") != "S=1") {
    job_finish(t, c, JOB_OK, 0);
    return;
  }
  if (!c.framer.valid()) {
    job_finish(t, c, JOB_FAILED, JOB_CODE_NO_FRAMER);
    return;
  }
  framer_send_serial_speed(t, c.framer, &c.baud);
  // The speed command waits 100 hundredths, one second, after the serial speed request;
  // speed_alarm then sends it with whatever c.baud holds by that time.
  smt_timer_post_alarm(t->queue, 0, 100, "TOKEN");
}

// Does not finish the job: the framer's FRAMER_COMMAND_OK or FRAMER_COMMAND_ERROR does that later.
void speed_alarm(smt_thread* t) {
  speed_ctx& c = sctx(t);
  framer_send_speed_command(t, c.framer, c.baud);
}

// The flush comes first so that a pending TIME_ALARM cannot send the speed command for a cancelled
// job; the break then makes the framer drop the request it is serving.
void speed_cancel(smt_thread* t) {
  speed_ctx& c = sctx(t);
  smt_timer_post_flush(t->queue);
  if (c.framer.valid()) nvframer_break(t, c.framer);
  job_finish(t, c, JOB_CANCELLED, JOB_CODE_CANCELLED);
}

}  // namespace

int job_speed_init() {
  static const smt_dialog dialog{
      .states = {{"main", job_with_common_endings(
                              job_base<speed_ctx>,
                              {
                                  {"ARGUMENTS", {speed_arguments}, ""},
                                  {"TIME_ALARM", {speed_alarm}, ""},
                                  {"FRAMER_COMMAND_OK",
                                   {[](smt_thread* t) {
                                     job_reset_blocknum(t, sctx(t).framer);
                                     job_finish(t, sctx(t), JOB_OK, 0);
                                   }},
                                   ""},
                                  {"FRAMER_COMMAND_ERROR",
                                   {[](smt_thread* t) { job_finish(t, sctx(t), JOB_FAILED, JOB_CODE_MISSING); }},
                                   ""},
                                  {"CANCEL", {speed_cancel}, ""},
                              })}}};
  // Without the timer agent the job would wait forever after its first step, so nothing is
  // declared when it cannot start.
  if (smt_timer_agent_start() < 0) return -1;
  return job_agent_declare("job_speed", [](smt_agent* a) { smt_agent_context<speed_ctx>(a); }, dialog,
                           {"ARGUMENTS", "CANCEL", "FRAMER_TIMEOUT", "FRAMER_COMMAND_ERROR", "FRAMER_COMMAND_OK",
                            "FRAMER_DEVICE_NOT_READY", "FRAMER_DEVICE_ERROR", "TIME_ALARM"});
}
