/*
 * Builds the call-variant, line-settings and SMS pages from one table builder. ava_table_add
 * collects the used lines, sorts them by group with the main line first, makes a row of each and
 * switches its columns on by the variant number. The line cells are bound through cfg_bind_line,
 * so they edit the derived lines and depend on the prepare and apply hooks that every page here
 * gets from call_variant_page. render_tables puts one table or several into a page body, while the
 * SMS page adds its table of centres before the line table.
 */
#include "server/cfgpages/telephony/cfg_lines_ava.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "server/cfgpages/cfg_page_body.h"
#include "server/cfgpages/cfg_page_frame.h"
#include "server/cfgpages/ext_lists.h"
#include "server/cfgpages/option_lists.h"
#include "server/cfgpages/telephony/cfg_lines.h"
#include "server/core/safe_string.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_lines.h"
#include "server/pbxmodel/pbx_port_modes.h"
#include "server/pbxmodel/pbx_text.h"
#include "server/pbxmodel/pbx_texts.h"
#include "server/webui/button.h"
#include "server/webui/combo.h"
#include "server/webui/multiselect.h"
#include "server/webui/vtable.h"
#include "server/webui/web_form.h"

using namespace nv;

namespace {

constexpr int ava_kinds = 0xDA73DF;
// These continue the call variants 0 to 2 as further values of the variant argument, so
// ava_table_add can serve all the pages.
constexpr int variant_line_settings = 3, variant_sms = 4;

int order_key(const cfg_pool* pool, int line) {
    const pbx_line_record* r = pbx_info_line(pool, line);
    const pbx_line_group_record* g = r ? pbx_info_line_group(pool, r->group) : nullptr;
    if (!g)
        return 1 << 30;
    return r->group * 100 + (g->main_line == line ? 0 : line + 1);
}

}  // namespace

bool line_order_less(const cfg_pool* pool, int a, int b) { return order_key(pool, a) < order_key(pool, b); }

// Makes the selection of extensions for one call variant of a line. Set 0 to 2 becomes line field
// 5 to 7, whose value is a bit set over the extension slots. Answers null when the filter or the
// widget cannot be made, so callers have to allow for that.
visual_object* line_ext_set_select_add(navigator_page* page, web_form* form, int line, int set, int kind_mask,
                                       int height, bool inline_list) {
    cfg_pool* pool = cfg_page_pool(page);
    ext_list_filter* filter = ext_list_filter_new(kind_mask, 0xFFFF, -1);
    if (!filter)
        return nullptr;
    int slots = 0;
    // Only the number of slots is wanted here, as it gives the bit set its length; the returned
    // first extension is not needed.
    pbx_info_first_extension(pool, &slots);
    visual_multiselect* w = cfg_multiselect_add(form, nullptr, cfg_bind_line(pool, -1, line, 5 + set),
                                                ext_list_enum_cfg, filter, slots, 5, height, "bingosel", "bingounsel");
    if (!w) {
        // No widget exists yet to own the filter, so it has to be freed here.
        ext_list_filter_free(filter);
        return nullptr;
    }
    // From here on the widget owns the filter and releases it with ext_list_filter_free; freeing
    // it in this function as well would release it twice.
    visual_multiselect_own_enum_data(w, ext_list_filter_free);
    if (!inline_list)
        visual_multiselect_set_popup(w);
    visual_set_ajax(w, true);
    return w;
}

