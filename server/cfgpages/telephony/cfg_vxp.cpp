/*
 * Shows the VxP records as a table and turns form values into changes of their raw bytes. vxp_body
 * takes the records in use from vxp_order, drops those of telephones the user has no right for,
 * and groups the rest by port. Widgets are tied to one part of a record by a sub-index, through
 * which vxp_record_get reads and vxp_record_set writes. The navigator variable "vxp_sel" names the
 * open record; the buttons change it, and vxp_body reads it to decide which row's widgets are
 * enabled. Several parts share the record's text area, so the flags must be read first to know
 * what the text holds.
 */
#include "server/cfgpages/telephony/cfg_vxp.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "server/cfgpages/cfg_page_body.h"
#include "server/cfgpages/cfg_page_frame.h"
#include "server/cfgpages/key_functions.h"
#include "server/cfgpages/option_lists.h"
#include "server/cfgpages/telephony/cfg_diversions.h"
#include "server/cfgpages/telephony/cfg_records.h"
#include "server/core/lang_file.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_accounts.h"
#include "server/pbxmodel/pbx_extensions.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_records.h"
#include "server/pbxmodel/pbx_text.h"
#include "server/pbxmodel/pbx_texts.h"
#include "server/webui/button.h"
#include "server/webui/grid.h"
#include "server/webui/vtable.h"
#include "server/webui/web_form.h"

using namespace nv;

namespace {

// Layout used here: byte 0 nonzero while the record is in use, 1 the port, 2 and 3 the flags, 6
// and 7 the caller's entry, both pairs low byte first. From byte 8 to the end runs the text, whose
// meaning depends on the flags.
constexpr int text_at = 8;
constexpr size_t room = PBX_VXP_RECORD - text_at;
// Being the highest value of a byte, it also sorts the records without a telephone behind the
// others in vxp_order.
constexpr int no_port = 255;

// Bytes 0x04, 0x01 give 0x0104: action 0x004 with destination type 0x100.
uint16_t flags_of(const uint8_t* d) { return static_cast<uint16_t>(d[2] | d[3] << 8); }

}  // namespace

// For sub 6 out is a character buffer of size bytes; for the other subs it must point to an int
// and size is not looked at. An unknown sub leaves out untouched, so the caller has to preset it.
void vxp_record_get(cfg_binding_sub* b, void* out, size_t size) {
    if (!b || !out)
        return;
    const std::vector<uint8_t> d = cfg_record_bytes(b->pool, b->module, b->element, b->index, PBX_VXP_RECORD);
    int* v = static_cast<int*>(out);
    switch (b->sub) {
    case 0: *v = flags_of(d.data()) & 0x001F; break;
    case 1: *v = flags_of(d.data()) & 0x0300; break;
    case 4: *v = d[6] | d[7] << 8; break;
    // Both subs read the text as a number in the same way; they differ only when written, in the
    // last argument of cfg_record_text_set_number.
    case 5:
    case 10: *v = static_cast<int>(cfg_record_text_number(d.data() + text_at, room)); break;
    case 6: cfg_record_text_get(d.data() + text_at, room, out, size); break;
    // No telephone reads as 0, and the setter turns 0 back into 255, so the value survives a round
    // trip.
    case 7: *v = d[1] == no_port ? 0 : pbx_info_port_extension(b->pool, d[1]); break;
    case 8: *v = d[4]; break;
    case 9: *v = cfg_record_text_extension(b->pool, d.data() + text_at, room); break;
    default: break;
    }
}

