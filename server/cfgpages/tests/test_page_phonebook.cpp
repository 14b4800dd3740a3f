// The PBX phone book on the modular fixture PBX (entries 5 to 9),
// through the real request cycle: the list with its filter, paging, keypad
// cell and new-entry row; the export file; the import page with its
// preview, its one store and its refusals.
#include <gtest/gtest.h>

#include <map>

#include "server/cfgpages/telephony/cfg_phonebook.h"
#include "server/cfgpages/tests/page_sim.h"
#include "server/pbxlink/cfgp_access.h"

using namespace cfgtest;

namespace {

// The stored bytes of an entry's name (element 0) or number (1).
std::string stored(const cfg_pool* pool, int element, int index) {
    // The index comes before the block number 30 here, whereas cfgp_set_string further down takes
    // block, element and index in that order.
    const cfg_data* e = cfgp_find(pool, index, 30, element);
    if (!e || !e->length)
        return {};
    // strnlen ends the text at the first zero byte but never reads past the stored length, so a
    // value that fills its element without a terminator is still read correctly.
    const char* p = reinterpret_cast<const char*>(e->data());
    return std::string(p, strnlen(p, e->length));
}

// Every entry in use: index -> (name bytes, number).
std::map<int, std::pair<std::string, std::string>> entries(const cfg_pool* pool) {
    std::map<int, std::pair<std::string, std::string>> out;
    // An entry counts as in use when either its name or its number has text. Entry 5 of the
    // fixture, a number without a name, is therefore part of the map.
    for (int i = 0; i < pbx_count(pool, "#pb"); ++i)
        if (!stored(pool, 0, i).empty() || !stored(pool, 1, i).empty())
            out[i] = {stored(pool, 0, i), stored(pool, 1, i)};
    return out;
}

// Counts changed elements, not entries: name and number each carry their own flag, so an entry
// with both cleared adds two. Clearing the fixture gives 9, which is one for entry 5 and two each
// for entries 6 to 9.
int changed_entries(const cfg_pool* pool) {
    int n = 0;
    for (int i = 0; i < pbx_count(pool, "#pb"); ++i)
        for (int element : {0, 1})
            if (const cfg_data* e = cfgp_find(pool, i, 30, element); e && (e->flags & CFG_CHANGED))
                ++n;
    return n;
}

// The export of the fixture: PBX bytes (0x81 u-umlaut, 0x84 a-umlaut,
// 0xe1 sharp s), the quote as it is, entry 5 with an empty name.
const std::string fixture_export =
    "\"005\"\t\"\"\t\"0305555\"\r\n"
    "\"006\"\t\"Doris M\x81ller\"\t\"0301111\"\r\n"
    "\"007\"\t\"  Bernd\"\t\"0302222\"\r\n"
    "\"008\"\t\"Max \"Q\" \x84\xe1\"\t\"0302233\"\r\n"
    "\"009\"\t\"Maria\"\t\"0307777\"\r\n";

// Starts each test on the administrator's phone book page with a fresh simulation. The helpers
// post through that page, so most of them depend on which page is current.
struct PhoneBook : ::testing::Test {
    page_sim sim{"modular_pbx", "admin", true};
    void SetUp() override {
        sim.start();
        sim.open("profi_phonebook");
        ASSERT_EQ(sim.cur_page(), "profi_phonebook");
    }
    // The entry indexes of the list's rows (their name fields).
    std::vector<int> listed() {
        // The new-entry row uses the same field names as the list, so its name field is left out
        // by comparing with ee_field(). The prefix is nine characters long, hence the offset 9:
        // "cfg_30_0_12" gives index 12.
        std::vector<int> out;
        for (const form_field& f : sim.fields())
            if (f.name.rfind("cfg_30_0_", 0) == 0 && f.max_length == 16 && f.name != ee_field())
                out.push_back(std::atoi(f.name.c_str() + 9));
        return out;
    }
    // The navigator variable pb_ee holds the index chosen in the new-entry row, so with "5"
    // selected the result is "cfg_30_0_5".
    std::string ee_field() { return "cfg_30_0_" + nv::navigator_var(sim.nav(), "pb_ee"); }
    void search(const std::string& text) { sim.post({{"pb_searchmask", text}}); }
    // Opens the list page first, because the callers may be on the import page. It leaves the
    // simulation on the list page, so a test that goes on importing has to open the import page
    // again.
    void clear_all() {
        sim.open("profi_phonebook");
        sim.post({{"pb_clear_all", "1"}});
    }
    // The upload page with a file, index option on or off.
    void upload(const std::string& file, bool take_index) {
        // Opening the page comes first, as both posts belong to it. The index option is set before
        // the file goes up, so that the first preview already reads the file with it; with
        // take_index false nothing is posted and the option stays as it was.
        sim.open("profi_impexp_pb");
        ASSERT_EQ(sim.cur_page(), "profi_impexp_pb");
        if (take_index)
            sim.post({{"pb_imp_an", "1"}});
        sim.upload(file);
    }
};

}  // namespace

