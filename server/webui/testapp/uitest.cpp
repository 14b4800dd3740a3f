/*
 * Builds a small page application from the web toolkit, and the separate login form that goes with
 * it. uitest_declare hands register_pages and add_frame to the page framework: the first ties page
 * names to builder functions, the second adds the title bar, menu and help box. A builder fills
 * the form with widgets whose callbacks read and write navigator variables, so a value stored by
 * one widget can be shown by another. The login form stands outside this scheme: its own agent
 * answers a request with a page put together node by node.
 */
#include "server/webui/testapp/uitest.h"

#include "server/webui/testapp/uitest_pages.h"

#include <cstdio>
#include <string>

#include "platform/smt/smt.h"
#include "platform/websrv/websrv.h"
#include "server/core/lang_file.h"
#include "server/core/session_manager.h"
#include "server/webui/button.h"
#include "server/webui/decorations.h"
#include "server/webui/grid.h"
#include "server/webui/html_escape.h"
#include "server/webui/smarttext.h"
#include "server/webui/navigator.h"
#include "server/webui/request.h"
#include "server/webui/testapp/gallery.h"
#include "server/webui/web_form.h"

namespace nv {

namespace {

const char* text(const char* key) { return loc_text(web_loc_table(), key); }

// Gives null for a widget that belongs to no form; ticker_load tests for that before it counts.
navigator* nav_of(visual_object* w) { return w->form ? w->form->nav : nullptr; }

// A text field bound to a navigator variable of the widget's name.
html_ptr field_render(visual_object* w) {
  // The variable is "value_" plus the widget's name, the key that field_store writes: widget
  // "text" shows "value_text". The prefix keeps these values apart from variables such as "clicks"
  // and "polls".
  return html_text_input_new("field", w->name.c_str(), 30, -1, navigator_var(nav_of(w), "value_" + w->name).c_str(),
                             false);
}
// A null text is stored as an empty string, so an old value does not linger.
int field_store(visual_object* w, const char* t) {
  navigator_set_var(nav_of(w), "value_" + w->name, t ? t : "");
  return 1;
}

// Shows a navigator variable as escaped text.
html_ptr shown_render(visual_object* w) {
  // substr(6) cuts off "shown_", so widget "shown_text" reads "value_text", the variable that
  // field_store fills for "text". Names given to this renderer need at least six characters, as
  // substr throws std::out_of_range when it starts beyond the end.
  auto span = html_text_span("shown", navigator_var(nav_of(w), "value_" + w->name.substr(6)).c_str());
  auto box = html_node_new("span", nullptr, nullptr, 1);
  html_node_set_attr(*box, "id", w->name);
  html_node_add_child(*box, std::move(span));
  return box;
}

// The ajax echo: a value stored by an ajax post comes back in the reply.
int echo_store(visual_object* w, const char* t) {
  navigator_set_var(nav_of(w), "value_echo", t ? t : "");
  // Asks for the widget to be drawn again. Unlike the ticker, it has no changed callback to report
  // a change by itself.
  w->update();
  return 1;
}
html_ptr echo_render(visual_object* w) {
  auto div = html_node_new("div", nullptr, nullptr, 1);
  html_node_set_attr(*div, "id", "echo_text");
  // The text came from the browser and may hold markup, so it is escaped before it becomes node
  // text.
  html_node_set_text(*div, html_escape(navigator_var(nav_of(w), "value_echo")));
  return div;
}

// The poll counter: every poll asks it, and it counts.
int ticker_changed(visual_object*) { return 1; }
// Counts only while the form handles an ajax request, so loading the whole page leaves "polls" as
// it was.
void ticker_load(visual_object* w) {
  navigator* nav = nav_of(w);
  if (nav && nav->form->ajax_running) nav->variables.set_int("polls", nav->variables.get_int("polls") + 1);
}
html_ptr ticker_render(visual_object* w) {
  auto span = html_node_new("span", nullptr, nullptr, 1);
  html_node_set_attr(*span, "id", "polls");
  html_node_set_text(*span, std::to_string(nav_of(w)->variables.get_int("polls")));
  return span;
}

// Writes two lower-case digits per byte, high half first: byte 0xe4 gives index 14 and then 4, so
// "e4", and byte 10 gives "0a".
std::string hex_of(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // The unsigned type matters: where char is signed, a byte from 0x80 up would be negative and
  // index outside the digit table.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Builds both "top" and "home", taking the box title from the page passed in.
int build_home(navigator_page* page, web_form* form) {
  uitest_add_page_links(form);
  visual_object* box = visual_container_new(form, nullptr, "intro");
  visual_container_set_title(box, page->title.c_str());
  visual_container_add(box, visual_label_new(form, "info", text("uitest_intro"), true));
  html_ptr table = html_table_new("grid@width:100%", 2, 3);
  html_table_place_cell(*table, "head", 0, 0, -100, -1, 3, 1, 10, html_text_span(nullptr, text("uitest_table")));
  html_table_place_cell(*table, nullptr, 1, 1, -1, -1, 1, 1, 2, html_text_span(nullptr, "\xe4\xa4 <&>"));
  visual_container_add(box, visual_html_new(form, nullptr, std::move(table)));
  form_add_widget(form, box);
  visual_object* echo = visual_object_new("echo", form, nullptr, nullptr, echo_store, echo_render);
  visual_set_ajax(echo, true);
  form_add_widget(form, echo);
  visual_object* ticker = visual_object_new("ticker", form, nullptr, ticker_load, nullptr, ticker_render);
  // ticker_changed returns 1 on every call, so the counter is reported as changed whether or not
  // its number moved.
  ticker->changed = ticker_changed;
  visual_set_ajax(ticker, true);
  form_add_widget(form, ticker);
  // This hidden field and the disabled one after it have a store callback like any normal field.
  // The two "shown_" widgets below print "value_secret" and "value_locked", so a value that did
  // reach field_store would become visible.
  visual_object* hidden = visual_object_new("secret", form, nullptr, nullptr, field_store, field_render);
  visual_set_visible(hidden, false);
  form_add_widget(form, hidden);
  visual_object* off = visual_object_new("locked", form, nullptr, nullptr, field_store, field_render);
  visual_set_enabled(off, false);
  form_add_widget(form, off);
  form_add_widget(form, visual_object_new("shown_secret", form, nullptr, nullptr, nullptr, shown_render));
  form_add_widget(form, visual_object_new("shown_locked", form, nullptr, nullptr, nullptr, shown_render));
  return 1;
}

int build_forms(navigator_page*, web_form* form) {
  uitest_add_page_links(form);
  form_add_widget(form, visual_label_new(form, nullptr, text("uitest_echo"), true));
  form_add_widget(form, visual_object_new("text", form, nullptr, nullptr, field_store, field_render));
  form_add_widget(form, visual_object_new("shown_text", form, nullptr, nullptr, nullptr, shown_render));
  form_add_widget(
      form, visual_html_raw(form, nullptr,
                            "<input type=\"submit\" id=\"save\" value=\"" + html_escape(text("uitest_save")) + "\">"));
  navigator* nav = form->nav;
  std::string data = navigator_var(nav, "upload_data");
  // The size counts the whole content, while the hex text covers at most its first 4096 bytes: an
  // upload of 5000 bytes shows 5000 and 8192 digits. The file name is escaped because it may hold
  // markup.
  std::string upload = "<p><span id=\"upload_name\">" + html_escape(navigator_var(nav, "upload_filename")) +
                       "</span> <span id=\"upload_size\">" + std::to_string(data.size()) +
                       "</span> <span id=\"upload_hex\">" + hex_of(data.substr(0, 4096)) + "</span></p>";
  form_add_widget(form, visual_html_raw(form, nullptr, upload));
  // Without a session the id stays empty and the address ends in "NVSID=".
  std::string action = "/uitest?NVSID=" + (nav->session ? nav->session->id : std::string());
  // HTML forms cannot nest, so the upload form is added after the page's own form. Being separate,
  // it does not send that form's fields and has to carry the post cookie itself.
  form_add_after_node(
      form, html_raw_new("<form name=\"uploadform\" method=\"post\" enctype=\"multipart/form-data\" "
                         "action=\"" +
                         html_escape(action) +
                         "\"><input type=\"file\" name=\"file\" "
                         "id=\"file\"> <input type=\"hidden\" name=\"post_cookie\" value=\"" +
                         std::to_string(form->post_cookie) + "\"> <input type=\"submit\" id=\"upload\" value=\"" +
                         html_escape(text("uitest_upload")) + "\"></form>"));
  return 1;
}

// Shared by the save, confirm, ajax and disabled buttons, so "clicks" is one total for all four.
void count_click(navigator* nav, void*) {
  if (nav) nav->variables.set_int("clicks", nav->variables.get_int("clicks") + 1);
}

// The message goes to the navigator's log, not to a widget of the form.
void add_message(navigator* nav, void*) {
  if (nav) nav->log.add(0, text("uitest_msg_info"), text("uitest_msg_detail"), true);
}

html_ptr clicks_render(visual_object* w) {
  auto b = html_node_new("b", nullptr, nullptr, 1);
  html_node_set_attr(*b, "id", "clicks");
  html_node_set_text(*b, std::to_string(w->form->nav->variables.get_int("clicks")));
  return b;
}

int build_widgets(navigator_page* page, web_form* form) {
  navigator* nav = form->nav;
  uitest_add_page_links(form);
  // The panel may come back null, and the page then goes without it.
  if (visual_object* panel = visual_errorlog_panel_new(page, form, "errorpanel")) form_add_widget(form, panel);
  visual_grid* g = visual_grid_new(form, "grid", -100, "widgets");
  // Appends one grid row with a label cell and a widget cell. The label argument is a text key
  // that is looked up here, so callers pass "uitest_dial" and not the words to show.
  auto row = [&](const char* label, visual_object* w) {
    grid_row* r = visual_grid_add_row(g);
    visual_grid_add_cell(g, r, 160, -1, 1, 1, 2, visual_label_new(form, nullptr, text(label), false), nullptr);
    visual_grid_add_cell(g, r, -1, -1, 1, 1, 2, w, nullptr);
  };
  visual_button* save = visual_button_new(
      form,
      {.class_style = "pushbtn", .kind = 1, .text = text("uitest_save_key"), .name = "save", .click = count_click});
  row("uitest_button", save);
  visual_button* confirm = visual_button_new(
      form,
      {.class_style = "pushbtn", .kind = 1, .text = text("uitest_confirm"), .name = "confirm", .click = count_click});
  // The question is the value of "name", which a text field further down edits, or the default
  // text while that is empty. The c_str() pointer comes from a temporary that lives until the end
  // of this statement.
  visual_button_set_confirm(
      confirm, navigator_var(nav, "name").empty() ? text("uitest_confirm_text") : navigator_var(nav, "name").c_str());
  row("uitest_confirm", confirm);
  visual_button* ajax = visual_button_new(form, {.class_style = "pushbtn",
                                                 .kind = 1,
                                                 .text = text("uitest_ajax_button"),
                                                 .name = "ajaxbtn",
                                                 .click = count_click});
  visual_set_ajax(ajax, true);
  visual_object* clicks = visual_object_new("clickcount", form, nullptr, nullptr, nullptr, clicks_render);
  visual_set_ajax(clicks, true);
  // Either button's click triggers "update" on the counter, so it is drawn again with the new
  // total. Signals are matched by these strings.
  object_connect(ajax, "clicked", clicks, "update");
  object_connect(save, "clicked", clicks, "update");
  // A row takes a single widget, so the button and its counter share a container.
  visual_container* both = visual_container_new(form, nullptr, nullptr);
  visual_container_add(both, ajax);
  visual_container_add(both, clicks);
  row("uitest_ajax_button", both);
  visual_button* toggle = visual_button_new(
      form, {.class_style = "pushbtn", .kind = 1, .text = text("uitest_toggle_off"), .name = "toggle"});
  // The state is kept in the variable "toggle_state", so the button needs no click callback of its
  // own.
  visual_button_make_toggle(toggle, "toggle_state", text("uitest_toggle_on"), nullptr);
  row("uitest_toggle", toggle);
  visual_button* off = visual_button_new(
      form,
      {.class_style = "pushbtn", .kind = 1, .text = text("uitest_disabled"), .name = "offbtn", .click = count_click});
  // The button keeps count_click although it is disabled, so a click that came through would raise
  // the counter.
  visual_set_enabled(off, false);
  row("uitest_disabled", off);
  visual_button* msg = visual_button_new(
      form,
      {.class_style = "pushbtn", .kind = 1, .text = text("uitest_message"), .name = "addmsg", .click = add_message});
  row("uitest_message", msg);
  row("uitest_dial",
      visual_lineedit_new(form, "inputelement", navigator_text_binding(nav, "dial"), 12, 6, visual_charset_dial()));
  row("uitest_name", visual_lineedit_new(form, "inputelement", navigator_text_binding(nav, "name"), 24, 16, nullptr));
  visual_lineedit* ro =
      visual_lineedit_new(form, "inputelement", navigator_text_binding(nav, "fixed"), 12, -1, nullptr);
  visual_lineedit_set_readonly(ro);
  row("uitest_readonly", ro);
  visual_lineedit* live =
      visual_lineedit_new(form, "inputelement", navigator_text_binding(nav, "live"), 12, -1, nullptr);
  visual_set_ajax(live, true);
  row("uitest_live", live);
  row("uitest_notes", visual_textarea_new(form, "inputelement", navigator_text_binding(nav, "notes"), 40, 4, nullptr));
  form_add_widget(form, g);
  form_add_widget(form, visual_smarttext_new(form, "smart", text("uitest_smart"), nullptr, nullptr));
  return 1;
}

void add_frame(request_ctx* ctx, navigator_page* page) {
  web_form* form = ctx->nav->form.get();
  visual_container* menubar = nullptr;
  form_add_widget(form, visual_titlebar_new(page, form, "/images/oem.gif", text("uitest_title"), nullptr, &menubar,
                                            nullptr, TITLEBAR_PATH | TITLEBAR_HISTORY | TITLEBAR_FORWARD));
  // The menu starts from "top" and not from the current page, so it is rooted at the same place
  // wherever the user is.
  navigator_page* top = navigator_find_page(ctx->nav, "top");
  form_add_widget(form, visual_pagemenu_new(top, form, "pagemenu", "menu", 0));
  form_add_widget(form, visual_helpbox_new(page, form, -1, nullptr, text("uitest_help")));
}

// Order matters here: a page has to be added before navigator_find_page can return it for its
// texts, or a subpage link can name it.
void register_pages(navigator* nav) {
  // The root of the page tree has the same title and builder as "home", which hangs below it like
  // the other pages.
  navigator_add_page(nav, navigator_page_new("top", text("uitest_home"), "uitest", nullptr, build_home, 0));
  navigator_add_page(nav, navigator_page_new("home", text("uitest_home"), "uitest", nullptr, build_home, 0));
  navigator_add_page(
      nav, navigator_page_new("forms", text("uitest_forms"), "uitest", text("uitest_group_basic"), build_forms, 0));
  navigator_add_page(nav, navigator_page_new("widgets", text("uitest_widgets"), "uitest", text("uitest_group_widgets"),
                                             build_widgets, 0));
  // Home was created with null where "forms" passes its group text; the text is set through the
  // data field instead.
  navigator_find_page(nav, "home")->data = text("uitest_group_basic");
  for (const char* p : {"top", "home", "forms", "widgets"})
    navigator_page_set_text(navigator_find_page(nav, p), "info", text("uitest_info"));
  navigator_add_subpage(nav, "top", "home");
  navigator_add_subpage(nav, "top", "forms");
  navigator_add_subpage(nav, "top", "widgets");
  // Check boxes, selections and model views.
  navigator_add_page(nav, navigator_page_new("choice", text("uitest_choice"), "uitest", text("uitest_group_widgets"),
                                             uitest_build_choice, 0));
  navigator_add_page(nav, navigator_page_new("model", text("uitest_model"), "uitest", text("uitest_group_widgets"),
                                             uitest_build_model, 0));
  for (const char* p : {"choice", "model"}) {
    navigator_page_set_text(navigator_find_page(nav, p), "info", text("uitest_info"));
    navigator_add_subpage(nav, "top", p);
  }
  // Comes after the pages above because the gallery hangs its own page below "top", which must
  // exist by then.
  gallery_register(nav);
}

// ---------------------------------------------------------------------------
// The login form: posts USER and PWD to the application that asked.

std::string login_target(const char* ret) {
  // Picks the address the password will be posted to. Accepted is "/" followed by lower-case
  // letters and underscores, provided that an agent named "wsx_" plus that name exists: "/uitest"
  // finds "wsx_uitest" and is kept. A null value, "uitest" without the slash, "/a/b" and "/page2"
  // all lead to "/menu".
  std::string r = ret ? ret : "";
  std::string name = r.starts_with('/') ? r.substr(1) : std::string();
  bool plain = !name.empty() && name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") == std::string::npos;
  if (plain && smt_agent_find(("wsx_" + name).c_str())) return "/" + name;
  return "/menu";
}

void login_request(smt_thread* t) {
  auto ctx = request_ctx_new("uilogin");
  if (!request_decode(ctx.get(), t->event)) return;
  std::string target = login_target(request_var(ctx.get(), "return"));
  // The page frame is made first, since the finished form node is added to ctx->body.
  page_html_new(ctx.get());
  page_head_new(ctx.get(), text("uitest_login_title"), "uitest", page_content_type);
  page_body_new(ctx.get());
  auto f = html_node_new("form", nullptr, nullptr, 1);
  html_node_set_attr(*f, "name", "loginform");
  html_node_set_attr(*f, "method", "post");
  html_node_set_attr(*f, "action", target);
  std::string markup = "<p>" + html_escape(text("uitest_login_user")) +
                       " <input type=\"text\" name=\"USER\" id=\"user\"></p><p>" +
                       html_escape(text("uitest_login_password")) +
                       " <input type=\"password\" name=\"PWD\" id=\"pwd\"></p><p><input type=\"submit\" "
                       "id=\"login\" value=\"" +
                       html_escape(text("uitest_login_submit")) + "\"></p>";
  html_node_add_child(*f, html_raw_new(markup));
  html_node_add_child(*ctx->body, std::move(f));
  safe_string out(4096, 1024);
  page_write_headers(ctx.get(), out);
  // detach() gives up the buffer, so leaving this function does not free the text that the posted
  // reply points to.
  xi_wsx_post_bin_pointer(ctx->reply, out.detach());
}

}  // namespace

void uitest_add_page_links(web_form* form) {
  // Browsers press a form's first submit button on Enter, so this one has to stand ahead of the
  // buttons that the builders add after this call.
  form_add_widget(form, visual_hidden_submit_new(form));
  // The names must match registered pages; "gallery" is the one that gallery_register adds.
  static const char* const pages[][2] = {{"home", "uitest_home"},
                                         {"forms", "uitest_forms"},
                                         {"widgets", "uitest_widgets"},
                                         // check boxes, selections and model views
                                         {"choice", "uitest_choice"},
                                         {"model", "uitest_model"},
                                         // the gallery of the remaining widgets
                                         {"gallery", "uitest_gallery"}};
  std::string links = "<p class=\"links\">";
  // The pair "home", "uitest_home" becomes a link with the id "link_home" that calls
  // do_submit_jump('home'). Page names enter the script unescaped, so they must hold no quotes;
  // the label is escaped.
  for (const auto& [page, key] : pages)
    links += "<a id=\"link_" + std::string(page) + "\" href=\"javascript:do_submit_jump('" + page + "')\">" +
             html_escape(text(key)) + "</a> ";
  links += "</p>";
  form_add_widget(form, visual_html_raw(form, nullptr, links));
}

int uitest_declare() {
  page_app app;
  app.name = "uitest";
  app.title = text("uitest_title");
  // Must agree with the name "uilogin" that the login agent installs below.
  app.login_path = "/uilogin";
  app.register_pages = register_pages;
  app.add_frame = add_frame;
  if (page_app_declare(app) != 0) return -1;
  // An agent that already exists is kept, and no second thread is started for it.
  if (smt_agent_find("wsx_uilogin")) return 0;
  smt_agent* a = smt_agent_new("wsx_uilogin");
  if (!a) return -1;
  // The init step posts a request to the HTTP server's queue to connect "uilogin" with this agent.
  smt_dialog dialog{.init = {[](smt_thread*) {
                      xi_wsx_post_install(smt_queue_of("smthttp", "main"), nullptr, "uilogin", "wsx_uilogin");
                    }},
                    .states = {{"ready", {{"WSX_REQBIN", {login_request}, ""}}},
                               {"defaults", {{"SHUTDOWN", {[](smt_thread* t) { smt_thread_end(t); }}, ""}}}}};
  // The dialog and methods are attached before the thread is created, so they are in place when
  // its first event arrives.
  smt_agent_dialog(a, dialog);
  smt_method_add(a, "SHUTDOWN", nullptr, 255);
  smt_method_add(a, "WSX_REQBIN", nullptr, 0);
  return smt_thread_new("wsx_uilogin", "main") ? 0 : -1;
}

}  // namespace nv
