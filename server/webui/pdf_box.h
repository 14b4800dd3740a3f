// Report layout boxes on top of the PDF writer: a vertical stack of page
// boxes; page boxes with their size, margins and page furniture (headers
// and footers laid out at every page start); text boxes; table boxes with
// rows and bordered cells; and query boxes that run an SQL statement and
// print one line per result row, breaking pages as they go.
//
// Each box has a layout callback that draws the box into an area of the
// current page and reports the rectangle it used; a box that cannot be
// placed yet stays not done and is laid out again on the next page. A box
// that does not fit even on an empty page stops the layout with an error in
// the document (pdf_doc_error) instead of producing pages without end.
// Lengths are in the document's unit, y measured from the top of the page.
#pragma once

#include <sqlite3.h>

#include <functional>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/core/db_view.h"
#include "server/core/safe_string.h"
#include "server/webui/pdf_doc.h"

namespace nv {

struct pdf_area {
  double x = -1;
  double y = -1;
  double width = -1;
  double height = -1;
};

struct pdf_box;
// (box, area, used) -> 1; draws into area and writes the used rectangle.
using pdf_box_callback = std::function<int(pdf_box& box, pdf_area& area, pdf_area& used)>;
// The height a box needs to be placed (for tables deciding where they fit).
using pdf_box_measure = std::function<double(pdf_box& box)>;

// The record of a box kind; destroyed with its box.
struct pdf_box_private {
  virtual ~pdf_box_private() = default;
};

enum pdf_box_placement { pdf_place_header = 4, pdf_place_footer = 8 };
enum pdf_box_flags { pdf_box_furniture = 1 };
enum pdf_border { pdf_border_top = 1, pdf_border_left = 2, pdf_border_bottom = 4, pdf_border_right = 8 };

struct pdf_box {
  std::list<std::unique_ptr<pdf_box>> children;
  pdf_box* parent = nullptr;
  int placement = 0;
  int flags = 0;
  pdf_box_callback layout;
  pdf_box_callback page_break;
  pdf_box_measure measure;
  pdf_doc* doc = nullptr;
  double width = -1;
  double height = -1;
  double margins[4] = {0, 0, 0, 0};  // left, right, top, bottom
  std::string font_name = "Helvetica";
  int font_size = 10;
  int done = 0;
  // Set by the page box: the box is laid out at the top of a page on which
  // nothing else has been placed yet.
  bool fresh_area = false;
  std::unique_ptr<pdf_box_private> priv;
};

std::unique_ptr<pdf_box> pdf_box_new(pdf_doc& doc);
void pdf_box_free(std::unique_ptr<pdf_box>& box);
// Appends the child (the parent owns it from now on) and returns it.
pdf_box* pdf_box_add_child(pdf_box& parent, std::unique_ptr<pdf_box> child);
pdf_box& pdf_box_set_font(pdf_box& box, std::string_view font_name, int size);
void pdf_box_apply_margins(const pdf_box& box, pdf_area& area);
int pdf_box_layout(pdf_box& box, pdf_area& area, pdf_area& used);
// The nearest page break of the box or its ancestors; 0 without one.
int pdf_box_page_break(pdf_box& box, pdf_area& area, pdf_area& used);
double pdf_box_height(pdf_box& box);
// "#p" becomes the page count; any other character is copied.
void pdf_box_expand_text(const pdf_box& box, std::string_view text, safe_string& out);

// alignment 0 left, 1 right.
std::unique_ptr<pdf_box> pdf_textbox_new(pdf_doc& doc, std::string_view text, int alignment);
// width and height whole numbers in document units; margins null or four
// doubles (left, right, top, bottom).
std::unique_ptr<pdf_box> pdf_pagebox_new(pdf_doc& doc, int width, int height, const double* margins, double header_gap,
                                         double footer_gap);
// Adds a header (placement 4) or footer (8) laid out at every page start.
pdf_box* pdf_pagebox_add_furniture(pdf_box& page, std::unique_ptr<pdf_box> box, int placement);
void pdf_page_begin_area(pdf_box& page, pdf_area& area);
std::unique_ptr<pdf_box> pdf_vstack_new(pdf_doc& doc);

struct pdf_table_row;
std::unique_ptr<pdf_box> pdf_tablebox_new(pdf_doc& doc, double min_height, double padding, double gap);
// height -1: from the tallest cell.
pdf_table_row* pdf_tablebox_add_row(pdf_box& table, double height);
// width -1: the rest of the row. The content box becomes a child of the table.
int pdf_tablebox_add_cell(pdf_table_row& row, std::unique_ptr<pdf_box> content, double width, int borders, double inset,
                          double line_width);

// (box, line rectangle, column count, column values): values are Latin-9,
// null for NULL.
using pdf_query_callback = std::function<void(pdf_box& box, pdf_area& rect, int columns, const char* const* values)>;
// The statement (our own SQL text with "?" placeholders and their values,
// see the database view layer) runs on an open database; the row callback
// prints one line per result row and the header callback the header line at
// the top of every page.
std::unique_ptr<pdf_box> pdf_query_table_new(pdf_doc& doc, sqlite3* db, db_sql statement, pdf_query_callback row,
                                             pdf_query_callback header);
// The error of the query box's statement, or "".
const std::string& pdf_query_error(const pdf_box& box);

// One cell of a line: the text (null: "") at the rectangle's x (left) or
// ending at x + width - 1 (alignment 1), on the baseline y + height - 1;
// then the rectangle's x grows by the width.
void pdf_text_cell(pdf_box& box, pdf_area& rect, const char* text, double width, int alignment);

}  // namespace nv
