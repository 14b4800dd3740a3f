// A device's numbers table is declared; the slot table around it (caption
// rows between the devices' rows) and the device's option rows stay built
// by hand.
#include "server/cfgpages/telephony/cfg_ports_isdn.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "server/cfgpages/cfg_page_body.h"
#include "server/cfgpages/cfg_page_frame.h"
#include "server/cfgpages/pbx_profi_pages.h"
#include "server/cfgpages/telephony/cfg_ports.h"
#include "server/pbxmodel/pbx_hw_access.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_models.h"
#include "server/pbxmodel/pbx_port_modes.h"
#include "server/pbxmodel/pbx_slots.h"
#include "server/pbxmodel/pbx_texts.h"
#include "server/webui/button.h"
#include "server/webui/combo.h"
#include "server/webui/vtable.h"
#include "server/webui/web_form.h"

using namespace nv;

namespace {

// Looked up afresh on each store and load instead of being kept as a pointer. A record with slot
// 255 is unused and gives null, as does an index outside the device array.
const pbx_isdn_device_record* device_of(const cfg_pool* pool, int device) {
    const pbx_isdn_device_record* d =
        device >= 0 && device < PBX_ISDN_DEVICES ? pbx_info_isdn_device(pool, device) : nullptr;
    return d && d->slot != 255 ? d : nullptr;
}

// The four arrays run in parallel: one entry index picks a number and its three settings. The
// entry is not checked here, so callers must do it first; an unknown field gives null.
uint8_t* entry_byte(pbx_isdn_device_record& d, int entry, int field) {
    switch (field) {
    case 1: return &d.numbers[entry];
    case 2: return &d.setting2[entry];
    case 3: return &d.setting3[entry];
    case 4: return &d.setting4[entry];
    default: return nullptr;
    }
}

const uint8_t* entry_byte(const pbx_isdn_device_record& d, int entry, int field) {
    return entry_byte(const_cast<pbx_isdn_device_record&>(d), entry, field);  // only read
}

}  // namespace

// Changes one byte of the derived device record and returns 1 only when that byte changed. The
// value must point to an int, as the size is ignored.
int cfg_isdn_device_set(cfg_line_binding* b, const void* value, size_t) {
    pbx_isdn_device_record* d =
        b && b->pool && value ? pbx_info_writable(b->pool, device_of(b->pool, b->row)) : nullptr;
    if (!d || b->entry < 0 || b->entry >= PBX_ISDN_ENTRIES)
        return 0;
    uint8_t* target = entry_byte(*d, b->entry, b->field);
    const int v = *static_cast<const int*>(value);
    // Comparison and store both use the low byte only: 261 (0x105) counts as 5 and changes nothing
    // where 5 already stands.
    if (!target || *target == static_cast<uint8_t>(v))
        return 0;
    *target = static_cast<uint8_t>(v);
    return 1;
}

// Leaves out untouched when the device, entry or field does not exist, so the caller needs a
// default in place. Otherwise it writes a whole int, not a byte.
void cfg_isdn_device_get(cfg_line_binding* b, void* out, size_t) {
    const pbx_isdn_device_record* d = b && out ? device_of(b->pool, b->row) : nullptr;
    if (!d || b->entry < 0 || b->entry >= PBX_ISDN_ENTRIES)
        return;
    if (const uint8_t* v = entry_byte(*d, b->entry, b->field))
        *static_cast<int*>(out) = *v;
}

int page_profi_isdn_devices_available(navigator_page* page) {
    return pbx_count(cfg_page_pool(page), "#s0_int") > 0 ? 1 : 0;
}

void page_profi_isdn_devices_prepare(navigator_page* page) {
    // The S0 ports are built first; the device records refer to them by s0_index, which the body
    // follows to reach a device's port.
    if (cfg_pool* pool = cfg_page_pool(page); pool && pool->loaded) {
        pbx_info_build_s0_ports(pool);
        pbx_info_build_isdn_devices(pool);
    }
}

void page_profi_isdn_devices_apply_before(navigator_page* page) {
    if (cfg_pool* pool = cfg_page_pool(page); pool && pool->loaded) {
        // The device bindings change only the derived records, so this call has to store them; the
        // extension map is rebuilt after it, not before.
        pbx_info_store_isdn_numbers(pool);
        page_hook_rebuild_ext_map(page);
    }
}

