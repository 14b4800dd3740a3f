/*
 * Supplies the entries of selection lists built from the PBX configuration, such as extensions,
 * lines, phone book entries and scenes, and turns a chosen or typed extension text back into its
 * value. An enumerator is called repeatedly with the same item: a call moves the counter kept
 * there, fills in value and label and returns 1, or returns 0 at the end. An entry marked hidden
 * still counts as a step. With the counter at ITEM_LOOKUP some enumerators label the given value
 * instead, while others return 0. The extension list and its parser share one set of hiding rules,
 * so both accept the same extensions.
 */
#include "server/cfgpages/option_lists.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "server/cfgpages/cfg_binding.h"
#include "server/cfgpages/ext_lists.h"
#include "server/core/lang_file.h"
#include "server/core/safe_string.h"
#include "platform/sfl/sfl_mem.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_extensions.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_lines.h"
#include "server/pbxmodel/pbx_phone_ports.h"
#include "server/pbxmodel/pbx_port_modes.h"
#include "server/pbxmodel/pbx_slots.h"
#include "server/pbxmodel/pbx_text.h"
#include "server/pbxmodel/pbx_texts.h"

using nv::visual_item;

namespace {

// The list argument is a number carried in the pointer itself, so it must not be dereferenced.
int data_int(void* data) { return static_cast<int>(reinterpret_cast<std::uintptr_t>(data)); }

// The number at the start of a text or after its "(" (a name with its
// number in parentheses); saturated, 0 when there is none.
long number_of(const char* text) {
    if (!text)
        return 0;
    // A parenthesis wins over leading digits: "2nd floor (42)" gives 42, and without the
    // parenthesis the same text would give 2.
    const char* p = std::strchr(text, '(');
    p = p ? p + 1 : text;
    while (*p == ' ')
        ++p;
    if (!std::isdigit(static_cast<unsigned char>(*p)))
        return 0;
    long n = 0;
    // Above 100000000 the value jumps to 1000000000 and stays there however many digits follow.
    // The largest result is 1000000009, which still fits a 32-bit long.
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p)
        n = n > 100000000 ? 1000000000 : n * 10 + (*p - '0');
    return n;
}

// The comparison is with the text pbx_text returns at this moment and must match in full, so a
// label with added blanks does not match.
bool same_text(const char* text, const char* key) { return text && std::strcmp(text, pbx_text(key)) == 0; }

const char* free_icon() { return pbx_extension_icon(PBX_EXT_FREE); }

// A leading or trailing entry: its text ("-" as it is) and the icon of a
// free extension.
void special_entry(visual_item* item, const char* key, int value) {
    visual_item_set_label(item, std::strcmp(key, "-") == 0 ? key : pbx_text(key));
    item->image = free_icon();
    item->value = value;
}

const nv::user_object* session_user(const cfg_pool* pool) { return pool ? pool->user : nullptr; }

bool has_phone_right(const cfg_pool* pool, int number) {
    // Without a pool or a user there is no right, so lists restricted to the phone right then hide
    // their extensions.
    const nv::user_object* user = session_user(pool);
    return user && pbx_account_has_right_int(user, "phone", number);
}

// The leading entry the options ask for (key and value), or none.
bool leading_entry(int options, const char*& key, int& value) {
    // At most one leading entry is given. If several of these bits are set, the first test that
    // matches decides, so NONE_0 goes before NONE_255.
    if (options & EXT_SEL_NONE_0) {
        key = "text_none", value = 0;
    } else if (options & EXT_SEL_NONE_255) {
        key = "text_none", value = 255;
    } else if (options & EXT_SEL_NONE_242) {
        key = "text_none", value = 242;
    } else if (options & EXT_SEL_NOBODY_0) {
        key = "text_nobody", value = 0;
    } else {
        return false;
    }
    return true;
}

bool trailing_entry(int options, const char*& key, int& value) {
    // As with the leading entry, the order of the tests settles which one is given when several
    // bits are set.
    if (options & EXT_SEL_ALL_BAR_SMOKE) {
        key = "text_all_bar_smoke_detectors", value = 255;
    } else if (options & EXT_SEL_ALL_255) {
        key = "text_all", value = 255;
    } else if (options & EXT_SEL_ALL_242) {
        key = "text_all", value = 242;
    } else if (options & EXT_SEL_ALL_100) {
        key = "text_all", value = 100;
    } else {
        return false;
    }
    return true;
}

