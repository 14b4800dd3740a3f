// Pool format conversion on small hand-made pools, one format change at a
// time, the refused downgrades and a chain from an old format to the newest.
#include <gtest/gtest.h>

#include <string>

#include "server/cfgpages/key_functions.h"
#include "server/cfgpages/pb2_records.h"
#include "server/cfgpages/tests/page_services_fixture.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_convert.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_phone_ports.h"
#include "server/pbxmodel/pbx_records.h"
#include "server/pbxmodel/pbx_text.h"
#include "server/pbxmodel/tests/pbx_test_support.h"

namespace {

using PbxConvert = with_page_services;

int byte_of(const cfg_pool* p, int m, int e, int i) {
    const cfg_data* d = cfgp_find(p, i, m, e);
    return d && d->length ? d->data()[0] : -1;
}

std::string text_of(const cfg_pool* p, int m, int e, int i) {
    std::string s;
    cfgp_get_string(p, m, e, i, s);
    return s;
}

// 128-bit set with the given members (member j: bit j % 8 of byte 15 - j / 8).
std::string set_of(std::initializer_list<int> members) {
    std::string s(16, '\0');
    for (int j : members)
        s[15 - j / 8] = static_cast<char>(s[15 - j / 8] | 1 << (j % 8));
    return s;
}

void put(cfg_pool* p, int m, int e, int i, const std::string& bytes) {
    cfgp_set_data(p, m, e, i, static_cast<int>(bytes.size()), bytes.data());
}

std::string bytes_of(const cfg_pool* p, int m, int e, int i) {
    const cfg_data* d = cfgp_find(p, i, m, e);
    return d ? std::string(reinterpret_cast<const char*>(d->data()), d->length) : std::string("<none>");
}

TEST_F(PbxConvert, DowngradesAcrossAFormatChangeAreRefused) {
    struct {
        int from, to, result;
    } cases[] = {{50, 47, 0}, {46, 44, 0}, {70, 69, 0}, {62, 61, 0}, {67, 66, 0}, {55, 54, 0},
                 {49, 48, 0}, {46, 45, 1}, {66, 63, 1}, {60, 60, 1}, {44, 43, 0}};
    for (const auto& c : cases) {
        pool_ptr p = make_pool("M760", c.from);
        put(p.get(), 19, 0, 0, "fw");
        put(p.get(), 5, 11, 0, "\x20");
        EXPECT_EQ(pbx_pool_convert(p.get(), c.to), c.result) << c.from << "->" << c.to;
        // A refused or same-version conversion keeps the firmware text; a
        // passing one to another version removes it and nothing else.
        EXPECT_EQ(cfgp_find(p.get(), 0, 19, 0) != nullptr, !c.result || c.from == c.to) << c.from << "->" << c.to;
        EXPECT_EQ(byte_of(p.get(), 5, 11, 0), 0x20);
        EXPECT_EQ(p->version, c.from);
    }
}

TEST_F(PbxConvert, DecadeOffsetZeroChangesNothing) {
    pool_ptr p = make_pool("M760", 43);
    put(p.get(), 0, 5, 0, "\x0f");
    put(p.get(), 28, 1, 2, set_of({3, 100}));
    ASSERT_EQ(pbx_pool_convert(p.get(), 44), 1);
    EXPECT_EQ(byte_of(p.get(), 0, 5, 0), 15);
    EXPECT_EQ(bytes_of(p.get(), 28, 1, 2), set_of({3, 100}));
}

TEST_F(PbxConvert, DecadeOffsetMovesNumbersSetsAndRecords) {
    pool_ptr p = make_pool("M760", 43);
    put(p.get(), 0, 0, 0, "\x14");   // offset 20
    put(p.get(), 0, 5, 0, "\x0f");   // count-0 row: index 0 is converted
    put(p.get(), 5, 11, 3, "\xff");  // "none" stays
    put(p.get(), 5, 11, 4, std::string(1, '\0'));
    put(p.get(), 5, 11, 64, "\x0f");  // outside the row's table
    put(p.get(), 10, 0, 115, "\x30");
    put(p.get(), 28, 1, 0, set_of({0, 3, 107, 108, 120}));  // past 127 is dropped
    put(p.get(), 15, 0, 10, "A");
    put(p.get(), 15, 0, 30, "B");
    put(p.get(), 15, 0, 5, "C");  // its target (25) does not exist: nothing copied
    ASSERT_EQ(pbx_pool_convert(p.get(), 44), 1);
    EXPECT_EQ(byte_of(p.get(), 0, 0, 0), 0);
    EXPECT_EQ(byte_of(p.get(), 0, 5, 0), 35);
    EXPECT_EQ(byte_of(p.get(), 5, 11, 3), 255);
    EXPECT_EQ(byte_of(p.get(), 5, 11, 4), 0);
    EXPECT_EQ(byte_of(p.get(), 5, 11, 64), 15);
    EXPECT_EQ(byte_of(p.get(), 10, 0, 115), 0x44);
    EXPECT_EQ(bytes_of(p.get(), 28, 1, 0), set_of({20, 23, 127}));
    EXPECT_EQ(bytes_of(p.get(), 15, 0, 30), "A");
    EXPECT_EQ(cfgp_find(p.get(), 25, 15, 0), nullptr);
}

// Records move from 100 down to 10 only: with an offset below 10 the slots
// below 10 keep their own records.
TEST_F(PbxConvert, DecadeOffsetBelowTenKeepsTheLowSlots) {
    pool_ptr p = make_pool("M760", 43);
    put(p.get(), 0, 0, 0, "\x05");
    put(p.get(), 15, 0, 2, "two");
    put(p.get(), 15, 0, 7, "seven");
    put(p.get(), 15, 0, 12, "twelve");
    put(p.get(), 15, 0, 100, "hundred");
    put(p.get(), 15, 0, 95, "ninety-five");
    ASSERT_EQ(pbx_pool_convert(p.get(), 44), 1);
    EXPECT_EQ(bytes_of(p.get(), 15, 0, 2), "two");
    EXPECT_EQ(bytes_of(p.get(), 15, 0, 7), "seven");
    EXPECT_EQ(bytes_of(p.get(), 15, 0, 12), "seven");
    EXPECT_EQ(bytes_of(p.get(), 15, 0, 100), "ninety-five");
}

TEST_F(PbxConvert, GroupSetsBecomeLists) {
    pool_ptr p = make_pool("M760", 44);
    put(p.get(), 28, 1, 1, set_of({0, 5, 117, 120, 121, 122, 123, 124, 125, 126, 127}));
    ASSERT_EQ(pbx_pool_convert(p.get(), 45), 1);
    EXPECT_EQ(cfgp_find(p.get(), 1, 28, 1), nullptr);
    const std::string expect = {char(0x8B), char(0x90), char(0x80), char(0x83), char(0x84), char(0x85), char(0x86),
                                char(0x87), char(0x88), char(0x89), 0,          0};  // with the accessors' closing zero
    EXPECT_EQ(bytes_of(p.get(), 28, 4, 1), expect);
}

class Numbering : public with_page_services {
  protected:
    void SetUp() override {
        p = make_pool("M760", 47);
        p->counts.set_int("#div", 20);
        p->counts.set_int("#tmr", 2);
    }
    pool_ptr p;
};

TEST_F(Numbering, NumbersLoseTheOffsetAndStayInsideTheTables) {
    put(p.get(), 0, 5, 0, "\x0f");
    put(p.get(), 0, 20, 0, "\x15");
    put(p.get(), 5, 11, 63, "\x20");
    put(p.get(), 5, 11, 64, "\x20");  // one beyond the table: untouched
    put(p.get(), 9, 1, 3, "\xff");
    put(p.get(), 10, 0, 2, "\x05");  // below 10: no number of the old plan, kept
    put(p.get(), 22, 3, 99, "\x0b");
    ASSERT_EQ(pbx_pool_convert(p.get(), 48), 1);
    EXPECT_EQ(byte_of(p.get(), 0, 5, 0), 5);
    EXPECT_EQ(byte_of(p.get(), 0, 20, 0), 11);
    EXPECT_EQ(byte_of(p.get(), 5, 11, 63), 22);
    EXPECT_EQ(byte_of(p.get(), 5, 11, 64), 32);
    EXPECT_EQ(byte_of(p.get(), 9, 1, 3), 255);
    EXPECT_EQ(byte_of(p.get(), 10, 0, 2), 5);
    EXPECT_EQ(byte_of(p.get(), 22, 3, 99), 1);
}

TEST_F(Numbering, RecordsShiftAndTheNumberPlanIsWritten) {
    cfgp_set_string(p.get(), 15, 0, 0, "Erster", 0);
    cfgp_set_string(p.get(), 15, 0, 98, "Letzter", 0);
    cfgp_set_byte(p.get(), 11, 1, 4, 3, 0);
    put(p.get(), 50, 3, 7, std::string(1, '\0'));  // (50, 3) is not shifted
    ASSERT_EQ(pbx_pool_convert(p.get(), 48), 1);
    EXPECT_EQ(text_of(p.get(), 15, 0, 1), "Erster");
    EXPECT_EQ(text_of(p.get(), 15, 0, 99), "Letzter");
    EXPECT_EQ(cfgp_find(p.get(), 100, 15, 0), nullptr);
    EXPECT_NE(text_of(p.get(), 15, 0, 0), "Erster");  // slot 0 gets the "no" name
    EXPECT_EQ(text_of(p.get(), 15, 1, 0), "");
    EXPECT_EQ(text_of(p.get(), 15, 1, 1), "11");
    EXPECT_EQ(text_of(p.get(), 15, 1, 59), "69");  // 49 slots + 11 - 1
    EXPECT_EQ(cfgp_find(p.get(), 60, 15, 1), nullptr);
    EXPECT_EQ(cfgp_find(p.get(), 8, 50, 3), nullptr);
    EXPECT_EQ(byte_of(p.get(), 11, 1, 5), 2);
    EXPECT_EQ(byte_of(p.get(), 11, 3, 5), 1);
}

TEST_F(Numbering, EveryIsdnDiversionGetsARecordOfItsOwn) {
    put(p.get(), 52, 0, 0, std::string("\x81") + "0301" + std::string(1, '\0'));
    put(p.get(), 52, 1, 0, "\x05");
    put(p.get(), 52, 0, 3, std::string("\x02") + "0402" + std::string(1, '\0'));
    put(p.get(), 52, 1, 3, "\xff");
    put(p.get(), 52, 0, 9, std::string("\x03") + "0503" + std::string(1, '\0'));
    ASSERT_EQ(pbx_pool_convert(p.get(), 48), 1);
    std::vector<std::string> numbers;
    for (int i = 0; i < 20; ++i) {
        const cfg_data* r = cfgp_find(p.get(), i, PBX_DIV_MODULE, 0);
        if (!r || !r->data()[0])
            continue;
        numbers.push_back(reinterpret_cast<const char*>(r->data() + 6));
        const uint16_t type = static_cast<uint16_t>(r->data()[2] | r->data()[3] << 8);
        if (numbers.back() == "0301") {
            EXPECT_EQ(type, 0x8401 | 0x0100);
            EXPECT_EQ(r->data()[1], 5);
        }
        if (numbers.back() == "0402") {
            EXPECT_EQ(type, 0x0404 | 0x0100);
            EXPECT_EQ(r->data()[1], 255);
        }
        if (numbers.back() == "0503") {
            EXPECT_EQ(type, 0x0402 | 0x0100);
        }
    }
    EXPECT_EQ(numbers, (std::vector<std::string>{"0301", "0402", "0503"}));
    for (int k : {0, 3, 9}) {
        EXPECT_EQ(cfgp_find(p.get(), k, 52, 0), nullptr);
        EXPECT_EQ(cfgp_find(p.get(), k, 52, 1), nullptr);
    }
}

TEST_F(Numbering, ExtensionDiversions) {
    put(p.get(), 50, 3, 2, std::string("\x91") + "0171" + std::string(1, '\0'));  // kept, busy
    put(p.get(), 50, 3, 4, std::string("\x02") + "0172" + std::string(1, '\0'));  // dropped
    put(p.get(), 50, 3, 6, std::string("\x03") + "0173" + std::string(1, '\0'));
    ASSERT_EQ(pbx_pool_convert(p.get(), 48), 1);
    int in_use = 0;
    for (int i = 0; i < 20; ++i) {
        const cfg_data* r = cfgp_find(p.get(), i, PBX_DIV_MODULE, 0);
        if (!r || !r->data()[0])
            continue;
        ++in_use;
        const uint16_t type = static_cast<uint16_t>(r->data()[2] | r->data()[3] << 8);
        const std::string number = reinterpret_cast<const char*>(r->data() + 6);
        if (r->data()[1] == 3) {
            EXPECT_EQ(type, 0x8801);
            EXPECT_EQ(number, "0171");
        } else {
            EXPECT_EQ(r->data()[1], 7);
            EXPECT_EQ(type, 0x0900);
            EXPECT_EQ(number, "0173");
        }
    }
    EXPECT_EQ(in_use, 2);  // the dropped source leaves no record behind
    for (int d : {2, 4, 6})
        EXPECT_EQ(cfgp_find(p.get(), d, 50, 3), nullptr);
}

TEST_F(PbxConvert, AlarmTimesBecomeSeconds) {
    pool_ptr p = make_pool("M760", 61);
    put(p.get(), 68, 1, 0, "\x03");
    put(p.get(), 68, 5, 0, "\x02");
    ASSERT_EQ(pbx_pool_convert(p.get(), 62), 1);
    uint16_t w = 0;
    cfgp_get_word(p.get(), 68, 1, 0, w, 0);
    EXPECT_EQ(w, 180);
    cfgp_get_word(p.get(), 68, 5, 0, w, 0);
    EXPECT_EQ(w, 120);
    EXPECT_EQ(cfgp_find(p.get(), 0, 68, 2), nullptr);
}

TEST_F(PbxConvert, PhoneBookIsSplitAt70) {
    pool_ptr p = make_pool("M760", 69);
    pbx_set_features(p.get());
    const int entries = pbx_count(p.get(), "#pb");
    ASSERT_GT(entries, 2);
    cfgp_set_string(p.get(), 30, 0, 0, "Anna", 0);
    cfgp_set_string(p.get(), 30, 1, 0, "0301", 0);
    cfgp_set_string(p.get(), 30, 0, 2, "Bert", 0);
    cfgp_set_string(p.get(), 30, 1, 2, "0302", 0);
    ASSERT_EQ(pbx_pool_convert(p.get(), 70), 1);
    EXPECT_EQ(text_of(p.get(), 31, 0, 2), "Bert");
    EXPECT_EQ(text_of(p.get(), 32, 0, 2), "0302");
    EXPECT_EQ(bytes_of(p.get(), 32, 1, 2), std::string("\x02\x00\x10\x01\x00", 5));
    EXPECT_EQ(bytes_of(p.get(), 31, 1, 0).size(), 4u);
    // Storing the same name again changes nothing.
    cfgp_clear_flags(p.get());
    pb2_name* again = pb2_name_load(p.get(), 2);
    pb2_name_store(again);
    pb2_name_free(again);
    EXPECT_FALSE(cfgp_is_changed(p.get()));
    // Read back through the records of the split phone book.
    pb2_name* n = pb2_name_load(p.get(), 0);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->text, "Anna");
    ASSERT_EQ(n->numbers.size(), 1u);
    EXPECT_EQ(n->numbers[0]->text, "0301");
    EXPECT_EQ(n->numbers[0]->kind, 16);
    EXPECT_EQ(n->numbers[0]->is_default, 1);
    pb2_name_free(n);
}

