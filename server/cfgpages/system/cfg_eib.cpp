/*
 * Edits the EIB bus settings held in a configuration pool and builds four web pages for them:
 * addresses and times, bus objects, scenes and actors. Each widget is bound to one field by a sub
 * number; the cell setters copy the whole record, change that field and store the record only if
 * its bytes differ, while the getters decode the same layout. Scenes with the eib_v2 feature hold
 * lists of references into a shared table of records, and they and the actors are shown through
 * table models that call these same setters and getters. The models live in the navigator between
 * requests, so the click handlers can find them again by key. Many editors depend on a stored type
 * or function, so that word has to be stored before the page is built or a value is parsed.
 */
#include "server/cfgpages/system/cfg_eib.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "server/cfgpages/cfg_page_body.h"
#include "server/cfgpages/cfg_page_frame.h"
#include "server/cfgpages/option_lists.h"
#include "server/cfgpages/telephony/cfg_keyed_list.h"
#include "server/core/lang_file.h"
#include "server/core/settings.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_hw_access.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_port_modes.h"
#include "server/pbxmodel/pbx_texts.h"
#include "server/webui/button.h"
#include "server/webui/grid.h"
#include "server/webui/item_model.h"
#include "server/webui/vtable.h"
#include "server/webui/web_form.h"

using namespace nv;

namespace {

// A scene's reference list is 16 words, so 32 bytes, and ends early at the first NO_REF.
// References from SCENE_RECORDS up are not valid and end the list as well.
constexpr int SCENE_REFS = 16;
constexpr uint16_t NO_REF = 0xFFFF;
constexpr int SCENE_RECORDS = 256;
// Function codes as stored in the first word of a scene record. 0 means the record has no
// function, and that is also how a free record looks.
constexpr int FUNC_SWITCH = 10, FUNC_DIM = 60;

// Three numbers separated by the separator, with nothing after them.
bool three(const char* text, char sep, int& a, int& b, int& c) {
    // With '/' the format becomes "%d/%d/%d%n". sscanf does not count %n in its result, so a full
    // match still returns 3, and used stays 0 unless the scan got past the third number.
    char format[16];
    std::snprintf(format, sizeof format, "%%d%c%%d%c%%d%%n", sep, sep);
    int used = 0;
    return std::sscanf(text, format, &a, &b, &c, &used) == 3 && used > 0;
}

// The eib_v2 feature decides the size of a bus object record, where scene objects are stored and
// which dimming values are offered.
bool v2(const cfg_pool* pool) { return pbx_feature(pool, "eib_v2") != 0; }

// The copy has exactly n bytes whatever is stored: a shorter element is filled up with zeros, a
// longer one is cut and a missing one reads as all zeros. Callers can therefore use fixed offsets,
// but cannot tell from the copy whether the element exists.
std::vector<uint8_t> element_copy(const cfg_pool* pool, int module, int element, int index, size_t n) {
    std::vector<uint8_t> bytes(n, 0);
    if (const cfg_data* e = cfgp_find(pool, index, module, element))
        std::memcpy(bytes.data(), e->data(), std::min(n, static_cast<size_t>(e->length)));
    return bytes;
}

// Stores the record when its bytes differ (the setter keeps an element
// changed from outside and marks only a changed one).
int store_record(cfg_pool* pool, int module, int element, int index, const std::vector<uint8_t>& next) {
    // Only the first next.size() bytes are compared, so a stored element that is longer but starts
    // with the same bytes counts as unchanged.
    const cfg_data* e = cfgp_find(pool, index, module, element);
    if (e && static_cast<size_t>(e->length) >= next.size() && std::memcmp(e->data(), next.data(), next.size()) == 0)
        return 0;
    // A missing element already reads as zeros, so storing zeros would create it without changing
    // any value. 0 is returned for this case as for unchanged bytes; otherwise the result is the
    // setter's.
    if (!e && std::all_of(next.begin(), next.end(), [](uint8_t b) { return b == 0; }))
        return 0;
    return cfgp_set_bytes(pool, module, element, index, next.data(), next.size(), 0);
}

// Words are stored low byte first: the bytes 0x34 0x12 read as 0x1234. A word that does not fit
// wholly into the record reads as 0.
int word_at(const std::vector<uint8_t>& r, size_t at) { return at + 1 < r.size() ? r[at] | r[at + 1] << 8 : 0; }
// Stores the low 16 bits of v, low byte first. A word that would cross the end of the record is
// dropped without a sign to the caller, so the record must be made large enough beforehand.
void put_word(std::vector<uint8_t>& r, size_t at, int v) {
    if (at + 1 < r.size()) {
        r[at] = static_cast<uint8_t>(v);
        r[at + 1] = static_cast<uint8_t>(v >> 8);
    }
}

// The text ends at its first zero byte, after n bytes or at the end of the record, whichever comes
// first. A field filled to its last byte therefore needs no terminator to be read.
std::string record_text(const std::vector<uint8_t>& r, size_t at, size_t n) {
    std::string raw;
    for (size_t i = at; i < at + n && i < r.size() && r[i]; ++i)
        raw += static_cast<char>(r[i]);
    return pbx_text_to_latin1_str(raw);
}

// Needs at + n to lie within the record, as the fill and the copy do not check it. n includes the
// closing zero, so a field of 25 bytes keeps at most 24 bytes of text.
void put_text(std::vector<uint8_t>& r, size_t at, size_t n, const char* latin1) {
    // The text is cut before the conversion and again after it, because the converted text may
    // have a different length and must still leave room for the zero.
    std::string text = latin1_to_pbx_text_str(std::string(latin1).substr(0, n - 1));
    if (text.size() > n - 1)
        text.resize(n - 1);
    // The whole field is cleared first, so that a shorter name leaves nothing of a longer old one
    // behind it.
    std::fill(r.begin() + static_cast<long>(at), r.begin() + static_cast<long>(at + n), 0);
    std::memcpy(r.data() + at, text.data(), text.size());
}

// The getters receive an untyped pointer. For a text field it has to point to a bound_text; with
// an int behind it this assignment would overwrite foreign memory.
void set_out_text(void* out, const std::string& text) { *static_cast<bound_text*>(out) = text; }

// Bytes 0 to 36 are the same in both layouts: type at 0, location at 2, name at 4 to 28, three
// addresses at 29, 31 and 33 and the feedback address at 35. The larger record adds byte 37, whose
// lowest bit is the relay flag.
size_t object_size(const cfg_pool* pool) { return v2(pool) ? 39 : 37; }

}  // namespace

// Packs main, middle and sub group as 4, 3 and 8 bits: "1/2/3" gives 1 << 11 | 2 << 8 | 3 = 2563.
// 0 stands for no address and is returned for null, empty or unreadable text, for a leading '-'
// and also for "0/0/0".
uint16_t eib_group_addr_parse(const char* text) {
    if (!text || !*text || *text == '-')
        return 0;
    int a = 0, b = 0, c = 0;
    // The failed try with '/' may already have filled a: "1.2.3" leaves 1 in it. The second try
    // writes all three again, and if it fails too none of them is used.
    if (!three(text, '/', a, b, c) && !three(text, '.', a, b, c))
        return 0;
    if (a < 0 || b < 0 || c < 0)
        return 0;
    // Parts above their range are lowered to the largest value rather than refused: "20/9/300"
    // becomes 15/7/255, which is 0x7FFF. Without this a large part would run into the bits of its
    // neighbour.
    return static_cast<uint16_t>(std::min(a, 15) << 11 | std::min(b, 7) << 8 | std::min(c, 255));
}

// Packs 4, 4 and 8 bits, so "1.2.3" gives 0x1203 and the largest address, 15.15.255, fills all 16
// bits. "-" needs no case of its own: it does not scan as three numbers and gives 0.
uint16_t eib_phys_addr_parse(const char* text) {
    int a = 0, b = 0, c = 0;
    if (!text || !three(text, '.', a, b, c) || a < 0 || b < 0 || c < 0)
        return 0;
    return static_cast<uint16_t>(std::min(a, 15) << 12 | std::min(b, 15) << 8 | std::min(c, 255));
}

// Turns 2563 back into "1/2/3" and, when the pool has a bus object for the address, appends its
// name in brackets. Without a pool only the numbers are returned.
std::string eib_group_addr_text(const cfg_pool* pool, uint16_t address) {
    if (!address)
        return "-";
    char text[96];
    // The shifts bind tighter than the masks, so each part is moved down first and then cut to its
    // width. The top bit of the word is not part of a group address and is not shown.
    std::snprintf(text, sizeof text, "%i/%i/%i", address >> 11 & 15, address >> 8 & 7, address & 255);
    std::string out = text;
    if (const uint8_t* name = pool ? pbx_info_find_eib_object(pool, address) : nullptr) {
        std::string raw;
        // The name is a fixed field of 25 bytes that may lack a closing zero, so the loop is
        // bounded by the size as well as by the zero.
        for (int i = 0; i < 25 && name[i]; ++i)
            raw += static_cast<char>(name[i]);
        out += " (" + pbx_text_to_latin1_str(raw) + ")";
    }
    return out;
}

