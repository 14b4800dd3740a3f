// The kind and the extension of a phone port: the two port look-ups of the
// extension map that the port and module queries use.
#pragma once

#include <cstdint>

#include "server/pbxlink/cfg_pool.h"

// The block's port_kinds word of port 0..115; range fault and 0 outside,
// 0 without a block.
uint32_t pbx_info_port_kind(const cfg_pool* pool, int port);
// Module 10 element 0 of the port (its extension number), 0 when missing.
int pbx_info_port_extension(const cfg_pool* pool, int port);
