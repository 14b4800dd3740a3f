#include "server/cfgpages/cfg_binding.h"

#include <cstring>

#include "server/pbxlink/cfgp_access.h"

int cfg_binding_set_through(cfg_pool* pool, int module, int element, int index, int sub_field, int page, int page2,
                            const void* value, size_t size, cfg_set_adapter adapter) {
    if (!pool || !value || !adapter)
        return 0;
    cfg_binding binding;
    binding.pool = pool;
    binding.module = module;
    binding.element = element;
    binding.index = index;
    binding.sub_field = sub_field;
    binding.page = page;
    binding.page2 = page2;
    return adapter(binding, value, size);
}

int cfg_set_lan_isdn_ports(const cfg_binding& b, const void* value, size_t size) {
    if (!b.pool || !value || size != 4 || b.element != CFG_LAN_ISDN_PORTS_ELEMENT || b.index != 0 ||
        b.module < 55 || b.module >= 55 + CFGP_SLOTS)
        return 0;
    // What a sync brought in from outside is not overwritten by a page.
    if (const cfg_data* e = cfgp_find(b.pool, b.index, b.module, b.element); e && (e->flags & CFG_OUTSIDE))
        return 0;
    uint32_t mask;
    std::memcpy(&mask, value, sizeof mask);
    uint8_t bytes[5] = {CFG_LAN_ISDN_PORTS_TYPE};
    for (int i = 0; i < 4; ++i)
        bytes[1 + i] = (mask >> i) & 1 ? 1 : 2;
    return cfgp_set_bytes(b.pool, b.module, b.element, b.index, bytes, sizeof bytes, 0);
}
