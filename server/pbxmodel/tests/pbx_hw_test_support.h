// Fixture pools for the tests of the hardware tables.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/tests/pbx_test_support.h"

// Sets the pool's module count and the codes of its first slots (the other
// slots keep theirs).
inline void set_slot_codes(cfg_pool* pool, std::initializer_list<int> codes) {
    pool->module_count = static_cast<int16_t>(codes.size());
    int s = 0;
    for (int c : codes)
        pool->slot_modules[s++] = static_cast<uint16_t>(c);
}

// A pool of a model outside the slot layout groups ("X999"), so the
// derivation keeps exactly the slot codes given here.
inline pool_ptr pool_with_slots(std::initializer_list<int> codes, int version = 70) {
    pool_ptr pool = make_pool("X999", version, 0);
    for (int s = 0; s < CFGP_SLOTS; ++s)
        pool->slot_modules[s] = CFGP_EMPTY_SLOT;
    set_slot_codes(pool.get(), codes);
    return pool;
}

// Every element of the given modules as "module element index: bytes flags".
inline std::vector<std::string> module_dump(const cfg_pool* pool, std::initializer_list<int> modules) {
    std::vector<std::string> out;
    cfgp_const_iter it(pool);
    while (const cfg_data* e = it.next()) {
        bool wanted = false;
        for (int m : modules)
            wanted = wanted || e->module == m;
        if (!wanted)
            continue;
        std::string line =
            std::to_string(e->module) + " " + std::to_string(e->element) + " " + std::to_string(e->index) + ":";
        for (int i = 0; i < e->length; ++i)
            (line += ' ') += std::to_string(e->data()[i]);
        line += " f" + std::to_string(e->flags);
        out.push_back(line);
    }
    std::sort(out.begin(), out.end());
    return out;
}

class PbxHardware : public ::testing::Test {
protected:
    void SetUp() override {
        set_variant(1, 0, 0, 0);
        pbx_features_init("xx");
    }
    void TearDown() override {
        pbx_features_exit();
        pbx_variant_set(pbx_variant_state{});
    }
};
