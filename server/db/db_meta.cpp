#include "server/db/db_meta.h"

#include <cstdlib>

#include "server/core/db_view.h"

namespace nv {

std::optional<int> db_meta_version(sqlite3* db) {
  auto view = dbvh_new(db, "meta_version", "meta", false, "key");
  // A new file has no meta table: that is version 0, not an error.
  view->silent = true;
  const bool has_meta = dbvh_query(*view, db_sql("select * from meta where \"key\"='version'"));
  if (!has_meta) return 0;
  if (view->rows.empty()) return std::nullopt;
  return std::atoi(view->rows.back().values.get_or_empty("value"));
}

}  // namespace nv
