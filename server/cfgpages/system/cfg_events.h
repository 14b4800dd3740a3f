// The events page ("profi_event"): a DECT user tied to one timer function
// (object, targets, on- and off-action), one record (46, 0, e; 37 bytes)
// each; and the world clock page ("profi_world_clock"): the local zone and
// four zones with a city name each.
//
// Event record bytes: 0-11 name, 14 DECT user, 15 object (0: not in use),
// 16-23 and 29-36 targets (held reversed), 24-25 on-action and 26-27
// off-action (low byte first), 28 active flag.
#pragma once

#include <cstddef>

#include "server/cfgpages/cfg_binding.h"
#include "server/cfgpages/cfg_page_hooks.h"
#include "server/webui/combo.h"
#include "server/webui/navigator.h"

inline constexpr int EVENT_MODULE = 46;
inline constexpr size_t EVENT_RECORD = 37;

// sub: 0 name, 1 DECT user, 3 object, 4 the 16 target bytes, 5 on-action,
// 6 off-action, 8 active; a set of 20 clears the name, the object and
// bytes 16..23, of 21 the object and both actions.  A record is stored
// (marked) only when its bytes change; a longer record keeps its tail.
void event_cell_get(cfg_binding_sub* binding, void* out, size_t size);
int event_cell_set(cfg_binding_sub* binding, const void* value, size_t size);

void event_select(nv::navigator* nav, void* user);
void event_remove(nv::navigator* nav, void* user);

int page_profi_event_available(nv::navigator_page* page);
extern const cfg_page_hooks page_profi_event;

// The 100 zone offsets in hundredths of an hour: -1200 .. +1275 by 25.
int wtc_zone_list(nv::visual_item* item, void* data, void* binding);
extern const cfg_page_hooks page_profi_world_clock;
