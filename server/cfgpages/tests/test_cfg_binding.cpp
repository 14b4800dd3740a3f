/*
 * Checks how page fields store into and read from the elements of a cfg_pool, which are addressed
 * by module, element and index. Values pass through adapters called with a cfg_binding_sub,
 * through typed cfg_binding objects, or through bindings to a navigator's variables. The tests
 * store through a binding and then read the raw element with cfgp_find, so a fault that cancels
 * out between set and get still shows. Two rules recur: storing equal bytes does not count as a
 * change, and an element flagged CFG_OUTSIDE refuses the store.
 */
#include "server/cfgpages/cfg_binding.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "server/pbxlink/cfgp_access.h"
#include "server/webui/navigator.h"

namespace {

struct pool_deleter {
    void operator()(cfg_pool* p) const { cfgp_free(p); }
};
using pool_ptr = std::unique_ptr<cfg_pool, pool_deleter>;

// Copies the whole element, including the zero byte that follows the value, so expected lists end
// in 0. A missing element gives an empty vector. The arguments run module, element, index, while
// cfgp_find takes the index first.
std::vector<int> element(const cfg_pool* pool, int module, int element, int index) {
    const cfg_data* e = cfgp_find(pool, index, module, element);
    return e ? std::vector<int>(e->data(), e->data() + e->length) : std::vector<int>{};
}

// The mask goes in by address, as a widget's value would. The size is a parameter so that a test
// can pass a wrong one.
int set_ports(cfg_pool* pool, int module, int element, uint32_t mask, size_t size = 4) {
    return cfg_binding_set_through(pool, module, element, 0, 0, 0, 0, &mask, size, cfg_set_lan_isdn_ports);
}

TEST(CfgBinding, LanIsdnPortChoicesAsTheirPageWritesThem) {
    struct Case {
        uint32_t mask;
        std::vector<int> bytes;
    } cases[] = {
        {0x0, {4, 2, 2, 2, 2, 0}}, {0x1, {4, 1, 2, 2, 2, 0}},  {0x5, {4, 1, 2, 1, 2, 0}},
        {0xF, {4, 1, 1, 1, 1, 0}}, {0xF0, {4, 2, 2, 2, 2, 0}},  // only the four ports count
    };
    // Byte 0 is 4, then each port has one byte, lowest bit first: 1 for a set bit, 2 for a clear
    // one. Mask 0x5 has bits 0 and 2 set, which gives 1, 2, 1, 2. A fresh pool per case makes even
    // mask 0 a change, because the element is created.
    for (const Case& c : cases) {
        pool_ptr pool(cfgp_new("t", "admin"));
        EXPECT_EQ(set_ports(pool.get(), 58, 9, c.mask), 1) << c.mask;
        EXPECT_EQ(element(pool.get(), 58, 9, 0), c.bytes) << c.mask;
        EXPECT_TRUE(cfgp_find(pool.get(), 0, 58, 9)->flags & CFG_CHANGED);
        EXPECT_EQ(set_ports(pool.get(), 58, 9, c.mask), 0) << "unchanged";
    }
}

TEST(CfgBinding, OutsideChangesAndOtherElementsAreLeftAlone) {
    pool_ptr pool(cfgp_new("t", "admin"));
    cfg_pool* p = pool.get();
    ASSERT_EQ(set_ports(p, 55, 9, 0x3), 1);
    // The assignment replaces all flags, so the CFG_CHANGED left by the first store is gone and
    // the later comparison with CFG_OUTSIDE alone is exact.
    cfgp_find(p, 0, 55, 9)->flags = CFG_OUTSIDE;
    EXPECT_EQ(set_ports(p, 55, 9, 0x0), 0);
    EXPECT_EQ(element(p, 55, 9, 0), (std::vector<int>{4, 1, 1, 2, 2, 0}));
    EXPECT_EQ(cfgp_find(p, 0, 55, 9)->flags, CFG_OUTSIDE);

    EXPECT_EQ(set_ports(p, 56, 8, 0x1), 0);  // another element
    EXPECT_EQ(set_ports(p, 54, 9, 0x1), 0);  // not a slot module
    EXPECT_EQ(set_ports(p, 70, 9, 0x1), 0);
    EXPECT_EQ(set_ports(p, 56, 9, 0x1, 2), 0);  // not a 4-byte value
    // The count is still the one element made at the start, so the refused calls above created
    // nothing on their way out.
    EXPECT_EQ(cfgp_element_count(p), 1);
    uint32_t mask = 1;
    // A null pool, value or adapter each gives 0; every other argument is valid, so only the null
    // can be the cause.
    EXPECT_EQ(cfg_binding_set_through(nullptr, 56, 9, 0, 0, 0, 0, &mask, 4, cfg_set_lan_isdn_ports), 0);
    EXPECT_EQ(cfg_binding_set_through(p, 56, 9, 0, 0, 0, 0, nullptr, 4, cfg_set_lan_isdn_ports), 0);
    EXPECT_EQ(cfg_binding_set_through(p, 56, 9, 0, 0, 0, 0, &mask, 4, nullptr), 0);
}

TEST(CfgBinding, TheAdapterSeesTheWholeBinding) {
    pool_ptr pool(cfgp_new("t", "admin"));
    // Static, because the adapter is passed as a plain function pointer: a lambda converts to one
    // only without captures, and it can still reach static locals.
    static cfg_binding_sub seen;
    static size_t seen_size;
    auto adapter = [](cfg_binding_sub* b, const void*, size_t size) {
        seen = *b;
        seen_size = size;
        return 7;
    };
    const char value[3] = "ab";
    // Every number differs from the others, so two swapped arguments would fail a check below. The
    // 7 shows that the adapter's own result is passed on unchanged.
    EXPECT_EQ(cfg_binding_set_through(pool.get(), 40, 2, 17, 3, 11, 12, value, 3, adapter), 7);
    EXPECT_EQ(seen.pool, pool.get());
    EXPECT_EQ(seen.module, 40);
    EXPECT_EQ(seen.element, 2);
    EXPECT_EQ(seen.index, 17);
    EXPECT_EQ(seen.sub, 3);
    EXPECT_EQ(seen.param1, 11);
    EXPECT_EQ(seen.param2, 12);
    EXPECT_EQ(seen_size, 3u);
}

}  // namespace

