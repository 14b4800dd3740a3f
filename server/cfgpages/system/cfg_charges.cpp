/*
 * Turns stored charge amounts into comma texts and back, and builds two settings pages around
 * them. Amounts are integers in the smallest unit; charge_value_get and charge_value_set choose
 * the format by the binding's element and repeat the same feature and limit-mode tests, so a text
 * is read back at the scale it was shown with. The connection-list page collects rows by PBX
 * feature into four boxes, while the limits page lists one table row per matching extension. A
 * stored limit carries no unit of its own: the limit mode decides how it reads, so changing the
 * mode erases the limits.
 */
#include "server/cfgpages/system/cfg_charges.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <vector>

#include "server/cfgpages/cfg_page_body.h"
#include "server/cfgpages/cfg_page_frame.h"
#include "server/cfgpages/pbx_profi_pages.h"
#include "server/cfgpages/telephony/cfg_keyed_list.h"
#include "server/core/lang_file.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_extensions.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_texts.h"
#include "server/webui/vtable.h"
#include "server/webui/web_form.h"

using namespace nv;

// ---------------------------------------------------------------------------
// Money values

int charge_decimals(const cfg_pool* pool) {
    uint8_t d = 2;
    cfgp_get_byte(pool, 3, 11, 0, d, 2);
    // Bounds the divisor that power10 makes from it to 1000 and keeps the value within the four
    // labels of currency_decimals_enum: a stored 7 counts as 3.
    return std::min<int>(d, 3);
}

namespace {

// Gives 1 for d = 0, so dividing or multiplying by it then leaves an amount as it is.
long long power10(int d) {
    long long p = 1;
    while (d-- > 0)
        p *= 10;
    return p;
}

// 255 has to be tested before the clamp, which would otherwise turn it into 9 decimals instead of
// the currency's own.
int decimals_of(const cfg_pool* pool, int decimals) {
    return decimals == 255 ? charge_decimals(pool) : std::clamp(decimals, 0, 9);
}


// The integer of a text (leading blanks and one sign taken), saturated.
long long integer_of(const char* text) {
    while (*text == ' ')
        ++text;
    bool negative = false;
    if (*text == '-' || *text == '+')
        negative = *text++ == '-';
    long long v = 0;
    // The cap is applied after each digit, so v * 10 stays near 10^16 however many digits follow.
    // The capped value times 1000, the largest currency scale, is 10^18 and still fits a long
    // long.
    for (; std::isdigit(static_cast<unsigned char>(*text)); ++text)
        v = std::min(v * 10 + (*text - '0'), 1000000000000000LL);
    return negative ? -v : v;
}

}  // namespace

// Splits the amount at the power of ten of its decimals: 1234 with two decimals gives 1234 / 100 =
// "12" and 1234 % 100 = 34, so "12,34"; 1205 gives "12,05". The value -1 stands for no amount and
// is caught first, so it can't be shown as a number.
std::string charge_value_text(const cfg_pool* pool, long long value, int decimals) {
    if (value == -1)
        return "-";
    const int d = decimals_of(pool, decimals);
    const long long p = power10(d);
    std::string text = std::to_string(value / p);
    if (d > 0) {
        char format[16], fraction[32];
        // Builds the format for the fraction first, for example "%02lli" for two decimals; the
        // zero padding keeps 5 from reading as ",5" where ",05" is meant.
        std::snprintf(format, sizeof format, "%%0%illi", d);
        // The remainder is taken from the absolute value because % keeps the sign: -1250 has to
        // give "-12" and "50", not a second minus after the comma.
        std::snprintf(fraction, sizeof fraction, format, (value < 0 ? -value : value) % p);
        // 15 is also the length limit of the money fields. With three decimals an integer part of
        // up to 11 characters keeps its fraction; a longer one is shown without it rather than
        // with a cut one.
        if (text.size() + 1 + std::strlen(fraction) <= 15)
            text.append(",").append(fraction);
    }
    return text;
}

