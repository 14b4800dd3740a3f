#include "server/cfgpages/telephony/page_clip_no_screening.h"

#include <string>

#include "server/cfgpages/cfg_binding.h"
#include "server/cfgpages/cfg_page_frame.h"
#include "server/core/safe_string.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_extensions.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_slots.h"
#include "server/pbxmodel/pbx_text.h"
#include "server/pbxmodel/pbx_texts.h"
#include "server/webui/button.h"
#include "server/webui/vtable.h"
#include "server/webui/web_form.h"

using namespace nv;

namespace {

constexpr int cns_numbers = 10;
constexpr uint32_t cns_extension_kinds = 0x832EFF;

}  // namespace

int cns_number_enum(visual_item* item, void*, void* binding) {
    const cfg_pool* pool = cfg_binding_pool(binding);
    auto label_of = [&](int n) {
        std::string name, number;
        cfgp_get_string(pool, 4, 8, n, name);
        cfgp_get_string(pool, 4, 9, n, number);
        return std::pair(name.empty() ? number : name, !number.empty());
    };
    if (item->counter == ITEM_LOOKUP) {
        if (item->value == 255)
            visual_item_set_label(item, "-");
        else if (item->value >= 0 && item->value < cns_numbers)
            visual_item_set_label(item, label_of(item->value).first.c_str());
        return 1;
    }
    const int k = ++item->counter;
    if (k == 0) {
        item->value = 255;
        visual_item_set_label(item, "-");
        return 1;
    }
    if (k > cns_numbers)
        return 0;
    item->value = k - 1;
    const auto [label, offered] = label_of(k - 1);
    if (!offered)
        item->kind = ITEM_HIDDEN;
    else
        visual_item_set_label(item, label.c_str());
    return 1;
}

int page_profi_clip_no_screening_numbers_available(navigator_page* page) {
    return pbx_info_has_clip_no_screening(cfg_page_pool(page)) ? 1 : 0;
}

int page_profi_clip_no_screening_numbers_render(navigator_page* page, web_form* form) {
    cfg_pool* pool = cfg_page_pool(page);
    visual_container* content = cfg_page_frame(page, form, 1);
    cfg_help_box_add(page, form, content);

    visual_table* tabs = visual_table_new(form, nullptr, "profi_cns", 0);
    visual_set_priv_word4(tabs, -100);
    tabs->no_header = 1;
    visual_table_add_tab(tabs, pbx_text("group_cns_extensions"), 0);
    visual_table_add_tab(tabs, pbx_text("group_cns_numbers"), 1);
    visual_table_add_header_text(tabs, "", nullptr, 1, 0);
    visual_table_add_header_text(tabs, "", nullptr, 1, 1);
    visual_table_add_tabs(tabs, "vtcg_profi_cns", 0, 1);
    vtable_row* tab_row = visual_table_add_row(tabs, nullptr);

    // The extensions: whether each may present a number, and which.
    visual_table* exts = visual_table_new(form, nullptr, page->name.c_str(), 0);
    visual_set_priv_word4(exts, -100);
    for (const char* key : {"cfg_user", "cfg_clip_no_scr_enabled", "cfg_ugrp_clip_no_scr_index"})
        visual_table_add_header_text(exts, pbx_text(key), nullptr, 1, vtable_all_tabs);
    int count = 0;
    const int first = pbx_info_first_extension(pool, &count);
    for (int slot = pbx_feature(pool, "skip_def_0") ? 1 : 0; slot < count; ++slot) {
        const int ext = first + slot;
        if (!(pbx_info_extension_flags(pool, ext) & cns_extension_kinds))
            continue;
        safe_string text(128, 128);
        pbx_text_extension(pool, ext, text, 1);
        vtable_row* row = visual_table_add_row(exts, text.c_str());
        visual_table_row_add_cell(row, cfg_ext_cell_add(page, form, ext, 1), nullptr, 150, 0, 1, 1);
        visual_table_row_add_cell(
            row, visual_checkbox_new(form, nullptr, cfg_bind(pool, 50, 9, slot, CFG_T_BYTE1), 1, 0), nullptr, -1, 0,
            1, 1);
        visual_table_row_add_cell(row,
                                  visual_combo_new(form, "listelement", cfg_bind(pool, 11, 8, slot, CFG_T_BYTE),
                                                   cns_number_enum, nullptr),
                                  nullptr, -1, 0, 1, 1);
    }
    visual_table_row_add_cell(tab_row, exts, nullptr, -1, 0, 1, 1);

    // The ten numbers with their names.
    visual_table* numbers = visual_table_new(form, nullptr, "profi_cns_numbers", 0);
    visual_set_priv_word4(numbers, -100);
    for (const char* key : {"", "cfg_name", "cfg_clip_no_screening_number"})
        visual_table_add_header_text(numbers, *key ? pbx_text(key) : "", nullptr, 1, vtable_all_tabs);
    const int length = pbx_count(pool, "msn_length");
    for (int n = 0; n < cns_numbers; ++n) {
        vtable_row* row = visual_table_add_row(numbers, nullptr);
        visual_table_row_add_text(row, std::to_string(n + 1).c_str(), "vistableheaderv");
        visual_table_row_add_cell(row,
                                  visual_lineedit_new(form, "inputelement", cfg_bind(pool, 4, 8, n, CFG_T_TEXT),
                                                      length, length, visual_charset_name()),
                                  nullptr, -1, 0, 1, 1);
        visual_table_row_add_cell(row,
                                  visual_lineedit_new(form, "inputelement", cfg_bind(pool, 4, 9, n, CFG_T_TEXT),
                                                      length, length, "0123456789"),
                                  "tabcell@width:100%", -1, 0, 1, 1);
    }
    visual_table_row_add_cell(tab_row, numbers, nullptr, -1, 0, 1, 1);

    visual_container_add(content, tabs);
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}
