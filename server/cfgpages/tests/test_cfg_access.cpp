// The access-class and prefix pages: the access-list choice, the line
// record, the option lists and both pages through the real request cycle
// on the fixture PBXs.
#include <gtest/gtest.h>

#include "server/cfgpages/telephony/cfg_access.h"
#include "server/cfgpages/tests/page_sim.h"
#include "server/core/lang_file.h"
#include "server/pbxmodel/pbx_text.h"
#include "server/pbxmodel/pbx_texts.h"

using namespace cfgtest;

namespace {

// Copies an element's bytes so that a test can compare them whole. A missing element and one of
// length zero both give an empty vector, so tests of absence ask cfgp_find instead. Note the order
// of arguments: cfgp_find takes the index first, this helper takes it last, like cfgp_set_data.
std::vector<uint8_t> bytes_of(const cfg_pool* pool, int module, int element, int index) {
    const cfg_data* e = cfgp_find(pool, index, module, element);
    return e ? std::vector<uint8_t>(e->data(), e->data() + e->length) : std::vector<uint8_t>{};
}

// Checks the packing of one access-list word: 0xFFFF means no list, otherwise bit 15 is set for
// mode 2 and the low 15 bits hold the list number. Sub 0 chooses the mode (0 none, 1, 2), sub 1
// the number.
TEST(AclChoice, EncodeOverOldWords) {
    struct encode_case {
        uint16_t old;
        int sub, value;
        uint16_t want;
    };
    const uint16_t none = 0xFFFF, mode1 = 0x0003, mode2 = 0x8005;
    // Choosing the mode already set keeps the whole word, while a change of mode drops the number:
    // 0x0003 with mode 2 gives 0x8000, not 0x8003. A new number keeps bit 15, so from 0xFFFF
    // number 7 gives 0x8007. An unknown mode (3) or sub (2) returns the old word.
    const encode_case cases[] = {
        {none, 0, 0, none},   {none, 0, 1, 0},       {none, 0, 2, 0x8000}, {none, 1, 7, 0x8007}, {mode1, 0, 0, none},
        {mode1, 0, 1, mode1}, {mode1, 0, 2, 0x8000}, {mode1, 1, 9, 9},     {mode2, 0, 0, none},  {mode2, 0, 1, 0},
        {mode2, 0, 2, mode2}, {mode2, 1, 9, 0x8009}, {mode1, 0, 3, mode1}, {mode2, 2, 1, mode2},
    };
    for (const encode_case& c : cases)
        EXPECT_EQ(acl_choice_encode(c.old, c.sub, c.value), c.want)
            << std::hex << c.old << " sub " << c.sub << " value " << c.value;
    // Decoding gives back what was chosen.
    for (uint16_t w : {none, mode1, mode2}) {
        EXPECT_EQ(acl_choice_decode(w, 0), w == none ? 0 : w == mode1 ? 1 : 2);
        // The number is masked out without a look at the mode, so the word for no list decodes to
        // 32767 here.
        EXPECT_EQ(acl_choice_decode(w, 1), w & 0x7FFF);
        EXPECT_EQ(acl_choice_decode(w, 5), 0);
    }
}

// GoogleTest makes a new fixture object for each test, so each one starts with its own session and
// a newly built pool, and changes to elements do not carry over.
struct AccessPool : ::testing::Test {
    page_sim sim{"isdn_pbx", "admin", true};
    void SetUp() override { sim.start(); }
    // Binds the line record of one extension slot, element 0 of module 11. The last member picks
    // the part: 0 is the line mask, 1 the preferred line.
    cfg_binding_sub sub(int slot, int which) { return {sim.pool(), 11, 0, static_cast<uint16_t>(slot), 0, 0, which}; }
};

// Takes four slots through get and set: 40 has no record, 41 the normal five bytes, 42 one byte
// more and 43 too few. The set half builds on the records laid here, so the order of the steps
// matters.
TEST_F(AccessPool, LineRecordOnMissingShortAndLongElements) {
    cfg_pool* pool = sim.pool();
    const uint8_t five[5] = {0x05, 0, 0, 0x80, 2};
    const uint8_t six[6] = {0x01, 0, 0, 0, 3, 0x77};
    const uint8_t three[3] = {9, 9, 9};
    cfgp_remove_element(pool, 40, 11, 0);
    cfgp_set_data(pool, 11, 0, 41, 5, five);
    cfgp_set_data(pool, 11, 0, 42, 6, six);
    cfgp_set_data(pool, 11, 0, 43, 3, three);
    // Without this the elements just written could already carry CFG_CHANGED, and the later flag
    // checks would say nothing about the setter.
    cfgp_clear_flags(pool);

    // Get: a missing or odd element writes nothing.
    for (const auto& [slot, mask, line] :
         {std::tuple{40, -1, -1}, std::tuple{41, int(0x80000005), 2}, std::tuple{42, 1, 3}, std::tuple{43, -1, -1}}) {
        cfg_binding_sub m = sub(slot, 0), p = sub(slot, 1);
        // The start value -1 is what shows that get left the buffer alone, since 0 would look like
        // a real mask or line.
        int got_mask = -1, got_line = -1;
        cfg_line_mask_get(&m, &got_mask, 4);
        cfg_line_mask_get(&p, &got_line, sizeof got_line);
        EXPECT_EQ(got_mask, mask) << slot;
        EXPECT_EQ(got_line, line) << slot;
    }

    // Set: the same value stores nothing, a missing record stays missing.
    cfg_binding_sub p40 = sub(40, 1);
    int zero = 0, four = 4;
    EXPECT_EQ(cfg_line_mask_set(&p40, &zero, sizeof zero), 0);
    EXPECT_FALSE(cfgp_find(pool, 40, 11, 0));
    EXPECT_EQ(cfg_line_mask_set(&p40, &four, sizeof four), 1);
    EXPECT_EQ(bytes_of(pool, 11, 0, 40), (std::vector<uint8_t>{0, 0, 0, 0, 4})) << "created with a zero mask";
    EXPECT_TRUE(cfgp_find(pool, 40, 11, 0)->flags & CFG_CHANGED);

    cfg_binding_sub m41 = sub(41, 0);
    // The mask is handed over as raw bytes in the stored order, the same four that slot 41 already
    // holds.
    const uint8_t mask41[4] = {0x05, 0, 0, 0x80};
    EXPECT_EQ(cfg_line_mask_set(&m41, mask41, 4), 0) << "unchanged";
    EXPECT_FALSE(cfgp_find(pool, 41, 11, 0)->flags & CFG_CHANGED);
    const uint8_t mask41b[4] = {0x06, 0, 0, 0};
    EXPECT_EQ(cfg_line_mask_set(&m41, mask41b, 4), 1);
    EXPECT_EQ(bytes_of(pool, 11, 0, 41), (std::vector<uint8_t>{6, 0, 0, 0, 2}));

    cfg_binding_sub p42 = sub(42, 1);
    EXPECT_EQ(cfg_line_mask_set(&p42, &four, sizeof four), 1);
    EXPECT_EQ(bytes_of(pool, 11, 0, 42), (std::vector<uint8_t>{1, 0, 0, 0, 4, 0x77})) << "the sixth byte kept";

    cfg_binding_sub p43 = sub(43, 1);
    EXPECT_EQ(cfg_line_mask_set(&p43, &four, sizeof four), 1);
    EXPECT_EQ(bytes_of(pool, 11, 0, 43), (std::vector<uint8_t>{0, 0, 0, 0, 4})) << "another length starts afresh";

    // An element changed from outside is left alone.
    cfgp_find(pool, 41, 11, 0)->flags = CFG_OUTSIDE;
    cfg_binding_sub p41 = sub(41, 1);
    EXPECT_EQ(cfg_line_mask_set(&p41, &zero, sizeof zero), 0);
    EXPECT_EQ(bytes_of(pool, 11, 0, 41)[4], 2);
}

// Runs the same word rules through the binding functions on a pool element, where a set returns 1
// when it stored something and 0 when nothing changed.
TEST_F(AccessPool, AccessListChoiceStoresOnlyChanges) {
    cfg_pool* pool = sim.pool();
    cfgp_remove_element(pool, 40, 11, 7);
    cfg_binding_sub mode{pool, 11, 7, 40, 0, 0, 0}, number{pool, 11, 7, 40, 0, 0, 1};
    int out = -1, one = 1, two = 2, five = 5;
    cfg_acl_choice_get(&mode, &out, sizeof out);
    EXPECT_EQ(out, 1) << "a missing word reads as list 0 in mode 1";
    EXPECT_EQ(cfg_acl_choice_set(&mode, &one, sizeof one), 0);
    EXPECT_FALSE(cfgp_find(pool, 40, 11, 7)) << "choosing what is shown creates nothing";
    // The missing word counts as 0, so this stores 0x0005, which gives the next step a number to
    // drop.
    EXPECT_EQ(cfg_acl_choice_set(&number, &five, sizeof five), 1);
    EXPECT_EQ(cfg_acl_choice_set(&mode, &two, sizeof two), 1);
    uint16_t word = 0;
    cfgp_get_word(pool, 11, 7, 40, word, 0);
    EXPECT_EQ(word, 0x8000) << "mode 2 from mode 1 starts at list 0";
    EXPECT_EQ(cfg_acl_choice_set(&number, &five, sizeof five), 1);
    cfgp_get_word(pool, 11, 7, 40, word, 0);
    EXPECT_EQ(word, 0x8005) << "the number keeps the mode bit";
}

TEST(AccessLists, BarringRegionsAndListEntries) {
    std::vector<std::string> labels;
    nv::visual_multi_item item;
    std::vector<int> bits;
    // The same item goes back in on every call, as the enumerator keeps its position there, and
    // false ends the list.
    while (barring_region_enum(&item, nullptr, nullptr)) {
        bits.push_back(item.index);
        labels.emplace_back(item.label);
    }
    EXPECT_EQ(bits, (std::vector<int>{0, 1, 2, 3}));
    // The index is not the bit of the label's key: index 0 belongs to 0x02 and index 3 to 0x10,
    // one bit higher each.
    EXPECT_EQ(labels.front(), pbx_text("cfg_barring_region_val_0x02"));
    EXPECT_EQ(labels.back(), pbx_text("cfg_barring_region_val_0x10"));

    page_sim sim("modular_pbx", "admin", true);
    sim.start();
    // One real member, one unused position (255) and two times entry 0, which is a valid member
    // and must be shown although its byte is zero.
    const uint8_t members[4] = {2, 255, 0, 0};
    cfgp_set_data(sim.pool(), 14, 1, 3, 4, members);
    cfg_binding b{sim.pool(), 14, 1, 3};
    nv::visual_item it;
    std::vector<int> shown;
    int entries = 0;
    // The list number travels in the pointer argument and matches index 3 of the element written
    // above.
    while (acl_line_entry_enum(&it, reinterpret_cast<void*>(3), &b)) {
        ++entries;
        if (it.kind != nv::ITEM_HIDDEN)
            shown.push_back(it.value);
        // The item is reused, so a hidden mark left from one entry must not count against the
        // next.
        it.kind = nv::ITEM_NORMAL;
    }
    EXPECT_EQ(entries, pbx_count(sim.pool(), "#acl_line_entries"));
    EXPECT_EQ(shown, (std::vector<int>{2, 0, 0})) << "255 and positions past the list are hidden";
}

TEST(AccessClassPage, PreferredLineAndAccessClassStore) {
    page_sim sim("isdn_pbx", "admin", true);
    sim.start();
    sim.open("profi_access_class");
    ASSERT_EQ(sim.cur_page(), "profi_access_class");
    const std::vector<form_field> fields = sim.fields();
    // Field names are built from module, element and index, so this is element 1 of module 11 for
    // the first extension.
    const form_field* cls = find(fields, "cfg_11_1_0");
    ASSERT_TRUE(cls);
    EXPECT_EQ(cls->options.front(), "1");
    EXPECT_TRUE(find(fields, "cfg_0_10_0")) << "the phone-book right";
    sim.post({{"cfg_11_1_0", "3"}, {"cfg_11_1_1", "4711"}});
    EXPECT_EQ(pbx_pool_byte(sim.pool(), 11, 1, 0), 3);
    // 4711 does not fit a byte; cut down to its low eight bits it would be stored as 103, which
    // must not happen.
    EXPECT_NE(pbx_pool_byte(sim.pool(), 11, 1, 1), 4711 & 0xff);
    EXPECT_NE(sim.html().find("dial_setting"), std::string::npos) << "the dialling-settings button";
}

TEST(AccessClassPage, OneLinePbxHasNoLineColumns) {
    page_sim sim("simple_pbx", "admin", true);
    sim.start();
    ASSERT_TRUE(pbx_feature(sim.pool(), "one_line_pbx"));
    sim.open("profi_access_class");
    ASSERT_EQ(sim.cur_page(), "profi_access_class");
    const std::string text = page_doc(sim.html()).text();
    EXPECT_EQ(text.find(pbx_text("cfg_ex_access_lines")), std::string::npos);
    EXPECT_EQ(text.find(pbx_text("cfg_ex_access_prim_line")), std::string::npos);
    EXPECT_NE(text.find(pbx_text("cfg_ex_access_class")), std::string::npos);
    // No field of element 0, the line record, may remain under any index; rfind with position 0
    // tests the start of the name.
    for (const form_field& f : sim.fields())
        EXPECT_NE(f.name.rfind("cfg_11_0_", 0), 0u) << f.name;
}

TEST(AccessClassPage, AccessListModeDecidesThePreferredLine) {
    page_sim sim("modular_pbx", "admin", true);
    sim.start();
    ASSERT_TRUE(pbx_feature(sim.pool(), "acl"));
    // One extension for each state: no list, list 2 in mode 1 and list 3 in mode 2. The words must
    // be in place before the page is opened, because they decide which fields it builds.
    cfgp_set_word(sim.pool(), 11, 7, 21, 0xFFFF, 0);
    cfgp_set_word(sim.pool(), 11, 7, 22, 0x0002, 0);
    cfgp_set_word(sim.pool(), 11, 7, 23, 0x8003, 0);
    sim.open("profi_access_class");
    const std::vector<form_field> fields = sim.fields();
    EXPECT_TRUE(find(fields, "cfg_11_0_21_1")) << "no list: the extension's lines";
    EXPECT_FALSE(find(fields, "cfg_11_7_21_1")) << "no list number without a list";
    EXPECT_FALSE(find(fields, "cfg_11_0_22_1")) << "mode 1: no preferred line";
    EXPECT_TRUE(find(fields, "cfg_11_0_23_1")) << "mode 2: the list's lines";
    // The trailing 0 names the mode part of the word. Going from 0x0002 to mode 2 drops list 2,
    // hence 0x8000.
    sim.post({{"cfg_11_7_22_0", "2"}});
    uint16_t word = 0;
    cfgp_get_word(sim.pool(), 11, 7, 22, word, 0);
    EXPECT_EQ(word, 0x8000);
    sim.post({{"cfg_11_7_22_0", "9"}});
    cfgp_get_word(sim.pool(), 11, 7, 22, word, 0);
    EXPECT_EQ(word, 0x8000) << "a mode outside the list";
}

TEST(PrefixesPage, RowsFollowTheLargerCount) {
    page_sim sim("isdn_pbx", "admin", true);
    sim.start();
    // The counts are overridden before the page is opened, as its rows are built from them;
    // unequal values show that the shorter column ends early.
    sim.pool()->counts.set_int("#prefix_barred", 5);
    sim.pool()->counts.set_int("#prefix_free", 3);
    sim.open("profi_prefixes");
    ASSERT_EQ(sim.cur_page(), "profi_prefixes");
    const std::vector<form_field> fields = sim.fields();
    int barred = 0, free_fields = 0;
    for (const form_field& f : fields) {
        barred += f.name.rfind("cfg_18_1_", 0) == 0;
        free_fields += f.name.rfind("cfg_18_0_", 0) == 0;
    }
    EXPECT_EQ(barred, 5);
    EXPECT_EQ(free_fields, 3);
    EXPECT_TRUE(find(fields, "cfg_18_1_4"));
    EXPECT_FALSE(find(fields, "cfg_18_0_3"));
    const std::string text = page_doc(sim.html()).text();
    // Five row labels (without the texts loaded the label is its key).
    const std::string l5 = nv::loc_format(pbx_text_table(), "cfg_prefix_nr", 5);
    const std::string l6 = nv::loc_format(pbx_text_table(), "cfg_prefix_nr", 6);
    // With real texts the row number tells the labels apart. Without them both strings are the
    // same key, so the occurrences are counted instead.
    if (l5 != l6) {
        EXPECT_NE(text.find(l5), std::string::npos);
        EXPECT_EQ(text.find(l6), std::string::npos);
    } else {
        int labels = 0;
        for (size_t at = 0; (at = text.find(l5, at)) != std::string::npos; at += l5.size())
            ++labels;
        EXPECT_EQ(labels, 5);
    }
    EXPECT_EQ(find(fields, "cfg_18_1_0")->max_length, pbx_count(sim.pool(), "barring_prefix_l"));
    // The last field names a row past the three free ones, so this post also carries a name the
    // page does not show.
    sim.post({{"cfg_18_1_0", "0190*#"}, {"cfg_18_0_2", "0800"}, {"cfg_18_0_4", "0900"}});
    std::string s;
    cfgp_get_string(sim.pool(), 18, 1, 0, s);
    EXPECT_EQ(s, "0190*#");
    sim.post({{"cfg_18_1_0", "0180x"}});
    cfgp_get_string(sim.pool(), 18, 1, 0, s);
    EXPECT_EQ(s, "0190*#") << "a text with other than dial characters is refused";
    // The second post held just the barred prefix, so this also shows that a field left out of a
    // post keeps its stored text.
    cfgp_get_string(sim.pool(), 18, 0, 2, s);
    EXPECT_EQ(s, "0800");
}

}  // namespace
