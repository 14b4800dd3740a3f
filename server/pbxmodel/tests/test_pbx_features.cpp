/*
 * Checks the features and counts that pbx_set_features derives from a pool's model code, format
 * version, sub-revision and variant, and in a few cases from elements stored in the pool. The
 * table tests set the variant, build a pool, derive it and look up one value by name for each row.
 * The last test writes the whole derived state as text and compares it with stored golden files,
 * which also catches changes in values that no row names. The variant and the feature tables
 * belong to no pool, so the fixture puts them back after each test.
 */
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "platform/sfl/sfl_console.h"
#include "server/core/prop_list.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/tests/golden_test_support.h"
#include "server/pbxmodel/tests/pbx_test_support.h"

namespace {

// Gives every test the same start: OEM 1 with the other variant settings off. Tests are free to
// change the variant, as TearDown resets it even after a failed assertion.
class PbxFeatures : public ::testing::Test {
protected:
    void SetUp() override {
        // Swallows the console output, because the derivation writes a line for each pool.
        sfl_console_redirect([](std::string_view) {});
        set_variant(1, 0, 0, 0);
        pbx_features_init("xx");
    }
    void TearDown() override {
        sfl_console_redirect({});
        // The variant goes back to its default before the tables are set up again, so nothing of
        // the last case's variant stays in them when they are released.
        pbx_variant_set(pbx_variant_state{});
        pbx_features_init("xx");
        pbx_features_exit();
    }
};

// Rows may leave out trailing members, which then take the defaults. {"M760", 47, 0} means OEM 1,
// no test mode, legacy on; {"M760", 42, 0, 255, 1} means OEM 255 in test mode. Note that legacy is
// 1 here but 0 in SetUp.
struct Fixture {
    const char* code;
    int version, sub;
    int oem = 1, test = 0, legacy = 1, extended = 0;
};

// The order matters: the variant is set first, because both the tables and the derivation follow
// it. It stays in force after the return, until the next call or TearDown.
pool_ptr derive(const Fixture& f) {
    set_variant(f.oem, f.test, f.legacy, f.extended);
    pbx_features_init("xx");
    pool_ptr pool = make_pool(f.code, f.version, f.sub);
    pbx_set_features(pool.get());
    return pool;
}

TEST_F(PbxFeatures, ValuesByVersionSubRevisionAndVariant) {
    // Where a value changes with the format, rows stand on both sides of the step: "#mps" is 0 at
    // 47 and 48 at 48, and "tfe_adapt" is 0 at 45.0 and 1 at 45.1. Moving a threshold by one then
    // fails one row of the pair.
    struct Case {
        Fixture pool;
        char dict;  // 'F' feature, 'C' count
        const char* name;
        int expected;
    } cases[] = {
        {{"M760", 47, 0}, 'C', "#pb", 1000},
        {{"M760", 47, 0}, 'C', "extn_name_length", 11},
        {{"M760", 48, 0}, 'C', "extn_name_length", 12},
        {{"M760", 47, 0}, 'C', "#mps", 0},
        {{"M760", 48, 0}, 'C', "#mps", 48},
        {{"M760", 43, 0}, 'C', "#pb", 300},
        {{"M760", 44, 0}, 'C', "#pb", 800},
        {{"M760", 39, 0}, 'C', "#lcr_profiles_in_zone", 3},
        {{"M760", 40, 0}, 'C', "#lcr_profiles_in_zone", 4},
        // sub-revision thresholds
        {{"M760", 45, 0}, 'F', "tfe_adapt", 0},
        {{"M760", 45, 1}, 'F', "tfe_adapt", 1},
        {{"M760", 46, 1}, 'F', "cf_fidelio", 0},
        {{"M760", 46, 2}, 'F', "cf_fidelio", 1},
        {{"M760", 48, 0}, 'F', "line_9", 0},
        {{"M760", 48, 1}, 'F', "line_9", 1},
        {{"M760", 49, 0}, 'C', "#vio_ctl_opts", 2},
        {{"M760", 49, 1}, 'C', "#vio_ctl_opts", 3},
        {{"M760", 51, 1}, 'C', "#vio_ctl_opts", 5},
        {{"M760", 61, 0}, 'F', "kt36", 0},
        {{"M760", 61, 1}, 'F', "kt36", 1},
        {{"M760", 61, 1}, 'C', "lcr_prefix_l", 15},
        // format 50 rules
        {{"M760", 50, 0}, 'F', "remote_srv_extn", 0},
        {{"M760", 50, 1}, 'F', "remote_srv_extn", 1},
        {{"M760", 51, 1}, 'F', "remote_srv_extn", 0},
        {{"M760", 67, 0}, 'F', "remote_srv_extn", 0},
        {{"M760", 67, 1}, 'F', "remote_srv_extn", 1},
        {{"M760", 50, 0}, 'F', "kt36", 1},
        {{"M760", 51, 0}, 'F', "kt24", 0},
        // switched off again by later formats
        {{"M760", 43, 0}, 'F', "dekade", 1},
        {{"M760", 44, 0}, 'F', "dekade", 0},
        {{"M760", 54, 0}, 'F', "funkzelle", 1},
        {{"M760", 55, 0}, 'F', "funkzelle", 0},
        {{"M760", 66, 0}, 'F', "cost_del", 1},
        {{"M760", 67, 0}, 'F', "cost_del", 0},
        {{"M760", 48, 0}, 'F', "national_number", 1},
        {{"M760", 49, 0}, 'F', "national_number", 0},
        {{"M760", 41, 0}, 'F', "valid_timer_0e", 0},
        {{"M760", 48, 0}, 'F', "valid_timer_0e", 1},
        // OEM variant 4
        {{"KV760", 55, 0, 4}, 'F', "lcr_xxl", 0},
        {{"KV760", 55, 0, 4}, 'F', "vio", 0},
        {{"KV760", 55, 0, 1}, 'F', "vio", 1},
        {{"KV760", 47, 0, 4}, 'F', "msn_ac_prefix", 0},
        {{"KV760", 48, 0, 4}, 'F', "msn_ac_prefix", 1},
        // test mode
        {{"M760", 42, 0, 255, 1}, 'F', "bill_remote", 0},
        {{"M760", 43, 0, 255, 1}, 'F', "bill_remote", 1},
        {{"M760", 43, 0}, 'F', "bill_remote", 0},
        {{"M760", 66, 0, 255, 1}, 'C', "#io_malfunction", 6},
        {{"M760", 67, 0, 255, 1}, 'C', "#io_malfunction", 8},
        {{"M760", 67, 0}, 'C', "#io_malfunction", 7},
        // second model switch
        {{"M760", 47, 0}, 'C', "#port", 76},
        {{"M760", 48, 0}, 'C', "#port", 92},
        {{"KV780", 48, 0}, 'C', "#port", 92},
        {{"M760", 47, 0}, 'F', "am", 0},
        {{"M760", 48, 0}, 'F', "am", 1},
        {{"M760", 66, 0}, 'C', "#dect_station", 2},
        {{"M760", 67, 0}, 'C', "#dect_station", 4},
        {{"M760", 55, 0}, 'F', "legacy_buttons", 1},
        {{"M770", 55, 0}, 'F', "legacy_buttons", 0},
        {{"M760", 55, 0}, 'C', "baby_slot", 4},
        {{"M770", 55, 0}, 'C', "baby_slot", 8},
        {{"M510", 33, 0}, 'F', "hw", 0},
        {{"M510", 33, 0}, 'C', "#lines", 12},
        {{"M510", 33, 0}, 'C', "#keybox", 0},
        {{"M310", 47, 0}, 'C', "#port", 4},
        {{"M310", 48, 0}, 'C', "#port", 8},
        {{"X999", 48, 0}, 'C', "#port", 0},
    };
    // Each row sets its own variant and pool, so rows can be added or moved freely.
    for (const Case& c : cases) {
        pool_ptr pool = derive(c.pool);
        int got = c.dict == 'F' ? pbx_feature(pool.get(), c.name) : pbx_count(pool.get(), c.name);
        EXPECT_EQ(got, c.expected) << c.pool.code << " " << c.pool.version << "." << c.pool.sub << " oem " << c.pool.oem
                                   << " " << c.name;
    }
}

TEST_F(PbxFeatures, TextsOfTheCountDictionary) {
    // The count dictionary holds texts as well as numbers. OEM 4 replaces the name of the
    // answering module, while the first pool keeps the text of the variant it was derived under.
    pool_ptr own = derive({"M760", 55, 0});
    EXPECT_STREQ(pbx_count_text(own.get(), "ais_name"), "AIS");
    EXPECT_STREQ(pbx_count_text(own.get(), "dect_name"), "DECT 52");
    pool_ptr partner = derive({"KV760", 55, 0, 4});
    EXPECT_STREQ(pbx_count_text(partner.get(), "ais_name"), "Modulo Risponditore");
}

TEST_F(PbxFeatures, GroupsThatReadThePool) {
    // Null and -1 mean that the element is not written at all, which is a case of its own: without
    // a firmware text "reset_bug" stays 0, and without the mode byte "line_9" does.
    struct Case {
        const char* code;
        int version, sub;
        const char* firmware;  // (19, 0, 0), or null
        int mode_byte;         // (1, 3, 0), or -1
        const char* name;
        int expected;
    } cases[] = {
        {"TS200", 48, 0, "1.21", -1, "reset_bug", 1}, {"TS300", 49, 0, "V1.20b", -1, "reset_bug", 1},
        {"TS200", 49, 0, "1.30", -1, "reset_bug", 0}, {"TS200", 49, 0, nullptr, -1, "reset_bug", 0},
        {"TS150", 49, 0, "1.21", -1, "reset_bug", 0}, {"M356", 50, 1, nullptr, 6, "ptmp_only", 0},
        {"M356", 50, 0, nullptr, 6, "ptmp_only", 1},  {"M356", 50, 1, nullptr, 5, "ptmp_only", 1},
        {"M354", 50, 1, nullptr, 6, "ptmp_only", 1},  {"M362", 45, 0, nullptr, 1, "line_9", 1},
        {"M362", 45, 0, nullptr, 0, "line_9", 0},     {"M362", 45, 0, nullptr, -1, "line_9", 0},
        {"M350", 45, 0, nullptr, 1, "line_9", 0},
    };
    // For "ptmp_only" only the M356 row with 50.1 and mode byte 6 gives 0. The other rows change
    // the sub-revision, the byte or the model, one at a time, and each gives 1. For "reset_bug"
    // the text may carry a leading V and a trailing letter, as in "V1.20b".
    for (const Case& c : cases) {
        set_variant(1, 0, 0, 0);
        pool_ptr pool = make_pool(c.code, c.version, c.sub);
        if (c.firmware)
            cfgp_set_string(pool.get(), 19, 0, 0, c.firmware, 0);
        if (c.mode_byte >= 0)
            cfgp_set_byte(pool.get(), 1, 3, 0, static_cast<uint8_t>(c.mode_byte), 0);
        // Reads both elements while deriving, so they have to be in the pool by now.
        pbx_set_features(pool.get());
        EXPECT_EQ(pbx_feature(pool.get(), c.name), c.expected) << c.code << " " << c.name;
    }
}

// ---- golden dumps

std::string dump(const cfg_pool* pool) {
    // The output has a fixed layout because it is compared as text. Any change to it means that
    // all golden files have to be written again.
    std::ostringstream out;
    // The pool must have been derived: without a block this is null, and the next statement reads
    // through it.
    const pbx_info_block* b = pbx_info_get(pool);
    out << "model_id " << b->model_id << "\nfamily_id " << b->family_id << "\nbrand " << b->brand << "\nmodel_name "
        << (b->model_name ? b->model_name : "(none)") << "\nfirst_extension " << b->first_extension
        << "\nextension_count " << b->extension_count << "\nnumber_offset " << b->number_offset << "\nmodule_count "
        << pool->module_count << "\nslot_modules";
    for (int s = 0; s < PBX_SLOTS; ++s)
        out << ' ' << pool->slot_modules[s];
    for (int s = 0; s < PBX_SLOTS; ++s) {
        out << "\nslot " << s << " flags " << int(b->slot_flags[s]) << " list";
        // A null list is printed as "fixed". Other lists are printed up to their end mark 0xFFFF,
        // which is not shown itself.
        if (!b->slot_module_lists[s])
            out << " fixed";
        else
            for (const uint16_t* l = b->slot_module_lists[s]; *l != 0xFFFF; ++l)
                out << ' ' << *l;
    }
    out << "\nrows";
    // A hidden row gets a minus sign after its slot, so a hidden row without a slot reads "255-".
    for (int r = 0; r < PBX_SLOTS; ++r)
        out << ' ' << int(b->row_slot[r]) << (b->row_shown[r] ? "" : "-");
    out << "\nphonebook";
    for (int i = 0; i < 5; ++i)
        out << ' ' << int(b->phonebook_layout[i]);
    // Copied into maps to sort the entries by name. The text then does not depend on the order in
    // which the derivation sets them.
    std::map<std::string, std::string> features, counts;
    for (const auto& pair : pool->features)
        features[pair.name] = std::string(pair.value.view());
    for (const auto& pair : pool->counts)
        counts[pair.name] = std::string(pair.value.view());
    out << "\n[features]\n";
    for (const auto& [name, value] : features)
        out << name << '=' << value << '\n';
    out << "[counts]\n";
    for (const auto& [name, value] : counts)
        out << name << '=' << value << '\n';
    return out.str();
}

TEST_F(PbxFeatures, GoldenDumps) {
    struct Golden {
        const char* file;
        Fixture pool;
        const char* firmware;
    } goldens[] = {
        {"m760_48_1", {"M760", 48, 1}, nullptr},
        {"kv760_67_1_oem4", {"KV760", 67, 1, 4}, nullptr},
        {"m510_33_test", {"M510", 33, 0, 255, 1, 1}, nullptr},
        {"ts200_50_1", {"TS200", 50, 1}, "1.21"},
        {"m950_70_extended", {"M950", 70, 0, 1, 0, 0, 1}, nullptr},
        {"unknown_45", {"X999", 45, 0}, nullptr},
    };
    // The rows cover an ordinary pool, OEM 4, test mode, a firmware text, the extended edition and
    // an unknown model.
    for (const Golden& g : goldens) {
        set_variant(g.pool.oem, g.pool.test, g.pool.legacy, g.pool.extended);
        pbx_features_init("xx");
        pool_ptr pool = make_pool(g.pool.code, g.pool.version, g.pool.sub);
        if (g.firmware)
            cfgp_set_string(pool.get(), 19, 0, 0, g.firmware, 0);
        pbx_set_features(pool.get());
        std::string text = dump(pool.get());
        // A fatal failure inside expect_golden only leaves that function. The macro makes it end
        // this test too, so the remaining dumps are not compared after the first such failure.
        ASSERT_NO_FATAL_FAILURE(expect_golden(std::string(g.file) + ".txt", text, g.file));
    }
}

}  // namespace
