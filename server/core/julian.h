// Julian day numbers (1 January 2000 is 2451545).
#pragma once

namespace nv {

// A year below 100 gets 1900 added.
long date_to_julian(int year, int month, int day);
void julian_to_date(long julian, int& year, int& month, int& day);
int julian_to_year(long julian);
long julian_today();  // local date

}  // namespace nv
