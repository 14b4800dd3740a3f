/*
 * Shows rows of widgets page by page and tab by tab, and can copy values from one row to others.
 * Posted commands reach table_store and table_event; the page start and the source row are kept in
 * navigator variables, which visual_table_new reads back when the table is built again. Rendering
 * runs from table_render through render_one, which places the cells and hands the finished grid to
 * add_paging. Drawing, the copy panel and the copying itself all use visual_table_shown_cells, so
 * they agree on which cells a tab shows. The table owns its rows, while the widgets in them belong
 * to the form.
 */
#include "server/webui/vtable.h"

#include <algorithm>
#include <cstdlib>

#include "platform/sfl/sfl_symtab.h"
#include "server/core/lang_file.h"
#include "server/webui/binding.h"
#include "server/webui/combo.h"
#include "server/webui/html_escape.h"
#include "server/webui/navigator.h"
#include "server/webui/web_form.h"

namespace nv {

namespace {

// Null for a null pointer or another kind of widget, which is why the functions below test the
// result before using it.
visual_table* as_table(visual_object* w) { return dynamic_cast<visual_table*>(w); }
navigator* nav_of(const visual_object* w) { return w && w->form ? w->form->nav : nullptr; }

int row_count(const visual_table* t) { return static_cast<int>(t->rows.size()); }

// Null means the field was not posted, while a field posted empty gives "". Browsers leave
// unchecked checkboxes out of a post, so for those null means unchecked. The text stays in the
// form's symbol table and is not copied here.
const char* posted_value(const web_form* form, const std::string& name) {
  const sfl_symbol* s = form && form->posted ? sfl_symtab_find(form->posted, name) : nullptr;
  return s ? s->value.c_str() : nullptr;
}

// A source row that no longer exists counts as not copying, so the table is then drawn in the
// ordinary way. A true result also guarantees that rows[copy_row] may be indexed.
bool copying(const visual_table* t) { return t->copy_mode != 0 && t->copy_row >= 0 && t->copy_row < row_count(t); }

// A number after the command letter: all digits (a sign or other text
// refuses it).
bool command_number(const char* t, long& n) {
  // Nine digits allow at most 999999999, which fits an int, so the casts in table_store cannot
  // overflow. A command letter with nothing after it is refused too.
  std::string digits = t + 1;
  if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  n = std::atol(digits.c_str());
  return true;
}

// Returns 1 for an accepted command and 0 for anything else. The hidden field of render_one holds
// the bare start row, such as "20", which matches no command letter and so changes nothing here.
int table_store(visual_object* w, const char* t) {
  visual_table* table = as_table(w);
  navigator* nav = nav_of(w);
  if (!table || !t || !*t) return 0;
  long n = 0;
  // An empty variable is what visual_table_new reads as no source row chosen.
  if (t[0] == 'C') {
    navigator_set_var(nav, table->copy_variable, "");
    return 1;
  }
  if (t[0] == 'c' && command_number(t, n)) {
    // Only rows of the table can be copied.
    if (n >= row_count(table)) return 0;
    // The variable carries the choice to a table built later; copy_row makes it count for this
    // object at once.
    navigator_set_var(nav, table->copy_variable, std::to_string(n));
    table->copy_row = static_cast<int>(n);
    return 1;
  }
  if (t[0] == 'j' && command_number(t, n)) {
    // A jump beyond the rows goes to the first row of the last page.
    const int rows = row_count(table), per_page = table->rows_per_page;
    // With 45 rows and 20 per page the last page starts at (44 / 20) * 20 = 40, so "j60" becomes
    // 40. Without paging, or without rows, every jump ends at 0. A smaller number is taken as it
    // is and is not rounded to a page start.
    const long last = rows == 0 || per_page <= 0 ? 0 : static_cast<long>((rows - 1) / per_page) * per_page;
    n = std::min(n, last);
    table->first_row = static_cast<int>(n);
    navigator_set_var(nav, table->page_variable, std::to_string(n));
    return 1;
  }
  return 0;
}

// The copying itself reads the target rows and columns from the other posted fields. Clearing the
// variable afterwards ends the copy state for tables built later, and the result is 1 even when no
// target was chosen.
int table_event(visual_object* w, const char* t) {
  visual_table* table = as_table(w);
  if (!table || !t || t[0] != 'D') return 0;
  visual_table_copy_rows(table);
  navigator_set_var(nav_of(w), table->copy_variable, "");
  return 1;
}

// The number sent is the index into rows, not the place on the page, because table_store compares
// it with the full row count. The name stands inside a quoted script string and therefore goes
// through js_escape.
html_ptr copy_link(visual_table* t, int row) {
  std::string name = js_escape(t->name);
  html_ptr link =
      html_js_link_new(t->name.c_str(), ("_" + t->name + "_" + std::to_string(row)).c_str(), "/images/tab_copy_off.gif",
                       "/images/tab_copy_on.gif", nullptr, "do_submit('" + name + "', 'c" + std::to_string(row) + "')");
  html_node_set_attr(*link, "title", loc_text(t->texts, "vistab_copy"));
  html_node_set_attr(*link, "class", "imgbtn");
  return link;
}

// A button inside a form submits it by default; type "button" leaves the submit to the onclick
// script alone.
html_ptr push_button(const char* text, const std::string& onclick) {
  auto b = html_node_new("button", "pushbtn@width:100%", html_escape(text ? text : ""), 1);
  html_node_set_attr(*b, "type", "button");
  html_node_set_attr(*b, "onclick", onclick);
  return b;
}

// The panel below the source row: the target rows, the columns, the buttons.
void copy_panel(visual_table* t, html_node& table, int header, int tab, int columns) {
  // The caller must have checked copying(t), since the source row is indexed unchecked. The grid
  // has four body rows here: the source row, the checkboxes, and two that the list and the button
  // table both span.
  web_form* form = t->form;
  std::string hidden_name = "vt_lb_d_" + t->name;
  std::string list_name = "vt_lb_" + t->name;
  // Null here means the panel was not part of the last post, that is, it is being shown for the
  // first time. In that case all the checkboxes start checked; otherwise they keep what the user
  // posted.
  const char* posted = posted_value(form, hidden_name);
  std::string chosen = posted ? posted : "";
  auto box = html_node_new(nullptr, nullptr, nullptr, 0);
  html_node_add_child(*box, html_hidden_input_new(hidden_name.c_str(), chosen.c_str()));
  // The script call on change gets the list and the hidden field. The code here reads the
  // selection back only from the hidden field, as indexes between bars, such as "|3|7|".
  auto select = html_node_new("select", "listelement", nullptr, 1);
  html_node_set_attr(*select, "name", list_name);
  html_node_set_attr(*select, "multiple", nullptr);
  html_node_set_attr(*select, "onchange",
                     "ms_lb_to_hf('" + js_escape(list_name) + "', '" + js_escape(hidden_name) + "')");
  // Without paging the list is as tall as the table has rows, but at most 20 lines: 35 rows give
  // 20.
  int size = t->rows_per_page > 0 ? t->rows_per_page : std::min(row_count(t), 20);
  html_node_set_attr_int(*select, "size", size);
  for (int i = 0; i < row_count(t); ++i) {
    // The source row is no target for itself.
    if (i == t->copy_row) continue;
    const vtable_row& r = *t->rows[static_cast<std::size_t>(i)];
    // An unnamed row is shown by its number counted from 1, while the option's value stays the
    // index from 0: row index 4 reads "5" and posts 4.
    auto option = html_node_new("option", nullptr, html_escape(r.name ? *r.name : std::to_string(i + 1)), 1);
    html_node_set_attr_int(*option, "value", i);
    // The bars on both sides keep row 1 from matching inside "|12|".
    if (chosen.find("|" + std::to_string(i) + "|") != std::string::npos)
      html_node_set_attr(*option, "selected", nullptr);
    html_node_add_child(*select, std::move(option));
  }
  html_node_add_child(*box, std::move(select));
  html_table_place_cell(table, "vistablecopy", header + 2, 0, -1, -1, 1, 2, 8, std::move(box));

  std::string names;
  int boxes = 0;
  const vtable_row& source = *t->rows[static_cast<std::size_t>(t->copy_row)];
  for (auto [index, k] : visual_table_shown_cells(t, source, tab)) {
    // k is the column position among the shown cells, not the cell index. The first column gets no
    // checkbox, and as visual_table_copy_rows skips positions without a posted box, it is not
    // offered for copying.
    if (k == 0 || k >= columns) continue;
    const vtable_cell& c = source.cells[static_cast<std::size_t>(index)];
    if (!c.widget) continue;
    // visual_table_copy_rows builds the same field name from the position, so the two must change
    // together.
    std::string cb = "vt_cb_" + std::to_string(k) + "_" + t->name;
    bool checked = !posted || posted_value(form, cb);
    auto cell = html_node_new(nullptr, nullptr, nullptr, 0);
    auto input = html_node_new("input", nullptr, nullptr, 0);
    html_node_set_attr(*input, "type", "checkbox");
    html_node_set_attr(*input, "name", cb);
    html_node_set_attr(*input, "id", cb);
    html_node_set_attr(*input, "value", "1");
    if (checked) html_node_set_attr(*input, "checked", nullptr);
    html_node_add_child(*cell, std::move(input));
    auto label =
        html_node_new("label", c.widget->class_style_c(), html_escape(loc_text(t->texts, "vistab_copy_col")), 1);
    html_node_set_attr(*label, "for", cb);
    html_node_add_child(*cell, std::move(label));
    html_table_place_cell(table, "vistablecopy", header + 1, k, -1, 25, 1, 1, 0, std::move(cell));
    // The first name gets no bar in front, which gives a list such as "vt_cb_1_t|vt_cb_2_t" for
    // the select-all script.
    names += (boxes++ ? "|" : "") + cb;
  }

  html_ptr buttons = html_table_new("@width:25em", 4, 2);
  std::string quoted = js_escape(names);
  // One or two boxes are quickly clicked by hand, so the buttons that set them all appear from
  // three on.
  if (boxes > 2) {
    html_table_place_cell(*buttons, nullptr, 0, 0, -1, -1, 1, 1, 2,
                          push_button(loc_text(t->texts, "vistab_unsel_cols"), "cb_select_all('" + quoted + "', 0)"));
    html_table_place_cell(*buttons, nullptr, 0, 1, -1, -1, 1, 1, 2,
                          push_button(loc_text(t->texts, "vistab_sel_cols"), "cb_select_all('" + quoted + "', 1)"));
  }
  html_table_place_cell(*buttons, nullptr, 1, 0, -1, -1, 2, 1, 10,
                        html_text_span("text@white-space:normal", loc_text(t->texts, "vistab_help")));
  std::string name = js_escape(t->name);
  html_table_place_cell(*buttons, nullptr, 2, 0, -1, -1, 2, 1, 2,
                        push_button(loc_text(t->texts, "vistab_do_copy"), "do_submit('" + name + "','D')"));
  html_table_place_cell(*buttons, nullptr, 3, 0, -1, -1, 2, 1, 2,
                        push_button(loc_text(t->texts, "vistab_cancel"), "do_submit('" + name + "','C')"));
  html_table_place_cell(table, nullptr, header + 2, 1, -1, -1, std::max(1, columns - 1), 2, 0, std::move(buttons));
}

// Takes over the table and adds it to the parent, with paging links above and below when they are
// needed. The links are left out while the copy panel is shown, because the grid then holds one
// source row and not a page.
void add_paging(visual_table* t, html_node& parent, html_ptr table) {
  int n = row_count(t);
  bool paging = t->first_row > 0 || (t->rows_per_page != -1 && t->rows_per_page < n);
  if (copying(t) || !paging) {
    html_node_add_child(parent, std::move(table));
    return;
  }
  std::string name = js_escape(t->name);
  // Called twice, as a node can have only one parent; the suffix tells the two links apart. With
  // 20 rows per page, a start at 10 goes back to 0 and not to -10.
  auto back = [&](const char* suffix) -> html_ptr {
    if (t->first_row <= 0) return html_js_link_new(nullptr, nullptr, "/images/page_up_dis.gif", nullptr, nullptr, "");
    html_ptr l = html_js_link_new(
        t->name.c_str(), suffix, "/images/page_up_off.gif", "/images/page_up_on.gif", nullptr,
        "do_submit('" + name + "', 'j" + std::to_string(std::max(t->first_row - t->rows_per_page, 0)) + "')");
    html_node_set_attr(*l, "class", "imgbtn");
    return l;
  };
  // With 45 rows and 20 per page, a start at 20 leads to "j40"; at 40 the next start would be 60,
  // past the end, so the disabled image is shown.
  auto forward = [&](const char* suffix) -> html_ptr {
    int next = t->first_row + t->rows_per_page;
    if (t->rows_per_page <= 0 || next >= n)
      return html_js_link_new(nullptr, nullptr, "/images/page_down_dis.gif", nullptr, nullptr, "");
    html_ptr l = html_js_link_new(t->name.c_str(), suffix, "/images/page_down_off.gif", "/images/page_down_on.gif",
                                  nullptr, "do_submit('" + name + "', 'j" + std::to_string(next) + "')");
    html_node_set_attr(*l, "class", "imgbtn");
    return l;
  };
  html_node_add_child(parent, back("prev1"));
  html_node_add_child(parent, forward("next1"));
  html_node_add_child(parent, std::move(table));
  html_node_add_child(parent, back("prev2"));
  html_node_add_child(parent, forward("next2"));
}

// Draws the table for one tab into parent. It also corrects copy_mode, rows_per_page and first_row
// in the table itself, so these changes last beyond the call.
void render_one(visual_table* t, html_node& parent, int tab, const std::string* tab_text) {
  web_form* form = t->form;
  bool print = form && form->print_mode;
  if (!print) html_node_add_child(parent, html_hidden_input_new(t->name.c_str(), std::to_string(t->first_row).c_str()));
  int n = row_count(t);
  // A single row has no other row to copy to, and a printed page cannot be clicked. This must come
  // before copying(t) is asked below.
  if (n == 1 || print) t->copy_mode = 0;
  // Printing shows all rows from the start row on, without pages.
  if (print) t->rows_per_page = -1;
  if (n == 0 || t->columns <= 0) return;
  int header = !t->headers.empty() && !t->no_header ? 1 : 0;
  // The start row may come from a navigator variable stored when the table had more rows, so it is
  // checked only here, when the rows are known.
  if (t->first_row >= n || t->first_row < 0) t->first_row = 0;
  bool copy = copying(t);
  // The copy view needs four rows, as laid out by copy_panel. Otherwise it is one page or what is
  // left of it: 45 rows from row 40 with 20 per page give 5.
  int body = copy ? 4 : std::min(n - t->first_row, t->rows_per_page > 0 ? t->rows_per_page : n);
  // The copy panel puts its list in column 0 and its buttons from column 1 on, so a table of one
  // column is widened to two.
  int columns = t->copy_mode ? std::max(t->columns, 2) : t->columns;
  html_ptr table = html_table_new(t->class_style_c(), header + body, columns);
  if (t->empty_class) html_table_set_empty_class(*table, t->empty_class->c_str());
  html_node_set_attr_int(*table, "cellpadding", t->cellpadding);
  html_node_set_attr_int(*table, "cellspacing", t->cellspacing);
  // Bits 2 and 3 choose the name: 0 gives left, 4 right and 8 center, while 12 sets no attribute.
  if (t->align != -1) {
    static const char* const names[] = {"left", "right", "center", nullptr};
    if (const char* a = names[(t->align >> 2) & 3]) html_node_set_attr(*table, "align", a);
  }
  html_table_set_nowrap(*table, t->nowrap);
  // A width of -100 stands for 100%, and -1 leaves the attribute out.
  if (t->width == -100)
    html_node_set_attr(*table, "width", "100%");
  else if (t->width != -1)
    html_node_set_attr_int(*table, "width", t->width);

  // Counts the columns really filled, since a tab may show fewer than the whole table has.
  int used = 0;
  if (header) {
    int pos = 0;
    for (const vtable_header& h : t->headers) {
      if (pos >= columns) break;
      // A header marked for all tabs appears in each of them. Skipped headers take no column, so
      // the shown ones close up.
      if (tab != vtable_all_tabs && h.tab != tab && h.tab != vtable_all_tabs) continue;
      html_table_place_cell(*table, h.class_style ? h.class_style->c_str() : "vistableheader", 0, pos, -1,
                            t->header_height, h.colspan, 1, 2, visual_render_wrapped(h.widget));
      pos += h.colspan;
    }
    used = std::max(used, pos);
  }
  int total_rows = header + body;
  // Puts the row with the given index into grid row "at".
  auto place_row = [&](int index, int at) {
    vtable_row& r = *t->rows[static_cast<std::size_t>(index)];
    bool first_widget = true;
    int col = 0;
    // The position k is not used, because it knows nothing of cells that reach down from rows
    // above. Each cell instead goes to the next column that is not covered.
    for (auto [ci, k] : visual_table_shown_cells(t, r, tab)) {
      (void)k;
      while (col < columns && html_table_cell_covered(*table, at, col)) ++col;
      if (col >= columns) break;
      vtable_cell& c = r.cells[static_cast<std::size_t>(ci)];
      // A cell may not reach below the grid: with 6 rows in all, a cell in row 5 is cut to a
      // rowspan of 1, even if the rows it should span are on the next page.
      int rowspan = std::min(c.rowspan, total_rows - at);
      if (!c.widget) {
        html_table_place_cell(*table, c.class_style ? c.class_style->c_str() : nullptr, at, col, c.width,
                              t->body_height, c.colspan, rowspan, 2, nullptr);
      } else {
        html_ptr content = visual_render_wrapped(c.widget);
        // The first cell that holds a widget gets the copy link to its left, both inside a small
        // table of their own. While a source row is already chosen, the links are left out.
        if (first_widget && t->copy_mode && !copy) {
          html_ptr pair = html_table_new(c.widget->class_style_c(), 1, 2);
          html_table_place_cell(*pair, nullptr, 0, 0, -1, -1, 1, 1, 2, copy_link(t, index));
          html_table_place_cell(*pair, nullptr, 0, 1, -1, -1, 1, 1, 2, std::move(content));
          content = std::move(pair);
        }
        first_widget = false;
        html_table_place_cell(*table, c.class_style ? c.class_style->c_str() : nullptr, at, col, c.width,
                              t->body_height, c.colspan, rowspan, c.align, std::move(content));
      }
      col += c.colspan;
    }
    used = std::max(used, col);
  };
  if (copy) {
    place_row(t->copy_row, header);
  } else {
    // With a header and a start at row 20, row 20 lands in grid row 1.
    for (int i = t->first_row; i < t->first_row + body; ++i) place_row(i, i - t->first_row + header);
  }
  // Keeps the second column, which the copy panel needs, from being trimmed by the next step.
  if (t->copy_mode) used = std::max(used, 2);
  if (!t->all_columns) html_table_set_columns(*table, std::min(used, columns));
  if (copy) copy_panel(t, *table, header, tab, columns);
  // The tab group is for clicking, so a printed page gets the tab's text instead.
  if (t->tab_group) {
    if (print)
      html_node_add_child(parent, html_text_span("bingosel", tab_text ? tab_text->c_str() : ""));
    else
      html_node_add_child(parent, visual_render_wrapped(t->tab_group));
  }
  add_paging(t, parent, std::move(table));
}

// Nobody can switch tabs on paper, so printing writes all tabs one after another, each under its
// text. On screen only the current tab is drawn.
html_ptr table_render(visual_object* w) {
  visual_table* t = as_table(w);
  auto node = html_node_new(nullptr, nullptr, nullptr, 0);
  if (w->form && w->form->print_mode && t->tab_variable && !t->tabs.empty()) {
    for (const auto& [text, value] : t->tabs) {
      html_node_add_child(*node, html_text_span("bingosel", text.c_str()));
      render_one(t, *node, value, &text);
    }
    return node;
  }
  int tab = visual_table_current_tab(t);
  std::string tab_text;
  for (const auto& [text, value] : t->tabs)
    if (value == tab) tab_text = text;
  render_one(t, *node, tab, &tab_text);
  return node;
}

}  // namespace

// The form owns these widgets and the table merely points to them, so each must be marked dead
// here or it would outlive the table in the form.
void visual_table::discard() {
  for (vtable_header& h : headers)
    if (h.widget) h.widget->discard();
  for (auto& r : rows)
    for (vtable_cell& c : r->cells)
      if (c.widget) c.widget->discard();
  if (tab_group) tab_group->discard();
  visual_object::discard();
}

// Null when the form refuses the widget. A rows_per_page of 0 or less turns paging off and is
// stored as -1.
visual_table* visual_table_new(web_form* form, const char* class_style, const char* name, int rows_per_page) {
  auto t = std::make_unique<visual_table>();
  t->rows_per_page = rows_per_page > 0 ? rows_per_page : -1;
  visual_table* r = visual_init(std::move(t), name, form, class_style, nullptr, table_store, table_render);
  if (!r) return nullptr;
  r->event = table_event;
  // Must follow visual_init, as a table without a name gets one only on registration. A table
  // named "orders" uses vtab_p_orders and vtab_c_orders; from longer names just the first 63
  // characters are taken.
  std::string base = r->name.substr(0, 63);
  r->page_variable = "vtab_p_" + base;
  r->copy_variable = "vtab_c_" + base;
  navigator* nav = nav_of(r);
  // No rows exist yet, so the upper limits cannot be checked here; render_one does that for
  // first_row and copying for copy_row. Printing ignores the stored state and starts at the first
  // row.
  if (nav && !form->print_mode) {
    r->first_row = static_cast<int>(std::max(0L, nav->variables.get_int(r->page_variable)));
    std::string c = navigator_var(nav, r->copy_variable);
    if (!c.empty()) r->copy_row = std::atoi(c.c_str());
  }
  return r;
}

// The returned pointer stays valid while more rows are added, because the vector holds pointers to
// rows and not the rows themselves. The order of the calls fixes the indexes that the posted
// commands use.
vtable_row* visual_table_add_row(visual_object* table, const char* name) {
  visual_table* t = as_table(table);
  if (!t) return nullptr;
  auto row = std::make_unique<vtable_row>();
  row->table = t;
  if (name) row->name = name;
  t->rows.push_back(std::move(row));
  return t->rows.back().get();
}

// A null widget makes an empty cell. Spans below 1 count as 1, since a span of 0 would leave the
// column count standing still.
void visual_table_row_add_cell(vtable_row* row, visual_object* widget, const char* class_style, int width, int align,
                               int colspan, int rowspan) {
  if (!row) return;
  vtable_cell c;
  c.widget = widget;
  c.width = width;
  c.align = align;
  c.colspan = colspan < 1 ? 1 : colspan;
  c.rowspan = rowspan < 1 ? 1 : rowspan;
  if (class_style) c.class_style = class_style;
  row->colspan_total += c.colspan;
  // A cell widget takes input only while its table does.
  if (widget) widget->parent_container = row->table;
  row->cells.push_back(std::move(c));
  // The widest row sets the column count: cells spanning 2, 1 and 1 make it at least 4. Header
  // cells do not widen the table.
  if (row->table->columns < row->colspan_total) row->table->columns = row->colspan_total;
}

// The class goes to the label and not to the cell around it.
void visual_table_row_add_text(vtable_row* row, const char* text, const char* class_style) {
  if (!row) return;
  visual_table_row_add_cell(row, visual_label_new(row->table->form, class_style, text, false), nullptr, -1, 2, 1, 1);
}

int visual_table_row_count(visual_object* table) {
  visual_table* t = as_table(table);
  return t ? row_count(t) : 0;
}

const std::vector<std::unique_ptr<vtable_row>>* visual_table_rows(visual_object* table) {
  visual_table* t = as_table(table);
  return t ? &t->rows : nullptr;
}

// The colspans and tabs of the headers, in the order added, decide which body cells a tab shows,
// so their sums should match the columns of the rows.
int visual_table_add_header_cell(visual_object* table, visual_object* widget, const char* class_style, int colspan,
                                 int tab) {
  visual_table* t = as_table(table);
  if (!t) return 0;
  vtable_header h;
  h.widget = widget;
  h.colspan = colspan < 1 ? 1 : colspan;
  h.tab = tab;
  if (class_style) h.class_style = class_style;
  if (widget) widget->parent_container = t;
  t->headers.push_back(std::move(h));
  return 1;
}

// Here the class goes to the header cell and the label gets none, the reverse of
// visual_table_row_add_text.
int visual_table_add_header_text(visual_object* table, const char* text, const char* class_style, int colspan,
                                 int tab) {
  if (!as_table(table)) return 0;
  return visual_table_add_header_cell(table, visual_label_new(table->form, nullptr, text, false), class_style, colspan,
                                      tab);
}

// A stored value counts only while a tab has it; otherwise the first tab is used. With tabs 1 and
// 2, a stored 7 gives 1. A table without a tab variable shows all its columns, and one with a
// variable but no tabs gives -1.
int visual_table_current_tab(visual_object* table) {
  visual_table* t = as_table(table);
  if (!t || !t->tab_variable) return vtable_all_tabs;
  navigator* nav = nav_of(t);
  std::string v = navigator_var(nav, *t->tab_variable);
  int tab = v.empty() ? vtable_all_tabs : std::atoi(v.c_str());
  for (const auto& [text, value] : t->tabs)
    if (value == tab) return tab;
  return t->tabs.empty() ? -1 : t->tabs.front().second;
}

int visual_table_add_tab(visual_object* table, const char* text, int value) {
  visual_table* t = as_table(table);
  if (!t) return 0;
  t->tabs.emplace_back(text ? text : "", value);
  return 1;
}

// Feeds the tabs to the tab group. In lookup mode it finds the tab for a given value; otherwise
// the counter holds the index of the last tab given, and the call moves on to the next. The result
// is 0 when no tab fits or none is left.
int visual_table_tab_items(visual_item* item, void* table, void*) {
  auto* t = static_cast<visual_table*>(table);
  if (!t) return 0;
  auto fill = [&](const std::pair<std::string, int>& tab) {
    visual_item_set_label(item, tab.first.c_str());
    item->image = "/images/tab_tab.gif";
    item->value = tab.second;
    return 1;
  };
  if (item->counter == ITEM_LOOKUP) {
    for (const auto& tab : t->tabs)
      if (tab.second == item->value) return fill(tab);
    return 0;
  }
  std::size_t next = static_cast<std::size_t>(item->counter + 1);
  if (next >= t->tabs.size()) return 0;
  item->counter = static_cast<int>(next);
  return fill(t->tabs[next]);
}

void visual_table_add_tabs(visual_object* table, const char* variable, int default_tab, int with_group) {
  visual_table* t = as_table(table);
  if (!t || !variable) return;
  navigator* nav = nav_of(t);
  // The group is bound to the same variable that visual_table_current_tab reads, so choosing an
  // item changes the table's tab. The "selected" signal then marks the table for update, and both
  // take part in ajax replies. A second call does not build a second group.
  if (with_group && nav && !t->tab_group) {
    std::string group_name = "vtcgl_" + t->name;
    visual_combo* g = visual_combolist_new(
        t->form, nullptr, navigator_value_bind(nav, group_name.c_str(), variable, NAV_BIND_INT, NAV_SCOPE_NAVIGATOR),
        visual_table_tab_items, t, 1, -100, "tabsel", "tabunsel");
    if (g) {
      visual_combolist_set_cellspacing(g, 0);
      visual_combolist_set_cellpadding(g, 4);
      object_connect(g, "selected", t, "update");
      visual_set_ajax(g, true);
      visual_set_ajax(t, true);
      // The group takes input only while its table does.
      g->parent_container = t;
      t->tab_group = g;
    }
  }
  // Must be set before visual_table_current_tab is called below, which reads it.
  t->tab_variable = variable;
  if (!nav) return;
  // With -1 the variable is replaced by a tab that exists, so the tabs should be added before this
  // call. Any other default is written only when the variable is absent, which keeps the user's
  // earlier choice.
  if (default_tab == -1)
    navigator_set_var(nav, variable, std::to_string(visual_table_current_tab(t)));
  else if (!nav->variables.contains(variable))
    navigator_set_var(nav, variable, std::to_string(default_tab));
}

// Gives the cell index and column position of each cell the tab shows. A cell follows the header
// above its first column. With a header of colspan 2 for tab 1 and one of colspan 1 for tab 2, a
// row of three single cells gives (2, 0) for tab 2: cell 2 moves to position 0 because hidden
// cells take no room. Cells beyond the last header, or without any headers, are always shown.
std::vector<std::pair<int, int>> visual_table_shown_cells(const visual_table* t, const vtable_row& row, int tab) {
  std::vector<std::pair<int, int>> out;
  std::size_t h = 0;
  int left = t->headers.empty() ? 0 : t->headers[0].colspan;  // columns the header still covers
  int pos = 0;
  for (std::size_t i = 0; i < row.cells.size(); ++i) {
    const vtable_cell& c = row.cells[i];
    bool shown = true;
    if (h < t->headers.size()) {
      int ht = t->headers[h].tab;
      shown = tab == vtable_all_tabs || ht == tab || ht == vtable_all_tabs;
      // Uses up header columns for hidden cells too, or later cells would be matched to the wrong
      // header. A cell of colspan 3 under two headers of colspan 2 uses up the first and leaves 1
      // column of the second.
      for (int k = 0; k < c.colspan && h < t->headers.size(); ++k)
        if (--left == 0 && ++h < t->headers.size()) left = t->headers[h].colspan;
    }
    if (shown) {
      out.emplace_back(static_cast<int>(i), pos);
      pos += c.colspan;
    }
  }
  return out;
}

// Copies the checked columns of the source row into each chosen row. Nothing happens when the list
// field was not posted or the source row does not exist.
void visual_table_copy_rows(visual_table* t) {
  if (!t) return;
  int tab = visual_table_current_tab(t);
  const char* chosen = posted_value(t->form, "vt_lb_d_" + t->name);
  if (!chosen || t->copy_row < 0 || t->copy_row >= row_count(t)) return;
  std::string list = chosen;
  const vtable_row& source = *t->rows[static_cast<std::size_t>(t->copy_row)];
  auto from = visual_table_shown_cells(t, source, tab);
  for (int i = 0; i < row_count(t); ++i) {
    if (i == t->copy_row || list.find("|" + std::to_string(i) + "|") == std::string::npos) continue;
    const vtable_row& target = *t->rows[static_cast<std::size_t>(i)];
    auto to = visual_table_shown_cells(t, target, tab);
    // Cells are paired by their order among the shown ones, and a longer row's extra cells are
    // left alone. The checkbox is looked up by the position in the source row, as copy_panel named
    // it.
    for (std::size_t k = 0; k < std::min(from.size(), to.size()); ++k) {
      int position = from[k].second;
      if (!posted_value(t->form, "vt_cb_" + std::to_string(position) + "_" + t->name)) continue;
      visual_copy_value(target.cells[static_cast<std::size_t>(to[k].first)].widget,
                        source.cells[static_cast<std::size_t>(from[k].first)].widget, t->copy_mode == 2);
    }
  }
}

// The output pointer is cleared first, so it is null when the container cannot be made. The table
// has no paging and gets its name from the form.
visual_container* visual_titled_table_new(void*, web_form* form, const char* class_style, const char* title,
                                          visual_table** table_out) {
  if (table_out) *table_out = nullptr;
  visual_container* box = visual_container_new(form, class_style, nullptr);
  if (!box) return nullptr;
  visual_container_set_title(box, title ? title : "");
  visual_table* t = visual_table_new(form, "text", nullptr, 0);
  visual_container_add(box, t);
  if (table_out) *table_out = t;
  return box;
}

// Like the setters that follow, this ignores null and other kinds of widget. They only store the
// value for the next rendering and do not mark the table for an ajax update.
void visual_table_set_width(visual_object* table, int width) {
  if (visual_table* t = as_table(table)) t->width = width;
}
void visual_table_hide_header(visual_object* table) {
  if (visual_table* t = as_table(table)) t->no_header = 1;
}
void visual_table_set_nowrap(visual_object* table, int mode) {
  if (visual_table* t = as_table(table)) t->nowrap = mode;
}
void visual_table_set_body_height(visual_object* table, int height) {
  if (visual_table* t = as_table(table)) t->body_height = height;
}
void visual_table_set_header_height(visual_object* table, int height) {
  if (visual_table* t = as_table(table)) t->header_height = height;
}
void visual_table_set_cellspacing(visual_object* table, int n) {
  if (visual_table* t = as_table(table)) t->cellspacing = n;
}
void visual_table_set_cellpadding(visual_object* table, int n) {
  if (visual_table* t = as_table(table)) t->cellpadding = n;
}
// Null removes the class, and render_one then sets none for empty cells.
void visual_table_set_priv_word21(visual_object* table, const char* class_style) {
  if (visual_table* t = as_table(table)) {
    if (class_style)
      t->empty_class = class_style;
    else
      t->empty_class.reset();
  }
}
// Mode 2 makes visual_table_copy_rows pass a force of 1 to visual_copy_value, mode 1 passes 0. The
// texts are kept by pointer and read while rendering, so they must live as long as the table is
// drawn.
void visual_table_enable_row_copy(visual_object* table, int force, const loc_table* texts) {
  if (visual_table* t = as_table(table)) {
    t->copy_mode = force ? 2 : 1;
    t->texts = texts;
  }
}

}  // namespace nv
