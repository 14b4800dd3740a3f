/*
 * Builds the LAN page and the service page of the LAN modules. The LAN page hands network_lan_slot
 * to the common page body, which uses it for a slot's boxes: LAN, WLAN where the PBX has the
 * feature, and DHCP. Which rows appear depends on the module code and on the stored DHCP, WAN and
 * WLAN settings, so the fields that change this choice submit the form. The service page loops
 * over the slots itself and shows two disabled addresses per module, with one action button at the
 * end.
 */
#include "server/cfgpages/system/cfg_network.h"

#include <string>
#include <vector>

#include "server/cfgpages/cfg_page_body.h"
#include "server/cfgpages/cfg_page_frame.h"
#include "server/cfgpages/cfg_read_group.h"
#include "server/cfgpages/system/cfg_network_common.h"
#include "server/cfgpages/telephony/cfg_keyed_list.h"
#include "server/cfgpages/telephony/cfg_service.h"
#include "server/pbxmodel/pbx_hw_access.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_port_modes.h"
#include "server/pbxmodel/pbx_texts.h"
#include "server/webui/grid.h"
#include "server/webui/vtable.h"
#include "server/webui/web_form.h"

using namespace nv;
using namespace netcfg;

// ---------------------------------------------------------------------------
// LAN page

namespace {

const cfg_keyed_list crypt_list{"cfg_wlan_crypt_val", 1, 4};

// The channels 1 to 13, and "-" for none while no channel is set.
int channel_enum(visual_item* item, void*, void*) {
    // Fills the label for both ways of calling. Value 0 becomes "-" with the hidden kind, so it
    // can be shown for a stored 0 without being one of the channels to choose.
    auto fill = [&](int v) {
        if (v == 0) {
            visual_item_set_label(item, "-");
            item->kind = ITEM_HIDDEN;
        } else {
            visual_item_format_label(item, "%i", v);
        }
    };
    // A lookup asks for the label of one given value and leaves the counter alone; values outside
    // 0 to 13 are refused.
    if (item->counter == ITEM_LOOKUP) {
        if (item->value < 0 || item->value > 13)
            return 0;
        fill(item->value);
        return 1;
    }
    // The counter is raised before use, so counting from 0 yields channels 1 to 13 and then ends
    // with 0. The "-" never comes up on this path.
    const int k = ++item->counter;
    if (k > 13)
        return 0;
    item->value = k;
    fill(k);
    return 1;
}
const cfg_keyed_list dhcp_list{"cfg_lan_dhcp_val", 0, 3};

// The gateway and DNS fields: addresses only.
cfg_cell address_list(int slot, int element) {
    // Used for elements 4 and 5. The caller sets the length, 40 characters, which leaves room for
    // more than one address.
    cfg_cell c = setting(slot, element, 0);
    c.set = lan_address_list_set;
    return c;
}

// An address field: a text that is no address is refused.
cfg_cell address(int slot, int element, int index, int size) {
    cfg_cell c = setting(slot, element, index);
    c.set = lan_ip_setting_set;
    c = sized(c, size, 15, nullptr, true);
    c.value = {.kind = CFG_V_IPV4};
    return c;
}

}  // namespace

