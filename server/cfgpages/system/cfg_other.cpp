/*
 * Turns the features and counts found in the PBX pool into a page of settings boxes. The body
 * collects label and cell pairs in one vector per box and hands each to cfg_settings_box_add,
 * except for the registry, whose table is built by hand because two cells share a row. A cell
 * names its module, element and index, and the registry cells also name the getter and setter
 * defined here. Those two functions work on the same 8-byte entry and change one half of it at a
 * time. moh_source_enum supplies the choices of the music-on-hold select.
 */
#include "server/cfgpages/system/cfg_other.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "server/cfgpages/cfg_page_body.h"
#include "server/cfgpages/cfg_page_frame.h"
#include "server/cfgpages/option_lists.h"
#include "server/cfgpages/telephony/cfg_keyed_list.h"
#include "server/core/lang_file.h"
#include "server/core/settings.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_models.h"
#include "server/pbxmodel/pbx_text.h"
#include "server/pbxmodel/pbx_texts.h"
#include "server/webui/vtable.h"
#include "server/webui/web_form.h"

using namespace nv;

// Enumerator with two modes, chosen by item->counter. With ITEM_LOOKUP it labels the value already
// in the item; otherwise it moves to the next value. A walk that starts with the counter at -1
// yields 0, 1 and 2 and then returns 0 to end. A source that can't be used is still returned, but
// marked hidden, so the values keep their numbers.
int moh_source_enum(visual_item* item, void*, void* binding) {
    const cfg_pool* pool = cfg_binding_pool(binding);
    auto f = [&](const char* name) { return pbx_feature(pool, name) != 0; };
    const bool am = f("am"), am_active = pbx_count(pool, "am_active") != 0;
    auto fill = [&](int v) {
        switch (v) {
        case 0: visual_item_set_label(item, pbx_text("text_off")); break;
        case 1:
            // Value 1 is labelled as the answering machine when that feature exists and is active,
            // otherwise as internal music. It is hidden in one case: the feature exists, nothing
            // is active and "moh_gepiepse" is missing. A PBX without "am" therefore still shows
            // the internal entry.
            visual_item_set_label(item, pbx_text(am && am_active ? "cfg_moh_am" : "cfg_moh_int"));
            if (am && !am_active && !f("moh_gepiepse"))
                item->kind = ITEM_HIDDEN;
            break;
        // This is value 2, since lookup rejects values above 2 and the walk ends there. One of the
        // two external features is enough to keep it visible.
        default:
            visual_item_set_label(item, pbx_text("cfg_moh_ext"));
            if (!f("moh_ext") && !f("moh_ext_on_module"))
                item->kind = ITEM_HIDDEN;
            break;
        }
    };
    // A lookup leaves the counter alone and returns 0 for a value outside 0 to 2, so no label is
    // set for it.
    if (item->counter == ITEM_LOOKUP) {
        if (item->value < 0 || item->value > 2)
            return 0;
        fill(item->value);
        return 1;
    }
    // The counter is raised before use, so it always holds the value handed out last.
    const int k = ++item->counter;
    if (k > 2)
        return 0;
    item->value = k;
    fill(k);
    return 1;
}

namespace {

// Four bytes of code followed by a four-byte number, low byte first.
constexpr int registry_length = 8;

// The buffer is cleared first, so bytes the pool does not fill read as zero. Taking the array by
// reference keeps its size in the type; with a plain pointer, sizeof entry would give the size of
// the pointer.
void registry_read(const cfg_pool* pool, int index, uint8_t (&entry)[registry_length]) {
    std::memset(entry, 0, sizeof entry);
    cfgp_get_bytes(pool, 25, 0, index, entry, sizeof entry);
}

}  // namespace

// Both sub values deliver text, so out has to point to a bound_text; the size argument is ignored.
void cfg_registry_entry_get(cfg_binding_sub* b, void* out, size_t) {
    if (!b || !out)
        return;
    uint8_t entry[registry_length];
    registry_read(b->pool, b->index, entry);
    // A code of full length has no terminating zero. The limit of 4 stops the scan before it runs
    // into the number bytes.
    const std::string code(reinterpret_cast<const char*>(entry), strnlen(reinterpret_cast<const char*>(entry), 4));
    if (b->sub == 0) {
        *static_cast<bound_text*>(out) = code;
        return;
    }
    // Bytes 2A 01 00 00 give 42 + 256 = 298. The top byte is widened to unsigned before the shift
    // because a value of 0x80 or more would not fit an int. The result is shown as signed, so FF
    // FF FF FF reads as -1.
    const uint32_t number = entry[4] | entry[5] << 8 | entry[6] << 16 | static_cast<uint32_t>(entry[7]) << 24;
    *static_cast<bound_text*>(out) = code.empty() ? std::string("-") : std::to_string(static_cast<int32_t>(number));
}

