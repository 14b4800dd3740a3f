// The contact application "/contact": a paged list of the contacts the user
// may read, with an alphabet bar and a search field, the contact's page with
// its numbers, and dialling through the desktop client on the browser's PC
// or, without one, through the PBX for the extension the user dials for.
// Its thread start opens the contact database and registers the methods of
// the XML query service and of the SOAP service, which work on it.
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "server/core/db_view.h"
#include "server/core/param_line.h"
#include "server/core/server_state.h"
#include "server/core/session_manager.h"
#include "server/core/settings.h"
#include "server/core/text_log.h"
#include "server/core/users.h"
#include "server/core/utilities.h"
#include "server/cti/nvcti.h"
#include "server/db/contact_db.h"
#include "server/webapps/contact_app.h"
#include "server/webapps/contact_ops.h"
#include "server/webapps/contact_views.h"
#include "server/webapps/rpc.h"
#include "server/webapps/soap.h"
#include "server/webapps/webapps.h"
#include "server/webapps/wsx_contact.h"
#include "server/webapps/wsx_frame.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxlink/job_scripts.h"
#include "platform/smt/smt.h"
#include "server/pbxmodel/pbx_extension_numbers.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_numbers.h"
#include "server/pbxmodel/pbx_text.h"
#include "server/webui/button.h"
#include "server/webui/combo.h"
#include "server/webui/dateedit.h"
#include "server/webui/decorations.h"
#include "server/webui/grid.h"
#include "server/webui/html_escape.h"
#include "server/webui/navigator.h"
#include "server/webui/web_form.h"

namespace nv {

namespace contact_app {

// Serves the contact pages and their side requests. Requests for a picture or a "call" are
// answered by before_session and go no further; the others have their user's rights refreshed in
// after_request_vars, and own_steps then draws the title bar and starts a pending write job.
// Button clicks and the page builders share the navigator's variables: "id" names the open
// contact, "skip_count" set to "0" makes the list count again, and "start_set_w_thread" asks
// own_steps for the job. The database has to be opened in thread_start before the remote methods
// are registered and the picture path is installed.
const char* text(const char* key) { return wsx_text("contact", key); }

// Looks the user up by name at each call, so nothing here holds a pointer into the user list. The
// result is null without a navigator, session or user list, and also when the session has no name
// or an unknown one; callers have to test it.
user_object* user_of(navigator* nav) {
  if (!nav || !nav->session || !server().users) return nullptr;
  const char* name = nav->session->variables.get_or_empty("user");
  return *name ? user_list_find(*server().users, name) : nullptr;
}

// 15 characters hold the longest dotted IPv4 address. The value is the copy that
// after_request_vars put into the navigator, because click handlers get no request.
std::string remote_addr(navigator* nav) { return navigator_var(nav, "REMOTE_ADDR").substr(0, 15); }

}  // namespace contact_app

using namespace contact_app;

// Each failed condition leaves routed false, so a missing number, a missing address, an invalid
// session and an unreachable client all give the same "<error/>".
std::string contact_call_reply(request_ctx* ctx) {
  // Only a logged-in user's own client on the requesting PC dials.
  const char* call = request_var(ctx, "call");
  std::string address = request_cgi(ctx, "REMOTE_ADDR").substr(0, 15);
  bool routed = false;
  if (call && !address.empty() && request_check_session(ctx) == 0) {
    if (user_object* user = request_login_user(ctx)) {
      // The line starts with the receiver as "#address@user", then "|" and the command. Address
      // and name come from the request's connection and the session's login, not from the "call"
      // variable, so a caller can't choose another desktop.
      std::string line = "#" + address + "@" + user->name + "|dial ";
      write_kv(line, "num", "1");
      write_kv(line, "num1", contact_realnumber(call));
      // Cuts one separating space at the end, so that the message ends with its last value.
      if (line.ends_with(' ')) line.pop_back();
      routed = nvcti_route_message(nullptr, line) != 0;
    }
  }
  // The extra "\n" is the empty line that ends the header block; the body follows it directly.
  return std::string("Content-Type: text/xml\n") + contact_no_cache_lines + "\n" + (routed ? "<ok/>" : "<error/>");
}

std::string contact_image_reply(request_ctx* ctx) {
  std::string path = request_cgi(ctx, "PATH_INFO");
  // Keeps what follows the last slash, or the whole path when it has none, so no directory part
  // gets into the file name.
  std::string file = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
  // Prefix and suffix take 4 characters each, so a size of 8 or less means there are no digits.
  // "con_12.img" has 10 characters, and substr(4, 2) gives "12".
  if (!file.starts_with("con_") || !file.ends_with(".img") || file.size() <= 8) return "";
  std::string digits = file.substr(4, file.size() - 8);
  // Digits alone may go on into the query and the file path. 18 of them always fit in a long long,
  // whose largest value has 19, so atoll can't overflow.
  if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 18) return "";
  if (request_check_session(ctx) != 0) return "";
  user_object* user = request_login_user(ctx);
  if (!user) return "";
  // The reader's rule is appended to the condition on the id, so a contact that doesn't exist and
  // one the user may not read both give no row and the same empty reply.
  db_sql sql("select contact.id AS id from contact where contact.id = ? and ", {std::atoll(digits.c_str())});
  sql.append(contact_rule(contact_reader_of(*user), contact_perm_read));
  if (table(sql).count() < 1) return "";
  std::string image;
  contact_image_path(digits, image, false);
  std::ifstream in(image, std::ios::binary);
  if (!in) return "";
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The extension ".img" says nothing about the format, so the type is taken from the first bytes.
  // Unknown content is still sent, as plain binary data.
  const char* type = "application/octet-stream";
  if (bytes.starts_with("\xFF\xD8"))
    type = "image/jpeg";
  else if (bytes.starts_with("\x89PNG"))
    type = "image/png";
  else if (bytes.starts_with("GIF8"))
    type = "image/gif";
  else if (bytes.starts_with("BM"))
    type = "image/bmp";
  // The picture is appended as a std::string, which carries its length; zero bytes inside it don't
  // cut the reply short.
  return std::string("Content-Type: ") + type + "\n" + contact_no_cache_lines + "\n" + bytes;
}

