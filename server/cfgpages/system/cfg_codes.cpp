/*
 * Builds three pages of codes and numbers: access codes with a phone lock per port, hot lines with
 * SMS and time servers, and the switch box. Each body reads the pool's features to decide which
 * rows exist, describes its fields as cells and lets the table or box builder make the widgets.
 * Small helpers supply the common cells, and the row index links a table row to its stored
 * element. The closures in the table declarations refer to locals of the body, so those must live
 * until cfg_table_add has returned.
 */
#include "server/cfgpages/system/cfg_codes.h"

#include <cstdio>
#include <string>
#include <vector>

#include "server/cfgpages/cfg_page_body.h"
#include "server/cfgpages/cfg_page_frame.h"
#include "server/cfgpages/option_lists.h"
#include "server/cfgpages/telephony/cfg_keyed_list.h"
#include "server/core/lang_file.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_extensions.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_texts.h"
#include "server/webui/vtable.h"
#include "server/webui/web_form.h"

using namespace nv;

namespace {

// A four-digit code field over an element's 5-byte code.
cfg_cell code_cell(int module, int element, int index) {
    // Has no storage type because the setter and getter do the conversion between the four typed
    // digits and the stored form.
    return {.kind = CFG_CELL_EDIT,
            .module = module,
            .element = element,
            .index = index,
            .set = cfg_code4_set,
            .get = cfg_code4_get,
            .size = 4,
            .max_length = 4,
            .value = {.kind = CFG_V_CODE, .none = true}};
}

// The default type is CFG_T_BYTE1, unlike the helper of the same name in cfg_charges.cpp, which
// uses CFG_T_BYTE; the two are not interchangeable.
cfg_cell check_cell(int module, int element, int index, int type = CFG_T_BYTE1) {
    return {.kind = CFG_CELL_CHECK, .module = module, .element = element, .index = index, .type = type};
}

// The dial flag switches two things together: the value is checked as a dial string instead of a
// text, and name_chars is turned off. Size and maximum length are separate, so a field can be
// wider than what it takes, as with 25 and 24 for the switch box numbers.
cfg_cell text_cell(int module, int element, int index, int size, int max, bool dial) {
    return {.kind = CFG_CELL_EDIT,
            .module = module,
            .element = element,
            .index = index,
            .type = CFG_T_TEXT,
            .size = size,
            .max_length = max,
            .name_chars = !dial,
            .value = {.kind = dial ? CFG_V_DIAL : CFG_V_TEXT}};
}

// A label row's widget, disabled where its cell says.
cfg_made field_widget(navigator_page* page, web_form* form, const cfg_cell& cell) {
    // A cell without an enabled callback counts as enabled, and a widget that could not be made is
    // passed on as null without being touched.
    visual_object* w = cfg_cell_widget(page, form, cell, cell.index);
    if (w && cell.enabled && !cell.enabled(cfg_page_pool(page), cell.index))
        visual_set_enabled(w, false);
    return w;
}

// A cell with its column's header.
cfg_cell headed(const char* header, cfg_cell cell) {
    // The cell is taken by value, so the header is set on a copy and the helper cells can be
    // wrapped in place inside a declaration.
    cell.header = header;
    return cell;
}

// Mode 2 of this list is the one that brings up the number field on the switch box page; the
// comparison there has to follow if the values change.
const cfg_keyed_list callback_list{"cfg_cb_val", 0, 2};

}  // namespace

static int page_profi_codes_body(navigator_page* page, web_form* form, visual_container* content) {
    const cfg_pool* pool = cfg_page_pool(page);
    std::vector<cfg_setting_row> codes{{"cfg_codes_setup", code_cell(1, 0, 0)},
                                       {"cfg_codes_setup_active", check_cell(1, 1, 0)}};
    if (pbx_feature(pool, "conn_code"))
        codes.push_back({"cfg_codes_connection", code_cell(3, 0, 0)});
    if (pbx_feature(pool, "alarm"))
        codes.push_back({"cfg_codes_alarm", code_cell(68, 0, 0)});
    cfg_settings_box_add(page, form, content, "group_codes", codes);

    // One row per port of an extension, named by the extension's number.
    std::vector<cfg_row> ports;
    int count = 0;
    const int first = pbx_info_first_extension(pool, &count);
    // Leaves out extension number 0: with first = 0 and count = 3 the numbers are 1 and 2, with
    // first = 10 they are 10, 11 and 12.
    for (int slot = first == 0 ? 1 : 0; slot < count; ++slot) {
        uint8_t port[5];
        // The last argument is the size of the port array and has to change with it. An extension
        // without ports gives no row.
        const int n = pbx_info_ports_of_extension(pool, first + slot, port, 5);
        // The port, not the slot, becomes the row index, because the phone code (17/0) and the
        // lock (51/2) are stored per port. An extension with two ports gets two rows with the same
        // name.
        for (int i = 0; i < n; ++i)
            ports.push_back({.index = port[i], .name = std::to_string(first + slot), .port = port[i]});
    }
    // Uses the same table name as the extension limits in cfg_charges.cpp; the two tables stand on
    // different pages, and a name needs to be unique only within its page.
    const cfg_table_decl locks{
        .name = "profi_costs_limit",
        .repeat = {},
        .cells = {{.header = "cfg_user",
                   .width = -30,
                   .make = [&](const cfg_row& r) -> cfg_made { return cfg_port_cell_add(page, form, r.port, 1); }},
                  headed("cfg_phone_code", code_cell(17, 0, CFG_ROW_INDEX)),
                  headed("cfg_phone_lock", check_cell(51, 2, CFG_ROW_INDEX))},
        .rows = std::move(ports),
        .width = form->print_mode ? 0 : -100};
    // Without a table the page still shows the codes box above and gets its submit element.
    if (visual_object* table = cfg_table_add(page, form, locks))
        visual_container_add(content, table);
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}

