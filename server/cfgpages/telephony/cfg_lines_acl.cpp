/*
 * Edits the line access lists and the X.31 port pairs of the configuration pool through web form
 * tables. An access list counts as existing when its name is not empty: the page body shows such
 * lists as rows, and its add and delete buttons both end in acl_define_value, which clears a list
 * and may then name it. Members are stored as bytes but edited as a bit set, so the get, the set
 * and the enumerator must agree on one numbering, in which the line count itself is the bit for
 * the other lines. The X.31 page is a fixed two-row table bound straight to the pool, with a get
 * and set of its own for the active box.
 */
#include "server/cfgpages/telephony/cfg_lines_acl.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "server/cfgpages/cfg_page_body.h"
#include "server/cfgpages/cfg_page_frame.h"
#include "server/cfgpages/option_lists.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_defaults.h"
#include "server/pbxmodel/pbx_hw_access.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_texts.h"
#include "server/webui/button.h"
#include "server/webui/vtable.h"
#include "server/webui/web_form.h"

using namespace nv;

namespace {

constexpr int acl_module = 14;
// Sizes both the buffer read and the record written, so it has to match the length of the member
// field in the PBX data.
constexpr int acl_members = 10;
constexpr int acl_name_length = 10;
// Both codes share the byte range with the line numbers, so line numbers have to stay below 254.
constexpr uint8_t others = 254, free_entry = 255;

// The count is also the bit number of the other lines. The get, the set and the enumerator all
// take it from here so that this bit cannot differ between them.
int line_count(const cfg_pool* pool) { return pbx_count(pool, "#lines"); }

}  // namespace

// Clears the whole output, then sets one bit per stored member. With 20 lines, the bytes 3, 254
// and eight times 255 give bit 3 (0x08 in byte 0) and bit 20 (0x10 in byte 2).
void cfg_acl_members_get(cfg_binding_sub* b, void* out, size_t size) {
    if (!b || !out)
        return;
    auto* bits = static_cast<uint8_t*>(out);
    std::fill(bits, bits + size, 0);
    uint8_t members[acl_members];
    cfgp_get_bytes(b->pool, acl_module, 1, b->index, members, sizeof members);
    const int lines = line_count(b->pool);
    for (uint8_t m : members) {
        const int bit = m == others ? lines : m;
        // Free entries, numbers above the line count and bits beyond the caller's buffer are
        // dropped. The comparison is <= because the bit equal to the count is the one for the
        // other lines.
        if (m != free_entry && bit <= lines && bit / 8 < static_cast<int>(size))
            bits[bit / 8] = static_cast<uint8_t>(bits[bit / 8] | (1u << (bit % 8)));
    }
}

// Rebuilds the record from the bits instead of patching the stored one. With 20 lines, bits 3 and
// 20 become the bytes 3, 254 and eight times 255. A null binding, pool or value answers 0, the
// same as no change.
int cfg_acl_members_set(cfg_binding_sub* b, const void* value, size_t size) {
    if (!b || !b->pool || !value)
        return 0;
    const auto* bits = static_cast<const uint8_t*>(value);
    const int lines = line_count(b->pool);
    // Bits beyond the given size read as not set, so a value shorter than the line count can be
    // passed.
    auto set = [&](int n) { return n / 8 < static_cast<int>(size) && (bits[n / 8] >> (n % 8)) & 1; };
    std::vector<uint8_t> members;
    // Stops at ten members, so if more lines are ticked the lowest ten are kept and the rest are
    // dropped.
    for (int n = 0; n < lines && members.size() < acl_members; ++n)
        if (set(n))
            members.push_back(static_cast<uint8_t>(n));
    if (set(lines) && members.size() < acl_members)
        members.push_back(others);
    // The record is written at full length each time, so entries of a longer earlier list are
    // overwritten with 255.
    members.resize(acl_members, free_entry);
    // The setter adds the closing zero byte.
    return cfgp_set_bytes(b->pool, acl_module, 1, b->index, members.data(), members.size(), 0);
}

// The next position decides who answers. With 20 lines, positions below 20 go to line_multi_enum,
// position 20 is the entry for the other lines, and position 21 ends the list.
int acl_member_enum(visual_multi_item* item, void* data, void* binding) {
    const int lines = line_count(cfg_binding_pool(binding));
    if (item->index + 1 < lines)
        return line_multi_enum(item, data, binding);
    if (item->index + 1 > lines)
        return 0;
    // The index has to equal the line count, because that is the bit the member get and set use
    // for this entry.
    item->index = lines;
    item->kind = MULTI_ITEM_LISTED;
    visual_multi_item_set_label(item, pbx_text("text_others"));
    return 1;
}

