// The name and number models of the phone book with several numbers, over
// the split phone book of the pb2 fixture PBX (names in module 31, numbers
// in module 32) and the plain one of the modular fixture PBX.
#include <gtest/gtest.h>

#include "server/cfgpages/telephony/cfg_phonebook2.h"
#include "server/cfgpages/tests/page_sim.h"
#include "server/cfgpages/tests/page_services_fixture.h"
#include "server/pbxlink/cfgp_access.h"

using namespace cfgtest;

namespace {

// Takes the text of the signal it is connected to.
struct text_catcher : nv::object {
    std::string got;
    text_catcher() { set_signals(table()); }
    // Builds the table once, on first use, on top of the base object's signals, and adds the slot
    // "take". The slot copies the text into got, so it stays readable after the signal's own
    // buffer is gone.
    static const nv::signal_table& table() {
        static const nv::signal_table t(nv::object::object_signals(),
                                        {{"take", 0, [](nv::object* r, nv::object*, void* a) {
                                              static_cast<text_catcher*>(r)->got = static_cast<const char*>(a);
                                          }}});
        return t;
    }
};

// The services are declared before the pool, so they exist when it is created and outlast the
// test. The model is created only after the fixture is built into the pool.
struct Pb2 : ::testing::Test {
    page_services_scope services;
    cfg_pool* pool = cfgp_new("pb2", "admin");
    std::unique_ptr<pb2_name_model> names;
    void SetUp() override {
        ASSERT_TRUE(fixture_build(pool, "pb2_pbx"));
        names = std::make_unique<pb2_name_model>(pool);
        ASSERT_TRUE(names->split());
    }
    void TearDown() override {
        // The model works on the pool, so it has to go first; otherwise it would be destroyed with
        // the fixture, after the pool has been freed.
        names.reset();
        cfgp_free(pool);
    }
    // The name indexes in the order shown, which depends on the filter and the sorting; a row is
    // not an index.
    std::vector<int> rows() {
        std::vector<int> out;
        for (int r = 0; r < names->row_count(); ++r)
            out.push_back(names->name_index(r));
        return out;
    }
    // Reads the value as an editor would get it. "(none)" marks a cell for which the model returns
    // nothing.
    std::string cell(nv::item_model* m, int row, int column) {
        nv::model_index i;
        nv::model_index_init(&i, m, row, column);
        std::unique_ptr<nv::s_variant> v = m->data(i, nv::ROLE_EDIT);
        return v ? v->to_text() : "(none)";
    }
    void set(nv::item_model* m, int row, int column, nv::s_variant v) {
        nv::model_index i;
        nv::model_index_init(&i, m, row, column);
        m->set_data(i, nv::ROLE_EDIT, std::make_unique<nv::s_variant>(v));
    }
    // A number record: owner, kind, flags.
    std::vector<int> record(int index) {
        // The owner is the name's index in two bytes, low byte first. The buffer starts at zero,
        // so bytes that are not delivered read as 0.
        uint8_t r[4] = {};
        cfgp_get_bytes(pool, 32, 1, index, r, 4);
        return {r[0] | r[1] << 8, r[2], r[3]};
    }
    int row_of(int name_index) {
        for (int r = 0; r < names->row_count(); ++r)
            if (names->name_index(r) == name_index)
                return r;
        return -1;
    }
};

}  // namespace

TEST_F(Pb2, FilterChoosesAndSortsInByteOrder) {
    // "#" with a number picks an index, so leading zeros do not matter, and "#" alone picks
    // everything. Other text matches the start of a name whatever its case, with ? for one
    // character, so "a?c" finds Abcd too. Byte order puts aXc last, because Z is 0x5A and a is
    // 0x61.
    const struct {
        const char* filter;
        std::vector<int> rows;
    } cases[] = {
        {"", {1, 0, 5, 12, 3}},  // Abcd Anke Bernd Zora aXc: capitals first
        {"#", {1, 0, 5, 12, 3}}, {"#12", {12}},   {"#012", {12}}, {"#2", {}},      {"#x", {}}, {"an", {0}}, {"AN", {0}},
        {"a?c*", {1, 3}},        {"a?c", {1, 3}}, {"?e", {5}},    {"Annabel", {}},
    };
    for (const auto& c : cases) {
        names->set_filter(c.filter);
        EXPECT_EQ(rows(), c.rows) << "\"" << c.filter << "\"";
    }
}

