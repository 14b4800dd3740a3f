// The voice box and announcement pages stay built by hand: they are label
// rows in titled boxes (each field is already one row: its label and its
// widget), whose rows and boxes come and go with the box's mode and use,
// with nested action tables whose rows differ in their first cell and
// action list.
#include "server/cfgpages/telephony/cfg_voice.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/cfgpages/cfg_page_frame.h"
#include "server/cfgpages/cfg_value_kind.h"
#include "server/cfgpages/option_lists.h"
#include "server/cfgpages/telephony/cfg_access.h"
#include "server/cfgpages/telephony/cfg_keyed_list.h"
#include "server/core/safe_string.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_extensions.h"
#include "server/pbxmodel/pbx_hw_access.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_phone_ports.h"
#include "server/pbxmodel/pbx_records.h"
#include "server/pbxmodel/pbx_text.h"
#include "server/pbxmodel/pbx_texts.h"
#include "server/webui/button.h"
#include "server/webui/combo.h"
#include "server/webui/grid.h"
#include "server/webui/vtable.h"
#include "server/webui/web_form.h"

using namespace nv;

namespace {

// The use bits of a voice box's flag dword, module PBX_VOICEBOX_MODULE element 1. The other bits
// of the same dword hold the checkboxes and the record, playback and callback choices, so the
// pages go through a mask and never store the dword whole from one widget.
constexpr uint32_t use_mask = 0x7000;
constexpr uint32_t use_answer = 0x1000, use_forward = 0x2000;
constexpr uint32_t all_uses = 0x7000;

int as_int(const void* value) { return value ? *static_cast<const int*>(value) : 0; }
// Buttons and lists carry a plain int in their void pointer; data_int and int_data undo each
// other, so a packed value such as machine << 16 | position comes back unchanged.
int data_int(void* data) { return static_cast<int>(reinterpret_cast<intptr_t>(data)); }
void* int_data(int v) { return reinterpret_cast<void*>(static_cast<intptr_t>(v)); }

// A dword that is not there reads as 0: no use, and each checkbox off.
uint32_t voicebox_flags(const cfg_pool* pool, int box) {
    uint32_t flags = 0;
    cfgp_get_dword(pool, PBX_VOICEBOX_MODULE, 1, box, flags, 0);
    return flags;
}

// The voice boxes at the machine's positions (255 none).
void machine_boxes(const cfg_pool* pool, int machine, uint8_t boxes[PBX_TAM_BOXES]) {
    // Filled first, because without an element 2 for the machine nothing is read and each position
    // must then count as empty.
    std::memset(boxes, 255, PBX_TAM_BOXES);
    if (cfgp_find(pool, machine, PBX_TAM_MODULE, 2))
        cfgp_get_bytes(pool, PBX_TAM_MODULE, 2, machine, boxes, PBX_TAM_BOXES);
}

// 255 stands for a machine without a port. Callers test for it before they use the port as an
// index or offer the machine.
int machine_port(const cfg_pool* pool, int machine) { return pbx_hw_byte(pool, PBX_TAM_MODULE, 0, machine, 255); }

// Mode A: the port's phone carries the machine and the PBX holds it.
bool machine_mode_a(const cfg_pool* pool, int machine) {
    // The test for 255 comes first, since the port is the index into 41/27. Both low bits must be
    // set: with the port's bit 1 but the machine's option byte 0x06 the result is mode B.
    const int port = machine_port(pool, machine);
    return port != 255 && (pbx_hw_byte(pool, 41, 27, port) & 1) && (pbx_hw_byte(pool, PBX_TAM_MODULE, 1, machine) & 1);
}

}  // namespace

// ---------------------------------------------------------------------------
// Adapters

void cfg_tam_byte_get(cfg_binding_sub* b, void* out, size_t) {
    // One reader for two modules: the element alone picks the format, the module comes from the
    // binding. Element 1 is read as a byte of single bits, which fits the machine's options; a
    // voice box's element 1 is a dword and goes through cfg_voicebox_flags_get instead.
    if (!b || !out)
        return;
    int& v = *static_cast<int*>(out);
    uint16_t word = 0;
    switch (b->element) {
    // The sub is the bit number, and one outside 0..7 reads 0. Options 0x06 give 1 for sub 2 and 0
    // for sub 0.
    case 1: v = b->sub >= 0 && b->sub < 8 ? (pbx_hw_byte(b->pool, b->module, 1, b->index) >> b->sub) & 1 : 0; break;
    case 4:
        cfgp_get_word(b->pool, b->module, 4, b->index, word, 0xFFFF);
        v = word;
        break;
    case 5:
        // Kind and number share one word: 0xFFFF is no target, bit 15 tells kind 2 from kind 1,
        // the low 15 bits are the number. 0x8003 reads as kind 2 with sub 0 and as number 3 with
        // sub 1; 0xFFFF reads as 0 and -1.
        cfgp_get_word(b->pool, b->module, 5, b->index, word, 0xFFFF);
        if (b->sub == 0)
            v = word == 0xFFFF ? 0 : (word & 0x8000) ? 2 : 1;
        else
            v = word == 0xFFFF ? -1 : word & 0x7FFF;
        break;
    case 0:
    case 2:
    case 3: v = pbx_hw_byte(b->pool, b->module, b->element, b->index); break;
    default: break;
    }
}

