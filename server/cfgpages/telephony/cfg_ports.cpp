// The phone port tables stay built by hand: a port row's cells depend on
// the telephone type (a port used as door or music port ends after its
// label, a system telephone leaves out the pulse cell, the analogue system
// telephone fills the settings columns even where the unit has none), so
// the rows are no columns of one table; and each unit's table continues
// the one above it under the slot's caption rows.
#include "server/cfgpages/telephony/cfg_ports.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "server/cfgpages/cfg_page_frame.h"
#include "server/cfgpages/pbx_profi_pages.h"
#include "server/cfgpages/telephony/cfg_keyed_list.h"
#include "server/core/safe_string.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_defaults.h"
#include "server/pbxmodel/pbx_extensions.h"
#include "server/pbxmodel/pbx_hw_access.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_models.h"
#include "server/pbxmodel/pbx_phone_ports.h"
#include "server/pbxmodel/pbx_port_modes.h"
#include "server/pbxmodel/pbx_records.h"
#include "server/pbxmodel/pbx_slots.h"
#include "server/pbxmodel/pbx_text.h"
#include "server/pbxmodel/pbx_texts.h"
#include "server/webui/button.h"
#include "server/webui/combo.h"
#include "server/webui/vtable.h"
#include "server/webui/web_form.h"

using namespace nv;

