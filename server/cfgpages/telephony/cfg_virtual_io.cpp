// The virtual I/O page keeps its controller and items tables built by
// hand: the controller table is label rows whose widgets differ from row
// to row and come and go with the controller's options, and the items
// table interleaves role caption rows with item rows, starts a second
// table for the unregistered items, shows a control cell once per run of
// items of one zone (spanning the run's rows) and leaves out the group,
// control and options cells of an unregistered item. The relay table is
// declared.
#include "server/cfgpages/telephony/cfg_virtual_io.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "server/cfgpages/cfg_page_body.h"
#include "server/cfgpages/cfg_page_frame.h"
#include "server/cfgpages/cfg_read_group.h"
#include "server/cfgpages/option_lists.h"
#include "server/cfgpages/pbx_profi_pages.h"
#include "server/cfgpages/telephony/cfg_door_relay.h"
#include "server/cfgpages/telephony/cfg_keyed_list.h"
#include "server/cfgpages/vio_types.h"
#include "server/core/db_view.h"
#include "server/core/lang_file.h"
#include "server/core/msg_log.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_defaults.h"
#include "server/pbxmodel/pbx_extensions.h"
#include "server/pbxmodel/pbx_hw_access.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_io_ports.h"
#include "server/pbxmodel/pbx_port_modes.h"
#include "server/pbxmodel/pbx_text.h"
#include "server/pbxmodel/pbx_texts.h"
#include "server/webui/button.h"
#include "server/webui/vtable.h"
#include "server/webui/web_form.h"

using namespace nv;

namespace {

// The module of the virtual I/O items. The elements used here, per item index: 0 name, 1 role, 2
// type, 4 unit, 5 option bits, 6 status word, 7 control, 8 group (called zone in this code).
// Module 71 holds the controller and 70 the relay records.
constexpr int M = 69;

int byte_of(const cfg_pool* pool, int element, int item) { return pbx_hw_byte(pool, M, element, item); }
// The value is cut to eight bits, so callers must stay within 0 to 255.
void set_byte(cfg_pool* pool, int element, int item, int value) {
    cfgp_set_byte(pool, M, element, item, static_cast<uint8_t>(value), 0);
}

// Two keys with different lifetimes: the first keeps the item highlighted, the second makes the
// page scroll to it once and is removed by items_table when used.
void mark_modified(cfg_pool* pool, int item) {
    pool->page_state.set_int("vio_index_modified", item);
    pool->page_state.set_int("vio_index_jump", item);
}

// -1 stands for "no item is being typed". It results from a missing navigator, from an empty
// variable and from the "-1" that set_to_be_assigned writes on cancel.
int to_be_assigned(const navigator* nav) {
    const std::string v = nav ? navigator_var(nav, "vio_to_be_assigned") : std::string();
    return v.empty() ? -1 : std::atoi(v.c_str());
}

void set_to_be_assigned(navigator* nav, int item) {
    if (nav)
        navigator_set_var(nav, "vio_to_be_assigned", std::to_string(item));
}

// Option bits of 69/5 by sub.
constexpr uint8_t option_masks[5] = {0x1F, 0xC0, 0x20, 0xC0, 0x80};

// Item numbers and packed list parameters are carried in the pointer itself, so it must not be
// followed.
int data_int(void* data) { return static_cast<int>(reinterpret_cast<intptr_t>(data)); }
void* int_data(long v) { return reinterpret_cast<void*>(static_cast<intptr_t>(v)); }


}  // namespace

// One setter serves three kinds of cell: the type select (69/2), the option bits (69/5 with a sub)
// and the controller's two time bytes (71/5). Any other binding stores nothing and returns 0.
int vio_cell_set(cfg_binding_sub* b, const void* value, size_t) {
    if (!b || !b->pool || !value)
        return 0;
    const int v = *static_cast<const int*>(value);
    if (b->module == M && b->element == 2) {
        // Type and role come from one select as a single value: type 7 with role 2 is 0x07020000.
        // They are stored in two elements, and vio_cell_get joins them the same way.
        const int type = (v >> 24) & 0xFF, role = (v >> 16) & 0xFF;
        int stored = cfgp_set_byte(b->pool, M, 2, b->index, static_cast<uint8_t>(type), 0);
        // Joined with |=, so the result reports a change in either byte. The item is marked as
        // modified even when both bytes were already the same.
        stored |= cfgp_set_byte(b->pool, M, 1, b->index, static_cast<uint8_t>(role), 0);
        mark_modified(b->pool, b->index);
        return stored;
    }
    if (b->module == M && b->element == 5 && b->sub >= 0 && b->sub < 5) {
        // Replaces just the bits of this sub and keeps the others. An old byte of 0x45 with sub 0
        // and value 3 becomes 0x40 | 0x03 = 0x43. Subs 1 and 3 cover the same two bits and sub 4
        // one of them, so an item must not show more than one of these.
        const uint8_t mask = option_masks[b->sub];
        const int old = byte_of(b->pool, 5, b->index);
        const int stored = cfgp_set_byte(b->pool, M, 5, b->index, static_cast<uint8_t>((old & ~mask) | (v & mask)), 0);
        if (stored)
            mark_modified(b->pool, b->index);
        return stored;
    }
    if (b->module == 71 && b->element == 5 && (b->sub == 0 || b->sub == 1)) {
        // A missing or short record is filled up with zeros, and both bytes are written back
        // together, so changing one time keeps the other.
        uint8_t bytes[2] = {};
        if (const cfg_data* e = cfgp_find(b->pool, b->index, 71, 5))
            std::memcpy(bytes, e->data(), std::min<size_t>(2, e->length));
        // An unchanged byte returns early. Posting 0 for a record that does not exist therefore
        // does not create one.
        if (bytes[b->sub] == static_cast<uint8_t>(v))
            return 0;
        bytes[b->sub] = static_cast<uint8_t>(v);
        return cfgp_set_bytes(b->pool, 71, 5, b->index, bytes, 2, 0);
    }
    return 0;
}

void vio_cell_get(cfg_binding_sub* b, void* out, size_t) {
    if (!b || !b->pool || !out)
        return;
    // Stays 0 for a binding that none of the branches knows, and a negative result is raised to 0
    // at the end, so the widgets get no negative value.
    int v = 0;
    if (b->module == M && b->element == 2)
        v = (byte_of(b->pool, 2, b->index) << 8 | byte_of(b->pool, 1, b->index)) << 16;
    else if (b->module == M && b->element == 5 && b->sub >= 0 && b->sub < 5)
        v = byte_of(b->pool, 5, b->index) & option_masks[b->sub];
    else if (b->module == 71 && b->element == 5 && (b->sub == 0 || b->sub == 1))
        v = pbx_hw_data_byte(b->pool, 71, 5, b->index, b->sub);
    *static_cast<int*>(out) = std::max(v, 0);
}

// Reads the mode back from the pool after the write. Mode 2 is the one that resets the items to
// defaults, which is why the mode select in controller_table asks for confirmation for that value
// alone.
int vio_mode_after_set(cfg_binding* b, int stored) {
    if (stored && b && b->pool && pbx_hw_byte(b->pool, 71, 1, 0) == 2)
        pbx_default_vio(b->pool, 0);
    return stored;
}

// Marks the item after its group has changed, so that the page returns to the same row.
int vio_group_after_set(cfg_binding* b, int stored) {
    if (stored && b && b->pool)
        mark_modified(b->pool, b->index);
    return stored;
}

