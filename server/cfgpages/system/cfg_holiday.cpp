// The holiday page is a grid (not a table) of two calendars side by side:
// a year select and tool buttons spanning each calendar's columns, then a
// row per entry with both calendars' from, to and name; it stays built by
// hand, as does the upload dialog.
#include "server/cfgpages/system/cfg_holiday.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <vector>

#include "server/cfgpages/cfg_page_frame.h"
#include "server/cfgpages/cfg_value_kind.h"
#include "server/core/charset.h"
#include "server/core/lang_file.h"
#include "server/core/session_manager.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_texts.h"
#include "server/webui/button.h"
#include "server/webui/dateedit.h"
#include "server/webui/grid.h"
#include "server/webui/special.h"
#include "server/webui/web_form.h"

using namespace nv;

namespace {

// ---- dates as day numbers (days since 1970-01-01, proleptic Gregorian)

long long days_from_civil(int y, int m, int d) {
    // Counts years from March, so that a leap day falls at the end of the year and the month
    // formula needs no leap case. For 2000-03-01 the era is 5 and the day within it 0, which gives
    // 5 * 146097 - 719468 = 11017.
    y -= m <= 2;
    // An era is 400 years or 146097 days, after which the calendar repeats. The -399 makes the
    // division round down for negative years too.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = static_cast<int>(y - era * 400);
    // 153 days make up five months from March on, so the formula gives the days before month m: 0
    // for March, 31 for April, 61 for May.
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

struct civil {
    int year, month, day;
};

// The inverse of days_from_civil: 11017 + 719468 = 730485 is era 5 with day 0, hence March 1st of
// 2000. The two must be changed together, as the import and export convert back and forth.
civil civil_from_days(long long z) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const int doe = static_cast<int>(z - era * 146097);
    // Takes the leap days out before dividing by 365. On the last day of an era, 146096, this is
    // 146096 - 100 + 4 - 1 = 145999, and the year stays 399 instead of reaching 400.
    const int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int mp = (5 * doy + 2) / 153;
    const int d = doy - (153 * mp + 2) / 5 + 1;
    // Month 0 is March here, so 0 to 9 become March to December and 10 and 11 become January and
    // February, which belong to the next civil year; the return line adds that year.
    const int m = mp + (mp < 10 ? 3 : -9);
    return {static_cast<int>(yoe + era * 400) + (m <= 2), m, d};
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month is checked before it indexes the table. 29 February passes for 2024 and fails for
// 2023; the year itself is not limited.
bool valid_date(int y, int m, int d) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12 || d < 1)
        return false;
    return d <= days[m - 1] + (m == 2 && leap(y) ? 1 : 0);
}

// The year of a calendar is one byte counted from 2000 and capped at 99, so 24 gives 2024 and 120
// gives 2099. Entries hold no year of their own, so every date of the calendar takes this one.
int calendar_year(const cfg_pool* pool, int c) {
    uint8_t y = 0;
    cfgp_get_byte(pool, 1, 12 + c, 0, y, 0);
    return 2000 + std::min<int>(y, 99);
}

// The members stand in the order of the four stored bytes, which entry_of relies on. A from_month
// of 0 marks an entry without a date, a to_month of 0 one without an end date.
struct entry {
    uint8_t from_day = 0, from_month = 0, to_day = 0, to_month = 0;
};

entry entry_of(const cfg_pool* pool, int c, int i) {
    // Zeroed first, so bytes that the read does not fill count as no date.
    uint8_t b[4] = {};
    cfgp_get_bytes(pool, HOLIDAY_MODULE, c, i, b, 4);
    return {b[0], b[1], b[2], b[3]};
}

// The name lies in the record's extra bytes, apart from the four date bytes. The length limit
// keeps the read inside them when no zero byte ends the text; a missing record or one without
// extra bytes gives an empty name.
std::string name_of(const cfg_pool* pool, int c, int i) {
    const cfg_data* e = cfgp_find(pool, i, HOLIDAY_MODULE, c);
    if (!e || !e->extra || !e->extra_length)
        return {};
    const char* t = reinterpret_cast<const char*>(e->extra);
    return std::string(t, strnlen(t, e->extra_length));
}

// Sets the name (cut to its length) with its NUL; 1 when it changed.
int name_set(cfg_pool* pool, int c, int i, const std::string& text) {
    cfg_data* e = cfgp_find(pool, i, HOLIDAY_MODULE, c);
    // Records flagged CFG_OUTSIDE are refused here, and the import does not count them as free
    // either.
    if (!e || (e->flags & CFG_OUTSIDE))
        return 0;
    const std::string name = text.substr(0, HOLIDAY_NAME_LENGTH);
    // An equal name counts as unchanged only if extra bytes exist. The first empty name set on a
    // record without any therefore stores a single zero byte and reports a change.
    if (name == name_of(pool, c, i) && e->extra_length)
        return 0;
    if (!cfgp_element_set_extra(pool, e, name.c_str(), static_cast<int>(name.size()) + 1))
        return 0;
    e->flags = static_cast<uint8_t>((e->flags | CFG_CHANGED) & ~CFG_OUTSIDE);
    return 1;
}

// A negative count is treated as no entries, so the loops over it do not run.
int entries_of(const cfg_pool* pool) { return std::max(0, pbx_count(pool, "#holiday")); }

}  // namespace

// ---------------------------------------------------------------------------
// Cells and buttons

