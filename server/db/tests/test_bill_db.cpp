// The call-charge database: schema, storing PBX records, archives and
// moves, the ring-buffer state and the schedule.
#include <cstdlib>
#include <fstream>

#include "server/core/cron.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_numbers.h"
#include "server/pbxmodel/tests/pbx_test_support.h"
#include "server/db/tests/bill_test_support.h"

using namespace nv;
using nv::testing::BillDbTest;

namespace {

const std::string golden_path = std::string(NV_SOURCE_DIR) + "/server/db/tests/golden/bill_schema.txt";

TEST_F(BillDbTest, NewFileGetsTheSchemaAndItsRows) {
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(bill_db(), db);
  const std::string schema = nv::testing::sqlite_cli(path, ".schema");
  if (std::getenv("NV_UPDATE_GOLDEN")) std::ofstream(golden_path) << schema << "\n";
  EXPECT_EQ(schema + "\n", nv::testing::read_file(golden_path));
  EXPECT_EQ(cli("SELECT \"key\", \"value\" FROM meta"), "version|2");
  EXPECT_EQ(cli("SELECT * FROM archive ORDER BY id"), "0|stdbill|stdbill\n1|trash|trash");
  EXPECT_EQ(cli("SELECT * FROM last_id"), "0|0");
  EXPECT_EQ(cli("SELECT count(*) FROM filter") + cli("SELECT count(*) FROM objects"), "00");
  // Opening it again changes nothing.
  registry_free(registry);
  registry = db_registry_new();
  server().databases = registry.get();
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(cli("SELECT count(*) FROM archive") + cli("SELECT count(*) FROM meta"), "21");
}

TEST_F(BillDbTest, SqliteTwoFileIsRefusedAndLeftAlone) {
  const std::string header = "** This file contains an SQLite 2.1 database **";
  std::ofstream(path, std::ios::binary) << header << std::string(100, '\0');
  const std::string before = nv::testing::read_file(path);
  EXPECT_EQ(open(), nullptr);
  EXPECT_EQ(bill_db(), nullptr);
  EXPECT_EQ(nv::testing::read_file(path), before);
  // Without the database nothing is stored and the last number is 0.
  add(5, 100, "0301234", 10);
  EXPECT_FALSE(bill_pool_store(bills));
  EXPECT_EQ(bill_last_id(), 0);
  EXPECT_EQ(bill_pool_to_db(nullptr, 1), 0);
}

TEST_F(BillDbTest, MetaTableWithoutVersionIsUsedUnchanged) {
  nv::testing::sqlite_cli(path, nv::testing::shell_quote("CREATE TABLE meta (\"key\" TEXT, \"value\" TEXT);"));
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(nv::testing::sqlite_cli(path, ".tables"), "meta");
}

TEST(BillTime, PbxSecondsToRowText) {
  struct row {
    unsigned long seconds;
    const char* text;
  } rows[] = {
      {0, "1996-01-01 00:00:00"},
      {86400UL * 366, "1997-01-01 00:00:00"},
      {86400UL * 59, "1996-02-29 00:00:00"},
      {86400UL * 59 - 1, "1996-02-28 23:59:59"},
      {315619200UL + 3723, "2006-01-01 01:02:03"},
  };
  for (const row& r : rows) EXPECT_EQ(bill_time_text(r.seconds), r.text) << r.seconds;
  unsigned char d[6] = {};
  EXPECT_EQ(pbx_seconds_to_hms(90061, d), 1);
  EXPECT_EQ(d[3], 25);
  EXPECT_EQ(d[4], 1);
  EXPECT_EQ(d[5], 1);
}

TEST(BillCharges, CostsAndCustomFactor) {
  struct row {
    bool floatcost;
    int decimals;  // -1: not set in the pool
    int base;      // -1: not set
    int custom;
    unsigned units;
    const char* costs;
    const char* ucosts;
  } rows[] = {
      {false, -1, -1, -1, 123, "1.23", "1.23"}, {false, -1, 6, 3, 123, "1.23", "0.61"},  // 369 / 6 = 61
      {false, -1, 0, 3, 123, "1.23", "0.06"},    // base 0 counts as 61: 369 / 61 = 6
      {true, -1, -1, -1, 1230, "1.23", "1.23"},  // floatcost: 3 decimals, factors 61
      {true, 2, 61, 122, 150, "1.50", "3.00"},  {true, 0, 61, 61, 7, "7.00", "7.00"},
  };
  for (const row& r : rows) {
    pool_ptr pool(cfgp_new("x", "admin"));
    if (r.floatcost) pool->features.set_int("floatcost", 1);
    if (r.decimals >= 0) cfgp_set_byte(pool.get(), 3, 11, 0, static_cast<uint8_t>(r.decimals), 0);
    if (r.base >= 0) cfgp_set_word(pool.get(), 3, 5, 0, static_cast<uint16_t>(r.base), 0);
    if (r.custom >= 0) cfgp_set_word(pool.get(), 3, 2, 0, static_cast<uint16_t>(r.custom), 0);
    const bill_charge_settings s = bill_charge_settings_of(pool.get());
    EXPECT_EQ(bill_costs_text(s, r.units), r.costs) << r.units;
    EXPECT_EQ(bill_ucosts_text(s, r.units), r.ucosts) << r.units;
  }
}

TEST_F(BillDbTest, StoringAPoolSkipsDuplicatesAndMarksOldRows) {
  ASSERT_NE(open(), nullptr);
  cfgp_set_word(local, 3, 5, 0, 6, 0);
  cfgp_set_word(local, 3, 2, 0, 3, 0);
  add(10, 0, "0301234", 123, 11, 0, false, "0042");
  add(11, 86400UL * 59, "0305678", 6, 12, 1, true);
  ASSERT_TRUE(bill_pool_store(bills));
  EXPECT_EQ(cli("SELECT id, \"time\", \"user\", lineno, costs, ucosts, incoming, oldflag, project_id, object_id, "
                "duration FROM stdbill ORDER BY id"),
            "10|1996-01-01 00:00:00|11|0|1.23|0.61|0|0|42|0|60\n"
            "11|1996-02-29 00:00:00|12|1|0.06|0.03|1|0||0|60");
  EXPECT_EQ(cli("SELECT typeof(costs), typeof(project_id) FROM stdbill WHERE id=10"), "real|integer");
  EXPECT_EQ(bill_last_id(), 11);

  // The same records again and one new one: the new one is the only "new" row.
  add(12, 86400UL * 60, "0309999", 1);
  ASSERT_TRUE(bill_pool_store(bills));
  EXPECT_EQ(cli("SELECT id, oldflag FROM stdbill ORDER BY id"), "10|1\n11|1\n12|0");
  EXPECT_EQ(bill_last_id(), 12);

  // An empty pool changes nothing but the flags.
  bill_pool_clear(bills);
  ASSERT_TRUE(bill_pool_store(bills));
  EXPECT_EQ(cli("SELECT count(*), sum(oldflag) FROM stdbill"), "3|3");
  EXPECT_EQ(bill_last_id(), 12);
}

// Numbers through a PBX model: the external-line prefix, dialling through
// a line that allows line selection, the call-by-call carrier.
class BillNumbers : public BillDbTest {
 protected:
  void SetUp() override {
    BillDbTest::SetUp();
    set_variant(1, 0, 0, 0);
    pbx_features_init("xx");
    cfgp_set_model_code(local, "M760");
    local->version = 55;
    pbx_set_features(local);
    local->loaded = 1;
    cfgp_set_string(local, 0, 1, 0, "030", 0);
    pbx_reset_number_plan();
    pbx_info_block* info = pbx_info_edit(local);
    ASSERT_NE(info, nullptr);
    local->counts.set_int("#lines", 4);
    std::strcpy(info->lines[2].number, "555");
    info->lines[2].used = 1;
    info->lines[2].group = 1;
    info->line_groups[1].s0_index = 0;
    info->s0_ports[0].flags = 0x21;
  }
  void TearDown() override {
    pbx_features_exit();
    pbx_variant_set(pbx_variant_state{});
    pbx_reset_number_plan();
    BillDbTest::TearDown();
  }
};

TEST_F(BillNumbers, PrefixLineSelectionAndCarrier) {
  ASSERT_NE(open(), nullptr);
  struct row {
    const char* prefix;  // external line prefix (module 12 element 5)
    int line;
    const char* number;
    const char* stored;
    const char* carrier;
    const char* line_text;
  } rows[] = {
      {"0", 0, "00301234", "0301234", "", ""},            // prefix removed, dialling form
      {"0", 0, "4711", "4711", "", ""},                   // prefix set, nothing removed: unchanged
      {"", 0, "1234", "0301234", "", ""},                 // no prefix: the area code is added
      {"", 0, "010880301234", "0301234", "01088", ""},    // carrier prefix "010", length 5
      {"", 0, "0100120301234", "0301234", "010012", ""},  // carrier prefix "0100", length 6
      {"", 2, "0301234", "*00555#0301234", "", "555"},    // line 2 allows line selection
      {"", 120, "0301234", "0301234", "", ""},            // no line texts above 100
  };
  int id = 1;
  for (const row& r : rows) {
    cfgp_set_string(local, 12, 5, 0, r.prefix, 0);
    bill_pool_clear(bills);
    add(id, static_cast<unsigned>(id), r.number, 1, 11, r.line);
    ASSERT_TRUE(bill_pool_store(bills));
    EXPECT_EQ(cli("SELECT number || '|' || carrier || '|' || line FROM stdbill WHERE id=" + std::to_string(id)),
              std::string(r.stored) + "|" + r.carrier + "|" + r.line_text)
        << r.number;
    ++id;
  }
}

TEST_F(BillDbTest, ArchivesAreCreatedAndDeletedWholly) {
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(bill_archive_create(db, "Year 2005 \xE4'"), 2);
  EXPECT_EQ(cli("SELECT * FROM archive WHERE id=2"), "2|Year 2005 ä'|arch_2");
  // With the key's index, the user-time index and the month-count triggers.
  EXPECT_EQ(cli("SELECT count(*) FROM sqlite_master WHERE tbl_name='arch_2'"), "10");
  EXPECT_EQ(bill_archive_table(db, 2).value_or("?"), "arch_2");

  // A table that is in the way: the row is not kept either.
  nv::testing::sqlite_cli(path, nv::testing::shell_quote("CREATE TABLE arch_3 (x);"));
  EXPECT_EQ(bill_archive_create(db, "blocked"), -1);
  EXPECT_EQ(cli("SELECT count(*) FROM archive"), "3");

  EXPECT_TRUE(bill_archive_delete(db, 2));
  EXPECT_EQ(cli("SELECT count(*) FROM archive") + cli("SELECT count(*) FROM sqlite_master WHERE tbl_name='arch_2'"),
            "20");
  // A row whose table is missing is not deleted alone; the standard table
  // and the trash are never deleted.
  nv::testing::sqlite_cli(path, nv::testing::shell_quote("INSERT INTO archive VALUES (7, 'lost', 'arch_7');"));
  EXPECT_FALSE(bill_archive_delete(db, 7));
  EXPECT_EQ(cli("SELECT count(*) FROM archive WHERE id=7"), "1");
  EXPECT_FALSE(bill_archive_delete(db, 0));
  EXPECT_FALSE(bill_archive_delete(db, 1));
  EXPECT_EQ(cli("SELECT count(*) FROM archive"), "3");
}

TEST_F(BillDbTest, MovesKeepEveryRowAndClearTheNewFlag) {
  ASSERT_NE(open(), nullptr);
  for (int i = 1; i <= 4; ++i) add(i, static_cast<unsigned>(i) * 100, "0301234", 10, 10 + i);
  ASSERT_TRUE(bill_pool_store(bills));
  const long long a = bill_archive_create(db, "a");
  ASSERT_EQ(a, 2);
  // Rows of users 11 and 12 into the archive: their flags become old.
  ASSERT_TRUE(bill_records_move(db, "stdbill", "arch_2", db_sql("\"user\" IN (?, ?)", {11, 12})));
  EXPECT_EQ(
      cli("SELECT group_concat(id) FROM stdbill") + "/" + cli("SELECT group_concat(id || ':' || oldflag) FROM arch_2"),
      "3,4/1:1,2:1");
  // The same records read again land in stdbill; moving them back over
  // the archive's copies stores none twice and loses none.
  ASSERT_TRUE(bill_pool_store(bills));
  ASSERT_TRUE(bill_records_move(db, "arch_2", "stdbill", std::nullopt));
  EXPECT_EQ(cli("SELECT count(*), count(DISTINCT id) FROM stdbill") + "/" + cli("SELECT count(*) FROM arch_2"),
            "4|4/0");
  // Into the trash: all flags old.
  ASSERT_TRUE(bill_records_move(db, "stdbill", "trash", std::nullopt));
  EXPECT_EQ(cli("SELECT count(*), sum(oldflag) FROM trash") + "/" + cli("SELECT count(*) FROM stdbill"), "4|4/0");

  // A failing statement moves nothing: the target is no call table.
  nv::testing::sqlite_cli(path, nv::testing::shell_quote("CREATE TABLE arch_9 (x);"));
  EXPECT_FALSE(bill_records_move(db, "trash", "arch_9", std::nullopt));
  EXPECT_EQ(cli("SELECT count(*) FROM trash"), "4");
  // Names that are not call tables never reach SQL.
  EXPECT_FALSE(bill_records_move(db, "trash", "filter", std::nullopt));
  EXPECT_FALSE(bill_records_move(db, "trash\"; DROP TABLE stdbill; --", "stdbill", std::nullopt));
  EXPECT_EQ(cli("SELECT count(*) FROM trash"), "4");
}

// The kept month counts of every call table equal the rows' own counts
// after each kind of write: storing, moves, deletes, a changed time, a
// failed move and a deleted archive; the list's query reads them.
TEST_F(BillDbTest, MonthCountsFollowEveryWrite) {
  ASSERT_NE(open(), nullptr);
  const unsigned day = 86400;
  const unsigned times[] = {1 * day, 2 * day, 40 * day, 70 * day, 71 * day, 72 * day};
  for (int i = 0; i < 6; ++i) add(i + 1, times[i], "0301234", 10, 11 + i % 2);
  ASSERT_TRUE(bill_pool_store(bills));
  const auto kept = [&](const std::string& table) {
    return cli("SELECT group_concat(month || ':' || count) FROM (SELECT * FROM bill_months WHERE tablename = '" +
               table + "' ORDER BY month)");
  };
  const auto counted = [&](const std::string& table) {
    return cli("SELECT group_concat(m || ':' || c) FROM (SELECT substr(\"time\", 1, 7) AS m, count(*) AS c FROM " +
               table + " GROUP BY m ORDER BY m)");
  };
  const auto all_agree = [&](const char* step) {
    for (const char* table : {"stdbill", "trash", "arch_2"})
      EXPECT_EQ(kept(table), counted(table)) << step << " " << table;
  };
  EXPECT_EQ(kept("stdbill"), "1996-01:2,1996-02:1,1996-03:3");
  ASSERT_TRUE(bill_pool_store(bills));  // the same records again: none twice
  EXPECT_EQ(kept("stdbill"), "1996-01:2,1996-02:1,1996-03:3");
  ASSERT_EQ(bill_archive_create(db, "a"), 2);
  ASSERT_TRUE(bill_records_move(db, "stdbill", "arch_2", db_sql("\"user\" = ?", {11})));
  all_agree("move");
  EXPECT_EQ(kept("arch_2"), "1996-01:1,1996-02:1,1996-03:1");
  ASSERT_EQ(cli("DELETE FROM stdbill WHERE id = 2"), "");
  ASSERT_EQ(cli("UPDATE stdbill SET \"time\" = '1997-05-01 10:00:00' WHERE id = 4"), "");
  all_agree("delete and time");
  EXPECT_EQ(kept("stdbill"), "1996-03:1,1997-05:1");
  nv::testing::sqlite_cli(path, nv::testing::shell_quote("CREATE TABLE arch_9 (x);"));
  EXPECT_FALSE(bill_records_move(db, "stdbill", "arch_9", std::nullopt));
  ASSERT_TRUE(bill_records_move(db, "arch_2", "trash", std::nullopt));
  all_agree("failed move and trash");
  EXPECT_EQ(kept("stdbill"), "1996-03:1,1997-05:1");
  // What the list shows: the kept counts, or counted under a condition.
  dbq q(db);
  ASSERT_TRUE(dbq_query(q, bill_month_counts_sql("trash", std::nullopt)));
  ASSERT_EQ(dbq_row_count(q), 3);
  EXPECT_STREQ(dbq_cell(q, 2, dbq_column_index(q, "month")), "1996-03");
  ASSERT_TRUE(dbq_query(q, bill_month_counts_sql("trash", db_sql("id = ?", {5}))));
  ASSERT_EQ(dbq_row_count(q), 1);
  EXPECT_STREQ(dbq_cell(q, 0, dbq_column_index(q, "count")), "1");
  EXPECT_TRUE(bill_archive_delete(db, 2));
  EXPECT_EQ(cli("SELECT count(*) FROM bill_months WHERE tablename = 'arch_2'"), "0");
}

// A file written before the month counts and the user-time indexes existed
// gets them at open, for every call table it holds, and keeps the counts
// from then on.
TEST_F(BillDbTest, OlderFileGetsItsMonthCounts) {
  ASSERT_NE(open(), nullptr);
  ASSERT_EQ(bill_archive_create(db, "a"), 2);
  for (int i = 0; i < 4; ++i) add(i + 1, (1 + 31u * i) * 86400, "0301234", 10);
  ASSERT_TRUE(bill_pool_store(bills));
  ASSERT_TRUE(bill_records_move(db, "stdbill", "arch_2", db_sql("id > ?", {2})));
  registry_free(registry);
  std::string drop = "DROP TABLE bill_months;";
  for (const char* table : {"stdbill", "trash", "arch_2"}) {
    for (const char* what : {"insert", "delete", "update"})
      drop += std::string(" DROP TRIGGER ") + table + "_months_" + what + ";";
    drop += std::string(" DROP INDEX ") + table + "_user_time;";
  }
  ASSERT_EQ(cli(drop), "");
  registry = db_registry_new();
  server().databases = registry.get();
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(cli("SELECT group_concat(tablename || ' ' || month || ':' || count, ',') FROM (SELECT * FROM bill_months "
                "ORDER BY tablename, month)"),
            "arch_2 1996-03:1,arch_2 1996-04:1,stdbill 1996-01:1,stdbill 1996-02:1");
  EXPECT_EQ(cli("SELECT count(*) FROM sqlite_master WHERE type = 'trigger'"), "9");
  EXPECT_EQ(cli("SELECT group_concat(name) FROM (SELECT name FROM sqlite_master WHERE name LIKE '%user_time' ORDER BY "
                "name)"),
            "arch_2_user_time,stdbill_user_time,trash_user_time");
  // A user's month counts read that index.
  EXPECT_NE(cli("EXPLAIN QUERY PLAN " + bill_month_counts_sql("stdbill", db_sql("\"user\" IN (11, 12)")).text)
                .find("COVERING INDEX stdbill_user_time"),
            std::string::npos);
  ASSERT_EQ(cli("DELETE FROM arch_2"), "");
  EXPECT_EQ(cli("SELECT count(*) FROM bill_months WHERE tablename = 'arch_2'"), "0");
}

TEST_F(BillDbTest, CurrencyText) {
  EXPECT_EQ(bill_currency_text(), "");
  cfgp_set_string(local, 3, 6, 0, "EUR and a long currency name", 0);
  EXPECT_EQ(bill_currency_text(), "");  // not loaded
  local->loaded = 1;
  EXPECT_EQ(bill_currency_text(), "EUR and a long ");
}

TEST(BillRingBuffer, KeywordValues) {
  struct row {
    const char* keyword;
    bool clearing;
    int fill, second;
  } rows[] = {
      {nullptr, false, -2, -2},  {nullptr, true, 0, -2},           {"G", false, -1, -1},
      {"G", true, 0, -1},        {"G=7,120,500", false, 120, 500}, {"G=7,120,500", true, 0, 500},
      {"G=1,33", false, 33, -1}, {"G=1", false, -1, -1},
  };
  for (const row& r : rows) {
    int fill = 9, second = 9;
    bill_ring_state_of(r.keyword, r.clearing, fill, second);
    EXPECT_EQ(fill, r.fill) << (r.keyword ? r.keyword : "none") << r.clearing;
    EXPECT_EQ(second, r.second) << (r.keyword ? r.keyword : "none") << r.clearing;
  }
}

TEST_F(BillDbTest, SchedulePatternAndCronEntry) {
  struct row {
    const char* active;
    const char* cron;
    const char* time;
    const char* day;
    const char* pattern;
  } rows[] = {
      {"0", "", "7", "3", ""},
      {"01", "", "7", "3", ""},
      {"1", "", "7", "3", "0 7 * * 3"},
      {"1", "", "23:45", "0", "45 23 * * *"},
      {"1", "", "00:00", "7", "0 0 * * 7"},
      {"1", "*/5 * * * *", "7", "3", "*/5 * * * *"},
  };
  for (const row& r : rows) {
    settings_set("bill:schedule_active", r.active);
    settings_set("bill:schedule_cron", r.cron);
    settings_set("bill:schedule_time", r.time);
    settings_set("bill:schedule_day", r.day);
    EXPECT_EQ(bill_schedule_pattern(), r.pattern) << r.time;
  }
  EXPECT_EQ(bill_schedule_pattern(), "*/5 * * * *");
  settings_set("bill:schedule_active", "0");
  EXPECT_EQ(bill_schedule_pattern(), "");

  // The job script, with the last number stored and the setting's MSN
  // inside its value.
  ASSERT_NE(open(), nullptr);
  add(77, 5, "0301234", 1);
  ASSERT_TRUE(bill_pool_store(bills));
  settings_set("admin:msn", "42\" job6=\"x");
  EXPECT_EQ(bill_read_job_script(),
            "create num=\"5\" job1=\"job_connect 0 c 9997:42\\\" job6=\\\"x\" job2=\"job_rvd 0 bill_r\" "
            "job3=\"job_bill 0 local 77\" job4=\"job_func 0 bill_pool_to_db\" job5=\"job_connect 1 d\"");
}

}  // namespace
