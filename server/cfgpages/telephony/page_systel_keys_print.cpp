/*
 * Prints key labels as a PDF and builds the options table that controls it. The options page
 * writes one tick and a set of choices per telephone or keybox into navigator variables; the PDF
 * page reads them back under the same names. Both walk the owners through each_printable, so the
 * same filter on ports and user rights decides what is shown and what is printed. Each chosen
 * owner goes to key_print_block, which flows blocks across A4 pages using a position carried from
 * call to call. The options page must have run first, because it stores the defaults without which
 * a ticked owner is skipped.
 */
#include "server/cfgpages/telephony/page_systel_keys_print.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "server/cfgpages/cfg_binding.h"
#include "server/cfgpages/cfg_page_frame.h"
#include "server/cfgpages/key_functions.h"
#include "server/cfgpages/telephony/page_systel_keys.h"
#include "server/core/safe_string.h"
#include "server/core/settings.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_accounts.h"
#include "server/pbxmodel/pbx_extension_numbers.h"
#include "server/pbxmodel/pbx_extensions.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_phone_ports.h"
#include "server/pbxmodel/pbx_port_extension.h"
#include "server/pbxmodel/pbx_port_modes.h"
#include "server/pbxmodel/pbx_text.h"
#include "server/pbxmodel/pbx_texts.h"
#include "server/webui/button.h"
#include "server/webui/grid.h"
#include "server/webui/pdf_doc.h"
#include "server/webui/web_form.h"

using namespace nv;

namespace {

// Filled once by key_print_layouts_init; the index is the layout number kept in the navigator
// variables, so reordering entries changes what a stored choice means.
key_print_layout layouts[KEY_PRINT_LAYOUTS];
bool layouts_ready = false;

struct print_model {
    const char* name;
    // owner_kind uses the numbers of port_owner_kind (0 to 2) plus 3 for keyboxes; layout indexes
    // layouts; brand is compared with the OEM number unless that is 0xFF.
    int owner_kind, layout, brand;
    // Name of a PBX feature that must be present for the model to be offered; null means no such
    // condition.
    const char* feature;
};

// Several models may share a kind and a layout, as the first and third do with layout 4. Only the
// layout is stored, so the order here decides which name a stored layout gets back: the first
// entry if its feature is on, otherwise the third.
const print_model models[] = {
    {"KT 44", 0, 4, 1, "kt44"},
    {"KT 24", 0, 6, 1, nullptr},
    {"KT 36", 0, 4, 1, nullptr},
    {"KT 33", 0, 0, 1, nullptr},
    {"KT 22/27", 0, 1, 1, nullptr},
    {"KT 18", 1, 7, 1, "kt18"},
    {"DECT 52", 2, 2, 1, nullptr},
    {"KM 33", 3, 3, 1, nullptr},
    {"KM 44", 3, 5, 1, nullptr},
    {"Kelvo-Phone LD180", 0, 0, 4, nullptr},
    {"Kelvo-Phone LA30/LD60", 0, 1, 4, nullptr},
    {"Kelvo-DECT 180", 2, 2, 4, nullptr},
    {"Kelvo-DSS", 3, 3, 4, nullptr},
};

const char* const font_names[3] = {"Helvetica", "Times-Roman", "Courier"};
// A4 in millimetres; block sizes, margins and text positions are in the same unit, while font
// sizes are in points and pass through pdf_from_points.
constexpr double page_w = 210, page_h = 297;
constexpr int extension_kinds = 0x832EFF;

// A colour's component: its two hexadecimal digits / 255 (missing digits 0).
double component(const std::string& colour, size_t at) {
    // Digit by digit, so a bad or absent digit only zeroes its own four bits. For "FF8000" at 2, 8
    // then 0 gives 128 / 255, about 0.5; a lone "F" at 0 gives 0xF0, not 0x0F.
    int v = 0;
    for (size_t i = at; i < at + 2; ++i) {
        v <<= 4;
        if (i < colour.size() && std::isxdigit(static_cast<unsigned char>(colour[i])))
            v |= std::stoi(std::string(1, colour[i]), nullptr, 16);
    }
    return v / 255.0;
}

int nav_int(const navigator* nav, const std::string& name, int fallback) {
    // The fallback covers only an empty variable; text that is not a number becomes 0 through
    // atoi.
    const std::string v = navigator_var(nav, name);
    return v.empty() ? fallback : std::atoi(v.c_str());
}

// A prefix test on the page name; it decides whether the user's rights filter the telephones and
// whether keyboxes without owner appear.
bool is_personal(const navigator_page* page) { return page->name.rfind("personal_", 0) == 0; }

// The telephones the options offer this user: system telephones with an
// extension of the usual kinds, on the personal page only the user's own.
bool port_printable(const cfg_pool* pool, int port, const user_object* user) {
    if (!pbx_info_port_is_systel(pool, port))
        return false;
    const int ext = pbx_info_port_extension(pool, port);
    // One matching flag is enough; an extension with none of the bits in the mask is left out.
    if (ext <= 0 || !(pbx_info_extension_flags(pool, ext) & extension_kinds))
        return false;
    // A null user means no restriction by rights; print_user passes null for pages that are not
    // personal.
    if (!user)
        return true;
    const int number = pbx_info_extension_number(pool, ext);
    return number > 0 && pbx_account_has_right_int(user, "phone", number);
}

int port_owner_kind(const cfg_pool* pool, int port) {
    // Tested before the port kind, so an ASYSTEL telephone is kind 1 even if its port also has the
    // DECT bit.
    if (pbx_info_port_phone_type(pool, port) == PBX_PHONE_TYPE_ASYSTEL)
        return 1;
    return pbx_info_port_kind(pool, port) & PBX_PORT_DECT ? 2 : 0;
}

int keybox_port(const cfg_pool* pool, int keybox) {
    const int ext = pbx_info_keybox_extension(pool, keybox);
    // Both 0 or less and 255 stand for no extension. The result is a valid port index or -1, which
    // callers take as a keybox without owner.
    const int port = ext > 0 && ext != 255 ? pbx_info_extension_port(pool, ext) : -1;
    return port >= 0 && port < PBX_PHONE_PORTS ? port : -1;
}

std::string ext_text(const cfg_pool* pool, int ext) {
    safe_string s;
    pbx_text_extension(pool, ext, s, 1);
    return s.str();
}

std::string keybox_title(int keybox) {
    char text[96];
    // The text must hold a single integer conversion, as it serves as the format. Keyboxes count
    // from 0 inside and from 1 on screen, so index 0 reads as 1.
    std::snprintf(text, sizeof text, pbx_text("cfg_keybox_nr"), keybox + 1);
    return text;
}

int oem_argument() {
    const int oem = variant().oem_number;
    // Numbers from 254 up collapse to 0xFF, which key_print_layout_list takes as every brand; this
    // also keeps them within the eight bits reserved for them in the list argument.
    return oem >= 254 ? 0xFF : oem;
}

}  // namespace

