/*
 * Exercises the core containers and value types through small gtest cases: the growing string, the
 * offset buffer, the chained hash table, typed words and variants, the flagged vector, the list,
 * the message log and the Julian day functions. Each case builds its own objects on the stack, so
 * the cases share no state and may run in any order. Most expectations sit on a boundary: the last
 * byte that fits, the first index past the end, a null argument, a duplicate key, or a value
 * passed back into the container that holds it. The static_asserts at the end check copy and move
 * rules during compilation.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "server/core/hash_table.h"
#include "server/core/julian.h"
#include "server/core/msg_log.h"
#include "server/core/pairs.h"
#include "server/core/safe_string.h"
#include "server/core/type_ops.h"
#include "server/core/values.h"

using namespace nv;

// A growth step of 0 makes the buffer fixed at 4 content bytes. "abc" leaves one byte, so "de" is
// refused whole rather than cut to "d"; the single 'd' then fills the buffer exactly, which shows
// that the terminator isn't counted in the capacity.
TEST(SafeString, FixedBufferRefusesOverflowAndKeepsContent) {
  safe_string s(4, 0);
  EXPECT_TRUE(s.append("abc"));
  EXPECT_FALSE(s.append("de"));
  EXPECT_EQ(s.view(), "abc");
  EXPECT_TRUE(s.append_char('d'));
  EXPECT_FALSE(s.append_char('e'));
  EXPECT_EQ(s.view(), "abcd");
  EXPECT_TRUE(s.guard_intact());
}

TEST(SafeString, GrowsByWholeSteps) {
  safe_string s(2, 10);
  s.append("abcdefghijklm");  // 13 bytes: 2 + 10 * 2
  EXPECT_EQ(s.capacity(), 22u);
  EXPECT_EQ(s.length(), 13u);
  EXPECT_EQ(s.text()[13], '\0');
  EXPECT_TRUE(s.guard_intact());
  // Clearing goes back to the starting capacity of 2 and doesn't merely set the length to 0.
  s.clear();
  EXPECT_EQ(s.capacity(), 2u);
  EXPECT_EQ(s.length(), 0u);
}

TEST(SafeString, HoldsNulBytesAndAccessors) {
  safe_string s;
  // The length is passed explicitly because the text holds a NUL, where a C string would end after
  // "a".
  s.append_bytes("a\0b", 3);
  EXPECT_EQ(s.length(), 3u);
  EXPECT_EQ(s.char_at(1), '\0');
  EXPECT_EQ(s.char_at(2), 'b');
  // Reading past the end gives 0, the same as the NUL stored at index 1, so a caller has to
  // compare with length() to tell the two apart.
  EXPECT_EQ(s.char_at(3), 0);
  EXPECT_FALSE(s.set_char(3, 'x'));
  EXPECT_TRUE(s.set_char(1, 'x'));
  // Three bytes leave room for two characters and the terminator, so "axb" arrives as "ax".
  char out[3];
  s.copy_to(out, sizeof out);
  EXPECT_STREQ(out, "ax");
  s.append((const char*)nullptr);
  EXPECT_EQ(s.length(), 3u);
  safe_string e;
  // A separator on an empty string succeeds but adds nothing. A list can thus be built by calling
  // this before each item without getting a leading comma.
  EXPECT_TRUE(e.append_separator(","));
  EXPECT_TRUE(e.empty());
  e.append_int(-42);
  e.append_separator(",");
  EXPECT_EQ(e.view(), "-42,");
}

// The source is a view into the buffer being changed. Growing from 3 to 6 bytes may move the
// storage, so the old bytes must be copied before they are released; set() with a part of its own
// text likewise must not wipe the source first.
TEST(SafeString, AppendOfOwnTextAcrossGrowth) {
  safe_string s(1, 1);
  s.set("abc");
  s.append(s.view());
  EXPECT_EQ(s.view(), "abcabc");
  s.set(s.view().substr(1, 2));
  EXPECT_EQ(s.view(), "bc");
}

// A moved-from string must be a working empty one: text() still returns a terminated "", and
// clear, set and append go on working. The second move checks the same for assignment onto a
// string that already holds text.
TEST(SafeString, MovedFromBufferStaysUsable) {
  safe_string a("text", 32);
  safe_string b = std::move(a);
  EXPECT_EQ(b.view(), "text");
  EXPECT_EQ(a.length(), 0u);
  EXPECT_STREQ(a.text(), "");
  a.clear();
  EXPECT_TRUE(a.set(""));
  EXPECT_TRUE(a.append("again"));
  EXPECT_EQ(a.view(), "again");
  b = std::move(a);
  EXPECT_EQ(b.view(), "again");
  EXPECT_TRUE(a.guard_intact());
}

// A count of -1 takes the whole text and 2 takes two bytes. With quoting on, the text is wrapped
// in single quotes, inner quotes and percent signs are doubled, and a null becomes an empty quoted
// string.
TEST(SafeString, SqlQuoting) {
  struct Case {
    const char* text;
    long count;
    bool quote;
    const char* want;
  } cases[] = {
      {"O'Neil 100%", -1, true, "'O''Neil 100%%'"},
      {"abc", 2, false, "ab"},
      {nullptr, -1, true, "''"},
  };
  for (const auto& c : cases) {
    safe_string s;
    EXPECT_TRUE(s.append_sql(c.text, c.count, c.quote));
    EXPECT_EQ(s.view(), c.want);
  }
  // The full result 'a''b' needs 6 bytes and only 4 fit. Unlike a plain append, the refused call
  // leaves what it had written so far, so a caller must check the result before using the text.
  safe_string small(4, 0);
  EXPECT_FALSE(small.append_sql("a'b", -1, true));
  EXPECT_EQ(small.view(), "'a''");
}

// Of the caller's 8 bytes one goes to the terminator and one to the guard, which leaves 6 for
// content. After "abcdef" the NUL is at index 6 and the guard byte 'D' is untouched at index 7.
TEST(SafeString, WrapUsesCallerStorage) {
  char storage[8];
  safe_string w = safe_string::wrap(storage, sizeof storage);
  EXPECT_EQ(w.capacity(), 6u);
  EXPECT_TRUE(w.append("abcdef"));
  EXPECT_FALSE(w.append("g"));
  EXPECT_STREQ(storage, "abcdef");
  EXPECT_EQ(storage[7], 'D');
}

TEST(SafeString, ComparePrefixIsNotEqual) {
  safe_string abc("abc", 32), ab("ab", 32), abd("abd", 32), high("\xff", 32);
  EXPECT_LT(safe_string_compare(ab, abc), 0);
  EXPECT_GT(safe_string_compare(abc, ab), 0);
  EXPECT_LT(safe_string_compare(abc, abd), 0);
  EXPECT_GT(safe_string_compare(high, abc), 0);  // bytes compare unsigned
  EXPECT_EQ(safe_string_compare(abc, safe_string("abc", 32)), 0);
  // The pointer form accepts null: two nulls are equal, and a null sorts before a string.
  // s_variant_compare puts null last instead.
  EXPECT_EQ(safe_string_compare(nullptr, nullptr), 0);
  EXPECT_LT(safe_string_compare(nullptr, &abc), 0);
  EXPECT_GT(safe_string_compare(&abc, nullptr), 0);
}

// Byte number i is shifted left by i and added up, so "ab" gives 97 + 98 * 2 = 293 and the order
// of letters matters.
TEST(StringHash, SumOfShiftedBytes) {
  EXPECT_EQ(string_hash(""), 0u);
  EXPECT_EQ(string_hash("a"), 97u);
  EXPECT_EQ(string_hash("ab"), 97u + (98u << 1));
  // Forty bytes go past the 32 possible shifts, so byte 32 starts again at shift 0. Modulo 2^32
  // the first 32 terms sum to -120 and the last eight to 120 * 255 = 30600, which makes want
  // 30480.
  std::string longtext(40, 'x');
  std::uint32_t want = 0;
  for (int i = 0; i < 40; ++i) want += 120u << (i & 31);
  EXPECT_EQ(string_hash(longtext), want);
  EXPECT_EQ(string_hash_nocase("AbC"), string_hash("abc"));
}

// A buffer of 10 takes at most 9 bytes, counted from its start: 5 bytes at offset 5 would end at
// 10 and are refused. Writing zero bytes is refused too, and a buffer of size 0 isn't created at
// all.
TEST(SafeBuf, LastByteStaysFree) {
  safe_buf b(10);
  char ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_FALSE(b.write(0, ten, 10));
  EXPECT_TRUE(b.write(0, ten, 9));
  EXPECT_EQ(b.used(), 9u);
  EXPECT_FALSE(b.write(0, ten, 0));
  EXPECT_FALSE(b.write(5, ten, 5));
  EXPECT_EQ(safe_buf_new(0), nullptr);
}

TEST(SafeBuf, TextWrites) {
  safe_buf b(16);
  EXPECT_TRUE(b.write_text(0, "hello"));
  // Takes 2 characters of "xyz" from index 1, so "yz" lands behind "hello" and 7 bytes are used.
  // The next two calls fail on the source: index 3 is already its end, and 3 characters from index
  // 1 run past it.
  EXPECT_TRUE(b.write_substr(5, "xyz", 1, 2));
  EXPECT_FALSE(b.write_substr(5, "xyz", 3, 0));
  EXPECT_FALSE(b.write_substr(5, "xyz", 1, 3));
  char t[8];
  EXPECT_TRUE(b.get_text(t, 8));
  EXPECT_STREQ(t, "helloyz");
  // The 7 characters need 8 bytes with the terminator, so a 7-byte target is refused rather than
  // given a shortened text.
  EXPECT_FALSE(b.get_text(t, 7));
  // The last argument is an index into the source: from 4 on, "abcdef" leaves "ef". Writing at
  // offset 0 also shortens the content, since the old tail "lloyz" doesn't show up after it.
  EXPECT_TRUE(b.write_from(0, "abcdef", 4));
  EXPECT_TRUE(b.get_text(t, 8));
  EXPECT_STREQ(t, "ef");
  char raw[1];
  EXPECT_FALSE(b.copy_out(raw, 1));
}

TEST(HashTable, IterationBucketByBucketInsertionOrder) {
  kv_table t(53);
  // "b" (98) and "\x2d" collide? choose names by bucket: 98 % 53 = 45, 151 % 53 = 45.
  std::string n1 = "b", n2(1, static_cast<char>(151));
  // The expected order rests on this collision, hence an assert. It holds when the hash reads the
  // byte 151 as unsigned; read as a signed char it would be negative.
  ASSERT_EQ(t.bucket_of(std::string_view(n1)), t.bucket_of(std::string_view(n2)));
  t.insert(kv(n2, "2"));
  t.insert(kv("a", "0"));  // 97 % 53 = 44
  t.insert(kv(n1, "1"));
  std::vector<std::string> order;
  for (const kv& p : t) order.push_back(p.value.str());
  // Bucket 44 comes first although "a" was inserted second. In bucket 45 the entries follow their
  // insertion, "2" before "1".
  EXPECT_EQ(order, (std::vector<std::string>{"0", "2", "1"}));
  hash_iter it(t);
  int n = 0;
  while (it.next()) ++n;
  EXPECT_EQ(n, 3);
  it.reset();
  EXPECT_EQ(it.next()->name, "a");
}

// A table far beyond its bucket count keeps the order of its buckets: the
// order of a table that never grew, computed here from the hash values
// (bucket, then arrival), across replacements, removals and a copy.
TEST(HashTable, LargeTableKeepsTheBucketOrder) {
  kv_table t(53);
  std::vector<std::string> names;
  // 7919 shares no factor with 6000, so the products modulo 6000 hit each number once: the names
  // are all distinct but arrive in scattered order, for example key_0, key_1919, key_3838.
  for (int i = 0; i < 6000; ++i) names.push_back("key_" + std::to_string(i * 7919 % 6000));
  for (const std::string& n : names) ASSERT_TRUE(t.put(kv(n, "v")));
  for (int i = 0; i < 6000; i += 3) ASSERT_TRUE(t.put(kv(names[i], "again")));  // keeps its place
  for (int i = 1; i < 6000; i += 5) ASSERT_TRUE(t.remove(std::string_view(names[i])));
  for (int i = 1; i < 6000; i += 10) ASSERT_TRUE(t.put(kv(names[i], "back")));  // comes last in its bucket
  std::vector<std::string> arrival;
  // Builds the expected arrival order: first the names that were never removed, in their first
  // order, then those put back, which count as new arrivals. Of 6000 names 1200 are removed and
  // 600 return, leaving 5400.
  for (int i = 0; i < 6000; ++i)
    if (i % 5 != 1) arrival.push_back(names[i]);
  for (int i = 1; i < 6000; i += 10) arrival.push_back(names[i]);
  std::vector<std::pair<std::size_t, std::string>> keyed;
  for (const std::string& n : arrival) keyed.emplace_back(t.bucket_of(std::string_view(n)), n);
  // The sort must be stable, because names in the same bucket have to stay in arrival order.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < keyed.size(); ++i) arrival[i] = keyed[i].second;
  const kv_table copy(t);
  for (const kv_table* table : {static_cast<const kv_table*>(&t), &copy}) {
    std::vector<std::string> order;
    for (const kv& p : *table) order.push_back(p.name);
    EXPECT_EQ(order, arrival);
    EXPECT_EQ(table->count(), arrival.size());
    for (int i = 0; i < 6000; ++i) {
      const kv* found = table->find(std::string_view(names[i]));
      // A name is present if it was never removed or was put back: 6 is gone, 11 has returned.
      ASSERT_EQ(found != nullptr, i % 5 != 1 || i % 10 == 1) << names[i];
      if (found) {
        // The order of the tests matters. Entry 21 was replaced by "again", then removed and put
        // back, so "back" has to win over the multiple of 3.
        EXPECT_EQ(found->value.view(), i % 10 == 1 ? "back" : i % 3 == 0 ? "again" : "v");
      }
    }
  }
  // Counts the multiples of 3 that were not removed later: 2000 less 400 leaves 1600. The
  // multiples that were put back hold "back" and survive the remove_if.
  std::size_t again = 0;
  for (int i = 0; i < 6000; i += 3) again += i % 5 != 1;
  EXPECT_EQ(t.remove_if([](const kv& p) { return p.value.view() == "again"; }), again);
  for (int i = 0; i < 6000; i += 3) EXPECT_EQ(t.find(std::string_view(names[i])) != nullptr, i % 10 == 1);
}

TEST(HashTable, PutReplacesAndFindRemoveDetach) {
  kv_table t(7);
  int hooked = 0;
  // The hook sees the stored value and its replacement while both still exist. The first put has
  // nothing to replace and the later insert doesn't look for a match, so it runs once.
  t.set_replace_hook([&](kv& old, kv& neu) {
    EXPECT_EQ(old.value.view(), "1");
    EXPECT_EQ(neu.value.view(), "2");
    ++hooked;
  });
  EXPECT_TRUE(t.put(kv("x", "1")));
  EXPECT_TRUE(t.put(kv("x", "2")));
  EXPECT_EQ(hooked, 1);
  EXPECT_EQ(t.count(), 1u);
  EXPECT_EQ(t.find(std::string_view("x"))->value.view(), "2");
  EXPECT_TRUE(t.insert(kv("x", "3")));  // no check: both stored, first found
  EXPECT_EQ(t.count(), 2u);
  EXPECT_EQ(t.find(std::string_view("x"))->value.view(), "2");
  // Detaching hands the first match, "2", to the caller and takes it out of the table. The
  // duplicate "3" stays behind for one remove to find, and the second remove finds nothing.
  auto d = t.detach(std::string_view("x"));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->value.view(), "2");
  EXPECT_TRUE(t.remove(std::string_view("x")));
  EXPECT_FALSE(t.remove(std::string_view("x")));
  EXPECT_FALSE(t.contains(std::string_view("x")));
  EXPECT_EQ(t.count(), 0u);
}

// Values equal by compare but with another hash.
struct odd {
  int key;
  int hash;
  std::string payload;
};
// hash_table<odd> takes its hash and order from this specialization, which has to stand before the
// first use of that table. The hash comes from its own field rather than from the key, so a test
// can make the two disagree.
template <>
struct nv::hash_traits<odd> {
  static std::uint32_t hash(const odd& o) { return static_cast<std::uint32_t>(o.hash); }
  static int compare(const odd& a, const odd& b) { return a.key - b.key; }
};

TEST(HashTable, PutOfEqualValueWithOtherHashIsRefused) {
  hash_table<odd> t(5);
  EXPECT_TRUE(t.put(odd{1, 2, "first"}));
  EXPECT_FALSE(t.put(odd{1, 7, "second"}));  // same bucket (7 % 5 = 2), other hash
  EXPECT_EQ(t.count(), 1u);
  EXPECT_EQ(t.begin()->payload, "first");
}

TEST(HashTable, PutOfTheStoredValueItselfKeepsIt) {
  kv_table t(3);
  t.put(kv("name", "value"));
  // The argument of put is the very element it would replace. Destroying the old entry before
  // reading the new one would leave the reference dangling, and moving it onto itself could empty
  // it.
  kv* stored = t.find(std::string_view("name"));
  EXPECT_TRUE(t.put(*stored));
  EXPECT_TRUE(t.put(std::move(*stored)));
  EXPECT_EQ(t.count(), 1u);
  ASSERT_NE(t.find(std::string_view("name")), nullptr);
  EXPECT_EQ(t.find(std::string_view("name"))->value.view(), "value");
}

TEST(HashTable, KvgDestroysItsPointerOnce) {
  // Static, so that the lambdas can count without a capture. It is set to 0 again because a static
  // keeps its value when the test is repeated in one process.
  static int destroyed = 0;
  destroyed = 0;
  {
    kvg_table t(13);
    t.put(kvg("a", new int(1), [](void* p) {
      delete static_cast<int*>(p);
      ++destroyed;
    }));
    t.put(kvg::owning("b", std::make_unique<int>(2)));
    EXPECT_EQ(*t.find(std::string_view("b"))->as<int>(), 2);
    t.put(kvg("a", new int(3), [](void* p) {
      delete static_cast<int*>(p);
      ++destroyed;
    }));
    // Replacing "a" destroys its first pointer at once. Its second pointer goes when the table
    // leaves the block, giving 2; "b" is freed by its own owner and isn't counted here.
    EXPECT_EQ(destroyed, 1);
  }
  EXPECT_EQ(destroyed, 2);
}

TEST(HashTable, KvciIsCaseInsensitive) {
  kvci_table t(300);
  t.insert(kvc("Hello", "world"));
  ASSERT_NE(t.find(std::string_view("HELLO")), nullptr);
  EXPECT_STREQ(t.find(std::string_view("hello"))->c_text(), "world");
  kvc_table cs(300);
  // An entry without text can be found, yet its c_text() is null, so a null text doesn't mean that
  // the key is missing.
  cs.insert(kvc("Hello", std::nullopt));
  EXPECT_EQ(cs.find(std::string_view("hello")), nullptr);
  EXPECT_EQ(cs.find(std::string_view("Hello"))->c_text(), nullptr);
  EXPECT_EQ(kvc("a", "b").to_text(), "a=\"b\"");
}

// A word carries the raw bits and the type decides how to read them: 0xFFFF is -1 as cint16 and
// below 1, but 65535 as cuint16 and above it.
TEST(TypeOps, CompareRules) {
  struct Case {
    const type_ops* t;
    word a, b;
    int sign;
  } cases[] = {
      {&cint32_type, static_cast<word>(static_cast<std::uint32_t>(-1)), 1, -1},
      {&cuint32_type, static_cast<word>(static_cast<std::uint32_t>(-1)), 1, 1},
      {&cint16_type, 0xFFFF, 1, -1},
      {&cuint16_type, 0xFFFF, 1, 1},
      {&s_date_type, 20240101, 20240101, 0},
      {&s_date_type, 20231231, 20240101, -1},
      {&s_time_type, 12000000, 11595900, 1},
      {&cbyte_type, 5, 5, 0},
  };
  for (const auto& c : cases) {
    int r = c.t->compare(c.a, c.b);
    // Reduces the result to -1, 0 or 1, as the size of a compare result doesn't matter.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.t->name;
  }
  // For this type the word is a pointer to the struct. The third member takes no part in the
  // order, so x and y are equal although it differs (0 and 9).
  s_datetime x{20240101, 1000, 0}, y{20240101, 1000, 9}, z{20240101, 900, 0};
  EXPECT_EQ(s_datetime_type.compare(reinterpret_cast<word>(&x), reinterpret_cast<word>(&y)), 0);
  EXPECT_GT(s_datetime_type.compare(reinterpret_cast<word>(&x), reinterpret_cast<word>(&z)), 0);
}

TEST(TypeOps, Texts) {
  EXPECT_EQ(cint32_type.to_text(static_cast<word>(static_cast<std::uint32_t>(-5))), "-5");
  EXPECT_EQ(cint16_type.to_text(0xFFFE), "-2");
  EXPECT_EQ(cuint16_type.to_text(0xFFFE), "65534");
  // Only the low byte counts: 0x141 becomes 0x41, which is 65 as a number. The same code prints as
  // "A" under cchar_type.
  EXPECT_EQ(cbyte_type.to_text(0x141), "65");
  EXPECT_EQ(cchar_type.to_text('A'), "A");
  EXPECT_STREQ(kvci_type.name, "kvci");
  kv p("n", "v");
  EXPECT_EQ(kv_type.to_text(reinterpret_cast<word>(&p)), "n=\"v\"");
}

TEST(SVariant, AccessorsAndCompare) {
  s_variant text = s_variant::cstring("42");
  EXPECT_EQ(text.get_int32(), 42);
  EXPECT_EQ(text.get_uint16(), 42);
  EXPECT_STREQ(text.get_cstring(), "42");
  s_variant n = s_variant::uint16(7);
  EXPECT_EQ(n.get_uint16(), 7);
  EXPECT_EQ(n.get_cstring(), nullptr);
  EXPECT_EQ(n.to_text(), "7");
  s_variant copy = text;
  // A copy owns its own text, so the pointers differ while the compare finds both equal.
  EXPECT_NE(copy.get_cstring(), text.get_cstring());
  EXPECT_EQ(s_variant_compare(&copy, &text), 0);
  s_variant untyped;
  EXPECT_EQ(untyped.to_text(), "");
  EXPECT_EQ(s_variant_compare(nullptr, &text), 1);
  EXPECT_EQ(s_variant_compare(&text, nullptr), -1);
  s_variant u2;
  EXPECT_EQ(s_variant_compare(&untyped, &u2), 0);
  EXPECT_EQ(s_variant_compare(&n, &text), -1);
  s_variant neg = s_variant::int32(-1), pos = s_variant::int32(1);
  EXPECT_LT(s_variant_compare(&neg, &pos), 0);
  auto sv = s_variant::of_safe_string(safe_string("x", 32));
  EXPECT_EQ(sv.get_safe_string()->view(), "x");
  sv.clear();
  EXPECT_TRUE(sv.untyped());
}

TEST(SVector, ChangedFlagAndBounds) {
  s_vector<std::string> v(3);
  // Three slots end at index 2. The refused write must not raise the changed flag either.
  EXPECT_FALSE(v.set(3, std::string("x")));
  EXPECT_FALSE(v.changed());
  EXPECT_TRUE(v.set(0, std::string("a")));
  EXPECT_TRUE(v.changed());
  v.set_changed(false);
  // Storing an equal value leaves the flag down. Emptying a filled slot or clearing the vector
  // does raise it.
  v.set(0, std::string("a"));
  EXPECT_FALSE(v.changed());
  v.set(0, std::string("b"));
  EXPECT_TRUE(v.changed());
  v.set_changed(false);
  v.set(0, std::nullopt);
  EXPECT_TRUE(v.changed());
  EXPECT_EQ(v.get(0), nullptr);
  v.set(1, std::string("c"));
  EXPECT_EQ(*v.get(1), "c");
  v.set_changed(false);
  v.clear();
  EXPECT_TRUE(v.changed());
  EXPECT_EQ(v.get(1), nullptr);
}

TEST(DList, NthTakeSortIter) {
  dlist<int> l;
  for (int x : {5, 3, 9, 1, 7, 2, 8}) l.append(x);
  EXPECT_EQ(*l.nth(2), 9);
  // nth counts from 0, so with seven items 6 is the last valid index.
  EXPECT_EQ(l.nth(7), nullptr);
  l.sort([](int a, int b) { return a - b; });
  std::vector<int> got(l.begin(), l.end());
  EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 5, 7, 8, 9}));
  EXPECT_EQ(l.take_nth(0).value(), 1);
  EXPECT_FALSE(l.take_nth(10));
  EXPECT_EQ(*l.first(), 2);
  dlist<int>::iter it(l, 42);
  int n = 0;
  while (it.next()) ++n;
  EXPECT_EQ(n, 6);
  EXPECT_EQ(it.user, 42u);
}

TEST(MsgLog, IdsDuplicatesPurge) {
  msg_log log;
  EXPECT_EQ(log.add(1, "SQL Error", "no such table", false), 0);
  EXPECT_EQ(log.add(1, "SQL Error", "no such table", false), -1);
  // The refused duplicate used up no id, so this entry gets 1. The last argument marks it to
  // survive purge(), which drops the entries added with false.
  EXPECT_EQ(log.add(0, "info", "kept", true), 1);
  EXPECT_EQ(msg_log_add(nullptr, 1, "x", "y", false), -1);
  EXPECT_GT(log.find(0)->date, 20000000u);
  EXPECT_TRUE(log.remove(0));
  EXPECT_FALSE(log.remove(0));
  log.add(2, "gone", "d", false);
  log.purge();
  EXPECT_EQ(log.count(), 1u);
  EXPECT_EQ(log.entries().front().text, "info");
}

TEST(Julian, KnownDaysAndRoundTrip) {
  EXPECT_EQ(date_to_julian(2000, 1, 1), 2451545);
  // Year 0 is read as 1900.
  EXPECT_EQ(date_to_julian(0, 1, 1), date_to_julian(1900, 1, 1));
  EXPECT_EQ(date_to_julian(2000, 3, 1) - date_to_julian(2000, 2, 28), 2);
  // Starts at 1 January 1900 and reaches into 2050. A step of 37 days is longer than a month, so
  // the loop lands on changing days of the month.
  for (long j = 2415021; j < 2470000; j += 37) {
    int y, m, d;
    julian_to_date(j, y, m, d);
    EXPECT_EQ(date_to_julian(y, m, d), j);
  }
  int y, m, d;
  julian_to_date(2451545, y, m, d);
  EXPECT_EQ(y * 10000 + m * 100 + d, 20000101);
  EXPECT_EQ(julian_to_year(2451545), 2000);
  EXPECT_GT(julian_today(), 2451545);
}

// A kvg entry owns its pointer, so a copied table would destroy it twice; that table may only be
// moved, and the move must not throw.
static_assert(std::is_copy_constructible_v<kv_table>);
static_assert(!std::is_copy_constructible_v<kvg_table>);
static_assert(std::is_nothrow_move_constructible_v<kvg_table>);
