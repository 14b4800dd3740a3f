/*
 * Tests the SQLite layer: the registry that opens databases, table queries, and views that hold
 * rows, track their edits and write them back. Each test works on a new file in its own directory,
 * opened through the registry with a hook that creates table t. Edits follow one path: add or
 * select rows, set values, accept or mark them, then flush, which turns row states into
 * statements. Results are often read back with the sqlite3 command-line tool, so it's the file
 * that is checked and not what the layer remembers. Later cases cover transactions, text encoding,
 * cached statements and snapshot keys.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "server/core/db_view.h"

using namespace nv;

namespace {

class DbViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name give each test its own directory, so parallel runs don't meet in
    // one file.
    dir = std::filesystem::temp_directory_path() / ("nv_dbview_" + std::to_string(getpid()) + "_" +
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    path = (dir / "test.db").string();
    registry = db_registry_new();
    // The hook runs on the newly opened connection before it is handed out. Returning false makes
    // the open fail, as FailedSchemaHookLeavesDatabaseUnregistered shows.
    db = db_registry_open(*registry, "test", path, [](sqlite3* d) {
      return sqlite3_exec(d, "CREATE TABLE IF NOT EXISTS t (id INTEGER PRIMARY KEY, name TEXT, note TEXT)", nullptr,
                          nullptr, nullptr) == SQLITE_OK;
    });
    ASSERT_NE(db, nullptr);
    // The layer keeps a pointer to this log, which is a member of the fixture. TearDown therefore
    // resets it to null before the fixture goes away.
    dbvh_set_message_log(&log);
  }
  void TearDown() override {
    dbvh_set_message_log(nullptr);
    // Connections are closed before the directory is deleted, while their files still exist.
    registry_free(registry);
    std::filesystem::remove_all(dir);
  }
  // Reads one cell with the sqlite3 command-line tool, so the file on disk
  // is checked independently of this layer.
  std::string sqlite_cli(const std::string& sql) {
    // The statement sits inside double quotes on a shell command line, so callers may use single
    // quotes in it but no double quotes, dollar signs or backticks.
    std::string cmd = "sqlite3 '" + path + "' \"" + sql + "\"";
    std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
    std::string out;
    char buf[256];
    while (p && fgets(buf, sizeof buf, p.get())) out += buf;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  std::filesystem::path dir;
  std::string path;
  std::unique_ptr<db_registry> registry;
  sqlite3* db = nullptr;
  msg_log log;
};

TEST_F(DbViewTest, RegistryFindsOpenDatabaseByName) {
  EXPECT_EQ(db_registry_find(*registry, "test"), db);
  EXPECT_EQ(db_registry_find(*registry, "other"), nullptr);
  // SQLite creates a missing file but not missing directories, so this open fails and returns
  // null.
  EXPECT_EQ(db_registry_open(*registry, "bad", (dir / "no/such/dir/x.db").string(), nullptr), nullptr);
}

TEST_F(DbViewTest, TableQueryCellsAndColumnNames) {
  dbq q(db);
  // A quote in a value needs no escaping because it is bound to a placeholder, and nullptr stores
  // a NULL.
  ASSERT_TRUE(dbq_query(q, "INSERT INTO t (name, note) VALUES (?, ?)", {"it's", nullptr}));
  ASSERT_TRUE(dbq_query(q, "SELECT id, name, note FROM t"));
  EXPECT_EQ(dbq_row_count(q), 1);
  EXPECT_EQ(dbq_column_count(q), 3);
  // dbq_cell_at counts the column names as row 0, so the data starts at row 1. dbq_cell counts
  // data rows alone, so its row 0 is the first record.
  EXPECT_STREQ(dbq_cell_at(q, 0, 1), "name");
  EXPECT_STREQ(dbq_cell(q, 0, 1), "it's");
  EXPECT_EQ(dbq_cell(q, 0, 2), nullptr);
  // With one record, rows 0 (names) and 1 (data) exist and row 2 is past the end. That gives null
  // just as a stored NULL does.
  EXPECT_EQ(dbq_cell_at(q, 2, 0), nullptr);
  EXPECT_EQ(dbq_column_index(q, "note"), 2);
  // Column names are matched with regard to case.
  EXPECT_EQ(dbq_column_index(q, "NOTE"), -1);
  EXPECT_FALSE(dbq_query(q, "SELECT nothing FROM nowhere"));
  ASSERT_TRUE(q.error.has_value());
  // The failed query dropped the earlier result too, so no stale columns or cells can be read
  // after an error.
  EXPECT_EQ(dbq_column_index(q, "note"), -1);
}

TEST_F(DbViewTest, StatementBuildersQuoteAndSkipColumns) {
  // The flag true says that the database assigns the key "id". That's why the INSERT below leaves
  // out id although the row has a value for it.
  auto view = dbvh_new(db, "v", "t", true, "id");
  dbvh_row& row = dbvh_add_row(*view, row_new);
  row.values.set("id", "7");
  row.values.set("name", "O'Brien");
  // A scratch value that must not reach the table: it appears in neither the INSERT nor the
  // UPDATE.
  row.values.set("tmp_x", "scratch");
  db_sql insert = dbvh_insert_statement(*view, row);
  EXPECT_EQ(insert.text, R"(INSERT INTO "t" ("name") VALUES (?))");
  ASSERT_EQ(insert.args.size(), 1u);
  EXPECT_EQ(*insert.args[0].text(), "O'Brien");
  // The key moves to the WHERE clause, so its value comes last in the arguments: first "O'Brien"
  // for the name, then "7".
  db_sql update = dbvh_update_statement(*view, row);
  EXPECT_EQ(update.text, R"(UPDATE "t" SET "name"=? WHERE "id"=?)");
  ASSERT_EQ(update.args.size(), 2u);
  EXPECT_EQ(*update.args[1].text(), "7");
  EXPECT_EQ(dbvh_delete_statement(*view, row).text, R"(DELETE FROM "t" WHERE "id"=?)");
  // Without a key value there is no row to name in a WHERE clause. The builder returns an empty
  // text rather than an UPDATE that would hit the whole table.
  dbvh_row& keyless = dbvh_add_row(*view, row_changed);
  keyless.values.set("name", "x");
  EXPECT_EQ(dbvh_update_statement(*view, keyless).text, "");
}

TEST_F(DbViewTest, InsertWithAutoKeyStoresNewIdAndPercentSurvives) {
  auto view = dbvh_new(db, "v", "t", true, "id");
  dbvh_row& row = dbvh_add_row(*view, row_new);
  // These characters would be damaged if the text passed through a format string or were pasted
  // into the SQL. Bound as a value, they arrive unchanged.
  row.values.set("name", "100% O'Neil %s %n");
  // Accepting the row is what marks it for writing; the flush then inserts it.
  dbvh_row_accept(row);
  ASSERT_TRUE(dbvh_flush(*view));
  const char* id = row.values.get("id");
  ASSERT_NE(id, nullptr);
  // The new id is stored both in the row and in the view's parameters. The row is then clean, so
  // another flush wouldn't insert it again.
  EXPECT_STREQ(view->params.get("id"), id);
  EXPECT_EQ(row.state, row_clean);
  EXPECT_FALSE(row.dirty);
  EXPECT_EQ(sqlite_cli(std::string("SELECT name FROM t WHERE id=") + id), "100% O'Neil %s %n");
}

TEST_F(DbViewTest, QueryEditFlushRoundTrip) {
  ASSERT_EQ(sqlite3_exec(db, "INSERT INTO t (id,name) VALUES (1,'a'),(2,'b'),(3,'c')", nullptr, nullptr, nullptr),
            SQLITE_OK);
  auto view = dbvh_new(db, "v", "t", true, "id");
  ASSERT_TRUE(dbvh_select(*view, nullptr));
  ASSERT_EQ(view->rows.size(), 3u);
  auto it = view->rows.begin();
  // Both references stay in use after the edits, up to the flush that removes the deleted row;
  // second must not be touched after that.
  dbvh_row& first = *it++;
  dbvh_row& second = *it;
  first.values.set("name", "A");
  // The call returns the state the row had before, here row_clean, and not the new one.
  EXPECT_EQ(dbvh_row_mark_changed(first), row_clean);
  dbvh_row_delete(second);
  ASSERT_TRUE(dbvh_flush(*view));
  // Two rows were written, one UPDATE and one DELETE; the untouched third isn't counted. The
  // deleted row leaves the view once its DELETE has gone through.
  EXPECT_EQ(view->flushed, 2);
  EXPECT_EQ(view->rows.size(), 2u);
  // The inner SELECT fixes the order, since group_concat joins the names in the order it receives
  // them.
  EXPECT_EQ(sqlite_cli("SELECT group_concat(name) FROM (SELECT name FROM t ORDER BY id)"), "A,c");
}

// Rows read on another connection (as a worker's count) become a view's
// rows, clean and in their order; the view's earlier rows and edits are
// gone, and a flush writes nothing.
TEST_F(DbViewTest, TakenRowsReplaceTheViewsRowsClean) {
  ASSERT_EQ(sqlite3_exec(db, "INSERT INTO t (id,name) VALUES (1,'a'),(2,'b'),(3,'c')", nullptr, nullptr, nullptr),
            SQLITE_OK);
  auto view = dbvh_new(db, "v", "t", true, "id");
  ASSERT_TRUE(dbvh_query(*view, db_sql("select id, name from t where id = 1")));
  view->rows.front().values.set("name", "edited");
  dbvh_row_mark_changed(view->rows.front());
  ASSERT_EQ(view->rows.front().state, row_changed);
  // A view without a table or key can still run queries; here it serves as the carrier of the
  // rows.
  auto counted = dbvh_new(db, "c", nullptr, false, "");
  ASSERT_TRUE(dbvh_query(*counted, db_sql("select id, name from t order by id desc")));
  // The rows change hands instead of being copied, which leaves the source empty with a count of
  // 0. Their owner has to be set to the new view and their index numbered from 0 again, as the
  // loop below checks.
  dbvh_take_rows(*view, *counted);
  EXPECT_TRUE(counted->rows.empty());
  EXPECT_EQ(counted->row_count, 0);
  std::string names;
  int index = 0;
  for (const dbvh_row& row : view->rows) {
    names += row.values.get_or_empty("name");
    EXPECT_EQ(row.state, row_clean);
    EXPECT_EQ(row.owner, view.get());
    EXPECT_EQ(row.index, index++);
  }
  // The descending order of the source query is kept, and the name "edited" is gone with the row
  // that held it.
  EXPECT_EQ(names, "cba");
  EXPECT_EQ(view->row_count, 3);
  // All taken rows are clean, so the flush has nothing to write and the table still holds its
  // first names.
  ASSERT_TRUE(dbvh_flush(*view));
  EXPECT_EQ(sqlite_cli("SELECT group_concat(name) FROM (SELECT name FROM t ORDER BY id)"), "a,b,c");
}

TEST_F(DbViewTest, FailedWriteBackKeepsRowsAndReportsOnce) {
  // The table doesn't exist, so both the INSERT and the DELETE fail in SQLite.
  auto view = dbvh_new(db, "v", "missing_table", false, "id");
  dbvh_row& insert = dbvh_add_row(*view, row_new);
  insert.values.set("id", "1");
  dbvh_row_accept(insert);
  dbvh_row& del = dbvh_add_row(*view, row_clean);
  del.values.set("id", "2");
  dbvh_row_delete(del);
  EXPECT_FALSE(dbvh_flush(*view));
  // The counter includes rows whose statement failed, so success has to be read from the result of
  // dbvh_flush and not from this number.
  EXPECT_EQ(view->flushed, 2);
  ASSERT_EQ(view->rows.size(), 2u);
  // A failed row keeps its state and its dirty flag, so a later flush tries it again. The deleted
  // row also stays in the view, because its record was not removed.
  EXPECT_EQ(view->rows.front().state, row_new);
  EXPECT_TRUE(view->rows.front().dirty);
  EXPECT_EQ(view->rows.back().state, row_delete);
  // Both failures carry the same SQLite text; the log keeps it once.
  ASSERT_EQ(log.count(), 1u);
  EXPECT_EQ(log.entries().front().text, "SQL Error");
  // With silent set the flush still reports the failure to its caller but adds nothing to the log.
  view->silent = true;
  log.purge();
  EXPECT_FALSE(dbvh_flush(*view));
  EXPECT_EQ(log.count(), 0u);
}

TEST_F(DbViewTest, RowStateMachine) {
  auto view = dbvh_new(db, "v", "t", false, "id");
  dbvh_row& row = dbvh_add_row(*view, row_clean);
  row.values.set("name", "before");
  // Starting an edit keeps the present values aside, which is what lets the cancel below bring
  // "before" back.
  dbvh_row_edit(row);
  EXPECT_EQ(row.state, row_editing);
  EXPECT_EQ(view->edit_state, edit_row);
  row.values.set("name", "during");
  // While a row is being edited, marking it changed has no effect: it returns row_editing and the
  // row isn't dirty. An unfinished edit thus isn't marked for writing.
  EXPECT_EQ(dbvh_row_mark_changed(row), row_editing);
  EXPECT_FALSE(row.dirty);
  EXPECT_TRUE(dbvh_row_cancel(row));
  EXPECT_STREQ(row.values.get("name"), "before");
  EXPECT_EQ(view->edit_state, edit_idle);

  dbvh_row& fresh = dbvh_add_row(*view, row_clean);
  dbvh_row_mark_new(fresh);
  EXPECT_EQ(view->edit_state, edit_new);
  // Cancelling a row that was just created removes it from the view, and false tells the caller
  // that it is gone. The reference fresh is invalid from here on.
  EXPECT_FALSE(dbvh_row_cancel(fresh));
  EXPECT_EQ(view->rows.size(), 1u);

  // Asking to delete only puts the view into its confirm state. The row becomes dirty with
  // dbvh_row_delete, so a question that is never answered deletes nothing.
  dbvh_row_ask_delete(row);
  EXPECT_EQ(view->edit_state, edit_confirm_delete);
  EXPECT_FALSE(row.dirty);
  dbvh_row_delete(row);
  EXPECT_TRUE(row.dirty);
  EXPECT_EQ(view->edit_state, edit_idle);
}

TEST_F(DbViewTest, CancelEditsHonoursKeepEdits) {
  auto view = dbvh_new(db, "v", "t", false, "id");
  dbvh_row& row = dbvh_add_row(*view, row_new);
  // The flag protects the edits from one cancel. That call clears it, so the second cancel removes
  // the new row.
  view->keep_edits = true;
  dbvh_cancel_edits(*view);
  EXPECT_EQ(view->rows.size(), 1u);
  EXPECT_FALSE(view->keep_edits);
  dbvh_cancel_edits(*view);
  EXPECT_TRUE(view->rows.empty());
  (void)row;
}

TEST_F(DbViewTest, TransactionsAndIgnoreConflicts) {
  ASSERT_EQ(sqlite3_exec(db, "INSERT INTO t (id,name) VALUES (1,'a')", nullptr, nullptr, nullptr), SQLITE_OK);
  auto view = dbvh_new(db, "v", "t", false, "id");
  // Commit and rollback fail if the view has no transaction open.
  EXPECT_FALSE(dbvh_transaction_commit(*view));
  EXPECT_FALSE(dbvh_transaction_rollback(*view));
  // The second argument makes inserts skip rows that conflict with existing ones. The duplicate id
  // 1 below therefore counts as a success and leaves the name "a" as it was.
  ASSERT_TRUE(dbvh_transaction_begin(*view, true));
  EXPECT_FALSE(dbvh_transaction_begin(*view, true));
  dbvh_row& dup = dbvh_add_row(*view, row_new);
  dup.values.set("id", "1");
  dup.values.set("name", "dup");
  dbvh_row_accept(dup);
  EXPECT_TRUE(dbvh_flush(*view));  // the conflicting insert is ignored
  ASSERT_TRUE(dbvh_transaction_commit(*view));
  EXPECT_EQ(sqlite_cli("SELECT name FROM t WHERE id=1"), "a");

  ASSERT_TRUE(dbvh_transaction_begin(*view, false));
  EXPECT_TRUE(dbvh_exec(*view, {"INSERT INTO t (id,name) VALUES (?,?)", {5, "gone"}}));
  // Deleting a view with an open transaction undoes it, so a caller that leaves early can't leave
  // half of its work behind.
  dbvh_delete(view);  // rolls back
  EXPECT_EQ(sqlite_cli("SELECT count(*) FROM t WHERE id=5"), "0");
}

// A transaction that reads before it writes holds the write lock from its
// start: another program's write in between is refused (it would wait for
// its busy time-out), and the view's own write after its read goes through.
// A deferred one would let that write in and then fail its own at once.
TEST_F(DbViewTest, AWritingTransactionHoldsTheWriteLockFromItsStart) {
  // WAL mode lets readers and a writer work side by side, so the other program's write can be
  // stopped here only by the write lock and not by the read.
  ASSERT_EQ(
      sqlite3_exec(db, "PRAGMA journal_mode=WAL; INSERT INTO t (id,name) VALUES (1,'a')", nullptr, nullptr, nullptr),
      SQLITE_OK);
  auto view = dbvh_new(db, "v", "t", false, "id");
  ASSERT_TRUE(dbvh_transaction_begin_writing(*view));
  ASSERT_TRUE(dbvh_query(*view, {"SELECT name FROM t WHERE id = ?", {1}}));
  // The tool reports the error on its error output, so that is joined into the pipe to be read.
  const std::string other = "sqlite3 '" + path + "' \"UPDATE t SET name = 'other' WHERE id = 1\" 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(other.c_str(), "r"), pclose);
  std::string said;
  for (int c; p && (c = std::fgetc(p.get())) != EOF;) said += static_cast<char>(c);
  EXPECT_NE(said.find("database is locked"), std::string::npos) << said;
  EXPECT_TRUE(dbvh_exec(*view, {"UPDATE t SET name = ? WHERE id = ?", {"own", 1}}));
  ASSERT_TRUE(dbvh_transaction_commit(*view));
  EXPECT_EQ(sqlite_cli("SELECT name FROM t WHERE id=1"), "own");
}

TEST_F(DbViewTest, SteppedQueryHoldsOneRowAtATime) {
  ASSERT_EQ(sqlite3_exec(db, "INSERT INTO t (id,name) VALUES (1,'a'),(2,'b')", nullptr, nullptr, nullptr), SQLITE_OK);
  auto view = dbvh_new(db, "v", "t", false, "id");
  // Starts the query without reading a row; each dbvh_query_next then fetches one.
  ASSERT_TRUE(dbvh_query_begin(*view, db_sql("SELECT * FROM t WHERE id>=? ORDER BY id", {1})));
  dbvh_row* r = dbvh_query_next(*view);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->values.get("name"), "a");
  // The view keeps one row and replaces it with each step, so a pointer from the previous call
  // must not be used any more. After the last row the call returns null.
  r = dbvh_query_next(*view);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->values.get("name"), "b");
  EXPECT_EQ(view->rows.size(), 1u);
  EXPECT_EQ(dbvh_query_next(*view), nullptr);
}

TEST_F(DbViewTest, BusyHandleRefusesSecondCompile) {
  auto view = dbvh_new(db, "v", "t", false, "id");
  dbq q(db);
  // Compiling binds the handle to this statement until it is finalized. The second compile is
  // refused instead of silently dropping the first, and after dbq_finalize the handle can be used
  // again.
  ASSERT_TRUE(dbq_query_vh_compile(q, *view, db_sql("SELECT * FROM t")));
  EXPECT_FALSE(dbq_query_vh_compile(q, *view, db_sql("SELECT 1")));
  dbq_finalize(q);
  EXPECT_TRUE(dbq_query_vh_compile(q, *view, db_sql("SELECT 1")));
}

TEST_F(DbViewTest, ClipboardCopyAndPaste) {
  auto source = dbvh_new(db, "src", "t", false, "id");
  source->params.set("filter", "x");
  dbvh_row& row = dbvh_add_row(*source, row_clean);
  row.values.set("name", "copied");
  auto clip = dbvh_new(db, "clip", nullptr, false, "id");
  dbvh_copy_to_clip(*clip, row);
  // The clipboard notes the table the row came from under "clip_content" and takes over the
  // source's parameters, so a paste can tell what it is getting.
  EXPECT_STREQ(clip->params.get("clip_content"), "t");
  EXPECT_STREQ(clip->params.get("filter"), "x");
  auto target = dbvh_new(db, "dst", "t", true, "id");
  // Pasting moves the row out of the clipboard, so a second paste returns null. In the target it
  // is new and dirty, and the next flush would insert it.
  dbvh_row* pasted = dbvh_paste_from_clip(*clip, *target);
  ASSERT_NE(pasted, nullptr);
  EXPECT_EQ(pasted->state, row_new);
  EXPECT_TRUE(pasted->dirty);
  EXPECT_STREQ(pasted->values.get("name"), "copied");
  EXPECT_TRUE(clip->rows.empty());
  EXPECT_EQ(dbvh_paste_from_clip(*clip, *target), nullptr);
}

TEST_F(DbViewTest, RegistryOfViewsFindsEditingView) {
  auto reg = dbvh_registry_new(nullptr);
  // The registry takes over the views, so a test reaches them afterwards through the pointers that
  // a find returns.
  dbvh_registry_add(*reg, dbvh_new(db, "one", "t", false, "id"));
  dbvh_registry_add(*reg, dbvh_new(db, "two", "t", false, "id"));
  EXPECT_EQ(dbvh_registry_find_editing(*reg), nullptr);
  dbvh* two = dbvh_registry_find(*reg, "two");
  ASSERT_NE(two, nullptr);
  // One row in edit is enough for its view to count as editing; cancelling the edits of the whole
  // registry ends that.
  dbvh_row_edit(dbvh_add_row(*two, row_clean));
  EXPECT_EQ(dbvh_registry_find_editing(*reg), two);
  dbvh_registry_cancel_edits(*reg);
  EXPECT_EQ(dbvh_registry_find_editing(*reg), nullptr);
}


// Latin-9 texts that must survive every store: the file holds them as
// UTF-8 (what the sqlite3 tool shows), the view gives them back as Latin-9.
TEST_F(DbViewTest, TrickyTextsRoundTripAsUtf8OnDisk) {
  // The pairs are the Latin-9 bytes given to the view and the UTF-8 text expected on disk. \xA4
  // and \xBD are the telling ones: Latin-9 has the euro sign and œ there, while Latin-1 has other
  // characters.
  const std::vector<std::pair<std::string, std::string>> cases = {{"\xE4", "ä"},
                                                                  {"\xA4", "€"},
                                                                  {"O'Neil", "O'Neil"},
                                                                  {"say \"hi\"", "say \"hi\""},
                                                                  {"back\\slash", "back\\slash"},
                                                                  {"<b>", "<b>"},
                                                                  {"</script>", "</script>"},
                                                                  {"100%", "100%"},
                                                                  {"a_b", "a_b"},
                                                                  {"%s %n", "%s %n"},
                                                                  {"\xBD", "œ"}};
  auto view = dbvh_new(db, "v", "t", true, "id");
  for (const auto& [latin9, utf8] : cases) {
    dbvh_row& row = dbvh_add_row(*view, row_new);
    row.values.set("name", latin9);
    dbvh_row_accept(row);
    ASSERT_TRUE(dbvh_flush(*view)) << latin9;
    std::string id = row.values.get_or_empty("id");
    EXPECT_EQ(sqlite_cli("SELECT name FROM t WHERE id=" + id), utf8);
    dbq q(db);
    // The value in a WHERE clause must be converted like a stored one, or the search would compare
    // Latin-9 bytes with UTF-8 and find nothing. The cell read back is Latin-9 again.
    ASSERT_TRUE(dbq_query(q, "SELECT name FROM t WHERE name=?", {latin9}));
    ASSERT_EQ(dbq_row_count(q), 1) << latin9;
    EXPECT_EQ(std::string(dbq_cell(q, 0, 0)), latin9);
  }
  // A line feed arrives whole too.
  dbq q(db);
  ASSERT_TRUE(dbq_query(q, "INSERT INTO t (name) VALUES (?)", {"two\nlines"}));
  ASSERT_TRUE(dbq_query(q, "SELECT count(*) FROM t WHERE name=?", {"two\nlines"}));
  EXPECT_STREQ(dbq_cell(q, 0, 0), "1");
}

TEST_F(DbViewTest, LikePatternsMatchPercentAndUnderscoreLiterally) {
  dbq q(db);
  for (const char* name : {"100%", "1000", "a_b", "axb", "c\\d"})
    ASSERT_TRUE(dbq_query(q, "INSERT INTO t (name) VALUES (?)", {name}));
  // Unescaped, "%" and "_" would match all five names. In the last case the descending order puts
  // "1000" before "100%", because '0' sorts after '%'.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"%", "100%"}, {"_", "a_b"}, {"\\", "c\\d"}, {"0", "1000,100%"}};
  for (const auto& [search, expected] : cases) {
    // Escaping the text isn't enough: the clause has to follow LIKE so that SQLite knows the
    // escape character. The percent signs added around the search text stay wildcards.
    ASSERT_TRUE(dbq_query(q,
                          std::string("SELECT group_concat(name) FROM (SELECT name FROM t WHERE name LIKE ?") +
                              db_like_escape_clause + " ORDER BY name DESC)",
                          {std::string("%") + db_like_escape(search) + "%"}));
    EXPECT_STREQ(dbq_cell(q, 0, 0), expected.c_str()) << search;
  }
}

TEST_F(DbViewTest, ValueCountMustMatchPlaceholders) {
  dbq q(db);
  // SQLite would bind NULL to a placeholder without a value. The layer refuses too few and too
  // many values, and the empty table shows that nothing was run.
  EXPECT_FALSE(dbq_query(q, "INSERT INTO t (name) VALUES (?)"));
  EXPECT_FALSE(dbq_query(q, "INSERT INTO t (name) VALUES (?)", {"a", "b"}));
  EXPECT_EQ(sqlite_cli("SELECT count(*) FROM t"), "0");
  // Values run on across the statements of one text.
  ASSERT_TRUE(dbq_query(q, "INSERT INTO t (name) VALUES (?); INSERT INTO t (name) VALUES (?)", {"a", "b"}));
  EXPECT_EQ(sqlite_cli("SELECT group_concat(name) FROM t"), "a,b");
}

TEST_F(DbViewTest, OneTransactionPerConnectionAndRollbackOnFailure) {
  auto first = dbvh_new(db, "first", "t", false, "id");
  auto second = dbvh_new(db, "second", "t", false, "id");
  ASSERT_TRUE(dbvh_transaction_begin(*first, false));
  // Both views use the same connection, and SQLite allows one transaction on it at a time. The
  // second view is refused and doesn't take itself to be inside one.
  EXPECT_FALSE(dbvh_transaction_begin(*second, false));
  EXPECT_FALSE(second->in_transaction);
  EXPECT_TRUE(dbvh_exec(*first, {"INSERT INTO t (id,name) VALUES (?,?)", {1, "kept?"}}));
  // The duplicate key fails inside the transaction: everything of it is
  // undone and the commit tells the caller.
  EXPECT_FALSE(dbvh_exec(*second, {"INSERT INTO t (id,name) VALUES (?,?)", {1, "dup"}}));
  EXPECT_FALSE(first->in_transaction);
  EXPECT_FALSE(dbvh_transaction_commit(*first));
  EXPECT_EQ(sqlite_cli("SELECT count(*) FROM t"), "0");
  // The connection is free again.
  ASSERT_TRUE(dbvh_transaction_begin(*second, false));
  EXPECT_TRUE(dbvh_exec(*second, {"INSERT INTO t (id,name) VALUES (?,?)", {2, "stored"}}));
  EXPECT_TRUE(dbvh_transaction_commit(*second));
  EXPECT_EQ(sqlite_cli("SELECT name FROM t"), "stored");
}

TEST_F(DbViewTest, FilesThatAreNotSqlite3AreRefusedAndLeftAlone) {
  // The first content needs an explicit length, 47 characters plus a NUL and four more bytes, or
  // it would end at the NUL.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"old.db", std::string("** This file contains an SQLite 2.1 database **\0\x28\x75\xe3\xda", 52)},
      {"text.db", "just some text that is no database at all......"}};
  for (const auto& [file, content] : cases) {
    std::string p = (dir / file).string();
    {
      // The block closes the file before the registry opens it, so the full content is on disk by
      // then.
      std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(p.c_str(), "wb"), std::fclose);
      std::fwrite(content.data(), 1, content.size(), f.get());
    }
    EXPECT_EQ(db_registry_open(*registry, file, p, nullptr), nullptr) << file;
    EXPECT_EQ(db_registry_find(*registry, file), nullptr);
    std::ifstream in(p, std::ios::binary);
    std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A refused file must stay byte for byte as it was; an open that wrote a header first would
    // destroy someone's data.
    EXPECT_EQ(after, content) << file;
  }
  // An empty file is a new SQLite 3 database.
  std::string empty = (dir / "empty.db").string();
  std::fclose(std::fopen(empty.c_str(), "wb"));
  EXPECT_NE(db_registry_open(*registry, "empty", empty, nullptr), nullptr);
}

TEST_F(DbViewTest, FailedSchemaHookLeavesDatabaseUnregistered) {
  std::string p = (dir / "schema.db").string();
  // The connection itself opens, but a database without its tables is of no use, so the failing
  // hook makes the whole open fail and the name stays free.
  EXPECT_EQ(db_registry_open(*registry, "schema", p, [](sqlite3*) { return false; }), nullptr);
  EXPECT_EQ(db_registry_find(*registry, "schema"), nullptr);
}

TEST_F(DbViewTest, CachedStatementsTakeNewValuesAndNestedUsesOfOneText) {
  ASSERT_EQ(sqlite3_exec(db, "INSERT INTO t (id,name) VALUES (1,'a'),(2,'b'),(3,'c')", nullptr, nullptr, nullptr),
            SQLITE_OK);
  const char* by_id = "SELECT name FROM t WHERE id=?";
  dbq q(db);
  ASSERT_TRUE(dbq_query(q, by_id, {1}));
  EXPECT_STREQ(dbq_cell(q, 0, 0), "a");
  // Taken after the first use, this number must not rise when the same text runs again.
  std::size_t kept = db_cached_statements(db);
  EXPECT_GE(kept, 1u);
  // The same text again: reused (no new statement kept), with the new value.
  ASSERT_TRUE(dbq_query(q, by_id, {2}));
  EXPECT_STREQ(dbq_cell(q, 0, 0), "b");
  EXPECT_EQ(db_cached_statements(db), kept);
  // Values are cleared after use: a NULL binds NULL, not the last value.
  ASSERT_TRUE(dbq_query(q, by_id, {nullptr}));
  EXPECT_EQ(dbq_row_count(q), 0);
  // The text stepped in a view while the table query runs it meanwhile.
  auto view = dbvh_new(db, "v", "t", false, "id");
  const char* from = "SELECT name FROM t WHERE id>=? ORDER BY id";
  ASSERT_TRUE(dbvh_query_begin(*view, db_sql(from, {1})));
  ASSERT_NE(dbvh_query_next(*view), nullptr);
  // The view is in the middle of a statement with this same text. The table query needs one of its
  // own, as sharing it would reset the view's query; the view then goes on with "b" as if nothing
  // had happened.
  ASSERT_TRUE(dbq_query(q, from, {3}));
  EXPECT_EQ(dbq_row_count(q), 1);
  dbvh_row* r = dbvh_query_next(*view);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r->values.get("name"), "b");
  // Ends the query that was still open in the view. An unfinished SELECT keeps its read
  // transaction, which a statement that is merely cached doesn't.
  view.reset();
  // A kept statement holds no lock: another connection can write at once.
  EXPECT_EQ(sqlite_cli("INSERT INTO t (id,name) VALUES (4,'d'); SELECT count(*) FROM t"), "4");
  ASSERT_TRUE(dbq_query(q, by_id, {4}));
  EXPECT_STREQ(dbq_cell(q, 0, 0), "d");
}

TEST_F(DbViewTest, CachedStatementsFollowSchemaChangesAndCloseWithTheDatabase) {
  const char* all = "SELECT * FROM t ORDER BY id";
  dbq q(db);
  ASSERT_TRUE(dbq_query(q, "INSERT INTO t (id,name) VALUES (?,?)", {1, "a"}));
  ASSERT_TRUE(dbq_query(q, all));
  EXPECT_EQ(dbq_column_count(q), 3);
  ASSERT_TRUE(dbq_query(q, "ALTER TABLE t ADD COLUMN extra TEXT DEFAULT 'x'"));
  // The cached statement was compiled when the table had three columns. It has to be compiled anew
  // after the change, or the star would still stand for the old columns.
  ASSERT_TRUE(dbq_query(q, all));
  EXPECT_EQ(dbq_column_count(q), 4);
  EXPECT_STREQ(dbq_cell(q, 0, 3), "x");
  // Changed by another connection: the kept statement sees that too.
  sqlite_cli("DROP TABLE t; CREATE TABLE t (id INTEGER PRIMARY KEY, other TEXT); INSERT INTO t VALUES (5,'o')");
  ASSERT_TRUE(dbq_query(q, all));
  EXPECT_EQ(dbq_column_count(q), 2);
  EXPECT_STREQ(dbq_cell_at(q, 0, 1), "other");
  EXPECT_STREQ(dbq_cell(q, 0, 1), "o");
  sqlite_cli("DROP TABLE t");
  // A cached statement must not hide a missing table: the query fails with SQLite's own message.
  EXPECT_FALSE(dbq_query(q, all));
  ASSERT_TRUE(q.error.has_value());
  EXPECT_NE(q.error->find("no such table"), std::string::npos);
  // Closing the database finalizes what it kept (the leak checker of the
  // test build sees a connection left open by a statement).
  EXPECT_GE(db_cached_statements(db), 1u);
  // Removing the entry closes the connection, and its cached statements have to be finalized
  // before that. From here on db no longer names an open connection.
  registry->databases.remove("test");
  EXPECT_EQ(db_cached_statements(db), 0u);
  db = nullptr;
}

// A worker's reader asked to keep its statements reuses them as the
// registry's connections do, sees what others write meanwhile, and frees
// them when it is closed; a plain reader keeps none.
TEST_F(DbViewTest, AReaderKeepsItsStatementsWhenAsked) {
  ASSERT_EQ(sqlite3_exec(db, "INSERT INTO t (id,name) VALUES (1,'a')", nullptr, nullptr, nullptr), SQLITE_OK);
  const std::string file = db_file_of(db);
  const char* by_id = "SELECT name FROM t WHERE id=?";
  db_connection plain = db_open_reader(file);
  // The second argument asks the reader to keep its statements, which pays off for a worker that
  // runs the same queries repeatedly.
  db_connection keeping = db_open_reader(file, true);
  ASSERT_TRUE(plain && keeping);
  for (sqlite3* reader : {plain.get(), keeping.get()}) {
    dbq q(reader);
    ASSERT_TRUE(dbq_query(q, by_id, {1}));
    EXPECT_STREQ(dbq_cell(q, 0, 0), "a");
  }
  EXPECT_EQ(db_cached_statements(plain.get()), 0u);
  EXPECT_EQ(db_cached_statements(keeping.get()), 1u);
  ASSERT_EQ(sqlite3_exec(db, "UPDATE t SET name = 'b' WHERE id = 1", nullptr, nullptr, nullptr), SQLITE_OK);
  {
    // The inner block ends the query object before its connection is closed further down.
    dbq q(keeping.get());
    ASSERT_TRUE(dbq_query(q, by_id, {1}));
    EXPECT_STREQ(dbq_cell(q, 0, 0), "b");
  }
  EXPECT_EQ(db_cached_statements(keeping.get()), 1u);
  // The address is saved first because reset() clears the owner; it is used afterwards just to ask
  // whether statements are still kept for it.
  sqlite3* closed = keeping.get();
  keeping.reset();
  EXPECT_EQ(db_cached_statements(closed), 0u);
}

// What a reader keeps between requests is keyed on the snapshot: the key
// holds across read transactions with no commit between, changes after a
// commit of another program, is unknown outside a read transaction, and
// never equals that of another connection (nor of a reopened one).
TEST_F(DbViewTest, SnapshotKeyChangesWithEveryCommitAndConnection) {
  ASSERT_EQ(sqlite3_exec(db, "INSERT INTO t (id,name) VALUES (1,'a')", nullptr, nullptr, nullptr), SQLITE_OK);
  const std::string file = db_file_of(db);
  db_connection reader = db_open_reader(file, true);
  ASSERT_TRUE(reader);
  const auto key_in_read = [&](sqlite3* c) {
    dbq q(c);
    // BEGIN alone takes no snapshot in SQLite; the first read does. That's why the SELECT has to
    // come before the key is asked for, and the COMMIT after it.
    EXPECT_TRUE(dbq_exec_text(q, "BEGIN"));
    EXPECT_TRUE(dbq_query(q, "SELECT name FROM t", {}));
    db_snapshot_key key = db_snapshot_key_of(c);
    EXPECT_TRUE(dbq_exec_text(q, "COMMIT"));
    return key;
  };
  // No read transaction is open yet, so there is no snapshot that a key could name.
  EXPECT_FALSE(db_snapshot_key_of(reader.get()).known());
  const db_snapshot_key first = key_in_read(reader.get());
  ASSERT_TRUE(first.known());
  // Two separate read transactions with no commit between them see the same data, so something
  // cached under the first key is still valid in the second.
  EXPECT_TRUE(key_in_read(reader.get()) == first);
  sqlite_cli("UPDATE t SET name = 'b' WHERE id = 1");
  const db_snapshot_key changed = key_in_read(reader.get());
  EXPECT_FALSE(changed == first);
  EXPECT_TRUE(key_in_read(reader.get()) == changed);
  reader.reset();
  db_connection reopened = db_open_reader(file, true);
  ASSERT_TRUE(reopened);
  // The file hasn't changed since the last key, but this is a new connection. Keys of different
  // connections must differ, as they can't be compared with each other.
  EXPECT_FALSE(key_in_read(reopened.get()) == changed);
  // A reader opened without keeping has no known key even inside a read transaction, so nothing
  // can be cached for it.
  EXPECT_FALSE(key_in_read(db_open_reader(file).get()).known());
}

TEST_F(DbViewTest, TransactionStatementsReusedAcrossViews) {
  // Each round uses a new view on the same connection, so the statements that begin and end a
  // transaction are run again after the previous view is gone. Round 1 is rolled back, which
  // leaves the ids 0 and 2.
  for (int round = 0; round < 3; ++round) {
    auto view = dbvh_new(db, "v", "t", false, "id");
    ASSERT_TRUE(dbvh_transaction_begin(*view, false));
    EXPECT_TRUE(dbvh_exec(*view, {"INSERT INTO t (id,name) VALUES (?,?)", {round, "r"}}));
    if (round == 1) {
      EXPECT_TRUE(dbvh_transaction_rollback(*view));
    } else {
      EXPECT_TRUE(dbvh_transaction_commit(*view));
    }
  }
  EXPECT_EQ(sqlite_cli("SELECT group_concat(id) FROM (SELECT id FROM t ORDER BY id)"), "0,2");
}

}  // namespace
