// The diversion pages: one diversion per extension ("profi_div_user") and
// the diversions of the external ISDN numbers ("profi_div_isdn") on PBXs
// without extended diversions, and the table of diversion records
// ("profi_div_ext", each from a source to a destination with a mode) on
// PBXs with them; the personal page shows the user's own.  The destination
// editor of a record is shared with the door page.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/cfgpages/cfg_binding.h"
#include "server/cfgpages/cfg_page_hooks.h"
#include "server/pbxmodel/pbx_records.h"
#include "server/webui/combo.h"
#include "server/webui/navigator.h"
#include "server/webui/visual_object.h"

extern const cfg_page_hooks page_profi_div_user;
extern const cfg_page_hooks page_profi_div_isdn;
extern const cfg_page_hooks page_profi_div_ext;
extern const cfg_page_hooks page_personal_diversions;
// Before-apply of the user and extended pages: records that cannot divert
// (no destination, or an extension source naming none) are switched off.
void page_div_apply_before(nv::navigator_page* page);

// The tables (placed by the caller); rows only for what the pool's user
// may see.
nv::visual_object* div_user_body(nv::navigator_page* page, nv::web_form* form, uint32_t extension_mask);
nv::visual_object* div_isdn_body(nv::navigator_page* page, nv::web_form* form);
nv::visual_object* div_ext_body(nv::navigator_page* page, nv::web_form* form);

// The destination widgets of one 30-byte diversion record (the record's
// bytes as they are now), added to the group as "active", "dest_type" and
// "dest"; bound to (module, element, index) through div_record_set/_get.
// options 1: the destination extension is a batch-dial number, and the
// extension type is always offered under its batch-dial label.
void div_dest_editor_add(nv::navigator_page* page, nv::web_form* form, nv::widget_group& group, bool editable,
                         int options, int index, const uint8_t* record, int module = PBX_DIV_MODULE, int element = 0);

// Button callbacks of the extended page (user data: the record as an int).
void div_ext_select_click(nv::navigator* nav, void* user);
void div_ext_add_click(nv::navigator* nav, void* user);
void div_ext_delete_click(nv::navigator* nav, void* user);

// Parts of a diversion record (sub 0 active bits 0xF000, 1 mode 0x000F, 2
// destination type 0x0300, 3 source kind 0x0C00, 4 destination extension,
// 5 phone-book entry, 6 destination number, 7 source byte, 8 billing
// extension); a set edits the record in place and marks it only when its
// bytes changed.
void div_record_get(cfg_binding_sub* binding, void* out, size_t size);
int div_record_set(cfg_binding_sub* binding, const void* value, size_t size);
// ISDN diversion (52, 0, n): sub 0 active bit 0x80, 1 mode bits 0x03, 4
// the destination (at most 31 characters).
void isdn_div_get(cfg_binding_sub* binding, void* out, size_t size);
int isdn_div_set(cfg_binding_sub* binding, const void* value, size_t size);

// Option lists (data as the pages pass it).
int div_type_list(nv::visual_item* item, void* data, void* binding);
int div_mode_list(nv::visual_item* item, void* data, void* binding);
int div_net_mode_list(nv::visual_item* item, void* data, void* binding);
// Data: options in bits 0-15, bit 16 the source is an extension that may
// have a call-through destination.
int div_dest_type_list(nv::visual_item* item, void* data, void* binding);
// Data: 1 the user is an administrator.
int div_source_list(nv::visual_item* item, void* data, void* binding);
// Data: 1 only mode 1.
int div_ext_mode_list(nv::visual_item* item, void* data, void* binding);

// The extended diversions in the order the page shows them (records in
// use; sorted by source kind and source).
std::vector<int> div_ext_order(const cfg_pool* pool);
