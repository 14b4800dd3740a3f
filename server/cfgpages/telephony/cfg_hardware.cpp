// The slots table is declared; a module's options (one column per bus or
// port, made in a loop that adds each header with its cell) stay built by
// hand.
#include "server/cfgpages/telephony/cfg_hardware.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "server/cfgpages/cfg_page_body.h"
#include "server/cfgpages/cfg_page_frame.h"
#include "server/cfgpages/pbx_profi_pages.h"
#include "server/core/safe_string.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_defaults.h"
#include "server/pbxmodel/pbx_hw_access.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_models.h"
#include "server/pbxmodel/pbx_phone_ports.h"
#include "server/pbxmodel/pbx_port_modes.h"
#include "server/pbxmodel/pbx_slot_swap.h"
#include "server/pbxmodel/pbx_slots.h"
#include "server/pbxmodel/pbx_text.h"
#include "server/pbxmodel/pbx_texts.h"
#include "server/webui/button.h"
#include "server/webui/combo.h"
#include "server/webui/vtable.h"
#include "server/webui/web_form.h"

using namespace nv;

namespace {

// Tested against the slot flags when the module select is built. A slot with this bit keeps its
// select off even while the page can be edited.
constexpr int slot_locked = 0x80;
// A slot holding this code gets a fixed text in the type column instead of a module select.
constexpr int module_invalid = 167;

// Gives the slot back when it lies in 0 to count - 1, otherwise -1. Binding rows and the slot
// number held as text in the navigator both pass through here before they index the slot table.
int slot_index(const cfg_pool* pool, int slot) { return slot >= 0 && slot < pbx_hw_slot_count(pool) ? slot : -1; }

// Pools whose module layout a post changed: only they are derived anew
// after the post (the derivation writes every derived table back, which
// would mark an unchanged pool for sending).  The agent thread handles one
// request at a time.
std::set<const cfg_pool*>& changed_layouts() {
    // The pointers serve only as keys and are never followed through this set. A pool stays in it
    // until page_profi_hardware_apply_after takes it out.
    static std::set<const cfg_pool*> pools;
    return pools;
}

// Returns 1 so that a setter can mark the pool and report its change in one statement. Marking a
// pool twice is harmless, since a set keeps one entry.
int layout_changed(const cfg_pool* pool) {
    changed_layouts().insert(pool);
    return 1;
}

}  // namespace

// The row is the slot and the field picks the value: 1 module code, 2 one bit of the option byte
// (entry 0 to 7), 3 the whole option byte, 4 the mode of port entry. Returns 1 for a change and 0
// for an equal or refused value. Fields 1 to 3 mark the layout for the rebuild after the post,
// field 4 only asks for a restart.
int cfg_slot_set(cfg_line_binding* b, const void* value, size_t) {
    if (!b || !b->pool || !value)
        return 0;
    pbx_info_block* info = pbx_info_edit(b->pool);
    const int s = slot_index(b->pool, b->row);
    if (!info || s < 0)
        return 0;
    const int v = *static_cast<const int*>(value);
    // A reference into the slot table, so the assignments below write straight to the pool's
    // information block.
    uint8_t& option = info->slot_table.slot_variant[s];
    switch (b->field) {
    case 1:
        // An unchanged code must stop here: going on would clear the option byte and mark the
        // layout although nothing was changed. The upper limit keeps the cast to 16 bits from
        // cutting the code.
        if (v == info->slot_table.codes[s] || v < 0 || v > 0xFFFF)
            return 0;
        info->slot_table.codes[s] = static_cast<uint16_t>(v);
        pbx_set_slot_module(b->pool, s, static_cast<uint16_t>(v));
        // The option bits belong to the module that was in the slot, so a new module starts with
        // all of them at 0.
        option = 0;
        return layout_changed(b->pool);
    case 2: {
        if (b->entry < 0 || b->entry > 7)
            return 0;
        // Any nonzero value sets the bit. With option 0x05, entry 1 and value 1 the result is
        // 0x07; with entry 2 and value 0 it is 0x01. The other bits stay as they are.
        const uint8_t next = static_cast<uint8_t>(v ? option | (1u << b->entry) : option & ~(1u << b->entry));
        if (next == option)
            return 0;
        option = next;
        return layout_changed(b->pool);
    }
    case 3:
        if (v == option)
            return 0;
        option = static_cast<uint8_t>(v);
        return layout_changed(b->pool);
    case 4:
        // A port mode leaves the module layout alone, so the pool is not put into
        // changed_layouts() and no tables are derived again for it.
        if (!pbx_info_set_port_mode(b->pool, s, b->entry, v))
            return 0;
        b->pool->restart_needed = 1;
        return 1;
    default: return 0;
    }
}

