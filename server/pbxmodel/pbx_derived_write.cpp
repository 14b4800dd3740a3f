/*
 * Stores derived values in the pool through the ordinary typed setters, then takes back the
 * changed mark that such a store may have raised. Each exported function only wraps its setter
 * call in a lambda; one shared template reads the element's flag first, runs the call and repairs
 * the flag afterwards. The setter's own result is passed back, so a refusal looks the same to the
 * caller.
 */
#include "server/pbxmodel/pbx_derived_write.h"

#include "server/pbxlink/cfgp_access.h"

namespace {

template <class Store>
int store_unsent(cfg_pool* pool, int module, int element, int index, Store store) {
    const cfg_data* before = cfgp_find(pool, index, module, element);
    // Read before the store, which may raise the flag itself. A missing element counts as not
    // changed, so one that the setter creates ends up unmarked too.
    const bool was_changed = before && (before->flags & CFG_CHANGED);
    const int stored = store();
    // An edit already pending keeps its mark. The element is looked up again because it may not
    // have existed before the call.
    if (stored && !was_changed)
        if (cfg_data* after = cfgp_find(pool, index, module, element))
            after->flags = static_cast<uint8_t>(after->flags & ~CFG_CHANGED);
    return stored;
}

}  // namespace

int pbx_derived_set_byte(cfg_pool* pool, int module, int element, int index, uint8_t value, int only_if_missing) {
    return store_unsent(pool, module, element, index,
                        [&] { return cfgp_set_byte(pool, module, element, index, value, only_if_missing); });
}

int pbx_derived_set_word(cfg_pool* pool, int module, int element, int index, uint16_t value, int only_if_missing) {
    return store_unsent(pool, module, element, index,
                        [&] { return cfgp_set_word(pool, module, element, index, value, only_if_missing); });
}

int pbx_derived_set_dword(cfg_pool* pool, int module, int element, int index, uint32_t value, int only_if_missing) {
    return store_unsent(pool, module, element, index,
                        [&] { return cfgp_set_dword(pool, module, element, index, value, only_if_missing); });
}

int pbx_derived_set_string(cfg_pool* pool, int module, int element, int index, const char* latin1,
                           int only_if_missing) {
    return store_unsent(pool, module, element, index,
                        [&] { return cfgp_set_string(pool, module, element, index, latin1, only_if_missing); });
}

int pbx_derived_set_bytes(cfg_pool* pool, int module, int element, int index, const void* data, size_t n,
                          int only_if_missing) {
    return store_unsent(pool, module, element, index,
                        [&] { return cfgp_set_bytes(pool, module, element, index, data, n, only_if_missing); });
}
