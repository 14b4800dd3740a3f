// The timer page on the modular fixture PBX through the real request cycle
// (the range cells of the open group read at once, the settings a group
// shares, adding and removing functions, cells of a group not open), the
// wake-up and event cells, the timer lists and the world clock's offsets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "server/cfgpages/system/cfg_events.h"
#include "server/cfgpages/system/cfg_timers.h"
#include "server/cfgpages/telephony/cfg_records.h"
#include "server/cfgpages/tests/page_sim.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_texts.h"
#include "server/webui/multiselect.h"
#include "server/webui/web_form.h"

using namespace cfgtest;

namespace {

// The 47 bytes as these tests use them: the name from byte 0, the holiday setting in 12, the
// quarter map in 14 to 25, the function in 26, target bytes in 27 to 34 and 39 to 46, and the
// group in 37.
std::vector<uint8_t> timer(const cfg_pool* pool, int t) { return cfg_record_bytes(pool, 42, 0, t, 47); }

// Gives the set quarters of the day in ascending order. Quarter k starts k times 15 minutes after
// midnight, so 32 is 08:00 and 95 is 23:45.
std::vector<int> set_quarters(const cfg_pool* pool, int t) {
    const std::vector<uint8_t> d = timer(pool, t);
    const std::vector<uint8_t> q = timer_quarters(d.data());
    std::vector<int> out;
    for (int k = 0; k < TIMER_QUARTERS; ++k)
        if (q[static_cast<size_t>(k)])
            out.push_back(k);
    return out;
}

// Each run is half open: {32, 36} is 08:00 to 09:00, quarters 32 to 35. The result is sorted
// because set_quarters lists quarters in ascending order, so a run over midnight may be written in
// its natural order. Overlapping runs would leave duplicates here and never compare equal.
std::vector<int> quarters(std::initializer_list<std::pair<int, int>> runs) {
    std::vector<int> out;
    for (auto [from, to] : runs)
        for (int k = from; k < to; ++k)
            out.push_back(k);
    std::sort(out.begin(), out.end());
    return out;
}

// Rewrites the whole record, so nothing of the fixture's data or of an earlier case survives:
// name, targets and byte 12 become 0. An empty map means that no quarter is set.
void put_timer(cfg_pool* pool, int t, int group, int object, const std::vector<int>& map = {}) {
    cfg_record_edit(pool, 42, 0, t, 47, [&](uint8_t* d) {
        std::memset(d, 0, 47);
        d[37] = static_cast<uint8_t>(group);
        d[26] = static_cast<uint8_t>(object);
        d[38] = 1;
        std::vector<uint8_t> q(TIMER_QUARTERS, 0);
        for (int k : map)
            q[static_cast<size_t>(k)] = 1;
        timer_quarters_set(d, q.data());
    });
}

// Drops the change marks left by the setup, so that a mark found later can only come from the post
// under test.
void clear_marks(cfg_pool* pool) {
    cfgp_iter it(pool);
    while (cfg_data* e = const_cast<cfg_data*>(it.next()))
        e->flags = static_cast<uint8_t>(e->flags & ~CFG_CHANGED);
}

// SetUp replaces the fixture's timers with a known state. Only timer 0 has a function; the others
// have object 0 and count as free, which the tests for adding functions and groups rely on.
struct TimerPage : ::testing::Test {
    page_sim sim{"modular_pbx", "admin", true};
    int timers = 0;
    void SetUp() override {
        sim.start();
        timers = pbx_count(sim.pool(), "#tmr");
        ASSERT_GE(timers, 6);
        // Timer t in group t; group 0 switches lines.
        for (int t = 0; t < timers; ++t)
            put_timer(sim.pool(), t, t, t == 0 ? 1 : 0);
    }
    // The variable has to be set before the page is opened, because the page is built for the
    // group it names. Setting it to -1 gives the overview instead.
    void open_group(int g) {
        nv::navigator_set_var(sim.nav(), "tmr_group_active", std::to_string(g));
        sim.open("profi_timer");
        ASSERT_EQ(sim.cur_page(), "profi_timer");
    }
    // Sends the fields of the current page with some values changed, as a browser submits a whole
    // form, so a page must be open. Tests that call sim.post directly send just the cells they
    // name.
    void post(const std::vector<std::pair<std::string, std::string>>& changes) {
        sim.post(post_with(sim.fields(), changes));
    }
    std::string value(const std::string& name) { return field_value(sim, name); }
};

// Cells 253 and 254 are the start and end of the blank pair for a new run. The map is empty at the
// start of each case, so the stored quarters come from this pair alone.
TEST_F(TimerPage, PostedRangeCellsBuildTheMap) {
    struct range_case {
        const char* from;
        const char* to;
        std::vector<int> want;
    };
    // A time becomes hour * 4 + minute / 15: 22:00 is 88 and 06:00 is 24. An end before the start
    // wraps, which gives 88 to 95 and 0 to 23. With 12:00 to 00:00 the end counts as 96, so 48 to
    // 95 are set.
    const range_case cases[] = {
        {"22:00", "06:00", quarters({{88, 96}, {0, 24}})},  // over midnight
        {"08:00", "08:00", {}},                             // from = to sets nothing
        {"", "10:00", {}},                                  // a pair with an empty side is dropped
        {"20:00", "25:00", {}},                             // no time of day: the pair adds nothing
        {"23:00", "59:59", {}},
        {"12:00", "00:00", quarters({{48, 96}})},  // an end of 00:00 is midnight
    };
    for (const range_case& c : cases) {
        // The record is reset before the page opens, since the posted fields are taken from that
        // page. Otherwise runs of the previous case would be posted again as stored ones.
        put_timer(sim.pool(), 0, 0, 1);
        open_group(0);
        post({{"cfg_42_253_0_2", c.from}, {"cfg_42_254_0_2", c.to}});
        EXPECT_EQ(set_quarters(sim.pool(), 0), c.want) << c.from << "-" << c.to;
        // Byte 26 directly follows the map. An end of 25:00 would be quarter 100, beyond the 96 of
        // a day, so a spill from the map would show up in the function byte.
        EXPECT_EQ(timer(sim.pool(), 0)[26], 1) << "the map stays inside its bytes";
        EXPECT_EQ(timer(sim.pool(), 0)[37], 0);
    }
}

TEST_F(TimerPage, RunsAreShownNumberedAndReadInAnyOrder) {
    put_timer(sim.pool(), 0, 0, 1, quarters({{88, 96}, {0, 24}}));
    open_group(0);
    // The pair for a new run stays blank even when runs are stored; the stored runs have cells of
    // their own.
    EXPECT_EQ(value("cfg_42_253_0_2"), "");
    EXPECT_EQ(value("cfg_42_254_0_2"), "");
    // Stored runs are numbered in order of the day: cells 1 and 2 are the first run and cell 3
    // starts the second. The end of the last run is cell 255, not 4, and the end of the day shows
    // as 00:00.
    EXPECT_EQ(value("cfg_42_1_0_2"), "00:00");
    EXPECT_EQ(value("cfg_42_2_0_2"), "06:00");
    EXPECT_EQ(value("cfg_42_3_0_2"), "22:00");
    EXPECT_EQ(value("cfg_42_255_0_2"), "00:00");
    // The same cells posted last-first, then in page order: only the bytes
    // count, and an unchanged map marks nothing.
    clear_marks(sim.pool());
    sim.post({{"cfg_42_255_0_2", "00:00"},
              {"cfg_42_3_0_2", "22:00"},
              {"cfg_42_2_0_2", "06:00"},
              {"cfg_42_1_0_2", "00:00"},
              {"cfg_42_253_0_2", ""},
              {"cfg_42_254_0_2", ""}});
    EXPECT_EQ(set_quarters(sim.pool(), 0), quarters({{0, 24}, {88, 96}}));
    // The cells were written back with the same times, so the map came out byte for byte the same
    // and the record must not count as changed.
    EXPECT_FALSE(cfgp_find(sim.pool(), 0, 42, 0)->flags & CFG_CHANGED);
    // Cells are paired by number and not by arrival: 1 with 2, and 3 with 255. That gives 01:00 to
    // 06:00, quarters 4 to 23, and 22:00 to 23:00, quarters 88 to 91.
    sim.post(
        {{"cfg_42_255_0_2", "23:00"}, {"cfg_42_1_0_2", "01:00"}, {"cfg_42_2_0_2", "06:00"}, {"cfg_42_3_0_2", "22:00"}});
    EXPECT_EQ(set_quarters(sim.pool(), 0), quarters({{4, 24}, {88, 92}}));
    EXPECT_TRUE(cfgp_find(sim.pool(), 0, 42, 0)->flags & CFG_CHANGED);
    // A run emptied on one side is removed.
    open_group(0);
    // Cell 2 is still posted with 06:00, but without its start the pair is dropped. The run from
    // 22:00 to 23:00 is posted unchanged and stays.
    post({{"cfg_42_1_0_2", ""}});
    EXPECT_EQ(set_quarters(sim.pool(), 0), quarters({{88, 92}}));
}

TEST_F(TimerPage, GroupSettingsReachEveryTimerOfTheGroupFunctionsOnlyTheirOwn) {
    // Timer 3 moves into group 0, so the group has two timers with different functions. The shared
    // cells are posted under index 0, the function cell under the timer's own index 3.
    put_timer(sim.pool(), 3, 0, 2);
    open_group(0);
    post({{"cfg_42_253_0_2", "08:00"}, {"cfg_42_254_0_2", "09:00"}, {"cfg_42_0_0_0", "Nacht"}, {"cfg_42_0_3_3", "6"}});
    for (int t : {0, 3}) {
        EXPECT_EQ(set_quarters(sim.pool(), t), quarters({{32, 36}})) << t;
        EXPECT_EQ(cfg_record_text(timer(sim.pool(), t).data(), 12), "Nacht") << t;
    }
    EXPECT_EQ(timer(sim.pool(), 0)[26], 1);
    EXPECT_EQ(timer(sim.pool(), 3)[26], 6);
    // Timer 1 kept its empty map from SetUp, so the shared settings go by the group byte and do
    // not reach timers outside the group.
    EXPECT_EQ(set_quarters(sim.pool(), 1), std::vector<int>{}) << "another group";
}

TEST_F(TimerPage, CellsOfAGroupNotOpenStoreNothing) {
    // Timer 4 gets a function, so its cells would be valid if group 4 were open. What is refused
    // is the group, not an unused timer.
    put_timer(sim.pool(), 4, 4, 1);
    open_group(0);
    // Taken after the page is open, so that the comparison covers the post alone. The post holds
    // shared cells (times and name) as well as the function cell.
    const pool_state before = pool_snapshot(sim.pool());
    sim.post({{"cfg_42_253_4_2", "08:00"}, {"cfg_42_254_4_2", "09:00"}, {"cfg_42_0_4_0", "X"}, {"cfg_42_0_4_3", "2"}});
    EXPECT_EQ(pool_diff(before, pool_snapshot(sim.pool())), "");
}

TEST_F(TimerPage, FunctionsAreAddedFromTheGroupAndRemovedWhole) {
    put_timer(sim.pool(), 0, 0, 1, quarters({{32, 36}}));
    open_group(0);
    // The name is changed before the function is added, so the new timer has to take both the
    // posted name and the stored map from the group.
    post({{"cfg_42_0_0_0", "Tag"}});
    // The free timer (the lowest without an object outside the group) joins
    // with the group's settings and no function.
    sim.post({{"add_tmr_func", "1"}});
    // Timer 1 was in group 1 with object 0, which makes it the lowest free one. Joining rewrites
    // its group byte from 1 to 0.
    std::vector<uint8_t> added = timer(sim.pool(), 1);
    EXPECT_EQ(added[37], 0);
    EXPECT_EQ(added[26], 0);
    EXPECT_EQ(cfg_record_text(added.data(), 12), "Tag");
    EXPECT_EQ(set_quarters(sim.pool(), 1), quarters({{32, 36}}));
    EXPECT_EQ(value("cfg_42_0_1_3"), "0") << "the new function's row";
    // Removing clears the function with all 16 target bytes.
    cfg_record_edit(sim.pool(), 42, 0, 1, 47, [](uint8_t* d) {
        d[26] = 2;
        std::memset(d + 27, 0xff, 8);
        std::memset(d + 39, 0xff, 8);
    });
    open_group(0);
    sim.post({{"del_tmr_1", "1"}});
    const std::vector<uint8_t> removed = timer(sim.pool(), 1);
    EXPECT_EQ(removed[26], 0);
    EXPECT_EQ(removed[38], 0);
    // A removed timer gets the name "-" and not an empty one, while its map and targets are
    // zeroed.
    EXPECT_EQ(cfg_record_text(removed.data(), 12), "-");
    EXPECT_EQ(std::vector<uint8_t>(removed.begin() + 14, removed.begin() + 26), std::vector<uint8_t>(12, 0));
    EXPECT_EQ(std::vector<uint8_t>(removed.begin() + 27, removed.begin() + 35), std::vector<uint8_t>(8, 0));
    EXPECT_EQ(std::vector<uint8_t>(removed.begin() + 39, removed.begin() + 47), std::vector<uint8_t>(8, 0));
    EXPECT_EQ(timer(sim.pool(), 0)[26], 1) << "the group's other timer stays";
}

TEST_F(TimerPage, OverviewOffersANewGroupUntilEveryTimerIsUsed) {
    // -1 stands for no open group, so the page shows the overview and has no time cells.
    nv::navigator_set_var(sim.nav(), "tmr_group_active", "-1");
    sim.open("profi_timer");
    EXPECT_NE(sim.html().find("add_group"), std::string::npos);
    EXPECT_EQ(find(sim.fields(), "cfg_42_253_0_2"), nullptr) << "no group open";
    sim.post({{"add_group", "1"}});
    // After SetUp only group 0 holds a timer with a function, so the new group opened is 1.
    EXPECT_EQ(nv::navigator_var(sim.nav(), "tmr_group_active"), "1");
    // Gives each timer a function, which leaves none for a new group. The overview must then drop
    // the button and show the notice.
    for (int t = 0; t < timers; ++t)
        put_timer(sim.pool(), t, t, 1);
    nv::navigator_set_var(sim.nav(), "tmr_group_active", "-1");
    sim.open("profi_timer");
    EXPECT_EQ(sim.html().find("add_group"), std::string::npos);
    EXPECT_NE(page_doc(sim.html()).text().find(pbx_text("text_no_timer")), std::string::npos);
}

TEST_F(TimerPage, NoFreeTimerNoAddButtonAndTheHolidayDay) {
    // The feature alone does not add the eighth day. The list still has 7 items until cell 22 of
    // the group is posted with 1.
    sim.pool()->features.set_int("holiday", 1);
    for (int t = 0; t < timers; ++t)
        put_timer(sim.pool(), t, t, 1);
    open_group(0);
    EXPECT_EQ(sim.html().find("add_tmr_func"), std::string::npos) << "every timer has a function";
    // Looks the widget up anew on each call, because a post can rebuild the form. A missing
    // widget, or one of another type, gives -1, so the test fails on the count instead of reading
    // through null.
    auto day_items = [&] {
        auto* days = dynamic_cast<nv::visual_multiselect*>(nv::form_find_widget(sim.nav()->form.get(), "cfg_42_0_0_1"));
        return days ? days->item_count : -1;
    };
    EXPECT_EQ(day_items(), 7);
    post({{"cfg_42_0_0_22", "1"}});
    EXPECT_EQ(timer(sim.pool(), 0)[12], 1);
    EXPECT_EQ(day_items(), 8) << "the holiday as eighth day";
}

// ---------------------------------------------------------------------------
// Lists

std::vector<int> list_values(nv::item_enum_fn fn, void* data, cfg_pool* pool, bool* hidden3 = nullptr) {
    // Calls the list function until it returns false and collects the values, hidden ones
    // included. hidden3 is written only when value 3 turns up, so the caller must set it
    // beforehand.
    cfg_binding binding{pool};
    nv::visual_item item;
    std::vector<int> out;
    while (fn(&item, data, &binding)) {
        out.push_back(item.value);
        if (hidden3 && item.value == 3)
            *hidden3 = item.kind == nv::ITEM_HIDDEN;
        // The same item goes into each call. Without this reset a hidden mark set for one entry
        // would still be there for the next.
        item.kind = nv::ITEM_NORMAL;
    }
    return out;
}

TEST(TimerLists, ActionsEndWithNoOperation) {
    page_sim sim("modular_pbx", "admin", true);
    sim.start();
    // The number given to timer_list_data chooses the set of actions: 1 has two and 13 has ten,
    // each followed by 255.
    EXPECT_EQ(list_values(timer_action_list, timer_list_data(1), sim.pool()), (std::vector<int>{0, 1, 255}));
    EXPECT_EQ(list_values(timer_action_list, timer_list_data(13), sim.pool()),
              (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 255}));
    bool hidden = false;
    sim.pool()->features.set_int("barring_ext", 1);
    // A barred action is still listed but marked hidden, so value 3 stays in the expected values.
    // Leaving it out of the list would fail here.
    EXPECT_EQ(list_values(timer_action_list, timer_list_data(2), sim.pool(), &hidden),
              (std::vector<int>{1, 2, 3, 4, 5, 6, 255}));
    EXPECT_TRUE(hidden) << "value 3 with barring_ext";
    // A timer without a function has object 0 and is offered no operation as its single choice.
    EXPECT_EQ(list_values(timer_action_list, timer_list_data(0), sim.pool()), (std::vector<int>{255}));
}