void key_print_layouts_init() {
    if (layouts_ready)
        return;
    for (key_print_layout& l : layouts)
        l = key_print_layout{};
    // The values are positional, so they depend on the member order of key_print_layout; a member
    // inserted there shifts them all.
    layouts[0] = {0.2, 0.2, 0.2, 0.2, 10.84, 25.65, 0.7, 0.7, 10, 2, 2, 0};
    layouts[1] = {0.2, 0.2, 0.2, 1.2, 12.24, 24.65, 0.7, 0.7, 10, 2, 2, 0};
    layouts[2] = {0.4, 0.4, 0.4, 0.4, 4.64, 27.0, 0, 0, 10, 1, 1, 1};
    layouts[3] = {0.2, 0.2, 0.2, 0.2, 10.813, 25.15, 0.7, 0.7, 30, 1, 2, 0};
    layouts[4] = {0.2, 0.2, 0.2, 0.2, 11.14, 25.45, 0.7, 0.7, 10, 2, 2, 0};
    layouts[5] = {0.2, 0.2, 0.2, 0.2, 11.31, 25.05, 0.7, 0.7, 30, 1, 2, 0};
    // A copy of layout 4 with a single level; it must follow the line that fills layout 4.
    layouts[6] = layouts[4];
    layouts[6].levels = 1;
    layouts[7] = {0.2, 0.2, 0, 0, 10.0, 20.0, 1.2, 0, 6, 1, 1, 0};
    layouts_ready = true;
}

