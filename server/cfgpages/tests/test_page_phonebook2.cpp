// The page of the phone book with several numbers ("profi_phonebook2", in
// test mode) on the PBX with the split phone book, through the real request
// cycle: the name table with its filter, adding a name (shown alone), the
// nested number tables with their default; the plain layout hides kind,
// default and owner.
#include <gtest/gtest.h>

#include <regex>

#include "server/cfgpages/telephony/cfg_phonebook2.h"
#include "server/cfgpages/tests/page_sim.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_info.h"

using namespace cfgtest;

namespace {

// Runs the page with test mode switched on in the PBX variant, which is state outside the fixture.
// It is therefore saved when the fixture is built and put back after the test, or later tests
// would run with the changed setting.
struct Pb2Page : ::testing::Test {
    pbx_variant_state saved = pbx_variant();
    // Created in open() and not as a plain member, because the variant has to be set before the
    // simulation is built and each test picks its own PBX.
    std::unique_ptr<page_sim> sim;
    void open(const char* fixture) {
        pbx_variant_state v = saved;
        v.test_mode = 1;
        pbx_variant_set(v);
        sim = std::make_unique<page_sim>(fixture, "admin", true);
        sim->start();
        sim->open("profi_phonebook2");
        ASSERT_EQ(sim->cur_page(), "profi_phonebook2");
    }
    void TearDown() override {
        // The simulation goes first, so that it is still torn down under the variant it was
        // created with.
        sim.reset();
        pbx_variant_set(saved);
    }
    // The index texts of the shown name rows.
    std::vector<std::string> shown() const {
        std::vector<std::string> out;
        const std::string& html = sim->html();
        // Matches column 0 of the name table only. In nested number tables an "n" follows
        // "names_", as in "ajax_pb2_names_n0_1_2", so the digits required here keep them out. The
        // order of the result is the order on the page.
        static const std::regex cell("id=\"ajax_pb2_names_\\d+_0\"><span[^>]*>(#\\d{3})<");
        for (auto it = std::sregex_iterator(html.begin(), html.end(), cell); it != std::sregex_iterator(); ++it)
            out.push_back((*it)[1].str());
        return out;
    }
    // The name of the first form field inside a cell of a model table.
    std::string field_in(const std::string& cell) const {
        const std::string& html = sim->html();
        // The closing quote is part of the search, so a cell ending in "_1" is not confused with
        // one ending in "_12".
        const size_t at = html.find("id=\"ajax_" + cell + "\"");
        if (at == std::string::npos)
            return "<no cell " + cell + ">";
        std::smatch m;
        // Kept in a named string because the match refers into it. The window starts at the cell
        // but is not cut at its end, so ask only for cells that do contain a field.
        const std::string rest = html.substr(at, 4000);
        return std::regex_search(rest, m, std::regex("name=\"([a-z0-9_]+)\"")) ? m[1].str() : "<none>";
    }
    int print_all_names() {
        const std::string print = sim->print_view();
        int n = 0;
        // Every cell id of the table begins this way, so each hit is cut at its closing quote and
        // must match column 0 in full; that counts a name once. Twenty characters hold an id such
        // as ajax_pb2_names_12_0 with its quote.
        for (size_t at = 0; (at = print.find("ajax_pb2_names_", at)) != std::string::npos; ++at)
            if (std::regex_match(print.substr(at, 20).substr(0, print.substr(at, 20).find('"')),
                                 std::regex("ajax_pb2_names_\\d+_0")))
                ++n;
        return n;
    }
    // A number record: owner, kind, flags.
    std::vector<int> record(int index) {
        uint8_t r[4] = {};
        cfgp_get_bytes(sim->pool(), 32, 1, index, r, 4);
        // The owner is a 16-bit value with the low byte first: bytes 2 and 1 give 258. Kind and
        // flags follow as single bytes, so element [2] of the result is the flags byte that marks
        // the default.
        return {r[0] | r[1] << 8, r[2], r[3]};
    }
};

}  // namespace

TEST_F(Pb2Page, ShowingAndPostingBackChangesNothing) {
    open("pb2_pbx");
    const pool_state shown_pool = pool_snapshot(sim->pool());
    EXPECT_EQ(shown(), (std::vector<std::string>{"#001", "#000", "#005", "#012", "#003"}));
    // Sends back every field as a browser would. An empty difference means that no value is
    // altered by being converted for display and read in again.
    sim->post(browser_post(sim->fields()));
    EXPECT_EQ(pool_diff(shown_pool, pool_snapshot(sim->pool())), "");
    const std::string print = page_doc(sim->print_view()).text();
    for (const char* name : {"Abcd", "Anke", "Zora", "0301", "01701"})
        EXPECT_NE(print.find(name), std::string::npos) << name;
}

