// Phone-number functions.
#include "server/pbxmodel/pbx_numbers.h"

#include <cstring>
#include <optional>

#include "server/core/settings.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_info.h"

namespace {

// Builds dial strings from stored numbers, adds or strips line prefixes, and splits off
// call-by-call prefixes. The overloads of pbx_number_to_dial that take a pool gather settings and
// pool texts into a pbx_dial_context and pass it to the overload that does the conversion, which
// reads nothing else. The plan mode and the last area code are kept here without a lock, so work
// on another thread starts from a copied context. The call-by-call functions need a record filled
// by cbc_load_prefixes and share the one length that cbc_prefix_length finds.
std::optional<int> plan_mode;
std::string last_local_prefix;

bool dialable(char c) { return (c >= '0' && c <= '9') || c == '*' || c == '#'; }

// Appends only what the PBX can dial: a setting or pool text with a blank
// or a separator must not end up in a dial string.
void append_dialable(std::string& out, std::string_view text) {
    for (char c : text)
        if (dialable(c))
            out.push_back(c);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length of the country code at the start of digits (ITU E.164: codes are
// prefix-free, one to three digits long).  0 when digits is empty.
size_t country_code_length(std::string_view digits) {
    if (digits.empty())
        return 0;
    // Expects digits only, as the arithmetic below does no check. "4930" gives 49, which is
    // listed, so 2; "35312" gives 35, which is not, so 3. Shorter input returns its own size, so
    // the caller's index stays in range.
    const char a = digits[0];
    if (a == '1' || a == '7')
        return 1;
    if (digits.size() < 2)
        return digits.size();
    const int two = (a - '0') * 10 + (digits[1] - '0');
    static constexpr int two_digit[] = {20, 27, 30, 31, 32, 33, 34, 36, 39, 40, 41, 43, 44, 45, 46,
                                        47, 48, 49, 51, 52, 53, 54, 55, 56, 57, 58, 60, 61, 62, 63,
                                        64, 65, 66, 81, 82, 84, 86, 90, 91, 92, 93, 94, 95, 98};
    for (int code : two_digit)
        if (code == two)
            return 2;
    return digits.size() < 3 ? digits.size() : 3;
}

std::string pool_text(const cfg_pool* pool, int module, int element, int index) {
    std::string text;
    if (pool)
        cfgp_get_string(pool, module, element, index, text);
    return text;
}

}  // namespace

int pbx_number_plan_mode() {
    // The optional tells "not read yet" apart from mode 0, which is also the default.
    if (!plan_mode)
        plan_mode = nv::settings_get_int("country:np", "0");
    return *plan_mode;
}

void pbx_reset_number_plan() { plan_mode.reset(); }

std::string pbx_local_prefix(const cfg_pool* pool) {
    // An empty text replaces the remembered one too: the fallback follows the latest pool, not the
    // latest non-empty text.
    if (pool)
        last_local_prefix = pool_text(pool, 0, 1, 0);
    return last_local_prefix;
}

int pbx_number_is_plain(std::string_view number) {
    return number.empty() || (number[0] != '!' && number[0] != '#') ? 1 : 0;
}

pbx_dial_context pbx_dial_context_of(const cfg_pool* pool) {
    pbx_dial_context c;
    c.country_code = nv::settings_get("contact:country_code", "49");
    c.area_prefix = nv::settings_get("contact:area_prefix", "0");
    c.foreign_prefix = nv::settings_get("contact:foreign_prefix", "00");
    c.local_prefix = pbx_local_prefix(pool);
    c.plan_mode = pbx_number_plan_mode();
    return c;
}

void pbx_number_to_dial(const cfg_pool* pool, std::string_view number, std::string& out) {
    if (!number.empty())
        pbx_number_to_dial(pbx_dial_context_of(pool), number, out);
}

void pbx_number_to_dial(const pbx_dial_context& context, std::string_view number, std::string& out) {
    // 1. Nothing, or an address.
    if (number.empty())
        return;
    if (number.find('@') != std::string_view::npos) {
        out.append(number);
        return;
    }
    // 2.
    size_t i = 0;
    while (i < number.size() && number[i] == ' ')
        ++i;
    // From here on, started means that no area code may be added. "!123" becomes "123" without
    // one: the '!' blocks the prefix and is then dropped as not dialable, while a leading '#' is
    // kept.
    bool started = !pbx_number_is_plain(number.substr(i));
    bool international = false;
    // 3. "+", the country code, the rest.
    if (i < number.size() && number[i] == '+') {
        ++i;
        while (i < number.size() && number[i] == ' ')
            ++i;
        size_t end = i;
        while (end < number.size() && is_digit(number[end]))
            ++end;
        const std::string_view digits = number.substr(i, end - i);
        const std::string& home = context.country_code;
        // Every string starts with an empty one, so without the first test an unset country code
        // would make each "+" number national. With home "49" and area prefix "0", "+49 (0)30 12"
        // becomes "03012"; with foreign prefix "00", "+44 20 7" becomes "0044207".
        if (!home.empty() && digits.starts_with(home)) {
            append_dialable(out, context.area_prefix);
            i += home.size();
        } else {
            const size_t cc = country_code_length(digits);
            append_dialable(out, context.foreign_prefix);
            out.append(digits.substr(0, cc));
            i += cc;
        }
        international = true;
        started = true;
    }
    // 4. The rest, character by character.
    size_t skip = std::string_view::npos;
    // skip is the index of one character to drop; npos matches none.
    for (; i < number.size(); ++i) {
        const char c = number[i];
        if (c == '(') {
            const size_t close = number.find(')', i + 1);
            // In "+49 (030) 12" the bracket is longer than one character, so only its leading 0
            // goes, because the prefix already written replaces it. Without "+", "(030) 12" keeps
            // the 0.
            if (close == i + 2)
                skip = i + 1;  // a one-character remark such as "(0)"
            else if (international && i + 1 < number.size() && number[i + 1] == '0')
                skip = i + 1;
            continue;
        }
        if (c == ')') {
            skip = std::string_view::npos;
            continue;
        }
        if (i == skip || !dialable(c))
            continue;
        // Tested at the first dialable character only. With area code "030", "123" becomes
        // "030123", while "0123" stays as it is.
        if (!started && c != '0' && c != '*' && c != '#' && context.plan_mode != 1)
            append_dialable(out, context.local_prefix);
        out.push_back(c);
        started = true;
    }
}

std::string pbx_number_to_dial(const cfg_pool* pool, std::string_view number) {
    std::string out;
    pbx_number_to_dial(pool, number, out);
    return out;
}

std::string pbx_number_with_line_prefix(const cfg_pool* pool, std::string_view number, int with_prefix) {
    if (pbx_number_plan_mode() != 1) {
        const std::string local = pbx_local_prefix(pool);
        // number is a by-value view, so the caller's text is untouched. With area code "030" and
        // line prefix "0", "0301234" becomes "01234".
        if (!local.empty() && number.starts_with(local))
            number.remove_prefix(local.size());
    }
    std::string out = with_prefix ? pool_text(pool, 12, 5, 0) : std::string();
    out.append(number);
    return out;
}

const char* pbx_strip_line_prefix(const cfg_pool* pool, const char* number) {
    if (!number)
        return number;
    const std::string prefix = pool_text(pool, 12, 5, 0);
    // With prefix "0", "0123" gives "123" but "012" stays whole. strncmp stops at the terminator,
    // so a prefix longer than the number just fails to match.
    if (!prefix.empty() && std::strlen(number) > 3 && std::strncmp(number, prefix.c_str(), prefix.size()) == 0)
        return number + prefix.size();
    return number;
}

int pbx_dial_via_line(const cfg_pool* pool, std::string& out, std::string_view number, std::string_view line_number) {
    // Set before any test, so each return of 0 leaves the plain number in out.
    out.assign(number);
    if (line_number.empty() || number.starts_with('*'))
        return 0;
    const pbx_info_block* info = pbx_info_get(pool);
    if (!info)
        return 0;
    const int lines = pbx_count(pool, "#lines");
    for (int l = 0; l < lines && l < PBX_LINES; ++l) {
        const pbx_line_record& line = info->lines[l];
        // strnlen keeps the read inside the field when the number fills it without a terminator.
        if (std::string_view(line.number, strnlen(line.number, sizeof line.number)) != line_number)
            continue;
        // The first line with that number decides.
        if (line.group >= PBX_LINE_GROUPS)
            return 0;
        const int s0 = info->line_groups[line.group].s0_index;
        if (s0 >= PBX_S0_PORTS || !(info->s0_ports[s0].flags & 0x20))
            return 0;
        // Line "555" and number "0123" give "*00555#0123".
        out = "*00";
        out.append(line_number);
        out.push_back('#');
        out.append(number);
        return 1;
    }
    return 0;
}

// ---- call-by-call prefixes

void cbc_load_prefixes(cbc_prefixes& record) {
    static constexpr const char* prefix_defaults[4] = {"010", "0100", "", ""};
    static constexpr const char* length_defaults[4] = {"5", "6", "0", "0"};
    for (int k = 0; k < 4; ++k) {
        const std::string n = std::to_string(k + 1);
        record.prefix[k] = nv::settings_get("bill:cbc_prefix_" + n, prefix_defaults[k]);
        const int length = nv::settings_get_int("bill:cbc_len_" + n, length_defaults[k]);
        // A negative length would turn into a huge size_t in the functions below, and substr would
        // throw.
        record.length[k] = length < 0 ? 0 : length;
    }
}

int cbc_prefix_length(const cbc_prefixes& record, std::string_view number) {
    // Backwards, so that with the defaults the longer "0100" is tried before "010": "010012345" is
    // cut after 6 characters, not 5. The length counts from the start of the number and includes
    // the prefix.
    for (int k = 3; k >= 0; --k) {
        if (record.prefix[k].empty() || !number.starts_with(record.prefix[k]))
            continue;
        const int length = record.length[k];
        return length > static_cast<int>(number.size()) ? static_cast<int>(number.size()) : length;
    }
    return 0;
}

std::string_view cbc_number_part(const cbc_prefixes& record, std::string_view number) {
    return number.substr(static_cast<size_t>(cbc_prefix_length(record, number)));
}

void cbc_prefix_part(const cbc_prefixes& record, std::string_view number, std::string& out) {
    out.append(number.substr(0, static_cast<size_t>(cbc_prefix_length(record, number))));
}
