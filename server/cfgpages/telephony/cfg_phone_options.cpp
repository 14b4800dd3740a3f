/*
 * Builds three option tables, for system telephones, telephones in general and dialling, and the
 * pages that show them singly or boxed together on one personal page. Each table function gathers
 * cfg_row records for extensions the session user may see, describes its columns in a
 * cfg_table_decl and hands that to cfg_table_add; the cells bind their widgets to pool elements,
 * addressed by port for what belongs to a telephone and by slot for what belongs to an extension.
 * The status keys differ: systel_array_get and systel_array_set present single bytes of a block as
 * separate combos. Which telephone has its status keys open for editing is kept in the navigator
 * variable "edit_display", which a button click toggles and the next render reads.
 */
#include "server/cfgpages/telephony/cfg_phone_options.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "server/cfgpages/cfg_page_body.h"
#include "server/cfgpages/cfg_page_frame.h"
#include "server/cfgpages/key_functions.h"
#include "server/cfgpages/option_lists.h"
#include "server/cfgpages/telephony/cfg_keyed_list.h"
#include "server/cfgpages/telephony/cfg_records.h"
#include "server/cfgpages/telephony/page_systel_keys.h"
#include "server/core/lang_file.h"
#include "server/core/safe_string.h"
#include "server/core/settings.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_accounts.h"
#include "server/pbxmodel/pbx_extensions.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_models.h"
#include "server/pbxmodel/pbx_phone_ports.h"
#include "server/pbxmodel/pbx_text.h"
#include "server/pbxmodel/pbx_texts.h"
#include "server/webui/button.h"
#include "server/webui/grid.h"
#include "server/webui/vtable.h"
#include "server/webui/web_form.h"

using namespace nv;

namespace {

// Elements of module 41, one block per port: 16 holds the users on the status keys, one byte each
// in 16 bytes, and 17 holds the S0 ports, one byte per position and at most 20.
constexpr int users_element = 16;
constexpr int s0_element = 17;
constexpr int users_bytes = 16;
constexpr int s0_most = 20;
// The size of the arrays that ports_of fills, so both its loop and its callers depend on this
// number.
constexpr int most_ports = 5;

// The result is an int, not a bool, because some capabilities are amounts: 3 and 4 give the
// columns and rows of the user keys and 14 the S0 positions, while others are tested just for
// being nonzero.
int can(const cfg_pool* pool, int port, int capability) { return pbx_info_port_can(pool, port, capability); }
bool on(const cfg_pool* pool, const char* feature) { return pbx_feature(pool, feature) != 0; }

// The number of S0 positions of a telephone's status keys.
int s0_positions(const cfg_pool* pool, int port) {
    // The smallest of what the telephone can hold, what the PBX has and what the buffer in
    // systel_array_set takes. With 8 positions on the telephone and 4 S0 ports this gives 4.
    return std::min({can(pool, port, 14), pbx_count(pool, "#s0"), s0_most});
}

}  // namespace

// ---------------------------------------------------------------------------
// Status arrays

void systel_array_get(cfg_binding_sub* b, void* out, size_t) {
    // Without a binding or a destination nothing is written, so the caller's value stays as it
    // was.
    if (!b || !out)
        return;
    // The lookup takes index, module, element, whereas cfgp_set_bytes further down takes module,
    // element, index; the index here is the port.
    const cfg_data* e = b->pool ? cfgp_find(b->pool, b->index, b->module, b->element) : nullptr;
    // 255 stands for an empty position and is also the answer for a missing pool or element and
    // for a position outside the block.
    int v = 255;
    if (b->element == users_element) {
        // A user block shorter than 16 bytes is not read at all: each of its positions shows as
        // empty.
        if (b->sub >= 0 && b->sub < users_bytes && e && e->length >= users_bytes)
            v = e->data()[b->sub];
        // A user byte of 0 counts as empty as well, so that it matches the "none" entry of the
        // extension select, which is 255. A stored 12 is passed on as 12.
        if (v == 0)
            v = 255;
    } else if (b->element == s0_element) {
        // The S0 block may have any length; positions past its end stay 255. Here 0 is passed on
        // unchanged, unlike in the user block.
        if (b->sub >= 0 && e && b->sub < e->length)
            v = e->data()[b->sub];
    }
    *static_cast<int*>(out) = v;
}

// Changes one position by rebuilding the whole block: the stored bytes are copied into a local
// buffer, the one byte is replaced and the buffer is written back. Returns 0 without touching the
// pool when the binding, the element or the position is not acceptable, otherwise the result of
// cfgp_set_bytes.
int systel_array_set(cfg_binding_sub* b, const void* value, size_t) {
    if (!b || !b->pool || !value)
        return 0;
    cfg_pool* pool = b->pool;
    // Just the low byte is kept, so -1 arrives as 255, the empty position.
    const int v = *static_cast<const int*>(value) & 0xFF;
    const cfg_data* e = cfgp_find(pool, b->index, b->module, b->element);
    if (b->element == users_element) {
        // This check must come before the buffer is indexed with sub; status_grid can show more
        // than 16 user keys and disables those beyond.
        if (b->sub < 0 || b->sub >= users_bytes)
            return 0;
        // Starts at zero, so after copying a shorter stored block the remaining bytes are 0, which
        // systel_array_get reads as empty.
        uint8_t bytes[users_bytes] = {};
        if (e)
            std::memcpy(bytes, e->data(), std::min<size_t>(e->length, users_bytes));
        // Choosing 0 is stored as 255, the counterpart of the mapping in systel_array_get, so an
        // empty key written here has one form.
        bytes[b->sub] = static_cast<uint8_t>(v == 0 ? 255 : v);
        return cfgp_set_bytes(pool, b->module, b->element, b->index, bytes, users_bytes, 0);
    }
    // From here on the element is the S0 block; a binding to another element is refused.
    if (b->element != s0_element)
        return 0;
    // The element holds can 14 positions (never more than 20); the page
    // shows those the PBX has S0 ports for, and a position beyond them is
    // refused.
    const int positions = std::min(can(pool, b->index, 14), s0_most);
    // s0_positions never exceeds the number of positions written below, so an accepted sub lies
    // inside both the buffer and the stored block.
    if (b->sub < 0 || b->sub >= s0_positions(pool, b->index))
        return 0;
    // Filled with 0xFF so that positions without a stored value are written as empty.
    uint8_t bytes[s0_most];
    std::memset(bytes, 0xFF, sizeof bytes);
    // Copies only the positions the page shows. With 8 positions on the telephone and 4 S0 ports,
    // bytes 0 to 3 are taken over, and bytes 4 to 7 are written as 0xFF whatever they held before.
    if (e)
        std::memcpy(bytes, e->data(), std::min<size_t>(e->length, s0_positions(pool, b->index)));
    bytes[b->sub] = static_cast<uint8_t>(v);
    // The length written is what the telephone holds, not what the page shows: 8 bytes in the case
    // of 8 positions and 4 S0 ports.
    return cfgp_set_bytes(pool, b->module, b->element, b->index, bytes, static_cast<size_t>(positions), 0);
}