namespace {

// Capability number passed to pbx_info_phone_type_can. set_phone_type asks for it on the old and
// the new type, and the difference decides whether the port's answering machine is added or
// removed.
constexpr int cap_answering_machine = 5;
// Types with this capability carry fixed settings: set_phone_type writes them when the type is
// chosen, and cfg_port_unit_set then refuses fields 31, 32 and 33 for the port.
constexpr int cap_fixed_analogue = 20;

// One entry of the type list. The low byte of a code is the type proper and the high byte a
// variant of it: 272 is 0x0110, variant 1 of type 16, and 2320 is 0x0910, variant 9 of the same
// type. Capability checks look at the low byte, while the door and music tests in phone_ports_body
// look at the high one.
struct phone_type_row {
    const char* name;  // literal part, then '@' and a text key
    int code;
    // A restricted row is offered only where the PBX has the feature "phone_type".
    bool restricted;
    // Bit masks, each of which must share a bit with its counterpart: the unit's unit_kind, the
    // port's port_kind and the variant's oem_number. A port of kind 0x20 alone gets the analogue
    // phone (0x63 & 0x20 is 0x20) but not the door row (0x43 & 0x20 is 0).
    unsigned unit_kinds, port_kinds, brands;
    const char* condition;  // feature, "!feature", "a !b", or null
};

// In the order the lists show them.
constexpr phone_type_row phone_types[] = {
    {"-", 0, false, 0xFF, 0xFF, 0xFF, "phone_type"},
    {"KT 22", 3, true, 0x06, 0x02, 0x01, nullptr},
    {"@text_pt_analogue_phone", 16, false, 0x06, 0x63, 0xFF, nullptr},
    {"@text_pt_analogue_ab", 272, false, 0x06, 0x63, 0xFF, nullptr},
    {"@text_pt_analogue_fax", 528, false, 0x06, 0x63, 0xFF, nullptr},
    {"@text_pt_analogue_modem", 784, false, 0x06, 0x63, 0xFF, nullptr},
    {"@text_pt_analogue_kombi", 1040, false, 0x06, 0x63, 0xFF, nullptr},
    {"@text_pt_analogue_wireless", 1296, false, 0x06, 0x63, 0x05, "funkzelle !basic_analogue_types"},
    {"@text_pt_analogue_audio", 1552, false, 0x06, 0x63, 0x05, "ab_audio"},
    {"@text_pt_analogue_gsm", 1808, false, 0x06, 0x63, 0x05, "!basic_analogue_types"},
    {"@text_pt_analogue_voicebox", 2064, false, 0x06, 0x63, 0x05, "!basic_analogue_types"},
    {"@text_pt_analogue_door", 2320, false, 0x06, 0x43, 0xFF, "ab_tfe"},
    {"KT 18", 19, false, 0x06, 0x63, 0x01, "kt18"},
    {"KT 27", 4, true, 0x11, 0x04, 0x01, nullptr},
    {"KT 33", 5, true, 0x11, 0x04, 0x01, nullptr},
    {"KT 33 + @text_tam", 6, true, 0x11, 0x04, 0x01, nullptr},
    {"KT 33 + HS", 9, true, 0x11, 0x04, 0x01, "kt33_io"},
    {"KT 24", 10, true, 0x11, 0x04, 0x01, "kt24"},
    {"KT 24 Up0", 34, true, 0x40, 0x04, 0x01, "kt24"},
    {"KT 36", 40, true, 0x11, 0x04, 0x01, "kt36"},
    {"KT 36 + @text_tam", 41, true, 0x11, 0x04, 0x01, "kt36"},
    {"KT 44", 11, true, 0x11, 0x04, 0x01, "kt44"},
    {"KT 44 + @text_tam", 13, true, 0x11, 0x04, 0x01, "kt44"},
    {"KT 44 Up0", 32, true, 0x40, 0x04, 0x01, "kt44"},
    {"KT 44 Up0 + @text_tam", 33, true, 0x40, 0x04, 0x01, "kt44"},
    {"DECT 52", 7, true, 0x28, 0x08, 0x01, nullptr},
    {"DECT 57", 8, true, 0x28, 0x08, 0x01, "dect52_p"},
    {"DECT 64", 12, true, 0x28, 0x08, 0x01, "dect_64"},
    {"@text_dect_gap", 17, true, 0x28, 0x08, 0xFF, nullptr},
    {"@text_dect_hs", 18, true, 0x28, 0x08, 0xFF, "dect_hs"},
    {"Kelvo-Phone LA30", 3, true, 0x06, 0x02, 0x04, nullptr},
    {"Kelvo-Phone LD60", 4, true, 0x11, 0x04, 0x04, nullptr},
    {"Kelvo-Phone LD180", 5, true, 0x11, 0x04, 0x04, nullptr},
    {"Kelvo-Phone LD180 + LDX110", 6, true, 0x11, 0x04, 0x04, nullptr},
    {"Kelvo-DECT 180", 7, true, 0x28, 0x08, 0x04, nullptr},
    {"Kelvo-Phone LD340", 11, true, 0x11, 0x04, 0x04, "kt44"},
    {"Kelvo-Phone LD340 + LDX210", 13, true, 0x11, 0x04, 0x04, "kt44"},
    {"Kelvo-Phone LD341", 32, true, 0x40, 0x04, 0x04, "kt44"},
    {"Kelvo-Phone LD341 + LDX210", 33, true, 0x40, 0x04, 0x04, "kt44"},
    {"Kelvo-phone LD321", 34, true, 0x40, 0x04, 0x04, "kt24"},
    {"Kelvo-phone LD320", 10, true, 0x11, 0x04, 0x04, "kt24"},
};

// Takes the condition as words separated by spaces that must hold together. For "funkzelle
// !basic_analogue_types" the first feature must be set and the second must not be. The first word
// that fails ends the check, and a null condition holds.
bool condition_holds(const cfg_pool* pool, const char* condition) {
    if (!condition)
        return true;
    std::string word;
    // The loop has no end test of its own because the terminating zero must still pass through the
    // body: it closes the last word just as a space does. Stopping at the zero would leave that
    // word unchecked.
    for (const char* p = condition;; ++p) {
        if (*p && *p != ' ') {
            word += *p;
            continue;
        }
        if (!word.empty()) {
            const bool negated = word[0] == '!';
            const bool set = pbx_feature(pool, word.c_str() + (negated ? 1 : 0)) != 0;
            // Equal values mean failure in both forms: a plain word whose feature is off (false,
            // false) and a negated word whose feature is on (true, true).
            if (set == negated)
                return false;
            word.clear();
        }
        if (!*p)
            return true;
    }
}

// Whatever follows the '@' is taken as the text key, so literal text can stand only before it. "KT
// 33 + @text_tam" gives "KT 33 + " followed by the text for text_tam, and a name without '@' is
// returned as it is.
std::string type_name(const phone_type_row& row) {
    const std::string name = row.name;
    const size_t at = name.find('@');
    if (at == std::string::npos)
        return name;
    return name.substr(0, at) + pbx_text(name.substr(at + 1).c_str());
}

// Slot 255 marks a unit record that is not in use. It gives null just like an index out of range,
// so callers need one test for both.
const pbx_port_unit_record* unit_of(const cfg_pool* pool, int unit) {
    const pbx_port_unit_record* u = unit >= 0 && unit < PBX_PORT_UNITS ? pbx_info_port_unit(pool, unit) : nullptr;
    return u && u->slot != 255 ? u : nullptr;
}

// Maps the field numbers used by the widget bindings to the per-port arrays of a unit; the numbers
// in the setting names do not match the field numbers. Field 21, the phone type, is missing
// because it is 16 bits wide and has its own paths in the getter and setter. The port index is not
// checked here, so callers must do that first.
uint8_t* port_byte(pbx_port_unit_record& u, int j, int field) {
    switch (field) {
    case 1: return &u.extension[j];
    case 2: return &u.extension2[j];
    case 22: return &u.setting14[j];
    case 31: return &u.setting7[j];
    case 32: return &u.setting4[j];
    case 33: return &u.setting6[j];
    case 34: return &u.setting3[j];
    case 35: return &u.handset_port[j];
    case 36: return &u.setting19[j];
    default: return nullptr;
    }
}

// Lets the getter share the switch above, so that a field number cannot mean one byte when read
// and another when written.
const uint8_t* port_byte(const pbx_port_unit_record& u, int j, int field) {
    return port_byte(const_cast<pbx_port_unit_record&>(u), j, field);  // only read
}

// Drops the variant in the high byte before asking, so 16 and 272 give the same answer.
int type_can(const cfg_pool* pool, int word, int capability) {
    return pbx_info_phone_type_can(pool, word & 0xFF, capability);
}

// Stores a new type and brings along what depends on it: the answering machine, the fixed settings
// and the port's default keys. Returns 1 when the type changed and 0 when the word is the same or
// does not fit 16 bits. The early return matters, because posting a page with an untouched type
// must not run these side effects.
int set_phone_type(cfg_pool* pool, pbx_port_unit_record& u, int j, int word) {
    const int old = u.phone_type[j];
    if (word == old || word < 0 || word > 0xFFFF)
        return 0;
    // The answering machine and key calls want the port number across the units, not the index
    // within this one: with first_port 8, port index 3 becomes 11.
    const int port = u.first_port + j;
    u.phone_type[j] = static_cast<uint16_t>(word);
    const bool had_machine = type_can(pool, old, cap_answering_machine) != 0;
    const bool has_machine = type_can(pool, word, cap_answering_machine) != 0;
    // Only a change of the capability counts. Going from one type with an answering machine to
    // another such type neither adds nor removes one.
    if (has_machine && !had_machine) {
        uint8_t flags = 0;
        cfgp_get_byte(pool, 41, 27, port, flags, 0);
        // Sets bit 0 and writes the byte back with its other bits as they were read.
        cfgp_set_byte(pool, 41, 27, port, static_cast<uint8_t>(flags | 1), 0);
        pbx_info_add_tam(pool, port);
    } else if (had_machine && !has_machine) {
        pbx_info_remove_tam(pool, port);
    }
    // These bytes are what the page shows as fields 31 (setting7), 32 (setting4), 36 (setting19)
    // and 33 (setting6). The flash time of 20 is the first entry of optlist_flash_time, labelled
    // "< 200ms". They are written directly because cfg_port_unit_set would refuse the first two
    // and field 33 for such a type.
    if (type_can(pool, word, cap_fixed_analogue)) {
        u.setting7[j] = 1;
        u.setting4[j] = 20;
        if (word != old)
            u.setting19[j] = 1;
        if (!pbx_feature(pool, "costs_kt18"))
            u.setting6[j] = 0;
    }
    // Types with one of the bits 8, 9 or 12 get the default keys of the port. This replaces keys
    // only on a real change of type, since an unchanged word has returned above.
    if (pbx_info_phone_type_bit(word & 0xFF) & 0x1300)
        pbx_default_port_keys(pool, port, 0);
    return 1;
}

}  // namespace

