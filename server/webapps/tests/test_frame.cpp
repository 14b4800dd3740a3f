// The frame of the web applications, the login and the menu, served by the
// real agents over HTTP: login redirects, the login form and its redirect
// targets, the first password of a new installation's administrator, the
// menu's buttons by rights and switches, and the URL map.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <regex>
#include <string>
#include <thread>

#include "platform/smt/smt.h"
#include "server/core/session_manager.h"
#include "server/core/users.h"
#include "server/webapps/tests/web_kernel.h"
#include "server/webapps/url_map.h"
#include "server/webapps/webapps.h"
#include "server/webapps/wsx_frame.h"
#include "server/webui/html_node.h"
#include "server/webui/navigator.h"
#include "server/webui/visual_object.h"
#include "server/webui/web_form.h"

using namespace nv;
using namespace webtest;

namespace {

class WebFrame : public WebKernel {
 protected:
  std::string ini() override { return ini_text; }
  void declare() override {
    ASSERT_EQ(wsx_glossary(), 0);
    ASSERT_EQ(wsx_menu(), 0);
    ASSERT_EQ(wsx_login(), 0);
    add_user("anna", "secret");
  }
  std::string ini_text = "[variant]\nlng=en\n";
};

const char* const no_cache[] = {"Pragma: no-cache", "Cache-Control: no-cache, must-revalidate",
                                "Expires: Mon, 26 Jul 1997 05:00:00 GMT"};

const char* const invalid_text = "The user name or the password is wrong.";

void expect_page_headers(const reply& r, const std::string& what) {
  EXPECT_EQ(r.status, 200) << what;
  for (const char* line : no_cache) EXPECT_TRUE(r.has_header(line)) << what << ": " << line << "\n" << r.head;
  EXPECT_TRUE(r.has_header("Content-Type: text/html; charset=iso-8859-15")) << what << "\n" << r.head;
}

// A page application without a valid login answers the auto-submitting
// form to "/login" with its own path as "return" and no session id; a
// session whose login no longer holds is removed first.
TEST_F(WebFrame, LoginRedirectWithoutValidLogin) {
  std::string sid = session_of("anna", "secret");
  ASSERT_EQ(sid.size(), 32u);
  for (const std::string& path :
       {std::string("/glossary"), std::string("/glossary?NVSID=12345678901234567890123456789012"), std::string("/menu"),
        std::string("/menu?NVSID=1")}) {
    reply r = get(path);
    expect_page_headers(r, path);
    EXPECT_EQ(action(r.body), "/login") << path;
    EXPECT_NE(r.body.find("onload=\"auto_submit(500)\""), std::string::npos) << path;
    EXPECT_EQ(field(r.body, "dummy"), "") << path;
    EXPECT_EQ(field(r.body, "return"), path.substr(0, path.find('?'))) << path;
    EXPECT_EQ(r.body.find("NVSID"), std::string::npos) << path;
  }
  // The password changed: the old session is dropped before the redirect.
  user_set_password(*user_list_find(*users, "anna"), "changed");
  reply r = get("/glossary?NVSID=" + sid);
  EXPECT_EQ(field(r.body, "return"), "/glossary");
  EXPECT_EQ(session_find(*sessions, sid), nullptr);
}

TEST_F(WebFrame, LoginFormAndItsOutcomes) {
  // No id: a new session and the form, whose fields take 32 characters.
  reply form = get("/login");
  expect_page_headers(form, "/login");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(form.body, m, std::regex("action=\"/login\\?NVSID=([0-9]{32})\""))) << form.body;
  EXPECT_NE(session_find(*sessions, m[1].str()), nullptr);
  EXPECT_NE(form.body.find("name=\"user\""), std::string::npos);
  EXPECT_NE(form.body.find("type=\"password\""), std::string::npos);
  EXPECT_NE(form.body.find("maxlength=\"32\""), std::string::npos);
  EXPECT_EQ(form.body.find(invalid_text), std::string::npos);
  // A wrong password: the form again, empty, under the "text_invalid" box.
  reply wrong = login("anna", "nope");
  EXPECT_NE(wrong.body.find(invalid_text), std::string::npos) << wrong.body;
  EXPECT_EQ(wrong.body.find("nope"), std::string::npos);
  // A stale id: a new session and the page "invalid" with its way back.
  reply stale = get("/login?NVSID=99999999999999999999999999999999");
  EXPECT_NE(stale.body.find("Your session is no longer valid."), std::string::npos) << stale.body;
  EXPECT_NE(stale.body.find("Go to the start page"), std::string::npos);
  EXPECT_EQ(action(stale.body).find("99999999"), std::string::npos);
  // The right password: on to the menu with the session id.
  reply ok = login("anna", "secret");
  EXPECT_TRUE(std::regex_match(action(ok.body), std::regex("/menu\\?NVSID=[0-9]{32}"))) << ok.body;
  EXPECT_EQ(ok.body.find("secret"), std::string::npos);
}

