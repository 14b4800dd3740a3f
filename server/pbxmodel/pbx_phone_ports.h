// Phone port units, per-port data, keyboxes and phone types.
//
// Phone ports are numbered 0..115 across the PBX.  Ports come in units,
// the group of ports one module (or one bus of a module) provides; the
// derivation builds the units from the slot codes, loads each port's
// settings from module 10 and the keybox map from module 47.  Pages edit
// the per-port arrays of the units in place and write them back with
// pbx_info_store_phone_ports.
#pragma once

#include <cstdint>

#include "server/core/safe_string.h"
#include "server/pbxmodel/pbx_info.h"

// Unit kinds.
inline constexpr uint16_t PBX_UNIT_UP0 = 0x01;      // digital system-phone unit
inline constexpr uint16_t PBX_UNIT_ASYSTEL = 0x02;  // analogue system-phone unit
inline constexpr uint16_t PBX_UNIT_ANALOGUE = 0x04;
inline constexpr uint16_t PBX_UNIT_DECT = 0x08;     // DECT unit of a DECT module
inline constexpr uint16_t PBX_UNIT_LAN_UP0 = 0x10;  // system-phone unit on a LAN module port
inline constexpr uint16_t PBX_UNIT_DECT_STATION = 0x20;
inline constexpr uint16_t PBX_UNIT_UP0_8 = 0x40;  // eight-port digital system-phone unit

// Port kinds.
inline constexpr uint32_t PBX_PORT_ANALOGUE = 1;
inline constexpr uint32_t PBX_PORT_ASYSTEL = 2;
inline constexpr uint32_t PBX_PORT_DSYSTEL = 4;
inline constexpr uint32_t PBX_PORT_DECT = 8;
inline constexpr uint32_t PBX_PORT_DOOR_VOICE = 32;
inline constexpr uint32_t PBX_PORT_MOH = 64;

inline constexpr int PBX_UNIT_PORTS = 16;
inline constexpr int PBX_DECT_STATION_SLOT = 16;   // slot byte of DECT base stations
inline constexpr int PBX_PHONE_TYPE_ASYSTEL = 19;  // analogue system phone
inline constexpr int PBX_PHONE_TYPE_ADAPTER = 16;  // adapter (door intercom, music on hold)

// ---- builders
// Units, per-slot port lists, port data from module 10 and the counts
// "has_dsystel", "has_asystel", "has_systel", "has_analog", "has_dect";
// flags "anlg_clip", "dect", "systels".
void pbx_info_build_phone_ports(cfg_pool* pool);
// Writes the units' port data back into module 10.  Ports no unit covers
// keep what they hold.
void pbx_info_store_phone_ports(cfg_pool* pool);
// Keybox indexes of each port from module 47.
void pbx_info_build_keybox_map(cfg_pool* pool);

// ---- queries
// Unit 0..39 (range fault outside), null without a block.
const pbx_port_unit_record* pbx_info_port_unit(const cfg_pool* pool, int unit);
// The unit holding the port, or null; *index_in_unit and *unit_number are
// set only when found (*unit_number is set to 0 first).
const pbx_port_unit_record* pbx_info_port_unit_of_port(const cfg_pool* pool, int port, int* index_in_unit,
                                                       int* unit_number);
// First unit of that slot and position (position -1: any), or null.
const pbx_port_unit_record* pbx_info_find_port_unit(const cfg_pool* pool, int slot, int position);
// OR of the unit kinds of all units.
int pbx_info_phone_kinds_present(const cfg_pool* pool);
// Appends the port's label: its kind text and the displayed port number.
void pbx_info_port_label(const cfg_pool* pool, int unit, nv::safe_string& text, int index_in_unit);
// Number of keys of the phone on the port: 84 or 40.
int pbx_info_port_key_count(const cfg_pool* pool, int port);
// Phone type byte of the port (0 when no unit holds it).
int pbx_info_port_phone_type(const cfg_pool* pool, int port);
int pbx_info_port_is_analog_systel(const cfg_pool* pool, int port);
int pbx_info_port_is_systel(const cfg_pool* pool, int port);
int pbx_info_count_analog_systels(const cfg_pool* pool);
// The port's 4 keybox indexes (255 none); null outside 0..115 (range fault).
const uint8_t* pbx_info_port_keyboxes(const cfg_pool* pool, int port);
// The phone type the pages work with: 16 when no unit holds the port;
// with feature "phone_type" the port's type byte, else 3 for digital
// system-phone ports and 4 for the others.
int pbx_info_phone_type(const cfg_pool* pool, int port);
int pbx_info_port_can(const cfg_pool* pool, int port, int capability);
// Capability of a phone type (a count or 0/1, by capability index 0..20).
int pbx_info_phone_type_can(const cfg_pool* pool, int phone_type, int capability);
// The type's bit in phone-type masks, 0 for a type without one.
uint32_t pbx_info_phone_type_bit(int phone_type);
