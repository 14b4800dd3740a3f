// The CSV export of the call-charge records: one line per record of a call
// table that meets a condition, in time order, as ISO-8859-15 text.
#pragma once

#include <sqlite3.h>

#include <optional>
#include <string>
#include <string_view>

#include "server/core/db_view.h"
#include "server/db/contact_db.h"

namespace nv {

// "%.2i:%.2i:%.2i" of a seconds count, hours not wrapped.
std::string bill_duration_text(long long seconds);

// Appends the export of the table's rows meeting the condition (all rows
// without one) to out: time, the contact name for the number (the number
// itself without a contact), the number, carrier, user, username, line,
// linename, project, duration as h:mm:ss, costs and ucosts with a decimal
// comma, incoming; each value in double quotes (inner double quotes
// doubled), separated by commas, each line ended by CR LF, no header.
// False when the table is not a call table or the query failed. The names
// come from name_of (a worker's contact_names), else from
// contact_name_by_number.
bool bill_csv_export(sqlite3* db, std::string_view table, const std::optional<db_sql>& condition, std::string& out,
                     const contact_namer& name_of = nullptr);

}  // namespace nv