// The counterpart of cfg_slot_set with the same field numbers. Without a binding, an information
// block or a valid slot, and for an unknown field, the output is left untouched, so a caller
// should set a start value.
void cfg_slot_get(cfg_line_binding* b, void* out, size_t) {
    const pbx_info_block* info = b ? pbx_info_get(b->pool) : nullptr;
    const int s = info ? slot_index(b->pool, b->row) : -1;
    if (s < 0 || !out)
        return;
    int& v = *static_cast<int*>(out);
    switch (b->field) {
    case 1: v = info->slot_table.codes[s]; break;
    // An option byte of 0x06 gives 1 for entries 1 and 2 and 0 for the others. An entry outside 0
    // to 7 reads as 0, which also keeps the shift in range.
    case 2: v = b->entry >= 0 && b->entry < 8 ? (info->slot_table.slot_variant[s] >> b->entry) & 1 : 0; break;
    case 3: v = info->slot_table.slot_variant[s]; break;
    case 4: v = pbx_info_port_mode(b->pool, s, b->entry); break;
    default: break;
    }
}

namespace {

// Connects a widget to cfg_slot_set and cfg_slot_get. The line binding travels as the user pointer
// and is released through free_fn. If it cannot be made, the empty widget binding is returned.
widget_binding bind_slot(cfg_pool* pool, int slot, int sub, int field) {
    widget_binding w;
    cfg_line_binding* b = cfg_line_binding_new(pool, slot, sub, field);
    if (!b)
        return w;
    w.free_fn = cfg_binding_free_cb;
    // The result of cfg_slot_set is not passed on here. A change of layout is remembered by
    // changed_layouts(), a change of port mode by restart_needed.
    w.store = [](void* user, const void* value, int size) {
        cfg_slot_set(static_cast<cfg_line_binding*>(user), value, static_cast<size_t>(size));
    };
    w.load = [](void* user, void* out, int size) {
        cfg_slot_get(static_cast<cfg_line_binding*>(user), out, static_cast<size_t>(size));
    };
    w.name = [](void* user) { return cfg_line_binding_name(static_cast<cfg_line_binding*>(user)); };
    w.user = b;
    return w;
}

// Small numbers travel in the data pointers of option lists and buttons. The step through intptr_t
// matches the pointer's width, and the pointer is never followed.
int data_int(void* data) { return static_cast<int>(reinterpret_cast<intptr_t>(data)); }
void* int_data(int v) { return reinterpret_cast<void*>(static_cast<intptr_t>(v)); }

struct keyed_entry {
    const char* key;
    int value;
};

// Serves two kinds of call. With ITEM_LOOKUP it only labels the value already in the item, and an
// unknown value keeps its label. Otherwise each call delivers the next entry, and 0 ends the list.
int keyed_enum(visual_item* item, const keyed_entry* entries, int count) {
    if (item->counter == ITEM_LOOKUP) {
        for (int i = 0; i < count; ++i)
            if (entries[i].value == item->value)
                visual_item_set_label(item, pbx_text(entries[i].key));
        return 1;
    }
    // The counter is raised before use: -1 on entry gives entry 0, and with two entries a counter
    // of 1 gives 2 and ends the list.
    const int k = ++item->counter;
    if (k >= count)
        return 0;
    item->value = entries[k].value;
    visual_item_set_label(item, pbx_text(entries[k].key));
    return 1;
}

// Builds the text key from four lower-case hex digits: code 34 gives "module_val_0x0022". The mask
// holds the number to four digits, so the key fits the buffer.
void module_label(visual_item* item, int code) {
    char key[32];
    std::snprintf(key, sizeof key, "module_val_0x%.4x", code & 0xFFFF);
    visual_item_set_label(item, pbx_text(key));
}

}  // namespace

// Offers the modules for the slot number passed in data. A lookup needs only the code, so it also
// labels a module that is not in this slot's list.
int optlist_slot_module(visual_item* item, void* data, void* binding) {
    const cfg_pool* pool = cfg_binding_pool(binding);
    const int slot = data_int(data);
    if (item->counter == ITEM_LOOKUP) {
        module_label(item, item->value);
        return 1;
    }
    const uint16_t* list = pbx_info_slot_module_list(pool, slot);
    if (!list)
        return 0;
    // The lists hold at most 14 codes and their end mark.
    const int k = ++item->counter;
    // This limit keeps the scan below within the 15 places of a list.
    if (k < 0 || k >= 15)
        return 0;
    // No state but the counter is kept between calls, so each call looks for the end mark from the
    // start. Testing list[k] alone would let a position beyond the mark through.
    for (int i = 0; i <= k; ++i)
        if (list[i] == PBX_MODULE_LIST_END)
            return 0;
    item->value = list[k];
    module_label(item, list[k]);
    // A module that does not fit is hidden rather than skipped, because each call must deliver one
    // position and returning 0 would cut off the codes after it.
    if (!pbx_module_allowed(pool, slot, list[k]))
        item->kind = ITEM_HIDDEN;
    return 1;
}

// The values are those of one option bit as cfg_slot_set stores it in field 2: a set bit makes the
// bus internal.
int optlist_s0_bus_direction(visual_item* item, void*, void*) {
    static const keyed_entry entries[] = {{"cfg_s0_external", 0}, {"cfg_s0_internal", 1}};
    return keyed_enum(item, entries, 2);
}

