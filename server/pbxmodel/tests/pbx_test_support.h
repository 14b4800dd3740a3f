// Fixture pools and accounts for the tests of the PBX information.
#pragma once

#include <memory>
#include <string>

#include "server/pbxlink/cfg_pool.h"
#include "server/core/users.h"
#include "server/pbxmodel/pbx_accounts.h"
#include "server/pbxmodel/pbx_models.h"

// Gives the tests pools that free themselves through cfgp_free, a process-wide variant setting,
// and user accounts. make_pool only fills in the header fields; a test adds its elements and then
// calls pbx_set_features itself.
struct pool_deleter {
    void operator()(cfg_pool* p) const { cfgp_free(p); }
};
using pool_ptr = std::unique_ptr<cfg_pool, pool_deleter>;

inline pool_ptr make_pool(const char* model_code, int version, int sub_revision = 0, int module_count = -1) {
    pool_ptr pool(cfgp_new("test", "admin"));
    cfgp_set_model_code(pool.get(), model_code);
    pool->version = static_cast<uint8_t>(version);
    pool->sub_revision = static_cast<uint8_t>(sub_revision);
    pool->module_count = static_cast<int16_t>(module_count);
    return pool;
}

// Starts from a default state and replaces the current one, so a fixture has to set the default
// again in its TearDown.
inline void set_variant(int oem, int test_mode, int legacy, int extended) {
    pbx_variant_state v;
    v.oem_number = oem;
    v.test_mode = test_mode;
    v.legacy_mode = legacy;
    v.extended_edition = extended;
    pbx_variant_set(v);
}

// An account of the user manager, with the rights the element check reads.
inline nv::user_object make_account(const char* name, bool admin, const char* phone = nullptr) {
    nv::user_object u(name, nullptr);
    if (admin)
        u.rights.set("admin", "1");
    if (phone)
        u.rights.set("phone", phone);
    return u;
}

// Reinterprets the address without copying: the account must outlive the returned pointer.
inline const pbx_account* as_user(const nv::user_object& u) { return reinterpret_cast<const pbx_account*>(&u); }
