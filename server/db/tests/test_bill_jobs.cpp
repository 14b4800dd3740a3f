// Reading call charges from the simulated PBX through the job runner into
// bill.db, the scheduled read and the ring-buffer query.
#include <filesystem>

#include "server/core/cron.h"
#include "server/db/bill_db.h"
#include "server/db/tests/contact_test_support.h"
#include "server/pbxlink/tests/job_agent_fixture.h"

namespace {

// Gives each test a fresh bill.db in its own temporary folder, on top of the running job agents of
// JobAgents.
class BillJobs : public JobAgents {
 protected:
  void SetUp() override {
    JobAgents::SetUp();
    // A fatal assertion in the base SetUp ends only that function, so the failure has to be
    // checked here before going on.
    if (HasFatalFailure()) return;
    // mkdtemp writes the folder's name over the six X in place, hence the writable local string.
    std::string t = (std::filesystem::temp_directory_path() / "nvbilljob_XXXXXX").string();
    dir = ::mkdtemp(t.data());
    // Set before bill_db_open, so that the file lands in dir, where cli() looks for it.
    nv::settings_set("path:dbf", dir.string());
    registry = nv::db_registry_new();
    nv::server().databases = registry.get();
    ASSERT_NE(nv::bill_db_open(*registry), nullptr);
    nv::bill_register_jobs();
  }
  void TearDown() override {
    JobAgents::TearDown();
    // The server's pointer goes before the registry it points to is freed.
    nv::server().databases = nullptr;
    nv::registry_free(registry);
    nv::cron_table_free();
    nv::settings_free();
    std::filesystem::remove_all(dir);
  }
  std::string cli(const std::string& sql) {
    return nv::testing::sqlite_cli((dir / "bill.db").string(), nv::testing::shell_quote(sql));
  }
  // Returns the result of the whole job. Records numbered above last_id are asked for, so 0 asks
  // for all of them.
  int read_job(int last_id) {
    return run({"job_connect 0 c 9997:59", "job_rvd 0 bill_r", "job_bill 0 local " + std::to_string(last_id),
                "job_func 0 bill_pool_to_db", "job_connect 1 d"});
  }
  std::filesystem::path dir;
  std::unique_ptr<nv::db_registry> registry;
};

TEST_F(BillJobs, ReadingStoresEachRecordOnce) {
  // The charge is the number after the duration, in hundredths: 123 is stored as 1.23 and 6 as
  // 0.06. "in" sets the incoming column.
  sim_do("clear bills; bill 1 0301234 60 123; bill 2 0305678 120 6 in 12; bill 3 0309999 30 1");
  ASSERT_EQ(read_job(nv::bill_last_id()), 0);
  EXPECT_EQ(cli("SELECT group_concat(id || ':' || costs || ':' || incoming || ':' || oldflag) FROM stdbill"),
            "1:1.23:0:0,2:0.06:1:0,3:0.01:0:0");
  EXPECT_EQ(nv::bill_last_id(), 3);
  // The next read starts behind the last number: nothing new.
  ASSERT_EQ(read_job(nv::bill_last_id()), 0);
  // No row was added, but the three stored ones now have oldflag 1. Below, only the new record 4
  // still has 0.
  EXPECT_EQ(cli("SELECT count(*), sum(oldflag) FROM stdbill"), "3|3");
  // Reading everything again from 0 stores no record twice.
  sim_do("bill 4 0301111 10 2");
  ASSERT_EQ(read_job(0), 0);
  EXPECT_EQ(cli("SELECT count(*), count(DISTINCT id), group_concat(oldflag) FROM stdbill"), "4|4|1,1,1,0");
}

TEST_F(BillJobs, ScheduledRunStartsTheReadingJob) {
  sim_do("clear bills; bill 5 0301234 60 50");
  nv::settings_set("bill:schedule_active", "1");
  nv::settings_set("bill:schedule_time", "7");
  ASSERT_TRUE(nv::bill_schedule_update());
  // The cron entry "bill" at 7:00 runs the job.
  nv::cron_run_due(20060101, 7000000);
  ASSERT_TRUE(smt_kernel_run_until([&] { return nv::bill_last_id() == 5; }, 15000));
  EXPECT_EQ(cli("SELECT count(*) FROM stdbill"), "1");
  // The record can be in the file before the job has ended, so wait for its thread too.
  ASSERT_TRUE(smt_kernel_run_until([&] { return smt_agent_find("jobthread")->threads.empty(); }, 5000));
  // Switched off: the entry is gone.
  nv::settings_set("bill:schedule_active", "0");
  nv::bill_schedule_update();
  sim_do("bill 6 0301234 60 50");
  // The same time on the next day: an entry still in the table would be due again and would store
  // record 6.
  nv::cron_run_due(20060102, 7000000);
  settle();
  EXPECT_EQ(cli("SELECT count(*) FROM stdbill"), "1");
}

TEST_F(BillJobs, RingBufferQueryAndClear) {
  bill_pool* pool = bill_pool_find(nv::server().bill_pools, "local");
  // -1 stands until a query has run; -2, at the end, means that the query is not supported.
  EXPECT_EQ(pool->fill_level, -1);
  sim_do("set log-query 1; set ring 120 500");
  const std::vector<std::string> query{"job_connect 1 c", "job_rvd 0 log_query", "job_gen 0 40",
                                       "job_func 0 bill_ringbuffer_query", "job_connect 1 d"};
  ASSERT_EQ(run(query), 0);
  EXPECT_EQ(pool->fill_level, 120);
  EXPECT_EQ(pool->fill_max, 500);
  const std::vector<std::string> clear{"job_connect 1 c", "job_rvd 0 log_query", "job_gen 0 53 6",
                                       "job_func 0 bill_ringbuffer_query clear", "job_connect 1 d"};
  ASSERT_EQ(run(clear), 0);
  // Clearing resets the level but leaves the capacity of 500.
  EXPECT_EQ(pool->fill_level, 0);
  EXPECT_EQ(pool->fill_max, 500);
  // A job without the PBX's keyword: the query is not supported.
  ASSERT_EQ(run({"job_func 0 bill_ringbuffer_query"}), 0);
  EXPECT_EQ(pool->fill_level, -2);
  EXPECT_EQ(pool->fill_max, -2);
}

}  // namespace