// The inverse of the parser: 0x1203 gives "1.2.3". Address 0 is shown as "-", so 0.0.0 cannot be
// told from no address.
std::string eib_phys_addr_text(uint16_t address) {
    if (!address)
        return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%i.%i.%i", address >> 12 & 15, address >> 8 & 15, address & 255);
    return text;
}

// Sets an address that is a single word in an element of its own, not part of a record. Sub 1
// takes a physical address, every other sub a group address; the value is the text as typed.
int eib_addr_cell_set(cfg_binding_sub* b, const void* value, size_t) {
    if (!b || !b->pool || !value)
        return 0;
    const char* text = static_cast<const char*>(value);
    const uint16_t v = b->sub == 1 ? eib_phys_addr_parse(text) : eib_group_addr_parse(text);
    uint16_t old = 0;
    const int present = cfgp_get_word(b->pool, b->module, b->element, b->index, old, 0);
    // An equal word is not written again. When the element is missing, old is still 0, so a
    // cleared address creates nothing, while a new address goes on to the setter.
    if (old == v && (present || v == 0))
        return 0;
    return cfgp_set_word(b->pool, b->module, b->element, b->index, v, 0);
}

void eib_addr_cell_get(cfg_binding_sub* b, void* out, size_t) {
    if (!b || !out)
        return;
    // v starts at 0, so that an address with no stored element is shown as "-".
    uint16_t v = 0;
    cfgp_get_word(b->pool, b->module, b->element, b->index, v, 0);
    set_out_text(out, b->sub == 1 ? eib_phys_addr_text(v) : eib_group_addr_text(b->pool, v));
}

// ---------------------------------------------------------------------------
// Bus objects

namespace {

// Byte offset of an address sub (5..7 the slot in param1, 4 the feedback).
int address_offset(const cfg_binding_sub* b) {
    // The feedback address follows the three slots: 29 + 2 * 3 = 35.
    if (b->sub == 4)
        return 35;
    // The slot comes from param1 and not from the sub, so both have to be given: param1 2 selects
    // offset 33. The sub by itself only says that the field is one of the slots.
    if (b->sub >= 5 && b->sub <= 7 && b->param1 >= 0 && b->param1 <= 2)
        return 29 + 2 * b->param1;
    return -1;
}

}  // namespace

// Changes one field of a bus object. What value points to depends on the sub: text for the name
// (1) and the addresses (4 to 7), an int for the type (2), the location (3) and the relay flag
// (20). A binding with the wrong pairing would misread memory.
int eib_object_cell_set(cfg_binding_sub* b, const void* value, size_t) {
    if (!b || !b->pool || !value)
        return 0;
    // The whole record is copied and written back, so the fields that this sub does not name keep
    // their stored values.
    std::vector<uint8_t> r = element_copy(b->pool, b->module, b->element, b->index, object_size(b->pool));
    switch (b->sub) {
    case 1: put_text(r, 4, 25, static_cast<const char*>(value)); break;
    case 2: put_word(r, 0, *static_cast<const int*>(value)); break;
    case 3: put_word(r, 2, *static_cast<const int*>(value)); break;
    case 20:
        // The short layout has no byte 37. The flag is then ignored instead of writing past the
        // end of the record.
        if (r.size() < 38)
            return 0;
        // Only bit 0 is the flag; the other bits are carried over, so 0x06 with the flag set
        // becomes 0x07.
        r[37] = static_cast<uint8_t>((r[37] & ~1) | (*static_cast<const int*>(value) ? 1 : 0));
        break;
    default: {
        const int at = address_offset(b);
        // An unknown sub, or a slot outside 0 to 2, stores nothing.
        if (at < 0)
            return 0;
        put_word(r, static_cast<size_t>(at), eib_group_addr_parse(static_cast<const char*>(value)));
        break;
    }
    }
    return store_record(b->pool, b->module, b->element, b->index, r);
}

// Reads the fields with the same subs and offsets as the setter, and out must have the type that
// goes with the sub. For an unknown sub out is left as it was, so the caller should start it with
// a usable value.
void eib_object_cell_get(cfg_binding_sub* b, void* out, size_t) {
    if (!b || !out)
        return;
    const std::vector<uint8_t> r = element_copy(b->pool, b->module, b->element, b->index, object_size(b->pool));
    switch (b->sub) {
    case 1: set_out_text(out, record_text(r, 4, 25)); return;
    case 2: *static_cast<int*>(out) = word_at(r, 0); return;
    case 3: *static_cast<int*>(out) = word_at(r, 2); return;
    // Without the eib_v2 layout there is no byte for the flag, and it reads as off.
    case 20: *static_cast<int*>(out) = r.size() > 37 ? r[37] & 1 : 0; return;
    default: {
        const int at = address_offset(b);
        if (at >= 0)
            set_out_text(out, eib_group_addr_text(b->pool, static_cast<uint16_t>(word_at(r, static_cast<size_t>(at)))));
        return;
    }
    }
}

// Lists the address slots an object type uses, in the order they are shown, with the number of the
// label for each. Only the first n entries of both arrays are filled, n being the result; type 0
// and unknown types give 0.
int eib_object_slots(int type, int slots[3], int labels[3]) {
    struct row {
        int type, slot, label;
    };
    // Type 2 has three rows and gives slots 0, 2, 1 with labels 0, 5, 1, so the display order
    // differs from the order in the record. The row with type -1 ends the table. A type must not
    // get more than three rows, as the arrays hold no more.
    static const row table[] = {{1, 0, 0}, {2, 0, 0}, {2, 2, 5}, {2, 1, 1}, {3, 0, 2},
                                {3, 1, 3}, {4, 0, 2}, {4, 1, 4}, {5, 0, 6}, {-1, 0, 0}};
    int n = 0;
    for (const row* r = table; r->type != -1; ++r)
        if (r->type == type && n < 3) {
            slots[n] = r->slot;
            labels[n] = r->label;
            ++n;
        }
    return n;
}

// ---------------------------------------------------------------------------
// Scene objects

int eib_scene_object_cell_set(cfg_binding_sub* b, const void* value, size_t) {
    if (!b || !b->pool || !value)
        return 0;
    // A scene record has 6 bytes: the function at 0, the value at 2 and the group address at 4. A
    // missing record is treated as one without a function.
    std::vector<uint8_t> r = element_copy(b->pool, b->module, b->element, b->index, 6);
    // The value below is parsed by the function already stored. When function and value change
    // together, the function has to be stored first, or the new value is read by the old rules.
    const int function = word_at(r, 0);
    switch (b->sub) {
    // Only the function word changes; the value and the address stay in the record and are shown
    // by the rules of the new function.
    case 10: put_word(r, 0, *static_cast<const int*>(value)); break;
    case 11: put_word(r, 4, eib_group_addr_parse(static_cast<const char*>(value))); break;
    case 12: {
        // For switching, exactly the text for "on" gives 1 and any other text gives 0. For dimming
        // atoi stops at the percent sign, so "80%" gives 80, and the number is held to 0 to 100,
        // or to 255 when param1 is 1: "300" then gives 100 or 255. Other functions take the number
        // as typed.
        const char* text = static_cast<const char*>(value);
        int v = 0;
        if (function == FUNC_SWITCH)
            v = std::strcmp(text, pbx_text("text_on_val_0x01")) == 0 ? 1 : 0;
        else if (function == FUNC_DIM)
            v = std::clamp(std::atoi(text), 0, b->param1 == 1 ? 255 : 100);
        else
            v = std::atoi(text);
        put_word(r, 2, v);
        break;
    }
    default: return 0;
    }
    return store_record(b->pool, b->module, b->element, b->index, r);
}

void eib_scene_object_cell_get(cfg_binding_sub* b, void* out, size_t) {
    if (!b || !out)
        return;
    const std::vector<uint8_t> r = element_copy(b->pool, b->module, b->element, b->index, 6);
    // The value has no meaning of its own, so the function is read with it to choose its form
    // below.
    const int function = word_at(r, 0), v = word_at(r, 2);
    switch (b->sub) {
    case 10: *static_cast<int*>(out) = function; return;
    case 11: set_out_text(out, eib_group_addr_text(b->pool, static_cast<uint16_t>(word_at(r, 4)))); return;
    case 12: {
        // On and off use the same two text keys that the setter compares with, so a shown value is
        // recognised when it is sent back. These keys must be changed in both places together.
        char text[32];
        if (function == FUNC_SWITCH)
            std::snprintf(text, sizeof text, "%s", pbx_text(v ? "text_on_val_0x01" : "text_on_val_0x00"));
        else if (function == FUNC_DIM)
            std::snprintf(text, sizeof text, "%d%%", v);
        else
            std::snprintf(text, sizeof text, "%d", v);
        set_out_text(out, text);
        return;
    }
    default: return;
    }
}

