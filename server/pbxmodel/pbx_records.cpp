// Diversions, VxP entries, the MPS table, answering machines and voice boxes.
#include "server/pbxmodel/pbx_records.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/sfl/sfl_console.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_hw_access.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_page_services.h"
#include "server/pbxmodel/pbx_port_extension.h"
#include "server/pbxmodel/pbx_text.h"

namespace {

// In the phone and keybox key modules the element is the key number and the index is the port or
// the keybox.
constexpr int PHONE_KEY_MODULE = 40;
constexpr int ANALOGUE_KEY_MODULE = 84;
constexpr int KEYBOX_KEY_MODULE = 48;
constexpr int PHONE_KEYS = 20;
constexpr int KEYBOX_KEYS = 30;

// A record element of a table, when it exists and holds the whole record.
const cfg_data* record(const cfg_pool* pool, int module, int index, int size) {
    // An element that is too short is treated like a missing one, so callers may read any offset
    // below size without a further length check.
    const cfg_data* e = cfgp_find(pool, index, module, 0);
    return e && e->length >= size ? e : nullptr;
}
cfg_data* record(cfg_pool* pool, int module, int index, int size) {
    cfg_data* e = cfgp_find(pool, index, module, 0);
    return e && e->length >= size ? e : nullptr;
}

// Edits made through data() bypass the cfgp_set functions, so the flags have to be updated by hand
// after each one. Null is accepted and ignored.
void mark(cfg_data* e) {
    if (e)
        e->flags = static_cast<uint8_t>((e->flags | CFG_CHANGED) & ~CFG_OUTSIDE);
}

// Words are stored low byte first: bytes 0x34, 0x12 read as 0x1234. The caller makes sure that at
// + 1 is inside the record.
uint16_t word_at(const uint8_t* d, int at) { return static_cast<uint16_t>(d[at] | d[at + 1] << 8); }
void put_word(uint8_t* d, int at, uint16_t v) {
    d[at] = static_cast<uint8_t>(v);
    d[at + 1] = static_cast<uint8_t>(v >> 8);
}

bool in_table(const cfg_pool* pool, int index, const char* count, int line) {
    if (index < 0 || index >= pbx_count(pool, count)) {
        pbx_info_range_fault(const_cast<cfg_pool*>(pool), line);
        return false;
    }
    return true;
}
// A macro, so that the fault carries the line of the calling function and not one inside in_table.
#define IN_TABLE(pool, index, count) in_table(pool, index, count, __LINE__)

// The first free record of a table (missing records are free), made whole
// by ensure; null when none is free.
cfg_data* free_record(cfg_pool* pool, int module, int size, const char* count,
                      cfg_data* (*ensure)(cfg_pool*, int, int, int), int* out_index) {
    for (int i = 0, n = pbx_count(pool, count); i < n; ++i) {
        const cfg_data* old = record(pool, module, i, size);
        // A nonzero byte 0 marks a record as taken. One that is too short comes back as null from
        // record and so counts as free; ensure then has to bring it to full size.
        if (old && old->data()[0])
            continue;
        // When ensure fails the search ends with null instead of trying the next index, and
        // *out_index keeps its old value.
        cfg_data* e = ensure(pool, module, 0, i);
        if (e && out_index)
            *out_index = i;
        return e;
    }
    return nullptr;
}

}  // namespace

// ---- diversions

cfg_data* pbx_info_find_diversion(cfg_pool* pool, int extension, int* out_index) {
    for (int i = 0, n = pbx_count(pool, "#div"); i < n; ++i) {
        cfg_data* e = record(pool, PBX_DIV_MODULE, i, PBX_DIV_RECORD);
        // The used mark has to be tested as well as the extension: a deleted record is all zeros
        // and would otherwise match extension 0. The first match wins.
        if (e && e->data()[0] && e->data()[1] == static_cast<uint8_t>(extension)) {
            if (out_index)
                *out_index = i;
            return e;
        }
    }
    return nullptr;
}

