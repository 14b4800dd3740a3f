// The job agent "job_cfgpool": one command on configuration pools per step.
// It never talks to the PBX; the convert command reads the job values that
// the version handshake of the same job stored.
#include "server/pbxlink/job_cfgpool.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "server/core/lang_file.h"
#include "server/core/server_state.h"
#include "server/core/session_manager.h"
#include "server/core/settings.h"
#include "server/core/text_log.h"
#include "server/pbxlink/cfg_pool_file.h"
#include "server/pbxlink/job_agent.h"
#include "server/pbxlink/pbxlink_log.h"

namespace {

// Result codes of the pool commands.
constexpr int CODE_FILE_OPEN = 15;
constexpr int CODE_EXTRA_MALFORMED = 16;
constexpr int CODE_FILE_WRITE = 17;
constexpr int CODE_CONVERSION = 21;

// One more than the longest command takes, so a surplus word is still seen: "copy" with a sixth
// word fails the count check in run, although anything after that word is dropped.
constexpr std::size_t MAX_WORDS = 6;

// Each hook may be null. The three wrappers below then do nothing, while a conversion without its
// hook fails with CODE_CONVERSION.
cfgpool_model_hooks g_hooks;

struct cfgpool_ctx : job_ctx_base {
  std::vector<std::string> words;
};

cfgpool_ctx& ctx(smt_thread* t) { return smt_context<cfgpool_ctx>(t); }

// A server without a pool registry gives the same result as an unknown name, so callers have one
// case to handle.
cfg_pool* find_pool(const std::string& name) {
  return nv::server().pools ? cfgp_registry_find(nv::server().pools, name.c_str()) : nullptr;
}

// A failure of one of the commands: its code, reported with flag -3.
struct failure {
  int code;
};

void sync_tables(cfg_pool* pool) {
  if (g_hooks.sync_pool_tables) g_hooks.sync_pool_tables(pool);
}
void set_defaults(cfg_pool* pool, int only_missing, int blank, int clear_marks) {
  if (g_hooks.set_defaults) g_hooks.set_defaults(pool, only_missing, blank, clear_marks);
}
void loaded_fixups(cfg_pool* pool) {
  if (g_hooks.loaded_fixups) g_hooks.loaded_fixups(pool);
}

// The file is written under a temporary name beside the target and renamed
// over it only when everything was written, so a failed save never leaves a
// half-written pool file behind. open_failed tells an open failure (code 15)
// from a write failure (code 17).
int write_file(const std::string& path, int (*writer)(const cfg_pool*, FILE*), const cfg_pool* pool) {
  // The temporary file lies in the target's own directory, so the rename stays within one file
  // system.
  const std::string tmp = path + JOB_CFGPOOL_TEMP_SUFFIX;
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return CODE_FILE_OPEN;
  bool ok = writer(pool, f) != 0;
  // The call stands before "&& ok" so that it runs even after a failed write; in the next line the
  // same order makes sure the file is closed.
  ok = std::fflush(f) == 0 && ok;
  ok = std::fclose(f) == 0 && ok;
  if (ok && std::rename(tmp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    std::remove(tmp.c_str());
    return CODE_FILE_WRITE;
  }
  return 0;
}

// The words are the command, the pool, the model code, the version and the sub-revision.
void cmd_init(smt_thread* t, cfgpool_ctx& c, cfg_pool* pool) {
  const auto& w = c.words;
  job_progress(t, c, 100, 100, 0, "");
  cfgp_clear_elements(pool);
  pool->loaded = 1;
  pool->origin_kind = ORIGIN_UNKNOWN;
  cfgp_set_origin(pool, "");
  cfgp_set_source(pool, nullptr);
  pool->module_count = -1;
  // A code that would not fit into the field with its closing zero is not set.
  if (w[2].size() < sizeof pool->model_code) cfgp_set_model_code(pool, w[2].c_str());
  pool->version = static_cast<uint8_t>(std::atoi(w[3].c_str()));
  pool->sub_revision = static_cast<uint8_t>(std::atoi(w[4].c_str()));
  // Model and version must be in place before the features and defaults are applied. The flags are
  // cleared last, so none set by the steps before remains.
  cfgp_apply_features(pool);
  set_defaults(pool, 0, 0, 0);
  cfgp_clear_flags(pool);
}

void cmd_origin(cfgpool_ctx& c, cfg_pool* pool) {
  const auto& w = c.words;
  if (w[2] == "pbx") {
    pool->origin_kind = ORIGIN_PBX;
    // The remote number of a local PBX is stored as "-", while the origin text set at the end
    // keeps the word "local".
    cfgp_set_remote_number(pool, w[3] == "local" ? "-" : w[3].c_str());
  } else if (w[2] == "file") {
    pool->origin_kind = ORIGIN_FILE;
  } else if (w[2] == "unknown") {
    pool->origin_kind = ORIGIN_UNKNOWN;
  } else {
    // Thrown before anything is changed, so an unknown kind leaves the pool's origin as it was.
    throw failure{JOB_CODE_MISSING};
  }
  cfgp_set_origin(pool, w[3].c_str());
}

// Reads the file into the pool, then checks model and version. A file that cannot be read fails at
// once; a refused model or version is only noted in code and reported at the end, after the pool
// has been brought into order.
void cmd_load(smt_thread* t, cfgpool_ctx& c, cfg_pool* pool) {
  const auto& w = c.words;
  job_progress_key(t, c, 100, 100, 0, "text_pool_load");
  const bool tmp = w.size() == 4 && w[3] == "tmp";
  const bool start = w.size() == 4 && w[3] == "start";  // the server's start reads its own copy
  FILE* f = std::fopen(w[2].c_str(), "rb");
  if (!f) {
    pbxlink_log("job_cfgpool: cannot open %s: %s\n", w[2].c_str(), std::strerror(errno));
    throw failure{CODE_FILE_OPEN};
  }
  const int read = cfgp_read(pool, f);
  std::fclose(f);
  // The temporary file goes whether or not it could be read, and only after it was closed.
  if (tmp) std::remove(w[2].c_str());
  if (!read && start) {
    // The server's own copy of the configuration, read at start: a file it
    // cannot read is said in the operator log and moved aside, so that the
    // next save does not overwrite what may still be mended.
    const std::string kept = w[2] + ".corrupt";
    const bool moved = std::rename(w[2].c_str(), kept.c_str()) == 0;
    const std::string where =
        moved ? "it is kept as \"" + kept + "\"" : std::string("it stays: ") + std::strerror(errno);
    nv::log_fault("the configuration file \"%s\" cannot be read (%s); %s", w[2].c_str(),
                  pool->error == CFGP_ERR_VERSION ? "its format is newer than this server's" : "it is damaged",
                  where.c_str());
  }
  // A failed read that left no error code in the pool is reported as a format error.
  if (!read) throw failure{pool->error ? pool->error : CFGP_ERR_FORMAT};

  int code = 0;
  const job_model_tables& m = job_models();
  const int brand = m.brand ? m.brand() : 1;
  // Without a registered table the id is -1, no name is found, and the load ends with
  // JOB_CODE_MODEL_UNKNOWN.
  const int id = m.model_id ? m.model_id(pool->model_code) : -1;
  const char* name = id >= 0 && m.model_name ? m.model_name(brand, id) : nullptr;
  if (!name || !*name) {
    job_progress(t, c, -1, -1, -1, nv::loc_format(job_text_table(), "text_version_req_fail", pool->model_code));
    code = JOB_CODE_MODEL_UNKNOWN;
  } else {
    job_progress(t, c, -1, -1, -1, nv::loc_format(job_text_table(), "text_version_req_ok", name));
    const int oldest = m.oldest_pool_version ? m.oldest_pool_version(brand, id) : 0;
    // Without version tables the range is 0 to 255, which lets every version pass that fits into
    // one byte.
    const int latest = m.latest_pool_version ? m.latest_pool_version(brand, id, 1) : 255;
    // Both limits belong to the range: with 5 and 9, versions 5 to 9 pass, and 4 and 10 are
    // refused.
    if (pool->version < oldest || pool->version > latest) {
      job_progress(t, c, -1, -1, -1, nv::loc_format(job_text_table(), "text_fw_unsupported", int(pool->version)));
      code = JOB_CODE_POOL_VERSION;
    }
  }
  // The model is derived from what was read even when it is refused.
  pool->loaded = code ? 0 : 1;
  pool->origin_kind = ORIGIN_FILE;
  cfgp_set_source(pool, nullptr);
  cfgp_apply_features(pool);
  sync_tables(pool);
  cfgp_clear_flags(pool);
  loaded_fixups(pool);
  // Thrown only now, so a refused pool still has its origin, features and tables set, but is
  // marked as not loaded.
  if (code) throw failure{code};
}

void cmd_save(smt_thread* t, cfgpool_ctx& c, cfg_pool* pool) {
  job_progress_key(t, c, 100, 100, 0, "text_pool_save");
  if (const int code = write_file(c.words[2], cfgp_write, pool)) throw failure{code};
  // Any fourth word asks for the flags to be cleared. A failed write has thrown before this point,
  // so the flags then stay as they are.
  if (c.words.size() == 4) cfgp_clear_flags(pool);
}

void cmd_load_ed(cfgpool_ctx& c, cfg_pool* pool) {
  FILE* f = std::fopen(c.words[2].c_str(), "rb");
  if (!f) {
    // Extra data is optional: a file that is not there changes nothing. A
    // file that is there and cannot be read is an error.
    if (errno == ENOENT) return;
    throw failure{CODE_FILE_OPEN};
  }
  const int ok = cfgp_read_extra(pool, f);
  std::fclose(f);
  // Unlike a missing file, a file that opens but cannot be read as extra data fails the job.
  if (!ok) throw failure{CODE_EXTRA_MALFORMED};
}

void cmd_save_ed(cfgpool_ctx& c, cfg_pool* pool) {
  if (const int code = write_file(c.words[2], cfgp_write_extra, pool)) throw failure{code};
}

void cmd_copy(smt_thread* t, cfgpool_ctx& c) {
  const auto& w = c.words;
  job_progress_key(t, c, -1, -1, 0, "text_pool_copy");
  cfgp_registry* r = nv::server().pools;
  // A missing registry and a refused copy both end with JOB_CODE_MISSING.
  if (!r || !cfgp_registry_copy(r, w[1].c_str(), w[2].c_str(), std::atoi(w[3].c_str()), std::atoi(w[4].c_str())))
    throw failure{JOB_CODE_MISSING};
  // The target is synchronised as well, since it was the copy that changed it.
  cfgp_registry_sync_from(r, w[2].c_str(), 1, 0);
}

void cmd_merge(smt_thread* t, cfgpool_ctx& c) {
  const auto& w = c.words;
  job_progress_key(t, c, -1, -1, -1, "text_pool_merge");
  cfgp_registry* r = nv::server().pools;
  if (!r || !cfgp_registry_merge(r, w[1].c_str(), w[2].c_str())) throw failure{JOB_CODE_MISSING};
  cfgp_registry_sync_from(r, w[2].c_str(), 1, 0);
}

void cmd_sync(smt_thread* t, cfgpool_ctx& c) {
  const auto& w = c.words;
  job_progress_key(t, c, -1, -1, -1, "text_pool_sync");
  cfgp_registry* r = nv::server().pools;
  // Only the exact word "force" sets the last argument to 1; another third word is accepted and
  // has no effect.
  if (!r || !cfgp_registry_sync_from(r, w[1].c_str(), 1, w.size() == 3 && w[2] == "force"))
    throw failure{JOB_CODE_MISSING};
}

void cmd_features(cfg_pool* pool) {
  cfgp_apply_features(pool);
  set_defaults(pool, 1, 1, 1);
  loaded_fixups(pool);
}

// The restart mark is set only when the command asks for it and the pool's "restart" feature is
// present and not 0. In all other cases it is cleared, so "force_reset" with 1 on a pool without
// that feature gives 0.
void cmd_force_reset(cfgpool_ctx& c, cfg_pool* pool) {
  const char* restart = pool->features.get("restart");
  const bool can = restart && std::atoi(restart) != 0;
  pool->restart_needed = std::atoi(c.words[2].c_str()) != 0 && can ? 1 : 0;
}

// Brings the pool to the version and model of the connected PBX. A missing session or a failed
// conversion fails the job. Missing handshake values, incompatible models or an equal version
// return early instead: the pool stays unchanged and the step still counts as successful.
void cmd_convert(smt_thread* t, cfgpool_ctx& c, cfg_pool* pool) {
  nv::session_object* session = nv::server().sessions ? nv::session_find(*nv::server().sessions, c.words[2]) : nullptr;
  if (!session) throw failure{JOB_CODE_MISSING};
  bool have_gv = false, have_r = false, have_pbx = false;
  const std::string gv = job_value(c, "gv", &have_gv);
  const std::string kw_r = job_value(c, "kw_R", &have_r);
  const std::string pbx = job_value(c, "pbx", &have_pbx);
  if (!have_pbx || !have_gv) return;
  const job_model_tables& m = job_models();
  const int pool_model = m.model_id ? m.model_id(pool->model_code) : -1;
  const int pbx_model = m.model_id ? m.model_id(pbx.c_str()) : -1;
  if (!m.models_compatible || !m.models_compatible(pool_model, pbx_model)) return;
  const int version = std::atoi(gv.c_str());
  if (version == pool->version) return;
  job_progress_key(t, c, -1, -1, -1, "text_pool_convert");
  // The hook runs while the pool still holds its old version and receives the new one as an
  // argument; the pool's own fields follow only after it has succeeded.
  if (!g_hooks.convert || !g_hooks.convert(pool, version)) throw failure{CODE_CONVERSION};
  session->variables.set("return_page", "top");
  session->variables.set("return_rebuild", "1");
  pool->version = static_cast<uint8_t>(version);
  // The number begins after the first two characters of the value, so a shorter text leaves the
  // sub-revision alone.
  if (have_r && kw_r.size() > 2) pool->sub_revision = static_cast<uint8_t>(std::atoi(kw_r.c_str() + 2));
  cfgp_set_model_code(pool, pbx.c_str());
  cfgp_apply_features(pool);
  // Synchronised with force, which the plain "sync" command uses only on request.
  cfgp_registry_sync_from(nv::server().pools, pool->name.c_str(), 1, 1);
}

void cmd_pbx_code(cfg_pool* pool) {
  const cfg_data* e = cfgp_find(pool, 0, 1, 0);
  // Without this element the stored code is left alone, whereas a code of the wrong length below
  // replaces it with an empty one.
  if (!e) return;
  const auto* d = e->data();
  std::size_t n = 0;
  while (n < e->length && d[n]) ++n;
  std::string code(reinterpret_cast<const char*>(d), n);
  // The text ends at the first zero or at the element's length. Only 4 to 15 characters are kept:
  // 3 or 16 give an empty code, which is saved too.
  if (n < 4 || n > 15) code.clear();
  nv::settings_set_pbx_code(code);
  nv::settings_save();
}

// The word counts include the command itself and the pool name.
struct command {
  const char* name;
  std::size_t min_words, max_words;
};
// A new command needs an entry here and a branch in run; with an entry alone it would pass the
// checks and end as a success without doing anything.
constexpr command commands[] = {
    {"init", 5, 5},     {"origin", 4, 4},      {"load", 3, 4},    {"save", 3, 4},      {"load_ed", 3, 3},
    {"save_ed", 3, 3},  {"copy", 5, 5},        {"merge", 3, 3},   {"sync", 2, 3},      {"unlock", 2, 2},
    {"features", 2, 2}, {"force_reset", 3, 3}, {"convert", 3, 3}, {"nochanges", 1, 1}, {"pbx_code", 2, 2},
};

// Finds the command, checks its word count and calls its function. Errors leave as a thrown
// failure, and a normal return means success.
void run(smt_thread* t, cfgpool_ctx& c) {
  const auto& w = c.words;
  const command* cmd = nullptr;
  for (const auto& k : commands)
    if (!w.empty() && w[0] == k.name) cmd = &k;
  if (!cmd || w.size() < cmd->min_words || w.size() > cmd->max_words) throw failure{JOB_CODE_MISSING};
  const std::string name = cmd->name;
  // This command and the three after it come before the pool lookup: "nochanges" names no pool,
  // and the others find theirs through the registry.
  if (name == "nochanges") {
    job_progress_key(t, c, -1, -1, 0, "text_pool_no_changes");
    return;
  }
  if (name == "copy") return cmd_copy(t, c);
  if (name == "merge") return cmd_merge(t, c);
  if (name == "sync") return cmd_sync(t, c);
  cfg_pool* pool = find_pool(w[1]);
  if (!pool) throw failure{JOB_CODE_MISSING};
  if (name == "init") return cmd_init(t, c, pool);
  if (name == "origin") return cmd_origin(c, pool);
  if (name == "load") return cmd_load(t, c, pool);
  if (name == "save") return cmd_save(t, c, pool);
  if (name == "load_ed") return cmd_load_ed(c, pool);
  if (name == "save_ed") return cmd_save_ed(c, pool);
  if (name == "unlock") {
    pool->locked = 0;
    return;
  }
  if (name == "features") return cmd_features(pool);
  if (name == "force_reset") return cmd_force_reset(c, pool);
  if (name == "convert") return cmd_convert(t, c, pool);
  if (name == "pbx_code") return cmd_pbx_code(pool);
}

// The whole command runs within this one event, so the job ends here in either case. A thrown
// failure is logged and reported with its code.
void on_arguments(smt_thread* t) {
  cfgpool_ctx& c = ctx(t);
  c.words = job_cfgpool_words(job_take_arguments(t, c));
  try {
    run(t, c);
  } catch (const failure& f) {
    pbxlink_log("job_cfgpool: %s failed: %i\n", c.words.empty() ? "" : c.words[0].c_str(), f.code);
    job_finish(t, c, JOB_FAILED, f.code);
    return;
  }
  job_finish(t, c, JOB_OK, 0);
}

}  // namespace

std::vector<std::string> job_cfgpool_words(const std::string& text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  // Words beyond the limit are left unread; run rejects a full list anyway because no command
  // takes that many.
  while (words.size() < MAX_WORDS) {
    while (i < text.size() && text[i] == ' ') ++i;
    if (i >= text.size()) break;
    std::string word;
    if (text[i] == '"') {
      // A quoted word as job_script_quote writes it: a backslash takes the
      // next character as it is, so paths with quotes or backslashes
      // arrive whole.
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        // The text "a\"b" in quotes thus gives a"b. A backslash that is the very last character
        // has nothing to take and is kept.
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        word += text[i];
      }
      // If the closing quote is missing, the word reaches to the end of the text. An empty pair of
      // quotes still gives a word, which counts for the command's length.
      if (i < text.size()) ++i;  // the closing quote
    } else {
      // Quotes and backslashes inside an unquoted word have no special meaning; it simply ends at
      // the next space.
      const std::size_t end = text.find(' ', i);
      word = text.substr(i, end == std::string::npos ? std::string::npos : end - i);
      i = end == std::string::npos ? text.size() : end;
    }
    words.push_back(std::move(word));
  }
  return words;
}

void job_cfgpool_set_model_hooks(const cfgpool_model_hooks& hooks) { g_hooks = hooks; }
const cfgpool_model_hooks& job_cfgpool_model_hooks() { return g_hooks; }

// The framer's common endings are not added, since this agent sends it no request and has no
// answer to wait for.
int job_cfgpool_init() {
  static const smt_dialog dialog{
      .states = {
          {"main", {{"ARGUMENTS", {on_arguments}, ""}, {"SHUTDOWN", {[](smt_thread* t) { smt_thread_end(t); }}, ""}}}}};
  return job_agent_declare("job_cfgpool", [](smt_agent* a) { smt_agent_context<cfgpool_ctx>(a); }, dialog,
                           {"ARGUMENTS"});
}
