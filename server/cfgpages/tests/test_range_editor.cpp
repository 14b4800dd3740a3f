// The composite range editor through the real request cycle: ranges
// posted in any order apply in row order and wrap over midnight, a text
// that is no time of day adds nothing, and a form posted back unchanged
// changes nothing.
#include "server/cfgpages/cfg_range_editor.h"

#include <gtest/gtest.h>

#include "server/cfgpages/cfg_binding.h"
#include "server/cfgpages/cfg_page_frame.h"
#include "server/cfgpages/tests/page_sim.h"
#include "server/webui/web_form.h"

using namespace cfgtest;

namespace {

int build_range_page(nv::navigator_page* page, nv::web_form* form) {
    nv::visual_container* content = cfg_page_frame(page, form, 1);
    visual_container_add(
        content, cfg_range_editor_new(form, "rng", cfg_bind(cfg_page_pool(page), 93, 0, 0, CFG_T_BLOCK), 96, 15));
    form_add_widget(form, nv::visual_hidden_submit_new(form));
    return 1;
}
void apply_ranges(nv::navigator_page* page) { cfg_range_editor_apply(page->nav->form.get(), "rng"); }

struct RangeEditor : ::testing::Test {
    page_sim sim{"modular_pbx", "admin", true};
    void SetUp() override {
        sim.start();
        auto page = nv::navigator_page_new("ranges", "R", "profi", nullptr, build_range_page, 1);
        page->before_post = apply_ranges;
        nv::navigator_add_page(sim.nav(), std::move(page));
        nv::navigator_add_subpage(sim.nav(), "top", "ranges");
        sim.open("ranges");
        ASSERT_EQ(sim.cur_page(), "ranges");
    }
    std::vector<int> set_cells() {
        uint8_t map[96] = {};
        cfgp_get_bytes(sim.pool(), 93, 0, 0, map, sizeof map);
        std::vector<int> out;
        for (int i = 0; i < 96; ++i)
            if (map[i])
                out.push_back(i);
        return out;
    }
    static std::vector<int> span(int a, int b) {
        std::vector<int> v;
        for (int i = a; i < b; ++i)
            v.push_back(i);
        return v;
    }
    std::string shown() {
        std::string out;
        for (const form_field& f : sim.fields())
            if (f.name.rfind("rng_", 0) == 0)
                out += f.name + "=" + f.value + " ";
        return out;
    }
};

TEST_F(RangeEditor, RangesApplyInRowOrderWhateverThePostOrder) {
    std::vector<int> night = span(0, 24);
    const std::vector<int> late = span(88, 96);
    night.insert(night.begin(), late.begin(), late.end());
    std::sort(night.begin(), night.end());
    for (bool to_first : {false, true}) {
        cfgp_remove_element(sim.pool(), 0, 93, 0);
        sim.open("ranges");
        std::vector<std::pair<std::string, std::string>> post{{"rng_f_0", "22:00"}, {"rng_t_0", "06:00"}};
        if (to_first)
            std::swap(post[0], post[1]);
        sim.post(post);
        EXPECT_EQ(set_cells(), night) << "over midnight";
        EXPECT_EQ(shown(), "rng_f_0=00:00 rng_t_0=06:00 rng_f_1=22:00 rng_t_1=00:00 rng_f_2= rng_t_2= ");
    }
    // The form posted back unchanged marks nothing.
    cfgp_find(sim.pool(), 0, 93, 0)->flags = 0;
    sim.post(browser_post(sim.fields()));
    EXPECT_EQ(set_cells(), night);
    EXPECT_EQ(cfgp_find(sim.pool(), 0, 93, 0)->flags, 0);
    // A new range beside them, and one range removed by emptying it.
    sim.post({{"rng_f_2", "12:00"}, {"rng_t_2", "12:30"}, {"rng_f_0", ""}});
    std::vector<int> now = span(48, 50);
    now.insert(now.end(), late.begin(), late.end());
    EXPECT_EQ(set_cells(), now);
}

TEST_F(RangeEditor, RangesAreReadAndEmptyOrRefusedOnesSetNothing) {
    struct Case {
        const char* from;
        const char* to;
        std::vector<int> cells;
    } cases[] = {
        {"10:00", "10:00", {}},       {"", "", {}},
        {"23:45", "99:99", {}},  // no time of day: refused, the pair adds nothing
        {"99:00", "01:00", {}},       {"00:00", "00:00", span(0, 96)},  // the whole day, shown the same way
        {"7", "8", {28, 29, 30, 31}},
    };
    for (const Case& c : cases) {
        cfgp_remove_element(sim.pool(), 0, 93, 0);
        sim.open("ranges");
        sim.post({{"rng_f_0", c.from}, {"rng_t_0", c.to}});
        std::vector<int> want = c.cells;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(set_cells(), want) << c.from << "-" << c.to;
    }
}

}  // namespace
