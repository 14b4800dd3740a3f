// Lines and line groups: kind codes, the direct-dial-in split and rejoin,
// the main-line mending, duplicates, the group operations, access checks
// and SIP account lines.
#include "server/pbxmodel/pbx_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/pbxmodel/pbx_slots.h"
#include "server/pbxmodel/tests/pbx_tables_test_support.h"

namespace {

using Lines = PbxHardware;

// The rack's S0 ports: external ports 1 (slot 0), 3 and 5 (slot 1), a
// port without lines (22) and the SIP port of the LAN module in slot 9 (23).
pool_ptr rack() {
    pool_ptr pool = make_pool("M790", 70);
    cfg_pool* p = pool.get();
    // The index is the slot, and module_count must cover all ten, or the LAN module in slot 9 with
    // its SIP port would be left out.
    const int codes[] = {2657, 149, 63, 999, 2601, 48, 59, 32, 177, 2739};
    p->module_count = 10;
    for (int s = 0; s < 10; ++s)
        p->slot_modules[s] = static_cast<uint16_t>(codes[s]);
    // Four values are given and the language sets the other four to zero; all eight are stored,
    // under entry 9 for the LAN module's slot.
    const uint8_t modes[8] = {3, 2, 7, 7};
    cfgp_set_bytes(p, 6, 0, 9, modes, 8, 0);
    return pool;
}

// Reads the derived record, where a direct-dial-in number holds the base alone and suffix() gives
// the rest.
std::string number(const cfg_pool* p, int l) {
    const pbx_line_record* r = pbx_info_line(p, l);
    return field_text(r->number, sizeof r->number);
}
std::string suffix(const cfg_pool* p, int l) {
    const pbx_line_record* r = pbx_info_line(p, l);
    return field_text(r->suffix, sizeof r->suffix);
}
// Reads table 5 of the pool and not the derived records, so a changed line shows here only after
// it has been written back. An absent entry gives an empty text.
std::string stored(const cfg_pool* p, int element, int l) {
    std::string text;
    cfgp_get_string(p, 5, element, l, text);
    return text;
}

// The groups are searched by S0 port, as their order follows the slots. Slot 255 marks the end of
// the table, and a port without a group gives nullptr.
const pbx_line_group_record* group_of_port(const cfg_pool* p, int s0) {
    for (int g = 0; g < PBX_LINE_GROUPS; ++g) {
        const pbx_line_group_record* r = pbx_info_line_group(p, g);
        if (r->slot == 255)
            return nullptr;
        if (r->s0_index == s0)
            return r;
    }
    return nullptr;
}

TEST_F(Lines, KindCodesMakeTheGroupKind) {
    struct Case {
        int code, kind, main;
    } cases[] = {{1, 1, 0}, {5, 1, -1}, {2, 2, 255}, {6, 4, 255}, {7, 8, 255}, {8, 16, 0}, {9, 16, -1}, {3, 0, 255}};
    for (const Case& c : cases) {
        // The capture has to exist before pbx_set_features, since the warning is given while the
        // groups are built.
        log_capture log;
        pool_ptr pool = rack();
        line_entry(pool.get(), 0, 1, c.code, "100");
        pbx_set_features(pool.get());
        const pbx_line_group_record* g = group_of_port(pool.get(), 1);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->kind, c.kind) << c.code;
        // Codes 5 and 9 alone leave the ISDN group without a main line: the
        // first line becomes it, with a warning.
        EXPECT_EQ(g->main_line, c.main < 0 ? 0 : c.main) << c.code;
        EXPECT_EQ(log.has("warning_ddi_correction"), c.main < 0) << c.code;
        EXPECT_EQ(pbx_count(pool.get(), "has_ptp"), c.code == 1 ? 1 : 0);
    }
}

TEST_F(Lines, GroupsOfTheLineSidePorts) {
    pool_ptr pool = rack();
    cfg_pool* p = pool.get();
    line_entry(p, 0, 1, 5, "1");
    line_entry(p, 1, 1, 255, "2");  // kind 255: in no group
    pbx_set_features(p);
    EXPECT_EQ(pbx_count(p, "#s0_ext"), 9);
    const pbx_line_group_record* g = group_of_port(p, 1);
    EXPECT_EQ(g->line_bits[0], 0x01);
    EXPECT_EQ(pbx_info_line(p, 1)->used, 0);
    const pbx_line_group_record* no_lines = group_of_port(p, 22);
    ASSERT_NE(no_lines, nullptr);
    EXPECT_EQ(no_lines->kind, 0);
    EXPECT_EQ(no_lines->main_line, 255);
}