// Click handler of both status buttons of a telephone; user points to the port number that
// status_button allocated.
void edit_display_toggle(navigator* nav, void* user) {
    if (!user)
        return;
    const int port = *static_cast<const int*>(user);
    const bool open = navigator_var(nav, "edit_display") == std::to_string(port);
    // One variable serves all telephones, so opening one closes the one open before. With "3"
    // stored, a click for port 3 stores "-1", which equals no port, and a click for port 5 stores
    // "5".
    navigator_set_var(nav, "edit_display", open ? "-1" : std::to_string(port));
}

// ---------------------------------------------------------------------------
// Lists

int callerlist_mode_list(visual_item* item, void*, void*) {
    // The list is made anew on each call and holds the two real modes, 1 and 2; the entry for 0 is
    // added by hand below.
    std::vector<key_list_entry> list;
    for (int v : {1, 2})
        list.push_back({v, pbx_text(text_key_hex2("cfg_callerlistmode_val", static_cast<unsigned long>(v)).c_str())});
    // A telephone whose mode was never set reads 0: offered (as "-") only
    // while it is the value, so that the page posted back keeps it.
    if (item->counter == static_cast<int>(list.size()) - 1) {
        // Reached when the counter stands at 1, the last index of the two modes: it moves to 2 and
        // the hidden entry with value 0 is given out. If the list above grows, the test follows
        // its size.
        ++item->counter;
        item->value = 0;
        item->kind = ITEM_HIDDEN;
        visual_item_set_label(item, "-");
        return 1;
    }
    // A lookup of 0 has to be answered here, since key_list_enum gets a list without 0.
    if (item->counter == ITEM_LOOKUP && item->value == 0) {
        visual_item_set_label(item, "-");
        return 1;
    }
    return key_list_enum(item, list);
}

// The texts depend on the PBX, so the pool is taken from the binding of the combo that is being
// filled.
int dial_mode_list(visual_item* item, void*, void* binding) {
    const cfg_pool* pool = cfg_binding_pool(binding);
    // The same byte that the "cfg_line_9" checkbox of the dial page edits. It decides whether the
    // text of mode 0 names the digit 9 or 0.
    const bool line_9 = pbx_pool_byte(pool, 0, 24, 0) != 0;
    std::vector<key_list_entry> list;
    list.push_back({0, loc_format(pbx_text_table(), "cfg_dial_mode_zero", line_9 ? '9' : '0')});
    // The value stays 1 in either case; the OEM number changes just the wording.
    list.push_back(
        {1, pbx_text(pbx_variant().oem_number == 2 ? "cfg_dial_mode_simulated_t" : "cfg_dial_mode_simulated")});
    // Mode 2 is left out unless the query returns exactly 1. A pool that already holds 2 then has
    // a value this list does not contain.
    if (pbx_family_supports(1) == 1)
        list.push_back({2, pbx_text("cfg_dial_mode_direct")});
    return key_list_enum(item, list);
}

// Yields one display item per call, advancing item->index by one each time; bit 8 is the last and
// returning 0 ends the list.
int systel_display_list(visual_multi_item* item, void*, void*) {
    const int bit = item->index + 1;
    if (bit >= 9)
        return 0;
    item->index = bit;
    // Bits 4 and 7 are handed out as hidden items instead of being skipped, so the index stays
    // equal to the bit number and the enumeration goes on past them.
    if (bit == 4 || bit == 7) {
        item->kind = MULTI_ITEM_HIDDEN;
        return 1;
    }
    item->kind = MULTI_ITEM_LISTED;
    // The text key is formed from the bit's mask, not its number: bit 3 looks up the text for 8.
    visual_multi_item_set_label(item, pbx_text(text_key_hex4("cfg_systel_display_val", 1ul << bit).c_str()));
    return 1;
}

// ---------------------------------------------------------------------------
// Bodies

