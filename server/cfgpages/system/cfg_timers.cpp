// A group's shared settings and its function tables are declared. The
// group list stays built by hand: each group is a heading row over a grid
// of a time strip, a day selector or range editor and tables, with buttons
// between them, not columns of one table.
#include "server/cfgpages/system/cfg_timers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/sfl/sfl_mem.h"
#include "server/cfgpages/cfg_page_body.h"
#include "server/cfgpages/cfg_page_frame.h"
#include "server/cfgpages/cfg_range_editor.h"
#include "server/cfgpages/ext_lists.h"
#include "server/cfgpages/option_lists.h"
#include "server/cfgpages/telephony/cfg_records.h"
#include "server/cfgpages/timer_lists.h"
#include "server/core/lang_file.h"
#include "server/core/session_manager.h"
#include "server/core/utilities.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_port_modes.h"
#include "server/pbxmodel/pbx_text.h"
#include "server/pbxmodel/pbx_texts.h"
#include "server/webui/button.h"
#include "server/webui/grid.h"
#include "server/webui/special.h"
#include "server/webui/vtable.h"
#include "server/webui/web_form.h"

using namespace nv;

namespace {

// Byte offsets inside one timer record. The name fills bytes 0 to 11, the quarter map starts at 14
// and ends before the object byte at 26, and the targets lie in two runs, 27 to 34 and 39 to 46,
// around the action, group and active bytes.
constexpr int at_holiday = 12, at_days = 13, at_map = 14, at_object = 26, at_on = 35, at_off = 36, at_group = 37,
              at_active = 38;
constexpr size_t name_room = 12;

// Gives an own copy of timer t's record, so changing it does not change the pool; writes go
// through cfg_record_edit. Callers index the copy directly, up to byte 46 for the targets, so it
// must hold at least 47 bytes.
std::vector<uint8_t> record_of(const cfg_pool* pool, int t) {
    return cfg_record_bytes(pool, TIMER_MODULE, 0, t, TIMER_RECORD);
}

int group_of(const cfg_pool* pool, int t) { return record_of(pool, t)[at_group]; }

int value_int(const void* value) { return *static_cast<const int*>(value); }

// The day byte is a number for a select and one byte of bits for the day
// selector (a multi-selection of 7 or 8 items).
void put_days(void* out, size_t size, uint8_t days) {
    // The size tells the two forms apart: BIND_SIZE_VALUE means that out is an int, any other size
    // that it is a byte buffer. Writing an int into the buffer form could run past its end.
    if (size == BIND_SIZE_VALUE)
        *static_cast<int*>(out) = days;
    else if (size >= 1)
        *static_cast<uint8_t*>(out) = days;
}
// The counterpart of put_days, with the same size test. Getter and setter have to agree on it, or
// a day set would be read as an int.
uint8_t take_days(const void* value, size_t size) {
    return size == BIND_SIZE_VALUE ? static_cast<uint8_t>(value_int(value)) : *static_cast<const uint8_t*>(value);
}

}  // namespace

// Unpacks the map to one byte per quarter, 0 or 1, with the earliest quarter in the highest bit.
// 09:00 is quarter 36: byte 14 + 36 / 8 = 18, shifted by 7 - 36 % 8 = 3, so mask 0x08.
std::vector<uint8_t> timer_quarters(const uint8_t* d) {
    std::vector<uint8_t> q(TIMER_QUARTERS, 0);
    for (int k = 0; k < TIMER_QUARTERS; ++k)
        q[static_cast<size_t>(k)] = (d[at_map + k / 8] >> (7 - k % 8)) & 1;
    return q;
}

void timer_quarters_set(uint8_t* d, const uint8_t* quarters) {
    // The loop below only sets bits, so the old map has to be cleared first or removed ranges
    // would survive.
    std::memset(d + at_map, 0, TIMER_QUARTERS / 8);
    for (int k = 0; k < TIMER_QUARTERS; ++k)
        if (quarters[k])
            d[at_map + k / 8] |= static_cast<uint8_t>(1 << (7 - k % 8));
}

// Joins two runs of eight record bytes into one 16-byte set. Each run is read backwards from its
// end: with ends 34 and 46, out byte 0 is d[34], byte 7 is d[27], byte 8 is d[46] and byte 15 is
// d[39].
void timer_targets_get(const uint8_t* d, int end_a, int end_b, void* out, size_t size) {
    uint8_t bits[16];
    for (int k = 0; k < 8; ++k) {
        bits[k] = d[end_a - k];
        bits[8 + k] = d[end_b - k];
    }
    // At most 16 bytes are written; a larger buffer keeps its remaining bytes as they were.
    std::memcpy(out, bits, std::min(size, sizeof bits));
}

// The inverse of timer_targets_get with the same reversed order. A value shorter than 16 bytes
// changes only the record bytes it covers, and bytes after the sixteenth are ignored.
void timer_targets_set(uint8_t* d, int end_a, int end_b, const void* value, size_t size) {
    const auto* bits = static_cast<const uint8_t*>(value);
    for (size_t k = 0; k < 16 && k < size; ++k)
        d[k < 8 ? end_a - static_cast<int>(k) : end_b - static_cast<int>(k - 8)] = bits[k];
}

// ---------------------------------------------------------------------------
// Cells

void timer_cell_get(cfg_binding_sub* b, void* out, size_t size) {
    if (!b || !out)
        return;
    const std::vector<uint8_t> d = record_of(b->pool, b->index);
    // The sub-field numbers are shared with timer_cell_store and with the cells built by
    // timer_cell, so a new field needs the same number in all of them. An unknown number leaves
    // out untouched.
    switch (b->sub) {
    case 0: cfg_record_text_get(d.data(), name_room, out, size); break;
    case 1: put_days(out, size, d[at_days]); break;
    case 2:
        // For the map, param1 chooses the form: 0 gives one byte per quarter, 1 and 2 give a range
        // border as text, taken from param2 and not from the record.
        if (b->param1 == 0) {
            const std::vector<uint8_t> q = timer_quarters(d.data());
            std::memcpy(out, q.data(), std::min(size, q.size()));
        } else if (b->param1 == 1 || b->param1 == 2) {
            std::string text;
            // param2 is a minute of the day: 555 gives "09:15". The end of the day, 1440, wraps to
            // "00:00" through the % 24, and a negative value gives the empty text.
            if (b->param2 >= 0) {
                char t[16];
                std::snprintf(t, sizeof t, "%02i:%02i", (b->param2 / 60) % 24, b->param2 % 60);
                text = t;
            }
            cfg_record_put_text(out, size, text);
        }
        break;
    case 3: *static_cast<int*>(out) = d[at_object]; break;
    case 4: timer_targets_get(d.data(), 34, 46, out, size); break;
    case 5: *static_cast<int*>(out) = d[at_on]; break;
    case 6: *static_cast<int*>(out) = d[at_off]; break;
    case 8: *static_cast<int*>(out) = d[at_active]; break;
    case 22: *static_cast<int*>(out) = d[at_holiday]; break;
    default: break;
    }
}