namespace contact_app {

// ---- clicks ------------------------------------------------------------------------

void set_filter(navigator* nav, void* user) { nav->variables.set("contact_filter", static_cast<const char*>(user)); }
// An empty filter stands for the whole list. build_list notices the change against
// "contact_old_filter" and goes back to the first page with a new count.
void show_all(navigator* nav, void*) { nav->variables.set("contact_filter", ""); }

void open_contact(navigator* nav, void* user) {
  nav->variables.set("id", static_cast<const char*>(user));
  navigator_jump(nav, "page_contact", 1);
}

// The user is an administrator or the contact's owner (exact name): who
// may delete the contact and change its permissions.
bool may_administer(navigator* nav, long long id) {
  // The order of the tests matters: the account is dereferenced and row 0 is read after both are
  // known to exist. A contact that is gone therefore gives false.
  user_object* account = user_of(nav);
  table owner(db_sql("select owner from contact where id = ?", {id}));
  return account && owner.count() > 0 && contact_may_delete(*account, owner.at(0, "owner"));
}

// Through the list's view, whose delete hook asks for the owner or an
// administrator and takes the contact's data with it.
void delete_contact(navigator* nav, void* user) {
  // A missing view set, list or row each ends in a null row, so one test covers them all, for
  // example when the contact has left the list since the page was drawn.
  contact_vhm* m = contact_vhm_of(nav);
  dbvh* list = m ? &m->view("vh_browser") : nullptr;
  dbvh_row* row = list ? contact_view_row(*list, static_cast<const char*>(user)) : nullptr;
  if (!row) return;
  dbvh_row_delete(*row);
  // The cached count is dropped only when the flush succeeded; build_list then counts again.
  if (dbvh_flush(*list)) nav->variables.set("skip_count", "0");
}

// Deletes the contact when the user may; false when nothing was deleted.
bool delete_checked(navigator* nav, long long id) {
  // The right is checked here again, so callers needn't have hidden their button for it to hold.
  if (!may_administer(nav, id)) return false;
  bool pbx_changed = false;
  bool deleted = contact_delete(id, &pbx_changed);
  if (deleted) {
    nav->variables.set("skip_count", "0");
    contact_announce_modified(id);
  }
  // Stands outside the test for deleted on purpose of the flag: contact_delete reports PBX changes
  // separately from its result, and own_steps turns the variable into a write job.
  if (pbx_changed) nav->variables.set("start_set_w_thread", "1");
  return deleted;
}

// User data "id,comm_id" of a dial button.
void dial_click(navigator* nav, void* user) {
  user_object* account = user_of(nav);
  if (!account) return;
  // "12,34" gives contact 12 and number 34. Without a comma, "12" gives contact 12 and -1 in place
  // of a number.
  std::string record = static_cast<const char*>(user);
  std::size_t comma = record.find(',');
  long long id = std::atoll(record.substr(0, comma).c_str());
  long long comm = comma == std::string::npos ? -1 : std::atoll(record.c_str() + comma + 1);
  contact_dial(*account, remote_addr(nav), id, comm);
}

void page_move(navigator* nav, void* user) {
  contact_vhm* m = contact_vhm_of(nav);
  if (!m) return;
  prop_list& params = m->view("vh_browser").params;
  // The user data is a signed row count as text. From offset 5, "-7" would give -2 and is stored
  // as 0. The upper end isn't checked here; build_list returns to 0 when the offset reaches the
  // count.
  long offset = params.get_int("limit_offset") + std::atol(static_cast<const char*>(user));
  params.set_int("limit_offset", offset < 0 ? 0 : offset);
}

// A new contact: an empty form in the user-interface language, greeting 0.
void add_contact(navigator* nav, void*) {
  // The "new_" variables live in the navigator and outlast a request, so they are emptied first;
  // otherwise values typed for an earlier contact would appear in the new form.
  nav->variables.set("id", "-1");
  for (const char* v : {"new_name", "new_firstname", "new_title", "new_company"}) nav->variables.set(v, "");
  nav->variables.set("new_birthday", no_date);
  nav->variables.set_int("new_language", contact_language_id());
  nav->variables.set("new_greeting", "0");
  navigator_jump(nav, "page_contact", 1);
}

visual_button* data_button(web_form* form, const char* class_style, int kind, const char* caption, const char* image,
                           const std::string& name, button_click_fn click, const std::string& data) {
  // The click data is copied with strdup because callers pass temporaries such as id + "," +
  // comm_id, which are gone long before the click arrives. The button is then made the owner of
  // the copy, so the caller must not free it.
  visual_button* b = visual_button_new(form, {.class_style = class_style,
                                              .kind = kind,
                                              .text = caption,
                                              .image = image,
                                              .name = name.c_str(),
                                              .click = click,
                                              .user = ::strdup(data.c_str())});
  visual_button_own_user_data(b);
  return b;
}

}  // namespace contact_app

