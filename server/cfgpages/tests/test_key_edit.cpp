// Editing keys: labels, the key adapters by parameter kind, MPS entries
// with copy and exchange, and the display text of a key.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/websrv/websrv.h"
#include "server/cfgpages/cfg_binding.h"
#include "server/cfgpages/key_functions.h"
#include "server/cfgpages/tests/key_test_pool.h"
#include "server/core/db_view.h"
#include "server/core/msg_log.h"
#include "server/core/users.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_btntpl.h"
#include "server/pbxmodel/pbx_derive.h"
#include "server/pbxmodel/pbx_info_records.h"
#include "server/pbxmodel/pbx_models.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_records.h"
#include "server/webui/binding.h"

namespace {

using keytest::key_pool;
using keytest::pool_ptr;
using bytes = std::vector<uint8_t>;

// Takes module, element, index in the order of cfgp_set_data, while cfgp_find wants the index
// first. A missing element gives an empty vector, so a comparison with expected bytes fails
// instead of reading through a null pointer.
bytes data_of(const cfg_pool* pool, int module, int element, int index) {
    const cfg_data* e = cfgp_find(pool, index, module, element);
    return e ? bytes(e->data(), e->data() + e->length) : bytes{};
}

// A missing element counts as unchanged, so a false result alone does not show that the entry
// exists.
bool changed(const cfg_pool* pool, int module, int element, int index) {
    const cfg_data* e = cfgp_find(pool, index, module, element);
    return e && (e->flags & CFG_CHANGED);
}

// Keys of keybox 1, attached to no telephone: the template phone mask.
constexpr int kb = 48, kbi = 1;

// Writes one parameter through a temporary binding, the way a posted field reaches
// cfgid_key_set_func. The type is the function code the binding was built for and has to equal the
// key's first byte, otherwise nothing is stored. The result is 1 for a stored change and 0 when
// the key stays as it was.
int set_int(cfg_pool* pool, int element, int sub, int type, int value) {
    return cfg_binding_set_through(pool, kb, element, kbi, sub, type, 0, &value, sizeof value, cfgid_key_set_func);
}
// The length passed on includes the terminating zero, so an empty text still has one byte.
int set_text(cfg_pool* pool, int element, int sub, int type, const char* text) {
    return cfg_binding_set_through(pool, kb, element, kbi, sub, type, 0, text, std::strlen(text) + 1,
                                   cfgid_key_set_func);
}
// The binding is made and freed here, so the caller owns nothing. A getter that writes no value
// leaves the initial -1.
int get_int(cfg_pool* pool, int element, int sub, int type) {
    cfg_binding_sub* b = cfg_binding_sub_new(pool, kb, element, kbi, sub, type, 0);
    int v = -1;
    cfgid_key_get_func(b, &v, sizeof v);
    cfg_binding_free_cb(b);
    return v;
}
std::string get_text(cfg_pool* pool, int element, int sub, int type) {
    cfg_binding_sub* b = cfg_binding_sub_new(pool, kb, element, kbi, sub, type, 0);
    nv::bound_text t;
    cfgid_key_get_func(b, &t, 0);
    cfg_binding_free_cb(b);
    return t.value_or("<none>");
}

// The label is text, foreground and background separated by tabs, and each part falls back on its
// own. 24 characters are kept, but 25 drop the whole text while the colours after it still count.
// A colour of seven or five digits is replaced by its default, and a missing background gives
// ffffff even when the foreground is set.
TEST(KeyLabel, ParsesLabelAndColours) {
    const std::string long_label(25, 'x');
    struct row {
        std::string extra;
        std::string text, fg, bg;
    } rows[] = {
        {"", "", "000000", "ffffff"},
        {"Door", "Door", "000000", "ffffff"},
        {"Door\t112233\taabbcc", "Door", "112233", "aabbcc"},
        {long_label + "\t112233\taabbcc", "", "112233", "aabbcc"},
        {"Door\t1122334\taabbc", "Door", "000000", "ffffff"},
        {std::string(24, 'y') + "\t00ff00", std::string(24, 'y'), "00ff00", "ffffff"},
    };
    for (const row& r : rows) {
        // The length counts the terminating zero, so the empty row is passed with length 1.
        const key_label l = key_label_parse(r.extra.c_str(), static_cast<int>(r.extra.size()) + 1);
        EXPECT_EQ(l.text, r.text) << r.extra;
        EXPECT_EQ(l.fg, r.fg) << r.extra;
        EXPECT_EQ(l.bg, r.bg) << r.extra;
    }
}

// The last argument of key_label_write decides whether the key is marked as changed. With false
// the missing key is created as the single byte 0 and stays unmarked; with true the flag is set.
TEST(KeyLabel, WriteCreatesTheKeyAndRespectsOutsideChanges) {
    pool_ptr pool = key_pool(55);
    cfg_pool* p = pool.get();
    ASSERT_EQ(key_label_write(p, kb, 3, kbi, {"Door \xe4", "112233", "aabbcc"}, false), 1);
    EXPECT_EQ(data_of(p, kb, 3, kbi), bytes{0});
    EXPECT_FALSE(changed(p, kb, 3, kbi));
    const cfg_data* k = cfgp_find(p, kbi, kb, 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(k->extra)), "Door \xe4\t112233\taabbcc");
    EXPECT_EQ(key_label_read(p, kb, 3, kbi).text, "Door \xe4");
    ASSERT_EQ(key_label_write(p, kb, 3, kbi, {"Gate", "000000", "ffffff"}, true), 1);
    EXPECT_TRUE(changed(p, kb, 3, kbi));
    // Assigns the flags instead of adding one, so CFG_CHANGED from the write above is gone as
    // well. From here the key counts as changed outside: the next write has to return 0 and leave
    // "Gate" in place.
    cfgp_find(p, kbi, kb, 3)->flags = CFG_OUTSIDE;
    EXPECT_EQ(key_label_write(p, kb, 3, kbi, {"Lost", "000000", "ffffff"}, true), 0);
    EXPECT_EQ(key_label_read(p, kb, 3, kbi).text, "Gate");
}

