// Pool format conversion. Each format change is one step; a pool is taken
// through every change between its version and the target in order.
//
// Extension numbers: 255 means "none" everywhere and is never shifted;
// shifted values stay inside 1..254 and indexes stay inside their tables.
#include "server/pbxmodel/pbx_convert.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_page_services.h"
#include "server/pbxmodel/pbx_records.h"
#include "server/pbxmodel/pbx_text.h"
#include "server/pbxmodel/pbx_texts.h"

namespace {

struct number_row {
    uint8_t module, element;
    uint32_t count;  // indexes 0..count-1; 0 stands for the single index 0
};

// Elements whose first byte holds an extension number.
constexpr number_row extension_number_elements[] = {
    {0, 5, 0},     {0, 6, 0},     {0, 20, 1},   {5, 11, 64},  {5, 12, 64},  {5, 13, 64},   {5, 14, 64},   {5, 15, 64},
    {5, 16, 64},   {5, 17, 64},   {5, 18, 64},  {5, 19, 64},  {5, 20, 64},  {5, 21, 64},   {5, 22, 64},   {5, 23, 64},
    {5, 24, 64},   {5, 25, 64},   {9, 1, 82},   {10, 0, 116}, {10, 1, 116}, {10, 10, 116}, {22, 3, 100},  {22, 4, 100},
    {22, 5, 100},  {22, 6, 100},  {22, 7, 100}, {22, 8, 100}, {22, 9, 100}, {22, 11, 100}, {22, 12, 100}, {22, 13, 100},
    {22, 14, 100}, {22, 15, 100}, {13, 0, 34},  {28, 0, 20},  {67, 0, 2},
};
static_assert(sizeof extension_number_elements / sizeof extension_number_elements[0] == 37);

// Modules with one record per extension (elements 0..29), 100 records each.
constexpr uint8_t extension_record_modules[] = {15, 11, 16, 50};
constexpr int EXTENSION_RECORDS = 100;
constexpr int RECORD_ELEMENTS = 30;
constexpr uint8_t NONE = 255;

// The format changes: a pool of version <= last_old crosses the change on
// its way to a target >= first_new, and cannot be taken back below it.
struct format_change {
    int last_old, first_new;
};
constexpr format_change changes[] = {{43, 44}, {44, 45}, {47, 48}, {48, 49}, {54, 55},
                                     {59, 61}, {61, 62}, {66, 67}, {69, 70}};

uint32_t bound(const number_row& r) { return r.count ? r.count : 1; }

void mark(cfg_data* e) {
    if (e)
        e->flags = static_cast<uint8_t>((e->flags | CFG_CHANGED) & ~CFG_OUTSIDE);
}

// Sets the first byte of an existing element in place.
template <class F>
void map_first_bytes(cfg_pool* pool, F f) {
    for (const number_row& r : extension_number_elements) {
        for (uint32_t i = 0; i < bound(r); ++i) {
            cfg_data* e = cfgp_find(pool, static_cast<int>(i), r.module, r.element);
            if (!e || !e->length)
                continue;
            uint8_t& b = e->data()[0];
            const uint8_t v = f(b);
            if (v != b) {
                b = v;
                mark(e);
            }
        }
    }
}

// 128-bit sets: member j is bit j % 8 of byte 15 - j / 8.
bool set_has(const uint8_t* s, int j) { return s[15 - j / 8] & (1 << (j % 8)); }
void set_add(uint8_t* s, int j) { s[15 - j / 8] = static_cast<uint8_t>(s[15 - j / 8] | 1 << (j % 8)); }

void replace_data(cfg_pool* pool, cfg_data* e, const uint8_t* data, int n) {
    cfgp_element_set_data(pool, e, data, n, 0);
    mark(e);
}

void copy_record(cfg_pool* pool, int module, int element, int from, int to) {
    const cfg_data* src = cfgp_find(pool, from, module, element);
    if (!src)
        return;
    cfg_data* e = cfgp_element_new(pool, to, module, element, src->length, src->data(), 0);
    if (!e)
        return;
    if (src->extra_length)
        cfgp_element_set_extra(pool, e, src->extra, src->extra_length);
    mark(e);
    cfgp_put_element(pool, e);
}

// 1. Old numbering with a decade offset: the offset moves into the numbers.
void step_decade(cfg_pool* pool) {
    const int d = pbx_pool_byte(pool, 0, 0, 0);
    if (!d)
        return;
    cfgp_set_byte(pool, 0, 0, 0, 0, 0);
    map_first_bytes(pool, [d](uint8_t b) -> uint8_t {
        if (!b || b == NONE || b + d >= NONE)
            return b;
        return static_cast<uint8_t>(b + d);
    });
    for (int i = 0; i < 20; ++i) {
        cfg_data* e = cfgp_find(pool, i, 28, 1);
        if (!e || e->length < 16)
            continue;
        uint8_t out[16] = {};
        for (int j = 0; j + d < 128; ++j)
            if (set_has(e->data(), j))
                set_add(out, j + d);
        replace_data(pool, e, out, 16);
    }
    // From 100 down to 10 only: the slots below 10 keep their records, also
    // with an offset below 10 (which would otherwise copy slot 2 onto 7).
    for (uint8_t m : extension_record_modules)
        for (int n = 100; n >= 10 && n - d >= 0; --n)
            for (int el = 0; el < RECORD_ELEMENTS; ++el)
                if (cfgp_find(pool, n, m, el) && cfgp_find(pool, n - d, m, el))
                    copy_record(pool, m, el, n - d, n);
}

// 2. Group member sets become lists of up to ten numbers.
void step_group_lists(cfg_pool* pool) {
    for (int i = 0; i < 20; ++i) {
        const cfg_data* e = cfgp_find(pool, i, 28, 1);
        if (!e || e->length < 16)
            continue;
        uint8_t list[11] = {};
        int n = 0;
        for (int j = 0; j < 128 && n < 10; ++j)
            if (set_has(e->data(), j))
                list[n++] = static_cast<uint8_t>(0x80 | ((j + 11) % 128));
        cfgp_set_bytes(pool, 28, 4, i, list, 11, 0);
        cfgp_remove_element(pool, i, 28, 1);
    }
}

void set_word_at(uint8_t* d, int at, uint16_t v) {
    d[at] = static_cast<uint8_t>(v);
    d[at + 1] = static_cast<uint8_t>(v >> 8);
}

void set_number_field(uint8_t* d, const std::string& text) {
    std::memset(d + 6, 0, 24);
    std::memcpy(d + 6, text.data(), std::min<size_t>(text.size(), 23));
}

// The text of an element from its second byte on (the first is a mode byte).
std::string text_after_mode(const cfg_data* e) {
    const char* text = reinterpret_cast<const char*>(e->data() + 1);
    return std::string(text, strnlen(text, e->length - 1u));
}

// Type word of a diversion record: the kind bits, 0x8000 when bit 7 of the
// old mode byte is set, and the condition (1 bit 0, 2 bit 2, 3 bit 1).
uint16_t diversion_type(uint16_t kind, uint8_t mode, int condition) {
    uint16_t type = static_cast<uint16_t>(mode & 0x80 ? kind | 0x8000 : kind);
    switch (condition) {
    case 1: type |= 1; break;
    case 2: type |= 4; break;
    case 3: type |= 2; break;
    }
    return type;
}

// Calls convert for every phone key (40, key, port) and for every keybox key
// (48, key, box) of the first `keyboxes` keyboxes.
void convert_keys(cfg_pool* pool, int keyboxes, void (*convert)(cfg_pool*, int, int, int)) {
    for (int k = 0; k < 20; ++k)
        for (int p = 0; p < 116; ++p)
            convert(pool, 40, k, p);
    for (int k = 0; k < 30; ++k)
        for (int b = 0; b < keyboxes; ++b)
            convert(pool, 48, k, b);
}

// 4. The new numbering: first extension 0, number plan in module 15.
void step_numbering(cfg_pool* pool) {
    int count = 0;
    const int first = pbx_info_first_extension(pool, &count);
    // 4.1 records move up by one index, staying inside the table.
    for (uint8_t m : extension_record_modules)
        for (int n = EXTENSION_RECORDS - 2; n >= 0; --n)
            for (int el = 0; el < RECORD_ELEMENTS; ++el)
                if (!(m == 50 && el == 3))
                    copy_record(pool, m, el, n, n + 1);
    // 4.2, 4.3 name of slot 0 and the number plan.
    cfgp_set_string(pool, 15, 0, 0, pbx_text("cfg_default_no"), 0);
    cfgp_set_string(pool, 15, 1, 0, "", 0);
    for (int k = 1; k <= count + first - 1 && k < 125; ++k) {
        char text[12];
        std::snprintf(text, sizeof text, "%i", k + 10);
        cfgp_set_string(pool, 15, 1, k, text, 0);
    }
    // 4.4 follows the keys (below).
    // 4.5 group lists.
    for (int i = 0; i < 20; ++i) {
        cfg_data* e = cfgp_find(pool, i, 28, 4);
        if (!e)
            continue;
        uint8_t list[11] = {};
        std::memcpy(list, e->data(), std::min<int>(e->length, 11));
        for (uint8_t& b : list)
            if ((b & 0x7F) >= 10)
                b = static_cast<uint8_t>((b & 0x80) | ((b & 0x7F) - 10));
        replace_data(pool, e, list, 11);
    }
    // 4.6 extension diversions. A source that is dropped leaves no record.
    for (int d = 0; d <= 88; ++d) {
        const cfg_data* e = cfgp_find(pool, d, 50, 3);
        if (!e || e->length < 2 || !e->data()[1])
            continue;
        const uint8_t o = e->data()[0];
        const int how = o & 7;
        if (how != 1 && how != 3) {
            cfgp_remove_element(pool, d, 50, 3);
            continue;
        }
        const std::string target = text_after_mode(e);
        cfg_data* r = pbx_info_get_diversion(pool, d + 1);
        if (r) {
            uint8_t* rd = r->data();
            set_word_at(rd, 2, diversion_type(0x0800, o, (o & 0x30) >> 4));
            if (how == 3)
                rd[3] |= 1;
            set_number_field(rd, target);
            mark(r);
        }
        cfgp_remove_element(pool, d, 50, 3);
    }
    // 4.7 ISDN diversions: each one claims a record of its own.
    for (int k = 0; k < 10; ++k) {
        const cfg_data* e = cfgp_find(pool, k, 52, 0);
        if (!e || e->length < 2 || !e->data()[1])
            continue;
        const uint8_t o = e->data()[0];
        const int b = pbx_pool_byte(pool, 52, 1, k);
        const bool has_b = cfgp_find(pool, k, 52, 1) != nullptr;
        const std::string text = text_after_mode(e);
        if (cfg_data* r = pbx_info_claim_diversion(pool, NONE, nullptr)) {
            uint8_t* rd = r->data();
            set_word_at(rd, 2, diversion_type(0x0400, o, o & 3));
            if (has_b && b != NONE)
                rd[1] = static_cast<uint8_t>(b);
            set_number_field(rd, text);
            rd[3] |= 1;
            mark(r);
        }
        cfgp_remove_element(pool, k, 52, 0);
        cfgp_remove_element(pool, k, 52, 1);
    }
    // 4.8 timers.
    for (int m = 0, n = pbx_count(pool, "#tmr"); m < n; ++m) {
        cfg_data* e = cfgp_ensure_record_47(pool, 42, 0, m);
        if (!e || e->length < 47)
            continue;
        uint8_t* d = e->data();
        const int kind = d[26];
        if (kind != 3 && kind != 7 && kind != 9 && kind != 10 && kind != 11)
            continue;
        uint8_t joined[16] = {}, out[16] = {};
        pbx_bits_join(d + 27, 8, d + 39, 8, joined, 16);
        for (int member = 0; member <= 126; ++member) {
            if (!(joined[member / 8] & (1 << (member % 8))))
                continue;
            int to = member + 1;
            if (kind == 3) {
                int index = -1;
                if (!pbx_info_find_diversion(pool, member + 1, &index) || index < 0 || index > 127)
                    continue;
                to = index;
            }
            out[to / 8] = static_cast<uint8_t>(out[to / 8] | 1 << (to % 8));
        }
        pbx_bits_split(d + 27, 8, d + 39, 8, out, 16);
        mark(e);
    }
    // 4.9 per-port extension lists.
    for (int l = 0; l < 116; ++l) {
        cfg_data* e = cfgp_find(pool, l, 41, 16);
        if (!e)
            continue;
        uint8_t list[16] = {};
        std::memcpy(list, e->data(), std::min<int>(e->length, 16));
        for (uint8_t& b : list)
            b = b == 0 ? NONE : (b != NONE && b >= 10 ? static_cast<uint8_t>(b - 10) : b);
        replace_data(pool, e, list, 16);
    }
    // 4.10 .. 4.12
    for (int i = 0; i <= 81; ++i)
        cfgp_set_byte(pool, 12, 0, i, 0, 0);
    convert_keys(pool, 8, pbx_convert_key_48);
    // 4.4 numbers lose the offset of 10.  This runs after the keys: a
    // keybox key's owner is found through the port's extension number, which
    // has to be in the numbering of the PBX information (the old one) then.
    map_first_bytes(pool, [](uint8_t b) -> uint8_t { return b >= 10 && b != NONE ? static_cast<uint8_t>(b - 10) : b; });
    for (int f = 0; f < count; ++f) {
        if (pbx_pool_byte(pool, 11, 1, f) == 3) {
            cfgp_set_byte(pool, 11, 1, f, 2, 0);
            cfgp_set_byte(pool, 11, 3, f, 1, 0);
        }
    }
}

// 11. The phone book moves into its split form.
void step_phonebook(cfg_pool* pool) {
    if (!pbx_info_get(pool))
        pbx_set_features(pool);
    pbx_info_block* info = pbx_info_edit(pool);
    if (!info)
        return;
    const uint8_t layout[5] = {31, 0, 32, 0, 1};
    std::memcpy(info->phonebook_layout, layout, 5);
    const auto* store = pbx_page_service(&pbx_page_services::phonebook_store, "pbx_pool_convert", "phonebook_store");
    if (!store)
        return;
    for (int i = 0, n = pbx_count(pool, "#pb"); i < n && i < PBX_PHONEBOOK_ENTRIES; ++i) {
        std::string name, number;
        cfgp_get_string(pool, 30, 0, i, name);
        cfgp_get_string(pool, 30, 1, i, number);
        (*store)(pool, i, name, number, 16, 1);
    }
}

bool crosses(int v, int target, const format_change& c) { return v <= c.last_old && target >= c.first_new; }

// The key element (module, key, index) when it holds a parameter byte, with
// the key-function row of its function for the key's owner; else null.
cfg_data* key_and_row(cfg_pool* pool, int module, int key, int index, pbx_key_row& row) {
    cfg_data* e = cfgp_find(pool, index, module, key);
    if (!e || e->length < 2)
        return nullptr;
    const auto* key_row = pbx_page_service(&pbx_page_services::key_row, "pbx_convert_key", "key_row");
    if (!key_row)
        return nullptr;
    row = (*key_row)(pool, e->data()[0], module, index);
    return e;
}

}  // namespace

