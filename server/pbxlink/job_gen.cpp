// The job agent "job_gen": one PBX request given as opcode, length and
// hexadecimal data ("job_gen 0 53 6" sends opcode 53 with the length byte 6,
// six zeros and a final zero).
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "server/core/utilities.h"
#include "server/pbxlink/job_agent.h"
#include "server/pbxlink/job_func.h"
#include "server/pbxlink/nvframer.h"

namespace {

// Larger lengths are cut to this value, so a given length of 100 is sent as 64.
constexpr int MAX_LENGTH = 64;
// Answers by which the PBX refuses a request.
constexpr std::uint8_t OP_REFUSED = 23;
constexpr std::uint8_t OP_ACCESS_REFUSED = 24;

// When the request is sent, data holds at least length bytes, since the send function gets only a
// pointer and the length.
struct gen_ctx : job_ctx_base {
  std::uint8_t opcode = 0;
  std::uint8_t length = 0;
  std::vector<std::uint8_t> data;
};

gen_ctx& ctx(smt_thread* t) { return smt_context<gen_ctx>(t); }

// Numbers are read leniently: text that is no number counts as 0, a negative length becomes 0, and
// the opcode keeps its low eight bits, so 300 becomes 44.
void on_arguments(smt_thread* t) {
  gen_ctx& c = ctx(t);
  std::istringstream words(job_take_arguments(t, c));
  std::string op, len, hex;
  words >> op >> len >> hex;
  c.opcode = static_cast<std::uint8_t>(std::atoi(op.c_str()));
  int n = std::atoi(len.c_str());
  if (n < 0) n = 0;
  if (n > MAX_LENGTH) n = MAX_LENGTH;
  c.length = static_cast<std::uint8_t>(n);
  // Hex data counts only when it covers the whole length. With length 2, "0a0b" is decoded, but
  // "0a" has two digits where four are needed and is dropped.
  if (hex.size() >= 2u * c.length) c.data = nv::hex_decode(hex, c.length);
  // Data that is missing or too short is replaced as a whole by zeros; bytes already decoded are
  // not kept and padded.
  if (c.data.size() < c.length) c.data.assign(c.length, 0);
  if (!c.framer.valid()) {
    job_finish(t, c, JOB_FAILED, JOB_CODE_NO_FRAMER);
    return;
  }
  // A reply is asked for because on_read_ok decides the result from the opcode of the answer.
  framer_send_prefixed(t, c.framer, true, c.opcode, c.length, c.data.data());
}

// Every answer other than the two refusals counts as success; the data of the answer is not looked
// at.
void on_read_ok(smt_thread* t) {
  gen_ctx& c = ctx(t);
  if (c.cancelling) return;
  std::uint8_t opcode = 0;
  smt_event_unpack(t->event, "b", &opcode);
  if (opcode == OP_REFUSED || opcode == OP_ACCESS_REFUSED) {
    job_finish(t, c, JOB_FAILED, JOB_CODE_REFUSED);
    return;
  }
  job_finish(t, c, JOB_OK, 0);
}

// Finishes at once after asking the framer to break off, without waiting for a confirmation. That
// is why FRAMER_BREAK_CONF is not among the methods declared for this agent.
void on_cancel(smt_thread* t) {
  gen_ctx& c = ctx(t);
  if (c.framer.valid()) nvframer_break(t, c.framer);
  job_finish(t, c, JOB_CANCELLED, JOB_CODE_CANCELLED);
}

}  // namespace

int job_gen_init() {
  static const smt_dialog dialog{
      .states = {{"main", job_with_common_endings(job_base<gen_ctx>, {
                                                                         {"ARGUMENTS", {on_arguments}, ""},
                                                                         {"FRAMER_READ_OK", {on_read_ok}, ""},
                                                                         {"CANCEL", {on_cancel}, ""},
                                                                     })}}};
  return job_agent_declare(
      "job_gen", [](smt_agent* a) { smt_agent_context<gen_ctx>(a); }, dialog,
      {"ARGUMENTS", "CANCEL", "FRAMER_READ_OK", "FRAMER_TIMEOUT", "FRAMER_DEVICE_ERROR", "FRAMER_DEVICE_NOT_READY"});
}
