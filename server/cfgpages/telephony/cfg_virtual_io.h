// The virtual I/O page "profi_virtual_io": the controller of the external
// I/O units (operating mode, status, options and times), its items
// (registered, typed by type and I/O role, grouped into zones, given
// options and a control target) and the relay assignments of module 70.
#pragma once

#include <cstddef>

#include "server/cfgpages/cfg_binding.h"
#include "server/cfgpages/cfg_page_hooks.h"
#include "server/webui/combo.h"
#include "server/webui/multiselect.h"
#include "server/webui/navigator.h"

// Sub bindings: 69/2 the type and role as (type << 8 | role) << 16; 69/5
// by sub 0 bits 0-4, 1 and 3 bits 6-7, 2 bit 5, 4 bit 7; 71/5 sub 0 the
// first byte, sub 1 the second.  A stored change of an item makes it the
// last changed one (pool variables "vio_index_modified", "vio_index_jump").
int vio_cell_set(cfg_binding_sub* binding, const void* value, size_t size);
void vio_cell_get(cfg_binding_sub* binding, void* out, size_t size);
// After the operating mode 71/1 was stored: mode 2 clears every item.
int vio_mode_after_set(cfg_binding* binding, int stored);
// After a zone 69/8 was stored: the item is the last changed one.
int vio_group_after_set(cfg_binding* binding, int stored);

// The actions of the page; nav may be null (no navigator variables).
// Unassigns or (flag 2) unregisters the item.
void vio_unassign(cfg_pool* pool, nv::navigator* nav, int flags, int item);
// After a type was chosen: the item's zone (see the page's help).
void vio_assign_group(cfg_pool* pool, nv::navigator* nav, int item);
// Copies the item into the first free one, which is then being typed;
// the new item, or -1 when none is free.
int vio_duplicate(cfg_pool* pool, nv::navigator* nav, int item);
void vio_begin_assign(cfg_pool* pool, nv::navigator* nav, int item);
void vio_cancel_assign(nv::navigator* nav);
// Remembers the zone for the door page and leads there.
void vio_configure_zone(cfg_pool* pool, nv::navigator* nav, int item, int zone);

// The items' listing order: role rank * 10,000,000 + zone * 10,000 +
// unit * 10 + number, the role ranks 0, 1, 4, 2, 3 for roles 0..4.
long vio_sort_key(int role, int zone, int unit, int number);

// Option lists (data as the page passes it).
int vio_mode_list(nv::visual_item* item, void* data, void* binding);
int vio_ctl_opts_list(nv::visual_multi_item* item, void* data, void* binding);
int vio_minutes_list(nv::visual_item* item, void* data, void* binding);  // bit 24 "-", byte 2 minimum, byte 1 maximum
int vio_keep_alive_list(nv::visual_item* item, void* data, void* binding);
int vio_type_list(nv::visual_item* item, void* data, void* binding);    // ((registration << 8 | unit) << 16) | type
int vio_group_list(nv::visual_item* item, void* data, void* binding);   // data: the role
int vio_number_list(nv::visual_item* item, void* data, void* binding);  // data: type << 8 | role
int vio_key_list(nv::visual_item* item, void* data, void* binding);
int vio_toggle_list(nv::visual_item* item, void* data, void* binding);  // data 0 keys, 1 other items
int vio_power_loss_list(nv::visual_item* item, void* data, void* binding);

int page_profi_virtual_io_available(nv::navigator_page* page);
void page_profi_virtual_io_apply_before(nv::navigator_page* page);
extern const cfg_page_hooks page_profi_virtual_io;