namespace {

// The right "phone" is checked against the extension's number, not its index. An extension whose
// number is 0 or less is therefore not shown, and without a session user no extension is.
bool sees(const cfg_pool* pool, int ext) {
    const int number = pbx_info_extension_number(pool, ext);
    return pool && pool->user && number > 0 && pbx_account_has_right_int(pool->user, "phone", number);
}

// The telephones of an extension, at most five: every phone port that
// carries it (the port count of a small PBX's model does not cover its
// system telephone ports).
int ports_of(const cfg_pool* pool, int ext, uint8_t* out) {
    // Returns how many entries of out were filled; out needs room for most_ports entries. Ports
    // are met in ascending order, so the lowest port becomes the first row of the extension, and
    // those after the fifth are dropped.
    int n = 0;
    for (int port = 0; port < PBX_PHONE_PORTS && n < most_ports; ++port)
        if (pbx_info_port_kind(pool, port) && pbx_info_port_extension(pool, port) == ext)
            out[n++] = static_cast<uint8_t>(port);
    return n;
}

std::string ext_title(const cfg_pool* pool, int ext) {
    safe_string t(128, 128);
    pbx_text_extension(pool, ext, t, 1);
    return t.str();
}

// A select over a keyed list on one byte; m, e and x are module, element and index, in that order,
// as in check below.
visual_object* keyed(web_form* form, const char* cls, cfg_pool* pool, int m, int e, int x, const cfg_keyed_list& l) {
    return visual_combo_new(form, cls, cfg_bind(pool, m, e, x, CFG_T_BYTE), cfg_keyed_enum, cfg_keyed_data(l));
}

// The two values are what the byte holds when ticked and unticked. Passing 0 and 1 instead of the
// default turns the meaning round, as the CLIP column and the global caller list switch do.
visual_object* check(web_form* form, const char* cls, cfg_pool* pool, int m, int e, int x, int checked = 1,
                     int unchecked = 0) {
    return visual_checkbox_new(form, cls, cfg_bind_kept(pool, m, e, x, 1), checked, unchecked);
}

// A container of two controls, each followed by "(%i)" with its displayed
// number.
visual_object* pair_of(web_form* form, const cfg_pool* pool, visual_object* first, int ext1, visual_object* second,
                       int ext2) {
    visual_container* c = visual_container_new(form, nullptr, nullptr);
    // The numbers in brackets are shown with the PBX's offset added: offset 100 and extension
    // number 21 give "(121)".
    const int offset = pbx_info_number_offset(pool);
    visual_container_add(c, first);
    visual_container_add(
        c, visual_label_new(form, "text", "(" + std::to_string(offset + pbx_info_extension_number(pool, ext1)) + ")",
                            false));
    visual_container_add(c, second);
    visual_container_add(
        c, visual_label_new(form, "text", "(" + std::to_string(offset + pbx_info_extension_number(pool, ext2)) + ")",
                            false));
    return c;
}

constexpr cfg_keyed_list large_clock{"cfg_large_clock_val", 0, 2};
constexpr cfg_keyed_list backlight{"cfg_systel_opt_backlight_val", 0, 2};
constexpr cfg_keyed_list cw_modes{"cfg_phone_opt_cw_val", 0, 2};
constexpr cfg_keyed_list mute_ring{"cfg_phone_opt_cp_val", 0, 3};

// Makes a button that toggles editing of one port's status keys. Returns null when memory runs
// out, and the caller then adds a cell without a widget.
visual_button* status_button(web_form* form, const char* text, const char* name, int port) {
    // The port goes to the heap because the click handler reads it after this function has
    // returned; a pointer to the parameter would dangle by then.
    auto* user = static_cast<int*>(std::malloc(sizeof(int)));
    if (!user)
        return nullptr;
    *user = port;
    visual_button* b = visual_button_new(form, {.class_style = "flatbtn@width:100%;text-align:left",
                                                .kind = 1,
                                                .text = pbx_text(text),
                                                .image = "/images/edit_sm_off.gif",
                                                .name = name,
                                                .click = edit_display_toggle,
                                                .user = user});
    if (!b) {
        // Until the button exists the allocation belongs to this function, so it is released here.
        std::free(user);
        return nullptr;
    }
    // From here the button owns the allocated port; freeing it elsewhere as well would release it
    // twice.
    visual_button_own_user_data(b);
    return b;
}

// The status keys of a telephone: its S0 ports and users, editable while
// "edit_display" is the port.
visual_object* status_grid(web_form* form, cfg_pool* pool, int port, bool editing) {
    visual_grid* grid = visual_grid_new(form, nullptr, -100, nullptr);
    // At least one column, because the count is used as the span of the heading cells and as the
    // factor in the position of a user key.
    const int columns = std::max(1, can(pool, port, 3));
    const bool print = form->print_mode != 0;
    grid_row* r = visual_grid_add_row(grid);
    const std::string p = std::to_string(port);
    // A printed page keeps the cell but has no button in it. The name carries the port, for
    // example "edit_display_s0_3", so the buttons of several telephones stay distinct.
    visual_grid_add_cell(
        grid, r, -1, -1, 3, 1, 0,
        print ? nullptr : status_button(form, "cfg_systel_opt_s0_bus", ("edit_display_s0_" + p).c_str(), port),
        nullptr);
    // Together with the limit in the loop this is the same count as s0_positions, so
    // systel_array_set accepts each position shown.
    const int s0 = std::min(can(pool, port, 14), pbx_count(pool, "#s0"));
    for (int j = 0; j < s0 && j < s0_most; ++j) {
        // Three S0 selects to a row: positions 0 to 2 fill the first row and position 3 opens the
        // second.
        if (j % 3 == 0)
            r = visual_grid_add_row(grid);
        visual_combo* c = visual_combo_new(
            form, "listelement",
            cfg_bind_sub(cfg_binding_sub_new(pool, 41, s0_element, port, j, 0, 0), systel_array_set, systel_array_get),
            s0_port_enum, reinterpret_cast<void*>(static_cast<uintptr_t>(0x3014000)));
        // Outside editing the select is still shown, with its value, but disabled. Both buttons
        // toggle the same variable, so the S0 keys and the user keys open and close together.
        if (c && !editing)
            visual_set_enabled(c, false);
        visual_grid_add_cell(grid, r, -1, -1, 1, 1, 0, c, "@border: 1px dashed white;");
    }
    r = visual_grid_add_row(grid);
    visual_grid_add_cell(
        grid, r, -1, -1, columns, 1, 0,
        print ? nullptr : status_button(form, "cfg_systel_opt_users", ("edit_display_users_" + p).c_str(), port),
        nullptr);
    const int rows = can(pool, port, 4);
    for (int row = 0; row < rows; ++row) {
        r = visual_grid_add_row(grid);
        for (int col = 0; col < columns; ++col) {
            // User keys are numbered along the rows: with 4 columns, the third key of the second
            // row is 2 + 4 * 1 = 6. The stored order follows this, so a change here would move the
            // users to other keys.
            const int sub = col + columns * row;
            visual_combo* c =
                cfg_ext_select_add(pool, form,
                                   cfg_bind_sub(cfg_binding_sub_new(pool, 41, users_element, port, sub, 0, 0),
                                                systel_array_set, systel_array_get),
                                   static_cast<int>(0xFFFF7FFF), EXT_SEL_NONE_255, nullptr, 150);
            // Keys past the 16 stored bytes stay disabled even while editing, since
            // systel_array_set refuses them. With 5 columns and 4 rows these are positions 16 to
            // 19.
            if (c && (!editing || sub >= users_bytes))
                visual_set_enabled(c, false);
            visual_grid_add_cell(grid, r, -1, -1, 1, 1, 0, c, nullptr);
        }
    }
    // Needs both the PBX feature and the telephone's capability 16.
    if (on(pool, "status_name") && can(pool, port, 16)) {
        r = visual_grid_add_row(grid);
        visual_object* name = check(form, nullptr, pool, 41, 26, port);
        visual_checkbox_set_label(name, pbx_text("cfg_systel_status_name"), 0);
        visual_grid_add_cell(grid, r, -1, -1, columns, 1, 0, name, nullptr);
    }
    return grid;
}

}  // namespace

