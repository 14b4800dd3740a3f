/*
 * Builds the networked-PBX page: each slot with module code 176 or 2736 gets a table with an
 * access tab, a client tab or both, depending on its port counts. The fields are cells bound to
 * list entries of module 55 + slot and are stored through the entry setters. The add and remove
 * buttons take another path: they pack module, element, index and operation into their user
 * pointer, and the click handler unpacks it. A change made by a button, or a correction of an
 * entry's port marks, is followed by marking the whole list for the PBX.
 */
#include "server/cfgpages/system/cfg_network.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "server/cfgpages/cfg_page_body.h"
#include "server/cfgpages/cfg_page_frame.h"
#include "server/cfgpages/system/cfg_network_common.h"
#include "server/core/lang_file.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_hw_access.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_port_modes.h"
#include "server/pbxmodel/pbx_slots.h"
#include "server/pbxmodel/pbx_texts.h"
#include "server/webui/button.h"
#include "server/webui/vtable.h"
#include "server/webui/web_form.h"

using namespace nv;
using namespace netcfg;

// ---------------------------------------------------------------------------
// Networked-PBX page

namespace {

// The packed value of an entry button: module, element, index, operation.
void* entry_value(int module, int element, int index, int operation) {
    // One byte for each part, the module on top: module 57, element 16, index 3, operation 1 gives
    // 0x39100301. The pointer is only a carrier for this number and must not be dereferenced. The
    // module is not masked, so it has to fit in eight bits.
    return reinterpret_cast<void*>(static_cast<uintptr_t>(
        (static_cast<uint32_t>(module) << 24) | (element & 0xff) << 16 | (index & 0xff) << 8 | (operation & 0xff)));
}

// Serves both buttons of the access lists. Operation 1 puts a placeholder into a free entry, and
// any other operation clears the entry to 48 zero bytes.
void lan_acc_entry_add_remove(navigator* nav, void* packed) {
    cfg_pool* pool = cfg_nav_pool(nav);
    // The packed value has 32 bits, so narrowing the pointer loses nothing on a 64-bit platform.
    const auto v = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(packed));
    const int module = v >> 24, element = (v >> 16) & 0xff, index = (v >> 8) & 0xff, operation = v & 0xff;
    // The entry has to exist at its full 48 bytes before it is read and written below; without a
    // pool or such an entry the click changes nothing.
    if (!pool || cfgp_ensure_len48(pool, module, element, index) == nullptr)
        return;
    uint8_t d[acc_length] = {};
    // Adding clears bytes 1 to 41 and keeps byte 0 and bytes 42 to 47 as they were. The '?' in
    // byte 1 makes entry_used see the entry, so the next page view gives it a row to type the
    // address in. For a removal the buffer stays all zero, byte 1 included, and the entry counts
    // as free again.
    if (operation == 1) {
        cfgp_get_bytes(pool, module, element, index, d, sizeof d);
        std::memset(d + 1, 0, 41);
        d[1] = '?';
    }
    // The bytes are stored first, then this entry is marked as changed whatever the store
    // returned, and last the whole list is marked.
    cfgp_set_bytes(pool, module, element, index, d, sizeof d, 0);
    cfgp_mark_changed(pool, module, element, index);
    acc_mark_all(pool, module, element);
}

// The common binding of a list entry's field. The sub number picks the field within the 48 bytes:
// in the tabs below 0 is the address, 1 the ports, 2 the active flag and 3 the compression. The
// tabs pass CFG_ROW_INDEX as index, so one cell serves every row.
cfg_cell entry(int slot, int element, int index, int sub) {
    return {.kind = CFG_CELL_EDIT,
            .module = 55 + slot,
            .element = element,
            .index = index,
            .set = lan_acc_entry_set,
            .get = lan_acc_entry_get,
            .sub = sub};
}

// Byte 1 decides: zero there means a free entry, whatever the other bytes hold. The buffer starts
// zeroed, so an entry from which nothing is read counts as free too.
bool entry_used(const cfg_pool* pool, int module, int element, int index) {
    uint8_t d[2] = {};
    cfgp_get_bytes(pool, module, element, index, d, sizeof d);
    return d[1] != 0;
}