TEST_F(Lines, PresetLineOfSingleLineModels) {
    for (const char* flag : {"ptmp_only", "analogue_only"}) {
        pool_ptr pool = pool_with_slots({63});
        cfg_pool* p = pool.get();
        pbx_set_features(p);
        // Both flags are cleared first, so that exactly one is set in each round whatever was
        // derived for the model.
        p->features.set_int("ptmp_only", 0);
        p->features.set_int("analogue_only", 0);
        p->features.set_int(flag, 1);
        pbx_info_build_lines(p);
        EXPECT_EQ(pbx_info_line(p, 0)->used, 1) << flag;
        EXPECT_EQ(pbx_info_line_group(p, 0)->kind, std::string(flag) == "ptmp_only" ? 2 : 4) << flag;
        EXPECT_EQ(pbx_info_line_group(p, 0)->line_bits[0], 1) << flag;
    }
}

TEST_F(Lines, PortQueriesOfALine) {
    pool_ptr pool = rack();
    cfg_pool* p = pool.get();
    line_entry(p, 0, 1, 1, "1");
    line_entry(p, 1, 17, 5, "2");  // on a LAN module port
    cfgp_set_byte(p, 12, 2, 1, 3, 0);
    pbx_set_features(p);
    EXPECT_EQ(pbx_info_line_s0_port(p, pbx_info_line(p, 0))->number, 1);
    EXPECT_EQ(pbx_info_line_port_setting(p, pbx_info_line(p, 0)), 3);
    EXPECT_EQ(pbx_info_line_supports(p, 0, 1), 1);
    EXPECT_EQ(pbx_info_line_supports(p, 0, 4), 0);
    EXPECT_EQ(pbx_info_any_line_supports(p, 3), 1);
    EXPECT_EQ(pbx_info_line_in_isdn_group(p, 0), 1);
    // A port setting set by a page goes to the PBX.
    cfgp_clear_flags(p);
    // The flags were cleared just before, so CFG_CHANGED on entry 1 can come only from this call.
    EXPECT_EQ(pbx_info_set_line_port_setting(p, pbx_info_line(p, 0), 5), 1);
    EXPECT_EQ(cfgp_find(p, 1, 12, 2)->flags & CFG_CHANGED, CFG_CHANGED);
    // An index past the table gives nullptr and clears range_ok, which is why this check comes
    // last.
    EXPECT_EQ(pbx_info_line(p, 64), nullptr);
    EXPECT_EQ(p->range_ok, 0);
}

TEST_F(Lines, DirectDialInSplitAndRejoin) {
    log_capture log;
    pool_ptr pool = rack();
    cfg_pool* p = pool.get();
    // Code 8 makes this the main line, and its number is the base that the code 9 lines of the
    // same port are split against.
    line_entry(p, 0, 3, 8, "0301234");
    line_entry(p, 1, 3, 9, "03012345");
    line_entry(p, 2, 3, 9, "0301234567890");  // a suffix longer than five characters
    line_entry(p, 3, 3, 9, "");               // an empty number stays empty
    line_entry(p, 4, 3, 9, "0409999");        // another base: kept as it is
    pbx_set_features(p);
    EXPECT_EQ(number(p, 1), "0301234");
    EXPECT_EQ(suffix(p, 1), "5");
    // The number has 13 digits and the base 7, which leaves the six digits 567890 as suffix; none
    // may be cut off.
    EXPECT_EQ(number(p, 2), "0301234");
    EXPECT_EQ(suffix(p, 2), "567890");
    EXPECT_EQ(number(p, 3), "");
    EXPECT_EQ(suffix(p, 3), "");
    EXPECT_EQ(number(p, 4), "0409999");
    EXPECT_EQ(suffix(p, 4), "");
    // Clearing the flags here makes the later check meaningful: a change can then stem only from
    // the store.
    cfgp_clear_flags(p);
    pbx_info_store_lines(p);
    EXPECT_EQ(stored(p, 3, 1), "03012345");
    EXPECT_EQ(stored(p, 3, 2), "0301234567890");
    EXPECT_EQ(stored(p, 3, 3), "");
    // Base and suffix joined again equal the stored text, so nothing counts as changed. A
    // shortened suffix would show up here as a change to be sent.
    EXPECT_EQ(cfgp_is_changed(p), 0);
    EXPECT_TRUE(log.details().empty());
}