// Scales the integer part, then adds the fraction at the same scale. With two decimals "12,5"
// gives 1200 + 5 * 10 = 1250, "12,345" gives 1200 + 34 = 1234, and ",5" gives 50. A null text is
// treated as an empty one, which is 0 unless allow_none is set.
long long charge_value_parse(const cfg_pool* pool, const char* text, bool allow_none, int decimals) {
    if (!text)
        text = "";
    // A minus anywhere in the text counts, not just a leading one, so the "-" that
    // charge_value_text writes comes back as -1.
    if (allow_none && (!*text || std::strchr(text, '-')))
        return -1;
    const int d = decimals_of(pool, decimals);
    long long value = integer_of(text) * power10(d);
    if (const char* comma = std::strchr(text, ',')) {
        int digits = 0;
        long long fraction = 0;
        // Stops after d digits, so surplus decimals are dropped and not rounded; with d = 0 no
        // digit is taken at all.
        for (const char* p = comma + 1; std::isdigit(static_cast<unsigned char>(*p)) && digits < d; ++p, ++digits)
            fraction = fraction * 10 + (*p - '0');
        // power10(d - digits) makes up for decimals left out: one digit typed out of two is worth
        // tens. The fraction takes the sign of the integer part, so both move away from zero
        // together.
        value += (value < 0 ? -1 : 1) * fraction * power10(d - digits);
    }
    // Since anything below 0 ends as 0 here, a result of -1 can only come from the allow_none
    // branch and is free to mean "none".
    return std::max(value, 0LL);
}

// Without the feature the stored byte isn't looked at, so a value left in 3/16 has no effect on
// how limits are shown or taken.
int charge_limit_mode(const cfg_pool* pool) {
    if (!pbx_feature(pool, "limit_mode"))
        return 1;
    uint8_t mode = 0;
    cfgp_get_byte(pool, 3, 16, 0, mode, 0);
    return mode;
}

// Each branch reads its element with the default that charge_value_set compares against; the two
// must be changed together, or an untouched field would be stored on the next post. A binding to
// another element leaves the output text as it was.
void charge_value_get(cfg_binding_sub* b, void* out, size_t) {
    auto* text = static_cast<bound_text*>(out);
    const cfg_pool* pool = b->pool;
    if (b->module == 3 && (b->element == 2 || b->element == 5)) {
        // The element is a 16-bit word without a "none" value: with "floatcost" and two decimals
        // 1250 shows as "12,50", without the feature as "1250".
        uint16_t w = 0;
        cfgp_get_word(pool, 3, b->element, b->index, w, 0);
        *text = pbx_feature(pool, "floatcost") ? charge_value_text(pool, w, 255) : std::to_string(w);
    } else if (b->module == 16 && b->element == 1) {
        // All ones is -1 once cast to a signed value, so a missing limit and one that was cleared
        // both show as "-".
        uint32_t raw = 0xFFFFFFFFu;
        cfgp_get_dword(pool, 16, 1, b->index, raw, 0xFFFFFFFFu);
        const auto v = static_cast<int32_t>(raw);
        // Decimals apply to money limits only. In mode 0 the stored number is a plain count and is
        // written without a comma.
        if (pbx_feature(pool, "floatcost") && charge_limit_mode(pool) != 0)
            *text = charge_value_text(pool, v, 255);
        else
            *text = v == -1 ? std::string("-") : std::to_string(v);
    } else if (b->module == 61 && b->element == 2) {
        // This amount keeps two decimals whatever the currency setting or "floatcost" says, as the
        // setter does.
        uint32_t raw = 0;
        cfgp_get_dword(pool, 61, 2, b->index, raw, 0);
        *text = charge_value_text(pool, static_cast<int32_t>(raw), 2);
    }
}

