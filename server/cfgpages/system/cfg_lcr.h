// Least-cost routing: carriers (module 60), zones with their prefixes (61,
// 62) and day profiles (63: 48 half hours, one carrier nibble each, the
// even half hour in the high nibble, 15 no carrier), the fallback tries
// (64) and the holiday switch (1/14).  The page body that the
// administrator's and the personal page "profi_lcr" share, its cell
// adapters, and the run editor of the open profile.
#pragma once

#include <array>
#include <cstdint>

#include "server/cfgpages/cfg_binding.h"
#include "server/cfgpages/cfg_page_hooks.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/webui/combo.h"
#include "server/webui/navigator.h"
#include "server/webui/visual_object.h"

inline constexpr int LCR_HALF_HOURS = 48;
inline constexpr int LCR_PROFILE_BYTES = 24;
inline constexpr uint8_t LCR_NO_CARRIER = 15;
inline constexpr int LCR_NAME_LENGTH = 11;
inline constexpr int LCR_XXL_NAME_LENGTH = 7;
inline constexpr int LCR_PREFIX_LENGTH = 16;

// Run-table cell numbers: the new row, and the to cell of the last run.
inline constexpr int LCR_CELL_NEW_FROM = 200;
inline constexpr int LCR_CELL_NEW_TO = 201;
inline constexpr int LCR_CELL_NEW_CARRIER = 202;
inline constexpr int LCR_CELL_LAST_TO = 199;

struct lcr_rgb {
    uint8_t red, green, blue;
};
// The colour of a carrier number: rows 0 to 7 of the colour table, carriers
// 8 to 14 that of their number modulo 8, 15 (and any other) white.
lcr_rgb lcr_carrier_colour(int carrier);

using lcr_profile = std::array<uint8_t, LCR_HALF_HOURS>;
// The carrier numbers of a profile's half hours (missing bytes: none).
lcr_profile lcr_profile_read(const cfg_pool* pool, int profile);
// Stores the profile as its 24 bytes and the zero byte after them (the
// length the PBX holds it at), marking it only when that differs from the
// element; 1 when stored.
int lcr_profile_write(cfg_pool* pool, int profile, const lcr_profile& halves);

// The profile count ("#lcr_profiles_in_zone" * "#lcr_zones") and a zone's
// prefix count ("#lcr_prefixes_z%i").
int lcr_profile_count(const cfg_pool* pool);
int lcr_prefix_count(const cfg_pool* pool, int zone);

// Zone cells: sub 0 the prefixes (module 62, element = zone, index 0; one
// per line), sub 1 the name and sub 2 the "XXL-" marker (module 61, element
// 0, index = zone).  The name keeps the marker: with the marker set a name
// is stored as "XXL-" and the first 7 characters behind any "CITY-"; a
// name "ONKZ" is stored as "CITY-ONKZ".
void lcr_zone_cell_get(cfg_binding_sub* binding, void* out, size_t size);
int lcr_zone_cell_set(cfg_binding_sub* binding, const void* value, size_t size);

// Profile cells (module 63, element = cell number, index = profile; param1
// the kind: 0 the time line, 1 from, 2 to, 3 carrier; param2 the minutes or
// the carrier, -1 none).  get: kind 0 fills a std::vector<uint8_t> with the
// 48 carrier numbers, kinds 1 and 2 give "hh:mm", kind 3 the carrier.  set:
// kind 0 takes the 48 carrier numbers and writes the profile once; the run
// cells (kinds 1 to 3) are gathered by the run editor and store nothing
// alone.
void lcr_profile_cell_get(cfg_binding_sub* binding, void* out, size_t size);
int lcr_profile_cell_set(cfg_binding_sub* binding, const void* value, size_t size);

// The run editor's reading of the from, to and carrier texts of its rows:
// the half hours a row [from, to) gives its carrier; rows applied last to
// first and the new row last, so that an earlier row wins an overlap and
// the new row wins all.  A row whose from or to is empty (or begins with a
// blank) is dropped.  Times are hh or hh:mm, clamped to 00:00..24:00 and
// rounded down to the half hour; a to of 00:00 is 24:00; a range past
// midnight wraps.  Carrier -1: no carrier.
struct lcr_run_row {
    std::string from, to;
    int carrier = -1;
};
lcr_profile lcr_runs_apply(const std::vector<lcr_run_row>& runs, const lcr_run_row& new_row);
// Half hour (0..48) of a time text; -1 for an empty text or one beginning
// with a blank.
int lcr_half_hour_of(const std::string& text);

// Fallback tries: 0 "cfg_lcr_nofb", then 1 .. "#lcr_fb".
int lcr_fallback_options(nv::visual_item* item, void* data, void* binding);

// The body both "profi_lcr" pages share.
nv::visual_container* lcr_page_body(nv::navigator_page* page, nv::web_form* form);
// The LCR page of both trees (in the personal one without the side menu).
extern const cfg_page_hooks page_lcr;
// Before the posted values take effect: the run editor of the open profile
// writes its profile.
void page_profi_lcr_apply_before(nv::navigator_page* page);
