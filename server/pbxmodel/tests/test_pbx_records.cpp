/*
 * Checks how records in fixed-size tables (diversions, VxP entries, MPS entries, answering
 * machines and voice boxes) are claimed, found and released. Every test starts from record_pool,
 * which sets small table sizes so that running out can be reached in a few calls. Releasing a
 * record blanks it in place, so free and used ones are told apart by content, and things that
 * refer to a record, such as keys and port settings, have to be cleaned up with it. The tests read
 * the raw elements back and look at the change flag, because both the values and the marking
 * matter.
 */
#include "server/pbxmodel/pbx_records.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "platform/sfl/sfl_console.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_page_services.h"
#include "server/pbxmodel/tests/pbx_test_support.h"

namespace {

// The counts are set after pbx_set_features so that the tests work with these sizes and not
// derived ones. The flags are cleared last, which gives each test an unmarked pool.
pool_ptr record_pool() {
    pool_ptr pool = make_pool("M760", 55);
    pbx_set_features(pool.get());
    pool->loaded = 1;
    pool->counts.set_int("#div", 4);
    pool->counts.set_int("#vxp", 4);
    pool->counts.set_int("#mps", 5);
    pool->counts.set_int("#keybox", 2);
    pool->counts.set_int("#tam", 2);
    pool->counts.set_int("#tam_voicebox", 2);
    cfgp_clear_flags(pool.get());
    return pool;
}

// A missing element also gives false, so a negative check alone does not prove the element exists.
// cfgp_find takes the index first, unlike the parameters here.
bool changed(const cfg_pool* pool, int module, int element, int index) {
    const cfg_data* e = cfgp_find(pool, index, module, element);
    return e && (e->flags & CFG_CHANGED);
}

// Gives -1 for a missing or too short element, a value no stored byte can have, so absence never
// looks like 0.
int byte_at(const cfg_pool* pool, int module, int element, int index, int at) {
    const cfg_data* e = cfgp_find(pool, index, module, element);
    return e && e->length > at ? e->data()[at] : -1;
}

// Console lines of a block of code.
struct console_capture {
    std::vector<std::string> lines;
    console_capture() {
        // The redirect holds a pointer to this object, so it must not be copied or moved while
        // capturing. Lines are copied into strings because a string_view does not own its text.
        sfl_console_redirect([this](std::string_view l) { lines.emplace_back(l); });
    }
    // Removes the redirect before the lines are destroyed; otherwise later console output would
    // write into a dead vector.
    ~console_capture() { sfl_console_redirect({}); }
};

TEST(PbxRecords, DiversionClaimAlwaysGivesAFreeRecord) {
    pool_ptr pool = record_pool();
    cfg_pool* p = pool.get();
    int a = -1, b = -1, c = -1, d = -1;
    // 255 and 0 are not looked up here: asking twice for 255 must give two different records.
    ASSERT_TRUE(pbx_info_get_diversion(p, 255, &a));
    ASSERT_TRUE(pbx_info_get_diversion(p, 255, &b));
    ASSERT_TRUE(pbx_info_get_diversion(p, 0, &c));
    EXPECT_EQ((std::vector<int>{a, b, c}), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(byte_at(p, 53, 0, 1, 1), 255);
    EXPECT_EQ(byte_at(p, 53, 0, 2, 1), 0);
    // The start value is stored low byte first: 0x01 in byte 2 and 0x09 in byte 3.
    EXPECT_EQ(byte_at(p, 53, 0, 2, 2) | byte_at(p, 53, 0, 2, 3) << 8, 0x0901);
    EXPECT_TRUE(changed(p, 53, 0, 2));
    // A real extension finds its record; claiming still gives a new one.
    ASSERT_TRUE(pbx_info_get_diversion(p, 21, &d));
    EXPECT_EQ(d, 3);
    int again = -1;
    EXPECT_TRUE(pbx_info_get_diversion(p, 21, &again));
    EXPECT_EQ(again, 3);
    // Claiming never reuses the record extension 21 already has, so with all four taken it fails,
    // where pbx_info_get_diversion still succeeds.
    EXPECT_EQ(pbx_info_claim_diversion(p, 21, &again), nullptr);  // table full
    int found = -1;
    // A plain search does match 255 and stops at the first such record, index 0.
    EXPECT_TRUE(pbx_info_find_diversion(p, 255, &found));
    EXPECT_EQ(found, 0);
    EXPECT_EQ(pbx_info_find_diversion(p, 22, nullptr), nullptr);
}

TEST(PbxRecords, DeletingADiversionClearsTheKeysThatReferToIt) {
    pool_ptr pool = record_pool();
    cfg_pool* p = pool.get();
    pbx_info_claim_diversion(p, 21, nullptr);
    pbx_info_claim_diversion(p, 22, nullptr);
    // A key refers to a diversion by type byte 17 followed by the record index. The last two keys
    // are counter-checks: right type with another index, and right index with another type.
    const uint8_t to1[2] = {17, 1}, to0[2] = {17, 0}, other[2] = {5, 1};
    cfgp_set_data(p, 40, 3, 7, 2, to1);     // phone key of port 7
    cfgp_set_data(p, 40, 19, 115, 2, to1);  // last key of the last port
    cfgp_set_data(p, 48, 29, 1, 2, to1);    // keybox key
    cfgp_set_data(p, 40, 4, 7, 2, to0);
    cfgp_set_data(p, 40, 5, 7, 2, other);
    cfgp_clear_flags(p);
    EXPECT_EQ(pbx_info_delete_diversion(p, 1), 0);
    // Byte 1 of a key that referred to the deleted record becomes 242, and the key is marked. The
    // keys lie in both the phone and the keybox module, including the very last key position.
    for (auto [m, e, i] : {std::tuple{40, 3, 7}, {40, 19, 115}, {48, 29, 1}}) {
        EXPECT_EQ(byte_at(p, m, e, i, 1), 242) << m << " " << e << " " << i;
        EXPECT_TRUE(changed(p, m, e, i));
    }
    EXPECT_EQ(byte_at(p, 40, 4, 7, 1), 0);
    EXPECT_FALSE(changed(p, 40, 4, 7));
    EXPECT_EQ(byte_at(p, 40, 5, 7, 1), 1);
    EXPECT_FALSE(changed(p, 40, 5, 7));
    const cfg_data* r = cfgp_find(p, 1, 53, 0);
    ASSERT_TRUE(r);
    // The record stays in the table as 30 zero bytes; it is neither removed nor are later ones
    // moved up, so indexes held by other keys remain valid.
    for (int i = 0; i < 30; ++i)
        EXPECT_EQ(r->data()[i], 0);
    EXPECT_TRUE(changed(p, 53, 0, 1));
    EXPECT_EQ(byte_at(p, 53, 0, 0, 1), 21);  // the other record stays
}

TEST(PbxRecords, CheckDiversionsSwitchesOffBrokenRecordsAndMarksThem) {
    pool_ptr pool = record_pool();
    cfg_pool* p = pool.get();
    // Byte 1 is the source, the target text starts at byte 6, and 0x80 in byte 3 is the switch.
    // The next two records lack the target and the source respectively.
    uint8_t ok[30] = {1, 21, 0x01, 0x88, 0, 0, '2', '2'};
    uint8_t no_target[30] = {1, 21, 0x01, 0x88};
    uint8_t no_source[30] = {1, 0, 0x01, 0x88, 0, 0, '2'};
    cfgp_set_data(p, 53, 0, 0, 30, ok);
    cfgp_set_data(p, 53, 0, 1, 30, no_target);
    cfgp_set_data(p, 53, 0, 2, 30, no_source);
    cfgp_clear_flags(p);
    // The result says whether anything was corrected, not how many: two records change and it is
    // 1. Only the 0x80 bit goes, 0x88 becoming 0x08, so a second run finds nothing to do.
    EXPECT_EQ(pbx_info_check_diversions(p), 1);
    EXPECT_EQ(byte_at(p, 53, 0, 0, 3), 0x88);
    EXPECT_FALSE(changed(p, 53, 0, 0));
    EXPECT_EQ(byte_at(p, 53, 0, 1, 3), 0x08);
    EXPECT_TRUE(changed(p, 53, 0, 1));
    EXPECT_EQ(byte_at(p, 53, 0, 2, 3), 0x08);
    EXPECT_TRUE(changed(p, 53, 0, 2));
    EXPECT_EQ(pbx_info_check_diversions(p), 0);
}

TEST(PbxRecords, VxpOwnerCleanUpForPortZeroAndOthers) {
    pool_ptr pool = record_pool();
    cfg_pool* p = pool.get();
    int zero = -1, a = -1, b = -1, spare = -1;
    pbx_info_get_vxp(p, 0, &zero);
    pbx_info_get_vxp(p, 255, &a);  // a free record taken for a new entry
    // Byte 1 holds the owning port. The record was claimed with 255, so the port is filled in by
    // hand, as it is for the next one.
    cfgp_find(p, a, 65, 0)->data()[1] = 3;
    pbx_info_get_vxp(p, 255, &b);
    cfgp_find(p, b, 65, 0)->data()[1] = 3;
    pbx_info_get_vxp(p, 255, &spare);
    EXPECT_EQ((std::vector<int>{zero, a, b, spare}), (std::vector<int>{0, 1, 2, 3}));
    // A freed record has 0 in its port byte, which looks like port 0. This one is here to show
    // that counting for port 0 skips it.
    pbx_info_delete_vxp(p, spare);  // a freed record reads as zeros
    // The word 7 stands for a port setting that must survive until the last VxP entry of that port
    // is deleted.
    for (int port : {0, 3})
        cfgp_set_word(p, 10, 17, port, 7, 0);
    EXPECT_EQ(pbx_info_vxp_count(p, 0), 1);
    EXPECT_EQ(pbx_info_vxp_count(p, 3), 2);

    EXPECT_EQ(pbx_info_delete_vxp(p, a), 1);
    uint16_t setting = 0;
    cfgp_get_word(p, 10, 17, 3, setting, 0);
    EXPECT_EQ(setting, 7);  // one entry of port 3 is left
    pbx_info_delete_vxp(p, b);
    cfgp_get_word(p, 10, 17, 3, setting, 0);
    EXPECT_EQ(setting, 0);
    pbx_info_delete_vxp(p, zero);
    cfgp_get_word(p, 10, 17, 0, setting, 0);
    EXPECT_EQ(setting, 0);  // port 0's last entry, despite the freed records
    EXPECT_TRUE(changed(p, 65, 0, zero));
    EXPECT_EQ(pbx_info_delete_vxp(p, zero), 0);  // already free
    // Port 0 finds its entry in use, never a freed record.
    int again = -1;
    pbx_info_get_vxp(p, 0, &again);
    EXPECT_EQ(byte_at(p, 65, 0, again, 0), 1);
    EXPECT_EQ(byte_at(p, 65, 0, again, 2), 1);
}

TEST(PbxRecords, MpsClaimAndRelease) {
    pool_ptr pool = record_pool();
    cfg_pool* p = pool.get();
    console_capture log;
    std::vector<int> got;
    for (int k = 0; k < 5; ++k) {
        int i = -1;
        ASSERT_TRUE(pbx_info_create_mps(p, 2, &i));
        got.push_back(i);
    }
    // Indexes are handed out from the top of the table downwards.
    EXPECT_EQ(got, (std::vector<int>{4, 3, 2, 1, 0}));
    // An odd start value shows that a failed claim leaves the output argument untouched.
    int none = -7;
    EXPECT_EQ(pbx_info_create_mps(p, 2, &none), nullptr);
    EXPECT_EQ(none, -7);
    EXPECT_EQ(log.lines.front(), "pbx_info_create_mps: reserving index 4");
    EXPECT_EQ(log.lines.back(), "pbx_info_create_mps: no free mps index found");
    EXPECT_TRUE(changed(p, 49, 0, 4));
    EXPECT_EQ(byte_at(p, 49, 0, 4, 1), 2);

    // The pointer leads into the stored record, so the write changes the pool directly and leaves
    // a parameter byte for the release to clear.
    uint8_t* r = pbx_info_mps_record(p, 2);
    r[2] = 'a';
    cfgp_clear_flags(p);
    log.lines.clear();
    pbx_info_release_mps(p, 2);
    EXPECT_EQ(log.lines, std::vector<std::string>{"pbx_info_release_mps: releasing index 2"});
    EXPECT_EQ(byte_at(p, 49, 0, 2, 0), 0);
    EXPECT_EQ(byte_at(p, 49, 0, 2, 1), 2);  // the kind stays
    EXPECT_EQ(byte_at(p, 49, 0, 2, 2), 0);
    EXPECT_TRUE(changed(p, 49, 0, 2));
    // Not in use: nothing logged, nothing marked.
    cfgp_clear_flags(p);
    log.lines.clear();
    pbx_info_release_mps(p, 2);
    EXPECT_TRUE(log.lines.empty());
    EXPECT_FALSE(changed(p, 49, 0, 2));
    // The table has five entries, so 5 is the first invalid index.
    EXPECT_EQ(pbx_info_mps_record(p, 5), nullptr);
    EXPECT_EQ(pool->range_ok, 0);
}

// A stand-in catalogue: type 0x50 keeps its parameters in the MPS table.
int fake_mps_index(const cfg_pool* pool, int module, int element, int index) {
    const cfg_data* e = cfgp_find(pool, index, module, element);
    // -1 means the key has no table entry. The length test comes first so that byte 1 is only read
    // where it exists.
    return e && e->length > 1 && e->data()[0] == 0x50 ? e->data()[1] : -1;
}

TEST(PbxRecords, RebuildReleasesOnlyEntriesNoKeyRefersTo) {
    pool_ptr pool = record_pool();
    cfg_pool* p = pool.get();
    for (int k = 0; k < 5; ++k)
        pbx_info_create_mps(p, 2, nullptr);
    // Keys on ports no unit holds (the pool has no hardware) and on a keybox.
    const uint8_t k1[2] = {0x50, 1}, k3[2] = {0x50, 3}, plain[2] = {0x01, 4};
    cfgp_set_data(p, 40, 2, 60, 2, k1);
    cfgp_set_data(p, 48, 0, 1, 2, k3);
    cfgp_set_data(p, 40, 3, 60, 2, plain);
    pbx_clear_page_services();
    // Without a service to interpret keys, references cannot be recognised, and releasing
    // everything would destroy entries still in use.
    EXPECT_EQ(pbx_info_rebuild_mps(p), 0);  // nothing known, nothing released
    pbx_page_services fake;
    fake.key_mps_index = fake_mps_index;
    pbx_set_page_services(fake);
    // Entries 0, 2 and 4 go. The plain key holds a 4, but its type is not 0x50, so it does not
    // protect entry 4.
    EXPECT_EQ(pbx_info_rebuild_mps(p), 3);
    // The services are shared by the whole process and would otherwise stay in place for later
    // tests.
    pbx_clear_page_services();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(byte_at(p, 49, 0, i, 0), i == 1 || i == 3 ? 1 : 0) << i;
}

TEST(PbxRecords, AnsweringMachinesAndVoiceBoxes) {
    pool_ptr pool = record_pool();
    cfg_pool* p = pool.get();
    EXPECT_EQ(pbx_info_add_tam(p, 9), 1);
    EXPECT_EQ(pbx_info_find_tam(p, 9), 0);
    EXPECT_EQ(pbx_info_tam_count(p), 1);
    uint32_t settings = 0;
    cfgp_get_dword(p, 81, 1, 0, settings, 0);
    // The first machine receives voice box 0 along with its start settings; the 0x8000 bit in them
    // is the one that is cleared when the box is given back.
    EXPECT_EQ(settings, 0xA500u);
    EXPECT_EQ(byte_at(p, 80, 2, 0, 0), 0);
    EXPECT_EQ(pbx_info_add_voicebox(p, 0, 1), 1);
    EXPECT_EQ(pbx_info_free_voicebox(p), -1);
    // No voice box left: the machine is still assigned, its list unchanged.
    EXPECT_EQ(pbx_info_add_tam(p, 10), 1);
    EXPECT_EQ(pbx_info_find_tam(p, 10), 1);
    EXPECT_EQ(cfgp_find(p, 1, 80, 2), nullptr);
    EXPECT_EQ(pbx_info_add_tam(p, 11), 0);
    EXPECT_EQ(pbx_info_remove_voicebox(p, 1, 0), 0);  // element 2 missing
    // A list has positions 0 to 5, so 6 fails and clears range_ok, whereas the missing list before
    // it is an ordinary failure.
    EXPECT_EQ(pbx_info_remove_voicebox(p, 0, 6), 0);
    EXPECT_EQ(pool->range_ok, 0);

    cfgp_set_string(p, 81, 6, 1, "Night", 0);
    cfgp_set_byte(p, 10, 0, 9, 0, 0);
    nv::safe_string t;
    pbx_info_voicebox_text(p, 1, t);
    EXPECT_EQ(t.str(), "Night");
    t.clear();
    pbx_info_voicebox_text(p, 0, t);
    EXPECT_EQ(t.str(), "- 1");  // the port's extension (none) and position 1
    t.clear();
    // Position 2 of the machine on port 9 has no box, and port 11 has no machine; both give 0.
    EXPECT_EQ(pbx_info_tam_voicebox_text(p, 9, 2, t), 0);
    EXPECT_EQ(pbx_info_tam_voicebox_text(p, 11, 0, t), 0);

    // Removing a machine also frees its boxes: box 1 loses the 0x8000 bit and box 0 is offered
    // again.
    EXPECT_EQ(pbx_info_remove_tam(p, 9), 1);
    EXPECT_EQ(pbx_info_find_tam(p, 9), -1);
    cfgp_get_dword(p, 81, 1, 1, settings, 0);
    EXPECT_EQ(settings & 0x8000u, 0u);
    EXPECT_EQ(pbx_info_free_voicebox(p), 0);
    EXPECT_EQ(pbx_info_remove_tam(p, 9), 0);
}

TEST(PbxRecords, VoiceBoxListsKeepTheirLength) {
    // The list is the six positions, one byte more and the zero byte (8),
    // as the defaults and the PBX hold it; adding and removing boxes keeps
    // that length and the byte after the positions.
    pool_ptr pool = record_pool();
    cfg_pool* p = pool.get();
    ASSERT_EQ(pbx_info_add_tam(p, 9), 1);
    ASSERT_NE(cfgp_find(p, 0, 80, 2), nullptr);
    EXPECT_EQ(cfgp_find(p, 0, 80, 2)->length, 8);
    // Box 0 in the first position, 255 for the five empty ones, and a recognisable 0x5a behind
    // them that would be lost if the list were rebuilt instead of edited.
    const uint8_t held[7] = {0, 255, 255, 255, 255, 255, 0x5a};
    cfgp_set_bytes(p, 80, 2, 0, held, sizeof held, 0);
    EXPECT_EQ(pbx_info_remove_voicebox(p, 0, 0), 1);
    const cfg_data* e = cfgp_find(p, 0, 80, 2);
    ASSERT_EQ(e->length, 8);
    EXPECT_EQ(e->data()[0], 255);
    EXPECT_EQ(e->data()[6], 0x5a);
    EXPECT_EQ(e->data()[7], 0);
}

}  // namespace
