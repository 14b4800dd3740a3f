// The other-settings, remote service and diagnosis pages and the batch-dial
// lists: the adapters over tables of values (registry entries, durations,
// PBX times), the rows their features, edition and test look open, posts
// to fields that are disabled or not shown, the diagnosis fragment with
// pool texts escaped and no lock code, and the list model's row
// operations on the session's pool.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "server/cfgpages/system/cfg_batch_dial.h"
#include "server/cfgpages/system/cfg_other.h"
#include "server/cfgpages/system/cfg_remote.h"
#include "server/cfgpages/tests/page_sim.h"
#include "server/core/settings.h"
#include "server/pbxmodel/pbx_extensions.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_lines.h"
#include "server/pbxmodel/pbx_models.h"

using namespace cfgtest;

namespace {

// The edition and test look of a test, restored afterwards.
struct variant_scope {
    // Initialised before the constructor's body runs, so it holds the state from before the scope.
    // Scopes may be nested: the inner one saves what the outer one set and returns to it, which
    // the country test relies on.
    pbx_variant_state saved = pbx_variant();
    // Changes two fields in a copy of the saved state, so everything else in the variant stays as
    // it was.
    variant_scope(bool extended, bool test_look) {
        pbx_variant_state v = saved;
        v.extended_edition = extended ? 1 : 0;
        v.test_mode = test_look ? 1 : 0;
        pbx_variant_set(v);
    }
    ~variant_scope() { pbx_variant_set(saved); }
};

std::string sub_text(cfg_pool* pool, cfg_sub_get_fn get, int module, int element, int index, int sub, int param1 = 0) {
    cfg_binding_sub b{
        pool, static_cast<uint8_t>(module), static_cast<uint8_t>(element), static_cast<uint16_t>(index), param1, 0,
        sub};
    nv::bound_text t;
    get(&b, &t, 0);
    return t.value_or("<none>");
}

// Sub 0 of an entry is the code and sub 1 the number, both kept in one block of bytes. The setter
// returns 1 when it changed the pool and 0 when the bytes were already the same.
TEST(RegistryEntry, CodeAndNumberOfAnEntry) {
    cfg_pool* pool = cfgp_new("t", "admin");
    EXPECT_EQ(sub_text(pool, cfg_registry_entry_get, 25, 0, 0, 1), "-") << "no code, no number";
    EXPECT_EQ(cfg_binding_set_through(pool, 25, 0, 0, 1, 0, 0, "4711", 0, cfg_registry_entry_set), 1);
    // The number was stored, as the 1 above shows, but it is displayed as "-" until the entry has
    // a code. It appears further down without being set again.
    EXPECT_EQ(sub_text(pool, cfg_registry_entry_get, 25, 0, 0, 1), "-") << "a number shows only with a code";
    EXPECT_EQ(cfg_binding_set_through(pool, 25, 0, 0, 0, 0, 0, "ABCDEF", 0, cfg_registry_entry_set), 1);
    // The code has room for four characters, so "ABCDEF" is cut to "ABCD". The number next to it
    // must come through untouched, which the next check shows.
    EXPECT_EQ(sub_text(pool, cfg_registry_entry_get, 25, 0, 0, 0), "ABCD");
    EXPECT_EQ(sub_text(pool, cfg_registry_entry_get, 25, 0, 0, 1), "4711");
    EXPECT_EQ(cfg_binding_set_through(pool, 25, 0, 0, 0, 0, 0, "AB", 0, cfg_registry_entry_set), 1);
    // Writing "AB" over "ABCD" has to clear the last two bytes as well, otherwise the code would
    // read "ABCD" again.
    EXPECT_EQ(sub_text(pool, cfg_registry_entry_get, 25, 0, 0, 0), "AB") << "the old code's bytes are cleared";
    EXPECT_EQ(cfg_binding_set_through(pool, 25, 0, 0, 0, 0, 0, "AB", 0, cfg_registry_entry_set), 0)
        << "unchanged bytes mark nothing";
    const cfg_data* e = cfgp_find(pool, 0, 25, 0);
    ASSERT_NE(e, nullptr);
    // Setting single parts must still leave an entry with room for both: four bytes of code and
    // the number after them.
    EXPECT_GE(e->length, 8);
    cfgp_free(pool);
}

// PBX times count seconds from 1 January 1996. Form 0 is the date, form 1 date and time, form 2 a
// duration. 86400 + 3600 + 60 + 1 is one day, one hour, one minute and one second: as a time this
// is 01:01:01 on the second day, as a duration the seconds are dropped. 0 gives an empty text
// instead of the first day, and the largest 32-bit value must not turn negative. The year 2000
// case is the difference of two Unix times, 1 January 2000 minus 1 January 1996.
TEST(PbxTime, DatesTimesAndDurations) {
    cfg_pool* pool = cfgp_new("t", "admin");
    struct Case {
        uint32_t seconds;
        int form;
        const char* shown;
    } cases[] = {
        {0, 0, ""},
        {0, 2, ""},
        {1, 0, "01.01.1996"},
        {86400 + 3600 + 60 + 1, 1, "02.01.1996 01:01:01"},
        {86400 + 3600 + 60 + 1, 2, "1 text_d 1 text_h 1 text_m"},
        {946684800u - 820454400u, 0, "01.01.2000"},
        {0xFFFFFFFFu, 1, "07.02.2132 06:28:15"},
    };
    for (const Case& c : cases) {
        // Each case overwrites the same value, so the order of the cases does not matter.
        cfgp_set_dword(pool, 19, 4, 0, c.seconds, 0);
        EXPECT_EQ(sub_text(pool, cfg_pbx_time_get, 19, 4, 0, 0, c.form), c.shown) << c.seconds << " form " << c.form;
    }
    cfgp_free(pool);
}

// Each test gets its own simulator and pool, so features switched off in one test are on again in
// the next.
struct OtherPage : ::testing::Test {
    page_sim sim{"modular_pbx", "admin", true};
    void SetUp() override {
        // The order matters: start() provides the pool, the features and counts are then set on
        // it, and the page is opened last so that its rows are built from them.
        sim.start();
        for (const char* f : {"timings", "groups", "moh", "am", "ext_speaker", "bell", "led_notime"})
            sim.pool()->features.set_int(f, 1);
        sim.pool()->counts.set_int("am_active", 1);
        sim.pool()->counts.set_int("#reg", 3);
        sim.open("profi_other");
        // A fatal failure in SetUp keeps gtest from running the test body, so no test goes on to
        // read the fields of another page.
        ASSERT_EQ(sim.cur_page(), "profi_other");
    }
};

// The values are typed through the page's fields and read back from the pool. 5000 becomes 3600
// and 1 becomes 2, while 300 lies in the range and stays. The limits belong to the field: two
// others stop at 240.
TEST_F(OtherPage, DurationsAreClampedToTheirRange) {
    struct Case {
        const char* field;
        int element;
        bool one_byte;
        const char* typed;
        int stored;
    } cases[] = {
        {"cfg_2_0_0_0", 0, false, "5000", 3600}, {"cfg_2_0_0_0", 0, false, "1", 2},
        {"cfg_2_0_0_0", 0, false, "300", 300},   {"cfg_2_2_0_8", 2, true, "500", 240},
        {"cfg_2_2_0_8", 2, true, "0", 2},        {"cfg_2_6_0_0", 6, false, "1000", 240},
    };
    for (const Case& c : cases) {
        sim.post({{c.field, c.typed}});
        int v = 0;
        // The width of the read must fit the way the duration is stored. In the byte case the
        // clamping has to come before storing: 500 does not fit into a byte and would otherwise be
        // cut to 244 instead of becoming 240.
        if (c.one_byte) {
            uint8_t b = 0;
            cfgp_get_byte(sim.pool(), 2, c.element, 0, b, 0);
            v = b;
        } else {
            uint16_t w = 0;
            cfgp_get_word(sim.pool(), 2, c.element, 0, w, 0);
            v = w;
        }
        EXPECT_EQ(v, c.stored) << c.field << " <- " << c.typed;
    }
}

TEST_F(OtherPage, BellBoxComesBeforeTheSwitchingBox) {
    const std::string html = sim.html();
    // The order of the boxes is judged by where their field names first occur in the HTML. The
    // three checks for npos come before the comparison, since a missing field would otherwise
    // count as the last one.
    const size_t bell = html.find("cfg_0_6_0"), led = html.find("cfg_0_26_0"), park = html.find("cfg_0_18_0");
    ASSERT_NE(bell, std::string::npos);
    ASSERT_NE(led, std::string::npos);
    ASSERT_NE(park, std::string::npos);
    EXPECT_LT(led, park) << "the LED row shares the bell's box, before the switching settings";
    // A changed feature shows only when the page is built again, hence the new open after each
    // change.
    sim.pool()->features.set_int("bell", 0);
    sim.open("profi_other");
    EXPECT_GT(sim.html().find("cfg_0_26_0"), sim.html().find("cfg_0_18_0"))
        << "without a bell it joins the switching box";
    // Both features are switched off before the check, so the test says that the field is gone
    // without either of them, not which one alone would keep it.
    for (const char* f : {"moh", "am"})
        sim.pool()->features.set_int(f, 0);
    sim.open("profi_other");
    EXPECT_EQ(field_value(sim, "cfg_1_2_0"), "<none>") << "no music on hold, no box";
}

TEST_F(OtherPage, CountryRegistryAndServiceOptionsByEditionLookAndCode) {
    // Must stay ahead of the scope below: it looks at the page that SetUp opened before the
    // extended edition was switched on.
    EXPECT_EQ(field_value(sim, "cfg_1_3_0"), "<none>") << "the standard edition has no country box";
    variant_scope extended(true, false);
    // Three entries: AB with a code, two without; only the first of those shows.
    const uint8_t ab[8] = {'A', 'B', 0, 0, 7, 0, 0, 0};
    // The first four bytes are the code, the next four the number with its lowest byte first. "AB"
    // and 7 are therefore expected in the two fields.
    cfgp_set_bytes(sim.pool(), 25, 0, 0, ab, sizeof ab, 0);
    sim.open("profi_other");
    EXPECT_EQ(field_value(sim, "cfg_25_0_0_0"), "AB");
    EXPECT_EQ(field_value(sim, "cfg_25_0_0_1"), "7");
    // "#reg" is 3, but the list stops after the first entry without a code. That row is there to
    // be filled in, and the third appears only once the second has a code.
    EXPECT_EQ(field_value(sim, "cfg_25_0_1_1"), "-");
    EXPECT_EQ(field_value(sim, "cfg_25_0_2_0"), "<none>");
    // The country only in test look: a post outside it stores nothing.
    EXPECT_FALSE(editable(sim.fields(), "cfg_1_3_0"));
    EXPECT_NE(page_doc(sim.html()).text().find("text_country_val_0x00"), std::string::npos) << "shown, not offered";
    const pool_state before = pool_snapshot(sim.pool());
    // A browser would not send these fields, as one is disabled and the others are not on the
    // page. The comparison of the two pool states shows that the server drops them by itself and
    // does not depend on the form.
    sim.post({{"cfg_1_3_0", "3"}, {"cfg_0_9_0", "1"}, {"cfg_0_37_0", "1"}});
    EXPECT_EQ(pool_diff(before, pool_snapshot(sim.pool())), "") << "disabled country and unshown service options";
    {
        // The test look lasts only for this block. Afterwards the outer scope's state applies
        // again, the extended edition without test look, and the service option checks run in it.
        variant_scope look(true, true);
        sim.open("profi_other");
        EXPECT_TRUE(editable(sim.fields(), "cfg_1_3_0"));
    }
    // The service options with the configured code only.
    nv::settings_set("admin:service_options_code", "7319");
    // The rows open only when the value typed in the session equals the configured code. Here the
    // variable is set directly; in use the field "eel" on the top page fills it.
    for (const char* typed : {"0000", "7319"}) {
        nv::navigator_set_var(sim.nav(), "hidden_options", typed);
        sim.open("profi_other");
        EXPECT_EQ(field_value(sim, "cfg_0_9_0") != "<none>", std::string(typed) == "7319") << typed;
    }
    nv::settings_set("admin:service_options_code", "");
    // The session still has "7319" typed from the last turn of the loop, so it is the setting
    // alone that makes the rows disappear.
    sim.open("profi_other");
    EXPECT_EQ(field_value(sim, "cfg_0_9_0"), "<none>") << "without a configured code never";
}

// SetUp opens no page, because each test first decides where the pool comes from or what it holds.
// The features open all rows that the tests look at, while "edit_update_srv_num" starts at 0 so
// that a test can show its effect.
struct RemotePage : ::testing::Test {
    page_sim sim{"modular_pbx", "admin", true};
    void SetUp() override {
        sim.start();
        for (const char* f :
             {"pbx_rs", "pbx_rs_service", "pbx_rs_update", "pbx_rs_ext", "remote_log", "bill_remote", "pbx_infos"})
            sim.pool()->features.set_int(f, 1);
        sim.pool()->features.set_int("edit_update_srv_num", 0);
    }
    // The pool counts as read from a PBX in both cases, and the number makes the difference: a
    // telephone number stands for a remote PBX, "-" for one that is not.
    void on_remote_pbx(bool remote) {
        sim.pool()->origin_kind = ORIGIN_PBX;
        cfgp_set_remote_number(sim.pool(), remote ? "0301234" : "-");
    }
};

TEST_F(RemotePage, RemotePbxRowsAreDisabledAndPostsToThemIgnored) {
    variant_scope extended(true, false);
    on_remote_pbx(true);
    sim.open("profi_remote_service");
    ASSERT_EQ(sim.cur_page(), "profi_remote_service");
    const std::vector<form_field> fields = sim.fields();
    // These rows are on the page but cannot be edited over a remote connection. The two checks
    // after the loop make sure that the page as a whole is not locked.
    for (const char* f : {"cfg_26_1_0", "cfg_26_2_0", "cfg_26_14_0_0", "cfg_26_15_0", "cfg_26_18_0", "cfg_26_20_0"})
        EXPECT_FALSE(editable(fields, f)) << f;
    EXPECT_TRUE(editable(fields, "cfg_26_0_0")) << "the unlock stays";
    EXPECT_TRUE(editable(fields, "cfg_19_6_0"));
    const pool_state before = pool_snapshot(sim.pool());
    // Sends values for disabled rows, as a hand-made request could. The pool must be the same
    // afterwards, so the lock holds on the server and not just in the browser.
    sim.post({{"cfg_26_1_0", "0800"}, {"cfg_26_14_0_0", "1234"}, {"cfg_26_15_0", "1"}});
    EXPECT_EQ(pool_diff(before, pool_snapshot(sim.pool())), "");
    sim.pool()->features.set_int("edit_update_srv_num", 1);
    sim.open("profi_remote_service");
    // The PBX is still remote here. The feature frees this one row, which was disabled a few lines
    // above.
    EXPECT_TRUE(editable(sim.fields(), "cfg_26_2_0")) << "the update number with \"edit_update_srv_num\"";
    on_remote_pbx(false);
    sim.open("profi_remote_service");
    EXPECT_TRUE(editable(sim.fields(), "cfg_26_14_0_0"));
    EXPECT_TRUE(editable(sim.fields(), "cfg_26_15_0"));
    sim.post({{"cfg_26_14_0_0", "1234"}, {"cfg_26_21_0", "1"}});
    uint32_t log = 0;
    cfgp_get_dword(sim.pool(), 26, 21, 0, log, 0);
    // The field posts "1", yet the pool receives a whole mask. Code that reads this value must not
    // expect 0 or 1.
    EXPECT_EQ(log, 0xFF00BFFFu) << "the event log switch stores its mask";
    // The code typed above was stored, but the form shows only stars and the print view must not
    // contain it either.
    EXPECT_EQ(field_value(sim, "cfg_26_14_0_0"), "****");
    EXPECT_EQ(sim.print_view().find("1234"), std::string::npos);
}

TEST_F(RemotePage, ReadOnlyRowsShowTimesAndInformationLines) {
    cfgp_set_dword(sim.pool(), 19, 5, 0, 86400 + 3600 + 60 + 1, 0);
    cfgp_set_string(sim.pool(), 29, 0, 3, "Fan", 0);
    // A leading "*" marks an information line as an error: the page drops the star and shows the
    // rest in the "error" class. The line "Fan" has no star and is there as the normal case.
    cfgp_set_string(sim.pool(), 29, 1, 3, "*failed", 0);
    sim.open("profi_remote_service");
    EXPECT_EQ(field_value(sim, "cfg_19_5_0_0"), "1 text_d 1 text_h 1 text_m");
    EXPECT_TRUE(find(sim.fields(), "cfg_19_5_0_0")->disabled);
    EXPECT_NE(sim.html().find("class=\"error\">failed<"), std::string::npos) << sim.html().substr(0, 0);
    EXPECT_EQ(field_value(sim, "cfg_0_7_0"), "<none>") << "service digits only in the extended edition";
}

// Builds one line, two diversions and a phone lock by hand and compares the complete fragment, so
// that a change in order, spacing or escaping shows up.
TEST(Diagnosis, FragmentEscapesPoolTextsAndHidesTheLockCode) {
    variant_scope extended(true, false);
    page_sim sim("modular_pbx", "admin", true);
    sim.start();
    cfg_pool* pool = sim.pool();
    // The lines are derived from the pool and have to be built before a record can be changed.
    // Building them again later would discard the changes made below.
    pbx_info_build_lines(pool);
    const int ext = 22;  // the phone on port 1
    pbx_line_record* line = pbx_info_writable(pool, pbx_info_line(pool, 0));
    ASSERT_NE(line, nullptr);
    // Holds all the characters that need escaping here: angle brackets, an ampersand and an
    // apostrophe. The diversion target below contains a tag too, because it takes another way into
    // the HTML.
    std::strcpy(line->name, "<b>&'");
    std::strcpy(line->number, "0301");
    // Both lists are cleared first, so that the extension stands in exactly the two places set
    // below and the marks in the expected text come from nothing else.
    std::memset(line->settings11_15, 0, 5);
    std::memset(line->settings16_20, 0, 5);
    line->settings11_15[0] = static_cast<uint8_t>(ext);
    line->settings16_20[2] = static_cast<uint8_t>(ext);
    line->setting5 = 0;
    pool->counts.set_int("#div_isdn", 2);
    // The first byte carries the state, 0x80 for active, and the target follows as text ended by a
    // zero. Both diversions belong to the same line group, so only this byte explains why the
    // target "9" is missing from the result.
    const uint8_t active[] = {0x80, '<', 'i', '>', 0};
    const uint8_t inactive[] = {0x00, '9', 0};
    cfgp_set_bytes(pool, 52, 0, 0, active, sizeof active, 0);
    cfgp_set_byte(pool, 52, 1, 0, line->group, 0);
    cfgp_set_bytes(pool, 52, 0, 1, inactive, sizeof inactive, 0);
    cfgp_set_byte(pool, 52, 1, 1, line->group, 0);
    // Switches the lock on for the phone and stores its code. The fragment has to say that there
    // is a lock but show stars in place of "4321".
    cfgp_set_byte(pool, 51, 2, 1, 1, 0);
    cfgp_set_string(pool, 17, 0, 1, "4321", 0);
    std::string html;
    div_summary_html(pool, ext, html);
    EXPECT_EQ(html,
              "<span class=\"diagb\">&lt;b&gt;&amp;&#39; - 0301</span> -> cfg_diag_div_line [&lt;i&gt;]<br>"
              "text_ava_1 [X]  text_ava_2 [ ]  <br><ul><li>cfg_phone_lock [****]</ul>");
    EXPECT_EQ(html.find("4321"), std::string::npos);
    std::string none;
    div_summary_html(pool, 99, none);
    EXPECT_EQ(none, "<ul></ul>") << "an extension without lines or port";
}

// The feature "diagnose" is set in both turns, so the edition is the only difference between them.
TEST(Diagnosis, PageOnlyInTheExtendedEditionWithTheFeature) {
    for (bool extended : {false, true}) {
        // Declared ahead of the simulator, so that the pages are registered in this edition and
        // the simulator is gone before the old state returns.
        variant_scope edition(extended, false);
        page_sim sim("modular_pbx", "admin", true);
        sim.start();
        sim.pool()->features.set_int("diagnose", 1);
        // start() has already registered the pages without the feature. The list is emptied and
        // built again so that the feature can take effect.
        nv::navigator_clear_pages(sim.nav());
        cfg_page_tree_register(sim.nav(), sim.pool());
        sim.open("profi_diagnosis");
        EXPECT_EQ(sim.cur_page() == "profi_diagnosis", extended) << extended;
    }
}

// ---------------------------------------------------------------------------
// Batch dial

struct BatchDial : ::testing::Test {
    // One pool serves every list model of a test. The entries are shared between the lists, and
    // the tests show what one list does to the stock of the others.
    cfg_pool* pool = cfgp_new("t", "admin");
    ~BatchDial() override { cfgp_free(pool); }
    // A list is a row of eight bytes, each with the number of an entry or 0xFF for a free place.
    // The buffer starts as 0xFF, so a list that was never written reads as empty and not as eight
    // times entry 0. The bytes are widened to int, which also makes failed comparisons print
    // numbers.
    std::vector<int> slots(int list) {
        uint8_t s[8];
        std::memset(s, 0xFF, sizeof s);
        cfgp_get_bytes(pool, 85, 2, list, s, sizeof s);
        return {s, s + 8};
    }
    // Goes through set_data() with text, as an edit in a form does, so the limits and side effects
    // of each column apply.
    void set(bd_list_model& m, int row, int column, const std::string& text) {
        m.set_data({&m, row, column}, nv::ROLE_EDIT, std::make_unique<nv::s_variant>(nv::s_variant::cstring(text)));
    }
    // Reads two bytes of an entry's record, lowest byte first. The tests use offset 0 for whether
    // the entry dials, 2 for the attempts and 4 for the call time.
    int word(int entry, int at) {
        uint8_t r[12] = {};
        cfgp_get_bytes(pool, 86, 2, entry, r, sizeof r);
        return r[at] | r[at + 1] << 8;
    }
};

TEST_F(BatchDial, ListsTakeEntriesFromTheSharedPool) {
    bd_list_model a(pool, 0), b(pool, 1);
    EXPECT_EQ(a.row_count(), 0);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(a.add_entry(), i);
    // add_entry() returns the new row, and -1 when the list already has its eight rows. A caller
    // has to check this before using the result as a row.
    EXPECT_EQ(a.add_entry(), -1) << "8 rows";
    EXPECT_EQ(a.row_count(), 8);
    EXPECT_EQ(word(0, 0), 1) << "a new entry dials";
    bd_list_model c(pool, 2), d(pool, 3);
    // Four lists of eight rows use up all 32 entries, so the last list can be filled only if no
    // earlier one took more than its share.
    for (bd_list_model* m : {&b, &c, &d})
        for (int i = 0; i < 8; ++i)
            m->add_entry();
    EXPECT_EQ(d.row_count(), 8);
    a.remove_rows(0, 1);
    bd_list_model& full = a;
    EXPECT_EQ(full.row_count(), 7);
    // Every list's entry differs.
    std::set<int> used;
    for (int l = 0; l < 4; ++l)
        for (int s : slots(l)) {
            if (s != 0xFF) {
                // insert() reports false for a number that is already in the set, which would mean
                // that two lists share an entry and editing one changes the other. After one row
                // was removed, 31 different numbers remain.
                EXPECT_TRUE(used.insert(s).second) << s;
            }
        }
    EXPECT_EQ(used.size(), 31u);
    // All 32 in use: a list with a free slot adds nothing.
    cfgp_set_bytes(pool, 86, 2, slots(1)[0], "\x01\x00\x00\x00\x00\x00\x80\x00\x00\x00\x00\x00", 12, 0);
    // The list has seven rows left, so the new one is row 7. There is just the one free entry to
    // give it, which shows that remove_rows() returned it to the stock.
    EXPECT_EQ(a.add_entry(), 0 + 7) << "the freed entry is taken again";
    EXPECT_EQ(a.add_entry(), -1);
}

TEST_F(BatchDial, RemoveCompactsAndMovesSwapAtBothEnds) {
    bd_list_model m(pool, 0);
    for (int i = 0; i < 5; ++i)
        m.add_entry();
    set(m, 2, BD_COL_ACTIVE, "1");
    set(m, 3, BD_COL_FORCE, "1");
    set(m, 2, BD_COL_NAME, "Two");
    // Kept to recognise the entries later: the rows move, but the number of an entry stays the
    // same.
    const std::vector<int> before = slots(0);
    m.remove_rows(2, 1);
    // Rows 3 and 4 move up by one and the places behind them become 0xFF, so the used places stay
    // together at the front.
    EXPECT_EQ(slots(0), (std::vector<int>{before[0], before[1], before[3], before[4], 0xFF, 0xFF, 0xFF, 0xFF}));
    uint8_t flags[8] = {};
    // The flags of a list are stored apart from its entry numbers, one byte per row, and have to
    // be moved in step with them. Row 2 had "active" set and row 3 "force", so the value 2 in row
    // 2 is the force bit alone, with nothing left of the removed row.
    cfgp_get_bytes(pool, 85, 3, 0, flags, sizeof flags);
    EXPECT_EQ(flags[2], 2) << "row 3's force moved up with it";
    EXPECT_EQ(flags[4], 0);
    // Removing a row also clears the entry itself. Otherwise the next list to take this entry
    // would start with the old name and data.
    EXPECT_EQ(text_of(pool, 86, 0, before[2]), "") << "the freed entry's name";
    EXPECT_EQ(word(before[2], 0), 0);
    // Four rows are left, so row 0 is the first and row 3 the last, and neither call may change
    // anything. The checks after move_up(3) would come out differently if move_down(3) had moved a
    // row.
    m.move_up(0);
    m.move_down(3);
    EXPECT_EQ(slots(0)[0], before[0]) << "nothing above the first row";
    m.move_up(3);
    EXPECT_EQ(slots(0)[2], before[4]);
    EXPECT_EQ(slots(0)[3], before[3]);
    m.move_down(0);
    EXPECT_EQ(slots(0)[0], before[1]);
    EXPECT_EQ(slots(0)[1], before[0]);
}

// Call times are held between 5 and 120 seconds: 3 becomes 5 and 500 becomes 120. 0 is exempt from
// the lower limit, stays 0 and is shown as "-".
TEST_F(BatchDial, CallTimesAttemptsAndForce) {
    bd_list_model m(pool, 0);
    m.add_entry();
    const int entry = slots(0)[0];
    struct Case {
        const char* typed;
        int stored;
        const char* shown;
    } cases[] = {
        {"3", 5, "5 text_s_short"}, {"500", 120, "120 text_s_short"}, {"0", 0, "-"}, {"60", 60, "60 text_s_short"}};
    for (const Case& c : cases) {
        set(m, 0, BD_COL_TIME, c.typed);
        EXPECT_EQ(word(entry, 4), c.stored) << c.typed;
        EXPECT_EQ(m.data({&m, 0, BD_COL_TIME}, nv::ROLE_DISPLAY)->to_text(), c.shown);
    }
    m.set_data({&m, 0, BD_COL_ATTEMPTS}, nv::ROLE_EDIT, std::make_unique<nv::s_variant>(nv::s_variant::int32(3)));
    EXPECT_EQ(word(entry, 2), 3);
    set(m, 0, BD_COL_FORCE, "1");
    // Switching force on overwrites the 3 attempts set before. The column therefore has a side
    // effect on another one, and a form that sets both depends on the order.
    EXPECT_EQ(word(entry, 2), 10) << "force on sets 10 attempts";
    m.set_data({&m, 0, BD_COL_ATTEMPTS}, nv::ROLE_EDIT, std::make_unique<nv::s_variant>(nv::s_variant::int32(2)));
    set(m, 0, BD_COL_FORCE, "0");
    set(m, 0, BD_COL_FORCE, "1");
    EXPECT_EQ(word(entry, 2), 10) << "again after off and on";
    set(m, 0, BD_COL_PIN, "12345678");
    uint8_t r[12] = {};
    cfgp_get_bytes(pool, 86, 2, entry, r, sizeof r);
    // The PIN takes the last five bytes of the 12-byte record, from offset 7, so longer input has
    // to be cut. It fills the space without a closing zero, which is why the length is given here.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r + 7), 5), "12345");
}

TEST(BatchDialPage, ListsThroughTheRequestCycleKeepThePinSecret) {
    page_sim sim("modular_pbx", "admin", true);
    sim.start();
    sim.open("profi_batch_dial");
    ASSERT_EQ(sim.cur_page(), "profi_batch_dial");
    // Works on the pool of the session, as the page does. Lists count from 0 in the model, so this
    // is the one shown as list 2.
    bd_list_model m(sim.pool(), 1);
    m.add_entry();
    m.set_data({&m, 0, BD_COL_PIN}, nv::ROLE_EDIT, std::make_unique<nv::s_variant>(nv::s_variant::cstring("9876")));
    m.set_data({&m, 0, BD_COL_NUMBER}, nv::ROLE_EDIT, std::make_unique<nv::s_variant>(nv::s_variant::cstring("0301")));
    sim.open("profi_batch_dial");
    std::string number_field;
    // The field is found by its value, since its name depends on how the page numbers lists and
    // rows. "0301" was given to one entry only.
    for (const form_field& f : sim.fields())
        if (f.value == "0301")
            number_field = f.name;
    ASSERT_FALSE(number_field.empty()) << "the entry's number in list 2";
    sim.post({{number_field, "0302"}});
    // entry_of() turns the row into the number of the shared entry, under which the pool keeps the
    // text. The post has thus gone through the page to the right entry.
    EXPECT_EQ(text_of(sim.pool(), 86, 1, m.entry_of(0)), "0302");
    EXPECT_EQ(sim.html().find("9876"), std::string::npos);
    EXPECT_EQ(sim.print_view().find("9876"), std::string::npos);
}

}  // namespace
