/*
 * Exercises the helpers of the server core: length-prefixed language and glossary files, number,
 * date and text conversions, pattern matching, the text log, the adapter list and the OEM variant
 * settings. Tests build their input in memory or as files in a temp_dir, call the helper and
 * compare the result with literal values. The two small writers at the top produce the record
 * format that the language and glossary tests load. The TEMP variable, the log switch and the
 * variant's OEM number belong to the whole process, so the tests that change them set them back at
 * their end.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "server/core/tests/temp_dir.h"
#include "server/core/adapter_list.h"
#include "server/core/lang_file.h"
#include "server/core/settings.h"
#include "server/core/text_log.h"
#include "server/core/utilities.h"

using namespace nv;
namespace fs = std::filesystem;

namespace {

using TempDir = nv::testing::temp_dir;

// High byte first: 159 is written as 00 9F. Only two bytes go out, so n has to stay below 65536 to
// be read back unchanged.
void put16(std::string& s, std::size_t n) {
  s += static_cast<char>(n >> 8);
  s += static_cast<char>(n & 0xFF);
}
// The length stands in front of the bytes and no terminator follows: "dup" becomes 00 03 d u p.
void field(std::string& s, const std::string& f) {
  put16(s, f.size());
  s += f;
}

}  // namespace

TEST(LangFile, LoadLookUpAndFormat) {
  TempDir d;
  std::string body;
  // The count is of records, not of fields: three key and text pairs make six fields.
  put16(body, 3);
  field(body, "text_read");
  field(body, "Reading %i of %i");
  field(body, "dup");
  field(body, "first");
  // With a repeated key the first text wins the lookup, yet both records are counted, which is why
  // count() is 3 below.
  field(body, "dup");
  field(body, "second");
  std::ofstream(d.path / "pbx_en.lng", std::ios::binary) << body;
  loc_table t;
  ASSERT_TRUE(t.load((d.path / "pbx").string(), "en"));
  EXPECT_EQ(t.count(), 3u);
  EXPECT_STREQ(t.text("text_read"), "Reading %i of %i");
  EXPECT_STREQ(t.text("dup"), "first");
  // An unknown key comes back as its own text. That is also why loc_format can be given a literal
  // such as "no %i here" and still fill it.
  EXPECT_STREQ(loc_text(&t, "missing_key"), "missing_key");
  EXPECT_EQ(loc_format(&t, "text_read", 2, 5), "Reading 2 of 5");
  EXPECT_EQ(loc_format(&t, "no %i here", 7), "no 7 here");
  // Room for seven characters and the terminator, so "Reading 1 of 2" is cut to "Reading".
  char buf[8];
  EXPECT_STREQ(loc_format_to(&t, "text_read", buf, sizeof buf, 1, 2), "Reading");
  // A load that fails leaves the table as it was: the three records are still there. The glossary
  // behaves differently, see its test.
  EXPECT_FALSE(t.load((d.path / "pbx").string(), "xx"));
  EXPECT_EQ(t.count(), 3u);
}

// Texts come from files anyone may edit: whatever they hold, only the
// code's values go in, converted to what the placeholder asks for.
TEST(LangFile, TextsAreFilledNeverUsedAsFormats) {
  // Arguments are used up from left to right. A placeholder that finds none left stays in the
  // output as written, and spare arguments are dropped. Forms the filler does not take, such as a
  // width of 9999, a star, %p or a four-digit precision, are copied unchanged and use up no
  // argument.
  struct Case {
    const char* text;
    // The argument's own type need not fit the placeholder: 7 under %s gives "7", and "x" under %i
    // gives "x".
    std::vector<loc_arg> args;
    const char* expected;
  } cases[] = {
      {"%s%s%s%s%n%n", {}, "%s%s%s%s%n%n"},
      {"%s of %s", {"a"}, "a of %s"},
      {"%s", {7}, "7"},
      {"%i", {"x"}, "x"},
      {"%.3i-%5.2f|%-4s|%4s|%%|%x|%c", {7, 2.5, "ab", "cd", 255, 65}, "007- 2.50|ab  |  cd|%|ff|A"},
      {"%ld %lld %hhi", {1, 2, 3}, "1 2 3"},
      {"%9999d %*d %p %.1234f", {1, 2, 3, 4}, "%9999d %*d %p %.1234f"},
      {"%d %d", {1, 2, 3}, "1 2"},
      {"50%", {1}, "50%"},
      {"%.2s", {"abc"}, "ab"},
  };
  for (const Case& c : cases) EXPECT_EQ(loc_fill(c.text, c.args), c.expected) << c.text;
  loc_table t;
  // The same rule through a table: the single argument fills the first %s, and the rest, %n
  // included, stays plain text.
  t.add("hostile", "%s%s%s%n");
  EXPECT_EQ(loc_format(&t, "hostile", 1), "1%s%s%n");
  // Three characters and the terminator fit, so the unfilled text is cut in the middle of its
  // second placeholder.
  char buf[4];
  EXPECT_STREQ(loc_format_to(&t, "hostile", buf, sizeof buf), "%s%");
}

TEST(LangFile, TruncatedFileKeepsWholeRecords) {
  TempDir d;
  std::string body;
  // The header promises two records, but the second one breaks off, so the loader cannot rely on
  // the count alone.
  put16(body, 2);
  field(body, "a");
  field(body, "1");
  put16(body, 1);
  body += "b";
  put16(body, 50);  // text runs past the end
  std::ofstream(d.path / "x_de.lng", std::ios::binary) << body;
  loc_table t;
  // A cut file still counts as loaded; the caller gets the records before the break.
  ASSERT_TRUE(t.load((d.path / "x").string(), "de"));
  EXPECT_EQ(t.count(), 1u);
  // The broken record was not stored, so the lookup falls back to the key, which happens to be
  // "b".
  EXPECT_STREQ(t.text("b"), "b");
}

// Decimal keys keep the sign; hexadecimal ones are lower case and padded with zeros to two, four
// or eight digits after "0x".
TEST(LangFile, TextKeys) {
  EXPECT_EQ(text_key_int("model", -3), "model_-3");
  EXPECT_EQ(text_key_hex2("op", 0xA), "op_0x0a");
  EXPECT_EQ(text_key_hex4("op", 0xA), "op_0x000a");
  EXPECT_EQ(text_key_hex8("op", 0xDEADBEEF), "op_0xdeadbeef");
}

TEST(Glossary, AliasesLimitsAndTopicList) {
  TempDir d;
  std::string body;
  // Topic, id (the page the topic belongs to), text.
  const std::vector<std::array<std::string, 3>> recs = {
      {"Zeta", "z_page", "zeta text"},
      {"alpha", "a_page", "alpha text"},
      {"link", "a_page", "@ALPHA"},
      {"Beta", "", "beta"},
  };
  // One more than recs holds, for the oversized record appended after the loop. The loader keeps
  // the four records before it and still reports success.
  put16(body, recs.size() + 1);
  for (const auto& [topic, id, text] : recs) {
    field(body, topic);
    field(body, id);
    field(body, text);
  }
  field(body, std::string(159, 't'));  // over the topic limit: loading stops
  std::ofstream(d.path / "glos_en.hlp", std::ios::binary) << body;
  glos_table g;
  // Present before the load to show that loading replaces the old entries instead of adding to
  // them.
  g.add("stale", "x");
  ASSERT_TRUE(g.load((d.path / "glos").string(), "en"));
  EXPECT_EQ(g.count(), 4u);
  EXPECT_EQ(g.find("stale"), nullptr);
  // Topics are found whatever their letter case.
  EXPECT_STREQ(g.find("ZETA"), "zeta text");
  std::string name;
  // A text that starts with "@" names another topic. resolve follows it, here from "@ALPHA", and
  // reports the stored spelling "alpha" of the entry it ends on.
  EXPECT_STREQ(g.resolve("link", &name), "alpha text");
  EXPECT_EQ(name, "alpha");
  // Sorted without regard to case, so "Beta" falls between "alpha" and "Zeta". The alias "link" is
  // left out, while a topic with an empty id stays in.
  EXPECT_EQ(g.topic_list(), (std::vector<std::string>{"alpha", "Beta", "Zeta"}));
  // An id leads to its topic's own name, never to an alias of it.
  EXPECT_STREQ(g.topic_of_id("a_page"), "alpha");
  EXPECT_STREQ(g.topic_of_id("z_page"), "Zeta");
  EXPECT_EQ(g.topic_of_id("none"), nullptr);
  // Unlike loc_table, a glossary whose load fails ends up empty.
  EXPECT_FALSE(g.load((d.path / "none").string(), "en"));
  EXPECT_EQ(g.count(), 0u);
}

TEST(Glossary, ChainOfTenAliasesGivesNull) {
  glos_table g;
  g.add("t0", "end");
  // Each entry points to the one before it, so resolving "tN" follows N aliases until it reaches
  // the plain text of "t0".
  for (int i = 1; i <= 10; ++i) g.add(std::string("t") + std::to_string(i), std::string("@t") + std::to_string(i - 1));
  EXPECT_STREQ(g.resolve("t9"), "end");  // nine aliases
  EXPECT_EQ(g.resolve("t10"), nullptr);  // ten aliases
  // Null also stands for an unknown topic, so a caller cannot tell it from a chain that is too
  // long.
  EXPECT_EQ(g.resolve("missing"), nullptr);
}

// Fifty strings of 32 digits make 1225 pairs among 10^32 possible values, so a repeat would point
// to the generator and not to chance.
TEST(RandomDigits, DigitsOnlyAndDistinct) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string s = random_digits(32);
    ASSERT_EQ(s.size(), 32u);
    for (char c : s) ASSERT_TRUE(c >= '0' && c <= '9');
    seen.insert(s);
  }
  EXPECT_EQ(seen.size(), 50u);
  // The length passed counts digits only; the terminator needs one more byte, hence five for four
  // digits.
  char buf[5];
  random_digits(buf, 4);
  EXPECT_EQ(buf[4], '\0');
}

// Two letters are written for each byte, which makes eight for "1234".
TEST(PasswordScramble, FormAndRoundTrip) {
  std::string s = password_scramble("1234");
  EXPECT_EQ(s.size(), 8u);
  EXPECT_EQ(password_unscramble(s), "1234");
  EXPECT_NE(s.substr(0, 2), s.substr(2, 2));
  // Equal input bytes are needed here: "1" and "2" would differ even under a fixed mapping, but
  // "aaaa" only does if the position counts.
  EXPECT_NE(password_scramble("aaaa").substr(0, 2), password_scramble("aaaa").substr(2, 2));  // position-dependent
  // Each byte value from 1 to 255 once, so that the round trip also covers control characters and
  // bytes above 127.
  std::string all;
  for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
  std::string sc = password_scramble(all);
  // Sixteen letters are allowed, and a pair of them can tell 256 byte values apart.
  EXPECT_EQ(sc.find_first_not_of("BCDFGHJKLMNPQRST"), std::string::npos);
  EXPECT_EQ(password_unscramble(sc), all);
  EXPECT_EQ(password_unscramble(s + "B"), "1234");  // unpaired last character ignored
  EXPECT_EQ(password_scramble(""), "");
}

TEST(Utilities, CharsNotTaken) {
  EXPECT_EQ(chars_not_taken("12", "0123456789", false), "");
  // Characters outside the allowed set are listed once each, in order of first appearance and with
  // spaces between: the second "a" is not repeated.
  EXPECT_EQ(chars_not_taken("a1-b2a", "0123456789", false), "a - b");
  // With the last argument true, a UTF-8 sequence counts as one character. Both umlauts start with
  // the byte C3, so a comparison byte by byte would have reported only B6.
  EXPECT_EQ(chars_not_taken("x\xc3\xa4y\xc3\xb6", "xy\xc3\xa4", true), "\xc3\xb6");
  // A numeric character reference is taken as one character: it is reported whole, and once,
  // although each of its single characters is in the allowed set.
  EXPECT_EQ(chars_not_taken("1&#937;2&#937;", "0123456789&#;", false), "&#937;");
}

TEST(Utilities, Hex) {
  const unsigned char b[] = {0x00, 0xAB, 0x7F};
  EXPECT_EQ(hex_encode(b, 3), "00ab7f");
  // Null data is written as zero bytes of the requested length.
  EXPECT_EQ(hex_encode(nullptr, 2), "0000");
  std::size_t n = 0;
  // Spaces between the digits are skipped, and decoding ends at the three bytes asked for, so the
  // "12" is not read.
  auto v = hex_decode("00 AB 7f 12", 3, &n);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(v, (std::vector<std::uint8_t>{0x00, 0xAB, 0x7F}));
  // Decoding stops at the first character that is no hex digit. n tells how many bytes were read,
  // while the vector keeps the requested size of four.
  v = hex_decode("01zz", 4, &n);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(v.size(), 4u);
}

TEST(Utilities, IntToText) {
  // The size includes the terminator: "12345" fails with 5 and fits with 6. Bases 1 and 36 are
  // refused; in base 35 the digits run on from 9 to a and end at y, which is 34.
  struct Case {
    long long v;
    std::size_t size;
    int base;
    bool ok;
    const char* text;
  } cases[] = {
      {-255, 16, 16, true, "-ff"},   {255, 16, 2, true, "11111111"}, {0, 2, 10, true, "0"},
      {5, 16, 36, false, ""},        {5, 16, 1, false, ""},          {12345, 5, 10, false, ""},
      {12345, 6, 10, true, "12345"}, {-9, 1, 10, false, ""},         {34, 8, 35, true, "y"},
  };
  for (const auto& c : cases) {
    // Filled beforehand to show that a refused conversion writes an empty string and does not
    // leave the old content.
    char buf[32] = "junk";
    EXPECT_EQ(int_to_text(c.v, buf, c.size, c.base), c.ok) << c.v;
    EXPECT_STREQ(buf, c.text) << c.v;
  }
}

// int_log2 gives the index of the highest set bit. For zero there is none, and the flag chooses
// between -1 and 0 as the answer. In 0x50, binary 0101 0000, the lowest set bit has index 4.
TEST(Utilities, Bits) {
  EXPECT_EQ(int_log2(1, false), 0);
  EXPECT_EQ(int_log2(0x80, false), 7);
  EXPECT_EQ(int_log2(0, false), -1);
  EXPECT_EQ(int_log2(0, true), 0);
  EXPECT_EQ(lowest_bit_index(0), -1);
  EXPECT_EQ(lowest_bit_index(0x50), 4);
  EXPECT_EQ(bit_count(0xF0F0), 8);
}

TEST(Utilities, RecordArrays) {
  struct rec {
    int a, b;
  };
  // The first and third records are equal, so the search must give the lower index and the count
  // must be 2.
  rec arr[4] = {{1, 1}, {2, 2}, {1, 1}, {3, 3}};
  EXPECT_EQ(array_index_of<rec>(arr, rec{1, 1}), 0);
  EXPECT_EQ(array_index_of<rec>(arr, rec{9, 9}), -1);
  EXPECT_EQ(array_count_equal<rec>(arr, rec{1, 1}), 2);
  // Valid indexes end at 3; an index of 4 is refused with false.
  EXPECT_FALSE(array_remove_and_append<rec>(arr, 4, rec{7, 7}));
  // The later records move down one place and the new one takes the last, so the length stays
  // four: 1, 2, 1, 3 becomes 1, 1, 3, 7.
  EXPECT_TRUE(array_remove_and_append<rec>(arr, 1, rec{7, 7}));
  EXPECT_EQ(arr[1].a, 1);
  EXPECT_EQ(arr[2].a, 3);
  EXPECT_EQ(arr[3].a, 7);
}

TEST(Utilities, DatesAndTimes) {
  EXPECT_EQ(days_in_month(2024, 2), 29);
  // Years divisible by 100 are leap years only if 400 divides them too: 1900 is not one, 2000 is.
  EXPECT_EQ(days_in_month(1900, 2), 28);
  EXPECT_EQ(days_in_month(2000, 2), 29);
  EXPECT_EQ(days_in_month(2023, 4), 30);
  // Dotted dates are read with the day first, slashed ones with the month first, and the two-digit
  // year 24 becomes 2024. The result is yyyymmdd, with 0 for null, unreadable text and days that
  // do not exist, such as 31 February.
  struct DateCase {
    const char* text;
    long want;
  } dates[] = {
      {"2024-03-05 10:11:12", 20240305}, {"05.03.2024", 20240305}, {"20240305", 20240305}, {"05.03.24", 20240305},
      {"03/05/2024", 20240305},          {"31.02.2024", 0},        {"garbage", 0},         {nullptr, 0}};
  for (const auto& c : dates) EXPECT_EQ(parse_date_text(c.text), c.want) << (c.text ? c.text : "null");
  EXPECT_EQ(parse_time_text("2024-03-05 10:11:12"), 10111200);
  // Times are hhmmsscc, so the fraction .34 fills the last two digits.
  EXPECT_EQ(parse_time_text("2024-03-05T10:11:12.34"), 10111234);
  // A text without a time gives 0, the same number as midnight.
  EXPECT_EQ(parse_time_text("20240305"), 0);
  EXPECT_EQ(format_date_time(20240305, 10111200), "05.03.2024 10:11:12");
  EXPECT_EQ(format_iso_date_time(20240305, 10111200), "2024-03-05T10:11:12");
  EXPECT_EQ(format_hms(3 * 3600 + 62), "03:01:02");
  // The hours do not wrap at 24: 27 hours and 120 seconds give "27:02".
  EXPECT_EQ(format_hm(27 * 3600 + 120), "27:02");
}

TEST(Utilities, TimeOfDay) {
  // With two parts the first field stays 0, so "7:5" fills middle and last. Six digits without
  // colons are split in pairs, and values above 59 in the last two fields are lowered to 59.
  struct Case {
    const char* text;
    int first, middle, last;
  } cases[] = {
      {"12:34:56", 12, 34, 56}, {"123456", 12, 34, 56}, {"7:5", 0, 7, 5}, {"1:99:99", 1, 59, 59}, {"", 0, 0, 0}};
  for (const auto& c : cases) {
    int f, m, l;
    parse_time_of_day(c.text, f, m, l);
    EXPECT_EQ(f, c.first) << c.text;
    EXPECT_EQ(m, c.middle) << c.text;
    EXPECT_EQ(l, c.last) << c.text;
  }
  int h, mi;
  // Here a lone number is the hour, and the minute is set to 0.
  parse_hour_minute("7", h, mi);
  EXPECT_EQ(h, 7);
  EXPECT_EQ(mi, 0);
  parse_hour_minute("12:75", h, mi);
  EXPECT_EQ(h, 12);
  EXPECT_EQ(mi, 59);
}

TEST(Utilities, WindowsVersionText) {
  EXPECT_EQ(windows_version_text_for(2, 4, 0), "Windows NT 4.0");
  EXPECT_EQ(windows_version_text_for(2, 5, 0), "Windows 2000 5.0");
  EXPECT_EQ(windows_version_text_for(2, 5, 1), "Windows XP 5.1");
  EXPECT_EQ(windows_version_text_for(1, 4, 0), "Windows 95");
  EXPECT_EQ(windows_version_text_for(1, 4, 10), "Windows 98");
  EXPECT_EQ(windows_version_text_for(1, 4, 90), "Windows ME");
  EXPECT_EQ(windows_version_text_for(0, 3, 11), "Windows 3.11 with win32s");
  EXPECT_EQ(windows_version_text(false), "Windows");
  EXPECT_FALSE(windows_version_text(true).empty());
}

TEST(Utilities, QuotesAndArgs) {
  // Both kinds of quotes are removed, and at the end more than one.
  std::string s = "\"quoted\"''";
  strip_quotes(s);
  EXPECT_EQ(s, "quoted");
  char c[] = "'x'";
  strip_quotes(c);
  EXPECT_STREQ(c, "x");
  // Each space separates, so two in a row give an empty argument; inside quotes a space belongs to
  // the argument.
  EXPECT_EQ(split_args("a  \"b c\" d", 10), (std::vector<std::string>{"a", "", "b c", "d"}));
  // The limit cuts the list: "c" is dropped, not joined to the second argument.
  EXPECT_EQ(split_args("a b c", 2), (std::vector<std::string>{"a", "b"}));
}

TEST(Utilities, WildcardMatch) {
  // The pattern has to cover the whole text, and a star may stand for nothing, as in "abc*". For
  // "x.pdf.gif" the star must reach past the first dot. Letter case counts for "*.gif" against
  // "A.GIF" but not for "a?C" against "abc"; both rows fix existing behaviour.
  struct Case {
    const char* text;
    const char* pattern;
    bool match;
  } cases[] = {
      {"a.gif", "*.gif", true},     {"A.GIF", "*.gif", false}, {"abc", "a?C", true},
      {"abcb", "*b*", true},        {"abc", "abc*", true},     {"", "*", true},
      {"x.pdf.gif", "*.gif", true}, {"ab", "a?c", false},      {"report_2024.pdf", "report_*.pdf", true},
      {"aXbXc", "a*b*c", true},     {"abc", "a*d", false},     {"abc", "ab", false},
      {"ab", "abc", false},
  };
  for (const auto& c : cases) EXPECT_EQ(wildcard_match(c.text, c.pattern), c.match) << c.text << " " << c.pattern;
}

TEST(Utilities, TemplateMatch) {
  std::vector<std::pair<std::string, std::string>> got;
  auto cb = [&](std::string_view n, std::string_view v) { got.emplace_back(n, v); };
  EXPECT_EQ(template_match("v{A}.{B}", "v3.20", cb), 2);
  // Compared before the two failing calls, because cb keeps appending to the same vector.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"A", "3"}, {"B", "20"}}));
  // Negative results tell the failures apart: -2 for a brace that is never closed, -1 for a text
  // that does not fit the pattern.
  EXPECT_EQ(template_match("x{A", "x1", cb), -2);
  EXPECT_EQ(template_match("v{A}", "w1", cb), -1);
}

TEST(Utilities, TempFile) {
  TempDir d;
  const char* old = std::getenv("TEMP");
  // Copied before setenv, which may invalidate the pointer from getenv. After that, old only tells
  // whether the variable was set.
  std::string keep = old ? old : "";
  setenv("TEMP", d.path.c_str(), 1);
  std::string p1, p2;
  std::FILE* f1 = open_temp_file(&p1);
  std::FILE* f2 = open_temp_file(&p2);
  ASSERT_TRUE(f1 && f2);
  std::fclose(f1);
  std::fclose(f2);
  EXPECT_NE(p1, p2);
  EXPECT_EQ(fs::path(p1).parent_path(), d.path);
  EXPECT_EQ(fs::path(p1).extension(), ".tmp");
  // A variable that was not set is removed again, since an empty TEMP is not the same as none.
  if (old)
    setenv("TEMP", keep.c_str(), 1);
  else
    unsetenv("TEMP");
}

TEST(Utilities, Latin1AndUtf8) {
  EXPECT_EQ(latin1_to_utf8("M\xfc\x6e", -1, "utf-8"), "M\xc3\xbcn");
  // Without a charset name the bytes pass through unconverted.
  EXPECT_EQ(latin1_to_utf8("M\xfc", -1, nullptr), "M\xfc");
  // A character Latin-1 cannot hold, or a malformed sequence, becomes one question mark however
  // many bytes it has: four for the emoji, two for the overlong form.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"M\xc3\xbcn", "M\xfcn"},
      {"\xe2\x82\xac 5", "? 5"},    // euro sign above U+00FF
      {"\xf0\x9f\x98\x80!", "?!"},  // four-byte character
      {"end\xc3", "end?"},          // truncated at the end
      {"\x80x", "?x"},              // stray continuation byte
      {"\xc0\xaf", "?"},            // overlong form
      {"a\xc2\xa0"
       "b",
       "a\xa0"
       "b"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(utf8_to_latin1(c.in.c_str(), static_cast<long>(c.in.size()), "utf-8"), c.out) << c.in;
  // The literal is split because "e" is a hex digit and would otherwise be read as part of the
  // \xdf escape.
  std::string back =
      "Stra\xdf"
      "e \xe9t\xe9";
  std::string u = latin1_to_utf8(back.c_str(), -1, "utf-8");
  EXPECT_EQ(utf8_to_latin1(u.c_str(), -1, "utf-8"), back);
  std::list<std::string> l;
  std::size_t n = 0;
  // The length reported is that of the converted text: one Latin-1 byte has become two.
  EXPECT_EQ(string_list_append_utf8(l, "\xe4", &n, "utf-8"), "\xc3\xa4");
  EXPECT_EQ(n, 2u);
}

TEST(Utilities, Tokenizer) {
  // The delimiter is matched as a whole, not as a set of characters; otherwise comma and space
  // would each split and give more empty tokens.
  tokenizer t("a, b, , c", ", ");
  std::vector<std::string> got;
  while (auto tok = t.next()) got.emplace_back(*tok);
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "", "c"}));
  tokenizer e("", ",");
  // Empty input still yields one empty token before the end is reported.
  EXPECT_EQ(e.next().value(), "");
  EXPECT_FALSE(e.next());
}

TEST(Utilities, NamedNodesAndRing) {
  std::list<named_node> l;
  named_node_new_text(l, "n", "t");
  named_node_new_int(l, "i", 5);
  named_node_new_text(l, "null", nullptr);
  EXPECT_EQ(l.size(), 3u);
  EXPECT_EQ(l.front().text.value(), "t");
  EXPECT_EQ(std::next(l.begin())->value, 5);
  // A null text is kept as having no value, which differs from an empty string.
  EXPECT_FALSE(l.back().text);
  ring r(3);
  // write takes what fits and returns that count: three of "abcd", then, after one byte is read,
  // only the "x" of "xy". Reading keeps the order across the wrap, and -1 means empty.
  EXPECT_EQ(r.write("abcd", 4), 3u);
  EXPECT_EQ(r.read_byte(), 'a');
  EXPECT_EQ(r.write("xy", 2), 1u);
  EXPECT_EQ(r.read_byte(), 'b');
  EXPECT_EQ(r.read_byte(), 'c');
  EXPECT_EQ(r.read_byte(), 'x');
  EXPECT_EQ(r.read_byte(), -1);
}

TEST(TextLog, OffUntilEnabledThenToFile) {
  TempDir d;
  std::string path = (d.path / "log.txt").string();
  ASSERT_TRUE(log_open_file(path));
  // An open file alone logs nothing; the switch decides, so the "hidden" line must not reach the
  // file.
  log_enable(false);
  log_printf("hidden %d\n", 1);
  log_enable(true);
  log_printf("shown %d\n", 2);
  // Switch and file are shared by the whole process; left as they were, later tests would write
  // into this log.
  log_enable(false);
  log_close_file();
  std::ifstream in(path);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(all, "shown 2\n");
}

TEST(AdapterList, FiltersAndOrder) {
  std::vector<adapter_interface_row> ifs = {
      {1, {0, 0, 0, 0, 0, 0}, "lo"},
      {2, {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, "eth0"},
      {3, {'D', 'E', 'S', 'T', 1, 2}, "dest0"},
      {4, {}, "tun0"},
      {5, {0x02, 0, 0, 0, 0, 1}, "eth1"},
  };
  // The last row names interface 99, which does not exist, and so yields no adapter.
  std::vector<adapter_address_row> addrs = {
      {{127, 0, 0, 1}, 1, {255, 0, 0, 0}}, {{10, 0, 0, 2}, 2, {255, 255, 255, 0}}, {{10, 0, 1, 2}, 3, {255, 255, 0, 0}},
      {{10, 0, 2, 2}, 4, {255, 0, 0, 0}},  {{10, 0, 3, 2}, 5, {255, 0, 0, 0}},     {{10, 9, 9, 9}, 99, {255, 0, 0, 0}},
  };
  auto names = [](const std::vector<network_adapter>& l) {
    std::vector<std::string> n;
    for (const auto& a : l) n.push_back(a.description);
    return n;
  };
  // The result runs in reverse order of the address rows. With both flags off, "dest0", whose
  // address begins with the letters DEST, and "tun0", which has no address, are left out. With
  // both on they appear, but "lo" with its zero address never does.
  EXPECT_EQ(names(adapter_list_build(ifs, addrs, false, false)), (std::vector<std::string>{"eth1", "eth0"}));
  EXPECT_EQ(names(adapter_list_build(ifs, addrs, true, true)),
            (std::vector<std::string>{"eth1", "tun0", "dest0", "eth0"}));
  auto l = adapter_list_build(ifs, addrs, false, false);
  EXPECT_EQ(l.back().address_length, 6u);
  EXPECT_EQ(l.back().address[1], 0x11);
  EXPECT_EQ(l.back().ip[3], 2);
  EXPECT_EQ(l.back().netmask[2], 255);
}

TEST(AdapterList, ThisMachine) {
  // Depends on the host: without a suitable adapter the loop body does not run and the test
  // passes.
  for (const auto& a : adapter_list_get(false, false)) {
    EXPECT_GT(a.address_length, 0u);
    EXPECT_FALSE(a.description.empty());
    EXPECT_NE(a.ip[0], 127);  // loopback has a zero physical address
  }
}

// What the PBX line of an OEM variant offers, and its help-file prefix.
TEST(Variant, FamilySupportsAndTextPrefix) {
  struct Case {
    int oem;
    const char* items;  // pbx_family_supports for items 0 to 3
    const char* prefix;
  } cases[] = {{1, "1111", "pbx_m7x"}, {2, "0001", "pbx_pravel"}, {4, "1111", "pbx_kelvo"}, {255, "1111", "pbx_m7x"}};
  // variant() hands out shared settings, so the number is kept here and written back at the end.
  int saved = variant().oem_number;
  for (const Case& c : cases) {
    variant().oem_number = c.oem;
    std::string items;
    for (int item = 0; item <= 3; ++item) items += std::to_string(pbx_family_supports(item));
    EXPECT_EQ(items, c.items) << c.oem;
    EXPECT_STREQ(pbx_family_text_prefix(), c.prefix) << c.oem;
  }
  variant().oem_number = 2;
  // A negative item is answered with 1 even by variant 2, which refuses items 0 to 2.
  EXPECT_EQ(pbx_family_supports(-1), 1);
  variant().oem_number = saved;
}

TEST(Utilities, ServerAcknowledgementNamesSqlite) {
  std::string text = server_acknowledgement();
  // The version is asked from the linked library, so another SQLite does not break the test; the
  // server version below is a literal and has to change together with server_version.
  EXPECT_NE(text.find(std::string("SQLite ") + sqlite3_libversion()), std::string::npos);
  EXPECT_NE(text.find('\n'), std::string::npos);
  EXPECT_STREQ(server_version, "3.3.20");
}