bool ext_entry_hidden(const cfg_pool* pool, int ext, const ext_select_filter& f) {
    // A slot without a positive number is dropped first, so the predicate is only asked about
    // numbered extensions of a wanted kind.
    if (pbx_info_extension_number(pool, ext) <= 0)
        return true;
    const uint32_t flags = pbx_info_extension_flags(pool, ext);
    // One shared bit is enough to keep the extension; a kind_mask of 0 hides them all.
    if ((flags & static_cast<uint32_t>(f.kind_mask)) == 0)
        return true;
    if (f.predicate && !f.predicate(pool, ext))
        return true;
    const int port = pbx_info_extension_port(pool, ext);
    if ((f.options & EXT_SEL_NO_SECONDARY) && (flags & PBX_EXT_SECONDARY))
        return true;
    // Port 255 means that the extension has no port.
    if ((f.options & EXT_SEL_WITH_PORT) && port == 255)
        return true;
    // The right is held for the extension number, not for the slot that ext is.
    if ((f.options & EXT_SEL_PHONE_RIGHT) && !has_phone_right(pool, pbx_info_extension_number(pool, ext)))
        return true;
    // The port is tested for 255 first, so the capability is only asked of an actual port.
    if ((f.options & EXT_SEL_CAPABILITY_5) && (port == 255 || !pbx_info_port_can(pool, port, 5)))
        return true;
    return false;
}

void ext_label(const cfg_pool* pool, visual_item* item, int ext) {
    nv::safe_string label(128, 128);
    pbx_text_extension(pool, ext, label, 1);
    visual_item_set_label(item, label.c_str());
}

}  // namespace

// The caller owns the filter and gives it back through ext_select_filter_free. Null is returned
// when memory runs out, and ext_select_enum answers a null filter with an empty list.
ext_select_filter* ext_select_filter_new(int kind_mask, int options, ext_select_predicate predicate) {
    auto* f = new (std::nothrow) ext_select_filter;
    if (!f)
        return nullptr;
    f->kind_mask = kind_mask;
    // Only the low 16 bits of options are kept.
    f->options = static_cast<uint16_t>(options);
    f->predicate = predicate;
    return f;
}

// The pointer must come from ext_select_filter_new, as it is deleted as that type; null is
// accepted and does nothing.
void ext_select_filter_free(void* filter) { delete static_cast<ext_select_filter*>(filter); }

int ext_select_enum(visual_item* item, void* data, void* binding) {
    const auto* f = static_cast<const ext_select_filter*>(data);
    // data arrives untyped, so the marker is compared before the filter's other fields are used. A
    // mismatch ends the list at once.
    if (!item || !f || f->marker != EXT_SELECT_FILTER_MARKER)
        return 0;
    const cfg_pool* pool = cfg_binding_pool(binding);
    const int o = f->options;
    int count = 0;
    const int first = pbx_info_first_extension(pool, &count);

    // The special values are tested before the extensions, because 0, 100, 242 or 255 has its
    // special meaning only if the matching option is set; otherwise it is labelled as an
    // extension.
    if (item->counter == nv::ITEM_LOOKUP) {
        const int v = item->value;
        if ((v == 0 && (o & EXT_SEL_NONE_0)) || (v == 255 && (o & EXT_SEL_NONE_255)))
            special_entry(item, "-", v);
        else if (v == 0 && (o & EXT_SEL_NOBODY_0))
            special_entry(item, "text_nobody", v);
        else if (v == 255 && (o & EXT_SEL_ALL_255))
            special_entry(item, "text_all", v);
        else if (v == 255 && (o & EXT_SEL_ALL_BAR_SMOKE))
            special_entry(item, "text_all_bar_smoke_detectors", v);
        else if ((v == 242 && (o & EXT_SEL_ALL_242)) || (v == 100 && (o & EXT_SEL_ALL_100)))
            special_entry(item, "text_all", v);
        else {
            ext_label(pool, item, v);
            // Flags are only read for slots 1 to 124; for other values the image is left as it
            // was.
            if (v >= 1 && v <= 124)
                item->image = pbx_extension_icon(pbx_info_extension_flags(pool, v));
        }
        return 1;
    }
    const char* key = nullptr;
    int value = 0;
    // scratch marks the list as started. The counter alone cannot: with first at 0 it is set to -1
    // again, and the leading entry would be repeated on each call.
    if (item->counter == -1 && item->scratch != 1) {
        item->scratch = 1;
        // The counter is set one before the first extension and the leading entry does not move
        // it, so the next call begins with first itself.
        item->counter = first - 1;
        if (leading_entry(o, key, value)) {
            special_entry(item, key, value);
            return 1;
        }
    }
    // This is the one position behind the last extension. With first 60 and count 10, extensions
    // run from 60 to 69, the trailing entry sits at 70, and the call after it finds 71 and ends.
    if (item->counter + 1 == first + count) {
        if (!trailing_entry(o, key, value))
            return 0;
        special_entry(item, key, value);
        // The step past the end keeps the trailing entry from being given again.
        ++item->counter;
        return 1;
    }
    if (item->counter + 1 > first + count)
        return 0;
    const int ext = ++item->counter;
    item->value = ext;
    // A hidden extension returns 1 without a label, because 0 would end the list before the
    // extensions that follow.
    if (ext_entry_hidden(pool, ext, *f)) {
        item->kind = nv::ITEM_HIDDEN;
        return 1;
    }
    ext_label(pool, item, ext);
    item->image = pbx_extension_icon(pbx_info_extension_flags(pool, ext));
    return 1;
}

