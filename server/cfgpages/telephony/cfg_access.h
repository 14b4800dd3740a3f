// The two pages of what extensions may dial outside: "profi_access_class"
// (per extension its lines, preferred line, access class, prefix barring
// and sending of the own number on point-to-point lines) and
// "profi_prefixes" (the tables of barred and free prefixes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "server/cfgpages/cfg_binding.h"
#include "server/cfgpages/cfg_page_hooks.h"
#include "server/webui/combo.h"
#include "server/webui/multiselect.h"
#include "server/webui/navigator.h"

extern const cfg_page_hooks page_profi_access_class;
extern const cfg_page_hooks page_profi_prefixes;

// The line record of module 11 element 0: a 32-bit mask of allowed lines
// (sub 0, 4 bytes as the multi-select binds them) and the preferred line
// (sub 1, an int).  Get writes nothing unless the element has 5 or 6
// bytes.  Set leaves an element changed from outside alone, creates a
// missing one (or one of another length) as 5 zero bytes, keeps the sixth
// byte of a 6-byte record and marks it only when the part differs.
void cfg_line_mask_get(cfg_binding_sub* binding, void* out, size_t size);
int cfg_line_mask_set(cfg_binding_sub* binding, const void* value, size_t size);

// The access-list choice of module 11 element 7 (16 bits): 0xFFFF no list,
// bit 0x8000 mode 2, else mode 1; the low 15 bits the list number.  Sub 0
// is the mode (0, 1, 2), sub 1 the number.
inline constexpr uint16_t ACL_CHOICE_NONE = 0xFFFF;
inline constexpr uint16_t ACL_CHOICE_MODE2 = 0x8000;
int acl_choice_decode(uint16_t word, int sub);
uint16_t acl_choice_encode(uint16_t old_word, int sub, int value);
void cfg_acl_choice_get(cfg_binding_sub* binding, void* out, size_t size);
int cfg_acl_choice_set(cfg_binding_sub* binding, const void* value, size_t size);

// Stores the bytes as the element's data of exactly that length (no zero
// byte added); an element changed from outside is left alone, an equal one
// is not marked.  1 when stored.
int cfg_store_exact(cfg_pool* pool, int module, int element, int index, const std::vector<uint8_t>& bytes);

// Four barring regions, bits 0..3, labelled "cfg_barring_region_val" with
// the value 1 << (bit + 1).
int barring_region_enum(nv::visual_multi_item* item, void* data, void* binding);
// The lines of an access list (data: the list number) by position up to
// "#acl_line_entries"; positions beyond the stored list or holding 255 are
// hidden.
int acl_line_entry_enum(nv::visual_item* item, void* data, void* binding);
// The defined access lists (a name set), below "#acl", by name.
int acl_list_enum(nv::visual_item* item, void* data, void* binding);
