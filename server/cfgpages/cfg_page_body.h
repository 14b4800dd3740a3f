// Declared page bodies: a configuration page describes its tables as rows
// of cells (label, widget, binding, list, limits, ajax, confirm, reset,
// enabled, print, secret) and a repeater that makes one row per extension
// slot, per index below a count, per phone port or per record of a list;
// cfg_body_add builds the widgets into the page's content.
//
// Rules every declared field follows: a select stores only a value its
// list shows (the toolkit's rule), a field that is disabled, hidden or not
// rendered stores nothing, and a secret field shows a stored value as
// "****" (also in print) and none as "-"; a posted "****" keeps it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/cfgpages/cfg_binding.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/webui/combo.h"
#include "server/webui/item_model.h"
#include "server/webui/multiselect.h"
#include "server/webui/navigator.h"
#include "server/webui/visual_object.h"

enum cfg_cell_kind : int {
    CFG_CELL_EDIT,        // line edit (text)
    CFG_CELL_CHECK,       // check box
    CFG_CELL_SELECT,      // select over a list
    CFG_CELL_MULTI,       // multi-select over a list (keeps hidden bits)
    CFG_CELL_EXT_SELECT,  // the searchable extension select
    CFG_CELL_EXT,         // the row's extension: icon, name and number
    CFG_CELL_ROW_NUMBER,  // the row's number from 1
    CFG_CELL_SELECT_BUTTON,  // record lists: opens or closes the row's record
};

// The index of a cell's element: the row's index (slot, index, port or
// record), or a fixed one.
inline constexpr int CFG_ROW_INDEX = -1;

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
    int items = 0;                       // multi-select: the item count
    int size = 0, max_length = -1;       // edits
    const char* size_count = nullptr;    // edits: size and maximum from this count
    const char* chars = nullptr;         // edits: the characters taken
    bool name_chars = false;             // edits: the toolkit's name characters
    int checked = 1, unchecked = 0;      // check boxes
    int ext_mask = 0, ext_options = 0;   // extension selects
    bool ajax = false;
    const char* confirm = nullptr;       // text key of a confirmation
    bool reset = false;                  // a changing store needs a PBX reset
    bool secret = false;
    bool print = true;                   // shown in print view
    int (*enabled)(const cfg_pool* pool, int index) = nullptr;
    const char* cell_class = nullptr;
    int width = -1;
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
    uint32_t kind_mask = 0;              // slots: bits of the extension flag word
    bool honour_skip_def_0 = true;       // slots: slot 0 left out with "skip_def_0"
    bool own_only = false;               // slots: only the session user's own ("phone" right)
    const char* count = nullptr;         // count and records: the pool count
    int fixed_count = 0;                 // ... or a fixed number
    const char* selection = nullptr;     // records: navigator variable of the open record (-1 none)
};

struct cfg_table_decl {
    const char* name;
    cfg_repeater repeat;
    std::vector<cfg_cell> cells;
    const char* table_class = nullptr;
};

// The rows a repeater makes on the pool: (row index, row name).
std::vector<std::pair<int, std::string>> cfg_repeat_rows(const cfg_repeater& repeat, const cfg_pool* pool);

// Builds the table of the declaration into a new visual table (returned).
nv::visual_object* cfg_table_add(nv::navigator_page* page, nv::web_form* form, const cfg_table_decl& table);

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

// A titled box of label rows (a cell whose condition fails is shown
// disabled); nothing when it has no row.
void cfg_settings_box_add(nv::navigator_page* page, nv::web_form* form, nv::visual_container* content,
                          const char* title, const std::vector<cfg_setting_row>& rows);

// A model cell's editor binding whose first field is the pool, as the
// option lists and the secret binding read it.
nv::widget_binding cfg_pool_item_binding(nv::item_model* model, cfg_pool* pool, int row, int column, int value_type);
