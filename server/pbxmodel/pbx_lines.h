// Lines and line groups.  Every line-side S0 port forms a line group; the
// PBX holds up to "#lines" lines (module 5), each on one external port
// with a number (an MSN, or for a direct-dial-in group the common base
// number and a suffix), a name and its settings.  The builder derives
// groups and lines from the S0 ports and module 5, marks lines that
// duplicate each other and splits direct-dial-in numbers into base and
// suffix; the pages change the tables through the operations below and
// write them back with pbx_info_store_lines.
#pragma once

#include <cstdint>

#include "server/pbxlink/cfg_pool.h"
#include "server/pbxmodel/pbx_info_records.h"

// Group kinds.
inline constexpr uint8_t PBX_GROUP_MSN = 1;        // ISDN multi-line access
inline constexpr uint8_t PBX_GROUP_PTMP_ONLY = 2;  // point-to-multipoint only
inline constexpr uint8_t PBX_GROUP_ANALOGUE = 4;
inline constexpr uint8_t PBX_GROUP_SIP = 8;    // SIP account lines
inline constexpr uint8_t PBX_GROUP_DDI = 16;   // ISDN point-to-point, direct dial-in
inline constexpr uint8_t PBX_LINE_FREE = 255;  // module 5 element 0 and 1 of a free line

// Groups and lines from the S0 ports and module 5; counts "has_ptp" and
// "#s0_ext".  Derivation only: nothing is written to the pool.  A
// direct-dial-in or MSN group without a main line gets its first line as
// main line, with a warning in the message log; two main lines of
// different numbers on the same port setting are reported there too.
void pbx_info_build_lines(cfg_pool* pool);
// Writes the lines back into module 5 (number and suffix joined).
void pbx_info_store_lines(cfg_pool* pool);

// Records: group 0..81, line 0..63; range fault and null outside.
const pbx_line_group_record* pbx_info_line_group(const cfg_pool* pool, int group);
const pbx_line_record* pbx_info_line(const cfg_pool* pool, int line);
// First of the "#lines" lines whose number is the text / that is not used.
const pbx_line_record* pbx_info_find_line(const cfg_pool* pool, const char* text);
const pbx_line_record* pbx_info_free_line(const cfg_pool* pool);
// Releases every line of the group (used, name and number cleared); the
// group keeps kind and main line.  1, or 0 for a bad group.
int pbx_info_release_group_lines(cfg_pool* pool, int group);
// Releases one line when its group holds it: 1, else 0.
int pbx_info_release_line(cfg_pool* pool, int line);
// A free line joins the group: the line, or null (no group, no free line).
pbx_line_record* pbx_info_add_line_to_group(cfg_pool* pool, int group);
// The S0 port of the line's group, or null.
const pbx_s0_port_record* pbx_info_line_s0_port(const cfg_pool* pool, const pbx_line_record* line);
// Module 12 element 2 of the line's S0 port (0 without a port); the setter
// is a page edit and goes to the PBX.
int pbx_info_line_port_setting(const cfg_pool* pool, const pbx_line_record* line);
int pbx_info_set_line_port_setting(cfg_pool* pool, const pbx_line_record* line, int value);
// 1 when the line's port exists, variant is 1..3 and the port has no fax switch.
int pbx_info_line_supports(const cfg_pool* pool, int line, int variant);
int pbx_info_any_line_supports(const cfg_pool* pool, int variant);
// 1 when the line's group is an MSN or direct-dial-in group.
int pbx_info_line_in_isdn_group(const cfg_pool* pool, int line);
// 1 when the extension may use the line (module 11, with flag "acl" the
// access word and the access lists of module 14).
int pbx_info_line_allowed(const cfg_pool* pool, int extension, int line);
// 1 when the extension slot may use any ISDN line.
int pbx_info_extension_has_line(const cfg_pool* pool, int slot);
// Gives the SIP group of the slot one line per configured account name
// (module 55 + slot element 35) and releases lines of names that are gone;
// writes the lines back.
void pbx_info_assign_sip_lines(cfg_pool* pool, int slot);
