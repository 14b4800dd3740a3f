// The job agent "job_callerlist": reads the PBX's list of missed callers
// and stores every entry, once for each extension it names, in the caller
// list of the contact database; afterwards every CTI client hears that the
// caller list changed.
#include "server/cti/job_callerlist.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "server/core/server_state.h"
#include "server/cti/nvcti.h"
#include "server/db/contact_callerlist.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxlink/job_agent.h"
#include "server/pbxlink/nvframer.h"
#include "server/pbxmodel/pbx_extension_numbers.h"
#include "server/pbxmodel/pbx_port_extension.h"

namespace {

// Older pool versions have no caller list; an unexpected answer ends the
// read with the same code.
constexpr int CODE_NO_CALLER_LIST = 24;
constexpr int FIRST_CALLER_LIST_VERSION = 49;
constexpr std::uint8_t OP_CALLERS = 0x34;
constexpr std::uint8_t OP_NEXT = 1;
// Answer opcode that ends the entries; the job then sends OP_END and waits for one more answer.
constexpr std::uint8_t OP_END_OF_LIST = 18;
constexpr std::uint8_t OP_END = 36;
// One bit per port, so the port mask of an entry takes 14 bytes.
constexpr int PORTS = 112;

// What the next good read answer means: first is received and its content ignored, count carries
// the number of entries, entries repeats until the list ends, ending confirms OP_END.
enum class stage { first, count, entries, ending };

// State of one job run. answers counts the entry blocks received, not the callers in them;
// refusing marks a break that the job requested itself because the version is too low.
struct callerlist_ctx : job_ctx_base {
  int answers = 0;
  int selector = 0;
  bool refusing = false;
  stage at = stage::first;
};

callerlist_ctx& ctx(smt_thread* t) { return smt_context<callerlist_ctx>(t); }

void send_read(smt_thread* t) {
  callerlist_ctx& c = ctx(t);
  // The selector is cut to its low byte here.
  const std::uint8_t d[2] = {0x01, static_cast<std::uint8_t>(c.selector)};
  nvframer_write(t, c.framer, OP_CALLERS, 1, 2, d, true);
}

void on_arguments(smt_thread* t) {
  callerlist_ctx& c = ctx(t);
  c.selector = std::atoi(job_take_arguments(t, c).c_str());
  bool have_gv = false;
  const std::string gv = job_value(c, "gv", &have_gv);
  if (!job_can_start(t, c, true)) return;
  // The check applies only when "gv" was supplied; without it the job goes on and reads.
  if (have_gv && std::atoi(gv.c_str()) < FIRST_CALLER_LIST_VERSION) {
    c.refusing = true;
    c.cancelling = true;
    // When the break was accepted, on_break_conf finishes the job later; finishing here as well
    // would end it twice.
    if (!nvframer_break(t, c.framer)) job_finish(t, c, JOB_FAILED, CODE_NO_CALLER_LIST);
    return;
  }
  c.at = stage::first;
  send_read(t);
}

// Reads a fixed-width text field: it stops at the first NUL, at the field's width or at the end of
// the data, whichever comes first, and then converts the PBX characters to Latin-1.
std::string text_at(const std::vector<std::uint8_t>& d, std::size_t from, std::size_t size) {
  std::string s;
  for (std::size_t i = from; i < from + size && i < d.size() && d[i]; ++i) s += static_cast<char>(d[i]);
  return pbx_text_to_latin1_str(s);
}

// Stores the entries of one answer; each entry is one caller-list batch.
void store_entries(int count, const std::vector<std::uint8_t>& d) {
  const cfg_pool* pool = nv::server().pools ? cfgp_registry_find(nv::server().pools, "local") : nullptr;
  std::size_t off = 0;
  for (int n = 0; n < count && off < d.size(); ++n) {
    const std::size_t length = d[off];
    // The length byte does not count itself, so an entry covers at to at + length. At least 70 are
    // needed because the port mask reaches byte at + 70; a short or cut-off entry ends the whole
    // answer, while entries before it stay handled.
    if (length < 70 || off + 1 + length > d.size()) return;
    const std::size_t at = off;
    off += length + 1;
    long when = 0;
    // The time stamp is four bytes with the lowest first.
    for (int i = 0; i < 4; ++i) when |= static_cast<long>(d[at + 53 + i]) << (8 * i);
    unsigned char date[6];
    nv::pbx_time_to_date(when, date);
    // Two-digit years from 96 up belong to the 1900s: 96 becomes 1996, 95 becomes 2095.
    const int year = date[0] < 96 ? 2000 + date[0] : 1900 + date[0];
    nv::callerlist_entry entry;
    entry.source = 0;
    entry.peer = text_at(d, at + 1, 25);
    entry.line = text_at(d, at + 26, 27);
    entry.date = year * 10000 + date[1] * 100 + date[2];
    // The last two digits are left for hundredths, so 14:05:09 becomes 14050900.
    entry.time = date[3] * 1000000 + date[4] * 10000 + date[5] * 100;
    entry.internal = false;
    entry.outgoing = false;
    entry.reached = false;
    entry.winner = -1;
    entry.duration = 0;
    auto view = nv::contact_callerlist_begin();
    for (int port = 0; port < PORTS; ++port) {
      // The mask runs backwards: port 0 is bit 0 of byte 70, port 8 is bit 0 of byte 69, and port
      // 111 is bit 7 of byte 57. That places it directly behind the time stamp in bytes 53 to 56.
      if (!(d[at + 70 - port / 8] & (1u << (port % 8)))) continue;
      // Only the extension changes between the rows of one call; the other fields are shared by
      // every port that is set.
      entry.extension = pbx_info_extension_number(pool, pbx_info_port_extension(pool, port));
      nv::contact_func_add_callerlist_entry(view.get(), entry);
    }
    nv::contact_func_add_callerlist_end(view);
  }
}

// Drives the job from answer to answer. Each stage sends exactly one request or finishes, so the
// next call here always belongs to the stage just set.
void on_read_ok(smt_thread* t) {
  callerlist_ctx& c = ctx(t);
  job_read_answer a;
  if (!job_take_answer(t, c, true, a)) return;
  switch (c.at) {
    case stage::first:
      c.at = stage::count;
      send_read(t);
      return;
    case stage::count: {
      // The count is 16 bits, low byte first: 0x2C 0x01 gives 300. It feeds the progress display
      // only; the loop over the answers ends by opcode, not by this number.
      const int n = a.data.size() >= 2 ? a.data[0] | a.data[1] << 8 : 0;
      job_progress_key(t, c, 0, n, 0, "text_read");
      c.at = stage::entries;
      job_send_one(t, c, OP_NEXT);
      return;
    }
    case stage::entries:
      if (a.opcode == OP_CALLERS) {
        // Here value is the number of entries packed into this answer.
        store_entries(a.value, a.data);
        ++c.answers;
        job_progress(t, c, c.answers, -1, -1, "");
        job_send_one(t, c, OP_NEXT);
        return;
      }
      if (a.opcode == OP_END_OF_LIST) {
        c.at = stage::ending;
        job_send_one(t, c, OP_END);
        return;
      }
      job_finish(t, c, JOB_FAILED, CODE_NO_CALLER_LIST);
      return;
    case stage::ending:
      job_finish(t, c, JOB_OK, 0);
      // Sent only after the closing answer, so a job that fails or is cancelled does not announce
      // a change.
      nv::nvcti_notify_user("#nvsock", "*", "callinglog", nullptr, nullptr, nullptr, nullptr);
      return;
  }
}

// Reached after a requested break: a refusal reports the version code, any other break reports the
// cancel code.
void on_break_conf(smt_thread* t) {
  callerlist_ctx& c = ctx(t);
  if (c.refusing) return job_finish(t, c, JOB_FAILED, CODE_NO_CALLER_LIST);
  job_finish(t, c, c.cancel_flag, JOB_CODE_CANCELLED);
}

}  // namespace

int job_callerlist_init() {
  // There is a single dialog state; the progress of the read is kept in the context's `at`
  // instead.
  static const smt_dialog dialog{
      .states = {
          {"main", job_with_common_endings(job_base<callerlist_ctx>, {
                                                                         {"ARGUMENTS", {on_arguments}, ""},
                                                                         {"FRAMER_READ_OK", {on_read_ok}, ""},
                                                                         {"FRAMER_BREAK_CONF", {on_break_conf}, ""},
                                                                     })}}};
  return job_read_agent_declare(
      "job_callerlist", [](smt_agent* a) { smt_agent_context<callerlist_ctx>(a); }, dialog);
}