TEST_F(PhoneBook, ExportWritesEveryEntryInUseInStoredBytes) { EXPECT_EQ(pb_export_text(sim.pool()), fixture_export); }

TEST_F(PhoneBook, ExportThenImportWithIndexRestoresThePool) {
    // Taken before clearing, since the map is the reference for the restored pool. It compares
    // stored PBX bytes, so a character set error on the way out or in would show up here.
    const auto before = entries(sim.pool());
    const std::string file = pb_export_text(sim.pool());
    clear_all();
    ASSERT_TRUE(entries(sim.pool()).empty());
    EXPECT_EQ(changed_entries(sim.pool()), 9) << "four names and five numbers cleared, empty ones left alone";
    upload(file, true);
    EXPECT_TRUE(entries(sim.pool()).empty()) << "the preview stores nothing";
    sim.open("profi_impexp_pb");
    EXPECT_TRUE(entries(sim.pool()).empty()) << "a second render stores nothing";
    // Storing takes this separate post; uploading and rendering only lead up to it.
    sim.post({{"pb_imp_ok", "1"}});
    EXPECT_EQ(entries(sim.pool()), before);
    EXPECT_NE(page_doc(sim.html()).text().find("text_pb_imp_ok"), std::string::npos);
    // Rendering the page again or posting OK again stores nothing more.
    clear_all();
    // The pool was emptied again so that a repeated store becomes visible. With the restored
    // entries still in place, writing the same file twice would leave no difference to detect.
    sim.open("profi_impexp_pb");
    sim.post({{"pb_imp_ok", "1"}});
    EXPECT_TRUE(entries(sim.pool()).empty());
}

TEST_F(PhoneBook, ImportWithoutIndexTakesTheIndexAsName) {
    const std::string file = pb_export_text(sim.pool());
    clear_all();
    upload(file, false);
    // The index becomes the name and the name the number, which is no dial
    // text: the preview refuses the file at its first line.
    EXPECT_NE(page_doc(sim.html()).text().find("text_pb_imp_err_0x04"), std::string::npos);
    sim.post({{"pb_imp_ok", "1"}});
    EXPECT_TRUE(entries(sim.pool()).empty());
    // Calls the reader directly, without a page. Without the index option "000" is taken as the
    // name and "Anna" as the number, so the line fails the dial character check; "0301" is then a
    // surplus third field. Lines are counted from 1, and state 4 is what the page reports as
    // err_0x04.
    const pb_import_scan scan = pb_import_read(sim.pool(), "\"000\"\t\"Anna\"\t\"0301\"\r\n", false);
    EXPECT_EQ(scan.state, 4);
    EXPECT_EQ(scan.line, 1);
}