// Direction 1 turns a value into the number to show and ignores text; any other direction turns
// text into a value and ignores value. A text that names nothing selectable gives -1.
int ext_select_parse(const char* text, int value, const ext_select_filter* f, const cfg_pool* pool, int direction) {
    const int o = f ? f->options : 0;
    int count = 0;
    const int first = pbx_info_first_extension(pool, &count);
    // Two numbering schemes are told apart here. In the fixed one, a number is the extension plus
    // an offset; otherwise numbers are looked up per slot.
    const bool fixed = !pbx_info_get(pool) || first != 0;
    if (direction == 1) {
        // Only 11 to 59 are shifted. With an offset of 40, 20 is shown as 60, while 10 and 60 stay
        // as they are.
        if (fixed)
            return value <= 10 || value >= 60 ? value : value + pbx_info_number_offset(pool);
        // 255 is kept as it is instead of being looked up as an extension.
        return value == 255 ? 255 : pbx_info_extension_number(pool, value);
    }
    if (!text)
        return -1;
    // The special texts are compared before any number is read, as they need not contain one and
    // would otherwise end as -1.
    if ((o & EXT_SEL_ALL_255) && same_text(text, "text_all"))
        return 255;
    if ((o & EXT_SEL_ALL_BAR_SMOKE) && same_text(text, "text_all_bar_smoke_detectors"))
        return 255;
    if (!fixed && (o & EXT_SEL_ALL_100) && same_text(text, "text_all"))
        return 100;
    // The leading "none" entry as the list and the current value show it:
    // choosing it clears the selection.
    // "-" alone (blanks around it or not); "-5" is no entry.
    std::string_view bare(text);
    while (!bare.empty() && bare.front() == ' ')
        bare.remove_prefix(1);
    while (!bare.empty() && bare.back() == ' ')
        bare.remove_suffix(1);
    const bool none = same_text(text, "text_none") || bare == "-";
    if ((o & EXT_SEL_NONE_255) && none)
        return 255;
    if ((o & EXT_SEL_NONE_0) && none)
        return 0;
    if ((o & EXT_SEL_NOBODY_0) && same_text(text, "text_nobody"))
        return 0;
    const long number = number_of(text);
    // In the fixed scheme the "all" entry can also be given as the number 255. This must precede
    // the range test, which could refuse it.
    if (fixed && (o & (EXT_SEL_ALL_255 | EXT_SEL_ALL_BAR_SMOKE)) && number == 255)
        return 255;
    // 0 is what number_of returns for a text without a number, so a typed "0" is refused as well.
    if (number == 0)
        return -1;
    int ext = 0;
    if (fixed) {
        // The offset is taken off again, undoing direction 1, and the upper bound is exclusive:
        // with first 60 and count 10, 69 passes and 70 is refused.
        const long n = number - pbx_info_number_offset(pool);
        if (n < first || n >= first + count)
            return -1;
        ext = static_cast<int>(n);
    } else {
        // The map is built before the slot is asked for. Building takes a writable pool, hence the
        // cast, so parsing a text can change a pool that was passed as const.
        if (pbx_feature(pool, "unique_prim"))
            pbx_info_build_extension_map(const_cast<cfg_pool*>(pool));
        // Numbers above 65535, among them the saturated ones, are refused before the look-up.
        if (number > 0xffff)
            return -1;
        ext = pbx_info_extension_slot(pool, static_cast<int>(number));
        if (ext <= 0)
            return -1;
    }
    // The same rules as the list: a number the list hides is refused.
    if ((o & EXT_SEL_PHONE_RIGHT) && !has_phone_right(pool, pbx_info_extension_number(pool, ext)))
        return -1;
    // Without a filter there are no hiding rules, and the extension found is returned as it is.
    if (f && ext_entry_hidden(pool, ext, *f))
        return -1;
    return ext;
}

