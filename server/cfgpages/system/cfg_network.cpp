#include "server/cfgpages/system/cfg_network.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "server/cfgpages/cfg_page_body.h"
#include "server/cfgpages/cfg_page_frame.h"
#include "server/cfgpages/cfg_read_group.h"
#include "server/cfgpages/option_lists.h"
#include "server/cfgpages/telephony/cfg_keyed_list.h"
#include "server/cfgpages/telephony/cfg_service.h"
#include "server/core/lang_file.h"
#include "server/core/utilities.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_extensions.h"
#include "server/pbxmodel/pbx_hw_access.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_info_records.h"
#include "server/pbxmodel/pbx_lines.h"
#include "server/pbxmodel/pbx_port_modes.h"
#include "server/pbxmodel/pbx_slots.h"
#include "server/pbxmodel/pbx_texts.h"
#include "server/webui/button.h"
#include "server/webui/grid.h"
#include "server/webui/vtable.h"
#include "server/webui/web_form.h"

using namespace nv;

namespace {

constexpr uint8_t TYPE_TEXT = 1, TYPE_BYTE = 3, TYPE_WORD = 4;
constexpr int text_most = 61;

const cfg_data* element_of(const cfg_pool* pool, int module, int element, int index) {
    return cfgp_find(pool, index, module, element);
}

int setting_byte(const cfg_pool* pool, int module, int element, int index = 0) {
    const cfg_data* e = element_of(pool, module, element, index);
    return e && e->length > 1 ? e->data()[1] : 0;
}

std::string setting_text(const cfg_pool* pool, int module, int element, int index = 0) {
    const cfg_data* e = element_of(pool, module, element, index);
    if (!e || e->length <= 1)
        return {};
    const char* p = reinterpret_cast<const char*>(e->data()) + 1;
    return std::string(p, strnlen(p, e->length - 1));
}

int setting_word(const cfg_pool* pool, int module, int element, int index = 0) {
    const cfg_data* e = element_of(pool, module, element, index);
    return e && e->length >= 3 ? e->data()[1] | e->data()[2] << 8 : 0;
}

uint32_t setting_dword(const cfg_pool* pool, int module, int element, int index = 0) {
    const cfg_data* e = element_of(pool, module, element, index);
    if (!e || e->length < 5)
        return 0;
    const uint8_t* d = e->data() + 1;
    return d[0] | d[1] << 8 | d[2] << 16 | static_cast<uint32_t>(d[3]) << 24;
}

// Stores the type byte and value; an element changed from outside stays,
// and a missing one, which reads as empty or 0, is not made for an empty
// or 0 value.
int store(cfg_pool* pool, int module, int element, int index, const std::vector<uint8_t>& bytes) {
    const cfg_data* e = element_of(pool, module, element, index);
    if (e && (e->flags & CFG_OUTSIDE))
        return 0;
    if (!e && std::all_of(bytes.begin() + (bytes.empty() ? 0 : 1), bytes.end(), [](uint8_t b) { return b == 0; }))
        return 0;
    return cfgp_set_bytes(pool, module, element, index, bytes.data(), bytes.size(), 0);
}

int store_text(cfg_pool* pool, int module, int element, int index, const std::string& text, size_t most) {
    // The pool adds the terminating zero byte.
    std::vector<uint8_t> bytes{TYPE_TEXT};
    const std::string kept = text.substr(0, most);
    bytes.insert(bytes.end(), kept.begin(), kept.end());
    return store(pool, module, element, index, bytes);
}

int store_byte(cfg_pool* pool, int module, int element, int index, int v) {
    return store(pool, module, element, index, {TYPE_BYTE, static_cast<uint8_t>(v)});
}

int store_word(cfg_pool* pool, int module, int element, int index, int v) {
    return store(pool, module, element, index, {TYPE_WORD, static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
}

void put_text(void* out, const std::string& text) { *static_cast<bound_text*>(out) = text; }
void put_int(void* out, int v) { *static_cast<int*>(out) = v; }

int int_value(const void* value) { return value ? *static_cast<const int*>(value) : 0; }
const char* text_value(const void* value) { return value ? static_cast<const char*>(value) : ""; }

int module_code(const cfg_pool* pool, int slot) { return pbx_info_slot_module(pool, slot) & 0xFFFF; }

bool is_byte_element(int e) {
    switch (e) {
    case 7:
    case 20:
    case 24:
    case 28:
    case 29:
    case 33:
    case 56:
    case 57:
    case 60:
    case 62:
    case 63:
    case 64: return true;
    default: return false;
    }
}

bool is_not_here(int e) {
    if (e > 65 || (e >= 10 && e <= 18))
        return true;
    switch (e) {
    case 21:
    case 34:
    case 40:
    case 43:
    case 44:
    case 49:
    case 51:
    case 52:
    case 58:
    case 59: return true;
    default: return false;
    }
}

bool parse_ipv4(const std::string& text, uint32_t& host) {
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1)
        return false;
    host = ntohl(a.s_addr);
    return true;
}

std::string ipv4_text(uint32_t host) {
    in_addr a{};
    a.s_addr = htonl(host);
    char buffer[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, buffer, sizeof buffer);
    return buffer;
}

}  // namespace

void lan_setting_get(cfg_binding_sub* b, void* out, size_t) {
    if (!b || !out)
        return;
    const cfg_pool* pool = b->pool;
    const int m = b->module, e = b->element, i = b->index;
    if (e == 6) {
        const cfg_data* d = element_of(pool, m, e, i);
        put_text(out, d && d->length >= 7 ? hex_encode(d->data() + 1, 6) : std::string());
    } else if (is_byte_element(e)) {
        put_int(out, setting_byte(pool, m, e, i));
    } else if (e == 9) {
        const cfg_data* d = element_of(pool, m, e, i);
        int bits = 0;
        for (int k = 0; d && k < 4 && k + 1 < d->length; ++k)
            if (d->data()[k + 1] == 1)
                bits |= 1 << k;
        put_int(out, bits);
    } else if (e >= 25 && e <= 27) {
        put_text(out, std::to_string(setting_word(pool, m, e, i)));
    } else if (e == 30 || e == 31) {
        put_text(out, format_hm(static_cast<long>(setting_word(pool, m, e, i)) * 60));
    } else if (e == 39) {
        put_int(out, std::atoi(setting_text(pool, m, e, i).c_str()));
    } else if (e == 32 || e == 42 || e == 55) {
        const uint32_t status = setting_dword(pool, m, e, i);
        const char* prefix = b->sub == 1 ? "cfg_lan_cause_val"
                             : e == 32   ? "cfg_lan_status_wan_val"
                             : e == 42   ? "cfg_lan_status_sip_line_val"
                                         : "cfg_lan_status_sip_val";
        put_text(out, pbx_text(text_key_int(prefix, b->sub == 1 ? status >> 16 : status & 0xFFFF).c_str()));
    } else if (!is_not_here(e)) {
        put_text(out, setting_text(pool, m, e, i));
    }
}

int lan_setting_set(cfg_binding_sub* b, const void* value, size_t) {
    if (!b || !b->pool)
        return 0;
    cfg_pool* pool = b->pool;
    const int m = b->module, e = b->element, i = b->index;
    int stored = 0;
    if (e == 6)
        return 0;  // the MAC address is the module's
    if (is_not_here(e) || e == 1 || e == 32 || e == 42 || e == 55) {
        stored = store(pool, m, e, i, {0});
    } else if (e == 7) {
        const int v = int_value(value);
        stored = store_byte(pool, m, e, i, v);
        if (stored && v == 2 && module_code(pool, m - 55) == 176)
            store_text(pool, m, 2, 0, "192.168.106.100", text_most);
    } else if (e == 9) {
        const int v = int_value(value);
        std::vector<uint8_t> bytes{TYPE_WORD};
        for (int k = 0; k < 4; ++k)
            bytes.push_back(v & (1 << k) ? 1 : 2);
        stored = store(pool, m, e, i, bytes);
    } else if (e == 20) {
        const int old = setting_byte(pool, m, e, i), v = int_value(value);
        stored = store_byte(pool, m, e, i, v);
        if (stored && old != v) {
            // The module's ISDN device takes the new extension in place of the old.
            const pbx_info_block* info = pbx_info_get(pool);
            for (int k = 0; info && k < PBX_ISDN_DEVICES; ++k) {
                pbx_isdn_device_record* d = pbx_info_writable(pool, pbx_info_isdn_device(pool, k));
                if (!d || d->slot == 255)
                    break;
                if (d->slot + 55 != m)
                    continue;
                uint8_t* place = std::find(d->numbers, d->numbers + 80, static_cast<uint8_t>(old));
                if (place == d->numbers + 80 || old == 0)
                    place = std::find(d->numbers, d->numbers + 80, static_cast<uint8_t>(0));
                if (place != d->numbers + 80)
                    *place = static_cast<uint8_t>(v);
                break;
            }
            pbx_info_store_isdn_numbers(pool);
            pbx_info_build_extension_map(pool);
        }
    } else if (is_byte_element(e)) {
        const int v = int_value(value);
        const int old = setting_byte(pool, m, e, i);
        stored = store_byte(pool, m, e, i, v);
        if (stored && e == 64 && old != v)
            store_text(pool, m, 65, i, "", text_most);
    } else if (e >= 25 && e <= 27) {
        stored = store_word(pool, m, e, i, static_cast<int>(std::strtol(text_value(value), nullptr, 10)) & 0xFFFF);
    } else if (e == 30 || e == 31) {
        int hours = 0, minutes = 0;
        parse_hour_minute(text_value(value), hours, minutes);
        stored = store_word(pool, m, e, i, hours * 60 + minutes);
    } else if (e == 39) {
        if (std::atoi(setting_text(pool, m, e, i).c_str()) == int_value(value))
            return 0;
        stored = store_text(pool, m, e, i, std::to_string(int_value(value)), text_most);
    } else {
        stored = store_text(pool, m, e, i, text_value(value), text_most);
    }
    if (stored && (e == 2 || e == 3 || e == 7 || e == 8)) {
        if (e == 7)
            for (int k : {2, 3, 4})
                cfgp_mark_changed(pool, m, k, 0);
        if (pbx_feature(pool, "lan_on_pbx")) {
            lan_dhcp_range_fix(pool, 0, m, 8);
            lan_dhcp_range_fix(pool, 1, m, 8);
        }
    }
    return stored;
}

bool lan_ip_valid(const char* text) {
    uint32_t host = 0;
    return text && parse_ipv4(text, host);
}

std::string lan_ip_normalise(const std::string& typed) {
    in_addr a{};
    a.s_addr = inet_addr(typed.c_str());
    return inet_ntoa(a);
}

int lan_ip_setting_set(cfg_binding_sub* b, const void* value, size_t size) {
    if (!b || !b->pool)
        return 0;
    // The text is an address in dotted form (its kind refuses any other).
    const std::string typed = text_value(value);
    if (!lan_ip_valid(typed.c_str())) {
        cfg_value_refused("text_value_no_ip_kept", typed);
        return 0;
    }
    return lan_setting_set(b, typed.c_str(), size);
}

int lan_address_list_set(cfg_binding_sub* b, const void* value, size_t size) {
    if (!b || !b->pool)
        return 0;
    // Empty, or addresses in dotted form separated by blanks, "," or ";".
    const std::string typed = text_value(value);
    std::size_t at = 0;
    while (at < typed.size()) {
        const std::size_t end = typed.find_first_of(" ,;", at);
        const std::string part = typed.substr(at, end == std::string::npos ? std::string::npos : end - at);
        uint32_t host = 0;
        if (!part.empty() && !parse_ipv4(part, host)) {
            cfg_value_refused("text_value_no_ip_kept", typed);
            return 0;
        }
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return lan_setting_set(b, value, size);
}

bool wlan_key_filter(int encryption, const std::string& typed, std::string& out) {
    if (encryption == 3 || encryption == 4) {
        if (typed.size() < 8 || typed.size() > 63)
            return false;
        for (unsigned char c : typed)
            if (c < 0x20 || c > 0x7e)
                return false;
        out = typed;
        return true;
    }
    if (typed.size() < 14) {
        out = typed;
        return true;
    }
    // A key of hexadecimal digits (its kind refuses any other character).
    std::string hex;
    for (unsigned char c : typed) {
        if (!std::isxdigit(c))
            return false;
        hex += static_cast<char>(std::tolower(c));
    }
    out = hex;
    return true;
}

int wlan_key_set(cfg_binding_sub* b, const void* value, size_t size) {
    if (!b || !b->pool)
        return 0;
    std::string key;
    if (!wlan_key_filter(setting_byte(b->pool, b->module, 64, 0), text_value(value), key))
        return 0;  // the old key stays
    return lan_setting_set(b, key.c_str(), size);
}

uint32_t lan_dhcp_bound(uint32_t mask, uint32_t ip, uint32_t bound, bool first) {
    if (bound != ip && (bound & mask) == (ip & mask))
        return bound;
    return first ? ip + 1 : (ip | ~mask) - 1;
}

void lan_dhcp_range_fix(cfg_pool* pool, int index, int module, int element) {
    uint32_t ip = 0, mask = 0, bound = 0;
    if (!parse_ipv4(setting_text(pool, module, 2, 0), ip) || !parse_ipv4(setting_text(pool, module, 3, 0), mask))
        return;
    const bool known = parse_ipv4(setting_text(pool, module, element, index), bound);
    const uint32_t kept = lan_dhcp_bound(mask, ip, known ? bound : ip, index == 0);
    if (!known || kept != bound)
        store_text(pool, module, element, index, ipv4_text(kept), text_most);
}

// ---------------------------------------------------------------------------
// ISP dial-in

void isp_setting_get(cfg_binding_sub* b, void* out, size_t) {
    if (!b || !out)
        return;
    const int e = b->element;
    if (e == 13 || e == 14)
        put_int(out, setting_byte(b->pool, b->module, e, b->index));
    else if (e == 15) {
        const cfg_data* d = element_of(b->pool, b->module, e, b->index);
        put_text(out, d && d->length >= 3 ? std::to_string(setting_word(b->pool, b->module, e, b->index)) : "");
    } else if (e >= 10 && e <= 12)
        put_text(out, setting_text(b->pool, b->module, e, b->index));
}

int isp_setting_set(cfg_binding_sub* b, const void* value, size_t) {
    if (!b || !b->pool)
        return 0;
    const int e = b->element;
    if (e == 13 || e == 14)
        return store_byte(b->pool, b->module, e, b->index, int_value(value));
    if (e == 15)
        return store_word(b->pool, b->module, e, b->index,
                          static_cast<int>(std::strtol(text_value(value), nullptr, 10)) & 0xFFFF);
    if (e >= 10 && e <= 12)
        return store_text(b->pool, b->module, e, b->index, text_value(value), 63);
    return 0;
}

// ---------------------------------------------------------------------------
// Networked-PBX entries

namespace {

constexpr int acc_entries = 30, acc_length = 48;

// The whole list goes to the PBX: every entry at its full length, marked.
void acc_mark_all(cfg_pool* pool, int module, int element) {
    for (int k = 0; k < acc_entries; ++k)
        if (cfg_data* e = cfgp_ensure_len48(pool, module, element, k))
            e->flags = static_cast<uint8_t>((e->flags | CFG_CHANGED) & ~CFG_OUTSIDE);
}

}  // namespace

void lan_acc_entry_get(cfg_binding_sub* b, void* out, size_t size) {
    if (!b || !out)
        return;
    uint8_t d[acc_length] = {};
    cfgp_get_bytes(b->pool, b->module, b->element, b->index, d, sizeof d);
    switch (b->sub) {
    case 0:
        put_text(out,
                 std::string(reinterpret_cast<const char*>(d + 1), strnlen(reinterpret_cast<const char*>(d + 1), 41)));
        break;
    case 1: {
        // The port multi-select's bit bytes (an int for a plain caller).
        int bits = 0;
        for (int k = 0; k < 4; ++k)
            if (d[42 + k] == 3)
                bits |= 1 << k;
        if (size >= sizeof(int))
            put_int(out, bits);
        else if (size >= 1)
            *static_cast<uint8_t*>(out) = static_cast<uint8_t>(bits);
        break;
    }
    default: put_int(out, d[b->sub == 2 ? 46 : 47]); break;
    }
}

int lan_acc_entry_set(cfg_binding_sub* b, const void* value, size_t size) {
    if (!b || !b->pool)
        return 0;
    cfg_pool* pool = b->pool;
    uint8_t d[acc_length] = {}, before[acc_length] = {};
    cfgp_get_bytes(pool, b->module, b->element, b->index, d, sizeof d);
    std::memcpy(before, d, sizeof d);
    switch (b->sub) {
    case 0: {
        const std::string text = std::string(text_value(value)).substr(0, 40);
        std::memset(d + 1, 0, 41);
        std::memcpy(d + 1, text.data(), text.size());
        break;
    }
    case 1: {
        const int bits = size >= sizeof(int)  ? int_value(value)
                         : size >= 1 && value ? *static_cast<const uint8_t*>(value)
                                              : 0;
        for (int k = 0; k < 4; ++k)
            d[42 + k] = bits & (1 << k) ? 3 : 0;
        break;
    }
    default: d[b->sub == 2 ? 46 : 47] = static_cast<uint8_t>(int_value(value)); break;
    }
    if (std::memcmp(before, d, sizeof d) == 0)
        return 0;  // as stored (a missing entry stays missing)
    if (!cfgp_ensure_len48(pool, b->module, b->element, b->index))
        return 0;
    const int stored = cfgp_set_bytes(pool, b->module, b->element, b->index, d, sizeof d, 0);
    const cfg_data* now = cfgp_find(pool, b->index, b->module, b->element);
    if (now && (now->flags & (CFG_CHANGED | CFG_OUTSIDE)))
        acc_mark_all(pool, b->module, b->element);
    return stored;
}

int lan_s0_port_items(visual_multi_item* item, void* data, void* binding) {
    const cfg_pool* pool = cfg_binding_pool(binding);
    const int slot = static_cast<int>(reinterpret_cast<uintptr_t>(data) >> 24 & 0xFF);
    const int k = item->index + 1;
    if (k >= 4)
        return 0;
    item->index = k;
    char label[64];
    std::snprintf(label, sizeof label, "%s %i", pbx_text("text_s0_int"), k + 1);
    visual_multi_item_set_label(item, label);
    item->not_selectable = !pbx_info_has_s0_port(pool, slot, k, 34);
    return 1;
}

// ---------------------------------------------------------------------------
// Availability

namespace {

// Whether the page's slot table would hold a slot: the one LAN slot of a
// PBX with a single one, else a slot whose module supports the port type.
// A page without one is left out of the menu rather than shown empty.
bool slot_table_has_slot(const cfg_pool* pool, int port_type) {
    if (pbx_count(pool, "#max_lan_modules") == 1)
        return true;
    for (int r = 0, rows = pbx_hw_slot_count(pool); r < rows; ++r) {
        const int slot = pbx_info_slot_at(pool, r);
        if (slot != 255 && pbx_info_module_supports(module_code(pool, slot), port_type))
            return true;
    }
    return false;
}

}  // namespace

int page_network_lan_available(navigator_page* page) {
    const cfg_pool* pool = cfg_page_pool(page);
    return (pbx_count(pool, "#lan_modules") > 0 || pbx_feature(pool, "lan_on_pbx")) && slot_table_has_slot(pool, 3);
}

int page_network_wan_available(navigator_page* page) {
    const cfg_pool* pool = cfg_page_pool(page);
    return (pbx_count(pool, "#lan_dsl_modules") > 0 || pbx_count(pool, "#lan_isdn_dial_in_modules") > 0) &&
           slot_table_has_slot(pool, 2);
}

int page_network_sip_available(navigator_page* page) {
    const cfg_pool* pool = cfg_page_pool(page);
    return pbx_count(pool, "#lan_sip_modules") > 0 && pbx_info_port_count_all_slots(pool, 7) > 0 &&
           slot_table_has_slot(pool, 1);
}

int page_network_iop_available(navigator_page* page) {
    const cfg_pool* pool = cfg_page_pool(page);
    return pbx_feature(pool, "lan_with_modules") &&
           pbx_info_port_count_all_slots(pool, 3) + pbx_info_port_count_all_slots(pool, 2) > 0;
}

// ---------------------------------------------------------------------------
// Page body and slot table

namespace {

bool from_pbx(const cfg_pool* pool) { return pool && pool->origin_kind == ORIGIN_PBX; }

std::string module_text(int code) {
    char key[32];
    std::snprintf(key, sizeof key, "module_val_0x%.4x", code & 0xFFFF);
    return pbx_text(key);
}

// The read buttons of the modules with code 176 for the record group 0x4000.
void read_buttons(navigator_page* page, web_form* form, visual_container* content) {
    const cfg_pool* pool = cfg_page_pool(page);
    for (int r = 0, rows = pbx_hw_slot_count(pool); r < rows; ++r) {
        const int slot = pbx_info_slot_at(pool, r);
        if (slot == 255 || module_code(pool, slot) != 176)
            continue;
        visual_container_add(content, cfg_read_group_button_new(page, form, "text_update", 0x4000));
        visual_container_add(content, visual_line_breaks_new(form, 2));
    }
}

void slot_caption_rows(navigator_page* page, web_form* form, visual_table* table, int slot, int& previous,
                       visual_object* content) {
    const cfg_pool* pool = cfg_page_pool(page);
    if (slot != previous) {
        vtable_row* caption = visual_table_add_row(table, nullptr);
        visual_table_row_add_cell(caption, cfg_slot_header_add(page, form, nullptr, slot),
                                  cfg_slot_row_class(pool, slot), 120, 0, 2, 1);
        previous = slot;
    }
    vtable_row* row = visual_table_add_row(table, nullptr);
    const std::string type = module_text(module_code(pool, slot));
    visual_table_row_add_cell(row, cfg_unit_header_add(page, form, nullptr, -1, nullptr, type.c_str()), nullptr, -1, 0,
                              1, 1);
    visual_table_row_add_cell(row, content, "tabcell", -1, 0, 1, 1);
}

// The boxes of label rows: a label widget of class "text" in a cell of
// class "optiontext" before each field.
const cfg_box_style label_rows{.label_widget = "text"};

cfg_cell setting(int slot, int element, int index = 0) {
    return {.kind = CFG_CELL_EDIT,
            .module = 55 + slot,
            .element = element,
            .index = index,
            .set = lan_setting_set,
            .get = lan_setting_get};
}

// A status text of the module is up to 128 characters long; its field shows
// 60 of them, so that the page fits a window 1280 px wide.
constexpr int status_size = 60;

cfg_cell sized(cfg_cell c, int size, int max, const char* chars = nullptr, bool ajax = false) {
    c.size = size;
    c.max_length = max;
    c.chars = chars;
    c.ajax = ajax;
    return c;
}

cfg_cell flag(cfg_cell c, bool submit, int on = 1) {
    c.kind = CFG_CELL_CHECK;
    c.checked = on;
    c.unchecked = 0;
    c.submit = submit;
    return c;
}

cfg_cell keyed(cfg_cell c, const cfg_keyed_list& list, bool submit) {
    c.kind = CFG_CELL_SELECT;
    c.list = cfg_keyed_enum;
    c.list_data = cfg_keyed_data(list);
    c.submit = submit;
    return c;
}

// A setting kept in a 16-bit word, typed as a number.
cfg_cell word_setting(cfg_cell c) {
    c.value = {.kind = CFG_V_NUMBER, .max = 65535};
    return c;
}

cfg_cell shown_disabled(cfg_cell c) {
    c.disabled = true;
    return c;
}

// A label of the class with no text in a field's place.
cfg_cell empty_label(web_form* form, const char* label_class) {
    return {.make = [form, label_class](const cfg_row&) -> cfg_made {
        return visual_label_new(form, label_class, "", false);
    }};
}

visual_object* edit(navigator_page* page, web_form* form, cfg_cell c, int size, int max, const char* chars = nullptr,
                    bool ajax = false) {
    return cfg_cell_widget(page, form, sized(c, size, max, chars, ajax), c.index);
}

visual_object* check(navigator_page* page, web_form* form, cfg_cell c, bool submit, int on = 1) {
    return cfg_cell_widget(page, form, flag(c, submit, on), c.index);
}

visual_object* disabled(visual_object* w) {
    if (w)
        visual_set_enabled(w, false);
    return w;
}


}  // namespace

// The slot table stays code: it is a layout of the modules, not of fields (a
// caption row where the slot changes, then a row with the module's type and
// its own declared boxes and tables).
visual_object* network_slot_table(navigator_page* page, web_form* form, network_slot_fn slot_fn, int port_type) {
    const cfg_pool* pool = cfg_page_pool(page);
    if (pbx_count(pool, "#max_lan_modules") == 1)
        return slot_fn(page, form, pbx_count(pool, "first_lan_slot"));
    visual_table* table = visual_table_new(form, nullptr, page->name.c_str(), 0);
    if (!table)
        return nullptr;
    visual_table_set_width(table, -100);
    table->no_header = 1;
    int previous = -1;
    for (int r = 0, rows = pbx_hw_slot_count(pool); r < rows; ++r) {
        const int slot = pbx_info_slot_at(pool, r);
        if (slot == 255 || !pbx_info_module_supports(module_code(pool, slot), port_type))
            continue;
        if (visual_object* content = slot_fn(page, form, slot))
            slot_caption_rows(page, form, table, slot, previous, content);
    }
    return table;
}

int network_page_body(navigator_page* page, web_form* form, visual_container* content, network_slot_fn slot_fn,
                      int port_type) {
    const cfg_pool* pool = cfg_page_pool(page);
    visual_container_add(content, visual_line_breaks_new(form, 1));
    if (port_type == 3 && from_pbx(pool) && pbx_feature(pool, "update_nx720_cfg"))
        read_buttons(page, form, content);
    if (visual_object* table = network_slot_table(page, form, slot_fn, port_type))
        visual_container_add(content, table);
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}

// ---------------------------------------------------------------------------
// LAN page

namespace {

const cfg_keyed_list crypt_list{"cfg_wlan_crypt_val", 1, 4};

// The channels 1 to 13, and "-" for none while no channel is set.
int channel_enum(visual_item* item, void*, void*) {
    auto fill = [&](int v) {
        if (v == 0) {
            visual_item_set_label(item, "-");
            item->kind = ITEM_HIDDEN;
        } else {
            visual_item_format_label(item, "%i", v);
        }
    };
    if (item->counter == ITEM_LOOKUP) {
        if (item->value < 0 || item->value > 13)
            return 0;
        fill(item->value);
        return 1;
    }
    const int k = ++item->counter;
    if (k > 13)
        return 0;
    item->value = k;
    fill(k);
    return 1;
}
const cfg_keyed_list dhcp_list{"cfg_lan_dhcp_val", 0, 3};

// The gateway and DNS fields: addresses only.
cfg_cell address_list(int slot, int element) {
    cfg_cell c = setting(slot, element, 0);
    c.set = lan_address_list_set;
    return c;
}

// An address field: a text that is no address is refused.
cfg_cell address(int slot, int element, int index, int size) {
    cfg_cell c = setting(slot, element, index);
    c.set = lan_ip_setting_set;
    c = sized(c, size, 15, nullptr, true);
    c.value = {.kind = CFG_V_IPV4};
    return c;
}

}  // namespace

visual_object* network_lan_slot(navigator_page* page, web_form* form, int slot) {
    const cfg_pool* pool = cfg_page_pool(page);
    const int m = 55 + slot, code = module_code(pool, slot);
    const bool named = code == 176 || code == 2736;
    const int dhcp = setting_byte(pool, m, 7), wan_mode = pbx_info_lan_module_setting(pool, slot);
    visual_container* all = visual_container_new(form, nullptr, nullptr);

    std::vector<cfg_setting_row> lan;
    if (named)
        lan.push_back({"cfg_name", sized(setting(slot, 0), 20, 40)});
    cfg_cell ip = address(slot, 2, 0, 15);
    ip.disabled = code == 176 && dhcp != 0;
    lan.push_back({"cfg_lan_ip", ip});
    cfg_cell netmask = address(slot, 3, 0, 15);
    netmask.value = {.kind = CFG_V_NETMASK};
    lan.push_back({"cfg_lan_nm", netmask});
    const bool dhcp_client = code == 176 && dhcp == 1;
    if (wan_mode == 0 && !dhcp_client)
        lan.push_back({"cfg_lan_dgw", sized(address_list(slot, 4), 15, 40, nullptr, true)});
    if ((code == 176 || wan_mode == 0) && !dhcp_client)
        lan.push_back({"cfg_lan_dns", sized(address_list(slot, 5), 15, 40, nullptr, true)});
    if (named) {
        // The module's own address: shown as text, never a field to type in.
        const cfg_cell mac = sized(setting(slot, 6), 12, 12);
        lan.push_back({"cfg_lan_mac", {.make = [page, form, mac](const cfg_row&) -> cfg_made {
                           visual_object* w = cfg_cell_widget(page, form, mac, 0);
                           visual_lineedit_set_readonly(w);
                           return w;
                       }}});
    }
    cfg_settings_box_add(page, form, all, "group_lan", lan, label_rows);

    if (pbx_feature(pool, "wlan")) {
        std::vector<cfg_setting_row> wlan{{"cfg_wlan_active", flag(setting(slot, 60), true)}};
        if (setting_byte(pool, m, 60) != 0) {
            wlan.push_back({"cfg_wlan_ssid", sized(setting(slot, 61), 30, 60)});
            wlan.push_back({"cfg_wlan_bc_ssid", flag(setting(slot, 62), false)});
            cfg_cell channel = setting(slot, 63);
            channel.kind = CFG_CELL_SELECT;
            channel.list = channel_enum;
            wlan.push_back({"cfg_wlan_channel", channel});
            const int crypt = setting_byte(pool, m, 64);
            cfg_cell crypt_cell = keyed(setting(slot, 64), crypt_list, false);
            if (crypt > 1)
                crypt_cell.confirm = "cfg_wlan_crypt_conf";
            wlan.push_back({"cfg_wlan_crypt", crypt_cell});
            if (crypt >= 2) {
                // The key is a secret: a stored one shows as a placeholder.
                cfg_cell key = setting(slot, 65);
                key.set = wlan_key_set;
                key.secret = true;
                const bool wpa = crypt == 3 || crypt == 4;
                key = sized(key, wpa ? 40 : 30, wpa ? 63 : crypt == 2 ? 26 : -1, nullptr, true);
                key.value = {.kind = wpa ? CFG_V_WPA_KEY : CFG_V_WEP_KEY};
                wlan.push_back({wpa ? "cfg_wlan_key_wpa" : "cfg_wlan_key_wep", key});
            }
        }
        cfg_settings_box_add(page, form, all, "group_wlan", wlan, label_rows);
    }

    if (code == 176) {
        cfg_settings_box_add(page, form, all, "group_dhcp",
                             {{"cfg_lan_dhcp_mode", keyed(setting(slot, 7), dhcp_list, true)}}, label_rows);
    } else {
        std::vector<cfg_setting_row> server{
            {"cfg_lan_enable_dhcp_server", flag(setting(slot, 7), true, code == 60736 ? 1 : 2)},
            {nullptr, empty_label(form, nullptr)}};
        if (dhcp != 0) {
            server.push_back({"cfg_dhcp_start", address(slot, 8, 0, 15)});
            server.push_back({"cfg_dhcp_end", address(slot, 8, 1, 15)});
        }
        cfg_settings_box_add(page, form, all, "group_dhcp_server", server, label_rows);
    }
    return all;
}

static int page_network_lan_body(navigator_page* page, web_form* form, visual_container* content) {
    return network_page_body(page, form, content, network_lan_slot, 3);
}

// ---------------------------------------------------------------------------
// WAN page

namespace {

const cfg_keyed_list dial_mode_list{"cfg_dsl_dial_mode_val", 0, 1};
constexpr const char* login_chars = "0123456789 abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ@-_:#.,!?*+#/|><";

cfg_cell isp(int slot, int element) {
    return {.kind = CFG_CELL_EDIT,
            .module = 55 + slot,
            .element = element,
            .index = 0,
            .set = isp_setting_set,
            .get = isp_setting_get};
}

// A column with no cell: its header stands over nothing.
bool no_cell(const cfg_row&) { return true; }

visual_object* network_isp_slot(navigator_page* page, web_form* form, int slot) {
    visual_container* all = visual_container_new(form, nullptr, nullptr);
    auto field = [slot](const char* header, int element, int size, int max, cfg_value value = {}) {
        cfg_cell c = isp(slot, element);
        c.header = header;
        c.size = size;
        c.max_length = max;
        c.value = value;
        c.cell_class = "tabcell";
        return c;
    };
    auto flag = [&](const char* header, int element) {
        cfg_cell c = field(header, element, 0, -1);
        c.kind = CFG_CELL_CHECK;
        return c;
    };
    cfg_cell secret = field("cfg_lan_isp_pwd", 12, 12, 24);
    secret.secret = secret.password = true;
    const cfg_table_decl dial_in{
        .name = nullptr,
        .repeat = {},
        .cells = {field("cfg_lan_isp_number", 10, 12, 24, {.kind = CFG_V_DIAL}),
                  field("cfg_lan_isp_name", 11, 41, 58),
                  secret,
                  flag("cfg_lan_isp_active", 13),
                  flag("cfg_lan_isp_cb", 14),
                  field("cfg_lan_isp_to", 15, 5, 10, {.kind = CFG_V_NUMBER, .max = 65535, .none = true}),
                  {.header = "", .ends_row = no_cell}}};
    visual_container_add(all, cfg_titled_table_add(page, form, pbx_text("cfg_og_lan_isp"), dial_in));
    cfg_cell extension = setting(slot, 20);
    extension.header = "cfg_lan_extno";
    extension.kind = CFG_CELL_EXT_SELECT;
    extension.ext_mask = 0x8000;
    extension.ext_options = EXT_SEL_NONE_0;
    extension.ajax = true;
    visual_container_add(all, cfg_table_add(page, form, {.name = nullptr, .repeat = {}, .cells = {extension}}));
    return all;
}

visual_object* network_dsl_slot(navigator_page* page, web_form* form, int slot) {
    const cfg_pool* pool = cfg_page_pool(page);
    const int m = 55 + slot;
    visual_container* all = visual_container_new(form, nullptr, nullptr);
    visual_container* head = visual_container_new(form, nullptr, nullptr);
    visual_container_add(head, check(page, form, setting(slot, 33), true));
    visual_container_add(head, visual_label_new(form, "text", pbx_text("cfg_dsl_enabled"), false));
    visual_container_add(all, head);
    if (setting_byte(pool, m, 33) == 0)
        return all;
    std::vector<cfg_setting_row> wan;
    if (setting_byte(pool, m, 28) == 0) {
        wan.push_back({"cfg_dsl_login", empty_label(form, "textb")});
        wan.push_back({"cfg_lan_isp_name", sized(setting(slot, 22), 30, 60, login_chars)});
        cfg_cell secret = sized(setting(slot, 23), 30, 60, login_chars, true);
        secret.secret = secret.password = true;
        wan.push_back({"cfg_lan_isp_pwd", secret});
        wan.push_back({"cfg_dsl_dial_mode", keyed(setting(slot, 29), dial_mode_list, true)});
        if (setting_byte(pool, m, 29) == 1)
            wan.push_back({"cfg_dsl_to", sized(setting(slot, 30), 10, 10, "0123456789:")});
    }
    // The box is shown (empty) when the module logs in by itself.
    cfg_settings_box_add(page, form, all, "group_wan", wan,
                         {.label_widget = label_rows.label_widget, .empty_shown = true});
    cfg_settings_box_add(page, form, all, "group_adsl",
                         {{"cfg_adsl_vpi", word_setting(sized(setting(slot, 25), 10, 10))},
                          {"cfg_adsl_vci", word_setting(sized(setting(slot, 26), 10, 10, nullptr, true))}},
                         label_rows);
    cfg_settings_box_add(page, form, all, "group_status",
                         {{nullptr, shown_disabled(sized(setting(slot, 32), status_size, 128))},
                          {"cfg_wan_ip", shown_disabled(sized(setting(slot, 2, 1), 15, 15))}},
                         label_rows);
    return all;
}

visual_object* network_wan_slot(navigator_page* page, web_form* form, int slot) {
    return module_code(cfg_page_pool(page), slot) == 176 ? network_isp_slot(page, form, slot)
                                                         : network_dsl_slot(page, form, slot);
}

}  // namespace

static int page_network_wan_body(navigator_page* page, web_form* form, visual_container* content) {
    return network_page_body(page, form, content, network_wan_slot, 2);
}

// ---------------------------------------------------------------------------
// SIP page

namespace {

visual_object* network_sip_slot(navigator_page* page, web_form* form, int slot) {
    const cfg_pool* pool = cfg_page_pool(page);
    if (pbx_info_slot_port_count(pool, slot, 7) <= 0)
        return nullptr;
    const bool on = setting_byte(pool, 55 + slot, 56) != 0;
    visual_container* all = visual_container_new(form, nullptr, nullptr);
    visual_container* head = visual_container_new(form, nullptr, nullptr);
    visual_container_add(head, check(page, form, setting(slot, 56), true));
    visual_container_add(head, visual_label_new(form, "text", pbx_text("cfg_sip_active"), false));
    visual_container_add(all, head);
    // A row per account, and below each (while the module is on) a row of
    // its two status texts, each under two headers. The fields' sizes keep
    // the six columns within a window 1280 px wide.
    constexpr uint32_t status_row = 1;
    const auto is_status = [](const cfg_row& r) { return r.flags == status_row; };
    auto account = [&](const char* header, int element, int size, bool ajax = false) {
        cfg_cell c = setting(slot, element, CFG_ROW_INDEX);
        c.header = header;
        c.size = size;
        c.max_length = 60;
        c.ajax = ajax;
        c.disabled = !on;
        c.cell_class = "tabcell";
        c.ends_row = is_status;
        return c;
    };
    // The first two columns hold the status texts on a status row.
    auto or_status = [&](cfg_cell c, int sub) {
        c.ends_row = nullptr;
        c.make = [page, form, slot, sub, c, is_status](const cfg_row& r) -> cfg_made {
            if (!is_status(r))
                return cfg_cell_widget(page, form, c, r.index);
            cfg_cell text = setting(slot, 42, r.index);
            text.sub = sub;
            // Under the two columns it spans.
            text.size = 30;
            text.max_length = 128;
            text.disabled = true;
            cfg_made m(cfg_cell_widget(page, form, text, r.index));
            m.no_class = true;
            m.span = 2;
            return m;
        };
        return c;
    };
    cfg_cell secret = account("cfg_sip_pwd", 37, 10);
    secret.secret = secret.password = true;
    std::vector<cfg_row> rows;
    for (int i = 0, n = pbx_count(pool, "#sip_accounts"); i < n; ++i) {
        rows.push_back({.index = i});
        if (on)
            rows.push_back({.index = i, .flags = status_row});
    }
    // The registrar and STUN lists offer no suggestions: any host name is typed.
    const cfg_table_decl accounts{
        .name = nullptr,
        .repeat = {},
        .cells = {or_status(account("cfg_number", 35, 14), 0), or_status(account("cfg_sip_gw", 38, 18, true), 1),
                  account("cfg_sip_stun", 50, 18, true), account("cfg_sip_user", 36, 14), secret,
                  account("cfg_sip_auth_name", 41, 14)},
        .rows = rows};
    visual_container* box = cfg_titled_table_add(page, form, pbx_text("group_sip_accounts"), accounts);
    visual_container_add(all, box);
    cfg_cell compress = flag(setting(slot, 39), false);
    compress.disabled = !on;
    cfg_settings_box_add(page, form, all, "cfg_sip_compress", {{"cfg_sip_compress", compress}}, label_rows);
    cfg_settings_box_add(page, form, all, "group_status",
                         {{nullptr, shown_disabled(sized(setting(slot, 55), status_size, 128))}}, label_rows);
    return all;
}

}  // namespace

static int page_network_sip_body(navigator_page* page, web_form* form, visual_container* content) {
    return network_page_body(page, form, content, network_sip_slot, 1);
}

void page_network_sip_apply_before(navigator_page* page) {
    cfg_pool* pool = cfg_page_pool(page);
    if (!pool)
        return;
    const int first = pbx_count(pool, "first_lan_slot");
    for (int slot = first, end = first + pbx_count(pool, "#max_lan_modules"); slot < end; ++slot)
        pbx_info_assign_sip_lines(pool, slot);
    pbx_info_store_lines(pool);
}

// ---------------------------------------------------------------------------
// Networked-PBX page

namespace {

// The packed value of an entry button: module, element, index, operation.
void* entry_value(int module, int element, int index, int operation) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(
        (static_cast<uint32_t>(module) << 24) | (element & 0xff) << 16 | (index & 0xff) << 8 | (operation & 0xff)));
}

void lan_acc_entry_add_remove(navigator* nav, void* packed) {
    cfg_pool* pool = cfg_nav_pool(nav);
    const auto v = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(packed));
    const int module = v >> 24, element = (v >> 16) & 0xff, index = (v >> 8) & 0xff, operation = v & 0xff;
    if (!pool || cfgp_ensure_len48(pool, module, element, index) == nullptr)
        return;
    uint8_t d[acc_length] = {};
    if (operation == 1) {
        cfgp_get_bytes(pool, module, element, index, d, sizeof d);
        std::memset(d + 1, 0, 41);
        d[1] = '?';
    }
    cfgp_set_bytes(pool, module, element, index, d, sizeof d, 0);
    cfgp_mark_changed(pool, module, element, index);
    acc_mark_all(pool, module, element);
}

