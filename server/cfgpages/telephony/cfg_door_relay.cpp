// The door and relay page stays built by hand: a port is a unit row (its
// slot's caption row before it when the slot changes, its header and a
// list of modes with pictures that posts the page) followed by a settings
// table per sub-unit, whose label rows come and go with the port's mode,
// the sub-unit's extension, its expander and the PBX's features, and whose
// fields are bound to the port's record rather than to pool elements; the
// settings boxes below are there by what the units showed (a door box
// even when it has no row), their labels in a class of their own.
#include "server/cfgpages/telephony/cfg_door_relay.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/cfgpages/cfg_page_frame.h"
#include "server/cfgpages/cfg_read_group.h"
#include "server/cfgpages/cfg_value_kind.h"
#include "server/cfgpages/ext_lists.h"
#include "server/cfgpages/option_lists.h"
#include "server/cfgpages/pbx_profi_pages.h"
#include "server/cfgpages/telephony/cfg_diversions.h"
#include "server/cfgpages/telephony/cfg_keyed_list.h"
#include "server/core/lang_file.h"
#include "server/core/session_manager.h"
#include "server/core/utilities.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_extensions.h"
#include "server/pbxmodel/pbx_hw_access.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_io_ports.h"
#include "server/pbxmodel/pbx_port_modes.h"
#include "server/pbxmodel/pbx_records.h"
#include "server/pbxmodel/pbx_text.h"
#include "server/pbxmodel/pbx_texts.h"
#include "server/webui/button.h"
#include "server/webui/multiselect.h"
#include "server/webui/vtable.h"
#include "server/webui/web_form.h"

using namespace nv;

namespace {

// 18 hours are 64800 seconds, which still fit the 16-bit words23 entry that parse_time's result is
// stored in.
constexpr int max_time = 18 * 3600;
// The limit holds in both directions: parse_duration applies it to what the user types, and
// door_cell_get to what it shows, because the same word may hold a longer time entered as
// hh:mm:ss.
constexpr int max_duration = 180;

// Turns a binding into its port record: the binding's row is the port index and its entry the
// sub-unit. The entry must be 0 to 3 because the record's arrays are indexed with it without a
// further check. The end marker of the port table gives null like a missing record.
const pbx_io_port_record* record_of(const cfg_line_binding* b) {
    if (!b || !b->pool || b->entry < 0 || b->entry > 3)
        return nullptr;
    const pbx_io_port_record* r = pbx_info_port_record(b->pool, b->row);
    return r && r->slot != PBX_TABLE_END ? r : nullptr;
}

// The byte behind a plain byte field, or null.
uint8_t* field_byte(pbx_io_port_record& r, int k, int field) {
    // The numbers are the field ids given to cfg_bind_door. Ids that are packed bits, words,
    // groups or the mode itself (1, 10, 11, 16 to 19, 22, 24, 26) are absent here and handled by
    // door_cell_set and door_cell_get. A new id needs a case here or in both of those.
    switch (field) {
    case 2: return &r.numbers[k];
    case 3: return &r.numbers2[k];
    // Fields 4 and 5 are the same byte read two ways: a relay's sub-mode number, or the bit mask
    // of selected malfunction inputs. The port's mode decides which widget is bound to it.
    case 4:
    case 5: return &r.flag18[k];
    case 12: return &r.setting10[k];
    case 13: return &r.setting19[k];
    case 14: return &r.setting20[k];
    case 15: return &r.setting21[k];
    case 20: return &r.setting25[k];
    case 21: return &r.setting24[k];
    case 23: return &r.setting28[k];
    case 25: return &r.setting29[k];
    case 27: return &r.setting30[k];
    default: return nullptr;
    }
}

// Reuses the writable overload so that the id table exists once. The cast is sound as long as that
// overload just takes addresses and writes nothing.
const uint8_t* field_byte(const pbx_io_port_record& r, int k, int field) {
    return field_byte(const_cast<pbx_io_port_record&>(r), k, field);  // only read
}

// Returns 1 when the byte really changed, else 0. The value is narrowed before the comparison, so
// what counts is the byte that would be stored.
int store(uint8_t& target, int value) {
    const uint8_t v = static_cast<uint8_t>(value);
    if (target == v)
        return 0;
    target = v;
    return 1;
}

// The 16-bit counterpart of store, for words23. Both parsers stay within 64800, so their results
// are not cut.
int store_word(uint16_t& target, int value) {
    const uint16_t v = static_cast<uint16_t>(value);
    if (target == v)
        return 0;
    target = v;
    return 1;
}

// "hh:mm:ss" (digit groups from the right) as seconds: at most 18 hours,
// 1 for 0 or an unreadable text.
int parse_time(const char* text) {
    // Groups the text leaves out stay 0. As an example, 1 hour, 30 minutes and 5 seconds give 3600
    // + 1800 + 5 = 5405.
    int h = 0, m = 0, s = 0;
    parse_time_of_day(text ? text : "", h, m, s);
    long total = static_cast<long>(h) * 3600 + m * 60 + s;
    // The total is tested besides the hours, since 17 hours with 90 minutes would be 66600 seconds
    // and exceed both the limit and the 16-bit word.
    if (h >= 18 || total > max_time) {
        // The unit's rule: a longer time is its longest, and the user is told.
        total = max_time;
        nv::form_value_refused_now(nv::loc_format(pbx_text_table(), "text_value_lowered_to", format_hms(max_time)),
                                   text ? text : "");
    }
    return total == 0 ? 1 : static_cast<int>(total);
}

// Seconds, the unit after them or not; -1 (nothing stored) for a text that
// is none. The unit's longest is its rule, applied and told.
int parse_duration(const char* text) {
    // A negative result means the text holds no usable number; door_cell_set then leaves the old
    // value alone. Unlike parse_time, a 0 is accepted here and stored as 0.
    const long long n = cfg_units_value(text ? text : "");
    if (n < 0)
        return -1;
    if (n > max_duration) {
        nv::form_value_refused_now(nv::loc_format(pbx_text_table(), "text_value_lowered", max_duration), text);
        return max_duration;
    }
    // The value is 0 to 180 at this point, so narrowing it loses nothing.
    return static_cast<int>(n);
}

// Fields 18 and 19 load as text, so their caller must pass a bound_text as the output; the size is
// not consulted.
void put_text(void* out, const std::string& text) { *static_cast<bound_text*>(out) = text; }

}  // namespace

