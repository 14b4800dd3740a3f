// The diversion pages: the record adapters part by part, the ISDN
// diversion text, the extended page on the modular fixture PBX (records 0
// and 1 from extensions 1 and 2, record 2 from the first external number,
// record 3 with the source byte 255) for an administrator and for a user
// who may see extension 1 only, and the user page of the simple one.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "server/cfgpages/telephony/cfg_diversions.h"
#include "server/cfgpages/tests/page_sim.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_lines.h"
#include "server/pbxmodel/pbx_phone_ports.h"
#include "server/pbxmodel/pbx_text.h"
#include "server/pbxmodel/pbx_texts.h"

using namespace cfgtest;

namespace {

// Returns a snapshot, so it must be called again after an edit. The buffer starts zeroed, so bytes
// the pool does not fill read as 0. Byte 1 is the source, bytes 2 and 3 the flags, byte 4 the
// billing extension, and the destination text starts at byte 6.
std::vector<uint8_t> record(const cfg_pool* pool, int r) {
    std::vector<uint8_t> d(PBX_DIV_RECORD, 0);
    cfgp_get_bytes(pool, PBX_DIV_MODULE, 0, r, d.data(), d.size());
    return d;
}
// The low byte comes first: 0x04 and 0x85 give 0x8504.
int flags(const std::vector<uint8_t>& d) { return d[2] | d[3] << 8; }
// Reads up to the first zero byte, so the record must hold a terminator after its text.
std::string text(const std::vector<uint8_t>& d) { return reinterpret_cast<const char*>(d.data() + 6); }

// Writes one part of a record through the same adapter the pages use and passes on its result: 1
// when something was stored, 0 when the pool was left as it was. The binding belongs to the caller
// and is released with free.
int set(cfg_pool* pool, int r, int sub, int value) {
    cfg_binding_sub* b = cfg_binding_sub_new(pool, PBX_DIV_MODULE, 0, r, sub, 0, 0);
    const int stored = div_record_set(b, &value, sizeof value);
    std::free(b);
    return stored;
}
// Starts from -1, so an adapter that writes nothing cannot be mistaken for one that reads 0.
int get(cfg_pool* pool, int r, int sub) {
    cfg_binding_sub* b = cfg_binding_sub_new(pool, PBX_DIV_MODULE, 0, r, sub, 0, 0);
    int v = -1;
    div_record_get(b, &v, sizeof v);
    std::free(b);
    return v;
}

// Each test gets its own simulated page and so a fresh pool; changes to the records do not carry
// over from one test to another.
struct DivRecords : ::testing::Test {
    page_sim sim{"modular_pbx", "admin", true};
    void SetUp() override { sim.start(); }
};

// The rows build on one another: each starts from the record the previous one left, so adding,
// removing or moving a row changes what the later ones must expect.
TEST_F(DivRecords, PartsAndWhatTheyClear) {
    cfg_pool* pool = sim.pool();
    // What is written to which part, and the whole state expected after it, so that a part cleared
    // or kept by mistake is noticed as well.
    struct part_case {
        int sub, value;
        int flags_after;
        const char* text_after;
        int source_after, bill_after;
    };
    // Record 2: external number 0 billed to 1, to the number "0309876".
    const part_case cases[] = {
        {1, 4, 0x0504, "0309876", 0, 1},       // mode
        {0, 0x8000, 0x8504, "0309876", 0, 1},  // active
        {2, 0x200, 0x8604, "", 0, 1},          // another destination type clears the text
        {5, 6, 0x8604, "6", 0, 1},             // phone-book entry
        {3, 0x800, 0x8904, "", 0, 0},          // another source kind clears source, bill and text
        {7, 2, 0x8904, "", 2, 0},              // source
        {2, 0x000, 0x8804, "", 2, 0},
        {4, 1, 0x8804, "11", 2, 0},  // the extension's dialable number
        {8, 1, 0x8804, "11", 2, 1},  // billing extension
    };
    // Every row must report 1, so each has to change something; a row repeating a stored value
    // would return 0 and fail.
    for (const part_case& c : cases) {
        SCOPED_TRACE(c.sub);
        EXPECT_EQ(set(pool, 2, c.sub, c.value), 1);
        const std::vector<uint8_t> d = record(pool, 2);
        EXPECT_EQ(flags(d), c.flags_after);
        EXPECT_EQ(text(d), c.text_after);
        EXPECT_EQ(d[1], c.source_after);
        EXPECT_EQ(d[4], c.bill_after);
    }
    EXPECT_EQ(get(pool, 2, 4), 1) << "the text read back as the extension";
    EXPECT_EQ(set(pool, 2, 4, 1), 0) << "an equal value stores nothing";
    EXPECT_EQ(cfgp_find(pool, 2, PBX_DIV_MODULE, 0)->length, PBX_DIV_RECORD + 1);
    // 28 digits, more than the field holds: the first 23 stay, in bytes 6 to 28, and the
    // terminator takes byte 29.
    const char* number = "0301234567890123456789012345";
    cfg_binding_sub* b = cfg_binding_sub_new(pool, PBX_DIV_MODULE, 0, 1, 6, 0, 0);
    EXPECT_EQ(div_record_set(b, number, std::strlen(number)), 1);
    std::free(b);
    EXPECT_EQ(text(record(pool, 1)), std::string(number).substr(0, 23)) << "23 characters and the terminator";
}

// Once an element is marked as changed from outside, the adapter refuses the write and returns 0.
// The record keeps its mode 1 instead of taking 2.
TEST_F(DivRecords, AnElementChangedFromOutsideIsLeftAlone) {
    cfg_data* e = cfgp_find(sim.pool(), 0, PBX_DIV_MODULE, 0);
    ASSERT_TRUE(e);
    e->flags = CFG_OUTSIDE;
    EXPECT_EQ(set(sim.pool(), 0, 1, 2), 0);
    EXPECT_EQ(flags(record(sim.pool(), 0)) & 0xF, 1);
}

// Reading maps the stored 255 to 0 without touching the pool, so merely opening the page does not
// make the record count as changed.
TEST_F(DivRecords, TheSourceNoneIsShownAsZeroAndWrittenOnlyByAnEdit) {
    sim.open("profi_div_ext");
    EXPECT_EQ(record(sim.pool(), 3)[1], 255) << "the page leaves the pool alone";
    EXPECT_EQ(get(sim.pool(), 3, 7), 0);
    // The edit is to the mode, not to the source, yet the source byte is rewritten along with it.
    EXPECT_EQ(set(sim.pool(), 3, 1, 2), 1);
    EXPECT_EQ(record(sim.pool(), 3)[1], 0) << "an edit writes none as 0";
}

// Both bindings address the same element, part 4 its text and part 1 its mode. The text is written
// first and read back after the mode, which proves that writing one part keeps the other.
TEST(IsdnDiversion, TextCutAndFlagsKept) {
    page_sim sim("simple_pbx", "admin", true);
    sim.start();
    cfg_binding_sub* t = cfg_binding_sub_new(sim.pool(), 52, 0, 1, 4, 0, 0);
    // 40 characters, of which 31 must remain.
    const std::string long_number(40, '7');
    EXPECT_EQ(isdn_div_set(t, long_number.c_str(), long_number.size()), 1);
    cfg_binding_sub* m = cfg_binding_sub_new(sim.pool(), 52, 0, 1, 1, 0, 0);
    const int mode = 3;
    EXPECT_EQ(isdn_div_set(m, &mode, sizeof mode), 1);
    nv::bound_text shown;
    isdn_div_get(t, &shown, 0);
    EXPECT_EQ(shown.value_or(""), std::string(31, '7'));
    int back = 0;
    isdn_div_get(m, &back, sizeof back);
    EXPECT_EQ(back, 3);
    EXPECT_EQ(pbx_pool_byte(sim.pool(), 52, 0, 1), 0x03) << "the default active bit is replaced by its mask only";
    std::free(t);
    std::free(m);
    sim.open("profi_div_isdn");
    EXPECT_FALSE(editable(sim.fields(), "cfg_52_0_1_0")) << "the active box is shown only";
    EXPECT_TRUE(editable(sim.fields(), "cfg_52_0_1_4"));
}

// The records in their order, by the select buttons on the page.
std::vector<std::string> shown_records(const page_sim& sim) {
    std::vector<std::string> out;
    // The prefix has 12 characters, so the rest of the name is the record number: "div_ext_sel_3"
    // gives "3".
    for (const form_field& f : sim.fields())
        if (f.name.rfind("div_ext_sel_", 0) == 0)
            out.push_back(f.name.substr(12));
    return out;
}

// Posts fields of a record that is not selected, then selects it and posts again: the same mode
// change must first be ignored and then be stored.
TEST_F(DivRecords, OrderAndTheSelectedRecordOnly) {
    sim.open("profi_div_ext");
    EXPECT_EQ(shown_records(sim), (std::vector<std::string>{"0", "1", "2", "3"}))
        << "extensions by number, then external numbers, then none";
    EXPECT_TRUE(sim.pool()->range_ok) << "no look-up outside the tables (the source 255, an external number)";
    EXPECT_FALSE(editable(sim.fields(), "cfg_53_0_1_1")) << "only the selected record is edited";
    // Comparing the whole pool also catches a refused post that writes to some other element.
    const pool_state before = pool_snapshot(sim.pool());
    sim.post(post_with(sim.fields(), {{"cfg_53_0_1_1", "2"}, {"cfg_53_0_1_6", "999"}}));
    EXPECT_EQ(pool_diff(before, pool_snapshot(sim.pool())), "");
    sim.post(post_with(sim.fields(), {{"div_ext_sel_1", "1"}}));
    EXPECT_TRUE(editable(sim.fields(), "cfg_53_0_1_1"));
    sim.post(post_with(sim.fields(), {{"cfg_53_0_1_1", "2"}}));
    EXPECT_EQ(flags(record(sim.pool(), 1)) & 0xF, 2);
}

// Follows one record through its life: added, given a destination type, filled in, activated and
// deleted. The order matters, because the page offers the destination field that fits the stored
// type.
TEST_F(DivRecords, AddSelectAndTheDestinationEditorFollows) {
    sim.open("profi_div_ext");
    sim.post(post_with(sim.fields(), {{"div_ext_add", "1"}}));
    const std::string r = nv::navigator_var(sim.nav(), "div_ext_sel");
    ASSERT_EQ(r, "4") << "the first free record";
    // Byte 0 marks the record as in use; deleting it below sets the byte back to 0 and the
    // selection to -1.
    EXPECT_EQ(record(sim.pool(), 4)[0], 1);
    const std::string p = "cfg_53_0_" + r + "_";
    ASSERT_TRUE(find(sim.fields(), p + "3")) << "the source kind";
    ASSERT_TRUE(find(sim.fields(), p + "6")) << "a new record diverts to a number";
    // Type 0 is an extension. It needs a post of its own, since field 4 appears on the page
    // rendered after it, in place of field 6.
    sim.post(post_with(sim.fields(), {{p + "2", "0"}}));
    EXPECT_FALSE(find(sim.fields(), p + "6"));
    ASSERT_TRUE(find(sim.fields(), p + "4")) << "an extension destination";
    // Both extensions are posted by their dialable numbers but stored differently: the source "12"
    // becomes index 2 in byte 1, while the destination "11" stays text. Source, destination and
    // the active box may come in one post.
    sim.post(post_with(sim.fields(), {{p + "7", "12"}, {p + "4", "11"}, {p + "0", "1"}}));
    EXPECT_EQ(text(record(sim.pool(), 4)), "11");
    EXPECT_EQ(flags(record(sim.pool(), 4)) & 0x8000, 0x8000) << "active: it has a source and a destination";
    EXPECT_EQ(record(sim.pool(), 4)[1], 2);
    sim.post(post_with(sim.fields(), {{"div_ext_del_4", "1"}}));
    EXPECT_EQ(record(sim.pool(), 4)[0], 0);
    EXPECT_EQ(nv::navigator_var(sim.nav(), "div_ext_sel"), "-1");
}

// The post empties the destination of an active record and leaves its active box alone; the page
// itself must then clear the 0x8000 flag.
TEST_F(DivRecords, ACheckSwitchesOffWhatCannotDivert) {
    sim.open("profi_div_ext");
    sim.post(post_with(sim.fields(), {{"div_ext_sel_0", "1"}}));
    sim.post(post_with(sim.fields(), {{"cfg_53_0_0_6", ""}}));
    EXPECT_EQ(flags(record(sim.pool(), 0)) & 0x8000, 0) << "active without a destination";
}

// The partial-rerouting warning: the extended page asks the S0 ports of
// the lines in use (slot 1's external bus is port 0, its internal ones 1 to
// 3), the user page the external S0 ports.
TEST(DiversionWarnings, PartialReroutingOfTheLinesPorts) {
    // A rerouting_port of -1 leaves the setting untouched on all ports. Otherwise it is the number
    // of the S0 port on which partial rerouting is switched on.
    struct warning_case {
        const char* fixture;
        const char* page;
        bool line_in_use;
        int rerouting_port;
        bool warns;
    };
    const warning_case cases[] = {
        {"modular_pbx", "profi_div_ext", true, -1, false},  {"modular_pbx", "profi_div_ext", true, 0, true},
        {"modular_pbx", "profi_div_ext", false, 0, false},  // a free line belongs to no port
        {"modular_pbx", "profi_div_ext", true, 3, false},   // an internal bus carries no line
        {"simple_pbx", "profi_div_user", false, -1, false}, {"simple_pbx", "profi_div_user", false, 0, true},
    };
    for (const warning_case& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " " + std::to_string(c.rerouting_port));
        page_sim sim(c.fixture, "admin", true);
        sim.start();
        // Line and port are set up before the page is opened, because the warning is looked for in
        // the page as rendered then.
        if (c.line_in_use) {
            ASSERT_TRUE(pbx_info_add_line_to_group(sim.pool(), 0));
        }
        if (c.rerouting_port >= 0)
            cfgp_set_byte(sim.pool(), 12, 3, c.rerouting_port, 1, 0);
        sim.open(c.page);
        ASSERT_EQ(sim.cur_page(), c.page);
        // Searches the visible text of the page and compares presence with the expected value, so
        // a warning too many fails just like a missing one.
        EXPECT_EQ(page_doc(sim.html()).text().find(pbx_text("text_partial_rr_warn")) != std::string::npos, c.warns);
    }
}