cfg_data* pbx_info_claim_diversion(cfg_pool* pool, int extension, int* out_index) {
    cfg_data* e = free_record(pool, PBX_DIV_MODULE, PBX_DIV_RECORD, "#div", cfgp_ensure_record_30, out_index);
    if (!e)
        return nullptr;
    // Only bytes 0 to 3 are set. The others stay as the free record held them, which is zero after
    // pbx_info_delete_diversion.
    uint8_t* d = e->data();
    d[0] = 1;
    d[1] = static_cast<uint8_t>(extension);
    put_word(d, 2, PBX_DIV_CLAIM_FLAGS);
    mark(e);
    return e;
}

cfg_data* pbx_info_get_diversion(cfg_pool* pool, int extension, int* out_index) {
    // 0 and 255 name no extension: asking for them always means a new record.
    if (extension != 0 && extension != 255)
        if (cfg_data* e = pbx_info_find_diversion(pool, extension, out_index))
            return e;
    // Null from here means that no record could be claimed, for instance because the table is
    // full, so callers have to test the result.
    return pbx_info_claim_diversion(pool, extension, out_index);
}

int pbx_info_clear_key_reference(cfg_pool* pool, int module, int key, int index, int diversion) {
    cfg_data* e = cfgp_find(pool, index, module, key);
    // Byte 0 of a key is its function and byte 1 the index of the diversion it refers to. Both
    // must match, since the same number in byte 1 of a key with another function is no diversion
    // index.
    if (!e || e->length < 2 || e->data()[0] != PBX_KEY_DIVERSION || e->data()[1] != static_cast<uint8_t>(diversion))
        return 0;
    // The key keeps its diversion function and loses only its target.
    e->data()[1] = PBX_REFERENCE_NONE;
    mark(e);
    return 1;
}

int pbx_info_delete_diversion(cfg_pool* pool, int index) {
    if (!IN_TABLE(pool, index, "#div"))
        return 0;
    // Keys refer to a diversion by table index, and a freed index is handed out again by the next
    // claim. A key left pointing at it would then switch somebody else's diversion, so the phone
    // and keybox keys are cleared along with the record.
    for (int port = 0; port < PBX_PHONE_PORTS; ++port)
        for (int k = 0; k < PHONE_KEYS; ++k)
            pbx_info_clear_key_reference(pool, PHONE_KEY_MODULE, k, port, index);
    for (int box = 0, n = pbx_count(pool, "#keybox"); box < n; ++box)
        for (int k = 0; k < KEYBOX_KEYS; ++k)
            pbx_info_clear_key_reference(pool, KEYBOX_KEY_MODULE, k, box, index);
    if (cfg_data* e = cfgp_ensure_record_30(pool, PBX_DIV_MODULE, 0, index)) {
        // Zeroing the record also clears byte 0, which is what makes the index free for
        // free_record.
        std::memset(e->data(), 0, PBX_DIV_RECORD);
        mark(e);
    }
    return 0;
}

int pbx_info_check_diversions(cfg_pool* pool) {
    int changed = 0;
    for (int i = 0, n = pbx_count(pool, "#div"); i < n; ++i) {
        cfg_data* e = record(pool, PBX_DIV_MODULE, i, PBX_DIV_RECORD);
        if (!e || !e->data()[0])
            continue;
        uint8_t* d = e->data();
        const uint16_t flags = word_at(d, 2);
        // A diversion cannot run when byte 6 is 0, or when its flags ask for a source and byte 1
        // names none.
        const bool broken = d[6] == 0 || ((flags & PBX_DIV_NEEDS_SOURCE) && d[1] == 0);
        // Only the active flag is taken away; the record stays in use with its other flags.
        // Because records already inactive are skipped, a second run right after the first marks
        // nothing and returns 0.
        if (broken && (flags & PBX_DIV_ACTIVE)) {
            put_word(d, 2, static_cast<uint16_t>(flags & ~PBX_DIV_ACTIVE));
            mark(e);
            changed = 1;
        }
    }
    return changed;
}

// ---- VxP entries

