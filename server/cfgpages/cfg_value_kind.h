// The kinds of value a typed configuration field holds, and the one check
// of each kind: the one path every typed field of the configuration pages
// goes through. A field names its kind (a cfg_cell's value, or a hand-built
// edit through cfg_kind_edit_new or cfg_edit_check); a typed text the kind
// does not take is refused whole: the field is marked, the message goes to
// the page's message panel (at once where the field is sent by ajax) and
// nothing is stored. No character is left out of a text and none is
// changed.
// A number beyond its range is refused, never brought into it; where a
// field's own rule brings a value into range (a duration's bounds), its
// adapter does so and says so.
#pragma once

#include <string>
#include <string_view>

#include "server/pbxlink/cfg_pool.h"
#include "server/webui/binding.h"

namespace nv {
class visual_lineedit;
class visual_object;
class web_form;
}  // namespace nv

enum cfg_value_kind : int {
    CFG_V_TEXT,           // text the PBX holds: Latin-9 characters without control characters, only
                          // those of chars where it is given
    CFG_V_NUMBER,         // a whole number from min to max
    CFG_V_DIGITS,         // digits 0-9 (a number kept as text)
    CFG_V_DIAL,           // a dial string: digits, "*" and "#"
    CFG_V_CODE,           // a code of up to four digits
    CFG_V_MONEY,          // an amount with at most its decimals, min to max in the smallest unit
    CFG_V_TIME,           // a time of day "hh:mm" (or a bare hour "h"), 00:00 to 23:59
    CFG_V_DURATION,       // hours, minutes and seconds "h:mm:ss" (groups read from the right; the
                          // field's own longest is its adapter's)
    CFG_V_IPV4,           // an IPv4 address: four numbers 0-255 with dots
    CFG_V_NETMASK,        // an IPv4 netmask: an address whose one bits come first
    CFG_V_GROUP_ADDRESS,  // a bus group address "main/middle/sub" (0-15/0-7/0-255)
    CFG_V_BUS_ADDRESS,    // a bus device's own address "area.line.device" (0-15.0-15.0-255)
    CFG_V_UNITS,          // a whole number of the field's unit, its short text ("s", "min") after it
                          // or not (the field's bounds are its adapter's rule, applied and said)
    CFG_V_EXT_NUMBER,     // an extension's number of the number plan: up to four digits, none (""), or
                          // a range "from-to" (each 1-9999) numbering this and the following ones
    CFG_V_WPA_KEY,        // a WPA key: 8 to 63 printable ASCII characters
    CFG_V_WEP_KEY,        // a WEP key: 5 or 13 printable ASCII characters, or 10 or 26 hexadecimal digits
};

struct cfg_value {
    cfg_value_kind kind = CFG_V_TEXT;
    long long min = 0, max = 0;   // number, money (in the smallest unit)
    bool none = false;            // an empty text, or the text "-", means no value
    const char* chars = nullptr;  // text: the characters taken (null: every Latin-9 one but control
                                  // characters)
    int decimals = 0;             // money: the decimals, unless decimals_of gives them
    int (*decimals_of)(const cfg_pool* pool) = nullptr;
};

// The message (in the user's language) that refuses a typed text, or ""
// when the kind takes it.
std::string cfg_value_check(const cfg_value& value, const cfg_pool* pool, const std::string& typed);

// The number of a units field's text ("12", "12 s"), -1 when the text is
// none (letters, a sign, "1:30").
long long cfg_units_value(std::string_view typed);

// Gives a line edit the check of its kind (every kind, text too).
void cfg_edit_check(nv::visual_object* edit, const cfg_value& value, const cfg_pool* pool);
// A hand-built line edit of a kind: its check in place of a character set.
nv::visual_lineedit* cfg_kind_edit_new(nv::web_form* form, const char* class_style, const nv::widget_binding& binding,
                                       int size, int max_length, const cfg_value& value, const cfg_pool* pool);
