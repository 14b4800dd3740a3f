/*
 * Lays out a tree of boxes and draws it onto PDF pages. A parent hands each child an area through
 * pdf_box_layout; the child draws, reports the area it used and sets done, or leaves done at 0 to
 * be asked again where there is more room. A page box starts pages with their headers and footers
 * and lets its other children follow one another downwards. A query box cannot know its length
 * beforehand, so it asks for new pages while drawing, through pdf_box_page_break, which climbs to
 * the page box. A hopeless layout sets the document's stopped mark, which the layout loops test
 * after each child.
 */
#include "server/webui/pdf_box.h"

#include <algorithm>
#include <cmath>
#include <cstdio>


namespace nv {

namespace {

struct text_record : pdf_box_private {
  std::string text;
  int alignment = 0;
};

struct page_record : pdf_box_private {
  double header_gap = 0;
  double footer_gap = 0;
  // The usable area left on the current page.
  pdf_area area;
};

// The content is owned by the table box's children, not by the cell. A negative width means the
// rest of the row.
struct table_cell {
  int borders = 0;
  double inset = 0;
  double line_width = 0;
  pdf_box* content = nullptr;
  double width = -1;
};

}  // namespace

// A negative height means that the tallest cell decides.
struct pdf_table_row {
  std::list<table_cell> cells;
  pdf_box* table = nullptr;
  double height = -1;
};

namespace {

// Rows are kept in a std::list so that the pointers handed out by pdf_tablebox_add_row stay valid
// while more rows are added.
struct table_record : pdf_box_private {
  std::list<pdf_table_row> rows;
  double min_height = 0;
  double padding = 0;
  double gap = 0;
  // The first row not yet placed (a table longer than a page continues).
  std::size_t next_row = 0;
};

// The area and the counters describe the current page and are set anew at each page break, while
// the query itself runs on.
struct query_record : pdf_box_private {
  sqlite3* db = nullptr;
  db_sql statement;
  pdf_query_callback row;
  pdf_query_callback header;
  double padding = 0.4;
  double line_height = 0;
  int count = 0;
  int rows_per_page = 0;
  bool header_pending = false;
  pdf_area area;
  pdf_area used;
  std::string error;
};

// The cast is unchecked: R must be the record type that the box's constructor stored in priv.
template <class R>
R& record(pdf_box& box) {
  return static_cast<R&>(*box.priv);
}

double line_height(pdf_box& box) { return pdf_from_points(*box.doc, box.font_size); }

// The font is a setting of the document, so a box selects its own before it measures or draws
// text.
void select_font(pdf_box& box) { pdf_set_font(*box.doc, box.font_size, box.font_name.c_str()); }

// Records the failure and ends the whole layout; callers still have to leave their own loops.
void stop_layout(pdf_doc& doc, const std::string& why) {
  pdf_fail(doc, why);
  doc.stopped = true;
}

// ---- vertical stack ----------------------------------------------------------

int vstack_layout(pdf_box& box, pdf_area& area, pdf_area& used) {
  pdf_doc& doc = *box.doc;
  // Repeats passes over the unfinished children until all are done. Each child gets a fresh copy
  // of the full area, so what one child does to its area does not reach the next.
  for (;;) {
    bool undone = false;
    bool progress = false;
    for (auto& child : box.children) {
      if (child->done) continue;
      // Drawing something or turning a page counts as progress even if the child is not done yet,
      // as with a page box that has more pages to fill.
      const long drawn = doc.drawn;
      const int pages = doc.page_count;
      pdf_area a = area;
      pdf_area u;
      pdf_box_layout(*child, a, u);
      if (doc.stopped) break;
      if (!child->done) undone = true;
      if (child->done || doc.drawn != drawn || doc.page_count != pages) progress = true;
    }
    if (!undone || doc.stopped) break;
    // A pass that placed nothing would be repeated for ever.
    if (!progress) {
      stop_layout(doc, "a box of the print does not fit where it stands");
      break;
    }
  }
  // The whole area is reported as used, which leaves no height on the page for a box that follows.
  used = area;
  box.done = 1;
  return 1;
}

// ---- text box ----------------------------------------------------------------

// The text cut to what fits into the room (document units) in the current
// font, so that a text never runs into the next cell. The texts are
// Latin-9, one byte a character.
std::string fit_text(pdf_doc& doc, std::string_view text, double room) {
  std::string out(text);
  // A narrow cell can bring a negative room: pdf_text_cell with a width of 0.8 asks for -0.2 and
  // shows nothing.
  if (room <= 0) return {};
  while (!out.empty() && pdf_from_points(doc, pdf_text_width(doc, out)) > room) out.pop_back();
  return out;
}

// Draws a single line, without wrapping. If the line is higher than the area, nothing is drawn and
// done stays 0, so the parent can try again on another page.
int textbox_layout(pdf_box& box, pdf_area& area, pdf_area& used) {
  auto& r = record<text_record>(box);
  select_font(box);
  const double lh = line_height(box);
  used = {area.x, area.y, area.width, lh};
  if (lh > area.height) return 1;
  safe_string text;
  // Expanded at drawing time, so that a header repeated on several pages shows the number of each.
  pdf_box_expand_text(box, r.text, text);
  pdf_set_fill_rgb(*box.doc, 0, 0, 0);
  const double baseline = area.y + lh;
  const std::string shown = fit_text(*box.doc, text.view(), area.width);
  if (r.alignment == pdf_align_right)
    pdf_show_text(*box.doc, area.x + area.width, baseline, shown, pdf_align_right);
  else
    pdf_show_text(*box.doc, area.x, baseline, shown, pdf_align_left);
  box.done = 1;
  return 1;
}

// ---- page box ------------------------------------------------------------------

int pagebox_layout(pdf_box& box, pdf_area& area, pdf_area& used) {
  (void)area;
  auto& r = record<page_record>(box);
  pdf_doc& doc = *box.doc;
  // This also sets the page's done to 1; it is taken back below if a child has to continue on
  // another page. Children already done are skipped on that next call.
  pdf_page_begin_area(box, r.area);
  bool fresh = true;
  for (auto& child : box.children) {
    if ((child->flags & pdf_box_furniture) || child->done) continue;
    // Tells a table that nothing stands above it, so that waiting for another page would gain no
    // room and it may split.
    child->fresh_area = fresh;
    const long drawn = doc.drawn;
    const int pages = doc.page_count;
    pdf_area a = r.area;
    pdf_area u;
    pdf_box_layout(*child, a, u);
    if (doc.stopped) break;
    // A child that was first on the page, drew nothing and turned no page would fare the same on
    // the next one, so the layout stops instead of producing empty pages for ever. In other cases
    // the rest waits for the next page, later children included, to keep their order.
    if (!child->done) {
      if (fresh && doc.drawn == drawn && doc.page_count == pages)
        stop_layout(doc, "a box of the print does not fit on an empty page");
      else
        box.done = 0;
      break;
    }
    if (u.height > 0) {
      // The area is read from the record, not from a copy made before the call: if the child
      // turned pages, pagebox_break has put the new page's area there, and the child's height
      // refers to that page.
      r.area.y += u.height;
      r.area.height -= u.height;
    }
    fresh = false;
  }
  used = r.area;
  pdf_end_page(doc);
  return 1;
}

// Goes on to a new page in the middle of a child's layout. The new area is given to the caller and
// also kept in the record, where pagebox_layout finds it afterwards.
int pagebox_break(pdf_box& box, pdf_area& area, pdf_area& used) {
  auto& r = record<page_record>(box);
  pdf_end_page(*box.doc);
  pdf_page_begin_area(box, r.area);
  area = r.area;
  used = r.area;
  return 1;
}

// ---- table box -------------------------------------------------------------------

double row_height_needed(pdf_table_row& row) {
  // A fixed height wins over the content. Otherwise the tallest cell counts, with its insets:
  // content of 5 with an inset of 1 and both top and bottom borders needs 7.
  if (row.height >= 0) return row.height;
  double h = 0;
  for (table_cell& c : row.cells) {
    double ch = pdf_box_height(*c.content);
    if (c.borders & pdf_border_top) ch += c.inset;
    if (c.borders & pdf_border_bottom) ch += c.inset;
    h = std::max(h, ch);
  }
  return h;
}

// Counts only the rows still to be placed, so the height shrinks as a long table moves over the
// pages.
double tablebox_measure(pdf_box& box) {
  auto& r = record<table_record>(box);
  double h = 0;
  std::size_t i = 0;
  for (pdf_table_row& row : r.rows)
    if (i++ >= r.next_row) h += 2 * r.padding + row_height_needed(row) + r.gap;
  return h;
}

void draw_borders(pdf_doc& doc, const table_cell& c, double x, double top, double width, double height) {
  if (!c.borders) return;
  pdf_set_line_style(doc, c.line_width, 1, 0);
  if (c.borders & pdf_border_top) pdf_line(doc, x, top, x + width, top);
  if (c.borders & pdf_border_right) pdf_line(doc, x + width, top, x + width, top + height);
  if (c.borders & pdf_border_bottom) pdf_line(doc, x, top + height, x + width, top + height);
  if (c.borders & pdf_border_left) pdf_line(doc, x, top, x, top + height);
}

// Places as many rows as it may and returns with done at 0 if some remain. next_row remembers
// where the next call resumes.
int tablebox_layout(pdf_box& box, pdf_area& area, pdf_area& used) {
  auto& r = record<table_record>(box);
  pdf_doc& doc = *box.doc;
  used = {area.x, area.y, area.width, 0};
  if (area.height < r.min_height) return 1;

  // How many of the remaining rows fit: all of them, else (only at the top
  // of an empty page, where waiting would not help) as many whole rows as
  // fit; a table that would fit on a page of its own moves there whole.
  std::vector<pdf_table_row*> rows;
  std::size_t index = 0;
  for (pdf_table_row& row : r.rows)
    if (index++ >= r.next_row) rows.push_back(&row);
  std::size_t fitting = 0;
  double needed = 0;
  for (pdf_table_row* row : rows) {
    const double h = 2 * r.padding + row_height_needed(*row);
    // The gap below the last row need not fit. With rows of 7 including padding, a gap of 2 and an
    // area of 16, the second row still fits, as 9 + 7 = 16.
    if (needed + h > area.height) break;
    needed += h + r.gap;
    ++fitting;
  }
  if (fitting < rows.size() && !box.fresh_area) fitting = 0;
  if (fitting == 0) return 1;

  double origin = area.y;
  double top = area.y;
  for (std::size_t i = 0; i < fitting; ++i) {
    pdf_table_row& row = *rows[i];
    struct placed {
      const table_cell* cell;
      double x, width, used_height;
    };
    // Borders are drawn after all cells of the row, because their height depends on the tallest
    // one.
    std::vector<placed> cells;
    double x = area.x;
    bool page_changed = false;
    double row_top = top;
    for (const table_cell& c : row.cells) {
      const double cx = x + r.padding;
      const double ctop = row_top + r.padding;
      // In an area 100 wide with padding 1 and gap 2, a first cell of 30 moves x to 34, and an
      // open second cell gets 100 - 34 - 2 = 64.
      const double width = c.width >= 0 ? c.width : area.x + area.width - x - 2 * r.padding;
      pdf_area cell{cx, ctop, width, area.y + area.height - ctop - r.padding};
      if (c.borders & pdf_border_top) cell.y += c.inset, cell.height -= c.inset;
      if (c.borders & pdf_border_left) cell.x += c.inset, cell.width -= c.inset;
      pdf_area cu;
      const int pages = doc.page_count;
      pdf_box_layout(*c.content, cell, cu);
      if (doc.stopped) return 1;
      // Measured from the cell's top, so the shift by the top inset is included: content of 5 that
      // starts 1 below the top gives 6, and a bottom border adds its inset.
      double h = cu.height > 0 ? cu.height + (cu.y - ctop) : 0;
      if (c.borders & pdf_border_bottom) h += c.inset;
      if (doc.page_count != pages) {
        // The content (a query) went on to further pages: the table goes on
        // below it on the page where the content ended.
        page_changed = true;
        origin = cu.y - r.padding;
        row_top = origin;
        h = cu.height;
      }
      cells.push_back({&c, cx, width, h});
      x += width + 2 * r.padding + r.gap;
    }
    double height = row.height;
    if (height < 0) {
      height = 0;
      for (const placed& p : cells) height = std::max(height, p.used_height);
    }
    // A row that ran over several pages gets no borders, as its top is on an earlier page.
    if (!page_changed)
      for (const placed& p : cells) draw_borders(doc, *p.cell, p.x, row_top + r.padding, p.width, height);
    top = row_top + 2 * r.padding + height + r.gap;
  }
  // Advanced only after the rows are drawn; the table is done when no row is left.
  r.next_row += fitting;
  used = {area.x, origin, area.width, top - origin};
  if (r.next_row >= r.rows.size()) box.done = 1;
  return 1;
}

// ---- query box ------------------------------------------------------------------------

double query_row_height(const query_record& r) { return 2 * r.padding + r.line_height; }

int rows_per_page(const query_record& r) {
  return static_cast<int>(std::floor(r.area.height / query_row_height(r))) - 2;
}

double querybox_measure(pdf_box& box) {
  // The header and the first row.
  auto& r = record<query_record>(box);
  // Three row heights are the least for which rows_per_page gives 1. The real length is unknown
  // until the query runs, so a table judges its row by this minimum.
  return 3 * (2 * r.padding + line_height(box)) + 2;
}

// One result row; false stops the query.
bool query_row(pdf_box& box, query_record& r, int columns, const char* const* values) {
  if (r.count >= r.rows_per_page) {
    pdf_area area = r.area;
    pdf_area used;
    // Fails if no box above has a page_break function, that is, if the query does not stand inside
    // a page box.
    if (!pdf_box_page_break(box, area, used)) {
      stop_layout(*box.doc, "the query's rows do not fit and there is no page to go on to");
      return false;
    }
    r.area = area;
    r.used = {area.x, area.y, area.width, 0};
    // Worked out again because the new page may offer a different height than the place where the
    // query began.
    r.rows_per_page = rows_per_page(r);
    if (r.rows_per_page <= 0) {
      stop_layout(*box.doc, "the query's rows do not fit on an empty page");
      return false;
    }
    r.count = 0;
    // The headers and footers drawn during the break may have selected other fonts.
    select_font(box);
    r.header_pending = true;
  }
  // The header waits for a row, so a query without results draws nothing and reports a height of
  // 0.
  if (r.header_pending) {
    r.header_pending = false;
    pdf_area rect{r.area.x, r.area.y, r.area.width, r.line_height};
    if (r.header) r.header(box, rect, columns, values);
  }
  // The header takes the first row height. From 10, with rows of 4.8, the first result stands at
  // 10 + 4.8 + 2 = 16.8 and the second at 21.6.
  const double y = r.area.y + (r.count + 1) * query_row_height(r) + 2;
  pdf_area rect{r.area.x, y, r.area.width, r.line_height};
  if (r.row) r.row(box, rect, columns, values);
  ++r.count;
  r.used = {r.area.x, r.area.y, r.area.width, y + query_row_height(r) - r.area.y};
  return !box.doc->stopped;
}

// Runs the query from its start to its end in one call and is then done, even after an error. A
// failed query is reported to the document but does not set stopped itself, so the boxes after it
// are still laid out.
int querybox_layout(pdf_box& box, pdf_area& area, pdf_area& used) {
  auto& r = record<query_record>(box);
  pdf_doc& doc = *box.doc;
  select_font(box);
  r.line_height = line_height(box);
  r.area = area;
  r.used = {area.x, area.y, area.width, 0};
  r.rows_per_page = rows_per_page(r);
  r.count = 0;
  r.header_pending = true;
  r.error.clear();

  // The statement goes through the database view layer, which binds the
  // values and converts the file's UTF-8 to Latin-9.
  std::unique_ptr<dbvh> view = r.db ? dbvh_new(r.db, "pdf_query", nullptr, false, "") : nullptr;
  std::unique_ptr<dbq> q = r.db ? dbq_new(r.db) : nullptr;
  if (!view || !q) {
    r.error = "no database";
  } else if (!dbq_query_vh_compile(*q, *view, r.statement)) {
    r.error = q->error.value_or("the statement cannot be compiled");
  } else {
    // The strings own the text and the pointers refer to them, so a callback may use its values
    // only during the call. A database NULL arrives as a null pointer.
    std::vector<std::optional<std::string>> texts;
    std::vector<const char*> values;
    while (dbq_step_into_view(*q, false)) {
      const int columns = dbq_row_columns(*q);
      texts.resize(static_cast<std::size_t>(columns));
      values.resize(static_cast<std::size_t>(columns));
      for (int c = 0; c < columns; ++c) {
        auto k = static_cast<std::size_t>(c);
        texts[k] = dbq_row_value(*q, c);
        values[k] = texts[k] ? texts[k]->c_str() : nullptr;
      }
      if (!query_row(box, r, columns, values.data())) break;
    }
    // Stepping also ends on an error, so rows may already have been drawn when one is found here.
    if (q->error) r.error = *q->error;
    dbq_finalize(*q);
  }
  if (!r.error.empty()) {
    std::fprintf(stderr, "OHOH: %s\n", r.error.c_str());
    pdf_fail(doc, "query: " + r.error);
  }
  used = r.used;
  box.done = 1;
  return 1;
}

}  // namespace

// ---- common operations ------------------------------------------------------------------

std::unique_ptr<pdf_box> pdf_box_new(pdf_doc& doc) {
  auto box = make_or_null<pdf_box>();
  if (box) box->doc = &doc;
  return box;
}

void pdf_box_free(std::unique_ptr<pdf_box>& box) { box.reset(); }

// The parent takes ownership, and the returned pointer serves for further settings. The link to
// the parent is what lets pdf_box_page_break climb the tree. The child must not be null.
pdf_box* pdf_box_add_child(pdf_box& parent, std::unique_ptr<pdf_box> child) {
  child->parent = &parent;
  parent.children.push_back(std::move(child));
  return parent.children.back().get();
}

pdf_box& pdf_box_set_font(pdf_box& box, std::string_view font_name, int size) {
  box.font_name = font_name;
  box.font_size = size;
  return box;
}

// The order is left, right, top, bottom. Margins of 20, 10, 15, 15 turn a page of 210 by 297 into
// an area at 20, 15 of 180 by 267.
void pdf_box_apply_margins(const pdf_box& box, pdf_area& area) {
  area.x += box.margins[0];
  area.y += box.margins[2];
  area.width -= box.margins[0] + box.margins[1];
  area.height -= box.margins[2] + box.margins[3];
}

// Clears used first, so a box that sets nothing reports a height of 0. The layouts here go by the
// child's done, not by the return value.
int pdf_box_layout(pdf_box& box, pdf_area& area, pdf_area& used) {
  used = pdf_area{};
  return box.layout ? box.layout(box, area, used) : 0;
}

// The search starts at the box itself and takes the nearest page_break; 0 means there is none, and
// the areas are left untouched.
int pdf_box_page_break(pdf_box& box, pdf_area& area, pdf_area& used) {
  for (pdf_box* b = &box; b; b = b->parent)
    if (b->page_break) return b->page_break(*b, area, used);
  return 0;
}

// A box without a measure function, such as a vertical stack, counts as 0 high.
double pdf_box_height(pdf_box& box) { return box.measure ? box.measure(box) : 0; }

// Replaces "#p" with the current page count: on page 3, "Page #p" becomes "Page 3". A '#' followed
// by anything else, or at the end, is copied as it is.
void pdf_box_expand_text(const pdf_box& box, std::string_view text, safe_string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '#' && i + 1 < text.size() && text[i + 1] == 'p') {
      out.append_int(box.doc->page_count);
      ++i;
    } else {
      out.append_char(text[i]);
    }
  }
}

