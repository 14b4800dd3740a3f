// Slot modules, S0 bus ports and internal ISDN devices.
//
// The pool keeps the raw module code of each slot as the PBX reported it.
// The derivation normalises them into the block's slot table (code and
// variant bits), derives the module features, builds the S0 port table
// with its per-slot lists and the ISDN devices from module 9, and writes
// variants and device numbers back into the pool.
//
// Range faults (an index outside its table) follow the block's convention:
// the pool's fault record is set and the query answers 0 or null.
#pragma once

#include <cstdint>

#include "server/pbxmodel/pbx_hw_access.h"
#include "server/pbxmodel/pbx_info.h"

// S0 port flag bits.
inline constexpr uint16_t PBX_S0_EXTERNAL = 0x0001;    // line side
inline constexpr uint16_t PBX_S0_INTERNAL = 0x0002;    // device side
inline constexpr uint16_t PBX_S0_NO_LINES = 0x0004;    // line side without own lines
inline constexpr uint16_t PBX_S0_USB = 0x0010;         // USB device port
inline constexpr uint16_t PBX_S0_LAN = 0x0020;         // port of a LAN module
inline constexpr uint16_t PBX_S0_NOT_DEVICE = 0x0040;  // internal, not offered as ISDN device
inline constexpr uint16_t PBX_S0_FAX_SWITCH = 0x0080;
inline constexpr uint16_t PBX_S0_SPECIAL_A = 0x0100;
inline constexpr uint16_t PBX_S0_SPECIAL_B = 0x0200;

inline constexpr int PBX_ISDN_ENTRIES = 80;          // module 9 entries, numbers per device
inline constexpr uint8_t PBX_ISDN_ENTRY_FREE = 255;  // module 9 element 0 of a free entry

using pbx_slot_table = decltype(pbx_info_block::slot_table);

// ---- builders (pool in, the pool's block out)
// Slot table and module features ("am_active", "eib", "ext_speaker",
// "moh_ext_on_module", "#lan_modules", "#lan_sip_modules",
// "#lan_dsl_modules", "#lan_isdn_dial_in_modules", "lan_with_modules",
// "sip", "valid_timer_0d").
void pbx_info_derive_module_features(cfg_pool* pool);
// S0 ports, their per-slot lists, "#s0", "usb", "fax_switch".
void pbx_info_build_s0_ports(cfg_pool* pool);
// ISDN devices from module 9, "#s0_int", "#usb", "no_int_s0".  Needs the
// S0 ports.
void pbx_info_build_isdn_devices(cfg_pool* pool);
// Writes the normalised codes with their variants back into the pool's
// slot list; the port choices of LAN and ISDN modules go to module
// 55 + slot, element 9 as their page writes them.
void pbx_info_apply_slot_variants(cfg_pool* pool);
// Writes the ISDN devices' numbers back into module 9.  Numbers that do
// not fit the "#int_s0_extn" entries are reported in the message log.
void pbx_info_store_isdn_numbers(cfg_pool* pool);

// ---- queries
const pbx_slot_table* pbx_info_slot_table(const cfg_pool* pool);
// Normalised module code / variant bits of slot 0..14 (signed 16-bit argument).
int pbx_info_slot_module(const cfg_pool* pool, int slot);
int pbx_info_slot_port_mask(const cfg_pool* pool, int slot);
// Records 0..81; null outside (range fault) or without a block.
const pbx_s0_port_record* pbx_info_s0_port(const cfg_pool* pool, int index);
const pbx_isdn_device_record* pbx_info_isdn_device(const cfg_pool* pool, int index);
// First device on that S0 record (up to the end mark), or null.
const pbx_isdn_device_record* pbx_info_isdn_device_of_s0_port(const cfg_pool* pool, int s0_index);
// Numbers still free for ISDN devices ("#int_s0_extn" minus those used), >= 0.
int pbx_info_free_isdn_numbers(const cfg_pool* pool);
int pbx_info_has_clip_no_screening(const cfg_pool* pool);
int pbx_info_has_partial_rerouting(const cfg_pool* pool);
// 1 when an S0 port of that slot and position has all bits of flags.
int pbx_info_has_s0_port(const cfg_pool* pool, int slot, int position, int flags);
// 1 when the S0 port carries no ISDN number and no phone extension (255: 1).
int pbx_info_s0_port_unused(const cfg_pool* pool, int s0_index);
// 1 when both S0 ports sit on the same board (master or slave); 255 counts
// as any board.
int pbx_info_same_board(const cfg_pool* pool, int s0_a, int s0_b);