// Counterpart of cfg_tam_byte_get with the same elements and subs. A value that does not fit its
// field is refused with 0 before anything is written, so the narrowing casts below cannot cut it.
int cfg_tam_byte_set(cfg_binding_sub* b, const void* value, size_t) {
    if (!b || !b->pool || !value)
        return 0;
    const int v = as_int(value);
    switch (b->element) {
    case 1: {
        if (b->sub < 0 || b->sub > 7)
            return 0;
        // The whole byte is written back, so the present one is read first to keep its other seven
        // bits: 0x01 with sub 1 switched on becomes 0x03, and mode A's bit 0 survives.
        const int now = pbx_hw_byte(b->pool, b->module, 1, b->index);
        const int next = v ? now | (1 << b->sub) : now & ~(1 << b->sub);
        return cfgp_set_byte(b->pool, b->module, 1, b->index, static_cast<uint8_t>(next), 0);
    }
    case 4:
        if (v < 0 || v > 0xFFFF)
            return 0;
        return cfgp_set_word(b->pool, b->module, 4, b->index, static_cast<uint16_t>(v), 0);
    case 5: {
        // Either half of the word is stored alone, so the present word is read to keep the other
        // half.
        uint16_t word = 0xFFFF;
        cfgp_get_word(b->pool, b->module, 5, b->index, word, 0xFFFF);
        uint16_t next = word;
        if (b->sub == 0) {
            // Kind 0 drops the number too. Between kinds 1 and 2 the number stays: 0x0005 with
            // kind 2 becomes 0x8005. Coming from 0xFFFF the number starts at 0, so kind 1 gives
            // 0x0000 and kind 2 gives 0x8000.
            if (v == 0)
                next = 0xFFFF;
            else if (v == 1 || v == 2)
                next = static_cast<uint16_t>((word == 0xFFFF ? 0 : word & 0x7FFF) | (v == 2 ? 0x8000 : 0));
            else
                return 0;
        } else {
            // The upper limit is 0x7FFE because 0x7FFF under kind 2 would make 0xFFFF, the mark
            // for no target.
            if (word == 0xFFFF || v < 0 || v > 0x7FFE)
                return 0;  // no kind chosen: the number has no place
            next = static_cast<uint16_t>((word & 0x8000) | v);
        }
        return cfgp_set_word(b->pool, b->module, 5, b->index, next, 0);
    }
    case 0:
    case 2:
    case 3:
        if (v < 0 || v > 255)
            return 0;
        return cfgp_set_byte(b->pool, b->module, b->element, b->index, static_cast<uint8_t>(v), 0);
    default: return 0;
    }
}

// The sub is the mask. The bits are returned in place, not shifted down, so the option lists and
// checkboxes bound here use raw values such as 0x500 or 0x0008.
void cfg_voicebox_flags_get(cfg_binding_sub* b, void* out, size_t) {
    if (b && out)
        *static_cast<int*>(out) = static_cast<int>(voicebox_flags(b->pool, b->index) & static_cast<uint32_t>(b->sub));
}

int cfg_voicebox_flags_set(cfg_binding_sub* b, const void* value, size_t) {
    if (!b || !b->pool || !value)
        return 0;
    const uint32_t mask = static_cast<uint32_t>(b->sub), v = static_cast<uint32_t>(as_int(value));
    if (v & ~mask)
        return 0;  // a value outside the mask would touch other flags
    // Replaces the masked bits and keeps the rest: flags 0x1500 with mask 0x500 and value 0x100
    // become 0x1100. The read is fixed to element 1 of the voice box module while the write
    // follows the binding, so the binding has to name that same element, as flags_bind does.
    const uint32_t flags = voicebox_flags(b->pool, b->index);
    return cfgp_set_dword(b->pool, b->module, b->element, b->index, (flags & ~mask) | v, 0);
}

// Sub 0 is the first byte, any other sub the second. In the pairs of module 67 these are an action
// and its target.
void cfg_ais_pair_get(cfg_binding_sub* b, void* out, size_t) {
    if (!b || !out)
        return;
    uint8_t pair[2] = {0, 0};
    cfgp_get_bytes(b->pool, b->module, b->element, b->index, pair, 2);
    *static_cast<int*>(out) = pair[b->sub ? 1 : 0];
}

int cfg_ais_pair_set(cfg_binding_sub* b, const void* value, size_t) {
    if (!b || !b->pool || !value)
        return 0;
    const int v = as_int(value);
    if (v < 0 || v > 255)
        return 0;
    // Both bytes are stored together, so the pair is read first and the byte not being set goes
    // back as it was.
    uint8_t pair[2] = {0, 0};
    cfgp_get_bytes(b->pool, b->module, b->element, b->index, pair, 2);
    pair[b->sub ? 1 : 0] = static_cast<uint8_t>(v);
    // In this mode the page shows just the second byte of element 9, so no widget would set the
    // action. Storing target 42 over 0, 0 therefore gives 1, 42, and action 1 is one that takes an
    // extension.
    if (b->element == 9 && pbx_hw_byte(b->pool, b->module, 7, b->index) == 0)
        pair[0] = 1;  // call distribution always forwards to the group
    return cfgp_set_bytes(b->pool, b->module, b->element, b->index, pair, 2, 0);
}

// A text of nothing but spaces is turned into "0" before cfg_duration_set sees it; other text is
// passed on unchanged, with the binding that carries the field's limits.
int cfg_ais_seconds_set(cfg_binding_sub* b, const void* value, size_t size) {
    const char* text = static_cast<const char*>(value);
    if (!text)
        return 0;
    // An empty text is none of seconds: 0.
    const std::string_view t(text);
    return cfg_duration_set(b, t.find_first_not_of(' ') == std::string_view::npos ? "0" : text, size);
}

