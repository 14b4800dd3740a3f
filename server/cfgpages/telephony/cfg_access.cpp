/*
 * Builds the page that sets, per extension, which lines and call classes it may use, and the page
 * of barred and free dialling prefixes, with the record access and option lists their cells need.
 * Both bodies declare a table whose cells bind widgets to records in the page's pool, so the pool
 * is the only state they share. Getters turn record bytes into widget values. Setters merge one
 * value into the stored bytes, leave records flagged CFG_OUTSIDE alone where they check for it,
 * and report 0 when nothing changed. The access page also reads the stored line choice while it is
 * being built, and that decides which widgets a row gets.
 */
#include "server/cfgpages/telephony/cfg_access.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "server/cfgpages/cfg_page_body.h"
#include "server/cfgpages/cfg_page_frame.h"
#include "server/cfgpages/option_lists.h"
#include "server/cfgpages/telephony/cfg_keyed_list.h"
#include "server/core/lang_file.h"
#include "server/core/safe_string.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_extensions.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_lines.h"
#include "server/pbxmodel/pbx_text.h"
#include "server/pbxmodel/pbx_texts.h"
#include "server/webui/button.h"
#include "server/webui/vtable.h"
#include "server/webui/web_form.h"

using namespace nv;

namespace {

constexpr uint32_t access_extension_kinds = 0x832EFF;
// Length given to a record built from nothing: four bytes of line mask, then one byte for the
// preferred line.
constexpr int line_record_length = 5;

// Finds the record behind a binding and accepts just the two known lengths, so callers can read
// bytes 0 to 4 without a further check. Mind the argument order: cfgp_find takes the index before
// module and element, while cfg_binding_sub_new and cfgp_get_word take it last.
const cfg_data* line_record(const cfg_binding_sub* b) {
    const cfg_data* e = b && b->pool ? cfgp_find(b->pool, b->index, b->module, b->element) : nullptr;
    return e && (e->length == 5 || e->length == 6) ? e : nullptr;
}

// The option lists receive small numbers packed into their user pointer; this unpacks one.
int data_int(const void* data) { return static_cast<int>(reinterpret_cast<uintptr_t>(data)); }

}  // namespace

// ---------------------------------------------------------------------------
// Line record

void cfg_line_mask_get(cfg_binding_sub* b, void* out, size_t size) {
    // Without a usable record the output is left as the caller prepared it, not cleared.
    const cfg_data* e = line_record(b);
    if (!e || !out)
        return;
    const uint8_t* d = e->data();
    if (b->sub == 0) {
        // Clears the whole buffer first, so a selection wider than the four mask bytes reads zeros
        // beyond them.
        std::memset(out, 0, size);
        std::memcpy(out, d, std::min<size_t>(size, 4));
    } else if (b->sub == 1) {
        *static_cast<int*>(out) = d[4];
    }
}

// Sub 0 writes the mask and sub 1 the preferred line, both into the same record. Each call
// therefore starts from the stored bytes and replaces its own part, so the two cells of a row do
// not overwrite each other. Returns 0 when nothing was stored.
int cfg_line_mask_set(cfg_binding_sub* b, const void* value, size_t size) {
    if (!b || !b->pool || !value || (b->sub != 0 && b->sub != 1))
        return 0;
    cfg_data* e = cfgp_find(b->pool, b->index, b->module, b->element);
    if (e && (e->flags & CFG_OUTSIDE))
        return 0;
    // A record of another length is not read: the edit starts from five zero bytes, and a part
    // that differs from zero replaces the record with a five-byte one.
    const bool fits = e && (e->length == 5 || e->length == 6);
    std::vector<uint8_t> rec(line_record_length, 0);
    if (fits)
        rec.assign(e->data(), e->data() + e->length);
    // Zero-filled, so a value shorter than four bytes clears the rest of the mask instead of
    // leaving old bits standing.
    uint8_t part[4] = {};
    size_t width = 4;
    if (b->sub == 0) {
        std::memcpy(part, value, std::min<size_t>(size, 4));
    } else {
        // Only the low byte of the number is kept, so a choice of -1 is stored as 255.
        part[0] = static_cast<uint8_t>(*static_cast<const int*>(value));
        width = 1;
    }
    uint8_t* at = rec.data() + (b->sub == 0 ? 0 : 4);
    if (std::memcmp(at, part, width) == 0)
        return 0;  // the part is as stored (a missing record stays missing)
    std::memcpy(at, part, width);
    // The record keeps its length (a 6-byte one its sixth byte).
    return cfg_store_exact(b->pool, b->module, b->element, b->index, rec);
}

