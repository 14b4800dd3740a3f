// The fixture PBXs of the configuration page tests, built by the real
// model from text fixtures (tests/fixtures/<name>.txt, the form
// tools/cfgfixture/cfg_fixture_read.h reads).
#pragma once

#include <gtest/gtest.h>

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
using pool_state = std::map<std::tuple<int, int, int>, std::pair<std::vector<uint8_t>, int>>;

inline pool_state pool_snapshot(const cfg_pool* pool) {
    pool_state s;
    cfgp_iter it(pool);
    while (const cfg_data* e = it.next())
        s[{e->module, e->element, e->index}] = {std::vector<uint8_t>(e->data(), e->data() + e->length), e->flags};
    return s;
}

// The elements whose bytes or flags differ, as dump-like lines.
inline std::string pool_diff(const pool_state& before, const pool_state& after) {
    std::string out;
    auto line = [&](const char* sign, const std::tuple<int, int, int>& k, const std::pair<std::vector<uint8_t>, int>& v) {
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
    for (const auto& [k, v] : before) {
        auto it = after.find(k);
        if (it == after.end() || it->second != v) {
            line("-", k, v);
            if (it != after.end())
                line("+", k, it->second);
        }
    }
    for (const auto& [k, v] : after)
        if (!before.count(k))
            line("+", k, v);
    return out;
}

}  // namespace cfgtest
