/*
 * Answers from the PBX configuration in a pool what a timer row may point to and which actions it
 * offers. A target list is called repeatedly with the same item: a call moves the item on by one
 * position, labels or hides it and returns 1, until the end gives 0. The position lives in the
 * item, so nothing is remembered here between calls. The port list also needs the filter that
 * timer_target_filter makes for the timer's object, handed over as its data. The action lists
 * instead build all their values and texts on each call and let key_list_enum pick the entry.
 */
#include "server/cfgpages/timer_lists.h"

#include <cstring>
#include <string>
#include <vector>

#include "server/cfgpages/cfg_binding.h"
#include "server/cfgpages/key_functions.h"
#include "server/core/lang_file.h"
#include "server/core/safe_string.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_accounts.h"
#include "server/pbxmodel/pbx_extensions.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_phone_ports.h"
#include "server/pbxmodel/pbx_records.h"
#include "server/pbxmodel/pbx_text.h"
#include "server/pbxmodel/pbx_texts.h"

using namespace nv;

// The two div_ext tests are opposites, so exactly one of the two kinds of row is left out on any
// PBX.
int timer_row_needs_no_div_ext(const cfg_pool* pool) { return pbx_feature(pool, "div_ext") ? 1 : 0; }
int timer_row_needs_div_ext(const cfg_pool* pool) { return pbx_feature(pool, "div_ext") ? 0 : 1; }
int timer_row_needs_wlan(const cfg_pool* pool) { return pbx_feature(pool, "wlan") ? 0 : 1; }
int timer_row_needs_eib(const cfg_pool* pool) { return pbx_feature(pool, "eib") ? 0 : 1; }

int timer_action14_hidden(const cfg_pool* pool, int value) {
    if (value != 2)
        return 0;
    return pbx_count(pool, "am_active") != 0 && !pbx_feature(pool, "ais_menu") ? 0 : 1;
}

ext_list_filter* timer_target_filter(int object) {
    struct row {
        int object;
        int mask;
        int capability;
    };
    // Object, mask of extension kinds, port capability. Capability 0 is a real one (object 19),
    // which is why -1 stands for no capability test.
    static const row rows[] = {{2, 0x832F3F, -1},  {3, 0x802D3F, -1},  {4, 0x83241F, -1},  {5, 0x83241F, -1},
                               {17, 0x83241F, -1}, {7, 0x40, -1},      {9, 0x4, 5},        {10, 0x20, -1},
                               {11, 0x800, -1},    {12, 0x907FFF, -1}, {16, 0x80000E, -1}, {19, 0x80000E, 0}};
    for (const row& r : rows)
        if (r.object == object)
            return ext_list_filter_new(r.mask, 0xFFFF, r.capability);
    // The port list takes a null filter as an empty list.
    return nullptr;
}

namespace {

// The next position below the end: 0 at the end, else the item advanced
// (listed until a list says otherwise).
bool next_position(visual_multi_item* item, int end) {
    const int position = item->index + 1;
    // The item stays untouched at the end. With an end of 2, index -1 moves to 0, 0 to 1, and 1
    // stops.
    if (position >= end)
        return false;
    item->index = position;
    // The same item served the position before, so its kind, image and label must not carry over.
    item->kind = MULTI_ITEM_LISTED;
    item->image = nullptr;
    item->label[0] = 0;
    return true;
}

// Returns 1 like a listed position, since 0 would end the whole list and lose the positions behind
// this one.
int hide(visual_multi_item* item) {
    item->kind = MULTI_ITEM_HIDDEN;
    return 1;
}

// The item of an extension target.
int extension_item(const cfg_pool* pool, visual_multi_item* item, int ext, uint32_t icon_flags) {
    safe_string text(128, 128);
    pbx_text_extension(pool, ext, text, 1);
    visual_multi_item_set_label(item, text.c_str());
    item->image = pbx_extension_icon(icon_flags);
    return 1;
}

// A missing or empty element reads as 0, which the callers take as no extension.
int first_byte(const cfg_pool* pool, int module, int element, int index) {
    const cfg_data* e = cfgp_find(pool, index, module, element);
    return e && e->length ? e->data()[0] : 0;
}

}  // namespace

int timer_port_target_list(visual_multi_item* item, void* data, void* binding) {
    const cfg_pool* pool = cfg_binding_pool(binding);
    const auto* filter = static_cast<const ext_list_filter*>(data);
    // The marker is checked before the filter's other fields are used, and all checks come before
    // the item moves.
    if (!pool || !filter || filter->marker != EXT_LIST_FILTER_MARKER || !next_position(item, 116))
        return 0;
    const int port = item->index;
    if (filter->capability != -1 && !pbx_info_port_can(pool, port, filter->capability))
        return hide(item);
    if (!cfgp_find(pool, port, 10, 0))
        return hide(item);
    const int ext = pbx_info_port_extension(pool, port);
    const uint32_t flags = pbx_info_extension_flags(pool, ext);
    // One common bit with the mask is enough: object 10, with mask 0x20, keeps only extensions
    // that have that flag. An extension without a number is hidden whatever its kind.
    if (pbx_info_extension_number(pool, ext) == 0 || !(flags & static_cast<uint32_t>(filter->kind_mask)))
        return hide(item);
    return extension_item(pool, item, ext, flags);
}