// Builds the two access lists, elements 16 and 17, one below the other with the same columns. For
// code 2736 a switch comes first.
visual_object* access_tab(navigator_page* page, web_form* form, int slot) {
    const cfg_pool* pool = cfg_page_pool(page);
    const int m = 55 + slot, code = module_code(pool, slot);
    visual_container* all = visual_container_new(form, nullptr, nullptr);
    // Element 57 index 0 is the server switch of this module code; index 1 is the client switch
    // used in sub_pbx_tab.
    if (code == 2736) {
        visual_object* on = check(page, form, setting(slot, 57, 0), true);
        if (on)
            visual_checkbox_set_label(on, pbx_text("cfg_iop_server_active"), 1);
        visual_container_add(all, on);
    }
    visual_container_add(all, visual_line_breaks_new(form, 1));
    // A row per used entry, and (while an entry is free) a last row with
    // the add button under all four headers; the page view has no buttons.
    constexpr uint32_t add_row = 1;
    const auto is_add = [](const cfg_row& r) { return r.flags == add_row; };
    const bool print = form->print_mode != 0;
    // The element number also selects the title of the table, so a further list would need its own
    // title text.
    for (int element : {16, 17}) {
        std::vector<cfg_row> rows;
        int free_entry = -1;
        for (int i = 0; i < acc_entries; ++i) {
            if (entry_used(pool, m, element, i))
                rows.push_back({.index = i});
            else if (free_entry < 0)
                free_entry = i;
        }
        // The add row carries the lowest free index, not the one after the last used entry. With
        // 0, 1 and 3 in use it carries 2, and the new entry then shows between 1 and 3. With all
        // 30 in use free_entry stays -1 and there is no add row.
        if (free_entry >= 0 && !print)
            rows.push_back({.index = free_entry, .flags = add_row});
        cfg_cell address = entry(slot, element, CFG_ROW_INDEX, 0);
        address.header = "cfg_lan_acc_ip";
        address.size = 20;
        address.max_length = 40;
        // The lambda copies the address cell as it is at this point, so header, size and length
        // must be set before. The copy is taken before make is assigned and therefore has no make
        // of its own.
        address.make = [page, form, m, element, address, is_add](const cfg_row& r) -> cfg_made {
            if (!is_add(r))
                return cfg_cell_widget(page, form, address, r.index);
            // Module and element are in the name because a page can hold several slots with two
            // lists each.
            const std::string name = "lan_acc_add_" + std::to_string(m) + "_" + std::to_string(element);
            cfg_made made(visual_button_new(form, {.class_style = "pushbtn",
                                                   .kind = 1,
                                                   .text = pbx_text("text_add_entry"),
                                                   .image = "/images/new_off.gif",
                                                   .name = name.c_str(),
                                                   .click = lan_acc_entry_add_remove,
                                                   .user = entry_value(m, element, r.index, 1)}));
            made.span = 4;
            return made;
        };
        cfg_cell ports = entry(slot, element, CFG_ROW_INDEX, 1);
        ports.header = "cfg_lan_acc_access";
        ports.kind = CFG_CELL_MULTI;
        ports.multi = lan_s0_port_items;
        // The slot travels as a number in the bits from 24 upwards of the pointer; there is no
        // object behind it.
        ports.list_data = reinterpret_cast<void*>(static_cast<uintptr_t>(slot) << 24);
        ports.items = 4;
        ports.ajax = true;
        // The add row stops before this cell, since its button already spans all four columns.
        ports.ends_row = is_add;
        cfg_cell active = entry(slot, element, CFG_ROW_INDEX, 2);
        active.header = "text_active";
        active.kind = CFG_CELL_CHECK;
        // The active state is shown but can't be changed here.
        active.disabled = true;
        // The remove column is left out in print through ends_row; in the page view its button
        // passes operation 0 with the index of its own row.
        cfg_cell remove{.header = "",
                        .ends_row = [print](const cfg_row&) { return print; },
                        .make = [form, m, element](const cfg_row& r) -> cfg_made {
                            const std::string name = "lan_acc_del_" + std::to_string(m) + "_" +
                                                     std::to_string(element) + "_" + std::to_string(r.index);
                            return visual_button_new(form, {.class_style = "flatbtn",
                                                            .image = "/images/delete_sm_off.gif",
                                                            .hover_image = pbx_text("text_remove_cross"),
                                                            .name = name.c_str(),
                                                            .click = lan_acc_entry_add_remove,
                                                            .user = entry_value(m, element, r.index, 0)});
                        }};
        const cfg_table_decl entries{
            .name = nullptr, .repeat = {}, .cells = {address, ports, active, remove}, .rows = rows};
        visual_container_add(
            all,
            cfg_titled_table_add(page, form, pbx_text(text_key_hex2("cfg_lan_acc_grp_val", element).c_str()), entries));
    }
    return all;
}

