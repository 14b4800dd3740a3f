// The fixture PBXs of the configuration page tests, built by the real
// model from text fixtures (tests/fixtures/<name>.txt): a header line
//   model <code> format <format> sub <sub-revision>
// then lines of the pool's ASCII dump ("%.3i %.3i %.4i [%.3i] =" and the
// data bytes in hex).  The pool is made as a new configuration of that
// model (features, defaults), the dump lines are laid over it, the
// information is derived again and the pool counts as loaded, with no
// element marked changed.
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

namespace cfgtest {

inline const char* const fixture_names[] = {"simple_pbx", "isdn_pbx", "modular_pbx"};

inline std::string fixture_path(const std::string& name) {
    return std::string(NV_SOURCE_DIR) + "/server/cfgpages/tests/fixtures/" + name + ".txt";
}

// Lays the fixture over the pool; false (with a test failure) on a bad line.
inline bool fixture_build(cfg_pool* pool, const std::string& name) {
    std::ifstream in(fixture_path(name));
    EXPECT_TRUE(in) << fixture_path(name);
    std::string line, word, code;
    int format = 0, sub = 0;
    if (!std::getline(in, line))
        return false;
    std::istringstream header(line);
    header >> word >> code >> word >> format >> word >> sub;
    cfgp_clear_elements(pool);
    cfgp_set_model_code(pool, code.c_str());
    pool->version = static_cast<uint8_t>(format);
    pool->sub_revision = static_cast<uint8_t>(sub);
    pool->module_count = -1;
    pbx_set_features(pool);
    pbx_set_defaults(pool, 0, 0, 0);
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        int module = 0, element = 0, index = 0, length = 0;
        int used = 0;
        if (std::sscanf(line.c_str(), "%d %d %d [%d] =%n", &module, &element, &index, &length, &used) != 4) {
            ADD_FAILURE() << name << ": " << line;
            return false;
        }
        std::vector<uint8_t> bytes;
        std::istringstream data(line.substr(static_cast<size_t>(used)));
        unsigned byte = 0;
        while (data >> std::hex >> byte)
            bytes.push_back(static_cast<uint8_t>(byte));
        EXPECT_EQ(static_cast<int>(bytes.size()), length) << name << ": " << line;
        cfgp_set_data(pool, module, element, index, length, bytes.data());
    }
    pool->loaded = 1;
    pbx_set_features(pool);
    cfgp_clear_flags(pool);
    return true;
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
