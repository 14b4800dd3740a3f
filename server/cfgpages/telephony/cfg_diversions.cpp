/*
 * Renders the pages for user, ISDN and extended diversions and translates between their packed
 * records in the configuration pool and the single values that widgets bind. An extended diversion
 * keeps its state, mode, destination type and source kind in one flag word; div_record_get and
 * div_record_set reach one field at a time by the binding's sub, and a new type or kind resets the
 * fields that depend on it. The extended list shows the used records ordered by source, and the
 * navigator variable "div_ext_sel" decides which one is open for editing. The select, add and
 * delete clicks change that variable or the pool. On the user, extended and personal pages a hook
 * has the diversions checked before a store is applied.
 */
#include "server/cfgpages/telephony/cfg_diversions.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "server/cfgpages/cfg_page_body.h"
#include "server/cfgpages/cfg_page_frame.h"
#include "server/cfgpages/key_functions.h"
#include "server/cfgpages/option_lists.h"
#include "server/cfgpages/telephony/cfg_records.h"
#include "server/core/lang_file.h"
#include "server/core/safe_string.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_accounts.h"
#include "server/pbxmodel/pbx_extensions.h"
#include "server/pbxmodel/pbx_hw_access.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_lines.h"
#include "server/pbxmodel/pbx_slots.h"
#include "server/pbxmodel/pbx_text.h"
#include "server/pbxmodel/pbx_texts.h"
#include "server/webui/button.h"
#include "server/webui/grid.h"
#include "server/webui/vtable.h"
#include "server/webui/web_form.h"

using namespace nv;

