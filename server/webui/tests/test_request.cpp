// The navigator, browser detection and the request cycle's steps on
// decoded requests (no server): decoding, sessions, logins, jumps, post
// cookies, the order of the page cycle's first step and the written page.
#include <gtest/gtest.h>

#include <string>

#include "platform/sfl/sfl_console.h"
#include "server/core/login_limit.h"
#include "server/core/session_manager.h"
#include "server/core/users.h"
#include "server/webui/browser.h"
#include "server/webui/navigator.h"
#include "server/webui/request.h"

using namespace nv;

namespace {

// The table pins the number browser_detect gives each agent string. A later, more specific token
// wins: an agent with both MSIE 6.0 and Opera 8.50 is kind 8, not 40. MSIE 6.0 splits by platform,
// 40 on Windows NT 5.1 and 4 on NT 5.0. Kind 3 covers MSIE 5.5 and also a null agent and curl.
TEST(Browser, KindsOfRealUserAgents) {
  struct Case {
    const char* ua;
    int kind;
  } cases[] = {
      {nullptr, 3},
      {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) HeadlessChrome/120.0.0.0 Safari/537.36",
       1},
      {"Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:121.0) Gecko/20100101 Firefox/121.0", 1},
      {"Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1; SV1)", 40},
      {"Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.0)", 4},
      {"Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 6.0)", 40},
      {"Mozilla/4.0 (compatible; MSIE 5.5; Windows 98)", 3},
      {"Mozilla/4.0 (compatible; MSIE 4.01; Windows 95)", 2},
      {"Mozilla/4.0 (compatible; MSIE 6.0; Windows NT 5.1) Opera 8.50 [en]", 8},
      {"Opera/8.01 (Windows NT 5.1; U; en)", 6},
      {"Opera/9.80 (Windows NT 6.1; U; en) Presto/2.10.229 Version/11.62", 9},
      {"Mozilla/4.0 (compatible; MSIE 6.0; X11; Linux i686) Opera 8.0  [en]", 7},
      {"Mozilla/5.0 (compatible; Konqueror/3.5; Linux) KHTML/3.5.10 (like Gecko)", 5},
      {"Mozilla/5.0 (Macintosh; U; PPC Mac OS X; en) Gecko/20060119 Camino/1.0b2+", 10},
      {"Mozilla/4.8 [en] (X11; U; Linux 2.4.20 i686)", 0},
      {"curl/8.5.0", 3},
  };
  for (const Case& c : cases) EXPECT_EQ(browser_detect(c.ua), c.kind) << (c.ua ? c.ua : "null");
  EXPECT_TRUE(browser_allows_ajax(1));
  EXPECT_FALSE(browser_allows_ajax(4));
  // The switch belongs to the whole process, not to a browser kind: with it off, kind 1 loses ajax
  // too. It has to be turned on again below, or later tests in the same run would see ajax
  // disabled.
  web_set_ajax_enabled(false);
  EXPECT_FALSE(browser_allows_ajax(1));
  web_set_ajax_enabled(true);
  // Engine numbers are a separate, coarser scale than kinds: kind 10 maps to engine 1, kind 40 to
  // 2 and kind 9 to 0, so the two must not be compared with each other.
  EXPECT_EQ(browser_engine(10), 1);
  EXPECT_EQ(browser_engine(40), 2);
  EXPECT_EQ(browser_engine(9), 0);
  EXPECT_TRUE(browser_is_old_opera(8));
  EXPECT_FALSE(browser_not_msie(2));
}

// Availability callback that takes a page out of use: with it set, a direct jump to the page is
// refused and a jump to "@" passes over it.
int available_no(navigator_page*) { return 0; }

// The page is looked up again by name after it was added, so the caller gets the page the
// navigator holds and can set its callbacks, as the test of available pages does.
navigator_page* add(navigator* n, const char* name) {
  navigator_add_page(n, navigator_page_new(name, name, "s", nullptr, nullptr, 0));
  return navigator_find_page(n, name);
}

