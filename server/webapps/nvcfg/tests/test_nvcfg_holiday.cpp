// The holiday calendars' file "holiday.ics" over HTTP, curl as the
// browser: the download of either calendar, an upload that fills the
// calendar picked on the holiday page and reaches the simulated PBX
// through the job page, and a file that is no calendar refused with
// nothing changed.
#include <cctype>
#include <cstdio>
#include <fstream>

#include "server/cfgpages/system/cfg_holiday.h"
#include "server/webapps/nvcfg/tests/nvcfg_rig.h"

using namespace nvcfgtest;

namespace {

// Compares three views of the same calendars: the session's pool, the files that go over HTTP and
// the elements stored in the simulated PBX. SetUp() reads the PBX's configuration by a job and
// leaves the browser on the holiday page, which upload() needs as its starting point. put() writes
// entries straight into the pool, and pbx_element() asks the simulator what a send has delivered.
class NvcfgHoliday : public NvcfgRig {
 protected:
  void SetUp() override {
    NvcfgRig::SetUp();
    sid = session_of_user("admin");
    page(sid);
    send_form(sid, "pool_pbx_recv=1");
    send_form(sid, "pool_load_force=1");
    // The job has to finish before the pool is used. A fatal failure in SetUp() also keeps gtest
    // from running the test body, so the tests can rely on the pool.
    ASSERT_TRUE(follow_job(sid));
    pool = pool_of(sid);
    ASSERT_TRUE(pool);
    ASSERT_TRUE(pbx_feature(pool, "holiday"));
    ASSERT_GE(pbx_count(pool, "#holiday"), 2);
    // These two bytes set the calendars' years: with 26 the 1 May of calendar 0 is exported as
    // 20260501, with 27 the 3 October of calendar 1 as 20271003.
    cfgp_set_byte(pool, 1, 12, 0, 26, 0);
    cfgp_set_byte(pool, 1, 13, 0, 27, 0);
    send_form(sid, "jump_page=profi_holiday");
    ASSERT_EQ(field(last.body, "cur_page"), "profi_holiday") << last.body;
  }
  static std::string download_path(const std::string& id, int calendar) {
    return "/download?NVSID=" + id +
           "&page=profi_impexp_holiday&filename=holiday.ics&mimetype=text/calendar&p1=" + std::to_string(calendar);
  }
  void put(int c, int i, uint8_t from_day, uint8_t from_month, const char* name) {
    // Day and month fill the first two bytes and the other two stay 0. The name is written
    // separately, through holiday_cell_set.
    const uint8_t b[4] = {from_day, from_month, 0, 0};
    cfgp_set_bytes(pool, HOLIDAY_MODULE, c, i, b, 4, 0);
    cfg_binding_set_through(pool, HOLIDAY_MODULE, c, i, 2, 0, 0, name, nv::BIND_SIZE_VALUE, holiday_cell_set);
  }
  std::string upload(const std::string& name, const std::string& text) {
    // This button picks calendar 1, so the tests that upload look at index 1.
    send_form(sid, "ul_cal_1=1");
    EXPECT_EQ(field(last.body, "cur_page"), "profi_impexp_holiday") << last.body;
    const std::string path = (dir / name).string();
    // Binary mode keeps the CR LF line ends of the text exactly as given.
    std::ofstream(path, std::ios::binary) << text;
    upload_file(sid, path, "text/calendar");
    return last.body;
  }
  // Keeps only the hex digits of the simulator's answer, in lower case, so spacing and letter case
  // do not matter to a comparison.
  std::string pbx_element(const std::string& where) {
    std::string out;
    for (char c : sim->command("get " + where))
      if (std::isxdigit(static_cast<unsigned char>(c)))
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  }
  std::string sid;
  cfg_pool* pool = nullptr;
};

}  // namespace

