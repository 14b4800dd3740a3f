// What the rows of the timer page point to: the tests that leave a row or
// an action out, the target filter of each timer object, the target lists
// (one bit per position; a position not offered is hidden, never dropped)
// and the action lists of the answering-machine and greeting objects.
#pragma once

#include "server/cfgpages/ext_lists.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/webui/combo.h"
#include "server/webui/multiselect.h"

// Row tests: 1 leaves the row out.
int timer_row_needs_no_div_ext(const cfg_pool* pool);
int timer_row_needs_div_ext(const cfg_pool* pool);
int timer_row_needs_wlan(const cfg_pool* pool);
int timer_row_needs_eib(const cfg_pool* pool);

// Object 14: value 2 is hidden unless the PBX has an active answering
// machine ("am_active") and no "ais_menu".
int timer_action14_hidden(const cfg_pool* pool, int value);

// A new filter of the object's targets (ext_list_filter_free frees it), or
// null for an object without one.
ext_list_filter* timer_target_filter(int object);

// Target lists; the pool is the binding's.  Data of the port list: an
// ext_list_filter; of the diversion list: top byte 1 hides records whose
// source extension the user holds no "phone" right for.
int timer_port_target_list(nv::visual_multi_item* item, void* data, void* binding);
int timer_module28_target_list(nv::visual_multi_item* item, void* data, void* binding);
int timer_announcement_target_list(nv::visual_multi_item* item, void* data, void* binding);
int timer_diversion_target_list(nv::visual_multi_item* item, void* data, void* binding);
int timer_eib_actor_target_list(nv::visual_multi_item* item, void* data, void* binding);

// Action lists.
int timer_tam_action_list(nv::visual_item* item, void* data, void* binding);
int timer_greeting_list(nv::visual_item* item, void* data, void* binding);
