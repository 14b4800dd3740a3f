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

constexpr const char* dial_chars = "0123456789*#";

// A four-digit code field over an element's 5-byte code.
cfg_cell code_cell(int module, int element, int index) {
    return {.kind = CFG_CELL_EDIT, .module = module, .element = element, .index = index, .set = cfg_code4_set,
            .get = cfg_code4_get, .size = 4, .max_length = 4, .chars = dial_chars};
}

cfg_cell check_cell(int module, int element, int index, int type = CFG_T_BYTE1) {
    return {.kind = CFG_CELL_CHECK, .module = module, .element = element, .index = index, .type = type};
}

cfg_cell text_cell(int module, int element, int index, int size, int max, bool dial) {
    return {.kind = CFG_CELL_EDIT, .module = module, .element = element, .index = index, .type = CFG_T_TEXT,
            .size = size, .max_length = max, .chars = dial ? dial_chars : nullptr, .name_chars = !dial};
}

void add_widget(navigator_page* page, web_form* form, vtable_row* row, const cfg_cell& cell, int width = -1) {
    visual_table_row_add_cell(row, cfg_cell_widget(page, form, cell, cell.index), nullptr, width, 0, 1, 1);
}

visual_table* listing_table(web_form* form, const char* class_style, const char* name,
                            std::initializer_list<const char*> headers) {
    visual_table* table = visual_table_new(form, class_style, name, 0);
    if (!table)
        return nullptr;
    visual_set_priv_word4(table, form->print_mode ? 0 : -100);
    for (const char* h : headers)
        visual_table_add_header_text(table, pbx_text(h), nullptr, 1, vtable_all_tabs);
    return table;
}

void empty_row(visual_table* table) { visual_table_row_add_text(visual_table_add_row(table, nullptr), "", nullptr); }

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

    visual_table* table = listing_table(form, nullptr, "profi_costs_limit", {"cfg_user", "cfg_phone_code",
                                                                             "cfg_phone_lock"});
    if (table) {
        int count = 0;
        const int first = pbx_info_first_extension(pool, &count);
        for (int slot = first == 0 ? 1 : 0; slot < count; ++slot) {
            uint8_t ports[5];
            const int n = pbx_info_ports_of_extension(pool, first + slot, ports, 5);
            if (n <= 0)
                continue;
            const std::string name = std::to_string(first + slot);
            for (int i = 0; i < n; ++i) {
                vtable_row* row = visual_table_add_row(table, name.c_str());
                visual_table_row_add_cell(row, cfg_port_cell_add(page, form, ports[i], 1), nullptr, -30, 0, 1, 1);
                add_widget(page, form, row, code_cell(17, 0, ports[i]));
                add_widget(page, form, row, check_cell(51, 2, ports[i]));
            }
        }
        visual_container_add(content, table);
    }
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}

static int page_profi_hotline_body(navigator_page* page, web_form* form, visual_container* content) {
    const cfg_pool* pool = cfg_page_pool(page);
    if (pbx_feature(pool, "emergency_line"))
        cfg_settings_box_add(page, form, content, "group_emergency_line",
                             {{"cfg_use_emergency_line",
                               {.kind = CFG_CELL_SELECT, .module = 0, .element = 35, .index = 0, .type = CFG_T_BYTE,
                                .list = line_select_enum, .list_data = line_select_data(LINE_SEL_NONE)}}});
    visual_table* table = listing_table(form, "tabcell", nullptr,
                                        {"cfg_hotline", "cfg_hotline_name", "cfg_hotline_number", "text_active"});
    if (!table)
        return 0;
    auto name_number_row = [&](const std::string& label, int name_element, int number_element, int index) {
        vtable_row* row = visual_table_add_row(table, nullptr);
        visual_table_row_add_text(row, label.c_str(), "optiontext");
        add_widget(page, form, row, text_cell(4, name_element, index, 16, 16, false));
        add_widget(page, form, row, text_cell(4, number_element, index, 24, 24, true));
        return row;
    };
    const int hotlines = pbx_feature(pool, "emerg_no") ? 4 : 2;
    for (int i = 0; i < hotlines; ++i)
        name_number_row(pbx_text(text_key_hex2("cfg_hotline_val", i).c_str()), 0, 1, i);
    empty_row(table);
    if (!pbx_feature(pool, "ava_sms") && pbx_feature(pool, "sms")) {
        for (int j = 0; j < pbx_count(pool, "#sms"); ++j) {
            char label[160];
            std::snprintf(label, sizeof label, pbx_text("cfg_sms_srv_nr"), j);
            name_number_row(label, 2, 3, j);
        }
    }
    empty_row(table);
    if (pbx_feature(pool, "tmsrv")) {
        vtable_row* row = name_number_row(pbx_text("cfg_time_srv"), 4, 5, 0);
        add_widget(page, form, row, check_cell(0, 22, 0, CFG_T_BYTE));
    }
    visual_container_add(content, table);
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}

