// Editing programmable keys: the labels and colours in a key's extra data,
// the adapters that connect key editor widgets to key elements, copying and
// exchanging keys with their MPS entries, the display text of a key and
// the option lists of key functions and key groups.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "server/cfgpages/cfg_binding.h"
#include "server/cfgpages/key_functions.h"
#include "server/cfgpages/option_lists.h"
#include "server/cfgpages/vio_types.h"
#include "server/core/db_view.h"
#include "server/core/msg_log.h"
#include "server/core/safe_string.h"
#include "server/core/text_log.h"
#include "server/core/users.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_accounts.h"
#include "server/pbxmodel/pbx_extension_numbers.h"
#include "server/pbxmodel/pbx_btntpl.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_phone_ports.h"
#include "server/pbxmodel/pbx_records.h"
#include "server/pbxmodel/pbx_text.h"
#include "server/pbxmodel/pbx_texts.h"
#include "server/webui/binding.h"
#include "server/webui/combo.h"

namespace {

// Scratch size for one key's bytes in cfgid_key_set_func. The longest layout written there is kind
// 6 with 45 bytes, so a longer layout must still fit in 64. Longer stored data is cut when it is
// loaded.
constexpr int key_buffer = 64;
// Bytes 4 to 19 hold the name and bytes 20 to 43 the 24 number characters; one zero byte follows,
// so 20 + 24 + 1 = 45.
constexpr int kind6_length = 45;
// Here 20 + 16 + 1 = 37. key_label_text also uses this as the least length at which it reads a
// kind 6 key.
constexpr int kind6_short_length = 37;  // pools whose number field holds 16 characters
// Stored in the byte after the type when nothing is selected. The option lists offer the same
// value under the label "-".
constexpr uint8_t none_value = 0xF2;
// Stands for all extensions or lines, so it must be tested before the parameter is used as an
// index.
constexpr int all_value = 100;

const std::string default_fg = "000000";
const std::string default_bg = "ffffff";

// Accepts exactly six hex digits without a leading '#', in upper or lower case. Both label parsing
// and the colours from user settings depend on this check.
bool is_colour(const std::string& s) {
    if (s.size() != 6)
        return false;
    // isxdigit is undefined for negative values, which a plain char above 0x7F can be, hence the
    // cast.
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// Builds a text key, for example "cfg_key_val" and 164 give "cfg_key_val_164". The number comes
// from the catalogue row, so one key type can have different texts in different pool versions:
// type 0x40 uses 64 up to version 54 and 164 from 55 on.
std::string numbered(const char* stem, int number) { return std::string(stem) + "_" + std::to_string(number); }

std::string short_label(const key_func_desc& d) { return pbx_text(numbered("cfg_key_label", d.text_number).c_str()); }

// Module 3, element 0, index 5 give "3_0_5".
std::string ignore_label_value(int module, int element, int index) {
    return std::to_string(module) + "_" + std::to_string(element) + "_" + std::to_string(index);
}

// The page state has one "ignore_label" value per pool, so a later call for another key in that
// pool replaces the earlier one.
void set_ignore_label(cfg_pool* pool, int module, int element, int index) {
    if (cfg_pool* p = pbxbtntp_pool_for_module(pool, module))
        p->page_state.set("ignore_label", ignore_label_value(module, element, index));
}

// Module numbers can belong to another pool than the one passed in, so the owning pool is resolved
// first. Note the argument order: cfgp_find takes the index before module and element, while the
// helpers here take it last.
cfg_data* find_key(cfg_pool* pool, int module, int element, int index) {
    cfg_pool* p = pbxbtntp_pool_for_module(pool, module);
    return p ? cfgp_find(p, index, module, element) : nullptr;
}
const cfg_data* find_key(const cfg_pool* pool, int module, int element, int index) {
    const cfg_pool* p = pbxbtntp_pool_for_module(pool, module);
    return p ? cfgp_find(p, index, module, element) : nullptr;
}

// Unlike cfgp_find, cfgp_mark_changed takes module, element, index in that order.
void mark_key(cfg_pool* pool, int module, int element, int index) {
    if (cfg_pool* p = pbxbtntp_pool_for_module(pool, module))
        cfgp_mark_changed(p, module, element, index);
}

// The MPS entry's bytes of a key, or null.
uint8_t* key_mps_entry(cfg_pool* pool, int module, int element, int index) {
    // A negative index means that the key has no entry; 0 is a valid entry. The record is taken
    // from the pool passed in, not from the one that owns the key's module.
    const int mps = key_mps_index(pool, module, element, index);
    return mps < 0 ? nullptr : pbx_info_mps_record(pool, mps);
}

// The text in the MPS entry bytes 2..9 (at most 7 characters).
std::string mps_text(const uint8_t* entry) {
    std::string s;
    // Reads bytes 2 to 8 and stops at the first zero, so a text of full length needs no
    // terminator. The setter clears bytes 2 to 9 and writes at most 7 characters, which leaves
    // byte 9 zero.
    for (int i = 2; i < 9 && entry[i]; ++i)
        s += static_cast<char>(entry[i]);
    return s;
}

// The number field of kind 6 by the row's field size: (offset, characters).
int kind6_number_chars(const key_func_desc& d) { return d.field_size == 17 ? 16 : 24; }
// A field size of 17 means 16 characters plus a zero and 37 bytes in all. Other sizes, such as 25
// and 62 in the catalogue, take the 24 character layout with 45 bytes.
int kind6_length_of(const key_func_desc& d) { return d.field_size == 17 ? kind6_short_length : kind6_length; }

// Stops at the field's end, the data's end or the first zero, whichever comes first. With length
// 36, offset 20 and 16 characters it can read bytes 20 to 35 and nothing beyond.
std::string text_field(const uint8_t* data, int length, int offset, int chars) {
    std::string s;
    for (int i = offset; i < offset + chars && i < length && data[i]; ++i)
        s += static_cast<char>(data[i]);
    return s;
}

// The binding passes an untyped pointer, so the caller must know that it leads to an
// nv::bound_text. The getter calls this for kinds 6 and 26; the other kinds write an int through
// the same pointer.
void put_text(void* out, std::string text) { *static_cast<nv::bound_text*>(out) = std::move(text); }

// Declared early because key_label_text uses both before their definitions further down.
std::string pbx_field_latin1(const cfg_pool* pool, int module, int element, int index, int offset);
std::string vio_label(const cfg_pool* pool, int item);

// The first byte of an element, 0 when it is missing or empty.
int pbx_hw_byte_of(const cfg_pool* pool, int module, int element, int index) {
    // The result does not tell a missing element from one whose first byte is 0.
    const cfg_data* e = cfgp_find(pool, index, module, element);
    return e && e->length ? e->data()[0] : 0;
}

// The key function kinds whose value is the key's byte after its type, as
// typed and as stored.
bool byte_param_kind(int kind) {
    // Kinds that pack or convert their value (8, 12, 14, 15) or keep it elsewhere (6, 26, 27) have
    // their own cases in the getter and setter. A kind in neither place yields no value when read
    // and is refused when written, so a new plain byte kind must be added here.
    switch (kind) {
    case 2:
    case 9:
    case 13:
    case 16:
    case 17:
    case 18:
    case 19:
    case 22:
    case 24:
    case 25:
    case 28:
    case 29: return true;
    default: return false;
    }
}

}  // namespace

// Any level other than 0 adds one full level, so level 2 gives the same number as level 1. With 4
// keys per row and 30 per level, row 2, column 1, level 1 is 8 + 1 + 30 = 39.
int key_number(int row, int column, int level, int keys_per_level, int keys_per_row) {
    return row * keys_per_row + column + (level ? keys_per_level : 0);
}

// The extra data is "label<tab>foreground<tab>background". Each part is checked alone, and a
// missing or invalid part leaves the default of key_label in place without affecting the others.
key_label key_label_parse(const char* extra, int length) {
    key_label l;
    if (!extra || length <= 0)
        return l;
    // strnlen limits the read to the stored length, so the data need not end in a zero.
    std::string text(extra, strnlen(extra, static_cast<size_t>(length)));
    const size_t t1 = text.find('\t');
    std::string label = text.substr(0, t1);
    // An overlong label is dropped as a whole here, whereas key_label_write cuts it to
    // KEY_LABEL_MAX.
    if (label.size() <= KEY_LABEL_MAX)
        l.text = label;
    if (t1 == std::string::npos)
        return l;
    const size_t t2 = text.find('\t', t1 + 1);
    // In "Bob\tff0000\t00ff00" the tabs are at 3 and 10, so the foreground has 10 - 3 - 1 = 6
    // characters. Without a second tab the rest of the text is the foreground.
    std::string fg = text.substr(t1 + 1, t2 == std::string::npos ? std::string::npos : t2 - t1 - 1);
    if (is_colour(fg))
        l.fg = fg;
    if (t2 != std::string::npos) {
        // Takes everything after the second tab, so a further tab makes the colour check fail and
        // the default background stays.
        std::string bg = text.substr(t2 + 1);
        if (is_colour(bg))
            l.bg = bg;
    }
    return l;
}

// A missing key gives the same result as a key without extra data: the defaults of key_label.
key_label key_label_read(const cfg_pool* pool, int module, int element, int index) {
    const cfg_data* k = find_key(pool, module, element, index);
    if (!k)
        return {};
    return key_label_parse(reinterpret_cast<const char*>(k->extra), k->extra_length);
}

// Stores the label in the form that key_label_parse reads, where a tab ends a part. Returns 0 when
// the pool is missing, the key cannot be created or it is flagged CFG_OUTSIDE. With mark false the
// change is not marked here, which suits a caller that does its own marking.
int key_label_write(cfg_pool* pool, int module, int element, int index, const key_label& label, bool mark) {
    cfg_pool* p = pbxbtntp_pool_for_module(pool, module);
    if (!p)
        return 0;
    cfg_data* k = cfgp_find(p, index, module, element);
    // A label can be set before the key has a function: the element is then created with one zero
    // byte, that is, type 0.
    if (!k) {
        const uint8_t zero = 0;
        k = cfgp_element_new(p, index, module, element, 1, &zero, 0);
        if (!k)
            return 0;
        cfgp_put_element(p, k);
    }
    if (k->flags & CFG_OUTSIDE)
        return 0;
    char text[KEY_LABEL_SIZE];
    std::snprintf(text, sizeof text, "%s\t%s\t%s", label.text.substr(0, KEY_LABEL_MAX).c_str(), label.fg.c_str(),
                  label.bg.c_str());
    // The stored length includes the terminating zero, hence the + 1.
    cfgp_element_set_extra(p, k, text, static_cast<int>(std::strlen(text)) + 1);
    if (mark)
        cfgp_mark_changed(p, module, element, index);
    return 1;
}

// Returns 1 when an entry was found and released. A key without an entry gives 0, which callers
// here ignore, so it can be called before any change of function.
int key_mps_release(cfg_pool* pool, int module, int element, int index) {
    if (!pool || module > 100)
        return 0;
    const int mps = key_mps_index(pool, module, element, index);
    return mps >= 0 && pbx_info_release_mps(pool, mps) ? 1 : 0;
}

// The first three numbers are module, element and index of the source, the last three those of the
// destination. Both keys must exist and hold more than one byte; copying a key onto itself is
// refused, because the release below would take away its own entry.
int key_copy(cfg_pool* pool, int sm, int se, int si, int dm, int de, int di) {
    cfg_pool* sp = pbxbtntp_pool_for_module(pool, sm);
    cfg_pool* dp = pbxbtntp_pool_for_module(pool, dm);
    if (!sp || !dp || (sp == dp && sm == dm && se == de && si == di))
        return 0;
    const cfg_data* src = cfgp_find(sp, si, sm, se);
    cfg_data* dst = cfgp_find(dp, di, dm, de);
    if (!src || !dst || src->length <= 1 || dst->length <= 1)
        return 0;
    // Must come before the copy, while the destination still holds the type and bytes that belong
    // to its old entry.
    key_mps_release(pool, dm, de, di);
    const key_func_desc d = key_func_descriptor(src->data()[0], pool, sm, si);
    // The source entry's payload, read before the destination changes.
    uint8_t payload[8] = {};
    bool has_entry = false;
    // Kinds without an MPS entry skip the lookup. Bytes 2 to 9 are saved by value, so later
    // changes to the records cannot affect them.
    if (const uint8_t* e = d.mps_kind ? key_mps_entry(pool, sm, se, si) : nullptr) {
        std::memcpy(payload, e + 2, sizeof payload);
        has_entry = true;
    }
    // This also copies the source's parameter byte. For MPS kinds that byte must not stay, so the
    // two branches below replace it.
    cfgp_element_copy_data(dp, dst, src);
    if (d.mps_kind && dm < 100) {
        // A key in the main pool never shares an entry: it gets its own,
        // with the source's payload when the source had one.
        if (cfg_data* entry = key_func_assign(pool, static_cast<int>(d.type), dm, de, di)) {
            // Without a source entry the new one keeps what key_func_assign put there.
            if (has_entry)
                std::memcpy(entry->data() + 2, payload, sizeof payload);
        }
    } else if (d.mps_kind && dst->length >= 2) {
        dst->data()[1] = 0;  // a template names the type only
    }
    mark_key(pool, dm, de, di);
    return 1;
}

// Swaps the data of two keys that both hold more than one byte. Both pools are resolved first,
// since the two modules may belong to different ones.
int key_exchange(cfg_pool* pool, int am, int ae, int ai, int bm, int be, int bi) {
    cfg_pool* ap = pbxbtntp_pool_for_module(pool, am);
    cfg_pool* bp = pbxbtntp_pool_for_module(pool, bm);
    cfg_data* a = ap ? cfgp_find(ap, ai, am, ae) : nullptr;
    cfg_data* b = bp ? cfgp_find(bp, bi, bm, be) : nullptr;
    if (!a || !b || a->length <= 1 || b->length <= 1)
        return 0;
    // Within one pool the keys can trade their bytes directly. Across pools the swap is refused if
    // either key's function uses an MPS entry, because the bytes would then arrive in a pool
    // without the entry that goes with them.
    if (ap != bp) {
        const bool mps = key_func_lookup(a->data()[0], pool, KEY_PHONE_TEMPLATE).mps_kind ||
                         key_func_lookup(b->data()[0], pool, KEY_PHONE_TEMPLATE).mps_kind;
        if (mps) {
            // Unlike the other refusals, this one is reported to the user, since both keys are
            // valid by themselves.
            nv::msg_log_add(nv::dbvh_message_log(), 1, pbx_text("warning"), pbx_text("text_mps_cannot_exchange"),
                            false);
            return 0;
        }
    }
    // The temporary keeps the first key's data while the second overwrites it; the order of these
    // three copies matters.
    cfg_data temp;
    cfgp_element_copy_data(ap, &temp, a);
    cfgp_element_copy_data(ap, a, b);
    cfgp_element_copy_data(bp, b, &temp);
    cfgp_mark_changed(ap, am, ae, ai);
    cfgp_mark_changed(bp, bm, be, bi);
    return 1;
}

// The full name of a function, from "cfg_key_val_N"; short_label uses "cfg_key_label_N" instead.
std::string key_func_name(const key_func_desc& d) { return pbx_text(numbered("cfg_key_val", d.text_number).c_str()); }

// Appends to out a text derived from the key's function and parameter, not the user's own label in
// the extra data. Where nothing can be shown, out stays as it was. with_label puts the short
// function label in front for the kinds that support it.
void key_label_text(const cfg_pool* pool, int module, int element, int index, bool with_label, std::string& out) {
    const cfg_data* k = find_key(pool, module, element, index);
    if (!k || k->length < 1)
        return;
    const uint8_t* data = k->data();
    const key_func_desc d = key_func_descriptor(data[0], pool, module, index);
    // -1 marks a key that has the type byte alone, so 0 remains usable as a parameter. The cases
    // below test for it before using the value.
    const int param = k->length >= 2 ? data[1] : -1;
    nv::safe_string s;
    switch (d.kind) {
    case 2:
    case 16:
    case 17:
    case 18:
    case 19:
    case 22: {
        if (with_label) {
            std::string text;
            // Type 0x05 with an extension set shows the extension alone; without one it falls back
            // to its short label so that the text is not empty.
            if (!(d.type == 0x05 && param >= 0 && param != none_value))
                text = short_label(d);
            if (param >= 0 && param != none_value) {
                if (!text.empty())
                    text += ' ';
                if (param == all_value)
                    text += pbx_text("text_all");
                else {
                    pbx_text_extension(pool, param, s, 0);
                    text += s.str();
                }
            }
            out += text;
        } else if (param == all_value) {
            out += pbx_text("text_all");
        } else if (param >= 0 && param != none_value) {
            pbx_text_extension(pool, param, s, 1);
            out += s.str();
        }
        return;
    }
    case 6:
        if (k->length >= kind6_short_length) {
            // The name is stored in the PBX character set and must be converted; the number at
            // byte 20 is used as it is. The number is shown when the name is empty.
            const std::string name = pbx_text_to_latin1_str(text_field(data, k->length, 4, 16));
            out += name.empty() ? text_field(data, k->length, 20, kind6_number_chars(d)) : name;
        }
        return;
    case 26: {
        const int mps = key_mps_index(pool, module, element, index);
        // The pool is const here, so the record is looked up directly instead of through
        // key_mps_entry. A record shorter than PBX_MPS_RECORD counts as having no text.
        const cfg_data* e = mps >= 0 ? cfgp_find(pool, mps, PBX_MPS_MODULE, 0) : nullptr;
        const std::string text = e && e->length >= PBX_MPS_RECORD ? mps_text(e->data()) : std::string();
        // An empty text gives the full function name, otherwise the result is the short label
        // followed by the text.
        out += text.empty() ? key_func_name(d) : short_label(d) + " " + text;
        return;
    }
    case 9:
        if (param < 0)
            return;
        if (with_label)
            out += short_label(d) + " ";
        if (param == all_value)
            out += pbx_text("text_all");
        else if (param < 128) {
            pbx_text_line(pool, param, s, with_label ? 0 : 1);
            out += s.str();
        }
        return;
    case 12:
        // The index is 16 bits, low byte first: 0x2C, 0x01 is 0x012C = 300.
        if (k->length >= 3)
            out += pbx_field_latin1(pool, 30, 0, data[1] | data[2] << 8, 0);
        return;
    case 13:
        if (param >= 0)
            out += pbx_field_latin1(pool, 60, 0, param, 0);
        return;
    case 14: {
        // A timer group has no record of its own: its name is that of its
        // first timer.
        std::string name;
        // The low six bits are the group; the upper two hold a separate value that the getter
        // returns for the other sub.
        if (param >= 0 && timer_group_name(pool, param & 0x3F, false, name))
            out += name;
        return;
    }
    case 25:
        // 240 is the extra entry that key_vio_led_list appends after the real items.
        if (param == 240)
            out += pbx_text("cfg_vio_led");
        else if (param >= 0)
            out += vio_label(pool, param);
        return;
    case 28: {
        if (param < 0 || param == none_value)
            return;
        // The row's editor_param selects the module to take the name from; in module 74 the name
        // starts at byte 4, in the others at byte 0. An editor_param of 3 has no module here, so
        // such a key shows its short label and the number counted from 1: parameter 4 gives "5".
        static const int modules[3] = {74, 75, 77};
        const int p = static_cast<int>(d.editor_param);
        std::string name = p >= 0 && p < 3 ? pbx_field_latin1(pool, modules[p], 0, param, p == 0 ? 4 : 0) : "";
        out += name.empty() ? short_label(d) + " " + std::to_string(param + 1) : name;
        return;
    }
    case 24:
        if (param >= 0 && param != none_value) {
            pbx_text_diversion(pool, param, 0, s);
            out += s.str();
        }
        return;
    case 29:
        if (param >= 0 && pbx_info_voicebox_text(pool, param, s))
            out += s.str();
        return;
    default:
        // A key without function (the default row) shows nothing.
        if (with_label && d.type != 0)
            out += short_label(d);
        return;
    }
}

// Reads one value of a key into out, whose type depends on the kind: nv::bound_text for kinds 6
// and 26, otherwise int. On a missing key, short data or a type mismatch out is left untouched, so
// the caller must set it beforehand.
void cfgid_key_get_func(cfg_binding_sub* b, void* out, size_t) {
    if (!b || !out)
        return;
    cfg_pool* pool = b->pool;
    const cfg_data* k = find_key(pool, b->module, b->element, b->index);
    if (!k || k->length < 1)
        return;
    const uint8_t* data = k->data();
    if (b->sub == KEY_SUB_TYPE) {
        *static_cast<int*>(out) = data[0];
        return;
    }
    // param1 is the type the widget was made for. If the key has another type by now, its bytes
    // have a different meaning and must not be read.
    if (data[0] != static_cast<uint8_t>(b->param1)) {
        nv::log_printf("cfgid_key_get_func: unexpected key type\n");
        return;
    }
    const key_func_desc d = key_func_descriptor(data[0], pool, b->module, b->index);
    const int param = k->length >= 2 ? data[1] : -1;
    int* value = static_cast<int*>(out);
    switch (d.kind) {
    case 6:
        if (b->sub == 1)
            put_text(out, pbx_text_to_latin1_str(text_field(data, k->length, 4, 16)));
        else
            put_text(out, text_field(data, k->length, 20, kind6_number_chars(d)));
        return;
    case 8:
        if (param < 0)
            return;
        // With "sec_ext_no" one byte holds two values: 0x21 gives 1 for sub 1 and 2 for the other
        // sub. Without the feature the whole byte is the value.
        if (!pbx_feature(pool, "sec_ext_no"))
            *value = param;
        else
            *value = b->sub == 1 ? param & 0x0F : param >> 4;
        return;
    case 12:
        if (k->length >= 3)
            *value = data[1] | data[2] << 8;
        return;
    case 14:
        // 0x85 gives 5 for sub 1 (low six bits) and 2 for the other sub (top two bits).
        if (param >= 0)
            *value = b->sub == 1 ? param & 0x3F : param >> 6;
        return;
    case 15:
        // The byte is signed, so 0xFE reads as -2.
        if (param >= 0)
            *value = static_cast<int8_t>(param);
        return;
    case 26:
        if (const uint8_t* e = key_mps_entry(pool, b->module, b->element, b->index))
            put_text(out, mps_text(e));
        return;
    case 27:
        // Sub 1 reads entry byte 2 and sub 2 reads byte 3, the same bytes the setter writes.
        if (const uint8_t* e = key_mps_entry(pool, b->module, b->element, b->index))
            *value = e[b->sub + 1];
        return;
    default:
        if (byte_param_kind(d.kind) && param >= 0)
            *value = param;
        return;
    }
}

// Writes one value of a key: the bytes are edited in a local copy, compared with the stored ones
// and then put back. Returns 1 after a change and 0 when the value was refused or equal to the
// stored one. The value must point to a C string for kinds 6 and 26 and to an int otherwise.
int cfgid_key_set_func(cfg_binding_sub* b, const void* value, size_t) {
    if (!b || !b->pool || !value)
        return 0;
    cfg_pool* pool = b->pool;
    cfg_pool* p = pbxbtntp_pool_for_module(pool, b->module);
    if (!p)
        return 0;
    cfg_data* k = cfgp_find(p, b->index, b->module, b->element);
    if (k && (k->flags & CFG_OUTSIDE))
        return 0;
    // Zero-filled, so bytes that a longer layout adds beyond the old data start as 0.
    uint8_t buf[key_buffer] = {};
    int old_length = 0;
    if (k) {
        old_length = k->length < key_buffer ? k->length : key_buffer;
        std::memcpy(buf, k->data(), static_cast<size_t>(old_length));
    } else {
        // A missing key is created with type 0. It can then take a type, while a value meant for
        // another type is stopped by the param1 check below.
        const uint8_t zero = 0;
        k = cfgp_element_new(p, b->index, b->module, b->element, 1, &zero, 0);
        if (!k)
            return 0;
        cfgp_put_element(p, k);
        old_length = 1;
    }
    if (b->sub == KEY_SUB_TYPE) {
        const int type = *static_cast<const int*>(value) & 0xFF;
        // The old entry goes first, while the key still has the type that owns it; key_func_assign
        // then sets up the new function.
        key_mps_release(pool, b->module, b->element, b->index);
        key_func_assign(pool, type, b->module, b->element, b->index);
        key_label colours;
        // The user of the pool that owns the module comes first, then the user of the pool passed
        // in. Without either, or with an invalid setting, the default colours of key_label stay.
        if (const nv::user_object* owner = p->user ? p->user : pool->user) {
            const std::string stem = "nvcfg:btn_style:type_" + std::to_string(type);
            const char* fg = owner->settings.get(stem + ":fg");
            const char* bg = owner->settings.get(stem + ":bg");
            if (fg && is_colour(fg))
                colours.fg = fg;
            if (bg && is_colour(bg))
                colours.bg = bg;
        }
        // This replaces the whole extra data, so a change of type drops the old label and sets the
        // colours for the new type.
        key_label_write(pool, b->module, b->element, b->index, colours, false);
        set_ignore_label(pool, b->module, b->element, b->index);
        return 1;
    }
    if (buf[0] != static_cast<uint8_t>(b->param1)) {
        nv::log_printf("cfgid_key_set_func: unexpected key type\n");
        return 0;
    }
    const key_func_desc d = key_func_descriptor(buf[0], pool, b->module, b->index);
    // Texts for kinds 6 and 26, an int for the others.
    const char* text = static_cast<const char*>(value);
    // For the text kinds value points to characters and must not be read as an int.
    const int v = d.kind == 6 || d.kind == 26 ? 0 : *static_cast<const int*>(value);
    // Type byte and one parameter byte. Kinds 6 and 12 set their own length; kinds 26 and 27 keep
    // both bytes, as their value is in the MPS entry.
    int length = 2;
    bool mps_changed = false;
    switch (d.kind) {
    case 6: {
        length = kind6_length_of(d);
        if (b->sub == 1) {
            const std::string pbx = latin1_to_pbx_text_str(std::string(text).substr(0, 16));
            // The field is cleared first so that a shorter name leaves no rest of the old one. The
            // copy is limited to 16 bytes again because the converted text may differ in length
            // from the input.
            std::memset(buf + 4, 0, 16);
            std::memcpy(buf + 4, pbx.data(), pbx.size() < 16 ? pbx.size() : 16);
        } else {
            const int chars = kind6_number_chars(d);
            const std::string number = std::string(text).substr(0, static_cast<size_t>(chars));
            // Clears one byte more than the characters, which keeps the terminator: 20 + 24 + 1 =
            // 45, the full length.
            std::memset(buf + 20, 0, static_cast<size_t>(chars + 1));
            std::memcpy(buf + 20, number.data(), number.size());
        }
        break;
    }
    case 8:
        if (!pbx_feature(pool, "sec_ext_no"))
            buf[1] = static_cast<uint8_t>(v);
        else if (b->sub == 1)
            buf[1] = static_cast<uint8_t>((buf[1] & 0xF0) | (v & 0x0F));
        else
            buf[1] = static_cast<uint8_t>((buf[1] & 0x0F) | (v & 0x0F) << 4);
        break;
    case 12:
        // Low byte first, as the getter reads it: 300 is stored as 0x2C, 0x01.
        length = 3;
        buf[1] = static_cast<uint8_t>(v);
        buf[2] = static_cast<uint8_t>(v >> 8);
        break;
    case 14:
        // On 0x85, value 3 for sub 1 gives 0x83; value 1 for the other sub gives 0x45.
        if (b->sub == 1)
            buf[1] = static_cast<uint8_t>((buf[1] & 0xC0) | (v & 0x3F));
        else
            buf[1] = static_cast<uint8_t>((buf[1] & 0x3F) | (v & 0x03) << 6);
        break;
    case 15: buf[1] = static_cast<uint8_t>(static_cast<int8_t>(v)); break;
    case 26: {
        const int mps = key_mps_index(pool, b->module, b->element, b->index);
        uint8_t* e = mps >= 0 ? pbx_info_mps_record(pool, mps) : nullptr;
        // The new text is cut to 7 characters before the comparison, since the stored one cannot
        // be longer; otherwise a long input would count as a change each time.
        if (e && mps_text(e) != std::string(text).substr(0, 7)) {
            std::memset(e + 2, 0, 8);
            const std::string t = std::string(text).substr(0, 7);
            std::memcpy(e + 2, t.data(), t.size());
            pbx_info_mps_touch(pool, mps);
            // The key's own bytes stay the same here, so without this flag the comparison below
            // would return 0 and the key would not be marked.
            mps_changed = true;
        }
        break;
    }
    case 27: {
        const int mps = key_mps_index(pool, b->module, b->element, b->index);
        uint8_t* e = mps >= 0 ? pbx_info_mps_record(pool, mps) : nullptr;
        // The sub is checked because it selects the byte to write; other values would reach beyond
        // the two parameters.
        if (e && (b->sub == 1 || b->sub == 2) && e[b->sub + 1] != static_cast<uint8_t>(v)) {
            e[b->sub + 1] = static_cast<uint8_t>(v);
            pbx_info_mps_touch(pool, mps);
            mps_changed = true;
        }
        break;
    }
    default:
        if (!byte_param_kind(d.kind))
            return 0;
        buf[1] = static_cast<uint8_t>(v);
        break;
    }
    // A value equal to the stored one changes nothing and marks nothing.
    if (length == old_length && std::memcmp(buf, k->data(), static_cast<size_t>(length)) == 0 && !mps_changed)
        return 0;
    // Reads the label and writes it back, so that a key without extra data gets it in the
    // three-part form. It is not marked here because the key is marked below, after its data is
    // set.
    key_label_write(pool, b->module, b->element, b->index, key_label_read(pool, b->module, b->element, b->index),
                    false);
    set_ignore_label(pool, b->module, b->element, b->index);
    cfgp_element_set_data(p, k, buf, length, 0);
    cfgp_mark_changed(p, b->module, b->element, b->index);
    return 1;
}

namespace {

// The lists run over types 1 to 109. The highest type in the catalogue is 0x65 = 101; a type of
// 110 or more would not be offered.
constexpr int key_types = 110;

// The phone-type bit of the argument's phone type (a template phone
// without one).
uint32_t list_phone_bit(int phone_type) {
    const uint32_t bit = pbx_info_phone_type_bit(phone_type);
    return bit ? bit : KEY_PHONE_TEMPLATE;
}

}  // namespace

// Serves two requests: ITEM_LOOKUP labels the value already in the item, and otherwise each call
// delivers the next type until it returns 0. data packs two numbers, the phone type above bit 16
// and the group mask below: 0x30004 is phone type 3 and mask 4.
int key_func_list(nv::visual_item* item, void* data, void* binding) {
    const cfg_pool* pool = cfg_binding_pool(binding);
    const uintptr_t arg = reinterpret_cast<uintptr_t>(data);
    const uint32_t bit = list_phone_bit(static_cast<int>(arg >> 16));
    const uint32_t mask = arg & 0xFFFF;
    auto row_of = [&](int type) { return key_func_lookup(type, pool, bit); };
    if (item->counter == nv::ITEM_LOOKUP) {
        // The lookup does not test availability, so a key still shows the name of a function that
        // the list would not offer.
        if (item->value >= 0)
            nv::visual_item_set_label(item, key_func_name(row_of(item->value)).c_str());
        return 1;
    }
    // The counter holds the last type delivered, so the search resumes right after it. Types
    // without a matching row come back with type 0 and are skipped.
    for (int type = item->counter + 1; type < key_types; ++type) {
        const key_func_desc d = row_of(type);
        if (d.type != 0 && key_func_available(pool, d, mask)) {
            item->counter = type;
            item->value = type;
            nv::visual_item_set_label(item, key_func_name(d).c_str());
            return 1;
        }
    }
    return 0;
}

// Lists the groups that contain at least one available function, then an entry for all of them.
// data is packed as in key_func_list.
int key_group_list(nv::visual_item* item, void* data, void* binding) {
    const cfg_pool* pool = cfg_binding_pool(binding);
    const uintptr_t arg = reinterpret_cast<uintptr_t>(data);
    const uint32_t bit = list_phone_bit(static_cast<int>(arg >> 16));
    const uint32_t mask = arg & 0xFFFF;
    auto label_of = [](int value) {
        char key[32];
        // Two hex digits at least: 4 gives "key_group_val_0x04" and 0x400 gives
        // "key_group_val_0x400".
        std::snprintf(key, sizeof key, "key_group_val_0x%.2x", value);
        return value == 0xFFFF ? std::string(pbx_text("text_show_all")) : std::string(pbx_text(key));
    };
    if (item->counter == nv::ITEM_LOOKUP) {
        if (item->value > 0)
            nv::visual_item_set_label(item, label_of(item->value).c_str());
        return 1;
    }
    // The first call collects the groups of the available functions and keeps them in the item's
    // scratch, so later calls need not go through the catalogue again.
    if (item->counter < 0) {
        uint32_t groups = 0;
        for (int type = 1; type < key_types; ++type) {
            const key_func_desc d = key_func_lookup(type, pool, bit);
            if (d.type != 0 && key_func_available(pool, d, mask))
                groups |= d.groups;
        }
        item->scratch = groups;
    }
    // Positions 0 to 10 are group bits and 11 is the entry for all. With groups 0x204 the calls
    // deliver 4, 0x200 and 0xFFFF; the next starts at 12 and returns 0.
    for (int g = item->counter + 1; g <= 11; ++g) {
        item->counter = g;
        if (g == 11) {
            item->value = 0xFFFF;
            nv::visual_item_set_label(item, label_of(0xFFFF).c_str());
            return 1;
        }
        if (item->scratch & (1u << g)) {
            item->value = static_cast<int>(1u << g);
            nv::visual_item_set_label(item, label_of(item->value).c_str());
            return 1;
        }
    }
    return 0;
}

namespace {

std::string pbx_field_latin1(const cfg_pool* pool, int module, int element, int index, int offset) {
    const cfg_data* e = cfgp_find(pool, index, module, element);
    // Also protects the subtraction below: an element that ends at or before the offset has no
    // text.
    if (!e || e->length <= offset)
        return {};
    return pbx_text_to_latin1_str(text_field(e->data(), e->length, offset, e->length - offset));
}

// Numbers below 96 are shown as they are, for example "12: Gate"; from 96 up the text for the
// item's type takes their place. A missing number element counts as 0.
std::string vio_label(const cfg_pool* pool, int item) {
    const cfg_data* n = cfgp_find(pool, item, 69, 4);
    const int number = n && n->length ? n->data()[0] : 0;
    std::string s;
    if (number < 96) {
        s = std::to_string(number);
    } else {
        char key[48];
        std::snprintf(key, sizeof key, "cfg_vio_type_val_0x%.2x", pbx_hw_byte_of(pool, 69, 2, item));
        s = pbx_text(key);
    }
    return s + ": " + pbx_field_latin1(pool, 69, 0, item, 0);
}

}  // namespace

// data holds two switches: 1 from bit 24 up limits the list to diversions the pool's user has
// rights to, and a nonzero byte at bits 16 to 23 adds the "-" entry.
int key_diversion_list(nv::visual_item* item, void* data, void* binding) {
    const cfg_pool* pool = cfg_binding_pool(binding);
    const uintptr_t arg = reinterpret_cast<uintptr_t>(data);
    std::vector<key_list_entry> entries;
    for (int i = 0; i < pbx_count(pool, "#div"); ++i) {
        const cfg_data* e = cfgp_find(pool, i, PBX_DIV_MODULE, 0);
        if (!e || e->length < PBX_DIV_RECORD || e->data()[0] == 0)
            continue;
        if ((arg >> 24) == 1) {
            const nv::user_object* user = pool ? pool->user : nullptr;
            const uint16_t flags = static_cast<uint16_t>(e->data()[2] | e->data()[3] << 8);
            // Byte 1 is used as an extension index when bits 10 and 11 of the flags are 2
            // (0x0800). Otherwise the number stays 0 and the next test drops the diversion; the
            // same happens when the pool has no user.
            const int number = (flags & 0x0C00) == 0x0800 ? pbx_info_extension_number(pool, e->data()[1]) : 0;
            if (!user || number <= 0 || !pbx_account_has_right_int(user, "phone", number))
                continue;
        }
        nv::safe_string s;
        pbx_text_diversion(pool, i, 0, s);
        entries.push_back({i, s.str()});
    }
    if (arg >> 16 & 0xFF)
        entries.push_back({none_value, "-"});
    return key_list_enum(item, entries);
}

int key_vio_led_list(nv::visual_item* item, void*, void* binding) {
    const cfg_pool* pool = cfg_binding_pool(binding);
    std::vector<key_list_entry> entries;
    for (int i = 0; i < pbx_count(pool, "#vio"); ++i) {
        if (!pbx_vio_output_set(pool, i))
            continue;
        const int kind = pbx_hw_byte_of(pool, 69, 1, i), type = pbx_hw_byte_of(pool, 69, 2, i);
        // Keeps items whose kind is neither 0 nor 2 unless their type is 8, and from kind 0 those
        // of type 32. Kind 1 with type 8 is left out, for instance.
        if (!((kind != 0 && kind != 2 && type != 8) || (kind == 0 && type == 32)))
            continue;
        entries.push_back({i, vio_label(pool, i), vio_status_image(type, kind)});
    }
    // The same 240 that key_label_text tests for before it looks up an item.
    entries.push_back({240, pbx_text("cfg_vio_led")});
    return key_list_enum(item, entries);
}

// The low 16 bits of data are the port, with 0xFFFF for no port; anything above them adds the
// entry for all lines.
int key_tam_line_list(nv::visual_item* item, void* data, void* binding) {
    const cfg_pool* pool = cfg_binding_pool(binding);
    const uintptr_t arg = reinterpret_cast<uintptr_t>(data);
    const int port = static_cast<int>(arg & 0xFFFF);
    std::vector<key_list_entry> entries;
    if (arg >= 0x10000)
        entries.push_back({15, pbx_text("cfg_tam_lines_all")});
    // Lines are shown as 1 to 6 and stored as 0 to 5. The voicebox name replaces the numbered
    // label when the feature is present and the name is not empty.
    for (int line = 1; line <= 6; ++line) {
        char text[64];
        std::snprintf(text, sizeof text, pbx_text("cfg_tam_line"), line);
        std::string label = text;
        nv::safe_string name;
        if (pbx_feature(pool, "tam_ext") && port != 0xFFFF && pbx_info_tam_voicebox_text(pool, port, line - 1, name) &&
            !name.view().empty())
            label = name.str();
        entries.push_back({line - 1, label});
    }
    return key_list_enum(item, entries);
}

int key_eib_object_list(nv::visual_item* item, void*, void* binding) {
    const cfg_pool* pool = cfg_binding_pool(binding);
    std::vector<key_list_entry> entries{{none_value, "-"}};
    for (int i = 0; i < pbx_count(pool, "#eib_objects"); ++i) {
        // Module 74 with the name at byte 4, as in key_label_text. An object without a name is
        // listed by its number from 1, while the value stays the index from 0.
        std::string name = pbx_field_latin1(pool, 74, 0, i, 4);
        if (name.empty()) {
            char text[64];
            std::snprintf(text, sizeof text, pbx_text("cfg_eib_object_nr"), i + 1);
            name = text;
        }
        entries.push_back({i, name});
    }
    return key_list_enum(item, entries);
}

int key_eib_module79_list(nv::visual_item* item, void*, void* binding) {
    const cfg_pool* pool = cfg_binding_pool(binding);
    std::vector<key_list_entry> entries;
    for (int i = 0; i < 16; ++i) {
        const cfg_data* e = cfgp_find(pool, i, 79, 0);
        // An entry is listed when it reaches byte 30 and the 16-bit number in bytes 29 and 30 is
        // not 0.
        if (!e || e->length < 31 || (e->data()[29] | e->data()[30] << 8) == 0)
            continue;
        std::string name = pbx_field_latin1(pool, 79, 0, i, 0);
        entries.push_back({i, name.empty() ? std::to_string(i + 1) : name});
    }
    return key_list_enum(item, entries);
}

int key_voicebox_list(nv::visual_item* item, void* data, void* binding) {
    const cfg_pool* pool = cfg_binding_pool(binding);
    const uint32_t mask = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(data));
    std::vector<key_list_entry> entries;
    for (int i = 0; i < pbx_count(pool, "#tam_voicebox"); ++i) {
        const cfg_data* e = cfgp_find(pool, i, PBX_VOICEBOX_MODULE, 1);
        uint32_t caps = 0;
        // Builds the capability bits with the low byte first. An element with fewer than four
        // bytes leaves the upper bits 0, and a missing one has none and is skipped.
        if (e)
            for (int b = 0; b < 4 && b < e->length; ++b)
                caps |= static_cast<uint32_t>(e->data()[b]) << (8 * b);
        if (!(caps & mask))
            continue;
        nv::safe_string s;
        pbx_info_voicebox_text(pool, i, s);
        entries.push_back({i, s.str()});
    }
    // "-" is 255 here and not none_value, matching the 0xff default of the kind 29 rows in the
    // catalogue.
    entries.push_back({255, "-"});
    return key_list_enum(item, entries);
}

// Common end of the lists above. They rebuild their entries on each call and the counter is a
// position in them, so the order must stay the same from one call to the next.
int key_list_enum(nv::visual_item* item, const std::vector<key_list_entry>& entries) {
    if (item->counter == nv::ITEM_LOOKUP) {
        // An unknown value leaves the label as it is and still returns 1; among equal values the
        // first entry wins.
        for (const key_list_entry& e : entries)
            if (e.value == item->value) {
                nv::visual_item_set_label(item, e.label.c_str());
                break;
            }
        return 1;
    }
    // The counter is raised before use, so it must start at -1 to deliver entry 0.
    const size_t k = static_cast<size_t>(++item->counter);
    if (k >= entries.size())
        return 0;
    item->value = entries[k].value;
    item->image = entries[k].image;
    nv::visual_item_set_label(item, entries[k].label.c_str());
    return 1;
}
