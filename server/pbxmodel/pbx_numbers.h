// Phone numbers: the dialable form of stored numbers, the PBX's own area
// code and external line prefix, dialling through a chosen line, and the
// call-by-call carrier prefixes.  Settings come from nvsock.ini; the area
// code and line prefix from the configuration pool.
#pragma once

#include <string>
#include <string_view>

#include "server/pbxlink/cfg_pool.h"

// "country:np" as a number, read once; pbx_reset_number_plan forgets it
// (the settings application calls it when the settings change).
int pbx_number_plan_mode();
void pbx_reset_number_plan();

// The PBX's own area code (0, 1, 0).  Without a pool: the value of the
// previous call with a pool ("" before the first).
std::string pbx_local_prefix(const cfg_pool* pool);

// 1 unless the number starts with '!' or '#'.
int pbx_number_is_plain(std::string_view number);

// Appends the dialable form of a stored number to out: international
// numbers ("+" and a country code of one to three digits) get the national
// or the foreign prefix, national numbers the PBX's area code (unless the
// number plan mode is 1 or they start with '0', '*' or '#'), "(0)" and
// similar one-character remarks are dropped, and only characters the PBX
// can dial (digits, '*', '#') are written.  A number containing an '@' (an
// address) is appended unchanged.
void pbx_number_to_dial(const cfg_pool* pool, std::string_view number, std::string& out);
std::string pbx_number_to_dial(const cfg_pool* pool, std::string_view number);

// What that conversion reads of the settings and the pool, copied on the
// kernel thread for work done on another thread, and the conversion on the
// copy (the same result as with the pool it was copied from).
struct pbx_dial_context {
    std::string country_code;    // "contact:country_code"
    std::string area_prefix;     // "contact:area_prefix"
    std::string foreign_prefix;  // "contact:foreign_prefix"
    std::string local_prefix;    // pbx_local_prefix
    int plan_mode = 0;           // pbx_number_plan_mode
};
pbx_dial_context pbx_dial_context_of(const cfg_pool* pool);
void pbx_number_to_dial(const pbx_dial_context& context, std::string_view number, std::string& out);

// The external line prefix (12, 5, 0) when with_prefix is set, then the
// number without the PBX's own area code (kept in number plan mode 1).
std::string pbx_number_with_line_prefix(const cfg_pool* pool, std::string_view number, int with_prefix);
// The number without the external line prefix when the prefix is set, the
// number is longer than 3 characters and starts with it; else unchanged.
// The result points into the given number.
const char* pbx_strip_line_prefix(const cfg_pool* pool, const char* number);

// out := the number.  When a line number is given, the number does not
// start with '*', the line exists and sits on a LAN module's S0 port,
// out := "*00", the line number, "#" and the number, and the result is 1;
// otherwise 0.
int pbx_dial_via_line(const cfg_pool* pool, std::string& out, std::string_view number, std::string_view line_number);

// ---- call-by-call carrier prefixes
struct cbc_prefixes {
    std::string prefix[4];
    int length[4] = {};
};
// Reads "bill:cbc_prefix_1..4" and "bill:cbc_len_1..4".
void cbc_load_prefixes(cbc_prefixes& record);
// The length setting of the first non-empty prefix (tried 4, 3, 2, 1) the
// number starts with, at most the number's length; 0 when none.
int cbc_prefix_length(const cbc_prefixes& record, std::string_view number);
// The number after the prefix / the prefix itself appended to out.
std::string_view cbc_number_part(const cbc_prefixes& record, std::string_view number);
void cbc_prefix_part(const cbc_prefixes& record, std::string_view number, std::string& out);
