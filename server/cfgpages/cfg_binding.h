// Bindings of the configuration pages: the records that tie a page widget
// to a pool element, and the operations the widgets call on them.
//
// Four records, each with the pool (or the page's data pointer) as its
// first field, so that an option list finds the pool in the widget's
// binding whatever kind it is (cfg_binding_pool):
//   cfg_binding       a typed value of one element (module, element, index)
//   cfg_binding_sub   one part of an element; an adapter pair gives sub,
//                     param1 and param2 their meaning
//   cfg_line_binding  one field of a derived table of the PBX information
//   cfg_var_binding   a navigator variable (the toolkit's
//                     navigator_value_binding behind the data pointer)
//
// A store writes through the typed setters of the pool library: an
// unchanged value and an element changed from outside are left alone and
// report "not stored"; only a store that changed bytes marks the element.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "server/pbxlink/cfg_pool.h"
#include "server/webui/binding.h"

namespace nv {
struct navigator;
}

// ---------------------------------------------------------------------------
// Typed binding

// Value kinds of cfg_binding (see cfg_binding_set / cfg_binding_get).
enum : int {
    CFG_T_BYTE = 0,       // int; one byte
    CFG_T_BYTE1 = 1,      // the same as 0
    CFG_T_WORD = 2,       // int; 16 bits zero-extended, -1 when missing
    CFG_T_TEXT = 3,       // text
    CFG_T_SWORD = 4,      // int; 16 bits sign-extended, 0 when missing
    CFG_T_BLOCK = 5,      // bytes of the given size
    CFG_T_BLOCK_REV = 6,  // bytes in reverse order
    CFG_T_DWORD = 7,      // int; 32 bits
};

struct cfg_binding;
// Called after every set with stored = 1 when the element changed, also
// when nothing was stored; its result is the set's result.
using cfg_after_set_fn = int (*)(cfg_binding* binding, int stored);

struct cfg_binding {
    cfg_pool* pool = nullptr;
    uint8_t module = 0;
    uint8_t element = 0;
    uint16_t index = 0;
    int32_t type = CFG_T_BYTE;
    int32_t reset_flag = 0;  // a store that changes the element needs a PBX reset
    cfg_after_set_fn after_set = nullptr;
};

// What a new typed binding is made of, given by name:
//   cfg_binding_new({.pool = pool, .module = 11, .element = 3, .type = CFG_T_WORD});
// Left out: element (0, 0, 0), byte, no reset, no hook. A value is never
// brought into a range here: the field's kind refuses one outside it.
struct cfg_binding_options {
    cfg_pool* pool = nullptr;
    int module = 0, element = 0, index = 0;
    int type = CFG_T_BYTE;
    int reset_flag = 0;  // a store that changes the element needs a PBX reset
    cfg_after_set_fn after_set = nullptr;
};

// Null (and nv::alloc_failed set) when the allocation fails.
cfg_binding* cfg_binding_new(const cfg_binding_options& options);
// value: an int pointer (types 0-2, 4, 7), a text (3), size bytes (5, 6).
int cfg_binding_set(cfg_binding* binding, const void* value, size_t size);
// out: an int (types 0-2, 4, 7), an nv::bound_text (3), size bytes (5, 6).
void cfg_binding_get(cfg_binding* binding, void* out, size_t size);
// "cfg_%i_%i_%i" in a buffer of its own, overwritten by the next call.
const char* cfg_binding_name(cfg_binding* binding);
// Frees any of the first three records.
void cfg_binding_free_cb(void* binding);

// The widget binding of a typed binding (the widget owns the record).
nv::widget_binding cfg_bind(cfg_binding* binding);
// Shorthand: a new typed binding handed to a widget.
nv::widget_binding cfg_bind(cfg_pool* pool, int module, int element, int index, int type, int reset_flag = 0,
                            cfg_after_set_fn after_set = nullptr);

// The pool of any binding record of these pages (its first field).
inline cfg_pool* cfg_binding_pool(const void* user) { return user ? *static_cast<cfg_pool* const*>(user) : nullptr; }

// ---------------------------------------------------------------------------
// Sub-field binding

struct cfg_binding_sub {
    cfg_pool* pool = nullptr;
    uint8_t module = 0;
    uint8_t element = 0;
    uint16_t index = 0;
    int32_t param1 = 0;
    int32_t param2 = 0;
    int32_t sub = 0;
};

using cfg_sub_set_fn = int (*)(cfg_binding_sub* binding, const void* value, size_t size);
using cfg_sub_get_fn = void (*)(cfg_binding_sub* binding, void* out, size_t size);

cfg_binding_sub* cfg_binding_sub_new(cfg_pool* pool, int module, int element, int index, int sub, int param1,
                                     int param2);
