/*
 * Exercises the in-memory configuration pool: element storage, bucket order, change flags, copies
 * that share elements, merge, sync and the registry that runs these by pool name. Tests fill pools
 * with put, call the library, and read back through data_of and flags_of. The helpers name an
 * element as module, element, index, while cfgp_find, cfgp_remove_element and cfgp_hash want
 * index, module, element, so swapped arguments compile and hit another element. CFG_CHANGED,
 * CFG_OUTSIDE and CFG_MARKED are followed from pool to pool, as merge and sync decide by them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "server/pbxlink/cfg_pool.h"
#include "server/pbxlink/tests/log_capture.h"

namespace {

using bytes = std::vector<uint8_t>;

struct PoolPtr {
  cfg_pool* p;
  explicit PoolPtr(const char* name = "p") : p(cfgp_new(name, "admin")) {}
  ~PoolPtr() { cfgp_free(p); }
  cfg_pool* operator->() const { return p; }
  operator cfg_pool*() const { return p; }
};

// The last argument 0 to cfgp_element_new adds no zero byte, so the stored length is exactly the
// size of d. A failed ASSERT_NE returns from put only; the calling test goes on.
void put(cfg_pool* p, int m, int e, int i, const bytes& d, uint8_t flags = 0) {
  cfg_data* el = cfgp_element_new(p, i, m, e, static_cast<int>(d.size()), d.data(), 0);
  ASSERT_NE(el, nullptr);
  // Flags go in before cfgp_put_element, because that call combines them with the CFG_MARKED of an
  // element it replaces; assigning them afterwards would overwrite the kept mark.
  el->flags = flags;
  cfgp_put_element(p, el);
}

// A missing element gives three 0xEE bytes, so it can't be confused with an element that exists
// and has length 0.
bytes data_of(const cfg_pool* p, int m, int e, int i) {
  const cfg_data* el = cfgp_find(p, i, m, e);
  if (!el) return {0xEE, 0xEE, 0xEE};
  return bytes(el->data(), el->data() + el->length);
}

uint8_t flags_of(const cfg_pool* p, int m, int e, int i) {
  const cfg_data* el = cfgp_find(p, i, m, e);
  return el ? el->flags : 0xFF;
}

TEST(CfgPool, NewPoolDefaults) {
  PoolPtr p("local");
  EXPECT_EQ(p->name, "local");
  EXPECT_EQ(p->owner, "admin");
  EXPECT_EQ(p->origin, "");
  EXPECT_FALSE(p->has_source);
  for (uint16_t s : p->slot_modules) EXPECT_EQ(s, 0x003F);
  EXPECT_EQ(p->module_count, 0);
  EXPECT_EQ(p->range_ok, 1);
  EXPECT_EQ(cfgp_element_count(p), 0);
  EXPECT_EQ(cfgp_call_hook(p, nullptr, 1, 1, 0, 0), 0);  // no hook: refused
}

TEST(CfgPool, InlineAndHeapData) {
  PoolPtr p;
  for (int len : {0, 1, 4, 5, 200, 255}) {
    bytes d(len);
    for (int i = 0; i < len; ++i) d[i] = static_cast<uint8_t>(i + 1);
    put(p, 1, 2, len, d);
    EXPECT_EQ(data_of(p, 1, 2, len), d) << len;
  }
  cfg_data* e = cfgp_find(p, 4, 1, 2);
  ASSERT_NE(e, nullptr);
  // Growing from inline to heap and back.
  bytes big(100, 0x33);
  // With 1 as the last argument a zero byte is appended and counted: 100 bytes are stored as
  // length 101 with data()[100] == 0, and "ab" below becomes length 3.
  EXPECT_EQ(cfgp_element_set_data(p, e, big.data(), 100, 1), 1);
  EXPECT_EQ(e->length, 101);
  EXPECT_EQ(e->data()[100], 0);
  EXPECT_EQ(cfgp_element_set_data(p, e, "ab", 2, 1), 1);
  EXPECT_EQ(e->length, 3);
  EXPECT_EQ(std::memcmp(e->data(), "ab", 3), 0);
}

TEST(CfgPool, LengthLimitsNeverOverflow) {
  PoolPtr p;
  bytes d(255, 0x41);
  // 255 bytes plus the zero byte cannot be stored.
  EXPECT_EQ(cfgp_element_new(p, 0, 1, 1, 255, d.data(), 1), nullptr);
  cfg_data* e = cfgp_element_new(p, 0, 1, 1, 254, d.data(), 1);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->length, 255);
  // A refused write must leave the element as it was. 255 bytes fail here only because of the
  // added zero byte, while 256 fail even without one.
  EXPECT_EQ(cfgp_element_set_data(p, e, d.data(), 255, 1), 0);
  EXPECT_EQ(e->length, 255);  // unchanged
  EXPECT_EQ(cfgp_element_set_data(p, e, d.data(), 256, 0), 0);
  bytes extra(128, 1);
  EXPECT_EQ(cfgp_element_set_extra(p, e, extra.data(), 128), 0);
  EXPECT_EQ(cfgp_element_set_extra(p, e, extra.data(), 127), 1);
  EXPECT_EQ(e->extra_length, 127);
  // The element was never put into the pool, so the test has to free it.
  cfgp_element_free(e);
}

// A replacement takes the new element's flags and adds only CFG_MARKED from the old one. Here the
// old flags are CFG_MARKED | CFG_CHANGED and the new ones CFG_OUTSIDE, which leaves CFG_MARKED |
// CFG_OUTSIDE; the old CFG_CHANGED goes with the old data.
TEST(CfgPool, ReplaceKeepsOnlyMarkedAndPlace) {
  PoolPtr p;
  // Three keys of the same bucket: hashes differ by a multiple of 1571.
  // (module m, element 0, index 0) has hash m; m, m + 1571 is too big for a
  // byte, so use index/element combinations instead and just check order.
  put(p, 1, 0, 0, {1}, CFG_MARKED | CFG_CHANGED);
  put(p, 2, 0, 0, {2});
  put(p, 1, 0, 0, {9}, CFG_OUTSIDE);
  EXPECT_EQ(cfgp_element_count(p), 2);
  EXPECT_EQ(flags_of(p, 1, 0, 0), CFG_MARKED | CFG_OUTSIDE);
  EXPECT_EQ(data_of(p, 1, 0, 0), bytes{9});
  cfgp_remove_element(p, 0, 1, 0);
  EXPECT_EQ(cfgp_find(p, 0, 1, 0), nullptr);
  EXPECT_EQ(cfgp_element_count(p), 1);
}

// The bucket is the hash modulo 1571: index 1 gives 65536 - 41 * 1571 = 1125. Iteration goes by
// bucket number, not by arrival, so the element put first comes out last.
TEST(CfgPool, IterationFollowsBuckets) {
  PoolPtr p;
  put(p, 0, 0, 1, {1});  // hash 65536 -> bucket 1125
  put(p, 1, 0, 0, {2});  // hash 1 -> bucket 1
  EXPECT_EQ(cfgp_bucket(cfgp_hash(1, 0, 0)), 1125);
  // Two keys in one bucket keep insertion order, also after a replacement.
  // hash(index, module, element): module 0 element 0 index i -> i << 16.
  // Find a second key in bucket 1: (index 0, element e, module m) with
  // (e << 8 | m) % 1571 == 1 -> e = 6, m = 35: 6 * 256 + 35 = 1571 (bucket 0); use 1572.
  put(p, 36, 6, 0, {3});
  EXPECT_EQ(cfgp_bucket(cfgp_hash(0, 36, 6)), 1);
  put(p, 1, 0, 0, {4});  // replace the first of bucket 1
  std::vector<int> order;
  cfgp_iter it(p);
  while (cfg_data* e = it.next()) order.push_back(e->data()[0]);
  EXPECT_EQ(order, (std::vector<int>{4, 3, 1}));
}

// A pool of many more elements than buckets walks in the order of the
// buckets (bucket, then arrival; a replacement keeps its place), which is
// the order of its files; look-ups find every element.
TEST(CfgPool, LargePoolKeepsTheBucketOrder) {
  PoolPtr p;
  struct key {
    int index, module, element;
  };
  std::vector<key> keys;
  // 7919 shares no factor with 60000, so i * 7919 % 60000 takes each value below 60000 once and
  // the indices 0 to 3749 arrive scattered. For i = 1 the key is index 494, module 1, element 15.
  // With 1571 buckets a bucket holds about 38 keys on average.
  for (int i = 0; i < 60000; ++i) keys.push_back({(i * 7919) % 60000 / 16, i % 16, (i * 31) % 16});
  // Drop repeated keys, keeping the first arrival.
  std::vector<key> unique;
  {
    std::vector<bool> seen(65536 * 256, false);
    for (const key& k : keys) {
      const std::size_t id = static_cast<std::size_t>(k.index) * 256 + k.module * 16 + k.element;
      if (!seen[id]) {
        seen[id] = true;
        unique.push_back(k);
      }
    }
  }
  // The data byte is the low byte of the arrival number. After that, positions 0, 4, 8 and so on
  // are replaced with that value plus one, and 1, 5, 9 and so on are removed.
  for (std::size_t i = 0; i < unique.size(); ++i)
    put(p, unique[i].module, unique[i].element, unique[i].index, {static_cast<uint8_t>(i)});
  for (std::size_t i = 0; i < unique.size(); i += 4)
    put(p, unique[i].module, unique[i].element, unique[i].index, {static_cast<uint8_t>(i + 1)});
  for (std::size_t i = 1; i < unique.size(); i += 4)
    cfgp_remove_element(p, unique[i].index, unique[i].module, unique[i].element);
  std::vector<std::size_t> expected;
  for (std::size_t i = 0; i < unique.size(); ++i)
    if (i % 4 != 1) expected.push_back(i);
  auto bucket = [&](std::size_t i) {
    return cfgp_bucket(cfgp_hash(unique[i].index, unique[i].module, unique[i].element));
  };
  // The sort has to be stable: expected starts in arrival order, and keys of the same bucket must
  // keep it to match the pool's order.
  std::stable_sort(expected.begin(), expected.end(),
                   [&](std::size_t a, std::size_t b) { return bucket(a) < bucket(b); });
  std::size_t n = 0;
  cfgp_iter it(p);
  while (cfg_data* e = it.next()) {
    ASSERT_LT(n, expected.size());
    const key& k = unique[expected[n]];
    ASSERT_EQ(e->index, k.index) << n;
    ASSERT_EQ(e->module, k.module) << n;
    ASSERT_EQ(e->element, k.element) << n;
    EXPECT_EQ(e->data()[0], static_cast<uint8_t>(expected[n] % 4 == 0 ? expected[n] + 1 : expected[n]));
    EXPECT_EQ(cfgp_find(p, e->index, e->module, e->element), e);
    ++n;
  }
  EXPECT_EQ(n, expected.size());
  for (std::size_t i = 1; i < unique.size(); i += 4)
    EXPECT_EQ(cfgp_find(p, unique[i].index, unique[i].module, unique[i].element), nullptr);
  EXPECT_EQ(cfgp_element_count(p), static_cast<int>(expected.size()));
}

TEST(CfgPool, FlagsOperations) {
  PoolPtr p;
  put(p, 1, 0, 0, {1}, CFG_CHANGED);
  put(p, 1, 0, 1, {1}, CFG_CHANGED | CFG_OUTSIDE);
  put(p, 1, 0, 2, {1}, CFG_MARKED);
  EXPECT_EQ(cfgp_is_changed(p), 1);
  p->outside_changes = 1;
  // An element with CFG_OUTSIDE loses its CFG_CHANGED as well, and the pool's outside_changes goes
  // back to 0. The result tells whether a changed element remains.
  EXPECT_EQ(cfgp_clear_sync_flags(p), 1);  // (1,0,0) still changed
  EXPECT_EQ(flags_of(p, 1, 0, 1), 0);
  EXPECT_EQ(p->outside_changes, 0u);
  cfgp_clear_flags(p);
  EXPECT_EQ(cfgp_is_changed(p), 0);
  EXPECT_EQ(flags_of(p, 1, 0, 2), CFG_MARKED);
  cfgp_mark_element(p, 7, 1, 3);
  EXPECT_EQ(flags_of(p, 7, 1, 3), CFG_MARKED);
  EXPECT_EQ(cfgp_find(p, 3, 7, 1)->length, 0);
  put(p, 8, 0, 0, {5}, CFG_OUTSIDE);
  // A local change takes over from an outside one: CFG_OUTSIDE is gone afterwards, not joined by
  // CFG_CHANGED.
  cfgp_mark_changed(p, 8, 0, 0);
  EXPECT_EQ(flags_of(p, 8, 0, 0), CFG_CHANGED);
}

// Data arriving through cfgp_set_data is compared with what is stored. Equal bytes leave the flags
// alone, so a pending CFG_CHANGED stays; different bytes replace the data and clear CFG_CHANGED
// and CFG_OUTSIDE, keeping CFG_MARKED.
TEST(CfgPool, SetDataFromPbx) {
  PoolPtr p;
  LogCapture cap;
  auto& log = cap.lines;
  put(p, 3, 9, 0, {1, 2}, CFG_CHANGED | CFG_MARKED);
  const uint8_t same[] = {1, 2};
  EXPECT_EQ(cfgp_set_data(p, 3, 9, 0, 2, same), 1);
  EXPECT_EQ(flags_of(p, 3, 9, 0), CFG_CHANGED | CFG_MARKED);  // kept as it was
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0], "cfgp_set_data: 003 009 0000 [002] unchanged\n");
  const uint8_t other[] = {1, 3, 4};
  cfgp_find(p, 0, 3, 9)->flags |= CFG_OUTSIDE;
  EXPECT_EQ(cfgp_set_data(p, 3, 9, 0, 3, other), 1);
  EXPECT_EQ(flags_of(p, 3, 9, 0), CFG_MARKED);
  EXPECT_EQ(data_of(p, 3, 9, 0), (bytes{1, 3, 4}));
  EXPECT_EQ(log[1], "cfgp_set_data: 003 009 0000 [003] =\n");
}

// The last argument of both copy calls decides about the flags: 0 drops CFG_CHANGED, 1 keeps it,
// and CFG_MARKED comes across either way.
TEST(CfgPool, CopyKeepsOrDropsFlags) {
  PoolPtr a("a"), b("b");
  put(a, 1, 0, 0, {1}, CFG_CHANGED | CFG_MARKED);
  cfg_data* e = cfgp_find(a, 0, 1, 0);
  cfgp_element_set_extra(a, e, "xy", 2);
  put(b, 9, 9, 9, {9});
  a->module_count = 3;
  a->version = 50;
  cfgp_set_model_code(a, "M1");
  EXPECT_EQ(cfgp_copy_all(b, a, 0), 1);
  EXPECT_EQ(cfgp_find(b, 9, 9, 9), nullptr);
  EXPECT_EQ(flags_of(b, 1, 0, 0), CFG_MARKED);
  EXPECT_EQ(cfgp_find(b, 0, 1, 0)->extra_length, 2);
  EXPECT_EQ(b->module_count, 3);
  EXPECT_EQ(b->version, 50);
  EXPECT_STREQ(b->model_code, "M1");
  EXPECT_EQ(cfgp_copy(b, a, 1), 1);
  EXPECT_EQ(flags_of(b, 1, 0, 0), CFG_CHANGED | CFG_MARKED);
}

// Merging carries over the session's elements with CFG_CHANGED or CFG_OUTSIDE and leaves the rest,
// so index 1 keeps local's value 1 although the session holds 3. What arrives gets CFG_CHANGED in
// local, plus CFG_MARKED if either side had it.
TEST(CfgPool, MergeTable) {
  PoolPtr session("s"), local("local");
  put(local, 1, 0, 0, {1}, CFG_MARKED);
  put(local, 1, 0, 1, {1});
  put(session, 1, 0, 0, {2}, CFG_CHANGED);               // edited
  put(session, 1, 0, 1, {3});                            // untouched
  put(session, 1, 0, 2, {4}, CFG_OUTSIDE);               // came in by sync
  put(session, 1, 0, 3, {5}, CFG_CHANGED | CFG_MARKED);  // new
  session->version = 51;
  EXPECT_EQ(cfgp_merge(local, session), 1);
  EXPECT_EQ(data_of(local, 1, 0, 0), bytes{2});
  EXPECT_EQ(flags_of(local, 1, 0, 0), CFG_CHANGED | CFG_MARKED);
  EXPECT_EQ(data_of(local, 1, 0, 1), bytes{1});
  EXPECT_EQ(flags_of(local, 1, 0, 2), CFG_CHANGED);
  EXPECT_EQ(flags_of(local, 1, 0, 3), CFG_CHANGED | CFG_MARKED);
  EXPECT_EQ(local->version, 51);
  // The merge also clears the session's change flags, leaving only CFG_MARKED. That is why the
  // second merge finds nothing to copy.
  EXPECT_EQ(flags_of(session, 1, 0, 0), 0);
  EXPECT_EQ(flags_of(session, 1, 0, 3), CFG_MARKED);
  // A second merge copies nothing.
  cfgp_clear_flags(local);
  EXPECT_EQ(cfgp_merge(local, session), 1);
  EXPECT_EQ(cfgp_is_changed(local), 0);
}

// Each row syncs one element, module 5, element 1, index 2, from source to target. Differing data
// is taken over and flagged CFG_OUTSIDE unless the target has CFG_CHANGED; force overrides that.
// An element the source lacks is deleted, except when it carries CFG_CHANGED without CFG_OUTSIDE
// and force is 0, since that means it is new here and not sent yet.
TEST(CfgPool, SyncTable) {
  struct Case {
    const char* what;
    bool in_source;
    bytes source;
    bool in_target;
    bytes target;
    uint8_t target_flags;
    int force;
    bool kept;
    bytes want;
    uint8_t want_flags;
  } cases[] = {
      {"equal", true, {1}, true, {1}, 0, 0, true, {1}, 0},
      {"differs", true, {2}, true, {1}, 0, 0, true, {2}, CFG_OUTSIDE},
      {"user edit wins", true, {2}, true, {1}, CFG_CHANGED, 0, true, {1}, CFG_CHANGED},
      {"forced", true, {2}, true, {1}, CFG_CHANGED, 1, true, {2}, CFG_CHANGED | CFG_OUTSIDE},
      {"missing created", true, {7}, false, {}, 0, 0, true, {7}, CFG_OUTSIDE},
      {"missing empty", true, {}, false, {}, 0, 0, true, {}, 0},
      {"source lacks", false, {}, true, {1}, 0, 0, false, {}, 0},
      {"source lacks, outside", false, {}, true, {1}, CFG_OUTSIDE | CFG_CHANGED, 0, false, {}, 0},
      {"new unsent element", false, {}, true, {1}, CFG_CHANGED, 0, true, {1}, CFG_CHANGED},
      {"new element, forced", false, {}, true, {1}, CFG_CHANGED, 1, false, {}, 0},
  };
  for (const auto& c : cases) {
    PoolPtr source("local"), target("s");
    if (c.in_source) put(source, 5, 1, 2, c.source, CFG_MARKED);
    if (c.in_target) put(target, 5, 1, 2, c.target, c.target_flags);
    source->version = 60;
    cfgp_set_model_code(source, "MC");
    source->module_count = 4;
    EXPECT_EQ(cfgp_sync(source, target, c.force), 1);
    const cfg_data* e = cfgp_find(target, 2, 5, 1);
    ASSERT_EQ(e != nullptr, c.kept) << c.what;
    if (e) {
      EXPECT_EQ(data_of(target, 5, 1, 2), c.want) << c.what;
      uint8_t want = c.want_flags;
      // The source's CFG_MARKED arrives only together with data that was taken over. The row
      // "differs" lists CFG_OUTSIDE and so expects CFG_OUTSIDE | CFG_MARKED, while "equal" and
      // "missing empty" expect 0.
      if (c.in_source && (c.want_flags & CFG_OUTSIDE)) want |= CFG_MARKED;
      EXPECT_EQ(e->flags, want) << c.what;
    }
    EXPECT_EQ(target->outside_changes, 1u);
    EXPECT_EQ(target->version, 60);
    EXPECT_STREQ(target->model_code, "MC");
    EXPECT_EQ(target->module_count, 0);  // the module table is not synced
  }
}

// The elements and flags of a pool in table order, read through a const pool.
std::string dump(const cfg_pool* p) {
  std::string out;
  cfgp_const_iter it(p);
  while (const cfg_data* e = it.next()) {
    out += std::to_string(e->module) + "." + std::to_string(e->element) + "." + std::to_string(e->index) + "/" +
           std::to_string(e->flags) + "=";
    for (int i = 0; i < e->length; ++i) out += std::to_string(e->data()[i]) + ",";
    out += std::string(reinterpret_cast<const char*>(e->extra), e->extra_length) + ";";
  }
  return out;
}

// A copy shares its source's elements until one of the two is written:
// reads (and flag clears with nothing to clear) keep sharing; every kind of
// write, to the copy or to the source, shows only in the pool written.
TEST(CfgPool, CopyOnWrite) {
  struct Write {
    const char* what;
    void (*run)(cfg_pool*);
  } writes[] = {
      {"set data",
       [](cfg_pool* p) {
         const uint8_t b[] = {9};
         cfgp_set_data(p, 1, 0, 0, 1, b);
       }},
      {"new element", [](cfg_pool* p) { put(p, 2, 2, 2, {5}); }},
      {"element removed", [](cfg_pool* p) { cfgp_remove_element(p, 0, 1, 0); }},
      {"marked changed", [](cfg_pool* p) { cfgp_mark_changed(p, 1, 0, 1); }},
      {"found element's data", [](cfg_pool* p) { cfgp_element_set_data(p, cfgp_find(p, 2, 1, 0), "zz", 2, 0); }},
      {"found element's extra", [](cfg_pool* p) { cfgp_element_set_extra(p, cfgp_find(p, 2, 1, 0), "q", 1); }},
      {"flags through an iterator",
       [](cfg_pool* p) {
         // The write goes through a bare pointer the library can't watch, so the iterator has to
         // give the pool its own elements beforehand.
         cfgp_iter it(p);
         while (cfg_data* e = it.next()) e->flags |= CFG_OUTSIDE;
       }},
      {"cleared", cfgp_clear_elements},
      {"reset", cfgp_reset},
  };
  for (const Write& w : writes)
    for (const bool to_copy : {true, false}) {
      PoolPtr source("local"), copy("s");
      // Only CFG_MARKED is set, because the copy below drops CFG_CHANGED; a changed element would
      // make the two dumps differ.
      put(source, 1, 0, 0, {1}, CFG_MARKED);
      put(source, 1, 0, 1, {2});
      put(source, 1, 0, 2, {3, 4, 5, 6, 7, 8});
      cfgp_element_set_extra(source, cfgp_find(source, 2, 1, 0), "xy", 2);
      const std::string before = dump(source);
      ASSERT_EQ(cfgp_copy_all(copy, source, 0), 1);
      EXPECT_EQ(dump(copy), before);
      cfgp_is_changed(copy);
      cfgp_clear_sync_flags(copy);
      cfgp_clear_flags(copy);
      EXPECT_TRUE(cfgp_elements_shared(copy)) << w.what;
      // The cast to const picks the reading look-up; equal addresses prove that both pools use the
      // same stored element.
      EXPECT_EQ(cfgp_find(static_cast<const cfg_pool*>(copy.p), 2, 1, 0),
                cfgp_find(static_cast<const cfg_pool*>(source.p), 2, 1, 0));
      cfg_pool* written = to_copy ? copy.p : source.p;
      const cfg_pool* other = to_copy ? source.p : copy.p;
      w.run(written);
      EXPECT_NE(dump(written), before) << w.what << (to_copy ? " (copy)" : " (source)");
      EXPECT_EQ(dump(other), before) << w.what << (to_copy ? " (copy)" : " (source)");
      EXPECT_FALSE(cfgp_elements_shared(written)) << w.what;
    }
}

// A sync into a copy that already holds the source's content writes
// nothing; after the source changed, it gives the copy its own elements
// with the outside marks, and a second copy keeps the old content.
TEST(CfgPool, SyncIntoSharedCopies) {
  PoolPtr local("local"), a("a"), b("b");
  put(local, 1, 0, 0, {1});
  put(local, 1, 0, 1, {2});
  ASSERT_EQ(cfgp_copy(a, local, 0), 1);
  ASSERT_EQ(cfgp_copy(b, local, 0), 1);
  // Contents are equal, so no element is touched and the sharing survives, yet the sync is still
  // counted in outside_changes.
  EXPECT_EQ(cfgp_sync(local, a, 0), 1);
  EXPECT_TRUE(cfgp_elements_shared(a));
  EXPECT_EQ(a->outside_changes, 1u);
  const uint8_t three[] = {3};
  ASSERT_EQ(cfgp_set_data(local, 1, 0, 0, 1, three), 1);
  EXPECT_EQ(data_of(a, 1, 0, 0), bytes{1});
  EXPECT_EQ(cfgp_sync(local, a, 0), 1);
  EXPECT_EQ(data_of(a, 1, 0, 0), bytes{3});
  EXPECT_EQ(flags_of(a, 1, 0, 0), CFG_OUTSIDE);
  EXPECT_EQ(flags_of(a, 1, 0, 1), 0);
  EXPECT_EQ(data_of(b, 1, 0, 0), bytes{1});
  EXPECT_EQ(flags_of(b, 1, 0, 0), 0);
}

int g_features_calls = 0;
std::vector<std::string> g_features_pools;
void count_features(cfg_pool* p) {
  ++g_features_calls;
  g_features_pools.push_back(p->name);
}

TEST(CfgPoolRegistry, AddFindRemove) {
  cfgp_registry* r = cfgp_registry_new();
  for (int i = 0; i < 40; ++i) cfgp_registry_add(r, ("pool" + std::to_string(i)).c_str(), "o");
  EXPECT_EQ(cfgp_registry_count(r), 40);
  cfg_pool* p = cfgp_registry_find(r, "pool17");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->name, "pool17");
  EXPECT_EQ(cfgp_registry_find(r, "pool170"), nullptr);
  cfgp_registry_remove(r, "pool17");
  EXPECT_EQ(cfgp_registry_find(r, "pool17"), nullptr);
  EXPECT_EQ(cfgp_registry_count(r), 39);
  cfgp_registry_free(r);
}

TEST(CfgPoolRegistry, CopyMergeSyncCycle) {
  g_features_calls = 0;
  g_features_pools.clear();
  cfgp_set_features_hook(count_features);
  cfgp_registry* r = cfgp_registry_new();
  cfg_pool* local = cfgp_registry_add(r, "local", "admin");
  cfg_pool* s1 = cfgp_registry_add(r, "s1", "u");
  cfg_pool* s2 = cfgp_registry_add(r, "s2", "u");
  put(local, 1, 0, 0, {1});
  put(local, 1, 0, 1, {1});
  local->version = 55;

  // An unknown target is refused and the hook does not run, which is why the two copies that
  // succeed bring the count to exactly 2.
  EXPECT_EQ(cfgp_registry_copy(r, "local", "nosuch", 1, 0), 0);
  EXPECT_EQ(cfgp_registry_copy(r, "local", "s1", 1, 0), 1);
  EXPECT_EQ(cfgp_registry_copy(r, "local", "s2", 1, 0), 1);
  EXPECT_EQ(s1->loaded, 1);
  EXPECT_EQ(s1->source, "local");
  EXPECT_FALSE(local->has_source);
  EXPECT_EQ(s1->version, 55);
  EXPECT_EQ(g_features_calls, 2);

  // s1 edits and adds; s2 adds an element not yet sent.
  put(s1, 1, 0, 0, {2}, CFG_CHANGED);
  put(s2, 9, 0, 0, {9}, CFG_CHANGED);
  EXPECT_EQ(cfgp_registry_merge(r, "s1", "nosuch"), 0);
  EXPECT_EQ(cfgp_registry_merge(r, "s1", "local"), 1);
  EXPECT_EQ(data_of(local, 1, 0, 0), bytes{2});
  EXPECT_EQ(flags_of(local, 1, 0, 0), CFG_CHANGED);
  EXPECT_EQ(s1->source, "local");

  EXPECT_EQ(cfgp_registry_sync_from(r, "nosuch", 1, 0), 0);
  g_features_pools.clear();
  // Reaches both pools that were copied from local, running the hook once for each.
  EXPECT_EQ(cfgp_registry_sync_from(r, "local", 1, 0), 1);
  EXPECT_EQ(g_features_pools.size(), 2u);
  EXPECT_EQ(data_of(s2, 1, 0, 0), bytes{2});
  EXPECT_EQ(flags_of(s2, 1, 0, 0), CFG_OUTSIDE);
  // s2's own new element survives the sync.
  EXPECT_EQ(data_of(s2, 9, 0, 0), bytes{9});
  EXPECT_EQ(flags_of(s2, 9, 0, 0), CFG_CHANGED);
  // The hook is global to the library, so leaving it set would let later tests call
  // count_features.
  cfgp_set_features_hook(nullptr);
  cfgp_registry_free(r);
}

TEST(CfgPool, ResetClearsState) {
  PoolPtr p;
  put(p, 1, 0, 0, {1});
  p->features.set("x", "1");
  p->page_state.set("ignore_label", "1");
  p->locked = p->loaded = 1;
  p->range_ok = 0;
  p->range_path = "pbx_info";
  p->restart_needed = 1;
  p->note_block = "n";
  p->remote_number = "-";
  cfgp_reset(p);
  EXPECT_EQ(cfgp_element_count(p), 0);
  EXPECT_EQ(p->features.count(), 0u);
  // page_state is the exception: it survives the reset, while features are emptied.
  EXPECT_EQ(p->page_state.count(), 1u);
  EXPECT_EQ(p->locked, 0);
  EXPECT_EQ(p->loaded, 0);
  EXPECT_EQ(p->range_ok, 1);
  EXPECT_EQ(p->range_path, "");
  EXPECT_EQ(p->restart_needed, 0u);
  EXPECT_EQ(p->note_block, "");
  EXPECT_STREQ(cfgp_remote_number(p), "");
}

struct fake_info {
  int* freed;
};
int g_info_freed = 0;
// Casts back to fake_info before deleting, because delete has to see the type that new created.
void free_fake(pbx_info_block* b) {
  ++g_info_freed;
  delete reinterpret_cast<fake_info*>(b);
}

// The slot owns the block it is given, together with the function that frees it. The second set
// frees the first block, giving a count of 1, and destroying the pool at the end of the inner
// scope frees the second.
TEST(CfgPool, InfoSlotOwnsBlock) {
  g_info_freed = 0;
  {
    PoolPtr p;
    p->info.set(reinterpret_cast<pbx_info_block*>(new fake_info{}), free_fake);
    p->info.set(reinterpret_cast<pbx_info_block*>(new fake_info{}), free_fake);
    EXPECT_EQ(g_info_freed, 1);
  }
  EXPECT_EQ(g_info_freed, 2);
}

}  // namespace
