// Text functions of the PBX model.
#include "server/pbxmodel/pbx_text.h"

#include <cstring>
#include <string>

#include "server/core/lang_file.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_btntpl.h"
#include "server/pbxmodel/pbx_extension_numbers.h"
#include "server/pbxmodel/pbx_hw_access.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_models.h"
#include "server/pbxmodel/pbx_records.h"
#include "server/pbxmodel/pbx_texts.h"

namespace {

void append_text(nv::safe_string& out, const char* key) { out.append(pbx_text(key)); }

// Absence is reported through the string itself: callers here test the result for empty instead of
// a status.
std::string element_text(const cfg_pool* pool, int module, int element, int index) {
    std::string text;
    cfgp_get_string(pool, module, element, index, text);
    return text;
}

// Reads leading digits only and stops at the first other character or after n bytes, so the text
// needs no terminator. "42#7" gives 42; an empty text, or one that starts with a blank or a sign,
// gives 0.
long decimal_of(const char* text, size_t n) {
    long v = 0;
    for (size_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i)
        v = v * 10 + (text[i] - '0');
    return v;
}

// The decimal value of an element's text (module 15 element 1).
long element_decimal(const cfg_pool* pool, int module, int element, int index) {
    const cfg_data* e = cfgp_find(pool, index, module, element);
    return e ? decimal_of(reinterpret_cast<const char*>(e->data()), e->length) : 0;
}

}  // namespace

// All three conditions must hold: a pool is given, it is not locked and it has been loaded. Text
// functions that read the derived block ask this first.
int pbx_pool_usable(const cfg_pool* pool) { return pool && !pool->locked && pool->loaded ? 1 : 0; }

// The module decides which pool is read, so the look-up must use the pool returned here and not
// the argument. A 0 can mean no pool, no element, an empty element or a stored zero; callers
// cannot tell these apart.
int pbx_pool_byte(const cfg_pool* pool, int module, int element, int index) {
    const cfg_pool* p = pbxbtntp_pool_for_module(pool, module);
    if (!p)
        return 0;
    const cfg_data* e = cfgp_find(p, index, module, element);
    return e && e->length ? e->data()[0] : 0;
}

// ---- extensions

void pbx_text_extension(const cfg_pool* pool, int ext, nv::safe_string& out, int with_number) {
    // Answered before the pool is looked at, so this text also comes out for a null or locked
    // pool.
    if (ext == PBX_EXT_FAX_SWITCH) {
        append_text(out, "cfg_fax_switch");
        return;
    }
    const pbx_info_block* info = pbx_info_get(pool);
    // Without a usable pool or a derived block the name and number come straight from the elements
    // of module 15.
    if (!pbx_pool_usable(pool) || !info) {
        pbx_text_extension_direct(pool, ext, out, with_number);
        return;
    }
    if (ext == PBX_EXT_ALL) {
        append_text(out, "text_all");
        return;
    }
    const int n = pbx_info_extension_number(pool, ext) + info->number_offset;
    // The block's name table counts from first_extension, so ext 15 with a first extension of 11
    // is slot 4. The result can be negative or too large, hence the range test before the table is
    // indexed.
    const int slot = ext - info->first_extension;
    // The block points at the name element; read it within its length.
    std::string name;
    if (slot >= 0 && slot < PBX_EXTENSION_SLOTS && info->extension_names[slot])
        if (const cfg_data* e = cfgp_find(pool, slot, 15, 0))
            name.assign(reinterpret_cast<const char*>(e->data()),
                        strnlen(reinterpret_cast<const char*>(e->data()), e->length));
    if (!name.empty()) {
        out.append(pbx_text_to_latin1_str(name));
        if (with_number) {
            out.append(" (");
            out.append_int(n);
            out.append(")");
        }
        return;
    }
    // Reached only when the extension has no name. Extension 0 reads "-" where numbering starts at
    // 0 and stays empty otherwise; 241 and 242 also add nothing. Any other extension shows its
    // bare number.
    if (ext == 0 && info->first_extension == 0)
        out.append("-");
    if (ext == 0 || ext == 241 || ext == 242)
        return;
    out.append_int(n);
}

