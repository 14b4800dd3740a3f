/*
 * Builds four configuration pages on the session's pool: one gives base stations their S0 ports
 * and shows their identity, the other three show status bytes and start PBX jobs. Page bodies
 * collect rows and describe them in a cfg_table_decl whose cells are bound by module, element and
 * index. Service buttons carry packed integers as click data, which the click handlers unpack for
 * pbx_action_start; that refuses a pool not read from the PBX. Port edits and station deletions
 * mark the pool in changed_stations, and the hook after a post consumes the mark to derive ports,
 * extensions and titles anew.
 */
#include "server/cfgpages/telephony/cfg_service.h"

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "server/cfgpages/cfg_page_body.h"
#include "server/cfgpages/cfg_page_frame.h"
#include "server/cfgpages/cfg_read_group.h"
#include "server/cfgpages/option_lists.h"
#include "server/cfgpages/pbx_profi_pages.h"
#include "server/cfgpages/telephony/cfg_keyed_list.h"
#include "server/core/lang_file.h"
#include "server/core/session_manager.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxlink/job_scripts.h"
#include "server/pbxmodel/pbx_defaults.h"
#include "server/pbxmodel/pbx_extensions.h"
#include "server/pbxmodel/pbx_hw_access.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_models.h"
#include "server/pbxmodel/pbx_phone_ports.h"
#include "server/pbxmodel/pbx_port_modes.h"
#include "server/pbxmodel/pbx_slots.h"
#include "server/pbxmodel/pbx_texts.h"
#include "server/webui/button.h"
#include "server/webui/combo.h"
#include "server/webui/grid.h"
#include "server/webui/web_form.h"

using namespace nv;

