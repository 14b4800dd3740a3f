/*
 * Builds the call groups page and carries its values between the widgets and the configuration
 * pool. Each table row is one group of module 28: its extension and, once it has one, its members,
 * shown either as a multi-select or as an ordered list with option selects below it. The two slots
 * of module 67 point to a group by extension number and not by group index, so the extension and
 * mode selects store through cfg_group_field_set, which changes slot and group together. Before a
 * store is applied, the page hook empties slots whose extension no group has and rebuilds the
 * extension map.
 */
#include "server/cfgpages/telephony/cfg_callgroups.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "server/cfgpages/cfg_page_body.h"
#include "server/cfgpages/cfg_page_frame.h"
#include "server/cfgpages/ext_lists.h"
#include "server/cfgpages/option_lists.h"
#include "server/cfgpages/pbx_profi_pages.h"
#include "server/cfgpages/telephony/cfg_access.h"
#include "server/cfgpages/telephony/cfg_keyed_list.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_extensions.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_text.h"
#include "server/pbxmodel/pbx_texts.h"
#include "server/webui/button.h"
#include "server/webui/grid.h"
#include "server/webui/multiselect.h"
#include "server/webui/orderlist.h"
#include "server/webui/vtable.h"
#include "server/webui/web_form.h"

using namespace nv;

namespace {

constexpr int ucd_slots = 2;
// Limits both member widgets and the encoder, and fixes the size of the int form in
// cfg_group_members_get: one count and ten items.
constexpr int most_members = 10;
// Both member widgets filter by this same mask, so switching between the two forms offers the same
// kinds of extension.
constexpr uint32_t member_kinds = 0x83745F;

int group_count(const cfg_pool* pool) { return pbx_count(pool, "#groups"); }
// Zero means that the group has no extension; such a group is listed only as the place to make a
// new one.
int group_extension(const cfg_pool* pool, int group) { return pbx_pool_byte(pool, 28, 0, group); }
// Module 67 is indexed by slot; its element 0 names the extension served, 0 when the slot is
// empty.
int ucd_extension(const cfg_pool* pool, int slot) { return pbx_pool_byte(pool, 67, 0, slot); }

bool is_group_extension(const cfg_pool* pool, int extension) {
    // Groups without an extension also hold 0, so without this test an empty slot would match the
    // first unused group.
    if (extension == 0)
        return false;
    for (int g = 0, n = group_count(pool); g < n; ++g)
        if (group_extension(pool, g) == extension)
            return true;
    return false;
}

// A slot serving no group is free (it is cleared by the page's next store).
bool ucd_slot_free(const cfg_pool* pool, int slot) {
    const int u = ucd_extension(pool, slot);
    // With groups at 41 and 42, a slot holding 41 is taken, while one holding 50 is as free as one
    // holding 0.
    return u == 0 || !is_group_extension(pool, u);
}

// Gates the clearing of stale slots before a store as well as the count of free slots in the
// render; when it is false the render works with 0 free slots.
bool ucd_scan(const cfg_pool* pool) { return pbx_feature(pool, "ext_grp") && !pbx_feature(pool, "ais_menu"); }

}  // namespace

// Extension 0 skips the loop and gives -1, because an empty slot holds 0 and would match. The
// comparison is by number alone and does not ask whether a group has that extension.
int group_ucd_slot_of(const cfg_pool* pool, int extension) {
    for (int i = 0; extension != 0 && i < ucd_slots; ++i)
        if (ucd_extension(pool, i) == extension)
            return i;
    return -1;
}

int group_ucd_free_slots(const cfg_pool* pool) {
    int n = 0;
    for (int i = 0; i < ucd_slots; ++i)
        n += ucd_slot_free(pool, i) ? 1 : 0;
    return n;
}

int page_profi_groups_available(navigator_page* page) { return pbx_feature(cfg_page_pool(page), "groups") ? 1 : 0; }