// Writes one widget value into the port record and returns 1 if the record changed. The first
// switch takes the values that are not ints (texts, extension bit masks, one-byte selections);
// whatever passes it is read as an int by the second. The edit stays in the record until the
// before-apply hook has the records stored.
int door_cell_set(cfg_line_binding* b, const void* value, size_t size) {
    pbx_io_port_record* r = b ? pbx_info_writable(b->pool, record_of(b)) : nullptr;
    if (!r || !value)
        return 0;
    const int k = b->entry;
    switch (b->field) {
    // Fields 18 and 19 share words23: one is entered as hh:mm:ss, the other as plain seconds.
    // relay_sub_units binds 19 for sub-mode 8 and 18 for the higher ones, so one of them is on the
    // page at a time.
    case 18: return store_word(r->words23[k], parse_time(static_cast<const char*>(value)));
    case 19: {
        const int seconds = parse_duration(static_cast<const char*>(value));
        return seconds < 0 ? 0 : store_word(r->words23[k], seconds);
    }
    case 10:
    case 11: {
        // The selection's bits are extension slots, lowest first, at most five.
        const uint8_t* bits = static_cast<const uint8_t*>(value);
        int count = 0;
        // Bit j stands for extension first + j. With a first extension of 11, bits 0 and 3 give
        // the group 11, 14, 0, 0, 0; the zeros mark unused places, and door_cell_get skips them.
        const int first = pbx_info_first_extension(b->pool, &count);
        uint8_t group[5] = {};
        int n = 0;
        // The scan ends at the fifth set bit, because the record has room for five extensions.
        // Selections beyond that are dropped without a message.
        for (size_t j = 0; j < size * 8 && n < 5; ++j)
            if (bits[j / 8] & (1u << (j % 8)))
                group[n++] = static_cast<uint8_t>(first + static_cast<int>(j));
        uint8_t* target = b->field == 10 ? r->group5_9[k] : r->group11_15[k];
        // The group is compared as a whole first, so that posting an unchanged selection does not
        // report a change.
        if (std::memcmp(target, group, 5) == 0)
            return 0;
        std::memcpy(target, group, 5);
        return 1;
    }
    case 5:
    case 21:
        // A multiselect hands over its mask as a single byte, and reading an int from it would run
        // past the value. Other sizes leave the switch and take the int path below, which reaches
        // the same byte through field_byte.
        if (size == 1)  // the malfunction inputs, the callable bits: a selection
            return store(*field_byte(*r, k, b->field), *static_cast<const uint8_t*>(value));
        break;
    default: break;
    }
    // From here on the value must point to an int; the texts and extension masks have returned
    // above.
    const int v = *static_cast<const int*>(value);
    switch (b->field) {
    // The mode belongs to the whole port. The sub-unit in the binding merely has to be a valid
    // index, and port_rows uses 0.
    case 1: {
        if (r->kind == v)
            return 0;
        r->kind = static_cast<uint16_t>(v);
        // In this mode flag18 is a mask of malfunction inputs, so a sub-mode left over from a
        // relay would select inputs at random. All four bytes are therefore reset: to 255, every
        // input selected, or to 0 for code 40.
        if (v == PBX_USE_MALFUNCTION)
            std::memset(r->flag18, r->code == 40 ? 0 : 255, sizeof r->flag18);
        return 1;
    }
    // flag18 is split for these two fields: 16 is the low five bits, 17 the high three. A byte of
    // 0x65 reads as 5 and 3; storing 2 through field 17 gives 0x45 and leaves the 5 in place.
    case 16: return store(r->flag18[k], (r->flag18[k] & 0xE0) | (v & 0x1F));
    case 17: return store(r->flag18[k], (r->flag18[k] & 0x1F) | ((v << 5) & 0xE0));
    // setting27 is shared by three fields: 22 has the bits 0x0F, 24 the bit 0x10 and 26 the bits
    // 0xA0. Each write has to keep the bits of the other two.
    case 22: return store(r->setting27[k], (r->setting27[k] & 0xF0) | (v & 0x0F));
    // The value is not masked, so the widget must supply the bit in place. The checkbox for this
    // field is made with 16 as its checked value.
    case 24: return store(r->setting27[k], (r->setting27[k] & ~0x10) | v);
    // Like field 24, the value arrives as bits in place: door_act_fb_list shows 0, 0x20 and 0x80.
    // Setting 0x20 on a byte of 0x94 first clears it to 0x14 and then gives 0x34.
    case 26: return store(r->setting27[k], (r->setting27[k] & ~0xA0) | v);
    default:
        // A plain byte field is stored whole. An id that neither switch nor field_byte knows
        // changes nothing and returns 0.
        if (uint8_t* target = field_byte(*r, k, b->field))
            return store(*target, v);
        return 0;
    }
}

// The counterpart of door_cell_set: for each field it must produce the same type the setter reads,
// text, mask, byte or int. Without a record, or for an unknown field, the output is left as it
// was, so the caller has to initialise it.
void door_cell_get(cfg_line_binding* b, void* out, size_t size) {
    const pbx_io_port_record* r = record_of(b);
    if (!r || !out)
        return;
    const int k = b->entry;
    switch (b->field) {
    case 18: put_text(out, format_hms(r->words23[k])); return;
    case 19: {
        char text[64];
        // The word may come from the hh:mm:ss field, so it is capped for display: a stored 5405 is
        // shown as 180.
        std::snprintf(text, sizeof text, "%i %s", std::min<int>(r->words23[k], max_duration), pbx_text("text_s_short"));
        put_text(out, text);
        return;
    }
    case 10:
    case 11: {
        int count = 0;
        const int first = pbx_info_first_extension(b->pool, &count);
        uint8_t* bits = static_cast<uint8_t*>(out);
        // The loop below sets bits and clears none, so the mask has to start empty.
        std::memset(bits, 0, size);
        for (uint8_t ext : b->field == 10 ? r->group5_9[k] : r->group11_15[k]) {
            const int j = ext - first;
            // Zero places are skipped, and so are extensions below the first or beyond the mask.
            // With a first extension of 11, a stored 14 sets bit 3, which reverses the step in
            // door_cell_set.
            if (ext && j >= 0 && static_cast<size_t>(j) < size * 8)
                bits[j / 8] |= static_cast<uint8_t>(1u << (j % 8));
        }
        return;
    }
    case 5:
    case 21:
        // Matches the one-byte case of the setter. Writing an int here would overrun the caller's
        // byte.
        if (size == 1) {
            *static_cast<uint8_t*>(out) = *field_byte(*r, k, b->field);
            return;
        }
        break;
    default: break;
    }
    int v = 0;
    switch (b->field) {
    case 1: v = r->kind; break;
    case 16: v = r->flag18[k] & 0x1F; break;
    case 17: v = r->flag18[k] >> 5; break;
    case 22: v = r->setting27[k] & 0x0F; break;
    // The bit is returned in place, as 16 and not as 1, because the checkbox compares it with its
    // checked value of 16. Field 26 likewise returns 0x20 or 0x80 unshifted, to match the values
    // of its list.
    case 24: v = r->setting27[k] & 0x10; break;
    case 26: v = r->setting27[k] & 0xA0; break;
    default:
        if (const uint8_t* p = field_byte(*r, k, b->field))
            v = *p;
        else
            return;
    }
    *static_cast<int*>(out) = v;
}

// Ties a widget to one field of sub-unit k of a port. The callbacks have no captures and get
// everything from the binding object in user, which free_fn releases. If no binding can be made,
// the returned widget_binding is empty and has no callbacks.
widget_binding cfg_bind_door(cfg_pool* pool, int port, int k, int field) {
    widget_binding w;
    cfg_line_binding* b = cfg_line_binding_new(pool, port, k, field);
    if (!b)
        return w;
    w.free_fn = cfg_binding_free_cb;
    w.store = [](void* user, const void* value, int size) {
        // The setter's changed result is dropped here; it matters just to code that calls
        // door_cell_set directly.
        door_cell_set(static_cast<cfg_line_binding*>(user), value, static_cast<size_t>(size));
    };
    w.load = [](void* user, void* out, int size) {
        door_cell_get(static_cast<cfg_line_binding*>(user), out, static_cast<size_t>(size));
    };
    w.name = [](void* user) { return cfg_line_binding_name(static_cast<cfg_line_binding*>(user)); };
    w.user = b;
    return w;
}

// Gives all four sub-units sub-mode 9 and a value of 3. Since 9 is above 8, relay_sub_units shows
// that value as a time of three seconds. Ports with code 40 keep what they have.
void door_mode_defaults(cfg_pool*, pbx_io_port_record* r) {
    if (!r || r->code == 40)
        return;
    for (int k = 0; k < 4; ++k) {
        r->words23[k] = 3;
        r->flag18[k] = 9;
    }
}

