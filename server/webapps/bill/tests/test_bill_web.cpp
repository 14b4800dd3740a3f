// The call-charge application "/bill" served by the real agents over HTTP,
// with curl as the client and the sqlite3 tool looking at bill.db: the
// list with its month bar and pager, filter buttons, archives and moves,
// project assignment, rights, the CSV export and the PDF print.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <regex>
#include <string>
#include <thread>

#include "server/core/cron.h"
#include "server/core/db_view.h"
#include "server/core/users.h"
#include "server/db/bill_db.h"
#include "server/db/tests/bill_test_support.h"
#include "server/pbxlink/bill_pool.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/pbxlink/job_func.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/tests/pbx_test_support.h"
#include "server/webapps/bill/wsx_bill.h"
#include "server/webapps/tests/web_kernel.h"
#include "server/webapps/webapps.h"

using namespace nv;
using namespace webtest;

namespace {

class BillWeb : public WebKernel {
 protected:
  std::string ini() override { return "[variant]\nlng=en\n[app]\nbill_n=1\n"; }
  void declare() override {
    registry = db_registry_new();
    server().databases = registry.get();
    pools = std::make_unique<nv::testing::server_pools>();
    ASSERT_EQ(wsx_login(), 0);
    ASSERT_EQ(wsx_download(), 0);
    ASSERT_EQ(wsx_print(), 0);
    ASSERT_EQ(wsx_bill(), 0);
    ASSERT_NE(bill_db(), nullptr);
    user_object* boss = add_user("boss", "secret");
    boss->rights.set("admin", "1");
    user_object* clerk = add_user("clerk", "secret");
    clerk->rights.set("bill", "1");
    clerk->rights.set("phone", "#21#22#");
    add_user("nobill", "secret")->rights.set("phone", "#21#22#");
  }
  void TearDown() override {
    WebKernel::TearDown();
    server().databases = nullptr;
    registry_free(registry);
    pools.reset();
    job_func_table_free();
    cron_table_free();
  }
  std::string cli(const std::string& sql, const std::string& options = "") {
    return shell("sqlite3 " + options + " '" + (dir / "dbf/bill.db").string() + "' \"" + sql + "\" 2>&1");
  }
  // 130 records: 50 in January, 40 in February and 40 in March 2006, for
  // the extensions 21, 22 and 23 in turn.
  void fill() {
    std::string sql = "BEGIN;";
    for (int i = 0; i < 130; ++i) {
      const int month = i < 50 ? 1 : i < 90 ? 2 : 3;
      const int k = i < 50 ? i : i < 90 ? i - 50 : i - 90;  // in time order
      const int day = 1 + k / 2;
      char row[400];
      std::snprintf(
          row, sizeof row,
          "INSERT INTO stdbill (id, \\\"time\\\", number, line, \\\"user\\\", username, carrier, duration, "
          "costs, ucosts, incoming, oldflag, project_id) VALUES (%d, '2006-%.2d-%.2d %.2d:00:00', '0301%.4d', "
          "'', %d, 'U%d', '', 60, 0.5, 0.5, 0, 1, '');",
          i, month, day, (k % 2) * 12, i, 21 + i % 3, 21 + i % 3);
      sql += row;
    }
    sql += "COMMIT;";
    ASSERT_EQ(cli(sql), "");
  }
  // The browser reports its window height: 560 pixels give 20 rows.
  std::string page(const std::string& sid) { return get("/bill?NVSID=" + sid + "&page_height=560").body; }
  // Clicks the widget (and posts the extra pairs) on the page last shown.
  std::string click(const std::string& body, const std::string& name, const std::string& extra = "") {
    return send(body, name + "=1" + extra);
  }
  // Posts the pairs on the page last shown.
  std::string send(const std::string& body, const std::string& pairs) {
    return post(action(body), "cur_page=" + field(body, "cur_page") + "&post_cookie=" + field(body, "post_cookie") +
                                  "&page_height=560&" + pairs)
        .body;
  }
  // Picks a tab of the tab control: 0 filters, 1 archives.
  std::string tab(const std::string& body, int which, const std::string& extra = "") {
    return post(action(body), "cur_page=" + field(body, "cur_page") + "&post_cookie=" + field(body, "post_cookie") +
                                  "&page_height=560&vtcgl_profi_so=" + std::to_string(which) + extra)
        .body;
  }
  std::unique_ptr<db_registry> registry;
  std::unique_ptr<nv::testing::server_pools> pools;
};

// A cell or link whose whole text is the given one.
bool has_cell(const std::string& html, const std::string& text) {
  return std::regex_search(html, std::regex(">\\s*" + std::regex_replace(text, std::regex("[.]"), "\\.") + "\\s*<"));
}

// The record's number as the text of its cell (a bare digit string could
// also be part of a session id or a post cookie).
bool shows(const std::string& html, int record) {
  char number[16];
  std::snprintf(number, sizeof number, ">0301%.4d<", record);
  return html.find(number) != std::string::npos;
}

TEST_F(BillWeb, ListShowsTheNewestPageAndTheMonthBar) {
  fill();
  const std::string sid = session_of("boss", "secret");
  ASSERT_EQ(sid.size(), 32u);
  const std::string html = page(sid);
  // 20 rows: records 110 to 129.
  EXPECT_FALSE(shows(html, 109));
  EXPECT_TRUE(shows(html, 110));
  EXPECT_TRUE(shows(html, 129));
  EXPECT_NE(html.find("2006-01"), std::string::npos);
  EXPECT_TRUE(std::regex_search(html, std::regex("class=\"bingosel\"[^>]*><span>--&gt;&gt;</span>"))) << html;
  // The month button of January shows the first records.
  const std::string january = click(html, "month_0");
  EXPECT_TRUE(shows(january, 0));
  EXPECT_TRUE(shows(january, 19));
  EXPECT_FALSE(shows(january, 20));
  const std::string down = click(january, "page_down");
  EXPECT_TRUE(shows(down, 20));
  EXPECT_FALSE(shows(down, 19));
}

TEST_F(BillWeb, DayFilterKeepsTheDaysLastMinuteAndIsAddedOnce) {
  fill();
  ASSERT_EQ(cli("INSERT INTO stdbill (id, \\\"time\\\", number, \\\"user\\\", oldflag) VALUES (500, "
                "'2006-03-26 23:59:30', '09119999', 21, 0);"),
            "");
  const std::string sid = session_of("boss", "secret");
  std::string html = page(sid);
  ASSERT_NE(html.find("09119999"), std::string::npos);
  // The newest record is the last row of the page.
  const std::string filtered = click(html, "r19_day");
  EXPECT_EQ(cli("SELECT p1, p2, active FROM filter"), "2006-03-26 00:00:00|2006-03-26 23:59:59|1\n");
  EXPECT_NE(filtered.find("09119999"), std::string::npos);
  EXPECT_FALSE(shows(filtered, 129));
  click(filtered, "r0_day");
  EXPECT_EQ(cli("SELECT count(*) FROM filter"), "1\n");
}

TEST_F(BillWeb, TimeFilterDatesAreEditedWithTheCalendar) {
  fill();
  const std::string sid = session_of("boss", "secret");
  std::string html = click(page(sid), "r19_day");
  ASSERT_EQ(cli("SELECT p1, p2 FROM filter"), "2006-03-20 00:00:00|2006-03-20 23:59:59\n");
  // A whole day shows as text with the row buttons; its editors come with edit.
  EXPECT_TRUE(has_cell(html, "20.03.2006")) << html;
  EXPECT_EQ(html.find("name=\"flt_p1_0\""), std::string::npos);
  EXPECT_NE(html.find("flt_0_0_delete"), std::string::npos);
  html = click(html, "flt_0_0_edit");
  // Both days of the row have their editor with the year list 1996 to 2095.
  ASSERT_NE(html.find("name=\"flt_p1_0\""), std::string::npos) << html;
  ASSERT_NE(html.find("name=\"flt_p2_0\""), std::string::npos);
  const auto post_date = [&](const std::string& body, const std::string& name, const std::string& value) {
    return post(action(body), "cur_page=" + field(body, "cur_page") + "&post_cookie=" + field(body, "post_cookie") +
                                  "&page_height=560&" + name + "=" + value)
        .body;
  };
  // A typed end day ends at its last second; the start day at its first.
  // Nothing is stored before OK.
  html = post_date(html, "flt_p2_0", "%7C28.03.2006%7C");
  html = post_date(html, "flt_p1_0", "%7C05.03.2006%7C");
  EXPECT_EQ(cli("SELECT p1, p2 FROM filter"), "2006-03-20 00:00:00|2006-03-20 23:59:59\n");
  html = click(html, "flt_0_0_ok");
  EXPECT_EQ(cli("SELECT p1, p2 FROM filter"), "2006-03-05 00:00:00|2006-03-28 23:59:59\n");
  EXPECT_TRUE(has_cell(html, "05.03.2006 - 28.03.2006")) << html;
  EXPECT_TRUE(shows(html, 129));  // 20 March, 12:00
  EXPECT_FALSE(shows(html, 90));  // 1 March
  // Years up to 2095 are offered and taken; 2096 is not.
  html = post_date(click(html, "flt_0_0_edit"), "flt_p2_0", "o");
  EXPECT_NE(html.find(">1996<"), std::string::npos) << html;
  EXPECT_NE(html.find(">2095<"), std::string::npos);
  EXPECT_EQ(html.find(">2096<"), std::string::npos);
  html = click(post_date(html, "flt_p2_0", "Y2095"), "flt_0_0_ok");
  EXPECT_EQ(cli("SELECT p2 FROM filter"), "2095-03-28 23:59:59\n");
  html = click(post_date(click(html, "flt_0_0_edit"), "flt_p2_0", "Y2096"), "flt_0_0_ok");
  EXPECT_EQ(cli("SELECT p2 FROM filter"), "2095-03-28 23:59:59\n");
  // A range that does not start at midnight keeps its editors without edit.
  ASSERT_EQ(cli("UPDATE filter SET p1='2006-03-05 10:00:00';"), "");
  html = tab(html, 0);
  EXPECT_NE(html.find("name=\"flt_p1_0\""), std::string::npos) << html;
  EXPECT_NE(html.find("flt_0_0_edit"), std::string::npos);
}

TEST_F(BillWeb, RightsDecideWhichRecordsAreSeen) {
  fill();
  // Without the right "bill": no records at all.
  const std::string none = page(session_of("nobill", "secret"));
  EXPECT_FALSE(shows(none, 129));
  EXPECT_NE(none.find("You have no right"), std::string::npos);
  // With "bill" and the extensions 21 and 22: never a call of 23.
  const std::string sid = session_of("clerk", "secret");
  const std::string html = page(sid);
  EXPECT_TRUE(shows(html, 129));   // extension 21
  EXPECT_FALSE(shows(html, 128));  // extension 23
  // Forged administrator posts change nothing.
  const std::string before = cli("SELECT count(*) FROM stdbill") + cli("SELECT count(*) FROM archive");
  std::string archive = tab(html, 1);
  // His archive tab: the call tables, no ring-buffer box, none of the filter tab.
  EXPECT_TRUE(has_cell(archive, "Records"));
  EXPECT_EQ(archive.find("PBX charge memory"), std::string::npos);
  EXPECT_EQ(archive.find("disable_all"), std::string::npos);
  for (const char* forged : {"arch_1_move", "del_rec", "arch_0_move"}) archive = click(archive, forged);
  click(click(archive, "archive_create"), "arch_2_ok", "&arch_2_name=forged");
  EXPECT_EQ(cli("SELECT count(*) FROM stdbill") + cli("SELECT count(*) FROM archive"), before);
  EXPECT_EQ(cli("SELECT count(*) FROM trash"), "0\n");
}

TEST_F(BillWeb, ArchivesMovesAndProjectAssignment) {
  fill();
  const std::string sid = session_of("boss", "secret");
  std::string html = page(sid);
  // The tab control: the filter tab chosen, the archive tab a link.
  EXPECT_TRUE(std::regex_search(html, std::regex("class=\"tabsel\"[^>]*><img[^>]*>Filters")));
  EXPECT_TRUE(std::regex_search(html, std::regex("class=\"tabunsel\"[^>]*><a href=\"[^\"]*vtcgl_profi_so&#39;,1,")));
  html = tab(html, 1);
  EXPECT_TRUE(has_cell(html, "PBX charge memory"));
  EXPECT_EQ(html.find("disable_all"), std::string::npos);
  html = click(click(html, "archive_create"), "arch_2_ok", "&arch_2_name=" + url_encode("Old 'calls'"));
  EXPECT_EQ(cli("SELECT id, archivename, tablename FROM archive WHERE id=2"), "2|Old 'calls'|arch_2\n");
  // January's records into the archive.
  html = click(html, "month_0");
  html = click(html, "r0_month");
  EXPECT_EQ(cli("SELECT count(*) FROM filter WHERE \\\"type\\\"=0"), "1\n");
  html = click(html, "arch_2_move");
  EXPECT_EQ(cli("SELECT count(*) FROM arch_2") + cli("SELECT count(*) FROM stdbill"), "50\n80\n");
  // The same records read again, then moved back over the archive's copies.
  ASSERT_EQ(cli("INSERT INTO stdbill SELECT * FROM arch_2 WHERE id < 10;"), "");
  html = click(html, "arch_2_select");
  EXPECT_EQ(cli("SELECT count(*) FROM stdbill"), "90\n");
  // Project assignment in the archive shown changes that archive's row.
  html = tab(html, 0);
  html = click(html, "project_ewer");
  html = tab(html, 0, "&project_ewer_value=55");
  html = click(html, "r0_pick");
  html = tab(html, 1);
  EXPECT_EQ(
      cli("SELECT count(*) FROM arch_2 WHERE project_id=55") + cli("SELECT count(*) FROM stdbill WHERE project_id=55"),
      "1\n0\n");
  html = click(html, "arch_0_move");
  EXPECT_EQ(cli("SELECT count(*), count(DISTINCT id) FROM stdbill") + cli("SELECT count(*) FROM arch_2"),
            "130|130\n0\n");
  html = click(html, "arch_2_delete");
  EXPECT_EQ(cli("SELECT count(*) FROM archive") + cli("SELECT count(*) FROM sqlite_master WHERE tbl_name='arch_2'"),
            "2\n0\n");
}

// The fields of CSV lines (quotes doubled inside quoted fields).
std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
  std::vector<std::vector<std::string>> lines(1);
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted && c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
      field += '"';
      ++i;
    } else if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && c == ',') {
      lines.back().push_back(field);
      field.clear();
    } else if (!quoted && (c == '\n' || c == '\r')) {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      lines.back().push_back(field);
      field.clear();
      lines.emplace_back();
    } else {
      field += c;
    }
  }
  lines.pop_back();
  return lines;
}

