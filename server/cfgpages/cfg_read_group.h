// The read button of configuration pages that fetch one record group of the
// PBX again: it writes the job that first sends the session's pending
// changes and then reads the group (from the dialled PBX for a pool of a
// remote PBX), and leads to the job page, which comes back to the page.
#pragma once

#include <cstdint>

#include "server/webui/button.h"
#include "server/webui/navigator.h"

// The read-one-group action: the job script in the session, the way back
// to the current page.
void cfg_read_group(nv::navigator* nav, std::uint16_t group_mask);
// A push button (class "pushbtn") with the localised text whose click runs
// cfg_read_group with the mask and whose target is the job page.
nv::visual_button* cfg_read_group_button_new(nv::navigator_page* page, nv::web_form* form, const char* text_key,
                                             std::uint16_t group_mask);