// Parses the text, clamps it to the width of the element, compares it with the stored value and
// writes only a difference. The result is 0 for an unchanged value, an unknown element or missing
// arguments, otherwise what the pool's setter returns.
int charge_value_set(cfg_binding_sub* b, const void* value, size_t) {
    cfg_pool* pool = b->pool;
    const char* text = static_cast<const char*>(value);
    if (!pool || !text)
        return 0;
    if (b->module == 3 && (b->element == 2 || b->element == 5)) {
        const long long v =
            pbx_feature(pool, "floatcost") ? charge_value_parse(pool, text, false, 255) : integer_of(text);
        // The clamp has to come before the cast, which would wrap: "700,00" with two decimals is
        // 70000 and is stored as 65535, not as 4464.
        const auto word = static_cast<uint16_t>(std::clamp(v, 0LL, 65535LL));
        // A missing element shows 0: storing 0 into it changes nothing.
        uint16_t now = 0;
        cfgp_get_word(pool, 3, b->element, b->index, now, 0);
        if (now == word)
            return 0;
        return cfgp_set_word(pool, 3, b->element, b->index, word, 0);
    }
    long long v;
    uint32_t missing;
    if (b->module == 16 && b->element == 1) {
        // The same test as in charge_value_get. If only one of them changed, a limit shown as
        // "12,50" would be read back as 12.
        if (pbx_feature(pool, "floatcost") && charge_limit_mode(pool) != 0)
            v = charge_value_parse(pool, text, true, 255);
        else
            v = (!*text || std::strchr(text, '-')) ? -1 : std::max(integer_of(text), 0LL);
        // With this default, an empty or "-" text on an extension without a stored limit compares
        // equal and writes nothing.
        missing = 0xFFFFFFFFu;
    } else if (b->module == 61 && b->element == 2) {
        v = charge_value_parse(pool, text, true, 2);
        // A missing charge reads as 0 here, so typing 0 into it stores nothing, while "-" or an
        // empty text gives -1, differs from 0 and is stored.
        missing = 0;
    } else {
        return 0;
    }
    // charge_value_get reads the dword back as a signed 32-bit number, so anything above INT32_MAX
    // would return as a negative amount.
    if (v != -1)
        v = std::min<long long>(v, INT32_MAX);
    const auto raw = static_cast<uint32_t>(static_cast<int32_t>(v));
    uint32_t now = missing;
    cfgp_get_dword(pool, b->module, b->element, b->index, now, missing);
    if (now == raw)
        return 0;
    return cfgp_set_dword(pool, b->module, b->element, b->index, raw, 0);
}

void limit_mode_get(cfg_binding_sub* b, void* out, size_t) { *static_cast<int*>(out) = charge_limit_mode(b->pool); }

// Stores the new mode first and clears the limits only once that has worked, so a failed write
// leaves both as they were. The clearing is needed because the same stored number would otherwise
// turn from a time into an amount of money, or the reverse.
int limit_mode_set(cfg_binding_sub* b, const void* value, size_t) {
    cfg_pool* pool = b->pool;
    if (!pool || !value)
        return 0;
    // The mode as read (a missing element included) is no change: the
    // limits typed in the same post stay.
    const int mode = *static_cast<const int*>(value);
    if (mode == charge_limit_mode(pool) || !cfgp_set_byte(pool, 3, 16, 0, static_cast<uint8_t>(mode), 0))
        return 0;
    int count = 0;
    pbx_info_first_extension(pool, &count);
    // Runs from slot 0, one earlier than the table of the limits page, and writes only to slots
    // that are present and hold a limit.
    for (int slot = 0; slot < count; ++slot) {
        uint32_t now = 0xFFFFFFFFu;
        if (cfgp_get_dword(pool, 16, 1, slot, now, 0xFFFFFFFFu) && now != 0xFFFFFFFFu)
            cfgp_set_dword(pool, 16, 1, slot, 0xFFFFFFFFu, 0);
    }
    return 1;
}

// Serves two kinds of call. With ITEM_LOOKUP it labels the value already in the item, or returns 0
// if that value is not in the table; otherwise each call steps the counter and fills in the next
// entry until it returns 0. The first entry is reached only if the counter starts at -1.
int cti_if_options(visual_item* item, void*, void* binding) {
    const cfg_pool* pool = cfg_binding_pool(binding);
    static const int values[] = {0, 2, 7, 8};
    auto offered = [&](int v) {
        switch (v) {
        case 2: return pbx_feature(pool, "sio_app") != 0;
        case 7: return pbx_count(pool, "#s0_int") != 0;
        case 8: return pbx_count(pool, "#lan_modules") != 0;
        default: return true;
        }
    };
    auto label = [&](int v) { visual_item_set_label(item, pbx_text(text_key_hex2("cfg_cti_if_val", v).c_str())); };
    // The lookup doesn't ask whether the interface is offered, so a stored value keeps its label
    // even if the feature or module it needs is gone.
    if (item->counter == ITEM_LOOKUP) {
        if (std::find(std::begin(values), std::end(values), item->value) == std::end(values))
            return 0;
        label(item->value);
        return 1;
    }
    const int k = ++item->counter;
    // Must equal the number of entries in values, which is indexed with k right after.
    if (k >= 4)
        return 0;
    item->value = values[k];
    // An interface that isn't offered is passed on as a hidden entry with result 1; returning 0
    // would end the list and lose the entries after it.
    if (offered(values[k]))
        label(values[k]);
    else
        item->kind = ITEM_HIDDEN;
    return 1;
}