// ---------------------------------------------------------------------------
// Option lists

int optlist_tam(visual_item* item, void*, void* binding) {
    // Works in two ways, as the counter says: ITEM_LOOKUP checks and labels the one value already
    // in the item, otherwise each call steps to the next machine. The value is the machine's
    // index.
    const cfg_pool* pool = cfg_binding_pool(binding);
    auto label = [&](int machine) {
        safe_string text(128, 128);
        pbx_text_extension(pool, pbx_info_port_extension(pool, machine_port(pool, machine)), text, 1);
        visual_item_set_label(item, text.c_str());
    };
    const int machines = pbx_count(pool, "#tam");
    if (item->counter == ITEM_LOOKUP) {
        if (item->value < 0 || item->value >= machines || machine_port(pool, item->value) == 255)
            return 0;
        label(item->value);
        return 1;
    }
    const int k = ++item->counter;
    if (k >= machines)
        return 0;
    // A machine without a port is returned hidden rather than with 0, because 0 ends the listing.
    // With ports 4, 255, 6 the entries are 0, a hidden 1, and 2.
    item->value = k;
    if (machine_port(pool, k) == 255)
        item->kind = ITEM_HIDDEN;
    else
        label(k);
    return 1;
}

// The access lists by name (unnamed ones hidden), as the access-list
// selects of the other pages show them.
int optlist_acl_names(visual_item* item, void* data, void* binding) { return acl_list_enum(item, data, binding); }

namespace {

// ---------------------------------------------------------------------------
// Building blocks

struct numbered_list {
    // Data for numbered_enum: the key of the text put before the number, and the lowest and
    // highest number, both included.
    const char* key;
    int first, last;
};

// "<text of key> <n>" for n = first..last, after a hidden "-" = 0 that is
// offered only while no text is chosen yet (a new configuration holds 0).
int numbered_enum(visual_item* item, void* data, void*) {
    const auto* list = static_cast<const numbered_list*>(data);
    // A lookup accepts 0 as well as first..last, so an unset value still gets its "-" label.
    if (item->counter == ITEM_LOOKUP) {
        if (item->value != 0 && (item->value < list->first || item->value > list->last))
            return 0;
    } else {
        const int k = ++item->counter;
        // Step 0 gives the value 0, step 1 gives first, and so on. For 1..10, step 10 gives 10 and
        // step 11 gives 11, which is past last and ends the list.
        const int v = k == 0 ? 0 : list->first + k - 1;
        if (v > list->last)
            return 0;
        item->value = v;
        if (v == 0)
            item->kind = ITEM_HIDDEN;
    }
    if (item->value == 0)
        visual_item_set_label(item, "-");
    else
        visual_item_format_label(item, "%s %i", pbx_text(list->key), item->value);
    return 1;
}

constexpr numbered_list announcements{"cfg_ais_announce", 1, 10};
constexpr numbered_list ais_texts{"cfg_ais_text", 1, 18};
// The values 0, 1 and 2 are the kinds cfg_tam_byte_get returns for element 5 with sub 0.
constexpr cfg_keyed_list forward_kinds{"cfg_ea_mode", 0, 2};
// The values in the lists for voice box flags are the bits as stored. Each must lie within the
// mask its select is bound with, or cfg_voicebox_flags_set refuses it.
constexpr int uses[] = {0x1000, 0x2000, 0x4000};
constexpr cfg_value_list use_list{"cfg_tam_usage_val", uses, 3, true};
// Bound with mask 0x500. Bit 0x0100 decides whether most of the further options are shown, bit
// 0x0400 whether the playback row is; the choice 0x500 sets both.
constexpr int record_modes[] = {0x500, 0x100, 0x400};
constexpr cfg_value_list record_list{"cfg_tam_record_mode_val", record_modes, 3, true};
constexpr int playback_modes[] = {0, 0x800};
constexpr cfg_value_list playback_list{"cfg_tam_playback_val", playback_modes, 2, true};
constexpr int callback_modes[] = {0, 0x20, 0x10};
constexpr cfg_value_list callback_list{"cfg_tam_cb_sms_val", callback_modes, 3};
constexpr cfg_keyed_list ais_variants{"cfg_ucde_variant_val", 0, 1};
constexpr cfg_keyed_list ais_modes{"cfg_ucde_mode_val", 0, 1};
constexpr cfg_keyed_list ucd_accept{"cfg_ucd_accept_val", 0, 1};
constexpr cfg_keyed_list ucd_greeting{"cfg_ucd_mode_greeting_val", 0, 1};
constexpr cfg_keyed_list ucd_calling{"cfg_ucd_mode_calling_val", 0, 1};
constexpr cfg_keyed_list menu_actions{"cfg_ucde_action_val", 0, 7};
// A selection of the menu actions under the same text key: 0 has no target, 4 takes a text and 5
// an extension, as action_target decides.
constexpr int queue_action_values[] = {0, 4, 5};
constexpr cfg_value_list queue_actions{"cfg_ucde_action_val", queue_action_values, 3};

// The two parameters travel in the binding; seconds_edit uses them for the lowest and highest
// value, the other bindings here leave them 0.
widget_binding sub_bind(cfg_pool* pool, int module, int element, int index, int sub, cfg_sub_set_fn set,
                        cfg_sub_get_fn get, int param1 = 0, int param2 = 0) {
    return cfg_bind_sub(cfg_binding_sub_new(pool, module, element, index, sub, param1, param2), set, get);
}

widget_binding tam_bind(cfg_pool* pool, int module, int element, int index, int sub = 0) {
    return sub_bind(pool, module, element, index, sub, cfg_tam_byte_set, cfg_tam_byte_get);
}

// The mask goes into the sub, so one pair of adapters serves single checkboxes and choices of
// several bits alike.
widget_binding flags_bind(cfg_pool* pool, int box, uint32_t mask) {
    return sub_bind(pool, PBX_VOICEBOX_MODULE, 1, box, static_cast<int>(mask), cfg_voicebox_flags_set,
                    cfg_voicebox_flags_get);
}

// The cast only fits the widget's signature. Many of the lists passed here are constexpr objects,
// so an enumerator must not write through its data.
visual_object* select(web_form* form, const widget_binding& binding, item_enum_fn list, const void* data) {
    return visual_combo_new(form, "listelement", binding, list, const_cast<void*>(data));
}

// All choices of the list shown at once. The callers pass as n the number of entries, 3 for the
// uses and the forward kinds, 2 for the announcement modes.
visual_object* one_row(web_form* form, const widget_binding& binding, item_enum_fn list, const void* data, int n) {
    return visual_combolist_new(form, nullptr, binding, list, const_cast<void*>(data), n, -1, "bingosel", "bingounsel");
}

// Adds one row of label and widget. A second widget shares the cell through a container; when it
// is null, as for a forwarding without a number, the first one goes in alone. A null label leaves
// the label cell empty.
void row_add(web_form* form, visual_table* t, const char* label, visual_object* widget, visual_object* more = nullptr) {
    vtable_row* r = visual_table_add_row(t, nullptr);
    visual_table_row_add_text(r, label ? pbx_text(label) : "", "tabcell");
    if (more) {
        visual_container* box = visual_container_new(form, nullptr, nullptr);
        visual_container_add(box, widget);
        visual_container_add(box, more);
        widget = box;
    }
    visual_table_row_add_cell(r, widget, nullptr, -1, 0, 1, 1);
}

// The flag also makes the text key: 0x0080 gives "cfg_tam_flag_val_0x0080". A new flag therefore
// needs a text under that key. The checkbox values are the flag itself and 0, both within the mask
// of its binding.
void check_row(web_form* form, visual_table* t, cfg_pool* pool, int box, uint32_t flag) {
    char key[40];
    std::snprintf(key, sizeof key, "cfg_tam_flag_val_0x%.4x", flag);
    row_add(form, t, key, visual_checkbox_new(form, nullptr, flags_bind(pool, box, flag), static_cast<int>(flag), 0));
}

// Only extensions whose port's phone is not of type 12 take information.
int tam_info_ext_allowed(const cfg_pool* pool, int extension) {
    return pbx_info_port_phone_type(pool, pbx_info_extension_port(pool, extension)) != 12;
}

// Returns the box to be added to the page and hands back through t the table inside it, which
// takes the rows.
visual_container* titled(web_form* form, const char* title, visual_table** t) {
    return visual_titled_table_new(nullptr, form, nullptr, title, t);
}

}  // namespace