int pbx_info_vxp_count(const cfg_pool* pool, int owner) {
    int count = 0;
    for (int i = 0, n = pbx_count(pool, "#vxp"); i < n; ++i) {
        const cfg_data* e = record(pool, PBX_VXP_MODULE, i, PBX_VXP_RECORD);
        // A freed record is all zeros: it belongs to nobody, not to port 0.
        if (e && e->data()[0] && e->data()[1] == static_cast<uint8_t>(owner))
            ++count;
    }
    return count;
}

cfg_data* pbx_info_get_vxp(cfg_pool* pool, int owner, int* out_index) {
    const int n = pbx_count(pool, "#vxp");
    // Owner 255 matches no existing entry on purpose: each such call claims a fresh record, as 0
    // and 255 do for diversions.
    if (owner != 255)
        for (int i = 0; i < n; ++i) {
            cfg_data* e = record(pool, PBX_VXP_MODULE, i, PBX_VXP_RECORD);
            if (e && e->data()[0] && e->data()[1] == static_cast<uint8_t>(owner)) {
                if (out_index)
                    *out_index = i;
                return e;
            }
        }
    cfg_data* e = free_record(pool, PBX_VXP_MODULE, PBX_VXP_RECORD, "#vxp", cfgp_ensure_record_32, out_index);
    if (!e)
        return nullptr;
    uint8_t* d = e->data();
    d[0] = 1;
    d[1] = static_cast<uint8_t>(owner);
    d[2] = 1;
    d[3] = 0;
    mark(e);
    return e;
}

int pbx_info_delete_vxp(cfg_pool* pool, int index) {
    if (!IN_TABLE(pool, index, "#vxp"))
        return 0;
    cfg_data* e = record(pool, PBX_VXP_MODULE, index, PBX_VXP_RECORD);
    if (!e || !e->data()[0])
        return 0;
    const int owner = e->data()[1];
    // When the port's last entry goes, its word in module 10 element 17 is reset too. The count
    // must be taken before the record is zeroed, since the 1 it is compared with is this very
    // record. Owners from PBX_PHONE_PORTS up have no port word to reset.
    if (owner < PBX_PHONE_PORTS && pbx_info_vxp_count(pool, owner) == 1)
        cfgp_set_word(pool, 10, 17, owner, 0, 0);
    std::memset(e->data(), 0, PBX_VXP_RECORD);
    mark(e);
    return 1;
}

// ---- MPS table

uint8_t* pbx_info_mps_record(cfg_pool* pool, int index) {
    if (!IN_TABLE(pool, index, "#mps"))
        return nullptr;
    // The caller gets the bytes for editing in place, and nothing is marked here;
    // pbx_info_mps_touch is the call that follows an edit.
    cfg_data* e = cfgp_ensure_record_10_text(pool, PBX_MPS_MODULE, 0, index);
    return e ? e->data() : nullptr;
}

cfg_data* pbx_info_mps_touch(cfg_pool* pool, int index) {
    if (!IN_TABLE(pool, index, "#mps"))
        return nullptr;
    return cfgp_mark_changed(pool, PBX_MPS_MODULE, 0, index);
}

cfg_data* pbx_info_create_mps(cfg_pool* pool, int value, int* out_index) {
    // This table is filled from its end downwards, unlike the diversion and VxP tables. With 10
    // entries, all free, the first one reserved is index 9.
    for (int i = pbx_count(pool, "#mps") - 1; i >= 0; --i) {
        const cfg_data* old = record(pool, PBX_MPS_MODULE, i, 1);
        if (old && old->data()[0])
            continue;
        cfg_data* e = cfgp_ensure_record_10_text(pool, PBX_MPS_MODULE, 0, i);
        // A failed ensure leaves the loop and is reported like a full table.
        if (!e)
            break;
        if (out_index)
            *out_index = i;
        e->data()[1] = static_cast<uint8_t>(value);
        e->data()[0] = 1;
        mark(e);
        sfl_console_print("pbx_info_create_mps: reserving index %i", i);
        return e;
    }
    sfl_console_print("pbx_info_create_mps: no free mps index found");
    return nullptr;
}

