// The contact application's page that links a number to a PBX phone-book entry.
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

// Edits the link between one of a contact's numbers and a phone-book entry of the PBX. The state
// is the row in edit in the view "vh_phonebook", which must be open before the page is built;
// build_contact_pb binds its fields to that row. OK accepts the row and Cancel drops it, and both
// lead back to the contact's page. What was accepted is worked on after the post by
// link_page_after_post.
void store_pb(navigator* nav, void*) {
  contact_vhm* m = vhm(nav);
  dbvh_row* row = m ? contact_view_editing(m->view("vh_phonebook")) : nullptr;
  if (row) dbvh_row_accept(*row);
  navigator_jump(nav, "page_contact", -1);
}

// Cancels the row before leaving, so that no open edit is left behind for the next number.
void cancel_pb(navigator* nav, void*) {
  cancel_row(nav, "vh_phonebook");
  navigator_jump(nav, "page_contact", -1);
}

std::string pb_entry_label(int index) {
  // The text holds one integer placeholder (such as "%.3i") for the index.
  return loc_fill(text("text_pb_entry_new_nr"), {index});
}

int build_contact_pb(navigator_page*, web_form* form) {
  navigator* nav = form->nav;
  contact_vhm* m = vhm(nav);
  dbvh_row* row = m ? contact_view_editing(m->view("vh_phonebook")) : nullptr;
  // Without a row in edit there is nothing to bind the fields to, for example after the edit was
  // cancelled elsewhere. The jump is applied at once, and 0 tells that no page was built.
  if (!row) {
    navigator_jump(nav, "page_contact", -1);
    navigator_apply_jump(nav);
    return 0;
  }
  dbvh& book = m->view("vh_phonebook");
  visual_grid* grid = visual_grid_new(form, "vistable", -1, "phonebook");
  grid_row* r = visual_grid_add_row(grid);
  add_label(form, grid, r, text("dbf_number"), "text");
  add_label(form, grid, r, row_text(*row, "number"));
  r = visual_grid_add_row(grid);
  add_label(form, grid, r, text("dbf_pb_index_long"), "text");
  std::vector<std::pair<int, std::string>> entries;
  // The offers depend on the index the link had at first, not on the one now chosen, so the choice
  // doesn't shift while the user edits. Each entry pairs the index to store with its label.
  for (int index : contact_pb_offers(static_cast<int>(book.params.get_int("orig_index"))))
    entries.emplace_back(index, pb_entry_label(index));
  add_cell(grid, r, row_list(form, book, *row, "pb_index", "pb_index", entries));
  r = visual_grid_add_row(grid);
  add_label(form, grid, r, text("dbf_pb_name_long"), "text");
  // The field is bound to the row in edit, so what is typed goes into "pb_name" there and stays
  // pending until OK.
  add_cell(grid, r, row_input(form, book, *row, "pb_name", "pb_name", 16, 16));
  r = visual_grid_add_row(grid);
  add_cell(
      grid, r,
      visual_button_new(
          form, {.class_style = "button", .kind = 1, .text = text("text_ok"), .name = "pb_ok", .click = store_pb}));
  add_cell(
      grid, r,
      visual_button_new(
          form,
          {.class_style = "button", .kind = 1, .text = text("text_cancel"), .name = "pb_cancel", .click = cancel_pb}));
  form_add_widget(form, grid);
  return 1;
}

// The contact views show the page's contact; while nothing is in edit they
// are read again, so the page shows what others changed meanwhile.
}  // namespace nv::contact_app
