#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "server/core/charset.h"
#include "server/db/tests/contact_test_support.h"

using namespace nv;
using nv::testing::ContactDbTest;

namespace {

const std::string golden_path = std::string(NV_SOURCE_DIR) + "/server/db/tests/golden/contact_schema.txt";

TEST_F(ContactDbTest, NewFileGetsTheCurrentSchema) {
  ASSERT_NE(open(), nullptr);
  std::string schema = nv::testing::sqlite_cli(path, ".schema");
  if (std::getenv("NV_UPDATE_GOLDEN")) std::ofstream(golden_path) << schema << "\n";
  EXPECT_EQ(schema + "\n", nv::testing::read_file(golden_path));
  EXPECT_EQ(cli("SELECT \"value\" FROM meta ORDER BY \"key\""), "0\n15");
  EXPECT_EQ(cli("SELECT count(*), count(DISTINCT type_id) FROM commtype"), "24|6");
  EXPECT_EQ(cli("SELECT count(*) FROM commkind"), "8");
  EXPECT_EQ(cli("SELECT group_concat(greeting_id || '/' || lng_id) FROM greeting"),
            "0/0,0/1,0/2,1/0,1/1,1/2,2/0,2/1,2/3");
  // The vocabulary is UTF-8 in the file.
  EXPECT_EQ(cli("SELECT description FROM commkind WHERE kind_id=1 AND lng_id=0"), "geschäftlich");
  EXPECT_EQ(cli("SELECT description FROM addrkind WHERE kind_id=0 AND lng_id=0"), "geschäftlich");
  EXPECT_EQ(cli("SELECT v FROM ainc_get"), "1");
}

// The lines of a schema in order: an upgrade that makes objects again
// lists them later than a new file does.
std::string sorted_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

// Fixtures of older versions: every one ends at version 15 with the same
// schema as a new file, its contact kept and found by its folded names (a
// search form of an older fold made again), and its old caller list dropped.
TEST_F(ContactDbTest, OlderVersionsUpgradeToTheCurrentSchema) {
  struct fixture {
    int version;
    std::vector<const char*> scripts;
    int old_callerlist_rows;  // rows the caller list has after the upgrade
  };
  const std::vector<const char*> v11 = {"contact_base.sql", "contact_v2.sql",  "contact_v3.sql",
                                        "contact_v8.sql",   "contact_v10.sql", "contact_v11.sql"};
  std::vector<const char*> v13 = v11;
  v13.push_back("contact_v13.sql");
  std::vector<const char*> v14 = v13;
  v14.push_back("contact_v14.sql");
  const std::vector<fixture> cases = {
      {0, {}, 0},
      {2, {"contact_base.sql", "contact_v2.sql"}, 0},
      {3, {"contact_base.sql", "contact_v2.sql", "contact_v3.sql"}, 0},
      {8, {"contact_base.sql", "contact_v2.sql", "contact_v3.sql", "contact_v8.sql"}, 0},
      {10, {"contact_base.sql", "contact_v2.sql", "contact_v3.sql", "contact_v8.sql", "contact_v10.sql"}, 1},
      {11, v11, 1},
      {13, v13, 1},
      {14, v14, 1},
  };
  std::string golden = nv::testing::read_file(golden_path);
  for (const auto& c : cases) {
    SCOPED_TRACE("version " + std::to_string(c.version));
    std::filesystem::remove(path);
    for (const char* script : c.scripts) load_fixture({script});
    ASSERT_NE(open(), nullptr);
    if (c.version < 12)
      EXPECT_EQ(nv::testing::sqlite_cli(path, ".schema") + "\n", golden);
    else
      EXPECT_EQ(sorted_lines(nv::testing::sqlite_cli(path, ".schema")), sorted_lines(golden));
    EXPECT_EQ(cli("SELECT \"value\" FROM meta WHERE \"key\"='version'"), "15");
    EXPECT_EQ(cli("SELECT count(*) FROM commtype"), "24");
    EXPECT_EQ(cli("SELECT count(*) FROM callerlist"), std::to_string(c.old_callerlist_rows));
    if (c.version > 0) {
      EXPECT_EQ(cli("SELECT name, firstname, company FROM contact"), "Müller|Jörg|O'Neil & Co");
      EXPECT_EQ(cli("SELECT standard, powerdial, number FROM communication"), "0|0|0891234");
      EXPECT_EQ(cli("SELECT zip, street FROM address"), "01067|Hauptstraße 1");
      EXPECT_EQ(cli("SELECT name, firstname, company, cn, stale FROM contact_fold"),
                "muller|jorg|o'neil & co|jorg muller|");
      EXPECT_EQ(cli("SELECT rowid FROM contact_trigram WHERE contact_trigram MATCH '\"org mu\"'"), "1");
    }
    registry->databases.remove(contact_db_name);
  }
}

// The ids of the contacts whose name, first name or company holds the text
// (three characters or more), begins with it or equals it, on the server's
// connection; "-" between the three.
std::string found(sqlite3* db, const std::string& text) {
  std::string out;
  for (int how = 0; how < 3; ++how) {
    contact_name_pattern pattern;
    if (how == 0) pattern.any = {text};
    if (how > 0) pattern.initial = text;
    pattern.exact = how == 2;
    dbq q(db);
    EXPECT_TRUE(dbq_query(q, db_sql("SELECT group_concat(id, ' ') FROM (SELECT id FROM contact WHERE ")
                                 .append(contact_name_condition(pattern, contact_fields_list | contact_field_cn))
                                 .add(" ORDER BY id)")));
    const char* ids = dbq_cell(q, 0, 0);
    out += (how ? "-" : "") + std::string(ids ? ids : "");
  }
  return out;
}

// A file of the Latin-9 search form gets the fold of every script: its
// contacts are found by any letter case of Polish, Greek and Cyrillic
// names.
TEST_F(ContactDbTest, UpgradeFoldsEveryScript) {
  load_fixture({"contact_base.sql", "contact_v2.sql", "contact_v3.sql", "contact_v8.sql", "contact_v10.sql",
                "contact_v11.sql", "contact_v13.sql"});
  ASSERT_EQ(cli("INSERT INTO contact (id, name, firstname, company) VALUES (2, 'Żółć', 'Łukasz', 'Ελένη Bar')"), "");
  EXPECT_EQ(cli("SELECT firstname FROM contact_fold WHERE id = 2"), "Łukasz");
  sqlite3* db = open();
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(cli("SELECT name, firstname, company, cn FROM contact_fold WHERE id = 2"),
            "zołc|łukasz|ελενη bar|łukasz zołc");
  EXPECT_EQ(found(db, "ŁUKASZ"), "2-2-2");
  EXPECT_EQ(found(db, "ελένη"), "2-2-");
}

// The search form follows every writer of the file. The server's writes are
// folded at once (every script, the full fold: "ß" is "ss", "Σ" and "ς"
// are "σ"); the sqlite3 tool's rows (inserts, changes of the names and the
// id, deletes) are found with the same fold at once, and folded in the file
// at the next open or by contact_fold_stale_rows.
TEST_F(ContactDbTest, SearchFormFollowsEveryWriter) {
  sqlite3* db = open();
  ASSERT_NE(db, nullptr);
  dbq q(db);
  ASSERT_TRUE(dbq_query(q,
                        "INSERT INTO contact (id, name, firstname, company) VALUES (1, 'Żółć', 'Łukasz', ?), "
                        "(2, 'Straße', 'Οδυσσέας', 'Иванова Анна')",
                        {"Ελένη Bar"}));
  ASSERT_EQ(cli("INSERT INTO contact (id, name, firstname, company) VALUES (3, 'ŻÓŁĆ', 'ΟΔΥΣΣΈΑΣ', 'ÜBERSEE'), "
                "(4, 'Übersicht', 'STRASSE', 'АННА')"),
            "");
  EXPECT_EQ(cli("SELECT id, name, firstname, company, cn, stale FROM contact_fold ORDER BY id"),
            "1|zołc|łukasz|ελενη bar|łukasz zołc|\n"
            "2|strasse|οδυσσεασ|иванова анна|οδυσσεασ strasse|\n"
            "3|ŻÓŁĆ|ΟΔΥΣΣΈΑΣ|ÜBERSEE|ΟΔΥΣΣΈΑΣ ŻÓŁĆ|1\n"
            "4|Übersicht|STRASSE|АННА|STRASSE Übersicht|1");
  struct search {
    const char* text;
    const char* ids;  // contains - begins - equals
  };
  const search searches[] = {
      {"żółć", "1 3-1 3-1 3"},     {"ŻóŁć", "1 3-1 3-1 3"},    {"łukasz", "1-1-1"},        {"ΕΛΈΝΗ", "1-1-"},
      {"οδυσσέας", "2 3-2 3-2 3"}, {"strasse", "2 4-2 4-2 4"}, {"STRASSE", "2 4-2 4-2 4"}, {"анна", "2 4-4-4"},
      {"übe", "3 4-3 4-"},         {"σσέ", "2 3--"},
  };
  for (const search& s : searches) EXPECT_EQ(found(db, s.text), s.ids) << s.text;
  ASSERT_EQ(cli("UPDATE contact SET name = 'Meer' WHERE id = 3"), "");
  ASSERT_EQ(cli("UPDATE contact SET id = 7 WHERE id = 4"), "");
  EXPECT_EQ(found(db, "żółć"), "1-1-1");
  EXPECT_EQ(found(db, "übe"), "3 7-3 7-");
  EXPECT_EQ(found(db, "MEER"), "3-3-3");
  ASSERT_EQ(cli("DELETE FROM contact WHERE id = 7"), "");
  EXPECT_EQ(found(db, "strasse"), "2-2-2");
  // An unrelated change leaves the form alone; the index stays sound.
  ASSERT_EQ(cli("UPDATE contact SET title = 'Dr.' WHERE id = 1"), "");
  EXPECT_EQ(cli("INSERT INTO contact_trigram (contact_trigram, rank) VALUES ('integrity-check', 0)"), "");
  // The next open folds what the tool left.
  registry->databases.remove(contact_db_name);
  db = open();
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(cli("SELECT id, name, firstname, company, cn, stale FROM contact_fold WHERE id = 3"),
            "3|meer|οδυσσεασ|ubersee|οδυσσεασ meer|");
  EXPECT_EQ(cli("INSERT INTO contact_trigram (contact_trigram, rank) VALUES ('integrity-check', 0)"), "");
  EXPECT_EQ(found(db, "οδυσσέας"), "2 3-2 3-2 3");
  EXPECT_EQ(cli("SELECT rowid FROM contact_trigram WHERE contact_trigram MATCH '\"υσσ\"' ORDER BY rowid"), "2\n3");
  // While the server runs, the tool's rows are folded a batch at a time.
  ASSERT_EQ(cli("INSERT INTO contact (id, name) VALUES (8, 'ÅSA'), (9, 'ÉLAN')"), "");
  EXPECT_EQ(contact_fold_stale_rows(db, 1), 1);
  EXPECT_EQ(cli("SELECT id, name, stale FROM contact_fold WHERE id > 7 ORDER BY id"), "8|asa|\n9|ÉLAN|1");
  EXPECT_EQ(contact_fold_stale_rows(db, 1), 1);
  EXPECT_EQ(contact_fold_stale_rows(db, 1), 0);
  EXPECT_EQ(cli("INSERT INTO contact_trigram (contact_trigram, rank) VALUES ('integrity-check', 0)"), "");
  EXPECT_EQ(cli("SELECT rowid FROM contact_trigram WHERE contact_trigram MATCH '\"ela\"'"), "9");
  EXPECT_EQ(found(db, "élan"), "9-9-9");
}

// A batch is read and folded before its transaction: a row another writer
// renames in between is left as it is now, stale, for the next batch; one
// deleted stays deleted; one written again with the same texts, and a name
// the tool stored as a BLOB, are folded; one the server wrote meanwhile
// keeps the server's fold. The trigram index then holds the folded texts of
// every row and nothing of the texts as written; a NUL folds to U+FFFD, so
// that it hides nothing behind it from the index.
TEST_F(ContactDbTest, AFoldLeavesRowsChangedMeanwhileStale) {
  sqlite3* db = open();
  ASSERT_NE(db, nullptr);
  ASSERT_EQ(
      cli("INSERT INTO contact (id, name, firstname, company) VALUES (1, 'ÅSA', 'Öl', 'Bär'), (2, 'Élan', '', "
          "''), (3, 'Ürün', 'X', ''), (4, 'Ølund', '', ''), (5, CAST('ÄBC' AS BLOB), '', 'Ça'), (6, 'Kern', 'Jo' || "
          "char(0) || 'x', '')"),
      "");
  const std::shared_ptr<contact_fold_batch> batch = contact_fold_read(db, -1);
  ASSERT_NE(batch, nullptr);
  ASSERT_EQ(cli("UPDATE contact SET name = 'MEER' WHERE id = 1; DELETE FROM contact WHERE id = 2; UPDATE contact SET "
                "name = name WHERE id = 3"),
            "");
  dbq q(db);
  ASSERT_TRUE(dbq_query(q, "UPDATE contact SET name = 'Öland' WHERE id = 4", {}));
  EXPECT_EQ(contact_fold_write(db, *batch), 3);
  EXPECT_EQ(cli("SELECT id, name, firstname, company, cn, stale, typeof(name) FROM contact_fold ORDER BY id"),
            "1|MEER|Öl|Bär|Öl MEER|1|text\n3|urun|x||x urun||text\n4|oland|||oland||text\n5|abc||ca|abc||text\n"
            "6|kern|jo\xEF\xBF\xBDx||jo\xEF\xBF\xBDx kern||text");
  EXPECT_EQ(contact_fold_stale_rows(db, -1), 1);
  EXPECT_EQ(contact_fold_stale_rows(db, -1), 0);
  EXPECT_EQ(cli("SELECT name, firstname, company, cn, stale FROM contact_fold WHERE id = 1"), "meer|ol|bar|ol meer|");
  // Rank 1: the index against the folded texts of the table, too.
  EXPECT_EQ(cli("INSERT INTO contact_trigram (contact_trigram, rank) VALUES ('integrity-check', 1)"), "");
  const std::pair<const char*, const char*> searches[] = {
      {"åsa", "--"},      {"MEER", "1-1-1"}, {"élan", "--"},  {"ÜRÜN", "3-3-3"}, {"ølund", "--"},
      {"öland", "4-4-4"}, {"äbc", "5-5-5"},  {"ÇA", "5-5-5"}, {"bär", "1-1-1"},
  };
  for (const auto& [text, ids] : searches) EXPECT_EQ(found(db, text), ids) << text;
}

// The next open folds every row the tool left, however many (a chunk of
// them at a time), and the trigram index holds them folded.
TEST_F(ContactDbTest, OpenFoldsALargeImport) {
  ASSERT_NE(open(), nullptr);
  registry->databases.remove(contact_db_name);
  ASSERT_EQ(cli("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20001) INSERT INTO contact "
                "(id, name) SELECT i, 'NÄME' || i FROM n"),
            "");
  sqlite3* db = open();
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(cli("SELECT count(*), count(stale), min(name), max(name) FROM contact_fold"), "20001|0|name1|name9999");
  EXPECT_EQ(cli("INSERT INTO contact_trigram (contact_trigram, rank) VALUES ('integrity-check', 1)"), "");
  EXPECT_EQ(found(db, "ÄME20001"), "20001--");
}

// Writes one by one leave the trigram index in many small segments, which
// every search reads; opening the file merges them, and the index still
// finds what it found.
TEST_F(ContactDbTest, OpenMergesTheTrigramIndex) {
  ASSERT_NE(open(), nullptr);
  registry->databases.remove(contact_db_name);
  std::string inserts;
  for (int i = 1; i <= 60; ++i)
    inserts += "INSERT INTO contact (id, name) VALUES (" + std::to_string(i) + ", 'Name" + std::to_string(i) + "');";
  ASSERT_EQ(cli("PRAGMA synchronous = OFF; " + inserts), "");
  const auto pieces = [&] { return std::atoi(cli("SELECT count(*) FROM contact_trigram_data").c_str()); };
  const auto found = [&] { return cli("SELECT count(*) FROM contact_trigram WHERE contact_trigram MATCH '\"me1\"'"); };
  const int before = pieces();
  EXPECT_EQ(found(), "11");  // Name1, Name10 to Name19
  ASSERT_NE(open(), nullptr);
  EXPECT_LT(pieces() * 2, before) << before;
  EXPECT_EQ(found(), "11");
}

TEST_F(ContactDbTest, FailingUpgradeStepRollsBackAndKeepsTheVersion) {
  load_fixture({"contact_base.sql", "contact_v2.sql", "contact_v3.sql", "contact_v8.sql"});
  // A stray table makes the caller-list step fail.
  ASSERT_EQ(cli("CREATE TABLE ainc (v)"), "");
  std::string before = nv::testing::sqlite_cli(path, ".dump");
  EXPECT_EQ(open(), nullptr);
  EXPECT_EQ(db_registry_find(*registry, contact_db_name), nullptr);
  EXPECT_EQ(nv::testing::sqlite_cli(path, ".dump"), before);
  EXPECT_EQ(cli("SELECT \"value\" FROM meta WHERE \"key\"='version'"), "8");
}

TEST_F(ContactDbTest, MetaWithoutVersionLeavesTheSchemaAlone) {
  ASSERT_EQ(cli("CREATE TABLE meta (\"key\" TEXT, \"value\" TEXT)"), "");
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(cli("SELECT group_concat(name) FROM sqlite_master"), "meta");
}

TEST_F(ContactDbTest, Sqlite2FileIsRefusedAndKept) {
  std::string old = std::string("** This file contains an SQLite 2.1 database **") + std::string(16, '\0');
  std::ofstream(path, std::ios::binary) << old;
  EXPECT_EQ(open(), nullptr);
  EXPECT_EQ(nv::testing::read_file(path), old);
}

TEST_F(ContactDbTest, VocabularyTextsFollowTheLanguage) {
  ASSERT_NE(open(), nullptr);
  std::string out = "junk";
  struct row {
    const char* language;
    int id;
    const char* type_name;
    const char* type_text;
    const char* kind_text;
    const char* addr_text;
  };
  const row rows[] = {{"de", 1, "mobile", "Mobil", "geschäftlich", "privat"},
                      {"en", 1, "mobile", "Mobile", "business", "private"},
                      {"it", 0, "fon", "Telefono", "privato", "ufficio"},
                      {"dk", 4, "fax", "Fax", "", ""},
                      {"DK", 5, "info", "Info", "", ""}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.language);
    settings_set("variant:lng", r.language);
    contact_type_name(r.id, out);
    EXPECT_EQ(out, r.type_name);
    contact_type_description(r.id, out);
    EXPECT_EQ(out, r.type_text);
    contact_kind_description(r.id, out);
    EXPECT_EQ(out, r.kind_text);
    contact_addrkind_description(r.id, out);
    EXPECT_EQ(out, r.addr_text);
  }
  EXPECT_EQ(contact_language_id("DK"), 0);
  EXPECT_EQ(contact_language_id("dk"), 3);
  EXPECT_EQ(contact_type_id_by_name("mobile"), 1);
  EXPECT_EQ(contact_type_id_by_name("nonsense"), 0);
  EXPECT_EQ(contact_kind_id_by_name("business"), 1);
  EXPECT_EQ(contact_addrkind_id_by_name("private"), 1);
  contact_kind_name(1, out);
  EXPECT_EQ(out, "business");
  contact_type_name(99, out);
  EXPECT_EQ(out, "");
}

}  // namespace

