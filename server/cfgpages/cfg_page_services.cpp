/*
 * Fills the record through which the PBX model calls back into the page code. The lambdas capture
 * nothing and work only on the pool and values passed to them, so the record can be copied and
 * kept freely.
 */
#include "server/cfgpages/cfg_page_services.h"

#include "server/cfgpages/cfg_binding.h"
#include "server/cfgpages/key_functions.h"
#include "server/cfgpages/pb2_records.h"

pbx_page_services cfg_page_services() {
    pbx_page_services s;
    s.key_row = [](const cfg_pool* pool, int type, int module, int index) {
        const key_func_desc d = key_func_descriptor(type, pool, module, index);
        pbx_key_row row;
        row.code = static_cast<uint8_t>(d.type);
        row.kind = d.kind;
        // The defaults are copied into the row, so it does not depend on the descriptor's array; a
        // null pointer leaves them empty.
        if (d.defaults)
            row.defaults.assign(d.defaults, d.defaults + d.default_count);
        return row;
    };
    s.key_assign = [](cfg_pool* pool, int type, int module, int element, int index) {
        // The service takes the pool first, key_func_assign the extension type's argument second:
        // the order differs from key_func_descriptor above.
        return key_func_assign(pool, type, module, element, index);
    };
    s.key_mps_index = key_mps_index;
    s.phonebook_store = [](cfg_pool* pool, int index, const std::string& name, const std::string& number, int kind,
                           int is_default) {
        pb2_name* rec = pb2_name_new(pool, index);
        pb2_name_set_text(rec, name.c_str());
        pb2_number* num = pb2_number_new(pool, index);
        pb2_number_set_text(num, number.c_str());
        pb2_number_set_kind(num, kind);
        pb2_number_set_default(num, is_default);
        pb2_name_add_number(rec, num);
        pb2_name_store(rec);
        pb2_name_free(rec);
    };
    s.lan_isdn_ports = [](cfg_pool* pool, int module, uint32_t mask) {
        cfg_binding_set_through(pool, module, CFG_LAN_ISDN_PORTS_ELEMENT, 0, 0, 0, 0, &mask, sizeof mask,
                                cfg_set_lan_isdn_ports);
    };
    return s;
}
