// The key-label print: blocks of labels on A4 read back with qpdf,
// pdffonts and pdftotext, and what the PDF producer of the key pages
// prints for a session.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/cfgpages/key_functions.h"
#include "server/cfgpages/telephony/page_systel_keys_print.h"
#include "server/cfgpages/tests/page_sim.h"
#include "server/webui/pdf_doc.h"
#include "server/webui/tests/pdf_peers.h"

using namespace cfgtest;
using nv::testing::pdf_file;

namespace {

// Draws labels of the fixture telephone on port 8 into a millimetre-based document and judges the
// result only from the finished PDF. Labels go into the pool first, blocks are drawn between begin
// and end of a page, and finish() then closes the document and writes the file that the text, font
// and pixel checks read.
struct KeyPrint : ::testing::Test {
    page_sim sim{"simple_pbx", "admin", true};
    pdf_file file;
    std::unique_ptr<nv::pdf_doc> doc;
    void SetUp() override {
        nv::pdf_set_afm_folder(NV_AFM_DIR);
        sim.start();
        sim.open("profi_systel_keys");
        doc = nv::pdf_doc_new(nullptr);
        nv::pdf_set_unit(*doc, nv::pdf_unit_mm);
    }
    // Must run before any look at file. The ASSERT ends only this helper, so after a document
    // error the calling test goes on with nothing written.
    void finish() {
        nv::pdf_finish(*doc);
        ASSERT_EQ(nv::pdf_doc_error(*doc), "");
        file.write(*doc);
        std::string report;
        EXPECT_TRUE(file.check(&report)) << report;
    }
    // Compares whole words, so a label with a space in it is never found here; the labels looked
    // up this way are single words.
    std::vector<nv::testing::word> words_named(const std::string& text) {
        std::vector<nv::testing::word> out;
        for (const nv::testing::word& w : nv::testing::words_of(file))
            if (w.text == text)
                out.push_back(w);
        return out;
    }
};

TEST_F(KeyPrint, BlocksFontsAndLabelTexts) {
    cfg_pool* pool = sim.pool();
    // Parentheses and the backslash delimit and escape PDF strings, so they must survive the round
    // trip. The two colours are text, then background.
    key_label_write(pool, 40, 0, 8, {"Door (a\\b)", "ff0000", "00ff00"}, false);
    key_label_write(pool, 40, 1, 8, {"K\xe4se \xa4", "000000", "ffffff"}, false);
    key_label_write(pool, 40, 10, 8, {"Shift10", "000000", "ffffff"}, false);
    nv::pdf_begin_page(*doc, 210, 297);
    // One state goes through all thirteen calls, as each block is placed after the one before it.
    key_print_state state;
    // Layout 0 blocks are 52.4 mm wide: three to a row, the fourth one row
    // lower; enough rows for a second page.
    for (int b = 0; b < 13; ++b)
        key_print_block(*doc, pool, "Block" + std::to_string(b), state, 40, 8, 10, 0, b % 3, b % 3, 10, false);
    nv::pdf_end_page(*doc);
    finish();
    const std::string text = file.text();
    EXPECT_NE(text.find("Door (a\\b)"), std::string::npos) << text;
    EXPECT_NE(text.find("K\xc3\xa4se \xe2\x82\xac"), std::string::npos) << text;
    const std::string fonts = file.tool("pdffonts").output;
    for (const char* f : {"Helvetica", "Times-Roman", "Courier"})
        EXPECT_NE(fonts.find(f), std::string::npos) << fonts;
    // The columns of pdffonts for embedded, subset and Unicode map all print yes or no, so a yes
    // in any of them fails.
    EXPECT_EQ(fonts.find(" yes "), std::string::npos) << "no font embedded: " << fonts;
    std::vector<nv::testing::word> titles;
    for (int b = 0; b < 13; ++b) {
        const auto w = words_named("Block" + std::to_string(b));
        ASSERT_EQ(w.size(), 1u) << b;
        titles.push_back(w[0]);
    }
    const double mm = 72 / 25.4;
    EXPECT_DOUBLE_EQ(titles[1].y0, titles[0].y0);
    EXPECT_DOUBLE_EQ(titles[2].y0, titles[0].y0);
    // 52.4 mm of block and a 5 mm gap. The third block ends at 20 + 2 * 57.4 + 52.4 = 187.2 mm; a
    // fourth would end at 244.6, beyond the 210 mm page.
    EXPECT_NEAR(titles[1].x0 - titles[0].x0, 57.4 * mm, 0.5);
    // The fourth block starts a new row 10 mm below the lowest bottom.
    EXPECT_NEAR(titles[3].x0, titles[0].x0, 0.1);
    // Ten keys in two columns make five rows: 54.2 mm of labels, 2.8 of gaps, 0.4 for both borders
    // and the 10 mm distance give 67.4 mm.
    EXPECT_NEAR(titles[3].y0 - titles[0].y0, (5 * 10.84 + 4 * 0.7 + 0.4 + 10) * mm, 0.5);
    EXPECT_EQ(titles[0].page, 1);
    // Block 12 opens the fifth row, which would start at 30 + 4 * 67.4 = 299.6 mm, below the 297
    // mm page.
    EXPECT_EQ(titles[12].page, 2) << "a page break";
    // The shift level prints the keys after the normal level's.
    EXPECT_EQ(words_named("Shift10").size(), 13u);
}

TEST_F(KeyPrint, FillsOfFramesAndLabels) {
    cfg_pool* pool = sim.pool();
    key_label_write(pool, 40, 0, 8, {"WWWW", "ff0000", "00ff00"}, false);
    // A blank label: its box shows the background alone.
    key_label_write(pool, 40, 2, 8, {" ", "000000", "0000ff"}, false);
    nv::pdf_begin_page(*doc, 210, 297);
    key_print_state state;
    for (int frame = 0; frame < 3; ++frame)
        key_print_block(*doc, pool, "F", state, 40, 8, 10, 0, frame, 0, 10, false);
    nv::pdf_end_page(*doc);
    finish();
    constexpr int dpi = 150;
    const nv::testing::raster img = nv::testing::render_page(file, true, dpi);
    ASSERT_GT(img.width, 0);
    // Rounds to the nearest pixel: 20 mm is 118.1 at 150 dpi, hence pixel 118.
    auto px = [&](double mm) { return static_cast<int>(mm * dpi / 25.4 + 0.5); };
    auto rgb = [&](double x, double y) {
        return std::vector<int>{img.at(px(x), px(y), 0), img.at(px(x), px(y), 1), img.at(px(x), px(y), 2)};
    };
    // Block b starts at x 20 + 57.4 b, y 30; the gap between the label
    // columns (0.7 mm from x 45.85) shows the frame; key 2 is column 0 of
    // the second row.
    const std::vector<std::vector<int>> frames{{0, 0, 0}, {255, 255, 255}, {191, 191, 191}};
    for (int b = 0; b < 3; ++b) {
        const double x = 20 + 57.4 * b;
        // Border, label width and half the gap: 46.2 mm for block 0, the middle of the gap, clear
        // of the blended pixels at its edges.
        const auto frame = rgb(x + 0.2 + 25.65 + 0.35, 33);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(frame[c], frames[b][c], 2) << "frame of block " << b;
        // One row pitch is 10.84 + 0.7 = 11.54 mm. The blank label puts no glyphs in the box, so
        // the colour can be compared exactly.
        EXPECT_EQ(rgb(x + 13, 30.2 + 11.54 + 2.7), (std::vector<int>{0, 0, 255})) << "key 2 of block " << b;
    }
    // Key 0: a green box with red text.
    bool red = false, green = false;
    // Scans the upper part of the first label instead of assuming where the glyphs fall. The loose
    // limits allow for smoothed edges, and one hit of each colour is enough.
    for (double x = 21; x < 45; x += 0.2)
        for (double y = 30.5; y < 35.5; y += 0.2) {
            const auto c = rgb(x, y);
            red = red || (c[0] > 200 && c[1] < 80 && c[2] < 80);
            green = green || (c[0] < 50 && c[1] > 200 && c[2] < 50);
        }
    EXPECT_TRUE(red && green);
}

TEST_F(KeyPrint, LongLabelsShrinkToSizeFour) {
    cfg_pool* pool = sim.pool();
    key_label_write(pool, 40, 0, 8, {"WWWWWWWWWWWWWWWWWWWWWWWW", "000000", "ffffff"}, false);
    nv::pdf_begin_page(*doc, 210, 297);
    key_print_state state;
    key_print_block(*doc, pool, "T", state, 40, 8, 10, 0, 0, 0, 12, true);
    nv::pdf_end_page(*doc);
    finish();
    const auto w = words_named("WWWWWWWWWWWWWWWWWWWWWWWW");
    ASSERT_EQ(w.size(), 1u);
    // Accepts 2.5 to 5.5 points, so text left at the requested size 12 fails.
    EXPECT_NEAR(w[0].y1 - w[0].y0, 4 * 1.0, 1.5) << "printed at size 4";
}

TEST_F(KeyPrint, ProducerPrintsOnlyChosenOwnersWithAllSettings) {
    nv::navigator* nav = sim.nav();
    key_label_write(sim.pool(), 40, 0, 8, {"Printed", "000000", "ffffff"}, false);
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{{"print_keys_8", "1"},
                                                                                      {"print_keys_frame_8", "0"},
                                                                                      {"print_keys_font_8", "0"},
                                                                                      {"print_keys_fontsize_8", "10"}})
        nv::navigator_set_var(nav, name, value);
    nv::navigator_page* page = nv::navigator_find_page(nav, "profi_systel_keys");
    ASSERT_TRUE(page);
    // Without a layout the telephone is left out.
    nv::navigator_page_print_pdf(page, doc.get());
    nv::navigator_set_var(nav, "print_keys_layout_8", "1");
    // The same document takes both calls, and the producer begins its own pages. Finding the label
    // once shows that only this call printed it.
    nv::navigator_page_print_pdf(page, doc.get());
    finish();
    const auto w = words_named("Printed");
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0].page, 2);
}

