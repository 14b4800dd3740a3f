/*
 * Builds two pages: the remote service settings with read-only maintenance data, and a diagnosis
 * of what is set for each listed extension. The remote service body first collects labels and
 * closures that make the values, then declares one table whose second column calls the closure
 * belonging to the row. The diagnosis body walks the extensions and lets div_summary_html append
 * ready HTML to a string, which goes into the grid as it is. Cells that must not change over a
 * remote connection use not_remote or update_number_editable as their enabled test, and both rely
 * on cfg_pool_on_remote_pbx.
 */
#include "server/cfgpages/system/cfg_remote.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "server/cfgpages/cfg_page_body.h"
#include "server/cfgpages/cfg_page_frame.h"
#include "server/cfgpages/option_lists.h"
#include "server/cfgpages/telephony/cfg_keyed_list.h"
#include "server/core/lang_file.h"
#include "server/core/safe_string.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_extensions.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_info_records.h"
#include "server/pbxmodel/pbx_lines.h"
#include "server/pbxmodel/pbx_models.h"
#include "server/pbxmodel/pbx_text.h"
#include "server/pbxmodel/pbx_texts.h"
#include "server/webui/grid.h"
#include "server/webui/html_escape.h"
#include "server/webui/vtable.h"
#include "server/webui/web_form.h"

using namespace nv;

// ---------------------------------------------------------------------------
// Times of the PBX

