// The call-charge application "/bill" (declared by the start-up's URL map
// when "app:bill_n" is set).
#pragma once

#include <optional>
#include <string>

#include "server/core/db_view.h"

namespace nv {

struct navigator;
struct user_object;

// Opens bill.db and declares the agent; without the database "/bill" is not
// installed (the job functions are registered either way). 0, or -1 when a
// kernel call fails.
int wsx_bill();

// The session's user of the navigator, whether he holds the right "bill",
// the call table the pages show (the variable "bill_arch" when it names a
// table of the archive list, else "stdbill"), and the condition of the
// user's active filters (no rows for nobody).
user_object* bill_user(const navigator* nav);
bool bill_may_use(const user_object* user);
std::string bill_table(const navigator* nav);
std::optional<db_sql> bill_condition(const navigator* nav);

}  // namespace nv
