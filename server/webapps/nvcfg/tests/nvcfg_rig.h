// The configuration application in one kernel with the real job engine, the
// framer on the simulated PBX (playing the modular fixture PBX), the job,
// download and configuration applications and the HTTP agent; curl is the
// browser. Sessions are made logged in, as the login leaves them.
#pragma once

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "server/cfgpages/cfg_page_services.h"
#include "server/cfgpages/tests/cfg_fixtures.h"
#include "server/core/core_flags.h"
#include "server/core/session_manager.h"
#include "server/pbxlink/cfg_pool_file.h"
#include "server/pbxlink/job_agent.h"
#include "server/pbxlink/job_cfgpool.h"
#include "server/pbxlink/tests/job_agent_fixture.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_texts.h"
#include "server/webapps/nvcfg/wsx_nvcfg.h"
#include "server/webapps/tests/web_kernel.h"
#include "server/webapps/webapps.h"
#include "server/webui/web_form.h"

namespace nvcfgtest {

using namespace webtest;

class NvcfgRig : public WebKernelOn<JobAgents> {
 protected:
  std::string ini() override { return "[variant]\nlng=en\n[path]\nfiles=files\n"; }
  void declare() override {
    nv::text_mode = 0;
    fs::create_directories(dir / "files");
    // Uploads wait in the test's own temporary folder.
    fs::create_directories(dir / "tmp");
    setenv("TMPDIR", (dir / "tmp").c_str(), 1);
    pbx_set_page_services(cfg_page_services());
    ASSERT_EQ(job_cfgpool_init(), 0);
    ASSERT_EQ(nv::wsx_job(), 0);
    ASSERT_EQ(nv::wsx_download(), 0);
    ASSERT_EQ(nv::wsx_nvcfg(), 0);
    nv::user_object* admin = add_user("admin", "secret");
    admin->rights.set("admin", "1");
    add_user("anna", "secret");
    // The simulated PBX plays the fixture (the modular one unless told).
    fixture_file = fixture_pool_file(fixture_name());
    sim_do("load " + fixture_file);
  }
  virtual std::string fixture_name() { return "modular_pbx"; }
  // The fixture PBX written as a pool file into the test's folder.
  std::string fixture_pool_file(const std::string& name) {
    cfg_pool* fixture = cfgp_new("fixture", "test");
    const bool built = name.find('/') == std::string::npos ? cfgtest::fixture_build(fixture, name)
                                                           : cfg_fixture_read(fixture, name, nullptr);
    EXPECT_TRUE(built) << name;
    const std::string file = (dir / (fs::path(name).stem().string() + ".nvf")).string();
    EXPECT_EQ(cfgp_save_file(fixture, file.c_str()), 1);
    cfgp_free(fixture);
    return file;
  }
  void TearDown() override {
    unsetenv("TMPDIR");
    WebKernelOn<JobAgents>::TearDown();
    pbx_clear_page_services();
  }

  // A logged-in session of the user.
  std::string session_of_user(const char* user) {
    nv::session_object* s = nv::session_create(*sessions);
    s->variables.set("user", user);
    s->variables.set("password", "secret");
    s->login_user = user;  // its password check passed
    return s->id;
  }
  nv::session_object* session(const std::string& sid) { return nv::session_find(*sessions, sid); }
  cfg_pool* pool_of(const std::string& sid) { return cfgp_registry_find(nv::server().pools, sid.c_str()); }

  reply page(const std::string& sid) { return last = get("/nvcfg?NVSID=" + sid); }
  // Posts the current page's form with the values (URL-encoded already).
  reply send_form(const std::string& sid, const std::string& values) {
    return last = post("/nvcfg?NVSID=" + sid, "cur_page=" + field(last.body, "cur_page") +
                                                  "&post_cookie=" + field(last.body, "post_cookie") + "&" + values);
  }
  // Follows "/job" as the browser's timer does until the job ended, then the
  // job page's way back into the application; false when no job came.
  bool follow_job(const std::string& sid, const std::string& app = "/nvcfg") {
    reply first = get("/job?NVSID=" + sid + "&clicked=&c=1&cancel=0");
    const prop_list_view v{session(sid)};
    const int nr = v.job();
    if (nr < 0) return false;
    if (!smt_kernel_run_until([&] { return finished(nr); }, 10000)) return false;
    const job_record* j = nvjob_find(nr);
    job_ok = j && j->state == JOB_STATE_DONE;
    reply done = get("/job?NVSID=" + sid + "&clicked=&c=2&cancel=0");
    const std::string back = action(done.body);
    if (back.rfind(app, 0) != 0) {
      ADD_FAILURE() << "job page: " << done.body;
      return false;
    }
    last = post(back, "return_page=" + url_encode(field(done.body, "return_page")) +
                          "&return_rebuild=" + field(done.body, "return_rebuild"));
    return true;
  }
  struct prop_list_view {
    nv::session_object* s;
    int job() const {
      return s && s->variables.contains("job_nr") ? static_cast<int>(s->variables.get_int("job_nr")) : -1;
    }
  };
  // The class attribute of the button with that name, or "<none>".
  static std::string button_class(const std::string& html, const std::string& name) {
    std::smatch m;
    std::regex re("name=\"" + name + "\" value=\"\"><button class=\"([^\"]*)\"(?: style=\"([^\"]*)\")?");
    if (!std::regex_search(html, m, re)) return "<none>";
    return m[2].matched ? m[1].str() + "@" + m[2].str() : m[1].str();
  }
  // The post of the upload form of the last page, as the browser sends it.
  reply upload_file(const std::string& sid, const std::string& path, const std::string& type) {
    return last = curl("-F 'post_cookie=" + field_upload(last.body) + "' -F 'userfile=@" + path + ";type=" + type +
                       "' '" + url("/nvcfg?NVSID=" + sid) + "'");
  }
  static std::string field_upload(const std::string& html) {
    std::smatch m;
    std::regex re("<form name=\"upload\"[\\s\\S]*?name=\"post_cookie\" value=\"([0-9]+)\"");
    return std::regex_search(html, m, re) ? m[1].str() : std::string("<none>");
  }
  static bool has_name(const std::string& html, const std::string& name) {
    return html.find("name=\"" + name + "\"") != std::string::npos;
  }

  std::string fixture_file;
  reply last;
  bool job_ok = false;
};

}  // namespace nvcfgtest