// Fallback for pbx_text_extension that needs no block. It reads the name element itself, and the
// name goes out as stored in the pool, without the Latin-1 conversion the other path applies.
void pbx_text_extension_direct(const cfg_pool* pool, int ext, nv::safe_string& out, int with_number) {
    const pbx_info_block* info = pbx_info_get(pool);
    int index = 0;
    long number = 0;
    // Two numberings exist. With a non-zero first extension, ext is the number itself and the
    // index is the distance from the first one: first 11, ext 15 gives index 4, number 15. With a
    // first extension of 0, ext is the index and the number is read as text from module 15 element
    // 1. Without a block, 11 is taken as the first extension.
    if (!info || info->first_extension != 0) {
        index = ext - (info ? info->first_extension : 11);
        number = ext;
    } else {
        index = ext;
        number = element_decimal(pool, 15, 1, index);
    }
    const long shown = number + (info ? info->number_offset : 0);
    // A negative index or a null pool counts as having no name, so the code falls through to the
    // number.
    const std::string name = index >= 0 && pool ? element_text(pool, 15, 0, index) : std::string();
    if (!name.empty()) {
        out.append(name);
        if (with_number) {
            out.append(" (");
            out.append_int(shown);
            out.append(")");
        }
        return;
    }
    // The same numbers stay silent as in pbx_text_extension, but extension 0 gets no "-" here.
    if (ext == 0 || ext == 241 || ext == 242)
        return;
    out.append_int(shown);
}

// The flags must equal one row exactly once bit 0x100 (secondary) is taken out; a combination of
// kinds matches none. 0x108 finds row 8 and gives the secondary DECT icon, 0x120 finds row 32,
// which has no secondary icon, and gives the door icon. 3 matches nothing and gives the ambiguous
// icon, 0x103 the secondary user icon.
const char* pbx_extension_icon(uint32_t flags) {
    // Compared before bit 0x100 is removed, so only the plain value 0x8000 means free; 0x8100 ends
    // at the secondary fallback.
    if (flags == 0x8000)
        return "/images/user_free.gif";
    const bool secondary = flags & 0x100;
    const uint32_t v = flags & ~0x100u;
    struct row {
        uint32_t value;
        const char* icon;
        const char* secondary;  // null: the same icon
    };
    static constexpr row rows[] = {
        {1, "/images/user_user.gif", "/images/user_user_sec.gif"},
        {2, "/images/user_systel.gif", "/images/user_user_sec.gif"},
        {4, "/images/user_systel.gif", "/images/user_user_sec.gif"},
        {0x800000, "/images/user_systel.gif", "/images/user_user_sec.gif"},
        {8, "/images/user_systel_dect.gif", "/images/user_dect_sec.gif"},
        {16, "/images/user_isdn.gif", "/images/user_user_sec.gif"},
        {32, "/images/user_door.gif", nullptr},
        {64, "/images/user_relay.gif", "/images/user_relay_sec.gif"},
        {128, "/images/user_group.gif", nullptr},
        {512, "/images/user_box.gif", nullptr},
        {0x400000, "/images/user_box.gif", nullptr},
        {1024, "/images/user_nobody.gif", nullptr},
        {2048, "/images/user_alarm.gif", nullptr},
        {4096, "/images/user_audio.gif", nullptr},
        {8192, "/images/user_dect.gif", "/images/user_dect_sec.gif"},
        {0x20000, "/images/user_dect.gif", nullptr},
        {0x40000, "/images/user_dect.gif", nullptr},
        {0x4000, "/images/user_bell.gif", nullptr},
        {0x10000, "/images/user_router.gif", nullptr},
        {0x80000, "/images/user_eib.gif", nullptr},
        {0x100000, "/images/user_ais.gif", nullptr},
        {0x200000, "/images/user_batch_dial.gif", nullptr},
    };
    for (const row& r : rows)
        if (r.value == v)
            return secondary && r.secondary ? r.secondary : r.icon;
    return secondary ? "/images/user_user_sec.gif" : "/images/user_ambig.gif";
}