int timer_module28_target_list(visual_multi_item* item, void*, void* binding) {
    const cfg_pool* pool = cfg_binding_pool(binding);
    if (!pool || !next_position(item, 19))
        return 0;
    const int ext = first_byte(pool, 28, 0, item->index);
    return ext ? extension_item(pool, item, ext, PBX_EXT_GROUP) : hide(item);
}

int timer_announcement_target_list(visual_multi_item* item, void*, void* binding) {
    const cfg_pool* pool = cfg_binding_pool(binding);
    const bool ais = pbx_feature(pool, "ais_menu") != 0;
    // With "ais_menu" each channel has two positions, so 3 channels give positions 0 to 5;
    // otherwise there are just two.
    if (!pool || !next_position(item, ais ? 2 * pbx_count(pool, "#ais_channels") : 2))
        return 0;
    const int ext = first_byte(pool, 67, 0, item->index);
    return ext ? extension_item(pool, item, ext, ais ? PBX_EXT_AIS : PBX_EXT_GROUP) : hide(item);
}

int timer_diversion_target_list(visual_multi_item* item, void* data, void* binding) {
    const cfg_pool* pool = cfg_binding_pool(binding);
    if (!pool || !next_position(item, pbx_count(pool, "#div")))
        return 0;
    // Zeroed first, so a record that cannot be read counts as unused and is hidden.
    uint8_t d[PBX_DIV_RECORD] = {};
    cfgp_get_bytes(pool, PBX_DIV_MODULE, 0, item->index, d, sizeof d);
    if (!d[0])
        return hide(item);
    // The data pointer is a plain number here, not an address: 0x01000000 gives 1. It must never
    // be dereferenced.
    const bool own_only = (reinterpret_cast<uintptr_t>(data) >> 24 & 0xFF) == 1;
    if (own_only) {
        const int number = pbx_info_extension_number(pool, d[1]);
        // Hides the record too when there is no user or the source has no number, as no right can
        // then be shown.
        if (!pool->user || number <= 0 || !pbx_account_has_right_int(pool->user, "phone", number))
            return hide(item);
    }
    safe_string text(128, 128);
    pbx_text_diversion(pool, item->index, 0, text);
    visual_multi_item_set_label(item, text.c_str());
    return 1;
}

int timer_eib_actor_target_list(visual_multi_item* item, void*, void* binding) {
    const cfg_pool* pool = cfg_binding_pool(binding);
    if (!pool || !next_position(item, 16))
        return 0;
    uint8_t d[35] = {};
    cfgp_get_bytes(pool, 79, 0, item->index, d, sizeof d);
    // A 16-bit value, low byte first, behind the 29 bytes of the name; 0 hides the position.
    if ((d[29] | d[30] << 8) == 0)
        return hide(item);
    const char* name = reinterpret_cast<const char*>(d);
    // A name that fills all 29 bytes has no terminating zero, so its length is bounded here.
    std::string label = pbx_text_to_latin1_str(std::string(name, strnlen(name, 29)));
    if (label.empty())
        label = std::to_string(item->index + 1);
    visual_multi_item_set_label(item, label.c_str());
    return 1;
}

int timer_tam_action_list(visual_item* item, void*, void* binding) {
    const cfg_pool* pool = cfg_binding_pool(binding);
    std::vector<key_list_entry> list;
    if (!pbx_feature(pool, "tam_ext")) {
        for (int v = 0; v <= 2; ++v)
            list.push_back(
                {v, pbx_text(text_key_hex2("cfg_timer_action_0x09_val", static_cast<unsigned long>(v)).c_str())});
        return key_list_enum(item, list);
    }
    const std::string off = std::string(" ") + pbx_text("cfg_off"), on = std::string(" ") + pbx_text("cfg_on");
    const std::string all = pbx_text("cfg_tam_lines_all");
    list.push_back({15, all + off});
    list.push_back({143, all + on});
    for (int line = 1; line <= 6; ++line) {
        const std::string text = loc_format(pbx_text_table(), "cfg_tam_line", line);
        list.push_back({line - 1, text + off});
        list.push_back({line - 1 + 128, text + on});
    }
    return key_list_enum(item, list);
}

int timer_greeting_list(visual_item* item, void*, void*) {
    std::vector<key_list_entry> list;
    // Values count from 0 and texts from 1: value 9 reads as greeting 10.
    for (int v = 0; v <= 9; ++v)
        list.push_back({v, loc_format(pbx_text_table(), "cfg_ucd_text_greeting_nr", v + 1)});
    return key_list_enum(item, list);
}