const key_print_layout& key_print_layout_get(int layout) {
    // Filling on demand here lets callers ask for a layout without calling the init function
    // first. A number out of range yields an empty layout instead of reading past the table.
    key_print_layouts_init();
    static const key_print_layout none{};
    return layout >= 0 && layout < KEY_PRINT_LAYOUTS ? layouts[layout] : none;
}

int key_print_default_layout(const cfg_pool* pool, int port, int owner_kind) {
    // -1 stands for no telephone, as with a keybox without owner, and falls into the default
    // branches below.
    const int type = port >= 0 && port < PBX_PHONE_PORTS ? pbx_info_port_phone_type(pool, port) : -1;
    switch (owner_kind) {
    case 0:
        switch (type) {
        case 3:
        case 4: return 1;
        case 7: return 2;
        case 10:
        case 34: return 6;
        case 11:
        case 13:
        case 32:
        case 33:
        case 40:
        case 41: return 4;
        default: return 0;
        }
    case 1: return type == PBX_PHONE_TYPE_ASYSTEL ? 7 : 0;
    case 2: return 2;
    // Keyboxes, where the type is that of the telephone they hang on: type 11 gives layout 5, type
    // 3 or no telephone gives 3.
    default:
        if (type < 0)
            return 3;
        return type == 11 || type == 13 || type == 32 || type == 33 ? 5 : 3;
    }
}

int key_print_layout_list(visual_item* item, void* data, void* binding) {
    const cfg_pool* pool = cfg_binding_pool(binding);
    const uintptr_t arg = reinterpret_cast<uintptr_t>(data);
    // Undoes the packing in option_row: kind in bits 16 to 23, OEM number in bits 24 to 31. The
    // masks matter, since 0xFF in the top byte makes the packed int negative and widening it to a
    // pointer fills the upper bits with ones.
    const int kind = static_cast<int>(arg >> 16 & 0xFF), oem = static_cast<int>(arg >> 24 & 0xFF);
    auto offered = [&](const print_model& m) {
        return m.owner_kind == kind && (oem == 0xFF || m.brand == oem) && (!m.feature || pbx_feature(pool, m.feature));
    };
    // A lookup asks for the label of a value already in the item. It returns 1 even if no offered
    // model has that layout, and then leaves the label as it was.
    if (item->counter == ITEM_LOOKUP) {
        for (const print_model& m : models)
            if (offered(m) && m.layout == item->value) {
                visual_item_set_label(item, m.name);
                break;
            }
        return 1;
    }
    // The counter holds the index of the model delivered last, not the number delivered, so
    // skipped models are not visited again on the next call.
    for (int k = item->counter + 1; k < static_cast<int>(std::size(models)); ++k) {
        if (!offered(models[k]))
            continue;
        item->counter = k;
        item->value = models[k].layout;
        visual_item_set_label(item, models[k].name);
        return 1;
    }
    return 0;
}

int key_print_frame_list(visual_item* item, void*, void*) {
    return key_list_enum(item, {{0, pbx_text("text_frame_mode_black"), "/images/print_frame_black.gif"},
                                {1, pbx_text("text_frame_mode_white"), "/images/print_frame_white.gif"},
                                {2, pbx_text("text_frame_mode_gray"), "/images/print_frame_gray.gif"}});
}

int key_print_font_list(visual_item* item, void*, void*) {
    // Built once, which works because font names do not come from pbx_text as the frame names do.
    static const std::vector<key_list_entry> fonts{{0, font_names[0]}, {1, font_names[1]}, {2, font_names[2]}};
    return key_list_enum(item, fonts);
}

int key_print_fontsize_list(visual_item* item, void*, void*) {
    if (item->counter == ITEM_LOOKUP) {
        visual_item_format_label(item, "%i", item->value);
        return 1;
    }
    if (++item->counter > 5)
        return 0;
    // Counters 0 to 5 give sizes 7 to 12, so the default 10 set in option_row is among them.
    item->value = 7 + item->counter;
    visual_item_format_label(item, "%i", item->value);
    return 1;
}

