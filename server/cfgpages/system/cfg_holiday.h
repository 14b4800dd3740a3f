// The two holiday calendars of the PBX: the page "profi_holiday" (year and
// entries of both calendars), the import page "profi_impexp_holiday" and
// the iCalendar file "holiday.ics" its download producer writes.
//
// Calendar c (0, 1): its year minus 2000 in (1, 12 + c, 0); its entries
// (73, c, i), i < "#holiday": from-day, from-month, to-day, to-month
// (month 0: no date; a from-month 0 is a free entry, a to-month 0 a single
// day), the entry's name (Latin-9, at most 20 characters) in the element's
// extra data with its closing NUL.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/cfgpages/cfg_binding.h"
#include "server/cfgpages/cfg_page_hooks.h"
#include "server/core/safe_string.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/webui/combo.h"
#include "server/webui/navigator.h"

inline constexpr int HOLIDAY_MODULE = 73;
inline constexpr int HOLIDAY_NAME_LENGTH = 20;

// Entry cells (73, c, i): sub 0 the from-date, 1 the to-date as a pair
// (yyyymmdd with the calendar's year, 0 for none; time unused), 2 the name.
void holiday_cell_get(cfg_binding_sub* binding, void* out, size_t size);
int holiday_cell_set(cfg_binding_sub* binding, const void* value, size_t size);

// The years 2000 .. 2099 (value: year - 2000).
int holiday_year_list(nv::visual_item* item, void* data, void* binding);

void holiday_calendar_pick(nv::navigator* nav, void* user);
void holiday_calendar_clear(nv::navigator* nav, void* user);

// The iCalendar text of calendar c (CR LF line ends, names escaped and
// folded, UTF-8); stamp is the time of the export (UTC).
std::string holiday_ics_export(const cfg_pool* pool, int calendar, long long stamp);

// "<name>:yyyymmdd..." : the year minus 2000 (modulo 256), month and day;
// 0 (outputs untouched) without ':' and eight digits after it.
int ical_date_parse(const std::string& line, uint8_t* year, int* month, int* day);

struct holiday_import_result {
    bool ok = false;  // the file was an iCalendar file (nothing changes otherwise)
    int imported = 0, seen = 0;
    // Why events were not imported and which names were shortened, one
    // text each, naming the event.
    std::vector<std::string> notes;
};
// Imports the events of the file into the free entries of calendar c, in
// index order, clipped to the calendar's year; entries in use stay. An
// event that repeats (RRULE: daily, weekly, monthly or yearly, with its
// interval, count, end and excluded dates) fills an entry for each of its
// repetitions in the year; a rule with parts the import does not read
// takes the event's own day and says so. Names are stored in Latin-9; a
// name with letters Latin-9 lacks is told.
holiday_import_result holiday_ics_import(cfg_pool* pool, int calendar, const std::string& file);

extern const cfg_page_hooks page_profi_holiday;
extern const cfg_page_hooks page_profi_impexp_holiday;
int page_profi_impexp_holiday_download(nv::navigator_page* page, nv::safe_string& out);
