// The protocol switch: probes the PBX after the framer opened the interface,
// switches it to protocol 2 when it offers it, reports the outcome to the
// framer and, in protocol 2, supervises the link (receive time-out and
// keep-alive frames).
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "server/core/settings.h"
#include "server/core/text_log.h"
#include "server/pbxlink/job_common.h"
#include "server/pbxlink/nvframer.h"

namespace {

constexpr const char* AGENT = "nvprotswitch";
constexpr int BUSY_RETRIES = 20;
constexpr long RECEIVE_WINDOW_S = 30;
constexpr long SEND_WINDOW_S = 10;
constexpr long GLITCH_S = 600;

long g_now() { return framer_wall_clock(); }

// Each value after start names the answer or alarm the thread waits for. The usual path is
// probing, offered, switching, finishing, supervising, with speed_wait and speed_command in
// between on serial-like devices. Without the offer it is probing, protocol1, protocol1_finishing
// and the thread ends. busy and waiting18 lead back to probing.
enum class phase {
  start,
  probing,
  busy,
  waiting18,
  offered,
  switching,
  speed_wait,
  speed_command,
  finishing,
  protocol1,
  protocol1_finishing,
  supervising,
};

// The framer queue is known only once CHECK has arrived, and the two deadlines mean something only
// in phase supervising. probes counts the 0x16 answers, not the probes sent.
struct switch_ctx {
  int probes = 0;
  smt_qid framer;
  long receive_deadline = 0;
  long send_deadline = 0;
  phase ph = phase::start;
};

switch_ctx& ctx(smt_thread* t) { return smt_context<switch_ctx>(t); }

void to_framer(smt_thread* t, const char* event) {
  static const std::uint8_t nul = 0;
  smt_event_post(ctx(t).framer, SMT_NO_QUEUE, event, &nul, 1);
}

void finish(smt_thread* t) {
  // Pending alarms are dropped before the thread ends, so none is left queued for it.
  smt_timer_post_flush(t->queue);
  smt_thread_end(t);
}
void report_and_end(smt_thread* t, const char* event) {
  to_framer(t, event);
  finish(t);
}

// Sends the probe and returns to phase probing, so that on_read_ok takes the next frame as its
// answer. Used for the first probe and for every repeat.
void send_datetime(smt_thread* t) {
  framer_send_datetime(t, ctx(t).framer, nullptr, 16, nullptr, nullptr, nullptr);
  ctx(t).ph = phase::probing;
}

void send_op28(smt_thread* t) { framer_send_prefixed(t, ctx(t).framer, true, 0x28, 0, nullptr); }

int serial_speed() { return nv::settings_get_int("device:serialspeed", "115200"); }

void on_check(smt_thread* t) {
  switch_ctx& c = ctx(t);
  // Whoever sends CHECK becomes the target of all later frames and reports.
  c.framer = t->event->sender;
  if (!nvframer_device_active_mode()) {
    report_and_end(t, "PROT2_OK");
    return;
  }
  to_framer(t, "PROT2_PROBE");
  send_datetime(t);
}

void on_read_ok(smt_thread* t) {
  switch_ctx& c = ctx(t);
  std::uint8_t opcode = 0, value = 0;
  std::vector<std::uint8_t> data;
  // An event that does not unpack is ignored: the phase stays and no report is sent.
  if (smt_event_unpack(t->event, "bbmM", &opcode, &value, nullptr, &data) < 0) return;
  switch (c.ph) {
    case phase::probing: {
      if (opcode == 0x20) {
        // The text starts after five data bytes. With five bytes or fewer it is empty, so neither
        // word is found: always-on becomes 0 and the link stays on protocol 1.
        const std::string text = data.size() > 5 ? std::string(data.begin() + 5, data.end()) : std::string();
        const std::string words(text.c_str());  // up to the first NUL
        nvframer_set_always_on(words.find("A=1") != std::string::npos ? 1 : 0);
        if (words.find("X=1") != std::string::npos) {
          c.ph = phase::offered;
        } else {
          nvframer_set_prot2_active(0);
          c.ph = phase::protocol1;
        }
        framer_send_op35(t, c.framer, true);
        return;
      }
      if (opcode == 0x16) {
        // Tested before the count goes up, so 21 answers of 0x16 are each followed by a new probe
        // and the 22nd ends with PROT2_ERROR. The first wait is 300, the other twenty are 6000.
        if (c.probes > BUSY_RETRIES) {
          report_and_end(t, "PROT2_ERROR");
          return;
        }
        smt_timer_post_alarm(t->queue, 0, c.probes == 0 ? 300 : 6000, "TOKEN");
        ++c.probes;
        c.ph = phase::busy;
        return;
      }
      if (opcode == 0x18) {
        framer_send_op35(t, c.framer, false);
        // This alarm limits the wait for the 'w' frame; if it fires first, on_alarm reports
        // PROT2_ERROR.
        smt_timer_post_alarm(t->queue, 0, 6000, "TOKEN");
        c.ph = phase::waiting18;
        return;
      }
      report_and_end(t, "PROT2_ERROR");
      return;
    }
    case phase::waiting18:
      if (opcode == 'w') {
        // The alarm set on entering waiting18 must go, or it could fire in a later phase that also
        // waits for an alarm and be taken for that one.
        smt_timer_post_flush(t->queue);
        send_datetime(t);
      }
      return;
    // From here on the opcode of the answer is not looked at; any unpacked FRAMER_READ_OK moves
    // the sequence one step on.
    case phase::offered: {
      static const std::uint8_t sw[2] = {0x1D, 0x1D};
      framer_send_prefixed(t, c.framer, true, 0x76, 2, sw);
      c.ph = phase::switching;
      return;
    }
    case phase::switching: {
      static const std::uint8_t login[12] = {0x0B, '0', '0', '1', '1', 'P', '2', '0', '0', '1', '0', 0x00};
      nvframer_write_cti(t, c.framer, 'r', 1, sizeof login, login);
      nvframer_set_prot2_active(1);
      if (nvframer_device_serial_like()) {
        int baud = serial_speed();
        framer_send_serial_speed(t, c.framer, &baud);
        // The speed command is not sent here but from on_alarm once this wait is over;
        // on_command_ok then sends the frame that the other branch sends at once.
        smt_timer_post_alarm(t->queue, 0, 300, "TOKEN");
        c.ph = phase::speed_wait;
      } else {
        send_op28(t);
        c.ph = phase::finishing;
      }
      return;
    }
    case phase::finishing: {
      // The block numbers are reset before success is reported. Unlike in protocol 1, the thread
      // lives on afterwards to supervise the link.
      to_framer(t, "RESET_BLOCKNUM");
      to_framer(t, "PROT2_OK");
      const long now = g_now();
      c.receive_deadline = now + RECEIVE_WINDOW_S;
      c.send_deadline = now + SEND_WINDOW_S;
      // on_alarm sets no further timer while supervising, so the checks of both deadlines depend
      // on the alarms from this clock.
      smt_timer_post_clock(t->queue, 0, 100, 0, "TOKEN");
      c.ph = phase::supervising;
      return;
    }
    case phase::protocol1:
      send_op28(t);
      c.ph = phase::protocol1_finishing;
      return;
    case phase::protocol1_finishing:
      to_framer(t, "RESET_BLOCKNUM");
      report_and_end(t, "PROT2_OK");
      return;
    default: return;
  }
}

void on_command_ok(smt_thread* t) {
  // An acknowledgement in any other phase does not belong to the speed command and must not move
  // the sequence on.
  if (ctx(t).ph != phase::speed_command) return;
  send_op28(t);
  ctx(t).ph = phase::finishing;
}

void on_command_error(smt_thread* t) {
  if (ctx(t).ph == phase::speed_command) report_and_end(t, "PROT2_ERROR");
}

// A deadline far from now means the clock jumped: start the window afresh.
bool glitch(long& deadline, long now, long window, const char* which) {
  // Deadlines are set at most 30 s ahead, so a gap above 600 s is not taken for normal waiting.
  // With now at 1000 and the deadline at 1030, a clock set back to 100 gives 930, and the deadline
  // becomes 130. A clock put forward to 2000 gives 970, and the deadline becomes 2030 instead of a
  // time-out.
  if (deadline - now > GLITCH_S || now - deadline > GLITCH_S) {
    nv::log_printf("nvprotswitch: %s detected clock glitch! Adapting timeouts\n", which);
    deadline = now + window;
    return true;
  }
  return false;
}

void on_alarm(smt_thread* t) {
  switch_ctx& c = ctx(t);
  switch (c.ph) {
    case phase::busy:
      to_framer(t, "RESET_BLOCKNUM");
      send_datetime(t);
      return;
    case phase::waiting18: report_and_end(t, "PROT2_ERROR"); return;
    case phase::speed_wait:
      to_framer(t, "RESET_BLOCKNUM");
      framer_send_speed_command(t, c.framer, serial_speed());
      c.ph = phase::speed_command;
      return;
    case phase::supervising: {
      const long now = g_now();
      glitch(c.receive_deadline, now, RECEIVE_WINDOW_S, "check_receive_timer");
      // The comparison is strict: data last seen at 1000 gives deadline 1030, and the time-out is
      // reported from 1031 on. The glitch test has to come first, or a large forward jump would
      // end the link here.
      if (now > c.receive_deadline) {
        report_and_end(t, "PROT2_RECEIVE_TIMEOUT");
        return;
      }
      glitch(c.send_deadline, now, SEND_WINDOW_S, "check_send_timer");
      if (now > c.send_deadline) {
        // The send deadline is not moved here; on_data moves it when DATA_SENT arrives.
        framer_send_prefixed(t, c.framer, false, 'w', 0, nullptr);  // keep-alive frame
      }
      return;
    }
    default: return;
  }
}

// The dialog routes only DATA_SENT and DATA_RECEIVED here, so any name but DATA_RECEIVED means
// sent data. Before supervision starts there are no deadlines to extend.
void on_data(smt_thread* t) {
  switch_ctx& c = ctx(t);
  if (c.ph != phase::supervising) return;
  if (t->event->name == "DATA_RECEIVED")
    c.receive_deadline = g_now() + RECEIVE_WINDOW_S;
  else
    c.send_deadline = g_now() + SEND_WINDOW_S;
}

// There is a single dialog state; the real progress is kept in the context's phase. Handlers whose
// event can come at any time must therefore check the phase themselves.
const smt_dialog switch_dialog{
    .states = {{"main",
                {
                    {"CHECK", {on_check}, ""},
                    {"FRAMER_READ_OK", {on_read_ok}, ""},
                    {"FRAMER_COMMAND_OK", {on_command_ok}, ""},
                    {"FRAMER_COMMAND_ERROR", {on_command_error}, ""},
                    {"FRAMER_CONNECT_STATE", {[](smt_thread* t) { report_and_end(t, "PROT2_FATAL_ERROR"); }}, ""},
                    {"FRAMER_TIMEOUT", {[](smt_thread* t) { report_and_end(t, "PROT2_ERROR"); }}, ""},
                    {{"FRAMER_DEVICE_NOT_READY", "FRAMER_DEVICE_ERROR"},
                     {[](smt_thread* t) { report_and_end(t, "PROT2_ERROR"); }},
                     ""},
                    {{"DATA_SENT", "DATA_RECEIVED"}, {on_data}, ""},
                    {"TIME_ALARM", {on_alarm}, ""},
                    {{"KILL", "SHUTDOWN"}, {finish}, ""},
                }}}};

}  // namespace

int nvprotswitch_init() {
  // A repeated call finds the agent and changes nothing.
  if (smt_agent_find(AGENT)) return 0;
  smt_agent* a = smt_agent_new(AGENT);
  if (!a) return -1;
  smt_agent_context<switch_ctx>(a);
  if (!smt_agent_dialog(a, switch_dialog)) return -1;
  smt_method_add(a, "SHUTDOWN", nullptr, 255);
  // Every event named in the dialog is also added here or just above as a method; keep both lists
  // in step when adding one.
  for (const char* m : {"CHECK", "KILL", "FRAMER_READ_OK", "FRAMER_COMMAND_ERROR", "FRAMER_COMMAND_OK",
                        "FRAMER_TIMEOUT", "FRAMER_CONNECT_STATE", "FRAMER_DEVICE_NOT_READY", "FRAMER_DEVICE_ERROR",
                        "DATA_SENT", "DATA_RECEIVED", "TIME_ALARM"})
    smt_method_add(a, m, nullptr, 0);
  smt_timer_agent_start();
  return 0;
}