TEST_F(PbxConvert, ChainFromTheOldestFormat) {
    pool_ptr p = make_pool("M760", 43);
    p->counts.set_int("#div", 20);
    put(p.get(), 0, 0, 0, "\x0a");
    put(p.get(), 5, 11, 0, "\x0f");  // 15 + 10 - 10
    put(p.get(), 28, 1, 0, set_of({1}));
    put(p.get(), 68, 1, 0, "\x01");
    put(p.get(), 19, 0, 0, "fw");
    ASSERT_EQ(pbx_pool_convert(p.get(), 70), 1);
    EXPECT_EQ(byte_of(p.get(), 5, 11, 0), 15);
    EXPECT_EQ(cfgp_find(p.get(), 0, 28, 1), nullptr);
    EXPECT_EQ(byte_of(p.get(), 28, 4, 0), 0x80 | (11 + 11 - 10));
    uint16_t w = 0;
    cfgp_get_word(p.get(), 68, 1, 0, w, 0);
    EXPECT_EQ(w, 60);
    uint32_t dw = 0;
    cfgp_get_dword(p.get(), 50, 8, 0, dw, 0);
    EXPECT_EQ(dw, 0xFFFFFFFFu);
    cfgp_get_word(p.get(), 11, 7, 124, w, 0);
    EXPECT_EQ(w, 0xFFFF);
    EXPECT_EQ(cfgp_find(p.get(), 0, 19, 0), nullptr);
}