namespace {

// Module numbers in the pool. The elements of module 44 used here, per station index: 0 name, 1
// and 2 the S0 ports (255 for none), 3 and 6 the activity of each port, 4 the RFPI, 5 the
// firmware, 8 and 9 the registration and update status.
constexpr int station_module = 44, dect_module = 45;
constexpr int dect_slot_code = 59;
// Slot number given to the slot header of a base station row, because such a row carries a station
// index and not a slot.
constexpr int dect_unit_slot = 16;
constexpr uint16_t status_group = 1024;

// Undoes int_data. Plain integers travel as pointer values through the click and list interfaces,
// so such a pointer must not be dereferenced.
int data_int(void* data) { return static_cast<int>(reinterpret_cast<intptr_t>(data)); }
void* int_data(int v) { return reinterpret_cast<void*>(static_cast<intptr_t>(v)); }

// A null pool counts as not from the PBX, so callers can pass the result of a pool lookup without
// testing it first.
bool from_pbx(const cfg_pool* pool) { return pool && pool->origin_kind == ORIGIN_PBX; }
bool extended() { return pbx_variant().extended_edition != 0; }

// Pools whose base stations changed ports in the current post: only they
// are derived anew after it (the agent thread handles one request at a
// time).
std::set<const cfg_pool*>& changed_stations() {
    // The addresses serve as keys: nothing here dereferences or owns them. A mark stays in the set
    // until page_profi_dect_station_apply_after erases it.
    static std::set<const cfg_pool*> pools;
    return pools;
}

// Runs after a port select has written its byte. It hands the stored flag back unchanged, so
// marking the pool does not alter the result of the write, and a value that was not stored leaves
// no mark.
int station_ports_changed(cfg_binding* b, int stored) {
    if (stored && b)
        changed_stations().insert(b->pool);
    return stored;
}

// Setter of a display-only binding. It reports that nothing was stored, so a posted RFPI never
// reaches the pool through this binding, whatever state the field has in the browser.
int refuse_set(cfg_binding_sub*, const void*, size_t) { return 0; }

// A station counts as registered as soon as one of its five RFPI bytes is not zero. The buffer
// starts zeroed, so a read that fills nothing in gives "not registered"; this is also the state
// dect_station_delete_click writes.
bool station_registered(const cfg_pool* pool, int s) {
    uint8_t rfpi[5] = {};
    cfgp_get_bytes(pool, station_module, 4, s, rfpi, 5);
    for (uint8_t b : rfpi)
        if (b)
            return true;
    return false;
}

// The number of table rows depends on the multicell query: without multicell the single-cell count
// applies.
int station_count(const cfg_pool* pool) {
    return pbx_count(pool, pbx_info_dect_multicell(pool) ? "#dect_station" : "#dect_station_singlecell");
}

visual_object* error_text(web_form* form, const char* key) {
    return visual_label_new(form, "error@display:block", pbx_text(key), false);
}

visual_object* keyed_text(web_form* form, const char* prefix, int value) {
    return visual_label_new(form, "text", pbx_text(text_key_hex2(prefix, static_cast<unsigned long>(value)).c_str()),
                            false);
}

// The read button of a pool from the PBX: the status records read again.
void read_button_add(navigator_page* page, web_form* form, visual_container* content) {
    // Reading the status again needs a PBX behind the pool and a live page, so a pool of another
    // origin and the print view get neither button nor line breaks.
    if (form->print_mode || !from_pbx(cfg_page_pool(page)))
        return;
    visual_container_add(content, cfg_read_group_button_new(page, form, "text_update", status_group));
    visual_container_add(content, visual_line_breaks_new(form, 2));
}

visual_object* status_select(web_form* form, cfg_pool* pool, int module, int element, int index,
                             const cfg_keyed_list& texts) {
    // The select is used as a label: it turns the status byte into its text through the keyed list
    // and is then disabled, so the user cannot pick a status.
    visual_combo* w = visual_combo_new(form, "listelement", cfg_bind(pool, module, element, index, CFG_T_BYTE, 1),
                                       cfg_keyed_enum, cfg_keyed_data(texts));
    if (w)
        visual_set_enabled(w, false);
    return w;
}

visual_object* rfpi_edit(web_form* form, cfg_pool* pool, int station, int width) {
    // Protected twice: the field is disabled and its setter is refuse_set. The getter supplies the
    // octal form, so the raw bytes are not shown.
    visual_lineedit* w = cfg_kind_edit_new(
        form, "inputelement",
        cfg_bind_sub(cfg_binding_sub_new(pool, station_module, 4, station, 0, 0, 0), refuse_set, cfg_dect_rfpi_get),
        width, 12, {.kind = CFG_V_DIGITS}, pool);
    if (w)
        visual_set_enabled(w, false);
    return w;
}

constexpr cfg_keyed_list reg_status{"cfg_dect_reg_status_val", 0, 10};
constexpr cfg_keyed_list update_status{"cfg_dect_update_status_val", 0, 10};
constexpr cfg_keyed_list systel_languages{"cfg_systel_lng", 0, 2};
constexpr int s0_now_values[] = {0xFF, 0x00, 0x10, 0x03, 0x13, 0x05, 0x15};
// The count 7 repeats the length of s0_now_values by hand, as the 2 below does for s0_past_values.
// Change an array and its count together.
constexpr cfg_value_list s0_now{"cfg_s0_status_val", s0_now_values, 7};
constexpr int s0_past_values[] = {0x00, 0x15};
constexpr cfg_value_list s0_past{"cfg_s0_status_past_val", s0_past_values, 2};

}  // namespace

visual_button* action_button(navigator_page* page, web_form* form, const char* key, const std::string& name,
                             button_click_fn click, void* value) {
    // Without a session there is no session-specific job page, so the plain "/job" path stands in.
    const std::string target = page->nav && page->nav->session ? job_page_url(*page->nav->session) : "/job";
    visual_button* b = visual_button_new(form, {.class_style = "pushbtn@display:block",
                                                .kind = 1,
                                                .text = pbx_text(key),
                                                .name = name.c_str(),
                                                .target = target.c_str(),
                                                .click = click,
                                                .user = value});
    // The button stays visible but disabled for a pool from elsewhere. pbx_action_start makes the
    // same test again when a click arrives, so the two conditions belong together.
    if (b && !from_pbx(cfg_page_pool(page)))
        visual_set_enabled(b, false);
    return b;
}