// A jump takes two steps: navigator_jump checks the target and leaves it in pending,
// navigator_apply_jump makes it the current page and updates the histories. Three separate
// navigators keep the histories of the cases apart.
TEST(Navigator, HistoriesAndJumps) {
  navigator n;
  for (const char* p : {"top", "a", "b", "c", "x", "y"}) add(&n, p);
  // The loop makes eleven jumps, to "b" for even k and to "a" for odd k, so successive targets
  // differ. The back history holds ten entries afterwards.
  for (int k = 0; k < 11; ++k) {
    ASSERT_TRUE(navigator_jump(&n, k % 2 ? "a" : "b", 0));
    navigator_apply_jump(&n);
  }
  EXPECT_EQ(n.history[HISTORY_BACK].size(), 10u);
  // A jump to the page that is already current must not add to the history. After k = 10 that page
  // is "b", and the size has to stay as it was.
  std::size_t before = n.history[HISTORY_BACK].size();
  navigator_jump(&n, *n.current, 0);
  navigator_apply_jump(&n);
  EXPECT_EQ(n.history[HISTORY_BACK].size(), before);

  navigator m;
  for (const char* p : {"A", "B", "C"}) add(&m, p);
  for (const char* p : {"A", "B", "C"}) {
    navigator_jump(&m, p, 0);
    navigator_apply_jump(&m);
  }
  // After A, B and C the back history ends in B. Popping B and jumping with direction -1 leaves C
  // in the forward history; popping C from there and jumping with -1 again puts B back into the
  // back history. The direction is the same both times, so the page left behind goes to the
  // history opposite the one popped.
  auto back = navigator_history_pop(&m, HISTORY_BACK);
  ASSERT_TRUE(back);
  navigator_jump(&m, *back, -1);
  navigator_apply_jump(&m);
  EXPECT_EQ(*m.current, "B");
  EXPECT_EQ(m.history[HISTORY_FORWARD].back(), "C");
  auto fwd = navigator_history_pop(&m, HISTORY_FORWARD);
  navigator_jump(&m, *fwd, -1);
  navigator_apply_jump(&m);
  EXPECT_EQ(*m.current, "C");
  EXPECT_EQ(m.history[HISTORY_BACK].back(), "B");

  // Direction 1 and a return.
  navigator r;
  add(&r, "X");
  add(&r, "Y");
  navigator_jump(&r, "X", 0);
  navigator_apply_jump(&r);
  // Direction 1 records the page left, X, in the return history instead of the back history.
  // Popping that entry and jumping with -1 leads to X again, and the back history stays empty
  // throughout.
  navigator_jump(&r, "Y", 1);
  navigator_apply_jump(&r);
  auto ret = navigator_history_pop(&r, HISTORY_RETURN);
  navigator_jump(&r, *ret, -1);
  navigator_apply_jump(&r);
  EXPECT_EQ(*r.current, "X");
  EXPECT_TRUE(r.history[HISTORY_BACK].empty());
}

TEST(Navigator, FirstAvailablePageAndTexts) {
  navigator n;
  add(&n, "top");
  add(&n, "a")->available = available_no;
  add(&n, "b");
  navigator_add_subpage(&n, "top", "a");
  navigator_add_subpage(&n, "top", "b");
  // A target starting with "@" asks for a page to be chosen, and the text after it does not matter
  // here. "a" is unavailable, so the next subpage of "top", "b", becomes pending. The jump is not
  // applied, which is why pending is checked and not current.
  ASSERT_TRUE(navigator_jump(&n, "@anything", 0));
  EXPECT_EQ(*n.pending, "b");
  // A page named directly gets no such fallback: an unavailable page and an unknown name both make
  // the jump fail.
  EXPECT_FALSE(navigator_jump(&n, "a", 0));
  EXPECT_FALSE(navigator_jump(&n, "missing", 0));
  // With both subpages unavailable the choice falls back to "top" itself, so "@" still finds a
  // page.
  navigator_find_page(&n, "b")->available = available_no;
  ASSERT_TRUE(navigator_jump(&n, "@", 0));
  EXPECT_EQ(*n.pending, "top");
  EXPECT_EQ(navigator_page_get_text(navigator_find_page(&n, "a"), "info"), "");
  // Siblings follow the order in which the subpages were added and ignore availability: "b" is
  // returned although its callback now says no. There is no sibling past the last subpage, nor for
  // "top", which was not added below another page.
  EXPECT_EQ(*navigator_page_sibling(navigator_find_page(&n, "a"), 1), "b");
  EXPECT_FALSE(navigator_page_sibling(navigator_find_page(&n, "b"), 1));
  EXPECT_FALSE(navigator_page_sibling(navigator_find_page(&n, "top"), 1));
}

// A decoded request as the web server kit hands it over.
xi_wsx_request* wsx(std::string query, std::string body, std::string content_type, bool in_file = false) {
  // The request is handed to request_decode_wsx as a raw pointer, and the tests do not delete it
  // themselves. The method follows from the body: an empty body makes a GET, anything else a POST.
  auto* r = new xi_wsx_request;
  r->method = body.empty() ? "GET" : "POST";
  r->query = std::move(query);
  r->post_data = std::move(body);
  r->post_size = static_cast<std::uint32_t>(r->post_data.size());
  r->post_in_file = in_file;
  // The symbols are NAME=value entries, each ended by a zero byte, with one more zero byte to end
  // the list. The zeros are added as characters because a zero inside a literal would cut the text
  // there. The UID cookie contains a CR LF on purpose; the page test expects it to come back as
  // "abcd".
  std::string symbols = "CONTENT_TYPE=" + content_type + '\0' + "REMOTE_ADDR=10.0.0.9" + '\0' +
                        "USER_AGENT=Mozilla/5.0 (X11) Gecko" + '\0' + "COOKIE=a=1; UID=ab\r\ncd; x" + '\0' + '\0';
  r->symbols = symbols;
  return r;
}