TEST(TimerLists, WorldClockOffsets) {
    nv::visual_item item;
    std::vector<std::pair<int, std::string>> items;
    // Neither data nor binding is passed, so the list must not depend on a pool.
    while (wtc_zone_list(&item, nullptr, nullptr))
        items.emplace_back(item.value, item.label);
    // Values are hundredths of an hour in steps of 25, a quarter of an hour. From -1200 to 1275
    // that makes 2475 / 25 + 1 = 100 entries, and an offset stands at (value + 1200) / 25: 0 at 48
    // and 550 at 70.
    ASSERT_EQ(items.size(), 100u);
    EXPECT_EQ(items.front(), (std::pair<int, std::string>{-1200, "-12:00"}));
    EXPECT_EQ(items.back(), (std::pair<int, std::string>{1275, "+12:45"}));
    // Zero has a space in place of the sign. Offsets under an hour keep theirs, so -25 reads
    // "-0:15" although its hour is 0.
    EXPECT_EQ(items[48], (std::pair<int, std::string>{0, " 0:00"}));
    EXPECT_EQ(items[47], (std::pair<int, std::string>{-25, "-0:15"}));
    EXPECT_EQ(items[48 + 22], (std::pair<int, std::string>{550, "+5:30"}));
    EXPECT_EQ(items[48 - 14], (std::pair<int, std::string>{-350, "-3:30"}));
}