// A pool with phones on ports 0, 1, 2 and 4 and keyboxes 1 and 2 on ports 2
// and 4.
// A key's catalogue row depends on the phone type of its owner: a port that
// no unit holds (port 8 here) counts as an adapter, whose type is in no
// row's mask, so its keys get the default row and keep their bytes.
pool_ptr pool_with_phones(int version) {
    pool_ptr p = make_pool("M760", version);
    const int types[] = {5, 5, 5, 0, 19};  // 19: outside the masks of the old diversion rows
    for (int port : {0, 1, 2, 4}) {
        cfgp_set_byte(p.get(), 10, 13, port, static_cast<uint8_t>(types[port]), 0);
        cfgp_set_byte(p.get(), 10, 0, port, static_cast<uint8_t>(version < 48 ? 11 + port : 1 + port), 0);
    }
    put(p.get(), 47, 0, 1, std::string("\x02\x00", 2));
    put(p.get(), 47, 0, 2, std::string("\x04\x00", 2));
    pbx_set_features(p.get());
    p->counts.set_int("#div", 20);
    p->counts.set_int("#mps", 4);
    p->counts.set_int("#keybox", 4);
    return p;
}

std::string key(int a, int b) { return std::string{static_cast<char>(a), static_cast<char>(b)}; }