cfg_data* pbx_info_release_mps(cfg_pool* pool, int index) {
    if (!IN_TABLE(pool, index, "#mps"))
        return nullptr;
    cfg_data* e = cfgp_find(pool, index, PBX_MPS_MODULE, 0);
    // An entry that is missing, empty or already free is returned as it is, without a change mark,
    // so releasing twice causes no extra write.
    if (!e || e->length < 1 || !e->data()[0])
        return e;
    // The clearing below runs up to PBX_MPS_RECORD, so a shorter element has to be extended first
    // or the memset would write past its end.
    if (e->length < PBX_MPS_RECORD)
        e = cfgp_ensure_record_10_text(pool, PBX_MPS_MODULE, 0, index);
    if (!e)
        return nullptr;
    sfl_console_print("pbx_info_release_mps: releasing index %i", index);
    // Byte 1, the value given at creation, is left out of the clearing and survives the release.
    std::memset(e->data() + 2, 0, PBX_MPS_RECORD - 2);
    e->data()[0] = 0;
    mark(e);
    return e;
}

// Works in two passes: first it notes which table entries the keys refer to, then it releases the
// rest. With four entries, keys referring to 1 and 3, and entry 2 already free, entries 0 and 2
// are visited and the result is 1.
int pbx_info_rebuild_mps(cfg_pool* pool) {
    const int n = pbx_count(pool, "#mps");
    if (!pool || n <= 0)
        return 0;
    const auto* mps_index =
        pbx_page_service(&pbx_page_services::key_mps_index, "pbx_info_rebuild_mps", "key_mps_index");
    // Without the service no reference can be seen and each entry would look unused, so the
    // function must stop here and not release the whole table.
    if (!mps_index) {
        sfl_console_print("pbx_info_rebuild_mps: nothing released");
        return 0;
    }
    // Every key element of the pool counts, whatever port or keybox it is
    // on: an entry is released only when no key refers to it at all.
    std::vector<std::pair<int, std::pair<int, int>>> keys;
    // The keys are collected before the service is called, so the iteration over the pool has
    // ended by the time other code gets to work with the pool.
    cfgp_const_iter it(pool);
    while (const cfg_data* e = it.next())
        if (e->module == PHONE_KEY_MODULE || e->module == ANALOGUE_KEY_MODULE || e->module == KEYBOX_KEY_MODULE)
            keys.push_back({e->module, {e->element, e->index}});
    std::vector<bool> used(static_cast<size_t>(n), false);
    for (const auto& [module, key] : keys) {
        const int i = (*mps_index)(pool, module, key.first, key.second);
        // A result outside the table means that the key refers to no entry, and it is ignored.
        if (i >= 0 && i < n)
            used[static_cast<size_t>(i)] = true;
    }
    int released = 0;
    for (int i = 0; i < n; ++i) {
        if (used[static_cast<size_t>(i)])
            continue;
        const cfg_data* e = cfgp_find(pool, i, PBX_MPS_MODULE, 0);
        // Read before the release, which zeroes byte 0; afterwards a released entry could not be
        // told from one that was free all along.
        const bool in_use = e && e->length && e->data()[0];
        pbx_info_release_mps(pool, i);
        released += in_use;
    }
    return released;
}

// ---- answering machines and voice boxes

