// The text and byte forms of the control port and the CTI hub.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/core/settings.h"
#include "server/core/users.h"
#include "server/cti/cti_records.h"
#include "server/cti/ctrl_lines.h"

using namespace nv;

namespace {

// Drives the conversion functions directly with tables of inputs and expected results, without a
// server or PBX. The path of the data is covered in pieces: request lines become command text and
// then length-prefixed bytes, signal bytes become records and then raw lines, and socket bytes
// become lines and then login fields. The two small builders make signal bytes for the parser
// tests, so a change of the record layout has to be made there as well. The greeting test is the
// one that touches process-wide settings, and it clears them before and after its work.
TEST(CtiRequest, TranslationTable) {
  struct Case {
    const char* line;
    bool v3;
    const char* command;
    const char* refusal;
  } cases[] = {
      {R"(setup_req user="21" prefix="0" number="123")", false, "P21DIAL0123", ""},
      {R"(setup_req user="21" prefix="0" number="123")", true, "P0021DIAL0123", ""},
      {R"(setup_req user="21" prefix="00" number="123")", false, "P21DIAL0123", ""},
      {R"(setup_req user="21" number="123")", false, "", "Prefix invalid"},
      {R"(setup_req user="21" prefix="0" number="")", false, "", "Number empty"},
      {R"(setup_req user="21")", false, "", "Number empty"},
      {R"(setup_req prefix="0" number="123")", false, "", "No user given"},
      {R"(disconnect_req user="21" cause="7")", false, "P21DIAL210507", ""},
      {R"(login_req user="00")", false, "P00DIAL20010", ""},
      {R"(raw_out o1="21" o2="21010")", false, "P21DIAL21010", ""},
      {R"(raw_out o1="21")", false, "P21DIAL", ""},
      {R"(raw_out user="22" o1="21")", false, "P21DIAL", ""},
      {R"(setup_req user="123456" prefix="1" number="12345678901234567890123456789012345")", false,
       "P1234DIAL11234567890123456789012345678901", ""},
      {"ping", false, "", ""},
      {"raw", false, "", ""},
      {"dump", false, "", ""},
      {"hangup user=\"21\"", false, "", "invalid request name"},
      {R"(setup_req user="21" prefix="0)", false, "", "Parse error"},
      {R"(setup_req user="21x" prefix="0" number="123")", true, "", "Parse error"},
      {R"(setup_req user=" 21" prefix="0" number="123")", false, "", "Parse error"},
      {R"(raw_out o1="2a1" o2="21010")", false, "", "Parse error"},
      {"", false, "", "General parse error"},
  };
  // Both texts are compared on every row because both may be empty: "ping", "raw" and "dump" are
  // accepted but give no PBX command. The order of checks shows too: with number and prefix both
  // missing, the refusal is "Number empty". Over-long fields are cut, not refused: user 123456
  // becomes 1234, and 31 of the 35 digits of the number remain.
  for (const Case& c : cases) {
    cti_request r = cti_translate(c.line, c.v3);
    EXPECT_EQ(r.command, c.command) << c.line;
    EXPECT_EQ(r.refusal, c.refusal) << c.line;
  }
}

// The length byte counts the closing NUL but not itself: 12 characters give 0x0D, which is 13, and
// 14 bytes in all. A text of 300 characters is cut, leaving 257 bytes.
TEST(CtiRequest, CommandDataIsLengthTextAndNul) {
  std::vector<std::uint8_t> expected = {0x0D, 'P', '0', '0', 'D', 'I', 'A', 'L', '2', '0', '0', '1', '0', 0};
  EXPECT_EQ(cti_command_data("P00DIAL20010"), expected);
  EXPECT_EQ(cti_command_data(std::string(300, 'x')).size(), 257u);
}

// Layout: length byte, "CI", the kind, then three fields with a length byte before each. The casts
// keep eight bits, so fields and the whole record must stay short enough for one byte.
std::vector<std::uint8_t> record(char kind, const std::string& i1, const std::string& i2, const std::string& i3) {
  std::vector<std::uint8_t> r{0, 'C', 'I', static_cast<std::uint8_t>(kind)};
  for (const std::string* f : {&i1, &i2, &i3}) {
    r.push_back(static_cast<std::uint8_t>(f->size()));
    r.insert(r.end(), f->begin(), f->end());
  }
  // Set last, when the size is known, and without counting itself: three one-character fields make
  // 10 bytes, so the value is 9.
  r[0] = static_cast<std::uint8_t>(r.size() - 1);
  return r;
}

// Nothing separates the records, so the parser can find the next one only through the length byte
// of the one before.
std::vector<std::uint8_t> join(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(CtiSignal, RecordsAndMalformedLengths) {
  auto s1 = record('S', "11", "0301234567", "ring");
  auto x1 = record('X', "0021", "", "conn");
  auto skip = record('B', "a", "b", "c");
  auto bad_field = s1;
  // Index 4 follows the length, "CI" and the kind. The record's own length stays right, so only
  // the field check can catch this.
  bad_field[4] = 40;  // i1 claims more bytes than the record holds
  auto short_rec = std::vector<std::uint8_t>{2, 'C', 'I'};
  auto no_ci = record('S', "1", "2", "3");
  // Changed after building, so the lengths remain valid and the marker alone is wrong.
  no_ci[1] = 'X';
  auto unknown = record('Q', "1", "2", "3");
  // The field records counts what is returned, including good records ahead of a fault. A skipped
  // 'B' uses up one of the signal's count without being returned: 3 counted, 2 returned. An
  // unknown 'Q' instead ends the signal with a fault.
  struct Case {
    const char* name;
    std::uint8_t count;
    std::vector<std::uint8_t> data;
    std::size_t records;
    bool fault;
  } cases[] = {
      {"one v2", 1, s1, 1, false},
      {"v2, skipped B, v3", 3, join({s1, skip, x1}), 2, false},
      {"count 0", 0, s1, 0, false},
      {"field beyond record", 2, join({s1, bad_field}), 1, true},
      {"record beyond signal", 2, join({s1, std::vector<std::uint8_t>{200, 'C', 'I', 'S'}}), 1, true},
      {"record of 2 bytes", 2, join({s1, short_rec}), 1, true},
      {"no CI", 2, join({no_ci, s1}), 0, true},
      {"unknown kind ends", 2, join({unknown, s1}), 0, true},
      {"fewer records than counted", 3, join({s1, x1}), 2, true},
  };
  for (const Case& c : cases) {
    std::string fault;
    auto out = cti_parse_signal(c.count, c.data, &fault);
    EXPECT_EQ(out.size(), c.records) << c.name;
    EXPECT_EQ(!fault.empty(), c.fault) << c.name << ": " << fault;
  }
  auto out = cti_parse_signal(3, join({s1, skip, x1}));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(cti_raw_line(out[0]), "raw_in i1=\"11\" i2=\"0301234567\" i3=\"ring\" \n");
  EXPECT_EQ(cti_raw_line(out[1]), "raw_ix i1=\"0021\" i2=\"\" i3=\"conn\" \n");
}

TEST(CtiSignal, SignalOfMoreThan255BytesKeepsEveryRecord) {
  std::vector<std::uint8_t> data;
  for (int i = 0; i < 12; ++i) {
    // One record takes 4 + 3 + 21 + 5 = 33 bytes, so twelve take 396, more than a one-byte size or
    // offset could express.
    auto r = record('S', std::to_string(10 + i), std::string(20, '5'), "ring");
    data.insert(data.end(), r.begin(), r.end());
  }
  ASSERT_GT(data.size(), 255u);
  EXPECT_EQ(cti_parse_signal(12, data).size(), 12u);
}

// A pair whose name is null is left out, and the blank after the last pair or bare word stays.
TEST(CtiMessages, RoutedAndNotifyForms) {
  EXPECT_EQ(cti_routed_line("anna", "*", "chat message=\"hi\" "), "||@anna|*|chat message=\"hi\" ");
  EXPECT_EQ(cti_notify_message("bob", "changed", "config", "1", nullptr, nullptr), "@bob|changed config=\"1\" ");
  EXPECT_EQ(cti_notify_message("*", "callinglog", nullptr, nullptr, nullptr, nullptr), "*|callinglog ");
  EXPECT_EQ(cti_notify_message("#10.0.0.5", "dial", "num", "1", "num1", "0301"),
            "#10.0.0.5|dial num=\"1\" num1=\"0301\" ");
}

TEST(CtrlLines, LineAssembly) {
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;  // "!" marks a too-long report
  };
  // Lines that run over the end of the ring's storage (5120 bytes) into its
  // start: plain, with CR LF, of the longest length and too long.
  Case across{"across the ring's end", "", {}};
  // These lines add up to 9260 bytes, enough to pass the end of the storage once.
  for (int i = 0; i < 60; ++i) {
    std::string text = "L";
    text += std::to_string(i);
    text.append(150, 'x');
    across.bytes += text;
    across.bytes += i % 2 ? "\r\n" : "\n";
    across.lines.push_back(text);
  }
  Case longest{"longest and too long across the ring's end", "", {}};
  // Fifty lines of 100 bytes fill 5000, so the long line that follows crosses byte 5120.
  for (int i = 0; i < 50; ++i) {
    longest.bytes.append(99, 'a').append(1, '\n');
    longest.lines.emplace_back(99, 'a');
  }
  // The CR is dropped and does not count: 600 + 423 gives exactly the longest length, 1023. Of the
  // 1030 that follow, 1023 are given up as too long and the remaining 7 come out as a line of
  // their own.
  longest.bytes.append(600, 'b').append(1, '\r').append(423, 'b').append(1, '\n').append(1030, 'c').append(1, '\n');
  longest.lines.emplace_back(1023, 'b');
  longest.lines.emplace_back("!");
  longest.lines.emplace_back(7, 'c');
  const Case cases[] = {
      across,
      longest,
      {"LF", "ping\n", {"ping"}},
      {"CR LF", "ping\r\n", {"ping"}},
      {"CR inside", "pi\rng\n", {"ping"}},
      {"pipelined", "a\nb\n\nc\n", {"a", "b", "", "c"}},
      {"NUL drops the rest of the block", std::string("one\n\0two\n", 9), {"one"}},
      {"1023 characters", std::string(1023, 'x') + "\n", {std::string(1023, 'x')}},
      {"1024 characters", std::string(1024, 'y') + "\n", {"!", "y"}},
  };
  for (const Case& c : cases) {
    ctrl_line_reader r;
    std::vector<std::string> got;
    std::size_t at = 0;
    while (at < c.bytes.size()) {  // blocks as a socket delivers them
      // A block may not exceed the free room. Taking out all finished lines after each block is
      // what frees room again; with none left, n would be 0 and the loop would not end.
      std::size_t n = std::min(r.room(), std::min<std::size_t>(ctrl_line_reader::read_max, c.bytes.size() - at));
      r.put(reinterpret_cast<const std::uint8_t*>(c.bytes.data() + at), n);
      at += n;
      std::string line;
      for (auto k = r.next(line); k != ctrl_line_reader::cut::more; k = r.next(line))
        got.push_back(k == ctrl_line_reader::cut::too_long ? "!" : line);
    }
    EXPECT_EQ(got, c.lines) << c.name;
  }
}

TEST(CtrlLines, SplitLineWaitsForItsEnd) {
  ctrl_line_reader r;
  std::string line;
  r.put(reinterpret_cast<const std::uint8_t*>("pi"), 2);
  // An unfinished line stays in the reader, so the next block continues it.
  EXPECT_EQ(r.next(line), ctrl_line_reader::cut::more);
  r.put(reinterpret_cast<const std::uint8_t*>("ng\n"), 3);
  EXPECT_EQ(r.next(line), ctrl_line_reader::cut::line);
  EXPECT_EQ(line, "ping");
}

TEST(CtrlLines, LoginLineTable) {
  // The first three characters are the code, and the first colon ends the user, so a password may
  // contain colons. The flags tell absent from empty: "cti" has no user, while "cti:pw" has an
  // empty one.
  struct Case {
    const char* line;
    const char* code;
    bool has_user;
    const char* user;
    bool has_password;
    const char* password;
  } cases[] = {
      {"ctianna:secret", "cti", true, "anna", true, "secret"},
      {"ctianna", "cti", true, "anna", false, ""},
      {"cti", "cti", false, "", false, ""},
      {"ct", "ct", false, "", false, ""},
      {"sesanna:a:b", "ses", true, "anna", true, "a:b"},
      {"cti:pw", "cti", true, "", true, "pw"},
  };
  for (const Case& c : cases) {
    login_line l = parse_login_line(c.line);
    EXPECT_EQ(l.code, c.code) << c.line;
    EXPECT_EQ(l.has_user, c.has_user) << c.line;
    EXPECT_EQ(l.user, c.user) << c.line;
    EXPECT_EQ(l.has_password, c.has_password) << c.line;
    EXPECT_EQ(l.password, c.password) << c.line;
  }
  EXPECT_EQ(ctrl_service_of("bil"), service_bil);
  // Service names are matched with their case.
  EXPECT_EQ(ctrl_service_of("CTI"), service_none);
}

TEST(CtrlLines, ErrorLinesAndGreeting) {
  EXPECT_EQ(ctrl_err_line(20, "authentification failed"), "err code=\"20\" info=\"authentification failed\"\n");
  EXPECT_EQ(ctrl_short_err_line(4), "err code=\"4\"\n");
  // Settings outlive a single test, and leftover "app:" entries would change the apps list
  // expected below.
  settings_free();
  settings_set("app:bill", "1");
  settings_set("app:contact", "1");
  user_object anna("anna", nullptr);
  // The application bill is switched on above, but anna lacks the right for it, so her first
  // greeting leaves it out.
  anna.rights.set("user", "1");
  std::string name = "anna";
  EXPECT_EQ(ctrl_greeting(&anna, &name, "olvek"),
            "ok id=\"nvsock\" version=\"3.3.20\" apps=\"|set||settings||contact|\" user=\"anna\" oem=\"olvek\" \n");
  // With the right added, bill appears between settings and contact.
  anna.rights.set("bill", "1");
  EXPECT_NE(ctrl_greeting(&anna, &name, "olvek").find("apps=\"|set||settings||bill||contact|\""), std::string::npos);
  // No user record (a ses login without valid credentials): bill shows, settings do not.
  EXPECT_EQ(ctrl_greeting(nullptr, nullptr, "dorvu"),
            "ok id=\"nvsock\" version=\"3.3.20\" apps=\"|set||bill||contact|\" oem=\"dorvu\" \n");
  settings_free();
}

}  // namespace
