// A least-cost-routing table with every carrier, zone, prefix and profile
// filled, for the LCR page and file tests and benchmarks.
#pragma once

#include <string>

#include "server/cfgpages/system/cfg_lcr.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_info.h"

namespace cfgtest {

// Fills the table up to the counts the pool itself reports, so model and features must be set
// first. Every value follows from its index and the result is the same on each run: carrier 0 gets
// "Net 0" and "01010", and prefix 5 of zone 2 becomes "03105".
inline void fill_lcr(cfg_pool* pool) {
    for (int i = 0, n = pbx_count(pool, "#lcr_carrier"); i < n; ++i) {
        cfgp_set_string(pool, 60, 0, i, ("Net " + std::to_string(i)).c_str(), 0);
        cfgp_set_string(pool, 60, 1, i, ("010" + std::to_string(10 + i)).c_str(), 0);
        if (pbx_feature(pool, "lcr_s0"))
            cfgp_set_byte(pool, 60, 3, i, static_cast<uint8_t>(i % 3 == 2 ? 255 : i % 3), 0);
    }
    for (int z = 0, n = pbx_count(pool, "#lcr_zones"); z < n; ++z) {
        cfgp_set_string(pool, 61, 0, z, (z == 1 ? std::string("XXL-Fern") : "Zone " + std::to_string(z)).c_str(), 0);
        for (int j = 0, m = lcr_prefix_count(pool, z); j < m; ++j)
            cfgp_set_string(pool, 62, z, j, ("0" + std::to_string(z + 1) + std::to_string(100 + j)).c_str(), 0);
    }
    for (int p = 0, n = lcr_profile_count(pool); p < n; ++p) {
        lcr_profile halves;
        for (int h = 0; h < LCR_HALF_HOURS; ++h) {
            // The carrier moves on by one every eight entries and starts one later per profile.
            // Profile 8 begins with c = 8, stored as no carrier, then entries 8 to 15 wrap to
            // carrier 0.
            const int c = (p + h / 8) % 9;
            halves[static_cast<size_t>(h)] = static_cast<uint8_t>(c == 8 ? LCR_NO_CARRIER : c);
        }
        lcr_profile_write(pool, p, halves);
    }
    if (pbx_feature(pool, "lcr_fb"))
        cfgp_set_byte(pool, 64, 0, 0, 2, 0);
}

}  // namespace cfgtest
