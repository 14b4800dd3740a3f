// The job script builders of the web pages.
#include "server/pbxlink/job_scripts.h"

#include <cstdio>
#include <string>

#include "server/core/param_line.h"
#include "server/core/server_state.h"
#include "server/core/session_manager.h"
#include "server/core/settings.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/pbxlink/nvframer.h"

namespace {

using nv::session_object;
using nv::settings_get;

std::string msn() { return settings_get("admin:msn", "59"); }
std::string files() { return settings_get("path:files", "files"); }
// True for any value that does not begin with '0', so "1" and "yes" both select it, while the
// default "0" does not.
bool mini() { return settings_get("variant:mini", "0").rfind('0', 0) != 0; }

// The session's pool is registered under the session id. The result is null when there is no such
// pool, and callers have to allow for that.
cfg_pool* session_pool(const session_object& s) { return cfgp_registry_find(nv::server().pools, s.id.c_str()); }
bool pool_changed(const cfg_pool* p) { return p && cfgp_is_changed(p); }
// Without a session pool the answer is false, so a write script then carries no reset.
bool restart_needed(const session_object& s) {
  const cfg_pool* p = session_pool(s);
  return p && p->restart_needed;
}

// All three conditions must hold before a script changes the line speed. The setting counts as on
// when its text begins with '1'.
bool speed_steps() {
  return !nvframer_prot2_active() && nvframer_device_serial_like() &&
         settings_get("device:highspeed", "1").rfind('1', 0) == 0;
}
// Returns n unchanged when speed steps are off, so callers assign the result without testing. Pair
// each call with speed_down after the transfer step, or the script leaves the line at the raised
// speed.
int speed_up(session_object& s, int n) {
  return speed_steps() ? job_script_add_step(s, n, "job_speed 1 " + settings_get("device:serialspeed", "115200")) : n;
}
int speed_down(session_object& s, int n) { return speed_steps() ? job_script_add_step(s, n, "job_speed 1 9600") : n; }

std::string user_of(const session_object& s) {
  const char* u = s.variables.get("user");
  return u ? u : "";
}

// The step's word for a remote number R: the number itself, or "local".
std::string origin_of(const std::string& r) { return r.empty() ? "local" : r; }

std::string uint16_text(std::uint16_t v) { return std::to_string(static_cast<unsigned>(v)); }

}  // namespace

