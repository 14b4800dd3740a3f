/*
 * Connects page widgets to elements of a configuration pool and to navigator variables. A small
 * heap record holds the target's key; cfg_bind, cfg_bind_sub and cfg_bind_var wrap it in an
 * nv::widget_binding whose load callback fills the widget's value and whose store callback writes
 * a posted one back. Typed bindings pick the conversion by a type code, while sub-field bindings
 * leave it to an adapter pair that reads or rewrites part of an element. The widget binding
 * carries the record in user and the matching release function in free_fn. Names are built from
 * the key in a static buffer per function, so a result holds only until that function's next call.
 */
#include "server/cfgpages/cfg_binding.h"

#include "server/cfgpages/cfg_value_kind.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "server/core/core_flags.h"
#include "server/core/lang_file.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_texts.h"
#include "server/webui/web_form.h"

namespace {

// The three plain records are trivial: one allocation, freed with free().
template <class T>
T* record_new() {
    void* p = std::malloc(sizeof(T));
    // Written on success too, so the flag tells about the latest allocation only.
    nv::alloc_failed = p ? 0 : 1;
    // Placement new without parentheses does not zero a trivial record, so each maker has to
    // assign the fields itself.
    return p ? new (p) T : nullptr;
}

// The element key of a typed or sub-field record.
template <class B>
void set_key(B& b, cfg_pool* pool, int module, int element, int index) {
    // The pool is kept as a plain pointer and used at every load and store, so it must outlive the
    // binding. The key parts are narrowed to 8, 8 and 16 bits: a module of 256 would become 0.
    b.pool = pool;
    b.module = static_cast<uint8_t>(module);
    b.element = static_cast<uint8_t>(element);
    b.index = static_cast<uint16_t>(index);
}

}  // namespace

// ---------------------------------------------------------------------------
// Typed binding

cfg_binding* cfg_binding_new(const cfg_binding_options& o) {
    cfg_binding* b = record_new<cfg_binding>();
    if (!b)
        return nullptr;
    set_key(*b, o.pool, o.module, o.element, o.index);
    b->type = o.type;
    b->reset_flag = o.reset_flag;
    b->after_set = o.after_set;
    return b;
}

namespace {

// Whether a value is what cfg_binding_get shows for a missing element: a
// page posts the fields it showed, and an element the PBX does not hold is
// not created by a post that leaves its field as it was.
bool shown_for_missing(int type, const void* value, size_t size) {
    // These values mirror the ones cfg_binding_get gives for an absent element; a change to one
    // side needs the same change on the other.
    switch (type) {
    case CFG_T_BYTE:
    // Narrowed before the comparison, as the store does: 256 would be written as 0 and so counts
    // as 0.
    case CFG_T_BYTE1: return static_cast<uint8_t>(*static_cast<const int*>(value)) == 0;
    // An absent word is shown as -1, so a posted 0 is a real value and creates the element.
    case CFG_T_WORD: return *static_cast<const int*>(value) == -1;
    case CFG_T_SWORD: return static_cast<uint16_t>(*static_cast<const int*>(value)) == 0;
    case CFG_T_DWORD: return *static_cast<const int*>(value) == 0;
    case CFG_T_TEXT: return *static_cast<const char*>(value) == '\0';
    case CFG_T_BLOCK:
    case CFG_T_BLOCK_REV: {
        const auto* bytes = static_cast<const uint8_t*>(value);
        return std::all_of(bytes, bytes + size, [](uint8_t v) { return v == 0; });
    }
    // An unknown type goes on to the switch in cfg_binding_set, which stores nothing for it.
    default: return false;
    }
}

}  // namespace