// Variants 0 to 2 show users and the active box, 3 the line settings and 4 the SMS target. With
// combined set, the table is one of several on a page, which changes its name, its list height and
// who shows the button for missing numbers.
visual_container* ava_table_add(navigator_page* page, web_form* form, int variant, bool combined) {
    cfg_pool* pool = cfg_page_pool(page);
    visual_container* box = visual_container_new(form, nullptr, nullptr);
    const bool print = form->print_mode != 0;
    auto on = [&](const char* f) { return pbx_feature(pool, f) != 0; };
    // Combined tables share a page, so the variant goes into the name to keep them apart:
    // profi_ava_0, profi_ava_1 and profi_ava_2. A table on its own is just profi_ava.
    const std::string name = "profi_ava" + std::string(combined ? "_" + std::to_string(variant) : "");
    // When both are false the variant is the SMS one, which the last column tests for in that
    // form.
    const bool users = variant <= 2, settings = variant == variant_line_settings;
    const bool busy = settings && on("busy_on_busy"), rhythm = settings && on("call_rhythm");
    // The PBX's answer is handed on as the list data of call_rhythm_enum, for the internal rhythm
    // and the line rhythms alike.
    void* rhythms = reinterpret_cast<void*>(static_cast<intptr_t>(pbx_info_has_call_rhythm(pool)));
    // The line settings begin with the internal call rhythm in a row of its
    // own (flagged 1); then one row per used line in the lines' order.
    std::vector<cfg_row> rows;
    if (settings && on("call_rhythm_int"))
        rows.push_back({.flags = 1});
    std::vector<int> lines;
    // Bounded by both the PBX's own count and the size of the line table, whichever is smaller.
    for (int l = 0, n = std::min(pbx_count(pool, "#lines"), PBX_LINES); l < n; ++l)
        lines.push_back(l);
    // Lines without a group all have the same key; the stable sort leaves them in number order.
    std::stable_sort(lines.begin(), lines.end(), [&](int a, int b) { return line_order_less(pool, a, b); });
    int shown = 0;
    for (int l : lines) {
        const pbx_line_record* r = pbx_info_line(pool, l);
        // Unused lines and those with duplicate 1 get no row. Those with duplicate 2 keep theirs,
        // marked by a suffix on the label below.
        if (!r || !r->used || r->duplicate == 1)
            continue;
        safe_string text(128, 128);
        pbx_text_line(pool, l, text, 1);
        // A line without any display text is left out too, and does not count as shown.
        if (text.str().empty())
            continue;
        std::string label = text.str();
        if (r->duplicate == 2)
            label += std::string(" (") + pbx_text("text_ava_multi") + ")";
        // Counts line rows only. The internal rhythm row is not included, so the button for
        // missing numbers can still appear beneath it.
        ++shown;
        rows.push_back({.index = l, .label = label});
    }
    auto global = [](const cfg_row& r) { return r.flags != 0; };
    // Looking at the first row is enough, because the flagged row is added before any line. It is
    // worked out here, while rows still holds its contents; they are moved into the table further
    // down.
    const bool global_row = !rows.empty() && global(rows[0]);
    const int height = print || combined ? 1 : 8;
    // The last two arguments are the values stored for a ticked and an unticked box, which lets a
    // column show a field inverted.
    auto check = [&](int l, int field, int checked, int unchecked) {
        return visual_checkbox_new(form, nullptr, cfg_bind_line(pool, -1, l, field), checked, unchecked);
    };
    // clang-format off
    const cfg_table_decl table{
        .name = name.c_str(),
        .repeat = {},
        .cells = {
            {.header = "cfg_ava_line", .width = combined ? 150 : -1, .header_class = "vistableheader@width:18em",
             .make = [&](const cfg_row& r) {
                 if (global(r))
                     return cfg_made::text_cell(pbx_text("cfg_user"));
                 return cfg_made(visual_label_new(form, nullptr, r.label, false));
             }},
            {.header = "cfg_ava_users", .on = users,
             .make = [&](const cfg_row& r) {
                 return line_ext_set_select_add(page, form, r.index, variant, ava_kinds, height, combined);
             }},
            {.header = "cfg_ava_active", .on = users,
             .make = [&](const cfg_row& r) {
                 const int l = r.index;
                 // Variants 0 and 1 show the same switch from opposite sides. A stored 0 ticks the
                 // box of variant 0, a stored 1 that of variant 1, so exactly one of them is
                 // active. Variant 2 has field 10 to itself.
                 visual_checkbox* active =
                     variant == 0 ? check(l, 9, 0, 1) : variant == 1 ? check(l, 99, 1, 0) : check(l, 10, 1, 0);
                 // On the combined page both boxes of that switch are visible. The second is
                 // disabled and only shows the state, leaving the box of variant 0 to change it.
                 if (active && combined && variant == 1)
                     visual_set_enabled(active, false);
                 return active;
             }},
            {.header = "cfg_ava_num_calls", .on = variant == 2,
             .make = [&](const cfg_row& r) {
                 return visual_combo_new(form, "listelement", cfg_bind_line(pool, -1, r.index, 11), visual_items_range,
                                         visual_range_data(1, 8));
             }},
            {.header = "cfg_busy_on_busy", .on = busy,
             .make = [&](const cfg_row& r) {
                 // The flagged row stands for no line, so it has to be ruled out before its index
                 // is used. An empty cell keeps the columns aligned.
                 if (global(r) || !pbx_info_line_supports(pool, r.index, 2))
                     return cfg_made::text_cell("");
                 return cfg_made(check(r.index, 8, 1, 0));
             }},
            // The internal call rhythm's row has its select even where the
            // lines have no call rhythm column.
            {.header = "cfg_call_rhythm", .span = rhythm ? 1 : CFG_UNDER_HEADER, .on = rhythm || global_row,
             .ends_row = [&](const cfg_row& r) { return !rhythm && !global(r); },
             .make = [&](const cfg_row& r) {
                 // The flagged row edits a single PBX-wide byte, the others field 12 of their
                 // line. Both take their choices from the same list.
                 return global(r) ? visual_combo_new(form, "listelement", cfg_bind(pool, 0, 28, 0, CFG_T_BYTE),
                                                     call_rhythm_enum, rhythms)
                                  : visual_combo_new(form, "listelement", cfg_bind_line(pool, -1, r.index, 12),
                                                     call_rhythm_enum, rhythms);
             }},
            {.header = "cfg_ava_sms", .on = !users && !settings,
             .make = [&](const cfg_row& r) {
                 return cfg_ext_select_add(pool, form, cfg_bind_line(pool, -1, r.index, 13), 0x82201F, 0x01, nullptr,
                                           150);
             }},
        },
        .rows = std::move(rows)};
    // clang-format on
    visual_object* t = cfg_table_add(page, form, table);
    visual_container_add(box, t);
    // With no line to show, a button leads to the page where numbers are entered. On the combined
    // page only the last table, variant 2, has it, so it appears once and not three times. Print
    // output leaves it out.
    if (!shown && !print && (!combined || variant == 2)) {
        visual_button* b = visual_button_new(form, {.class_style = "pushbtn",
                                                    .kind = 1,
                                                    .text = pbx_text("err_no_numbers"),
                                                    .name = ("to_lines_" + std::to_string(variant)).c_str(),
                                                    .target = "profi_lines"});
        if (b)
            visual_button_set_tooltip(b, pbx_text("err_profi_lines"));
        visual_container_add(box, b);
    }
    return box;
}

