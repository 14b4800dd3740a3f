// The menu application "/menu": the start page after the login, a column of
// application buttons chosen by the user's rights and the server's
// application switches, and a column with version and acknowledgement
// texts. It needs a session but checks no login: a session without a user
// sees the buttons that need no right.
#include <sqlite3.h>

#include <string>

#include "server/core/server_state.h"
#include "server/core/session_manager.h"
#include "server/core/settings.h"
#include "server/core/users.h"
#include "server/core/utilities.h"
#include "server/pbxlink/nvframer.h"
#include "server/webapps/webapps.h"
#include "server/webapps/wsx_frame.h"
#include "server/webui/button.h"
#include "server/webui/decorations.h"
#include "server/webui/grid.h"
#include "server/webui/navigator.h"
#include "server/webui/web_form.h"

namespace nv {

namespace {

// Looks the key up under "menu", the same table name that wsx_menu lists in its tables.
const char* text(const char* key) { return wsx_text("menu", key); }

// One button of the left column. A target that takes the session id ends in "?NVSID=", so the id
// can be appended directly.
struct app_button {
  const char* target;  // the session id is appended, unless it is "/login"
  // A key for text(), resolved only when add_button creates the button.
  const char* text_key;
  const char* image;
  const char* name;
  char accesskey;
};

// A null user has no rights, so callers can pass the result of a failed user lookup unchecked.
bool has_right(const user_object* user, const char* right) { return user && user_get_right(*user, right); }

// Gives each button its own grid row, so the order of the calls is the order on the page. A null
// cell means no extra cell style.
void add_button(web_form* form, visual_grid* grid, const app_button& b, const std::string& sid, const char* cell) {
  std::string target = b.target;
  // With the session id "ab12", "/bill?NVSID=" becomes "/bill?NVSID=ab12". The comparison is
  // exact, so "/login" with anything after it would get the id too.
  if (target != "/login") target += sid;
  visual_button* button = visual_button_new(form, {.class_style = "appbtn@width:100%",
                                                   .kind = 1,
                                                   .text = text(b.text_key),
                                                   .image = b.image,
                                                   .name = b.name,
                                                   .target = target.c_str()});
  visual_button_set_accesskey(button, b.accesskey);
  grid_row* row = visual_grid_add_row(grid);
  visual_grid_add_cell(grid, row, -1, -1, 1, 1, 0, button, cell);
}

// Adds one row per call; an empty line gives a blank row used as spacing. The callers that pass
// markup in the line set plain.
void add_text(web_form* form, visual_grid* grid, const char* class_style, const std::string& line, bool plain = false) {
  visual_label* label = visual_label_new(form, class_style, line, false);
  if (plain) visual_label_set_plain(label, true);
  grid_row* row = visual_grid_add_row(grid);
  visual_grid_add_cell(grid, row, -1, -1, 1, 1, 0, label, nullptr);
}

int build_menu(navigator_page*, web_form* form) {
  navigator* nav = form->nav;
  // 1. the current user (none for a session without a valid login)
  user_object* user = nullptr;
  // The dereference tests the first character: an empty "user" variable skips the lookup and
  // leaves user null, which the button conditions below accept.
  if (nav->session && server().users && *nav->session->variables.get_or_empty("user"))
    user = session_user(*server().users, *nav->session);
  std::string sid = nav->session ? nav->session->id : std::string();
  // 2. the layout
  visual_grid* main = visual_grid_new(form, "main", -1, "menu");
  visual_grid_set_cellpadding(main, 5);
  visual_grid* left = visual_grid_new(form, "@width:100%", -1, "menu_buttons");
  left->cellspacing = 0;
  visual_grid* right = visual_grid_new(form, nullptr, -1, "menu_texts");
  right->cellspacing = 0;
  visual_grid_set_cellpadding(right, 0);
  // 3. the buttons
  add_button(form, left, {"/nvcfg?NVSID=", "app_set", "/images/app_set_off.gif", "app_nvcfg", 's'}, sid, nullptr);
  // "app:bill" and "app:bill_n" are separate switches for different targets. Both buttons also
  // need the "bill" right, and their widget names differ.
  if (settings_switch("app:bill", "0") && has_right(user, "bill"))
    add_button(form, left,
               {"/nvbill/nvbill_main.php?NVSID=", "app_bill", "/images/app_bill_off.gif", "app_nvbill", 'b'}, sid,
               nullptr);
  if (settings_switch("app:phone", "0"))
    add_button(form, left,
               {"/nvphone/nvphone_main.php?NVSID=", "app_phone", "/images/app_phone_off.gif", "app_phone", 'c'}, sid,
               nullptr);
  if (settings_switch("app:bill_n", "0") && has_right(user, "bill"))
    add_button(form, left, {"/bill?NVSID=", "app_bill", "/images/app_bill_off.gif", "app_bill", 'b'}, sid, nullptr);
  if (settings_switch("app:contact", "0"))
    add_button(form, left, {"/contact?NVSID=", "app_phone", "/images/app_contact_off.gif", "app_contact", 'c'}, sid,
               nullptr);
  // The null test must come first because user_is_admin gets a dereferenced pointer; has_right
  // would cope with null itself.
  if (user && (user_is_admin(*user) || has_right(user, "user")))
    add_button(form, left, {"/settings?NVSID=", "app_settings", "/images/app_settings_off.gif", "app_settings", 'e'},
               sid, nullptr);
  // Depends on no user or right, so a session without a user can still reach the login. The
  // padding sets this button apart from those above it.
  if (settings_switch("variant:usermanager", "1"))
    add_button(form, left, {"/login", "app_login", "/images/app_login_off.gif", "app_login", 'a'}, sid,
               "@padding-top:25px");
  // 4. the texts
  add_text(form, left, "textb", "");
  add_text(form, right, "textb", std::string("Norvia Server Version ") + server_version);
  add_text(form, right, "text", windows_version_text(true));
  add_text(form, right, "text", std::string("SQLite Version ") + sqlite3_libversion());
  if (nvframer_prot2_active()) {
    add_text(form, right, "text", "");
    add_text(form, right, "text", text("text_prot2_enabled"));
  }
  add_text(form, right, "text", "---");
  std::string about = server_acknowledgement();
  // Makes one row per line: "A\n\nB" gives "A", a blank row and "B". Because the test is <=, an
  // empty text still gives one blank row, and so does a newline at the end.
  for (std::size_t start = 0; start <= about.size();) {
    std::size_t end = about.find('\n', start);
    // The last line has no newline. Without this, end + 1 would wrap round to 0 and the loop would
    // start over without end.
    if (end == std::string::npos) end = about.size();
    add_text(form, right, "text", about.substr(start, end - start));
    start = end + 1;
  }
  add_text(form, right, nullptr, "<a href=\"/license_sfl.txt\" target=\"license\">license.txt (SFL)</a>", true);
  add_text(form, right, nullptr, "<a href=\"/license_smt.txt\" target=\"license\">license.txt (SMT)</a>", true);
  // Both columns go into the same row of the outer grid, which puts them side by side.
  grid_row* row = visual_grid_add_row(main);
  visual_grid_add_cell(main, row, -1, -1, 1, 1, 0, left, "left");
  visual_grid_add_cell(main, row, -1, -1, 1, 1, 0, right, "right");
  form_add_widget(form, main);
  return 1;
}

void build_tree(request_ctx* ctx) {
  navigator_add_page(ctx->nav, navigator_page_new("top", text("page_welcome"), "menu", nullptr, build_menu, 0));
}

// Needs an existing form in the navigator, as it is used without a check.
void own_steps(request_ctx* ctx, navigator_page* page) {
  web_form* form = ctx->nav->form.get();
  visual_container* menubar = nullptr;
  visual_object* slot = visual_label_new(form, nullptr, "", false);
  form_add_widget(form, visual_titlebar_new(page, form, oem_logo_url(), nullptr, slot, &menubar, nullptr, 3));
  page_add_spacing(ctx);
}

}  // namespace

int wsx_menu() {
  // Static, so the description outlives the call and every call passes the same object.
  static const wsx_app app{
      .name = "menu",
      .access = wsx_access::session,
      .tables = {"menu"},
      .skip_return_jump = true,
      .build_tree = build_tree,
      .own_steps = own_steps,
  };
  return wsx_app_declare(app);
}

}  // namespace nv