// The client entry of a port: only that port marked.  Called when a row's
// field is stored, never by a page view.
int client_entry_set(cfg_binding_sub* b, const void* value, size_t size) {
    // The field itself is stored first, so the port marks below are corrected on the entry as it
    // now stands. If that store returns 0, the marks stay untouched.
    const int stored = lan_acc_entry_set(b, value, size);
    if (!stored)
        return 0;
    // The port comes from param1, which the row's make in sub_pbx_tab fills in; the entry index
    // can't stand in for it, as the two may differ.
    const int port = b->param1;
    uint8_t d[acc_length] = {};
    cfgp_get_bytes(b->pool, b->module, b->element, b->index, d, sizeof d);
    bool differ = false;
    // Bytes 42 to 45 hold one mark for each of the four ports. For port 2 they become 0, 0, 3, 0,
    // and differ tells whether one of them had another value.
    for (int k = 0; k < 4; ++k) {
        const uint8_t want = k == port ? 3 : 0;
        differ |= d[42 + k] != want;
        d[42 + k] = want;
    }
    // A second write happens only if a mark was wrong. Otherwise, or if that write fails, the
    // result of the first store is returned.
    if (differ && cfgp_set_bytes(b->pool, b->module, b->element, b->index, d, sizeof d, 0)) {
        acc_mark_all(b->pool, b->module, b->element);
        return 1;
    }
    return stored;
}

// Builds the client tab: one row per suitable port, with the name from element 19 and the other
// fields from the list of element 18.
visual_object* sub_pbx_tab(navigator_page* page, web_form* form, int slot) {
    const cfg_pool* pool = cfg_page_pool(page);
    const int code = module_code(pool, slot);
    visual_container* all = visual_container_new(form, nullptr, nullptr);
    // Modules with code 176 have no client switch, so their fields stay enabled; for code 2736 the
    // stored switch decides.
    bool on = true;
    if (code == 2736) {
        visual_object* client = check(page, form, setting(slot, 57, 1), true);
        if (client)
            visual_checkbox_set_label(client, pbx_text("cfg_iop_client_active"), 1);
        visual_container_add(all, client);
        on = setting_byte(pool, 55 + slot, 57, 1) != 0;
    }
    visual_container_add(all, visual_line_breaks_new(form, 1));
    // A row per S0 port that can take a client; its entry is the next one
    // of the list, and its port is marked in it.
    std::vector<cfg_row> rows;
    // k counts the ports and j the entries, and j moves on only for a suitable port. If ports 1
    // and 3 qualify, the rows are entry 0 with port 1 and entry 1 with port 3. An entry can thus
    // pass to another port when the port modes change, and client_entry_set then puts its marks
    // right at the next store.
    for (int k = 0, j = 0; k < 4; ++k)
        if (pbx_info_has_s0_port(pool, slot, k, 33))
            rows.push_back({.index = j++, .port = k});
    auto client_entry = [&](const char* header, int sub, int size = 0) {
        cfg_cell c = entry(slot, 18, CFG_ROW_INDEX, sub);
        c.header = header;
        c.size = size;
        c.max_length = 40;
        c.set = client_entry_set;
        c.disabled = !on;
        return c;
    };
    cfg_cell master = client_entry("cfg_og_lan_master_pbx_ip", 0, 20);
    cfg_cell compress = client_entry("cfg_lan_compress", 3);
    compress.kind = CFG_CELL_CHECK;
    // Each lambda owns a copy of its cell, taken after the kind and size are set. It is mutable
    // because the row's port is written into the copy before the widget is made, which is how
    // client_entry_set learns the port.
    for (cfg_cell* c : {&master, &compress})
        c->make = [page, form, c = *c](const cfg_row& r) mutable -> cfg_made {
            c.param1 = r.port;
            return cfg_cell_widget(page, form, c, r.index);
        };
    // The name belongs to the port and not to the list entry, hence by_port: the two numbers
    // differ as soon as an earlier port takes no client.
    cfg_cell name = setting(slot, 19, 0);
    name.header = "cfg_lan_port_name";
    name.size = name.max_length = 20;
    name.by_port = true;
    name.index = CFG_ROW_INDEX;
    name.disabled = !on;
    cfg_cell active = client_entry("text_active", 2);
    active.kind = CFG_CELL_CHECK;
    // The plain entry setter is put back here, since this read-only cell gets no port in param1
    // for client_entry_set to use.
    active.set = lan_acc_entry_set;
    active.disabled = true;
    // The text is a printf format and must take exactly one int. Ports count from 0 internally and
    // from 1 on the page, so port 0 shows as 1.
    cfg_cell port{.header = "", .make = [form](const cfg_row& r) -> cfg_made {
                      char label[96];
                      std::snprintf(label, sizeof label, pbx_text("cfg_lan_port_nr"), r.port + 1);
                      return visual_label_new(form, "text@white-space: nowrap", label, false);
                  }};
    const std::string table_name = "sub_pbx_" + std::to_string(slot);
    visual_object* table = cfg_table_add(page, form,
                                         {.name = table_name.c_str(),
                                          .repeat = {},
                                          .cells = {port, name, master, compress, active},
                                          .rows = rows,
                                          .width = -1});
    visual_container_add(all, table);
    return all;
}

}  // namespace