namespace {

// The device index travels as the binding's row. The lambdas capture nothing and find all their
// state in user, which the widget releases through free_fn. Without a line binding the result is
// an empty widget binding.
widget_binding bind_device(cfg_pool* pool, int device, int entry, int field) {
    widget_binding w;
    cfg_line_binding* b = cfg_line_binding_new(pool, device, entry, field);
    if (!b)
        return w;
    w.free_fn = cfg_binding_free_cb;
    w.store = [](void* user, const void* value, int size) {
        cfg_isdn_device_set(static_cast<cfg_line_binding*>(user), value, static_cast<size_t>(size));
    };
    w.load = [](void* user, void* out, int size) {
        cfg_isdn_device_get(static_cast<cfg_line_binding*>(user), out, static_cast<size_t>(size));
    };
    w.name = [](void* user) { return cfg_line_binding_name(static_cast<cfg_line_binding*>(user)); };
    w.user = b;
    return w;
}

// Hands out one of two static records, so the pointer stays valid and nobody frees it. Callers
// with the same prefix share a record and last is overwritten on each call, so one prefix must
// keep to one limit. A prefix other than the device's gets the bus record.
text_range_data* texts_of(const char* prefix, int last) {
    static text_range_data device{"cfg_isdn_dev_type_val", 0, 2, nullptr, nullptr};
    static text_range_data bus{"cfg_bus_type_val", 0, 1, nullptr, nullptr};
    text_range_data* d = std::string(prefix) == device.prefix ? &device : &bus;
    d->last = last;
    d->texts = pbx_text_table();
    return d;
}

}  // namespace