TEST_F(BillWeb, CsvExportMatchesTheToolAndThePrintHasTheSums) {
  fill();
  ASSERT_EQ(cli("UPDATE stdbill SET username='Say \\\"hi\\\", now' WHERE id=129;"), "");
  const std::string sid = session_of("clerk", "secret");
  std::string html = page(sid);
  const reply csv = get("/download?NVSID=" + sid + "&page=top&filename=export.csv&mimetype=application/octet-stream");
  EXPECT_EQ(csv.status, 200);
  EXPECT_NE(csv.head.find("filename=export.csv"), std::string::npos);
  const std::string tool =
      cli("select \\\"time\\\", number, number, carrier, \\\"user\\\", username, line, linename, project_id, "
          "printf('%02d:%02d:%02d', duration/3600, duration/60%60, duration%60), replace(printf('%.2f', costs), '.', "
          "','), replace(printf('%.2f', ucosts), '.', ','), incoming from stdbill where \\\"user\\\" IN (21, 22) "
          "order by \\\"time\\\"",
          "-csv");
  EXPECT_EQ(parse_csv(csv.body), parse_csv(tool));
  EXPECT_EQ(parse_csv(csv.body).size(), 87u);
  EXPECT_NE(csv.body.find("\"Say \"\"hi\"\", now\""), std::string::npos);

  // The print page selects "top" for the PDF.
  html = click(html, "menu_print");
  const reply pdf = get("/pdfprint?filename=nvbill.pdf&NVSID=" + sid);
  EXPECT_EQ(pdf.status, 200);
  std::ofstream(dir / "out.pdf", std::ios::binary) << pdf.body;
  EXPECT_EQ(shell("qpdf --check '" + (dir / "out.pdf").string() + "' >/dev/null 2>&1; echo $?"), "0\n");
  const std::string text = shell("pdftotext -layout '" + (dir / "out.pdf").string() + "' - 2>&1");
  EXPECT_EQ(cli("SELECT printf('%.2f', sum(costs)) FROM stdbill WHERE \\\"user\\\"=21"), "22.00\n");
  EXPECT_NE(text.find("Sum: 22.00"), std::string::npos) << text;
  EXPECT_NE(text.find("03010127"), std::string::npos);  // extension 22
  EXPECT_EQ(text.find("03010128"), std::string::npos);  // extension 23 is not his
}

}  // namespace

