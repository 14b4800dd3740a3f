// The row buttons and row bindings of database views in a page, over a
// real SQLite database: the state machine they drive, what they render in
// each state, and that a click or value for a row the view no longer holds
// changes nothing.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>

#include "server/core/db_view.h"
#include "server/webui/button.h"
#include "server/webui/db_rows.h"
#include "server/webui/grid.h"
#include "server/webui/html_node.h"
#include "server/webui/navigator.h"
#include "server/webui/web_form.h"

using namespace nv;

namespace {

std::string render(visual_object* w) { return html_node_to_string(*visual_render_wrapped(w)); }

class DbRows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(db, "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT); INSERT INTO t (v) VALUES ('a'), ('b');",
                     nullptr, nullptr, nullptr),
        SQLITE_OK);
    dbvh_registry* registry = dbvh_page_registry(&nav);
    ASSERT_NE(registry, nullptr);
    dbvh_registry_add(*registry, dbvh_new(db, "vh_t", "t", true, "id"));
    dbvh_registry_add(*registry, dbvh_new(db, "vh_other", "t", true, "id"));
    view = dbvh_page_find(&nav, "vh_t");
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(dbvh_query(*view, db_sql("select * from t order by id")));
  }
  void TearDown() override {
    form_clear(nav.form.get());
    sqlite3_close(db);
  }
  dbvh_row& row(int i) { return *std::next(view->rows.begin(), i); }
  // The buttons of row i, built afresh (names carry the build number).
  std::string buttons(int i, int flags) {
    form_clear(nav.form.get());
    visual_grid* g = dbvh_row_buttons(nav.form.get(), nullptr, flags, row(i), nullptr, nullptr, nullptr, "Sure?", false,
                                      "r" + std::to_string(i), [](const char* key) { return std::string("T:") + key; });
    return render(g);
  }
  bool click(const std::string& name) {
    visual_object* b = form_find_widget(nav.form.get(), name);
    if (!b) return false;
    visual_button_click(b, "1");
    return true;
  }
  std::string cell(const std::string& sql) {
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
    std::string out = sqlite3_step(s) == SQLITE_ROW && sqlite3_column_text(s, 0)
                          ? reinterpret_cast<const char*>(sqlite3_column_text(s, 0))
                          : "(none)";
    sqlite3_finalize(s);
    return out;
  }
  navigator nav;
  sqlite3* db = nullptr;
  dbvh* view = nullptr;
};

TEST_F(DbRows, EditOkAndCancelDriveTheRowAndTheFlush) {
  std::string html = buttons(0, DBVH_BTN_EDIT | DBVH_BTN_DELETE);
  EXPECT_NE(html.find("/images/edit_off.gif"), std::string::npos);
  EXPECT_NE(html.find("T:tip_db_edit"), std::string::npos);
  ASSERT_TRUE(click("r0_edit"));
  EXPECT_EQ(row(0).state, row_editing);
  // The open row offers ok and cancel, the other row only the pixel.
  html = buttons(1, DBVH_BTN_EDIT | DBVH_BTN_DELETE);
  EXPECT_NE(html.find("/images/pixel.gif"), std::string::npos);
  EXPECT_EQ(html.find("r1_edit"), std::string::npos);
  html = buttons(0, DBVH_BTN_EDIT | DBVH_BTN_DELETE);
  EXPECT_NE(html.find("r0_ok"), std::string::npos);
  EXPECT_NE(html.find("r0_cancel"), std::string::npos);
  // A bound widget's value goes into the row; cancel restores it.
  widget_binding b = db_row_binding(&nav, row(0), "v", 0, true, "v0");
  binding_store_text(b, "it's");
  EXPECT_STREQ(row(0).values.get("v"), "it's");
  ASSERT_TRUE(click("r0_cancel"));
  EXPECT_STREQ(row(0).values.get("v"), "a");
  // Edit, value, ok: the flush writes it bound.
  buttons(0, DBVH_BTN_EDIT);
  ASSERT_TRUE(click("r0_edit"));
  binding_store_text(b, "it's");
  buttons(0, DBVH_BTN_EDIT);
  ASSERT_TRUE(click("r0_ok"));
  EXPECT_TRUE(dbvh_flush(*view));
  EXPECT_EQ(cell("SELECT v FROM t WHERE id=1"), "it's");
  binding_release(b);
}

TEST_F(DbRows, DeleteAsksInThePageOrAtOnce) {
  std::string html = buttons(1, DBVH_BTN_ASK_DELETE);
  ASSERT_TRUE(click("r1_delete"));
  EXPECT_EQ(row(1).state, row_delete);
  html = buttons(1, DBVH_BTN_ASK_DELETE);
  EXPECT_NE(html.find("Sure?"), std::string::npos);
  ASSERT_TRUE(click("r1_cancel"));
  EXPECT_EQ(row(1).state, row_clean);
  buttons(1, DBVH_BTN_ASK_DELETE);
  ASSERT_TRUE(click("r1_delete"));
  buttons(1, DBVH_BTN_ASK_DELETE);
  ASSERT_TRUE(click("r1_ok"));
  EXPECT_TRUE(dbvh_flush(*view));
  EXPECT_EQ(cell("SELECT count(*) FROM t"), "1");
  // With the browser's confirmation the click deletes at once.
  html = buttons(0, DBVH_BTN_CONFIRM_DELETE);
  EXPECT_NE(html.find("Sure?"), std::string::npos);
  ASSERT_TRUE(click("r0_delete"));
  EXPECT_TRUE(dbvh_flush(*view));
  EXPECT_EQ(cell("SELECT count(*) FROM t"), "0");
}

TEST_F(DbRows, ARowTheViewNoLongerHoldsTakesNothing) {
  buttons(0, DBVH_BTN_EDIT);
  widget_binding b = db_row_binding(&nav, row(0), "v", 0, true, "v0");
  // The view is selected again without row 1 of the page.
  ASSERT_EQ(sqlite3_exec(db, "DELETE FROM t WHERE id=1", nullptr, nullptr, nullptr), SQLITE_OK);
  ASSERT_TRUE(dbvh_query(*view, db_sql("select * from t order by id")));
  EXPECT_TRUE(click("r0_edit"));
  EXPECT_EQ(view->edit_state, edit_idle);
  binding_store_text(b, "x");
  EXPECT_STREQ(row(0).values.get("v"), "b");
  EXPECT_EQ(row(0).state, row_clean);
  binding_release(b);
}

}  // namespace

namespace {

TEST(DbRowsRegistry, OtherDataUnderTheNameIsNoRegistry) {
  navigator nav;
  int other = 7;
  navigator_set_data(&nav, "vhm", &other, nullptr);
  EXPECT_EQ(dbvh_page_registry(&nav), nullptr);
  EXPECT_EQ(dbvh_page_find(&nav, "vh_t"), nullptr);
  navigator fresh;
  dbvh_registry* registry = dbvh_page_registry(&fresh);
  ASSERT_NE(registry, nullptr);
  EXPECT_EQ(dbvh_page_registry(&fresh), registry);
  EXPECT_EQ(dbvh_page_registry_find(&fresh), registry);
}

}  // namespace