// Has two jobs. With bit 1 of flags (value 2) it asks for the unit to be unregistered by writing a
// special type; otherwise it takes the item out of its role and group. Types 16 to 31 have no
// unregister type and go through the ordinary release even with the flag set.
void vio_unassign(cfg_pool* pool, navigator* nav, int flags, int item) {
    if (!pool)
        return;
    mark_modified(pool, item);
    const int type = byte_of(pool, 2, item);
    const bool unregister = flags & 2;
    // Both unregister branches return early: role, group, name and unit stay as they are, and so
    // does the item being typed. Types 32 to 47 become 244, those outside 16 to 47 become 243.
    // items_table shows types from 240 on as a text instead of a type select.
    if (unregister && type >= 32 && type <= 47) {
        set_byte(pool, 2, item, 244);
        return;
    }
    if (unregister && (type < 16 || type > 47)) {
        set_byte(pool, 2, item, 243);
        return;
    }
    // Types 16 to 47 skip this block and keep type, unit and options; they lose just role and
    // group below.
    if (type < 16 || type > 47) {
        const int unit = byte_of(pool, 4, item);
        // Looks for another item with the same unit and type. If there is one, this item was an
        // extra entry for the unit, so its unit and name are cleared and the other item goes on
        // representing the unit. A sole item keeps both.
        for (int i = 0, n = pbx_count(pool, "#vio"); i < n; ++i)
            if (i != item && byte_of(pool, 4, i) == unit && byte_of(pool, 2, i) == type) {
                set_byte(pool, 4, item, 0);
                cfgp_set_string(pool, M, 0, item, "", 0);
                break;
            }
        // Type 8 survives the release; other types in this block go back to 0, which lets the user
        // choose a type anew.
        if (type != 8)
            set_byte(pool, 2, item, 0);
        set_byte(pool, 5, item, 0);
    }
    set_to_be_assigned(nav, -1);
    // Role 0 is what collect turns into 15, so the item moves to the table of unregistered items
    // the next time the page is drawn.
    set_byte(pool, 1, item, 0);
    set_byte(pool, 8, item, 0);
}

// Gives an item its group after a type was chosen. It reads type and role from the pool, so the
// chosen value has to be stored before this runs. Roles 1 and 2 get a group, other roles get 0.
void vio_assign_group(cfg_pool* pool, navigator* nav, int item) {
    if (!pool)
        return;
    mark_modified(pool, item);
    set_to_be_assigned(nav, -1);
    const int role = byte_of(pool, 1, item);
    const int type = byte_of(pool, 2, item);
    // Items of class 2 have no options of their own: their option byte is 1.
    if (vio_type_class(type) == 2)
        set_byte(pool, 5, item, 1);
    if (role != 1 && role != 2) {
        set_byte(pool, 8, item, 0);
        return;
    }
    const int groups = pbx_count(pool, "#vio_groups");
    // One place more than there are groups, so a group number can be the index directly; place 0
    // stays unused. A negative count is treated as no groups.
    std::vector<bool> used(static_cast<size_t>(std::max(groups, 0)) + 1, false);
    int taken = 0, remembered = 0;
    for (int i = 0, n = pbx_count(pool, "#vio"); i < n; ++i) {
        if (i == item)
            continue;
        const int r = byte_of(pool, 1, i), zone = byte_of(pool, 8, i);
        // A second item of role 1 with the same type joins the group of the first one, and the
        // search stops there.
        if (r == 1 && byte_of(pool, 2, i) == type && role == 1) {
            taken = zone;
            break;
        }
        // Keeps the group of the last item with the same role as a fallback for the case that no
        // group is free.
        if (r == role)
            remembered = zone;
        // Groups held by roles 1 and 2 count as used. The range test protects the vector from a
        // stored number above the number of groups.
        if ((r == 1 || r == 2) && zone > 0 && zone <= groups)
            used[static_cast<size_t>(zone)] = true;
    }
    if (!taken) {
        // Takes the lowest free group. With four groups and 1 and 2 in use, the item gets 3. When
        // all are in use it shares the remembered one: with two groups, 1 held by role 1 and 2 by
        // role 2, a new item of role 2 gets 2.
        for (int z = 1; z <= groups && !taken; ++z)
            if (!used[static_cast<size_t>(z)])
                taken = z;
        if (!taken)
            taken = remembered;
    }
    if (!taken) {
        // With neither a free nor a shareable group the item is released again, and the warning
        // names the number of groups.
        vio_unassign(pool, nav, 0, item);
        msg_log_add(dbvh_message_log(), 1, pbx_text("warning"),
                    loc_format(pbx_text_table(), "text_vio_no_free_group", groups), false);
        return;
    }
    set_byte(pool, 8, item, taken);
}

// Makes a second entry for the unit of an item, so that it can take a further role. It returns the
// new index, or -1 with nothing changed when there is no pool or no free entry. The item index is
// not checked and has to be valid.
int vio_duplicate(cfg_pool* pool, navigator* nav, int item) {
    if (!pool)
        return -1;
    const int n = pbx_count(pool, "#vio");
    int target = -1;
    // An entry is free when both unit and type are 0, and the lowest such index is taken.
    for (int i = 0; i < n && target < 0; ++i)
        if (byte_of(pool, 4, i) == 0 && byte_of(pool, 2, i) == 0)
            target = i;
    if (target < 0)
        return -1;
    const int type = byte_of(pool, 2, item), unit = byte_of(pool, 4, item);
    set_byte(pool, 2, target, type);
    set_byte(pool, 4, target, unit);
    uint16_t status = 0;
    cfgp_get_word(pool, M, 6, item, status, 0);
    cfgp_set_word(pool, M, 6, target, status, 0);
    std::string name;
    cfgp_get_string(pool, M, 0, item, name);
    cfgp_set_string(pool, M, 0, target, name.c_str(), 0);
    // Role and group start empty, so the copy appears among the unregistered items, where its type
    // can be chosen.
    set_byte(pool, 1, target, 0);
    set_byte(pool, 8, target, 0);
    if (type == 7 || type == 8) {
        // The lowest number not used by an item of the same unit.
        uint32_t numbers = 0;
        // The target has to be left out: it already carries the unit and a type from the lines
        // above, and its old number would count as taken. Each number is one bit of the mask,
        // since it has five bits.
        for (int i = 0; i < n; ++i)
            if (i != target && byte_of(pool, 4, i) == unit && byte_of(pool, 2, i) != 0)
                numbers |= 1u << (byte_of(pool, 5, i) & 0x1F);
        int number = 0;
        // If numbers 0 and 1 are taken, the mask is 3 and the copy gets 2. The search stops at 31,
        // which is used without a further test.
        while (number < 31 && (numbers & (1u << number)))
            ++number;
        // Just the five number bits are replaced; the three option bits of the target stay as they
        // were.
        set_byte(pool, 5, target, (byte_of(pool, 5, target) & ~0x1F) | number);
    }
    // The copy becomes the item being typed, so the next page shows its type select opened for
    // input.
    set_to_be_assigned(nav, target);
    mark_modified(pool, target);
    return target;
}

// Starts typing an item. There is one variable for the whole page, so an item that was being typed
// before loses that state.
void vio_begin_assign(cfg_pool* pool, navigator* nav, int item) {
    set_to_be_assigned(nav, item);
    if (pool)
        mark_modified(pool, item);
}