// These values are not the flags of pbx_extension_icon: 16 is the DECT icon here, but the ISDN
// icon there.
const char* pbx_phone_icon(uint32_t port_kind) {
    switch (port_kind) {
    case 2:
    case 4: return "/images/user_systel.gif";
    case 8: return "/images/user_systel_dect.gif";
    case 16: return "/images/user_dect.gif";
    default: return "/images/user_user.gif";
    }
}

// ---- lines and S0 ports

namespace {

// A missing block gives null quietly, while an index outside the table also sets the fault record.
// The result points into the pool's block, so it must not be kept beyond it.
const pbx_line_record* line_record(const cfg_pool* pool, int line) {
    const pbx_info_block* info = pbx_info_get(pool);
    if (!info)
        return nullptr;
    if (line < 0 || line >= PBX_LINES) {
        PBX_INFO_FAULT(pool);
        return nullptr;
    }
    return &info->lines[line];
}

// A text field of a fixed-size record, up to its terminator.
std::string field(const char* text, size_t n) { return std::string(text, strnlen(text, n)); }

}  // namespace

void pbx_text_line_name(const cfg_pool* pool, int line, nv::safe_string& out) {
    // Lines from 100 up are special values for pbx_text_line, not records; leaving here keeps them
    // from being recorded as range faults.
    if (!pbx_pool_usable(pool) || line >= 100)
        return;
    if (const pbx_line_record* r = line_record(pool, line)) {
        out.append(field(r->number, sizeof r->number));
        out.append(field(r->suffix, sizeof r->suffix));
    }
}

// Mode 0 writes the name alone, or the number when there is no name. Mode 1 writes both: number
// 555, suffix 12 and name Office give "555-12 - Office".
void pbx_text_line(const cfg_pool* pool, int line, nv::safe_string& out, int mode) {
    if (!pbx_pool_usable(pool))
        return;
    if (line == 100) {
        append_text(out, "text_all");
        return;
    }
    if (line > 100) {
        out.append("-");
        return;
    }
    const pbx_line_record* r = line_record(pool, line);
    // A record not in use adds nothing, whereas pbx_text_line_name does not test this.
    if (!r || !r->used)
        return;
    const pbx_info_block* info = pbx_info_get(pool);
    const std::string name = field(r->name, sizeof r->name);
    const std::string suffix = field(r->suffix, sizeof r->suffix);
    if (mode == 1 || name.empty()) {
        out.append(field(r->number, sizeof r->number));
        // Both group and s0_index are checked against their table sizes before use, since a record
        // may hold a value that refers to no entry.
        if (r->group < PBX_LINE_GROUPS) {
            const pbx_line_group_record& g = info->line_groups[r->group];
            // Only the main line of a group of kind 1 gets this extra part. It is looked up in
            // module 12 under the number of the group's S0 port and stands between the line number
            // and the suffix.
            if (g.kind == 1 && g.main_line == line && g.s0_index < PBX_S0_PORTS) {
                out.append("-");
                out.append(element_text(pool, 12, 1, info->s0_ports[g.s0_index].number));
            }
        }
        if (!suffix.empty()) {
            out.append("-");
            out.append(suffix);
        }
    }
    if (!name.empty()) {
        if (mode != 0)
            out.append(" - ");
        out.append(name);
    }
}