int ext_select_text_to_value(const char* text, void* filter, void* binding) {
    // A typed number is digits only: "12ab" names no extension (a label
    // holds its number in parentheses).
    if (text && !std::strchr(text, '(')) {
        std::string_view t(text);
        while (!t.empty() && t.front() == ' ')
            t.remove_prefix(1);
        while (!t.empty() && t.back() == ' ')
            t.remove_suffix(1);
        // Only a text that begins with a digit is held to this rule. Texts such as "-" or the word
        // for "all" pass on to ext_select_parse, which knows the special entries.
        if (!t.empty() && std::isdigit(static_cast<unsigned char>(t.front())) &&
            t.find_first_not_of("0123456789") != std::string_view::npos)
            return -1;
    }
    return ext_select_parse(text, 0, static_cast<const ext_select_filter*>(filter), cfg_binding_pool(binding), 0);
}

int ext_list_enum_cfg(nv::visual_multi_item* item, void* filter, void* binding) {
    return ext_list_enum_in(cfg_binding_pool(binding), item, static_cast<const ext_list_filter*>(filter));
}

// ---------------------------------------------------------------------------
// Lines

namespace {

// The special entries of line_select_enum, in their order.
struct line_special {
    int option;
    const char* key;
    int value;
};
// line_select_enum keeps only the low eight option bits in scratch, so an option listed here must
// lie within them or its entry will not appear.
constexpr line_special line_specials[] = {
    {LINE_SEL_NONE, "text_none", 255},
    {LINE_SEL_SELECT, "text_select", 101},
    {LINE_SEL_ALL, "text_all", 100},
    {LINE_SEL_OTHERS, "text_others", 254},
};

void line_label(const cfg_pool* pool, visual_item* item, int line) {
    nv::safe_string text(128, 128);
    pbx_text_line(pool, line, text, 1);
    visual_item_set_label(item, text.c_str());
}

}  // namespace