void holiday_cell_get(cfg_binding_sub* b, void* out, size_t size) {
    // Sub 0 is the from date, 1 the to date and 2 the name; the element is the calendar and the
    // index the entry. Dates are given as one number yyyymmdd with the calendar's year, so 24
    // December in 2024 becomes 20241224.
    if (!b || !out || b->sub < 0)
        return;
    if (b->sub == 2) {
        *static_cast<bound_text*>(out) = name_of(b->pool, b->element, b->index);
        return;
    }
    const entry e = entry_of(b->pool, b->element, b->index);
    const int month = b->sub == 0 ? e.from_month : e.to_month;
    const int day = b->sub == 0 ? e.from_day : e.to_day;
    // A month of 0 gives the date 0, so an empty entry does not show up as a day in the calendar's
    // year.
    const int32_t date = month ? calendar_year(b->pool, b->element) * 10000 + month * 100 + day : 0;
    // The size tells whether the caller has room for two numbers; the second is set to 0 because a
    // cell holds a single day.
    if (size == BIND_SIZE_PAIR) {
        static_cast<int32_t*>(out)[0] = date;
        static_cast<int32_t*>(out)[1] = 0;
    } else {
        *static_cast<int*>(out) = date;
    }
}

// The counterpart of holiday_cell_get, except that a name comes in as zero-terminated text while
// the getter fills a bound_text. Just two calendars exist, so a higher element is refused.
int holiday_cell_set(cfg_binding_sub* b, const void* value, size_t size) {
    if (!b || !b->pool || !value || b->sub < 0 || b->sub > 2 || b->element > 1)
        return 0;
    if (b->sub == 2)
        return name_set(b->pool, b->element, b->index, static_cast<const char*>(value));
    const int32_t date =
        size == BIND_SIZE_PAIR ? static_cast<const int32_t*>(value)[0] : *static_cast<const int*>(value);
    // Reads the stored entry first, because from and to share one four-byte record and the half
    // that is not edited must survive.
    entry e = entry_of(b->pool, b->element, b->index);
    // Drops the year: 20241224 % 10000 = 1224, which splits into month 12 and day 24. A date of 0
    // gives month 0 and day 0 and so clears this half.
    const auto month = static_cast<uint8_t>(date % 10000 / 100), day = static_cast<uint8_t>(date % 100);
    if (b->sub == 0) {
        e.from_month = month;
        e.from_day = day;
    } else {
        e.to_month = month;
        e.to_day = day;
    }
    const uint8_t bytes[4] = {e.from_day, e.from_month, e.to_day, e.to_month};
    return cfgp_set_bytes(b->pool, HOLIDAY_MODULE, b->element, b->index, bytes, 4, 0);
}

// Lists the values 0 to 99 with the labels 2000 to 2099; the value is what the calendar's year
// byte holds. In lookup mode it labels the given value or refuses one outside that range.
int holiday_year_list(visual_item* item, void*, void*) {
    if (item->counter == ITEM_LOOKUP) {
        if (item->value < 0 || item->value > 99)
            return 0;
        visual_item_format_label(item, "%i", 2000 + item->value);
        return 1;
    }
    const int n = ++item->counter;
    if (n > 99)
        return 0;
    item->value = n;
    visual_item_format_label(item, "%i", 2000 + n);
    return 1;
}

namespace {

// Takes the lowest bit alone, so the result is 0 or 1 whatever the pointer holds.
int calendar_of(void* user) { return static_cast<int>(reinterpret_cast<uintptr_t>(user) & 1); }
// Packs a plain number into the click argument. Besides calendar numbers it carries the row count
// of the More rows button, which more_rows_click reads back in full rather than through
// calendar_of.
void* user_of(int c) { return reinterpret_cast<void*>(static_cast<uintptr_t>(c)); }
constexpr const char* result_var = "ics_ul_result";

}  // namespace

// Runs on the way to the upload dialog. Removing the last result makes that page show its upload
// form, since a leftover result would be displayed instead.
void holiday_calendar_pick(navigator* nav, void* user) {
    navigator_set_var(nav, "cal_nr", std::to_string(calendar_of(user)));
    nav->variables.remove(result_var);
}

// Empties dates and names of one calendar; its year stays as set.
void holiday_calendar_clear(navigator* nav, void* user) {
    cfg_pool* pool = cfg_nav_pool(nav);
    const int c = calendar_of(user);
    static const uint8_t zero[4] = {};
    for (int i = 0, n = entries_of(pool); i < n; ++i) {
        cfgp_set_bytes(pool, HOLIDAY_MODULE, c, i, zero, 4, 0);
        name_set(pool, c, i, "");
    }
}

// ---------------------------------------------------------------------------
// The iCalendar file

namespace {

std::string ymd(const civil& d) {
    char t[16];
    std::snprintf(t, sizeof t, "%04i%02i%02i", d.year, d.month, d.day);
    return t;
}

// Puts a backslash before the characters that have a meaning in iCalendar text, so "Mo, Tu"
// becomes "Mo\, Tu". A line break is written as a backslash and n, and a carriage return is
// dropped.
std::string ics_escape(const std::string& text) {
    std::string out;
    for (char ch : text) {
        if (ch == '\\' || ch == ';' || ch == ',')
            out += '\\', out += ch;
        else if (ch == '\n')
            out += "\\n";
        else if (ch != '\r')
            out += ch;
    }
    return out;
}

// A content line folded at 75 octets (never inside a UTF-8 character),
// each part ended by CR LF.
void ics_line(std::string& out, const std::string& line) {
    size_t pos = 0;
    size_t room = 75;
    do {
        size_t n = std::min(room, line.size() - pos);
        // Steps back while the next part would begin with a UTF-8 continuation byte. The line must
        // be valid UTF-8, where three steps are the most that can be needed.
        while (n > 0 && pos + n < line.size() && (static_cast<unsigned char>(line[pos + n]) & 0xC0) == 0x80)
            --n;
        if (pos)
            out += ' ';
        out.append(line, pos, n);
        out += "\r\n";
        pos += n;
        // Later parts begin with a space that counts toward the 75 octets, which leaves 74. An
        // ASCII line of 100 octets becomes one part of 75 and one of a space and 25.
        room = 74;
    } while (pos < line.size());
}

}  // namespace