// A session that has not logged in keeps its login form without widgets
// between requests (a flood of forms costs their sessions only); the form
// is built again for its post, so a wrong password and then the right one,
// each posted from the page before, end at the menu in that session.
TEST_F(WebFrame, LoginFormKeepsNoWidgetsBetweenRequests) {
  auto widgets_of = [&](const std::string& sid) -> std::size_t {
    session_object* s = session_find(*sessions, sid);
    auto* nav = s ? static_cast<navigator*>(session_get_task(*s, "login", 1)) : nullptr;
    return nav ? nav->form->widgets.size() : 9999;
  };
  auto sid_of = [](const std::string& url) { return url.substr(url.find("NVSID=") + 6, 32); };
  reply form = get("/login");
  const std::string sid = sid_of(action(form.body));
  EXPECT_EQ(widgets_of(sid), 0u);
  reply wrong =
      post(action(form.body), "cur_page=top&post_cookie=" + field(form.body, "post_cookie") + "&user=anna&pw=nope");
  EXPECT_NE(wrong.body.find(invalid_text), std::string::npos) << wrong.body;
  EXPECT_EQ(sid_of(action(wrong.body)), sid);
  EXPECT_EQ(widgets_of(sid), 0u);
  reply ok =
      post(action(wrong.body), "cur_page=top&post_cookie=" + field(wrong.body, "post_cookie") + "&user=anna&pw=secret");
  EXPECT_TRUE(std::regex_match(action(ok.body), std::regex("/menu\\?NVSID=[0-9]{32}"))) << ok.body;
}

// "return" is a local path of a registered application, else "/menu"; the
// session id joins it with "?" or "&".
TEST_F(WebFrame, ReturnTargets) {
  struct Case {
    const char* ret;
    const char* target;
  } cases[] = {
      {"/nvcfg", "/nvcfg?NVSID="},           {"/glossary", "/glossary?NVSID="},
      {"/menu?x=1", "/menu?x=1&NVSID="},     {"", "/menu?NVSID="},
      {"http://elsewhere/", "/menu?NVSID="}, {"//elsewhere", "/menu?NVSID="},
      {"javascript:x", "/menu?NVSID="},      {"/nvcfg?a=\"><b>", "/nvcfg?NVSID="},
      {"/menu?x='", "/menu?NVSID="},         {"/<script>", "/menu?NVSID="},
      {"/unknown", "/menu?NVSID="},          {"/nvcfg/../x", "/menu?NVSID="},
  };
  for (const Case& c : cases) {
    reply r = login("anna", "secret", c.ret);
    std::string target = action(r.body);
    EXPECT_EQ(target.substr(0, target.size() - 32), c.target) << c.ret << "\n" << r.body;
    EXPECT_EQ(r.body.find("<b>"), std::string::npos) << c.ret;
    EXPECT_EQ(r.body.find("<script>"), std::string::npos) << c.ret;
  }
  EXPECT_EQ(wsx_url_with_session("/a", "1"), "/a?NVSID=1");
  EXPECT_EQ(wsx_url_with_session("/a?b=2", "1"), "/a?b=2&NVSID=1");
}

// Only the administrator that the start-up created for a new installation
// sets its first password at the login; any other account without a
// password never logs in.
TEST_F(WebFrame, FirstPasswordOfTheNewAdministrator) {
  user_list_add(*users, "admin", "Administrator")->rights.set("admin", "1");
  user_list_add(*users, "nopw", nullptr);
  reply other = login("nopw", "");
  EXPECT_NE(other.body.find(invalid_text), std::string::npos);
  EXPECT_EQ(other.body.find("name=\"pw_new\""), std::string::npos);
  // Not marked as the first-use account: refused like any other.
  EXPECT_NE(login("admin", "").body.find(invalid_text), std::string::npos);

  users->first_use_account = "admin";
  reply asked = login("admin", "");
  EXPECT_EQ(asked.body.find(invalid_text), std::string::npos) << asked.body;
  EXPECT_NE(asked.body.find("name=\"pw_new\""), std::string::npos) << asked.body;
  EXPECT_NE(asked.body.find("name=\"pw_repeat\""), std::string::npos);
  auto set = [&](const reply& page, const char* a, const char* b) {
    return post(action(page.body),
                "cur_page=top&post_cookie=" + field(page.body, "post_cookie") + "&pw_new=" + a + "&pw_repeat=" + b);
  };
  reply differ = set(asked, "first1", "first2");
  EXPECT_NE(differ.body.find("The two passwords are empty or differ."), std::string::npos) << differ.body;
  EXPECT_TRUE(user_list_needs_first_password(*users, "admin"));
  reply done = set(differ, "first1", "first1");
  EXPECT_TRUE(std::regex_match(action(done.body), std::regex("/menu\\?NVSID=[0-9]{32}"))) << done.body;
  EXPECT_FALSE(user_list_needs_first_password(*users, "admin"));
  EXPECT_NE(read_file(dir / "users.xml").find("password_hash"), std::string::npos);
  EXPECT_EQ(read_file(dir / "users.xml").find("first1"), std::string::npos);
  // From now on the password is checked like any other.
  EXPECT_NE(login("admin", "").body.find(invalid_text), std::string::npos);
  EXPECT_TRUE(std::regex_match(action(login("admin", "first1").body), std::regex("/menu\\?NVSID=[0-9]{32}")));
}