// The list number sits above bit 15 and bit 0 asks for a name. 131073 (2 << 16 | 1) clears list 2
// and names it with the number 3; 131072 only clears it. List numbers outside the PBX's count are
// ignored.
void acl_define_value(cfg_pool* pool, int value) {
    const int list = value >> 16;
    if (!pool || list < 0 || list >= pbx_count(pool, "#acl"))
        return;
    // Clearing comes first when adding too, so a new list starts without old members and the name
    // written below stays.
    pbx_clear_acl(pool, list, 0);
    if (value & 1) {
        char name[32];
        // The text is used as the format, so each translation needs exactly one integer conversion
        // for the list number, which is shown counting from 1.
        std::snprintf(name, sizeof name, pbx_text("text_acl_def"), list + 1);
        std::string text = name;
        if (text.size() > acl_name_length)
            text.resize(acl_name_length);
        cfgp_set_string(pool, acl_module, 0, list, text.c_str(), 0);
    }
}

namespace {

// Carries a plain number in the button's user pointer; define_click turns it back the same way. It
// is never dereferenced and owns nothing.
void* packed(int value) { return reinterpret_cast<void*>(static_cast<intptr_t>(value)); }

void define_click(navigator* nav, void* user) {
    acl_define_value(cfg_nav_pool(nav), static_cast<int>(reinterpret_cast<intptr_t>(user)));
}

std::string list_name(const cfg_pool* pool, int list) {
    std::string name;
    cfgp_get_string(pool, acl_module, 0, list, name);
    return name;
}

}  // namespace

// The cell functions capture this function's locals by reference, so the table has to be built
// before it returns.
static int page_profi_acl_body(navigator_page* page, web_form* form, visual_container* content) {
    cfg_pool* pool = cfg_page_pool(page);
    const int lists = pbx_count(pool, "#acl");
    const int lines = line_count(pool);
    // The named lists; the first unnamed one is the next to add.
    std::vector<cfg_row> rows;
    // Stays -1 when every list has a name, and then no add button is offered.
    int first_free = -1;
    for (int i = 0; i < lists; ++i) {
        if (!list_name(pool, i).empty())
            rows.push_back({.index = i});
        else if (first_free < 0)
            first_free = i;
    }
    // clang-format off
    const cfg_table_decl acls{
        .name = "profi_acl",
        .repeat = {},
        .cells = {
            {.header = "cfg_name", .kind = CFG_CELL_EDIT, .module = acl_module, .element = 0, .type = CFG_T_TEXT,
             .size = acl_name_length, .max_length = acl_name_length, .name_chars = true,
             .cell_class = "tabcell@width:12em"},
            {.header = "cfg_acl_members", .span = 2,
             .make = [&](const cfg_row& r) {
                 // One entry more than there are lines, for the other lines behind them.
                 return cfg_multiselect_add(form, "multilist",
                                            cfg_bind_sub(cfg_binding_sub_new(pool, acl_module, 1, r.index, 0, 0, 0),
                                                         cfg_acl_members_set, cfg_acl_members_get),
                                            acl_member_enum, nullptr, lines + 1, pbx_count(pool, "#acl_line_entries"), 8,
                                            "bingosel", "bingounsel");
             }},
            {.print = false, .span = CFG_UNDER_HEADER,
             .make = [&](const cfg_row& r) {
                 const std::string name = "acl_delete_" + std::to_string(r.index);
                 // Bit 0 of the packed value is clear, so the click empties the list without
                 // naming it again, which takes it out of the rows.
                 visual_button* del = visual_button_new(form, {.class_style = "flatbtn",
                 .image = "/images/delete_sm_off.gif",
                                                               .name = name.c_str(), .click = define_click,
                                                               .user = packed(r.index << 16)});
                 if (del)
                     visual_button_set_tooltip(del, pbx_text("text_remove_cross"));
                 return del;
             }},
        },
        .rows = std::move(rows)};
    // clang-format on
    visual_object* table = cfg_table_add(page, form, acls);
    visual_container_add(content, table);
    if (!form->print_mode && first_free >= 0)
        visual_container_add(content, visual_button_new(form, {.class_style = "pushbtn",
                                                               .kind = 1,
                                                               .text = pbx_text("text_add_acl"),
                                                               .image = "/images/new_off.gif",
                                                               .name = "add_acl",
                                                               .click = define_click,
                                                               .user = packed(first_free << 16 | 1)}));
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}

