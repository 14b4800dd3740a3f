// The holiday calendars and their iCalendar file: the export read back by
// two calendar libraries (python3-icalendar, python3-vobject), the import
// of files those libraries wrote (clipping to the year, exclusive ends,
// folded names, properties of alarms and descriptions, free entries only),
// refused files, and the calendar page's cells and clear button.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "server/cfgpages/system/cfg_holiday.h"
#include "server/cfgpages/tests/page_sim.h"
#include "server/core/charset.h"
#include "server/core/lang_file.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_texts.h"

using namespace cfgtest;

namespace {

constexpr int entries = 6;
constexpr int year = 2026;

struct holiday {
    int from_day, from_month, to_day, to_month;
    std::string name;  // Latin-9
    bool operator==(const holiday&) const = default;
};

std::ostream& operator<<(std::ostream& o, const holiday& h) {
    return o << h.from_day << "." << h.from_month << "-" << h.to_day << "." << h.to_month << " " << h.name;
}

// A file name of this test process's own in the temporary folder: ctest
// runs the tests of this program side by side in several processes.
std::string temp_path(const std::string& name) {
    return ::testing::TempDir() + "nv_holiday_" + std::to_string(getpid()) + "_" + name;
}

// Runs a script with the system's python3 (where Debian's calendar
// libraries live), with a time-out, and gives its standard output.
std::string python(const std::string& script) {
    const std::string path = temp_path("script.py");
    std::ofstream(path) << script;
    std::string out;
    FILE* p = popen(("timeout 60 /usr/bin/python3 " + path + " 2>&1").c_str(), "r");
    if (!p)
        return "<no python3>";
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, p))
        out.append(buf, n);
    pclose(p);
    return out;
}


struct HolidayFile : ::testing::Test {
    page_sim sim{"modular_pbx", "admin", true};
    cfg_pool* pool = nullptr;
    void SetUp() override {
        sim.start();
        pool = sim.pool();
        pool->features.set_int("holiday", 1);
        pool->counts.set_int("#holiday", entries);
        cfgp_set_byte(pool, 1, 12, 0, year - 2000, 0);
        cfgp_set_byte(pool, 1, 13, 0, year - 2000 + 1, 0);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < entries; ++i)
                put(c, i, {0, 0, 0, 0, ""});
    }
    void put(int c, int i, const holiday& h) {
        const uint8_t b[4] = {static_cast<uint8_t>(h.from_day), static_cast<uint8_t>(h.from_month),
                              static_cast<uint8_t>(h.to_day), static_cast<uint8_t>(h.to_month)};
        cfgp_set_bytes(pool, HOLIDAY_MODULE, c, i, b, 4, 0);
        cfg_binding_set_through(pool, HOLIDAY_MODULE, c, i, 2, 0, 0, h.name.c_str(), nv::BIND_SIZE_VALUE,
                                holiday_cell_set);
    }
    holiday get(int c, int i) {
        uint8_t b[4] = {};
        cfgp_get_bytes(pool, HOLIDAY_MODULE, c, i, b, 4);
        cfg_binding_sub sub{pool, HOLIDAY_MODULE, static_cast<uint8_t>(c), static_cast<uint16_t>(i), 0, 0, 2};
        nv::bound_text name;
        holiday_cell_get(&sub, &name, nv::BIND_SIZE_VALUE);
        return {b[0], b[1], b[2], b[3], name.value_or("")};
    }
    std::vector<holiday> calendar(int c) {
        std::vector<holiday> out;
        for (int i = 0; i < entries; ++i)
            out.push_back(get(c, i));
        return out;
    }
    std::string write(const std::string& name, const std::string& text) {
        const std::string path = temp_path(name);
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
};

const std::string long_name = "Tag der offenen T\xfcr";  // 19 characters

