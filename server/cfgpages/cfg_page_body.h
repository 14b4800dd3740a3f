// Declared page bodies: a configuration page describes its tables as rows
// of cells (label, widget, binding, list, limits, ajax, confirm, reset,
// enabled, print, secret) and a repeater that makes one row per extension
// slot, per index below a count, per phone port or per record of a list;
// cfg_body_add builds the widgets into the page's content.
//
// A cell is a column of its table: it declares its header (text, class,
// span, tab), whether the column exists (header and cells together),
// whether a row's cell is empty, and its widget (declared, or made by the
// page for a widget of its own); so a field is one declaration instead of
// a header and a cell whose order and conditions must agree by hand. A
// table declares its tabs and, where no repeater fits, the rows the page
// worked out.
//
// Rules every declared field follows: a select stores only a value its
// list shows (the toolkit's rule), a field that is disabled, hidden or not
// rendered stores nothing, and a secret field shows a stored value as
// "****" (also in print) and none as "-"; a posted "****" keeps it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "server/cfgpages/cfg_binding.h"
#include "server/cfgpages/cfg_value_kind.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/webui/combo.h"
#include "server/webui/item_model.h"
#include "server/webui/multiselect.h"
#include "server/webui/navigator.h"
#include "server/webui/visual_object.h"
#include "server/webui/vtable.h"

enum cfg_cell_kind : int {
    CFG_CELL_EDIT,           // line edit (text)
    CFG_CELL_CHECK,          // check box
    CFG_CELL_SELECT,         // select over a list
    CFG_CELL_MULTI,          // multi-select over a list (keeps hidden bits)
    CFG_CELL_EXT_SELECT,     // the searchable extension select
    CFG_CELL_EXT,            // the row's extension: icon, name and number
    CFG_CELL_ROW_NUMBER,     // the row's number from 1
    CFG_CELL_SELECT_BUTTON,  // record lists: opens or closes the row's record
};

// The index of a cell's element: the row's index (slot, index, port or
// record), or a fixed one.
inline constexpr int CFG_ROW_INDEX = -1;

// A row of a table: the index of its CFG_ROW_INDEX cells, its name (none
// when empty) and the coordinates a page's own rows carry (a repeater's
// rows have the index in all of them).
struct cfg_row {
    int index = 0;
    std::string name = {};
    int slot = 0, ext = 0, port = 0;
    int nth = 0;             // the row's place among the rows of one extension
    uint32_t flags = 0;      // the page's own row flags
    std::string label = {};  // the page's own text of the row (a caption)
};

// What a page's cell maker makes: a widget (null an empty cell) or a text,
// with the cell's class, span and width when they are not the column's.
struct cfg_made {
    nv::visual_object* widget = nullptr;
    std::optional<std::string> text;
    const char* cell_class = nullptr;
    bool no_class = false;  // the cell has no class, whatever the column's
    int span = 0;
    std::optional<int> width;
    cfg_made(nv::visual_object* w = nullptr) : widget(w) {}  // NOLINT: a widget is a made cell
    static cfg_made text_cell(std::string text, const char* cell_class = nullptr) {
        cfg_made m;
        m.text = std::move(text);
        m.cell_class = cell_class;
        return m;
    }
    static cfg_made with_class(nv::visual_object* w, const char* cell_class, int span = 0) {
        cfg_made m(w);
        m.cell_class = cell_class;
        m.span = span;
        return m;
    }
};

// The header span of a cell without a header of its own: under the header
// of the cell before it (a header spanning more than one column), or past
// the last header.
inline constexpr int CFG_UNDER_HEADER = 0;

struct cfg_cell {
    const char* header = nullptr;  // header text key ("" an empty header)
    cfg_cell_kind kind = CFG_CELL_EDIT;
    int module = 0, element = 0, index = CFG_ROW_INDEX;
    int type = CFG_T_BYTE;  // typed binding, unless an adapter pair is given
    cfg_sub_set_fn set = nullptr;
    cfg_sub_get_fn get = nullptr;
    int sub = 0, param1 = 0, param2 = 0;
    nv::item_enum_fn list = nullptr;
    nv::multi_enum_fn multi = nullptr;
    void* list_data = nullptr;
    int items = 0;                      // multi-select: the item count
    int size = 0, max_length = -1;      // edits
    const char* size_count = nullptr;   // edits: size and maximum from this count
    const char* chars = nullptr;        // edits: the characters taken
    bool name_chars = false;            // edits: the toolkit's name characters
    int checked = 1, unchecked = 0;     // check boxes
    int ext_mask = 0, ext_options = 0;  // extension selects
    bool ajax = false;
    const char* confirm = nullptr;  // text key of a confirmation
    bool reset = false;             // a changing store needs a PBX reset
    bool secret = false;
    bool password = false;  // edits: the typed characters are hidden
    bool disabled = false;  // the widget is shown disabled
    bool submit = false;    // a change posts the page at once (no ajax)
    bool print = true;      // shown in print view
    int (*enabled)(const cfg_pool* pool, int index) = nullptr;
    const char* cell_class = nullptr;
    int width = -1;
    // The column in its table.
    const char* header_class = nullptr;
    int tab = nv::vtable_all_tabs;  // the header's tab (all tabs when the table shows none)
    int span = 1;                   // header span; CFG_UNDER_HEADER: under the header before
    int cell_span = 1;
    bool on = true;        // the column exists (header and cells)
    bool by_port = false;  // the element's index is the row's port
    // The row's cell is there (else an empty cell keeps its place).
    std::function<bool(const cfg_row&)> when = nullptr;
    // The row has no cell from this column on.
    std::function<bool(const cfg_row&)> ends_row = nullptr;
    // The page's own widget (or text) in place of the declared one.
    std::function<cfg_made(const cfg_row&)> make = nullptr;
    // A header text shown as it is (one the page worked out), in place of
    // the header's text key.
    const char* header_text = nullptr;
    // Edits: the kind of value the field holds; a typed text the kind does
    // not take is refused whole (marked, told, nothing stored). A text kind
    // takes the characters of chars (or name_chars), a number kind checks
    // its characters itself.
    cfg_value value = {};
};