// One table serves three kinds of entries. The kind is kept in the row's flags and takes part in
// the arithmetic that finds the stored element, so the order of the enum values is part of the
// storage layout.
static int page_profi_hotline_body(navigator_page* page, web_form* form, visual_container* content) {
    const cfg_pool* pool = cfg_page_pool(page);
    if (pbx_feature(pool, "emergency_line"))
        cfg_settings_box_add(page, form, content, "group_emergency_line",
                             {{"cfg_use_emergency_line",
                               {.kind = CFG_CELL_SELECT,
                                .module = 0,
                                .element = 35,
                                .index = 0,
                                .type = CFG_T_BYTE,
                                .list = line_select_enum,
                                .list_data = line_select_data(LINE_SEL_NONE)}}});
    // A row's name and number are the element pair of its kind (hot lines,
    // SMS servers, the time server); a gap row holds one empty text.
    enum : uint32_t { hotline_row, sms_row, time_row, gap_row };
    std::vector<cfg_row> rows;
    // With "emerg_no" there are four hot lines, otherwise the first two; the labels are numbered
    // by the same index that addresses the stored entry.
    const int hotlines = pbx_feature(pool, "emerg_no") ? 4 : 2;
    for (int i = 0; i < hotlines; ++i)
        rows.push_back(
            {.index = i, .flags = hotline_row, .label = pbx_text(text_key_hex2("cfg_hotline_val", i).c_str())});
    rows.push_back({.flags = gap_row});
    // SMS servers are listed only where the PBX has "sms" and not "ava_sms"; their number comes
    // from the "#sms" count, so 0 gives no rows.
    if (!pbx_feature(pool, "ava_sms") && pbx_feature(pool, "sms")) {
        for (int j = 0; j < pbx_count(pool, "#sms"); ++j) {
            char label[160];
            // The language text is itself the format and is given the index, which starts at 0. A
            // label that doesn't fit in 160 bytes is cut.
            std::snprintf(label, sizeof label, pbx_text("cfg_sms_srv_nr"), j);
            rows.push_back({.index = j, .flags = sms_row, .label = label});
        }
    }
    rows.push_back({.flags = gap_row});
    if (pbx_feature(pool, "tmsrv"))
        rows.push_back({.index = 0, .flags = time_row, .label = pbx_text("cfg_time_srv")});
    auto gap = [](const cfg_row& r) { return r.flags == gap_row; };
    auto pair_cell = [&](int second, int size, bool dial) {
        // Captures by value because the returned closure outlives this call: references to second,
        // size and dial would dangle by the time the table is built.
        return [page, form, second, size, dial](const cfg_row& r) -> cfg_made {
            // The kind picks an element pair and second picks within it: hot lines use 4/0 and
            // 4/1, SMS servers 4/2 and 4/3, the time server 4/4 and 4/5. The number of SMS server
            // 1 is thus 2 * 1 + 1 = 3, index 1. Gap rows would give 6 and 7, so they have to end
            // before these columns.
            const cfg_cell cell = text_cell(4, 2 * static_cast<int>(r.flags) + second, r.index, size, size, dial);
            return cfg_cell_widget(page, form, cell, r.index);
        };
    };
    // Rows are cut short by ends_row: a gap stops before the name column, and hot line and SMS
    // rows stop before the last one. The active checkbox on 0/22 therefore appears in the time
    // server row alone, which is why its index can be fixed at 0.
    const cfg_table_decl table{
        .name = nullptr,
        .repeat = {},
        .cells = {{.header = "cfg_hotline",
                   .make =
                       [&](const cfg_row& r) {
                           return gap(r) ? cfg_made::text_cell("") : cfg_made::text_cell(r.label, "optiontext");
                       }},
                  {.header = "cfg_hotline_name", .ends_row = gap, .make = pair_cell(0, 16, false)},
                  {.header = "cfg_hotline_number", .make = pair_cell(1, 24, true)},
                  {.header = "text_active",
                   .kind = CFG_CELL_CHECK,
                   .module = 0,
                   .element = 22,
                   .index = 0,
                   .ends_row = [](const cfg_row& r) { return r.flags != time_row; }}},
        .table_class = "tabcell",
        .rows = std::move(rows),
        .width = form->print_mode ? 0 : -100};
    visual_object* hotline_table = cfg_table_add(page, form, table);
    // The table is the main content here, so failing to make it fails the whole page, and no
    // submit element is added.
    if (!hotline_table)
        return 0;
    visual_container_add(content, hotline_table);
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}