// Stores one field in exactly the timer b->index. timer_cell_set decides whether other timers of
// the group get the value too.
int timer_cell_store(cfg_binding_sub* b, const void* value, size_t size) {
    if (!b || !b->pool || !value)
        return 0;
    // Only the quarter form can be stored, not the border texts. It also has to be complete,
    // because timer_quarters_set reads TIMER_QUARTERS bytes without knowing the size.
    if (b->sub == 2 && (b->param1 != 0 || size < TIMER_QUARTERS))
        return 0;
    return cfg_record_edit(b->pool, TIMER_MODULE, 0, b->index, TIMER_RECORD, [&](uint8_t* d) {
        switch (b->sub) {
        case 0: cfg_record_text_set(d, name_room, static_cast<const char*>(value)); break;
        case 1: d[at_days] = take_days(value, size); break;
        case 2: timer_quarters_set(d, static_cast<const uint8_t*>(value)); break;
        case 3: d[at_object] = static_cast<uint8_t>(value_int(value)); break;
        case 4: timer_targets_set(d, 34, 46, value, size); break;
        case 5: d[at_on] = static_cast<uint8_t>(value_int(value)); break;
        case 6: d[at_off] = static_cast<uint8_t>(value_int(value)); break;
        case 8: d[at_active] = static_cast<uint8_t>(value_int(value)); break;
        case 22: d[at_holiday] = static_cast<uint8_t>(value_int(value)); break;
        default: break;
        }
    });
}

// Name, days, map, active switch and holiday switch belong to the whole group, but the pool keeps
// them in each timer. Storing one of them therefore writes it to each timer of the group, while
// object, targets and actions go to the one timer only.
int timer_cell_set(cfg_binding_sub* b, const void* value, size_t size) {
    if (!b || !b->pool || !value)
        return 0;
    const bool shared = b->sub == 0 || b->sub == 1 || b->sub == 2 || b->sub == 8 || b->sub == 22;
    if (!shared)
        return timer_cell_store(b, value, size);
    // Read once before the loop. None of the shared fields touches the group byte, so the
    // membership cannot change while the timers are written.
    const int group = group_of(b->pool, b->index);
    int stored = 0;
    for (int t = 0, n = pbx_count(b->pool, "#tmr"); t < n; ++t) {
        if (t != b->index && group_of(b->pool, t) != group)
            continue;
        // A copy of the binding is redirected to the other timer, so the caller's binding keeps
        // its own index.
        cfg_binding_sub one = *b;
        one.index = static_cast<uint16_t>(t);
        // The results are combined, so the caller sees a nonzero value as soon as one of the
        // stores returned one.
        stored |= timer_cell_store(&one, value, size);
    }
    return stored;
}

// ---------------------------------------------------------------------------
// The timer object table

namespace {

// Chooses which enumeration timer_target_list calls for an object; none means that the object has
// no targets to pick.
enum class targets_kind { none, lines, extensions, diversions, ports, module28, announcements, eib_actors };

}  // namespace

// One kind of thing a timer can switch: how its action values are listed and what its targets are.
// timer_object_find picks the row, and the action and target lists follow it.
struct timer_object_row {
    int code;
    // Start of the text key of an action label; the action value is appended to it. Rows with
    // their own actions list do not use it.
    const char* prefix;
    // The numbered action values run from first to first + count - 1, so 1 and 6 give the values 1
    // to 6.
    int first, count;
    item_enum_fn actions;  // replaces the numbered values
    // Handed to actions as its data pointer, except for eib_scene_list, which becomes a null
    // pointer.
    int action_data;
    // When set and nonzero for the pool, timer_object_find passes over the row as if it were not
    // in the table.
    int (*skip)(const cfg_pool* pool);
    // When set and nonzero for a value, that value stays in the list but is marked hidden, so a
    // stored one can still be looked up.
    int (*hidden)(const cfg_pool* pool, int value);
    targets_kind targets;
};