void pbx_text_s0_port(const cfg_pool* pool, int s0_port, nv::safe_string& out) {
    const pbx_info_block* info = pbx_info_get(pool);
    if (!info || s0_port < 0 || s0_port >= PBX_S0_PORTS || info->s0_ports[s0_port].slot == 255) {
        // A port whose slot is 255 is merely unoccupied, so it reads "?" without a fault; only an
        // index outside the table is recorded.
        if (info && (s0_port < 0 || s0_port >= PBX_S0_PORTS))
            PBX_INFO_FAULT(pool);
        out.append("?");
        return;
    }
    const pbx_s0_port_record& r = info->s0_ports[s0_port];
    pbx_text_slot(pool, r.slot, out);
    // The role is built in its own buffer so that the separating blank is written only when there
    // is a role.
    nv::safe_string role;
    pbx_text_slot_role(pool, r.slot, role);
    if (!role.empty()) {
        out.append(" ");
        out.append_buffer(role);
    }
    // USB is tested first and ends the text, so neither a position nor external/internal follows,
    // whatever other bits are set.
    if (r.flags & 0x10) {
        out.append(" USB");
        return;
    }
    out.append(" ");
    // When both bits are set, 0x80 decides the text. The position is always written in this
    // branch, while the plain S0 branch below leaves it out when it is 255.
    if (r.flags & (0x80 | 0x200)) {
        append_text(out, (r.flags & 0x80) ? "cfg_s0_ab" : "cfg_s0_s2m");
        out.append(" ");
        out.append_int(r.position2);
    } else if (r.flags & 0x100) {
        append_text(out, "cfg_s0_unit_val_0x101");
    } else {
        append_text(out, "cfg_s0");
        if (r.position2 != 255) {
            out.append(" ");
            out.append_int(r.position2);
        }
        out.append(" ");
        append_text(out, (r.flags & 1) ? "text_external" : "text_internal");
    }
}

// ---- slots

void pbx_text_slot(const cfg_pool* pool, int slot, nv::safe_string& out) {
    // The two special slots are answered before the slot flags are read, because they have fixed
    // texts that do not depend on the PBX model.
    if (slot == PBX_SLOT_VIO) {
        append_text(out, "text_slot_vio");
        return;
    }
    if (slot == PBX_SLOT_DECT_STATION) {
        append_text(out, "text_slot_dect_station");
        return;
    }
    // The low five bits hold the position shown to the user; bits 0x20 and 0x40 of the same value
    // are the master and slave marks read by pbx_text_slot_role.
    const int p = pbx_info_slot_flags(pool, slot) & 0x1F;
    // The feature selects the naming scheme. Scheme 1 has a text for every position, scheme 2 only
    // for 0, 1 and 5. Other positions there, and any other feature value, add nothing.
    const int modules = pbx_feature(pool, "pbx_modules");
    if (modules == 1) {
        if (p != 0)
            out.append(nv::loc_format(pbx_text_table(), "text_slot_7x", p));
        else
            append_text(out, "text_slot_basic");
    } else if (modules == 2) {
        if (p == 0)
            append_text(out, "text_slot_on_board");
        else if (p == 1)
            append_text(out, "text_slot_extension");
        else if (p == 5)
            append_text(out, "text_slot_flash");
    }
}

void pbx_text_slot_role(const cfg_pool* pool, int slot, nv::safe_string& out) {
    if (slot == PBX_SLOT_VIO || slot == PBX_SLOT_DECT_STATION)
        return;
    const int flags = pbx_info_slot_flags(pool, slot);
    if (flags & 0x20)
        append_text(out, "text_master");
    if (flags & 0x40)
        append_text(out, "text_slave");
}

