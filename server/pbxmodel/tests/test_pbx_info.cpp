/*
 * Checks the block that pbx_set_features builds for a pool: identity, numbering, slot layout,
 * extension names and the record of range faults. A test fills a pool with elements, derives it
 * and reads the result through the pbx_info accessors, and several tests change the version or the
 * variant and derive again to show that nothing old remains. Copies made through the registry
 * share the block and the dictionaries of their source until one side changes. The variant and the
 * module lists are common to all pools, so they are set before a derivation and put back after
 * each test.
 */
#include "server/pbxmodel/pbx_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/sfl/sfl_console.h"
#include "server/core/prop_list.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_derive.h"
#include "server/pbxmodel/pbx_extension_numbers.h"
#include "server/pbxmodel/pbx_extensions.h"
#include "server/pbxmodel/tests/pbx_test_support.h"

namespace {

// Takes a copy that is sorted by name. It can be compared whatever the order of the entries, and
// it stays valid when a later derivation empties the list.
std::map<std::string, std::string> dict(const nv::prop_list& list) {
    std::map<std::string, std::string> out;
    for (const auto& pair : list)
        out[pair.name] = std::string(pair.value.view());
    return out;
}

class PbxInfo : public ::testing::Test {
protected:
    void SetUp() override {
        // The redirect holds a pointer to this fixture, so TearDown has to remove it before the
        // fixture and its console vector go away.
        sfl_console_redirect([this](std::string_view line) { console.emplace_back(line); });
        set_variant(1, 0, 0, 0);
        pbx_features_init("xx");
    }
    void TearDown() override {
        sfl_console_redirect({});
        // The tables of the test's variant are released first. They are then set up once under the
        // default variant and released again, so nothing of the test's variant is left in them.
        pbx_features_exit();
        pbx_variant_set(pbx_variant_state{});
        pbx_features_init("xx");
        pbx_features_exit();
    }
    std::vector<std::string> console;
};

TEST_F(PbxInfo, RunTwiceGivesTheSameBlockAndDictionaries) {
    // "nothing" matches no model, so the repeat is also checked for a pool without a known
    // identity.
    for (const char* code : {"M760", "KV790", "M301", "M510", "nothing"}) {
        pool_ptr pool = make_pool(code, 67, 1);
        cfgp_set_byte(pool.get(), 0, 0, 0, 7, 0);
        cfgp_set_string(pool.get(), 15, 0, 3, "Reception", 0);
        pbx_set_features(pool.get());
        // The bytes are copied because the second derivation may replace the block. The comparison
        // covers the whole structure, pointers and padding included, so every byte has to come out
        // the same, also in parts that no accessor reads.
        std::vector<unsigned char> first(sizeof(pbx_info_block));
        std::memcpy(first.data(), pbx_info_get(pool.get()), first.size());
        auto features = dict(pool->features);
        auto counts = dict(pool->counts);
        const pbx_info_block* old_block = pbx_info_get(pool.get());
        pbx_set_features(pool.get());
        EXPECT_NE(pbx_info_get(pool.get()), nullptr);
        EXPECT_EQ(std::memcmp(first.data(), pbx_info_get(pool.get()), first.size()), 0) << code;
        EXPECT_EQ(dict(pool->features), features) << code;
        EXPECT_EQ(dict(pool->counts), counts) << code;
        (void)old_block;
    }
    // Each derivation writes a line with the name of its pool, and this is the last one.
    EXPECT_EQ(console.back(), "pbx_set_features: pool test");
}

TEST_F(PbxInfo, NothingOfAnEarlierDerivationSurvives) {
    pool_ptr pool = make_pool("M760", 70);
    // Two entries that no derivation sets stand for leftovers. They vanish only if both
    // dictionaries are emptied before the new values go in.
    pool->features.set_int("stale_flag", 1);
    pool->counts.set_int("#stale", 3);
    pbx_set_features(pool.get());
    EXPECT_FALSE(pool->features.contains("stale_flag"));
    EXPECT_FALSE(pool->counts.contains("#stale"));
    EXPECT_EQ(pbx_feature(pool.get(), "pb2"), 1);
    // Going back to an older format must also switch features off: "pb2" is 1 at 70 and has to be
    // 0 at 48, not left over from the first run.
    pool->version = 48;
    pbx_set_features(pool.get());
    EXPECT_EQ(pbx_feature(pool.get(), "pb2"), 0);
    EXPECT_EQ(pool->check_hook, &pbx_info_check_element);
}

// A copy made through the registry reads its source's block and
// dictionaries while its own derivation gives the same; whatever changes
// them in the copy (a builder, an edit of the block, a flag) gives the copy
// its own and leaves the source as it was, and a copy whose derivation
// differs keeps its own from the start.
TEST_F(PbxInfo, ACopyReadsItsSourcesDerivationUntilItChangesIt) {
    // The deleter frees the registry even when an ASSERT leaves the test early. The pools are not
    // freed separately.
    std::unique_ptr<cfgp_registry, void (*)(cfgp_registry*)> r(cfgp_registry_new(), cfgp_registry_free);
    cfg_pool* local = cfgp_registry_add(r.get(), "local", "test");
    cfgp_set_model_code(local, "M760");
    local->version = 70;
    cfgp_set_byte(local, 0, 0, 0, 7, 0);
    cfgp_set_string(local, 15, 0, 3, "Reception", 0);
    cfgp_clear_flags(local);  // as read from the PBX: a copy shares its elements
    pbx_set_features(local);
    // Snapshot of the source's block and dictionaries. Every round below compares the source with
    // it, as a write through shared data would show up here first.
    std::vector<unsigned char> before(sizeof(pbx_info_block));
    std::memcpy(before.data(), pbx_info_get(local), before.size());
    const auto features = dict(local->features);
    const auto counts = dict(local->counts);

    // Each round works on a new copy, s0 to s3. The earlier ones stay in the registry, so the
    // source is shared and detached several times over.
    for (int change = 0; change < 4; ++change) {
        const std::string name = "s" + std::to_string(change);
        cfg_pool* copy = cfgp_registry_add(r.get(), name.c_str(), "nvcfg");
        ASSERT_EQ(cfgp_registry_copy(r.get(), "local", name.c_str(), 1, 0), 1);
        // Compares addresses, not contents: the copy has to use the very block of its source, not
        // an equal one.
        ASSERT_EQ(pbx_info_get(copy), pbx_info_get(local)) << change;
        EXPECT_EQ(&copy->features.list(), &local->features.list()) << change;
        EXPECT_EQ(&copy->counts.list(), &local->counts.list()) << change;
        EXPECT_EQ(pbx_info_extension_name(copy, 3), std::string("Reception"));
        // Rounds 0 and 1 change the block, 2 and 3 one dictionary each. The part that is changed
        // must become the copy's own before the write takes place.
        switch (change) {
        case 0: pbx_info_build_extension_map(copy); break;
        // Writes to a block go through pbx_info_edit, which gives the copy a block of its own
        // first. What pbx_info_get returns may be shared with other pools and is for reading only.
        case 1: pbx_info_edit(copy)->number_offset = 99; break;
        case 2: copy->features.set_int("pb2", 0); break;
        case 3: copy->counts.set_int("#div", pbx_count(local, "#div") + 1); break;
        }
        // Only the part that was changed has to be separate now. Whether the other parts are still
        // shared is not checked.
        if (change < 2)
            EXPECT_NE(pbx_info_get(copy), pbx_info_get(local)) << change;
        else
            EXPECT_NE(&(change == 2 ? copy->features : copy->counts).list(),
                      &(change == 2 ? local->features : local->counts).list())
                << change;
        EXPECT_EQ(std::memcmp(before.data(), pbx_info_get(local), before.size()), 0) << change;
        EXPECT_EQ(dict(local->features), features) << change;
        EXPECT_EQ(dict(local->counts), counts) << change;
    }
    // The edit in s1 has outlived the later rounds, so copying and changing other pools did not
    // touch it.
    EXPECT_EQ(pbx_info_get(cfgp_registry_find(r.get(), "s1"))->number_offset, 99);

    // The source's block changed after its derivation: a new copy's own
    // derivation differs from it and stays the copy's own.
    pbx_info_edit(local)->number_offset = 42;
    cfg_pool* late = cfgp_registry_add(r.get(), "late", "nvcfg");
    ASSERT_EQ(cfgp_registry_copy(r.get(), "local", "late", 1, 0), 1);
    EXPECT_NE(pbx_info_get(late), pbx_info_get(local));
    // Format 70 has no "dekade", so the copy's own derivation gives offset 0 even though element
    // (0, 0, 0) holds 7. The edited 42 is not carried over.
    EXPECT_NE(pbx_info_get(late)->number_offset, 42);
}

TEST_F(PbxInfo, NumberingByPoolVersion) {
    // The versions stand on both sides of each step. In the older numbering is0_def_nr is the last
    // slot: 11 + 49 - 1 = 59 up to format 43, and 11 + 89 - 1 = 99 from 44. From format 48 it is
    // 88, and stays so when the count grows from 100 to 125.
    struct Case {
        int version, first, count, is0_def_nr;
    } cases[] = {
        {31, 11, 49, 59}, {43, 11, 49, 59}, {44, 11, 89, 99}, {47, 11, 89, 99},
        {48, 0, 100, 88}, {54, 0, 100, 88}, {55, 0, 125, 88}, {70, 0, 125, 88},
    };
    for (const Case& c : cases) {
        pool_ptr pool = make_pool("M760", c.version);
        pbx_set_features(pool.get());
        int count = 0;
        EXPECT_EQ(pbx_info_first_extension(pool.get(), &count), c.first) << c.version;
        EXPECT_EQ(count, c.count) << c.version;
        EXPECT_EQ(pbx_count(pool.get(), "is0_def_nr"), c.is0_def_nr) << c.version;
    }
}

TEST_F(PbxInfo, NumberOffsetOnlyWithDekade) {
    // The offset is the byte in element (0, 0, 0), but only while the format has "dekade", which
    // ends with 43. Byte 5 therefore gives 5 at format 40 and 0 at 44. A byte of 0 means that the
    // element is not written, and the offset is 0 then too.
    struct Case {
        int version, byte, offset;
    } cases[] = {{40, 5, 5}, {43, 0, 0}, {44, 5, 0}, {60, 9, 0}};
    for (const Case& c : cases) {
        pool_ptr pool = make_pool("M760", c.version);
        if (c.byte)
            cfgp_set_byte(pool.get(), 0, 0, 0, static_cast<uint8_t>(c.byte), 0);
        pbx_set_features(pool.get());
        EXPECT_EQ(pbx_info_number_offset(pool.get()), c.offset) << c.version;
    }
}

TEST_F(PbxInfo, Identity) {
    pool_ptr pool = make_pool("KV745", 50);
    pbx_set_features(pool.get());
    EXPECT_EQ(pbx_info_pool_model_id(pool.get()), 211);
    EXPECT_EQ(pbx_info_pool_family_id(pool.get()), 20);
    EXPECT_EQ(pbx_info_pool_brand(pool.get()), 4);
    EXPECT_STREQ(pbx_info_pool_model_name(pool.get()), "Kelvo 745");
}

TEST_F(PbxInfo, UnknownModelLeavesTheSlotsAlone) {
    // The last argument is the module count. Three modules are reported for a model that is not
    // known, so neither the count nor the code in slot 0 may be replaced.
    pool_ptr pool = make_pool("X999", 45, 0, 3);
    pool->slot_modules[0] = 81;
    pbx_set_features(pool.get());
    EXPECT_EQ(pbx_info_pool_model_id(pool.get()), -1);
    EXPECT_EQ(pbx_info_pool_family_id(pool.get()), -1);
    EXPECT_EQ(pbx_info_pool_brand(pool.get()), -1);
    EXPECT_EQ(pbx_info_pool_model_name(pool.get()), nullptr);
    EXPECT_EQ(pool->module_count, 3);
    EXPECT_EQ(pool->slot_modules[0], 81);
    for (int s = 0; s < PBX_SLOTS; ++s)
        EXPECT_EQ(pbx_info_slot_module_list(pool.get(), s), nullptr);
    EXPECT_EQ(pbx_feature(pool.get(), "groups"), 1);  // base and version steps still ran
    // The number of ports comes from the model step, which finds nothing here, so it stays 0.
    EXPECT_EQ(pbx_count(pool.get(), "#port"), 0);
}

TEST_F(PbxInfo, DefaultSlotCodesOnlyForUnknownHardware) {
    // A module count of -1 means that the hardware is not known. Only then does this model fill in
    // its default codes and its own count of 5.
    pool_ptr fresh = make_pool("M760", 48, 0, -1);
    pbx_set_features(fresh.get());
    EXPECT_EQ(fresh->module_count, 5);
    const uint16_t expected[5] = {82, 63, 63, 63, 63};
    for (int s = 0; s < 5; ++s)
        EXPECT_EQ(fresh->slot_modules[s], expected[s]);

    // The hardware is known here: slot 1 keeps 144, and slot 0 stays empty instead of getting the
    // default 82.
    pool_ptr known = make_pool("M760", 48, 0, 5);
    known->slot_modules[1] = 144;
    pbx_set_features(known.get());
    EXPECT_EQ(known->slot_modules[0], CFGP_EMPTY_SLOT);
    EXPECT_EQ(known->slot_modules[1], 144);

    // The M301 has fixed modules. Its codes are written even though a count is given, so the 63 in
    // slot 1 becomes 85, and a null list says that there is nothing to choose.
    pool_ptr mini = make_pool("M301", 51, 0, 4);
    mini->slot_modules[1] = 63;
    pbx_set_features(mini.get());
    const uint16_t fixed[4] = {117, 85, 118, 120};
    for (int s = 0; s < 4; ++s)
        EXPECT_EQ(mini->slot_modules[s], fixed[s]);
    EXPECT_EQ(pbx_info_slot_module_list(mini.get(), 0), nullptr);
}

TEST_F(PbxInfo, SlotLayoutOfTheM760Line) {
    for (const char* code : {"M760", "KV760"}) {
        pool_ptr pool = make_pool(code, 55);
        pbx_set_features(pool.get());
        const uint16_t* base = pbx_info_slot_module_list(pool.get(), 0);
        ASSERT_NE(base, nullptr);
        // The end mark is part of the comparison, so a list that had grown would fail as well. The
        // 10 entries compared further down work the same way.
        EXPECT_EQ(std::vector<uint16_t>(base, base + 3), (std::vector<uint16_t>{81, 255, 0xFFFF}));
        for (int s = 1; s <= 4; ++s) {
            const uint16_t* list = pbx_info_slot_module_list(pool.get(), s);
            ASSERT_NE(list, nullptr);
            EXPECT_EQ(std::vector<uint16_t>(list, list + 10),
                      (std::vector<uint16_t>{63, 50, 144, 49, 58, 56, 59, 52, 53, 0xFFFF}));
        }
        // On this line the row, its slot and the slot's flags all have the same value from 0 to 4,
        // which is why each is compared with r.
        for (int r = 0; r < 5; ++r) {
            EXPECT_EQ(pbx_info_slot_at(pool.get(), r), r);
            EXPECT_EQ(pbx_info_slot_flags(pool.get(), r), r);
            EXPECT_EQ(pbx_info_slot_row_shown(pool.get(), r), 1);
        }
        // Row 5 is a valid index that this model does not use. It gives 255 and a null list, not a
        // range fault.
        EXPECT_EQ(pbx_info_slot_at(pool.get(), 5), 255);
        EXPECT_EQ(pbx_info_slot_module_list(pool.get(), 5), nullptr);
    }
}

TEST_F(PbxInfo, ModuleListsFollowTheVariant) {
    set_variant(4, 0, 0, 0);
    // The module lists are set up here, so the call has to be repeated after a change of variant.
    // Under OEM 4 the list for slot 1 ends with 52, without the 53 that OEM 1 offers after it.
    pbx_features_init("xx");
    pool_ptr pool = make_pool("KV760", 55);
    pbx_set_features(pool.get());
    const uint16_t* list = pbx_info_slot_module_list(pool.get(), 1);
    EXPECT_EQ(std::vector<uint16_t>(list, list + 9), (std::vector<uint16_t>{63, 50, 144, 49, 58, 56, 59, 52, 0xFFFF}));
    pool_ptr large = make_pool("KV745", 55);
    pbx_set_features(large.get());
    list = pbx_info_slot_module_list(large.get(), 1);
    std::vector<uint16_t> codes;
    for (int i = 0; list[i] != 0xFFFF; ++i)
        codes.push_back(list[i]);
    EXPECT_EQ(codes, (std::vector<uint16_t>{63, 50, 144, 49, 56, 58, 59, 132, 52}));

    // Every list: at most 14 codes, 255 only last, nothing after the end mark.
    for (int mode = 0; mode < 3; ++mode) {
        // Mode 0 is OEM 1, mode 1 is OEM 4, and mode 2 is OEM 255 together with test mode.
        set_variant(mode == 1 ? 4 : mode == 2 ? 255 : 1, mode == 2, 0, 0);
        pbx_features_init("xx");
        for (int l = 0; l < 23; ++l) {
            const uint16_t* m = pbx_module_list(l);
            int n = 0;
            while (m[n] != 0xFFFF)
                ++n;
            EXPECT_LE(n, 14);
            // A list has room for 15 entries. With at most 14 codes there is always an end mark,
            // and the unused rest must hold the same mark.
            for (int i = n; i < 15; ++i)
                EXPECT_EQ(m[i], 0xFFFF);
            // Stops one short of the last code, the only place where 255 may stand.
            for (int i = 0; i + 1 < n; ++i)
                EXPECT_NE(m[i], 255);
            // OEM 4 must not offer module 53 in any list, not just in those of the models tested
            // above.
            if (mode == 1) {
                for (int i = 0; i < n; ++i)
                    EXPECT_NE(m[i], 53);
            }
        }
    }
}

TEST_F(PbxInfo, TestModeOffersTheTestModules) {
    // Returns a copy of the codes, since the pool is gone when the lambda returns. Each call
    // derives a new pool under the variant then in force.
    auto network_slot = [] {
        pool_ptr pool = make_pool("M790", 61);
        pbx_set_features(pool.get());
        std::vector<uint16_t> codes;
        for (const uint16_t* l = pbx_info_slot_module_list(pool.get(), 8); *l != 0xFFFF; ++l)
            codes.push_back(*l);
        return codes;
    };
    EXPECT_EQ(network_slot(), (std::vector<uint16_t>{63, 176, 2736, 60736}));
    // Test mode adds 2792 and 2793 behind the ordinary codes. The order of those in front stays
    // the same.
    set_variant(255, 1, 0, 0);
    pbx_features_init("xx");
    EXPECT_EQ(network_slot(), (std::vector<uint16_t>{63, 176, 2736, 60736, 2792, 2793}));
}

TEST_F(PbxInfo, VariantRowsOfTheM510Line) {
    // third and sixth are the codes of slots 2 and 5, and row5 is the slot shown in row 5, with
    // 255 for a hidden row. Of the three variants only test mode uses that row: it shows slot 2,
    // whose code changes from 63 to 231.
    struct Case {
        int oem, test;
        uint16_t third, sixth;
        int row5;
    } cases[] = {{1, 0, 63, 132, 255}, {4, 0, 63, 63, 255}, {255, 1, 231, 132, 2}};
    for (const Case& c : cases) {
        // pbx_features_init is not called again: the default codes and rows follow the variant at
        // the time of pbx_set_features.
        set_variant(c.oem, c.test, 1, 0);
        pool_ptr pool = make_pool("PV510", 33);
        pbx_set_features(pool.get());
        EXPECT_EQ(pool->slot_modules[2], c.third);
        EXPECT_EQ(pool->slot_modules[5], c.sixth);
        EXPECT_EQ(pbx_info_slot_at(pool.get(), 5), c.row5);
        EXPECT_EQ(pbx_info_slot_row_shown(pool.get(), 5), c.row5 != 255 ? 1 : 0);
    }
}

TEST_F(PbxInfo, TestModeClearsPointToMultipointOnly) {
    pool_ptr pool = make_pool("M310", 45);
    pbx_set_features(pool.get());
    EXPECT_EQ(pbx_feature(pool.get(), "ptmp_only"), 1);
    // The same pool is derived again, so the feature must be taken back under test mode and not
    // just be missing in a new pool.
    set_variant(255, 1, 0, 0);
    pbx_set_features(pool.get());
    EXPECT_EQ(pbx_feature(pool.get(), "ptmp_only"), 0);
}

TEST_F(PbxInfo, ExtendedEditionTurnsRemoteConfigurationOn) {
    pool_ptr pool = make_pool("M760", 55);
    pbx_set_features(pool.get());
    EXPECT_EQ(pbx_feature(pool.get(), "remote_cfg"), 0);
    // Only the last argument differs from the variant in SetUp, so the change in "remote_cfg"
    // comes from the extended edition alone.
    set_variant(1, 0, 0, 1);
    pbx_set_features(pool.get());
    EXPECT_EQ(pbx_feature(pool.get(), "remote_cfg"), 1);
}

TEST_F(PbxInfo, PhoneBookLayout) {
    pool_ptr pool = make_pool("M950", 69);
    pbx_set_features(pool.get());
    EXPECT_EQ(std::vector<uint8_t>(pbx_info_phonebook_layout(pool.get()), pbx_info_phonebook_layout(pool.get()) + 5),
              (std::vector<uint8_t>{30, 0, 30, 1, 0}));
    // The layout is five bytes and changes as a whole between formats 69 and 70. The pointer is
    // fetched again after the derivation, as the old block may be gone.
    pool->version = 70;
    pbx_set_features(pool.get());
    EXPECT_EQ(std::vector<uint8_t>(pbx_info_phonebook_layout(pool.get()), pbx_info_phonebook_layout(pool.get()) + 5),
              (std::vector<uint8_t>{31, 0, 32, 0, 1}));
}

TEST_F(PbxInfo, DerivationMarksLocalElementsButSendsNothing) {
    pool_ptr pool = make_pool("M760", 67);
    // Stored as raw data the way the PBX delivers it, so the pool does not count as changed before
    // the derivation.
    cfgp_set_data(pool.get(), 1, 3, 0, 2, "\x06\x00");
    cfgp_set_data(pool.get(), 19, 0, 0, 5, "6.70\0");
    pbx_set_features(pool.get());
    EXPECT_EQ(cfgp_is_changed(pool.get()), 0);
    // The rows with false lie just past the last marked index, for example 48 after 47 in (70, 0)
    // and 1000 after 999 in (30, 2). They fail if a range is marked one too far.
    struct Key {
        int module, element, index;
        bool marked;
    } keys[] = {{1, 3, 0, true},    {70, 0, 47, true},  {70, 0, 48, false}, {30, 2, 999, true}, {30, 2, 1000, false},
                {29, 1, 19, true},  {29, 0, 20, false}, {44, 5, 3, true},   {44, 3, 4, false},  {69, 6, 23, true},
                {69, 6, 24, false}, {19, 5, 0, true},   {19, 0, 0, true}};
    for (const Key& k : keys) {
        // cfgp_find takes the index first and then module and element, unlike the set and get
        // calls. A missing element counts as not marked.
        const cfg_data* e = cfgp_find(pool.get(), k.index, k.module, k.element);
        EXPECT_EQ(e && (e->flags & CFG_MARKED), k.marked) << k.module << "/" << k.element << "/" << k.index;
    }
    // The element read from the PBX keeps its data.
    uint8_t byte = 0;
    // Marking must not replace the data: the first of the two bytes stored above is still 6.
    EXPECT_EQ(cfgp_get_byte(pool.get(), 1, 3, 0, byte, 0), 1);
    EXPECT_EQ(byte, 6);

    set_variant(255, 1, 0, 0);
    pool_ptr test_pool = make_pool("M760", 67);
    pbx_set_features(test_pool.get());
    // This pool was given no element (1, 3, 0), and in test mode the derivation does not mark it.
    // It must therefore not exist at all, whereas marking would have created it.
    EXPECT_EQ(cfgp_find(test_pool.get(), 0, 1, 3), nullptr);
}

TEST_F(PbxInfo, AccessorsWithoutBlock) {
    pool_ptr pool = make_pool("M760", 55);
    int count = 0;
    // A pool that was not derived and a null pool must give the same answers, so callers need not
    // test for either before they use an accessor.
    for (const cfg_pool* p : {static_cast<const cfg_pool*>(pool.get()), static_cast<const cfg_pool*>(nullptr)}) {
        EXPECT_EQ(pbx_info_get(p), nullptr);
        EXPECT_EQ(pbx_info_pool_model_id(p), -1);
        EXPECT_EQ(pbx_info_pool_family_id(p), -1);
        EXPECT_EQ(pbx_info_pool_brand(p), -1);
        EXPECT_EQ(pbx_info_pool_model_name(p), nullptr);
        // Without a block the fallback is 11 with 49 numbers, the same as for formats up to 43.
        // Numbers and slots are then passed through unchanged, as 20 shows below.
        EXPECT_EQ(pbx_info_first_extension(p, &count), 11);
        EXPECT_EQ(count, 49);
        EXPECT_EQ(pbx_info_number_offset(p), 0);
        EXPECT_EQ(pbx_info_slot_at(p, 0), 255);
        EXPECT_EQ(pbx_info_slot_flags(p, 0), 0);
        EXPECT_EQ(pbx_info_slot_row_shown(p, 0), 0);
        EXPECT_EQ(pbx_info_slot_module_list(p, 0), nullptr);
        EXPECT_EQ(pbx_info_phonebook_layout(p), nullptr);
        EXPECT_EQ(pbx_feature(p, "hw"), 0);
        EXPECT_EQ(pbx_count(p, "#pb"), 0);
        EXPECT_STREQ(pbx_count_text(p, "ais_name"), "");
        EXPECT_EQ(pbx_info_extension_number(p, 20), 20);
        EXPECT_EQ(pbx_info_extension_slot(p, 20), 20);
    }
    // None of the calls above may count as a range fault, although there was no block to look
    // into.
    EXPECT_EQ(pool->range_ok, 1);
    // Without a hook every checked access is refused.
    nv::user_object admin = make_account("admin", true);
    EXPECT_EQ(cfgp_call_hook(pool.get(), as_user(admin), 1, 0, 0, 0), 0);
}

TEST_F(PbxInfo, RangeFaultRecordSetAndReset) {
    pool_ptr pool = make_pool("M760", 55);
    pbx_set_features(pool.get());
    // 14 is the last valid slot index. It is unused on this model and gives 255, but range_ok
    // stays 1.
    EXPECT_EQ(pbx_info_slot_at(pool.get(), 14), 255);
    EXPECT_EQ(pool->range_ok, 1);
    // The three values are 15, 65535 and 15 again once they are cut to 16 bits, and all are beyond
    // the last slot.
    for (int bad : {15, -1, 0x10000 + 15}) {
        pbx_set_features(pool.get());
        cfgp_reset(pool.get());
        EXPECT_EQ(pool->range_ok, 1);
        // The reset before this has cleared the fault record but also freed the block, so the pool
        // must be derived again before the next lookup.
        pbx_set_features(pool.get());
        EXPECT_EQ(pbx_info_slot_flags(pool.get(), bad), 0) << bad;
        EXPECT_EQ(pool->range_ok, 0);
        EXPECT_EQ(pool->range_path, "pbx_info");
        EXPECT_GT(pool->range_line, 0u);
    }
    // The argument is a 16-bit value: 0x10000 + 3 is slot 3.
    cfgp_reset(pool.get());
    pbx_set_features(pool.get());
    EXPECT_EQ(pbx_info_slot_flags(pool.get(), 0x10003), 3);
    EXPECT_EQ(pool->range_ok, 1);
    // Only the last fault is kept.
    pbx_info_slot_at(pool.get(), 20);
    // Kept to show that the next fault overwrites the record: it comes from another accessor and
    // therefore from another line.
    uint32_t line_at = pool->range_line;
    pbx_info_slot_module_list(pool.get(), 20);
    EXPECT_NE(pool->range_line, line_at);
    cfgp_reset(pool.get());
    EXPECT_EQ(pool->range_ok, 1);
    EXPECT_EQ(pool->range_path, "");
    EXPECT_EQ(pool->range_line, 0u);
    EXPECT_EQ(pbx_info_get(pool.get()), nullptr);  // the reset frees the block
}

TEST_F(PbxInfo, PoolOperationsRederive) {
    cfgp_registry* registry = cfgp_registry_new();
    cfg_pool* local = cfgp_registry_add(registry, "local", "admin");
    cfg_pool* session = cfgp_registry_add(registry, "s1", "admin");
    cfgp_set_model_code(local, "M770");
    local->version = 61;
    local->module_count = -1;
    // Neither pool is passed to pbx_set_features in this test. The copy itself derives the target,
    // which is how the session gets model id 7 and 116 ports.
    ASSERT_EQ(cfgp_registry_copy(registry, "local", "s1", 1, 0), 1);
    EXPECT_EQ(pbx_info_pool_model_id(session), 7);
    EXPECT_EQ(pbx_count(session, "#port"), 116);
    cfgp_registry_free(registry);
}

TEST_F(PbxInfo, ExtensionNamesAndNumberPlan) {
    pool_ptr pool = make_pool("M760", 55);
    // Element 0 of module 15 holds the names and element 1 the planned numbers as text, both by
    // slot. An empty text gives number 0, and a slot without a name element gives a null name.
    cfgp_set_string(pool.get(), 15, 0, 4, "Office", 0);
    cfgp_set_string(pool.get(), 15, 1, 4, "214", 0);
    cfgp_set_string(pool.get(), 15, 1, 5, "", 0);
    pbx_set_features(pool.get());
    const pbx_info_block* info = pbx_info_get(pool.get());
    EXPECT_STREQ(info->extension_names[4], "Office");
    EXPECT_EQ(info->extension_names[5], nullptr);
    EXPECT_EQ(info->extension_numbers[4], 214);
    EXPECT_EQ(info->extension_numbers[5], 0);
    EXPECT_EQ(pbx_info_extension_number(pool.get(), 4), 14);  // not loaded: slot + 10
    // Setting this is enough to bring the number plan into use, without a new derivation. Slot 4
    // changes from 4 + 10 = 14 to the planned 214.
    pool->loaded = 1;
    EXPECT_EQ(pbx_info_extension_number(pool.get(), 4), 214);
    EXPECT_EQ(pbx_info_extension_number(pool.get(), 125), 0);
    // The reverse lookup searches the plan. A number that is not found gives 0, which looks the
    // same as slot 0, so callers cannot tell the two apart.
    EXPECT_EQ(pbx_info_extension_slot(pool.get(), 214), 4);
    EXPECT_EQ(pbx_info_extension_slot(pool.get(), 999), 0);

    // In the older numbering, slot and number are equal. The accepted range is 11 to 124, wider
    // than the 11 to 99 that pbx_info_first_extension reports for this format.
    pool_ptr old = make_pool("M760", 45);
    pbx_set_features(old.get());
    EXPECT_EQ(pbx_info_extension_number(old.get(), 11), 11);
    EXPECT_EQ(pbx_info_extension_number(old.get(), 124), 124);
    EXPECT_EQ(pbx_info_extension_number(old.get(), 10), 0);
    EXPECT_EQ(pbx_info_extension_number(old.get(), 125), 0);
}

}  // namespace