namespace {

// The rows of the telephones an extension's rows show: every telephone of
// every extension the session user sees, in slot order; a row's port is
// 255 for an extension without a telephone.
std::vector<cfg_row> phone_rows(const cfg_pool* pool, bool (*takes)(const cfg_pool*, int ext, uint32_t flags),
                                bool portless_row) {
    // Walks the extensions by slot and adds a row per telephone. takes picks the extensions a
    // table wants, and portless_row says whether an extension without a telephone gets a row of
    // its own.
    std::vector<cfg_row> rows;
    int count = 0;
    const int first = pbx_info_first_extension(pool, &count);
    for (int slot = 0; slot < count; ++slot) {
        // Two ways to address an extension: the slot counts from 0 and indexes pool elements,
        // while ext indexes the PBX information. With a first extension of 16, slot 2 is extension
        // 18.
        const int ext = first + slot;
        const uint32_t flags = pbx_info_extension_flags(pool, ext);
        // Extension 0 is left out, and sees keeps out those the session user has no right to.
        if (ext == 0 || !takes(pool, ext, flags) || !sees(pool, ext))
            continue;
        uint8_t ports[most_ports];
        const int n = ports_of(pool, ext, ports);
        // nth counts the telephones of one extension, so a table can show settings of the
        // extension in the first of its rows. An extension on ports 2 and 7 gives nth 0 for port 2
        // and nth 1 for port 7, with the same slot in both.
        for (int k = 0; k < n; ++k)
            rows.push_back({.index = slot,
                            .name = ext_title(pool, ext),
                            .slot = slot,
                            .ext = ext,
                            .port = ports[k],
                            .nth = k,
                            .flags = flags});
        // Port 255 marks the row as having no telephone; cells that address the pool by port must
        // be held back for it, as has_port does in phone_table.
        if (n == 0 && portless_row)
            rows.push_back(
                {.index = slot, .name = ext_title(pool, ext), .slot = slot, .ext = ext, .port = 255, .flags = flags});
    }
    return rows;
}

bool portless(const cfg_row& r) { return r.port == 255; }

// One row per telephone with system telephone options, one column per option. Many of the cell
// lambdas capture locals by reference, so cfg_table_add has to run before this function returns
// and the declaration must not be kept for later.
visual_object* systel_table(navigator_page* page, web_form* form) {
    cfg_pool* pool = cfg_page_pool(page);
    // Read once for the whole table, then compared with each row's port to find the telephone
    // whose status keys are open.
    const std::string editing = navigator_var(page->nav, "edit_display");
    auto kind = [pool](const cfg_row& r) { return pbx_info_port_kind(pool, r.port); };
    // Bit 8 of the port kind takes most audio columns away from a telephone; the handset volume
    // columns do not look at it.
    auto dect = [kind](const cfg_row& r) { return (kind(r) & 8) != 0; };
    // Capability 20 marks an analogue telephone that takes these options. It has no speaker
    // volume, ring volume or ring tone cell, and keeps its automatic microphone setting in another
    // module.
    auto analogue = [pool](const cfg_row& r) { return can(pool, r.port, 20) != 0; };
    auto port_can = [pool](int capability) {
        return [pool, capability](const cfg_row& r) { return can(pool, r.port, capability) != 0; };
    };
    // The volume and tone selects: 1 up to 5 or 7, on the row's port.
    void* to5 = visual_range_data(1, 5);
    // Both ranges are shared by several columns, so the same data pointer is passed to many
    // selects.
    void* to7 = visual_range_data(1, 7);
    // The telephones with system telephone options: system telephones, and
    // analogue ones that can take them.
    std::vector<cfg_row> rows;
    // No rows for extensions without a telephone here, so the cells below can use r.port without a
    // test for 255. The loop keeps the returned vector alive until it ends, which allows its rows
    // to be moved out.
    for (cfg_row& r : phone_rows(
             pool, [](const cfg_pool*, int, uint32_t) { return true; }, false))
        if ((pbx_info_port_kind(pool, r.port) & 0xE) || can(pool, r.port, 20))
            rows.push_back(std::move(r));
    // Tab numbers of the cells. They have to agree with the numbers in .tabs at the end of the
    // declaration, where 1 is not used.
    constexpr int a = 0, d = 2, s = 3;
    // clang-format off
    const cfg_table_decl t{
        .name = "profi_so",
        .repeat = {},
        .cells = {
            {.header = "cfg_user", .width = 150,
             .make = [&](const cfg_row& r) { return cfg_port_cell_add(page, form, r.port, 1); }},
            {.header = "cfg_systel_opt_handset", .kind = CFG_CELL_SELECT, .module = 41, .element = 6,
             .list = visual_items_range, .list_data = to5, .tab = a, .span = 2, .by_port = true, .when = port_can(8)},
            {.kind = CFG_CELL_SELECT, .module = 41, .element = 20, .list = visual_items_range, .list_data = to5,
             .span = CFG_UNDER_HEADER, .by_port = true, .when = port_can(6)},
            {.header = "cfg_systel_opt_speaker", .kind = CFG_CELL_SELECT, .module = 41, .element = 8,
             .list = visual_items_range, .list_data = to7, .tab = a, .span = 2, .by_port = true,
             .when = [&](const cfg_row& r) { return !dect(r) && !analogue(r); }},
            {.kind = CFG_CELL_SELECT, .module = 41, .element = 21, .list = visual_items_range, .list_data = to5,
             .span = CFG_UNDER_HEADER, .by_port = true,
             .when = [&](const cfg_row& r) { return !dect(r) && can(pool, r.port, 6); }},
            {.header = "cfg_systel_opt_headset", .kind = CFG_CELL_SELECT, .module = 41, .element = 7,
             .list = visual_items_range, .list_data = to5, .tab = a, .span = 2, .by_port = true,
             .when = [&](const cfg_row& r) { return !dect(r) && (kind(r) & 4); }},
            {.kind = CFG_CELL_SELECT, .module = 41, .element = 22, .list = visual_items_range, .list_data = to5,
             .span = CFG_UNDER_HEADER, .by_port = true,
             .when = [&](const cfg_row& r) { return !dect(r) && (kind(r) & 4) && can(pool, r.port, 6); }},
            {.header = "cfg_systel_opt_auto_mic", .tab = a, .when = [&](const cfg_row& r) { return !dect(r); },
             .make = [&](const cfg_row& r) {
                 // The same option lives in two places: module 10, element 20 for an analogue
                 // telephone and module 41, element 1 for the others.
                 return analogue(r) ? check(form, nullptr, pool, 10, 20, r.port) : check(form, nullptr, pool, 41, 1, r.port);
             }},
            {.header = "cfg_systel_opt_vol_ring", .kind = CFG_CELL_SELECT, .module = 41, .element = 9,
             .list = visual_items_range, .list_data = to7, .tab = a, .by_port = true,
             .when = [&](const cfg_row& r) { return !dect(r) && !analogue(r); }},
            {.header = "cfg_systel_opt_tone_ring", .kind = CFG_CELL_SELECT, .module = 41, .element = 10,
             .list = visual_items_range, .list_data = to7, .tab = a, .by_port = true,
             .when = [&](const cfg_row& r) { return !dect(r) && !analogue(r); }},
            {.header = "cfg_systel_opt_costs", .tab = d, .when = port_can(7),
             .make = [&](const cfg_row& r) { return check(form, nullptr, pool, 41, 3, r.port); }},
            {.header = "cfg_systel_opt_context", .tab = d, .on = on(pool, "context"), .when = port_can(11),
             .make = [&](const cfg_row& r) { return check(form, nullptr, pool, 41, 15, r.port); }},
            {.header = "cfg_systel_display", .tab = d, .on = on(pool, "systel_display_selection"),
             .when = [&](const cfg_row& r) { return !analogue(r); },
             .make = [&](const cfg_row& r) {
                 // Bound as a block because the value is a set of bits, offered one by one by
                 // systel_display_list.
                 return visual_multiselect_new(form, nullptr, cfg_bind(pool, 41, 29, r.port, CFG_T_BLOCK),
                                               systel_display_list, nullptr, 16, 16, 1, "bingosel", "bingounsel");
             }},
            {.header = "cfg_systel_opt_clock", .tab = d, .on = on(pool, "wt_clock") || on(pool, "large_clock"),
             .when = [&](const cfg_row& r) { return can(pool, r.port, 2) || can(pool, r.port, 17); },
             .make = [&](const cfg_row& r) {
                 // Two settings share this cell. A telephone with capabilities 2 and 17 gets the
                 // checkbox and the select, one with a single capability gets just that control.
                 visual_container* c = visual_container_new(form, nullptr, nullptr);
                 if (can(pool, r.port, 2)) {
                     visual_object* wt = check(form, nullptr, pool, 41, 23, r.port);
                     visual_checkbox_set_label(wt, pbx_text("cfg_systel_opt_wt"), 0);
                     visual_container_add(c, wt);
                 }
                 if (can(pool, r.port, 17))
                     visual_container_add(
                         c, keyed(form, "listelement@display:block;float_none", pool, 41, 30, r.port, large_clock));
                 return c;
             }},
            {.header = "cfg_systel_opt_contrast", .kind = CFG_CELL_SELECT, .module = 41, .element = 5,
             .list = visual_items_range, .list_data = to7, .tab = d, .by_port = true, .when = port_can(1)},
            {.header = "cfg_systel_opt_backlight", .kind = CFG_CELL_SELECT, .module = 41, .element = 14,
             .list = cfg_keyed_enum, .list_data = cfg_keyed_data(backlight), .tab = d, .by_port = true,
             .when = [&](const cfg_row& r) { return on(pool, "backlight") && can(pool, r.port, 0); }},
            // The status keys, editable while "edit_display" is the port.
            {.header = "cfg_systel_opt_status_content", .tab = s, .when = port_can(7),
             .make = [&](const cfg_row& r) {
                 // Compared as text, since the variable holds text; "-1", left by closing, matches
                 // no port.
                 const bool open = editing == std::to_string(r.port);
                 // The cell's class is chosen together with the editing state, so the highlighted
                 // cell is the one whose keys can be changed.
                 return cfg_made::with_class(status_grid(form, pool, r.port, open),
                                             open ? "tabcell_selected" : "tabcell");
             }},
        },
        .tabs = {{"cfg_og_systel_audio", 0}, {"cfg_og_systel_display", 2}, {"cfg_og_systel_status", 3}},
        .tab_variable = "vtcg_systel_opt",
        .rows = std::move(rows)};
    // clang-format on
    return cfg_table_add(page, form, t);
}

// One row per telephone, plus one for an extension without any. personal adds the columns for the
// telephone's code and lock.
visual_object* phone_table(navigator_page* page, web_form* form, bool personal) {
    cfg_pool* pool = cfg_page_pool(page);
    const bool cw_ext = on(pool, "call_waiting_ext");
    const bool new_cl = on(pool, "new_callerlist");
    const bool systel = pbx_count(pool, "has_systel") != 0;
    // Static, like the list below that points to it, because the selects receive the address of
    // the list and outlive this call.
    static const int right_values[] = {static_cast<int>(0xFFFFFFFFu), 0x9FC, 0x134, 0x820, 0};
    static const value_list_data right_list{"cfg_phone_right_profile_val", right_values, 0, nullptr, nullptr};
    // A telephone's second extension (0 none).
    auto second = [pool](const cfg_row& r) { return pbx_pool_byte(pool, 10, 1, r.port); };
    // Cells bound by port use this as their condition; without it a portless row would address
    // index 255 of the element.
    auto has_port = [](const cfg_row& r) { return !portless(r); };
    auto first_row = [](const cfg_row& r) { return r.nth == 0; };
    const int c0 = 0, c1 = 1;
    // Every telephone of the phone extensions, and one row for such an
    // extension without a telephone.
    std::vector<cfg_row> rows = phone_rows(
        pool,
        [](const cfg_pool* p, int, uint32_t flags) {
            // The feature "ab_tfe" adds one more kind of extension, bit 0x20, to those shown.
            // Secondary extensions get no rows of their own: they appear beside the first one
            // through pair_of.
            const uint32_t kinds = 0x83261F | (on(p, "ab_tfe") ? 0x20u : 0u);
            return (flags & kinds) && !(flags & PBX_EXT_SECONDARY);
        },
        true);
    // clang-format off
    const cfg_table_decl t{
        .name = "profi_po",
        .repeat = {},
        .cells = {
            {.header = "cfg_user", .width = 150,
             .make = [&](const cfg_row& r) {
                 // Without a port the row's title cell can only be made from the extension.
                 return portless(r) ? cfg_ext_cell_add(page, form, r.ext, 1) : cfg_port_cell_add(page, form, r.port, 1);
             }},
            {.header = cw_ext ? "cfg_phone_opt_phone_cw" : "cfg_phone_opt_phone_deny_cw", .tab = c0, .when = has_port,
             .make = [&](const cfg_row& r) -> cfg_made {
                 // The call sets j to the port's place within its unit. When no unit is found, or
                 // j lies outside the unit, the type counts as 0 and the normal control is shown.
                 int j = 0;
                 const pbx_port_unit_record* u = pbx_info_port_unit_of_port(pool, r.port, &j, nullptr);
                 const int high = u && j >= 0 && j < PBX_UNIT_PORTS ? u->phone_type[j] >> 8 : 0;
                 // The upper byte of the telephone type decides: 0x0205 gives 2 and a fixed "X"
                 // instead of a control, 0x0405 gives 4 and the control.
                 if (high >= 1 && high <= 3)
                     return cfg_made::text_cell("X");
                 // The same byte as the checkbox below, but with the feature "call_waiting_ext" it
                 // holds one of several modes, so it is a select and the second extension gets no
                 // control.
                 if (cw_ext)
                     return keyed(form, "listelement", pool, 51, 5, r.port, cw_modes);
                 // A port with two extensions has a separate byte for each, elements 5 and 6, and
                 // pair_of puts the extension's number behind each checkbox.
                 if (second(r))
                     return pair_of(form, pool, check(form, nullptr, pool, 51, 5, r.port), r.ext,
                                    check(form, nullptr, pool, 51, 6, r.port), second(r));
                 return check(form, nullptr, pool, 51, 5, r.port);
             }},
            {.header = "cfg_phone_opt_phone_mute_ring", .tab = c0, .when = has_port,
             .make = [&](const cfg_row& r) -> cfg_made {
                 // Created once and used either way: alone as the cell, or as the first half of
                 // the pair. The second select needs the feature "sec_ext_no" as well as a second
                 // extension.
                 visual_object* ring = keyed(form, "listelement", pool, 51, 3, r.port, mute_ring);
                 if (on(pool, "sec_ext_no") && second(r))
                     return pair_of(form, pool, ring, r.ext, keyed(form, "listelement", pool, 51, 4, r.port, mute_ring),
                                    second(r));
                 return ring;
             }},
            {.header = "cfg_callerlistmode", .tab = c0,
             .when = [&](const cfg_row& r) { return !portless(r) && (on(pool, "callerlist_norvia") || (r.flags & 0x80000E)); },
             .make = [&](const cfg_row& r) {
                 // With the feature "new_callerlist" the mode is kept in module 10, element 5,
                 // otherwise in module 41, element 2. The values and the list are the same for
                 // both.
                 return visual_combo_new(form, "listelement", cfg_bind(pool, new_cl ? 10 : 41, new_cl ? 5 : 2, r.port, CFG_T_BYTE),
                                         callerlist_mode_list, nullptr);
             }},
            {.header = "cfg_callerlistinternal", .tab = c0, .on = new_cl, .when = has_port,
             .make = [&](const cfg_row& r) { return check(form, nullptr, pool, 10, 9, r.port); }},
            {.header = "cfg_phone_opt_phone_mute_call", .tab = c0, .on = on(pool, "mute_call") && systel,
             .when = [&](const cfg_row& r) { return !portless(r) && (pbx_info_port_kind(pool, r.port) & 6); },
             .make = [&](const cfg_row& r) { return check(form, nullptr, pool, 51, 7, r.port); }},
            // CLIP and COLP belong to the extension: its first row only.
            {.header = "cfg_phone_opt_clip", .tab = c1, .on = on(pool, "clir"), .when = first_row,
             .make = [&](const cfg_row& r) { return check(form, nullptr, pool, 50, 0, r.slot, 0, 1); }},
            {.header = "cfg_phone_opt_colp", .tab = c1, .on = on(pool, "colp"), .when = first_row,
             .make = [&](const cfg_row& r) { return check(form, nullptr, pool, 50, 1, r.slot); }},
            {.header = systel ? "cfg_phone_opt_room_obs_warn" : "cfg_phone_opt_room_obs", .tab = c1, .when = has_port,
             .make = [&](const cfg_row& r) {
                 // Both checkboxes are disabled, so the column shows the state of the port but
                 // does not let the user change it here. The second one appears for port kinds
                 // with bit 2 or 4.
                 visual_container* obs = visual_container_new(form, nullptr, nullptr);
                 visual_object* o1 = check(form, nullptr, pool, 51, 0, r.port);
                 visual_set_enabled(o1, false);
                 visual_container_add(obs, o1);
                 if (pbx_info_port_kind(pool, r.port) & 6) {
                     visual_container_add(obs, visual_label_new(form, "text", " / ", false));
                     visual_object* o2 = check(form, nullptr, pool, 51, 1, r.port);
                     visual_set_enabled(o2, false);
                     visual_container_add(obs, o2);
                 }
                 return obs;
             }},
            {.header = "cfg_phone_right_profile", .tab = c1, .on = on(pool, "phone_rights"),
             .make = [&](const cfg_row& r) {
                 // Bound by slot and without a condition on the row, so it also appears for an
                 // extension without a telephone, and an extension with two telephones shows the
                 // same stored value twice.
                 visual_combo* c = visual_combo_new(form, "listelement", cfg_bind(pool, 50, 8, r.slot, CFG_T_DWORD),
                                                    visual_items_value_list_hex8, const_cast<value_list_data*>(&right_list));
                 // A stored profile that is not in right_values gets this text, so the user sees
                 // that it is not one of the known ones.
                 if (c)
                     visual_combo_set_unlisted_text(c, pbx_text("text_unknown_phone_rights"));
                 return c;
             }},
            // The code adapters show a placeholder and keep the code when it
            // comes back.
            {.header = "cfg_phone_code", .tab = c1, .on = personal, .when = first_row,
             .make = [&](const cfg_row& r) {
                 return cfg_kind_edit_new(form, "inputelement",
                                          cfg_bind_sub(cfg_binding_sub_new(pool, 17, 0, r.slot, 0, 0, 0), cfg_code4_set,
                                                       cfg_code4_get),
                                          4, 4, {.kind = CFG_V_CODE, .none = true}, pool);
             }},
            {.header = "cfg_phone_lock", .tab = c1, .on = personal, .when = has_port,
             .make = [&](const cfg_row& r) { return check(form, nullptr, pool, 51, 2, r.port); }},
        },
        .tabs = {{"cfg_og_phone_calls", 0}, {"cfg_og_phone_options", 1}},
        .tab_variable = "vtcg_profi_po",
        .tabs_on = !on(pool, "simple_phone_opt"),
        .rows = std::move(rows)};
    // clang-format on
    return cfg_table_add(page, form, t);
}

// One row per extension, not per telephone: the row carries the single port that
// pbx_info_extension_port names, and rows without a port end before the columns bound to the
// telephone.
visual_object* dial_table(navigator_page* page, web_form* form) {
    cfg_pool* pool = cfg_page_pool(page);
    const bool mode_ext = on(pool, "dial_mode_ext");
    // The CTI columns need remote dialling too, so cti is false whenever rem is.
    const bool rem = on(pool, "rem_dial"), cti = rem && on(pool, "cti");
    std::vector<cfg_row> rows;
    int count = 0;
    const int first = pbx_info_first_extension(pool, &count);
    // Slot 0 is passed over when the PBX has the feature "skip_def_0"; the other slots keep their
    // numbers, so the bindings by slot still fit.
    for (int slot = on(pool, "skip_def_0") ? 1 : 0; slot < count; ++slot) {
        const int ext = first + slot;
        const uint32_t flags = pbx_info_extension_flags(pool, ext);
        // A different choice of extensions than in phone_table: the mask is wider, secondary
        // extensions are not excluded and a missing telephone does not matter.
        if ((flags & 0x832FFF) && sees(pool, ext))
            rows.push_back({.index = slot,
                            .name = ext_title(pool, ext),
                            .slot = slot,
                            .ext = ext,
                            .port = pbx_info_extension_port(pool, ext),
                            .flags = flags});
    }
    // The cells of the extension's telephone: none without one.
    auto no_port = [](const cfg_row& r) { return r.port == 255 || r.port < 0; };
    // clang-format off
    const cfg_table_decl t{
        .name = "profi_dial",
        .repeat = {},
        .cells = {
            {.header = "cfg_user", .width = 150,
             .make = [&](const cfg_row& r) { return cfg_ext_cell_add(page, form, r.ext, 1); }},
            {.header = mode_ext ? "cfg_dial_mode_direct_ext" : "cfg_ex_access_dial_mode",
             .make = [&](const cfg_row& r) {
                 // One byte with two presentations: a checkbox writing 0 or 1 when "dial_mode_ext"
                 // is set, otherwise the select whose modes come from dial_mode_list.
                 return mode_ext ? check(form, nullptr, pool, 11, 2, r.slot)
                                 : visual_combo_new(form, "listelement", cfg_bind(pool, 11, 2, r.slot, CFG_T_BYTE),
                                                    dial_mode_list, nullptr);
             }},
            {.header = "cfg_ex_access_use_lcr", .on = on(pool, "lcr"),
             .make = [&](const cfg_row& r) { return check(form, nullptr, pool, 11, 5, r.slot); }},
            {.header = "cfg_automatic_dial", .when = [](const cfg_row& r) { return (r.flags & 0x82201F) != 0; },
             .make = [&](const cfg_row& r) { return check(form, nullptr, pool, 50, 2, r.slot); }},
            {.header = "cfg_remote_dial_user", .kind = CFG_CELL_EXT_SELECT, .module = 10, .element = 10,
             .ext_mask = 0x83241F, .ext_options = EXT_SEL_NOBODY_0 | EXT_SEL_ALL_255, .on = rem, .by_port = true,
             .ends_row = no_port},
            {.header = "cfg_remote_dial_cti", .on = cti, .ends_row = no_port,
             .make = [&](const cfg_row& r) { return check(form, "boolelement", pool, 10, 11, r.port); }},
            {.header = "cfg_remote_dial_auto_gu", .on = cti,
             .when = [&](const cfg_row& r) { return can(pool, r.port, 15) != 0; },
             .ends_row = no_port,
             .make = [&](const cfg_row& r) { return check(form, "boolelement", pool, 10, 12, r.port); }},
            {.header = "cfg_direct_dial", .on = on(pool, "direct_dial"),
             .when = [&](const cfg_row& r) { return (pbx_info_port_kind(pool, r.port) & 4) != 0; }, .ends_row = no_port,
             .make = [&](const cfg_row& r) { return check(form, "boolelement", pool, 41, 24, r.port); }},
        },
        .rows = std::move(rows)};
    // clang-format on
    return cfg_table_add(page, form, t);
}

// A titled box holding one widget, added to the content.
visual_table* titled_box(web_form* form, visual_container* content, const char* title) {
    // Set by visual_titled_table_new to the table inside the box. The box goes into the content at
    // once, and the caller fills the returned table afterwards through boxed.
    visual_table* t = nullptr;
    visual_container* box = visual_titled_table_new(nullptr, form, nullptr, pbx_text(title), &t);
    visual_container_add(content, box);
    return t;
}

// Adds a row with the widget as its one cell, so repeated calls on the same table stack the
// widgets below each other.
void boxed(visual_table* t, visual_object* w) {
    vtable_row* r = visual_table_add_row(t, nullptr);
    visual_table_row_add_cell(r, w, nullptr, -1, 0, 1, 1);
}

}  // namespace

