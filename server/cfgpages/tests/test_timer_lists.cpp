// The timer page's lists on the fixture PBXs: the row and action tests,
// the target filter of each object, which positions the target lists hide
// and the answering-machine and greeting action lists.
#include <gtest/gtest.h>

#include <cstdlib>

#include "server/cfgpages/cfg_binding.h"
#include "server/cfgpages/timer_lists.h"
#include "server/cfgpages/tests/page_sim.h"
#include "server/core/lang_file.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_phone_ports.h"
#include "server/pbxmodel/pbx_text.h"
#include "server/pbxmodel/pbx_texts.h"

using namespace cfgtest;

namespace {

// (value, label) of every item of a select enumerator.
std::vector<std::pair<int, std::string>> items(nv::item_enum_fn list, cfg_pool* pool, void* data = nullptr) {
    // One item and one binding serve the whole walk, which ends at the first call that yields
    // nothing. The label is copied into a std::string on each turn because the next call may
    // overwrite the item.
    cfg_binding* b = cfg_binding_new({.pool = pool, .type = CFG_T_BYTE});
    std::vector<std::pair<int, std::string>> out;
    nv::visual_item item;
    while (list(&item, data, b))
        out.emplace_back(item.value, item.label);
    // The helper owns the binding and releases it once the walk is over; the returned pairs keep
    // their own label copies and do not depend on it.
    std::free(b);
    return out;
}

// The listed positions of a multi-select enumerator (hidden ones counted in
// *positions).
std::vector<int> listed(nv::multi_enum_fn list, cfg_pool* pool, void* data, int* positions = nullptr) {
    cfg_binding* b = cfg_binding_new({.pool = pool, .type = CFG_T_BYTE});
    std::vector<int> out;
    nv::visual_multi_item item;
    // Counts each yielded position, listed or not, so that a caller can tell a hidden position
    // from a missing one: the module 28 list further down yields 19 positions but lists only 3.
    int n = 0;
    while (list(&item, data, b)) {
        ++n;
        if (item.kind == nv::MULTI_ITEM_LISTED)
            out.push_back(item.index);
    }
    std::free(b);
    if (positions)
        *positions = n;
    return out;
}

// The row tests answer 1 when the requirement is not met, as the wlan check shows: 0 with the
// feature, 1 without it. The two div_ext tests must therefore give opposite answers on each PBX.
TEST(TimerLists, RowAndActionTests) {
    page_sim simple("simple_pbx", "admin", true), modular("modular_pbx", "admin", true);
    simple.start();
    modular.start();
    EXPECT_EQ(timer_row_needs_div_ext(simple.pool()), 1);
    EXPECT_EQ(timer_row_needs_no_div_ext(simple.pool()), 0);
    EXPECT_EQ(timer_row_needs_div_ext(modular.pool()), 0);
    EXPECT_EQ(timer_row_needs_no_div_ext(modular.pool()), 1);
    EXPECT_EQ(timer_row_needs_wlan(modular.pool()), pbx_feature(modular.pool(), "wlan") ? 0 : 1);
    EXPECT_EQ(timer_row_needs_eib(simple.pool()), 1);
    cfg_pool* pool = modular.pool();
    struct action_case {
        int am_active, ais_menu, value, hidden;
    };
    // In these cases only value 2 is ever hidden, and it shows only with am_active set and
    // ais_menu off: {1, 0, 2} shows, {1, 1, 2} and {0, 0, 2} do not. Values 1 and 3 show even
    // while am_active is 0.
    for (const action_case& c : {action_case{1, 0, 2, 0}, action_case{0, 0, 2, 1}, action_case{1, 1, 2, 1},
                                 action_case{0, 1, 1, 0}, action_case{0, 0, 3, 0}}) {
        // The first setting lives in the counts and the second in the features. Both are rewritten
        // for each case, so no case depends on the one before it.
        pool->counts.set_int("am_active", c.am_active);
        pool->features.set_int("ais_menu", c.ais_menu);
        EXPECT_EQ(timer_action14_hidden(pool, c.value), c.hidden) << c.am_active << c.ais_menu << c.value;
    }
}

TEST(TimerLists, TargetFilters) {
    struct filter_case {
        int object, mask, capability;
    };
    // Objects 4, 5 and 17 share one mask, and the mask of object 3 is that of object 2 without the
    // bits 0x030200. Objects 16 and 19 differ only in the capability, where 0 is a value of its
    // own and not the same as -1.
    for (const filter_case& c :
         {filter_case{2, 0x832F3F, -1}, filter_case{3, 0x802D3F, -1}, filter_case{4, 0x83241F, -1},
          filter_case{5, 0x83241F, -1}, filter_case{17, 0x83241F, -1}, filter_case{7, 0x40, -1}, filter_case{9, 0x4, 5},
          filter_case{10, 0x20, -1}, filter_case{11, 0x800, -1}, filter_case{12, 0x907FFF, -1},
          filter_case{16, 0x80000E, -1}, filter_case{19, 0x80000E, 0}}) {
        // The caller owns the filter and has to give it back through ext_list_filter_free. The
        // null check is an ASSERT because the next lines read through the pointer; the later
        // checks are EXPECTs, so the release still runs when one fails.
        ext_list_filter* f = timer_target_filter(c.object);
        ASSERT_TRUE(f) << c.object;
        EXPECT_EQ(f->kind_mask, c.mask) << c.object;
        EXPECT_EQ(f->capability, c.capability) << c.object;
        EXPECT_EQ(f->word, 0xFFFF);
        ext_list_filter_free(f);
    }
    // Together with the table above, these cover each object number from 0 to 20 once. A null
    // result means that the object has no port filter.
    for (int object : {0, 1, 6, 8, 13, 14, 15, 18, 20})
        EXPECT_EQ(timer_target_filter(object), nullptr) << object;
}

TEST(TimerLists, PortTargetsHideWithoutTheCapability) {
    page_sim sim("simple_pbx", "admin", true);
    sim.start();
    int positions = 0;
    // The filter is handed to the enumerator as its data pointer, so it must stay alive until the
    // listing is done.
    ext_list_filter* all = timer_target_filter(2);
    EXPECT_EQ(listed(timer_port_target_list, sim.pool(), all, &positions), (std::vector<int>{0, 1, 8}));
    EXPECT_EQ(positions, 116) << "every port has its position";
    ext_list_filter_free(all);
    // Object 9 wants system telephones (kind 4) with capability 5: port 8
    // matches the kind but its telephone lacks the capability.
    ASSERT_FALSE(pbx_info_port_can(sim.pool(), 8, 5));
    ext_list_filter* machines = timer_target_filter(9);
    EXPECT_EQ(listed(timer_port_target_list, sim.pool(), machines), std::vector<int>{});
    ext_list_filter_free(machines);
}

TEST(TimerLists, GroupAnnouncementAndDiversionTargets) {
    page_sim sim("modular_pbx", "anna", false);
    // The phone right is put on the account before start(), so it is in place when the session
    // begins. The own-only diversion check below expects {0} for this account.
    sim.account()->rights.set("phone", "#11#");
    sim.start();
    cfg_pool* pool = sim.pool();
    int positions = 0;
    EXPECT_EQ(listed(timer_module28_target_list, pool, nullptr, &positions), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(positions, 19);
    ASSERT_TRUE(pbx_feature(pool, "ais_menu"));
    ASSERT_EQ(pbx_count(pool, "#ais_channels"), 2);
    listed(timer_announcement_target_list, pool, nullptr, &positions);
    EXPECT_EQ(positions, 4) << "two positions per announcement channel";
    // With two channels the count drops from 2 x 2 = 4 to 2 x 1 = 2 once the menu feature is off.
    // The listed positions are ignored here; only the count matters.
    pool->features.set_int("ais_menu", 0);
    listed(timer_announcement_target_list, pool, nullptr, &positions);
    EXPECT_EQ(positions, 2);
    EXPECT_EQ(listed(timer_diversion_target_list, pool, nullptr, &positions), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(positions, pbx_count(pool, "#div"));
    // The mark is bit 24 of the data argument itself. It is a number carried in a pointer, not an
    // address, and must not be dereferenced.
    void* own = reinterpret_cast<void*>(static_cast<uintptr_t>(0x01000000));
    EXPECT_EQ(listed(timer_diversion_target_list, pool, own), (std::vector<int>{0}))
        << "with the own-only mark, only the diversion of his extension";
    // The record starts with the name, byte 29 is set to 1 and the rest stays zero. It is written
    // to index 3 alone, and of the 16 positions only 3 is then listed.
    uint8_t actor[35] = {'L', 'i', 'g', 'h', 't'};
    actor[29] = 1;
    cfgp_set_bytes(pool, 79, 0, 3, actor, sizeof actor, 0);
    EXPECT_EQ(listed(timer_eib_actor_target_list, pool, nullptr, &positions), std::vector<int>{3});
    EXPECT_EQ(positions, 16);
}

TEST(TimerLists, AnsweringMachineActions) {
    page_sim modular("modular_pbx", "admin", true), simple("simple_pbx", "admin", true);
    modular.start();
    simple.start();
    ASSERT_TRUE(pbx_feature(modular.pool(), "tam_ext"));
    const auto with_lines = items(timer_tam_action_list, modular.pool());
    ASSERT_EQ(with_lines.size(), 14u);
    EXPECT_EQ(with_lines[1].first, 143) << "all lines on";
    EXPECT_EQ(with_lines[1].second, std::string(pbx_text("cfg_tam_lines_all")) + " " + pbx_text("cfg_on"));
    EXPECT_EQ(with_lines[0].first, 15);
    EXPECT_EQ(with_lines[6].first, 2) << "line 3 off";
    EXPECT_EQ(with_lines[6].second, loc_format(pbx_text_table(), "cfg_tam_line", 3) + " " + pbx_text("cfg_off"));
    EXPECT_EQ(with_lines[13].first, 133);
    const auto plain = items(timer_tam_action_list, simple.pool());
    ASSERT_EQ(plain.size(), 3u);
    EXPECT_EQ(plain[2].first, 2);
    const auto greetings = items(timer_greeting_list, simple.pool());
    ASSERT_EQ(greetings.size(), 10u);
    // The stored value counts from 0 and the label from 1, so value 9 reads as greeting 10.
    EXPECT_EQ(greetings[9], std::make_pair(9, loc_format(pbx_text_table(), "cfg_ucd_text_greeting_nr", 10)));
}

}  // namespace
