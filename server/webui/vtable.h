// The visual table: rows of widget cells under a row of header cells,
// rendered as one HTML table with paging ("vtab_p_%s"), a tab selection
// that shows only the columns of the current tab, and a row-copy mode in
// which the values of chosen columns of one row are copied into other
// rows ("vtab_c_%s").
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "server/webui/visual_object.h"

namespace nv {

class loc_table;
class visual_table;

constexpr int vtable_all_tabs = 255;

struct vtable_cell {
  visual_object* widget = nullptr;  // null: an empty cell
  int width = -1, align = 0, colspan = 1, rowspan = 1;
  std::optional<std::string> class_style;
};

struct vtable_row {
  std::vector<vtable_cell> cells;
  int colspan_total = 0;
  visual_table* table = nullptr;
  std::optional<std::string> name;  // shown in the row-copy list
};

struct vtable_header {
  visual_object* widget = nullptr;
  int colspan = 1;
  int tab = vtable_all_tabs;
  std::optional<std::string> class_style;
};

class visual_table : public visual_object {
 public:
  void discard() override;
  int first_row = 0, copy_row = -1, rows_per_page = -1;
  int width = -1, align = -1, nowrap = 1;
  int copy_mode = 0, no_header = 0;
  int columns = -1;
  int all_columns = 0;
  std::vector<vtable_header> headers;
  std::vector<std::unique_ptr<vtable_row>> rows;
  visual_object* tab_group = nullptr;
  std::vector<std::pair<std::string, int>> tabs;
  std::optional<std::string> tab_variable;
  std::string page_variable, copy_variable;
  std::optional<std::string> empty_class;
  const loc_table* texts = nullptr;
  int body_height = -1, header_height = -1, cellpadding = 1, cellspacing = 2;
};

// A rows-per-page value of 0 or less means all rows.
visual_table* visual_table_new(web_form* form, const char* class_style, const char* name, int rows_per_page);
vtable_row* visual_table_add_row(visual_object* table, const char* name);
void visual_table_row_add_cell(vtable_row* row, visual_object* widget, const char* class_style, int width, int align,
                               int colspan, int rowspan);
void visual_table_row_add_text(vtable_row* row, const char* text, const char* class_style);
int visual_table_row_count(visual_object* table);
const std::vector<std::unique_ptr<vtable_row>>* visual_table_rows(visual_object* table);
int visual_table_add_header_cell(visual_object* table, visual_object* widget, const char* class_style, int colspan,
                                 int tab);
int visual_table_add_header_text(visual_object* table, const char* text, const char* class_style, int colspan, int tab);
// The tab variable; with default -1 it is set to the current tab, else to
// the default when it is not set yet. With the group flag a tab selection
// list is shown above the table.
void visual_table_add_tabs(visual_object* table, const char* variable, int default_tab, int with_group);
int visual_table_add_tab(visual_object* table, const char* text, int value);
// The tab group's enumerator: one item per tab (data: the table).
struct visual_item;
int visual_table_tab_items(visual_item* item, void* table, void* user);
int visual_table_current_tab(visual_object* table);

// The table's width attribute: -100 the full width ("100%"), -1 none, else pixels.
void visual_table_set_width(visual_object* table, int width);
void visual_table_set_nowrap(visual_object* table, int mode);
// The table is written without its header row.
void visual_table_hide_header(visual_object* table);
void visual_table_set_body_height(visual_object* table, int height);
void visual_table_set_header_height(visual_object* table, int height);
void visual_table_set_cellspacing(visual_object* table, int n);
void visual_table_set_cellpadding(visual_object* table, int n);
void visual_table_set_priv_word21(visual_object* table, const char* class_style);
void visual_table_enable_row_copy(visual_object* table, int force, const loc_table* texts);
void visual_table_copy_rows(visual_table* table);
// A container with a title (a fieldset and its legend) holding a visual
// table of class "text" (all rows on one page), stored in *table_out.
visual_container* visual_titled_table_new(void* ignored, web_form* form, const char* class_style, const char* title,
                                          visual_table** table_out);

// The shown cells of a row under a tab: (cell index, column position),
// positions counted over the shown cells only.
std::vector<std::pair<int, int>> visual_table_shown_cells(const visual_table* table, const vtable_row& row, int tab);

}  // namespace nv