void page_profi_groups_apply_before(navigator_page* page) {
    cfg_pool* pool = cfg_page_pool(page);
    if (!pool)
        return;
    // Only slots that still name an extension are written, so a slot that is already empty is not
    // stored again.
    if (ucd_scan(pool))
        for (int i = 0; i < ucd_slots; ++i)
            if (ucd_extension(pool, i) != 0 && ucd_slot_free(pool, i))
                cfgp_set_byte(pool, 67, 0, i, 0, 0);
    // The map is rebuilt even when the slots were not scanned, since a change of a group's
    // extension alone can alter it.
    page_hook_rebuild_ext_map(page);
}

// ---------------------------------------------------------------------------
// Extension and mode

void cfg_group_field_get(cfg_binding_sub* b, void* out, size_t) {
    // The element comes from sub (0 reads element 0, 1 reads element 3) and not from the binding's
    // own element. With any other sub, out keeps what the caller put there.
    if (!b || !out || (b->sub != 0 && b->sub != 1))
        return;
    *static_cast<int*>(out) = pbx_pool_byte(b->pool, b->module, b->sub == 0 ? 0 : 3, b->index);
}

// Adjusts the slots of module 67 first and then writes the group's own byte in module 28. The
// slots are searched for param1, the extension at the time the page was built, because the new
// number is not in them yet.
int cfg_group_field_set(cfg_binding_sub* b, const void* value, size_t) {
    if (!b || !b->pool || !value)
        return 0;
    cfg_pool* pool = b->pool;
    const int group = b->index;
    const int had = b->param1;
    const int v = *static_cast<const int*>(value) & 0xff;
    if (b->sub == 1) {
        // The default 255 is no mode 2, so a group without a stored mode is not mistaken for one
        // that is already in mode 2.
        uint8_t current = 255;
        cfgp_get_byte(pool, 28, 3, group, current, 255);
        for (int i = 0; i < ucd_slots; ++i) {
            const int u = ucd_extension(pool, i);
            if (v == 2) {
                if (u == had)
                    break;
                // A group already stored in mode 2 claims nothing, so sending the form again
                // unchanged does not use up a second slot.
                if (current == 2)
                    continue;
                // Takes the first free slot. With the slots holding 41 (a group) and 0, a group at
                // 45 that changes to mode 2 leaves slot 0 alone and gets slot 1.
                if (ucd_slot_free(pool, i)) {
                    cfgp_set_byte(pool, 67, 0, i, static_cast<uint8_t>(had), 0);
                    break;
                }
            } else if (u == had && had != 0) {
                // Any mode other than 2 gives the group's slot back. The test for had being
                // nonzero above keeps an empty slot from counting as this group's.
                cfgp_set_byte(pool, 67, 0, i, 0, 0);
                break;
            }
        }
        return cfgp_set_byte(pool, 28, 3, group, static_cast<uint8_t>(v), 0);
    }
    if (b->sub != 0)
        return 0;
    // Another group's number is no group's own number.
    if (v != 0 && (pbx_info_extension_flags(pool, v) & PBX_EXT_GROUP) && v != had)
        return 0;
    // The slot follows its group to the new number: when the group moves from 41 to 43, the slot
    // holding 41 becomes 43. Removing the extension writes 0, which frees the slot.
    for (int i = 0; had != 0 && i < ucd_slots; ++i) {
        if (ucd_extension(pool, i) == had) {
            cfgp_set_byte(pool, 67, 0, i, static_cast<uint8_t>(v), 0);
            break;
        }
    }
    // The result reports the write of the extension; the reset of the mode below does not enter
    // into it.
    const int stored = cfgp_set_byte(pool, 28, 0, group, static_cast<uint8_t>(v), 0);
    // A group that loses its extension goes back to mode 0, so that a group made later under the
    // same index does not start in the old mode.
    if (v == 0)
        cfgp_set_byte(pool, 28, 3, group, 0, 0);
    return stored;
}

// ---------------------------------------------------------------------------
// Members

std::vector<uint32_t> group_members_decode(const uint8_t* bytes, size_t length) {
    // The bytes 2A AB 00 2C give two items, 42 and 43 with the mark: 0xAB is 0x2B plus bit 7, and
    // the zero ends the list before 2C is looked at.
    std::vector<uint32_t> items;
    for (size_t k = 0; bytes && k < std::min<size_t>(length, most_members) && bytes[k]; ++k)
        items.push_back((bytes[k] & 0x7Fu) | ((bytes[k] & 0x80u) ? orderlist_flag : 0u));
    return items;
}