// Makes the record hold exactly these bytes, changing its length if need be. Returns 1 when the
// pool was altered and 0 for an equal record, one flagged CFG_OUTSIDE, more than 255 bytes or a
// failed pool call.
int cfg_store_exact(cfg_pool* pool, int module, int element, int index, const std::vector<uint8_t>& bytes) {
    if (!pool || bytes.size() > 255)
        return 0;
    cfg_data* e = cfgp_find(pool, index, module, element);
    if (e && (e->flags & CFG_OUTSIDE))
        return 0;
    // Both length and content must match. Returning here keeps an untouched record from being
    // marked CFG_CHANGED.
    if (e && e->length == bytes.size() && std::memcmp(e->data(), bytes.data(), bytes.size()) == 0)
        return 0;
    const int n = static_cast<int>(bytes.size());
    if (e) {
        if (!cfgp_element_set_data(pool, e, bytes.data(), n, 0))
            return 0;
        // Adds the changed mark while keeping the record's other flags; a new record further down
        // starts with that mark alone.
        e->flags = static_cast<uint8_t>((e->flags | CFG_CHANGED) & ~CFG_OUTSIDE);
        return 1;
    }
    e = cfgp_element_new(pool, index, module, element, n, bytes.data(), 0);
    if (!e)
        return 0;
    e->flags = CFG_CHANGED;
    // The new element becomes part of the pool only here, after its flags are set.
    cfgp_put_element(pool, e);
    return 1;
}

// ---------------------------------------------------------------------------
// Access-list choice

int acl_choice_decode(uint16_t word, int sub) {
    // The "none" word is compared as a whole before the mode bit is looked at, so it answers 0
    // whatever bits it contains. Otherwise the mode bit separates 2 from 1: a plain word 3 gives
    // mode 1, and sub 1 gives list 3.
    if (sub == 0)
        return word == ACL_CHOICE_NONE ? 0 : (word & ACL_CHOICE_MODE2) ? 2 : 1;
    if (sub == 1)
        return word & 0x7FFF;
    return 0;
}

// Computes the new word from the old one, as mode and list share it. An unknown sub or mode
// returns the old word, which cfg_acl_choice_set then treats as no change.
uint16_t acl_choice_encode(uint16_t old, int sub, int value) {
    const bool none = old == ACL_CHOICE_NONE;
    const bool mode2 = !none && (old & ACL_CHOICE_MODE2);
    // A new list number replaces the low 15 bits and keeps the mode: word 3 with value 5 becomes
    // 5, still mode 1.
    if (sub == 1)
        return static_cast<uint16_t>((value & 0x7FFF) | (old & ACL_CHOICE_MODE2));
    if (sub != 0)
        return old;
    // Picking the mode already in force keeps the word and its list. A real change of mode drops
    // the list number: from word 7, mode 2 leaves just the mode bit, and going back to mode 1
    // gives 0, not 7.
    switch (value) {
    case 0: return ACL_CHOICE_NONE;
    case 1: return none || mode2 ? 0 : old;
    case 2: return mode2 ? old : ACL_CHOICE_MODE2;
    default: return old;
    }
}

void cfg_acl_choice_get(cfg_binding_sub* b, void* out, size_t) {
    if (!b || !out)
        return;
    // A missing word counts as 0, which decodes to mode 1 with list 0, not to "none".
    uint16_t word = 0;
    cfgp_get_word(b->pool, b->module, b->element, b->index, word, 0);
    *static_cast<int*>(out) = acl_choice_decode(word, b->sub);
}

// Reads, changes and writes the shared word, so the order of two edits matters: mode first and
// then list keeps the new list, while list first and then a different mode loses it.
int cfg_acl_choice_set(cfg_binding_sub* b, const void* value, size_t) {
    if (!b || !b->pool || !value)
        return 0;
    uint16_t old = 0;
    // The return value tells a missing word from a stored 0, which the number alone cannot.
    const bool present = cfgp_get_word(b->pool, b->module, b->element, b->index, old, 0) != 0;
    const uint16_t next = acl_choice_encode(old, b->sub, *static_cast<const int*>(value));
    if (next == old && (present || next == 0))
        return 0;  // unchanged: a missing word reads as 0 and stays missing
    return cfgp_set_word(b->pool, b->module, b->element, b->index, next, 0);
}

// ---------------------------------------------------------------------------
// Option lists

