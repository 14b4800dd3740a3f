#include "server/webapps/bill/bill_chart.h"

#include <cstdio>
#include <cstdlib>

#include "server/webui/html_escape.h"

namespace nv {

html_ptr bill_chart_render(const bill_chart& chart, int width) {
  double top = 0;
  for (const bill_bar& b : chart.bars)
    if (b.length > top) top = b.length;
  std::string out = "<table class=\"barchart\" cellspacing=\"0\" cellpadding=\"1\">";
  for (const bill_bar& b : chart.bars) {
    out += "<tr";
    if (!b.class_style.empty()) out += " class=\"" + html_escape(b.class_style) + "\"";
    out += "><td class=\"barlabel\">" + html_escape(b.label) + "</td><td class=\"bar\">";
    if (b.length >= 0) {
      const int pixels = top > 0 ? static_cast<int>(b.length / top * width + 0.5) : 0;
      const std::string& colour = b.colour.empty() ? chart.colour : b.colour;
      out += "<div style=\"background-color:" + html_escape(colour) + ";width:" + std::to_string(pixels) +
             "px;height:10px\"></div>";
    }
    out += "</td><td class=\"barvalue\">" + html_escape(b.value_text) + "</td></tr>";
  }
  out += "</table>";
  return html_raw_new(out);
}

std::vector<std::string> bill_month_keys(const std::string& first, const std::string& last) {
  std::vector<std::string> out;
  int y = std::atoi(first.c_str()), m = first.size() >= 7 ? std::atoi(first.c_str() + 5) : 1;
  const int ly = std::atoi(last.c_str()), lm = last.size() >= 7 ? std::atoi(last.c_str() + 5) : 1;
  for (int guard = 0; (y < ly || (y == ly && m <= lm)) && guard < 1200; ++guard) {
    char key[16];
    std::snprintf(key, sizeof key, "%.4i-%.2i", y, m);
    out.push_back(key);
    if (++m > 12) {
      m = 1;
      ++y;
    }
  }
  return out;
}

std::string bill_month_label(const std::string& key, const char* (*text)(const char*)) {
  const int m = key.size() >= 7 ? std::atoi(key.c_str() + 5) : 0;
  if (m < 1 || m > 12) return key;
  const std::string name = text(("month_" + std::to_string(m)).c_str());
  return name.substr(0, 3);
}

int bill_days_in_month(const std::string& key) {
  const int y = std::atoi(key.c_str());
  const int m = key.size() >= 7 ? std::atoi(key.c_str() + 5) : 1;
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
  return m >= 1 && m <= 12 ? days[m - 1] : 31;
}

}  // namespace nv
