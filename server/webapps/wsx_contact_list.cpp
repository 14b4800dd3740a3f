// The contact application's list: the alphabet bar, the search field, the
// paged list and the extension the user dials for.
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

namespace nv::contact_app {

// The letters of the alphabet bar: A to Z, then Ä, Ö and Ü (Latin-9).
constexpr const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ\xC4\xD6\xDC";

// ---- the list --------------------------------------------------------------------------

std::string display_name(const dbvh_row& row) {
  // Empty parts are skipped together with their comma: "A", "" and "C" give "A, C". Three empty
  // columns give an empty caption.
  std::string out;
  for (const char* column : {"name", "firstname", "company"}) {
    std::string part = row.values.get_or_empty(column);
    if (part.empty()) continue;
    if (!out.empty()) out += ", ";
    out += part;
  }
  return out;
}

// The permissions as "[code] text": "p" (0), "r" (1), "rw" (3).
std::string permissions_label(int permissions) {
  // Values other than 3 and 1, such as 2, are shown as "p".
  const char* perm = permissions == 3 ? "perm_rw" : permissions == 1 ? "perm_r" : "perm_p";
  const char* code = permissions == 3 ? "rw" : permissions == 1 ? "r" : "p";
  return std::string("[") + code + "] " + text(perm);
}

// ---- the dial-for list ------------------------------------------------------------------

const cfg_pool* local_pool() { return server().pools ? cfgp_registry_find(server().pools, "local") : nullptr; }

// The extensions the user holds "phone" for, from the extension slots of
// the loaded pool "local" (all but the last slot); value the number.
dial_for_items* dial_for_list(const user_object& user) {
  // The caller owns the returned list, and alphabet_bar passes it on to the combo. It is never
  // null; while the pool isn't loaded it is empty.
  auto* list = new dial_for_items;
  const cfg_pool* pool = local_pool();
  if (!pool || pool->loaded != 1) return list;
  int count = 0;
  int first = pbx_info_first_extension(pool, &count);
  // Writing slot + 1 < count leaves out the last slot: a count of 5 visits 0 to 3, and a count of
  // 0 or 1 visits none.
  for (int slot = 0; slot + 1 < count; ++slot) {
    // The number is read by the slot's position among the extensions, but the label below by its
    // position in the whole pool, hence slot + first there. Mixing the two would put a wrong name
    // beside a number.
    int number = pbx_info_extension_number(pool, slot);
    // Slots without a number are passed over before the right is asked for. This also keeps -1,
    // the value for "no choice", out of the list.
    if (number <= 0 || !user_has_right(user, "phone", std::to_string(number))) continue;
    safe_string label(64, 64);
    pbx_text_extension(pool, slot + first, label, 1);
    list->items.emplace_back(number, std::string(label.view()));
  }
  return list;
}

int dial_for_enumerate(visual_item* item, void* data, void*) {
  auto* list = static_cast<dial_for_items*>(data);
  // A lookup asks for the label of a given value and is no step of the iteration, so it has to be
  // handled before the counter is touched. A value that isn't in the list leaves the label as it
  // was.
  if (item->counter == ITEM_LOOKUP) {
    for (const auto& [number, label] : list->items)
      if (number == item->value) visual_item_set_label(item, label.c_str());
    return 1;
  }
  // A negative counter starts the iteration. With two entries the calls go from -1 to 0, then to
  // 1, then to 2, where 0 is returned to end it.
  item->counter = item->counter < 0 ? 0 : item->counter + 1;
  if (item->counter >= static_cast<int>(list->items.size())) return 0;
  item->value = list->items[static_cast<std::size_t>(item->counter)].first;
  visual_item_set_label(item, list->items[static_cast<std::size_t>(item->counter)].second.c_str());
  return 1;
}

// The choice is the user's right "dial_for"; the users file is saved when
// it changes.
widget_binding dial_for_binding(navigator* nav) {
  // The navigator is the binding's user pointer, and both functions find the user through it when
  // they run, so the binding holds no pointer to the account.
  widget_binding b;
  b.user = nav;
  b.store = [](void* u, const void* value, int) {
    user_object* user = user_of(static_cast<navigator*>(u));
    if (!user || !value) return;
    std::string text = std::to_string(*static_cast<const int*>(value));
    const char* old = user->rights.get("dial_for");
    // An unchanged choice returns early; otherwise posting the list page would write the users
    // file again without need.
    if (old && text == old) return;
    user->rights.set("dial_for", text);
    user_list_save(*server().users);
  };
  // Gives -1 when there is no user or no stored choice. The list holds positive numbers only, so
  // -1 matches no entry.
  b.load = [](void* u, void* destination, int) {
    user_object* user = user_of(static_cast<navigator*>(u));
    const char* v = user ? user->rights.get("dial_for") : nullptr;
    *static_cast<int*>(destination) = v ? std::atoi(v) : -1;
  };
  b.name = [](void*) { return "dial_for"; };
  return b;
}

void alphabet_bar(web_form* form, visual_grid* bar, const std::string& filter) {
  navigator* nav = form->nav;
  grid_row* row = visual_grid_add_row(bar);
  std::string help = std::string("javascript:open_help_window('/help/contact_") + ui_language() + ".html')";
  visual_grid_add_cell(bar, row, -1, -1, 1, 1, 0,
                       visual_button_new(form, {.class_style = "imgbtn",
                                                .image = "/images/help_off.gif",
                                                .hover_image = "/images/help_on.gif",
                                                .name = "contact_help",
                                                .target = help.c_str()}),
                       nullptr);
  // Only a filter of one character marks a letter. For a longer search text upper stays 0, which
  // equals no letter because the loop below stops at the terminating 0. The cast to unsigned char
  // is needed, as toupper is undefined for negative values.
  char upper = filter.size() == 1 ? static_cast<char>(std::toupper(static_cast<unsigned char>(filter[0]))) : 0;
  // toupper handles the umlauts only under a fitting locale, so their Latin-9 codes are mapped by
  // hand.
  if (filter == "\xE4") upper = '\xC4';
  if (filter == "\xF6") upper = '\xD6';
  if (filter == "\xFC") upper = '\xDC';
  int n = 0;
  for (const char* p = alphabet; *p; ++p, ++n) {
    // Starts a new row after 40 letters. The present 29 stay in one row.
    if (n > 0 && n % 40 == 0) row = visual_grid_add_row(bar);
    std::string letter(1, *p);
    // The character code keeps the widget name plain ASCII: A becomes "ls_65" and Ä becomes
    // "ls_196".
    std::string name = "ls_" + std::to_string(static_cast<unsigned char>(*p));
    visual_grid_add_cell(bar, row, -1, -1, 1, 1, 0,
                         data_button(form, *p == upper ? "bingosel" : "bingounsel", 1, letter.c_str(), nullptr, name,
                                     set_filter, letter),
                         nullptr);
  }
  // The search, "show all" and the extension to dial from in a row of
  // their own below the letters: beside them the bar was wider than the
  // window.
  visual_grid* search = visual_grid_new(form, nullptr, -1, nullptr);
  grid_row* line = visual_grid_add_row(search);
  visual_grid_add_cell(search, line, -1, -1, 1, 1, 0, visual_label_new(form, "text", text("text_filter"), false),
                       nullptr);
  // Bound to the variable that the letter buttons and "show all" set, so a clicked letter also
  // appears in the field and the latest of them decides the list.
  visual_lineedit* edit =
      visual_lineedit_new(form, "input", navigator_text_binding(nav, "contact_filter"), 12, 32, nullptr);
  visual_grid_add_cell(search, line, -1, -1, 1, 1, 0, edit, nullptr);
  visual_grid_add_cell(
      search, line, -1, -1, 1, 1, 0,
      visual_button_new(
          form,
          {.class_style = "button", .kind = 1, .text = text("text_show_all"), .name = "show_all", .click = show_all}),
      nullptr);
  // Without a desktop client on this PC: the extension the PBX dials from.
  user_object* user = user_of(nav);
  // With a connected desktop client the call is dialled there, so the choice of an extension is
  // left out.
  if (user && !nvcti_client_connected(user->name, remote_addr(nav))) {
    visual_combo* dial_for =
        visual_combo_new(form, "input", dial_for_binding(nav), dial_for_enumerate, dial_for_list(*user));
    // The list was allocated by dial_for_list for this combo alone; the function given here is
    // what deletes it.
    visual_combo_own_enum_data(dial_for, [](void* d) { delete static_cast<dial_for_items*>(d); });
    visual_grid_add_cell(search, line, -1, -1, 1, 1, 0, dial_for, nullptr);
  }
  // Spans the whole bar: n is 29 after the loop, and the help button adds one column, which makes
  // 30.
  visual_grid_add_cell(bar, visual_grid_add_row(bar), -1, -1, n + 1, 1, 0, search, nullptr);
}

int build_list(navigator_page*, web_form* form) {
  navigator* nav = form->nav;
  user_object* user = user_of(nav);
  contact_vhm* m = contact_vhm_of(nav);
  if (!user || !m) return 0;
  contact_reader reader = contact_reader_of(*user);
  dbvh& view = m->view("vh_browser");
  std::string filter = navigator_var(nav, "contact_filter");
  // A new filter makes both the offset and the count stale. Remembering it as the old filter lets
  // later requests with the same text keep their page.
  if (filter != navigator_var(nav, "contact_old_filter")) {
    view.params.set("limit_offset", "0");
    nav->variables.set("skip_count", "0");
    nav->variables.set("contact_old_filter", filter);
  }
  db_sql condition = contact_list_condition(reader, filter);
  // The count is cached in the navigator to save a query at each page turn. Code that adds or
  // removes contacts must set "skip_count" to "0", or the pager works with an outdated number.
  if (nav->variables.get_int("skip_count") == 0) {
    table count(db_sql("select count(*) as count from contact where ").append(condition));
    nav->variables.set("count", count.count() ? count.at(0, "count") : "0");
    nav->variables.set("skip_count", "1");
  }
  long count = nav->variables.get_int("count");
  long height = nav->session ? nav->session->variables.get_int("page_height") : 300;
  // 110 pixels are set aside and each row takes 24: a height of 300 gives 190 / 24 = 7 rows.
  // Heights below 134 give 0 or less and are raised to 1, so the page always moves on.
  long per_page = (height - 110) / 24;
  if (per_page < 1) per_page = 1;
  long offset = view.params.get_int("limit_offset");
  // Happens when contacts were deleted or the filter shortened the list; the first page is shown
  // in place of an empty one. The corrected offset is stored before the rows are selected.
  if (offset >= count) offset = 0;
  view.params.set_int("limit_offset", offset);

  visual_grid* bar = visual_grid_new(form, "menubar", -1, "alphabet");
  alphabet_bar(form, bar, filter);
  form_add_widget(form, bar);

  // The page's rows, unless a row of the list is in edit.
  view.params.set("filter", filter);
  // Filter, rows and offset must all be in the parameters before dbvh_select runs, as it gets
  // nothing else. While a row is in edit the select is skipped, so the edited row isn't replaced.
  view.params.set_int("rows", per_page);
  if (view.edit_state == edit_idle) dbvh_select(view, nullptr);
  // Gives access by index for the loop below. The pointers lead into view.rows, so the view must
  // not be selected again until the grid is built.
  std::vector<const dbvh_row*> rows;
  for (const dbvh_row& r : view.rows) rows.push_back(&r);
  visual_grid* list = visual_grid_new(form, "vistable", -1, "menu");
  grid_row* head = visual_grid_add_row(list);
  for (const char* key : {"dbf_name", "dbf_num_pri", "dbf_num_bus", "dbf_num_mob", "dbf_email", "dbf_permissions"})
    visual_grid_add_cell(list, head, -1, -1, 1, 1, 0, visual_label_new(form, "vistablehead", text(key), false),
                         nullptr);
  // The two empty headings stand above the edit and delete buttons. With the six named ones they
  // make 8 columns, the span used for empty rows.
  visual_grid_add_cell(list, head, -1, -1, 1, 1, 0, visual_label_new(form, nullptr, "", false), nullptr);
  visual_grid_add_cell(list, head, -1, -1, 1, 1, 0, visual_label_new(form, nullptr, "", false), nullptr);
  for (int i = 0; i < per_page; ++i) {
    grid_row* row = visual_grid_add_row(list);
    const char* cell = i % 2 ? "vistableeven" : "vistableodd";
    // Short pages are filled up with empty rows, so the table and the pager below keep their
    // place.
    if (i >= static_cast<int>(rows.size())) {
      visual_grid_add_cell(list, row, -1, -1, 8, 1, 0, visual_label_new(form, nullptr, "", false), cell);
      continue;
    }
    const dbvh_row& entry = *rows[static_cast<std::size_t>(i)];
    std::string id = entry.values.get_or_empty("id");
    visual_grid_add_cell(
        list, row, -1, -1, 1, 1, 0,
        data_button(form, "linkbtn", 0, display_name(entry).c_str(), nullptr, "open_" + id, open_contact, id), cell);
    // Reads just the numbers marked as standard. Their order by comm_id settles which one is shown
    // when several fit the same column.
    table comm(
        db_sql("select comm_id, number, type_id, kind_id from communication where id = ? and standard = 1 "
               "order by comm_id",
               {std::atoll(id.c_str())}));
    struct sort {
      int type, kind;
    };
    // One entry for each of the four number columns, in the order of the headings: type 0 with
    // kind 0, type 0 with kind 1, then types 1 and 2, where -1 accepts any kind. Changing the
    // order here needs the same change in the headings.
    for (sort s : {sort{0, 0}, sort{0, 1}, sort{1, -1}, sort{2, -1}}) {
      visual_object* widget = nullptr;
      for (int c = 0; c < comm.count() && !widget; ++c) {
        int type = std::atoi(comm.at(c, "type_id").c_str());
        int kind = std::atoi(comm.at(c, "kind_id").c_str());
        if (type != s.type || (s.kind >= 0 && kind != s.kind)) continue;
        std::string comm_id = comm.at(c, "comm_id");
        // Contact 12 with number 34 gives the data "12,34", which dial_click splits again, and the
        // name "dial_34".
        widget = contact_number_cell(form, type, comm.at(c, "number"), id + "," + comm_id, "dial_" + comm_id);
      }
      visual_grid_add_cell(list, row, -1, -1, 1, 1, 0, widget ? widget : visual_label_new(form, nullptr, "", false),
                           cell);
    }
    visual_grid_add_cell(
        list, row, -1, -1, 1, 1, 0,
        visual_label_new(form, nullptr, permissions_label(static_cast<int>(entry.values.get_int("permissions"))),
                         false),
        cell);
    visual_grid_add_cell(
        list, row, -1, -1, 1, 1, 0,
        data_button(form, "imgbtn", 0, nullptr, "/images/edit_off.gif", "edit_" + id, open_contact, id), cell);
    visual_object* del = nullptr;
    // The same test as in may_administer, but with the owner from the row already read, which
    // saves a query per contact. Without the right an empty cell keeps the columns aligned.
    if (contact_may_delete(*user, entry.values.get_or_empty("owner"))) {
      del = data_button(form, "imgbtn", 0, nullptr, "/images/delete_off.gif", "del_" + id, delete_contact, id);
      visual_button_set_confirm(del, text("text_confirm"));
    }
    visual_grid_add_cell(list, row, -1, -1, 1, 1, 0, del ? del : visual_label_new(form, nullptr, "", false), cell);
  }
  form_add_widget(form, list);

  visual_grid* below = visual_grid_new(form, nullptr, -1, "contact_pager");
  grid_row* row = visual_grid_add_row(below);
  visual_grid_add_cell(below, row, -1, -1, 1, 1, 0,
                       visual_button_new(form, {.class_style = "button",
                                                .kind = 1,
                                                .text = text("text_add_contact"),
                                                .name = "add_contact",
                                                .click = add_contact}),
                       nullptr);
  // An offset of 3 with 7 rows still gets the button: its step of -7 leads below 0, and page_move
  // makes that 0.
  if (offset >= 1)
    visual_grid_add_cell(below, row, -1, -1, 1, 1, 0,
                         data_button(form, "imgbtn", 0, nullptr, "/images/page_up_off.gif", "page_up", page_move,
                                     std::to_string(-per_page)),
                         nullptr);
  // Shown while rows remain after this page. With 7 rows and 21 contacts, offset 7 gives 14 < 21
  // and a button, but offset 14 gives 21 < 21 and none.
  if (offset + per_page < count)
    visual_grid_add_cell(below, row, -1, -1, 1, 1, 0,
                         data_button(form, "imgbtn", 0, nullptr, "/images/page_down_off.gif", "page_down", page_move,
                                     std::to_string(per_page)),
                         nullptr);
  form_add_widget(form, below);
  return 1;
}

}  // namespace nv::contact_app
