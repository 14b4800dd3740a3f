// Factory defaults: values per mode, only-missing keeps what is there, and
// blank defaults with clear_marks leave nothing to send.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/cfgpages/tests/page_services_fixture.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_defaults.h"
#include "server/pbxmodel/tests/golden_test_support.h"
#include "server/pbxmodel/tests/pbx_hw_test_support.h"

namespace {

// Runs pbx_set_defaults on a few hand-made pools and compares what the pools hold before and
// after. model_pools builds the pools with their features already set, because features and counts
// decide which elements the defaults write. values turns a pool into sorted text lines, so two
// states compare as plain vectors. Change marks are not part of those lines, so the tests ask
// cfgp_is_changed for them separately.
struct PbxDefaults : PbxHardware {
    page_services_scope pages;
};

// One line per element: module, element and index joined by dots, then the data bytes in decimal,
// so byte 1 at 0, 10, 0 gives "0.10.0: 1". An element of length 0 still gives a line, which keeps
// empty and missing apart.
std::vector<std::string> values(const cfg_pool* pool) {
    std::vector<std::string> out;
    cfgp_const_iter it(pool);
    while (const cfg_data* e = it.next()) {
        std::string line =
            std::to_string(e->module) + "." + std::to_string(e->element) + "." + std::to_string(e->index) + ":";
        for (int i = 0; i < e->length; ++i)
            (line += ' ') += std::to_string(e->data()[i]);
        out.push_back(line);
    }
    // Sorting as text puts "10." before "2."; the order only has to be the same for equal pools,
    // whatever order the iterator delivers.
    std::sort(out.begin(), out.end());
    return out;
}

// Pools of models of the family, old and new numbering.
std::vector<pool_ptr> model_pools() {
    std::vector<pool_ptr> out;
    for (auto [code, version] : {std::pair{"M760", 47}, std::pair{"M760", 70}, std::pair{"M740", 62}}) {
        pool_ptr p = make_pool(code, version);
        pbx_set_features(p.get());
        out.push_back(std::move(p));
    }
    out.push_back(pool_with_slots({63, 48, 32}, 70));
    pbx_set_features(out.back().get());
    return out;
}

TEST_F(PbxDefaults, NormalValues) {
    for (pool_ptr& p : model_pools()) {
        pbx_set_defaults(p.get(), 0, 0, 0);
        uint8_t b = 0;
        EXPECT_EQ(cfgp_get_byte(p.get(), 0, 10, 0, b, 9), 1);
        EXPECT_EQ(b, 1);
        std::string s;
        cfgp_get_string(p.get(), 3, 6, 0, s);
        EXPECT_EQ(s, "EUR");
        uint16_t w = 0;
        cfgp_get_word(p.get(), 2, 4, 0, w, 0);
        EXPECT_EQ(w, 600);
        EXPECT_TRUE(cfgp_is_changed(p.get()));
        // A second run writes the same values.
        const auto once = values(p.get());
        pbx_set_defaults(p.get(), 0, 0, 0);
        EXPECT_EQ(values(p.get()), once) << p->model_code << " " << int(p->version);
    }
}

TEST_F(PbxDefaults, OnlyMissingKeepsEveryValue) {
    for (pool_ptr& p : model_pools()) {
        // A full run first, so the only-missing runs below meet a pool that already has its
        // defaults.
        pbx_set_defaults(p.get(), 0, 0, 0);
        // Values a PBX would have sent, different from the defaults.
        cfgp_set_byte(p.get(), 0, 10, 0, 7, 0);
        cfgp_set_string(p.get(), 3, 6, 0, "CHF", 0);
        cfgp_set_string(p.get(), 15, 0, 0, "Zentrale", 0);
        cfgp_set_word(p.get(), 2, 4, 0, 99, 0);
        const auto before = values(p.get());
        // The first flag asks for only-missing; the two runs set the other flags both on and both
        // off. Comparing the whole pool also catches an element that was added.
        pbx_set_defaults(p.get(), 1, 1, 1);
        EXPECT_EQ(values(p.get()), before) << p->model_code << " " << int(p->version);
        pbx_set_defaults(p.get(), 1, 0, 0);
        EXPECT_EQ(values(p.get()), before) << p->model_code << " " << int(p->version);
    }
}

TEST_F(PbxDefaults, BlankWithClearMarksHasNothingToSend) {
    for (pool_ptr& p : model_pools()) {
        cfgp_clear_elements(p.get());
        pbx_set_defaults(p.get(), 0, 1, 1);
        // Without this count an empty pool would pass the check for marks too.
        EXPECT_GT(cfgp_element_count(p.get()), 100);
        EXPECT_FALSE(cfgp_is_changed(p.get())) << p->model_code << " " << int(p->version);
        // Starts at 9 so that the expected 0 must come from the read.
        uint8_t b = 9;
        cfgp_get_byte(p.get(), 0, 10, 0, b, 9);
        EXPECT_EQ(b, 0);
    }
}

TEST_F(PbxDefaults, FeaturesDecideWhatIsWritten) {
    for (pool_ptr& p : model_pools()) {
        // Emptied first, so an element found below was written by this run.
        cfgp_clear_elements(p.get());
        pbx_set_defaults(p.get(), 0, 0, 0);
        // The feature alone is not enough: with a count of 0 the element must be absent.
        EXPECT_EQ(cfgp_find(p.get(), 0, 80, 0) != nullptr,
                  pbx_feature(p.get(), "tam") && pbx_count(p.get(), "#tam") > 0);
        EXPECT_EQ(cfgp_find(p.get(), 0, 71, 6) != nullptr, pbx_feature(p.get(), "vio") != 0);
        EXPECT_EQ(cfgp_find(p.get(), 0, 14, 0) != nullptr,
                  pbx_feature(p.get(), "acl") && pbx_count(p.get(), "#acl") > 0);
    }
}

// Golden default pools of the family's models. The holiday years follow the
// current date and are left out.
TEST_F(PbxDefaults, GoldenPools) {
    for (pool_ptr& p : model_pools()) {
        cfgp_clear_elements(p.get());
        pbx_set_defaults(p.get(), 0, 0, 0);
        cfgp_remove_element(p.get(), 0, 1, 12);
        cfgp_remove_element(p.get(), 0, 1, 13);
        std::string text;
        for (const std::string& line : values(p.get()))
            text += line + "\n";
        // M760 occurs with two versions, so the model code alone would not give each pool its own
        // golden file.
        const std::string name = std::string("defaults_") + p->model_code + "_" + std::to_string(p->version) + "_" +
                                 std::to_string(p->slot_modules[0]) + ".txt";
        ASSERT_NO_FATAL_FAILURE(expect_golden(name, text, name));
    }
}

}  // namespace