namespace {

// The record as used here: byte 0 is nonzero when in use, byte 1 is the source, bytes 2 and 3 are
// the flag word, byte 4 is the extension billed, and the destination text runs from byte 6 to the
// end.
constexpr int text_at = 6;
// The source kind sits in bits 10 and 11 of the flag word, so tests mask with 0x0C00 and compare
// with one of these two.
constexpr uint16_t kind_number = 0x400, kind_extension = 0x800;

// The low byte comes first: 00 in byte 2 and 89 in byte 3 give 0x8900, which is active (0x8000),
// an extension source (0x800) and destination type 0x100.
uint16_t flags_of(const uint8_t* d) { return static_cast<uint16_t>(d[2] | d[3] << 8); }
void set_flags(uint8_t* d, uint16_t f) {
    d[2] = static_cast<uint8_t>(f);
    d[3] = static_cast<uint8_t>(f >> 8);
}

bool internal_only(const cfg_pool* pool) { return pbx_feature(pool, "div_internal_only") != 0; }

// The flag word of an extension source; 0 for none (0 or 255) and for a
// source of another kind (an external number's index is no extension).
uint32_t source_flags(const cfg_pool* pool, const uint8_t* d) {
    if ((flags_of(d) & 0x0C00) != kind_extension || d[1] == 0 || d[1] == 255)
        return 0;
    int count = 0;
    const int first = pbx_info_first_extension(pool, &count);
    // The number must lie within the extensions of the PBX before its flags are read: with the
    // first at 40 and a count of 8, only 40 to 47 are looked up and 48 gives 0.
    return d[1] >= first && d[1] < first + count ? pbx_info_extension_flags(pool, d[1]) : 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Record adapters

void div_record_get(cfg_binding_sub* b, void* out, size_t size) {
    // The record is fetched anew for each field, and an unknown sub leaves out as it was.
    if (!b || !out)
        return;
    const std::vector<uint8_t> d = cfg_record_bytes(b->pool, b->module, b->element, b->index, PBX_DIV_RECORD);
    const uint16_t f = flags_of(d.data());
    int* v = static_cast<int*>(out);
    // Flag fields are returned in place and not shifted down, so the destination type reads as
    // 0x100 or 0x200. The lists for these fields use the same values, and a new list entry has to
    // do so too.
    switch (b->sub) {
    case 0: *v = f & 0xF000; break;
    case 1: *v = f & 0x000F; break;
    case 2: *v = f & 0x0300; break;
    case 3: *v = f & 0x0C00; break;
    // Subs 4, 5 and 6 read the same text bytes as an extension, as a phone book entry and as plain
    // text. Which of them makes sense depends on the destination type in the flag word.
    case 4: *v = cfg_record_text_extension(b->pool, d.data() + text_at, PBX_DIV_RECORD - text_at); break;
    case 5: *v = static_cast<int>(cfg_record_text_number(d.data() + text_at, PBX_DIV_RECORD - text_at)); break;
    case 6: cfg_record_text_get(d.data() + text_at, PBX_DIV_RECORD - text_at, out, size); break;
    // The source byte 255 of an extension source means none.
    case 7: *v = (f & 0x0C00) == kind_extension && d[1] == 255 ? 0 : d[1]; break;
    case 8: *v = d[4]; break;
    default: break;
    }
}

// Changes one field inside cfg_record_edit. The order of sets matters within a record: a changed
// source kind or destination type wipes the text, so a destination stored before it would be lost.
int div_record_set(cfg_binding_sub* b, const void* value, size_t) {
    if (!b || !b->pool || !value || b->sub < 0 || b->sub > 8)
        return 0;
    return cfg_record_edit(b->pool, b->module, b->element, b->index, PBX_DIV_RECORD, [&](uint8_t* d) {
        // For sub 6 the value is a string, so it must not be read as an int.
        const int v = b->sub == 6 ? 0 : *static_cast<const int*>(value);
        const uint16_t f = flags_of(d);
        uint8_t* text = d + text_at;
        const size_t room = PBX_DIV_RECORD - text_at;
        uint8_t before[PBX_DIV_RECORD];
        // Keeps the bytes as they were, to tell at the end whether this call altered the record at
        // all.
        std::memcpy(before, d, sizeof before);
        // Swaps only the masked bits and reports whether they changed. With f 0x8901, the mask
        // 0x0300 and the value 0x200, the word becomes 0x8A01 and the result is true; bits of v
        // outside the mask are dropped.
        auto replace = [&](uint16_t mask) {
            const uint16_t next = static_cast<uint16_t>((f & ~mask) | (v & mask));
            set_flags(d, next);
            return (next & mask) != (f & mask);
        };
        switch (b->sub) {
        case 0: replace(0xF000); break;
        case 1: replace(0x000F); break;
        case 2:
            // The text was written for the old destination type and would be misread under the new
            // one, so it is zeroed. Storing the same type again keeps it.
            if (replace(0x0300))
                std::memset(text, 0, room);
            break;
        case 3:
            // Another source kind gives byte 1 a new meaning (a line instead of an extension or
            // the reverse), so source, billing and destination all start over.
            if (replace(0x0C00)) {
                d[1] = 0;
                d[4] = 0;
                std::memset(text, 0, room);
                // The word is read again because f still holds the bits from before the change.
                // Switching 0x0A01 to a number source gives 0x0601 first and then, with the
                // destination type put back to 0x100, 0x0501.
                set_flags(d, static_cast<uint16_t>((flags_of(d) & ~0x0300) | 0x0100));
            }
            break;
        case 4: cfg_record_text_set_extension(b->pool, text, room, v); break;
        case 5: cfg_record_text_set_number(text, room, v, false); break;
        case 6: cfg_record_text_set(text, room, static_cast<const char*>(value)); break;
        case 7: d[1] = static_cast<uint8_t>(v); break;
        case 8: d[4] = static_cast<uint8_t>(v); break;
        }
        // An edit writes the source 255 (none) of an extension source as 0;
        // a store that changes nothing leaves it.
        if (std::memcmp(before, d, sizeof before) != 0 && (flags_of(d) & 0x0C00) == kind_extension && d[1] == 255)
            d[1] = 0;
    });
}

// The element is one flag byte, with 0x80 for active and the two low bits for the mode, followed
// by the number in PBX text.
void isdn_div_get(cfg_binding_sub* b, void* out, size_t size) {
    if (!b || !out)
        return;
    const cfg_data* e = b->pool ? cfgp_find(b->pool, b->index, b->module, b->element) : nullptr;
    if (b->sub == 0 || b->sub == 1) {
        // Without an element of at least two bytes, out keeps the caller's value; the text below
        // differs in that it is written as empty.
        if (e && e->length >= 2)
            *static_cast<int*>(out) = e->data()[0] & (b->sub == 0 ? 0x80 : 0x03);
    } else if (b->sub == 4) {
        std::string text;
        // The search for the zero byte is bounded by the element, because a number that fills it
        // has no terminator.
        if (e && e->length >= 4)
            text = pbx_text_to_latin1_str(
                std::string(reinterpret_cast<const char*>(e->data() + 1),
                            strnlen(reinterpret_cast<const char*>(e->data() + 1), e->length - 1)));
        cfg_record_put_text(out, size, text);
    }
}

// Each store writes the whole element, so the part not being set is taken from the old one first:
// setting the mode keeps the number, and setting the number keeps the flags.
int isdn_div_set(cfg_binding_sub* b, const void* value, size_t) {
    if (!b || !b->pool || !value || (b->sub != 0 && b->sub != 1 && b->sub != 4))
        return 0;
    const cfg_data* e = cfgp_find(b->pool, b->index, b->module, b->element);
    uint8_t flags = e && e->length ? e->data()[0] : 0;
    std::string text;
    if (e && e->length > 1)
        text.assign(reinterpret_cast<const char*>(e->data() + 1),
                    strnlen(reinterpret_cast<const char*>(e->data() + 1), e->length - 1));
    if (b->sub == 4) {
        text = latin1_to_pbx_text_str(static_cast<const char*>(value));
    } else {
        // Only the bits of the chosen field change: flags 0x81 with mode 2 become 0x82, still
        // active.
        const uint8_t mask = b->sub == 0 ? 0x80 : 0x03;
        flags = static_cast<uint8_t>((flags & ~mask) | (*static_cast<const int*>(value) & mask));
    }
    // The limit is applied to the converted PBX text, the form that is stored; with the flag byte
    // that makes at most 32 bytes.
    if (text.size() > 31)
        text.resize(31);
    std::string bytes(1, static_cast<char>(flags));
    bytes += text;
    return cfgp_set_bytes(b->pool, b->module, b->element, b->index, bytes.data(), bytes.size(), 0);
}

void page_div_apply_before(navigator_page* page) {
    if (cfg_pool* pool = cfg_page_pool(page))
        pbx_info_check_diversions(pool);
}

// ---------------------------------------------------------------------------
// Lists

namespace {

// List data is a small integer carried in the pointer itself, packed by arg and unpacked here. It
// is no address: it must not be dereferenced and needs no freeing.
int arg_of(void* data) { return static_cast<int>(reinterpret_cast<uintptr_t>(data)); }
void* arg(int v) { return reinterpret_cast<void*>(static_cast<uintptr_t>(v)); }

// The label is looked up under the stem joined with the value in hex, so a value added to one of
// the lists needs a text under its own key.
key_list_entry keyed(const char* stem, int value) {
    return {value, pbx_text(text_key_hex2(stem, static_cast<unsigned long>(value)).c_str())};
}

int keyed_values(visual_item* item, const char* stem, std::initializer_list<int> values) {
    std::vector<key_list_entry> list;
    for (int v : values)
        list.push_back(keyed(stem, v));
    return key_list_enum(item, list);
}

}  // namespace

int div_type_list(visual_item* item, void*, void*) { return keyed_values(item, "div_type_val", {1, 3}); }
int div_mode_list(visual_item* item, void*, void*) { return keyed_values(item, "div_mode_val", {0x10, 0x20, 0x30}); }
int div_net_mode_list(visual_item* item, void*, void*) { return keyed_values(item, "div_net_mode_val", {1, 2, 3}); }

// The low 16 bits of data are the caller's options, and bit 0x10000 says that an extension may be
// the destination. The editor sets that bit by the record's source.
int div_dest_type_list(visual_item* item, void* data, void* binding) {
    const cfg_pool* pool = cfg_binding_pool(binding);
    const int a = arg_of(data);
    const int options = a & 0xFFFF;
    std::vector<key_list_entry> list;
    // Destination type 0 is listed at most once: under the batch dial label when option bit 0 is
    // set, otherwise under its usual label if the caller allows it or the PBX diverts internally
    // only.
    if (options & 1)
        list.push_back({0x000, pbx_text("div_ext_type_val_batch_dial")});
    else if ((a & 0x10000) || internal_only(pool))
        list.push_back(keyed("div_ext_type_val", 0x000));
    // With internal diversions only, the number and phone book types are left out, so type 0
    // remains as the one entry.
    if (!internal_only(pool)) {
        list.push_back(keyed("div_ext_type_val", 0x100));
        list.push_back(keyed("div_ext_type_val", 0x200));
    }
    return key_list_enum(item, list);
}

int div_source_list(visual_item* item, void* data, void* binding) {
    const cfg_pool* pool = cfg_binding_pool(binding);
    std::vector<key_list_entry> list{keyed("div_ext_source_val", kind_extension)};
    // A number source needs data 1, which the extended page passes for administrators, and also a
    // line that supports it.
    if (arg_of(data) == 1 && pbx_info_any_line_supports(pool, 3))
        list.push_back(keyed("div_ext_source_val", kind_number));
    return key_list_enum(item, list);
}

// Data 1 cuts the choice down to mode 1; the extended page passes it when the source extension has
// one of the flag bits 0x820.
int div_ext_mode_list(visual_item* item, void* data, void*) {
    if (arg_of(data) == 1)
        return keyed_values(item, "div_ext_mode_val", {1});
    return keyed_values(item, "div_ext_mode_val", {1, 2, 4});
}

// ---------------------------------------------------------------------------
// Shared pieces

namespace {

visual_combo* sub_select(web_form* form, const char* cls, cfg_pool* pool, int module, int element, int index, int sub,
                         item_enum_fn list, void* data) {
    return visual_combo_new(
        form, cls,
        cfg_bind_sub(cfg_binding_sub_new(pool, module, element, index, sub, 0, 0), div_record_set, div_record_get),
        list, data);
}

widget_binding div_bind(cfg_pool* pool, int module, int element, int index, int sub) {
    return cfg_bind_sub(cfg_binding_sub_new(pool, module, element, index, sub, 0, 0), div_record_set, div_record_get);
}

// Can only disable and does nothing for true, so a widget switched off by one condition is not
// switched on again by a later call. A null widget is accepted.
void enable(visual_object* w, bool on) {
    if (w && !on)
        visual_set_enabled(w, false);
}

visual_object* group_widget(widget_group& group, const char* name) {
    auto it = group.widgets.find(name);
    return it == group.widgets.end() ? nullptr : it->second;
}

bool is_admin(const cfg_pool* pool) { return pool && pool->user && pbx_account_is_admin(pool->user); }

// The "phone" right is tied to the extension's number and not to its index, so the index is
// translated first. An extension without a number, or a pool without a user, is treated as not
// visible.
bool sees_number(const cfg_pool* pool, int ext) {
    const int number = pbx_info_extension_number(pool, ext);
    return pool && pool->user && number > 0 && pbx_account_has_right_int(pool->user, "phone", number);
}

}  // namespace

// Puts up to three widgets into the group under the names "active", "dest_type" and "dest", and
// leaves placing them to the caller. The destination widget follows the type stored in the record,
// so a new type needs the page drawn again to get its matching field.
void div_dest_editor_add(navigator_page* page, web_form* form, widget_group& group, bool editable, int options,
                         int index, const uint8_t* record, int module, int element) {
    cfg_pool* pool = cfg_page_pool(page);
    if (!record)
        return;
    const uint16_t f = flags_of(record);
    visual_checkbox* active =
        visual_checkbox_new(form, "boolelement", div_bind(pool, module, element, index, 0), 0x8000, 0);
    widget_group_add(group, "active", active, false, true);
    // True for an extension source with neither of the flag bits in 0x820. A source not chosen yet
    // has the flag word 0 and so passes as well.
    const bool call_through = (f & 0x0C00) == kind_extension && !(source_flags(pool, record) & 0x820);
    visual_combo* type = sub_select(form, "listelement", pool, module, element, index, 2, div_dest_type_list,
                                    arg((options & 0xFFFF) | (call_through ? 0x10000 : 0)));
    if (type) {
        // With internal diversions only there is a single type to choose, so the select stays
        // disabled even in the open record.
        enable(type, editable && !internal_only(pool));
        visual_set_ajax(type, false);
    }
    widget_group_add(group, "dest_type", type, false, true);
    visual_object* dest = nullptr;
    // Each type binds the sub that reads the shared text its way: 4 for an extension, 6 for a
    // typed number, 5 for a phone book entry. For 0x300 there is no destination widget.
    switch (f & 0x0300) {
    case 0x000:
        // Any nonzero options switch to another mask of selectable extensions.
        dest = cfg_ext_select_add(pool, form, div_bind(pool, module, element, index, 4), options ? 0x200000 : 0xDA73DF,
                                  EXT_SEL_NONE_0, nullptr, 150);
        break;
    case 0x100:
        dest = cfg_kind_edit_new(form, "inputelement", div_bind(pool, module, element, index, 6), 24, 16,
                                 {.kind = CFG_V_DIAL}, pool);
        break;
    case 0x200:
        dest = sub_select(form, "listelement", pool, module, element, index, 5, pb_entry_enum, nullptr);
        if (dest)
            visual_combo_set_sorted(dest);
        break;
    default: break;
    }
    enable(dest, editable);
    widget_group_add(group, "dest", dest, false, true);
}

// ---------------------------------------------------------------------------
// User and ISDN diversions

visual_object* div_user_body(navigator_page* page, web_form* form, uint32_t mask) {
    cfg_pool* pool = cfg_page_pool(page);
    std::vector<cfg_row> rows;
    int count = 0;
    const int first = pbx_info_first_extension(pool, &count);
    // The records of module 50 are indexed by position and not by extension number: with the first
    // extension at 40, extension 43 uses slot 3. The row carries both numbers.
    for (int slot = 0; slot < count; ++slot) {
        const int ext = first + slot;
        if (ext != 0 && (pbx_info_extension_flags(pool, ext) & mask) && sees_number(pool, ext))
            rows.push_back({.index = slot, .slot = slot, .ext = ext});
    }
    // Has to be taken before the rows are moved into the table declaration, after which the vector
    // says nothing reliable.
    const bool none = rows.empty();
    // Binds one field of the user's record: sub 0 the active bit, 1 the mode, 2 the destination
    // kind, 3 an extension and 4 a typed number.
    auto part = [pool](int slot, int sub) {
        return cfg_bind_sub(cfg_binding_sub_new(pool, 50, 3, slot, sub, 0, 0), cfg_flagtext_set, cfg_flagtext_get);
    };
    // clang-format off
    const cfg_table_decl users{
        .name = "profi_so",
        .repeat = {},
        .cells = {
            {.header = "cfg_user", .width = 150,
             .make = [&](const cfg_row& r) { return cfg_ext_cell_add(page, form, r.ext, 1); }},
            {.header = "text_active",
             .make = [&](const cfg_row& r) { return visual_checkbox_new(form, nullptr, part(r.slot, 0), 128, 0); }},
            {.header = "cfg_div_mode",
             .make = [&](const cfg_row& r) {
                 return visual_combo_new(form, "listelement", part(r.slot, 1), div_mode_list, nullptr);
             }},
            {.header = "cfg_div_dest_number", .span = 2,
             .make = [&](const cfg_row& r) {
                 return visual_combo_new(form, "listelement", part(r.slot, 2), div_type_list, nullptr);
             }},
            // An external number (kind 3) or an extension.
            {.span = CFG_UNDER_HEADER,
             .make = [&](const cfg_row& r) -> cfg_made {
                 // The kind is read from the stored byte and not from the select beside it, so the
                 // field changes only after a new kind has been stored and the page is drawn
                 // again.
                 if ((pbx_pool_byte(pool, 50, 3, r.slot) & 7) == 3) {
                     visual_container* c = visual_container_new(form, nullptr, nullptr);
                     visual_label* icon = visual_label_new(form, nullptr, "", false);
                     visual_label_set_image(icon, "/images/user_free.gif", -1, -1);
                     visual_label_image_only(icon);
                     visual_container_add(c, icon);
                     visual_container_add(
                         c, cfg_kind_edit_new(form, "inputelement", part(r.slot, 4), 24, 16, {.kind = CFG_V_DIAL}, pool));
                     return c;
                 }
                 return cfg_ext_select_add(pool, form, part(r.slot, 3), 0xDA73DF, EXT_SEL_NONE_0, nullptr, 150);
             }},
        },
        .rows = std::move(rows)};
    // clang-format on
    visual_object* t = cfg_table_add(page, form, users);
    // The empty table has already been built, so it is discarded before a label takes its place.
    // In print the empty table stays.
    if (t && none && !form->print_mode) {
        t->discard();
        return visual_label_new(form, "texts", pbx_text("text_no_users"), false);
    }
    return t;
}

// One row for each of the "#div_isdn" records, bound through the isdn_div adapters apart from the
// line, which is a plain byte in element 1.
visual_object* div_isdn_body(navigator_page* page, web_form* form) {
    cfg_pool* pool = cfg_page_pool(page);
    auto part = [pool](int n, int sub) {
        return cfg_bind_sub(cfg_binding_sub_new(pool, 52, 0, n, sub, 0, 0), isdn_div_set, isdn_div_get);
    };
    // clang-format off
    const cfg_table_decl isdn{
        .name = "profi_so",
        .repeat = {.kind = CFG_REPEAT_COUNT, .count = "#div_isdn"},
        .cells = {
            {.header = "",
             .make = [](const cfg_row& r) {
                 // The index counts from 0 and the label from 1, so record 0 appears as number 1.
                 return cfg_made::text_cell(std::string(pbx_text("cfg_div_ext")) + " " + std::to_string(r.index + 1));
             }},
            // The active bit is shown only: the PBX sets it.
            {.header = "text_active",
             .make = [&](const cfg_row& r) {
                 visual_checkbox* active = visual_checkbox_new(form, nullptr, part(r.index, 0), 128, 0);
                 // The bit still reaches the pool unchanged when other fields are stored, because
                 // isdn_div_set keeps the flags outside its mask.
                 enable(active, false);
                 return active;
             }},
            {.header = "cfg_div_mode",
             .make = [&](const cfg_row& r) {
                 // The list's values 1 to 3 are the two low flag bits just as isdn_div_get returns
                 // them.
                 return visual_combo_new(form, "listelement", part(r.index, 1), div_net_mode_list, nullptr);
             }},
            {.header = "cfg_div_number", .kind = CFG_CELL_SELECT, .module = 52, .element = 1, .type = CFG_T_BYTE,
             .list = line_select_enum, .list_data = line_select_data(LINE_SEL_NONE | LINE_SEL_NO_MSN)},
            {.header = "cfg_div_dest_number",
             .make = [&](const cfg_row& r) {
                 return cfg_kind_edit_new(form, "inputelement", part(r.index, 4), 24, 20, {.kind = CFG_V_DIAL}, pool);
             }},
        }};
    // clang-format on
    return cfg_table_add(page, form, isdn);
}

// ---------------------------------------------------------------------------
// Extended diversions

std::vector<int> div_ext_order(const cfg_pool* pool) {
    // Gives each used record a sort key and returns the record numbers in key order. Extensions
    // sort by their number, external number sources from 1000 up by line, and extension records
    // without a source come after these at 2000.
    std::vector<std::pair<int, int>> keyed_records;
    for (int r = 0, n = pbx_count(pool, "#div"); r < n; ++r) {
        const std::vector<uint8_t> d = cfg_record_bytes(pool, PBX_DIV_MODULE, 0, r, PBX_DIV_RECORD);
        if (!d[0])
            continue;
        const uint16_t kind = flags_of(d.data()) & 0x0C00;
        const int source = d[1] == 255 ? 0 : d[1];
        // Records of another source kind sort last, by their number.
        const int key = kind == kind_number      ? d[1] + 1000
                        : kind == kind_extension ? (source == 0 ? 2000 : source)
                                                 : 3000 + r;
        keyed_records.emplace_back(key, r);
    }
    // Several records can share a source and thus a key; the stable sort keeps those in record
    // order, so rows do not change places between draws.
    std::stable_sort(keyed_records.begin(), keyed_records.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<int> out;
    for (const auto& k : keyed_records)
        out.push_back(k.second);
    return out;
}

namespace {

int selected_div(const navigator* nav) { return cfg_selected_record(nav, "div_ext_sel"); }

// Records of an external number only for administrators; of an extension
// only for a user with "phone" for it.
bool div_visible(const cfg_pool* pool, const std::vector<uint8_t>& d) {
    const uint16_t kind = flags_of(d.data()) & 0x0C00;
    const int source = d[1] == 255 ? 0 : d[1];
    if (kind == kind_number && !is_admin(pool))
        return false;
    // An extension record without a source is shown whatever the user's rights, so that it can
    // still be given one after it was added.
    return kind != kind_extension || source == 0 || sees_number(pool, source);
}

}  // namespace

void div_ext_select_click(navigator* nav, void* user) { cfg_toggle_record(nav, "div_ext_sel", user); }

void div_ext_add_click(navigator* nav, void*) {
    cfg_pool* pool = cfg_nav_pool(nav);
    int r = -1;
    // Asks for a record and receives its number in r. When none is to be had, the click ends here
    // and the current selection stays.
    cfg_data* e = pool ? pbx_info_get_diversion(pool, 0, &r) : nullptr;
    if (!e)
        return;
    // Presets an extension source (0x800), destination type 0 and mode 1, since the other types
    // are not listed on such a PBX. The length test makes sure that bytes 2 and 3 exist.
    if (internal_only(pool) && e->length >= 4)
        set_flags(e->data(), 0x801);
    // Opens the new record at once; otherwise its row would appear with the fields disabled.
    navigator_set_var(nav, "div_ext_sel", std::to_string(r));
}

// The record number arrives with the click, from a page that may have been drawn some time ago, so
// it is checked against the present state of the pool before anything is deleted.
void div_ext_delete_click(navigator* nav, void* user) {
    cfg_pool* pool = cfg_nav_pool(nav);
    if (!pool || !user)
        return;
    const int r = *static_cast<const int*>(user);
    if (r < 0 || r >= pbx_count(pool, "#div"))
        return;
    // Only a record in use that the page shows to this user may go.
    const std::vector<uint8_t> d = cfg_record_bytes(pool, PBX_DIV_MODULE, 0, r, PBX_DIV_RECORD);
    if (!d[0] || !div_visible(pool, d))
        return;
    pbx_info_delete_diversion(pool, r);
    // Drops the selection along with the record; otherwise a diversion stored later under the same
    // number would come up already open.
    if (selected_div(nav) == r)
        navigator_set_var(nav, "div_ext_sel", "-1");
}

// Draws the option box if the PBX has that option, then one row per visible record and the add
// button. Each row shows its values, but apart from the active box only the open record can be
// edited.
visual_object* div_ext_body(navigator_page* page, web_form* form) {
    cfg_pool* pool = cfg_page_pool(page);
    visual_container* body = visual_container_new(form, nullptr, nullptr);
    if (pbx_info_has_clip_no_screening(pool)) {
        visual_table* box = nullptr;
        visual_container_add(body, visual_titled_table_new(nullptr, form, nullptr, pbx_text("cfg_options"), &box));
        visual_checkbox* cns = visual_checkbox_new(form, nullptr, cfg_bind_kept(pool, 0, 42, 0, 1), 1, 0);
        visual_checkbox_set_label(cns, pbx_text("cfg_clip_no_scr_div"), 0);
        visual_table_row_add_cell(visual_table_add_row(box, nullptr), cns, nullptr, -1, 0, 1, 1);
    }
    const int selected = selected_div(page->nav);
    const bool print = form->print_mode != 0;
    const bool admin = is_admin(pool);
    // Tells only whether the add button is worth showing. The number is not handed to the click,
    // which asks for a record itself.
    int free_record = -1;
    for (int r = 0, n = pbx_count(pool, "#div"); r < n && free_record < 0; ++r)
        if (!cfg_record_bytes(pool, PBX_DIV_MODULE, 0, r, PBX_DIV_RECORD)[0])
            free_record = r;
    std::vector<cfg_row> rows;
    for (int r : div_ext_order(pool))
        if (div_visible(pool, cfg_record_bytes(pool, PBX_DIV_MODULE, 0, r, PBX_DIV_RECORD)))
            rows.push_back({.index = r});
    // Read before the rows are moved away; it hides the header when there is nothing to list.
    const bool none = rows.empty();
    // Fetches the bytes on each call and hands out a copy, so a change made through it would not
    // reach the pool.
    auto record = [pool](const cfg_row& r) {
        return cfg_record_bytes(pool, PBX_DIV_MODULE, 0, r.index, PBX_DIV_RECORD);
    };
    auto kind_of = [&](const cfg_row& r) { return flags_of(record(r).data()) & 0x0C00; };
    // A record's fields are edited only while it is the open one.
    auto open = [selected](const cfg_row& r) { return r.index == selected; };
    auto in_record = [&](const cfg_row& r, visual_object* w) {
        return cfg_made::with_class(w, open(r) ? "tabcell_selected" : "tabcell");
    };
    // The destination editor of each record, made before the row's own
    // widgets; its widgets go into the row's cells.
    std::map<int, std::unique_ptr<widget_group>> groups;
    // Relies on the first column's maker having filled the entry for this record. A column placed
    // before that one would dereference a null pointer, so the button column has to stay first.
    auto group_of = [&](const cfg_row& r) -> widget_group& { return *groups[r.index]; };
    // clang-format off
    const cfg_table_decl diversions{
        .name = "profi_so",
        .repeat = {},
        .cells = {
            {.header = "", .width = 100,
             .make = [&](const cfg_row& r) {
                 const std::vector<uint8_t> d = record(r);
                 groups[r.index] = widget_group_new();
                 div_dest_editor_add(page, form, group_of(r), open(r), 0, r.index, d.data());
                 // The text shows the record number plus 1 and not the place in the list: records
                 // sorted as 1, 0 appear as 2 and 1. The number stays with a diversion when its
                 // source changes and the rows move.
                 return cfg_made::with_class(
                     cfg_record_button(form, "flatbtn@width:100%",
                                       loc_format(pbx_text_table(), "text_div_index", r.index + 1).c_str(),
                                       "/images/edit_sm_off.gif", "div_ext_sel_" + std::to_string(r.index),
                                       div_ext_select_click, r.index),
                     open(r) ? "tabcell_selected@text-align:center" : "tabcell@text-align:center");
             }},
            {.header = "text_active",
             .make = [&](const cfg_row& r) {
                 visual_object* active = group_widget(group_of(r), "active");
                 if (active) {
                     visual_set_ajax(active, false);
                     // The active box is the one field not tied to the open record, so a diversion
                     // can be switched without opening it; for an external number source it is
                     // disabled.
                     enable(active, kind_of(r) != kind_number);
                 }
                 return in_record(r, active);
             }},
            // The source: an extension, or an external number and whom it
            // is billed to.
            {.header = "cfg_div_from",
             .make = [&](const cfg_row& r) {
                 const int rec = r.index;
                 const uint16_t kind = kind_of(r);
                 visual_container* from = visual_container_new(form, nullptr, nullptr);
                 // An open record offers the source kind in any case, a closed one only for an
                 // extension source. A closed record of an external number goes straight to its
                 // line and billing rows.
                 if (kind == kind_extension || open(r)) {
                     visual_combo* src = sub_select(form, "listelement@width:100%", pool, PBX_DIV_MODULE, 0, rec, 3,
                                                    div_source_list, arg(admin ? 1 : 0));
                     if (src) {
                         // With internal diversions only, the extension is the sole kind, so there
                         // is nothing to switch even in the open record.
                         enable(src, open(r) && !internal_only(pool));
                         visual_set_ajax(src, false);
                     }
                     visual_container_add(from, src);
                 }
                 if (kind == kind_number) {
                     visual_grid* g = visual_grid_new(form, nullptr, -100, nullptr);
                     grid_row* gr = visual_grid_add_row(g);
                     visual_grid_add_cell(g, gr, -1, -1, 1, 1, 0,
                                          visual_label_new(form, "text@width:8em", pbx_text("cfg_number"), false), nullptr);
                     // Sub 7 is byte 1 of the record, read here as a line and in the branch below
                     // as an extension. This double use is why a change of kind has to zero it.
                     visual_combo* line = sub_select(form, "listelement", pool, PBX_DIV_MODULE, 0, rec, 7, line_select_enum,
                                                     line_select_data(LINE_SEL_NO_MSN | LINE_SEL_VARIANT_1));
                     if (line) {
                         visual_combo_hide_unlisted_value(line);
                         enable(line, open(r));
                     }
                     visual_grid_add_cell(g, gr, -1, -1, 1, 1, 0, line, nullptr);
                     gr = visual_grid_add_row(g);
                     visual_grid_add_cell(g, gr, -1, -1, 1, 1, 0,
                                          visual_label_new(form, "text", pbx_text("text_bill_for"), false), nullptr);
                     // Sub 8 is byte 4, the extension that bears the cost; it is shown only for an
                     // external number, and a change of kind clears it.
                     visual_combo* bill = cfg_ext_select_add(pool, form, div_bind(pool, PBX_DIV_MODULE, 0, rec, 8),
                                                             0x83241F, EXT_SEL_NONE_0 | EXT_SEL_PHONE_RIGHT, nullptr, -100);
                     enable(bill, open(r));
                     visual_grid_add_cell(g, gr, -1, -1, 1, 1, 0, bill, nullptr);
                     visual_container_add(from, g);
                 } else if (kind == kind_extension) {
                     visual_combo* src = cfg_ext_select_add(pool, form, div_bind(pool, PBX_DIV_MODULE, 0, rec, 7),
                                                            0x83201F, EXT_SEL_NONE_0 | EXT_SEL_PHONE_RIGHT, nullptr, 150);
                     enable(src, open(r));
                     visual_container_add(from, src);
                 }
                 return in_record(r, from);
             }},
            {.header = "cfg_div_to",
             .make = [&](const cfg_row& r) {
                 visual_container* to = visual_container_new(form, nullptr, nullptr);
                 visual_container_add(to, group_widget(group_of(r), "dest_type"));
                 visual_container_add(to, group_widget(group_of(r), "dest"));
                 return in_record(r, to);
             }},
            {.header = "cfg_div_mode",
             .make = [&](const cfg_row& r) {
                 // Uses the same bits as the destination editor: a source extension with one of
                 // them gets mode 1 only. A record without an extension source has flags 0 and
                 // keeps all three modes.
                 const bool one_mode = (source_flags(pool, record(r).data()) & 0x820) != 0;
                 visual_combo* mode = sub_select(form, "listelement@width:10em", pool, PBX_DIV_MODULE, 0, r.index, 1,
                                                 div_ext_mode_list, arg(one_mode ? 1 : 0));
                 enable(mode, open(r));
                 return in_record(r, mode);
             }},
            {.header = "",
             .make = [&](const cfg_row& r) {
                 visual_button* del = nullptr;
                 // The printed page has no button, but the cell is still made with its class, so
                 // the row keeps its background.
                 if (!print) {
                     del = cfg_record_button(form, "flatbtn", "", "/images/delete_sm_off.gif",
                                             "div_ext_del_" + std::to_string(r.index), div_ext_delete_click, r.index);
                     if (del)
                         visual_button_set_tooltip(del, pbx_text("text_remove_cross"));
                 }
                 return in_record(r, del);
             }},
        },
        .table_class = "@width:100%",
        .rows = std::move(rows),
        .no_header = none};
    // clang-format on
    visual_object* t = cfg_table_add(page, form, diversions);
    visual_container_add(body, t);
    // With every record in use, or in print, the button is left out and not merely disabled.
    if (free_record >= 0 && !print)
        visual_container_add(body, visual_button_new(form, {.class_style = "pushbtn",
                                                            .kind = 1,
                                                            .text = pbx_text("text_add_div"),
                                                            .image = "/images/new_off.gif",
                                                            .name = "div_ext_add",
                                                            .click = div_ext_add_click}));
    return body;
}

// ---------------------------------------------------------------------------
// Renders

static int page_profi_div_user_body(navigator_page* page, web_form* form, visual_container* content) {
    cfg_pool* pool = cfg_page_pool(page);
    if (pbx_info_has_partial_rerouting(pool)) {
        visual_container_add(content, visual_label_new(form, "error", pbx_text("text_partial_rr_warn"), false));
        visual_container_add(content, visual_line_breaks_new(form, 1));
    }
    visual_container_add(content, div_user_body(page, form, 0x80251F));
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}

static int page_profi_div_isdn_body(navigator_page* page, web_form* form, visual_container* content) {
    visual_container_add(content, div_isdn_body(page, form));
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}

namespace {

// 1 when a line in use belongs to an S0 port with partial rerouting
// (module 12 element 3 of the port); a free line belongs to none.
bool lines_reroute_partially(const cfg_pool* pool) {
    // One matching line is enough, so the search stops at the first; the result only decides
    // whether the page shows a warning.
    for (int l = 0; l < PBX_LINES; ++l) {
        const pbx_line_record* line = pbx_info_line(pool, l);
        const pbx_s0_port_record* port = line && line->used ? pbx_info_line_s0_port(pool, line) : nullptr;
        if (port && pbx_hw_byte(pool, 12, 3, port->number))
            return true;
    }
    return false;
}

}  // namespace

static int page_profi_div_ext_body(navigator_page* page, web_form* form, visual_container* content) {
    cfg_pool* pool = cfg_page_pool(page);
    if (lines_reroute_partially(pool))
        visual_container_add(content, visual_label_new(form, "error", pbx_text("text_partial_rr_warn"), false));
    form_add_widget(form, visual_hidden_submit_new(form));
    visual_container_add(content, div_ext_body(page, form));
    return 1;
}

static int page_personal_diversions_body(navigator_page* page, web_form* form, visual_container* content) {
    cfg_pool* pool = cfg_page_pool(page);
    // Uses the bodies of the two administration pages, chosen by the "div_ext" feature. What a
    // user gets to see is narrowed in the bodies by sees_number and div_visible, so those checks
    // have to stay there.
    visual_container_add(content,
                         pbx_feature(pool, "div_ext") ? div_ext_body(page, form) : div_user_body(page, form, 0x80251F));
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}

constinit const cfg_page_hooks page_profi_div_user{.body = page_profi_div_user_body,
                                                   .before_apply = page_div_apply_before};
constinit const cfg_page_hooks page_profi_div_isdn{.body = page_profi_div_isdn_body};
constinit const cfg_page_hooks page_profi_div_ext{.body = page_profi_div_ext_body,
                                                  .before_apply = page_div_apply_before};
constinit const cfg_page_hooks page_personal_diversions{.body = page_personal_diversions_body,
                                                        .personal_frame = CFG_FRAME_MENU_FLAT,
                                                        .before_apply = page_div_apply_before};
