// A horizontal bar chart of the call-charge statistics, written as HTML:
// one line per bar with its label, the bar scaled to the largest value and
// the value text (shown as given, e.g. "12.30" or "0.0").
#pragma once

#include <string>
#include <vector>

#include "server/webui/html_node.h"

namespace nv {

struct bill_bar {
  std::string label;
  std::string value_text;
  double length = 0;       // negative: no bar (a sum line)
  std::string class_style;  // of the line ("textb" for the sum)
  std::string colour;       // the bar's colour, else the chart's
};

struct bill_chart {
  std::vector<bill_bar> bars;
  std::string colour = "yellow";
};

// The chart with bars up to width pixels long; every text is escaped.
html_ptr bill_chart_render(const bill_chart& chart, int width);

// Every month "yyyy-mm" from first to last.
std::vector<std::string> bill_month_keys(const std::string& first, const std::string& last);
// The first three characters of the month's name (text keys "month_1" to
// "month_12" of the lookup).
std::string bill_month_label(const std::string& key, const char* (*text)(const char*));
// Days of the month "yyyy-mm".
int bill_days_in_month(const std::string& key);

}  // namespace nv