// ---------------------------------------------------------------------------
// Connection list page

namespace {

// The currency decimals as the amount 1 is written with them.
int currency_decimals_enum(visual_item* item, void*, void*) {
    static const char* const labels[] = {"1", "1,0", "1,00", "1,000"};
    if (item->counter == ITEM_LOOKUP) {
        // Guards the index into labels; the value of an entry is its position, so 2 decimals is
        // "1,00".
        if (item->value < 0 || item->value > 3)
            return 0;
        visual_item_set_label(item, labels[item->value]);
        return 1;
    }
    const int k = ++item->counter;
    if (k > 3)
        return 0;
    item->value = k;
    visual_item_set_label(item, labels[k]);
    return 1;
}

const cfg_keyed_list charge_mode_list{"cfg_charge_mode_val", 0, 1};
const cfg_keyed_list freq_list{"cfg_con_freq_val", 0, 1};
const cfg_keyed_list log_list{"cfg_con_log_val", 0, 3};
const cfg_keyed_list log_num_list{"cfg_con_log_num_val", 0, 2};
// The two serial lists share their texts and differ in the last number only; the page takes this
// shorter one where the PBX has "cti_if".
const cfg_keyed_list serial_list_cti{"cfg_con_serial_output_val", 0, 1};
const cfg_keyed_list serial_list{"cfg_con_serial_output_val", 0, 2};
const cfg_keyed_list log_format_list{"cfg_con_log_format_val", 0, 2};
const cfg_keyed_list log_format_list_fidelio{"cfg_con_log_format_val", 0, 3};
const cfg_keyed_list limit_mode_list{"cfg_limit_mode_val", 0, 1};

cfg_cell select_cell(int element, const cfg_keyed_list& list) {
    return {.kind = CFG_CELL_SELECT,
            .module = 3,
            .element = element,
            .index = 0,
            .type = CFG_T_BYTE,
            .list = cfg_keyed_enum,
            .list_data = cfg_keyed_data(list)};
}

// The decimals a charge factor is typed with: the currency's where the PBX
// counts with decimals, else none.
int factor_decimals(const cfg_pool* pool) { return pbx_feature(pool, "floatcost") ? charge_decimals(pool) : 0; }

// The decimals of a limit: the currency's for a money limit where the PBX
// counts with decimals, else none (a time or units limit).
int limit_decimals(const cfg_pool* pool) {
    // Repeats the condition of charge_value_get and charge_value_set for 16/1, so that the
    // decimals declared for the column match the text in its cells.
    return pbx_feature(pool, "floatcost") && charge_limit_mode(pool) != 0 ? charge_decimals(pool) : 0;
}

// A charge factor: a 16-bit amount in the smallest unit.
cfg_cell money_cell(int element) {
    // The field reads and writes through the charge adapters, so it needs no storage type. Its
    // maximum is the value charge_value_set clamps to, and its length is the one charge_value_text
    // keeps to.
    return {.kind = CFG_CELL_EDIT,
            .module = 3,
            .element = element,
            .index = 0,
            .set = charge_value_set,
            .get = charge_value_get,
            .size = 15,
            .max_length = 15,
            .value = {.kind = CFG_V_MONEY, .min = 0, .max = 65535, .decimals_of = factor_decimals}};
}

cfg_cell check_cell(int module, int element) {
    return {.kind = CFG_CELL_CHECK, .module = module, .element = element, .index = 0, .type = CFG_T_BYTE};
}

// A missing element reads as 0, so the page tests below treat "not stored" and "stored as 0"
// alike.
uint8_t byte_of(const cfg_pool* pool, int module, int element) {
    uint8_t v = 0;
    cfgp_get_byte(pool, module, element, 0, v, 0);
    return v;
}

}  // namespace