static int page_profi_switchbox_body(navigator_page* page, web_form* form, visual_container* content) {
    const cfg_pool* pool = cfg_page_pool(page);
    visual_table* table = listing_table(form, nullptr, "profi_lcr", {});
    if (!table)
        return 0;
    table->no_header = 1;
    vtable_row* user = visual_table_add_row(table, nullptr);
    visual_table_row_add_text(user, pbx_text("cfg_switchbox_user"), "optiontext");
    const cfg_cell extension{.kind = CFG_CELL_EXT_SELECT, .module = 0, .element = 5, .index = 0, .type = CFG_T_BYTE,
                             .ext_mask = 0x8000, .ext_options = EXT_SEL_NONE_0, .width = -100};
    visual_object* select = cfg_cell_widget(page, form, extension, 0);
    if (select && pbx_feature(pool, "switchbox_fix"))
        visual_set_enabled(select, false);
    visual_table_row_add_cell(user, select, nullptr, -1, 0, 1, 1);
    vtable_row* code = visual_table_add_row(table, nullptr);
    visual_table_row_add_text(code, pbx_text("cfg_switchbox_code"), "optiontext");
    add_widget(page, form, code, code_cell(0, 2, 0));
    visual_container_add(content, table);

    if (pbx_feature(pool, "switchbox_ext")) {
        const bool callback = pbx_feature(pool, "switchbox_cb") != 0;
        visual_container_add(content, visual_line_breaks_new(form, 2));
        // The same table style as the first; names are unique on a page.
        visual_table* numbers = callback ? listing_table(form, nullptr, "profi_lcr_no_pin",
                                                         {"cfg_switchbox_no_pin", "cfg_switchbox_cb", "cfg_number"})
                                         : listing_table(form, nullptr, "profi_lcr_no_pin", {"cfg_switchbox_no_pin"});
        if (numbers) {
            for (int i = 0; i < pbx_count(pool, "#no_pin_numbers"); ++i) {
                vtable_row* row = visual_table_add_row(numbers, nullptr);
                add_widget(page, form, row, text_cell(21, 0, i, 25, 24, true));
                if (!callback)
                    continue;
                add_widget(page, form, row,
                           {.kind = CFG_CELL_SELECT, .module = 21, .element = 1, .index = i, .type = CFG_T_BYTE,
                            .list = cfg_keyed_enum, .list_data = cfg_keyed_data(callback_list)});
                uint8_t mode = 0;
                cfgp_get_byte(pool, 21, 1, i, mode, 0);
                if (mode == 2)
                    add_widget(page, form, row, text_cell(21, 2, i, 25, 24, true));
            }
            visual_container_add(content, numbers);
        }
    }
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}

constinit const cfg_page_hooks page_profi_codes{.body = page_profi_codes_body};
constinit const cfg_page_hooks page_profi_hotline{.body = page_profi_hotline_body};
constinit const cfg_page_hooks page_profi_switchbox{
    .body = page_profi_switchbox_body, .before_apply = page_hook_rebuild_ext_map};
