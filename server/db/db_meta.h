// The schema version of a database of this layer: the row ("version", n)
// of its table meta.
#pragma once

#include <sqlite3.h>

#include <optional>

namespace nv {

// 0 for a new file (no table meta), the version of the row, or nullopt when
// the table holds no version row (a file that is not ours to change).
std::optional<int> db_meta_version(sqlite3* db);

}  // namespace nv