// This and the two functions after it give the tables external linkage, as the builders themselves
// are in the unnamed namespace. They return the table alone; the page adds the hidden submit once,
// even when it shows several tables.
visual_object* systel_options_body(navigator_page* page, web_form* form) { return systel_table(page, form); }

visual_object* phone_options_body(navigator_page* page, web_form* form, bool personal) {
    return phone_table(page, form, personal);
}

visual_object* dial_options_body(navigator_page* page, web_form* form) { return dial_table(page, form); }

static int page_profi_systel_func_body(navigator_page* page, web_form* form, visual_container* content) {
    visual_container_add(content, systel_options_body(page, form));
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}

static int page_profi_phone_func_body(navigator_page* page, web_form* form, visual_container* content) {
    cfg_pool* pool = cfg_page_pool(page);
    if (pbx_count(pool, "has_systel")) {
        visual_table* box = titled_box(form, content, "cfg_options");
        // Stored the other way round: ticked writes 0 and unticked writes 1, so a byte of 0 shows
        // as ticked.
        visual_object* rem = check(form, nullptr, pool, 0, 14, 0, 0, 1);
        visual_checkbox_set_label(rem, pbx_text("cfg_callerlist_glob_rem"), 0);
        boxed(box, rem);
        // A second row in the same box, present just with the feature "calllist_cb_access".
        if (on(pool, "calllist_cb_access")) {
            visual_object* cb = check(form, nullptr, pool, 1, 15, 0);
            visual_checkbox_set_label(cb, pbx_text("cfg_calllist_cb_access"), 0);
            boxed(box, cb);
        }
    }
    // false leaves out the code and lock columns, which the personal page shows.
    visual_container_add(content, phone_options_body(page, form, false));
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}