namespace {

// Hides action value 3 only where the feature is exactly 1; other feature values leave it visible.
int barring_hides_3(const cfg_pool* pool, int value) {
    return value == 3 && pbx_feature(pool, "barring_ext") == 1 ? 1 : 0;
}

constexpr int eib_scene_list = -1;  // marker of the scene action list

// Searched from the top, and the first row with the code that is not skipped wins. Code 3 has two
// rows with opposite conditions: one offers extensions as targets, the other diversions.
const timer_object_row object_rows[] = {
    {254, "", 0, 0, nullptr, 0, nullptr, nullptr, targets_kind::none},
    {1, "cfg_timer_action_0x01_val", 0, 2, nullptr, 0, nullptr, nullptr, targets_kind::lines},
    {2, "cfg_ex_access_short_val", 1, 6, nullptr, 0, nullptr, barring_hides_3, targets_kind::extensions},
    {3, "cfg_timer_action_0x03_val", 0, 2, nullptr, 0, timer_row_needs_no_div_ext, nullptr, targets_kind::extensions},
    {3, "cfg_timer_action_0x03_val", 0, 2, nullptr, 0, timer_row_needs_div_ext, nullptr, targets_kind::diversions},
    {4, "cfg_timer_action_0x04_val", 0, 2, nullptr, 0, nullptr, nullptr, targets_kind::ports},
    {5, "cfg_timer_action_0x05_val", 0, 4, nullptr, 0, nullptr, nullptr, targets_kind::ports},
    {6, "cfg_timer_action_0x06_val", 0, 2, nullptr, 0, nullptr, nullptr, targets_kind::lines},
    {7, "cfg_timer_action_0x07_val", 0, 2, nullptr, 0, nullptr, nullptr, targets_kind::extensions},
    {8, "cfg_timer_action_0x08_val", 0, 2, nullptr, 0, nullptr, nullptr, targets_kind::lines},
    {9, "cfg_timer_action_0x09_val", 0, 0, timer_tam_action_list, 65535, nullptr, nullptr, targets_kind::extensions},
    {10, "cfg_timer_action_0x0a_val", 0, 2, nullptr, 0, nullptr, nullptr, targets_kind::extensions},
    {11, "cfg_timer_action_0x0b_val", 0, 2, nullptr, 0, nullptr, nullptr, targets_kind::extensions},
    {12, "cfg_timer_action_0x0c_val", 0, 0, pb_entry_enum, 4, nullptr, nullptr, targets_kind::extensions},
    {13, "cfg_timer_action_0x0d_val", 0, 0, timer_greeting_list, 0, nullptr, nullptr, targets_kind::announcements},
    {14, "cfg_timer_action_0x0e_val", 0, 3, nullptr, 0, nullptr, timer_action14_hidden, targets_kind::module28},
    {15, "cfg_timer_action_0x0f_val", 0, 0, eib_scene_enum, eib_scene_list, timer_row_needs_eib, nullptr,
     targets_kind::none},
    {16, "cfg_timer_action_0x10_val", 0, 2, nullptr, 0, nullptr, nullptr, targets_kind::ports},
    {17, "cfg_timer_action_0x11_val", 0, 2, nullptr, 0, nullptr, nullptr, targets_kind::ports},
    {18, "cfg_timer_action_0x12_val", 0, 2, nullptr, 0, timer_row_needs_wlan, nullptr, targets_kind::none},
    {19, "cfg_timer_action_0x13_val", 0, 3, nullptr, 0, nullptr, nullptr, targets_kind::ports},
    {20, "cfg_timer_action_0x14_val", 0, 2, nullptr, 0, timer_row_needs_eib, nullptr, targets_kind::eib_actors},
};

// The object code travels in bits 24 to 31 of the list's data pointer, so the pointer is never
// dereferenced: 0x05000000 gives object 5. timer_list_data supplies these values in
// function_widget.
int object_of(void* data) { return static_cast<int>((reinterpret_cast<uintptr_t>(data) >> 24) & 0xff); }

// One step of a list of (value, label, hidden) entries.
struct list_entry {
    int value;
    std::string label;
    bool hidden = false;
};

// One step of a list of n entries, entry k made on demand (a lookup walks
// them for the item's value).
template <typename Entry>
int list_step(visual_item* item, int n, Entry entry_at) {
    // A lookup searches from the first entry and leaves the counter alone. It also matches hidden
    // entries, so a value that is no longer offered still shows its label.
    if (item->counter == ITEM_LOOKUP) {
        for (int k = 0; k < n; ++k)
            if (const list_entry e = entry_at(k); e.value == item->value) {
                visual_item_set_label(item, e.label.c_str());
                return 1;
            }
        return 0;
    }
    // The counter is raised before use, so it has to start at -1 for entry 0 to come first.
    // Returning 0 ends the list.
    const int k = ++item->counter;
    if (k >= n)
        return 0;
    const list_entry e = entry_at(k);
    item->value = e.value;
    item->kind = e.hidden ? ITEM_HIDDEN : ITEM_NORMAL;
    visual_item_set_label(item, e.label.c_str());
    return 1;
}

}  // namespace

// Gives null for 0, for an unknown code and for a code whose rows are all skipped on this PBX. The
// callers take null as an object without targets and without actions of its own.
const timer_object_row* timer_object_find(const cfg_pool* pool, int code) {
    if (code == 254)
        return nullptr;
    for (const timer_object_row& r : object_rows)
        if (r.code == code && (!r.skip || !r.skip(pool)))
            return &r;
    return nullptr;
}

int timer_object_list(visual_item* item, void*, void* binding) {
    const cfg_pool* pool = cfg_binding_pool(binding);
    // Entry k is object code k, so the codes 0 to 20 make 21 entries. A new code above 20 needs a
    // higher count here as well as a table row.
    return list_step(item, 21, [&](int code) -> list_entry {
        if (code == 0)
            return {0, "-"};
        char feature[32];
        // The feature name carries the code as two hex digits, so code 10 asks for
        // "valid_timer_0a". An object is offered only if both the feature and a usable table row
        // exist; otherwise its entry is hidden but not dropped.
        std::snprintf(feature, sizeof feature, "valid_timer_%02x", code);
        const bool offered = pbx_feature(pool, feature) && timer_object_find(pool, code);
        return {code, pbx_text(text_key_hex2("cfg_timer_obj_val", static_cast<unsigned long>(code)).c_str()), !offered};
    });
}

// The object comes from data and decides which target enumeration runs. Item, binding and result
// pass straight through, so the chosen enumeration keeps its own position in item.
int timer_target_list(visual_multi_item* item, void* data, void* binding) {
    const int object = object_of(data);
    const timer_object_row* row = timer_object_find(cfg_binding_pool(binding), object);
    if (!row)
        return 0;
    switch (row->targets) {
    case targets_kind::none: return 0;
    case targets_kind::lines: return line_multi_enum(item, reinterpret_cast<void*>(uintptr_t{1}), binding);
    case targets_kind::extensions:
    case targets_kind::ports: {
        // The filter is made for each call and freed after it.
        ext_list_filter* filter = timer_target_filter(object);
        // Both kinds use the same filter and differ only in the enumeration. The result is kept in
        // r so that the filter can be freed before returning.
        const int r = row->targets == targets_kind::ports ? timer_port_target_list(item, filter, binding)
                                                          : ext_list_enum_cfg(item, filter, binding);
        ext_list_filter_free(filter);
        return r;
    }
    case targets_kind::diversions:
        return timer_diversion_target_list(item, reinterpret_cast<void*>(uintptr_t{0x01000000u}), binding);
    case targets_kind::module28: return timer_module28_target_list(item, nullptr, binding);
    case targets_kind::announcements: return timer_announcement_target_list(item, nullptr, binding);
    case targets_kind::eib_actors: return timer_eib_actor_target_list(item, nullptr, binding);
    }
    return 0;
}

