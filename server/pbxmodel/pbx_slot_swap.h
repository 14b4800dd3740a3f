// Moving modules between slots and changing a slot's module type. Either
// renumbers the S0 bus ports and the phone ports; every element indexed by
// a port, or referring to one, follows its port to the new index.
#pragma once

#include <cstdint>

#include "server/pbxlink/cfg_pool.h"

// Swaps the modules of slots a and b with their settings. Returns 1.
int pbx_swap_slots(cfg_pool* pool, int a, int b);
// Puts the module code into the slot's numbering and moves the port
// settings to the new port indexes; the pool's slot_modules are left to the
// caller's slot table. Returns 1.
int pbx_set_slot_module(cfg_pool* pool, int slot, uint16_t code);