// The options of voice box v with the use word w (every use in mode B).
static void tam_voicebox_options_add(web_form* form, visual_table* t, cfg_pool* pool, int v, uint32_t w, bool mode_a) {
    const uint32_t flags = voicebox_flags(pool, v);
    // Bit 0x0100 comes from the record mode: 0x500 and 0x100 have it, 0x400 does not. Without it
    // just the 0x0200 row below can appear.
    const bool extended = flags & 0x0100;
    if (extended && (w & (use_answer | use_forward))) {
        row_add(form, t, "cfg_tam_cb_sms", select(form, flags_bind(pool, v, 0x30), cfg_value_enum, &callback_list));
        // The phone book entry matters once a callback or message choice other than 0 is stored,
        // that is 0x10 or 0x20.
        if (flags & 0x30) {
            visual_object* entries =
                select(form, tam_bind(pool, PBX_VOICEBOX_MODULE, 4, v), pb_entry_enum, int_data(0x01));
            visual_combo_set_sorted(entries);
            row_add(form, t, "cfg_tam_cb_sms_entry", entries);
        }
    }
    if (extended && (w & use_forward)) {
        // Element 3 holds the extension, 255 for none. The 0x0004 checkbox depends on it and is
        // left out while none is chosen.
        visual_object* info = cfg_ext_select_add(pool, form, tam_bind(pool, PBX_VOICEBOX_MODULE, 3, v), 0x8E,
                                                 EXT_SEL_NONE_255, tam_info_ext_allowed, 150);
        row_add(form, t, "cfg_tam_info_extn", info);
        if (pbx_hw_byte(pool, PBX_VOICEBOX_MODULE, 3, v) != 255 && mode_a)
            check_row(form, t, pool, v, 0x0004);
    }
    if (extended && (w & (use_answer | use_forward)))
        check_row(form, t, pool, v, 0x0080);
    if (w & use_forward)
        check_row(form, t, pool, v, 0x0200);
}