// Lists the actions of the object in data, either from the row's own enumeration or as numbered
// values. Both ways end with the no-operation item, so a timer can act at only one end of its
// range.
int timer_action_list(visual_item* item, void* data, void* binding) {
    const cfg_pool* pool = cfg_binding_pool(binding);
    const timer_object_row* row = timer_object_find(pool, object_of(data));
    const std::string nop = pbx_text("cfg_timer_nop");
    if (row && row->actions) {
        // The row's own list, then the no-operation item.
        void* own = row->action_data == eib_scene_list
                        ? nullptr
                        : reinterpret_cast<void*>(static_cast<uintptr_t>(row->action_data));
        // The no-operation value is answered here, since it is added by this function and is not
        // part of the row's own list. Any other value is left to that list.
        if (item->counter == ITEM_LOOKUP) {
            if (item->value == TIMER_NOP) {
                visual_item_set_label(item, nop.c_str());
                return 1;
            }
            return row->actions(item, own, binding);
        }
        // scratch is 0 while the row's own list still delivers items and 1 once the no-operation
        // item has been given out. Without it the last item would come again on each call and the
        // list would not end.
        if (item->scratch == 0) {
            item->kind = ITEM_NORMAL;
            if (row->actions(item, own, binding))
                return 1;
            item->scratch = 1;
            // Set again because the own list may have changed the kind during its last call, and
            // the no-operation item must not inherit a hidden state.
            item->kind = ITEM_NORMAL;
            item->value = TIMER_NOP;
            visual_item_set_label(item, nop.c_str());
            return 1;
        }
        return 0;
    }
    // Without a row, as for object 0, the count is 0 and the list holds nothing but the
    // no-operation item. Otherwise k runs over the values and the extra last step adds that item:
    // six values give k 0 to 5 and the item at k = 6.
    const int values = row ? row->count : 0;
    return list_step(item, values + 1, [&](int k) -> list_entry {
        if (k == values)
            return {TIMER_NOP, nop};
        const int v = row->first + k;
        return {v, pbx_text(text_key_hex2(row->prefix, static_cast<unsigned long>(v)).c_str()),
                row->hidden && row->hidden(pool, v)};
    });
}

// Steps through Monday to Sunday and then the holiday entry at index 7. The cell's item count, 7
// or 8, tells whether the holiday is part of the selection.
int timer_day_list(visual_multi_item* item, void*, void*) {
    static const char* const days[] = {"mo", "tue", "wed", "thu", "fri", "sat", "sun", "hol"};
    const int k = item->index + 1;
    if (k >= 8)
        return 0;
    item->index = k;
    item->kind = MULTI_ITEM_LISTED;
    visual_multi_item_set_label(item, pbx_text((std::string("text_day_") + days[k]).c_str()));
    return 1;
}

// ---------------------------------------------------------------------------
// Group buttons

namespace {

// A button carries two numbers in its user value: the group in the low 16 bits and the timer in
// the next 16.
int low_of(void* user) { return static_cast<int>(reinterpret_cast<uintptr_t>(user) & 0xffff); }
int high_of(void* user) { return static_cast<int>((reinterpret_cast<uintptr_t>(user) >> 16) & 0xffff); }
// Group -1 arrives as 0xffff. Reading the 16 bits as signed turns it back into -1, where low_of
// would give 65535.
int signed_low(void* user) { return static_cast<int16_t>(low_of(user)); }

}  // namespace

// Only records the choice in a navigator variable; the pool stays as it is. timers_page_body reads
// the variable when it builds the page, and -1, sent by the close button, leads back to the list
// of all groups.
void timer_group_select(navigator* nav, void* user) {
    navigator_set_var(nav, "tmr_group_active", std::to_string(signed_low(user)));
}

// Puts the free timer t into group g and gives it the group's shared settings, so that it starts
// with the same name, days and times as the others. The two numbers come from the button.
void timer_function_add(navigator* nav, void* user) {
    cfg_pool* pool = cfg_nav_pool(nav);
    const int g = low_of(user), t = high_of(user);
    const int timers = pbx_count(pool, "#tmr");
    // The numbers were fixed when the page was built, so they are checked against the present
    // counts before any record is touched.
    if (!pool || t >= timers || g >= pbx_count(pool, "#tmr_grp"))
        return;
    // The group's first timer other than the free one lends its settings.
    int first = -1;
    for (int k = 0; k < timers && first < 0; ++k)
        if (k != t && group_of(pool, k) == g)
            first = k;
    // Copied before the edit begins. If the group has no other timer the model is empty, and the
    // free timer keeps its own contents apart from the fields set below.
    const std::vector<uint8_t> model = first >= 0 ? record_of(pool, first) : std::vector<uint8_t>{};
    cfg_record_edit(pool, TIMER_MODULE, 0, t, TIMER_RECORD, [&](uint8_t* d) {
        // The whole record is copied, so what belongs to a single function has to be reset after
        // it. Object 0 makes the new row start with only its object selectable.
        if (!model.empty())
            std::memcpy(d, model.data(), TIMER_RECORD);
        d[at_group] = static_cast<uint8_t>(g);
        d[at_object] = 0;
        d[at_on] = 0;
        d[at_off] = 0;
    });
}

// Frees timer t: object 0 marks it as unused, and its group byte becomes the group given by the
// button. That is the free group if there is one, which takes the timer out of its old group.
void timer_function_remove(navigator* nav, void* user) {
    cfg_pool* pool = cfg_nav_pool(nav);
    const int g = low_of(user), t = high_of(user);
    if (!pool || t >= pbx_count(pool, "#tmr") || g >= pbx_count(pool, "#tmr_grp"))
        return;
    cfg_record_edit(pool, TIMER_MODULE, 0, t, TIMER_RECORD, [&](uint8_t* d) {
        d[at_group] = static_cast<uint8_t>(g);
        d[at_object] = 0;
        // A leading "-" counts as no name in unnamed, so the freed timer does not carry the old
        // group's name along.
        cfg_record_text_set(d, name_room, "-");
        d[at_active] = 0;
        std::memset(d + at_map, 0, TIMER_QUARTERS / 8);
        // The two runs of target bytes, 27 to 34 and 39 to 46, which timer_targets_get reads
        // backwards from 34 and 46.
        std::memset(d + 27, 0, 8);
        std::memset(d + 39, 0, 8);
    });
}

// ---------------------------------------------------------------------------
// The timers page

