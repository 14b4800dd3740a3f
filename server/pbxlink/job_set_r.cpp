// The job agent "job_set_r": reads the PBX's configuration records into a
// configuration pool, all modules or one, replacing or updating its content.
// The pool header comes from the job values of the version handshake.
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "server/core/server_state.h"
#include "server/pbxlink/pbxlink_log.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/pbxlink/job_agent.h"
#include "server/pbxlink/nvframer.h"

namespace {

// Tells on_read_ok which answer it is waiting for. The stages run in this order, and only records
// repeats, once per frame.
enum class stage { first, count, records, ending };

struct set_r_ctx : job_ctx_base {
  std::string pool_name;  // looked up again for every answer: the pool may go meanwhile
  int frames = 0;
  int records = 0;
  std::uint16_t count1 = 0, count2 = 0;
  // 255 stands for all modules; any other value reads just that one.
  std::uint8_t module = 255;
  std::uint16_t mask = 0xFFFF;
  int update = 0;
  stage at = stage::first;
};

set_r_ctx& ctx(smt_thread* t) { return smt_context<set_r_ctx>(t); }

// Null once the pool has left the registry, so do not keep the pointer from one event to the next.
cfg_pool* target(const set_r_ctx& c) { return cfgp_registry_find(nv::server().pools, c.pool_name.c_str()); }

// "local mask=65535 update=1" gives pool "local", mask 0xFFFF and update 1, with module left at
// 255. Options that are absent keep the defaults of the context.
void parse(set_r_ctx& c, const std::string& args) {
  const std::size_t b = args.find(' ');
  c.pool_name = args.substr(0, b);
  const std::string rest = b == std::string::npos ? std::string() : args.substr(b + 1);
  std::size_t p = rest.find("group=");
  if (p != std::string::npos) c.module = static_cast<std::uint8_t>(std::atoi(rest.c_str() + p + 6));
  p = rest.find("mask=");
  if (p != std::string::npos) c.mask = static_cast<std::uint16_t>(std::atol(rest.c_str() + p + 5));
  if (rest.find("update=1") != std::string::npos) c.update = 1;
}

// The mask is sent only when all modules are read, low byte first: 0x0102 goes out as 02 01. A
// single module read ignores it.
void send_read_request(smt_thread* t) {
  set_r_ctx& c = ctx(t);
  if (c.module == 255) {
    const std::uint8_t d[5] = {0x04, 0x00, 0x00, static_cast<std::uint8_t>(c.mask & 0xFF),
                               static_cast<std::uint8_t>(c.mask >> 8)};
    nvframer_write(t, c.framer, 16, 1, 5, d, true);
  } else {
    const std::uint8_t d[5] = {0x04, c.module, 0x00, 0x00, 0x00};
    nvframer_write(t, c.framer, 30, 1, 5, d, true);
  }
}

void header_from_job_values(set_r_ctx& c, cfg_pool* pool) {
  // Emptied first, so that slots the job values do not name cannot keep modules from an earlier
  // read.
  for (auto& s : pool->slot_modules) s = CFGP_EMPTY_SLOT;
  bool found = false;
  const std::string num = job_value(c, "mod_num", &found);
  if (found) {
    pool->module_count = static_cast<std::int16_t>(std::atoi(num.c_str()));
    // Guards the slot array: a count outside 1 to 14 is stored, but no slot is filled from it.
    if (pool->module_count >= 1 && pool->module_count <= 14) {
      for (int i = 0; i < pool->module_count; ++i) {
        bool have = false;
        const std::string v = job_value(c, ("mod_" + std::to_string(i)).c_str(), &have);
        // The gap stays an empty slot and later modules keep their own positions.
        if (!have) {
          pbxlink_log("job_set_r: module not available: %i\n", i);
          continue;
        }
        pool->slot_modules[i] = static_cast<std::uint16_t>(std::atoi(v.c_str()));
        pbxlink_log("job_set_r: module %i %2x\n", i, pool->slot_modules[i]);
      }
    }
  }
  bool have = false;
  const std::string model = job_value(c, "pbx", &have);
  if (have) cfgp_set_model_code(pool, model.c_str());
  const std::string gv = job_value(c, "gv", &have);
  if (have) pool->version = static_cast<std::uint8_t>(std::atoi(gv.c_str()));
  const std::string r = job_value(c, "kw_R");
  // The number starts at the third character, so "ab7" gives 7. Unlike model and version, this
  // field is overwritten even when the value is absent, then with 0.
  pool->sub_revision = r.size() > 2 ? static_cast<std::uint8_t>(std::atoi(r.c_str() + 2)) : 0;
}

void on_arguments(smt_thread* t) {
  set_r_ctx& c = ctx(t);
  c.cancel_flag = JOB_FAILED;  // a cancelled read counts as failed
  parse(c, job_take_arguments(t, c));
  cfg_pool* pool = target(c);
  // The pool is used without a check below, so this call must return false when it is told the
  // pool is missing.
  if (!job_can_start(t, c, pool != nullptr)) return;
  // The read scripts carry an unlock step for this pool after their job_set_r step.
  pool->locked = 1;
  header_from_job_values(c, pool);
  c.at = stage::first;
  send_read_request(t);
}

// Stores the records of one answer. False when a record's length does not
// fit the bytes received (nothing after it is stored).
bool store_records(set_r_ctx& c, cfg_pool* pool, const std::vector<std::uint8_t>& d, int announced) {
  std::size_t off = 0;
  // Ends at the announced count or at the end of the bytes, whichever comes first; fewer records
  // than announced are no error.
  for (int i = 0; i < announced && off < d.size(); ++i) {
    // The length byte counts the four head bytes (module, element, index low, index high) and the
    // data, but not itself. L = 6 means 2 data bytes and a step of 7 to the next record.
    const std::size_t L = d[off];
    // Below 4 the data length would turn negative, and a record past the end would be read outside
    // the buffer. With 7 bytes left, L = 6 just fits and L = 7 fails. Records stored before the
    // bad one stay in the pool.
    if (L < 4 || off + 1 + L > d.size()) return false;
    const std::uint8_t* r = d.data() + off;
    const int index = r[3] | r[4] << 8;
    const int length = static_cast<int>(L - 4);
    pbxlink_log("job_set_r: %i %i %i [%i]\n", r[1], r[2], index, length);
    pbxlink_log_dump(r + 5, length);
    cfgp_set_data(pool, r[1], r[2], index, length, r + 5);
    ++c.records;
    off += L + 1;
  }
  return true;
}

void on_read_ok(smt_thread* t) {
  set_r_ctx& c = ctx(t);
  cfg_pool* pool = target(c);
  job_read_answer a;
  if (!job_take_answer(t, c, pool != nullptr, a)) return;
  switch (c.at) {
    case stage::first:
      // The same request is sent a second time; the counts are taken from the second answer, not
      // from this one.
      c.at = stage::count;
      send_read_request(t);
      return;
    case stage::count:
      // A shorter answer leaves both counts at 0 and the read goes on.
      if (a.data.size() >= 4) {
        c.count1 = static_cast<std::uint16_t>(a.data[0] | a.data[1] << 8);
        c.count2 = static_cast<std::uint16_t>(a.data[2] | a.data[3] << 8);
      }
      job_progress_key(t, c, 0, c.count2, 0, "text_read");
      // Old elements are dropped only now, after the PBX has answered twice. An update or a single
      // module read keeps them and stores the new records over them.
      if (c.module == 255 && !c.update) cfgp_clear_elements(pool);
      // Stays 0 until opcode 18 arrives, so a read that breaks off does not leave the pool marked
      // as loaded.
      pool->loaded = 0;
      c.at = stage::records;
      job_send_one(t, c, 1);
      return;
    case stage::records:
      // Opcode 16 carries records, with their number in a.value. Each stored frame is followed by
      // a request for the next.
      if (a.opcode == 16) {
        if (!store_records(c, pool, a.data, a.value)) {
          smt_post_text(smt_queue_of("smtoper", ""), "INFO", "JOB_SET_R: malformed record in answer %i", c.frames + 1);
          job_finish(t, c, JOB_FAILED, JOB_CODE_UNEXPECTED);
          return;
        }
        ++c.frames;
        job_progress(t, c, c.records, -1, -1, "");
        job_send_one(t, c, 1);
        return;
      }
      // Opcode 18 ends the records. The job is not finished yet: 36 is sent and its answer awaited
      // in the last stage.
      if (a.opcode == 18) {
        pool->loaded = 1;
        pool->change_time = std::time(nullptr);
        c.at = stage::ending;
        job_send_one(t, c, 36);
        return;
      }
      smt_post_text(smt_queue_of("smtoper", ""), "INFO", "JOB_SET_R: invalid opcode: %i", a.opcode);
      job_finish(t, c, JOB_FAILED, JOB_CODE_MISSING);
      return;
    case stage::ending: job_finish(t, c, JOB_OK, 0); return;
  }
}

}  // namespace

int job_set_r_init() {
  static const smt_dialog dialog{
      .states = {{"main", job_with_common_endings(job_base<set_r_ctx>, {
                                                                           {"ARGUMENTS", {on_arguments}, ""},
                                                                           {"FRAMER_READ_OK", {on_read_ok}, ""},
                                                                       })}}};
  // The agent is declared only if this start succeeds; otherwise the caller gets -1.
  if (smt_oper_agent_start() < 0) return -1;
  return job_read_agent_declare(
      "job_set_r", [](smt_agent* a) { smt_agent_context<set_r_ctx>(a); }, dialog);
}