TEST_F(Pb2Page, FilterAddAndShowAll) {
    open("pb2_pbx");
    sim->post({{"pb_filter", "a?c"}});
    EXPECT_EQ(shown(), (std::vector<std::string>{"#001", "#003"}));
    sim->post({{"pb_filter", "#12"}});
    // "#12" finds #012, so the index is compared as a number and leading zeros may be left out.
    EXPECT_EQ(shown(), (std::vector<std::string>{"#012"}));
    EXPECT_EQ(print_all_names(), 5) << "the print view is not filtered";
    sim->post({{"pb2_add", "1"}});
    // Indexes 0, 1, 3, 5 and 12 are in use, which makes 2 the lowest free one.
    EXPECT_EQ(shown(), (std::vector<std::string>{"#002"})) << "the new entry is shown alone";
    // The new entry stands alone because the page sets the filter to its index, replacing "#12".
    EXPECT_EQ(find(sim->fields(), "pb_filter")->value, "#002");
    EXPECT_EQ(text_of(sim->pool(), 31, 0, 2), "cfg_pb2_new_name");
    // Adding a name also creates a number record, here number 6, owned by entry 2 and already
    // flagged as its default.
    EXPECT_EQ(record(6), (std::vector<int>{2, 0x10, 1}));
    sim->post({{"pb2_show_all", "1"}});
    EXPECT_EQ(shown().size(), 6u);
}

TEST_F(Pb2Page, NumbersAddSetAndRemoveTheDefault) {
    open("pb2_pbx");
    // With one name left it is in row 0, which is why the cell ids below begin with pb2_names_0 or
    // pb2_names_n0. In the nested ids the row and column of the number follow.
    sim->post({{"pb_filter", "#0"}});
    ASSERT_EQ(shown(), (std::vector<std::string>{"#000"}));
    // Anke: number 0 the default, number 1 not.
    EXPECT_EQ(sim->html().find("id=\"ajax_pb2_names_n0_0_2\"><div style=\"display:inline\" id=\"ajax_vo"),
              std::string::npos)
        << "the default number shows a text, no button";
    sim->post({{field_in("pb2_names_n0_1_2"), "1"}});
    // Setting a new default must also clear the old one, so that the name keeps exactly one.
    EXPECT_EQ(record(0)[2], 0);
    EXPECT_EQ(record(1)[2], 1);
    // A new number, then the default removed: the first remaining one
    // becomes the default.
    sim->post({{field_in("pb2_names_0_4"), "1"}});
    // Unlike the number created with a new name, this one is not flagged, since its owner already
    // has a default. Owner 0 is entry #000.
    EXPECT_EQ(record(6), (std::vector<int>{0, 0, 0}));
    const std::string number = field_in("pb2_names_n0_2_1");
    sim->post({{number, "0777"}});
    EXPECT_EQ(text_of(sim->pool(), 32, 0, 6), "0777");
    // Field names of buttons are generated, so the delete button of number 1 is found by position:
    // from this cell on, up to the first delete image.
    const std::string del = sim->html().substr(sim->html().find("id=\"ajax_pb2_names_n0_1_2\""));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(del, m, std::regex("delete_sm_off[\\s\\S]*?</tr>")));
    std::smatch b;
    const std::string before_row = del.substr(0, static_cast<size_t>(m.position(0)));
    // Number 1 is the default by now and its cell holds no button, so the first button found
    // before the image is the one that deletes.
    ASSERT_TRUE(
        std::regex_search(before_row, b, std::regex("name=\"(vo[0-9]+)\" value=\"\"><button class=\"flatbtn\"")));
    sim->post({{b[1].str(), "1"}});
    EXPECT_EQ(record(1)[0], PB2_FREE_NUMBER) << "number 1 removed";
    EXPECT_EQ(record(0)[2], 1) << "the first remaining number is the default";
}

TEST_F(Pb2Page, PlainLayoutHidesKindDefaultAndOwner) {
    open("modular_pbx");
    // Entry 5 is missing because it has a number but no name, and this page lists names.
    EXPECT_EQ(shown(), (std::vector<std::string>{"#007", "#006", "#009", "#008"}))
        << "byte order: \"  Bernd\" with its blanks first";
    const std::string& html = sim->html();
    EXPECT_EQ(html.find("cfg_pb2_owner"), std::string::npos);
    EXPECT_EQ(html.find("ajax_pb2_names_0_3"), std::string::npos);
    EXPECT_EQ(html.find("cfg_pb2_kind_val"), std::string::npos);
    EXPECT_EQ(html.find("cfg_pb2_set_default"), std::string::npos);
    EXPECT_EQ(html.find("new_sm_off.gif"), std::string::npos) << "one number per name";
    sim->post({{"pb2_add", "1"}});
    EXPECT_EQ(shown(), (std::vector<std::string>{"#000"}));
    // On this PBX the name goes to block 30, the block of the plain phone book, and not to block
    // 31 as with the split one.
    EXPECT_EQ(text_of(sim->pool(), 30, 0, 0), "cfg_pb2_new_name");
}
