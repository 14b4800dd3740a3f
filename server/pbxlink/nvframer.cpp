// The framer agent: one thread per PBX interface. It opens the media link,
// lets the protocol switch probe the PBX, then serves the other agents'
// requests one at a time: builds the frame, sends it, waits for the answer
// frame, repeats on time-out, bad check values and repeat requests, and
// hands the PBX's CTI frames to the CTI hub.
#include "server/pbxlink/nvframer.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/sfl/sfl_sock.h"
#include "server/core/server_state.h"
#include "server/core/settings.h"
#include "server/core/text_log.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/pbxlink/job_common.h"
#include "server/pbxlink/media_msg.h"
#include "server/pbxlink/pbx_frame.h"

// The CTI manager empties its call tables when the framer leaves its
// device; it is linked in only when the CTI subsystem is part of the program.
void ctiman_flush() __attribute__((weak));

namespace {

constexpr const char* AGENT = "nvframer";
constexpr int REPEAT_LIMIT = 50;
// Times are in hundredths of a second: 1000 is ten seconds, 200 is two.
constexpr int REOPEN_DELAY_CS = 1000;
constexpr int QUIT_DELAY_CS = 200;
constexpr int REPROBE_DELAY_CS = 1000;
// Longest wait for the media transport's answer to 'I' and 'U'.
constexpr int LINK_ANSWER_TIMEOUT_CS = 3000;
constexpr std::size_t DEVICE_MAX = 63;

// Process-wide values.
int g_cti_state = 0;
// Set through nvframer_set_prot2_active. While it is 1, the protocol switch is told about traffic,
// and CTI writes are accepted on a connected line. A new connection and the end of a framer thread
// set it back to 0.
int g_prot2_active = 0;
bool g_serial_like = false;
bool g_active_mode = false;
nvframer_active_hook g_active_hook = nullptr;
void (*g_active_hook_plain)() = nullptr;

enum class kind { write, write_no_response, write_cti, brk, connect, disconnect, command };

// The write kinds use opcode, value and data; connect and command use text only. The requester is
// the queue that gets the answer.
struct request {
  kind k = kind::write;
  smt_qid requester;
  std::uint8_t opcode = 0;
  std::uint8_t value = 0;
  std::vector<std::uint8_t> data;
  std::string text;  // dial text or command text
};

// The phase decides what an alarm, a finished write or a link message means. Requests are started
// only in idle, and each waiting phase has to lead back there through finish_active or on_break,
// or the queue stands still.
enum class phase {
  await_device,
  connecting_socket,
  opening,
  retry_wait,
  probe_wait,  // a failed probe: the next one starts after a pause
  idle,
  await_write_ack,
  await_reply,
  await_send_ack,
  link_connect,
  command_pending,
  releasing,
  closing,
};

// State of one framer thread. While active is set, the front of requests is the one being served
// and must stay there until its requester has been answered, since the answer's destination is
// read from it.
struct framer_ctx {
  std::deque<request> requests;
  bool active = false;  // the first request is being served
  // Counts repeats caused by bad block numbers, bad check values and repeat requests; time-outs
  // are counted apart in timeout_repeats, with a limit of their own.
  int repeats = 0;
  int timeout_repeats = 0;
  std::uint8_t lead = 0, trail = 0;
  media_msg_reader reader;
  frame_collector frames;
  // Kept so that the same bytes can be sent again. CTI frames have their own buffer, because
  // otherwise one of them would replace the frame a later repeat has to send.
  std::vector<std::uint8_t> send_req;  // 'W' message of the last request frame
  std::vector<std::uint8_t> send_cti;  // 'W' message of the last CTI frame
  int reply_timeout_cs = 300;
  int max_timeout_repeats = 20;
  int sock = -1;
  std::uint8_t send_block = FRAME_FIRST_BLOCK;
  std::uint8_t last_rx = FRAME_NO_BLOCK;
  std::uint8_t connect_state = FRAMER_NOT_READY;
  std::uint8_t cause1 = 0, cause2 = 0;
  std::string device;
  bool serial_like = false;
  bool active_mode = false;
  bool passive_mode = false;
  bool capi_b = false;
  // Writes by other agents change owner even while the probe is running and they are refused.
  // saved_owner keeps the one from the opening of the link, and the probe's result goes to that
  // one.
  smt_qid owner, saved_owner, protswitch;
  bool prot2_confirmed = false;
  bool lost_logged = true;  // "device lost" is logged once per ready period
  phase ph = phase::await_device;
  int connect_attempt = 0;
  unsigned alarm_gen = 0;       // alarms of older generations are stale
  std::uint32_t write_tag = 0;  // tag of the write whose answer counts
};

framer_ctx& ctx(smt_thread* t) { return smt_context<framer_ctx>(t); }

void tell(smt_qid to, smt_thread* t, const char* event) {
  if (to.valid()) smt_event_post(to, t->queue, event, nullptr, 0);
}
void tell_nul(smt_qid to, smt_thread* t, const char* event) {
  static const std::uint8_t nul = 0;
  if (to.valid()) smt_event_post(to, t->queue, event, &nul, 1);
}

// A stored queue id is not enough: the switch counts as running only during a probe or while
// protocol 2 is active. Callers must therefore kill it before they change connect_state or
// g_prot2_active.
bool protswitch_runs(const framer_ctx& c) {
  return c.protswitch.valid() && (g_prot2_active || c.connect_state == FRAMER_PROBING);
}
void kill_protswitch(smt_thread* t) {
  framer_ctx& c = ctx(t);
  if (protswitch_runs(c)) tell_nul(c.protswitch, t, "KILL");
  c.protswitch = SMT_NO_QUEUE;
}

// Passive mode forces 0 even when the protocol was confirmed. Call it after every change of
// prot2_confirmed, since g_cti_state is only a copy that other code reads.
void recompute_cti_state(framer_ctx& c) {
  g_cti_state = c.passive_mode ? 0 : (c.prot2_confirmed ? 1 : 0);
  nv::log_printf("nvframer: cti_state=%i connect_state=%i\n", g_cti_state, c.connect_state);
  if (g_cti_state == 0) nvframer_set_always_on(0);
}

void reset_blocks(framer_ctx& c) {
  c.send_block = FRAME_FIRST_BLOCK;
  c.last_rx = FRAME_NO_BLOCK;
}

// The flush alone cannot take back an alarm event that is already in the thread's queue; raising
// the generation makes on_alarm ignore it.
void cancel_alarm(smt_thread* t) {
  ++ctx(t).alarm_gen;
  smt_timer_post_flush(t->queue);
}
// A thread has one alarm at a time, and arming replaces the earlier one. With alarm_gen at 7 the
// new tag is "TOKEN:8", and on_alarm accepts it only as long as the generation is still 8.
void arm_alarm(smt_thread* t, int cs) {
  framer_ctx& c = ctx(t);
  ++c.alarm_gen;
  smt_timer_post_flush(t->queue);
  char tag[32];
  std::snprintf(tag, sizeof tag, "TOKEN:%u", c.alarm_gen);
  smt_timer_post_alarm(t->queue, 0, cs, tag);
}

// Every write gets a new tag, so only the completion of the latest one moves the phase on in
// on_write_ok. Without a socket or without bytes nothing is posted, and no completion will follow.
void send_bytes(smt_thread* t, const std::vector<std::uint8_t>& bytes) {
  framer_ctx& c = ctx(t);
  if (c.sock < 0 || bytes.empty()) return;
  ++c.write_tag;
  smt_sock_post_write(t->queue, 0, c.sock, bytes.data(), bytes.size(), c.write_tag);
}

// Drops every request. Requesters still waiting for an answer are told that
// the device is not ready, so that no agent waits for an answer that will
// never come; skip is a queue that was told already.
void drop_all(smt_thread* t, smt_qid skip = SMT_NO_QUEUE) {
  framer_ctx& c = ctx(t);
  // One agent may have several requests queued but is told once. The protocol switch is left out,
  // as its end is handled separately.
  std::vector<smt_qid> told{skip};
  for (const request& r : c.requests) {
    bool seen = false;
    for (const smt_qid& q : told) seen = seen || q == r.requester;
    if (seen || r.requester == c.protswitch) continue;
    told.push_back(r.requester);
    tell(r.requester, t, "FRAMER_DEVICE_NOT_READY");
  }
  c.requests.clear();
  c.active = false;
}

// Once sock is -1, late events of the old connection fail the socket comparison in the handlers.
// The reader and the frame collector start empty, so half a message from the old link is not
// joined to the first bytes of the next.
void close_link(smt_thread* t) {
  framer_ctx& c = ctx(t);
  if (c.sock >= 0) {
    const bool alive = sfl_sock_is_open(c.sock);
    smt_sock_post_flush(c.sock);
    nv::log_printf("nvframer: closing connection %i (%s)\n", c.sock, alive ? "alive" : "dead");
    sfl_sock_close(c.sock);
    c.sock = -1;
  }
  c.reader = media_msg_reader();
  c.frames.clear();
}

// The switch must be killed before g_prot2_active is cleared, because protswitch_runs reads that
// value. The remaining requests are dropped without an answer; callers that owe one call drop_all
// first.
void end_thread(smt_thread* t) {
  framer_ctx& c = ctx(t);
  close_link(t);
  kill_protswitch(t);
  g_prot2_active = 0;
  smt_timer_post_flush(t->queue);
  c.requests.clear();
  smt_thread_end(t);
}

// ---------------------------------------------------------------------------
// Opening the link

void open_link(smt_thread* t) {
  // The media transport listens on the local machine one port above the server's base: base 8000
  // gives 8001. Attempt 1 leaves on_sock_failure one quick retry.
  framer_ctx& c = ctx(t);
  c.connect_state = FRAMER_NOT_READY;
  c.ph = phase::connecting_socket;
  c.connect_attempt = 1;
  const std::string port = std::to_string(nv::server().portbase + 1);
  smt_sock_post_connect(t->queue, 300, "127.0.0.1", port.c_str());
}

void schedule_reopen(smt_thread* t) {
  ctx(t).ph = phase::retry_wait;
  arm_alarm(t, REOPEN_DELAY_CS);
}

// A device that was ready is gone: said once, with the reason, until it is
// ready again.
void device_lost(framer_ctx& c, const char* reason) {
  // lost_logged starts as true and is cleared in on_prot2_ok, so a device that was not ready
  // before does not produce the message.
  if (c.lost_logged) return;
  c.lost_logged = true;
  link_oper_text("ERROR", "nvframer: device lost (%s)", reason);
}

// The link is gone or could not be opened.
void link_failure(smt_thread* t) {
  // The order matters. device_lost needs the phase that failed, and kill_protswitch needs the old
  // connect_state to see a running probe. The owner is told directly and then skipped in drop_all,
  // so it does not hear the same event twice. schedule_reopen comes last because it sets the new
  // phase and alarm.
  framer_ctx& c = ctx(t);
  device_lost(c, c.ph == phase::opening ? "the interface could not be opened" : "link to the media transport lost");
  kill_protswitch(t);
  c.connect_state = FRAMER_NOT_READY;
  c.prot2_confirmed = false;  // no CTI over a lost link
  tell(c.owner, t, "FRAMER_DEVICE_NOT_READY");
  link_oper_text("ERROR", "nvframer: error (un)initializing device");
  recompute_cti_state(c);
  drop_all(t, c.owner);
  close_link(t);
  schedule_reopen(t);
}

// The phase goes to idle so that the switch's own write requests can be served, while
// connect_state FRAMER_PROBING makes queue_request turn other agents away. Only PROT2_OK makes the
// device ready.
void start_probe(smt_thread* t) {
  framer_ctx& c = ctx(t);
  c.connect_state = FRAMER_PROBING;
  smt_thread* ps = smt_thread_new("nvprotswitch", "");
  if (!ps) {
    link_oper_text("ERROR", "nvframer: cannot start the protocol switch");
    link_failure(t);
    return;
  }
  c.protswitch = ps->queue;
  tell_nul(c.protswitch, t, "CHECK");
  c.ph = phase::idle;
}

void link_opened(smt_thread* t) {
  framer_ctx& c = ctx(t);
  cancel_alarm(t);
  c.saved_owner = c.owner;
  c.reply_timeout_cs = 300;
  // Probing uses a small limit: one send and five repeats with three seconds each give up after
  // about 18 seconds. on_prot2_ok sets the working values.
  c.max_timeout_repeats = 5;
  start_probe(t);
}

// Ignores a connection reported in any other phase. The link is not usable yet: 'I' names the
// device, and the transport's 'O' in dispatch_message leads on to link_opened. Any other link
// state message, or 30 seconds of silence, counts as a refusal.
void on_connect_ok(smt_thread* t) {
  framer_ctx& c = ctx(t);
  std::uint32_t sock = 0;
  if (c.ph != phase::connecting_socket || smt_event_unpack(t->event, "dqq", nullptr, &sock, nullptr) < 0) {
    return;
  }
  c.sock = static_cast<int>(sock);
  sfl_sock_set_nodelay(c.sock);
  smt_sock_post_readr(t->queue, 0, c.sock, 1024, 1);
  c.prot2_confirmed = false;
  nvframer_set_always_on(0);
  g_prot2_active = 0;
  c.ph = phase::opening;
  send_bytes(t, media_msg_open(c.device, nv::settings_get("device:flow_ctl", "0")));
  recompute_cti_state(c);
  arm_alarm(t, LINK_ANSWER_TIMEOUT_CS);
}

void open_refused(smt_thread* t) { link_failure(t); }

void on_arguments(smt_thread* t) {
  framer_ctx& c = ctx(t);
  std::string device;
  smt_event_unpack(t->event, "s", &device);
  if (c.ph != phase::await_device) {
    // The thread is asked to open a device again: leave the old one first.
    kill_protswitch(t);
    drop_all(t);
    close_link(t);
    cancel_alarm(t);
  }
  // The text is cut before it is searched, so a mark beyond the 63rd character has no effect. A
  // device such as "serial:x,a,y" is serial-like and in active mode.
  c.device = device.substr(0, DEVICE_MAX);
  c.owner = t->event->sender;
  // With -1 the test in on_alarm fails at once, so nothing would be repeated; link_opened sets a
  // real limit before the first request can be served.
  c.max_timeout_repeats = -1;
  c.serial_like = c.device.find("serial") != std::string::npos || c.device.find("xport") != std::string::npos;
  c.active_mode = c.device.find(",a,") != std::string::npos;
  c.passive_mode = c.device.find(",p,") != std::string::npos;
  c.capi_b = c.device.find("capi_b") != std::string::npos;
  g_serial_like = c.serial_like;
  g_active_mode = c.active_mode;
  open_link(t);
}

// ---------------------------------------------------------------------------
// Serving requests

void serve_next(smt_thread* t);

// The requester must have been answered before this call, because its request is removed here. The
// next request may already be sent when it returns, so callers must not rely on the old phase
// afterwards.
void finish_active(smt_thread* t) {
  framer_ctx& c = ctx(t);
  if (c.active && !c.requests.empty()) c.requests.pop_front();
  c.active = false;
  c.ph = phase::idle;
  cancel_alarm(t);
  serve_next(t);
}

// Builds the request frame (or the CTI frame) and sends it.
void send_frame_to_socket(smt_thread* t, std::uint8_t opcode, std::uint8_t value, const std::vector<std::uint8_t>& data,
                          bool cti) {
  // The local pool may be missing, in which case frame_send_block gets a null pointer. The block
  // number used here is the current one; the caller advances it afterwards with advance_block.
  framer_ctx& c = ctx(t);
  const cfg_pool* local = nv::server().pools ? cfgp_registry_find(nv::server().pools, "local") : nullptr;
  const std::uint8_t block = frame_send_block(opcode, c.send_block, local);
  std::vector<std::uint8_t>& buf = cti ? c.send_cti : c.send_req;
  buf = media_msg_write(frame_build(block, opcode, value, data.data(), data.size()));
  send_bytes(t, buf);
  // Lets the protocol switch know that the line was used. CTI frames are not reported.
  if (!cti && g_prot2_active && c.protswitch.valid()) tell_nul(c.protswitch, t, "DATA_SENT");
}

// A WRITE, WRITE_NO_RESPONSE or BREAK takes a block number even when its
// frame carries the fixed number of 'r' and 'w' frames (a 'w' keep-alive):
// the PBX counts it the same way. Only CTI writes and repeats take none.
void advance_block(framer_ctx& c) { c.send_block = frame_next_block(c.send_block); }

// Starts requests until one has to wait. That one sets a waiting phase and returns, and the event
// that ends the wait calls finish_active, which comes back here. A break and an empty command need
// no wait and go round the loop again.
void serve_next(smt_thread* t) {
  framer_ctx& c = ctx(t);
  while (c.ph == phase::idle && !c.requests.empty()) {
    request& r = c.requests.front();
    c.active = true;
    switch (r.k) {
      case kind::write:
        send_frame_to_socket(t, r.opcode, r.value, r.data, false);
        c.repeats = 0;
        c.timeout_repeats = 0;
        advance_block(c);
        // No alarm is armed yet: the reply time starts in on_write_ok, when the frame has left, so
        // a slow write does not shorten the wait for the PBX.
        c.ph = phase::await_write_ack;
        return;
      case kind::write_no_response:
        send_frame_to_socket(t, r.opcode, r.value, r.data, false);
        c.repeats = 0;
        advance_block(c);
        c.ph = phase::await_send_ack;
        return;
      case kind::write_cti:
        send_frame_to_socket(t, r.opcode, r.value, r.data, true);
        c.ph = phase::await_send_ack;
        return;
      case kind::brk: {
        send_frame_to_socket(t, r.opcode, r.value, r.data, false);
        c.repeats = 0;
        advance_block(c);
        // Copied before pop_front, since r refers into the queue and is gone after it.
        const smt_qid to = r.requester;
        c.requests.pop_front();
        c.active = false;
        tell_nul(to, t, "FRAMER_BREAK_CONF");
        continue;
      }
      case kind::connect:
      case kind::disconnect:
        send_bytes(t, r.k == kind::connect ? media_msg_connect(r.text) : media_msg_disconnect());
        c.ph = phase::link_connect;
        arm_alarm(t, FRAMER_CONNECT_TIMEOUT_CS);
        return;
      case kind::command: {
        // The first character becomes the message type: "P115200" is sent as 'P' with payload
        // "115200". An empty text cannot be sent and is answered with an error instead of blocking
        // the queue.
        std::vector<std::uint8_t> msg = media_msg_command(r.text);
        if (msg.empty()) {
          const smt_qid to = r.requester;
          c.requests.pop_front();
          c.active = false;
          tell(to, t, "FRAMER_COMMAND_ERROR");
          continue;
        }
        send_bytes(t, msg);
        c.ph = phase::command_pending;
        arm_alarm(t, FRAMER_COMMAND_TIMEOUT_CS);
        return;
      }
    }
  }
  if (c.requests.empty()) c.active = false;
}

bool is_request_event(const std::string& name) {
  return name == "WRITE" || name == "WRITE_NO_RESPONSE" || name == "WRITE_CTI" || name == "CONNECT" ||
         name == "COMMAND";
}

bool link_usable(const framer_ctx& c) { return c.ph != phase::releasing && c.ph != phase::closing && c.sock >= 0; }

// Queues one request event (WRITE, WRITE_NO_RESPONSE, WRITE_CTI, CONNECT,
// COMMAND). Returns false when it was answered or dropped at once.
bool queue_request(smt_thread* t, const smt_event& ev) {
  framer_ctx& c = ctx(t);
  const smt_qid from = ev.sender;
  // The protocol switch may send while the device is being probed; requests of all other senders
  // are refused until on_prot2_ok sets the state to ready.
  const bool from_switch = from == c.protswitch && c.protswitch.valid();
  request r;
  r.requester = from;
  const bool not_ready = c.connect_state == FRAMER_NOT_READY || c.connect_state == FRAMER_PROBING;
  if (ev.name == "CONNECT") {
    std::uint8_t mode = 0;
    std::string dial;
    sfl_exdr_unpack(ev.body.data(), ev.body.size(), "bs", &mode, &dial);
    if ((not_ready && !from_switch) || !link_usable(c)) {
      nv::log_printf("nvframer: connect_request (%i) in state %i rejected\n", mode, c.connect_state);
      tell(from, t, "FRAMER_DEVICE_NOT_READY");
      return false;
    }
    // Mode 1 dials; every other value hangs up.
    r.k = mode == 1 ? kind::connect : kind::disconnect;
    r.text = dial;
    // With nothing in service, requests still queued belong to the time before the line change and
    // are answered with FRAMER_DEVICE_NOT_READY.
    if (c.ph == phase::idle && !c.active) drop_all(t);
    c.reader = media_msg_reader();
    c.frames.clear();
    c.requests.push_back(std::move(r));
    return true;
  }
  if (ev.name == "COMMAND") {
    std::string text;
    sfl_exdr_unpack(ev.body.data(), ev.body.size(), "s", &text);
    // The two refusals differ: a missing or closing link gives FRAMER_DEVICE_ERROR, a device that
    // is not ready yet gives FRAMER_DEVICE_NOT_READY.
    if (!link_usable(c)) {
      tell(from, t, "FRAMER_DEVICE_ERROR");
      return false;
    }
    if (not_ready && !from_switch) {
      tell(from, t, "FRAMER_DEVICE_NOT_READY");
      return false;
    }
    // A command that arrives while a request is served waits its turn.
    r.k = kind::command;
    r.text = text;
    c.requests.push_back(std::move(r));
    return true;
  }
  std::uint16_t length = 0;
  if (sfl_exdr_unpack(ev.body.data(), ev.body.size(), "bbmMq", &r.opcode, &r.value, &length, &r.data, nullptr) < 0 ||
      r.data.empty()) {
    // A request without data is the sender's fault; it is refused, the
    // link stays as it is.
    nv::log_printf("nvframer: request %s without data refused\n", ev.name.c_str());
    tell(from, t, "FRAMER_DEVICE_ERROR");
    return false;
  }
  if (ev.name == "WRITE_CTI") {
    r.k = kind::write_cti;
    // Such CTI writes are dropped without an answer, so the sender must not wait for one.
    if (c.capi_b || (!g_prot2_active && c.connect_state == FRAMER_CONNECTED)) return false;
  } else {
    r.k = ev.name == "WRITE" ? kind::write : kind::write_no_response;
    if (!from_switch) c.owner = from;
  }
  if ((not_ready && !from_switch) || !link_usable(c)) {
    nv::log_printf("nvframer: accepting only write requests from prob\n");
    tell(from, t, "FRAMER_DEVICE_NOT_READY");
    return false;
  }
  c.requests.push_back(std::move(r));
  return true;
}

// While another request is being served the new one just waits in the queue; finish_active will
// reach it.
void on_request(smt_thread* t) {
  framer_ctx& c = ctx(t);
  if (!queue_request(t, *t->event)) return;
  if (c.ph != phase::idle || c.active) return;
  // Collect every request that waits in the queue, then send them back to back.
  while (smt_event* ev = smt_event_next(t)) {
    // Stops at the first event of another kind, so a BREAK or QUIT between two writes keeps its
    // place in the order.
    if (!is_request_event(ev->name)) break;
    smt_event* taken = smt_event_take(t, ev);
    queue_request(t, *taken);
    smt_event_free(taken);
  }
  serve_next(t);
}

// The request being served is dropped without an answer to its requester; the sender of the break
// gets FRAMER_BREAK_CONF. On a connected line a break frame goes out ahead of everything queued,
// and serve_next confirms it once it is handed to the socket; otherwise the confirmation is sent
// directly.
void on_break(smt_thread* t) {
  framer_ctx& c = ctx(t);
  const smt_qid from = t->event->sender;
  if (from != c.protswitch) c.owner = from;
  cancel_alarm(t);
  if (c.active && !c.requests.empty()) c.requests.pop_front();
  c.active = false;
  const bool waiting = c.ph == phase::await_write_ack || c.ph == phase::await_reply || c.ph == phase::await_send_ack ||
                       c.ph == phase::link_connect || c.ph == phase::command_pending;
  if (waiting) c.ph = phase::idle;
  if (c.connect_state == FRAMER_CONNECTED && c.ph == phase::idle && c.sock >= 0) {
    request r;
    r.k = kind::brk;
    r.requester = from;
    r.opcode = FRAME_OP_BREAK;
    r.value = 1;
    r.data = {0x00};
    c.requests.push_front(std::move(r));
    serve_next(t);
    return;
  }
  tell_nul(from, t, "FRAMER_BREAK_CONF");
  if (c.ph == phase::idle) serve_next(t);
}

// ---------------------------------------------------------------------------
// Receiving

void give_up_request(smt_thread* t) {
  // The requester is told first, because finish_active removes the request that holds its queue.
  framer_ctx& c = ctx(t);
  if (c.active && !c.requests.empty()) tell(c.requests.front().requester, t, "FRAMER_TIMEOUT");
  finish_active(t);
}

bool active_is(const framer_ctx& c, kind k) { return c.active && !c.requests.empty() && c.requests.front().k == k; }

// One more repeat of the request's frame; at the limit the request fails.
void repeat_or_give_up(smt_thread* t) {
  framer_ctx& c = ctx(t);
  ++c.repeats;
  // Counting comes before the test: counts 1 to 49 send the frame again, and the 50th gives up
  // with FRAMER_TIMEOUT. A valid answer or a new request sets the count back to 0.
  if (c.repeats < REPEAT_LIMIT) {
    nv::log_printf("nvframer: fcs/blocknum repeat %i\n", c.repeats);
    send_bytes(t, c.send_req);
    // Back to waiting for the write, so that on_write_ok starts a fresh reply time for the
    // repeated frame.
    if (active_is(c, kind::write)) c.ph = phase::await_write_ack;
    return;
  }
  give_up_request(t);
}

// Checks in a fixed order: block number, check value, then opcode. Only a frame that passes the
// first two may be taken as an answer or change last_rx. Frames the PBX sends on its own are
// handled without touching the request in service.
void accept_frame(smt_thread* t, const frame_in& f) {
  framer_ctx& c = ctx(t);
  const std::uint8_t opcode = f.opcode();
  nv::log_printf("nvframer: opcode %.2x -- CBN: l:%.2x 1: %.2x 2: %.2x\n", opcode, c.last_rx, f.lead, f.trail);
  c.lead = f.lead;
  c.trail = f.trail;
  const frame_block_result br =
      frame_check_block(c.last_rx, f.lead, f.trail, opcode, c.connect_state == FRAMER_PROBING);
  if (br == frame_block_result::probing) nv::log_printf("nvframer: nvprotswitch mode, blocknum ignored: %x\n", f.lead);
  if (br == frame_block_result::invalid) {
    nv::log_printf("nvframer: blocknum invalid: %x\n", f.lead);
    if (active_is(c, kind::write))
      repeat_or_give_up(t);
    else if (!c.active && c.ph == phase::idle)
      serve_next(t);
    return;
  }
  if (!frame_check_ok(f)) {
    nv::log_printf("nvframer: fcs error\n");
    // Only a waiting write has a reason to ask for the frame again; otherwise the damaged frame is
    // simply dropped.
    if (!active_is(c, kind::write)) return;
    ++c.repeats;
    if (c.repeats >= REPEAT_LIMIT) {
      give_up_request(t);
      return;
    }
    nv::log_printf("nvframer: fcs/blocknum repeat %i\n", c.repeats);
    // The repeat request takes the place of the request's frame.
    const std::uint8_t block = c.send_block;
    // Since send_req now holds the repeat request, a later time-out sends this frame again and not
    // the original one. It uses up a block number like a normal request, which is why send_block
    // moves on.
    c.send_req = media_msg_write(frame_build(block, FRAME_OP_REPEAT, 1, nullptr, 0));
    send_bytes(t, c.send_req);
    c.send_block = frame_next_block(c.send_block);
    c.ph = phase::await_write_ack;
    return;
  }
  if (g_prot2_active && opcode != FRAME_OP_X && c.protswitch.valid()) tell_nul(c.protswitch, t, "DATA_RECEIVED");
  switch (opcode) {
    case FRAME_OP_CONFIG_CHANGED: nv::log_printf("nvframer: received config-change opcode!\n"); return;
    case FRAME_OP_CTI: nvframer_post_cti_signal(f.value(), f.data(), f.data_length()); return;
    case FRAME_OP_W:
    case FRAME_OP_X: return;
    case FRAME_OP_REPEAT:
      c.last_rx = f.lead;
      // Empty until the first request frame has been built, so there is nothing to repeat.
      if (c.send_req.empty()) return;
      repeat_or_give_up(t);
      return;
    default: break;
  }
  // An answer also counts in await_write_ack, because the PBX's frame can be processed before the
  // event that reports our own write as done.
  if (active_is(c, kind::write) && (c.ph == phase::await_reply || c.ph == phase::await_write_ack)) {
    c.last_rx = f.lead;
    const smt_qid to = c.requests.front().requester;
    const std::uint16_t n = static_cast<std::uint16_t>(f.data_length());
    // Sent before finish_active, which removes the request and may already send the next one.
    smt_event_send(to, t->queue, "FRAMER_READ_OK", "bbmM", opcode, f.value(), n, f.data());
    c.repeats = 0;
    finish_active(t);
    return;
  }
  nv::log_printf("nvframer: no active request for received frame\n");
}

// While the framer waits for a link message, PBX frames stay in the collector. handle_link_state
// fetches them as soon as that wait is over.
bool frames_parsed_now(const framer_ctx& c) {
  return c.ph != phase::link_connect && c.ph != phase::command_pending && c.ph != phase::opening &&
         c.ph != phase::releasing && c.ph != phase::connecting_socket;
}

void extract_frames(smt_thread* t) {
  framer_ctx& c = ctx(t);
  frame_in f;
  while (frames_parsed_now(c) && c.frames.next(f)) {
    accept_frame(t, f);
    if (smt_thread_of(t->queue) == nullptr) return;
  }
}

// The owner gets its own result first and is then skipped in drop_all, while the others hear that
// the device is not ready. The thread ends in both cases, so t must not be used after this call.
void release_done(smt_thread* t, bool ok) {
  framer_ctx& c = ctx(t);
  if (ok) {
    c.connect_state = FRAMER_READY;
    link_oper_text("ERROR", "nvframer: device ready");
    tell(c.owner, t, "FRAMER_DEVICE_OK");
  } else {
    c.connect_state = FRAMER_NOT_READY;
    tell(c.owner, t, "FRAMER_DEVICE_FAILURE");
  }
  recompute_cti_state(c);
  drop_all(t, c.owner);
  end_thread(t);
}

// Assigns a link message to the request at the front. 'O' answers only a command. A command that
// gets neither 'O', 'C' nor 'D' has failed. In all other cases the requester receives the new
// state and the two cause bytes. Apart from an 'O' that is ignored, each message ends the request,
// even a write waiting for its reply.
void handle_link_state(smt_thread* t, const media_link_message& m) {
  framer_ctx& c = ctx(t);
  if (c.active && !c.requests.empty()) {
    request& r = c.requests.front();
    const smt_qid to = r.requester;
    const bool cmd = r.k == kind::command;
    if (m.type == 'O') {
      if (!cmd) return;  // only a command is answered 'O'
      tell(to, t, "FRAMER_COMMAND_OK");
    } else if (cmd && m.type != 'C' && m.type != 'D') {
      tell(to, t, "FRAMER_COMMAND_ERROR");
    } else {
      if (c.ph != phase::link_connect && !cmd) nv::log_printf("nvframer: connect state: %i\n", c.connect_state);
      smt_event_send(to, t->queue, "FRAMER_CONNECT_STATE", "bbb", c.connect_state, c.cause1, c.cause2);
      if (m.type == 'C' || m.type == 'D') recompute_cti_state(c);
    }
    finish_active(t);
    // Frames held back during a connect or command phase are examined now, because no further read
    // may come to trigger it.
    extract_frames(t);
    return;
  }
  if (m.type != 'O') nv::log_printf("nvframer: no active request for connect state\n");
}

// 'R' carries raw PBX bytes, and a frame may be spread over several of them, so they go through
// the collector. The other types update connect_state before the phase is looked at, so that
// handle_link_state reports the new state.
void dispatch_message(smt_thread* t, const media_link_message& m) {
  framer_ctx& c = ctx(t);
  if (m.type == 'R') {
    c.frames.append(m.payload.data(), m.payload.size());
    extract_frames(t);
    return;
  }
  switch (m.type) {
    case 'C': c.connect_state = FRAMER_CONNECTED; break;
    case 'D':
      c.connect_state = FRAMER_READY;
      // A disconnect that comes while a connect or disconnect is being served is an expected
      // result and is not logged as a lost device.
      if (c.prot2_confirmed && !active_is(c, kind::connect) && !active_is(c, kind::disconnect))
        device_lost(c, "the interface reported a disconnect");
      break;
    case 'E':
      c.connect_state = FRAMER_ERROR;
      media_msg_error_causes(m, c.cause1, c.cause2);
      break;
    default: break;
  }
  switch (c.ph) {
    case phase::opening:
      if (m.type == 'O')
        link_opened(t);
      else
        open_refused(t);
      return;
    case phase::releasing: release_done(t, m.type == 'O'); return;
    default: handle_link_state(t, m);
  }
}

// One read can hold several messages or only part of one, so the reader is emptied in a loop. A
// zero length is skipped, and reading goes on behind it.
void on_read_ok(smt_thread* t) {
  framer_ctx& c = ctx(t);
  std::uint32_t sock = 0;
  std::vector<std::uint8_t> bytes;
  if (smt_event_unpack(t->event, "dqmMq", nullptr, &sock, nullptr, &bytes, nullptr) < 0) return;
  if (static_cast<int>(sock) != c.sock) return;
  const bool waiting = c.ph == phase::await_reply;
  // The alarm is stopped while the bytes are processed and armed again below with the full time if
  // the reply is still due. Each read therefore extends the wait, and a long answer in pieces does
  // not time out halfway.
  if (waiting) cancel_alarm(t);
  c.reader.append(bytes.data(), bytes.size());
  media_link_message m;
  for (;;) {
    const media_msg_reader::result r = c.reader.next(m);
    if (r == media_msg_reader::result::none) break;
    if (r == media_msg_reader::result::malformed) continue;
    dispatch_message(t, m);
    // A message can end the thread through release_done or close the link through link_failure;
    // after that neither the context nor the reader may be used for this connection.
    if (smt_thread_of(t->queue) == nullptr || c.sock < 0) return;
  }
  if (c.ph == phase::await_reply && waiting) arm_alarm(t, c.reply_timeout_cs);
}

void on_write_ok(smt_thread* t) {
  framer_ctx& c = ctx(t);
  std::uint32_t sock = 0, tag = 0;
  if (smt_event_unpack(t->event, "dqq", nullptr, &sock, &tag) < 0) return;
  // After a repeat, the completion of the earlier write may still arrive: with write_tag at 8, a
  // completion tagged 7 is ignored.
  if (static_cast<int>(sock) != c.sock || tag != c.write_tag) return;
  if (c.ph == phase::await_write_ack) {
    c.ph = phase::await_reply;
    arm_alarm(t, c.reply_timeout_cs);
  } else if (c.ph == phase::await_send_ack) {
    finish_active(t);
  }
}

// A failed connect is tried once more after one second and only then treated as a link failure.
// Later failures count only for the current socket. During a release they mean that it failed, and
// while closing the running alarm finishes the job.
void on_sock_failure(smt_thread* t) {
  framer_ctx& c = ctx(t);
  std::uint32_t sock = 0;
  std::string text;
  smt_event_unpack(t->event, "dqq", nullptr, &sock, nullptr);
  if (t->event->name == "SOCK_ERROR") smt_event_unpack(t->event, "dqqs", nullptr, nullptr, nullptr, &text);
  if (c.ph == phase::connecting_socket) {
    if (c.connect_attempt == 1) {
      c.connect_attempt = 2;
      arm_alarm(t, 100);
      return;
    }
    nv::log_printf("nvframer: could not open connection: %s\n", text.c_str());
    link_failure(t);
    return;
  }
  if (c.sock < 0 || static_cast<int>(sock) != c.sock) return;
  if (c.ph == phase::releasing) {
    release_done(t, false);
    return;
  }
  if (c.ph == phase::closing) return;
  link_failure(t);
}

// An alarm has no meaning of its own: the phase tells what was being waited for. The tag
// comparison drops alarms that were cancelled or replaced after they had been queued.
void on_alarm(smt_thread* t) {
  framer_ctx& c = ctx(t);
  std::string tag;
  smt_event_unpack(t->event, "s", &tag);
  char want[32];
  std::snprintf(want, sizeof want, "TOKEN:%u", c.alarm_gen);
  if (tag != want) return;
  switch (c.ph) {
    case phase::retry_wait:
      reset_blocks(c);
      open_link(t);
      return;
    case phase::probe_wait: start_probe(t); return;
    case phase::connecting_socket: {
      const std::string port = std::to_string(nv::server().portbase + 1);
      smt_sock_post_connect(t->queue, 300, "127.0.0.1", port.c_str());
      return;
    }
    case phase::opening: open_refused(t); return;
    case phase::await_reply:
      // The same bytes go out again with the same block number, so send_block is not advanced.
      // Counting starts at 0, so a limit of 20 allows 20 repeats after the first send.
      if (c.active && c.timeout_repeats < c.max_timeout_repeats) {
        nv::log_printf("nvframer: timeout repeat %i\n", c.timeout_repeats);
        send_bytes(t, c.send_req);
        ++c.timeout_repeats;
        c.ph = phase::await_write_ack;
        return;
      }
      give_up_request(t);
      return;
    case phase::link_connect:
    case phase::command_pending: give_up_request(t); return;
    case phase::releasing: release_done(t, false); return;
    // The pause after a QUIT that could not be released in the normal way is over; the owner is
    // told that the device is closed and the thread ends.
    case phase::closing:
      tell(c.owner, t, "FRAMER_DEVICE_OK");
      drop_all(t, c.owner);
      end_thread(t);
      return;
    default: return;
  }
}

// ---------------------------------------------------------------------------
// Protocol switch answers, quitting

void on_prot2_ok(smt_thread* t) {
  framer_ctx& c = ctx(t);
  // A late answer of a switch that was given up, or one that comes after the link was closed, must
  // not make the device ready.
  if (c.connect_state != FRAMER_PROBING || c.sock < 0) return;
  c.prot2_confirmed = true;
  // A request without any answer fails after the first send and all repeats: 21 waits of 3
  // seconds, 63 seconds, or with capi_b 51 waits of 0.8 seconds, about 41 seconds.
  c.reply_timeout_cs = c.capi_b ? 80 : 300;
  c.max_timeout_repeats = c.capi_b ? 50 : 20;
  c.owner = c.saved_owner;
  recompute_cti_state(c);
  if (c.active_mode) {
    // The hooks run before the state becomes ready and before the owner is told.
    if (g_active_hook) g_active_hook(t);
    if (g_active_hook_plain) g_active_hook_plain();
  }
  c.connect_state = FRAMER_READY;
  c.lost_logged = false;
  link_oper_text("ERROR", "nvframer: device ready");
  tell(c.owner, t, "FRAMER_DEVICE_OK");
}

void on_prot2_error(smt_thread* t) {
  framer_ctx& c = ctx(t);
  if (c.sock < 0 || c.ph == phase::releasing || c.ph == phase::closing) return;
  c.requests.clear();
  c.active = false;
  cancel_alarm(t);
  c.ph = phase::idle;
  if (t->event->name == "PROT2_ERROR") c.prot2_confirmed = false;
  device_lost(c, "the PBX does not answer the protocol");
  // Put back before the event is sent, because a refused write of another agent may have changed
  // the owner during the probe.
  c.owner = c.saved_owner;
  c.connect_state = FRAMER_NOT_READY;
  tell(c.owner, t, "FRAMER_DEVICE_NOT_READY");
  link_oper_text("ERROR", "nvframer: error (un)initializing device");
  c.saved_owner = c.owner;
  // Both sides of the block check start over with the next probe; old numbers would make its first
  // frames look out of order.
  reset_blocks(c);
  c.protswitch = SMT_NO_QUEUE;
  // The next probe starts after a pause, so that a PBX that refuses every
  // probe is not asked again and again without end.
  c.ph = phase::probe_wait;
  arm_alarm(t, REPROBE_DELAY_CS);
}

void on_prot2_probe(smt_thread* t) {
  tell(ctx(t).owner, t, "FRAMER_PROBE_PROT2");
  nv::log_printf("nvframer: probing prob2\n");
}

// The link itself is closed here, unlike after a failed probe, and is opened again after ten
// seconds. The front requester is told first and remembered, so that drop_all does not tell it a
// second time.
void on_prot2_receive_timeout(smt_thread* t) {
  framer_ctx& c = ctx(t);
  if (c.sock < 0) return;
  c.protswitch = SMT_NO_QUEUE;  // it ends by itself
  device_lost(c, "the PBX stopped answering");
  close_link(t);
  smt_qid told = SMT_NO_QUEUE;
  if (c.active && !c.requests.empty()) {
    told = c.requests.front().requester;
    tell(told, t, "FRAMER_DEVICE_NOT_READY");
  }
  c.connect_state = FRAMER_NOT_READY;
  c.prot2_confirmed = false;
  recompute_cti_state(c);
  drop_all(t, told);
  schedule_reopen(t);
}

void on_reset_blocknum(smt_thread* t) { reset_blocks(ctx(t)); }

// An idle framer with an open link says 'U' and waits up to 30 seconds for the transport's answer.
// In any other state the link is closed at once and the owner is told after two seconds. A second
// QUIT during either wait changes only who receives the answer.
void on_quit(smt_thread* t) {
  framer_ctx& c = ctx(t);
  kill_protswitch(t);
  c.owner = t->event->sender;
  // The symbol is weak, so its address is null in a program without the CTI subsystem.
  if (ctiman_flush) ctiman_flush();
  if (c.ph == phase::idle && !c.active && c.sock >= 0) {
    c.requests.clear();
    c.ph = phase::releasing;
    send_bytes(t, media_msg_release());
    arm_alarm(t, LINK_ANSWER_TIMEOUT_CS);
    return;
  }
  if (c.ph == phase::releasing || c.ph == phase::closing) return;
  close_link(t);
  c.ph = phase::closing;
  arm_alarm(t, QUIT_DELAY_CS);
}

// Unlike a quit, this answers nobody: requests are discarded and the thread ends at once.
void on_shutdown(smt_thread* t) {
  ctx(t).requests.clear();
  end_thread(t);
}

const smt_dialog framer_dialog{.states = {{"main",
                                           {
                                               {"ARGUMENTS", {on_arguments}, ""},
                                               {"REQUEST", {on_request}, ""},
                                               {"BREAK", {on_break}, ""},
                                               {"QUIT", {on_quit}, ""},
                                               {"RESET_BLOCKNUM", {on_reset_blocknum}, ""},
                                               {"SOCK_CONNECT_OK", {on_connect_ok}, ""},
                                               {"SOCK_READ_OK", {on_read_ok}, ""},
                                               {"SOCK_WRITE_OK", {on_write_ok}, ""},
                                               {"SOCK_FAILURE", {on_sock_failure}, ""},
                                               {"TIME_ALARM", {on_alarm}, ""},
                                               {"PROT2_OK", {on_prot2_ok}, ""},
                                               {{"PROT2_ERROR", "PROT2_FATAL_ERROR"}, {on_prot2_error}, ""},
                                               {"PROT2_PROBE", {on_prot2_probe}, ""},
                                               {"PROT2_RECEIVE_TIMEOUT", {on_prot2_receive_timeout}, ""},
                                               {"SHUTDOWN", {on_shutdown}, ""},
                                           }}}};

}  // namespace