// ---------------------------------------------------------------------------
// Wake-up and event cells

struct RecordCells : ::testing::Test {
    page_sim sim{"modular_pbx", "admin", true};
    void SetUp() override { sim.start(); }
    std::vector<uint8_t> bytes(int module, int element, int index, size_t n) {
        return cfg_record_bytes(sim.pool(), module, element, index, n);
    }
    std::string text_get(cfg_sub_get_fn get, int module, int element, int index, int sub) {
        cfg_binding_sub b{
            sim.pool(), static_cast<uint8_t>(module), static_cast<uint8_t>(element), static_cast<uint16_t>(index), 0, 0,
            sub};
        nv::bound_text out;
        get(&b, &out, nv::BIND_SIZE_VALUE);
        return out.value_or("<none>");
    }
};

TEST_F(RecordCells, WakeUpTimes) {
    struct wake_case {
        const char* text;
        int byte, bit;  // the hour bit
        const char* shown;
    };
    // The hour is one bit: hour 7 is bit 7 of byte 3 and hour 23 is bit 7 of byte 1, which fits
    // byte 3 - h / 8 and bit h % 8. An hour above 23 is cut to 23 with its minutes kept, and a
    // bare "7" means 07:00.
    const wake_case cases[] = {{"07:30", 3, 7, "07:30"},
                               {"25:00", 1, 7, "23:00"},
                               {"59:59", 1, 7, "23:59"},
                               {"7", 3, 7, "07:00"},
                               {"0:05", 3, 0, "00:05"}};
    for (const wake_case& c : cases) {
        // Starting from zeros leaves one hour bit to expect, and makes each case a real change,
        // for which the setter returns 1.
        cfgp_set_bytes(sim.pool(), 50, 6, 2, std::vector<uint8_t>(13, 0).data(), 13, 0);
        EXPECT_EQ(cfg_binding_set_through(sim.pool(), 50, 6, 2, 0, 0, 0, c.text, nv::BIND_SIZE_VALUE, wakeup_cell_set),
                  1)
            << c.text;
        // Reads one byte more than the 13 of the record, so a write past its end would show in
        // d[13].
        const std::vector<uint8_t> d = bytes(50, 6, 2, 14);
        EXPECT_EQ(d[0], 2) << "the record's own index";
        EXPECT_EQ(d[static_cast<size_t>(c.byte)], 1 << c.bit) << c.text;
        EXPECT_EQ(d[13], 0) << "nothing beyond the record";
        EXPECT_EQ(text_get(wakeup_cell_get, 50, 6, 2, 0), c.shown) << c.text;
    }
    // The last case of the loop has just stored 0:05 in this record, so setting it again changes
    // nothing and returns 0.
    EXPECT_EQ(cfg_binding_set_through(sim.pool(), 50, 6, 2, 0, 0, 0, "0:05", nv::BIND_SIZE_VALUE, wakeup_cell_set), 0)
        << "an unchanged record is not stored";
    // No hour or minute bit reads 00:00; a record changed from outside stays.
    cfgp_set_bytes(sim.pool(), 50, 6, 3, std::vector<uint8_t>(13, 0).data(), 13, 0);
    EXPECT_EQ(text_get(wakeup_cell_get, 50, 6, 3, 0), "00:00");
    cfgp_find(sim.pool(), 3, 50, 6)->flags |= CFG_OUTSIDE;
    // 07:30 would change this zeroed record, so the 0 comes from the flag and not from equal
    // bytes.
    EXPECT_EQ(cfg_binding_set_through(sim.pool(), 50, 6, 3, 0, 0, 0, "07:30", nv::BIND_SIZE_VALUE, wakeup_cell_set), 0);
}