void cfg_dect_rfpi_get(cfg_binding_sub* b, void* out, size_t) {
    if (!b || !out)
        return;
    const cfg_data* e = cfgp_find(b->pool, b->index, b->module, b->element);
    // An element longer than five bytes is accepted and its first five bytes are used; a missing
    // or shorter one shows "?".
    if (!e || e->length < 5) {
        *static_cast<bound_text*>(out) = "?";
        return;
    }
    uint64_t n = 0;
    // The first byte ends up in the highest place, so the bit numbers below count from the low end
    // of the fifth byte.
    for (int i = 0; i < 5; ++i)
        n = n << 8 | e->data()[i];
    char text[16];
    // The shift drops the low three bits and the mask keeps 36, which is exactly 12 octal digits.
    // Bytes 00 00 00 02 48 give 0x248 = 584, shifted 73, printed as "000000000111". Leading zeros
    // are kept, and 12 digits with the terminator fit the 16 characters.
    std::snprintf(text, sizeof text, "%012llo", static_cast<unsigned long long>((n >> 3) & 0xFFFFFFFFFull));
    *static_cast<bound_text*>(out) = text;
}

// ---------------------------------------------------------------------------
// Actions

int pbx_action_start(navigator* nav, uint16_t action, uint16_t value1, uint16_t value2) {
    cfg_pool* pool = cfg_nav_pool(nav);
    // All service clicks of these pages come through here, so the checks for a session and for the
    // origin of the pool need to exist once. A null navigator is tolerated and has no variable to
    // clear.
    if (!nav || !nav->session || !from_pbx(pool)) {
        // The button's way to the job page is dropped with the refused job.
        if (nav)
            navigator_set_var(nav, "forward", "");
        return 0;
    }
    job_script_pbx_action(*nav->session, action, value1, value2, pool_is_remote(pool));
    // The way back is kept in session variables beside the job. Without a current page,
    // return_page keeps whatever value it had before.
    nav->session->variables.set("return", "/nvcfg");
    if (nav->current)
        nav->session->variables.set("return_page", *nav->current);
    return 1;
}

// Takes apart what dect_action_value packed. Action 17, index 2, sub-action 5 travel as 0x110205:
// the shift by 16 gives 17, the middle byte 2, the low byte 5. Index and sub-action have eight
// bits each, so larger values would be cut when packed.
void dect_action_click(navigator* nav, void* value) {
    const int v = data_int(value);
    pbx_action_start(nav, static_cast<uint16_t>(v >> 16), static_cast<uint16_t>((v >> 8) & 0xff),
                     static_cast<uint16_t>(v & 0xff));
}

void systel_update_click(navigator* nav, void* value) {
    // The port sits in the upper half of the click value and becomes value 1 of action 32; value 2
    // is fixed at 1.
    pbx_action_start(nav, 32, static_cast<uint16_t>(data_int(value) >> 16), 1);
}

// Takes no click data: action 48 goes out with both values zero and is not tied to a port.
void s0_status_reset_click(navigator* nav, void*) { pbx_action_start(nav, 48, 0, 0); }

// ---------------------------------------------------------------------------
// Base stations

int page_profi_dect_station_available(navigator_page* page) {
    // The same byte decides on the DECT service page whether base stations are listed at all, so
    // both pages agree on whether the PBX has them.
    return pbx_hw_byte(cfg_page_pool(page), 0, 27, 0) ? 1 : 0;
}

void page_profi_dect_station_apply_after(navigator_page* page) {
    cfg_pool* pool = cfg_page_pool(page);
    // Erasing the mark is part of the test: it yields 0 for an unmarked pool, and a marked pool
    // loses its mark even if it turns out not to be loaded. Posts that changed no port therefore
    // skip the whole derivation.
    if (!pool || !changed_stations().erase(pool) || !pool->loaded)
        return;
    // The phone ports are built before they are stored, and the extension map, titles and defaults
    // follow on the new ports. Keep this order when adding a step.
    pbx_info_build_phone_ports(pool);
    pbx_info_store_phone_ports(pool);
    pbx_info_build_extension_map(pool);
    cfg_page_titles_update(page->nav, pool);
    pbx_set_defaults(pool, 1, 0, 0);
}

