/*
 * Checks how finished and missed calls get into the callerlist table, and how the PBX's count of
 * seconds becomes a date. A batch runs through store(): begin hands out a view, each entry is
 * added to it, and the end writes the rows and removes those older than cti:days. The settings
 * cti:cl and cti:days steer this, so the fixture sets both before a test starts. Results are read
 * back from the file with cli(), not from the view.
 */
#include <ctime>

#include "server/db/contact_callerlist.h"
#include "server/db/tests/contact_test_support.h"

using namespace nv;
using nv::testing::ContactDbTest;

namespace {

class CallerListTest : public ContactDbTest {
 protected:
  void SetUp() override {
    ContactDbTest::SetUp();
    ASSERT_NE(open(), nullptr);
    settings_set("cti:cl", "1");
    settings_set("cti:days", "7");
  }
  // A local date and time the given number of days back, as yyyymmdd and
  // hhmmsscc.
  static std::pair<int, int> days_back(int days) {
    // Steps of 86400 seconds can shift the clock time by an hour across a daylight saving change.
    // The retention test stays a day clear of its limit of 7, with 6 and 8.
    std::time_t t = std::time(nullptr) - static_cast<std::time_t>(days) * 86400;
    std::tm tm{};
    localtime_r(&t, &tm);
    // 17 May 2024, 10:20:30 gives 20240517 and 10203000; the hundredths are always 0.
    return {(tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday,
            tm.tm_hour * 1000000 + tm.tm_min * 10000 + tm.tm_sec * 100};
  }
  // An empty list still runs the end of the batch and so its clean-up. The end takes the view by
  // reference and leaves it null.
  void store(std::initializer_list<callerlist_entry> entries) {
    auto view = contact_callerlist_begin();
    ASSERT_NE(view, nullptr);
    for (const auto& e : entries) EXPECT_EQ(contact_func_add_callerlist_entry(view.get(), e), 0);
    EXPECT_TRUE(contact_func_add_callerlist_end(view));
    EXPECT_EQ(view, nullptr);
  }
};

// The two writers: the CTI manager records a finished call, the PBX list
// reader stores missed external callers. Each flag lands in its column.
TEST_F(CallerListTest, BothWritersFillTheColumnsByMeaning) {
  ASSERT_EQ(cli("INSERT INTO contact (id, name) VALUES (5, 'Known'); INSERT INTO communication (comm_id, id, number, "
                "realnumber, type_id) VALUES (9, 5, '089 1234', '0891234', 0)"),
            "");
  auto [date, time] = days_back(0);
  callerlist_entry cti;  // an internal outgoing call, answered by 22
  cti.source = 1;
  cti.peer = "22";
  cti.line = "intern";
  cti.extension = 21;
  cti.date = date;
  cti.time = time;
  cti.internal = true;
  cti.outgoing = true;
  cti.reached = true;
  cti.winner = 22;
  cti.duration = 30;
  callerlist_entry pbx;  // a missed external caller from the PBX's list
  pbx.source = 0;
  pbx.peer = "089-12 34";
  pbx.line = "Line 'A' 100%";
  pbx.extension = 23;
  pbx.date = date;
  pbx.time = time;
  pbx.duration = -5;
  store({cti, pbx});
  // The internal peer 22 is stored as "#22" and matches no contact, so its ids are -1. "089-12 34"
  // is reduced to 0891234 and finds number 9 of contact 5. The duration of -5 becomes 0, and a
  // winner that was not set is -1.
  EXPECT_EQ(cli("SELECT source, pbx_user, number, incoming, internal, line, id, comm_id, state, quote(mark), duration, "
                "winner FROM callerlist ORDER BY entry_id"),
            "1|21|#22|0|1|intern|-1|-1|1|NULL|30|22\n"
            "0|23|0891234|1|0|Line 'A' 100%|5|9|0|NULL|0|-1");
  char when[32];
  std::snprintf(when, sizeof when, "%.4i-%.2i-%.2iT%.2i:%.2i:%.2i", date / 10000, date / 100 % 100, date % 100,
                time / 1000000, time / 10000 % 100, time / 100 % 100);
  EXPECT_EQ(cli("SELECT \"time\" FROM callerlist WHERE source=1"), when);
}

TEST_F(CallerListTest, RetentionAndEntryNumbersAcrossDeletions) {
  auto make = [](int extension, std::pair<int, int> when) {
    callerlist_entry e;
    e.peer = "0301";
    e.extension = extension;
    e.date = when.first;
    e.time = when.second;
    return e;
  };
  store({make(21, days_back(8)), make(22, days_back(6)), make(23, days_back(9))});
  // The end of the batch already removed the old rows of every user.
  EXPECT_EQ(cli("SELECT group_concat(pbx_user) FROM callerlist"), "22");
  // Row 3 was stored and removed again, yet the next batch starts at 4: the numbers of deleted
  // rows are not given out again.
  EXPECT_EQ(cli("SELECT max(entry_id) FROM callerlist"), "2");
  store({make(24, days_back(1)), make(25, days_back(1))});
  EXPECT_EQ(cli("SELECT group_concat(entry_id || ':' || pbx_user) FROM (SELECT * FROM callerlist ORDER BY entry_id)"),
            "2:22,4:24,5:25");
  // cti:days 0 still keeps what is newer than now.
  settings_set("cti:days", "0");
  // With 0 days the limit is now, so this empty batch removes the rows of 1 and 6 days ago.
  store({});
  EXPECT_EQ(cli("SELECT count(*) FROM callerlist"), "0");
}

TEST_F(CallerListTest, SwitchedOffOrWithoutViewNothingIsWritten) {
  settings_set("cti:cl", "0");
  callerlist_entry e;
  e.peer = "0301";
  e.date = days_back(0).first;
  // Switched off, a batch can still be begun and ended; only adding an entry is refused, with -1.
  store({});
  auto view = contact_callerlist_begin();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(contact_func_add_callerlist_entry(view.get(), e), -1);
  EXPECT_TRUE(contact_func_add_callerlist_end(view));
  EXPECT_EQ(cli("SELECT count(*) FROM callerlist"), "0");
  EXPECT_EQ(contact_func_add_callerlist_entry(nullptr, e), -1);
  std::unique_ptr<dbvh> none;
  EXPECT_FALSE(contact_func_add_callerlist_end(none));
  // Without the database there is no batch.
  registry->databases.remove(contact_db_name);
  EXPECT_EQ(contact_callerlist_begin(), nullptr);
}

// The six bytes are the year modulo 100, month, day, hour, minute and second.
TEST(PbxTime, SecondsSince1996ToDate) {
  struct row {
    long seconds;
    unsigned char expected[6];
  };
  // 820454400 is 1 January 1996 in Unix time, so subtracting it turns Unix times into the PBX's
  // count. 1996 has 366 days, and 3661 seconds more give 01:01:01 on 1 January 1997. The year 2000
  // is stored as 0.
  const row rows[] = {{0, {96, 1, 1, 0, 0, 0}},
                      {86400L * 366 + 3661, {97, 1, 1, 1, 1, 1}},
                      {946684800L - 820454400L, {0, 1, 1, 0, 0, 0}},
                      {1715941230L - 820454400L, {24, 5, 17, 10, 20, 30}}};
  for (const auto& r : rows) {
    unsigned char out[6] = {};
    pbx_time_to_date(r.seconds, out);
    EXPECT_EQ(std::vector<unsigned char>(out, out + 6), std::vector<unsigned char>(r.expected, r.expected + 6))
        << r.seconds;
  }
}

}  // namespace