TEST_F(Pb2, NameColumnsAndKeypadCode) {
    const int anke = row_of(0);
    EXPECT_EQ(cell(names.get(), anke, PB2_COL_INDEX), "#000");
    EXPECT_EQ(cell(names.get(), anke, PB2_COL_NAME), "Anke");
    // The shortest start whose keys single out the name: A is key 2, which Abcd, aXc and Bernd
    // share, but AN is 26, while they begin 22, 29 and 23.
    EXPECT_EQ(cell(names.get(), anke, PB2_COL_KEYPAD), "AN");
    EXPECT_EQ(cell(names.get(), anke, PB2_COL_OWNER), "21");
    EXPECT_EQ(cell(names.get(), row_of(12), PB2_COL_INDEX), "#012");
    // Bbcd types the same keys as Abcd: no prefix selects either.
    cfgp_set_string(pool, 31, 0, 20, "Bbcd", 0);
    // The name was written straight into the pool, so the model has to be told to read it again.
    names->drop_cache();
    EXPECT_EQ(cell(names.get(), row_of(1), PB2_COL_KEYPAD), "ABCD (!)");
    // Editing the name and the owner writes the records; the further byte
    // of the name record stays.
    set(names.get(), anke, PB2_COL_NAME, nv::s_variant::cstring("Anja"));
    set(names.get(), anke, PB2_COL_OWNER, nv::s_variant::uint16(23));
    EXPECT_EQ(text_of(pool, 31, 0, 0), "Anja");
    uint8_t r[3] = {};
    cfgp_get_bytes(pool, 31, 1, 0, r, 3);
    EXPECT_EQ(r[0] | r[1] << 8, 23);
    EXPECT_EQ(r[2], 7);
    set(names.get(), anke, PB2_COL_NAME, nv::s_variant::cstring(""));
    EXPECT_EQ(text_of(pool, 31, 0, 0), "Anja") << "an empty name is no edit";
}

TEST_F(Pb2, EditsKeepTheRowsUntilAReset) {
    // The shown editors are bound to rows: an edit must not move them.
    const std::vector<int> before = rows();
    set(names.get(), row_of(1), PB2_COL_NAME, nv::s_variant::cstring("Zzz"));
    set(names->numbers_of(0), 0, PB2_NCOL_NUMBER, nv::s_variant::cstring("0311"));
    EXPECT_EQ(rows(), before);
    names->set_filter("z");
    names->set_filter("");
    // Changing the filter sorts anew, so the renamed entry 1 moves only now: Zzz goes behind Zora
    // but before aXc, since capitals sort first.
    EXPECT_EQ(rows(), (std::vector<int>{0, 5, 12, 1, 3})) << "Anke Bernd Zora Zzz aXc";
}

TEST_F(Pb2, AddEntryTakesTheFirstFreeNameAndNumber) {
    text_catcher added;
    ASSERT_TRUE(nv::object_connect(names.get(), "added_entry", &added, "take"));
    // Names 0, 1, 3, 5 and 12 are taken, so the free ones are handed out from the lowest up: 2,
    // then 4, then 6.
    EXPECT_EQ(names->add_entry(), 2);
    EXPECT_EQ(added.got, "#002");
    EXPECT_EQ(text_of(pool, 31, 0, 2), "cfg_pb2_new_name");
    // The first number of a new name has flag 1, which makes it the default.
    EXPECT_EQ(record(6), (std::vector<int>{2, 0x10, 1})) << "number record 6 is the first free one";
    // The signal's text has the form of an index filter, so it can be used directly to show just
    // the new entry.
    names->set_filter(added.got);
    EXPECT_EQ(rows(), (std::vector<int>{2}));
    EXPECT_EQ(names->add_entry(), 4);
    EXPECT_EQ(record(7)[0], 4);
    EXPECT_EQ(names->add_entry(), 6);
    EXPECT_EQ(record(8)[0], 6) << "a missing number record is free too";
}

