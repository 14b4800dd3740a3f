// The key-function catalogue: which functions a programmable key may carry
// and how their parameters are laid out, by key type, configuration-pool
// format version and phone type.  A key is the element (module, key,
// index) whose first byte is its type: module 40 the keys of the phone on
// port `index`, 84 the same for a system phone on an analogue port, 48 the
// keys of keybox `index`; modules above 100 are the key templates, which
// live in the template pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "server/pbxlink/cfg_pool.h"

// One row of the catalogue. A row names its parts; one it leaves out is 0
// (none), except the last version (no limit) and the constant.
struct key_func_desc {
    uint32_t type = 0;                  // key type, data byte 0; 0xFF ends the table
    uint32_t text_number = 0;           // number of the function's language texts
    uint16_t kind = 0;                  // parameter kind (0 = no parameters)
    uint16_t length = 0;                // element length of a newly assigned key, less one
    const uint8_t* defaults = nullptr;  // parameter bytes written behind the type byte
    uint8_t default_count = 0;          // the number of those bytes
    uint8_t first_version = 0;          // pool format versions the row holds for
    uint8_t last_version = 255;         // 255: no limit
    uint8_t field_size = 0;             // kind 6: 17, 25, or 62 for DTMF digits
    uint32_t phone_types = 0;           // mask of phone-type bits
    const char* condition = nullptr;    // comma-separated features / "#counts"; null: always
    uint32_t editor_param = 0;          // the parameter editor's options
    uint32_t mps_kind = 0;              // 0, or the kind of MPS entry a key of this type owns
    uint32_t constant = 3;              // 3 in every row
    uint32_t groups = 0;                // key groups the function is offered under
};

inline constexpr uint32_t KEY_FUNC_END = 0xFF;
inline constexpr int KEY_FUNC_ROWS = 96;
inline constexpr uint32_t KEY_PHONE_ALL = 0xFFFFFFFF;    // no pool: every phone type
inline constexpr uint32_t KEY_PHONE_TEMPLATE = 0x3E0FE;  // templates and unattached keyboxes
inline constexpr int KEY_NO_POOL_VERSION = 40;

// The rows in their order, then the end row.
extern const key_func_desc key_func_table[KEY_FUNC_ROWS + 1];
// The row for a type without a matching row.
extern const key_func_desc key_func_default_row;

// The first row of the type whose version range holds the pool's format
// version (40 without a pool) and whose mask has the phone-type bit; else
// the default row.
key_func_desc key_func_lookup(int type, const cfg_pool* pool, uint32_t phone_bit);
// The phone-type bit of the key's owner: every bit without a pool, the
// template mask for modules above 100 and for a keybox attached to no
// phone, else the bit of the owning port's phone type.
uint32_t key_func_phone_bit(const cfg_pool* pool, int module, int index);
// Fills out with the row of the type for the key's owner (the default row
// when none fits).  Never fails.
void key_func_descriptor(key_func_desc& out, int type, const cfg_pool* pool, int module, int index);
key_func_desc key_func_descriptor(int type, const cfg_pool* pool, int module, int index);
// 1 when the row shares a group with the mask and its condition holds.
int key_func_available(const cfg_pool* pool, const key_func_desc& row, uint32_t group_mask);

// Gives key (module, element, index) the function type: its code byte and
// default data, marked changed.  A type that keeps its parameters in an MPS
// entry reserves one in the PBX pool (a template key only names the type);
// when the table is full the key loses its function and "text_mps_table_full"
// goes into the message log.  Returns the reserved MPS entry, else null
// (also when the key element does not exist; it is then not written).
// *written, when given, tells whether the key was written.
cfg_data* key_func_assign(cfg_pool* pool, int type, int module, int element, int index, int* written = nullptr);
// The MPS index key (module, element, index) uses, or -1: the key exists,
// holds more than its type byte, its type keeps parameters in the MPS
// table, and its second byte is an index below "#mps".  Template keys use
// none.
int key_mps_index(const cfg_pool* pool, int module, int element, int index);