// Builds the boxes of one slot. Rows are collected first and left out where they don't apply, so a
// setting without a row is simply not offered.
visual_object* network_lan_slot(navigator_page* page, web_form* form, int slot) {
    const cfg_pool* pool = cfg_page_pool(page);
    const int m = 55 + slot, code = module_code(pool, slot);
    const bool named = code == 176 || code == 2736;
    const int dhcp = setting_byte(pool, m, 7), wan_mode = pbx_info_lan_module_setting(pool, slot);
    visual_container* all = visual_container_new(form, nullptr, nullptr);

    std::vector<cfg_setting_row> lan;
    if (named)
        lan.push_back({"cfg_name", sized(setting(slot, 0), 20, 40)});
    // With code 176 any DHCP mode other than 0 locks the module's address; for other codes the
    // address can still be typed, even with their DHCP server on.
    cfg_cell ip = address(slot, 2, 0, 15);
    ip.disabled = code == 176 && dhcp != 0;
    lan.push_back({"cfg_lan_ip", ip});
    // Starts as an address cell and keeps its setter, but is checked as a netmask.
    cfg_cell netmask = address(slot, 3, 0, 15);
    netmask.value = {.kind = CFG_V_NETMASK};
    lan.push_back({"cfg_lan_nm", netmask});
    // Mode 1 of code 176 hides gateway and DNS. Otherwise the gateway needs WAN mode 0, while DNS
    // is also shown for code 176 in other WAN modes: code 176 with DHCP mode 2 and WAN mode 1 has
    // a DNS row but no gateway row.
    const bool dhcp_client = code == 176 && dhcp == 1;
    if (wan_mode == 0 && !dhcp_client)
        lan.push_back({"cfg_lan_dgw", sized(address_list(slot, 4), 15, 40, nullptr, true)});
    if ((code == 176 || wan_mode == 0) && !dhcp_client)
        lan.push_back({"cfg_lan_dns", sized(address_list(slot, 5), 15, 40, nullptr, true)});
    if (named) {
        // The module's own address: shown as text, never a field to type in.
        const cfg_cell mac = sized(setting(slot, 6), 12, 12);
        lan.push_back({"cfg_lan_mac", {.make = [page, form, mac](const cfg_row&) -> cfg_made {
                           visual_object* w = cfg_cell_widget(page, form, mac, 0);
                           visual_lineedit_set_readonly(w);
                           return w;
                       }}});
    }
    cfg_settings_box_add(page, form, all, "group_lan", lan, label_rows);

    // While element 60 is 0 the box holds just the switch; the other rows come once it is stored
    // as on.
    if (pbx_feature(pool, "wlan")) {
        std::vector<cfg_setting_row> wlan{{"cfg_wlan_active", flag(setting(slot, 60), true)}};
        if (setting_byte(pool, m, 60) != 0) {
            wlan.push_back({"cfg_wlan_ssid", sized(setting(slot, 61), 30, 60)});
            wlan.push_back({"cfg_wlan_bc_ssid", flag(setting(slot, 62), false)});
            cfg_cell channel = setting(slot, 63);
            channel.kind = CFG_CELL_SELECT;
            channel.list = channel_enum;
            wlan.push_back({"cfg_wlan_channel", channel});
            const int crypt = setting_byte(pool, m, 64);
            // The confirmation depends on the stored encryption, not on the one being chosen: it
            // is attached when the stored value is above 1.
            cfg_cell crypt_cell = keyed(setting(slot, 64), crypt_list, false);
            if (crypt > 1)
                crypt_cell.confirm = "cfg_wlan_crypt_conf";
            wlan.push_back({"cfg_wlan_crypt", crypt_cell});
            if (crypt >= 2) {
                // The key is a secret: a stored one shows as a placeholder.
                cfg_cell key = setting(slot, 65);
                key.set = wlan_key_set;
                key.secret = true;
                // The limits follow the stored encryption: 3 and 4 allow 63 characters in a field
                // of 40, and 2 allows 26 in a field of 30. A higher value passes -1 as the limit
                // and is checked as a WEP key.
                const bool wpa = crypt == 3 || crypt == 4;
                key = sized(key, wpa ? 40 : 30, wpa ? 63 : crypt == 2 ? 26 : -1, nullptr, true);
                key.value = {.kind = wpa ? CFG_V_WPA_KEY : CFG_V_WEP_KEY};
                wlan.push_back({wpa ? "cfg_wlan_key_wpa" : "cfg_wlan_key_wep", key});
            }
        }
        cfg_settings_box_add(page, form, all, "group_wlan", wlan, label_rows);
    }

    // Element 7 has two meanings. For code 176 it is a mode from a list; for the other codes it is
    // the server switch, whose "on" value is 1 for code 60736 and 2 for the rest.
    if (code == 176) {
        cfg_settings_box_add(page, form, all, "group_dhcp",
                             {{"cfg_lan_dhcp_mode", keyed(setting(slot, 7), dhcp_list, true)}}, label_rows);
    } else {
        std::vector<cfg_setting_row> server{
            {"cfg_lan_enable_dhcp_server", flag(setting(slot, 7), true, code == 60736 ? 1 : 2)},
            {nullptr, empty_label(form, nullptr)}};
        // Start and end of the address range are indexes 0 and 1 of element 8. They are shown for
        // any value but 0.
        if (dhcp != 0) {
            server.push_back({"cfg_dhcp_start", address(slot, 8, 0, 15)});
            server.push_back({"cfg_dhcp_end", address(slot, 8, 1, 15)});
        }
        cfg_settings_box_add(page, form, all, "group_dhcp_server", server, label_rows);
    }
    return all;
}