// Subs 2 and 3 and those outside 0 to 10 are refused with 0 before the record is touched.
// Otherwise the result is that of cfg_record_edit, which is handed the change as a function on the
// record's bytes.
int vxp_record_set(cfg_binding_sub* b, const void* value, size_t) {
    if (!b || !b->pool || !value || b->sub < 0 || b->sub > 10 || b->sub == 2 || b->sub == 3)
        return 0;
    cfg_pool* pool = b->pool;
    return cfg_record_edit(pool, b->module, b->element, b->index, PBX_VXP_RECORD, [&](uint8_t* d) {
        // The value of sub 6 is a string, so it must not be read through an int pointer.
        const int v = b->sub == 6 ? 0 : *static_cast<const int*>(value);
        uint8_t* text = d + text_at;
        // Exchanges the masked bits and keeps the others: flags 0x0104 with mask 0x0300 and value
        // 0x200 become 0x0204, and the text is cleared. Storing the value already there keeps the
        // text, so sending an unchanged form loses nothing. The old flags have to be taken before
        // bytes 2 and 3 are overwritten, since the comparison needs them.
        auto replace = [&](uint16_t mask) {
            const uint16_t f = flags_of(d);
            const uint16_t next = static_cast<uint16_t>((f & ~mask) | (v & mask));
            d[2] = static_cast<uint8_t>(next);
            d[3] = static_cast<uint8_t>(next >> 8);
            // Another action or destination type: the old text means nothing.
            if ((next & mask) != (f & mask))
                std::memset(text, 0, room);
        };
        switch (b->sub) {
        case 0: replace(0x001F); break;
        case 1: replace(0x0300); break;
        // Entry 300 is stored as 0x2C, 0x01 and read back as 44 + 256. Higher bits than 16 are cut
        // off.
        case 4:
            d[6] = static_cast<uint8_t>(v);
            d[7] = static_cast<uint8_t>(v >> 8);
            break;
        case 5: cfg_record_text_set_number(text, room, v, true); break;
        case 6: cfg_record_text_set(text, room, static_cast<const char*>(value)); break;
        case 7: {
            // An extension for which no port is found (a negative result) is stored like no
            // telephone.
            const int port = v > 0 ? pbx_info_extension_port(pool, v) : no_port;
            d[1] = static_cast<uint8_t>(port < 0 ? no_port : port);
            break;
        }
        case 8: d[4] = static_cast<uint8_t>(v); break;
        case 9: cfg_record_text_set_extension(pool, text, room, v); break;
        case 10: cfg_record_text_set_number(text, room, v, false); break;
        }
    });
}

// Tries the ten single bits from 0x001 to 0x200. The width in the format is a minimum, so the
// feature names run from "valid_vxp_01" to "valid_vxp_200". The list is built anew on each call,
// and key_list_enum picks the entry the item asks for.
int vxp_action_list(visual_item* item, void*, void* binding) {
    const cfg_pool* pool = cfg_binding_pool(binding);
    std::vector<key_list_entry> list;
    for (int v = 1; v <= 0x200; v <<= 1) {
        char feature[32];
        std::snprintf(feature, sizeof feature, "valid_vxp_%02x", v);
        if (pbx_feature(pool, feature))
            list.push_back({v, pbx_text(text_key_hex2("text_vxp_action_val", static_cast<unsigned long>(v)).c_str())});
    }
    return key_list_enum(item, list);
}

// Sorts by port alone, and the stable sort keeps records of one port in index order: ports 5, 255,
// 5, 2 for records 0 to 3 give 3, 0, 2, 1. vxp_body depends on records of one port being
// neighbours, because it starts a new group wherever the port changes.
std::vector<int> vxp_order(const cfg_pool* pool) {
    std::vector<std::pair<int, int>> records;
    for (int r = 0, n = pbx_count(pool, "#vxp"); r < n; ++r) {
        const std::vector<uint8_t> d = cfg_record_bytes(pool, PBX_VXP_MODULE, 0, r, PBX_VXP_RECORD);
        if (d[0])
            records.emplace_back(d[1], r);
    }
    std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<int> out;
    for (const auto& p : records)
        out.push_back(p.second);
    return out;
}