enum cfg_repeat_kind : int {
    CFG_REPEAT_ONCE,     // one row, index 0
    CFG_REPEAT_SLOTS,    // one row per extension slot of the kind mask
    CFG_REPEAT_COUNT,    // one row per index below a count
    CFG_REPEAT_PORTS,    // one row per phone port ("#port")
    CFG_REPEAT_RECORDS,  // one row per record below a count; the selected one enabled
};

struct cfg_repeater {
    cfg_repeat_kind kind = CFG_REPEAT_ONCE;
    uint32_t kind_mask = 0;           // slots: bits of the extension flag word
    bool honour_skip_def_0 = true;    // slots: slot 0 left out with "skip_def_0"
    bool own_only = false;            // slots: only the session user's own ("phone" right)
    const char* count = nullptr;      // count and records: the pool count
    int fixed_count = 0;              // ... or a fixed number
    const char* selection = nullptr;  // records: navigator variable of the open record (-1 none)
};

// A tab of a table: its text key and value.
struct cfg_tab {
    const char* text;
    int value;
};

struct cfg_table_decl {
    const char* name;
    cfg_repeater repeat;
    std::vector<cfg_cell> cells;
    const char* table_class = nullptr;
    // Tabs, shown (with their selection list) unless off or in print
    // (see tabs_in_print); the cells' tabs count only while they are shown.
    std::vector<cfg_tab> tabs = {};
    const char* tab_variable = nullptr;
    int tab_default = 0;
    bool tabs_on = true;
    // The rows the page worked out, in place of the repeater's.
    std::optional<std::vector<cfg_row>> rows = std::nullopt;
    // The headers are not shown (as in a table continuing the one above).
    bool no_header = false;
    // The table's width (-100 the full width, -1 none).
    int width = -100;
    // A row's values can be copied to the rows below it.
    bool row_copy = false;
    // The tabs are shown in print too: each tab's part under its caption.
    bool tabs_in_print = false;
};

// The rows a repeater makes on the pool: (row index, row name).
std::vector<std::pair<int, std::string>> cfg_repeat_rows(const cfg_repeater& repeat, const cfg_pool* pool);

// Builds the table of the declaration into a new visual table (returned).
nv::visual_object* cfg_table_add(nv::navigator_page* page, nv::web_form* form, const cfg_table_decl& table);
// Builds the declaration's tabs, headers and rows into a table made
// elsewhere (the one of a titled box), which keeps its class, name and
// width.
void cfg_table_fill(nv::navigator_page* page, nv::web_form* form, nv::visual_table* table, const cfg_table_decl& decl);
// A titled box (its title a shown text) holding the declared table; null
// when none could be made.
nv::visual_container* cfg_titled_table_add(nv::navigator_page* page, nv::web_form* form, const std::string& title,
                                           const cfg_table_decl& decl);

// The widget of one cell on a row, as a table builds it (null for a
// row-number or record-select cell); for pages that lay cells out in rows
// of their own.
nv::visual_object* cfg_cell_widget(nv::navigator_page* page, nv::web_form* form, const cfg_cell& cell, int row_index);

// The widget binding of a cell on a row (typed, or sub-field with the
// cell's adapter pair), secret when the cell is.
nv::widget_binding cfg_cell_binding(cfg_pool* pool, const cfg_cell& cell, int row_index);

// A secret text binding around another: shows "****" for a stored value and
// "-" for none; a posted "****" keeps the value, "-" stores an empty one.
nv::widget_binding cfg_secret_binding(const nv::widget_binding& inner);
// The stored value's binding behind a field that shows a placeholder (a
// secret field, or a four-digit code), or null for any other field.
const nv::widget_binding* cfg_secret_inner(const nv::widget_binding& shown);

// One row of a titled settings box: its label, its cell (or a text in its
// place), a text after the widget, and a warning text (class "error") in
// a row of its own below when set.
struct cfg_setting_row {
    const char* label;
    cfg_cell cell;
    const char* text_instead = nullptr;
    const char* text_after = nullptr;
    const char* warning = nullptr;
};

// How a settings box shows its labels and whether it is there without rows.
struct cfg_box_style {
    const char* label_class = "optiontext";  // the class of the label cells
    // The labels as label widgets of this class (each made after its row's
    // widget), in place of texts.
    const char* label_widget = nullptr;
    bool empty_shown = false;  // the box is there (titled, empty) without rows
};

// A titled box of label rows (a cell whose condition fails is shown
// disabled; a cell's make makes its widget); nothing when it has no row,
// unless the style shows it empty.
void cfg_settings_box_add(nv::navigator_page* page, nv::web_form* form, nv::visual_container* content,
                          const char* title, const std::vector<cfg_setting_row>& rows, const cfg_box_style& style = {});

// A model cell's editor binding whose first field is the pool, as the
// option lists and the secret binding read it.
nv::widget_binding cfg_pool_item_binding(nv::item_model* model, cfg_pool* pool, int row, int column, int value_type);
