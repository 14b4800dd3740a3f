// The frame of the web application agents: every browser-facing
// application is an agent "wsx_<path>" whose one thread "main" registers its
// URL path with the HTTP agent, loads its text tables and then serves one
// request at a time through the dialog of its access kind.
//
// A new page application is one declaration call, made by the start-up's
// URL map (server/webapps/url_map.cpp):
//
//   int wsx_example() {
//     static const wsx_app app{
//         .name = "example",                    // URL "/example", agent "wsx_example"
//         .access = wsx_access::login,          // login-required dialog
//         .tables = {"example"},                // "example_<language>.lng"
//         .ajax = true,                         // serves ajax replies
//         .build_tree = example_build_tree,     // pages of a new navigator
//         .own_steps = example_own_steps,       // title bar, tool buttons
//     };
//     return wsx_app_declare(app);
//   }
//
// The frame then does the rest: the login redirect for a missing, unknown or
// unauthorised session (to "/login" with "return" = "/example"), the
// navigator of the session, the page through the toolkit's one page cycle
// (page_serve in server/webui/request.h: return jump and rebuild, page
// state, posted values, the current page, the application's own steps, the
// page's build, head, body, main form, ajax script, headers, reply) with
// the application's hooks and flags below, the ajax reply and the shutdown.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/smt/smt.h"
#include "server/core/lang_file.h"
#include "server/core/safe_string.h"
#include "server/webui/request.h"