namespace {

int selected_vxp(const navigator* nav) { return cfg_selected_record(nav, "vxp_sel"); }

// A record of a telephone the user holds no "phone" right for is not his.
bool vxp_visible(const cfg_pool* pool, int port) {
    // Records without a telephone belong to nobody and are shown to everyone. For the others the
    // port is turned into an extension and then its number, and a missing user or a number of 0 or
    // less hides the record.
    if (port == no_port)
        return true;
    const int number = pbx_info_extension_number(pool, pbx_info_port_extension(pool, port));
    return pool && pool->user && number > 0 && pbx_account_has_right_int(pool->user, "phone", number);
}

// The port is byte 1, so reading two bytes is enough.
int record_port(const cfg_pool* pool, int r) { return cfg_record_bytes(pool, PBX_VXP_MODULE, 0, r, 2)[1]; }

}  // namespace

void vxp_select_click(navigator* nav, void* user) { cfg_toggle_record(nav, "vxp_sel", user); }

// The record comes from pbx_info_get_vxp, asked for without a telephone, and is opened at once so
// that its fields can be edited. If none is given, the selection stays as it was.
void vxp_add_click(navigator* nav, void*) {
    cfg_pool* pool = cfg_nav_pool(nav);
    int r = -1;
    if (pool && pbx_info_get_vxp(pool, no_port, &r))
        navigator_set_var(nav, "vxp_sel", std::to_string(r));
}

void vxp_delete_click(navigator* nav, void* user) {
    cfg_pool* pool = cfg_nav_pool(nav);
    if (!pool || !user)
        return;
    const int r = *static_cast<const int*>(user);
    // The index is checked against the table's size before the record is read, and the user's
    // right to its telephone is checked here as well as in the display.
    if (r < 0 || r >= pbx_count(pool, "#vxp") || !vxp_visible(pool, record_port(pool, r)))
        return;
    pbx_info_delete_vxp(pool, r);
    // A record later placed at this index would otherwise appear as already open.
    if (selected_vxp(nav) == r)
        navigator_set_var(nav, "vxp_sel", "-1");
}

