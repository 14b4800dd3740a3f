/*
 * Connects rows of database views to the widgets of a web page, so that a click or posted value
 * reaches a row that may have changed since the page was built. Widgets hold no row pointer:
 * dbvh_row_reference turns a row into a view name, key and index, and dbvh_row_lookup searches the
 * navigator's registry with them when the event arrives. dbvh_row_buttons packs such a reference
 * into each button's click record, and row_clicked unpacks it and checks the row's state again
 * before acting. db_row_binding keeps a reference in a heap record that its load and store
 * functions use. A failed lookup ends the event without any change.
 */
#include "server/webui/db_rows.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "server/webui/button.h"
#include "server/webui/grid.h"
#include "server/webui/html_node.h"
#include "server/webui/navigator.h"
#include "server/webui/web_form.h"

namespace nv {

namespace {

// Destroys the registry with its navigator item. Its address also serves as the type mark that
// dbvh_page_registry_find compares, so each registry must be stored with this very function.
void free_registry(void* p) { delete static_cast<dbvh_registry*>(p); }

}  // namespace

dbvh_registry* dbvh_page_registry_find(const navigator* nav) {
  if (!nav) return nullptr;
  // Only an item this layer made is a registry of views: another kind of
  // data under the same name is not taken for one.
  for (const navigator_datum& d : nav->data)
    if (d.name == "vhm") return d.destroy == free_registry ? static_cast<dbvh_registry*>(d.pointer) : nullptr;
  return nullptr;
}

dbvh_registry* dbvh_page_registry(navigator* nav) {
  if (!nav) return nullptr;
  // An item already present is never replaced, even when it is of another kind; the call then
  // gives null.
  if (navigator_get_data(nav, "vhm")) return dbvh_page_registry_find(nav);
  // release() hands the registry over to the navigator's item, which frees it through
  // free_registry.
  dbvh_registry* registry = dbvh_registry_new(nav).release();
  navigator_set_data(nav, "vhm", registry, free_registry);
  return registry;
}

dbvh* dbvh_page_find(navigator* nav, std::string_view view_name) {
  dbvh_registry* registry = dbvh_page_registry(nav);
  return registry ? dbvh_registry_find(*registry, view_name) : nullptr;
}

dbvh_row_ref dbvh_row_reference(navigator* nav, const dbvh_row& row) {
  dbvh_row_ref ref;
  ref.nav = nav;
  ref.view = row.owner ? row.owner->view_name : std::string();
  // The key stays empty for a new row, and that empty key is what tells dbvh_row_lookup to go by
  // index instead.
  if (row.owner && row.state != row_new) ref.key = row.values.get_or_empty(row.owner->key_column);
  ref.index = row.index;
  return ref;
}

// Finds the row afresh for each event. The result points into view->rows, so use it at once and do
// not keep it between requests.
dbvh_row* dbvh_row_lookup(const dbvh_row_ref& ref) {
  dbvh* view = dbvh_page_find(ref.nav, ref.view);
  if (!view) return nullptr;
  for (dbvh_row& row : view->rows) {
    if (ref.key.empty()) {
      // With key "" and index 2 only a row still in state row_new with index 2 matches; once that
      // row has left row_new, the old reference finds nothing.
      if (row.state == row_new && row.index == ref.index) return &row;
    } else if (row.state != row_new && ref.key == row.values.get_or_empty(view->key_column)) {
      return &row;
    }
  }
  return nullptr;
}

namespace {

// A click's record: plain bytes, so that the button can own and free it.
struct row_click {
  navigator* nav;
  // Holds 63 characters and the closing zero, as does key; row_button refuses longer ones.
  char view[64];
  char key[64];
  int index;
  int action;  // 0 accept, 1 cancel, 2 edit, 3 ask delete, 4 delete
};

// Copies at most size - 1 bytes and closes with a zero: with size 64, a text of 70 bytes gives 63
// bytes and the zero at index 63. The size must be at least 1, or size - 1 wraps around.
void copy_text(char* target, std::size_t size, const std::string& text) {
  const std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(target, text.data(), n);
  target[n] = 0;
}

void row_clicked(navigator*, void* user) {
  const auto* click = static_cast<row_click*>(user);
  dbvh_row_ref ref;
  ref.nav = click->nav;
  ref.view = click->view;
  ref.key = click->key;
  ref.index = click->index;
  dbvh_row* row = dbvh_row_lookup(ref);
  if (!row) return;
  dbvh& view = *row->owner;
  // The state is read now, not when the button was drawn, because the row may have been opened or
  // closed in between.
  const bool editing = row->state == row_new || row->state == row_editing || row->state == row_delete;
  switch (click->action) {
    case 0:
      if (!editing) return;
      // The ok button serves two cases: on a row asking for deletion it confirms the delete, on a
      // new or edited row it saves.
      if (row->state == row_delete)
        dbvh_row_delete(*row);
      else
        dbvh_row_accept(*row);
      break;
    case 1:
      if (editing) dbvh_row_cancel(*row);
      break;
    case 2:
      // One row at a time: a click of a stale page does not open a second.
      if (view.edit_state == edit_idle && !(view.registry && dbvh_registry_find_editing(*view.registry)))
        dbvh_row_edit(*row);
      break;
    case 3:
      if (view.edit_state == edit_idle) dbvh_row_ask_delete(*row);
      break;
    case 4:
      // Reached both by the plain delete button and by the one with a browser dialog, since the
      // dialog is answered before the click is posted.
      if (view.edit_state == edit_idle) dbvh_row_delete(*row);
      break;
  }
}

visual_button* row_button(web_form* form, const std::string& name, const char* image, const char* hover,
                          const char* link, const std::string& tooltip, const dbvh_row_ref& ref, int action) {
  // Keys longer than the record holds cannot be named: no button.
  if (ref.view.size() >= sizeof(row_click::view) || ref.key.size() >= sizeof(row_click::key)) return nullptr;
  // Until the button takes it over, this record belongs to this function, so the failure path
  // below has to free it.
  auto* click = static_cast<row_click*>(std::calloc(1, sizeof(row_click)));
  if (!click) return nullptr;
  click->nav = ref.nav;
  copy_text(click->view, sizeof click->view, ref.view);
  copy_text(click->key, sizeof click->key, ref.key);
  click->index = ref.index;
  click->action = action;
  visual_button* b = visual_button_new(form, {.class_style = "imgbtn",
                                              .image = image,
                                              .hover_image = hover,
                                              .name = name.c_str(),
                                              .target = link,
                                              .click = row_clicked,
                                              .user = click});
  if (!b) {
    std::free(click);
    return nullptr;
  }
  // From here on the button frees the record; freeing it here as well would be a double free.
  visual_button_own_user_data(b);
  visual_button_set_tooltip(b, tooltip.c_str());
  return b;
}

void add(visual_grid* grid, grid_row* row, visual_object* widget, const char* cell_class) {
  // row_button may give null, and then no empty cell is left in the grid.
  if (widget) visual_grid_add_cell(grid, row, -1, -1, 1, 1, 0, widget, cell_class);
}

}  // namespace

visual_grid* dbvh_row_buttons(web_form* form, const char* cell_class, int flags, dbvh_row& row,
                              const char* link_delete_confirm, const char* link_cancel, const char* link_ok,
                              const char* confirm_text, bool small, const std::string& prefix,
                              const std::function<std::string(const char*)>& text) {
  visual_grid* grid = visual_grid_new(form, nullptr, -1, nullptr);
  grid_row* cells = visual_grid_add_row(grid);
  // The row must belong to a view; unlike dbvh_row_reference, this function does not test owner
  // for null.
  dbvh& view = *row.owner;
  const bool open = row.state == row_new || row.state == row_editing || row.state == row_delete;
  const dbvh* editing = view.registry ? dbvh_registry_find_editing(*view.registry) : nullptr;
  // Example: row 2 of view A is being edited. Row 2 gets ok and cancel, row 5 of A gets the blank
  // image because A is not idle, and the rows of view B get it because the registry reports A.
  if ((editing && editing != &view) || (view.edit_state != edit_idle && !open)) {
    add(grid, cells,
        visual_html_new(form, nullptr, html_raw_new("<img src=\"/images/pixel.gif\" width=\"16\" alt=\"\">")),
        cell_class);
    return grid;
  }
  const dbvh_row_ref ref = dbvh_row_reference(form->nav, row);
  if (open) {
    if (row.state == row_delete)
      add(grid, cells, visual_label_new(form, nullptr, confirm_text ? confirm_text : "", false), cell_class);
    add(grid, cells,
        row_button(form, prefix + "_ok", "/images/ok_off.gif", "/images/ok_on.gif",
                   row.state == row_delete ? link_delete_confirm : link_ok, text("tip_db_ok"), ref, 0),
        cell_class);
    add(grid, cells,
        row_button(form, prefix + "_cancel", "/images/cancel_off.gif", "/images/cancel_on.gif", link_cancel,
                   text("tip_db_cancel"), ref, 1),
        cell_class);
    return grid;
  }
  if (flags & DBVH_BTN_EDIT)
    add(grid, cells,
        row_button(form, prefix + "_edit", small ? "/images/edit_sm_off.gif" : "/images/edit_off.gif",
                   small ? "/images/edit_sm_on.gif" : "/images/edit_on.gif", nullptr, text("tip_db_edit"), ref, 2),
        cell_class);
  const char* del_off = small ? "/images/delete_sm_off.gif" : "/images/delete_off.gif";
  const char* del_on = small ? "/images/delete_sm_on.gif" : "/images/delete_on.gif";
  // The delete flags exclude each other in this order: ask, confirm, at once. Flags 11 (8 + 2 + 1)
  // give an edit button and the asking delete, and the 2 has no effect.
  if (flags & DBVH_BTN_ASK_DELETE) {
    add(grid, cells, row_button(form, prefix + "_delete", del_off, del_on, nullptr, text("tip_db_delete"), ref, 3),
        cell_class);
  } else if (flags & DBVH_BTN_CONFIRM_DELETE) {
    visual_button* b = row_button(form, prefix + "_delete", del_off, del_on, nullptr, text("tip_db_delete"), ref, 4);
    if (b && confirm_text) visual_button_set_confirm(b, confirm_text);
    add(grid, cells, b, cell_class);
  } else if (flags & DBVH_BTN_DELETE) {
    add(grid, cells, row_button(form, prefix + "_delete", del_off, del_on, nullptr, text("tip_db_delete"), ref, 4),
        cell_class);
  }
  return grid;
}

namespace {

// Holds its own copies of the names and functions, because the widget uses them long after
// db_row_binding has returned.
struct row_binding {
  dbvh_row_ref ref;
  std::string column;
  int kind;
  bool mark_changed;
  std::string name;
  db_value_check check;
  db_value_shown shown;
};

}  // namespace

widget_binding db_row_binding(navigator* nav, const dbvh_row& row, std::string_view column, int kind, bool mark_changed,
                              std::string name, db_value_check check, db_value_shown shown) {
  widget_binding b;
  b.user = new row_binding{dbvh_row_reference(nav, row),
                           std::string(column),
                           kind,
                           mark_changed,
                           std::move(name),
                           std::move(check),
                           std::move(shown)};
  // The functions capture nothing and reach their state through u, which is the row_binding
  // allocated above; this one ends its life.
  b.free_fn = [](void* u) { delete static_cast<row_binding*>(u); };
  b.name = [](void* u) { return static_cast<row_binding*>(u)->name.c_str(); };
  // The destination's type follows from kind: an int for 1, otherwise a bound_text. If the row is
  // gone the destination keeps what it held.
  b.load = [](void* u, void* destination, int) {
    const auto* r = static_cast<row_binding*>(u);
    const dbvh_row* row = dbvh_row_lookup(r->ref);
    if (!row) return;
    const char* value = row->values.get(r->column);
    // A missing value loads as 0, and atoi reads leading digits only, so "12ab" gives 12.
    if (r->kind == 1)
      *static_cast<int*>(destination) = value ? std::atoi(value) : 0;
    else if (r->shown)
      *static_cast<bound_text*>(destination) = r->shown(value ? value : "");
    else
      *static_cast<bound_text*>(destination) = std::string(value ? value : "");
  };
  b.store = [](void* u, const void* value, int) {
    auto* r = static_cast<row_binding*>(u);
    dbvh_row* row = dbvh_row_lookup(r->ref);
    if (!row || !value) return;
    std::string text =
        r->kind == 1 ? std::to_string(*static_cast<const int*>(value)) : std::string(static_cast<const char*>(value));
    // The check runs before the comparison because it may rewrite the text: if it turns " 5" into
    // "5" and the column holds "5", nothing is stored or marked.
    if (r->check && !r->check(*row, text)) return;
    const char* old = row->values.get(r->column);
    // A column without a value counts as different from any text, so even an empty text is stored
    // there.
    if (old && text == old) return;
    row->values.set(r->column, text);
    if (r->mark_changed) dbvh_row_mark_changed(*row);
  };
  return b;
}

}  // namespace nv
