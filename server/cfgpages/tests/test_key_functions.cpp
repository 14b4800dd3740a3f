/*
 * Checks how a key function is looked up in the catalogue and how it is written to a key. A lookup
 * picks a row by function type, pool version and phone type bit, and falls back to a default row
 * of type 0 when none fits. Assigning a function turns the row's default bytes into the key's data
 * or, for MPS functions, into a separate table entry whose index the key holds. The last test
 * follows the same catalogue from the PBX model, through the rebuilding of MPS entries and the
 * keys of the template pool. Tests that install a message log or a template store take it down
 * again, because both are shared by the whole process.
 */
#include "server/cfgpages/key_functions.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/websrv/websrv.h"
#include "server/cfgpages/tests/key_test_pool.h"
#include "server/cfgpages/tests/page_services_fixture.h"
#include "server/core/db_view.h"
#include "server/core/msg_log.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_btntpl.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_models.h"
#include "server/pbxmodel/pbx_records.h"

namespace {

using keytest::key_pool;
using keytest::pool_ptr;

// The table carries both a count and an end marker, and the two have to agree because callers may
// copy by the count or scan to the marker. A row whose first version lies above its last could
// never match a pool.
TEST(KeyFunctions, TableHoldsTheRowsAndEnds) {
    int rows = 0;
    while (key_func_table[rows].type != KEY_FUNC_END)
        ++rows;
    EXPECT_EQ(rows, KEY_FUNC_ROWS);
    EXPECT_EQ(key_func_table[0].type, 0x01u);
    EXPECT_EQ(key_func_table[KEY_FUNC_ROWS - 1].type, 0x65u);
    for (int i = 0; i < rows; ++i) {
        EXPECT_LE(key_func_table[i].first_version, key_func_table[i].last_version) << i;
        EXPECT_EQ(key_func_table[i].constant, 3u) << i;
    }
    EXPECT_EQ(key_func_default_row.length, 1);
    EXPECT_EQ(key_func_default_row.phone_types, 0x3F2FFu);
    EXPECT_EQ(key_func_default_row.groups, 0xFFFFu);
}

// One type can have several rows that differ in version range or phone mask. Type 0x01 has kind 10
// at version 41 and kind 16 from 42, and at 42 the editor parameter depends on the phone bit. A
// type that is unknown, too new for the pool or not meant for the phone gives the default row,
// whose values are all 0 here.
TEST(KeyFunctions, LookupByTypeVersionAndPhoneType) {
    struct row {
        int type;
        int version;  // 0: no pool
        uint32_t phone_bit;
        uint32_t type_out;
        uint32_t text_number;
        uint16_t kind;
        uint32_t editor;
        uint32_t mps_kind;
    } rows[] = {
        {0x01, 41, 0x1, 0x01, 1, 10, 0, 0},
        {0x01, 42, 0x1, 0x01, 1, 16, 0x4, 0},
        {0x01, 42, 0x40000, 0x01, 1, 16, 0x20, 0},  // phone type 19
        {0x10, 47, 0x1, 0x10, 16, 0, 0, 0},
        {0x10, 48, 0x1, 0x10, 1016, 0, 0, 0},
        {0x2e, 45, 0x1, 0x2e, 46, 0, 0, 0},
        {0x2e, 48, 0x1, 0x2e, 146, 0, 0, 0},
        {0x41, 50, 0x1, 0x41, 65, 2, 0x40000, 0},
        {0x41, 55, 0x1, 0x41, 65, 27, 0, 1},
        {0x50, 48, 0x1, 0x50, 80, 26, 0, 2},
        {0x50, 47, 0x1, 0, 0, 0, 0, 0},              // not yet: the default row
        {0x0c, 55, 0x2, 0, 0, 0, 0, 0},              // mask 0x1 only
        {0x70, 55, 0x1, 0, 0, 0, 0, 0},              // unknown type
        {0x02, 0, KEY_PHONE_ALL, 0x02, 2, 0, 0, 0},  // no pool: format 40
        {0x1f, 0, KEY_PHONE_ALL, 0x1f, 31, 12, 0, 0},
    };
    for (const row& r : rows) {
        // Stays null for rows with version 0, which exercises the lookup without a pool.
        pool_ptr pool;
        if (r.version) {
            pool.reset(cfgp_new("v", "admin"));
            pool->version = static_cast<uint8_t>(r.version);
        }
        const key_func_desc d = key_func_lookup(r.type, pool.get(), r.phone_bit);
        EXPECT_EQ(d.type, r.type_out) << std::hex << r.type << std::dec << " v" << r.version;
        EXPECT_EQ(d.text_number, r.text_number) << std::hex << r.type << std::dec << " v" << r.version;
        EXPECT_EQ(d.kind, r.kind) << std::hex << r.type << std::dec << " v" << r.version;
        EXPECT_EQ(d.editor_param, r.editor) << std::hex << r.type << std::dec << " v" << r.version;
        EXPECT_EQ(d.mps_kind, r.mps_kind) << std::hex << r.type << std::dec << " v" << r.version;
    }
    const key_func_desc empty = key_func_lookup(0x1f, nullptr, KEY_PHONE_ALL);
    ASSERT_EQ(empty.default_count, 2);
    EXPECT_EQ(empty.defaults[0], 0xFF);
}

// The phone bit comes from whoever owns the key. Without a pool every phone matches, while
// template modules and a keybox attached to no telephone use the template mask. The descriptor is
// then looked up with that bit, so type 0x0c is refused for module 140.
TEST(KeyFunctions, DescriptorByKeyOwner) {
    pool_ptr pool = key_pool(55);
    EXPECT_EQ(key_func_phone_bit(nullptr, 40, 3), KEY_PHONE_ALL);
    EXPECT_EQ(key_func_phone_bit(pool.get(), 140, 3), KEY_PHONE_TEMPLATE);
    EXPECT_EQ(key_func_phone_bit(pool.get(), 255, 3), KEY_PHONE_TEMPLATE);
    // A keybox attached to nothing takes the template mask.
    EXPECT_EQ(key_func_phone_bit(pool.get(), 48, 1), KEY_PHONE_TEMPLATE);
    key_func_desc d{};
    key_func_descriptor(d, 0x09, pool.get(), 148, 0);
    EXPECT_EQ(d.type, 0x09u);
    key_func_descriptor(d, 0x0c, pool.get(), 140, 0);  // only for phone type 3
    EXPECT_EQ(d.type, 0u);
    // A port no unit holds has no phone type bit: the default row.
    key_func_descriptor(d, 0x09, pool.get(), 40, 0);
    EXPECT_EQ(d.type, 0u);
}

TEST(KeyFunctions, DescriptorByThePhoneOnThePort) {
    // A model outside the slot layouts keeps these slot codes: UP units at
    // ports 8 and 10, analogue ports from 16.
    pool_ptr pool(cfgp_new("hw", "admin"));
    cfgp_set_model_code(pool.get(), "X999");
    pool->version = 70;
    pool->module_count = 3;
    // Empties every slot first, so that the two codes set below are the only modules that can
    // provide ports.
    for (int s = 0; s < CFGP_SLOTS; ++s)
        pool->slot_modules[s] = CFGP_EMPTY_SLOT;
    pool->slot_modules[1] = 48;
    pool->slot_modules[2] = 32;
    cfgp_set_byte(pool.get(), 10, 13, 17, 19, 0);  // phone type 19 on port 17
    pbx_set_features(pool.get());
    // This has to hold before the rows are checked: the bit for phone type 19 is what selects
    // editor parameter 0x20 for type 0x01 and rules out type 0x09.
    ASSERT_EQ(key_func_phone_bit(pool.get(), 40, 17), 0x40000u);
    const key_func_desc d = key_func_descriptor(0x01, pool.get(), 40, 17);
    EXPECT_EQ(d.kind, 16);
    EXPECT_EQ(d.editor_param, 0x20u);                                   // the row for phone type 19
    EXPECT_EQ(key_func_descriptor(0x09, pool.get(), 40, 17).type, 0u);  // not for that phone
}

// The descriptors are looked up once, while availability reads the pool's counts and features at
// each call, so the same descriptor changes its answer. The last argument is a key group bit: an
// active "vio_active" helps in group 0x100 but not in 0x1, where the function is not offered. For
// the speaker the relay feature alone is enough.
TEST(KeyFunctions, Availability) {
    pool_ptr pool = key_pool(55);
    const key_func_desc vio = key_func_lookup(0x49, pool.get(), 0x1);
    const key_func_desc speaker = key_func_lookup(0x15, pool.get(), 0x1);
    pool->counts.set_int("vio_active", 0);
    pool->features.set_int("ext_speaker", 0);
    pool->features.set_int("ext_speaker_via_relay_audio", 0);
    EXPECT_EQ(key_func_available(pool.get(), vio, 0x100), 0);
    pool->counts.set_int("vio_active", 2);
    EXPECT_EQ(key_func_available(pool.get(), vio, 0x100), 1);
    EXPECT_EQ(key_func_available(pool.get(), vio, 0x1), 0);
    EXPECT_EQ(key_func_available(pool.get(), speaker, 0x4), 0);
    pool->features.set_int("ext_speaker_via_relay_audio", 1);
    EXPECT_EQ(key_func_available(pool.get(), speaker, 0x4), 1);
    EXPECT_EQ(key_func_available(pool.get(), key_func_lookup(0x03, pool.get(), 0x1), 0x1), 1);
}

TEST(KeyFunctions, AssignWritesTheDefaultLayout) {
    pool_ptr pool = key_pool(55);
    cfg_pool* p = pool.get();
    const uint8_t old[2] = {0x05, 21};
    cfgp_set_data(p, 48, 2, 1, 2, old);
    cfgp_clear_flags(p);
    int written = 0;
    // Null means here that no MPS entry was reserved, not that the call failed; whether the key
    // was written is reported through the last argument. The new key has four bytes: the type, the
    // two default bytes 0xFF and a closing 0. The two old bytes are replaced completely.
    EXPECT_EQ(key_func_assign(p, 0x1f, 48, 2, 1, &written), nullptr);
    EXPECT_EQ(written, 1);
    const cfg_data* k = cfgp_find(p, 1, 48, 2);
    ASSERT_EQ(k->length, 4);
    EXPECT_EQ(k->data()[0], 0x1f);
    EXPECT_EQ(k->data()[1], 0xFF);
    EXPECT_EQ(k->data()[2], 0xFF);
    EXPECT_EQ(k->data()[3], 0);
    EXPECT_TRUE(k->flags & CFG_CHANGED);
    // A key that does not exist is not written.
    EXPECT_EQ(key_func_assign(p, 0x1f, 48, 3, 1, &written), nullptr);
    // The variable still held 1 from the first call, so the function has to reset it itself when
    // it writes nothing.
    EXPECT_EQ(written, 0);
    EXPECT_EQ(cfgp_find(p, 1, 48, 3), nullptr);
}

// The key keeps two bytes, type and entry index, while the defaults go into the entry from byte 2
// on. Byte 1 holds the MPS kind, which is 1 for type 0x41. Four keys use up the table from index 3
// down to 0.
TEST(KeyFunctions, AssignReservesMpsEntriesAndReportsAFullTable) {
    pool_ptr pool = key_pool(55);
    cfg_pool* p = pool.get();
    nv::msg_log log;
    nv::dbvh_set_message_log(&log);
    const uint8_t blank[2] = {0, 0};
    for (int k = 0; k < 5; ++k)
        cfgp_set_data(p, 48, k, 0, 2, blank);
    std::vector<int> indexes;
    for (int k = 0; k < 4; ++k) {
        cfg_data* entry = key_func_assign(p, 0x41, 48, k, 0);
        ASSERT_TRUE(entry) << k;
        const cfg_data* key = cfgp_find(p, 0, 48, k);
        EXPECT_EQ(key->length, 2);
        EXPECT_EQ(key->data()[0], 0x41);
        indexes.push_back(key_mps_index(p, 48, k, 0));
        EXPECT_EQ(entry->data()[2], 0xF2);  // the default bytes go into the entry
        EXPECT_EQ(entry->data()[3], 0x0F);
        EXPECT_EQ(entry->data()[1], 1);
    }
    EXPECT_EQ(indexes, (std::vector<int>{3, 2, 1, 0}));
    EXPECT_EQ(log.count(), 0u);
    // The fifth key finds no free entry. It is left blank with two bytes rather than with a
    // function that points nowhere, and the log gets one message.
    EXPECT_EQ(key_func_assign(p, 0x41, 48, 4, 0), nullptr);
    const cfg_data* lost = cfgp_find(p, 0, 48, 4);
    EXPECT_EQ(lost->data()[0], 0);
    EXPECT_EQ(lost->length, 2);
    ASSERT_EQ(log.count(), 1u);
    EXPECT_EQ(log.entries().front().detail, "text_mps_table_full");
    nv::dbvh_set_message_log(nullptr);
}

// An index counts only if the type is an MPS function, the second byte exists and it is below 4.
// So {0x50, 3} gives 3, whereas 4, 0xF2, a lone type byte and the ordinary type 0x01 give -1.
TEST(KeyFunctions, MpsIndexOfAKey) {
    pool_ptr pool = key_pool(55);
    cfg_pool* p = pool.get();
    struct row {
        std::vector<uint8_t> data;
        int index;
    } rows[] = {
        {{0x50, 3}, 3}, {{0x50, 4}, -1}, {{0x50, 0xF2}, -1}, {{0x41, 0}, 0}, {{0x01, 2}, -1}, {{0x50}, -1},
    };
    for (const row& r : rows) {
        cfgp_set_data(p, 40, 0, 7, static_cast<int>(r.data.size()), r.data.data());
        EXPECT_EQ(key_mps_index(p, 40, 0, 7), r.index) << int(r.data[0]);
    }
    EXPECT_EQ(key_mps_index(p, 40, 1, 7), -1);  // missing key
    pool_ptr old = key_pool(50);
    const uint8_t k[2] = {0x41, 1};
    cfgp_set_data(old.get(), 40, 0, 7, 2, k);
    EXPECT_EQ(key_mps_index(old.get(), 40, 0, 7), -1);  // no MPS entries before format 55
}

TEST(KeyFunctions, ThePbxModelUsesTheCatalogue) {
    // Registers the page services for the length of the test; the PBX model reaches the key
    // catalogue through them.
    const page_services_scope pages;
    ASSERT_NE(pbx_page_services_get(), nullptr);
    // MPS entries stay while a key refers to them, even on a port no unit
    // holds; the others are released.
    pool_ptr pool = key_pool(55);
    // Four creations fill the table. The keys written below refer to entries 2 and 0, one of them
    // from module 84, so the rebuild has to clear the in-use byte of entries 1 and 3.
    cfg_pool* p = pool.get();
    for (int k = 0; k < 4; ++k)
        pbx_info_create_mps(p, 2, nullptr);
    const uint8_t k2[2] = {0x50, 2}, k0[2] = {0x41, 0};
    cfgp_set_data(p, 40, 5, 100, 2, k2);
    cfgp_set_data(p, 84, 1, 3, 2, k0);
    EXPECT_EQ(pbx_info_rebuild_mps(p), 2);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(cfgp_find(p, i, 49, 0)->data()[0], i == 0 || i == 2 ? 1 : 0) << i;

    // The template pool's empty keys come from the catalogue.
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("keyfn_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The directory has to be set before the store is created and loaded, and the store is freed
    // before the directory is removed at the end.
    xi_config_set("nvsock:var-dir", dir.c_str());
    pbxbtntp_create("buttons.tpl");
    pbxbtntp_load();
    const cfg_data* t = cfgp_find(pbxbtntp_pool(), 19, 140, 19);
    ASSERT_TRUE(t);
    EXPECT_EQ(std::vector<uint8_t>(t->data(), t->data() + t->length), (std::vector<uint8_t>{0x1f, 0xFF, 0xFF, 0}));
    // Template keys never own MPS entries.
    EXPECT_EQ(key_func_assign(p, 0x50, 140, 19, 19), nullptr);
    // Looked up again because the assignment rewrote the key from four bytes to two, and the
    // earlier pointer may no longer be valid.
    t = cfgp_find(pbxbtntp_pool(), 19, 140, 19);
    EXPECT_EQ(std::vector<uint8_t>(t->data(), t->data() + t->length), (std::vector<uint8_t>{0x50, 0}));
    EXPECT_EQ(key_mps_index(p, 140, 19, 19), -1);
    pbxbtntp_free();
    xi_config_set("nvsock:var-dir", "");
    fs::remove_all(dir);
}

}  // namespace
