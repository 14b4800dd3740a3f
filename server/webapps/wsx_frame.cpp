#include "server/webapps/wsx_frame.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <map>
#include <optional>

#include "platform/smt/smt_work.h"
#include "platform/websrv/websrv.h"
#include "server/core/db_view.h"
#include "server/core/session_manager.h"
#include "server/core/settings.h"
#include "server/core/users.h"
#include "server/webapps/url_map.h"
#include "server/webui/button.h"
#include "server/webui/navigator.h"
#include "server/webui/web_form.h"

namespace nv {

namespace {

// A page whose build handed work to the worker pool: the request waits
// for the result, and so do the later requests of its navigator.
struct pending_page {
  std::unique_ptr<request_ctx> ctx;
  std::string page;  // the current page's name at the build
  std::vector<wsx_page_finish> finishes;
  bool rebuild = false;       // the page is built again after the finishes
  std::weak_ptr<void> alive;  // expires with the navigator
  std::deque<std::unique_ptr<request_ctx>> parked;
};

// The state of one application agent: its tables, the request in progress
// (the agent has one thread, so one request is served at a time) and the
// pages waiting for their work.
struct app_state {
  wsx_app app;
  page_cycle cycle;
  std::vector<std::unique_ptr<loc_table>> tables;
  std::unique_ptr<request_ctx> ctx;
  std::vector<pending_page> pending;
  // Set by the page cycle when the page of ctx waits for its work.
  std::optional<pending_page> deferred;
};

// The work a page build hands over (kernel thread only).
struct page_work {
  navigator* nav = nullptr;
  std::vector<wsx_page_run> runs;
  std::vector<wsx_page_finish> finishes;
  bool rebuild = false;
};
page_work* collecting = nullptr;

// The results of a page's work, on their way back to its agent.
constexpr const char* page_work_event = "WSX_PAGE_WORK";
struct page_work_done {
  smt_qid reply;
  std::vector<std::shared_ptr<void>> results;
};

// A token of the navigator that expires when the navigator is freed (its
// session ended), so that a waiting page never reaches a freed one.
std::weak_ptr<void> navigator_token(navigator* nav) {
  using token = std::shared_ptr<void>;
  auto* held = static_cast<token*>(navigator_get_data(nav, "wsx_alive"));
  if (!held) {
    held = new token(std::make_shared<int>(0));
    navigator_set_data(nav, "wsx_alive", held, [](void* p) { delete static_cast<token*>(p); });
  }
  return *held;
}

std::map<std::string, std::shared_ptr<app_state>>& registry() {
  static std::map<std::string, std::shared_ptr<app_state>> apps;
  return apps;
}

// Every reply carries them; the toolkit's ajax reply writes only its type.
constexpr const char* no_cache_lines =
    "Pragma: no-cache\nCache-Control: no-cache, must-revalidate\nExpires: Mon, 26 Jul 1997 05:00:00 GMT\n";

void free_request(app_state& s) { request_ctx_free(s.ctx); }

// ---- thread start ----------------------------------------------------------

void thread_init(app_state& s, smt_thread* t) {
  std::string agent = "wsx_" + s.app.name;
  if (!s.app.installs) xi_wsx_post_install(smt_queue_of("smthttp", "main"), nullptr, s.app.name.c_str(), agent.c_str());
  s.tables.clear();
  for (const std::string& name : s.app.tables) {
    auto table = std::make_unique<loc_table>();
    table->load(name, ui_language());
    s.tables.push_back(std::move(table));
  }
  bool ok = !s.app.thread_start || s.app.thread_start();
  if (ok && s.app.installs && s.app.installs())
    xi_wsx_post_install(smt_queue_of("smthttp", "main"), nullptr, s.app.name.c_str(), agent.c_str());
  smt_next_event(t, ok ? "ok" : "failed");
}

// ---- request steps -----------------------------------------------------------

void decode_and_lookup(app_state& s, smt_thread* t) {
  s.ctx = request_ctx_new(s.app.name);
  if (!request_decode(s.ctx.get(), t->event)) {
    free_request(s);
    smt_next_event(t, "done");
    return;
  }
  if (s.app.before_session && s.app.before_session(s.ctx.get())) {
    free_request(s);
    smt_next_event(t, "done");
    return;
  }
  switch (request_check_session(s.ctx.get())) {
    case 0: smt_next_event(t, "session_found"); break;
    case 1: smt_next_event(t, "unknown_session"); break;
    default: smt_next_event(t, "no_session"); break;
  }
}

void login_step(app_state& s, smt_thread* t) {
  smt_next_event(t, request_login_user(s.ctx.get()) ? "user_ok" : "no_user");
}

void attach(app_state& s, smt_thread* t) {
  switch (request_attach_navigator(s.ctx.get())) {
    case 0: smt_next_event(t, "navigator_found"); break;
    case 1: smt_next_event(t, "ajax_request"); break;
    default: smt_next_event(t, "no_navigator"); break;
  }
}

void redirect(app_state& s) {
  request_send_login(s.ctx.get(), "/login");
  free_request(s);
}

void new_navigator(app_state& s, const char* page) { request_start_navigator(s.ctx.get(), s.app.build_tree, page); }

// The page built once more, on a cleared form, for a build whose widgets
// depend on the results its work has left in the navigator. Nothing is
// collected meanwhile: work this build hands over is done at once.
void build_again(app_state& s, request_ctx* ctx, navigator_page* page) {
  form_clear(ctx->nav->form.get());
  page_serve_build(ctx, s.cycle, page);
}

// A waiting request whose navigator has gone (its session ended meanwhile)
// is answered as a page that is not there.
void drop_orphan(std::unique_ptr<request_ctx>& ctx) {
  ctx->nav = nullptr;
  ctx->session = nullptr;
  xi_wsx_post_error(ctx->reply, XI_REPLY_NOT_FOUND);
  request_ctx_free(ctx);
}

// Removes the pages that will not be finished: those of a navigator that
// has gone (they and the requests parked behind them are answered as not
// found) and those whose request has ended (the pool drops their job). The
// requests parked behind the latter are returned to be served.
std::deque<std::unique_ptr<request_ctx>> sweep(app_state& s) {
  std::deque<std::unique_ptr<request_ctx>> freed;
  for (auto it = s.pending.begin(); it != s.pending.end();) {
    if (it->alive.expired()) {
      drop_orphan(it->ctx);
      for (auto& parked : it->parked) drop_orphan(parked);
    } else if (!smt_thread_of(it->ctx->reply)) {
      request_ctx_free(it->ctx);
      for (auto& parked : it->parked) freed.push_back(std::move(parked));
    } else {
      ++it;
      continue;
    }
    it = s.pending.erase(it);
  }
  return freed;
}

// Parks the request behind the waiting page of its navigator, if any.
bool park(app_state& s) {
  for (pending_page& p : s.pending) {
    if (p.ctx->nav == s.ctx->nav && !p.alive.expired()) {
      p.parked.push_back(std::move(s.ctx));
      return true;
    }
  }
  return false;
}

void serve_page(app_state& s) {
  page_serve(s.ctx.get(), s.cycle);
  if (s.deferred) {
    s.deferred->ctx = std::move(s.ctx);
    s.pending.push_back(std::move(*s.deferred));
    s.deferred.reset();
    return;
  }
  free_request(s);
}

void ajax_reply(app_state& s) {
  request_ctx* ctx = s.ctx.get();
  if (s.app.before_ajax) s.app.before_ajax(ctx);
  safe_string out = reply_buffer_new();
  out.append(no_cache_lines);
  page_write_ajax_reply(ctx, out, page_content_type);
  xi_wsx_post_bin_pointer(ctx->reply, out.detach());
  free_request(s);
}

// Serves requests that waited, in their order: each gets its navigator's
// form, posted values and message log back first.
void run_waiting(app_state& s, std::deque<std::unique_ptr<request_ctx>> queue) {
  while (!queue.empty()) {
    s.ctx = std::move(queue.front());
    queue.pop_front();
    if (park(s)) continue;  // an earlier one waits again
    const int attached = request_attach_navigator(s.ctx.get());
    if (attached == 2) {
      drop_orphan(s.ctx);
    } else if (attached == 1 && s.app.ajax) {
      ajax_reply(s);
    } else {
      serve_page(s);
    }
  }
}

// A new request's turn: the requests freed by pages that will not be
// finished go first; a request of a navigator whose page waits is parked.
bool wait_turn(app_state& s) {
  std::deque<std::unique_ptr<request_ctx>> freed = sweep(s);
  if (!freed.empty()) {
    std::unique_ptr<request_ctx> fresh = std::move(s.ctx);
    run_waiting(s, std::move(freed));
    s.ctx = std::move(fresh);
  }
  return park(s);
}

void serve(app_state& s) {
  if (wait_turn(s)) return;
  serve_page(s);
}

// The work of a waiting page is back: finished and written, then the
// requests parked behind it are served.
void work_done(app_state& s, smt_thread* t) {
  std::shared_ptr<page_work_done> done = smt_work_result<page_work_done>(t->event);
  if (!done) return;
  std::deque<std::unique_ptr<request_ctx>> queue = sweep(s);
  auto it = std::find_if(s.pending.begin(), s.pending.end(),
                         [&](const pending_page& p) { return p.ctx->reply == done->reply; });
  if (it != s.pending.end()) {
    pending_page p = std::move(*it);
    s.pending.erase(it);
    s.ctx = std::move(p.ctx);
    request_attach_navigator(s.ctx.get());
    navigator* nav = s.ctx->nav;
    for (std::size_t i = 0; i < p.finishes.size() && i < done->results.size(); ++i)
      p.finishes[i](nav, std::move(done->results[i]));
    navigator_page* page = p.page.empty() ? nullptr : navigator_find_page(nav, p.page);
    if (p.rebuild) build_again(s, s.ctx.get(), page);
    page_serve_write(s.ctx.get(), s.cycle, page);
    free_request(s);
    for (auto& parked : p.parked) queue.push_back(std::move(parked));
  }
  run_waiting(s, std::move(queue));
}

// The login's new session, with a new navigator showing the page.
void new_session(app_state& s, const char* page) {
  request_create_session(s.ctx.get());
  if (!s.ctx->session) {
    xi_wsx_post_error(s.ctx->reply, XI_REPLY_OVERLOADED);
    free_request(s);
    return;
  }
  new_navigator(s, page);
  serve(s);
}

void serve_ajax(app_state& s) {
  if (!s.app.ajax) {
    if (s.app.ajax_new_navigator) new_navigator(s, "top");
    serve(s);
    return;
  }
  if (wait_turn(s)) return;
  ajax_reply(s);
}

void terminate_step(app_state& s, smt_thread* t) {
  free_request(s);
  // Waiting pages are dropped unanswered (the HTTP agent ends too).
  for (pending_page& p : s.pending) {
    if (!p.alive.expired()) continue;
    p.ctx->nav = nullptr;
    for (auto& parked : p.parked) parked->nav = nullptr;
  }
  s.pending.clear();
  if (s.app.terminate) s.app.terminate();
  s.tables.clear();
  smt_thread_end(t);
}

// ---- the page cycle --------------------------------------------------------------

// The work the page's build hands over (wsx_page_wait) goes to the worker
// pool: true when the page waits for it (the frame writes it when the work
// is back); else it was done at once, and the page built again when asked.
bool build_collecting(app_state* s, request_ctx* ctx, navigator_page* page, const std::function<void()>& build) {
  navigator* nav = ctx->nav;
  page_work work;
  work.nav = nav;
  {
    struct collect {
      explicit collect(page_work* w) { collecting = w; }
      ~collect() { collecting = nullptr; }
    } during(&work);
    build();
  }
  if (work.runs.empty()) return false;
  auto runs = std::make_shared<std::vector<wsx_page_run>>(std::move(work.runs));
  const smt_qid reply = ctx->reply;
  // Only the request the frame serves can wait (it owns the context).
  if (s->ctx.get() == ctx && smt_work_post_for<page_work_done>(smt_queue_of(("wsx_" + s->app.name).c_str(), "main"),
                                                               reply, page_work_event, [runs, reply] {
                                                                 page_work_done done{reply, {}};
                                                                 // A request whose client has gone needs no more.
                                                                 for (wsx_page_run& run : *runs) {
                                                                   if (smt_work_cancelled()) break;
                                                                   done.results.push_back(run());
                                                                 }
                                                                 return done;
                                                               })) {
    s->deferred = pending_page{
        nullptr, page ? page->name : std::string(), std::move(work.finishes), work.rebuild, navigator_token(nav), {}};
    return true;
  }
  // The pool is full or not there: the work is done at once.
  for (std::size_t i = 0; i < runs->size(); ++i) work.finishes[i](nav, (*runs)[i]());
  if (work.rebuild) {
    form_clear(nav->form.get());
    build();
  }
  return false;
}

// The toolkit's page cycle with the application's hooks and flags; s is
// where its page may wait for its work.
page_cycle make_cycle(const wsx_app& app, app_state* s) {
  const std::string name = app.name;
  return page_cycle{
      .skip_return_jump = app.skip_return_jump,
      .rebuild_first = app.rebuild_first,
      .full_page_only = app.full_page_only,
      .saves_settings = app.saves_settings,
      .ajax = app.ajax,
      .keeps_references = app.keeps_references,
      .prepare = app.prepare,
      .build_tree = app.build_tree,
      .rebuild_tree = app.rebuild_tree,
      .before_post = app.before_post,
      .after_request_vars = app.after_request_vars,
      .save_failed_text = [name, text = app.text](request_ctx*) -> std::string {
        return text ? text("text_save_failed") : wsx_text(name, "text_save_failed");
      },
      .after_post = app.after_post,
      .add_frame = app.own_steps,
      .add_report = app.add_report,
      .build_scope = [s](request_ctx* ctx, navigator_page* page,
                         const std::function<void()>& build) { return build_collecting(s, ctx, page, build); },
      .title = [name, title = app.document_title, key = app.title_key](request_ctx* ctx) -> std::string {
        return title ? title(ctx) : wsx_text(name, key.c_str());
      },
      .finish = app.finish,
  };
}

// ---- the dialogs ---------------------------------------------------------------

smt_dialog make_dialog(const std::shared_ptr<app_state>& state) {
  // The pages are ISO-8859-15: what they read from contact.db (UTF-8) and
  // post back to it goes through Latin-9 with numeric character references.
  auto act = [state](auto fn) -> smt_action {
    return [state, fn](smt_thread* t) {
      db_latin9_scope latin9;
      fn(*state, t);
    };
  };
  const wsx_access access = state->app.access;
  smt_state after_session{"after session lookup", {}};
  smt_state after_navigator{"after navigator lookup", {}};
  if (access == wsx_access::open) {
    // The login: a new session for an unknown or missing id, never a redirect.
    after_session.transitions = {
        {"unknown_session", {act([](app_state& s, smt_thread*) { new_session(s, "invalid"); })}, "ready"},
        {"no_session", {act([](app_state& s, smt_thread*) { new_session(s, "top"); })}, "ready"},
        {"session_found",
         {act([](app_state& s, smt_thread* t) {
           request_touch_session(s.ctx.get());
           attach(s, t);
         })},
         "after navigator lookup"},
    };
  } else {
    after_session.transitions = {
        {{"unknown_session", "no_session"}, {act([](app_state& s, smt_thread*) { redirect(s); })}, "ready"}};
    if (access == wsx_access::login)
      after_session.transitions.push_back({"session_found",
                                           {act([](app_state& s, smt_thread* t) {
                                             request_touch_session(s.ctx.get());
                                             login_step(s, t);
                                           })},
                                           "after login check"});
    else
      after_session.transitions.push_back({"session_found",
                                           {act([](app_state& s, smt_thread* t) {
                                             request_touch_session(s.ctx.get());
                                             attach(s, t);
                                           })},
                                           "after navigator lookup"});
  }
  after_navigator.transitions = {
      {"navigator_found", {act([](app_state& s, smt_thread*) { serve(s); })}, "ready"},
      {"ajax_request", {act([](app_state& s, smt_thread*) { serve_ajax(s); })}, "ready"},
      {"no_navigator",
       {act([](app_state& s, smt_thread*) {
         new_navigator(s, "top");
         serve(s);
       })},
       "ready"},
  };
  smt_dialog dialog;
  dialog.init = {act(thread_init)};
  dialog.states.push_back({"start",
                           {{"ok",
                             {act([](app_state& s, smt_thread* t) {
                               if (s.app.on_ready) s.app.on_ready(t);
                             })},
                             "ready"},
                            {"failed", {act([](app_state&, smt_thread*) { smt_shutdown_request(); })}, "ready"}}});
  dialog.states.push_back(
      {"ready",
       {{"WSX_REQBIN", {act(decode_and_lookup)}, "after session lookup"}, {page_work_event, {act(work_done)}, ""}}});
  dialog.states.push_back(std::move(after_session));
  dialog.states.push_back({"after login check",
                           {{"no_user",
                             {act([](app_state& s, smt_thread*) {
                               request_drop_session(s.ctx.get());
                               redirect(s);
                             })},
                             "ready"},
                            {"user_ok", {act(attach)}, "after navigator lookup"}}});
  dialog.states.push_back(std::move(after_navigator));
  smt_state defaults{"defaults", {{"SHUTDOWN", {act(terminate_step)}, ""}, {"done", {}, "ready"}}};
  if (state->app.timer)
    defaults.transitions.push_back({"TIME_ALARM",
                                    {act([](app_state& s, smt_thread*) {
                                      if (s.app.on_alarm) s.app.on_alarm();
                                    })},
                                    ""});
  dialog.states.push_back(std::move(defaults));
  return dialog;
}

}  // namespace

safe_string reply_buffer_new() { return safe_string(524288, 262144); }

int wsx_app_declare(const wsx_app& app) {
  std::string agent_name = "wsx_" + app.name;
  if (smt_agent_find(agent_name.c_str())) return 0;
  smt_agent* agent = smt_agent_new(agent_name.c_str());
  if (!agent) return -1;
  auto state = std::make_shared<app_state>();
  state->app = app;
  state->cycle = make_cycle(state->app, state.get());
  registry()[app.name] = state;
  agent->priority = 100;
  agent->max_threads = 1;
  if (!smt_agent_dialog(agent, make_dialog(state))) return -1;
  smt_method_add(agent, "SHUTDOWN", nullptr, 255);
  smt_method_add(agent, "WSX_REQBIN", nullptr, 0);
  smt_method_add(agent, page_work_event, nullptr, 0);
  if (app.timer) smt_method_add(agent, "TIME_ALARM", nullptr, 0);
  smt_oper_agent_start();
  if (app.timer) smt_timer_agent_start();
  return smt_thread_new(agent_name.c_str(), "main") ? 0 : -1;
}

const loc_table* wsx_app_texts(const std::string& name) {
  auto it = registry().find(name);
  if (it == registry().end() || it->second->tables.empty()) return nullptr;
  return it->second->tables.front().get();
}

const char* wsx_text(const std::string& app, const char* key) {
  auto it = registry().find(app);
  if (it != registry().end())
    for (const auto& table : it->second->tables)
      if (table->contains(key)) return table->text(key);
  return key;
}

void wsx_page_wait(navigator* nav, wsx_page_run run, wsx_page_finish finish) {
  if (collecting && collecting->nav == nav && run && finish) {
    collecting->runs.push_back(std::move(run));
    collecting->finishes.push_back(std::move(finish));
    return;
  }
  if (finish) finish(nav, run ? run() : nullptr);
}

void wsx_page_wait_rebuild(navigator* nav, wsx_page_run run, wsx_page_finish finish) {
  if (collecting && collecting->nav == nav && run && finish) collecting->rebuild = true;
  wsx_page_wait(nav, std::move(run), std::move(finish));
}

namespace {

int error_page_build(navigator_page* page, web_form* form) {
  const std::string& app = *static_cast<const std::string*>(page->data);
  const char* key = page->name == "invalid" ? "err_sess_invalid" : "err_page_not_found";
  form_add_widget(form, visual_label_new(form, "error", wsx_text(app, key), true));
  visual_button* back = visual_button_new(form, {.class_style = "navbutton",
                                                 .text = wsx_text(app, "msg_click_for_start"),
                                                 .image = "/images/dot.gif",
                                                 .name = "top",
                                                 .target = "top"});
  form_add_widget(form, back);
  return 1;
}

}  // namespace

void wsx_add_error_pages(navigator* nav, const std::string& app) {
  auto it = registry().find(app);
  const void* data = it == registry().end() ? nullptr : &it->second->app.name;
  navigator_add_page(nav, navigator_page_new("not_found", "Page not found", "error", data, error_page_build, 0));
  navigator_add_page(nav, navigator_page_new("invalid", "Invalid session id", "error", data, error_page_build, 0));
}

std::string wsx_title_with_user(request_ctx* ctx, const std::string& title) {
  return title + " - " + (ctx->session ? ctx->session->variables.get_or_empty("user") : "");
}

std::string wsx_return_target(const char* requested) {
  std::string r = requested ? requested : "";
  if (!r.starts_with('/') || r.starts_with("//")) return "/menu";
  std::size_t end = r.find_first_of("?#");
  std::string name = r.substr(1, end == std::string::npos ? std::string::npos : end - 1);
  if (!url_map_has_path(name)) return "/menu";
  // The query is kept only when it holds nothing that could end an attribute
  // or a URL (no quotes, angle brackets, blanks, backslashes or controls).
  if (end != std::string::npos) {
    for (unsigned char c : r.substr(end))
      if (c < 0x21 || c >= 0x7f || c == '"' || c == '\'' || c == '<' || c == '>' || c == '\\' || c == '`')
        return "/" + name;
    if (r[end] == '#') return "/" + name;
  }
  return r;
}

std::string wsx_url_with_session(const std::string& url, const std::string& id) {
  return url + (url.find('?') == std::string::npos ? "?" : "&") + "NVSID=" + id;
}

void wsx_log_info(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  smt_post_text(smt_queue_of("smtoper", ""), "INFO", "%s", buffer);
}

int wsx_agent_declare(const char* agent_name, const smt_dialog& dialog,
                      std::initializer_list<const char*> extra_methods, int max_threads, void (*setup)(smt_agent*)) {
  if (smt_agent_find(agent_name)) return 0;
  smt_agent* agent = smt_agent_new(agent_name);
  if (!agent) return -1;
  if (setup) setup(agent);
  agent->priority = 100;
  agent->max_threads = max_threads;
  if (!smt_agent_dialog(agent, dialog)) return -1;
  smt_method_add(agent, "SHUTDOWN", nullptr, 255);
  smt_method_add(agent, "WSX_REQBIN", nullptr, 0);
  for (const char* m : extra_methods) smt_method_add(agent, m, nullptr, 0);
  smt_oper_agent_start();
  return smt_thread_new(agent_name, "main") ? 0 : -1;
}

}  // namespace nv