namespace nv {

struct navigator;
struct user_object;

// Which dialog an application runs.
enum class wsx_access {
  login,    // a valid login is required (else the login redirect)
  session,  // a session is required, no login check (the menu)
  open,     // no session required; the application handles every case (the login)
};

struct wsx_app {
  // The registered path (without its slash) and the session task name of the
  // navigator; the agent is "wsx_" followed by it.
  std::string name;
  wsx_access access = wsx_access::login;
  // Localisation tables loaded at thread start ("%s_%s.lng" with the server
  // language); the first one gives the window title.
  std::vector<std::string> tables;
  std::string title_key = "title";
  // When given, the document title of a page (else the text of title_key).
  std::function<std::string(request_ctx*)> document_title{};
  // Serves ajax requests (and adds the ajax script to its pages); without it
  // an ajax request gets the full page.
  bool ajax = false;
  // Without ajax: an ajax request is served like a request without a
  // navigator (a new navigator and its tree) instead of the full page.
  bool ajax_new_navigator = false;
  // The return jump comes after the rebuild (the configuration applications,
  // whose jump goes into the new tree).
  bool rebuild_first = false;
  // No return jump and no rebuild (the menu, the glossary).
  bool skip_return_jump = false;
  // The own steps and the page's build only for full-page requests, not for a
  // simulated ajax post whose widgets stay from the last build.
  bool full_page_only = false;
  // The changed settings are saved after the posted values (a failure goes
  // to the message log with the text "text_save_failed").
  bool saves_settings = true;
  // Timer events "TIME_ALARM" go to on_alarm.
  bool timer = false;
  // The pages edit texts kept in UTF-8 (contact.db), or their fields refuse
  // what their kind does not take (the configuration pages): the browser
  // posts a character Latin-9 lacks as its numeric character reference,
  // which the server stores as that character or a field refuses; on other
  // pages such a character becomes "?" before the post.
  bool keeps_references = false;
  // Extra work at thread start (after the tables); false asks the server to
  // shut down.
  std::function<bool()> thread_start{};
  // When given, the URL path is installed after the thread start and only
  // when this answers true (an application whose data did not open serves
  // nothing).
  std::function<bool()> installs{};
  // Right after the request is decoded, before the session check: true when
  // the hook has answered the request itself.
  std::function<bool(request_ctx*)> before_session{};
  // Runs in the "ok" step after the thread start (a reload clock).
  std::function<void(smt_thread*)> on_ready{};
  std::function<void()> on_alarm{};
  // Frees what thread_start made, at shutdown.
  std::function<void()> terminate{};
  // The texts the frame itself shows (the failed save), when not the
  // application's tables.
  std::function<const char*(const char*)> text{};
  // The steps of the page cycle (server/webui/request.h), in their order:
  // first of all, before the return jump and the rebuild.
  std::function<void(request_ctx*)> prepare{};
  // The page tree and the session set-up of a new navigator (also on a
  // rebuild, after the pages were cleared, unless rebuild_tree is given).
  std::function<void(request_ctx*)> build_tree{};
  std::function<void(request_ctx*)> rebuild_tree{};
  // After the return jump and the rebuild, before the page state is read.
  std::function<void(request_ctx*)> before_post{};
  // After the page state was read: request variables the application takes
  // over before the post is dispatched.
  std::function<void(request_ctx*)> after_request_vars{};
  // After the posted values (ctx->posted) and the settings: true when the
  // hook has answered the request itself.
  std::function<bool(request_ctx*)> after_post{};
  // Before the page's build: title bar, tool buttons, message panel.
  std::function<void(request_ctx*, navigator_page*)> own_steps{};
  // After the page's build.
  std::function<void(request_ctx*, navigator_page*)> add_report{};
  // Before an ajax reply is written.
  std::function<void(request_ctx*)> before_ajax{};
  // After the page cycle, however it ended.
  std::function<void(request_ctx*)> finish{};
};

// Declares the agent and its thread: 0, also when the agent exists already;
// -1 when a kernel call fails.
int wsx_app_declare(const wsx_app& app);
// The application's first localisation table (null before its thread start).
const loc_table* wsx_app_texts(const std::string& name);
// The localised text of the application's tables (the key when absent).
const char* wsx_text(const std::string& app, const char* key);
// A window title followed by " - " and the session's login name.
std::string wsx_title_with_user(request_ctx* ctx, const std::string& title);

// A reply buffer of 512 KB that grows by 256 KB.
safe_string reply_buffer_new();
// Work of a page build that would hold the kernel thread (sums over many
// records): the build hands it over and the frame runs run on the worker
// pool, then finish on the kernel thread, then writes the page. The reply
// waits meanwhile while the agent serves other requests; later requests of
// the same navigator wait for the page in their order. A job whose request
// has ended is dropped (finish is not called), and so is the result of a
// navigator that has gone. run owns or copies everything it reads; finish
// may use the navigator and the widgets the build made. Outside a page
// build of the page cycle, or with the pool full, both run at once.
using wsx_page_run = std::function<std::shared_ptr<void>()>;
using wsx_page_finish = std::function<void(navigator* nav, std::shared_ptr<void> result)>;
void wsx_page_wait(navigator* nav, wsx_page_run run, wsx_page_finish finish);
// As wsx_page_wait, for a build whose widgets depend on the results (how
// many charts, which buttons): finish keeps them in the navigator, and the
// frame then runs the own steps and the page's build again on a cleared
// form before the page is written, so that the second build makes its
// widgets from the kept results (and their names in the order a build
// that had them at once would give). Work that second build hands over is
// done at once. Outside a page build both run at once and nothing is built
// again: the caller sees its results already kept.
void wsx_page_wait_rebuild(navigator* nav, wsx_page_run run, wsx_page_finish finish);

// The two error pages "not_found" and "invalid" of the tree "error", with
// the texts of the application's table.
void wsx_add_error_pages(navigator* nav, const std::string& app);

// A "return" target of a request: a local path of a registered web
// application ("/nvcfg", "/menu?x=1"), else "/menu".
std::string wsx_return_target(const char* requested);
// The URL with "NVSID=<id>" joined by "?" or "&" as the URL needs.
std::string wsx_url_with_session(const std::string& url, const std::string& id);

// Log lines to the operator agent ("INFO").
void wsx_log_info(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The common declaration of the agents that run their own dialog (download,
// print, job): finds or makes the agent, gives it the dialog and the methods
// "SHUTDOWN" (priority 255), "WSX_REQBIN" and the extra ones, starts the
// operator agent and makes the thread "main". setup (when given) runs on the
// new agent first (its thread context). 0, also when the agent exists; -1.
int wsx_agent_declare(const char* agent, const smt_dialog& dialog, std::initializer_list<const char*> extra_methods,
                      int max_threads = 1, void (*setup)(smt_agent*) = nullptr);

}  // namespace nv