int barring_region_enum(visual_multi_item* item, void*, void*) {
    // Steps to the next of four entries, 0 to 3; returning 0 ends the list.
    const int bit = item->index + 1;
    if (bit > 3)
        return 0;
    item->index = bit;
    const std::string key = "cfg_barring_region_val";
    char name[64];
    // The text key uses a value one bit above the entry's own position: entry 0 looks up
    // cfg_barring_region_val_0x02 and entry 3 cfg_barring_region_val_0x10.
    std::snprintf(name, sizeof name, "%s_0x%.2x", key.c_str(), 1 << (bit + 1));
    visual_multi_item_set_label(item, pbx_text(name));
    return 1;
}

namespace {

void line_label(const cfg_pool* pool, visual_item* item, int line) {
    safe_string text(128, 128);
    pbx_text_line(pool, line, text, 1);
    visual_item_set_label(item, text.c_str());
}

// Copies the line numbers of one list, a byte per position. A missing record gives an empty
// vector, which acl_line_entry_enum shows as all positions hidden.
std::vector<uint8_t> acl_members(const cfg_pool* pool, int list) {
    const cfg_data* e = cfgp_find(pool, list, 14, 1);
    if (!e)
        return {};
    return std::vector<uint8_t>(e->data(), e->data() + e->length);
}

}  // namespace

// Lists the lines belonging to one line list, whose number is the low byte of the user data.
int acl_line_entry_enum(visual_item* item, void* data, void* binding) {
    const cfg_pool* pool = cfg_binding_pool(binding);
    const int list = data_int(data) & 0xff;
    // A lookup labels the given value directly, without testing that the line is still a member of
    // the list.
    if (item->counter == ITEM_LOOKUP) {
        line_label(pool, item, item->value);
        return 1;
    }
    const int position = ++item->counter;
    if (position >= pbx_count(pool, "#acl_line_entries"))
        return 0;
    const std::vector<uint8_t> members = acl_members(pool, list);
    if (static_cast<size_t>(position) >= members.size() || members[static_cast<size_t>(position)] == 255) {
        item->value = -1;
        item->kind = ITEM_HIDDEN;
        return 1;
    }
    item->value = members[static_cast<size_t>(position)];
    line_label(pool, item, item->value);
    return 1;
}

// Offers the line lists that have a name. The item's value is the zero-based list number, the same
// number that sub 1 of the choice word stores.
int acl_list_enum(visual_item* item, void*, void* binding) {
    const cfg_pool* pool = cfg_binding_pool(binding);
    auto name_of = [&](int list) {
        std::string name;
        cfgp_get_string(pool, 14, 0, list, name);
        return name;
    };
    if (item->counter == ITEM_LOOKUP) {
        const std::string name = name_of(item->value);
        // An unnamed list still gets a label when looked up, counted from 1, so value 0 is shown
        // as number 1. The walk below hides such lists instead.
        visual_item_set_label(item, name.empty()
                                        ? loc_format(pbx_text_table(), "cfg_acl_number", item->value + 1).c_str()
                                        : name.c_str());
        return 1;
    }
    const int list = ++item->counter;
    if (list >= pbx_count(pool, "#acl"))
        return 0;
    item->value = list;
    const std::string name = name_of(list);
    if (name.empty())
        item->kind = ITEM_HIDDEN;
    else
        visual_item_set_label(item, name.c_str());
    return 1;
}

// ---------------------------------------------------------------------------
// Access classes

namespace {

// After-set function for the region selection: passes the store result through and does nothing
// more.
int after_set_nothing(cfg_binding*, int stored) { return stored; }

// The mode values here have to agree with the 0, 1 and 2 that acl_choice_decode returns and
// acl_choice_encode accepts for sub 0.
constexpr cfg_keyed_list acl_modes{"cfg_acl_mode_val", 0, 2};

// Combo for one part of a record, with sub telling the get and set functions which part is meant.
visual_object* sub_select(web_form* form, cfg_pool* pool, int module, int element, int index, int sub,
                          cfg_sub_set_fn set, cfg_sub_get_fn get, item_enum_fn list, void* data) {
    return visual_combo_new(form, "listelement",
                            cfg_bind_sub(cfg_binding_sub_new(pool, module, element, index, sub, 0, 0), set, get), list,
                            data);
}

}  // namespace