void cfg_pbx_time_get(cfg_binding_sub* b, void* out, size_t) {
    // Formats a second counter as text. The param1 of the cell selects the form: 2 is a duration,
    // 1 a date with time, and any other value a date alone.
    if (!b || !out)
        return;
    uint32_t seconds = 0;
    cfgp_get_dword(b->pool, b->module, b->element, b->index, seconds, 0);
    auto* text = static_cast<bound_text*>(out);
    // Zero stands for a time that was never set and gives empty text instead of the first day of
    // 1996. A read that leaves seconds untouched ends here too.
    if (seconds == 0) {
        *text = std::string();
        return;
    }
    char buffer[128];
    if (b->param1 == 2) {
        // 93784 seconds give 1 day, 2 hours and 3 minutes; the remaining 4 seconds are dropped.
        // The remainders by 24 and 60 keep hours and minutes from including the larger units.
        std::snprintf(buffer, sizeof buffer, "%u %s %u %s %u %s", seconds / 86400, pbx_text("text_d"),
                      seconds / 3600 % 24, pbx_text("text_h"), seconds / 60 % 60, pbx_text("text_m"));
    } else {
        constexpr std::time_t pbx_epoch = 820454400;  // 1996-01-01 00:00:00 UTC
        // The PBX counts from 1996 and time_t on this platform from 1970, so the offset has to be
        // added first: 86400 becomes 02.01.1996.
        const std::time_t t = pbx_epoch + static_cast<std::time_t>(seconds);
        std::tm tm{};
        // The UTC conversion keeps the server's time zone and daylight saving out of the result.
        // This variant fills the caller's tm, so no static buffer is shared between threads.
        gmtime_r(&t, &tm);
        if (b->param1 == 1)
            std::snprintf(buffer, sizeof buffer, "%02i.%02i.%04i %.2i:%.2i:%.2i", tm.tm_mday, tm.tm_mon + 1,
                          tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
        else
            std::snprintf(buffer, sizeof buffer, "%02i.%02i.%04i", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900);
    }
    *text = std::string(buffer);
}

// A null pool counts as not remote. A pool whose origin is something other than a PBX does so as
// well, whatever pool_is_remote says.
bool cfg_pool_on_remote_pbx(const cfg_pool* pool) {
    return pool && pool->origin_kind == ORIGIN_PBX && pool_is_remote(pool);
}

// ---------------------------------------------------------------------------
// Remote service page

namespace {

const cfg_keyed_list unlock_list{"cfg_rem_srv_val", 0, 2};

// Enabled test for cells: nonzero leaves the field editable. The index is there to match the
// signature.
int not_remote(const cfg_pool* pool, int) { return !cfg_pool_on_remote_pbx(pool); }
// The update number has an exception: with the feature "edit_update_srv_num" it stays editable
// over a remote connection.
int update_number_editable(const cfg_pool* pool, int index) {
    return not_remote(pool, index) || pbx_feature(pool, "edit_update_srv_num");
}

// A cell gets either an explicit character set or name_chars, never both: leaving out chars
// switches name_chars on.
cfg_cell text_cell(int module, int element, int size, int max, const char* chars = nullptr) {
    return {.kind = CFG_CELL_EDIT,
            .module = module,
            .element = element,
            .index = 0,
            .type = CFG_T_TEXT,
            .size = size,
            .max_length = max,
            .chars = chars,
            .name_chars = chars == nullptr};
}

// All permissions are one check box in module 26 and are locked over a remote connection.
cfg_cell permission(int element) {
    return {.kind = CFG_CELL_CHECK,
            .module = 26,
            .element = element,
            .index = 0,
            .type = CFG_T_BYTE1,
            .enabled = not_remote};
}

// Has a getter but no setter, and time_row disables the widget it makes. The form argument is the
// param1 of cfg_pbx_time_get, not a web form.
cfg_cell time_cell(int element, int form) {
    return {.kind = CFG_CELL_EDIT,
            .module = 19,
            .element = element,
            .index = 0,
            .get = cfg_pbx_time_get,
            .param1 = form,
            .size = 32,
            .max_length = 32};
}

// The string starts empty, so an element that delivers nothing gives empty text.
std::string pool_text(const cfg_pool* pool, int module, int element, int index = 0) {
    std::string s;
    cfgp_get_string(pool, module, element, index, s);
    return s;
}

}  // namespace

// Works in two steps: the calls below only record rows, and the widgets come into being when the
// table's cell makers run. The order of the calls is the order of the rows.
static int page_profi_remote_service_body(navigator_page* page, web_form* form, visual_container* content) {
    const cfg_pool* pool = cfg_page_pool(page);
    auto f = [&](const char* name) { return pbx_feature(pool, name) != 0; };
    const bool extended = pbx_variant().extended_edition != 0;
    const bool ext = f("pbx_rs_ext"), infos = f("pbx_infos");

    // One row a field or a text, each after its label: the fields first,
    // then the maintenance information, read-only.
    std::vector<cfg_row> rows;
    std::vector<std::function<cfg_made()>> values;
    auto add_row = [&](std::string label, std::function<cfg_made()> value) {
        // The index is taken before the closure is appended, so it names the closure's position.
        // The two vectors have to grow together; a row without its closure would shift nothing but
        // point past the end.
        rows.push_back({.index = static_cast<int>(values.size()), .label = std::move(label)});
        values.push_back(std::move(value));
    };
    // A null or empty label gives an empty string without a lookup in the texts.
    auto label_of = [](const char* label) { return std::string(label && *label ? pbx_text(label) : ""); };
    auto widget_row = [&](const char* label, const cfg_cell& cell) {
        // The cell is captured by value because callers pass temporaries that are gone when the
        // closure runs.
        add_row(label_of(label), [page, form, pool, cell]() -> cfg_made {
            visual_object* w = cfg_cell_widget(page, form, cell, cell.index);
            // The cell's own test is applied here: a zero result greys the widget out but still
            // shows its value. A cell without a test stays enabled.
            if (w && cell.enabled && !cell.enabled(pool, cell.index))
                visual_set_enabled(w, false);
            return w;
        });
    };
    if (f("pbx_rs"))
        widget_row("cfg_rem_srv_unlock", {.kind = CFG_CELL_SELECT,
                                          .module = 26,
                                          .element = 0,
                                          .index = 0,
                                          .type = CFG_T_BYTE,
                                          .list = cfg_keyed_enum,
                                          .list_data = cfg_keyed_data(unlock_list)});
    if (f("pbx_rs_service")) {
        cfg_cell c = text_cell(26, 1, 24, 24);
        c.enabled = not_remote;
        widget_row("cfg_rem_srv_num_1", c);
    }
    if (f("pbx_rs_update")) {
        // Differs from the first number in its test, which can allow editing over a remote
        // connection.
        cfg_cell c = text_cell(26, 2, 24, 24);
        c.enabled = update_number_editable;
        widget_row("cfg_rem_srv_num_2", c);
    }
    if (ext) {
        widget_row("cfg_rem_srv_code", {.kind = CFG_CELL_EDIT,
                                        .module = 26,
                                        .element = 14,
                                        .index = 0,
                                        .set = cfg_code4_set,
                                        .get = cfg_code4_get,
                                        .size = 4,
                                        .max_length = 4,
                                        .enabled = not_remote,
                                        .value = {.kind = CFG_V_CODE, .none = true}});
        if (f("remote_srv_extn"))
            widget_row("cfg_rem_srv_extn", {.kind = CFG_CELL_EXT_SELECT,
                                            .module = 26,
                                            .element = 22,
                                            .index = 0,
                                            .type = CFG_T_BYTE,
                                            .ext_mask = 0x8000,
                                            .ext_options = EXT_SEL_NONE_0});
        widget_row("cfg_rem_enable_config", permission(15));
        widget_row("cfg_rem_enable_update", permission(16));
        widget_row("cfg_rem_enable_lcr", permission(17));
        if (f("bill_remote"))
            widget_row("cfg_rem_enable_bill", permission(18));
        if (f("remote_log"))
            widget_row("cfg_rem_enable_log", permission(20));
        if (extended)
            widget_row("cfg_service_digits", text_cell(0, 7, 24, 24, "0123456789ABCDEF."));
        // One box switches a whole 32-bit mask between 0xFF00BFFF and 0. The mask is larger than
        // the largest int, so it needs the cast; the bits are kept and the stored int is negative.
        if (extended && f("remote_log"))
            widget_row("cfg_event_log", {.kind = CFG_CELL_CHECK,
                                         .module = 26,
                                         .element = 21,
                                         .index = 0,
                                         .type = CFG_T_DWORD,
                                         .checked = static_cast<int>(0xFF00BFFFu),
                                         .unchecked = 0});
    }
    if (infos) {
        widget_row("cfg_pbx_name", text_cell(19, 6, 32, 32));
        widget_row("cfg_pbx_admin", text_cell(19, 7, 63, 63));
        // The blank label makes this field read as a second line of the one above.
        widget_row("", text_cell(19, 8, 63, 63));
    }

    // The text is fetched at the call and copied into the closure, while widget_row and time_row
    // leave the reading to their widgets.
    auto text_row = [&](const char* label, const std::string& text) {
        add_row(label_of(label), [text] { return cfg_made::text_cell(text); });
    };
    // Passing 1 shows a date with time, 2 a duration. The widget is always disabled.
    auto time_row = [&](const char* label, int element, int form_kind) {
        add_row(label_of(label), [page, form, element, form_kind]() -> cfg_made {
            visual_object* w = cfg_cell_widget(page, form, time_cell(element, form_kind), 0);
            if (w)
                visual_set_enabled(w, false);
            return w;
        });
    };
    text_row("cfg_rem_last_update", pool_text(pool, 26, 5));
    // The result byte is not shown itself: it becomes part of a text key, and the text found under
    // that key is displayed.
    text_row("cfg_rem_last_update_r", pbx_text(text_key_hex2("cfg_rem_sv_lr", pbx_pool_byte(pool, 26, 7, 0)).c_str()));
    if (f("pbx_rs_update"))
        text_row("cfg_rem_last_update_c",
                 pbx_text(text_key_hex2("cfg_rem_sv_lc", pbx_pool_byte(pool, 26, 13, 0)).c_str()));
    text_row("cfg_rem_last_update_n", std::to_string(pbx_pool_byte(pool, 26, 8, 0)));
    if (f("pbx_fw_ver"))
        text_row("cfg_fv_main", pool_text(pool, 19, 0));
    if (infos) {
        text_row("cfg_cs_main", pool_text(pool, 19, 2));
        text_row("cfg_fv_sm", pool_text(pool, 19, 1));
        text_row("cfg_cs_sm", pool_text(pool, 19, 3));
        time_row("cfg_fdo", 4, 1);
        if (f("cfg_ts")) {
            time_row("cfg_ts", 10, 1);
            time_row("cfg_tsw", 12, 1);
        }
        time_row("cfg_to", 5, 2);
        // An empty first text skips the slot and does not end the loop, so entries behind a gap
        // still appear. The first text comes from the PBX and is used as the label directly,
        // without a lookup.
        for (int i = 0; i < 40; ++i) {
            const std::string first = pool_text(pool, 29, 0, i);
            if (first.empty())
                continue;
            const std::string second = pool_text(pool, 29, 1, i);
            // A text the PBX marks with a leading "*" is an error.
            const bool error = !second.empty() && second[0] == '*';
            // The star is a mark and not part of the message: "*E12" is shown as "E12" in the
            // error style, while "E12" keeps the normal one.
            add_row(first, [second, error] {
                return error ? cfg_made::text_cell(second.substr(1), "error") : cfg_made::text_cell(second);
            });
        }
    }
    // The rows are moved into the declaration, so add_row must not be called after this. The
    // second cell's maker reaches values by reference and uses the row's index, so values has to
    // stay alive and unchanged until the table is built.
    const cfg_table_decl list{
        .name = "profi_lcr",
        .repeat = {},
        .cells = {{.make = [](const cfg_row& r) { return cfg_made::text_cell(r.label, "optiontext"); }},
                  {.make = [&](const cfg_row& r) { return values[static_cast<size_t>(r.index)](); }}},
        .rows = std::move(rows),
        .width = form->print_mode ? 0 : -100};
    // Without a table the body reports 0 and has added nothing to the content.
    visual_object* table = cfg_table_add(page, form, list);
    if (!table)
        return 0;
    visual_container_add(content, table);
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}

// ---------------------------------------------------------------------------
// Diagnosis page

namespace {

// Zero marks an unused place in the list and is skipped, so extension 0 is never found.
bool holds(const uint8_t (&list)[5], int extension) {
    for (uint8_t e : list)
        if (e && e == extension)
            return true;
    return false;
}

// A flag byte with bit 7 followed by a target text: the target, or false
// when the element is shorter than 2 bytes or the flag is clear.
bool active_target(const cfg_pool* pool, int module, int element, int index, std::string& target) {
    // Bytes 80 31 32 00 give the target "12"; with 00 in front the result is false and target is
    // left unchanged. Note that cfgp_find takes the index before module and element.
    const cfg_data* e = cfgp_find(pool, index, module, element);
    if (!e || e->length < 2 || !(e->data()[0] & 0x80))
        return false;
    // The text may fill the element without a terminating zero, so the scan is limited to the
    // bytes behind the flag.
    const char* text = reinterpret_cast<const char*>(e->data() + 1);
    target = pbx_text_to_latin1_str(std::string(text, strnlen(text, e->length - 1)));
    return true;
}

}  // namespace

// Appends to out without clearing it: first a block for each line that rings the extension, then a
// list with muting, lock and diversion of the extension itself. Texts from the PBX or the language
// file pass through html_escape_to, because the caller inserts the result as raw HTML.
void div_summary_html(const cfg_pool* pool, int extension, std::string& out) {
    const int diversions = pbx_count(pool, "#div_isdn");
    for (int l = 0; l < PBX_LINES; ++l) {
        const pbx_line_record* line = pbx_info_line(pool, l);
        if (!line)
            continue;
        // The line has two lists of five extensions, one per variant. It is reported when the
        // extension is in at least one of them.
        const bool in1 = holds(line->settings11_15, extension), in2 = holds(line->settings16_20, extension);
        if (!in1 && !in2)
            continue;
        out += "<span class=\"diagb\">";
        // The line's name, and its number as the long name.
        html_escape_to(out, std::string(line->name, strnlen(line->name, sizeof line->name)));
        safe_string number(64, 64);
        // The dash is written only when there is a second name, so that it never stands alone.
        pbx_text_line_name(pool, l, number);
        if (!number.str().empty()) {
            out += " - ";
            html_escape_to(out, number.str());
        }
        out += "</span>";
        for (int j = 0; j < diversions; ++j) {
            // A diversion is matched by the line's group and not by its position l, so lines of
            // the same group list the same diversions. The 0xFF is the value used when no owner
            // can be read.
            uint8_t owner = 0xFF;
            cfgp_get_byte(pool, 52, 1, j, owner, 0xFF);
            std::string target;
            if (owner != line->group || !active_target(pool, 52, 0, j, target))
                continue;
            out += " -> ";
            html_escape_to(out, pbx_text("cfg_diag_div_line"));
            out += " [";
            html_escape_to(out, target);
            out += "]";
        }
        // Chooses which variant carries the mark. With setting5 at 0 and the extension in both
        // lists, the first shows [X] and the second [ ]; any other value swaps them.
        const bool variant2_active = line->setting5 != 0;
        out += "<br>";
        if (in1) {
            html_escape_to(out, pbx_text("text_ava_1"));
            out += variant2_active ? " [ ]" : " [X] ";
            out += " ";
        } else {
            // Fills the place of the missing first variant so that the second keeps its column.
            // Ordinary spaces would be collapsed by the browser.
            for (int k = 0; k < 9; ++k)
                out += "&nbsp;";
        }
        if (in2) {
            html_escape_to(out, pbx_text("text_ava_2"));
            out += variant2_active ? " [X]" : " [ ] ";
            out += " ";
        }
        out += "<br>";
    }
    out += "<ul>";
    // Muting and lock are stored by port, not by extension, so the port has to be found first. If
    // none is reported, both entries are left out.
    uint8_t port = 0;
    if (pbx_info_ports_of_extension(pool, extension, &port, 1) == 1) {
        uint8_t muted = 0, locked = 0;
        cfgp_get_byte(pool, 51, 3, port, muted, 0);
        cfgp_get_byte(pool, 51, 2, port, locked, 0);
        if (muted) {
            out += "<li>";
            html_escape_to(out, pbx_text("cfg_diag_mute_ring"));
        }
        if (locked) {
            // The lock code is a secret: only whether one is set shows.
            uint8_t code = 0;
            // Reads just the first byte, since a nonzero one already shows that a code is set.
            cfgp_get_bytes(pool, 17, 0, port, &code, 1);
            out += "<li>";
            html_escape_to(out, pbx_text("cfg_phone_lock"));
            out += code ? " [****]" : " [-]";
        }
    }
    int count = 0;
    const int first = pbx_info_first_extension(pool, &count);
    std::string target;
    // The element is indexed from the first extension: with first = 10, extension 12 uses index 2.
    // The comparison comes first so that a negative index is never looked up.
    if (extension >= first && active_target(pool, 50, 3, extension - first, target)) {
        out += "<li>";
        html_escape_to(out, pbx_text("cfg_diag_div_ext"));
        out += " [";
        html_escape_to(out, target);
        out += "]";
    }
    out += "</ul>";
}

// Writes two grid rows per extension, the extension cell and the summary below it.
static int page_profi_diagnosis_body(navigator_page* page, web_form* form, visual_container* content) {
    const cfg_pool* pool = cfg_page_pool(page);
    visual_table* grid = visual_table_new(form, nullptr, "profi_diagnosis", 0);
    if (!grid)
        return 0;
    visual_table_set_width(grid, -100);
    grid->no_header = 1;
    int count = 0;
    const int first = pbx_info_first_extension(pool, &count);
    // Leaves out number 0, which holds() treats as an unused place. A range from 0 with four
    // extensions gives 1 to 3, a range from 10 gives 10 to 13.
    for (int slot = first == 0 ? 1 : 0; slot < count; ++slot) {
        const int ext = first + slot;
        // An exact comparison: extensions with further flags besides 0x8000 are still listed.
        if (pbx_info_extension_flags(pool, ext) == 0x8000)
            continue;
        vtable_row* head = visual_table_add_row(grid, nullptr);
        visual_table_row_add_cell(head, cfg_ext_cell_add(page, form, ext, 1), "tabcell", -1, 0, 1, 1);
        // Has to be a new string on each pass, because div_summary_html appends and would
        // otherwise repeat the previous extensions.
        std::string summary;
        div_summary_html(pool, ext, summary);
        vtable_row* row = visual_table_add_row(grid, nullptr);
        // The summary is inserted without further escaping, so anything added to it must be
        // escaped beforehand.
        visual_table_row_add_cell(row, visual_html_raw(form, "tabcell", summary), "diag", -1, 0, 1, 1);
    }
    visual_container_add(content, grid);
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}

constinit const cfg_page_hooks page_profi_remote_service{.body = page_profi_remote_service_body,
                                                         .before_apply = page_hook_rebuild_ext_map};
constinit const cfg_page_hooks page_profi_diagnosis{.body = page_profi_diagnosis_body};