// The forwarding of a voice box: kind and number, then the notification.
static void voicebox_target_kind_add(web_form* form, visual_table* t, cfg_pool* pool, int v) {
    // The checkbox row is there in either state, since it is the way to switch forwarding on; the
    // target row follows only when the flag is set.
    check_row(form, t, pool, v, 0x0001);
    if (!(voicebox_flags(pool, v) & 0x0001))
        return;
    uint16_t target = 0xFFFF;
    cfgp_get_word(pool, PBX_VOICEBOX_MODULE, 5, v, target, 0xFFFF);
    visual_object* number = nullptr;
    // Without a kind there is no number widget, which matches the setter: it refuses a number
    // while the word is 0xFFFF. With 0x8002 the access lists are offered with 2 chosen, with
    // 0x0002 the lines.
    if (target != 0xFFFF) {
        const widget_binding bound = tam_bind(pool, PBX_VOICEBOX_MODULE, 5, v, 1);
        number = (target & 0x8000) ? select(form, bound, optlist_acl_names, nullptr)
                                   : select(form, bound, line_select_enum, line_select_data(0));
    }
    row_add(form, t, "cfg_tam_fw_target",
            one_row(form, tam_bind(pool, PBX_VOICEBOX_MODULE, 5, v, 0), cfg_keyed_enum, &forward_kinds, 3), number);
}

static void voicebox_target_select_add(web_form* form, visual_table* t, cfg_pool* pool, int v) {
    // Same pattern as the forwarding target: the flag's row first, its extension only while the
    // flag is set. Element 0 holds that extension, with 255 meaning all.
    check_row(form, t, pool, v, 0x0002);
    if (voicebox_flags(pool, v) & 0x0002)
        row_add(form, t, "cfg_tam_notify_extn",
                cfg_ext_select_add(pool, form, tam_bind(pool, PBX_VOICEBOX_MODULE, 0, v), 0x907FFF, EXT_SEL_ALL_255,
                                   nullptr, 150));
}

int page_profi_tam_available(navigator_page* page) {
    const cfg_pool* pool = cfg_page_pool(page);
    return pbx_feature(pool, "tam") && pbx_info_tam_count(pool) > 0 ? 1 : 0;
}

// The button's value is machine << 16 | position, so machine 1 and position 3 arrive as 0x10003.
// Without a pool the click does nothing.
void voicebox_add_click(navigator* nav, void* value) {
    if (cfg_pool* pool = cfg_nav_pool(nav))
        pbx_info_add_voicebox(pool, data_int(value) >> 16, data_int(value) & 0xffff);
}

void voicebox_delete_click(navigator* nav, void* value) {
    cfg_pool* pool = cfg_nav_pool(nav);
    const int machine = data_int(value) >> 16, position = data_int(value) & 0xffff;
    // In mode B the first position holds the machine's own box.
    if (pool && (position > 0 || machine_mode_a(pool, machine)))
        pbx_info_remove_voicebox(pool, machine, position);
}