// Collects the record numbers a scene refers to, in order, and returns how many there are. out
// must have room for 16; entries after the returned count are not set.
int eib_scene_objects(const cfg_pool* pool, int scene, int out[16]) {
    const std::vector<uint8_t> refs = element_copy(pool, 75, 2, scene, 2 * SCENE_REFS);
    // The element is looked up once more for its real length, because the zeros added to a short
    // copy would otherwise look like references to record 0. A missing element gives no objects at
    // all.
    const cfg_data* e = cfgp_find(pool, scene, 75, 2);
    int n = 0;
    for (int j = 0; j < SCENE_REFS && e; ++j) {
        const int ref = word_at(refs, static_cast<size_t>(2 * j));
        // A stored list of 4 bytes, 05 00 07 00, gives 5 and 7; at j = 2 the word would end at
        // byte 5, which is beyond the length, and the loop stops. The first invalid entry ends the
        // list, so entries behind a gap are not found.
        if (static_cast<size_t>(2 * j + 1) >= static_cast<size_t>(e->length) || ref == NO_REF || ref >= SCENE_RECORDS)
            break;
        out[n++] = ref;
    }
    return n;
}

namespace {

// The first record of 78/0 with function 0 that no scene refers to, or -1.
int first_free_record(const cfg_pool* pool) {
    for (int k = 0; k < SCENE_RECORDS; ++k) {
        // A record that was never stored reads as function 0 too, so it can be taken like a
        // cleared one.
        if (word_at(element_copy(pool, 78, 0, k, 6), 0) != 0)
            continue;
        // A record another scene refers to with function 0 is not free.
        bool referred = false;
        // Each candidate is looked up in the lists of all scenes, and the first scene that refers
        // to it ends the search. Handing out a referred record would make two scenes share one
        // object, and a change in one would show in the other.
        for (int s = 0, scenes = pbx_count(pool, "#eib_scenes"); s < scenes && !referred; ++s) {
            int other[SCENE_REFS];
            const int m = eib_scene_objects(pool, s, other);
            referred = std::find(other, other + m, k) != other + m;
        }
        if (!referred)
            return k;
    }
    return -1;
}

}  // namespace

// Appends an object to a scene and returns whether the list was stored. The function must not be
// 0, as the record would then look as if it had none. The call fails without writing when the
// scene has 16 objects or no record is free.
bool eib_scene_object_add(cfg_pool* pool, int scene, int function) {
    int refs[SCENE_REFS];
    const int n = eib_scene_objects(pool, scene, refs);
    if (n >= SCENE_REFS)
        return false;
    const int free_record = first_free_record(pool);
    if (free_record < 0)
        return false;
    // A fresh record of zeros is written, so value and address of an earlier user of this record
    // do not turn up in the new object.
    std::vector<uint8_t> rec(6, 0);
    put_word(rec, 0, function);
    // The record gets its function before the list refers to it.
    cfgp_set_bytes(pool, 78, 0, free_record, rec.data(), rec.size(), 0);
    // The bytes 0xFF make every unused entry NO_REF, which ends the list when it is read. With
    // refs 5 and 7 and free record 0 the list becomes 5, 7, 0 and then NO_REF thirteen times.
    std::vector<uint8_t> list(2 * SCENE_REFS, 0xFF);
    for (int j = 0; j < n; ++j)
        put_word(list, static_cast<size_t>(2 * j), refs[j]);
    put_word(list, static_cast<size_t>(2 * n), free_record);
    return cfgp_set_bytes(pool, 75, 2, scene, list.data(), list.size(), 0) != 0;
}

// Takes the object at a position of the scene's list out of it. slot counts within the list and is
// not a record number; outside the list nothing is changed and false is returned.
bool eib_scene_object_remove(cfg_pool* pool, int scene, int slot) {
    int refs[SCENE_REFS];
    const int n = eib_scene_objects(pool, scene, refs);
    if (slot < 0 || slot >= n)
        return false;
    std::vector<uint8_t> rec = element_copy(pool, 78, 0, refs[slot], 6);
    // Function 0 together with the missing reference makes the record free for the next object.
    // The address and value can stay, since adding an object overwrites the whole record.
    put_word(rec, 0, 0);
    cfgp_set_bytes(pool, 78, 0, refs[slot], rec.data(), rec.size(), 0);
    std::vector<uint8_t> list(2 * SCENE_REFS, 0xFF);
    // k moves on only for the entries that are kept, which closes the gap: 5, 7, 9 without slot 1
    // becomes 5, 9. A gap would cut off the objects behind it, as reading stops at the first
    // NO_REF.
    for (int j = 0, k = 0; j < n; ++j)
        if (j != slot)
            put_word(list, static_cast<size_t>(2 * k++), refs[j]);
    return cfgp_set_bytes(pool, 75, 2, scene, list.data(), list.size(), 0) != 0;
}

// ---------------------------------------------------------------------------
// Actors

int eib_actor_cell_set(cfg_binding_sub* b, const void* value, size_t) {
    if (!b || !b->pool || !value)
        return 0;
    // An actor record has 35 bytes: the name at 0 to 24, then words for the group address at 25,
    // active at 27, function at 29, parameter at 31 and trigger at 33.
    std::vector<uint8_t> r = element_copy(b->pool, b->module, b->element, b->index, 35);
    // For subs 0 and 1 value points to text, which must not be read as an int, so the number is
    // taken only for the others.
    const int v = b->sub == 0 || b->sub == 1 ? 0 : *static_cast<const int*>(value);
    switch (b->sub) {
    case 0: put_text(r, 0, 25, static_cast<const char*>(value)); break;
    case 1: put_word(r, 25, eib_group_addr_parse(static_cast<const char*>(value))); break;
    case 2: put_word(r, 27, v); break;
    case 3:
        // The parameter is a number from the list that belongs to the function, a scene for one
        // and a timer group for another. When the function changes, the old number would point
        // into the wrong list, so it is cleared; setting the same function again keeps it.
        if (word_at(r, 29) != v)
            put_word(r, 31, 0);
        put_word(r, 29, v);
        break;
    case 4: put_word(r, 31, v); break;
    case 5: put_word(r, 33, v); break;
    default: return 0;
    }
    return store_record(b->pool, b->module, b->element, b->index, r);
}

void eib_actor_cell_get(cfg_binding_sub* b, void* out, size_t) {
    if (!b || !out)
        return;
    // Subs 0 and 1 need a bound_text behind out and subs 2 to 5 an int, as with the setter. A
    // missing record gives an empty name, "-" and zeros.
    const std::vector<uint8_t> r = element_copy(b->pool, b->module, b->element, b->index, 35);
    switch (b->sub) {
    case 0: set_out_text(out, record_text(r, 0, 25)); return;
    case 1: set_out_text(out, eib_group_addr_text(b->pool, static_cast<uint16_t>(word_at(r, 25)))); return;
    case 2: *static_cast<int*>(out) = word_at(r, 27); return;
    case 3: *static_cast<int*>(out) = word_at(r, 29); return;
    case 4: *static_cast<int*>(out) = word_at(r, 31); return;
    case 5: *static_cast<int*>(out) = word_at(r, 33); return;
    default: return;
    }
}

// ---------------------------------------------------------------------------
// Option lists

namespace {


// The codes the scene lists offer, in list order. The loops over this array have its length of 3
// written out, so a new code needs both places changed.
constexpr int scene_functions[] = {0, FUNC_SWITCH, FUNC_DIM};

}  // namespace

// Offers all three codes including 0, which lets an object be set back to no function where the
// function can be edited.
int eib_scene_func_list(visual_item* item, void*, void* binding) {
    static const cfg_value_list list{"cfg_eib_scene_func_val", scene_functions, 3};
    return cfg_value_enum(item, cfg_value_data(list), binding);
}

int eib_scene_new_list(visual_item* item, void*, void*) {
    // 0 is no function here but the prompt for a new entry, so it gets a text of its own; the
    // other codes use the same labels as the function list.
    auto label = [&](int v) {
        if (v == 0)
            visual_item_set_label(item, pbx_text("text_new_entry"));
        else
            cfg_keyed_label(item, "cfg_eib_scene_func_val", v);
    };
    // A lookup asks for the label of a value that is already set; it must not move the counter or
    // change the value.
    if (item->counter == ITEM_LOOKUP) {
        label(item->value);
        return 1;
    }
    // The counter is advanced and then used as the index: from -1 the calls give 0, 10 and 60, and
    // the fourth returns 0 to end the list.
    const int k = ++item->counter;
    if (k > 2)
        return 0;
    item->value = scene_functions[k];
    label(item->value);
    return 1;
}

