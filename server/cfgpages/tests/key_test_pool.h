// The pool of the key tests: a loaded configuration of a small model in a
// given format version, with four MPS entries and two keyboxes.
#pragma once

#include <memory>

#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_info.h"

namespace keytest {

struct pool_free {
    void operator()(cfg_pool* p) const { cfgp_free(p); }
};
using pool_ptr = std::unique_ptr<cfg_pool, pool_free>;

inline pool_ptr key_pool(int version) {
    pool_ptr pool(cfgp_new("keys", "admin"));
    cfgp_set_model_code(pool.get(), "M760");
    pool->version = static_cast<uint8_t>(version);
    pool->module_count = -1;
    pbx_set_features(pool.get());
    pool->loaded = 1;
    pool->counts.set_int("#mps", 4);
    pool->counts.set_int("#keybox", 2);
    return pool;
}

}  // namespace keytest