// Sets bit 0x01 in byte 2 of the extension's diversion record and returns whether there is a
// record of at least three bytes to work on. The record is marked as changed when the bit was
// clear, so calling it again for the same extension has no further effect.
bool door_diversion_create(cfg_pool* pool, int extension) {
    int index = -1;
    cfg_data* d = pbx_info_get_diversion(pool, extension, &index);
    if (!d || d->length < 3)
        return false;
    if (!(d->data()[2] & 0x01)) {
        d->data()[2] |= 0x01;
        cfgp_mark_changed(pool, PBX_DIV_MODULE, 0, index);
    }
    return true;
}

// The open or closed state lives in a navigator variable per sub-unit, and input_sub_units reads
// the same name. A variable that was not set yet counts as closed, so the first click opens the
// sub-unit.
void door_expander_toggle(navigator* nav, int value) {
    const std::string var = "door_expander_" + std::to_string(value);
    navigator_set_var(nav, var, navigator_var(nav, var) == "1" ? "0" : "1");
}

visual_object* vio_checklist_button_new(navigator_page* page, web_form* form) {
    // A page without a navigator or session gets an empty id; the button is still built.
    const std::string sid = page->nav && page->nav->session ? page->nav->session->id : std::string();
    const std::string target = "javascript:open_glossary_window('/glossary?NVSID=" + sid + "&topic=vio_checklist')";
    return visual_button_new(form, {.class_style = "pushbtn@display:block;float:clear;color:red;font-weight:bold",
                                    .kind = 1,
                                    .text = pbx_text("text_vio_checklist"),
                                    .name = "vio_checklist",
                                    .target = target.c_str()});
}

// ---------------------------------------------------------------------------
// Option lists

namespace {

// Small numbers travel in the void pointers of lists and click handlers, packed by int_data and
// unpacked here. Nothing is allocated, so such data must not be freed or dereferenced.
int data_int(void* data) { return static_cast<int>(reinterpret_cast<intptr_t>(data)); }
void* int_data(int v) { return reinterpret_cast<void*>(static_cast<intptr_t>(v)); }


// Builds the text key from the prefix and two hex digits: "cfg_malfunc_val" with 8 looks up
// "cfg_malfunc_val_0x08". The text is cut to the size of the item's label.
void keyed_label(visual_multi_item* item, const char* prefix, int value) {
    char key[96];
    std::snprintf(key, sizeof key, "%s_0x%.2x", prefix, value & 0xFF);
    std::snprintf(item->label, sizeof item->label, "%s", pbx_text(key));
}

// Modes are single bits, so the values double from 1 to 512. A null result tells door_mode_list to
// hide the mode.
const char* mode_image(int value) {
    switch (value) {
    case 1: return "/images/dr_mode_unused.gif";
    case 2: return "/images/dr_mode_4_wire_relay_relay.gif";
    case 4: return "/images/dr_mode_4_wire_relay_audio.gif";
    case 8: return "/images/dr_mode_4_wire_door.gif";
    case 16: return "/images/dr_mode_2_wire_door.gif";
    case 32: return "/images/dr_mode_4_wire_door_ext.gif";
    case 64: return "/images/dr_mode_alarm.gif";
    case 128: return "/images/dr_mode_single_relay.gif";
    case 256: return "/images/dr_mode_malfunc.gif";
    case 512: return "/images/dr_mode_baby.gif";
    default: return nullptr;
    }
}

// Enumeration order of the sub-modes. The first two are what a PBX without "relay_ext" gets, so
// their position matters. In relay_sub_units the values above 7 bring a time row with them.
constexpr int submodes[] = {0, 1, 2, 4, 8, 9, 10, 11};

}  // namespace

int door_mode_list(visual_item* item, void* data, void*) {
    // port_rows passes the allowed modes in the upper 16 bits. The shift is done unsigned so that
    // a set top bit is not smeared over the mask.
    const unsigned allowed = static_cast<unsigned>(data_int(data)) >> 16;
    // A lookup asks for the label of a value already in the item, without moving the enumeration.
    // The other lists here answer it the same way.
    if (item->counter == ITEM_LOOKUP) {
        cfg_keyed_label(item, "cfg_door_relay_mode_val", item->value);
        item->image = mode_image(item->value);
        return 1;
    }
    // The counter remembers the last bit offered, and bits that are not allowed are stepped over
    // within one call. A mask of 0x0018 therefore yields two entries, 8 and 16.
    for (int b = item->counter + 1; b <= 16; ++b) {
        if (!(allowed & (1u << b)))
            continue;
        item->counter = b;
        item->value = 1 << b;
        cfg_keyed_label(item, "cfg_door_relay_mode_val", item->value);
        item->image = mode_image(item->value);
        // An allowed mode without a picture stays in the enumeration but is not shown.
        if (!item->image)
            item->kind = ITEM_HIDDEN;
        return 1;
    }
    return 0;
}

int door_submode_list(visual_item* item, void* data, void* binding) {
    const bool ext = pbx_feature(cfg_binding_pool(binding), "relay_ext") != 0;
    if (item->counter == ITEM_LOOKUP) {
        cfg_keyed_label(item, "cfg_relay_mode_val", item->value);
        return 1;
    }
    const int k = ++item->counter;
    // With "relay_ext" the eight sub-modes are enumerated, otherwise just 0 and 1.
    if (k >= (ext ? 8 : 2))
        return 0;
    item->value = submodes[k];
    cfg_keyed_label(item, "cfg_relay_mode_val", item->value);
    // Two entries are hidden instead of left out: 0 when there are the extended sub-modes, and 2
    // when relay_sub_units passes 1 for a port that does not offer it.
    if ((ext && k == 0) || (item->value == 2 && data_int(data) == 1))
        item->kind = ITEM_HIDDEN;
    return 1;
}

namespace {

// Bit lists: bits 1 << i for i below n, those outside the offered mask hidden.
int bit_list(visual_multi_item* item, const char* prefix, int n, unsigned offered) {
    // Entry i stands for bit i of the bound byte. Bits that are not offered become hidden entries,
    // which keeps this numbering intact.
    const int i = ++item->index;
    if (i >= n)
        return 0;
    keyed_label(item, prefix, 1 << i);
    if (!(offered & (1u << i)))
        item->kind = MULTI_ITEM_HIDDEN;
    return 1;
}

}  // namespace

namespace {

// "none" (0), then the bits 1 << i for i below n, those outside the
// offered mask hidden.
int bit_choice(visual_item* item, const char* prefix, int n, unsigned offered) {
    // A lookup of 0 must give the "none" text, as 0 is a value of the list but not one of its
    // bits.
    if (item->counter == ITEM_LOOKUP) {
        if (item->value == 0)
            visual_item_set_label(item, pbx_text("text_none"));
        else
            cfg_keyed_label(item, prefix, item->value);
        return 1;
    }
    const int k = ++item->counter;
    if (k > n)
        return 0;
    // Entry 0 is "none" and entry k is bit k - 1: with n of 5, the entries after "none" are 1, 2,
    // 4, 8 and 16.
    item->value = k == 0 ? 0 : 1 << (k - 1);
    if (k == 0)
        visual_item_set_label(item, pbx_text("text_none"));
    else
        cfg_keyed_label(item, prefix, item->value);
    if (k > 0 && !(offered & static_cast<unsigned>(item->value)))
        item->kind = ITEM_HIDDEN;
    return 1;
}

}  // namespace

