#include <algorithm>
#include <optional>
#include <set>

#include "platform/websrv/websrv.h"
#include "server/core/settings.h"
#include "server/core/users.h"
#include "server/db/tests/contact_test_support.h"

using namespace nv;
using nv::testing::ContactDbTest;

namespace {

class ContactAccessTest : public ContactDbTest {
 protected:
  void SetUp() override {
    ContactDbTest::SetUp();
    db = open();
    ASSERT_NE(db, nullptr);
  }
  long long add_contact(const std::string& name, const std::string& owner, int permissions,
                        const std::string& number = "") {
    dbq q(db);
    EXPECT_TRUE(dbq_query(q, "INSERT INTO contact (name, firstname, company, owner, permissions) VALUES (?,?,?,?,?)",
                          {name, "", "", owner, permissions}));
    long long id = dbq_last_insert_id(q);
    if (!number.empty()) {
      EXPECT_TRUE(dbq_query(q,
                            "INSERT INTO communication (id, number, realnumber, type_id, kind_id) VALUES (?,?,?,0,0)",
                            {id, number, contact_realnumber(number)}));
    }
    return id;
  }
  std::set<std::string> names_of(const std::vector<long long>& ids) {
    std::set<std::string> out;
    for (long long id : ids) {
      dbq q(db);
      EXPECT_TRUE(dbq_query(q, "SELECT name FROM contact WHERE id=?", {id}));
      out.insert(dbq_cell(q, 0, 0));
    }
    return out;
  }
  sqlite3* db = nullptr;
};

// Who reads and who changes which contact: owners match exactly (letter case
// aside), so names that are LIKE patterns reach nothing of others.
TEST_F(ContactAccessTest, OwnershipAndSharingRules) {
  add_contact("Xanna-private", "anna", contact_perm_private);
  add_contact("Xbob-read", "Bob", contact_perm_read);
  add_contact("Xcarl-shared", "carl", contact_perm_change);
  add_contact("Xpercent-private", "%", contact_perm_private);
  struct reader_case {
    contact_reader reader;
    std::set<std::string> reads;
    std::set<std::string> changes;
  };
  const std::vector<reader_case> cases = {
      {{"anna", false}, {"Xanna-private", "Xbob-read", "Xcarl-shared"}, {"Xanna-private", "Xcarl-shared"}},
      {{"ANNA", false}, {"Xanna-private", "Xbob-read", "Xcarl-shared"}, {"Xanna-private", "Xcarl-shared"}},
      {{"bob", false}, {"Xbob-read", "Xcarl-shared"}, {"Xbob-read", "Xcarl-shared"}},
      {{"%", false}, {"Xbob-read", "Xcarl-shared", "Xpercent-private"}, {"Xcarl-shared", "Xpercent-private"}},
      {{"_nna", false}, {"Xbob-read", "Xcarl-shared"}, {"Xcarl-shared"}},
      {{"eve", true},
       {"Xanna-private", "Xbob-read", "Xcarl-shared", "Xpercent-private"},
       {"Xanna-private", "Xbob-read", "Xcarl-shared", "Xpercent-private"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reader.user);
    EXPECT_EQ(names_of(contact_lookup_by_name(c.reader, "X", false)), c.reads);
    EXPECT_EQ(names_of(contact_lookup_by_name(c.reader, "X", true)), c.changes);
  }
  user_object admin("admin", nullptr), chief("chief", nullptr), plain("plain", nullptr);
  chief.rights.set("admin", "1");
  EXPECT_TRUE(contact_reader_of(admin).admin);
  EXPECT_TRUE(contact_reader_of(chief).admin);
  EXPECT_FALSE(contact_reader_of(plain).admin);
}

TEST_F(ContactAccessTest, NameLookupPrefixOrContainsAndPatternCharacters) {
  for (const char* name : {"Meier", "Obermeier", "100% Bio", "a_b", "axb", "O'Brien", "Übersee", "Ste[r*x]"})
    add_contact(name, "u", 0);
  contact_reader u{"u", false};
  const std::vector<std::pair<std::string, std::set<std::string>>> cases = {
      {"Me", {"Meier"}},                  // short: prefix of the name
      {"meier", {"Meier", "Obermeier"}},  // three or more: contained
      {"%", {}},                          // no wildcard: nobody begins with "%"
      {"0% ", {"100% Bio"}},
      {"_", {}},
      {"a_b", {"a_b"}},
      {"O'B", {"O'Brien"}},
      {"", {}},
      {"Übe", {"Übersee"}},  // one case fold beyond ASCII
      {"üB", {"Übersee"}},
      {"*", {}},  // GLOB's wildcards are literal too
      {"?", {}},
      {"[a", {}},
      {"r*x", {"Ste[r*x]"}},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(names_of(contact_lookup_by_name(u, text, false)), expected) << text;
  // By name descending.
  auto ids = contact_lookup_by_name(u, "eier", false);
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(*names_of({ids[0]}).begin(), "Obermeier");
}

// Every shape of a name pattern finds what it says, on the fields it names,
// through the search form's indexes: no query reads every contact.
TEST_F(ContactAccessTest, NameConditionsUseTheSearchForm) {
  dbq q(db);
  ASSERT_TRUE(dbq_query(q,
                        "INSERT INTO contact (id, name, firstname, company) VALUES (1, 'Meier', 'Anna', 'Acme'), "
                        "(2, 'Annabel', 'Jörg', 'Meier & Co'), (3, 'Øster', 'Ÿves', 'ÆON'), "
                        "(4, 'Ubcdexcdef', '', ''), (5, 'Żółć', 'Łukasz', 'Ελένη Bar'), (6, 'Straße', 'Анна', '')",
                        {}));
  struct Case {
    contact_name_pattern pattern;
    unsigned fields;
    const char* ids;
  };
  const std::vector<Case> cases = {
      {{"", {"nna"}, "", false}, contact_fields_list, "1 2"},
      {{"", {"nna mei"}, "", false}, contact_fields_list, ""},  // across two fields: no
      {{"", {"NNA MEI"}, "", false}, contact_field_cn, "1"},
      {{"", {"eier"}, "", false}, contact_field_name, "1"},
      {{"", {"eier"}, "", false}, contact_field_company, "2"},
      {{"", {"nna"}, "", false}, contact_field_firstname, "1"},
      {{"ann", {}, "", false}, contact_field_name, "2"},
      {{"a", {"n"}, "el", false}, contact_field_name, "2"},
      {{"", {}, "EIER", false}, contact_field_name, "1"},
      {{"", {"ier"}, "co", false}, contact_field_company, "2"},
      {{"meier", {}, "", true}, contact_field_name, "1"},
      {{"MEI", {}, "", true}, contact_field_name, ""},
      {{"ØSTER", {}, "", true}, contact_field_name, "3"},
      {{"Ÿves ø", {}, "", false}, contact_field_cn, "3"},
      {{"", {"æon"}, "", false}, contact_fields_list, "3"},
      // Every trigram of "bcdef" is in contact 4's name, the text is not.
      {{"", {"bcdef"}, "", false}, contact_field_name, ""},
      {{"", {"cdef"}, "", false}, contact_field_name, "4"},
      {{"", {"øster"}, "", false}, contact_field_cn, "3"},
      // Every script, and the full fold.
      {{"łukasz", {}, "", false}, contact_field_firstname, "5"},
      {{"ŻÓŁĆ", {}, "", true}, contact_field_name, "5"},
      {{"", {"ελένη"}, "", false}, contact_field_company, "5"},
      {{"АННА", {}, "", true}, contact_field_firstname, "6"},
      {{"", {"ASSE"}, "", false}, contact_field_name, "6"},
  };
  for (const Case& c : cases) {
    const db_sql where = contact_name_condition(c.pattern, c.fields);
    ASSERT_TRUE(dbq_query(q, db_sql("SELECT group_concat(id, ' ') AS ids FROM (SELECT id FROM contact WHERE ")
                                 .append(where)
                                 .add(" ORDER BY id)")));
    const char* ids = dbq_cell(q, 0, 0);
    EXPECT_STREQ(ids ? ids : "", c.ids) << where.text;
    ASSERT_TRUE(dbq_query(q, db_sql("EXPLAIN QUERY PLAN SELECT id FROM contact WHERE ").append(where)));
    std::string plan, scans;
    for (int r = 0; r < dbq_row_count(q); ++r) {
      const std::string step = dbq_cell(q, r, 3);
      plan += step + "\n";
      // Scans of the trigram index and of the stale rows (an index of
      // those only) read no more than they find.
      if (step.starts_with("SCAN") && !step.starts_with("SCAN contact_trigram") &&
          step.find("USING INDEX contact_fold_stale") == std::string::npos)
        scans += step + "\n";
    }
    // Only an end ("*x") has nothing to range over.
    if (!c.pattern.initial.empty() || !c.pattern.any.empty()) {
      EXPECT_EQ(scans, "") << where.text << "\n" << plan;
    }
  }
}

// A "contains" search keeps its prepared statement from one text to the
// next: a reader that keeps statements runs it again without SQLite
// preparing it anew for the new pattern. Searches by a beginning may be
// prepared anew (the index range depends on it).
TEST_F(ContactAccessTest, ContainsSearchesKeepTheirStatement) {
  add_contact("Meier", "", 1);
  add_contact("Annabel", "", 1);
  db_connection reader = db_open_reader(db_file_of(db), true);
  ASSERT_TRUE(reader);
  contact_connection_setup(reader.get());
  struct Case {
    contact_name_pattern pattern;
    const char* name;
  };
  const std::vector<std::vector<Case>> shapes = {
      {{{"", {"eie"}, "", false}, "Meier"}, {{"", {"nnab"}, "", false}, "Annabel"}},  // the trigram index
      {{{"", {"ei"}, "", false}, "Meier"}, {{"", {"be"}, "", false}, "Annabel"}},     // too short for it
      {{{"", {}, "ier", false}, "Meier"}, {{"", {}, "bel", false}, "Annabel"}},       // an end
  };
  for (const auto& cases : shapes) {
    std::string sql;
    for (const Case& c : cases) {
      const db_sql query =
          db_sql("SELECT name FROM contact WHERE ").append(contact_name_condition(c.pattern, contact_field_name));
      ASSERT_TRUE(sql.empty() || sql == query.text) << "one text for both patterns";
      sql = query.text;
      dbq q(reader.get());
      ASSERT_TRUE(dbq_query(q, query));
      ASSERT_EQ(dbq_row_count(q), 1) << sql;
      EXPECT_STREQ(dbq_cell(q, 0, 0), c.name);
    }
    int statements = 0;
    for (sqlite3_stmt* s = sqlite3_next_stmt(reader.get(), nullptr); s; s = sqlite3_next_stmt(reader.get(), s)) {
      if (sql != sqlite3_sql(s)) continue;
      ++statements;
      EXPECT_EQ(sqlite3_stmt_status(s, SQLITE_STMTSTATUS_REPREPARE, 0), 0) << sql;
    }
    EXPECT_EQ(statements, 1) << sql;
  }
}

// The visibility rule comes before the limit: 35 private contacts of
// someone else that match first do not hide the one the user may see.
TEST_F(ContactAccessTest, NumberLookupFiltersBeforeTheLimit) {
  for (int i = 0; i < 35; ++i) add_contact("hidden" + std::to_string(i), "other", 0, "0891234" + std::to_string(i));
  long long visible = add_contact("visible", "someone", contact_perm_read, "08912349999");
  auto found = contact_lookup_by_number({"me", false}, "089 1234", false);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].id, visible);
  EXPECT_EQ(contact_lookup_by_number({"other", false}, "0891234", false).size(), 30u);
  EXPECT_TRUE(contact_lookup_by_number({"me", false}, "", false).empty());
  // The unrestricted look-up of the caller list finds any of them.
  contact_match match;
  ASSERT_TRUE(contact_find_by_number("08912340", match));
  EXPECT_NE(match.comm_id, -1);
}

TEST_F(ContactAccessTest, RealnumberNormalisation) {
  settings_set("contact:country_code", "49");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"+49 89 1234-5", "08912345"},
      {"+49 (0)89 1234", "0891234"},
      {"(089) 12 34", "0891234"},
      {"+43 1 234 56", "0043123456"},
      {"089/1234", "0891234"},
      {"anna@example.org", "anna@example.org"},
      {"*21#", "*21#"},
  };
  for (const auto& [number, real] : cases) EXPECT_EQ(contact_realnumber(number), real) << number;
  // The international and the national form find the same contact.
  long long id = add_contact("Same", "u", 1, "+49 89 5550");
  contact_match a, b;
  ASSERT_TRUE(contact_find_by_number("089 5550", a));
  ASSERT_TRUE(contact_find_by_number("+49895550", b));
  EXPECT_EQ(a.id, id);
  EXPECT_EQ(b.comm_id, a.comm_id);
}

