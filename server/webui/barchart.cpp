/*
 * Draws a bar chart widget and passes clicks on its labels to a page callback. Bars are appended
 * one at a time, and each addition may raise the chart's maximum; rendering then scales every bar
 * against that final maximum and draws it as a small nested table of coloured and empty cells.
 * With a click callback set, each label becomes a link that submits the bar's key under the
 * chart's name, a hidden input in the form carries it, and the store hook looks the key up before
 * calling back. Bars and callback must therefore be in place before the chart is rendered.
 */
#include "server/webui/barchart.h"

#include <cmath>
#include <cstdio>

#include "server/webui/html_escape.h"
#include "server/webui/vtable.h"
#include "server/webui/web_form.h"

namespace nv {

namespace {

visual_barchart* as_chart(visual_object* w) { return dynamic_cast<visual_barchart*>(w); }

// Scans in insertion order, so with duplicate keys the first bar wins. The pointer leads into the
// vector and is valid only until the next bar is added.
const barchart_bar* find_bar(const visual_barchart* c, const char* key) {
  for (const barchart_bar& b : c->bars)
    if (b.key == key) return &b;
  return nullptr;
}

// A click names a bar by its key; keys that are not the chart's are ignored.
int barchart_store(visual_object* w, const char* t) {
  visual_barchart* c = as_chart(w);
  // The hidden input is rendered with an empty value, so an empty text means that no label was
  // clicked. A bar with an empty key can therefore never report a click.
  if (!c || !c->click || !t || !*t || !find_bar(c, t)) return 0;
  return c->click(w->form ? w->form->nav : nullptr, t);
}

// Negative sizes are percentages: -50 gives "50%" with percent_sign set and "50" without it, while
// 300 gives "300" in both cases.
std::string size_text(int v, bool percent_sign) {
  return v < 0 ? std::to_string(-v) + (percent_sign ? "%" : "") : std::to_string(v);
}

html_ptr bar_label(const visual_barchart* c, const barchart_bar& b) {
  if (!c->click) return html_text_span(nullptr, b.label.c_str());
  auto a = html_node_new("a", nullptr, html_escape(b.label), 1);
  // Name and key land inside quoted script strings, so they need js_escape; the visible label is
  // HTML-escaped instead.
  html_node_set_attr(*a, "href", "javascript:do_submit('" + js_escape(c->name) + "', '" + js_escape(b.key) + "')");
  return a;
}

// Markup of our own around the bar's escaped colour and value text.
std::string horizontal_fill(int p, const barchart_bar& b) {
  // Two cells side by side share the width: p = 30 gives a coloured cell of 30% and an empty one
  // of 70%. The renderer handles p = 0 itself and does not call this.
  return "<table cellpadding=\"0\" cellspacing=\"0\" width=\"100%\"><tr><td width=\"" + std::to_string(p) +
         "%\" bgcolor=\"" + html_escape(b.colour) + "\">&nbsp;</td><td width=\"" + std::to_string(100 - p) +
         "%\">&nbsp;</td></tr></table>";
}

// The empty part comes first, so the coloured part stands at the bottom and the bar grows upwards.
// The value text is the cell's title, which keeps it available when the value row is hidden.
std::string vertical_fill(int p, const barchart_bar& b) {
  return "<table cellpadding=\"0\" cellspacing=\"0\" style=\"height:100%\" width=\"100%\"><tr><td height=\"" +
         std::to_string(100 - p) + "%\"></td></tr><tr><td title=\"" + html_escape(b.value_text) + "\" height=\"" +
         std::to_string(p) + "%\" bgcolor=\"" + html_escape(b.colour) + "\"></td></tr></table>";
}

bool hidden_input_pending(const web_form* form, const std::string& name) {
  for (const html_ptr& n : form->form_nodes) {
    const html_attr* a = n ? n->attr("name") : nullptr;
    if (a && a->value && *a->value == name) return true;
  }
  return false;
}

html_ptr barchart_render(visual_object* w) {
  visual_barchart* c = as_chart(w);
  if (!c) return nullptr;
  web_form* form = w->form;
  // One hidden input per chart: ajax replies never carry the form's nodes,
  // so the input of the full page stays.
  if (c->click && form && !form->ajax_running && !hidden_input_pending(form, w->name))
    form_add_form_node(form, html_hidden_input_new(w->name.c_str(), ""));
  int n = static_cast<int>(c->bars.size());
  html_ptr table;
  if (c->horizontal) {
    // A table needs a row even when the chart has no bars, hence the minimum of 1; the vertical
    // branch does the same with its columns.
    table = html_table_new(w->class_style_c(), n > 0 ? n : 1, 3);
    html_node_set_attr(*table, "width", size_text(c->size, true));
  } else {
    std::string cs = w->class_style ? *w->class_style : "";
    // An '@' divides the class from the inline style. "chart" becomes "chart@height:200px", while
    // "chart@color:red" already has a style part and is continued with a semicolon.
    cs += cs.find('@') == std::string::npos ? "@" : ";";
    cs += c->size < 0 ? "height:" + std::to_string(-c->size) + "%" : "height:" + std::to_string(c->size) + "px";
    table = html_table_new(cs.c_str(), c->values_hidden ? 2 : 3, n > 0 ? n : 1);
  }
  html_table_set_nowrap(*table, 0);
  html_node_set_attr(*table, "cellpadding", "0");
  for (int i = 0; i < n; ++i) {
    const barchart_bar& b = c->bars[static_cast<std::size_t>(i)];
    // Scaled only now, because a later bar may have raised the maximum after this one was added.
    int p = barchart_fill_percent(b.value, c->maximum);
    if (c->horizontal) {
      html_table_place_cell(*table, b.class_style, i, 0, -1, -1, 1, 1, 2, bar_label(c, b));
      html_table_place_cell(*table, b.class_style, i, 1, -1, -1, 1, 1, 6,
                            html_text_span(nullptr, b.value_text.c_str()));
      // The length is passed before the thickness here and after it in the vertical branch, since
      // a bar's length runs across in one and down in the other.
      html_table_place_cell(*table, nullptr, i, 2, c->length_size, c->thickness_size, 1, 1, 2,
                            html_raw_new(p == 0 ? "&nbsp;" : horizontal_fill(p, b)));
    } else {
      html_table_place_cell(*table, nullptr, 0, i, c->thickness_size, c->length_size, 1, 1, 1,
                            html_raw_new(p == 0 ? "&nbsp;" : vertical_fill(p, b)));
      // The label takes the row after the last one used: row 1 when the values are hidden, row 2
      // when they are shown.
      int row = 1;
      if (!c->values_hidden)
        html_table_place_cell(*table, b.class_style, row++, i, -1, -1, 1, 1, 6,
                              html_text_span(nullptr, b.value_text.c_str()));
      html_table_place_cell(*table, b.class_style, row, i, -1, -1, 1, 1, 10, bar_label(c, b));
    }
  }
  return table;
}

}  // namespace

int barchart_fill_percent(double value, double maximum) {
  // The negated comparisons also catch NaN, for which every comparison is false.
  if (!(value > 0) || !(maximum > 0)) return 0;
  double p = std::floor(value * 100 / maximum);
  // An infinite value is left out of the maximum by visual_barchart_add_bar and ends here at 100.
  // Fractions are dropped, so 1 of 3 gives 33 and 1 of 500 gives 0, drawn like an empty bar.
  return p > 100 ? 100 : static_cast<int>(p);
}

visual_barchart* visual_barchart_new(web_form* form, const char* class_style, int horizontal, int size, int length_size,
                                     int thickness_size) {
  auto c = std::make_unique<visual_barchart>();
  c->horizontal = horizontal;
  c->size = size;
  c->length_size = length_size;
  c->thickness_size = thickness_size;
  return visual_init(std::move(c), nullptr, form, class_style, nullptr, barchart_store, barchart_render);
}

int visual_barchart_add_bar(visual_object* chart, const char* key, const char* label, const char* value_text,
                            double value, const char* colour, const char* class_style) {
  visual_barchart* c = as_chart(chart);
  if (!c) return 0;
  barchart_bar b;
  b.key = key ? key : "";
  b.label = label ? label : "";
  b.value_text = value_text ? value_text : "";
  b.colour = colour ? colour : "";
  b.class_style = class_style;
  b.value = value;
  // Absolute values set the scale: after 40 and -80 the maximum is 80, so the first bar fills 50%
  // and the negative one stays empty. Infinity and NaN are skipped, as they would spoil the scale
  // for all bars.
  if (std::isfinite(value) && std::fabs(value) > c->maximum) c->maximum = std::fabs(value);
  c->bars.push_back(std::move(b));
  return static_cast<int>(c->bars.size());
}

// The callback also decides the markup: without it the labels are plain text and no hidden input
// is added.
void visual_barchart_set_click(visual_object* chart, barchart_click_fn fn) {
  if (visual_barchart* c = as_chart(chart)) c->click = fn;
}

// Read only when rendering vertical bars; horizontal charts show their value column regardless.
void visual_barchart_set_values_hidden(visual_object* chart, int hidden) {
  if (visual_barchart* c = as_chart(chart)) c->values_hidden = hidden;
}

}  // namespace nv