// ---------------------------------------------------------------------------
// Editing keys

struct cfg_binding_sub;
namespace nv {
struct visual_item;
}  // namespace nv

// Sub-indexes of the key adapters: the key type, its first and second
// parameter, and (the key pages') the label.
inline constexpr int KEY_SUB_TYPE = 0;
inline constexpr int KEY_SUB_LABEL = 100;
inline constexpr int KEY_LABEL_MAX = 24;   // characters of a stored label
inline constexpr int KEY_LABEL_SIZE = 43;  // label, TAB, colour, TAB, colour, NUL

// row * keys per row + column, plus keys per level on the shift level.
int key_number(int row, int column, int level, int keys_per_level, int keys_per_row);

struct key_label {
    std::string text;
    std::string fg = "000000";
    std::string bg = "ffffff";
};
// Parses "label\tFG\tBG": a part that is too long keeps its default.
key_label key_label_parse(const char* extra, int length);
key_label key_label_read(const cfg_pool* pool, int module, int element, int index);
// Writes the label into the key's extra data (creating the key with type 0
// when missing).  A key changed from outside is not written (0).  With
// mark the key is marked changed.  1 when written.
int key_label_write(cfg_pool* pool, int module, int element, int index, const key_label& label, bool mark);

// Releases the key's MPS entry (main pool only); the release's result.
int key_mps_release(cfg_pool* pool, int module, int element, int index);
// Copies the source key onto the destination; a destination in the main
// pool gets an MPS entry of its own for a type that keeps one (or loses
// its function when the table is full).  1 when copied.
int key_copy(cfg_pool* pool, int sm, int se, int si, int dm, int de, int di);
// Swaps two keys with their labels; an MPS key does not move between a
// telephone and a template ("text_mps_cannot_exchange").  1 when swapped.
int key_exchange(cfg_pool* pool, int am, int ae, int ai, int bm, int be, int bi);

// Appends the display text of the key; with_label puts the function's
// short label in front.
void key_label_text(const cfg_pool* pool, int module, int element, int index, bool with_label, std::string& out);
// The function's name and help text of a descriptor.
std::string key_func_name(const key_func_desc& d);

// Adapters of a key binding: param1 holds the key type the widget was
// built for; sub 0 edits the type, 1 and 2 the parameters.
void cfgid_key_get_func(cfg_binding_sub* binding, void* out, size_t size);
int cfgid_key_set_func(cfg_binding_sub* binding, const void* value, size_t size);

// Option lists: data = phone type << 16 | group mask.
int key_func_list(nv::visual_item* item, void* data, void* binding);
int key_group_list(nv::visual_item* item, void* data, void* binding);
// Diversion entries (argument bits 16-23 nonzero: a last "-" 0xF2; top
// byte 1: only entries of extensions the pool's user has "phone" for).
int key_diversion_list(nv::visual_item* item, void* data, void* binding);
// Virtual I/O items whose output can light an LED, then "cfg_vio_led" (240).
int key_vio_led_list(nv::visual_item* item, void* data, void* binding);
// Answering-machine lines (argument: port in the low 16 bits, 0xFFFF none;
// 0x10000 and above offers "all lines" first, value 15).
int key_tam_line_list(nv::visual_item* item, void* data, void* binding);
// "-" (0xF2), then the building-bus objects.
int key_eib_object_list(nv::visual_item* item, void* data, void* binding);
// The 16 entries of the building-bus module 79 that are in use.
int key_eib_module79_list(nv::visual_item* item, void* data, void* binding);
// Voice boxes whose capability shares a bit with the argument, then "-" 255.
int key_voicebox_list(nv::visual_item* item, void* data, void* binding);

// One entry of a list the key pages build before they hand it out.
struct key_list_entry {
    int value;
    std::string label;
    const char* image = nullptr;
};
// The enumerator step over such a list: the next entry, or the label of
// the looked-up value.
int key_list_enum(nv::visual_item* item, const std::vector<key_list_entry>& entries);