// Writes the dated entries of calendar c as all-day events. The time comes in as a parameter, so
// the function does not read the clock and the same pool and stamp give the same text.
std::string holiday_ics_export(const cfg_pool* pool, int c, long long stamp) {
    std::string out;
    for (const char* l : {"BEGIN:VCALENDAR", "VERSION:2.0", "PRODID:-//olvek//norvia//EN",
                          "X-WR-CALNAME;VALUE=TEXT:PBX Calendar", "METHOD:PUBLISH"})
        ics_line(out, l);
    const int year = calendar_year(pool, c);
    std::tm utc{};
    const auto t = static_cast<std::time_t>(stamp);
    // The stamp is written in UTC, which the Z at its end states; gmtime_r fills the local struct
    // instead of a shared one.
    gmtime_r(&t, &utc);
    char now[80];
    std::snprintf(now, sizeof now, "%04i%02i%02iT%02i%02i%02iZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                  utc.tm_hour, utc.tm_min, utc.tm_sec);
    for (int i = 0, n = entries_of(pool); i < n; ++i) {
        const entry e = entry_of(pool, c, i);
        // The date must exist in the calendar's current year: an entry for 29 February is left out
        // when the year is 2023.
        if (!e.from_month || !valid_date(year, e.from_month, e.from_day))
            continue;
        const long long first = days_from_civil(year, e.from_month, e.from_day);
        // Without a usable end date the event lasts one day, and an end before the start is raised
        // to the start, so the span is at least a day.
        long long last = first;
        if (e.to_month && valid_date(year, e.to_month, e.to_day))
            last = std::max(first, days_from_civil(year, e.to_month, e.to_day));
        ics_line(out, "BEGIN:VEVENT");
        ics_line(out, "UID:norvia-" + std::to_string(i) + "@norvia");
        // The order matters: the stored Latin-9 name becomes UTF-8, then is escaped, and ics_line
        // folds the finished line by its UTF-8 length.
        ics_line(out, "SUMMARY:" + ics_escape(latin9_to_utf8(name_of(pool, c, i))));
        ics_line(out, std::string("DTSTAMP:") + now);
        ics_line(out, "DTSTART;VALUE=DATE:" + ymd(civil_from_days(first)));
        // DTEND names the first day after the event, hence the + 1: 24 to 26 December is written
        // with the end 27 December, and 31 December 2024 with 20250101. Working in day numbers
        // takes care of the month and year change.
        ics_line(out, "DTEND;VALUE=DATE:" + ymd(civil_from_days(last + 1)));
        ics_line(out, "CATEGORY:PBX Holiday");
        ics_line(out, "END:VEVENT");
    }
    ics_line(out, "END:VCALENDAR");
    return out;
}

namespace {

// Year, month and day of "<name>...:yyyymmdd..."; none without them.
std::optional<civil> ics_date(const std::string& line) {
    // Takes the eight characters after the first colon, so "DTSTART;VALUE=DATE:20241224" gives
    // 2024, 12 and 24, and a time after them is ignored. Whether the day exists is not tested
    // here; the import code calls valid_date for that.
    const size_t colon = line.find(':');
    if (colon == std::string::npos || line.size() < colon + 9)
        return std::nullopt;
    for (size_t k = colon + 1; k < colon + 9; ++k)
        if (!std::isdigit(static_cast<unsigned char>(line[k])))
            return std::nullopt;
    // With eight digits ensured above, the number fits an int and splits by division: 20241224 /
    // 10000 = 2024, / 100 % 100 = 12, % 100 = 24.
    const int v = std::atoi(line.substr(colon + 1, 8).c_str());
    return civil{v / 10000, v / 100 % 100, v % 100};
}

// The property name of a content line (before ':' or ';'), upper case.
std::string property_of(const std::string& line) {
    // Stops at the semicolon too, so that parameters do not become part of the name. Without
    // either sign the whole line is the name.
    const size_t end = line.find_first_of(":;");
    std::string name = line.substr(0, end);
    for (char& ch : name)
        ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return name;
}

// Everything after the first colon, including further colons; empty if the line has none.
std::string value_of(const std::string& line) {
    const size_t colon = line.find(':');
    return colon == std::string::npos ? std::string() : line.substr(colon + 1);
}

std::string ics_unescape(const std::string& text) {
    std::string out;
    for (size_t k = 0; k < text.size(); ++k) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (text[k] != '\\' || k + 1 == text.size()) {
            out += text[k];
            continue;
        }
        const char next = text[++k];
        // Undoes ics_escape: n or N after a backslash gives a line break, and another character
        // stands for itself, so "\," becomes a comma.
        out += next == 'n' || next == 'N' ? '\n' : next;
    }
    return out;
}

// The content lines of the file, unfolded.
std::vector<std::string> ics_lines(const std::string& file) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < file.size()) {
        size_t end = file.find('\n', pos);
        if (end == std::string::npos)
            end = file.size();
        std::string line = file.substr(pos, end - pos);
        pos = end + 1;
        // Lines are split at LF and a CR before it is dropped, so files with either line ending
        // are read alike.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // A line that begins with a space or tab continues the one before it, minus that single
        // character. As the very first line it has nothing to join and is kept as a line of its
        // own.
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !lines.empty())
            lines.back() += line.substr(1);
        else
            lines.push_back(line);
    }
    return lines;
}

}  // namespace