TEST(Request, DecodesFormsQueriesAndMultipart) {
  auto ctx = request_ctx_new("app");
  // Query and body are both decoded: "a" comes from the form and "c" from the query. The percent
  // escapes become the raw bytes E4 A4, with no character set conversion.
  ASSERT_EQ(request_decode_wsx(ctx.get(), wsx("b=q&c=3", "a=%E4%A4&b=form", "application/x-www-form-urlencoded")), 1);
  EXPECT_STREQ(request_var(ctx.get(), "a"), "\xe4\xa4");
  EXPECT_STREQ(request_var(ctx.get(), "c"), "3");
  EXPECT_EQ(request_cgi(ctx.get(), "REMOTE_ADDR"), "10.0.0.9");
  EXPECT_EQ(ctx->ajax, 0);

  auto at = request_ctx_new("app");
  // A form body that begins with "@" is plain data and arrives unchanged in raw_body; it is not
  // taken as the name of a file to read.
  ASSERT_EQ(request_decode_wsx(at.get(), wsx("", "@/etc/passwd", "application/x-www-form-urlencoded")), 1);
  EXPECT_EQ(at->raw_body, "@/etc/passwd");

  auto aj = request_ctx_new("app");
  // The content type application/iajax sets the ajax flag, yet the body is split into fields like
  // an ordinary form.
  ASSERT_EQ(request_decode_wsx(aj.get(), wsx("NVSID=1", "ajax_o=w&ajax_a=x", "application/iajax")), 1);
  EXPECT_EQ(aj->ajax, 1);
  EXPECT_STREQ(request_var(aj.get(), "ajax_o"), "w");

  // The length 7 is given because the data starts with a zero byte, which would otherwise end the
  // string at once. The bytes run up to and including the B, so together with the CR LF that
  // follows in the body they form a boundary line inside the data.
  std::string data("\x00\x01\r\n--B\xff", 7);
  // The file name stands in a header of its own and is a full Windows path; only the last
  // component, "c.bin", may remain.
  std::string body = "--B\r\nContent-Disposition: form-data; name=\"f\"\r\nX: filename=\"C:\\a\\b\\c.bin\"\r\n\r\n" +
                     data + "\r\n--B--\r\n";
  auto up = request_ctx_new("app");
  ASSERT_EQ(request_decode_wsx(up.get(), wsx("NVSID=5", body, "multipart/form-data; boundary=B")), 1);
  ASSERT_TRUE(up->upload_data);
  // The data ends before the CR LF of the first boundary line that follows.
  EXPECT_EQ(*up->upload_data, std::string("\x00\x01", 2));
  EXPECT_EQ(*up->upload_filename, "c.bin");
  EXPECT_STREQ(request_var(up.get(), "NVSID"), "5");

  auto open = request_ctx_new("app");
  // The headers of this part never reach their empty line. Decoding still succeeds, but there is
  // no upload.
  ASSERT_EQ(request_decode_wsx(open.get(), wsx("", "--B\r\nX: y\r\n", "multipart/form-data; boundary=B")), 1);
  EXPECT_FALSE(open->upload_data);

  // The other parts are fields; the query's fields stand over them.
  auto part = [](const std::string& name, const std::string& value) {
    return "--B\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
  };
  // Fields stand before and after the file, so the parser has to go on past it. The value of
  // "after" contains a CR LF that no boundary follows, and it must stay part of the value. NVSID
  // is 6 here but 5 in the query, and the query's value is expected.
  std::string fields = part("post_cookie", "42") + part("NVSID", "6") +
                       "--B\r\nContent-Disposition: form-data; name=\"userfile\"; filename=\"a.txt\"\r\n\r\nabc\r\n" +
                       part("after", "x\r\ny") + "--B--\r\n";
  auto both = request_ctx_new("app");
  ASSERT_EQ(request_decode_wsx(both.get(), wsx("NVSID=5", fields, "multipart/form-data; boundary=B")), 1);
  EXPECT_STREQ(request_var(both.get(), "post_cookie"), "42");
  EXPECT_STREQ(request_var(both.get(), "NVSID"), "5");
  EXPECT_STREQ(request_var(both.get(), "after"), "x\r\ny");
  ASSERT_TRUE(both->upload_data);
  EXPECT_EQ(*both->upload_data, "abc");
  EXPECT_EQ(*both->upload_filename, "a.txt");
}