// Store side of a port widget: the binding's row is the unit, its entry the port within the unit,
// and field selects the value. The value is read as an int whatever the size argument says.
// Returns 1 only when something changed.
int cfg_port_unit_set(cfg_line_binding* b, const void* value, size_t) {
    if (!b || !b->pool || !value)
        return 0;
    pbx_port_unit_record* u = pbx_info_writable(b->pool, unit_of(b->pool, b->row));
    // The port index is held against the unit's own count as well as the array size, because a
    // record could name more ports than its arrays hold.
    if (!u || b->entry < 0 || b->entry >= u->port_count || b->entry >= PBX_UNIT_PORTS)
        return 0;
    const int v = *static_cast<const int*>(value);
    // The type goes through set_phone_type rather than a plain store, so that its dependent
    // settings follow.
    if (b->field == 21)
        return set_phone_type(b->pool, *u, b->entry, v);
    // The fixed settings of a type with capability 20 stay.
    if ((b->field == 31 || b->field == 32 || b->field == 33) &&
        type_can(b->pool, u->phone_type[b->entry], cap_fixed_analogue))
        return 0;
    // Field 22 (setting14) can be read through the getter but is not written here. Other fields
    // are single bytes, so a value above 255 would be cut to its low byte before both the
    // comparison and the store.
    uint8_t* target = b->field == 22 ? nullptr : port_byte(*u, b->entry, b->field);
    if (!target || *target == static_cast<uint8_t>(v))
        return 0;
    *target = static_cast<uint8_t>(v);
    return 1;
}

// Leaves *out untouched when the unit, port or field does not exist, so a caller can put a default
// there beforehand. optlist_flash_time depends on this with its starting value of 20.
void cfg_port_unit_get(cfg_line_binding* b, void* out, size_t) {
    const pbx_port_unit_record* u = b && out ? unit_of(b->pool, b->row) : nullptr;
    if (!u || b->entry < 0 || b->entry >= PBX_UNIT_PORTS)
        return;
    // Gives the whole 16-bit word, variant included, since the entries of the type list are
    // compared with the full code.
    if (b->field == 21) {
        *static_cast<int*>(out) = u->phone_type[b->entry];
    } else if (const uint8_t* v = port_byte(*u, b->entry, b->field)) {
        *static_cast<int*>(out) = *v;
    }
}

// ---------------------------------------------------------------------------
// Option lists

int optlist_phone_type(visual_item* item, void* data, void* binding) {
    // Works in two modes. With ITEM_LOOKUP the item already has a value and only wants its label;
    // otherwise each call steps the counter and fills the next entry, until 0 ends the list. The
    // counter is raised before use, so it has to start at -1 to reach row 0.
    const cfg_pool* pool = cfg_binding_pool(binding);
    // The data pointer carries two small numbers instead of an address: the unit above bit 8 and
    // the port in the low byte. Unit 3, port 5 arrives as 0x305 and is split into 3 and 5 again.
    // phone_ports_body packs it the same way.
    const int d = static_cast<int>(reinterpret_cast<intptr_t>(data));
    const pbx_port_unit_record* u = unit_of(pool, d >> 8);
    const int j = d & 0xff;
    // The same byte that makes phone_ports_body disable the type combo; here it adds the "active"
    // text to the label.
    const bool active = u && j < PBX_UNIT_PORTS && u->setting14[j];
    auto label = [&](const phone_type_row& row) {
        std::string text = row.code == 0 ? "-" : type_name(row);
        if (row.code != 0 && active)
            text += std::string(" ") + pbx_text("cfg_systel_active");
        visual_item_set_label(item, text.c_str());
    };
    if (item->counter == ITEM_LOOKUP) {
        // The lookup ignores the masks and conditions, so a stored type still gets its label when
        // this port would not be offered it.
        for (const phone_type_row& row : phone_types)
            if (row.code == item->value) {
                label(row);
                break;
            }
        return 1;
    }
    const int k = ++item->counter;
    if (k >= static_cast<int>(std::size(phone_types)))
        return 0;
    const phone_type_row& row = phone_types[k];
    item->value = row.code;
    label(row);
    const unsigned brand = static_cast<unsigned>(pbx_variant().oem_number);
    // Each test must pass, and an unknown unit or port index fails at once, which also keeps
    // port_kind[j] within its array.
    const bool offered = u && j < PBX_UNIT_PORTS && (row.unit_kinds & u->unit_kind) &&
                         (!row.restricted || pbx_feature(pool, "phone_type")) && (row.port_kinds & u->port_kind[j]) &&
                         (row.brands & brand) && condition_holds(pool, row.condition);
    // A row that is not offered is returned as a hidden entry instead of being passed over,
    // because returning 0 here would end the list before the rows behind it.
    if (!offered)
        item->kind = ITEM_HIDDEN;
    return 1;
}