// Each row writes one parameter and reads it back through the same adapter. The 16-bit value
// 0x0102 is stored low byte first, as 02 01. In kind 14 the second parameter sits above the first:
// 0x05 | 2 << 6 is 0x85, so the low six bits keep their 5. In kind 15 the byte 0xff has to come
// back as -1, not as 255.
TEST(KeyAdapters, EncodeAndDecodeByKind) {
    struct row {
        int version;
        bytes before;
        int sub;
        int posted;
        bytes after;
    } rows[] = {
        {55, {0x05, 0xf2}, 1, 11, {0x05, 11}},                    // kind 2: a destination
        {55, {0x1f, 0xff, 0xff}, 1, 0x0102, {0x1f, 0x02, 0x01}},  // kind 12: 16 bits
        {50, {0x40, 0x00}, 1, 5, {0x40, 0x05}},                   // kind 14: low six bits
        {50, {0x40, 0x05}, 2, 2, {0x40, 0x85}},                   // kind 14: high two bits
        {50, {0x36, 0x01}, 1, -1, {0x36, 0xff}},                  // kind 15: signed
        {55, {0x0a, 0x01}, 2, 0x21, {0x0a, 0x21}},                // kind 8 without "sec_ext_no": the whole byte
    };
    for (const row& r : rows) {
        pool_ptr pool = key_pool(r.version);
        cfg_pool* p = pool.get();
        // Set to 0 because with second extension numbers the kind 8 row would address just one
        // nibble, as the next test shows, and 0x21 would not be stored as a whole byte.
        p->features.set_int("sec_ext_no", 0);
        cfgp_set_data(p, kb, 0, kbi, static_cast<int>(r.before.size()), r.before.data());
        // Clears the mark that preparing the key may have left, so the check below sees the
        // adapter's own write.
        cfgp_clear_flags(p);
        EXPECT_EQ(set_int(p, 0, r.sub, r.before[0], r.posted), 1) << int(r.before[0]);
        EXPECT_EQ(data_of(p, kb, 0, kbi), r.after) << int(r.before[0]);
        EXPECT_TRUE(changed(p, kb, 0, kbi));
        EXPECT_EQ(get_int(p, 0, r.sub, r.before[0]), r.posted) << int(r.before[0]);
        // The stored value again: nothing changes, nothing is marked.
        cfgp_clear_flags(p);
        EXPECT_EQ(set_int(p, 0, r.sub, r.before[0], r.posted), 0) << int(r.before[0]);
        EXPECT_FALSE(changed(p, kb, 0, kbi)) << int(r.before[0]);
    }
}