int relay_callable_list(visual_multi_item* item, void*, void*) {
    return bit_list(item, "cfg_relay_callable_val", 2, 0x03);
}

int door_act_conf_list(visual_item* item, void*, void*) {
    // The mask 0x0C leaves 4 and 8 visible besides "none". Both lie in the low half of setting27,
    // which is what field 22 stores.
    return bit_choice(item, "cfg_door_relay_act_conf_val", 5, 0x0C);
}

// Of the eight bits 0x20 and 0x80 stay visible, the very bits that field 26 owns in setting27.
int door_act_fb_list(visual_item* item, void*, void*) { return bit_choice(item, "cfg_door_relay_act_fb_val", 8, 0xA0); }

int malfunction_list(visual_multi_item* item, void*, void* binding) {
    // The selection is kept in one byte, so at most eight inputs can be offered, however many the
    // PBX reports.
    const int n = std::min(8, pbx_count(cfg_binding_pool(binding), "#io_malfunction"));
    return bit_list(item, "cfg_malfunc_val", n, 0xFF);
}

int wave_sample_list(visual_item* item, void* data, void* binding) {
    const cfg_pool* pool = cfg_binding_pool(binding);
    // The caller marks with a value above 0xFFFF that sample 0 is to be called the standard sample
    // and not "none"; call_settings passes 0x10000 for modes 64 and 256.
    const bool standard = static_cast<unsigned>(data_int(data)) > 0xFFFF;
    auto label = [&](int value) {
        if (value == 0) {
            visual_item_set_label(item, pbx_text(standard ? "cfg_wav_sample_std" : "cfg_wav_sample_none"));
            return;
        }
        std::string name;
        // Value 0 is taken, so sample n has its name at index n - 1: value 3 reads index 2. A
        // sample without a name is shown by its number.
        cfgp_get_string(pool, 82, 4, value - 1, name);
        if (!name.empty())
            visual_item_set_label(item, pbx_text_to_latin1_str(name).c_str());
        else
            visual_item_format_label(item, "%s %i", pbx_text("cfg_wav_sample"), value);
    };
    if (item->counter == ITEM_LOOKUP) {
        label(item->value);
        return 1;
    }
    const int k = ++item->counter;
    // The end test lets k equal the count, since entry 0 comes on top of the samples: five samples
    // make six entries.
    if (k > pbx_count(pool, "#wav"))
        return 0;
    item->value = k;
    label(k);
    return 1;
}

// ---------------------------------------------------------------------------
// Hooks

int page_profi_door_relay_available(navigator_page* page) {
    // One of the three features is enough for the page to be offered.
    const cfg_pool* pool = cfg_page_pool(page);
    return pbx_feature(pool, "relay") || pbx_feature(pool, "alarm") || pbx_feature(pool, "door") ? 1 : 0;
}

// Hands the edits on this page over before the pool is applied. Until this hook has run, they
// exist in the port records that door_cell_set changes. The extension map is built last, after the
// records with their possibly changed extensions have been stored. A pool that is not loaded is
// left alone.
void page_profi_door_relay_apply_before(navigator_page* page) {
    cfg_pool* pool = cfg_page_pool(page);
    if (!pool || !pool->loaded)
        return;
    pbx_info_check_diversions(pool);
    pbx_info_store_door_relays(pool);
    pbx_info_build_extension_map(pool);
}

// ---------------------------------------------------------------------------
// Body

