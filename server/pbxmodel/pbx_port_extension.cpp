/*
 * Looks up a phone port's kind in the info block, and its extension straight in module 10, without
 * that block.
 */
#include "server/pbxmodel/pbx_port_extension.h"

#include "server/pbxmodel/pbx_hw_access.h"

uint32_t pbx_info_port_kind(const cfg_pool* pool, int port) {
    const pbx_info_block* info = pbx_info_get(pool);
    const int p = info ? PBX_HW_INDEX(pool, port, PBX_PHONE_PORTS) : -1;
    return p < 0 ? 0 : info->port_kinds[p];
}

int pbx_info_port_extension(const cfg_pool* pool, int port) { return pbx_hw_byte(pool, 10, 0, port); }
