/*
 * Builds a page of two tabs: one table sets for each listed extension whether it may present a
 * number and which, the other edits the ten numbers and their names. The tables are linked by the
 * number's row: an extension stores the index 0 to 9, and cns_number_enum turns it into a label
 * from the strings the second table edits. Both tables are cells of an outer table that carries
 * the tabs.
 */
#include "server/cfgpages/telephony/page_clip_no_screening.h"

#include <string>

#include "server/cfgpages/cfg_binding.h"
#include "server/cfgpages/cfg_page_body.h"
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

// Bounds both the choice list and the numbers' table, which have to agree because a row's index is
// the value an extension stores. It must stay below 255, the value for no number.
constexpr int cns_numbers = 10;
constexpr uint32_t cns_extension_kinds = 0x832EFF;

}  // namespace

// Works in two ways: a lookup labels the value already in the item, otherwise each call moves the
// counter on and delivers one entry. Counter 0 gives "-", counters 1 to 10 give the values 0 to 9,
// and at 11 the result 0 ends the list.
int cns_number_enum(visual_item* item, void*, void* binding) {
    const cfg_pool* pool = cfg_binding_pool(binding);
    // The second part tells whether the number has digits; a name alone does not make an entry
    // selectable.
    auto label_of = [&](int n) {
        std::string name, number;
        cfgp_get_string(pool, 4, 8, n, name);
        cfgp_get_string(pool, 4, 9, n, number);
        return std::pair(name.empty() ? number : name, !number.empty());
    };
    // A lookup ignores whether the number is still offered, so an extension whose number was
    // emptied still shows the name. A value outside 0 to 9 and 255 gets no label.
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
    // An empty number is hidden and not answered with 0, which would end the list before the later
    // ones. With digits only in 0 and 3, the entries 1, 2 and 4 to 9 are hidden and 3 keeps its
    // value.
    if (!offered)
        item->kind = ITEM_HIDDEN;
    else
        visual_item_set_label(item, label.c_str());
    return 1;
}

int page_profi_clip_no_screening_numbers_available(navigator_page* page) {
    return pbx_info_has_clip_no_screening(cfg_page_pool(page)) ? 1 : 0;
}

namespace {

// The extensions: whether each may present a number, and which.
const cfg_table_decl& extensions_table() {
    // clang-format off
    static const cfg_table_decl t{
        .name = "profi_clip_no_screening_numbers",
        .repeat = {.kind = CFG_REPEAT_SLOTS, .kind_mask = cns_extension_kinds},
        .cells = {
            {.header = "cfg_user", .kind = CFG_CELL_EXT},
            {.header = "cfg_clip_no_scr_enabled", .kind = CFG_CELL_CHECK, .module = 50, .element = 9,
             .type = CFG_T_BYTE1},
            {.header = "cfg_ugrp_clip_no_scr_index", .kind = CFG_CELL_SELECT, .module = 11, .element = 8,
             .type = CFG_T_BYTE, .list = cns_number_enum},
        }};
    // clang-format on
    return t;
}

// The ten numbers with their names, as long as the PBX's numbers.
const cfg_table_decl& numbers_table() {
    // clang-format off
    static const cfg_table_decl t{
        .name = "profi_cns_numbers",
        .repeat = {.kind = CFG_REPEAT_COUNT, .fixed_count = cns_numbers},
        .cells = {
            {.header = "", .kind = CFG_CELL_ROW_NUMBER},
            {.header = "cfg_name", .kind = CFG_CELL_EDIT, .module = 4, .element = 8, .type = CFG_T_TEXT,
             .size_count = "msn_length", .name_chars = true},
            {.header = "cfg_clip_no_screening_number", .kind = CFG_CELL_EDIT, .module = 4, .element = 9,
             .type = CFG_T_TEXT, .size_count = "msn_length", .cell_class = "tabcell@width:100%",
             .value = {.kind = CFG_V_DIGITS}},
        }};
    // clang-format on
    return t;
}

}  // namespace

// The two inner declarations are static and shared between calls, so nothing of a single request
// may go into them. The outer one captures page and form by reference and therefore has to be
// built on each call.
static int page_profi_clip_no_screening_numbers_body(navigator_page* page, web_form* form, visual_container* content) {
    // Two tabs; the single row has one cell per tab, so that only the
    // chosen tab's table is shown (in print both, under their captions).
    // clang-format off
    const cfg_table_decl tabs{
        .name = "profi_cns",
        .repeat = {},
        .cells = {
            {.header = "", .tab = 0,
             .make = [&](const cfg_row&) -> cfg_made { return cfg_table_add(page, form, extensions_table()); }},
            {.header = "", .tab = 1,
             .make = [&](const cfg_row&) -> cfg_made { return cfg_table_add(page, form, numbers_table()); }},
        },
        .tabs = {{"group_cns_extensions", 0}, {"group_cns_numbers", 1}},
        .tab_variable = "vtcg_profi_cns",
        .no_header = true,
        .tabs_in_print = true};
    // clang-format on
    visual_container_add(content, cfg_table_add(page, form, tabs));
    // One hidden submit serves the form, whichever tab is shown.
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}

constinit const cfg_page_hooks page_profi_clip_no_screening_numbers{
    .body = page_profi_clip_no_screening_numbers_body, .available = page_profi_clip_no_screening_numbers_available};
