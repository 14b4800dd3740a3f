// The caller-dependent actions page ("profi_vxp", and the user's own at
// "personal_vxp"): for a telephone and a caller (a phone-book entry), what
// the PBX does with the call, one record of the VxP table each, listed by
// telephone with a switch per telephone.
#pragma once

#include <cstddef>

#include "server/cfgpages/cfg_binding.h"
#include "server/cfgpages/cfg_page_hooks.h"
#include "server/webui/combo.h"
#include "server/webui/navigator.h"

extern const cfg_page_hooks page_vxp;

// The table (placed by the caller); records of telephones the pool's user
// holds no "phone" right for are left out.
nv::visual_object* vxp_body(nv::navigator_page* page, nv::web_form* form);

// Button callbacks (user data: the record as an int).
void vxp_select_click(nv::navigator* nav, void* user);
void vxp_add_click(nv::navigator* nav, void* user);
void vxp_delete_click(nv::navigator* nav, void* user);

// Parts of a VxP record (65, 0, r): sub 0 the action bits 0x001F, 1 the
// destination type 0x0300 (a change of either clears the text), 4 the
// caller's phone-book entry, 5 entry or rhythm, 6 destination number, 7
// the telephone (as its extension), 8 byte 4, 9 destination extension, 10
// answering-machine line.
void vxp_record_get(cfg_binding_sub* binding, void* out, size_t size);
int vxp_record_set(cfg_binding_sub* binding, const void* value, size_t size);

// The actions 0x001 .. 0x200 that the PBX's "valid_vxp_%02x" features allow.
int vxp_action_list(nv::visual_item* item, void* data, void* binding);

// The records in use in the page's order (by port).
std::vector<int> vxp_order(const cfg_pool* pool);