// Gives the year as an offset from 2000, so 2024 becomes 24. Without eight digits after the colon
// it returns 0 and leaves the outputs untouched; month and day are not checked against the
// calendar.
int ical_date_parse(const std::string& line, uint8_t* year, int* month, int* day) {
    const std::optional<civil> d = ics_date(line);
    if (!d)
        return 0;
    *year = static_cast<uint8_t>(d->year - 2000);
    *month = d->month;
    *day = d->day;
    return 1;
}

namespace {

// The repetition of an event (its RRULE) as far as the import reads it:
// FREQ (daily, weekly, monthly, yearly), INTERVAL, COUNT, UNTIL, and BY
// parts that only repeat what the start date says (its month, day of the
// month, day of the week); any other part leaves the rule unread.
struct ics_rule {
    // NONE is the starting value, so a rule without a FREQ part ends up unreadable.
    enum freq_t { NONE, DAILY, WEEKLY, MONTHLY, YEARLY } freq = NONE;
    int interval = 1;
    int count = 0;         // 0: no count
    long long until = -1;  // the last day a repetition may start, -1: none
    bool readable = true;
};

// Indexed by the day number modulo 7. 25 December 2024 is day 20082, and 20082 % 7 = 6 gives WE.
const char* const week_days[] = {"TH", "FR", "SA", "SU", "MO", "TU", "WE"};  // day 0 (1970-01-01) a Thursday

// Reads the parts one by one. Once readable is false nothing sets it back, and the import then
// takes the event without repetitions and adds a note.
ics_rule rule_of(const std::string& value, const civil& start) {
    ics_rule r;
    size_t at = 0;
    while (at <= value.size()) {
        size_t end = value.find(';', at);
        if (end == std::string::npos)
            end = value.size();
        const std::string part = value.substr(at, end - at);
        at = end + 1;
        if (part.empty())
            continue;
        const size_t eq = part.find('=');
        std::string key = part.substr(0, eq), v = eq == std::string::npos ? std::string() : part.substr(eq + 1);
        for (char& ch : key)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        for (char& ch : v)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        // At most six digits keeps atoi far from overflowing. Lists such as "1,2" and negative
        // numbers fail this test.
        const bool digits = !v.empty() && v.size() <= 6 && std::all_of(v.begin(), v.end(), [](char ch) {
            return std::isdigit(static_cast<unsigned char>(ch));
        });
        if (key == "FREQ") {
            r.freq = v == "DAILY"     ? ics_rule::DAILY
                     : v == "WEEKLY"  ? ics_rule::WEEKLY
                     : v == "MONTHLY" ? ics_rule::MONTHLY
                     : v == "YEARLY"  ? ics_rule::YEARLY
                                      : ics_rule::NONE;
            r.readable = r.readable && r.freq != ics_rule::NONE;
        } else if (key == "INTERVAL" && digits && std::atoi(v.c_str()) > 0) {
            r.interval = std::atoi(v.c_str());
        } else if (key == "COUNT" && digits && std::atoi(v.c_str()) > 0) {
            r.count = std::atoi(v.c_str());
        } else if (key == "UNTIL") {
            // ics_date looks for a colon, so one is put in front of the bare value.
            const std::optional<civil> d = ics_date(":" + v);
            if (d && valid_date(d->year, d->month, d->day))
                r.until = days_from_civil(d->year, d->month, d->day);
            else
                r.readable = false;
        } else if (key == "BYMONTH") {
            r.readable = r.readable && digits && std::atoi(v.c_str()) == start.month;
        } else if (key == "BYMONTHDAY") {
            r.readable = r.readable && digits && std::atoi(v.c_str()) == start.day;
        } else if (key == "BYDAY") {
            const long long day = days_from_civil(start.year, start.month, start.day);
            // Needs FREQ=WEEKLY to have been read already, so a BYDAY that comes before FREQ makes
            // the rule unreadable. The doubled modulo keeps the index in 0 to 6 for days before
            // 1970.
            r.readable = r.readable && r.freq == ics_rule::WEEKLY && v == week_days[((day % 7) + 7) % 7];
        } else if (key != "WKST") {
            r.readable = false;
        }
    }
    // Catches a rule that has no FREQ part at all, an empty one included.
    if (r.freq == ics_rule::NONE)
        r.readable = false;
    return r;
}

// The days on which the event's repetitions start, up to the last day (a
// day the rule does not give, such as 31 February, is no repetition).
std::vector<long long> repetitions(const civil& start, const ics_rule& r, long long last_day) {
    // Expects a readable rule, since any frequency other than the first three is stepped as
    // yearly. The days come out in ascending order, which lets the loop stop at the first one past
    // a limit.
    std::vector<long long> out;
    int made = 0;
    // The bound ends the loop even if neither the last day nor a count does.
    for (long long k = 0; k < 200000; ++k) {
        long long day;
        if (r.freq == ics_rule::DAILY || r.freq == ics_rule::WEEKLY) {
            day = days_from_civil(start.year, start.month, start.day) +
                  k * r.interval * (r.freq == ics_rule::WEEKLY ? 7 : 1);
        } else {
            // Steps are counted from the start date, not from the previous repetition, so a
            // monthly event on the 31st skips February and is back on 31 March.
            const long long months = r.freq == ics_rule::MONTHLY ? k * r.interval : k * r.interval * 12;
            // Months counted from 0 carry into the year: November is 10, three months on is 13,
            // which gives the next year and 13 % 12 + 1 = 2, February.
            const long long index = start.month - 1 + months;
            const int y = static_cast<int>(start.year + index / 12), m = static_cast<int>(index % 12 + 1);
            if (y > 9999)
                break;
            // A skipped day does not count toward COUNT, because the counter is raised further
            // down, after a day has been added.
            if (!valid_date(y, m, start.day))
                continue;
            day = days_from_civil(y, m, start.day);
        }
        if (day > last_day || (r.until >= 0 && day > r.until))
            break;
        out.push_back(day);
        if (r.count && ++made >= r.count)
            break;
    }
    return out;
}

// The dates of an EXDATE line.
void excluded_dates(const std::string& line, std::vector<long long>& out) {
    // One line may name several days, separated by commas. They are appended to out, so the days
    // of several EXDATE lines add up; parts without a valid date are passed over.
    const std::string v = value_of(line);
    for (size_t at = 0; at < v.size();) {
        size_t end = v.find(',', at);
        if (end == std::string::npos)
            end = v.size();
        const std::optional<civil> d = ics_date(":" + v.substr(at, end - at));
        if (d && valid_date(d->year, d->month, d->day))
            out.push_back(days_from_civil(d->year, d->month, d->day));
        at = end + 1;
    }
}

}  // namespace

