// The phone-book synchroniser between a PBX pool's phone book (module 30)
// and a real contact.db, looked at with the sqlite3 tool.
#include <string>

#include "server/cti/nvpbsync.h"
#include "server/db/tests/contact_test_support.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/pbxlink/cfgp_access.h"

using namespace nv;
using nv::testing::ContactDbTest;

namespace {

class PhonebookSync : public ContactDbTest {
 protected:
  void SetUp() override {
    ContactDbTest::SetUp();
    db = open();
    ASSERT_NE(db, nullptr);
    pool = cfgp_new("local", "admin");
    pool->loaded = 1;
  }
  void TearDown() override {
    cfgp_free(pool);
    ContactDbTest::TearDown();
  }
  void entry(int i, const char* name, const char* number) {
    cfgp_set_string(pool, 30, 0, i, name, 0);
    cfgp_set_string(pool, 30, 1, i, number, 0);
  }
  void count(int n) { pool->counts.set_int("#pb", n); }
  // Runs a whole sync as the agent does; the batch indexes it ran.
  std::string sync() {
    std::string batches;
    int at = 0;
    for (int guard = 0; guard < 100; ++guard) {
      pbsync_step s = nvpbsync_step(db, pool, at);
      EXPECT_FALSE(s.failed) << s.error;
      EXPECT_FALSE(s.waiting);
      batches += std::to_string(at) + " ";
      if (s.done || s.failed || s.waiting) break;
      at = s.next;
    }
    return batches;
  }
  std::string comms() {
    return cli(
        "select c.pb_index, c.pb_name, c.realnumber, c.number, c.type_id, k.name, k.owner, k.permissions "
        "from communication c join contact k on k.id = c.id order by c.comm_id");
  }

  sqlite3* db = nullptr;
  cfg_pool* pool = nullptr;
};

TEST_F(PhonebookSync, EntriesBecomeContactsOnceAndRenameOrRenumberOnlyTheirRow) {
  entry(0, "Anna", "0301234567");
  entry(1, "", "0309999");             // no name: no contact
  entry(2, "Nobody", "");              // no number: no contact
  entry(3, "O'Brien", "01712345678");  // a quote in the name; a mobile number
  count(4);
  EXPECT_EQ(sync(), "0 ");
  const std::string first =
      "0|Anna|0301234567|0301234567|0|Anna|admin|3\n3|O'Brien|01712345678|01712345678|1|O'Brien|admin|3";
  EXPECT_EQ(comms(), first);
  // Nothing changed: a second run writes nothing.
  EXPECT_EQ(sync(), "0 ");
  EXPECT_EQ(comms(), first);
  // A rename changes only the row's pb_name; a new number only its numbers.
  entry(0, "Anna B.", "0301234567");
  entry(3, "O'Brien", "0401112233");
  EXPECT_EQ(sync(), "0 ");
  EXPECT_EQ(comms(),
            "0|Anna B.|0301234567|0301234567|0|Anna|admin|3\n3|O'Brien|0401112233|0401112233|1|O'Brien|admin|3");
  EXPECT_EQ(cli("select count(*) from contact"), "2");
}

TEST_F(PhonebookSync, TwoHundredFiftyEntriesInThreeBatchesAndAShrinkUnlinksTheRest) {
  for (int i = 0; i < 250; ++i)
    entry(i, ("Name " + std::to_string(i)).c_str(), ("0301" + std::to_string(1000 + i)).c_str());
  count(250);
  EXPECT_EQ(sync(), "0 100 200 ");
  EXPECT_EQ(cli("select count(*), min(pb_index), max(pb_index) from communication"), "250|0|249");
  // The phone book shrinks to 120 entries: no row keeps a link beyond it.
  for (int i = 120; i < 250; ++i) {
    cfgp_remove_element(pool, i, 30, 0);
    cfgp_remove_element(pool, i, 30, 1);
  }
  count(120);
  EXPECT_EQ(sync(), "0 100 ");
  EXPECT_EQ(cli("select count(*) from communication where pb_index >= 120"), "0");
  EXPECT_EQ(cli("select count(*) from communication where pb_index between 0 and 119"), "120");
}

TEST_F(PhonebookSync, ANumberLinksOnlySharedOrOwnContacts) {
  ASSERT_EQ(cli("insert into contact (id, name, owner, permissions) values (1, 'Private', 'anna', 0), "
                "(2, 'Shared', 'anna', 1), (3, 'Own', 'admin', 0);"
                "insert into communication (comm_id, id, number, realnumber, pb_index) values "
                "(11, 1, '0301', '0301', -1), (12, 2, '0302', '0302', -1), (13, 3, '0303', '0303', -1)"),
            "");
  entry(0, "P", "0301");
  entry(1, "S", "0302");
  entry(2, "O", "0303");
  count(3);
  sync();
  // anna's private number is left alone: the entry gets a contact of its own.
  EXPECT_EQ(cli("select comm_id, pb_index, pb_name from communication order by comm_id"),
            "11|-1|\n12|1|S\n13|2|O\n14|0|P");
}

TEST_F(PhonebookSync, ABusyPoolHoldsTheBatchAndAFailedWriteIsRolledBackAndReported) {
  for (int i = 0; i < 150; ++i) {
    std::string name = "N", number = "0401";
    name += std::to_string(i);
    number += std::to_string(i);
    entry(i, name.c_str(), number.c_str());
  }
  count(150);
  pbsync_step s = nvpbsync_step(db, pool, 0);
  ASSERT_FALSE(s.failed);
  ASSERT_EQ(s.next, 100);
  pool->locked = 1;
  s = nvpbsync_step(db, pool, 100);
  EXPECT_TRUE(s.waiting);
  EXPECT_EQ(s.next, 100);  // the batch is kept, not skipped
  pool->locked = 0;
  s = nvpbsync_step(db, pool, 100);
  EXPECT_TRUE(s.done);
  EXPECT_EQ(cli("select count(*) from communication"), "150");

  // A write the database refuses: the whole batch goes, and the step says so.
  ASSERT_EQ(cli("create trigger refuse before insert on contact when new.name = 'Fail' "
                "begin select raise(abort, 'refused'); end"),
            "");
  entry(10, "Renamed", "040110");
  entry(20, "Fail", "0409999");
  s = nvpbsync_step(db, pool, 0);
  EXPECT_TRUE(s.failed);
  EXPECT_NE(s.error.find("entry 20"), std::string::npos) << s.error;
  EXPECT_EQ(cli("select pb_name from communication where pb_index = 10"), "N10");
  EXPECT_EQ(cli("select count(*) from contact"), "150");
}

TEST_F(PhonebookSync, SyncTimeIsStoredEvenWithoutItsRow) {
  ASSERT_EQ(cli("delete from meta where key = 'sync_ts'"), "");
  EXPECT_EQ(nvpbsync_last_sync(db), 0);
  pool->change_time = 1000;
  EXPECT_TRUE(nvpbsync_due(db, pool, false));
  ASSERT_TRUE(nvpbsync_set_last_sync(db, 2000));
  EXPECT_EQ(cli("select value from meta where key = 'sync_ts'"), "2000");
  EXPECT_FALSE(nvpbsync_due(db, pool, false));
  EXPECT_TRUE(nvpbsync_due(db, pool, true));
  ASSERT_TRUE(nvpbsync_set_last_sync(db, 3000));
  EXPECT_EQ(cli("select count(*), max(value) from meta where key = 'sync_ts'"), "1|3000");
  pool->locked = 1;
  EXPECT_FALSE(nvpbsync_due(db, pool, true));
}

}  // namespace
