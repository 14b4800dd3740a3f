// Look-up of key-function rows and the key services the PBX model uses.
#include "server/cfgpages/key_functions.h"

#include <cstring>
#include <string_view>

#include "server/core/db_view.h"
#include "server/core/msg_log.h"
#include "server/pbxmodel/pbx_btntpl.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_phone_ports.h"
#include "server/pbxmodel/pbx_port_modes.h"
#include "server/pbxmodel/pbx_records.h"
#include "server/pbxmodel/pbx_texts.h"

namespace {

int pool_version(const cfg_pool* pool) { return pool ? pool->version : KEY_NO_POOL_VERSION; }

// The port that carries an extension (given in the old numbering), 255
// when none.
int extension_port(const cfg_pool* pool, int ext) {
    const pbx_info_block* info = pbx_info_get(pool);
    // A number of 0 or below stands for no extension and takes the same way out as a pool without
    // an info block.
    if (!info || ext <= 0)
        return 255;
    // Slots count from first_extension: if that is 60, extension 62 is read from slot 2, while 59
    // gives -1 and ends as 255.
    const int slot = ext - info->first_extension;
    return slot >= 0 && slot < PBX_EXTENSION_SLOTS ? info->extension_port[slot] : 255;
}

}  // namespace

key_func_desc key_func_lookup(int type, const cfg_pool* pool, uint32_t phone_bit) {
    const int version = pool_version(pool);
    // The scan stops at the row typed KEY_FUNC_END, so that row has to stay last. Where several
    // rows fit, the earlier one wins, which makes the table order matter.
    for (const key_func_desc* row = key_func_table; row->type != KEY_FUNC_END; ++row)
        if (static_cast<int>(row->type) == type && version >= row->first_version && version <= row->last_version &&
            (row->phone_types & phone_bit))
            return *row;
    return key_func_default_row;
}

uint32_t key_func_phone_bit(const cfg_pool* pool, int module, int index) {
    if (!pool)
        return KEY_PHONE_ALL;
    // A template key has no owning port, so this test must come before index is used as one.
    if (module > 100)
        return KEY_PHONE_TEMPLATE;
    int port = index;
    if (module == 48) {
        // For a keybox, index names the box and not a port, so the port is reached through the
        // extension the box belongs to.
        port = extension_port(pool, pbx_info_keybox_extension(pool, index));
        if (port == 255)
            return KEY_PHONE_TEMPLATE;
    }
    return pbx_info_phone_type_bit(pbx_info_phone_type(pool, port));
}

void key_func_descriptor(key_func_desc& out, int type, const cfg_pool* pool, int module, int index) {
    out = key_func_lookup(type, pool, key_func_phone_bit(pool, module, index));
}

key_func_desc key_func_descriptor(int type, const cfg_pool* pool, int module, int index) {
    key_func_desc d;
    key_func_descriptor(d, type, pool, module, index);
    return d;
}

int key_func_available(const cfg_pool* pool, const key_func_desc& row, uint32_t group_mask) {
    if (!(row.groups & group_mask))
        return 0;
    if (!row.condition)
        return 1;
    std::string_view list(row.condition);
    // The entries are alternatives: one that holds is enough. A condition that is empty but not
    // null skips the loop and gives 0, unlike null.
    while (!list.empty()) {
        const size_t comma = list.find(',');
        // The copy gives the entry a terminating NUL of its own, which c_str() needs; the view
        // only points into the longer list.
        const std::string entry(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        if (entry.empty())
            continue;
        if (entry[0] == '#' ? pbx_count(pool, entry.c_str() + 1) > 0 : pbx_feature(pool, entry.c_str()) == 1)
            return 1;
    }
    return 0;
}

cfg_data* key_func_assign(cfg_pool* pool, int type, int module, int element, int index, int* written) {
    if (written)
        *written = 0;
    // The key is found and written in p, which may differ from pool; the catalogue row is still
    // chosen by pool's version and phone type.
    cfg_pool* p = pbxbtntp_pool_for_module(pool, module);
    cfg_data* key = p ? cfgp_find(p, index, module, element) : nullptr;
    if (!key)
        return nullptr;
    const key_func_desc d = key_func_descriptor(type, pool, module, index);
    const bool template_pool = p == pbxbtntp_pool() && p != nullptr && module > 100;
    uint8_t data[256] = {};
    int length = 0;
    cfg_data* entry = nullptr;
    if (d.mps_kind && !template_pool) {
        int mps = -1;
        // The entry is reserved before the key is written because its index becomes the key's
        // second byte. Without an entry, data stays zero and the key is written as type 0.
        entry = pbx_info_create_mps(p, static_cast<int>(d.mps_kind), &mps);
        if (entry) {
            data[0] = static_cast<uint8_t>(d.type);
            data[1] = static_cast<uint8_t>(mps);
            const int n = d.default_count < 8 ? d.default_count : 8;
            if (n)
                std::memcpy(entry->data() + 2, d.defaults, static_cast<size_t>(n));
        } else {
            nv::msg_log_add(nv::dbvh_message_log(), 1, pbx_text("warning"), pbx_text("text_mps_table_full"), false);
        }
        length = 2;
    } else if (d.mps_kind) {
        data[0] = static_cast<uint8_t>(d.type);
        length = 2;
    } else {
        data[0] = static_cast<uint8_t>(d.type);
        // default_count is a single byte, so at most 255 defaults follow the type byte, which just
        // fills the 256 bytes of data.
        if (d.default_count)
            std::memcpy(data + 1, d.defaults, d.default_count);
        length = d.length + 1;
        // The length covers whatever was copied: a row with length 2 and 4 defaults gives 5 bytes,
        // not 3.
        if (length < 1 + d.default_count)
            length = 1 + d.default_count;
    }
    if (!cfgp_element_set_data(p, key, data, length, 0))
        return entry;
    cfgp_mark_changed(p, module, element, index);
    // Set only after the data was accepted. The returned entry cannot serve as this sign, since it
    // is also null for types without an MPS entry.
    if (written)
        *written = 1;
    return entry;
}

int key_mps_index(const cfg_pool* pool, int module, int element, int index) {
    // Templates never own MPS entries.
    if (!pool || module > 100)
        return -1;
    const cfg_data* key = cfgp_find(pool, index, module, element);
    if (!key || key->length < 2)
        return -1;
    // Whether a type keeps its parameters in the MPS table depends on the
    // format version only, so every phone type is asked: a key keeps its
    // entry also while its port's phone is not known.
    const key_func_desc d = key_func_lookup(key->data()[0], pool, KEY_PHONE_ALL);
    if (!d.mps_kind)
        return -1;
    // The index byte is read as signed, so 0x7F is 127 but 0xFF becomes -1 and is refused.
    const int mps = static_cast<int8_t>(key->data()[1]);
    return mps >= 0 && mps < pbx_count(pool, "#mps") ? mps : -1;
}
