// The external numbers page "profi_lines": the kind of every line-side
// port, the numbers and names of its lines, the per-port line options, and
// the line-table binding through which this page and the call-variant
// pages edit the derived lines of the PBX information.
#pragma once

#include <cstddef>

#include "server/cfgpages/cfg_binding.h"
#include "server/cfgpages/cfg_page_hooks.h"
#include "server/webui/binding.h"
#include "server/webui/combo.h"
#include "server/webui/navigator.h"
#include "server/webui/visual_object.h"

// Line-table adapters.  Fields: 1 the group's kind (group given), 2 number,
// 3 name, 4 direct-dial-in suffix (texts), 5-7 call variants 1-3 (a bit
// set over the extension slots: bit n = first extension number + n),
// 8 busy on busy, 9 and 99 the variant 1/2 switch, 10 variant 3 active,
// 11 calls for variant 3, 12 call rhythm, 13 SMS target (bytes).
// The set answers 1 when the table changed.
int cfg_line_binding_set(cfg_line_binding* binding, const void* value, size_t size);
void cfg_line_binding_get(cfg_line_binding* binding, void* out, size_t size);
// The widget binding of a line-table field (the widget owns the record).
nv::widget_binding cfg_bind_line(cfg_pool* pool, int group, int line, int field);

extern const cfg_page_hooks page_profi_lines;
// The body of the page.
nv::visual_container* lines_page_body(nv::navigator_page* page, nv::web_form* form);
// The reduced body the mini set-up embeds: the local prefix, and per port
// its numbers with busy on busy, call variants 1 and 3 and the fax switch.
nv::visual_container* lines_mini_body(nv::navigator_page* page, nv::web_form* form);
// A check box on the line's busy on busy.
nv::visual_object* line_busy_checkbox_add(nv::navigator_page* page, nv::web_form* form, int line);
// Rebuilds the S0 ports and the lines from the pool (a loaded pool only).
void page_profi_lines_prepare(nv::navigator_page* page);
// Writes the lines back, takes the decade offset and copies the local
// prefix into the LAN modules (a loaded pool only).
void page_profi_lines_apply_before(nv::navigator_page* page);

// Kinds a port offers (data: the port's flags word).
int optlist_line_kind(nv::visual_item* item, void* data, void* binding);
// "10" .. "50" = 0, 10 .. 40.
int optlist_decade(nv::visual_item* item, void* data, void* binding);
// "000" .. "900" = '0' .. '9'.
int optlist_ptp_offset(nv::visual_item* item, void* data, void* binding);

// Button actions (packed values: line | group << 16, group << 16, port).
void line_delete_value(cfg_pool* pool, int value);
void line_add_value(cfg_pool* pool, int value);