// The value is a mask of four bits, a set bit meaning internal. The modes offered fill it from bit
// 0 upwards, so the internal ones always come before the external ones. It is stored as the whole
// option byte.
int optlist_lan_mode(visual_item* item, void*, void*) {
    static const int modes[] = {0, 1, 3, 7, 15};
    auto label = [&](int mode) {
        std::string text;
        // Shift and mask bind tighter than the conditional, so each pass tests one bit. Mode 3
        // gives the internal text twice and then the external text twice, separated by blanks.
        for (int bit = 0; bit < 4; ++bit)
            text += std::string(bit ? " " : "") + pbx_text(mode >> bit & 1 ? "text_internal" : "text_external");
        visual_item_set_label(item, text.c_str());
    };
    // The label is built from the bits and not from the table, so a stored value outside the five
    // modes, such as 5, is still described correctly.
    if (item->counter == ITEM_LOOKUP) {
        label(item->value);
        return 1;
    }
    const int k = ++item->counter;
    if (k >= 5)
        return 0;
    item->value = modes[k];
    label(modes[k]);
    return 1;
}

// Thirteen positions of which only 2, 3, 7 and 12 are shown; a marked mode
// cannot be chosen for the port: 7 only from the last port back, 12, 3
// and 2 only behind ports that allow them.
int optlist_lan_module_mode(visual_item* item, void* data, void* binding) {
    const cfg_pool* pool = cfg_binding_pool(binding);
    // The slot lies above the low eight bits and the port in them: 0x203 is slot 2, port 3.
    const int slot = data_int(data) >> 8, p = data_int(data) & 0xff;
    auto label = [&](int v) {
        char key[48];
        std::snprintf(key, sizeof key, "cfg_lan_module_mode_val_0x%.2x", v & 0xff);
        visual_item_set_label(item, pbx_text(key));
    };
    if (item->counter == ITEM_LOOKUP) {
        label(item->value);
        return 1;
    }
    const int k = ++item->counter;
    if (k > 12)
        return 0;
    // Position and mode are the same number here, which is why the positions in between are
    // delivered as hidden items. Mode 12 also needs the feature "sip_internal".
    item->value = k;
    if ((k != 2 && k != 3 && k != 7 && k != 12) || (k == 12 && !pbx_feature(pool, "sip_internal"))) {
        item->kind = ITEM_HIDDEN;
        return 1;
    }
    label(k);
    // The first port has no port before it. The -1 matches no mode, and the rules below let port 0
    // through by their p > 0 test.
    const int before = p > 0 ? pbx_info_port_mode(pool, slot, p - 1) : -1;
    bool marked = false;
    // Ports in mode 7 must form one run that ends at port 3. With the modes 2, 3, 0, 7, port 2 may
    // take 7 because port 3 has it, but port 1 may not.
    if (k == 7)
        marked = !(p == 3 || pbx_info_port_mode(pool, slot, p + 1) == 7);
    else if (k == 12)
        marked = p > 0 && before != 2 && before != 3 && before != 12;
    else if (k == 3)
        marked = p > 0 && before != 3;
    else if (k == 2)
        marked = p > 0 && before != 2 && before != 3;
    // Together the three rules for the other modes give the order 3, then 2, then 12 from the
    // first port on, each repeatable. The modes 3, 2, 12, 7 are therefore free of marks, while 3
    // behind a port with 2 is marked.
    item->flag = marked ? 1 : 0;
    return 1;
}

int optlist_vio_controller(visual_item* item, void*, void*) {
    struct entry {
        const char* text;
        int value;
    };
    static const entry entries[] = {{"-", 0},
                                    {"Olvek Guard-Unit (GU)", 1},
                                    {"Olvek Wireless-Guard-Unit (WGU)", 3},
                                    {"Olvek Wireless-Guard-Unit (WGU) + EIB/LON", 7},
                                    {"Olvek EIB Home-Node", 4}};
    if (item->counter == ITEM_LOOKUP) {
        for (const entry& e : entries)
            if (e.value == item->value)
                visual_item_set_label(item, e.text);
        return 1;
    }
    const int k = ++item->counter;
    if (k >= 5)
        return 0;
    const entry& e = entries[k];
    item->value = e.value;
    visual_item_set_label(item, e.text);
    const bool test = pbx_variant().test_mode != 0;
    // Value 4 is always hidden, 1 and 7 unless test mode is on, so normally 0 and 3 are offered.
    // The labels are set before this, and a lookup finds the hidden values too.
    if (e.value == 4 || ((e.value == 1 || e.value == 7) && !test))
        item->kind = ITEM_HIDDEN;
    return 1;
}

// Turns the stored mode into the 0 or 1 of the select. With param1 9, a byte of 9 gives 1, while 0
// and 10 both give 0.
void cfg_analogue_mode_get(cfg_binding_sub* b, void* out, size_t) {
    if (b && out)
        *static_cast<int*>(out) = pbx_hw_byte(b->pool, 10, 2, b->index) == b->param1 ? 1 : 0;
}