// value points to an int for the byte, word and dword types, to zero-terminated characters for
// text and to size raw bytes for blocks; size counts for blocks only. The result is that of
// after_set, or 0 without one, and does not itself tell whether something was stored.
int cfg_binding_set(cfg_binding* b, const void* value, size_t size) {
    if (!b)
        return 0;
    int stored = 0;
    // cfgp_find takes index, module, element, while the getters and setters take module, element,
    // index.
    if (b->pool && value && !cfgp_find(static_cast<const cfg_pool*>(b->pool), b->index, b->module, b->element) &&
        shown_for_missing(b->type, value, size)) {
        // Nothing to store.
    } else if (b->pool && value) {
        const int m = b->module, e = b->element, i = b->index;
        switch (b->type) {
        case CFG_T_BYTE:
        case CFG_T_BYTE1:
            stored = cfgp_set_byte(b->pool, m, e, i, static_cast<uint8_t>(*static_cast<const int*>(value)), 0);
            break;
        case CFG_T_WORD:
        case CFG_T_SWORD: {
            // Both word types write the same 16 bits and differ only on load: 0xffff reads as
            // 65535 for CFG_T_WORD and as -1 for CFG_T_SWORD.
            const uint16_t w = static_cast<uint16_t>(*static_cast<const int*>(value));
            stored = cfgp_set_word(b->pool, m, e, i, w, 0);
            break;
        }
        case CFG_T_TEXT: stored = cfgp_set_string(b->pool, m, e, i, static_cast<const char*>(value), 0); break;
        case CFG_T_BLOCK: stored = cfgp_set_bytes(b->pool, m, e, i, value, size, 0); break;
        case CFG_T_BLOCK_REV: {
            const auto* in = static_cast<const uint8_t*>(value);
            // The caller's bytes are const, so the turned order is built in a copy: 01 02 03 is
            // stored as 03 02 01, and cfg_binding_get turns it back.
            std::vector<uint8_t> reversed(in, in + size);
            for (size_t k = 0; k < size; ++k)
                reversed[k] = in[size - 1 - k];
            stored = cfgp_set_bytes(b->pool, m, e, i, reversed.data(), size, 0);
            break;
        }
        case CFG_T_DWORD:
            stored = cfgp_set_dword(b->pool, m, e, i, static_cast<uint32_t>(*static_cast<const int*>(value)), 0);
            break;
        default: break;
        }
        // Only raised here, never cleared, so one stored change is enough to keep it set through
        // later posts that store nothing.
        if (stored && b->reset_flag)
            b->pool->restart_needed = 1;
    }
    // The hook runs even when nothing was stored or the pool is null; its second argument tells
    // the cases apart.
    return b->after_set ? b->after_set(b, stored) : 0;
}

// out must be an int for the numeric types, an nv::bound_text for text and a buffer of size bytes
// for blocks. An unknown type leaves it untouched.
void cfg_binding_get(cfg_binding* b, void* out, size_t size) {
    if (!b || !out)
        return;
    const cfg_pool* pool = b->pool;
    const int m = b->module, e = b->element, i = b->index;
    // Looked up once, so that each case can give its own value for an absent element instead of
    // relying on the getter.
    const bool present = pool && cfgp_find(pool, i, m, e);
    switch (b->type) {
    case CFG_T_BYTE:
    case CFG_T_BYTE1: {
        uint8_t v = 0;
        if (present)
            cfgp_get_byte(pool, m, e, i, v, 0);
        *static_cast<int*>(out) = v;
        break;
    }
    // The only numeric type that tells an absent element (-1) from a stored 0.
    case CFG_T_WORD: {
        uint16_t v = 0;
        if (present)
            cfgp_get_word(pool, m, e, i, v, 0);
        *static_cast<int*>(out) = present ? v : -1;
        break;
    }
    // The 16 bits are read as signed: 0xfffe gives -2. An absent element gives 0.
    case CFG_T_SWORD: {
        uint16_t v = 0;
        if (present)
            cfgp_get_word(pool, m, e, i, v, 0);
        *static_cast<int*>(out) = static_cast<int16_t>(v);
        break;
    }
    case CFG_T_TEXT: {
        std::string text;
        if (present)
            cfgp_get_string(pool, m, e, i, text);
        *static_cast<nv::bound_text*>(out) = std::move(text);
        break;
    }
    case CFG_T_BLOCK:
    case CFG_T_BLOCK_REV: {
        auto* bytes = static_cast<uint8_t*>(out);
        // Cleared first, so an absent element reads as zeros.
        std::memset(bytes, 0, size);
        if (present)
            cfgp_get_bytes(pool, m, e, i, bytes, size);
        // Reverses all size bytes in place, not just the stored length. Half the swaps suffice:
        // for 3 bytes the outer two change places and the middle one stays.
        if (b->type == CFG_T_BLOCK_REV)
            for (size_t k = 0; k < size / 2; ++k)
                std::swap(bytes[k], bytes[size - 1 - k]);
        break;
    }
    // A value above 0x7fffffff shows as a negative int; cfg_binding_set casts it back to the same
    // 32 bits.
    case CFG_T_DWORD: {
        uint32_t v = 0;
        if (present)
            cfgp_get_dword(pool, m, e, i, v, 0);
        *static_cast<int*>(out) = static_cast<int>(v);
        break;
    }
    default: break;
    }
}