void dect_station_delete_click(navigator* nav, void* station) {
    cfg_pool* pool = cfg_nav_pool(nav);
    const int s = data_int(station);
    // The index comes from click data and is checked before any write. The limit is the
    // "#dect_station" count, whichever count the table was drawn with.
    if (!pool || s < 0 || s >= pbx_count(pool, "#dect_station"))
        return;
    const uint8_t zero[5] = {};
    // The results are joined with |=, which evaluates every call; a chain with || would stop at
    // the first element that changed and leave the rest of the station in place. The station's
    // name, element 0, is not touched.
    int changed = cfgp_set_bytes(pool, station_module, 4, s, zero, 5, 0);
    changed |= cfgp_set_byte(pool, station_module, 3, s, 0, 0);
    changed |= cfgp_set_byte(pool, station_module, 6, s, 0, 0);
    // 255 means "no port"; 0 would not do, because ports_cell treats every value other than 255 as
    // a chosen port.
    changed |= cfgp_set_byte(pool, station_module, 1, s, 255, 0);
    changed |= cfgp_set_byte(pool, station_module, 2, s, 255, 0);
    changed |= cfgp_set_string(pool, station_module, 5, s, "", 0);
    // These writes do not pass through the bindings of the port selects, so station_ports_changed
    // does not run and the pool has to be marked here.
    if (changed)
        changed_stations().insert(pool);
}