TEST_F(ContactAccessTest, NameByNumberWithDetail) {
  dbq q(db);
  ASSERT_TRUE(dbq_query(q, "INSERT INTO contact (id, name, firstname) VALUES (7, 'Smith', 'Jo'), (8, 'Firm', '')", {}));
  ASSERT_TRUE(dbq_query(q,
                        "INSERT INTO communication (id, number, realnumber, type_id, kind_id) VALUES "
                        "(7, '0301', '0301', 1, 1), (8, '0302', '0302', 4, 0), (8, '0303', '0303', 5, 0)",
                        {}));
  std::string name, detail;
  EXPECT_TRUE(contact_name_by_number("0301", name, &detail));
  EXPECT_EQ(name, "Smith, Jo");
  EXPECT_EQ(detail, "Mobile, business");
  name.clear();
  EXPECT_TRUE(contact_name_by_number("0302", name));
  EXPECT_EQ(name, "Firm");
  name.clear();
  // Info entries are not numbers to find.
  EXPECT_FALSE(contact_name_by_number("0303", name));
  EXPECT_EQ(name, "0303");
  contact_match m;
  EXPECT_FALSE(contact_find_by_number("", m));
  EXPECT_EQ(m.id, -1);
}

// Every text column of every table keeps quotes, "%" and the other tricky
// texts, and the file holds them as UTF-8: given and read as UTF-8, and on
// a page (db_latin9_scope) as Latin-9 with references for what it lacks.
TEST_F(ContactAccessTest, TrickyTextsInEveryTextColumn) {
  struct text_case {
    bool page;
    std::string given, in_file;
  };
  const std::vector<text_case> texts = {{false, "O'Neil \"q\" \\ 100% a_b", "O'Neil \"q\" \\ 100% a_b"},
                                        {false, "ä€ Ł – Ελένη </script><b>", "ä€ Ł – Ελένη </script><b>"},
                                        {true, "\xE4\xA4 </script><b>", "ä€ </script><b>"},
                                        {true, "&#321; &#8211; &#917;", "Ł – Ε"}};
  dbq tables(db);
  ASSERT_TRUE(dbq_query(tables, "SELECT name FROM sqlite_master WHERE type='table' AND name NOT IN ('ainc')", {}));
  int columns_seen = 0;
  for (int t = 0; t < dbq_row_count(tables); ++t) {
    std::string table = dbq_cell(tables, t, 0);
    dbq info(db);
    ASSERT_TRUE(
        dbq_query(info, "SELECT name FROM pragma_table_info(?) WHERE type IN ('TEXT', 'DATE', 'TIMESTAMP')", {table}));
    for (int c = 0; c < dbq_row_count(info); ++c) {
      std::string column = dbq_cell(info, c, 0);
      for (const auto& [page, given, in_file] : texts) {
        SCOPED_TRACE(table + "." + column + (page ? " (page)" : ""));
        std::optional<db_latin9_scope> latin9;
        if (page) latin9.emplace();
        auto view = dbvh_new(db, "v", table.c_str(), false, "");
        dbvh_row& row = dbvh_add_row(*view, row_new);
        row.values.set(column, given);
        dbvh_row_accept(row);
        ASSERT_TRUE(dbvh_flush(*view));
        long long rowid = sqlite3_last_insert_rowid(db);
        EXPECT_EQ(cli("SELECT " + db_quote_name(column) + " FROM " + table + " WHERE rowid=" + std::to_string(rowid)),
                  in_file);
        ASSERT_TRUE(
            dbvh_query(*view, {"SELECT " + db_quote_name(column) + " AS c FROM " + table + " WHERE rowid=?", {rowid}}));
        ASSERT_EQ(view->rows.size(), 1u);
        EXPECT_EQ(std::string(view->rows.front().values.get_or_empty("c")), given);
      }
      ++columns_seen;
    }
  }
  EXPECT_GT(columns_seen, 30);
}

