// The page of the PBX's remaining system settings: music on hold,
// switching settings, bell, announcement and external speaker outputs,
// timings, country and registry (extended edition), voice-box DTMF
// sequences and the service options that only the service-options code
// opens.
#pragma once

#include <cstddef>

#include "server/cfgpages/cfg_binding.h"
#include "server/cfgpages/cfg_page_hooks.h"
#include "server/webui/combo.h"
#include "server/webui/navigator.h"

// The music-on-hold sources: off, the answering machine or the internal
// music, the external input.
int moh_source_enum(nv::visual_item* item, void* data, void* binding);

// A registry entry (8 bytes at 25/0 index i): sub 0 its code of four
// characters, sub 1 its number ("-" while the entry has no code).
void cfg_registry_entry_get(cfg_binding_sub* binding, void* out, size_t size);
int cfg_registry_entry_set(cfg_binding_sub* binding, const void* value, size_t size);

extern const cfg_page_hooks page_profi_other;
