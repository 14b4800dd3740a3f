// The answering machine and announcement pages: the voice-box flag word by
// mask, the answering-machine fields (forwarding kind none stores 0xFFFF),
// the announcement pairs and the clamped seconds; and on the modular
// fixture PBX adding, forwarding and deleting a voice box, mode B's first
// position, and the variant selector that changes only the page state.
#include <gtest/gtest.h>

#include <algorithm>

#include "server/cfgpages/telephony/cfg_voice.h"
#include "server/cfgpages/tests/page_sim.h"
#include "server/pbxmodel/pbx_records.h"
#include "server/pbxmodel/pbx_text.h"

using namespace cfgtest;

namespace {

// Lets unique_ptr release a pool through cfgp_free, also when an ASSERT leaves the test early.
struct pool_free {
    void operator()(cfg_pool* p) const { cfgp_free(p); }
};
using pool_ptr = std::unique_ptr<cfg_pool, pool_free>;

// Runs one setter on one field and hands back its answer: 1 for stored, 0 for refused or
// unchanged. What sub means is up to the setter: a mask for the voice-box flags, a bit or part
// number for the machine fields, a byte of the pair for the announcements.
int set_int(cfg_pool* pool, int module, int element, int index, int sub, cfg_sub_set_fn set, int value) {
    return cfg_binding_set_through(pool, module, element, index, sub, 0, 0, &value, sizeof value, set);
}

int get_int(cfg_pool* pool, int module, int element, int index, int sub, cfg_sub_get_fn get) {
    cfg_binding_sub* b = cfg_binding_sub_new(pool, module, element, index, sub, 0, 0);
    // A start value that no tested field holds, so a getter that writes nothing shows up as -99
    // and is not mistaken for 0.
    int v = -99;
    get(b, &v, sizeof v);
    cfg_binding_free_cb(b);
    return v;
}

// Reads the whole flag word without going through the masked getter, so that a change outside the
// mask is noticed as well.
uint32_t flags_of(const cfg_pool* pool, int box) {
    uint32_t v = 0;
    cfgp_get_dword(pool, 81, 1, box, v, 0);
    return v;
}

// The new word is (before & ~mask) | value. For 0xA500 with mask 0x7000 and value 0x1000 that is
// 0x8500 | 0x1000 = 0x9500. The setter answers 0 and leaves the word alone when nothing would
// change or when the value has bits outside the mask.
TEST(VoiceboxFlags, MaskSelectsBitsAndPatterns) {
    struct Case {
        uint32_t before, mask;
        int value;
        uint32_t after;
        int stored;
    } cases[] = {
        {0xA500, 0x0001, 0x0001, 0xA501, 1},  // one bit set
        {0xA501, 0x0001, 0, 0xA500, 1},       // and cleared
        {0xA500, 0x0200, 0, 0xA500, 0},       // clearing a clear bit changes nothing
        {0xA500, 0x0500, 0x0100, 0xA100, 1},  // recording pattern: "extended options" stays
        {0xA100, 0x0500, 0x0400, 0xA400, 1},  // the bit 0x0100 goes with the pattern
        {0xA500, 0x0800, 0x0800, 0xAD00, 1},  // playback
        {0xA500, 0x7000, 0x1000, 0x9500, 1},  // use
        {0xA500, 0x0030, 0x0020, 0xA520, 1},  // callback
        {0xA500, 0x0030, 0x0040, 0xA500, 0},  // a value outside its mask is refused
    };
    for (const Case& c : cases) {
        pool_ptr pool(cfgp_new("t", "admin"));
        cfgp_set_dword(pool.get(), 81, 1, 3, c.before, 0);
        EXPECT_EQ(set_int(pool.get(), 81, 1, 3, static_cast<int>(c.mask), cfg_voicebox_flags_set, c.value), c.stored)
            << std::hex << c.before << " " << c.mask;
        EXPECT_EQ(flags_of(pool.get(), 3), c.after) << std::hex << c.before << " " << c.mask;
        // The getter returns the masked bits in place, not shifted down: 0x9500 under 0x7000 reads
        // as 0x1000.
        EXPECT_EQ(get_int(pool.get(), 81, 1, 3, static_cast<int>(c.mask), cfg_voicebox_flags_get),
                  static_cast<int>(c.after & c.mask));
    }
}

TEST(TamFields, ForwardingKindAndNumber) {
    pool_ptr pool(cfgp_new("t", "admin"));
    cfg_pool* p = pool.get();
    auto word = [&] {
        uint16_t v = 0;
        cfgp_get_word(p, 81, 5, 2, v, 0);
        return v;
    };
    // One word holds both parts: bit 0x8000 tells an access list (kind 2) from a line (kind 1),
    // and the low bits are the number. Sub 0 addresses the kind, sub 1 the number, and 0xFFFF as a
    // whole means no forwarding.
    cfgp_set_word(p, 81, 5, 2, 0x0003, 0);  // line 3
    EXPECT_EQ(get_int(p, 81, 5, 2, 0, cfg_tam_byte_get), 1);
    EXPECT_EQ(get_int(p, 81, 5, 2, 1, cfg_tam_byte_get), 3);
    // Changing between the two kinds keeps the number: 0x0003 becomes 0x8003.
    ASSERT_EQ(set_int(p, 81, 5, 2, 0, cfg_tam_byte_set, 2), 1);
    EXPECT_EQ(word(), 0x8003) << "access list 3";
    ASSERT_EQ(set_int(p, 81, 5, 2, 1, cfg_tam_byte_set, 5), 1);
    EXPECT_EQ(word(), 0x8005);
    ASSERT_EQ(set_int(p, 81, 5, 2, 0, cfg_tam_byte_set, 0), 1);
    EXPECT_EQ(word(), 0xFFFF) << "kind none";
    EXPECT_EQ(get_int(p, 81, 5, 2, 0, cfg_tam_byte_get), 0);
    EXPECT_EQ(set_int(p, 81, 5, 2, 1, cfg_tam_byte_set, 4), 0) << "no number without a kind";
    EXPECT_EQ(set_int(p, 81, 5, 2, 0, cfg_tam_byte_set, 3), 0) << "no such kind";
    // Coming from 0xFFFF the number has to start at 0; keeping the low bits would leave 0x7FFF as
    // the line.
    ASSERT_EQ(set_int(p, 81, 5, 2, 0, cfg_tam_byte_set, 1), 1);
    EXPECT_EQ(word(), 0x0000) << "a line, the first";

    // The options bits of a machine, the phone-book word, the bytes.
    cfgp_set_byte(p, 80, 1, 4, 0x01, 0);
    // Here sub is the bit position. From 0x01, setting bits 1 and 2 gives 0x07, and clearing bit 1
    // leaves 0x05; bit 0 is never touched.
    ASSERT_EQ(set_int(p, 80, 1, 4, 1, cfg_tam_byte_set, 1), 1);
    ASSERT_EQ(set_int(p, 80, 1, 4, 2, cfg_tam_byte_set, 1), 1);
    ASSERT_EQ(set_int(p, 80, 1, 4, 1, cfg_tam_byte_set, 0), 1);
    EXPECT_EQ(get_int(p, 80, 1, 4, 2, cfg_tam_byte_get), 1);
    EXPECT_EQ(pbx_pool_byte(p, 80, 1, 4), 0x05);
    // Element 4 is a full word despite the setter's name, and 0x1234 would lose its upper half if
    // it were stored as a byte.
    ASSERT_EQ(set_int(p, 81, 4, 2, 0, cfg_tam_byte_set, 0x1234), 1);
    EXPECT_EQ(get_int(p, 81, 4, 2, 0, cfg_tam_byte_get), 0x1234);
    ASSERT_EQ(set_int(p, 81, 2, 2, 0, cfg_tam_byte_set, 7), 1);
    EXPECT_EQ(get_int(p, 81, 2, 2, 0, cfg_tam_byte_get), 7);
    EXPECT_EQ(set_int(p, 81, 6, 2, 0, cfg_tam_byte_set, 7), 0) << "other elements are ignored";
}

TEST(AisPairs, CallDistributionForwardsWithActionOne) {
    pool_ptr pool(cfgp_new("t", "admin"));
    cfg_pool* p = pool.get();
    const uint8_t zero[2] = {0, 0};
    auto pair = [&](int element, int g) {
        // Starts from 9, 9 so that a read that delivers nothing cannot pass for a zero pair.
        uint8_t b[2] = {9, 9};
        cfgp_get_bytes(p, 67, element, g, b, 2);
        return std::pair<int, int>(b[0], b[1]);
    };
    for (int g : {0, 1})
        for (int e : {9, 15})
            cfgp_set_bytes(p, 67, e, g, zero, 2, 0);
    // Element 7 holds the kind of each variant. It is written before the pairs because the
    // setter's treatment of element 9 depends on it.
    cfgp_set_byte(p, 67, 7, 0, 0, 0);  // variant 0: call distribution
    cfgp_set_byte(p, 67, 7, 1, 1, 0);  // variant 1: menu
    // Only the second byte is sent, yet the first becomes 1 as well: for call distribution the
    // stored pair is always action 1 plus the group.
    ASSERT_EQ(set_int(p, 67, 9, 0, 1, cfg_ais_pair_set, 30), 1);
    EXPECT_EQ(pair(9, 0), std::make_pair(1, 30)) << "forward to the group";
    set_int(p, 67, 9, 0, 0, cfg_ais_pair_set, 3);
    EXPECT_EQ(pair(9, 0), std::make_pair(1, 30)) << "the action byte stays 1 whatever is sent";
    ASSERT_EQ(set_int(p, 67, 9, 1, 0, cfg_ais_pair_set, 3), 1);
    EXPECT_EQ(pair(9, 1), std::make_pair(3, 0)) << "a menu's end-of-message action is free";
    ASSERT_EQ(set_int(p, 67, 15, 0, 0, cfg_ais_pair_set, 4), 1);
    EXPECT_EQ(pair(15, 0), std::make_pair(4, 0)) << "only element 9 is forced";
    EXPECT_EQ(get_int(p, 67, 15, 0, 0, cfg_ais_pair_get), 4);
    // 256 does not fit the byte and is refused, not cut down to 0.
    EXPECT_EQ(set_int(p, 67, 15, 0, 1, cfg_ais_pair_set, 256), 0);
}

// A whole number of seconds is brought into the bounds (never wrapped);
// any other text ("-5", letters) stores nothing.
TEST(AisSeconds, TypedValuesAreClampedNeverWrapped) {
    struct Case {
        int module, element, low, high;
        const char* typed;
        int stored;
    } cases[] = {
        {2, 7, 10, 3600, "5", 10},    {2, 7, 10, 3600, "600", 600},    {2, 7, 10, 3600, "99999999", 3600},
        {2, 7, 10, 3600, "-5", 77},   {2, 7, 10, 3600, "abc", 77},     {2, 7, 10, 3600, "65546", 3600},
        {67, 10, 0, 3600, "0", 0},    {67, 10, 0, 3600, "5000", 3600}, {67, 10, 0, 3600, "-5", 77},
        {67, 10, 0, 3600, "abc", 77}, {67, 8, 0, 3600, "1:30", 77},    {67, 8, 0, 3600, "", 0},
    };
    for (const Case& c : cases) {
        pool_ptr pool(cfgp_new("t", "admin"));
        // The preset 77 is the mark for "nothing stored": a case that expects 77 had its text
        // refused. The text 65546 would wrap to 10 in sixteen bits, a value inside the bounds, so
        // the expected 3600 proves that the clamp comes first. Empty text is not refused but
        // stores 0.
        cfgp_set_word(pool.get(), c.module, c.element, 0, 77, 0);
        cfg_binding_set_through(pool.get(), c.module, c.element, 0, 0, c.low, c.high, c.typed, 0, cfg_ais_seconds_set);
        uint16_t v = 0;
        cfgp_get_word(pool.get(), c.module, c.element, 0, v, 0);
        EXPECT_EQ(v, c.stored) << c.module << "/" << c.element << " \"" << c.typed << "\"";
    }
}

// ---------------------------------------------------------------------------
// The answering machine page on the modular fixture: machine 0 on port 1
// (mode A) with voice box 0 at position 1 and box 1 at position 2.

struct TamPage : ::testing::Test {
    page_sim sim{"modular_pbx", "admin", true};
    // A fatal failure here keeps the test body from running, so the tests can rely on the machine
    // page being open.
    void SetUp() override {
        sim.start();
        sim.open("profi_tam");
        ASSERT_EQ(sim.cur_page(), "profi_tam");
    }
    // Reads the six positions of machine 0; each byte is the number of the voice box placed there,
    // and 255 marks an empty position.
    std::vector<uint8_t> boxes() const {
        std::vector<uint8_t> b(6);
        cfgp_get_bytes(sim.pool(), 80, 2, 0, b.data(), 6);
        return b;
    }
};

TEST_F(TamPage, AddForwardToAnAccessListAndDelete) {
    ASSERT_TRUE(find(sim.fields(), "tam_add"));
    const int free_box = pbx_info_free_voicebox(sim.pool());
    ASSERT_EQ(free_box, 2);
    sim.post({{"tam_add", "1"}});
    EXPECT_EQ(boxes(), (std::vector<uint8_t>{0, 1, 2, 255, 255, 255})) << "the first empty position";
    // A box that has just been added starts with the flag word 0xA500.
    EXPECT_EQ(flags_of(sim.pool(), 2), 0xA500u);
    ASSERT_TRUE(find(sim.fields(), "cfg_81_6_2"));
    // Forwarding on, then the kind: an access list, the named list 2.
    sim.post({{"cfg_81_1_2_1", "1"}});
    ASSERT_TRUE(find(sim.fields(), "cfg_81_5_2_0"));
    EXPECT_FALSE(find(sim.fields(), "cfg_81_5_2_1")) << "no number while no kind is chosen";
    // Field names are module, element, index and sub, so cfg_81_1_2_1 is flag mask 1 of box 2. It
    // is sent again with each post, as a browser repeats a ticked box. The number field shows up
    // only once a kind is stored, which is why kind and number go in separate posts.
    sim.post({{"cfg_81_1_2_1", "1"}, {"cfg_81_5_2_0", "2"}});
    // The fields are kept in a local because the found entry points into them; searching a
    // temporary would leave the pointer dangling.
    const std::vector<form_field> fields = sim.fields();
    const form_field* list = find(fields, "cfg_81_5_2_1");
    ASSERT_TRUE(list);
    EXPECT_NE(std::find(list->options.begin(), list->options.end(), "2"), list->options.end());
    EXPECT_EQ(std::find(list->options.begin(), list->options.end(), "1"), list->options.end()) << "named lists only";
    sim.post({{"cfg_81_1_2_1", "1"}, {"cfg_81_5_2_0", "2"}, {"cfg_81_5_2_1", "2"}});
    uint16_t target = 0;
    cfgp_get_word(sim.pool(), 81, 5, 2, target, 0);
    EXPECT_EQ(target, 0x8002);
    // The kind "none" stores 0xFFFF and the number goes.
    sim.post({{"cfg_81_1_2_1", "1"}, {"cfg_81_5_2_0", "0"}});
    cfgp_get_word(sim.pool(), 81, 5, 2, target, 0);
    EXPECT_EQ(target, 0xFFFF);
    EXPECT_FALSE(find(sim.fields(), "cfg_81_5_2_1"));

    // The button is named after the position. Removing it empties the position and also clears the
    // in-use flag of the box, so the box can be handed out again.
    sim.post({{"tam_del_2", "1"}});
    EXPECT_EQ(boxes(), (std::vector<uint8_t>{0, 1, 255, 255, 255, 255}));
    EXPECT_EQ(flags_of(sim.pool(), 2) & PBX_VOICEBOX_IN_USE, 0u) << "released";
    EXPECT_FALSE(find(sim.fields(), "cfg_81_6_2"));
}

TEST_F(TamPage, ModeBKeepsItsFirstBox) {
    ASSERT_TRUE(find(sim.fields(), "tam_del_0")) << "mode A offers every position";
    // The page is opened again afterwards because its buttons depend on this byte.
    cfgp_set_byte(sim.pool(), 80, 1, 0, 0, 0);  // the PBX no longer holds the machine: mode B
    sim.open("profi_tam");
    const std::vector<form_field> fields = sim.fields();
    EXPECT_FALSE(find(fields, "tam_del_0"));
    EXPECT_TRUE(find(fields, "tam_del_1"));
    // 28672 is 0x7000, the mask of the use selection in the flag word.
    EXPECT_FALSE(find(fields, "cfg_81_1_0_28672")) << "no use selection in mode B";
    // Two ways are tried: a post with a button that the page does not show, and a direct call of
    // the click handler with position 0 as its data.
    sim.post({{"tam_del_0", "1"}});
    voicebox_delete_click(sim.nav(), reinterpret_cast<void*>(static_cast<intptr_t>(0)));
    EXPECT_EQ(boxes()[0], 0) << "neither the page nor the action deletes it";
}

TEST(TamPageEmpty, OnlyTheSelectorWithoutAMachine) {
    page_sim sim("modular_pbx", "admin", true);
    sim.start();
    // 255 takes away the port of machine 0. The page is then asked directly whether it is
    // available, without being opened.
    cfgp_set_byte(sim.pool(), 80, 0, 0, 255, 0);
    nv::navigator_page* page = nv::navigator_find_page(sim.nav(), "profi_tam");
    ASSERT_TRUE(page);
    EXPECT_EQ(page_profi_tam_available(page), 0);
}

// ---------------------------------------------------------------------------
// The announcement page: channel 1's variant 1 is a menu, its variant 2 and
// channel 2 are call distributions.

TEST(AisPage, VariantSelectorChangesOnlyThePageState) {
    page_sim sim("modular_pbx", "admin", true);
    sim.start();
    sim.open("profi_ais");
    ASSERT_EQ(sim.cur_page(), "profi_ais");
    EXPECT_TRUE(find(sim.fields(), "cfg_67_16_0_0")) << "the menu's digit rows";
    EXPECT_TRUE(find(sim.fields(), "cfg_67_16_0_1")) << "digit 1 connects an extension";
    EXPECT_FALSE(find(sim.fields(), "cfg_67_1_0")) << "no call acceptance in menu mode";
    const pool_state before = pool_snapshot(sim.pool());
    // The post repeats what the page itself shows and alters only the selector, as a browser
    // would. A field that does not survive being sent back unchanged would therefore appear as a
    // difference in the pool.
    std::vector<std::pair<std::string, std::string>> post = browser_post(sim.fields());
    // The selector counts from 0, so "1" picks variant 2, whose fields carry the index 1.
    for (auto& [name, value] : post)
        if (name == "ais_variant_0")
            value = "1";
    sim.post(post);
    EXPECT_EQ(pool_diff(before, pool_snapshot(sim.pool())), "");
    EXPECT_TRUE(find(sim.fields(), "cfg_67_1_1")) << "variant 2 of channel 1 is shown";
    EXPECT_FALSE(find(sim.fields(), "cfg_67_16_0_0"));
}

}  // namespace
