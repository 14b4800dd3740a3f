// The code pages: the set-up, connection and alarm codes with the
// per-port phone codes and locks, the hotlines with the SMS centres and
// the time server, and the switch box (its extension, its code and the
// numbers that may use it without a PIN).  Every code is a four-digit
// code field that never shows a stored code.
#pragma once

#include "server/cfgpages/cfg_page_hooks.h"
#include "server/webui/navigator.h"

extern const cfg_page_hooks page_profi_codes;
extern const cfg_page_hooks page_profi_hotline;
extern const cfg_page_hooks page_profi_switchbox;