TEST_F(HolidayFile, ExportIsValidICalendarWithItsNamesIntact) {
    put(0, 0, {24, 12, 26, 12, "Weihnachten \xe4\xa4;,"});
    put(0, 1, {31, 12, 0, 0, "Silvester"});
    put(0, 3, {1, 5, 0, 0, long_name});
    put(0, 4, {7, 4, 0, 0, "a\\b"});
    put(1, 0, {2, 2, 0, 0, "other calendar"});
    const std::string text = holiday_ics_export(pool, 0, 1797000000);
    // Every line ends with CR LF and holds at most 75 octets.
    size_t pos = 0, lines = 0;
    while (pos < text.size()) {
        const size_t end = text.find("\r\n", pos);
        ASSERT_NE(end, std::string::npos) << text.substr(pos);
        EXPECT_LE(end - pos, 75u);
        EXPECT_EQ(text.substr(pos, end - pos).find('\n'), std::string::npos);
        pos = end + 2;
        ++lines;
    }
    EXPECT_GT(lines, 20u);
    EXPECT_NE(text.find("DTSTART;VALUE=DATE:20261224\r\nDTEND;VALUE=DATE:20261227\r\n"), std::string::npos);
    EXPECT_NE(text.find("DTSTART;VALUE=DATE:20261231\r\nDTEND;VALUE=DATE:20270101\r\n"), std::string::npos);
    EXPECT_NE(text.find("DTSTART;VALUE=DATE:20260501\r\nDTEND;VALUE=DATE:20260502\r\n"), std::string::npos);
    EXPECT_NE(text.find("SUMMARY:Weihnachten \xc3\xa4\xe2\x82\xac\\;\\,\r\n"), std::string::npos);
    EXPECT_NE(text.find("DTSTAMP:20261211T144000Z\r\n"), std::string::npos);
    EXPECT_NE(text.find("UID:norvia-3@norvia\r\n"), std::string::npos);
    EXPECT_EQ(text.find("other calendar"), std::string::npos);

    const std::string path = write("nv_export.ics", text);
    const std::string want =
        "20261224 20261227 Weihnachten ä€;,\n20261231 20270101 Silvester\n"
        "20260501 20260502 Tag der offenen Tür\n20260407 20260408 a\\b\n";
    const std::string icalendar = python(
        "import icalendar\n"
        "cal = icalendar.Calendar.from_ical(open('" +
        path +
        "', 'rb').read())\n"
        "for e in cal.walk('VEVENT'):\n"
        "    print(e.decoded('DTSTART').strftime('%Y%m%d'), "
        "e.decoded('DTEND').strftime('%Y%m%d'), str(e.get('SUMMARY')))\n");
    EXPECT_EQ(icalendar, want);
    const std::string vobject = python(
        "import vobject\n"
        "cal = vobject.readOne(open('" +
        path +
        "', encoding='utf-8').read())\n"
        "for e in cal.vevent_list:\n"
        "    print(e.dtstart.value.strftime('%Y%m%d'), "
        "e.dtend.value.strftime('%Y%m%d'), e.summary.value)\n");
    EXPECT_EQ(vobject, want);
}

TEST_F(HolidayFile, LongNamesAreFoldedAndReadBack) {
    // A pool file may carry a longer name than the page takes: 40 euro
    // signs, three octets each in UTF-8.
    put(0, 0, {3, 3, 0, 0, ""});
    const std::string euros(40, '\xa4');
    cfgp_element_set_extra(pool, cfgp_find(pool, 0, HOLIDAY_MODULE, 0), euros.c_str(), 41);
    const std::string text = holiday_ics_export(pool, 0, 0);
    EXPECT_NE(text.find("\r\n "), std::string::npos) << "folded";
    for (int i = 0; i < entries; ++i)
        put(0, i, {0, 0, 0, 0, ""});
    put(0, 5, {1, 1, 0, 0, "used"});
    const holiday_import_result r = holiday_ics_import(pool, 0, text);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.imported, 1);
    EXPECT_EQ(get(0, 0), (holiday{3, 3, 0, 0, std::string(20, '\xa4')}));
}

