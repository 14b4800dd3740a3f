// The extension map: what each of the 125 extension slots is used for, the
// effective kind of each phone port and the port that carries each
// extension.  The pages use it to offer free numbers, to label numbers and
// to check assignments.  Conversion between numbers, slots and dialable
// numbers and the names of module 15 are in pbx_extension_numbers.h.
#pragma once

#include <cstdint>

#include "server/pbxlink/cfg_pool.h"
#include "server/pbxmodel/pbx_extension_numbers.h"
#include "server/pbxmodel/pbx_port_extension.h"

// Extension flag bits.
inline constexpr uint32_t PBX_EXT_ANALOGUE = 0x1;
inline constexpr uint32_t PBX_EXT_ASYSTEL = 0x2;
inline constexpr uint32_t PBX_EXT_DSYSTEL = 0x4;
inline constexpr uint32_t PBX_EXT_DECT = 0x8;
inline constexpr uint32_t PBX_EXT_ISDN = 0x10;
inline constexpr uint32_t PBX_EXT_DOOR = 0x20;
inline constexpr uint32_t PBX_EXT_RELAY = 0x40;
inline constexpr uint32_t PBX_EXT_GROUP = 0x80;
inline constexpr uint32_t PBX_EXT_SECONDARY = 0x100;
inline constexpr uint32_t PBX_EXT_SWITCHBOX = 0x200;
inline constexpr uint32_t PBX_EXT_S0_DEFAULT = 0x400;
inline constexpr uint32_t PBX_EXT_SENSOR = 0x800;
inline constexpr uint32_t PBX_EXT_ANSWERING = 0x1000;
inline constexpr uint32_t PBX_EXT_HANDSET = 0x2000;
inline constexpr uint32_t PBX_EXT_BELL = 0x4000;
inline constexpr uint32_t PBX_EXT_FREE = 0x8000;
inline constexpr uint32_t PBX_EXT_SLOT_MODULE = 0x10000;
inline constexpr uint32_t PBX_EXT_DECT_18 = 0x20000;
inline constexpr uint32_t PBX_EXT_DECT_18_LINKED = 0x40000;
inline constexpr uint32_t PBX_EXT_EIB_SCENE = 0x80000;
inline constexpr uint32_t PBX_EXT_AIS = 0x100000;
inline constexpr uint32_t PBX_EXT_BATCH_DIAL = 0x200000;
inline constexpr uint32_t PBX_EXT_REMOTE_SERVICE = 0x400000;
inline constexpr uint32_t PBX_EXT_ANALOGUE_SYSTEL = 0x800000;

// Rebuilds extension_flags, port_kinds and extension_port from the I/O
// items, ISDN devices, phone port units and the pool's number elements.  A
// number outside the extension slots is recorded as a range fault and
// skipped; the rest of the map is still built.  A module 13 default number
// of 255 becomes 0 in the pool (kept unsent: the derivation made it).
void pbx_info_build_extension_map(cfg_pool* pool);

// The slot's flag word / carrying port of an extension number; range fault
// and 0 outside the slots, 0 without a block.
uint32_t pbx_info_extension_flags(const cfg_pool* pool, int extension);
int pbx_info_extension_port(const cfg_pool* pool, int extension);
// The ports below "#port" whose extension is the number, in order, at most
// max of them written to out; returns how many.
int pbx_info_ports_of_extension(const cfg_pool* pool, int extension, uint8_t* out, int max);