// Items after the tenth are dropped. The items 42 and 43 with the mark at length 10 become 2A AB
// and eight zero bytes; the fill is what ends a short list for the decoder, while a full list ends
// by its length.
std::vector<uint8_t> group_members_encode(const uint32_t* items, size_t count, size_t length) {
    count = std::min<size_t>(count, most_members);
    std::vector<uint8_t> bytes(std::max(length, count), 0);
    for (size_t k = 0; k < count; ++k)
        bytes[k] = static_cast<uint8_t>((items[k] & 0x7F) | ((items[k] & orderlist_flag) ? 0x80 : 0));
    return bytes;
}

// The size chooses the form of out: 0 means a vector, which is replaced, and anything else an int
// array. A missing element reads as an empty list in both forms.
void cfg_group_members_get(cfg_binding_sub* b, void* out, size_t size) {
    if (!b || !out)
        return;
    const cfg_data* e = b->pool ? cfgp_find(b->pool, b->index, b->module, b->element) : nullptr;
    const std::vector<uint32_t> items = e ? group_members_decode(e->data(), e->length) : std::vector<uint32_t>{};
    if (size == 0) {
        *static_cast<std::vector<uint32_t>*>(out) = items;
        return;
    }
    // An array needs 44 bytes, 11 ints of 4 bytes. A smaller one is left untouched rather than
    // filled in part.
    if (size < (most_members + 1) * sizeof(int32_t))
        return;
    auto* list = static_cast<int32_t*>(out);
    // Clears the whole array first, so entries behind the last item are 0 and not left from an
    // earlier read.
    std::fill(list, list + most_members + 1, 0);
    list[0] = static_cast<int32_t>(items.size());
    for (size_t k = 0; k < items.size(); ++k)
        list[k + 1] = static_cast<int32_t>(items[k]);
}

int cfg_group_members_set(cfg_binding_sub* b, const void* value, size_t size) {
    if (!b || !b->pool || !value || size < sizeof(uint32_t))
        return 0;
    const auto* words = static_cast<const uint32_t*>(value);
    // The count in the first word is held to what the buffer contains: 12 bytes carry the count
    // and two items, so a count of 5 is cut to 2. The size check above makes sure that the first
    // word itself can be read.
    const size_t count = std::min<size_t>(words[0], size / sizeof(uint32_t) - 1);
    cfg_data* e = cfgp_find(b->pool, b->index, b->module, b->element);
    // Encoding to the length already stored lets an unchanged list compare equal in
    // cfg_store_exact, which then does not mark it. A missing element is created with 10 bytes.
    const std::vector<uint8_t> bytes = group_members_encode(words + 1, count, e ? e->length : most_members);
    return cfg_store_exact(b->pool, b->module, b->element, b->index, bytes);
}

// ---------------------------------------------------------------------------
// Render

namespace {

constexpr cfg_keyed_list signalling{"cfg_grp_sig_val", 0, 3};
// Both mode lists take their labels from the same stem; only the upper end differs, so mode 2 is
// offered or withheld by picking the list.
constexpr cfg_keyed_list modes_ucd{"cfg_grp_mode_val", 0, 2};
constexpr cfg_keyed_list modes{"cfg_grp_mode_val", 0, 1};
constexpr cfg_keyed_list ucd_accept{"cfg_ucd_accept_val", 0, 1};
constexpr cfg_keyed_list ucd_greeting{"cfg_ucd_mode_greeting_val", 0, 1};
constexpr cfg_keyed_list ucd_calling{"cfg_ucd_mode_calling_val", 0, 1};

visual_object* select(web_form* form, const widget_binding& binding, item_enum_fn list, void* data) {
    return visual_combo_new(form, "listelement", binding, list, data);
}

void grid_row_add(web_form* form, visual_grid* grid, const char* label, visual_object* widget, int label_width) {
    grid_row* r = visual_grid_add_row(grid);
    visual_grid_add_cell(grid, r, label_width, -1, 1, 1, 0, visual_label_new(form, "text", pbx_text(label), false),
                         nullptr);
    visual_grid_add_cell(grid, r, -1, -1, 1, 1, 0, widget, nullptr);
}

}  // namespace