// Import fixtures written by python3-icalendar: the events of (summary,
// start, end or None) rows, an alarm and a description given by name.
std::string make_ics(const std::string& rows) {
    return python(
        "import icalendar, datetime, sys\n"
        "D = datetime.date\n"
        "cal = icalendar.Calendar()\n"
        "cal.add('prodid', '-//test//test//EN')\n"
        "cal.add('version', '2.0')\n"
        "for row in [" +
        rows +
        "]:\n"
        "    name, start, end = row[0], row[1], row[2]\n"
        "    ev = icalendar.Event()\n"
        "    ev.add('summary', name)\n"
        "    ev.add('dtstart', start)\n"
        "    if end: ev.add('dtend', end)\n"
        "    if len(row) > 3 and isinstance(row[3], dict):\n"
        "        ev.add('rrule', row[3])\n"
        "        if len(row) > 4: ev.add('exdate', row[4])\n"
        "    if len(row) > 3 and row[3] == 'desc': ev.add('description', 'DTEND:20261231 SUMMARY:x')\n"
        "    if len(row) > 3 and row[3] == 'alarm':\n"
        "        al = icalendar.Alarm()\n"
        "        al.add('action', 'DISPLAY')\n"
        "        al.add('description', 'Reminder')\n"
        "        al.add('summary', 'alarm text')\n"
        "        al.add('trigger', datetime.timedelta(hours=-1))\n"
        "        ev.add_component(al)\n"
        "    cal.add_component(ev)\n"
        "sys.stdout.write(cal.to_ical().decode('utf-8'))\n");
}

TEST_F(HolidayFile, ImportFillsFreeEntriesClippedToTheYear) {
    put(0, 1, {1, 1, 0, 0, "Neujahr"});
    const std::string file = make_ics(
        "('Ein Tag', D(2026,5,1), D(2026,5,2)),"
        "('Mehrere', D(2026,12,24), D(2026,12,27)),"
        "('Jahreswechsel', D(2025,12,30), D(2026,1,3)),"
        "('Anderes Jahr', D(2027,3,1), D(2027,3,2)),"
        "('Ohne Ende', D(2026,8,15), None),"
        "('Silvesterabend ist ein sehr langer Name mit \u00e4 und \u20ac und \u0416, der weit \u00fcber '"
        "'eine Zeile hinaus reicht', D(2026,12,31), D(2027,1,2),"
        " 'desc'),"
        "('Mit Alarm', D(2026,10,3), D(2026,10,5), 'alarm'),"
        "('Kein Platz', D(2026,6,1), D(2026,6,2))");
    ASSERT_NE(file.find("BEGIN:VCALENDAR"), std::string::npos) << file;
    ASSERT_NE(file.find("\r\n "), std::string::npos) << "the long summary is folded";
    const holiday_import_result r = holiday_ics_import(pool, 0, file);
    EXPECT_TRUE(r.ok);
    const std::vector<holiday> want = {
        {1, 5, 0, 0, "Ein Tag"},     {1, 1, 0, 0, "Neujahr"},  // in use: kept
        {24, 12, 26, 12, "Mehrere"}, {1, 1, 2, 1, "Jahreswechsel"},
        {15, 8, 0, 0, "Ohne Ende"},  {31, 12, 0, 0, "Silvesterabend ist e"},
    };
    EXPECT_EQ(calendar(0), want);
    // Seen: all up to the alarm's event, which found no free entry.
    EXPECT_EQ(r.seen, 7);
    EXPECT_EQ(r.imported, 5);
    EXPECT_EQ(calendar(1), std::vector<holiday>(entries, holiday{0, 0, 0, 0, ""})) << "the other calendar";
    // What was left out, and the shortened name, are told by event.
    // The notes show the name as the file has it (a letter Latin-9 lacks as
    // its reference, as the page writes it).
    const std::string silvester =
        "Silvesterabend ist ein sehr langer Name mit \xe4 und \xa4 und &#1046;, der weit \xfc"
        "ber eine Zeile hinaus reicht";
    const std::vector<std::string> notes = {
        nv::loc_format(pbx_text_table(), "text_ics_note_year", 4, "Anderes Jahr", year),
        nv::loc_format(pbx_text_table(), "text_ics_note_shortened", 6, silvester, HOLIDAY_NAME_LENGTH,
                       "Silvesterabend ist e"),
        nv::loc_format(pbx_text_table(), "text_ics_note_latin9", 6, silvester, "Silvesterabend ist e"),
        nv::loc_format(pbx_text_table(), "text_ics_note_full", 7),
    };
    EXPECT_EQ(r.notes, notes);
}

