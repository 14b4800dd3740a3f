// Text functions of the PBX model: how extensions, lines, S0 ports, slots,
// least-cost-routing profiles, VIO items and diversions are shown, their
// icons, the check of module choices, the phone-book keypad search, and
// the PBX name and version line.  Each takes a pool (with its information
// block) and appends to a growable text; shown texts come from the "pbx"
// text table, names stored in the pool are shown in Latin-1.  None of them
// writes the pool, and none of them fails: what is missing shows nothing
// (or "?" for an S0 port).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "server/core/safe_string.h"
#include "server/pbxlink/cfg_pool.h"

// 1 when the pool exists, is not locked and is loaded.
int pbx_pool_usable(const cfg_pool* pool);
// First data byte of the element (templates for modules above 100); 0 when
// missing or empty.
int pbx_pool_byte(const cfg_pool* pool, int module, int element, int index);

// ---- extensions (given in the old numbering: slot + first extension)
inline constexpr int PBX_EXT_FAX_SWITCH = 200;
inline constexpr int PBX_EXT_ALL = 255;
void pbx_text_extension(const cfg_pool* pool, int ext, nv::safe_string& out, int with_number);
// The same from the pool's elements alone, for pools that are not usable.
void pbx_text_extension_direct(const cfg_pool* pool, int ext, nv::safe_string& out, int with_number);
// Icon path for an extension flag word / a phone port kind.
const char* pbx_extension_icon(uint32_t flags);
const char* pbx_phone_icon(uint32_t port_kind);

// ---- lines and S0 ports
void pbx_text_line_name(const cfg_pool* pool, int line, nv::safe_string& out);
// mode 0: name only when there is one; 1: number and name.
void pbx_text_line(const cfg_pool* pool, int line, nv::safe_string& out, int mode);
void pbx_text_s0_port(const cfg_pool* pool, int s0_port, nv::safe_string& out);

// ---- slots
inline constexpr int PBX_SLOT_VIO = 15;
inline constexpr int PBX_SLOT_DECT_STATION = 16;
void pbx_text_slot(const cfg_pool* pool, int slot, nv::safe_string& out);
void pbx_text_slot_role(const cfg_pool* pool, int slot, nv::safe_string& out);
// 1 when the module code may be placed in the slot.
int pbx_module_allowed(const cfg_pool* pool, int slot, int code);

// ---- least-cost routing
void pbx_text_lcr_profile(const cfg_pool* pool, int profile, nv::safe_string& out);

// ---- keypad search of phone-book names
// Latin-1 upper case (accented letters included; the German sharp s stays).
int pbx_keypad_upper(int c);
// The keypad digit ('0'..'9') of a character.
char pbx_keypad_digit(int c);
// The six characters of a digit's key, filled up with '@'.
const char* pbx_keypad_letters(int digit);
inline constexpr int PBX_KEYPAD_MAX = 15;
// Narrows the phone-book names (module, element, index below "#pb") to
// those fitting the typed text.  out gets the typed text as compared,
// matches the surviving indexes (-1 stands for the typed text itself,
// offered first unless skip_typed), count their number.  Returns 0 when
// exactly one is left, 2 when PBX_KEYPAD_MAX characters were reached,
// else 1.
int pbx_keypad_search(const cfg_pool* pool, int module, int element, const char* typed, int skip_typed,
                      nv::safe_string& out, int& count, std::vector<int>& matches);

// ---- VIO items (module 69) and diversions
int pbx_vio_output_set(const cfg_pool* pool, int item);
int pbx_find_vio_item(const cfg_pool* pool, int number);
void pbx_text_vio_item(const cfg_pool* pool, int item, nv::safe_string& out, int with_number);
void pbx_text_vio_group_items(const cfg_pool* pool, int group, nv::safe_string& out, int with_numbers);
// "source > target mode" of diversion record (53, 0, index).  A missing
// record is shown as a new one would be, without creating it.
void pbx_text_diversion(const cfg_pool* pool, int index, int without_mode, nv::safe_string& out);

// ---- PBX name and version
void pbx_text_name_version(const cfg_pool* pool, nv::safe_string& out);

// ---- byte arrays
// out := first reversed, then second reversed; at most n bytes.  Returns
// the number of bytes written.
size_t pbx_bits_join(const uint8_t* first, size_t first_length, const uint8_t* second, size_t second_length,
                     uint8_t* out, size_t n);
// The inverse: fills both arrays from at most n bytes of in.
void pbx_bits_split(uint8_t* first, size_t first_length, uint8_t* second, size_t second_length, const uint8_t* in,
                    size_t n);
// 1 for the timer and event kinds (4 and 5), whose records hold port sets.
int pbx_is_port_set_kind(int kind);