// The entries are the PBX's extensions, but the value stored is the port of the extension, with
// 255 for none. The lookup therefore has to search the extensions for the one whose port matches.
int optlist_dect_handset_port(visual_item* item, void*, void* binding) {
    const cfg_pool* pool = cfg_binding_pool(binding);
    int count = 0;
    const int first = pbx_info_first_extension(pool, &count);
    if (item->counter == ITEM_LOOKUP) {
        if (item->value == 255) {
            visual_item_set_label(item, "-");
            return 1;
        }
        for (int x = 0; x < count; ++x)
            if (pbx_info_extension_port(pool, first + x) == item->value) {
                safe_string text(128, 128);
                pbx_text_extension(pool, first + x, text, 1);
                visual_item_set_label(item, text.c_str());
                break;
            }
        return 1;
    }
    const int x = ++item->counter;
    if (x > count)
        return 0;
    // One step past the last extension gives the "-" entry, so the choice of no handset comes at
    // the end and is there even when the PBX has no extensions.
    if (x == count) {
        item->value = 255;
        visual_item_set_label(item, "-");
        return 1;
    }
    const int port = pbx_info_extension_port(pool, first + x);
    const uint32_t flags = pbx_info_extension_flags(pool, first + x);
    item->value = port;
    safe_string text(128, 128);
    pbx_text_extension(pool, first + x, text, 1);
    visual_item_set_label(item, text.c_str());
    // Shown are extensions that have a port, have flag 0x20000 and lack 0x40000. Flags 0x20000
    // pass, while 0x60000 fails the first flag test and 0 fails the second.
    if (port < 0 || port == 255 || (flags & 0x40000) || !(flags & 0x60000))
        item->kind = ITEM_HIDDEN;
    return 1;
}

// A stored time outside the list (a port that never had one) is kept as a
// hidden entry, so that posting the page back leaves it.
int optlist_flash_time(visual_item* item, void*, void* binding) {
    // The regular values are 20, 30, 40, 50 and 60. The label divides by ten and appends two
    // zeros, so 20 reads "< 200ms"; any other value reads "-".
    auto listed = [](int v) { return v >= 20 && v <= 60 && v % 10 == 0; };
    auto label = [&] {
        if (listed(item->value))
            visual_item_format_label(item, "< %i00ms", item->value / 10);
        else
            visual_item_set_label(item, "-");
    };
    if (item->counter == ITEM_LOOKUP) {
        label();
        return 1;
    }
    const int k = ++item->counter;
    // Steps 0 to 4 give the values 20 to 60.
    if (k < 5) {
        item->value = 20 + 10 * k;
        label();
        return 1;
    }
    // Starts at a listed value, so that without a binding, or when the getter writes nothing, step
    // 5 ends the list. A stored 0 instead makes step 5 a hidden entry with value 0, and step 6
    // ends the list.
    int current = 20;
    if (k == 5 && binding)
        cfg_port_unit_get(static_cast<cfg_line_binding*>(binding), &current, sizeof current);
    if (k > 5 || listed(current))
        return 0;
    item->value = current;
    item->kind = ITEM_HIDDEN;
    label();
    return 1;
}

// ---------------------------------------------------------------------------
// LAN access group and base station lists

namespace {

// Group records are looked up under the indexes 0 to 29; gaps are allowed, as a missing one is
// just passed over.
constexpr int lan_groups = 30;
// Six bytes from offset 42, one per port position, close the record: 42 + 5 is 47, its last byte.
constexpr size_t lan_group_record = 48;

// The record widened to 48 bytes; empty when missing.
std::vector<uint8_t> lan_record(const cfg_pool* pool, int module, int element, int index) {
    // Mind the order of arguments: cfgp_find takes the index before module and element, while
    // lan_record takes it last.
    const cfg_data* e = cfgp_find(pool, index, module, element);
    if (!e)
        return {};
    // The zeros behind a short record make its missing position bytes read as "not in this group",
    // so callers can index up to 47 without asking for the length. Longer records keep their full
    // size.
    std::vector<uint8_t> bytes(std::max(lan_group_record, static_cast<size_t>(e->length)), 0);
    std::copy(e->data(), e->data() + e->length, bytes.begin());
    return bytes;
}

// The text from byte 1 up to its zero, in Latin-1.
std::string record_text(const std::vector<uint8_t>& bytes) {
    std::string raw;
    // Byte 0 is not part of the text. The size test ends the text when a record has no zero, and
    // makes an empty record give an empty string.
    for (size_t i = 1; i < bytes.size() && bytes[i]; ++i)
        raw += static_cast<char>(bytes[i]);
    return pbx_text_to_latin1_str(raw);
}

visual_table* list_table(web_form* form, const char* name) {
    visual_table* t = visual_table_new(form, nullptr, name, 0);
    if (t)
        t->no_header = 1;
    return t;
}

// Lists the groups whose byte for this port position is set. The table and its caption row are
// made at the first match, so the result is null when no group matches and callers can leave the
// list out. A port name, if given, is put before the group as "name@group".
visual_object* groups_of(web_form* form, const char* name, const cfg_pool* pool, int element, int slot, int position,
                         const std::string& port_name) {
    // Keeps 42 + position inside the 48 bytes that lan_record guarantees for a record that exists.
    if (position < 0 || position > 5)
        return nullptr;
    visual_table* t = nullptr;
    for (int i = 0; i < lan_groups; ++i) {
        const std::vector<uint8_t> group = lan_record(pool, 55 + slot, element, i);
        if (group.empty() || !group[42 + static_cast<size_t>(position)])
            continue;
        if (!t) {
            t = list_table(form, name);
            char key[64];
            // The caption depends on the element asked for: 16 gives the key ending in 0x10 and 18
            // the one ending in 0x12.
            std::snprintf(key, sizeof key, "cfg_lan_acc_grp_val_0x%.2x", element & 0xff);
            visual_table_row_add_text(visual_table_add_row(t, nullptr), pbx_text(key), "textb");
        }
        const std::string text = "- " + (port_name.empty() ? "" : port_name + "@") + record_text(group);
        visual_table_row_add_cell(visual_table_add_row(t, nullptr), visual_label_new(form, nullptr, text, false),
                                  nullptr, -1, 0, 1, 1);
    }
    return t;
}

}  // namespace

