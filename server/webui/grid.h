// The layout grid: a table of widgets used by most pages for their layout.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "server/webui/button.h"
#include "server/webui/visual_object.h"

namespace nv {

struct grid_cell {
  visual_object* widget = nullptr;  // null: an empty cell
  std::optional<std::string> class_style;
  int width = -1, height = -1, colspan = 1, rowspan = 1, align = 0;
};

struct grid_row {
  int width = 0;  // the sum of the cells' colspans
  std::vector<grid_cell> cells;
};

class visual_grid : public visual_object {
 public:
  void discard() override;
  std::vector<grid_row> rows;
  int width = -1;
  int cellpadding = 2;
  int cellspacing = 0;
  const char* align = nullptr;
  int nowrap = 1;
};

visual_grid* visual_grid_new(web_form* form, const char* class_style, int width, const char* name);
grid_row* visual_grid_add_row(visual_object* grid);
int visual_grid_add_cell(visual_object* grid, grid_row* row, int width, int height, int colspan, int rowspan, int align,
                         visual_object* widget, const char* class_style);
void visual_grid_set_cellpadding(visual_object* grid, int n);
void visual_grid_set_cellspacing(visual_object* grid, int n);
void visual_grid_set_align(visual_object* grid, const char* text);
visual_grid* visual_grid_private(visual_object* grid);
// The grid's render callback (for kinds that render a grid and more).
html_ptr visual_grid_render(visual_object* w);

// A question the page asks before it does what the user asked for (a file
// replaced, other entries changed): each line of its text (class "textb")
// in a row of the grid, then a row with its two answers, push buttons of
// class "pushbtn" (images "/images/ok_off.gif" and "/images/cancel_off.gif"
// unless given). The page keeps what the question is about until an answer
// comes; an answer's click does it or leaves it.
void visual_grid_add_question(web_form* form, visual_object* grid, const std::vector<std::string>& lines,
                              button_options yes, button_options no);

}  // namespace nv
