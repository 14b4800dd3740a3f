// The call-charge application's archive tab: the archives and the PBX's
// ring buffer.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/core/server_state.h"
#include "server/core/session_manager.h"
#include "server/core/settings.h"
#include "server/core/users.h"
#include "server/db/bill_db.h"
#include "server/db/bill_export.h"
#include "server/db/bill_filter.h"
#include "server/db/contact_db.h"
#include "server/pbxlink/bill_pool.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/pbxlink/job_scripts.h"
#include "server/pbxmodel/pbx_extension_numbers.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_text.h"
#include "server/webapps/producers.h"
#include "server/webapps/bill/bill_auto_lists.h"
#include "server/webapps/bill/bill_chart.h"
#include "server/webapps/bill/bill_page.h"
#include "server/webapps/bill/bill_print.h"
#include "server/webapps/bill/bill_views.h"
#include "server/webapps/bill/wsx_bill.h"
#include "server/webapps/wsx_frame.h"
#include "server/webui/barchart.h"
#include "server/webui/binding.h"
#include "server/webui/button.h"
#include "server/webui/combo.h"
#include "server/webui/db_rows.h"
#include "server/webui/dateedit.h"
#include "server/webui/decorations.h"
#include "server/webui/grid.h"
#include "server/webui/html_escape.h"
#include "server/webui/multiselect.h"
#include "server/webui/navigator.h"
#include "server/webui/vtable.h"
#include "server/webui/web_form.h"