// ---- constructors --------------------------------------------------------------------------

std::unique_ptr<pdf_box> pdf_textbox_new(pdf_doc& doc, std::string_view text, int alignment) {
  auto box = pdf_box_new(doc);
  if (!box) return nullptr;
  auto r = std::make_unique<text_record>();
  r->text = text;
  r->alignment = alignment;
  box->priv = std::move(r);
  box->layout = textbox_layout;
  box->measure = [](pdf_box& b) { return line_height(b); };
  return box;
}

// If given, margins must point to four numbers, in the order pdf_box_apply_margins uses.
std::unique_ptr<pdf_box> pdf_pagebox_new(pdf_doc& doc, int width, int height, const double* margins, double header_gap,
                                         double footer_gap) {
  auto box = pdf_box_new(doc);
  if (!box) return nullptr;
  box->width = width;
  box->height = height;
  if (margins) std::copy(margins, margins + 4, box->margins);
  auto r = std::make_unique<page_record>();
  r->header_gap = header_gap;
  r->footer_gap = footer_gap;
  box->priv = std::move(r);
  box->layout = pagebox_layout;
  box->page_break = pagebox_break;
  return box;
}

// The mark keeps the box out of the page's normal flow; it is drawn at the start of each page
// instead.
pdf_box* pdf_pagebox_add_furniture(pdf_box& page, std::unique_ptr<pdf_box> box, int placement) {
  box->flags |= pdf_box_furniture;
  box->placement = placement;
  return pdf_box_add_child(page, std::move(box));
}