TEST(PhoneBookImport, FilesAndTheirStates) {
    page_sim sim{"modular_pbx", "admin", true};
    sim.start();
    const cfg_pool* pool = sim.pool();
    const int count = pbx_count(pool, "#pb");
    // The cases below need room: the twelve-line file writes indexes 0 to 11, and the full-book
    // check expects free entries beyond index 9.
    ASSERT_GT(count, 20);
    // One line for every entry of the book. As four entries already have names, this is four lines
    // more than fit.
    std::string full;
    for (int i = 0; i < count; ++i)
        full += "N" + std::to_string(i) + "\t1\n";
    // The number is a "0" followed by the index, so the first row reads "0", "Name0", "00", which
    // is where the expected first number "00" comes from.
    std::string twelve;
    for (int i = 0; i < 12; ++i)
        twelve += "\"" + std::to_string(i) + "\"\t\"Name" + std::to_string(i) + "\"\t\"0" + std::to_string(i) + "\"\n";
    // What a scan must return: state 0 means the whole file was read, and line is then 0;
    // otherwise line is the 1-based line that stopped it. rows counts the lines accepted before
    // the stop, and the first_ values are compared only if there is at least one such row.
    struct row {
        const char* what;
        std::string file;
        bool take_index;
        int state, rows, line;
        std::string first_name, first_number;
        int first_index;
    };
    // Expected names are in PBX bytes, so 0xe4 in a file becomes 0x84, while a file already in PBX
    // bytes keeps them. Outer quotes or apostrophes are removed but doubled ones inside stay. The
    // refusals sit just past the limits: 17 letters for a name, 25 digits for a number, and index
    // count, where count - 1 is the last valid one. State 2 is a bad index, 3 a missing field, 4
    // unacceptable text. "one field" shows that rows read before the bad line stay in the result.
    const std::vector<row> cases = {
        {"csv excel-tab, CR LF", "\"J\xe4ger\"\t\"0301\"\r\n\"B\"\t\"0302\"\r\n", false, 0, 2, 0, "J\x84ger", "0301",
         0},
        {"csv excel-tab, LF", "\"J\xe4ger\"\t\"0301\"\n\"B\"\t\"0302\"\n", false, 0, 2, 0, "J\x84ger", "0301", 0},
        {"apostrophes", "'O''Neil'\t'0301'\n", false, 0, 1, 0, "O''Neil", "0301", 0},
        {"ISO-8859-15 export", "\"003\"\t\"Gr\xfc\xdf\"\t\"0301\"\r\n", true, 0, 1, 0, "Gr\x81\xe1", "0301", 3},
        {"PBX bytes export", "\"003\"\t\"Gr\x81\xe1\"\t\"0301\"\r\n", true, 0, 1, 0, "Gr\x81\xe1", "0301", 3},
        {"empty lines skipped", "\n\r\nA\t1\n\n", false, 0, 1, 0, "A", "1", 0},
        {"fields after the number", "A\t1\tx\ty\n", false, 0, 1, 0, "A", "1", 0},
        {"empty file", "", false, 0, 0, 0, "", "", 0},
        {"UTF-8 file", "\"003\"\t\"Gr\xc3\xbc\xc3\x9f\"\t\"0301\"\r\n", true, 4, 0, 1, "", "", 0},
        {"one field", "A\t1\nLonely\n", false, 3, 1, 2, "A", "1", 0},
        {"index past the end", "\"" + std::to_string(count) + "\"\t\"A\"\t\"1\"\n", true, 2, 0, 1, "", "", 0},
        {"index abc", "B\t2\n", true, 2, 0, 1, "", "", 0},
        {"name over 16", "Abcdefghijklmnopq\t1\n", false, 4, 0, 1, "", "", 0},
        {"control character", "A\x01\t1\n", false, 4, 0, 1, "", "", 0},
        {"number outside the dial set", "A\t030-1\n", false, 4, 0, 1, "", "", 0},
        {"number over 24", "A\t1234567890123456789012345\n", false, 4, 0, 1, "", "", 0},
        {"twelve lines", twelve, true, 0, 12, 0, "Name0", "00", 0},
    };
    for (const row& c : cases) {
        SCOPED_TRACE(c.what);
        // The pool is passed as const and the scan only collects rows, so all cases see the same
        // fixture and their order does not matter.
        const pb_import_scan scan = pb_import_read(pool, c.file, c.take_index);
        EXPECT_EQ(scan.state, c.state);
        EXPECT_EQ(static_cast<int>(scan.rows.size()), c.rows);
        EXPECT_EQ(scan.line, c.line);
        // Refused first lines and the empty file give no rows, so rows[0] may be read only behind
        // this check.
        if (!scan.rows.empty()) {
            EXPECT_EQ(scan.rows[0].name, c.first_name);
            EXPECT_EQ(scan.rows[0].number, c.first_number);
            EXPECT_EQ(scan.rows[0].index, c.first_index);
        }
    }
    // A full phone book: the free entries are filled, the rest stops softly.
    const pb_import_scan scan = pb_import_read(pool, full, false);
    // State 1 differs from the refusals in the table: the book ran out of free entries, yet the
    // rows that did fit are kept. Rows 0 to 5 go to entries 0 to 5, and row 6 skips the four named
    // entries to land on 10.
    EXPECT_EQ(scan.state, 1);
    EXPECT_EQ(static_cast<int>(scan.rows.size()), count - 4) << "four entries have names";
    EXPECT_EQ(scan.rows[5].index, 5) << "entry 5 holds a number but no name: it is free";
    EXPECT_EQ(scan.rows[6].index, 10) << "entries 6 to 9 have names";
}

