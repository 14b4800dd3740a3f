// The readable dump of a configuration pool: every element sorted by
// module, element and index, one line each:
//   "%.3i %.3i %.4i [%.3i] =" (module, element, index, data length)
// followed by " %.2x" for each data byte and a line feed.
#pragma once

#include <string>

#include "server/pbxlink/cfg_pool.h"

std::string cfg_ascii_dump(const cfg_pool* pool);