visual_object* contact_number_cell(web_form* form, int type, const std::string& number, const std::string& dial_data,
                                   const std::string& name) {
  switch (type) {
    case 0:
    case 1:
    case 4: {
      // dial_data has to be the "id,comm_id" that dial_click takes apart; the number itself serves
      // as the caption.
      visual_button* b =
          data_button(form, "dialbtn", 0, number.c_str(), "/images/dial.gif", name, dial_click, dial_data);
      visual_button_set_tooltip(b, text("text_dial"));
      return b;
    }
    case 2:
      // This markup is written raw, so each inserted value is escaped here; an unescaped quote in
      // the number would end the href attribute.
      return visual_html_raw(form, nullptr,
                             "<a href=\"" + html_escape("mailto:" + number) + "\" title=\"" +
                                 html_escape(text("text_mail")) + "\"><img src=\"/images/mail.gif\" alt=\"\">" +
                                 html_escape(number) + "</a>");
    case 3: {
      bool has_scheme = number.find("http://") != std::string::npos || number.find("https://") != std::string::npos;
      std::string url = has_scheme ? number : "http://" + number;
      // The session id stays out of the Referer the site would get.
      return visual_html_raw(form, nullptr,
                             "<a href=\"" + html_escape(url) + "\" target=\"_new\" rel=\"noreferrer\" title=\"" +
                                 html_escape(text("text_url")) + "\"><img src=\"/images/web.gif\" alt=\"\">" +
                                 html_escape(number) + "</a>");
    }
    case 5: return visual_html_raw(form, nullptr, "<span>" + html_escape(number) + "</span>");
    default: return visual_label_new(form, nullptr, number, false);
  }
}