TEST_F(PhoneBook, PreviewShowsTenRowsThenStopsOrRefuses) {
    std::string twelve;
    for (int i = 0; i < 12; ++i)
        twelve += "Name" + std::to_string(i) + "\t0" + std::to_string(i) + "\r\n";
    upload(twelve, false);
    // The page source is searched rather than its text, because the call sits in an attribute,
    // where its apostrophes are written as entities.
    EXPECT_NE(sim.html().find("cb_h_toggle(&#39;pb_imp_an&#39;, 1,"), std::string::npos)
        << "the option posts the page at once";
    std::string text = page_doc(sim.html()).text();
    // Rows are numbered from 0, so Name9 is the tenth and last one shown. The dots stand for
    // Name10 and Name11.
    EXPECT_NE(text.find("Name9"), std::string::npos);
    EXPECT_EQ(text.find("Name10"), std::string::npos);
    EXPECT_NE(text.find("..."), std::string::npos);
    EXPECT_NE(text.find("text_pb_imp_start"), std::string::npos);
    // Cancel forgets the file: OK afterwards stores nothing.
    sim.post({{"pb_imp_cancel", "1"}});
    EXPECT_EQ(sim.cur_page(), "profi_phonebook");
    // Counting change flags over the whole book also catches a write that stored the same text
    // again, which comparing the entries would miss.
    EXPECT_EQ(changed_entries(sim.pool()), 0);

    const auto before = entries(sim.pool());
    // The first line is valid and would go to entry 3; the second has no usable index. A store
    // that wrote rows until the first error would leave "A" behind, which the comparison with
    // before would reveal.
    upload("\"003\"\t\"A\"\t\"1\"\n\"abc\"\t\"B\"\t\"2\"\n", true);
    text = page_doc(sim.html()).text();
    EXPECT_NE(text.find("text_pb_imp_err_0x02"), std::string::npos) << text;
    EXPECT_EQ(sim.html().find("ok_off.gif"), std::string::npos) << "only cancel is offered";
    // Posted although the page offers no OK button, since a request can arrive without one. The
    // refusal has to hold when the post is handled, not just in what is drawn.
    sim.post({{"pb_imp_ok", "1"}});
    EXPECT_EQ(entries(sim.pool()), before) << "a refused file stores nothing";
}

TEST(PhoneBookFilter, Matches) {
    struct row {
        const char* search;
        int index;
        const char* name;
        const char* number;
        bool listed;
    };
    // The rules the rows pin down: an empty search lists everything; "#7" is an exact index, so 17
    // does not match; case is ignored, also for Latin-1 umlauts; leading blanks of the name are
    // skipped. Text is compared over the shorter of search and name, so "Mariahilf" still finds
    // "Maria", but an empty name must not match that way, as the "x" row shows. Digits match the
    // start of the number.
    const row cases[] = {
        {"", 3, "Anna", "1", true},
        {"#7", 7, "Anna", "1", true},
        {"#7", 17, "Anna", "1", false},
        {"ma", 0, "Maria", "", true},
        {"MA", 0, "maria", "", true},
        {"ma", 0, "  Maria", "", true},
        {"Mariahilf", 0, "Maria", "", true},
        {"ma", 0, "Anna", "0301", false},
        {"030", 0, "Anna", "0301", true},
        {"030", 5, "", "0301", true},
        {"ma", 5, "", "0301", false},
        {"ma", 5, "Max", "", true},
        {"x", 5, "", "", false},
        {"\xe4", 5, "\xc4rger", "", true},
    };
    for (const row& c : cases)
        EXPECT_EQ(pb_entry_listed(c.search, c.index, c.name, c.number), c.listed)
            << "\"" << c.search << "\" on " << c.index << " " << c.name << "/" << c.number;
}

