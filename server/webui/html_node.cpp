/*
 * Builds a tree of HTML nodes and writes it depth first into one output buffer. Parents own their
 * children, and a node is written through its render pointer, which is the default writer or, for
 * a table, the one that walks the cells. Attribute values are kept raw and escaped on writing,
 * whereas node texts go out as they stand. A table keeps its layout in a separate record that
 * refers to the node's children by index, so the order of those children must not change once
 * cells are placed.
 */
#include "server/webui/html_node.h"

#include <cctype>
#include <cstring>

#include "server/webui/html_escape.h"

namespace nv {

namespace {

// Lives as long as the program, so that text_or_empty can return a reference even for a node
// without text.
const std::string empty_text;

// Compares the characters, since equal literals need not share one address.
bool is_tag(const html_node& node, const char* tag) { return node.tag && std::strcmp(node.tag, tag) == 0; }

// For "width", -50 gives width="50%", 120 gives width="120" and -1 writes nothing.
void append_width(safe_string& out, const char* name, int v) {
  if (v == -1) return;
  out.append(" ");
  out.append(name);
  out.append("=\"");
  if (v == -100) {
    out.append("100%");
  } else if (v < -1) {
    out.append_int(-v);
    out.append("%");
  } else {
    out.append_int(v);
  }
  out.append("\"");
}

void append_plain_attr(safe_string& out, const char* name, std::string_view value) {
  out.append(" ");
  out.append(name);
  out.append("=\"");
  out.append(html_escape_attr(name, value));
  out.append("\"");
}

void append_class_style_attrs(safe_string& out, const std::string& class_style) {
  std::optional<std::string> cls, style;
  class_style_split(class_style.c_str(), &cls, &style);
  if (cls) append_plain_attr(out, "class", *cls);
  if (style) append_plain_attr(out, "style", *style);
}

}  // namespace

const std::string& html_node::text_or_empty() const { return text ? *text : empty_text; }

// Returns the first match, and the pointer refers into the vector, so adding an attribute can
// invalidate it.
const html_attr* html_node::attr(std::string_view name) const {
  for (const html_attr& a : attrs)
    if (a.name == name) return &a;
  return nullptr;
}

html_ptr html_node_new(const char* tag, const char* class_style, const char* text, int kind) {
  auto node = std::make_unique<html_node>(tag, kind);
  if (text) node->text = std::make_shared<const std::string>(text);
  if (class_style) html_node_set_class_style(*node, class_style);
  return node;
}

html_ptr html_raw_new(std::string_view markup) {
  auto node = std::make_unique<html_node>(nullptr, 0);
  node->text = std::make_shared<const std::string>(markup);
  return node;
}

// Puts a new string in place instead of changing the old one, which copies of the node may still
// share.
void html_node_set_text(html_node& node, std::string_view text) {
  node.text = std::make_shared<const std::string>(text);
}

// Appends without looking for an attribute of the same name, so setting a name twice writes it
// twice. A null value gives a bare name such as "checked".
bool html_node_set_attr(html_node& node, const char* name, const char* value) {
  html_attr a{name, std::nullopt};
  if (value) a.value = value;
  node.attrs.push_back(std::move(a));
  return true;
}

bool html_node_set_attr_int(html_node& node, const char* name, long value) {
  return html_node_set_attr(node, name, std::to_string(value));
}

void html_node_set_class_style(html_node& node, const char* class_style) {
  std::optional<std::string> cls, style;
  class_style_split(class_style, &cls, &style);
  if (cls) html_node_set_attr(node, "class", *cls);
  if (style) html_node_set_attr(node, "style", *style);
}

// A null child is ignored, so the result of a builder that may return null, such as
// html_js_link_new, can be passed straight in.
void html_node_add_child(html_node& node, html_ptr child) {
  if (child) node.children.push_back(std::move(child));
}

// Shifts the index of the children already there; on a table node the layout's cell indexes would
// then point at the wrong children.
void html_node_prepend_child(html_node& node, html_ptr child) {
  if (child) node.children.insert(node.children.begin(), std::move(child));
}

void html_node_free_children(html_node& node) { node.children.clear(); }

std::string html_escape_attr(std::string_view name, std::string_view value) {
  std::string out;
  out.reserve(value.size());
  if (name != "href") {
    html_escape_to(out, value);
    return out;
  }
  // A link's blanks as "%20"; the runs between them escaped whole.
  for (std::size_t at = 0;;) {
    // "a b&c" becomes "a%20b&amp;c". After a trailing blank, at equals the length, which substr
    // accepts and answers with an empty run that ends the loop.
    const std::size_t blank = value.find(' ', at);
    html_escape_to(out, value.substr(at, blank == std::string_view::npos ? std::string_view::npos : blank - at));
    if (blank == std::string_view::npos) break;
    out += "%20";
    at = blank + 1;
  }
  return out;
}

// "btn@color:red" gives class "btn" and style "color:red", "btn" and "btn@" give the class alone,
// and "@" gives an empty style. Later '@' characters belong to the style. Either output may be
// null when the caller does not need it.
void class_style_split(const char* text, std::optional<std::string>* class_out, std::optional<std::string>* style_out) {
  // Both outputs are cleared first, so that the early returns leave no value from a previous use.
  if (class_out) class_out->reset();
  if (style_out) style_out->reset();
  if (!text) return;
  std::string_view t(text);
  std::size_t at = t.find('@');
  if (at == std::string_view::npos) {
    if (class_out && !t.empty()) *class_out = std::string(t);
    return;
  }
  if (at > 0 && class_out) *class_out = std::string(t.substr(0, at));
  std::string_view style = t.substr(at + 1);
  // A style after a leading '@' is written even when empty; after a class
  // an empty style is left out.
  if (style_out && (at == 0 || !style.empty())) *style_out = std::string(style);
}

void html_node_render_attrs(const html_node& node, safe_string& out) {
  for (const html_attr& a : node.attrs) {
    out.append(" ");
    out.append(a.name);
    if (a.value) {
      out.append("=\"");
      out.append(html_escape_attr(a.name, *a.value));
      out.append("\"");
    }
  }
}

void html_node_open_tag(const html_node& node, safe_string& out, bool self_close) {
  if (!node.tag) return;
  out.append("<");
  out.append(node.tag);
  html_node_render_attrs(node, out);
  out.append(self_close ? "/>" : ">");
}

void html_node_close_tag(const html_node& node, safe_string& out) {
  if (!node.tag) return;
  out.append("</");
  out.append(node.tag);
  out.append(">");
}

// Goes through the render pointer of the child itself, so a table nested in a plain element is
// still written by the table writer.
void html_node_render_children(const html_node& node, safe_string& out) {
  for (const html_ptr& c : node.children) c->render(*c, out);
}

void html_node_render_default(const html_node& node, safe_string& out) {
  bool empty = !node.has_text() && node.children.empty();
  // A span with neither text nor children disappears together with its attributes.
  if (is_tag(node, "span") && empty) return;
  // An element with an end tag is never self-closed, even when empty: HTML
  // parsers read "<div/>" as an open div. Without content it is written as
  // start and end tag whatever its HN_NO_SELF_CLOSE flag says.
  html_node_open_tag(node, out, false);
  // The flag decides which of the two text lines applies, so the text is written once, before or
  // after the children.
  if (node.text && !(node.flags & HN_TEXT_AFTER)) out.append(*node.text);
  html_node_render_children(node, out);
  if (node.text && (node.flags & HN_TEXT_AFTER)) out.append(*node.text);
  if (node.flags & HN_END_TAG) html_node_close_tag(node, out);
}

std::string html_node_to_string(const html_node& node) {
  safe_string out(4096, 1024);
  html_node_render(node, out);
  return out.str();
}

html_ptr html_node_copy(const html_node& node) {
  // The kind is a placeholder, because the flags are taken over from the source on the next line.
  auto copy = std::make_unique<html_node>(node.tag, 0);
  copy->flags = node.flags;
  copy->text = node.text;
  copy->attrs = node.attrs;
  copy->render = node.render;
  // The record is shared, not duplicated: a table and its copy use one layout, so a later change
  // to it shows in both. Copying the children in order keeps its indexes valid for the copy.
  copy->user = node.user;
  for (const html_ptr& c : node.children) copy->children.push_back(html_node_copy(*c));
  return copy;
}

// ---------------------------------------------------------------------------
// Builders

html_ptr html_text_span(const char* class_style, const char* text) {
  // A null text gives an empty node rather than a null pointer, so callers can use the result
  // without a test.
  if (!text) return std::make_unique<html_node>(nullptr, 0);
  std::string escaped = html_escape(text);
  // With a class and an empty text, the default render later drops the span altogether.
  if (class_style) return html_node_new("span", class_style, escaped, 1);
  return html_raw_new(escaped);
}

html_ptr html_hidden_input_new(const char* name, const char* value) {
  auto node = html_node_new("input", nullptr, nullptr, 0);
  html_node_set_attr(*node, "type", "hidden");
  html_node_set_attr(*node, "name", name);
  // Null leaves the attribute out, while an empty string writes value="".
  if (value) html_node_set_attr(*node, "value", value);
  return node;
}

html_ptr html_text_input_new(const char* class_style, const char* name, int size, int maxlength, const char* value,
                             bool password) {
  auto node = html_node_new("input", class_style, nullptr, 0);
  html_node_set_attr(*node, "type", password ? "password" : "text");
  html_node_set_attr(*node, "name", name);
  html_node_set_attr_int(*node, "size", size);
  if (maxlength != -1) html_node_set_attr_int(*node, "maxlength", maxlength);
  html_node_set_attr(*node, "value", value ? value : "");
  return node;
}

html_ptr html_textarea_new(const char* class_style, const char* name, int cols, int rows, const char* text) {
  // The browser drops one line feed right after the start tag: one is
  // written so that a text beginning with a line feed keeps it.
  std::string content = "\n";
  content += html_escape(text ? text : "");
  auto node = html_node_new("textarea", class_style, content, 2);
  html_node_set_attr(*node, "name", name);
  html_node_set_attr_int(*node, "rows", rows);
  html_node_set_attr_int(*node, "cols", cols);
  return node;
}

html_ptr html_checkbox_new(const char* class_style, const char* name, const char* text, const char* value,
                           bool checked) {
  // The tagless holder lets the input and its label text travel as one node; the class goes to the
  // input alone.
  auto node = html_node_new(nullptr, nullptr, nullptr, 0);
  auto input = html_node_new("input", class_style, nullptr, 0);
  html_node_set_attr(*input, "type", "checkbox");
  if (name) html_node_set_attr(*input, "name", name);
  if (value) html_node_set_attr(*input, "value", value);
  if (checked) html_node_set_attr(*input, "checked", nullptr);
  html_node_add_child(*node, std::move(input));
  if (text) html_node_add_child(*node, html_raw_new(html_escape(text)));
  return node;
}

html_ptr html_fieldset_new(const char* class_style, const char* legend) {
  auto node = html_node_new("fieldset", class_style, nullptr, 1);
  if (legend) html_node_add_child(*node, html_node_new("legend", nullptr, html_escape(legend), 1));
  return node;
}

// Without a link name the result is the bare image, or null if there is no image either. With
// both, the image is the link's child and comes out before the link text.
html_ptr html_js_link_new(const char* link_name, const char* suffix, const char* image, const char* hover_image,
                          const char* link_text, const std::string& script) {
  html_ptr link;
  if (link_name) {
    link = html_node_new("a", nullptr, link_text ? link_text : "", 1);
    link->flags |= HN_TEXT_AFTER;
    // The script is stored as it is; rendering the href escapes it for HTML and turns its blanks
    // into %20.
    html_node_set_attr(*link, "href", "javascript:" + script);
  }
  if (!image) return link;
  auto img = html_node_new("img", nullptr, nullptr, 0);
  html_node_set_attr(*img, "src", image);
  html_node_set_attr(*img, "border", "0");
  html_node_set_attr(*img, "alt", "");
  if (hover_image && link) {
    // Link name "ok" with suffix "2" gives "ok_img2". The suffix tells images apart when several
    // links share a name.
    std::string img_name = std::string(link_name) + "_img" + (suffix ? suffix : "");
    html_node_set_attr(*img, "name", img_name);
    // Two layers of escaping are needed: the values are escaped here for the JavaScript literal,
    // and the whole attribute for HTML when it is written, which the browser undoes in reverse
    // order.
    auto swap = [&](const char* src) {
      return "btn_set_image('" + js_escape(img_name) + "', '" + js_escape(src) + "')";
    };
    html_node_set_attr(*link, "onmouseover", swap(hover_image));
    html_node_set_attr(*link, "onmouseout", swap(image));
  }
  if (!link) return img;
  html_node_add_child(*link, std::move(img));
  return link;
}

// "E~xit" underlined gives "E<u>x</u>it" and the key 'x'. With several marks the last one sets the
// key, without a mark key_out stays untouched, and "~~" makes the tilde itself the key.
void html_accel_text(std::string_view text, bool underline, safe_string& out, char* key_out) {
  std::string s;
  // The text between the marks is escaped in runs, so that a character
  // reference in it stays whole.
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '~') continue;
    html_escape_to(s, text.substr(plain, i - plain));
    // The next run starts behind the tilde and its character. For a tilde at the very end this
    // lies one past the length, so nothing more is written.
    plain = i + 2;
    if (i + 1 >= text.size()) break;
    char k = text[++i];
    if (key_out) *key_out = k;
    if (underline) s += "<u>";
    html_escape_to(s, std::string_view(&k, 1));
    if (underline) s += "</u>";
  }
  // The test is required, because substr throws when its start lies beyond the length.
  if (plain < text.size()) html_escape_to(s, text.substr(plain));
  out.append(s);
}