namespace {

// The machine's six voice-box positions; false when element 2 is missing.
bool tam_boxes(const cfg_pool* pool, int machine, uint8_t boxes[PBX_TAM_BOXES]) {
    // Filling with 255 first makes positions beyond a short element read as empty: with three
    // bytes stored, positions 3 to 5 are 255. The same holds for the whole array when the result
    // is false.
    std::memset(boxes, 255, PBX_TAM_BOXES);
    const cfg_data* e = cfgp_find(pool, machine, PBX_TAM_MODULE, 2);
    if (!e)
        return false;
    std::memcpy(boxes, e->data(), e->length < PBX_TAM_BOXES ? e->length : PBX_TAM_BOXES);
    return true;
}

// Stores the six positions in element 2, keeping the bytes after them: the
// record is seven bytes (the positions and one more, as the defaults build
// it) with the zero byte the setter adds, and a longer one keeps its length.
void store_tam_boxes(cfg_pool* pool, int machine, const uint8_t boxes[PBX_TAM_BOXES]) {
    std::vector<uint8_t> record(PBX_TAM_BOXES + 1, 0);
    if (const cfg_data* e = cfgp_find(pool, machine, PBX_TAM_MODULE, 2); e && e->length > 1) {
        if (static_cast<size_t>(e->length - 1) > record.size())
            record.resize(static_cast<size_t>(e->length - 1));
        // The last stored byte is left out because the setter adds its own zero; copying it too
        // would make the element one byte longer with each store. An element of 10 bytes yields 9,
        // of which the last three outlive the copy of the positions below.
        std::memcpy(record.data(), e->data(), static_cast<size_t>(e->length - 1));
    }
    std::memcpy(record.data(), boxes, PBX_TAM_BOXES);
    cfgp_set_bytes(pool, PBX_TAM_MODULE, 2, machine, record.data(), record.size(), 0);
}

void release_box(cfg_pool* pool, int box) {
    uint32_t settings = 0;
    cfgp_get_dword(pool, PBX_VOICEBOX_MODULE, 1, box, settings, 0);
    // Only the in-use bit is removed; the other settings stay until pbx_info_add_voicebox
    // overwrites them with the defaults.
    cfgp_set_dword(pool, PBX_VOICEBOX_MODULE, 1, box, settings & ~PBX_VOICEBOX_IN_USE, 0);
    cfgp_set_string(pool, PBX_VOICEBOX_MODULE, 6, box, "", 0);
}

}  // namespace

int pbx_info_tam_count(const cfg_pool* pool) {
    int count = 0;
    for (int m = 0, n = pbx_count(pool, "#tam"); m < n; ++m)
        count += pbx_hw_byte(pool, PBX_TAM_MODULE, 0, m, 255) != 255;
    return count;
}

int pbx_info_find_tam(const cfg_pool* pool, int port) {
    // 255 is what an unused machine holds as its port, so searching for it would return a free
    // machine as if it were found.
    if (port == 255)
        return -1;
    for (int m = 0, n = pbx_count(pool, "#tam"); m < n; ++m)
        if (pbx_hw_byte(pool, PBX_TAM_MODULE, 0, m, 255) == port)
            return m;
    return -1;
}

int pbx_info_add_tam(cfg_pool* pool, int port) {
    for (int m = 0, n = pbx_count(pool, "#tam"); m < n; ++m) {
        if (pbx_hw_byte(pool, PBX_TAM_MODULE, 0, m, 255) != 255)
            continue;
        cfgp_set_byte(pool, PBX_TAM_MODULE, 0, m, static_cast<uint8_t>(port), 0);
        cfgp_set_byte(pool, PBX_TAM_MODULE, 1, m, 1, 0);
        // The result is not looked at: the return value reports the machine only, and when no
        // voice box is free the machine starts without one.
        pbx_info_add_voicebox(pool, m, 0);
        return 1;
    }
    return 0;
}

int pbx_info_remove_tam(cfg_pool* pool, int port) {
    const int m = pbx_info_find_tam(pool, port);
    if (m < 0)
        return 0;
    // The boxes go before the machine does. Skipping this would leave their in-use bits set with
    // no machine listing them, and pbx_info_free_voicebox would never offer them again. Empty
    // positions are passed over by the callee.
    for (int j = 0; j < PBX_TAM_BOXES; ++j)
        pbx_info_remove_voicebox(pool, m, j);
    cfgp_set_byte(pool, PBX_TAM_MODULE, 0, m, 255, 0);
    return 1;
}

int pbx_info_free_voicebox(const cfg_pool* pool) {
    for (int b = 0, n = pbx_count(pool, "#tam_voicebox"); b < n; ++b) {
        uint32_t settings = 0;
        cfgp_get_dword(pool, PBX_VOICEBOX_MODULE, 1, b, settings, 0);
        if (!(settings & PBX_VOICEBOX_IN_USE))
            return b;
    }
    return -1;
}