// With "sec_ext_no" on, the byte holds two values: 0x21 reads as 1 from the low nibble and 2 from
// the high one. Writing 0 to the first gives 0x20, then 1 to the second gives 0x10, so each write
// has to preserve the other nibble.
TEST(KeyAdapters, KindEightNibblesWithSecondExtensionNumbers) {
    pool_ptr pool = key_pool(55);
    cfg_pool* p = pool.get();
    p->features.set_int("sec_ext_no", 1);
    const bytes k{0x0a, 0x21};
    cfgp_set_data(p, kb, 0, kbi, 2, k.data());
    EXPECT_EQ(get_int(p, 0, 1, 0x0a), 1);
    EXPECT_EQ(get_int(p, 0, 2, 0x0a), 2);
    set_int(p, 0, 1, 0x0a, 0);
    set_int(p, 0, 2, 0x0a, 1);
    EXPECT_EQ(data_of(p, kb, 0, kbi), (bytes{0x0a, 0x10}));
}

TEST(KeyAdapters, KindSixAtBothFieldSizes) {
    // Newer pools: 45 bytes, a 24-character number.
    pool_ptr pool = key_pool(55);
    cfg_pool* p = pool.get();
    const uint8_t k[1] = {0x3e};
    // The key starts as its type byte alone, so the first text written has to grow it to the full
    // 45 bytes before there is room for name and number.
    cfgp_set_data(p, kb, 0, kbi, 1, k);
    set_text(p, 0, 1, 0x3e, "Anna \xe4 with a long name");
    set_text(p, 0, 2, 0x3e, "0123456789012345678901234567");
    bytes d = data_of(p, kb, 0, kbi);
    ASSERT_EQ(d.size(), 45u);
    // The name is cut to 16 characters, counting the umlaut as one byte, and the 28 digits below
    // are cut to 24.
    EXPECT_EQ(get_text(p, 0, 1, 0x3e), "Anna \xe4 with a lo");
    EXPECT_EQ(get_text(p, 0, 2, 0x3e), "012345678901234567890123");
    EXPECT_EQ(d[44], 0);
    // Pools up to version 30: 37 bytes, the number cut to 16 characters.
    pool_ptr old = key_pool(28);
    const uint8_t k2[1] = {0x14};
    cfgp_set_data(old.get(), kb, 0, kbi, 1, k2);
    set_text(old.get(), 0, 2, 0x14, "0123456789012345678901234567");
    d = data_of(old.get(), kb, 0, kbi);
    // Eight bytes shorter than the newer layout, which matches the number field shrinking from 24
    // to 16 characters.
    ASSERT_EQ(d.size(), 37u);
    EXPECT_EQ(get_text(old.get(), 0, 2, 0x14), "0123456789012345");
    EXPECT_EQ(d[36], 0);
    std::string text;
    key_label_text(old.get(), kb, 0, kbi, true, text);
    EXPECT_EQ(text, "0123456789012345") << "an empty name shows the number";
}