namespace {

TEST_F(BillWeb, ProgressChartCoversEveryMonthAndComparisonSums) {
  ASSERT_EQ(cli("INSERT INTO stdbill (id, \\\"time\\\", number, \\\"user\\\", line, lineno, duration, costs, ucosts, "
                "incoming, oldflag, project_id) VALUES "
                "(1, '2005-11-03 10:00:00', '0301', 21, 'a', 1, 60, 12.3, 0, 0, 0, 0),"
                "(2, '2006-02-03 10:00:00', '0302', 21, 'a', 1, 60, 1, 0, 0, 0, 4),"
                "(3, '2006-02-04 10:00:00', '0303', 22, 'b', 2, 30, 0.25, 0, 0, 0, 4);"),
            "");
  const std::string sid = session_of("boss", "secret");
  std::string html = click(page(sid), "view_mode_2");
  // Four bars per user (each posting its month), the empty ones as "0.0".
  const auto count_of = [](const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  std::smatch chart;
  ASSERT_TRUE(std::regex_search(html, chart, std::regex("do_submit\\(&#39;(vo[0-9]+)&#39;,%20&#39;2005-11&#39;\\)")));
  const std::string first_chart = chart[1];
  EXPECT_EQ(count_of(html, "do_submit(&#39;" + first_chart + "&#39;"), 4u) << html;
  EXPECT_EQ(count_of(html, "&#39;2005-11&#39;)"), 2u);  // users 21 and 22
  for (const char* month : {"Nov", "Dec", "Jan", "Feb"}) EXPECT_TRUE(has_cell(html, month)) << month;
  EXPECT_TRUE(has_cell(html, "12.30"));
  EXPECT_FALSE(has_cell(html, "12.3"));
  EXPECT_TRUE(has_cell(html, "0.0"));
  // A month's bar opens the days of every user; closing returns.
  html = post(action(html), "cur_page=" + field(html, "cur_page") + "&post_cookie=" + field(html, "post_cookie") +
                                "&page_height=560&" + first_chart + "=2006-02")
             .body;
  EXPECT_TRUE(has_cell(html, "03"));
  EXPECT_TRUE(has_cell(html, "28"));
  EXPECT_NE(html.find("close_detail_0"), std::string::npos);
  html = click(html, "close_detail_0");
  EXPECT_EQ(html.find("close_detail_0"), std::string::npos);
  // Comparison: per user, line and project, with the sum.
  html = click(html, "view_mode_1");
  EXPECT_TRUE(has_cell(html, "13.30"));  // user 21
  EXPECT_TRUE(has_cell(html, "13.55"));  // the sum
  EXPECT_TRUE(has_cell(html, "-"));      // project 0
}

TEST_F(BillWeb, ReadingFromThePbxFillsTheJobScript) {
  ASSERT_EQ(cli("UPDATE last_id SET last_id=77;"), "");
  const std::string sid = session_of("boss", "secret");
  std::string html = page(sid);
  html = click(html, "menu_read_pbx");
  session_object* s = session_find(*sessions, sid);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(std::string(s->variables.get_or_empty("job3")), "job_bill 0 local 77");
  EXPECT_EQ(std::string(s->variables.get_or_empty("job4")), "job_func 0 bill_pool_to_db");
  EXPECT_EQ(std::string(s->variables.get_or_empty("return_page")), "top");
  EXPECT_EQ(std::string(s->variables.get_or_empty("return_rebuild")), "1");
  html = click(page(sid), "menu_read_pbx_all");
  EXPECT_EQ(std::string(s->variables.get_or_empty("job3")), "job_bill 0 local 0");
}

}  // namespace

namespace {

// A pool with its model: line 2 ("555") has a text, the others none.
class BillWebLines : public BillWeb {
 protected:
  void declare() override {
    BillWeb::declare();
    set_variant(1, 0, 0, 0);
    pbx_features_init("xx");
    cfg_pool* local = pools->local;
    cfgp_set_model_code(local, "M760");
    local->version = 55;
    pbx_set_features(local);
    local->loaded = 1;
    pbx_info_block* info = pbx_info_edit(local);
    ASSERT_NE(info, nullptr);
    local->counts.set_int("#lines", 4);
    std::strcpy(info->lines[2].number, "555");
    info->lines[2].used = 1;
  }
  void TearDown() override {
    BillWeb::TearDown();
    pbx_features_exit();
    pbx_variant_set(pbx_variant_state{});
  }
};

TEST_F(BillWebLines, LineFilterTakesOnlyListedLines) {
  ASSERT_EQ(
      cli("INSERT INTO stdbill (id, \\\"time\\\", number, line, lineno, \\\"user\\\", oldflag) VALUES "
          "(1, '2006-01-01 10:00:00', '0301', '555', 2, 21, 0), (2, '2006-01-02 10:00:00', '0302', '', 1, 21, 0);"),
      "");
  const std::string sid = session_of("boss", "secret");
  std::string html = page(sid);
  // A line without a text is no choice.
  html = click(html, "flt_line_new", "&flt_line_value=1");
  EXPECT_EQ(cli("SELECT count(*) FROM filter"), "0\n");
  html = click(html, "flt_line_new", "&flt_line_value=2");
  EXPECT_EQ(cli("SELECT \\\"type\\\", p1, p2, active FROM filter"), "2|555|2|1\n");
  EXPECT_NE(html.find(">0301<"), std::string::npos);
  EXPECT_EQ(html.find(">0302<"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(BillWeb, UserFilterOffersOnlyTheUsersExtensions) {
  fill();
  const std::string sid = session_of("clerk", "secret");
  std::string html = page(sid);
  const auto pick = [&](const std::string& body, const std::string& command) {
    return post(action(body), "cur_page=" + field(body, "cur_page") + "&post_cookie=" + field(body, "post_cookie") +
                                  "&page_height=560&flt_user=" + command)
        .body;
  };
  // The list offers extensions 21 and 22 (items 0 and 1), not 23.
  EXPECT_NE(html.find("flt_user"), std::string::npos);
  html = pick(html, "s%201");
  EXPECT_EQ(cli("SELECT \\\"type\\\", p1, active FROM filter"), "5|22|1\n");
  EXPECT_TRUE(shows(html, 127));   // extension 22
  EXPECT_FALSE(shows(html, 129));  // extension 21
  // An item that is not offered changes nothing.
  html = pick(html, "s%202");
  EXPECT_EQ(cli("SELECT count(*) FROM filter"), "1\n");
  html = pick(html, "u%201");
  EXPECT_EQ(cli("SELECT count(*) FROM filter"), "0\n");
  html = pick(html, "a");
  EXPECT_EQ(cli("SELECT p1 FROM filter ORDER BY p1"), "21\n22\n");
  html = click(html, "flt_user_none");
  EXPECT_EQ(cli("SELECT count(*) FROM filter"), "0\n");
}

}  // namespace

namespace {

TEST_F(BillWeb, CountsAndMonthsAreReusedUntilSomethingChanges) {
  fill();
  // A filter stored before the session restricts its first page.
  ASSERT_EQ(cli("INSERT INTO filter (\\\"type\\\", active, p1, p2, owner) VALUES "
                "(0, 1, '2006-02-01 00:00:00', '2006-03-31 23:59:59', 'boss');"),
            "");
  const std::string sid = session_of("boss", "secret");
  std::string html = page(sid);
  EXPECT_TRUE(has_cell(html, "80 records")) << html;
  EXPECT_EQ(html.find(">2006-01<"), std::string::npos);
  // A record read behind the page's back: moving in the list reuses the
  // counts and the month bar; a change of the view counts again.
  ASSERT_EQ(cli("INSERT INTO stdbill (id, \\\"time\\\", number, \\\"user\\\", oldflag) VALUES "
                "(700, '2006-03-30 10:00:00', '07000000', 21, 0);"),
            "");
  html = click(html, "page_up");
  EXPECT_TRUE(has_cell(html, "80 records"));
  html = click(html, "view_mode_0");
  EXPECT_TRUE(has_cell(html, "81 records"));
  EXPECT_NE(html.find("07000000"), std::string::npos);
}

TEST_F(BillWeb, DirectionListKeepsOneRowOfTheChosenDirection) {
  fill();
  ASSERT_EQ(
      cli("UPDATE stdbill SET incoming=1 WHERE id=129;"
          "INSERT INTO filter (\\\"type\\\", active, p1, owner) VALUES (1, 1, '2', 'boss'), (1, 0, '1', 'boss');"),
      "");
  const std::string sid = session_of("boss", "secret");
  std::string html = page(sid);
  EXPECT_FALSE(shows(html, 129));
  html = send(html, "flt_inout=1");
  EXPECT_EQ(cli("SELECT \\\"type\\\", p1, active FROM filter"), "1|1|1\n");
  EXPECT_TRUE(shows(html, 129));
  EXPECT_FALSE(shows(html, 128));
  html = send(html, "flt_inout=2");
  EXPECT_EQ(cli("SELECT p1, active, p3 FROM filter"), "2|1|\n");
  EXPECT_FALSE(shows(html, 129));
  html = send(html, "flt_inout=3");  // not in the list
  EXPECT_EQ(cli("SELECT p1 FROM filter"), "2\n");
  html = send(html, "flt_inout=0");
  EXPECT_EQ(cli("SELECT count(*) FROM filter"), "0\n");
  EXPECT_TRUE(shows(html, 129));
}

TEST_F(BillWeb, FilterRowsAreEditedInPlace) {
  fill();
  const std::string sid = session_of("boss", "secret");
  std::string html = click(page(sid), "flt_number_new", "&flt_number_value=0301000*");
  ASSERT_EQ(cli("SELECT p1, active FROM filter"), "0301000*|1\n");
  EXPECT_TRUE(shows(html, 9));
  EXPECT_FALSE(shows(html, 10));
  // Edit opens the row's line edit; cancel keeps the stored value.
  html = click(html, "flt_4_0_edit");
  ASSERT_NE(html.find("name=\"flt_4_0_p1\""), std::string::npos) << html;
  EXPECT_NE(html.find("flt_4_0_ok"), std::string::npos);
  EXPECT_EQ(html.find("flt_4_0_delete"), std::string::npos);
  // Meanwhile the buttons that add filters do nothing.
  EXPECT_FALSE(std::regex_search(html, std::regex("do_submit\\((&#39;|')(flt_number_new|flt_today|r0_day)")));
  click(click(html, "flt_today"), "r0_day");
  send(page(sid), "flt_inout=1");
  EXPECT_EQ(cli("SELECT count(*) FROM filter"), "1\n");
  html = click(page(sid), "flt_4_0_edit");
  html = click(html, "flt_4_0_cancel", "&flt_4_0_p1=999");
  EXPECT_EQ(cli("SELECT p1 FROM filter"), "0301000*\n");
  EXPECT_EQ(html.find("name=\"flt_4_0_p1\""), std::string::npos);
  // OK stores the edited value, quotes and all, and the list follows it.
  html = click(click(html, "flt_4_0_edit"), "flt_4_0_ok", "&flt_4_0_p1=03010129");
  EXPECT_EQ(cli("SELECT p1, active, owner FROM filter"), "03010129|1|boss\n");
  EXPECT_TRUE(shows(html, 129));
  EXPECT_FALSE(shows(html, 128));
  // The check box switches the row off and on.
  html = send(html, "flt_4_0_on=0");
  EXPECT_EQ(cli("SELECT active FROM filter"), "0\n");
  EXPECT_TRUE(shows(html, 128));
  html = send(html, "flt_4_0_on=1");
  EXPECT_EQ(cli("SELECT active FROM filter"), "1\n");
  // A value posted for a row that is not open changes nothing.
  html = click(html, "flt_4_0_ok", "&flt_4_0_p1=0");
  EXPECT_EQ(cli("SELECT p1 FROM filter"), "03010129\n");
  // Opening another page drops the pending edit.
  const std::string print = click(click(html, "flt_4_0_edit", "&flt_4_0_p1=5"), "menu_print");
  ASSERT_NE(print.find("print_columns"), std::string::npos);
  html = send(print, "jump_page=top");
  EXPECT_EQ(html.find("name=\"flt_4_0_p1\""), std::string::npos);
  EXPECT_NE(html.find("flt_4_0_delete"), std::string::npos);
  html = click(html, "flt_4_0_delete");
  EXPECT_EQ(cli("SELECT count(*) FROM filter"), "0\n");
  EXPECT_TRUE(shows(html, 128));
}

TEST_F(BillWeb, RowsOfOnePostAreWrittenInOneTransaction) {
  fill();
  ASSERT_EQ(
      cli("INSERT INTO filter (id, \\\"type\\\", active, p1, p2, owner) VALUES "
          "(1, 0, 1, '2006-03-01 00:00:00', '2006-03-31 23:59:59', 'boss'), (2, 4, 1, '0301*', '', 'boss'), "
          "(3, 2, 1, 'x', '7', 'boss');"
          "CREATE TRIGGER boom BEFORE UPDATE ON filter WHEN NEW.p1 = 'boom' BEGIN SELECT RAISE(ABORT, 'boom'); END;"),
      "");
  const std::string before = cli("SELECT id, active, p1 FROM filter ORDER BY id");
  const std::string sid = session_of("boss", "secret");
  std::string html = click(page(sid), "flt_4_0_edit");
  // The time row (written first), the number row that fails and the line
  // row (written after it) in one post: none of them is stored.
  html = send(html, "flt_0_0_on=0&flt_4_0_p1=boom&flt_2_0_on=0&flt_4_0_ok=1");
  EXPECT_EQ(cli("SELECT id, active, p1 FROM filter ORDER BY id"), before);
  EXPECT_NE(html.find("SQL Error"), std::string::npos);
  // Without the failing value the same post is stored.
  html = click(html, "flt_4_0_edit");
  send(html, "flt_0_0_on=0&flt_4_0_p1=0301000*&flt_2_0_on=0&flt_4_0_ok=1");
  EXPECT_EQ(cli("SELECT id, active FROM filter ORDER BY id") + cli("SELECT p1 FROM filter WHERE id=2"),
            "1|0\n2|1\n3|0\n0301000*\n");
}

TEST_F(BillWeb, CarrierAndProjectRowsAreEditedInPlace) {
  fill();
  const std::string sid = session_of("clerk", "secret");
  std::string html = click(page(sid), "flt_carrier_new", "&flt_carrier_p1=010&flt_carrier_p2=X");
  html = click(html, "flt_carrier_0_edit");
  ASSERT_NE(html.find("name=\"flt_carrier_0_p1\""), std::string::npos) << html;
  // While the row is open the boxes' other buttons do nothing.
  const std::regex add("do_submit\\((&#39;|')flt_project_id_new");
  const std::regex auto_off("flt_project_id_auto&#39;,&#39;1&#39;\\)\" disabled");
  EXPECT_FALSE(std::regex_search(html, add));
  EXPECT_TRUE(std::regex_search(html, auto_off));
  html = click(html, "flt_carrier_0_ok",
               "&flt_carrier_0_p1=" + url_encode("01'%_0123456789") + "&flt_carrier_0_p2=" + url_encode("O'Net \"x\""));
  EXPECT_EQ(cli("SELECT \\\"type\\\", p1, p2, active, owner FROM filter"), "3|01'%_0123456789|O'Net \"x\"|1|clerk\n");
  EXPECT_TRUE(std::regex_search(html, add));
  EXPECT_FALSE(std::regex_search(html, auto_off));
  // The carrier filter matches nothing: the clerk's list is empty now.
  EXPECT_FALSE(shows(html, 129));
  // Cancel keeps the stored project.
  html = click(html, "flt_project_id_new", "&flt_project_id_p1=42&flt_project_id_p2=Alpha");
  html = click(click(html, "flt_project_id_0_edit"), "flt_project_id_0_cancel", "&flt_project_id_0_p1=43");
  EXPECT_EQ(cli("SELECT p1, p2 FROM filter WHERE \\\"type\\\"=7"), "42|Alpha\n");
}

TEST_F(BillWeb, ArchivesAreMadeAndRenamedInTheirRow) {
  const std::string sid = session_of("boss", "secret");
  // "New" opens a row after the standard table and the trash; cancel leaves
  // no archive and no table.
  const std::string tables = "SELECT count(*) FROM sqlite_master WHERE type='table'";
  const std::string before_new = cli("SELECT count(*) FROM archive") + cli(tables);
  std::string html = click(tab(page(sid), 1), "archive_create");
  ASSERT_NE(html.find("name=\"arch_2_name\""), std::string::npos) << html;
  EXPECT_EQ(html.find("del_rec"), std::string::npos);
  EXPECT_EQ(html.find("arch_0_move"), std::string::npos);
  html = click(html, "arch_2_cancel", "&arch_2_name=Nope");
  EXPECT_EQ(cli("SELECT count(*) FROM archive") + cli(tables), before_new);
  EXPECT_EQ(html.find("name=\"arch_2_name\""), std::string::npos);
  // OK without a name stores nothing; with a name it stores the name with
  // its table.
  html = click(click(html, "archive_create"), "arch_2_ok", "&arch_2_name=");
  EXPECT_EQ(cli("SELECT count(*) FROM archive") + cli(tables), before_new);
  html = click(click(html, "archive_create"), "arch_2_ok", "&arch_2_name=First");
  ASSERT_EQ(cli("SELECT archivename, tablename FROM archive WHERE id=2"), "First|arch_2\n");
  EXPECT_EQ(cli("SELECT count(*) FROM arch_2"), "0\n");
  EXPECT_TRUE(has_cell(html, "First"));
  // The standard table and the trash have no row buttons.
  EXPECT_EQ(html.find("arch_0_edit"), std::string::npos);
  EXPECT_EQ(html.find("arch_1_edit"), std::string::npos);
  html = click(html, "arch_2_edit");
  ASSERT_NE(html.find("name=\"arch_2_name\""), std::string::npos) << html;
  EXPECT_EQ(html.find("del_rec"), std::string::npos);
  html = click(html, "arch_2_ok", "&arch_2_name=");
  EXPECT_EQ(cli("SELECT archivename FROM archive WHERE id=2"), "First\n");
  html = click(html, "arch_2_edit");
  html = click(html, "arch_2_cancel", "&arch_2_name=Nope");
  EXPECT_EQ(cli("SELECT archivename FROM archive WHERE id=2"), "First\n");
  html = click(click(html, "arch_2_edit"), "arch_2_ok", "&arch_2_name=" + url_encode("Q1 'old' \"calls\""));
  EXPECT_EQ(cli("SELECT archivename, tablename FROM archive WHERE id=2"), "Q1 'old' \"calls\"|arch_2\n");
  // A non-administrator's forged posts change no archive.
  const std::string before = cli("SELECT * FROM archive ORDER BY id");
  std::string clerk = tab(page(session_of("clerk", "secret")), 1);
  EXPECT_EQ(clerk.find("arch_2_edit"), std::string::npos);
  for (const char* forged : {"arch_2_edit=1", "arch_2_ok=1&arch_2_name=x", "arch_2_delete=1", "archive_create=1"})
    clerk = send(clerk, forged);
  EXPECT_EQ(cli("SELECT * FROM archive ORDER BY id"), before);
}

TEST_F(BillWeb, ForgedFilterPostsChangeNothing) {
  fill();
  ASSERT_EQ(cli("INSERT INTO filter (id, \\\"type\\\", active, p1, p2, owner) VALUES "
                "(1, 5, 1, '21', '', 'clerk'), (2, 4, 1, '0301*', '', 'boss'), (3, 3, 1, 'x', 'X', 'boss');"),
            "");
  const std::string before = cli("SELECT * FROM filter ORDER BY id");
  const std::string sid = session_of("clerk", "secret");
  std::string html = page(sid);
  // The clerk's rows are his own only; none of the boss's is offered.
  EXPECT_EQ(html.find("0301*"), std::string::npos);
  for (const char* forged : {"flt_5_0_on=0", "flt_4_0_edit=1", "flt_4_0_ok=1&flt_4_0_p1=1", "flt_carrier_0_del=1",
                             "flt_5_0_p1=23", "flt_carrier_0_edit=1&flt_carrier_0_p1=y", "flt_2_0_on=0"})
    html = send(html, forged);
  EXPECT_EQ(cli("SELECT * FROM filter ORDER BY id"), before);
  EXPECT_TRUE(shows(html, 129));   // extension 21
  EXPECT_FALSE(shows(html, 127));  // extension 22: not in his user filter
}

}  // namespace

namespace {

TEST_F(BillWebLines, LineRowsAreEditedWithTheListedLines) {
  ASSERT_EQ(cli("INSERT INTO stdbill (id, \\\"time\\\", number, line, lineno, \\\"user\\\", oldflag) VALUES "
                "(1, '2006-01-01 10:00:00', '0301', '555', 2, 21, 0), (2, '2006-01-02 10:00:00', '0302', '', 1, 21, 0);"
                "INSERT INTO filter (\\\"type\\\", active, p1, p2, owner) VALUES (2, 1, 'stale', '3', 'boss');"),
            "");
  const std::string sid = session_of("boss", "secret");
  std::string html = click(page(sid), "flt_2_0_edit");
  ASSERT_NE(html.find("name=\"flt_2_0_p2\""), std::string::npos) << html;
  // A line without a text is no choice; the listed line stores its name.
  html = click(html, "flt_2_0_ok", "&flt_2_0_p2=1");
  EXPECT_EQ(cli("SELECT p2 FROM filter"), "3\n");
  html = click(click(html, "flt_2_0_edit"), "flt_2_0_ok", "&flt_2_0_p2=2");
  EXPECT_EQ(cli("SELECT p1, p2 FROM filter"), "555|2\n");
  EXPECT_NE(html.find(">0301<"), std::string::npos);
  EXPECT_EQ(html.find(">0302<"), std::string::npos);
}

}  // namespace

namespace {

// The carrier and project boxes: their automatic lists offer the values of
// the table shown among the records the user may see, once each.
TEST_F(BillWeb, AutoListsOfferTheValuesTheUserMaySee) {
  fill();
  ASSERT_EQ(cli("UPDATE stdbill SET carrier='01010' WHERE id < 10; UPDATE stdbill SET carrier='01088' WHERE id "
                "BETWEEN 10 AND 19; UPDATE stdbill SET carrier='01099' WHERE id=20; UPDATE stdbill SET project_id=7 "
                "WHERE id >= 100;"),
            "");
  // The PBX's carrier 2 dials 01010; record 20 is extension 23's.
  cfgp_set_string(pools->local, 60, 0, 2, "Tel O'Net", 0);
  cfgp_set_string(pools->local, 60, 1, 2, "01010", 0);
  const std::string sid = session_of("clerk", "secret");
  std::string html = click(page(sid), "flt_carrier_auto");
  const std::string carriers = "SELECT p1, p2, active FROM filter WHERE \\\"type\\\"=3 ORDER BY id";
  EXPECT_EQ(cli(carriers), "|-|0\n01010|Tel O'Net|0\n01088||0\n");
  html = click(html, "flt_carrier_auto");
  EXPECT_EQ(cli("SELECT count(*) FROM filter"), "3\n");
  EXPECT_TRUE(std::regex_search(html, std::regex("Tel O(&#39;|&#x27;|&apos;|')Net"))) << html;
  // Switched on, the row narrows the list to that carrier's calls.
  html = click(html, "flt_carrier_1_on");
  EXPECT_TRUE(has_cell(html, "7 records"));  // 0 to 9 without extension 23's
  EXPECT_TRUE(shows(html, 9));
  EXPECT_FALSE(shows(html, 8));
  EXPECT_FALSE(shows(html, 129));
  html = click(html, "flt_carrier_1_del");
  EXPECT_EQ(cli("SELECT count(*) FROM filter WHERE \\\"type\\\"=3"), "2\n");
  EXPECT_TRUE(shows(html, 129));
  // A new row takes its texts as they are and is active at once.
  html =
      click(html, "flt_carrier_new", "&flt_carrier_p1=" + url_encode("01'%") + "&flt_carrier_p2=" + url_encode("a\"b"));
  EXPECT_EQ(cli("SELECT p1, p2, active, p3 IS NULL FROM filter WHERE \\\"type\\\"=3 AND active=1"), "01'%|a\"b|1|1\n");
  EXPECT_TRUE(has_cell(html, "0 records"));
  // Projects of the table shown: the administrator sees every value.
  html = click(page(session_of("boss", "secret")), "flt_project_id_auto");
  EXPECT_EQ(cli("SELECT p1, p2, active FROM filter WHERE \\\"type\\\"=7 AND owner='boss' ORDER BY id"), "7||0\n|-|0\n");
  html = click(html, "flt_project_id_1_on");  // rows in the order of their value
  EXPECT_TRUE(has_cell(html, "30 records"));
}

TEST_F(BillWeb, ProjectAssignmentToTheRowsShownAndToTheFiltered) {
  fill();
  std::string html = click(page(session_of("clerk", "secret")), "project_ewer");
  ASSERT_NE(html.find("bill_p_pick_e_off.gif"), std::string::npos);
  // All filtered rows of a non-administrator are his extensions' only.
  html = click(html, "assign_filtered", "&project_ewer_value=5");
  EXPECT_EQ(cli("SELECT count(*), sum(\\\"user\\\"=23) FROM stdbill WHERE project_id=5"), "87|0\n");
  const std::string sid = session_of("boss", "secret");
  html = click(click(page(sid), "project_ewer"), "assign_view", "&project_ewer_value=42");
  EXPECT_EQ(cli("SELECT count(*), min(id), max(id) FROM stdbill WHERE project_id=42"), "20|110|129\n");
  // Without a number nothing is assigned; a text with other characters
  // than digits is refused whole.
  html = click(html, "assign_filtered", "&project_ewer_value=");
  EXPECT_EQ(cli("SELECT sum(project_id=42), sum(project_id IS NULL OR project_id=0) FROM stdbill"), "20|0\n");
  html = click(html, "assign_view", "&project_ewer_value=" + url_encode("4'x"));
  EXPECT_EQ(cli("SELECT count(*) FROM stdbill WHERE project_id=4"), "0\n");
  html = click(html, "assign_view", "&project_ewer_value=4");
  EXPECT_EQ(cli("SELECT count(*) FROM stdbill WHERE project_id=4"), "20\n");
  // The month filter of March, then every March record.
  html = click(html, "r0_month", "&project_ewer_value=9");
  html = click(html, "assign_filtered");
  EXPECT_EQ(cli("SELECT count(*), min(\\\"time\\\") >= '2006-03' FROM stdbill WHERE project_id=9"), "40|1\n");
  // Switched off, the rows show the project filter buttons again.
  html = click(html, "project_ewer");
  EXPECT_EQ(html.find("pick_project.gif"), std::string::npos);
  EXPECT_NE(html.find("bill_p_pick_d_off.gif"), std::string::npos);
}

}  // namespace

namespace {

// Holds a statistics statement where it runs (by default the comparison's
// count by user; else the statement holding every one of the marks): every
// connection opened from now on traces its statements, and that statement
// waits (at most 30 s) until the test lets it go, unless it runs on the
// kernel's thread (the test's own), which is noted instead.
struct count_gate {
  std::mutex lock;
  std::condition_variable changed;
  bool held = false, released = false, on_kernel = false;
  int inside = 0;  // statements waiting in the gate
  std::thread::id kernel = std::this_thread::get_id();
  std::vector<std::string> marks;

  static count_gate*& current() {
    static count_gate* gate = nullptr;
    return gate;
  }
  static int trace(unsigned, void*, void*, void* text) {
    const std::string sql = static_cast<const char*>(text);
    count_gate* gate = current();
    if (!gate) return 0;
    for (const std::string& mark : gate->marks)
      if (sql.find(mark) == std::string::npos) return 0;
    std::unique_lock<std::mutex> l(gate->lock);
    if (std::this_thread::get_id() == gate->kernel) {
      gate->on_kernel = true;
      return 0;
    }
    gate->held = true;
    ++gate->inside;
    gate->changed.notify_all();
    gate->changed.wait_for(l, std::chrono::seconds(30), [gate] { return gate->released; });
    --gate->inside;
    gate->changed.notify_all();
    return 0;
  }
  static int on_open(sqlite3* db, const char**, const sqlite3_api_routines*) {
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, trace, nullptr);
    return SQLITE_OK;
  }
  using entry = void (*)();
  explicit count_gate(std::vector<std::string> held_marks = {"summe_c", "group by u "}) : marks(std::move(held_marks)) {
    current() = this;
    sqlite3_auto_extension(reinterpret_cast<entry>(on_open));
  }
  // A statement still in the gate (one whose request has ended runs on)
  // leaves it before the gate goes.
  ~count_gate() {
    sqlite3_cancel_auto_extension(reinterpret_cast<entry>(on_open));
    current() = nullptr;
    std::unique_lock<std::mutex> l(lock);
    released = true;
    changed.notify_all();
    changed.wait_for(l, std::chrono::seconds(30), [this] { return inside == 0; });
  }
  bool is_held() {
    std::lock_guard<std::mutex> l(lock);
    return held;
  }
  void release() {
    std::lock_guard<std::mutex> l(lock);
    released = true;
    changed.notify_all();
  }
};

class BillWebStatistics : public BillWeb {
 protected:
  // The post of the pairs on the page last shown, in the file (its path).
  std::string post_file(const std::string& body, const std::string& pairs, const std::string& file) {
    std::ofstream(dir / file, std::ios::binary) << "cur_page=" + field(body, "cur_page") +
                                                       "&post_cookie=" + field(body, "post_cookie") +
                                                       "&page_height=560&" + pairs;
    return (dir / file).string();
  }
  // A post of the pairs on the page last shown, answered later.
  std::future<std::string> send_later(const std::string& body, const std::string& pairs, const std::string& file) {
    const std::string command =
        "curl -s -m 60 --data-binary @'" + post_file(body, pairs, file) + "' '" + url(action(body)) + "' 2>&1";
    return std::async(std::launch::async, [command] { return shell(command); });
  }
  // The same post by a curl of its own, whose process id is returned: the
  // test kills it to make the client go away.
  pid_t send_by_client(const std::string& body, const std::string& pairs, const std::string& file) {
    const std::string data = "@" + post_file(body, pairs, file);
    const std::string target = url(action(body));
    std::vector<std::string> args = {"curl", "-s", "-o", "/dev/null", "-m", "60", "--data-binary", data, target};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, "curl", &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }
  // The HTTP agent's request threads (the named ones are its own).
  static std::size_t request_threads() {
    std::size_t n = 0;
    for (smt_thread* t : smt_agent_find("smthttp")->threads) n += t->name.empty() ? 1 : 0;
    return n;
  }
  std::future<std::string> get_later(const std::string& path) {
    const std::string command = "curl -s -m 60 '" + url(path) + "' 2>&1";
    return std::async(std::launch::async, [command] { return shell(command); });
  }
  static bool ready(std::future<std::string>& f) {
    return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  }
  // Runs the kernel until the gate holds the count.
  void until_held(count_gate& gate) {
    smt_kernel_run_until([&] { return gate.is_held(); }, 30000);
    ASSERT_TRUE(gate.is_held());
    EXPECT_FALSE(gate.on_kernel);
  }
  void until_ready(std::future<std::string>& f) {
    smt_kernel_run_until([&] { return ready(f); }, 30000);
  }
};

// While the comparison is counted, another user's page is served and a
// second request of the same session waits for the page; both pages of the
// session then show the sums and the count the build could not know yet.
TEST_F(BillWebStatistics, ComparisonIsCountedWhileOtherPagesAreServed) {
  fill();
  const std::string sid = session_of("boss", "secret");
  const std::string clerk = session_of("clerk", "secret");
  const std::string list = page(sid);
  ASSERT_TRUE(has_cell(list, "130 records"));
  // A record stored behind the page's back: only a new count sees it.
  ASSERT_EQ(cli("INSERT INTO stdbill (id, \\\"time\\\", number, \\\"user\\\", costs, oldflag) VALUES "
                "(700, '2006-03-30 10:00:00', '07000000', 21, 1, 0);"),
            "");
  count_gate gate;
  std::future<std::string> compare = send_later(list, "view_mode_1=1", "compare.txt");
  until_held(gate);
  std::future<std::string> again = get_later("/bill?NVSID=" + sid + "&page_height=560");
  const std::string other = page(clerk);
  EXPECT_TRUE(shows(other, 127));
  EXPECT_FALSE(ready(compare));
  EXPECT_FALSE(ready(again));
  gate.release();
  until_ready(compare);
  until_ready(again);
  ASSERT_TRUE(ready(compare) && ready(again));
  EXPECT_FALSE(gate.on_kernel);
  for (const std::string& html : {compare.get(), again.get()}) {
    EXPECT_TRUE(has_cell(html, "23.00")) << html;  // user 21: 44 x 0.50 and 1.00
    EXPECT_TRUE(has_cell(html, "66.00"));          // the sum
    EXPECT_TRUE(has_cell(html, "131 records"));
  }
}

// A count whose request has ended is dropped: the session's next page
// counts again instead of drawing the old sums (or none) or waiting.
TEST_F(BillWebStatistics, CountOfAnEndedRequestIsDropped) {
  fill();
  struct ended {
    const char* pairs;
    std::vector<std::string> held;  // the statement held
    const char* change;             // made while it is held
    std::vector<std::string> cells;
  };
  const std::vector<ended> cases = {
      // user 21: 43 x 0.50 and 1.00, and the sum
      {"view_mode_1=1", {"summe_c", "group by u "}, "UPDATE stdbill SET costs=1 WHERE id=0;", {"22.50", "65.50"}},
      // user 21 in January: 15 x 0.50, 1.00 and 2.00
      {"view_mode_2=1", {"min(\"time\") as mit"}, "UPDATE stdbill SET costs=2 WHERE id=3;", {"10.50", "Jan"}},
  };
  for (const ended& c : cases) {
    SCOPED_TRACE(c.pairs);
    const std::string sid = session_of("boss", "secret");
    const std::string list = page(sid);
    {
      count_gate gate(c.held);
      const pid_t client = send_by_client(list, c.pairs, "counted.txt");
      ASSERT_GT(client, 0);
      until_held(gate);
      ASSERT_EQ(request_threads(), 1u);
      // The client goes away: its connection sees it gone and the HTTP
      // agent ends the request's thread.
      ::kill(client, SIGKILL);
      int status = 0;
      ::waitpid(client, &status, 0);
      smt_kernel_run_until([] { return request_threads() == 0; }, 30000);
      ASSERT_EQ(request_threads(), 0u);
      ASSERT_EQ(cli(c.change), "");
      gate.release();
    }
    const std::string html = page(sid);
    for (const std::string& cell : c.cells) EXPECT_TRUE(has_cell(html, cell)) << cell << html;
  }
}

// The progress is counted on the worker pool too, and so are the day sums
// of a chosen month: while either is held, another user's page is served
// and a second request of the same session waits; both pages then draw the
// charts of the new count (a record stored behind the page's back).
TEST_F(BillWebStatistics, ProgressIsCountedWhileOtherPagesAreServed) {
  fill();
  const std::string sid = session_of("boss", "secret");
  const std::string clerk = session_of("clerk", "secret");
  std::string shown = page(sid);
  struct stage {
    const char* what;
    const char* record;                                    // stored behind the page's back
    std::function<std::string(const std::string&)> pairs;  // of the page shown
    std::vector<std::string> held;                         // the statement held
    std::vector<std::string> cells;
    bool days;
  };
  // Extension 21 in February: 13 records of 0.50, then 7.25 on the 27th and
  // 0.25 on the 28th.
  const std::vector<stage> stages = {
      {"the month charts",
       "(700, '2006-02-27 10:00:00', '07000000', 21, 7.25, 0)",
       [](const std::string&) { return std::string("view_mode_2=1"); },
       {"min(\"time\") as mit"},
       {"13.75", "Feb"},
       false},
      {"the days of February",
       "(701, '2006-02-28 10:00:00', '07000001', 21, 0.25, 0)",
       [](const std::string& html) {
         std::smatch chart;
         EXPECT_TRUE(
             std::regex_search(html, chart, std::regex("do_submit\\(&#39;(vo[0-9]+)&#39;,%20&#39;2006-02&#39;\\)")));
         return std::string(chart[1]) + "=2006-02";
       },
       {"substr(\"time\", 1, 10)"},
       {"14.00", "7.25", "0.25"},
       true},
  };
  for (const stage& s : stages) {
    SCOPED_TRACE(s.what);
    ASSERT_EQ(cli(std::string("INSERT INTO stdbill (id, \\\"time\\\", number, \\\"user\\\", costs, oldflag) VALUES ") +
                  s.record + ";"),
              "");
    count_gate gate(s.held);
    std::future<std::string> counted = send_later(shown, s.pairs(shown), "progress.txt");
    until_held(gate);
    std::future<std::string> again = get_later("/bill?NVSID=" + sid + "&page_height=560");
    EXPECT_TRUE(shows(page(clerk), 127));
    EXPECT_FALSE(ready(counted));
    EXPECT_FALSE(ready(again));
    gate.release();
    until_ready(counted);
    until_ready(again);
    ASSERT_TRUE(ready(counted) && ready(again));
    EXPECT_FALSE(gate.on_kernel);
    const std::string first = counted.get();
    shown = again.get();  // the session's last page
    for (const std::string& html : {first, shown}) {
      for (const std::string& cell : s.cells) EXPECT_TRUE(has_cell(html, cell)) << cell << html;
      // Every user's days, each with its close button.
      for (const char* button : {"close_detail_0", "close_detail_1", "close_detail_2"})
        EXPECT_EQ(html.find(button) != std::string::npos, s.days) << button;
    }
  }
}

}  // namespace
