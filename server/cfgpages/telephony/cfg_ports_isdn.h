// The page of the internal ISDN (S0) devices "profi_isdn_devices": the
// extension numbers on each internal S0 port with their device type and
// flags, the port's default number and bus type.
#pragma once

#include <cstddef>

#include "server/cfgpages/cfg_binding.h"
#include "server/cfgpages/cfg_page_hooks.h"
#include "server/webui/navigator.h"

// Device bindings {pool, device, entry, field}: 1 the extension number
// (0 free), 2 connection charge facility, 3 zero prefix, 4 device type.
int cfg_isdn_device_set(cfg_line_binding* binding, const void* value, size_t size);
void cfg_isdn_device_get(cfg_line_binding* binding, void* out, size_t size);

extern const cfg_page_hooks page_profi_isdn_devices;
int page_profi_isdn_devices_available(nv::navigator_page* page);
void page_profi_isdn_devices_prepare(nv::navigator_page* page);
void page_profi_isdn_devices_apply_before(nv::navigator_page* page);
