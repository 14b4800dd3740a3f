/*
 * Builds the panes a configuration page sits in and the small widgets that many pages place in
 * their content. cfg_page_frame hangs the panes on the form and returns a still empty content
 * container, which its caller then fills. The builders that show PBX data find the pool through
 * the session id on the page's navigator and take their texts and icons from the PBX model. The
 * application hooks are the only state kept here, and they must be set before a help box is built
 * if its glossary and caption are to appear.
 */
#include "server/cfgpages/cfg_page_frame.h"

#include <string>

#include "server/cfgpages/option_lists.h"
#include "server/core/lang_file.h"
#include "server/core/safe_string.h"
#include "server/core/server_state.h"
#include "server/core/session_manager.h"
#include "server/pbxmodel/pbx_extensions.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_phone_ports.h"
#include "server/pbxmodel/pbx_text.h"
#include "server/pbxmodel/pbx_texts.h"
#include "server/webui/combo.h"
#include "server/webui/decorations.h"
#include "server/webui/grid.h"
#include "server/webui/html_escape.h"
#include "server/webui/smarttext.h"
#include "server/webui/special.h"
#include "server/webui/web_form.h"

using namespace nv;

namespace {

// Both function pointers start out null, so cfg_help_box_add tests each one before calling it.
cfg_app_hooks app_hooks;

// A null image still gives a label, only an empty one, so the cell keeps its widget when an
// extension or port has no icon.
visual_label* icon_label(web_form* form, const char* image) {
    visual_label* l = visual_label_new(form, nullptr, "", false);
    if (l && image) {
        visual_label_set_image(l, image, -1, -1);
        visual_label_image_only(l);
    }
    return l;
}

}  // namespace

void cfg_set_app_hooks(const cfg_app_hooks& hooks) { app_hooks = hooks; }
const cfg_app_hooks& cfg_get_app_hooks() { return app_hooks; }

// The registry is asked again on each call and nothing is cached here, so a pool registered later
// under the same session id is found by the next call.
cfg_pool* cfg_nav_pool(const navigator* nav) {
    if (!nav || !nav->session || !server().pools)
        return nullptr;
    return cfgp_registry_find(server().pools, nav->session->id.c_str());
}

cfg_pool* cfg_page_pool(const navigator_page* page) { return page ? cfg_nav_pool(page->nav) : nullptr; }

visual_container* cfg_page_frame(navigator_page* page, web_form* form, int menu_option) {
    // Print view gets a grid with the content as its single cell. No menu is built and menu_option
    // goes unused.
    if (form->print_mode) {
        visual_container* content = visual_container_new(form, nullptr, "content");
        visual_grid* panes = visual_grid_new(form, "panes", -100, "panes");
        grid_row* r = visual_grid_add_row(panes);
        visual_grid_add_cell(panes, r, -1, -1, 1, 1, 0, content, "textb");
        form_add_widget(form, panes);
        return content;
    }
    visual_container* menu_box = visual_container_new(form, nullptr, "menu");
    visual_container* content = visual_container_new(form, nullptr, "content");
    visual_grid* panes = visual_grid_new(form, "panes@margin-top:2px;height:100%", -100, "panes");
    visual_grid_set_cellpadding(panes, 0);
    panes->cellspacing = 4;
    grid_row* r = visual_grid_add_row(panes);
    visual_grid_add_cell(panes, r, -1, -1, 1, 1, 0, menu_box, nullptr);
    visual_grid_add_cell(panes, r, -100, -1, 1, 1, 8, content, "cfgframe");
    form_add_widget(form, panes);
    // The page named "top" gets a menu built from itself, any other page one built from its
    // parent. The cast gives both branches of the conditional the same pointer type.
    visual_object* menu =
        page->name == "top"
            ? static_cast<visual_object*>(visual_pagemenu_new(page, form, "pagemenu", "profi_sidebar", menu_option))
            : visual_pagemenu_new_from_parent(page, form, "pagemenu", "profi_sidebar", menu_option);
    // Without a menu the box stays empty in its column and the content is returned all the same.
    if (menu)
        visual_container_add(menu_box, menu);
    return content;
}

