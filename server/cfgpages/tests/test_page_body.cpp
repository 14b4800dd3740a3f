// Declared page bodies through the real request cycle: the repeaters
// (slots, counts, ports, records with the open record), secret fields,
// cells left out of print, cell conditions, columns left out.
#include "server/cfgpages/cfg_page_body.h"

#include <gtest/gtest.h>

#include "server/cfgpages/cfg_page_frame.h"
#include "server/cfgpages/tests/page_sim.h"
#include "server/pbxmodel/pbx_extensions.h"
#include "server/pbxmodel/pbx_text.h"
#include "server/webui/vtable.h"
#include "server/webui/web_form.h"

using namespace cfgtest;

namespace {

// Each page test declares a small table, and show() puts it on a page of its own through this
// pointer, because a page builder receives just a page and a form. The simulator then opens, posts
// to and prints that page, and the tests compare the rendered fields with the values left in the
// pool. The pointer is read when the page is built, so it has to be set before the page opens, and
// the table has to outlive the page; the declarations in the tests are static for that reason. The
// repeater test calls cfg_repeat_rows directly and needs no page.
const cfg_table_decl* shown_table = nullptr;

// Dereferences shown_table without a test, so it can run only after show() has set it.
int build_test_page(nv::navigator_page* page, nv::web_form* form) {
    nv::visual_container* content = cfg_page_frame(page, form, 1);
    visual_container_add(content, cfg_table_add(page, form, *shown_table));
    form_add_widget(form, nv::visual_hidden_submit_new(form));
    return 1;
}

// A session on the fixture showing a page made of one declared table.
struct Body : ::testing::Test {
    page_sim sim{"modular_pbx", "admin", true};
    // A failed ASSERT leaves just this function, not the calling test, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE. It keeps the address of t, so a temporary must not be passed.
    void show(const cfg_table_decl& t) {
        shown_table = &t;
        sim.start();
        nv::navigator_add_page(sim.nav(),
                               nv::navigator_page_new("test_body", "T", "profi", nullptr, build_test_page, 1));
        nv::navigator_add_subpage(sim.nav(), "top", "test_body");
        sim.open("test_body");
        ASSERT_EQ(sim.cur_page(), "test_body");
    }
    // An element that was never stored reads as "" here, just like an empty text. Tests that need
    // to tell the two apart ask cfgp_find.
    std::string text(int module, int element, int index) {
        std::string s;
        cfgp_get_string(sim.pool(), module, element, index, s);
        return s;
    }
};

TEST_F(Body, SlotRowsFollowTheKindMaskAndTheUsersOwnExtensions) {
    const cfg_repeater groups{.kind = CFG_REPEAT_SLOTS, .kind_mask = PBX_EXT_GROUP};
    sim.start();
    std::vector<int> slots;
    for (const auto& [slot, name] : cfg_repeat_rows(groups, sim.pool()))
        slots.push_back(slot);
    EXPECT_EQ(slots, (std::vector<int>{21, 22, 23}));
    EXPECT_NE(cfg_repeat_rows(groups, sim.pool())[0].second.find("Anna"), std::string::npos)
        << "named by the extension";

    // The same repeater with own_only drops from three rows to one: with "#32#" as anna's "phone"
    // right, slot 22 is expected to remain.
    nv::user_object anna("anna", nullptr);
    anna.rights.set("phone", "#32#");
    sim.pool()->user = &anna;
    cfg_repeater own = groups;
    own.own_only = true;
    ASSERT_EQ(cfg_repeat_rows(own, sim.pool()).size(), 1u);
    EXPECT_EQ(cfg_repeat_rows(own, sim.pool())[0].first, 22);
    // The pool holds a plain pointer to the user, so it must not be left on the local anna, and
    // the later rows are read as the fixture's account again.
    sim.pool()->user = sim.account();

    // The expected sizes come from pbx_count, so these checks follow the fixture instead of
    // repeating its numbers. The count repeater names its count here, while the page tests below
    // give a fixed_count.
    const cfg_repeater ports{.kind = CFG_REPEAT_PORTS};
    EXPECT_EQ(static_cast<int>(cfg_repeat_rows(ports, sim.pool()).size()), pbx_count(sim.pool(), "#port"));
    const cfg_repeater count{.kind = CFG_REPEAT_COUNT, .count = "#lines"};
    EXPECT_EQ(static_cast<int>(cfg_repeat_rows(count, sim.pool()).size()), pbx_count(sim.pool(), "#lines"));
}

// The selection variable "rec_sel" holds the index of the open record, or -1 for none. Edit fields
// are named cfg_module_element_index, so "cfg_90_1_2" is the text of record 2.
TEST_F(Body, OnlyTheOpenRecordIsEdited) {
    // clang-format off
    static const cfg_table_decl records{
        .name = "records",
        .repeat = {.kind = CFG_REPEAT_RECORDS, .fixed_count = 3, .selection = "rec_sel"},
        .cells = {{.kind = CFG_CELL_SELECT_BUTTON},
                  {.kind = CFG_CELL_EDIT, .module = 90, .element = 1, .type = CFG_T_TEXT, .max_length = 8}}};
    // clang-format on
    ASSERT_NO_FATAL_FAILURE(show(records));
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(find(sim.fields(), "cfg_90_1_" + std::to_string(i))->disabled) << "none open";
    // A browser does not send disabled fields, so this value is posted by name to show that the
    // condition is checked again when storing, not just when rendering.
    sim.post({{"cfg_90_1_1", "forged"}});
    EXPECT_EQ(text(90, 1, 1), "") << "a disabled record stores nothing";
    // The button's name is made of the table's name, "_sel_" and the row, so this opens record 1.
    sim.post({{"records_sel_1", "1"}});
    EXPECT_EQ(nv::navigator_var(sim.nav(), "rec_sel"), "1");
    const std::vector<form_field> open = sim.fields();
    EXPECT_FALSE(find(open, "cfg_90_1_1")->disabled);
    EXPECT_TRUE(find(open, "cfg_90_1_0")->disabled);
    // Each field of a post is judged by itself: with record 1 open, "Tom" is stored and "Jerry"
    // for record 2 is dropped.
    sim.post({{"cfg_90_1_1", "Tom"}, {"cfg_90_1_2", "Jerry"}});
    EXPECT_EQ(text(90, 1, 1), "Tom");
    EXPECT_EQ(text(90, 1, 2), "");
    sim.post({{"records_sel_1", "1"}});
    EXPECT_EQ(nv::navigator_var(sim.nav(), "rec_sel"), "-1") << "the button closes the open record";
    EXPECT_EQ(sim.print_view().find("records_sel_"), std::string::npos) << "no select buttons in print";
}

// Row 0 gets values and row 1 stays empty, so each kind of cell is seen both ways: "****" stands
// for a stored secret and "-" for none. The code cell uses a set/get pair, and its field names
// carry one more number than the plain cells', as in "cfg_91_4_0_0".
TEST_F(Body, SecretFieldsShowAPlaceholder) {
    // clang-format off
    static const cfg_table_decl secrets{
        .name = "secrets",
        .repeat = {.kind = CFG_REPEAT_COUNT, .fixed_count = 2},
        .cells = {{.header = "cfg_name", .kind = CFG_CELL_EDIT, .module = 91, .element = 2, .type = CFG_T_TEXT,
                   .max_length = 20, .secret = true},
                  {.header = "cfg_name", .kind = CFG_CELL_EDIT, .module = 91, .element = 3, .type = CFG_T_TEXT,
                   .max_length = 20, .print = false},
                  {.header = "cfg_name", .kind = CFG_CELL_EDIT, .module = 91, .element = 4, .set = cfg_code4_set,
                   .get = cfg_code4_get, .max_length = 4}}};
    // clang-format on
    ASSERT_NO_FATAL_FAILURE(show(secrets));
    cfgp_set_string(sim.pool(), 91, 2, 0, "s3cret", 0);
    cfgp_set_string(sim.pool(), 91, 3, 0, "visible", 0);
    cfgp_set_string(sim.pool(), 91, 4, 0, "4711", 0);
    // The values went straight into the pool after show() had opened the page, so it is opened
    // again to render them.
    sim.open("test_body");
    std::vector<form_field> fields = sim.fields();
    EXPECT_EQ(find(fields, "cfg_91_2_0")->value, "****");
    EXPECT_EQ(find(fields, "cfg_91_2_1")->value, "-");
    EXPECT_EQ(find(fields, "cfg_91_4_0_0")->value, "****") << "a code";
    EXPECT_EQ(find(fields, "cfg_91_4_1_0")->value, "-");
    EXPECT_EQ(sim.html().find("s3cret"), std::string::npos);
    EXPECT_EQ(sim.html().find("4711"), std::string::npos);
    const std::string print = sim.print_view();
    EXPECT_EQ(print.find("s3cret"), std::string::npos) << "nor in print";
    EXPECT_NE(print.find("****"), std::string::npos);
    EXPECT_EQ(print.find("visible"), std::string::npos) << "a cell left out of print";

    // Posts the fields as they were shown, which is what saving an untouched page does. Taking
    // "****" literally would overwrite the secret with asterisks.
    sim.post(browser_post(fields));
    EXPECT_EQ(text(91, 2, 0), "s3cret") << "the placeholder keeps the secret";
    EXPECT_EQ(text(91, 4, 0), "4711") << "and the code";
    // cfgp_find takes the index before module and element, unlike the string calls above, so this
    // asks for row 1 of 91/4.
    EXPECT_FALSE(cfgp_find(sim.pool(), 1, 91, 4)) << "\"-\" posted back for no code stores none";
    EXPECT_FALSE(cfgp_find(sim.pool(), 1, 91, 2)) << "\"-\" posted back stores nothing new";
    sim.post({{"cfg_91_2_0", "n3w"}});
    EXPECT_EQ(text(91, 2, 0), "n3w");
    // For a stored secret "-" is an instruction to clear it, while the same text in the empty row
    // 1 created no element.
    sim.post({{"cfg_91_2_0", "-"}});
    EXPECT_EQ(text(91, 2, 0), "");
}

// The condition is called with the row's index and gives 0 for row 0 and 1 for row 1. Both boxes
// are posted as ticked, so the difference in the pool comes from the condition alone.
TEST_F(Body, CellConditionsDisableTheirFields) {
    // clang-format off
    static const cfg_table_decl gated{
        .name = "gated",
        .repeat = {.kind = CFG_REPEAT_COUNT, .fixed_count = 2},
        .cells = {{.kind = CFG_CELL_CHECK, .module = 92, .element = 0, .type = CFG_T_BYTE1,
                   .enabled = [](const cfg_pool*, int index) { return index == 1 ? 1 : 0; }}}};
    // clang-format on
    ASSERT_NO_FATAL_FAILURE(show(gated));
    sim.post({{"cfg_92_0_0", "1"}, {"cfg_92_0_1", "1"}});
    EXPECT_FALSE(cfgp_find(sim.pool(), 0, 92, 0)) << "disabled: nothing stored";
    EXPECT_EQ(pbx_pool_byte(sim.pool(), 92, 0, 1), 1);
}

// A column left out leaves out its header and its cells together, so the
// headers stay over their cells; a row's empty cell keeps its place.
TEST_F(Body, AColumnLeftOutTakesItsHeaderAndCells) {
    // clang-format off
    static const cfg_table_decl columns{
        .name = "columns",
        .repeat = {.kind = CFG_REPEAT_COUNT, .fixed_count = 2},
        .cells = {{.header = "cfg_name", .kind = CFG_CELL_CHECK, .module = 93, .element = 0, .type = CFG_T_BYTE1,
        .tab = 1},
                  {.header = "cfg_user", .kind = CFG_CELL_CHECK, .module = 93, .element = 1, .type = CFG_T_BYTE1,
                   .tab = 2,
                   .on = false},
                  {.header = "cfg_group", .kind = CFG_CELL_CHECK, .module = 93, .element = 2, .type = CFG_T_BYTE1,
                   .tab = 1,
                   .when = [](const cfg_row& r) { return r.index == 1; }}},
        .tabs = {{"cfg_name", 1}, {"cfg_group", 2}},
        .tab_variable = "columns_tab",
        .tab_default = 1};
    // clang-format on
    ASSERT_NO_FATAL_FAILURE(show(columns));
    // The second column is switched off as a whole by .on, so no row has a field for it. The third
    // depends on .when for each row: row 0 gets an empty cell and row 1 a check box.
    const std::vector<form_field> fields = sim.fields();
    EXPECT_TRUE(find(fields, "cfg_93_0_1"));
    EXPECT_FALSE(find(fields, "cfg_93_1_0")) << "a column left out has no cells";
    EXPECT_FALSE(find(fields, "cfg_93_2_0")) << "an empty cell";
    EXPECT_TRUE(find(fields, "cfg_93_2_1"));
    // An empty cell has no field, so the field list cannot show whether the columns line up. The
    // table widget is looked up by name in the form to count its headers and cells.
    const nv::visual_table* table = nullptr;
    for (const auto& w : sim.nav()->form->widgets)
        if (auto* t = dynamic_cast<const nv::visual_table*>(w.get()); t && t->name == "columns")
            table = t;
    ASSERT_TRUE(table);
    ASSERT_EQ(table->headers.size(), 2u) << "nor a header";
    EXPECT_EQ(table->headers[0].tab, 1);
    EXPECT_EQ(table->headers[1].tab, 1);
    ASSERT_EQ(table->rows.size(), 2u);
    // Row 0 has a check box and an empty cell, row 1 two check boxes; both must match the two
    // headers.
    for (const auto& row : table->rows)
        EXPECT_EQ(row->cells.size(), 2u);
}

}  // namespace