// The pending special entries and relays are kept in the item's scratch
// word (bit 31 set once the options were taken), so two lists never share
// state.
int line_select_enum(visual_item* item, void* data, void* binding) {
    const cfg_pool* pool = cfg_binding_pool(binding);
    // The argument packs the option bits into its low 16 bits and an extension into bits 16 to 23;
    // extension 0xff means that lines are not restricted to one extension.
    const int d = data_int(data);
    const int options = d & 0xffff;
    const int extension = (d >> 16) & 0xff;
    if (item->counter == nv::ITEM_LOOKUP) {
        if (item->value == 254)
            visual_item_set_label(item, pbx_text("text_others"));
        else
            line_label(pool, item, item->value);
        return 1;
    }
    const int lines = pbx_count(pool, "#lines");
    constexpr std::uintptr_t started = 0x80000000u;
    // The options are taken once. With no lines at all the counter stays at -1 during the special
    // entries, and without the started bit their spent bits would be set again without end.
    if (item->counter == -1 && !(item->scratch & started))
        item->scratch = started | static_cast<std::uintptr_t>(options & 0xff);
    if (item->counter + 1 < lines) {
        const int line = ++item->counter;
        item->value = line;
        const pbx_line_record* rec = pbx_info_line(pool, line);
        bool hidden = extension != 0xff && !pbx_info_line_allowed(pool, extension, line);
        // The options only ever add reasons to hide a line; none of them brings back one that the
        // extension may not use.
        if ((options & LINE_SEL_NO_MSN) && rec && rec->number[0])
            hidden = true;
        if ((options & LINE_SEL_VARIANT_1) && !pbx_info_line_supports(pool, line, 1))
            hidden = true;
        if (hidden)
            item->kind = nv::ITEM_HIDDEN;
        else
            line_label(pool, item, line);
        return 1;
    }
    for (const line_special& s : line_specials) {
        if (item->scratch & static_cast<std::uintptr_t>(s.option)) {
            // Clearing the bit spends the entry. The counter stays on the last line meanwhile, so
            // the relays can later be counted from there.
            item->scratch &= ~static_cast<std::uintptr_t>(s.option);
            item->value = s.value;
            visual_item_set_label(item, pbx_text(s.key));
            return 1;
        }
    }
    if (item->scratch & LINE_SEL_RELAYS) {
        // Relays follow one per call: the counter runs on behind the lines.
        const int relays = pbx_count(pool, "#door_relay");
        // With 8 lines the counter is 7 after the last one, so the search starts at relay 0. If
        // relay 2 is given, the counter becomes 10 and the next call goes on with relay 3.
        for (int r = item->counter - lines + 1; r < relays; ++r) {
            item->counter = lines + r;
            uint8_t kind = 0, ext = 0;
            cfgp_get_byte(pool, 22, 1, r, kind, 0);
            cfgp_get_byte(pool, 22, 3, r, ext, 0);
            // Relays that do not qualify are skipped within this call instead of being returned as
            // hidden entries.
            if ((kind == 0 || kind == 3) && ext) {
                // Relay values start at 128 to set them apart from line numbers: relay 2 has the
                // value 130.
                item->value = 128 + r;
                nv::safe_string text(128, 128);
                pbx_text_extension(pool, ext, text, 1);
                visual_item_set_label(item, text.c_str());
                return 1;
            }
        }
    }
    return 0;
}

int line_multi_enum(nv::visual_multi_item* item, void*, void* binding) {
    const cfg_pool* pool = cfg_binding_pool(binding);
    const int line = item->index + 1;
    // The index is stored only after this test, so it stays on the last line when the list ends.
    if (line >= pbx_count(pool, "#lines"))
        return 0;
    item->index = line;
    const pbx_line_record* rec = pbx_info_line(pool, line);
    // A line without a record or not in use is passed over as hidden, which lets the list reach
    // the lines behind it.
    if (!rec || !rec->used) {
        item->kind = nv::MULTI_ITEM_HIDDEN;
        return 1;
    }
    nv::safe_string text(128, 128);
    pbx_text_line(pool, line, text, 1);
    visual_multi_item_set_label(item, text.c_str());
    return 1;
}

int line_port_setting_enum(visual_item* item, void* data, void* binding) {
    const cfg_pool* pool = cfg_binding_pool(binding);
    const int d = data_int(data);
    // The top byte set to 1 asks for line names beside the settings; bits 16 to 23 set to 1 give
    // the "-" entry the value 255 instead of 0.
    const bool names = ((d >> 24) & 0xff) == 1;
    if (item->counter == nv::ITEM_LOOKUP)
        return 0;
    const int k = ++item->counter;
    if (k == 0) {
        item->value = ((d >> 16) & 0xff) == 1 ? 255 : 0;
        visual_item_set_label(item, "-");
        return 1;
    }
    if (k > 9)
        return 0;
    item->value = k;
    if (!names) {
        visual_item_format_label(item, "%i", k);
        return 1;
    }
    for (int line = 0, n = pbx_count(pool, "#lines"); line < n; ++line) {
        uint8_t setting = 0;
        cfgp_get_byte(pool, 12, 2, line, setting, 0);
        if (setting != k)
            continue;
        nv::safe_string name(64, 64);
        pbx_text_line_name(pool, line, name);
        visual_item_format_label(item, "%i - %s", k, name.c_str());
        return 1;
    }
    item->kind = nv::ITEM_HIDDEN;
    return 1;
}