// An event whose date does not exist, or without a start, is not imported,
// and the result says why, naming the event and its line.
TEST_F(HolidayFile, EventsLeftOutSayWhy) {
    const std::string file =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n"
        "BEGIN:VEVENT\r\nSUMMARY:Kein Tag\r\nDTSTART;VALUE=DATE:20260231\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nSUMMARY:Ohne Anfang\r\nEND:VEVENT\r\n"
        "BEGIN:VEVENT\r\nSUMMARY:Gut\r\nDTSTART;VALUE=DATE:20260301\r\nEND:VEVENT\r\n"
        "END:VCALENDAR\r\n";
    const holiday_import_result r = holiday_ics_import(pool, 0, file);
    EXPECT_EQ(r.imported, 1);
    EXPECT_EQ(r.seen, 3);
    const std::vector<std::string> notes = {
        nv::loc_format(pbx_text_table(), "text_ics_note_date", 1, "Kein Tag", "DTSTART;VALUE=DATE:20260231"),
        nv::loc_format(pbx_text_table(), "text_ics_note_start", 2, "Ohne Anfang"),
    };
    EXPECT_EQ(r.notes, notes);
    EXPECT_EQ(get(0, 0), (holiday{1, 3, 0, 0, "Gut"}));
}

TEST_F(HolidayFile, AlarmsDescriptionsAndCharactersOutsideLatin9) {
    const std::string file = make_ics(
        "('Mit Alarm', D(2026,10,3), D(2026,10,5), 'alarm'),"
        "('Beschreibung', D(2026,11,1), D(2026,11,2), 'desc'),"
        "('Kein Tag', D(2026,2,28), D(2026,3,1)),"
        "('Rest', D(2026,3,2), D(2026,3,3))");
    // An impossible day (the library writes none).
    std::string bad = file;
    const size_t at = bad.find("20260228");
    ASSERT_NE(at, std::string::npos) << file;
    bad.replace(at, 8, "20260229");
    const holiday_import_result r = holiday_ics_import(pool, 0, bad);
    EXPECT_EQ(r.seen, 4);
    EXPECT_EQ(r.imported, 3) << "29 February 2026 does not exist";
    EXPECT_EQ(get(0, 0), (holiday{3, 10, 4, 10, "Mit Alarm"}));
    EXPECT_EQ(get(0, 1), (holiday{1, 11, 0, 0, "Beschreibung"}));
    EXPECT_EQ(get(0, 2), (holiday{2, 3, 0, 0, "Rest"}));
    EXPECT_EQ(get(0, 3), (holiday{0, 0, 0, 0, ""}));
    // A letter Latin-9 lacks is stored as "?" and told, never unannounced.
    const std::string odd = make_ics("('\u0416 \u00e4 \u20ac', D(2026,2,28), None)");
    const holiday_import_result o = holiday_ics_import(pool, 0, odd);
    EXPECT_EQ(get(0, 3), (holiday{28, 2, 0, 0, "? \xe4 \xa4"}));
    EXPECT_EQ(o.notes, std::vector<std::string>{nv::loc_format(pbx_text_table(), "text_ics_note_latin9", 1,
                                                               "&#1046; \xe4 \xa4", "? \xe4 \xa4")});
}