// "cfg_%i_%i_%i_%i" in a buffer of its own.
const char* cfg_binding_sub_name(cfg_binding_sub* binding);
// The widget binding of a sub-field binding with its adapter pair.
nv::widget_binding cfg_bind_sub(cfg_binding_sub* binding, cfg_sub_set_fn set, cfg_sub_get_fn get);

// The get adapter behind a widget binding made by cfg_bind_sub (null for
// any other binding).
cfg_sub_get_fn cfg_bound_sub_get(const nv::widget_binding& binding);

// Builds a temporary sub-field binding and hands the value to the adapter;
// the adapter's result (0 without pool, value or adapter).
int cfg_binding_set_through(cfg_pool* pool, int module, int element, int index, int sub, int param1, int param2,
                            const void* value, size_t size, cfg_sub_set_fn adapter);

// ---------------------------------------------------------------------------
// Shared sub-field adapters

// A 5-byte code of four digits; "-" when none is set.  A store of "" or
// "-" clears it; any other text stores its value as "%04i".
void cfg_code4_get(cfg_binding_sub* binding, void* out, size_t size);
int cfg_code4_set(cfg_binding_sub* binding, const void* value, size_t size);

// A posted value a store refuses or changes: the field being stored is
// marked and the PBX text of the key (filled with the bound, when it asks
// for one) tells the user why, with the typed text.
void cfg_value_refused(const char* key, const std::string& typed, int bound = 0);

// A duration in a byte (sub bit 8) or word, in seconds or minutes (sub
// bit 2), limited to param1..param2.  Shown as "%i %s" with the unit.  A
// text that is not a whole number (the unit after it or not) stores
// nothing; a value out of the bounds is raised or lowered to the bound;
// each is told to the user.
void cfg_duration_get(cfg_binding_sub* binding, void* out, size_t size);
int cfg_duration_set(cfg_binding_sub* binding, const void* value, size_t size);

// A flag byte followed by a text of at most 34 characters.  sub: 0 flag
// bit 0x80, 1 bits 0x30, 2 bits 0x07, 3 the target extension held in the
// text, 4 the text; param1 1 forces the flag layout.
void cfg_flagtext_get(cfg_binding_sub* binding, void* out, size_t size);
int cfg_flagtext_set(cfg_binding_sub* binding, const void* value, size_t size);

// The per-port choices of LAN and ISDN slot modules (module 55 + slot,
// element 9, index 0).  The value is 4 bytes, a port mask: bit i set
// chooses 1 for port i, clear chooses 2.  The element written is a type
// byte 4 followed by the four port bytes.  Other elements, or a value that
// is not 4 bytes, are refused.
int cfg_set_lan_isdn_ports(cfg_binding_sub* binding, const void* value, size_t size);
inline constexpr int CFG_LAN_ISDN_PORTS_ELEMENT = 9;
inline constexpr uint8_t CFG_LAN_ISDN_PORTS_TYPE = 4;

// A part of a fixed-length record edited in place: sub is the part's byte
// offset, param1 its width (1 byte, 2 a 16-bit word, 4 a 32-bit word, all
// little-endian; other widths a block of that many bytes), param2 the
// record's current length.  A get reads a copy widened to the current
// length (old bytes kept, new bytes zero; the pool is not touched).  A set
// widens or creates the record as its ensure function does (the record
// and the added zero byte), refuses a record changed from outside, and
// stores (marking it changed) only when its bytes differ.
void cfg_record_get(cfg_binding_sub* binding, void* out, size_t size);
int cfg_record_set(cfg_binding_sub* binding, const void* value, size_t size);

// ---------------------------------------------------------------------------
// Table binding (a field of a derived table; its adapters belong to the
// pages of that table)

struct cfg_line_binding {
    cfg_pool* pool = nullptr;
    int32_t row = -1;
    int32_t entry = 0;
    int32_t field = 0;
};

cfg_line_binding* cfg_line_binding_new(cfg_pool* pool, int row, int entry, int field);
// "cfg_wt_%i_%i_%i" in a buffer of its own.
const char* cfg_line_binding_name(cfg_line_binding* binding);

// ---------------------------------------------------------------------------
// Navigator-variable binding

enum : int { CFG_VAR_TEXT = 0, CFG_VAR_INT = 1 };

struct cfg_var_binding {
    void* data = nullptr;  // the page's: a pool or null
    nv::navigator_value_binding* value = nullptr;
};

cfg_var_binding* cfg_var_binding_new(void* data, nv::navigator* nav, const char* field_name, const char* variable,
                                     int mode);
// mode 1: value points to an int; mode 0: value is the text.
void cfg_var_binding_set(cfg_var_binding* binding, const void* value);
// mode 1: out points to an int; mode 0: to an nv::bound_text.
void cfg_var_binding_get(cfg_var_binding* binding, void* out);
const char* cfg_var_binding_name(cfg_var_binding* binding);
void cfg_var_binding_free_cb(void* binding);
nv::widget_binding cfg_bind_var(void* data, nv::navigator* nav, const char* field_name, const char* variable, int mode);
