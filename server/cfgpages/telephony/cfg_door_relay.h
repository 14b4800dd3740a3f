// The door intercom, relay and alarm input page "profi_door_relay": the
// door, relay, alarm, malfunction and baby-monitor units of the PBX (and
// the virtual I/O ports) unit by unit, over the derived port records of
// the PBX information, and the shared door, DTMF, door-ring, adaptation and
// alarm timing settings below them.
#pragma once

#include <cstddef>

#include "server/cfgpages/cfg_binding.h"
#include "server/cfgpages/cfg_page_hooks.h"
#include "server/webui/binding.h"
#include "server/webui/combo.h"
#include "server/webui/multiselect.h"
#include "server/webui/navigator.h"
#include "server/webui/visual_object.h"

struct pbx_io_port_record;

// Port record fields by field number {pool, port, sub-unit k, field}:
// 1 mode, 2 extension, 3 second extension, 4/5 sub-mode byte, 10/11 call
// groups (a selection of extension slots as bytes), 12 night, 13 call
// rhythm, 14 active, 15 wave sample, 16 sub-mode bits 0-4, 17 bits 5-7,
// 18 time "hh:mm:ss" (1 s .. 18 h), 19 duration 0..180 s, 20 invert,
// 21 callable (bits), 22 actuator configuration (bits 0-3), 23 action extension,
// 24 delay (bit 4), 25 feedback extension, 26 actuator feedback (bits 5
// and 7), 27 input feedback extension.  Fields 18 and 19 are texts, 10 and
// 11 byte blocks, 5 and 21 a byte block or an int, the others ints.
int door_cell_set(cfg_line_binding* binding, const void* value, size_t size);
void door_cell_get(cfg_line_binding* binding, void* out, size_t size);
nv::widget_binding cfg_bind_door(cfg_pool* pool, int port, int k, int field);

// Mode change of the mode list (with "relay_ext"): unless the port kind is
// 40, the four times become 3 and the four sub-mode bytes 9.
void door_mode_defaults(cfg_pool* pool, pbx_io_port_record* record);
// The extension's diversion record (or a free one) marked in use; false
// when none is free.
bool door_diversion_create(cfg_pool* pool, int extension);
// Flips "door_expander_%i" of k | port << 16.
void door_expander_toggle(nv::navigator* nav, int value);

// The push button that opens the glossary topic "vio_checklist".
nv::visual_object* vio_checklist_button_new(nv::navigator_page* page, nv::web_form* form);

// Option lists.
int door_mode_list(nv::visual_item* item, void* data, void* binding);     // data: allowed modes << 16
int door_submode_list(nv::visual_item* item, void* data, void* binding);  // data 1: value 2 hidden
int relay_callable_list(nv::visual_multi_item* item, void* data, void* binding);
// The bits 0x01..0x10 (0x01..0x80) with "none" first; only 0x04 and 0x08
// (0x20 and 0x80) offered.
int door_act_conf_list(nv::visual_item* item, void* data, void* binding);
int door_act_fb_list(nv::visual_item* item, void* data, void* binding);
int malfunction_list(nv::visual_multi_item* item, void* data, void* binding);
int wave_sample_list(nv::visual_item* item, void* data, void* binding);  // data > 0xFFFF: standard first

int page_profi_door_relay_available(nv::navigator_page* page);
void page_profi_door_relay_apply_before(nv::navigator_page* page);
extern const cfg_page_hooks page_profi_door_relay;
nv::visual_container* door_relay_page_body(nv::navigator_page* page, nv::web_form* form);
