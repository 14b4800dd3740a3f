// The frame of the configuration application over HTTP: the tool buttons
// by the pool's origin, pending changes, restart need, edition and the
// user's rights; the window title; the report of a damaged pool; the remote
// numbers and the service code of the receive page.
#include <fstream>

#include "server/cfgpages/cfg_ascii_dump.h"
#include "server/core/settings.h"
#include "server/pbxmodel/pbx_models.h"
#include "server/webapps/nvcfg/tests/nvcfg_rig.h"

using namespace nvcfgtest;

namespace {

// Requests pages from the running server and compares them with state the tests set directly in
// the session's pool, in the settings and in the global variant. Most tests take a session from
// loaded_session(), whose pool is filled from a fixture and not by a read, change fields of that
// pool and request the page again. The variant is shared by the whole process: edition() starts
// from the copy taken when the fixture is constructed, and TearDown() puts that copy back.
class NvcfgFrame : public NvcfgRig {
 protected:
  // The last test sets "variant:oem" to 2 and lets variant_decide() act on it. Restoring the
  // structure alone would leave that setting behind for later tests, so it goes back to "1" and is
  // decided again before the base class tears down.
  void TearDown() override {
    pbx_variant_set(saved_variant);
    nv::settings_set("variant:oem", "1");
    nv::variant_decide();
    NvcfgRig::TearDown();
  }
  // Starts from saved_variant and not from the current variant, so calls in a loop do not build on
  // each other. A call without the second argument also sets the OEM number back to 1.
  void edition(bool extended, int oem = 1) {
    pbx_variant_state v = saved_variant;
    v.extended_edition = extended ? 1 : 0;
    v.oem_number = oem;
    pbx_variant_set(v);
  }
  // A session of the user whose pool holds the fixture PBX.
  std::string loaded_session(const char* user) {
    const std::string sid = session_of_user(user);
    page(sid);
    cfg_pool* pool = pool_of(sid);
    // EXPECT and not ASSERT: gtest's fatal checks can only stand in functions that return void.
    // After a failure here the caller still gets the session id.
    EXPECT_TRUE(pool && cfgtest::fixture_build(pool, "modular_pbx"));
    return sid;
  }
  // "name:class[:cf]" of each tool button in page order.
  static std::string tools(const std::string& html) {
    std::string out;
    for (const char* name :
         {"pool_pbx_recv", "pool_pbx_send", "pool_new", "pool_load", "pool_save", "pool_save_as", "print"}) {
      const std::string c = button_class(html, name);
      // A button that is not on the page is left out of the string, so comparing with the expected
      // text also proves which buttons are absent.
      if (c == "<none>") continue;
      std::smatch m;
      // The script call stands in an HTML attribute, hence &#39; for the quotes. The closing quote
      // belongs to the pattern: without it "pool_save" would also match the call of
      // "pool_save_as".
      const bool confirm =
          std::regex_search(html, m, std::regex("onclick=\"do_submit_cf\\(&#39;" + std::string(name) + "&#39;"));
      out += std::string(out.empty() ? "" : " ") + name + ":" + c + (confirm ? ":cf" : "");
    }
    return out;
  }
  pbx_variant_state saved_variant = pbx_variant();
};

// With changes pending the colour marks where they belong: blue on the send button for a pool from
// the PBX, blue on both save buttons for a pool from a file. The ":cf" mark is expected on sending
// when a restart is needed or the pool did not come from the PBX, but not in the extended
// edition's file row. "pool_save" appears just in the rows with a file origin.
TEST_F(NvcfgFrame, ToolButtonsByOriginPendingRestartEditionAndRights) {
  const struct {
    const char* user;
    bool extended;
    int origin;
    const char* remote;
    bool pending, restart;
    const char* expected;
  } cases[] = {
      {"admin", false, ORIGIN_PBX, "-", false, false,
       "pool_pbx_recv:toolbtn pool_pbx_send:toolbtn pool_new:toolbtn pool_load:toolbtn pool_save_as:toolbtn "
       "print:toolbtn"},
      {"admin", false, ORIGIN_PBX, "-", true, false,
       "pool_pbx_recv:toolbtn pool_pbx_send:toolbtn@color:blue pool_new:toolbtn pool_load:toolbtn "
       "pool_save_as:toolbtn print:toolbtn"},
      {"admin", false, ORIGIN_PBX, "-", false, true,
       "pool_pbx_recv:toolbtn pool_pbx_send:toolbtn:cf pool_new:toolbtn pool_load:toolbtn pool_save_as:toolbtn "
       "print:toolbtn"},
      {"admin", false, ORIGIN_FILE, "-", true, false,
       "pool_pbx_recv:toolbtn pool_pbx_send:toolbtn:cf pool_new:toolbtn pool_load:toolbtn "
       "pool_save:toolbtn@color:blue pool_save_as:toolbtn@color:blue print:toolbtn"},
      {"admin", false, ORIGIN_UNKNOWN, "-", false, false,
       "pool_pbx_recv:toolbtn pool_pbx_send:toolbtn:cf pool_new:toolbtn pool_load:toolbtn pool_save_as:toolbtn "
       "print:toolbtn"},
      {"admin", true, ORIGIN_PBX, "0991", true, false,
       "pool_pbx_recv:toolbtn pool_pbx_send:toolbtn@color:blue pool_new:toolbtn pool_load:toolbtn "
       "pool_save_as:toolbtn print:toolbtn"},
      {"admin", true, ORIGIN_FILE, "-", true, false,
       "pool_pbx_recv:toolbtn pool_pbx_send:toolbtn pool_new:toolbtn pool_load:toolbtn "
       "pool_save:toolbtn@color:blue pool_save_as:toolbtn@color:blue print:toolbtn"},
      {"anna", false, ORIGIN_PBX, "-", true, false, "pool_pbx_send:toolbtn@color:blue print:toolbtn"},
  };
  for (const auto& c : cases) {
    edition(c.extended);
    const std::string sid = loaded_session(c.user);
    cfg_pool* pool = pool_of(sid);
    pool->origin_kind = c.origin;
    if (c.origin == ORIGIN_FILE) cfgp_set_origin(pool, "files/a.nvf");
    cfgp_set_remote_number(pool, c.remote);
    pool->restart_needed = c.restart ? 1 : 0;
    // The pending state comes from the change mark of one element; no value is edited for it.
    if (c.pending) cfgp_mark_changed(pool, 4, 8, 1);
    // loaded_session() has already requested the page once, before the fields above were set. This
    // second request is the one that shows them.
    reply r = page(sid);
    EXPECT_EQ(tools(r.body), c.expected) << c.user << " ext " << c.extended << " origin " << c.origin << " pending "
                                         << c.pending << " restart " << c.restart;
    // The class string cannot tell a restart from the other reasons to ask first, since all of
    // them give ":cf". The button's label is therefore checked as well.
    if (c.restart) {
      EXPECT_NE(r.body.find("Send and restart"), std::string::npos);
    }
  }
}

TEST_F(NvcfgFrame, WindowTitleAndPageName) {
  // Appending keeps the settings already in the file. The next line loads the file from dir, so
  // the working directory has to be dir for the new section to count.
  std::ofstream("nvsock.ini", std::ios::app) << "[debug]\npagename=1\n";
  nv::settings_load((dir / "nvsock.ini").string());
  const std::string sid = loaded_session("admin");
  cfg_pool* pool = pool_of(sid);
  const char name[] = "Zentrale";
  // sizeof counts the closing zero too, so 9 bytes are stored for the 8 letters. The title shows
  // this element in square brackets.
  cfgp_set_data(pool, 19, 6, 0, sizeof name, name);
  pool->origin_kind = ORIGIN_FILE;
  cfgp_set_origin(pool, "files/a.nvf");
  reply r = page(sid);
  EXPECT_NE(r.body.find("<title>Configuration file files/a.nvf [Zentrale] - admin\n</title>"), std::string::npos)
      << r.body.substr(0, 600);
  EXPECT_NE(r.body.find("<span class=\"text\">top</span>"), std::string::npos) << "the page name";
  edition(true);
  // The same pool now passes for one read from a remote PBX: the title has to name the remote
  // number in place of the file, while the PBX name stays.
  pool->origin_kind = ORIGIN_PBX;
  cfgp_set_remote_number(pool, "0991");
  r = page(sid);
  EXPECT_NE(r.body.find("<title>Configuration from the PBX [0991]  [Zentrale] - admin\n</title>"), std::string::npos)
      << r.body.substr(0, 600);
}

TEST_F(NvcfgFrame, DamagedPoolReportDownloadsAndReset) {
  const std::string admin = loaded_session("admin");
  const std::string anna = loaded_session("anna");
  for (const std::string& sid : {admin, anna}) {
    cfg_pool* pool = pool_of(sid);
    // The damage is only staged: the flag is cleared and a place is filled in, while the data
    // stays as the fixture built it. That is why the dump and the downloads below still work.
    pool->range_ok = 0;
    pool->range_path = "/src/server/cfgpages/telephony/page_x.cpp";
    pool->range_line = 42;
    // A bill export left "dl_for_task" on "bill": the report takes it back.
    session(sid)->variables.set("dl_for_task", "bill");
  }
  reply r = page(admin);
  EXPECT_EQ(field(r.body, "cur_page"), "data_integrity");
  EXPECT_NE(r.body.find("page_x.cpp"), std::string::npos);
  EXPECT_EQ(r.body.find("/src/server"), std::string::npos) << "folders removed";
  EXPECT_NE(r.body.find("line: 42"), std::string::npos);
  EXPECT_NE(r.body.find("Norvia Server Version 3.3.20"), std::string::npos);
  EXPECT_EQ(session(admin)->variables.get_or_empty("dl_for_task"), std::string("nvcfg"));
  // The part both downloads share. With p1=ascii the answer must equal the ASCII dump of the pool
  // byte for byte; for the .nvf only the status is checked.
  const std::string dl = "/download?NVSID=" + admin + "&page=page_pool_save_as&mimetype=application/octet-stream";
  reply nvt = get(dl + "&filename=integrity_error.nvt&p1=ascii");
  EXPECT_EQ(nvt.status, 200);
  EXPECT_EQ(nvt.body, cfg_ascii_dump(pool_of(admin)));
  EXPECT_EQ(get(dl + "&filename=integrity_error.nvf").status, 200);
  // Another user is not held on the report: his damaged copy is dropped and
  // read anew at once; /download has nothing of it.
  reply other = page(anna);
  EXPECT_NE(field(other.body, "cur_page"), "data_integrity");
  EXPECT_FALSE(has_name(other.body, "dl_ie_set"));
  EXPECT_FALSE(pool_of(anna)->loaded);
  EXPECT_TRUE(pool_of(anna)->range_ok);
  EXPECT_NE(other.body.find("/job?NVSID=" + anna), std::string::npos) << "the read starts";
  EXPECT_EQ(get("/download?NVSID=" + anna +
                "&page=page_pool_save_as&mimetype=application/octet-stream&filename=integrity_error.nvf")
                .status,
            404);
  // Recover: the pool is reset, the way leads to "top".
  last = r;
  // The administrator's report was put back into "last" just before, because the other user's page
  // was fetched in between.
  send_form(admin, "ie_recover=1");
  EXPECT_EQ(field(last.body, "cur_page"), "top") << last.body;
  EXPECT_FALSE(pool_of(admin)->loaded);
  EXPECT_TRUE(pool_of(admin)->range_ok);
  // The report's Read tool leads to the receive page, whose read replaces
  // the damaged content (here a copy of a sound pool, as the read's last
  // step makes it) and with it the report.
  ASSERT_TRUE(cfgtest::fixture_build(pool_of(admin), "modular_pbx"));
  // The pool was rebuilt because the recovery above emptied it; clearing the flag again brings the
  // report back.
  pool_of(admin)->range_ok = 0;
  last = page(admin);
  ASSERT_EQ(field(last.body, "cur_page"), "data_integrity");
  send_form(admin, "pool_pbx_recv=1");
  EXPECT_EQ(field(last.body, "cur_page"), "page_pool_pbx_recv");
  EXPECT_TRUE(has_name(last.body, "pool_load_force"));
  EXPECT_EQ(last.body.find("line: "), std::string::npos) << "no report on the receive page";
  cfg_pool* sound = cfgp_registry_add(nv::server().pools, "sound", "test");
  ASSERT_TRUE(sound && cfgtest::fixture_build(sound, "modular_pbx"));
  // Pools are registered under the session id, so the copy onto that name replaces the content of
  // the administrator's pool. The check after it asks pool_of() anew and does not rely on an older
  // pointer.
  ASSERT_EQ(cfgp_registry_copy(nv::server().pools, "sound", admin.c_str(), 0, 0), 1);
  EXPECT_TRUE(pool_of(admin)->range_ok);
}

TEST_F(NvcfgFrame, RemoteNumbersAndServiceCode) {
  edition(true);
  nv::settings_set("admin:service_code", "4711");
  const std::string sid = loaded_session("admin");
  send_form(sid, "pool_pbx_recv=1");
  ASSERT_EQ(field(last.body, "cur_page"), "page_pool_pbx_recv");
  EXPECT_TRUE(has_name(last.body, "service_code"));
  EXPECT_EQ(last.body.find("4711"), std::string::npos) << "a PBX code is never shown";
  // The remote read: digits only, remembered first.
  for (int i = 1; i <= 10; ++i) {
    // After ten rounds the list reads from 10 down to 1, the newest in front. Each round starts
    // from a freshly requested page.
    page(sid);
    send_form(sid, "service_code=****&remote_nr=" + std::to_string(i) + "&ok=1");
  }
  // A number with other characters is refused whole: nothing remembered.
  page(sid);
  // If the space and the hyphen were merely dropped, this would be remembered as 09912, and the
  // list checked next would already start with it.
  send_form(sid, "service_code=****&remote_nr=" + url_encode("0 99-12") + "&ok=1");
  EXPECT_EQ(nv::settings_get("remote:numbers", ""), "10;9;8;7;6;5;4;3;2;1");
  page(sid);
  send_form(sid, "service_code=****&remote_nr=09912&ok=1");
  EXPECT_EQ(nv::settings_get("admin:service_code", ""), "4711") << "the placeholder keeps the code";
  // The list holds ten numbers: 09912 goes in front and 1, the oldest, falls off the end.
  EXPECT_EQ(nv::settings_get("remote:numbers", ""), "09912;10;9;8;7;6;5;4;3;2");
  EXPECT_NE(session(sid)->variables.get_or_empty("job1"), std::string()) << "the remote read job";
  EXPECT_NE(std::string(session(sid)->variables.get_or_empty("job1")).find("09912"), std::string::npos);
  // OEM 2 offers no service code.
  nv::settings_set("variant:oem", "2");
  nv::variant_decide();
  page(sid);
  send_form(sid, "pool_pbx_recv=1");
  EXPECT_FALSE(has_name(last.body, "service_code"));
  EXPECT_TRUE(has_name(last.body, "remote_nr"));
}

}  // namespace