void pbx_convert_key_48(cfg_pool* pool, int module, int key, int index) {
    pbx_key_row desc;
    cfg_data* e = key_and_row(pool, module, key, index, desc);
    if (!e)
        return;
    uint8_t* d = e->data();
    switch (desc.code) {
    case 17:
        if (d[1] != PBX_REFERENCE_NONE) {
            int found = -1;
            if (pbx_info_find_diversion(pool, d[1] - 10, &found) && found >= 0) {
                d[1] = static_cast<uint8_t>(found);
                mark(e);
            }
        }
        return;
    case 29:
        d[0] = 17;
        d[1] = PBX_REFERENCE_NONE;
        break;
    case 72: d[0] = 69; break;
    }
    switch (desc.kind) {
    case 2:
    case 16:
    case 17:
    case 18:
    case 19:
    case 22:
        if (d[1] == 0)
            d[1] = PBX_REFERENCE_NONE;
        else if (d[1] != PBX_REFERENCE_NONE && d[1] >= 10)
            d[1] = static_cast<uint8_t>(d[1] - 10);
        break;
    }
    mark(e);
}

void pbx_convert_key_55(cfg_pool* pool, int module, int key, int index) {
    pbx_key_row desc;
    cfg_data* e = key_and_row(pool, module, key, index, desc);
    if (!e)
        return;
    uint8_t* d = e->data();
    switch (desc.code) {
    case 10:
        if (d[1] < 16) {
            d[1] = 3;
            mark(e);
        }
        break;
    case 54:
        d[1] = 2;
        mark(e);
        break;
    case 65: {
        const uint8_t t = d[1];
        d[0] = 0;
        mark(e);
        const uint8_t version = pool->version;
        pool->version = 55;
        const auto* assign = pbx_page_service(&pbx_page_services::key_assign, "pbx_convert_key_55", "key_assign");
        cfg_data* fresh = assign ? (*assign)(pool, 65, module, key, index) : nullptr;
        pool->version = version;
        if (fresh && fresh->length >= 4) {
            fresh->data()[2] = t;
            fresh->data()[3] = 15;
            mark(fresh);
        }
        break;
    }
    }
}

