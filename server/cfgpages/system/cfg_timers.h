// The timer pages ("profi_timer" and the user's "personal_timer") and the
// wake-up page ("profi_wakeup"): the timer record (42, 0, t; 47 bytes),
// its cells, the timer object table with the object, target, action and
// day lists the timer and event pages share, the group buttons, and the
// wake-up record (50, 6, i; 13 bytes).
//
// Timer record bytes: 0-11 name, 12 holiday flag, 13 week days, 14-25 the
// quarter-hour map (quarter q is bit 7 - q % 8 of byte 14 + q / 8), 26
// object, 27-34 and 39-46 targets (held reversed), 35 on-action, 36
// off-action, 37 group, 38 active flag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "server/cfgpages/cfg_binding.h"
#include "server/cfgpages/cfg_page_hooks.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/webui/combo.h"
#include "server/webui/multiselect.h"
#include "server/webui/navigator.h"

inline constexpr int TIMER_MODULE = 42;
inline constexpr size_t TIMER_RECORD = 47;
inline constexpr int TIMER_QUARTERS = 96;
inline constexpr int TIMER_NOP = 255;
// Sequence numbers of the range edits: the empty pair and the last run's end.
inline constexpr int TIMER_SEQ_NEW_FROM = 253;
inline constexpr int TIMER_SEQ_NEW_TO = 254;
inline constexpr int TIMER_SEQ_LAST_TO = 255;

// Timer cells (42, 0, t).  sub: 0 name, 1 days, 2 quarter map (param1 0:
// 96 bytes of 0/1), 3 object, 4 the 16 target bytes, 5 on-action, 6
// off-action, 8 active, 22 holiday.  A set of subs 0, 1, 2, 8 and 22
// applies to every timer of the edited timer's group; each record is
// stored (marked) only when its bytes change.
void timer_cell_get(cfg_binding_sub* binding, void* out, size_t size);
int timer_cell_set(cfg_binding_sub* binding, const void* value, size_t size);
// The store into the one timer of the binding's index.
int timer_cell_store(cfg_binding_sub* binding, const void* value, size_t size);

// A target set of 16 selection bytes held reversed in two runs of 8 record
// bytes ending at end_a and end_b (selection byte k is record byte end_a -
// k, byte 8 + k is end_b - k); a store takes at most size bytes.
void timer_targets_get(const uint8_t* record, int end_a, int end_b, void* out, size_t size);
void timer_targets_set(uint8_t* record, int end_a, int end_b, const void* value, size_t size);

// The quarter map of a record's bytes and back.
std::vector<uint8_t> timer_quarters(const uint8_t* record);
void timer_quarters_set(uint8_t* record, const uint8_t* quarters);

// The timer object table: a row per object code (first row of a code whose
// exclusion test does not answer 1), or null.
struct timer_object_row;
const timer_object_row* timer_object_find(const cfg_pool* pool, int code);

// Lists keyed by the object code (user value object << 24).
inline void* timer_list_data(int object) { return reinterpret_cast<void*>(static_cast<uintptr_t>(object) << 24); }
int timer_object_list(nv::visual_item* item, void* data, void* binding);
int timer_target_list(nv::visual_multi_item* item, void* data, void* binding);
int timer_action_list(nv::visual_item* item, void* data, void* binding);
// Days Monday .. Sunday, then the holiday (as many as the list asks for).
int timer_day_list(nv::visual_multi_item* item, void* data, void* binding);

// Buttons (user value: low 16 bits a group, high 16 bits a timer).
inline void* timer_button_value(int low, int high) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>((low & 0xffff) | (high & 0xffff) << 16));
}
void timer_group_select(nv::navigator* nav, void* user);
void timer_function_add(nv::navigator* nav, void* user);
void timer_function_remove(nv::navigator* nav, void* user);

nv::visual_container* timers_page_body(nv::navigator_page* page, nv::web_form* form);
// The timer page of both trees (in the personal one without the side menu).
extern const cfg_page_hooks page_timer;
// Makes sure every timer record exists at its full length, then stores the
// open group's time ranges once from all its posted range cells.
void page_profi_timer_apply_before(nv::navigator_page* page);

// Wake-up cells (50, 6, i): sub 0 "hh:mm" (hours above 23 are 23), sub 1
// the day byte.  A record changed from outside is not stored; one is
// marked only when its 13 bytes change.
void wakeup_cell_get(cfg_binding_sub* binding, void* out, size_t size);
int wakeup_cell_set(cfg_binding_sub* binding, const void* value, size_t size);
nv::visual_object* wakeup_page_body(nv::navigator_page* page, nv::web_form* form);
extern const cfg_page_hooks page_profi_wakeup;