int pbx_info_add_voicebox(cfg_pool* pool, int machine, int position) {
    if (position < 0 || position >= PBX_TAM_BOXES)
        return PBX_INFO_FAULT(pool);
    // The box is looked for before anything is written, so running out of boxes leaves the machine
    // as it was.
    const int b = pbx_info_free_voicebox(pool);
    if (b < 0)
        return 0;
    uint8_t boxes[PBX_TAM_BOXES];
    // A missing element gives six empty positions, which is what a new machine needs, so the
    // result can be ignored. The position should be empty on entry: a box number already there is
    // replaced without being released.
    tam_boxes(pool, machine, boxes);
    boxes[position] = static_cast<uint8_t>(b);
    store_tam_boxes(pool, machine, boxes);
    cfgp_set_string(pool, PBX_VOICEBOX_MODULE, 6, b, "", 0);
    cfgp_set_byte(pool, PBX_VOICEBOX_MODULE, 0, b, 255, 0);
    cfgp_set_byte(pool, PBX_VOICEBOX_MODULE, 3, b, 255, 0);
    // PBX_VOICEBOX_DEFAULTS has to contain the in-use bit, otherwise the next search would hand
    // out the same box again.
    cfgp_set_dword(pool, PBX_VOICEBOX_MODULE, 1, b, PBX_VOICEBOX_DEFAULTS, 0);
    return 1;
}

int pbx_info_remove_voicebox(cfg_pool* pool, int machine, int position) {
    if (position < 0 || position >= PBX_TAM_BOXES)
        return PBX_INFO_FAULT(pool);
    uint8_t boxes[PBX_TAM_BOXES];
    if (!tam_boxes(pool, machine, boxes) || boxes[position] == 255)
        return 0;
    // The number is kept aside because the position is overwritten before the box itself is
    // released.
    const int box = boxes[position];
    boxes[position] = 255;
    store_tam_boxes(pool, machine, boxes);
    release_box(pool, box);
    return 1;
}

int pbx_info_tam_voicebox_text(const cfg_pool* pool, int port, int position, nv::safe_string& text) {
    const int m = pbx_info_find_tam(pool, port);
    if (m < 0 || position < 0 || position >= PBX_TAM_BOXES)
        return 0;
    uint8_t boxes[PBX_TAM_BOXES];
    tam_boxes(pool, m, boxes);
    if (boxes[position] == 255)
        return 0;
    std::string name;
    cfgp_get_string(pool, PBX_VOICEBOX_MODULE, 6, boxes[position], name);
    if (!name.empty()) {
        text.append(name);
    } else {
        // A box without a name is described by the extension of its port and its position counted
        // from 1, so position 2 ends in "3".
        pbx_text_extension(pool, pbx_info_port_extension(pool, port), text, 0);
        text.append_char(' ');
        text.append_int(position + 1);
    }
    return 1;
}

int pbx_info_voicebox_text(const cfg_pool* pool, int box, nv::safe_string& text) {
    std::string name;
    cfgp_get_string(pool, PBX_VOICEBOX_MODULE, 6, box, name);
    if (!name.empty()) {
        text.append(name);
        return 1;
    }
    // The box does not know its machine, so the position lists of the machines in use are searched
    // for it. As its name is empty, the call below appends the extension and position form. An
    // unnamed box that no machine lists adds no text, and the result is still 1.
    for (int m = 0, n = pbx_count(pool, "#tam"); m < n; ++m) {
        const int port = pbx_hw_byte(pool, PBX_TAM_MODULE, 0, m, 255);
        uint8_t boxes[PBX_TAM_BOXES];
        if (port == 255 || !tam_boxes(pool, m, boxes))
            continue;
        for (int j = 0; j < PBX_TAM_BOXES; ++j)
            if (boxes[j] == box)
                pbx_info_tam_voicebox_text(pool, port, j, text);
    }
    return 1;
}
