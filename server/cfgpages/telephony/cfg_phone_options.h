// The telephone option pages: functions of system telephones
// ("profi_systel_func": volumes, display, clock, the status keys), options
// of every telephone ("profi_phone_func": call waiting, muting, caller list,
// CLIP/COLP, room observation, rights profile) and dialling ("profi_dial"),
// one row per telephone or extension; the personal page shows the same
// bodies for the user's own extensions with the phone code and lock.
#pragma once

#include <cstddef>

#include "server/cfgpages/cfg_binding.h"
#include "server/cfgpages/cfg_page_hooks.h"
#include "server/webui/combo.h"
#include "server/webui/multiselect.h"
#include "server/webui/navigator.h"

extern const cfg_page_hooks page_profi_systel_func;
extern const cfg_page_hooks page_profi_phone_func;
extern const cfg_page_hooks page_profi_dial;
extern const cfg_page_hooks page_personal_phone_options;

// The tables (placed by the caller); rows only for extensions the pool's
// user holds "phone" for.
nv::visual_object* systel_options_body(nv::navigator_page* page, nv::web_form* form);
// personal: with the phone code (a placeholder) and lock columns.
nv::visual_object* phone_options_body(nv::navigator_page* page, nv::web_form* form, bool personal);
nv::visual_object* dial_options_body(nv::navigator_page* page, nv::web_form* form);

// The status button's click (user data: the port as an int): "edit_display"
// becomes the port, or -1 when it already is.
void edit_display_toggle(nv::navigator* nav, void* user);

// The status grid's arrays on (41, 16, port) (16 users; 0 reads as 255)
// and (41, 17, port) (the S0 ports of the status keys, capability 14 of
// them).  The sub is the position; one outside the element is refused.
void systel_array_get(cfg_binding_sub* binding, void* out, size_t size);
int systel_array_set(cfg_binding_sub* binding, const void* value, size_t size);

// 1 and 2 labelled by "cfg_callerlistmode_val".
int callerlist_mode_list(nv::visual_item* item, void* data, void* binding);
// The external access modes 0, 1 and (when the family supports it) 2.
int dial_mode_list(nv::visual_item* item, void* data, void* binding);
// The display items of a system telephone, one bit each (0x0010 and 0x0080
// are hidden).
int systel_display_list(nv::visual_multi_item* item, void* data, void* binding);
