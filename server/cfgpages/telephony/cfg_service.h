// The DECT and service pages: "profi_dect_station" lists the DECT base
// stations on internal S0 ports (ports, name, radio identity, firmware,
// delete, multicell); "profi_service_dect", "profi_service_systel" and
// "profi_service_s0s" show status read from the PBX and start its service
// actions (handset registration, firmware updates, the S0 status reset)
// as PBX action jobs that the job page follows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "server/cfgpages/cfg_binding.h"
#include "server/cfgpages/cfg_page_hooks.h"
#include "server/webui/button.h"
#include "server/webui/navigator.h"
#include "server/webui/vtable.h"

// The RFPI of a base station (module 44 element 4): its five bytes as one
// 40-bit big-endian number, bits 3..38 as 12 octal digits; "?" for fewer
// than 5 bytes.
void cfg_dect_rfpi_get(cfg_binding_sub* binding, void* out, size_t size);

extern const cfg_page_hooks page_profi_dect_station;
int page_profi_dect_station_available(nv::navigator_page* page);
// After a post that changed a station's ports: the phone ports, extension
// map, titles and defaults derived anew.
void page_profi_dect_station_apply_after(nv::navigator_page* page);
// Clears the station's registration: RFPI, activity, ports and firmware.
void dect_station_delete_click(nv::navigator* nav, void* station);

// Starts the PBX action job (action, value 1, value 2) of a service button
// for the session's pool: only for a pool read from the PBX (a pool from a
// file starts nothing and the browser stays on the page); the job connects
// first for the pool of a remote PBX.  1 when the job was written.
int pbx_action_start(nv::navigator* nav, uint16_t action, uint16_t value1, uint16_t value2);
// A service button: enabled only for a pool from the PBX, leading to the
// session's job page.
nv::visual_button* action_button(nv::navigator_page* page, nv::web_form* form, const char* key, const std::string& name,
                                 nv::button_click_fn click, void* value);

// Packed values of dect_action_click: action << 16 | index << 8 | sub-action.
inline void* dect_action_value(int action, int index, int sub) {
    return reinterpret_cast<void*>(
        static_cast<uintptr_t>((action & 0xffff) << 16 | (index & 0xff) << 8 | (sub & 0xff)));
}
void dect_action_click(nv::navigator* nav, void* value);
// The registration cells (update = 0) or the update cells (1) of module 44
// (base station) or 45 (DECT module in a slot) and its index.
void dect_service_cell_add(nv::vtable_row* row, nv::navigator_page* page, nv::web_form* form, int update, int module,
                           int index);
extern const cfg_page_hooks page_profi_service_dect;

// value: port << 16.
void systel_update_click(nv::navigator* nav, void* value);
extern const cfg_page_hooks page_profi_service_systel;
void s0_status_reset_click(nv::navigator* nav, void* unused);
extern const cfg_page_hooks page_profi_service_s0s;