// ---------------------------------------------------------------------------
// Public functions

int nvframer_init() {
  // Repeated calls are harmless: an agent that exists already is left as it is.
  if (smt_agent_find(AGENT)) return 0;
  smt_agent* a = smt_agent_new(AGENT);
  if (!a) return -1;
  a->priority = 202;
  smt_agent_context<framer_ctx>(a);
  if (!smt_agent_dialog(a, framer_dialog)) return -1;
  smt_method_add(a, "SHUTDOWN", nullptr, 255);
  smt_method_add(a, "ARGUMENTS", nullptr, 0);
  // These five share one handler under the name REQUEST, but the event keeps its own name, by
  // which queue_request tells them apart. The socket failures below are grouped in the same way.
  for (const char* m : {"WRITE", "WRITE_NO_RESPONSE", "WRITE_CTI", "CONNECT", "COMMAND"})
    smt_method_add(a, m, "REQUEST", 0);
  for (const char* m :
       {"RESET_BLOCKNUM", "BREAK", "QUIT", "SOCK_CONNECT_OK", "SOCK_WRITE_OK", "SOCK_READ_OK", "PROT2_OK",
        "PROT2_ERROR", "PROT2_FATAL_ERROR", "PROT2_PROBE", "PROT2_RECEIVE_TIMEOUT", "TIME_ALARM"})
    smt_method_add(a, m, nullptr, 0);
  for (const char* m : {"SOCK_ERROR", "SOCK_CLOSED", "SOCK_TIMEOUT"}) smt_method_add(a, m, "SOCK_FAILURE", 0);
  smt_sock_agent_start();
  smt_oper_agent_start();
  smt_log_agent_start();
  smt_timer_agent_start();
  return nvprotswitch_init();
}

