/*
 * Reads, checks and builds the kit's numeric dates and times and writes log timestamps. Both text
 * readers collect runs of digits with numbers_of and then judge the values; the date reader ends
 * in sfl_date_valid, which sfl_weekday also asks before it computes. The functions for the current
 * date and time share local_now, which splits the system clock into local time.
 */
#include "platform/sfl/sfl_date.h"

#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// A century year is a leap year only when 400 divides it: 2000 is one, 1900 is not.
bool leap_year(long year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month indexes the table, so it must be 1 to 12; sfl_date_valid checks that before it calls.
int days_in_month(long year, long month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && leap_year(year)) return 29;
    return days[month - 1];
}

// The first `limit` runs of digits of a text (a run of more than 9 digits
// sets *too_long).
std::vector<long> numbers_of(std::string_view text, std::size_t limit, bool* too_long) {
    std::vector<long> numbers;
    std::size_t i = 0;
    *too_long = false;
    while (i < text.size()) {
        if (text[i] < '0' || text[i] > '9') {
            ++i;
            continue;
        }
        long value = 0;
        std::size_t digits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            // Digits after the ninth are skipped, so the value cannot overflow; the flag then
            // makes the callers refuse the text.
            if (++digits > 9) *too_long = true;
            else value = value * 10 + (text[i] - '0');
            ++i;
        }
        numbers.push_back(value);
        if (numbers.size() == limit) break;  // what follows is not read
    }
    return numbers;
}

struct tm local_now(long* centiseconds) {
    struct timeval now {};
    gettimeofday(&now, nullptr);
    struct tm parts {};
    time_t seconds = now.tv_sec;
    localtime_r(&seconds, &parts);
    // Microseconds become hundredths: 290000 gives 29.
    if (centiseconds) *centiseconds = now.tv_usec / 10000;
    return parts;
}

}  // namespace

long sfl_today() {
    struct tm parts = local_now(nullptr);
    // tm_year counts from 1900 and tm_mon from 0, so 107, 9 and 26 give 20071026.
    return (parts.tm_year + 1900L) * 10000 + (parts.tm_mon + 1) * 100 + parts.tm_mday;
}

long sfl_clock_now() {
    long centiseconds = 0;
    struct tm parts = local_now(&centiseconds);
    return parts.tm_hour * 1000000L + parts.tm_min * 10000L + parts.tm_sec * 100L + centiseconds;
}

bool sfl_date_valid(long date) {
    if (date <= 0) return false;
    long year = date / 10000, month = date / 100 % 100, day = date % 100;
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
    return day <= days_in_month(year, month);
}

long sfl_text_to_date(std::string_view text, int order) {
    bool too_long = false;
    std::vector<long> parts = numbers_of(text, 3, &too_long);
    if (too_long || parts.size() != 3) return -1;
    long year, month, day;
    switch (order) {
        case SFL_DATE_YMD:
            year = parts[0];
            month = parts[1];
            day = parts[2];
            break;
        case SFL_DATE_DMY:
            day = parts[0];
            month = parts[1];
            year = parts[2];
            break;
        case SFL_DATE_MDY:
            month = parts[0];
            day = parts[1];
            year = parts[2];
            break;
        default: return -1;
    }
    // 49 becomes 2049 and 50 becomes 1950.
    if (year < 100) year += year < 50 ? 2000 : 1900;
    long date = year * 10000 + month * 100 + day;
    return sfl_date_valid(date) ? date : -1;
}

long sfl_text_to_time(std::string_view text) {
    bool too_long = false;
    std::vector<long> parts = numbers_of(text, 4, &too_long);
    // Hours and minutes are required, the rest counts as 0: "10:26" gives 10260000.
    if (too_long || parts.size() < 2) return -1;
    long hours = parts[0], minutes = parts[1];
    long seconds = parts.size() > 2 ? parts[2] : 0;
    long centiseconds = parts.size() > 3 ? parts[3] : 0;
    if (hours > 23 || minutes > 59 || seconds > 59 || centiseconds > 99) return -1;
    return hours * 1000000 + minutes * 10000 + seconds * 100 + centiseconds;
}

int sfl_weekday(long date) {
    if (!sfl_date_valid(date)) return -1;
    long year = date / 10000, month = date / 100 % 100, day = date % 100;
    // Sakamoto's method: 0 = Sunday.
    static const int offsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    // January and February count with the year before, so this year's leap day shifts only the
    // dates from March on.
    if (month < 3) year -= 1;
    // For 20071026: 2007 + 501 - 20 + 5 + 6 + 26 = 2525, and 2525 % 7 = 5, a Friday.
    return static_cast<int>((year + year / 4 - year / 100 + year / 400 + offsets[month - 1] + day) %
                            7);
}

std::string sfl_clf_time_text(std::time_t when) {
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm parts {};
    localtime_r(&when, &parts);
    long offset = parts.tm_gmtoff / 60;
    char sign = offset < 0 ? '-' : '+';
    // The sign is split off first so that hours and minutes print without one: -210 minutes gives
    // "-0330".
    offset = std::labs(offset);
    char text[64];
    std::snprintf(text, sizeof text, "%02d/%s/%04d:%02d:%02d:%02d %c%02ld%02ld", parts.tm_mday,
                  months[parts.tm_mon], parts.tm_year + 1900, parts.tm_hour, parts.tm_min,
                  parts.tm_sec, sign, offset / 60, offset % 60);
    return text;
}

std::string sfl_clf_time_text() { return sfl_clf_time_text(std::time(nullptr)); }