static int page_network_lan_body(navigator_page* page, web_form* form, visual_container* content) {
    return network_page_body(page, form, content, network_lan_slot, 3);
}

// ---------------------------------------------------------------------------
// LAN module service page

void lan_module_service_enable(navigator* nav, void*) { pbx_action_start(nav, 64, 0, 0); }

// The LAN module's service page stays code: per module a pane grid of two
// read-only addresses under the slot's caption, and the action button.
static int page_profi_service_lan_module_body(navigator_page* page, web_form* form, visual_container* content) {
    const cfg_pool* pool = cfg_page_pool(page);
    // Reading makes sense only for a configuration that came from the PBX, and a printed page has
    // no buttons.
    if (!form->print_mode && from_pbx(pool)) {
        visual_container_add(content, cfg_read_group_button_new(page, form, "text_update", 0x4000));
        visual_container_add(content, visual_line_breaks_new(form, 2));
    }
    visual_table* table = visual_table_new(form, nullptr, "service_lan_module", 0);
    visual_table_set_width(table, -100);
    table->no_header = 1;
    int previous = -1;
    for (int r = 0, rows = pbx_hw_slot_count(pool); r < rows; ++r) {
        const int slot = pbx_info_slot_at(pool, r);
        // The test for 255 comes first, so module_code is not asked about a position without a
        // slot.
        if (slot == 255 || !pbx_info_module_supports(module_code(pool, slot), 2))
            continue;
        // Two rows of label and address: element 2 index 1 under the WAN caption, then element 1
        // index 1.
        visual_grid* panes = visual_grid_new(form, "panes", -100, nullptr);
        grid_row* wan = visual_grid_add_row(panes);
        visual_grid_add_cell(panes, wan, -1, -1, 1, 1, 0,
                             visual_label_new(form, "textb", pbx_text("cfg_wan_ip"), false), nullptr);
        visual_grid_add_cell(panes, wan, -1, -1, 1, 1, 0, disabled(edit(page, form, setting(slot, 2, 1), 15, 15)),
                             nullptr);
        // Element 1 index 1 once: the PBX gives one further address.
        grid_row* further = visual_grid_add_row(panes);
        // The empty label fills the first column and keeps the second address below the first one.
        visual_grid_add_cell(panes, further, -1, -1, 1, 1, 0, visual_label_new(form, "text", "", false), nullptr);
        visual_grid_add_cell(panes, further, -1, -1, 1, 1, 0, disabled(edit(page, form, setting(slot, 1, 1), 15, 15)),
                             nullptr);
        slot_caption_rows(page, form, table, slot, previous, panes);
    }
    visual_container_add(content, table);
    // There is a single button for the page, added after the loop even if no module was listed.
    visual_container_add(content, action_button(page, form, "text_enable_lm_service", "lan_module_service",
                                                lan_module_service_enable, nullptr));
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}

constinit const cfg_page_hooks page_network_lan{.body = page_network_lan_body, .available = page_network_lan_available};
// Shares the availability check with the LAN page, so the two pages appear under the same
// condition.
constinit const cfg_page_hooks page_profi_service_lan_module{
    .body = page_profi_service_lan_module_body, .print_kind = 0, .available = page_network_lan_available};