// The account is no administrator and its phone right names extension number 11, which is
// extension 1. That leaves record 0, which is his, and record 3, which has no source.
TEST(PersonalDiversions, OnlyHisOwnRecords) {
    page_sim sim("modular_pbx", "anna", false);
    sim.account()->rights.set("pd", "1");
    sim.account()->rights.set("phone", "#11#");
    sim.start();
    sim.open("personal_diversions");
    ASSERT_EQ(sim.cur_page(), "personal_diversions");
    EXPECT_EQ(shown_records(sim), (std::vector<std::string>{"0", "3"}))
        << "neither another's extension nor an external number";
    const pool_state before = pool_snapshot(sim.pool());
    // These buttons and fields are not offered to him. They are posted all the same, since a
    // request can carry any name, and the pool must stay unchanged.
    sim.post(post_with(sim.fields(), {{"div_ext_sel_1", "1"}, {"div_ext_del_2", "1"}}));
    sim.post(post_with(sim.fields(), {{"cfg_53_0_1_0", "0"}, {"cfg_53_0_1_6", "1"}, {"cfg_53_0_2_3", "2048"}}));
    EXPECT_EQ(pool_diff(before, pool_snapshot(sim.pool())), "");
    // His own record takes only his own extensions and no external source.
    sim.post(post_with(sim.fields(), {{"div_ext_sel_0", "1"}}));
    // Kept in a local because source points to one of its fields.
    const std::vector<form_field> source_page = sim.fields();
    const form_field* source = find(source_page, "cfg_53_0_0_3");
    ASSERT_TRUE(source);
    EXPECT_EQ(source->options, (std::vector<std::string>{"2048"}));
    // Tries another's extension, number 12, and the external source kind, 1024 or 0x0400. Both
    // must be dropped: the source stays 1 and the kind stays 0x0800, the 2048 that was offered.
    sim.post(post_with(sim.fields(), {{"cfg_53_0_0_7", "12"}, {"cfg_53_0_0_3", "1024"}}));
    EXPECT_EQ(record(sim.pool(), 0)[1], 1);
    EXPECT_EQ(flags(record(sim.pool(), 0)) & 0x0C00, 0x800);
}

// The destination type decides which field the page shows: field 3 for an extension, field 4 for a
// number. Type 3 is therefore posted first, and the number goes into the page that comes back.
TEST(UserDiversions, ExtensionDestinationAndNumberDestination) {
    page_sim sim("simple_pbx", "admin", true);
    sim.start();
    sim.open("profi_div_user");
    ASSERT_EQ(sim.cur_page(), "profi_div_user");
    const std::vector<form_field> active_page = sim.fields();
    const form_field* active = find(active_page, "cfg_50_3_0_0");
    ASSERT_TRUE(active);
    EXPECT_EQ(active->value, "1");
    ASSERT_TRUE(find(sim.fields(), "cfg_50_3_0_3")) << "an extension destination";
    sim.post(post_with(sim.fields(), {{"cfg_50_3_0_2", "3"}}));
    ASSERT_TRUE(find(sim.fields(), "cfg_50_3_0_4")) << "a number destination";
    sim.post(post_with(sim.fields(), {{"cfg_50_3_0_4", "0301234"}}));
    // The number starts after the first byte of the element, hence the substr(1).
    EXPECT_EQ(text_of(sim.pool(), 50, 3, 0).substr(1), "0301234");
}

}  // namespace