visual_object* vxp_body(navigator_page* page, web_form* form) {
    cfg_pool* pool = cfg_page_pool(page);
    visual_container* body = visual_container_new(form, "@text-align:left", nullptr);
    const int selected = selected_vxp(page->nav);
    const bool print = form->print_mode != 0;
    const bool tam_ext = pbx_feature(pool, "tam_ext") != 0;
    const int rhythms = pbx_feature(pool, "call_rhythm_m") && pbx_count(pool, "has_systel") ? 1 : 0;
    // Only decides whether the add button appears; the loop ends at the first record whose byte 0
    // is zero. vxp_add_click does not use this index but asks for a record itself.
    int free_record = -1;
    for (int r = 0, n = pbx_count(pool, "#vxp"); r < n && free_record < 0; ++r)
        if (!cfg_record_bytes(pool, PBX_VXP_MODULE, 0, r, 1)[0])
            free_record = r;
    // The records of each telephone after an empty row and the row of the
    // telephone's switch (none for the records without a telephone).
    constexpr uint32_t gap_row = 1, switch_row = 2;
    std::vector<cfg_row> rows;
    int records = 0;
    // No port is -1, so the first visible record opens a group.
    int previous = -1;
    for (int r : vxp_order(pool)) {
        const int port = cfg_record_bytes(pool, PBX_VXP_MODULE, 0, r, PBX_VXP_RECORD)[1];
        // Skipping comes before the comparison of ports, so a telephone whose records are hidden
        // gets neither a gap nor a switch.
        if (!vxp_visible(pool, port))
            continue;
        if (port != previous) {
            // Ports 2, 5, 5, 255 give: gap, switch 2, record, gap, switch 5, record, record, gap,
            // record.
            rows.push_back({.flags = gap_row});
            if (port != no_port)
                rows.push_back({.port = port, .flags = switch_row});
            previous = port;
        }
        ++records;
        rows.push_back({.index = r, .port = port});
    }
    auto record = [](const cfg_row& r) { return r.flags == 0; };
    auto bind = [pool](const cfg_row& r, int sub) {
        return cfg_bind_sub(cfg_binding_sub_new(pool, PBX_VXP_MODULE, 0, r.index, sub, 0, 0), vxp_record_set,
                            vxp_record_get);
    };
    // A record's fields are edited only while it is the open one.
    auto open = [selected](const cfg_row& r) { return r.index == selected; };
    // Fields of closed records are disabled, not left out, so their values remain readable in the
    // table. A null widget still yields a cell with its class.
    auto in_record = [&](const cfg_row& r, visual_object* w) {
        if (w && !open(r))
            visual_set_enabled(w, false);
        return cfg_made::with_class(w, open(r) ? "tabcell_selected" : "tabcell");
    };
    // The widgets of the record's action.
    auto what = [&](const cfg_row& r) {
        const std::vector<uint8_t> d = cfg_record_bytes(pool, PBX_VXP_MODULE, 0, r.index, PBX_VXP_RECORD);
        visual_grid* grid = visual_grid_new(form, nullptr, -1, nullptr);
        grid_row* gr = visual_grid_add_row(grid);
        const uint16_t flags = flags_of(d.data());
        auto add = [&](visual_object* w) {
            if (w && !open(r))
                visual_set_enabled(w, false);
            visual_grid_add_cell(grid, gr, -1, -1, 1, 1, 0, w, nullptr);
        };
        // Tested apart from the bits below, so this combo can stand beside the destination's
        // widgets. For a record without a telephone the list receives 0xFFFF in place of the
        // stored 255.
        if ((flags & 0x0002) && tam_ext) {
            // The names of the voice boxes of the record's telephone.
            add(visual_combo_new(form, "listelement", bind(r, 10), key_tam_line_list,
                                 reinterpret_cast<void*>(static_cast<uintptr_t>(r.port == no_port ? 0xFFFF : r.port))));
        }
        if (flags & 0x0004) {
            visual_combo* type = visual_combo_new(form, "listelement", bind(r, 1), div_dest_type_list,
                                                  reinterpret_cast<void*>(static_cast<uintptr_t>(0x10000)));
            if (type)
                visual_set_ajax(type, false);
            add(type);
            // The three widgets edit the same text bytes as an extension, a dialled number or a
            // phone-book entry. That is why vxp_record_set clears the text when the type changes:
            // a number left over would be read as something else. Type 0x300 gets no widget.
            switch (flags & 0x0300) {
            case 0x000: add(cfg_ext_select_add(pool, form, bind(r, 9), 0xDA73DF, EXT_SEL_NONE_0, nullptr, 150)); break;
            case 0x100:
                add(cfg_kind_edit_new(form, "inputelement", bind(r, 6), 24, 16, {.kind = CFG_V_DIAL}, pool));
                break;
            case 0x200: {
                visual_combo* entry = visual_combo_new(form, "listelement", bind(r, 5), pb_entry_enum, nullptr);
                if (entry)
                    visual_combo_set_sorted(entry);
                add(entry);
                break;
            }
            default: break;
            }
        } else if (flags & 0x0010) {
            // Uses the same sub 5 as the phone-book entry above; the action bits tell which of the
            // two the stored number means.
            visual_combo* rhythm = visual_combo_new(form, "listelement", bind(r, 5), call_rhythm_enum,
                                                    reinterpret_cast<void*>(static_cast<uintptr_t>(rhythms)));
            if (rhythm)
                visual_set_ajax(rhythm, false);
            add(rhythm);
        }
        return cfg_made::with_class(grid, open(r) ? "tabcell_selected" : "tabcell");
    };
    // clang-format off
    const cfg_table_decl vxp{
        .name = "profi_so",
        .repeat = {},
        .cells = {
            // The record's select button; the switch row's empty cell.
            {.header = "", .width = 100, .ends_row = [](const cfg_row& r) { return r.flags == gap_row; },
             .make = [&](const cfg_row& r) {
                 // A gap row ends with this cell, while a switch row goes on to the checkbox in
                 // the next one.
                 if (!record(r)) {
                     cfg_made none;
                     none.width = -1;
                     return none;
                 }
                 // The label counts from 1, but the button's name and its click value keep the
                 // record's index from 0.
                 return cfg_made::with_class(
                     cfg_record_button(form, "flatbtn@width:100%",
                                       loc_format(pbx_text_table(), "text_vxp_index", r.index + 1).c_str(),
                                       "/images/edit_sm_off.gif", "vxp_sel_" + std::to_string(r.index), vxp_select_click,
                                       r.index),
                     open(r) ? "tabcell_selected@text-align: center" : "tabcell@text-align: center");
             }},
            // The telephone's switch over the row; the record's telephone.
            {.header = "cfg_vxp_extn",
             .make = [&](const cfg_row& r) {
                 // Gap rows have ended before this cell, so what is no record here is a switch
                 // row. Its checkbox is bound to the port's own setting (module 10, element 17),
                 // not to a VxP record, and so stands once above the telephone's records.
                 if (!record(r)) {
                     visual_checkbox* active =
                         visual_checkbox_new(form, nullptr, cfg_bind_kept(pool, 10, 17, r.port, 2), 0xFFFF, 0);
                     visual_checkbox_set_label(active, pbx_text("text_active"), 0);
                     return cfg_made::with_class(active, nullptr, 5);
                 }
                 visual_combo* phone = cfg_ext_select_add(pool, form, bind(r, 7), 0x83241F,
                                                          EXT_SEL_NOBODY_0 | EXT_SEL_WITH_PORT | EXT_SEL_PHONE_RIGHT,
                                                          nullptr, 150);
                 if (phone)
                     visual_set_ajax(phone, false);
                 return in_record(r, phone);
             }},
            {.header = "cfg_vxp_pb_entry", .ends_row = [&](const cfg_row& r) { return !record(r); },
             .make = [&](const cfg_row& r) {
                 // The caller lies in bytes 6 and 7, outside the text, so a change of action or
                 // destination type keeps it.
                 visual_combo* caller = visual_combo_new(form, "listelement", bind(r, 4), pb_entry_enum,
                                                         reinterpret_cast<void*>(static_cast<uintptr_t>(2)));
                 if (caller)
                     visual_combo_set_sorted(caller);
                 return in_record(r, caller);
             }},
            {.header = "cfg_vxp_action", .span = 2,
             .make = [&](const cfg_row& r) {
                 visual_combo* action = visual_combo_new(form, "listelement", bind(r, 0), vxp_action_list, nullptr);
                 if (action)
                     visual_set_ajax(action, false);
                 return in_record(r, action);
             }},
            {.span = CFG_UNDER_HEADER, .make = what},
            {.header = "",
             .make = [&](const cfg_row& r) {
                 visual_button* del = nullptr;
                 if (!print) {
                     del = cfg_record_button(form, "flatbtn", "", "/images/delete_sm_off.gif",
                                             "vxp_del_" + std::to_string(r.index), vxp_delete_click, r.index);
                     if (del) {
                         visual_button_set_tooltip(del, pbx_text("text_remove_cross"));
                         // A record has to be opened before its delete button can be pressed.
                         visual_set_enabled(del, open(r));
                     }
                 }
                 return cfg_made::with_class(del, open(r) ? "tabcell_selected" : "tabcell");
             }},
        },
        .table_class = "@width:100%",
        .rows = std::move(rows),
        .no_header = records == 0};
    // clang-format on
    visual_object* t = cfg_table_add(page, form, vxp);
    visual_container_add(body, t);
    if (free_record >= 0 && !print)
        visual_container_add(body, visual_button_new(form, {.class_style = "pushbtn",
                                                            .kind = 1,
                                                            .text = pbx_text("text_add_vxp"),
                                                            .image = "/images/new_off.gif",
                                                            .name = "vxp_add",
                                                            .click = vxp_add_click}));
    return body;
}

namespace {

// vxp_body makes only the table and the add button; the form's hidden submit is added here.
int render(navigator_page* page, web_form* form, visual_container* content) {
    visual_container_add(content, vxp_body(page, form));
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}

}  // namespace

// The page of both trees (in the personal one with menu option 0).
constinit const cfg_page_hooks page_vxp{.body = render, .personal_frame = CFG_FRAME_MENU_FLAT};