// ---------------------------------------------------------------------------
// Phone book, access classes, carriers, rhythms, S0 ports, scenes

int pb_entry_enum(visual_item* item, void* data, void* binding) {
    const cfg_pool* pool = cfg_binding_pool(binding);
    const int o = data_int(data);
    if (item->counter == nv::ITEM_LOOKUP)
        return 0;
    int entries = pbx_count(pool, "#pb");
    // Bit 0x04 limits the list to entries 0 to 250, and the extra entry below then follows
    // directly at step 251.
    if ((o & 0x04) && entries > 251)
        entries = 251;
    const int k = ++item->counter;
    if (k < entries) {
        item->value = k;
        std::string name, number;
        cfgp_get_string(pool, 30, 0, k, name);
        cfgp_get_string(pool, 30, 1, k, number);
        // An entry needs a name or a number to be shown; with bit 0x04 its number must also
        // contain a "*".
        if ((name.empty() && number.empty()) || ((o & 0x04) && number.find('*') == std::string::npos))
            item->kind = nv::ITEM_HIDDEN;
        else
            visual_item_format_label(item, "%s %s (%.3i)", name.c_str(), number.c_str(), k);
        return 1;
    }
    // The extra entry appears once, at the step equal to entries, as the counter is past it on the
    // next call. If both bits are set, 0x01 chooses the text.
    if (k == entries && (o & 0x03)) {
        item->value = 0xffff;
        visual_item_format_label(item, "(%s)", pbx_text((o & 0x01) ? "text_unassigned" : "text_call_inkognito"));
        return 1;
    }
    return 0;
}

int ex_access_enum(visual_item* item, void*, void* binding) {
    const cfg_pool* pool = cfg_binding_pool(binding);
    if (item->counter == nv::ITEM_LOOKUP)
        return 0;
    // Access classes begin at 1, so a counter of -1 or 0 both lead to 1; the list ends after 6.
    const int v = item->counter < 1 ? 1 : item->counter + 1;
    if (v > 6)
        return 0;
    item->counter = v;
    item->value = v;
    // Class 3 is hidden and not left out of the count, so the other classes keep their values.
    if (v == 3 && pbx_feature(pool, "barring_ext"))
        item->kind = nv::ITEM_HIDDEN;
    else
        visual_item_set_label(item, pbx_text(nv::text_key_hex2("cfg_ex_access_short_val", v).c_str()));
    return 1;
}

int lcr_carrier_enum(visual_item* item, void*, void* binding) {
    const cfg_pool* pool = cfg_binding_pool(binding);
    if (item->counter == nv::ITEM_LOOKUP)
        return 0;
    const int k = ++item->counter;
    if (k >= pbx_count(pool, "#lcr_carrier"))
        return 0;
    item->value = k;
    std::string name;
    cfgp_get_string(pool, 60, 0, k, name);
    visual_item_set_label(item, name.c_str());
    return 1;
}

bool timer_group_name(const cfg_pool* pool, int group, bool only_active, std::string& name) {
    // The group is checked against the count because it indexes the array below unchecked. On each
    // false return, name keeps its old content.
    if (group < 0 || group >= pbx_count(pool, "#tmr_grp"))
        return false;
    const uint8_t** groups = pbx_info_timer_groups(pool, only_active ? 1 : 0);
    if (!groups)
        return false;
    // The record's pointer is taken out before the array is freed. Only the array is released
    // here; the record is still read below and must not be freed.
    const uint8_t* timer = groups[group];
    sfl_block_free(groups);
    if (!timer)
        return false;
    // Bytes 0-11: the name in the PBX code page, NUL-terminated.
    constexpr size_t name_bytes = 12;
    const char* text = reinterpret_cast<const char*>(timer);
    // The length is bounded, so a name that fills all 12 bytes without a NUL does not run on into
    // the bytes behind it.
    name = pbx_text_to_latin1_str(std::string(text, strnlen(text, name_bytes)));
    return true;
}