// ---------------------------------------------------------------------------
// Typed bindings

namespace {

// Takes void* because cfg_binding_free_cb does; the same function also frees the sub and line
// bindings further down.
struct binding_deleter {
    void operator()(void* b) const { cfg_binding_free_cb(b); }
};
using binding_ptr = std::unique_ptr<cfg_binding, binding_deleter>;

// All typed bindings start at element 11/3/7. Tests that need another element change the field
// afterwards, which works because the address is read at each get or set. Designated initializers
// must keep the order in which the struct declares its fields.
binding_ptr typed(cfg_pool* pool, int type, int reset = 0, cfg_after_set_fn after = nullptr) {
    return binding_ptr(cfg_binding_new(
        {.pool = pool, .module = 11, .element = 3, .index = 7, .type = type, .reset_flag = reset, .after_set = after}));
}

int get_int(cfg_binding* b) {
    // The start value matches no expected result, so a get that writes nothing is noticed.
    int v = 12345;
    cfg_binding_get(b, &v, 4);
    return v;
}

TEST(CfgTypedBinding, TypesOnMissingPresentAndOutsideElements) {
    struct Case {
        int type;
        int missing;             // get on a missing element
        int value;               // set
        std::vector<int> bytes;  // the element then
        int read_back;
    } cases[] = {
        {CFG_T_BYTE, 0, 0x1a5, {0xa5, 0}, 0xa5},
        {CFG_T_BYTE1, 0, 7, {7, 0}, 7},
        {CFG_T_WORD, -1, 0x1fffe, {0xfe, 0xff, 0}, 0xfffe},
        {CFG_T_SWORD, 0, -2, {0xfe, 0xff, 0}, -2},
        {CFG_T_DWORD, 0, -16, {0xf0, 0xff, 0xff, 0xff, 0}, -16},
    };
    // Values are cut to the type's width and stored low byte first: 0x1a5 as a byte leaves 0xa5,
    // and 0x1fffe as a word leaves fe ff. Only the signed word extends its sign on reading, so the
    // bytes fe ff read as -2 there and as 0xfffe from a plain word.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        pool_ptr pool(cfgp_new("t", "admin"));
        binding_ptr b = typed(pool.get(), c.type);
        EXPECT_EQ(get_int(b.get()), c.missing);
        // The callback receives 1 when something was stored and 0 when not, and its result becomes
        // that of cfg_binding_set: 41 or 40.
        b->after_set = [](cfg_binding*, int stored) { return 40 + stored; };
        EXPECT_EQ(cfg_binding_set(b.get(), &c.value, 4), 41) << "the callback's result";
        EXPECT_EQ(element(pool.get(), 11, 3, 7), c.bytes);
        EXPECT_EQ(get_int(b.get()), c.read_back);
        // Clearing the flags left by the first store makes it visible if the equal store marked
        // the element again.
        cfgp_find(pool.get(), 7, 11, 3)->flags = 0;
        EXPECT_EQ(cfg_binding_set(b.get(), &c.value, 4), 40) << "unchanged: the callback runs with 0";
        EXPECT_EQ(cfgp_find(pool.get(), 7, 11, 3)->flags, 0) << "and nothing is marked";
        cfgp_find(pool.get(), 7, 11, 3)->flags = CFG_OUTSIDE;
        // The value must differ from the stored one; otherwise the 40 could come from the
        // unchanged case instead of the refusal.
        const int other = c.value + 1;
        EXPECT_EQ(cfg_binding_set(b.get(), &other, 4), 40) << "changed from outside: refused";
        EXPECT_EQ(element(pool.get(), 11, 3, 7), c.bytes);
    }
}

