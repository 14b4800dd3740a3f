// The PBX information of a configuration pool: the information block with
// the model, numbering, slots and hardware tables, and the two dictionaries
// of feature flags and counts.  pbx_set_features rebuilds all three from
// scratch from the pool's model code, format version, sub-revision, slot
// modules and elements together with the variant switches.  Pages, jobs and
// services ask these, never the raw pool.
//
// Accessors never fail loudly: an index out of range sets the pool's
// range-fault record (ok 0, source "pbx_info", the accessor's line) and
// returns 0 or null; a pool without a block yet gives the "not found" value.
#pragma once

#include <cstdint>

#include "server/pbxlink/cfg_pool.h"
#include "server/pbxmodel/pbx_accounts.h"
#include "server/pbxmodel/pbx_info_records.h"
#include "server/pbxmodel/pbx_models.h"

// One allocation, owned by the pool (cfg_pool::info) or shared by pools
// whose derivations came out the same until one of them changes it.
struct pbx_info_block {
    int32_t model_id;         // -1 unknown
    int32_t family_id;        // -1 unknown
    int32_t brand;            // -1 unknown
    const char* model_name;   // static text or null
    int32_t first_extension;  // 11 below format 48, else 0
    int32_t extension_count;  // 49, 89, 100 or 125
    int32_t number_offset;    // added to shown extension numbers

    // Static list of module codes each slot may take (ended by 0xFFFF);
    // null: the slot cannot be changed.
    const uint16_t* slot_module_lists[PBX_SLOTS];
    uint8_t row_slot[PBX_SLOTS];    // slot shown in each display row, 255 none
    uint8_t slot_flags[PBX_SLOTS];  // position in the low 5 bits, 0x20 master, 0x40 slave
    uint8_t row_shown[PBX_SLOTS];   // 1 when the display row is shown

    const char* extension_names[PBX_EXTENSION_SLOTS];  // into module 15 element 0, not owned
    uint16_t extension_numbers[PBX_EXTENSION_SLOTS];   // number plan
    uint32_t extension_flags[PBX_EXTENSION_SLOTS];
    uint32_t port_kinds[PBX_PHONE_PORTS];
    uint8_t extension_port[PBX_EXTENSION_SLOTS];  // 255 none

    pbx_io_port_record io_ports[PBX_IO_PORTS];
    pbx_s0_port_record s0_ports[PBX_S0_PORTS];
    pbx_isdn_device_record isdn_devices[PBX_ISDN_DEVICES];
    pbx_port_unit_record port_units[PBX_PORT_UNITS];
    uint8_t keybox_map[PBX_PHONE_PORTS][PBX_KEYBOXES_PER_PORT];
    uint8_t slot_s0_ports[PBX_SLOTS][PBX_SLOT_PORTS];
    uint8_t slot_phone_ports[PBX_SLOTS][PBX_SLOT_PORTS];
    pbx_line_group_record line_groups[PBX_LINE_GROUPS];
    pbx_line_record lines[PBX_LINES];
    struct {
        uint16_t codes[PBX_SLOTS];
        uint8_t slot_variant[PBX_SLOTS];
    } slot_table;
    // Module and element of the phone-book entry names, of the entry
    // numbers, and the split flag.
    uint8_t phonebook_layout[5];
};

// ---- start-up of the model's static data
// Loads the "pbx" text table for the language and builds the static module
// lists; registers pbx_set_features with the pool library.
void pbx_features_init(const char* language);
void pbx_features_exit();

// ---- derivation
void pbx_set_features(cfg_pool* pool);
// Element check installed as the pool's check_hook: 1 allowed, 0 refused.
// mode 1 = read, 0 = write.
int pbx_info_check_element(cfg_pool* pool, const pbx_account* user, int mode, int module, int element, int index);
// The hardware builders, in their fixed order.
void pbx_info_rebuild_hardware(cfg_pool* pool);
// Writes the derived tables back into the pool.
void pbx_info_sync_pool_tables(cfg_pool* pool);

// Gives the target the source's block and dictionaries where the target's
// own derivation came out the same, byte for byte and pair for pair
// (registered with the pool library; the registry calls it after a copy or
// a sync).
void pbx_info_share_derived(cfg_pool* target, const cfg_pool* source);

// ---- block access
// The pool's block to read, or null (no pool, or not derived yet); it may be
// shared with other pools.
const pbx_info_block* pbx_info_get(const cfg_pool* pool);
// The pool's block to change: a block of the pool's own (copied first when
// it was shared), or null (no pool, not derived yet, no memory).
pbx_info_block* pbx_info_edit(cfg_pool* pool);
// The record a read accessor gave (a part of the pool's block), in the
// block the pool may change: the same place after pbx_info_edit; null for
// a null record or when the block cannot be made the pool's own.
template <class T>
T* pbx_info_writable(cfg_pool* pool, const T* record) {
    const pbx_info_block* shared = pbx_info_get(pool);
    if (!record || !shared)
        return nullptr;
    const auto* at = reinterpret_cast<const unsigned char*>(record);
    const auto* base = reinterpret_cast<const unsigned char*>(shared);
    if (at < base || at + sizeof(T) > base + sizeof(pbx_info_block))
        return nullptr;  // not a part of the pool's block
    auto* own = reinterpret_cast<unsigned char*>(pbx_info_edit(pool));
    return own ? reinterpret_cast<T*>(own + (at - base)) : nullptr;
}
// Frees a block (the pool's slot calls it).
void pbx_info_free(pbx_info_block* block);

// Records an index fault in the pool and returns 0.  Use PBX_INFO_FAULT so
// that the record names the line of the check.
int pbx_info_range_fault(cfg_pool* pool, int line);
#define PBX_INFO_FAULT(pool) pbx_info_range_fault(const_cast<cfg_pool*>(pool), __LINE__)
// Empty on purpose: a place for a debugger breakpoint on every range fault.
void pbx_info_fault_hook();

// 1 in the extended edition when the pool's remote number does not begin
// with "-" (the pool belongs to a PBX reached by dialling), else 0.
int pool_is_remote(const cfg_pool* pool);

// Identity of the pool's model: -1 / null without a block.
int pbx_info_pool_model_id(const cfg_pool* pool);
int pbx_info_pool_family_id(const cfg_pool* pool);
int pbx_info_pool_brand(const cfg_pool* pool);
const char* pbx_info_pool_model_name(const cfg_pool* pool);
// First extension number (11 without a block); *count gets the number of
// extension slots (49 without a block) when count is not null.
int pbx_info_first_extension(const cfg_pool* pool, int* count);
int pbx_info_number_offset(const cfg_pool* pool);
// Display rows and slots (0..14; the argument is taken as a signed 16-bit value).
int pbx_info_slot_at(const cfg_pool* pool, int row);  // 255 none
int pbx_info_slot_flags(const cfg_pool* pool, int slot);
int pbx_info_slot_row_shown(const cfg_pool* pool, int row);
// The static module list of a slot, or null when it cannot be changed.
const uint16_t* pbx_info_slot_module_list(const cfg_pool* pool, int slot);
// The phone-book layout bytes, or null without a block.
const uint8_t* pbx_info_phonebook_layout(const cfg_pool* pool);

// ---- dictionaries (0 for a missing name, a missing list or a null pool)
int pbx_feature(const cfg_pool* pool, const char* name);
int pbx_count(const cfg_pool* pool, const char* name);
// Text of the count dictionary ("dect_name", "ais_name"); "" when missing.
const char* pbx_count_text(const cfg_pool* pool, const char* name);
