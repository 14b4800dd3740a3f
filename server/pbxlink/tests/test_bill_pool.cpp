#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "server/pbxlink/bill_pool.h"

namespace {

using bytes = std::vector<uint8_t>;

// A PBX call record: L, then the fields, the number with its zero byte and
// the project text with a final zero byte.
bytes record(uint32_t ts, uint16_t word, uint32_t dur, uint16_t units_hi, uint16_t units_lo, const std::string& number,
             const std::string& project, bool final_zero = true) {
  bytes r = {0};
  auto le = [&](uint64_t v, int n) {
    for (int i = 0; i < n; ++i) r.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  le(ts, 4);
  le(word, 2);
  r.push_back(12);  // user
  r.push_back(3);   // line
  r.push_back(1);   // s0
  le(0xBEEF, 2);
  le(dur, 4);
  le(units_hi, 2);
  le(units_lo, 2);
  r.push_back(static_cast<uint8_t>(number.size()));
  r.insert(r.end(), number.begin(), number.end());
  r.push_back(0);
  r.insert(r.end(), project.begin(), project.end());
  if (final_zero) r.push_back(0);
  r[0] = static_cast<uint8_t>(r.size() - 1);
  return r;
}

TEST(BillPool, DecodesShortAndLongForm) {
  bill_pool* p = bill_pool_new("local");
  EXPECT_EQ(p->fill_max, -1);
  EXPECT_EQ(p->fill_level, -1);
  const bytes r = record(0x01020304, 0x2000 | 0x1ABC, 75, 0x0002, 0x0010, "0301234567", "PROJ");
  ASSERT_EQ(bill_pool_add_record(p, r.data(), r.size(), 0), 1);
  ASSERT_EQ(bill_pool_add_record(p, r.data(), r.size(), 1), 1);
  ASSERT_EQ(p->count, 2);
  const bill_record& a = p->records.front();
  EXPECT_EQ(a.timestamp, 0x01020304u);
  EXPECT_EQ(a.id, 0x1ABC);
  EXPECT_EQ(a.incoming, 1);
  EXPECT_EQ(a.user, 12);
  EXPECT_EQ(a.line, 3);
  EXPECT_EQ(a.s0, 1);
  EXPECT_EQ(a.extra_word, 0xBEEF);
  EXPECT_EQ(a.duration, 75u);
  EXPECT_EQ(a.units, 0x10u);
  EXPECT_EQ(a.number_length, 10);
  EXPECT_STREQ(a.number, "0301234567");
  EXPECT_STREQ(a.project, "PROJ");
  EXPECT_EQ(p->records.back().units, 0x00020010u);
  EXPECT_EQ(bill_record_size(r.data(), r.size()), r.size());
  bill_pool_free(p);
}

TEST(BillPool, EdgeCases) {
  bill_pool* p = bill_pool_new("x");
  // L == n + 21: no project at all.
  bytes r = record(1, 5, 0, 0, 0, "12", "", false);
  ASSERT_EQ(r[0], 2 + 21);
  ASSERT_EQ(bill_pool_add_record(p, r.data(), r.size(), 0), 1);
  EXPECT_STREQ(p->records.back().project, "");
  EXPECT_EQ(p->records.back().incoming, 0);
  // A 40-character number keeps its 31 leading characters; a long project 15.
  std::string n40(40, '7');
  r = record(1, 5, 0, 0, 0, n40, std::string(20, 'P'));
  ASSERT_EQ(bill_pool_add_record(p, r.data(), r.size(), 0), 1);
  EXPECT_EQ(std::string(p->records.back().number), n40.substr(0, 31));
  EXPECT_EQ(std::string(p->records.back().project), std::string(15, 'P'));
  EXPECT_EQ(p->count, 2);
  bill_pool_clear(p);
  EXPECT_EQ(p->count, 0);
  EXPECT_TRUE(p->records.empty());
  bill_pool_free(p);
}

TEST(BillPool, LengthsCheckedAgainstWhatArrived) {
  bill_pool* p = bill_pool_new("x");
  const bytes r = record(1, 5, 0, 0, 0, "123", "AB");
  // Cut short at every position: refused, nothing added.
  for (size_t cut = 0; cut < r.size(); ++cut) EXPECT_EQ(bill_pool_add_record(p, r.data(), cut, 0), 0) << cut;
  // A length byte too small for the fixed fields.
  bytes tiny = r;
  tiny[0] = 10;
  EXPECT_EQ(bill_pool_add_record(p, tiny.data(), tiny.size(), 0), 0);
  // A number length beyond the record: the project is not read past the end.
  bytes odd = r;
  odd[20] = 200;
  EXPECT_EQ(bill_pool_add_record(p, odd.data(), odd.size(), 0), 1);
  EXPECT_STREQ(p->records.back().project, "");
  // A number without its zero byte stops at the record's end.
  bytes nozero(22, 'x');
  nozero[0] = 21;
  nozero[20] = 5;
  EXPECT_EQ(bill_pool_add_record(p, nozero.data(), nozero.size(), 0), 1);
  EXPECT_STREQ(p->records.back().number, "x");
  EXPECT_EQ(p->count, 2);
  bill_pool_free(p);
}

TEST(BillPool, RawRecordsAndRegistry) {
  bill_pool_registry* r = bill_pool_registry_new();
  bill_pool* local = bill_pool_registry_add(r, "local");
  bill_pool_registry_add(r, "trace");
  EXPECT_EQ(bill_pool_find(r, "local"), local);
  EXPECT_EQ(bill_pool_find(r, "nothing"), nullptr);
  local->raw = 1;
  bill_pool_add_raw(local, 3, "abc");
  bill_pool_add_raw(local, 0, nullptr);
  EXPECT_EQ(local->count, 2);
  EXPECT_EQ(local->raws.front().bytes, (bytes{'a', 'b', 'c'}));
  bill_pool_set_ring_state(local, 100, 42);
  EXPECT_EQ(local->fill_max, 100);
  EXPECT_EQ(local->fill_level, 42);
  bill_pool_clear(local);
  EXPECT_TRUE(local->raws.empty());
  bill_pool_registry_free(r);
}

}  // namespace