cfg_cell entry(int slot, int element, int index, int sub) {
    return {.kind = CFG_CELL_EDIT,
            .module = 55 + slot,
            .element = element,
            .index = index,
            .set = lan_acc_entry_set,
            .get = lan_acc_entry_get,
            .sub = sub};
}

bool entry_used(const cfg_pool* pool, int module, int element, int index) {
    uint8_t d[2] = {};
    cfgp_get_bytes(pool, module, element, index, d, sizeof d);
    return d[1] != 0;
}

visual_object* access_tab(navigator_page* page, web_form* form, int slot) {
    const cfg_pool* pool = cfg_page_pool(page);
    const int m = 55 + slot, code = module_code(pool, slot);
    visual_container* all = visual_container_new(form, nullptr, nullptr);
    if (code == 2736) {
        visual_object* on = check(page, form, setting(slot, 57, 0), true);
        if (on)
            visual_checkbox_set_label(on, pbx_text("cfg_iop_server_active"), 1);
        visual_container_add(all, on);
    }
    visual_container_add(all, visual_line_breaks_new(form, 1));
    // A row per used entry, and (while an entry is free) a last row with
    // the add button under all four headers; the page view has no buttons.
    constexpr uint32_t add_row = 1;
    const auto is_add = [](const cfg_row& r) { return r.flags == add_row; };
    const bool print = form->print_mode != 0;
    for (int element : {16, 17}) {
        std::vector<cfg_row> rows;
        int free_entry = -1;
        for (int i = 0; i < acc_entries; ++i) {
            if (entry_used(pool, m, element, i))
                rows.push_back({.index = i});
            else if (free_entry < 0)
                free_entry = i;
        }
        if (free_entry >= 0 && !print)
            rows.push_back({.index = free_entry, .flags = add_row});
        cfg_cell address = entry(slot, element, CFG_ROW_INDEX, 0);
        address.header = "cfg_lan_acc_ip";
        address.size = 20;
        address.max_length = 40;
        address.make = [page, form, m, element, address, is_add](const cfg_row& r) -> cfg_made {
            if (!is_add(r))
                return cfg_cell_widget(page, form, address, r.index);
            const std::string name = "lan_acc_add_" + std::to_string(m) + "_" + std::to_string(element);
            cfg_made made(visual_button_new(form, {.class_style = "pushbtn",
                                                   .kind = 1,
                                                   .text = pbx_text("text_add_entry"),
                                                   .image = "/images/new_off.gif",
                                                   .name = name.c_str(),
                                                   .click = lan_acc_entry_add_remove,
                                                   .user = entry_value(m, element, r.index, 1)}));
            made.span = 4;
            return made;
        };
        cfg_cell ports = entry(slot, element, CFG_ROW_INDEX, 1);
        ports.header = "cfg_lan_acc_access";
        ports.kind = CFG_CELL_MULTI;
        ports.multi = lan_s0_port_items;
        ports.list_data = reinterpret_cast<void*>(static_cast<uintptr_t>(slot) << 24);
        ports.items = 4;
        ports.ajax = true;
        ports.ends_row = is_add;
        cfg_cell active = entry(slot, element, CFG_ROW_INDEX, 2);
        active.header = "text_active";
        active.kind = CFG_CELL_CHECK;
        active.disabled = true;
        cfg_cell remove{.header = "",
                        .ends_row = [print](const cfg_row&) { return print; },
                        .make = [form, m, element](const cfg_row& r) -> cfg_made {
                            const std::string name = "lan_acc_del_" + std::to_string(m) + "_" +
                                                     std::to_string(element) + "_" + std::to_string(r.index);
                            return visual_button_new(form, {.class_style = "flatbtn",
                                                            .image = "/images/delete_sm_off.gif",
                                                            .hover_image = pbx_text("text_remove_cross"),
                                                            .name = name.c_str(),
                                                            .click = lan_acc_entry_add_remove,
                                                            .user = entry_value(m, element, r.index, 0)});
                        }};
        const cfg_table_decl entries{
            .name = nullptr, .repeat = {}, .cells = {address, ports, active, remove}, .rows = rows};
        visual_container_add(
            all,
            cfg_titled_table_add(page, form, pbx_text(text_key_hex2("cfg_lan_acc_grp_val", element).c_str()), entries));
    }
    return all;
}