static int page_profi_access_class_body(navigator_page* page, web_form* form, visual_container* content) {
    cfg_pool* pool = cfg_page_pool(page);
    if (pbx_feature(pool, "pb_ext_right")) {
        visual_table* box_table = nullptr;
        visual_container* box =
            visual_titled_table_new(nullptr, form, nullptr, pbx_text("cfg_pb_ext_right"), &box_table);
        vtable_row* r = visual_table_add_row(box_table, nullptr);
        visual_checkbox* check = visual_checkbox_new(form, nullptr, cfg_bind(pool, 0, 10, 0, CFG_T_BYTE1), 1, 0);
        visual_checkbox_set_label(check, pbx_text("cfg_pb_ext_right"), 0);
        visual_table_row_add_cell(r, check, nullptr, -1, 0, 1, 1);
        visual_container_add(content, box);
    }
    const bool one_line = pbx_feature(pool, "one_line_pbx") != 0;
    const bool acl = pbx_feature(pool, "acl") != 0;
    const bool regions = pbx_feature(pool, "barring_regions") != 0;
    const bool ptp = !pbx_feature(pool, "ptmp_only");

    // Records are indexed by slot, while extension functions take the extension number, first +
    // slot. With a first extension of 11, slot 2 is extension 13 but record index 2.
    const int first = pbx_info_first_extension(pool, nullptr);
    // The line choice of an extension on a PBX with line lists.
    auto acl_word = [pool](int slot) {
        // Starts at 0 for the same reason as in cfg_acl_choice_get, so the layout of a row agrees
        // with the mode its combo shows.
        uint16_t word = 0;
        cfgp_get_word(pool, 11, 7, slot, word, 0);
        return word;
    };
    // clang-format off
    const cfg_table_decl access{
        .name = page->name.c_str(),
        .repeat = {.kind = CFG_REPEAT_SLOTS, .kind_mask = access_extension_kinds},
        .cells = {
            {.header = "cfg_user", .width = 150,
             .make = [&](const cfg_row& r) { return cfg_ext_cell_add(page, form, first + r.slot, 1); }},
            // The lines the extension may use: a line list, or the lines.
            {.header = "cfg_ex_access_lines", .on = !one_line,
             .make = [&](const cfg_row& r) -> cfg_made {
                 const int slot = r.slot;
                 if (acl) {
                     visual_container* lists = visual_container_new(form, nullptr, nullptr);
                     visual_container_add(lists, sub_select(form, pool, 11, 7, slot, 0, cfg_acl_choice_set,
                                                            cfg_acl_choice_get, cfg_keyed_enum, cfg_keyed_data(acl_modes)));
                     // The list combo is added only when the stored word names a list. This is
                     // decided from the pool while the page is built, so a newly chosen mode
                     // affects the row at the next build.
                     if (acl_word(slot) != ACL_CHOICE_NONE)
                         visual_container_add(lists, sub_select(form, pool, 11, 7, slot, 1, cfg_acl_choice_set,
                                                                cfg_acl_choice_get, acl_list_enum, nullptr));
                     return cfg_made::with_class(lists, "tabcell@vertical-align:top");
                 }
                 // Without line lists the lines are picked directly: 32 entries fill the four mask
                 // bytes that sub 0 of the line record holds.
                 visual_multiselect* lines = cfg_multiselect_add(
                     form, nullptr,
                     cfg_bind_sub(cfg_binding_sub_new(pool, 11, 0, slot, 0, 0, 0), cfg_line_mask_set, cfg_line_mask_get),
                     line_multi_enum, reinterpret_cast<void*>(1), 32, 32, 8, "bingosel", "bingounsel");
                 if (lines) {
                     visual_multiselect_set_popup(lines);
                     visual_multiselect_set_all_text(lines, pbx_text("text_all_numbers"));
                 }
                 return lines;
             }},
            // The preferred line, among the lines the line choice leaves.
            {.header = "cfg_ex_access_prim_line", .cell_class = "tabcell@width:100%", .on = !one_line,
             .make = [&](const cfg_row& r) {
                 const int slot = r.slot;
                 // Default list of lines, kept when the PBX has no line lists or the extension's
                 // choice is "none".
                 item_enum_fn preferred = line_select_enum;
                 void* preferred_data = line_select_data(0, first + slot);
                 if (acl) {
                     const uint16_t word = acl_word(slot);
                     if (word == ACL_CHOICE_NONE) {
                         // every line: the lines the extension may use
                     } else if (word & ACL_CHOICE_MODE2) {
                         preferred = acl_line_entry_enum;
                         // Passes the list number as the user data that acl_line_entry_enum
                         // unpacks, so the combo offers members of that list alone.
                         preferred_data = reinterpret_cast<void*>(static_cast<uintptr_t>(word & 0xff));
                     } else {
                         preferred = nullptr;  // mode 1: no preferred line
                     }
                 }
                 // Sub 1 of the same line record as the mask. It is stored in module 11, element 0
                 // even when the lines themselves come from a list in element 7.
                 visual_object* prim = preferred ? sub_select(form, pool, 11, 0, slot, 1, cfg_line_mask_set,
                                                              cfg_line_mask_get, preferred, preferred_data)
                                                 : nullptr;
                 if (prim)
                     visual_combo_set_width(prim, -100);
                 return prim;
             }},
            {.header = "cfg_ex_access_class", .kind = CFG_CELL_SELECT, .module = 11, .element = 1, .type = CFG_T_BYTE,
             .list = ex_access_enum},
            {.header = pbx_feature(pool, "barring_ext") ? "cfg_ex_access_prefixes_ext" : "cfg_ex_access_prefixes",
             .make = [&](const cfg_row& r) -> cfg_made {
                 // Both forms edit element 3 of module 11: a single checkbox without barring
                 // regions, or four region entries with them.
                 if (!regions)
                     return visual_checkbox_new(form, nullptr, cfg_bind(pool, 11, 3, r.slot, CFG_T_BYTE1), 1, 0);
                 visual_object* barring =
                     cfg_multiselect_add(form, nullptr, cfg_bind(pool, 11, 3, r.slot, CFG_T_BLOCK, 0, after_set_nothing),
                                         barring_region_enum, nullptr, 4, 4, -2, "bingosel", "bingounsel");
                 if (barring)
                     visual_set_ajax(barring, true);
                 return barring;
             }},
            {.header = "cfg_ex_access_ptp_send", .kind = CFG_CELL_CHECK, .module = 11, .element = 6,
             .type = CFG_T_BYTE1, .on = ptp,
             .when = [&](const cfg_row& r) { return pbx_info_extension_has_line(pool, r.slot) != 0; }},
        }};
    // clang-format on
    visual_object* table = cfg_table_add(page, form, access);
    visual_container_add(content, table);
    visual_container_add(content, visual_line_breaks_new(form, 1));
    visual_container_add(content, visual_button_new(form, {.class_style = "navbutton",
                                                           .text = pbx_text("text_dial_setting"),
                                                           .image = "/images/dot.gif",
                                                           .name = "dial_setting",
                                                           .target = "profi_dial"}));
    visual_container_add(content, visual_line_breaks_new(form, 1));
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}

