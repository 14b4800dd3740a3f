/*
 * Packs values by format string and unpacks them again, comparing the bytes, the returned lengths
 * and the values. Each format letter fixes the width or kind of one field, and a length letter
 * such as "m" or "h" goes before the block it measures. Both directions return the number of bytes
 * used, or -1 when format, arguments and room do not agree. The tests go from single numbers
 * through mixed bodies to refused input.
 */
#include <gtest/gtest.h>

#include "platform/smt/sfl_exdr.h"

namespace {

using bytes = std::vector<std::uint8_t>;

TEST(Exdr, NumbersAreBigEndianByLetterWidth) {
  struct row {
    const char* fmt;
    std::uint32_t value;
    bytes expected;
  };
  // A value wider than its letter keeps its low bytes and is not refused: 0x12345 as "d" becomes
  // 23 45.
  const row rows[] = {
      {"b", 0x1A2, {0xA2}},
      {"c", 7, {0x07}},
      {"d", 0x12345, {0x23, 0x45}},
      {"w", 0xBEEF, {0xBE, 0xEF}},
      {"B", 1, {0x00, 0x01}},
      {"l", 0x01020304, {1, 2, 3, 4}},
      {"q", 0xFFFFFFFF, {0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const row& r : rows) {
    std::uint8_t buf[8];
    int n = sfl_exdr_pack(buf, sizeof buf, r.fmt, r.value);
    // Must stop the test on a mismatch, because a result of -1 would make buf + n an invalid range
    // below.
    ASSERT_EQ(n, static_cast<int>(r.expected.size())) << r.fmt;
    EXPECT_EQ(bytes(buf, buf + n), r.expected) << r.fmt;
  }
}

TEST(Exdr, FramerRequestRoundTrip) {
  const std::uint8_t data[] = {0x10, 0x00, 0x7E};
  // The fields take 1 + 1 + 2 + 3 + 4 = 11 bytes, the count the unpacker must return.
  bytes body = sfl_exdr_pack_vector("bbmMq", 0x20, 1, 3, data, 0);
  EXPECT_EQ(body, (bytes{0x20, 0x01, 0x00, 0x03, 0x10, 0x00, 0x7E, 0, 0, 0, 0}));
  std::uint8_t op = 0, val = 0;
  std::uint16_t len = 0;
  const std::uint8_t* p = nullptr;
  // Starts at 9 so that the zero expected later proves the field was written.
  std::uint32_t word = 9;
  ASSERT_EQ(sfl_exdr_unpack(body.data(), body.size(), "bbmMq", &op, &val, &len, &p, &word), 11);
  EXPECT_EQ(op, 0x20);
  EXPECT_EQ(val, 1);
  ASSERT_EQ(len, 3);
  EXPECT_EQ(bytes(p, p + len), bytes(data, data + 3));
  EXPECT_EQ(word, 0u);
}

TEST(Exdr, StringsAndLongBlocks) {
  // 70000 is more than a 16-bit length can hold (65535), so this block needs the 4-byte "h".
  bytes blob(70000, 0x5A);
  bytes body = sfl_exdr_pack_vector("shHs", std::string("job_rvd"), blob.size(), blob, "");
  // "job_rvd" takes 8 bytes with its NUL, and the empty string still takes 1.
  ASSERT_EQ(body.size(), 8u + 4u + 70000u + 1u);
  std::string a, b = "x";
  std::uint32_t size = 0;
  bytes back;
  ASSERT_GT(sfl_exdr_unpack(body.data(), body.size(), "shHs", &a, &size, &back, &b), 0);
  EXPECT_EQ(a, "job_rvd");
  EXPECT_EQ(size, 70000u);
  EXPECT_EQ(back, blob);
  EXPECT_EQ(b, "");
}

TEST(Exdr, SignedThirtyTwoBitValuesReadBackSigned) {
  bytes body = sfl_exdr_pack_vector("qqqqs", 4, -1, -1, 2, "text_read");
  int job = 0, progress = 0;
  // A 64-bit target shows the sign extension: FF FF FF FF must read as -1, not 4294967295.
  std::int64_t max = 0;
  std::uint32_t step = 0;
  const char* key = nullptr;
  ASSERT_GT(sfl_exdr_unpack(body.data(), body.size(), "qqqqs", &job, &progress, &max, &step, &key), 0);
  EXPECT_EQ(job, 4);
  EXPECT_EQ(progress, -1);
  EXPECT_EQ(max, -1);
  EXPECT_EQ(step, 2u);
  EXPECT_STREQ(key, "text_read");
}

TEST(Exdr, BadInputIsRefused) {
  std::uint8_t buf[4];
  EXPECT_EQ(sfl_exdr_pack(buf, sizeof buf, "q", 1), 4);
  EXPECT_EQ(sfl_exdr_pack(buf, sizeof buf, "qb", 1, 2), -1) << "does not fit";
  EXPECT_EQ(sfl_exdr_pack(buf, sizeof buf, "M", nullptr), -1) << "M without m";
  EXPECT_EQ(sfl_exdr_pack(buf, sizeof buf, "x", 1), -1) << "unknown letter";
  EXPECT_EQ(sfl_exdr_pack(buf, sizeof buf, "qq", 1), -1) << "missing argument";
  EXPECT_EQ(sfl_exdr_pack(buf, sizeof buf, "s", 5), -1) << "number for a string";
  EXPECT_EQ(sfl_exdr_pack(nullptr, 0, "s", "abc"), -1) << "measure needs room too";
  // A null buffer with unlimited room only measures: "abc" and its NUL make 4.
  EXPECT_EQ(sfl_exdr_pack(nullptr, SIZE_MAX, "s", "abc"), 4);

  const std::uint8_t no_nul[] = {'a', 'b'};
  std::string s;
  EXPECT_EQ(sfl_exdr_unpack(no_nul, sizeof no_nul, "s", &s), -1);
  // The length says 5 but only 2 bytes follow.
  const std::uint8_t short_block[] = {0x00, 0x05, 1, 2};
  bytes v;
  std::uint16_t n = 0;
  EXPECT_EQ(sfl_exdr_unpack(short_block, sizeof short_block, "mM", &n, &v), -1);
  EXPECT_EQ(sfl_exdr_unpack(short_block, 1, "d", &n), -1);
  std::uint16_t skip_check = 0;
  // A null target skips its field but still uses up its bytes: "d" passes 00 05, the first "b"
  // passes 1, and the second stores 2.
  EXPECT_EQ(sfl_exdr_unpack(short_block, sizeof short_block, "dbb", nullptr, nullptr, &skip_check), 4);
  EXPECT_EQ(skip_check, 2);
}

}  // namespace