void cfg_help_box_add(navigator_page* page, web_form* form, visual_container* content) {
    const glos_table* glossary = app_hooks.glossary ? app_hooks.glossary() : nullptr;
    const loc_table* texts = app_hooks.texts ? app_hooks.texts() : nullptr;
    visual_object* box = visual_helpbox_new(page, form, -100, glossary, loc_text(texts, "text_help"));
    if (!box)
        return;
    // A page of the set-up wizard (navigator data "config") shows its step
    // navigation under its help text.
    navigator* nav = page->nav;
    // The navigator data under "config" is cast without a check, so whatever is stored under that
    // key must be a page_sequence. A page that is not one of its steps must locate to step 0 or
    // less to get no step navigation.
    if (auto* wizard = static_cast<const page_sequence*>(navigator_get_data(nav, "config"));
        wizard && page_sequence_locate(wizard, page->name.c_str()).step > 0)
        visual_helpbox_set_more_text(box, "\n\\wizard{config}");
    visual_container_add(content, box);
}

const char* cfg_slot_row_class(const cfg_pool* pool, int slot) {
    // The test for -1 comes first, so the flags are not looked up for a missing slot, which counts
    // as "sloteven". For a real slot only bit 0x40 decides: flags 0x41 give "slotodd", flags 0x01
    // "sloteven".
    return slot != -1 && (pbx_info_slot_flags(pool, slot) & 0x40) ? "slotodd" : "sloteven";
}

// Takes over the binding: when no filter can be made, it is released here through a copy, because
// no widget exists to do it. The caller must therefore not release the binding after a null
// result.
visual_combo* cfg_ext_select_add(cfg_pool*, web_form* form, const widget_binding& binding, int kind_mask, int options,
                                 ext_select_predicate predicate, int width) {
    ext_select_filter* filter = ext_select_filter_new(kind_mask, options, predicate);
    if (!filter) {
        widget_binding b = binding;
        binding_release(b);
        return nullptr;
    }
    visual_combo* c = visual_comboedit_new(form, "inputelement", binding, ext_select_enum, filter, 150, width,
                                           "bingosel", "bingounsel", 18, 19, ext_select_text_to_value);
    // The combo knows the filter only as plain enumeration data until visual_combo_own_enum_data
    // below, so a failed combo leaves the filter to be freed here.
    if (!c) {
        ext_select_filter_free(filter);
        return nullptr;
    }
    visual_combo_own_enum_data(c, ext_select_filter_free);
    visual_combolist_set_height(c, 200);
    visual_set_ajax(c, true);
    return c;
}

visual_multiselect* cfg_multiselect_add(web_form* form, const char* class_style, const widget_binding& binding,
                                        multi_enum_fn enumerate, void* enum_data, int item_count, int most_selected,
                                        int rows, const char* selected_class, const char* other_class) {
    visual_multiselect* m = visual_multiselect_new(form, class_style, binding, enumerate, enum_data, item_count,
                                                   most_selected, rows, selected_class, other_class);
    if (m)
        visual_multiselect_keep_hidden(m);
    return m;
}

// The icon goes in first in every mode, and mode -1 returns right after it. The other modes add
// one text label behind the icon.
visual_container* cfg_ext_cell_add(navigator_page* page, web_form* form, int slot, int mode) {
    const cfg_pool* pool = cfg_page_pool(page);
    visual_container* cell = visual_container_new(form, nullptr, nullptr);
    visual_container_add(cell, icon_label(form, pbx_extension_icon(pbx_info_extension_flags(pool, slot))));
    if (mode == -1)
        return cell;
    std::string text;
    if (mode == 1) {
        safe_string t(128, 128);
        pbx_text_extension(pool, slot, t, 1);
        text = t.str();
    } else {
        // The number shown is the pool's offset plus the slot's extension number: offset 10 and
        // number 3 show 13.
        text = loc_format(pbx_text_table(), "cfg_user_nr",
                          pbx_info_number_offset(pool) + pbx_info_extension_number(pool, slot));
    }
    visual_container_add(cell, visual_label_new(form, "text", text, false));
    return cell;
}

