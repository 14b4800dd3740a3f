// Database views in web pages: the registry of a navigator's views (its
// data item "vhm"), the action buttons of a view's row (edit, ok, cancel,
// delete) and widget bindings to a column of a row.
//
// Buttons and bindings name their row by view and key value (a new row by
// its index), looked up in the registry when the post arrives: a row the
// view no longer holds takes no click and no value.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "server/core/db_view.h"
#include "server/webui/binding.h"

namespace nv {

struct navigator;
class web_form;
class visual_grid;

// The navigator's registry of views, created on first use (freed with the
// navigator); null without a navigator or when its item "vhm" holds data
// of another kind.
dbvh_registry* dbvh_page_registry(navigator* nav);
// The same without creating it.
dbvh_registry* dbvh_page_registry_find(const navigator* nav);
dbvh* dbvh_page_find(navigator* nav, std::string_view view_name);

// The row of a view the registry holds, by view name and key value (or,
// for a row not written yet, its index).
struct dbvh_row_ref {
  navigator* nav = nullptr;
  std::string view;
  std::string key;
  int index = -1;
};
dbvh_row_ref dbvh_row_reference(navigator* nav, const dbvh_row& row);
dbvh_row* dbvh_row_lookup(const dbvh_row_ref& ref);

// Row button flags.
enum {
  DBVH_BTN_ASK_DELETE = 1,      // delete asks for confirmation in the page (ok/cancel)
  DBVH_BTN_DELETE = 2,          // delete at once
  DBVH_BTN_CONFIRM_DELETE = 4,  // delete after the browser's confirm dialog
  DBVH_BTN_EDIT = 8,
};

// The row's action buttons in a one-row layout grid: while another view of
// the registry (or another row of this view) is being edited only a
// transparent image; for a row in editing, new or asking for deletion "ok"
// (dbvh_row_accept) and "cancel" (dbvh_row_cancel); otherwise the buttons
// the flags ask for. Names are "<prefix>_ok", "_cancel", "_edit",
// "_delete"; texts (tooltips) come from the text function.
visual_grid* dbvh_row_buttons(web_form* form, const char* cell_class, int flags, dbvh_row& row,
                              const char* link_delete_confirm, const char* link_cancel, const char* link_ok,
                              const char* confirm_text, bool small, const std::string& prefix,
                              const std::function<std::string(const char*)>& text);

// A binding of a widget to a column of the row: kind 0 text, kind 1 an
// integer. With mark_changed a changed value marks the row changed (to be
// written by the next flush). check, when set, may refuse or rewrite a
// value before it is stored (false: refused); shown, when set, gives the
// widget's text of the stored one.
using db_value_check = std::function<bool(dbvh_row& row, std::string& value)>;
using db_value_shown = std::function<std::string(const std::string& value)>;
widget_binding db_row_binding(navigator* nav, const dbvh_row& row, std::string_view column, int kind, bool mark_changed,
                              std::string name, db_value_check check = nullptr, db_value_shown shown = nullptr);

}  // namespace nv
