// The number plan and user-name page through the real request cycle on the
// fixture PBXs: the prefix trie, the collision marks, ranges (asked about
// before they renumber), the cut of long numbers and the rows per column.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "server/cfgpages/telephony/cfg_numbering.h"
#include "server/cfgpages/tests/page_sim.h"
#include "server/core/lang_file.h"
#include "server/core/session_manager.h"
#include "server/pbxmodel/pbx_extensions.h"
#include "server/pbxmodel/pbx_text.h"
#include "server/pbxmodel/pbx_texts.h"
#include "server/webui/web_form.h"

using namespace cfgtest;

namespace {

// The class of the input element named name in the page, "" when none.
std::string class_of(const std::string& html, const std::string& name) {
    std::smatch m;
    const std::regex tag("<input[^>]*name=\"" + name + "\"[^>]*>");
    if (!std::regex_search(html, m, tag))
        return "";
    std::smatch c;
    const std::string t = m.str();
    return std::regex_search(t, c, std::regex("class=\"([^\"]*)\"")) ? c[1].str() : "";
}

TEST(PrefixTrie, InsertionsCollideByPrefix) {
    struct trie_case {
        std::vector<const char*> numbers;
        std::vector<int> results;
    };
    const trie_case cases[] = {
        {{"12", "123"}, {1, 0}},
        {{"123", "12"}, {1, 0}},
        {{"12", "13"}, {1, 1}},
        {{"12", "12"}, {1, 0}},
        {{"08", "8"}, {1, 1}},
        {{"9", "91", "19", "9"}, {1, 0, 1, 0}},
        {{"1", "2", "3", "4567", "456"}, {1, 1, 1, 1, 0}},
    };
    for (const trie_case& c : cases) {
        prefix_trie* t = prefix_trie_new();
        ASSERT_TRUE(t);
        for (char d = '0'; d <= '9'; ++d)
            prefix_trie_add_char(t, static_cast<unsigned char>(d));
        EXPECT_EQ(t->alphabet_size, 10);
        std::vector<int> got;
        for (const char* n : c.numbers)
            got.push_back(prefix_trie_insert(t, n));
        EXPECT_EQ(got, c.results) << c.numbers.front() << " " << c.numbers[1];
        prefix_trie_free(t);
    }
}

TEST(NumberPlanRows, PerColumnFromPageHeight) {
    EXPECT_EQ(number_plan_rows_per_column(400), 10);
    EXPECT_EQ(number_plan_rows_per_column(160), 2) << "the computed 0 becomes 2";
    EXPECT_EQ(number_plan_rows_per_column(100), 2);
    EXPECT_EQ(number_plan_rows_per_column(300), 6);
}

struct NumberPlan : ::testing::Test {
    page_sim sim{"modular_pbx", "admin", true};
    void SetUp() override {
        // The English texts as the server's folder holds them, for the page
        // and the toolkit, as /nvcfg has them.
        const std::filesystem::path here = std::filesystem::current_path();
        std::filesystem::current_path(std::filesystem::path(NV_AFM_DIR).parent_path());
        const int loaded = pbx_texts_load("en");
        std::filesystem::current_path(here);
        ASSERT_TRUE(loaded);
        nv::web_set_loc_table(pbx_text_table());
        sim.start();
        ASSERT_TRUE(pbx_feature(sim.pool(), "fnp"));
        ASSERT_TRUE(pbx_feature(sim.pool(), "fnp_editable"));
        sim.open("profi_number_plan");
        ASSERT_EQ(sim.cur_page(), "profi_number_plan");
    }
    void TearDown() override {
        nv::web_set_loc_table(nullptr);
        pbx_texts_free();
    }
    std::string number(int slot) const { return text_of(sim.pool(), 15, 1, slot); }
    std::string name(int slot) const { return text_of(sim.pool(), 15, 0, slot); }
    void set_number(int slot, const char* text) { cfgp_set_string(sim.pool(), 15, 1, slot, text, 0); }
    std::string field(int slot) { return "cfg_15_1_" + std::to_string(slot); }
    // The answer to the question a range asks: renumber.
    void renumber() { sim.post({{"np_renumber", "1"}}); }
    std::string text() const { return page_doc(sim.html()).text(); }
    // The label of an extension's number field.
    static std::string number_label(const char* ext) {
        return nv::loc_format(pbx_text_table(), "text_np_number_of", ext);
    }
    // The message panel's entries since it was last read (message and
    // detail), then left out as the panel shows each once.
    std::string told() {
        std::string out;
        for (const auto& e : sim.nav()->log.entries())
            out += e.text + " " + e.detail + "\n";
        sim.nav()->log.purge();
        return out;
    }
    // Every slot a number of its own that collides with none of the test's.
    void unique_numbers() {
        int count = 0;
        pbx_info_first_extension(sim.pool(), &count);
        for (int slot = 1; slot < count; ++slot)
            set_number(slot, std::to_string(1000 + slot).c_str());
    }
};

TEST_F(NumberPlan, RangesFillTheFollowingSlots) {
    int count = 0;
    pbx_info_first_extension(sim.pool(), &count);
    ASSERT_GT(count, 40);
    struct range_case {
        int slot;
        std::string text, name;
        std::vector<std::string> numbers, names;
    };
    const range_case cases[] = {
        {30, "20-23", "Office", {"20", "21", "22", "23"}, {"Office 20", "Office 21", "Office 22", "Office 23"}},
        {30, "23-20", "Office", {"23", "22", "21", "20"}, {"Office 23", "Office 22", "Office 21", "Office 20"}},
        {count - 2, "700-705", "End", {"700", "701"}, {"End 700", "End 701"}},
        // Names are held to the PBX's name length.
        {35, "1000-1001", "Buchhaltung", {"1000", "1001"}, {"Buchhaltung", "Buchhaltung"}},
    };
    const int name_length = pbx_count(sim.pool(), "extn_name_length");
    ASSERT_GT(name_length, 0);
    const size_t limit = static_cast<size_t>(std::min(12, name_length));
    for (const range_case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string after = number(c.slot + static_cast<int>(c.numbers.size()));
        sim.post({{field(c.slot), c.text}, {"cfg_15_0_" + std::to_string(c.slot), c.name}});
        renumber();
        for (size_t k = 0; k < c.numbers.size(); ++k) {
            const int slot = c.slot + static_cast<int>(k);
            EXPECT_EQ(number(slot), c.numbers[k]) << slot;
            const std::string want = c.name.empty() ? "" : (c.name + " " + c.numbers[k]).substr(0, limit);
            EXPECT_EQ(name(slot), want) << slot;
            if (c.text == "20-23") {
                EXPECT_EQ(name(slot), c.names[k]);
            }
        }
        if (c.slot + static_cast<int>(c.numbers.size()) < count) {
            EXPECT_EQ(number(c.slot + static_cast<int>(c.numbers.size())), after) << "the slot after the range";
        }
    }
    // The page shows the numbers the range gave, and the PBX information
    // knows them.
    sim.post({{field(30), "20-23"}, {"cfg_15_0_30", "Office"}});
    renumber();
    EXPECT_EQ(pbx_info_extension_number(sim.pool(), 31), 21);
    const std::vector<form_field> fields = sim.fields();
    for (const form_field& f : fields)
        if (f.name == field(33)) {
            EXPECT_EQ(f.value, "23");
        }
}

TEST_F(NumberPlan, RangeNamesAreHeldToAShorterNameLength) {
    sim.pool()->counts.set_int("extn_name_length", 8);
    sim.post({{field(30), "20-21"}, {"cfg_15_0_30", "Office"}});
    renumber();
    EXPECT_EQ(name(30), "Office 2");
    EXPECT_EQ(name(31), "Office 2");
    EXPECT_EQ(number(31), "21");
}

// A number that is none (too long, a range without its start, letters) is
// refused whole: the field is marked and nothing changes, the following
// extensions neither. A range numbers them and marks every field it changed.
TEST_F(NumberPlan, NumbersThatAreNoneAreRefusedAndARangeIsMarked) {
    for (const char* typed : {"123456", "-3", "-5", "12ab", "-"}) {
        SCOPED_TRACE(typed);
        const std::string before = number(40), next = number(41);
        sim.post({{field(40), typed}});
        EXPECT_EQ(number(40), before);
        EXPECT_EQ(number(41), next);
        EXPECT_EQ(class_of(sim.html(), field(40)), "inputelementerror");
    }
    sim.post({{field(40), "20-21"}});
    renumber();
    const std::string html = sim.html();
    for (const std::string& f : {field(40), field(41), std::string("cfg_15_0_41")})
        EXPECT_EQ(class_of(html, f), "inputelementerror") << f;
    EXPECT_NE(class_of(html, field(42)), "inputelementerror");
}

// A range renumbers the following extensions only once the user said so:
// the post asks, naming each extension with the number and name it would
// get, and stores nothing of the range; keeping the numbers leaves the
// pool as it was, and the question does not come back with the next post;
// renumbering stores what the question named.
TEST_F(NumberPlan, ARangeAsksFirstAndChangesNothingUntilConfirmed) {
    unique_numbers();
    for (int slot = 30; slot < 34; ++slot)
        cfgp_set_string(sim.pool(), 15, 0, slot, slot == 31 ? "Anna" : "", 0);
    pbx_info_load_extension_names(sim.pool());
    sim.open("profi_number_plan");
    const auto numbers = [&] {
        std::vector<std::string> out;
        for (int slot = 30; slot < 34; ++slot)
            out.push_back(number(slot) + "/" + name(slot));
        return out;
    };
    const std::vector<std::string> before = numbers();
    for (const char* answer : {"np_keep", "np_renumber"}) {
        SCOPED_TRACE(answer);
        sim.post({{field(30), "20-22"}});
        EXPECT_EQ(numbers(), before) << "nothing is stored before the answer";
        const std::string t = text();
        for (const char* line :
             {"The range 20-22 typed for extension 1030 gives 3 extensions new numbers and names:",
              "Extension 1030 gets the number 20 and no name", "Extension 1031 (Anna) gets the number 21 and no name",
              "Extension 1032 gets the number 22 and no name"})
            EXPECT_NE(t.find(line), std::string::npos) << line << "\n" << t;
        EXPECT_EQ(t.find("Extension 1033"), std::string::npos) << "only the extensions the range numbers";
        // The field is marked and the message names it and the typed range.
        EXPECT_EQ(class_of(sim.html(), field(30)), "inputelementerror");
        EXPECT_NE(told().find("nothing was stored yet, the question above the table asks first "
                              "Typed into \"Number of extension 1030\": \"20-22\""),
                  std::string::npos)
            << told();
        sim.post({{answer, "1"}});
        EXPECT_EQ(text().find("Extension 1031 (Anna)"), std::string::npos) << "answered";
        if (std::string(answer) == "np_keep") {
            EXPECT_EQ(numbers(), before);
            // A later post neither asks again nor renumbers, nor does an
            // answer the page no longer offers.
            sim.post({{"cfg_15_0_40", "Bea"}});
            sim.post({{"np_renumber", "1"}});
            EXPECT_EQ(numbers(), before);
            EXPECT_EQ(name(40), "Bea");
        } else {
            EXPECT_EQ(numbers(), (std::vector<std::string>{"20/", "21/", "22/", before[3]}));
            EXPECT_EQ(pbx_info_extension_number(sim.pool(), 32), 22);
            EXPECT_NE(told().find("numbered this extension and the 2 following ones with 20 to 22"), std::string::npos)
                << told();
        }
    }
}

// A number the pool holds with more than four digits is cut to four by the
// page's rule: the field is marked and the message says what was stored.
TEST_F(NumberPlan, ALongNumberIsCutWithAMarkAndAMessage) {
    unique_numbers();
    set_number(40, "123456");
    sim.open("profi_number_plan");
    sim.post({{"cfg_15_0_41", "Bea"}});
    EXPECT_EQ(number(40), "1234");
    EXPECT_EQ(class_of(sim.html(), field(40)), "inputelementerror");
    EXPECT_NE(told().find("\"1234\" was stored instead Typed into \"Number of extension 123456\": \"123456\""),
              std::string::npos)
        << told();
}

TEST_F(NumberPlan, CollidingNumbersAreMarked) {
    unique_numbers();
    set_number(40, "12");
    set_number(41, "123");
    set_number(42, "13");
    set_number(43, "08");
    set_number(44, "8");
    set_number(45, "13");
    pbx_info_load_extension_names(sim.pool());
    sim.open("profi_number_plan");
    const std::string html = sim.html();
    EXPECT_EQ(class_of(html, field(40)), "inputelement");
    EXPECT_EQ(class_of(html, field(41)), "inputelementerror") << "12 is the beginning of 123";
    EXPECT_EQ(class_of(html, field(42)), "inputelement");
    EXPECT_EQ(class_of(html, field(43)), "inputelement");
    EXPECT_EQ(class_of(html, field(44)), "inputelementerror") << "08 and 8 are both the number 8";
    EXPECT_EQ(class_of(html, field(45)), "inputelementerror") << "13 twice";
    EXPECT_NE(page_doc(html).text().find(pbx_text("text_collision_warn")), std::string::npos);
}

TEST_F(NumberPlan, ReservedNineMarksItsNumbersAndWarns) {
    // Numbers without a collision and without a 9 first: no collision warning.
    unique_numbers();
    set_number(50, "95");
    cfgp_set_byte(sim.pool(), 0, 17, 0, 1, 0);
    cfgp_set_byte(sim.pool(), 0, 24, 0, 1, 0);
    pbx_info_load_extension_names(sim.pool());
    sim.open("profi_number_plan");
    std::string html = sim.html();
    std::string text = page_doc(html).text();
    EXPECT_NE(text.find(pbx_text("text_starsubst_warn")), std::string::npos);
    EXPECT_NE(text.find(pbx_text("text_line_9_warn")), std::string::npos);
    EXPECT_EQ(class_of(html, field(50)), "inputelementerror");
    EXPECT_EQ(class_of(html, field(51)), "inputelement");
    EXPECT_NE(text.find(pbx_text("text_collision_warn")), std::string::npos);

    // Without a number beginning with 9 only the two warnings show.
    set_number(50, "1050");
    pbx_info_load_extension_names(sim.pool());
    sim.open("profi_number_plan");
    text = page_doc(sim.html()).text();
    EXPECT_NE(text.find(pbx_text("text_starsubst_warn")), std::string::npos);
    EXPECT_EQ(text.find(pbx_text("text_collision_warn")), std::string::npos) << "the reserved 9 is no collision";
}

TEST_F(NumberPlan, TableFlowsIntoColumnsByPageHeightAndWidth) {
    int count = 0;
    pbx_info_first_extension(sim.pool(), &count);
    const int entries = count - 1;  // slot 0 is not listed
    ASSERT_GT(entries, 3 * 10) << "more extensions than three columns of ten hold";
    const auto columns_of = [entries](int rows) { return std::min((entries + rows - 1) / rows, 100); };
    // page height, page width, columns: a wide window takes the columns its
    // height gives; one 1280 px wide holds three, each as long as needed;
    // a window tall enough needs fewer.
    const struct {
        int height, width, columns;
    } cases[] = {
        {400, 30000, columns_of(10)}, {160, 30000, columns_of(2)}, {400, 1280, 3}, {150 + 25 * entries, 1280, 1}};
    for (const auto& c : cases) {
        sim.nav()->session->variables.set_int("page_height", c.height);
        sim.nav()->session->variables.set_int("page_width", c.width);
        sim.open("profi_number_plan");
        const std::string html = sim.html();
        // One header per column, entries in the rows of the first column.
        int found = 0;
        for (size_t at = 0; (at = html.find(pbx_text("cfg_user_number_name"), at)) != std::string::npos; ++at)
            ++found;
        EXPECT_EQ(found, c.columns) << c.height << " x " << c.width;
        EXPECT_NE(html.find("name=\"cfg_15_1_1\""), std::string::npos);
    }
}

TEST(UserNames, WithoutFreeNumberPlanNamesOnly) {
    page_sim sim("isdn_pbx", "admin", true);
    sim.start();
    ASSERT_FALSE(pbx_feature(sim.pool(), "fnp"));
    sim.open("profi_user_name");
    ASSERT_EQ(sim.cur_page(), "profi_user_name");
    const std::vector<form_field> fields = sim.fields();
    bool name0 = false;
    for (const form_field& f : fields) {
        EXPECT_EQ(f.name.rfind("cfg_15_1_", 0), std::string::npos) << "no number fields";
        name0 |= f.name == "cfg_15_0_0";
    }
    EXPECT_TRUE(name0);
    // Free extensions only on request.
    auto names = [&sim] {
        int n = 0;
        for (const form_field& f : sim.fields())
            n += f.name.rfind("cfg_15_0_", 0) == 0;
        return n;
    };
    const int in_use = names();
    int count = 0;
    pbx_info_first_extension(sim.pool(), &count);
    ASSERT_LT(in_use, count) << "the fixture has free extensions";
    sim.post({{"un_view", "1"}});
    EXPECT_EQ(names(), count);
    EXPECT_EQ(sim.print_view().find("un_view"), std::string::npos) << "no view choice in print";
    sim.post({{"un_view", "0"}});
    EXPECT_EQ(names(), in_use);
    sim.post({{"cfg_15_0_0", "Empfang"}});
    EXPECT_EQ(text_of(sim.pool(), 15, 0, 0), "Empfang");
    EXPECT_STREQ(pbx_info_extension_name(sim.pool(), 0), latin1_to_pbx_text_str("Empfang").c_str());
}

}  // namespace
