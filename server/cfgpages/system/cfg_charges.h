// The charge settings (module 3): the connection-list page with its charge,
// log, serial and CTI settings, the cost or time limits of the extensions
// (module 16), and the adapters that show and take money amounts with
// decimals (integers in the smallest unit, a comma before the decimals),
// which the least-cost-routing page uses for its charge per minute.
#pragma once

#include <string>

#include "server/cfgpages/cfg_binding.h"
#include "server/cfgpages/cfg_page_hooks.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/webui/combo.h"
#include "server/webui/navigator.h"

// The currency decimals of the pool (module 3 element 11, default 2, at
// most 3).
int charge_decimals(const cfg_pool* pool);

// "-" for -1; else the integer part, and for decimals above 0 a comma and
// the remainder zero-padded to the decimals (only while the whole text
// stays within 15 characters).  decimals 255: the currency decimals.
std::string charge_value_text(const cfg_pool* pool, long long value, int decimals);
// With allow_none an empty text or one holding "-" gives -1.  Otherwise
// the text up to the first comma is the integer part and the digits after
// it the fraction, cut to the decimals; a negative result gives 0.
// decimals 255: the currency decimals.
long long charge_value_parse(const cfg_pool* pool, const char* text, bool allow_none, int decimals);

// The money cells, by the binding's module: 3/2 and 3/5 (words), 16/1 (the
// limits, -1 none) and 61/2 (the LCR charge per minute, two decimals).
// Values beyond the element's range are clamped to it; an unchanged value
// stores nothing.
void charge_value_get(cfg_binding_sub* binding, void* out, size_t size);
int charge_value_set(cfg_binding_sub* binding, const void* value, size_t size);

// The limit mode (3/16) as the title, the list and the limit cells read it:
// 0 time limits, 1 cost limits; with "limit_mode" a missing element is 0
// (time, as its list shows it), without the feature it is 1.
int charge_limit_mode(const cfg_pool* pool);
// The list of the limit mode (3/16): shows charge_limit_mode; a changed
// mode is stored and clears every limit.
void limit_mode_get(cfg_binding_sub* binding, void* out, size_t size);
int limit_mode_set(cfg_binding_sub* binding, const void* value, size_t size);

// The CTI interfaces 0, 2 (with "sio_app"), 7 (with internal S0 ports) and 8
// (with LAN modules), labelled "cfg_cti_if_val_0x%.2x".
int cti_if_options(nv::visual_item* item, void* data, void* binding);

extern const cfg_page_hooks page_profi_connection_list;
extern const cfg_page_hooks page_profi_costs_limit;
void page_profi_costs_limit_apply_before(nv::navigator_page* page);
