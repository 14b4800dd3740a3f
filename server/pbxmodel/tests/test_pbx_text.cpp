/*
 * Checks the display texts, icons and phone book search that are built from a pool and its derived
 * tables. Most cases write elements or edit the derived block directly, call one text function and
 * compare the string; expected words such as text_all are text keys. Extension names need
 * pbx_info_load_extension_names after they are written, before a usable pool shows them. Output
 * strings need care: the slot, line and VIO item functions append to what is there, while the LCR
 * profile and diversion texts replace it.
 */
#include "server/pbxmodel/pbx_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_extension_numbers.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/tests/pbx_test_support.h"

namespace {

// A loaded, derived pool of format 55 (first extension 0).
pool_ptr derived_pool(int version = 55) {
    pool_ptr pool = make_pool("M760", version);
    pbx_set_features(pool.get());
    pool->loaded = 1;
    return pool;
}

// Starts with a new string on each call, so text from an earlier extension cannot run into the
// next result.
std::string ext_text(const cfg_pool* pool, int ext, int with_number) {
    nv::safe_string out;
    pbx_text_extension(pool, ext, out, with_number);
    return out.str();
}

// Bit 0x100 selects the variant with _sec, but the door (32) and 0x40000 keep their plain icon.
// Bits 1 and 2 together are ambiguous, 3 giving user_ambig.gif, unless 0x100 is set as well: then
// the user icon wins, as it does over the free mark 0x8000.
TEST(PbxText, ExtensionIcons) {
    struct row {
        uint32_t flags;
        const char* icon;
    } rows[] = {
        {0x8000, "/images/user_free.gif"},
        {1, "/images/user_user.gif"},
        {1 | 0x100, "/images/user_user_sec.gif"},
        {2, "/images/user_systel.gif"},
        {0x800000 | 0x100, "/images/user_user_sec.gif"},
        {8, "/images/user_systel_dect.gif"},
        {8 | 0x100, "/images/user_dect_sec.gif"},
        {32 | 0x100, "/images/user_door.gif"},
        {64 | 0x100, "/images/user_relay_sec.gif"},
        {0x400000, "/images/user_box.gif"},
        {8192 | 0x100, "/images/user_dect_sec.gif"},
        {0x40000 | 0x100, "/images/user_dect.gif"},
        {0x200000, "/images/user_batch_dial.gif"},
        {3, "/images/user_ambig.gif"},
        {3 | 0x100, "/images/user_user_sec.gif"},
        {0x8000 | 0x100, "/images/user_user_sec.gif"},
    };
    for (const row& r : rows)
        EXPECT_STREQ(pbx_extension_icon(r.flags), r.icon) << std::hex << r.flags;
    // Phone kinds are numbered differently from extension flags: the systel icon is 4 here but 2
    // above, so the two functions cannot stand in for each other.
    EXPECT_STREQ(pbx_phone_icon(4), "/images/user_systel.gif");
    EXPECT_STREQ(pbx_phone_icon(8), "/images/user_systel_dect.gif");
    EXPECT_STREQ(pbx_phone_icon(16), "/images/user_dect.gif");
    EXPECT_STREQ(pbx_phone_icon(1), "/images/user_user.gif");
}

TEST(PbxText, ExtensionTextsForTheSpecialNumbers) {
    pool_ptr pool = derived_pool();
    cfg_pool* p = pool.get();
    // In module 15 element 0 holds the name and element 1 the number, with the extension as index.
    // Extension 4 gets a number and no name, which is why its text is 24 without brackets.
    cfgp_set_string(p, 15, 0, 3, "Anna", 0);
    cfgp_set_string(p, 15, 1, 3, "23", 0);
    cfgp_set_string(p, 15, 1, 4, "24", 0);
    // Has to follow the writes, because the loaded names are what a usable pool is read from.
    pbx_info_load_extension_names(p);
    struct row {
        int ext;
        int with_number;
        const char* text;
    } rows[] = {
        {200, 0, "cfg_fax_switch"}, {255, 0, "text_all"}, {0, 0, "-"},  {241, 1, ""}, {242, 0, ""},
        {3, 1, "Anna (23)"},        {3, 0, "Anna"},       {4, 1, "24"},
    };
    for (const row& r : rows)
        EXPECT_EQ(ext_text(p, r.ext, r.with_number), r.text) << r.ext;
    // A pool that is not usable is read from its elements directly.
    pool->locked = 1;
    EXPECT_EQ(ext_text(p, 3, 1), "Anna (23)");
    EXPECT_EQ(ext_text(p, 4, 0), "24");
    // Extension 0 gives an empty text on this path, but a dash while the pool is usable. Number
    // 200 reads the same on both.
    EXPECT_EQ(ext_text(p, 0, 0), "");
    EXPECT_EQ(ext_text(p, 200, 0), "cfg_fax_switch");
}

TEST(PbxText, ExtensionTextsInTheOldNumbering) {
    pool_ptr pool = derived_pool(45);
    cfgp_set_string(pool.get(), 15, 0, 10, "Door", 0);
    pbx_info_load_extension_names(pool.get());
    // In format 45 the extensions start at 11, so index 10 is extension 10 + 11 = 21. No number
    // element was written, and the extension itself takes its place in the brackets; 22 has no
    // name either and stands alone.
    EXPECT_EQ(ext_text(pool.get(), 21, 1), "Door (21)");
    EXPECT_EQ(ext_text(pool.get(), 22, 1), "22");
}

// The same profile number can mean different days, depending on the fallback feature and on the
// number of profiles in a zone. With fallback on, profiles 1 and 7 are the fallback versions of
// Monday to Friday and of the weekend. With it off and three profiles, 2 is Sunday and 4 is
// Saturday.
TEST(PbxText, LcrProfileTexts) {
    pool_ptr pool = derived_pool();
    struct row {
        int fallback;
        int zone;
        int profile;
        const char* text;
    } rows[] = {
        {1, 4, 0, "text_day_mo_s-text_day_fri_s"},
        {1, 4, 1, "text_fallback_stext_day_mo_s-text_day_fri_s"},
        {1, 4, 2, "text_day_sat_s-text_day_sun_s"},
        {1, 4, 7, "text_fallback_stext_day_sat_s-text_day_sun_s"},
        {0, 3, 0, "text_day_mo_s-text_day_fri_s"},
        {0, 3, 4, "text_day_sat_s"},
        {0, 3, 2, "text_day_sun_s"},
        {0, 4, 3, ""},
    };
    for (const row& r : rows) {
        pool->features.set_int("lcr_fb", r.fallback);
        pool->counts.set_int("#lcr_profiles_in_zone", r.zone);
        // The old content must be gone afterwards, also in the last row, where the profile has no
        // text and the result is empty.
        nv::safe_string out("old", 32);
        pbx_text_lcr_profile(pool.get(), r.profile, out);
        EXPECT_EQ(out.str(), r.text) << r.fallback << " " << r.profile;
    }
}

TEST(PbxText, ModuleAllowed) {
    pool_ptr pool = derived_pool();
    cfg_pool* p = pool.get();
    // Slots 0 to 3 exist, so slot 4 in the rows is the place just behind them; module 34 is
    // accepted there only while am is on.
    p->module_count = 4;
    for (int s = 0; s < 4; ++s)
        p->slot_modules[s] = 63;
    p->counts.set_int("#master_slots", 2);
    struct row {
        const char* feature;  // switched on for the case, null: none
        int slot;
        int code;
        int allowed;
    } rows[] = {
        {nullptr, 4, 34, 0},
        {"am", 4, 34, 1},
        {"am", 3, 35, 0},
        {nullptr, 1, 2601, 0},
        {"module_up0", 1, 2601, 1},
        {"lan_restrict_78", 3, 176, 1},
        {"lan_restrict_78", 2, 176, 0},
        {"module_lan", 2, 176, 1},
        {"module_lan", 3, 176, 0},
        {"module_lan_760", 2, 2736, 1},
        {nullptr, 2, 2736, 0},
        {nullptr, 3, 2617, 0},
        {nullptr, 1, 2617, 1},
        {nullptr, 1, 50, 1},
    };
    for (const row& r : rows) {
        // Sets the five features again for each row, one on at most, so a feature from the row
        // before cannot let a module through. The null test must come first, since strcmp may not
        // be given a null pointer.
        for (const char* f : {"am", "module_up0", "lan_restrict_78", "module_lan", "module_lan_760"})
            p->features.set_int(f, r.feature && std::strcmp(f, r.feature) == 0);
        EXPECT_EQ(pbx_module_allowed(p, r.slot, r.code), r.allowed) << r.slot << " " << r.code;
    }
    // Two slots hold the module already: a third is refused, but a slot
    // that holds one may choose it again.
    p->slot_modules[0] = 2617;
    p->slot_modules[1] = 2617;
    EXPECT_EQ(pbx_module_allowed(p, 2, 2617), 0);
    EXPECT_EQ(pbx_module_allowed(p, 1, 2617), 1);
    EXPECT_EQ(pbx_module_allowed(p, 0, 2617), 1);
}

// A phone book of format 55 with the names in PBX characters.
struct keypad : ::testing::Test {
    // The test library creates a new fixture object for each test, so each search starts with its
    // own pool.
    pool_ptr pool = derived_pool();
    void SetUp() override {
        // The expected match lists refer to positions in this array, for example 3 for Bob and 5
        // for x@y. Inserting a name in the middle would shift them.
        const char* names[] = {"Anna Meier",         "Anne", "M\xFCller", "Bob", "", "x@y", "Anna Meier Schmidt",
                               "Anna Meier Schmitz", "xay"};
        pool->counts.set_int("#pb", 9);
        for (int i = 0; i < 9; ++i)
            cfgp_set_string(pool.get(), 30, 0, i, names[i], 0);
    }
    // Converts the typed text to PBX characters first, as the stored names are in that form. The
    // returned list starts with -1 when skip is 0 and something matched, and the reported count
    // includes that entry.
    std::vector<int> search(const char* typed_latin1, int skip, int* result = nullptr) {
        std::string typed = latin1_to_pbx_text_str(typed_latin1);
        nv::safe_string out;
        int count = -1;
        std::vector<int> matches;
        const int r = pbx_keypad_search(pool.get(), 30, 0, typed.c_str(), skip, out, count, matches);
        if (result)
            *result = r;
        EXPECT_EQ(count, static_cast<int>(matches.size()));
        return matches;
    }
};

// Letters map to the same key in both cases, and umlauts go with their base letter: 0xC4 is on 2,
// 0xF6 on 6, 0xFC on 8. Characters without a key of their own, such as 0xE9, fall to 1.
TEST(PbxText, KeypadDigitsAndLetters) {
    struct row {
        int c;
        char digit;
    } rows[] = {{' ', '0'},  {'_', '0'},  {'/', '0'}, {'a', '2'}, {'C', '2'},  {0xC4, '2'},
                {0xE4, '2'}, {'f', '3'},  {'i', '4'}, {'l', '5'}, {0xF6, '6'}, {'s', '7'},
                {0xDF, '7'}, {0xFC, '8'}, {'z', '9'}, {'!', '1'}, {'@', '1'},  {0xE9, '1'}};
    for (const row& r : rows)
        EXPECT_EQ(pbx_keypad_digit(r.c), r.digit) << r.c;
    // The answer has six places, the digit first, and free places are filled with an at sign. Key
    // 7 is full, key 8 has one place free, and an unknown key has nothing but fillers. The search
    // results depend on these fillers, since an at sign in a name matches them.
    EXPECT_STREQ(pbx_keypad_letters('0'), "0 ./+-");
    EXPECT_STREQ(pbx_keypad_letters('1'), "1@@@@@");
    EXPECT_STREQ(pbx_keypad_letters('7'), "7PQRS\xDF");
    EXPECT_STREQ(pbx_keypad_letters('8'), "8TUV\xDC@");
    EXPECT_STREQ(pbx_keypad_letters('x'), "@@@@@@");
}

// Compares keys, not letters: cnc is 2, 6, 2 and so finds Bob, but not Anna, whose third key is 6.
// The result is 0 when a single name is left, 2 when the input reached its length limit, and 1
// otherwise, also when nothing matched. Empty input gives an empty list without the leading -1.
TEST_F(keypad, SearchCases) {
    struct row {
        const char* typed;
        int skip;
        std::vector<int> matches;
        int result;
    } rows[] = {
        {"an", 1, {0, 1, 3, 6, 7}, 1},  // "Bob" sits on the same keys
        {"anna", 1, {0, 6, 7}, 1},
        {"anna meier", 1, {0, 6, 7}, 1},
        {"anna meier", 0, {-1, 0, 6, 7}, 1},  // a blank in the name matches the typed blank
        {"ANNA MEIER S", 1, {6, 7}, 1},
        {"anna meier schmit", 0, {-1, 6, 7}, 2},
        {"m\xFCller", 1, {2}, 0},  // lower-case umlaut typed
        {"M\xDCLLER", 1, {2}, 0},
        {"cnc", 1, {3}, 0},  // same keys as "Bob"
        {"x@y", 1, {5}, 0},
        {"xa", 0, {-1, 5, 8}, 1},
        {"tp", 1, {}, 1},
        {"z", 1, {5, 8}, 1},
        {"wa", 1, {5, 8}, 1},  // an at sign fills a free place of key 2
        {"ws", 1, {}, 1},      // key 7 has no free place
        {"", 0, {}, 1},
    };
    for (const row& r : rows) {
        int result = -1;
        EXPECT_EQ(search(r.typed, r.skip, &result), r.matches) << r.typed;
        EXPECT_EQ(result, r.result) << r.typed;
    }
}

TEST_F(keypad, FifteenCharactersStopTheSearch) {
    int result = -1;
    // The 15th character ends the search; the "t" after it would have left one.
    const std::vector<int> matches = search("anna meier schmit", 1, &result);
    EXPECT_EQ(result, 2);
    EXPECT_EQ(matches, (std::vector<int>{6, 7}));
    nv::safe_string out;
    int count = 0;
    std::vector<int> m;
    // The output string shows the typed text in capitals, with an underscore for the blank.
    pbx_keypad_search(pool.get(), 30, 0, "a b", 1, out, count, m);
    EXPECT_EQ(out.str(), "A_B");
}

TEST(PbxText, DiversionTextsReadWithoutWriting) {
    pool_ptr pool = derived_pool();
    cfg_pool* p = pool.get();
    p->counts.set_int("#div", 4);
    cfgp_set_string(p, 15, 0, 5, "Bea", 0);
    cfgp_set_string(p, 15, 1, 5, "25", 0);
    cfgp_set_string(p, 15, 1, 6, "26", 0);
    pbx_info_load_extension_names(p);
    cfgp_clear_flags(p);
    // Diversion 2 has no record. An unchanged element count, together with the failed lookup
    // below, shows that reading its text did not create one.
    const int before = cfgp_element_count(p);
    nv::safe_string out("x", 8);
    pbx_text_diversion(p, 2, 0, out);
    EXPECT_EQ(out.str(), "- >  div_ext_mode_val_0x01");  // source extension 0, no target
    EXPECT_EQ(cfgp_element_count(p), before);
    EXPECT_EQ(cfgp_find(p, 2, 53, 0), nullptr);

    // Byte 1 is the source extension, byte 3 tells what kind of target follows, and the target's
    // characters start at byte 6. The unset bytes are zero, which ends the text after the 26
    // copied without a terminator.
    uint8_t rec[30] = {1, 5, 0x02, 0x88};  // source extension 5, to extension 26, mode 2
    std::memcpy(rec + 6, "26", 2);
    cfgp_set_data(p, 53, 0, 0, 30, rec);
    pbx_text_diversion(p, 0, 0, out);
    EXPECT_EQ(out.str(), "Bea > 26 div_ext_mode_val_0x02");
    rec[3] = 0x89;  // to a number
    std::memcpy(rec + 6, "0301234", 7);
    cfgp_set_data(p, 53, 0, 0, 30, rec);
    // With 1 as the third argument the mode text at the end is left off.
    pbx_text_diversion(p, 0, 1, out);
    EXPECT_EQ(out.str(), "Bea > 0301234");

    // To a phone-book entry: its name is where the pool's layout keeps
    // the names (module 31 with the split phone book).
    rec[3] = 0x8A;
    // Clears the 24 bytes behind the six leading ones. Without this the 3 would overwrite just the
    // first digit of 0301234, and the target would read 3301234.
    std::memset(rec + 6, 0, 24);
    std::memcpy(rec + 6, "3", 1);
    cfgp_set_data(p, 53, 0, 0, 30, rec);
    cfgp_set_string(p, 30, 0, 3, "Old book", 0);
    cfgp_set_string(p, 31, 0, 3, "Split book", 0);
    // The first two bytes give module and element of the names. Entry 3 exists in both books under
    // different names, so the text shows which layout was followed.
    static constexpr uint8_t split[5] = {31, 0, 32, 0, 1};
    std::memcpy(pbx_info_edit(p)->phonebook_layout, split, 5);
    pbx_text_diversion(p, 0, 1, out);
    EXPECT_EQ(out.str(), "Bea > Split book");
    static constexpr uint8_t single[5] = {30, 0, 30, 1, 0};
    std::memcpy(pbx_info_edit(p)->phonebook_layout, single, 5);
    pbx_text_diversion(p, 0, 1, out);
    EXPECT_EQ(out.str(), "Bea > Old book");
}

TEST(PbxText, SlotsS0PortsAndLines) {
    pool_ptr pool = derived_pool();
    cfg_pool* p = pool.get();
    pbx_info_block* info = pbx_info_edit(p);
    info->slot_flags[2] = 0x23;
    p->features.set_int("pbx_modules", 1);
    // Taken by reference, so the flags and position set for each row below go straight into the
    // table the text function reads.
    pbx_s0_port_record& s0 = info->s0_ports[0];
    s0 = pbx_s0_port_record{7, 2, 0, 1, 0x01};
    struct row {
        uint16_t flags;
        uint8_t position2;
        const char* text;
    } rows[] = {
        {0x01, 1, "text_slot_7x text_master cfg_s0 1 text_external"},
        {0x02, 255, "text_slot_7x text_master cfg_s0 text_internal"},
        {0x10, 1, "text_slot_7x text_master USB"},
        {0x80, 2, "text_slot_7x text_master cfg_s0_ab 2"},
        {0x200, 2, "text_slot_7x text_master cfg_s0_s2m 2"},
        {0x100, 2, "text_slot_7x text_master cfg_s0_unit_val_0x101"},
    };
    // The flags choose the kind of port and position2 its number. A value of 255 leaves the number
    // out, and the USB and 0x100 texts show none even though position2 is set.
    for (const row& r : rows) {
        s0.flags = r.flags;
        s0.position2 = r.position2;
        nv::safe_string out;
        pbx_text_s0_port(p, 0, out);
        EXPECT_EQ(out.str(), r.text) << r.flags;
    }
    nv::safe_string out;
    // A record whose slot is 255 stands for no port and gives a question mark.
    info->s0_ports[1].slot = 255;
    pbx_text_s0_port(p, 1, out);
    EXPECT_EQ(out.str(), "?");

    out.clear();
    info->slot_flags[3] = 0x40;
    pbx_text_slot(p, 3, out);
    pbx_text_slot_role(p, 3, out);
    // The three calls add to one string without a separator. Slot 15 has its own text here,
    // although it lies outside the slot table.
    pbx_text_slot(p, 15, out);
    EXPECT_EQ(out.str(), "text_slot_basictext_slavetext_slot_vio");
    p->features.set_int("pbx_modules", 2);
    out.clear();
    // Four flag values go in but three texts come out, so one of them adds nothing.
    for (int flags : {0, 1, 5, 3}) {
        info->slot_flags[4] = static_cast<uint8_t>(flags);
        pbx_text_slot(p, 4, out);
    }
    EXPECT_EQ(out.str(), "text_slot_on_boardtext_slot_extensiontext_slot_flash");

    // A point-to-point line that is its group's main line shows the S0
    // port's number text.
    pbx_line_record& line = info->lines[3];
    std::strcpy(line.number, "4711");
    std::strcpy(line.suffix, "0");
    line.used = 1;
    line.group = 2;
    info->line_groups[2].kind = 1;
    info->line_groups[2].main_line = 3;
    info->line_groups[2].s0_index = 0;
    cfgp_set_string(p, 12, 1, 7, "ptp", 0);
    struct line_row {
        const char* name;
        int mode;
        const char* text;
    } lines[] = {
        {"", 0, "4711-ptp-0"}, {"", 1, "4711-ptp-0"}, {"Office", 0, "Office"}, {"Office", 1, "4711-ptp-0 - Office"}};
    // Mode 0 shows the name alone if there is one; mode 1 puts the full number in front of it.
    // Without a name both modes give the number.
    for (const line_row& r : lines) {
        std::strcpy(line.name, r.name);
        nv::safe_string t;
        pbx_text_line(p, 3, t, r.mode);
        EXPECT_EQ(t.str(), r.text) << r.name << r.mode;
    }
    nv::safe_string t;
    pbx_text_line(p, 100, t, 0);
    pbx_text_line(p, 101, t, 0);
    // Adds number and suffix run together as 47110, without the S0 port's text, although the
    // line's name is still Office from the last row.
    pbx_text_line_name(p, 3, t);
    EXPECT_EQ(t.str(), "text_all-47110");
}

TEST(PbxText, VioItems) {
    pool_ptr pool = derived_pool();
    cfg_pool* p = pool.get();
    p->counts.set_int("#vio", 3);
    // In module 69 element 0 is the name, 4 the number, 8 the group and 2 the output setting. Item
    // 0 has name and number, item 1 has neither, and item 2 has a number but no name.
    cfgp_set_string(p, 69, 0, 0, "Lamp", 0);
    cfgp_set_byte(p, 69, 4, 0, 12, 0);
    cfgp_set_byte(p, 69, 4, 1, 0, 0);
    cfgp_set_byte(p, 69, 4, 2, 14, 0);
    for (int i = 0; i < 3; ++i)
        cfgp_set_byte(p, 69, 8, i, 1, 0);
    cfgp_set_byte(p, 69, 2, 2, 1, 0);
    // Searches by number and returns the item's index, so number 14 gives 2 and an unknown number
    // -1.
    EXPECT_EQ(pbx_find_vio_item(p, 14), 2);
    EXPECT_EQ(pbx_find_vio_item(p, 99), -1);
    EXPECT_EQ(pbx_vio_output_set(p, 2), 1);
    EXPECT_EQ(pbx_vio_output_set(p, 0), 0);
    nv::safe_string out;
    pbx_text_vio_item(p, 0, out, 1);
    // Appended directly to the first text. An item without a name shows its number bare, not in
    // brackets.
    pbx_text_vio_item(p, 2, out, 1);
    EXPECT_EQ(out.str(), "Lamp (12)14");
    out.clear();
    pbx_text_vio_group_items(p, 1, out, 0);
    // Items of the group are separated by a comma and a blank. Item 1 keeps its place as a dash
    // because it has neither name nor number.
    EXPECT_EQ(out.str(), "Lamp, -, 14");
}

TEST(PbxText, NameAndVersion) {
    pool_ptr pool = derived_pool();
    cfg_pool* p = pool.get();
    cfgp_set_string(p, 19, 0, 0, "  5.12 ", 0);
    nv::safe_string out;
    pbx_text_name_version(p, out);
    // The blanks around the stored version are cut off before V is put in front. The null test is
    // needed because a std::string must not be built from a null pointer.
    EXPECT_EQ(out.str(), std::string(pbx_info_get(p)->model_name ? pbx_info_get(p)->model_name : "") + " V5.12");
    cfgp_set_string(p, 19, 11, 0, "Front desk", 0);
    out.clear();
    pbx_text_name_version(p, out);
    // A name in element 11 replaces model and version together.
    EXPECT_EQ(out.str(), "Front desk");
}

// Each part is reversed on its own and the parts keep their order: 1, 2, 3 and 4, 5 become 3, 2,
// 1, 5, 4. Splitting with the same lengths gives both parts back.
TEST(PbxText, BitsJoinAndSplit) {
    const uint8_t a[3] = {1, 2, 3}, b[2] = {4, 5};
    uint8_t joined[5] = {};
    EXPECT_EQ(pbx_bits_join(a, 3, b, 2, joined, 5), 5u);
    EXPECT_EQ(std::vector<uint8_t>(joined, joined + 5), (std::vector<uint8_t>{3, 2, 1, 5, 4}));
    uint8_t x[3] = {}, y[2] = {};
    pbx_bits_split(x, 3, y, 2, joined, 5);
    EXPECT_EQ(std::memcmp(x, a, 3), 0);
    EXPECT_EQ(std::memcmp(y, b, 2), 0);
    uint8_t cut[4] = {9, 9, 9, 9};
    // With room for four bytes the join stops after 3, 2, 1, 5 and returns 4, the number written
    // and not the five that were asked for.
    EXPECT_EQ(pbx_bits_join(a, 3, b, 2, cut, 4), 4u);
    EXPECT_EQ(cut[3], 5);
    EXPECT_EQ(pbx_is_port_set_kind(4) + pbx_is_port_set_kind(5) + pbx_is_port_set_kind(6), 2);
}

}  // namespace