// Reads the whole entry, replaces one half and writes all 8 bytes back. The code and the number
// are separate cells on the page, so without the read, storing one would wipe out the other.
int cfg_registry_entry_set(cfg_binding_sub* b, const void* value, size_t) {
    const char* text = static_cast<const char*>(value);
    if (!b || !b->pool || !text)
        return 0;
    uint8_t entry[registry_length];
    registry_read(b->pool, b->index, entry);
    if (b->sub == 0) {
        // Clearing first removes the tail of a longer old code: "AB" written over "WXYZ" leaves AB
        // and two zero bytes. Text beyond four characters is cut off.
        std::memset(entry, 0, 4);
        std::memcpy(entry, text, strnlen(text, 4));
    } else {
        // Text that does not start with a number converts to 0, which also covers the "-" shown
        // for an entry without a code. The loop stores the low byte first, as the getter expects:
        // 298 becomes 2A 01 00 00.
        const uint32_t number = static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
        for (int i = 0; i < 4; ++i)
            entry[4 + i] = static_cast<uint8_t>(number >> (8 * i));
    }
    // The element is always written at its full length; unchanged bytes
    // mark nothing.
    return cfgp_set_bytes(b->pool, 25, 0, b->index, entry, sizeof entry, 0);
}

namespace {

const cfg_keyed_list country_list{"text_country_val", 0, 16};

cfg_cell check(int module, int element) {
    return {.kind = CFG_CELL_CHECK, .module = module, .element = element, .index = 0, .type = CFG_T_BYTE1};
}

// Offers the range 1 to 8. The caller names the module and element, so the same cell serves all
// the volume rows of the page.
cfg_cell volume(int module, int element) {
    return {.kind = CFG_CELL_SELECT,
            .module = module,
            .element = element,
            .index = 0,
            .type = CFG_T_BYTE,
            .list = visual_items_range,
            .list_data = visual_range_data(1, 8),
            .ajax = true};
}

// The module is fixed at 0; the bell and announcement rows differ in their element alone.
cfg_cell extension(int element) {
    return {.kind = CFG_CELL_EXT_SELECT,
            .module = 0,
            .element = element,
            .index = 0,
            .type = CFG_T_BYTE,
            .ext_mask = 0x8000,
            .ext_options = EXT_SEL_NONE_0};
}

// A duration in seconds: a word, or a byte with one_byte.
cfg_cell duration(int element, bool one_byte, int most) {
    // The width reaches the duration getter and setter through sub, 8 for a byte and 0 for a word,
    // and must match the stored element. The upper limit travels in param2. A byte ends at 255, so
    // the byte rows pass 240 while word rows may go up to 3600.
    return {.kind = CFG_CELL_EDIT,
            .module = 2,
            .element = element,
            .index = 0,
            .set = cfg_duration_set,
            .get = cfg_duration_get,
            .sub = one_byte ? 8 : 0,
            .param1 = 2,
            .param2 = most,
            .size = 20,
            .max_length = 20,
            .ajax = true,
            .value = {.kind = CFG_V_UNITS}};
}

// Has the signature of a cell's enabled test but uses neither argument: the answer depends on the
// test mode of the variant, not on the pool.
int test_look(const cfg_pool*, int) { return pbx_variant().test_mode != 0; }

}  // namespace

