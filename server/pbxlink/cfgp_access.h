// Typed access to configuration elements.
//
// Layout written by the setters (every value is followed by one zero byte):
//   word  u16 LE + 0x00 (length 3)     dword u32 LE + 0x00 (length 5)
//   byte  the byte + 0x00 (length 2)   text  PBX characters + 0x00
//   bytes n bytes + 0x00 (length n + 1)
// Texts are kept in the PBX's character set and converted from and to
// Latin-1; the conversion is its own inverse, so every byte round-trips.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "server/pbxlink/cfg_pool.h"

// ---- character set
uint8_t pbx_char_to_latin1(uint8_t c);
uint8_t latin1_char_to_pbx(uint8_t c);
void pbx_text_to_latin1(char* target, const char* source, size_t n);
void latin1_to_pbx_text(char* target, const char* source, size_t n);
// length -1: up to the NUL. Without a buffer one of length + 1 bytes is
// allocated with new[] (the caller deletes it with delete[]). The buffer is
// zero-filled over its size and min(length, size - 1) bytes are converted;
// out_length receives the full source length.
char* pbx_text_to_latin1_buf(const char* source, int length, char* buffer, size_t size, int* out_length);
char* latin1_to_pbx_text_buf(const char* source, int length, char* buffer, size_t size, int* out_length);
// Text in one static 256-byte buffer, overwritten by the next call; empty
// for n above 254.
const char* pbx_text_to_latin1_static(const char* source, size_t n);
// Converts a whole text.
std::string pbx_text_to_latin1_str(const std::string& pbx);
std::string latin1_to_pbx_text_str(const std::string& latin1);

// ---- getters: a missing element gives the default and 0
int cfgp_get_word(const cfg_pool* pool, int module, int element, int index, uint16_t& out, uint16_t def);
int cfgp_get_dword(const cfg_pool* pool, int module, int element, int index, uint32_t& out, uint32_t def);
int cfgp_get_byte(const cfg_pool* pool, int module, int element, int index, uint8_t& out, uint8_t def);
// out = the element's text up to its terminating zero, in Latin-1; a missing
// element gives "" and 0.
int cfgp_get_string(const cfg_pool* pool, int module, int element, int index, std::string& out);
// Copies min(length, n) bytes; a missing element zero-fills the n bytes.
int cfgp_get_bytes(const cfg_pool* pool, int module, int element, int index, void* buffer, size_t n);

// ---- setters: 1 when a value was stored (CFG_CHANGED set, CFG_OUTSIDE
// cleared); 0 when only_if_missing and the element exists, when the element
// carries CFG_OUTSIDE, when the value is unchanged, or when it does not fit
// (texts over 254 characters, byte blocks over 254 bytes).
int cfgp_set_word(cfg_pool* pool, int module, int element, int index, uint16_t value, int only_if_missing);
int cfgp_set_dword(cfg_pool* pool, int module, int element, int index, uint32_t value, int only_if_missing);
int cfgp_set_byte(cfg_pool* pool, int module, int element, int index, uint8_t value, int only_if_missing);
int cfgp_set_string(cfg_pool* pool, int module, int element, int index, const char* latin1, int only_if_missing);
int cfgp_set_bytes(cfg_pool* pool, int module, int element, int index, const void* data, size_t n, int only_if_missing);

// ---- ensure functions: the element with at least the size a page expects,
// built (with the added zero byte) when missing or too short.
cfg_data* cfgp_ensure_record_47(cfg_pool* pool, int module, int element, int index);
cfg_data* cfgp_ensure_record_37(cfg_pool* pool, int module, int element, int index);
cfg_data* cfgp_ensure_record_24(cfg_pool* pool, int module, int element, int index);
cfg_data* cfgp_ensure_record_13(cfg_pool* pool, int module, int element, int index);
cfg_data* cfgp_ensure_record_30(cfg_pool* pool, int module, int element, int index);
cfg_data* cfgp_ensure_record_32(cfg_pool* pool, int module, int element, int index);
cfg_data* cfgp_ensure_record_10(cfg_pool* pool, int module, int element, int index);
cfg_data* cfgp_ensure_record_10_text(cfg_pool* pool, int module, int element, int index);
cfg_data* cfgp_ensure_len(cfg_pool* pool, int module, int element, int index, int n, int* existed);
cfg_data* cfgp_ensure_len48(cfg_pool* pool, int module, int element, int index);
cfg_data* cfgp_ensure_len35(cfg_pool* pool, int module, int element, int index);
cfg_data* cfgp_ensure_len12(cfg_pool* pool, int module, int element, int index);
cfg_data* cfgp_ensure_len8(cfg_pool* pool, int module, int element, int index);
cfg_data* cfgp_ensure_len6(cfg_pool* pool, int module, int element, int index);
cfg_data* cfgp_ensure_len3(cfg_pool* pool, int module, int element, int index);
cfg_data* cfgp_ensure_len4_get(cfg_pool* pool, int module, int element, int index);
cfg_data* cfgp_ensure_eib_record(cfg_pool* pool, int module, int element, int index);
