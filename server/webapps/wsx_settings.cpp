// The settings application "/settings": the page tree by the user's rights
// and the edition, the shared page frame, the pages of the settings fields,
// the device interface page, the user page and the network PBX interface
// page, and the restart clock.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "platform/smt/smt.h"
#include "server/core/cron.h"
#include "server/core/lang_file.h"
#include "server/core/server_state.h"
#include "server/core/session_manager.h"
#include "server/core/settings.h"
#include "server/core/users.h"
#include "server/core/utilities.h"
#include "server/cfgpages/ext_lists.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/pbxlink/job_scripts.h"
#include "server/pbxlink/xport_list.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_models.h"
#include "server/webapps/settings_app.h"
#include "server/webapps/webapps.h"
#include "server/webapps/wsx_frame.h"
#include "server/webui/binding.h"
#include "server/webui/button.h"
#include "server/webui/combo.h"
#include "server/webui/decorations.h"
#include "server/webui/grid.h"
#include "server/webui/multiselect.h"
#include "server/webui/navigator.h"
#include "server/webui/smarttext.h"
#include "server/webui/web_form.h"

namespace nv {

namespace {

const char* text(const char* key) { return wsx_text("settings", key); }
const loc_table* texts() { return wsx_app_texts("settings"); }

// ---------------------------------------------------------------------------
// Settings field bindings

struct field_binding {
  // Not owned. field_store tolerates null here and then drops the refusal message; the bindings
  // made in this code take it from the form.
  navigator* nav;
  int id;
  // Decides what the widget's value pointer means in field_store and field_load: an int when true,
  // text when false. It has to match the widget the binding is given to, since both functions cast
  // without a check.
  bool numeric;
  // Kept in the record because field_name hands out a pointer into it; the pointer holds as long
  // as the binding does.
  std::string name;
};

// Counterpart of the new in field_bind; the binding carries it as its first function so that the
// record goes with the widget.
void field_free(void* user) { delete static_cast<field_binding*>(user); }

// Turns the posted value into text, whichever widget it came from: a combo's int 19200 reaches
// settings_apply as "19200". When settings_apply refuses it, the page does not fail; a message
// naming the field's key goes into the navigator's log, which the page frame's error panel is
// there for.
void field_store(void* user, const void* value, int) {
  auto* f = static_cast<field_binding*>(user);
  std::string posted = f->numeric ? std::to_string(*static_cast<const int*>(value)) : static_cast<const char*>(value);
  if (!settings_apply(f->id, posted) && f->nav)
    msg_log_add(&f->nav->log, 2, text("text_value_refused"), settings_field_key(f->id), false);
}

// The reverse of field_store: numeric fields go through atoi, so an empty or unreadable setting
// loads as 0 and not as an error.
void field_load(void* user, void* destination, int) {
  auto* f = static_cast<field_binding*>(user);
  std::string value = settings_load_fields(f->id);
  if (f->numeric)
    *static_cast<int*>(destination) = std::atoi(value.c_str());
  else
    *static_cast<bound_text*>(destination) = value;
}

const char* field_name(void* user) { return static_cast<field_binding*>(user)->name.c_str(); }

// Builds the form name from the field id, so id 22 becomes "cfg_22". settings_interface_after_post
// compares the clicked control with such names, so an id changed on a page must be changed there
// too. The record is allocated here and released through field_free.
widget_binding field_bind(navigator* nav, int id, bool numeric) {
  auto* f = new field_binding{nav, id, numeric, "cfg_" + std::to_string(id)};
  return {field_free, field_store, field_load, field_name, f};
}

// Applied to the checkboxes and combos of settings fields, several of which decide what else a
// page shows, such as the schedule switch on the bill page or the LDAP switch on the contact page.
void submit_on_change(visual_object* w) { visual_set_flags(w, VO_AJAX_OFF, true); }

// Binds as text (numeric is false), as a line edit exchanges text and not an int. With no charset
// given, null is passed on.
visual_lineedit* field_edit(web_form* form, int id, int size, int max, const char* charset = nullptr) {
  return visual_lineedit_new(form, "inputelement", field_bind(form->nav, id, false), size, max, charset);
}

// Binds as a number, so a ticked box, whose value is 1, reaches settings_apply as "1". The pages
// compare the switches they read with "1" and "0" in the same way.
visual_checkbox* field_check(web_form* form, int id) {
  visual_checkbox* c = visual_checkbox_new(form, "inputelement", field_bind(form->nav, id, true), 1, 0);
  submit_on_change(c);
  return c;
}

// A two-column table of labelled fields.
struct field_table {
  web_form* form;
  visual_grid* grid;
  // The grid goes into the content at once, while still empty. Rows may be added at any later time
  // and still appear here, whereas widgets added to the content after this point come below the
  // table. The struct has no clean-up of its own: it can go out of scope while the grid stays on
  // the page.
  field_table(web_form* f, visual_container* content) : form(f) {
    grid = visual_grid_new(form, nullptr, -1, nullptr);
    visual_container_add(content, grid);
  }
  void row(const std::string& label, visual_object* w) {
    grid_row* r = visual_grid_add_row(grid);
    visual_grid_add_cell(grid, r, -1, -1, 1, 1, 0, visual_label_new(form, "text", label, false), "firstcol");
    visual_grid_add_cell(grid, r, -1, -1, 1, 1, 0, w, nullptr);
  }
  // One cell across the row; the default of 2 covers both columns that row() fills, for headings,
  // messages and buttons without a label.
  void line(visual_object* w, int colspan = 2) {
    grid_row* r = visual_grid_add_row(grid);
    visual_grid_add_cell(grid, r, -1, -1, colspan, 1, 0, w, nullptr);
  }
};

// Looks the user up from the session on each call and returns null without a session or a user
// list. Callers must test the result, and must not keep it across a purge of the list;
// settings_users_page fetches it again for that reason.
user_object* acting_user(navigator* nav) {
  if (!nav->session || !server().users) return nullptr;
  return session_user(*server().users, *nav->session);
}

// ---------------------------------------------------------------------------
// Page frame

visual_container* settings_page_frame(navigator_page* page, web_form* form) {
  // Two panes side by side: the page menu on the left and the content on the right. The content
  // starts with the help box, a line break and the error panel, so that whatever the page adds
  // later comes below them.
  visual_grid* panes = visual_grid_new(form, "panes@margin-top:2px", -100, "panes");
  visual_grid_set_cellpadding(panes, 0);
  panes->cellspacing = 2;
  // The menu shows the children of "top" on each page: "top" lists its own, while a page below it
  // has to ask its parent. The cast gives both branches of the conditional one common type.
  visual_object* menu =
      page->name == "top" ? static_cast<visual_object*>(visual_pagemenu_new(page, form, "pagemenu", "profi_sidebar", 0))
                          : visual_pagemenu_new_from_parent(page, form, "pagemenu", "profi_sidebar", 0);
  visual_container* content = visual_container_new(form, nullptr, "content");
  visual_container_add(content, visual_helpbox_new(page, form, -1, wsx_glossary_table(), nullptr));
  visual_container_add(content, visual_line_breaks_new(form, 1));
  // There may be no panel, and then null must not be added to the container.
  if (visual_object* panel = visual_errorlog_panel_new(page, form, "errorpanel")) visual_container_add(content, panel);
  grid_row* r = visual_grid_add_row(panes);
  visual_grid_add_cell(panes, r, -1, -1, 1, 1, 0, menu, "pagemenu");
  visual_grid_add_cell(panes, r, -1, -1, 1, 1, 0, content, nullptr);
  // The panes join the form before the page has filled its content. That works because the content
  // is returned by pointer and the caller goes on adding to that same container.
  form_add_widget(form, panes);
  return content;
}

int settings_welcome_page(navigator_page* page, web_form* form) {
  settings_page_frame(page, form);
  return 1;
}

// Builds no page frame, and so no menu: it is the single page settings_build_page_tree gives to a
// user without rights here, or when no user can be found.
int settings_sorry_page(navigator_page*, web_form* form) {
  form_add_widget(form, visual_label_new(form, "menu", text("text_no_access"), false));
  return 1;
}

int settings_ui_page(navigator_page* page, web_form* form) {
  field_table t(form, settings_page_frame(page, form));
  t.line(visual_label_new(form, "textb", text("group_ui"), false));
  t.row(text("enable_ajax"), field_check(form, 45));
  return 1;
}

int settings_update_page(navigator_page* page, web_form* form) {
  field_table t(form, settings_page_frame(page, form));
  t.row(loc_format(texts(), "text_update_os", "Windows"), field_edit(form, 40, 64, 512));
  t.row(loc_format(texts(), "text_update_os", "Mac OS X"), field_edit(form, 41, 64, 512));
  return 1;
}

int settings_pbx_code_page(navigator_page* page, web_form* form) {
  field_table t(form, settings_page_frame(page, form));
  visual_lineedit* e = field_edit(form, 0, 4, 4, visual_charset_dial());
  visual_lineedit_set_password(e);
  t.row(text("text_pbx_code"), e);
  return 1;
}

int settings_cfg_page(navigator_page* page, web_form* form) {
  field_table t(form, settings_page_frame(page, form));
  // The file name pattern and the four-character dial field exist in the extended edition alone;
  // the path below is offered in both editions.
  if (pbx_variant().extended_edition) {
    t.row(text("text_filename_pattern"), field_edit(form, 2, 32, 32));
    t.row(text("text_rp"), field_edit(form, 4, 4, 4, visual_charset_dial()));
  }
  t.row(text("text_path"), field_edit(form, 3, 64, 512));
  int oem = variant().oem_number;
  if (oem == 1 || oem == 255) {
    // The message depends on "variant:legacy" and the checkbox on field 5, so the box can be shown
    // with or without the message.
    if (settings_switch("variant:legacy", "0")) t.line(visual_label_new(form, "error", text("text_old_pbx"), false));
    t.row(text("text_support_old_pbx"), field_check(form, 5));
  }
  return 1;
}

// Item enumerator: each call moves on one item and returns 0 after the last. The counter starts
// negative and runs 1 to 8; 1 to 7 are the days with their own labels, and 8 becomes value 0,
// "daily". So the list has eight items with "daily" at the end, although its value is the lowest.
int day_items(visual_item* item, void*, void*) {
  item->counter = item->counter < 0 ? 1 : item->counter + 1;
  if (item->counter > 8) return 0;
  item->value = item->counter == 8 ? 0 : item->counter;
  if (item->value == 0)
    visual_item_set_label(item, text("text_daily"));
  else
    visual_item_set_label(item, text(("text_day_" + std::to_string(item->value)).c_str()));
  return 1;
}

int settings_bill_page(navigator_page* page, web_form* form) {
  visual_container* content = settings_page_frame(page, form);
  field_table t(form, content);
  // Each of the four call-by-call rows uses a pair of field ids, 10 + 2i for the prefix and 11 +
  // 2i for the length: row 0 uses 10 and 11, row 3 uses 16 and 17. The label counts from 1. These
  // cells go straight into the table's grid because a row here has four columns, not two.
  for (int i = 0; i < 4; ++i) {
    grid_row* r = visual_grid_add_row(t.grid);
    visual_grid_add_cell(t.grid, r, -1, -1, 1, 1, 0,
                         visual_label_new(form, "text", loc_format(texts(), "text_cbc_prefix_nr", i + 1), false),
                         "firstcol");
    visual_grid_add_cell(t.grid, r, -1, -1, 1, 1, 0, field_edit(form, 10 + 2 * i, 7, 7), nullptr);
    visual_grid_add_cell(t.grid, r, -1, -1, 1, 1, 0, visual_label_new(form, "text", text("text_cbc_len"), false),
                         nullptr);
    visual_grid_add_cell(t.grid, r, -1, -1, 1, 1, 0, field_edit(form, 11 + 2 * i, 1, 1), nullptr);
  }
  // These two settings pick the layout below: a cron expression takes the place of the simple day
  // and time fields, and an inactive schedule shows neither those fields nor the list of coming
  // times.
  std::string cron = settings_get("bill:schedule_cron", "");
  bool active = settings_get("bill:schedule_active", "0") == "1";
  visual_grid* s = visual_grid_new(form, nullptr, -1, "bill_schedule");
  grid_row* h = visual_grid_add_row(s);
  visual_grid_add_cell(s, h, -1, -1, 1, 1, 0, visual_label_new(form, "textb", text("bill_schedule_active"), false),
                       nullptr);
  // Without a cron expression an active schedule has two cells under this heading, the day and the
  // time; with one, a single note stands there. The span follows that count so that the cron
  // heading stays above the cron field.
  visual_grid_add_cell(s, h, -1, -1, cron.empty() ? 2 : 1, 1, 0,
                       visual_label_new(form, "textb", text("bill_schedule_simple"), false), nullptr);
  visual_grid_add_cell(s, h, -1, -1, 1, 1, 0, visual_label_new(form, "textb", text("bill_schedule_cron"), false),
                       nullptr);
  grid_row* r = visual_grid_add_row(s);
  visual_grid_add_cell(s, r, -1, -1, 1, 1, 0, field_check(form, 29), nullptr);
  if (active) {
    if (!cron.empty()) {
      visual_grid_add_cell(s, r, -1, -1, 1, 1, 0, visual_label_new(form, "text", text("bill_schedule_use_cron"), false),
                           nullptr);
    } else {
      visual_combo* day = visual_combo_new(form, "inputelement", field_bind(form->nav, 27, true), day_items, nullptr);
      submit_on_change(day);
      visual_grid_add_cell(s, r, -1, -1, 1, 1, 0, day, nullptr);
      visual_grid_add_cell(s, r, -1, -1, 1, 1, 0, field_edit(form, 28, 5, 5, "01234567890.:"), nullptr);
    }
  }
  // Shown whether or not the schedule is active, so an expression can be entered first and
  // switched on afterwards. Emptying it brings back the simple day and time fields.
  visual_grid_add_cell(s, r, -1, -1, 1, 1, 0, field_edit(form, 30, 32, 256, "01234567890*/-, "), nullptr);
  visual_container_add(content, s);
  if (active && !cron.empty()) {
    // Rounds down to the full minute, as the loop below moves in steps of 60 seconds: 1000000030
    // becomes 1000000020. The current minute is therefore the first one tested.
    std::time_t start = std::time(nullptr) / 60 * 60;
    // The call with date -1 serves as the check of the expression itself; when it fails, the
    // message replaces the list and the search below is not run.
    if (!cron_match(cron, -1, 0)) {
      visual_container_add(content, visual_label_new(form, "error", text("cron_invalid"), false));
    } else {
      visual_container_add(content, visual_label_new(form, "textb", text("bill_schedule_times"), false));
      int listed = 0;
      // Tries each minute of the next 14 days, at most 20160 of them, and stops early at 15 hits.
      // An expression that matches every minute ends after 15 steps; a valid one without a match
      // in that time leaves the list empty below its heading.
      for (std::time_t t = start; t < start + 14 * 86400 && listed < 15; t += 60) {
        std::tm tm{};
        localtime_r(&t, &tm);
        // Packs local time into the decimal numbers cron_match and format_date_time take. 5 March
        // 2024, 14:07, gives date 20240305 and time 14070000: hours, minutes, then four digits
        // that stay 0 here. tm_year counts from 1900 and tm_mon from 0, hence the two corrections.
        long date = (tm.tm_year + 1900) * 10000L + (tm.tm_mon + 1) * 100L + tm.tm_mday;
        long time = tm.tm_hour * 1000000L + tm.tm_min * 10000L;
        if (!cron_match(cron, date, time)) continue;
        visual_container_add(content, visual_label_new(form, "text", format_date_time(date, time), true));
        ++listed;
      }
    }
  }
  visual_container_add(content, visual_hidden_submit_new(form));
  return 1;
}

// Enumerates the values 1 to 365, with the singular label for 1. The counter starts negative and
// returning 0 ends the list, as in day_items.
int days_items(visual_item* item, void*, void*) {
  item->counter = item->counter < 0 ? 1 : item->counter + 1;
  if (item->counter > 365) return 0;
  item->value = item->counter;
  visual_item_format_label(item, "%i %s", item->value, text(item->value == 1 ? "text_day" : "text_days"));
  return 1;
}

// Does nothing unless the stored interface string has the ",a," mark of active mode.
// settings_contact_page disables the button by the same test, but the interface may have been
// switched between building that page and the click, so it is read again here. The return page is
// left in the session so that the job can lead back to the contact settings.
void callerlist_now(navigator* nav, void*) {
  if (!nav->session || settings_get("device:interface", "").find(",a,") == std::string::npos) return;
  job_script_callerlist_read(*nav->session);
  nav->session->variables.set("return_page", "page_contact_settings");
}

int settings_contact_page(navigator_page* page, web_form* form) {
  visual_container* content = settings_page_frame(page, form);
  field_table t(form, content);
  t.row(text("text_mob_prefix"), field_edit(form, 20, 50, 50));
  t.row(text("text_country_code"), field_edit(form, 25, 50, 50));
  t.row(text("text_foreign_prefix"), field_edit(form, 26, 50, 50));
  t.row(text("text_cti_cl"), field_check(form, 23));
  visual_combo* days = visual_combo_new(form, "inputelement", field_bind(form->nav, 24, true), days_items, nullptr);
  submit_on_change(days);
  t.row(text("text_cl_max_days"), days);
  // The default "1" makes these rows appear as long as the caller list has not been switched off.
  // Inside, both the checkbox and the button are disabled without an active interface, and the
  // message at the end says why.
  if (settings_get("cti:cl", "1") == "1") {
    bool active = settings_get("device:interface", "").find(",a,") != std::string::npos;
    visual_checkbox* pbx = field_check(form, 31);
    visual_set_enabled(pbx, active);
    t.row(text("text_cl_pbx"), pbx);
    // The button leads to the job page, whose address depends on the session. Without a session
    // the plain "/job" is used, and callerlist_now then returns without starting anything.
    std::string target = form->nav->session ? job_page_url(*form->nav->session) : "/job";
    visual_button* now = visual_button_new(form, {.class_style = "navbutton",
                                                  .text = text("text_cl_pbx_now"),
                                                  .image = "/images/dot.gif",
                                                  .name = "cl_pbx_now",
                                                  .target = target.c_str(),
                                                  .click = callerlist_now});
    visual_set_enabled(now, active);
    t.line(now);
    if (!active) t.line(visual_label_new(form, "error", text("text_cl_pbx_active_only"), false));
  }
  // Two conditions in turn: the variant must offer LDAP for the checkbox to appear, and the
  // setting must be on for the port and account notes below it.
  if (settings_switch("variant:ldap", "0")) {
    t.row(text("text_ldap"), field_check(form, 33));
    if (settings_get("contact:ldap", "0") == "1") {
      // The port base is nvsock.cfg's (or -b's), as the listener uses it.
      int port = server().portbase + 389;
      // The port is the port base plus 389, the standard LDAP port: a base of 10000 shows 10389.
      t.line(visual_label_new(form, "textb", loc_format(texts(), "info_ldap", port), false));
      bool ldap_user = server().users && user_list_find(*server().users, "#ldap");
      t.line(visual_label_new(form, "textb", text(ldap_user ? "info_ldap_no_ldap_user" : "info_ldap_have_ldap_user"),
                              false));
    }
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Device interface page

// Click data owned by a button is freed with std::free: a copied text.
void* owned_text(const std::string& text) { return strdup(text.c_str()); }
// Reads click data made by owned_text. It must not be used for handlers whose user pointer carries
// something else, such as xport_remove_click, where it is a number.
const char* text_of(void* user) { return static_cast<const char*>(user); }

// The job returns to the page the switch was clicked on (the settings'
// interface page, or the mini set-up's page).
void framer_switch_click(navigator* nav, void* user) {
  if (!nav->session) return;
  // The clicked text is the complete interface string that settings_device_page gave the button.
  // Without a current page the return falls back to "page_interface".
  settings_framer_switch(*nav->session, text_of(user), nav->current ? *nav->current : "page_interface");
}

// Here the counter is an index from 0, not the value itself. The limit 5 is the length of the
// array, so a speed added to the array needs the limit raised with it.
int speed_items(visual_item* item, void*, void*) {
  static const int speeds[] = {9600, 19200, 38400, 57600, 115200};
  item->counter = item->counter < 0 ? 0 : item->counter + 1;
  if (item->counter >= 5) return 0;
  item->value = speeds[item->counter];
  visual_item_format_label(item, "%i", item->value);
  return 1;
}

// What the entry's name means depends on its active kind. For "serial" it is a port number put
// into a text; for "xport" it is two parts around a tab, so "Office\tHost" gives "Office" and
// "Host"; otherwise it is a text key. Without a tab, find returns npos and npos + 1 wraps to 0, so
// both parts are the whole name.
std::string device_name(const device_entry& e) {
  if (e.active_kind == "serial") return loc_format(texts(), "dev_name_win_com", std::atoi(e.name.c_str()));
  if (e.active_kind == "xport") {
    std::size_t tab = e.name.find('\t');
    return loc_format(texts(), "dev_name_xport", e.name.substr(0, tab).c_str(), e.name.substr(tab + 1).c_str());
  }
  return text(e.name.c_str());
}

}  // namespace

// Lists the devices with their mode buttons. With with_state set, each row starts with the device
// name, the buttons are labelled by mode, and the current device gets its own settings; without
// it, the buttons carry the device name, and neither those settings nor the search button appear.
void settings_device_page(navigator_page*, web_form* form, visual_container* content, bool with_state) {
  std::string device = settings_get("device:interface", "");
  bool only_passive = settings_switch("variant:onlypassive", "0");
  std::string target = form->nav->session ? job_page_url(*form->nav->session) : "/job";
  visual_grid* table = visual_grid_new(form, "if", -1, "devices");
  visual_grid_set_cellpadding(table, 4);
  int n = 0;
  for (const device_entry& e : settings_device_entries()) {
    ++n;
    bool current = e.current(device);
    std::string name = device_name(e);
    grid_row* r = visual_grid_add_row(table);
    // The current device's settings take a second grid row. The name cell then spans two rows, and
    // the sub-table added at the end of the loop fills the two columns beside it. The row span and
    // that extra row depend on this one flag and must stay together.
    bool details = with_state && current && e.per_device_settings;
    if (with_state)
      visual_grid_add_cell(table, r, -1, -1, 1, details ? 2 : 1, 0,
                           visual_label_new(form, current ? "textb" : "text", name, false), nullptr);
    visual_grid* buttons = visual_grid_new(form, nullptr, -1, nullptr);
    grid_row* br = visual_grid_add_row(buttons);
    // Mode 0 is active and mode 1 passive. A variant limited to passive mode starts at 1, so its
    // rows have one button instead of two.
    for (int mode = only_passive ? 1 : 0; mode < 2; ++mode) {
      std::string kind = mode == 0 ? e.active_kind : e.passive_kind;
      std::string string = mode == 0 ? e.active() : e.passive();
      // The test for an empty string matters when no interface is configured: the setting is then
      // empty too, and entries without a string for this mode would otherwise all show as
      // selected.
      bool selected = !string.empty() && string == device;
      std::string cls = selected ? "bingosel" : "navbutton";
      // An empty kind means the device lacks this mode. Its button still appears, in gray, but
      // gets neither a click handler nor click data, which keeps the columns aligned.
      if (kind.empty()) cls += "@color:gray";
      std::string label = with_state ? text(mode == 0 ? "mode_a" : "mode_p") : name;
      // The name is made of the row number, counted from 1, and the mode: the active button of the
      // second device is "dev_2_a". It depends on the order of the entries, so this order should
      // be the same when the page is built again for a post.
      std::string bname = "dev_" + std::to_string(n) + (mode == 0 ? "_a" : "_p");
      visual_button* b = visual_button_new(form, {.class_style = cls.c_str(),
                                                  .text = label.c_str(),
                                                  .name = bname.c_str(),
                                                  .target = target.c_str(),
                                                  .click = kind.empty() ? nullptr : framer_switch_click,
                                                  .user = kind.empty() ? nullptr : owned_text(string)});
      // Ownership goes to the button just when owned_text made a copy above; that copy comes from
      // strdup and is released with std::free.
      if (!kind.empty()) visual_button_own_user_data(b);
      visual_button_set_tooltip(b, text(mode == 0 ? "tip_active" : "tip_passive"));
      visual_grid_add_cell(buttons, br, -1, -1, 1, 1, 0, b, selected ? "bingosel" : "bingounsel");
    }
    visual_grid_add_cell(table, r, -1, -1, 1, 1, 0, buttons, nullptr);
    visual_grid_add_cell(table, r, -1, -1, 1, 1, 0, visual_label_new(form, "text", text(e.info.c_str()), false),
                         nullptr);
    // The rest of the loop body belongs to the current device alone, so the other rows end here.
    if (!details) continue;
    visual_grid* sub = visual_grid_new(form, nullptr, -1, "device_settings");
    auto sub_row = [&](const char* label, visual_object* w) {
      grid_row* sr = visual_grid_add_row(sub);
      visual_grid_add_cell(sub, sr, -1, -1, 1, 1, 0, visual_label_new(form, "text", text(label), false), "firstcol");
      visual_grid_add_cell(sub, sr, -1, -1, 1, 1, 0, w, nullptr);
    };
    // The stored interface string decides which rows the sub-table gets: a CAPI device has the
    // MSN, a serial or xport link the line speed, and a serial link flow control in addition.
    if (device.find("capi") != std::string::npos)
      sub_row("text_msn", field_edit(form, 1, 12, 12, visual_charset_dial()));
    if (device.find("serial") != std::string::npos || device.find("xport") != std::string::npos) {
      visual_combo* speed =
          visual_combo_new(form, "inputelement", field_bind(form->nav, 22, true), speed_items, nullptr);
      submit_on_change(speed);
      sub_row("text_serial_speed", speed);
    }
    if (device.find("serial") != std::string::npos) {
      visual_checkbox* flow = field_check(form, 32);
      // Asks for confirmation when flow control is off, so the question comes on switching it on;
      // switching it off needs none.
      if (settings_get("device:flow_ctl", "0") == "0") visual_checkbox_set_confirm(flow, text("text_flow_ctl_cf"));
      sub_row("text_flow_ctl", flow);
    }
    grid_row* sr = visual_grid_add_row(table);
    visual_grid_add_cell(table, sr, -1, -1, 2, 1, 0, sub, nullptr);
  }
  visual_container_add(content, table);
  if (pbx_variant().extended_edition) {
    field_table t(form, content);
    t.row(text("text_msn"), field_edit(form, 1, 12, 12, visual_charset_dial()));
  }
  if (with_state && settings_switch("device:en_xport", "0")) {
    visual_button* search = visual_button_new(form, {.class_style = "navbutton",
                                                     .text = text("xport_search"),
                                                     .image = "/images/search_off.gif",
                                                     .hover_image = "/images/search_on.gif",
                                                     .name = "xport_search"});
    // A page name, not an address: this page is in the tree without a menu entry, so this button
    // is the way to it from here.
    search->target = "page_xport_search";
    visual_container_add(content, search);
  }
}

namespace {

int settings_interface_page(navigator_page* page, web_form* form) {
  settings_device_page(page, form, settings_page_frame(page, form), true);
  return 1;
}

// A new line speed or flow control reopens the link through the job page.
void settings_interface_after_post(navigator_page* page) {
  navigator* nav = page->nav;
  std::string control = navigator_var(nav, "clicked");
  // The two names are those field_bind makes for the line speed (22) and flow control (32). A
  // change of another field on this page leaves the link alone.
  if ((control != "cfg_22" && control != "cfg_32") || !nav->session) return;
  // Switches to the interface that is already set, which is what makes the link open again with
  // the new value. The "forward" variable set next sends the browser to the job page to follow it.
  settings_framer_switch(*nav->session, settings_get("device:interface", ""));
  navigator_set_var(nav, "forward", job_page_url(*nav->session));
}

// ---------------------------------------------------------------------------
// User page

// The record behind every input of a user row: the acting user (the
// session's), the edited user, the configuration pool and the field kind.
// Every store goes through settings_user_changed, which checks the rights.
struct user_field {
  navigator* nav;
  // The users are held by id, not by pointer: each load and store looks them up again, so a user
  // purged after the page was built gives a null result and not a dangling object.
  std::string acting_id;
  std::string user_id;
  // Not owned; user_bind passes a string literal, which outlives the record. settings_rights_items
  // uses it to find the pool whose features it checks.
  const char* pool;
  // 0 is the name, 1 the password, 2 the extensions, 3 the rights and 4 the notification
  // restriction. The value also fixes the type behind the widget's value pointer: text for 0 and
  // 1, a bit field for 2 and 3, an int for 4.
  int kind;
  std::string name;
};

// Unpacks a bit field, lowest bit first: with a count of 10, the bytes 0x05 0x02 set bits 0, 2 and
// 9. The result has exactly count entries; bits beyond the given bytes stay false, so a short
// buffer is not read past its end.
std::vector<bool> bits_of(const std::uint8_t* bytes, int size, std::size_t count) {
  std::vector<bool> bits(count, false);
  for (std::size_t i = 0; i < count && static_cast<int>(i / 8) < size; ++i) bits[i] = (bytes[i / 8] >> (i % 8)) & 1;
  return bits;
}

// The bits a user's extensions (kind 2) or rights (kind 3) show.
std::vector<bool> current_bits(const user_object& u, int kind, const std::vector<int>& numbers) {
  std::vector<bool> bits;
  // The bits follow the order of settings_rights_table, the same order in which
  // settings_rights_items lists the rows. An administrator shows every right, whether or not it is
  // stored with the account.
  if (kind == 3) {
    for (const settings_right& r : settings_rights_table())
      bits.push_back(user_is_admin(u) || user_get_right(u, r.name) != nullptr);
  } else {
    // A number of 0 or less still adds a false bit: leaving it out would shift the following bits
    // against the extensions they stand for.
    for (int number : numbers) bits.push_back(number > 0 && user_has_right_int(u, "phone", number));
  }
  return bits;
}

void user_field_free(void* user) { delete static_cast<user_field*>(user); }
const char* user_field_name(void* user) { return static_cast<user_field*>(user)->name.c_str(); }

// The acting user as the session knows him now (never only the record).
user_object* field_acting_user(const user_field& f) {
  user_object* acting = acting_user(f.nav);
  // If the session meanwhile belongs to another user than the one the page was built for, the
  // result is null and the post changes nothing.
  return acting && acting->id == f.acting_id ? acting : nullptr;
}

void user_field_store(void* user, const void* value, int size) {
  auto* f = static_cast<user_field*>(user);
  user_object* acting = field_acting_user(*f);
  if (!acting || !server().users) return;
  user_field_value v;
  switch (f->kind) {
    case 0:
    case 1: {
      v.text = static_cast<const char*>(value);
      std::string session_password;
      // The last argument can bring back a password for the session. If the change is accepted and
      // one is returned, it replaces the session's "password" variable, so that the session goes
      // on with the current one.
      if (settings_user_changed(*server().users, acting->id, f->user_id, f->kind, v, &session_password) &&
          !session_password.empty() && f->nav->session)
        f->nav->session->variables.set("password", session_password);
      // Name and password have been stored by the call above; leaving the switch with break would
      // store them a second time.
      return;
    }
    case 2:
      // The numbers go along with the bits because bit i means numbers[i]. The count passed to
      // bits_of comes from the same list, so both vectors have equal length.
      v.numbers = settings_extension_numbers();
      v.bits = bits_of(static_cast<const std::uint8_t*>(value), size, v.numbers.size());
      break;
    case 3: v.bits = bits_of(static_cast<const std::uint8_t*>(value), size, settings_rights_table().size()); break;
    default: v.flag = *static_cast<const int*>(value) != 0;
  }
  settings_user_changed(*server().users, acting->id, f->user_id, f->kind, v);
}

// The user is looked up afresh and may be gone. The widget then gets an empty text, a cleared bit
// field or 0, depending on the kind, so the destination is set in each case.
void user_field_load(void* user, void* destination, int size) {
  auto* f = static_cast<user_field*>(user);
  user_object* u = server().users ? user_list_find_by_id(*server().users, f->user_id) : nullptr;
  switch (f->kind) {
    case 0:
    case 1:
      // A password is never shown.
      *static_cast<bound_text*>(destination) = f->kind == 0 && u ? u->name : std::string();
      return;
    case 2:
    case 3: {
      auto* bytes = static_cast<std::uint8_t*>(destination);
      // Clears the whole buffer first, since the loop below just sets bits and would leave old
      // ones standing.
      std::fill(bytes, bytes + size, std::uint8_t{0});
      if (!u) return;
      std::vector<bool> bits =
          current_bits(*u, f->kind, f->kind == 2 ? settings_extension_numbers() : std::vector<int>{});
      // Packs in the order bits_of unpacks, lowest bit first, so bit 9 goes to bit 1 of the second
      // byte. Bits that do not fit into the given size are dropped.
      for (std::size_t i = 0; i < bits.size() && static_cast<int>(i / 8) < size; ++i)
        if (bits[i]) bytes[i / 8] = static_cast<std::uint8_t>(bytes[i / 8] | (1 << (i % 8)));
      return;
    }
    default: *static_cast<int*>(destination) = u && user_get_right(*u, "phone_notify_restrict") != nullptr;
  }
}

// Form name "um_%s_%i": the edited user's id and the field kind.
widget_binding user_bind(navigator* nav, const user_object& acting, const user_object& u, int kind) {
  // User id "7" with kind 2 gives "um_7_2". snprintf cuts a longer name to the buffer, and
  // user_field keeps its own copy, so the buffer may go when the function returns.
  char name[96];
  std::snprintf(name, sizeof name, "um_%s_%i", u.id.c_str(), kind);
  return {user_field_free, user_field_store, user_field_load, user_field_name,
          new user_field{nav, acting.id, u.id, "local", kind, name}};
}

}  // namespace

// The rights multi-selection's items: one per row of the rights table,
// labelled "right_%s"; "admin" is not selectable for an acting user who is
// no administrator, nor a right whose PBX feature the pool lacks.
int settings_rights_items(visual_multi_item* item, void*, void* user_data) {
  const auto& table = settings_rights_table();
  // The index starts negative and is written back below, so each call continues from the row
  // before it; returning 0 after the last row ends the list.
  const int row = item->index < 0 ? 0 : item->index + 1;
  if (row >= static_cast<int>(table.size())) return 0;
  item->index = row;
  const settings_right& r = table[static_cast<std::size_t>(row)];
  visual_multi_item_set_label(item, text(("right_" + std::string(r.name)).c_str()));
  // The enumerator reads its user data as a user_field, so it fits multi-selections whose binding
  // comes from user_bind. Without a record there is no acting user, and "admin" stays
  // unselectable.
  const auto* f = static_cast<const user_field*>(user_data);
  user_object* acting = f ? field_acting_user(*f) : nullptr;
  if (std::string(r.name) == "admin" && !(acting && user_is_admin(*acting))) item->not_selectable = 1;
  if (r.feature) {
    // A right tied to a PBX feature needs the pool to prove it: with no registry, no record or no
    // such pool, the item is listed but cannot be selected.
    const cfg_pool* pool = server().pools && f ? cfgp_registry_find(server().pools, f->pool) : nullptr;
    if (!pool || !pbx_feature(pool, r.feature)) item->not_selectable = 1;
  }
  return 1;
}

namespace {

// The field stores have changed the list in memory; this writes it to its file once after the
// post. A failed save is reported with the file's name, while the changes stay in memory.
void users_after_post(navigator_page* page) {
  if (server().users && !user_list_save(*server().users))
    msg_log_add(&page->nav->log, 2, text("text_users_not_saved"), server().users->file, false);
}

void user_delete_click(navigator* nav, void* user) {
  user_object* acting = acting_user(nav);
  user_object* edited = server().users ? user_list_find_by_id(*server().users, text_of(user)) : nullptr;
  // Nobody can delete his own account or the one named "admin". settings_users_page leaves out the
  // button for both, and the test is repeated here because the click arrives in a later request.
  // Comparing pointers is enough for the own account, as both are looked up in the same list.
  if (!acting || !edited || edited == acting || edited->name == "admin") return;
  if (!settings_user_visible(*acting, *edited)) return;
  // An account of a reserved name ("#ldap") goes only by an administrator.
  if (user_name_reserved(edited->name) && !user_is_admin(*acting)) return;
  // The account is just marked and stays in the list, so pointers to it remain valid for the rest
  // of this request. settings_users_page runs the purge before it builds its rows.
  edited->deleted = true;
  if (server().users) user_list_save(*server().users);
}

// The directory's anonymous access: the account "#ldap" with the empty
// password. An administrator's switch, not a user row.
user_object* ldap_anonymous(user_list& list) {
  user_object* u = user_list_find(list, std::string(ldap_anonymous_user).c_str());
  // An account marked deleted can still be found in the list until the next purge, so it must not
  // count as access being on.
  return u && !u->deleted && u->has_password() ? u : nullptr;
}

struct ldap_switch {
  navigator* nav;
  // Compared with the session's user on each store, so a page built for one user cannot be posted
  // in another's session.
  std::string acting_id;
};

void ldap_switch_free(void* user) { delete static_cast<ldap_switch*>(user); }
const char* ldap_switch_name(void*) { return "ldap_anonymous"; }

// Checks again that the poster is the user the page was built for and still an administrator. It
// changes the list in memory without saving it; users_after_post does that when the users page has
// been posted.
void ldap_switch_store(void* user, const void* value, int) {
  auto* f = static_cast<ldap_switch*>(user);
  user_object* acting = acting_user(f->nav);
  if (!acting || acting->id != f->acting_id || !user_is_admin(*acting) || !server().users) return;
  user_list& list = *server().users;
  const bool on = *static_cast<const int*>(value) != 0;
  // This can return an account already marked deleted. Switching on then clears the mark instead
  // of adding a second account of the same name, and switching off with no account present does
  // nothing.
  user_object* account = user_list_find(list, std::string(ldap_anonymous_user).c_str());
  if (!on) {
    if (account) account->deleted = true;
    return;
  }
  if (!account) account = user_list_add(list, ldap_anonymous_user, nullptr);
  if (!account) return;
  account->deleted = false;
  user_set_password(*account, "");
}

void ldap_switch_load(void*, void* destination, int) {
  *static_cast<int*>(destination) = server().users && ldap_anonymous(*server().users) ? 1 : 0;
}

void user_add_click(navigator* nav, void*) {
  user_object* acting = acting_user(nav);
  // Administrators and holders of the "user" right may add accounts, the same two groups for which
  // settings_build_page_tree offers the users page.
  if (!acting || !server().users || (!user_is_admin(*acting) && !user_get_right(*acting, "user"))) return;
  settings_user_add(*server().users);
  user_list_save(*server().users);
}

int settings_users_page(navigator_page* page, web_form* form) {
  visual_container* content = settings_page_frame(page, form);
  user_object* acting = acting_user(form->nav);
  if (!server().users || !acting) return 1;
  user_list& list = *server().users;
  // Accounts marked by user_delete_click are purged before a row or a binding is built, so none of
  // them refers to a removed user.
  user_list_purge(list);
  user_list_save(list);
  // The purge may have removed the very object the earlier pointer named, so the acting user is
  // looked up again. If his own account is gone, the page ends with its frame alone.
  acting = acting_user(form->nav);
  if (!acting) return 1;
  visual_grid* t = visual_grid_new(form, "vistable", -1, "users");
  grid_row* h = visual_grid_add_row(t);
  visual_grid_add_cell(t, h, -1, -1, 1, 1, 0, visual_label_new(form, "vistableheader", "", false), nullptr);
  visual_grid_add_cell(t, h, -1, -1, 1, 1, 0,
                       visual_label_new(form, "vistableheader",
                                        std::string(text("text_username")) + " / " + text("text_password"), false),
                       nullptr);
  visual_grid_add_cell(t, h, -1, -1, 1, 1, 0, visual_label_new(form, "vistableheader", text("text_phones"), false),
                       nullptr);
  visual_grid_add_cell(t, h, -1, -1, 1, 1, 0, visual_label_new(form, "vistableheader", text("text_rights"), false),
                       nullptr);
  const std::vector<int> numbers = settings_extension_numbers();
  // Three columns: with four the page was wider than the window in German.
  const int rights_rows = (static_cast<int>(settings_rights_table().size()) + 2) / 3;
  // The sorted list runs z to a with "admin" last: the page shows it a to z
  // with "admin" first.
  std::vector<user_object*> sorted = user_list_sorted(list);
  std::reverse(sorted.begin(), sorted.end());
  for (user_object* u : sorted) {
    // The anonymous directory account has its own checkbox below the table and therefore no row.
    // Users whom the acting user may not see are skipped as well.
    if (u->name == ldap_anonymous_user || !settings_user_visible(*acting, *u)) continue;
    grid_row* r = visual_grid_add_row(t);
    // Same two exceptions as in user_delete_click. The empty label in the other branch keeps the
    // row's later cells in their columns.
    if (u->name != "admin" && u != acting) {
      visual_button* del = visual_button_new(form, {.class_style = "flatbtn",
                                                    .image = "/images/delete_off.gif",
                                                    .name = ("del_" + u->id).c_str(),
                                                    .click = user_delete_click,
                                                    .user = owned_text(u->id)});
      visual_button_own_user_data(del);
      visual_button_set_confirm(del, text("text_user_del_cf"));
      visual_grid_add_cell(t, r, -1, -1, 1, 1, 0, del, nullptr);
    } else {
      visual_grid_add_cell(t, r, -1, -1, 1, 1, 0, visual_label_new(form, nullptr, "", false), nullptr);
    }
    bool is_admin = user_is_admin(*u);
    visual_grid* np = visual_grid_new(form, nullptr, -1, nullptr);
    grid_row* nr = visual_grid_add_row(np);
    visual_lineedit* name = visual_lineedit_new(form, is_admin ? "text" : "inputelement",
                                                user_bind(form->nav, *acting, *u, 0), 10, 32, nullptr);
    // An administrator's name is shown but cannot be edited; the password field beside it stays
    // open.
    if (is_admin) visual_set_enabled(name, false);
    visual_lineedit* pw =
        visual_lineedit_new(form, "inputelement", user_bind(form->nav, *acting, *u, 1), 10, 16, nullptr);
    visual_lineedit_set_password(pw);
    visual_grid_add_cell(np, nr, -1, -1, 1, 1, 0, name, nullptr);
    visual_grid_add_cell(np, nr, -1, -1, 1, 1, 0, pw, nullptr);
    if (!u->has_password()) {
      grid_row* nr2 = visual_grid_add_row(np);
      visual_grid_add_cell(np, nr2, -1, -1, 2, 1, 0, visual_label_new(form, "error", text("text_no_password"), false),
                           nullptr);
    }
    visual_grid_add_cell(t, r, -1, -1, 1, 1, 0, np, nullptr);
    // Without extension numbers there is nothing to choose from. The message spans the phones and
    // rights columns, and the row ends here, so the rights are not offered either.
    if (numbers.empty()) {
      visual_grid_add_cell(t, r, -1, -1, 2, 1, 0, visual_label_new(form, "error", text("text_no_pool"), false),
                           nullptr);
      continue;
    }
    // An administrator gets a plain "all" in place of a selection; current_bits likewise shows all
    // rights as set for him.
    if (is_admin) {
      visual_grid_add_cell(t, r, -1, -1, 1, 1, 0, visual_label_new(form, "bingosel", text("text_all"), false), nullptr);
    } else {
      visual_grid* ext = visual_grid_new(form, nullptr, -1, nullptr);
      const int n = static_cast<int>(numbers.size());
      // About three in a row (a row for each three listed), so that the
      // rights beside them fit the window.
      visual_multiselect* phones =
          visual_multiselect_new(form, nullptr, user_bind(form->nav, *acting, *u, 2), ext_list_enum,
                                 ext_list_filter_new(0x83241F, 0xffff, -1), n, n, -3, "bingosel", "bingounsel");
      // The filter was allocated for this widget alone; handing over its free function here ties
      // its life to the widget's.
      visual_multiselect_own_enum_data(phones, ext_list_filter_free);
      // Phones of extensions the list does not offer (a group, a door)
      // stay: a click on another extension must not drop them.
      visual_multiselect_keep_hidden(phones);
      visual_multiselect_set_all_text(phones, text("text_all"));
      visual_set_ajax(phones, true);
      visual_grid_add_cell(ext, visual_grid_add_row(ext), -1, -1, 1, 1, 0, phones, nullptr);
      // Kind 4, which user_field_store and user_field_load treat as a plain flag: it shows the
      // right "phone_notify_restrict", which is kept out of the multi-selection beside it.
      visual_checkbox* restrict_box = visual_checkbox_new(form, nullptr, user_bind(form->nav, *acting, *u, 4), 1, 0);
      submit_on_change(restrict_box);
      visual_checkbox_set_label(restrict_box, text("right_notify_restrict"), 1);
      visual_grid_add_cell(ext, visual_grid_add_row(ext), -1, -1, 1, 1, 0, restrict_box, nullptr);
      visual_grid_add_cell(t, r, -1, -1, 1, 1, 0, ext, nullptr);
    }
    const int rights_count = static_cast<int>(settings_rights_table().size());
    // rights_rows is the number of rights divided by three and rounded up, so 7 rights give 3 rows
    // and 9 also give 3. User kind 3 must go with settings_rights_items, as bits and items share
    // the order of the rights table.
    visual_multiselect* rights =
        visual_multiselect_new(form, nullptr, user_bind(form->nav, *acting, *u, 3), settings_rights_items, nullptr,
                               rights_count, rights_count, rights_rows, "bingosel", "bingounsel");
    visual_grid_add_cell(t, r, -1, -1, 1, 1, 0, rights, nullptr);
  }
  visual_container_add(content, t);
  visual_container_add(content, visual_button_new(form, {.class_style = "pushbtn",
                                                         .kind = 1,
                                                         .text = text("text_add_user"),
                                                         .image = "/images/new_off.gif",
                                                         .name = "add_user",
                                                         .click = user_add_click}));
  // Shown to administrators when the variant offers LDAP; ldap_switch_store tests the
  // administrator part again. The record allocated for the binding is released by
  // ldap_switch_free.
  if (user_is_admin(*acting) && settings_switch("variant:ldap", "0")) {
    visual_checkbox* anonymous = visual_checkbox_new(form, "inputelement",
                                                     {ldap_switch_free, ldap_switch_store, ldap_switch_load,
                                                      ldap_switch_name, new ldap_switch{form->nav, acting->id}},
                                                     1, 0);
    submit_on_change(anonymous);
    visual_checkbox_set_label(anonymous, text("text_ldap_anonymous"), 1);
    visual_container_add(content, anonymous);
  }
  visual_container_add(content, visual_hidden_submit_new(form));
  return 1;
}

// ---------------------------------------------------------------------------
// Network PBX interface page

void xport_add_click(navigator* nav, void*) {
  std::string ip = navigator_var(nav, "xport_new_ip");
  // An empty or overlong address ends the click without a message and leaves the three input
  // variables as they are, so the typed text is still there to correct.
  if (ip.empty() || ip.size() > XPORT_ADDRESS_MAX) return;
  xport_list xl;
  xport_list_init(&xl);
  xport_list_load(&xl);
  // Cut to the 32 characters the page's input field allows. An empty port becomes 0 through atoi
  // below.
  std::string name = navigator_var(nav, "xport_new_name").substr(0, 32);
  xport_list_upsert(&xl, name.c_str(), ip.c_str(), std::atoi(navigator_var(nav, "xport_new_port").c_str()));
  if (!xport_list_save(&xl)) msg_log_add(&nav->log, 2, text("text_xport_not_saved"), xport_list_path(), false);
  xport_list_clear(&xl);
  // Emptying the variables clears the input row, as its fields are bound to them. This happens
  // after a failed save too, when the message in the log is what remains.
  for (const char* v : {"xport_new_name", "xport_new_ip", "xport_new_port"}) navigator_set_var(nav, v, "");
}

void xport_remove_click(navigator* nav, void* user) {
  // The pointer itself carries the row number, so there is no memory behind it and nothing to
  // free. The number counts the entries from 0 in list order, as settings_xport_page assigns it.
  int n = static_cast<int>(reinterpret_cast<std::intptr_t>(user));
  xport_list xl;
  xport_list_init(&xl);
  xport_list_load(&xl);
  if (xport_entry* e = xport_list_nth(&xl, n)) {
    // The removed entry goes into the input row, so removing also serves for editing: change the
    // values and add them again. The copies must be made before the removal, because e points into
    // the list. A number past the end finds no entry and changes nothing.
    navigator_set_var(nav, "xport_new_name", e->name);
    navigator_set_var(nav, "xport_new_ip", e->address);
    navigator_set_var(nav, "xport_new_port", std::to_string(e->port));
    xport_list_remove_nth(&xl, n);
    xport_list_save(&xl);
  }
  xport_list_clear(&xl);
}

// Starts the search on the adapter whose text the button owns. The input row is emptied first so
// that an old entry does not stand beside the new result, and the return page brings the user back
// to this list afterwards.
void xport_search_click(navigator* nav, void* user) {
  if (!nav->session) return;
  for (const char* v : {"xport_new_name", "xport_new_ip", "xport_new_port"}) navigator_set_var(nav, v, "");
  job_script_xport_search(*nav->session, text_of(user));
  nav->session->variables.set("return_page", "page_xport_search");
}

int settings_xport_page(navigator_page* page, web_form* form) {
  visual_container* content = settings_page_frame(page, form);
  navigator* nav = form->nav;
  visual_container_add(content, visual_label_new(form, "textb", text("xport_list"), false));
  visual_grid* t = visual_grid_new(form, "vistable", -1, "xports");
  grid_row* h = visual_grid_add_row(t);
  for (const char* key : {"xport_name", "xport_ip", "xport_port"})
    visual_grid_add_cell(t, h, -1, -1, 1, 1, 0, visual_label_new(form, "vistableheader", text(key), false), nullptr);
  visual_grid_add_cell(t, h, -1, -1, 1, 1, 0, visual_label_new(form, "vistableheader", "", false), nullptr);
  xport_list xl;
  xport_list_init(&xl);
  xport_list_load(&xl);
  int n = 0;
  // n must go up once per entry, in the order of the list, because xport_remove_click passes it to
  // xport_list_nth after loading the list again.
  for (const xport_entry& e : xl.entries) {
    grid_row* r = visual_grid_add_row(t);
    visual_grid_add_cell(t, r, -1, -1, 1, 1, 0, visual_label_new(form, "text", e.name, false), nullptr);
    visual_grid_add_cell(t, r, -1, -1, 1, 1, 0, visual_label_new(form, "text", e.address, false), nullptr);
    visual_grid_add_cell(t, r, -1, -1, 1, 1, 0, visual_label_new(form, "text", std::to_string(e.port), false), nullptr);
    visual_grid_add_cell(t, r, -1, -1, 1, 1, 0,
                         visual_button_new(form, {.class_style = "flatbtn",
                                                  .image = "/images/delete_off.gif",
                                                  .hover_image = "/images/delete_on.gif",
                                                  .name = ("xport_del_" + std::to_string(n)).c_str(),
                                                  .click = xport_remove_click,
                                                  .user = reinterpret_cast<void*>(static_cast<std::intptr_t>(n))}),
                         nullptr);
    ++n;
  }
  xport_list_clear(&xl);
  grid_row* r = visual_grid_add_row(t);
  // The input row is bound to navigator variables and not to settings: nothing is stored until
  // xport_add_click reads them, and xport_remove_click can fill them from a removed entry.
  visual_grid_add_cell(
      t, r, -1, -1, 1, 1, 0,
      visual_lineedit_new(form, "inputelement", navigator_text_binding(nav, "xport_new_name"), 20, 32, nullptr),
      nullptr);
  visual_grid_add_cell(
      t, r, -1, -1, 1, 1, 0,
      visual_lineedit_new(form, "inputelement", navigator_text_binding(nav, "xport_new_ip"), 27, 39, nullptr), nullptr);
  visual_grid_add_cell(
      t, r, -1, -1, 1, 1, 0,
      visual_lineedit_new(form, "inputelement", navigator_text_binding(nav, "xport_new_port"), 10, 5, "0123456789"),
      nullptr);
  visual_grid_add_cell(t, r, -1, -1, 1, 1, 0,
                       visual_button_new(form, {.class_style = "flatbtn",
                                                .image = "/images/new_off.gif",
                                                .hover_image = "/images/new_on.gif",
                                                .name = "xport_new",
                                                .click = xport_add_click}),
                       nullptr);
  visual_container_add(content, t);
  visual_container_add(content, visual_label_new(form, "textb", text("xport_interfaces"), false));
  visual_grid* s = visual_grid_new(form, "vistable", -1, "adapters");
  grid_row* sh = visual_grid_add_row(s);
  visual_grid_add_cell(s, sh, -1, -1, 1, 1, 0,
                       visual_label_new(form, "vistableheader", text("text_search_xport"), false), nullptr);
  std::string target = nav->session ? job_page_url(*nav->session) : "/job";
  int a = 0;
  for (const network_adapter& ad : adapter_list_get(false, false)) {
    // snprintf cuts a long adapter description to this buffer. That affects the label alone, since
    // the search text is built separately from the adapter.
    char label[200];
    std::snprintf(label, sizeof label, "%d.%d.%d.%d (%s)", ad.ip[0], ad.ip[1], ad.ip[2], ad.ip[3],
                  ad.description.c_str());
    visual_button* b = visual_button_new(form, {.class_style = "navbutton",
                                                .text = label,
                                                .image = "/images/search_off.gif",
                                                .hover_image = "/images/search_on.gif",
                                                .name = ("adapter_" + std::to_string(a++)).c_str(),
                                                .target = target.c_str(),
                                                .click = xport_search_click,
                                                .user = owned_text(settings_xport_search_text(ad))});
    // The search text is a copy made by owned_text, so it needs this call; the delete buttons
    // above carry a plain number and must not have it.
    visual_button_own_user_data(b);
    grid_row* sr = visual_grid_add_row(s);
    visual_grid_add_cell(s, sr, -1, -1, 1, 1, 0, b, nullptr);
  }
  visual_container_add(content, s);
  visual_container_add(content, visual_line_breaks_new(form, 1));
  visual_container_add(content, visual_button_new(form, {.class_style = "navbutton",
                                                         .text = text("xport_back"),
                                                         .image = "/images/dot.gif",
                                                         .name = "xport_back",
                                                         .target = "<"}));
  return 1;
}

// ---------------------------------------------------------------------------
// Page tree, own steps, restart clock

// The call-charge schedule takes the stored fields (its cron entry).
void bill_after_post(navigator_page*) { settings_run_bill_schedule_hook(); }

// Title, info and group are text keys, while the name is the fixed identifier used in links. A
// page without a group is not placed below "top": it stays out of the menu but can be reached by
// name, as "page_xport_search" is. "top" has to be added before the grouped pages, and after_post
// has to be set before the page is moved into the navigator.
void add_page(navigator* nav, const char* name, const char* title, const char* group, const char* info,
              page_build_fn build, page_fn after_post = nullptr) {
  auto page = navigator_page_new(name, text(title), "settings", group ? text(group) : nullptr, build, 0);
  if (info) navigator_page_set_text(page.get(), "info", text(info));
  page->after_post = after_post;
  navigator_add_page(nav, std::move(page));
  if (group) navigator_add_subpage(nav, "top", name);
}

}  // namespace

void settings_build_page_tree(request_ctx* ctx) {
  navigator* nav = ctx->nav;
  // The tree is built from nothing each time, so a change of user, rights, edition or switches
  // takes effect here and no page of an earlier tree remains.
  navigator_clear_pages(nav);
  user_object* user = acting_user(nav);
  bool extended = pbx_variant().extended_edition;
  // Three trees: administrators get all pages the switches allow, holders of the "user" right get
  // the welcome page and the user page, and everyone else gets the single page that denies access.
  // Each branch adds a "top", which the jump at the end relies on.
  if (user && user_is_admin(*user)) {
    add_page(nav, "top", "page_welcome", nullptr, nullptr, settings_welcome_page);
    add_page(nav, "page_interface", "page_interface", "group_settings", "info_interface", settings_interface_page,
             settings_interface_after_post);
    if (settings_switch("variant:usermanager", "1"))
      add_page(nav, "page_users", "page_users", "group_settings", "info_users", settings_users_page, users_after_post);
    add_page(nav, "page_ui", "page_ui", "group_settings", "info_ui", settings_ui_page);
    if (!extended) {
      add_page(nav, "page_update", "page_update", "group_settings", "info_update", settings_update_page);
      add_page(nav, "page_pbx_code", "page_pbx_code", "group_settings", "info_pbx_code", settings_pbx_code_page);
    }
    // Both editions use the same page name and builder and differ in title and info text, so links
    // to "page_cfg_settings" work in either.
    if (extended)
      add_page(nav, "page_cfg_settings", "page_cfg_remote_settings", "group_app_settings", "info_cfg_remote_settings",
               settings_cfg_page);
    else
      add_page(nav, "page_cfg_settings", "page_cfg_settings", "group_app_settings", "info_cfg_settings",
               settings_cfg_page);
    if (settings_switch("app:bill_n", "0"))
      add_page(nav, "page_bill_settings", "page_bill_settings", "group_app_settings", "info_bill_settings",
               settings_bill_page, bill_after_post);
    if (settings_switch("app:contact", "0"))
      add_page(nav, "page_contact_settings", "page_contact_settings", "group_app_settings", "info_contact_settings",
               settings_contact_page);
    add_page(nav, "page_xport_search", "page_xport_search", nullptr, nullptr, settings_xport_page);
  } else if (user && user_get_right(*user, "user")) {
    add_page(nav, "top", "page_welcome", nullptr, nullptr, settings_welcome_page);
    if (settings_switch("variant:usermanager", "1"))
      add_page(nav, "page_users", "page_users", "group_settings", "info_users", settings_users_page, users_after_post);
  } else {
    add_page(nav, "top", "page_sorry", nullptr, nullptr, settings_sorry_page);
  }
  wsx_add_error_pages(nav, "settings");
  navigator_jump(nav, "top", 0);
}

namespace {

// Whether the restart clock runs in this kernel run (the main loop starts
// the kernel again after a restart, and the clock with it when asked).
bool clock_running = false;

void own_steps(request_ctx* ctx, navigator_page* page) {
  web_form* form = ctx->nav->form.get();
  // The menu link carries the session id so that the session continues there; without a session
  // the id is left empty.
  std::string target = "/menu?NVSID=" + (ctx->nav->session ? ctx->nav->session->id : std::string());
  visual_button* menu = visual_button_new(form, {.class_style = "imgbtn",
                                                 .image = "/images/app_settings_off.gif",
                                                 .hover_image = "/images/app_menu_on.gif",
                                                 .name = "app_menu",
                                                 .target = target.c_str()});
  visual_button_set_accesskey(menu, 'm');
  visual_container* menubar = nullptr;
  form_add_widget(form,
                  visual_titlebar_new(page, form, oem_logo_url(), "/images/pixel.gif", menu, &menubar, nullptr, 3));
  page_add_spacing(ctx);
  // The restart clock: after this page, a restart asked for over the
  // control port shuts the kernel down (the main loop starts it again).
  if (server().restart_requested && !clock_running) {
    smt_qid q = smt_queue_of("wsx_settings", "main");
    // The flag is set after a successful post alone, so a failed one is tried again with the next
    // page. Once set, it keeps further pages from starting a second clock.
    if (smt_timer_post_clock(q, 0, 100, 0, "TOKEN") == 0) clock_running = true;
  }
}

}  // namespace

int wsx_settings() {
  // Static, so the description and its hooks stay in place after this function has returned.
  static const wsx_app app{
      .name = "settings",
      .access = wsx_access::login,
      .tables = {"settings"},
      .ajax = true,
      .timer = true,
      .thread_start =
          [] {
            // The flag is a global and keeps its value when the kernel is started again in the
            // same process. Without this reset, a clock from the earlier run would count as
            // running and a later restart request would not start a new one.
            clock_running = false;
            // When a job ends, the hook passes its session and result to
            // settings_framer_switch_done, the closing half of the switches that the device page's
            // buttons start.
            wsx_job_set_end_hook([](session_object& s, bool ok) { settings_framer_switch_done(s, ok); });
            return true;
          },
      .on_alarm = [] { smt_shutdown_request(); },
      .build_tree = settings_build_page_tree,
      .own_steps = own_steps,
  };
  return wsx_app_declare(app);
}

}  // namespace nv
