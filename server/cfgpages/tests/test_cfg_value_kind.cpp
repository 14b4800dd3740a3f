// The one check of each kind of value a typed configuration field holds:
// what each kind takes and what it refuses.
#include "server/cfgpages/cfg_value_kind.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Ignores its pool, so the check may be run with a null pool, as the loop at the end of the test
// does.
int three_decimals(const cfg_pool*) { return 3; }

// One row of the table: the rule, the text as a user types it, and whether the check must accept
// it.
struct value_case {
    cfg_value value;
    const char* typed;
    bool taken;
};

// A table-driven test. The named rules below are shared by several rows; kinds with a single use,
// or without limits, are written inside their row.
TEST(ValueKind, EachKindTakesItsValuesAndRefusesOthers) {
    // A bare hour counts as a time, so "7" is taken, but digits run together are not: "730" is
    // refused. The last minute of the day is 23:59, and "24:00" is already out.
    const cfg_value time{.kind = CFG_V_TIME};
    // Both bounds are inclusive: 5 and 120 pass, 4 and 121 do not.
    const cfg_value number{.kind = CFG_V_NUMBER, .min = 5, .max = 120};
    // The bounds count in the smallest unit. With three decimals "65,535" is 65535 units and just
    // fits, while "65,536" is one too many. "0,061" is 61 units and "12" is 12000. A comma needs a
    // digit after it, and five decimals are more than the field has.
    const cfg_value factor{.kind = CFG_V_MONEY, .min = 0, .max = 65535, .decimals_of = three_decimals};
    // Here max is the largest signed 32-bit value, so "99999999999" has to be refused rather than
    // wrapped into range. With none set, both "-" and an empty text are taken, but a dash inside a
    // number, as in "1-2", is not. Without decimals_of, "1,5" is refused.
    const cfg_value limit{.kind = CFG_V_MONEY, .min = 0, .max = 2147483647, .none = true};
    // Leading zeros are allowed, as "0815" shows, and five digits are too many. The dash stands
    // for none when it is the whole text; "12-" fails.
    const cfg_value code{.kind = CFG_V_CODE, .none = true};
    const cfg_value mask{.kind = CFG_V_NETMASK};
    // Slashes or dots may separate the three parts, but not both in one address, and a name in
    // parentheses may follow. 15/7/255 passes; 16/9/300 does not.
    const cfg_value group{.kind = CFG_V_GROUP_ADDRESS, .none = true};
    const cfg_value device{.kind = CFG_V_BUS_ADDRESS};
    // Typed text is in single bytes, not UTF-8. Some literals are split because a hex escape
    // swallows the hex digits after it: "\xf3d" would be read as one escape, not as a byte and the
    // letter d. Near misses sit beside good values: a WEP key is five characters or ten hex
    // digits, so "012345678x" has a right length but a wrong character, and eight \xe4 bytes are
    // long enough for a WPA key yet refused.
    const value_case cases[] = {
        {time, "07:30", true},
        {time, "7", true},
        {time, "7.30", false},
        {time, "730", false},
        {time, "23:59", true},
        {time, "24:00", false},
        {time, "25:99", false},
        {time, "12:60", false},
        {time, "", false},
        {time, "7:30x", false},
        {number, "5", true},
        {number, "120", true},
        {number, "4", false},
        {number, "121", false},
        {number, "-5", false},
        {number, "12a", false},
        {factor, "65,535", true},
        {factor, "0,061", true},
        {factor, "12", true},
        {factor, "12,34567", false},
        {factor, "65,536", false},
        {factor, "9999999", false},
        {factor, "1,", false},
        {limit, "-", true},
        {limit, "", true},
        {limit, "1,5", false},
        {limit, "2147483647", true},
        {limit, "99999999999", false},
        {code, "0815", true},
        {code, "7", true},
        {code, "-", true},
        {code, "12a4", false},
        {code, "12345", false},
        {mask, "255.255.255.0", true},
        {mask, "0.0.0.0", true},
        {mask, "255.255.0.255", false},
        {mask, "no address", false},
        {mask, "1.2.3", false},
        {limit, "1-2", false},
        {code, "12-", false},
        {{.kind = CFG_V_IPV4}, "192.168.0.1", true},
        {{.kind = CFG_V_IPV4}, "1.2.3", false},
        {{.kind = CFG_V_IPV4}, "1.2.3.256", false},
        {group, "15/7/255", true},
        {group, "1/2/3 (Hall)", true},
        {group, "1.2.3", true},
        {group, "16/9/300", false},
        {group, "1/2", false},
        {group, "1/2.3", false},
        {device, "1.1.20", true},
        {device, "15.15.255", true},
        {device, "16.1.1", false},
        {{.kind = CFG_V_DIAL}, "0190*#", true},
        {{.kind = CFG_V_DIAL}, "12ab34", false},
        {{.kind = CFG_V_DIGITS}, "0301", true},
        {{.kind = CFG_V_DIGITS}, "03x0", false},
        {{.kind = CFG_V_DURATION}, "25:00:00", true},
        {{.kind = CFG_V_DURATION}, "5:30", true},
        {{.kind = CFG_V_DURATION}, "1:60:00", false},
        {{.kind = CFG_V_DURATION}, "90", false},
        {{.kind = CFG_V_DURATION}, "123:00", false},
        {{.kind = CFG_V_TEXT}, "anything \xe4\xa4", true},
        {{.kind = CFG_V_TEXT},
         "Z\xfcrich &#321;\xf3"
         "d&#378;",
         false},  // beyond Latin-9: would be "?"
        {{.kind = CFG_V_TEXT}, "a\x01b", false},
        {{.kind = CFG_V_TEXT},
         "a\x9f"
         "b",
         false},
        {{.kind = CFG_V_TEXT, .chars = "0123456789\r\n"}, "12\r\n34", true},
        {{.kind = CFG_V_TEXT, .chars = "0123456789"}, "12a", false},
        {{.kind = CFG_V_UNITS}, "12", true},
        {{.kind = CFG_V_UNITS}, "12 text_s_short", true},
        {{.kind = CFG_V_UNITS}, "12ab", false},
        {{.kind = CFG_V_UNITS}, "1:30", false},
        {{.kind = CFG_V_UNITS}, "-5", false},
        {{.kind = CFG_V_UNITS}, "-", false},
        {{.kind = CFG_V_UNITS, .none = true}, "-", true},
        {{.kind = CFG_V_EXT_NUMBER}, "1234", true},
        {{.kind = CFG_V_EXT_NUMBER}, "", true},
        {{.kind = CFG_V_EXT_NUMBER}, "11-15", true},
        {{.kind = CFG_V_EXT_NUMBER}, "12345", false},
        {{.kind = CFG_V_EXT_NUMBER}, "-3", false},
        {{.kind = CFG_V_EXT_NUMBER}, "-", false},
        {{.kind = CFG_V_EXT_NUMBER}, "0-5", false},
        {{.kind = CFG_V_EXT_NUMBER}, "12a", false},
        {{.kind = CFG_V_WPA_KEY}, "eight ch", true},
        {{.kind = CFG_V_WPA_KEY}, "short", false},
        {{.kind = CFG_V_WPA_KEY}, "\xe4\xe4\xe4\xe4\xe4\xe4\xe4\xe4", false},
        {{.kind = CFG_V_WEP_KEY}, "abcde", true},
        {{.kind = CFG_V_WEP_KEY}, "0123456789", true},
        {{.kind = CFG_V_WEP_KEY}, "abcdef", false},
        {{.kind = CFG_V_WEP_KEY}, "012345678x", false},
    };
    // An empty result from the check means the value is accepted. EXPECT lets the remaining rows
    // run after a failure, and the typed text names the row that failed.
    for (const value_case& c : cases)
        EXPECT_EQ(cfg_value_check(c.value, nullptr, c.typed).empty(), c.taken) << c.typed;
}

}  // namespace