int timer_group_enum(visual_item* item, void*, void* binding) {
    const cfg_pool* pool = cfg_binding_pool(binding);
    if (item->counter == nv::ITEM_LOOKUP) {
        std::string name;
        // A look-up returns 1 even if the group has no name to give; the label is then left
        // untouched.
        if (timer_group_name(pool, item->value, true, name))
            visual_item_set_label(item, name.c_str());
        return 1;
    }
    const int g = ++item->counter;
    if (g >= pbx_count(pool, "#tmr_grp"))
        return 0;
    item->value = g;
    std::string name;
    // Groups without an active record are hidden, so the values of the others remain their group
    // indexes.
    if (timer_group_name(pool, g, true, name))
        visual_item_set_label(item, name.c_str());
    else
        item->kind = nv::ITEM_HIDDEN;
    return 1;
}

int call_rhythm_enum(visual_item* item, void* data, void*) {
    if (item->counter == nv::ITEM_LOOKUP)
        return 0;
    const int v = ++item->counter;
    // A nonzero argument extends the list from values 0 to 4 to values 0 to 9.
    const int last = data_int(data) ? 9 : 4;
    if (v > last)
        return 0;
    item->value = v;
    if (v == 0)
        visual_item_set_label(item, pbx_text("cfg_call_rhythm_std"));
    else if (v <= 4)
        visual_item_format_label(item, "%s %i", pbx_text("cfg_call_rhythm"), v + 1);
    else
        visual_item_format_label(item, "%s %i", pbx_text("cfg_call_melody"), v - 4);
    return 1;
}

int s0_port_enum(visual_item* item, void* data, void* binding) {
    const cfg_pool* pool = cfg_binding_pool(binding);
    const int d = data_int(data);
    // Bits 24 to 31 name flags of which a port needs at least one, bits 8 to 15 flags it must not
    // have, and a nonzero value in bits 16 to 23 adds a last "-" entry.
    const int include = (d >> 24) & 0xff, exclude = (d >> 8) & 0xff;
    if (item->counter == nv::ITEM_LOOKUP)
        return 0;
    const int ports = pbx_count(pool, "#s0");
    const int k = ++item->counter;
    if (k < ports) {
        item->value = k;
        const pbx_s0_port_record* rec = pbx_info_s0_port(pool, k);
        const int flags = rec ? rec->flags & 0xff : 0;
        // A port without a record counts as having no flags and is hidden; an include mask of 0
        // hides every port.
        if (!(flags & include) || (flags & exclude)) {
            item->kind = nv::ITEM_HIDDEN;
        } else {
            nv::safe_string text(128, 128);
            pbx_text_s0_port(pool, k, text);
            visual_item_set_label(item, text.c_str());
        }
        return 1;
    }
    if (k == ports && ((d >> 16) & 0xff)) {
        item->value = 255;
        visual_item_set_label(item, "-");
        return 1;
    }
    return 0;
}

namespace {

int named_records(visual_item* item, const cfg_pool* pool, const char* count_name, int module, const char* format_key) {
    if (item->counter == nv::ITEM_LOOKUP)
        return 0;
    const int k = ++item->counter;
    if (k == 0) {
        item->value = 242;
        visual_item_set_label(item, "-");
        return 1;
    }
    // The "-" entry takes step 0, so records lag one behind the counter: step 1 is record 0.
    const int index = k - 1;
    if (index >= pbx_count(pool, count_name))
        return 0;
    item->value = index;
    std::string name;
    cfgp_get_string(pool, module, 0, index, name);
    // An unnamed record is still offered, under a text with its number counted from 1, so record 0
    // is shown as 1.
    if (name.empty())
        visual_item_set_label(item, nv::loc_format(pbx_text_table(), format_key, index + 1).c_str());
    else
        visual_item_set_label(item, name.c_str());
    return 1;
}

}  // namespace

int eib_scene_enum(visual_item* item, void*, void* binding) {
    // Field 0 of module 75 supplies the scene names; the locations below take the same path with
    // module 77.
    return named_records(item, cfg_binding_pool(binding), "#eib_scenes", 75, "cfg_eib_scene_nr");
}

int eib_location_enum(visual_item* item, void*, void* binding) {
    return named_records(item, cfg_binding_pool(binding), "#eib_locations", 77, "cfg_eib_location_nr");
}
