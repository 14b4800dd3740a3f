// The page of the CLIP-no-screening numbers: ten numbers (name and number)
// that extensions may present instead of their own, and per extension
// whether it may and which number it sends.
#pragma once

#include "server/cfgpages/cfg_page_hooks.h"
#include "server/webui/combo.h"
#include "server/webui/navigator.h"

extern const cfg_page_hooks page_profi_clip_no_screening_numbers;
// Shown while the PBX supports CLIP no screening.
int page_profi_clip_no_screening_numbers_available(nv::navigator_page* page);

// "-" (255), then the ten numbers (value 0..9) by name, or by number when
// the name is empty; a number without digits is hidden.
int cns_number_enum(nv::visual_item* item, void* data, void* binding);
