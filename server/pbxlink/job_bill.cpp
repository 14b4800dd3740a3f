// The job agent "job_bill": reads the call-charge records of the PBX's ring
// buffer after a given record id into a bill pool, or the PBX's traces or
// log as raw data blocks.
#include <cstdlib>
#include <string>
#include <vector>

#include "server/core/server_state.h"
#include "server/pbxlink/bill_pool.h"
#include "server/pbxlink/job_agent.h"
#include "server/pbxlink/nvframer.h"

namespace {

// Reads call charges, traces or a log from the PBX as a chain of requests in which each answer
// triggers the next one. The read request goes out twice: the first answer is only acknowledged by
// repeating it, and the second gives the record count. After that, opcode 1 fetches one answer
// after another into the pool until opcode 18 arrives, and a closing request with opcode 36 must
// be answered before success is reported. The stage in the thread context tells the answer handler
// where in this chain it is.
enum class stage { first, count, records, ending };

// The pool is kept by name and looked up again for each answer, since it may be gone by then.
// last_id stays the id the read began after; the newest stored id goes into the job value of that
// name instead.
struct bill_ctx : job_ctx_base {
  std::string pool_name;
  int answers = 0;
  int last_id = 0;
  int long_form = 0;
  int mode = 0;  // 0 call charges, 1 traces, 2 log
  stage at = stage::first;
};

bill_ctx& ctx(smt_thread* t) { return smt_context<bill_ctx>(t); }

bill_pool* target(const bill_ctx& c) { return bill_pool_find(nv::server().bill_pools, c.pool_name.c_str()); }

// The same three opcodes mark the record answers that on_read_ok accepts.
std::uint8_t read_opcode(int mode) { return mode == 1 ? 0x30 : mode == 2 ? 0x37 : 0x32; }

void send_read(smt_thread* t) {
  bill_ctx& c = ctx(t);
  // The first byte counts the six that follow. The id ends the request, low byte first and 16 bits
  // wide, so 1000 (hex 03E8) goes out as E8 03.
  const std::uint8_t d[7] = {0x06,
                             0,
                             0,
                             0,
                             0,
                             static_cast<std::uint8_t>(c.last_id & 0xFF),
                             static_cast<std::uint8_t>((c.last_id >> 8) & 0xFF)};
  nvframer_write(t, c.framer, read_opcode(c.mode), 1, 7, d, true);
}

void on_arguments(smt_thread* t) {
  bill_ctx& c = ctx(t);
  const std::string args = job_take_arguments(t, c);
  const std::size_t b = args.find(' ');
  c.pool_name = args.substr(0, b);
  if (b != std::string::npos) c.last_id = std::atoi(args.c_str() + b + 1);
  if (args.find("trace") != std::string::npos) c.mode = 1;
  if (args.find("log") != std::string::npos) c.mode = 2;
  // Set before anything can fail, so a later step finds -1 when no record was stored.
  job_set_value(t, c, "last_id", "-1");
  bill_pool* pool = target(c);
  if (!job_can_start(t, c, pool != nullptr)) return;
  bill_pool_clear(pool);
  pool->raw = c.mode != 0;
  c.at = stage::first;
  send_read(t);
}

// Stores one record answer. False when a record does not fit the bytes
// received.
bool store(smt_thread* t, bill_ctx& c, bill_pool* pool, std::uint8_t value, const std::vector<std::uint8_t>& d) {
  if (c.mode != 0) {
    // The first byte counts the raw bytes after it: a 5 needs at least 6 bytes in the answer.
    if (d.empty() || d.size() < 1u + d[0]) return false;
    bill_pool_add_raw(pool, d[0], d.data() + 1);
    return true;
  }
  std::size_t off = 0;
  for (int i = 0; i < value && off < d.size(); ++i) {
    const std::size_t size = bill_record_size(d.data() + off, d.size() - off);
    // A size of 0 would leave the offset where it is, so it counts as a misfit, like a record that
    // runs past the end.
    if (size == 0 || off + size > d.size()) return false;
    if (!bill_pool_add_record(pool, d.data() + off, d.size() - off, c.long_form)) return false;
    const int id = d[off + 5] | d[off + 6] << 8;
    // Written after each stored record, so when a later one fails the value still names the last
    // record that went in.
    job_set_value(t, c, "last_id", std::to_string(id));
    off += size;
  }
  return true;
}

void on_read_ok(smt_thread* t) {
  bill_ctx& c = ctx(t);
  bill_pool* pool = target(c);
  job_read_answer a;
  if (!job_take_answer(t, c, pool != nullptr, a)) return;
  switch (c.at) {
    case stage::first:
      c.at = stage::count;
      send_read(t);
      return;
    case stage::count: {
      c.long_form = !a.data.empty() && a.data[0] == 6;
      // The count follows the form byte, low byte first: 06 2C 01 means long form and 300 records.
      // A shorter answer counts as 0 records.
      const int n = a.data.size() >= 3 ? a.data[1] | a.data[2] << 8 : 0;
      job_progress_key(t, c, 0, n, 0, "text_read");
      c.at = stage::records;
      job_send_one(t, c, 1);
      return;
    }
    case stage::records:
      if (a.opcode == 0x30 || a.opcode == 0x32 || a.opcode == 0x37) {
        if (!store(t, c, pool, a.value, a.data)) {
          job_finish(t, c, JOB_FAILED, JOB_CODE_UNEXPECTED);
          return;
        }
        ++c.answers;
        // Only the number of answers moves on; the -1 values leave the maximum and the step as
        // they were.
        job_progress(t, c, c.answers, -1, -1, "");
        job_send_one(t, c, 1);
        return;
      }
      if (a.opcode == 18) {
        c.at = stage::ending;
        job_send_one(t, c, 36);
        return;
      }
      // An answer the read does not know: the records so far stay, the job
      // fails.
      job_finish(t, c, JOB_FAILED, JOB_CODE_UNEXPECTED);
      return;
    case stage::ending: job_finish(t, c, JOB_OK, 0); return;
  }
}

}  // namespace

int job_bill_init() {
  static const smt_dialog dialog{
      .states = {{"main", job_with_common_endings(job_base<bill_ctx>, {
                                                                          {"ARGUMENTS", {on_arguments}, ""},
                                                                          {"FRAMER_READ_OK", {on_read_ok}, ""},
                                                                      })}}};
  return job_read_agent_declare(
      "job_bill", [](smt_agent* a) { smt_agent_context<bill_ctx>(a); }, dialog);
}