static int page_profi_dial_body(navigator_page* page, web_form* form, visual_container* content) {
    cfg_pool* pool = cfg_page_pool(page);
    if (on(pool, "line_9")) {
        visual_table* box = titled_box(form, content, "cfg_line_9");
        visual_object* line9 = check(form, nullptr, pool, 0, 24, 0);
        visual_checkbox_set_label(line9, pbx_text("cfg_line_9"), 0);
        // Posted with the page instead of alone by ajax, because its byte also determines the
        // digit named in the dial mode selects of the table below, which have to be rendered
        // again.
        visual_set_ajax(line9, false);
        boxed(box, line9);
        // Depends on byte 0/17 alone, so the warning is shown whether or not the checkbox above it
        // is ticked.
        if (pbx_pool_byte(pool, 0, 17, 0) != 0)
            boxed(box, visual_label_new(form, "error", pbx_text("text_starsubst_warn_line_9"), false));
    }
    visual_container_add(content, dial_options_body(page, form));
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}

static int page_personal_phone_options_body(navigator_page* page, web_form* form, visual_container* content) {
    cfg_pool* pool = cfg_page_pool(page);
    // Without system telephones the whole box is left out, title included.
    if (pbx_count(pool, "has_systel"))
        boxed(titled_box(form, content, "page_profi_systel_func"), systel_options_body(page, form));
    boxed(titled_box(form, content, "page_profi_phone_func"), phone_options_body(page, form, true));
    boxed(titled_box(form, content, "page_profi_dial"), dial_options_body(page, form));
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}

// Initialized at compile time, so the hooks are complete before other static objects that may
// refer to them are constructed. Of the four pages this one has its own availability test, shared
// with the system telephone keys page.
constinit const cfg_page_hooks page_profi_systel_func{.body = page_profi_systel_func_body,
                                                      .available = page_systel_keys_available};
constinit const cfg_page_hooks page_profi_phone_func{.body = page_profi_phone_func_body};
constinit const cfg_page_hooks page_profi_dial{.body = page_profi_dial_body};
constinit const cfg_page_hooks page_personal_phone_options{.body = page_personal_phone_options_body,
                                                           .personal_frame = CFG_FRAME_MENU_FLAT};