// Module 4, element 12, index 0 gives "cfg_4_12_0". The type is not part of the name, so two
// bindings of one element share it. b must not be null.
const char* cfg_binding_name(cfg_binding* b) {
    static char name[64];
    std::snprintf(name, sizeof name, "cfg_%u_%u_%u", b->module, b->element, b->index);
    return name;
}

// Pairs with the malloc in record_new and serves both cfg_binding and sub_bound. It runs no
// destructor, so a record that owns something needs its own callback, as cfg_var_binding has.
void cfg_binding_free_cb(void* binding) { std::free(binding); }

// Hands the record over to the widget binding. A null record gives a binding with no callbacks
// set, so the result of a failed cfg_binding_new can be passed straight in.
nv::widget_binding cfg_bind(cfg_binding* binding) {
    nv::widget_binding w;
    if (!binding)
        return w;
    w.free_fn = cfg_binding_free_cb;
    // The callbacks capture nothing and find everything through user. The result of the set is
    // dropped here, so a page that needs the outcome has to use after_set.
    w.store = [](void* user, const void* value, int size) {
        cfg_binding_set(static_cast<cfg_binding*>(user), value, static_cast<size_t>(size));
    };
    w.load = [](void* user, void* out, int size) {
        cfg_binding_get(static_cast<cfg_binding*>(user), out, static_cast<size_t>(size));
    };
    w.name = [](void* user) { return cfg_binding_name(static_cast<cfg_binding*>(user)); };
    w.user = binding;
    return w;
}

nv::widget_binding cfg_bind(cfg_pool* pool, int module, int element, int index, int type, int reset_flag,
                            cfg_after_set_fn after_set) {
    return cfg_bind(cfg_binding_new({.pool = pool,
                                     .module = module,
                                     .element = element,
                                     .index = index,
                                     .type = type,
                                     .reset_flag = reset_flag,
                                     .after_set = after_set}));
}

// ---------------------------------------------------------------------------
// Sub-field binding

cfg_binding_sub* cfg_binding_sub_new(cfg_pool* pool, int module, int element, int index, int sub, int param1,
                                     int param2) {
    cfg_binding_sub* b = record_new<cfg_binding_sub>();
    if (!b)
        return nullptr;
    set_key(*b, pool, module, element, index);
    // What sub and the two parameters mean is up to the adapter. For cfg_duration_set they are
    // flag bits and the lower and upper limit; for cfg_record_set they are byte offset, width and
    // record length.
    b->param1 = param1;
    b->param2 = param2;
    b->sub = sub;
    return b;
}

// sub keeps apart the fields that share one element, for example "cfg_4_12_0_2"; param1 and param2
// are left out of the name.
const char* cfg_binding_sub_name(cfg_binding_sub* b) {
    static char name[64];
    std::snprintf(name, sizeof name, "cfg_%u_%u_%u_%u", b->module, b->element, b->index, static_cast<unsigned>(b->sub));
    return name;
}

namespace {

// The sub-field record with its adapter pair; the record comes first, so
// that the pool stays the first field of what the widget holds.
struct sub_bound {
    cfg_binding_sub sub;
    cfg_sub_set_fn set;
    cfg_sub_get_fn get;
};

}  // namespace