TEST_F(PbxConvert, KeysAt48FollowTheNewNumberingAndDiversionRecords) {
    pool_ptr pool = pool_with_phones(47);
    cfg_pool* p = pool.get();
    ASSERT_EQ(pbx_info_phone_type(p, 4), 19);
    ASSERT_EQ(pbx_info_phone_type(p, 8), PBX_PHONE_TYPE_ADAPTER);
    // Extension 13 (the first of the new numbering's 3) forwards: a record.
    put(p, 50, 3, 2, std::string("\x01") + "0171" + std::string(1, '\0'));
    struct {
        int module, element, index;
        std::string before, after;
        bool marked;
    } cases[] = {
        {40, 0, 0, key(17, 13), key(17, 0), true},      // diversion key: the record's index
        {40, 1, 0, key(17, 14), key(17, 14), false},    // extension without a diversion record
        {40, 2, 0, key(17, 242), key(17, 242), false},  // "none"
        {40, 3, 1, key(29, 1), key(17, 242), true},     // becomes a diversion key on none
        {40, 4, 1, key(72, 25), key(69, 15), true},     // extension argument loses 10
        {40, 5, 1, key(72, 0), key(69, 242), true},     // 0 was "none"
        {40, 6, 2, key(5, 0x20), key(5, 0x16), true},
        {40, 7, 2, key(3, 0x20), key(3, 0x20), true},  // no extension argument
        {40, 0, 4, key(17, 13), key(17, 13), true},    // a type-19 phone had no diversion keys
        {40, 0, 8, key(17, 13), key(17, 13), true},    // no phone on the port: default row
        {40, 1, 8, key(72, 25), key(72, 25), true},
        {48, 0, 1, key(72, 25), key(69, 15), true},  // keybox of the type-5 phone on port 2
        {48, 1, 1, key(17, 13), key(17, 0), true},
        // The keybox of the type-19 phone is judged by that phone, not as an
        // unattached keybox (whose template mask would take the old row).
        {48, 0, 2, key(17, 13), key(17, 13), true},
    };
    for (const auto& c : cases)
        put(p, c.module, c.element, c.index, c.before);
    cfgp_clear_flags(p);
    ASSERT_EQ(pbx_pool_convert(p, 48), 1);
    for (const auto& c : cases) {
        const std::string at =
            std::to_string(c.module) + "," + std::to_string(c.element) + "," + std::to_string(c.index);
        EXPECT_EQ(bytes_of(p, c.module, c.element, c.index), c.after) << at;
        EXPECT_EQ((cfgp_find(p, c.index, c.module, c.element)->flags & CFG_CHANGED) != 0, c.marked) << at;
    }
    int index = -1;
    ASSERT_NE(pbx_info_find_diversion(p, 3, &index), nullptr);
    EXPECT_EQ(index, 0);
    // The port extensions themselves moved to the new numbering.
    EXPECT_EQ(pbx_pool_byte(p, 10, 0, 2), 3);
}