namespace {

// show_group creates the range editor under this name, and the apply hook and the focus code find
// it by the same name.
constexpr const char* ranges_name = "tmr_ranges";

// Any name that begins with "-" counts as missing, not only the single dash that
// timer_function_remove writes.
bool unnamed(const std::string& name) { return name.empty() || name[0] == '-'; }

// Since the name is shared, any timer t of the group can supply it. Groups count from 0 in the
// pool but from 1 on the page, so group 0 is shown as "(1)".
std::string group_title(const cfg_pool* pool, int t, int g) {
    std::string name = cfg_record_text(record_of(pool, t).data(), name_room);
    if (unnamed(name))
        name = pbx_text("text_noname");
    return name + " (" + std::to_string(g + 1) + ")";
}

// A missing variable and a text that is not a number both give 0, which is also a valid group; the
// caller has to check the result.
int var_int_or_0(const navigator* nav, const char* name) {
    const std::string v = navigator_var(nav, name);
    return v.empty() ? 0 : std::atoi(v.c_str());
}

// The common part of the timer cells. The callers add the list, item count or text limits that
// their sub-field needs.
cfg_cell timer_cell(int sub, cfg_cell_kind kind) {
    cfg_cell c;
    c.kind = kind;
    c.module = TIMER_MODULE;
    c.set = timer_cell_set;
    c.get = timer_cell_get;
    c.sub = sub;
    return c;
}

// The strip shows the map: white unset, green set while the timer is
// active, red set while it is not.
void strip_get(cfg_binding_sub* b, void* out, size_t) {
    // Here out is a std::vector that takes the quarters, not a plain buffer as in timer_cell_get,
    // so the strip needs a getter of its own.
    const std::vector<uint8_t> d = record_of(b->pool, b->index);
    const std::vector<uint8_t> q = timer_quarters(d.data());
    static_cast<std::vector<uint8_t>*>(out)->assign(q.begin(), q.end());
}
// The strip only displays, so nothing is stored and 0 is returned. The times are changed through
// the range editor.
int strip_set(cfg_binding_sub*, const void*, size_t) { return 0; }

visual_object* time_strip(web_form* form, cfg_pool* pool, int t, int width) {
    visual_timeline* strip = visual_timeline_new(
        form, "timeline", cfg_bind_sub(cfg_binding_sub_new(pool, TIMER_MODULE, 0, t, 2, 3, 0), strip_set, strip_get),
        width, 12, 4, 1, "timelinec");
    if (!strip)
        return nullptr;
    // The colour of set quarters is decided here, when the page is built; switching the group on
    // or off shows once the strip is built again.
    const bool active = record_of(pool, t)[at_active] != 0;
    visual_timeline_set_entry(strip, 0, 255, 255, 255, nullptr);
    visual_timeline_set_entry(strip, 1, active ? 0 : 255, active ? 255 : 0, 0, nullptr);
    visual_load_value(strip);
    return strip;
}

visual_object* day_selector(navigator_page* page, web_form* form, int t, bool enabled) {
    cfg_cell c = timer_cell(1, CFG_CELL_MULTI);
    c.multi = timer_day_list;
    // The eighth item, the holiday, is offered only while the timer's holiday byte is set.
    c.items = record_of(cfg_page_pool(page), t)[at_holiday] ? 8 : 7;
    visual_object* w = cfg_cell_widget(page, form, c, t);
    if (w) {
        visual_multiselect_set_popup(w);
        visual_set_enabled(w, enabled);
    }
    return w;
}

// Timer t's function widget of the sub-field: 3 its object, 4 its
// targets, 5 and 6 its on- and off-action. Targets and actions mean
// something only once an object is chosen.
visual_object* function_widget(navigator_page* page, web_form* form, int t, int sub, bool enabled) {
    // Read from the record each time, because it decides both which targets and actions are listed
    // and whether their widgets are enabled.
    const int object = record_of(cfg_page_pool(page), t)[at_object];
    cfg_cell c = timer_cell(sub, sub == 4 ? CFG_CELL_MULTI : CFG_CELL_SELECT);
    if (sub == 3) {
        c.list = timer_object_list;
    } else if (sub == 4) {
        c.multi = timer_target_list;
        c.list_data = timer_list_data(object);
        // One item per bit of the 16 target bytes that timer_targets_get and timer_targets_set
        // exchange: 16 * 8 = 128.
        c.items = 128;
    } else {
        c.list = timer_action_list;
        c.list_data = timer_list_data(object);
    }
    visual_object* w = cfg_cell_widget(page, form, c, t);
    if (w && sub == 3)
        visual_combo_set_sorted(w);
    if (w && sub == 4)
        visual_multiselect_set_popup(w);
    if (w)
        visual_set_enabled(w, enabled && (sub == 3 || object != 0));
    return w;
}

// The function columns of a table of timers (a row's index the timer).
std::vector<cfg_cell> function_columns(navigator_page* page, web_form* form, bool enabled) {
    // Everything is captured by value, since the make functions live on in the returned cells
    // after this function and its locals are gone.
    auto column = [page, form, enabled](const char* header, int sub) -> cfg_cell {
        return {.header = header, .make = [page, form, enabled, sub](const cfg_row& r) -> cfg_made {
                    return function_widget(page, form, r.index, sub, enabled);
                }};
    };
    return {column("cfg_timer_object", 3), column("cfg_timer_number", 4), column("cfg_timer_action_on", 5),
            column("cfg_timer_action_off", 6)};
}

// "cfg_42_<seq>_<t>_2": runs numbered 1, 2, .. in page order, the last
// run's end 255, the empty pair 253 and 254.
std::string range_field(int t, int row, bool to, int runs) {
    // With two runs, row 0 gets 1 and 2, row 1 gets 3 and the last end, and row 2 is the empty
    // pair for a new range. The row == runs test has to come first, since the empty pair has no
    // place in the running numbers.
    int seq = 0;
    if (row == runs)
        seq = to ? TIMER_SEQ_NEW_TO : TIMER_SEQ_NEW_FROM;
    else
        seq = to && row == runs - 1 ? TIMER_SEQ_LAST_TO : 2 * row + (to ? 2 : 1);
    char name[48];
    std::snprintf(name, sizeof name, "cfg_%i_%i_%i_2", TIMER_MODULE, seq, t);
    return name;
}

// What stays the same for all groups of one page build, so that show_group only needs the group
// and its first timer besides. free_group is -1 if each group has a timer.
struct group_view {
    navigator_page* page;
    web_form* form;
    cfg_pool* pool;
    int timers, free_group, strip_width;
    bool print;
};

// Adds a heading row and a body row for group g to the outer table. The active group gets editors
// and buttons, any other a read-only summary. Shared settings are read from t, which stands for
// the whole group.
void show_group(const group_view& v, visual_table* outer, int t, int g, int active) {
    web_form* form = v.form;
    const std::string title = group_title(v.pool, t, g);
    vtable_row* head = visual_table_add_row(outer, nullptr);
    if (g == active) {
        visual_table_row_add_text(head, title.c_str(), "currentpage");
    } else {
        // The group number keeps the field names of the heading buttons apart, and the button
        // hands the same number to timer_group_select.
        const std::string field = "edit_grp_" + std::to_string(g);
        visual_table_row_add_cell(head,
                                  visual_button_new(form, {.class_style = "toolbtn@width:100%;text-align:left;",
                                                           .kind = 1,
                                                           .text = title.c_str(),
                                                           .image = v.print ? nullptr : "/images/edit_sm_off.gif",
                                                           .name = field.c_str(),
                                                           .click = timer_group_select,
                                                           .user = timer_button_value(g, 0)}),
                                  nullptr, -1, 0, 1, 1);
    }
    visual_grid* body = visual_grid_new(form, g == active ? "popup" : nullptr, -1, nullptr);
    visual_grid_add_cell(body, visual_grid_add_row(body), -1, -1, 1, 1, 0, time_strip(form, v.pool, t, v.strip_width),
                         nullptr);
    if (g != active) {
        visual_grid_add_cell(body, visual_grid_add_row(body), -1, -1, 1, 1, 0, day_selector(v.page, form, t, false),
                             nullptr);
        // The group's timers with an object, read-only.
        std::vector<cfg_row> rows;
        // Starting at t loses nothing: a closed group is shown from its first timer with an
        // object, and the timers before it would be left out anyway.
        for (int k = t; k < v.timers; ++k) {
            const std::vector<uint8_t> d = record_of(v.pool, k);
            if (d[at_group] == g && d[at_object])
                rows.push_back({.index = k});
        }
        visual_object* functions = cfg_table_add(v.page, form,
                                                 {.name = nullptr,
                                                  .repeat = {},
                                                  .cells = function_columns(v.page, form, false),
                                                  .rows = std::move(rows),
                                                  .width = -1});
        visual_grid_add_cell(body, visual_grid_add_row(body), -1, -1, 1, 1, 0, functions, nullptr);
        visual_table_row_add_cell(visual_table_add_row(outer, nullptr), body, nullptr, -1, 0, 1, 1);
        return;
    }
    // The ranges, the settings the group shares, the functions.
    visual_grid_add_cell(
        body, visual_grid_add_row(body), -1, -1, 1, 1, 0,
        cfg_range_editor_new_laid_out(
            form, ranges_name,
            cfg_bind_sub(cfg_binding_sub_new(v.pool, TIMER_MODULE, 0, t, 2, 0, 0), timer_cell_set, timer_cell_get),
            TIMER_QUARTERS, 15, [t](int row, bool to, int runs) { return range_field(t, row, to, runs); }, true,
            "text_from", "text_to"),
        nullptr);
    // The group's name, switch and days; with holidays a row below holds
    // whether the group also runs on holidays, under the days.
    constexpr uint32_t holiday_row = 1;
    std::vector<cfg_row> shared_rows{{.index = t}};
    if (pbx_feature(v.pool, "holiday"))
        shared_rows.push_back({.index = t, .flags = holiday_row});
    cfg_cell name = timer_cell(0, CFG_CELL_EDIT);
    // One character less than name_room, the space the name has in the record.
    name.size = 11;
    name.max_length = 11;
    name.name_chars = true;
    const cfg_cell on = timer_cell(8, CFG_CELL_CHECK);
    // Wraps a cell so that it appears in the first row and leaves an empty text in the holiday
    // row. The returned function refers to the cell and to this function's locals, so it may be
    // called only while show_group is running.
    auto above_holiday = [&](const cfg_cell& cell) {
        return [&](const cfg_row& r) -> cfg_made {
            return r.flags == holiday_row ? cfg_made::text_cell("") : cfg_cell_widget(v.page, form, cell, r.index);
        };
    };
    // The table is bound to timer t alone, but its cells store through timer_cell_set, which
    // passes each change on to the whole group.
    visual_object* shared = cfg_table_add(
        v.page, form,
        {.name = nullptr,
         .repeat = {},
         .cells = {{.header = "text_name", .make = above_holiday(name)},
                   {.header = "text_active", .make = above_holiday(on)},
                   {.header = "cfg_timer_weekprofile",
                    .make = [&](const cfg_row& r) -> cfg_made {
                        if (r.flags != holiday_row)
                            return day_selector(v.page, form, r.index, true);
                        visual_object* box = cfg_cell_widget(v.page, form, timer_cell(22, CFG_CELL_CHECK), r.index);
                        visual_checkbox_set_label(box, pbx_text("cfg_timer_holiday"), 1);
                        return box;
                    }}},
         .rows = std::move(shared_rows),
         .width = -1});
    visual_grid_add_cell(body, visual_grid_add_row(body), -1, -1, 1, 1, 0, shared, nullptr);
    // The group's timers from the first on, each with its remove button
    // outside print; the first free timer of another group is the next.
    std::vector<cfg_row> rows;
    int free_timer = -1;
    for (int k = 0; k < v.timers; ++k) {
        const std::vector<uint8_t> d = record_of(v.pool, k);
        // The timer offered to the add button must have no object and belong to another group. An
        // unused timer of this group is already a row of the table below, where its object can be
        // chosen directly.
        if (free_timer < 0 && !d[at_object] && d[at_group] != g)
            free_timer = k;
        if (k >= t && d[at_group] == g)
            rows.push_back({.index = k});
    }
    std::vector<cfg_cell> columns = function_columns(v.page, form, true);
    columns.push_back({.header = "", .make = [&](const cfg_row& r) -> cfg_made {
                           // Print keeps the column and leaves its cells empty.
                           if (v.print)
                               return cfg_made::text_cell("");
                           const std::string field = "del_tmr_" + std::to_string(r.index);
                           // The button names the group the timer goes to. Without a free group it
                           // is the present one, so the timer stays here as a row without an
                           // object.
                           visual_button* remove = visual_button_new(
                               form, {.class_style = "flatbtn",
                                      .kind = 1,
                                      .text = "",
                                      .image = "/images/delete_sm_off.gif",
                                      .name = field.c_str(),
                                      .click = timer_function_remove,
                                      .user = timer_button_value(v.free_group >= 0 ? v.free_group : g, r.index)});
                           visual_button_set_tooltip(remove, pbx_text("text_remove_cross"));
                           return remove;
                       }});
    visual_object* functions = cfg_table_add(
        v.page, form,
        {.name = "tmr_functions", .repeat = {}, .cells = std::move(columns), .rows = std::move(rows), .width = -1});
    visual_grid_add_cell(body, visual_grid_add_row(body), -1, -1, 1, 1, 0, functions, nullptr);
    if (!v.print) {
        // Without a free timer there is nothing to add, so the button is left out.
        if (free_timer >= 0)
            visual_grid_add_cell(body, visual_grid_add_row(body), -1, -1, 1, 1, 0,
                                 visual_button_new(form, {.class_style = "pushbtn",
                                                          .kind = 1,
                                                          .text = pbx_text("text_add_timer_func"),
                                                          .image = "/images/new_off.gif",
                                                          .name = "add_tmr_func",
                                                          .click = timer_function_add,
                                                          .user = timer_button_value(g, free_timer)}),
                                 nullptr);
        const std::string close = "close_grp_" + std::to_string(g);
        visual_grid_add_cell(body, visual_grid_add_row(body), -1, -1, 1, 1, 0,
                             visual_button_new(form, {.class_style = "pushbtn",
                                                      .kind = 1,
                                                      .text = pbx_text("text_close"),
                                                      .name = close.c_str(),
                                                      .click = timer_group_select,
                                                      .user = timer_button_value(-1, 0)}),
                             nullptr);
    }
    visual_table_row_add_cell(visual_table_add_row(outer, nullptr), body, "popup", -1, 0, 1, 1);
}

}  // namespace