namespace {

// A named function, not a lambda like the other callbacks, because cfg_bound_sub_get recognises a
// sub-field binding by this address.
void sub_bound_store(void* user, const void* value, int size) {
    auto* b = static_cast<sub_bound*>(user);
    if (b->set)
        b->set(&b->sub, value, static_cast<size_t>(size));
}

}  // namespace

// The store pointer is compared before the cast, since user points to a sub_bound only in bindings
// made by cfg_bind_sub. Other bindings give null.
cfg_sub_get_fn cfg_bound_sub_get(const nv::widget_binding& binding) {
    return binding.store == sub_bound_store ? static_cast<const sub_bound*>(binding.user)->get : nullptr;
}

// Takes over binding in every case: it is copied into a sub_bound and freed, and it is freed as
// well when that allocation fails. The caller must not use it afterwards.
nv::widget_binding cfg_bind_sub(cfg_binding_sub* binding, cfg_sub_set_fn set, cfg_sub_get_fn get) {
    nv::widget_binding w;
    if (!binding)
        return w;
    sub_bound* h = record_new<sub_bound>();
    if (!h) {
        std::free(binding);
        return w;
    }
    h->sub = *binding;
    h->set = set;
    h->get = get;
    std::free(binding);
    w.free_fn = cfg_binding_free_cb;
    w.store = sub_bound_store;
    // Without a get adapter the widget's value stays as it was before the load.
    w.load = [](void* user, void* out, int size) {
        auto* b = static_cast<sub_bound*>(user);
        if (b->get)
            b->get(&b->sub, out, static_cast<size_t>(size));
    };
    w.name = [](void* user) { return cfg_binding_sub_name(&static_cast<sub_bound*>(user)->sub); };
    w.user = h;
    return w;
}

// Runs a set adapter without a widget, so a value set from code meets the same checks as a posted
// one. The record lives on the stack, so the adapter must not keep its address.
int cfg_binding_set_through(cfg_pool* pool, int module, int element, int index, int sub, int param1, int param2,
                            const void* value, size_t size, cfg_sub_set_fn adapter) {
    if (!pool || !value || !adapter)
        return 0;
    cfg_binding_sub b;
    set_key(b, pool, module, element, index);
    b.sub = sub;
    b.param1 = param1;
    b.param2 = param2;
    return adapter(&b, value, size);
}

// ---------------------------------------------------------------------------
// Shared adapters

namespace {

// The leading decimal value of a text (blanks skipped), saturated at
// 0x7fffffff so that any number of digits reads as "too large", never as
// a wrapped value.  -1 when the text does not start with a digit.
long leading_number(const char* text) {
    if (!text)
        return -1;
    while (*text == ' ')
        ++text;
    // The cast matters: isdigit is undefined for a negative char, which bytes above 0x7f can be.
    if (!std::isdigit(static_cast<unsigned char>(*text)))
        return -1;
    long n = 0;
    // 0x7fffffff / 10 is 214748364. With a 64-bit long, "2147483649" reaches 214748364, then
    // 2147483649, and is cut to 2147483647; from there any further digit takes the first branch,
    // so the value stays put.
    for (; std::isdigit(static_cast<unsigned char>(*text)); ++text)
        n = n > 0x7fffffff / 10 ? 0x7fffffff : std::min(0x7fffffffL, n * 10 + (*text - '0'));
    return n;
}

}  // namespace

// key selects a message in the PBX text table and bound fills its number, such as the limit a
// duration was moved to; typed is passed along as the user entered it.
void cfg_value_refused(const char* key, const std::string& typed, int bound) {
    nv::form_value_refused_now(nv::loc_format(pbx_text_table(), key, bound), typed);
}

namespace {

// out must point to an nv::bound_text, not a character buffer, which is why the text adapters
// ignore the size they are given.
void put_text(void* out, std::string text) { *static_cast<nv::bound_text*>(out) = std::move(text); }

constexpr const char* secret_shown = "****";

}  // namespace

// A code is a secret: a stored one is shown as "****" and a posted "****"
// keeps it.
void cfg_code4_get(cfg_binding_sub* b, void* out, size_t) {
    if (!b || !out)
        return;
    // Starts as zeros and only the first byte is tested: zero there means no code, shown as "-".
    uint8_t code[5] = {};
    cfgp_get_bytes(b->pool, b->module, b->element, b->index, code, sizeof code);
    put_text(out, code[0] ? secret_shown : "-");
}