TEST_F(Lines, DuplicatesAreMarkedAndThePoolIsLeftAlone) {
    pool_ptr pool = rack();
    cfg_pool* p = pool.get();
    // Ports 1 and 3 with the same port setting and external number.
    for (int s0 : {1, 3}) {
        cfgp_set_byte(p, 12, 2, s0, 4, 0);
        cfgp_set_string(p, 12, 1, s0, "99", 0);
    }
    line_entry(p, 0, 1, 5, "777");
    line_entry(p, 1, 3, 5, "777");
    pbx_set_features(p);
    EXPECT_EQ(pbx_info_line(p, 0)->duplicate, 2);
    EXPECT_EQ(pbx_info_line(p, 0)->duplicates[0], 0x02);
    EXPECT_EQ(pbx_info_line(p, 1)->duplicate, 1);
    // Different external numbers: no duplicate.
    cfgp_set_string(p, 12, 1, 3, "98", 0);
    // The duplicates belong to the derived data, so the new external number takes effect with this
    // run.
    pbx_set_features(p);
    EXPECT_EQ(pbx_info_line(p, 0)->duplicate, 0);

    // Two main lines of different numbers on one port setting are reported;
    // the port setting the user made stays.
    pool_ptr second = rack();
    cfg_pool* q = second.get();
    for (int s0 : {1, 3})
        cfgp_set_byte(q, 12, 2, s0, 4, 0);
    line_entry(q, 0, 1, 8, "111");
    line_entry(q, 1, 3, 8, "222");
    pbx_set_features(q);
    // With this feature on, differing main lines might share a group, so it is switched off after
    // the derivation and the lines are built once more.
    q->features.set_int("ptp_group_for_diff_ptps", 0);
    cfgp_clear_flags(q);
    {
        log_capture log;
        pbx_info_build_lines(q);
        EXPECT_TRUE(log.has("share the port setting 4"));
    }
    EXPECT_EQ(pbx_info_line_port_setting(q, pbx_info_line(q, 1)), 4);
    // The conflict is reported and not repaired: building the lines must leave the pool without a
    // change.
    EXPECT_EQ(cfgp_is_changed(q), 0);
}

TEST_F(Lines, ReleaseAndAddLines) {
    pool_ptr pool = rack();
    cfg_pool* p = pool.get();
    line_entry(p, 0, 1, 5, "1", "a");
    line_entry(p, 1, 1, 5, "2");
    line_entry(p, 2, 3, 5, "3");
    pbx_set_features(p);
    // The group numbers are taken before the release, which empties the line records they are read
    // from.
    const int g1 = pbx_info_line(p, 0)->group;
    const int g3 = pbx_info_line(p, 2)->group;
    // The result is 1 for success and no count, as the group had two lines.
    EXPECT_EQ(pbx_info_release_group_lines(p, g1), 1);
    EXPECT_EQ(pbx_info_line_group(p, g1)->line_bits[0], 0);
    EXPECT_EQ(pbx_info_line(p, 0)->used, 0);
    EXPECT_EQ(pbx_info_line(p, 0)->name[0], 0);
    EXPECT_EQ(pbx_info_free_line(p), pbx_info_line(p, 0));
    pbx_line_record* added = pbx_info_add_line_to_group(p, g3);
    ASSERT_EQ(added, pbx_info_line(p, 0));
    EXPECT_EQ(pbx_info_line_group(p, g3)->line_bits[0], 0x05);
    EXPECT_EQ(pbx_info_release_line(p, 0), 1);
    // Releasing a line that is already free changes nothing and reports 0.
    EXPECT_EQ(pbx_info_release_line(p, 0), 0);
    EXPECT_EQ(pbx_info_find_line(p, "3"), pbx_info_line(p, 2));
    EXPECT_EQ(pbx_info_find_line(p, "4"), nullptr);
    // Released lines are written back as free lines.
    pbx_info_store_lines(p);
    uint8_t port = 0;
    cfgp_get_byte(p, 5, 0, 1, port, 0);
    // Port 255 marks a free line in the pool, and its number is emptied along with it.
    EXPECT_EQ(port, 255);
    EXPECT_EQ(stored(p, 3, 1), "");
    EXPECT_EQ(p->range_ok, 1);
    // Group 82 lies outside the table: the call returns 0 and clears range_ok, so the check for a
    // clean run has to stand before it.
    EXPECT_EQ(pbx_info_release_group_lines(p, 82), 0);
    EXPECT_EQ(p->range_ok, 0);
}