TEST_F(RecordCells, EventTargetsActionsAndClears) {
    cfgp_set_bytes(sim.pool(), 46, 0, 1, std::vector<uint8_t>(37, 0).data(), 37, 0);
    uint8_t targets[16];
    // The values 1 to 16 are all different and none is 0, so each stored byte shows which target
    // it came from.
    for (int k = 0; k < 16; ++k)
        targets[k] = static_cast<uint8_t>(k + 1);
    EXPECT_EQ(cfg_binding_set_through(sim.pool(), 46, 0, 1, 4, 0, 0, targets, 16, event_cell_set), 1);
    const int on = 0x1234, off = 0xff01;
    cfg_binding_set_through(sim.pool(), 46, 0, 1, 5, 0, 0, &on, nv::BIND_SIZE_VALUE, event_cell_set);
    cfg_binding_set_through(sim.pool(), 46, 0, 1, 6, 0, 0, &off, nv::BIND_SIZE_VALUE, event_cell_set);
    cfg_binding_set_through(sim.pool(), 46, 0, 1, 0, 0, 0, "Tor", nv::BIND_SIZE_VALUE, event_cell_set);
    const int object = 4;
    cfg_binding_set_through(sim.pool(), 46, 0, 1, 3, 0, 0, &object, nv::BIND_SIZE_VALUE, event_cell_set);
    std::vector<uint8_t> d = bytes(46, 0, 1, 37);
    // Each half is stored back to front: target k is at byte 23 - k for the first eight and at 44
    // - k for the rest. Target 0, with value 1, lands in byte 23 and target 15, with value 16, in
    // byte 29.
    EXPECT_EQ(d[23], 1);
    EXPECT_EQ(d[16], 8);
    EXPECT_EQ(d[36], 9);
    EXPECT_EQ(d[29], 16);
    // Actions are stored low byte first: 0x1234 becomes 0x34, 0x12.
    EXPECT_EQ(d[24], 0x34);
    EXPECT_EQ(d[25], 0x12);
    EXPECT_EQ(d[26], 0x01);
    EXPECT_EQ(d[27], 0xff);
    // The last value is the sub number 4, the targets. The getter has to undo the reversed storage
    // and return them in the order they were set.
    cfg_binding_sub b{sim.pool(), 46, 0, 1, 0, 0, 4};
    uint8_t back[16] = {};
    event_cell_get(&b, back, sizeof back);
    EXPECT_EQ(std::vector<uint8_t>(back, back + 16), std::vector<uint8_t>(targets, targets + 16));
    // 20: name, object and the first target bytes; 21: object and actions.
    cfg_binding_set_through(sim.pool(), 46, 0, 1, 20, 0, 0, &object, nv::BIND_SIZE_VALUE, event_cell_set);
    d = bytes(46, 0, 1, 37);
    EXPECT_EQ(d[0], 0);
    EXPECT_EQ(d[15], 0);
    EXPECT_EQ(std::vector<uint8_t>(d.begin() + 16, d.begin() + 24), std::vector<uint8_t>(8, 0));
    EXPECT_EQ(d[29], 16) << "the second half stays";
    EXPECT_EQ(d[24], 0x34);
    cfg_binding_set_through(sim.pool(), 46, 0, 1, 21, 0, 0, &object, nv::BIND_SIZE_VALUE, event_cell_set);
    d = bytes(46, 0, 1, 37);
    EXPECT_EQ(std::vector<uint8_t>(d.begin() + 24, d.begin() + 28), std::vector<uint8_t>(4, 0));
    // An older 29-byte record is widened, a longer one keeps its tail.
    std::vector<uint8_t> old(29, 7);
    cfgp_set_bytes(sim.pool(), 46, 0, 2, old.data(), old.size(), 0);
    cfg_binding_set_through(sim.pool(), 46, 0, 2, 8, 0, 0, &object, nv::BIND_SIZE_VALUE, event_cell_set);
    d = bytes(46, 0, 2, 38);
    EXPECT_EQ(d[0], 7);
    EXPECT_EQ(d[28], 4);
    EXPECT_EQ(d[30], 0);
    // Byte 39 lies beyond the 37 bytes the cells use and must survive the write.
    std::vector<uint8_t> longer(40, 5);
    cfgp_set_bytes(sim.pool(), 46, 0, 3, longer.data(), longer.size(), 0);
    cfg_binding_set_through(sim.pool(), 46, 0, 3, 8, 0, 0, &object, nv::BIND_SIZE_VALUE, event_cell_set);
    EXPECT_EQ(bytes(46, 0, 3, 40)[39], 5);
}