// Reads the lines once, gathering the properties of an event between its BEGIN and END, and stores
// the event at its END. Entries that already have a date are left alone; events go into the gaps
// between and after them. Notes tell the user what was left out or altered.
holiday_import_result holiday_ics_import(cfg_pool* pool, int c, const std::string& file) {
    holiday_import_result r;
    const std::vector<std::string> lines = ics_lines(file);
    // Only a calendar file, whole, is read.
    auto first = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return !l.empty(); });
    // The check comes before any write, so a file that was cut off before its END line leaves the
    // calendar unchanged.
    if (first == lines.end() || *first != "BEGIN:VCALENDAR" ||
        std::find(lines.begin(), lines.end(), "END:VCALENDAR") == lines.end())
        return r;
    r.ok = true;
    const int year = calendar_year(pool, c);
    const int n = entries_of(pool);
    // The first and last day of the calendar's year, to which each event is clipped below.
    const long long year_first = days_from_civil(year, 1, 1), year_last = days_from_civil(year, 12, 31);
    auto free_entry = [&](int i) {
        const cfg_data* e = cfgp_find(pool, i, HOLIDAY_MODULE, c);
        // Free means not flagged CFG_OUTSIDE and without a from month. An entry with a name but no
        // date is thus free, and its name is replaced when it is filled.
        return !(e && (e->flags & CFG_OUTSIDE)) && entry_of(pool, c, i).from_month == 0;
    };
    auto next_free = [&](int& cursor) {
        // The cursor is shared by the whole import and moves forward only. It need not be raised
        // after a store, because the filled entry is no longer free.
        while (cursor < n && !free_entry(cursor))
            ++cursor;
        return cursor < n;
    };
    int cursor = 0;
    bool in_event = false;
    int depth = 0;  // components inside the event (alarms)
    std::optional<civil> start, end;
    std::string bad_date;  // the first DTSTART or DTEND line without a valid date
    std::string summary, rule;
    std::vector<long long> excluded;
    auto note = [&](const char* key, const auto&... args) {
        // The number of the current event is the first argument of each note, so the texts must
        // expect it there.
        r.notes.push_back(loc_format(pbx_text_table(), key, r.seen, args...));
    };
    for (const std::string& line : lines) {
        const std::string name = property_of(line);
        if (!in_event) {
            if (name != "BEGIN" || value_of(line) != "VEVENT")
                continue;
            // Counted before the search for a free entry, so the note about a full calendar
            // carries the number of the first event that did not fit.
            ++r.seen;
            if (!next_free(cursor)) {
                note("text_ics_note_full");
                break;  // no free entry: the rest of the file is left
            }
            in_event = true;
            depth = 0;
            // Values left over from the previous event must go, or an event without a DTSTART
            // would take over the earlier date.
            start.reset();
            end.reset();
            bad_date.clear();
            summary.clear();
            rule.clear();
            excluded.clear();
            continue;
        }
        if (name == "BEGIN") {
            ++depth;
            continue;
        }
        // While depth is above 0 an END closes an inner component; only at depth 0 can it close
        // the event.
        if (name == "END" && depth > 0) {
            --depth;
            continue;
        }
        // Properties of inner components are skipped, so an alarm's own SUMMARY does not end up in
        // the event's name.
        if (depth > 0)
            continue;
        if (name == "SUMMARY") {
            summary += ics_unescape(value_of(line));
        } else if (name == "RRULE") {
            rule = value_of(line);
        } else if (name == "EXDATE") {
            excluded_dates(line, excluded);
        } else if (name == "DTSTART" || name == "DTEND") {
            std::optional<civil> d = ics_date(line);
            // Eight digits that are no real day, such as 20240230, are remembered as a bad date. A
            // line without eight digits is passed over, and if it was the DTSTART the event is
            // later noted as having no start.
            if (d && !valid_date(d->year, d->month, d->day)) {
                if (bad_date.empty())
                    bad_date = line;
            } else if (d) {
                (name == "DTSTART" ? start : end) = d;
            }
        } else if (name == "END" && value_of(line) == "VEVENT") {
            // Reset before the checks, since several of them leave by continue and the next BEGIN
            // must still be recognised.
            in_event = false;
            // The PBX holds the name in Latin-9; the notes show it as the
            // file has it.
            const std::string title = utf8_to_latin9(summary);
            const std::string shown = utf8_valid(summary) ? utf8_to_latin9_refs(summary) : title;
            if (!bad_date.empty()) {
                note("text_ics_note_date", shown, bad_date);
                continue;
            }
            if (!start) {
                note("text_ics_note_start", shown);
                continue;
            }
            const long long s = days_from_civil(start->year, start->month, start->day);
            // DTEND is exclusive; without it the event is one day.
            long long last = end ? days_from_civil(end->year, end->month, end->day) - 1 : s;
            // An event that ends on the day it starts would give a last day before its start;
            // raising it makes that a one-day event.
            last = std::max(last, s);
            // Its repetitions within the year, or the event itself.
            std::vector<long long> starts{s};
            if (!rule.empty()) {
                // The repetitions are built from the event's start, even years back, up to the end
                // of the calendar's year. With an unreadable rule the list keeps just the start
                // day.
                const ics_rule rr = rule_of(rule, *start);
                if (rr.readable)
                    starts = repetitions(*start, rr, year_last);
                else
                    note("text_ics_note_rule", shown, rule);
            }
            std::vector<std::pair<long long, long long>> days;  // first and last day in the year
            for (long long at : starts) {
                // An excluded date is compared with the first day of a repetition and removes that
                // whole repetition.
                if (std::find(excluded.begin(), excluded.end(), at) != excluded.end())
                    continue;
                // Clips to the year: an event from 30 December 2024 to 2 January 2025 becomes 1 to
                // 2 January in a 2025 calendar. A repetition wholly outside ends up with from
                // after to and is dropped.
                const long long from = std::max(at, year_first), to = std::min(at + (last - s), year_last);
                if (from <= to)
                    days.emplace_back(from, to);
            }
            if (days.empty()) {
                note("text_ics_note_year", shown, year);
                continue;
            }
            int stored = 0;
            // Each repetition takes an entry of its own, so a weekly event can use up many;
            // running out partway keeps those already stored.
            for (const auto& [from, to] : days) {
                if (!next_free(cursor))
                    break;
                const civil f = civil_from_days(from), t = civil_from_days(to);
                // A one-day event leaves the to bytes at 0, the same form that the export reads as
                // a single day.
                uint8_t bytes[4] = {static_cast<uint8_t>(f.day), static_cast<uint8_t>(f.month), 0, 0};
                if (to > from) {
                    bytes[2] = static_cast<uint8_t>(t.day);
                    bytes[3] = static_cast<uint8_t>(t.month);
                }
                if (!cfgp_set_bytes(pool, HOLIDAY_MODULE, c, cursor, bytes, 4, 0))
                    break;
                // Also called with an empty title, which removes a name that the free entry may
                // still have held.
                name_set(pool, c, cursor, title);
                ++stored;
            }
            if (!stored)
                continue;
            // Reports how many of the event's repetitions found a place, for instance 3 of 10; the
            // event still counts as imported.
            if (static_cast<size_t>(stored) < days.size())
                note("text_ics_note_days_full", shown, stored, static_cast<int>(days.size()), year);
            if (title.size() > static_cast<size_t>(HOLIDAY_NAME_LENGTH))
                note("text_ics_note_shortened", shown, HOLIDAY_NAME_LENGTH, title.substr(0, HOLIDAY_NAME_LENGTH));
            // More question marks in the converted title than in the file's text show that the
            // conversion to Latin-9 replaced characters.
            if (std::count(title.begin(), title.end(), '?') != std::count(summary.begin(), summary.end(), '?'))
                note("text_ics_note_latin9", shown, title.substr(0, HOLIDAY_NAME_LENGTH));
            ++r.imported;
        }
    }
    return r;
}