static int page_profi_switchbox_body(navigator_page* page, web_form* form, visual_container* content) {
    // The order of the fields is tied to the rows of the table below, whose indexes 0 and 1 select
    // the user and the code.
    const cfg_pool* pool = cfg_page_pool(page);
    // The user (fixed where the PBX fixes it) and the code, in label rows.
    const std::vector<cfg_cell> fields{
        {.kind = CFG_CELL_EXT_SELECT,
         .module = 0,
         .element = 5,
         .index = 0,
         .type = CFG_T_BYTE,
         .ext_mask = 0x8000,
         .ext_options = EXT_SEL_NONE_0,
         .enabled = [](const cfg_pool* p, int) { return pbx_feature(p, "switchbox_fix") ? 0 : 1; },
         .width = -100},
        code_cell(0, 2, 0)};
    const cfg_table_decl switchbox{
        .name = "profi_lcr",
        .repeat = {},
        .cells = {{.make = [](const cfg_row& r) { return cfg_made::text_cell(r.label, "optiontext"); }},
                  {.make =
                       [&](const cfg_row& r) {
                           // The index picks the field here and is not a storage index;
                           // field_widget takes that from the cell itself. It is also the step
                           // that greys out the user field where "switchbox_fix" is set.
                           return field_widget(page, form, fields[static_cast<size_t>(r.index)]);
                       }}},
        .rows = std::vector<cfg_row>{{.index = 0, .label = pbx_text("cfg_switchbox_user")},
                                     {.index = 1, .label = pbx_text("cfg_switchbox_code")}},
        .width = form->print_mode ? 0 : -100};
    visual_object* table = cfg_table_add(page, form, switchbox);
    if (!table)
        return 0;
    visual_container_add(content, table);

    // The second table needs "switchbox_ext"; "switchbox_cb" only adds columns to it and has no
    // effect alone.
    if (pbx_feature(pool, "switchbox_ext")) {
        const bool callback = pbx_feature(pool, "switchbox_cb") != 0;
        visual_container_add(content, visual_line_breaks_new(form, 2));
        // The same table style as the first; names are unique on a page.
        // The call-back mode and number are there with call-back only, the
        // number only in the mode that calls it.
        const cfg_table_decl numbers{
            .name = "profi_lcr_no_pin",
            .repeat = {.kind = CFG_REPEAT_COUNT, .count = "#no_pin_numbers"},
            .cells = {headed("cfg_switchbox_no_pin", text_cell(21, 0, CFG_ROW_INDEX, 25, 24, true)),
                      {.header = "cfg_switchbox_cb",
                       .kind = CFG_CELL_SELECT,
                       .module = 21,
                       .element = 1,
                       .list = cfg_keyed_enum,
                       .list_data = cfg_keyed_data(callback_list),
                       .on = callback},
                      {.header = "cfg_number",
                       .kind = CFG_CELL_EDIT,
                       .module = 21,
                       .element = 2,
                       .type = CFG_T_TEXT,
                       .size = 25,
                       .max_length = 24,
                       .on = callback,
                       .ends_row =
                           [pool](const cfg_row& r) {
                               uint8_t mode = 0;
                               // Reads the stored mode of this row, with 0 for a missing one. Any
                               // mode but 2 ends the row before the number field, so the field
                               // appears once mode 2 has been saved.
                               cfgp_get_byte(pool, 21, 1, r.index, mode, 0);
                               return mode != 2;
                           },
                       .value = {.kind = CFG_V_DIAL}}},
            .width = form->print_mode ? 0 : -100};
        // Unlike the first table, this one may be missing without failing the page, since the user
        // and code fields are already in place.
        if (visual_object* table = cfg_table_add(page, form, numbers))
            visual_container_add(content, table);
    }
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}

constinit const cfg_page_hooks page_profi_codes{.body = page_profi_codes_body};
constinit const cfg_page_hooks page_profi_hotline{.body = page_profi_hotline_body};
// The only page of the three with a step before applying: its form can change the extension stored
// in 0/5, and the hook named here runs ahead of that.
constinit const cfg_page_hooks page_profi_switchbox{.body = page_profi_switchbox_body,
                                                    .before_apply = page_hook_rebuild_ext_map};
