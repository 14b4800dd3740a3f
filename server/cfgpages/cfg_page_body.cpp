/*
 * Turns declarations of cells, tables and setting rows into the widgets of a configuration page.
 * For a table, cfg_table_fill picks the columns in use, gets its rows from the caller or from
 * cfg_repeat_rows, and has cell_widget build a control for each cell without a maker of its own.
 * The controls are tied to the pool through cfg_cell_binding, which hides secret values behind a
 * placeholder. Record lists share one navigator variable: the select button writes the open row
 * into it, and the next fill reads it to decide which row can be edited.
 */
#include "server/cfgpages/cfg_page_body.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "server/cfgpages/cfg_page_frame.h"
#include "server/core/safe_string.h"
#include "server/core/users.h"
#include "server/pbxmodel/pbx_accounts.h"
#include "server/pbxmodel/pbx_extensions.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_text.h"
#include "server/pbxmodel/pbx_texts.h"
#include "server/webui/button.h"
#include "server/webui/vtable.h"
#include "server/webui/web_form.h"

using namespace nv;

// ---------------------------------------------------------------------------
// Secret fields

namespace {

// Load shows this text and store compares against it, so both must use the same constant: a form
// posted back untouched then leaves the secret as it was.
constexpr const char* secret_shown = "****";

// The pool first, as every binding record of these pages.
struct secret_bound {
    // Must stay the first member: cfg_binding_pool reads the pool through a plain pointer to the
    // start of the record.
    cfg_pool* pool;
    // Owned by this record and released with it in secret_free.
    widget_binding inner;
};

// The inner binding goes first, since it lives inside the record that is deleted. The address of
// this function also serves as the mark by which cfg_secret_inner recognises a wrapped binding.
void secret_free(void* user) {
    auto* s = static_cast<secret_bound*>(user);
    binding_release(s->inner);
    delete s;
}

}  // namespace

// Gives the binding that reads the real value, or null when the given one is not a secret. A
// wrapped binding yields its inner one; a bare four-digit code binding yields itself. The result
// points into the record or at the argument, so it is valid no longer than they are.
const widget_binding* cfg_secret_inner(const widget_binding& shown) {
    if (shown.free_fn == secret_free)
        return &static_cast<const secret_bound*>(shown.user)->inner;
    return cfg_bound_sub_get(shown) == cfg_code4_get ? &shown : nullptr;
}

// Takes over the inner binding, whether or not the wrapping succeeds; the caller must not release
// it afterwards.
widget_binding cfg_secret_binding(const widget_binding& inner) {
    widget_binding w;
    auto* s = new (std::nothrow) secret_bound{cfg_binding_pool(inner.user), inner};
    if (!s) {
        // Without a record nobody would own the inner binding, so it is released here through a
        // copy, the parameter being const. The caller gets an empty binding.
        widget_binding lost = inner;
        binding_release(lost);
        return w;
    }
    w.free_fn = secret_free;
    w.store = [](void* user, const void* value, int) {
        auto* s = static_cast<secret_bound*>(user);
        const char* text = static_cast<const char*>(value);
        if (!text || std::strcmp(text, secret_shown) == 0)
            return;  // the placeholder keeps the stored value
        // A dash is what load shows for an empty value, so posting it back means empty: "-" stores
        // "", while "1234" is stored as typed.
        binding_store_text(s->inner, std::strcmp(text, "-") == 0 ? "" : text);
    };
    w.load = [](void* user, void* out, int) {
        auto* s = static_cast<secret_bound*>(user);
        bound_text stored;
        // The real value is loaded just to learn whether it is empty; its text and its length do
        // not reach the widget.
        binding_load_text(s->inner, &stored);
        *static_cast<bound_text*>(out) = stored && !stored->empty() ? secret_shown : "-";
    };
    w.name = [](void* user) { return binding_name(static_cast<secret_bound*>(user)->inner); };
    w.user = s;
    return w;
}

