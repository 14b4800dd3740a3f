/*
 * Checks the static model tables and the lookups that read them: table sizes and value ranges,
 * rows opened by the legacy and extended switches, brands and names, firmware versions and labels,
 * and model compatibility. The lookups depend on a global variant state, so a test sets the
 * variant it needs before it queries by code, id or brand. The fixture puts the default variant
 * back afterwards, which keeps one test from changing the results of the next. The row totals are
 * exact, so adding or removing a table row means adapting the numbers here.
 */
#include "server/pbxmodel/pbx_models.h"

#include <gtest/gtest.h>

#include "server/pbxmodel/tests/pbx_test_support.h"

#include <cstring>
#include <set>
#include <string>

namespace {

// Restores the default variant after each test.
class PbxModels : public ::testing::Test {
protected:
    void TearDown() override { pbx_variant_set(pbx_variant_state{}); }
    void set(int oem, int test, int legacy, int extended) { set_variant(oem, test, legacy, extended); }
};

TEST_F(PbxModels, TablesKeepTheirShape) {
    int rows = 0, legacy = 0, extended = 0;
    // Filled by the first loop and then used as the reference for the name and firmware tables, so
    // the model table has to be walked first.
    std::set<uint32_t> ids;
    for (const pbx_model_entry* r = pbx_model_table; r->code; ++r, ++rows) {
        EXPECT_LE(std::strlen(r->code), 8u) << r->code;
        EXPECT_GE(r->model_id, 1u);
        EXPECT_LE(r->model_id, 301u);
        // The insert reports false for an id already in the set, which makes this the check that
        // no id occurs twice.
        EXPECT_TRUE(ids.insert(r->model_id).second) << "duplicate id " << r->model_id;
        EXPECT_TRUE(std::set<uint32_t>({1, 2, 3, 4, 10, 20}).count(r->family_id));
        EXPECT_TRUE(std::set<uint32_t>({1, 2, 4, 8, 16}).count(r->brand));
        // A family without an image would give null, so a new family needs its image row as well.
        EXPECT_NE(pbx_info_family_image(static_cast<int>(r->family_id)), nullptr);
        legacy += r->legacy != 0;
        extended += r->extended_edition != 0;
    }
    EXPECT_EQ(rows, PBX_MODEL_ROWS);
    EXPECT_EQ(rows, 68);
    EXPECT_EQ(legacy, 12);
    EXPECT_EQ(extended, 1);

    int names = 0, hidden = 0;
    std::set<uint32_t> named;
    for (const pbx_model_name_entry* r = pbx_info_model_names(); r->model_id != PBX_MODEL_END; ++r, ++names) {
        EXPECT_TRUE(ids.count(r->model_id)) << r->model_id;
        EXPECT_NE(r->name, nullptr);
        named.insert(r->model_id);
        hidden += r->hidden != 0;
    }
    EXPECT_EQ(names, 66);
    EXPECT_EQ(hidden, 3);
    // 68 ids less 66 named ones leaves two models without a name. As there are also 66 name rows,
    // no model is named twice.
    EXPECT_EQ(ids.size() - named.size(), 2u);

    int images = 0;
    for (const pbx_family_image_entry* r = pbx_family_image_table; r->family_id; ++r, ++images)
        EXPECT_EQ(std::string(r->image).rfind("/images/", 0), 0u);
    EXPECT_EQ(images, 6);

    int firmware = 0, fw_hidden = 0;
    std::set<uint32_t> versions;
    // This table ends with PBX_MODEL_END in the model id, as the name table does, while the model
    // table ends with a null code and the image table with family 0.
    for (const pbx_firmware_entry* r = pbx_info_firmware_table(); r->model_id != PBX_MODEL_END; ++r, ++firmware) {
        EXPECT_TRUE(ids.count(r->model_id)) << r->model_id;
        EXPECT_LE(std::strlen(r->label), 8u);
        EXPECT_GE(r->version, 31u);
        EXPECT_LE(r->version, 70u);
        EXPECT_LE(r->sub_revision, 2u);
        versions.insert(r->version);
        fw_hidden += r->hidden != 0;
    }
    EXPECT_EQ(firmware, 251);
    EXPECT_EQ(fw_hidden, 52);
    // Both limits of the range checked in the loop really occur, so the range is tight.
    EXPECT_TRUE(versions.count(31) && versions.count(70));
}

// Every model id the derivation switches on is a row of the code table and
// has firmware under its own brand.
TEST_F(PbxModels, EveryModelOfTheSwitchesExists) {
    set(255, 1, 1, 1);
    // Runs with the legacy and extended switches on, because ids such as 10, 207 and 301 cannot be
    // looked up otherwise.
    const int ids[] = {1,   2,   3,   4,   5,   7,   8,   9,   10,  11,  12,  13,  14,  16,  17,  18,  19,
                       20,  21,  22,  23,  24,  25,  26,  27,  30,  31,  32,  33,  34,  35,  36,  37,  38,
                       41,  42,  43,  44,  50,  51,  52,  60,  61,  101, 102, 103, 150, 201, 202, 203, 204,
                       205, 206, 207, 208, 209, 210, 211, 212, 213, 214, 215, 220, 221, 222, 223, 301};
    for (int id : ids) {
        const char* code = pbx_info_model_code(id);
        ASSERT_NE(code, nullptr) << id;
        EXPECT_EQ(pbx_info_model_id(code), id);
        int brand = pbx_info_model_brand(id);
        // A result of 0 here, or 255 from the oldest version, is what a lookup without a matching
        // row gives. Hidden rows are included because a model such as 50 has no visible ones.
        EXPECT_GT(pbx_info_latest_pool_version(brand, id, 1), 0) << id;
        EXPECT_LT(pbx_info_oldest_pool_version(brand, id), 255) << id;
    }
}

// The code lookup gives -1 for a row whose switch is off. M580R depends on the extended switch
// alone: legacy 1 does not open it.
TEST_F(PbxModels, LegacyAndEditionRowsFollowTheirSwitch) {
    struct Case {
        const char* code;
        int legacy, extended, expected;
    } cases[] = {
        {"M510", 0, 0, -1},  {"M510", 1, 0, 10},   {"PV510", 0, 1, -1}, {"PV510", 2, 0, 207},
        {"M580R", 0, 0, -1}, {"M580R", 0, 1, 301}, {"M580R", 1, 0, -1}, {"M760", 0, 0, 1},
    };
    for (const Case& c : cases) {
        set(1, 0, c.legacy, c.extended);
        EXPECT_EQ(pbx_info_model_id(c.code), c.expected) << c.code << " legacy " << c.legacy;
        // For a refused code the id lookup gives -1, and turning -1 back into a code must give
        // null. For an accepted code the expected id must lead to a code.
        int id = c.expected < 0 ? pbx_info_model_id(c.code) : c.expected;
        EXPECT_EQ(pbx_info_model_code(id) != nullptr, c.expected >= 0);
    }
    set(1, 0, 0, 0);
    EXPECT_EQ(legacy_switch(), 0);
    EXPECT_EQ(pbx_info_model_family(10), -1);
    EXPECT_EQ(pbx_info_model_brand(10), -1);
    set(1, 0, 2, 0);
    EXPECT_EQ(legacy_switch(), 2);
    // Legacy value 2 opens model 10 just as value 1 does in the table above, so the row asks for a
    // nonzero switch and not for one value.
    EXPECT_EQ(pbx_info_model_family(10), 2);
    EXPECT_EQ(pbx_info_model_brand(207), static_cast<int>(PBX_BRAND_PRAVEL));
    EXPECT_EQ(pbx_info_model_id(nullptr), -1);
    EXPECT_EQ(pbx_info_model_id("m760"), -1);   // case-sensitive
    EXPECT_EQ(pbx_info_model_id("M760 "), -1);  // whole string
}

TEST_F(PbxModels, BrandsAndNames) {
    EXPECT_EQ(pbx_info_first_model_of_brand(PBX_BRAND_OWN), 1);
    EXPECT_EQ(pbx_info_first_model_of_brand(PBX_BRAND_KELVO), 208);
    EXPECT_EQ(pbx_info_first_model_of_brand(PBX_BRAND_TESSARO), 101);
    EXPECT_EQ(pbx_info_first_model_of_brand(3), 1);  // no such brand: first row
    EXPECT_EQ(pbx_info_first_model_of_brand(255), 1);
    EXPECT_STREQ(pbx_info_model_name(PBX_BRAND_KELVO, 208), "Kelvo 760");
    // Brand 255 matches rows of every brand, while the next line shows that a wrong single brand
    // finds nothing.
    EXPECT_STREQ(pbx_info_model_name(255, 208), "Kelvo 760");
    EXPECT_EQ(pbx_info_model_name(PBX_BRAND_OWN, 208), nullptr);
    EXPECT_STREQ(pbx_info_model_name(PBX_BRAND_OWN, 60), "M970 Net");  // hidden rows count here
    EXPECT_EQ(pbx_info_model_name(255, 40), nullptr);
    EXPECT_EQ(pbx_info_family_image(5), nullptr);
    EXPECT_STREQ(pbx_info_family_image(20), "/images/family_oem.gif");
}

// Outside test mode the search passes over the hidden row 220 and gives 221; in test mode it gives
// 220.
TEST_F(PbxModels, HiddenNameRowsCountOnlyInTestModeForTheFirstModel) {
    // The first Luxet row (model 220) is hidden.
    EXPECT_EQ(pbx_info_first_model_of_brand(PBX_BRAND_LUXET), 221);
    set(255, 1, 0, 0);
    EXPECT_EQ(pbx_info_first_model_of_brand(PBX_BRAND_LUXET), 220);
    EXPECT_EQ(pbx_info_first_model_of_brand(255), 1);
}

// The sub-revision belongs to the newest version found and is not the highest of all rows: model 1
// gives 67 with 1, but once 7.00 is included it gives 70 with 0.
TEST_F(PbxModels, FirmwareVersions) {
    struct Case {
        int brand, model, hidden, test;
        int latest, sub, oldest;
    } cases[] = {
        {1, 1, 0, 0, 67, 1, 40},                             // newest visible release 6.70a
        {1, 1, 1, 0, 70, 0, 40},                             // pre-release 7.00 included
        {1, 9, 0, 0, 67, 0, 49},                             // all newest rows hidden: newest visible one
        {1, 9, 0, 1, 70, 0, 49},                             // test mode sees them
        {1, 9, 1, 0, 70, 0, 49},   {1, 4, 0, 0, 67, 0, 45},  // hidden 67 sub-revision 2 stays hidden
        {1, 4, 1, 0, 67, 2, 45},   {255, 208, 0, 0, 67, 0, 44},
        {4, 208, 0, 0, 67, 0, 44}, {1, 208, 0, 0, 0, 0, 255},  // brand mismatch
        {1, 999, 0, 0, 0, 0, 255},                             // unknown model
        {1, 50, 0, 0, 0, 0, 48},                               // laboratory unit: only hidden rows
        {1, 50, 1, 0, 70, 0, 48},
    };
    // Either the hidden argument or test mode brings the hidden rows in, as model 9 gives 70 both
    // ways. A search without a match gives 0, 0 and 255.
    for (const Case& c : cases) {
        set(c.test ? 255 : 1, c.test, 0, 0);
        EXPECT_EQ(pbx_info_latest_pool_version(c.brand, c.model, c.hidden), c.latest) << c.model;
        EXPECT_EQ(pbx_info_latest_subrevision(c.brand, c.model, c.hidden), c.sub) << c.model;
        // The oldest version takes no hidden argument and counts hidden rows too: model 50 gives
        // 48 even where its latest version is 0.
        EXPECT_EQ(pbx_info_oldest_pool_version(c.brand, c.model), c.oldest) << c.model;
    }
}

TEST_F(PbxModels, FirmwareLabels) {
    EXPECT_STREQ(pbx_info_firmware_label(1, 1, 48, 1), "4.80a");
    EXPECT_STREQ(pbx_info_firmware_label(1, 1, 48, 255), "4.80");  // first row of the version
    EXPECT_STREQ(pbx_info_firmware_label(255, 1, 70, 0), "7.00");  // hidden rows count
    // A missing row gives the text "?" and not null, here for an unknown sub-revision and below
    // for a brand that does not fit the model.
    EXPECT_STREQ(pbx_info_firmware_label(1, 1, 48, 2), "?");
    EXPECT_STREQ(pbx_info_firmware_label(4, 1, 48, 0), "?");
    // The label has to come from the row, as it cannot be worked out from the version: 48 reads
    // "4.80" for model 1 but "1.21" here.
    EXPECT_STREQ(pbx_info_firmware_label(8, 102, 48, 0), "1.21");
}

TEST_F(PbxModels, Compatibility) {
    // Collects the models that a accepts. The range up to 310 reaches past the highest id, 301,
    // and a itself is left out because equal ids are compatible anyway.
    auto accepted = [](int a) {
        std::set<int> out;
        for (int b = 0; b <= 310; ++b)
            if (b != a && pbx_info_models_compatible(a, b))
                out.insert(b);
        return out;
    };
    EXPECT_EQ(accepted(1), (std::set<int>{2, 3, 4, 5}));
    EXPECT_EQ(accepted(2), (std::set<int>{3, 4, 5}));
    EXPECT_EQ(accepted(3), (std::set<int>{2, 4, 5}));
    EXPECT_EQ(accepted(4), (std::set<int>{2, 3, 5}));
    EXPECT_EQ(accepted(5), (std::set<int>{2, 3, 4}));
    EXPECT_EQ(accepted(8), (std::set<int>{7, 9}));
    EXPECT_EQ(accepted(20), (std::set<int>{21, 22, 23, 24, 25, 26, 27}));
    EXPECT_EQ(accepted(203), (std::set<int>{202}));
    EXPECT_EQ(accepted(210), (std::set<int>{208, 209, 211, 212}));
    EXPECT_EQ(accepted(214), (std::set<int>{215}));
    EXPECT_EQ(accepted(6), (std::set<int>{}));
    EXPECT_EQ(accepted(213), (std::set<int>{}));
    // Compatibility has a direction: model 1 accepts 2 to 5, yet none of those accepts 1. Callers
    // must keep the order of the two arguments.
    EXPECT_EQ(pbx_info_models_compatible(2, 1), 0);
    EXPECT_EQ(pbx_info_models_compatible(42, 42), 1);
    // Equal ids are accepted even when they name no model.
    EXPECT_EQ(pbx_info_models_compatible(-1, -1), 1);
}

}  // namespace
