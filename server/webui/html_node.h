// The HTML element tree every page is built as before it is written out in
// one pass, the split of the toolkit's "class@style" texts, builders of
// common elements and the table node that lays cells out in rows and
// columns with spans, sizes and alignment.
//
// A node's text is written unchanged: whoever sets it escapes it. The
// builders below escape the texts they are given.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/core/safe_string.h"

namespace nv {

enum : std::uint8_t {
  HN_TEXT_AFTER = 1,     // the text is written after the children
  HN_END_TAG = 2,        // the node writes an end tag
  HN_NO_SELF_CLOSE = 4,  // an empty node still writes start and end tag
};

struct html_attr {
  std::string name;
  std::optional<std::string> value;  // none: written without value
};

class html_node;
using html_ptr = std::unique_ptr<html_node>;
using html_render_fn = void (*)(const html_node& node, safe_string& out);
using html_free_fn = void (*)(html_node& node);

void html_node_render_default(const html_node& node, safe_string& out);

class html_node {
 public:
  html_node(const char* tag, int kind) : tag(tag), flags(kind_flags(kind)) {}
  html_node(const html_node&) = delete;
  html_node& operator=(const html_node&) = delete;
  ~html_node() {
    children.clear();
    if (free_hook) free_hook(*this);
  }

  // Node kinds: 0 no end tag (void elements, tagless nodes); 1 end tag;
  // 2 end tag and never self-closing. Other values count as 0.
  static std::uint8_t kind_flags(int kind) {
    return kind == 1 ? HN_END_TAG : kind == 2 ? HN_END_TAG | HN_NO_SELF_CLOSE : 0;
  }
  bool has_text() const { return text && !text->empty(); }
  const std::string& text_or_empty() const;
  const html_attr* attr(std::string_view name) const;

  const char* tag;  // a literal, or null for a tagless node
  std::uint8_t flags;
  // Shared by deep copies, so that freeing a copy leaves the original's text.
  std::shared_ptr<const std::string> text;
  std::vector<html_attr> attrs;
  std::vector<html_ptr> children;
  html_render_fn render = html_node_render_default;
  html_free_fn free_hook = nullptr;
  std::shared_ptr<void> user;  // the node owner's record (the table's layout)
};

// html_node_new: the text is copied; a class_style adds class and style.
html_ptr html_node_new(const char* tag, const char* class_style, const char* text, int kind);
inline html_ptr html_node_new(const char* tag, const char* class_style, const std::string& text, int kind) {
  return html_node_new(tag, class_style, text.c_str(), kind);
}
// A tagless node holding markup of our own, written unchanged.
html_ptr html_raw_new(std::string_view markup);
void html_node_set_text(html_node& node, std::string_view text);

bool html_node_set_attr(html_node& node, const char* name, const char* value);
inline bool html_node_set_attr(html_node& node, const char* name, const std::string& value) {
  return html_node_set_attr(node, name, value.c_str());
}
bool html_node_set_attr_int(html_node& node, const char* name, long value);
// Adds the attributes class and style split from a class_style text.
void html_node_set_class_style(html_node& node, const char* class_style);
void html_node_add_child(html_node& node, html_ptr child);
void html_node_prepend_child(html_node& node, html_ptr child);
inline void html_node_set_free_hook(html_node& node, html_free_fn fn) { node.free_hook = fn; }
inline void html_node_set_render(html_node& node, html_render_fn fn) { node.render = fn; }

inline void html_node_render(const html_node& node, safe_string& out) { node.render(node, out); }
std::string html_node_to_string(const html_node& node);
void html_node_render_children(const html_node& node, safe_string& out);
void html_node_open_tag(const html_node& node, safe_string& out, bool self_close);
void html_node_render_attrs(const html_node& node, safe_string& out);
void html_node_close_tag(const html_node& node, safe_string& out);
void html_node_free_children(html_node& node);

// Deep copy: tag, flags, render slot, user record, attributes and children;
// the text is shared; the copy has no free hook.
html_ptr html_node_copy(const html_node& node);

// The attribute value escapes: entities for '"', '&', '<', '>' and the
// apostrophe; in an "href" value a blank is written as %20.
std::string html_escape_attr(std::string_view name, std::string_view value);

// Class before the first '@', style after it (see the Part on class_style).
void class_style_split(const char* text, std::optional<std::string>* class_out, std::optional<std::string>* style_out);

// Builders.
html_ptr html_text_span(const char* class_style, const char* text);
inline html_ptr html_text_span(const char* class_style, const std::string& text) {
  return html_text_span(class_style, text.c_str());
}
html_ptr html_hidden_input_new(const char* name, const char* value);
html_ptr html_text_input_new(const char* class_style, const char* name, int size, int maxlength, const char* value,
                             bool password);
html_ptr html_textarea_new(const char* class_style, const char* name, int cols, int rows, const char* text);
html_ptr html_checkbox_new(const char* class_style, const char* name, const char* text, const char* value,
                           bool checked);
html_ptr html_fieldset_new(const char* class_style, const char* legend);
// An "a" with href "javascript:" + script (the script's values already
// escaped for JavaScript), optionally holding an image with hover image.
html_ptr html_js_link_new(const char* link_name, const char* suffix, const char* image, const char* hover_image,
                          const char* link_text, const std::string& script);
// A label text: markup characters escaped, "~x" makes x the access key
// (underlined when asked), a tilde at the end dropped.
void html_accel_text(std::string_view text, bool underline, safe_string& out, char* key_out);
std::string html_accel_text(std::string_view text, bool underline, char* key_out = nullptr);

// Table layout.
struct html_table {
  int rows = 0, columns = 0, rendered_columns = 0;
  std::vector<int> cells;  // index into the table node's children, -1 = none
  std::string empty_class = "emptycell";
  std::vector<std::optional<std::string>> classes;
  std::vector<std::int16_t> widths, heights;
  std::vector<std::uint8_t> colspans, rowspans;
  std::vector<std::uint8_t> nibbles;  // two cells a byte, even index low
  int nowrap = 1;
  std::uint8_t nibble(int index) const {
    return static_cast<std::uint8_t>((nibbles[index / 2] >> ((index & 1) * 4)) & 0x0f);
  }
};

html_ptr html_table_new(const char* class_style, int rows, int columns);
html_table* html_table_of(const html_node& table);
// Width and height: -1 none, -100 "100%", below -1 that many percent,
// from 0 pixels. Alignment nibble: bits 0-1 vertical (top, bottom, middle,
// none), bits 2-3 horizontal (left, right, center, none).
void html_table_place_cell(html_node& table, const char* class_style, int row, int column, int width, int height,
                           int colspan, int rowspan, int align, html_ptr node);
// True when a cell placed before spans over the position.
bool html_table_cell_covered(const html_node& table, int row, int column);
void html_table_set_empty_class(html_node& table, const char* class_style);
void html_table_set_nowrap(html_node& table, int mode);
void html_table_set_columns(html_node& table, int n);
void html_table_render(const html_node& node, safe_string& out);

}  // namespace nv
