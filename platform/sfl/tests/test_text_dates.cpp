/*
 * Checks the date, time, text, console and file functions with fixed inputs and known results.
 * Dates are numbers of the form yyyymmdd and times hhmmsscc, with hundredths of a second last; -1
 * stands for text or dates that are not valid. The time zone and the console target belong to the
 * whole process, so the tests that change them put them back before they end. The file tests work
 * in a temporary folder of their own.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/sfl/sfl_console.h"
#include "platform/sfl/sfl_date.h"
#include "platform/sfl/sfl_file.h"
#include "platform/sfl/sfl_text.h"
#include "test_helpers.h"

TEST(SflDate, TextToDateInEachOrder) {
    struct Case {
        const char* text;
        int order;
        long date;
    };
    // Two-digit years fall into either century: 07 is 2007 and 99 is 1999. The day must exist, so
    // 29 February passes in 2000 but not in 1900, a century year not divisible by 400. Text after
    // a complete date is ignored, while a missing part, an unknown order or a year far too large
    // gives -1.
    const Case cases[] = {
        {"2007-10-26", SFL_DATE_YMD, 20071026},
        {"2007-10-26 10:00", SFL_DATE_YMD, 20071026},
        {"26.10.2007", SFL_DATE_DMY, 20071026},
        {"10/26/2007", SFL_DATE_MDY, 20071026},
        {"29.02.2008", SFL_DATE_DMY, 20080229},
        {"29.02.2007", SFL_DATE_DMY, -1},
        {"29.02.2000", SFL_DATE_DMY, 20000229},
        {"29.02.1900", SFL_DATE_DMY, -1},
        {"1.2.07", SFL_DATE_DMY, 20070201},
        {"1.2.99", SFL_DATE_DMY, 19990201},
        {"2007-13-01", SFL_DATE_YMD, -1},
        {"2007-04-31", SFL_DATE_YMD, -1},
        {"2007-10", SFL_DATE_YMD, -1},
        {"", SFL_DATE_YMD, -1},
        {"abc", SFL_DATE_DMY, -1},
        {"2007-10-26", 9, -1},
        {"99999999999-1-1", SFL_DATE_YMD, -1},
    };
    for (const auto& c : cases) EXPECT_EQ(sfl_text_to_date(c.text, c.order), c.date) << c.text;
}

TEST(SflDate, TextToTime) {
    struct Case {
        const char* text;
        long time;
    };
    // 10:26:29.07 becomes 10 * 1000000 + 26 * 10000 + 29 * 100 + 7 = 10262907. Seconds and
    // hundredths may be missing, minutes may not, so "12" is refused.
    const Case cases[] = {
        {"10:26", 10260000},
        {"10:26:29", 10262900},
        {"10:26:29.07", 10262907},
        {"0:00", 0},
        {"23:59:59.99", 23595999},
        {"24:00", -1},
        {"12:60", -1},
        {"12", -1},
        {"", -1},
        {"12:00:61", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(sfl_text_to_time(c.text), c.time) << c.text;
}

TEST(SflDate, WeekdayWithSundayZero) {
    EXPECT_EQ(sfl_weekday(20071026), 5);  // a Friday
    EXPECT_EQ(sfl_weekday(20071028), 0);  // Sunday
    EXPECT_EQ(sfl_weekday(20000101), 6);  // Saturday
    EXPECT_EQ(sfl_weekday(20080301), 6);
    EXPECT_EQ(sfl_weekday(20240229), 4);  // Thursday, leap day
    // 30 February is refused, not carried over into March as mktime would do.
    EXPECT_EQ(sfl_weekday(20070230), -1);
}

TEST(SflDate, TodayAndClockAgreeWithTheSystem) {
    std::time_t now = std::time(nullptr);
    struct tm parts {};
    localtime_r(&now, &parts);
    long today = sfl_today();
    EXPECT_TRUE(sfl_date_valid(today));
    // Dividing by 10000 drops month and day, 20071026 to 2007; tm_year counts from 1900.
    EXPECT_EQ(today / 10000, parts.tm_year + 1900);
    long clock = sfl_clock_now();
    EXPECT_GE(clock, 0);
    EXPECT_LE(clock, 23595999);
    EXPECT_LT(clock % 100, 100);
}

TEST(SflDate, CommonLogFormatTime) {
    const char* old_tz = std::getenv("TZ");
    // The text is copied because setenv may invalidate the pointer that getenv gave; afterwards
    // `old_tz` only tells whether TZ was set at all.
    std::string saved = old_tz ? old_tz : "";
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(sfl_clf_time_text(1193394389), "26/Oct/2007:10:26:29 +0000");
    // Central European time, with summer time from the last Sunday of March to the last Sunday of
    // October. 26 October 2007 is two days before the change, so 10:26 UTC reads 12:26 +0200; 1
    // January gets +0100.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    EXPECT_EQ(sfl_clf_time_text(1193394389), "26/Oct/2007:12:26:29 +0200");
    EXPECT_EQ(sfl_clf_time_text(1167609600), "01/Jan/2007:01:00:00 +0100");
    // An unset TZ must be removed again: an empty one means UTC to the C library, not the system's
    // zone.
    if (old_tz) setenv("TZ", saved.c_str(), 1);
    else unsetenv("TZ");
    tzset();
}

TEST(SflText, HtmlEscapeNamesLatin1Entities) {
    EXPECT_EQ(sfl_html_escape("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c'");
    EXPECT_EQ(sfl_html_escape("M\xfc"
                              "ller \xdf \xa1 \xff \xa0"),
              "M&uuml;ller &szlig; &iexcl; &yuml; \xa0");
    // 0x91 and 0x92 are curly quotes in Windows-1252 but control codes in Latin-1; they are
    // escaped by their Windows meaning.
    EXPECT_EQ(sfl_html_escape("\x91quoted\x92"), "&lsquo;quoted&rsquo;");
    EXPECT_EQ(sfl_html_escape(""), "");
}

TEST(SflText, UpperMultistringQueryAndSearch) {
    char text[] = "content_type-1";
    EXPECT_STREQ(sfl_text_upper(text), "CONTENT_TYPE-1");
    EXPECT_EQ(sfl_text_upper("\xe4x"), "\xe4X");

    // An empty text ends the block, so "ignored" behind the double zero is left out, while an
    // entry without "=" is kept.
    const char block[] = "A=1\0B=two\0noequals\0\0ignored\0";
    auto texts = sfl_multistring_split(block, sizeof block);
    EXPECT_EQ(texts, (std::vector<std::string>{"A=1", "B=two", "noequals"}));
    // Here no zero ends the block; the given size must stop the reading after "y".
    const char unterminated[] = {'x', '=', '1', '\0', 'y'};
    EXPECT_EQ(sfl_multistring_split(unterminated, sizeof unterminated),
              (std::vector<std::string>{"x=1", "y"}));

    // %C3%B6 decodes to two bytes and "+" to a blank. A name without "=" is present with an empty
    // value, so the default is not used. Of two equal names the later wins, and broken escapes
    // such as %zz and %4 stay as written.
    sfl_symtab* query = sfl_query_to_symtab("NVSID=123&name=J%C3%B6rg+M&flag&x=1&x=2&%zz=%4");
    EXPECT_EQ(sfl_symtab_value(query, "NVSID"), "123");
    EXPECT_EQ(sfl_symtab_value(query, "name"), "J\xc3\xb6rg M");
    EXPECT_EQ(sfl_symtab_value(query, "flag", "absent"), "");
    EXPECT_EQ(sfl_symtab_value(query, "x"), "2");
    EXPECT_EQ(sfl_symtab_value(query, "%zz"), "%4");
    sfl_symtab_delete(query);

    const std::string body = "head\r\n--bound\r\ndata";
    const void* found = sfl_block_search(body.data(), body.size(), "--bound", 7);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(static_cast<const char*>(found) - body.data(), 6);
    EXPECT_EQ(sfl_block_search(body.data(), body.size(), "nothere", 7), nullptr);
    // Only 3 bytes may be searched, too few for "head", even though the fourth follows in memory.
    EXPECT_EQ(sfl_block_search(body.data(), 3, "head", 4), nullptr);
}

TEST(SflConsole, PrintsLinesOnlyWhileOn) {
    std::vector<std::string> lines;
    sfl_console_redirect([&](std::string_view line) { lines.emplace_back(line); });
    sfl_console_print("value %d", 7);
    sfl_console_off();
    sfl_console_print("hidden");
    sfl_console_on();
    sfl_console_print("ends %s\n", "here");
    // The callback refers to the local `lines`, so it is removed before that goes out of scope.
    // The line printed while off is dropped, not held back, and a line's final newline is cut.
    sfl_console_redirect(nullptr);
    EXPECT_EQ(lines, (std::vector<std::string>{"value 7", "ends here"}));
}

TEST(SflFile, TempNamesAreNewUniqueAndPrivate) {
    sfl_test::TempDir dir;
    std::set<std::string> names;
    for (int i = 0; i < 50; ++i) {
        std::string path = sfl_temp_name_make(dir.path(), "up", "tmp");
        ASSERT_FALSE(path.empty());
        EXPECT_EQ(path.rfind(dir.path() + "/up", 0), 0u);
        EXPECT_EQ(path.substr(path.size() - 4), ".tmp");
        struct stat info {};
        // The call creates the file and does not merely invent a name, so a later call cannot be
        // given the same one. Mode 0600 lets only the owner read it.
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        EXPECT_EQ(info.st_size, 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        names.insert(path);
    }
    EXPECT_EQ(names.size(), 50u);
    EXPECT_EQ(sfl_temp_name_make(dir.file("missing-folder")), "");
}

TEST(SflFile, ReadAllAndReplace) {
    sfl_test::TempDir dir;
    std::string path = dir.file("data.bin");
    EXPECT_FALSE(sfl_file_read_all(path));
    // The length is given because the text holds a zero byte, where the constructor would
    // otherwise stop.
    std::string binary("a\0b\xff", 4);
    ASSERT_TRUE(sfl_file_replace(path, binary));
    EXPECT_EQ(*sfl_file_read_all(path), binary);
    ::chmod(path.c_str(), 0640);
    // Replacing the content must not reset the permissions set just before.
    ASSERT_TRUE(sfl_file_replace(path, "second"));
    EXPECT_EQ(*sfl_file_read_all(path), "second");
    struct stat info {};
    ::stat(path.c_str(), &info);
    EXPECT_EQ(info.st_mode & 0777, 0640u);  // kept
}
