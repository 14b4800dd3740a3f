// Shared record tables of the PBX configuration that the pages allocate to
// extensions and phone ports on demand: call diversions (module 53), VxP
// entries (module 65), the MPS table (module 49, entries keys refer to),
// answering machines (module 80) and their voice boxes (module 81).  Every
// operation reads and writes pool elements and keeps no state of its own;
// whatever it changes is marked for the next write job.
//
// Tables are indexed 0..N-1 with N the count of the pool's count
// dictionary ("#div", "#vxp", "#mps", "#tam", "#tam_voicebox").  An index
// outside its table is a range fault of the PBX information (0 or null).
#pragma once

#include <cstdint>

#include "server/core/safe_string.h"
#include "server/pbxlink/cfg_pool.h"

// ---- diversions: 30-byte records (53, 0, index); byte 0 in use, byte 1
// source extension, bytes 2..3 flags (little-endian), byte 6 target present
inline constexpr int PBX_DIV_MODULE = 53;
inline constexpr int PBX_DIV_RECORD = 30;
inline constexpr uint16_t PBX_DIV_ACTIVE = 0x8000;
inline constexpr uint16_t PBX_DIV_NEEDS_SOURCE = 0x0800;
inline constexpr uint16_t PBX_DIV_CLAIM_FLAGS = 0x0901;
inline constexpr uint8_t PBX_KEY_DIVERSION = 17;    // key function of a diversion key
inline constexpr uint8_t PBX_REFERENCE_NONE = 242;  // a key's "no diversion"

// The first record in use whose source extension is `extension`, or null.
cfg_data* pbx_info_find_diversion(cfg_pool* pool, int extension, int* out_index);
// The extension's record when the extension is a real one (not 0 and not
// 255) and has one; otherwise a newly claimed free record.
cfg_data* pbx_info_get_diversion(cfg_pool* pool, int extension, int* out_index = nullptr);
// Always claims a free record: in use, source extension, flags 0x0901,
// marked changed.  Null when none is free.
cfg_data* pbx_info_claim_diversion(cfg_pool* pool, int extension, int* out_index = nullptr);
// Points every key that refers to the diversion at "none" (242), then
// zeroes the record and marks it changed.  Returns 0.
int pbx_info_delete_diversion(cfg_pool* pool, int index);
// When key (module, key, index) is a diversion key referring to
// `diversion`, makes it refer to none and marks it changed: 1, else 0.
int pbx_info_clear_key_reference(cfg_pool* pool, int module, int key, int index, int diversion);
// Switches off (clears bit 15 of) every record in use that has no target,
// or needs a source (bit 11) and has none; marks what it changes.  1 when
// a record was changed.
int pbx_info_check_diversions(cfg_pool* pool);

// ---- VxP entries: 32-byte records (65, 0, index); byte 0 in use, byte 1
// owner (a phone port, 255 none), bytes 2..3 state
inline constexpr int PBX_VXP_MODULE = 65;
inline constexpr int PBX_VXP_RECORD = 32;

// Records in use owned by the port.
int pbx_info_vxp_count(const cfg_pool* pool, int owner);
// The port's record in use (owner 255 never matches), else a claimed free
// record (in use, owner, byte 2 = 1, byte 3 = 0, marked changed); null when
// none is free.
cfg_data* pbx_info_get_vxp(cfg_pool* pool, int owner, int* out_index = nullptr);
// Frees the record (32 zero bytes, marked changed).  When it was the
// port's last record in use, the port's VxP setting (10, 17) becomes 0.
// Returns 1 when a record in use was freed.
int pbx_info_delete_vxp(cfg_pool* pool, int index);

// ---- MPS table: 10-byte records (49, 0, index); byte 0 in use, byte 1
// kind, bytes 2..9 payload
inline constexpr int PBX_MPS_MODULE = 49;
inline constexpr int PBX_MPS_RECORD = 10;

// The record's data, created when missing; null outside the table.
uint8_t* pbx_info_mps_record(cfg_pool* pool, int index);
// Marks the record changed and returns it (null outside the table).
cfg_data* pbx_info_mps_touch(cfg_pool* pool, int index);
// Reserves the highest free index: in use, kind `value`, marked changed.
// Null (and a log line) when none is free.
cfg_data* pbx_info_create_mps(cfg_pool* pool, int value, int* out_index);
// Releases an entry in use (payload and in-use byte cleared, the kind
// stays, marked changed) and returns it; an entry not in use is left alone
// and returned as it is (null when missing).
cfg_data* pbx_info_release_mps(cfg_pool* pool, int index);
// Releases every MPS entry that no key of the pool (phone keys, keys of
// phones on analogue ports, keybox keys) refers to.  Without a registered
// key catalogue nothing is released.  Returns the number released.
int pbx_info_rebuild_mps(cfg_pool* pool);

// ---- answering machines (module 80) and voice boxes (module 81)
inline constexpr int PBX_TAM_MODULE = 80;
inline constexpr int PBX_VOICEBOX_MODULE = 81;
inline constexpr int PBX_TAM_BOXES = 6;
inline constexpr uint32_t PBX_VOICEBOX_IN_USE = 0x8000;
inline constexpr uint32_t PBX_VOICEBOX_DEFAULTS = 0xA500;

int pbx_info_tam_count(const cfg_pool* pool);
// The machine of the port, -1 when none.
int pbx_info_find_tam(const cfg_pool* pool, int port);
// Gives the port the first free machine (active, with a voice box at
// position 0 when one is free): 1, or 0 when all are taken.
int pbx_info_add_tam(cfg_pool* pool, int port);
// Frees the port's machine and its voice boxes: 1, or 0 when it has none.
int pbx_info_remove_tam(cfg_pool* pool, int port);
// The first voice box not in use, -1 when none.
int pbx_info_free_voicebox(const cfg_pool* pool);
// Puts a free voice box at position 0..5 of the machine: 1, or 0.
int pbx_info_add_voicebox(cfg_pool* pool, int machine, int position);
// Releases the voice box at the position: 1, or 0 when there is none.
int pbx_info_remove_voicebox(cfg_pool* pool, int machine, int position);
// The box's name, or for each machine position that holds it, the
// position's text.  Returns 1.
int pbx_info_voicebox_text(const cfg_pool* pool, int box, nv::safe_string& text);
// Text of a position of the port's machine: the box name, or the port's
// extension, a blank and position + 1.  0 when the port has no machine or
// the position holds no box.
int pbx_info_tam_voicebox_text(const cfg_pool* pool, int port, int position, nv::safe_string& text);
