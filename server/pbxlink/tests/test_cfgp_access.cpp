/*
 * Checks the accessors that read and write numbers, strings and raw bytes in a pool of
 * configuration elements, and the character conversion between the PBX set and Latin-1. Most pool
 * cases plant an element with put(), which bypasses the accessors under test, call one of them,
 * and read the stored bytes and flags back through cfgp_find. A setter returns 1 when it stored
 * something and 0 when the value was equal, refused or too large. Stored values carry one extra
 * zero byte, so expected lengths are one more than the payload.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "server/pbxlink/cfgp_access.h"
#include "server/pbxlink/tests/log_capture.h"

namespace {

using bytes = std::vector<uint8_t>;

// The log reference binds to cap.lines, so cap has to be declared before it. The destructor body
// frees the pool while the log capture still exists.
struct Fixture : ::testing::Test {
  cfg_pool* p = cfgp_new("t", "admin");
  LogCapture cap;
  std::vector<std::string>& log = cap.lines;
  ~Fixture() override { cfgp_free(p); }
  // The pool functions take the index first, while put() and the accessors take it last; keep the
  // swap when adding calls.
  void put(int m, int e, int i, const bytes& d, uint8_t flags = 0) {
    cfg_data* el = cfgp_element_new(p, i, m, e, static_cast<int>(d.size()), d.data(), 0);
    el->flags = flags;
    cfgp_put_element(p, el);
  }
  // A missing element reads as the single byte 0xEE, so it cannot be mistaken for an empty
  // element, which gives an empty vector.
  bytes data(int m, int e, int i) {
    const cfg_data* el = cfgp_find(p, i, m, e);
    return el ? bytes(el->data(), el->data() + el->length) : bytes{0xEE};
  }
  uint8_t flags(int m, int e, int i) {
    const cfg_data* el = cfgp_find(p, i, m, e);
    return el ? el->flags : 0xFF;
  }
};

using CfgpAccess = Fixture;

TEST(CfgpCharset, TableAndRoundTrip) {
  struct Pair {
    uint8_t pbx, latin1;
  } table[] = {{0x81, 0xFC}, {0x84, 0xE4}, {0x8E, 0xC4}, {0x94, 0xF6}, {0x99, 0xD6}, {0x9A, 0xDC}, {0xE1, 0xDF}};
  for (const auto& t : table) {
    EXPECT_EQ(pbx_char_to_latin1(t.pbx), t.latin1);
    EXPECT_EQ(latin1_char_to_pbx(t.latin1), t.pbx);
  }
  EXPECT_EQ(pbx_char_to_latin1(0x80), 0x80);
  EXPECT_EQ(latin1_char_to_pbx(0x80), 0x80);
  EXPECT_EQ(latin1_char_to_pbx('A'), 'A');
  // Every byte survives the trip both ways.
  for (int c = 0; c < 256; ++c) {
    // This needs a one-to-one mapping, not just the seven pairs. If 0xE4 simply passed through,
    // both 0x84 and 0xE4 would become 0xE4 and one of them could not be recovered.
    EXPECT_EQ(pbx_char_to_latin1(latin1_char_to_pbx(static_cast<uint8_t>(c))), c);
    EXPECT_EQ(latin1_char_to_pbx(pbx_char_to_latin1(static_cast<uint8_t>(c))), c);
  }
}

TEST(CfgpCharset, BufferForms) {
  char buf[4];
  int full = 0;
  // Length -1 takes the text up to its zero byte. Three characters and the terminator fit into
  // buf, while full reports the uncut length of 5.
  pbx_text_to_latin1_buf("\x84\x94xyz", -1, buf, sizeof buf, &full);
  EXPECT_EQ(full, 5);
  EXPECT_STREQ(buf, "\xE4\xF6x");
  // With no buffer given, the result is allocated and the caller must delete[] it. The literal is
  // split because b is a hex digit and would otherwise be read as part of the escape.
  char* own = latin1_to_pbx_text_buf(
      "\xE4"
      "b",
      2, nullptr, 0, nullptr);
  EXPECT_STREQ(own,
               "\x84"
               "b");
  delete[] own;
  EXPECT_STREQ(pbx_text_to_latin1_static("\x81"
                                         "ber",
                                         4),
               "\xFC"
               "ber");
  std::string long_text(255, 'a');
  // The static form holds 254 characters; one more gives an empty string, not a shortened one.
  EXPECT_STREQ(pbx_text_to_latin1_static(long_text.c_str(), 255), "");
  EXPECT_EQ(std::strlen(pbx_text_to_latin1_static(long_text.c_str(), 254)), 254u);
}

TEST_F(CfgpAccess, WordSetAndGet) {
  EXPECT_EQ(cfgp_set_word(p, 3, 1, 0, 0x1234, 0), 1);
  EXPECT_EQ(data(3, 1, 0), (bytes{0x34, 0x12, 0x00}));
  EXPECT_EQ(flags(3, 1, 0), CFG_CHANGED);
  // Without this, the flag left by the first set would hide whether the equal set below touched
  // the element.
  cfgp_clear_flags(p);
  EXPECT_EQ(cfgp_set_word(p, 3, 1, 0, 0x1234, 0), 0);  // equal: unchanged
  EXPECT_EQ(flags(3, 1, 0), 0);
  // A length-4 element read from the PBX is rewritten as length 3.
  put(3, 2, 0, {0x34, 0x12, 0x00, 0x00});
  // The value already matches, so the result of 1 comes from the length alone.
  EXPECT_EQ(cfgp_set_word(p, 3, 2, 0, 0x1234, 0), 1);
  EXPECT_EQ(data(3, 2, 0).size(), 3u);
  EXPECT_EQ(flags(3, 2, 0), CFG_CHANGED);
  uint16_t w = 0;
  EXPECT_EQ(cfgp_get_word(p, 3, 2, 0, w, 7), 1);
  EXPECT_EQ(w, 0x1234);
  // On a missing element the getter overwrites w with the default, here replacing 0x1234 with 7.
  EXPECT_EQ(cfgp_get_word(p, 3, 9, 0, w, 7), 0);
  EXPECT_EQ(w, 7);
  for (const bytes& d : {bytes{1, 2}, bytes{1, 2, 3, 4, 5}}) {
    put(4, 0, 0, d);
    // Cleared in each round so that the count of one message belongs to this length only.
    log.clear();
    EXPECT_EQ(cfgp_get_word(p, 4, 0, 0, w, 9), 0);
    EXPECT_EQ(w, 9);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], "error: 4 0 0 " + std::to_string(d.size()) + " wrong dl, nvword expected\n");
  }
}

TEST_F(CfgpAccess, DwordAndByteLengths) {
  // A dword is read from 4 to 6 bytes and a byte from 2 upwards, as far as tested; otherwise the
  // caller's default comes back.
  struct Case {
    size_t len;
    bool dword_ok, byte_ok;
  } cases[] = {{0, false, false}, {1, false, false}, {2, false, true}, {3, false, true},
               {4, true, true},   {5, true, true},   {6, true, true},  {7, false, true}};
  for (const auto& c : cases) {
    bytes d(c.len);
    // Distinct bytes 0x10, 0x11, 0x12, 0x13 reveal the byte order: low byte first gives
    // 0x13121110.
    for (size_t i = 0; i < c.len; ++i) d[i] = static_cast<uint8_t>(0x10 + i);
    put(5, 0, 0, d);
    uint32_t dw = 0;
    uint8_t b = 0;
    EXPECT_EQ(cfgp_get_dword(p, 5, 0, 0, dw, 1) == 1, c.dword_ok) << c.len;
    EXPECT_EQ(dw, c.dword_ok ? 0x13121110u : 1u);
    EXPECT_EQ(cfgp_get_byte(p, 5, 0, 0, b, 2) == 1, c.byte_ok) << c.len;
    EXPECT_EQ(b, c.byte_ok ? 0x10 : 2);
  }
  EXPECT_EQ(cfgp_set_dword(p, 6, 0, 0, 0xA1B2C3D4, 0), 1);
  EXPECT_EQ(data(6, 0, 0), (bytes{0xD4, 0xC3, 0xB2, 0xA1, 0}));
  EXPECT_EQ(cfgp_set_dword(p, 6, 0, 0, 0xA1B2C3D4, 0), 0);
  EXPECT_EQ(cfgp_set_byte(p, 6, 1, 0, 0x42, 0), 1);
  EXPECT_EQ(data(6, 1, 0), (bytes{0x42, 0}));
  EXPECT_EQ(cfgp_set_byte(p, 6, 1, 0, 0x42, 0), 0);
  // 0x43 differs from the stored 0x42, so the 0 cannot come from the equality check.
  EXPECT_EQ(cfgp_set_byte(p, 6, 1, 0, 0x43, 1), 0);  // only if missing
  EXPECT_EQ(data(6, 1, 0), (bytes{0x42, 0}));
}

TEST_F(CfgpAccess, OutsideChangeRefused) {
  put(7, 0, 0, {1, 0}, CFG_OUTSIDE | CFG_MARKED);
  EXPECT_EQ(cfgp_set_byte(p, 7, 0, 0, 2, 0), 0);
  EXPECT_EQ(log.back(), "OUTSIDE CHANGE: 7 0 0\n");
  EXPECT_EQ(data(7, 0, 0), (bytes{1, 0}));
  // Lifts the refusal by clearing CFG_OUTSIDE, but leaves CFG_MARKED in place.
  cfgp_clear_sync_flags(p);
  EXPECT_EQ(cfgp_set_byte(p, 7, 0, 0, 2, 0), 1);
  EXPECT_EQ(flags(7, 0, 0), CFG_CHANGED | CFG_MARKED);  // the mark survives
}

TEST_F(CfgpAccess, Strings) {
  EXPECT_EQ(cfgp_set_string(p, 15, 0, 1, "", 0), 1);
  EXPECT_EQ(data(15, 0, 1), bytes{0});
  EXPECT_EQ(cfgp_set_string(p, 15, 0, 1, "", 0), 0);
  EXPECT_EQ(cfgp_set_string(p, 15, 0, 2, "M\xE4rz", 0), 1);
  EXPECT_EQ(data(15, 0, 2), (bytes{'M', 0x84, 'r', 'z', 0}));
  std::string s;
  EXPECT_EQ(cfgp_get_string(p, 15, 0, 2, s), 1);
  EXPECT_EQ(s, "M\xE4rz");
  EXPECT_EQ(cfgp_set_string(p, 15, 0, 2, "M\xE4rz", 0), 0);
  // The text ends at the element's own zero byte.
  put(15, 0, 3, {'a', 'b', 0, 'c'});
  EXPECT_EQ(cfgp_get_string(p, 15, 0, 3, s), 1);
  EXPECT_EQ(s, "ab");
  EXPECT_EQ(cfgp_get_string(p, 15, 0, 9, s), 0);
  EXPECT_EQ(s, "");
  std::string t254(254, 'x'), t255(255, 'x');
  // 254 characters plus the zero byte make 255, the longest string that is stored. One more is
  // refused and no element is created.
  EXPECT_EQ(cfgp_set_string(p, 15, 1, 0, t254.c_str(), 0), 1);
  EXPECT_EQ(data(15, 1, 0).size(), 255u);
  EXPECT_EQ(cfgp_set_string(p, 15, 1, 1, t255.c_str(), 0), 0);
  EXPECT_EQ(cfgp_find(p, 1, 15, 1), nullptr);
}

TEST_F(CfgpAccess, Bytes) {
  uint8_t buf[10];
  // The 0x77 filler shows which bytes a call wrote: a short element leaves the tail alone, a
  // missing one zeroes the whole buffer.
  std::memset(buf, 0x77, sizeof buf);
  put(20, 0, 0, {1, 2, 3, 4});
  EXPECT_EQ(cfgp_get_bytes(p, 20, 0, 0, buf, 10), 1);
  EXPECT_EQ(log.back(), "20 0 0: 4 wrong dl, 10 expected\n");
  EXPECT_EQ(bytes(buf, buf + 10), (bytes{1, 2, 3, 4, 0x77, 0x77, 0x77, 0x77, 0x77, 0x77}));
  EXPECT_EQ(cfgp_get_bytes(p, 20, 0, 9, buf, 10), 0);
  EXPECT_EQ(bytes(buf, buf + 10), bytes(10, 0));

  const uint8_t v[] = {9, 8, 7};
  EXPECT_EQ(cfgp_set_bytes(p, 20, 0, 0, v, 3, 0), 1);
  EXPECT_EQ(data(20, 0, 0), (bytes{9, 8, 7, 0}));
  EXPECT_EQ(cfgp_set_bytes(p, 20, 0, 0, v, 3, 0), 0);
  put(20, 0, 1, {9, 8, 7});  // length n counts as equal too
  EXPECT_EQ(cfgp_set_bytes(p, 20, 0, 1, v, 3, 0), 0);
  put(20, 1, 1, {0x33});
  EXPECT_EQ(cfgp_set_bytes(p, 20, 1, 1, v, 0, 0), 0);  // no bytes to compare: equal
  // Rewriting in place grows the storage instead of writing past it.
  put(20, 0, 2, {1});
  bytes big(254, 0x5A);
  EXPECT_EQ(cfgp_set_bytes(p, 20, 0, 2, big.data(), big.size(), 0), 1);
  bytes want = big;
  want.push_back(0);
  EXPECT_EQ(data(20, 0, 2), want);
  bytes too_big(255, 0x5A);
  // A refused oversize write must leave the earlier 254 bytes and their zero intact.
  EXPECT_EQ(cfgp_set_bytes(p, 20, 0, 2, too_big.data(), too_big.size(), 0), 0);
  EXPECT_EQ(data(20, 0, 2), want);
  EXPECT_EQ(cfgp_set_bytes(p, 20, 0, 3, v, 3, 1), 1);  // missing: stored
}

TEST_F(CfgpAccess, EnsureRecords) {
  struct Case {
    cfg_data* (*fn)(cfg_pool*, int, int, int);
    int n;
    std::vector<std::pair<int, uint8_t>> set;  // byte positions with non-zero defaults
    uint8_t fill;
  } cases[] = {
      {cfgp_ensure_record_47, 47, {}, 0},
      {cfgp_ensure_record_37, 37, {}, 0},
      {cfgp_ensure_record_24, 24, {}, 0xFF},
      {cfgp_ensure_record_13, 13, {{0, 5}, {3, 1}, {11, 1}}, 0},
      {cfgp_ensure_record_30, 30, {{2, 1}, {3, 9}}, 0},
      {cfgp_ensure_record_32, 32, {{2, 1}}, 0},
      {cfgp_ensure_record_10, 10, {{0, 0xFF}}, 0},
      {cfgp_ensure_record_10_text, 10, {}, 0},
      {cfgp_ensure_len48, 48, {}, 0},
      {cfgp_ensure_len3, 3, {}, 0},
  };
  int m = 40;
  for (const auto& c : cases) {
    // A fresh number per function makes each record start out missing, so the defaults are what
    // gets checked.
    ++m;
    cfg_data* e = c.fn(p, m, 0, 5);
    ASSERT_NE(e, nullptr);
    // Fill first, then the single defaults, then the closing zero, which stays 0 even where the
    // fill is 0xFF.
    bytes want(c.n, c.fill);
    for (auto [pos, v] : c.set) want[pos] = v;
    want.push_back(0);
    EXPECT_EQ(data(m, 0, 5), want) << c.n;
    // Getting the same pointer back shows that a record of the right length is not replaced.
    EXPECT_EQ(c.fn(p, m, 0, 5), e) << "accepted unchanged";
  }
}

TEST_F(CfgpAccess, EnsureWidensOldRecords) {
  bytes old40(40, 0x11);
  put(50, 0, 0, old40, CFG_CHANGED | CFG_MARKED);
  cfg_data* e = cfgp_ensure_record_47(p, 50, 0, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->length, 48);
  EXPECT_EQ(e->flags, CFG_MARKED);  // widening drops CFG_CHANGED
  EXPECT_EQ(data(50, 0, 0)[39], 0x11);
  EXPECT_EQ(data(50, 0, 0)[40], 0);
  put(51, 0, 0, bytes(30, 0x22));
  EXPECT_EQ(cfgp_ensure_record_37(p, 51, 0, 0)->length, 38);
  EXPECT_EQ(data(51, 0, 0)[29], 0x22);
  put(52, 0, 0, bytes(20, 0x22));  // not a known old size: zeros
  EXPECT_EQ(data(52, 0, 0).size(), 20u);
  EXPECT_EQ(cfgp_ensure_record_47(p, 52, 0, 0)->data()[0], 0);
  // Eleven bytes is already the right length, so the text is kept, but byte 9 is forced to zero to
  // end it inside the record.
  put(53, 0, 0, bytes(11, 0x41));
  cfgp_ensure_record_10_text(p, 53, 0, 0);
  EXPECT_EQ(data(53, 0, 0)[9], 0);
  EXPECT_EQ(data(53, 0, 0)[8], 0x41);
}

TEST_F(CfgpAccess, EnsureLen) {
  int existed = 7;
  put(60, 0, 0, {1, 2});
  cfg_data* e = cfgp_ensure_len(p, 60, 0, 0, 6, &existed);
  // An element of the wrong length counts as not having existed, although its two bytes are kept
  // and padded with zeros.
  EXPECT_EQ(existed, 0);
  EXPECT_EQ(data(60, 0, 0), (bytes{1, 2, 0, 0, 0, 0, 0}));
  EXPECT_EQ(cfgp_ensure_len(p, 60, 0, 0, 6, &existed), e);
  EXPECT_EQ(existed, 1);
  cfgp_ensure_len4_get(p, 61, 0, 0);
  EXPECT_EQ(data(61, 0, 0), (bytes{0xFF, 0xFF, 0, 0, 0}));
  put(62, 0, 0, {1, 2, 3, 4, 5, 6});
  cfg_data* six = cfgp_find(p, 0, 62, 0);
  // Six bytes are accepted as they are; only a missing record gets the 0xFF 0xFF default above.
  EXPECT_EQ(cfgp_ensure_len4_get(p, 62, 0, 0), six);
  EXPECT_EQ(cfgp_ensure_eib_record(p, 63, 0, 0)->length, 38);
  p->features.set("eib_v2", "1");
  // Switching the feature on changes the required length, so the same record grows from 38 to 40
  // bytes.
  EXPECT_EQ(cfgp_ensure_eib_record(p, 63, 0, 0)->length, 40);
}

}  // namespace