TEST_F(PhoneBook, ListFiltersPagesAndPrintsUnfiltered) {
    // The fixture's session is 300 pixels high: four rows a page.
    EXPECT_EQ(listed(), (std::vector<int>{5, 6, 7, 8}));
    // Five entries are in use and four fit, so there is a second page holding entry 9 alone.
    EXPECT_TRUE(find(sim.fields(), "pb_page_down"));
    sim.post({{"pb_page_down", "1"}});
    EXPECT_EQ(listed(), (std::vector<int>{9}));
    // Posted from the second page on purpose: with the old row offset kept, the two hits, Max and
    // Maria, would not both appear.
    search("ma");
    EXPECT_EQ(listed(), (std::vector<int>{8, 9})) << "a new search starts at the first row";
    search("#6");
    EXPECT_EQ(listed(), (std::vector<int>{6}));
    sim.post({{"ls_66", "1"}});  // the letter B
    EXPECT_EQ(listed(), (std::vector<int>{7})) << "a leading blank is skipped";
    // Printed while the filter is "B", so finding Doris, Max and Maria proves that the filter is
    // not applied. The umlauts are expected in Latin-1, converted from the stored PBX bytes.
    const std::string print = page_doc(sim.print_view()).text();
    for (const char* name : {"Doris M\xfcller", "Max \"Q\" \xe4\xdf", "0305555", "Maria"})
        EXPECT_NE(print.find(name), std::string::npos) << name;
    EXPECT_EQ(nv::navigator_var(sim.nav(), "pb_prev_searchmask"), "B") << "the print view keeps the page state";
    // Code 42 is the asterisk, which drops the letter filter. Of the five entries the first page
    // shows four again.
    sim.post({{"ls_42", "1"}});
    EXPECT_EQ(listed().size(), 4u);
    // Sorting covers the whole list before it is cut into pages, so Max, entry 8, moves to the
    // second page and entry 9 comes forward.
    sim.post({{"pb_sort", "1"}});
    EXPECT_EQ(listed(), (std::vector<int>{5, 7, 6, 9})) << "by name: (none), Bernd, Doris, Maria, Max";
}

TEST_F(PhoneBook, LetterButtonsShowWhichLettersStartNames) {
    const std::string html = sim.html();
    // Finds the field by its name, which is "ls_65" for 'A', and then the next button tag after
    // it. Only the text of that tag is searched, so the class of a neighbouring button cannot be
    // picked up.
    auto class_of = [&](int code) {
        const size_t at = html.find("name=\"ls_" + std::to_string(code) + "\"");
        const size_t tag = html.find("<button", at);
        const std::string element = html.substr(tag, html.find('>', tag) - tag);
        return element.find("bingosel") != std::string::npos ? "sel" : "unsel";
    };
    EXPECT_STREQ(class_of('A'), "unsel");
    // The fixture's name is "  Bernd", so the letter buttons skip leading blanks just as the
    // search does.
    EXPECT_STREQ(class_of('B'), "sel");
    EXPECT_STREQ(class_of('D'), "sel");
    EXPECT_STREQ(class_of('C'), "unsel");
    EXPECT_STREQ(class_of(0xc4), "unsel");
    EXPECT_NE(html.find("4/"), std::string::npos) << "four named entries";
}

TEST_F(PhoneBook, NewEntryRowOffersFreeIndexesAndShowsTheFilledEntry) {
    // Held in a local because find returns a pointer to a field, which is used again several lines
    // later.
    const std::vector<form_field> fields = sim.fields();
    const form_field* ee = find(fields, "pb_ee");
    ASSERT_TRUE(ee);
    EXPECT_EQ(ee->value, "0");
    EXPECT_EQ(std::count(ee->options.begin(), ee->options.end(), "5"), 1) << "entry 5 has no name";
    EXPECT_EQ(std::count(ee->options.begin(), ee->options.end(), "6"), 0);
    // Entry 5 (a number, no name) chosen: its fields are shown once, in
    // the new-entry row.
    sim.post({{"pb_ee", "5"}});
    {
        const std::vector<form_field> chosen = sim.fields();
        // Entry 5 would also qualify for the list through its number. Shown in both places, the
        // page would carry two fields with the same name, and a post could not tell which value
        // counts.
        EXPECT_EQ(std::count_if(chosen.begin(), chosen.end(), [](const form_field& f) { return f.value == "0305555"; }),
                  1);
        ASSERT_TRUE(find(chosen, "cfg_30_1_5"));
        EXPECT_EQ(find(chosen, "cfg_30_1_5")->value, "0305555");
    }
    // Back to index 0 first, so that the page offers the fields cfg_30_0_0 and cfg_30_1_0 that the
    // next post fills.
    sim.post({{"pb_ee", "0"}});
    sim.post({{"cfg_30_0_0", "Zora"}, {"cfg_30_1_0", "0309"}});
    EXPECT_EQ(stored(sim.pool(), 0, 0), "Zora");
    EXPECT_EQ(listed(), (std::vector<int>{0})) << "the new entry is shown alone";
    const std::vector<form_field> after = sim.fields();
    ASSERT_TRUE(find(after, "pb_ee"));
    // Entry 0 is taken now, so the new-entry row moves on to the next free index.
    EXPECT_EQ(find(after, "pb_ee")->value, "1");
}