// More fields than a form may post are refused (413) before they are
// parsed, in the query, a form body and a multipart body alike.
TEST(Request, FieldCountIsBounded) {
  // Each round adds one field. The "&" at the end leaves an empty piece, which does not count, so
  // n rounds give exactly n fields.
  auto fields = [](std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += "f=1&";
    return text;
  };
  auto parts = [](std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += "--B\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\n1\r\n";
    return text + "--B--\r\n";
  };
  // The rows test the limit from both sides: request_max_fields fields decode, one more does not.
  // The text/plain row has no body at all, which shows that the query is counted by itself.
  struct Case {
    std::string query, body, type;
    int decoded;
  } cases[] = {
      {"", fields(request_max_fields), "application/x-www-form-urlencoded", 1},
      {"", fields(request_max_fields + 1), "application/x-www-form-urlencoded", 0},
      {"", fields(request_max_fields + 1) + "&&&", "application/iajax", 0},
      {fields(request_max_fields + 1), "", "text/plain", 0},
      {"", parts(request_max_fields), "multipart/form-data; boundary=B", 1},
      {"", parts(request_max_fields + 1), "multipart/form-data; boundary=B", 0},
      {"", std::string(100000, '&'), "application/x-www-form-urlencoded", 1},  // empty fields do not count
  };
  for (const Case& c : cases) {
    auto ctx = request_ctx_new("app");
    EXPECT_EQ(request_decode_wsx(ctx.get(), wsx(c.query, c.body, c.type)), c.decoded) << c.type << c.body.size();
  }
}

// Each context stands for one request, while the session manager and the user list live as long as
// the test. State passes from one request to the next through the session, as it does between page
// requests. The contexts and the manager hold plain pointers to these members.
struct Cycle : ::testing::Test {
  std::unique_ptr<session_manager> sessions = session_manager_new();
  std::unique_ptr<user_list> users = user_list_new("");
  void SetUp() override {
    // The failure counts of the login limit are kept outside the fixture's objects. They are
    // cleared before and after each test so that wrong passwords in one test cannot block the
    // next.
    login_limit_reset();
    user_object* u = user_list_add(*users, "anna", nullptr);
    user_set_password(*u, "secret");
    sessions->users = users.get();
  }
  void TearDown() override { login_limit_reset(); }
  std::unique_ptr<request_ctx> ctx(std::string query, std::string body = "") {
    auto c = request_ctx_new("app");
    c->sessions = sessions.get();
    c->users = users.get();
    EXPECT_EQ(request_decode_wsx(c.get(), wsx(std::move(query), std::move(body), "application/x-www-form-urlencoded")),
              1);
    return c;
  }
};

// request_check_session answers 2 when no session id came or it is empty, 1 when the id is
// unknown, and 0 when the request has a session, either found or newly made for its credentials.
TEST_F(Cycle, SessionsAndRateLimitedLogins) {
  EXPECT_EQ(request_check_session(ctx("").get()), 2);
  EXPECT_EQ(request_check_session(ctx("NVSID=").get()), 2);
  EXPECT_EQ(request_check_session(ctx("NVSID=999").get()), 1);
  // The session is dropped after each failure, so the count that leads to the block cannot live in
  // the session. After login_limit_failures rounds even the right password is refused.
  for (int k = 0; k < login_limit_failures; ++k) {
    auto c = ctx("", "USER=anna&PWD=wrong");
    ASSERT_EQ(request_check_session(c.get()), 0);  // a session even for a wrong password
    EXPECT_EQ(request_check_login(c.get()), nullptr);
    request_drop_session(c.get());
  }
  auto blocked = ctx("", "USER=anna&PWD=secret");
  ASSERT_EQ(request_check_session(blocked.get()), 0);
  EXPECT_EQ(request_check_login(blocked.get()), nullptr);
  // The clock is moved one second past the window, and the same context can now log in. The clock
  // is set for the whole process and must be put back, or later tests would run in the future.
  session_set_clock([] { return std::time(nullptr) + login_limit_window_s + 1; });
  EXPECT_NE(request_check_login(blocked.get()), nullptr);
  session_set_clock(nullptr);
  std::string id = blocked->session->id;
  EXPECT_EQ(request_check_session(ctx("NVSID=" + id).get()), 0);
}