TEST(ContactHelpers, MobileNumbersDialableTypesAndImagePaths) {
  settings_set("contact:mobile_codes", "015,016,017");
  const std::vector<std::pair<std::string, bool>> cases = {{"0171234", true}, {"017", true},      {"01", false},
                                                           {"15", false},     {"0891234", false}, {"", false}};
  for (const auto& [number, mobile] : cases) EXPECT_EQ(contact_is_mobile_number(number), mobile) << number;
  settings_set("contact:mobile_codes", ",,01,");
  EXPECT_FALSE(contact_is_mobile_number("01"));
  EXPECT_TRUE(contact_is_mobile_number("0123"));
  settings_set("contact:mobile_codes", "015,016,017");
  for (int type = 0; type <= 5; ++type) EXPECT_EQ(contact_type_is_dialable(type), type == 0 || type == 1 || type == 4);
  std::string p;
  contact_image_path("12", p, false);
  EXPECT_EQ(p, var_path("images/con_12.img"));
  ext_image_path(21, p, false);
  EXPECT_EQ(p, var_path("images/ext_0021.img"));
  ext_image_path(21, p, true);
  EXPECT_EQ(p, var_path("images"));
  // Without a variable-data folder the pictures live in the working folder,
  // never in a folder at the root.
  std::string saved = xi_config_value("nvsock:var-dir");
  xi_config_set("nvsock:var-dir", "");
  contact_image_path("12", p, false);
  EXPECT_EQ(p, "images/con_12.img");
  xi_config_set("nvsock:var-dir", saved.c_str());
}

}  // namespace
