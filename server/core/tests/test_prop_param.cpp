/*
 * Checks two text formats for name and value pairs: files saved and loaded by prop_list, and
 * command lines written by write_kv and its variants and read by param_set or the kv_line cursor.
 * Many tests write with one half and read with the other, so a change to an escape rule must be
 * made on both sides. Others fix the exact bytes written, or what a reader does with malformed
 * input. Tests that need files work in a temp_dir of their own.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "server/core/tests/temp_dir.h"
#include "server/core/param_line.h"
#include "server/core/prop_list.h"

using namespace nv;
namespace fs = std::filesystem;

namespace {

using TempDir = nv::testing::temp_dir;

// Binary mode keeps line ends as they are on disk. A file that cannot be opened reads as an empty
// string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The temporary stream is closed at the end of the statement, so the text is written out before
// the caller loads it.
void write_file(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

}  // namespace

TEST(PropList, SetGetRemoveFlags) {
  prop_list l;
  EXPECT_TRUE(l.set("a", "1"));
  // A null value is stored as an empty string, so the name exists, unlike "missing" below. The
  // cast picks the overload.
  EXPECT_TRUE(l.set("n", (const char*)nullptr));
  EXPECT_STREQ(l.get("n"), "");
  EXPECT_EQ(l.get("missing"), nullptr);
  EXPECT_STREQ(l.get_or_empty("missing"), "");
  l.set_int("i", -17);
  EXPECT_EQ(l.get_int("i"), -17);
  EXPECT_EQ(l.get_int("missing"), 0);
  EXPECT_NE(l.lookup("a"), nullptr);
  EXPECT_TRUE(l.found());
  // A null name is a plain miss, and it also resets the found flag left by the lookup before it.
  EXPECT_EQ(l.lookup((const char*)nullptr), nullptr);
  EXPECT_FALSE(l.found());
  EXPECT_FALSE(l.dirty());  // not tracking
  l.remove("a");
  EXPECT_TRUE(l.last_change());
  // Removing an existing name marks the list dirty even without tracking, while the calls to set
  // above did not.
  EXPECT_TRUE(l.dirty());
  l.remove("a");
  EXPECT_FALSE(l.last_change());
  l.clear();
  EXPECT_FALSE(l.dirty());
  EXPECT_EQ(l.count(), 0u);
}

TEST(PropList, TrackingSameTextLeavesDirty) {
  prop_list l;
  l.set_track(true);
  l.set("a", "x");
  EXPECT_TRUE(l.dirty());
  EXPECT_TRUE(l.last_change());
  l.set_dirty(false);
  l.set("a", "x");
  EXPECT_FALSE(l.dirty());
  EXPECT_FALSE(l.last_change());
  l.set("a", "y");
  EXPECT_TRUE(l.dirty());
  EXPECT_TRUE(l.last_change());
  EXPECT_STREQ(l.get("a"), "y");
  l.set_dirty(false);
  l.set("e", (const char*)nullptr);
  l.set_dirty(false);
  // The null value was stored as empty text, so setting "" is no change and leaves the list not
  // dirty.
  l.set("e", "");
  EXPECT_FALSE(l.dirty());
}

TEST(PropList, CopyClearsTarget) {
  prop_list a, b;
  a.set("x", "1");
  b.set("old", "2");
  b.set_track(true);
  // The copy replaces the content instead of merging, and with tracking on it marks the target
  // dirty.
  EXPECT_TRUE(b.copy_from(a));
  EXPECT_EQ(b.get("old"), nullptr);
  EXPECT_STREQ(b.get("x"), "1");
  EXPECT_TRUE(b.dirty());
  prop_list c = a;  // a deep copy
  c.set("x", "2");
  EXPECT_STREQ(a.get("x"), "1");
  EXPECT_STREQ(c.get("x"), "2");
}

TEST(PropList, SaveWritesHashOrderAndLoadsBack) {
  TempDir d;
  prop_list l;
  l.set_file((d.path / "p.ini").string());
  l.set("b", "2");  // 98 % 53 = 45
  l.set("a", "1");  // 97 % 53 = 44
  // Turned on before the last set, so the list is dirty when saved and the check after save()
  // means something.
  l.set_track(true);
  l.set("c", "3");
  ASSERT_TRUE(l.save());
  EXPECT_FALSE(l.dirty());
  // The file follows hash order, not the order of setting: "c" is 99 % 53 = 46, so a, b and c come
  // from 44, 45 and 46.
  EXPECT_EQ(read_file(d.path / "p.ini"), "a=\"1\"\nb=\"2\"\nc=\"3\"\n");
  prop_list r;
  r.set_file(l.file());
  ASSERT_TRUE(r.load());
  EXPECT_EQ(r.count(), 3u);
  EXPECT_STREQ(r.get("c"), "3");
  // no temporary file is left behind
  EXPECT_EQ(std::distance(fs::directory_iterator(d.path), fs::directory_iterator()), 1);
}

TEST(PropList, LoadRules) {
  TempDir d;
  // The first three lines give no entry. A name is all the text before "=", so the blank in "a "
  // stays part of it. A value is what stands between the quotes, which drops junk and rest;
  // without a closing quote the line is skipped. A later duplicate replaces the earlier one, and
  // backslashes are ordinary characters here, unlike in command lines.
  write_file(d.path / "in.ini",
             "# comment\n"
             "\n"
             "noequals\n"
             "a = \"x\"\n"
             "b=\"unterminated\n"
             "c=junk\"val\"rest\r\n"
             "dup=\"1\"\n"
             "dup=\"2\"\n"
             "path=\"C:\\nvsock\\data 100%\"\n");
  prop_list l;
  l.set("stale", "gone");
  l.set_file((d.path / "in.ini").string());
  l.set_track(true);
  ASSERT_TRUE(l.load());
  EXPECT_TRUE(l.dirty());
  EXPECT_EQ(l.get("stale"), nullptr);
  EXPECT_STREQ(l.get("a "), "x");
  EXPECT_EQ(l.get("b"), nullptr);
  EXPECT_STREQ(l.get("c"), "val");
  EXPECT_STREQ(l.get("dup"), "2");
  EXPECT_STREQ(l.get("path"), "C:\\nvsock\\data 100%");
  // The four entries are "a ", c, dup and path.
  EXPECT_EQ(l.count(), 4u);
}

TEST(PropList, LoadOfMissingFileLeavesListEmpty) {
  TempDir d;
  prop_list l;
  l.set("x", "1");
  l.set_file((d.path / "none.ini").string());
  // A failed load has already dropped the old entries, so a caller cannot count on keeping them.
  EXPECT_FALSE(l.load());
  EXPECT_EQ(l.count(), 0u);
}

TEST(PropList, EveryValueReadsBackAsWritten) {
  TempDir d;
  // Covers characters that would break the line format, and texts that look like escapes already:
  // "%22 literal" must come back as typed, not with a quote in it. The explicit length 8 keeps the
  // NUL and what follows it.
  const std::vector<std::string> values = {
      "say \"hi\"",
      "two\nlines\r\n",
      std::string("nul\0byte", 8),
      "100%",
      "%22 literal",
      "%%0A",
      "%2",
      "%",
      std::string(5000, 'v') + "end",
      "back\\slash\\",
      "",
  };
  prop_list l;
  l.set_file((d.path / "v.ini").string());
  for (std::size_t i = 0; i < values.size(); ++i) l.set("k" + std::to_string(i), values[i]);
  ASSERT_TRUE(l.save()) << l.error();
  std::string file = read_file(d.path / "v.ini");
  EXPECT_NE(file.find("k3=\"100%\"\n"), std::string::npos);  // plain values stay unchanged
  prop_list r;
  r.set_file(l.file());
  ASSERT_TRUE(r.load());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const safe_string* v = r.lookup("k" + std::to_string(i));
    ASSERT_NE(v, nullptr) << i;
    // Compares views, since a comparison as C strings would stop at the NUL in k2.
    EXPECT_EQ(v->view(), values[i]) << i;
  }
}

TEST(PropList, UnstorableNameIsRefusedAndOldFileKept) {
  TempDir d;
  fs::path p = d.path / "x.ini";
  write_file(p, "old=\"1\"\n");
  // None of these names could be read back: "#" starts a comment, "=" would end the name early,
  // and a line break would split the entry. One bad name refuses the whole save, even though
  // "fine" could be stored.
  for (const char* bad : {"#hidden", "a=b", "line\nend", ""}) {
    prop_list l;
    l.set_file(p.string());
    l.set("fine", "1");
    l.set(bad, "v");
    EXPECT_FALSE(l.save()) << bad;
    EXPECT_FALSE(l.error().empty());
    EXPECT_EQ(read_file(p), "old=\"1\"\n");
  }
  prop_list l;
  // The directory does not exist, and save() fails instead of creating it.
  l.set_file((d.path / "nodir" / "x.ini").string());
  l.set("a", "1");
  EXPECT_FALSE(l.save());
}

TEST(ParamLine, WriteEscapesQuoteAndBackslash) {
  struct Case {
    std::string value, written;
  } cases[] = {
      {"say \"hi\"", "k=\"say \\\"hi\\\"\" "},
      {"a\\b", "k=\"a\\\\b\" "},
      {"end\\", "k=\"end\\\\\" "},
      {"", "k=\"\" "},
  };
  // Both output types must give the same text. Each pair ends in a blank, so pairs can be appended
  // one after another.
  for (const auto& c : cases) {
    std::string out;
    write_kv(out, "k", c.value);
    EXPECT_EQ(out, c.written);
    safe_string s;
    write_kv(s, "k", c.value);
    EXPECT_EQ(s.view(), c.written);
  }
  std::string i;
  write_kv_int(i, "n", -5);
  EXPECT_EQ(i, "n=\"-5\" ");
}

TEST(ParamLine, WriterAndParserAreInverses) {
  const std::vector<std::string> values = {"a\\b", "end\\", "\\\"", "\\\\", "say \"hi\"", "\\n\\r", "x"};
  std::string line = "cmd ";
  for (std::size_t i = 0; i < values.size(); ++i) write_kv(line, "k" + std::to_string(i), values[i]);
  // A value ending in a backslash, such as k1, would escape its own closing quote if it were not
  // doubled, and swallow the pairs behind it. This last pair shows that the parser is still in
  // step.
  write_kv(line, "after", "still here");
  param_set p;
  ASSERT_TRUE(p.parse(line));
  for (std::size_t i = 0; i < values.size(); ++i) EXPECT_STREQ(p.get("k" + std::to_string(i)), values[i].c_str()) << i;
  EXPECT_STREQ(p.get("after"), "still here");
}

TEST(ParamLine, ParserKeepsOtherBackslashes) {
  param_set p;
  // Only an escaped quote or backslash is reduced to one character; \n, \r and \q stay as two
  // characters each.
  ASSERT_TRUE(p.parse("x a=\"\\n\\r\\q\" b=\"q\\\"q\""));
  EXPECT_STREQ(p.get("a"), "\\n\\r\\q");
  EXPECT_STREQ(p.get("b"), "q\"q");
}

TEST(ParamLine, BinaryForm) {
  const unsigned char bytes[] = {0x00, 0x0A, 0x03, 0x41, 0x0D};
  std::string out;
  write_kv_binary(out, "b", bytes, 4);
  // Byte 00 is written as 03 04, 0A as 03 01 and 03 as 03 03, while 41 stands for itself. The
  // count 4 is of bytes before escaping, although seven bytes follow it; with "b|4|" and the
  // closing "| " that makes 13.
  EXPECT_EQ(out, std::string("b|4|\x03\x04\x03\x01\x03\x03\x41| ", 13));
  std::string line = "cmd " + out;
  // Takes all five bytes this time, so 0D is covered as well.
  write_kv_binary(line, "c", bytes, 5);
  param_set p;
  ASSERT_TRUE(p.parse(line));
  EXPECT_EQ(p.find("b")->view(), std::string_view(reinterpret_cast<const char*>(bytes), 4));
  EXPECT_EQ(p.find("c")->view(), std::string_view(reinterpret_cast<const char*>(bytes), 5));
  // an unknown escape counts as one byte and gives nothing
  ASSERT_TRUE(p.parse(std::string("x k|2|\x03\x09z| ")));
  EXPECT_EQ(p.find("k")->view(), "z");
}

TEST(ParamLine, CursorResults) {
  // The results are the return values in order: 1 for each pair, then 0 at the end of the line or
  // -1 at a fault. A binary pair fails if its count exceeds the data, if the closing bar is
  // missing or if the count has too many digits.
  struct Case {
    std::string line;
    std::vector<int> results;
  } cases[] = {
      {"cmd a=\"1\" b=\"2\"", {1, 1, 0}},
      {"cmd a", {-1}},
      {"cmd a=1", {-1}},
      {"cmd a=\"open", {-1}},
      {"cmd b|3|ab", {-1}},
      {"cmd b|2|ab", {-1}},
      {"cmd b|1234567890123456|", {-1}},
      {"cmd b|2|ab|   ", {1, 0}},
      {"cmd  a b = x\"v\" ", {1, 0}},
  };
  for (const auto& c : cases) {
    safe_string word, k(128, 32), v(128, 32);
    auto cur = kv_line_open(c.line.data(), c.line.size(), word);
    ASSERT_TRUE(cur) << c.line;
    EXPECT_EQ(word.view(), "cmd");
    std::vector<int> got;
    for (;;) {
      int r = kv_line_next(*cur, k, v);
      got.push_back(r);
      // Both the end and a fault finish the loop; the cursor is not asked again after either.
      if (r <= 0) break;
    }
    EXPECT_EQ(got, c.results) << c.line;
  }
}

TEST(ParamLine, FirstWordAndBlankKeys) {
  safe_string word, k, v;
  // Without a first word there is no cursor at all, so callers must test the result before using
  // it.
  EXPECT_FALSE(kv_line::open("", word));
  EXPECT_FALSE(kv_line::open("    ", word));
  // The first word is taken as the command even when it looks like a pair, so only b is returned
  // as one.
  auto c = kv_line::open("a=\"1\" b=\"2\"", word);
  ASSERT_TRUE(c);
  EXPECT_EQ(word.view(), "a=\"1\"");
  EXPECT_EQ(c->next(k, v), 1);
  EXPECT_EQ(k.view(), "b");
  c = kv_line::open("  w a b=\"x\"", word);
  EXPECT_EQ(word.view(), "w");
  EXPECT_EQ(c->next(k, v), 1);
  // Blanks inside a key are dropped, which joins "a b" to "ab".
  EXPECT_EQ(k.view(), "ab");
  EXPECT_EQ(v.view(), "x");
}

TEST(ParamSet, DuplicateKeysFirstWinsAndFaultsKeepEarlierPairs) {
  param_set p;
  ASSERT_TRUE(p.parse("set k=\"1\" k=\"2\" n=\"42\""));
  EXPECT_STREQ(p.command(), "set");
  EXPECT_STREQ(p.get("k"), "1");
  EXPECT_EQ(p.get_int("n"), 42);
  EXPECT_EQ(p.get_int("none"), 0);
  // Both k pairs are stored and counted, but get() finds the first. Loading a prop_list file does
  // the opposite: there the last duplicate wins.
  EXPECT_EQ(p.params().count(), 3u);
  // A fault keeps the pairs read before it, but each parse first discards those of the previous
  // line, so k is gone.
  EXPECT_FALSE(p.parse("x a=\"1\" broken"));
  EXPECT_STREQ(p.get("a"), "1");
  EXPECT_EQ(p.get("k"), nullptr);
  EXPECT_FALSE(p.parse(""));
  EXPECT_EQ(p.params().count(), 0u);
}

namespace {
// Deterministic texts over the characters that matter to the formats.
std::vector<std::string> tricky_texts(std::size_t n, std::string_view alphabet, unsigned seed) {
  std::vector<std::string> out;
  unsigned x = seed;
  for (std::size_t i = 0; i < n; ++i) {
    std::string s;
    // Lengths run from 0 to 11. A small seed such as 7 gives 7 >> 8 = 0, so the first text is
    // empty.
    std::size_t len = (x >> 8) % 12;
    for (std::size_t k = 0; k < len; ++k) {
      // Unsigned arithmetic wraps, so the sequence is the same on each run. The character is
      // picked from the higher bits because the low bits of such a generator repeat quickly.
      x = x * 1103515245u + 12345u;
      s += alphabet[(x >> 16) % alphabet.size()];
    }
    // Without this extra step an empty text would leave x unchanged, and all the texts after it
    // would be empty too.
    x = x * 1103515245u + 12345u;
    out.push_back(s);
  }
  return out;
}
}  // namespace

TEST(ParamLine, RandomValuesRoundTrip) {
  // The length 13 is given because the alphabet ends in a NUL, which a plain literal would lose.
  auto texts = tricky_texts(300, std::string_view("a \"\\=|n%\x03\x01\n\r\0", 13), 7);
  std::string line = "cmd ";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // Odd entries use the quoted form and even ones the binary form, so each parser path must stop
    // exactly where the other begins.
    if (i % 2) {
      std::erase(texts[i], '\0');  // a NUL ends a text line; binary pairs carry it
      write_kv(line, "k" + std::to_string(i), texts[i]);
    } else {
      write_kv_binary(line, "k" + std::to_string(i), texts[i].data(), texts[i].size());
    }
  }
  param_set p;
  ASSERT_TRUE(p.parse(line));
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(p.find("k" + std::to_string(i))->view(), texts[i]) << i;
}

TEST(PropList, RandomValuesRoundTrip) {
  TempDir d;
  // The digits and letters are there so that texts such as "%0A" or "%2" can arise by chance and
  // test the escaping of "%".
  const auto texts = tricky_texts(300, std::string_view("a \"%02ADdx=#\n\r\0", 15), 11);
  prop_list l;
  l.set_file((d.path / "r.ini").string());
  for (std::size_t i = 0; i < texts.size(); ++i) l.set("k" + std::to_string(i), texts[i]);
  ASSERT_TRUE(l.save());
  prop_list r;
  r.set_file(l.file());
  ASSERT_TRUE(r.load());
  // The names all differ, so a lower count would mean that a value broke its line.
  ASSERT_EQ(r.count(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(r.lookup("k" + std::to_string(i))->view(), texts[i]) << i;
}
