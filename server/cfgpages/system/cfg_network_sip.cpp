/*
 * Builds the SIP page: for each slot with SIP ports an on/off switch, a table of accounts, the
 * compression setting and a status text. The switch decides whether the account fields are enabled
 * and whether each account has a status row below it. Before the page is applied, a hook assigns
 * the SIP lines of the LAN slots anew and then stores the lines.
 */
#include "server/cfgpages/system/cfg_network.h"

#include <cstdint>
#include <vector>

#include "server/cfgpages/cfg_page_body.h"
#include "server/cfgpages/cfg_page_frame.h"
#include "server/cfgpages/system/cfg_network_common.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_port_modes.h"
#include "server/pbxmodel/pbx_lines.h"
#include "server/pbxmodel/pbx_texts.h"
#include "server/webui/web_form.h"

using namespace nv;
using namespace netcfg;

// ---------------------------------------------------------------------------
// SIP page

namespace {

// Returns null for a slot without ports of kind 7; otherwise the caller gets the container with
// all boxes of the slot.
visual_object* network_sip_slot(navigator_page* page, web_form* form, int slot) {
    const cfg_pool* pool = cfg_page_pool(page);
    if (pbx_info_slot_port_count(pool, slot, 7) <= 0)
        return nullptr;
    const bool on = setting_byte(pool, 55 + slot, 56) != 0;
    visual_container* all = visual_container_new(form, nullptr, nullptr);
    visual_container* head = visual_container_new(form, nullptr, nullptr);
    visual_container_add(head, check(page, form, setting(slot, 56), true));
    visual_container_add(head, visual_label_new(form, "text", pbx_text("cfg_sip_active"), false));
    visual_container_add(all, head);
    // A row per account, and below each (while the module is on) a row of
    // its two status texts, each under two headers. The fields' sizes keep
    // the six columns within a window 1280 px wide.
    constexpr uint32_t status_row = 1;
    const auto is_status = [](const cfg_row& r) { return r.flags == status_row; };
    // The common form of an account column. Its ends_row cuts a status row off before this column,
    // and or_status lifts that for the first two columns.
    auto account = [&](const char* header, int element, int size, bool ajax = false) {
        cfg_cell c = setting(slot, element, CFG_ROW_INDEX);
        c.header = header;
        c.size = size;
        c.max_length = 60;
        c.ajax = ajax;
        c.disabled = !on;
        c.cell_class = "tabcell";
        c.ends_row = is_status;
        return c;
    };
    // The first two columns hold the status texts on a status row.
    auto or_status = [&](cfg_cell c, int sub) {
        // Without ends_row the status row goes on through this cell. It has to be cleared before
        // the lambda copies the cell, which is used for the account rows.
        c.ends_row = nullptr;
        c.make = [page, form, slot, sub, c, is_status](const cfg_row& r) -> cfg_made {
            if (!is_status(r))
                return cfg_cell_widget(page, form, c, r.index);
            // Element 42 holds both texts of an account, picked by sub 0 or 1. Each spans two
            // columns, so a status row covers four of the six.
            cfg_cell text = setting(slot, 42, r.index);
            text.sub = sub;
            // Under the two columns it spans.
            text.size = 30;
            text.max_length = 128;
            text.disabled = true;
            cfg_made m(cfg_cell_widget(page, form, text, r.index));
            m.no_class = true;
            m.span = 2;
            return m;
        };
        return c;
    };
    // Marked both as a secret and as a password field, unlike the other account columns.
    cfg_cell secret = account("cfg_sip_pwd", 37, 10);
    secret.secret = secret.password = true;
    std::vector<cfg_row> rows;
    // Both rows of an account share its index and differ in the flag. Two accounts with the module
    // on give four rows with the indexes 0, 0, 1, 1.
    for (int i = 0, n = pbx_count(pool, "#sip_accounts"); i < n; ++i) {
        rows.push_back({.index = i});
        if (on)
            rows.push_back({.index = i, .flags = status_row});
    }
    // The registrar and STUN lists offer no suggestions: any host name is typed.
    const cfg_table_decl accounts{
        .name = nullptr,
        .repeat = {},
        .cells = {or_status(account("cfg_number", 35, 14), 0), or_status(account("cfg_sip_gw", 38, 18, true), 1),
                  account("cfg_sip_stun", 50, 18, true), account("cfg_sip_user", 36, 14), secret,
                  account("cfg_sip_auth_name", 41, 14)},
        .rows = rows};
    visual_container* box = cfg_titled_table_add(page, form, pbx_text("group_sip_accounts"), accounts);
    visual_container_add(all, box);
    // The setting stays visible while the module is off, but can't be changed.
    cfg_cell compress = flag(setting(slot, 39), false);
    compress.disabled = !on;
    cfg_settings_box_add(page, form, all, "cfg_sip_compress", {{"cfg_sip_compress", compress}}, label_rows);
    cfg_settings_box_add(page, form, all, "group_status",
                         {{nullptr, shown_disabled(sized(setting(slot, 55), status_size, 128))}}, label_rows);
    return all;
}

}  // namespace

static int page_network_sip_body(navigator_page* page, web_form* form, visual_container* content) {
    return network_page_body(page, form, content, network_sip_slot, 1);
}

// Runs before the settings are applied and covers the whole range of LAN slots, not just those
// shown on the page.
void page_network_sip_apply_before(navigator_page* page) {
    cfg_pool* pool = cfg_page_pool(page);
    if (!pool)
        return;
    const int first = pbx_count(pool, "first_lan_slot");
    // With a first slot of 2 and three modules at most, the loop visits slots 2, 3 and 4.
    for (int slot = first, end = first + pbx_count(pool, "#max_lan_modules"); slot < end; ++slot)
        pbx_info_assign_sip_lines(pool, slot);
    // Stored once, after the loop, so that the lines of all slots are assigned by then.
    pbx_info_store_lines(pool);
}

constinit const cfg_page_hooks page_network_sip{.body = page_network_sip_body,
                                                .before_apply = page_network_sip_apply_before,
                                                .available = page_network_sip_available};
