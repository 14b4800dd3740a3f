// The job agent "job_set_w": writes a configuration pool to the PBX. It
// works on a snapshot of the pool, selects the elements to send (only the
// changed ones with "dirty", all otherwise, never the marked ones), checks
// that every one fits a frame before anything is sent, packs them in key
// order into frames of a fixed budget, sends the frames one by one, closes
// the write and then clears the change flags of what was sent.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "server/core/lang_file.h"
#include "server/core/server_state.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/pbxlink/job_agent.h"
#include "server/pbxlink/nvframer.h"
#include "server/pbxlink/pbx_frame.h"
#include "server/pbxlink/pbxlink_log.h"

namespace {

// A frame's records may take this much, counting escapes and overhead.
constexpr std::size_t FRAME_BUDGET = 97;
constexpr std::size_t RECORD_OVERHEAD = 8;

enum class stage { walking, frame_answer, closing };

struct pool_deleter {
  void operator()(cfg_pool* p) const { cfgp_free(p); }
};

struct set_w_ctx : job_ctx_base {
  std::string pool_name;
  std::unique_ptr<cfg_pool, pool_deleter> copy;
  int dirty = 0, direct = 0;
  int frames_expected = 0, frames_sent = 0;
  std::vector<const cfg_data*> order;  // selected elements of the copy, in key order
  std::size_t cursor = 0;
  std::vector<std::uint8_t> frame;
  std::size_t escapes = 0;
  int records = 0;
  stage at = stage::walking;
};

set_w_ctx& ctx(smt_thread* t) { return smt_context<set_w_ctx>(t); }

bool selected(const set_w_ctx& c, const cfg_data* e) {
  if (e->flags & CFG_MARKED) return false;
  return (e->flags & (CFG_CHANGED | CFG_OUTSIDE)) || !c.dirty;
}

// Bytes of the element's record head and data that the frame codec escapes.
std::size_t escape_count(const cfg_data* e) {
  const std::uint8_t head[4] = {e->module, e->element, static_cast<std::uint8_t>(e->index & 0xFF),
                                static_cast<std::uint8_t>(e->index >> 8)};
  return frame_escape_count(head, 4) + frame_escape_count(e->data(), e->length);
}

bool fits(std::size_t length, std::size_t e, std::size_t escapes, std::size_t bytes) {
  return length + e + escapes + bytes + RECORD_OVERHEAD <= FRAME_BUDGET;
}

void parse(set_w_ctx& c, std::string args) {
  const std::size_t comma = args.find(',');
  if (comma != std::string::npos) args[comma] = ' ';
  const std::size_t b = args.find(' ');
  c.pool_name = args.substr(0, b);
  const std::string rest = b == std::string::npos ? std::string() : args.substr(b + 1);
  c.dirty = rest.find("dirty") != std::string::npos;
  c.direct = rest.find("direct=1") != std::string::npos;
}

void send_end(smt_thread* t) {
  set_w_ctx& c = ctx(t);
  c.at = stage::closing;
  job_send_one(t, c, c.direct ? 31 : 18);
}

void send_frame(smt_thread* t) {
  set_w_ctx& c = ctx(t);
  ++c.frames_sent;
  job_progress(t, c, c.frames_sent, -1, -1, "");
  pbxlink_log("job_set_w: sending frame %i bytes\n", static_cast<int>(c.frame.size()));
  nvframer_write(t, c.framer, c.direct ? 26 : 17, static_cast<std::uint8_t>(c.records),
                 static_cast<std::uint16_t>(c.frame.size()), c.frame.data(), true);
  c.frame.clear();
  c.escapes = 0;
  c.records = 0;
  c.at = stage::frame_answer;
}

void append(set_w_ctx& c, const cfg_data* e, std::size_t esc) {
  c.frame.push_back(static_cast<std::uint8_t>(e->length + 4));
  c.frame.push_back(e->module);
  c.frame.push_back(e->element);
  c.frame.push_back(static_cast<std::uint8_t>(e->index & 0xFF));
  c.frame.push_back(static_cast<std::uint8_t>(e->index >> 8));
  c.frame.insert(c.frame.end(), e->data(), e->data() + e->length);
  c.escapes += esc;
  ++c.records;
  pbxlink_log("job_set_w: pack %i %i %i [%i + %i] (frame now %i bytes)\n", e->module, e->element, e->index, e->length,
              static_cast<int>(esc), static_cast<int>(c.frame.size()));
}

// Packs elements until a frame has to go; then waits for its answer.
void walk(smt_thread* t) {
  set_w_ctx& c = ctx(t);
  c.at = stage::walking;
  while (c.cursor < c.order.size()) {
    const cfg_data* e = c.order[c.cursor++];
    pbxlink_log("job_set_w: %i %i %i [%i] %s\n", e->module, e->element, e->index, e->length,
                c.direct ? "(direct)" : "");
    pbxlink_log_dump(e->data(), e->length);
    const std::size_t esc = escape_count(e);
    if (fits(e->length, esc, c.escapes, c.frame.size())) {
      append(c, e, esc);
      continue;
    }
    if (c.frame.empty()) {  // cannot happen after the check before the first frame
      job_finish(t, c, JOB_FAILED, JOB_CODE_NOTHING_TO_SEND);
      return;
    }
    send_frame(t);
    append(c, e, esc);
    return;
  }
  if (!c.frame.empty()) {
    send_frame(t);
    return;
  }
  send_end(t);
}

void on_arguments(smt_thread* t) {
  set_w_ctx& c = ctx(t);
  parse(c, job_take_arguments(t, c));
  cfg_pool* source = cfgp_registry_find(nv::server().pools, c.pool_name.c_str());
  if (!source) {
    job_finish(t, c, JOB_FAILED, JOB_CODE_MISSING);
    return;
  }
  if (!c.framer.valid()) {
    job_finish(t, c, JOB_FAILED, JOB_CODE_NO_FRAMER);
    return;
  }
  c.copy.reset(cfgp_new("job_set_w", "system"));
  if (!c.copy || !cfgp_copy_all(c.copy.get(), source, 1)) {
    job_finish(t, c, JOB_FAILED, JOB_CODE_MISSING);
    return;
  }
  bool have = false;
  const std::string pbx = job_value(c, "pbx", &have);
  const job_model_tables& m = job_models();
  if (have && m.model_id && m.models_compatible) {
    const int a = m.model_id(pbx.c_str());
    const int b = m.model_id(c.copy->model_code);
    if (!m.models_compatible(a, b)) {
      job_progress(t, c, -1, -1, -1,
                   nv::loc_format(job_text_table(), "text_pbx_incompatible", pbx.c_str(), c.copy->model_code));
      job_finish(t, c, JOB_FAILED, JOB_CODE_INCOMPATIBLE);
      return;
    }
  }
  // Counting pass in table order; every selected element must fit an empty
  // frame, or nothing is sent at all.
  pbxlink_log("job_set_w: counting frames... ");
  int frames = 1;
  std::size_t bytes = 0, escapes = 0;
  cfgp_const_iter it(c.copy.get());
  while (const cfg_data* e = it.next()) {
    if (!selected(c, e)) continue;
    const std::size_t esc = escape_count(e);
    if (!fits(e->length, esc, 0, 0)) {
      pbxlink_log("job_set_w: element %i %i %i too large for a frame\n", e->module, e->element, e->index);
      job_finish(t, c, JOB_FAILED, JOB_CODE_NOTHING_TO_SEND);
      return;
    }
    if (!fits(e->length, esc, escapes, bytes)) {
      bytes = escapes = 0;
      ++frames;
    }
    bytes += e->length + 5u;
    escapes += esc;
    c.order.push_back(e);
  }
  pbxlink_log("frames: %i\n", frames);
  // Key order (module, element, index ascending), from what the pool holds.
  std::sort(c.order.begin(), c.order.end(), [](const cfg_data* a, const cfg_data* b) {
    return std::tie(a->module, a->element, a->index) < std::tie(b->module, b->element, b->index);
  });
  if (c.direct) job_reset_blocknum(t, c.framer);
  if (c.order.empty()) {
    job_progress_key(t, c, 1, 1, 0, "text_write");
    send_end(t);
    return;
  }
  c.frames_expected = frames;
  job_progress_key(t, c, 0, frames, 0, "text_write");
  walk(t);
}

// Clears the change flags of the source pool's elements that were sent and
// still hold the bytes sent; an element edited while the write ran keeps
// its flags and goes with the next write.
void clear_sent_flags(set_w_ctx& c) {
  cfg_pool* source = cfgp_registry_find(nv::server().pools, c.pool_name.c_str());
  if (!source) return;
  for (const cfg_data* sent : c.order) {
    if (!(sent->flags & (CFG_CHANGED | CFG_OUTSIDE))) continue;
    cfg_data* e = cfgp_find(source, sent->index, sent->module, sent->element);
    if (e && cfgp_element_same_data(e, sent)) e->flags &= static_cast<std::uint8_t>(~(CFG_CHANGED | CFG_OUTSIDE));
  }
}

void on_read_ok(smt_thread* t) {
  set_w_ctx& c = ctx(t);
  if (c.cancelling) return;
  std::uint8_t opcode = 0;
  smt_event_unpack(t->event, "b", &opcode);
  if (opcode != 1 && opcode != 4) {
    smt_post_text(smt_queue_of("smtoper", ""), "INFO", "JOB_SET_W: invalid opcode: %i", opcode);
    job_finish(t, c, JOB_FAILED, JOB_CODE_UNEXPECTED);
    return;
  }
  if (c.at == stage::frame_answer) {
    walk(t);
    return;
  }
  if (c.at == stage::closing) {
    clear_sent_flags(c);
    job_finish(t, c, JOB_OK, 0);
  }
}

}  // namespace

int job_set_w_init() {
  static const smt_dialog dialog{
      .states = {{"main", job_with_common_endings(job_base<set_w_ctx>, {
                                                                           {"ARGUMENTS", {on_arguments}, ""},
                                                                           {"FRAMER_READ_OK", {on_read_ok}, ""},
                                                                       })}}};
  if (smt_oper_agent_start() < 0) return -1;
  return job_agent_declare("job_set_w", [](smt_agent* a) { smt_agent_context<set_w_ctx>(a); }, dialog,
                           {"ARGUMENTS", "CANCEL", "FRAMER_READ_OK", "FRAMER_TIMEOUT", "FRAMER_CONNECT_STATE",
                            "FRAMER_BREAK_CONF", "FRAMER_DEVICE_ERROR", "FRAMER_DEVICE_NOT_READY"});
}
