/*
 * Translates between the typed setting elements of LAN modules in the configuration pool and the
 * values that page widgets bind to, and decides which network pages are offered. Widgets read
 * through the get adapters and write through the set adapters, which pick a format by element
 * number and end in store(). The address, address-list and key setters check the typed text first
 * and then hand it to lan_setting_set, which also updates dependent settings such as the DHCP
 * range and the ISDN device numbers. Networked-PBX entries bypass store() and are edited as whole
 * fixed-length records.
 */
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
#include "server/cfgpages/system/cfg_network_common.h"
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
using namespace netcfg;

namespace {

constexpr uint8_t TYPE_TEXT = 1, TYPE_BYTE = 3, TYPE_WORD = 4;
constexpr int text_most = 61;

// cfgp_find takes the index first, while the helpers here take module, element, index; this
// wrapper keeps that swap in one place. The result is null for a missing element.
const cfg_data* element_of(const cfg_pool* pool, int module, int element, int index) {
    return cfgp_find(pool, index, module, element);
}

// Skips the type byte and stops at the first zero byte or the end of the element, so a text
// without a terminator is still read within its length. A missing element and one holding just the
// type byte both read as empty.
std::string setting_text(const cfg_pool* pool, int module, int element, int index = 0) {
    const cfg_data* e = element_of(pool, module, element, index);
    if (!e || e->length <= 1)
        return {};
    const char* p = reinterpret_cast<const char*>(e->data()) + 1;
    return std::string(p, strnlen(p, e->length - 1));
}

// The value follows the type byte, low byte first: 04 2C 01 reads as 0x012C = 300. A missing or
// too short element reads as 0.
int setting_word(const cfg_pool* pool, int module, int element, int index = 0) {
    const cfg_data* e = element_of(pool, module, element, index);
    return e && e->length >= 3 ? e->data()[1] | e->data()[2] << 8 : 0;
}

// Four bytes after the type byte, lowest first. The top byte is cast before its shift because
// shifting it as a signed int could reach the sign bit.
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
    // The type byte is left out of the test, so {3, 0} counts as a zero value and creates nothing.
    // A value with no bytes after the type, such as an empty text, counts as zero too.
    if (!e && std::all_of(bytes.begin() + (bytes.empty() ? 0 : 1), bytes.end(), [](uint8_t b) { return b == 0; }))
        return 0;
    return cfgp_set_bytes(pool, module, element, index, bytes.data(), bytes.size(), 0);
}

// The limit counts bytes without the type byte; a longer text is cut, not refused.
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