// The client entry of a port: only that port marked.  Called when a row's
// field is stored, never by a page view.
int client_entry_set(cfg_binding_sub* b, const void* value, size_t size) {
    const int stored = lan_acc_entry_set(b, value, size);
    if (!stored)
        return 0;
    const int port = b->param1;
    uint8_t d[acc_length] = {};
    cfgp_get_bytes(b->pool, b->module, b->element, b->index, d, sizeof d);
    bool differ = false;
    for (int k = 0; k < 4; ++k) {
        const uint8_t want = k == port ? 3 : 0;
        differ |= d[42 + k] != want;
        d[42 + k] = want;
    }
    if (differ && cfgp_set_bytes(b->pool, b->module, b->element, b->index, d, sizeof d, 0)) {
        acc_mark_all(b->pool, b->module, b->element);
        return 1;
    }
    return stored;
}

visual_object* sub_pbx_tab(navigator_page* page, web_form* form, int slot) {
    const cfg_pool* pool = cfg_page_pool(page);
    const int code = module_code(pool, slot);
    visual_container* all = visual_container_new(form, nullptr, nullptr);
    bool on = true;
    if (code == 2736) {
        visual_object* client = check(page, form, setting(slot, 57, 1), true);
        if (client)
            visual_checkbox_set_label(client, pbx_text("cfg_iop_client_active"), 1);
        visual_container_add(all, client);
        on = setting_byte(pool, 55 + slot, 57, 1) != 0;
    }
    visual_container_add(all, visual_line_breaks_new(form, 1));
    // A row per S0 port that can take a client; its entry is the next one
    // of the list, and its port is marked in it.
    std::vector<cfg_row> rows;
    for (int k = 0, j = 0; k < 4; ++k)
        if (pbx_info_has_s0_port(pool, slot, k, 33))
            rows.push_back({.index = j++, .port = k});
    auto client_entry = [&](const char* header, int sub, int size = 0) {
        cfg_cell c = entry(slot, 18, CFG_ROW_INDEX, sub);
        c.header = header;
        c.size = size;
        c.max_length = 40;
        c.set = client_entry_set;
        c.disabled = !on;
        return c;
    };
    cfg_cell master = client_entry("cfg_og_lan_master_pbx_ip", 0, 20);
    cfg_cell compress = client_entry("cfg_lan_compress", 3);
    compress.kind = CFG_CELL_CHECK;
    for (cfg_cell* c : {&master, &compress})
        c->make = [page, form, c = *c](const cfg_row& r) mutable -> cfg_made {
            c.param1 = r.port;
            return cfg_cell_widget(page, form, c, r.index);
        };
    cfg_cell name = setting(slot, 19, 0);
    name.header = "cfg_lan_port_name";
    name.size = name.max_length = 20;
    name.by_port = true;
    name.index = CFG_ROW_INDEX;
    name.disabled = !on;
    cfg_cell active = client_entry("text_active", 2);
    active.kind = CFG_CELL_CHECK;
    active.set = lan_acc_entry_set;
    active.disabled = true;
    cfg_cell port{.header = "", .make = [form](const cfg_row& r) -> cfg_made {
                      char label[96];
                      std::snprintf(label, sizeof label, pbx_text("cfg_lan_port_nr"), r.port + 1);
                      return visual_label_new(form, "text@white-space: nowrap", label, false);
                  }};
    const std::string table_name = "sub_pbx_" + std::to_string(slot);
    visual_object* table = cfg_table_add(page, form,
                                         {.name = table_name.c_str(),
                                          .repeat = {},
                                          .cells = {port, name, master, compress, active},
                                          .rows = rows,
                                          .width = -1});
    visual_container_add(all, table);
    return all;
}

}  // namespace

