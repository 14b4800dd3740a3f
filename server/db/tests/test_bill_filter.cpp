// The condition of the call filters on a real database with known rows.
#include "server/db/bill_filter.h"

#include "server/core/users.h"
#include "server/db/tests/bill_test_support.h"

using namespace nv;
using nv::testing::BillDbTest;

namespace {

// Runs filters the whole way: filter() stores rows in the table "filter", ids() reads an owner's
// rows back, has bill_filter_where build the condition and runs it on stdbill. Tests compare the
// resulting id list, and in places the condition's text, with the six known rows. Rights are empty
// until grant() is called.
class BillFilter : public BillDbTest {
 protected:
  void SetUp() override {
    BillDbTest::SetUp();
    ASSERT_NE(open(), nullptr);
    // Known rows: (id, time, number, line, user, carrier, incoming, oldflag, project)
    const char* rows =
        "INSERT INTO stdbill (id, \"time\", number, line, \"user\", carrier, incoming, oldflag, project_id, costs) "
        "VALUES "
        "(1, '2006-01-10 23:59:30', '09111234', 'a', 21, '', 0, 1, 7, 1.5),"
        "(2, '2006-01-11 00:00:00', '09115678', 'b', 22, '01088', 1, 1, 7, 2.5),"
        "(3, '2006-01-11 10:00:00', '0301234', 'c', 23, '01088', 0, 0, 8, 0.5),"
        "(4, '2006-02-01 10:00:00', '09%1_x', 'a', 21, '010012', 0, 0, 0, 0),"
        "(5, '2006-02-02 10:00:00', '0911''9', 'b', 24, '', 1, 0, 0, 0),"
        "(6, '2006-02-03 10:00:00', '0912111', 'a', 22, '', 0, 0, 0, 0);";
    // sqlite_cli also captures error output, so an empty result means that the insert went
    // through. Rows 1 and 2 lie on either side of midnight, and row 4 holds the LIKE wildcards "%"
    // and "_" as plain characters. The doubled apostrophe in row 5 is SQL quoting; the stored
    // number is 0911'9.
    ASSERT_EQ(cli(rows), "");
  }
  // Adds an active filter row of the owner (p2 may be null).
  void filter(const char* owner, int type, const char* p1, const char* p2 = nullptr, int active = 1) {
    // A null argument leaves the field as bill_filter_values sets it up, while "" is passed on as
    // a value.
    bill_filter_values v;
    if (p1) v.p1 = p1;
    if (p2) v.p2 = p2;
    bill_filter_add(db, owner, active != 0, type, v);
  }
  // The ids of stdbill that meet the user's filters.
  std::string ids(const user_object& account, std::string* condition = nullptr) {
    auto view = dbvh_new(db, "vh_filter", "filter", true, "id");
    EXPECT_TRUE(dbvh_query(*view, bill_filter_select(account.name)));
    db_sql where = bill_filter_where(*view, account, local);
    if (condition) *condition = where.text;
    // The inner select sorts by id so that group_concat joins the ids in a fixed order; the
    // expected strings rely on it.
    db_sql q("select group_concat(id) AS ids from (select id from stdbill");
    // An empty condition means no restriction, so the "where" has to be left out as well.
    if (!where.text.empty()) q.add(" where ").append(where);
    q.add(" order by id)");
    auto result = dbvh_new(db, "result", nullptr, false, "");
    EXPECT_TRUE(dbvh_query(*result, q));
    // group_concat over no rows still returns one row holding NULL, which reads as "". So "" means
    // that no call matched, and "?" that the query gave no row at all.
    return result->rows.empty() ? "?" : result->rows.front().values.get_or_empty("ids");
  }
  user_object admin{"boss", nullptr};
  user_object clerk{"clerk", nullptr};
  // The clerk's right lists extensions 21 and 22, each between "#" signs. The "admin" right is
  // what frees the other account from such a list.
  void grant() {
    admin.rights.set("admin", "1");
    clerk.rights.set("phone", "#21#22#");
  }
};

TEST_F(BillFilter, TermsOfOneTypeAreAlternativesOfDifferentTypesAllHold) {
  grant();
  EXPECT_EQ(ids(admin), "1,2,3,4,5,6");
  filter("boss", bill_filter_line, "a");
  filter("boss", bill_filter_line, "b");
  filter("boss", bill_filter_carrier, "01088");
  std::string condition;
  // Line a or b leaves 1, 2, 4, 5 and 6, carrier 01088 leaves 2 and 3; only 2 is in both.
  EXPECT_EQ(ids(admin, &condition), "2");
  EXPECT_EQ(condition, "(line = ? OR line = ?) AND (carrier = ?)");
  // An inactive filter does not count.
  filter("boss", bill_filter_carrier, "", nullptr, 0);
  // If the inactive empty carrier counted as an alternative, rows 1, 5 and 6 would join the
  // result.
  EXPECT_EQ(ids(admin), "2");
  bill_filter_disable_all(db, "boss");
  EXPECT_EQ(ids(admin), "1,2,3,4,5,6");
}

TEST_F(BillFilter, NumberPatternsMatchUserTextLiterally) {
  grant();
  // A "*" is a wildcard at the start or end of the pattern. With "%" and "_" passed to LIKE
  // unescaped, "09%1*" would find 1, 2, 4, 5 and 6, and "09_1*" would find 1, 2, 4 and 5.
  struct row {
    const char* number;
    const char* ids;
  } rows[] = {
      {"0911*", "1,2,5"},                 // only numbers beginning with 0911
      {"0301234", "3"},                   // exact
      {"09%1*", "4"},                     // "%" is no wildcard
      {"09_1*", ""},                      // nor is "_"
      {"0911'9", "5"},                    // an apostrophe is a value, not SQL
      {"*1_x", "4"},      {"09*1*", ""},  // the second "*" is a character
  };
  for (const row& r : rows) {
    bill_filter_disable_all(db, "boss");
    // Deleting the rows leaves each pattern alone in the table, so no earlier one can act as an
    // alternative.
    ASSERT_EQ(cli("DELETE FROM filter"), "");
    filter("boss", bill_filter_number, r.number);
    EXPECT_EQ(ids(admin), r.ids) << r.number;
  }
}

TEST_F(BillFilter, TimeDirectionNewAndProject) {
  grant();
  // The range ends at the last second of the day, so row 2 at 00:00:00 on the 11th stays out.
  auto [start, end] = bill_filter_day_range(2006, 1, 10);
  EXPECT_EQ(end, "2006-01-10 23:59:59");
  filter("boss", bill_filter_time, start.c_str(), end.c_str());
  EXPECT_EQ(ids(admin), "1");  // the call at 23:59:30 is in its day
  auto [mstart, mend] = bill_filter_month_range(2006, 2);
  EXPECT_EQ(mend, "2006-02-28 23:59:59");
  filter("boss", bill_filter_time, mstart.c_str(), mend.c_str());
  // Two time filters are alternatives: row 1 comes from the day, 4, 5 and 6 from February.
  EXPECT_EQ(ids(admin), "1,4,5,6");
  filter("boss", bill_filter_inout, "1");
  // Row 2 is incoming too, but lies outside both time ranges.
  EXPECT_EQ(ids(admin), "5");
  ASSERT_EQ(cli("DELETE FROM filter"), "");
  filter("boss", bill_filter_new, "0");
  // Row 3 is the only call of project 8 and has oldflag 0, so "0" must let unflagged calls
  // through.
  filter("boss", bill_filter_project, "8");
  EXPECT_EQ(ids(admin), "3");
  ASSERT_EQ(cli("DELETE FROM filter"), "");
  // "2" selects outgoing calls, which the column stores as incoming = 0.
  filter("boss", bill_filter_inout, "2");
  EXPECT_EQ(ids(admin), "1,3,4,6");
}

TEST_F(BillFilter, NonAdministratorsSeeOnlyTheirExtensions) {
  grant();
  // Extensions 21 and 22: every condition gets them.
  std::string condition;
  // Even without a filter the condition holds the rights: user 21 has rows 1 and 4, user 22 has 2
  // and 6.
  EXPECT_EQ(ids(clerk, &condition), "1,2,4,6");
  EXPECT_EQ(condition, "\"user\" IN (?, ?)");
  filter("clerk", bill_filter_line, "a");
  EXPECT_EQ(ids(clerk, &condition), "1,4,6");
  EXPECT_EQ(condition, "(line = ?) AND \"user\" IN (?, ?)");
  // His own user filter counts, cut to his rights: a forged row for 23
  // and one that is no number show nothing of 23.
  filter("clerk", bill_filter_user, "22");
  EXPECT_EQ(ids(clerk), "6");
  filter("clerk", bill_filter_user, "23");
  filter("clerk", bill_filter_user, "23 OR 1=1");
  EXPECT_EQ(ids(clerk), "6");
  ASSERT_EQ(cli("DELETE FROM filter WHERE p1='22'"), "");
  // The two remaining user filters allow nothing. If they were merely dropped, the line filter and
  // the rights would show 1, 4 and 6.
  EXPECT_EQ(ids(clerk), "");
  // Without any "phone" right: no rows at all.
  user_object nobody("nobody", nullptr);
  EXPECT_EQ(ids(nobody), "");
  // Another owner's filters are not his.
  filter("boss", bill_filter_user, "23");
  // The clerk's filter for line a is still stored; row 3 is on line c, so it would vanish if that
  // filter applied here.
  EXPECT_EQ(ids(admin), "3");
}

TEST_F(BillFilter, AddFindDisplayNameAndTimeLabels) {
  bill_filter_values day{std::string("2006-01-10 00:00:00"), std::string("2006-01-10 23:59:59"), std::string(""),
                         std::string("")};
  EXPECT_TRUE(bill_filter_add(db, "boss", true, bill_filter_time, day));
  EXPECT_FALSE(bill_filter_add(db, "boss", true, bill_filter_time, day));  // the same day twice: one row
  EXPECT_EQ(cli("SELECT count(*) FROM filter"), "1");
  ASSERT_EQ(cli("UPDATE filter SET active=0"), "");
  // With true as the third argument, finding the row also switches it on again, as the next check
  // shows.
  EXPECT_TRUE(bill_filter_find(db, "boss", true, bill_filter_time, day));
  EXPECT_EQ(cli("SELECT active FROM filter"), "1");
  EXPECT_FALSE(bill_filter_find(db, "clerk", false, bill_filter_time, day));

  filter("boss", bill_filter_carrier, "01088", "Cheap 'n' cheerful");
  filter("boss", bill_filter_project, "7", "");
  // The name comes from the p2 of the owner's own row. An empty p2, or a row that belongs to
  // someone else, gives back the value itself.
  EXPECT_EQ(bill_filter_display_name(db, "01088", bill_filter_carrier, "boss"), "Cheap 'n' cheerful");
  EXPECT_EQ(bill_filter_display_name(db, "7", bill_filter_project, "boss"), "7");
  EXPECT_EQ(bill_filter_display_name(db, "01088", bill_filter_carrier, "clerk"), "01088");

  const std::string months[12] = {"January", "February", "March",     "April",   "May",      "June",
                                  "July",    "August",   "September", "October", "November", "December"};
  // A label needs whole days: a start at 00:00:00 and an end at 23:59, with or without the 59
  // seconds. Whole months and years get shorter labels, and February 2008 must end on the 29th.
  struct row {
    const char* start;
    const char* end;
    const char* label;  // null: date editors
  } rows[] = {
      {"2006-01-01 00:00:00", "2006-12-31 23:59:59", "2006"},
      {"2008-02-01 00:00:00", "2008-02-29 23:59:59", "February 2008"},
      {"2006-01-10 00:00:00", "2006-01-10 23:59:59", "10.01.2006"},
      {"2006-01-10 00:00:00", "2006-01-10 23:59:00", "10.01.2006"},
      {"2006-01-10 00:00:00", "2006-01-12 23:59:59", "10.01.2006 - 12.01.2006"},
      {"2006-01-10 08:00:00", "2006-01-10 23:59:59", nullptr},
      {"2006-01-10 00:00:00", "2006-01-10 12:00:00", nullptr},
  };
  for (const row& r : rows) {
    auto label = bill_filter_time_label(r.start, r.end, months);
    // Both sides turn a missing label into the same marker, so an expected null matches an empty
    // optional.
    EXPECT_EQ(label.value_or("<editors>"), r.label ? r.label : "<editors>") << r.start;
  }
}

}  // namespace