// Low byte first, the order setting_word reads: 300 becomes 04 2C 01.
int store_word(cfg_pool* pool, int module, int element, int index, int v) {
    return store(pool, module, element, index, {TYPE_WORD, static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
}

// The binding decides what out points to: a bound_text for put_text, an int for put_int. A getter
// must pick the one its widget was bound with, as nothing here checks it.
void put_text(void* out, const std::string& text) { *static_cast<bound_text*>(out) = text; }
void put_int(void* out, int v) { *static_cast<int*>(out) = v; }

int int_value(const void* value) { return value ? *static_cast<const int*>(value) : 0; }
const char* text_value(const void* value) { return value ? static_cast<const char*>(value) : ""; }


// Elements held as one number behind the type byte. The get and set adapters both branch on this
// list, so an element added here changes its widget value from text to int in both directions.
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

// Elements these adapters do not serve: the getter leaves out untouched and the setter ignores the
// value and blanks the element. Elements 10 to 15 fall in this range because they belong to
// isp_setting_get and isp_setting_set, so binding them to the general adapters would erase them.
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

// Accepts just the full four-part dotted form, so an empty text fails. The result is in host byte
// order, which lets lan_dhcp_bound mask it and add 1 to it; on failure host keeps its old value.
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

namespace netcfg {

// 0 stands both for a stored zero and for a missing element, so callers cannot tell the two apart.
int setting_byte(const cfg_pool* pool, int module, int element, int index) {
    const cfg_data* e = element_of(pool, module, element, index);
    return e && e->length > 1 ? e->data()[1] : 0;
}

int module_code(const cfg_pool* pool, int slot) { return pbx_info_slot_module(pool, slot) & 0xFFFF; }

}  // namespace netcfg

// The order of the branches matters: elements with a special format are picked out first, and
// whatever remains and is not excluded by is_not_here is read as text. A new non-text element
// therefore needs its own branch here and a matching one in lan_setting_set.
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
        // Four flag bytes follow the type byte, and a byte of 1 sets the matching bit: 04 01 02 01
        // 02 gives bits 0 and 2, so 5. Missing bytes read as off.
        const cfg_data* d = element_of(pool, m, e, i);
        int bits = 0;
        for (int k = 0; d && k < 4 && k + 1 < d->length; ++k)
            if (d->data()[k + 1] == 1)
                bits |= 1 << k;
        put_int(out, bits);
    } else if (e >= 25 && e <= 27) {
        put_text(out, std::to_string(setting_word(pool, m, e, i)));
    } else if (e == 30 || e == 31) {
        // The word holds minutes and format_hm is given seconds: 450 is passed on as 27000, which
        // is 7:30.
        put_text(out, format_hm(static_cast<long>(setting_word(pool, m, e, i)) * 60));
    } else if (e == 39) {
        // This element is kept as decimal text although its widget works with an int; the setter
        // converts back.
        put_int(out, std::atoi(setting_text(pool, m, e, i).c_str()));
    } else if (e == 32 || e == 42 || e == 55) {
        // One 32-bit value carries two codes: the low word is the status and the high word the
        // cause, chosen by sub 1. For 0x00100002 the cause is 16 and the status 2, and each is
        // looked up under its own text prefix.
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

// Stores by element number first and then runs the follow-up changes, which depend on a nonzero
// store result. A return of 0 means that nothing was stored, as for a null binding, an element
// changed from outside or a zero value for a missing element.
int lan_setting_set(cfg_binding_sub* b, const void* value, size_t) {
    if (!b || !b->pool)
        return 0;
    cfg_pool* pool = b->pool;
    const int m = b->module, e = b->element, i = b->index;
    int stored = 0;
    if (e == 6)
        return 0;  // the MAC address is the module's
    // The value passed in is ignored: an existing element shrinks to a single zero byte and a
    // missing one stays missing. This covers the status elements, which the getter only displays.
    if (is_not_here(e) || e == 1 || e == 32 || e == 42 || e == 55) {
        stored = store(pool, m, e, i, {0});
    } else if (e == 7) {
        const int v = int_value(value);
        stored = store_byte(pool, m, e, i, v);
        // Modules are numbered 55 + slot, so m - 55 is the slot. On a module with code 176,
        // choosing 2 also puts a fixed address into element 2; the DHCP follow-up below then works
        // with that new address.
        if (stored && v == 2 && module_code(pool, m - 55) == 176)
            store_text(pool, m, 2, 0, "192.168.106.100", text_most);
    } else if (e == 9) {
        const int v = int_value(value);
        std::vector<uint8_t> bytes{TYPE_WORD};
        // Off is written as 2, not 0, so even a value of 0 has nonzero bytes and store() creates a
        // missing element for it. Value 5 gives 04 01 02 01 02.
        for (int k = 0; k < 4; ++k)
            bytes.push_back(v & (1 << k) ? 1 : 2);
        stored = store(pool, m, e, i, bytes);
    } else if (e == 20) {
        // The old number must be read before the store, since it is what the search in the device
        // record below looks for.
        const int old = setting_byte(pool, m, e, i), v = int_value(value);
        stored = store_byte(pool, m, e, i, v);
        if (stored && old != v) {
            // The module's ISDN device takes the new extension in place of the old.
            const pbx_info_block* info = pbx_info_get(pool);
            for (int k = 0; info && k < PBX_ISDN_DEVICES; ++k) {
                // The records are searched up to the first one with slot 255, which ends the list,
                // and only the first record of this module's slot is changed.
                pbx_isdn_device_record* d = pbx_info_writable(pool, pbx_info_isdn_device(pool, k));
                if (!d || d->slot == 255)
                    break;
                if (d->slot + 55 != m)
                    continue;
                // The new number overwrites the old one in place. If there was no old number or it
                // is not listed, the first zero byte, a free place, is taken; with all 80 places
                // used and the old number absent, the list stays as it is.
                uint8_t* place = std::find(d->numbers, d->numbers + 80, static_cast<uint8_t>(old));
                if (place == d->numbers + 80 || old == 0)
                    place = std::find(d->numbers, d->numbers + 80, static_cast<uint8_t>(0));
                if (place != d->numbers + 80)
                    *place = static_cast<uint8_t>(v);
                break;
            }
            // The changed records are stored before the extension map is rebuilt. Both calls run
            // even when no device record matched.
            pbx_info_store_isdn_numbers(pool);
            pbx_info_build_extension_map(pool);
        }
    } else if (is_byte_element(e)) {
        const int v = int_value(value);
        const int old = setting_byte(pool, m, e, i);
        stored = store_byte(pool, m, e, i, v);
        // A different encryption empties element 65, because a key accepted under one encryption
        // need not fit the rules of another. Storing the same encryption again leaves it alone.
        if (stored && e == 64 && old != v)
            store_text(pool, m, 65, i, "", text_most);
    } else if (e >= 25 && e <= 27) {
        // A text that does not start with a number is stored as 0, and just the low 16 bits are
        // kept.
        stored = store_word(pool, m, e, i, static_cast<int>(std::strtol(text_value(value), nullptr, 10)) & 0xFFFF);
    } else if (e == 30 || e == 31) {
        int hours = 0, minutes = 0;
        parse_hour_minute(text_value(value), hours, minutes);
        // Kept as minutes of the day: 7:30 becomes 7 * 60 + 30 = 450, which the getter turns back.
        stored = store_word(pool, m, e, i, hours * 60 + minutes);
    } else if (e == 39) {
        // Compared as numbers, so a stored text that differs only in its spelling, such as "05"
        // against 5, is not rewritten. A missing element equals 0 here.
        if (std::atoi(setting_text(pool, m, e, i).c_str()) == int_value(value))
            return 0;
        stored = store_text(pool, m, e, i, std::to_string(int_value(value)), text_most);
    } else {
        stored = store_text(pool, m, e, i, text_value(value), text_most);
    }
    // The address, the mask, element 7 and the range itself all bear on whether the DHCP bounds
    // fit, so both bounds are checked again after each of them. The check writes through
    // store_text and not through this setter, so it does not call itself again.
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

// Unlike the address-list setter, this one refuses an empty text as well, since it is no address.
// A refusal is reported to the user and leaves the stored address unchanged.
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

// Encryptions 3 and 4 take the passphrase rules; each other value takes the rules for short or
// hexadecimal keys.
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
    // The length alone decides: a key of 10 hexadecimal digits is below 14 and keeps its case and
    // any characters, while one of 26 must consist of hexadecimal digits and is lowered.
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
    // The rules follow the encryption already in the pool. When both change together, element 64
    // has to be stored first: the key would otherwise be judged by the old encryption and then
    // emptied by the change.
    if (!wlan_key_filter(setting_byte(b->pool, b->module, 64, 0), text_value(value), key))
        return 0;  // the old key stays
    return lan_setting_set(b, key.c_str(), size);
}

uint32_t lan_dhcp_bound(uint32_t mask, uint32_t ip, uint32_t bound, bool first) {
    if (bound != ip && (bound & mask) == (ip & mask))
        return bound;
    return first ? ip + 1 : (ip | ~mask) - 1;
}

// Does nothing until both the address (element 2) and the mask (element 3) parse, as there is no
// network to compare with before that.
void lan_dhcp_range_fix(cfg_pool* pool, int index, int module, int element) {
    uint32_t ip = 0, mask = 0, bound = 0;
    if (!parse_ipv4(setting_text(pool, module, 2, 0), ip) || !parse_ipv4(setting_text(pool, module, 3, 0), mask))
        return;
    const bool known = parse_ipv4(setting_text(pool, module, element, index), bound);
    // An unreadable bound is replaced by the module's own address, which lan_dhcp_bound refuses to
    // keep, so a fresh bound is sure to come out. A readable bound that fits is not written again.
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
        // A missing element shows as blank here, whereas the word settings in lan_setting_get show
        // it as "0".
        const cfg_data* d = element_of(b->pool, b->module, e, b->index);
        put_text(out, d && d->length >= 3 ? std::to_string(setting_word(b->pool, b->module, e, b->index)) : "");
    } else if (e >= 10 && e <= 12)
        put_text(out, setting_text(b->pool, b->module, e, b->index));
}

// Other elements are ignored with 0. The texts may hold 63 bytes here, against text_most for the
// general settings.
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

namespace netcfg {

// The whole list goes to the PBX: every entry at its full length, marked.
void acc_mark_all(cfg_pool* pool, int module, int element) {
    for (int k = 0; k < acc_entries; ++k)
        if (cfg_data* e = cfgp_ensure_len48(pool, module, element, k))
            e->flags = static_cast<uint8_t>((e->flags | CFG_CHANGED) & ~CFG_OUTSIDE);
}

}  // namespace netcfg

void lan_acc_entry_get(cfg_binding_sub* b, void* out, size_t size) {
    if (!b || !out)
        return;
    // The record is zeroed first, so a missing entry reads as an empty address with no ports and
    // both flags off. Its layout is the text in bytes 1 to 41, the four ports in 42 to 45 and the
    // two flags in 46 and 47.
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
        // The size tells which kind of caller this is; writing a full int into a smaller buffer
        // would overrun it.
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
    // The whole record is read, one field is changed and the record is written back, so the fields
    // of the other subs survive.
    cfgp_get_bytes(pool, b->module, b->element, b->index, d, sizeof d);
    std::memcpy(before, d, sizeof d);
    switch (b->sub) {
    case 0: {
        // At most 40 bytes are copied into the cleared 41, which leaves a terminating zero and no
        // remains of a longer old text.
        const std::string text = std::string(text_value(value)).substr(0, 40);
        std::memset(d + 1, 0, 41);
        std::memcpy(d + 1, text.data(), text.size());
        break;
    }
    case 1: {
        const int bits = size >= sizeof(int)  ? int_value(value)
                         : size >= 1 && value ? *static_cast<const uint8_t*>(value)
                                              : 0;
        // A port that is on is stored as 3, the value the getter tests for: bits 5 gives 3, 0, 3,
        // 0.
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
    // The entry is looked up again after the store, and its flags decide whether the complete list
    // has to be marked for the PBX.
    const cfg_data* now = cfgp_find(pool, b->index, b->module, b->element);
    if (now && (now->flags & (CFG_CHANGED | CFG_OUTSIDE)))
        acc_mark_all(pool, b->module, b->element);
    return stored;
}

// Steps to the next item: an index of -1 yields port 0, and the return is 0 once the four ports
// are through. Data of 0x03000000 means slot 3, and labels count from 1.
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
    // These tests must match those of network_slot_table, or a page could be offered with an empty
    // table. With a single LAN slot that function shows it without asking for the port type, so
    // neither does this one.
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

// Needs a port of type 7 in some slot as well as a slot for the table, which is built for port
// type 1.
int page_network_sip_available(navigator_page* page) {
    const cfg_pool* pool = cfg_page_pool(page);
    return pbx_count(pool, "#lan_sip_modules") > 0 && pbx_info_port_count_all_slots(pool, 7) > 0 &&
           slot_table_has_slot(pool, 1);
}

// Counts the ports of types 3 and 2 over all slots and, unlike the other pages, does not ask for a
// slot in the slot table.
int page_network_iop_available(navigator_page* page) {
    const cfg_pool* pool = cfg_page_pool(page);
    return pbx_feature(pool, "lan_with_modules") &&
           pbx_info_port_count_all_slots(pool, 3) + pbx_info_port_count_all_slots(pool, 2) > 0;
}