// A cell with a set or get adapter is bound as a sub-field, any other as a typed value. The cell's
// type and reset flag count only in the typed case, and sub, param1 and param2 only with adapters.
widget_binding cfg_cell_binding(cfg_pool* pool, const cfg_cell& c, int row) {
    // A cell marked CFG_ROW_INDEX follows its row, so row 3 edits index 3; a fixed index addresses
    // the same element from every row.
    const int index = c.index == CFG_ROW_INDEX ? row : c.index;
    widget_binding w;
    if (c.set || c.get)
        w = cfg_bind_sub(cfg_binding_sub_new(pool, c.module, c.element, index, c.sub, c.param1, c.param2), c.set,
                         c.get);
    else
        w = cfg_bind(pool, c.module, c.element, index, c.type, c.reset ? 1 : 0);
    return c.secret ? cfg_secret_binding(w) : w;
}

// ---------------------------------------------------------------------------
// Repeaters

std::vector<std::pair<int, std::string>> cfg_repeat_rows(const cfg_repeater& r, const cfg_pool* pool) {
    // Each pair is the row's index and its name. The index addresses the pool elements of the row,
    // so it is not a running number of the rows returned.
    std::vector<std::pair<int, std::string>> rows;
    switch (r.kind) {
    case CFG_REPEAT_ONCE: rows.emplace_back(0, ""); break;
    case CFG_REPEAT_SLOTS: {
        int count = 0;
        const int first = pbx_info_first_extension(pool, &count);
        const bool skip0 = r.honour_skip_def_0 && pbx_feature(pool, "skip_def_0");
        // With 4 slots and slot 0 left out, this visits 1, 2 and 3. The numbering does not shift,
        // because the slot becomes the row index.
        for (int slot = skip0 ? 1 : 0; slot < count; ++slot) {
            // Extensions are numbered on from the first one: if that is 20, slot 2 is extension
            // 22.
            const int ext = first + slot;
            if (!(pbx_info_extension_flags(pool, ext) & r.kind_mask))
                continue;
            if (r.own_only) {
                const user_object* user = pool ? pool->user : nullptr;
                const int number = pbx_info_extension_number(pool, ext);
                // Without a user, or for an extension without a positive number, no right can be
                // checked, so the row is left out.
                if (!user || number <= 0 || !pbx_account_has_right_int(user, "phone", number))
                    continue;
            }
            safe_string text(128, 128);
            pbx_text_extension(pool, ext, text, 1);
            rows.emplace_back(slot, text.str());
        }
        break;
    }
    case CFG_REPEAT_COUNT:
    case CFG_REPEAT_RECORDS:
    case CFG_REPEAT_PORTS: {
        const char* count = r.kind == CFG_REPEAT_PORTS ? "#port" : r.count;
        // Ports are counted by the fixed name "#port"; the other two kinds use their own count
        // name, or fixed_count when they have none. A count of zero or less gives no rows.
        const int n = count ? pbx_count(pool, count) : r.fixed_count;
        for (int i = 0; i < n; ++i)
            rows.emplace_back(i, "");
        break;
    }
    }
    return rows;
}

// ---------------------------------------------------------------------------
// Tables