// Keys of these functions hold only an entry index; their parameters live in the PBX_MPS_MODULE
// element with that index. The change flag therefore has to be checked on the entry and not on the
// key.
TEST(KeyAdapters, MpsKinds) {
    pool_ptr pool = key_pool(55);
    cfg_pool* p = pool.get();
    const uint8_t blank[2] = {0, 0};
    cfgp_set_data(p, kb, 0, kbi, 2, blank);
    cfgp_set_data(p, kb, 1, kbi, 2, blank);
    // The key is blank, so the binding is built for type 0. Changing the function to 0x50 also
    // reserves the entry whose index is read next.
    set_int(p, 0, KEY_SUB_TYPE, 0, 0x50);
    const int mps = key_mps_index(p, kb, 0, kbi);
    ASSERT_GE(mps, 0);
    cfgp_clear_flags(p);
    // Eight characters are posted and seven are kept. Posting the shortened text again further
    // down has to count as no change.
    EXPECT_EQ(set_text(p, 0, 1, 0x50, "12#45678"), 1);
    EXPECT_EQ(get_text(p, 0, 1, 0x50), "12#4567");
    EXPECT_TRUE(changed(p, PBX_MPS_MODULE, 0, mps));
    cfgp_clear_flags(p);
    EXPECT_EQ(set_text(p, 0, 1, 0x50, "12#4567"), 0);
    EXPECT_FALSE(changed(p, PBX_MPS_MODULE, 0, mps)) << "an equal text leaves the entry alone";
    set_int(p, 1, KEY_SUB_TYPE, 0, 0x41);
    EXPECT_EQ(set_int(p, 1, 2, 0x41, 3), 1);
    EXPECT_EQ(get_int(p, 1, 2, 0x41), 3);
    // The first parameter was not posted, so it still shows the default 0xf2 that was put into the
    // entry when the function was assigned.
    EXPECT_EQ(get_int(p, 1, 1, 0x41), 0xf2);
    // A new function releases the old entry.
    set_int(p, 0, KEY_SUB_TYPE, 0x50, 0x05);
    // Byte 0 of an entry is its in-use mark. The index was saved earlier because the key no longer
    // refers to the entry after the function change.
    EXPECT_EQ(cfgp_find(p, mps, PBX_MPS_MODULE, 0)->data()[0], 0);
}

// Changing the function rewrites the key in the new function's default layout and takes its
// colours from the settings of the pool's user. The setting name carries the new type, here
// type_5. Only the foreground is set there, so the background falls back to ffffff.
TEST(KeyAdapters, FunctionChangeTakesTheOwnersColours) {
    pool_ptr pool = key_pool(55);
    cfg_pool* p = pool.get();
    nv::user_object owner;
    owner.settings.set("nvcfg:btn_style:type_5:fg", "ff0000");
    p->user = &owner;
    const uint8_t k[2] = {0x03, 0};
    cfgp_set_data(p, kb, 0, kbi, 2, k);
    EXPECT_EQ(set_int(p, 0, KEY_SUB_TYPE, 0x03, 0x05), 1);
    EXPECT_EQ(data_of(p, kb, 0, kbi), (bytes{0x05, 0xf2, 0}));
    const key_label l = key_label_read(p, kb, 0, kbi);
    EXPECT_EQ(l.fg, "ff0000");
    EXPECT_EQ(l.bg, "ffffff");
    // The page state names the key as module, element and index: keybox module 48, key 0, keybox
    // 1.
    EXPECT_STREQ(p->page_state.get("ignore_label"), "48_0_1");
    // A binding built for another type changes nothing.
    EXPECT_EQ(set_int(p, 0, 1, 0x03, 11), 0);
    EXPECT_EQ(data_of(p, kb, 0, kbi), (bytes{0x05, 0xf2, 0}));
    // The owner is declared after the pool and so is destroyed before it. Without this line the
    // pool would hold a dangling user pointer while it is being freed.
    p->user = nullptr;
}