// Touches the navigator and not the pool, so cancelling changes no configuration.
void vio_cancel_assign(navigator* nav) { set_to_be_assigned(nav, -1); }

// Hands the group to the door and relay page through navigator variables and jumps there. The
// variables are set before the jump, and the item is marked so that this page finds its row again.
void vio_configure_zone(cfg_pool* pool, navigator* nav, int item, int zone) {
    if (pool)
        mark_modified(pool, item);
    if (!nav)
        return;
    navigator_set_var(nav, "vio_conf_zone", std::to_string(zone));
    navigator_set_var(nav, "vio_conf_zone_jump", "1");
    navigator_jump(nav, "profi_door_relay", 0);
}

// Orders items by role, group, unit and number through decimal places. Role 2 ranks behind 3 and
// 4, while roles above 4 rank by their own value, so 15 comes after the roles 1 to 5. Role 2,
// group 3, unit 5, number 1 gives 40000000 + 30000 + 50 + 1 = 40030051.
long vio_sort_key(int role, int zone, int unit, int number) {
    static const int ranks[] = {0, 1, 4, 2, 3};
    const int rank = role >= 0 && role <= 4 ? ranks[role] : role;
    return rank * 10000000L + zone * 10000L + unit * 10L + number;
}

// ---------------------------------------------------------------------------
// Option lists

int vio_mode_list(visual_item* item, void*, void* binding) {
    const int count = pbx_count(cfg_binding_pool(binding), "#vio_modes");
    if (item->counter == ITEM_LOOKUP) {
        cfg_keyed_label(item, "cfg_vio_mode_val", item->value);
        return 1;
    }
    const int k = ++item->counter;
    if (k >= count)
        return 0;
    // The values are 0 and then single bits: positions 0, 1, 2, 3 give 0, 1, 2, 4.
    item->value = k == 0 ? 0 : 1 << (k - 1);
    cfg_keyed_label(item, "cfg_vio_mode_val", item->value);
    return 1;
}

int vio_ctl_opts_list(visual_multi_item* item, void*, void* binding) {
    const cfg_pool* pool = cfg_binding_pool(binding);
    const int i = ++item->index;
    if (i >= pbx_count(pool, "#vio_ctl_opts"))
        return 0;
    char key[96];
    // The text key holds the bit value and not the position: position 3 asks for 0x08 and position
    // 8 for 0x100.
    std::snprintf(key, sizeof key, "cfg_vio_ctl_opts_val_0x%.2x", 1 << i);
    std::snprintf(item->label, sizeof item->label, "%s", pbx_text(key));
    // Option 8 is hidden unless controller byte 71/0 is 7. It still takes its place in the list,
    // so the position of every option stays equal to its bit number.
    if (i == 8 && pbx_hw_byte(pool, 71, 0, 0) != 7)
        item->kind = MULTI_ITEM_HIDDEN;
    return 1;
}

int vio_minutes_list(visual_item* item, void* data, void*) {
    // The parameter packs three settings: bit 24 shows 0 as a dash, bits 16 to 23 hold the minimum
    // and bits 8 to 15 the maximum. For 1 << 24 | 3 << 16 | 10 << 8 the list offers "-" and 3 to
    // 10 minutes.
    const int d = data_int(data);
    const bool dash = d & (1 << 24);
    const int minimum = (d >> 16) & 0xFF, maximum = (d >> 8) & 0xFF;
    auto label = [&](int v) {
        if (v == 0 && dash)
            visual_item_set_label(item, "-");
        else
            visual_item_format_label(item, "%i %s", v, pbx_text(v == 1 ? "text_minute" : "text_minutes"));
    };
    if (item->counter == ITEM_LOOKUP) {
        label(item->value);
        return 1;
    }
    const int k = ++item->counter;
    if (k > maximum)
        return 0;
    item->value = k;
    label(k);
    // Values below the minimum are produced but hidden, which keeps value and position equal. Zero
    // stays visible when it stands for the dash.
    if (k < minimum && !(k == 0 && dash))
        item->kind = ITEM_HIDDEN;
    return 1;
}

int vio_keep_alive_list(visual_item* item, void*, void*) {
    // The stored value is an index into this table and not a time: 4 stands for 180 minutes and
    // reads "3:00h", 5 for 272 minutes and reads "4:32h".
    static const int minutes[] = {0, 18, 36, 72, 180, 272, 550};
    auto label = [&](int v) {
        // Also the bounds check for the table, as a value from the pool may lie outside 1 to 6;
        // such a value reads as off.
        if (v <= 0 || v > 6)
            visual_item_set_label(item, pbx_text("text_off"));
        else
            visual_item_format_label(item, "%i:%.2ih", minutes[v] / 60, minutes[v] % 60);
    };
    if (item->counter == ITEM_LOOKUP) {
        label(item->value);
        return 1;
    }
    const int k = ++item->counter;
    if (k > 6)
        return 0;
    item->value = k;
    label(k);
    // Off is hidden among the choices but can still be the label of a stored 0.
    if (k == 0)
        item->kind = ITEM_HIDDEN;
    return 1;
}

namespace {

void type_label(visual_item* item, int type, int role) {
    char type_key[64], role_key[64];
    std::snprintf(type_key, sizeof type_key, "cfg_vio_type_val_0x%.2x", type);
    std::snprintf(role_key, sizeof role_key, "cfg_vio_io_val_0x%.2x", role);
    visual_item_format_label(item, "%s - %s", pbx_text(type_key), pbx_text(role_key));
}

// True when the table has a visible, selectable row for the type. vio_type_list uses it to decide
// whether the present type may be exchanged for another.
bool selectable_row_for(int type) {
    for (const vio_type_row& row : vio_type_table)
        if (row.image && row.selectable && row.type == type)
            return true;
    return false;
}

// The item itself is among those counted, so one match still means that it is alone.
bool alone_in_unit(const cfg_pool* pool, int unit) {
    int n = 0;
    for (int i = 0, count = pbx_count(pool, "#vio"); i < count; ++i)
        if (byte_of(pool, 4, i) == unit)
            ++n;
    return n <= 1;
}

}  // namespace

int vio_type_list(visual_item* item, void* data, void* binding) {
    const cfg_pool* pool = cfg_binding_pool(binding);
    const int d = data_int(data);
    // Unpacks what items_table put together: the type in the lower 16 bits, the unit above it, and
    // 1 in the top byte while the controller is in registration mode.
    const int type = d & 0xFFFF, unit = (d >> 16) & 0xFF;
    const bool registration = ((d >> 24) & 0xFF) == 1;
    if (item->counter == ITEM_LOOKUP) {
        type_label(item, (item->value >> 24) & 0xFF, (item->value >> 16) & 0xFF);
        return 1;
    }
    // Each call goes on behind the last row and returns with one entry; the loop repeats only to
    // pass over separators. The counter is the row number, so it has to be set before any return.
    for (int k = item->counter + 1; k < VIO_TYPE_ROWS; ++k) {
        const vio_type_row& row = vio_type_table[k];
        item->counter = k;
        // A row without an image separates groups. Separators appear for an item that has no type
        // yet. Their value, -1 - k, is negative and different for each row, so two of them cannot
        // be mixed up.
        if (!row.image) {
            if (type != 0) {
                continue;
            }
            item->kind = ITEM_GROUP_BREAK;
            item->flag = 1;
            item->value = -1 - k;
            item->label[0] = 0;
            return 1;
        }
        item->value = (row.type << 8 | row.role) << 16;
        type_label(item, row.type, row.role);
        item->image = row.image;
        // A row without a feature name needs no feature; the others depend on the PBX.
        const bool feature = !row.feature || pbx_feature(pool, row.feature);
        const bool same = row.type == type || row.alternative_type == type;
        // Outside registration mode an item is limited to rows of its own type, directly or as the
        // alternative type. In registration mode any selectable row is open to an item without a
        // type, or to one that is alone in its unit and whose present type is selectable too.
        const bool retype =
            registration && row.selectable && (type == 0 || (alone_in_unit(pool, unit) && selectable_row_for(type)));
        if (!feature || !(same || retype))
            item->kind = ITEM_HIDDEN;
        return 1;
    }
    return 0;
}

