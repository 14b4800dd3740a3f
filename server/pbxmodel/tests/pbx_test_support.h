// Fixture pools and fake accounts for the tests of the PBX information.
#pragma once

#include <memory>
#include <string>

#include "server/pbxlink/cfg_pool.h"
#include "server/pbxmodel/pbx_accounts.h"
#include "server/pbxmodel/pbx_models.h"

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

inline void set_variant(int oem, int test_mode, int legacy, int extended) {
    pbx_variant_state v;
    v.oem_number = oem;
    v.test_mode = test_mode;
    v.legacy_mode = legacy;
    v.extended_edition = extended;
    pbx_variant_set(v);
}

// An account as the element check sees it.
struct fake_account {
    std::string name;
    bool admin = false;
    std::string phone;  // the "phone" right, as "#21#22#"
};

inline const user_object* as_user(const fake_account& a) { return reinterpret_cast<const user_object*>(&a); }

inline void install_fake_accounts() {
    pbx_account_ops ops{};
    ops.is_admin = [](const user_object* u) { return reinterpret_cast<const fake_account*>(u)->admin ? 1 : 0; };
    ops.name = [](const user_object* u) { return reinterpret_cast<const fake_account*>(u)->name.c_str(); };
    ops.has_right_int = [](const user_object* u, const char* right, int value) {
        const fake_account* a = reinterpret_cast<const fake_account*>(u);
        if (a->admin)
            return 1;
        if (std::string(right) != "phone")
            return 0;
        return a->phone.find("#" + std::to_string(value) + "#") != std::string::npos ? 1 : 0;
    };
    pbx_set_account_ops(ops);
}
