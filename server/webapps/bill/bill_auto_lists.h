// The carrier and project boxes of the call-charge page's filter tab: the
// user's carrier (type 3) and project (type 7) filter rows with their
// display names, a "new" row, the automatic list that offers every value
// of the call table shown, and (in the project box) the project assignment.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

namespace nv {

struct navigator;
class web_form;
class visual_grid;

// The carrier box, then the project box, each in its own row of parent.
void bill_value_filter_boxes(web_form* form, visual_grid* parent);

// The automatic list of a box ("carrier" or "project_id"): for every
// distinct value of the column in the call table shown, among the records
// the user may see, an inactive filter unless he has one for that value;
// carriers are named after the PBX's carrier with that number, an empty
// value "-". Then "sf_" + column is 1. The number of filters added, or -1
// for a column without a box or a user without the right "bill".
int bill_auto_list(navigator* nav, std::string_view column);

// The project number of the assignment ("project_ewer_value"): digits
// only, at most six of them; nullopt otherwise.
std::optional<long long> bill_project_value(const navigator* nav);

// Keeps a click's record until the next page build replaces the buttons
// (wsx_bill.cpp owns the store).
void* bill_keep_click(navigator* nav, std::shared_ptr<void> item);

}  // namespace nv