TEST_F(Pb2, AllNamesUsedRefusesAddingAndRowsBeyondTheLast) {
    // Fills the gaps in the pool directly and leaves existing names alone. The cached names are
    // out of date afterwards and have to be dropped.
    for (int i = 0; i < PB2_ENTRIES; ++i)
        if (text_of(pool, 31, 0, i).empty())
            cfgp_set_string(pool, 31, 0, i, ("N" + std::to_string(i)).c_str(), 0);
    names->drop_cache();
    ASSERT_EQ(names->row_count(), PB2_ENTRIES);
    EXPECT_EQ(names->can_insert(), 0);
    text_catcher added;
    nv::object_connect(names.get(), "added_entry", &added, "take");
    EXPECT_EQ(names->add_entry(), -1);
    // A refused add sends no signal, so the catcher stays empty.
    EXPECT_EQ(added.got, "");
    names->remove_rows(PB2_ENTRIES, 1);
    // Starts on the last row but reaches one past it. The whole call is refused and not cut down
    // to the row that exists.
    names->remove_rows(PB2_ENTRIES - 1, 2);
    names->remove_rows(-1, 1);
    EXPECT_EQ(names->row_count(), PB2_ENTRIES) << "rows outside 0..499 are refused";
}

TEST_F(Pb2, RemovingANameFreesItsNumbers) {
    names->remove_rows(row_of(0), 1);
    EXPECT_EQ(text_of(pool, 31, 0, 0), "");
    // Both numbers of the name go back to the free ones and their texts are emptied, so no number
    // is left with a removed owner.
    EXPECT_EQ(record(0)[0], PB2_FREE_NUMBER);
    EXPECT_EQ(record(1)[0], PB2_FREE_NUMBER);
    EXPECT_EQ(text_of(pool, 32, 0, 1), "");
    EXPECT_EQ(row_of(0), -1);
    EXPECT_EQ(names->add_entry(), 0) << "the freed name is the first free one";
    EXPECT_EQ(record(0)[0], 0) << "and its first number the first free number";
}

TEST_F(Pb2, NumbersKindsDefaultAndTheLastNumber) {
    pb2_number_model* numbers = names->numbers_of(0);
    ASSERT_EQ(numbers->row_count(), 2);
    EXPECT_EQ(cell(numbers, 0, PB2_NCOL_NUMBER), "0301");
    EXPECT_EQ(cell(numbers, 0, PB2_NCOL_DEFAULT), "1");
    EXPECT_EQ(cell(numbers, 1, PB2_NCOL_KIND), "2");
    set(numbers, 1, PB2_NCOL_KIND, nv::s_variant::int32(0x15));
    EXPECT_EQ(record(1), (std::vector<int>{0, 0x15, 0}));
    set(numbers, 1, PB2_NCOL_KIND, nv::s_variant::int32(0x06));
    // 0x06 is refused and the kind set before stays, so a bad value does not fall back to a
    // default kind.
    EXPECT_EQ(record(1)[1], 0x15) << "no such kind";
    set(numbers, 1, PB2_NCOL_NUMBER, nv::s_variant::cstring("0999"));
    EXPECT_EQ(text_of(pool, 32, 0, 1), "0999");

    // Setting the default moves the flag; removing the default number gives
    // it to the first remaining one.
    set(numbers, 1, PB2_NCOL_DEFAULT, nv::s_variant::int32(1));
    EXPECT_EQ(record(0)[2], 0);
    EXPECT_EQ(record(1)[2], 1);
    ASSERT_EQ(numbers->add_entry(), 1);
    ASSERT_EQ(numbers->row_count(), 3);
    // A further number gets kind 0 and no default flag, as the name already has a default.
    EXPECT_EQ(record(6), (std::vector<int>{0, 0, 0}));
    // Row 1 is record 1, the default at this point, so its flag must pass on. Record 0 gets it and
    // the newly added record 6 does not.
    numbers->remove_rows(1, 1);
    EXPECT_EQ(numbers->row_count(), 2);
    EXPECT_EQ(record(1)[0], PB2_FREE_NUMBER);
    EXPECT_EQ(text_of(pool, 32, 0, 1), "");
    EXPECT_EQ(record(0)[2], 1) << "the first remaining number is the default";
    EXPECT_EQ(record(6)[2], 0);

    pb2_number_model* single = names->numbers_of(1);
    ASSERT_EQ(single->row_count(), 1);
    // A name must keep at least one number. The model says so through can_remove and also refuses
    // the removal itself.
    EXPECT_EQ(single->can_remove(0), 0);
    single->remove_rows(0, 1);
    EXPECT_EQ(single->row_count(), 1) << "the last number stays";
    EXPECT_EQ(record(2)[0], 1);

    // add_entry returns 0 once the name is full, which ends the loop; it must do so exactly at the
    // limit.
    while (numbers->add_entry()) {
    }
    EXPECT_EQ(numbers->row_count(), PB2_MAX_NUMBERS);
}