// Begins a page and draws its furniture in the order it was added, taking the headers and footers
// off the area that is left. Other placements are drawn over that area and take no room. Whether a
// furniture box is done is not looked at, so it is drawn again on the next page.
void pdf_page_begin_area(pdf_box& page, pdf_area& area) {
  auto& r = record<page_record>(page);
  page.done = 1;
  area = {0, 0, page.width, page.height};
  pdf_box_apply_margins(page, area);
  pdf_begin_page(*page.doc, page.width, page.height);
  for (auto& child : page.children) {
    if (!(child->flags & pdf_box_furniture)) continue;
    pdf_area used;
    if (child->placement == pdf_place_header) {
      pdf_area a = area;
      pdf_box_layout(*child, a, used);
      const double h = std::max(0.0, used.height);
      area.y += r.header_gap + h;
      area.height -= r.header_gap + h;
    } else if (child->placement == pdf_place_footer) {
      // A footer stands at the bottom of the usable area.
      const double h = pdf_box_height(*child);
      // Measured before drawing, because its top depends on its height: a footer of 4 in an area
      // from 15 with height 267 starts at 278.
      pdf_area a{area.x, area.y + area.height - h, area.width, h};
      pdf_box_layout(*child, a, used);
      area.height -= r.footer_gap + std::max(0.0, used.height);
    } else {
      pdf_area a = area;
      pdf_box_layout(*child, a, used);
    }
  }
}

