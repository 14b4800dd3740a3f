/*
 * Writes a small language file into a temporary directory named after the process id, loads it as
 * the PBX text table, and checks lookups while the table is loaded, after its release, and for a
 * language that has no file.
 */
#include "server/pbxmodel/pbx_texts.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "server/pbxmodel/pbx_info.h"

namespace {

// A two-byte length, high byte first, then the characters: "Slot" is written as 0, 4 and its four
// letters.
void put_text(std::ofstream& out, const std::string& s) {
    out.put(static_cast<char>(s.size() >> 8)).put(static_cast<char>(s.size() & 0xFF)) << s;
}

TEST(PbxTexts, InitLoadsThePbxTableForTheLanguage) {
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / ("pbx_texts_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    {
        // The enclosing block closes the stream, so the file is complete before the init reads it.
        std::ofstream out(dir / "pbx_t1.lng", std::ios::binary);
        out.put(0).put(2);
        put_text(out, "menu_hw");
        put_text(out, "Hardware");
        put_text(out, "text_slot");
        put_text(out, "Slot");
    }
    fs::path old = fs::current_path();
    // The init is given just "t1", so the file must lie in the working directory during the call.
    fs::current_path(dir);
    pbx_features_init("t1");
    fs::current_path(old);
    EXPECT_STREQ(pbx_text("menu_hw"), "Hardware");
    EXPECT_STREQ(pbx_text("text_slot"), "Slot");
    EXPECT_STREQ(pbx_text("text_missing"), "text_missing");
    ASSERT_NE(pbx_text_table(), nullptr);
    pbx_features_exit();
    EXPECT_EQ(pbx_text_table(), nullptr);
    EXPECT_STREQ(pbx_text("menu_hw"), "menu_hw");
    // A language without a file: an empty table, keys shown as they are.
    pbx_features_init("none");
    EXPECT_NE(pbx_text_table(), nullptr);
    EXPECT_STREQ(pbx_text("menu_hw"), "menu_hw");
    pbx_features_exit();
    fs::remove_all(dir);
}

}  // namespace