static int page_network_iop_body(navigator_page* page, web_form* form, visual_container* content) {
    const cfg_pool* pool = cfg_page_pool(page);
    if (from_pbx(pool) && pbx_feature(pool, "update_nx720_cfg"))
        read_buttons(page, form, content);
    visual_table* table = visual_table_new(form, nullptr, page->name.c_str(), 0);
    if (!table)
        return 0;
    visual_table_set_width(table, -100);
    table->no_header = 1;
    int previous = -1;
    for (int r = 0, rows = pbx_hw_slot_count(pool); r < rows; ++r) {
        const int slot = pbx_info_slot_at(pool, r);
        if (slot == 255)
            continue;
        const int code = module_code(pool, slot);
        const bool access = pbx_info_slot_port_count(pool, slot, 3) > 0,
                   client = pbx_info_slot_port_count(pool, slot, 2) > 0;
        if ((code != 176 && code != 2736) || (!access && !client))
            continue;
        // A tab for the access lists and one for the clients, each a
        // column of the one row; the tabs are shown in print too.
        std::vector<cfg_tab> tab_list;
        std::vector<cfg_cell> parts;
        if (access) {
            tab_list.push_back({"cfg_og_lan_access", 0});
            parts.push_back({.header = "", .tab = 0, .make = [page, form, slot](const cfg_row&) -> cfg_made {
                                 return access_tab(page, form, slot);
                             }});
        }
        if (client) {
            tab_list.push_back({"cfg_og_lan_sub_pbx", 1});
            parts.push_back({.header = "", .tab = 1, .make = [page, form, slot](const cfg_row&) -> cfg_made {
                                 return sub_pbx_tab(page, form, slot);
                             }});
        }
        const std::string name = "lan_options_" + std::to_string(slot), variable = "vtcg_" + name;
        visual_object* tabs = cfg_table_add(page, form,
                                            {.name = name.c_str(),
                                             .repeat = {},
                                             .cells = parts,
                                             .tabs = tab_list,
                                             .tab_variable = variable.c_str(),
                                             .tab_default = access ? 0 : 1,
                                             .no_header = true,
                                             .width = -1,
                                             .tabs_in_print = true});
        slot_caption_rows(page, form, table, slot, previous, tabs);
    }
    visual_container_add(content, table);
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}

