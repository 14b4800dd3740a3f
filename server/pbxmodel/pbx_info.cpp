// The PBX information block of a pool and its derivation.
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_models.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "platform/sfl/sfl_console.h"
#include "server/core/prop_list.h"
#include "server/pbxmodel/pbx_accounts.h"
#include "server/pbxmodel/pbx_derive.h"
#include "server/pbxmodel/pbx_extension_numbers.h"
#include "server/pbxmodel/pbx_extensions.h"
#include "server/pbxmodel/pbx_io_ports.h"
#include "server/pbxmodel/pbx_lines.h"
#include "server/pbxmodel/pbx_phone_ports.h"
#include "server/pbxmodel/pbx_port_modes.h"
#include "server/pbxmodel/pbx_slots.h"
#include "server/pbxmodel/pbx_texts.h"

static_assert(std::is_trivially_copyable_v<pbx_info_block>, "the block is cleared and compared as bytes");

namespace {

// The block is one zero-filled allocation, padding included, so that two
// derivations of the same pool give byte-identical blocks.
pbx_info_block* block_new() { return static_cast<pbx_info_block*>(std::calloc(1, sizeof(pbx_info_block))); }

pbx_info_block* block_copy(const pbx_info_block* block) {
    auto* copy = static_cast<pbx_info_block*>(std::malloc(sizeof(pbx_info_block)));
    if (copy)
        std::memcpy(copy, block, sizeof(pbx_info_block));
    return copy;
}

// Elements that the PBX owns or that only the server uses: the write job
// never sends them.
void mark_local_elements(pbx_derive_ctx& c) {
    cfg_pool* pool = c.pool;
    if (c.oem != 255)
        cfgp_mark_element(pool, 1, 3, 0);
    for (int i = 0; i <= 47; ++i)
        cfgp_mark_element(pool, 70, 0, i);
    for (int i = 0, n = pbx_cnt_get(c, "#pb"); i < n; ++i)
        cfgp_mark_element(pool, 30, 2, i);
    for (int i = 0; i <= 19; ++i) {
        cfgp_mark_element(pool, 29, 0, i);
        cfgp_mark_element(pool, 29, 1, i);
    }
    for (int i = 0, n = pbx_cnt_get(c, "#dect_station"); i < n; ++i) {
        cfgp_mark_element(pool, 44, 3, i);
        cfgp_mark_element(pool, 44, 6, i);
        cfgp_mark_element(pool, 44, 5, i);
    }
    for (int i = 0, n = pbx_cnt_get(c, "#vio"); i < n; ++i)
        cfgp_mark_element(pool, 69, 6, i);
    for (int e = 0; e <= 5; ++e)
        cfgp_mark_element(pool, 19, e, 0);
}

int first_byte(const cfg_pool* pool, int module, int element, int index) {
    const cfg_data* e = cfgp_find(pool, index, module, element);
    return e && e->length ? e->data()[0] : 0;
}

}  // namespace

void pbx_info_free(pbx_info_block* block) { std::free(block); }

const pbx_info_block* pbx_info_get(const cfg_pool* pool) { return pool ? pool->info.get() : nullptr; }

pbx_info_block* pbx_info_edit(cfg_pool* pool) { return pool ? pool->info.edit() : nullptr; }

void pbx_info_share_derived(cfg_pool* target, const cfg_pool* source) {
    if (!target || !source || target == source)
        return;
    const pbx_info_block* own = target->info.get();
    const pbx_info_block* other = source->info.get();
    // Blocks are zero-filled with their padding, so equal derivations give
    // equal bytes; the names point into the element table both read.
    if (own && other && own != other && std::memcmp(own, other, sizeof(pbx_info_block)) == 0)
        target->info.share(source->info);
    if (target->features.same(source->features))
        target->features.share(source->features);
    if (target->counts.same(source->counts))
        target->counts.share(source->counts);
}

void pbx_info_fault_hook() {}

int pbx_info_range_fault(cfg_pool* pool, int line) {
    if (pool) {
        pool->range_ok = 0;
        pool->range_path = "pbx_info";
        pool->range_line = static_cast<uint32_t>(line);
    }
    pbx_info_fault_hook();
    return 0;
}

void pbx_features_init(const char* language) {
    cfgp_set_features_hook(pbx_set_features);
    cfgp_set_share_hook(pbx_info_share_derived);
    pbx_texts_load(language);
    const pbx_variant_state& v = pbx_variant();
    pbx_module_lists_build(v.oem_number, v.test_mode);
}

void pbx_features_exit() { pbx_texts_free(); }