// Builds the page from the top down: the machine select, the machine's options, one box per
// occupied position, then the add button. Which rows appear is read from the pool on each build,
// so a changed setting shows its dependent rows at the next one.
visual_container* tam_page_body(navigator_page* page, web_form* form) {
    cfg_pool* pool = cfg_page_pool(page);
    navigator* nav = page->nav;
    visual_container* body = visual_container_new(form, nullptr, nullptr);
    const bool print = form->print_mode != 0;
    const int machines = pbx_count(pool, "#tam");
    // Chosen before the select is made and before the variable is read below. The first machine
    // with a port wins: ports 255, 255, 4 give "2". When none has a port it is 0, and the check
    // further down ends the page after the select.
    if (navigator_var(nav, "tam_index").empty()) {
        int first = 0;
        while (first < machines && machine_port(pool, first) == 255)
            ++first;
        navigator_set_var(nav, "tam_index", std::to_string(first < machines ? first : 0));
    }
    visual_grid* head = visual_grid_new(form, nullptr, -1, nullptr);
    grid_row* hr = visual_grid_add_row(head);
    visual_grid_add_cell(head, hr, -1, -1, 1, 1, 0, visual_label_new(form, "text", pbx_text("cfg_tam"), false),
                         nullptr);
    visual_grid_add_cell(
        head, hr, -1, -1, 1, 1, 0,
        select(form, cfg_bind_var(pool, nav, "tam_index", "tam_index", CFG_VAR_INT), optlist_tam, nullptr), nullptr);
    visual_container_add(body, head);

    const int m = std::atoi(navigator_var(nav, "tam_index").c_str());
    // The variable may hold a machine that is out of range or has no port. Everything below
    // indexes by m and its port, so the page stops at the select.
    if (m < 0 || m >= machines || machine_port(pool, m) == 255)
        return body;
    const int port = machine_port(pool, m);
    const int options = pbx_hw_byte(pool, PBX_TAM_MODULE, 1, m);
    const bool mode_a = machine_mode_a(pool, m);
    uint8_t boxes[PBX_TAM_BOXES];
    machine_boxes(pool, m, boxes);

    // Here the port's bit alone decides, not the machine's own bit 0 as in mode A.
    if (pbx_hw_byte(pool, 41, 27, port) & 1) {
        visual_table* t = nullptr;
        visual_container* box = titled(form, pbx_text("cfg_tam_options"), &t);
        row_add(form, t, "cfg_tam_mode_2_b_channels",
                visual_checkbox_new(form, nullptr, tam_bind(pool, PBX_TAM_MODULE, 1, m, 1), 1, 0));
        // Options & 2 is the bit the checkbox above stores with sub 1; the second checkbox, sub 2,
        // depends on it.
        if (options & 2)
            row_add(form, t, "cfg_tam_mode_new_call",
                    visual_checkbox_new(form, nullptr, tam_bind(pool, PBX_TAM_MODULE, 1, m, 2), 1, 0));
        visual_container_add(body, box);
    }
    // In mode B the options come once, from the box at the first position, and the page has no
    // select for the uses. All uses are passed so that no row is withheld because of them; in mode
    // A each box shows its own options in the loop below.
    if (!mode_a && boxes[0] != 255) {
        visual_table* t = nullptr;
        visual_container* box = titled(form, pbx_text("cfg_tam_options"), &t);
        tam_voicebox_options_add(form, t, pool, boxes[0], all_uses, false);
        if (visual_table_row_count(t) > 0)
            visual_container_add(body, box);
    }

    // p is the position at the machine, v the number of the voice box stored there. Settings are
    // bound to v, while title, button name and click value go by p.
    for (int p = 0; p < PBX_TAM_BOXES; ++p) {
        const int v = boxes[p];
        if (v == 255)
            continue;
        const uint32_t flags = voicebox_flags(pool, v);
        const uint32_t use = flags & use_mask;
        // Name, uses and removal are offered for any box; rings, record mode and the 0x0008
        // checkbox only make sense for one that answers or forwards.
        const bool answers = use & (use_answer | use_forward);
        char title[64];
        std::snprintf(title, sizeof title, pbx_text("cfg_tam_line"), p + 1);
        visual_table* t = nullptr;
        visual_container* box = titled(form, title, &t);

        visual_grid* g = visual_grid_new(form, nullptr, -1, nullptr);
        grid_row* gr = visual_grid_add_row(g);
        visual_grid_add_cell(g, gr, -1, -1, 1, 1, 0, visual_label_new(form, "text", pbx_text("cfg_name"), false),
                             nullptr);
        visual_grid_add_cell(
            g, gr, -1, -1, 1, 1, 0,
            cfg_kind_edit_new(form, "inputelement@margin:4px", cfg_bind(pool, PBX_VOICEBOX_MODULE, 6, v, CFG_T_TEXT),
                              10, 12, {.kind = CFG_V_TEXT, .chars = visual_charset_name()}, pool),
            nullptr);
        if (answers) {
            visual_checkbox* c = visual_checkbox_new(form, nullptr, flags_bind(pool, v, 0x0008), 0x0008, 0);
            visual_checkbox_set_label(c, pbx_text("cfg_tam_flag_val_0x0008"), 1);
            visual_grid_add_cell(g, gr, -1, -1, 1, 1, 0, c, nullptr);
        }
        if (mode_a)
            visual_grid_add_cell(g, gr, -1, -1, 1, 1, 0,
                                 one_row(form, flags_bind(pool, v, use_mask), cfg_value_enum, &use_list, 3), nullptr);
        // The first position has no removal in mode B, the same rule voicebox_delete_click
        // applies. Printed pages carry no buttons.
        if (!print && (mode_a || p > 0)) {
            const std::string name = "tam_del_" + std::to_string(p);
            visual_button* del = visual_button_new(form, {.class_style = "pushbtn",
                                                          .kind = 1,
                                                          .text = pbx_text("text_remove_cross"),
                                                          .name = name.c_str(),
                                                          .click = voicebox_delete_click,
                                                          .user = int_data(m << 16 | p)});
            visual_button_set_tooltip(del, pbx_text("text_remove_cross"));
            visual_grid_add_cell(g, gr, -1, -1, 1, 1, 0, del, nullptr);
        }
        // The name, the checkbox, the uses and the button form one grid in a cell across both
        // columns of the table.
        vtable_row* first = visual_table_add_row(t, nullptr);
        visual_table_row_add_cell(first, g, nullptr, -1, 0, 2, 1);

        if (answers)
            row_add(
                form, t, "cfg_tam_rings",
                select(form, tam_bind(pool, PBX_VOICEBOX_MODULE, 2, v), visual_items_range, visual_range_data(0, 9)));
        if (use & use_forward) {
            voicebox_target_kind_add(form, t, pool, v);
            voicebox_target_select_add(form, t, pool, v);
        }
        if (answers) {
            row_add(form, t, "cfg_tam_record_mode",
                    select(form, flags_bind(pool, v, 0x500), cfg_value_enum, &record_list));
            // Set in the record modes 0x500 and 0x400, so the playback choice disappears with
            // 0x100.
            if (flags & 0x0400)
                row_add(form, t, "cfg_tam_playback",
                        select(form, flags_bind(pool, v, 0x800), cfg_value_enum, &playback_list));
        }
        if (mode_a)
            tam_voicebox_options_add(form, t, pool, v, use, true);
        // Any use is enough here, also 0x4000 alone, unlike the rows tied to answering or
        // forwarding.
        if ((flags & 0x0100) && use)
            check_row(form, t, pool, v, 0x0040);
        visual_container_add(body, box);
    }

    // The first gap is taken, not the end: positions starting 7, 255, 3 give 1. The button needs
    // both a gap at this machine and a voice box that is still free.
    int empty = -1;
    for (int p = 0; p < PBX_TAM_BOXES && empty < 0; ++p)
        if (boxes[p] == 255)
            empty = p;
    if (!print && empty >= 0 && pbx_info_free_voicebox(pool) != -1)
        visual_container_add(body, visual_button_new(form, {.class_style = "pushbtn",
                                                            .kind = 1,
                                                            .text = pbx_text("text_add_tam_voicebox"),
                                                            .name = "tam_add",
                                                            .click = voicebox_add_click,
                                                            .user = int_data(m << 16 | empty)}));
    return body;
}

