/*
 * Builds the content of the WAN page, one slot at a time. The body hook hands network_wan_slot to
 * network_page_body as a callback, and that function picks one of two builders from the module
 * code of the slot. Both builders return a container: one with a dial-in table and an extension
 * select, the other with an on/off box followed by boxes for login, line parameters and status.
 * Which rows appear is decided from the values in the pool while the page is built.
 */
#include "server/cfgpages/system/cfg_network.h"

#include <vector>

#include "server/cfgpages/cfg_page_body.h"
#include "server/cfgpages/option_lists.h"
#include "server/cfgpages/cfg_page_frame.h"
#include "server/cfgpages/system/cfg_network_common.h"
#include "server/cfgpages/telephony/cfg_keyed_list.h"
#include "server/pbxmodel/pbx_extensions.h"
#include "server/pbxmodel/pbx_texts.h"
#include "server/webui/web_form.h"

using namespace nv;
using namespace netcfg;

// ---------------------------------------------------------------------------
// WAN page

namespace {

const cfg_keyed_list dial_mode_list{"cfg_dsl_dial_mode_val", 0, 1};
// Shared by the DSL login name and password. The set includes the space but no quotes, ampersand
// or backslash.
constexpr const char* login_chars = "0123456789 abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ@-_:#.,!?*+#/|><";

// Slot n maps to module 55 + n, so slot 1 uses module 56. No type is given here because values
// pass through isp_setting_get and isp_setting_set.
cfg_cell isp(int slot, int element) {
    return {.kind = CFG_CELL_EDIT,
            .module = 55 + slot,
            .element = element,
            .index = 0,
            .set = isp_setting_set,
            .get = isp_setting_get};
}

// A column with no cell: its header stands over nothing.
bool no_cell(const cfg_row&) { return true; }

// Stacks two tables in one container: the dial-in row and, below it, the extension select.
visual_object* network_isp_slot(navigator_page* page, web_form* form, int slot) {
    visual_container* all = visual_container_new(form, nullptr, nullptr);
    // Common base of the dial-in cells. The slot is captured by value, the rest comes from the
    // arguments.
    auto field = [slot](const char* header, int element, int size, int max, cfg_value value = {}) {
        cfg_cell c = isp(slot, element);
        c.header = header;
        c.size = size;
        c.max_length = max;
        c.value = value;
        c.cell_class = "tabcell";
        return c;
    };
    // Starts from field() and changes the kind; size 0 and length -1 are passed because a check
    // box has no text to measure.
    auto flag = [&](const char* header, int element) {
        cfg_cell c = field(header, element, 0, -1);
        c.kind = CFG_CELL_CHECK;
        return c;
    };
    cfg_cell secret = field("cfg_lan_isp_pwd", 12, 12, 24);
    // Both flags must be set before the table below is declared, since it takes a copy of this
    // cell.
    secret.secret = secret.password = true;
    const cfg_table_decl dial_in{
        .name = nullptr,
        .repeat = {},
        .cells = {field("cfg_lan_isp_number", 10, 12, 24, {.kind = CFG_V_DIAL}),
                  field("cfg_lan_isp_name", 11, 41, 58),
                  secret,
                  flag("cfg_lan_isp_active", 13),
                  flag("cfg_lan_isp_cb", 14),
                  field("cfg_lan_isp_to", 15, 5, 10, {.kind = CFG_V_NUMBER, .max = 65535, .none = true}),
                  {.header = "", .ends_row = no_cell}}};
    visual_container_add(all, cfg_titled_table_add(page, form, pbx_text("cfg_og_lan_isp"), dial_in));
    // Comes from the shared setting() helper and not from isp(), so the ISP getter and setter are
    // not named for it.
    cfg_cell extension = setting(slot, 20);
    extension.header = "cfg_lan_extno";
    extension.kind = CFG_CELL_EXT_SELECT;
    extension.ext_mask = 0x8000;
    extension.ext_options = EXT_SEL_NONE_0;
    extension.ajax = true;
    visual_container_add(all, cfg_table_add(page, form, {.name = nullptr, .repeat = {}, .cells = {extension}}));
    return all;
}

// Element 33 switches the slot on; its check box is added before anything else so that it can be
// turned on again while the rest is hidden.
visual_object* network_dsl_slot(navigator_page* page, web_form* form, int slot) {
    const cfg_pool* pool = cfg_page_pool(page);
    const int m = 55 + slot;
    visual_container* all = visual_container_new(form, nullptr, nullptr);
    visual_container* head = visual_container_new(form, nullptr, nullptr);
    visual_container_add(head, check(page, form, setting(slot, 33), true));
    visual_container_add(head, visual_label_new(form, "text", pbx_text("cfg_dsl_enabled"), false));
    visual_container_add(all, head);
    // While the slot is off, the container holds just the check box and its label.
    if (setting_byte(pool, m, 33) == 0)
        return all;
    std::vector<cfg_setting_row> wan;
    // The login rows exist only while element 28 is zero; otherwise wan stays empty.
    if (setting_byte(pool, m, 28) == 0) {
        // A label over an empty cell, serving as a heading for the login rows.
        wan.push_back({"cfg_dsl_login", empty_label(form, "textb")});
        wan.push_back({"cfg_lan_isp_name", sized(setting(slot, 22), 30, 60, login_chars)});
        cfg_cell secret = sized(setting(slot, 23), 30, 60, login_chars, true);
        secret.secret = secret.password = true;
        wan.push_back({"cfg_lan_isp_pwd", secret});
        wan.push_back({"cfg_dsl_dial_mode", keyed(setting(slot, 29), dial_mode_list, true)});
        // Depends on the stored dial mode, the value edited one row above. Digits and a colon are
        // accepted, so 12:30 can be typed.
        if (setting_byte(pool, m, 29) == 1)
            wan.push_back({"cfg_dsl_to", sized(setting(slot, 30), 10, 10, "0123456789:")});
    }
    // The box is shown (empty) when the module logs in by itself.
    cfg_settings_box_add(page, form, all, "group_wan", wan,
                         {.label_widget = label_rows.label_widget, .empty_shown = true});
    // Added whether or not the login rows above exist.
    cfg_settings_box_add(page, form, all, "group_adsl",
                         {{"cfg_adsl_vpi", word_setting(sized(setting(slot, 25), 10, 10))},
                          {"cfg_adsl_vci", word_setting(sized(setting(slot, 26), 10, 10, nullptr, true))}},
                         label_rows);
    // Both rows are display only; the first one has no label.
    cfg_settings_box_add(page, form, all, "group_status",
                         {{nullptr, shown_disabled(sized(setting(slot, 32), status_size, 128))},
                          {"cfg_wan_ip", shown_disabled(sized(setting(slot, 2, 1), 15, 15))}},
                         label_rows);
    return all;
}

// Code 176 gets the dial-in table; any other code gets the DSL boxes.
visual_object* network_wan_slot(navigator_page* page, web_form* form, int slot) {
    return module_code(cfg_page_pool(page), slot) == 176 ? network_isp_slot(page, form, slot)
                                                         : network_dsl_slot(page, form, slot);
}

}  // namespace

static int page_network_wan_body(navigator_page* page, web_form* form, visual_container* content) {
    return network_page_body(page, form, content, network_wan_slot, 2);
}

// constinit makes the compiler reject this table unless it is initialised statically, so code
// running during startup never sees it half built.
constinit const cfg_page_hooks page_network_wan{.body = page_network_wan_body, .available = page_network_wan_available};