// ---------------------------------------------------------------------------
// The pages

namespace {

void grid_add(visual_grid* grid, grid_row* row, visual_object* w, int colspan = 1) {
    visual_grid_add_cell(grid, row, -1, -1, colspan, 1, 0, w, nullptr);
}

// Makes the edit field for one date; sub 0 is the from date and 1 the to date, as in
// holiday_cell_get.
visual_object* date_edit(web_form* form, cfg_pool* pool, int c, int i, int sub, int year) {
    visual_dateedit* e = visual_dateedit_new(
        form, nullptr,
        cfg_bind_sub(cfg_binding_sub_new(pool, HOLIDAY_MODULE, c, i, sub, 0, 0), holiday_cell_set, holiday_cell_get),
        "calsel", "caloth", "calhead", 0, web_loc_table());
    if (!e)
        return nullptr;
    visual_dateedit_set_pair_mode(e);
    // The range is a single year because holiday_cell_set drops the year; a day picked in another
    // year would be stored as one in this year.
    visual_dateedit_set_year_range(e, year, year);
    visual_dateedit_enable_calendar(e);
    visual_set_ajax(e, true);
    visual_load_value(e);
    return e;
}

// The rows the page shows: every row up to the last one used in either
// calendar and a few empty ones after it (at least as many as "More rows"
// asked for); the print view shows the used rows only.
constexpr int holiday_rows_empty = 4, holiday_rows_step = 8;

int holiday_rows_shown(const navigator* nav, const cfg_pool* pool, bool print) {
    // An entry counts as used with a date or a name alone. If the last used one has index 5, used
    // is 6 and the page shows 10 rows, or more if asked for, up to the number of entries.
    const int n = entries_of(pool);
    int used = 0;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < n; ++i)
            if (entry_of(pool, c, i).from_month || !name_of(pool, c, i).empty())
                used = std::max(used, i + 1);
    if (print)
        return used;
    const int asked = std::atoi(navigator_var(nav, "holiday_rows").c_str());
    return std::min(n, std::max(used + holiday_rows_empty, asked));
}

