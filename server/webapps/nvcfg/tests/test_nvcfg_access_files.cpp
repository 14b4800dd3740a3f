// The configuration application over HTTP: what a personal user gets and
// may not reach, posts outside a page's lists, and the file pages (upload,
// load, save as, the downloads).
#include <cctype>
#include <cstdio>
#include <fstream>

#include "server/cfgpages/cfg_ascii_dump.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/webapps/nvcfg/tests/nvcfg_rig.h"
#include "server/webui/navigator.h"

using namespace nvcfgtest;

namespace {

class NvcfgAccess : public NvcfgRig {};

TEST_F(NvcfgAccess, PersonalUserReadsAtOnceAndReachesNoPoolPage) {
  const std::string sid = session_of_user("anna");
  reply first = page(sid);
  // Straight on to the job page, which reads the PBX.
  EXPECT_NE(first.body.find("/job?NVSID=" + sid), std::string::npos) << first.body;
  ASSERT_TRUE(follow_job(sid));
  EXPECT_TRUE(job_ok);
  ASSERT_TRUE(pool_of(sid) && pool_of(sid)->loaded);
  EXPECT_FALSE(has_name(last.body, "pool_pbx_recv"));
  EXPECT_FALSE(has_name(last.body, "pool_load"));
  EXPECT_FALSE(has_name(last.body, "pool_save_as"));
  for (const char* target :
       {"page_pool_save_as", "page_pool_load", "page_pool_new", "profi_clip_no_screening_numbers"}) {
    send_form(sid, std::string("jump_page=") + target);
    EXPECT_NE(field(last.body, "cur_page"), target) << target;
  }
  reply dl =
      get("/download?NVSID=" + sid + "&page=page_pool_save_as&filename=export.nvf&mimetype=application/octet-stream");
  EXPECT_EQ(dl.status, 404) << dl.head;
}

TEST_F(NvcfgAccess, APostOutsideAListChangesNothingAndSendsNothing) {
  const std::string sid = session_of_user("admin");
  page(sid);
  send_form(sid, "pool_pbx_recv=1");
  send_form(sid, "pool_load_force=1");
  ASSERT_TRUE(follow_job(sid));
  const std::string before = sim->command("get 11 8 21");
  send_form(sid, "jump_page=profi_clip_no_screening_numbers");
  ASSERT_TRUE(has_name(last.body, "cfg_11_8_21")) << last.body;
  send_form(sid, "cfg_11_8_21=77");
  EXPECT_EQ(button_class(last.body, "pool_pbx_send"), "toolbtn") << "nothing pending";
  sim_do("clear log");
  send_form(sid, "pool_pbx_send=1");
  ASSERT_TRUE(follow_job(sid));
  EXPECT_EQ(sim->command("get 11 8 21"), before);
  int frames = 0;
  for (const auto& e : sim->log().snapshot()) frames += e.kind == 'F';
  EXPECT_EQ(frames, 0) << "no frame reached the PBX";
}

// One account opening /nvcfg in session after session holds only a few
// pool copies: its least recently used session ends; another account's
// session keeps its pool.
TEST_F(NvcfgAccess, OneAccountsSessionPoolsAreBounded) {
  const std::string other = session_of_user("anna");
  page(other);
  ASSERT_TRUE(pool_of(other));
  std::vector<std::string> sids;
  for (int i = 0; i < 12; ++i) {
    sids.push_back(session_of_user("admin"));
    EXPECT_EQ(page(sids.back()).status, 200);
    ASSERT_TRUE(pool_of(sids.back())) << i;
  }
  for (std::size_t i = 0; i < sids.size(); ++i) {
    const bool kept = i + 4 >= sids.size();
    EXPECT_EQ(pool_of(sids[i]) != nullptr, kept) << i;
    EXPECT_EQ(session(sids[i]) != nullptr, kept) << i;
  }
  EXPECT_TRUE(pool_of(other));
  // The session used last stays even when it is the oldest.
  page(sids[8]);
  sids.push_back(session_of_user("admin"));
  page(sids.back());
  EXPECT_TRUE(session(sids[8]));
  EXPECT_FALSE(session(sids[9]));
}

// A personal user (own diversions, telephone options, phone book, timers,
// call variants and keys; no configuration right) on the server's loaded
// copy of the configuration.
class NvcfgPersonal : public NvcfgRig {
 protected:
  void declare() override {
    NvcfgRig::declare();
    nv::user_object* u = add_user("petra", "secret");
    for (const char* right : {"pd", "ps", "pb", "tmr", "vxp", "pk"}) u->rights.set(right, "1");
    u->rights.set("phone", "#11#");
  }
  // An administrator's read leaves the server's own copy loaded.
  const cfg_pool* read_local() {
    const std::string admin = session_of_user("admin");
    page(admin);
    send_form(admin, "pool_pbx_recv=1");
    send_form(admin, "pool_load_force=1");
    EXPECT_TRUE(follow_job(admin));
    const cfg_pool* local = cfgp_registry_find(nv::server().pools, "local");
    EXPECT_TRUE(local && local->loaded);
    return local;
  }
  // The session's pool reads the server's copy: its elements, its PBX
  // information and both dictionaries, none of its own.
  static bool reads(const cfg_pool* pool, const cfg_pool* local) {
    return pool && pool->elements == local->elements && pbx_info_get(pool) &&
           pbx_info_get(pool) == pbx_info_get(local) && &pool->features.list() == &local->features.list() &&
           &pool->counts.list() == &local->counts.list();
  }
};

constexpr const char* personal_pages[] = {"personal_diversions", "personal_phone_options", "personal_phonebook",
                                          "personal_timer",      "personal_vxp",           "personal_systel_keys"};

TEST_F(NvcfgPersonal, VisitsOfEveryPageKeepNoPoolOfTheirOwn) {
  const cfg_pool* local = read_local();
  ASSERT_TRUE(local);
  const std::string sid = session_of_user("petra");
  page(sid);
  ASSERT_EQ(field(last.body, "cur_page"), "top") << "no read: the session starts on the server's copy";
  EXPECT_TRUE(reads(pool_of(sid), local));
  for (const char* target : personal_pages) {
    send_form(sid, std::string("jump_page=") + target);
    ASSERT_EQ(field(last.body, "cur_page"), target) << last.body;
    EXPECT_TRUE(reads(pool_of(sid), local)) << target;
    page(sid);
    EXPECT_TRUE(reads(pool_of(sid), local)) << target << ", shown again";
  }
}

// A change gives the session a pool of its own: another session of the same
// user and the server's copy keep the old value until the change is sent,
// and the send brings it to the PBX.
TEST_F(NvcfgPersonal, AChangeStaysTheSessionsOwnUntilItIsSent) {
  const cfg_pool* local = read_local();
  ASSERT_TRUE(local);
  // The calls the own extension records (module 10, element 5): a list.
  auto shown = [&](const std::string& id) {
    page(id);
    send_form(id, "jump_page=personal_phone_options");
    std::smatch m;
    const std::regex re(
        "name=\"cfg_10_5_0\"[^>]*>(?:<option[^>]*>[^<]*</option>)*?<option value=\"([0-9]+)\" selected>");
    return std::regex_search(last.body, m, re) ? m[1].str() : std::string("<none>");
  };
  const std::string other = session_of_user("petra");
  const std::string sid = session_of_user("petra");
  const std::string before = shown(other);
  ASSERT_EQ(shown(sid), before);
  uint8_t kept = 0;
  cfgp_get_byte(local, 10, 5, 0, kept, 0);
  ASSERT_EQ(std::to_string(kept), before);
  const std::string changed = before == "2" ? "1" : "2";
  send_form(sid, "cfg_10_5_0=" + changed);
  EXPECT_EQ(button_class(last.body, "pool_pbx_send"), "toolbtn@color:blue") << "waiting to be sent";
  EXPECT_FALSE(reads(pool_of(sid), local));
  EXPECT_EQ(shown(sid), changed);
  EXPECT_EQ(shown(other), before);
  EXPECT_TRUE(reads(pool_of(other), local));
  cfgp_get_byte(local, 10, 5, 0, kept, 0);
  EXPECT_EQ(std::to_string(kept), before);

  page(sid);
  send_form(sid, "pool_pbx_send=1");
  ASSERT_TRUE(follow_job(sid));
  EXPECT_TRUE(job_ok);
  std::string hex;
  for (char c : sim->command("get 10 5 0"))
    if (std::isxdigit(static_cast<unsigned char>(c)))
      hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(hex.substr(0, 2), "0" + changed) << hex;
}

class NvcfgFilePages : public NvcfgRig {
 protected:
  void open_as_admin() {
    sid = session_of_user("admin");
    page(sid);
  }
  void upload(const std::string& path) { upload_file(sid, path, "application/nvf"); }
  std::string dump_of_file(const std::string& path) {
    cfg_pool* p = cfgp_new("read", "test");
    EXPECT_EQ(cfgp_load_file(p, path.c_str()), 1) << path;
    std::string d = cfg_ascii_dump(p);
    cfgp_free(p);
    return d;
  }
  nv::navigator* nav_of(const std::string& id) {
    return static_cast<nv::navigator*>(nv::session_get_task(*session(id), "nvcfg", 1));
  }
  std::string sid;
};

TEST_F(NvcfgFilePages, AnUploadNoJobTookIsRemovedWithTheSession) {
  open_as_admin();
  send_form(sid, "pool_load=1");
  upload(fixture_file);
  ASSERT_TRUE(session(sid)->variables.contains("job1"));
  std::string path;
  for (const auto& e : fs::directory_iterator(dir / "tmp"))
    if (e.path().filename().string().starts_with("nvcfg_upload_")) path = e.path().string();
  ASSERT_FALSE(path.empty()) << "the upload waits for its job";
  ASSERT_TRUE(nv::session_remove(*sessions, sid));
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(NvcfgFilePages, UploadLoadSaveAsDownloadAndLoadAgain) {
  open_as_admin();
  send_form(sid, "pool_load=1");
  ASSERT_EQ(field(last.body, "cur_page"), "page_pool_load") << last.body;
  upload(fixture_file);
  ASSERT_TRUE(follow_job(sid)) << last.body;
  EXPECT_TRUE(job_ok);
  cfg_pool* pool = pool_of(sid);
  ASSERT_TRUE(pool && pool->loaded);
  EXPECT_EQ(pool->origin_kind, ORIGIN_UNKNOWN) << "an upload's origin is unknown";
  // The title says where the pool came from.
  EXPECT_NE(last.body.find("<title>Uploaded file " + fs::path(fixture_file).filename().string()), std::string::npos)
      << last.body.substr(0, 600);
  const std::string uploaded = cfg_ascii_dump(pool);
  // No upload file is left behind once the job opened it.
  int left = 0;
  for (const auto& e : fs::directory_iterator(dir / "tmp"))
    left += e.path().filename().string().starts_with("nvcfg_upload_");
  EXPECT_EQ(left, 0);
  // Save as: a path is refused with a message and no job; a name is saved.
  send_form(sid, "pool_save_as=1");
  ASSERT_EQ(field(last.body, "cur_page"), "page_pool_save_as") << last.body;
  for (const char* bad : {"../../nvsock.ini", "/tmp/x", "a/b", ""}) {
    send_form(sid, std::string("fn=") + url_encode(bad) + "&ok=1");
    EXPECT_EQ(field(last.body, "cur_page"), "page_pool_save_as") << bad;
    EXPECT_FALSE(session(sid)->variables.contains("num_jobs")) << bad;
    EXPECT_NE(last.body.find("Not a file name"), std::string::npos) << bad;
  }
  EXPECT_FALSE(fs::exists(dir / "nvsock.ini.nvf"));
  send_form(sid, "fn=backup&ok=1");
  ASSERT_TRUE(follow_job(sid));
  EXPECT_TRUE(job_ok);
  ASSERT_TRUE(fs::exists(dir / "files/backup.nvf"));
  EXPECT_EQ(dump_of_file((dir / "files/backup.nvf").string()), uploaded);
  EXPECT_EQ(pool_of(sid)->origin_kind, ORIGIN_FILE);
  // The downloads: the pool file and its readable dump.
  send_form(sid, "pool_save_as=1");
  reply nvf =
      get("/download?NVSID=" + sid + "&page=page_pool_save_as&filename=export.nvf&mimetype=application/octet-stream");
  ASSERT_EQ(nvf.status, 200);
  EXPECT_EQ(nvf.header("Content-disposition"), "attachment; filename=export.nvf");
  std::ofstream(dir / "export.nvf", std::ios::binary) << nvf.body;
  EXPECT_EQ(dump_of_file((dir / "export.nvf").string()), uploaded);
  reply nvt = get("/download?NVSID=" + sid +
                  "&page=page_pool_save_as&filename=export.nvt&mimetype=application/octet-stream&p1=ascii");
  EXPECT_EQ(nvt.body, uploaded);
  // The file list offers the saved file; a click loads it.
  ASSERT_TRUE(has_name(last.body, "fn_0")) << last.body;
  EXPECT_NE(last.body.find("backup.nvf"), std::string::npos);
  send_form(sid, "pool_load=1");
  send_form(sid, "fn_0=" + url_encode("../modular.nvf"));
  EXPECT_FALSE(session(sid)->variables.contains("num_jobs")) << "a name outside the list loads nothing";
  send_form(sid, "fn_0=backup.nvf");
  ASSERT_TRUE(follow_job(sid));
  EXPECT_TRUE(job_ok);
  EXPECT_EQ(pool_of(sid)->origin, "files/backup.nvf");
  EXPECT_TRUE(has_name(last.body, "pool_save")) << "a pool from a file can be saved";
  // The list row: the file's PBX from its header, its time; delete removes it.
  send_form(sid, "pool_load=1");
  std::smatch row;
  ASSERT_TRUE(std::regex_search(last.body, row, std::regex("name=\"fn_0\"[\\s\\S]*?</tr>"))) << last.body;
  EXPECT_NE(row.str().find("M950"), std::string::npos) << row.str();
  EXPECT_TRUE(std::regex_search(row.str(), std::regex("\\d{2}\\.\\d{2}\\.\\d{4} \\d{2}:\\d{2}:\\d{2}"))) << row.str();
  EXPECT_NE(last.body.find("do_submit_cf(&#39;del_0&#39;"), std::string::npos) << "delete asks first";
  send_form(sid, "del_0=1");
  EXPECT_FALSE(fs::exists(dir / "files/backup.nvf"));
  EXPECT_FALSE(has_name(last.body, "fn_0"));
}

TEST_F(NvcfgFilePages, NewPoolResetsTheVersionAndRefusesACraftedPair) {
  open_as_admin();
  send_form(sid, "pool_new=1");
  ASSERT_EQ(field(last.body, "cur_page"), "page_pool_new") << last.body;
  // Model 1 chosen: the version list follows it, its newest version chosen.
  send_form(sid, "pbx_type=1");
  EXPECT_NE(last.body.find("4.50a"), std::string::npos) << last.body;
  EXPECT_EQ(nav_of(sid)->variables.get_int("pbx_gv"), (67 << 24) | (1 << 16));
  // A pair that is no row of the model's table is refused.
  send_form(sid, "pbx_type=51&pbx_gv=" + std::to_string((45 << 24) | (1 << 16)) + "&pool_create_new=1");
  EXPECT_FALSE(session(sid)->variables.contains("num_jobs"));
  EXPECT_NE(last.body.find("do not belong together"), std::string::npos) << last.body;
  send_form(sid, "pool_create_new=1");
  ASSERT_TRUE(follow_job(sid));
  EXPECT_TRUE(job_ok);
  ASSERT_TRUE(pool_of(sid)->loaded);
  EXPECT_STREQ(pool_of(sid)->model_code, "M950");
  EXPECT_EQ(pool_of(sid)->version, 67);
  EXPECT_NE(last.body.find("<title>New configuration"), std::string::npos) << last.body.substr(0, 600);
}

}  // namespace
