// What the PBX model needs of the key-function catalogue.  The catalogue
// (the table of key functions with their layouts) belongs to the
// configuration pages, which build on this library; they register it here
// when they are linked in, so the model can give template keys their empty
// function and find the MPS entries keys refer to.
#pragma once

#include <cstdint>

#include "server/pbxlink/cfg_pool.h"

struct pbx_key_catalogue {
    // The MPS table index that key (module, element, index) uses, or -1.
    int (*mps_index)(const cfg_pool* pool, int module, int element, int index);
    // The code byte and default data of key function `type` for a key of
    // (module, index) in the pool (null pool: every phone type); writes at
    // most size bytes to out and returns how many.
    int (*default_key)(const cfg_pool* pool, int type, int module, int index, uint8_t* out, int size);
};

// Registers the catalogue (null: none).  The pointer must stay valid.
void pbx_set_key_catalogue(const pbx_key_catalogue* catalogue);
// The registered catalogue, or null.
const pbx_key_catalogue* pbx_key_catalogue_get();
