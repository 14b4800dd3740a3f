// The least-cost-routing page on the modular fixture PBX through the real
// request cycle (the run editor of an open profile, the zone cells, who
// reaches it), and the LCR text file: golden exports by feature, the round
// trip, the reader's refusals and its edge cases, the upload page.
#include <gtest/gtest.h>

#include "server/cfgpages/system/cfg_lcr.h"
#include "server/cfgpages/system/cfg_lcr_file.h"
#include "server/cfgpages/tests/lcr_test_pool.h"
#include "server/cfgpages/tests/page_sim.h"
#include "server/core/lang_file.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_defaults.h"
#include "server/pbxmodel/pbx_texts.h"

using namespace cfgtest;

namespace {

// Each triple fills the half hours from its first number up to, but not including, its second, so
// {0, 16, 1} is carrier 1 from 00:00 to 08:00. A later triple overwrites an earlier one, and half
// hours that none names keep LCR_NO_CARRIER. The bounds are not checked here, so callers stay
// within 0 to 48.
lcr_profile runs(std::initializer_list<std::tuple<int, int, int>> parts) {
    lcr_profile h;
    h.fill(LCR_NO_CARRIER);
    for (auto [from, to, carrier] : parts)
        for (int k = from; k < to; ++k)
            h[static_cast<size_t>(k)] = static_cast<uint8_t>(carrier);
    return h;
}

TEST(LcrRuns, TimesAreReadToTheHalfHour) {
    // Minutes round down to the half hour: 12:45 is 12 * 2 + 1 = 25, the same as 12:30. A bare
    // hour and a dot instead of the colon are read too, and a time past 24:00 is held at 48. An
    // empty text or a leading blank gives -1, which is how a row without a usable time is told
    // apart from midnight.
    const std::pair<const char*, int> cases[] = {{"00:00", 0},  {"12:45", 25}, {"12:30", 25}, {"8", 16}, {"24:00", 48},
                                                 {"30:00", 48}, {"59:59", 48}, {"7.30", 15},  {"", -1},  {" 9:00", -1}};
    for (const auto& [text, half] : cases)
        EXPECT_EQ(lcr_half_hour_of(text), half) << text;
}

TEST(LcrRuns, RowsBuildTheProfile) {
    // One call of lcr_runs_apply: the rows the table shows, the blank row for a new run, and the
    // profile both must give. Cases that add no run leave the new row at its defaults, which must
    // then change nothing.
    struct run_case {
        std::vector<lcr_run_row> rows;
        lcr_run_row fresh;
        lcr_profile want;
    };
    // In half hours 08:00 is 16 and 18:00 is 36. An end of 00:00 means the end of the day, so
    // 06:00 to 00:00 fills 12 to 48, and 30:00 ends at 48 as well. A row with carrier -1 leaves
    // its half hours without a carrier.
    const run_case cases[] = {
        {{{"00:00", "08:00", 1}, {"08:00", "18:00", 2}}, {}, runs({{0, 16, 1}, {16, 36, 2}})},
        // The new row wraps past midnight and wins over the runs.
        {{{"00:00", "08:00", 1}, {"08:00", "18:00", 2}},
         {"18:00", "08:00", 3},
         runs({{0, 16, 3}, {16, 36, 2}, {36, 48, 3}})},
        // Overlapping runs: the earlier row wins.
        {{{"00:00", "10:00", 1}, {"08:00", "18:00", 2}}, {}, runs({{0, 20, 1}, {20, 36, 2}})},
        // A row without its to is dropped, not closed by another row's end.
        {{{"00:00", "", 1}, {"08:00", "18:00", 2}}, {}, runs({{16, 36, 2}})},
        {{}, {"20:00", "30:00", 4}, runs({{40, 48, 4}})},
        {{}, {"06:00", "00:00", 5}, runs({{12, 48, 5}})},
        {{{"10:00", "12:00", -1}}, {}, runs({})},
    };
    for (const run_case& c : cases)
        EXPECT_EQ(lcr_runs_apply(c.rows, c.fresh), c.want);
}

// The tests of this fixture start on the open LCR page, each with a simulator of its own, so what
// one test writes to the pool is not seen by the next.
struct LcrPage : ::testing::Test {
    page_sim sim{"modular_pbx", "admin", true};
    void SetUp() override {
        sim.start();
        sim.open("profi_lcr");
        // A failed ASSERT in SetUp keeps the test body from running, so no test posts to some
        // other page by mistake.
        ASSERT_EQ(sim.cur_page(), "profi_lcr");
    }
    void open_profile(int profile) {
        // The profile is overwritten straight in the pool, so callers can count on the same two
        // runs: carrier 1 from 00:00 to 08:00 and carrier 2 from 08:00 to 18:00.
        lcr_profile_write(sim.pool(), profile, runs({{0, 16, 1}, {16, 36, 2}}));
        // The page is opened again after the direct write, so that the edit button is pressed on a
        // page that was built from the new runs.
        sim.open("profi_lcr");
        sim.post({{"edit_profile_" + std::to_string(profile), "1"}});
        // The open profile is remembered in the navigator, not in the field names. The cells
        // posted later are taken only for the profile named here.
        ASSERT_EQ(nv::navigator_var(sim.nav(), "profile_active"), std::to_string(profile));
    }
    std::string value(const std::string& name) { return field_value(sim, name); }
};

// The names read cfg, module, cell, profile, sub. A run takes three cells for its start, end and
// carrier, so the first run has 1 to 3 and the second starts at 4. The blank row for a new run has
// the fixed numbers from 200 on.
TEST_F(LcrPage, RunTableNumbersItsCells) {
    open_profile(0);
    EXPECT_EQ(value("cfg_63_200_0_0"), "");
    EXPECT_EQ(value("cfg_63_1_0_0"), "00:00");
    EXPECT_EQ(value("cfg_63_2_0_0"), "08:00");
    EXPECT_EQ(value("cfg_63_3_0_0"), "1");
    EXPECT_EQ(value("cfg_63_4_0_0"), "08:00");
    // The end of the last run is cell 199, not the 5 that counting on would give. That is why cell
    // 5 must be absent below, while the carrier of the same run still has number 6.
    EXPECT_EQ(value("cfg_63_199_0_0"), "18:00");
    EXPECT_EQ(value("cfg_63_6_0_0"), "2");
    EXPECT_EQ(field_value(sim, "cfg_63_5_0_0"), "<none>");
}

TEST_F(LcrPage, BrowserPostRebuildsTheProfileOnce) {
    open_profile(0);
    // Taken after the profile is written and opened, so the comparison sees only what the post
    // itself does.
    const pool_state shown = pool_snapshot(sim.pool());
    sim.post(browser_post(sim.fields()));
    EXPECT_EQ(pool_diff(shown, pool_snapshot(sim.pool())), "") << "an unchanged post marks nothing";

    // The browser posts every field in page order; the new row wraps.
    std::vector<form_field> fields = sim.fields();
    // The new row from 18:00 to 08:00 covers half hours 36 to 48 and 0 to 16. Carrier 1 loses its
    // whole run, although the unchanged cells of that run are in the same post, and the table
    // grows from two runs to three.
    for (form_field& f : fields) {
        if (f.name == "cfg_63_200_0_0")
            f.value = "18:00";
        if (f.name == "cfg_63_201_0_0")
            f.value = "08:00";
        if (f.name == "cfg_63_202_0_0")
            f.value = "3";
    }
    sim.post(browser_post(fields));
    EXPECT_EQ(lcr_profile_read(sim.pool(), 0), runs({{0, 16, 3}, {16, 36, 2}, {36, 48, 3}}));
    // The first run ends later and changes its carrier: it keeps the
    // overlap with the second.
    sim.post({{"cfg_63_2_0_0", "10:00"}, {"cfg_63_3_0_0", "1"}});
    EXPECT_EQ(lcr_profile_read(sim.pool(), 0), runs({{0, 20, 1}, {20, 36, 2}, {36, 48, 3}}));
}

TEST_F(LcrPage, ProfilesKeepTheirLengthOverPostsAndImports) {
    // As the PBX holds them: 24 bytes and the zero byte (25). One grown
    // past that by an older writer is written back at 25.
    const uint8_t grown[26] = {0x11, 0x22};
    // The overlong entry goes to profile 1, which is written back further down. Profile 0 is the
    // one the page posts work on.
    cfgp_set_bytes(sim.pool(), 63, 0, 1, grown, sizeof grown, 0);
    open_profile(0);
    ASSERT_EQ(cfgp_find(sim.pool(), 0, 63, 0)->length, 25);
    // Several posts in a row, because a rebuild that added a byte each time would go on growing
    // the entry. Each post moves the end of the first run and so really writes; after the last one
    // 14:00 is half hour 28.
    for (const char* to : {"10:00", "12:00", "14:00"}) {
        sim.post({{"cfg_63_2_0_0", to}, {"cfg_63_3_0_0", "4"}});
        EXPECT_EQ(cfgp_find(sim.pool(), 0, 63, 0)->length, 25) << to;
    }
    EXPECT_EQ(lcr_profile_read(sim.pool(), 0), runs({{0, 28, 4}, {28, 36, 2}}));
    lcr_profile_write(sim.pool(), 1, runs({{0, 4, 5}}));
    EXPECT_EQ(cfgp_find(sim.pool(), 1, 63, 0)->length, 25);
    // The second round exports what the first one imported, so a byte gained on the way through
    // the file would be carried on and show. The changing end of profile 0 gives each round
    // something new to store.
    for (int round = 0; round < 2; ++round) {
        lcr_profile_write(sim.pool(), 0, runs({{0, 4 + round, 3}}));
        ASSERT_TRUE(lcr_import_text(sim.pool(), lcr_export_text(sim.pool())));
        for (int profile : {0, 1}) {
            const cfg_data* e = cfgp_find(sim.pool(), profile, 63, 0);
            EXPECT_EQ(e->length, 25) << round << " " << profile;
            // The 48 half hours take 24 bytes, two to a byte, so byte 24 is the closing zero and
            // must not hold part of a run.
            EXPECT_EQ(e->data()[24], 0) << round << " " << profile;
        }
        EXPECT_EQ(lcr_profile_read(sim.pool(), 1), runs({{0, 4, 5}}));
    }
}

TEST_F(LcrPage, CellsOfAProfileNotOpenAreRefused) {
    open_profile(0);
    // Profile 1 gets its run behind the page's back while profile 0 stays open, and the snapshot
    // is taken only afterwards, so the write itself is not part of the comparison.
    lcr_profile_write(sim.pool(), 1, runs({{0, 48, 4}}));
    const pool_state before = pool_snapshot(sim.pool());
    // Either half of this post would change profile 1 if it were let through: the new row would
    // give 00:00 to 12:00 to carrier 2, and cell 199 would end the only run at 06:00.
    sim.post({{"cfg_63_200_1_0", "00:00"},
              {"cfg_63_201_1_0", "12:00"},
              {"cfg_63_202_1_0", "2"},
              {"cfg_63_199_1_0", "06:00"}});
    EXPECT_EQ(pool_diff(before, pool_snapshot(sim.pool())), "");
}

TEST_F(LcrPage, ZoneCellsKeepMarkerAndNames) {
    cfg_pool* pool = sim.pool();
    const int zone = 2;
    // Sub 0 is the prefix list, subs 1 and 2 are the name and the marker. The two modules address
    // a zone in opposite ways: 61 keeps it as the index of element 0, while 62 has one element per
    // zone with the prefixes as its indexes.
    auto set = [&](int sub, const void* v) {
        return cfg_binding_set_through(pool, sub == 0 ? 62 : 61, sub == 0 ? zone : 0, sub == 0 ? 0 : zone, sub, 0, 0, v,
                                       4, lcr_zone_cell_set);
    };
    // Reads a cell the way the page does, with the same addressing as the setter. Comparing it
    // with text_of shows what is stored but not shown, such as the marker.
    auto shown = [&](int sub) {
        cfg_binding_sub b{pool,
                          static_cast<uint8_t>(sub == 0 ? 62 : 61),
                          static_cast<uint8_t>(sub == 0 ? zone : 0),
                          static_cast<uint16_t>(sub == 0 ? 0 : zone),
                          0,
                          0,
                          sub};
        nv::bound_text t;
        lcr_zone_cell_get(&b, &t, 4);
        return t.value_or("");
    };
    // The marker goes to the setter as a pointer to an int, the name and the prefixes as a text,
    // so the sub decides how the pointer is read.
    const int on = 1, off = 0;
    set(1, "Fern");
    set(2, &on);
    // Name and marker share one stored text. The marker becomes the lead \"XXL-\", and the name
    // cell leaves it out again.
    EXPECT_EQ(text_of(pool, 61, 0, zone), "XXL-Fern");
    EXPECT_EQ(shown(1), "Fern");
    set(1, "CITY-Berlinstadt");
    // The typed lead \"CITY-\" is dropped, and the 11 characters cover the marker too: 4 for
    // \"XXL-\" leave 7 for \"Berlins\".
    EXPECT_EQ(text_of(pool, 61, 0, zone), "XXL-Berlins");
    set(2, &off);
    // The name was cut when it was stored, so taking the marker away makes room again but does not
    // bring back the lost letters.
    EXPECT_EQ(text_of(pool, 61, 0, zone), "Berlins");
    set(1, "ONKZ");
    // The name ONKZ is the special case that gets the lead \"CITY-\" by itself.
    EXPECT_EQ(text_of(pool, 61, 0, zone), "CITY-ONKZ");
    set(1, "ABCDEFGHIJKLMN");
    EXPECT_EQ(text_of(pool, 61, 0, zone), "ABCDEFGHIJK");

    // Zone 2 holds 10 prefixes: blanks trimmed, empty lines skipped, each
    // cut to 16, lines beyond the count dropped, the rest emptied.
    std::string many = " 030 \r\n\r\n01234567890123456789\r\n";
    // The first lines already give two prefixes, 030 and the cut one, so the numbers 1 to 8 fill
    // places 2 to 9, and 9 to 12 find no place.
    for (int k = 0; k < 12; ++k)
        many += std::to_string(k + 1) + "\n";
    set(0, many.c_str());
    EXPECT_EQ(text_of(pool, 62, zone, 0), "030");
    EXPECT_EQ(text_of(pool, 62, zone, 1), "0123456789012345");
    EXPECT_EQ(text_of(pool, 62, zone, 9), "8");
    set(0, "0711");
    // The list is shown with a line break after each prefix, and empty places add no lines. The
    // shorter list has to empty place 1 as well, or the old prefix would go on routing.
    EXPECT_EQ(shown(0), "0711\n");
    EXPECT_EQ(text_of(pool, 62, zone, 1), "");
}

TEST_F(LcrPage, OnkzButtonSetsUpTheZone) {
    // The edit button of a zone is numbered by profiles, not by zones, so zone 2 has the number 2
    // * per_zone.
    const int per_zone = pbx_count(sim.pool(), "#lcr_profiles_in_zone");
    sim.post({{"edit_zone_" + std::to_string(2 * per_zone), "1"}});
    ASSERT_EQ(nv::navigator_var(sim.nav(), "zone_active"), "2");
    sim.post({{"setup_onkz_2", "1"}});
    EXPECT_EQ(text_of(sim.pool(), 61, 0, 2), "CITY-ONKZ");
    // The button fills the first eight places with the digits 2 to 9, place k holding k + 2.
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(text_of(sim.pool(), 62, 2, k), std::to_string(k + 2));
    EXPECT_EQ(field_value(sim, "setup_onkz_2"), "<none>") << "the ONKZ zone offers no setup";
}

TEST(LcrAccess, OnlyWithTheRightLcr) {
    // The same steps run once without and once with the right, so the only difference between the
    // two accounts is the right itself.
    for (const char* rights : {"", "lcr"}) {
        page_sim sim("modular_pbx", "anna", false);
        if (*rights)
            sim.account()->rights.set(rights, "1");
        sim.start();
        sim.open("profi_lcr");
        const pool_state before = pool_snapshot(sim.pool());
        // The zone is opened first because cells are edited on an open zone; without this step the
        // post below could fail for a reason that has nothing to do with the right.
        sim.post({{"edit_zone_0", "1"}});
        // The second name is module 61, element 0, zone 0, sub 1: the name cell of the zone opened
        // above.
        sim.post({{"cfg_60_0_0", "Hacked"}, {"cfg_61_0_0_1", "Hacked"}});
        if (*rights) {
            EXPECT_EQ(sim.cur_page(), "profi_lcr");
            EXPECT_EQ(text_of(sim.pool(), 61, 0, 0), "Hacked") << "the personal page edits the zones";
        } else {
            EXPECT_NE(sim.cur_page(), "profi_lcr");
            EXPECT_EQ(pool_diff(before, pool_snapshot(sim.pool())), "");
            // The import page writes the same table, so it must be out of this account's reach
            // too, not just the page with the cells.
            EXPECT_EQ(nv::navigator_find_page(sim.nav(), "profi_impexp_lcr"), nullptr);
        }
    }
}

// ---------------------------------------------------------------------------
// The LCR file

struct LcrFile : ::testing::Test {
    // No page is opened here: most tests call the reader and the writer directly on this pool, and
    // the upload test opens its page itself.
    page_sim sim{"modular_pbx", "admin", true};
    void SetUp() override { sim.start(); }
    // Both switches are set each time, off as well as on, so a combination does not depend on the
    // fixture or on the loop pass before it.
    void features(bool fallback, bool s0) {
        sim.pool()->features.set_int("lcr_fb", fallback ? 1 : 0);
        sim.pool()->features.set_int("lcr_s0", s0 ? 1 : 0);
    }
};

TEST_F(LcrFile, ExportsAreGoldenAndReadBackAsTheyWere) {
    for (bool fallback : {false, true}) {
        for (bool s0 : {false, true}) {
            const std::string label = std::string("lcr_fb") + (fallback ? "1" : "0") + "_s0" + (s0 ? "1" : "0");
            SCOPED_TRACE(label);
            features(fallback, s0);
            fill_lcr(sim.pool());
            const std::string file = lcr_export_text(sim.pool());
            expect_golden("export_" + label + ".lcr", file);
            // The file is read into a second, untouched pool. Reading it back into the pool it
            // came from would hide a setting that the reader drops, because the old value would
            // still be there.
            page_sim fresh("modular_pbx", "admin", true);
            fresh.start();
            // The layout of the export follows these switches, so the second pool needs the same
            // ones for the two texts to be comparable.
            fresh.pool()->features.set_int("lcr_fb", fallback ? 1 : 0);
            fresh.pool()->features.set_int("lcr_s0", s0 ? 1 : 0);
            ASSERT_TRUE(lcr_import_text(fresh.pool(), file));
            EXPECT_EQ(lcr_export_text(fresh.pool()), file);
        }
    }
}

TEST_F(LcrFile, BadFilesChangeNothing) {
    // A filled table makes a half-done import visible: clearing it before the refusal would differ
    // from the snapshot just as a stored line would.
    fill_lcr(sim.pool());
    // The lines of a block come in a fixed order, and the version decides where the block ends.
    // After the colour a carrier is complete in version 1, but versions 2 and 4 still wait for
    // further lines, so the same text is cut there. A file without its table is refused even when
    // its blocks are whole.
    const char* const bad[] = {
        "HELLO\r\nver=1\r\n",
        "NV-LCR\r\nversion 1\r\n",
        "NV-LCR\r\nver=1\r\nCARRIER 0\r\n  nom=x\r\n",
        "NV-LCR\r\nver=1\r\nCARRIER 0\r\n  name=x\r\n  numero=1\r\n",
        "NV-LCR\r\nver=1\r\nZONE 0\r\n  name=x\r\n  030\r\n",
        "NV-LCR\r\nver=1\r\nTABLE\r\n  (\r\n",
        // Cut inside a block.
        "NV-LCR\r\nver=1\r\nCARRIER 0\r\n",
        "NV-LCR\r\nver=1\r\nCARRIER 0\r\n  name=x\r\n  number=1\r\n",
        "NV-LCR\r\nver=2\r\nCARRIER 0\r\n  name=x\r\n  number=1\r\n  colour=0,0,0\r\n",
        "NV-LCR\r\nver=4\r\nCARRIER 0\r\n  name=x\r\n  number=1\r\n  colour=0,0,0\r\n  fallback=-1\r\n",
        // A name with a control byte.
        "NV-LCR\r\nver=1\r\nCARRIER 0\r\n  name=a\x01b\r\n  number=1\r\n  colour=0,0,0\r\n",
        "NV-LCR\r\nver=1\r\nZONE 0\r\n  name=\x1b[31m\r\n  {\r\n  }\r\n",
        "NV-LCR\r\nver=1\r\nZONE 0\r\n  name=x\r\n  {\r\n  030\r\n",
        "NV-LCR\r\nver=1\r\nTABLE\r\n  {\r\n  ffff\r\n",
        // Cut between blocks, before the table or its fallback tries; empty.
        "",
        "NV-LCR\r\n",
        "NV-LCR\r\nver=1\r\n",
        "NV-LCR\r\nver=1\r\nCARRIER 0\r\n  name=x\r\n  number=1\r\n  colour=0,0,0\r\n",
        "NV-LCR\r\nver=1\r\nZONE 0\r\n  name=x\r\n  {\r\n  }\r\n",
        "NV-LCR\r\nver=4\r\nTABLE\r\n  {\r\n  }\r\n",
        // A zone prefix with a control byte.
        "NV-LCR\r\nver=1\r\nZONE 0\r\n  name=x\r\n  {\r\n  03\x01"
        "0\r\n  }\r\nTABLE\r\n  {\r\n  }\r\n",
        // A profile line with a byte that is no hex digit, after a good one:
        // nothing moves up a half hour, nothing is stored.
        "NV-LCR\r\nver=1\r\nTABLE\r\n  {\r\n  000000000000000000000000000000000000000000000000\r\n"
        "  0000000000x0000000000000000000000000000000000000\r\n  }\r\n",
    };
    const pool_state before = pool_snapshot(sim.pool());
    for (const char* file : bad) {
        EXPECT_FALSE(lcr_import_text(sim.pool(), file)) << file;
        // Compared after each file against the one snapshot, so the file that changed something is
        // the one named.
        EXPECT_EQ(pool_diff(before, pool_snapshot(sim.pool())), "") << file;
    }
}

TEST_F(LcrFile, RefusalsNameTheirLine) {
    // The error expected for a file. The text is the line without its indent and line end, and the
    // limit stays 0 unless the kind of error has one.
    struct refusal {
        const char* file;
        lcr_import_error::kind_t kind;
        // Counted from 1, with 0 for an empty file. A cut block is reported at the line that opens
        // it, not at the line where the file stops.
        int line;
        const char* text;
        int limit = 0;
    };
    const refusal cases[] = {
        {"HELLO\r\n", lcr_import_error::BAD_LINE, 1, "HELLO"},
        {"NV-LCR\r\nver=1\r\nZONE 0\r\n  name=x\r\n  030\r\n", lcr_import_error::BAD_LINE, 5, "030"},
        // An export cut in its third carrier's block names that block.
        {"NV-LCR\r\nver=1\r\nCARRIER 0\r\n  name=a\r\n  number=1\r\n  colour=0,0,0\r\n"
         "CARRIER 1\r\n  name=b\r\n",
         lcr_import_error::CUT, 7, "CARRIER 1"},
        // Cut inside a line, the line is not what the block needs.
        {"NV-LCR\r\nver=1\r\nCARRIER 0\r\n  name=a\r\n  numb", lcr_import_error::BAD_LINE, 5, "numb"},
        {"NV-LCR\nver=1\nTABLE\n  {\n  ffff\n", lcr_import_error::CUT, 3, "TABLE"},
        {"NV-LCR\nver=1\nCARRIER 0\n  name=a\tb\n", lcr_import_error::CONTROL_BYTE, 4, "name=a\tb"},
        {"NV-LCR\nver=1\nZONE 0\n  name=a\n  {\n  03\x1b"
         "0\n",
         lcr_import_error::PREFIX_CONTROL_BYTE, 6,
         "03\x1b"
         "0"},
        // Ends between blocks: the last line that held something.
        {"", lcr_import_error::EMPTY, 0, ""},
        {"NV-LCR\r\n", lcr_import_error::ENDED, 1, "NV-LCR"},
        {"NV-LCR\r\nver=1\r\nCARRIER 0\r\n  name=a\r\n  number=1\r\n  colour=0,0,0\r\n\r\n", lcr_import_error::ENDED, 6,
         "colour=0,0,0"},
        {"NV-LCR\nver=2\nTABLE\n  {\n  }\n", lcr_import_error::ENDED, 5, "}"},
        {"NV-LCR\nver=2\nTABLE\n  {\n  }\n  tries=2\n", lcr_import_error::BAD_LINE, 6, "tries=2"},
        // What the PBX cannot hold as the file has it: refused, never cut,
        // clamped or garbled.
        {"NV-LCR\nver=1\nTABLE\n  {\n  ff\x01"
         "f\n  }\n",
         lcr_import_error::BAD_PROFILE, 5,
         "ff\x01"
         "f",
         48},
        {"NV-LCR\nver=1\nTABLE\n  {\n  ff ff\n  }\n", lcr_import_error::BAD_PROFILE, 5, "ff ff", 48},
        {"NV-LCR\nver=1\nTABLE\n  {\n  0123456789abcdef0123456789abcdef0123456789abcdef0\n  }\n",
         lcr_import_error::BAD_PROFILE, 5, "0123456789abcdef0123456789abcdef0123456789abcdef0", 48},
        {"NV-LCR\nver=1\nCARRIER 0\n  name=a\n  number=01\x02"
         "9\n",
         lcr_import_error::NUMBER_CONTROL_BYTE, 5,
         "number=01\x02"
         "9"},
        {"NV-LCR\nver=1\nZONE 0\n  name=a\n  {\n  01234567890123456\n  }\n", lcr_import_error::TOO_LONG, 6,
         "01234567890123456", 16},
        {"NV-LCR\nver=1\nCARRIER 0\n  name=Łódź\n", lcr_import_error::NOT_LATIN9, 4, "name=Łódź"},
        {"NV-LCR\nver=4\nCARRIER 0\n  name=A\n  number=1\n  colour=0,0,0\n  fallback=-1\n  s0=256\n",
         lcr_import_error::BAD_BYTE, 8, "s0=256"},
        {"NV-LCR\nver=2\nTABLE\n  {\n  }\n  fallbackTries=300\n", lcr_import_error::BAD_BYTE, 6, "fallbackTries=300"},
    };
    for (const refusal& c : cases) {
        // A new error object for each case, so that no kind, line or limit is left over from the
        // case before.
        lcr_import_error e;
        EXPECT_FALSE(lcr_import_text(sim.pool(), c.file, &e)) << c.file;
        EXPECT_EQ(e.kind, c.kind) << c.file;
        EXPECT_EQ(e.line, c.line) << c.file;
        EXPECT_EQ(e.text, c.text) << c.file;
        EXPECT_EQ(e.limit, c.limit) << c.file;
    }
    // A carrier prefix one longer than the PBX keeps names its limit.
    const int kept = pbx_count(sim.pool(), "lcr_prefix_l");
    lcr_import_error e;
    EXPECT_FALSE(lcr_import_text(
        sim.pool(),
        "NV-LCR\nver=1\nCARRIER 0\n  name=a\n  number=" + std::string(static_cast<size_t>(kept) + 1, '1') + "\n", &e));
    EXPECT_EQ(e.kind, lcr_import_error::TOO_LONG);
    EXPECT_EQ(e.limit, kept);
}

TEST_F(LcrFile, ReaderEdgeCases) {
    cfg_pool* pool = sim.pool();
    // Beyond the PBX's carriers: skipped; names cut to what the page
    // edits and told; prefixes as long as the PBX keeps them stored whole;
    // a UTF-8 name of Latin-9 letters stored in Latin-9.
    std::vector<std::string> shortened;
    // Exactly as long as the limit, the counterpart of the refusal test, where one digit more is
    // turned down.
    const std::string longest(static_cast<size_t>(pbx_count(pool, "lcr_prefix_l")), '7');
    ASSERT_TRUE(
        lcr_import_text(pool,
                        "NV-LCR\nver=1\nCARRIER 99\n  name=Far\n  number=0199\n  colour=1,2,3\n"
                        "CARRIER 1\n  name=ABCDEFGHIJKLMNOP\n  number=" +
                            longest +
                            "\n"
                            "  colour=1,2,3\n  s0=1\nZONE 2\n  name=Zone mit Namen\n  {\n  0123456789012345\n  }\n"
                            "ZONE 3\n  name=Zürich €\n  {\n  }\nTABLE\n  {\n  }\n",
                        nullptr, &shortened));
    // The carrier is read over without creating an entry for it, and its block does not stop the
    // blocks behind it from being read.
    EXPECT_EQ(cfgp_find(pool, 99, 60, 0), nullptr);
    EXPECT_EQ(text_of(pool, 60, 0, 1), "ABCDEFGHIJK");
    EXPECT_EQ(text_of(pool, 61, 0, 2), "Zone mit Na");
    // In Latin-9 the two letters take one byte each, 0xfc and 0xa4, where UTF-8 needs two and
    // three.
    EXPECT_EQ(text_of(pool, 61, 0, 3), "Z\xfcrich \xa4");
    // The names are told in full and in file order, so the user can see what was cut. Names that
    // fit are not in the list.
    EXPECT_EQ(shortened, (std::vector<std::string>{"ABCDEFGHIJKLMNOP", "Zone mit Namen"}));
    EXPECT_EQ(text_of(pool, 60, 1, 1), longest);
    // Starts at 0, so the 1 expected below can only come from the pool.
    uint8_t port = 0;
    cfgp_get_byte(pool, 60, 3, 1, port, 0);
    EXPECT_EQ(port, 1) << "an S0 line after the colour is read in version 1 too";
    EXPECT_EQ(text_of(pool, 62, 2, 0), "0123456789012345");
    // A Latin-9 name (no UTF-8) is taken as it stands.
    ASSERT_TRUE(lcr_import_text(pool, "NV-LCR\nver=1\nZONE 0\n  name=K\xf6ln\n  {\n  }\nTABLE\n  {\n  }\n"));
    EXPECT_EQ(text_of(pool, 61, 0, 0), "K\xf6ln");
    // The reset names the carriers not in the file.
    EXPECT_EQ(text_of(pool, 60, 0, 0), std::string(pbx_text("cfg_lcr_carrier")) + " 1");

    // A profile line of 40 digits fills 20 bytes; the rest keep no carrier.
    ASSERT_TRUE(lcr_import_text(pool, "NV-LCR\nver=1\nTABLE\n  {\n  0123456789abcdef0123456789abcdef01234567\n  }\n"));
    const cfg_data* e = cfgp_find(pool, 0, 63, 0);
    ASSERT_NE(e, nullptr);
    // Two digits make a byte, the first one the high half: \"01\" is 0x01, and digits 39 and 40,
    // \"67\", end up in byte 19. Bytes 20 to 23 are the missing 8 digits, and 0xf in each half
    // means no carrier.
    EXPECT_EQ(e->data()[0], 0x01);
    EXPECT_EQ(e->data()[19], 0x67);
    EXPECT_EQ(e->data()[20], 0xff);
    EXPECT_EQ(e->data()[23], 0xff);

    // Version 3 skips the line after "ver="; version 4 reads the line after
    // the fallback as the S0 port, 255 without "s0=".
    ASSERT_TRUE(lcr_import_text(pool,
                                "NV-LCR\r\nver=3\r\nCARRIER 0\r\nCARRIER 2\r\n  name=Three\r\n  number=0103\r\n"
                                "  colour=0,0,0\r\n  fallback=-1\r\nTABLE\r\n  {\r\n  }\r\n  fallbackTries=0\r\n"));
    // The skipped line is \"CARRIER 0\", so the name belongs to the block of CARRIER 2. Read as a
    // block, the skipped line would need a name behind it and the file would be refused.
    EXPECT_EQ(text_of(pool, 60, 0, 2), "Three");
    EXPECT_NE(text_of(pool, 60, 0, 0), "Three");
    ASSERT_TRUE(lcr_import_text(pool,
                                "NV-LCR\nver=4\nCARRIER 0\n  name=A\n  number=1\n  colour=0,0,0\n  fallback=-1\n"
                                "  port\nCARRIER 1\n  name=B\n  number=2\n  colour=0,0,0\n  fallback=-1\n  s0=0\n"
                                "TABLE\n  {\n  }\n  fallbackTries=3\n"));
    cfgp_get_byte(pool, 60, 3, 0, port, 0);
    EXPECT_EQ(port, 255);
    // Carrier 1 arrives only if the line \"port\" was used up as part of carrier 0 and not taken
    // for the start of the next block.
    EXPECT_EQ(text_of(pool, 60, 0, 1), "B");
    uint8_t tries = 0;
    cfgp_get_byte(pool, 64, 0, 0, tries, 0);
    EXPECT_EQ(tries, 3);
}

// What an import clears is told before it: carriers, zones and profiles
// that hold settings and would hold none; the pool's own file clears none.
TEST_F(LcrFile, ClearsAreCountedBeforeTheImport) {
    cfg_pool* pool = sim.pool();
    fill_lcr(pool);
    const pool_state before = pool_snapshot(pool);
    lcr_clears clears;
    // The check takes the same text as the import but only counts. The table's own export keeps
    // each entry that holds something, so nothing is counted.
    ASSERT_TRUE(lcr_import_check(pool, lcr_export_text(pool), &clears));
    EXPECT_FALSE(clears.any());
    // Carrier 0 and zone 0 kept, profile 0 emptied in the file, profile 1
    // kept: every other one is cleared.
    const std::string file =
        "NV-LCR\nver=1\nCARRIER 0\n  name=Net 0\n  number=\n  colour=0,0,0\n"
        "ZONE 0\n  name=\n  {\n  0301\n  }\nTABLE\n  {\n  " +
        std::string(48, 'f') + "\n  " + std::string(48, '1') + "\n  }\n";
    ASSERT_TRUE(lcr_import_check(pool, file, &clears));
    // One entry stays in each of the three groups. Carrier 0 is kept by its name although its
    // number is empty, and zone 0 by its prefix although its name is empty.
    EXPECT_EQ(clears.carriers, pbx_count(pool, "#lcr_carrier") - 1);
    EXPECT_EQ(clears.zones, pbx_count(pool, "#lcr_zones") - 1);
    EXPECT_EQ(clears.profiles, lcr_profile_count(pool) - 1);
    EXPECT_EQ(pool_diff(before, pool_snapshot(pool)), "") << "the check changes nothing";
    // A fresh table holds nothing to clear.
    pbx_default_lcr(pool, 0, 0);
    // The same file now counts nothing: what matters is that an entry holds settings before the
    // import, not that the file leaves it out.
    ASSERT_TRUE(lcr_import_check(pool, file, &clears));
    EXPECT_FALSE(clears.any());
}

TEST_F(LcrFile, UploadPageImportsOrRefuses) {
    fill_lcr(sim.pool());
    const std::string file = lcr_export_text(sim.pool());
    sim.open("profi_impexp_lcr");
    ASSERT_EQ(sim.cur_page(), "profi_impexp_lcr");
    const pool_state before = pool_snapshot(sim.pool());
    sim.upload("NV-LCR\r\nver=1\r\nCARRIER 0\r\n", "bad.lcr");
    EXPECT_NE(page_doc(sim.html()).text().find(pbx_text("text_lcr_ul_error")), std::string::npos);
    EXPECT_NE(page_doc(sim.html()).text().find(nv::loc_format(pbx_text_table(), "text_lcr_ul_cut", 3, "CARRIER 0")),
              std::string::npos);
    EXPECT_EQ(pool_diff(before, pool_snapshot(sim.pool())), "");
    sim.post({{"lcr_ul_back", "1"}});
    EXPECT_EQ(sim.cur_page(), "profi_lcr");
    // Changes one carrier name, so that the upload has something to put back and the comparison
    // with the first export means more than an import that did nothing.
    cfgp_set_string(sim.pool(), 60, 0, 3, "Changed", 0);
    sim.open("profi_impexp_lcr");
    // This file clears no entry, so it is imported at once, without the question that the smaller
    // file below brings up.
    sim.upload(file, "export.lcr");
    EXPECT_NE(page_doc(sim.html()).text().find(pbx_text("text_lcr_ul_ok")), std::string::npos);
    EXPECT_EQ(lcr_export_text(sim.pool()), file);

    // A file that clears the other carriers asks first: kept, the table
    // stays; imported, it goes.
    const std::string one =
        "NV-LCR\r\nver=1\r\nCARRIER 0\r\n  name=Only\r\n  number=0100\r\n  colour=0,0,0\r\n"
        "TABLE\r\n  {\r\n  }\r\n";
    lcr_clears clears;
    // The same check supplies the three counts for the expected question, so the test does not
    // depend on how many entries the fixture has.
    ASSERT_TRUE(lcr_import_check(sim.pool(), one, &clears));
    const std::string question =
        nv::loc_format(pbx_text_table(), "text_lcr_ul_clears", clears.carriers, clears.zones, clears.profiles);
    // The order matters: going back must leave the table whole, and the second round relies on
    // that when it compares the export again. Applying comes last because it replaces the table.
    for (const char* answer : {"lcr_ul_back", "lcr_ul_apply"}) {
        SCOPED_TRACE(answer);
        // Leaves the result of the upload before, so that each round begins with a newly opened
        // upload page.
        sim.post({{"lcr_ul_back", "1"}});
        sim.open("profi_impexp_lcr");
        sim.upload(one, "one.lcr");
        EXPECT_NE(page_doc(sim.html()).text().find(question), std::string::npos) << sim.html();
        EXPECT_EQ(lcr_export_text(sim.pool()), file) << "nothing changes before the answer";
        sim.post({{answer, "1"}});
    }
    EXPECT_NE(page_doc(sim.html()).text().find(pbx_text("text_lcr_ul_ok")), std::string::npos);
    EXPECT_EQ(text_of(sim.pool(), 60, 0, 0), "Only");
    // Carrier 1 is not in the file, so after the import it is back at its default name, with the
    // number one above its index.
    EXPECT_EQ(text_of(sim.pool(), 60, 0, 1), std::string(pbx_text("cfg_lcr_carrier")) + " 2");
}

}  // namespace
