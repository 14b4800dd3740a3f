// The line access lists page "profi_acl" (named sets of external lines)
// and the X.31 page "profi_x31" (two pairs of an external and an internal
// S0 port with their TEIs for packet data in the D channel).
#pragma once

#include <cstddef>

#include "server/cfgpages/cfg_binding.h"
#include "server/cfgpages/cfg_page_hooks.h"
#include "server/webui/combo.h"
#include "server/webui/multiselect.h"
#include "server/webui/navigator.h"

extern const cfg_page_hooks page_profi_acl;
// The members of access list (binding index): bit n for line n, bit
// "#lines" for the other lines (254).  The set writes the lines in
// ascending order, 254 behind them (left out beside ten others), padded
// with 255 to ten bytes and a closing 0.
void cfg_acl_members_get(cfg_binding_sub* binding, void* out, size_t size);
int cfg_acl_members_set(cfg_binding_sub* binding, const void* value, size_t size);
// The list's lines (those in use), then "text_others".
int acl_member_enum(nv::visual_multi_item* item, void* data, void* binding);
// value: list << 16 | 1 to add, list << 16 to delete.  Clears the list; an
// added one is named "text_acl_def" with its number, cut to the ten
// characters a name holds.
void acl_define_value(cfg_pool* pool, int value);

extern const cfg_page_hooks page_profi_x31;
// Internal S0 ports exist and the PBX knows X.31.
int page_profi_x31_available(nv::navigator_page* page);
// "-" = 255, then "TEI 0" .. "TEI 63".
int optlist_tei(nv::visual_item* item, void* data, void* binding);