TEST(KeyPrintLayouts, DefaultsByPhoneType) {
    key_print_layouts_init();
    EXPECT_NEAR(key_print_layout_get(0).label_height, 10.84, 1e-9);
    EXPECT_EQ(key_print_layout_get(6).levels, 1);
    EXPECT_EQ(key_print_layout_get(6).keys, 10);
    EXPECT_EQ(key_print_layout_get(8).keys, 0);
    // With no unit given, neither 255 nor -1 selects a layout, so the third argument comes back as
    // the fallback.
    EXPECT_EQ(key_print_default_layout(nullptr, 255, 2), 2);
    EXPECT_EQ(key_print_default_layout(nullptr, -1, 3), 3);
}

}  // namespace

namespace {

TEST_F(KeyPrint, ShiftLevelFollowsTheOwnersKeysPerLevel) {
    cfg_pool* pool = sim.pool();
    key_label_write(pool, 40, 12, 8, {"Twelve", "000000", "ffffff"}, false);
    key_label_write(pool, 40, 10, 8, {"Ten", "000000", "ffffff"}, false);
    nv::pdf_begin_page(*doc, 210, 297);
    key_print_state state;
    // With 12 keys a level, the ten labels of layout 0 show keys 0 to 9 and, as shift keys, 12 to
    // 21. Keys 10 and 11 fall between the two ranges; at 10 a level, key 10 would be printed.
    key_print_block(*doc, pool, "T", state, 40, 8, 12, 0, 0, 0, 10, false);
    nv::pdf_end_page(*doc);
    finish();
    EXPECT_EQ(words_named("Twelve").size(), 1u) << "key 0's shift key is key 12";
    EXPECT_EQ(words_named("Ten").size(), 0u);
}

// Does without the fixture, because the rights have to be set before the session starts. The user
// is given extension 11, while port 8 belongs to 13.
TEST(KeyPrintPersonal, OnlyTheUsersOwnTelephonesArePrinted) {
    nv::pdf_set_afm_folder(NV_AFM_DIR);
    page_sim sim{"simple_pbx", "anna", false};
    sim.account()->rights.set("pk", "1");
    sim.account()->rights.set("phone", "#11#");
    sim.start();
    key_label_write(sim.pool(), 40, 0, 8, {"Foreign", "000000", "ffffff"}, false);
    // Every print setting is present, so a missing label comes from ownership and not from an
    // incomplete choice.
    for (const char* name : {"print_keys_8", "print_keys_layout_8", "print_keys_frame_8", "print_keys_font_8"})
        nv::navigator_set_var(sim.nav(), name, "1");
    nv::navigator_set_var(sim.nav(), "print_keys_fontsize_8", "10");
    nv::navigator_page* page = nv::navigator_find_page(sim.nav(), "personal_systel_keys");
    ASSERT_TRUE(page);
    auto doc = nv::pdf_doc_new(nullptr);
    nv::pdf_set_unit(*doc, nv::pdf_unit_mm);
    nv::navigator_page_print_pdf(page, doc.get());
    nv::pdf_finish(*doc);
    pdf_file file;
    file.write(*doc);
    EXPECT_TRUE(file.check());
    EXPECT_EQ(file.text().find("Foreign"), std::string::npos);
}

}  // namespace
