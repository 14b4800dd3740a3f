/*
 * Builds the common frame of the network pages and supplies the small helpers that describe their
 * fields. network_page_body places optional read buttons, the slot table and a hidden submit in
 * the page; the table calls the page's own function for each suitable slot and puts the result in
 * a row. That function composes its fields from setting(), which binds a cell to the LAN setting
 * adapters, and from modifiers that take a cell by value and return the altered copy, so they can
 * be nested freely.
 */
#include "server/cfgpages/system/cfg_network_common.h"

#include <cstdio>
#include <string>

#include "server/cfgpages/cfg_page_body.h"
#include "server/cfgpages/cfg_page_frame.h"
#include "server/cfgpages/cfg_page_frame.h"
#include "server/cfgpages/cfg_read_group.h"
#include "server/cfgpages/system/cfg_network.h"
#include "server/pbxmodel/pbx_hw_access.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_port_modes.h"
#include "server/pbxmodel/pbx_texts.h"
#include "server/webui/vtable.h"
#include "server/webui/web_form.h"

using namespace nv;
using namespace netcfg;

// ---------------------------------------------------------------------------
// Page body and slot table

namespace {

// The key holds the code as four hexadecimal digits: 176 gives "module_val_0x00b0". The mask keeps
// a code to those four digits.
std::string module_text(int code) {
    char key[32];
    std::snprintf(key, sizeof key, "module_val_0x%.4x", code & 0xFFFF);
    return pbx_text(key);
}

}  // namespace

namespace netcfg {

bool from_pbx(const cfg_pool* pool) { return pool && pool->origin_kind == ORIGIN_PBX; }

// The read buttons of the modules with code 176 for the record group 0x4000.
void read_buttons(navigator_page* page, web_form* form, visual_container* content) {
    const cfg_pool* pool = cfg_page_pool(page);
    for (int r = 0, rows = pbx_hw_slot_count(pool); r < rows; ++r) {
        const int slot = pbx_info_slot_at(pool, r);
        // Slot 255 marks a row without a slot and has to be ruled out before its module code is
        // looked up.
        if (slot == 255 || module_code(pool, slot) != 176)
            continue;
        visual_container_add(content, cfg_read_group_button_new(page, form, "text_update", 0x4000));
        visual_container_add(content, visual_line_breaks_new(form, 2));
    }
}

// The caller keeps previous between calls, so several rows of one slot in succession share one
// caption. It must start with a value that is no slot, or the first caption would be lost.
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

// The base of the other cell helpers: modules are numbered 55 + slot, and both adapters find the
// format by the element number. A cell for an element those adapters do not serve needs other get
// and set functions.
cfg_cell setting(int slot, int element, int index) {
    return {.kind = CFG_CELL_EDIT,
            .module = 55 + slot,
            .element = element,
            .index = index,
            .set = lan_setting_set,
            .get = lan_setting_get};
}

cfg_cell sized(cfg_cell c, int size, int max, const char* chars, bool ajax) {
    c.size = size;
    c.max_length = max;
    c.chars = chars;
    c.ajax = ajax;
    return c;
}

// The box stores on when checked and 0 when not, so a setting whose active value is not 1 can
// still be a check box.
cfg_cell flag(cfg_cell c, bool submit, int on) {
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
    // The upper limit is the largest value the 16 bits can hold; the setter keeps no more than
    // those bits.
    c.value = {.kind = CFG_V_NUMBER, .max = 65535};
    return c;
}

cfg_cell shown_disabled(cfg_cell c) {
    c.disabled = true;
    return c;
}

// The label is made when the cell is built, not here. The lambda holds the two pointers as they
// are, so the form and the class text must still exist at that time.
cfg_cell empty_label(web_form* form, const char* label_class) {
    return {.make = [form, label_class](const cfg_row&) -> cfg_made {
        return visual_label_new(form, label_class, "", false);
    }};
}

visual_object* edit(navigator_page* page, web_form* form, cfg_cell c, int size, int max, const char* chars, bool ajax) {
    return cfg_cell_widget(page, form, sized(c, size, max, chars, ajax), c.index);
}

visual_object* check(navigator_page* page, web_form* form, cfg_cell c, bool submit, int on) {
    return cfg_cell_widget(page, form, flag(c, submit, on), c.index);
}

// Passes null through, so it can wrap a widget call directly even if that made nothing.
visual_object* disabled(visual_object* w) {
    if (w)
        visual_set_enabled(w, false);
    return w;
}

}  // namespace netcfg

// The slot table stays code: it is a layout of the modules, not of fields (a
// caption row where the slot changes, then a row with the module's type and
// its own declared boxes and tables).
visual_object* network_slot_table(navigator_page* page, web_form* form, network_slot_fn slot_fn, int port_type) {
    const cfg_pool* pool = cfg_page_pool(page);
    // With one LAN slot there is no table: the slot's content is returned as it is, and may be
    // null. slot_table_has_slot in the page availability checks relies on this same shortcut.
    if (pbx_count(pool, "#max_lan_modules") == 1)
        return slot_fn(page, form, pbx_count(pool, "first_lan_slot"));
    visual_table* table = visual_table_new(form, nullptr, page->name.c_str(), 0);
    if (!table)
        return nullptr;
    visual_table_set_width(table, -100);
    table->no_header = 1;
    // No slot is -1, so the first row shown gets its caption.
    int previous = -1;
    for (int r = 0, rows = pbx_hw_slot_count(pool); r < rows; ++r) {
        const int slot = pbx_info_slot_at(pool, r);
        if (slot == 255 || !pbx_info_module_supports(module_code(pool, slot), port_type))
            continue;
        // The content is built before the rows, so a slot for which the page has nothing leaves
        // neither a row nor a lone caption.
        if (visual_object* content = slot_fn(page, form, slot))
            slot_caption_rows(page, form, table, slot, previous, content);
    }
    return table;
}

int network_page_body(navigator_page* page, web_form* form, visual_container* content, network_slot_fn slot_fn,
                      int port_type) {
    const cfg_pool* pool = cfg_page_pool(page);
    visual_container_add(content, visual_line_breaks_new(form, 1));
    // Read buttons appear just on the body for port type 3, and only for a configuration that came
    // from a PBX with the feature.
    if (port_type == 3 && from_pbx(pool) && pbx_feature(pool, "update_nx720_cfg"))
        read_buttons(page, form, content);
    // A null table is left out, yet the body still gets its hidden submit and returns 1.
    if (visual_object* table = network_slot_table(page, form, slot_fn, port_type))
        visual_container_add(content, table);
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}
