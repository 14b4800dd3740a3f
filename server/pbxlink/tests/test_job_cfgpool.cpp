// The pool command agent through the job engine, with real pool files in a
// temporary folder per test.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "server/core/param_line.h"
#include "server/core/server_state.h"
#include "server/core/session_manager.h"
#include "server/core/settings.h"
#include "server/pbxlink/cfg_pool_file.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxlink/job_agent.h"
#include "server/pbxlink/job_cfgpool.h"
#include "server/pbxlink/nvjob.h"
#include "server/pbxlink/tests/framer_fixture.h"

namespace {

// The path starts at NV_SOURCE_DIR, so finding a fixture does not depend on the directory the test
// is started from.
std::string fixture(const char* name) { return std::string(NV_SOURCE_DIR) + "/server/pbxlink/tests/fixtures/" + name; }

// Binary mode keeps each byte as stored, which the file comparisons rely on. A file that cannot be
// opened reads as an empty string, so two missing files would compare equal.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every element of a pool as text, in table order.
std::string dump(const cfg_pool* p) {
  // The first line holds model code and version; each element follows as
  // "module.element.index=bytes", for instance "0.10.0=1," for a single byte 1. Other header
  // fields such as sub_revision and loaded are not included, so tests that care about them check
  // them separately.
  std::string out = std::string(p->model_code) + "/" + std::to_string(p->version) + "\n";
  cfgp_const_iter it(p);
  while (const cfg_data* e = it.next()) {
    out += std::to_string(e->module) + "." + std::to_string(e->element) + "." + std::to_string(e->index) + "=";
    for (int i = 0; i < e->length; ++i) out += std::to_string(e->data()[i]) + ",";
    out += "\n";
  }
  return out;
}

// A model table that knows every model code except "XX"; versions 40..80.
job_model_tables test_models() {
  job_model_tables m;
  // Null, empty and "XX" give -1. A code starting with B gives 2 and the rest give 1, so "A1" and
  // "A2" count as the same model while "B1" does not.
  m.model_id = [](const char* code) {
    return code && *code && std::string(code) != "XX" ? (code[0] == 'B' ? 2 : 1) : -1;
  };
  m.model_name = [](int, int id) -> const char* { return id == 1 ? "Model A" : "Model B"; };
  // Both bounds belong to the accepted range: a load test below passes with version 80 and is
  // refused with 81.
  m.oldest_pool_version = [](int, int) { return 40; };
  m.latest_pool_version = [](int, int, int) { return 80; };
  // The check for a >= 0 keeps two unknown models, both -1, from counting as compatible.
  m.models_compatible = [](int a, int b) { return a >= 0 && a == b ? 1 : 0; };
  m.brand = [] { return 1; };
  return m;
}

// Written by the model hooks that SetUp installs and reset there, so that no test sees the calls
// of an earlier one.
int fixups_calls = 0;
// Each call of the defaults hook appends its three flags and a blank, so "000 111 " stands for two
// calls, the first with all flags off and the second with all on.
std::string defaults_calls;
// Stays -1 until the convert hook runs, which lets a test prove that no conversion was attempted.
int converted_to = -1;
// What the convert hook returns; a test sets it to 0 to make the conversion fail.
int convert_result = 1;

class CfgPoolJob : public ::testing::Test {
 protected:
  // Builds a complete small server for each test: kernel, pool registry with the pool "local",
  // session manager, model table and hooks. The kernel is started before the agents are declared,
  // and the pools and sessions are in nv::server() before a job can look them up.
  void SetUp() override {
    seen("rec").clear();
    // mkdtemp writes the final name over the XXXXXX, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/nv_cfgpool_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    smt_kernel_start();
    smt_oper_set_file("/dev/null");
    nv::server().pools = cfgp_registry_new();
    local = cfgp_registry_add(nv::server().pools, "local", "admin");
    sessions = nv::session_manager_new();
    nv::server().sessions = sessions.get();
    job_set_model_tables(test_models());
    fixups_calls = 0;
    converted_to = -1;
    convert_result = 1;
    cfgpool_model_hooks h;
    h.loaded_fixups = [](cfg_pool*) { ++fixups_calls; };
    defaults_calls.clear();
    h.set_defaults = [](cfg_pool* p, int only_missing, int blank, int clear_marks) {
      defaults_calls += std::to_string(only_missing) + std::to_string(blank) + std::to_string(clear_marks) + " ";
      // Leaves a visible trace in the pool, so a test can tell that the defaults really reached it
      // and not just that the hook was called.
      cfgp_set_byte(p, 0, 10, 0, 1, only_missing);
    };
    h.convert = [](cfg_pool*, int v) {
      converted_to = v;
      return convert_result;
    };
    job_cfgpool_set_model_hooks(h);
    ASSERT_EQ(nvjob_init(), 0);
    ASSERT_EQ(job_cfgpool_init(), 0);
    ASSERT_EQ(job_cfgpool_init(), 0);  // declaring again is fine
    declare_value_agent();
    // Requests are sent from this agent, so the answers to them land in seen("rec"), where run()
    // picks them up.
    rec = recording_agent("rec", {"RESULT_OK", "RESULT_ERROR"});
  }
  // The kernel stops first, so that no agent still works on the pools when they are freed. The
  // session manager itself belongs to the fixture and goes away with it; here only the server's
  // pointer to it is cleared. Model table and hooks are global and are replaced with empty ones.
  void TearDown() override {
    smt_kernel_stop();
    cfgp_registry_free(nv::server().pools);
    nv::server().pools = nullptr;
    nv::server().sessions = nullptr;
    job_set_model_tables({});
    job_cfgpool_set_model_hooks({});
    std::filesystem::remove_all(dir);
  }
  // "job_value KEY VALUE" steps publish job values as a handshake would.
  static void declare_value_agent() {
    // Static, so the dialog outlives this call and the agent set up from it.
    static const smt_dialog dialog{.states = {{"main",
                                               {{"ARGUMENTS",
                                                 {[](smt_thread* t) {
                                                   std::string args;
                                                   std::int32_t job = 0;
                                                   smt_event_unpack(t->event, "sq", &args, &job);
                                                   // Only the first blank separates key and value:
                                                   // "kw_R R=7" publishes "R=7" under kw_R. Without a
                                                   // blank, find gives npos, npos + 1 wraps to 0, and
                                                   // the whole text becomes both key and value.
                                                   const std::size_t b = args.find(' ');
                                                   nvjob_subjob_setvalue(t, job, args.substr(0, b).c_str(),
                                                                         args.substr(b + 1).c_str());
                                                   // The value has to be set before the step is
                                                   // reported finished, because the next step of the
                                                   // job may read it at once.
                                                   nvjob_subjob_finished(t, job, JOB_OK, 0);
                                                   smt_thread_end(t);
                                                 }},
                                                 ""},
                                                {"SHUTDOWN", {[](smt_thread* t) { smt_thread_end(t); }}, ""}}}}};
    smt_agent* a = smt_agent_new("job_value");
    smt_agent_dialog(a, dialog);
    for (const char* m : {"ARGUMENTS", "SHUTDOWN"}) smt_method_add(a, m, nullptr, 0);
  }
  // Runs a job of the given steps; returns 0 on success, else the job's
  // error code.
  int run(std::initializer_list<std::string> steps) {
    // The request carries the number of steps as num and then the steps as job1, job2 and so on,
    // counted from 1.
    std::string line = "create ";
    nv::write_kv_int(line, "num", static_cast<long long>(steps.size()));
    int i = 1;
    for (const auto& s : steps) nv::write_kv(line, "job" + std::to_string(i++), s);
    // Counted before the request goes out, so that an answer to an earlier request is not taken
    // for this one.
    const std::size_t before = seen("rec").size();
    nvjob_request(rec, line.c_str());
    EXPECT_TRUE(smt_kernel_run_until([&] { return seen("rec").size() > before; }, 5000));
    const seen_event& e = seen("rec").back();
    EXPECT_EQ(e.name, "RESULT_OK");
    nv::param_set p;
    // The text starts after the first two bytes of the body. Trailing newlines and null bytes are
    // cut off so that they do not end up in the last parsed value.
    std::string text(e.body.begin() + 2, e.body.end());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) text.pop_back();
    p.parse(text);
    const int nr = static_cast<int>(p.get_int("nr"));
    // The first answer only says that the job was accepted and gives its number; the outcome shows
    // in the job record once it is done or failed.
    EXPECT_TRUE(smt_kernel_run_until(
        [&] {
          const job_record* j = nvjob_find(nr);
          return j && (j->state == JOB_STATE_DONE || j->state == JOB_STATE_FAILED);
        },
        5000));
    const job_record* j = nvjob_find(nr);
    if (!j) return -100;
    // A failed job without an error code becomes -1, so it cannot be mistaken for success. A job
    // that cannot be found gives -100.
    return j->state == JOB_STATE_DONE ? 0 : (j->error_code ? j->error_code : -1);
  }
  std::string path(const char* name) const { return dir + "/" + name; }
  // Needed because the command is split at blanks. It adds the quotes only and escapes nothing, so
  // the text must not contain quotes or backslashes.
  static std::string q(const std::string& s) { return "\"" + s + "\""; }