// The argument is the new total, not an increment: with 10 rows shown the button carries 18.
void more_rows_click(navigator* nav, void* user) {
    navigator_set_var(nav, "holiday_rows", std::to_string(static_cast<int>(reinterpret_cast<intptr_t>(user))));
}

}  // namespace

static int page_profi_holiday_body(navigator_page* page, web_form* form, visual_container* content) {
    navigator* nav = page->nav;
    cfg_pool* pool = cfg_page_pool(page);
    const bool print = form->print_mode != 0;
    if (nav->session)
        nav->session->variables.set("dl_for_task", "nvcfg");
    visual_grid* table = visual_grid_new(form, nullptr, -1, "profi_holiday");
    grid_row* years = visual_grid_add_row(table);
    for (int c = 0; c < 2; ++c) {
        // Bound to the same byte that calendar_year reads. The select spans three columns, the
        // from, to and name columns of its calendar.
        visual_combo* year =
            visual_combo_new(form, "listelement", cfg_bind(pool, 1, 12 + c, 0, CFG_T_BYTE), holiday_year_list, nullptr);
        visual_load_value(year);
        grid_add(table, years, year, 3);
    }
    if (!print) {
        grid_row* tools = visual_grid_add_row(table);
        const std::string sid = nav->session ? nav->session->id : std::string();
        for (int c = 0; c < 2; ++c) {
            visual_grid* box = visual_grid_new(form, nullptr, -1, nullptr);
            const std::string n = std::to_string(c);
            // The last parameter carries the calendar number, which the download function reads
            // back as download_p1.
            const std::string download =
                "location:/download?NVSID=" + sid +
                "&page=profi_impexp_holiday&filename=holiday.ics&mimetype=text/calendar&p1=" + n;
            // The click stores the calendar number that the target page needs to know which
            // calendar the file goes into.
            grid_add(box, visual_grid_add_row(box),
                     visual_button_new(form, {.class_style = "toolbtn@width:100%",
                                              .kind = 1,
                                              .text = pbx_text("text_ul_cal"),
                                              .name = ("ul_cal_" + n).c_str(),
                                              .target = "profi_impexp_holiday",
                                              .click = holiday_calendar_pick,
                                              .user = user_of(c)}));
            grid_add(box, visual_grid_add_row(box),
                     visual_button_new(form, {.class_style = "toolbtn@width:100%",
                                              .kind = 1,
                                              .text = pbx_text("text_dl_cal"),
                                              .name = ("dl_cal_" + n).c_str(),
                                              .target = download.c_str()}));
            visual_button* clear = visual_button_new(form, {.class_style = "toolbtn@width:100%",
                                                            .kind = 1,
                                                            .text = pbx_text("text_cl_cal"),
                                                            .name = ("cl_cal_" + n).c_str(),
                                                            .click = holiday_calendar_clear,
                                                            .user = user_of(c)});
            // Asks first, because the click empties every entry of the calendar it can write to.
            visual_button_set_confirm(clear, pbx_text("text_cl_cal_cf"));
            grid_add(box, visual_grid_add_row(box), clear);
            grid_add(table, tools, box, 3);
        }
    }
    grid_row* titles = visual_grid_add_row(table);
    for (int c = 0; c < 2; ++c)
        for (const char* key : {"text_cal_from", "text_cal_to", "text_cal_name"})
            grid_add(table, titles, visual_label_new(form, "textb", pbx_text(key), false));
    // Read once before the loop, since the date fields of a calendar share its year.
    const int y[2] = {calendar_year(pool, 0), calendar_year(pool, 1)};
    const int n = entries_of(pool), rows = holiday_rows_shown(nav, pool, print);
    for (int i = 0; i < rows; ++i) {
        grid_row* row = visual_grid_add_row(table);
        for (int c = 0; c < 2; ++c) {
            grid_add(table, row, date_edit(form, pool, c, i, 0, y[c]));
            grid_add(table, row, date_edit(form, pool, c, i, 1, y[c]));
            visual_lineedit* name =
                cfg_kind_edit_new(form, "inputelement",
                                  cfg_bind_sub(cfg_binding_sub_new(pool, HOLIDAY_MODULE, c, i, 2, 0, 0),
                                               holiday_cell_set, holiday_cell_get),
                                  HOLIDAY_NAME_LENGTH + 2, HOLIDAY_NAME_LENGTH,
                                  {.kind = CFG_V_TEXT, .chars = visual_charset_name()}, pool);
            visual_load_value(name);
            grid_add(table, row, name);
        }
    }
    visual_container_add(content, table);
    // Offered while entries remain hidden. The new total may exceed their number, as
    // holiday_rows_shown caps it.
    if (!print && rows < n)
        visual_container_add(content, visual_button_new(form, {.class_style = "pushbtn",
                                                               .kind = 1,
                                                               .text = pbx_text("text_cal_more_rows"),
                                                               .name = "cal_more_rows",
                                                               .click = more_rows_click,
                                                               .user = user_of(rows + holiday_rows_step)}));
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}

