// The rows of the key-function catalogue.  Rows of one type are ordered by
// version and phone-type mask so that at most one matches; the first match
// wins.
#include "server/cfgpages/key_functions.h"

namespace {

// The rows point to these arrays, which live as long as the program, so a row copied by value, as
// key_edit.cpp does, keeps valid default bytes. Their elements are single bytes, so sizeof in a
// row is the byte count, and lengthening an array changes every row that names it. Rows without
// defaults pair nullptr with 0. 0xf2 equals none_value in key_edit.cpp: an extension key with it
// in the byte after the type shows no extension.
constexpr uint8_t d_f2[] = {0xf2};
// 0x65 is 101, one above the 100 that key_edit.cpp shows as "all". It is the default of the kind 9
// types 0x04, 0x06 and 0x08. In the byte after the type, key_label_text takes it as a line value,
// since it is below 128.
constexpr uint8_t d_65[] = {0x65};
// Used by type 0x0a from version 40 on, which is kind 8. As a parameter byte with "sec_ext_no",
// 0x01 reads as 1 from the low half and 0 from the high half; without that feature it is simply 1.
constexpr uint8_t d_01[] = {0x01};
// Type 0x0a up to version 39 has a length of 3 and uses this pair; from version 40 on its length
// is 2 and d_01 takes over. Length and default bytes belong together, so a row that changes one
// needs a look at the other.
constexpr uint8_t d_01_00[] = {0x01, 0x00};
// Both types that use this pair, 0x1f and 0x2c, are kind 12, whose value is 16 bits with the low
// byte first. 0xff, 0xff therefore reads as 65535, and if module 30 has no record with that index,
// the key's text stays empty.
constexpr uint8_t d_ff_ff[] = {0xff, 0xff};
// 0x64 is 100, the all_value of key_edit.cpp. A kind 9 key such as type 0x34, or a kind 22 key
// such as type 0x4b in versions 44 to 54, shows the text for "all" when its parameter byte holds
// it.
constexpr uint8_t d_64[] = {0x64};
// For type 0x36 from version 55 on, with text number 154. The row is kind 15, whose byte is read
// as signed, so 0x02 is 2 while 0xfe would be -2.
constexpr uint8_t d_02[] = {0x02};
// Belongs to type 0x41 from version 55 on, where it becomes kind 27 with an MPS entry. That kind
// has two values, which key_edit.cpp reads from bytes 2 and 3 of the entry. Versions 42 to 54 of
// the same type are kind 2 with a single parameter, and so use d_f2.
constexpr uint8_t d_f2_0f[] = {0xf2, 0x0f};
// For the kind 29 rows this is the value key_voicebox_list offers as "-". Type 0x4b changes to it
// from d_64 at version 55. 0xff is neither none_value nor all_value in key_edit.cpp, so code that
// handles a kind 22 parameter has to expect it as a third special case.
constexpr uint8_t d_ff[] = {0xff};
// One byte of value 0, which is not the same as a row with nullptr and 0: here the count is 1. It
// serves type 0x50, a kind 26 row with an MPS entry. mps_text stops at a zero byte, so an entry
// whose text starts with one has no text and the key shows its function name.
constexpr uint8_t d_00[] = {0x00};

}  // namespace

