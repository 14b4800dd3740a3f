// The fixture PBXs of the configuration page tests, built by the real
// model from text fixtures (tests/fixtures/<name>.txt, the form
// tools/cfgfixture/cfg_fixture_read.h reads).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "server/cfgpages/cfg_ascii_dump.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_defaults.h"
#include "server/pbxmodel/pbx_info.h"
#include "tools/cfgfixture/cfg_fixture_read.h"

namespace cfgtest {

inline const char* const fixture_names[] = {"simple_pbx", "isdn_pbx", "modular_pbx"};

inline std::string fixture_path(const std::string& name) {
    return std::string(NV_SOURCE_DIR) + "/server/cfgpages/tests/fixtures/" + name + ".txt";
}

// Lays the fixture over the pool; false (with a test failure) on a bad line.
inline bool fixture_build(cfg_pool* pool, const std::string& name) {
    std::string error;
    const bool ok = cfg_fixture_read(pool, fixture_path(name), &error);
    EXPECT_TRUE(ok) << error;
    return ok;
}

// Every element with its flags: what a request may and may not change.
// Kept as a vector ordered by (module, element, index): the page checks take
// a snapshot of the whole pool around every request, which a map made the
// most costly part of their runs.
using pool_key = std::tuple<int, int, int>;
using pool_value = std::pair<std::vector<uint8_t>, int>;
using pool_state = std::vector<std::pair<pool_key, pool_value>>;

// The key as one number in the same order (module and element are bytes,
// the index 16 bits).
inline uint32_t pool_order(const pool_key& k) {
    return static_cast<uint32_t>(std::get<0>(k)) << 24 | static_cast<uint32_t>(std::get<1>(k)) << 16 |
           static_cast<uint32_t>(std::get<2>(k));
}

inline pool_state pool_snapshot(const cfg_pool* pool) {
    pool_state s;
    cfgp_const_iter it(pool);
    while (const cfg_data* e = it.next())
        s.emplace_back(pool_key{e->module, e->element, e->index},
                       pool_value{std::vector<uint8_t>(e->data(), e->data() + e->length), e->flags});
    auto before = [](const pool_state::value_type& a, const pool_state::value_type& b) {
        return pool_order(a.first) < pool_order(b.first);
    };
    if (!std::is_sorted(s.begin(), s.end(), before))
        std::sort(s.begin(), s.end(), before);
    return s;
}

// The elements whose bytes or flags differ, as dump-like lines.
inline std::string pool_diff(const pool_state& before, const pool_state& after) {
    std::string out;
    auto line = [&](const char* sign, const pool_key& k, const pool_value& v) {
        char text[48];
        std::snprintf(text, sizeof text, "%s%.3i %.3i %.4i flags %i =", sign, std::get<0>(k), std::get<1>(k),
                      std::get<2>(k), v.second);
        out += text;
        for (uint8_t b : v.first) {
            std::snprintf(text, sizeof text, " %.2x", b);
            out += text;
        }
        out += '\n';
    };
    // Both are ordered: one walk. The lines come in the order of the
    // elements before, then those only after, as they always did.
    auto b = before.begin(), a = after.begin();
    std::vector<const pool_state::value_type*> only_after;
    while (b != before.end() || a != after.end()) {
        if (a == after.end() || (b != before.end() && pool_order(b->first) < pool_order(a->first))) {
            line("-", b->first, b->second);
            ++b;
        } else if (b == before.end() || pool_order(a->first) < pool_order(b->first)) {
            only_after.push_back(&*a);
            ++a;
        } else {
            if (a->second != b->second) {
                line("-", b->first, b->second);
                line("+", a->first, a->second);
            }
            ++a;
            ++b;
        }
    }
    for (const pool_state::value_type* e : only_after)
        line("+", e->first, e->second);
    return out;
}

}  // namespace cfgtest