// A login that passes gets a new session id: the navigator goes with the
// session, the old id finds nothing. A page of a session whose "user" and
// "password" were only set (no check passed) has no user.
TEST_F(Cycle, LoginMovesTheSessionToANewId) {
  // This request has neither an id nor credentials, so request_check_session would give it no
  // session; one is created directly.
  auto first = ctx("");
  request_create_session(first.get());
  ASSERT_NE(first->session, nullptr);
  // The navigator comes with a function that deletes it through a void pointer. It outlives the
  // request context, because later requests find it through the session.
  request_new_navigator(first.get(), [](void* p) { delete static_cast<navigator*>(p); });
  navigator* nav = first->nav;
  std::string old = first->session->id;
  // Setting the two variables is not a login: a second request for the same session still has no
  // user, although name and password are right.
  first->session->variables.set("user", "anna");
  first->session->variables.set("password", "secret");
  auto page = ctx("NVSID=" + old);
  ASSERT_EQ(request_check_session(page.get()), 0);
  EXPECT_EQ(request_session_user(page.get()), nullptr);
  bool fresh = false;
  // The request carries no USER or PWD, so the check uses the two session variables set above. The
  // flag reports that this call made the login.
  ASSERT_NE(request_check_login(first.get(), &fresh), nullptr);
  EXPECT_TRUE(fresh);
  // The renewal has to carry over what refers to the session: the navigator's session pointer and
  // the id in the page address. The old id was copied as a string before, since the session's own
  // id changes here.
  ASSERT_TRUE(request_renew_session(first.get()));
  EXPECT_NE(first->session->id, old);
  EXPECT_EQ(nav->session, first->session);
  EXPECT_EQ(first->page_url, "/app?NVSID=" + first->session->id);
  EXPECT_EQ(request_check_session(ctx("NVSID=" + old).get()), 1);
  auto again = ctx("NVSID=" + first->session->id);
  ASSERT_EQ(request_check_session(again.get()), 0);
  // A result of 0 means the navigator already kept with the session was attached; it is the same
  // object as before the renewal, and the session now has a user.
  EXPECT_EQ(request_attach_navigator(again.get()), 0);
  EXPECT_EQ(again->nav, nav);
  EXPECT_NE(request_session_user(again.get()), nullptr);
}

// Requests carrying USER and PWD to a service without page state share one
// session instead of one each; a page application's is its own but short.
TEST_F(Cycle, CredentialRequestsReuseOneSession) {
  auto page = ctx("", "USER=anna&PWD=secret");
  ASSERT_EQ(request_check_session(page.get()), 0);
  EXPECT_TRUE(page->session->short_lived);
  // The lifetime is a point in time, not a duration, so it is compared with the present time plus
  // the allowed seconds, with one second of slack.
  EXPECT_LE(page->session->lifetime, std::time(nullptr) + session_credential_lifetime_s + 1);
  // Dropping this session leaves the manager empty for the loop, so the count of one at the end
  // speaks for the shared session alone.
  request_drop_session(page.get());
  std::string id;
  for (int i = 0; i < 3; ++i) {
    auto c = ctx("", "USER=anna&PWD=secret");
    c->share_credential_sessions = true;
    ASSERT_EQ(request_check_session(c.get()), 0);
    ASSERT_NE(request_session_user(c.get()), nullptr);
    if (i == 0) id = c->session->id;
    EXPECT_EQ(c->session->id, id);
  }
  EXPECT_EQ(sessions->sessions.size(), 1u);
  // A wrong password still gets a session in sharing mode, but not one with a user: it must not be
  // led to the session the right password opened.
  auto wrong = ctx("", "USER=anna&PWD=wrong");
  wrong->share_credential_sessions = true;
  ASSERT_EQ(request_check_session(wrong.get()), 0);
  EXPECT_EQ(request_session_user(wrong.get()), nullptr);
}

// Counts calls of the widget's store callback across requests. A test that relies on the number
// sets it to 0 first.
int stored_count = 0;
int count_store(visual_object*, const char*) { return ++stored_count; }
html_ptr nothing(visual_object*) { return html_node_new("i", nullptr, "w", 1); }
// Builds a form with the single widget "w", whose store callback is count_store. A dispatched post
// that is accepted therefore stores exactly one value.
int build_page(navigator_page*, web_form* form) {
  form_add_widget(form, visual_object_new("w", form, nullptr, nullptr, count_store, nothing));
  return 1;
}

