// Port modes of LAN and ISDN modules, port counts and settings of slot
// modules, DECT base station state, VIO groups, building-bus objects,
// timer groups, the keybox owner and the phone-rights check.
#pragma once

#include <cstdint>

#include "server/pbxlink/cfg_pool.h"

// Port modes (module 6 element 0, one byte per port position).
inline constexpr uint8_t PBX_PORT_MODE_EXTERNAL = 2;  // external S0 port
inline constexpr uint8_t PBX_PORT_MODE_SYSTEL = 3;    // internal port with system phones
inline constexpr uint8_t PBX_PORT_MODE_LINE = 7;      // line-side port
inline constexpr uint8_t PBX_PORT_MODE_LINE2 = 12;    // line-side port before a 7
inline constexpr int PBX_PORT_MODE_BYTES = 8;

// Mode of the port at position 0..7 of the slot's module.  A slot without
// modes gets the defaults 2, 3, 3, 7, 0, 0, 0, 0 in the pool; that element
// is derived, so it is not marked for sending.  Position 8 or more: range
// fault, 0.
int pbx_info_port_mode(const cfg_pool* pool, int slot, int position);
// Sets the mode of one port (a page edit, sent to the PBX): a 2 turns the
// following 3s of the first four ports into 2, a 12 turns the following
// ports of the first four that are not 7 into 12.  1 when the modes
// changed, 0 when not or on a range fault (position above 7).
int pbx_info_set_port_mode(cfg_pool* pool, int slot, int position, int mode);

// Ports of the type (a port mode) the slot's module provides.
int pbx_info_slot_port_count(const cfg_pool* pool, int slot, int type);
int pbx_info_port_count_all_slots(const cfg_pool* pool, int type);
// 1 when a module of that code can take ports of the type (1..6).
int pbx_info_module_supports(int module_code, int type);
// Setting bytes of LAN and ISDN slot modules (module 55 + slot), 0 when absent.
int pbx_info_isdn_module_setting(const cfg_pool* pool, int slot);
int pbx_info_module_setting(const cfg_pool* pool, int slot);
int pbx_info_lan_module_setting(const cfg_pool* pool, int slot);
// Extension number configured for slot module n (module 55 + n element 20).
int pbx_info_slot_extension(const cfg_pool* pool, int n);

// DECT multicell setting (module 0 element 29) with feature "dect_multicell".
int pbx_info_dect_multicell(const cfg_pool* pool);
// Registration state of the base stations in use: any = 1: 1 when one is
// registered; any = 0: 1 when all are.
int pbx_info_dect_stations_registered(const cfg_pool* pool, int any);

// Bits of the VIO items of a group (32-bit set in 4 bytes); returns "#vio".
int pbx_info_vio_group_bits(const cfg_pool* pool, int group, uint8_t out[4]);
// Kind (1 input, 2 output) of each VIO group 1..n-1, 255 none; returns "#vio".
int pbx_info_vio_group_kinds(const cfg_pool* pool, uint8_t* out, int n);
// Data (from byte 4 on) of the first building-bus object with that group
// address, or null.
const uint8_t* pbx_info_find_eib_object(const cfg_pool* pool, int group_address);
// One timer record per timer group ("#tmr_grp" entries, null where none),
// allocated with sfl_block_alloc; the caller frees it with sfl_block_free.
// Null when "#tmr_grp" is 0.
const uint8_t** pbx_info_timer_groups(const cfg_pool* pool, int only_active);
// Extension on the port the keybox is attached to; 0 when it is attached
// to nothing.
int pbx_info_keybox_extension(const cfg_pool* pool, int keybox);
int pbx_info_has_call_rhythm(const cfg_pool* pool);
int pbx_info_has_mute_call(const cfg_pool* pool);

// Phone-rights check at the end of the derivation (feature "phone_rights"):
// 1 when an extension holds a rights value the model does not know.  The
// rights the PBX sent are kept as they are: a derivation never writes
// them, so no write job widens or changes a right.
int pbx_info_reset_phone_rights(cfg_pool* pool);