// The cell makers capture locals by reference and share interval_shown, so the table has to be
// built before this function returns.
static int page_profi_groups_body(navigator_page* page, web_form* form, visual_container* content) {
    cfg_pool* pool = cfg_page_pool(page);
    const bool ext_grp = pbx_feature(pool, "ext_grp") != 0;
    const bool options = pbx_feature(pool, "group_options") != 0;
    const bool ais = pbx_feature(pool, "ais_menu") != 0;
    const bool am = pbx_count(pool, "am_active") != 0;
    // Stale slots count as free here; the page's next store clears them.
    const int free_slots = ucd_scan(pool) ? group_ucd_free_slots(pool) : 0;
    bool interval_shown = false;

    // The groups with an extension, and the first free one to make a new
    // group with (not in print).
    std::vector<cfg_row> rows;
    bool empty_listed = false;
    for (int g = 0, n = group_count(pool); g < n; ++g) {
        const int ext = group_extension(pool, g);
        if (ext == 0) {
            // For groups with the extensions 41, 0, 42, 0 the rows are 0, 1 and 2, in print 0 and
            // 2. The row keeps the group index, so its widgets bind to the right group although
            // others are left out.
            if (empty_listed || form->print_mode)
                continue;
            empty_listed = true;
        }
        rows.push_back({.index = g, .ext = ext});
    }
    // The members: a multi-select, or with extension groups an ordered
    // list with the group's options in a grid of their own below it.
    auto members_cell = [&](const cfg_row& r) -> cfg_made {
        const int g = r.index, ext = r.ext;
        if (!ext_grp) {
            ext_list_filter* filter = ext_list_filter_new(member_kinds, 0xffff, -1);
            visual_multiselect* members =
                cfg_multiselect_add(form, nullptr, cfg_bind(pool, 28, 1, g, CFG_T_BLOCK_REV), ext_list_enum_cfg, filter,
                                    128, most_members, -8, "bingosel", "bingounsel");
            // Once the widget exists it owns the filter and frees it; if it could not be made, the
            // filter has to be freed here.
            if (members) {
                visual_multiselect_own_enum_data(members, ext_list_filter_free);
                visual_multiselect_set_popup(members);
            } else {
                ext_list_filter_free(filter);
            }
            return members;
        }
        // The ordered list is kept in element 4, separate from element 1 that the multi-select
        // binds, since it needs the order and a mark for each member.
        visual_container* cell = visual_container_new(form, "multilist", nullptr);
        ext_select_filter* filter = ext_select_filter_new(static_cast<int>(member_kinds), 0, nullptr);
        visual_orderlist* members = visual_orderlist_new(
            form, "multilist",
            cfg_bind_sub(cfg_binding_sub_new(pool, 28, 4, g, 0, 0, 0), cfg_group_members_set, cfg_group_members_get),
            ext_select_enum, filter, 1, -1, most_members, "bingosel", "bingounsel");
        // The same handover of the filter as for the multi-select, with the free function that
        // belongs to this filter type.
        if (members) {
            visual_orderlist_own_enum_data(members, ext_select_filter_free);
            visual_set_ajax(members, true);
        } else {
            ext_select_filter_free(filter);
        }
        visual_container_add(cell, members);
        if (options) {
            visual_grid* grid = visual_grid_new(form, nullptr, -100, nullptr);
            grid_row_add(form, grid, "cfg_group_sig",
                         select(form, cfg_bind(pool, 28, 2, g, CFG_T_BYTE), cfg_keyed_enum, cfg_keyed_data(signalling)),
                         200);
            uint8_t mode = 0;
            cfgp_get_byte(pool, 28, 3, g, mode, 0);
            // A group already in mode 2 keeps that entry even when both slots are taken; otherwise
            // its stored value would be missing from the list.
            const bool ucd = am && !ais && (free_slots > 0 || mode == 2);
            grid_row_add(form, grid, "cfg_group_mode",
                         select(form,
                                cfg_bind_sub(cfg_binding_sub_new(pool, 28, 3, g, 1, ext, 0), cfg_group_field_set,
                                             cfg_group_field_get),
                                cfg_keyed_enum, cfg_keyed_data(ucd ? modes_ucd : modes)),
                         -1);
            // Shows the settings of the slot that serves this group. The column is made only for a
            // nonzero ext, so an empty slot does not match here.
            for (int slot = 0; am && !ais && slot < ucd_slots; ++slot) {
                if (ucd_extension(pool, slot) != ext)
                    continue;
                grid_row_add(
                    form, grid, "cfg_ucd_accept",
                    select(form, cfg_bind(pool, 67, 1, slot, CFG_T_BYTE), cfg_keyed_enum, cfg_keyed_data(ucd_accept)),
                    -1);
                grid_row_add(
                    form, grid, "cfg_ucd_text_greeting",
                    select(form, cfg_bind(pool, 67, 4, slot, CFG_T_BYTE), visual_items_range, visual_range_data(1, 10)),
                    -1);
                grid_row_add(
                    form, grid, "cfg_ucd_mode_greeting",
                    select(form, cfg_bind(pool, 67, 2, slot, CFG_T_BYTE), cfg_keyed_enum, cfg_keyed_data(ucd_greeting)),
                    -1);
                grid_row_add(
                    form, grid, "cfg_ucd_mode_calling",
                    select(form, cfg_bind(pool, 67, 3, slot, CFG_T_BYTE), cfg_keyed_enum, cfg_keyed_data(ucd_calling)),
                    -1);
                grid_row_add(
                    form, grid, "cfg_ucd_text_queue",
                    select(form, cfg_bind(pool, 67, 5, slot, CFG_T_BYTE), visual_items_range, visual_range_data(1, 10)),
                    -1);
                if (pbx_feature(pool, "ais_intvl")) {
                    visual_lineedit* interval =
                        cfg_kind_edit_new(form, "inputelement",
                                          cfg_bind_sub(cfg_binding_sub_new(pool, 2, 7, 0, 0, 10, 3600),
                                                       cfg_duration_set, cfg_duration_get),
                                          20, 20, {.kind = CFG_V_UNITS}, pool);
                    // One interval for both slots: only its first copy is edited.
                    if (interval && interval_shown)
                        visual_set_enabled(interval, false);
                    // The flag lives outside the cell maker because the two slots can belong to
                    // different groups and so to different rows; the value itself is one element
                    // of module 2, bound without the slot.
                    interval_shown = true;
                    grid_row_add(form, grid, "cfg_ucd_announce_intvl", interval, -1);
                }
            }
            visual_container_add(cell, grid);
        }
        return cell;
    };
    // clang-format off
    const cfg_table_decl groups{
        .name = page->name.c_str(),
        .repeat = {},
        .cells = {
            {.header = "cfg_group",
             .make = [&](const cfg_row& r) {
                 // The current extension goes along as param1, by which cfg_group_field_set finds
                 // the group's slot and accepts the group's own number as unchanged.
                 visual_combo* number =
                     cfg_ext_select_add(pool, form,
                                        cfg_bind_sub(cfg_binding_sub_new(pool, 28, 0, r.index, 0, r.ext, 0),
                                                     cfg_group_field_set, cfg_group_field_get),
                                        PBX_EXT_FREE, EXT_SEL_NONE_0, nullptr, -100);
                 if (number)
                     visual_set_ajax(number, false);
                 return number;
             }},
            {.header = "cfg_group_members", .when = [](const cfg_row& r) { return r.ext != 0; }, .make = members_cell},
        },
        .rows = std::move(rows)};
    // clang-format on
    visual_object* table = cfg_table_add(page, form, groups);
    visual_container_add(content, table);
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}

constinit const cfg_page_hooks page_profi_groups{.body = page_profi_groups_body,
                                                 .before_apply = page_profi_groups_apply_before,
                                                 .available = page_profi_groups_available};
