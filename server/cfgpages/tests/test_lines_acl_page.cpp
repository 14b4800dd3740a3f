// The line access list page on the modular fixture PBX and the X.31 page
// on the ISDN fixture PBX: adding, naming and deleting lists, how members
// are stored, and which X.31 changes need a PBX reset.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "server/cfgpages/telephony/cfg_lines_acl.h"
#include "server/cfgpages/tests/page_sim.h"
#include "server/pbxmodel/pbx_text.h"
#include "server/pbxmodel/pbx_texts.h"

using namespace cfgtest;

namespace {

std::vector<int> element_bytes(const cfg_pool* pool, int module, int element, int index) {
    std::vector<int> out;
    if (const cfg_data* e = cfgp_find(pool, index, module, element))
        for (int i = 0; i < e->length; ++i)
            out.push_back(e->data()[i]);
    return out;
}

TEST(AclPage, AddNameAndDeleteLists) {
    page_sim sim("modular_pbx", "admin", true);
    sim.start();
    sim.open("profi_acl");
    ASSERT_EQ(sim.cur_page(), "profi_acl");
    EXPECT_FALSE(find(sim.fields(), "cfg_14_0_0")) << "no list is defined yet";
    sim.post({{"add_acl", "1"}});
    // The name is the numbered text, cut to the ten characters a name holds.
    auto list_text = [](int n) {
        char text[64];
        std::snprintf(text, sizeof text, pbx_text("text_acl_def"), n);
        return std::string(text).substr(0, 10);
    };
    EXPECT_EQ(text_of(sim.pool(), 14, 0, 0), list_text(1));
    ASSERT_TRUE(find(sim.fields(), "cfg_14_0_0"));
    sim.post({{"add_acl", "1"}});
    EXPECT_EQ(text_of(sim.pool(), 14, 0, 1), list_text(2)) << "the next free list";

    // A name holds ten characters: a longer one is refused whole.
    sim.post({{"cfg_14_0_0", std::string(10, 'N')}});
    EXPECT_EQ(text_of(sim.pool(), 14, 0, 0), std::string(10, 'N'));
    sim.post({{"cfg_14_0_0", std::string(31, 'M')}});
    EXPECT_EQ(text_of(sim.pool(), 14, 0, 0), std::string(10, 'N'));

    // Deleting empties name and members; the list is the next one added.
    sim.post({{"acl_delete_0", "1"}});
    EXPECT_EQ(text_of(sim.pool(), 14, 0, 0), "");
    std::vector<int> cleared(10, 255);
    cleared.push_back(0);
    EXPECT_EQ(element_bytes(sim.pool(), 14, 1, 0), cleared);
    EXPECT_FALSE(find(sim.fields(), "cfg_14_0_0"));
    sim.post({{"add_acl", "1"}});
    EXPECT_EQ(text_of(sim.pool(), 14, 0, 0), list_text(1));
    EXPECT_EQ(sim.print_view().find("acl_delete_"), std::string::npos) << "no buttons in print";
}

TEST(AclMembers, StoredInLineOrderWithOthersLast) {
    page_sim sim("modular_pbx", "admin", true);
    sim.start();
    cfg_pool* pool = sim.pool();
    const int lines = pbx_count(pool, "#lines");
    ASSERT_GT(lines, 12);
    struct members_case {
        std::vector<int> bits;  // "lines" stands for the others
        std::vector<int> stored;
    };
    const members_case cases[] = {
        {{5, 2, lines}, {2, 5, 254}},
        {{}, {}},
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, lines}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 254}},
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, lines}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    cfg_binding_sub* b = cfg_binding_sub_new(pool, 14, 1, 3, 0, 0, 0);
    for (const members_case& c : cases) {
        std::vector<uint8_t> bits(static_cast<size_t>(lines / 8 + 1), 0);
        for (int n : c.bits)
            bits[static_cast<size_t>(n / 8)] |= static_cast<uint8_t>(1 << (n % 8));
        cfg_acl_members_set(b, bits.data(), bits.size());
        std::vector<int> want = c.stored;
        want.resize(10, 255);
        want.push_back(0);
        EXPECT_EQ(element_bytes(pool, 14, 1, 3), want) << "eleven bytes, the last 0";
        // Read back: the stored members, 254 as the others' bit.
        std::vector<uint8_t> back(bits.size(), 0xff);
        cfg_acl_members_get(b, back.data(), back.size());
        std::vector<int> read;
        for (int n = 0; n <= lines; ++n)
            if (back[static_cast<size_t>(n / 8)] >> (n % 8) & 1)
                read.push_back(n == lines ? 254 : n);
        EXPECT_EQ(read, c.stored);
    }
    std::free(b);
}

TEST(X31Page, PortsAndTeisNeedAReset) {
    page_sim sim("isdn_pbx", "admin", true);
    sim.start();
    sim.open("profi_x31");
    ASSERT_EQ(sim.cur_page(), "profi_x31");
    const std::vector<form_field> fields = sim.fields();
    const form_field* ext = find(fields, "cfg_43_0_0");
    ASSERT_TRUE(ext);
    EXPECT_EQ(ext->options.back(), "255") << "the trailing \"-\"";
    sim.post({{"cfg_43_2_0", "5"}, {"cfg_43_4_0", "7"}});
    EXPECT_EQ(pbx_pool_byte(sim.pool(), 43, 2, 0), 5);
    EXPECT_EQ(pbx_pool_byte(sim.pool(), 43, 4, 0), 7);
    EXPECT_EQ(sim.pool()->restart_needed, 1u);
    // "-" as port keeps the TEI values.
    sim.pool()->restart_needed = 0;
    sim.post({{"cfg_43_0_0", ext->options.front()}});
    sim.post({{"cfg_43_0_0", "255"}});
    EXPECT_EQ(pbx_pool_byte(sim.pool(), 43, 0, 0), 255);
    EXPECT_EQ(pbx_pool_byte(sim.pool(), 43, 2, 0), 5);
    // "active" alone needs no reset; a TEI beyond 63 is not stored.
    sim.pool()->restart_needed = 0;
    sim.post({{"cfg_43_3_1_0", "1"}});
    sim.post({{"cfg_43_3_1_0", "1"}, {"cfg_43_2_1", "64"}});
    EXPECT_EQ(pbx_pool_byte(sim.pool(), 43, 3, 1), 1);
    EXPECT_EQ(pbx_pool_byte(sim.pool(), 43, 2, 1), 255);
    EXPECT_EQ(sim.pool()->restart_needed, 0u);
}

TEST(X31Page, OnlyWithInternalS0Ports) {
    for (const char* fixture : fixture_names) {
        page_sim sim(fixture, "admin", true);
        sim.start();
        nv::navigator_page* page = nv::navigator_find_page(sim.nav(), "profi_x31");
        if (!page)
            continue;
        EXPECT_EQ(nv::navigator_page_available(page) == 1, pbx_count(sim.pool(), "#s0_int") > 0) << fixture;
    }
}

}  // namespace
