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

constexpr int users_element = 16;
constexpr int s0_element = 17;
constexpr int users_bytes = 16;
constexpr int s0_most = 20;
constexpr int most_ports = 5;

int can(const cfg_pool* pool, int port, int capability) { return pbx_info_port_can(pool, port, capability); }
bool on(const cfg_pool* pool, const char* feature) { return pbx_feature(pool, feature) != 0; }

// The number of S0 positions of a telephone's status keys.
int s0_positions(const cfg_pool* pool, int port) {
    return std::min({can(pool, port, 14), pbx_count(pool, "#s0"), s0_most});
}

}  // namespace

// ---------------------------------------------------------------------------
// Status arrays

void systel_array_get(cfg_binding_sub* b, void* out, size_t) {
    if (!b || !out)
        return;
    const cfg_data* e = b->pool ? cfgp_find(b->pool, b->index, b->module, b->element) : nullptr;
    int v = 255;
    if (b->element == users_element) {
        if (b->sub >= 0 && b->sub < users_bytes && e && e->length >= users_bytes)
            v = e->data()[b->sub];
        if (v == 0)
            v = 255;
    } else if (b->element == s0_element) {
        if (b->sub >= 0 && e && b->sub < e->length)
            v = e->data()[b->sub];
    }
    *static_cast<int*>(out) = v;
}

int systel_array_set(cfg_binding_sub* b, const void* value, size_t) {
    if (!b || !b->pool || !value)
        return 0;
    cfg_pool* pool = b->pool;
    const int v = *static_cast<const int*>(value) & 0xFF;
    const cfg_data* e = cfgp_find(pool, b->index, b->module, b->element);
    if (b->element == users_element) {
        if (b->sub < 0 || b->sub >= users_bytes)
            return 0;
        uint8_t bytes[users_bytes] = {};
        if (e)
            std::memcpy(bytes, e->data(), std::min<size_t>(e->length, users_bytes));
        bytes[b->sub] = static_cast<uint8_t>(v == 0 ? 255 : v);
        return cfgp_set_bytes(pool, b->module, b->element, b->index, bytes, users_bytes, 0);
    }
    if (b->element != s0_element)
        return 0;
    // The element holds can 14 positions (never more than 20); the page
    // shows those the PBX has S0 ports for, and a position beyond them is
    // refused.
    const int positions = std::min(can(pool, b->index, 14), s0_most);
    if (b->sub < 0 || b->sub >= s0_positions(pool, b->index))
        return 0;
    uint8_t bytes[s0_most];
    std::memset(bytes, 0xFF, sizeof bytes);
    if (e)
        std::memcpy(bytes, e->data(), std::min<size_t>(e->length, s0_positions(pool, b->index)));
    bytes[b->sub] = static_cast<uint8_t>(v);
    return cfgp_set_bytes(pool, b->module, b->element, b->index, bytes, static_cast<size_t>(positions), 0);
}

void edit_display_toggle(navigator* nav, void* user) {
    if (!user)
        return;
    const int port = *static_cast<const int*>(user);
    const bool open = navigator_var(nav, "edit_display") == std::to_string(port);
    navigator_set_var(nav, "edit_display", open ? "-1" : std::to_string(port));
}

// ---------------------------------------------------------------------------
// Lists

int callerlist_mode_list(visual_item* item, void*, void*) {
    std::vector<key_list_entry> list;
    for (int v : {1, 2})
        list.push_back({v, pbx_text(text_key_hex2("cfg_callerlistmode_val", static_cast<unsigned long>(v)).c_str())});
    // A telephone whose mode was never set reads 0: offered (as "-") only
    // while it is the value, so that the page posted back keeps it.
    if (item->counter == static_cast<int>(list.size()) - 1) {
        ++item->counter;
        item->value = 0;
        item->kind = ITEM_HIDDEN;
        visual_item_set_label(item, "-");
        return 1;
    }
    if (item->counter == ITEM_LOOKUP && item->value == 0) {
        visual_item_set_label(item, "-");
        return 1;
    }
    return key_list_enum(item, list);
}