// Rows are collected box by box, depending on the PBX features and on bytes already stored in the
// pool. A row that hangs on a stored byte therefore follows the saved setting, not one still being
// edited in the form.
static int page_profi_connection_list_body(navigator_page* page, web_form* form, visual_container* content) {
    const cfg_pool* pool = cfg_page_pool(page);
    auto f = [&](const char* name) { return pbx_feature(pool, name) != 0; };
    const bool costs = f("costs"), floatcost = f("floatcost");
    // Without decimals the factors are whole numbers and need the unit text behind them; with
    // "floatcost" the comma shows the scale, so there is none.
    const char* cent = floatcost ? nullptr : "text_cent";

    std::vector<cfg_setting_row> charges;
    if (costs && floatcost)
        charges.push_back({"cfg_cur_dec",
                           {.kind = CFG_CELL_SELECT,
                            .module = 3,
                            .element = 11,
                            .index = 0,
                            .type = CFG_T_BYTE,
                            .list = currency_decimals_enum}});
    if (costs && f("lcr_charges")) {
        cfg_cell mode = select_cell(17, charge_mode_list);
        mode.ajax = true;
        charges.push_back({"cfg_charge_mode", mode});
    }
    if (costs) {
        charges.push_back({"cfg_cur_base_factor", money_cell(5), nullptr, cent});
        charges.push_back({"cfg_cur_custom_factor", money_cell(2), nullptr, cent});
        charges.push_back({"cfg_cur_symbol",
                           {.kind = CFG_CELL_EDIT,
                            .module = 3,
                            .element = 6,
                            .index = 0,
                            .type = CFG_T_TEXT,
                            .size = 3,
                            .max_length = 3,
                            .name_chars = true}});
    }
    if (f("freq"))
        charges.push_back({"cfg_con_freq", select_cell(10, freq_list)});
    cfg_settings_box_add(page, form, content, "group_costs", charges);

    std::vector<cfg_setting_row> log;
    if (f("costs_log")) {
        log.push_back({"cfg_con_log", select_cell(8, log_list)});
        log.push_back({"cfg_con_log_num", select_cell(3, log_num_list)});
    }
    if (f("cost_del"))
        log.push_back({"cfg_con_auto_delete", check_cell(3, 12)});
    if (f("fax_switch"))
        log.push_back({"cfg_fax_cost_extn",
                       {.kind = CFG_CELL_EXT_SELECT,
                        .module = 0,
                        .element = 25,
                        .index = 0,
                        .type = CFG_T_BYTE,
                        .ext_mask = 0x83241f}});
    cfg_settings_box_add(page, form, content, "group_log", log);

    std::vector<cfg_setting_row> serial;
    if (f("sio_app")) {
        // With a nonzero 71/0 the row carries an empty cell and a fixed text instead of the list,
        // so 3/9 can't be changed from here.
        if (byte_of(pool, 71, 0) == 0)
            serial.push_back({"cfg_con_serial_output", select_cell(9, f("cti_if") ? serial_list_cti : serial_list)});
        else
            serial.push_back({"cfg_con_serial_output", {}, "cfg_vio_controller"});
    }
    // The format row appears only while 3/9 is stored as 1, the same condition that shows the
    // print column on the limits page.
    if (byte_of(pool, 3, 9) == 1)
        serial.push_back(
            {"cfg_con_log_format", select_cell(4, f("cf_fidelio") ? log_format_list_fidelio : log_format_list)});
    cfg_settings_box_add(page, form, content, "group_serial", serial);

    std::vector<cfg_setting_row> cti;
    if (f("cti_if")) {
        cti.push_back({"cfg_cti_mode", check_cell(3, 13)});
        // The interface list depends on the mode checkbox above it: it is added only when 3/13 is
        // already stored as 1.
        if (byte_of(pool, 3, 13) == 1)
            cti.push_back({"cfg_cti_if",
                           {.kind = CFG_CELL_SELECT,
                            .module = 3,
                            .element = 14,
                            .index = 0,
                            .type = CFG_T_BYTE,
                            .list = cti_if_options}});
    }
    cfg_settings_box_add(page, form, content, "group_cti", cti);
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}

// ---------------------------------------------------------------------------
// Limits page