std::string html_accel_text(std::string_view text, bool underline, char* key_out) {
  safe_string out(text.size() + 16, 64);
  html_accel_text(text, underline, out, key_out);
  return out.str();
}

// ---------------------------------------------------------------------------
// Table

html_table* html_table_of(const html_node& table) { return static_cast<html_table*>(table.user.get()); }

html_ptr html_table_new(const char* class_style, int rows, int columns) {
  if (rows < 0) rows = 0;
  if (columns < 0) columns = 0;
  auto node = html_node_new("table", class_style, nullptr, 1);
  auto t = std::make_shared<html_table>();
  // Widened before multiplying, so that the product is not computed in int.
  std::size_t n = static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns);
  t->rows = rows;
  t->columns = columns;
  t->rendered_columns = columns;
  // The per-cell vectors run row by row and share the index row * columns + column. A span of 1 is
  // an ordinary cell, and a colspan of 0 later marks a covered position.
  t->cells.assign(n, -1);
  t->classes.resize(n);
  t->widths.assign(n, -1);
  t->heights.assign(n, -1);
  t->colspans.assign(n, 1);
  t->rowspans.assign(n, 1);
  // Two cells share a byte, rounded up: 5 cells take 3 bytes.
  t->nibbles.assign((n + 1) / 2, 0);
  node->user = t;
  node->render = html_table_render;
  return node;
}