// Events that repeat fill an entry for each of their days in the year:
// from an earlier year on, with an interval, a count, an end, excluded
// days; a rule the import does not read takes the event's own day, told.
TEST_F(HolidayFile, RepeatingEventsAreExpandedWithinTheYear) {
    const int many = 14;
    pool->counts.set_int("#holiday", many);
    for (int i = entries; i < many; ++i)
        put(0, i, {0, 0, 0, 0, ""});
    const std::string file = make_ics(
        "('Neujahr', D(2019,1,1), D(2019,1,2), {'freq': 'yearly'}),"
        "('Weihnachten', D(2020,12,24), D(2020,12,27), {'freq': 'yearly', 'bymonth': 12}),"
        "('Alle zwei Jahre', D(2021,5,1), None, {'freq': 'yearly', 'interval': 2}),"
        "('Vorbei', D(2020,7,1), None, {'freq': 'yearly', 'until': D(2025,12,31)}),"
        "('Monatlich', D(2026,9,30), None, {'freq': 'monthly', 'count': 4}, [D(2026,11,30)]),"
        "('Woechentlich', D(2026,12,10), None, {'freq': 'weekly', 'byday': 'TH'}),"
        "('Erntedank', D(2026,10,4), None, {'freq': 'yearly', 'bymonth': 10, 'byday': '1SU'})");
    ASSERT_NE(file.find("RRULE:FREQ=YEARLY"), std::string::npos) << file;
    const holiday_import_result r = holiday_ics_import(pool, 0, file);
    const std::vector<holiday> want = {
        {1, 1, 0, 0, "Neujahr"},        {24, 12, 26, 12, "Weihnachten"}, {30, 9, 0, 0, "Monatlich"},
        {30, 10, 0, 0, "Monatlich"},    {30, 12, 0, 0, "Monatlich"},  // the third, 30 November, excluded
        {10, 12, 0, 0, "Woechentlich"}, {17, 12, 0, 0, "Woechentlich"},  {24, 12, 0, 0, "Woechentlich"},
        {31, 12, 0, 0, "Woechentlich"}, {4, 10, 0, 0, "Erntedank"},
    };
    std::vector<holiday> got;
    for (size_t i = 0; i < want.size(); ++i)
        got.push_back(get(0, static_cast<int>(i)));
    EXPECT_EQ(got, want);
    EXPECT_EQ(r.seen, 7);
    EXPECT_EQ(r.imported, 5);
    const std::vector<std::string> notes = {
        nv::loc_format(pbx_text_table(), "text_ics_note_year", 3, "Alle zwei Jahre", year),
        nv::loc_format(pbx_text_table(), "text_ics_note_year", 4, "Vorbei", year),
        nv::loc_format(pbx_text_table(), "text_ics_note_rule", 7, "Erntedank", "FREQ=YEARLY;BYDAY=1SU;BYMONTH=10"),
    };
    EXPECT_EQ(r.notes, notes);
    // A repetition that finds no free entry is told with the days taken.
    const int left = many - static_cast<int>(want.size());
    ASSERT_GT(left, 0);
    const holiday_import_result daily =
        holiday_ics_import(pool, 0, make_ics("('Taeglich', D(2026,3,1), None, {'freq': 'daily'})"));
    EXPECT_EQ(daily.imported, 1);
    EXPECT_EQ(daily.notes, std::vector<std::string>{nv::loc_format(pbx_text_table(), "text_ics_note_days_full", 1,
                                                                   "Taeglich", left, 306, year)});
}

TEST_F(HolidayFile, AFileThatIsNoCalendarChangesNothing) {
    put(0, 2, {3, 10, 0, 0, "Einheit"});
    const pool_state before = pool_snapshot(pool);
    for (const std::string& file : {std::string("NV-LCR\r\nver=1\r\n"), std::string(""),
                                    std::string("BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\n"
                                                "DTSTART:20260101\r\nEND:VEVENT\r\n"),
                                    std::string("\xff\xfe garbage")}) {
        const holiday_import_result r = holiday_ics_import(pool, 0, file);
        EXPECT_FALSE(r.ok) << file;
        EXPECT_EQ(pool_diff(before, pool_snapshot(pool)), "") << file;
    }
    uint8_t y = 0;
    int m = 0, d = 0;
    EXPECT_EQ(ical_date_parse("DTSTART;VALUE=DATE:20261224", &y, &m, &d), 1);
    EXPECT_EQ(y, 26);
    EXPECT_EQ(m, 12);
    EXPECT_EQ(d, 24);
    EXPECT_EQ(ical_date_parse("DTSTART 20261224", &y, &m, &d), 0);
    EXPECT_EQ(ical_date_parse("DTSTART:2026", &y, &m, &d), 0);
    EXPECT_EQ(m, 12) << "outputs untouched";
}

