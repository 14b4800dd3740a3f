// Extension slots, dialable numbers and the number plan.
#pragma once

#include "server/pbxlink/cfg_pool.h"

// Dialable number of an extension slot.  With a block whose first extension
// is 0: the number-plan entry (0 above slot 124) when the pool is loaded,
// else slot + 10.  Otherwise (first number 11, also without a block): the
// slot byte itself when it lies between the first number and 124, else 0.
int pbx_info_extension_number(const cfg_pool* pool, int slot);
// The inverse: the number's low byte with a first number other than 0 (or
// no block); with 0 and a pool not loaded number - 10, at least 1; with 0
// and a loaded pool the first slot whose plan entry equals the number, 0
// when none.
int pbx_info_extension_slot(const cfg_pool* pool, int number);
// Fills the block's extension names (pointers into module 15 element 0,
// not owned) and number plan (decimal value of module 15 element 1).
void pbx_info_load_extension_names(cfg_pool* pool);
// The slot's name from the block (slot 0..124), null outside or without a
// block; no range fault.
const char* pbx_info_extension_name(const cfg_pool* pool, int slot);