// ---------------------------------------------------------------------------
// LAN module service page

void lan_module_service_enable(navigator* nav, void*) { pbx_action_start(nav, 64, 0, 0); }

// The LAN module's service page stays code: per module a pane grid of two
// read-only addresses under the slot's caption, and the action button.
static int page_profi_service_lan_module_body(navigator_page* page, web_form* form, visual_container* content) {
    const cfg_pool* pool = cfg_page_pool(page);
    if (!form->print_mode && from_pbx(pool)) {
        visual_container_add(content, cfg_read_group_button_new(page, form, "text_update", 0x4000));
        visual_container_add(content, visual_line_breaks_new(form, 2));
    }
    visual_table* table = visual_table_new(form, nullptr, "service_lan_module", 0);
    visual_table_set_width(table, -100);
    table->no_header = 1;
    int previous = -1;
    for (int r = 0, rows = pbx_hw_slot_count(pool); r < rows; ++r) {
        const int slot = pbx_info_slot_at(pool, r);
        if (slot == 255 || !pbx_info_module_supports(module_code(pool, slot), 2))
            continue;
        visual_grid* panes = visual_grid_new(form, "panes", -100, nullptr);
        grid_row* wan = visual_grid_add_row(panes);
        visual_grid_add_cell(panes, wan, -1, -1, 1, 1, 0,
                             visual_label_new(form, "textb", pbx_text("cfg_wan_ip"), false), nullptr);
        visual_grid_add_cell(panes, wan, -1, -1, 1, 1, 0, disabled(edit(page, form, setting(slot, 2, 1), 15, 15)),
                             nullptr);
        // Element 1 index 1 once: the PBX gives one further address.
        grid_row* further = visual_grid_add_row(panes);
        visual_grid_add_cell(panes, further, -1, -1, 1, 1, 0, visual_label_new(form, "text", "", false), nullptr);
        visual_grid_add_cell(panes, further, -1, -1, 1, 1, 0, disabled(edit(page, form, setting(slot, 1, 1), 15, 15)),
                             nullptr);
        slot_caption_rows(page, form, table, slot, previous, panes);
    }
    visual_container_add(content, table);
    visual_container_add(content, action_button(page, form, "text_enable_lm_service", "lan_module_service",
                                                lan_module_service_enable, nullptr));
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}

constinit const cfg_page_hooks page_network_wan{.body = page_network_wan_body, .available = page_network_wan_available};
constinit const cfg_page_hooks page_network_lan{.body = page_network_lan_body, .available = page_network_lan_available};
constinit const cfg_page_hooks page_network_sip{.body = page_network_sip_body,
                                                .before_apply = page_network_sip_apply_before,
                                                .available = page_network_sip_available};
constinit const cfg_page_hooks page_network_iop{.body = page_network_iop_body,
                                                .title = "page_profi_network_iop",
                                                .info = "info_profi_network_iop",
                                                .before_apply = page_hook_rebuild_ext_map,
                                                .available = page_network_iop_available};
constinit const cfg_page_hooks page_profi_service_lan_module{
    .body = page_profi_service_lan_module_body, .print_kind = 0, .available = page_network_lan_available};