static int page_profi_dect_station_body(navigator_page* page, web_form* form, visual_container* content) {
    cfg_pool* pool = cfg_page_pool(page);
    const bool print = form->print_mode != 0;
    // Decides whether a station gets one port select or two side by side; the layout and both
    // warnings that compare the ports follow from it.
    const bool two_ports = pbx_count(pool, "#s0_int") > 1;
    void* ports = int_data(0x02 << 24 | 1 << 16 | 0x50 << 8);
    // The S0 ports of a station (two with two internal S0 ports), each with
    // its warnings and whether it is active; fixed while it is registered.
    auto ports_cell = [&](const cfg_row& r) {
        const int s = r.index;
        const bool registered = station_registered(pool, s);
        // A missing byte reads as 255, so a station without data appears as one without ports and
        // raises no warning.
        const int p1 = pbx_hw_byte(pool, station_module, 1, s, 255), p2 = pbx_hw_byte(pool, station_module, 2, s, 255);
        visual_grid* grid = visual_grid_new(form, nullptr, -1, nullptr);
        grid_row* gr = visual_grid_add_row(grid);
        // The first half works on elements 1 (port) and 3 (activity), the second on 2 and 6. With
        // a single internal S0 port the second half is left out, even if element 2 holds a port.
        for (int half = 0; half < (two_ports ? 2 : 1); ++half) {
            visual_container* cell = visual_container_new(form, nullptr, nullptr);
            visual_combo* select =
                visual_combo_new(form, "listelement",
                                 cfg_bind(pool, station_module, half ? 2 : 1, s, CFG_T_BYTE, 0, station_ports_changed),
                                 s0_port_enum, ports);
            // The ports of a registered station cannot be changed here. Deleting the station
            // zeroes its RFPI, after which station_registered is false and the selects are open
            // again.
            if (select && registered)
                visual_set_enabled(select, false);
            visual_container_add(cell, select);
            const int p = half ? p2 : p1;
            // Comparing boards makes sense only with two chosen ports, so 255 on either side
            // suppresses the warning. Warnings do not block the post; they are drawn from the
            // values now in the pool.
            if (half && p1 != 255 && p2 != 255 && !pbx_info_same_board(pool, p1, p2))
                visual_container_add(cell, error_text(form, "text_dect_s0_diff_pbx"));
            // Checked for each half on its own, so both ports of a station can carry this warning.
            if (p != 255 && !pbx_info_s0_port_unused(pool, p))
                visual_container_add(cell, error_text(form, "text_dect_s0_not_excl"));
            // Testing p1 against 255 first keeps two empty selects from being reported as the same
            // port.
            if (half && p1 != 255 && p1 == p2)
                visual_container_add(cell, error_text(form, "text_dect_same_s0"));
            // The activity byte is reduced to 1 or 0 before it becomes part of the text key, so
            // any nonzero value shows the active text.
            visual_container_add(cell, keyed_text(form, "text_dect_active_val",
                                                  pbx_hw_byte(pool, station_module, half ? 6 : 3, s) ? 1 : 0));
            visual_grid_add_cell(grid, gr, two_ports ? 50 : -1, -1, 1, 1, 0, cell, nullptr);
        }
        return grid;
    };
    // The station's identity, with its delete button.
    auto id_cell = [&](const cfg_row& r) {
        visual_container* id = visual_container_new(form, nullptr, nullptr);
        visual_container_add(id, rfpi_edit(form, pool, r.index, 12));
        // The print view shows the identity without the delete button.
        if (!print) {
            visual_button* del = visual_button_new(form, {.class_style = "pushbtn",
                                                          .kind = 1,
                                                          .text = pbx_text("text_remove_cross"),
                                                          .name = ("ds_del_" + std::to_string(r.index)).c_str(),
                                                          .click = dect_station_delete_click,
                                                          .user = int_data(r.index)});
            // Deleting clears several elements at once, hence the question before the click is
            // sent.
            visual_button_set_confirm(del, pbx_text("text_dect_del_cf"));
            visual_container_add(id, del);
        }
        return id;
    };
    // clang-format off
    const cfg_table_decl stations{
        .name = "profi_dect_station",
        .repeat = {.kind = CFG_REPEAT_COUNT, .fixed_count = station_count(pool)},
        .cells = {
            {.header = "",
             .make = [](const cfg_row& r) {
                 char caption[64];
                 // The translated text is itself the format string, so every translation has to
                 // take exactly one integer. Rows count from 0 and captions from 1: index 0 is
                 // shown as number 1.
                 std::snprintf(caption, sizeof caption, pbx_text("cfg_ds_nr"), r.index + 1);
                 return cfg_made::text_cell(caption, "vistableheaderv");
             }},
            {.header = "cfg_ds_s0", .make = ports_cell},
            {.header = "cfg_ds_name", .kind = CFG_CELL_EDIT, .module = station_module, .element = 0, .type = CFG_T_TEXT,
             .size = 12, .max_length = 12, .name_chars = true},
            {.header = "cfg_ds_rfpi", .make = id_cell},
            // The firmware version, as the station reports it.
            {.header = "cfg_ds_fw", .kind = CFG_CELL_EDIT, .module = station_module, .element = 5, .type = CFG_T_TEXT,
             .size = 10, .max_length = 10, .chars = "0123456789abcdefABCDEF",
             .enabled = [](const cfg_pool*, int) { return 0; }},
        },
        .table_class = "vistable@width:100%"};
    // clang-format on
    visual_object* table = cfg_table_add(page, form, stations);
    visual_container_add(content, table);

    // The options box needs both the multicell feature and a positive answer about registered
    // stations for argument 1. The same query with argument 0 then decides on the warning row
    // below the checkbox.
    if (pbx_feature(pool, "dect_multicell") && pbx_info_dect_stations_registered(pool, 1)) {
        visual_table* t = nullptr;
        visual_container* box = visual_titled_table_new(nullptr, form, nullptr, pbx_text("cfg_dect_options"), &t);
        vtable_row* r = visual_table_add_row(t, nullptr);
        visual_table_row_add_text(r, pbx_text("cfg_dect_multicell"), "tabcell");
        visual_table_row_add_cell(r, visual_checkbox_new(form, nullptr, cfg_bind(pool, 0, 29, 0, CFG_T_BYTE), 1, 0),
                                  nullptr, -1, 0, 1, 1);
        if (!pbx_info_dect_stations_registered(pool, 0))
            visual_table_row_add_cell(visual_table_add_row(t, nullptr), error_text(form, "text_no_multicell"), nullptr,
                                      -1, 0, 2, 1);
        visual_container_add(content, box);
    }
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}

// ---------------------------------------------------------------------------
// DECT service

