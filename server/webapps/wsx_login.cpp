// The login application "/login": the login form, the check of the entered
// user name and password, and the redirect to the page the browser came
// from (or to the menu) with the session id. The administrator account of
// a new installation, which has no password yet, is asked for its first
// password here instead.
#include <any>
#include <string>

#include "platform/websrv/websrv.h"
#include "server/core/server_state.h"
#include "server/core/session_manager.h"
#include "server/core/settings.h"
#include "server/core/users.h"
#include "server/webapps/webapps.h"
#include "server/webapps/wsx_frame.h"
#include "server/webui/binding.h"
#include "server/webui/button.h"
#include "server/webui/decorations.h"
#include "server/webui/grid.h"
#include "server/webui/html_escape.h"
#include "server/webui/navigator.h"
#include "server/webui/smarttext.h"
#include "server/webui/web_form.h"

namespace nv {

namespace {

// User names are up to 32 characters.
constexpr int login_field_length = 32;

const char* text(const char* key) { return wsx_text("login", key); }

user_list* users_of(const navigator*) { return server().users; }

// The session names the first-use account, which has no password yet.
bool first_use(const navigator* nav) {
  user_list* users = users_of(nav);
  if (!users || !nav->session) return false;
  std::string user = nav->session->variables.get_or_empty("user");
  return !user.empty() && user_list_needs_first_password(*users, user.c_str());
}

html_ptr image(const char* src, const char* alt) {
  auto img = html_node_new("img", nullptr, nullptr, 0);
  html_node_set_attr(*img, "src", src);
  html_node_set_attr(*img, "border", "0");
  html_node_set_attr(*img, "alt", alt);
  return img;
}

visual_object* password_edit(web_form* form, const widget_binding& binding) {
  visual_lineedit* edit =
      visual_lineedit_new(form, "inputelement@width:10em", binding, 16, login_field_length, nullptr);
  visual_lineedit_set_password(edit);
  return edit;
}

visual_object* submit_cell(web_form* form) {
  return visual_html_raw(form, nullptr,
                         "<script type=\"text/javascript\">set_page_width();restore_pos(0,0);set_focus('" +
                             std::string(first_use(form->nav) ? "pw_new" : "user") +
                             "')</script><input type=\"submit\" class=\"pushbtn\" value=\"" +
                             html_escape(text("text_login")) + "\">");
}

// The form that sets the first password of the first-use account.
void build_first_password(web_form* form, visual_grid* grid) {
  navigator* nav = form->nav;
  nav->variables.set("pw_new", "");
  nav->variables.set("pw_repeat", "");
  grid_row* row = visual_grid_add_row(grid);
  visual_grid_add_cell(grid, row, -1, -1, 2, 1, 0,
                       visual_smarttext_new(form, "text", text("info_first_password"), nullptr, nullptr), nullptr);
  row = visual_grid_add_row(grid);
  visual_grid_add_cell(grid, row, 160, -1, 1, 1, 0, visual_label_new(form, "textb", text("text_username"), false),
                       nullptr);
  visual_grid_add_cell(grid, row, -1, -1, 1, 1, 0,
                       visual_label_new(form, "text", nav->session->variables.get_or_empty("user"), false), nullptr);
  row = visual_grid_add_row(grid);
  visual_grid_add_cell(grid, row, 160, -1, 1, 1, 0, visual_label_new(form, "textb", text("text_new_password"), false),
                       nullptr);
  visual_grid_add_cell(grid, row, -1, -1, 1, 1, 0, password_edit(form, navigator_text_binding(nav, "pw_new")), nullptr);
  row = visual_grid_add_row(grid);
  visual_grid_add_cell(grid, row, 160, -1, 1, 1, 0,
                       visual_label_new(form, "textb", text("text_repeat_password"), false), nullptr);
  visual_grid_add_cell(grid, row, -1, -1, 1, 1, 0, password_edit(form, navigator_text_binding(nav, "pw_repeat")),
                       nullptr);
}

// The build callback of "top": the login form.
int build_login(navigator_page*, web_form* form) {
  navigator* nav = form->nav;
  form_add_widget(form, visual_line_breaks_new(form, 2));
  if (!nav->session) return 1;
  user_list* users = users_of(nav);
  if (users && session_user(*users, *nav->session)) return 1;
  visual_grid* grid = visual_grid_new(form, nullptr, -1, "login");
  visual_grid_set_cellpadding(grid, 5);
  grid_row* row = visual_grid_add_row(grid);
  visual_grid_add_cell(grid, row, -1, -1, 1, 4, 0, visual_html_new(form, nullptr, image("/images/login.gif", "Login")),
                       "@width:10em");
  if (first_use(nav)) {
    visual_grid_add_cell(grid, row, -1, -1, 2, 1, 0,
                         visual_smarttext_new(form, "text", text("info_login"), nullptr, nullptr), nullptr);
    build_first_password(form, grid);
  } else {
    visual_grid_add_cell(grid, row, -1, -1, 2, 1, 0,
                         visual_smarttext_new(form, "text", text("info_login"), nullptr, nullptr), nullptr);
    row = visual_grid_add_row(grid);
    visual_grid_add_cell(grid, row, 160, -1, 1, 1, 0, visual_label_new(form, "textb", text("text_username"), false),
                         nullptr);
    nav->session->variables.set("user", "");
    visual_grid_add_cell(
        grid, row, -1, -1, 1, 1, 0,
        visual_lineedit_new(form, "inputelement@width:10em",
                            navigator_value_bind(nav, "user", "user", NAV_BIND_TEXT, NAV_SCOPE_SESSION), 16,
                            login_field_length, nullptr),
        nullptr);
    row = visual_grid_add_row(grid);
    visual_grid_add_cell(grid, row, 160, -1, 1, 1, 0, visual_label_new(form, "textb", text("text_password"), false),
                         nullptr);
    nav->session->variables.set("password", "");
    visual_grid_add_cell(
        grid, row, -1, -1, 1, 1, 0,
        password_edit(form, navigator_value_bind(nav, "pw", "password", NAV_BIND_TEXT, NAV_SCOPE_SESSION)), nullptr);
  }
  row = visual_grid_add_row(grid);
  visual_grid_add_cell(grid, row, -1, -1, 1, 1, 0, nullptr, nullptr);
  visual_grid_add_cell(grid, row, -1, -1, 1, 1, 0, submit_cell(form), nullptr);
  form_add_widget(form, grid);
  return 1;
}

void build_tree(request_ctx* ctx) {
  navigator* nav = ctx->nav;
  navigator_add_page(nav, navigator_page_new("top", text("page_welcome"), "menu", nullptr, build_login, 0));
  wsx_add_error_pages(nav, "login");
}

// A first password posted for the first-use account: both entries equal and
// not empty set it (saved at once) and log the session in with it.
// Returns false when the entries were posted but refused.
bool take_first_password(navigator* nav) {
  std::string pw = navigator_var(nav, "pw_new");
  std::string repeat = navigator_var(nav, "pw_repeat");
  nav->variables.set("pw_new", "");
  nav->variables.set("pw_repeat", "");
  if (pw.empty() && repeat.empty()) return true;
  std::string user = nav->session->variables.get_or_empty("user");
  if (pw != repeat || !user_list_first_password(*server().users, user.c_str(), pw.c_str())) return false;
  nav->session->variables.set("password", pw);
  return true;
}

// What the login's steps keep for one request.
struct login_request {
  bool was_first_use = false;  // before the post: the first-use account's form
  bool first_now = false;      // after it
  bool failed = false;         // the post was refused
};

// Before the post: whether the form was the first password's.
void take_first_use(request_ctx* ctx) { ctx->app_data = login_request{.was_first_use = first_use(ctx->nav)}; }

// After the post: a user that passes goes on to "return" with the session
// id (the answer is the redirect); the first-use account is not checked
// until its password is set.
bool check_login(request_ctx* ctx) {
  navigator* nav = ctx->nav;
  auto& state = std::any_cast<login_request&>(ctx->app_data);
  const bool attempt = ctx->posted > 0;
  const bool refused_first = state.was_first_use && attempt && !take_first_password(nav);
  state.first_now = first_use(nav);
  bool fresh = false;
  user_object* user =
      state.first_now || !*nav->session->variables.get_or_empty("user") ? nullptr : request_check_login(ctx, &fresh);
  // A login that passed just now gets a new session id: an id handed out
  // before the login (and perhaps known to others) never becomes a
  // logged-in one.
  if (user && fresh && !request_renew_session(ctx)) {
    request_drop_session(ctx);
    xi_wsx_post_error(ctx->reply, XI_REPLY_OVERLOADED);
    return true;
  }
  if (user) {
    std::string target =
        wsx_return_target(nav->variables.contains("return") ? nav->variables.get_or_empty("return") : nullptr);
    nav->variables.remove("return");
    std::string url = wsx_url_with_session(target, ctx->session->id);
    request_ctx plain;  // the form carries the id in its own URL
    plain.reply = ctx->reply;
    page_redirect_form(&plain, url.c_str(), nullptr);
    safe_string out = reply_buffer_new();
    page_write_headers(&plain, out);
    xi_wsx_post_bin_pointer(ctx->reply, out.detach());
    return true;
  }
  state.failed = attempt && (state.first_now ? refused_first : true);
  return false;
}

// The form's frame: the title bar, and the "text_invalid" box after a
// failed attempt.
void add_frame(request_ctx* ctx, navigator_page* page) {
  const auto& state = std::any_cast<const login_request&>(ctx->app_data);
  web_form* form = ctx->nav->form.get();
  visual_container* menubar = nullptr;
  form_add_widget(form, visual_titlebar_new(page, form, oem_logo_url(), nullptr, nullptr, &menubar, nullptr, 3));
  if (state.failed) {
    visual_container* box = visual_container_new(form, nullptr, "error_box");
    const char* key = state.first_now ? "text_pw_mismatch" : "text_invalid";
    visual_container_add(box, visual_label_new(form, "error", text(key), true));
    form_add_widget(form, box);
  }
}

// A login form waits in sessions that have not logged in, a thousand of them
// under a flood of forms from many addresses: its widgets (some 13 KB a
// form) are not kept between requests. Before a post of the form is
// dispatched the frame and the page are built and drawn again, with the
// same widgets and names as the form the browser shows, so that the posted
// fields and clicks find their widgets; the post cookie stays with the form.
void rebuild_released(request_ctx* ctx) {
  navigator* nav = ctx->nav;
  const char* cookie = request_var(ctx, "post_cookie");
  if (!cookie || !*cookie || !nav || !nav->form || !nav->form->widgets.empty() || !nav->current) return;
  navigator_page* page = navigator_find_page(nav, *nav->current);
  if (!page) return;
  ctx->app_data = login_request{};
  add_frame(ctx, page);
  page_build_current(ctx, page);
  form_render_mainform(nav->form.get(), ctx->page_url);
}

void release_form(request_ctx* ctx) {
  if (ctx->nav && ctx->nav->form) form_clear(ctx->nav->form.get());
}

}  // namespace

int wsx_login() {
  static const wsx_app app{
      .name = "login",
      .access = wsx_access::open,
      .tables = {"login"},
      // The login saves no settings (a first password goes to the users at once).
      .saves_settings = false,
      .build_tree = build_tree,
      .before_post = rebuild_released,
      .after_request_vars = take_first_use,
      .after_post = check_login,
      .own_steps = add_frame,
      .finish = release_form,
  };
  return wsx_app_declare(app);
}

}  // namespace nv