// Four entries are available, so key 0 and its copies on keys 1, 2 and 3 use them up. A copy has
// to get its own entry with the same contents, since two keys sharing one would change each
// other's parameters when edited.
TEST(KeyCopy, MpsKeysGetTheirOwnEntries) {
    pool_ptr pool = key_pool(55);
    cfg_pool* p = pool.get();
    nv::msg_log log;
    // The log is a local object, so the global pointer to it is reset at the end of the test
    // before the log goes out of scope.
    nv::dbvh_set_message_log(&log);
    const uint8_t blank[2] = {0, 0};
    for (int k = 0; k < 6; ++k)
        cfgp_set_data(p, kb, k, kbi, 2, blank);
    set_int(p, 0, KEY_SUB_TYPE, 0, 0x50);
    set_text(p, 0, 1, 0x50, "77");
    key_label_write(p, kb, 0, kbi, {"Park", "112233", "ffffff"}, false);
    ASSERT_EQ(key_copy(p, kb, 0, kbi, kb, 1, kbi), 1);
    const int a = key_mps_index(p, kb, 0, kbi), b = key_mps_index(p, kb, 1, kbi);
    ASSERT_GE(b, 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(get_text(p, 1, 1, 0x50), "77");
    EXPECT_EQ(key_label_read(p, kb, 1, kbi).text, "Park");
    // Two more copies fill the table; the next copy loses its function.
    key_copy(p, kb, 0, kbi, kb, 2, kbi);
    key_copy(p, kb, 0, kbi, kb, 3, kbi);
    // Still returns 1 because the destination key is written, though as the blank {0, 0}. The
    // single message counted below also shows that the three earlier copies reported nothing.
    EXPECT_EQ(key_copy(p, kb, 0, kbi, kb, 4, kbi), 1);
    EXPECT_EQ(data_of(p, kb, 4, kbi), (bytes{0, 0}));
    ASSERT_EQ(log.count(), 1u);
    EXPECT_EQ(log.entries().front().detail, "text_mps_table_full");
    // Copying onto a key releases its entry first.
    const uint8_t dest[2] = {0x05, 11};
    cfgp_set_data(p, kb, 5, kbi, 2, dest);
    // Read before the copy: afterwards key 3 holds a plain destination and its former entry could
    // not be found through it.
    const int c = key_mps_index(p, kb, 3, kbi);
    EXPECT_EQ(key_copy(p, kb, 5, kbi, kb, 3, kbi), 1);
    EXPECT_EQ(cfgp_find(p, c, PBX_MPS_MODULE, 0)->data()[0], 0);
    EXPECT_EQ(data_of(p, kb, 3, kbi), (bytes{0x05, 11}));
    nv::dbvh_set_message_log(nullptr);
}

// Gives the template store a directory of its own, named by process id so that parallel runs do
// not collide. The directory has to be configured before the store is created and loaded, and the
// store is freed before the directory is removed.
struct TemplateStore : ::testing::Test {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("keyedit_" + std::to_string(::getpid()));
    void SetUp() override {
        std::filesystem::create_directories(dir);
        xi_config_set("nvsock:var-dir", dir.c_str());
        pbxbtntp_create("buttons.tpl");
        pbxbtntp_load();
    }
    void TearDown() override {
        pbxbtntp_free();
        xi_config_set("nvsock:var-dir", "");
        std::filesystem::remove_all(dir);
    }
};

// Module 140 addresses the template pool even though the ordinary pool is passed in, so copy and
// exchange cross from one pool to the other. The test reads the template pool directly to see that
// the writes arrived there.
TEST_F(TemplateStore, CopyFromATemplateAndExchangeAcrossPools) {
    pool_ptr pool = key_pool(55);
    cfg_pool* p = pool.get();
    nv::msg_log log;
    nv::dbvh_set_message_log(&log);
    cfg_pool* t = pbxbtntp_pool();
    const uint8_t park[2] = {0x50, 0}, dest[2] = {0x05, 11}, blank[2] = {0, 0};
    cfgp_set_data(t, 140, 0, 0, 2, park);
    cfgp_set_data(t, 140, 1, 0, 2, dest);
    cfgp_set_data(p, kb, 0, kbi, 2, blank);
    cfgp_set_data(p, kb, 1, kbi, 2, dest);
    // A template key owns no entry: the copy reserves one of its own
    // instead of pointing at entry 0.
    ASSERT_EQ(key_copy(p, 140, 0, 0, kb, 0, kbi), 1);
    // Entries are handed out from the highest index down, so the first reservation in a fresh pool
    // gets 3. An index of 0 would mean that the template key's second byte had been copied as it
    // stood.
    const int mps = key_mps_index(p, kb, 0, kbi);
    EXPECT_EQ(mps, 3);
    EXPECT_EQ(cfgp_find(p, mps, PBX_MPS_MODULE, 0)->data()[0], 1);
    // An MPS key does not move between the pools; others do.
    EXPECT_EQ(key_exchange(p, kb, 0, kbi, 140, 1, 0), 0);
    ASSERT_EQ(log.count(), 1u);
    EXPECT_EQ(log.entries().front().detail, "text_mps_cannot_exchange");
    key_label_write(p, 140, 1, 0, {"Tpl", "000000", "ffffff"}, false);
    const uint8_t other[2] = {0x05, 12};
    cfgp_set_data(p, kb, 2, kbi, 2, other);
    // Data and label both change sides: destination 11 and the label "Tpl" arrive on key 2, while
    // 12 goes to the template. The template key is marked as changed too.
    ASSERT_EQ(key_exchange(p, kb, 2, kbi, 140, 1, 0), 1);
    EXPECT_EQ(data_of(p, kb, 2, kbi), (bytes{0x05, 11}));
    EXPECT_EQ(data_of(t, 140, 1, 0), (bytes{0x05, 12}));
    EXPECT_EQ(key_label_read(p, kb, 2, kbi).text, "Tpl");
    EXPECT_TRUE(changed(t, 140, 1, 0));
    nv::dbvh_set_message_log(nullptr);
}

// Destination 0xf2 stands for none, so the label is the function's name or, without labels, empty.
// Byte 0x42 splits into group 2 and second parameter 1. Group 2 has timers 1 and 4, and the name
// comes from timer 1. The 0x3f row has to stay empty although timer 0 holds 0xff, whose low six
// bits are also 0x3f: the full group byte is what counts.
TEST(KeyLabelText, ByKind) {
    pool_ptr pool = key_pool(55);
    cfg_pool* p = pool.get();
    struct row {
        bytes data;
        bool with_label;
        std::string text;
    } rows[] = {
        {{0x05, 0xf2}, true, "cfg_key_label_5"},
        {{0x05, 100}, true, "text_all"},
        {{0x05, 100}, false, "text_all"},
        {{0x05, 0xf2}, false, ""},
        {{0x03}, true, "cfg_key_label_3"},
        {{0x03}, false, ""},
        {{0x50, 0xf2}, true, "cfg_key_val_80"},
        // Timer groups are named by their first timer; the high two bits
        // are the second parameter.
        {{0x40, 0x42}, true, "Fr\xfch"},
        {{0x40, 0x42}, false, "Fr\xfch"},
        {{0x40, 0x03}, true, ""},
        {{0x40, 0x3f}, true, ""},
    };
    // Timers 1 and 4 of group 2 ("Fr\x81h" in the PBX code page), timer 0
    // of no group.
    for (const auto& [timer, group, name] : {std::tuple{0, 0xff, "Null"}, {1, 2, "Fr\x81h"}, {4, 2, "Sp\x84t"}}) {
        // The record is filled with zeros, so the name copied to its start without a terminator
        // still ends properly. Byte 37 holds the group.
        bytes record(47, 0);
        std::memcpy(record.data(), name, std::strlen(name));
        record[37] = static_cast<uint8_t>(group);
        cfgp_set_data(p, 42, 0, timer, static_cast<int>(record.size()), record.data());
    }
    for (const row& r : rows) {
        cfgp_set_data(p, kb, 0, kbi, static_cast<int>(r.data.size()), r.data.data());
        std::string text;
        key_label_text(p, kb, 0, kbi, r.with_label, text);
        EXPECT_EQ(text, r.text) << int(r.data[0]) << " " << r.with_label;
    }
}

// The number is row times columns plus column, plus the level times the keys per level: 2 * 2 + 1
// is 5, and level 1 adds 10 to give 15.
TEST(KeyNumber, RowsColumnsAndLevels) {
    EXPECT_EQ(key_number(0, 0, 0, 10, 2), 0);
    EXPECT_EQ(key_number(2, 1, 0, 10, 2), 5);
    EXPECT_EQ(key_number(2, 1, 1, 10, 2), 15);
}

}  // namespace