TEST_F(Pb2, StoringReownsNumbersLoadedForAnotherName) {
    pb2_name* n = pb2_name_load(pool, 0);
    ASSERT_EQ(n->numbers.size(), 2u);
    // Storing goes by the index held in the loaded name, not by the one it was loaded from. Both
    // number records therefore change owner from 0 to 9, while record 2 belongs to name 1 and is
    // not touched.
    n->index = 9;
    pb2_name_store(n);
    pb2_name_free(n);
    EXPECT_EQ(record(0)[0], 9);
    EXPECT_EQ(record(1)[0], 9);
    EXPECT_EQ(text_of(pool, 31, 0, 9), "Anke");
    // The records whose bytes did not change stay unmarked.
    EXPECT_FALSE(cfgp_find(pool, 2, 32, 1)->flags & CFG_CHANGED);
    EXPECT_TRUE(cfgp_find(pool, 0, 32, 1)->flags & CFG_CHANGED);
}

TEST_F(Pb2, AReloadedPoolDropsTheCachedNames) {
    ASSERT_EQ(names->name(0)->text, "Anke");
    pb2_number_model* numbers = names->numbers_of(0);
    ASSERT_EQ(numbers->row_count(), 2);
    // The pool is read again (as a read from the PBX or a loaded file does):
    // entry 0 now has another name and one number.
    cfg_pool* other = cfgp_new("other", "admin");
    ASSERT_TRUE(fixture_build(other, "pb2_pbx"));
    cfgp_set_string(other, 31, 0, 0, "Otto", 0);
    // Owner bytes ff ff mark number record 1 as free, which leaves entry 0 with record 0 alone.
    cfgp_set_bytes(other, 32, 1, 1, "\xff\xff\x00\x00", 4, 0);
    cfgp_copy(pool, other, 0);
    cfgp_free(other);
    // Nothing tells the model about the copy, so it has to notice the reload itself. The number
    // model obtained before the reload must follow as well.
    EXPECT_EQ(names->name(0)->text, "Otto");
    EXPECT_EQ(numbers->row_count(), 1);
    // An edit after the reload writes what the pool holds now, not the old
    // numbers.
    set(numbers, 0, PB2_NCOL_NUMBER, nv::s_variant::cstring("0401"));
    EXPECT_EQ(record(1)[0], PB2_FREE_NUMBER);
}

TEST(Pb2Plain, NewNameTakesItsOwnNumber) {
    page_services_scope services;
    cfg_pool* pool = cfgp_new("plain", "admin");
    ASSERT_TRUE(fixture_build(pool, "modular_pbx"));
    {
        // The inner block ends the model's life before the pool is freed.
        pb2_name_model names(pool);
        EXPECT_FALSE(names.split());
        EXPECT_EQ(names.row_count(), 4) << "entry 5 has a number but no name";
        // Names 0, 1 and 2 are free here, so three adds take them in turn.
        EXPECT_EQ(names.add_entry(), 0);
        EXPECT_EQ(text_of(pool, 30, 0, 0), "cfg_pb2_new_name");
        EXPECT_EQ(names.add_entry(), 1);
        EXPECT_EQ(names.add_entry(), 2);
        pb2_number_model* numbers = names.numbers_of(6);
        ASSERT_EQ(numbers->row_count(), 1);
        EXPECT_EQ(numbers->can_insert(), 0) << "one number per name";
        // The refused add returns 0, and the number model still works for editing its one row.
        EXPECT_EQ(numbers->add_entry(), 0);
        nv::model_index i;
        nv::model_index_init(&i, numbers, 0, PB2_NCOL_NUMBER);
        numbers->set_data(i, nv::ROLE_EDIT, std::make_unique<nv::s_variant>(nv::s_variant::cstring("0455")));
        // The number is stored under the same index as its name, 6, in element 1 of module 30, so
        // no separate owner record is needed.
        EXPECT_EQ(text_of(pool, 30, 1, 6), "0455");
        EXPECT_EQ(cfgp_find(pool, 6, 31, 1), nullptr) << "no records on the plain phone book";
    }
    cfgp_free(pool);
}