void key_print_block(pdf_doc& doc, const cfg_pool* pool, const std::string& title, key_print_state& s, int module,
                     int index, int keys_per_level, int layout_number, int frame, int font, int font_size,
                     bool one_level) {
    if (layout_number < 0 || layout_number > 9)
        return;
    // A copy, because one_level changes it below and the shared table must stay as it is.
    key_print_layout l = key_print_layout_get(layout_number);
    if (l.keys <= 0 || l.columns <= 0 || l.levels <= 0)
        return;
    // With one level the label is no longer divided, so the normal level's key fills its whole
    // height.
    if (one_level)
        l.levels = 1;
    const char* font_name = font >= 0 && font < 3 ? font_names[font] : font_names[0];
    const double width = l.columns * l.label_width + l.column_gap + l.left + l.right;
    // Whole-number division: ten keys in two columns make five rows. Keys must be a multiple of
    // columns, or the frame would lack the last row.
    const int rows = l.keys / l.columns;
    const double height = (rows - 1) * l.row_gap + rows * l.label_height + l.top + l.bottom;
    // Blocks run left to right up to a margin of 20, here x = 190. A block that does not fit
    // starts a new row 10 below the deepest block so far, and a new page if it would then pass y =
    // 277.
    if (s.x + width > page_w - 20) {
        s.x = 20;
        s.y = s.bottom + 10;
        if (s.y + height > page_h - 20) {
            pdf_end_page(doc);
            pdf_begin_page(doc, page_w, page_h);
            s.x = 20;
            s.y = 20;
            // Without this reset the next row on the new page would start below the depth reached
            // on the old one.
            s.bottom = 20;
        }
    }
    // Line style, colours and font are set after the possible page break, since PDF graphics state
    // does not carry over to a new page.
    pdf_set_line_style(doc, 0.4, 0, 0);
    pdf_set_stroke_rgb(doc, 0.75, 0.75, 0.75);
    // Frame 0 is black, 1 white and 2 gray. The rectangle is painted first and the labels over it,
    // so it shows only at the edges and in the gaps.
    const double fill = frame == 1 ? 1 : frame == 2 ? 0.75 : 0;
    pdf_set_fill_rgb(doc, fill, fill, fill);
    pdf_rect(doc, s.x, s.y, width, height);
    pdf_set_font(doc, 10, "Helvetica");
    pdf_set_fill_rgb(doc, 0, 0, 0);
    pdf_show_text(doc, s.x, s.y - 2, title, 0);
    pdf_set_line_style(doc, 0, 0, 0);
    const double level_height = l.label_height / l.levels;
    for (int k = 0; k < l.keys; ++k) {
        // Keys run along the row first: with two columns, key 3 lands in column 1 of row 1.
        const int column = k % l.columns, row = k / l.columns;
        const double lx = (l.label_width + l.column_gap) * column + l.left + s.x;
        for (int level = 0; level < l.levels; ++level) {
            // The shift level's keys follow the normal level's, as the key
            // grid numbers them.
            const int key = level == 0 ? k : k + keys_per_level;
            const double ly = level * level_height + (l.label_height + l.row_gap) * row + l.top + s.y;
            const key_label label = key_label_read(pool, module, key, index);
            std::string text = label.text;
            // A label typed by the user wins; without one, the text is derived from the key's
            // function.
            if (text.empty())
                key_label_text(pool, module, key, index, true, text);
            pdf_set_fill_rgb(doc, component(label.bg, 0), component(label.bg, 2), component(label.bg, 4));
            pdf_rect(doc, lx, ly, l.label_width, level_height);
            pdf_set_fill_rgb(doc, component(label.fg, 0), component(label.fg, 2), component(label.fg, 4));
            double room = l.label_width - 1.75;
            double tx = lx + 1;
            const double baseline_shift = level_height / 2 - 0.5;
            if (l.numbers) {
                pdf_set_font(doc, font_size, font_name);
                // The modulo turns the last number into 0, as on a dial pad: with ten keys, 1 to 9
                // and then 0.
                const std::string number = std::to_string((k + 1) % l.keys) + " ";
                pdf_show_text(doc, tx, ly + baseline_shift + pdf_from_points(doc, font_size) / 2, number, 0);
                // Measured while the number's font is still set, because the width depends on the
                // current font. The text then starts after the number and has that much less room.
                const double w = pdf_from_points(doc, pdf_text_width(doc, number));
                room -= w;
                tx += w;
            }
            int size = font_size;
            pdf_set_font(doc, size, font_name);
            // Shrinks one point at a time until the text fits, but not below 4, so a very long
            // text can still run over. The font must be set again before each measurement.
            while (size > 4 && pdf_from_points(doc, pdf_text_width(doc, text)) > room) {
                --size;
                pdf_set_font(doc, size, font_name);
            }
            const double text_height = pdf_from_points(doc, size);
            pdf_show_text(doc, tx, ly + baseline_shift + text_height / 2, text, 0);
        }
    }
    // Leaves 5 between neighbours. The bottom keeps the deepest block, as blocks of different
    // heights can share a row.
    s.x += width + 5;
    s.bottom = std::max(s.bottom, s.y + height);
}

