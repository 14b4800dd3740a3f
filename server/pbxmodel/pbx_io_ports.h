// Door, relay, sensor, VIO and building-bus I/O items.  The builder makes
// one record per item from the slot modules, the phone ports used as door
// intercoms, the VIO set-up and the building-bus objects, then assigns the
// door relay table (module 22, "#door_relay" entries) to them; the door
// and relay pages edit the records and write them back with
// pbx_info_store_door_relays.
#pragma once

#include <cstdint>

#include "server/core/safe_string.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/pbxmodel/pbx_info_records.h"

// Use bits (record kind and uses).
inline constexpr uint16_t PBX_USE_GENERAL = 0x01;
inline constexpr uint16_t PBX_USE_RELAY = 0x02;
inline constexpr uint16_t PBX_USE_RELAY_AUDIO = 0x04;
inline constexpr uint16_t PBX_USE_DOOR_BELL = 0x08;
inline constexpr uint16_t PBX_USE_DOOR = 0x10;
inline constexpr uint16_t PBX_USE_DOOR_OPENER = 0x20;
inline constexpr uint16_t PBX_USE_SENSOR = 0x40;
inline constexpr uint16_t PBX_USE_VIO_RELAY = 0x80;
inline constexpr uint16_t PBX_USE_MALFUNCTION = 0x100;
inline constexpr uint16_t PBX_USE_FURTHER = 0x200;
inline constexpr uint16_t PBX_KIND_UNASSIGNED = 1;
inline constexpr int PBX_DOOR_RELAY_MODULE = 22;

// Use bit of a module 22 use code for a record of that item type (0: none).
uint16_t pbx_io_use_bit(int use_code, int item_type);

// Records, module 22 assignment, relay numbers; counts "tfe_enabled",
// "door_dtmf", "vio_active"; flags "ext_speaker_via_relay_audio",
// "moh_ext", "relay", "alarm", "door", "valid_timer_07/0a/0b".  Too many
// VIO groups or items are reported in the message log.
void pbx_info_build_door_io(cfg_pool* pool);
// Writes module 22 from the records, never past "#door_relay": a record
// whose entries do not fit is left out and reported in the message log.
// Entries after the last one written are cleared.
void pbx_info_store_door_relays(cfg_pool* pool);

// Record 0..99 (range fault and null outside).
const pbx_io_port_record* pbx_info_port_record(const cfg_pool* pool, int index);
// First record of VIO group `group`, or null.
const pbx_io_port_record* pbx_info_find_vio_entry(const cfg_pool* pool, int group);
// First record holding the extension, with its sub-index, or null.
const pbx_io_port_record* pbx_info_find_io_port_of_extension(const cfg_pool* pool, int extension, int* sub_index);
// Appends the label of a record's sub-item.
void pbx_info_io_label(const cfg_pool* pool, const pbx_io_port_record* record, nv::safe_string& text, int sub_index);