static int page_profi_isdn_devices_body(navigator_page* page, web_form* form, visual_container* content) {
    cfg_pool* pool = cfg_page_pool(page);
    const bool print = form->print_mode != 0;
    const bool simple = pbx_feature(pool, "simple_pbx") != 0;
    const bool costs = pbx_feature(pool, "costs") != 0;
    const bool editable = !print && !simple;
    // Capped so that no entry index runs past the arrays of a device record, whatever count the
    // model gives.
    const int entries = std::min(pbx_count(pool, "#int_s0_extn"), PBX_ISDN_ENTRIES);
    // Counted once for the whole page: with one number left, each device that has an empty entry
    // within the limit offers it.
    const int free_numbers = pbx_info_free_isdn_numbers(pool);
    visual_table* table = visual_table_new(form, nullptr, "profi_isdn_devices", 0);
    visual_table_set_width(table, -100);
    table->no_header = 1;
    const pbx_info_block* info = pbx_info_get(pool);
    int shown = 0, previous_slot = -1;
    // The slots set the order of the rows, and within a slot the devices follow in record order.
    // The device list is scanned again for each slot, so it need not be sorted by slot.
    for (int r = 0, rows = pbx_hw_slot_count(pool); info && r < rows; ++r) {
        const int slot = pbx_info_slot_at(pool, r);
        if (slot == 255)
            continue;
        for (int k = 0; k < PBX_ISDN_DEVICES; ++k) {
            const pbx_isdn_device_record& d = info->isdn_devices[k];
            // The first record with slot 255 ends the list, whereas one of another slot is only
            // passed over.
            if (d.slot == 255)
                break;
            if (d.slot != slot)
                continue;
            const pbx_s0_port_record* port = pbx_info_s0_port(pool, d.s0_index);
            // Held in a constant because previous_slot is updated before the device table is
            // declared, which needs the answer again: two devices in one slot give one caption and
            // one header row.
            const bool new_slot = slot != previous_slot;
            if (new_slot) {
                vtable_row* caption = visual_table_add_row(table, nullptr);
                visual_table_row_add_cell(caption, cfg_slot_header_add(page, form, nullptr, slot), nullptr, -1, 0, 2,
                                          1);
            }
            previous_slot = slot;
            vtable_row* row = visual_table_add_row(table, nullptr);
            char key[64];
            // The low flag byte picks the unit's text and is padded to two digits: flags 5 ask for
            // cfg_s0_unit_val_0x05, a device without a port record for the text ending in 0x00.
            std::snprintf(key, sizeof key, "cfg_s0_unit_val_0x%.2x", port ? port->flags & 0xff : 0);
            visual_container* caption = visual_container_new(form, nullptr, nullptr);
            visual_container_add(
                caption, cfg_unit_header_add(page, form, nullptr, d.position2 == 255 ? -1 : d.position2, nullptr,
                                             pbx_text(key)));
            if (port && (port->flags & 0x20))
                for (int element : {16, 17})
                    if (visual_object* groups = lan_group_list_add(form, nullptr, pool, element, slot, d.position))
                        visual_container_add(caption, groups);
            visual_table_row_add_cell(row, caption, nullptr, -1, 0, 1, 1);
            visual_container* cell = visual_container_new(form, nullptr, nullptr);
            // The device's numbers, and one free entry to add a number
            // with while the page is edited and a number is free (flagged 1).
            const int fixed = pbx_info_slot_extension(pool, slot);
            int filled = 0;
            std::vector<cfg_row> numbers;
            // The first zero ends the list. Numbers 21, 22, 0 on an editable page with a number
            // free make rows 0, 1 and 2, the last flagged 1, and filled is 2; on a printed page
            // the rows stop after 22.
            for (int l = 0; l < entries; ++l) {
                const bool free_entry = d.numbers[l] == 0;
                if (free_entry && !(editable && free_numbers > 0))
                    break;
                ++shown;
                filled += !free_entry;
                const bool is_fixed = !free_entry && fixed > 0 && d.numbers[l] == fixed;
                numbers.push_back({.index = l, .flags = (free_entry ? 1u : 0u) | (is_fixed ? 2u : 0u)});
                if (free_entry)
                    break;
            }
            // A free or the slot's fixed number has no settings.
            auto settings = [](const cfg_row& r) { return r.flags == 0; };
            // Builds the cell maker of one check box field. It copies k and field but holds
            // settings and the other locals by reference, so the makers must run before this pass
            // of the loop ends.
            auto device_check = [&, k](int field) {
                return [&, k, field](const cfg_row& r) -> cfg_made {
                    if (!settings(r))
                        return cfg_made::text_cell("");
                    return visual_checkbox_new(form, nullptr, bind_device(pool, k, r.index, field), 1, 0);
                };
            };
            const std::string name = "isdn_" + std::to_string(k);
            // clang-format off
            const cfg_table_decl device{
                .name = name.c_str(),
                .repeat = {},
                .cells = {
                    {.header = "cfg_internal_s0_users",
                     .make = [&, k](const cfg_row& r) {
                         visual_object* number =
                             cfg_ext_select_add(pool, form, bind_device(pool, k, r.index, 1), 0x8410, 0x01, nullptr, 150);
                         // The slot's fixed number is shown but cannot be replaced here; a simple
                         // system locks every number.
                         if (number && (simple || (r.flags & 2)))
                             visual_set_enabled(number, false);
                         return number;
                     }},
                    {.header = pbx_feature(pool, "use_capi_app_type") ? "cfg_capi_app_type" : "cfg_phone_type",
                     .make = [&, k](const cfg_row& r) -> cfg_made {
                         if (!settings(r))
                             return cfg_made::text_cell("");
                         return visual_combo_new(form, "listelement@width:9em", bind_device(pool, k, r.index, 4),
                                                 visual_items_text_range, texts_of("cfg_isdn_dev_type_val", 2));
                     }},
                    {.header = "cfg_internal_s0_connect_fac", .on = costs, .make = device_check(2)},
                    {.header = "cfg_internal_s0_zero_prefix", .make = device_check(3)},
                },
                .table_class = "@width:100%",
                .rows = std::move(numbers),
                .no_header = !new_slot};
            // clang-format on
            visual_object* t = cfg_table_add(page, form, device);
            visual_container_add(cell, t);
            // The free entry is not in filled, so a device with room for one more number does not
            // count as full.
            if (filled >= PBX_ISDN_ENTRIES || free_numbers <= 0)
                visual_container_add(cell, visual_label_new(form, nullptr, pbx_text("text_no_free_isdn"), false));
            // These options belong to the port, not to the device record: they are bound to
            // elements 0 and 1 of module 13 under the port's number and do not pass through
            // cfg_isdn_device_set.
            if (port) {
                visual_table* options =
                    visual_table_new(form, nullptr, ("isdn_options_" + std::to_string(k)).c_str(), 0);
                options->no_header = 1;
                if (pbx_feature(pool, "is0_def_nr")) {
                    vtable_row* o = visual_table_add_row(options, nullptr);
                    visual_table_row_add_text(o, pbx_text("cfg_isdn_dev_def_nr"), "textb");
                    visual_object* def = cfg_ext_select_add(pool, form, cfg_bind(pool, 13, 0, port->number, CFG_T_BYTE),
                                                            -1, 0, nullptr, 150);
                    if (def && !pbx_feature(pool, "is0_def_nr_editable"))
                        visual_set_enabled(def, false);
                    visual_table_row_add_cell(o, def, nullptr, -1, 0, 1, 1);
                }
                // Flag 0x10 or 0x20 alone rules the bus type out, so a port that lists LAN groups
                // above does not offer it.
                if (pbx_variant().extended_edition && !(port->flags & 0x30) && pbx_feature(pool, "bus_type")) {
                    vtable_row* o = visual_table_add_row(options, nullptr);
                    visual_table_row_add_text(o, pbx_text("cfg_bus_type"), "textb");
                    visual_table_row_add_cell(
                        o,
                        visual_combo_new(form, "listelement", cfg_bind(pool, 13, 1, port->number, CFG_T_BYTE, 1),
                                         visual_items_text_range, texts_of("cfg_bus_type_val", 1)),
                        nullptr, -1, 0, 1, 1);
                }
                if (visual_table_row_count(options) > 0)
                    visual_container_add(cell, options);
            }
            visual_table_row_add_cell(row, cell, nullptr, -1, 0, 1, 1);
        }
    }
    visual_container_add(content, table);
    // Free entries count as shown too. The sum is also 0 when devices exist but none has a number
    // or a free entry to offer, and the way to the hardware page appears then as well.
    if (!shown && !print)
        visual_container_add(content, visual_button_new(form, {.class_style = "pushbtn",
                                                               .kind = 1,
                                                               .text = pbx_text("err_no_internal_s0"),
                                                               .name = "to_hardware",
                                                               .target = "profi_hardware"}));
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}

// The extern declaration in the header gives this const object external linkage; without it the
// name would be local to this file. constinit guarantees that the table is filled before any
// dynamic initialisation runs.
constinit const cfg_page_hooks page_profi_isdn_devices{.body = page_profi_isdn_devices_body,
                                                       .prepare = page_profi_isdn_devices_prepare,
                                                       .before_apply = page_profi_isdn_devices_apply_before,
                                                       .available = page_profi_isdn_devices_available};
