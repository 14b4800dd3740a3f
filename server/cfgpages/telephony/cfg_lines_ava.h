// The call-variant pages ("profi_ava_1" to "_3", or "profi_ava_1" as one
// combined page), the line settings page "profi_line_settings" and the SMS
// page "profi_ava_sms": per external line which extensions ring in each
// call variant, which variant is active, busy on busy, the call rhythm and
// the extension that receives SMS, over the derived lines.
#pragma once

#include "server/cfgpages/cfg_binding.h"
#include "server/cfgpages/cfg_page_hooks.h"
#include "server/webui/navigator.h"
#include "server/webui/visual_object.h"

// variant 0..2 the call variants 1..3, 3 the line settings, 4 SMS.
nv::visual_container* ava_table_add(nv::navigator_page* page, nv::web_form* form, int variant, bool combined);
// The multi-selection of call variant set (0..2) of the line: at most five
// extensions of the kind mask.
nv::visual_object* line_ext_set_select_add(nv::navigator_page* page, nv::web_form* form, int line, int set,
                                           int kind_mask, int height, bool inline_list);
// The lines in page order: by group, the group's base line first, then by
// line number.
bool line_order_less(const cfg_pool* pool, int a, int b);

extern const cfg_page_hooks page_profi_ava_combined;
extern const cfg_page_hooks page_profi_ava_1;
extern const cfg_page_hooks page_profi_ava_2;
extern const cfg_page_hooks page_profi_ava_3;
extern const cfg_page_hooks page_profi_ava_sms;
extern const cfg_page_hooks page_profi_line_settings;
