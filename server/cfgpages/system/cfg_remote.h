// The remote service page (who may reach the PBX from afar and what a
// remote session may do, with the PBX's maintenance information) and the
// diagnosis page of the extended edition (how calls reach each extension).
#pragma once

#include <cstddef>
#include <string>

#include "server/cfgpages/cfg_binding.h"
#include "server/cfgpages/cfg_page_hooks.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/webui/navigator.h"

// A 32-bit count of seconds of the PBX's time base (from 1 January 1996)
// as a text by param1: 0 "dd.mm.yyyy", 1 "dd.mm.yyyy hh:mm:ss", 2 a
// duration "d <day> h <hour> m <minute>"; 0 gives the empty text.
void cfg_pbx_time_get(cfg_binding_sub* binding, void* out, size_t size);

// Whether the pages work on a remote PBX: the extended edition, a pool read
// from a PBX, and a remote number that does not begin with "-".
bool cfg_pool_on_remote_pbx(const cfg_pool* pool);

extern const cfg_page_hooks page_profi_remote_service;

// Appends the extension's diagnosis fragment: the lines it rings on in
// which call variant, their active diversions, its phone's mute and lock
// state and its own diversion.  Every pool text is escaped; a lock code is
// never written.
void div_summary_html(const cfg_pool* pool, int extension, std::string& out);
extern const cfg_page_hooks page_profi_diagnosis;