// 1 stores param1 and anything else stores 0, apart from the ports guarded below. Returns 1 only
// when a byte was really written.
int cfg_analogue_mode_set(cfg_binding_sub* b, const void* value, size_t) {
    if (!b || !b->pool || !value)
        return 0;
    const int now = pbx_hw_byte(b->pool, 10, 2, b->index);
    const bool on = *static_cast<const int*>(value) == 1;
    // The getter shows 0 for every mode other than param1, so a posted 0 need not mean that the
    // port was in this mode. At the port numbered by "tfe_voice_port" a byte of 4 is kept and a
    // byte of 9 is cleared; at that of "moh_port" a byte of 9 is kept as well.
    if (!on) {
        if (b->index == pbx_count(b->pool, "tfe_voice_port") && now < 9)
            return 0;
        if (b->index == pbx_count(b->pool, "moh_port") && now <= 9)
            return 0;
    }
    const int next = on ? b->param1 : 0;
    // An equal value and a failed write both end here, before the restart is asked for.
    if (next == now || !cfgp_set_byte(b->pool, 10, 2, b->index, static_cast<uint8_t>(next), 0))
        return 0;
    b->pool->restart_needed = 1;
    return 1;
}

// The data holds the page number above the low eight bits and the port count in them: 9 << 8 | 2
// takes the first text and any other count on page 9 the second. The count is not used for other
// page numbers. The table is not static because its second key depends on the data.
int optlist_analogue_mode(visual_item* item, void* data, void*) {
    const int page_number = data_int(data) >> 8, ports = data_int(data) & 0xff;
    const char* mode = page_number == 9 ? (ports == 2 ? "cfg_analogue_mode_tfe_2" : "cfg_analogue_mode_tfe_4")
                                        : "cfg_analogue_mode_moh";
    const keyed_entry entries[] = {{"cfg_analogue_mode_analogue", 0}, {mode, 1}};
    return keyed_enum(item, entries, 2);
}

// ---------------------------------------------------------------------------
// Hooks and buttons

void page_profi_hardware_prepare(navigator_page* page) {
    // Runs before the body, which asks for features when it decides what to show. A pool that is
    // not loaded is left alone.
    if (cfg_pool* pool = cfg_page_pool(page); pool && pool->loaded)
        pbx_info_derive_module_features(pool);
}

void page_profi_hardware_apply_after(navigator_page* page) {
    cfg_pool* pool = cfg_page_pool(page);
    // The erase both tests and removes the mark, so one change leads to one rebuild. It comes
    // before the loaded test, so the mark of a pool that is not loaded is dropped too.
    if (!pool || !changed_layouts().erase(pool) || !pool->loaded)
        return;
    // The order matters: the option bytes are applied first, then the hardware is rebuilt and the
    // tables and defaults follow it. The module features are derived from that result, and the
    // page titles are updated last.
    pbx_info_apply_slot_variants(pool);
    pbx_info_rebuild_hardware(pool);
    pbx_info_sync_pool_tables(pool);
    pbx_set_defaults(pool, 1, 0, 0);
    pbx_info_derive_module_features(pool);
    cfg_page_titles_update(page->nav, pool);
}

// A swap takes two clicks, with the first slot held in the navigator variable "swap_src". A click
// on slot 2 stores "2" and returns 0; a click on slot 5 then swaps both and returns 1. A second
// click on slot 2 only cancels.
int slot_swap_value(cfg_pool* pool, navigator* nav, int slot) {
    const std::string held = navigator_var(nav, "swap_src");
    if (held.empty()) {
        navigator_set_var(nav, "swap_src", std::to_string(slot));
        return 0;
    }
    // Cleared before the checks, so a second click that is refused also ends the selection instead
    // of leaving a slot held.
    navigator_set_var(nav, "swap_src", "");
    const int t = std::atoi(held.c_str());
    const pbx_info_block* info = pbx_info_get(pool);
    // The held text may name a slot that no longer exists in this pool, so it is checked like the
    // clicked one before either indexes the table.
    if (!info || slot_index(pool, t) < 0 || slot_index(pool, slot) < 0 || t == slot)
        return 0;
    // The modules must fit each other's slot both ways.
    if (!pbx_module_allowed(pool, slot, info->slot_table.codes[t]) ||
        !pbx_module_allowed(pool, t, info->slot_table.codes[slot]))
        return 0;
    // The option bytes are applied while the modules are still in their old slots, and the
    // features are derived once they have moved. The full rebuild is left to the after-apply hook,
    // for which the pool is marked below.
    pbx_info_apply_slot_variants(pool);
    pbx_swap_slots(pool, t, slot);
    pbx_info_derive_module_features(pool);
    return layout_changed(pool);
}

