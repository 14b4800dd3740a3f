// Sub-field bindings of the configuration pages: a page widget is bound to
// one part (the sub-field) of a pool element (module, element, index), and a
// set adapter turns the widget's value into the element's bytes.
//
// cfg_binding_set_through lets code outside the pages write an element the
// way its page would: it builds a temporary binding and hands the value to
// the adapter, so the element gets exactly the layout the page writes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/pbxlink/cfg_pool.h"

// A binding of a page value to a pool element.
struct cfg_binding {
    cfg_pool* pool = nullptr;
    int module = 0;
    int element = 0;
    int index = 0;
    int sub_field = 0;
    int page = 0;   // page and sub-page the binding belongs to
    int page2 = 0;
};

// Stores a value through a binding; 1 when the element was written.
using cfg_set_adapter = int (*)(const cfg_binding& binding, const void* value, size_t size);

// Builds a temporary binding on (pool, module, element, index, sub-field,
// page, page2) and calls the adapter with the value.  Returns the adapter's
// result (0 without pool, value or adapter).
int cfg_binding_set_through(cfg_pool* pool, int module, int element, int index, int sub_field, int page, int page2,
                            const void* value, size_t size, cfg_set_adapter adapter);

// Set adapter of the per-port choices of LAN and ISDN slot modules
// (module 55 + slot, element 9, index 0).  The value is 4 bytes, a port
// mask: bit i set chooses 1 for port i, clear chooses 2.  The element
// written is a type byte 4 followed by the four port bytes.  An element
// changed from outside (by a sync) is left alone.  Other elements, or a
// value that is not 4 bytes, are refused.
int cfg_set_lan_isdn_ports(const cfg_binding& binding, const void* value, size_t size);

// The element of the LAN/ISDN port choices, and its type byte.
inline constexpr int CFG_LAN_ISDN_PORTS_ELEMENT = 9;
inline constexpr uint8_t CFG_LAN_ISDN_PORTS_TYPE = 4;