// Codes without a case of their own are allowed in every slot; the cases tie a module to features
// of the PBX, to certain slots or to both.
int pbx_module_allowed(const cfg_pool* pool, int slot, int code) {
    const int master_slots = pbx_count(pool, "#master_slots");
    switch (code) {
    case 34:
    case 35: return slot == 4 && pbx_feature(pool, "am") ? 1 : 0;
    case 2601: return pbx_feature(pool, "module_up0") ? 1 : 0;
    case 176:
        // This restriction replaces the general rule: with it, only slots 1 and 3 are accepted,
        // and neither "module_lan" nor the number of master slots is asked.
        if (pbx_feature(pool, "lan_restrict_78"))
            return slot == 1 || slot == 3 ? 1 : 0;
        return pbx_feature(pool, "module_lan") && slot <= master_slots ? 1 : 0;
    case 2736: return pbx_feature(pool, "module_lan_760") && slot <= master_slots ? 1 : 0;
    case 2617: {
        if (slot > master_slots)
            return 0;
        // The slot's own module does not count: choosing it again is allowed.
        int others = 0;
        // A null pool or a negative count becomes 0, so the loop finds no other modules.
        const int n = pool && pool->module_count > 0 ? pool->module_count : 0;
        for (int s = 0; s < n && s < CFGP_SLOTS; ++s)
            others += s != slot && pool->slot_modules[s] == 2617;
        // At most two slots may hold this module. If slots 1 and 2 have it, slot 3 counts two
        // others and is refused, while slot 2 counts one and may keep it.
        return others < 2 ? 1 : 0;
    }
    default: return 1;
    }
}

// ---- least-cost routing

void pbx_text_lcr_profile(const cfg_pool* pool, int profile, nv::safe_string& out) {
    // Replaces the content of out, unlike the extension, line and slot texts, which append.
    out.clear();
    const int zone = pbx_count(pool, "#lcr_profiles_in_zone");
    // Profiles repeat per zone, so only the position within the zone matters: with 4 per zone,
    // profile 6 is position 2. The test for a positive count also prevents a division by zero.
    const int p = zone > 0 ? profile % zone : profile;
    auto weekdays = [&] {
        append_text(out, "text_day_mo_s");
        out.append("-");
        append_text(out, "text_day_fri_s");
    };
    auto weekend = [&] {
        append_text(out, "text_day_sat_s");
        out.append("-");
        append_text(out, "text_day_sun_s");
    };
    // With "lcr_fb" each zone has a normal and a fallback profile for weekdays (0, 1) and for the
    // weekend (2, 3). Without it, positions 0, 1 and 2 are weekdays, Saturday and Sunday. Other
    // positions leave the text empty.
    if (pbx_feature(pool, "lcr_fb")) {
        if (p == 1 || p == 3)
            append_text(out, "text_fallback_s");
        if (p == 0 || p == 1)
            weekdays();
        else if (p == 2 || p == 3)
            weekend();
    } else if (p == 0) {
        weekdays();
    } else if (p == 1) {
        append_text(out, "text_day_sat_s");
    } else if (p == 2) {
        append_text(out, "text_day_sun_s");
    }
}

// ---- keypad search

int pbx_keypad_upper(int c) {
    // The mask makes a negative char usable: -28 becomes 0xE4, which is then raised to 0xC4.
    c &= 0xFF;
    if (c >= 'a' && c <= 'z')
        return c - 32;
    // Lower-case Latin-1 letters lie 32 above their capitals. 0xF7 is the division sign and stays
    // as it is, as do 0xDF and 0xFF, which have no capital in Latin-1.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
        return c - 32;
    return c;
}

char pbx_keypad_digit(int c) {
    // Raising the case first lets the tests below deal with capitals only. Of the accented letters
    // just the German ones have a key; others, like all remaining characters, end at '1'.
    c = pbx_keypad_upper(c);
    if (c >= '0' && c <= '9')
        return static_cast<char>(c);
    switch (c) {
    case ' ':
    case '+':
    case '-':
    case '.':
    case '/':
    case '_': return '0';
    case 0xC4: return '2';
    case 0xD6: return '6';
    case 0xDF: return '7';
    case 0xDC: return '8';
    default: break;
    }
    if (c >= 'A' && c <= 'C')
        return '2';
    if (c >= 'D' && c <= 'F')
        return '3';
    if (c >= 'G' && c <= 'I')
        return '4';
    if (c >= 'J' && c <= 'L')
        return '5';
    if (c >= 'M' && c <= 'O')
        return '6';
    if (c >= 'P' && c <= 'S')
        return '7';
    if (c >= 'T' && c <= 'V')
        return '8';
    if (c >= 'W' && c <= 'Z')
        return '9';
    return '1';
}