namespace contact_app {

// ---- the frame ------------------------------------------------------------------------

void contact_page_after_post(navigator_page* page) {
  // A true result from the views means the list may have changed, so its cached count is dropped.
  contact_vhm* m = vhm(page->nav);
  if (m && contact_views_after_post(*m)) page->nav->variables.set("skip_count", "0");
}

void link_page_after_post(navigator_page* page) {
  if (contact_vhm* m = vhm(page->nav)) nv::contact_pb_after_post(*m);
}

// Returns true even without a database, so a failure here disables contacts and not the start. In
// that case no remote methods are registered, and the installs step, which asks contact_db()
// itself, leaves the picture path out.
bool thread_start() {
  contact_texts_new();
  sqlite3* db = contact_db();
  if (!db && server().databases) db = contact_db_open(*server().databases);
  if (!db) {
    log_printf("could not open contact database: contact disabled\n");
    return true;
  }
  if (rpc_method_table* methods = rpc_table()) contact_register_rpc_methods(*methods);
  if (soap_server* soap = soap_server_get()) contact_register_soap_methods(soap);
  return true;
}

// The pages form a chain: list, contact, phone-book link. The after_post hooks must be set before
// std::move hands a page to the navigator, since the local variable no longer holds it afterwards.
void build_tree(request_ctx* ctx) {
  navigator* nav = ctx->nav;
  navigator_add_page(nav, navigator_page_new("top", text("page_top"), "contact", nullptr, build_list, 1));
  auto contact = navigator_page_new("page_contact", text("page_contact"), "contact", nullptr, build_contact, 0);
  contact->after_post = contact_page_after_post;
  navigator_add_page(nav, std::move(contact));
  navigator_add_subpage(nav, "top", "page_contact");
  auto link = navigator_page_new("page_contact_pb", text("page_contact_pb"), "contact", nullptr, build_contact_pb, 0);
  link->after_post = link_page_after_post;
  navigator_add_page(nav, std::move(link));
  navigator_add_subpage(nav, "page_contact", "page_contact_pb");
  // The session's views, made once with the first navigator.
  contact_vhm_of(nav);
  wsx_add_error_pages(nav, "contact");
}

// Cancels the edits of the contact's page: an edit left open on one
// contact must not be shown, and stored, on the next one.
void cancel_edits(navigator* nav) {
  nav->variables.remove("edit_contact");
  if (contact_vhm* m = vhm(nav)) dbvh_registry_cancel_edits(*m->views);
}

void after_request_vars(request_ctx* ctx) {
  navigator* nav = ctx->nav;
  // remote_addr reads this copy, both to find the user's desktop client and to dial.
  nav->variables.set("REMOTE_ADDR", request_cgi(ctx, "REMOTE_ADDR"));
  const cfg_pool* pool = local_pool();
  if (!pool || pool->loaded != 1) msg_log_add(&nav->log, 1, text("text_warning"), text("text_warning_pool"), false);
  if (contact_vhm* m = vhm(nav)) {
    // Reader and linking right are worked out again here, so a change to the user's rights takes
    // effect without a new login. With no user, an empty reader replaces the former one.
    user_object* user = user_of(nav);
    m->reader = user ? contact_reader_of(*user) : contact_reader{};
    const char* right = user ? user_get_right(*user, "pb") : nullptr;
    // Compared as a string_view so that the text counts and not the pointer. A missing right and
    // "0" both forbid linking.
    m->may_link = right && std::string_view(right) != "0";
  }
  // A link from elsewhere opens a contact directly. Open edits are cancelled before the id
  // changes, so they can't land on the new contact, and the jump is applied at once so that this
  // same request shows page_contact.
  if (const char* id = request_var(ctx, "contactid")) {
    cancel_edits(nav);
    nav->variables.set("id", id);
    if (contact_vhm* m = vhm(nav)) contact_views_open(*m, std::atoll(id));
    navigator_jump(nav, "page_contact", 1);
    navigator_apply_jump(nav);
  }
}

void own_steps(request_ctx* ctx, navigator_page* page) {
  contact_vhm* m = vhm(ctx->nav);
  // Moves the views' flag into the variable that delete_checked also sets, so several changes lead
  // to one job start below. The flag is cleared to keep the next request from starting another.
  if (m && m->pbx_changed) {
    m->pbx_changed = false;
    ctx->nav->variables.set("start_set_w_thread", "1");
  }
  if (navigator_var(ctx->nav, "page_changed") == "1") cancel_edits(ctx->nav);
  // The list is the start of every way through the pages.
  if (page && page->name == "top")
    for (int list : {HISTORY_BACK, HISTORY_RETURN, HISTORY_FORWARD}) navigator_history_clear(ctx->nav, list);
  // Removed before the job starts, so one request for a write starts one job.
  if (navigator_var(ctx->nav, "start_set_w_thread") == "1") {
    ctx->nav->variables.remove("start_set_w_thread");
    contact_start_write_job();
  }
  web_form* form = ctx->nav->form.get();
  visual_container* menubar = nullptr;
  // The menu is another application; the session id in its address keeps the user logged in there.
  std::string back = "/menu?NVSID=" + (ctx->session ? ctx->session->id : std::string());
  visual_button* menu = visual_button_new(form, {.class_style = "imgbtn",
                                                 .image = "/images/app_contact_off.gif",
                                                 .hover_image = "/images/app_menu_on.gif",
                                                 .name = "app_menu",
                                                 .target = back.c_str()});
  visual_button_set_accesskey(menu, 'm');
  form_add_widget(form, visual_titlebar_new(page, form, oem_logo_url(), nullptr, menu, &menubar, nullptr, 3));
  form_add_widget(form, visual_errorlog_panel_new(page, form, nullptr));
  page_add_spacing(ctx);
}

// Returning true means the request is answered and no page is built. Both replies check the
// session themselves, as this runs before the frame does. An empty picture reply becomes "not
// found", whatever its reason.
bool before_session(request_ctx* ctx) {
  if (request_cgi(ctx, "SCRIPT_NAME") == "/contactimages") {
    std::string reply = contact_image_reply(ctx);
    if (reply.empty())
      xi_wsx_post_error(ctx->reply, XI_REPLY_NOT_FOUND);
    else
      xi_wsx_post_bin_pointer(ctx->reply, std::move(reply));
    return true;
  }
  if (!request_var(ctx, "call")) return false;
  xi_wsx_post_bin_pointer(ctx->reply, contact_call_reply(ctx));
  return true;
}

}  // namespace contact_app

int wsx_contact() {
  static const wsx_app app{
      .name = "contact",
      .access = wsx_access::login,
      .tables = {"contact"},
      // "Contact - <user name>".
      .document_title = [](request_ctx* ctx) { return wsx_title_with_user(ctx, text("title")); },
      .keeps_references = true,
      .thread_start = thread_start,
      .installs =
          [] {
            // Depends on thread_start having opened the database; without it the path for pictures
            // isn't installed.
            if (!contact_db()) return false;
            // The contact pictures, for readers of the contact only.
            xi_wsx_post_install(smt_queue_of("smthttp", "main"), nullptr, "contactimages", "wsx_contact");
            return true;
          },
      .before_session = before_session,
      .build_tree = build_tree,
      .after_request_vars = after_request_vars,
      .own_steps = own_steps,
  };
  return wsx_app_declare(app);
}

}  // namespace nv
