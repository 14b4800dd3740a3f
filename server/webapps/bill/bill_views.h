// The database views of a "/bill" session, kept in the navigator's view
// registry "vhm" (freed with the navigator):
//
//   vh_bill            the rows of the call list shown (table = the shown
//                      call table, key _ROWID_; "limit_offset" its first row,
//                      -1 the last page); a row write sets project_id only
//   vh_filter          every filter row of the user (the condition builder's)
//   vh_filter_<kind>   the rows of one filter type (time 0, inout 1, line 2,
//                      carrier 3, number 4, users 5, newold 6, project_id 7)
//   vh_archives        the call tables of the archive list
//   vh_jumper          month counts of the month bar
//   vh_stat_*          results of the statistics
//
// Filter views select with the owner bound; their writes keep the rights
// rules: only the owner's rows, the view's type, user numbers integers and,
// for non-administrators, only extensions he holds "phone" for; a line
// row's p1 is the line's name text of p2.
#pragma once

#include <string>

#include "server/core/db_view.h"

namespace nv {

struct navigator;

// Creates the views (unless present) for the owner and selects the filter
// views and the archive list.
void bill_views_setup(navigator* nav, const std::string& owner);
// The session's view of that name (null before the setup).
dbvh* bill_view(const navigator* nav, const char* name);
// Writes every changed row of the views in one transaction (rolled back
// as a whole when a row fails); the number of rows tried.
int bill_views_flush(navigator* nav);
// Selects "vh_filter", the filter views and "vh_archives" again.
void bill_views_select(navigator* nav);
// Whether a row of some view of the session is being edited.
bool bill_views_editing(const navigator* nav);

// The first list row ("limit_offset" of vh_bill; -1 the last page).
long long bill_list_offset(const navigator* nav);
void bill_set_list_offset(navigator* nav, long long offset);

}  // namespace nv