namespace {

// The select button of a record row: opens the record, or closes it when
// it is the open one.
// The button owns it and frees it with free().
struct record_toggle {
    // Room for 63 characters and the terminator. A selection name has to fit, because
    // toggle_record looks up the variable by this copy while selected_record uses the full name.
    char variable[64];
    int row;
};

void toggle_record(navigator* nav, void* user) {
    const auto* t = static_cast<const record_toggle*>(user);
    // The variable holds the open row as decimal text. With "3" stored, a click in row 3 writes
    // "-1" and closes it; a click in row 5 writes "5", which closes row 3 at the same time.
    const bool open = navigator_var(nav, t->variable) == std::to_string(t->row);
    navigator_set_var(nav, t->variable, open ? "-1" : std::to_string(t->row));
}

// Returns -1 when the list has no selection variable or the variable is empty. Row indexes start
// at 0, so -1 matches no row and nothing is open.
int selected_record(const navigator* nav, const cfg_repeater& r) {
    if (!r.selection)
        return -1;
    const std::string v = navigator_var(nav, r.selection);
    return v.empty() ? -1 : std::atoi(v.c_str());
}

visual_object* cell_widget(navigator_page* page, web_form* form, cfg_pool* pool, const cfg_table_decl& t,
                           const cfg_cell& c, int row) {
    // Stays null for kinds that build no control here, such as the row number; the settings at the
    // end therefore test it first.
    visual_object* w = nullptr;
    switch (c.kind) {
    case CFG_CELL_EDIT: {
        const int size = c.size_count ? pbx_count(pool, c.size_count) : c.size;
        // A counted size sets both the visible width and the length limit, and max_length is then
        // ignored.
        const int max = c.size_count ? size : c.max_length;
        // The text kind takes the cell's characters; every kind checks the
        // typed text whole.
        cfg_value value = c.value;
        // Characters given in the value itself win over those of the cell.
        if (value.kind == CFG_V_TEXT && !value.chars)
            value.chars = c.name_chars ? visual_charset_name() : c.chars;
        w = cfg_kind_edit_new(form, "inputelement", cfg_cell_binding(pool, c, row), size, max, value, pool);
        if (w && c.password)
            visual_lineedit_set_password(w);
        break;
    }
    case CFG_CELL_CHECK:
        w = visual_checkbox_new(form, nullptr, cfg_cell_binding(pool, c, row), c.checked, c.unchecked);
        if (w && c.confirm)
            visual_checkbox_set_confirm(w, pbx_text(c.confirm));
        break;
    case CFG_CELL_SELECT:
        w = visual_combo_new(form, "listelement", cfg_cell_binding(pool, c, row), c.list, c.list_data);
        if (w && c.confirm)
            visual_combo_set_confirm(w, pbx_text(c.confirm));
        break;
    case CFG_CELL_MULTI:
        w = cfg_multiselect_add(form, nullptr, cfg_cell_binding(pool, c, row), c.multi, c.list_data, c.items, c.items,
                                1, "bingosel", "bingounsel");
        break;
    case CFG_CELL_EXT_SELECT:
        w = cfg_ext_select_add(pool, form, cfg_cell_binding(pool, c, row), c.ext_mask, c.ext_options, nullptr,
                               c.width > 0 ? c.width : 150);
        break;
    // Here the row is a slot, turned into an extension the same way as in cfg_repeat_rows.
    case CFG_CELL_EXT: w = cfg_ext_cell_add(page, form, pbx_info_first_extension(pool, nullptr) + row, 1); break;
    case CFG_CELL_ROW_NUMBER:  // a text cell of the row (cfg_table_add)
        break;
    case CFG_CELL_SELECT_BUTTON: {
        if (form->print_mode || !t.repeat.selection)
            return nullptr;
        const std::string name = std::string(t.name) + "_sel_" + std::to_string(row);
        // Taken from calloc because the button releases it with free(); new would not match.
        auto* toggle = static_cast<record_toggle*>(std::calloc(1, sizeof(record_toggle)));
        if (!toggle)
            return nullptr;
        std::snprintf(toggle->variable, sizeof toggle->variable, "%s", t.repeat.selection);
        toggle->row = row;
        visual_button* b = visual_button_new(form, {.class_style = "pushbtn",
                                                    .kind = 1,
                                                    .text = pbx_text("text_select"),
                                                    .name = name.c_str(),
                                                    .click = toggle_record,
                                                    .user = toggle});
        // The button takes over the data only through the call below, so until then a failure has
        // to free it here.
        if (!b) {
            std::free(toggle);
            return nullptr;
        }
        visual_button_own_user_data(b);
        w = b;
        break;
    }
    }
    if (w && c.ajax)
        visual_set_ajax(w, true);
    if (w && c.disabled)
        visual_set_enabled(w, false);
    if (w && c.submit)
        visual_set_flags(w, VO_AJAX_OFF, true);
    return w;
}

}  // namespace

// Builds one cell outside a table. Just the select button looks at the table declaration, so an
// empty one serves the other kinds.
visual_object* cfg_cell_widget(navigator_page* page, web_form* form, const cfg_cell& cell, int row_index) {
    static const cfg_table_decl no_table{"", {}, {}};
    return cell_widget(page, form, cfg_page_pool(page), no_table, cell, row_index);
}