namespace {

std::string pv(const char* what, bool keybox, int i) {
    // The "b_" keeps keyboxes apart from ports of the same number: layout of port 3 is
    // print_keys_layout_3, of keybox 3 print_keys_layout_b_3. The options and the PDF both build
    // their names here, so a change reaches both.
    return std::string("print_keys_") + what + (keybox ? "b_" : "") + std::to_string(i);
}
std::string check_var(bool keybox, int i) {
    return std::string("print_keys_") + (keybox ? "b_" : "") + std::to_string(i);
}

struct options_ctx {
    navigator* nav;
    web_form* form;
    cfg_pool* pool;
    visual_grid* table;
    // Rows so far; its parity picks the stripe colour.
    int rows = 0;
    // Pending select-all request: 1 ticks every row, 0 clears every row, -1 leaves the ticks
    // alone.
    int all = -1;
};

void select_cell(options_ctx& c, grid_row* row, const char* cls, const std::string& var, item_enum_fn fn, void* data) {
    visual_combo* w =
        visual_combo_new(c.form, nullptr, cfg_bind_var(c.pool, c.nav, var.c_str(), var.c_str(), CFG_VAR_INT), fn, data);
    if (w)
        visual_combo_set_interactive(w);
    visual_grid_add_cell(c.table, row, -1, -1, 1, 1, 0, w, cls);
}

void option_row(options_ctx& c, const std::string& title, visual_object* cell, bool keybox, int i, int kind,
                int default_layout) {
    grid_row* row = visual_grid_add_row(c.table);
    const char* cls = c.rows++ % 2 ? "vistableodd" : "vistableeven";
    visual_grid_add_cell(c.table, row, -1, -1, 1, 1, 0, cell ? cell : visual_label_new(c.form, nullptr, title, false),
                         cls);
    const std::string check = check_var(keybox, i);
    // Written before the checkbox is made and before the tick is read below, so the row shows the
    // new state in this same pass.
    if (c.all >= 0)
        navigator_set_var(c.nav, check, c.all ? "1" : "0");
    visual_checkbox* box = visual_checkbox_new(
        c.form, nullptr, cfg_bind_var(c.pool, c.nav, check.c_str(), check.c_str(), CFG_VAR_INT), 1, 0);
    // A click submits, so that a chosen owner shows its settings.
    if (box)
        visual_set_flags(box, VO_AJAX_OFF, true);
    visual_grid_add_cell(c.table, row, -1, -1, 1, 1, 0, box, cls);
    // An owner without a tick ends here with no settings cells; its earlier choices stay in the
    // navigator and return when it is ticked again.
    if (nav_int(c.nav, check, 0) != 1)
        return;
    const std::string layout = pv("layout_", keybox, i);
    // Defaults fill only empty variables, so the user's choices survive a redraw. They must be
    // stored, not just displayed, since the PDF leaves out an owner with any of the four missing.
    if (navigator_var(c.nav, layout).empty())
        navigator_set_var(c.nav, layout, std::to_string(default_layout));
    if (navigator_var(c.nav, pv("frame_", keybox, i)).empty())
        navigator_set_var(c.nav, pv("frame_", keybox, i), "0");
    if (navigator_var(c.nav, pv("font_", keybox, i)).empty())
        navigator_set_var(c.nav, pv("font_", keybox, i), "0");
    if (navigator_var(c.nav, pv("fontsize_", keybox, i)).empty())
        navigator_set_var(c.nav, pv("fontsize_", keybox, i), "10");
    select_cell(c, row, cls, layout, key_print_layout_list,
                reinterpret_cast<void*>(static_cast<uintptr_t>(oem_argument() << 24 | kind << 16)));
    select_cell(c, row, cls, pv("frame_", keybox, i), key_print_frame_list, nullptr);
    select_cell(c, row, cls, pv("font_", keybox, i), key_print_font_list, nullptr);
    select_cell(c, row, cls, pv("fontsize_", keybox, i), key_print_fontsize_list, nullptr);
    // Only telephones whose current layout has two levels get this choice; keyboxes are printed
    // with one level in every case.
    if (!keybox && key_print_layout_get(nav_int(c.nav, layout, 0)).levels == 2) {
        const std::string one = "print_keys_one_layer_" + std::to_string(i);
        visual_grid_add_cell(
            c.table, row, -1, -1, 1, 1, 0,
            visual_checkbox_new(c.form, nullptr, cfg_bind_var(c.pool, c.nav, one.c_str(), one.c_str(), CFG_VAR_INT), 1,
                                0),
            cls);
    }
}

void set_all(navigator* nav, void* value) {
    // The click only records the request, as the rows are not known here; page_keys_print_options
    // applies it while building the table and then clears it.
    navigator_set_var(nav, "keys_print_all", reinterpret_cast<uintptr_t>(value) ? "1" : "0");
}

const user_object* print_user(const navigator_page* page, const cfg_pool* pool) {
    return is_personal(page) && pool ? pool->user : nullptr;
}

// The printable keyboxes of a port, or (port -1) those without owner.
template <class F>
void each_keybox(const cfg_pool* pool, int port, F&& f) {
    if (!pbx_feature(pool, "keybox"))
        return;
    if (port >= 0) {
        // A port has four keybox slots; 255 marks an empty one.
        if (const uint8_t* boxes = pbx_info_port_keyboxes(pool, port))
            for (int s = 0; s < 4; ++s)
                if (boxes[s] != 255)
                    f(static_cast<int>(boxes[s]));
        return;
    }
    // Only keyboxes that resolve to no port. One on a telephone that each_printable filters out
    // still has a port, so it does not turn up here as ownerless.
    for (int k = 0; k < pbx_count(pool, "#keybox"); ++k)
        if (keybox_port(pool, k) < 0)
            f(k);
}

// The owners the options offer: (port, keyboxes of the port), then the
// keyboxes without owner (administrator only).
template <class P, class K>
void each_printable(const navigator_page* page, const cfg_pool* pool, P&& on_port, K&& on_keybox) {
    const user_object* user = print_user(page, pool);
    for (int port = 0; port < PBX_PHONE_PORTS; ++port) {
        if (!port_printable(pool, port, user))
            continue;
        on_port(port);
        each_keybox(pool, port, [&](int k) { on_keybox(k, port); });
    }
    if (!is_personal(page))
        each_keybox(pool, -1, [&](int k) { on_keybox(k, -1); });
}

int keys_per_level_of_port(const cfg_pool* pool, int port) {
    // The distance from a normal key to its shift key, which key_print_block adds for the second
    // level.
    return pbx_info_phone_type_can(pool, pbx_info_phone_type(pool, port), 19);
}

}  // namespace