visual_object* lan_group_list_add(web_form* form, const char* name, const cfg_pool* pool, int element, int slot,
                                  int position) {
    return groups_of(form, name, pool, element, slot, position, "");
}

visual_object* lan_group_port_list_add(web_form* form, const char* name, const cfg_pool* pool, int slot, int position) {
    const cfg_data* port = cfgp_find(pool, position, 55 + slot, 19);
    // Under two bytes there is no room for a name, which starts at byte 1; such a port counts as
    // absent and gets no list.
    if (!port || port->length < 2)
        return nullptr;
    const std::string port_name = record_text(lan_record(pool, 55 + slot, 19, position));
    // An unnamed port passes a blank rather than an empty string, because groups_of drops the '@'
    // prefix when the name is empty. The names come from element 19, the groups from element 18.
    return groups_of(form, name, pool, 18, slot, position, port_name.empty() ? " " : port_name);
}

// A station can have an S0 port under each of elements 1 and 2, with 255 for none. As in
// groups_of, the table is made at the first hit and null means there is nothing to show.
visual_object* dect_station_ports_list_add(web_form* form, const char* name, const cfg_pool* pool, int station) {
    visual_table* t = nullptr;
    for (int element : {1, 2}) {
        const int s0 = pbx_hw_byte(pool, 44, element, station, 255);
        if (s0 == 255)
            continue;
        if (!t)
            t = list_table(form, name);
        safe_string text(64, 64);
        pbx_text_s0_port(pool, s0, text);
        visual_table_row_add_cell(visual_table_add_row(t, nullptr),
                                  visual_label_new(form, nullptr, text.c_str(), false), nullptr, -1, 0, 1, 1);
    }
    return t;
}

// ---------------------------------------------------------------------------
// Hooks

void page_profi_phone_ports_prepare(navigator_page* page) {
    // Builds the unit records that phone_ports_body, the option lists and the bindings read, so it
    // has to run before any of them.
    if (cfg_pool* pool = cfg_page_pool(page); pool && pool->loaded)
        pbx_info_build_phone_ports(pool);
}

void page_profi_phone_ports_apply_before(navigator_page* page) {
    cfg_pool* pool = cfg_page_pool(page);
    if (!pool || !pool->loaded)
        return;
    // The widgets have changed the unit records through cfg_port_unit_set; they are stored before
    // the door, extension map and title updates below run.
    pbx_info_store_phone_ports(pool);
    page_hook_build_door_io(page);
    page_hook_rebuild_ext_map(page);
    cfg_page_titles_update(page->nav, pool);
}

