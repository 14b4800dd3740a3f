// The request cycle of the page applications: decode the request, find or
// create the session, find or create the application's navigator, take
// over jumps and page state from the posted fields, dispatch the posted
// values to the widgets, build the current page, and write the reply: a
// whole HTML page (HTML 4.01, ISO-8859-15), an ajax reply script, or an
// auto-submitting page that sends the browser to the login.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/sfl/sfl_symtab.h"
#include "platform/smt/smt.h"
#include "platform/websrv/websrv.h"
#include "server/core/safe_string.h"
#include "server/webui/browser.h"
#include "server/webui/html_node.h"
#include "server/webui/navigator.h"

namespace nv {

struct session_object;
struct session_manager;
struct user_list;
struct user_object;

constexpr const char* page_content_type = "text/html; charset=iso-8859-15";

// The most fields a request may carry (query and form post each, the parts
// of a multipart post): the largest configuration pages post a few
// thousand. A request with more is answered 413 before it is parsed.
constexpr std::size_t request_max_fields = 20000;

struct request_ctx {
  request_ctx() = default;
  request_ctx(const request_ctx&) = delete;
  request_ctx& operator=(const request_ctx&) = delete;
  ~request_ctx();

  navigator* nav = nullptr;
  session_object* session = nullptr;
  html_ptr html;
  html_node* head = nullptr;
  html_node* body = nullptr;
  html_node* mainform = nullptr;
  std::string app_name;
  std::optional<std::string> forward_url;
  std::string page_url;
  sfl_symtab* vars = nullptr;
  sfl_symtab* cgi = nullptr;
  smt_qid reply;
  int post_valid = 1;
  int page_width = 600;
  int scroll_x = 0, scroll_y = 0;
  xi_wsx_request* wsx = nullptr;
  bool body_from_file = false;
  // A multipart post (an upload form): it carries no main-form values.
  bool multipart = false;
  std::optional<std::string> upload_data;  // the uploaded file's bytes
  std::optional<std::string> upload_filename;
  std::string raw_body;
  // What request_decode_body refused: the error reply's index (0: none) and
  // the log line of a refusal for size.
  int decode_error = 0;
  std::string decode_refusal;
  std::string uid;
  int ajax = 0;
  int full_page_forced = 0;
  // A posted jump was refused: the posted values stay undispatched.
  bool jump_refused = false;
  // The session came from the request's USER and PWD (not from NVSID).
  bool from_credentials = false;
  // A service without page state (the XML query service): requests with
  // USER and PWD from one address share one session per user.
  bool share_credential_sessions = false;
  // USER and PWD arrive as UTF-8 (the XML query service): the session keeps
  // them in Latin-9, as the accounts hold names and passwords.
  bool credentials_utf8 = false;
  // Where the session and user checks look; the server's registries unless
  // a test sets its own.
  session_manager* sessions = nullptr;
  user_list* users = nullptr;
  // The number of posted values page_serve's dispatch stored.
  int posted = 0;
  // What an application's hooks of page_serve keep from one step to the
  // next for this request.
  std::any app_data;
};

std::unique_ptr<request_ctx> request_ctx_new(const std::string& app_name);
// Decodes a "WSX_REQBIN" event; 0 after the error reply was sent.
int request_decode(request_ctx* ctx, const smt_event* event);
// The same from a decoded request (the context takes it over).
int request_decode_wsx(request_ctx* ctx, xi_wsx_request* wsx);
// Its two halves: reading and parsing the body and fields, which touches
// nothing but the context and the request (a worker may do it for a large
// body), and answering what that refused (kernel thread: the error reply
// and the refusal's log line). request_decode_body returns 0 on a refusal.
int request_decode_body(request_ctx* ctx, xi_wsx_request* wsx);
void request_decode_report(request_ctx* ctx);
// 0 session found (or created from USER and PWD: a new short-lived one, or
// with share_credential_sessions the one of the address and user), 1
// unknown NVSID, 2 none (also for credentials_utf8 USER or PWD that are not
// UTF-8 or have no Latin-9 form).
int request_check_session(request_ctx* ctx);
// Keeps the request's session alive: its idle time and its lock time start
// again.
void request_touch_session(request_ctx* ctx);
// The user of the session's login as every application checks it: none for
// a session without a user name (it made no login attempt: nothing to check
// or to count against the client), else request_session_user's.
user_object* request_login_user(request_ctx* ctx);
// The front of a request that needs a login: its session (request_check_session)
// kept alive and its login checked. The user, or none; a session whose
// login failed is dropped.
user_object* request_open_login(request_ctx* ctx);
// Answers the request with the auto-submitting form to login_path with
// "return" = "/<app_name>".
void request_send_login(request_ctx* ctx, const char* login_path);
int request_drop_session(request_ctx* ctx);
// A presented password: the session's user when its "user" and "password"
// are accepted. An open session passes without the failed-login limiter;
// other checks go through it for the client's address and the account (a
// blocked account is refused without checking). *fresh: a password check
// passed just now.
user_object* request_check_login(request_ctx* ctx, bool* fresh = nullptr);
// The session's user for a page or a service: an open session's user; a
// session made from the request's USER and PWD is checked as a presented
// password. A session whose "user" and "password" were only set (no check
// passed) has no user.
user_object* request_session_user(request_ctx* ctx);
// Moves the session to a new id after a login (navigators and tasks go
// with it, the old id is removed); false when none could be made.
bool request_renew_session(request_ctx* ctx);
// 2 no navigator yet, 1 ajax request, 0 page request.
int request_attach_navigator(request_ctx* ctx);
void request_new_navigator(request_ctx* ctx, void (*destroy)(void*));
// A new navigator for the session (freed with it), its page tree made by
// build_tree (when given), showing the page.
void request_start_navigator(request_ctx* ctx, const std::function<void(request_ctx*)>& build_tree, const char* page);
void request_create_session(request_ctx* ctx);
int page_handle_return_jump(request_ctx* ctx);
int page_handle_rebuild(request_ctx* ctx);
void page_read_request_vars(request_ctx* ctx);
int page_dispatch_post(request_ctx* ctx);
int request_is_full_page(const request_ctx* ctx);
void request_force_full_page(request_ctx* ctx);
void page_add_spacing(request_ctx* ctx);
void page_build_current(request_ctx* ctx, navigator_page* page);
html_node* page_html_new(request_ctx* ctx);
void page_head_new(request_ctx* ctx, const char* title, const char* style_name, const char* content_type);
void page_body_new(request_ctx* ctx);
int page_add_mainform(request_ctx* ctx, const char* page_name);
void page_add_ajax_script(request_ctx* ctx);
// The header lines and the document type; page_write_headers writes the
// element tree after them.
void page_write_header_lines(request_ctx* ctx, safe_string& out);
void page_write_headers(request_ctx* ctx, safe_string& out);
// Answers the request with out, the header lines and the page: the tree,
// which owns all it holds, is taken from ctx and written on the HTTP
// server's I/O thread, so that writing a large page does not hold up the
// kernel thread. 1, or 0 when the client has gone.
int page_post_reply(request_ctx* ctx, safe_string out);
int page_write_ajax_reply(request_ctx* ctx, safe_string& out, const char* content_type);
void page_redirect_form(request_ctx* ctx, const char* target, const char* return_path);
void request_ctx_free(std::unique_ptr<request_ctx>& ctx);

// The message log of the navigator of the request being handled.
msg_log* web_current_log();

// A request variable's value, or null.
const char* request_var(const request_ctx* ctx, std::string_view name);
// A CGI variable's value ("" when absent).
std::string request_cgi(const request_ctx* ctx, std::string_view name);
// The file name without any folder part (both '/' and '\' separate).
std::string upload_base_name(std::string_view name);

// ---------------------------------------------------------------------------
// The page cycle: the steps that serve a page, in their one order. An
// application declares what it adds to a step (its hooks) and which form of
// a step it needs (its flags); page_serve runs the steps:
//  1. prepare
//  2. the return jump and the rebuild (which clears the form and the pages
//     and calls rebuild_tree, else build_tree): rebuild_first puts the
//     rebuild before the jump, skip_return_jump leaves both out
//  3. before_post
//  4. the page state: page_read_request_vars, then after_request_vars
//  5. the posted values: page_dispatch_post (ctx->posted), then with
//     saves_settings the changed settings saved; a failure goes to the
//     navigator's log under save_failed_text (when given)
//  6. after_post, which may answer the request itself (true)
//  7. the current page: for a full page (for every request without
//     full_page_only) add_frame, the page's build and add_report
//     (page_serve_build), run by build_scope when given; build_scope may
//     hold the page back (true), which page_serve_write then writes later
//  8. the page written (page_serve_write): html, head with title and the
//     page's style sheet, body, main form (marked "data-refs" with
//     keeps_references, or the page's own), the ajax script (ajax), and
//     the reply
//     (page_post_reply, or reply when given)
//  9. finish, however the steps ended (also after an after_post that
//     answered, or a page held back)
struct page_cycle {
  bool skip_return_jump = false;
  bool rebuild_first = false;
  bool full_page_only = false;
  bool saves_settings = true;
  bool ajax = false;
  bool keeps_references = false;
  std::function<void(request_ctx*)> prepare{};
  std::function<void(request_ctx*)> build_tree{};
  std::function<void(request_ctx*)> rebuild_tree{};
  std::function<void(request_ctx*)> before_post{};
  std::function<void(request_ctx*)> after_request_vars{};
  std::function<std::string(request_ctx*)> save_failed_text{};
  std::function<bool(request_ctx*)> after_post{};
  std::function<void(request_ctx*, navigator_page*)> add_frame{};
  std::function<void(request_ctx*, navigator_page*)> add_report{};
  std::function<bool(request_ctx*, navigator_page*, const std::function<void()>& build)> build_scope{};
  std::function<std::string(request_ctx*)> title{};
  std::function<void(request_ctx*)> reply{};
  std::function<void(request_ctx*)> finish{};
};

// One page request through the steps, from the navigator on (the session
// and the navigator are the caller's).
void page_serve(request_ctx* ctx, const page_cycle& cycle);
// Step 7 without build_scope: add_frame, the page's build, add_report.
void page_serve_build(request_ctx* ctx, const page_cycle& cycle, navigator_page* page);
// Step 8.
void page_serve_write(request_ctx* ctx, const page_cycle& cycle, navigator_page* page);

// ---------------------------------------------------------------------------
// Page applications: an agent "wsx_<name>" registered for the path "<name>"
// that runs every request through the cycle above.

struct page_app {
  std::string name;   // path and session task name
  std::string title;  // the page head's title
  std::string login_path = "/login";
  // Registers the page tree (usually below a page "top").
  void (*register_pages)(navigator* nav) = nullptr;
  // Adds the frame widgets (title bar, menus) of a full page.
  void (*add_frame)(request_ctx* ctx, navigator_page* page) = nullptr;
};

// Declares the agent and its thread; 0, or -1 when the kernel refuses.
int page_app_declare(const page_app& app);
// One request through the whole cycle (the agent's action).
void page_app_handle(const page_app& app, const smt_event* event);

}  // namespace nv