// The PBX texts of lang/texts.tsv that have both an English and a German
// text: key to (English, German).
std::map<std::string, std::pair<std::string, std::string>> pbx_texts_in_both_languages() {
    std::map<std::string, std::pair<std::string, std::string>> texts;
    // A file that cannot be opened is not reported here; the map just stays empty.
    std::ifstream in(std::string(NV_SOURCE_DIR) + "/lang/texts.tsv");
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> cells;
        std::stringstream row(line);
        for (std::string cell; std::getline(row, cell, '\t');)
            cells.push_back(cell);
        // The cells are area, key, English and German. std::getline yields no cell after a
        // trailing tab, so a line without its last text has only three cells, and the size has to
        // be tested before cells[3] is read.
        if (cells.size() >= 4 && cells[0] == "pbx" && !cells[2].empty() && !cells[3].empty())
            texts[cells[1]] = {cells[2], cells[3]};
    }
    return texts;
}

// The rows of the key-function table with the default row.
std::vector<key_func_desc> key_function_rows() {
    std::vector<key_func_desc> rows(key_func_table, key_func_table + KEY_FUNC_ROWS);
    rows.push_back(key_func_default_row);
    // An end marker is not a function and has no texts, so it must not reach the checks.
    std::erase_if(rows, [](const key_func_desc& row) { return row.type == KEY_FUNC_END; });
    return rows;
}

