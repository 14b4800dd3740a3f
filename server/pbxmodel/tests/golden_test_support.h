// Comparison of a test's text with its golden file below tests/golden.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

// Expects `text` to be the content of golden/<file> (`label` names the case
// in a failure). With NV_UPDATE_GOLDEN set, `text` is written to the file
// instead. A missing file is a fatal failure: call it under
// ASSERT_NO_FATAL_FAILURE to stop the test there.
inline void expect_golden(const std::string& file, const std::string& text, const std::string& label) {
    const std::string path = std::string(NV_SOURCE_DIR) + "/server/pbxmodel/tests/golden/" + file;
    if (std::getenv("NV_UPDATE_GOLDEN") != nullptr) {
        std::ofstream(path) << text;
        return;
    }
    std::ifstream in(path);
    ASSERT_TRUE(in) << path << " (set NV_UPDATE_GOLDEN=1 to write it)";
    std::stringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(text, expected.str()) << label;
}