int cfg_code4_set(cfg_binding_sub* b, const void* value, size_t) {
    const char* text = static_cast<const char*>(value);
    if (!b || !b->pool || !text || std::strcmp(text, secret_shown) == 0)
        return 0;
    // Clearing writes four zero bytes instead of removing the element; cfg_code4_get then shows
    // "-".
    if (!*text || std::strcmp(text, "-") == 0) {
        const uint8_t none[4] = {};
        return cfgp_set_bytes(b->pool, b->module, b->element, b->index, none, sizeof none, 0);
    }
    // Only the leading digits count, so "12ab" is taken as 12.
    const long n = leading_number(text);
    if (n < 0 || n > 9999)  // no code of four digits: the stored one stays
        return 0;
    // Padded to four digits: 7 becomes "0007". A code of 0 becomes the characters "0000", whose
    // first byte is not zero, so it stays distinct from a cleared code.
    char code[8];
    std::snprintf(code, sizeof code, "%04ld", n);
    return cfgp_set_string(b->pool, b->module, b->element, b->index, code, 0);
}

void cfg_duration_get(cfg_binding_sub* b, void* out, size_t) {
    if (!b || !out)
        return;
    int v = 0;
    // Bit 8 of sub selects a byte element instead of a word. Bit 2 only picks the minutes label
    // over the seconds label; the number is not converted.
    if (b->sub & 8) {
        uint8_t byte = 0;
        cfgp_get_byte(b->pool, b->module, b->element, b->index, byte, 0);
        v = byte;
    } else {
        uint16_t word = 0;
        cfgp_get_word(b->pool, b->module, b->element, b->index, word, 0);
        v = word;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%i %s", v, pbx_text((b->sub & 2) ? "text_m_short" : "text_s_short"));
    put_text(out, text);
}

int cfg_duration_set(cfg_binding_sub* b, const void* value, size_t) {
    if (!b || !b->pool || !value)
        return 0;
    const char* text = static_cast<const char*>(value);
    // The whole text is the number (the unit after it or not): "12ab",
    // "1:30" and "-5" are none.
    const long long n = cfg_units_value(text);
    // A negative result stands for text that is no number: it is reported and the stored value
    // stays.
    if (n < 0) {
        cfg_value_refused("text_value_no_units", text);
        return 0;
    }
    // Limited before the narrowing, since 65537 would otherwise wrap to 1 and pass as a small
    // value.
    uint16_t v = n > 0xffff ? 0xffff : static_cast<uint16_t>(n);
    // Out-of-range input is moved to the nearer limit, reported and still stored: with limits 5
    // and 300, a typed 2 stores 5 and a typed 999 stores 300.
    const uint16_t lo = static_cast<uint16_t>(b->param1), hi = static_cast<uint16_t>(b->param2);
    if (v < lo) {
        v = lo;
        cfg_value_refused("text_value_raised", text, lo);
    } else if (v > hi) {
        v = hi;
        cfg_value_refused("text_value_lowered", text, hi);
    }
    // The byte form keeps the low 8 bits only, so param2 has to be at most 255 here.
    if (b->sub & 8)
        return cfgp_set_byte(b->pool, b->module, b->element, b->index, static_cast<uint8_t>(v), 0);
    return cfgp_set_word(b->pool, b->module, b->element, b->index, v, 0);
}

namespace {

// Indexed by sub 0 to 2: bit 7, bits 4 and 5, and bits 0 to 2 of the flag byte. The groups do not
// overlap, so one can be replaced without touching another.
constexpr uint8_t flagtext_masks[3] = {0x80, 0x30, 0x07};
constexpr size_t flagtext_max = 34;

// The flag byte and the text of a flag-text element (0 and "" when it is
// missing or shorter than 2 bytes).
bool flagtext_read(const cfg_binding_sub* b, uint8_t& flags, std::string& text) {
    flags = 0;
    text.clear();
    const cfg_data* e =
        b->pool ? cfgp_find(static_cast<const cfg_pool*>(b->pool), b->index, b->module, b->element) : nullptr;
    if (!e || e->length < 2)
        return false;
    const uint8_t* d = e->data();
    flags = d[0];
    size_t n = 0;
    // The text ends at the first zero byte or at the end of the element, so it need not be
    // terminated. An element 80 31 32 00 gives flags 0x80 and a text of 2 bytes.
    while (1 + n < e->length && d[1 + n])
        ++n;
    text = pbx_text_to_latin1_str(std::string(reinterpret_cast<const char*>(d + 1), n));
    return true;
}

}  // namespace

// sub 0 to 2 give a flag group as an int, 3 gives the text as an extension slot and 4 gives the
// text itself.
void cfg_flagtext_get(cfg_binding_sub* b, void* out, size_t) {
    if (!b || !out)
        return;
    uint8_t flags = 0;
    std::string text;
    const bool present = flagtext_read(b, flags, text);
    if (b->sub >= 0 && b->sub <= 2) {
        // The bits are not shifted down: sub 1 gives 0, 0x10, 0x20 or 0x30, and cfg_flagtext_set
        // expects the same form. For an absent element out is left alone.
        if (present)
            *static_cast<int*>(out) = flags & flagtext_masks[b->sub];
    } else if (b->sub == 3) {
        // Turns the number in the text into a slot. With first 101, count 8 and offset 100, "103"
        // gives 3, while "109" is past the range and gives 0, the value for no slot.
        int count = 0;
        const int first = pbx_info_first_extension(b->pool, &count);
        const long n = leading_number(text.c_str());
        *static_cast<int*>(out) =
            n < first || n >= first + count ? 0 : static_cast<int>(n) - pbx_info_number_offset(b->pool);
    } else if (b->sub == 4) {
        put_text(out, text);
    }
}

int cfg_flagtext_set(cfg_binding_sub* b, const void* value, size_t) {
    if (!b || !b->pool || !value || b->sub < 0 || b->sub > 4)
        return 0;
    uint8_t flags = 0;
    std::string text;
    // Flags and text share one element, so both are read, one is changed and both are written
    // back. An absent element starts from flags 0 and an empty text.
    flagtext_read(b, flags, text);
    // Forces bits 4 and 5 to 0x10 and bits 0 to 2 to 3 and keeps the rest: 0xa4 becomes 0x93. It
    // runs before the posted value is applied, so that value still wins in its own group.
    if (b->param1 == 1)
        flags = static_cast<uint8_t>((flags & ~0x24) | 0x13);
    if (b->sub <= 2) {
        const uint8_t mask = flagtext_masks[b->sub];
        const uint8_t next = static_cast<uint8_t>((flags & ~mask) | (*static_cast<const int*>(value) & mask));
        // The text does not survive a change of the low three bits. From 0x93 a posted 2 gives
        // 0x92 and empties the text; a posted 3 keeps it.
        if (b->sub == 2 && (next & mask) != (flags & mask))
            text.clear();
        flags = next;
    } else if (b->sub == 3) {
        // The inverse of the slot case in cfg_flagtext_get: with offset 100, slot 3 becomes "103"
        // and slot 0 an empty text.
        const int slot = *static_cast<const int*>(value);
        text = slot == 0 ? std::string() : std::to_string(slot + pbx_info_number_offset(b->pool));
    } else {
        text = static_cast<const char*>(value);
    }
    // The limit applies to the text before its conversion to the PBX character set.
    if (text.size() > flagtext_max)
        text.resize(flagtext_max);
    // The flag byte always comes first, so even an empty text writes one byte and the flags are
    // kept.
    std::string bytes(1, static_cast<char>(flags));
    bytes += latin1_to_pbx_text_str(text);
    return cfgp_set_bytes(b->pool, b->module, b->element, b->index, bytes.data(), bytes.size(), 0);
}

// Accepts a four-byte mask only, and only for index 0 of this element in modules 55 up to 55 +
// CFGP_SLOTS - 1; anything else returns 0 and stores nothing.
int cfg_set_lan_isdn_ports(cfg_binding_sub* b, const void* value, size_t size) {
    if (!b || !b->pool || !value || size != 4 || b->element != CFG_LAN_ISDN_PORTS_ELEMENT || b->index != 0 ||
        b->module < 55 || b->module >= 55 + CFGP_SLOTS)
        return 0;
    // Copied instead of read through a cast pointer, so value needs no particular alignment.
    uint32_t mask;
    std::memcpy(&mask, value, sizeof mask);
    uint8_t bytes[5] = {CFG_LAN_ISDN_PORTS_TYPE};
    // One byte per port after the type byte, 1 for a set bit and 2 for a clear one: mask 5 gives 1
    // 2 1 2. Bits above the fourth are ignored.
    for (int i = 0; i < 4; ++i)
        bytes[1 + i] = (mask >> i) & 1 ? 1 : 2;
    // The setter leaves an element changed from outside alone.
    return cfgp_set_bytes(b->pool, b->module, b->element, b->index, bytes, sizeof bytes, 0);
}

namespace {

// The record widened to at least its current length (old bytes kept, new
// bytes zero), without the element's closing zero byte; present tells
// whether the pool holds it.
std::vector<uint8_t> record_copy(const cfg_binding_sub* b, bool* present) {
    const cfg_data* e =
        b->pool ? cfgp_find(static_cast<const cfg_pool*>(b->pool), b->index, b->module, b->element) : nullptr;
    size_t n = static_cast<size_t>(b->param2);
    size_t have = 0;
    if (e) {
        have = e->length;
        // Without this, a rewritten record would carry the old closing zero as data and grow by
        // one byte each time. With param2 6, an element of 9 bytes ending in zero gives a copy of
        // 8.
        if (have > 0 && e->data()[have - 1] == 0)
            --have;  // the zero byte the setters add
        n = std::max(n, have);
    }
    std::vector<uint8_t> bytes(n, 0);
    // The element can be one byte longer than the copy because of the dropped zero, hence the
    // minimum.
    if (e)
        std::memcpy(bytes.data(), e->data(), std::min(n, static_cast<size_t>(e->length)));
    if (present)
        *present = e != nullptr;
    return bytes;
}

// The part must lie wholly within param2 bytes: with param2 10 and width 4, sub may be 0 to 6.
// record_copy returns at least param2 bytes, so the pointer to the part stays in range after this
// check.
bool record_part_fits(const cfg_binding_sub* b) {
    return b->sub >= 0 && b->param1 > 0 && b->param2 > 0 && b->param2 <= 254 && b->sub + b->param1 <= b->param2;
}

// Parts of these widths travel as an int; any other width, 3 included, travels as raw bytes.
bool is_word(int width) { return width == 1 || width == 2 || width == 4; }

}  // namespace

void cfg_record_get(cfg_binding_sub* b, void* out, size_t size) {
    if (!b || !out || !record_part_fits(b))
        return;
    const std::vector<uint8_t> rec = record_copy(b, nullptr);
    const uint8_t* part = rec.data() + b->sub;
    if (is_word(b->param1)) {
        uint32_t v = 0;
        // The lowest byte is stored first, so the loop starts at the highest: 34 12 becomes 0x12,
        // then 0x1234.
        for (int k = b->param1 - 1; k >= 0; --k)
            v = (v << 8) | part[k];
        *static_cast<int*>(out) = static_cast<int>(v);
    } else {
        // A buffer longer than the part ends in zeros; a shorter one gets only the first size
        // bytes.
        std::memset(out, 0, size);
        std::memcpy(out, part, std::min(size, static_cast<size_t>(b->param1)));
    }
}

int cfg_record_set(cfg_binding_sub* b, const void* value, size_t size) {
    if (!b || !b->pool || !value || !record_part_fits(b))
        return 0;
    bool present = false;
    std::vector<uint8_t> rec = record_copy(b, &present);
    uint8_t* part = rec.data() + b->sub;
    std::vector<uint8_t> next(static_cast<size_t>(b->param1), 0);
    if (is_word(b->param1)) {
        // Bits beyond the width are dropped: 300 in a one-byte part is stored as 44.
        uint32_t v = static_cast<uint32_t>(*static_cast<const int*>(value));
        for (int k = 0; k < b->param1; ++k, v >>= 8)
            next[static_cast<size_t>(k)] = static_cast<uint8_t>(v);
    } else {
        // Input shorter than the part leaves its remaining bytes zero.
        std::memcpy(next.data(), value, std::min(size, next.size()));
    }
    // An unchanged part leaves the record as it is, however short it is.
    if (std::equal(next.begin(), next.end(), part))
        return 0;
    // Only this part changes in the copy; the neighbouring fields are written back as they were
    // read.
    std::copy(next.begin(), next.end(), part);
    // The setter widens or creates the record with its zero byte, keeps a
    // record changed from outside and marks only a changed one.
    return cfgp_set_bytes(b->pool, b->module, b->element, b->index, rec.data(), rec.size(), 0);
}

// ---------------------------------------------------------------------------
// Table binding

cfg_line_binding* cfg_line_binding_new(cfg_pool* pool, int row, int entry, int field) {
    cfg_line_binding* b = record_new<cfg_line_binding>();
    if (!b)
        return nullptr;
    b->pool = pool;
    b->row = row;
    b->entry = entry;
    b->field = field;
    return b;
}

const char* cfg_line_binding_name(cfg_line_binding* b) {
    static char name[64];
    // Printed as signed numbers, so a negative row, entry or field stays readable in the name.
    std::snprintf(name, sizeof name, "cfg_wt_%i_%i_%i", b->row, b->entry, b->field);
    return name;
}

// ---------------------------------------------------------------------------
// Navigator-variable binding

cfg_var_binding* cfg_var_binding_new(void* data, nv::navigator* nav, const char* field_name, const char* variable,
                                     int mode) {
    // Made with new, not record_new, and so released with delete: this record must go to
    // cfg_var_binding_free_cb, not to cfg_binding_free_cb.
    auto* b = new (std::nothrow) cfg_var_binding;
    nv::alloc_failed = b ? 0 : 1;
    if (!b)
        return nullptr;
    // data is only kept here; load, store and name work through value alone.
    b->data = data;
    b->value = nv::navigator_value_binding_new(nav, field_name, variable, mode, nv::NAV_SCOPE_NAVIGATOR);
    return b;
}

void cfg_var_binding_set(cfg_var_binding* b, const void* value) {
    // The size is fixed by the navigator interface, so the callbacks in cfg_bind_var ignore the
    // one the widget passes.
    if (b)
        nv::navigator_value_binding_store(b->value, value, nv::BIND_SIZE_VALUE);
}

void cfg_var_binding_get(cfg_var_binding* b, void* out) {
    if (b)
        nv::navigator_value_binding_load(b->value, out, nv::BIND_SIZE_VALUE);
}

const char* cfg_var_binding_name(cfg_var_binding* b) {
    return b ? nv::navigator_value_binding_name(b->value) : nullptr;
}

void cfg_var_binding_free_cb(void* binding) {
    auto* b = static_cast<cfg_var_binding*>(binding);
    if (!b)
        return;
    // The inner binding goes first, because its only pointer here is in the record deleted next.
    nv::navigator_value_binding_free(b->value);
    delete b;
}

nv::widget_binding cfg_bind_var(void* data, nv::navigator* nav, const char* field_name, const char* variable,
                                int mode) {
    nv::widget_binding w;
    cfg_var_binding* b = cfg_var_binding_new(data, nav, field_name, variable, mode);
    // As with cfg_bind, a failed allocation gives a widget binding with no callbacks set.
    if (!b)
        return w;
    w.free_fn = cfg_var_binding_free_cb;
    w.store = [](void* user, const void* value, int) {
        cfg_var_binding_set(static_cast<cfg_var_binding*>(user), value);
    };
    w.load = [](void* user, void* out, int) { cfg_var_binding_get(static_cast<cfg_var_binding*>(user), out); };
    w.name = [](void* user) { return cfg_var_binding_name(static_cast<cfg_var_binding*>(user)); };
    w.user = b;
    return w;
}