// The menu's buttons by the user's rights and the application switches.
TEST_F(WebFrame, MenuButtonsByRightsAndSwitches) {
  add_user("biller", "pw")->rights.set("bill", "1");
  add_user("manager", "pw")->rights.set("user", "1");
  add_user("boss", "pw")->rights.set("admin", "1");
  add_user("plain", "pw");
  const char* const all[] = {"app_nvcfg",   "app_nvbill",   "app_phone", "app_bill",
                             "app_contact", "app_settings", "app_login"};
  struct Case {
    const char* user;  // null: a session without a login
    const char* switches;
    const char* expected;
  } cases[] = {
      {"plain", "", "app_nvcfg app_login"},
      {"plain", "app:bill=1 app:bill_n=1 app:phone=1 app:contact=1", "app_nvcfg app_phone app_contact app_login"},
      {"biller", "app:bill=1 app:bill_n=1", "app_nvcfg app_nvbill app_bill app_login"},
      {"biller", "", "app_nvcfg app_login"},
      {"manager", "", "app_nvcfg app_settings app_login"},
      {"boss", "app:bill=1 app:bill_n=1 app:phone=1 app:contact=1",
       "app_nvcfg app_nvbill app_phone app_bill app_contact app_settings app_login"},
      {"boss", "variant:usermanager=0", "app_nvcfg app_settings"},
      {nullptr, "app:phone=1 app:contact=1 app:bill=1", "app_nvcfg app_phone app_contact app_login"},
  };
  for (const Case& c : cases) {
    for (const char* key : {"app:bill", "app:bill_n", "app:phone", "app:contact", "variant:usermanager"})
      settings_set(key, std::string(key) == "variant:usermanager" ? "1" : "0");
    std::istringstream sw(c.switches);
    for (std::string pair; sw >> pair;) settings_set(pair.substr(0, pair.find('=')), pair.substr(pair.find('=') + 1));
    std::string sid;
    if (c.user) {
      sid = session_of(c.user, "pw");
    } else {
      sid = session_create(*sessions)->id;
    }
    reply menu = get("/menu?NVSID=" + sid);
    expect_page_headers(menu, c.switches);
    std::string shown;
    for (const char* name : all)
      if (menu.body.find("name=\"" + std::string(name) + "\"") != std::string::npos)
        (shown += shown.empty() ? "" : " ") += name;
    EXPECT_EQ(shown, c.expected) << (c.user ? c.user : "(session only)") << " " << c.switches;
    EXPECT_NE(menu.body.find("Norvia Server Version 3.3.20"), std::string::npos);
    EXPECT_NE(menu.body.find(std::string("SQLite Version ") + sqlite3_libversion()), std::string::npos);
    EXPECT_NE(menu.body.find("<a href=\"/license_smt.txt\" target=\"license\">license.txt (SMT)</a>"),
              std::string::npos);
  }
}

// The menu's contact button carries the text of "app_phone" and its own
// image; its targets end in the session id.
TEST_F(WebFrame, MenuButtonTargets) {
  settings_set("app:contact", "1");
  std::string sid = session_of("anna", "secret");
  reply menu = get("/menu?NVSID=" + sid);
  EXPECT_NE(menu.body.find("/images/app_contact_off.gif"), std::string::npos);
  EXPECT_EQ(menu.body.find("name=\"app_settings\""), std::string::npos);
  // A click on the configuration button forwards to its target.
  reply click =
      post("/menu?NVSID=" + sid, "cur_page=top&post_cookie=" + field(menu.body, "post_cookie") + "&app_nvcfg=1");
  EXPECT_EQ(action(click.body), "/nvcfg?NVSID=" + sid) << click.body;
}