namespace {

// A pool that does not come from a PBX can always be edited. One from a PBX needs "hw_edit" to be
// exactly "1", so an unset variable means locked. The pool must not be null, which both callers
// test first.
bool editing(const cfg_pool* pool, const navigator* nav) {
    return pool->origin_kind != ORIGIN_PBX || navigator_var(nav, "hw_edit") == "1";
}

void edit_toggle(navigator* nav, void*) {
    navigator_set_var(nav, "hw_edit", navigator_var(nav, "hw_edit") == "1" ? "0" : "1");
}

void swap_click(navigator* nav, void* user) {
    cfg_pool* pool = cfg_nav_pool(nav);
    // The edit state and the feature are tested again at the click and not only when the button is
    // built, so that a locked page swaps nothing.
    if (pool && editing(pool, nav) && pbx_feature(pool, "can_swap_modules"))
        slot_swap_value(pool, nav, data_int(user));
}

// Made once per page body and handed to all the builders below. The pool may be null, in which
// case edit is false.
struct hw_context {
    navigator_page* page;
    web_form* form;
    cfg_pool* pool;
    bool edit;
};

// One select for bit k of the slot's option byte. When it may not be changed it is still shown,
// switched off, so that the direction can be read.
visual_object* bus_switch(const hw_context& c, int slot, int k, bool enabled) {
    visual_combo* w = visual_combolist_new(c.form, nullptr, bind_slot(c.pool, slot, k, 2), optlist_s0_bus_direction,
                                           nullptr, 2, -1, "bingosel", "bingounsel");
    if (w && !(enabled && c.edit))
        visual_set_enabled(w, false);
    return w;
}

// S0 bus options: one column per bus; a cell is a direction switch k, or a
// fixed text (-1 external, -2 internal).
visual_object* bus_table(const hw_context& c, int slot, int first_bus, std::initializer_list<int> cells,
                         int disabled_switch = -1) {
    // The heading numbers count up from first_bus, while the switches take their bit from the cell
    // value. With first_bus 1 and the cells -1, 0, bus 1 is a fixed text and bus 2 is switched by
    // bit 0.
    visual_table* t = visual_table_new(c.form, nullptr, ("hw_bus_" + std::to_string(slot)).c_str(), 0);
    visual_table_set_width(t, -100);
    int n = first_bus;
    for (size_t i = 0; i < cells.size(); ++i) {
        char text[64];
        // The translated text serves as the format, so each language must give it exactly one
        // integer conversion.
        std::snprintf(text, sizeof text, pbx_text("cfg_s0_bus_nr"), n++);
        visual_table_add_header_text(t, text, nullptr, 1, vtable_all_tabs);
    }
    vtable_row* row = visual_table_add_row(t, nullptr);
    for (int cell : cells) {
        if (cell == -1)
            visual_table_row_add_text(row, pbx_text("cfg_s0_unit_val_0x01"), nullptr);
        else if (cell == -2)
            visual_table_row_add_text(row, pbx_text("cfg_s0_unit_val_0x02"), nullptr);
        else
            visual_table_row_add_cell(row, bus_switch(c, slot, cell, cell != disabled_switch), nullptr, -1, 0, 1, 1);
    }
    return t;
}

visual_object* nav_button(const hw_context& c, const char* key, const char* target, int slot) {
    // The slot number keeps the names apart when several slots hold modules with such a button.
    const std::string name = "hw_nav_" + std::to_string(slot);
    return visual_button_new(
        c.form, {.class_style = "pushbtn", .kind = 1, .text = pbx_text(key), .name = name.c_str(), .target = target});
}

// Analogue mode selects: one column per (header number, port, page number,
// port count).
struct mode_cell {
    // The number appears only in the heading and the port is the one stored to. The page number is
    // the mode written when switched on, and ports only chooses the option text.
    int number, port, page_number, ports;
    bool enabled = true;
};

visual_object* mode_table(const hw_context& c, int slot, std::initializer_list<mode_cell> cells) {
    visual_table* t = visual_table_new(c.form, nullptr, ("hw_ab_" + std::to_string(slot)).c_str(), 0);
    visual_table_set_width(t, -100);
    // The row is made first, so that each pass of the loop can add a heading and its cell together
    // and the two cannot get out of step.
    vtable_row* row = visual_table_add_row(t, nullptr);
    for (const mode_cell& m : cells) {
        char text[64];
        std::snprintf(text, sizeof text, pbx_text("cfg_ab_mode_nr"), m.number);
        visual_table_add_header_text(t, text, nullptr, 1, vtable_all_tabs);
        visual_combo* w = visual_combo_new(c.form, "listelement",
                                           cfg_bind_sub(cfg_binding_sub_new(c.pool, 10, 2, m.port, 0, m.page_number, 0),
                                                        cfg_analogue_mode_set, cfg_analogue_mode_get),
                                           optlist_analogue_mode, int_data(m.page_number << 8 | m.ports));
        // Only the cell's own flag switches the select off here; the edit state of the page plays
        // no part.
        if (w && !m.enabled)
            visual_set_enabled(w, false);
        visual_table_row_add_cell(row, w, nullptr, -1, 0, 1, 1);
    }
    return t;
}

// The second object may be null, and the box then holds just the first.
visual_object* both(const hw_context& c, visual_object* a, visual_object* b) {
    visual_container* box = visual_container_new(c.form, nullptr, nullptr);
    visual_container_add(box, a);
    if (b)
        visual_container_add(box, b);
    return box;
}

// The options of a module, and whether its module select is kept off.
visual_object* module_options(const hw_context& c, int slot, int code, bool& select_off) {
    // Reset first, so only the modules that keep their select off need to set it. The caller must
    // read it after this call, before it makes the select.
    select_off = false;
    switch (code) {
    case 34:
    case 35:
    case 52:
    case 53:
    case 130: return nav_button(c, "text_tfe_config", "profi_door_relay", slot);
    case 131: return nav_button(c, "text_alarm_config", "profi_door_relay", slot);
    // Both buses are fixed as internal, so this table has no switch and stores nothing.
    case 48: return bus_table(c, slot, 1, {-2, -2});
    case 81:
    case 161:
    // These modules have the same options as 50, but their module select stays off.
    case 165: select_off = true; [[fallthrough]];
    case 50: return bus_table(c, slot, 1, {-1, 0});
    case 59: {
        visual_table* t = visual_table_new(c.form, nullptr, ("hw_dect_" + std::to_string(slot)).c_str(), 0);
        visual_table_set_width(t, -100);
        visual_table_add_header_text(t, pbx_text("cfg_dect_antenna"), nullptr, 1, vtable_all_tabs);
        visual_table_add_header_text(t, pbx_text("cfg_dect_repeater"), nullptr, 1, vtable_all_tabs);
        vtable_row* row = visual_table_add_row(t, nullptr);
        // One checkbox for each heading, in the same order: entry 0 is the antenna, entry 1 the
        // repeater.
        for (int e : {0, 1})
            visual_table_row_add_cell(
                row, visual_checkbox_new(c.form, nullptr, cfg_bind(c.pool, 45, e, slot, CFG_T_BYTE), 1, 0), nullptr, -1,
                0, 1, 1);
        return t;
    }
    case 144:
    case 2768: return bus_table(c, slot, 1, {0, 1, 2, 3});
    case 2656: return bus_table(c, slot, 1, {0, 1});
    case 176: {
        visual_table* t = visual_table_new(c.form, nullptr, ("hw_lan_" + std::to_string(slot)).c_str(), 0);
        visual_table_set_width(t, -100);
        visual_table_add_header_text(t, pbx_text("cfg_lan_mode"), nullptr, 1, vtable_all_tabs);
        vtable_row* row = visual_table_add_row(t, nullptr);
        // Bound to the whole option byte (field 3), because one choice can change several bits at
        // once, such as going from 1 to 7.
        visual_combo* w =
            visual_combo_new(c.form, "listelement", bind_slot(c.pool, slot, 0, 3), optlist_lan_mode, nullptr);
        if (w && !c.edit)
            visual_set_enabled(w, false);
        visual_table_row_add_cell(row, w, nullptr, -1, 0, 1, 1);
        return t;
    }
    case 213:
    case 227:
    case 229: {
        select_off = true;
        visual_object* buses = bus_table(c, slot, 0, {-1, 0});
        const int tfe = pbx_count(c.pool, "tfe_voice_port"), moh = pbx_count(c.pool, "moh_port");
        // Without a voice port only the bus table is shown. The select stays off in either case.
        if (tfe == -1)
            return buses;
        // Code 229 moves only the heading numbers by 4 and code 227 only the ports. With counts 0
        // and 1, code 229 shows the numbers 5 and 6 for ports 2 and 3, and code 227 the numbers 1
        // and 2 for ports 6 and 7.
        const int o = code == 229 ? 4 : 0, b = code == 227 ? 4 : 0;
        return both(c, buses, mode_table(c, slot, {{tfe + o + 1, b + 2, 9, 4}, {moh + o + 1, b + 3, 10, 0}}));
    }
    case 2604: {
        const pbx_port_unit_record* u = pbx_info_find_port_unit(c.pool, slot, -1);
        if (!u)
            break;
        // The ports follow the slot's port unit: with first_port 8 the selects store to ports 8
        // and 9 under the headings 1 and 2. Without a unit the placeholder at the end is used.
        return mode_table(c, slot, {{1, u->first_port, 9, 2}, {2, u->first_port + 1, 9, 4}});
    }
    case 225: select_off = true; return bus_table(c, slot, 0, {-1, 0, -2, -2});
    case 2736: {
        visual_table* t = visual_table_new(c.form, nullptr, ("hw_lanmod_" + std::to_string(slot)).c_str(), 0);
        visual_table_set_width(t, -100);
        vtable_row* row = visual_table_add_row(t, nullptr);
        // Slot and port are packed into the data for optlist_lan_module_mode, which needs both to
        // compare the neighbouring ports.
        for (int p = 0; p < 4; ++p) {
            char text[64];
            std::snprintf(text, sizeof text, pbx_text("cfg_lan_module_mode"), p + 1);
            visual_table_add_header_text(t, text, nullptr, 1, vtable_all_tabs);
            visual_table_row_add_cell(
                row,
                visual_combolist_new(c.form, nullptr, bind_slot(c.pool, slot, p, 4), optlist_lan_module_mode,
                                     int_data(slot << 8 | p), 4, -1, "bingosel", "bingounsel"),
                nullptr, -1, 0, 1, 1);
        }
        return t;
    }
    // The switch for bit 0 is shown but can never be changed; the one for bit 1 follows the edit
    // state.
    case 60624: select_off = true; return bus_table(c, slot, 1, {0, 1}, 0);
    case 61056: select_off = true; [[fallthrough]];
    case 60720: return bus_table(c, slot, 1, {0, 1});
    case 61064: select_off = true; return bus_table(c, slot, 1, {0});
    // Bus 1 is fixed, yet the others keep their own bit, so bus n uses bit n - 1 and bit 0 has no
    // switch.
    case 61136: select_off = true; return bus_table(c, slot, 1, {-1, 1, 2, 3});
    case 60420:
    case 60421: {
        select_off = true;
        const int tfe = pbx_count(c.pool, "tfe_voice_port"), moh = pbx_count(c.pool, "moh_port");
        if (tfe == -1)
            break;
        const int b = code == 60421 ? 4 : 0;
        // Code 60421 stores to ports 6 and 7 instead of 2 and 3. The feature "tfe_voice_port_dip"
        // turns the second select into a mere display.
        return mode_table(
            c, slot, {{moh + 1, b + 2, 10, 0}, {tfe + 1, b + 3, 9, 4, !pbx_feature(c.pool, "tfe_voice_port_dip")}});
    }
    default: break;
    }
    // Reached by modules without options and by the cases that break out above, so the options
    // cell gets an object for these too.
    visual_label* pixel = visual_label_new(c.form, nullptr, "", false);
    if (pixel)
        visual_label_set_image(pixel, "/images/pixel.gif", 40, -1);
    return pixel;
}

}  // namespace