static int page_network_iop_body(navigator_page* page, web_form* form, visual_container* content) {
    const cfg_pool* pool = cfg_page_pool(page);
    if (from_pbx(pool) && pbx_feature(pool, "update_nx720_cfg"))
        read_buttons(page, form, content);
    visual_table* table = visual_table_new(form, nullptr, page->name.c_str(), 0);
    if (!table)
        return 0;
    visual_table_set_width(table, -100);
    table->no_header = 1;
    // No slot has the number -1, so the first module shown gets its caption; slot_caption_rows
    // gets the variable by reference to keep it up to date.
    int previous = -1;
    for (int r = 0, rows = pbx_hw_slot_count(pool); r < rows; ++r) {
        // 255 stands for a position without a slot and must be skipped before the number is used
        // to form a module number.
        const int slot = pbx_info_slot_at(pool, r);
        if (slot == 255)
            continue;
        const int code = module_code(pool, slot);
        // Port kind 3 brings the access tab and kind 2 the client tab; a module with neither is
        // left out.
        const bool access = pbx_info_slot_port_count(pool, slot, 3) > 0,
                   client = pbx_info_slot_port_count(pool, slot, 2) > 0;
        if ((code != 176 && code != 2736) || (!access && !client))
            continue;
        // A tab for the access lists and one for the clients, each a
        // column of the one row; the tabs are shown in print too.
        std::vector<cfg_tab> tab_list;
        // Each cell's tab number must match the number in tab_list. The numbers are fixed, so a
        // module with clients only has just tab 1, and the default has to be 1 then.
        std::vector<cfg_cell> parts;
        if (access) {
            tab_list.push_back({"cfg_og_lan_access", 0});
            parts.push_back({.header = "", .tab = 0, .make = [page, form, slot](const cfg_row&) -> cfg_made {
                                 return access_tab(page, form, slot);
                             }});
        }
        if (client) {
            tab_list.push_back({"cfg_og_lan_sub_pbx", 1});
            parts.push_back({.header = "", .tab = 1, .make = [page, form, slot](const cfg_row&) -> cfg_made {
                                 return sub_pbx_tab(page, form, slot);
                             }});
        }
        // Both names carry the slot to keep the modules' tabs apart: slot 2 gives lan_options_2
        // and vtcg_lan_options_2. The second is built from the first, so their order matters.
        const std::string name = "lan_options_" + std::to_string(slot), variable = "vtcg_" + name;
        visual_object* tabs = cfg_table_add(page, form,
                                            {.name = name.c_str(),
                                             .repeat = {},
                                             .cells = parts,
                                             .tabs = tab_list,
                                             .tab_variable = variable.c_str(),
                                             .tab_default = access ? 0 : 1,
                                             .no_header = true,
                                             .width = -1,
                                             .tabs_in_print = true});
        slot_caption_rows(page, form, table, slot, previous, tabs);
    }
    visual_container_add(content, table);
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}

constinit const cfg_page_hooks page_network_iop{.body = page_network_iop_body,
                                                .title = "page_profi_network_iop",
                                                .info = "info_profi_network_iop",
                                                .before_apply = page_hook_rebuild_ext_map,
                                                .available = page_network_iop_available};