TEST(CfgTypedBinding, TextsBlocksAndReversedBlocks) {
    pool_ptr pool(cfgp_new("t", "admin"));
    binding_ptr text = typed(pool.get(), CFG_T_TEXT);
    nv::bound_text shown = "old";
    cfg_binding_get(text.get(), &shown, 4);
    EXPECT_EQ(shown, "") << "missing text";
    // The text is stored although the result is 0, since this binding has no after_set callback to
    // report through. The size 4 does not limit a text: all six characters come back.
    EXPECT_EQ(cfg_binding_set(text.get(), "M\xfc'<b>", 4), 0);
    cfg_binding_get(text.get(), &shown, 4);
    EXPECT_EQ(shown, "M\xfc'<b>");

    binding_ptr rev = typed(pool.get(), CFG_T_BLOCK_REV);
    // Moves the binding to an element of its own, away from the text stored at 11/3/7.
    rev->element = 4;
    uint8_t in[3] = {1, 2, 3}, out[3] = {9, 9, 9};
    cfg_binding_get(rev.get(), out, 3);
    EXPECT_EQ(std::vector<int>(out, out + 3), (std::vector<int>{0, 0, 0}));
    // The block goes in back to front, 1 2 3 as 3 2 1, with the closing zero still last; the get
    // turns it round again.
    cfg_binding_set(rev.get(), in, 3);
    EXPECT_EQ(element(pool.get(), 11, 4, 7), (std::vector<int>{3, 2, 1, 0}));
    cfg_binding_get(rev.get(), out, 3);
    EXPECT_EQ(std::vector<int>(out, out + 3), (std::vector<int>{1, 2, 3}));
    binding_ptr block = typed(pool.get(), CFG_T_BLOCK);
    block->element = 5;
    cfg_binding_set(block.get(), in, 3);
    EXPECT_EQ(element(pool.get(), 11, 5, 7), (std::vector<int>{1, 2, 3, 0}));

    binding_ptr none = typed(pool.get(), 8);
    none->element = 6;
    // Not zero, so that the missing element afterwards cannot be explained by a store of the value
    // a missing element shows.
    int v = 5;
    cfg_binding_set(none.get(), &v, 4);
    EXPECT_FALSE(cfgp_find(pool.get(), 7, 11, 6)) << "types outside 0..7 store nothing";
}