namespace {

// Builds one cell for two kinds of hardware and two purposes. Module and purpose select the action
// number and the status element; the index is a station number for module 44 and a slot for module
// 45.
visual_object* dect_service_cell(navigator_page* page, web_form* form, int update, int module, int index) {
    cfg_pool* pool = cfg_page_pool(page);
    const bool station = module == station_module;
    // Registration uses the base action and the update the one after it: 16 and 17 for a base
    // station, 18 and 19 for a DECT module.
    const int base = station ? 16 : 18;
    const int status = station ? (update ? 9 : 8) : (update ? 3 : 2);
    visual_container* cell = visual_container_new(form, nullptr, nullptr);
    auto button = [&](const char* key, int action, int sub) {
        char name[48];
        // Action, index and sub-action together keep the names apart on a page with many rows: the
        // update button of station 2 is "dect_17_2_5". The same three numbers are packed into the
        // click value.
        std::snprintf(name, sizeof name, "dect_%i_%i_%i", action, index, sub);
        visual_container_add(
            cell, action_button(page, form, key, name, dect_action_click, dect_action_value(action, index, sub)));
    };
    if (update) {
        button("text_dect_update", base + 1, 5);
        visual_container_add(cell, status_select(form, pool, module, status, index, update_status));
    } else {
        // Three buttons share one action and differ in the sub-action: 8 for a handset, 9 for a
        // headset, 10 to stop. The status beside them belongs to the same module and index.
        button("text_dect_reg_phone", base, 8);
        button("text_dect_reg_headset", base, 9);
        button("text_dect_reg_stop", base, 10);
        visual_container_add(cell, status_select(form, pool, module, status, index, reg_status));
    }
    return cell;
}

}  // namespace

// Gives code that fills a vtable_row by hand the same cell that the declared table below uses.
void dect_service_cell_add(vtable_row* row, navigator_page* page, web_form* form, int update, int module, int index) {
    visual_table_row_add_cell(row, dect_service_cell(page, form, update, module, index), nullptr, -1, 0, 1, 1);
}

static int page_profi_service_dect_body(navigator_page* page, web_form* form, visual_container* content) {
    cfg_pool* pool = cfg_page_pool(page);
    read_button_add(page, form, content);
    // The DECT modules in the slots, then the base stations in use (rows
    // flagged 1), when the PBX has them.
    std::vector<cfg_row> rows;
    // r is the position in the display order and s the slot found there. The row keeps s, since
    // the pool elements of module 45 are addressed by slot; 255 marks a position without a slot.
    for (int r = 0, n = pbx_hw_slot_count(pool); r < n; ++r) {
        const int s = pbx_info_slot_at(pool, r);
        if (s != 255 && pbx_info_slot_row_shown(pool, r) && pbx_info_slot_module(pool, s) == dect_slot_code)
            rows.push_back({.index = s});
    }
    // Slot and station numbers overlap, so flags tells them apart: slot 2 and station 2 can both
    // be listed. A station is in use when either of its two activity bytes is set.
    if (pbx_hw_byte(pool, 0, 27, 0))
        for (int s = 0, n = pbx_count(pool, "#dect_station"); s < n; ++s)
            if (pbx_hw_byte(pool, station_module, 3, s) || pbx_hw_byte(pool, station_module, 6, s))
                rows.push_back({.index = s, .flags = 1});
    auto module_of = [](const cfg_row& r) { return r.flags ? station_module : dect_module; };
    // clang-format off
    const cfg_table_decl service{
        .name = "profi_service_dect",
        .repeat = {},
        .cells = {
            {.header = "",
             .make = [&](const cfg_row& r) {
                 // A station row takes its header from the fixed slot number and a fixed class; a
                 // module row takes both from its own slot.
                 return r.flags ? cfg_made::with_class(cfg_slot_header_add(page, form, nullptr, dect_unit_slot), "sloteven")
                                : cfg_made::with_class(cfg_slot_header_add(page, form, nullptr, r.index),
                                                       cfg_slot_row_class(pool, r.index));
             }},
            {.header = "cfg_ds_rfpi",
             .make = [&](const cfg_row& r) {
                 // DECT modules have no RFPI field here. They get an empty text cell, which keeps
                 // the following columns in place.
                 return r.flags ? cfg_made(rfpi_edit(form, pool, r.index, 10)) : cfg_made::text_cell("");
             }},
            {.header = "cfg_dect_register",
             .make = [&](const cfg_row& r) { return dect_service_cell(page, form, 0, module_of(r), r.index); }},
            {.header = "cfg_dect_update", .on = extended(),
             .make = [&](const cfg_row& r) { return dect_service_cell(page, form, 1, module_of(r), r.index); }},
        },
        .table_class = "vistable@width:100%",
        .rows = std::move(rows)};
    // clang-format on
    visual_object* table = cfg_table_add(page, form, service);
    visual_container_add(content, table);
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}