// Builds the lock bar, the global settings and the slot table in this order. What can be changed
// in the slot table depends on c.edit, which is settled once at the top.
static int page_profi_hardware_body(navigator_page* page, web_form* form, visual_container* content) {
    cfg_pool* pool = cfg_page_pool(page);
    const hw_context c{page, form, pool, pool && editing(pool, page->nav)};
    const bool print = form->print_mode != 0;
    if (!print && pool) {
        visual_container* box = visual_container_new(form, "separator@text-align:left", nullptr);
        // Only a pool from a PBX gets the lock button; for any other the edit state is fixed and a
        // text is enough.
        if (pool->origin_kind == ORIGIN_PBX) {
            if (!c.edit)
                visual_container_add(box, visual_label_new(form, "textb@display:block;padding:2px",
                                                           pbx_text("text_hardware_modify_pbx"), false));
            visual_container_add(box, visual_button_new(form, {.class_style = "pushbtn",
                                                               .kind = 1,
                                                               .text = pbx_text(c.edit ? "text_lock" : "text_unlock"),
                                                               .name = "hw_edit",
                                                               .click = edit_toggle}));
        } else {
            visual_container_add(box, visual_label_new(form, "textb@display:block;padding:2px",
                                                       pbx_text("text_hardware_modify_file"), false));
        }
        visual_container_add(content, box);
    }
    if (pbx_feature(pool, "vio") || pbx_feature(pool, "dect_station")) {
        visual_table* t = nullptr;
        visual_container* titled = visual_titled_table_new(nullptr, form, nullptr, pbx_text("cfg_global"), &t);
        // The row is built only while the stored controller value is nonzero.
        if (t && pbx_feature(pool, "vio") && pbx_hw_byte(pool, 71, 0, 0)) {
            vtable_row* r = visual_table_add_row(t, nullptr);
            visual_table_row_add_text(r, pbx_text("cfg_vio_enable"), "tabcell");
            visual_table_row_add_cell(r,
                                      visual_combo_new(form, "listelement", cfg_bind(pool, 71, 0, 0, CFG_T_BYTE),
                                                       optlist_vio_controller, nullptr),
                                      nullptr, -1, 0, 1, 1);
        }
        // The checkbox appears when the station is already switched on, or when the feature is not
        // marked as inofficial. A setting that is on can therefore always be seen and taken back.
        if (t && pbx_feature(pool, "dect_station") &&
            (pbx_hw_byte(pool, 0, 27, 0) || !pbx_feature(pool, "dect_station_inofficial"))) {
            vtable_row* r = visual_table_add_row(t, nullptr);
            visual_table_row_add_text(r, pbx_text("cfg_ds_enable"), "tabcell");
            visual_table_row_add_cell(r, visual_checkbox_new(form, nullptr, cfg_bind(pool, 0, 27, 0, CFG_T_BYTE), 1, 0),
                                      nullptr, -1, 0, 1, 1);
        }
        // Both conditions above can fail although a feature is present, and an empty titled table
        // is then left out.
        if (t && visual_table_row_count(t) > 0)
            visual_container_add(content, titled);
    }

    const pbx_info_block* info = pbx_info_get(pool);
    const std::string held = navigator_var(page->nav, "swap_src");
    // The shown slots; an empty row (flagged 1) between the boards.
    std::vector<cfg_row> rows;
    int previous_board = -1;
    // Without an information block no rows are made, so the cell functions below can use info
    // without testing it.
    for (int r = 0, n = pbx_hw_slot_count(pool); info && r < n; ++r) {
        // Turns the display row into a slot number, so the table follows the display order. 255
        // stands for no slot.
        const int s = pbx_info_slot_at(pool, r);
        if (s == 255 || !pbx_info_slot_row_shown(pool, r))
            continue;
        const int flags = pbx_info_slot_flags(pool, s);
        // Bits 0x60 tell the boards apart. Slots with 0x00, 0x00 and 0x20 get one empty row before
        // the third. The start value -1 keeps an empty row from coming first, and slots that are
        // not shown do not count.
        if (previous_board != -1 && (flags & 0x60) != previous_board)
            rows.push_back({.flags = 1});
        previous_board = flags & 0x60;
        rows.push_back({.index = s});
    }
    auto spacer = [](const cfg_row& r) { return r.flags != 0; };
    // A module's options are made before its module select, which they may
    // keep off.
    struct module_cells {
        visual_object* options;
        bool select_off;
    };
    // Keyed by slot and filled by the type column, from which the options column reads. The type
    // cell must therefore be made first; otherwise the lookup would add an entry with null
    // options.
    std::map<int, module_cells> made;
    // clang-format off
    const cfg_table_decl hardware{
        .name = "profi_hardware",
        .repeat = {},
        .cells = {
            {.header = "cfg_module_slot",
             .make = [&](const cfg_row& r) {
                 // An empty row carries no slot of its own, so it must not reach the slot texts
                 // below.
                 if (spacer(r))
                     return cfg_made::text_cell("");
                 safe_string slot_text(64, 64), role(64, 64);
                 pbx_text_slot(pool, r.index, slot_text);
                 pbx_text_slot_role(pool, r.index, role);
                 visual_container* slot_cell = visual_container_new(form, nullptr, nullptr);
                 visual_container_add(slot_cell, visual_label_new(form, "slotnr", slot_text.c_str(), false));
                 visual_container_add(slot_cell, visual_label_new(form, "slotnrdetail", role.c_str(), false));
                 return cfg_made::with_class(slot_cell, cfg_slot_row_class(pool, r.index));
             }},
            {.header = "cfg_module_type", .ends_row = spacer,
             .make = [&](const cfg_row& r) -> cfg_made {
                 const int s = r.index;
                 const int code = info->slot_table.codes[s];
                 module_cells& m = made[s];
                 // Must come before the select is made, since it also fills in select_off.
                 m.options = module_options(c, s, code, m.select_off);
                 if (code == module_invalid)
                     return cfg_made::text_cell(pbx_text("text_module_invalid"));
                 visual_combo* modules =
                     visual_combo_new(form, "listelement", bind_slot(pool, s, 0, 1), optlist_slot_module, int_data(s));
                 // Three things keep the select off: a locked page, a locked slot and the module's
                 // own options. The current module stays visible in each case.
                 if (modules && (!c.edit || (pbx_info_slot_flags(pool, s) & slot_locked) || m.select_off))
                     visual_set_enabled(modules, false);
                 return modules;
             }},
            {.header = "cfg_options", .make = [&](const cfg_row& r) { return made[r.index].options; }},
            {.header = "",
             .make = [&](const cfg_row& r) -> cfg_made {
                 const int s = r.index;
                 const int flags = pbx_info_slot_flags(pool, s);
                 // A null cell stays without a button. That is the case in print, on a locked
                 // page, without the swap feature and for slots with none of the low five flag
                 // bits.
                 if (print || !c.edit || !pbx_feature(pool, "can_swap_modules") || !(flags & 0x1f))
                     return nullptr;
                 const std::string name = "hw_swap_" + std::to_string(s);
                 if (held.empty())
                     return visual_button_new(form, {.class_style = "pushbtn", .kind = 1, .text = pbx_text("text_swap"),
                                                     .name = name.c_str(), .click = swap_click, .user = int_data(s)});
                 const int t = std::atoi(held.c_str());
                 // The same test in both directions as in slot_swap_value, so a button is offered
                 // only where the second click would succeed. For the held slot itself it asks
                 // whether the module fits its own slot, and the button then cancels.
                 if (slot_index(pool, t) < 0 || !pbx_module_allowed(pool, s, info->slot_table.codes[t]) ||
                     !pbx_module_allowed(pool, t, info->slot_table.codes[s]))
                     return nullptr;
                 return visual_button_new(form, {.class_style = "pushbtn", .kind = 1,
                                                 .text = pbx_text(s == t ? "text_cancel" : "text_swap_with"),
                                                 .image = s == t ? "images/key_tool_stop.gif" : "images/key_tool_exchange.gif",
                                                 .name = name.c_str(), .click = swap_click, .user = int_data(s)});
             }},
        },
        .rows = std::move(rows)};
    // clang-format on
    visual_object* table = cfg_table_add(page, form, hardware);
    visual_container_add(content, table);
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}

// The features are derived in prepare before the body reads them, and the rebuild waits until a
// post has been applied in full. With constinit the table is set up at compile time and does not
// depend on the order of static initialisation.
constinit const cfg_page_hooks page_profi_hardware{.body = page_profi_hardware_body,
                                                   .prepare = page_profi_hardware_prepare,
                                                   .after_apply = page_profi_hardware_apply_after};
