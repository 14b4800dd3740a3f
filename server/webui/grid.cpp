/*
 * Lays widgets out in rows and cells and turns them into an HTML table. Callers create the grid,
 * append a row, then append cells to that row. Rendering walks the rows twice, first to find how
 * many columns the spans need, then to place the rendered widgets. Both walks must pick columns by
 * the same rule, or cells would fall outside the table and be dropped.
 */
#include "server/webui/grid.h"

#include <algorithm>

#include "server/webui/navigator.h"
#include "server/webui/vtable.h"
#include "server/webui/web_form.h"

namespace nv {

namespace {

// An empty text leaves the navigator variable as it was, so the empty value of the grid's own
// hidden input stores nothing.
int grid_store(visual_object* w, const char* t) {
  if (t && *t && w->form && w->form->nav) navigator_set_var(w->form->nav, w->name, t);
  return 1;
}

// Cells are paired by row and by position within the row, not by name or table column; rows or
// cells beyond the shorter side are left alone.
int grid_copy(visual_object* w, visual_object* other, int force) {
  auto* a = static_cast<visual_grid*>(w);
  auto* b = dynamic_cast<visual_grid*>(other);
  if (!b) return 0;
  for (std::size_t r = 0; r < std::min(a->rows.size(), b->rows.size()); ++r)
    for (std::size_t c = 0; c < std::min(a->rows[r].cells.size(), b->rows[r].cells.size()); ++c)
      visual_copy_value(a->rows[r].cells[c].widget, b->rows[r].cells[c].widget, force);
  return 1;
}

}  // namespace

html_ptr visual_grid_render(visual_object* w) {
  auto* g = static_cast<visual_grid*>(w);
  html_ptr outer;
  if (g->align) {
    outer = html_node_new("div", nullptr, nullptr, 2);
    html_node_set_attr(*outer, "align", g->align);
  } else {
    outer = html_node_new(nullptr, nullptr, nullptr, 0);
  }
  if (!w->form->print_mode) html_node_add_child(*outer, html_hidden_input_new(w->name.c_str(), ""));
  int rows = 0, columns = 0;
  for (const grid_row& r : g->rows)
    if (r.width > 0) ++rows;
  // Columns: cells of a row go to the next positions that no row span from
  // above covers.
  {
    // If the first row has a cell spanning two rows and then one of colspan 2, this holds {2, 1,
    // 1} and, after the countdown, {1, 0, 0}. The next row's first cell then starts at column 1,
    // and the table has 3 columns.
    std::vector<int> below;  // per column: rows still covered
    for (const grid_row& r : g->rows) {
      if (r.width == 0) continue;
      int col = 0;
      for (const grid_cell& c : r.cells) {
        while (col < static_cast<int>(below.size()) && below[static_cast<std::size_t>(col)] > 0) ++col;
        if (static_cast<int>(below.size()) < col + c.colspan)
          below.resize(static_cast<std::size_t>(col + c.colspan), 0);
        for (int k = 0; k < c.colspan; ++k) below[static_cast<std::size_t>(col + k)] = c.rowspan;
        col += c.colspan;
      }
      columns = std::max(columns, static_cast<int>(below.size()));
      for (int& n : below)
        if (n > 0) --n;
    }
  }
  // Without a filled row there is no table, but the wrapper still goes out with its hidden input.
  if (rows == 0) return outer;
  html_ptr table = html_table_new(w->class_style_c(), rows, columns);
  html_table_set_nowrap(*table, g->nowrap);
  if (g->width == -100)
    html_node_set_attr(*table, "width", "100%");
  else if (g->width != -1)
    html_node_set_attr_int(*table, "width", g->width);
  html_node_set_attr(*table, "border", "0");
  html_node_set_attr_int(*table, "cellspacing", g->cellspacing);
  html_node_set_attr_int(*table, "cellpadding", g->cellpadding);
  int row = 0;
  for (const grid_row& r : g->rows) {
    if (r.width == 0) continue;
    // Placing a cell marks the positions it spans, so rows have to go in from top to bottom for
    // the covered test to see the spans from above.
    int col = 0;
    for (const grid_cell& c : r.cells) {
      while (col < columns && html_table_cell_covered(*table, row, col)) ++col;
      html_ptr node;
      if (c.widget) {
        if (!w->enabled()) visual_set_enabled(c.widget, false);
        node = visual_render_wrapped(c.widget);
      }
      // An empty cell ignores its own class and alignment; its 2 means vertical bits 2 (middle)
      // and horizontal bits 0 (left).
      html_table_place_cell(*table, c.widget ? (c.class_style ? c.class_style->c_str() : nullptr) : nullptr, row, col,
                            c.width, c.height, c.colspan, c.rowspan, c.widget ? c.align : 2, std::move(node));
      col += c.colspan;
    }
    ++row;
  }
  html_node_add_child(*outer, std::move(table));
  return outer;
}

void visual_grid::discard() {
  for (grid_row& r : rows)
    for (grid_cell& c : r.cells)
      if (c.widget) c.widget->discard();
  visual_object::discard();
}

visual_grid* visual_grid_new(web_form* form, const char* class_style, int width, const char* name) {
  auto g = std::make_unique<visual_grid>();
  g->width = width;
  g->copy_hook = grid_copy;
  return visual_init(std::move(g), name, form, class_style, nullptr, grid_store, visual_grid_render);
}

visual_grid* visual_grid_private(visual_object* grid) { return dynamic_cast<visual_grid*>(grid); }

// The pointer refers into the rows vector, so adding a further row can invalidate it: fill a row
// before adding the next.
grid_row* visual_grid_add_row(visual_object* grid) {
  visual_grid* g = visual_grid_private(grid);
  if (!g) return nullptr;
  g->rows.emplace_back();
  return &g->rows.back();
}

int visual_grid_add_cell(visual_object* grid, grid_row* row, int width, int height, int colspan, int rowspan, int align,
                         visual_object* widget, const char* class_style) {
  visual_grid* g = visual_grid_private(grid);
  if (!g || !row) return 0;
  grid_cell c;
  c.widget = widget;
  if (class_style) c.class_style = class_style;
  c.width = width;
  c.height = height;
  c.colspan = colspan < 1 ? 1 : colspan;
  c.rowspan = rowspan < 1 ? 1 : rowspan;
  c.align = align;
  // At least 1 is added per cell, so a width of 0 means a row without cells, which the render
  // skips.
  row->width += c.colspan;
  row->cells.push_back(std::move(c));
  // The cell widget lives inside the grid: its input counts only while the
  // grid is shown.
  if (widget) widget->parent_container = g;
  return 1;
}

void visual_grid_set_cellpadding(visual_object* grid, int n) {
  if (visual_grid* g = visual_grid_private(grid)) g->cellpadding = n;
}
void visual_grid_set_cellspacing(visual_object* grid, int n) {
  if (visual_grid* g = visual_grid_private(grid)) g->cellspacing = n;
}
// The pointer is kept, not the text, so the string must stay valid as long as the grid may be
// rendered; null drops the enclosing div.
void visual_grid_set_align(visual_object* grid, const char* text) {
  if (visual_grid* g = visual_grid_private(grid)) g->align = text;
}

void visual_grid_add_question(web_form* form, visual_object* grid, const std::vector<std::string>& lines,
                              button_options yes, button_options no) {
  auto row_of = [](visual_object* g, visual_object* w) {
    visual_grid_add_cell(g, visual_grid_add_row(g), -1, -1, 1, 1, 0, w, nullptr);
  };
  for (const std::string& line : lines) row_of(grid, visual_label_new(form, "textb", line, false));
  // The answers get a grid of their own so that both buttons share one row inside the single
  // column that the question's lines use.
  visual_grid* answers = visual_grid_new(form, nullptr, -1, nullptr);
  grid_row* r = visual_grid_add_row(answers);
  for (button_options* b : {&yes, &no}) {
    b->class_style = "pushbtn";
    b->kind = 1;
    if (!b->image) b->image = b == &yes ? "/images/ok_off.gif" : "/images/cancel_off.gif";
    visual_grid_add_cell(answers, r, -1, -1, 1, 1, 0, visual_button_new(form, *b), nullptr);
  }
  row_of(grid, answers);
}

}  // namespace nv
