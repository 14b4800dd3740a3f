/*
 * Does calendar arithmetic on "yyyy-mm" text, taking the year from the start and the month from
 * offset 5; no state is kept between calls.
 */
#include "server/webapps/bill/bill_chart.h"

#include <cstdio>
#include <cstdlib>

namespace nv {

std::vector<std::string> bill_month_keys(const std::string& first, const std::string& last) {
  std::vector<std::string> out;
  // A bound shorter than seven characters counts as January of its year.
  int y = std::atoi(first.c_str()), m = first.size() >= 7 ? std::atoi(first.c_str() + 5) : 1;
  const int ly = std::atoi(last.c_str()), lm = last.size() >= 7 ? std::atoi(last.c_str() + 5) : 1;
  // Empty when first lies after last; the guard stops at 1200 months, however far apart the years
  // are.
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
  // Without a valid month the key itself becomes the label, with no text lookup.
  if (m < 1 || m > 12) return key;
  const std::string name = text(("month_" + std::to_string(m)).c_str());
  return name.substr(0, 3);
}

int bill_days_in_month(const std::string& key) {
  const int y = std::atoi(key.c_str());
  const int m = key.size() >= 7 ? std::atoi(key.c_str() + 5) : 1;
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian leap rule: 2000 gives 29, 1900 falls through to 28.
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
  return m >= 1 && m <= 12 ? days[m - 1] : 31;
}

}  // namespace nv