const char* pbx_keypad_letters(int digit) {
    // Each set is padded with '@' to six characters. The padding matters to fits, which accepts an
    // at sign on every key whose set contains one: all but 0 and 7.
    static const char* const sets[] = {
        "0 ./+-", "1@@@@@", "2ABC\xC4@", "3DEF@@", "4GHI@@", "5JKL@@", "6MNO\xD6@", "7PQRS\xDF", "8TUV\xDC@", "9WXYZ@",
    };
    // Takes a digit character as well as a plain value 0 to 9; the two ranges do not overlap, as
    // '0' is 48.
    if (digit >= '0' && digit <= '9')
        return sets[digit - '0'];
    if (digit >= 0 && digit <= 9)
        return sets[digit];
    return "@@@@@@";
}

namespace {

// A character as the search compares it: Latin-1, upper case, a blank as '_'.
int keypad_char(uint8_t pbx_char) {
    // The conversion to Latin-1 must come first, because pbx_keypad_upper works on Latin-1 codes.
    // Blank and underscore share key 0, so the replacement does not change which digit fits.
    const int c = pbx_keypad_upper(pbx_char_to_latin1(pbx_char));
    return c == ' ' ? '_' : c;
}

// A name's character fits a typed digit when it sits on the same key, or
// when it is an at sign and the key's set has room for one.
bool fits(int c, char digit) {
    // The at sign needs its own rule, since pbx_keypad_digit would place it on key 1 alone.
    if (c == '@')
        return std::strchr(pbx_keypad_letters(digit), '@') != nullptr;
    return pbx_keypad_digit(c) == digit;
}

}  // namespace

// Narrows the names one typed character at a time by key, not by letter. Typing "AD" means keys 2
// and 3, so "Be" and "Cd" stay while "Ag" drops out, as G is on key 4. Returns 0 as soon as one
// candidate is left, 2 when the length limit is reached and 1 otherwise, including when nothing
// matches; count tells those cases apart.
int pbx_keypad_search(const cfg_pool* pool, int module, int element, const char* typed, int skip_typed,
                      nv::safe_string& out, int& count, std::vector<int>& matches) {
    out.clear();
    count = 0;
    matches.clear();
    if (!typed)
        return 1;
    const size_t typed_length = std::strlen(typed);
    // Candidates: the typed text itself (-1) and the names, compared in
    // the form keypad_char gives.
    std::vector<std::string> names;
    std::vector<int> candidates;
    std::string typed_form;
    for (size_t i = 0; i < typed_length; ++i)
        typed_form.push_back(static_cast<char>(keypad_char(static_cast<uint8_t>(typed[i]))));
    const int entries = pbx_count(pool, "#pb");
    names.resize(entries > 0 ? static_cast<size_t>(entries) : 0);
    char digits[PBX_KEYPAD_MAX + 1] = {};
    for (size_t i = 0; i < typed_length; ++i) {
        const int c = static_cast<uint8_t>(typed_form[i]);
        digits[i] = pbx_keypad_digit(c);
        // Echoes each character as it is consumed, so after an early return out holds only the
        // part of the input that was needed.
        out.append_char(static_cast<char>(c));
        // The last permitted character is echoed but no longer filters: matches and count still
        // describe the characters before it. Leaving here also keeps digits within its array.
        if (i + 1 >= static_cast<size_t>(PBX_KEYPAD_MAX))
            return 2;
        // Candidates are collected with the first character, so an empty input gives no matches,
        // not all names.
        if (i == 0) {
            // The typed text always fits its own digits and is never dropped. Unless skip_typed is
            // set, a count of 1 therefore means that -1 alone is left and no name fits.
            if (!skip_typed && typed_length)
                candidates.push_back(-1);
            for (int n = 0; n < entries; ++n) {
                const cfg_data* e = cfgp_find(pool, n, module, element);
                if (!e || !e->length || !e->data()[0])
                    continue;
                std::string& form = names[static_cast<size_t>(n)];
                const char* text = reinterpret_cast<const char*>(e->data());
                for (size_t k = 0; k < e->length && text[k]; ++k)
                    form.push_back(static_cast<char>(keypad_char(static_cast<uint8_t>(text[k]))));
                candidates.push_back(n);
            }
        }
        std::vector<int> kept;
        for (int cand : candidates) {
            const std::string& form = cand < 0 ? typed_form : names[static_cast<size_t>(cand)];
            // A name shorter than the typed text is dropped once its characters run out.
            if (form.size() > i && fits(static_cast<uint8_t>(form[i]), digits[i]))
                kept.push_back(cand);
        }
        candidates.swap(kept);
        // Copied in every round so that each return leaves the caller with the current result.
        matches = candidates;
        count = static_cast<int>(matches.size());
        if (count == 1)
            return 0;
    }
    return 1;
}