TEST_F(Lines, AccessChecks) {
    // Lines 0..3 on port 1 (MSN) and line 4 on port 3 (analogue kind).
    struct Case {
        int acl;
        int word;                   // module 11 element 7 (-1: none)
        std::vector<uint8_t> bits;  // module 11 element 0 (empty: none)
        int line, allowed;
    } cases[] = {
        {1, 0xFFFF, {}, 2, 1},
        {1, 2, {}, 2, 1},
        {1, 2, {}, 1, 0},
        {1, 0x8001, {}, 3, 1},
        {1, 0x8001, {}, 1, 0},
        {1, 0x8001, {}, 9, 0},
        {0, -1, {0x05, 0, 0, 0}, 2, 1},
        {0, -1, {0x05, 0, 0, 0}, 1, 0},
        {0, -1, {0x05}, 0, 0},
    };
    for (const Case& c : cases) {
        pool_ptr pool = rack();
        cfg_pool* p = pool.get();
        for (int l = 0; l < 4; ++l)
            line_entry(p, l, 1, l == 0 ? 1 : 5, std::to_string(l).c_str());
        const uint8_t list[] = {255, 3, 0};  // access list 1: line 3, then line 0
        cfgp_set_bytes(p, 14, 1, 1, list, 3, 0);
        // The settings are stored by entry, while pbx_info_line_allowed takes the extension's own
        // index, so the first extension is added in the call.
        const int slot = 20;
        if (c.word >= 0)
            cfgp_set_word(p, 11, 7, slot, static_cast<uint16_t>(c.word), 0);
        if (!c.bits.empty())
            cfgp_set_bytes(p, 11, 0, slot, c.bits.data(), c.bits.size(), 0);
        pbx_set_features(p);
        // Set after the derivation, so that the case and not the model chooses between word and
        // bits.
        p->features.set_int("acl", c.acl);
        EXPECT_EQ(pbx_info_line_allowed(p, slot + pbx_info_first_extension(p, nullptr), c.line), c.allowed)
            << c.acl << " " << c.word << " line " << c.line;
    }
}

TEST_F(Lines, ExtensionHasAnIsdnLine) {
    pool_ptr pool = rack();
    cfg_pool* p = pool.get();
    line_entry(p, 0, 1, 1, "1");
    pbx_set_features(p);
    p->features.set_int("acl", 1);
    struct Case {
        int word, expected;
    } cases[] = {{0xFFFF, 1}, {0, 1}, {0x8002, 0}, {0x8001, 1}};
    const uint8_t list[] = {255, 0};
    // The list and the words are stored after pbx_set_features and still count, so the check reads
    // them from the pool at each call.
    cfgp_set_bytes(p, 14, 1, 1, list, 2, 0);
    for (const Case& c : cases) {
        cfgp_set_word(p, 11, 7, 30, static_cast<uint16_t>(c.word), 0);
        EXPECT_EQ(pbx_info_extension_has_line(p, 30), c.expected) << c.word;
    }
    p->features.set_int("acl", 0);
    const uint8_t bits[5] = {0x01, 0, 0, 0, 0};
    cfgp_set_bytes(p, 11, 0, 30, bits, 4, 0);
    EXPECT_EQ(pbx_info_extension_has_line(p, 30), 1);
    cfgp_set_bytes(p, 11, 0, 30, bits, 2, 0);
    EXPECT_EQ(pbx_info_extension_has_line(p, 30), 0);
}

TEST_F(Lines, SipAccountsGetLines) {
    pool_ptr pool = rack();
    cfg_pool* p = pool.get();
    line_entry(p, 0, 23, 7, "old");
    line_entry(p, 1, 23, 7, "bob");
    auto account = [&](int j, const char* name) {
        // An account entry is one byte of value 1 followed by the name, with no terminating zero.
        std::string bytes(1, '\x01');
        bytes += name;
        cfgp_set_bytes(p, 64, 35, j, bytes.data(), bytes.size(), 0);
    };
    account(0, "alice");
    account(1, "bob");
    pbx_set_features(p);
    pbx_info_assign_sip_lines(p, 9);
    EXPECT_EQ(pbx_info_line(p, 0)->used, 1);
    EXPECT_EQ(number(p, 0), "alice");  // "old" was released, its line taken again
    EXPECT_EQ(number(p, 1), "bob");
    // No store call comes in between: the assignment writes its lines to the pool itself.
    EXPECT_EQ(stored(p, 3, 0), "alice");
    uint8_t code = 0;
    cfgp_get_byte(p, 5, 1, 0, code, 0);
    EXPECT_EQ(code, 7);
    // The group's kind is derived data, so it is checked after another derivation from the lines
    // just written.
    pbx_set_features(p);
    EXPECT_EQ(group_of_port(p, 23)->kind, PBX_GROUP_SIP);

    // No free line left: a warning.
    p->counts.set_int("#lines", 2);
    account(2, "carol");
    log_capture log;
    // The limit of two lines is used up by "alice" and "bob", so "carol" gets none and the warning
    // is given.
    pbx_info_assign_sip_lines(p, 9);
    EXPECT_TRUE(log.has("text_sip_no_free_linep"));
}

}  // namespace
