// The fix-ups after a pool was loaded.
#include <gtest/gtest.h>

#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_fixups.h"
#include "server/pbxmodel/tests/pbx_test_support.h"

namespace {

// The flag is element (71, 0, 0) and the switch is (3, 9, 0), which starts at 7. A missing flag or
// 0 keeps the 7; 1 and 200 both clear it.
TEST(PbxFixups, FlagClearsTheSwitch) {
    struct {
        int flag;  // -1: no flag element
        int expect;
    } cases[] = {{-1, 7}, {0, 7}, {1, 0}, {200, 0}};
    for (const auto& c : cases) {
        pool_ptr p = make_pool("M760", 60);
        if (c.flag >= 0)
            cfgp_set_byte(p.get(), 71, 0, 0, static_cast<uint8_t>(c.flag), 0);
        cfgp_set_byte(p.get(), 3, 9, 0, 7, 0);
        pbx_pool_loaded_fixups(p.get());
        uint8_t v = 0;
        cfgp_get_byte(p.get(), 3, 9, 0, v, 0);
        EXPECT_EQ(v, c.expect) << c.flag;
    }
    // A null pool is accepted and nothing happens.
    pbx_pool_loaded_fixups(nullptr);
}

}  // namespace