// An application that serves ajax answers an ajax post with the ajax reply
// (with the no-cache lines); the login and the menu answer with the page.
TEST_F(WebFrame, AjaxRepliesAndFullPages) {
  static const wsx_app app{.name = "ajaxtest", .tables = {}, .ajax = true, .build_tree = [](request_ctx* ctx) {
                             navigator_add_page(ctx->nav, navigator_page_new("top", "top", "t", nullptr, nullptr, 0));
                           }};
  ASSERT_EQ(wsx_app_declare(app), 0);
  smt_kernel_run_until_idle();
  std::string sid = session_of("anna", "secret");
  reply page = get("/ajaxtest?NVSID=" + sid);
  EXPECT_NE(page.body.find("<html>"), std::string::npos);
  const std::string ajax = "-H 'Content-Type: application/iajax'";
  std::string fields = "post_cookie=" + field(page.body, "post_cookie") + "&ajax_c=x";
  reply update = post("/ajaxtest?NVSID=" + sid, fields, ajax);
  expect_page_headers(update, "ajax reply");
  EXPECT_EQ(update.body.find("<html>"), std::string::npos) << update.body;
  for (const std::string& path : {"/menu?NVSID=" + sid, "/login?NVSID=" + sid}) {
    reply full = post(path, "x=1", ajax);
    expect_page_headers(full, path);
    EXPECT_NE(full.body.find("<html>"), std::string::npos) << path;
  }
}

// A page's element tree is written out on the HTTP server's I/O thread,
// not on the kernel's (here the test's), and arrives whole: a large page
// does not hold call events up while it is written.
std::atomic<bool> g_written_on_kernel{true};
std::thread::id g_kernel_id;

void marker_render(const html_node& node, safe_string& out) {
  g_written_on_kernel = std::this_thread::get_id() == g_kernel_id;
  html_node_render_default(node, out);
}

TEST_F(WebFrame, PagesAreWrittenOffTheKernelThread) {
  g_kernel_id = std::this_thread::get_id();
  static const wsx_app app{.name = "writetest", .tables = {}, .build_tree = [](request_ctx* ctx) {
                             navigator_add_page(
                                 ctx->nav, navigator_page_new(
                                               "top", "top", "t", nullptr,
                                               [](navigator_page*, web_form* form) {
                                                 auto node = html_node_new("div", nullptr, nullptr, 1);
                                                 node->render = marker_render;
                                                 for (int i = 0; i < 20000; ++i)
                                                   html_node_add_child(
                                                       *node, html_text_span(nullptr, "row " + std::to_string(i)));
                                                 form_add_widget(form, visual_html_new(form, nullptr, std::move(node)));
                                                 return 1;
                                               },
                                               0));
                           }};
  ASSERT_EQ(wsx_app_declare(app), 0);
  smt_kernel_run_until_idle();
  reply page = get("/writetest?NVSID=" + session_of("anna", "secret"));
  expect_page_headers(page, "page");
  EXPECT_NE(page.body.find("<div>row 0row 1row 2"), std::string::npos);
  EXPECT_NE(page.body.find("row 19998row 19999</div>"), std::string::npos);
  EXPECT_NE(page.body.find("</html>"), std::string::npos);
  EXPECT_FALSE(g_written_on_kernel);
}

// Declaring twice changes nothing; the map's switches and their defaults.
TEST_F(WebFrame, DeclarationAndUrlMap) {
  ASSERT_EQ(wsx_menu(), 0);
  EXPECT_EQ(smt_agent_find("wsx_menu")->threads.size(), 1u);
  auto row = [](const char* path) {
    for (const url_map_row& r : url_map())
      if (std::string(r.path) == path) return r;
    return url_map_row{};
  };
  EXPECT_STREQ(row("soap").setting, "variant:soap");
  EXPECT_STREQ(row("soap").fallback, "1");
  EXPECT_STREQ(row("bill").setting, "app:bill_n");
  EXPECT_STREQ(row("bill").fallback, "0");
  EXPECT_EQ(row("glossary").setting, nullptr);
  std::string order;
  for (const url_map_row& r : url_map()) order += std::string(r.path) + " ";
  EXPECT_EQ(order, "glossary download menu nvcfg miniset login settings print job bill contact rpc soap ");
  EXPECT_TRUE(url_map_has_path("pdfprint"));
  EXPECT_FALSE(url_map_has_path("uitest"));
}

class WebFrameSoapOff : public WebFrame {
 protected:
  WebFrameSoapOff() { ini_text = "[variant]\nlng=en\nsoap=0\n"; }
};

// With "variant:soap" missing the SOAP row is declared, with "0" it is not;
// "app:bill_n" missing leaves the bill row out.
TEST_F(WebFrame, UrlMapSwitchesByDefault) {
  EXPECT_EQ(url_map_declare(19), 0);
  EXPECT_NE(smt_agent_find("wsx_soap"), nullptr);
  EXPECT_EQ(url_map_declare(16), 0);
  EXPECT_EQ(smt_agent_find("wsx_bill"), nullptr);
}

TEST_F(WebFrameSoapOff, UrlMapSwitchOff) {
  EXPECT_EQ(url_map_declare(19), 0);
  EXPECT_EQ(smt_agent_find("wsx_soap"), nullptr);
}

}  // namespace
