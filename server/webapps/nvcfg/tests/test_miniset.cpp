// The mini set-up over HTTP on the simulated PBX: the page in its three
// states, the extension list (without the first slot under a free number
// plan), names and access classes sent to the PBX, the call-variant hooks,
// the session pool shared with "/nvcfg", the damaged pool's download
// without "/nvcfg", the framer switch's way back, and the URL map's switch.
#include <fstream>
#include <cstring>
#include <sstream>

#include "server/cfgpages/tests/page_sim.h"
#include "server/core/settings.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_lines.h"
#include "server/webapps/nvcfg/tests/nvcfg_rig.h"
#include "server/webapps/nvcfg/wsx_miniset.h"
#include "server/webapps/url_map.h"

using namespace nvcfgtest;

namespace {

// Each test drives the page with GETs and form posts, then checks the answer, the session's pool
// or the simulated PBX. The newest page is kept in last, and send_mini takes its page name and
// post cookie from there, so that session's page has to be fetched before anything is posted. A
// read or a send only starts a job; follow_job must carry it to its end before the pool or the PBX
// is looked at. One test builds the page on a request simulator instead, and MinisetSwitch works
// on the plain rig to declare the URL map itself.
class Miniset : public NvcfgRig {
 protected:
  std::string ini() override { return "[variant]\nlng=en\nmini=1\n[path]\nfiles=files\n"; }
  std::string fixture_name() override { return "mini_pbx"; }
  void declare() override {
    NvcfgRig::declare();
    // Added to what the base rig declares, so that both navigators are there for the shared pool
    // test.
    ASSERT_EQ(nv::wsx_miniset(), 0);
  }

  reply mini(const std::string& sid) { return last = get("/miniset?NVSID=" + sid); }
  // The values go into the body as they are, so a caller must pass them already URL-encoded. A
  // post for another session than the one last shown would carry the wrong cookie.
  reply send_mini(const std::string& sid, const std::string& values) {
    return last = post("/miniset?NVSID=" + sid, "cur_page=" + field(last.body, "cur_page") +
                                                    "&post_cookie=" + field(last.body, "post_cookie") + "&" + values);
  }
  // An administrator's session whose pool was read from the simulated PBX
  // through the mini page's first read.
  std::string read_session() {
    const std::string sid = session_of_user("admin");
    mini(sid);
    EXPECT_TRUE(has_name(last.body, "pool_load_force")) << last.body;
    // Needs the page fetched above for its hidden fields. Once the job is followed, last holds the
    // page shown after the read, which callers check without another GET. The checks here are
    // EXPECTs because an ASSERT cannot be used in a function that returns a value.
    send_mini(sid, "pool_load_force=1");
    EXPECT_TRUE(follow_job(sid, "/miniset"));
    EXPECT_TRUE(job_ok);
    EXPECT_TRUE(pool_of(sid) && pool_of(sid)->loaded);
    return sid;
  }
  std::string element_hex(const std::string& address) {
    const std::string got = sim->command("get " + address);
    std::string hex;
    // Drops blanks and punctuation, so the layout of the simulator's reply does not matter.
    // Letters a to f inside a word would stay, which is why the callers compare the start of the
    // result.
    for (char c : got)
      if (std::isxdigit(static_cast<unsigned char>(c))) hex += static_cast<char>(std::tolower(c));
    return hex;
  }
  static std::string hex_of(const std::string& text) {
    std::string out;
    // Unsigned, because a byte such as 0xfc would be sign-extended as a plain char and print as
    // more than two digits. "Otto" gives 4f74746f.
    for (unsigned char c : text) {
      char b[4];
      std::snprintf(b, sizeof b, "%02x", c);
      out += b;
    }
    return out;
  }
};

TEST_F(Miniset, WithoutConfigurationOffersInterfacesAndTheFirstRead) {
  const std::string sid = session_of_user("admin");
  reply r = mini(sid);
  ASSERT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("class=\"intro\""), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("Welcome!"), std::string::npos);
  EXPECT_TRUE(has_name(r.body, "pool_load_force"));
  EXPECT_NE(r.body.find("name=\"dev_1_"), std::string::npos) << "the device list";
  EXPECT_FALSE(has_name(r.body, "pool_pbx_send"));
  EXPECT_FALSE(has_name(r.body, "pool_revert"));
  EXPECT_NE(r.body.find("<title>Norvia Mini\n</title>"), std::string::npos) << r.body;
}