int vio_group_list(visual_item* item, void* data, void* binding) {
    const cfg_pool* pool = cfg_binding_pool(binding);
    const int role = data_int(data);
    const int groups = pbx_count(pool, "#vio_groups");
    auto label = [&](int v) {
        if (v == 0)
            visual_item_set_label(item, "-");
        else
            visual_item_set_label(item, loc_format(pbx_text_table(), "cfg_vio_group_nr", v).c_str());
    };
    if (item->counter == ITEM_LOOKUP) {
        label(item->value);
        return 1;
    }
    // The first entry is group 1. Group 0 is not offered, but the lookup above still labels it
    // with a dash.
    const int z = ++item->counter + 1;
    if (z > groups)
        return 0;
    // Holds one value per group, addressed by group number, with 255 for a group that nobody uses.
    // It is built again for each entry, so the list reflects the pool at that moment.
    std::vector<uint8_t> kinds(static_cast<size_t>(groups) + 1, 255);
    pbx_info_vio_group_kinds(pool, kinds.data(), groups + 1);
    item->value = z;
    label(z);
    // A group belongs to one role at a time. If group 2 is held by role 2, an item of role 1 does
    // not see it; free groups and those of its own role stay visible.
    if (kinds[static_cast<size_t>(z)] != 255 && kinds[static_cast<size_t>(z)] != role)
        item->kind = ITEM_HIDDEN;
    return 1;
}

int vio_number_list(visual_item* item, void* data, void*) {
    const int d = data_int(data);
    // The caller packs the type above the role. Type 6 labels 0 and 1 as flash and siren; other
    // types are numbered from 1, so a stored 0 reads as number 1, as an output for role 2 and an
    // input otherwise.
    const int type = d >> 8, role = d & 0xFF;
    auto label = [&](int v) {
        if (type == 6)
            visual_item_set_label(item, pbx_text(v ? "cfg_vio_output_siren" : "cfg_vio_output_flash"));
        else
            visual_item_set_label(
                item,
                loc_format(pbx_text_table(), role == 2 ? "cfg_vio_output_nr" : "cfg_vio_input_nr", v + 1).c_str());
    };
    if (item->counter == ITEM_LOOKUP) {
        label(item->value);
        return 1;
    }
    const int k = ++item->counter;
    // Type 9 has a single number, the others two.
    if (k >= (type == 9 ? 1 : 2))
        return 0;
    item->value = k;
    label(k);
    return 1;
}

int vio_key_list(visual_item* item, void*, void*) {
    auto label = [&](int v) {
        if (v == 20)
            visual_item_set_label(item, pbx_text("cfg_vio_key_panic"));
        else
            visual_item_set_label(item, loc_format(pbx_text_table(), "cfg_vio_key_nr", v / 4 + 1, v % 4 + 1).c_str());
    };
    if (item->counter == ITEM_LOOKUP) {
        label(item->value);
        return 1;
    }
    const int k = ++item->counter;
    if (k > 20)
        return 0;
    item->value = k;
    label(k);
    return 1;
}

int vio_toggle_list(visual_item* item, void* data, void*) {
    // Parameter 1 selects the variant with the fourth value, 192, and with a different text for 0.
    // Key items use the other variant.
    const bool io = data_int(data) == 1;
    auto label = [&](int v) {
        if (v == 0 && io)
            visual_item_set_label(item, pbx_text("cfg_vio_toggle_mode_val_io"));
        else
            cfg_keyed_label(item, "cfg_vio_toggle_mode_val", v);
    };
    if (item->counter == ITEM_LOOKUP) {
        label(item->value);
        return 1;
    }
    // The values are the upper two bits of the option byte, which both toggle subs cover with mask
    // 0xC0. Their order here is the order shown.
    static const int values[] = {128, 64, 0, 192};
    const int k = ++item->counter;
    if (k >= (io ? 4 : 3))
        return 0;
    item->value = values[k];
    label(item->value);
    return 1;
}

int vio_power_loss_list(visual_item* item, void* data, void* binding) {
    // The same four bit patterns as in the toggle list, with texts of their own. The list is
    // fixed, so the data of the caller is ignored.
    static const int values[] = {0, 128, 64, 192};
    static const cfg_value_list list{"cfg_vio_power_loss_mode_val", values, 4};
    (void)data;
    return cfg_value_enum(item, cfg_value_data(list), binding);
}

// ---------------------------------------------------------------------------
// Hooks

int page_profi_virtual_io_available(navigator_page* page) {
    // A controller byte of 0 means that the page is not offered at all.
    return pbx_hw_byte(cfg_page_pool(page), 71, 0, 0) != 0 ? 1 : 0;
}

void page_profi_virtual_io_apply_before(navigator_page* page) {
    cfg_pool* pool = cfg_page_pool(page);
    // A pool that is absent or not loaded has nothing to derive from. The door data is built
    // before the relays are stored, and the titles are refreshed last.
    if (!pool || !pool->loaded)
        return;
    pbx_info_build_door_io(pool);
    pbx_info_store_door_relays(pool);
    cfg_page_titles_update(page->nav, pool);
}

// ---------------------------------------------------------------------------
// Body