// type, text number, kind, length, default bytes and count, first and last
// pool version, field size, phone types, condition, editor parameter, MPS
// kind, constant, groups
const key_func_desc key_func_table[KEY_FUNC_ROWS + 1] = {
    {0x01, 1, 10, 8, d_f2, sizeof d_f2, 0, 41, 0, 0x3f2ff, nullptr, 0, 0, 3, 0x204},
    {0x01, 1, 16, 2, d_f2, sizeof d_f2, 42, 255, 0, 0x3f2ff, nullptr, 0x4, 0, 3, 0x204},
    {0x01, 1, 16, 2, d_f2, sizeof d_f2, 42, 255, 0, 0x40000, nullptr, 0x20, 0, 3, 0x204},
    {0x02, 2, 0, 1, nullptr, 0, 0, 48, 0, 0x3f2ff, nullptr, 0, 0, 3, 0x8},
    {0x02, 2, 2, 2, d_f2, sizeof d_f2, 49, 255, 0, 0x3f2ff, nullptr, 0x4, 0, 3, 0x8},
    {0x03, 3, 0, 2, nullptr, 0, 0, 255, 0, 0x3f2ff, nullptr, 0, 0, 3, 0x1},
    {0x04, 4, 9, 2, d_65, sizeof d_65, 0, 255, 0, 0x3f2ff, nullptr, 0x8, 0, 3, 0x4},
    {0x04, 4, 9, 2, d_65, sizeof d_65, 0, 255, 0, 0x40000, nullptr, 0, 0, 3, 0x4},
    {0x06, 6, 9, 2, d_65, sizeof d_65, 0, 255, 0, 0x3f2ff, nullptr, 0xe, 0, 3, 0x2},
    {0x06, 6, 9, 2, d_65, sizeof d_65, 0, 255, 0, 0x40000, nullptr, 0x4, 0, 3, 0x2},
    {0x08, 8, 9, 2, d_65, sizeof d_65, 0, 255, 0, 0x3f2ff, nullptr, 0xa, 0, 3, 0x2},
    {0x1c, 28, 18, 1, d_f2, sizeof d_f2, 0, 255, 0, 0x3f3ff, "relay", 0x4, 0, 3, 0x100},
    {0x1c, 28, 18, 1, d_f2, sizeof d_f2, 0, 255, 0, 0x40000, "relay", 0, 0, 3, 0x100},
    {0x0f, 15, 17, 1, d_f2, sizeof d_f2, 0, 30, 0, 0x3f2ff, nullptr, 0x4, 0, 3, 0x100},
    {0x0f, 15, 17, 1, d_f2, sizeof d_f2, 31, 255, 0, 0x3f2ff, nullptr, 0x4, 0, 3, 0x100},
    {0x0f, 15, 17, 1, d_f2, sizeof d_f2, 31, 255, 0, 0x40000, nullptr, 0, 0, 3, 0x100},
    {0x14, 20, 6, 36, nullptr, 0, 0, 30, 17, 0x3f2ff, nullptr, 0, 0, 3, 0x4},
    {0x14, 20, 6, 45, nullptr, 0, 31, 255, 25, 0x7f3ff, nullptr, 0, 0, 3, 0x4},
    {0x1d, 29, 0, 1, d_01, sizeof d_01, 0, 47, 0, 0x3f2ff, nullptr, 0, 0, 3, 0x80},
    {0x05, 5, 2, 2, d_f2, sizeof d_f2, 0, 255, 0, 0x3f3ff, nullptr, 0x4, 0, 3, 0x204},
    {0x05, 5, 2, 2, d_f2, sizeof d_f2, 0, 255, 0, 0x40000, nullptr, 0, 0, 3, 0x204},
    {0x09, 9, 0, 1, nullptr, 0, 0, 255, 0, 0x3e0ff, nullptr, 0, 0, 3, 0x1},
    {0x0a, 10, 8, 3, d_01_00, sizeof d_01_00, 0, 39, 0, 0x3f2ff, nullptr, 0, 0, 3, 0x12},
    {0x0a, 10, 8, 2, d_01, sizeof d_01, 40, 255, 0, 0x7f3ff, nullptr, 0, 0, 3, 0x12},
    {0x0c, 12, 0, 1, nullptr, 0, 0, 255, 0, 0x00001, "legacy_buttons", 0, 0, 3, 0x400},
    {0x0d, 13, 0, 1, nullptr, 0, 0, 255, 0, 0x3f2ff, nullptr, 0, 0, 3, 0x10},
    {0x10, 16, 0, 1, nullptr, 0, 0, 47, 0, 0x3f2ff, nullptr, 0, 0, 3, 0x2},
    {0x10, 1016, 0, 1, nullptr, 0, 48, 255, 0, 0x3f2ff, nullptr, 0, 0, 3, 0x2},
    {0x11, 17, 0, 1, nullptr, 0, 0, 42, 0, 0x3f2ff, nullptr, 0, 0, 3, 0x2},
    {0x11, 17, 2, 2, d_f2, sizeof d_f2, 43, 47, 0, 0x3f2ff, nullptr, 0x2d3f0004, 0, 3, 0x2},
    {0x11, 1017, 24, 2, d_f2, sizeof d_f2, 48, 255, 0, 0x3f2ff, nullptr, 0x1, 0, 3, 0x2},
    {0x11, 1017, 24, 2, d_f2, sizeof d_f2, 48, 255, 0, 0x40000, nullptr, 0, 0, 3, 0x2},
    {0x12, 18, 0, 1, nullptr, 0, 0, 255, 0, 0x3f2ff, nullptr, 0, 0, 3, 0x1},
    {0x13, 19, 0, 1, nullptr, 0, 0, 255, 0, 0x7f3ff, nullptr, 0, 0, 3, 0x10},
    {0x15, 21, 0, 1, nullptr, 0, 0, 255, 0, 0x7f3ff, "ext_speaker,ext_speaker_via_relay_audio", 0, 0, 3, 0x204},
    {0x16, 22, 0, 1, nullptr, 0, 0, 255, 0, 0x3f2ff, nullptr, 0, 0, 3, 0x10},
    {0x18, 24, 0, 1, nullptr, 0, 0, 255, 0, 0x3f2ff, nullptr, 0, 0, 3, 0x80},
    {0x19, 25, 3, 8, d_f2, sizeof d_f2, 0, 41, 0, 0x3f2ff, nullptr, 0, 0, 3, 0x2},
    {0x19, 25, 2, 2, d_f2, sizeof d_f2, 42, 255, 0, 0x3f3ff, nullptr, 0x4, 0, 3, 0x2},
    {0x19, 25, 2, 2, d_f2, sizeof d_f2, 42, 255, 0, 0x40000, nullptr, 0x20, 0, 3, 0x2},
    {0x1b, 27, 0, 1, nullptr, 0, 0, 255, 0, 0x3f2ff, nullptr, 0, 0, 3, 0x1},
    {0x27, 39, 0, 1, nullptr, 0, 0, 255, 0, 0x00001, "legacy_buttons", 0, 0, 3, 0x400},
    {0x1e, 30, 0, 1, nullptr, 0, 20, 255, 0, 0x3f2ff, nullptr, 0, 0, 3, 0x80},
    {0x1a, 26, 0, 1, nullptr, 0, 20, 255, 0, 0x3e0ff, nullptr, 0, 0, 3, 0x4},
    {0x17, 23, 17, 1, d_f2, sizeof d_f2, 0, 255, 0, 0x3f2ff, nullptr, 0x4, 0, 3, 0x100},
    {0x17, 23, 17, 1, d_f2, sizeof d_f2, 0, 255, 0, 0x40000, nullptr, 0, 0, 3, 0x100},
    {0x1f, 31, 12, 3, d_ff_ff, sizeof d_ff_ff, 21, 255, 0, 0x7f3ff, nullptr, 0, 0, 3, 0x4},
    {0x20, 32, 0, 1, nullptr, 0, 24, 255, 0, 0x3e0fe, nullptr, 0, 0, 3, 0x5},
    {0x2b, 43, 6, 36, nullptr, 0, 24, 30, 17, 0x3f2ff, nullptr, 0, 0, 3, 0x4},
    {0x2c, 44, 12, 3, d_ff_ff, sizeof d_ff_ff, 24, 30, 0, 0x3f2ff, nullptr, 0, 0, 3, 0x4},
    {0x2d, 45, 13, 2, nullptr, 0, 31, 255, 0, 0x3f2ff, nullptr, 0, 0, 3, 0x4},
    {0x2e, 46, 0, 1, nullptr, 0, 40, 47, 0, 0x3f2ff, nullptr, 0, 0, 3, 0x10},
    {0x2f, 47, 0, 1, nullptr, 0, 40, 255, 0, 0x3e0ff, nullptr, 0, 0, 3, 0x10},
    {0x30, 48, 0, 1, nullptr, 0, 40, 255, 0, 0x7f3ff, nullptr, 0, 0, 3, 0x4},
    {0x40, 64, 14, 2, nullptr, 0, 40, 54, 0, 0x3f2ff, nullptr, 0, 0, 3, 0x200},
    {0x40, 164, 14, 2, nullptr, 0, 55, 255, 0, 0x3f2ff, nullptr, 0, 0, 3, 0x200},
    {0x34, 52, 9, 2, d_64, sizeof d_64, 40, 255, 0, 0x3f2ff, nullptr, 0x42, 0, 3, 0x2},
    {0x35, 53, 0, 1, nullptr, 0, 40, 255, 0, 0x7f3ff, nullptr, 0, 0, 3, 0x14},
    {0x36, 54, 15, 2, d_01_00, sizeof d_01_00, 40, 54, 0, 0x3f2ff, nullptr, 0, 0, 3, 0x12},
    {0x36, 154, 15, 2, d_02, sizeof d_02, 55, 255, 0, 0x7f3ff, nullptr, 0, 0, 3, 0x12},
    {0x37, 55, 0, 1, nullptr, 0, 40, 255, 0, 0x3e0ff, nullptr, 0, 0, 3, 0x3},
    {0x39, 57, 0, 1, nullptr, 0, 40, 255, 0, 0x3e0ff, nullptr, 0, 0, 3, 0x3},
    {0x3e, 62, 6, 45, nullptr, 0, 40, 255, 62, 0x3f2ff, nullptr, 0, 0, 3, 0x5},
    {0x3f, 63, 9, 2, d_f2, sizeof d_f2, 40, 255, 0, 0x3e0ff, nullptr, 0, 0, 3, 0x4},
    {0x41, 65, 2, 2, d_f2, sizeof d_f2, 42, 54, 0, 0x3e0ff, nullptr, 0x40000, 0, 3, 0x20},
    {0x41, 65, 27, 1, d_f2_0f, sizeof d_f2_0f, 55, 255, 0, 0x3e0ff, nullptr, 0, 1, 3, 0x20},
    {0x43, 67, 0, 1, nullptr, 0, 42, 255, 0, 0x24088, nullptr, 0, 0, 3, 0x20},
    {0x44, 68, 19, 2, d_f2, sizeof d_f2, 42, 255, 0, 0x7f3ff, nullptr, 0x20, 0, 3, 0x202},
    {0x45, 69, 2, 2, d_f2, sizeof d_f2, 43, 255, 0, 0x3f2ff, nullptr, 0x200f0084, 0, 3, 0x4},
    {0x47, 71, 0, 1, nullptr, 0, 43, 255, 0, 0x3e1ff, nullptr, 0, 0, 3, 0x12},
    {0x48, 72, 2, 2, d_f2, sizeof d_f2, 45, 47, 0, 0x3f2ff, nullptr, 0x4, 0, 3, 0x2},
    {0x46, 70, 0, 1, nullptr, 0, 43, 255, 0, 0x3e0ff, nullptr, 0, 0, 3, 0x12},
    {0x4b, 75, 22, 2, d_64, sizeof d_64, 44, 54, 0, 0x3f2ff, "alarm", 0x40, 0, 3, 0x100},
    {0x4b, 75, 22, 2, d_ff, sizeof d_ff, 55, 66, 0, 0x3f2ff, "alarm", 0x800, 0, 3, 0x100},
    {0x4b, 75, 22, 2, d_ff, sizeof d_ff, 67, 255, 0, 0x3f2ff, "alarm", 0, 0, 3, 0x100},
    {0x4c, 76, 2, 2, d_f2, sizeof d_f2, 45, 255, 0, 0x3f2ff, nullptr, 0x4, 0, 3, 0x40},
    {0x4d, 77, 0, 1, nullptr, 0, 45, 255, 0, 0x24088, nullptr, 0, 0, 3, 0x20},
    {0x49, 73, 25, 2, d_f2, sizeof d_f2, 49, 255, 0, 0x3f2ff, "#vio_active", 0, 0, 3, 0x100},
    {0x50, 80, 26, 1, d_00, sizeof d_00, 48, 255, 0, 0x3f2ff, nullptr, 0, 2, 3, 0x8},
    {0x51, 81, 0, 1, nullptr, 0, 48, 255, 0, 0x3f2ff, nullptr, 0, 0, 3, 0x400},
    {0x52, 82, 0, 1, nullptr, 0, 48, 255, 0, 0x24088, nullptr, 0x40000, 0, 3, 0x20},
    {0x53, 83, 0, 1, nullptr, 0, 48, 255, 0, 0x24088, nullptr, 0, 0, 3, 0x20},
    {0x54, 84, 0, 1, nullptr, 0, 48, 255, 0, 0x3e0fe, nullptr, 0, 0, 3, 0x40},
    {0x55, 85, 0, 1, nullptr, 0, 48, 255, 0, 0x7f3ff, nullptr, 0, 0, 3, 0x12},
    {0x56, 86, 28, 1, d_f2, sizeof d_f2, 48, 255, 0, 0x3f2ff, "eib", 0, 0, 3, 0x100},
    {0x57, 87, 28, 1, d_f2, sizeof d_f2, 48, 255, 0, 0x3f2ff, "eib", 0x1, 0, 3, 0x100},
    {0x58, 88, 28, 1, d_f2, sizeof d_f2, 48, 255, 0, 0x3f2ff, "eib", 0x2, 0, 3, 0x100},
    {0x2e, 146, 0, 1, nullptr, 0, 48, 255, 0, 0x3f2ff, nullptr, 0, 0, 3, 0xc},
    {0x5d, 93, 0, 1, nullptr, 0, 62, 255, 0, 0x3f2ff, "wlan", 0, 0, 3, 0x40},
    {0x5f, 95, 29, 1, d_ff, sizeof d_ff, 65, 255, 0, 0x3f2ff, nullptr, 0x4000, 0, 3, 0x20},
    {0x60, 96, 29, 1, d_ff, sizeof d_ff, 65, 255, 0, 0x3f2ff, nullptr, 0x4000, 0, 3, 0x20},
    {0x61, 97, 0, 1, nullptr, 0, 65, 255, 0, 0x24088, nullptr, 0, 0, 3, 0x20},
    {0x62, 98, 29, 1, d_ff, sizeof d_ff, 65, 255, 0, 0x3f2ff, nullptr, 0x8000, 0, 3, 0x20},
    {0x63, 99, 0, 1, nullptr, 0, 65, 255, 0, 0x3f2ff, nullptr, 0, 0, 3, 0x1},
    {0x64, 100, 28, 1, nullptr, 0, 65, 255, 0, 0x3f3ff, "eib", 0x3, 0, 3, 0x100},
    {0x65, 101, 0, 1, d_ff, sizeof d_ff, 65, 255, 0, 0x3f3ff, "clip_no_scr", 0, 0, 3, 0x14},
    {KEY_FUNC_END, 0, 0, 0, nullptr, 0, 0, 0, 0, 0, nullptr, 0, 0, 0, 0},
};

// Stands for a key without function. Type 0 is what callers test: key_func_list and key_group_list
// skip such a row, and key_label_text adds no label for it. That is why its groups can be 0xFFFF
// without making every group appear in the list. Kind 0 has no editable value, the length of 1
// covers the type byte alone, and the MPS kind of 0 keeps copying from looking for an entry. No
// catalogue row may use type 0, or these tests would hide it.
const key_func_desc key_func_default_row = {0, 0, 0, 1, nullptr, 0, 0, 255, 0, 0x3F2FF, nullptr, 0, 0, 3, 0xFFFF};
