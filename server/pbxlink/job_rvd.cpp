// The job agent "job_rvd": the version handshake that starts every job
// talking to the PBX. It announces what the job is about to do, checks the
// PBX's protocol, model, pool format version and access code, and publishes
// what the PBX reported as job values ("pbx", "pv", "gv", "code2", "kw_%c",
// "mod_num", "mod_%i") for the later steps.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "server/core/lang_file.h"
#include "server/core/settings.h"
#include "server/pbxlink/job_agent.h"
#include "server/pbxlink/nvframer.h"

namespace {

// The wait before the first repeat when the PBX is busy; later repeats wait longer. The retry
// count only picks the wait and sets no limit on the repeats.
constexpr int FIRST_RETRY_CS = 300;
constexpr int LATER_RETRY_CS = 1500;

// Tells on_read_ok which request an answer belongs to. The normal path is version, confirming,
// then modules if the PBX announced them. A busy PBX leads to retrying and back to version, and
// breaking waits for the framer's confirmation before the access refusal is reported.
enum class stage { version, confirming, modules, breaking, retrying };

// The codes start as "-", which is sent when the step gives none. Mode 16 is also the value of
// "set_r", so a step without a mode word is announced as that.
struct rvd_ctx : job_ctx_base {
  std::uint8_t mode = 16;
  int reset = 0;
  int retries = 0;
  std::string sc = "-", pc = "-", code3 = "-", code4 = "-";
  stage at = stage::version;
  bool want_modules = false;
};

rvd_ctx& ctx(smt_thread* t) { return smt_context<rvd_ctx>(t); }

// The four characters after the first of the markers, when there are four.
bool code_after(const std::string& args, std::initializer_list<const char*> markers, std::string& out) {
  // The offset 3 is the marker's length, so every marker must have three characters. "sc=1234"
  // yields "1234", while "sc=123" is too short, leaves out unchanged and lets the next marker be
  // tried. Only the first occurrence of each marker is looked at.
  for (const char* m : markers) {
    const std::size_t p = args.find(m);
    if (p != std::string::npos && args.size() >= p + 3 + 4) {
      out = args.substr(p + 3, 4);
      return true;
    }
  }
  return false;
}

// Words are found anywhere in the text, in any order, also as part of a longer word.
void parse(rvd_ctx& c, const std::string& args) {
  if (args.find("reset") != std::string::npos) c.reset = 1;
  const struct {
    const char* word;
    std::uint8_t mode;
  } modes[] = {{"set_r", 16},  {"set_w", 17},      {"bill_r", '2'}, {"traces_r", '0'},
               {"log_r", '7'}, {"log_query", '5'}, {"action", 'G'}};
  // There is no early exit, so when several words match, the one furthest down the table wins:
  // "set_r" together with "set_w" gives 17.
  for (const auto& m : modes)
    if (args.find(m.word) != std::string::npos) c.mode = m.mode;
  code_after(args, {"sc=", "sc:"}, c.sc);
  code_after(args, {"pc="}, c.pc);
  // One access code fills both code3 and code4; without it both keep "-".
  std::string ac;
  if (code_after(args, {"ac="}, ac)) c.code3 = c.code4 = ac;
}

// Serves the first try and every repeat. It sets the stage back to version, since after a busy
// answer it stands at retrying, where on_read_ok ignores answers.
void send_version_request(smt_thread* t) {
  rvd_ctx& c = ctx(t);
  job_reset_blocknum(t, c.framer);
  job_progress_key(t, c, -1, -1, 0, "text_version_req");
  c.at = stage::version;
  framer_send_datetime(t, c.framer, c.sc.c_str(), c.mode, c.pc.c_str(), c.code3.c_str(), c.code4.c_str());
}

void on_arguments(smt_thread* t) {
  rvd_ctx& c = ctx(t);
  parse(c, job_take_arguments(t, c));
  if (!c.framer.valid()) {
    job_finish(t, c, JOB_FAILED, JOB_CODE_NO_FRAMER);
    return;
  }
  send_version_request(t);
}

// Empty parts are dropped, so "a;;b" gives "a" and "b". Callers rely on this when they read the
// first character of a part without a check, but it also means that a field's index counts only
// the non-empty fields before it.
std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t p = text.find(sep, start);
    const std::string part = text.substr(start, p == std::string::npos ? std::string::npos : p - start);
    if (!part.empty()) out.push_back(part);
    if (p == std::string::npos) break;
    start = p + 1;
  }
  return out;
}