namespace {

// A sortable copy of one item, made for a single page build. A missing unit or group is 255 and a
// missing role 15, so these values differ from the zeros in the pool.
struct vio_item {
    int index, unit, zone, number, type, role;
    bool fixed;
    long key;
};

// What the table builders share during one request. The pointers are borrowed, and options and
// typing are read once at the start, so the tables agree with each other.
struct vio_ctx {
    navigator_page* page;
    web_form* form;
    cfg_pool* pool;
    bool print;
    bool registration;
    int options;  // 71/2 option bits
    int typing;   // the item being typed, -1 none
};

// Click values: item << 16 | flags (or zone).
void unassign_click(navigator* nav, void* user) {
    // The item is in the upper half and the flags in the lower: item 5 with the unregister flag
    // arrives as 5 << 16 | 2 = 327682.
    const int v = data_int(user);
    vio_unassign(cfg_nav_pool(nav), nav, v & 0xFFFF, v >> 16);
}
void cancel_click(navigator* nav, void*) { vio_cancel_assign(nav); }
void begin_click(navigator* nav, void* user) { vio_begin_assign(cfg_nav_pool(nav), nav, data_int(user)); }
void duplicate_click(navigator* nav, void* user) { vio_duplicate(cfg_nav_pool(nav), nav, data_int(user)); }
void zone_click(navigator* nav, void* user) {
    // Packed like the value above, with the group in place of the flags.
    const int v = data_int(user);
    vio_configure_zone(cfg_nav_pool(nav), nav, v >> 16, v & 0xFFFF);
}
// The select handler of the type select. It expects type and role in the pool already and
// completes the choice with a group.
void type_chosen(navigator* nav, void* data) { vio_assign_group(cfg_nav_pool(nav), nav, data_int(data)); }

visual_button* image_button(vio_ctx& c, const char* off, const char* on, const std::string& name, const char* tooltip,
                            button_click_fn click, long user) {
    visual_button* b = visual_button_new(c.form, {.class_style = "flatbtn",
                                                  .image = off,
                                                  .hover_image = on,
                                                  .name = name.c_str(),
                                                  .click = click,
                                                  .user = int_data(user)});
    if (b && tooltip)
        visual_button_set_tooltip(b, pbx_text(tooltip));
    return b;
}

// Binds one part of an item's option byte. Several such widgets can share the byte, because
// vio_cell_set changes only the bits of its own sub.
visual_combo* sub_select(vio_ctx& c, int item, int sub, item_enum_fn list, void* data, bool ajax = true) {
    cfg_binding_sub* b = cfg_binding_sub_new(c.pool, M, 5, item, sub, 0, 0);
    visual_combo* w = visual_combo_new(c.form, "listelement", cfg_bind_sub(b, vio_cell_set, vio_cell_get), list, data);
    if (w)
        visual_set_ajax(w, ajax);
    return w;
}

// The checked value has to lie within the mask of the sub, or it would be masked away when stored:
// 32 goes with sub 2 and 128 with sub 4.
visual_object* sub_check(vio_ctx& c, int item, int sub, int checked, const char* key) {
    cfg_binding_sub* b = cfg_binding_sub_new(c.pool, M, 5, item, sub, 0, 0);
    visual_checkbox* w =
        visual_checkbox_new(c.form, "boolelement", cfg_bind_sub(b, vio_cell_set, vio_cell_get), checked, 0);
    if (w) {
        visual_checkbox_set_label(w, pbx_text(key), 1);
        visual_set_ajax(w, true);
    }
    return w;
}

std::string status_text(const char* prefix, unsigned bits, int digits) {
    std::string out;
    // Each set bit adds one text, lowest bit first. With bits 5 and four digits the keys end in
    // _0x0001 and _0x0004. No bits give an empty string.
    for (int b = 0; b < 32; ++b) {
        if (!(bits & (1u << b)))
            continue;
        char key[64];
        std::snprintf(key, sizeof key, "%s_0x%.*x", prefix, digits, 1u << b);
        if (!out.empty())
            out += ", ";
        out += pbx_text(key);
    }
    return out;
}

void controller_table(vio_ctx& c, visual_container* body) {
    visual_table* t = visual_table_new(c.form, nullptr, "vio_controller", 0);
    t->no_header = 1;
    // Adds one line with a caption and a widget. The rows below appear or vanish as a whole, since
    // each is made by a single call.
    auto row = [&](const char* key, visual_object* w) {
        vtable_row* r = visual_table_add_row(t, nullptr);
        visual_table_row_add_text(r, pbx_text(key), "text");
        visual_table_row_add_cell(r, w, nullptr, -1, 0, 1, 1);
    };
    visual_combo* mode = visual_combo_new(
        c.form, "listelement", cfg_bind(c.pool, 71, 1, 0, CFG_T_BYTE, 0, vio_mode_after_set), vio_mode_list, nullptr);
    if (mode) {
        visual_combo_set_confirm(mode, pbx_text("text_vio_mode_cf"));
        // The question is asked for mode 2 alone, the value for which vio_mode_after_set resets
        // the items.
        mode->confirm_filter = [](int value) { return value == 2 ? 1 : 0; };
    }
    row("cfg_vio_ctl_mode", mode);
    uint32_t status = 0;
    // The status has 32 bits with this feature and 16 without. The wide form is put together with
    // the lowest byte first: 01 02 00 00 gives 0x0201. A negative byte counts as 0, since it would
    // otherwise set all the upper bits.
    if (pbx_feature(c.pool, "vio_ctl_status_dw")) {
        for (int k = 0; k < 4; ++k)
            status |= static_cast<uint32_t>(std::max(0, pbx_hw_data_byte(c.pool, 71, 3, 0, k))) << (8 * k);
    } else {
        uint16_t w = 0;
        cfgp_get_word(c.pool, 71, 3, 0, w, 0);
        status = w;
    }
    row("cfg_vio_ctl_status", visual_label_new(c.form, "text", status_text("cfg_vio_ctl_s_val", status, 8), false));
    const int n = pbx_count(c.pool, "#vio_ctl_opts");
    visual_multiselect* opts = cfg_multiselect_add(c.form, nullptr, cfg_bind(c.pool, 71, 2, 0, CFG_T_BLOCK),
                                                   vio_ctl_opts_list, nullptr, n, n, -8, "bingosel", "bingounsel");
    // The options decide which rows follow here and which cells the items show.
    if (opts)
        visual_set_ajax(opts, true);
    row("cfg_vio_ctl_opts", opts);
    auto time = [&](int sub, item_enum_fn list, long data) {
        // Both times sit in one record, 71/5, and are told apart by the sub: 0 for the UPS time
        // and 1 for the keep-alive time.
        cfg_binding_sub* b = cfg_binding_sub_new(c.pool, 71, 5, 0, sub, 0, 0);
        return visual_combo_new(c.form, "listelement", cfg_bind_sub(b, vio_cell_set, vio_cell_get), list,
                                int_data(data));
    };
    // Option bit 0 brings in the UPS time, with 10 to 30 minutes to choose from and no dash.
    if (c.options & 1)
        row("cfg_vio_ctl_ups_time", time(0, vio_minutes_list, 10 << 16 | 30 << 8));
    // Option bit 1 brings in the keep-alive time and, if the PBX has the feature, the down time,
    // where 0 reads as a dash and 3 to 10 minutes can be chosen.
    if (c.options & 2) {
        row("cfg_vio_ctl_keep_alive", time(1, vio_keep_alive_list, 0));
        if (pbx_feature(c.pool, "vio_down_time"))
            row("cfg_vio_ctl_down_time", visual_combo_new(c.form, "listelement", cfg_bind(c.pool, 71, 6, 0, CFG_T_BYTE),
                                                          vio_minutes_list, int_data(1 << 24 | 3 << 16 | 10 << 8)));
    }
    visual_container_add(body, t);
}

std::vector<vio_item> collect(const cfg_pool* pool) {
    std::vector<vio_item> items;
    for (int i = 0, n = pbx_count(pool, "#vio"); i < n; ++i) {
        const int u = byte_of(pool, 4, i), z = byte_of(pool, 8, i), r = byte_of(pool, 1, i), t = byte_of(pool, 2, i);
        // Replacing 0 by 255 or 15 puts items without a unit, group or role at the end of the
        // order. The number is the lower five bits of the option byte.
        vio_item v{i, u ? u : 255, z ? z : 255, byte_of(pool, 5, i) & 0x1F, t, r ? r : 15, vio_type_fixed(t), 0};
        v.key = vio_sort_key(v.role, v.zone, v.unit, v.number);
        items.push_back(v);
    }
    // A stable sort keeps items with equal keys in the order of their index, so rows do not change
    // places between two displays.
    std::stable_sort(items.begin(), items.end(), [](const vio_item& a, const vio_item& b) { return a.key < b.key; });
    return items;
}

void options_cell(vio_ctx& c, vtable_row* row, const vio_item& v) {
    visual_container* cell = visual_container_new(c.form, nullptr, nullptr);
    const int cls = vio_type_class(v.type);
    // The option widgets further down share the upper bits of one byte, but no item gets two of
    // them: roles 3 to 5 show a toggle list, role 2 the power loss list and role 1 the checkbox
    // for sub 4.
    const bool ctl_role = v.role >= 3 && v.role <= 5;
    const bool keep_alive = c.options & 2;
    if (cls == 3) {
        visual_combo* w = sub_select(c, v.index, 0, vio_number_list, int_data(v.type << 8 | v.role));
        // A fixed type shows its number without letting the user change it.
        if (w && v.fixed)
            visual_set_enabled(w, false);
        visual_container_add(cell, w);
    } else if (cls == 5) {
        visual_container_add(cell, visual_label_new(c.form, "text", std::to_string(v.number), false));
    } else if (cls == 4) {
        // For keys the five number bits hold the key, 0 to 20, so the same sub 0 is used with
        // another list.
        visual_container_add(cell, sub_select(c, v.index, 0, vio_key_list, nullptr));
        if (keep_alive && ctl_role)
            visual_container_add(cell, sub_select(c, v.index, 1, vio_toggle_list, int_data(0)));
    }
    // Key items got their toggle list above, through sub 1 and without the additional value. The
    // others use sub 3, where 0 has its own text.
    if (cls != 4 && keep_alive) {
        if ((v.type == 7 || v.type == 16) && ctl_role)
            visual_container_add(cell, sub_check(c, v.index, 2, 32, "text_invert"));
        if (ctl_role)
            visual_container_add(cell, sub_select(c, v.index, 3, vio_toggle_list, int_data(1)));
    }
    // The behaviour on power loss matters for outputs, role 2, and is shown when option bit 0 is
    // set.
    if (v.role == 2 && (c.options & 1))
        visual_container_add(cell, sub_select(c, v.index, 1, vio_power_loss_list, nullptr));
    if ((cls == 1 || cls == 3) && pbx_feature(c.pool, "vio_deact_switchoff") && keep_alive && v.role == 1)
        visual_container_add(cell, sub_check(c, v.index, 4, 128, "cfg_vio_wac_deac_no_off"));
    visual_table_row_add_cell(row, cell, nullptr, -1, 0, 1, 1);
}

// Shows what controls a run of items. The cell is drawn once for the run, so its selects are bound
// to element 7 of the first item, the one passed in.
visual_object* control_cell(vio_ctx& c, const vio_item& v) {
    visual_container* cell = visual_container_new(c.form, nullptr, nullptr);
    const int cls = vio_type_class(v.type);
    char key[64];
    std::snprintf(key, sizeof key, "cfg_vio_control_val_0x%.2x", v.role);
    // Roles 3 and 4 choose an extension, with different filters for each; role 5 below chooses a
    // timer group. Everything else is set on the door and relay page, so that branch shows a text
    // and a button.
    if (cls >= 3 && cls <= 5 && (v.role == 3 || v.role == 4)) {
        visual_container_add(cell, visual_label_new(c.form, "text", pbx_text(key), false));
        visual_container_add(cell, cfg_ext_select_add(c.pool, c.form, cfg_bind(c.pool, M, 7, v.index, CFG_T_BYTE),
                                                      v.role == 3 ? 2048 : 64, v.role == 3 ? 65 : 1, nullptr, 150));
    } else if (v.role == 5) {
        visual_container_add(cell, visual_label_new(c.form, "text", pbx_text(key), false));
        visual_container_add(cell, visual_combo_new(c.form, "listelement", cfg_bind(c.pool, M, 7, v.index, CFG_T_BYTE),
                                                    timer_group_enum, nullptr));
    } else {
        // The extension is named only if there is an entry for the group and its first number is
        // not 0.
        if (const pbx_io_port_record* door = pbx_info_find_vio_entry(c.pool, v.zone); door && door->numbers[0]) {
            safe_string text(128, 128);
            pbx_text_extension(c.pool, door->numbers[0], text, 1);
            visual_container_add(cell, visual_label_new(c.form, "text", text.c_str(), false));
        }
        if (!c.print) {
            // Without a group there is nothing to hand to the other page, so a text takes the
            // place of the button.
            if (v.zone == 255)
                visual_container_add(cell, visual_label_new(c.form, "text", pbx_text("text_vio_no_configure"), false));
            else
                visual_container_add(
                    cell, visual_button_new(c.form, {.class_style = "pushbtn",
                                                     .kind = 1,
                                                     .text = pbx_text("text_vio_configure"),
                                                     .name = ("vio_zone_" + std::to_string(v.index)).c_str(),
                                                     .click = zone_click,
                                                     .user = int_data(static_cast<long>(v.index) << 16 | v.zone)}));
        }
    }
    return cell;
}

// Draws the items in sorted order and returns how many were listed, which the page body compares
// with the total. A change of role starts a new caption, and role 15 a new table.
int items_table(vio_ctx& c, visual_container* body) {
    const std::vector<vio_item> items = collect(c.pool);
    // The table joins the page at once, so tables appear in the order in which they are made. The
    // first header spans unit, name and actions; the table for unregistered items lacks three of
    // the later columns.
    auto new_table = [&](bool unregistered) {
        visual_table* t = visual_table_new(c.form, "@width:100%", unregistered ? "vio_unregistered" : "vio_items", 0);
        visual_table_add_header_text(t, "", nullptr, 3, 0);
        if (!unregistered) {
            visual_table_add_header_text(t, pbx_text("cfg_vio_group"), nullptr, 1, 0);
            visual_table_add_header_text(t, pbx_text("cfg_vio_s_p2"), nullptr, 1, 0);
            visual_table_add_header_text(t, pbx_text("cfg_vio_options"), nullptr, 1, 0);
        }
        visual_table_add_header_text(t, pbx_text("cfg_vio_status"), nullptr, 1, 0);
        visual_container_add(body, t);
        return t;
    };
    visual_table* t = new_table(false);
    const char* modified = c.pool->page_state.get("vio_index_modified");
    const char* jump = c.pool->page_state.get("vio_index_jump");
    int listed = 0, previous_role = -1;
    vtable_row* run_row = nullptr;
    int run_zone = -1, run_role = -1;
    for (size_t n = 0; n < items.size(); ++n) {
        const vio_item& v = items[n];
        // An item without a unit is an unused entry: it gets no row and does not count as listed.
        if (v.unit == 255)
            continue;
        ++listed;
        if (v.role != previous_role) {
            // Role 15 sorts behind the roles 1 to 5, so the registered items of those roles are
            // complete when the second table begins.
            if (v.role == 15)
                t = new_table(true);
            visual_table_add_row(t, nullptr);
            char key[64];
            std::snprintf(key, sizeof key, "text_vio_mode_header_val_0x%.2x", v.role);
            vtable_row* title = visual_table_add_row(t, nullptr);
            // Spans the full width of the first table: three columns under the first header and
            // four more.
            visual_table_row_add_cell(title, visual_label_new(c.form, "textb", pbx_text(key), false), nullptr, -1, 0, 7,
                                      1);
            previous_role = v.role;
            // A caption interrupts the rows, so a control cell cannot span across it. Clearing the
            // pointer forces a new cell in the next row.
            run_row = nullptr;
        }
        const bool registered = v.role != 15;
        vtable_row* row = visual_table_add_row(t, nullptr);
        // Unit.
        const bool hint = modified && std::atoi(modified) == v.index;
        visual_container* unit = visual_container_new(c.form, nullptr, nullptr);
        // Units below 96 are shown by their number, higher ones by the name of their type.
        if (v.unit < 96) {
            visual_container_add(unit, visual_label_new(c.form, "text", std::to_string(v.unit), false));
        } else {
            char key[64];
            std::snprintf(key, sizeof key, "cfg_vio_type_val_0x%.2x", v.type);
            visual_container_add(unit, visual_label_new(c.form, "text", pbx_text(key), false));
        }
        if (hint) {
            visual_container_add(unit, visual_anchor_new(c.form, "v"));
            if (jump && std::atoi(jump) == v.index) {
                visual_container_add(unit, visual_jump_to_anchor_new(c.form, "v"));
                // Removed once used: a later display still highlights the item but no longer
                // scrolls to it.
                c.pool->page_state.remove("vio_index_jump");
            }
        }
        visual_table_row_add_cell(row, unit, hint ? "hint" : nullptr, -1, 0, 1, 1);
        // Name and type.
        visual_container* name = visual_container_new(c.form, nullptr, nullptr);
        const bool long_names = pbx_feature(c.pool, "vio_long_names");
        visual_lineedit* name_edit =
            cfg_kind_edit_new(c.form, "inputelement", cfg_bind(c.pool, M, 0, v.index, CFG_T_TEXT), long_names ? 16 : 12,
                              12, {.kind = CFG_V_TEXT, .chars = visual_charset_name()}, c.pool);
        if (name_edit)
            name_edit->label = loc_format(pbx_text_table(), "text_vio_name_of", v.index + 1);
        visual_container_add(name, name_edit);
        if (v.type < 240) {
            // An unregistered item first shows an image that starts typing. The select appears for
            // the item being typed, and also for registered items, where it is disabled and serves
            // as a label.
            if (!registered && c.typing != v.index) {
                visual_container_add(
                    name, image_button(c, vio_status_image(v.type, v.role), vio_status_image(v.type, v.role),
                                       "vio_type_" + std::to_string(v.index), "text_vio_assign", begin_click, v.index));
            } else {
                cfg_binding_sub* b = cfg_binding_sub_new(c.pool, M, 2, v.index, 0, 0, 0);
                // Has to match the unpacking in vio_type_list. Registration mode, unit 3 and type
                // 7 give (0x100 | 3) << 16 | 7 = 0x01030007.
                const long data = (static_cast<long>(c.registration ? 1 : 0) << 8 | (v.unit & 0xFF)) << 16 | v.type;
                visual_combo* type = visual_combo_new(
                    c.form, "listelement", cfg_bind_sub(b, vio_cell_set, vio_cell_get), vio_type_list, int_data(data));
                if (type) {
                    visual_set_ajax(type, false);  // a chosen type posts the page
                    // The type of a registered item is fixed; it has to be unassigned before
                    // another can be chosen.
                    visual_set_enabled(type, !registered && c.typing == v.index);
                    visual_combo_set_select_handler(type, type_chosen, int_data(v.index));
                }
                visual_container_add(name, type);
            }
        } else {
            char key[64];
            std::snprintf(key, sizeof key, "cfg_vio_type_val_0x%.2x", v.type);
            visual_container_add(name, visual_label_new(c.form, "error", pbx_text(key), false));
        }
        visual_table_row_add_cell(row, name, nullptr, -1, 0, 1, 1);
        // Actions.
        visual_container* actions = visual_container_new(c.form, nullptr, nullptr);
        if (!c.print) {
            const bool typing_this = c.typing == v.index;
            // An item can be released when it has a role, when its type is 240 to 242, or while it
            // is being typed.
            if (registered || (v.type >= 240 && v.type <= 242) || typing_this) {
                // For an unregistered item with an ordinary type, the condition above holds only
                // while it is being typed, so the button ends that and gets the cancel image.
                const bool cancel = !registered && v.type < 240;
                // With type 0 there is nothing in the item to undo, so it is enough to end the
                // typing. Any other type goes through vio_unassign, with flags 0 because the lower
                // half of the click value is empty.
                const bool plain_cancel = v.type == 0;
                visual_container_add(
                    actions,
                    image_button(c, cancel ? "images/cancel_off.gif" : "images/delete_off.gif",
                                 cancel ? "images/cancel_on.gif" : "images/delete_on.gif",
                                 "vio_unassign_" + std::to_string(v.index),
                                 v.role == 15 ? "text_cancel" : "text_vio_unassign",
                                 plain_cancel ? cancel_click : unassign_click, static_cast<long>(v.index) << 16));
            }
            // Offered in registration mode for units that can be removed. Type 243 is left out
            // because that is what an earlier unregister click has written. The 2 in the click
            // value is the unregister flag of vio_unassign.
            if (c.registration && !registered && !v.fixed && v.type != 243)
                visual_container_add(
                    actions, visual_button_new(c.form, {.class_style = "pushbtn",
                                                        .kind = 1,
                                                        .text = pbx_text("text_vio_unregister"),
                                                        .name = ("vio_unregister_" + std::to_string(v.index)).c_str(),
                                                        .click = unassign_click,
                                                        .user = int_data(static_cast<long>(v.index) << 16 | 2)}));
            const int cls = vio_type_class(v.type);
            // A further entry can be added for classes 3 and 4 and only while no item is being
            // typed, since vio_duplicate makes its copy the item being typed and would displace
            // the other one.
            if (registered && !v.fixed && (cls == 3 || cls == 4) && c.typing < 0)
                visual_container_add(actions, image_button(c, "images/new_off.gif", "images/new_on.gif",
                                                           "vio_add_" + std::to_string(v.index), "text_vio_add",
                                                           duplicate_click, v.index));
        }
        visual_table_row_add_cell(row, actions, nullptr, -1, 0, 1, 1);
        if (registered) {
            if (v.role == 1 || v.role == 2) {
                visual_table_row_add_cell(
                    row,
                    visual_combo_new(c.form, "listelement",
                                     cfg_bind(c.pool, M, 8, v.index, CFG_T_BYTE, 0, vio_group_after_set),
                                     vio_group_list, int_data(v.role)),
                    nullptr, -1, 0, 1, 1);
            } else {
                // Keeps the control and options columns in place for roles without a group.
                visual_table_row_add_text(row, "", nullptr);
            }
            // One control cell per run of items of one zone.
            if (!run_row || v.zone != run_zone || v.role != run_role || v.zone == 255) {
                // Counts the following rows this cell has to cover. Three items of role 1 in group
                // 2 give a span of 3, and the second and third row add no control cell. Items
                // without a group stay at 1.
                int span = 1;
                for (size_t m = n + 1; m < items.size() && v.zone != 255; ++m) {
                    // Such an item gets no row, so counting it would make the span too long.
                    if (items[m].unit == 255)
                        continue;
                    // Role and group lead the sort key, so the members of a run are neighbours and
                    // the first different item ends it.
                    if (items[m].zone != v.zone || items[m].role != v.role)
                        break;
                    ++span;
                }
                visual_table_row_add_cell(row, control_cell(c, v), nullptr, -1, 0, 1, span);
                // Remembered for the next rows: while role and group stay the same, their control
                // column is already covered by this cell.
                run_row = row;
                run_zone = v.zone;
                run_role = v.role;
            }
            options_cell(c, row, v);
        }
        // Bits 0 and 1 alone keep the normal look; any higher bit makes the value greater than 3
        // and the text an error. A status of 4 is an error, a status of 3 is not.
        uint16_t status = 0;
        cfgp_get_word(c.pool, M, 6, v.index, status, 0);
        visual_table_row_add_cell(
            row,
            visual_label_new(c.form, status > 3 ? "error" : "text", status_text("cfg_vio_s_val", status, 4), false),
            nullptr, -1, 0, 1, 1);
    }
    // The first table was made before the loop, so an empty page shows its headers and this
    // message; the print view omits the message.
    if (!listed && !c.print)
        visual_container_add(body, visual_label_new(c.form, "error", pbx_text("text_no_vio_units"), false));
    return listed;
}

// A relay record of 70/0/r as the PBX keeps it: 10 or 11 bytes, anything
// else reads as an unused 10-byte record (first byte 0xFF), as
// cfgp_ensure_record_10 would make it; showing the page creates nothing.
std::vector<uint8_t> relay_record(const cfg_pool* pool, int r) {
    // Every result has at least 10 bytes, so callers may read bytes 0 and 2 without checking the
    // length. The bytes are copied and do not depend on the element afterwards.
    const cfg_data* e = cfgp_find(pool, r, 70, 0);
    if (e && (e->length == 10 || e->length == 11))
        return std::vector<uint8_t>(e->data(), e->data() + e->length);
    std::vector<uint8_t> bytes(10, 0);
    bytes[0] = 0xFF;
    return bytes;
}

std::string vio_name(const cfg_pool* pool, int number) {
    // Number 0 is the controller itself; other numbers are looked up among the items. An empty
    // string means that no item has the number, and relay_numbers leaves such entries out.
    if (number == 0)
        return pbx_text("cfg_vio_controller");
    const int item = pbx_find_vio_item(pool, number);
    if (item < 0)
        return {};
    safe_string text(128, 128);
    pbx_text_vio_item(pool, item, text, 1);
    return text.str();
}

// The switched numbers of a relay record, the one of byte 2 in bold.
visual_object* relay_numbers(vio_ctx& c, const std::vector<uint8_t>& rec) {
    const int owner = rec[0];
    visual_container* listed = visual_container_new(c.form, nullptr, nullptr);
    bool own = false, any = false;
    for (int k = 1; k <= 48; ++k) {
        // The switched numbers are a bit field that starts in byte 3, where bit k stands for
        // number k - 1. For k = 10 this is byte 4, bit 2, number 9. The last one, k = 48, is in
        // byte 9, within the shorter record.
        const size_t byte = 3 + static_cast<size_t>(k / 8);
        if (byte >= rec.size() || !(rec[byte] & (1u << (k % 8))))
            continue;
        const int number = k - 1;
        // The owner is not listed among the numbers it switches, but it is remembered for the text
        // shown when nothing else is listed.
        if (number == owner) {
            own = true;
            continue;
        }
        const std::string name = vio_name(c.pool, number);
        if (name.empty())
            continue;
        // The comma is placed before every name but the first, so numbers that were left out
        // produce no stray separators.
        if (any)
            visual_container_add(listed, visual_label_new(c.form, "text", ", ", false));
        visual_container_add(listed, visual_label_new(c.form, number == rec[2] ? "textb" : "text", name, false));
        any = true;
    }
    // An empty list gets a text of its own, and a different one if the owner's own bit was set.
    if (!any)
        visual_container_add(
            listed,
            visual_label_new(c.form, "text", pbx_text(own ? "cfg_vio_s_val_0x0004_c" : "cfg_vio_s_val_0x0004"), false));
    return listed;
}

// One row per relay record in use whose owner (the controller or an item)
// is there: the owner, then the numbers it switches.
void relay_table(vio_ctx& c, visual_container* body) {
    std::vector<cfg_row> rows;
    for (int r = 0; r < 48; ++r) {
        // 0xFF marks an unused record. Owner 0 is the controller and needs no lookup; any other
        // owner has to exist as an item, or the row would have no name.
        const int owner = relay_record(c.pool, r)[0];
        if (owner != 0xFF && (owner == 0 || pbx_find_vio_item(c.pool, owner) >= 0))
            rows.push_back({.index = r});
    }
    // The cells capture locals by reference, so the declaration must not outlive this function.
    // They read the record again by its index instead of keeping a copy in the row.
    const cfg_table_decl t{
        .name = "vio_relays",
        .repeat = {},
        .cells =
            {
                {.header = "cfg_vio_s_p1",
                 .make =
                     [&](const cfg_row& r) {
                         return cfg_made::text_cell(vio_name(c.pool, relay_record(c.pool, r.index)[0]), "text");
                     }},
                {.header = "cfg_vio_relays",
                 .make = [&](const cfg_row& r) -> cfg_made { return relay_numbers(c, relay_record(c.pool, r.index)); }},
            },
        .table_class = "@width:100%",
        .rows = std::move(rows),
        .width = -1};
    visual_container_add(body, cfg_table_add(c.page, c.form, t));
}

}  // namespace