// Returns 1 once the thread is started, not when the device is open. The caller becomes the owner
// as sender of ARGUMENTS and learns the outcome later through FRAMER_DEVICE_OK or
// FRAMER_DEVICE_NOT_READY.
int nvframer_create(smt_thread* caller, const char* name, const char* device, smt_qid* framer) {
  if (!smt_agent_find(AGENT)) return 0;
  smt_thread* t = smt_thread_new(AGENT, name ? name : "");
  if (!t) return 0;
  if (framer) *framer = t->queue;
  smt_event_send(t->queue, caller ? caller->queue : SMT_NO_QUEUE, "ARGUMENTS", "s", device ? device : "");
  return 1;
}

// Returns 0 when no framer has this name. Otherwise the result comes later as FRAMER_DEVICE_OK or
// FRAMER_DEVICE_FAILURE, so the caller has to wait for the event.
int nvframer_quit(smt_thread* caller, const char* name) {
  smt_thread* t = smt_thread_find(AGENT, name ? name : "");
  if (!t) return 0;
  smt_event_post(t->queue, caller ? caller->queue : SMT_NO_QUEUE, "QUIT", nullptr, 0);
  return 1;
}

int nvframer_write(smt_thread* caller, smt_qid framer, std::uint8_t opcode, std::uint8_t value, std::uint16_t length,
                   const void* data, bool reply_wanted) {
  // The layout must match the unpacking in queue_request. At least one data byte is needed, or the
  // framer answers FRAMER_DEVICE_ERROR. Without reply_wanted a successful send is not reported to
  // the caller.
  return smt_event_send(framer, caller ? caller->queue : SMT_NO_QUEUE, reply_wanted ? "WRITE" : "WRITE_NO_RESPONSE",
                        "bbmMq", opcode, value, length, data, 0);
}