// ---------------------------------------------------------------------------
// Prefixes

static int page_profi_prefixes_body(navigator_page* page, web_form* form, visual_container* content) {
    cfg_pool* pool = cfg_page_pool(page);
    const bool ext = pbx_feature(pool, "barring_ext") != 0;
    // The two columns can differ in length, so the table has as many rows as the longer one and
    // each column stops at its own count. With 10 barred and 5 free prefixes there are 10 rows,
    // and the last 5 have no free field.
    const int barred = pbx_count(pool, "#prefix_barred");
    const int free_count = pbx_count(pool, "#prefix_free");
    // Serves as both the visible size and the input limit of the prefix fields.
    const int length = pbx_count(pool, "barring_prefix_l");
    // clang-format off
    const cfg_table_decl prefixes{
        .name = page->name.c_str(),
        .repeat = {.kind = CFG_REPEAT_COUNT, .fixed_count = std::max(barred, free_count)},
        .cells = {
            {.header = "",
             .make = [](const cfg_row& r) {
                 return cfg_made::text_cell(loc_format(pbx_text_table(), "cfg_prefix_nr", r.index + 1));
             }},
            {.header = ext ? "cfg_barring_ext_barred" : "cfg_zone_deny", .kind = CFG_CELL_EDIT, .module = 18,
             .element = 1, .type = CFG_T_TEXT, .size = length, .max_length = length,
             .when = [barred](const cfg_row& r) { return r.index < barred; }, .value = {.kind = CFG_V_DIAL}},
            {.header = ext ? "cfg_barring_ext_free" : "cfg_zone_near", .kind = CFG_CELL_EDIT, .module = 18,
             .element = 0, .type = CFG_T_TEXT, .size = length, .max_length = length,
             .when = [free_count](const cfg_row& r) { return r.index < free_count; }, .value = {.kind = CFG_V_DIAL}},
        }};
    // clang-format on
    visual_object* table = cfg_table_add(page, form, prefixes);
    visual_container_add(content, table);
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}

constinit const cfg_page_hooks page_profi_access_class{.body = page_profi_access_class_body};
// The variant feature is the one the body tests for its column headers; keep both on the same name
// so that title and headers change together.
constinit const cfg_page_hooks page_profi_prefixes{.body = page_profi_prefixes_body,
                                                   .variant_feature = "barring_ext",
                                                   .variant_title = "page_profi_prefixes_ext",
                                                   .variant_info = "info_profi_prefixes_ext"};
