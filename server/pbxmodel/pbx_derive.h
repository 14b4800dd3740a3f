// Internal steps of pbx_set_features, shared by the files of this library.
#pragma once

#include "server/pbxmodel/pbx_info.h"

#include <cstddef>
#include <initializer_list>

// What the derivation knows about the pool while it runs.
struct pbx_derive_ctx {
    cfg_pool* pool;
    pbx_info_block* info;
    int version;  // pool format version
    int sub_revision;
    int vs;   // version * 1000 + sub-revision
    int oem;  // OEM variant number
    int test_mode;
    int extended;
    int dect_stations;  // DECT station count of the version step: 2, or 4 from format 67
};

// Dictionary writes (values as decimal texts).
void pbx_flag(pbx_derive_ctx& c, const char* name, int value);
void pbx_flags_on(pbx_derive_ctx& c, std::initializer_list<const char*> names);
void pbx_cnt(pbx_derive_ctx& c, const char* name, int value);
void pbx_cnt_text(pbx_derive_ctx& c, const char* name, const char* text);
int pbx_flag_get(const pbx_derive_ctx& c, const char* name);
int pbx_cnt_get(const pbx_derive_ctx& c, const char* name);

// Step 7: the first model switch (slot layout).
void pbx_slot_layout(pbx_derive_ctx& c);
// Step 8: base values of both dictionaries.
void pbx_features_base(pbx_derive_ctx& c);
// Step 9: values by pool format version and sub-revision.
void pbx_features_by_version(pbx_derive_ctx& c);
// Steps 10 and 11: format 50 and OEM variant 4.
void pbx_features_version_50(pbx_derive_ctx& c);
void pbx_features_oem(pbx_derive_ctx& c);
// Step 12: the second model switch.
void pbx_features_by_model(pbx_derive_ctx& c);

// The first row of a model-group table (rows with an `ids` array ended by
// 0) that lists the model id, or null.
template <class Row, std::size_t N>
const Row* pbx_group_of(const Row (&rows)[N], int model_id) {
    for (const Row& row : rows)
        for (int id : row.ids) {
            if (id == 0)
                break;
            if (id == model_id)
                return &row;
        }
    return nullptr;
}

// Static module lists (built by pbx_features_init).
inline constexpr int PBX_MODULE_LISTS = 23;
inline constexpr int PBX_MODULE_LIST_LEN = 15;  // 14 codes and the end mark
const uint16_t* pbx_module_list(int list);
void pbx_module_lists_build(int oem, int test_mode);