namespace {

// Common body of the pages made only of line tables. The hidden submit is added once, after all
// the tables, however many variants are given.
int render_tables(navigator_page* page, web_form* form, visual_container* content, std::initializer_list<int> variants,
                  bool combined) {
    for (int v : variants) {
        if (combined) {
            // Variants count from 0 but the text keys from 1: variant 0 takes its heading from
            // page_profi_ava_1.
            const std::string key = "page_profi_ava_" + std::to_string(v + 1);
            visual_container_add(content, visual_label_new(form, "textb", pbx_text(key.c_str()), true));
        }
        visual_container_add(content, ava_table_add(page, form, v, combined));
    }
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}

// Variant 2 has to stay in this list, and last, because ava_table_add puts the button for missing
// numbers under that table.
int combined_body(navigator_page* page, web_form* form, visual_container* content) {
    return render_tables(page, form, content, {0, 1, 2}, true);
}
int ava_1_body(navigator_page* page, web_form* form, visual_container* content) {
    return render_tables(page, form, content, {0}, false);
}
int ava_2_body(navigator_page* page, web_form* form, visual_container* content) {
    return render_tables(page, form, content, {1}, false);
}
int ava_3_body(navigator_page* page, web_form* form, visual_container* content) {
    return render_tables(page, form, content, {2}, false);
}
// Not a call variant: this number selects the busy on busy and call rhythm columns.
int line_settings_body(navigator_page* page, web_form* form, visual_container* content) {
    return render_tables(page, form, content, {variant_line_settings}, false);
}

}  // namespace

// The table of SMS centres appears only with the sms feature, while the SMS targets of the lines
// are always added. Both tables share the one hidden submit at the end.
static int ava_sms_body(navigator_page* page, web_form* form, visual_container* content) {
    cfg_pool* pool = cfg_page_pool(page);
    if (pbx_feature(pool, "sms")) {
        const int centres = pbx_count(pool, "#sms");
        // clang-format off
        const cfg_table_decl t{
            .name = "profi_sms_centres",
            .repeat = {.kind = CFG_REPEAT_COUNT, .fixed_count = centres},
            .cells = {
                {.header = "",
                 .make = [centres](const cfg_row& r) {
                     char label[128];
                     // With several centres the text itself is the format and needs one integer
                     // conversion for the row's index. A single centre's text goes through "%s",
                     // so a percent sign in it stays plain text. Either label is cut to fit the
                     // buffer.
                     if (centres > 1)
                         std::snprintf(label, sizeof label, pbx_text("cfg_sms_srv_nr"), r.index);
                     else
                         std::snprintf(label, sizeof label, "%s", pbx_text("cfg_sms_srv"));
                     return cfg_made::text_cell(label);
                 }},
                {.header = "cfg_hotline_name", .kind = CFG_CELL_EDIT, .module = 4, .element = 2, .type = CFG_T_TEXT,
                 .size = 16, .max_length = 16, .name_chars = true},
                {.header = "cfg_hotline_number", .kind = CFG_CELL_EDIT, .module = 4, .element = 3, .type = CFG_T_TEXT,
                 .size = 24, .max_length = 24, .value = {.kind = CFG_V_DIAL}},
            }};
        // clang-format on
        visual_container_add(content, cfg_table_add(page, form, t));
    }
    visual_container_add(content, ava_table_add(page, form, variant_sms, false));
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}

// The call-variant pages write the derived lines and door relays back and
// read them anew around every post.
constexpr cfg_page_hooks call_variant_page(cfg_page_body_fn body, const char* title = nullptr) {
    // The same hook runs before and after the apply, so it has to cope with being called twice per
    // post. The function must stay constexpr, or the constinit objects below would no longer
    // compile. A page given no title passes null.
    return {.body = body,
            .title = title,
            .prepare = page_ava_prepare,
            .before_apply = page_ava_apply_hook,
            .after_apply = page_ava_apply_hook};
}

constinit const cfg_page_hooks page_profi_ava_combined = call_variant_page(combined_body, "page_profi_ava_combined");
constinit const cfg_page_hooks page_profi_ava_1 = call_variant_page(ava_1_body);
constinit const cfg_page_hooks page_profi_ava_2 = call_variant_page(ava_2_body);
constinit const cfg_page_hooks page_profi_ava_3 = call_variant_page(ava_3_body);
constinit const cfg_page_hooks page_profi_ava_sms = call_variant_page(ava_sms_body);
constinit const cfg_page_hooks page_profi_line_settings = call_variant_page(line_settings_body);