TEST_F(Miniset, ReadShowsLinesAndExtensionsWithTheTools) {
  const std::string sid = read_session();
  EXPECT_EQ(field(last.body, "cur_page"), "top");
  // A field name carries module, element and index: cfg_15_0_1 is the value the simulator returns
  // for "get 15 0 1".
  for (const char* name : {"cfg_15_0_1", "cfg_15_0_2", "cfg_11_1_1", "pool_pbx_send", "pool_revert"})
    EXPECT_TRUE(has_name(last.body, name)) << name << "\n" << last.body;
  EXPECT_NE(last.body.find("maxlength=\"12\""), std::string::npos);
  EXPECT_EQ(button_class(last.body, "pool_pbx_send"), "toolbtn");
  EXPECT_NE(last.body.find("topic=Norvia%20Mini"), std::string::npos);
}

TEST_F(Miniset, OemSettingsChooseTitleTextsAndBoxes) {
  nv::settings_set("oem:mini_label", "Kleine Anlage");
  nv::settings_set("oem:mini_welcome_key", "text_mini_sorry_info");
  nv::settings_set("oem:mini_internet_link_key", "info_mini_basic");
  reply r = mini(session_of_user("admin"));
  EXPECT_NE(r.body.find("<title>Kleine Anlage\n</title>"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("cannot be set up here"), std::string::npos) << "the welcome text the key names";
  EXPECT_NE(r.body.find("on one page"), std::string::npos) << "the extra box";
  const std::string info = "Change the names, telephone types";
  // Up to here no configuration was loaded and only the welcome page was shown; the information
  // box belongs to the page after a read.
  EXPECT_NE(read_session(), "");
  EXPECT_NE(last.body.find(info), std::string::npos) << "the information box by default";
  nv::settings_set("oem:mini_norvia_info", "0");
  reply again = mini(session_of_user("admin"));
  // This new session has read nothing itself. Unless it already shows the extensions, the missing
  // information box below would prove nothing, since the first-read page might lack it anyway.
  ASSERT_TRUE(has_name(again.body, "cfg_15_0_1")) << "a copy of the configuration just read";
  EXPECT_EQ(again.body.find(info), std::string::npos);
}

TEST_F(Miniset, RenamesAnExtensionSetsAnAccessClassAndSends) {
  const std::string sid = read_session();
  // One post changes two modules, the name in 15 and the access class in 11. Both stay in the
  // session's pool until the send below.
  send_mini(sid, "cfg_15_0_1=Otto&cfg_11_1_1=6");
  EXPECT_EQ(button_class(last.body, "pool_pbx_send"), "toolbtn@color:blue") << "pending changes";
  send_mini(sid, "pool_pbx_send=1");
  ASSERT_TRUE(follow_job(sid, "/miniset"));
  EXPECT_TRUE(job_ok);
  // Position 0 means the element begins with the name; what follows it in the element is left
  // open. The access class 6 likewise has to arrive as a first byte of 06.
  EXPECT_EQ(element_hex("15 0 1").find(hex_of("Otto")), 0u) << sim->command("get 15 0 1");
  EXPECT_EQ(element_hex("11 1 1").substr(0, 2), "06") << sim->command("get 11 1 1");
  EXPECT_EQ(button_class(last.body, "pool_pbx_send"), "toolbtn") << "plain after the read-back";
}

TEST_F(Miniset, PostCopiesVariantOneToTwoAndSwitchesVariantThreeOn) {
  const std::string sid = read_session();
  cfg_pool* pool = pool_of(sid);
  // The line records have to be built from the pool before pbx_info_line can be asked for them.
  // The loop then takes the first used one of 64, and -1 means none was found.
  pbx_info_build_lines(pool);
  int line = -1;
  for (int l = 0; l < 64 && line < 0; ++l)
    if (const pbx_line_record* r = pbx_info_line(pool, l); r && r->used) line = l;
  ASSERT_GE(line, 0) << "the fixture has a line";
  // Changes go through the record pbx_info_writable returns, since the lookup gives only a const
  // one. Variant one gets 11 and 12, variant two is all zero, and variant three holds a 12 while
  // its switch, setting6, is 0.
  pbx_line_record* r = pbx_info_writable(pool, pbx_info_line(pool, line));
  r->settings11_15[0] = 11;
  r->settings11_15[1] = 12;
  std::memset(r->settings16_20, 0, 5);
  std::memset(r->settings21_25, 0, 5);
  r->settings21_25[2] = 12;
  r->setting6 = 0;
  // Puts the edited records back into the pool's elements, which are what the checks below read.
  pbx_info_store_lines(pool);
  mini(sid);
  // The post names only an extension, so a change in module 5 must come from the page's own
  // handling of a post. Elements 16 and 17 are the first two bytes of settings16_20, so they go
  // from 0 and 0 to 11 and 12, and element 6 goes from 0 to 1.
  send_mini(sid, "cfg_15_0_2=Cora");
  uint8_t v2a = 0, v2b = 0, v3on = 0;
  cfgp_get_byte(pool, 5, 16, line, v2a, 0);
  cfgp_get_byte(pool, 5, 17, line, v2b, 0);
  cfgp_get_byte(pool, 5, 6, line, v3on, 0);
  EXPECT_EQ(v2a, 11);
  EXPECT_EQ(v2b, 12);
  EXPECT_EQ(v3on, 1);
}

// The extension list on the request simulator: the small fixture without a
// free number plan lists slot 0, the mini fixture (with one) leaves it out;
// every listed row has its name, phone type and access class.
TEST(MinisetPage, FreeNumberPlanLeavesTheFirstSlotOut) {
  for (const auto& [fixture, fnp] : {std::pair{"simple_pbx", false}, std::pair{"mini_pbx", true}}) {
    SCOPED_TRACE(fixture);
    cfgtest::page_sim sim(fixture, "admin", true);
    sim.set_tree(nv::miniset_build_pages);
    sim.start();
    // Makes sure the fixture really has, or lacks, the free number plan; otherwise the slot 0
    // checks would test the wrong case.
    ASSERT_EQ(pbx_feature(sim.pool(), "fnp") != 0, fnp);
    const std::vector<cfgtest::form_field> fields = sim.fields();
    EXPECT_EQ(cfgtest::find(fields, "cfg_15_0_0") != nullptr, !fnp) << sim.html();
    EXPECT_EQ(cfgtest::find(fields, "cfg_11_1_0") != nullptr, !fnp);
    ASSERT_TRUE(cfgtest::find(fields, "cfg_15_0_1")) << sim.html();
    EXPECT_EQ(cfgtest::find(fields, "cfg_15_0_1")->max_length, 12);
    const cfgtest::form_field* access = cfgtest::find(fields, "cfg_11_1_1");
    ASSERT_TRUE(access);
    // With no options the loop below would pass without checking anything. A value that is not a
    // number fails there too, as atoi gives 0.
    ASSERT_FALSE(access->options.empty());
    for (const std::string& v : access->options)
      EXPECT_TRUE(std::atoi(v.c_str()) >= 1 && std::atoi(v.c_str()) <= 6) << "a short access class: " << v;
  }
}

TEST_F(Miniset, PbxThatDoesNotSuitShowsOnlyTheSorryBox) {
  // The simulator has to change its PBX before the session reads it. read_session also checks that
  // the read succeeded, so the sorry box comes from the kind of PBX and not from a failed job.
  sim_do("load " + fixture_pool_file("isdn_pbx"));
  const std::string sid = read_session();
  EXPECT_NE(last.body.find("cannot be set up here"), std::string::npos) << last.body;
  for (const char* name : {"pool_pbx_send", "pool_revert", "cfg_15_0_0", "cfg_15_0_1"})
    EXPECT_FALSE(has_name(last.body, name)) << name;
}

TEST_F(Miniset, OtherUsersSeeNoSetUp) {
  const std::string sid = session_of_user("anna");
  mini(sid);
  EXPECT_NE(last.body.find("Only an administrator"), std::string::npos) << last.body;
  EXPECT_FALSE(has_name(last.body, "pool_load_force"));
  // Leaving out the button is not enough: this post asks for the read page by name and must still
  // end on top.
  send_mini(sid, "jump_page=page_pool_pbx_recv");
  EXPECT_EQ(field(last.body, "cur_page"), "top");
}

TEST_F(Miniset, OneSessionPoolSharedWithNvcfgAndRemovedWithTheSession) {
  // Both orders are run, because whichever application opens first makes the pool and the other
  // has to find it. Comparing the pointers shows that it is the same object and not an equal copy.
  for (bool mini_first : {true, false}) {
    SCOPED_TRACE(mini_first);
    const std::string sid = session_of_user("admin");
    if (mini_first)
      mini(sid);
    else
      page(sid);
    cfg_pool* pool = pool_of(sid);
    ASSERT_TRUE(pool);
    if (mini_first)
      page(sid);
    else
      mini(sid);
    EXPECT_EQ(pool_of(sid), pool) << "found, not made again";
    // Either navigator's end leaves the pool to the other.
    ASSERT_TRUE(nv::session_remove_task(*session(sid), mini_first ? "miniset" : "nvcfg"));
    EXPECT_EQ(pool_of(sid), pool);
    EXPECT_EQ((mini_first ? page(sid) : mini(sid)).status, 200);
    EXPECT_EQ(pool_of(sid), pool);
    ASSERT_TRUE(nv::session_remove(*sessions, sid));
    EXPECT_EQ(pool_of(sid), nullptr) << "removed with the session";
  }
}

TEST_F(Miniset, DamagedPoolDownloadsWithoutNvcfg) {
  const std::string sid = session_of_user("admin");
  const std::string anna = session_of_user("anna");
  // Both users get a damaged pool, so that anna's page without a link is due to her rights and not
  // to an intact pool. range_ok = 0 marks the damage; the path and line set here are what the page
  // reports.
  for (const std::string& s : {sid, anna}) {
    mini(s);
    cfg_pool* pool = pool_of(s);
    ASSERT_TRUE(pool && cfgtest::fixture_build(pool, "simple_pbx"));
    pool->range_ok = 0;
    pool->range_path = "server/pbxmodel/pbx_info.cpp";
    pool->range_line = 42;
  }
  const std::string link = "/download?NVSID=" + sid +
                           "&page=page_pool_save_as&filename=integrity_error.nvf&mimetype=application/octet-stream";
  reply r = mini(sid);
  EXPECT_EQ(field(r.body, "cur_page"), "data_integrity");
  EXPECT_NE(r.body.find("pbx_info.cpp"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("line: 42"), std::string::npos);
  // The link stands in HTML, so each & must appear as &amp;. In the default replacement format of
  // regex_replace a bare & is literal text.
  EXPECT_NE(r.body.find(std::regex_replace(link, std::regex("&"), "&amp;")), std::string::npos) << r.body;
  EXPECT_TRUE(has_name(r.body, "ie_recover"));
  EXPECT_EQ(std::string(session(sid)->variables.get_or_empty("dl_for_task")), "miniset");
  reply file = get(link);
  ASSERT_EQ(file.status, 200) << file.head;
  EXPECT_NE(file.header("Content-disposition").find("integrity_error.nvf"), std::string::npos) << file.head;
  std::string saved;
  {
    const std::string path = (dir / "expected.nvf").string();
    // Saves the same pool directly, so the download can be compared with it byte for byte.
    ASSERT_EQ(cfgp_save_file(pool_of(sid), path.c_str()), 1);
    saved = nvtest::read_file(path);
  }
  EXPECT_EQ(file.body, saved) << "the pool file of the damaged pool";
  // A jump never reaches the producer's page; another user has no download.
  send_mini(sid, "jump_page=page_pool_save_as");
  EXPECT_NE(field(last.body, "cur_page"), "page_pool_save_as");
  reply other = mini(anna);
  EXPECT_EQ(other.body.find("/download?"), std::string::npos);
  EXPECT_EQ(get("/download?NVSID=" + anna +
                "&page=page_pool_save_as&filename=integrity_error.nvf&mimetype=application/octet-stream")
                .status,
            404);
}

TEST_F(Miniset, FramerSwitchReturnsToTheMiniPage) {
  const std::string sid = session_of_user("admin");
  mini(sid);
  std::smatch m;
  // Finds the first switch that is off and can be clicked, for example dev_1_a with an empty value
  // and a submit link. Its name is then posted with 1.
  ASSERT_TRUE(
      std::regex_search(last.body, m, std::regex("name=\"(dev_\\d+_[ap])\" value=\"\"><a href=\"javascript:do_submit")))
      << last.body;
  send_mini(sid, m[1].str() + "=1");
  nv::session_object* s = session(sid);
  ASSERT_TRUE(s);
  EXPECT_GT(s->variables.get_int("num_jobs"), 0) << last.body;
  EXPECT_EQ(std::string(s->variables.get_or_empty("return_page")), "top");
  // rfind from position 0 tests only for a prefix, so the session id that may follow the path does
  // not matter.
  EXPECT_EQ(std::string(s->variables.get_or_empty("return")).rfind("/miniset", 0), 0u)
      << s->variables.get_or_empty("return");
}

// Without "variant:mini" the URL map declares no "/miniset".
class MinisetSwitch : public NvcfgRig {};

TEST_F(MinisetSwitch, OnlyWithTheSetting) {
  nv::settings_set("variant:mini", "0");
  // The setting takes effect when the map is declared, so each change of it is followed by a new
  // declaration. With "0" the path answers 404; with "1" a request without a session gets 200 and
  // the way to the login.
  ASSERT_EQ(nv::url_map_declare(11), 0);
  EXPECT_EQ(get("/miniset").status, 404);
  nv::settings_set("variant:mini", "1");
  ASSERT_EQ(nv::url_map_declare(11), 0);
  reply r = get("/miniset");
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("/login"), std::string::npos) << "the login redirect";
  nv::settings_set("variant:mini", "0");
}

}  // namespace
