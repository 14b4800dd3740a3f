// Conversion of a configuration pool to a newer pool format version, step
// by step through every format change it crosses.
#pragma once

#include "server/pbxlink/cfg_pool.h"

// 1 when the pool was converted (or needed nothing), 0 when the conversion
// is refused: downgrades across a format change the pool cannot be taken
// back over (45, 48, 49, 55, 61, 62, 67, 70). The pool's version is left as
// it is; the caller stores the target.
int pbx_pool_convert(cfg_pool* pool, int target);

// The key changes of the format changes at 48 and 55 for one key element.
void pbx_convert_key_48(cfg_pool* pool, int module, int key, int index);
void pbx_convert_key_55(cfg_pool* pool, int module, int key, int index);