visual_object* cfg_table_add(navigator_page* page, web_form* form, const cfg_table_decl& t) {
    visual_table* table = visual_table_new(form, t.table_class, t.name, 0);
    if (!table)
        return nullptr;
    visual_table_set_width(table, t.width);
    cfg_table_fill(page, form, table, t);
    return table;
}

// The title is finished text, not a text key as in cfg_settings_box_add.
visual_container* cfg_titled_table_add(navigator_page* page, web_form* form, const std::string& title,
                                       const cfg_table_decl& t) {
    visual_table* table = nullptr;
    visual_container* box = visual_titled_table_new(nullptr, form, nullptr, title.c_str(), &table);
    if (table)
        cfg_table_fill(page, form, table, t);
    return box;
}

void cfg_table_fill(navigator_page* page, web_form* form, visual_table* table, const cfg_table_decl& t) {
    cfg_pool* pool = cfg_page_pool(page);
    if (t.row_copy)
        visual_table_enable_row_copy(table, 0, nullptr);
    // Tabs need a list and the switch; a printed page drops them unless the table asks to keep
    // them, and its headers then belong to all tabs.
    const bool tabs = !t.tabs.empty() && t.tabs_on && (!form->print_mode || t.tabs_in_print);
    if (tabs) {
        for (const cfg_tab& tab : t.tabs)
            visual_table_add_tab(table, pbx_text(tab.text), tab.value);
        visual_table_add_tabs(table, t.tab_variable, t.tab_default, 1);
    }
    // The columns there are: a column left out leaves out its header and
    // its cells.
    std::vector<const cfg_cell*> cells;
    bool headers = false;
    for (const cfg_cell& c : t.cells) {
        if (!c.on || (form->print_mode && (!c.print || c.kind == CFG_CELL_SELECT_BUTTON)))
            continue;
        // Headers and rows both run over this one list, which keeps them in line when a column is
        // left out.
        cells.push_back(&c);
        headers |= c.header != nullptr || c.header_text != nullptr;
    }
    if (headers) {
        // One column with a header is enough to give every column one, empty where it has no text,
        // so that the columns match. A cell marked CFG_UNDER_HEADER adds none, as it sits below a
        // header that spans it.
        for (const cfg_cell* c : cells)
            if (c->span != CFG_UNDER_HEADER)
                visual_table_add_header_text(table,
                                             c->header_text            ? c->header_text
                                             : c->header && *c->header ? pbx_text(c->header)
                                                                       : "",
                                             c->header_class, c->span, tabs ? c->tab : vtable_all_tabs);
    }
    if (!headers || t.no_header)
        table->no_header = 1;
    std::vector<cfg_row> repeated;
    // Rows supplied by the caller replace the repeater. Repeated rows use one number as index,
    // slot and port; supplied rows may set them apart.
    if (!t.rows)
        for (const auto& [index, name] : cfg_repeat_rows(t.repeat, pool))
            repeated.push_back({.index = index, .name = name, .slot = index, .port = index});
    const int open = selected_record(page->nav, t.repeat);
    for (const cfg_row& r : t.rows ? *t.rows : repeated) {
        vtable_row* row = visual_table_add_row(table, r.name.empty() ? nullptr : r.name.c_str());
        for (const cfg_cell* c : cells) {
            // Ends this row early: the cells after this one are not added at all, unlike a cell
            // whose condition fails, which still leaves an empty cell.
            if (c->ends_row && c->ends_row(r))
                break;
            if (c->kind == CFG_CELL_ROW_NUMBER && !c->make) {
                // Indexes count from 0 and the shown number from 1, so index 0 reads "1".
                visual_table_row_add_text(row, std::to_string(r.index + 1).c_str(),
                                          c->cell_class ? c->cell_class : "vistableheaderv");
                continue;
            }
            cfg_made made;
            if (!c->when || c->when(r)) {
                if (c->make) {
                    made = c->make(r);
                } else {
                    // A cell by port is bound to the row's port, while the open-record test and
                    // the enabled condition below still use the row's index.
                    made.widget = cell_widget(page, form, pool, t, *c, c->by_port ? r.port : r.index);
                    // The select button is exempt, or a closed record could not be opened. Widgets
                    // from a cell's own maker do not pass here and set their own state.
                    if (made.widget && c->kind != CFG_CELL_SELECT_BUTTON) {
                        // Only the open record of a record list is edited; a
                        // cell's own condition comes on top.
                        bool on = t.repeat.kind != CFG_REPEAT_RECORDS || r.index == open;
                        if (c->enabled && !c->enabled(pool, r.index))
                            on = false;
                        if (!on)
                            visual_set_enabled(made.widget, false);
                    }
                }
            }
            // The maker's class wins over the column's, and no_class suppresses both.
            const char* cls = made.no_class ? nullptr : made.cell_class ? made.cell_class : c->cell_class;
            if (made.text) {
                visual_table_row_add_text(row, made.text->c_str(), cls);
                continue;
            }
            const int width = made.width ? *made.width : c->kind == CFG_CELL_EXT ? 150 : c->width;
            // Reached with a null widget as well, when the condition failed or nothing was built,
            // so the following cells keep their columns.
            visual_table_row_add_cell(row, made.widget, cls, width, 0, made.span ? made.span : c->cell_span, 1);
        }
    }
}