namespace {

// The import's notes, one a line.
constexpr const char* notes_var = "ics_ul_notes";

// Forgets the result and its notes so that the next visit begins with the upload form, then goes
// back if the holiday page exists in this navigator.
void back_click(navigator* nav, void*) {
    nav->variables.remove(result_var);
    nav->variables.remove(notes_var);
    if (navigator_find_page(nav, "profi_holiday"))
        navigator_jump(nav, "profi_holiday", 0);
}

// Anything but "1", an unset variable included, means the first calendar, so the result is a valid
// calendar number.
int calendar_var(const navigator* nav) { return navigator_var(nav, "cal_nr") == "1" ? 1 : 0; }

}  // namespace

// Shows the upload form until a result exists, then the result with a button back. The result is
// kept in navigator variables, so drawing the page again shows it without importing a second time.
static int page_profi_impexp_holiday_body(navigator_page* page, web_form* form, visual_container* content) {
    navigator* nav = page->nav;
    cfg_pool* pool = cfg_page_pool(page);
    const int c = calendar_var(nav);
    const std::string action = nav->session ? "/nvcfg?NVSID=" + nav->session->id : std::string("/nvcfg");
    visual_upload_field* upload = visual_upload_field_new(form, "dialog", action.c_str(), "text/calendar",
                                                          pbx_text("text_ics_file"), pbx_text("text_post"));
    std::string file;
    // The import runs while the page is being built, before the result is read below, so the same
    // pass already shows the outcome.
    if (visual_upload_take(upload, &file, nullptr)) {
        const holiday_import_result r = holiday_ics_import(pool, c, file);
        // Stored as two numbers, such as "3 5" for three of five events imported, or as "bad" for
        // a file that was refused.
        navigator_set_var(nav, result_var,
                          r.ok ? std::to_string(r.imported) + " " + std::to_string(r.seen) : std::string("bad"));
        std::string notes;
        // Each note ends with a line break, which the loop at the end of this function needs to
        // find the last one as well.
        for (const std::string& n : r.notes)
            notes += n + "\n";
        navigator_set_var(nav, notes_var, notes);
    }
    const std::string result = navigator_var(nav, result_var);
    if (result.empty()) {
        visual_container_add(content, visual_line_breaks_new(form, 1));
        const std::string label = loc_format(pbx_text_table(), "text_ics_file_upload", calendar_year(pool, c));
        visual_container_add(content, visual_label_new(form, "textb", label, false));
        visual_container_add(content, visual_line_breaks_new(form, 3));
        visual_container_add(content, upload);
        return 1;
    }
    const bool ok = result != "bad";
    std::string text = pbx_text("text_ics_file_bad");
    if (ok) {
        int imported = 0, seen = 0;
        // Both numbers start at 0, so they have a value even if the text does not parse.
        std::sscanf(result.c_str(), "%d %d", &imported, &seen);
        text = loc_format(pbx_text_table(), "text_ics_file_upload_result", imported, seen);
    }
    visual_container_add(content, visual_line_breaks_new(form, 1));
    if (!ok)
        visual_container_add(content, visual_label_new(form, "error", text, false));
    // After a successful import the button itself carries the result text; after a failure the
    // text stands above as an error and the button says Close.
    visual_container_add(content,
                         visual_button_new(form, {.class_style = "pushbtn",
                                                  .kind = 1,
                                                  .text = ok ? text.c_str() : pbx_text("text_close"),
                                                  .image = ok ? "/images/ok_off.gif" : "/images/cancel_off.gif",
                                                  .name = "ics_ul_back",
                                                  .click = back_click}));
    // Why events were left out, and which names were shortened.
    const std::string notes = navigator_var(nav, notes_var);
    // Runs for a successful import alone, and takes the text up to each line break as one label.
    for (size_t at = 0, end; ok && (end = notes.find('\n', at)) != std::string::npos; at = end + 1) {
        visual_container_add(content, visual_line_breaks_new(form, 1));
        visual_container_add(content, visual_label_new(form, "text", notes.substr(at, end - at), false));
    }
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}

// Answers the download link of the holiday page. Without a pool it returns 0 and adds nothing to
// out; the calendar number follows the same rule as calendar_var.
int page_profi_impexp_holiday_download(navigator_page* page, safe_string& out) {
    const cfg_pool* pool = cfg_page_pool(page);
    if (!pool)
        return 0;
    const int c = navigator_var(page->nav, "download_p1") == "1" ? 1 : 0;
    out.append(holiday_ics_export(pool, c, static_cast<long long>(std::time(nullptr))));
    return 1;
}

// The names are typed with what Latin-9 lacks kept as references: refused
// and shown as typed.
constinit const cfg_page_hooks page_profi_holiday{.body = page_profi_holiday_body, .keeps_references = true};
// The upload dialog and the download share this entry: the holiday page's upload button names it
// as its target, and the download link names it in its page parameter.
constinit const cfg_page_hooks page_profi_impexp_holiday{.body = page_profi_impexp_holiday_body,
                                                         .help = false,
                                                         .tree = "top",
                                                         .print_kind = 0,
                                                         .linked = false,
                                                         .title = "page_profi_impexp_holiday",
                                                         .info = "info_profi_upload_holiday",
                                                         .download = page_profi_impexp_holiday_download};
