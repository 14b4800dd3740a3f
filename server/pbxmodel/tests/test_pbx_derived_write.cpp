#include "server/pbxmodel/pbx_derived_write.h"

#include <gtest/gtest.h>

#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/tests/pbx_test_support.h"

namespace {

uint8_t flags_of(const cfg_pool* pool, int module, int element, int index) {
    const cfg_data* e = cfgp_find(pool, index, module, element);
    return e ? e->flags : 0xFF;
}

TEST(PbxDerivedWrite, StoresWithoutMarkingForSending) {
    pool_ptr pool = make_pool("M760", 55);
    // A new element and one read from the PBX: stored, not to be sent.
    EXPECT_EQ(pbx_derived_set_byte(pool.get(), 9, 0, 3, 255, 0), 1);
    cfgp_set_data(pool.get(), 9, 1, 3, 2, "\x15\x00");
    EXPECT_EQ(pbx_derived_set_word(pool.get(), 9, 1, 3, 22, 0), 1);
    EXPECT_EQ(pbx_derived_set_dword(pool.get(), 50, 8, 0, 0xFFFFFFFF, 0), 1);
    EXPECT_EQ(pbx_derived_set_string(pool.get(), 15, 0, 0, "Hall", 0), 1);
    EXPECT_EQ(pbx_derived_set_bytes(pool.get(), 22, 0, 0, "\x01\x02", 2, 0), 1);
    EXPECT_EQ(cfgp_is_changed(pool.get()), 0);
    uint16_t word = 0;
    EXPECT_EQ(cfgp_get_word(pool.get(), 9, 1, 3, word, 0), 1);
    EXPECT_EQ(word, 22);

    // An element the user edited stays marked for sending.
    cfgp_set_byte(pool.get(), 12, 2, 0, 1, 0);
    EXPECT_EQ(pbx_derived_set_byte(pool.get(), 12, 2, 0, 2, 0), 1);
    EXPECT_TRUE(flags_of(pool.get(), 12, 2, 0) & CFG_CHANGED);

    // The setter's refusals hold: unchanged values, only-if-missing, outside changes.
    EXPECT_EQ(pbx_derived_set_byte(pool.get(), 9, 0, 3, 255, 0), 0);
    EXPECT_EQ(pbx_derived_set_byte(pool.get(), 9, 0, 3, 1, 1), 0);
    cfg_data* outside = cfgp_find(pool.get(), 3, 9, 0);
    outside->flags |= CFG_OUTSIDE;
    EXPECT_EQ(pbx_derived_set_byte(pool.get(), 9, 0, 3, 7, 0), 0);
    EXPECT_EQ(flags_of(pool.get(), 9, 0, 3), CFG_OUTSIDE);

    // The marked flag survives a derived write.
    cfgp_mark_element(pool.get(), 70, 0, 1);
    EXPECT_EQ(pbx_derived_set_byte(pool.get(), 70, 0, 1, 4, 0), 1);
    EXPECT_EQ(flags_of(pool.get(), 70, 0, 1), CFG_MARKED);
}

}  // namespace