// Every function the key pages can show has its description in both
// languages: the page builds the key from the function's text number, so
// a missing one would show the key itself ("cfg_key_info_val_0").
TEST(KeyTexts, EveryFunctionHasItsDescription) {
    const auto texts = pbx_texts_in_both_languages();
    ASSERT_FALSE(texts.empty());
    for (const key_func_desc& row : key_function_rows()) {
        // The default row's text number 0 is checked here as well, whereas the name test below
        // leaves it out.
        const std::string key = "cfg_key_info_val_" + std::to_string(row.text_number);
        EXPECT_TRUE(texts.count(key)) << key;
    }
}

// Every key function, key group and module of the model tables (the module
// lists of every slot, test mode's included) has a name in English and in
// German: a name, not its number ("Function 18", "Key group 3", "Module
// 60420").
TEST(ModelTexts, EveryFunctionAndModuleHasItsName) {
    const auto texts = pbx_texts_in_both_languages();
    // A failed ASSERT inside the lambda leaves only the lambda, so the remaining names are still
    // checked.
    auto expect_name = [&](const std::string& key, int number) {
        const auto it = texts.find(key);
        ASSERT_NE(it, texts.end()) << key << " has no text in both languages";
        // Looks for the number standing alone: for 18 it matches "Function 18" but not "Function
        // 180", because a digit on either side rules the match out.
        const std::regex bare("(^|\\D)" + std::to_string(number) + "($|\\D)");
        for (const std::string& text : {it->second.first, it->second.second})
            EXPECT_FALSE(std::regex_search(text, bare)) << key << ": " << text;
    };
    for (const key_func_desc& row : key_function_rows())
        if (row.text_number != 0)
            expect_name("cfg_key_val_" + std::to_string(row.text_number), static_cast<int>(row.text_number));
    // The eleven key groups the functions are offered under.
    for (int g = 0; g < 11; ++g) {
        // The group bit makes the key and its position the number: g = 0 gives 0x01 and number 1,
        // g = 10 gives 0x400 and number 11.
        char key[32];
        std::snprintf(key, sizeof key, "key_group_val_0x%.2x", 1 << g);
        expect_name(key, g + 1);
    }
    // Builds the shared lists for OEM number 0 with test mode on. They are rebuilt below for the
    // current variant, or later tests in the same process would see the test mode modules.
    pbx_module_lists_build(0, 1);
    // The same module can be in the lists of several slots; the set keeps each code once. A list
    // ends at 0xFFFF or at 255.
    std::set<int> codes;
    for (int l = 0; l < PBX_MODULE_LISTS; ++l)
        for (const uint16_t* list = pbx_module_list(l); list && *list != 0xFFFF && *list != 255; ++list)
            codes.insert(*list);
    pbx_module_lists_build(pbx_variant().oem_number, pbx_variant().test_mode);
    // Guards against lists that came out empty, with which the loop below would pass without
    // checking anything.
    EXPECT_GT(codes.size(), 40u);
    for (int code : codes) {
        if (code == PBX_MODULE_EMPTY)
            continue;
        char key[32];
        // Four hex digits, padded with zeros: module 60420 becomes module_val_0xec04.
        std::snprintf(key, sizeof key, "module_val_0x%.4x", code);
        expect_name(key, code);
    }
}
