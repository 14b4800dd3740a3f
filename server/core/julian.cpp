/*
 * Converts between Gregorian dates and day numbers with integer arithmetic alone, counting years
 * from March so that a leap day falls at the end of its year.
 */
#include "server/core/julian.h"

#include <ctime>

namespace nv {

long date_to_julian(int year, int month, int day) {
  long y = year < 100 ? year + 1900 : year;
  if (month < 3) --y;
  long c = y / 100;
  long ya = y % 100;
  // For 1 January 2000 the year is already 1999, so the terms are 693960 + 1 + 306 + 36159 +
  // 1721119 = 2451545.
  return c * 146097 / 4 + day + ((month < 3 ? 1836 : 0) + 153L * month - 457) / 5 + (ya * 1461) / 4 + 1721119;
}

void julian_to_date(long julian, int& year, int& month, int& day) {
  // Inverse of date_to_julian (March-based year).
  long j = julian - 1721119;
  long c = (4 * j - 1) / 146097;
  j = 4 * j - 1 - 146097 * c;
  long d = j / 4;
  j = (4 * d + 3) / 1461;
  d = 4 * d + 3 - 1461 * j;
  d = (d + 4) / 4;
  long m = (5 * d - 3) / 153;
  d = 5 * d - 3 - 153 * m;
  d = (d + 5) / 5;
  long y = 100 * c + j;
  if (m < 10) {
    m += 3;
  } else {
    // January and February come out as months 10 and 11 of the March-based year, hence the next
    // calendar year.
    m -= 9;
    ++y;
  }
  year = static_cast<int>(y);
  month = static_cast<int>(m);
  day = static_cast<int>(d);
}

int julian_to_year(long julian) {
  int y, m, d;
  julian_to_date(julian, y, m, d);
  return y;
}

long julian_today() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return date_to_julian(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

}  // namespace nv