// ---------------------------------------------------------------------------
// System phones and S0 status

static int page_profi_service_systel_body(navigator_page* page, web_form* form, visual_container* content) {
    cfg_pool* pool = cfg_page_pool(page);
    read_button_add(page, form, content);
    const bool languages = pbx_feature(pool, "systel_lng");
    // The system telephones (and analogue ones that take their options).
    std::vector<cfg_row> rows;
    int count = 0;
    const int first = pbx_info_first_extension(pool, &count);
    for (int i = 0; i < count; ++i) {
        // When the numbering starts at 0, extension 0 itself is left out; with any other start the
        // first extension is a normal entry.
        if (i == 0 && first == 0)
            continue;
        uint8_t ports[5];
        // The buffer holds five ports and the same limit is passed on. One extension can yield
        // several rows, one for each port that passes the test below.
        const int n = pbx_info_ports_of_extension(pool, i + first, ports, 5);
        // A port qualifies if its kind has one of the bits 0x0E, or if it is analogue and takes
        // system phone options. Kind 0x04 passes at once; kind 0x01 masks to 0 and depends on the
        // second test.
        for (int k = 0; k < n; ++k)
            if ((pbx_info_port_kind(pool, ports[k]) & 0x0E) || pbx_info_port_is_analog_systel(pool, ports[k]))
                rows.push_back({.index = ports[k], .port = ports[k]});
    }
    // clang-format off
    const cfg_table_decl systels{
        .name = "profi_service_systel",
        .repeat = {},
        .cells = {
            {.header = "", .cell_class = "vistableheaderv", .width = 150,
             .make = [&](const cfg_row& r) { return cfg_port_cell_add(page, form, r.port, 1); }},
            {.header = "cfg_firmware_v", .kind = CFG_CELL_EDIT, .module = 41, .element = 28, .type = CFG_T_TEXT,
             .size = 16, .max_length = 16, .enabled = [](const cfg_pool*, int) { return 0; }},
            {.header = "cfg_systel_lng", .kind = CFG_CELL_SELECT, .module = 10, .element = 21, .type = CFG_T_BYTE,
             .list = cfg_keyed_enum, .list_data = cfg_keyed_data(systel_languages), .on = languages},
            // The firmware update, for a telephone that can take one: no
            // cell at all for one that cannot.
            {.span = CFG_UNDER_HEADER,
             .ends_row = [&](const cfg_row& r) { return !extended() || !(pbx_hw_byte(pool, 41, 27, r.port) & 1); },
             .make = [&](const cfg_row& r) {
                 // Reached only in the extended edition and for a port whose byte 41/27 has bit 0
                 // set, as the row ends earlier otherwise. Port 12 travels as 12 << 16 = 786432,
                 // and systel_update_click shifts it back to 12.
                 return action_button(page, form, "text_systel_update", "systel_update_" + std::to_string(r.port),
                                      systel_update_click, int_data(r.port << 16));
             }},
        },
        .table_class = "vistable",
        .rows = std::move(rows)};
    // clang-format on
    visual_object* table = cfg_table_add(page, form, systels);
    visual_container_add(content, table);
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}