namespace nv::bill_page {

// ---- archive tab -----------------------------------------------------------------------

struct archive_click {
  long long id;
  // For a select this is the table to show, for a move the destination. The source of a move is
  // the table shown at the time of the click.
  std::string table;
  int action;  // 0 select, 1 move the filtered records there
};
// Serves both the name button and the move button of an archive row. Whoever may use the
// application can switch tables; the administrator test comes after that branch and guards the
// move. Table and filter are asked for here and not stored in the click, so a move takes the
// records that match the filter when the click is handled, not those that matched when the page
// was drawn.
void archive_clicked(navigator* nav, void* user) {
  auto* a = static_cast<archive_click*>(user);
  const user_object* account = bill_user(nav);
  if (!bill_may_use(account)) return;
  sqlite3* db = bill_db();
  if (a->action == 0) {
    navigator_set_var(nav, "bill_arch", a->table);
  } else if (!user_is_admin(*account)) {
    return;  // moves and deletions are for administrators only
  } else if (a->action == 1) {
    bill_records_move(db, bill_table(nav), a->table, bill_condition(nav));
  }
  invalidate(nav);
}

// With an image the button is of kind 0, without one of kind 1. The click data goes through keep
// because the button stores a bare pointer to it, and the click is handled long after this
// function has returned.
visual_button* archive_button(web_form* form, const std::string& name, const char* class_style, const std::string& text,
                              const char* image, long long id, const std::string& table, int action) {
  visual_button* b = visual_button_new(form, {.class_style = class_style,
                                              .kind = image ? 0 : 1,
                                              .text = text.c_str(),
                                              .image = image,
                                              .name = name.c_str(),
                                              .click = archive_clicked,
                                              .user = keep(form->nav, archive_click{id, table, action})});
  return b;
}

// "New" opens a row for the archive's name; its OK creates the archive
// (name and table in one transaction, by the view's insert operation),
// cancel drops the row.
void new_archive_click(navigator* nav, void*) {
  // The click does nothing while a row is being edited or when the view is absent, so it adds no
  // second open row beside one in editing.
  dbvh* view = bill_view(nav, "vh_archives");
  if (!is_admin(nav) || !view || bill_views_editing(nav)) return;
  dbvh_row& row = dbvh_add_row(*view, row_new);
  // The empty id later reads as 0 in render_archive_box, the same as the standard archive's. That
  // is why the drawing code asks for the row state as well as the id.
  for (const char* column : {"id", "archivename", "tablename"}) row.values.set(column, "");
  row.values.set("tmp_x", "1");
  dbvh_row_mark_new(row);
}

// Deletes the records of the table shown that match the current filter. The archive stays in the
// list; removing an archive goes through its row of the view instead.
void delete_records_click(navigator* nav, void*) {
  if (!is_admin(nav)) return;
  // The text supplies the placeholders and the args their values, so both must be built from the
  // same condition. The text follows the word "delete" directly and therefore has to bring its own
  // leading blank.
  db_sql remove("delete" + from_table(nav, bill_condition(nav)).text, from_table(nav, bill_condition(nav)).args);
  auto view = dbvh_new(bill_db(), "vh_bill", nullptr, false, "_ROWID_");
  dbvh_exec(*view, remove);
  invalidate(nav);
}

struct ring_click {
  // 0 asks for the buffer's state, 1 empties it; the value goes to the job script unchanged.
  int clear;
};
// A session is required beyond the administrator right, because the job is started for it and the
// page to return to is stored in its variables.
void ring_clicked(navigator* nav, void* user) {
  if (!is_admin(nav) || !nav->session) return;
  job_script_ringbuffer_query(*nav->session, static_cast<ring_click*>(user)->clear);
  nav->session->variables.set("return_page", "top");
}

void render_archive_box(web_form* form, visual_grid* parent) {
  navigator* nav = form->nav;
  const bool admin = is_admin(nav);
  // Compared with the table of every row below: the match is highlighted, shows the filtered count
  // next to the total, and gets no move button, since source and destination would be the same.
  const std::string current = bill_table(nav);
  add_text_cell(form, parent, visual_grid_add_row(parent), T("text_archive_name"), "vistableheader");
  visual_grid* table = visual_grid_new(form, "menu@width:100%", -1, "archives");
  dbvh* view = bill_view(nav, "vh_archives");
  grid_row* head = visual_grid_add_row(table);
  // Spans two columns because the rows below have an icon cell before the name.
  add_text_cell(form, table, head, T("text_archive_name"), "vistableheader", 2);
  add_text_cell(form, table, head, T("text_archive_count"), "vistableheader");
  // While a row is edited (renamed) the moves and the buttons below rest.
  const bool editing = bill_views_editing(nav);
  int i = 0;
  std::list<dbvh_row> no_rows;
  // Without a view the loop runs over the empty list, so the box still appears with its headings.
  for (dbvh_row& r : view ? view->rows : no_rows) {
    const long long id = std::atoll(r.values.get_or_empty("id"));
    const std::string name = r.values.get_or_empty("archivename");
    const std::string tablename = r.values.get_or_empty("tablename");
    const bool fresh = r.state == row_new;
    // The table name goes into the count query below, so rows whose name is not that of a call
    // table are left out first. A new row has an empty table name and would fail this test, hence
    // the exception.
    if (!fresh && !bill_is_call_table_name(tablename)) continue;
    grid_row* row = visual_grid_add_row(table);
    const char* cls =
        tablename == current ? "@background-color:#ffcb33;" : (i % 2 == 0 ? "vistableodd" : "vistableeven");
    // Ids 0 and 1 are the standard table and the trash. They show translated names instead of the
    // stored one, and further down they get no edit or delete buttons.
    const std::string shown = id == 0 ? T("text_standard") : id == 1 ? T("text_trash") : name;
    const std::string n = "arch_" + std::to_string(i) + "_";
    add_cell(table, row,
             visual_html_new(form, nullptr, html_raw_new("<img src=\"/images/bill_archive.gif\" alt=\"\">")), cls);
    // A row in editing, or a new one, shows a line edit bound to its archivename; the others show
    // the name as a button that selects the table.
    if (r.state == row_editing || fresh)
      add_cell(table, row,
               visual_lineedit_new(form, "inputelement", db_row_binding(nav, r, "archivename", 0, true, n + "name"), 30,
                                   50, nullptr),
               cls);
    else
      add_cell(table, row, archive_button(form, n + "select", "flatbtn", shown, nullptr, id, tablename, 0), cls);
    // A new row has no table to count yet, so it keeps this 0 and no query is run.
    std::string total = "0";
    if (!fresh) {
      auto counter = dbvh_new(bill_db(), "count", nullptr, false, "");
      // A table name cannot be a bound value in SQL, so it is quoted as an identifier.
      dbvh_query(*counter, db_sql("select count(*) as c from " + db_quote_name(tablename)));
      if (!counter->rows.empty()) total = counter->rows.front().values.get_or_empty("c");
    }
    // With 12 as the label's count and 340 records in the table the cell reads "12/340". The total
    // is captured by value, as the string itself ends with this pass of the loop.
    if (tablename == current)
      add_cell(table, row, count_label(form, [total](const std::string& count) { return count + "/" + total; }), cls);
    else
      add_text_cell(form, table, row, total, cls);
    if (admin) {
      if (editing) {
        // The empty cell holds the place of the move button, so that the row buttons after it stay
        // in their own column.
        add_text_cell(form, table, row, "", cls);
      } else if (tablename != current) {
        visual_button* move =
            archive_button(form, n + "move", "pushbtn", "", "/images/bill_archive_move_off.gif", id, tablename, 1);
        visual_button_set_tooltip(move, T("text_move_rec"));
        // The archive's name replaces the first "%s" of the translated text: "Move to %s?" becomes
        // "Move to Old?" for an archive shown as Old. A translation without "%s" is used as it is,
        // which a printf-style call would not need to check but would make depend on the text's
        // format.
        std::string confirm = T("text_move_rec_cf");
        const std::size_t at = confirm.find("%s");
        visual_button_set_confirm(move, (at == std::string::npos ? confirm : confirm.replace(at, 2, shown)).c_str());
        add_cell(table, row, move, cls);
      } else {
        add_text_cell(form, table, row, "", cls);
      }
      // Archives are renamed and deleted through their row of the view
      // (written by the after-post flush).
      if (id > 1 || fresh)
        add_cell(table, row,
                 dbvh_row_buttons(form, nullptr, DBVH_BTN_EDIT | DBVH_BTN_CONFIRM_DELETE, r, nullptr, nullptr, nullptr,
                                  T("text_del_arch_cf"), true, "arch_" + std::to_string(i), tip_text),
                 cls);
    }
    // Skipped rows do not reach this line, so the alternating colours and the numbers in the
    // widget names run without gaps.
    ++i;
  }
  add_cell(parent, visual_grid_add_row(parent), table);
  if (!admin || editing) return;
  // Acts on the table shown and not on one row, so it stands below the list and is drawn just
  // once.
  visual_button* del = visual_button_new(form, {.class_style = "pushbtn",
                                                .kind = 1,
                                                .text = T("text_del_rec"),
                                                .name = "del_rec",
                                                .click = delete_records_click});
  visual_button_set_confirm(del, T("text_del_rec_cf"));
  add_cell(parent, visual_grid_add_row(parent), del);
  add_cell(parent, visual_grid_add_row(parent),
           visual_button_new(form, {.class_style = "imgbtn@margin-right:2px",
                                    .image = "/images/new_sm_off.gif",
                                    .name = "archive_create",
                                    .click = new_archive_click}));
}

// The PBX's charge memory (administrators only).
void render_ringbuffer_box(web_form* form, visual_grid* parent) {
  navigator* nav = form->nav;
  if (!is_admin(nav)) return;
  add_text_cell(form, parent, visual_grid_add_row(parent), T("text_ringbuffer"), "vistableheader");
  bill_pool* pool = server().bill_pools ? bill_pool_find(server().bill_pools, "local") : nullptr;
  // Without a pool the level is -1, the same as a pool that does not know its level. -2 means the
  // PBX does not support the query; from 0 on it is a real level.
  const int fill = pool ? pool->fill_level : -1;
  const int second = pool ? pool->fill_max : -1;
  std::string state;
  if (fill == -2) {
    state = T("text_ringbuffer_unsup");
  } else if (fill == -1) {
    state = T("text_ringbuffer_nn");
  } else {
    // The text is translated and of unknown length; snprintf cuts it at 255 characters.
    char text[256];
    std::snprintf(text, sizeof text, "%s: %i / %i", T("text_ringbuffer_state"), fill, second);
    state = text;
  }
  add_text_cell(form, parent, visual_grid_add_row(parent), state, "text");
  // Both buttons lead to the job page, with the session id in the address, while their click
  // handler starts the script.
  const std::string job = wsx_url_with_session("/job", nav->session ? nav->session->id : "");
  visual_button* query = visual_button_new(form, {.class_style = "pushbtn@width:100%",
                                                  .kind = 1,
                                                  .text = T("text_ringbuffer_query"),
                                                  .name = "ring_query",
                                                  .target = job.c_str(),
                                                  .click = ring_clicked,
                                                  .user = keep(nav, ring_click{0})});
  add_cell(parent, visual_grid_add_row(parent), query);
  visual_button* clear = visual_button_new(form, {.class_style = "pushbtn@width:100%",
                                                  .kind = 1,
                                                  .text = T("text_ringbuffer_clear"),
                                                  .name = "ring_clear",
                                                  .target = job.c_str(),
                                                  .click = ring_clicked,
                                                  .user = keep(nav, ring_click{1})});
  visual_button_set_confirm(clear, T("text_ringbuffer_cf"));
  // With a negative level there is no known content to clear, so this button gets its inactive
  // look. The query button stays usable, as it is the way to learn the level.
  if (fill < 0) visual_button_set_inactive_class(clear, "pushbtn_disabled");
  add_cell(parent, visual_grid_add_row(parent), clear);
}

// The archive tab: the archive box and, for administrators, the ring-buffer box.
void render_archive_tab(web_form* form, visual_grid* parent) {
  // The ring-buffer box makes its own administrator check, so no condition is needed here.
  render_archive_box(form, parent);
  render_ringbuffer_box(form, parent);
}

}  // namespace nv::bill_page
