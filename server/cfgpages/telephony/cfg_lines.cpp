// The lines page stays built by hand: a group's lines table has a base row
// and member rows whose cells differ in number and order (the line number
// sits before the number in the base row and after it in a member row,
// under empty headers spanning other columns), the slot table interleaves
// caption rows with group rows, and the port options are label rows that
// are hidden or counted while their expander is closed.
#include "server/cfgpages/telephony/cfg_lines.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/cfgpages/cfg_page_frame.h"
#include "server/cfgpages/cfg_value_kind.h"
#include "server/cfgpages/option_lists.h"
#include "server/cfgpages/telephony/cfg_lines_ava.h"
#include "server/cfgpages/telephony/cfg_ports.h"
#include "server/core/safe_string.h"
#include "server/core/settings.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_hw_access.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_lines.h"
#include "server/pbxmodel/pbx_models.h"
#include "server/pbxmodel/pbx_slots.h"
#include "server/pbxmodel/pbx_text.h"
#include "server/pbxmodel/pbx_texts.h"
#include "server/webui/button.h"
#include "server/webui/combo.h"
#include "server/webui/smarttext.h"
#include "server/webui/vtable.h"
#include "server/webui/web_form.h"

using namespace nv;

namespace {

// Flags of the S0 port records that the lines pages look at.
constexpr unsigned port_not_listed = 0x04;
constexpr unsigned port_network = 0x20;
constexpr unsigned port_analogue = 0x80;
// This flag and the next lie above the low byte, so a caption key made from flags & 0xff cannot
// show them, and the flags do not fit into a byte.
constexpr unsigned port_sip = 0x100;
constexpr unsigned port_s2m = 0x200;

// Group kinds as the pages name them.
constexpr int kind_unused = 0;
// Kinds are compared for equality and not combined as bits, although their values are powers of
// two. The value goes into the group's one-byte kind field.
constexpr int kind_ddi = 1;
constexpr int kind_msn = 2;
constexpr int kind_analogue = 4;
constexpr int kind_sip = 8;
constexpr int kind_s2m = 16;

// True for the kinds whose main line gets a row of its own on the lines page, with the members
// below it carrying number and suffix. The same test decides whether settings are copied to twins.
bool has_base_line(int kind) { return kind == kind_ddi || kind == kind_s2m; }

// Bit 0 is the lowest bit of the first byte, so n = 10 tests bit 2 of byte 1. The caller has to
// keep n inside the array.
bool bit_of(const uint8_t* bits, int n) { return bits[n / 8] & (1u << (n % 8)); }

// The length search stops at the field size, so a field filled to its last byte without a
// terminator is still read correctly.
std::string field_text(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// Writes at most the smaller of keep and size - 1 bytes and then the terminator: with size 8 and
// keep 16, 7 bytes are copied. The size must be at least 1, because size - 1 is unsigned. Bytes
// behind the terminator keep their old content.
void copy_text(char* target, size_t size, const std::string& text, size_t keep) {
    size_t n = text.size() < keep ? text.size() : keep;
    if (n > size - 1)
        n = size - 1;
    std::memcpy(target, text.data(), n);
    target[n] = 0;
}

const pbx_s0_port_record* group_port(const cfg_pool* pool, const pbx_line_group_record* g) {
    return g ? pbx_info_s0_port(pool, g->s0_index) : nullptr;
}

// Field 1: a new kind releases the group's lines and starts it with one
// fresh line; the kind it already has changes nothing.
int set_group_kind(cfg_pool* pool, int group, int kind) {
    // A slot of 255 marks an entry that belongs to no slot, and it cannot take a kind. The kind
    // has to lie in 0..255 because it is stored in one byte below.
    pbx_line_group_record* g = pbx_info_writable(pool, pbx_info_line_group(pool, group));
    if (!g || g->slot == 255 || kind < 0 || kind > 255)
        return 0;
    if (g->kind == kind)
        return 0;
    // The old lines go first; releasing them after the new line has been added would take that
    // line away as well.
    if (g->kind != kind_unused)
        pbx_info_release_group_lines(pool, group);
    // The main line stays at 255 when no line can be added below. The lines page draws a base row
    // only for a main line below PBX_LINES, so this value has to be set before the attempt.
    g->main_line = 255;
    g->kind = static_cast<uint8_t>(kind);
    const pbx_s0_port_record* port = group_port(pool, g);
    if (kind != kind_unused) {
        if (pbx_line_record* line = pbx_info_add_line_to_group(pool, group)) {
            // The fresh line becomes the main line for all kinds, but only the kinds with a base
            // line get the reception name, cut to 16 characters, and the port string "0". That
            // string is what the base row later shows behind the dash.
            g->main_line = line->bit;
            if (has_base_line(kind)) {
                copy_text(line->name, sizeof line->name, pbx_text("text_reception"), 16);
                if (port)
                    cfgp_set_string(pool, 12, 1, port->number, "0", 0);
            }
        }
        pool->restart_needed = 1;
    } else if (port) {
        // A group that becomes unused clears element 2 of its port, the byte behind the group
        // option in port_options, so a later kind does not inherit the old setting.
        cfgp_set_byte(pool, 12, 2, port->number, 0, 0);
    }
    return 1;
}

// Field 5, 6 or 7 selects one of three blocks of five extension bytes. Anything other than 5 or 6
// ends up in the last block, so callers must check the field first, as both switches do.
uint8_t* variant_bytes(pbx_line_record* line, int field) {
    return field == 5 ? line->settings11_15 : field == 6 ? line->settings16_20 : line->settings21_25;
}

// Maps a field number to its single settings byte. Fields 9 and 99 share one byte. Null for an
// unknown field lets the setter report no change and the getter leave its output alone.
uint8_t* setting_byte(pbx_line_record* line, int field) {
    switch (field) {
    case 8: return &line->setting4;
    case 9:
    case 99: return &line->setting5;
    case 10: return &line->setting6;
    case 11: return &line->setting26;
    case 12: return &line->setting27;
    case 13: return &line->setting29;
    default: return nullptr;
    }
}

// The const overloads reuse the one mapping and hand the result back as const, because records
// obtained from pbx_info_line are for reading; writes go through pbx_info_writable.
const uint8_t* variant_bytes(const pbx_line_record* line, int field) {
    return variant_bytes(const_cast<pbx_line_record*>(line), field);  // only read
}

const uint8_t* setting_byte(const pbx_line_record* line, int field) {
    return setting_byte(const_cast<pbx_line_record*>(line), field);  // only read
}

// The call variants and the ringing settings of a first twin go to its
// twins (the SMS target stays per line).
void copy_to_twins(cfg_pool* pool, const pbx_line_record& first) {
    const pbx_line_group_record* g = pbx_info_line_group(pool, first.group);
    // Settings spread only from the record whose duplicate value is 2, and only in a group with a
    // base line. An edit made on another twin stays in that twin's record.
    if (!g || !has_base_line(g->kind) || first.duplicate != 2)
        return;
    for (int l = 0; l < PBX_LINES; ++l) {
        // The duplicates field is a bit set over line indices. The line's own index is passed
        // over, since copying a record's arrays onto themselves with memcpy is not allowed.
        if (l == first.bit || !bit_of(first.duplicates, l))
            continue;
        pbx_line_record* twin = pbx_info_writable(pool, pbx_info_line(pool, l));
        if (!twin)
            continue;
        // Fields 5 to 12 are copied. Number, name, suffix and setting29 (field 13) stay as they
        // are in each twin, so a new per-line field must be left out here and a new shared one
        // added.
        std::memcpy(twin->settings11_15, first.settings11_15, 5);
        std::memcpy(twin->settings16_20, first.settings16_20, 5);
        std::memcpy(twin->settings21_25, first.settings21_25, 5);
        twin->setting4 = first.setting4;
        twin->setting5 = first.setting5;
        twin->setting26 = first.setting26;
        twin->setting6 = first.setting6;
        twin->setting27 = first.setting27;
    }
}

}  // namespace

// Stores one field and returns 1 when something changed. What value points to depends on the
// field: an int for the kind and the single settings, a terminated string for 2 to 4, and a bit
// set of size bytes for 5 to 7. Field 1 addresses a group through row, the others a line through
// entry.
int cfg_line_binding_set(cfg_line_binding* b, const void* value, size_t size) {
    if (!b || !b->pool || !value)
        return 0;
    cfg_pool* pool = b->pool;
    const pbx_info_block* info = pbx_info_get(pool);
    if (!info)
        return 0;
    if (b->field == 1)
        return set_group_kind(pool, b->row, *static_cast<const int*>(value));
    pbx_line_record* line = pbx_info_writable(pool, pbx_info_line(pool, b->entry));
    if (!line)
        return 0;
    // The whole record is kept so that one comparison at the end can tell whether any field
    // changed, without a check in each case.
    const pbx_line_record before = *line;
    switch (b->field) {
    case 2: copy_text(line->number, sizeof line->number, static_cast<const char*>(value), 25); break;
    case 3: copy_text(line->name, sizeof line->name, static_cast<const char*>(value), 16); break;
    case 4: copy_text(line->suffix, sizeof line->suffix, static_cast<const char*>(value), 5); break;
    case 5:
    case 6:
    case 7: {
        const auto* bits = static_cast<const uint8_t*>(value);
        // Bit n stands for extension n + first. With first = 11, bits 0 and 3 become the bytes 11,
        // 14, 0, 0, 0, where 0 marks a free place. Only the five lowest set bits are kept, so the
        // list ends up in ascending order.
        const int first = pbx_info_first_extension(pool, nullptr);
        uint8_t* out = variant_bytes(line, b->field);
        std::memset(out, 0, 5);
        for (int n = 0, k = 0; n < static_cast<int>(size) * 8 && k < 5; ++n)
            if (bit_of(bits, n))
                out[k++] = static_cast<uint8_t>(n + first);
        break;
    }
    default: {
        // An unknown field leaves here before anything is written. For a known one the int is
        // narrowed to a byte, so callers should pass 0..255.
        uint8_t* target = setting_byte(line, b->field);
        if (!target)
            return 0;
        *target = static_cast<uint8_t>(*static_cast<const int*>(value));
        break;
    }
    }
    // Number, name and suffix (2 to 4) identify a single line and are not passed on; from 5
    // upwards the fields are settings that twins may share.
    if (b->field >= 5)
        copy_to_twins(pool, *line);
    // Only the edited record is compared, so the result says nothing about what the copy did to
    // the twins.
    return std::memcmp(&before, line, sizeof before) != 0;
}

// Reads one field into out, whose type must match the field: an int, a bound_text for 2 to 4, or a
// bit set of size bytes. The setter takes plain characters for the texts, so the two sides are not
// symmetrical. When the group, line or field is not found, out is left untouched and the caller's
// preset value stands.
void cfg_line_binding_get(cfg_line_binding* b, void* out, size_t size) {
    if (!b || !out)
        return;
    if (b->field == 1) {
        if (const pbx_line_group_record* g = pbx_info_line_group(b->pool, b->row))
            *static_cast<int*>(out) = g->kind;
        return;
    }
    const pbx_line_record* line = pbx_info_line(b->pool, b->entry);
    if (!line)
        return;
    switch (b->field) {
    case 2: *static_cast<bound_text*>(out) = field_text(line->number, sizeof line->number); break;
    case 3: *static_cast<bound_text*>(out) = field_text(line->name, sizeof line->name); break;
    case 4: *static_cast<bound_text*>(out) = field_text(line->suffix, sizeof line->suffix); break;
    case 5:
    case 6:
    case 7: {
        auto* bits = static_cast<uint8_t*>(out);
        std::memset(bits, 0, size);
        const int first = pbx_info_first_extension(b->pool, nullptr);
        const uint8_t* in = variant_bytes(line, b->field);
        for (int k = 0; k < 5; ++k) {
            // Reverses the store: with first = 11, extension 14 gives n = 3 and sets the value 8
            // in byte 0. Free places (0) and numbers that do not fall inside the bit set are
            // passed over, which also keeps the write within size bytes.
            const int n = in[k] - first;
            if (in[k] && n >= 0 && n < static_cast<int>(size) * 8)
                bits[n / 8] = static_cast<uint8_t>(bits[n / 8] | (1u << (n % 8)));
        }
        break;
    }
    default:
        if (const uint8_t* v = setting_byte(line, b->field))
            *static_cast<int*>(out) = *v;
        break;
    }
}

// Ties a widget to one line or group field. Field 1 looks only at group and the others only at
// line, so callers pass -1 for the one that does not matter. If no binding can be created, the
// widget binding returned is empty.
widget_binding cfg_bind_line(cfg_pool* pool, int group, int line, int field) {
    widget_binding w;
    cfg_line_binding* b = cfg_line_binding_new(pool, group, line, field);
    if (!b)
        return w;
    // The widget binding carries b as its user pointer, and this callback is how b is given back,
    // so the two have to be set together.
    w.free_fn = cfg_binding_free_cb;
    // The setter's changed flag is dropped here; a caller that needs it has to call
    // cfg_line_binding_set directly.
    w.store = [](void* user, const void* value, int size) {
        cfg_line_binding_set(static_cast<cfg_line_binding*>(user), value, static_cast<size_t>(size));
    };
    w.load = [](void* user, void* out, int size) {
        cfg_line_binding_get(static_cast<cfg_line_binding*>(user), out, static_cast<size_t>(size));
    };
    w.name = [](void* user) { return cfg_line_binding_name(static_cast<cfg_line_binding*>(user)); };
    w.user = b;
    return w;
}

// ---------------------------------------------------------------------------
// Option lists

namespace {

struct keyed_entry {
    const char* key;
    int value;
};

// One entry a call from a fixed table; the lookup names the current value.
int table_enum(visual_item* item, const keyed_entry* entries, int count, bool keys) {
    // With keys set, the entry's key is looked up in the model's texts; without it the key itself
    // is the label, as for the plain numbers of the decade and offset lists.
    auto label = [&](const keyed_entry& e) { visual_item_set_label(item, keys ? pbx_text(e.key) : e.key); };
    // A lookup returns 1 even when no entry matches. In that case the item simply keeps the label
    // it came with.
    if (item->counter == ITEM_LOOKUP) {
        for (int i = 0; i < count; ++i)
            if (entries[i].value == item->value)
                label(entries[i]);
        return 1;
    }
    // Raised before use, so a walk has to start with the counter at -1 to reach entry 0. Reaching
    // count ends the list.
    const int k = ++item->counter;
    if (k >= count)
        return 0;
    item->value = entries[k].value;
    label(entries[k]);
    return 1;
}

}  // namespace

// The port flags travel inside the data pointer itself, so nothing has to outlive the widget. They
// are converted back through uintptr_t and are not an address to follow.
int optlist_line_kind(visual_item* item, void* data, void*) {
    const unsigned flags = static_cast<unsigned>(reinterpret_cast<uintptr_t>(data));
    // The table is rebuilt on each call while the counter lives in the item, so its order may
    // depend on the flags alone. The first matching flag wins: 0x220 has both the S2M and the
    // network bit and offers only the kinds 0 and 16. A port with none of the four flags offers
    // both direct dial-in and MSN.
    keyed_entry entries[3] = {{"cfg_s0_external_unused", kind_unused}};
    int n = 1;
    if (flags & port_analogue)
        entries[n++] = {"cfg_s0_external_analogue", kind_analogue};
    else if (flags & port_s2m)
        entries[n++] = {"cfg_s0_external_s2m", kind_s2m};
    else if (flags & port_sip)
        entries[n++] = {"cfg_s0_external_sip", kind_sip};
    else if (flags & port_network)
        entries[n++] = {"cfg_s0_external_iop", kind_msn};
    else {
        entries[n++] = {"cfg_s0_external_ptp", kind_ddi};
        entries[n++] = {"cfg_s0_external_ptmp", kind_msn};
    }
    return table_enum(item, entries, n, true);
}

// The stored value is an offset, one decade below its label: "10" stores 0 and "30" stores 20.
// Before the settings are applied, this byte becomes the number_offset of the info block.
int optlist_decade(visual_item* item, void*, void*) {
    static const keyed_entry entries[] = {{"10", 0}, {"20", 10}, {"30", 20}, {"40", 30}, {"50", 40}};
    return table_enum(item, entries, 5, false);
}

// The byte stored is the character code of the leading digit, not the number: "300" stores '3',
// which is 51.
int optlist_ptp_offset(visual_item* item, void*, void*) {
    static const keyed_entry entries[] = {{"000", '0'}, {"100", '1'}, {"200", '2'}, {"300", '3'}, {"400", '4'},
                                          {"500", '5'}, {"600", '6'}, {"700", '7'}, {"800", '8'}, {"900", '9'}};
    return table_enum(item, entries, 10, false);
}

// ---------------------------------------------------------------------------
// Hooks and buttons

void page_profi_lines_prepare(navigator_page* page) {
    cfg_pool* pool = cfg_page_pool(page);
    if (!pool || !pool->loaded)
        return;
    // Line groups find their port through s0_index, so the port records are built before the
    // lines. The page body reads both.
    pbx_info_build_s0_ports(pool);
    pbx_info_build_lines(pool);
}

// Finishes the edits before they are applied: the line records are stored, the number offset
// follows the decade setting, and the local prefix is copied to the LAN modules. An unloaded pool
// is left alone.
void page_profi_lines_apply_before(navigator_page* page) {
    cfg_pool* pool = cfg_page_pool(page);
    if (!pool || !pool->loaded)
        return;
    // The line bindings change only the records in memory. Adding and deleting a line store at
    // once, but edits of fields and kinds wait for this call.
    pbx_info_store_lines(pool);
    // This reads the same byte that the decade list on the page is bound to. A model without the
    // feature gets offset 0, whatever the byte holds.
    if (pbx_info_block* info = pbx_info_edit(pool))
        info->number_offset = pbx_feature(pool, "dekade") ? pbx_hw_byte(pool, 0, 0, 0, 0) : 0;
    if (pbx_feature(pool, "lan_on_pbx") || pbx_feature(pool, "lan_with_modules")) {
        std::string prefix;
        cfgp_get_string(pool, 0, 1, 0, prefix);
        // The block built below adds a leading 0x01 and a closing zero byte, so 61 characters make
        // 63 bytes as long as the text conversion keeps the length.
        if (prefix.size() > 61)
            prefix.resize(61);
        const std::string pbx = latin1_to_pbx_text_str(prefix);
        std::string block(1, '\x01');
        block += pbx;
        block += '\0';
        // LAN module s is addressed as 55 + s, so a first slot of 4 starts at module 59. With an
        // empty prefix, an existing copy is still overwritten, by a block without text, so that
        // clearing the prefix reaches the modules too.
        const int first = pbx_count(pool, "first_lan_slot");
        // A module without a copy needs none while the prefix is empty.
        for (int s = first, end = first + pbx_count(pool, "#max_lan_modules"); s < end; ++s)
            if (!prefix.empty() || cfgp_find(pool, 0, 55 + s, 52))
                cfgp_set_bytes(pool, 55 + s, 52, 0, block.data(), block.size(), 0);
    }
}

void line_delete_value(cfg_pool* pool, int value) {
    const int line = value & 0xffff, group = value >> 16;
    const pbx_line_group_record* g = pbx_info_line_group(pool, group);
    if (!g || !pbx_info_line(pool, line))
        return;
    // Without its main line a direct dial-in group has no base number, so deleting that line
    // releases all lines of the group. For other lines only the one line goes.
    if (g->kind == kind_ddi && g->main_line == line)
        pbx_info_release_group_lines(pool, group);
    else
        pbx_info_release_line(pool, line);
    pbx_info_store_lines(pool);
}

// The group sits in the upper half, as in the delete value, and the lower half is ignored. When no
// line can be added, nothing is stored.
void line_add_value(cfg_pool* pool, int value) {
    if (pbx_info_add_line_to_group(pool, value >> 16))
        pbx_info_store_lines(pool);
}

// ---------------------------------------------------------------------------
// Page body

namespace {

constexpr const char* page_id = "profi_lines";
constexpr int ext_kinds_fax = 0xDA73DF;

// The range data is static because the combos receive a pointer to it that is used after this
// call. The text table is set again on each call, so the labels follow the table in force when the
// page is built.
text_range_data* fax_switch_texts() {
    static text_range_data data{"cfg_fax_switch_val", 0, 2, nullptr, nullptr};
    data.texts = pbx_text_table();
    return &data;
}

// Button actions take their packed value from the button's user word.
void* packed(int value) { return reinterpret_cast<void*>(static_cast<intptr_t>(value)); }
// Undoes packed(): the int was widened to pointer size and is cut back here. The user word owns no
// memory, so a button needs no clean-up for it.
int unpacked(void* user) { return static_cast<int>(reinterpret_cast<intptr_t>(user)); }

void delete_click(navigator* nav, void* user) {
    if (cfg_pool* pool = cfg_nav_pool(nav))
        line_delete_value(pool, unpacked(user));
}
void add_click(navigator* nav, void* user) {
    if (cfg_pool* pool = cfg_nav_pool(nav))
        line_add_value(pool, unpacked(user));
}
std::string expander_variable(int port) { return "line_expander_" + std::to_string(port); }
void expander_toggle(navigator* nav, void* user) {
    const std::string var = expander_variable(unpacked(user));
    // Text that atoi reads as 0 counts as closed, so the click then opens the options; otherwise
    // it closes them. port_options applies the same test when it builds the page.
    navigator_set_var(nav, var, std::atoi(navigator_var(nav, var).c_str()) == 0 ? "1" : "0");
}

// The model's text serves as the format string, so the text behind key may contain no conversion
// other than a single one for an int. Output longer than 255 characters is cut.
std::string formatted(const char* key, int n) {
    char text[256];
    std::snprintf(text, sizeof text, pbx_text(key), n);
    return text;
}

visual_object* text_cell(web_form* form, const std::string& text, const char* cls = nullptr) {
    return visual_label_new(form, cls, text, false);
}

// Carries what the row helpers need during one page build. The page bodies set prefix_copy anew
// for each listed group before they build its rows; the other members stay as they were
// initialised.
struct row_context {
    navigator_page* page;
    web_form* form;
    cfg_pool* pool;
    bool print;
    bool prefix_copy;  // "msn_ac_prefix" on a port that is not a network port
    bool line_no;      // "variant:line_no" begins with '1'
    int msn_length;
    std::string prefix;
};

// Only the name (field 3) accepts free text in the page's character set. Number and suffix are
// restricted to dial characters. The size and max values limit the input box, while the setter
// applies its own limits when storing.
visual_object* number_edit(const row_context& c, int group, int line, int field, int size, int max) {
    if (field == 3)
        return cfg_kind_edit_new(c.form, "inputelement", cfg_bind_line(c.pool, group, line, field), size, max,
                                 {.kind = CFG_V_TEXT, .chars = visual_charset_name()}, c.pool);
    return cfg_kind_edit_new(c.form, "inputelement", cfg_bind_line(c.pool, group, line, field), size, max,
                             {.kind = CFG_V_DIAL}, c.pool);
}

// Adds two cells, the prefix and a dash, or none at all. The headers of both tables widen the
// number column by 2 under the same condition, so the two places must stay in step.
void add_prefix_copy(const row_context& c, vtable_row* row) {
    if (!c.prefix_copy)
        return;
    visual_object* copy = cfg_kind_edit_new(c.form, "inputelement", cfg_bind(c.pool, 0, 1, 0, CFG_T_TEXT), 14, 25,
                                            {.kind = CFG_V_DIAL}, c.pool);
    // This edit is bound to the same element as the global prefix edit. Without a name and
    // disabled, it is not submitted, so it cannot overwrite what was typed in the real one.
    if (copy) {
        visual_set_name(copy, nullptr);
        visual_set_enabled(copy, false);
    }
    visual_table_row_add_cell(row, copy, nullptr, -1, 0, 1, 1);
    visual_table_row_add_text(row, "-", nullptr);
}

// The button carries the line in the low half and the group in the high half of its user word,
// which line_delete_value takes apart after the click.
visual_object* delete_button(const row_context& c, int group, int line) {
    const std::string name = "line_delete_" + std::to_string(line);
    visual_button* b = visual_button_new(c.form, {.class_style = "flatbtn",
                                                  .image = "/images/delete_sm_off.gif",
                                                  .name = name.c_str(),
                                                  .click = delete_click,
                                                  .user = packed(line | group << 16)});
    if (b)
        visual_button_set_tooltip(b, pbx_text("text_remove_cross"));
    return b;
}

// Calls fn(group index, group, port) for every group the lines pages list,
// in the order of the slot rows.
template <typename Fn>
void for_each_listed_group(const cfg_pool* pool, Fn fn) {
    const pbx_info_block* info = pbx_info_get(pool);
    // Rows set the order of the slots, and the full group table is searched for each row, so all
    // groups of a slot come out one after another. lines_page_body relies on that for its slot
    // captions. Without an info block the loop does not start.
    for (int r = 0, rows = pbx_hw_slot_count(pool); info && r < rows; ++r) {
        const int slot = pbx_info_slot_at(pool, r);
        if (slot == 255)
            continue;
        for (int gi = 0; gi < PBX_LINE_GROUPS; ++gi) {
            const pbx_line_group_record& g = info->line_groups[gi];
            // The first entry with slot 255 ends the search, so used groups have to stand at the
            // front of the table without gaps.
            if (g.slot == 255)
                break;
            const pbx_s0_port_record* port = pbx_info_s0_port(pool, g.s0_index);
            // Groups whose port is missing or flagged as not listed are dropped here, which is why
            // fn can take the port by reference without testing it.
            if (g.slot == slot && port && !(port->flags & port_not_listed))
                fn(gi, g, *port);
        }
    }
}

// The label of the n-th member row of a group (from 1).
std::string member_label(int kind, int n) {
    // The running number n appears only for kinds with a base line and for MSN lines. The
    // remaining kinds share one fixed label.
    return has_base_line(kind) ? formatted("cfg_ptp_ddi_nr", n)
           : kind == kind_msn  ? formatted("cfg_ptmp_nr", n)
                               : std::string(pbx_text("cfg_analogue_nr"));
}

// The add button of a group while a line is free, else the note that all
// lines are in use (outside print view).
void add_line_button(const row_context& c, visual_container* box, int group, int kind, int shown) {
    if (c.print)
        return;
    // Whether the button or the note appears is decided by free lines in the whole PBX, not by
    // this group. The shown count is used only as the number in the note.
    if (pbx_info_free_line(c.pool)) {
        const std::string name = "line_add_" + std::to_string(group);
        visual_container_add(
            box, visual_button_new(c.form, {.class_style = "pushbtn",
                                            .kind = 1,
                                            .text = pbx_text(kind == kind_msn ? "cfg_s0_external_new_line_ptmp"
                                                                              : "cfg_s0_external_new_line_ddi"),
                                            .image = "/images/new_off.gif",
                                            .name = name.c_str(),
                                            .click = add_click,
                                            .user = packed(group << 16)}));
    } else {
        visual_container_add(box, text_cell(c.form, formatted("err_lines_empty", shown)));
    }
}

// The lines of a group: the base row of a direct-dial-in group, then one row
// per member line, then the add button.
visual_object* lines_table(const row_context& c, int group, const pbx_line_group_record& g, unsigned flags) {
    const int kind = g.kind;
    visual_table* t = visual_table_new(c.form, nullptr, ("lines_" + std::to_string(group)).c_str(), 0);
    if (!t)
        return nullptr;
    visual_table_set_width(t, -100);
    visual_table_add_header_text(t, "", "vistableheader", 1, vtable_all_tabs);
    if (c.line_no)
        visual_table_add_header_text(t, "", "vistableheader", 1, vtable_all_tabs);
    // The number column spans number, dash and suffix for a direct dial-in group, plus two cells
    // for a prefix copy. With both the prefix and the line number shown, the headers cover 1 + 1 +
    // 5 + 2 = 9 columns, and the base row and each member row also fill 9 cells. A new cell in one
    // row has to be matched in the others and here.
    visual_table_add_header_text(t, "", "vistableheader", (kind == kind_ddi ? 3 : 1) + (c.prefix_copy ? 2 : 0),
                                 vtable_all_tabs);
    visual_table_add_header_text(t, pbx_text("cfg_name_optional"), "vistableheader", 2, vtable_all_tabs);
    const int msn_length = c.msn_length > 0 ? c.msn_length : 25;
    // The main line must be a real index before it is used for a row; a group whose first line
    // could not be added still holds 255.
    if (has_base_line(kind) && g.main_line < PBX_LINES) {
        vtable_row* row = visual_table_add_row(t, nullptr);
        visual_table_row_add_text(row, pbx_text("cfg_ptp_nr"), "tabcell@white-space:nowrap");
        if (c.line_no)
            visual_table_row_add_text(row, std::to_string(g.main_line + 1).c_str(), nullptr);
        add_prefix_copy(c, row);
        visual_table_row_add_cell(row, number_edit(c, group, g.main_line, 2, 14, msn_length), nullptr, -1, 0, 1, 1);
        visual_table_row_add_text(row, "-", nullptr);
        // The part behind the dash in the base row belongs to the port (string element 1), not to
        // the line's own suffix field, which member rows edit as field 4.
        const pbx_s0_port_record* port = pbx_info_s0_port(c.pool, g.s0_index);
        visual_object* suffix =
            port ? cfg_kind_edit_new(c.form, "inputelement", cfg_bind(c.pool, 12, 1, port->number, CFG_T_TEXT), 4, 4,
                                     {.kind = CFG_V_DIAL}, c.pool)
                 : nullptr;
        visual_table_row_add_cell(row, suffix, nullptr, -1, 0, 1, 1);
        visual_table_row_add_cell(row, number_edit(c, group, g.main_line, 3, 14, 12), nullptr, -1, 0, 1, 1);
        // This empty cell stands where member rows have their delete button and keeps the columns
        // aligned.
        visual_table_row_add_text(row, "", nullptr);
    }
    const bool deletable = !c.print && !(flags & (port_analogue | port_sip));
    int shown = 0;
    for (int n = 0; n < PBX_LINES; ++n) {
        // The main line is also among the group's line bits. It already has its base row, so it is
        // left out here and does not count in the numbering.
        if (!bit_of(g.line_bits, n) || (has_base_line(kind) && n == g.main_line))
            continue;
        ++shown;
        vtable_row* row = visual_table_add_row(t, nullptr);
        visual_table_row_add_text(row, member_label(kind, shown).c_str(), "tabcell@white-space:nowrap");
        add_prefix_copy(c, row);
        visual_object* number = number_edit(c, group, n, 2, 14, msn_length);
        if (has_base_line(kind)) {
            visual_table_row_add_cell(row, number, nullptr, -1, 0, 1, 1);
            visual_table_row_add_text(row, "-", nullptr);
            visual_table_row_add_cell(row, number_edit(c, group, n, 4, 4, 5), nullptr, -1, 0, 1, 1);
        } else {
            // SIP numbers are displayed but cannot be edited on this page.
            if (number && kind == kind_sip)
                visual_set_enabled(number, false);
            visual_table_row_add_cell(row, number, nullptr, -1, 0, 1, 1);
        }
        if (c.line_no)
            visual_table_row_add_text(row, std::to_string(n + 1).c_str(), nullptr);
        visual_table_row_add_cell(row, number_edit(c, group, n, 3, 14, 12), nullptr, -1, 0, 1, 1);
        if (deletable)
            visual_table_row_add_cell(row, delete_button(c, group, n), nullptr, -1, 0, 1, 1);
        else
            visual_table_row_add_text(row, "", nullptr);
    }
    visual_container* box = visual_container_new(c.form, nullptr, nullptr);
    visual_container_add(box, t);
    // Analogue and SIP groups get no add button. The base row is added to the count because the
    // loop left it out: three member rows of a direct dial-in group are reported as 4 lines.
    if (kind == kind_ddi || kind == kind_msn || kind == kind_s2m)
        add_line_button(c, box, group, kind, shown + (has_base_line(kind) ? 1 : 0));
    return box;
}

// The per-port options; counted options only while the port's expander is
// open (always in print view).
visual_object* port_options(const row_context& c, const pbx_line_group_record& g, const pbx_s0_port_record& port) {
    const int kind = g.kind;
    const unsigned flags = port.flags;
    const int p = port.number;
    // Print view cannot be clicked, so it shows all the options whatever the expander's stored
    // state is.
    const bool expanded = c.print || std::atoi(navigator_var(c.page->nav, expander_variable(p)).c_str()) != 0;
    const bool extended = pbx_variant().extended_edition != 0;
    auto on = [&](const char* f) { return pbx_feature(c.pool, f) != 0; };
    visual_table* t = visual_table_new(c.form, "lineopt@width:30em", ("lineopt_" + std::to_string(p)).c_str(), 0);
    if (!t)
        return nullptr;
    t->no_header = 1;
    int counted = 0;
    auto row = [&](const char* key, visual_object* w, bool is_counted) {
        if (is_counted)
            ++counted;
        // The widget was already created on the form before this call, so while the expander is
        // closed it is hidden instead of being placed in a row. It is counted all the same,
        // because that count decides whether the expander button appears.
        if (is_counted && !expanded) {
            if (w)
                visual_set_visible(w, false);
            return;
        }
        vtable_row* r = visual_table_add_row(t, nullptr);
        visual_table_row_add_text(r, pbx_text(key), "tabcell");
        visual_table_row_add_cell(r, w, nullptr, -1, 0, 1, 1);
    };
    auto check = [&](int element, int reset = 0) {
        return visual_checkbox_new(c.form, nullptr, cfg_bind(c.pool, 12, element, p, CFG_T_BYTE, reset), 1, 0);
    };
    // Extended groups show the group list for any kind of line. The plain checkbox can be reached
    // only by a direct dial-in group, since the other way into this block is the extended feature
    // itself. Both edit element 2, so at most one of them may be built.
    if (kind == kind_ddi || on("ptp_group_ext")) {
        if (on("ptp_group_ext"))
            row("cfg_ptp_group",
                visual_combo_new(c.form, "listelement", cfg_bind(c.pool, 12, 2, p, CFG_T_BYTE), line_port_setting_enum,
                                 nullptr),
                true);
        else if (on("ptp_group"))
            row("cfg_ptp_group", check(2), true);
        if (on("ptp_offset"))
            row("cfg_ptp_offset",
                visual_combo_new(c.form, "listelement", cfg_bind(c.pool, 12, 6, p, CFG_T_BYTE), optlist_ptp_offset,
                                 nullptr),
                true);
    }
    // Element 0 of the port has two meanings: the fallback extension where the model has that
    // feature, otherwise the number of dial-in digits from 1 to 3. Only one of the two widgets may
    // therefore be bound to it.
    if (on("ddi_fb"))
        row("cfg_ddi_fallback",
            cfg_ext_select_add(c.pool, c.form, cfg_bind(c.pool, 12, 0, p, CFG_T_BYTE), ext_kinds_fax, 0x01, nullptr,
                               150),
            true);
    else if (kind == kind_ddi)
        row("cfg_ptp_ddi_length",
            visual_combo_new(c.form, "listelement", cfg_bind(c.pool, 12, 0, p, CFG_T_BYTE), visual_items_range,
                             visual_range_data(1, 3)),
            true);
    // The mask 0x380 joins the analogue, SIP and S2M flags, so this option is left for the
    // remaining ports.
    if (on("partial_rr") && !(flags & 0x380))
        row("cfg_ptp_partial_rerouting", check(3), true);
    if (extended && on("bus_active") && !(flags & port_analogue))
        row("cfg_bus_active", check(7), true);
    // Here 0x3A0 adds the network flag 0x20 to the mask above, which leaves out LAN ports as well.
    if (extended && on("bus_sync") && !(flags & 0x3A0)) {
        visual_checkbox* w = check(8, 1);
        if (w)
            visual_checkbox_set_confirm(w, pbx_text("cfg_bus_nosync_cf"));
        row("cfg_bus_nosync", w, true);
    }
    // The mask 0x180 covers only analogue and SIP, so S2M ports do get this option, as they do the
    // one for clip_no_scr below.
    if (on("national_number_s0") && !(flags & 0x180))
        row("cfg_national_number", check(10), true);
    if (on("fax_switch") && (flags & port_analogue)) {
        row("cfg_fax_switch",
            visual_combo_new(c.form, "listelement", cfg_bind(c.pool, 12, 13, p, CFG_T_BYTE), visual_items_text_range,
                             fax_switch_texts()),
            false);
        // The second row depends on the mode stored when the page is built, so it appears after a
        // mode other than 0 has been stored and the page built again. Neither fax row is counted,
        // which keeps both visible while the expander is closed.
        if (pbx_hw_byte(c.pool, 12, 13, p))
            row("cfg_fax_switch",
                cfg_ext_select_add(c.pool, c.form, cfg_bind(c.pool, 12, 12, p, CFG_T_BYTE), ext_kinds_fax, 0x01,
                                   nullptr, 150),
                false);
    }
    if (on("pbx_ab_wait_for_clip") && (flags & port_analogue))
        row("cfg_wait_for_clip", check(11), true);
    if (on("clip_no_scr") && !(flags & 0x180))
        row("cfg_clip_no_scr", check(14), true);
    // The count rises for each port without these flags, whatever element 4 holds. Outside print
    // view such a port therefore has an expander button even if no note follows.
    if (!(flags & 0x380)) {
        ++counted;
        if (expanded && pbx_hw_byte(c.pool, 12, 4, p)) {
            vtable_row* r = visual_table_add_row(t, nullptr);
            visual_table_row_add_text(r, pbx_text("cfg_ptmp_ptp"), "tabcell");
        }
    }
    visual_container* box = visual_container_new(c.form, "separator@text-align:left", nullptr);
    // With the expander closed the table may have no rows, and it is then left out so that only
    // the button remains.
    if (visual_table_row_count(t) > 0)
        visual_container_add(box, t);
    if (!c.print && counted > 0) {
        const std::string name = "line_expander_" + std::to_string(p);
        visual_button* b =
            visual_button_new(c.form, {.class_style = "toolbtn@width:7em",
                                       .kind = 1,
                                       .text = pbx_text(expanded ? "text_less_options" : "text_more_options"),
                                       .name = name.c_str(),
                                       .click = expander_toggle,
                                       .user = packed(p)});
        if (b)
            visual_button_set_tooltip(b, pbx_text("text_expander"));
        visual_container_add(box, b);
    }
    return box;
}

}  // namespace

// Builds the global settings and then one table with a row for each listed group: a unit caption,
// a list of kinds, and a cell with the group's lines and port options. It reads the records made
// by the prepare hook, so that hook has to run first.
visual_container* lines_page_body(navigator_page* page, web_form* form) {
    cfg_pool* pool = cfg_page_pool(page);
    visual_container* body = visual_container_new(form, nullptr, nullptr);
    visual_table* globals = nullptr;
    visual_container* titled = visual_titled_table_new(nullptr, form, nullptr, pbx_text("cfg_global"), &globals);
    if (globals) {
        vtable_row* r = visual_table_add_row(globals, nullptr);
        visual_table_row_add_text(r, pbx_text("cfg_local_prefix"), "tabcell");
        visual_table_row_add_cell(r,
                                  cfg_kind_edit_new(form, "inputelement", cfg_bind(pool, 0, 1, 0, CFG_T_TEXT), 16, 16,
                                                    {.kind = CFG_V_DIAL}, pool),
                                  nullptr, -1, 0, 1, 1);
        if (pbx_feature(pool, "dekade")) {
            vtable_row* d = visual_table_add_row(globals, nullptr);
            visual_table_row_add_text(d, pbx_text("cfg_decade"), "tabcell");
            visual_table_row_add_cell(d,
                                      visual_combolist_new(form, nullptr, cfg_bind(pool, 0, 0, 0, CFG_T_BYTE),
                                                           optlist_decade, nullptr, 5, 100, "bingosel", "bingounsel"),
                                      nullptr, -1, 0, 1, 1);
        }
    }
    visual_container_add(body, titled);

    // The hint marker of a port-mode change shows the kind cells as hints.
    const bool hint = smarttext_clear_hint_marker(page->nav, "port_mode") != 0;
    visual_table* table = visual_table_new(form, nullptr, page_id, 0);
    visual_table_set_width(table, -100);
    table->no_header = 1;
    row_context c{page,
                  form,
                  pool,
                  form->print_mode != 0,
                  false,
                  settings_get("variant:line_no", "").starts_with("1"),
                  pbx_count(pool, "msn_length"),
                  {}};
    const bool simple = pbx_feature(pool, "simple_pbx") != 0;
    // Models with only one possible kind of line get no list of kinds, just as simple models get
    // no unit caption. Both cells are left out of the row altogether, not drawn empty.
    const bool kind_select = !pbx_feature(pool, "ptmp_only") && !pbx_feature(pool, "analogue_only");
    int previous_slot = -1;
    for_each_listed_group(pool, [&](int gi, const pbx_line_group_record& g, const pbx_s0_port_record& port_record) {
        const pbx_s0_port_record* port = &port_record;
        const int slot = g.slot;
        // One caption per slot is enough because the groups of a slot arrive in sequence. It spans
        // three cells, the most a group row can have: caption, kind and lines.
        if (slot != previous_slot) {
            vtable_row* caption = visual_table_add_row(table, nullptr);
            visual_table_row_add_cell(caption, cfg_slot_header_add(page, form, nullptr, slot), nullptr, -1, 0, 3, 1);
            previous_slot = slot;
        }
        vtable_row* row = visual_table_add_row(table, nullptr);
        if (!simple) {
            char key[64];
            // Only the low byte of the flags enters the key, so flags of 0x120 look up the text
            // ending in 0x20.
            std::snprintf(key, sizeof key, "%s_0x%.2x", "cfg_s0_unit_val", port->flags & 0xff);
            visual_container* caption = visual_container_new(form, nullptr, nullptr);
            visual_container_add(
                caption, cfg_unit_header_add(page, form, nullptr, port->position2 == 255 ? 0xFFFF : port->position2,
                                             nullptr, pbx_text(key)));
            if (port->flags & port_network)
                if (visual_object* groups = lan_group_port_list_add(form, nullptr, pool, g.slot, port->position))
                    visual_container_add(caption, groups);
            visual_table_row_add_cell(row, caption, nullptr, -1, 0, 1, 1);
        }
        if (kind_select) {
            // Storing through this binding runs set_group_kind for group gi; the line index plays
            // no part, hence -1. The port flags are passed as the data value from which
            // optlist_line_kind picks the kinds it offers.
            visual_combo* kinds = visual_combolist_new(form, nullptr, cfg_bind_line(pool, gi, -1, 1), optlist_line_kind,
                                                       reinterpret_cast<void*>(static_cast<uintptr_t>(port->flags)), 3,
                                                       100, "bingosel", "bingounsel");
            if (kinds) {
                // A change of kind releases the group's present lines, so it is confirmed first.
                // An unused group has nothing to lose and is not asked about.
                if (g.kind != kind_unused)
                    visual_combo_set_confirm(kinds, pbx_text("text_mode_cf"));
                if (port->flags & port_sip)
                    visual_set_enabled(kinds, false);
            }
            visual_table_row_add_cell(row, kinds, hint ? "hint" : "tabcell", -1, 0, 1, 1);
        }
        c.prefix_copy = pbx_feature(pool, "msn_ac_prefix") && !(port->flags & port_network);
        visual_container* cell = visual_container_new(form, nullptr, nullptr);
        // An unused group, or one with a kind not named here, gets no lines table. Its port
        // options are still added below.
        if (g.kind == kind_ddi || g.kind == kind_msn || g.kind == kind_analogue || g.kind == kind_sip ||
            g.kind == kind_s2m)
            visual_container_add(cell, lines_table(c, gi, g, port->flags));
        visual_container_add(cell, port_options(c, g, *port));
        visual_table_row_add_cell(row, cell, nullptr, -1, 0, 1, 1);
    });
    visual_container_add(body, table);
    return body;
}

// Field 8 is a setting of the line, so the group index is not looked at and -1 will do. If the
// line is a first twin, the stored value also goes to its twins.
visual_object* line_busy_checkbox_add(navigator_page* page, web_form* form, int line) {
    return visual_checkbox_new(form, nullptr, cfg_bind_line(cfg_page_pool(page), -1, line, 8), 1, 0);
}

// Builds the short form of the lines page: the local prefix, then a separate table for each listed
// group with number, call variants and, where the model has them, busy and fax settings. Slot
// captions, kinds and port options are left out; numbers and buttons come from the same helpers as
// on the full page.
visual_container* lines_mini_body(navigator_page* page, web_form* form) {
    cfg_pool* pool = cfg_page_pool(page);
    visual_container* body = visual_container_new(form, nullptr, nullptr);
    visual_table* globals = visual_table_new(form, nullptr, "lines_mini_globals", 0);
    globals->no_header = 1;
    vtable_row* prefix_row = visual_table_add_row(globals, nullptr);
    visual_table_row_add_text(prefix_row, pbx_text("cfg_local_prefix"), "tabcell");
    visual_table_row_add_cell(prefix_row,
                              cfg_kind_edit_new(form, "inputelement", cfg_bind(pool, 0, 1, 0, CFG_T_TEXT), 16, 16,
                                                {.kind = CFG_V_DIAL}, pool),
                              nullptr, -1, 0, 1, 1);
    visual_container_add(body, globals);
    row_context c{page, form, pool, form->print_mode != 0, false, false, pbx_count(pool, "msn_length"), {}};
    const int msn_length = c.msn_length > 0 ? c.msn_length : 25;
    const bool busy = pbx_feature(pool, "busy_on_busy") != 0;
    for_each_listed_group(pool, [&](int gi, const pbx_line_group_record& g, const pbx_s0_port_record& port_record) {
        const pbx_s0_port_record* port = &port_record;
        c.prefix_copy = pbx_feature(pool, "msn_ac_prefix") && !(port->flags & port_network);
        const bool analogue = port->flags & port_analogue;
        const bool fax = pbx_feature(pool, "fax_switch") && analogue;
        visual_table* t = visual_table_new(form, nullptr, ("lines_mini_" + std::to_string(gi)).c_str(), 0);
        visual_table_set_width(t, -100);
        visual_table_add_header_text(t, "", nullptr, 1, vtable_all_tabs);
        // The headers have to add up to the cells of a row. With the prefix copy, busy and fax
        // columns all present that is 1 + 3 + 1 + 1 + 1 + 2 + 1 = 10, and the loop below adds 10
        // cells.
        visual_table_add_header_text(t, "", nullptr, 1 + (c.prefix_copy ? 2 : 0), vtable_all_tabs);
        if (busy)
            visual_table_add_header_text(t, pbx_text("cfg_busy_on_busy"), nullptr, 1, vtable_all_tabs);
        visual_table_add_header_text(t, pbx_text("cfg_ava_1"), nullptr, 1, vtable_all_tabs);
        visual_table_add_header_text(t, pbx_text("cfg_ava_3"), nullptr, 1, vtable_all_tabs);
        if (fax)
            visual_table_add_header_text(t, pbx_text("cfg_fax_switch"), nullptr, 2, vtable_all_tabs);
        visual_table_add_header_text(t, "", nullptr, 1, vtable_all_tabs);
        int shown = 0;
        for (int n = 0; n < PBX_LINES; ++n) {
            // The main line of a direct dial-in group gets no row here, and the numbering in the
            // labels counts only the rows shown.
            if (!bit_of(g.line_bits, n) || (g.kind == kind_ddi && n == g.main_line))
                continue;
            ++shown;
            vtable_row* row = visual_table_add_row(t, nullptr);
            visual_table_row_add_text(row, member_label(g.kind, shown).c_str(), "tabcell@white-space:nowrap");
            add_prefix_copy(c, row);
            visual_table_row_add_cell(row, number_edit(c, gi, n, 2, 14, msn_length), nullptr, -1, 0, 1, 1);
            if (busy)
                visual_table_row_add_cell(row, line_busy_checkbox_add(page, form, n), nullptr, -1, 0, 1, 1);
            // Sets are counted from 0 and the header texts from 1, so 0 and 2 belong under
            // cfg_ava_1 and cfg_ava_3. Changing this list means changing the headers too.
            for (int set : {0, 2})
                visual_table_row_add_cell(row, line_ext_set_select_add(page, form, n, set, 0xDA73CF, 99, true), nullptr,
                                          -1, 0, 1, 1);
            // Both fax cells are bound to the port and not to the line, so a change applies to the
            // port as a whole.
            if (fax) {
                const int p = port->number;
                visual_table_row_add_cell(row,
                                          visual_combo_new(form, "listelement", cfg_bind(pool, 12, 13, p, CFG_T_BYTE),
                                                           visual_items_text_range, fax_switch_texts()),
                                          nullptr, -1, 0, 1, 1);
                // While the stored mode is 0 the cell is added without a widget; dropping it would
                // shift the last column out from under its header.
                visual_table_row_add_cell(row,
                                          pbx_hw_byte(pool, 12, 13, p)
                                              ? cfg_ext_select_add(pool, form, cfg_bind(pool, 12, 12, p, CFG_T_BYTE),
                                                                   ext_kinds_fax, 0x01, nullptr, 150)
                                              : nullptr,
                                          nullptr, -1, 0, 1, 1);
            }
            if (!analogue && !c.print)
                visual_table_row_add_cell(row, delete_button(c, gi, n), nullptr, -1, 0, 1, 1);
            else
                visual_table_row_add_text(row, "", nullptr);
        }
        visual_container_add(body, t);
        // An unused group still shows its table, but it needs a kind before lines can be added to
        // it, and the kind is chosen on the full page.
        if (!analogue && g.kind != kind_unused)
            add_line_button(c, body, gi, g.kind, shown);
    });
    return body;
}

static int page_profi_lines_body(navigator_page* page, web_form* form, visual_container* content) {
    visual_container_add(content, lines_page_body(page, form));
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}

// Prepare builds the port and line records, the body draws from them, and before_apply stores them
// again. Constant initialisation makes the table ready before any start-up code of other files
// could use it.
constinit const cfg_page_hooks page_profi_lines{.body = page_profi_lines_body,
                                                .title = "page_profi_external_numbers",
                                                .info = "info_profi_external_numbers",
                                                .prepare = page_profi_lines_prepare,
                                                .before_apply = page_profi_lines_apply_before};