// ---- VIO items and diversions

int pbx_vio_output_set(const cfg_pool* pool, int item) { return pbx_hw_byte(pool, 69, 2, item, 0) != 0 ? 1 : 0; }

// The first item with that number wins. The stored number is a single byte, so a number outside 0
// to 255 finds nothing and gives -1.
int pbx_find_vio_item(const cfg_pool* pool, int number) {
    const int n = pbx_count(pool, "#vio");
    for (int item = 0; item < n; ++item) {
        const cfg_data* e = cfgp_find(pool, item, 69, 4);
        if (e && e->length && e->data()[0] == number)
            return item;
    }
    return -1;
}

void pbx_text_vio_item(const cfg_pool* pool, int item, nv::safe_string& out, int with_number) {
    const std::string name = element_text(pool, 69, 0, item);
    out.append(name);
    if (!with_number)
        return;
    // The number stands in brackets behind a name, as in "Door (5)", and bare when the item has
    // none.
    const int number = pbx_hw_byte(pool, 69, 4, item, 0);
    if (!name.empty())
        out.append(" (");
    out.append_int(number);
    if (!name.empty())
        out.append(")");
}

void pbx_text_vio_group_items(const cfg_pool* pool, int group, nv::safe_string& out, int with_numbers) {
    const int n = pbx_count(pool, "#vio");
    for (int item = 0; item < n; ++item) {
        const cfg_data* g = cfgp_find(pool, item, 69, 8);
        if (!g || !g->length || g->data()[0] != group)
            continue;
        out.append_separator(", ");
        const std::string name = element_text(pool, 69, 0, item);
        out.append(name);
        // An item without a name shows its number even when numbers were not asked for, since its
        // entry would otherwise be blank.
        if (!with_numbers && !name.empty())
            continue;
        const int number = pbx_hw_byte(pool, 69, 4, item, 0);
        if (!name.empty())
            out.append(" (");
        // Number 0 is shown as "-", whereas pbx_text_vio_item writes the 0.
        if (number == 0)
            out.append("-");
        else
            out.append_int(number);
        if (!name.empty())
            out.append(")");
    }
}

