#include "server/cfgpages/cfg_value_kind.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "server/core/charset.h"
#include "server/core/core_flags.h"
#include "server/core/lang_file.h"
#include "server/core/utilities.h"
#include "server/pbxmodel/pbx_texts.h"
#include "server/webui/button.h"

namespace {

std::string_view trimmed(std::string_view t) {
    while (!t.empty() && t.front() == ' ')
        t.remove_prefix(1);
    while (!t.empty() && t.back() == ' ')
        t.remove_suffix(1);
    return t;
}

bool all_of(std::string_view t, std::string_view chars) { return t.find_first_not_of(chars) == std::string_view::npos; }

// The value of a run of digits, saturated far beyond every range here.
long long digits_value(std::string_view t) {
    long long v = 0;
    for (char c : t)
        v = v > 100000000000000LL ? v : v * 10 + (c - '0');
    return v;
}

// Groups of digits between separators; none when a group is empty or
// holds anything else.
std::optional<std::vector<std::string_view>> groups(std::string_view t, std::string_view separators) {
    std::vector<std::string_view> out;
    size_t at = 0;
    while (true) {
        const size_t end = t.find_first_of(separators, at);
        const std::string_view g = t.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        if (g.empty() || !all_of(g, "0123456789"))
            return std::nullopt;
        out.push_back(g);
        if (end == std::string_view::npos)
            return out;
        at = end + 1;
    }
}

std::string text(const char* key) { return pbx_text(key); }

template <class... A>
std::string format(const char* key, const A&... args) {
    return nv::loc_format(pbx_text_table(), key, args...);
}

int decimals_of(const cfg_value& v, const cfg_pool* pool) { return v.decimals_of ? v.decimals_of(pool) : v.decimals; }

// An amount in the smallest unit as the pages show it: "12,34".
std::string money_text(long long value, int decimals) {
    long long p = 1;
    for (int d = 0; d < decimals; ++d)
        p *= 10;
    std::string t = std::to_string(value / p);
    if (decimals > 0) {
        std::string fraction = std::to_string(value % p);
        t += "," + std::string(static_cast<size_t>(decimals) - fraction.size(), '0') + fraction;
    }
    return t;
}

std::string check_number(const cfg_value& v, std::string_view t) {
    const bool negative = !t.empty() && t.front() == '-' && v.min < 0;
    const std::string_view digits = negative ? t.substr(1) : t;
    if (digits.empty() || !all_of(digits, "0123456789"))
        return text("text_value_no_number");
    const long long n = negative ? -digits_value(digits) : digits_value(digits);
    if (n < v.min || n > v.max)
        return format("text_value_out_of_range", std::to_string(v.min), std::to_string(v.max));
    return {};
}

std::string check_money(const cfg_value& v, const cfg_pool* pool, std::string_view t) {
    const int d = decimals_of(v, pool);
    const size_t comma = t.find(',');
    const std::string_view whole = t.substr(0, comma);
    const std::string_view fraction = comma == std::string_view::npos ? std::string_view() : t.substr(comma + 1);
    if (whole.empty() || !all_of(whole, "0123456789") || !all_of(fraction, "0123456789") ||
        (comma != std::string_view::npos && fraction.empty()))
        return text("text_value_no_amount");
    if (static_cast<int>(fraction.size()) > d)
        return d == 0 ? text("text_value_no_decimals") : format("text_value_decimals", d);
    long long n = digits_value(whole);
    for (int k = 0; k < d; ++k)
        n = n > 100000000000000LL ? n : n * 10 + (k < static_cast<int>(fraction.size()) ? fraction[k] - '0' : 0);
    if (n < v.min || n > v.max)
        return format("text_value_out_of_range", money_text(v.min, d), money_text(v.max, d));
    return {};
}

// "hh:mm" or a bare hour "h" (the form every time field's reader takes).
std::string check_time(std::string_view t) {
    const auto g = groups(t, ":");
    if (!g || g->size() > 2 || (*g)[0].size() > 2 || (g->size() == 2 && (*g)[1].size() > 2) ||
        digits_value((*g)[0]) > 23 || (g->size() == 2 && digits_value((*g)[1]) > 59))
        return text("text_value_no_time");
    return {};
}

// "h:mm:ss", "m:ss" or "s", read from the right as the unit reads them:
// seconds and minutes are two digits at most and below 60.
std::string check_duration(std::string_view t) {
    const auto g = groups(t, ":.");
    if (!g || g->size() > 3)
        return text("text_value_no_duration");
    for (size_t k = g->size() == 3 ? 1 : 0; k < g->size(); ++k)
        if ((*g)[k].size() > 2 || digits_value((*g)[k]) > 59)
            return text("text_value_no_duration");
    return {};
}

std::optional<uint32_t> ipv4(std::string_view t) {
    in_addr a{};
    if (inet_pton(AF_INET, std::string(t).c_str(), &a) != 1)
        return std::nullopt;
    return ntohl(a.s_addr);
}

// Three groups of digits within their maxima, separated by one of the
// separators (the same one throughout).
bool three_groups(std::string_view t, std::string_view separators, const long long (&max)[3]) {
    const size_t at = t.find_first_of(separators);
    if (at == std::string_view::npos)
        return false;
    const auto g = groups(t, std::string_view(&t[at], 1));
    if (!g || g->size() != 3)
        return false;
    for (size_t k = 0; k < 3; ++k)
        if ((*g)[k].size() > 3 || digits_value((*g)[k]) > max[k])
            return false;
    return true;
}

std::string check_bus_address(std::string_view t, bool group) {
    // The shown group address names its bus object after it: "1/2/3 (Light)".
    if (const size_t named = t.find(" ("); group && named != std::string_view::npos && t.back() == ')')
        t = trimmed(t.substr(0, named));
    if (group)
        return three_groups(t, "/.", {15, 7, 255}) ? std::string() : text("text_value_no_group_address");
    return three_groups(t, ".", {15, 15, 255}) ? std::string() : text("text_value_no_bus_address");
}

// A text the PBX holds: a character Latin-9 lacks (it arrives as its
// reference) would become "?", a control character would be stored as it
// stands; both refuse the text, as does a character beyond the field's own.
std::string check_text(const cfg_value& v, std::string_view t) {
    std::string lacking;
    bool control = false;
    for (size_t at = 0; at < t.size();) {
        if (const size_t n = nv::latin9_reference_length(t, at)) {
            lacking += (lacking.empty() ? "" : " ") + std::string(t.substr(at, n));
            at += n;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(t[at++]);
        const bool taken = v.chars && std::strchr(v.chars, c);  // a text area's line ends
        if ((c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0)) && !taken)
            control = true;
    }
    if (!lacking.empty())
        return format("text_value_not_latin9", lacking);
    if (control)
        return text("text_value_control");
    if (v.chars) {
        const std::string outside = nv::chars_not_taken(t, v.chars, nv::text_mode == 1);
        if (!outside.empty())
            return format("text_value_chars_refused", "\"" + outside + "\"");
    }
    return {};
}

// A WLAN key in the lengths its kind of encryption takes, as text of
// printable ASCII or as hexadecimal digits.
std::string check_wlan_key(std::string_view t, bool wpa) {
    const bool hex_digits = all_of(t, "0123456789abcdefABCDEF");
    const bool ascii = std::all_of(t.begin(), t.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
    const size_t n = t.size();
    if (wpa)
        return ascii && n >= 8 && n <= 63 ? std::string() : text("text_value_no_wpa_key");
    return (hex_digits && (n == 10 || n == 26)) || (ascii && (n == 5 || n == 13)) ? std::string()
                                                                                  : text("text_value_no_wep_key");
}

}  // namespace

long long cfg_units_value(std::string_view typed) {
    std::string_view t = trimmed(typed);
    // The unit's short text as the field shows it: "12 s", "5 min".
    if (const size_t blank = t.rfind(' '); blank != std::string_view::npos) {
        const std::string_view unit = t.substr(blank + 1);
        if (unit != pbx_text("text_s_short") && unit != pbx_text("text_m_short"))
            return -1;
        t = trimmed(t.substr(0, blank));
    }
    if (t.empty() || !all_of(t, "0123456789"))
        return -1;
    return digits_value(t);
}

std::string cfg_value_check(const cfg_value& v, const cfg_pool* pool, const std::string& typed) {
    if (v.kind == CFG_V_TEXT)
        return check_text(v, typed);
    if (v.kind == CFG_V_WPA_KEY || v.kind == CFG_V_WEP_KEY)
        return check_wlan_key(typed, v.kind == CFG_V_WPA_KEY);
    const std::string_view t = trimmed(typed);
    // "-" alone means none; a value holding it beside digits is no value.
    if (v.none && (t.empty() || t == "-"))
        return {};
    switch (v.kind) {
    case CFG_V_TEXT:
    case CFG_V_WPA_KEY:
    case CFG_V_WEP_KEY: return {};
    case CFG_V_EXT_NUMBER: {
        const auto g = groups(t, "-");
        const bool number = t.empty() || (g && g->size() == 1 && (*g)[0].size() <= 4);
        const bool range = g && g->size() == 2 && (*g)[0].size() <= 4 && (*g)[1].size() <= 4 &&
                           digits_value((*g)[0]) > 0 && digits_value((*g)[1]) > 0;
        return number || range ? std::string() : text("text_value_no_ext_number");
    }
    case CFG_V_UNITS: return cfg_units_value(t) < 0 ? text("text_value_no_units") : std::string();
    case CFG_V_NUMBER: return check_number(v, t);
    case CFG_V_DIGITS: return all_of(t, "0123456789") ? std::string() : text("text_value_not_digits");
    case CFG_V_DIAL: return all_of(t, "0123456789*#") ? std::string() : text("text_value_not_dial");
    case CFG_V_CODE:
        // The code's adapter fills a shorter one with leading zeros.
        return !t.empty() && t.size() <= 4 && all_of(t, "0123456789") ? std::string() : text("text_value_no_code");
    case CFG_V_MONEY: return check_money(v, pool, t);
    case CFG_V_TIME: return check_time(t);
    case CFG_V_DURATION: return check_duration(t);
    case CFG_V_IPV4: return ipv4(t) ? std::string() : text("text_value_no_ip_kept");
    case CFG_V_NETMASK: {
        // A mask's one bits come first: its complement plus one is a power of two.
        const std::optional<uint32_t> mask = ipv4(t);
        const uint32_t rest = mask ? ~*mask : 1;
        return mask && (rest & (rest + 1)) == 0 ? std::string() : text("text_value_no_netmask");
    }
    case CFG_V_GROUP_ADDRESS: return check_bus_address(t, true);
    case CFG_V_BUS_ADDRESS: return check_bus_address(t, false);
    }
    return {};
}

void cfg_edit_check(nv::visual_object* edit, const cfg_value& value, const cfg_pool* pool) {
    if (!edit)
        return;
    nv::visual_lineedit_set_check(
        edit, [value, pool](const std::string& typed) { return cfg_value_check(value, pool, typed); });
}

nv::visual_lineedit* cfg_kind_edit_new(nv::web_form* form, const char* class_style, const nv::widget_binding& binding,
                                       int size, int max_length, const cfg_value& value, const cfg_pool* pool) {
    nv::visual_lineedit* edit = nv::visual_lineedit_new(form, class_style, binding, size, max_length, nullptr);
    cfg_edit_check(edit, value, pool);
    return edit;
}