// The group addresses in slot 0 (switch) or slot 1 (dimming) of every bus
// object that has one, then "-" (string values: the address texts).
int eib_scene_addr_list(visual_item* item, void* data, void* binding) {
    // The function comes packed into the top byte of data, as its users shift it left by 24;
    // shifting back gives 10 or 60. Only dimming reads the word at 31, every other function the
    // one at 29.
    const cfg_pool* pool = cfg_binding_pool(binding);
    const int function = static_cast<int>(reinterpret_cast<intptr_t>(data)) >> 24;
    const size_t at = function == FUNC_DIM ? 31 : 29;
    const int objects = pbx_count(pool, "#eib_objects");
    // The combo works with texts as its values, so a lookup has no number to find a label for.
    if (item->counter == ITEM_LOOKUP)
        return 1;
    // Objects without an address are skipped inside one call, and the counter keeps the place for
    // the next call. With two objects of which only the second has an address, the calls give that
    // address, then "-", then the end.
    for (int i = item->counter + 1; i <= objects; ++i) {
        item->counter = i;
        // One position past the last object stands for "-", so that an address can be cleared even
        // when no object has one.
        if (i == objects) {
            item->value = 0;
            visual_item_set_label(item, "-");
            return 1;
        }
        // The stored element is read directly here, so its length has to be checked before the two
        // address bytes are used.
        const cfg_data* e = cfgp_find(pool, i, 74, 0);
        if (!e || static_cast<size_t>(e->length) < at + 2)
            continue;
        const int address = e->data()[at] | e->data()[at + 1] << 8;
        if (!address)
            continue;
        item->value = address;
        visual_item_set_label(item, eib_group_addr_text(pool, static_cast<uint16_t>(address)).c_str());
        return 1;
    }
    return 0;
}

namespace {

// Offers off and then on. The labels are the values that are sent, which is why a lookup has
// nothing to fill in and why the texts must match those of the scene value setter.
int switch_values(visual_item* item, void*, void*) {
    if (item->counter == ITEM_LOOKUP)
        return 1;
    const int k = ++item->counter;
    if (k >= 2)
        return 0;
    item->value = k;
    visual_item_set_label(item, pbx_text(k ? "text_on_val_0x01" : "text_on_val_0x00"));
    return 1;
}

// With data set the choices are the raw steps 0, 127 and 255, otherwise eleven steps from 0% to
// 100%: k = 7 gives "70%", which the setter reads as 70. The item's value is only the position;
// what is stored comes from the label.
int dim_values(visual_item* item, void* data, void*) {
    if (item->counter == ITEM_LOOKUP)
        return 1;
    const int k = ++item->counter;
    if (data) {
        static const char* const values[] = {"0", "127", "255"};
        if (k >= 3)
            return 0;
        item->value = k;
        visual_item_set_label(item, values[k]);
        return 1;
    }
    if (k > 10)
        return 0;
    item->value = k;
    visual_item_format_label(item, "%i%%", k * 10);
    return 1;
}

}  // namespace

// Makes the editor that fits a scene object's function: on and off, or dimming values that can
// also be typed in. It takes over the binding in every case, so a caller must not release it, and
// it returns null for a function without a value.
visual_object* eib_scene_value_edit_new(web_form* form, cfg_pool* pool, int function, const widget_binding& binding) {
    if (function != FUNC_SWITCH && function != FUNC_DIM) {
        // No value for the function: the binding made for it is given back.
        widget_binding unused = binding;
        binding_release(unused);
        return nullptr;
    }
    // The eib_v2 feature is passed on as the list's data, where any value other than null selects
    // the steps up to 255.
    visual_combo* w = function == FUNC_SWITCH ? visual_comboedit_new(form, "listelement", binding, switch_values,
                                                                     nullptr, 0, -1, nullptr, nullptr, 11, 11, nullptr)
                                              : visual_comboedit_new(form, "listelement", binding, dim_values,
                                                                     v2(pool) ? reinterpret_cast<void*>(1) : nullptr, 0,
                                                                     -1, nullptr, nullptr, 11, 11, nullptr);
    if (w) {
        // Without this the combo would deliver the position in the list, while the setter expects
        // the text.
        visual_combo_set_string_values(w);
        visual_set_ajax(w, true);
    }
    return w;
}

// ---------------------------------------------------------------------------
// Table models

namespace {

// The descriptors name the shared model class as the parent of both lists, so that code working
// with the base class accepts them.
const class_desc scene_list_desc{"eib_scene_list", sizeof(eib_scene_list), &cfg_model::cfg_model_class()};
const class_desc actor_list_desc{"eib_actor_list", sizeof(eib_actor_list), &cfg_model::cfg_model_class()};

std::unique_ptr<s_variant> text_value(const std::string& text) {
    return std::make_unique<s_variant>(s_variant::cstring(text));
}

// An editor may deliver a number as text or as an integer; text is tried first. Text without a
// leading number gives 0.
int int_of(const s_variant& v) {
    if (const char* text = v.get_cstring())
        return std::atoi(text);
    return v.get_int32();
}

}  // namespace

// Builds the name from the record and not from the row: with record 5 in row 0 and sub 11 it ends
// in "_0_5_11". The name thus stays with the object when rows above it are removed.
std::string eib_record_list::field_name(int row, int column) {
    char name[64];
    std::snprintf(name, sizeof name, "cfg_%i_0_%i_%i", module(), record_of(row), sub_of(column));
    return name;
}

// Reads a cell through the same getter that a bound widget would use. A row without a record or a
// column outside the table gives null, and no value is stored in the model itself.
std::unique_ptr<s_variant> eib_record_list::data(const model_index& index, int) {
    const int record = record_of(index.row);
    if (record < 0 || index.column < 0 || index.column >= column_count())
        return nullptr;
    // A binding on the stack is enough, since it is used only for this one call.
    cfg_binding_sub b;
    b.pool = pool;
    b.module = static_cast<uint8_t>(module());
    b.index = static_cast<uint16_t>(record);
    b.sub = sub_of(index.column);
    b.param1 = param1_of(index.column);
    // text_column has to agree with the type the getter writes for the sub: it fills a bound_text
    // for texts and an int for the rest, and cannot check which of them it was given.
    if (text_column(index.column)) {
        bound_text text;
        getter()(&b, &text, BIND_SIZE_VALUE);
        return text_value(text.value_or(""));
    }
    int v = 0;
    getter()(&b, &v, BIND_SIZE_VALUE);
    return std::make_unique<s_variant>(s_variant::int32(v));
}

// The counterpart of data(): the value goes through the setter into the pool. A null value, a row
// without a record or a column outside the table is ignored.
void eib_record_list::set_data(const model_index& index, int, std::unique_ptr<s_variant> value) {
    const int record = record_of(index.row);
    if (record < 0 || !value || index.column < 0 || index.column >= column_count())
        return;
    const int sub = sub_of(index.column), param1 = param1_of(index.column);
    if (text_column(index.column)) {
        // The text belongs to value, which lives until the end of this call. A value without text
        // is stored as an empty one, which clears a name or an address.
        const char* text = value->get_cstring();
        cfg_binding_set_through(pool, module(), 0, record, sub, param1, 0, text ? text : "", BIND_SIZE_VALUE, setter());
        return;
    }
    const int v = int_of(*value);
    cfg_binding_set_through(pool, module(), 0, record, sub, param1, 0, &v, BIND_SIZE_VALUE, setter());
}

// The rows come from the scene's list in the pool, so only the limit and the columns are fixed
// here. Scenes are told apart by the index of their list element, kept in scene_.
eib_scene_list::eib_scene_list(cfg_pool* p, int scene) : eib_record_list(nullptr, p), scene_(scene) {
    columns = EIB_SCENE_COLUMNS;
    max_rows = SCENE_REFS;
}

const class_desc& eib_scene_list::class_info() const { return scene_list_desc; }

std::unique_ptr<s_variant> eib_scene_list::header_data(int orientation, int section, int) {
    static const char* const keys[EIB_SCENE_COLUMNS] = {"cfg_eib_scene_object_type", "cfg_eib_scene_object_addr",
                                                        "cfg_eib_scene_object_value"};
    // Row headers are numbered from 1, so row 0 has the number 1.
    if (orientation == HEADER_ROW)
        return text_value(loc_format(pbx_text_table(), "cfg_eib_object_nr", section + 1));
    if (section < 0 || section >= EIB_SCENE_COLUMNS)
        return nullptr;
    return text_value(pbx_text(keys[section]));
}

// The count is read from the pool at each call and not kept, so it is right at once after an
// object is added, removed or changed elsewhere.
int eib_scene_list::row_count() {
    int refs[SCENE_REFS];
    return eib_scene_objects(pool, scene_, refs);
}