// Any mode but 0 gives the extension's text here, -1 included, whereas cfg_ext_cell_add stops
// after the icon for -1.
visual_container* cfg_port_cell_add(navigator_page* page, web_form* form, int port, int mode) {
    const cfg_pool* pool = cfg_page_pool(page);
    visual_container* cell = visual_container_new(form, nullptr, nullptr);
    // The analog system telephone test overrides the port's own kind, so such a port takes the
    // icon of kind 4 whatever pbx_info_port_kind would say.
    const uint32_t kind = pbx_info_port_is_analog_systel(pool, port) ? 4 : pbx_info_port_kind(pool, port);
    visual_container_add(cell, icon_label(form, pbx_phone_icon(kind)));
    const int ext = pbx_info_port_extension(pool, port);
    std::string text = "-";
    // Zero, negative values and 255 count as no extension and leave the "-" in place, while 254 is
    // still looked up and shown.
    if (ext > 0 && ext != 255) {
        if (mode) {
            safe_string t(128, 128);
            pbx_text_extension(pool, ext, t, 1);
            text = t.str();
        } else {
            text = loc_format(pbx_text_table(), "cfg_user_nr", ext);
        }
    }
    visual_container_add(cell, visual_label_new(form, "text", text, false));
    return cell;
}

namespace {

html_ptr caption_table() {
    html_ptr t = html_node_new("table", nullptr, "", 2);
    html_node_set_attr(*t, "width", "100%");
    html_node_set_attr(*t, "cellspacing", "0");
    return t;
}

// A null width or align leaves the attribute out of the cell altogether, rather than writing an
// empty one.
html_ptr cell_of(const char* class_style, const char* width, const char* align) {
    html_ptr td = html_node_new("td", class_style, "", 2);
    if (width)
        html_node_set_attr(*td, "width", width);
    if (align)
        html_node_set_attr(*td, "align", align);
    return td;
}

}  // namespace

visual_object* cfg_slot_header_add(navigator_page* page, web_form* form, const char* name, int slot) {
    const cfg_pool* pool = cfg_page_pool(page);
    safe_string slot_text(64, 64);
    pbx_text_slot(pool, slot, slot_text);
    // Leaves before any element is made, so a slot without text costs no widget and callers have
    // to expect null.
    if (slot_text.str().empty())
        return nullptr;
    html_ptr table = caption_table();
    // The caption is a grid of two rows by two columns in which only the top left cell can hold
    // text. For slot -1 all four cells stay empty.
    for (int row = 0; row < 2; ++row) {
        html_ptr tr = html_node_new("tr", nullptr, "", 2);
        for (int col = 0; col < 2; ++col) {
            html_ptr td = cell_of(row == 0 && col == 0 && slot != -1 ? "slotnrdetail" : nullptr, nullptr, nullptr);
            if (row == 0 && col == 0 && slot != -1) {
                safe_string role(64, 64);
                pbx_text_slot_role(pool, slot, role);
                html_node_add_child(*td, html_text_span("slotnr", slot_text.c_str()));
                html_node_add_child(*td, html_text_span("slotnrdetail", role.c_str()));
            }
            // The move gives the cell away to its row, so its spans have to be added before this
            // point. The row is handed to the table in the same way.
            html_node_add_child(*tr, std::move(td));
        }
        html_node_add_child(*table, std::move(tr));
    }
    visual_html* w = visual_html_new(form, nullptr, std::move(table));
    if (w && name)
        visual_set_name(w, name);
    return w;
}

visual_object* cfg_unit_header_add(navigator_page* page, web_form* form, const char* name, int unit, const char* prefix,
                                   const char* type_text) {
    const cfg_pool* pool = cfg_page_pool(page);
    html_ptr table = caption_table();
    html_ptr tr = html_node_new("tr", nullptr, "", 2);
    // Both -1 and 255 stand for a unit without a number, and a PBX with the "simple_pbx" feature
    // shows no unit numbers at all.
    const bool numbered = !pbx_feature(pool, "simple_pbx") && unit != -1 && unit != 255;
    if (numbered) {
        html_ptr td = cell_of("unitnr", nullptr, "left");
        std::string text = prefix ? prefix : "";
        // The space is added only behind a prefix that has text: prefix "Box" and unit 3 give "Box
        // 3", a null or empty prefix gives "3".
        if (prefix && *prefix)
            text += ' ';
        text += std::to_string(unit);
        html_node_set_text(*td, html_escape(text));
        html_node_add_child(*tr, std::move(td));
    }
    // Without a number cell beside it the type cell takes the whole width; otherwise no width is
    // set.
    html_ptr type = cell_of("unittype", numbered ? nullptr : "100%", nullptr);
    html_node_set_text(*type, html_escape(type_text ? type_text : ""));
    html_node_add_child(*tr, std::move(type));
    html_node_add_child(*table, std::move(tr));
    visual_html* w = visual_html_new(form, nullptr, std::move(table));
    if (w && name)
        visual_set_name(w, name);
    return w;
}
