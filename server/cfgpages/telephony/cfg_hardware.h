// The hardware page "profi_hardware": which module sits in which slot, the
// per-module options (S0 bus directions, LAN port modes, DECT antenna and
// repeater), swapping two modules, and the virtual I/O controller and DECT
// base station switches.  Module editing is locked while the pool mirrors
// the PBX until the administrator unlocks it ("hw_edit").
#pragma once

#include <cstddef>

#include "server/cfgpages/cfg_binding.h"
#include "server/webui/combo.h"
#include "server/webui/navigator.h"

// Slot bindings {pool, slot, sub-index, field}: 1 the slot's module code,
// 2 bit sub-index of the option byte, 3 the option byte, 4 the mode of port
// sub-index of the slot's module.
int cfg_slot_set(cfg_line_binding* binding, const void* value, size_t size);
void cfg_slot_get(cfg_line_binding* binding, void* out, size_t size);

int page_profi_hardware_render(nv::navigator_page* page, nv::web_form* form);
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