TEST_F(Cycle, PostCookieDispatchAndPage) {
  auto first = ctx("", "USER=anna&PWD=secret");
  ASSERT_EQ(request_check_session(first.get()), 0);
  ASSERT_NE(request_check_login(first.get()), nullptr);
  // The result 2 says that the session has no navigator yet, so one is created. Later requests of
  // the same session get 0.
  ASSERT_EQ(request_attach_navigator(first.get()), 2);
  request_new_navigator(first.get(), [](void* p) { delete static_cast<navigator*>(p); });
  navigator* nav = first->nav;
  navigator_add_page(nav, navigator_page_new("top", "T<itle>", "s", nullptr, build_page, 0));
  navigator_jump(nav, "top", 0);
  navigator_apply_jump(nav);
  // The first request runs the same steps as a post: read the variables, dispatch, build. Building
  // the page gives the form the post cookie that the next post has to return.
  page_read_request_vars(first.get());
  page_dispatch_post(first.get());
  page_build_current(first.get(), navigator_find_page(nav, "top"));
  long cookie = nav->form->post_cookie;
  EXPECT_GT(cookie, 0);
  visual_render_wrapped(form_find_widget(nav->form.get(), "w"));
  std::string sid = first->session->id;
  // Ending the first request leaves only the session id to go on with. The navigator stays valid,
  // as the session keeps it, so nav can still be used below.
  first.reset();

  // Plays one later request of the session with a given cookie and returns the number of widgets
  // stored together with the context. Building the page at the end gives the form its next cookie.
  auto post = [&](long c) {
    auto p = ctx("NVSID=" + sid, "w=1&cur_page=top&post_cookie=" + std::to_string(c) + "&page_width=600");
    EXPECT_EQ(request_check_session(p.get()), 0);
    EXPECT_EQ(request_attach_navigator(p.get()), 0);
    page_handle_return_jump(p.get());
    page_read_request_vars(p.get());
    int n = page_dispatch_post(p.get());
    page_build_current(p.get(), navigator_find_page(p->nav, "top"));
    visual_render_wrapped(form_find_widget(p->nav->form.get(), "w"));
    return std::make_pair(n, std::move(p));
  };
  auto [n1, p1] = post(cookie);
  EXPECT_EQ(n1, 1);
  EXPECT_EQ(p1->session->variables.get_int("page_width"), 600);
  EXPECT_NE(nav->form->post_cookie, cookie);
  std::string console;
  // The console is captured to see the message about the stale cookie. The redirection refers to a
  // local string and is removed right after the post.
  sfl_console_redirect([&](std::string_view line) { console += std::string(line) + "\n"; });
  auto [n2, p2] = post(cookie);  // the same page again
  sfl_console_redirect({});
  EXPECT_EQ(n2, 0);
  EXPECT_EQ(console, "cookie mismatch\n");
  auto [n3, p3] = post(0);
  EXPECT_EQ(n3, 0);

  // The written page.
  page_html_new(p3.get());
  // The page is put together from the outside in: document, head, body, main form, script.
  // page_write_headers then writes the HTTP headers and the document into one text.
  page_head_new(p3.get(), "T<itle>", "s", nullptr);
  page_body_new(p3.get());
  page_add_mainform(p3.get(), "top");
  page_add_ajax_script(p3.get());
  safe_string out;
  page_write_headers(p3.get(), out);
  std::string page = out.str();
  // Searching backwards from position 0 can match only at the start, so this tests a prefix. The
  // UID cookie came in as "ab", CR LF, "cd" and goes out as "abcd"; a line break left in it would
  // start a new header line.
  EXPECT_EQ(page.rfind("Pragma: no-cache\nCache-Control: no-cache, must-revalidate\n"
                       "Expires: Mon, 26 Jul 1997 05:00:00 GMT\nContent-Type: text/html; charset=iso-8859-15\n"
                       "Set-cookie: UID=abcd\n\n<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01//EN\"",
                       0),
            0u)
      << page;
  EXPECT_NE(page.find("<title>T&lt;itle&gt;\n</title>"), std::string::npos);
  EXPECT_NE(page.find("<link rel=\"stylesheet\" type=\"text/css\" href=\"/lib/styles_s.css\">"), std::string::npos);
  EXPECT_NE(page.find("<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-15\">"),
            std::string::npos);
  EXPECT_NE(page.find("<body onload=\"restore_pos(0, 0)\">"), std::string::npos);
  EXPECT_NE(page.find("name=\"post_cookie\" value=\"" + std::to_string(nav->form->post_cookie) + "\""),
            std::string::npos);
}