int dial_mode_list(visual_item* item, void*, void* binding) {
    const cfg_pool* pool = cfg_binding_pool(binding);
    const bool line_9 = pbx_pool_byte(pool, 0, 24, 0) != 0;
    std::vector<key_list_entry> list;
    list.push_back({0, loc_format(pbx_text_table(), "cfg_dial_mode_zero", line_9 ? '9' : '0')});
    list.push_back({1, pbx_text(pbx_variant().oem_number == 2 ? "cfg_dial_mode_simulated_t" : "cfg_dial_mode_simulated")});
    if (pbx_family_supports(1) == 1)
        list.push_back({2, pbx_text("cfg_dial_mode_direct")});
    return key_list_enum(item, list);
}

int systel_display_list(visual_multi_item* item, void*, void*) {
    const int bit = item->index + 1;
    if (bit >= 9)
        return 0;
    item->index = bit;
    if (bit == 4 || bit == 7) {
        item->kind = MULTI_ITEM_HIDDEN;
        return 1;
    }
    item->kind = MULTI_ITEM_LISTED;
    visual_multi_item_set_label(item,
                                pbx_text(text_key_hex4("cfg_systel_display_val", 1ul << bit).c_str()));
    return 1;
}

// ---------------------------------------------------------------------------
// Bodies

namespace {

bool sees(const cfg_pool* pool, int ext) {
    const int number = pbx_info_extension_number(pool, ext);
    return pool && pool->user && number > 0 && pbx_account_has_right_int(pool->user, "phone", number);
}

// The telephones of an extension, at most five: every phone port that
// carries it (the port count of a small PBX's model does not cover its
// system telephone ports).
int ports_of(const cfg_pool* pool, int ext, uint8_t* out) {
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

visual_object* range(web_form* form, cfg_pool* pool, int m, int e, int x, int first, int last) {
    return visual_combo_new(form, "listelement", cfg_bind(pool, m, e, x, CFG_T_BYTE), visual_items_range,
                            visual_range_data(first, last));
}

visual_object* keyed(web_form* form, const char* cls, cfg_pool* pool, int m, int e, int x, const cfg_keyed_list& l) {
    return visual_combo_new(form, cls, cfg_bind(pool, m, e, x, CFG_T_BYTE), cfg_keyed_enum, cfg_keyed_data(l));
}

visual_object* check(web_form* form, const char* cls, cfg_pool* pool, int m, int e, int x, int checked = 1,
                     int unchecked = 0) {
    return visual_checkbox_new(form, cls, cfg_bind_kept(pool, m, e, x, 1), checked, unchecked);
}

void cell(vtable_row* row, visual_object* w, int width = -1) { visual_table_row_add_cell(row, w, nullptr, width, 0, 1, 1); }

// A container of two controls, each followed by "(%i)" with its displayed
// number.
visual_object* pair_of(web_form* form, const cfg_pool* pool, visual_object* first, int ext1, visual_object* second,
                       int ext2) {
    visual_container* c = visual_container_new(form, nullptr, nullptr);
    const int offset = pbx_info_number_offset(pool);
    visual_container_add(c, first);
    visual_container_add(c, visual_label_new(form, "text",
                                             "(" + std::to_string(offset + pbx_info_extension_number(pool, ext1)) + ")",
                                             false));
    visual_container_add(c, second);
    visual_container_add(c, visual_label_new(form, "text",
                                             "(" + std::to_string(offset + pbx_info_extension_number(pool, ext2)) + ")",
                                             false));
    return c;
}

constexpr cfg_keyed_list large_clock{"cfg_large_clock_val", 0, 2};
constexpr cfg_keyed_list backlight{"cfg_systel_opt_backlight_val", 0, 2};
constexpr cfg_keyed_list cw_modes{"cfg_phone_opt_cw_val", 0, 2};
constexpr cfg_keyed_list mute_ring{"cfg_phone_opt_cp_val", 0, 3};

visual_button* status_button(web_form* form, const char* text, const char* name, int port) {
    auto* user = static_cast<int*>(std::malloc(sizeof(int)));
    if (!user)
        return nullptr;
    *user = port;
    visual_button* b = visual_button_new(form, "flatbtn@width:100%;text-align:left", 1, pbx_text(text),
                                         "/images/edit_sm_off.gif", nullptr, name, nullptr, edit_display_toggle, user);
    if (!b) {
        std::free(user);
        return nullptr;
    }
    visual_button_own_user_data(b);
    return b;
}

// The status keys of a telephone: its S0 ports and users, editable while
// "edit_display" is the port.
visual_object* status_grid(web_form* form, cfg_pool* pool, int port, bool editing) {
    visual_grid* grid = visual_grid_new(form, nullptr, -100, nullptr);
    const int columns = std::max(1, can(pool, port, 3));
    const bool print = form->print_mode != 0;
    grid_row* r = visual_grid_add_row(grid);
    const std::string p = std::to_string(port);
    visual_grid_add_cell(grid, r, -1, -1, 3, 1, 0,
                         print ? nullptr : status_button(form, "cfg_systel_opt_s0_bus", ("edit_display_s0_" + p).c_str(), port),
                         nullptr);
    const int s0 = std::min(can(pool, port, 14), pbx_count(pool, "#s0"));
    for (int j = 0; j < s0 && j < s0_most; ++j) {
        if (j % 3 == 0)
            r = visual_grid_add_row(grid);
        visual_combo* c = visual_combo_new(
            form, "listelement",
            cfg_bind_sub(cfg_binding_sub_new(pool, 41, s0_element, port, j, 0, 0), systel_array_set, systel_array_get),
            s0_port_enum, reinterpret_cast<void*>(static_cast<uintptr_t>(0x3014000)));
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
            const int sub = col + columns * row;
            visual_combo* c = cfg_ext_select_add(
                pool, form,
                cfg_bind_sub(cfg_binding_sub_new(pool, 41, users_element, port, sub, 0, 0), systel_array_set,
                             systel_array_get),
                static_cast<int>(0xFFFF7FFF), EXT_SEL_NONE_255, nullptr, 150);
            if (c && (!editing || sub >= users_bytes))
                visual_set_enabled(c, false);
            visual_grid_add_cell(grid, r, -1, -1, 1, 1, 0, c, nullptr);
        }
    }
    if (on(pool, "status_name") && can(pool, port, 16)) {
        r = visual_grid_add_row(grid);
        visual_object* name = check(form, nullptr, pool, 41, 26, port);
        visual_checkbox_set_label(name, pbx_text("cfg_systel_status_name"), 0);
        visual_grid_add_cell(grid, r, -1, -1, columns, 1, 0, name, nullptr);
    }
    return grid;
}

int tab_of(const web_form* form, int tab) { return form->print_mode ? vtable_all_tabs : tab; }

void header(visual_table* t, const char* key, int tab, int colspan = 1) {
    visual_table_add_header_text(t, pbx_text(key), nullptr, colspan, tab);
}

}  // namespace