// A backslash goes before each quote and backslash, so the text a"b\c becomes "a\"b\\c" with its
// outer quotes and stays one argument even if it holds spaces.
std::string job_script_quote(const std::string& text) {
  std::string out = "\"";
  for (char ch : text) {
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "\"";
}

// Drops everything else, including the spaces and colons that separate parts of a step: "+49 (30)
// 12-34" gives "+49301234". A number without any dialling character gives an empty text.
std::string job_script_dial_text(const std::string& number) {
  std::string out;
  for (char ch : number)
    if ((ch >= '0' && ch <= '9') || ch == '*' || ch == '#' || ch == '+') out += ch;
  return out;
}

// Counts up before storing, so a script started with n = 0 begins at "job1", the first key
// job_script_request reads. Callers must carry the returned n on, otherwise the next step
// overwrites this one.
int job_script_add_step(session_object& s, int n, const std::string& step) {
  ++n;
  s.variables.set("job" + std::to_string(n), step);
  return n;
}

// Call this last on every path. A longer script built earlier may leave higher "jobN" variables in
// the session; "num_jobs" is what keeps job_script_request from picking them up.
void job_script_finish(session_object& s, int n) {
  s.variables.set("num_jobs", std::to_string(n));
  s.variables.set("job_nr", "-1");
}

// With no prefix set and the default msn, number "123" gives "job_connect 0 c 123:59". The number
// is filtered here again, which changes nothing if the caller already did it.
int job_script_add_connect(session_object& s, int n, const std::string& number) {
  return job_script_add_step(
      s, n, "job_connect 0 c " + settings_get("admin:rp", "") + job_script_dial_text(number) + ":" + msn());
}

int job_script_add_handshake(session_object& s, int n, const std::string& mode) {
  return job_script_add_step(s, n, "job_rvd 0 " + mode + " sc=" + settings_get("admin:service_code", "-"));
}

// Adds two steps. The quit goes first because create uses the same pool name again.
int job_script_add_framer_switch(session_object& s, int n, const std::string& pool, const std::string& device) {
  n = job_script_add_step(s, n, "job_framer_ctrl 1 quit " + pool);
  return job_script_add_step(s, n, "job_framer_ctrl 1 create " + pool + " " + device);
}

// Moves a remote job onto the CAPI device. An empty saved text means nothing was switched, either
// because no device is configured or because it is a capi_b one already; job_script_device_restore
// relies on that.
int job_script_capi_device_begin(session_object& s, int n, std::string* saved) {
  const std::string device = settings_get("device:interface", "");
  saved->clear();
  if (device.empty() || device.find("capi_b") != std::string::npos) return n;
  *saved = device;
  return job_script_add_framer_switch(s, n, "local", "capi_b,p,9997");
}

// Counterpart of job_script_capi_device_begin; it belongs after the disconnect step, since it
// quits the framer that carried the connection.
int job_script_device_restore(session_object& s, int n, const std::string& saved) {
  return saved.empty() ? n : job_script_add_framer_switch(s, n, "local", saved);
}

// Fills the session from the PBX by way of the shared pool "local", or from "local" alone when
// from_pbx is 0. The order of the add calls is the order of the steps in the script.
void job_script_pbx_read(session_object& s, int from_pbx, std::uint16_t mask, int update) {
  const std::string S = s.id;
  int n = 0;
  auto add = [&](const std::string& step) { n = job_script_add_step(s, n, step); };
  // No connection is made here: the session gets a copy of what "local" already holds.
  if (!from_pbx) {
    add("job_cfgpool 0 copy local " + S + " 1 0");
    add("job_cfgpool 0 features " + S);
    add("job_cfgpool 0 origin " + S + " pbx local");
    add("job_cfgpool 0 force_reset " + S + " 0");
    job_script_finish(s, n);
    return;
  }
  const std::string ed = job_script_quote(files() + "/local.ed");
  // Pending session edits are merged into "local" and written to the PBX over a connection of
  // their own before the read starts, so that the read returns them instead of the old values.
  if (update && pool_changed(session_pool(s))) {
    add("job_connect 0 c 9997:" + msn());
    add("job_rvd 0 set_w");
    add("job_cfgpool 0 merge " + S + " local");
    add("job_set_w 0 local,dirty");
    add("job_connect 1 d");
    add("job_cfgpool 0 pbx_code local");
    add("job_cfgpool 0 save_ed local " + ed);
  }
  add("job_connect 0 c 9997:" + msn());
  add("job_rvd 0 set_r");
  n = speed_up(s, n);
  // The mask travels as decimal text, 0xFFFF as "mask=65535", which is how job_set_r parses it.
  add("job_set_r 0 local mask=" + uint16_text(mask) + (update ? " update=1" : ""));
  // The speed goes back right after the transfer, while the connection is still open.
  n = speed_down(s, n);
  add("job_cfgpool 0 features local");
  if (!mini()) add("job_cfgpool 0 load_ed local " + ed);
  if (!update) add("job_cfgpool 0 copy local " + S + " 1 0");
  add("job_cfgpool 0 sync local");
  add("job_cfgpool 1 unlock local");
  add("job_connect 1 d");
  // The mini variant neither loads nor saves files in this script.
  if (!mini()) add("job_cfgpool 0 save local " + job_script_quote(files() + "/local.lnvf"));
  add("job_cfgpool 0 origin " + S + " pbx local");
  add("job_cfgpool 0 force_reset " + S + " 0");
  add("job_func 0 client_cfg_notify " + user_of(s));
  job_script_finish(s, n);
}

// With merge, the session's changes are merged into "local" and only changed elements are sent.
// Without it, "local" is replaced by a copy of the session's pool and sent whole.
void job_script_pbx_write(session_object& s, int merge) {
  const std::string S = s.id;
  int n = 0;
  auto add = [&](const std::string& step) { n = job_script_add_step(s, n, step); };
  const cfg_pool* local = cfgp_registry_find(nv::server().pools, "local");
  // Both pools must be unchanged to skip the write, as "local" may hold changes of its own. A
  // missing pool counts as unchanged, and a full write is never skipped.
  if (merge && !pool_changed(session_pool(s)) && !pool_changed(local)) {
    add("job_cfgpool 0 nochanges");
    job_script_finish(s, n);
    return;
  }
  // Read once, so that the " reset" word of the handshake and the later job_gen step appear
  // together or not at all.
  const bool restart = restart_needed(s);
  add("job_connect 0 c 9997:" + msn());
  add(std::string("job_rvd 0 set_w") + (restart ? " reset" : ""));
  if (merge)
    add("job_cfgpool 0 merge " + S + " local");
  else
    add("job_cfgpool 0 copy " + S + " local 0 1");
  if (!merge) add("job_cfgpool 0 convert local " + S);
  n = speed_up(s, n);
  if (restart) add("job_gen 0 25");
  // The comma keeps pool name and option in one word; job_set_w turns it into a space when it
  // parses "local,dirty".
  add(std::string("job_set_w 0 local") + (merge ? ",dirty" : ""));
  n = speed_down(s, n);
  add("job_cfgpool 0 pbx_code local");
  if (!mini()) add("job_cfgpool 0 save_ed local " + job_script_quote(files() + "/local.ed"));
  add("job_cfgpool 0 origin " + S + " pbx local");
  add("job_connect 1 d");
  if (!mini()) add("job_cfgpool 0 save local " + job_script_quote(files() + "/local.lnvf"));
  add("job_cfgpool 0 force_reset " + S + " 0");
  add("job_func 0 client_cfg_notify " + user_of(s));
  job_script_finish(s, n);
}

// Works on the session's own pool directly, without going through "local", and runs on the CAPI
// device between the begin and restore calls.
void job_script_remote_read(session_object& s, const std::string& number, std::uint16_t mask, int update) {
  const std::string S = s.id;
  // The filtered number also names the .ed file, so "030/12" leads to rem_03012.ed and a slash
  // cannot change the directory.
  const std::string R = job_script_dial_text(number);
  const std::string ed = job_script_quote(files() + "/rem_" + R + ".ed");
  int n = 0;
  auto add = [&](const std::string& step) { n = job_script_add_step(s, n, step); };
  std::string saved;
  n = job_script_capi_device_begin(s, n, &saved);
  // As in job_script_pbx_read, unsent edits go out first over a separate connection.
  if (update && pool_changed(session_pool(s))) {
    n = job_script_add_connect(s, n, R);
    n = job_script_add_handshake(s, n, "set_w");
    add("job_set_w 0 " + S + ",dirty");
    add("job_connect 1 d");
    add("job_cfgpool 0 save_ed " + S + " " + ed);
  }
  n = job_script_add_connect(s, n, R);
  n = job_script_add_handshake(s, n, "set_r");
  add("job_set_r 0 " + S + " mask=" + uint16_text(mask) + (update ? " update=1" : ""));
  add("job_cfgpool 0 features " + S);
  // Only a full read loads the .ed file; an update leaves this step out.
  if (!update) add("job_cfgpool 0 load_ed " + S + " " + ed);
  add("job_cfgpool 1 unlock " + S);
  add("job_connect 1 d");
  add("job_cfgpool 0 origin " + S + " pbx " + origin_of(R));
  add("job_cfgpool 0 force_reset " + S + " 0");
  n = job_script_device_restore(s, n, saved);
  job_script_finish(s, n);
}

void job_script_remote_write(session_object& s, const std::string& number, int merge) {
  const std::string S = s.id;
  const std::string R = job_script_dial_text(number);
  int n = 0;
  auto add = [&](const std::string& step) { n = job_script_add_step(s, n, step); };
  // Only the session's pool decides here, because "local" takes no part in a remote write.
  if (merge && !pool_changed(session_pool(s))) {
    add("job_cfgpool 0 nochanges");
    job_script_finish(s, n);
    return;
  }
  const bool restart = restart_needed(s);
  std::string saved;
  n = job_script_capi_device_begin(s, n, &saved);
  // Written out instead of using job_script_add_connect, which would put 0 where this step has 1.
  // R is already filtered.
  add("job_connect 1 c " + settings_get("admin:rp", "") + R + ":" + msn());
  // The " reset" word has to stand between the mode and "sc=", so job_script_add_handshake, which
  // joins those two directly, is not used.
  add(std::string("job_rvd 0 set_w") + (restart ? " reset" : "") + " sc=" + settings_get("admin:service_code", "-"));
  // Source and target are the same pool: a full write converts it in place.
  if (!merge) add("job_cfgpool 0 convert " + S + " " + S);
  if (restart) add("job_gen 0 25");
  add("job_set_w 0 " + S + (merge ? ",dirty" : ""));
  add("job_cfgpool 0 save_ed " + S + " " + job_script_quote(files() + "/rem_" + R + ".ed"));
  add("job_cfgpool 0 origin " + S + " pbx " + origin_of(R));
  add("job_connect 1 d");
  add("job_cfgpool 0 force_reset " + S + " 0");
  n = job_script_device_restore(s, n, saved);
  job_script_finish(s, n);
}

void job_script_pool_load(session_object& s, const std::string& path, int temporary, const std::string& shown_name) {
  const std::string S = s.id;
  int n = 0;
  n = job_script_add_step(s, n, "job_cfgpool 0 load " + S + " " + job_script_quote(path) + (temporary ? " tmp" : ""));
  n = job_script_add_step(s, n,
                          temporary ? "job_cfgpool 0 origin " + S + " unknown " + job_script_quote(shown_name)
                                    : "job_cfgpool 0 origin " + S + " file " + job_script_quote(path));
  // A pool filled from a file or by init gets force_reset 1, while the PBX read and write scripts
  // set it to 0.
  n = job_script_add_step(s, n, "job_cfgpool 0 force_reset " + S + " 1");
  job_script_finish(s, n);
}

// With keep, the file is just a copy and the pool's origin and reset mark stay as they are.
// Without it, the step gets the word "clean" and the pool takes the file as its origin.
void job_script_pool_save(session_object& s, const std::string& path, int keep) {
  const std::string S = s.id;
  int n = 0;
  n = job_script_add_step(s, n, "job_cfgpool 0 save " + S + " " + job_script_quote(path) + (keep ? "" : " clean"));
  if (!keep) {
    n = job_script_add_step(s, n, "job_cfgpool 0 origin " + S + " file " + job_script_quote(path));
    n = job_script_add_step(s, n, "job_cfgpool 0 force_reset " + S + " 1");
  }
  job_script_finish(s, n);
}

void job_script_pool_init(session_object& s, const std::string& type, int x, int y) {
  const std::string S = s.id;
  int n = 0;
  n = job_script_add_step(s, n,
                          "job_cfgpool 0 init " + S + " " + type + " " + std::to_string(x) + " " + std::to_string(y));
  n = job_script_add_step(s, n, "job_cfgpool 0 force_reset " + S + " 1");
  job_script_finish(s, n);
}

void job_script_bill_read(session_object& s, int last_id) {
  int n = 0;
  // The braced list needs one element type, hence the std::string around the plain literals. The
  // records go to the database before the disconnect step.
  for (const std::string& step :
       {"job_connect 0 c 9997:" + msn(), std::string("job_rvd 0 bill_r"), "job_bill 0 local " + std::to_string(last_id),
        std::string("job_func 0 bill_pool_to_db"), std::string("job_connect 1 d")})
    n = job_script_add_step(s, n, step);
  job_script_finish(s, n);
}

void job_script_ringbuffer_query(session_object& s, int clear) {
  int n = 0;
  n = job_script_add_step(s, n, "job_connect 1 c");
  n = job_script_add_step(s, n, "job_rvd 0 log_query");
  // This step and the next depend on the same flag and must be changed together.
  n = job_script_add_step(s, n, clear ? "job_gen 0 53 6" : "job_gen 0 40");
  n = job_script_add_step(s, n, clear ? "job_func 0 bill_ringbuffer_query clear" : "job_func 0 bill_ringbuffer_query");
  n = job_script_add_step(s, n, "job_connect 1 d");
  job_script_finish(s, n);
}

void job_script_callerlist_read(session_object& s) {
  int n = 0;
  for (const char* step : {"job_connect 1 c", "job_rvd 0 set_r", "job_callerlist 0 0", "job_connect 1 d"})
    n = job_script_add_step(s, n, step);
  job_script_finish(s, n);
}

void job_script_xport_search(session_object& s, const std::string& broadcast) {
  // The broadcast text is one word of addresses.
  std::string text;
  // Spaces, commas and letters are dropped, so the value cannot spill into a second argument.
  for (char ch : broadcast)
    if ((ch >= '0' && ch <= '9') || ch == '.' || ch == '/') text += ch;
  job_script_finish(s, job_script_add_step(s, 0, "job_xport_search 0 bc=" + text));
}

void job_script_pbx_action(session_object& s, std::uint16_t a, std::uint16_t b, std::uint16_t c, int remote) {
  int n = 0;
  std::string saved;
  if (remote) {
    n = job_script_capi_device_begin(s, n, &saved);
    // The number comes from the session's pool as it is while the script is built; without a pool
    // the connect step gets an empty one.
    const cfg_pool* p = session_pool(s);
    n = job_script_add_connect(s, n, p ? p->remote_number : "");
    n = job_script_add_handshake(s, n, "action");
  } else {
    n = job_script_add_step(s, n, "job_connect 1 c");
    n = job_script_add_step(s, n, "job_rvd 0 action");
  }
  char step[64];
  // Each value goes out low byte first: a = 1, b = 0x0203, c = 0 gives "010003020000". The whole
  // step takes 27 characters, well within the buffer.
  std::snprintf(step, sizeof step, "job_gen 0 71 6 %02x%02x%02x%02x%02x%02x", a & 0xFF, a >> 8, b & 0xFF, b >> 8,
                c & 0xFF, c >> 8);
  n = job_script_add_step(s, n, step);
  n = job_script_add_step(s, n, "job_connect 1 d");
  if (remote) n = job_script_device_restore(s, n, saved);
  job_script_finish(s, n);
}

const char* job_page_url(const session_object& s) {
  static char buffer[256];
  std::snprintf(buffer, sizeof buffer, "/job?NVSID=%s", s.id.c_str());
  return buffer;
}

// Without "num_jobs" the line announces 0 steps. A missing "jobN" is still written, with an empty
// value, so the keys always run from 1 to num without a gap.
std::string job_script_request(session_object& s) {
  const char* num = s.variables.get("num_jobs");
  const int n = num ? std::atoi(num) : 0;
  std::string line = "create ";
  nv::write_kv_int(line, "num", n);
  for (int i = 1; i <= n; ++i) {
    const std::string key = "job" + std::to_string(i);
    const char* v = s.variables.get(key);
    nv::write_kv(line, key, v ? v : "");
  }
  return line;
}