TEST_F(PhoneBook, KeypadCellAndDeleteLink) {
    // Maria and Max share M-A; "MAR" selects Maria. Two names with the same
    // keypad code are ambiguous; a long one is too long for the keypad.
    cfgp_set_string(sim.pool(), 30, 0, 10, "Maria", 0);
    // This name and the next are both 16 letters, the longest a name may be, and differ only in
    // the last one. P and Q share the 7 key, so no shorter input tells them apart.
    cfgp_set_string(sim.pool(), 30, 0, 11, "Abcdefghijklmnop", 0);
    cfgp_set_string(sim.pool(), 30, 0, 12, "Abcdefghijklmnoq", 0);
    search("Ma");
    std::string text = page_doc(sim.html()).text();
    EXPECT_NE(text.find("text_vanity_ambig"), std::string::npos);
    // Three letters are needed here: M-A is 6-2 for both Max and Maria, and the third key, 9 for X
    // against 7 for R, decides.
    search("Max");
    text = page_doc(sim.html()).text();
    EXPECT_NE(text.find("MAX"), std::string::npos) << text;
    cfgp_set_string(sim.pool(), 30, 0, 13, "\xdchler", 0);
    search("\xfc");
    {
        const std::string& html = sim.html();
        // Starts at the entry's number field so that the cell found belongs to entry 13. If the
        // field were absent, the search would end in npos and the assertion below would stop the
        // test.
        const size_t cell = html.find("staticelement", html.find("cfg_30_1_13"));
        ASSERT_NE(cell, std::string::npos);
        // Eight characters are one letter plus the seven of the closing tag, so this also proves
        // that a single key is enough: no other name starts with this umlaut.
        EXPECT_EQ(html.substr(html.find('>', cell) + 1, 8), "\xdc</span>") << "the typed key in Latin-1";
    }
    search("Abc");
    EXPECT_NE(page_doc(sim.html()).text().find("text_vanity_too_long"), std::string::npos);
    search("Doris");
    // The link as the browser reads it (entities and URL escapes undone).
    std::string html = sim.html();
    // Each pass searches from the start again. That ends because neither replacement contains the
    // text it replaces.
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"&#39;", "'"}, {"%20", " "}})
        for (size_t at; (at = html.find(from)) != std::string::npos;)
            html.replace(at, from.size(), to);
    EXPECT_NE(html.find("javascript:form_clear('cfg_30_0_6'); form_clear('cfg_30_1_6')"), std::string::npos);
}

TEST(PhoneBookAccess, PersonalPageHasNoFileToolsAndNoExport) {
    page_sim sim{"modular_pbx", "anna", false};
    // The right is granted before start(), so that the session begins with it and the personal
    // page can be opened.
    sim.account()->rights.set("pb", "1");
    sim.start();
    sim.open("personal_phonebook");
    ASSERT_EQ(sim.cur_page(), "personal_phonebook");
    const std::vector<form_field> fields = sim.fields();
    EXPECT_TRUE(find(fields, "cfg_30_0_6"));
    EXPECT_FALSE(find(fields, "pb_clear_all"));
    // The import page must be absent from this user's navigator altogether; leaving out the link
    // would not be enough.
    EXPECT_EQ(nv::navigator_find_page(sim.nav(), "profi_impexp_pb"), nullptr);
}