// What the evaluation of one answer found.
struct verdict {
  int code = 0;  // the last fault found; 0 = none
  bool busy = false;
  bool access_refused = false;
};

// Shows the reason byte, and for reason 1 also the two codes that follow the five leading bytes:
// "1234", a tab and "5678" become "Sent: [1234] / Stored: [5678]". It only reports; the caller
// sets the result code.
void refused_texts(smt_thread* t, rvd_ctx& c, const std::uint8_t* data, std::size_t n) {
  if (n < 2) return;
  job_progress_key(t, c, -1, -1, -1, nv::text_key_hex2("text_denied_val", data[1]).c_str());
  if (data[1] != 1 || n <= 4) return;
  // The text need not end with a zero byte, so the search stops at the end of the data received.
  const std::string text(reinterpret_cast<const char*>(data + 5),
                         strnlen(reinterpret_cast<const char*>(data + 5), n - 5));
  const std::vector<std::string> f = split(text, '\t');
  std::string line = "Sent: [" + (f.empty() ? std::string() : f[0]);
  if (f.size() > 1) line += "] / Stored: [" + f[1] + "]";
  job_progress(t, c, -1, -1, -1, line);
}

// The version reply's text fields and keywords.
void evaluate_reply(smt_thread* t, rvd_ctx& c, const std::uint8_t* data, std::size_t n, verdict& v, std::string& model,
                    int& gv, bool& log_query) {
  if (n <= 5) {
    v.code = JOB_CODE_BAD_MODULES;
    return;
  }
  const char* text = reinterpret_cast<const char*>(data + 5);
  // Bounded by the bytes received, because the reply may lack a closing zero.
  const std::string s(text, strnlen(text, n - 5));
  std::vector<std::string> f = split(s, '\t');
  // split drops an empty third field, so a reply of model, "21" and a closing tab would yield two
  // fields only. The blanks put the field back; it then reads as 0, and "gv" is still published.
  if (f.size() == 2 && !s.empty() && s.back() == '\t') f.push_back("    ");
  if (!f.empty()) {
    model = f[0];
    job_set_value(t, c, "pbx", f[0]);
  }
  if (f.size() > 1) job_set_value(t, c, "pv", f[1]);
  if (f.size() > 2) {
    gv = std::atoi(f[2].c_str());
    job_set_value(t, c, "gv", std::to_string(gv));
  }
  // A missing protocol field fails just like a wrong one. The evaluation goes on regardless, so
  // the remaining values are still published and a later fault may replace this code.
  if (f.size() < 2 || std::atoi(f[1].c_str()) != 21) v.code = JOB_CODE_PROTOCOL;
  if (f.size() > 3) {
    const std::string& code1 = f[3];
    const bool extended = job_models().extended_edition && job_models().extended_edition();
    // The PBX code is compared only outside the extended edition, when "variant:noui" starts with
    // '0' (the default does), and when the reported code does not start with a blank.
    const bool check = !extended && nv::settings_get("variant:noui", "0").rfind('0', 0) == 0 && code1[0] != ' ';
    if (check) {
      const std::string stored = nv::settings_get_pbx_code();
      // Having no stored code counts as a mismatch, so the check cannot pass by being left unset.
      if (stored.empty() || stored != code1) v.access_refused = true;
    }
  }
  if (f.size() > 4) job_set_value(t, c, "code2", f[4]);
  for (std::size_t i = 5; i < f.size(); ++i) {
    for (const std::string& kw : split(f[i], ';')) {
      // The key uses the first character, but the value is the whole keyword: "M=1" is stored as
      // "kw_M" with the value "M=1".
      const std::string key = std::string("kw_") + kw[0];
      job_set_value(t, c, key.c_str(), kw);
      // A log query (mode '5') never asks for the module list, even if the PBX offers one.
      if (kw == "M=1" && c.mode != '5') c.want_modules = true;
      if (kw == "C=1" && c.reset) {
        // A present but empty "variant:forcereset" refuses a reset of a
        // configuration changed at the PBX.
        if (nv::settings_get("variant:forcereset", "0").empty()) v.code = JOB_CODE_RESET_REFUSED;
      }
      if (kw.find("G=1") != std::string::npos) log_query = true;
    }
  }
}