int eib_scene_list::can_insert() { return row_count() < SCENE_REFS; }

// Translates a table row into the number of the record it shows: with the list 5, 9 row 1 gives 9.
// -1 means the row no longer exists, which can happen when a request still names a removed row.
int eib_scene_list::record_of(int row) {
    int refs[SCENE_REFS];
    const int n = eib_scene_objects(pool, scene_, refs);
    return row >= 0 && row < n ? refs[row] : -1;
}

// The columns follow the order of the subs: 10 function, 11 address, 12 value. Moving a column
// would need a mapping like that of the actors.
int eib_scene_list::sub_of(int column) const { return 10 + column; }

void eib_scene_list::remove_rows(int first, int count) {
    // Checked before the removal is announced, so that views are not told of a row that stays.
    if (count < 1 || first < 0 || first >= row_count())
        return;
    // The change to the pool lies between the begin and end calls, which let attached views follow
    // the rows; changing the list outside them would leave a view with old row numbers.
    item_model_begin_remove_rows(this, first, first);
    eib_scene_object_remove(pool, scene_, first);
    item_model_end_remove_rows(this);
}

// Appends an object with the given function as the last row and tells the views about it. false
// means that the scene is full or no record is free.
bool eib_scene_list::add_object(int function) {
    const int row = row_count();
    // Both reasons for a refusal are tested before the insertion is announced, because an
    // announced row has to appear.
    if (row >= SCENE_REFS || first_free_record(pool) < 0)
        return false;
    item_model_begin_insert_rows(this, row, row);
    eib_scene_object_add(pool, scene_, function);
    item_model_end_insert_rows(this);
    return true;
}

// The actors are a fixed set: the number of rows is at once the minimum and the maximum, so none
// can be added or removed.
eib_actor_list::eib_actor_list(cfg_pool* p) : eib_record_list(nullptr, p) {
    columns = EIB_ACTOR_COLUMNS;
    rows = EIB_ACTORS;
    max_rows = min_rows = EIB_ACTORS;
}

const class_desc& eib_actor_list::class_info() const { return actor_list_desc; }

std::unique_ptr<s_variant> eib_actor_list::header_data(int orientation, int section, int) {
    static const char* const keys[EIB_ACTOR_COLUMNS] = {
        "text_active",        "cfg_name", "cfg_eib_actor_group_addr", "cfg_eib_actor_trigger", "cfg_eib_actor_function",
        "cfg_eib_actor_param"};
    // Only column titles exist; row headers get null.
    if (orientation != HEADER_COLUMN || section < 0 || section >= EIB_ACTOR_COLUMNS)
        return nullptr;
    return text_value(pbx_text(keys[section]));
}

// The record's subs: 0 name, 1 group address, 2 active, 3 function,
// 4 parameter, 5 trigger.
int eib_actor_list::sub_of(int column) const {
    // The columns are shown in another order than the subs: column 3, the trigger, gives sub 5,
    // which is the word at byte 33. This array, the header keys and the column constants must be
    // kept in the same order.
    static const int subs[EIB_ACTOR_COLUMNS] = {2, 0, 1, 5, 3, 4};
    return column >= 0 && column < EIB_ACTOR_COLUMNS ? subs[column] : -1;
}

namespace {

// Returns the model kept under the key in the navigator and makes it on first use. The navigator
// owns it and deletes it with the function given here, so callers must not. A key must stand for
// one model type only, because the stored pointer is cast without a check.
template <class Model, class... Args>
Model* kept_model(web_form* form, const std::string& key, cfg_pool* pool, Args... args) {
    navigator* nav = form ? form->nav : nullptr;
    // Without a form or a navigator there is no place to keep a model, and callers have to expect
    // null.
    if (!nav)
        return nullptr;
    auto* m = static_cast<Model*>(navigator_get_data(nav, key.c_str()));
    if (!m) {
        m = new Model(pool, args...);
        navigator_set_data(nav, key.c_str(), m, [](void* p) { delete static_cast<Model*>(p); });
    }
    // Set on every call, not just at creation, since a kept model may outlast the pool it was made
    // for.
    m->pool = pool;
    return m;
}

}  // namespace

// Each scene has its own key and so its own model. The click handlers build the same key to find
// it, so both places must change together.
eib_scene_list* eib_scene_list_new(web_form* form, cfg_pool* pool, int scene) {
    return kept_model<eib_scene_list>(form, "eib_scene_list_" + std::to_string(scene), pool, scene);
}

eib_actor_list* eib_actor_list_new(web_form* form, cfg_pool* pool) {
    return kept_model<eib_actor_list>(form, "eib_actor_list", pool);
}

// ---------------------------------------------------------------------------
// Pages

int page_eib_available(navigator_page* page) { return pbx_feature(cfg_page_pool(page), "eib") ? 1 : 0; }

namespace {

void label_row(web_form* form, visual_table* t, const char* key, visual_object* w) {
    vtable_row* row = visual_table_add_row(t, nullptr);
    visual_table_row_add_text(row, pbx_text(key), "text");
    visual_table_row_add_cell(row, w, nullptr, -1, 0, 1, 1);
    (void)form;
}

int finish(web_form* form) {
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}

// Binds a select to one sub of a record. The binding is passed on with the setter and getter that
// must understand this sub as an int.
visual_object* sub_widget(web_form* form, cfg_pool* pool, int module, int element, int index, int sub, int param1,
                          cfg_sub_set_fn set, cfg_sub_get_fn get, item_enum_fn list, void* data, bool ajax) {
    cfg_binding_sub* b = cfg_binding_sub_new(pool, module, element, index, sub, param1, 0);
    visual_combo* w = visual_combo_new(form, "listelement", cfg_bind_sub(b, set, get), list, data);
    if (w)
        visual_set_ajax(w, ajax);
    return w;
}

// The edit's counterpart of the select above: the setter and getter must treat this sub as text,
// and value says how the input is checked.
visual_lineedit* sub_edit(web_form* form, cfg_pool* pool, int module, int element, int index, int sub, int param1,
                          cfg_sub_set_fn set, cfg_sub_get_fn get, int size, int max_length, const cfg_value& value,
                          bool ajax) {
    cfg_binding_sub* b = cfg_binding_sub_new(pool, module, element, index, sub, param1, 0);
    visual_lineedit* w =
        cfg_kind_edit_new(form, "inputelement", cfg_bind_sub(b, set, get), size, max_length, value, pool);
    if (w && ajax)
        visual_set_ajax(w, true);
    return w;
}

// A group address edit ("-" none).
const cfg_value group_address{.kind = CFG_V_GROUP_ADDRESS, .none = true};

const cfg_keyed_list time_modes{"cfg_eib_time_mode_val", 0, 1};
const cfg_keyed_list triggers{"cfg_eib_trigger_val", 0, 1};
const cfg_keyed_list functions{"cfg_eib_function_val", 0, 3};

int object_type_list(visual_item* item, void*, void* binding) {
    // The fifth type is offered only when the setting is switched on. A lookup still labels it, so
    // an object already stored with type 5 keeps its name when the setting is off.
    const int last = settings_get("variant:eib_window", "0") == "1" ? 5 : 4;
    (void)binding;
    if (item->counter == ITEM_LOOKUP) {
        cfg_keyed_label(item, "cfg_eib_object_type_val", item->value);
        return 1;
    }
    const int k = ++item->counter;
    if (k > last)
        return 0;
    item->value = k;
    cfg_keyed_label(item, "cfg_eib_object_type_val", k);
    return 1;
}

}  // namespace

