// The shared option lists on the fixture PBXs: the extension select with
// its leading and trailing entries, the text converter of the searchable
// select in both numberings, the extension multi-select on a session pool,
// and the line, rhythm, access-class and phone-book lists.
#include "server/cfgpages/option_lists.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "server/cfgpages/cfg_binding.h"
#include "server/cfgpages/cfg_page_frame.h"
#include "server/cfgpages/ext_lists.h"
#include "server/cfgpages/tests/cfg_fixtures.h"
#include "server/cfgpages/tests/page_services_fixture.h"
#include "server/core/users.h"
#include "server/pbxmodel/pbx_extensions.h"
#include "server/pbxmodel/pbx_text.h"
#include "server/webui/navigator.h"
#include "server/webui/web_form.h"

using namespace cfgtest;

namespace {

// One row as an enumerator filled it in. The defaulted comparison covers all three members, so a
// test can compare whole lists at once.
struct entry {
    int kind;
    int value;
    std::string label;
    bool operator==(const entry&) const = default;
};

// Runs an enumerator as the toolkit's selections do: kind, mark, icon and
// label reset before each call, counter, value and scratch kept.
std::vector<entry> run(nv::item_enum_fn fn, void* data, void* binding) {
    std::vector<entry> out;
    nv::visual_item item;
    // The cap ends the loop even if an enumerator never returns 0; the test then fails on the
    // list's contents instead of hanging.
    for (int calls = 0; calls < 2000; ++calls) {
        item.kind = nv::ITEM_NORMAL;
        item.flag = 0;
        item.image = nullptr;
        item.label[0] = 0;
        if (!fn(&item, data, binding))
            break;
        // The label is copied here because the next round clears the item's buffer.
        out.push_back({item.kind, item.value, item.label});
    }
    return out;
}

// Enumerators may also return rows of another kind, such as ITEM_HIDDEN, which count as calls but
// are not offered to the user. This keeps the normal rows in their order.
std::vector<entry> shown(const std::vector<entry>& all) {
    std::vector<entry> out;
    for (const entry& e : all)
        if (e.kind == nv::ITEM_NORMAL)
            out.push_back(e);
    return out;
}

// With ITEM_LOOKUP in the counter, a single call fills in the label for the given value instead of
// stepping through the list. The return value is not looked at, so a miss shows only in the label.
std::string lookup(nv::item_enum_fn fn, void* data, void* binding, int value) {
    nv::visual_item item;
    item.counter = nv::ITEM_LOOKUP;
    item.value = value;
    fn(&item, data, binding);
    return item.label;
}

// Lets unique_ptr release the pool through cfgp_free instead of delete.
struct pool_free {
    void operator()(cfg_pool* p) const { cfgp_free(p); }
};

// The services are declared before the pool, so they are set up first and outlive it. TearDown
// frees the binding while the pool it refers to still exists. A test may call load more than once;
// each call replaces both pool and binding.
struct OptionLists : ::testing::Test {
    page_services_scope services;
    std::unique_ptr<cfg_pool, pool_free> pool;
    cfg_binding* binding = nullptr;
    void load(const char* fixture) {
        pool.reset(cfgp_new(fixture, "admin"));
        // A failed ASSERT leaves only this function, so the tests wrap load in
        // ASSERT_NO_FATAL_FAILURE to stop as well.
        ASSERT_TRUE(fixture_build(pool.get(), fixture));
        cfg_binding_free_cb(binding);
        // The enumerators are handed no pool of their own; this binding is what leads them to it.
        binding = cfg_binding_new({.pool = pool.get(), .module = 11, .element = 8, .type = CFG_T_BYTE});
    }
    void TearDown() override { cfg_binding_free_cb(binding); }
    std::string ext_text(int ext) {
        nv::safe_string t(128, 128);
        pbx_text_extension(pool.get(), ext, t, 1);
        return t.str();
    }
};

TEST_F(OptionLists, ExtensionSelectLeadingAndTrailingEntries) {
    ASSERT_NO_FATAL_FAILURE(load("simple_pbx"));
    ext_select_filter plain;
    plain.kind_mask = 0x832EFF;
    const std::vector<entry> exts = shown(run(ext_select_enum, &plain, binding));
    ASSERT_FALSE(exts.empty());
    EXPECT_EQ(exts.front(), (entry{0, 11, ext_text(11)}));
    // The label carries the name's quote, angle brackets and ampersand as they are, not escaped
    // for HTML.
    EXPECT_NE(exts.front().label.find("Anna \xe4\xa4'<b>&"), std::string::npos) << exts.front().label;

    ext_select_filter both = plain;
    both.options = EXT_SEL_NONE_0 | EXT_SEL_ALL_255;
    std::vector<entry> with = shown(run(ext_select_enum, &both, binding));
    // Fixes the size before the slice below, which steps one entry in from both ends.
    ASSERT_EQ(with.size(), exts.size() + 2);
    EXPECT_EQ(with.front(), (entry{0, 0, "text_none"}));
    EXPECT_EQ(with.back(), (entry{0, 255, "text_all"}));
    // The special entries are added around the extensions and neither replace nor reorder them.
    EXPECT_EQ(std::vector<entry>(with.begin() + 1, with.end() - 1), exts);

    // A looked-up label can differ from the one in the list: value 0 is listed as "text_none" but
    // looked up as "-". The value alone does not decide either, since 255 has three different
    // labels here depending on the option.
    struct Case {
        int options, value;
        const char* label;
    } labels[] = {{EXT_SEL_NONE_0, 0, "-"},
                  {EXT_SEL_NONE_255, 255, "-"},
                  {EXT_SEL_NOBODY_0, 0, "text_nobody"},
                  {EXT_SEL_ALL_255, 255, "text_all"},
                  {EXT_SEL_ALL_BAR_SMOKE, 255, "text_all_bar_smoke_detectors"},
                  {EXT_SEL_ALL_100, 100, "text_all"}};
    for (const Case& c : labels) {
        ext_select_filter f = plain;
        f.options = static_cast<uint16_t>(c.options);
        EXPECT_EQ(lookup(ext_select_enum, &f, binding, c.value), c.label) << c.options;
    }
    EXPECT_EQ(lookup(ext_select_enum, &plain, binding, 11), ext_text(11));
}

TEST_F(OptionLists, ExtensionSelectHidesByMaskPredicateAndOptions) {
    ASSERT_NO_FATAL_FAILURE(load("isdn_pbx"));
    ext_select_filter groups;
    groups.kind_mask = static_cast<int>(PBX_EXT_GROUP);
    EXPECT_EQ(shown(run(ext_select_enum, &groups, binding)).size(), 2u) << "the two call groups";
    // The mask stays the same, so the added option alone empties the list.
    groups.options = EXT_SEL_WITH_PORT;
    EXPECT_TRUE(shown(run(ext_select_enum, &groups, binding)).empty()) << "groups have no port";
    ext_select_filter odd;
    odd.kind_mask = 0x832EFF;
    // A result of 0 hides the extension: 11 % 2 is 1 and stays, 12 % 2 is 0 and goes.
    odd.predicate = [](const cfg_pool*, int ext) { return ext % 2; };
    for (const entry& e : shown(run(ext_select_enum, &odd, binding)))
        EXPECT_EQ(e.value % 2, 1) << e.value;
}

// The typed or chosen text of the searchable select, in both numberings; a
// text the filter refuses gives -1, which no list holds.
TEST_F(OptionLists, TextConverterInBothNumberings) {
    // In simple_pbx the typed number is the stored value; in modular_pbx it is ten higher, so "31"
    // gives 21. A special text or value counts only if its option is set: "-" gives 255 with
    // EXT_SEL_NONE_255, 0 with EXT_SEL_NONE_0 and -1 with neither. The number of twenty nines does
    // not fit 64 bits and has to be refused, not wrapped round to some extension.
    struct Case {
        const char* fixture;
        int options;
        const char* text;
        int value;
    } cases[] = {
        {"simple_pbx", 0, "Anna \xe4\xa4'<b>& (11)", 11},
        {"simple_pbx", 0, "12", 12},
        {"simple_pbx", 0, "9", -1},
        {"simple_pbx", 0, "60", -1},
        {"simple_pbx", 0, "Bob", -1},
        {"simple_pbx", 0, "99999999999999999999", -1},
        {"simple_pbx", EXT_SEL_ALL_255, "text_all", 255},
        {"simple_pbx", EXT_SEL_ALL_255, "255", 255},
        {"simple_pbx", EXT_SEL_ALL_BAR_SMOKE, "text_all_bar_smoke_detectors", 255},
        {"simple_pbx", EXT_SEL_PHONE_RIGHT, "12", -1},  // the user has no "phone" right for 12
        {"simple_pbx", EXT_SEL_PHONE_RIGHT, "11", 11},
        {"modular_pbx", 0, "31", 21},
        {"modular_pbx", 0, "Anna \xe4\xa4'<b>& (31)", 21},
        {"modular_pbx", EXT_SEL_NONE_255, "-", 255},
        {"modular_pbx", EXT_SEL_NONE_255, "text_none", 255},
        {"modular_pbx", EXT_SEL_NONE_0, "-", 0},  // the leading entry clears the selection
        {"simple_pbx", EXT_SEL_NONE_0, "text_none", 0},
        {"simple_pbx", EXT_SEL_NONE_255, "-", 255},
        {"modular_pbx", EXT_SEL_NOBODY_0, "text_nobody", 0},
        {"modular_pbx", 0, "-", -1},
        {"modular_pbx", EXT_SEL_ALL_100, "text_all", 100},
        {"modular_pbx", 0, "4711", -1},
        {"modular_pbx", EXT_SEL_PHONE_RIGHT, "31", -1},
    };
    nv::user_object anna("anna", nullptr);
    // The right names extension 11 alone, so with EXT_SEL_PHONE_RIGHT "11" is accepted and "12"
    // refused.
    anna.rights.set("phone", "#11#");
    for (const Case& c : cases) {
        ASSERT_NO_FATAL_FAILURE(load(c.fixture));
        // Set in each round because load has just made a new pool.
        pool->user = &anna;
        ext_select_filter f;
        f.kind_mask = 0x832EFF;
        f.options = static_cast<uint16_t>(c.options);
        EXPECT_EQ(ext_select_parse(c.text, 0, &f, pool.get(), 0), c.value) << c.fixture << " " << c.text;
    }
    // From here the last argument is 1 and the conversion runs the other way, from the stored
    // value to the number shown. The fresh pools no longer refer to the local user object.
    ASSERT_NO_FATAL_FAILURE(load("simple_pbx"));
    EXPECT_EQ(ext_select_parse(nullptr, 23, nullptr, pool.get(), 1), 23) << "shown as the number";
    ASSERT_NO_FATAL_FAILURE(load("modular_pbx"));
    EXPECT_EQ(ext_select_parse(nullptr, 21, nullptr, pool.get(), 1), 31);
    // A special value is not shifted by the numbering: 255 stays 255, where an extension would
    // gain ten.
    EXPECT_EQ(ext_select_parse(nullptr, 255, nullptr, pool.get(), 1), 255);
}

TEST_F(OptionLists, SearchableSelectStoresNothingForARefusedText) {
    ASSERT_NO_FATAL_FAILURE(load("simple_pbx"));
    nv::navigator nav;
    // A stored 12 differs from both 0 and 11, so the checks can tell a refused text from one
    // stored as "none" and from the later valid one.
    cfgp_set_byte(pool.get(), 11, 9, 0, 12, 0);
    nv::visual_combo* c = cfg_ext_select_add(pool.get(), nav.form.get(), cfg_bind(pool.get(), 11, 9, 0, CFG_T_BYTE),
                                             0x832EFF, EXT_SEL_NONE_0, nullptr, 150);
    ASSERT_TRUE(c);
    nv::visual_load_value(c);
    for (const char* refused : {"Bob", "9", ""})
        nv::visual_store_value(c, refused);
    EXPECT_EQ(pbx_pool_byte(pool.get(), 11, 9, 0), 12) << "not turned into \"none\"";
    // A valid text still gets through, so the refusals above are not just a control that never
    // stores.
    nv::visual_store_value(c, "11");
    EXPECT_EQ(pbx_pool_byte(pool.get(), 11, 9, 0), 11);
}

TEST_F(OptionLists, ExtensionMultiSelectListsTheBindingsPoolAndKeepsHiddenBits) {
    ASSERT_NO_FATAL_FAILURE(load("isdn_pbx"));
    nv::navigator nav;
    // Slot 19 (group 30) is outside the analogue mask; its bit is stored.
    const uint8_t stored[16] = {0, 0, 0x08};
    // Byte 2 with value 0x08 is bit 2 * 8 + 3 = 19.
    cfgp_set_bytes(pool.get(), 11, 0, 0, stored, sizeof stored, 0);
    ext_list_filter* filter = ext_list_filter_new(static_cast<int>(PBX_EXT_ANALOGUE), 0xffff, -1);
    nv::visual_multiselect* m =
        cfg_multiselect_add(nav.form.get(), nullptr, cfg_bind(pool.get(), 11, 0, 0, CFG_T_BLOCK), ext_list_enum_cfg,
                            filter, 125, 125, 4, "s", "o");
    ASSERT_TRUE(m);
    // Hands the filter to the control together with the function that frees it, so the test must
    // not free it itself.
    nv::visual_multiselect_own_enum_data(m, ext_list_filter_free);
    nv::visual_load_value(m);
    const std::string html = nv::html_node_to_string(*nv::visual_render_wrapped(m));
    EXPECT_NE(html.find("Anna"), std::string::npos) << "the session pool's names";
    // Selects slot 0 alone. A form can send only the entries it shows, so storing has to merge
    // them with the hidden bits; writing the whole block afresh would lose bit 19.
    nv::visual_store_value(m, "s 0");
    uint8_t now[16] = {};
    cfgp_get_bytes(pool.get(), 11, 0, 0, now, sizeof now);
    EXPECT_EQ(now[0] & 1, 1);
    EXPECT_EQ(now[2], 0x08) << "the hidden group's bit stays";
}

TEST_F(OptionLists, LineSelectSpecialEntriesInOrderAndIndependent) {
    ASSERT_NO_FATAL_FAILURE(load("modular_pbx"));
    // The three flags travel in the data pointer itself, so there is nothing to free.
    void* data = line_select_data(LINE_SEL_NONE | LINE_SEL_ALL | LINE_SEL_OTHERS);
    const std::vector<entry> all = run(line_select_enum, data, binding);
    const int lines = pbx_count(pool.get(), "#lines");
    // The special entries follow the lines, so the count has to be right before they are indexed
    // from lines onwards.
    ASSERT_EQ(static_cast<int>(all.size()), lines + 3);
    EXPECT_EQ(all[static_cast<size_t>(lines)], (entry{0, 255, "text_none"}));
    EXPECT_EQ(all[static_cast<size_t>(lines) + 1], (entry{0, 100, "text_all"}));
    EXPECT_EQ(all[static_cast<size_t>(lines) + 2], (entry{0, 254, "text_others"}));
    // Two lists built side by side, one call each in turn.
    nv::visual_item a, b;
    std::vector<entry> first, second;
    // The position in a list must live in its item. If the enumerator kept it in a static
    // variable, the two lists would take entries from each other and neither would match the one
    // built in a single run.
    for (bool more_a = true, more_b = true; more_a || more_b;) {
        // The tuples hold pointers, so the copies bound here still change the real items, flags
        // and lists.
        for (auto [item, more, out] : {std::tuple(&a, &more_a, &first), std::tuple(&b, &more_b, &second)}) {
            if (!*more)
                continue;
            // As in run, kind and label are reset while the counter is left alone.
            item->kind = 0;
            item->label[0] = 0;
            *more = line_select_enum(item, data, binding) != 0;
            if (*more)
                out->push_back({item->kind, item->value, item->label});
        }
    }
    EXPECT_EQ(first, all);
    EXPECT_EQ(second, all);
    EXPECT_EQ(lookup(line_select_enum, data, binding, 254), "text_others");
}

TEST_F(OptionLists, RhythmsAccessClassesAndPhoneBook) {
    ASSERT_NO_FATAL_FAILURE(load("modular_pbx"));
    std::vector<entry> rhythms = run(call_rhythm_enum, nullptr, binding);
    ASSERT_EQ(rhythms.size(), 5u);
    EXPECT_EQ(rhythms[0].label, "cfg_call_rhythm_std");
    // The number in the label is one more than the value, so value 4 reads as 5.
    EXPECT_EQ(rhythms[4], (entry{0, 4, "cfg_call_rhythm 5"}));
    // A data pointer of 1 adds five melodies after the rhythms. Their labels count from 1 again:
    // value 5 is melody 1.
    std::vector<entry> melodies = run(call_rhythm_enum, reinterpret_cast<void*>(1), binding);
    ASSERT_EQ(melodies.size(), 10u);
    EXPECT_EQ(melodies[5], (entry{0, 5, "cfg_call_melody 1"}));

    // The hidden entry checked below depends on this feature.
    ASSERT_TRUE(pbx_feature(pool.get(), "barring_ext"));
    std::vector<entry> classes = run(ex_access_enum, nullptr, binding);
    // Values start at 1, so index 2 is value 3. It is hidden but still counts among the six.
    ASSERT_EQ(classes.size(), 6u);
    EXPECT_EQ(classes[2].kind, nv::ITEM_HIDDEN) << "value 3 with extended barring";
    EXPECT_EQ(classes[0], (entry{0, 1, "cfg_ex_access_short_val_0x01"}));

    ASSERT_GT(pbx_count(pool.get(), "#pb"), 251);
    // These indexes straddle the end of the range the 0x04 list covers: 249 and 250 are expected
    // in it, 251 is not.
    for (int i : {249, 250, 251}) {
        cfgp_set_string(pool.get(), 30, 0, i, "Star", 0);
        cfgp_set_string(pool.get(), 30, 1, i, "*31", 0);
    }
    // Stored before both runs, so the first one also shows that an entry without a star code stays
    // out of the 0x04 list.
    cfgp_set_string(pool.get(), 30, 0, 3, "Plain", 0);
    cfgp_set_string(pool.get(), 30, 1, 3, "0301", 0);
    std::vector<entry> stars = shown(run(pb_entry_enum, reinterpret_cast<void*>(0x04), binding));
    EXPECT_EQ(stars, (std::vector<entry>{{0, 249, "Star *31 (249)"}, {0, 250, "Star *31 (250)"}}));
    std::vector<entry> book = shown(run(pb_entry_enum, reinterpret_cast<void*>(0x01), binding));
    ASSERT_FALSE(book.empty());
    // The index in brackets is padded to three digits.
    EXPECT_EQ(book.front(), (entry{0, 3, "Plain 0301 (003)"}));
    EXPECT_EQ(book.back(), (entry{0, 0xffff, "(text_unassigned)"}));
}

TEST_F(OptionLists, TimerGroupsAreNamedByTheirFirstActiveTimer) {
    ASSERT_NO_FATAL_FAILURE(load("modular_pbx"));
    const int groups = pbx_count(pool.get(), "#tmr_grp");
    ASSERT_GT(groups, 3);
    // Timer 0 of group 3 has no object; timer 2 of group 3 has one; timer
    // 1 (group 1) has one.
    for (const auto& [timer, group, object, name] :
         {std::tuple{0, 3, 0, "Ruhe"}, {1, 1, 4, "Tag"}, {2, 3, 4, "Nacht"}}) {
        // The record is zero-filled, so the name copied without its terminator still ends in a
        // zero byte. Byte 26 holds the object and byte 37 the group.
        std::vector<uint8_t> record(47, 0);
        std::memcpy(record.data(), name, std::strlen(name));
        record[26] = static_cast<uint8_t>(object);
        record[37] = static_cast<uint8_t>(group);
        cfgp_set_data(pool.get(), 42, 0, timer, static_cast<int>(record.size()), record.data());
    }
    const std::vector<entry> all = run(timer_group_enum, nullptr, binding);
    // Groups without an active timer still produce a row, just not a normal one, so the full list
    // has one row per group.
    ASSERT_EQ(all.size(), static_cast<size_t>(groups));
    // Timer 0 comes first in group 3 but has object 0, so it is passed over and timer 2 gives the
    // name "Nacht".
    EXPECT_EQ(shown(all), (std::vector<entry>{{0, 1, "Tag"}, {0, 3, "Nacht"}}));
    EXPECT_EQ(lookup(timer_group_enum, nullptr, binding, 3), "Nacht");
    std::string name;
    ASSERT_TRUE(timer_group_name(pool.get(), 3, false, name));
    EXPECT_EQ(name, "Ruhe") << "without only-active the group's first timer";
    // Groups count from 0, so this index is one past the last and finds no name.
    EXPECT_FALSE(timer_group_name(pool.get(), groups, false, name));
}

}  // namespace