// Collects all findings first and acts on them afterwards. A code mismatch outranks a fault, a
// fault outranks busy, and only an answer with none of these goes on to the confirmation. Among
// the faults the last one found is reported, so an unknown model replaces a protocol fault.
void on_version_answer(smt_thread* t) {
  rvd_ctx& c = ctx(t);
  std::uint8_t opcode = 0, value = 0;
  std::vector<std::uint8_t> data;
  smt_event_unpack(t->event, "bbmM", &opcode, &value, nullptr, &data);
  verdict v;
  std::string model;
  bool log_query = false;
  int gv = 0;
  switch (opcode) {
    case 22: v.busy = true; break;
    case 23: v.code = JOB_CODE_REFUSED; break;
    case 24:
      v.code = JOB_CODE_REFUSED;
      refused_texts(t, c, data.data(), data.size());
      break;
    case 32: evaluate_reply(t, c, data.data(), data.size(), v, model, gv, log_query); break;
    default: v.code = JOB_CODE_UNEXPECTED; break;
  }
  // log_query can only come from a "G=1" keyword in the version reply.
  if (c.mode == '5' && !log_query) v.code = JOB_CODE_NO_LOG_QUERY;
  // The model stays empty for answers other than a version reply with fields, and the model checks
  // are then skipped.
  if (!model.empty()) {
    // Each table function may be unset. Without model_id the id is -1 and every model counts as
    // unknown; without the version functions the accepted range is 0 to 255.
    const job_model_tables& m = job_models();
    const int brand = m.brand ? m.brand() : 1;
    const int id = m.model_id ? m.model_id(model.c_str()) : -1;
    const char* name = id >= 0 && m.model_name ? m.model_name(brand, id) : nullptr;
    if (!name || !*name) {
      job_progress(t, c, -1, -1, -1, nv::loc_format(job_text_table(), "text_version_req_fail", model.c_str()));
      v.code = JOB_CODE_MODEL_UNKNOWN;
    } else {
      job_progress(t, c, -1, -1, -1, nv::loc_format(job_text_table(), "text_version_req_ok", name));
      const int oldest = m.oldest_pool_version ? m.oldest_pool_version(brand, id) : 0;
      const int latest = m.latest_pool_version ? m.latest_pool_version(brand, id, 1) : 255;
      if (gv < oldest || gv > latest) {
        job_progress(t, c, -1, -1, -1, nv::loc_format(job_text_table(), "text_fw_unsupported", gv));
        v.code = JOB_CODE_POOL_VERSION;
      }
    }
  }
  // The step does not finish here: on_break_conf reports the access code fault once the framer has
  // confirmed the break.
  if (v.access_refused) {
    c.at = stage::breaking;
    nvframer_break(t, c.framer);
    return;
  }
  // Unlike the access refusal above, a fault is reported at once, without waiting for the break to
  // be confirmed.
  if (v.code) {
    nvframer_break(t, c.framer);
    job_finish(t, c, JOB_FAILED, v.code);
    return;
  }
  if (v.busy) {
    c.at = stage::retrying;
    // The counter is tested before it is raised, so the first busy answer waits FIRST_RETRY_CS and
    // each later one LATER_RETRY_CS. The expiry arrives as TIME_ALARM and is handled by on_alarm.
    smt_timer_post_alarm(t->queue, 0, c.retries++ == 0 ? FIRST_RETRY_CS : LATER_RETRY_CS, "TOKEN");
    return;
  }
  c.at = stage::confirming;
  framer_send_op35(t, c.framer, true);
}

// Module list answer: the new form (bytes 1 and 2 are 0xFF) with 16-bit
// codes, or the old form with single bytes. Every code must lie inside the
// bytes received.
bool module_codes(const std::vector<std::uint8_t>& d, std::vector<int>& codes) {
  if (d.empty()) return false;
  // The first byte is a length that counts itself, and in the new form also the two marker bytes.
  const int n = d[0];
  if (d.size() >= 3 && d[1] == 0xFF && d[2] == 0xFF) {
    if (n < 1 || n > 31) return false;
    // With bytes 7, 0xFF, 0xFF, 1, 2, 3, 0 the count is (7 - 3) / 2 = 2. The low byte comes first,
    // so the codes are 1 + 2 * 256 = 513 and 3. Lengths below 5 leave no code and are rejected.
    const int count = (n - 3) / 2;
    if (count <= 0 || d.size() < 3 + 2 * static_cast<std::size_t>(count)) return false;
    for (int i = 0; i < count; ++i) codes.push_back(d[3 + 2 * i] | d[4 + 2 * i] << 8);
    return true;
  }
  if (n > 16) return false;
  // A length of 4 stands for three codes, in bytes 1 to 3.
  const int count = n - 1;
  if (count <= 0 || d.size() < 1 + static_cast<std::size_t>(count)) return false;
  for (int i = 0; i < count; ++i) codes.push_back(d[1 + i]);
  return true;
}