// The hidden submit is added to the form here, once for the page, and not in tam_page_body, which
// just returns its container.
static int page_profi_tam_body(navigator_page* page, web_form* form, visual_container* content) {
    visual_container_add(content, tam_page_body(page, form));
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}

// ---------------------------------------------------------------------------
// Announcements

int page_profi_ais_available(navigator_page* page) { return pbx_count(cfg_page_pool(page), "am_active") ? 1 : 0; }

namespace {

// Binds one byte of an action pair of module 67, sub 0 for the action and sub 1 for the target.
widget_binding pair_bind(cfg_pool* pool, int element, int g, int sub) {
    return sub_bind(pool, 67, element, g, sub, cfg_ais_pair_set, cfg_ais_pair_get);
}

// The limits go into the binding's two parameters. Storing goes through cfg_ais_seconds_set, so a
// field left blank counts as 0.
visual_object* seconds_edit(web_form* form, cfg_pool* pool, int module, int element, int index, int low, int high,
                            const char* style) {
    return cfg_kind_edit_new(
        form, style, sub_bind(pool, module, element, index, 0, cfg_ais_seconds_set, cfg_duration_get, low, high), 6, 10,
        {.kind = CFG_V_UNITS}, pool);
}

// The target of an action: an extension (1, 5), a text (3, 4), else none.
visual_object* action_target(web_form* form, cfg_pool* pool, int element, int g, int ext_mask) {
    // The first byte decides what the second one means, so the stored action is read to choose the
    // widget. For 0, 2, 6 and 7 the result is null.
    uint8_t pair[2] = {0, 0};
    cfgp_get_bytes(pool, 67, element, g, pair, 2);
    if (pair[0] == 1 || pair[0] == 5)
        return cfg_ext_select_add(pool, form, pair_bind(pool, element, g, 1), ext_mask, EXT_SEL_NONE_0, nullptr, 150);
    if (pair[0] == 3 || pair[0] == 4)
        return select(form, pair_bind(pool, element, g, 1), numbered_enum, &ais_texts);
    return nullptr;
}

// A row of an action: the first cell, the action's select and its target.
struct action_list {
    item_enum_fn list;
    const void* data;
};
const action_list all_actions{cfg_keyed_enum, &menu_actions};
const action_list timeout_actions{cfg_value_enum, &queue_actions};

// Makes three cells in each case; without a target the third is added with a null widget. The
// extension mask is just handed on to action_target.
void action_row(web_form* form, visual_table* t, cfg_pool* pool, visual_object* first, int element, int g,
                const action_list& actions, int ext_mask) {
    vtable_row* r = visual_table_add_row(t, nullptr);
    visual_table_row_add_cell(r, first, nullptr, -1, 0, 1, 1);
    visual_table_row_add_cell(r, select(form, pair_bind(pool, element, g, 0), actions.list, actions.data), nullptr, -1,
                              0, 1, 1);
    visual_table_row_add_cell(r, action_target(form, pool, element, g, ext_mask), nullptr, -1, 0, 1, 1);
}

visual_object* timeout_cell(web_form* form, cfg_pool* pool, int element, int g, const char* text) {
    visual_container* box = visual_container_new(form, nullptr, nullptr);
    visual_object* seconds = seconds_edit(form, pool, 67, element, g, 0, 3600, "inputelement@margin:0px;width:4em");
    // The field stands in the first cell of an action row, without the label cell row_add would
    // give it, so it gets the text as its own label as well as beside it.
    if (seconds)
        seconds->label = pbx_text(text);
    visual_container_add(box, seconds);
    visual_container_add(box, visual_label_new(form, "text", pbx_text(text), false));
    return box;
}

}  // namespace