int page_profi_phone_ports_analog_available(navigator_page* page) {
    return pbx_count(cfg_page_pool(page), "has_analog") ? 1 : 0;
}
int page_profi_phone_ports_systel_available(navigator_page* page) {
    return pbx_count(cfg_page_pool(page), "has_dsystel") ? 1 : 0;
}
int page_profi_phone_ports_dect_available(navigator_page* page) {
    return pbx_count(cfg_page_pool(page), "has_dect") ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Body

widget_binding cfg_bind_port_unit(cfg_pool* pool, int unit, int port, int field) {
    widget_binding w;
    // The unit goes into the binding's row and the port into its entry, which is how
    // cfg_port_unit_set and cfg_port_unit_get read them back.
    cfg_line_binding* b = cfg_line_binding_new(pool, unit, port, field);
    // Without a binding object the widget gets an empty widget_binding with no callbacks set.
    if (!b)
        return w;
    // The binding object travels as user and is released through this callback, so the code that
    // builds the page must not free it.
    w.free_fn = cfg_binding_free_cb;
    w.store = [](void* user, const void* value, int size) {
        cfg_port_unit_set(static_cast<cfg_line_binding*>(user), value, static_cast<size_t>(size));
    };
    w.load = [](void* user, void* out, int size) {
        cfg_port_unit_get(static_cast<cfg_line_binding*>(user), out, static_cast<size_t>(size));
    };
    w.name = [](void* user) { return cfg_line_binding_name(static_cast<cfg_line_binding*>(user)); };
    w.user = b;
    return w;
}

namespace {

// Codes whose flash and CLIP cells stay blank on the analogue page. Code 19 lies outside these
// ranges and so reaches its own branch there.
bool system_phone_code(int code) { return (code >= 3 && code <= 11) || code == 13 || (code >= 32 && code <= 34); }

// The analogue system phone "KT 18" and its CLIP-while-connected list.
constexpr int kt18_code = 19;
constexpr cfg_keyed_list clip_whilst_connected{"clip_whilst_connected_val", 0, 1};

}  // namespace

// Builds the page for the unit kinds in mask. The outer table has a caption row per slot and one
// row per unit, with the unit's heading in the first cell and a nested table of its ports in the
// second. Bit 0x04 of mask makes it the analogue page, which adds the CLIP options on top and the
// settings columns.
visual_container* phone_ports_body(navigator_page* page, web_form* form, int mask) {
    cfg_pool* pool = cfg_page_pool(page);
    visual_container* body = visual_container_new(form, nullptr, nullptr);
    const bool print = form->print_mode != 0;
    const bool simple = pbx_feature(pool, "simple_pbx") != 0;
    // A simple PBX shows one number per port even when it has the feature for a second.
    const bool second = pbx_feature(pool, "sec_ext_no") && !simple;
    const bool analogue_page = (mask & 0x04) != 0;
    auto on = [&](const char* f) { return pbx_feature(pool, f) != 0; };
    if (analogue_page && on("anlg_clip")) {
        visual_table* clip = visual_table_new(form, nullptr, "profi_clip", 0);
        clip->no_header = 1;
        auto box = [&](vtable_row* row, const char* key, int element) {
            // These boxes are bound to elements of the pool itself, not to a port, so they apply
            // to the whole PBX.
            visual_checkbox* w = visual_checkbox_new(form, nullptr, cfg_bind(pool, 0, element, 0, CFG_T_BYTE), 1, 0);
            if (w)
                visual_checkbox_set_label(w, pbx_text(key), 1);
            visual_table_row_add_cell(row, w, nullptr, -1, 0, 1, 1);
        };
        vtable_row* r1 = visual_table_add_row(clip, nullptr);
        box(r1, "cfg_clip_number", 11);
        box(r1, "cfg_clip_name", 12);
        vtable_row* r2 = visual_table_add_row(clip, nullptr);
        box(r2, "cfg_clip_date", 13);
        if (on("anlg_clip_redir"))
            box(r2, "cfg_clip_redir", 16);
        visual_container_add(body, clip);
    }
    visual_table* table = visual_table_new(form, nullptr, page->name.c_str(), 0);
    visual_table_set_width(table, -100);
    table->no_header = 1;
    const pbx_info_block* info = pbx_info_get(pool);
    int shown = 0, previous_slot = -1, previous_caps = -1;
    visual_table* ports = nullptr;
    // Runs one step past the hardware slots: the extra pass stands for the DECT station slot,
    // which is no entry of the slot list, and puts its units at the end. Without an info block
    // nothing is listed.
    for (int r = 0, rows = pbx_hw_slot_count(pool); info && r <= rows; ++r) {
        const int slot = r == rows ? PBX_DECT_STATION_SLOT : pbx_info_slot_at(pool, r);
        if (slot == 255)
            continue;
        for (int ui = 0; ui < PBX_PORT_UNITS; ++ui) {
            const pbx_port_unit_record& u = info->port_units[ui];
            // Used records stand together at the front, so the first one with slot 255 ends the
            // search.
            if (u.slot == 255)
                break;
            if (u.slot != slot || !(u.unit_kind & mask))
                continue;
            // The header is left out only if the last unit shown had the same slot and the same
            // analogue_caps, since the caps decide the pulse, flash and CLIP columns. This must be
            // worked out before previous_slot and previous_caps are updated below.
            const bool continues = u.slot == previous_slot && u.analogue_caps == previous_caps && ports;
            if (u.slot != previous_slot) {
                vtable_row* caption = visual_table_add_row(table, nullptr);
                // Spans two columns because each unit row below it has two cells.
                visual_table_row_add_cell(caption, cfg_slot_header_add(page, form, nullptr, slot), nullptr, -1, 0, 2,
                                          1);
            }
            previous_slot = u.slot;
            previous_caps = u.analogue_caps;
            vtable_row* row = visual_table_add_row(table, nullptr);
            char key[64];
            // The DECT handsets of a multicell system have one caption.
            if (slot == PBX_DECT_STATION_SLOT && pbx_info_dect_multicell(pool))
                std::snprintf(key, sizeof key, "cfg_dect_multicell_mode");
            else
                std::snprintf(key, sizeof key, "cfg_phone_port_unit_val_0x%.2x", u.unit_kind & 0xff);
            visual_container* caption_cell = visual_container_new(form, nullptr, nullptr);
            visual_container_add(caption_cell,
                                 cfg_unit_header_add(page, form, nullptr, u.position2 == 255 ? 0xFFFF : u.position2,
                                                     nullptr, pbx_text(key)));
            // The DECT station slot is not below PBX_SLOTS and has no module to look up; 0 keeps
            // it out of the group list branch.
            const int module = slot < PBX_SLOTS ? pbx_info_slot_module(pool, slot) : 0;
            if (module == 176 || module == 2736) {
                if (visual_object* groups = lan_group_list_add(form, nullptr, pool, 16, slot, u.position))
                    visual_container_add(caption_cell, groups);
            } else if (slot == PBX_DECT_STATION_SLOT) {
                // This ports is local to the if statement. The outer one still points to the
                // previous unit's table here and is replaced further down.
                if (visual_object* ports = dect_station_ports_list_add(form, nullptr, pool, u.position))
                    visual_container_add(caption_cell, ports);
            }
            visual_table_row_add_cell(row, caption_cell, nullptr, -1, 0, 1, 1);
            // Bit 0x04 stands for unit pulses, 0x02 for flash time and 0x01 for CLIP, and pulses
            // and CLIP need a PBX feature besides. Caps of 0x06 with "costs" on give the pulse and
            // flash columns but no CLIP.
            const unsigned caps = u.analogue_caps;
            const bool pulses = (caps & 0x04) && on("costs");
            const bool flash = caps & 0x02;
            const bool clip = (caps & 0x01) && on("anlg_clip");
            // The unit index in the name keeps the tables of several units on one page apart.
            ports = visual_table_new(form, "@width:100%", ("port_options_" + std::to_string(ui)).c_str(), 0);
            visual_table_set_width(ports, -100);
            if (continues)
                ports->no_header = 1;
            // The analogue page splits numbers and settings into two tabs
            // (one selection switches the tables of every unit).
            const bool tabs = analogue_page && !print && !simple;
            // Without tabs both names stand for vtable_all_tabs, so the header calls below need no
            // second version.
            const int tab0 = tabs ? 0 : vtable_all_tabs, tab1 = tabs ? 1 : vtable_all_tabs;
            if (tabs) {
                visual_table_add_tab(ports, pbx_text("cfg_og_internal_nr"), 0);
                visual_table_add_tab(ports, pbx_text("cfg_og_phone_type"), 1);
                visual_table_add_tabs(ports, "vtcg_port_options", 0, 1);
            }
            // The heading over the port labels belongs to both tabs, so a row can be recognised in
            // either. From here on the order of the headers fixes the order in which the port loop
            // must add its cells.
            visual_table_add_header_text(ports, "", nullptr, 1, vtable_all_tabs);
            if (second) {
                visual_table_add_header_text(ports, pbx_text("cfg_int_nr_1"), nullptr, 1, tab0);
                visual_table_add_header_text(ports, pbx_text("cfg_int_nr_2"), nullptr, 1, tab0);
            } else {
                visual_table_add_header_text(ports, pbx_text("cfg_int_nr"), nullptr, 1, tab0);
            }
            visual_table_add_header_text(ports, pbx_text("cfg_phone_type"), nullptr, 1, tab0);
            // 0x51 is the same set of unit kinds that systel_body asks for. The column also needs
            // the feature and at least some DECT in the PBX, otherwise there would be nothing to
            // assign.
            const bool handsets = (u.unit_kind & 0x51) && on("dect_hs_port") && pbx_count(pool, "has_dect");
            if (handsets)
                visual_table_add_header_text(ports, pbx_text("cfg_assign_dect_hs"), nullptr, 1, tab0);
            if (analogue_page) {
                if (tabs)
                    visual_table_add_header_text(ports, pbx_text("cfg_int_nr_1"), nullptr, 1, tab1);
                if (pulses)
                    visual_table_add_header_text(ports, pbx_text("cfg_unit_pulse"), nullptr, 1, tab1);
                if (flash)
                    visual_table_add_header_text(ports, pbx_text("cfg_flashtime"), nullptr, 1, tab1);
                if (clip) {
                    visual_table_add_header_text(ports, pbx_text("cfg_clip"), nullptr, 1, tab1);
                    visual_table_add_header_text(ports, pbx_text("cfg_send_zero"), nullptr, 1, tab1);
                }
            }
            for (int j = 0; j < u.port_count && j < PBX_UNIT_PORTS; ++j) {
                if (!u.port_kind[j])
                    continue;
                // The variant byte: 0x09 is the door row of the type list (2320 is 0x0910) and
                // 0x0A is music. Without "ab_tfe" ports set to either are left out, and they do
                // not count as shown.
                const int high = u.phone_type[j] >> 8;
                if ((high == 0x09 || high == 0x0A) && !on("ab_tfe"))
                    continue;
                ++shown;
                vtable_row* pr = visual_table_add_row(ports, nullptr);
                safe_string label(64, 64);
                pbx_info_port_label(pool, ui, label, j);
                visual_table_row_add_text(pr, label.c_str(), "firstcol");
                if ((u.port_kind[j] & PBX_PORT_DOOR_VOICE) && high == 0x09) {
                    visual_table_row_add_text(pr, pbx_text("text_used_as_tfe"), nullptr);
                    continue;
                }
                if ((u.port_kind[j] & PBX_PORT_MOH) && high == 0x0A) {
                    visual_table_row_add_text(pr, pbx_text("text_used_as_moh"), nullptr);
                    continue;
                }
                // A unit that is not registered still shows its ports, but their numbers and type
                // cannot be changed.
                const bool locked = u.not_registered != 0;
                visual_object* n1 =
                    cfg_ext_select_add(pool, form, cfg_bind_port_unit(pool, ui, j, 1), 0x8000, 0x01, nullptr, 150);
                if (n1 && (simple || locked))
                    visual_set_enabled(n1, false);
                // The cell is added even if no widget could be made, so that the cells after it
                // stay in their columns.
                visual_table_row_add_cell(pr, n1, nullptr, -1, 0, 1, 1);
                if (second) {
                    visual_object* n2 =
                        cfg_ext_select_add(pool, form, cfg_bind_port_unit(pool, ui, j, 2), 0x8100, 0x01, nullptr, 150);
                    if (n2 && locked)
                        visual_set_enabled(n2, false);
                    visual_table_row_add_cell(pr, n2, nullptr, -1, 0, 1, 1);
                }
                // Unit and port are packed into the data pointer as optlist_phone_type unpacks
                // them: the unit from bit 8 up, the port in the low byte.
                visual_combo* type =
                    visual_combo_new(form, "listelement@width:15em", cfg_bind_port_unit(pool, ui, j, 21),
                                     optlist_phone_type, reinterpret_cast<void*>(static_cast<intptr_t>(ui << 8 | j)));
                if (type) {
                    // The cells that follow in the row depend on the type, so a change is handled
                    // at once instead of waiting for the page to be submitted.
                    visual_set_ajax(type, true);
                    if (u.setting14[j] || locked)
                        visual_set_enabled(type, false);
                }
                visual_table_row_add_cell(pr, type, nullptr, -1, 0, 1, 1);
                if (handsets) {
                    visual_combo* hs =
                        visual_combo_new(form, "listelement@width:9.5em", cfg_bind_port_unit(pool, ui, j, 35),
                                         optlist_dect_handset_port, nullptr);
                    if (hs) {
                        // Only ports with capability 9 can have a handset assigned. The others
                        // show the combo disabled, which keeps the column filled.
                        if (pbx_info_port_can(pool, u.first_port + j, 9))
                            visual_set_ajax(hs, true);
                        else
                            visual_set_enabled(hs, false);
                    }
                    visual_table_row_add_cell(pr, hs, nullptr, -1, 0, 1, 1);
                }
                // The system phone and DECT pages end their rows here, as their masks lack 0x04
                // and no settings headers were added.
                if (!analogue_page)
                    continue;
                if (tabs) {
                    // The port's number again, so that the settings tab
                    // shows whose settings they are.
                    safe_string number(64, 64);
                    if (u.extension[j])
                        pbx_text_extension(pool, u.extension[j], number, 1);
                    // Extension 0 means the port has no number; the text stays empty and "-" is
                    // shown.
                    visual_table_row_add_text(pr, number.str().empty() ? "-" : number.c_str(), nullptr);
                }
                const int code = u.phone_type[j] & 0xFF;
                auto check = [&](int field) {
                    visual_table_row_add_cell(
                        pr, visual_checkbox_new(form, "boolelement", cfg_bind_port_unit(pool, ui, j, field), 1, 0),
                        nullptr, -1, 0, 1, 1);
                };
                if (system_phone_code(code)) {
                    if (flash)
                        visual_table_row_add_text(pr, "", nullptr);
                    // Two blanks, because CLIP takes two columns: CLIP itself and send zero.
                    if (clip) {
                        visual_table_row_add_text(pr, "", nullptr);
                        visual_table_row_add_text(pr, "", nullptr);
                    }
                    continue;
                }
                if (code == kt18_code) {
                    // The analogue system phone: unit pulses only where the
                    // PBX counts them for it, CLIP while connected, send zero.
                    if (on("costs_kt18"))
                        check(33);
                    else
                        visual_table_row_add_text(pr, "", nullptr);
                    // Holds the place of the flash time between the pulse cell and the CLIP combo.
                    visual_table_row_add_text(pr, "", nullptr);
                    visual_table_row_add_cell(pr,
                                              visual_combo_new(form, "listelement@display:block;float_none",
                                                               cfg_bind_port_unit(pool, ui, j, 36), cfg_keyed_enum,
                                                               cfg_keyed_data(clip_whilst_connected)),
                                              nullptr, -1, 0, 1, 1);
                    check(34);
                    continue;
                }
                // These tests repeat the ones made for the headers, in the same order. A new
                // column has to be added in both places and in the two branches above.
                if (pulses)
                    check(33);
                if (flash)
                    visual_table_row_add_cell(pr,
                                              visual_combo_new(form, "listelement", cfg_bind_port_unit(pool, ui, j, 32),
                                                               optlist_flash_time, nullptr),
                                              nullptr, -1, 0, 1, 1);
                if (clip) {
                    check(31);
                    check(34);
                }
            }
            visual_table_row_add_cell(row, ports, nullptr, -1, 0, 1, 1);
        }
    }
    visual_container_add(body, table);
    // Counts port rows, not units, so a page whose units have only hidden ports also gets the
    // button to the hardware page. A printout leaves it out.
    if (!shown && !print)
        visual_container_add(body, visual_button_new(form, {.class_style = "pushbtn",
                                                            .kind = 1,
                                                            .text = pbx_text("err_no_phone_ports"),
                                                            .name = "to_hardware",
                                                            .target = "profi_hardware"}));
    return body;
}

namespace {

// Common end of the three page bodies, which differ only in the unit kinds they pass.
int render_with(navigator_page* page, web_form* form, visual_container* content, int mask) {
    visual_container_add(content, phone_ports_body(page, form, mask));
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}

int analog_body(navigator_page* page, web_form* form, visual_container* content) {
    const int kinds = pbx_info_phone_kinds_present(cfg_page_pool(page));
    // 0x04 is set whatever the PBX contains, since phone_ports_body knows the analogue page by
    // that bit. Units of kind 0x02 join only if present: kinds 0x06 gives mask 0x06, kinds 0x04
    // gives 0x04.
    return render_with(page, form, content, 0x04 | (kinds & 0x02));
}
int systel_body(navigator_page* page, web_form* form, visual_container* content) {
    // 0x51 is 0x40, 0x10 and 0x01 together, the unit kinds found in the type list's rows for
    // system phones. It lacks 0x04, so no settings columns appear.
    return render_with(page, form, content, 0x51);
}
int dect_body(navigator_page* page, web_form* form, visual_container* content) {
    // 0x28 matches the unit_kinds of the DECT rows in the type list.
    return render_with(page, form, content, 0x28);
}

}  // namespace

// The three pages share their prepare and apply hooks, which take no mask: each of them builds and
// stores the port records of the whole PBX, not just the kinds it shows.
constinit const cfg_page_hooks page_profi_phone_ports_analog{.body = analog_body,
                                                             .info = "info_profi_phone_ports",
                                                             .prepare = page_profi_phone_ports_prepare,
                                                             .before_apply = page_profi_phone_ports_apply_before,
                                                             .available = page_profi_phone_ports_analog_available};
constinit const cfg_page_hooks page_profi_phone_ports_systel{.body = systel_body,
                                                             .info = "info_profi_phone_ports",
                                                             .prepare = page_profi_phone_ports_prepare,
                                                             .before_apply = page_profi_phone_ports_apply_before,
                                                             .available = page_profi_phone_ports_systel_available};
constinit const cfg_page_hooks page_profi_phone_ports_dect{.body = dect_body,
                                                           .info = "info_profi_phone_ports",
                                                           .prepare = page_profi_phone_ports_prepare,
                                                           .before_apply = page_profi_phone_ports_apply_before,
                                                           .available = page_profi_phone_ports_dect_available};