void pbx_set_features(cfg_pool* pool) {
    if (!pool)
        return;
    // 1. Nothing of an earlier derivation survives.
    pool->counts.clear();
    pool->features.clear();
    sfl_console_print("pbx_set_features: pool %s", pool->name.c_str());

    // 2. A new block replaces the old one.
    pbx_info_block* info = block_new();
    if (!info)
        return;
    pool->info.set(info, pbx_info_free, block_copy);
    pool->check_hook = pbx_info_check_element;

    const pbx_variant_state& variant = pbx_variant();
    pbx_derive_ctx c{};
    c.pool = pool;
    c.info = info;
    c.version = pool->version;
    c.sub_revision = pool->sub_revision;
    c.vs = c.version * 1000 + c.sub_revision;
    c.oem = variant.oem_number;
    c.test_mode = variant.test_mode;
    c.extended = variant.extended_edition;

    // 3. Numbering; from format 48 the count is set by the version step.
    if (c.version < 48) {
        info->first_extension = 11;
        info->extension_count = 49;
    } else {
        info->first_extension = 0;
    }
    // 4.
    info->number_offset = first_byte(pool, 0, 0, 0);
    // 5. Identity.
    info->model_id = pbx_info_model_id(pool->model_code);
    info->family_id = pbx_info_model_family(info->model_id);
    info->brand = pbx_info_model_brand(info->model_id);
    info->model_name = pbx_info_model_name(info->brand, info->model_id);
    // 6.
    std::memset(info->row_shown, 1, sizeof info->row_shown);
    // 7. Slot layout.
    pbx_slot_layout(c);
    // 8 to 12. Both dictionaries.
    pbx_features_base(c);
    pbx_features_by_version(c);
    pbx_features_version_50(c);
    pbx_features_oem(c);
    pbx_features_by_model(c);
    // 13.
    if (!pbx_flag_get(c, "groups"))
        pbx_flag(c, "valid_timer_0e", 0);
    // 14.
    pbx_cnt(c, "is0_def_nr", pbx_flag_get(c, "fnp") ? 88 : info->extension_count + 10);
    // 15.
    if (!pbx_flag_get(c, "dekade"))
        info->number_offset = 0;
    // 16. Where the phone book lives.
    static constexpr uint8_t split_book[5] = {31, 0, 32, 0, 1};
    static constexpr uint8_t single_book[5] = {30, 0, 30, 1, 0};
    std::memcpy(info->phonebook_layout, pbx_flag_get(c, "pb2") ? split_book : single_book, 5);

    // 17. Hardware sections, in this order.  Each builder joins the list at
    //     its place as it is written:
    //       pbx_info_derive_module_features   slot table and module features
    //       pbx_info_rebuild_hardware         S0 ports, ISDN devices, lines,
    //                                         phone ports, door I/O, keyboxes
    //       pbx_info_apply_slot_variants      variant bits back to the slots
    //       pbx_info_build_extension_map      extension flags and ports
    //       pbx_info_load_extension_names     names and number plan
    pbx_info_derive_module_features(pool);
    pbx_info_rebuild_hardware(pool);
    pbx_info_apply_slot_variants(pool);
    pbx_info_build_extension_map(pool);
    pbx_info_load_extension_names(pool);

    // 18, 19.
    if (c.extended)
        pbx_flag(c, "remote_cfg", 1);
    if (c.test_mode)
        pbx_flag(c, "ptmp_only", 0);
    // 20.
    mark_local_elements(c);
    // 21.
    pbx_info_reset_phone_rights(pool);
}

void pbx_info_rebuild_hardware(cfg_pool* pool) {
    // In this order, as the builders are written:
    //   pbx_info_build_s0_ports, pbx_info_build_isdn_devices,
    //   pbx_info_build_lines, pbx_info_build_phone_ports,
    //   pbx_info_build_door_io, pbx_info_build_keybox_map
    pbx_info_build_s0_ports(pool);
    pbx_info_build_isdn_devices(pool);
    pbx_info_build_lines(pool);
    pbx_info_build_phone_ports(pool);
    pbx_info_build_door_io(pool);
    pbx_info_build_keybox_map(pool);
}

void pbx_info_sync_pool_tables(cfg_pool* pool) {
    // In this order, as the writers are built:
    //   pbx_info_store_isdn_numbers, pbx_info_store_lines,
    //   pbx_info_store_phone_ports, pbx_info_store_door_relays,
    //   pbx_info_build_extension_map
    pbx_info_store_isdn_numbers(pool);
    pbx_info_store_lines(pool);
    pbx_info_store_phone_ports(pool);
    pbx_info_store_door_relays(pool);
    pbx_info_build_extension_map(pool);
    pbx_info_load_extension_names(pool);
}

// ---- element check

