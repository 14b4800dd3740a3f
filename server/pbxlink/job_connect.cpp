// The job agent "job_connect": connects the PBX link (dialling where the
// link needs it) or disconnects it.
#include <cstdlib>
#include <string>

#include "server/core/lang_file.h"
#include "server/pbxlink/job_agent.h"
#include "server/pbxlink/nvframer.h"

namespace {

// ---- job_connect

struct connect_ctx : job_ctx_base {
  int mode = -1;  // 1 connect, 0 disconnect, -1 neither
  std::string dial;
};

// Each thread of the agent has its own context, so two connect steps running at once do not share
// mode or dial string.
connect_ctx& cctx(smt_thread* t) { return smt_context<connect_ctx>(t); }

// Every link failure ends with the same result code, so a known cause is sent ahead as a progress
// text. A sub_error of 0 means there is no cause to show.
void fail_link_state(smt_thread* t, connect_ctx& c, int sub_error) {
  if (sub_error) job_progress_key(t, c, -1, -1, -1, nv::text_key_hex2("sub_err_val", sub_error).c_str());
  job_finish(t, c, JOB_FAILED, JOB_CODE_LINK_STATE);
}

// Only the first character picks the mode, and the dial string starts at the third: "c 0123" gives
// mode 1 and dial "0123". The step does not end here when there is a framer; connect_state ends it
// when the link state arrives.
void connect_arguments(smt_thread* t) {
  connect_ctx& c = cctx(t);
  c.cancel_flag = JOB_FAILED;
  const std::string args = job_take_arguments(t, c);
  if (!args.empty() && args[0] == 'c') c.mode = 1;
  if (!args.empty() && args[0] == 'd') c.mode = 0;
  if (args.size() > 2) c.dial = args.substr(2);
  job_progress_key(t, c, -1, -1, -1, c.mode == 0 ? "text_disconnect_pending" : "text_connect_pending");
  if (!c.framer.valid()) {
    job_finish(t, c, JOB_FAILED, JOB_CODE_NO_FRAMER);
    return;
  }
  // Mode -1 would not fit the unsigned byte as a plain value, so a command that is neither 'c' nor
  // 'd' is sent as 255. From then on connect_state judges it like a disconnect.
  nvframer_connect(t, c.framer, c.mode < 0 ? 255 : static_cast<std::uint8_t>(c.mode), c.dial.c_str());
}

void connect_state(smt_thread* t) {
  connect_ctx& c = cctx(t);
  // Once a cancel is under way, link states no longer decide the result.
  if (c.cancelling) return;
  std::uint8_t state = 0, cause1 = 0, cause2 = 0;
  smt_event_unpack(t->event, "bbb", &state, &cause1, &cause2);
  if (state == FRAMER_CONNECTED && c.mode == 1) {
    job_finish(t, c, JOB_OK, 0);
    return;
  }
  // A disconnect ends with the link ready, or still up where the framer
  // keeps it so; a connect that leaves the link disconnected has failed.
  if (c.mode != 1 && (state == FRAMER_READY || state == FRAMER_CONNECTED)) {
    job_finish(t, c, JOB_OK, 0);
    return;
  }
  // Only the error state has a cause worth showing. For other states 0 is passed, so no cause text
  // appears.
  fail_link_state(t, c, state == FRAMER_ERROR ? cause1 : 0);
}

}  // namespace

int job_connect_init() {
  static const smt_dialog dialog{
      .states = {
          {"main", job_with_common_endings(job_base<connect_ctx>, {
                                                                      {"ARGUMENTS", {connect_arguments}, ""},
                                                                      {"FRAMER_CONNECT_STATE", {connect_state}, ""},
                                                                  })}}};
  return job_agent_declare("job_connect", [](smt_agent* a) { smt_agent_context<connect_ctx>(a); }, dialog,
                           {"ARGUMENTS", "CANCEL", "FRAMER_CONNECT_STATE", "FRAMER_TIMEOUT", "FRAMER_BREAK_CONF",
                            "FRAMER_DEVICE_NOT_READY", "FRAMER_DEVICE_ERROR"});
}
