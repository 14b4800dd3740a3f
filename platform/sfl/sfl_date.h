// Dates and times of the kit.
//
// A date is a number yyyymmdd (20071026), a time a number hhmmsscc
// (hours, minutes, seconds, centiseconds: 10262900 for 10:26:29.00).
#pragma once

#include <ctime>
#include <string>
#include <string_view>

// Today's local date and the local time now.
long sfl_today();
long sfl_clock_now();

// Order of the parts of a date text for sfl_text_to_date.
enum sfl_date_order { SFL_DATE_YMD = 1, SFL_DATE_DMY = 2, SFL_DATE_MDY = 3 };

// Reads a date from the first three numbers of the text, separated by any
// non-digits ("2007-10-26",
// "26.10.2007") in the given order; a year below 100 counts from 2000 when
// below 50, else from 1900.  -1 when the text is not a valid date.
long sfl_text_to_date(std::string_view text, int order = SFL_DATE_YMD);
// Reads "hh:mm", "hh:mm:ss" or "hh:mm:ss.cc" (any non-digit separates);
// -1 when the text is not a valid time.
long sfl_text_to_time(std::string_view text);

// Day of the week of a date: 0 = Sunday ... 6 = Saturday; -1 for an invalid date.
int sfl_weekday(long date);
// Whether the date names a real day (month 1-12, day within the month).
bool sfl_date_valid(long date);

// The time in common log format, local time: "26/Oct/2007:10:26:29 +0200".
std::string sfl_clf_time_text(std::time_t when);
std::string sfl_clf_time_text();
