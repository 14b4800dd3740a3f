// The option lists the configuration pages share: the extension select
// and its filter, the text converter of the searchable extension select,
// the extension multi-select on a page's pool, and the lists of lines,
// line port settings, phone-book entries, access classes, carriers, call
// rhythms, S0 ports, timer groups and building-bus scenes and locations.
//
// Every enumerator is the toolkit's item enumerator: it finds the pool in
// the widget's binding (its first field, cfg_binding_pool), keeps what it
// needs between calls in the item alone (counter, value, scratch) and
// writes nothing else, so a store may rerun a list freely.
#pragma once

#include <cstdint>
#include <string>

#include "server/pbxlink/cfg_pool.h"
#include "server/webui/combo.h"
#include "server/webui/multiselect.h"

inline constexpr uint32_t EXT_SELECT_FILTER_MARKER = 0xaa11bb22u;

// Options of ext_select_filter.
enum : uint16_t {
    EXT_SEL_NONE_0 = 0x01,          // leading "text_none", value 0
    EXT_SEL_NONE_255 = 0x02,        // leading "text_none", value 255
    EXT_SEL_NONE_242 = 0x04,        // leading "text_none", value 242
    EXT_SEL_NOBODY_0 = 0x08,        // leading "text_nobody", value 0
    EXT_SEL_ALL_255 = 0x10,         // trailing "text_all", value 255
    EXT_SEL_ALL_242 = 0x20,         // trailing "text_all", value 242
    EXT_SEL_ALL_100 = 0x40,         // trailing "text_all", value 100
    EXT_SEL_NO_SECONDARY = 0x80,    // secondary numbers hidden
    EXT_SEL_WITH_PORT = 0x100,      // extensions without a port hidden
    EXT_SEL_PHONE_RIGHT = 0x200,    // extensions the user has no "phone" right for hidden
    EXT_SEL_CAPABILITY_5 = 0x400,   // extensions whose phone lacks capability 5 hidden
    EXT_SEL_ALL_BAR_SMOKE = 0x800,  // trailing "text_all_bar_smoke_detectors", value 255
};

using ext_select_predicate = int (*)(const cfg_pool* pool, int extension);

struct ext_select_filter {
    uint32_t marker = EXT_SELECT_FILTER_MARKER;
    int32_t kind_mask = 0;
    uint16_t options = 0;
    ext_select_predicate predicate = nullptr;
};

// Null when the allocation fails; freed with ext_select_filter_free.
ext_select_filter* ext_select_filter_new(int kind_mask, int options, ext_select_predicate predicate);
void ext_select_filter_free(void* filter);

// Select and editable list over the extension slots (value = the slot in
// the PBX's old numbering: first extension number + slot), with the
// leading and trailing entries the options ask for.
int ext_select_enum(nv::visual_item* item, void* filter, void* binding);

// The searchable select's converters.  Direction 1: the number shown for a
// value; direction 0: the value of a typed or chosen text.  A text the
// filter refuses gives -1, which no list holds, so it stores nothing.
int ext_select_parse(const char* text, int value, const ext_select_filter* filter, const cfg_pool* pool, int direction);
// The toolkit's text-to-value converter (direction 0 on the binding's pool).
int ext_select_text_to_value(const char* text, void* filter, void* binding);

// The extension multi-select of a configuration page: ext_list_enum over
// the pool of the widget's binding (data: an ext_list_filter).
int ext_list_enum_cfg(nv::visual_multi_item* item, void* filter, void* binding);

// Data of line_select_enum: options in bits 0-15, an extension in bits
// 16-23 (0xff: none).
enum : int {
    LINE_SEL_NONE = 0x01,       // "text_none", 255
    LINE_SEL_ALL = 0x02,        // "text_all", 100
    LINE_SEL_RELAYS = 0x04,     // the door relays, 128 + relay
    LINE_SEL_SELECT = 0x08,     // "text_select", 101
    LINE_SEL_OTHERS = 0x10,     // "text_others", 254
    LINE_SEL_NO_MSN = 0x20,     // lines with an MSN text hidden
    LINE_SEL_VARIANT_1 = 0x40,  // lines whose S0 port does not allow variant 1 hidden
};
inline void* line_select_data(int options, int extension = 0xff) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>((options & 0xffff) | ((extension & 0xff) << 16)));
}
int line_select_enum(nv::visual_item* item, void* data, void* binding);

// One bit per external line below "#lines"; lines not in use hidden.
int line_multi_enum(nv::visual_multi_item* item, void* data, void* binding);

// Data: bits 16-23 = 1 the first entry is 255, bits 24-31 = 1 with names.
int line_port_setting_enum(nv::visual_item* item, void* data, void* binding);
// Data: 0x01 trailing unassigned, 0x02 trailing incognito (0xffff), 0x04
// only entries holding "*" among 0..250.
int pb_entry_enum(nv::visual_item* item, void* data, void* binding);
int ex_access_enum(nv::visual_item* item, void* data, void* binding);
int lcr_carrier_enum(nv::visual_item* item, void* data, void* binding);
// One entry per timer group ("#tmr_grp"): the name of its first active
// timer, hidden when the group has none; value the group.
int timer_group_enum(nv::visual_item* item, void* data, void* binding);
// The name (Latin-1) of timer group `group`: the name of its first timer
// (with only_active, of its first timer with an object); false when the
// group has none or lies outside "#tmr_grp".
bool timer_group_name(const cfg_pool* pool, int group, bool only_active, std::string& name);
// Data 0: rhythms only; else rhythms and melodies.
int call_rhythm_enum(nv::visual_item* item, void* data, void* binding);
// Data: inclusion mask bits 24-31, exclusion mask bits 8-15, bits 16-23
// nonzero a trailing "-" (255).
int s0_port_enum(nv::visual_item* item, void* data, void* binding);
int eib_scene_enum(nv::visual_item* item, void* data, void* binding);
int eib_location_enum(nv::visual_item* item, void* data, void* binding);