static int page_eib_settings_body(navigator_page* page, web_form* form, visual_container* content) {
    cfg_pool* pool = cfg_page_pool(page);
    // Sub 1 marks the physical address, for the setter and getter as well as for the kind of check
    // on the input. Deriving the check from the sub keeps the two from drifting apart.
    auto address = [](int element, int sub, int size, bool ajax) {
        return cfg_cell{.kind = CFG_CELL_EDIT,
                        .module = 76,
                        .element = element,
                        .index = 0,
                        .set = eib_addr_cell_set,
                        .get = eib_addr_cell_get,
                        .sub = sub,
                        .size = size,
                        .max_length = 64,
                        .ajax = ajax,
                        .value = {.kind = sub == 1 ? CFG_V_BUS_ADDRESS : CFG_V_GROUP_ADDRESS, .none = true}};
    };
    auto interval = [](int element) {
        return cfg_cell{.kind = CFG_CELL_EDIT,
                        .module = 76,
                        .element = element,
                        .index = 0,
                        .set = cfg_duration_set,
                        .get = cfg_duration_get,
                        .param2 = 3600,
                        .size = 15,
                        .max_length = 15,
                        .value = {.kind = CFG_V_UNITS}};
    };
    const cfg_box_style box_label{.label_class = "text"};
    cfg_settings_box_add(page, form, content, "group_eib_address", {{"cfg_eib_addr", address(0, 1, 15, true)}},
                         box_label);
    // The update intervals only while the time is sent by interval.
    const bool by_interval = pbx_hw_byte(pool, 76, 1, 0) == 0;
    // The mode is an ajax select, so a change is sent at once and the intervals can follow it.
    std::vector<cfg_setting_row> time{{"cfg_eib_time_mode",
                                       {.kind = CFG_CELL_SELECT,
                                        .module = 76,
                                        .element = 1,
                                        .index = 0,
                                        .type = CFG_T_BYTE,
                                        .list = cfg_keyed_enum,
                                        .list_data = cfg_keyed_data(time_modes),
                                        .ajax = true}},
                                      {"cfg_eib_time_addr", address(2, 0, 15, false)}};
    // Tested twice so that each interval stands right below the address it belongs to: element 4
    // after the time, element 5 after the date.
    if (by_interval)
        time.push_back({"cfg_eib_update_interval", interval(4)});
    time.push_back({"cfg_eib_date_addr", address(3, 0, 20, false)});
    if (by_interval)
        time.push_back({"cfg_eib_update_interval", interval(5)});
    cfg_settings_box_add(page, form, content, "group_eib_time", time, box_label);
    // A row of column titles, then a row per location.
    constexpr uint32_t titles = 1;
    // The first row only carries the titles and is told apart by its flag, as its index is no
    // location. With 4 locations the table has 5 rows.
    std::vector<cfg_row> rows{{.flags = titles}};
    for (int n = 0, count = pbx_count(pool, "#eib_locations"); n < count; ++n)
        rows.push_back({.index = n});
    // The cell has no index; it is a pattern used for all locations, and the row's index is given
    // when the widget is made.
    const cfg_cell name{.kind = CFG_CELL_EDIT,
                        .module = 77,
                        .element = 0,
                        .type = CFG_T_TEXT,
                        .size = 24,
                        .max_length = 24,
                        .name_chars = true};
    const cfg_table_decl locations{
        .name = nullptr,
        .repeat = {},
        .cells = {{.make =
                       [](const cfg_row& r) {
                           return r.flags == titles
                                      ? cfg_made::text_cell(pbx_text("cfg_eib_location"), "textb")
                                      : cfg_made::text_cell(
                                            loc_format(pbx_text_table(), "cfg_eib_location_nr", r.index + 1), "text");
                       }},
                  {.make =
                       [page, form, name](const cfg_row& r) {
                           // The title row must be caught here, since building an edit for it
                           // would add a field for a location that is not meant.
                           return r.flags == titles ? cfg_made::text_cell(pbx_text("text_name"), "textb")
                                                    : cfg_made(cfg_cell_widget(page, form, name, r.index));
                       }}},
        .rows = rows};
    visual_container_add(content, cfg_titled_table_add(page, form, pbx_text("group_eib_location"), locations));
    return finish(form);
}

static int page_eib_objects_body(navigator_page* page, web_form* form, visual_container* content) {
    cfg_pool* pool = cfg_page_pool(page);
    // An object's number, its settings (its type, and its name, location and
    // relay once it has one) and its addresses, each a table of label rows.
    auto type_of = [pool](const cfg_row& r) {
        // The type is read from the pool for each row, so the cells show the fields of the stored
        // type and not of one just chosen but not yet sent.
        return word_at(element_copy(pool, 74, 0, r.index, object_size(pool)), 0);
    };
    // Some of the cell functions capture locals by reference, so they may run only while this
    // function does.
    const cfg_table_decl objects{
        .name = "eib_objects",
        .repeat = {.kind = CFG_REPEAT_COUNT, .count = "#eib_objects"},
        .cells = {{.header = "cfg_eib_object",
                   .tab = 0,
                   .make =
                       [](const cfg_row& r) {
                           return cfg_made::text_cell(loc_format(pbx_text_table(), "cfg_eib_object_nr", r.index + 1),
                                                      "text");
                       }},
                  {.header = "cfg_eib_type_name",
                   .tab = 0,
                   .make = [&](const cfg_row& r) -> cfg_made {
                       const int i = r.index, type = type_of(r);
                       visual_table* cell = visual_table_new(form, nullptr, nullptr, 0);
                       cell->no_header = 1;
                       label_row(form, cell, "cfg_eib_object_type",
                                 sub_widget(form, pool, 74, 0, i, 2, 0, eib_object_cell_set, eib_object_cell_get,
                                            object_type_list, nullptr, false));
                       // An object of type 0 is unused and shows only its type select; giving it a
                       // type brings up the other fields.
                       if (type) {
                           label_row(form, cell, "text_name",
                                     sub_edit(form, pool, 74, 0, i, 1, 0, eib_object_cell_set, eib_object_cell_get, 24,
                                              24, {.kind = CFG_V_TEXT, .chars = visual_charset_name()}, false));
                           label_row(form, cell, "cfg_eib_location",
                                     sub_widget(form, pool, 74, 0, i, 3, 0, eib_object_cell_set, eib_object_cell_get,
                                                eib_location_enum, nullptr, true));
                           // The relay flag needs the longer record, and only types 1 and 2 have
                           // it. Without the feature its setter would ignore the input.
                           if (v2(pool) && (type == 1 || type == 2)) {
                               cfg_binding_sub* b = cfg_binding_sub_new(pool, 74, 0, i, 20, 0, 0);
                               label_row(form, cell, "cfg_eib_relay",
                                         visual_checkbox_new(form, "boolelement",
                                                             cfg_bind_sub(b, eib_object_cell_set, eib_object_cell_get),
                                                             1, 0));
                           }
                       }
                       return cell;
                   }},
                  {.header = "cfg_eib_adresses",
                   .tab = 0,
                   .make = [&](const cfg_row& r) -> cfg_made {
                       const int i = r.index, type = type_of(r);
                       visual_table* addresses = visual_table_new(form, nullptr, nullptr, 0);
                       addresses->no_header = 1;
                       int slots[3], labels[3];
                       // For type 2 this makes rows for slots 0, 2 and 1 with subs 5, 7 and 6. The
                       // slot is passed a second time as param1, because that is what selects the
                       // byte offset.
                       for (int k = 0, m = eib_object_slots(type, slots, labels); k < m; ++k) {
                           char key[64];
                           // The label number is written as two hex digits: label 5 gives a key
                           // ending in "0x05".
                           std::snprintf(key, sizeof key, "cfg_eib_addr_type_val_0x%.2x", labels[k]);
                           label_row(form, addresses, key,
                                     sub_edit(form, pool, 74, 0, i, 5 + slots[k], slots[k], eib_object_cell_set,
                                              eib_object_cell_get, 15, 64, group_address, true));
                       }
                       // The feedback address is not in the slot table. It has sub 4 and its own
                       // place in the record, so it is added separately for the types that have
                       // it.
                       if (type == 1 || type == 2 || type == 5)
                           label_row(form, addresses, "cfg_eib_addr_type_fb",
                                     sub_edit(form, pool, 74, 0, i, 4, 0, eib_object_cell_set, eib_object_cell_get, 15,
                                              64, group_address, true));
                       return addresses;
                   }}},
        .table_class = "@width:100%",
        .width = -1};
    visual_object* t = cfg_table_add(page, form, objects);
    visual_container_add(content, t);
    return finish(form);
}