// Adds a titled two-column box with a label and a control per row. An empty list adds nothing
// unless the style asks for the empty box.
void cfg_settings_box_add(navigator_page* page, web_form* form, visual_container* content, const char* title,
                          const std::vector<cfg_setting_row>& rows, const cfg_box_style& style) {
    if (rows.empty() && !style.empty_shown)
        return;
    visual_table* table = nullptr;
    visual_container* box = visual_titled_table_new(nullptr, form, nullptr, pbx_text(title), &table);
    if (!table)
        return;
    table->no_header = 1;
    const cfg_pool* pool = cfg_page_pool(page);
    for (const cfg_setting_row& r : rows) {
        vtable_row* row = visual_table_add_row(table, nullptr);
        const char* label = r.label ? pbx_text(r.label) : "";
        // Cells are added from left to right, so a plain label goes in before the control; a label
        // widget is added further down, also ahead of it.
        if (!style.label_widget)
            visual_table_row_add_text(row, label, style.label_class);
        if (r.text_instead) {
            visual_table_row_add_text(row, pbx_text(r.text_instead), nullptr);
            continue;
        }
        visual_object* w = r.cell.make
                               ? r.cell.make(cfg_row{}).widget
                               : cfg_cell_widget(page, form, r.cell, r.cell.index == CFG_ROW_INDEX ? 0 : r.cell.index);
        // Done before the control is wrapped with its trailing text, so that the control itself is
        // disabled and not the container.
        if (w && r.cell.enabled && !r.cell.enabled(pool, r.cell.index))
            visual_set_enabled(w, false);
        if (r.text_after) {
            visual_container* both = visual_container_new(form, nullptr, nullptr);
            visual_container_add(both, w);
            visual_container_add(both, visual_label_new(form, "staticelement", pbx_text(r.text_after), false));
            w = both;
        }
        if (style.label_widget)
            visual_table_row_add_cell(row, visual_label_new(form, style.label_widget, label, false), style.label_class,
                                      -1, 0, 1, 1);
        visual_table_row_add_cell(row, w, nullptr, -1, 0, 1, 1);
        if (r.warning) {
            vtable_row* warn = visual_table_add_row(table, nullptr);
            // Spans both columns, putting the warning on a line of its own under the setting.
            visual_table_row_add_cell(warn, visual_label_new(form, "error", pbx_text(r.warning), false), nullptr, -1, 0,
                                      2, 1);
        }
    }
    visual_container_add(content, box);
}

widget_binding cfg_pool_item_binding(item_model* model, cfg_pool* pool, int row, int column, int value_type) {
    widget_binding w = item_binding(model, row, column, value_type, nullptr);
    // The item binding is made without user data, and the pool is put into its record afterwards.
    // The test covers a binding that came back without a record.
    if (w.user)
        static_cast<item_editor_binding*>(w.user)->user = pool;
    return w;
}
