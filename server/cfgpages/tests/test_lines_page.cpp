// The external numbers page on the ISDN fixture PBX, its one external S0
// port laid out as a direct-dial-in group of three lines: what the page
// shows, what kind changes, edits and the line buttons do to module 5, and
// the line-table adapters the call-variant pages share.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "server/cfgpages/telephony/cfg_lines.h"
#include "server/cfgpages/tests/page_sim.h"
#include "server/pbxlink/job_scripts.h"
#include "server/pbxmodel/pbx_hw_access.h"
#include "server/pbxmodel/pbx_lines.h"
#include "server/pbxmodel/pbx_slots.h"
#include "server/pbxmodel/pbx_text.h"
#include "server/pbxmodel/pbx_texts.h"

using namespace cfgtest;

namespace {

const char* const page_id = "profi_lines";
const char* const kind_field = "cfg_wt_0_-1_1";

// Line l on S0 port 0 with a line type code, number and name.
void put_line(cfg_pool* pool, int l, int code, const char* number, const char* name) {
    cfgp_set_byte(pool, 5, 0, l, 0, 0);
    cfgp_set_byte(pool, 5, 1, l, static_cast<uint8_t>(code), 0);
    cfgp_set_string(pool, 5, 3, l, number, 0);
    cfgp_set_string(pool, 5, 2, l, name, 0);
}

// The kind a port's list selection shows as chosen: the one entry of the
// list that is not a link.
int shown_kind(const std::string& html) {
    int shown = -1;
    for (int k : {0, 1, 2})
        if (const std::string link = "&#39;" + std::string(kind_field) + "&#39;," + std::to_string(k);
            html.find(link + ",") == std::string::npos && html.find(link + ")") == std::string::npos)
            shown = shown == -1 ? k : -2;
    return shown;
}

struct LinesPage : ::testing::Test {
    page_sim sim{"isdn_pbx", "admin", true};
    void SetUp() override {
        sim.start();
        cfg_pool* pool = sim.pool();
        put_line(pool, 0, 1, "0301234", "Empfang");
        put_line(pool, 1, 5, "030123410", "B\xfcro <b>&'");
        put_line(pool, 2, 5, "030123411", "");
        cfgp_set_string(pool, 12, 1, 0, "0", 0);
        cfgp_clear_flags(pool);
        sim.open(page_id);
        ASSERT_EQ(sim.cur_page(), page_id);
    }
    int code(int line) const { return pbx_pool_byte(sim.pool(), 5, 1, line); }
    bool changed(int module, int element, int index) const {
        const cfg_data* e = cfgp_find(sim.pool(), index, module, element);
        return e && (e->flags & CFG_CHANGED);
    }
};

TEST_F(LinesPage, ShowsTheGroupBaseAndMemberLines) {
    const std::vector<form_field> fields = sim.fields();
    ASSERT_TRUE(find(fields, kind_field));
    EXPECT_EQ(shown_kind(sim.html()), 1);
    ASSERT_TRUE(find(fields, "cfg_wt_0_0_2"));
    EXPECT_EQ(find(fields, "cfg_wt_0_0_2")->value, "0301234") << "the base number row";
    EXPECT_EQ(find(fields, "cfg_12_1_0")->value, "0") << "the exchange suffix";
    EXPECT_EQ(find(fields, "cfg_wt_0_1_4")->value, "10") << "a member's suffix";
    EXPECT_EQ(find(fields, "cfg_wt_0_2_4")->value, "11");
    EXPECT_EQ(find(fields, "cfg_wt_0_1_3")->value, "B\xfcro <b>&'") << "names come back as text";
    EXPECT_FALSE(find(fields, "line_delete_0")) << "the base line has no delete button";
    EXPECT_TRUE(find(fields, "line_delete_1"));
    EXPECT_FALSE(find(fields, "cfg_wt_0_0_4")) << "the base line is no member row";
    const page_doc doc(sim.html());
    EXPECT_NE(doc.text().find(pbx_text("cfg_ptp_nr")), std::string::npos);
    // The print view shows no buttons.
    const std::string print = sim.print_view();
    EXPECT_EQ(print.find("line_delete_"), std::string::npos);
    EXPECT_EQ(print.find("line_add_"), std::string::npos);
}

TEST_F(LinesPage, PostingTheCurrentKindKeepsEveryLine) {
    sim.post({{kind_field, "1"}});
    EXPECT_EQ(code(0), 1);
    EXPECT_EQ(code(1), 5);
    EXPECT_EQ(code(2), 5);
    EXPECT_EQ(text_of(sim.pool(), 5, 2, 1), "B\xfcro <b>&'");
    EXPECT_FALSE(changed(5, 1, 0) || changed(5, 3, 1) || changed(5, 2, 0));
    EXPECT_EQ(sim.pool()->restart_needed, 0u);
}

TEST_F(LinesPage, KindChangesStartTheGroupAfresh) {
    struct kind_case {
        int kind;
        int line0_code;
        const char* line0_name;  // null: the reception text
    };
    // To point-to-multipoint: one fresh line without a name; back to
    // direct dial-in: the fresh line is the reception with suffix "0";
    // to unused: the group holds nothing.
    const kind_case cases[] = {{2, 2, ""}, {1, 1, nullptr}, {0, 255, ""}};
    cfgp_set_string(sim.pool(), 12, 1, 0, "77", 0);
    for (const kind_case& c : cases) {
        SCOPED_TRACE(c.kind);
        cfgp_set_byte(sim.pool(), 12, 2, 0, 3, 0);
        sim.pool()->restart_needed = 0;
        sim.post({{kind_field, std::to_string(c.kind)}});
        EXPECT_EQ(code(0), c.line0_code);
        EXPECT_EQ(text_of(sim.pool(), 5, 2, 0), c.line0_name ? c.line0_name : pbx_text("text_reception"));
        EXPECT_EQ(text_of(sim.pool(), 5, 3, 0), "");
        for (int l : {1, 2}) {
            EXPECT_EQ(code(l), 255) << "line " << l << " released";
            EXPECT_EQ(text_of(sim.pool(), 5, 3, l), "");
        }
        EXPECT_EQ(sim.pool()->restart_needed, c.kind != 0 ? 1u : 0u);
        if (c.kind == 1) {
            EXPECT_EQ(text_of(sim.pool(), 12, 1, 0), "0");
        }
        EXPECT_EQ(pbx_pool_byte(sim.pool(), 12, 2, 0), c.kind == 0 ? 0 : 3) << "the DDI group element";
        EXPECT_EQ(shown_kind(sim.html()), c.kind);
    }
}

// The reset a kind change needs goes into the job that writes the pool to
// the PBX.
TEST_F(LinesPage, KindChangeWritesTheResetIntoTheWriteJob) {
    sim.post({{kind_field, "2"}});
    ASSERT_EQ(sim.pool()->restart_needed, 1u);
    nv::session_object* session = sim.nav()->session;
    ASSERT_TRUE(session);
    job_script_pbx_write(*session, 1);
    std::vector<std::string> steps;
    const char* count = session->variables.get("num_jobs");
    ASSERT_TRUE(count);
    for (int i = 1, n = std::atoi(count); i <= n; ++i)
        if (const char* step = session->variables.get("job" + std::to_string(i)))
            steps.emplace_back(step);
    EXPECT_NE(std::find(steps.begin(), steps.end(), "job_rvd 0 set_w reset"), steps.end());
    EXPECT_NE(std::find(steps.begin(), steps.end(), "job_gen 0 25"), steps.end());
}

// A text that fits its field is stored; a longer one is refused whole,
// never cut.
TEST_F(LinesPage, EditsAreStoredWholeOrRefused) {
    sim.post({{"cfg_wt_0_1_4", "12345"}, {"cfg_wt_0_2_3", "Ein sehr lan"}, {"cfg_wt_0_0_2", "0309876"}});
    EXPECT_EQ(text_of(sim.pool(), 5, 3, 0), "0309876");
    EXPECT_EQ(text_of(sim.pool(), 5, 3, 1), "030123412345") << "a suffix of five digits";
    EXPECT_EQ(text_of(sim.pool(), 5, 2, 2), "Ein sehr lan") << "a name of twelve characters";
    sim.post({{"cfg_wt_0_1_4", "12345678"}, {"cfg_wt_0_2_3", "Ein sehr langer Name"}});
    EXPECT_EQ(text_of(sim.pool(), 5, 3, 1), "030123412345");
    EXPECT_EQ(text_of(sim.pool(), 5, 2, 2), "Ein sehr lan");
    EXPECT_EQ(code(1), 5);
}

TEST_F(LinesPage, ButtonsDeleteAndAddLines) {
    sim.post({{"line_delete_2", "1"}});
    EXPECT_EQ(code(2), 255);
    EXPECT_EQ(code(1), 5);
    sim.post({{"line_add_0", "1"}});
    EXPECT_EQ(code(2), 5) << "the first free line joins";
    EXPECT_EQ(pbx_pool_byte(sim.pool(), 5, 0, 2), 0);
    // Deleting nothing twice: a stale click on a released line is harmless.
    sim.post({{"line_delete_1", "1"}});
    EXPECT_EQ(code(1), 255);
    EXPECT_EQ(code(0), 1);
}

TEST_F(LinesPage, NoFreeLineShowsTheLimit) {
    for (int l = 3; l < pbx_count(sim.pool(), "#lines"); ++l)
        put_line(sim.pool(), l, 5, "0301234", "");
    sim.open(page_id);
    EXPECT_FALSE(find(sim.fields(), "line_add_0"));
    char text[256];
    std::snprintf(text, sizeof text, pbx_text("err_lines_empty"), pbx_count(sim.pool(), "#lines"));
    EXPECT_NE(page_doc(sim.html()).text().find(text), std::string::npos);
}

// A kind change that finds no free line leaves the group without a base
// line, and still needs the PBX reset.
TEST_F(LinesPage, KindChangeWithoutAFreeLineLeavesNoBaseLine) {
    cfg_pool* pool = sim.pool();
    for (int l = 3; l < pbx_count(pool, "#lines"); ++l)
        pbx_info_writable(pool, pbx_info_line(pool, l))->used = 1;  // held elsewhere
    // The group's own lines are released first, so take them too.
    cfg_line_binding* b = cfg_line_binding_new(pool, 0, -1, 1);
    pbx_info_release_group_lines(pool, 0);
    for (int l = 0; l < 3; ++l)
        pbx_info_writable(pool, pbx_info_line(pool, l))->used = 1;
    pool->restart_needed = 0;
    const int msn = 2;
    EXPECT_EQ(cfg_line_binding_set(b, &msn, sizeof msn), 1);
    std::free(b);
    const pbx_line_group_record* g = pbx_info_line_group(pool, 0);
    EXPECT_EQ(g->kind, 2);
    EXPECT_EQ(g->main_line, 255);
    EXPECT_EQ(g->line_bits[0], 0);
    EXPECT_EQ(pool->restart_needed, 1u);
}

TEST_F(LinesPage, ExpanderShowsTheCountedOptions) {
    const bool ddi_length = !pbx_feature(sim.pool(), "ddi_fb");
    ASSERT_TRUE(find(sim.fields(), "line_expander_0"));
    EXPECT_FALSE(find(sim.fields(), "cfg_12_0_0")) << "collapsed";
    sim.post({{"line_expander_0", "1"}});
    EXPECT_EQ(find(sim.fields(), "cfg_12_0_0") != nullptr, ddi_length || pbx_feature(sim.pool(), "ddi_fb"));
    sim.post({{"line_expander_0", "1"}});
    EXPECT_FALSE(find(sim.fields(), "cfg_12_0_0"));
    if (ddi_length) {
        const page_doc print(sim.print_view());
        EXPECT_NE(print.text().find(pbx_text("cfg_ptp_ddi_length")), std::string::npos) << "print shows every option";
    }
}

// The reduced body of the mini set-up: numbers, call variants and delete
// buttons of the members, no kind selection and no base line row.
TEST_F(LinesPage, MiniBodyShowsTheMemberLines) {
    nv::navigator_page* page = nv::navigator_find_page(sim.nav(), page_id);
    ASSERT_TRUE(page);
    // A form of its own, as the mini set-up's page has.
    std::unique_ptr<nv::web_form> form = nv::form_new(sim.nav());
    nv::visual_container* body = lines_mini_body(page, form.get());
    ASSERT_TRUE(body);
    nv::form_load_widget_values(form.get());
    const std::string html = nv::html_node_to_string(*nv::visual_render_wrapped(body));
    nv::form_free(form);
    EXPECT_NE(html.find("name=\"cfg_wt_0_1_2\""), std::string::npos);
    EXPECT_NE(html.find("name=\"cfg_wt_-1_2_5\""), std::string::npos) << "call variant 1";
    EXPECT_NE(html.find("name=\"cfg_wt_-1_2_7\""), std::string::npos) << "call variant 3";
    EXPECT_NE(html.find("line_delete_2"), std::string::npos);
    EXPECT_EQ(html.find("name=\"cfg_wt_0_0_2\""), std::string::npos) << "no base line row";
    EXPECT_EQ(html.find(kind_field), std::string::npos) << "no kind selection";
}

// After a port mode change the kind cells are shown as hints, once.
TEST_F(LinesPage, PortModeHintMarksTheKindCellsOnce) {
    EXPECT_EQ(sim.html().find("class=\"hint\""), std::string::npos);
    nv::navigator_set_var(sim.nav(), "hint_marker", "port_mode");
    sim.open(page_id);
    EXPECT_NE(sim.html().find("class=\"hint\""), std::string::npos);
    EXPECT_EQ(nv::navigator_var(sim.nav(), "hint_marker"), "");
    sim.open(page_id);
    EXPECT_EQ(sim.html().find("class=\"hint\""), std::string::npos);
}

// The adapters on the derived table alone.
TEST_F(LinesPage, CallVariantsAreExtensionNumbersAndFollowTwins) {
    cfg_pool* pool = sim.pool();
    const int first = pbx_info_first_extension(pool, nullptr);
    pbx_line_record* l1 = pbx_info_writable(pool, pbx_info_line(pool, 1));
    pbx_line_record* l2 = pbx_info_writable(pool, pbx_info_line(pool, 2));
    // Line 2 is made a twin of line 1.
    l1->duplicate = 2;
    l1->duplicates[0] = 1 << 2;
    l2->duplicate = 1;
    cfg_line_binding* b = cfg_line_binding_new(pool, 0, 1, 5);
    uint8_t bits[16] = {};
    for (int n : {0, 3, 5, 6, 7, 9})
        bits[n / 8] |= static_cast<uint8_t>(1 << (n % 8));
    EXPECT_EQ(cfg_line_binding_set(b, bits, sizeof bits), 1);
    const uint8_t want[5] = {static_cast<uint8_t>(first), static_cast<uint8_t>(first + 3),
                             static_cast<uint8_t>(first + 5), static_cast<uint8_t>(first + 6),
                             static_cast<uint8_t>(first + 7)};
    EXPECT_EQ(std::memcmp(l1->settings11_15, want, 5), 0) << "the five lowest";
    EXPECT_EQ(std::memcmp(l2->settings11_15, want, 5), 0) << "the twin follows";
    EXPECT_EQ(cfg_line_binding_set(b, bits, sizeof bits), 0) << "unchanged";
    uint8_t back[16];
    cfg_line_binding_get(b, back, sizeof back);
    EXPECT_EQ(back[0], 0xe9) << "bits 0, 3, 5, 6, 7";
    EXPECT_EQ(back[1], 0);
    std::free(b);
    // The SMS target stays with its line; the variant switch goes along.
    cfg_line_binding* sms = cfg_line_binding_new(pool, 0, 1, 13);
    cfg_line_binding* sw = cfg_line_binding_new(pool, 0, 1, 99);
    const int target = 12, on = 1;
    cfg_line_binding_set(sms, &target, 4);
    cfg_line_binding_set(sw, &on, 4);
    EXPECT_EQ(l1->setting29, 12);
    EXPECT_EQ(l2->setting29, 0);
    EXPECT_EQ(l2->setting5, 1);
    std::free(sms);
    std::free(sw);
    // A line outside the table changes nothing.
    cfg_line_binding* bad = cfg_line_binding_new(pool, 0, 64, 8);
    EXPECT_EQ(cfg_line_binding_set(bad, &on, 4), 0);
    std::free(bad);
}

TEST(LinesPageFixtures, DerivedLinesGoBackUnchanged) {
    for (const char* fixture : fixture_names) {
        SCOPED_TRACE(fixture);
        page_sim sim(fixture, "admin", true);
        sim.start();
        const pool_state before = pool_snapshot(sim.pool());
        pbx_info_build_s0_ports(sim.pool());
        pbx_info_build_lines(sim.pool());
        pbx_info_store_lines(sim.pool());
        EXPECT_EQ(pool_diff(before, pool_snapshot(sim.pool())), "");
    }
}

TEST(LineKindList, FollowsThePortFlags) {
    struct kind_case {
        unsigned flags;
        std::vector<int> values;
    };
    const kind_case cases[] = {
        {0x01, {0, 1, 2}}, {0x81, {0, 4}}, {0x201, {0, 16}}, {0x101, {0, 8}}, {0x21, {0, 2}}, {0x381, {0, 4}},
    };
    for (const kind_case& c : cases) {
        std::vector<int> values;
        nv::visual_item item;
        while (optlist_line_kind(&item, reinterpret_cast<void*>(static_cast<uintptr_t>(c.flags)), nullptr))
            values.push_back(item.value);
        EXPECT_EQ(values, c.values) << std::hex << c.flags;
    }
}

}  // namespace