// Account names that older servers stored as Latin-9 bytes (owners of
// contacts and notes, the creators and users of reminders) become UTF-8 at
// the upgrade; names that are UTF-8 already stay as they are.
TEST_F(ContactDbTest, UpgradeMakesLatin9AccountNamesUtf8) {
  load_fixture({"contact_base.sql", "contact_v2.sql", "contact_v3.sql", "contact_v8.sql", "contact_v10.sql",
                "contact_v11.sql", "contact_v13.sql"});
  ASSERT_EQ(cli("INSERT INTO contact (id, name, owner) VALUES (7, 'a', CAST(X'6AF67267' AS TEXT)), (8, 'b', 'jörg'), "
                "(9, 'c', NULL);\n"
                "INSERT INTO note (note_id, owner, id, title) VALUES (1, CAST(X'A4' AS TEXT), 7, 't');\n"
                "INSERT INTO reminder (reminder_id, created_by, \"user\", id) VALUES "
                "(1, CAST(X'6AF67267' AS TEXT), 'anna', 7)"),
            "");
  ASSERT_NE(open(), nullptr);
  EXPECT_EQ(cli("SELECT group_concat(CASE WHEN owner IS NULL THEN '-' ELSE hex(owner) END, ' ') FROM "
                "(SELECT owner FROM contact WHERE id >= 7 ORDER BY id)"),
            "6AC3B67267 6AC3B67267 -");
  EXPECT_EQ(cli("SELECT owner FROM note"), "€");
  EXPECT_EQ(cli("SELECT created_by || '|' || \"user\" FROM reminder"), "jörg|anna");
}