int pbx_pool_convert(cfg_pool* pool, int target) {
    if (!pool)
        return 0;
    const int v = pool->version;
    // A downgrade across a format change cannot be done.
    for (const format_change& c : changes)
        if (v >= c.first_new && target <= c.last_old)
            return 0;
    // The keys and the phone book are converted through the configuration
    // pages' services; without them nothing is converted at all, rather
    // than leaving a pool half in the old format.
    const pbx_page_services* pages = pbx_page_services_get();
    const bool keys = crosses(v, target, changes[2]) || crosses(v, target, changes[4]);
    if (keys && !(pages && pages->key_row && pages->key_assign)) {
        pbx_page_service_missing("pbx_pool_convert", "key_row/key_assign");
        return 0;
    }
    if (crosses(v, target, changes[8]) && !(pages && pages->phonebook_store)) {
        pbx_page_service_missing("pbx_pool_convert", "phonebook_store");
        return 0;
    }
    if (crosses(v, target, changes[0]))
        step_decade(pool);
    if (crosses(v, target, changes[1]))
        step_group_lists(pool);
    if (crosses(v, target, changes[2]))
        step_numbering(pool);
    if (v == 48 && target >= 49)
        for (int i = 0; i <= 81; ++i)
            cfgp_set_byte(pool, 12, 10, i, static_cast<uint8_t>(pbx_pool_byte(pool, 0, 23, 0)), 0);
    if (crosses(v, target, changes[3]))
        for (int i = 0; i < 100; ++i)
            if (cfgp_find(pool, i, 22, 18) && pbx_pool_byte(pool, 22, 18, i) == 0) {
                cfgp_set_byte(pool, 22, 18, i, 9, 0);
                cfgp_set_word(pool, 22, 23, i, 3, 0);
            }
    if (crosses(v, target, changes[4]))
        convert_keys(pool, pbx_count(pool, "#keybox"), pbx_convert_key_55);
    if (crosses(v, target, changes[5]))
        for (int i = 0; i < 125; ++i)
            cfgp_set_word(pool, 11, 7, i, 0xFFFF, 0);
    if (crosses(v, target, changes[6]))
        for (int e = 1; e <= 5; ++e)
            if (cfgp_find(pool, 0, 68, e))
                cfgp_set_word(pool, 68, e, 0, static_cast<uint16_t>(pbx_pool_byte(pool, 68, e, 0) * 60), 0);
    if (crosses(v, target, changes[7])) {
        for (int i = 0; i < 125; ++i)
            cfgp_set_dword(pool, 50, 8, i, 0xFFFFFFFF, 0);
        for (int j = 0, n = pbx_count(pool, "#door_relay"); j < n; ++j) {
            uint16_t w = 0;
            uint8_t b = 0;
            if (!cfgp_get_word(pool, 22, 0, j, w, 0))
                continue;
            cfgp_get_byte(pool, 22, 1, j, b, 0);
            if ((w >> 8) == 44 && (w & 0xF0) == 0x20 && b <= 1)
                cfgp_set_word(pool, 22, 0, j, static_cast<uint16_t>((w & 0x1F) | 0x10 | (w & 0xFF00)), 0);
        }
    }
    if (crosses(v, target, changes[8]))
        step_phonebook(pool);
    if (target != v)
        cfgp_remove_element(pool, 0, 19, 0);
    return 1;
}