namespace {

visual_table* systel_table(navigator_page* page, web_form* form) {
    cfg_pool* pool = cfg_page_pool(page);
    visual_table* t = visual_table_new(form, nullptr, "profi_so", 0);
    if (!t)
        return nullptr;
    visual_set_priv_word4(t, -100);
    if (!form->print_mode) {
        visual_table_add_tab(t, pbx_text("cfg_og_systel_audio"), 0);
        visual_table_add_tab(t, pbx_text("cfg_og_systel_display"), 2);
        visual_table_add_tab(t, pbx_text("cfg_og_systel_status"), 3);
        visual_table_add_tabs(t, "vtcg_systel_opt", 0, 1);
    }
    const int a = tab_of(form, 0), d = tab_of(form, 2), s = tab_of(form, 3);
    const bool context = on(pool, "context");
    const bool display = on(pool, "systel_display_selection");
    const bool clock = on(pool, "wt_clock") || on(pool, "large_clock");
    header(t, "cfg_user", vtable_all_tabs);
    header(t, "cfg_systel_opt_handset", a, 2);
    header(t, "cfg_systel_opt_speaker", a, 2);
    header(t, "cfg_systel_opt_headset", a, 2);
    header(t, "cfg_systel_opt_auto_mic", a);
    header(t, "cfg_systel_opt_vol_ring", a);
    header(t, "cfg_systel_opt_tone_ring", a);
    header(t, "cfg_systel_opt_costs", d);
    if (context)
        header(t, "cfg_systel_opt_context", d);
    if (display)
        header(t, "cfg_systel_display", d);
    if (clock)
        header(t, "cfg_systel_opt_clock", d);
    header(t, "cfg_systel_opt_contrast", d);
    header(t, "cfg_systel_opt_backlight", d);
    header(t, "cfg_systel_opt_status_content", s);

    const std::string editing = navigator_var(page->nav, "edit_display");
    int count = 0;
    const int first = pbx_info_first_extension(pool, &count);
    for (int slot = 0; slot < count; ++slot) {
        const int ext = first + slot;
        if (ext == 0 || !sees(pool, ext))
            continue;
        uint8_t ports[most_ports];
        const int n = ports_of(pool, ext, ports);
        for (int k = 0; k < n; ++k) {
            const int port = ports[k];
            const uint32_t kind = pbx_info_port_kind(pool, port);
            const bool analogue_systel = can(pool, port, 20) != 0;
            if (!(kind & 0xE) && !analogue_systel)
                continue;
            const bool dect = kind & 8;
            vtable_row* row = visual_table_add_row(t, ext_title(pool, ext).c_str());
            cell(row, cfg_port_cell_add(page, form, port, 1), 150);
            cell(row, can(pool, port, 8) ? range(form, pool, 41, 6, port, 1, 5) : nullptr);
            cell(row, can(pool, port, 6) ? range(form, pool, 41, 20, port, 1, 5) : nullptr);
            cell(row, !dect && !analogue_systel ? range(form, pool, 41, 8, port, 1, 7) : nullptr);
            cell(row, !dect && can(pool, port, 6) ? range(form, pool, 41, 21, port, 1, 5) : nullptr);
            cell(row, !dect && (kind & 4) ? range(form, pool, 41, 7, port, 1, 5) : nullptr);
            cell(row, !dect && (kind & 4) && can(pool, port, 6) ? range(form, pool, 41, 22, port, 1, 5) : nullptr);
            cell(row, dect ? nullptr : analogue_systel ? check(form, nullptr, pool, 10, 20, port)
                                                       : check(form, nullptr, pool, 41, 1, port));
            cell(row, !dect && !analogue_systel ? range(form, pool, 41, 9, port, 1, 7) : nullptr);
            cell(row, !dect && !analogue_systel ? range(form, pool, 41, 10, port, 1, 7) : nullptr);
            cell(row, can(pool, port, 7) ? check(form, nullptr, pool, 41, 3, port) : nullptr);
            if (context)
                cell(row, can(pool, port, 11) ? check(form, nullptr, pool, 41, 15, port) : nullptr);
            if (display) {
                visual_object* m = nullptr;
                if (!analogue_systel)
                    m = visual_multiselect_new(form, nullptr, cfg_bind(pool, 41, 29, port, CFG_T_BLOCK),
                                               systel_display_list, nullptr, 16, 16, 1, "bingosel", "bingounsel");
                cell(row, m);
            }
            if (clock) {
                visual_container* c = nullptr;
                if (can(pool, port, 2) || can(pool, port, 17)) {
                    c = visual_container_new(form, nullptr, nullptr);
                    if (can(pool, port, 2)) {
                        visual_object* wt = check(form, nullptr, pool, 41, 23, port);
                        visual_checkbox_set_label(wt, pbx_text("cfg_systel_opt_wt"), 0);
                        visual_container_add(c, wt);
                    }
                    if (can(pool, port, 17))
                        visual_container_add(
                            c, keyed(form, "listelement@display:block;float_none", pool, 41, 30, port, large_clock));
                }
                cell(row, c);
            }
            cell(row, can(pool, port, 1) ? range(form, pool, 41, 5, port, 1, 7) : nullptr);
            cell(row, on(pool, "backlight") && can(pool, port, 0) ? keyed(form, "listelement", pool, 41, 14, port, backlight)
                                                                  : nullptr);
            if (can(pool, port, 7)) {
                const bool open = editing == std::to_string(port);
                visual_table_row_add_cell(row, status_grid(form, pool, port, open),
                                          open ? "tabcell_selected" : "tabcell", -1, 0, 1, 1);
            } else {
                cell(row, nullptr);
            }
        }
    }
    return t;
}

visual_table* phone_table(navigator_page* page, web_form* form, bool personal) {
    cfg_pool* pool = cfg_page_pool(page);
    visual_table* t = visual_table_new(form, nullptr, "profi_po", 0);
    if (!t)
        return nullptr;
    visual_set_priv_word4(t, -100);
    const bool tabs = !on(pool, "simple_phone_opt") && !form->print_mode;
    if (tabs) {
        visual_table_add_tab(t, pbx_text("cfg_og_phone_calls"), 0);
        visual_table_add_tab(t, pbx_text("cfg_og_phone_options"), 1);
        visual_table_add_tabs(t, "vtcg_profi_po", 0, 1);
    }
    const int c0 = tabs ? 0 : vtable_all_tabs, c1 = tabs ? 1 : vtable_all_tabs;
    const bool cw_ext = on(pool, "call_waiting_ext");
    const bool new_cl = on(pool, "new_callerlist");
    const bool systel = pbx_count(pool, "has_systel") != 0;
    const bool mute_call = on(pool, "mute_call") && systel;
    const bool clir = on(pool, "clir"), colp = on(pool, "colp"), rights = on(pool, "phone_rights");
    header(t, "cfg_user", vtable_all_tabs);
    header(t, cw_ext ? "cfg_phone_opt_phone_cw" : "cfg_phone_opt_phone_deny_cw", c0);
    header(t, "cfg_phone_opt_phone_mute_ring", c0);
    header(t, "cfg_callerlistmode", c0);
    if (new_cl)
        header(t, "cfg_callerlistinternal", c0);
    if (mute_call)
        header(t, "cfg_phone_opt_phone_mute_call", c0);
    if (clir)
        header(t, "cfg_phone_opt_clip", c1);
    if (colp)
        header(t, "cfg_phone_opt_colp", c1);
    header(t, systel ? "cfg_phone_opt_room_obs_warn" : "cfg_phone_opt_room_obs", c1);
    if (rights)
        header(t, "cfg_phone_right_profile", c1);
    if (personal) {
        header(t, "cfg_phone_code", c1);
        header(t, "cfg_phone_lock", c1);
    }
    static const int right_values[] = {static_cast<int>(0xFFFFFFFFu), 0x9FC, 0x134, 0x820, 0};
    static const value_list_data right_list{"cfg_phone_right_profile_val", right_values, 0, nullptr, nullptr};

    int count = 0;
    const int first = pbx_info_first_extension(pool, &count);
    const uint32_t kinds = 0x83261F | (on(pool, "ab_tfe") ? 0x20u : 0u);
    for (int slot = 0; slot < count; ++slot) {
        const int ext = first + slot;
        const uint32_t flags = pbx_info_extension_flags(pool, ext);
        if (ext == 0 || !(flags & kinds) || (flags & PBX_EXT_SECONDARY) || !sees(pool, ext))
            continue;
        uint8_t ports[most_ports];
        int n = ports_of(pool, ext, ports);
        const bool portless = n == 0;
        if (portless)
            n = 1;
        for (int k = 0; k < n; ++k) {
            const int port = portless ? 255 : ports[k];
            vtable_row* row = visual_table_add_row(t, ext_title(pool, ext).c_str());
            cell(row, portless ? cfg_ext_cell_add(page, form, ext, 1) : cfg_port_cell_add(page, form, port, 1), 150);
            const int second = portless ? 0 : pbx_pool_byte(pool, 10, 1, port);
            const uint32_t kind = portless ? 0 : pbx_info_port_kind(pool, port);
            if (portless) {
                cell(row, nullptr);
                cell(row, nullptr);
                cell(row, nullptr);
                if (new_cl)
                    cell(row, nullptr);
                if (mute_call)
                    cell(row, nullptr);
            } else {
                int j = 0;
                const pbx_port_unit_record* u = pbx_info_port_unit_of_port(pool, port, &j, nullptr);
                const int high = u && j >= 0 && j < PBX_UNIT_PORTS ? u->phone_type[j] >> 8 : 0;
                if (high >= 1 && high <= 3) {
                    visual_table_row_add_text(row, "X", nullptr);
                } else if (cw_ext) {
                    cell(row, keyed(form, "listelement", pool, 51, 5, port, cw_modes));
                } else if (second) {
                    cell(row, pair_of(form, pool, check(form, nullptr, pool, 51, 5, port), ext,
                                      check(form, nullptr, pool, 51, 6, port), second));
                } else {
                    cell(row, check(form, nullptr, pool, 51, 5, port));
                }
                visual_object* ring = keyed(form, "listelement", pool, 51, 3, port, mute_ring);
                if (on(pool, "sec_ext_no") && second)
                    cell(row, pair_of(form, pool, ring, ext, keyed(form, "listelement", pool, 51, 4, port, mute_ring),
                                      second));
                else
                    cell(row, ring);
                visual_object* mode = nullptr;
                if (on(pool, "callerlist_norvia") || (flags & 0x80000E))
                    mode = visual_combo_new(form, "listelement",
                                            cfg_bind(pool, new_cl ? 10 : 41, new_cl ? 5 : 2, port, CFG_T_BYTE),
                                            callerlist_mode_list, nullptr);
                cell(row, mode);
                if (new_cl)
                    cell(row, check(form, nullptr, pool, 10, 9, port));
                if (mute_call)
                    cell(row, (kind & 6) ? check(form, nullptr, pool, 51, 7, port) : nullptr);
            }
            // CLIP and COLP belong to the extension: its first row only.
            if (clir)
                cell(row, k == 0 ? check(form, nullptr, pool, 50, 0, slot, 0, 1) : nullptr);
            if (colp)
                cell(row, k == 0 ? check(form, nullptr, pool, 50, 1, slot) : nullptr);
            if (portless) {
                cell(row, nullptr);
            } else {
                visual_container* obs = visual_container_new(form, nullptr, nullptr);
                visual_object* o1 = check(form, nullptr, pool, 51, 0, port);
                visual_set_enabled(o1, false);
                visual_container_add(obs, o1);
                if (kind & 6) {
                    visual_container_add(obs, visual_label_new(form, "text", " / ", false));
                    visual_object* o2 = check(form, nullptr, pool, 51, 1, port);
                    visual_set_enabled(o2, false);
                    visual_container_add(obs, o2);
                }
                cell(row, obs);
            }
            if (rights) {
                visual_combo* r = visual_combo_new(form, "listelement", cfg_bind(pool, 50, 8, slot, CFG_T_DWORD),
                                                   visual_items_value_list_hex8, const_cast<value_list_data*>(&right_list));
                if (r)
                    visual_combo_set_unlisted_text(r, pbx_text("text_unknown_phone_rights"));
                cell(row, r);
            }
            if (personal) {
                // The code adapters show a placeholder and keep the code
                // when it comes back.
                cell(row, k == 0 ? visual_lineedit_new(form, "inputelement",
                                                       cfg_bind_sub(cfg_binding_sub_new(pool, 17, 0, slot, 0, 0, 0),
                                                                    cfg_code4_set, cfg_code4_get),
                                                       4, 4, "0123456789*#")
                                 : nullptr);
                cell(row, portless ? nullptr : check(form, nullptr, pool, 51, 2, port));
            }
        }
    }
    return t;
}

visual_table* dial_table(navigator_page* page, web_form* form) {
    cfg_pool* pool = cfg_page_pool(page);
    visual_table* t = visual_table_new(form, nullptr, "profi_dial", 0);
    if (!t)
        return nullptr;
    visual_set_priv_word4(t, -100);
    const bool mode_ext = on(pool, "dial_mode_ext");
    const bool lcr = on(pool, "lcr"), rem = on(pool, "rem_dial"), cti = rem && on(pool, "cti");
    const bool direct = on(pool, "direct_dial");
    header(t, "cfg_user", vtable_all_tabs);
    header(t, mode_ext ? "cfg_dial_mode_direct_ext" : "cfg_ex_access_dial_mode", vtable_all_tabs);
    if (lcr)
        header(t, "cfg_ex_access_use_lcr", vtable_all_tabs);
    header(t, "cfg_automatic_dial", vtable_all_tabs);
    if (rem)
        header(t, "cfg_remote_dial_user", vtable_all_tabs);
    if (cti) {
        header(t, "cfg_remote_dial_cti", vtable_all_tabs);
        header(t, "cfg_remote_dial_auto_gu", vtable_all_tabs);
    }
    if (direct)
        header(t, "cfg_direct_dial", vtable_all_tabs);
    int count = 0;
    const int first = pbx_info_first_extension(pool, &count);
    for (int slot = on(pool, "skip_def_0") ? 1 : 0; slot < count; ++slot) {
        const int ext = first + slot;
        const uint32_t flags = pbx_info_extension_flags(pool, ext);
        if (!(flags & 0x832FFF) || !sees(pool, ext))
            continue;
        vtable_row* row = visual_table_add_row(t, ext_title(pool, ext).c_str());
        cell(row, cfg_ext_cell_add(page, form, ext, 1), 150);
        cell(row, mode_ext ? check(form, nullptr, pool, 11, 2, slot)
                           : visual_combo_new(form, "listelement", cfg_bind(pool, 11, 2, slot, CFG_T_BYTE), dial_mode_list,
                                              nullptr));
        if (lcr)
            cell(row, check(form, nullptr, pool, 11, 5, slot));
        cell(row, (flags & 0x82201F) ? check(form, nullptr, pool, 50, 2, slot) : nullptr);
        const int port = pbx_info_extension_port(pool, ext);
        if (port == 255 || port < 0)
            continue;
        if (rem)
            cell(row, cfg_ext_select_add(pool, form, cfg_bind(pool, 10, 10, port, CFG_T_BYTE), 0x83241F,
                                         EXT_SEL_NOBODY_0 | EXT_SEL_ALL_255, nullptr, 150));
        if (cti) {
            cell(row, check(form, "boolelement", pool, 10, 11, port));
            cell(row, can(pool, port, 15) ? check(form, "boolelement", pool, 10, 12, port) : nullptr);
        }
        if (direct)
            cell(row, (pbx_info_port_kind(pool, port) & 4) ? check(form, "boolelement", pool, 41, 24, port) : nullptr);
    }
    return t;
}

// A titled box holding one widget, added to the content.
visual_table* titled_box(web_form* form, visual_container* content, const char* title) {
    visual_table* t = nullptr;
    visual_container* box = visual_titled_table_new(nullptr, form, nullptr, pbx_text(title), &t);
    visual_container_add(content, box);
    return t;
}

void boxed(visual_table* t, visual_object* w) {
    vtable_row* r = visual_table_add_row(t, nullptr);
    visual_table_row_add_cell(r, w, nullptr, -1, 0, 1, 1);
}

}  // namespace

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
        visual_object* rem = check(form, nullptr, pool, 0, 14, 0, 0, 1);
        visual_checkbox_set_label(rem, pbx_text("cfg_callerlist_glob_rem"), 0);
        boxed(box, rem);
        if (on(pool, "calllist_cb_access")) {
            visual_object* cb = check(form, nullptr, pool, 1, 15, 0);
            visual_checkbox_set_label(cb, pbx_text("cfg_calllist_cb_access"), 0);
            boxed(box, cb);
        }
    }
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
        visual_set_ajax(line9, false);
        boxed(box, line9);
        if (pbx_pool_byte(pool, 0, 17, 0) != 0)
            boxed(box, visual_label_new(form, "error", pbx_text("text_starsubst_warn_line_9"), false));
    }
    visual_container_add(content, dial_options_body(page, form));
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}

static int page_personal_phone_options_body(navigator_page* page, web_form* form, visual_container* content) {
    cfg_pool* pool = cfg_page_pool(page);
    if (pbx_count(pool, "has_systel"))
        boxed(titled_box(form, content, "page_profi_systel_func"), systel_options_body(page, form));
    boxed(titled_box(form, content, "page_profi_phone_func"), phone_options_body(page, form, true));
    boxed(titled_box(form, content, "page_profi_dial"), dial_options_body(page, form));
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}

constinit const cfg_page_hooks page_profi_systel_func{
    .body = page_profi_systel_func_body, .available = page_systel_keys_available};
constinit const cfg_page_hooks page_profi_phone_func{.body = page_profi_phone_func_body};
constinit const cfg_page_hooks page_profi_dial{.body = page_profi_dial_body};
constinit const cfg_page_hooks page_personal_phone_options{
    .body = page_personal_phone_options_body, .personal_frame = CFG_FRAME_MENU_FLAT};
