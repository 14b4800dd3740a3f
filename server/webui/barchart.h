// The bar chart: horizontal or vertical bars drawn as nested HTML tables,
// optionally clickable (a click on a bar's label posts the bar's key to a
// page callback).
#pragma once

#include <string>
#include <vector>

#include "server/webui/visual_object.h"

namespace nv {

struct navigator;

using barchart_click_fn = int (*)(navigator* nav, const char* key);

struct barchart_bar {
  std::string label, value_text, colour, key;
  const char* class_style = nullptr;  // not copied
  double value = 0;
};

class visual_barchart : public visual_object {
 public:
  std::vector<barchart_bar> bars;
  double maximum = 0;  // the largest absolute value of the bars
  int horizontal = 0;
  int size = 0;  // table width (horizontal) or height (vertical); negative = percent
  int length_size = -1, thickness_size = -1;
  int values_hidden = 1;
  barchart_click_fn click = nullptr;
};

visual_barchart* visual_barchart_new(web_form* form, const char* class_style, int horizontal, int size, int length_size,
                                     int thickness_size);
// The new bar count (0 for a null widget).
int visual_barchart_add_bar(visual_object* chart, const char* key, const char* label, const char* value_text,
                            double value, const char* colour, const char* class_style);
void visual_barchart_set_click(visual_object* chart, barchart_click_fn fn);
// Shows (0) or hides the value row of vertical bars.
void visual_barchart_set_values_hidden(visual_object* chart, int hidden);
// A bar's fill percentage: 0 for values of 0 or below (zero-width bars)
// and for a maximum of 0, else the integer part of value x 100 / maximum.
int barchart_fill_percent(double value, double maximum);

}  // namespace nv