// A missing element shows a value of its own (0, -1 for a word, an empty
// text, zero bytes); storing just that value, as a page posted as shown
// does, creates nothing; any other value creates the element.
TEST(CfgTypedBinding, AMissingElementIsNotMadeByTheValueItShows) {
    pool_ptr pool(cfgp_new("t", "admin"));
    const uint8_t zeros[3] = {}, some[3] = {0, 1, 0};
    struct Case {
        int type;
        int shown, other;
    } cases[] = {{CFG_T_BYTE, 0, 1}, {CFG_T_WORD, -1, 0}, {CFG_T_SWORD, 0, -1},   {CFG_T_DWORD, 0, 7},
                 {CFG_T_TEXT, 0, 0}, {CFG_T_BLOCK, 0, 0}, {CFG_T_BLOCK_REV, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        binding_ptr b = typed(pool.get(), c.type);
        // The pool is shared by all cases, so each type gets its own element number; otherwise the
        // element made by one case would be there for the next.
        b->element = static_cast<uint8_t>(20 + c.type);
        const bool text = c.type == CFG_T_TEXT, block = c.type == CFG_T_BLOCK || c.type == CFG_T_BLOCK_REV;
        // Texts and blocks take their values from the literals here; the numbers in their table
        // rows are not used. Blocks pass their real length of 3, everything else 4.
        auto store = [&](bool shown) {
            const void* value = text    ? static_cast<const void*>(shown ? "" : "x")
                                : block ? static_cast<const void*>(shown ? zeros : some)
                                        : static_cast<const void*>(shown ? &c.shown : &c.other);
            cfg_binding_set(b.get(), value, block ? 3 : 4);
        };
        store(true);
        EXPECT_FALSE(cfgp_find(pool.get(), 7, 11, b->element)) << "the shown value creates nothing";
        store(false);
        ASSERT_TRUE(cfgp_find(pool.get(), 7, 11, b->element)) << "another value creates the element";
        // Storing the shown value over an existing element must not remove it.
        store(true);
        EXPECT_TRUE(cfgp_find(pool.get(), 7, 11, b->element)) << "and an existing one takes the shown value";
    }
}

// A word is stored as given (a field's kind refuses a value outside its
// range; the binding never brings one into it).
TEST(CfgTypedBinding, ResetFlagAndWordsAsGiven) {
    pool_ptr pool(cfgp_new("t", "admin"));
    binding_ptr b = typed(pool.get(), CFG_T_WORD, 1, nullptr);
    int v = 5;
    cfg_binding_set(b.get(), &v, 4);
    EXPECT_EQ(get_int(b.get()), 5);
    EXPECT_EQ(pool->restart_needed, 1u);
    // Set back by hand, so the next check tells whether the equal store raises it again.
    pool->restart_needed = 0;
    cfg_binding_set(b.get(), &v, 4);
    EXPECT_EQ(pool->restart_needed, 0u) << "an unchanged store needs no reset";
    // A stored 0xffff reads back as 65535, which keeps it apart from the -1 that a missing word
    // shows.
    v = 0xffff;
    cfg_binding_set(b.get(), &v, 4);
    EXPECT_EQ(get_int(b.get()), 0xffff);
}

TEST(CfgTypedBinding, FieldNames) {
    pool_ptr pool(cfgp_new("t", "admin"));
    binding_ptr b = typed(pool.get(), CFG_T_BYTE);
    EXPECT_STREQ(cfg_binding_name(b.get()), "cfg_11_3_7");
    // Held by a raw pointer and freed by hand. The name checks are EXPECT, not ASSERT, so the free
    // is reached even when one fails.
    cfg_binding_sub* s = cfg_binding_sub_new(pool.get(), 11, 3, 7, 2, 0, 0);
    EXPECT_STREQ(cfg_binding_sub_name(s), "cfg_11_3_7_2");
    cfg_binding_free_cb(s);
    cfg_line_binding* l = cfg_line_binding_new(pool.get(), -1, 4, 2);
    EXPECT_STREQ(cfg_line_binding_name(l), "cfg_wt_-1_4_2");
    cfg_binding_free_cb(l);
    // 65535 is the highest index a 16-bit field holds, and 200 needs an unsigned byte, so a signed
    // or narrower field would show in the name.
    nv::widget_binding w = cfg_bind(pool.get(), 200, 1, 65535, CFG_T_BYTE);
    EXPECT_STREQ(nv::binding_name(w), "cfg_200_1_65535");
    EXPECT_EQ(cfg_binding_pool(w.user), pool.get()) << "the pool is the first field";
    nv::binding_release(w);
}

// ---------------------------------------------------------------------------
// Shared adapters

cfg_binding_sub sub_of(cfg_pool* pool, int module, int element, int index, int sub, int p1 = 0, int p2 = 0) {
    // Built on the stack for calling a get or set adapter directly, without
    // cfg_binding_set_through. Module and element are narrowed to 8 bits and the index to 16.
    cfg_binding_sub b;
    b.pool = pool;
    b.module = static_cast<uint8_t>(module);
    b.element = static_cast<uint8_t>(element);
    b.index = static_cast<uint16_t>(index);
    b.sub = sub;
    b.param1 = p1;
    b.param2 = p2;
    return b;
}

std::string sub_text(cfg_pool* pool, cfg_sub_get_fn get, int module, int element, int sub, int p1 = 0, int p2 = 0) {
    cfg_binding_sub b = sub_of(pool, module, element, 0, sub, p1, p2);
    nv::bound_text t;
    get(&b, &t, 4);
    return t.value_or("<none>");
}

int set_text(cfg_pool* pool, cfg_sub_set_fn set, int module, int element, int sub, const char* text, int p1 = 0,
             int p2 = 0) {
    return cfg_binding_set_through(pool, module, element, 0, sub, p1, p2, text, 4, set);
}

TEST(CfgAdapters, CodesAreSecretsOfFourDigits) {
    pool_ptr pool(cfgp_new("t", "admin"));
    cfg_pool* p = pool.get();
    EXPECT_EQ(sub_text(p, cfg_code4_get, 26, 1, 0), "-");
    EXPECT_EQ(set_text(p, cfg_code4_set, 26, 1, 0, "7"), 1);
    // Short codes are filled with zeros on the left, so "7" becomes 0007.
    EXPECT_EQ(element(p, 26, 1, 0), (std::vector<int>{'0', '0', '0', '7', 0}));
    EXPECT_EQ(sub_text(p, cfg_code4_get, 26, 1, 0), "****") << "a stored code is never shown";
    EXPECT_EQ(set_text(p, cfg_code4_set, 26, 1, 0, "****"), 0) << "the placeholder keeps it";
    EXPECT_EQ(set_text(p, cfg_code4_set, 26, 1, 0, "123456"), 0) << "no code of four digits";
    EXPECT_EQ(set_text(p, cfg_code4_set, 26, 1, 0, "abc"), 0);
    EXPECT_EQ(element(p, 26, 1, 0), (std::vector<int>{'0', '0', '0', '7', 0}));
    // "-" alone is none ("12-" is refused by the field's kind before).
    for (const char* none : {"", "-"}) {
        // Puts a code back in each round, so that clearing it is a real change and returns 1.
        // Clearing leaves four zero bytes in place; the element is not removed.
        set_text(p, cfg_code4_set, 26, 1, 0, "1234");
        EXPECT_EQ(set_text(p, cfg_code4_set, 26, 1, 0, none), 1) << none;
        EXPECT_EQ(element(p, 26, 1, 0), (std::vector<int>{0, 0, 0, 0, 0})) << none;
        EXPECT_EQ(sub_text(p, cfg_code4_get, 26, 1, 0), "-");
    }
}

// A whole number (its unit after it or not) saturates, then the bounds
// apply; any other text stores nothing.
TEST(CfgAdapters, DurationsSaturateThenClamp) {
    struct Case {
        const char* text;
        int sub, min, max;
        std::vector<int> bytes;
    } cases[] = {
        {"300 text_s_short", 8, 10, 255, {255, 0}},
        {"3", 8, 10, 255, {10, 0}},
        {"99999999999999999999", 8, 0, 200, {200, 0}},  // 20 digits
        {"99999999999999999999", 0, 0, 0xffff, {0xff, 0xff, 0}},
        {"  42 text_m_short", 2, 0, 1000, {42, 0, 0}},
    };
    // Sub 8 stores a single byte, subs 0 and 2 a two-byte word. The number is read first and then
    // brought between min and max: 300 becomes 255, 3 becomes 10, and the 20 digits end at the
    // maximum.
    for (const Case& c : cases) {
        pool_ptr pool(cfgp_new("t", "admin"));
        EXPECT_EQ(set_text(pool.get(), cfg_duration_set, 40, 1, c.sub, c.text, c.min, c.max), 1) << c.text;
        EXPECT_EQ(element(pool.get(), 40, 1, 0), c.bytes) << c.text;
    }
    pool_ptr pool(cfgp_new("t", "admin"));
    set_text(pool.get(), cfg_duration_set, 40, 1, 8, "300", 10, 255);
    EXPECT_EQ(sub_text(pool.get(), cfg_duration_get, 40, 1, 8), "255 text_s_short");
    // The 2 in sub selects only the unit's text; the number is not converted and stays 255.
    EXPECT_EQ(sub_text(pool.get(), cfg_duration_get, 40, 1, 8 | 2), "255 text_m_short");
    for (const char* none : {"abc", "12ab", "1:30", "-5", "12 km"})
        EXPECT_EQ(set_text(pool.get(), cfg_duration_set, 40, 1, 8, none, 10, 255), 0) << none << ": nothing stored";
    // The 255 stored before the loop is intact, so a refused text does not clear the element
    // either.
    EXPECT_EQ(element(pool.get(), 40, 1, 0), (std::vector<int>{255, 0}));
}

TEST(CfgAdapters, FlagTexts) {
    pool_ptr pool(cfgp_new("t", "admin"));
    cfg_pool* p = pool.get();
    auto set_int = [&](int sub, int value, int p1 = 0) {
        return cfg_binding_set_through(p, 53, 2, 0, sub, p1, 0, &value, 4, cfg_flagtext_set);
    };
    // Hides the file's get_int helper inside this test. The -7 stays in place when the adapter
    // writes nothing.
    auto get_int = [&](int sub) {
        cfg_binding_sub b = sub_of(p, 53, 2, 0, sub);
        int v = -7;
        cfg_flagtext_get(&b, &v, 4);
        return v;
    };
    EXPECT_EQ(get_int(0), -7) << "nothing written for a missing element";
    EXPECT_EQ(set_text(p, cfg_flagtext_set, 53, 2, 4, "Hotel \xe4"), 1);
    // Sub 2 holds the low three bits of the first byte and sub 4 the text. Changing those bits
    // from 0 to 5 empties the text stored just before.
    EXPECT_EQ(set_int(2, 0x05), 1);
    EXPECT_EQ(sub_text(p, cfg_flagtext_get, 53, 2, 4), "") << "new 0x07 bits empty the text";
    set_text(p, cfg_flagtext_set, 53, 2, 4, "Hotel");
    EXPECT_EQ(set_int(2, 0x05), 0) << "the same bits keep the text";
    EXPECT_EQ(sub_text(p, cfg_flagtext_get, 53, 2, 4), "Hotel");
    EXPECT_EQ(set_int(0, 0x80), 1);
    EXPECT_EQ(get_int(0), 0x80);
    EXPECT_EQ(get_int(2), 0x05);
    EXPECT_EQ(set_int(1, 0x30, 1), 1);
    // The byte was 0x85. Clearing 0x24 leaves 0x81, setting 0x13 gives 0x93, and adding 0x30 gives
    // 0xb3.
    EXPECT_EQ(element(p, 53, 2, 0)[0], ((0x85 & ~0x24) | 0x13) | 0x30) << "the forced layout";
    set_text(p, cfg_flagtext_set, 53, 2, 4, std::string(40, 'x').c_str());
    EXPECT_EQ(sub_text(p, cfg_flagtext_get, 53, 2, 4), std::string(34, 'x')) << "cut to 34 characters";
}

TEST(CfgAdapters, FlagTextTargetReadsTheWholeNumber) {
    // Without PBX information the first extension is 11 over 49 slots.
    struct Case {
        const char* text;
        int slot;
    } cases[] = {{"12", 12}, {"59", 59}, {"123", 0}, {"10", 0}, {"60", 0}, {"5", 0}, {"", 0}};
    // Valid numbers run from 11 to 11 + 48 = 59. "123" must give 0 and not slot 12, so the text
    // counts as a whole and not by its first digits.
    for (const Case& c : cases) {
        pool_ptr pool(cfgp_new("t", "admin"));
        set_text(pool.get(), cfg_flagtext_set, 53, 2, 4, c.text);
        cfg_binding_sub b = sub_of(pool.get(), 53, 2, 0, 3);
        // Starts at -1, so an expected 0 must really have been written.
        int v = -1;
        cfg_flagtext_get(&b, &v, 4);
        EXPECT_EQ(v, c.slot) << c.text;
    }
    pool_ptr pool(cfgp_new("t", "admin"));
    int slot = 23;
    cfg_binding_set_through(pool.get(), 53, 2, 0, 3, 0, 0, &slot, 4, cfg_flagtext_set);
    EXPECT_EQ(sub_text(pool.get(), cfg_flagtext_get, 53, 2, 4), "23");
    slot = 0;
    cfg_binding_set_through(pool.get(), 53, 2, 0, 3, 0, 0, &slot, 4, cfg_flagtext_set);
    EXPECT_EQ(sub_text(pool.get(), cfg_flagtext_get, 53, 2, 4), "");
}

TEST(CfgVarBinding, TextAndIntegerVariables) {
    nv::navigator nav;
    pool_ptr pool(cfgp_new("t", "admin"));
    nv::widget_binding i = cfg_bind_var(pool.get(), &nav, "tmr_group_active", "tmr_group_active", CFG_VAR_INT);
    EXPECT_EQ(cfg_binding_pool(i.user), pool.get());
    int v = 9;
    nv::binding_load_int(i, &v);
    EXPECT_EQ(v, 0) << "missing";
    nv::binding_store_int(i, -1);
    EXPECT_EQ(nv::navigator_var(&nav, "tmr_group_active"), "-1");
    // This binding works without a pool, and its field name is the third argument, "eel", not the
    // fourth.
    nv::widget_binding t = cfg_bind_var(nullptr, &nav, "eel", "hidden_options", CFG_VAR_TEXT);
    EXPECT_STREQ(nv::binding_name(t), "eel");
    nv::binding_store_text(t, "0815");
    nv::bound_text shown;
    nv::binding_load_text(t, &shown);
    EXPECT_EQ(shown, "0815");
    // Neither binding has an owning pointer, so both are released by hand.
    nv::binding_release(i);
    nv::binding_release(t);
}

}  // namespace

