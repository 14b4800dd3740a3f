// The test application's gallery page: the timeline, bar charts, date
// edits, the upload field, the value link, the step navigation, the
// ordered and multi-selection lists and the visual table with tabs and
// row copy, each bound to navigator variables.
#pragma once

namespace nv {

struct navigator;

// Registers the page "gallery" below "top" and the page sequence
// "uiwizard" (navigator data) over the test pages.
void gallery_register(navigator* nav);

}  // namespace nv