namespace {

// Opens or closes a scene. Its number travels in the pointer itself, which points to nothing. A
// variable not yet set counts as closed, so the first click opens the scene.
void scene_toggle(navigator* nav, void* user) {
    const std::string var = "eib_scene_expander_" + std::to_string(reinterpret_cast<intptr_t>(user));
    navigator_set_var(nav, var, navigator_var(nav, var) == "1" ? "0" : "1");
}

// One name serves both the select on the page and the navigator variable that holds its choice, so
// the handlers can find either from the scene number.
std::string scene_new_name(int scene) { return "eib_scene_new_" + std::to_string(scene); }

// Only looks the model up and never makes one: before the scene was shown with the feature there
// is none, and the handlers then do nothing.
eib_scene_list* kept_scene_list(navigator* nav, int scene) {
    return nav ? static_cast<eib_scene_list*>(navigator_get_data(nav, "eib_scene_list_" + std::to_string(scene)))
               : nullptr;
}

// The scene's selection of a new object is offered while the scene has
// room; an ajax reply shows the change.
void scene_new_offer(navigator* nav, eib_scene_list* m) {
    // The widget is looked up by name in the current form, as a handler can run when the form or
    // the select is gone.
    visual_object* add = nav && nav->form ? form_find_widget(nav->form.get(), scene_new_name(m->scene())) : nullptr;
    if (!add || add->discarded())
        return;
    // The select is hidden and not removed, so it can come back when an object is removed from a
    // full scene.
    visual_set_visible(add, m->can_insert() != 0);
    add->update();
}

// Adds the object whose function was chosen in the scene's select.
void scene_new(navigator* nav, void* data) {
    const int scene = static_cast<int>(reinterpret_cast<intptr_t>(data));
    const std::string var = scene_new_name(scene);
    const int function = std::atoi(navigator_var(nav, var).c_str());
    // Set back before anything can return, so the select shows its prompt again and the same
    // choice cannot add a second object later.
    navigator_set_var(nav, var, "0");
    eib_scene_list* m = kept_scene_list(nav, scene);
    // Function 0 is the prompt and not a choice.
    if (!m || !function)
        return;
    m->add_object(function);
    scene_new_offer(nav, m);
}

void scene_remove(navigator* nav, void* user) {
    // Scene and row share one number: scene 3, row 2 is 3 << 8 | 2 = 770, from which 3 and 2 are
    // taken back. A row is at most 15, so it fits into the low byte.
    const int v = static_cast<int>(reinterpret_cast<intptr_t>(user));
    if (eib_scene_list* m = kept_scene_list(nav, v >> 8)) {
        m->remove_rows(v & 0xFF, 1);
        scene_new_offer(nav, m);
    }
}

// A model cell's editor binding named as the pool field it edits.
const char* cell_field_name(void* user) {
    // The returned pointer refers to this one shared string and holds only until the next call, so
    // a caller has to use or copy the name before asking for another.
    static std::string name;
    const auto* b = static_cast<const item_editor_binding*>(user);
    // The cast is checked because the index may belong to some other model, which then gets an
    // empty name.
    auto* m = b ? dynamic_cast<eib_record_list*>(b->index.model) : nullptr;
    name = m ? m->field_name(b->index.row, b->index.column) : std::string();
    return name.c_str();
}

// Ties an editor to a model cell and replaces the function that names it, so the editor carries
// the name of the pool field. value_type has to fit the column: text for addresses and scene
// values, an int for functions and flags.
widget_binding cell_binding(eib_record_list* m, const model_index& index, int value_type) {
    widget_binding w = cfg_pool_item_binding(m, m->pool, index.row, index.column, value_type);
    w.name = cell_field_name;
    return w;
}

// Makes the editor for each cell of a scene's model table. The stored function decides which
// addresses and which values are offered, so it is read again for every cell.
class scene_factory : public item_editor_factory {
  public:
    explicit scene_factory(object* view) : item_editor_factory(view) {}
    visual_object* create_editor(web_form* form, const model_index& index) override {
        auto* m = static_cast<eib_scene_list*>(index.model);
        const int record = m->record_of(index.row);
        // The row can be gone by the time its editor is asked for.
        if (record < 0)
            return nullptr;
        const int function = word_at(element_copy(m->pool, 78, 0, record, 6), 0);
        switch (index.column) {
        case EIB_SCENE_COL_FUNCTION: {
            visual_combo* f =
                visual_combo_new(form, "listelement", cell_binding(m, index, VT_INT32), eib_scene_func_list, nullptr);
            // The function of an existing object is only shown. To get another one the object is
            // removed and a new one added.
            if (f)
                visual_set_enabled(f, false);
            return f;
        }
        case EIB_SCENE_COL_ADDRESS: {
            // The function goes to the address list in the top byte of the data pointer, so that a
            // dimming object is offered dimming addresses and a switching one switching addresses.
            visual_combo* address =
                visual_comboedit_new(form, "listelement", cell_binding(m, index, VT_TEXT), eib_scene_addr_list,
                                     reinterpret_cast<void*>(static_cast<intptr_t>(function) << 24), 0, -1, nullptr,
                                     nullptr, 20, 64, nullptr);
            if (address) {
                visual_combo_set_string_values(address);
                visual_set_ajax(address, true);
            }
            return address;
        }
        case EIB_SCENE_COL_VALUE:
            return eib_scene_value_edit_new(form, m->pool, function, cell_binding(m, index, VT_TEXT));
        default: return nullptr;
        }
    }
};

// The model table of a scene's objects with a remove button per row
// ("eib_scene_del_<scene>_<row>", unless printing).
class scene_view : public mvct_table {
  public:
    explicit scene_view(int scene) : scene_(scene) {}
    // The base class has to build the table first, as the buttons are added to its finished rows.
    // They are therefore made anew at each update, which keeps their row numbers right after a
    // removal.
    void update() override {
        mvct_table::update();
        // A printed page has no use for buttons, and without a table or a form there is nowhere to
        // put them.
        if (!table || !form || form->print_mode)
            return;
        size_t first = 0;
        // The title row gets an empty cell, so that it has as many columns as the rows with a
        // button. It is not an object, so counting starts behind it.
        if ((options & MVCT_HEADER_ROW) && !table->rows.empty()) {
            visual_grid_add_cell(table, &table->rows[0], -1, -1, 1, 1, 15, visual_label_new(form, nullptr, "", false),
                                 "vistableheader");
            first = 1;
        }
        for (size_t r = first; r < table->rows.size(); ++r) {
            // Model rows start at 0 below the titles: with a title row, table row 1 is object 0.
            // Both the button's name and its click data use this number.
            const int row = static_cast<int>(r - first);
            visual_button* b = visual_button_new(
                form, {.class_style = "flatbtn",
                       .image = "images/delete_off.gif",
                       .hover_image = "images/delete_on.gif",
                       .name = ("eib_scene_del_" + std::to_string(scene_) + "_" + std::to_string(row)).c_str(),
                       .click = scene_remove,
                       .user = reinterpret_cast<void*>(static_cast<intptr_t>(scene_ << 8 | row))});
            if (!b)
                continue;
            visual_set_ajax(b, true);
            visual_grid_add_cell(table, &table->rows[r], -1, -1, 1, 1, 2, b, "tabcell");
        }
    }

  private:
    int scene_;
};

// The objects table of a scene without eib_v2: a row per object j, its
// function, address and value in 75/5+j/s; the address list and the value
// editor follow the stored function.
visual_object* scene_objects_table(navigator_page* page, web_form* form, cfg_pool* pool, int scene) {
    // In this layout each object has an element of its own, 5 + j, with the scene as index.
    // Records are not shared and no reference list is needed, so the number of objects is fixed.
    auto function_of = [pool, scene](int j) { return word_at(element_copy(pool, 75, 5 + j, scene, 6), 0); };
    // Each call makes a new binding, and the widget it is given to takes it over, so a result must
    // not be used for two widgets.
    auto bind = [pool, scene](int j, int sub) {
        return cfg_bind_sub(cfg_binding_sub_new(pool, 75, 5 + j, scene, sub, 0, 0), eib_scene_object_cell_set,
                            eib_scene_object_cell_get);
    };
    const std::string name = "eib_scene_" + std::to_string(scene);
    const cfg_table_decl objects{
        .name = name.c_str(),
        .repeat = {.kind = CFG_REPEAT_COUNT, .count = "#eib_scene_objects"},
        .cells = {{.header = "cfg_eib_scene_object",
                   .make =
                       [](const cfg_row& r) {
                           return cfg_made::text_cell(loc_format(pbx_text_table(), "cfg_eib_object_nr", r.index + 1),
                                                      "text");
                       }},
                  {.header = "cfg_eib_scene_object_type",
                   .make = [form, pool, scene](const cfg_row& r) -> cfg_made {
                       // Unlike in the model table the function can be changed here, since rows
                       // cannot be added or removed. It is sent at once because the address list
                       // and the value editor depend on it.
                       return sub_widget(form, pool, 75, 5 + r.index, scene, 10, 0, eib_scene_object_cell_set,
                                         eib_scene_object_cell_get, eib_scene_func_list, nullptr, true);
                   }},
                  {.header = "cfg_eib_scene_object_addr",
                   .make = [form, function_of, bind](const cfg_row& r) -> cfg_made {
                       visual_combo* address = visual_comboedit_new(
                           form, "listelement", bind(r.index, 11), eib_scene_addr_list,
                           reinterpret_cast<void*>(static_cast<intptr_t>(function_of(r.index)) << 24), 0, -1, nullptr,
                           nullptr, 20, 64, nullptr);
                       if (address) {
                           visual_combo_set_string_values(address);
                           visual_set_ajax(address, true);
                       }
                       return address;
                   }},
                  {.header = "cfg_eib_scene_object_value",
                   .make = [form, pool, function_of, bind](const cfg_row& r) -> cfg_made {
                       // An object without a function gives null here, and its value cell stays
                       // empty.
                       return eib_scene_value_edit_new(form, pool, function_of(r.index), bind(r.index, 12));
                   }}},
        .table_class = "@width:100%",
        .width = -1};
    return cfg_table_add(page, form, objects);
}

}  // namespace