static int page_profi_ais_body(navigator_page* page, web_form* form, visual_container* content) {
    cfg_pool* pool = cfg_page_pool(page);
    navigator* nav = page->nav;
    for (int c = 0, channels = pbx_count(pool, "#ais_channels"); c < channels; ++c) {
        char title[64];
        std::snprintf(title, sizeof title, pbx_text("cfg_ais_nr"), c + 1);
        visual_table* t = nullptr;
        visual_container* box = titled(form, title, &t);
        // Which of the channel's two variants is being edited is kept in a navigator variable of
        // its own, so the channels can show different ones side by side.
        const std::string var = "ais_variant_" + std::to_string(c);
        vtable_row* vr = visual_table_add_row(t, nullptr);
        visual_table_row_add_cell(
            vr,
            visual_combolist_new(form, "listelement", cfg_bind_var(pool, nav, var.c_str(), var.c_str(), CFG_VAR_INT),
                                 cfg_keyed_enum, cfg_keyed_data(ais_variants), 2, -1, "bingosel", "bingounsel"),
            nullptr, -1, 0, 2, 1);
        // Anything but 1 counts as variant 0, which keeps g within the channel's two records:
        // channel 0 has 0 and 1, channel 1 has 2 and 3.
        const int x = std::atoi(navigator_var(nav, var).c_str()) == 1 ? 1 : 0;
        const int g = x + 2 * c;
        row_add(
            form, t, "cfg_int_nr",
            cfg_ext_select_add(pool, form, cfg_bind(pool, 67, 0, g, CFG_T_BYTE), 0x8000, EXT_SEL_NONE_0, nullptr, 150));
        row_add(form, t, "cfg_ucde_mode",
                one_row(form, cfg_bind(pool, 67, 7, g, CFG_T_BYTE), cfg_keyed_enum, &ais_modes, 2));
        // Element 7 splits the rest of the box: 0 shows the group forwarding and the queue
        // timeout, any other value the digit table and its texts.
        const bool menu = pbx_hw_byte(pool, 67, 7, g) != 0;
        if (!menu)
            row_add(form, t, "cfg_ucd_accept",
                    select(form, cfg_bind(pool, 67, 1, g, CFG_T_BYTE), cfg_keyed_enum, &ucd_accept));
        row_add(form, t, "cfg_ucd_text_greeting",
                select(form, cfg_bind(pool, 67, 4, g, CFG_T_BYTE), numbered_enum, &announcements));
        if (!menu)
            row_add(form, t, "cfg_ucd_mode_greeting",
                    select(form, cfg_bind(pool, 67, 2, g, CFG_T_BYTE), cfg_keyed_enum, &ucd_greeting));
        row_add(form, t, "cfg_ucd_mode_calling",
                select(form, cfg_bind(pool, 67, 3, g, CFG_T_BYTE), cfg_keyed_enum, &ucd_calling));
        row_add(form, t, "cfg_ucd_text_queue",
                select(form, cfg_bind(pool, 67, 5, g, CFG_T_BYTE), numbered_enum, &announcements));
        if (!menu) {
            // Only the target byte is offered. cfg_ais_pair_set fills in action 1 when it is
            // stored, as element 7 is 0 here.
            row_add(form, t, "cfg_ucde_fw_to_group",
                    cfg_ext_select_add(pool, form, pair_bind(pool, 9, g, 1), 0x82209F, EXT_SEL_NONE_0, nullptr, 150));
            // The record number in the table's name keeps the tables of the channels apart.
            visual_table* q = visual_table_new(form, nullptr, ("ais_queue_" + std::to_string(g)).c_str(), 0);
            visual_table_set_width(q, -100);
            // Element 10 is the time, element 11 the action that goes with it; the menu's table
            // below shows the same two.
            action_row(form, q, pool, timeout_cell(form, pool, 10, g, "cfg_ucde_queue_timeout"), 11, g, timeout_actions,
                       0x82209F);
            vtable_row* qr = visual_table_add_row(t, nullptr);
            visual_table_row_add_cell(qr, q, nullptr, -1, 0, 2, 1);
        } else {
            row_add(form, t, "cfg_ucde_text_menu",
                    select(form, cfg_bind(pool, 67, 14, g, CFG_T_BYTE), numbered_enum, &announcements));
            visual_table* d = visual_table_new(form, nullptr, ("ais_dtmf_" + std::to_string(g)).c_str(), 0);
            visual_table_set_width(d, -100);
            visual_table_add_header_text(d, pbx_text("cfg_ucde_dtmf_char"), nullptr, 1, vtable_all_tabs);
            visual_table_add_header_text(d, pbx_text("cfg_ucde_action"), nullptr, 2, vtable_all_tabs);
            // Digit d has its action pair in element 15 + d, so 0..9 use 15..24 and digit 7 is
            // element 22.
            for (int digit = 0; digit < 10; ++digit)
                action_row(form, d, pool, visual_label_new(form, "text", std::to_string(digit), false), 15 + digit, g,
                           all_actions, 0x8A209F);
            // The action here is element 9, the same pair that the other mode uses for its group.
            // Elements 8 and 9 belong together as 10 and 11 do.
            action_row(form, d, pool, timeout_cell(form, pool, 8, g, "cfg_ucde_eom_timeout"), 9, g, all_actions,
                       0x8A209F);
            action_row(form, d, pool, timeout_cell(form, pool, 10, g, "cfg_ucde_queue_timeout"), 11, g, timeout_actions,
                       0x8A209F);
            vtable_row* dr = visual_table_add_row(t, nullptr);
            visual_table_row_add_cell(dr, d, nullptr, -1, 0, 2, 1);
            row_add(form, t, "cfg_ucde_text_invalid_dial",
                    select(form, cfg_bind(pool, 67, 13, g, CFG_T_BYTE), numbered_enum, &announcements));
            row_add(form, t, "cfg_ucde_text_direct_dial_busy",
                    select(form, cfg_bind(pool, 67, 12, g, CFG_T_BYTE), numbered_enum, &announcements));
        }
        visual_container_add(content, box);
    }
    // One box after all channels, since this interval is a single value at 2/7 index 0 and not
    // part of a channel's record. Its range is 10..3600.
    visual_table* t = nullptr;
    visual_container* options = titled(form, pbx_text("cfg_ais_options"), &t);
    row_add(form, t, "cfg_ucd_announce_intvl", seconds_edit(form, pool, 2, 7, 0, 10, 3600, "inputelement"));
    visual_container_add(content, options);
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}

// constinit has the compiler check that the tables are initialised before any code runs, so other
// static objects may refer to them in any order.
constinit const cfg_page_hooks page_profi_tam{.body = page_profi_tam_body, .available = page_profi_tam_available};
// This page edits the extension of each record at 67/0 and names a hook for before_apply; the
// voice box page has none.
constinit const cfg_page_hooks page_profi_ais{
    .body = page_profi_ais_body, .before_apply = page_hook_rebuild_ext_map, .available = page_profi_ais_available};