// Builds the page in two forms. With no active group it lists each group that has a timer with an
// object, plus a button for a new group; with an active one it shows only that group, opened for
// editing.
visual_container* timers_page_body(navigator_page* page, web_form* form) {
    navigator* nav = page->nav;
    cfg_pool* pool = cfg_page_pool(page);
    const bool print = form->print_mode != 0;
    const int timers = pbx_count(pool, "#tmr"), groups = pbx_count(pool, "#tmr_grp");
    int width = 600;
    if (nav->session && nav->session->variables.contains("page_width"))
        width = static_cast<int>(nav->session->variables.get_int("page_width"));
    // The width of one quarter, rounded down. With 96 quarters, page width 600 falls to the floor
    // of 480 and gives 5, while 1000 gives 740 / 96 = 7.
    const int strip_width = print ? 5 : std::max(width - 260, 480) / TIMER_QUARTERS;
    // Print and a call without any variables show the list. If there are variables but not this
    // one, the result is group 0, which the check further down may still reject.
    int active = print || nav->variables.count() == 0 ? -1 : var_int_or_0(nav, "tmr_group_active");
    // Which groups have a timer; the free group is the highest without one.
    std::vector<bool> has_timer(static_cast<size_t>(std::max(groups, 0)), false);
    // The array holds one pointer per group, null for a group without a timer, and is freed here
    // after use. If there is no array, the groups count as having no timer.
    if (const uint8_t** first = pbx_info_timer_groups(pool, 0)) {
        for (int g = 0; g < groups; ++g)
            has_timer[static_cast<size_t>(g)] = first[g] != nullptr;
        sfl_block_free(first);
    }
    int free_group = -1;
    // Runs from the top down and stops at the first hit, which is therefore the highest group
    // without a timer.
    for (int g = groups - 1; g >= 0 && free_group < 0; --g)
        if (!has_timer[static_cast<size_t>(g)])
            free_group = g;
    // A group number can be out of range or its last timer may have been removed since. The page
    // then falls back to the list. The range tests come first because they protect the vector
    // access.
    if (active < 0 || active >= groups || !has_timer[static_cast<size_t>(active)])
        active = -1;

    visual_container* body = visual_container_new(form, nullptr, "tmr_body");
    visual_table* outer = visual_table_new(form, nullptr, "profi_timer", 0);
    outer->no_header = 1;
    const group_view view{page, form, pool, timers, free_group, strip_width, print};
    std::vector<bool> shown(has_timer.size(), false);
    // The group of the first unused timer met whose group is neither shown yet nor active; the
    // button for a new group opens it. -1 means that there was none.
    int candidate = -1;
    for (int t = 0; t < timers; ++t) {
        const std::vector<uint8_t> d = record_of(pool, t);
        const int g = d[at_group];
        // The range test also protects the access to shown. A group already shown is skipped, so
        // it appears once, at the first timer that qualifies.
        if (g >= groups || shown[static_cast<size_t>(g)])
            continue;
        // The active group is shown even if its first timer has no object, since a newly opened
        // group has none yet. While a group is active the others are passed over.
        if (d[at_object] || g == active) {
            if (active == -1 || g == active) {
                show_group(view, outer, t, g, active);
                shown[static_cast<size_t>(g)] = true;
            }
        } else if (candidate < 0) {
            candidate = g;
        }
    }
    visual_container_add(body, outer);
    // The new group is not created in the pool: the button only makes the candidate active, and
    // its unused timer then appears as the first row to fill in.
    if (!print && active == -1 && candidate >= 0)
        visual_container_add(body, visual_button_new(form, {.class_style = "pushbtn",
                                                            .kind = 1,
                                                            .text = pbx_text("text_add_timer_group"),
                                                            .image = "/images/new_off.gif",
                                                            .name = "add_group",
                                                            .click = timer_group_select,
                                                            .user = timer_button_value(candidate, 0)}));
    if (candidate < 0)
        visual_container_add(body, visual_label_new(form, "textb", pbx_text("text_no_timer"), false));
    form_add_widget(form, visual_hidden_submit_new(form));
    // The range editor exists only for an active group, so the list view sets no focus.
    if (active >= 0 && form_find_widget(form, ranges_name)) {
        char focus[48];
        // Builds the name that range_field gives to the start of the empty pair, so both formats
        // must stay alike. It needs the group's first timer, the one show_group was called with;
        // for timer 3 the name ends in "_3_2".
        std::snprintf(focus, sizeof focus, "cfg_%i_%i_", TIMER_MODULE, TIMER_SEQ_NEW_FROM);
        for (int t = 0; t < timers; ++t)
            if (group_of(pool, t) == active) {
                form_add_widget(form, visual_focus_script_new(form, (focus + std::to_string(t) + "_2").c_str()));
                break;
            }
    }
    return body;
}

