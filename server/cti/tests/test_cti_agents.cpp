// The caller-list job and the phone-book synchroniser as kernel agents, on
// the kernel's fake clock, with the framer open on the simulated PBX.
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "server/cti/job_callerlist.h"
#include "server/cti/nvpbsync.h"
#include "server/db/contact_db.h"
#include "server/db/tests/contact_test_support.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxlink/tests/job_agent_fixture.h"

namespace {

// A step that stores the job value "gv" (as the version handshake does).
int declare_gv_step() {
  static const smt_dialog dialog{
      .states = {{"main",
                  {{"ARGUMENTS",
                    {[](smt_thread* t) {
                      std::string args;
                      std::int32_t job = 0;
                      smt_event_unpack(t->event, "sq", &args, &job);
                      nvjob_subjob_setvalue(t, job, "gv", args.c_str());
                      nvjob_subjob_finished(t, job, JOB_OK, 0);
                      smt_thread_end(t);
                    }},
                    ""},
                   {{"CANCEL", "SHUTDOWN"}, {[](smt_thread* t) { smt_thread_end(t); }}, ""}}}}};
  if (smt_agent_find("test_gv")) return 0;
  smt_agent* a = smt_agent_new("test_gv");
  smt_agent_dialog(a, dialog);
  for (const char* m : {"ARGUMENTS", "CANCEL", "SHUTDOWN"}) smt_method_add(a, m, nullptr, 0);
  return 0;
}

class CtiAgents : public JobAgents {
 protected:
  void SetUp() override {
    JobAgents::SetUp();
    if (HasFatalFailure()) return;
    std::string t = (std::filesystem::temp_directory_path() / "nvcti_agents_XXXXXX").string();
    dir = ::mkdtemp(t.data());
    path = (dir / "contact.db").string();
    registry = nv::db_registry_new();
    nv::server().databases = registry.get();
    ASSERT_NE(nv::db_registry_open(*registry, nv::contact_db_name, path, nv::contact_db_schema), nullptr);
  }
  void TearDown() override {
    nv::server().databases = nullptr;
    nv::registry_free(registry);
    nv::contact_texts_free();
    std::filesystem::remove_all(dir);
    JobAgents::TearDown();
  }
  std::string cli(const std::string& sql) { return nv::testing::sqlite_cli(path, nv::testing::shell_quote(sql)); }
  void entries(int from, int to) {
    for (int i = from; i < to; ++i) {
      cfgp_set_string(local, 30, 0, i, (std::string("N") + std::to_string(i)).c_str(), 0);
      cfgp_set_string(local, 30, 1, i, ("0401" + std::to_string(i)).c_str(), 0);
    }
  }
  // The pool changed after the last sync began.
  void touch() { local->change_time = std::time(nullptr) + 1000; }

  std::filesystem::path dir;
  std::string path;
  std::unique_ptr<nv::db_registry> registry;
};

// A pool version without a caller list: the read is broken off and the
// step fails with code 24 before any caller-list request.
TEST_F(CtiAgents, CallerListJobRefusesOldPoolVersions) {
  ASSERT_EQ(job_callerlist_init(), 0);
  ASSERT_EQ(declare_gv_step(), 0);
  EXPECT_EQ(run({"test_gv 0 40", "job_callerlist 0 0"}), 24);
  EXPECT_TRUE(frame_data(0x34).empty());
  EXPECT_EQ(run({"test_gv 0 49", "job_callerlist 0 0"}), 0);
  EXPECT_EQ(frame_data(0x34).size(), 2u);
}

TEST_F(CtiAgents, PhonebookSyncRunsOnItsClockAndRedoesAFailedSync) {
  local->loaded = 1;
  entries(0, 150);
  local->counts.set_int("#pb", 150);
  ASSERT_EQ(nv::nvpbsync_agent_setup(), 0);
  advance_s(29);
  EXPECT_EQ(cli("select count(*) from communication"), "0");
  // The first check after start-up syncs whatever the pool's time: the
  // first batch now, the next one 20 centiseconds later.
  advance_s(1);
  EXPECT_EQ(cli("select count(*) from communication"), "100");
  // A busy pool holds the second batch; it runs once the pool is free.
  local->locked = 1;
  advance_s(1);
  EXPECT_EQ(cli("select count(*) from communication"), "100");
  local->locked = 0;
  advance_s(1);
  EXPECT_EQ(cli("select count(*) from communication"), "150");
  // No change of the pool: nothing is synced.
  cfgp_set_string(local, 30, 0, 5, "Renamed", 0);
  advance_s(30);
  EXPECT_EQ(cli("select pb_name from communication where pb_index = 5"), "N5");
  // A refused write: the batch is rolled back; the next check syncs again
  // although the pool did not change since.
  ASSERT_EQ(cli("create trigger refuse before insert on contact when new.name = 'Fail' "
                "begin select raise(abort, 'refused'); end"),
            "");
  cfgp_set_string(local, 30, 0, 150, "Fail", 0);
  cfgp_set_string(local, 30, 1, 150, "0409999", 0);
  local->counts.set_int("#pb", 151);
  touch();
  advance_s(35);
  EXPECT_EQ(cli("select pb_name from communication where pb_index = 5"), "Renamed");
  EXPECT_EQ(cli("select count(*) from contact where name = 'Fail'"), "0");
  local->change_time = 0;  // no change since that sync began
  ASSERT_EQ(cli("drop trigger refuse"), "");
  advance_s(35);
  EXPECT_EQ(cli("select count(*) from contact where name = 'Fail'"), "1");
}

}  // namespace
