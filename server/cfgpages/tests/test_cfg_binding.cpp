#include "server/cfgpages/cfg_binding.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "server/pbxlink/cfgp_access.h"

namespace {

struct pool_deleter {
    void operator()(cfg_pool* p) const { cfgp_free(p); }
};
using pool_ptr = std::unique_ptr<cfg_pool, pool_deleter>;

std::vector<int> element(const cfg_pool* pool, int module, int element, int index) {
    const cfg_data* e = cfgp_find(pool, index, module, element);
    return e ? std::vector<int>(e->data(), e->data() + e->length) : std::vector<int>{};
}

int set_ports(cfg_pool* pool, int module, int element, uint32_t mask, size_t size = 4) {
    return cfg_binding_set_through(pool, module, element, 0, 0, 0, 0, &mask, size, cfg_set_lan_isdn_ports);
}

TEST(CfgBinding, LanIsdnPortChoicesAsTheirPageWritesThem) {
    struct Case {
        uint32_t mask;
        std::vector<int> bytes;
    } cases[] = {
        {0x0, {4, 2, 2, 2, 2, 0}},
        {0x1, {4, 1, 2, 2, 2, 0}},
        {0x5, {4, 1, 2, 1, 2, 0}},
        {0xF, {4, 1, 1, 1, 1, 0}},
        {0xF0, {4, 2, 2, 2, 2, 0}},  // only the four ports count
    };
    for (const Case& c : cases) {
        pool_ptr pool(cfgp_new("t", "admin"));
        EXPECT_EQ(set_ports(pool.get(), 58, 9, c.mask), 1) << c.mask;
        EXPECT_EQ(element(pool.get(), 58, 9, 0), c.bytes) << c.mask;
        EXPECT_TRUE(cfgp_find(pool.get(), 0, 58, 9)->flags & CFG_CHANGED);
        EXPECT_EQ(set_ports(pool.get(), 58, 9, c.mask), 0) << "unchanged";
    }
}

TEST(CfgBinding, OutsideChangesAndOtherElementsAreLeftAlone) {
    pool_ptr pool(cfgp_new("t", "admin"));
    cfg_pool* p = pool.get();
    ASSERT_EQ(set_ports(p, 55, 9, 0x3), 1);
    cfgp_find(p, 0, 55, 9)->flags = CFG_OUTSIDE;
    EXPECT_EQ(set_ports(p, 55, 9, 0x0), 0);
    EXPECT_EQ(element(p, 55, 9, 0), (std::vector<int>{4, 1, 1, 2, 2, 0}));
    EXPECT_EQ(cfgp_find(p, 0, 55, 9)->flags, CFG_OUTSIDE);

    EXPECT_EQ(set_ports(p, 56, 8, 0x1), 0);      // another element
    EXPECT_EQ(set_ports(p, 54, 9, 0x1), 0);      // not a slot module
    EXPECT_EQ(set_ports(p, 70, 9, 0x1), 0);
    EXPECT_EQ(set_ports(p, 56, 9, 0x1, 2), 0);   // not a 4-byte value
    EXPECT_EQ(cfgp_element_count(p), 1);
    uint32_t mask = 1;
    EXPECT_EQ(cfg_binding_set_through(nullptr, 56, 9, 0, 0, 0, 0, &mask, 4, cfg_set_lan_isdn_ports), 0);
    EXPECT_EQ(cfg_binding_set_through(p, 56, 9, 0, 0, 0, 0, nullptr, 4, cfg_set_lan_isdn_ports), 0);
    EXPECT_EQ(cfg_binding_set_through(p, 56, 9, 0, 0, 0, 0, &mask, 4, nullptr), 0);
}

TEST(CfgBinding, TheAdapterSeesTheWholeBinding) {
    pool_ptr pool(cfgp_new("t", "admin"));
    static cfg_binding_sub seen;
    static size_t seen_size;
    auto adapter = [](cfg_binding_sub* b, const void*, size_t size) {
        seen = *b;
        seen_size = size;
        return 7;
    };
    const char value[3] = "ab";
    EXPECT_EQ(cfg_binding_set_through(pool.get(), 40, 2, 17, 3, 11, 12, value, 3, adapter), 7);
    EXPECT_EQ(seen.pool, pool.get());
    EXPECT_EQ(seen.module, 40);
    EXPECT_EQ(seen.element, 2);
    EXPECT_EQ(seen.index, 17);
    EXPECT_EQ(seen.sub, 3);
    EXPECT_EQ(seen.param1, 11);
    EXPECT_EQ(seen.param2, 12);
    EXPECT_EQ(seen_size, 3u);
}

}  // namespace