static int page_timer_body(navigator_page* page, web_form* form, visual_container* content) {
    visual_container_add(content, timers_page_body(page, form));
    return 1;
}

// Runs before the submitted fields are applied. It brings the records to full length first and
// then applies the range editor, whose setter writes to each timer of the group.
void page_profi_timer_apply_before(navigator_page* page) {
    cfg_pool* pool = cfg_page_pool(page);
    if (!pool)
        return;
    // Covers missing records as well as short ones, so the later edits find the full TIMER_RECORD
    // layout for each timer.
    for (int t = 0, n = pbx_count(pool, "#tmr"); t < n; ++t)
        if (const cfg_data* e = cfgp_find(pool, t, TIMER_MODULE, 0); !e || e->length < TIMER_RECORD)
            cfgp_ensure_record_47(pool, TIMER_MODULE, 0, t);
    if (page->nav && page->nav->form)
        cfg_range_editor_apply(page->nav->form.get(), ranges_name);
}

// ---------------------------------------------------------------------------
// Wake-up calls

namespace {

constexpr int wakeup_module = 50, wakeup_element = 6;
// Byte 0 holds the extension's index, bytes 1 to 3 a set of 24 hour bits, bytes 4 to 11 a set of
// minute bits and byte 12 the days.
constexpr size_t wakeup_record = 13;

// Finds the lowest member of a bit set stored with its last byte first. Hour 9 is bit 1 of byte 3
// - 9 / 8 = 2. An empty set gives 0, so an empty record reads as "00:00".
int lowest_bit(const uint8_t* d, int last_byte, int count) {
    for (int v = 0; v < count; ++v)
        if (d[last_byte - v / 8] >> (v % 8) & 1)
            return v;
    return 0;
}

}  // namespace