std::unique_ptr<pdf_box> pdf_vstack_new(pdf_doc& doc) {
  auto box = pdf_box_new(doc);
  if (box) box->layout = vstack_layout;
  return box;
}

std::unique_ptr<pdf_box> pdf_tablebox_new(pdf_doc& doc, double min_height, double padding, double gap) {
  auto box = pdf_box_new(doc);
  if (!box) return nullptr;
  auto r = std::make_unique<table_record>();
  r->min_height = min_height;
  r->padding = padding;
  r->gap = gap;
  box->priv = std::move(r);
  box->layout = tablebox_layout;
  box->measure = tablebox_measure;
  return box;
}

// The table must come from pdf_tablebox_new. The pointer stays valid as long as the table exists.
pdf_table_row* pdf_tablebox_add_row(pdf_box& table, double height) {
  auto& r = record<table_record>(table);
  r.rows.emplace_back();
  r.rows.back().table = &table;
  r.rows.back().height = height;
  return &r.rows.back();
}

// Cells stand from left to right in the order they are added. One with a negative width takes the
// rest of the row, so it belongs last.
int pdf_tablebox_add_cell(pdf_table_row& row, std::unique_ptr<pdf_box> content, double width, int borders, double inset,
                          double line_width) {
  table_cell c;
  c.borders = borders;
  c.inset = inset;
  c.line_width = line_width;
  c.width = width;
  c.content = pdf_box_add_child(*row.table, std::move(content));
  row.cells.push_back(c);
  return 1;
}

