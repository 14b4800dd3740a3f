// Deleting a contact or one of its numbers empties the PBX phone-book
// entries (module 30 of the pool "local") they were linked to, and the
// write job that sends the change to the PBX.
#include <gtest/gtest.h>

#include "server/db/tests/contact_test_support.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/webapps/wsx_contact.h"

using namespace nv;

namespace {

class ContactPhoneBook : public nv::testing::ContactDbTest {
 protected:
  void SetUp() override {
    ContactDbTest::SetUp();
    ASSERT_NE(open(), nullptr);
    server().pools = cfgp_registry_new();
    pool = cfgp_registry_add(server().pools, "local", "admin");
    pool->loaded = 1;
    entry(4, "Anna", "0301234");
    entry(5, "Bert", "0309999");
    entry(6, "Carl", "030555");
    ASSERT_EQ(cli("insert into contact (id, name, owner, permissions) values (1, 'Anna', 'anna', 3), "
                  "(2, 'Bert', 'anna', 3); "
                  "insert into communication (comm_id, id, number, realnumber, type_id, pb_index) values "
                  "(1, 1, '0301234', '0301234', 0, 4), (2, 1, '0307777', '0307777', 0, -1), "
                  "(3, 2, '0309999', '0309999', 0, 5), (4, 2, '030555', '030555', 0, 6);"),
              "");
  }
  void TearDown() override {
    cfgp_registry_free(server().pools);
    server().pools = nullptr;
    ContactDbTest::TearDown();
  }
  void entry(int i, const char* name, const char* number) {
    cfgp_set_string(pool, 30, 0, i, name, 0);
    cfgp_set_string(pool, 30, 1, i, number, 0);
  }
  std::string pb(int i) {
    std::string name, number;
    cfgp_get_string(pool, 30, 0, i, name);
    cfgp_get_string(pool, 30, 1, i, number);
    return name + "|" + number;
  }
  cfg_pool* pool = nullptr;
};

TEST_F(ContactPhoneBook, DeletingAContactEmptiesItsLinkedEntries) {
  bool changed = false;
  ASSERT_TRUE(contact_delete(1, &changed));
  EXPECT_TRUE(changed);
  EXPECT_EQ(pb(4), "|");
  EXPECT_EQ(pb(5), "Bert|0309999");
  EXPECT_EQ(cli("select count(*) from communication where id = 1"), "0");
}

TEST_F(ContactPhoneBook, DeletingANumberEmptiesOnlyItsEntry) {
  bool changed = false;
  ASSERT_TRUE(contact_comm_delete(2, 3, &changed));
  EXPECT_TRUE(changed);
  EXPECT_EQ(pb(5), "|");
  EXPECT_EQ(pb(6), "Carl|030555");
  // An unlinked number (and a number of another contact) changes nothing.
  changed = false;
  ASSERT_TRUE(contact_comm_delete(1, 2, &changed));
  ASSERT_TRUE(contact_comm_delete(1, 4, &changed));
  EXPECT_FALSE(changed);
  EXPECT_EQ(pb(6), "Carl|030555");
  EXPECT_EQ(cli("select comm_id from communication order by comm_id"), "1\n4");
}

TEST_F(ContactPhoneBook, WithoutALoadedPoolNothingIsWritten) {
  pool->loaded = 0;
  bool changed = false;
  ASSERT_TRUE(contact_delete(2, &changed));
  EXPECT_FALSE(changed);
  EXPECT_EQ(pb(5), "Bert|0309999");
}

TEST_F(ContactPhoneBook, AnEditedLinkedNumberReachesItsEntryInThePbxForm) {
  cfgp_set_string(pool, 12, 5, 0, "0", 0);  // the line prefix
  EXPECT_TRUE(contact_pb_write_number(4, "030 1235", "0301235"));
  EXPECT_EQ(pb(4), "Anna|00301235");
  EXPECT_FALSE(contact_pb_write_number(4, "030 1235", "0301235"));  // unchanged
  EXPECT_TRUE(contact_pb_write_number(4, "#0301236", "0301236"));
  EXPECT_EQ(pb(4), "Anna|0301236");
}

TEST(ContactWriteJob, SixStepsThenThePoolFileIsSaved) {
  EXPECT_EQ(contact_write_job_script(),
            "create num=\"6\" job1=\"job_connect 0 c\" job2=\"job_rvd 0 set_w\" job3=\"job_set_w 0 local,dirty\" "
            "job4=\"job_connect 1 d\" job5=\"job_cfgpool 0 sync local\" "
            "job6=\"job_cfgpool 0 save local \\\"files/local.lnvf\\\"\"");
}

}  // namespace