int nvframer_write_cti(smt_thread* caller, smt_qid framer, std::uint8_t opcode, std::uint8_t value,
                       std::uint16_t length, const void* data) {
  return smt_event_send(framer, caller ? caller->queue : SMT_NO_QUEUE, "WRITE_CTI", "bbmMq", opcode, value, length,
                        data, 0);
}

int nvframer_connect(smt_thread* caller, smt_qid framer, std::uint8_t mode, const char* dial) {
  return smt_event_send(framer, caller ? caller->queue : SMT_NO_QUEUE, "CONNECT", "bs", mode, dial ? dial : "");
}

int nvframer_break(smt_thread* caller, smt_qid framer) {
  static const std::uint8_t zero = 0;
  // on_break uses only the sender of this event and builds the frame's contents itself.
  return smt_event_send(framer, caller ? caller->queue : SMT_NO_QUEUE, "BREAK", "bbmMq", FRAME_OP_BREAK, 1, 1, &zero,
                        0);
}

int nvframer_command(smt_thread* caller, smt_qid framer, const char* text) {
  return smt_event_send(framer, caller ? caller->queue : SMT_NO_QUEUE, "COMMAND", "s", text ? text : "");
}

int nvframer_cti_state() { return g_cti_state; }
bool nvframer_device_serial_like() { return g_serial_like; }
bool nvframer_device_active_mode() { return g_active_mode; }
int nvframer_prot2_active() { return g_prot2_active; }
void nvframer_set_prot2_active(int on) { g_prot2_active = on ? 1 : 0; }
int nvframer_always_on() { return 0; }
void nvframer_set_always_on(int) { nv::log_printf("nvframer: always_on=%i\n", nvframer_always_on()); }
void nvframer_set_active_hook(nvframer_active_hook hook) { g_active_hook = hook; }
void nvframer_set_active_hook(void (*hook)()) { g_active_hook_plain = hook; }

// A signal is dropped when no CTI hub is running. It is sent without a sender, so the hub has no
// queue to answer to.
void nvframer_post_cti_signal(std::uint8_t value, const std::uint8_t* data, std::size_t length) {
  smt_qid hub = smt_queue_of("nvcti", "");
  if (!hub.valid()) return;
  // The whole data block goes to the hub (a 16-bit length), so that a
  // signal of more than 255 bytes loses none of its records.
  if (length > 0xFFFF) length = 0xFFFF;
  smt_event_send(hub, SMT_NO_QUEUE, "FRAMER_CTI_SIGNAL", "bmM", value, length, data);
}