namespace {

constexpr uint32_t limit_extension_kinds = 0x83241f;

// With "floatcost" the column is headed as a time limit if the PBX has "time_limit" or the mode is
// 0, otherwise as a cost limit. Without it the mode isn't consulted, and the unit text is appended
// because the cells hold whole numbers.
std::string limit_header(const cfg_pool* pool) {
    const bool time = pbx_feature(pool, "time_limit") != 0;
    if (pbx_feature(pool, "floatcost"))
        return pbx_text(time || charge_limit_mode(pool) == 0 ? "cfg_time_limit" : "cfg_costs_limit");
    return std::string(pbx_text(time ? "cfg_time_limit" : "cfg_costs_limit")) + " " + pbx_text("text_cent");
}

}  // namespace

static int page_profi_costs_limit_body(navigator_page* page, web_form* form, visual_container* content) {
    cfg_pool* pool = cfg_page_pool(page);

    std::vector<cfg_setting_row> global{{"cfg_costs_disc_limit", check_cell(3, 1)}};
    if (pbx_feature(pool, "limit_mode"))
        global.push_back({"cfg_limit_mode",
                          {.kind = CFG_CELL_SELECT,
                           .module = 3,
                           .element = 16,
                           .index = 0,
                           .set = limit_mode_set,
                           .get = limit_mode_get,
                           .list = cfg_keyed_enum,
                           .list_data = cfg_keyed_data(limit_mode_list),
                           .confirm = "text_limit_cf"}});
    cfg_settings_box_add(page, form, content, "cfg_global", global);

    const bool print_box = byte_of(pool, 3, 9) == 1;
    uint32_t kinds = limit_extension_kinds;
    // Extension kind 0x20 is listed only where both features are present; either one alone leaves
    // the mask unchanged.
    if (pbx_feature(pool, "ab_tfe") && pbx_feature(pool, "door_div"))
        kinds |= 0x20;
    // The extensions of the limit's kinds from slot 1 on: the extension, its
    // limit, and whether its calls print where the print box is on.
    std::vector<cfg_row> rows;
    int count = 0;
    const int first = pbx_info_first_extension(pool, &count);
    // The row index is the slot, not the extension number: limits are stored by slot, as
    // limit_mode_set clears them, while the flags are asked for by number, first + slot.
    for (int slot = 1; slot < count; ++slot)
        if (pbx_info_extension_flags(pool, first + slot) & kinds)
            rows.push_back({.index = slot});
    // Held in a local so that the pointer from c_str() in the column below stays valid until
    // cfg_table_add has run.
    const std::string header = limit_header(pool);
    const cfg_table_decl limits{
        .name = "profi_costs_limit",
        .repeat = {},
        .cells =
            {{.header = "cfg_extension", .kind = CFG_CELL_EXT},
             {.kind = CFG_CELL_EDIT,
              .module = 16,
              .element = 1,
              .set = charge_value_set,
              .get = charge_value_get,
              .size = 15,
              .max_length = 15,
              .header_text = header.c_str(),
              .value = {.kind = CFG_V_MONEY, .min = 0, .max = INT32_MAX, .none = true, .decimals_of = limit_decimals}},
             {.header = "cfg_costs_print",
              .kind = CFG_CELL_CHECK,
              .module = 16,
              .element = 0,
              .type = CFG_T_BYTE,
              .on = print_box}},
        .rows = std::move(rows),
        .row_copy = true};
    visual_object* table = cfg_table_add(page, form, limits);
    visual_container_add(content, table);
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}

// Renews the page titles, which depend on the limit mode and so can change with it. Without a pool
// there is nothing to read, and the titles stay.
void page_profi_costs_limit_apply_before(navigator_page* page) {
    if (cfg_pool* pool = cfg_page_pool(page))
        cfg_page_titles_update(page->nav, pool);
}

constinit const cfg_page_hooks page_profi_connection_list{.body = page_profi_connection_list_body};
// The variant hangs on "time_limit", the feature that also makes limit_header choose the time
// heading, so title and column agree.
constinit const cfg_page_hooks page_profi_costs_limit{.body = page_profi_costs_limit_body,
                                                      .variant_feature = "time_limit",
                                                      .variant_title = "page_profi_time_limit",
                                                      .variant_info = "info_profi_time_limit",
                                                      .before_apply = page_profi_costs_limit_apply_before};