// Adds the boxes in the order in which they appear. Values that decide about a row are read from
// the pool here, so the layout follows the stored settings at the time of building.
static int page_profi_other_body(navigator_page* page, web_form* form, visual_container* content) {
    const cfg_pool* pool = cfg_page_pool(page);
    auto f = [&](const char* name) { return pbx_feature(pool, name) != 0; };
    const bool am_active = pbx_count(pool, "am_active") != 0;
    const bool extended = pbx_variant().extended_edition != 0;

    std::vector<cfg_setting_row> moh;
    if (f("moh"))
        moh.push_back({"cfg_moh",
                       {.kind = CFG_CELL_SELECT,
                        .module = 1,
                        .element = 2,
                        .index = 0,
                        .type = CFG_T_BYTE,
                        .list = moh_source_enum}});
    // Needs an active answering machine besides the music feature, because am_active is zero
    // without one.
    if (f("moh") && am_active)
        moh.push_back({"cfg_ais_int_vol_moh", volume(1, 8)});
    // Called even when no row was collected; empty_shown is not requested here, unlike on the WAN
    // page.
    cfg_settings_box_add(page, form, content, "cfg_moh", moh);

    std::vector<cfg_setting_row> switching;
    if (f("park_code"))
        switching.push_back({"cfg_park_code", check(0, 18)});
    if (f("vst_makeln"))
        switching.push_back({"cfg_vst_makeln", check(0, 15)});
    // The last member is the key of a warning text, given only while byte 0/24 is nonzero.
    if (f("star_replace"))
        switching.push_back({"cfg_star_subst", check(0, 17), nullptr, nullptr,
                             pbx_pool_byte(pool, 0, 24, 0) ? "text_line_9_warn_star_subst" : nullptr});
    if (f("sub_pbx"))
        switching.push_back({"cfg_sub_pbx_prefix",
                             {.kind = CFG_CELL_EDIT,
                              .module = 12,
                              .element = 5,
                              .index = 0,
                              .type = CFG_T_TEXT,
                              .size = 1,
                              .max_length = 1,
                              .value = {.kind = CFG_V_DIAL}}});
    if (f("national_number"))
        switching.push_back({"cfg_national_number", check(0, 23)});
    if (f("switch_settings"))
        switching.push_back({"cfg_ext_transfer", check(0, 30)});
    // With a bell its box (holding the LED row) comes before the switching box.
    std::vector<cfg_setting_row> bell;
    if (f("bell"))
        bell.push_back({"cfg_bell", extension(6)});
    // The conditional yields the chosen vector itself, not a copy, so the row really lands in bell
    // or switching.
    if (f("led_notime"))
        (f("bell") ? bell : switching).push_back({"cfg_led_notime", check(0, 26)});
    // Neither box may be added earlier, since the LED row can still go to either vector until this
    // point.
    cfg_settings_box_add(page, form, content, "page_profi_other", bell);
    cfg_settings_box_add(page, form, content, "cfg_switching_settings", switching);

    if (f("ext_speaker") && am_active)
        cfg_settings_box_add(page, form, content, "cfg_ais",
                             {{"cfg_ais_user", extension(20)}, {"cfg_ais_out_vol", volume(1, 5)}});
    // Unlike the announcement box above, this one does not need an active answering machine.
    if (f("ext_speaker")) {
        std::vector<cfg_setting_row> speaker{{"cfg_ais_out_ext_moh", check(1, 6)}};
        // Reads the stored state of the check box in the row above, so the volume row follows the
        // saved value and not an unsaved click.
        if (pbx_pool_byte(pool, 1, 6, 0))
            speaker.push_back({"cfg_ais_out_vol_ext_moh", volume(1, 7)});
        cfg_settings_box_add(page, form, content, "cfg_ext_speaker", speaker);
    }
    if (f("timings")) {
        // The first argument is the element and matches the number in the label key; there is no
        // row for element 4. Elements 2, 3 and 5 are bytes, the others words.
        std::vector<cfg_setting_row> timings{{"cfg_t4_0", duration(0, false, 3600)},
                                             {"cfg_t4_1", duration(1, false, 3600)},
                                             {"cfg_t4_2", duration(2, true, 240)},
                                             {"cfg_t4_3", duration(3, true, 240)},
                                             {"cfg_t4_5", duration(5, true, 240)}};
        if (f("groups"))
            timings.push_back({"cfg_t4_6", duration(6, false, 240)});
        cfg_settings_box_add(page, form, content, "cfg_t4", timings);
    }
    if (extended) {
        cfg_cell country{.kind = CFG_CELL_SELECT,
                         .module = 1,
                         .element = 3,
                         .index = 0,
                         .type = CFG_T_BYTE,
                         .list = cfg_keyed_enum,
                         .list_data = cfg_keyed_data(country_list)};
        country.enabled = test_look;
        cfg_settings_box_add(page, form, content, "cfg_country", {{"cfg_country", country}});

        // Entries with a code, and of those without one only the first.
        std::vector<cfg_setting_row> registry;
        std::vector<std::string> labels;
        bool empty_shown = false;
        const int entries = pbx_count(pool, "#reg");
        // A negative count must not reach reserve: converted to size_t it would become huge and
        // make the call throw.
        labels.reserve(static_cast<size_t>(entries > 0 ? entries : 0));
        for (int i = 0; i < entries; ++i) {
            uint8_t first = 0;
            // One byte is enough to tell whether the entry has a code. It starts at 0, so an entry
            // that delivers nothing counts as empty.
            cfgp_get_bytes(pool, 25, 0, i, &first, 1);
            if (!first) {
                // With five entries and codes in the first and fourth, the rows are 1, 2 and 4:
                // the second is the free one offered for input, the third and fifth are skipped.
                if (empty_shown)
                    continue;
                empty_shown = true;
            }
            // Numbered by position in the PBX, not by visible row, so the labels may have gaps.
            labels.push_back(std::to_string(i + 1));
            // The entry's name (sub 0) and its digits (sub 1), four characters each.
            const cfg_cell entry{.kind = CFG_CELL_EDIT,
                                 .module = 25,
                                 .element = 0,
                                 .index = i,
                                 .set = cfg_registry_entry_set,
                                 .get = cfg_registry_entry_get,
                                 .size = 4,
                                 .max_length = 4};
            // Both cells address the same entry; sub 1 turns the copy into the number half for the
            // getter and setter.
            cfg_cell name = entry, digits = entry;
            name.name_chars = true;
            digits.sub = 1;
            digits.value = {.kind = CFG_V_DIGITS};
            registry.push_back({nullptr, name});
            registry.push_back({nullptr, digits});
        }
        if (!registry.empty()) {
            visual_table* table = nullptr;
            visual_container* box = visual_titled_table_new(nullptr, form, nullptr, pbx_text("cfg_registry"), &table);
            if (table) {
                table->no_header = 1;
                // Two neighbouring cells in registry form one row: the name at the even position,
                // the digits after it. Labels has one string per pair, so r = 4 takes labels[2].
                for (size_t r = 0; r < registry.size(); r += 2) {
                    vtable_row* row = visual_table_add_row(table, nullptr);
                    visual_table_row_add_text(row, labels[r / 2].c_str(), "optiontext");
                    for (size_t k = r; k < r + 2; ++k)
                        visual_table_row_add_cell(row,
                                                  cfg_cell_widget(page, form, registry[k].cell, registry[k].cell.index),
                                                  nullptr, -1, 0, 1, 1);
                }
                visual_container_add(content, box);
            }
        }
    }
    if (f("voicebox_dtmf")) {
        std::vector<cfg_setting_row> dtmf;
        std::vector<std::string> keys;
        const int boxes = pbx_count(pool, "#voicebox_dtmf");
        // The rows point into these strings, so the vector must not reallocate while it is filled;
        // moving a string that stores its text in place would leave its row with a dangling
        // pointer. For the same reason keys has to outlive the call that adds the box.
        keys.reserve(static_cast<size_t>(boxes > 0 ? boxes : 0));
        for (int i = 0; i < boxes; ++i) {
            keys.push_back(text_key_hex2("cfg_vbox_dtmf_val", i));
            dtmf.push_back({keys.back().c_str(),
                            {.kind = CFG_CELL_EDIT,
                             .module = 4,
                             .element = 6,
                             .index = i,
                             .type = CFG_T_TEXT,
                             .size = 24,
                             .max_length = 24,
                             .chars = "0123456789#*ABCDP"}});
        }
        cfg_settings_box_add(page, form, content, "text_vbox_dtmf", dtmf);
    }
    // The service options only after their code was entered on the top
    // page; without a configured code never.
    const std::string code = settings_get("admin:service_options_code", "");
    if (!code.empty() && navigator_var(page->nav, "hidden_options") == code)
        cfg_settings_box_add(page, form, content, "cfg_ho", {{"cfg_ho_np", check(0, 9)}, {"cfg_cyprus", check(0, 37)}});
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}

// The page can contain extension selects (bell and announcement), and it names the same
// before_apply hook as the remote service page, which can have one too.
constinit const cfg_page_hooks page_profi_other{.body = page_profi_other_body,
                                                .before_apply = page_hook_rebuild_ext_map};
