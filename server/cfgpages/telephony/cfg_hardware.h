// The hardware page "profi_hardware": which module sits in which slot, the
// per-module options (S0 bus directions, LAN port modes, DECT antenna and
// repeater), swapping two modules, and the virtual I/O controller and DECT
// base station switches.  Module editing is locked while the pool mirrors
// the PBX until the administrator unlocks it ("hw_edit").
#pragma once

#include <cstddef>

#include "server/cfgpages/cfg_binding.h"
#include "server/cfgpages/cfg_page_hooks.h"
#include "server/webui/combo.h"
#include "server/webui/navigator.h"

// Slot bindings {pool, slot, sub-index, field}: 1 the slot's module code,
// 2 bit sub-index of the option byte, 3 the option byte, 4 the mode of port
// sub-index of the slot's module.
int cfg_slot_set(cfg_line_binding* binding, const void* value, size_t size);
void cfg_slot_get(cfg_line_binding* binding, void* out, size_t size);

// Analogue port modes (module 10 element 2, index port; param1 the page
// number: 9 door intercom, 10 music on hold): 1 while the element holds the
// page number.  Switching off is ignored on the door intercom's voice port
// while the element is below 9 and on the music-on-hold port while it is 9
// or below; a change needs a PBX reset.
void cfg_analogue_mode_get(cfg_binding_sub* binding, void* out, size_t size);
int cfg_analogue_mode_set(cfg_binding_sub* binding, const void* value, size_t size);
// "cfg_analogue_mode_analogue" = 0, then the mode of the page number = 1
// (data: page number << 8 | port count).
int optlist_analogue_mode(nv::visual_item* item, void* data, void* binding);

extern const cfg_page_hooks page_profi_hardware;
void page_profi_hardware_prepare(nv::navigator_page* page);
// Re-derives the PBX information from the (changed) module layout.
void page_profi_hardware_apply_after(nv::navigator_page* page);

// Swap: the first click keeps the slot, the second swaps the modules of the
// two slots when each may sit in the other's slot (the first slot again
// cancels).  1 when the modules were swapped.
int slot_swap_value(cfg_pool* pool, nv::navigator* nav, int slot);

// Option lists.  Data: the slot (modules), the slot << 8 | port position
// (LAN module modes).
int optlist_slot_module(nv::visual_item* item, void* data, void* binding);
int optlist_s0_bus_direction(nv::visual_item* item, void* data, void* binding);
int optlist_lan_mode(nv::visual_item* item, void* data, void* binding);
int optlist_lan_module_mode(nv::visual_item* item, void* data, void* binding);
int optlist_vio_controller(nv::visual_item* item, void* data, void* binding);