void html_table_place_cell(html_node& table, const char* class_style, int row, int column, int width, int height,
                           int colspan, int rowspan, int align, html_ptr node) {
  html_table* t = html_table_of(table);
  // A position outside the table is ignored without a report, and the node passed in is freed on
  // return.
  if (!t || row < 0 || column < 0 || row >= t->rows || column >= t->columns) return;
  int index = row * t->columns + column;
  if (node) {
    // Children are only appended here. Placing a second node at the same position redirects the
    // index, and the earlier child stays owned by the table but is no longer written.
    table.children.push_back(std::move(node));
    t->cells[index] = static_cast<int>(table.children.size()) - 1;
  } else {
    t->cells[index] = -1;
  }
  if (class_style)
    t->classes[index] = class_style;
  else
    t->classes[index].reset();
  if (colspan < 1) colspan = 1;
  if (rowspan < 1) rowspan = 1;
  // Spans are cut at the table's edge: in 4 columns, a colspan of 3 at column 3 becomes 1. The
  // result stays at least 1, as 0 is reserved for covered positions, and at most 255 to fit its
  // byte.
  if (colspan > t->columns - column) colspan = t->columns - column;
  if (colspan > 255) colspan = 255;
  if (rowspan > t->rows - row) rowspan = t->rows - row;
  if (rowspan > 255) rowspan = 255;
  t->colspans[index] = static_cast<std::uint8_t>(colspan);
  t->rowspans[index] = static_cast<std::uint8_t>(rowspan);
  // Every other position of the spanned rectangle is covered (a cell that
  // spans rows and columns covers the positions below and to the right).
  for (int dr = 0; dr < rowspan; ++dr)
    for (int dc = 0; dc < colspan; ++dc)
      if (dr || dc) t->colspans[index + dr * t->columns + dc] = 0;
  // Sizes are held in 16 bits, so values have to stay between -32768 and 32767.
  t->widths[index] = static_cast<std::int16_t>(width);
  t->heights[index] = static_cast<std::int16_t>(height);
  // Index 5 lies in byte 2 with a shift of 4, so alignment 2 is stored there as 0x20 while the low
  // half, belonging to index 4, is kept.
  int shift = (index & 1) * 4;
  t->nibbles[index / 2] =
      static_cast<std::uint8_t>((t->nibbles[index / 2] & ~(0x0f << shift)) | ((align & 0x0f) << shift));
}