namespace {

// State for building the page once. The port rows fill in the flags on the way, and settings_boxes
// reads them afterwards to decide which boxes to add.
struct door_ctx {
    navigator_page* page;
    web_form* form;
    cfg_pool* pool;
    bool print;
    int first;  // the first extension number
    // door_sub and relay_sub mean that a sub-unit with an extension was shown: door_sub in modes
    // 8, 16 and 32, relay_sub in modes 64, 256 and 512. The two unit flags depend on the port's
    // mode alone: 8 or 32 for door_unit_11, and also 4 for door_unit_12.
    bool door_sub = false, relay_sub = false, door_unit_11 = false, door_unit_12 = false;
    int fault_line = 0;  // the page's own integrity fault, recorded once the page is built
    bool on(const char* f) const { return pbx_feature(pool, f) != 0; }
};

void expander_click(navigator* nav, void* user) {
    door_expander_toggle(nav, static_cast<int>(reinterpret_cast<intptr_t>(user)));
}

// The user data is the extension whose sub-unit showed the button; once the record is there,
// call_settings shows its editor instead.
void diversion_click(navigator* nav, void* user) {
    if (cfg_pool* pool = cfg_nav_pool(nav))
        door_diversion_create(pool, static_cast<int>(reinterpret_cast<intptr_t>(user)));
}

// Runs when a mode is picked in a port's list; the data is the port index. The defaults belong to
// the extended sub-modes, so they are set just on a PBX with "relay_ext".
void mode_changed(navigator* nav, void* data) {
    cfg_pool* pool = cfg_nav_pool(nav);
    if (pool && pbx_feature(pool, "relay_ext"))
        door_mode_defaults(
            pool,
            pbx_info_writable(pool, pbx_info_port_record(pool, static_cast<int>(reinterpret_cast<intptr_t>(data)))));
}

// The numbers 1 .. data.
int numbers_to(visual_item* item, void* data, void*) {
    // The counter starts at 0 and the value is one more, so data of 4 gives 1, 2, 3 and 4. A
    // lookup keeps the value it came with.
    if (item->counter != ITEM_LOOKUP) {
        if (++item->counter >= data_int(data))
            return 0;
        item->value = item->counter + 1;
    }
    visual_item_format_label(item, "%i", item->value);
    return 1;
}

// With the variable emptied, port_rows no longer highlights a zone or shows its back button.
void vio_back_click(navigator* nav, void*) { navigator_set_var(nav, "vio_conf_zone", ""); }

// A row of a sub-unit's settings table: the label, then the widget.
void field(door_ctx& c, visual_table* t, const char* key, visual_object* w) {
    // A null key leaves the label cell empty, for a widget that continues the row above it.
    vtable_row* row = visual_table_add_row(t, nullptr);
    visual_table_row_add_text(row, key ? pbx_text(key) : "", "text");
    visual_table_row_add_cell(row, w, nullptr, -1, 0, 1, 1);
    (void)c;
}

visual_object* check(door_ctx& c, int port, int k, int f, int checked, bool ajax = false) {
    // The checked value is stored as given, so it must be the bit the field uses, such as 16 for
    // field 24; unchecked stores 0.
    visual_checkbox* w = visual_checkbox_new(c.form, "boolelement", cfg_bind_door(c.pool, port, k, f), checked, 0);
    if (w && ajax)
        visual_set_ajax(w, true);
    return w;
}

visual_object* ext_select(door_ctx& c, int port, int k, int f, int mask, bool ajax = true) {
    visual_combo* w = cfg_ext_select_add(c.pool, c.form, cfg_bind_door(c.pool, port, k, f), mask, 0x01, nullptr, 150);
    // On by default because further rows hang on the chosen extension: a relay sub-unit without
    // one shows neither its mode nor its time.
    if (w)
        visual_set_ajax(w, ajax);
    return w;
}

visual_object* select(door_ctx& c, int port, int k, int f, item_enum_fn list, void* data, bool ajax = true) {
    visual_combo* w = visual_combo_new(c.form, "listelement", cfg_bind_door(c.pool, port, k, f), list, data);
    if (w)
        visual_set_ajax(w, ajax);
    return w;
}

visual_object* multi(door_ctx& c, int port, int k, int f, multi_enum_fn list, void* data, int items) {
    visual_multiselect* w = cfg_multiselect_add(c.form, nullptr, cfg_bind_door(c.pool, port, k, f), list, data, items,
                                                items, -8, "bingosel", "bingounsel");
    if (w) {
        visual_multiselect_set_popup(w);
        visual_set_ajax(w, true);
    }
    return w;
}

visual_object* ext_multi(door_ctx& c, int port, int k, int f) {
    // The filter belongs to this function until the widget takes it over below.
    ext_list_filter* filter = ext_list_filter_new(0xDA73DF, 0xffff, -1);
    int count = 0;
    // Just the count is needed here. Entry j of the list has to be the extension at first + j,
    // which is how door_cell_set reads the bits.
    pbx_info_first_extension(c.pool, &count);
    visual_multiselect* w = cfg_multiselect_add(c.form, nullptr, cfg_bind_door(c.pool, port, k, f), ext_list_enum_cfg,
                                                filter, count, 5, -8, "bingosel", "bingounsel");
    // No widget means no new owner for the filter, so it has to be freed here.
    if (!w) {
        ext_list_filter_free(filter);
        return nullptr;
    }
    // From here on the widget frees the filter, and this function must not.
    visual_multiselect_own_enum_data(w, ext_list_filter_free);
    visual_multiselect_set_popup(w);
    visual_set_ajax(w, true);
    return w;
}

visual_object* state_label(door_ctx& c, const char* prefix, int value, const char* image) {
    visual_container* box = visual_container_new(c.form, nullptr, nullptr);
    char key[96];
    // The value becomes two hex digits of the key, so state 2 under a prefix looks up that prefix
    // with "_0x02".
    std::snprintf(key, sizeof key, "%s_0x%.2x", prefix, value);
    visual_container_add(box,
                         visual_button_new(c.form, {.class_style = "flatbtn", .image = image, .hover_image = image}));
    visual_container_add(box, visual_label_new(c.form, "text", pbx_text(key), false));
    return box;
}

visual_table* sub_table(door_ctx& c) {
    visual_table* t = visual_table_new(c.form, "@width:100%", nullptr, 0);
    if (t)
        t->no_header = 1;
    return t;
}

// Call settings, announcement and diversion of a sub-unit with an
// extension (modes 8, 16, 32, 64, 256, 512).
bool call_settings(door_ctx& c, visual_table* t, const pbx_io_port_record& r, int port, int k, bool expanded) {
    const int mode = r.kind;
    const int ext = r.numbers[k];
    // An open sub-unit shows both extension groups. A closed one shows the group in use: the first
    // when setting10 is 0, the second when it is 1, which is what the checkbox of field 12 below
    // switches.
    if (expanded) {
        if (c.on("door_options"))
            field(c, t, "cfg_relay_mode_val_0x02",
                  select(c, port, k, 13, call_rhythm_enum, int_data(pbx_info_has_call_rhythm(c.pool))));
        field(c, t, "text_door_ava_1", ext_multi(c, port, k, 10));
        field(c, t, "text_door_ava_2", ext_multi(c, port, k, 11));
    } else if (r.setting10[k] == 0) {
        field(c, t, "text_door_ava_1", ext_multi(c, port, k, 10));
    } else if (r.setting10[k] == 1) {
        field(c, t, "text_door_ava_2", ext_multi(c, port, k, 11));
    }
    // An announcement needs an active "am_active" count, and outside mode 64 "tfe_enabled" as
    // well. The result picks the checkbox label and whether the sample row may appear.
    const bool announce = pbx_count(c.pool, "am_active") && (mode == 64 || pbx_count(c.pool, "tfe_enabled"));
    field(c, t, mode != 64 && announce ? "text_night_ann_active" : "text_night_active", check(c, port, k, 12, 1, true));
    // A closed sub-unit still shows the sample row when a sample is set, so that a setting in
    // effect does not disappear from view.
    if ((expanded || r.setting21[k]) && announce)
        field(c, t, "cfg_wav_sample",
              select(c, port, k, 15, wave_sample_list, int_data(mode == 64 || mode == 256 ? 0x10000 : 0)));
    if (!expanded)
        return true;
    if (c.on("div_ext")) {
        int index = -1;
        cfg_data* d = pbx_info_find_diversion(c.pool, ext, &index);
        // The editor works on a full diversion record, so a shorter one is treated like none and
        // leads to the create button.
        if (d && d->length >= PBX_DIV_RECORD) {
            auto group = widget_group_new();
            // The editor fills the group with named widgets and places none of them, so this
            // function does: type and destination share one box, "active" gets a row of its own.
            div_dest_editor_add(c.page, c.form, *group, true, 0, index, d->data());
            visual_container* box = visual_container_new(c.form, nullptr, nullptr);
            // Going through the names on the outside fixes the order in the box, whatever order
            // the group keeps its widgets in.
            for (const char* name : {"dest_type", "dest"})
                for (auto& [n, w] : group->widgets)
                    if (n == name)
                        visual_container_add(box, w);
            field(c, t, "text_div_ext", box);
            for (auto& [n, w] : group->widgets)
                if (n == "active") {
                    visual_checkbox_set_label(w, pbx_text("text_ext_active"), 1);
                    field(c, t, nullptr, w);
                }
            if (d->data()[3] & 0x80)
                field(c, t, nullptr, visual_label_new(c.form, "text", pbx_text("text_vxp_action_val_0x04"), false));
        } else if (!c.print) {
            // Offered in place of the editor while there is no record. A printed page leaves it
            // out, as a button is of no use there.
            field(c, t, "text_div_ext",
                  visual_button_new(c.form, {.class_style = "flatbtn",
                                             .text = pbx_text("text_create_div"),
                                             .name = ("door_div_" + std::to_string(ext)).c_str(),
                                             .click = diversion_click,
                                             .user = int_data(ext)}));
        }
        return true;
    }
    // Without extended diversions the destination is kept per extension, counted from the first
    // one: with a first extension of 11, extension 14 has index 3.
    const int x = ext - c.first;
    if (x < 0) {
        // A sub-unit below the first extension has no external number: the
        // fault is recorded, the field shows an error and the page goes on.
        c.fault_line = __LINE__;
        field(c, t, "text_div_ext", visual_label_new(c.form, "error", pbx_text("err_door_extension_range"), false));
        return false;
    }
    visual_container* box = visual_container_new(c.form, nullptr, nullptr);
    // The number is sub 4 and the active flag bit 128 of sub 0 of the same element (50, 3, x).
    // They are pool elements, unlike the fields bound to the port's record.
    cfg_binding_sub* number = cfg_binding_sub_new(c.pool, 50, 3, x, 4, 1, 0);
    visual_lineedit* number_edit =
        cfg_kind_edit_new(c.form, "inputelement", cfg_bind_sub(number, cfg_flagtext_set, cfg_flagtext_get), 24, 16,
                          {.kind = CFG_V_DIAL}, c.pool);
    visual_container_add(box, number_edit);
    cfg_binding_sub* active = cfg_binding_sub_new(c.pool, 50, 3, x, 0, 1, 0);
    visual_checkbox* on =
        visual_checkbox_new(c.form, "boolelement", cfg_bind_sub(active, cfg_flagtext_set, cfg_flagtext_get), 128, 0);
    if (on)
        visual_checkbox_set_label(on, pbx_text("text_ext_active"), 1);
    visual_container_add(box, on);
    field(c, t, "text_div_ext", box);
    return true;
}

// Sub-units of modes 2, 4 and 128.
void relay_sub_units(door_ctx& c, visual_table* units, const pbx_io_port_record& r, int port) {
    // A port in relay mode has two relays to set up; modes 4 and 128 have one.
    const int n = r.kind == PBX_USE_RELAY ? 2 : 1;
    // For such a port door_submode_list gets a 1 and hides sub-mode 2.
    const bool vio_low = r.code == 153 && r.range_min[7] < 50;
    for (int k = 0; k < n; ++k) {
        visual_table* t = sub_table(c);
        safe_string label(64, 64);
        pbx_info_io_label(c.pool, &r, label, k);
        vtable_row* caption = visual_table_add_row(t, nullptr);
        visual_table_row_add_text(caption, label.c_str(), "textb");
        if (c.on("door_status"))
            visual_table_row_add_cell(caption,
                                      state_label(c, "cfg_vio_state_relay_val", r.setting22[k] & 1,
                                                  r.setting22[k] & 1 ? "images/ios_0002.gif" : "images/ios_0001.gif"),
                                      nullptr, -1, 0, 1, 1);
        const bool second = c.on("sec_ext_no");
        field(c, t, second ? "cfg_int_nr_1" : "cfg_int_nr", ext_select(c, port, k, 2, 0x8000));
        // The remaining rows are left out until an extension is assigned.
        if (r.numbers[k]) {
            if (second)
                field(c, t, "cfg_int_nr_2", ext_select(c, port, k, 3, 0x8100));
            field(c, t, "cfg_mode", select(c, port, k, 4, door_submode_list, int_data(vio_low ? 1 : 0)));
            const int sub = r.flag18[k];
            // Sub-modes up to 7 have no time. Sub-mode 8 edits it as seconds, 9 and up as
            // hh:mm:ss, both in words23, so the kind of the edit has to change together with the
            // field id.
            if (sub > 7) {
                visual_lineedit* time =
                    cfg_kind_edit_new(c.form, "inputelement", cfg_bind_door(c.pool, port, k, sub == 8 ? 19 : 18), 16, 8,
                                      {.kind = sub == 8 ? CFG_V_UNITS : CFG_V_DURATION}, c.pool);
                field(c, t, nullptr, time);
            }
            if (c.on("relay_ext")) {
                field(c, t, "text_invert", check(c, port, k, 20, 64));
                field(c, t, "cfg_relay_callable", multi(c, port, k, 21, relay_callable_list, nullptr, 2));
            }
        }
        // The settings table goes into the second column, below the port's mode list; the empty
        // first cell keeps it there.
        vtable_row* row = visual_table_add_row(units, nullptr);
        visual_table_row_add_text(row, "", nullptr);
        visual_table_row_add_cell(row, t, nullptr, -1, 0, 1, 1);
    }
}

// Sub-units of modes 8, 16, 32, 64, 256 and 512; false when the page stops.
void input_sub_units(door_ctx& c, visual_table* units, const pbx_io_port_record& r, int port) {
    const int mode = r.kind;
    // One sub-unit unless the mode says otherwise: four for PBX_USE_DOOR, and for malfunction
    // inputs the port's own maximum, held within 1 to 4 because the record has four entries per
    // field.
    int n = 1;
    if (mode == PBX_USE_DOOR)
        n = 4;
    else if (mode == PBX_USE_MALFUNCTION)
        n = std::clamp<int>(r.range_max[8], 1, 4);
    // This choice of 1 to 4 is bound to a pool element without a port index, so ports in this mode
    // show and change the same value.
    if (mode == PBX_USE_MALFUNCTION && c.on("malfunc_ext")) {
        vtable_row* row = visual_table_add_row(units, nullptr);
        visual_table_row_add_text(row, "", nullptr);
        visual_table_row_add_cell(
            row,
            visual_combo_new(c.form, "listelement", cfg_bind(c.pool, 68, 8, 0, CFG_T_BYTE), numbers_to, int_data(4)),
            nullptr, -1, 0, 1, 1);
    }
    // Separates modes 64, 256 and 512 from the door modes 8, 16 and 32. It decides on the active
    // checkbox, the extra rows and which settings box the sub-unit asks for.
    const bool input = mode == 64 || mode == 256 || mode == 512;
    for (int k = 0; k < n; ++k) {
        visual_table* t = sub_table(c);
        safe_string label(64, 64);
        pbx_info_io_label(c.pool, &r, label, k);
        vtable_row* caption = visual_table_add_row(t, nullptr);
        visual_table_row_add_text(caption, label.c_str(), "textb");
        if (c.on("door_status")) {
            visual_object* state = nullptr;
            // Mode 64 tests one bit, so its label key ends in 0x00 or 0x08.
            if (mode == 64) {
                state = state_label(c, "cfg_vio_state_sensor_val", r.setting22[k] & 8, "images/ios_0006.gif");
            } else {
                // The two low bits can give 3, but there are three pictures, so 3 is shown like 2.
                const int s = std::min(r.setting22[k] & 3, 2);
                static const char* const images[] = {"images/ios_0003.gif", "images/ios_0004.gif",
                                                     "images/ios_0005.gif"};
                state = state_label(c, "cfg_vio_state_sensor_val", s, images[s]);
            }
            visual_table_row_add_cell(caption, state, nullptr, -1, 0, 1, 1);
        }
        if (input)
            field(c, t, "text_active", check(c, port, k, 14, 1, true));
        const int ext = r.numbers[k];
        // Packs sub-unit and port into one number; the shift binds before the bit-or. Port 2 with
        // sub-unit 1 gives 0x20001, so its variable is "door_expander_131073".
        const int expander = k | port << 16;
        bool expanded = true;
        // Without the button nothing could open the sub-unit, so a printed page, a PBX without
        // "complex_tfe" and a sub-unit without an extension keep the expanded default.
        if (!c.print && c.on("complex_tfe") && ext) {
            expanded = navigator_var(c.page->nav, "door_expander_" + std::to_string(expander)) == "1";
            visual_button* b =
                visual_button_new(c.form, {.class_style = "flatbtn",
                                           .kind = 1,
                                           .text = pbx_text(expanded ? "text_less_options" : "text_more_options"),
                                           .name = ("door_expander_" + std::to_string(expander)).c_str(),
                                           .click = expander_click,
                                           .user = int_data(expander)});
            if (b)
                visual_button_set_tooltip(b, pbx_text("text_expander"));
            visual_table_row_add_cell(caption, b, nullptr, -1, 0, 1, 1);
        }
        field(c, t, "cfg_int_nr", ext_select(c, port, k, 2, 0x8000));
        // Sub-units without an extension do not count towards the settings boxes below the table.
        if (ext) {
            if (input)
                c.relay_sub = true;
            else
                c.door_sub = true;
        }
        if (ext && input && expanded) {
            // Ports with type_id 0xC3 do not get the invert, delay and activation rows; the two
            // rows further down do not ask for this.
            const bool plain_hw = r.type_id != 0xC3;
            if (c.on("relay_ext") && mode != 256 && plain_hw) {
                field(c, t, "text_invert", check(c, port, k, 20, 64));
                field(c, t, "cfg_door_relay_delay", check(c, port, k, 24, 16));
            }
            if (c.on("relay_ext") && mode == 64 && plain_hw) {
                field(c, t, "cfg_door_relay_act_conf", select(c, port, k, 22, door_act_conf_list, nullptr));
                // The extension is asked for once a condition is chosen, that is when field 22's
                // part of setting27 is not 0. The feedback extension below hangs on the bits of
                // field 26 in the same way.
                if (r.setting27[k] & 0x0F)
                    field(c, t, "cfg_door_relay_act_ext", ext_select(c, port, k, 23, 0xDA73DF));
            }
            if (c.on("act_fb") && mode == 64 && plain_hw) {
                field(c, t, "cfg_door_relay_act_fb", select(c, port, k, 26, door_act_fb_list, nullptr));
                if (r.setting27[k] & 0xA0)
                    field(c, t, "cfg_door_relay_fb_ext", ext_select(c, port, k, 25, 64));
            }
            if (c.on("act_input_fb") && mode == 64)
                field(c, t, "cfg_door_relay_act_input_fb", ext_select(c, port, k, 27, 64));
            if (c.on("malfunc_ext") && mode == 256) {
                visual_object* m = multi(c, port, k, 5, malfunction_list, nullptr, 8);
                if (m)
                    visual_multiselect_set_empty_text(m, pbx_text("text_no_selection"));
                field(c, t, "cfg_malfunc", m);
            }
        }
        if (ext)
            call_settings(c, t, r, port, k, expanded);
        vtable_row* row = visual_table_add_row(units, nullptr);
        visual_table_row_add_text(row, "", nullptr);
        visual_table_row_add_cell(row, t, nullptr, -1, 0, 1, 1);
    }
}

// Adds one port: the slot caption if needed, the row with header and mode list, then the tables
// for its mode. It also notes the port's mode for settings_boxes.
void port_rows(door_ctx& c, visual_table* units, const pbx_io_port_record& r, int port, int& previous_slot) {
    // The caption appears when the slot differs from that of the port before, so ports have to
    // arrive grouped by slot, or a caption would be repeated.
    if (r.slot != previous_slot) {
        vtable_row* caption = visual_table_add_row(units, nullptr);
        visual_table_row_add_cell(caption, cfg_slot_header_add(c.page, c.form, nullptr, r.slot), nullptr, -1, 0, 2, 1);
        previous_slot = r.slot;
    }
    char key[96];
    std::snprintf(key, sizeof key, "cfg_door_relay_unit_val_0x%.2x", r.item_type);
    std::string type_text = pbx_text(key);
    // 255 stands for no relay number; other values are appended to the type text.
    if (r.relay_number != 255)
        type_text += " " + std::to_string(r.relay_number);
    vtable_row* row = visual_table_add_row(units, nullptr);
    visual_container* head = visual_container_new(c.form, nullptr, nullptr);
    visual_container_add(head, cfg_unit_header_add(c.page, c.form, nullptr, r.number, r.label, type_text.c_str()));
    const char* mode_class = nullptr;
    if (r.code == 153) {
        const int zone = r.number & 0xFF;
        safe_string items(256, 256);
        pbx_text_vio_group_items(c.pool, zone, items, 1);
        visual_container_add(head, visual_label_new(c.form, "text", items.c_str(), true));
        // The zone being configured is kept as text in the navigator. Its row is highlighted and
        // gets the anchor and, except in print, the way back.
        if (navigator_var(c.page->nav, "vio_conf_zone") == std::to_string(zone)) {
            mode_class = "hint";
            if (!c.print)
                visual_container_add(head, visual_button_new(c.form, {.class_style = "flatbtn",
                                                                      .text = pbx_text("text_back"),
                                                                      .image = "images/back_off.gif",
                                                                      .hover_image = "images/back_on.gif",
                                                                      .name = "vio_back",
                                                                      .target = "profi_virtual_io",
                                                                      .click = vio_back_click}));
            visual_container_add(head, visual_anchor_new(c.form, "v"));
            if (navigator_var(c.page->nav, "vio_conf_zone_jump") == "1") {
                // Clearing the variable makes the jump happen once; otherwise later builds of the
                // page would scroll here again.
                navigator_set_var(c.page->nav, "vio_conf_zone_jump", "");
                visual_container_add(head, visual_jump_to_anchor_new(c.form, "v"));
            }
        }
    }
    visual_table_row_add_cell(row, head, mode_class, -1, 0, 1, 1);
    // A list of the modes with their pictures; each entry posts the page,
    // after the question when the port is in use.
    visual_combo* mode =
        visual_combolist_new(c.form, nullptr, cfg_bind_door(c.pool, port, 0, 1), door_mode_list,
                             int_data(static_cast<int>(r.uses) << 16), 5, 100, "bingosel", "bingounsel");
    if (mode) {
        if (r.kind != PBX_KIND_UNASSIGNED)
            visual_combo_set_confirm(mode, pbx_text("text_mode_cf"));
        visual_combo_set_select_handler(mode, mode_changed, int_data(port));
    }
    visual_table_row_add_cell(row, mode, mode_class, -1, 0, 1, 1);
    // Modes outside both groups, such as an unused port, have just their row and no settings.
    switch (r.kind) {
    case PBX_USE_RELAY:
    case PBX_USE_RELAY_AUDIO:
    case PBX_USE_VIO_RELAY: relay_sub_units(c, units, r, port); break;
    case PBX_USE_DOOR_BELL:
    case PBX_USE_DOOR:
    case PBX_USE_DOOR_OPENER:
    case PBX_USE_SENSOR:
    case PBX_USE_MALFUNCTION:
    case PBX_USE_FURTHER: input_sub_units(c, units, r, port); break;
    default: break;
    }
    // These flags do not ask for an extension, so their boxes can appear for a port that has none
    // assigned yet.
    if (r.kind == 4 || r.kind == 8 || r.kind == 32)
        c.door_unit_12 = true;
    if (r.kind == 8 || r.kind == 32)
        c.door_unit_11 = true;
}

// Puts a titled box on the page and returns the table inside it, ready for field to add rows to.
visual_table* box_add(door_ctx& c, visual_container* body, const char* title) {
    visual_table* t = nullptr;
    visual_container_add(body, visual_titled_table_new(nullptr, c.form, nullptr, pbx_text(title), &t));
    return t;
}

// Adds an edit for a duration in a pool element at index 0, with lo and hi as the limits handed to
// its binding.
void duration_row(door_ctx& c, visual_table* t, const char* key, int module, int element, int sub, int lo, int hi,
                  bool ajax) {
    cfg_binding_sub* b = cfg_binding_sub_new(c.pool, module, element, 0, sub, lo, hi);
    visual_lineedit* w = cfg_kind_edit_new(c.form, "inputelement", cfg_bind_sub(b, cfg_duration_set, cfg_duration_get),
                                           20, 20, {.kind = CFG_V_UNITS}, c.pool);
    if (w && ajax)
        visual_set_ajax(w, true);
    field(c, t, key, w);
}

// Has to run after the port rows, since the flags it tests are collected while those are built.
void settings_boxes(door_ctx& c, visual_container* body) {
    const bool options = c.on("door_options");
    if (c.door_sub || c.relay_sub) {
        // Without "door_options" there is no box and t stays null, which is why the rows below
        // test it first.
        visual_table* t = options ? box_add(c, body, "text_door_settings") : nullptr;
        if (t && c.door_sub)
            duration_row(c, t, "cfg_door_time", 68, 6, 9, 10, 240, false);
        if (t && c.on("door_div"))
            duration_row(c, t, "cfg_t4_4", 2, 4, 5, 10, 3600, false);
        // This box does not depend on "door_options"; it needs a door sub-unit with an extension
        // and a PBX that counts "door_dtmf".
        if (c.door_sub && pbx_count(c.pool, "door_dtmf")) {
            visual_table* d = box_add(c, body, "text_door_dtmf");
            for (int j = 0; j < 3; ++j) {
                char key[64];
                std::snprintf(key, sizeof key, "cfg_door_dtmf_val_0x%.2x", j);
                field(c, d, key,
                      cfg_kind_edit_new(c.form, "inputelement", cfg_bind(c.pool, 4, 7, j, CFG_T_TEXT), 24, 24,
                                        {.kind = CFG_V_TEXT, .chars = "0123456789#*ABCDP"}, c.pool));
            }
        }
    }
    // door_unit_11 is included so that a port in mode 8 or 32 brings the box even before it has an
    // extension.
    if ((c.door_sub || c.relay_sub || c.door_unit_11) && c.on("sensor_call_options")) {
        visual_table* t = box_add(c, body, "text_door_rings");
        for (const auto& [key, element] :
             {std::pair{"cfg_tfe_breaks_dnd", 33}, std::pair{"cfg_tfe_force_cw_signal", 34}}) {
            visual_checkbox* w =
                visual_checkbox_new(c.form, "boolelement", cfg_bind(c.pool, 0, element, 0, CFG_T_BYTE), 1, 0);
            field(c, t, key, w);
        }
    }
    if (c.door_unit_12 && c.on("tfe_adapt")) {
        visual_table* t = box_add(c, body, "text_tfe_adaptions");
        // Static, so that it outlives this function and the list data made from it stays valid.
        static const cfg_keyed_list impedance{"cfg_tfe_imp_val", 0, 1};
        field(c, t, "cfg_tfe_impedance",
              visual_combo_new(c.form, "listelement", cfg_bind(c.pool, 1, 9, 0, CFG_T_BYTE), cfg_keyed_enum,
                               cfg_keyed_data(impedance)));
        field(c, t, "cfg_tfe_vol_rx",
              visual_combo_new(c.form, "listelement", cfg_bind(c.pool, 1, 10, 0, CFG_T_BYTE), numbers_to, int_data(7)));
        field(c, t, "cfg_tfe_vol_tx",
              visual_combo_new(c.form, "listelement", cfg_bind(c.pool, 1, 11, 0, CFG_T_BYTE), numbers_to, int_data(7)));
    }
    if (c.relay_sub) {
        visual_table* t = box_add(c, body, "text_alarm_settings");
        // Seconds in a word (factor 60, minimum 5) or minutes in a byte.
        const bool secs = c.on("alarm_time_in_secs");
        // With seconds the limits are scaled by 60 and the times are in sub 0: a limit of 9
        // becomes 540. With minutes the limit stays 9 and the sub is 10.
        const int f = secs ? 60 : 1, m = secs ? 5 : 1, sub = secs ? 0 : 8 | 2;
        duration_row(c, t, "cfg_alarm_ttt", 68, 1, sub, 0, 9 * f, false);
        duration_row(c, t, "cfg_alarm_tta", 68, 2, sub, 0, 9 * f, false);
        const bool short_alarm = c.on("short_alarm");
        // The alarm time is the one with a lower limit: 5 seconds or 1 minute, and 1 in either
        // unit when short alarms are supported. Its upper limit is 30 minutes, or 1800 seconds.
        duration_row(c, t, short_alarm ? "cfg_alarm_t_short" : "cfg_alarm_t", 68, 3, sub, short_alarm ? 1 : m, 30 * f,
                     true);
        duration_row(c, t, "cfg_alarm_lt", 68, 4, sub, 0, 30 * f, true);
        duration_row(c, t, "cfg_alarm_tte", 68, 5, sub, 0, 9 * f, true);
    }
}

}  // namespace

