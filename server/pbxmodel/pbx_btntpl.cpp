// The key template pool and its file.
#include "server/pbxmodel/pbx_btntpl.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/sfl/sfl_console.h"
#include "server/core/settings.h"
#include "server/pbxlink/cfg_pool_file.h"
#include "server/pbxmodel/pbx_derived_write.h"
#include "server/pbxmodel/pbx_page_services.h"

namespace {

// Owns the pool: destroying the store frees it, so every pool pointer handed out earlier becomes
// invalid then.
struct template_store {
    cfg_pool* pool = nullptr;
    std::string file_name;
    ~template_store() {
        if (pool)
            cfgp_free(pool);
    }
};

std::unique_ptr<template_store> store;

// Dereferences the store, so callers check that it exists first.
std::string store_path() { return nv::var_path(store->file_name); }

// Gives every missing key of one template module the empty key, without
// marking it for saving.
void fill_missing(cfg_pool* pool, int module, int keys, const uint8_t* key, int length) {
    // The key number is the element and the template number the index, so key 3 of template 5 is
    // element 3, index 5.
    for (int k = 0; k < keys; ++k)
        for (int t = 0; t < PBXBTNTP_TEMPLATES; ++t)
            pbx_derived_set_bytes(pool, module, k, t, key, static_cast<size_t>(length), 1);
}

}  // namespace

int pbxbtntp_create(const char* file_name) {
    if (!file_name)
        return 0;
    if (store)
        return 1;
    // Built locally and moved into place only when complete, so a failed pool creation leaves no
    // store behind.
    auto s = std::make_unique<template_store>();
    s->pool = cfgp_new(PBXBTNTP_POOL_NAME, PBXBTNTP_OWNER);
    if (!s->pool)
        return 0;
    s->file_name = file_name;
    store = std::move(s);
    return 1;
}

int pbxbtntp_load() {
    if (!store)
        return 0;
    const std::string path = store_path();
    // Stays 0 when the file cannot be opened or read; the keys are filled in either way, so 0 does
    // not mean that the pool is unusable.
    int read = 0;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        sfl_console_print("pbxbtntp_load: %s", path.c_str());
        read = cfgp_read(store->pool, f);
        std::fclose(f);
        if (!read)
            sfl_console_print("pbxbtntp_load: failed %s", path.c_str());
    } else {
        sfl_console_print("pbxbtntp_load: failed %s", path.c_str());
    }
    // Runs after the file is read, so that keys from the file are already present and only the
    // gaps get the empty key. Without the service the gaps remain.
    if (const auto* key_row = pbx_page_service(&pbx_page_services::key_row, "pbxbtntp_load", "key_row")) {
        const pbx_key_row row = (*key_row)(nullptr, PBXBTNTP_EMPTY_KEY_TYPE, PBXBTNTP_PHONE_MODULE, 0);
        // The element is the function code byte followed by the row's default bytes, so two
        // defaults give a length of 3.
        std::vector<uint8_t> key{row.code};
        key.insert(key.end(), row.defaults.begin(), row.defaults.end());
        const int length = static_cast<int>(key.size());
        fill_missing(store->pool, PBXBTNTP_PHONE_MODULE, PBXBTNTP_PHONE_KEYS, key.data(), length);
        fill_missing(store->pool, PBXBTNTP_KEYBOX_MODULE, PBXBTNTP_KEYBOX_KEYS, key.data(), length);
    } else {
        sfl_console_print("pbxbtntp_load: template keys not filled");
    }
    return read;
}

int pbxbtntp_save() {
    // This test keeps the regular calls cheap: without a changed element no path is built and no
    // file is touched.
    if (!store || !cfgp_is_changed(store->pool))
        return 0;
    const std::string path = store_path();
    if (cfgp_save_file(store->pool, path.c_str())) {
        sfl_console_print("pbxbtntp_save: %s", path.c_str());
        cfgp_clear_flags(store->pool);
    } else {
        sfl_console_print("pbxbtntp_save: failed %s", path.c_str());
    }
    return 0;
}

// Resetting an absent store does nothing, so this may be called twice or before creation.
void pbxbtntp_free() { store.reset(); }

cfg_pool* pbxbtntp_pool() { return store ? store->pool : nullptr; }

std::string pbxbtntp_path() { return store ? store_path() : std::string(); }

// With a store, module 140 ignores the given pool and module 40 keeps it; without one, both get
// the given pool, which may be null.
cfg_pool* pbxbtntp_pool_for_module(cfg_pool* pool, int module) { return store && module > 100 ? store->pool : pool; }

const cfg_pool* pbxbtntp_pool_for_module(const cfg_pool* pool, int module) {
    return store && module > 100 ? store->pool : pool;
}
