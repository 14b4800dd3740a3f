// The CSV export against the sqlite3 tool's own CSV of the same rows.
#include "server/db/bill_export.h"

#include <vector>

#include "server/db/contact_db.h"
#include "server/db/tests/bill_test_support.h"

using namespace nv;
using nv::testing::BillDbTest;

namespace {

// The fields of CSV lines (RFC 4180 quoting; CR LF or LF line ends).
std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
  std::vector<std::vector<std::string>> lines;
  std::vector<std::string> fields;
  std::string field;
  bool quoted = false, any = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // The doubled quote must be tested before the closing one. In "a""b" the first inner quote
      // sees its twin, adds one quote to the field and skips the twin, which gives a"b. Commas and
      // line ends met while quoted are plain text.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = any = true;
    } else if (c == ',') {
      fields.push_back(field);
      field.clear();
    } else if (c == '\n' || c == '\r') {
      // CR LF counts as one line end; without the skip the LF would add a record with one empty
      // field.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      fields.push_back(field);
      lines.push_back(fields);
      fields.clear();
      field.clear();
    } else {
      field += c;
    }
  }
  // sqlite_cli cuts trailing line feeds, so the tool's last record can arrive without a full line
  // end. A lone CR has already closed it above; a record with no end at all is kept here.
  if (!field.empty() || !fields.empty()) {
    fields.push_back(field);
    lines.push_back(fields);
  }
  (void)any;
  return lines;
}

class BillExport : public BillDbTest {
 protected:
  void SetUp() override {
    BillDbTest::SetUp();
    ASSERT_NE(open(), nullptr);
    // The ids differ from the time order on purpose: by "time" the rows come as 3, 1, 2, so row 1
    // is at index 1 below. Row 1 carries an umlaut, quotes, a comma and a semicolon, and row 3 has
    // NULL in the project, duration and both costs.
    ASSERT_EQ(
        cli("INSERT INTO stdbill (id, \"time\", number, carrier, \"user\", username, line, linename, project_id, "
            "duration, costs, ucosts, incoming, oldflag) VALUES "
            "(1, '2006-01-10 23:59:30', '0301234', '01088', 21, 'M\xC3\xBCller, \"Chef\"', '555', 'Main; line', 7, "
            "3725, 12.3, 0.5, 0, 0),"
            "(2, '2006-01-11 08:00:00', '0309999', '', 22, 'Desk', '', '', '', 59, 0, 0, 1, 0),"
            "(3, '2006-01-09 08:00:00', '0305555', '', 21, 'x', '', '', NULL, NULL, NULL, NULL, 1, 0);"),
        "");
    // The export call takes no handle for the contacts, so their database is opened beforehand in
    // the registry that the server state points to.
    contacts = db_registry_open(*registry, contact_db_name, (dir / "contact.db").string(), contact_db_schema);
    ASSERT_NE(contacts, nullptr);
    dbq q(contacts);
    ASSERT_TRUE(dbq_query(q, "INSERT INTO contact (id, name, firstname) VALUES (5, 'Meyer \"Office\"', 'Ann')", {}));
    // The contact has the number of row 1 only; the other two rows must keep the plain number in
    // column two.
    ASSERT_TRUE(dbq_query(q, "INSERT INTO communication (id, number, realnumber, type_id, kind_id) VALUES (5,?,?,0,0)",
                          {"0301234", contact_realnumber("0301234")}));
  }
  void TearDown() override {
    contact_texts_free();
    BillDbTest::TearDown();
  }
  sqlite3* contacts = nullptr;
};

TEST_F(BillExport, LinesMatchTheToolsCsvWithTheContactNameInColumnTwo) {
  std::string csv;
  ASSERT_TRUE(bill_csv_export(db, "stdbill", std::nullopt, csv));
  // Every line ends with CR LF; quotes inside values are doubled; the text
  // is ISO-8859-15.
  EXPECT_EQ(csv.substr(0, csv.find("\r\n") + 2),
            "\"2006-01-09 08:00:00\",\"0305555\",\"0305555\",\"\",\"21\",\"x\",\"\",\"\",\"\",\"00:00:00\",\"0,00\","
            "\"0,00\",\"1\"\r\n");
  EXPECT_NE(csv.find("\"M\xFCller, \"\"Chef\"\"\""), std::string::npos);

  // The number is selected twice because column two falls back to it when no contact matches. NULL
  // durations and costs count as 0, and the decimal point becomes a comma. For row 1, 3725 seconds
  // give 3725/3600 = 1, 62%60 = 2 and 3725%60 = 5, so 01:02:05.
  const std::string tool = nv::testing::sqlite_cli(
      path, "-csv " + nv::testing::shell_quote(
                          "select \"time\", number, number, carrier, \"user\", username, line, linename, "
                          "ifnull(project_id, ''), printf('%02d:%02d:%02d', ifnull(duration,0)/3600, "
                          "ifnull(duration,0)/60%60, ifnull(duration,0)%60), replace(printf('%.2f', ifnull(costs,0)), "
                          "'.', ','), replace(printf('%.2f', ifnull(ucosts,0)), '.', ','), incoming from stdbill "
                          "order by \"time\""));
  auto ours = parse_csv(csv);
  auto theirs = parse_csv(tool);
  ASSERT_EQ(ours.size(), 3u);
  ASSERT_EQ(theirs.size(), 3u);
  for (std::size_t i = 0; i < ours.size(); ++i) {
    ASSERT_EQ(ours[i].size(), 13u);
    // The tool's text is UTF-8, ours Latin-9.
    std::vector<std::string> expected = theirs[i];
    if (i == 1) expected[5] = "M\xFCller, \"Chef\"";
    // The tool knows nothing of the contact, so its number is replaced by the name, a comma and
    // the first name.
    if (i == 1) expected[1] = "Meyer \"Office\", Ann";
    EXPECT_EQ(ours[i], expected) << i;
  }
  EXPECT_EQ(ours[1][9], "01:02:05");
  EXPECT_EQ(ours[1][10], "12,30");

  // A condition with no matching row: an empty export.
  csv.clear();
  ASSERT_TRUE(bill_csv_export(db, "stdbill", db_sql("\"user\" = ?", {99}), csv));
  EXPECT_EQ(csv, "");
  // csv is still empty here, so the count covers just the one call of user 22.
  ASSERT_TRUE(bill_csv_export(db, "stdbill", db_sql("\"user\" = ?", {22}), csv));
  EXPECT_EQ(parse_csv(csv).size(), 1u);
  // The table "filter" exists in this file, but it is no call table and is refused.
  EXPECT_FALSE(bill_csv_export(db, "filter", std::nullopt, csv));
}

}  // namespace