bool html_table_cell_covered(const html_node& table, int row, int column) {
  const html_table* t = html_table_of(table);
  // Positions outside the table count as not covered, which lets a caller's search for a free
  // column end at the edge.
  if (!t || row < 0 || column < 0 || row >= t->rows || column >= t->columns) return false;
  int index = row * t->columns + column;
  return t->colspans[index] == 0 || t->rowspans[index] == 0;
}

void html_table_set_empty_class(html_node& table, const char* class_style) {
  // Null or an empty text turns the class for empty cells off.
  if (html_table* t = html_table_of(table)) t->empty_class = class_style ? class_style : "";
}

void html_table_set_nowrap(html_node& table, int mode) {
  if (html_table* t = html_table_of(table)) t->nowrap = mode;
}

void html_table_set_columns(html_node& table, int n) {
  html_table* t = html_table_of(table);
  // Limits how many columns are written; the stored columns stay, so cell indexes keep their
  // meaning and the number can be raised again later.
  if (t && n >= 0 && n <= t->columns) t->rendered_columns = n;
}

void html_table_render(const html_node& node, safe_string& out) {
  // Alignment 6 is binary 0110: the low bits 2 pick "middle" and the high bits 1 pick "right".
  // Value 3 writes the attribute with an empty value.
  static const char* const valign[] = {"top", "bottom", "middle", ""};
  static const char* const halign[] = {"left", "right", "center", ""};
  html_node_open_tag(node, out, false);
  if (const html_table* t = html_table_of(node)) {
    for (int r = 0; r < t->rows; ++r) {
      out.append("\n<tr>");
      for (int c = 0; c < t->rendered_columns; ++c) {
        // The stride is the full column count, even when fewer columns are written.
        int i = r * t->columns + c;
        // A spanned position must not get a td of its own, or the rest of the row would move to
        // the right.
        if (t->colspans[i] == 0 || t->rowspans[i] == 0) continue;
        out.append("\n<td");
        // Mode 0 puts nowrap on all cells and mode 1 on none; bit 2 puts it on the rows after the
        // first, bit 4 on the columns from the third on.
        if (t->nowrap == 0 || ((t->nowrap & 2) && r > 0) || ((t->nowrap & 4) && c > 1)) out.append(" nowrap");
        // An index that no longer fits the children, as after html_node_free_children, is treated
        // as an empty cell.
        const html_node* cell = t->cells[i] >= 0 && t->cells[i] < static_cast<int>(node.children.size())
                                    ? node.children[t->cells[i]].get()
                                    : nullptr;
        if (!cell && !t->empty_class.empty()) append_class_style_attrs(out, t->empty_class);
        std::uint8_t n = t->nibble(i);
        append_plain_attr(out, "valign", valign[n & 3]);
        append_plain_attr(out, "align", halign[(n >> 2) & 3]);
        // A span of 1 is the HTML default and is left out.
        if (t->colspans[i] != 1) append_plain_attr(out, "colspan", std::to_string(t->colspans[i]));
        if (t->rowspans[i] != 1) append_plain_attr(out, "rowspan", std::to_string(t->rowspans[i]));
        if (t->classes[i]) append_class_style_attrs(out, *t->classes[i]);
        append_width(out, "width", t->widths[i]);
        append_width(out, "height", t->heights[i]);
        out.append(">");
        if (cell)
          cell->render(*cell, out);
        else
          out.append("&nbsp;");
        out.append("\n</td>");
      }
      out.append("\n</tr>");
    }
  }
  html_node_close_tag(node, out);
}

}  // namespace nv
