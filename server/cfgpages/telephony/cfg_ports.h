// The phone port pages "profi_phone_ports_analog", "_systel" and "_dect":
// the extension numbers and telephone type of every internal port and the
// analogue port settings, over the derived phone-port units; and the phone
// type table through which a port's telephone type is chosen.
#pragma once

#include <cstddef>

#include "server/cfgpages/cfg_binding.h"
#include "server/cfgpages/cfg_page_hooks.h"
#include "server/webui/binding.h"
#include "server/webui/combo.h"
#include "server/webui/navigator.h"
#include "server/webui/visual_object.h"

// Unit bindings {pool, unit, port in the unit, field}: 1 and 2 the
// extension numbers, 21 the phone type word, 22 system phone active (read
// only), 31 CLIP, 32 flash time, 33 unit pulses, 34 send zero, 35 DECT
// handset port, 36 CLIP while connected.  A new phone type adds or removes
// the port's answering machine, forces the fixed analogue settings of a
// type with capability 20 and gives a new system phone its default keys;
// fields 31 to 33 are kept while such a type stays.
int cfg_port_unit_set(cfg_line_binding* binding, const void* value, size_t size);
void cfg_port_unit_get(cfg_line_binding* binding, void* out, size_t size);
// The widget binding of a unit field (the widget owns the record).
nv::widget_binding cfg_bind_port_unit(cfg_pool* pool, int unit, int port, int field);

extern const cfg_page_hooks page_profi_phone_ports_analog;
extern const cfg_page_hooks page_profi_phone_ports_systel;
extern const cfg_page_hooks page_profi_phone_ports_dect;
int page_profi_phone_ports_analog_available(nv::navigator_page* page);
int page_profi_phone_ports_systel_available(nv::navigator_page* page);
int page_profi_phone_ports_dect_available(nv::navigator_page* page);
// The body for the units whose kind shares a bit with the mask.
nv::visual_container* phone_ports_body(nv::navigator_page* page, nv::web_form* form, int unit_kinds);
void page_profi_phone_ports_prepare(nv::navigator_page* page);
void page_profi_phone_ports_apply_before(nv::navigator_page* page);

// Read-only lists of LAN access groups: the groups of module 55 + slot,
// element, whose member flag of the port position is set ("- name", under
// the element's caption); for an S0 network port the groups of element 18
// as "- port@group".  Null when no group holds the port.
nv::visual_object* lan_group_list_add(nv::web_form* form, const char* name, const cfg_pool* pool, int element, int slot,
                                      int position);
nv::visual_object* lan_group_port_list_add(nv::web_form* form, const char* name, const cfg_pool* pool, int slot,
                                           int position);
// The S0 ports of a DECT base station (module 44 elements 1 and 2).
nv::visual_object* dect_station_ports_list_add(nv::web_form* form, const char* name, const cfg_pool* pool, int station);

// The phone types a port offers (data: unit << 8 | port in the unit).
int optlist_phone_type(nv::visual_item* item, void* data, void* binding);
// The extensions with a DECT handset on a port (value: the port), then
// "-" = 255.
int optlist_dect_handset_port(nv::visual_item* item, void* data, void* binding);
// "< 200ms" .. "< 600ms" = 20 .. 60.
int optlist_flash_time(nv::visual_item* item, void* data, void* binding);