int pbx_info_check_element(cfg_pool* pool, const pbx_account* user, int mode, int module, int element, int index) {
    if (!user)
        return 0;
    if (mode == 0 && module == 51 && (element == 0 || element == 1))
        return 0;
    // Names beginning with "#" are the server's own internal senders; the
    // user manager does not let an account take such a name.
    if (pbx_account_is_admin(user) || pbx_account_name(user)[0] == '#')
        return 1;
    if (module == 50 && element >= 4 && element <= 6) {
        if (mode != 0)
            return 1;
        // Check-in and wake-up settings: only for the user's own extensions.
        // The index is the extension slot: from format 48 on its number comes
        // from the number plan, below it is slot + first extension number (11).
        const pbx_info_block* info = pbx_info_get(pool);
        const int first = info ? info->first_extension : 11;
        int number =
            first == 0 ? pbx_info_extension_number(pool, index) : (index >= 0 && index <= 124 ? index + first : 0);
        return number > 0 && pbx_account_has_right_int(user, "phone", number) ? 1 : 0;
    }
    if ((module == 1 && (element == 0 || element == 3)) || (module == 3 && element == 0) ||
        (module == 17 && element == 0) || (module == 68 && element == 0) || (module >= 55 && module <= 59))
        return 0;
    return mode == 0 ? 0 : 1;
}

// ---- block access

int pool_is_remote(const cfg_pool* pool) {
    return pool && pbx_variant().extended_edition && !pool->remote_number.starts_with('-') ? 1 : 0;
}

int pbx_info_pool_model_id(const cfg_pool* pool) {
    const pbx_info_block* info = pbx_info_get(pool);
    return info ? info->model_id : -1;
}

int pbx_info_pool_family_id(const cfg_pool* pool) {
    const pbx_info_block* info = pbx_info_get(pool);
    return info ? info->family_id : -1;
}

int pbx_info_pool_brand(const cfg_pool* pool) {
    const pbx_info_block* info = pbx_info_get(pool);
    return info ? info->brand : -1;
}

const char* pbx_info_pool_model_name(const cfg_pool* pool) {
    const pbx_info_block* info = pbx_info_get(pool);
    return info ? info->model_name : nullptr;
}

int pbx_info_first_extension(const cfg_pool* pool, int* count) {
    const pbx_info_block* info = pbx_info_get(pool);
    if (count)
        *count = info ? info->extension_count : 49;
    return info ? info->first_extension : 11;
}

int pbx_info_number_offset(const cfg_pool* pool) {
    const pbx_info_block* info = pbx_info_get(pool);
    return info ? info->number_offset : 0;
}

namespace {

// A slot or row argument, taken as a signed 16-bit value; -1 when it is
// out of range (after recording the fault) or when there is no block.
int slot_index(const cfg_pool* pool, int value, int line) {
    const int16_t i = static_cast<int16_t>(value);
    if (!pbx_info_get(pool))
        return -1;
    if (i < 0 || i >= PBX_SLOTS) {
        pbx_info_range_fault(const_cast<cfg_pool*>(pool), line);
        return -1;
    }
    return i;
}

}  // namespace

int pbx_info_slot_at(const cfg_pool* pool, int row) {
    const int r = slot_index(pool, row, __LINE__);
    return r < 0 ? 255 : pbx_info_get(pool)->row_slot[r];
}

int pbx_info_slot_flags(const cfg_pool* pool, int slot) {
    const int s = slot_index(pool, slot, __LINE__);
    return s < 0 ? 0 : pbx_info_get(pool)->slot_flags[s];
}

int pbx_info_slot_row_shown(const cfg_pool* pool, int row) {
    const int r = slot_index(pool, row, __LINE__);
    return r < 0 ? 0 : pbx_info_get(pool)->row_shown[r];
}

const uint16_t* pbx_info_slot_module_list(const cfg_pool* pool, int slot) {
    const int s = slot_index(pool, slot, __LINE__);
    return s < 0 ? nullptr : pbx_info_get(pool)->slot_module_lists[s];
}

const uint8_t* pbx_info_phonebook_layout(const cfg_pool* pool) {
    const pbx_info_block* info = pbx_info_get(pool);
    return info ? info->phonebook_layout : nullptr;
}

// ---- dictionaries

int pbx_feature(const cfg_pool* pool, const char* name) {
    return pool && name ? static_cast<int>(pool->features.get_int(name)) : 0;
}

int pbx_count(const cfg_pool* pool, const char* name) {
    return pool && name ? static_cast<int>(pool->counts.get_int(name)) : 0;
}

const char* pbx_count_text(const cfg_pool* pool, const char* name) {
    return pool && name ? pool->counts.get_or_empty(name) : "";
}
