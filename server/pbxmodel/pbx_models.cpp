// Look-ups over the static model tables.  All of them are linear scans in
// table order; the first fitting row wins, except in the version functions,
// which take the maximum or minimum over every fitting row.
#include "server/pbxmodel/pbx_models.h"

#include <cstring>

namespace {

#ifdef NV_EXTENDED_EDITION
constexpr int built_extended = 1;
#else
constexpr int built_extended = 0;
#endif

pbx_variant_state variant_state;

bool brand_matches(int brand, uint32_t row_brand) {
    return brand == static_cast<int>(PBX_BRAND_ANY) || static_cast<uint32_t>(brand) == row_brand;
}

bool model_row_visible(const pbx_model_entry& row) {
    if (row.legacy && variant_state.legacy_mode == 0)
        return false;
    if (row.extended_edition && !variant_state.extended_edition)
        return false;
    return true;
}

const pbx_model_entry* visible_model(int model_id) {
    for (const pbx_model_entry* row = pbx_model_table; row->code; ++row)
        if (static_cast<int>(row->model_id) == model_id && model_row_visible(*row))
            return row;
    return nullptr;
}

// Whether a firmware row of the model and brand counts.
bool firmware_counts(const pbx_firmware_entry& row, int brand, int model_id, bool with_hidden) {
    return static_cast<int>(row.model_id) == model_id && brand_matches(brand, row.brand) &&
           (!row.hidden || with_hidden);
}

}  // namespace

pbx_variant_state::pbx_variant_state() : extended_edition(built_extended) {}

const pbx_variant_state& pbx_variant() { return variant_state; }

void pbx_variant_set(const pbx_variant_state& state) { variant_state = state; }

int pbx_variant_built_extended() { return built_extended; }

int legacy_switch() { return variant_state.legacy_mode; }

int pbx_info_model_id(const char* code) {
    if (!code)
        return -1;
    for (const pbx_model_entry* row = pbx_model_table; row->code; ++row)
        if (std::strcmp(row->code, code) == 0 && model_row_visible(*row))
            return static_cast<int>(row->model_id);
    return -1;
}

const char* pbx_info_model_code(int model_id) {
    const pbx_model_entry* row = visible_model(model_id);
    return row ? row->code : nullptr;
}

int pbx_info_model_family(int model_id) {
    const pbx_model_entry* row = visible_model(model_id);
    return row ? static_cast<int>(row->family_id) : -1;
}

int pbx_info_model_brand(int model_id) {
    const pbx_model_entry* row = visible_model(model_id);
    return row ? static_cast<int>(row->brand) : -1;
}

const char* pbx_info_family_image(int family_id) {
    for (const pbx_family_image_entry* row = pbx_family_image_table; row->family_id; ++row)
        if (static_cast<int>(row->family_id) == family_id)
            return row->image;
    return nullptr;
}

const pbx_model_name_entry* pbx_info_model_names() { return pbx_model_name_table; }

int pbx_info_first_model_of_brand(int brand) {
    const pbx_model_name_entry* table = pbx_model_name_table;
    for (const pbx_model_name_entry* row = table; row->model_id != PBX_MODEL_END; ++row)
        if (brand_matches(brand, row->brand) && (!row->hidden || variant_state.test_mode))
            return static_cast<int>(row->model_id);
    return static_cast<int>(table[0].model_id);  // PBX_MODEL_END for an empty table
}

const char* pbx_info_model_name(int brand, int model_id) {
    for (const pbx_model_name_entry* row = pbx_model_name_table; row->model_id != PBX_MODEL_END; ++row)
        if (static_cast<int>(row->model_id) == model_id && brand_matches(brand, row->brand))
            return row->name;
    return nullptr;
}

const pbx_firmware_entry* pbx_info_firmware_table() { return pbx_firmware_table; }

int pbx_info_latest_pool_version(int brand, int model_id, int include_hidden) {
    bool with_hidden = include_hidden || variant_state.test_mode;
    int latest = 0;
    for (const pbx_firmware_entry* row = pbx_firmware_table; row->model_id != PBX_MODEL_END; ++row)
        if (firmware_counts(*row, brand, model_id, with_hidden) && static_cast<int>(row->version) > latest)
            latest = static_cast<int>(row->version);
    return latest;
}

// Only rows that counted for the latest version count here too: a hidden
// sub-revision must not show up beside a visible version.
int pbx_info_latest_subrevision(int brand, int model_id, int include_hidden) {
    bool with_hidden = include_hidden || variant_state.test_mode;
    int version = pbx_info_latest_pool_version(brand, model_id, include_hidden);
    int latest = 0;
    for (const pbx_firmware_entry* row = pbx_firmware_table; row->model_id != PBX_MODEL_END; ++row)
        if (firmware_counts(*row, brand, model_id, with_hidden) && static_cast<int>(row->version) == version &&
            static_cast<int>(row->sub_revision) > latest)
            latest = static_cast<int>(row->sub_revision);
    return latest;
}

int pbx_info_oldest_pool_version(int brand, int model_id) {
    int oldest = 255;
    for (const pbx_firmware_entry* row = pbx_firmware_table; row->model_id != PBX_MODEL_END; ++row)
        if (firmware_counts(*row, brand, model_id, true) && static_cast<int>(row->version) < oldest)
            oldest = static_cast<int>(row->version);
    return oldest;
}

const char* pbx_info_firmware_label(int brand, int model_id, int version, int sub_revision) {
    for (const pbx_firmware_entry* row = pbx_firmware_table; row->model_id != PBX_MODEL_END; ++row)
        if (firmware_counts(*row, brand, model_id, true) && static_cast<int>(row->version) == version &&
            (sub_revision == 255 || static_cast<int>(row->sub_revision) == sub_revision))
            return row->label;
    return "?";
}

namespace {

struct compat_group {
    int first_a, last_a;  // range of the pool's model
    int first_b, last_b;  // models that accept it, besides a itself
    int except_b;         // a model of the b range that is left out, or 0
};

// Pools move downwards in the large modular family (model 1 takes pools of
// 2 to 5, none of those takes a pool of 1) and freely inside the other groups.
constexpr compat_group compat_groups[] = {
    {1, 1, 2, 5, 0}, {2, 2, 3, 5, 0},     {3, 3, 2, 5, 3},         {4, 4, 2, 5, 4},         {5, 5, 2, 4, 0},
    {7, 9, 7, 9, 0}, {20, 27, 20, 27, 0}, {202, 203, 202, 203, 0}, {208, 212, 208, 212, 0}, {214, 215, 214, 215, 0},
};

}  // namespace

int pbx_info_models_compatible(int a, int b) {
    if (a == b)
        return 1;
    for (const compat_group& g : compat_groups)
        if (a >= g.first_a && a <= g.last_a)
            return b >= g.first_b && b <= g.last_b && b != g.except_b ? 1 : 0;
    return 0;
}