// The scene list stays laid out by code: a scene is a caption and a box of
// label rows with its expander button, and an open scene shows its objects
// below (with eib_v2 a model table whose rows are added and removed, else
// the declared objects table).
static int page_eib_scenes_body(navigator_page* page, web_form* form, visual_container* content) {
    cfg_pool* pool = cfg_page_pool(page);
    // On paper nothing can be opened, so printing shows every scene open and leaves out the
    // buttons.
    const bool print = form->print_mode != 0;
    visual_table* t = visual_table_new(form, "@width:100%", "eib_scenes", 0);
    t->no_header = 1;
    for (int s = 0, n = pbx_count(pool, "#eib_scenes"); s < n; ++s) {
        vtable_row* row = visual_table_add_row(t, nullptr);
        visual_table_row_add_text(row, loc_format(pbx_text_table(), "cfg_eib_scene_nr", s + 1).c_str(), "textb");
        visual_table* head = visual_table_new(form, nullptr, nullptr, 0);
        head->no_header = 1;
        label_row(form, head, "text_name",
                  cfg_kind_edit_new(form, "inputelement", cfg_bind(pool, 75, 0, s, CFG_T_TEXT), 14, 14,
                                    {.kind = CFG_V_TEXT, .chars = visual_charset_name()}, pool));
        visual_combo* ext =
            cfg_ext_select_add(pool, form, cfg_bind(pool, 75, 1, s, CFG_T_BYTE), 0x8000, 1, nullptr, 150);
        if (ext)
            ext->input_size = 8;
        label_row(form, head, "cfg_int_nr", ext);
        const std::string var = "eib_scene_expander_" + std::to_string(s);
        // The handler writes this same variable, so a scene stays open from one request to the
        // next.
        const bool open = print || navigator_var(page->nav, var) == "1";
        if (!print) {
            visual_button* b =
                visual_button_new(form, {.class_style = "flatbtn",
                                         .kind = 1,
                                         .text = pbx_text(open ? "text_less_options" : "text_more_options"),
                                         .name = var.c_str(),
                                         .click = scene_toggle,
                                         .user = reinterpret_cast<void*>(static_cast<intptr_t>(s))});
            if (b)
                visual_button_set_tooltip(b, pbx_text("text_expander"));
            label_row(form, head, "", b);
        }
        visual_table_row_add_cell(row, head, nullptr, -1, 0, 1, 1);
        if (!open)
            continue;
        if (v2(pool)) {
            // The model is made or found before the view and is owned by the navigator, so it
            // outlives the view, which is built anew with each page.
            eib_scene_list* m = eib_scene_list_new(form, pool, s);
            auto* view = static_cast<scene_view*>(
                mvct_table_init(std::make_unique<scene_view>(s), form, ("eib_scene_" + std::to_string(s)).c_str()));
            if (!view || !m)
                continue;
            // The factory has to be in place before the model is set, so that the cells get their
            // editors when the view first fills its table.
            view->factory = new scene_factory(view);
            view->options = MVCT_HEADER_ROW | MVCT_ROW_HEADERS;
            model_view_set_model(view, m);
            visual_container* box = visual_container_new(form, nullptr, nullptr);
            visual_container_add(box, view);
            if (!print) {
                const std::string nv = scene_new_name(s);
                // The choice goes into a navigator variable and not into the pool; the select
                // handler reads it there and turns it into a new object.
                visual_combo* add = visual_combo_new(
                    form, "listelement", navigator_value_bind(page->nav, nv.c_str(), nv.c_str(), NAV_BIND_INT, 0),
                    eib_scene_new_list, nullptr);
                if (add) {
                    visual_combo_submit_ajax(add);
                    visual_combo_set_select_handler(add, scene_new, reinterpret_cast<void*>(static_cast<intptr_t>(s)));
                    // A full scene gets the select as well, only hidden, because the handlers show
                    // it again after a removal by finding it in the form.
                    visual_set_visible(add, m->can_insert() != 0);
                    visual_container_add(box, add);
                }
            }
            vtable_row* r = visual_table_add_row(t, nullptr);
            // The empty first cell puts the objects under the scene's settings and not under its
            // caption.
            visual_table_row_add_text(r, "", nullptr);
            visual_table_row_add_cell(r, box, nullptr, -1, 0, 1, 1);
            continue;
        }
        visual_object* objects = scene_objects_table(page, form, pool, s);
        vtable_row* r = visual_table_add_row(t, nullptr);
        visual_table_row_add_text(r, "", nullptr);
        visual_table_row_add_cell(r, objects, nullptr, -1, 0, 1, 1);
    }
    visual_container_add(content, t);
    return finish(form);
}

namespace {

// Makes the editors of the actor table. It keeps the view, since changing the function has to
// update two other editors in the same row.
class actor_factory : public item_editor_factory {
  public:
    explicit actor_factory(mvct_table* view) : item_editor_factory(view), view_(view) {}
    visual_object* create_editor(web_form* form, const model_index& index) override {
        auto* m = static_cast<eib_actor_list*>(index.model);
        // Here the row is the record number, as actors are neither added nor moved. The function
        // is the word at byte 29.
        const int function = word_at(element_copy(m->pool, 79, 0, index.row, 35), 29);
        visual_object* w = nullptr;
        switch (index.column) {
        case EIB_ACTOR_COL_ACTIVE:
            // Function 3 has no active flag; the cell then stays without an editor.
            if (function != 3)
                w = visual_checkbox_new(form, "boolelement", cell_binding(m, index, VT_INT32), 1, 0);
            break;
        case EIB_ACTOR_COL_NAME:
            w = cfg_kind_edit_new(form, "inputelement", cell_binding(m, index, VT_TEXT), 24, 24,
                                  {.kind = CFG_V_TEXT, .chars = visual_charset_name()}, m->pool);
            break;
        case EIB_ACTOR_COL_ADDRESS:
            // The one check of a group address (a part beyond its range is
            // refused, never brought into it).
            w = cfg_kind_edit_new(form, "inputelement", cell_binding(m, index, VT_TEXT), 15, 64, group_address,
                                  m->pool);
            break;
        case EIB_ACTOR_COL_TRIGGER:
            w = visual_combo_new(form, "listelement", cell_binding(m, index, VT_INT32), cfg_keyed_enum,
                                 cfg_keyed_data(triggers));
            break;
        case EIB_ACTOR_COL_FUNCTION: {
            visual_combo* c = visual_combo_new(form, "listelement", cell_binding(m, index, VT_INT32), cfg_keyed_enum,
                                               cfg_keyed_data(functions));
            // The function decides the parameter's list and whether the
            // actor has an active flag.
            for (int column : {EIB_ACTOR_COL_PARAM, EIB_ACTOR_COL_ACTIVE})
                model_view_connect_mapped(index, column, c, "selected", view_, "update_editor");
            w = c;
            break;
        }
        case EIB_ACTOR_COL_PARAM:
            // Function 1 takes a scene and function 2 a timer group; functions 0 and 3 have no
            // parameter and no editor. A new choice must also clear the old parameter, which the
            // setter does.
            if (function == 1 || function == 2)
                w = visual_combo_new(form, "listelement", cell_binding(m, index, VT_INT32),
                                     function == 1 ? eib_scene_enum : timer_group_enum, nullptr);
            break;
        default: break;
        }
        if (w)
            visual_set_ajax(w, true);
        // Null is a normal result and means that the cell has no editor for the present function.
        return w;
    }

  private:
    mvct_table* view_;
};

}  // namespace

// The actors are an editor over a model of their own (a record per actor;
// the function chooses the parameter's list and whether the active flag is
// there, updated in place), so the page stays code.
static int page_eib_actors_body(navigator_page* page, web_form* form, visual_container* content) {
    cfg_pool* pool = cfg_page_pool(page);
    eib_actor_list* m = eib_actor_list_new(form, pool);
    mvct_table* view = mvct_table_new(form, "eib_actors");
    // Either can be missing, the model for instance without a navigator. The page is then finished
    // without the table.
    if (view && m) {
        view->factory = new actor_factory(view);
        view->options = MVCT_HEADER_ROW;
        model_view_set_model(view, m);
        visual_container_add(content, view);
    }
    return finish(form);
}

// constinit makes the compiler refuse a start-up initialiser, so these tables are ready before
// code in other translation units can use them.
constinit const cfg_page_hooks page_eib_settings{.body = page_eib_settings_body, .available = page_eib_available};
constinit const cfg_page_hooks page_eib_objects{
    .body = page_eib_objects_body, .before_apply = page_hook_build_door_io, .available = page_eib_available};
constinit const cfg_page_hooks page_eib_scenes{
    .body = page_eib_scenes_body, .before_apply = page_hook_rebuild_ext_map, .available = page_eib_available};
constinit const cfg_page_hooks page_eib_actors{.body = page_eib_actors_body, .available = page_eib_available};