static int page_profi_virtual_io_body(navigator_page* page, web_form* form, visual_container* content) {
    cfg_pool* pool = cfg_page_pool(page);
    // Mode 1 in 71/1 is the registration mode, in which units can be retyped and unregistered.
    vio_ctx c{page,
              form,
              pool,
              form->print_mode != 0,
              pbx_hw_byte(pool, 71, 1, 0) == 1,
              pbx_hw_data_byte(pool, 71, 2, 0, 0),
              to_be_assigned(page->nav)};
    // A negative result from the read would appear to have every option bit set, so it is raised
    // to 0, meaning no options.
    c.options = std::max(c.options, 0);
    // Placed first on the page but filled in last, because the number of listed items is known
    // only after the tables have been built.
    visual_label* usage = visual_label_new(form, "text", "", true);
    visual_container_add(content, usage);
    visual_container_add(content, vio_checklist_button_new(page, form));
    if (c.registration)
        visual_container_add(content, visual_label_new(form, "error", pbx_text("cfg_vio_reg_warning"), true));
    // Reading again needs a pool from the PBX; the print view has no button either.
    if (!c.print && pool && pool->origin_kind == ORIGIN_PBX) {
        visual_container_add(content, cfg_read_group_button_new(page, form, "text_update", 64));
        visual_container_add(content, visual_label_new(form, nullptr, "", true));
        visual_container_add(content, visual_label_new(form, nullptr, "", true));
    }
    controller_table(c, content);
    // Consumes the jump mark of the page state, so it should run once per page build.
    const int listed = items_table(c, content);
    relay_table(c, content);
    const int total = pbx_count(pool, "#vio");
    // When every item is in use the text needs no numbers; otherwise it gives the listed items and
    // the total.
    usage->text = listed == total ? std::string(pbx_text("text_vio_usage_full"))
                                  : loc_format(pbx_text_table(), "text_vio_usage", listed, total);
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}

// The before_apply hook brings door data, relays and titles up to date around a post, and
// available hides the page without a controller.
constinit const cfg_page_hooks page_profi_virtual_io{.body = page_profi_virtual_io_body,
                                                     .help = false,
                                                     .before_apply = page_profi_virtual_io_apply_before,
                                                     .available = page_profi_virtual_io_available};