TEST_F(PbxConvert, KeysAt55) {
    pool_ptr pool = pool_with_phones(54);
    cfg_pool* p = pool.get();
    put(p, 40, 0, 0, key(10, 5));
    put(p, 40, 1, 0, key(10, 0x25));
    put(p, 40, 2, 0, key(54, 7));
    put(p, 40, 3, 0, key(65, 0x21));
    put(p, 48, 0, 1, key(54, 9));
    put(p, 40, 4, 8, key(54, 7));  // no phone on the port: left alone
    ASSERT_EQ(pbx_pool_convert(p, 55), 1);
    EXPECT_EQ(bytes_of(p, 40, 0, 0), key(10, 3));
    EXPECT_EQ(bytes_of(p, 40, 1, 0), key(10, 0x25));
    EXPECT_EQ(bytes_of(p, 40, 2, 0), key(54, 2));
    EXPECT_EQ(bytes_of(p, 48, 0, 1), key(54, 2));
    EXPECT_EQ(bytes_of(p, 40, 4, 8), key(54, 7));
    // The old parameter moves into a new MPS entry (the last free one).
    EXPECT_EQ(bytes_of(p, 40, 3, 0), key(65, 3));
    const std::string entry = bytes_of(p, PBX_MPS_MODULE, 0, 3);
    ASSERT_GE(entry.size(), 4u);
    EXPECT_EQ(entry.substr(0, 4), std::string("\x01\x01\x21\x0f", 4));
    p->version = 55;  // the caller stores the target afterwards
    EXPECT_EQ(key_mps_index(p, 40, 3, 0), 3);
}

}  // namespace