// Nothing is run here. The database is not owned and must stay open until the box is laid out.
std::unique_ptr<pdf_box> pdf_query_table_new(pdf_doc& doc, sqlite3* db, db_sql statement, pdf_query_callback row,
                                             pdf_query_callback header) {
  auto box = pdf_box_new(doc);
  if (!box) return nullptr;
  auto r = std::make_unique<query_record>();
  r->db = db;
  r->statement = std::move(statement);
  r->row = std::move(row);
  r->header = std::move(header);
  box->priv = std::move(r);
  box->layout = querybox_layout;
  box->measure = querybox_measure;
  return box;
}

// For query boxes only. Empty before the layout and after a query without errors.
const std::string& pdf_query_error(const pdf_box& box) { return static_cast<const query_record&>(*box.priv).error; }

// Moves rect.x on by the width, so a row callback can place its cells by calling this once for
// each column. From x 10 with width 30, text has 29 units, right-aligned text ends at 39 and the
// next cell starts at 40. A null text leaves the cell empty.
void pdf_text_cell(pdf_box& box, pdf_area& rect, const char* text, double width, int alignment) {
  const double baseline = rect.y + rect.height - 1;
  // The text keeps inside the cell, with one unit to the next cell.
  const std::string shown = fit_text(*box.doc, text ? text : "", width - 1);
  if (alignment == pdf_align_right)
    pdf_show_text(*box.doc, rect.x + width - 1, baseline, shown, pdf_align_right);
  else
    pdf_show_text(*box.doc, rect.x, baseline, shown, pdf_align_left);
  rect.x += width;
}

}  // namespace nv