// ---------------------------------------------------------------------------
// X.31

int optlist_tei(visual_item* item, void*, void*) {
    // Shared by the lookup and the enumeration so that a stored value and its list entry read
    // alike.
    auto label = [&] {
        if (item->value == 255)
            visual_item_set_label(item, "-");
        else
            visual_item_format_label(item, "TEI %i", item->value);
    };
    // A lookup names the value already in the item. A value outside the range gets no label here,
    // but the answer is still 1.
    if (item->counter == ITEM_LOOKUP) {
        if (item->value == 255 || (item->value >= 0 && item->value <= 63))
            label();
        return 1;
    }
    // Step 0 gives 255, step 1 gives TEI 0, step 64 gives TEI 63, and step 65 ends the list.
    const int k = ++item->counter;
    if (k > 64)
        return 0;
    item->value = k == 0 ? 255 : k - 1;
    label();
    return 1;
}

int page_profi_x31_available(navigator_page* page) {
    const cfg_pool* pool = cfg_page_pool(page);
    return pbx_count(pool, "#s0_int") > 0 && pbx_feature(pool, "x31") ? 1 : 0;
}

namespace {

// Packs the port selection into the list data word: include from bit 24, a 1 at bit 16, exclude
// from bit 8. s0_ports(0x01, 0x80) gives 0x01018000 and s0_ports(0x02, 0) gives 0x02010000.
void* s0_ports(unsigned include, unsigned exclude) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(include << 24 | 1u << 16 | exclude << 8));
}

// "active" is 1; anything else (the PBX's default 255 too) reads as off,
// and is kept while the box stays off.
void x31_active_get(cfg_binding_sub* b, void* out, size_t) {
    *static_cast<int*>(out) = pbx_hw_byte(b->pool, b->module, b->element, b->index) == 1 ? 1 : 0;
}
int x31_active_set(cfg_binding_sub* b, const void* value, size_t size) {
    int now = 0;
    x31_active_get(b, &now, size);
    const int next = *static_cast<const int*>(value) == 1 ? 1 : 0;
    // A stored 255 with the box off compares 0 with 0 and writes nothing; ticking the box writes
    // 1, and unticking it later writes 0.
    return next == now ? 0 : cfgp_set_byte(b->pool, b->module, b->element, b->index, static_cast<uint8_t>(next), 0);
}

// Every binding but "active" needs a PBX reset when it changes.
const cfg_table_decl& x31_table() {
    // clang-format off
    static const cfg_table_decl t{
        .name = "profi_x31",
        .repeat = {.kind = CFG_REPEAT_COUNT, .fixed_count = 2},
        .cells = {
            {.header = "cfg_s0_external", .kind = CFG_CELL_SELECT, .module = 43, .element = 0, .list = s0_port_enum,
             .list_data = s0_ports(0x01, 0x80), .ajax = true, .reset = true},
            {.header = "cfg_tei_ext", .kind = CFG_CELL_SELECT, .module = 43, .element = 2, .list = optlist_tei,
             .reset = true},
            {.header = "cfg_s0_internal", .kind = CFG_CELL_SELECT, .module = 43, .element = 1, .list = s0_port_enum,
             .list_data = s0_ports(0x02, 0), .ajax = true, .reset = true},
            {.header = "cfg_tei_int", .kind = CFG_CELL_SELECT, .module = 43, .element = 4, .list = optlist_tei,
             .reset = true},
            {.header = "text_active", .kind = CFG_CELL_CHECK, .module = 43, .element = 3, .set = x31_active_set,
             .get = x31_active_get},
        }};
    // clang-format on
    return t;
}

}  // namespace

// The table is one static declaration without captured state; what depends on the PBX is decided
// by the availability hook.
static int page_profi_x31_body(navigator_page* page, web_form* form, visual_container* content) {
    visual_container_add(content, cfg_table_add(page, form, x31_table()));
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}

// constinit makes the compiler reject these objects unless they are initialised at compile time,
// so they are ready before any dynamic initialisation reads them.
constinit const cfg_page_hooks page_profi_acl{.body = page_profi_acl_body};
constinit const cfg_page_hooks page_profi_x31{.body = page_profi_x31_body, .available = page_profi_x31_available};