// All three requests are answered by the same event, so the stage decides how an answer is read.
// Answers that arrive during a cancel are dropped, because the break confirmation ends the step.
void on_read_ok(smt_thread* t) {
  rvd_ctx& c = ctx(t);
  if (c.cancelling) return;
  switch (c.at) {
    case stage::version: on_version_answer(t); return;
    case stage::confirming:
      // want_modules was set while the version reply was read; without it the confirmation is the
      // last exchange.
      if (!c.want_modules) {
        job_finish(t, c, JOB_OK, 0);
        return;
      }
      c.at = stage::modules;
      job_send_one(t, c, 66);
      return;
    case stage::modules: {
      std::vector<std::uint8_t> data;
      smt_event_unpack(t->event, "bbmM", nullptr, nullptr, nullptr, &data);
      std::vector<int> codes;
      if (!module_codes(data, codes)) {
        job_finish(t, c, JOB_FAILED, JOB_CODE_BAD_MODULES);
        return;
      }
      // Numbering starts at 0: the codes 513 and 3 become "mod_0" and "mod_1", with "mod_num" set
      // to 2.
      for (std::size_t i = 0; i < codes.size(); ++i)
        job_set_value(t, c, ("mod_" + std::to_string(i)).c_str(), std::to_string(codes[i]));
      job_set_value(t, c, "mod_num", std::to_string(codes.size()));
      job_finish(t, c, JOB_OK, 0);
      return;
    }
    // While breaking or retrying no answer is awaited, so one that still arrives changes nothing.
    default: return;
  }
}

// Acts only while a repeat is pending, so an alarm handled after a cancel sends no new request.
void on_alarm(smt_thread* t) {
  rvd_ctx& c = ctx(t);
  if (c.at != stage::retrying || c.cancelling) return;
  send_version_request(t);
}

// A cancel takes precedence, even if an access refusal was already waiting for this confirmation.
// In other stages the confirmation is ignored.
void on_break_conf(smt_thread* t) {
  rvd_ctx& c = ctx(t);
  if (c.cancelling) {
    job_finish(t, c, JOB_CANCELLED, JOB_CODE_CANCELLED);
    return;
  }
  if (c.at == stage::breaking) job_finish(t, c, JOB_FAILED, JOB_CODE_ACCESS_CODE);
}

// Normally only starts the cancel and leaves the result to on_break_conf. It finishes directly
// when there is no framer or the break request returns 0, since no confirmation can then be
// counted on. A second cancel is ignored.
void on_cancel(smt_thread* t) {
  rvd_ctx& c = ctx(t);
  if (c.cancelling) return;
  c.cancelling = true;
  // Drops the pending retry alarm, so the version request is not repeated while the step is
  // ending.
  smt_timer_post_flush(t->queue);
  if (!c.framer.valid() || !nvframer_break(t, c.framer)) job_finish(t, c, JOB_CANCELLED, JOB_CODE_CANCELLED);
}

}  // namespace

int job_rvd_init() {
  static const smt_dialog dialog{
      .states = {{"main", job_with_common_endings(job_base<rvd_ctx>, {
                                                                         {"ARGUMENTS", {on_arguments}, ""},
                                                                         {"FRAMER_READ_OK", {on_read_ok}, ""},
                                                                         {"TIME_ALARM", {on_alarm}, ""},
                                                                         {"FRAMER_BREAK_CONF", {on_break_conf}, ""},
                                                                         {"CANCEL", {on_cancel}, ""},
                                                                     })}}};
  // The repeats after a busy answer depend on timer alarms, so the agent is not declared when the
  // timer agent cannot be started.
  if (smt_timer_agent_start() < 0) return -1;
  return job_agent_declare("job_rvd", smt_agent_context<rvd_ctx>, dialog,
                           {"ARGUMENTS", "CANCEL", "FRAMER_READ_OK", "FRAMER_TIMEOUT", "FRAMER_CONNECT_STATE",
                            "FRAMER_BREAK_CONF", "FRAMER_DEVICE_NOT_READY", "FRAMER_DEVICE_ERROR", "TIME_ALARM"});
}