// ---------------------------------------------------------------------------
// Records edited in place

namespace {

TEST(CfgRecordInPlace, ReadsWidenedStoresOnlyChangedBytes) {
    // Part: one byte at offset 4 of a 6-byte record (53/0/9).
    struct Case {
        const char* what;
        std::vector<uint8_t> before;  // empty: missing
        uint8_t flags;
        int value;
        int stored;
        std::vector<int> after;  // empty: missing
    } cases[] = {
        {"missing, unchanged part", {}, 0, 0, 0, {}},
        {"missing, new value", {}, 0, 7, 1, {0, 0, 0, 0, 7, 0, 0}},
        {"short record widened", {1, 2, 0}, 0, 7, 1, {1, 2, 0, 0, 7, 0, 0}},
        {"short record, unchanged part", {1, 2, 0}, 0, 0, 0, {1, 2, 0}},
        {"full record, same byte", {1, 2, 3, 4, 7, 6, 0}, 0, 7, 0, {1, 2, 3, 4, 7, 6, 0}},
        {"longer record keeps its tail", {1, 2, 3, 4, 5, 6, 8, 9, 0}, 0, 7, 1, {1, 2, 3, 4, 7, 6, 8, 9, 0}},
        {"changed from outside", {1, 2, 3, 4, 5, 6, 0}, CFG_OUTSIDE, 7, 0, {1, 2, 3, 4, 5, 6, 0}},
    };
    for (const Case& c : cases) {
        pool_ptr pool(cfgp_new("t", "admin"));
        // With no bytes given, the element is not created, and there are then no flags to set.
        if (!c.before.empty()) {
            cfgp_set_data(pool.get(), 53, 0, 9, static_cast<int>(c.before.size()), c.before.data());
            // Overwrites whatever flags cfgp_set_data left, so a CFG_CHANGED seen later comes from
            // cfg_record_set.
            cfgp_find(pool.get(), 9, 53, 0)->flags = c.flags;
        }
        // Sub is the part's offset, param1 its width and param2 the record's length. A record
        // shorter than 6 bytes is filled with zeros when a new value is stored: 1 2 0 becomes 1 2
        // 0 0 7 0 and the closing zero.
        cfg_binding_sub b = sub_of(pool.get(), 53, 0, 9, 4, 1, 6);
        int shown = -1;
        cfg_record_get(&b, &shown, 4);
        EXPECT_EQ(shown, c.before.size() > 4 ? c.before[4] : 0) << c.what;
        EXPECT_EQ(element(pool.get(), 53, 0, 9), std::vector<int>(c.before.begin(), c.before.end()))
            << c.what << ": a read never widens";
        EXPECT_EQ(cfg_record_set(&b, &c.value, 4), c.stored) << c.what;
        EXPECT_EQ(element(pool.get(), 53, 0, 9), c.after) << c.what;
        if (const cfg_data* e = cfgp_find(pool.get(), 9, 53, 0)) {
            EXPECT_EQ((e->flags & CFG_CHANGED) != 0, c.stored == 1) << c.what;
        }
    }
}

TEST(CfgRecordInPlace, WordsAndBlocks) {
    pool_ptr pool(cfgp_new("t", "admin"));
    // Two bytes at offset 1 of a 4-byte record; 0x1234 lands there as 34 12.
    cfg_binding_sub w = sub_of(pool.get(), 53, 0, 0, 1, 2, 4);
    int v = 0x1234;
    EXPECT_EQ(cfg_record_set(&w, &v, 4), 1);
    EXPECT_EQ(element(pool.get(), 53, 0, 0), (std::vector<int>{0, 0x34, 0x12, 0, 0}));
    int back = 0;
    cfg_record_get(&w, &back, 4);
    EXPECT_EQ(back, 0x1234);
    // Same element, but a three-byte part at offset 2 of a 5-byte record. The store widens the
    // record from 4 bytes to 5 and replaces the 0x12 at offset 2, while the 0x34 before it stays.
    cfg_binding_sub blk = w;
    blk.sub = 2;
    blk.param1 = 3;
    blk.param2 = 5;
    const uint8_t bytes[3] = {7, 8, 9};
    EXPECT_EQ(cfg_record_set(&blk, bytes, 3), 1);
    EXPECT_EQ(element(pool.get(), 53, 0, 0), (std::vector<int>{0, 0x34, 7, 8, 9, 0}));
    // Offset 4 plus width 2 ends at 6, beyond the length of 4 that this binding gives.
    w.sub = 4;  // a part past the record's length is refused
    EXPECT_EQ(cfg_record_set(&w, &v, 4), 0);
}

}  // namespace