void* page_keys_print_options(navigator_page* page, web_form* form) {
    navigator* nav = form ? form->nav : nullptr;
    cfg_pool* pool = cfg_page_pool(page);
    if (!nav || !pool)
        return nullptr;
    key_print_layouts_init();
    // The table is still null here and must be set before the first option_row call, which adds
    // its row to it.
    options_ctx c{nav, form, pool, nullptr};
    const std::string all = navigator_var(nav, "keys_print_all");
    if (!all.empty())
        c.all = all == "1" ? 1 : 0;
    visual_container* box = visual_container_new(form, nullptr, nullptr);
    visual_grid* pp = visual_grid_new(form, nullptr, -1, "pp");
    grid_row* bar = visual_grid_add_row(pp);
    visual_grid_add_cell(pp, bar, -1, -1, 1, 1, 0,
                         visual_button_new(form, {.class_style = "toolbtn",
                                                  .kind = 1,
                                                  .text = pbx_text("text_sel_all"),
                                                  .name = "keys_sel_all",
                                                  .click = set_all,
                                                  .user = reinterpret_cast<void*>(1)}),
                         nullptr);
    // No user value is given, so set_all receives null and records "0".
    visual_grid_add_cell(pp, bar, -1, -1, 1, 1, 0,
                         visual_button_new(form, {.class_style = "toolbtn",
                                                  .kind = 1,
                                                  .text = pbx_text("text_sel_none"),
                                                  .name = "keys_sel_none",
                                                  .click = set_all}),
                         nullptr);
    visual_container_add(box, pp);
    c.table = visual_grid_new(form, nullptr, -1, "keys_print");
    grid_row* head = visual_grid_add_row(c.table);
    for (const char* key : {"text_system_phone", "text_print", "text_key_layout", "text_key_frame_mode",
                            "text_key_font", "text_key_font_size", "text_key_one_layer"})
        visual_grid_add_cell(c.table, head, -1, -1, 1, 1, 0, visual_label_new(form, nullptr, pbx_text(key), false),
                             "textb");
    // Each telephone is followed directly by its own keyboxes; those without owner come last with
    // port -1, which gives them layout 3.
    each_printable(
        page, pool,
        [&](int port) {
            option_row(c, ext_text(pool, pbx_info_port_extension(pool, port)), cfg_port_cell_add(page, form, port, 1),
                       false, port, port_owner_kind(pool, port),
                       key_print_default_layout(pool, port, port_owner_kind(pool, port)));
        },
        [&](int keybox, int port) {
            option_row(c, keybox_title(keybox), nullptr, true, keybox, 3, key_print_default_layout(pool, port, 3));
        });
    visual_container_add(box, c.table);
    // Uses up the request. Left in place, it would overwrite the user's single ticks on every
    // later display.
    navigator_set_var(nav, "keys_print_all", "");
    return box;
}