// An upload form carries the page's post cookie; a file posted without it
// never reaches the page, and an upload stores none of the main form's
// widgets.
TEST_F(Cycle, UploadNeedsThePostCookie) {
  auto first = ctx("", "USER=anna&PWD=secret");
  ASSERT_EQ(request_check_session(first.get()), 0);
  ASSERT_NE(request_check_login(first.get()), nullptr);
  request_new_navigator(first.get(), [](void* p) { delete static_cast<navigator*>(p); });
  navigator* nav = first->nav;
  navigator_add_page(nav, navigator_page_new("top", "T", "s", nullptr, build_page, 0));
  navigator_jump(nav, "top", 0);
  navigator_apply_jump(nav);
  page_read_request_vars(first.get());
  page_dispatch_post(first.get());
  page_build_current(first.get(), navigator_find_page(nav, "top"));
  std::string sid = first->session->id;
  first.reset();

  // Posts a file and a value for "w", with or without a cookie part, and tells whether the file
  // reached the navigator's variables. The variable is looked at before the dispatch and removed,
  // so one upload cannot be taken for the next.
  auto upload = [&](const std::string& cookie_part) {
    std::string body = cookie_part +
                       "--B\r\nContent-Disposition: form-data; name=\"userfile\"; filename=\"f.bin\"\r\n\r\nDATA\r\n"
                       "--B\r\nContent-Disposition: form-data; name=\"w\"\r\n\r\n1\r\n--B--\r\n";
    auto p = request_ctx_new("app");
    p->sessions = sessions.get();
    p->users = users.get();
    EXPECT_EQ(request_decode_wsx(p.get(), wsx("NVSID=" + sid, body, "multipart/form-data; boundary=B")), 1);
    EXPECT_EQ(request_check_session(p.get()), 0);
    EXPECT_EQ(request_attach_navigator(p.get()), 0);
    page_read_request_vars(p.get());
    bool arrived = nav->variables.contains("upload_data");
    nav->variables.remove("upload_data");
    page_dispatch_post(p.get());
    return arrived;
  };
  auto cookie = [&](long value) {
    return "--B\r\nContent-Disposition: form-data; name=\"post_cookie\"\r\n\r\n" + std::to_string(value) + "\r\n";
  };
  stored_count = 0;
  EXPECT_FALSE(upload(""));
  EXPECT_FALSE(upload(cookie(nav->form->post_cookie + 1)));
  // The cookie is read after the two refused posts, so it is the one valid at this moment. The
  // accepted upload uses it up: the form gets another cookie, and sending the old one again is
  // refused.
  long current = nav->form->post_cookie;
  EXPECT_TRUE(upload(cookie(current)));
  EXPECT_EQ(stored_count, 0);
  EXPECT_NE(nav->form->post_cookie, current);
  EXPECT_FALSE(upload(cookie(current)));  // the same form again
}

// The page tree of a navigator as the configuration's model gives it: a
// rebuild after a read of the PBX may bring other pages.
int tree_generation = 0;
// Only adds pages: "top" in both generations, then "old" in generation 0 or "fresh" later. It
// serves both for the first tree and as the build_tree step of the cycle.
void model_tree(request_ctx* c) {
  navigator_add_page(c->nav, navigator_page_new("top", "T", "s", nullptr, build_page, 0));
  navigator_add_page(c->nav,
                     navigator_page_new(tree_generation == 0 ? "old" : "fresh", "P", "s", nullptr, build_page, 0));
}

// A return with a rebuild lands where the order of the first step lets it:
// a jump before the rebuild reaches only the old tree's pages (the menu,
// the call charges), one after it only the new tree's (the configuration
// applications); without either step the page stays.
TEST_F(Cycle, ReturnJumpAndRebuildInTheirOrder) {
  struct Case {
    bool rebuild_first;
    bool skip_return_jump;
    const char* target;
    const char* shown;  // the page of the reply ("": none)
  } cases[] = {
      {false, false, "fresh", "top"},                                // refused: not a page yet
      {false, false, "old", ""},                                     // reached, then gone with the rebuild
      {true, false, "fresh", "fresh"}, {true, false, "old", "top"},  // refused: no longer a page
      {false, true, "fresh", "top"},   {true, true, "old", "top"},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.rebuild_first ? "rebuild first" : "jump first") +
                             (c.skip_return_jump ? ", neither" : "") + ", to " + c.target;
    std::string html;
    // The reply hook keeps the document as text instead of sending it. The second request
    // overwrites the first one's text, so the checks below see the page after the return.
    const page_cycle cycle{.skip_return_jump = c.skip_return_jump,
                           .rebuild_first = c.rebuild_first,
                           .saves_settings = false,
                           .build_tree = model_tree,
                           .reply = [&html](request_ctx* r) { html = html_node_to_string(*r->html); }};
    tree_generation = 0;
    auto first = ctx("", "USER=anna&PWD=secret");
    ASSERT_EQ(request_check_session(first.get()), 0);
    request_new_navigator(first.get(), [](void* p) { delete static_cast<navigator*>(p); });
    model_tree(first.get());
    navigator_jump(first->nav, "top", 0);
    navigator_apply_jump(first->nav);
    page_serve(first.get(), cycle);
    const std::string sid = first->session->id;
    first.reset();

    // From here on a rebuild yields "top" and "fresh". The navigator still holds "old" from the
    // first request until the cycle rebuilds it.
    tree_generation = 1;
    auto back = ctx("NVSID=" + sid, std::string("cur_page=top&return_rebuild=1&return_page=") + c.target);
    ASSERT_EQ(request_check_session(back.get()), 0);
    ASSERT_EQ(request_attach_navigator(back.get()), 0);
    page_serve(back.get(), cycle);
    // The hidden cur_page field shows where the request landed. Jumping first to "old" succeeds,
    // then the rebuild removes that page, so the field is empty; rebuilding first makes the same
    // jump fail and "top" stays.
    EXPECT_NE(html.find("name=\"cur_page\" value=\"" + std::string(c.shown) + "\""), std::string::npos) << what << "\n"
                                                                                                        << html;
    // "fresh" exists exactly when the rebuild ran, so skip_return_jump holds back the rebuild as
    // well as the jump.
    EXPECT_EQ(navigator_find_page(back->nav, "fresh") != nullptr, !c.skip_return_jump) << what;
  }
}