TEST(EventPage, RemoveKeepsTheRecordAndTheOverviewListsUsedEvents) {
    page_sim sim("modular_pbx", "admin", true);
    sim.start();
    sim.pool()->features.set_int("dect", 1);
    const int events = pbx_count(sim.pool(), "#events");
    ASSERT_GE(events, 3);
    // Empties each event, so that adding one opens event 0 whatever the fixture holds.
    for (int e = 0; e < events; ++e)
        cfgp_set_bytes(sim.pool(), 46, 0, e, std::vector<uint8_t>(37, 0).data(), 37, 0);
    nv::navigator_set_var(sim.nav(), "event_nr_active", "-1");
    sim.open("profi_event");
    ASSERT_EQ(sim.cur_page(), "profi_event");
    sim.post({{"add_group", "1"}});
    EXPECT_EQ(nv::navigator_var(sim.nav(), "event_nr_active"), "0");
    // Object 1 is what makes the event count as used; with object 0 the overview would not list
    // it.
    sim.post(post_with(sim.fields(), {{"cfg_46_0_0_0", "Pforte"}, {"cfg_46_0_0_3", "1"}}));
    EXPECT_EQ(cfg_record_text(cfg_record_bytes(sim.pool(), 46, 0, 0, 37).data(), 12), "Pforte");
    sim.post({{"close_nr_0", "1"}});
    EXPECT_NE(sim.html().find("edit_nr_0"), std::string::npos) << "listed in the overview";
    sim.post({{"edit_nr_0", "1"}});
    sim.post({{"del_nr_0", "1"}});
    const std::vector<uint8_t> d = cfg_record_bytes(sim.pool(), 46, 0, 0, 37);
    // Removing zeroes the object byte but leaves the name. The missing object is enough to take
    // the event off the overview.
    EXPECT_EQ(d[15], 0);
    EXPECT_EQ(cfg_record_text(d.data(), 12), "Pforte");
    EXPECT_EQ(nv::navigator_var(sim.nav(), "event_nr_active"), "-1");
    EXPECT_EQ(sim.html().find("edit_nr_0"), std::string::npos);
}

TEST(TimerRights, AUserPostsNoWakeUpCell) {
    page_sim sim("modular_pbx", "anna", false);
    sim.account()->rights.set("tmr", "1");
    sim.account()->rights.set("phone", "#21#");
    sim.start();
    sim.open("personal_timer");
    // The page itself must open for this user, so the test shows the cells being refused and not
    // the page.
    ASSERT_EQ(sim.cur_page(), "personal_timer");
    const pool_state before = pool_snapshot(sim.pool());
    // Posted directly, so the cells arrive whether or not the page offers them to this user.
    sim.post({{"cfg_50_6_0_0", "07:30"}, {"cfg_50_5_0", "1"}, {"cfg_50_6_1_0", "08:00"}});
    EXPECT_EQ(pool_diff(before, pool_snapshot(sim.pool())), "");
}

}  // namespace
