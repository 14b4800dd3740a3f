// Deleting a contact or one of its numbers empties the PBX phone-book
// entries (module 30 of the pool "local") they were linked to, and the
// write job that sends the change to the PBX.
#include <gtest/gtest.h>

#include "server/db/tests/contact_test_support.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/webapps/contact_ops.h"
#include "server/webapps/contact_views.h"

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

// The views of one session of anna, who may change both contacts.
struct session_views {
  std::unique_ptr<contact_vhm> vhm = contact_vhm_new(contact_db());
  explicit session_views(bool may_link) {
    vhm->reader = contact_reader{"anna", false};
    vhm->may_link = may_link;
  }
  dbvh& comm() { return vhm->view("vh_comm"); }
  // The contact's number with that text; null when it has none.
  dbvh_row* number(const char* text) {
    for (dbvh_row& row : comm().rows)
      if (std::string_view(row.values.get_or_empty("number")) == text) return &row;
    return nullptr;
  }
};

TEST_F(ContactPhoneBook, PasteKeepsTheLinkOnlyWhileTheEntryHoldsTheNumber) {
  ASSERT_EQ(cli("update communication set pb_name = 'Bert' where comm_id = 3"), "");
  session_views s(false);
  // What the PBX entry holds after the cut emptied it, and whether the
  // pasted number keeps its link. The number moves between the two
  // contacts; the last case drops the link.
  struct {
    const char* pbx_number;
    bool kept;
  } cases[] = {{"", true}, {"0309999", true}, {"0401111", false}};
  long long from = 2, to = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pbx_number);
    contact_views_open(*s.vhm, from);
    dbvh_row* row = s.number("0309999");
    ASSERT_NE(row, nullptr);
    s.vhm->pbx_changed = false;
    ASSERT_TRUE(contact_comm_cut(*s.vhm, row->values.get_or_empty("comm_id")));
    EXPECT_EQ(pb(5), "|");
    EXPECT_TRUE(s.vhm->pbx_changed);
    EXPECT_TRUE(contact_clip_holds_number(*s.vhm));
    EXPECT_EQ(cli("select count(*) from communication where number = '0309999'"), "0");
    if (*c.pbx_number) entry(5, "Other", c.pbx_number);
    contact_views_open(*s.vhm, to);
    ASSERT_TRUE(contact_comm_paste(*s.vhm));
    EXPECT_FALSE(contact_clip_holds_number(*s.vhm));
    EXPECT_EQ(cli("select id, pb_index, pb_name, powerdial from communication where number = '0309999'"),
              std::to_string(to) + (c.kept ? "|5|Bert|0" : "|-1||0"));
    EXPECT_EQ(pb(5), c.kept ? "Bert|0309999" : std::string("Other|") + c.pbx_number);
    std::swap(from, to);
  }
  // Without a loaded pool the entry cannot be asked: the pasted number
  // comes without its link, and the entry is left alone.
  pool->loaded = 0;
  contact_views_open(*s.vhm, 2);
  ASSERT_TRUE(contact_comm_cut(*s.vhm, "4"));
  contact_views_open(*s.vhm, 1);
  ASSERT_TRUE(contact_comm_paste(*s.vhm));
  pool->loaded = 1;
  EXPECT_EQ(cli("select id, pb_index from communication where number = '030555'"), "1|-1");
  EXPECT_EQ(pb(6), "Carl|030555");
  // Once anna's contact is private, bert's session neither sees nor cuts
  // its numbers.
  ASSERT_EQ(cli("update contact set permissions = 0 where id = 1"), "");
  session_views other(false);
  other.vhm->reader = contact_reader{"bert", false};
  contact_views_open(*other.vhm, 1);
  EXPECT_EQ(other.comm().row_count, 0);
  EXPECT_FALSE(contact_comm_cut(*other.vhm, "1"));
}