TEST_F(NvcfgHoliday, EachCalendarDownloadsAsItsOwnFile) {
  // The byte 0xa4 is the euro sign in ISO-8859-15; the file must carry it in UTF-8 as e2 82 ac.
  put(0, 0, 1, 5, "Maifeiertag \xa4");
  put(1, 0, 3, 10, "Einheit");
  reply first = get(download_path(sid, 0));
  ASSERT_EQ(first.status, 200) << first.head;
  EXPECT_EQ(first.header("Content-disposition"), "attachment; filename=holiday.ics");
  EXPECT_EQ(first.header("Content-Type"), "text/calendar");
  EXPECT_EQ(first.body.rfind("BEGIN:VCALENDAR\r\nVERSION:2.0\r\n", 0), 0u) << first.body;
  EXPECT_NE(first.body.find("SUMMARY:Maifeiertag \xe2\x82\xac\r\nDTSTAMP:"), std::string::npos) << first.body;
  // In iCalendar the end date of a whole-day event is exclusive, so the single day 1 May ends on 2
  // May.
  EXPECT_NE(first.body.find("DTSTART;VALUE=DATE:20260501\r\nDTEND;VALUE=DATE:20260502\r\n"), std::string::npos);
  EXPECT_EQ(first.body.find("Einheit"), std::string::npos);
  reply second = get(download_path(sid, 1));
  ASSERT_EQ(second.status, 200);
  EXPECT_NE(second.body.find("DTSTART;VALUE=DATE:20271003\r\n"), std::string::npos) << second.body;
  EXPECT_EQ(get(download_path("", 0)).status, 404) << "without a session";
}

TEST_F(NvcfgHoliday, AnUploadFillsThePickedCalendarAndReachesThePbx) {
  // Occupies entry 0, so the imported event has to go to entry 1.
  put(1, 0, 1, 1, "Neujahr");
  const std::string body =
      upload("feiertage.ics",
             "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//test//EN\r\n"
             "BEGIN:VEVENT\r\nSUMMARY:Tag der Arbeit\r\nDTSTART;VALUE=DATE:20270501\r\nDTEND;VALUE=DATE:20270502\r\n"
             "END:VEVENT\r\n"
             "BEGIN:VEVENT\r\nSUMMARY:Zu fr\xc3\xbch\r\nDTSTART;VALUE=DATE:20260501\r\nEND:VEVENT\r\n"
             "END:VCALENDAR\r\n");
  // One event is dated 2027, the year SetUp() gave this calendar, the other 2026; just one of the
  // two may be taken over.
  EXPECT_NE(body.find("1 of 2 events imported"), std::string::npos) << body;
  uint8_t entry[4] = {};
  cfgp_get_bytes(pool, HOLIDAY_MODULE, 1, 1, entry, 4);
  EXPECT_EQ(entry[0], 1);
  EXPECT_EQ(entry[1], 5);
  cfgp_get_bytes(pool, HOLIDAY_MODULE, 1, 0, entry, 4);
  EXPECT_EQ(entry[1], 1) << "the entry in use stays";
  send_form(sid, "ics_ul_back=1");
  EXPECT_EQ(field(last.body, "cur_page"), "profi_holiday");

  send_form(sid, "pool_pbx_send=1");
  ASSERT_TRUE(follow_job(sid));
  EXPECT_TRUE(job_ok);
  // Eight hex digits are the four leading bytes: day 01, month 05 and two zeros. What follows them
  // is not compared.
  EXPECT_EQ(pbx_element("73 1 1").substr(0, 8), "01050000");
}

TEST_F(NvcfgHoliday, AFileThatIsNoCalendarIsRefusedAndChangesNothing) {
  put(1, 0, 24, 12, "Heiligabend");
  // Taken after put(), so the test's own entry does not count as a difference.
  const cfgtest::pool_state before = cfgtest::pool_snapshot(pool);
  const std::string body = upload("export.lcr", "NV-LCR\r\nver=1\r\n");
  EXPECT_NE(body.find("is not an iCalendar file"), std::string::npos) << body;
  EXPECT_EQ(cfgtest::pool_diff(before, cfgtest::pool_snapshot(pool)), "");
}
