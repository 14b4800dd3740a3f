// The kinds of value a typed configuration field holds, and the one check
// of each kind. A field names its kind (a cfg_cell's value, or a hand-built
// edit through cfg_kind_edit_new or cfg_edit_check); a typed text the kind
// does not take is refused: the field is marked, the message goes to the
// page's message panel (at once where the field is sent by ajax) and
// nothing is stored.
// A number beyond its range is refused, never brought into it; where a
// field's own rule brings a value into range (a duration's bounds), its
// adapter does so and says so.
#pragma once

#include <string>

#include "server/pbxlink/cfg_pool.h"
#include "server/webui/binding.h"

namespace nv {
class visual_lineedit;
class visual_object;
class web_form;
}

enum cfg_value_kind : int {
    CFG_V_TEXT,           // text: the edit's characters and length (left out and cut, and said so)
    CFG_V_NUMBER,         // a whole number from min to max
    CFG_V_DIGITS,         // digits 0-9 (a number kept as text)
    CFG_V_DIAL,           // a dial string: digits, "*" and "#"
    CFG_V_CODE,           // a code of up to four digits
    CFG_V_MONEY,          // an amount with at most its decimals, min to max in the smallest unit
    CFG_V_TIME,           // a time of day "hh:mm" (or a bare hour "h"), 00:00 to 23:59
    CFG_V_DURATION,       // hours, minutes and seconds "h:mm:ss" (groups read from the right; the
                          // field's own longest is its adapter's)
    CFG_V_NETMASK,        // an IPv4 netmask: a dotted address whose one bits come first (a text
                          // that is no address is left to the address field's own rule)
    CFG_V_GROUP_ADDRESS,  // a bus group address "main/middle/sub" (0-15/0-7/0-255)
    CFG_V_BUS_ADDRESS,    // a bus device's own address "area.line.device" (0-15.0-15.0-255)
};

struct cfg_value {
    cfg_value_kind kind = CFG_V_TEXT;
    long long min = 0, max = 0;  // number, money (in the smallest unit)
    bool none = false;           // an empty text, or one holding "-", means no value
    int decimals = 0;            // money: the decimals, unless decimals_of gives them
    int (*decimals_of)(const cfg_pool* pool) = nullptr;
};

// The message (in the user's language) that refuses a typed text, or ""
// when the kind takes it.
std::string cfg_value_check(const cfg_value& value, const cfg_pool* pool, const std::string& typed);

// Gives a line edit the check of its kind (a text kind gives none).
void cfg_edit_check(nv::visual_object* edit, const cfg_value& value, const cfg_pool* pool);
// A hand-built line edit of a kind (not a text kind): its check in place
// of a character set.
nv::visual_lineedit* cfg_kind_edit_new(nv::web_form* form, const char* class_style, const nv::widget_binding& binding,
                                       int size, int max_length, const cfg_value& value, const cfg_pool* pool);