void pbx_text_diversion(const cfg_pool* pool, int index, int without_mode, nv::safe_string& out) {
    out.clear();
    // The record as it is, or as a newly made one reads; never created here.
    uint8_t d[PBX_DIV_RECORD + 1] = {};
    // Together these bytes make flags 0x0901: an extension as source, a target written out as
    // text, and mode 1. They stay in force when the element is missing or shorter than a full
    // record.
    d[2] = 0x01;
    d[3] = 0x09;
    if (const cfg_data* e = cfgp_find(pool, index, PBX_DIV_MODULE, 0); e && e->length >= PBX_DIV_RECORD)
        std::memcpy(d, e->data(), PBX_DIV_RECORD);
    const uint16_t flags = static_cast<uint16_t>(d[2] | d[3] << 8);
    const char* target = reinterpret_cast<const char*>(d + 6);
    // The target text fills the record from byte 6 and may use all of it without a terminator,
    // hence the bounded length.
    const size_t target_length = strnlen(target, PBX_DIV_RECORD - 6);
    switch (flags & 0x0C00) {
    case 0x0400: pbx_text_line(pool, d[1], out, 0); break;
    case 0x0800: pbx_text_extension(pool, d[1], out, 0); break;
    default: break;
    }
    out.append(" > ");
    // Without a target nothing follows the arrow, but the mode may still be added.
    if (target_length) {
        const long value = decimal_of(target, target_length);
        // These bits say how to read the target: as an extension number, as text shown unchanged,
        // or as a phone book index. The decimal value serves the first and last of these.
        switch (flags & 0x0300) {
        case 0: {
            // In both numberings the slot look-up answers in the numbering
            // the extension texts take.
            pbx_text_extension(pool, pbx_info_extension_slot(pool, static_cast<int>(value)), out, 0);
            break;
        }
        case 0x0100: out.append(std::string_view(target, target_length)); break;
        case 0x0200: {
            // The phone book's names live where the pool's layout says
            // (module 31 with the split phone book, else module 30).
            const uint8_t* layout = pbx_info_phonebook_layout(pool);
            const int module = layout ? layout[0] : 30;
            const int element = layout ? layout[1] : 0;
            out.append(element_text(pool, module, element, static_cast<int>(value)));
            break;
        }
        default: break;
        }
    }
    if (!without_mode) {
        out.append(" ");
        append_text(out, nv::text_key_hex2("div_ext_mode_val", flags & 0x0F).c_str());
    }
}

// ---- PBX name and version

void pbx_text_name_version(const cfg_pool* pool, nv::safe_string& out) {
    // Only loaded is required here, so a locked pool still yields its name.
    if (!pool || !pool->loaded)
        return;
    const std::string name = element_text(pool, 19, 11, 0);
    // A name stored in the pool replaces the whole text; model and version are used only without
    // one.
    if (!name.empty()) {
        out.append(name);
        return;
    }
    const pbx_info_block* info = pbx_info_get(pool);
    if (info && info->model_name)
        out.append(info->model_name);
    out.append(" V");
    std::string firmware = element_text(pool, 19, 0, 0);
    // Blanks are trimmed before the test for empty, so a field of blanks alone falls back to the
    // label derived from the pool's version. A field "  7.2 " gives "V7.2" after the model name.
    const size_t first = firmware.find_first_not_of(' ');
    firmware = first == std::string::npos ? std::string() : firmware.substr(first);
    while (!firmware.empty() && firmware.back() == ' ')
        firmware.pop_back();
    if (!firmware.empty())
        out.append(firmware);
    else
        out.append(pbx_info_firmware_label(info ? info->brand : -1, info ? info->model_id : -1, pool->version,
                                           pool->sub_revision));
}

// ---- byte arrays

size_t pbx_bits_join(const uint8_t* first, size_t first_length, const uint8_t* second, size_t second_length,
                     uint8_t* out, size_t n) {
    // Each array is written last byte first, the first array ahead of the second: {1,2,3} and
    // {4,5} become 3,2,1,5,4. Output stops at n bytes, and the result is the number written.
    size_t k = 0;
    for (size_t i = first_length; i > 0 && k < n; --i)
        out[k++] = first[i - 1];
    for (size_t i = second_length; i > 0 && k < n; --i)
        out[k++] = second[i - 1];
    return k;
}

// The reverse of pbx_bits_join and must be given the same two lengths. If the input is short, the
// bytes not reached keep their old values: 3,2,1,5 with lengths 3 and 2 fills first completely but
// sets only the last byte of second.
void pbx_bits_split(uint8_t* first, size_t first_length, uint8_t* second, size_t second_length, const uint8_t* in,
                    size_t n) {
    size_t k = 0;
    for (size_t i = first_length; i > 0 && k < n; --i)
        first[i - 1] = in[k++];
    for (size_t i = second_length; i > 0 && k < n; --i)
        second[i - 1] = in[k++];
}

int pbx_is_port_set_kind(int kind) { return kind == 4 || kind == 5 ? 1 : 0; }
