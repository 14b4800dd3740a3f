// The voice pages: "profi_tam" edits the answering machines of system-phone
// ports and their six voice boxes (name, use, rings, recording and
// playback, forwarding and notification); "profi_ais" edits the
// announcement channels, per channel two variants of a call distribution
// or an interactive menu whose DTMF digits lead to actions.
#pragma once

#include <cstddef>

#include "server/cfgpages/cfg_binding.h"
#include "server/cfgpages/cfg_page_hooks.h"
#include "server/webui/combo.h"
#include "server/webui/navigator.h"
#include "server/webui/visual_object.h"

// Answering-machine fields by element: module 80 element 1 the options bit
// of the sub-index (0, 1, 2); element 4 a 16-bit word; element 5 the
// forwarding target (sub-index 0 its kind: 0 none, 1 line, 2 access list,
// writing 0 stores 0xFFFF; sub-index 1 its number); elements 0, 2 and 3 a
// byte; other elements are ignored.
void cfg_tam_byte_get(cfg_binding_sub* binding, void* out, size_t size);
int cfg_tam_byte_set(cfg_binding_sub* binding, const void* value, size_t size);
// The voice-box flag word (module 81 element 1) through the sub-index as a
// mask: get yields flags AND mask, set stores (flags AND NOT mask) OR value.
void cfg_voicebox_flags_get(cfg_binding_sub* binding, void* out, size_t size);
int cfg_voicebox_flags_set(cfg_binding_sub* binding, const void* value, size_t size);
// A 2-byte {action, target} element of an announcement variant: sub-index
// 0 the action, 1 the target.  Writing element 9 of a variant in call
// distribution (element 7 = 0) stores the action 1 whatever was sent.
void cfg_ais_pair_get(cfg_binding_sub* binding, void* out, size_t size);
int cfg_ais_pair_set(cfg_binding_sub* binding, const void* value, size_t size);
// The seconds of a timeout or interval (a 16-bit word) held to param1 ..
// param2: a text that is no number, or a negative one, counts as 0.
int cfg_ais_seconds_set(cfg_binding_sub* binding, const void* value, size_t size);

// One entry per answering machine in use (value the machine, text its
// port's extension with number); one per named access list.
int optlist_tam(nv::visual_item* item, void* data, void* binding);
int optlist_acl_names(nv::visual_item* item, void* data, void* binding);

extern const cfg_page_hooks page_profi_tam;
int page_profi_tam_available(nv::navigator_page* page);
nv::visual_container* tam_page_body(nv::navigator_page* page, nv::web_form* form);
// Buttons: value position | machine << 16 (positions 0..5).
void voicebox_delete_click(nv::navigator* nav, void* value);
void voicebox_add_click(nv::navigator* nav, void* value);

extern const cfg_page_hooks page_profi_ais;
int page_profi_ais_available(nv::navigator_page* page);