// The application's finish hook runs last, however the steps end: a page
// written, a post the application answered itself, a page held back.
TEST_F(Cycle, FinishRunsLastHoweverTheStepsEnd) {
  enum class End { written, answered, held };
  for (End end : {End::written, End::answered, End::held}) {
    std::vector<std::string> steps;
    // Each way to end has its own hook: after_post returning true means the post is answered,
    // build_scope returning true holds back the page although it was built. build_scope gets the
    // building as a function and has to call it itself. In both cases reply is left out, but
    // finish still runs.
    const page_cycle cycle{.saves_settings = false,
                           .prepare = [&](request_ctx*) { steps.push_back("prepare"); },
                           .build_tree = model_tree,
                           .after_post = [&](request_ctx*) { return end == End::answered; },
                           .build_scope =
                               [&](request_ctx*, navigator_page*, const std::function<void()>& build) {
                                 build();
                                 return end == End::held;
                               },
                           .reply = [&](request_ctx*) { steps.push_back("reply"); },
                           .finish = [&](request_ctx*) { steps.push_back("finish"); }};
    auto c = ctx("", "USER=anna&PWD=secret");
    ASSERT_EQ(request_check_session(c.get()), 0);
    request_new_navigator(c.get(), [](void* p) { delete static_cast<navigator*>(p); });
    model_tree(c.get());
    page_serve(c.get(), cycle);
    const std::vector<std::string> expected = end == End::written
                                                  ? std::vector<std::string>{"prepare", "reply", "finish"}
                                                  : std::vector<std::string>{"prepare", "finish"};
    EXPECT_EQ(steps, expected) << static_cast<int>(end);
  }
}

TEST_F(Cycle, ForwardAndLoginRedirect) {
  auto c = ctx("", "USER=anna&PWD=secret");
  ASSERT_EQ(request_check_session(c.get()), 0);
  request_new_navigator(c.get(), [](void* p) { delete static_cast<navigator*>(p); });
  // A "forward" variable turns the next page into a form that submits itself to that address. It
  // is cleared once used, so the following page is a normal one, and the session's "return"
  // variable keeps this page's address for the way back.
  navigator_set_var(c->nav, "forward", "/other?x=1");
  page_html_new(c.get());
  page_head_new(c.get(), "", nullptr, nullptr);
  page_body_new(c.get());
  page_add_mainform(c.get(), "top");
  std::string html = html_node_to_string(*c->html);
  EXPECT_NE(html.find("<body onload=\"auto_submit(100)\">"), std::string::npos);
  EXPECT_NE(html.find("action=\"/other?x=1\""), std::string::npos);
  EXPECT_EQ(navigator_var(c->nav, "forward"), "");
  EXPECT_EQ(std::string(c->session->variables.get_or_empty("return")), "/app?NVSID=" + c->session->id);

  auto l = ctx("");
  // The redirect form needs no session. The address to come back to travels as the hidden field
  // "return", and the noscript part follows the form for browsers that run no script.
  page_redirect_form(l.get(), "/login", "/app");
  std::string login = html_node_to_string(*l->html);
  EXPECT_NE(login.find("<body onload=\"auto_submit(500)\"><form name=\"mainform\" method=\"post\" action=\"/login\">"
                       "<input type=\"hidden\" name=\"dummy\" value=\"\"><input type=\"hidden\" name=\"return\" "
                       "value=\"/app\"></form><noscript>"),
            std::string::npos)
      << login;
}

}  // namespace