// Builds the page from top to bottom: buttons, the table of ports in slot order, then the settings
// boxes that the ports called for. The order matters, because the boxes and the fault report use
// what the port rows left in the context.
visual_container* door_relay_page_body(navigator_page* page, web_form* form) {
    cfg_pool* pool = cfg_page_pool(page);
    visual_container* body = visual_container_new(form, nullptr, nullptr);
    int count = 0;
    door_ctx c{page, form, pool, form->print_mode != 0, pbx_info_first_extension(pool, &count)};
    const bool vio_on = pbx_hw_byte(pool, 71, 0, 0) != 0;
    // The button for reading fresh values makes sense just for a pool that came from a PBX, so
    // other origins do not get it.
    if (!c.print && c.on("relay_ext") && c.on("vio") && pool && pool->origin_kind == ORIGIN_PBX) {
        visual_container_add(body, cfg_read_group_button_new(page, form, "text_update", 64));
        visual_container_add(body, visual_label_new(form, nullptr, "", true));
    }
    if (pbx_count(pool, "vio_active"))
        visual_container_add(body, vio_checklist_button_new(page, form));
    visual_table* units = visual_table_new(form, "@width:100%", page->name.c_str(), 0);
    if (!units)
        return body;
    units->no_header = 1;
    const pbx_info_block* info = pbx_info_get(pool);
    int shown = 0, previous_slot = -1;
    // Runs one step more than there are slot positions. The steps below rows take the ports of the
    // slot at that position; the extra last step takes slots 14 and 15, so these come at the end.
    // Without port info the loop is skipped.
    for (int n = 0, rows = pbx_hw_slot_count(pool); info && n <= rows; ++n) {
        const int slot = n < rows ? pbx_info_slot_at(pool, n) : -1;
        // A position holding 255 has no slot to show.
        if (n < rows && slot == 255)
            continue;
        for (int p = 0; p < PBX_IO_PORTS; ++p) {
            const pbx_io_port_record& r = info->io_ports[p];
            if (r.slot == PBX_TABLE_END)
                break;
            const bool last = r.slot == 14 || r.slot == 15;
            // In the normal steps a port is passed over when it is in another slot or in 14 or 15.
            // In the last step the test is reversed, and ports with code 153 are also left out
            // while the byte (71, 0, 0) is 0.
            if (n < rows ? (last || r.slot != slot) : (!last || (r.code == 153 && !vio_on)))
                continue;
            ++shown;
            port_rows(c, units, r, p, previous_slot);
        }
    }
    visual_container_add(body, units);
    // When no port was shown, a button leads to the hardware page instead, except in print.
    if (!shown && !c.print)
        visual_container_add(body, visual_button_new(form, {.class_style = "pushbtn",
                                                            .kind = 1,
                                                            .text = pbx_text("err_no_door_relay"),
                                                            .name = "to_hardware",
                                                            .target = "profi_hardware"}));
    settings_boxes(c, body);
    if (c.fault_line) {
        // Recorded last, so that the faults the helpers record on the
        // way do not hide the page's own.
        pbx_info_range_fault(pool, c.fault_line);
        pool->range_path = "pbx_profi_pages";
    }
    return body;
}

// Puts the shared body into the page's content and adds the hidden submit to the form. The body is
// a function of its own, so it can be built without this hook.
static int page_profi_door_relay_body(navigator_page* page, web_form* form, visual_container* content) {
    visual_container_add(content, door_relay_page_body(page, form));
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}

// constinit has the table filled in at compile time, so other files can refer to it during their
// own static initialisation. prepare is the hook for building the port records, and before_apply
// the one that stores them.
constinit const cfg_page_hooks page_profi_door_relay{.body = page_profi_door_relay_body,
                                                     .prepare = page_hook_build_door_io,
                                                     .before_apply = page_profi_door_relay_apply_before,
                                                     .available = page_profi_door_relay_available};