TEST_F(ContactPhoneBook, RelinkingClearsTheOldEntryAndWritesTheNewOneOnce) {
  pool->counts.set_int("#pb", 10);
  ASSERT_EQ(cli("update communication set pb_name = 'Anna' where comm_id = 1"), "");
  session_views without(false);
  contact_views_open(*without.vhm, 1);
  EXPECT_FALSE(contact_pb_open(*without.vhm, "1"));  // no right "pb"

  session_views s(true);
  contact_views_open(*s.vhm, 1);
  dbvh& book = s.vhm->view("vh_phonebook");
  // Without a loaded PBX configuration the link cannot change.
  pool->loaded = 0;
  ASSERT_TRUE(contact_pb_open(*s.vhm, "1"));
  dbvh_first_row(book)->values.set("pb_index", "7");
  dbvh_row_accept(*dbvh_first_row(book));
  contact_pb_after_post(*s.vhm);
  EXPECT_EQ(cli("select pb_index from communication where comm_id = 1"), "4");
  pool->loaded = 1;
  EXPECT_EQ(pb(4), "Anna|0301234");

  ASSERT_TRUE(contact_pb_open(*s.vhm, "1"));
  EXPECT_STREQ(book.params.get("orig_index"), "4");
  // Entries 5 and 6 are used by other numbers; 4 is this one's.
  EXPECT_EQ(contact_pb_offers(4), (std::vector<int>{0, 1, 2, 3, 4, 7, 8, 9}));
  dbvh_row& row = *dbvh_first_row(book);
  row.values.set("pb_index", "7");
  row.values.set("pb_name", "Anna Example Longer");
  dbvh_row_accept(row);
  contact_pb_after_post(*s.vhm);
  EXPECT_EQ(pb(4), "|");
  EXPECT_EQ(pb(7), "Anna Example Lon|0301234");
  EXPECT_EQ(cli("select pb_index, pb_name from communication where comm_id = 1"), "7|Anna Example Lon");
  EXPECT_TRUE(s.vhm->pbx_changed);
  EXPECT_EQ(s.number("0301234")->values.get_int("pb_index"), 7);  // the number view was read again

  // OK without a change writes nothing, so no second write job.
  s.vhm->pbx_changed = false;
  ASSERT_TRUE(contact_pb_open(*s.vhm, "1"));
  dbvh_row_accept(*dbvh_first_row(book));
  contact_pb_after_post(*s.vhm);
  EXPECT_FALSE(s.vhm->pbx_changed);
  EXPECT_EQ(pb(7), "Anna Example Lon|0301234");

  // An entry another number uses is refused.
  ASSERT_TRUE(contact_pb_open(*s.vhm, "1"));
  dbvh_first_row(book)->values.set("pb_index", "5");
  dbvh_row_accept(*dbvh_first_row(book));
  contact_pb_after_post(*s.vhm);
  EXPECT_EQ(pb(5), "Bert|0309999");
  EXPECT_EQ(cli("select pb_index from communication where comm_id = 1"), "7");
}

TEST_F(ContactPhoneBook, AnUnnamedNumberGetsANamePrefilled) {
  struct {
    int type, kind;
    const char* name;
  } cases[] = {{1, 0, "mobAnna Example"}, {0, 0, "priAnna Example"}, {0, 1, "Anna Example"}, {4, 1, "faxAnna Example"}};
  for (const auto& c : cases) {
    std::string type, kind;
    contact_type_description(c.type, type);
    EXPECT_EQ(contact_pb_prefill(c.type, c.kind, "Anna", "Example"), c.name) << type;
  }
  EXPECT_EQ(contact_pb_prefill(0, 1, "Annabella-Maria", "Example"), "Annabella-Maria ");
}

TEST_F(ContactPhoneBook, PowerDialOffersTheFreePositionsUpToTheDialableCount) {
  // Contact 1: two phones (power dial 1 and 0), a mobile, an e-mail address.
  ASSERT_EQ(cli("update communication set powerdial = 1 where comm_id = 1; "
                "insert into communication (comm_id, id, number, type_id, powerdial) values "
                "(7, 1, '0171 2', 1, 3), (8, 1, 'a@b.c', 2, 0);"),
            "");
  session_views s(false);
  contact_views_open(*s.vhm, 1);
  struct {
    const char* number;
    std::vector<int> offers;
  } cases[] = {{"0301234", {1, 2}}, {"0307777", {2}}, {"0171 2", {2, 3}}, {"a@b.c", {2}}};
  for (const auto& c : cases) EXPECT_EQ(contact_powerdial_offers(s.comm(), *s.number(c.number)), c.offers) << c.number;
}

TEST(ContactWriteJob, SixStepsThenThePoolFileIsSaved) {
  EXPECT_EQ(contact_write_job_script(),
            "create num=\"6\" job1=\"job_connect 0 c\" job2=\"job_rvd 0 set_w\" job3=\"job_set_w 0 local,dirty\" "
            "job4=\"job_connect 1 d\" job5=\"job_cfgpool 0 sync local\" "
            "job6=\"job_cfgpool 0 save local \\\"files/local.lnvf\\\"\"");
}

}  // namespace