void wakeup_cell_get(cfg_binding_sub* b, void* out, size_t size) {
    if (!b || !out || !b->pool)
        return;
    const cfg_data* e = cfgp_find(b->pool, b->index, wakeup_module, wakeup_element);
    // Stays all zero if there is no record or its length is unknown, which shows as "00:00" and no
    // days. From a 14-byte record only the first 13 bytes are used.
    std::vector<uint8_t> d(wakeup_record, 0);
    if (e && (e->length == 13 || e->length == 14))
        std::memcpy(d.data(), e->data(), wakeup_record);
    if (b->sub == 0) {
        char text[16];
        std::snprintf(text, sizeof text, "%02i:%02i", lowest_bit(d.data(), 3, 24), lowest_bit(d.data(), 11, 60));
        cfg_record_put_text(out, size, text);
    } else if (b->sub == 1) {
        put_days(out, size, d[12]);
    }
}

// Sub-field 0 is the time and 1 the days. Both share one record, so each store starts from the
// present contents and replaces only its own part.
int wakeup_cell_set(cfg_binding_sub* b, const void* value, size_t size) {
    if (!b || !b->pool || !value || (b->sub != 0 && b->sub != 1))
        return 0;
    const cfg_data* e = cfgp_find(b->pool, b->index, wakeup_module, wakeup_element);
    // A record of another length counts as the default record.
    std::vector<uint8_t> base(wakeup_record, 0);
    base[0] = static_cast<uint8_t>(b->index);
    if (e && (e->length == 13 || e->length == 14))
        std::memcpy(base.data(), e->data(), wakeup_record);
    return cfg_record_edit(b->pool, wakeup_module, wakeup_element, b->index, wakeup_record, [&](uint8_t* d) {
        // The edit works on the base prepared above and not on what d holds, so a record of
        // another length cannot leak old bytes into the new one.
        std::memcpy(d, base.data(), wakeup_record);
        if (b->sub == 1) {
            d[12] = take_days(value, size);
            return;
        }
        // Both start at 0, so a part that the parser does not set counts as 0.
        int hours = 0, minutes = 0;
        parse_hour_minute(static_cast<const char*>(value), hours, minutes);
        // The hour set has 24 bits: a later hour is the last one.
        hours = std::clamp(hours, 0, 23);
        // The minute bytes have room for 64 bits, but wakeup_cell_get looks at 60 of them only; a
        // larger minute would read back as 0.
        minutes = std::clamp(minutes, 0, 59);
        d[0] = static_cast<uint8_t>(b->index);
        // Clears the hour and minute sets, bytes 1 to 11, so that exactly one bit remains in each.
        // Byte 12 with the days is not touched.
        std::memset(d + 1, 0, 11);
        // For 17:45 the hour goes to byte 3 - 2 = 1 as bit 1 (0x02) and the minute to byte 11 - 5
        // = 6 as bit 5 (0x20).
        d[3 - hours / 8] |= static_cast<uint8_t>(1 << (hours % 8));
        d[11 - minutes / 8] |= static_cast<uint8_t>(1 << (minutes % 8));
    });
}

// Declares the wake-up table: extension, switch, time and days, then the holiday switch where the
// PBX has that feature, and the check-in state. Similar columns are made by copying a finished
// cell, so a change to active or time also reaches the copies.
visual_object* wakeup_page_body(navigator_page* page, web_form* form) {
    const cfg_pool* pool = cfg_page_pool(page);
    cfg_table_decl table{.name = "profi_wakeup",
                         .repeat = {.kind = CFG_REPEAT_SLOTS, .kind_mask = 0x82201F, .own_only = true},
                         .cells = {}};
    cfg_cell ext{.header = "cfg_user", .kind = CFG_CELL_EXT};
    cfg_cell active{.header = "text_active", .kind = CFG_CELL_CHECK, .module = wakeup_module, .element = 5};
    active.set = cfg_record_set;
    active.get = cfg_record_get;
    active.param1 = 1;
    active.param2 = 1;
    active.ajax = true;
    cfg_cell time{.header = "cfg_wakeup", .kind = CFG_CELL_EDIT, .module = wakeup_module, .element = wakeup_element};
    time.set = wakeup_cell_set;
    time.get = wakeup_cell_get;
    time.size = 5;
    time.max_length = 5;
    time.value = {.kind = CFG_V_TIME};
    time.ajax = true;
    // Shares the element and the functions of the time cell; sub 1 makes these work on the day
    // byte instead of the time.
    cfg_cell days = time;
    days.header = "";
    days.kind = CFG_CELL_MULTI;
    days.sub = 1;
    days.multi = timer_day_list;
    // Seven days without the holiday entry, since holidays are handled by a switch of their own in
    // element 7.
    days.items = 7;
    table.cells = {ext, active, time, days};
    if (pbx_feature(pool, "holiday")) {
        cfg_cell holiday = active;
        holiday.header = "cfg_wakeup_not_on_hd";
        holiday.element = 7;
        holiday.ajax = false;
        table.cells.push_back(holiday);
    }
    cfg_cell checked_in = active;
    checked_in.header = "cfg_checkin";
    checked_in.element = 4;
    checked_in.ajax = false;
    // The check box is always disabled, so the page shows the check-in state without letting it be
    // changed.
    checked_in.enabled = [](const cfg_pool*, int) { return 0; };
    table.cells.push_back(checked_in);
    return cfg_table_add(page, form, table);
}

// Adds the hidden submit itself, because wakeup_page_body returns only the table; timers_page_body
// does this on its own.
static int page_profi_wakeup_body(navigator_page* page, web_form* form, visual_container* content) {
    visual_container_add(content, wakeup_page_body(page, form));
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}

// Ties the timers page to its body and to the hook that must run before the fields are applied.
// constinit guarantees initialization at compile time, so the table can be used from other static
// initializers.
constinit const cfg_page_hooks page_timer{
    .body = page_timer_body, .personal_frame = CFG_FRAME_CONTENT, .before_apply = page_profi_timer_apply_before};
constinit const cfg_page_hooks page_profi_wakeup{.body = page_profi_wakeup_body};
