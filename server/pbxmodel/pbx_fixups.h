// Services of the PBX model that the pool command agent calls, and their
// registration with it.
#pragma once

#include "server/pbxlink/cfg_pool.h"

// After a pool was loaded: with the flag (71, 0, 0) set, (3, 9, 0) becomes
// 0; then the MPS table is rebuilt from the keys that use it.
void pbx_pool_loaded_fixups(cfg_pool* pool);

// Registers the model's services with the pool command agent (table sync,
// defaults, conversion, load fix-ups). The server's start-up calls it once.
void pbx_pool_services_init();