static int page_profi_service_s0s_body(navigator_page* page, web_form* form, visual_container* content) {
    cfg_pool* pool = cfg_page_pool(page);
    read_button_add(page, form, content);
    visual_container_add(
        content, action_button(page, form, "text_reset_s0_status", "s0_status_reset", s0_status_reset_click, nullptr));
    // Per slot a caption row (flagged 1) over the rows of its S0 ports.
    std::vector<cfg_row> rows;
    for (int r = 0, n = pbx_hw_slot_count(pool); r < n; ++r) {
        const int slot = pbx_info_slot_at(pool, r);
        if (slot == 255 || !pbx_info_slot_row_shown(pool, r))
            continue;
        bool captioned = false;
        // The records form a list that ends at the first missing one or the first with slot 255;
        // nothing behind that point is looked at. The list is walked again for each slot, which
        // groups the ports under their slot.
        for (int k = 0; k < 82; ++k) {
            const pbx_s0_port_record* rec = pbx_info_s0_port(pool, k);
            if (!rec || rec->slot == 255)
                break;
            // Ports of other slots are passed over, and so are records whose low flag byte is 4.
            if (rec->slot != slot || (rec->flags & 0xff) == 4)
                continue;
            // The caption is added just before the first port that is shown, so a slot without
            // such a port gets no caption either.
            if (!captioned)
                rows.push_back({.index = slot, .flags = 1});
            captioned = true;
            // In a port row index is the record number k; in a caption row it is the slot. Code
            // that uses index has to look at flags first.
            rows.push_back({.index = k});
        }
    }
    // Ends a caption row after its header cell. Without it the status cells would take the slot
    // number for an S0 port index.
    auto caption = [](const cfg_row& r) { return r.flags != 0; };
    auto status = [&](int element) {
        // element is captured by value because it is a parameter of the outer lambda and gone once
        // that returns; the other names belong to the page body and may be captured by reference.
        return [&, element](const cfg_row& r) {
            // Element 0 of module 7 is the present status and element 1 the past one, each with
            // its own value list.
            visual_combo* w = visual_combo_new(form, "listelement", cfg_bind(pool, 7, element, r.index, CFG_T_BYTE),
                                               cfg_value_enum, cfg_value_data(element ? s0_past : s0_now));
            if (w)
                visual_set_enabled(w, false);
            return w;
        };
    };
    // clang-format off
    const cfg_table_decl s0s{
        .name = "profi_service_s0s",
        .repeat = {},
        .cells = {
            {.header = "",
             .make = [&](const cfg_row& r) {
                 // The caption spans three columns: the header column and the two status columns.
                 // Adding a status column means widening it.
                 if (r.flags)
                     return cfg_made::with_class(cfg_slot_header_add(page, form, nullptr, r.index),
                                                 cfg_slot_row_class(pool, r.index), 3);
                 // The record needs no null test, since the row was made from this same index
                 // after the loop above had found it.
                 const pbx_s0_port_record* rec = pbx_info_s0_port(pool, r.index);
                 return cfg_made(cfg_unit_header_add(
                     page, form, nullptr, rec->number, nullptr,
                     pbx_text(text_key_hex2("cfg_s0_unit_val", static_cast<unsigned long>(rec->flags & 0xff)).c_str())));
             }},
            {.header = "cfg_s0_status_now", .ends_row = caption, .make = status(0)},
            {.header = "cfg_s0_status_past", .ends_row = caption, .make = status(1)},
        },
        .table_class = "vistable",
        .rows = std::move(rows)};
    // clang-format on
    visual_object* table = cfg_table_add(page, form, s0s);
    visual_container_add(content, table);
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}

// The after_apply hook is what consumes the marks set while a post is stored. constinit makes the
// hook tables ready before any dynamic initialisation runs.
constinit const cfg_page_hooks page_profi_dect_station{.body = page_profi_dect_station_body,
                                                       .after_apply = page_profi_dect_station_apply_after,
                                                       .available = page_profi_dect_station_available};
constinit const cfg_page_hooks page_profi_service_dect{.body = page_profi_service_dect_body, .print_kind = 0};
constinit const cfg_page_hooks page_profi_service_systel{.body = page_profi_service_systel_body};
constinit const cfg_page_hooks page_profi_service_s0s{.body = page_profi_service_s0s_body, .print_kind = 0};