  std::string dir;
  cfg_pool* local = nullptr;
  std::unique_ptr<nv::session_manager> sessions;
  smt_thread* rec = nullptr;
};

// At most six words come back, so "g" and "h" are dropped. A quote left open ends with the text.
// Inside quotes a backslash takes the next character literally, while one at the very end of the
// text is kept as it is.
TEST(CfgPoolWords, SplitAtBlanksWithQuotes) {
  struct {
    const char* text;
    std::vector<std::string> words;
  } cases[] = {
      {"load local \"/a b/c.lnvf\" tmp", {"load", "local", "/a b/c.lnvf", "tmp"}},
      {"  sync   local  ", {"sync", "local"}},
      {"a b c d e f g h", {"a", "b", "c", "d", "e", "f"}},
      {"save local \"x", {"save", "local", "x"}},
      // A path as the script builders quote it comes back whole.
      {"save local \"C:\\\\pools\\\\a \\\"b\\\".lnvf\" clean", {"save", "local", "C:\\pools\\a \"b\".lnvf", "clean"}},
      {"load local \"x\\", {"load", "local", "x\\"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(job_cfgpool_words(c.text), c.words) << c.text;
}

// Loads, saves, loads the result into a second pool and saves again. The dumps show that no
// element was lost, and the comparison of the two saved files also covers whatever the dump leaves
// out. The blank in the first file name exercises the quoting.
TEST_F(CfgPoolJob, LoadSaveReloadIsByteIdentical) {
  ASSERT_EQ(run({"job_cfgpool 0 load local " + q(fixture("v13.lnvf"))}), 0);
  EXPECT_EQ(local->origin_kind, ORIGIN_FILE);
  EXPECT_EQ(local->loaded, 1);
  EXPECT_EQ(fixups_calls, 1);
  EXPECT_GT(cfgp_element_count(local), 0);
  const std::string before = dump(local);
  ASSERT_EQ(run({"job_cfgpool 0 save local " + q(path("one file.lnvf"))}), 0);
  cfg_pool* other = cfgp_registry_add(nv::server().pools, "other", "admin");
  ASSERT_EQ(run({"job_cfgpool 0 load other " + q(path("one file.lnvf"))}), 0);
  EXPECT_EQ(dump(other), before);
  ASSERT_EQ(run({"job_cfgpool 0 save other " + q(path("two.lnvf"))}), 0);
  EXPECT_EQ(slurp(path("one file.lnvf")), slurp(path("two.lnvf")));
  // No temporary file may stay beside the target after a successful save.
  EXPECT_FALSE(std::filesystem::exists(path("two.lnvf.tmp~")));
}

TEST_F(CfgPoolJob, RefusedFilesLeaveThePoolUnchanged) {
  // The pool is filled first, because an unchanged dump of an empty pool would prove little.
  ASSERT_EQ(run({"job_cfgpool 0 load local " + q(fixture("v13.lnvf"))}), 0);
  const std::string before = dump(local);
  struct {
    std::string file;
    int code;
  } cases[] = {
      {fixture("v14.lnvf"), 26},
      {fixture("bad_marker.lnvf"), 20},
      {path("missing.lnvf"), 15},
      {dir, 20},  // a folder opens but cannot be read as a pool file
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run({"job_cfgpool 0 load local " + q(c.file)}), c.code) << c.file;
    EXPECT_EQ(dump(local), before) << c.file;
  }
}

// The word tmp hands the file over to the command, which deletes it whether the load succeeds or
// is refused with 20.
TEST_F(CfgPoolJob, LoadWithTmpDeletesTheFileEvenWhenInvalid) {
  { std::ofstream(path("junk.lnvf")) << "not a pool"; }
  EXPECT_EQ(run({"job_cfgpool 0 load local " + q(path("junk.lnvf")) + " tmp"}), 20);
  EXPECT_FALSE(std::filesystem::exists(path("junk.lnvf")));
  // A copy is loaded, since the original fixture would otherwise be deleted.
  std::filesystem::copy_file(fixture("v13.lnvf"), path("good.lnvf"));
  EXPECT_EQ(run({"job_cfgpool 0 load local " + q(path("good.lnvf")) + " tmp"}), 0);
  EXPECT_FALSE(std::filesystem::exists(path("good.lnvf")));
}

// Unlike a file refused for its format, these files are readable and their header is taken over:
// the pool has the new version and the fixups ran once even when the step fails. Only the loaded
// flag stays 0. Code 12 stands for an unknown model and 14 for a version outside 40 to 80.
TEST_F(CfgPoolJob, UnknownModelAndVersionOutOfRangeStillDeriveTheModel) {
  cfg_pool* src = cfgp_new("src", "admin");
  cfgp_set_byte(src, 0, 1, 0, 7, 0);
  struct {
    const char* model;
    int version;
    int code;
  } cases[] = {{"XX", 50, 12}, {"A1", 30, 14}, {"A1", 81, 14}, {"A1", 80, 0}};
  for (const auto& c : cases) {
    cfgp_set_model_code(src, c.model);
    src->version = static_cast<uint8_t>(c.version);
    ASSERT_EQ(cfgp_save_file(src, path("m.lnvf").c_str()), 1);
    // Reset for each case, since the pool and the counter are shared by the whole loop.
    local->loaded = 0;
    fixups_calls = 0;
    EXPECT_EQ(run({"job_cfgpool 0 load local " + q(path("m.lnvf"))}), c.code) << c.model << c.version;
    EXPECT_EQ(local->loaded, c.code ? 0 : 1);
    EXPECT_EQ(local->version, c.version);
    EXPECT_EQ(fixups_calls, 1);
  }
  cfgp_free(src);
}

TEST_F(CfgPoolJob, SaveFailuresAreReported) {
  EXPECT_EQ(run({"job_cfgpool 0 save local " + q(path("no/such/dir/x.lnvf"))}), 15);
  EXPECT_EQ(run({"job_cfgpool 0 save_ed local " + q(path("no/such/dir/x.ed"))}), 15);
  cfgp_set_byte(local, 0, 1, 0, 7, 0);
  // The word clear resets the change marks after the save, so the byte set just before no longer
  // counts as a change.
  EXPECT_EQ(run({"job_cfgpool 0 save local " + q(path("f.lnvf")) + " clear"}), 0);
  EXPECT_FALSE(cfgp_is_changed(local));
}

TEST_F(CfgPoolJob, ExtraData) {
  // A missing extra data file is no error and leaves the pool as it was, here empty. A file or
  // folder that exists but cannot be read as extra data gives 16.
  EXPECT_EQ(run({"job_cfgpool 0 load_ed local " + q(path("none.ed"))}), 0);
  EXPECT_EQ(cfgp_element_count(local), 0);
  { std::ofstream(path("bad.ed")) << "garbage"; }
  EXPECT_EQ(run({"job_cfgpool 0 load_ed local " + q(path("bad.ed"))}), 16);
  EXPECT_EQ(run({"job_cfgpool 0 load_ed local " + q(dir)}), 16);
  ASSERT_EQ(run({"job_cfgpool 0 load local " + q(fixture("v13.lnvf"))}), 0);
  ASSERT_EQ(run({"job_cfgpool 0 load_ed local " + q(fixture("local.ed"))}), 0);
  ASSERT_NE(cfgp_find(local, 1, 0, 0), nullptr);
  ASSERT_EQ(run({"job_cfgpool 0 save_ed local " + q(path("x.ed"))}), 0);
  cfgp_registry_add(nv::server().pools, "other", "admin");
  // The three steps run in order within one job: the second pool gets the same base file, then the
  // saved extra data, and writes it out again for the comparison.
  ASSERT_EQ(run({"job_cfgpool 0 load other " + q(fixture("v13.lnvf")), "job_cfgpool 0 load_ed other " + q(path("x.ed")),
                 "job_cfgpool 0 save_ed other " + q(path("y.ed"))}),
            0);
  EXPECT_EQ(slurp(path("x.ed")), slurp(path("y.ed")));
}

// Each of these ends in the same code, whether the command is unknown, a word is missing, or the
// pool, origin kind or session does not exist. Command names are case-sensitive, as "Unlock"
// shows.
TEST_F(CfgPoolJob, BadCommandsAndMissingPools) {
  for (const char* step :
       {"job_cfgpool 0 frobnicate local", "job_cfgpool 0 load local", "job_cfgpool 0 unlock",
        "job_cfgpool 0 unlock nopool", "job_cfgpool 0 Unlock local", "job_cfgpool 0 origin local elsewhere x",
        "job_cfgpool 0 sync nopool", "job_cfgpool 0 copy nopool local 0 0", "job_cfgpool 0 merge local nopool",
        "job_cfgpool 0 convert local nosession"})
    EXPECT_EQ(run({step}), JOB_CODE_MISSING) << step;
  EXPECT_EQ(run({"job_cfgpool 0 nochanges"}), 0);
}

TEST_F(CfgPoolJob, OriginUnlockAndForceReset) {
  local->locked = 1;
  // With the word local in place of a number, the remote number reads "-"; a real number is kept
  // as given.
  ASSERT_EQ(run({"job_cfgpool 0 origin local pbx local", "job_cfgpool 0 unlock local"}), 0);
  EXPECT_EQ(local->origin_kind, ORIGIN_PBX);
  EXPECT_STREQ(cfgp_remote_number(local), "-");
  EXPECT_EQ(local->origin, "local");
  EXPECT_EQ(local->locked, 0);
  ASSERT_EQ(run({"job_cfgpool 0 origin local pbx 0301234"}), 0);
  EXPECT_STREQ(cfgp_remote_number(local), "0301234");
  ASSERT_EQ(run({"job_cfgpool 0 origin local file x.lnvf"}), 0);
  EXPECT_EQ(local->origin_kind, ORIGIN_FILE);

  // The step succeeds either way, but the mark is set only once the pool's features contain
  // restart.
  ASSERT_EQ(run({"job_cfgpool 0 force_reset local 1"}), 0);
  EXPECT_EQ(local->restart_needed, 0u);  // the model cannot restart
  local->features.set("restart", "1");
  ASSERT_EQ(run({"job_cfgpool 0 force_reset local 1"}), 0);
  EXPECT_EQ(local->restart_needed, 1u);
  ASSERT_EQ(run({"job_cfgpool 0 force_reset local 0"}), 0);
  EXPECT_EQ(local->restart_needed, 0u);
}

// The copy records "local" as the source of s1. A later sync of local then carries its new value 9
// over the 5 that was copied, without naming s1.
TEST_F(CfgPoolJob, CopyFollowsAndSync) {
  cfg_pool* session = cfgp_registry_add(nv::server().pools, "s1", "admin");
  cfgp_set_byte(local, 0, 2, 0, 5, 0);
  ASSERT_EQ(run({"job_cfgpool 0 copy local s1 1 0"}), 0);
  ASSERT_NE(cfgp_find(session, 0, 0, 2), nullptr);
  EXPECT_EQ(session->source, "local");
  cfgp_set_byte(local, 0, 2, 0, 9, 0);
  ASSERT_EQ(run({"job_cfgpool 0 sync local"}), 0);
  uint8_t v = 0;
  cfgp_get_byte(session, 0, 2, 0, v, 0);
  EXPECT_EQ(v, 9);
}

// The step compares the pool with the pbx and gv values published earlier in the same job and
// converts only if the version differs and the models are compatible. Values do not carry over to
// another job, so every run below publishes its own.
TEST_F(CfgPoolJob, ConvertNeedsTheHandshakeValues) {
  nv::session_object* s = nv::session_create(*sessions);
  ASSERT_NE(s, nullptr);
  const std::string conv = "job_cfgpool 0 convert local " + s->id;
  cfgp_set_model_code(local, "A1");
  local->version = 60;
  // No handshake in the same job: nothing happens.
  EXPECT_EQ(run({conv}), 0);
  EXPECT_EQ(converted_to, -1);
  // Same version, or an incompatible model: nothing happens.
  EXPECT_EQ(run({"job_value 0 pbx A1", "job_value 0 gv 60", conv}), 0);
  EXPECT_EQ(run({"job_value 0 pbx B1", "job_value 0 gv 61", conv}), 0);
  EXPECT_EQ(converted_to, -1);
  // A1 and A2 share model id 1, and 61 differs from 60, so this one converts. The pool takes over
  // the reported version and model code, and "R=7" becomes sub-revision 7.
  EXPECT_EQ(run({"job_value 0 pbx A2", "job_value 0 gv 61", "job_value 0 kw_R R=7", conv}), 0);
  EXPECT_EQ(converted_to, 61);
  EXPECT_EQ(local->version, 61);
  EXPECT_EQ(local->sub_revision, 7);
  EXPECT_STREQ(local->model_code, "A2");
  EXPECT_STREQ(s->variables.get("return_page"), "top");
  EXPECT_STREQ(s->variables.get("return_rebuild"), "1");
  // When the hook returns 0 the job fails with 21 and the pool keeps version 61.
  convert_result = 0;
  EXPECT_EQ(run({"job_value 0 pbx A2", "job_value 0 gv 60", conv}), 21);
  EXPECT_EQ(local->version, 61);
}

TEST_F(CfgPoolJob, PbxCodeStoresTheAccessCode) {
  EXPECT_EQ(run({"job_cfgpool 0 pbx_code local"}), 0);  // no element: nothing happens
  struct {
    // The explicit length is needed to get past the null byte inside the literal. The code ends at
    // that null, so four characters are used, and each takes two in the stored setting. Lengths of
    // 3 and 16 leave an empty setting, even though the case before stored a code.
    std::string data;
    std::size_t stored;  // length of the scrambled setting
  } cases[] = {{std::string("1234\0zz", 7), 8}, {"123", 0}, {std::string(16, '7'), 0}, {"87654321", 16}};
  for (const auto& c : cases) {
    cfgp_set_data(local, 1, 0, 0, static_cast<int>(c.data.size()), c.data.data());
    EXPECT_EQ(run({"job_cfgpool 0 pbx_code local"}), 0);
    // The fallback "x" has length 1, which matches no case, so a setting that does not exist would
    // show up as a failure.
    EXPECT_EQ(nv::settings_get("admin:pbx_code", "x").size(), c.stored) << c.data;
  }
  cfgp_set_data(local, 1, 0, 0, 4, "4711");
  EXPECT_EQ(run({"job_cfgpool 0 pbx_code local"}), 0);
  EXPECT_EQ(nv::settings_get_pbx_code(), "4711");
}

TEST_F(CfgPoolJob, InitEmptiesThePoolAndSetsTheHeader) {
  cfgp_set_byte(local, 0, 2, 0, 5, 0);
  ASSERT_EQ(run({"job_cfgpool 0 init local A7 62 3"}), 0);
  EXPECT_EQ(cfgp_find(local, 0, 0, 2), nullptr);
  EXPECT_STREQ(local->model_code, "A7");
  EXPECT_EQ(local->version, 62);
  EXPECT_EQ(local->sub_revision, 3);
  EXPECT_EQ(local->module_count, -1);
  EXPECT_EQ(local->loaded, 1);
  // The factory defaults are written and count as no change.
  EXPECT_EQ(defaults_calls, "000 ");
  // cfgp_find takes the 10 as its last argument, while cfgp_set_byte in the hook takes it right
  // after the module.
  EXPECT_NE(cfgp_find(local, 0, 0, 10), nullptr);
  EXPECT_FALSE(cfgp_is_changed(local));
  ASSERT_EQ(run({"job_cfgpool 0 features local"}), 0);
  EXPECT_EQ(defaults_calls, "000 111 ");
  EXPECT_EQ(fixups_calls, 1);
  // A model code that is too long does not fail the step, but the pool keeps the code it had.
  ASSERT_EQ(run({"job_cfgpool 0 init local " + std::string(40, 'M') + " 62 3"}), 0);
  EXPECT_STREQ(local->model_code, "A7");
}

}  // namespace
