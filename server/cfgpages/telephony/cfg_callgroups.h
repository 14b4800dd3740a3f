// The call groups page ("profi_groups"): the extension each group answers
// to, the extensions that ring in it and, where the PBX offers them, its
// signalling and mode and the settings of the two call-distribution (UCD)
// slots of module 67.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "server/cfgpages/cfg_binding.h"
#include "server/cfgpages/cfg_page_hooks.h"
#include "server/webui/navigator.h"

int page_profi_groups_available(nv::navigator_page* page);
extern const cfg_page_hooks page_profi_groups;
// Before-apply hook: a UCD slot serving no group's extension is cleared,
// then the extension map is rebuilt.
void page_profi_groups_apply_before(nv::navigator_page* page);

// The group's extension (sub 0) and mode (sub 1) of module 28, with param1
// the extension the group had when the page was built; a set keeps the UCD
// slots (67/0) in step.
void cfg_group_field_get(cfg_binding_sub* binding, void* out, size_t size);
int cfg_group_field_set(cfg_binding_sub* binding, const void* value, size_t size);

// The ordered member list 28/4: each nonzero byte a member extension in its
// low 7 bits with a mark in bit 7, given to the list widget as items with
// the mark in bit 31.  At most 10 bytes are read (a zero ends the list).
std::vector<uint32_t> group_members_decode(const uint8_t* bytes, size_t length);
// The bytes of the items, zero-filled to length (at least the items).
std::vector<uint8_t> group_members_encode(const uint32_t* items, size_t count, size_t length);
// Get: out is a std::vector<uint32_t>* when size is 0, else room for 11
// ints (the count and up to 10 items).  Set: value holds the count and the
// items as 32-bit words.
void cfg_group_members_get(cfg_binding_sub* binding, void* out, size_t size);
int cfg_group_members_set(cfg_binding_sub* binding, const void* value, size_t size);

// The UCD slot (0 or 1) serving the extension, -1 when none; a slot whose
// extension is no group's counts as free.
int group_ucd_slot_of(const cfg_pool* pool, int extension);
int group_ucd_free_slots(const cfg_pool* pool);