TEST_F(HolidayFile, PageCellsAndClear) {
    put(0, 0, {24, 12, 26, 12, "Weihnachten"});
    put(1, 0, {1, 1, 0, 0, "Neujahr"});
    sim.open("profi_holiday");
    ASSERT_EQ(sim.cur_page(), "profi_holiday");
    EXPECT_EQ(field_value(sim, "cfg_73_0_0_2"), "Weihnachten");
    const std::vector<form_field> fields = sim.fields();
    const form_field* name = find(fields, "cfg_73_0_0_2");
    ASSERT_TRUE(name);
    EXPECT_EQ(name->max_length, HOLIDAY_NAME_LENGTH);
    cfg_binding_sub sub{pool, HOLIDAY_MODULE, 0, 0, 0, 0, 1};
    int32_t pair[2] = {};
    holiday_cell_get(&sub, pair, nv::BIND_SIZE_PAIR);
    EXPECT_EQ(pair[0], 20261226);
    const int32_t next[2] = {20261225, 0};
    EXPECT_EQ(holiday_cell_set(&sub, next, nv::BIND_SIZE_PAIR), 1);
    EXPECT_EQ(get(0, 0), (holiday{24, 12, 25, 12, "Weihnachten"}));
    EXPECT_EQ(holiday_cell_set(&sub, next, nv::BIND_SIZE_PAIR), 0) << "unchanged";
    sim.post({{"cl_cal_0", "1"}});
    EXPECT_EQ(calendar(0), std::vector<holiday>(entries, holiday{0, 0, 0, 0, ""}));
    EXPECT_EQ(get(1, 0), (holiday{1, 1, 0, 0, "Neujahr"}));
}

// A name the PBX cannot hold is refused whole, told with the characters,
// and the message panel echoes it as typed: the page's form keeps the
// references of letters Latin-9 lacks ("Łódź" arrives as "&#321;...").
TEST_F(HolidayFile, NamesThePbxCannotHoldAreRefusedAsTyped) {
    put(0, 0, {6, 1, 0, 0, "Dreikoenig"});
    sim.open("profi_holiday");
    ASSERT_NE(sim.html().find("data-refs=\"keep\""), std::string::npos);
    struct typed_name {
        std::string posted, message;
    };
    const typed_name refused[] = {
        {"&#321;\xf3"
         "d&#378;",
         nv::loc_format(pbx_text_table(), "text_value_not_latin9", "&#321; &#378;")},
        {"Caf\xe9 {1}", nv::loc_format(pbx_text_table(), "text_value_chars_refused", "\"\xe9{}\"")},
    };
    for (const typed_name& t : refused) {
        sim.post({{"cfg_73_0_0_2", t.posted}});
        EXPECT_EQ(get(0, 0).name, "Dreikoenig") << t.posted;
        EXPECT_NE(sim.html().find("class=\"inputelementerror\" type=\"text\" name=\"cfg_73_0_0_2\""), std::string::npos)
            << "the field is marked";
        // The message names the characters; its detail names the field
        // by its column's title and gives the text as typed.
        const auto& log = sim.nav()->log.entries();
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back().text, t.message);
        EXPECT_EQ(log.back().detail, nv::form_value_detail(pbx_text("text_cal_name"), t.posted));
    }
    sim.post({{"cfg_73_0_0_2", "Heilige Drei K\xf6nige"}});
    EXPECT_EQ(get(0, 0).name, "Heilige Drei K\xf6nige");
}

// The page lists the used rows and four empty ones; "More rows" adds eight
// at a time up to the calendar's size.
TEST_F(HolidayFile, RowsShownUpToTheLastUsedOne) {
    constexpr int size = 30;
    pool->counts.set_int("#holiday", size);
    put(1, 5, {1, 5, 0, 0, "Maifeiertag"});
    sim.open("profi_holiday");
    auto rows = [&] {
        int n = 0;
        while (find(sim.fields(), "cfg_73_0_" + std::to_string(n) + "_2"))
            ++n;
        return n;
    };
    EXPECT_EQ(rows(), 10) << "rows 0 to 5 (row 5 used in the second calendar) and four empty ones";
    sim.post({{"cal_more_rows", "1"}});
    EXPECT_EQ(rows(), 18);
    sim.post({{"cal_more_rows", "1"}});
    sim.post({{"cal_more_rows", "1"}});
    EXPECT_EQ(rows(), size);
    EXPECT_FALSE(find(sim.fields(), "cal_more_rows")) << "no button once every row shows";
}

}  // namespace