void page_keys_print_pdf(navigator_page* page, void* document) {
    // The caller must pass a pdf_doc here; the cast cannot check it.
    pdf_doc* doc = static_cast<pdf_doc*>(document);
    const navigator* nav = page ? page->nav : nullptr;
    const cfg_pool* pool = page ? cfg_page_pool(page) : nullptr;
    if (!doc || !nav || !pool)
        return;
    key_print_layouts_init();
    // One page is open from here to the end: key_print_block closes a page only to open the next,
    // so the single pdf_end_page below closes whichever is last.
    pdf_begin_page(*doc, page_w, page_h);
    pdf_set_font(*doc, 8, "Helvetica");
    pdf_set_fill_rgb(*doc, 0, 0, 0);
    pdf_show_text(*doc, 20, 18, pbx_text("text_pdf_warning"), 0);
    key_print_state state;
    auto chosen = [&](bool keybox, int i) {
        const std::string check = navigator_var(nav, check_var(keybox, i));
        if (check.empty() || check == "0")
            return false;
        // A tick alone is not enough: all four settings must be present, which option_row ensures
        // once it has shown the ticked row.
        for (const char* what : {"layout_", "frame_", "font_", "fontsize_"})
            if (navigator_var(nav, pv(what, keybox, i)).empty())
                return false;
        return true;
    };
    auto print = [&](bool keybox, int i, const std::string& title, int module, int keys_per_level, bool one) {
        key_print_block(*doc, pool, title, state, module, i, keys_per_level, nav_int(nav, pv("layout_", keybox, i), 0),
                        nav_int(nav, pv("frame_", keybox, i), 0), nav_int(nav, pv("font_", keybox, i), 0),
                        nav_int(nav, pv("fontsize_", keybox, i), 10), one);
    };
    // Only the owners the options offer this user are printed.
    std::vector<int> keyboxes;
    // Telephones print during the walk, while keyboxes are only gathered, so that they follow all
    // telephones in order of their numbers instead of standing beside their owners.
    each_printable(
        page, pool,
        [&](int port) {
            if (chosen(false, port))
                print(false, port, ext_text(pool, pbx_info_port_extension(pool, port)),
                      pbx_info_port_key_count(pool, port), keys_per_level_of_port(pool, port),
                      nav_int(nav, "print_keys_one_layer_" + std::to_string(port), 0) == 1);
        },
        [&](int keybox, int) { keyboxes.push_back(keybox); });
    std::sort(keyboxes.begin(), keyboxes.end());
    // With one level the offset of 30 for shift keys is never added, so the key number equals the
    // position on the block.
    for (int k : keyboxes)
        if (chosen(true, k))
            print(true, k, keybox_title(k), 48, 30, true);
    pdf_end_page(*doc);
}
