// Writes made by the derivation itself.  When the model derives a value and
// stores it in the pool (a normalised slot code, a default number, a table
// written back), the element must not be sent to the PBX by the next write
// job unless someone edited it: these setters store like the typed setters
// (same layout, same refusals, same "unchanged" rule) but leave the
// element's CFG_CHANGED flag as it was before.  A value the PBX must receive
// is written with the ordinary typed setters instead.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/pbxlink/cfg_pool.h"

int pbx_derived_set_byte(cfg_pool* pool, int module, int element, int index, uint8_t value, int only_if_missing);
int pbx_derived_set_word(cfg_pool* pool, int module, int element, int index, uint16_t value, int only_if_missing);
int pbx_derived_set_dword(cfg_pool* pool, int module, int element, int index, uint32_t value, int only_if_missing);
int pbx_derived_set_string(cfg_pool* pool, int module, int element, int index, const char* latin1, int only_if_missing);
int pbx_derived_set_bytes(cfg_pool* pool, int module, int element, int index, const void* data, size_t n,
                          int only_if_missing);
