// An event's name, user and object tables and the world clock's zones are
// declared. The events list stays built by hand: each record is a heading
// row (a button, or the open record's name) over a body that is either a
// line of read-only selections with texts between them or the open
// record's popup grid, not columns of one table.
#include "server/cfgpages/system/cfg_events.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "server/cfgpages/cfg_page_body.h"
#include "server/cfgpages/cfg_page_frame.h"
#include "server/cfgpages/option_lists.h"
#include "server/cfgpages/system/cfg_timers.h"
#include "server/cfgpages/telephony/cfg_records.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_texts.h"
#include "server/webui/button.h"
#include "server/webui/grid.h"
#include "server/webui/vtable.h"
#include "server/webui/web_form.h"

using namespace nv;

namespace {

// The edit field for the name takes 11 characters, one less than these 12 bytes, which run from
// byte 0 to byte 11 of the record.
constexpr size_t name_room = 12;
// Byte offsets in the record. The two actions take two bytes each, so 24 covers 24 and 25, and 26
// covers 26 and 27; the others are single bytes.
constexpr int at_user = 14, at_object = 15, at_on = 24, at_off = 26, at_active = 28;

// The record as the page edits it: a longer one whole (without the zero
// byte the setters add), one of 29 or 30 bytes widened, any other shorter
// one as zero bytes.
std::vector<uint8_t> event_bytes(const cfg_pool* pool, int e, size_t* length) {
    const cfg_data* d = pool ? cfgp_find(pool, e, EVENT_MODULE, 0) : nullptr;
    size_t n = d ? d->length : 0;
    // Drops one trailing zero byte from a record longer than 37 bytes, so 38 bytes ending in zero
    // count as 37, while 38 bytes ending in another value stay 38.
    if (n > EVENT_RECORD && d->data()[n - 1] == 0)
        --n;
    // The result has at least 37 bytes even for a missing pool or record, so callers can index the
    // fixed offsets without a length check.
    std::vector<uint8_t> bytes(std::max(n, EVENT_RECORD), 0);
    if (d && (n >= EVENT_RECORD || n == 29 || n == 30))
        std::memcpy(bytes.data(), d->data(), n);
    if (length)
        *length = bytes.size();
    return bytes;
}

// Low byte first: the bytes 0x34, 0x12 give 0x1234. The caller must pass an offset whose following
// byte also lies in the record.
int word_at(const std::vector<uint8_t>& d, int at) {
    return d[static_cast<size_t>(at)] | d[static_cast<size_t>(at) + 1] << 8;
}

}  // namespace

// Reads one field of record b->index, chosen by b->sub, out of a fresh copy from event_bytes. The
// numeric fields are written as an int, so out must have room for one; an unknown sub leaves out
// untouched.
void event_cell_get(cfg_binding_sub* b, void* out, size_t size) {
    if (!b || !out)
        return;
    const std::vector<uint8_t> d = event_bytes(b->pool, b->index, nullptr);
    switch (b->sub) {
    case 0: cfg_record_text_get(d.data(), name_room, out, size); break;
    case 1: *static_cast<int*>(out) = d[at_user]; break;
    case 3: *static_cast<int*>(out) = d[at_object]; break;
    case 4: timer_targets_get(d.data(), 23, 36, out, size); break;
    case 5: *static_cast<int*>(out) = word_at(d, at_on); break;
    case 6: *static_cast<int*>(out) = word_at(d, at_off); break;
    case 8: *static_cast<int*>(out) = d[at_active]; break;
    default: break;
    }
}

// Changes one field and keeps the rest: the normalised record is laid down first, then the bytes
// of the field named by b->sub are overwritten. A null value is accepted for subs 20 and 21 alone,
// because they clear bytes and read no value.
int event_cell_set(cfg_binding_sub* b, const void* value, size_t size) {
    if (!b || !b->pool || (!value && b->sub != 20 && b->sub != 21))
        return 0;
    size_t length = 0;
    const std::vector<uint8_t> base = event_bytes(b->pool, b->index, &length);
    // A function rather than a variable, so that value is read as an int just in the cases that
    // hold one; for the name it points to text, and for 20 and 21 it may be null.
    auto v = [&] { return *static_cast<const int*>(value); };
    return cfg_record_edit(b->pool, EVENT_MODULE, 0, b->index, length, [&](uint8_t* d) {
        // Starting from the normalised copy means that a record of 29 or 30 bytes is written back
        // widened to 37, with zeros in the added bytes.
        std::memcpy(d, base.data(), length);
        switch (b->sub) {
        case 0: cfg_record_text_set(d, name_room, static_cast<const char*>(value)); break;
        case 1: d[at_user] = static_cast<uint8_t>(v()); break;
        case 3: d[at_object] = static_cast<uint8_t>(v()); break;
        case 4: timer_targets_set(d, 23, 36, value, size); break;
        case 5:
        // Splits the action code as word_at joins it: 0x1234 is stored as 0x34 at the lower offset
        // and 0x12 after it.
        case 6: {
            const int at = b->sub == 5 ? at_on : at_off;
            d[at] = static_cast<uint8_t>(v());
            d[at + 1] = static_cast<uint8_t>(v() >> 8);
            break;
        }
        case 8: d[at_active] = static_cast<uint8_t>(v()); break;
        case 20:
            d[0] = 0;
            d[at_object] = 0;
            // Clears the first eight target bytes, 16 to 23; bytes 29 to 36 are left as they are.
            std::memset(d + 16, 0, 8);
            break;
        case 21:
            d[at_object] = 0;
            // Four bytes from offset 24 take in both two-byte actions, 24 to 27.
            std::memset(d + at_on, 0, 4);
            break;
        default: break;
        }
    });
}

// ---------------------------------------------------------------------------
// The events page

namespace {

// The navigator variable that carries the open record's number from a click to the next build of
// the page; -1 stands for no open record.
constexpr const char* selection = "event_nr_active";

// Undoes user_of. The cast to int16_t restores the sign, so 0xffff comes back as -1 and 5 as 5;
// record numbers must therefore stay below 32768.
int value_of(void* user) { return static_cast<int16_t>(reinterpret_cast<uintptr_t>(user) & 0xffff); }
void* user_of(int v) { return reinterpret_cast<void*>(static_cast<uintptr_t>(v & 0xffff)); }

// Builds a cell bound to the get and set functions above. The sub number has to be one that both
// of them handle.
cfg_cell event_cell(int sub, cfg_cell_kind kind) {
    cfg_cell c;
    c.kind = kind;
    c.module = EVENT_MODULE;
    c.set = event_cell_set;
    c.get = event_cell_get;
    c.sub = sub;
    return c;
}

// The cells of one record. The member initialisers set kind and sub, then the constructor adds
// lists and limits. A new set is built for each record shown, because the target and action lists
// depend on that record's object.
struct event_cells {
    cfg_cell name = event_cell(0, CFG_CELL_EDIT);
    cfg_cell user = event_cell(1, CFG_CELL_SELECT);
    cfg_cell active = event_cell(8, CFG_CELL_CHECK);
    cfg_cell object = event_cell(3, CFG_CELL_SELECT);
    cfg_cell targets = event_cell(4, CFG_CELL_MULTI);
    cfg_cell on = event_cell(5, CFG_CELL_SELECT);
    cfg_cell off = event_cell(6, CFG_CELL_SELECT);
    // The object code is the one stored in the record, so the choices offered follow the stored
    // object, not a selection that has yet to be saved.
    explicit event_cells(int object_code) {
        name.size = 11;
        name.max_length = 11;
        name.name_chars = true;
        user.list = ext_select_enum;
        object.list = timer_object_list;
        targets.multi = timer_target_list;
        targets.list_data = timer_list_data(object_code);
        // 128 items match the 16 target bytes of the record at one bit per item.
        targets.items = 128;
        on.list = timer_action_list;
        on.list_data = timer_list_data(object_code);
        off.list = timer_action_list;
        off.list_data = on.list_data;
    }
};

// Passes a null widget through, so it can wrap a widget call directly.
visual_object* read_only(visual_object* w) {
    if (w)
        visual_set_enabled(w, false);
    return w;
}

void add_cell(vtable_row* row, visual_object* w) { visual_table_row_add_cell(row, w, nullptr, -1, 0, 1, 1); }

// Whether the event has an object chosen.
int object_chosen(const cfg_pool* pool, int e) { return event_bytes(pool, e, nullptr)[at_object] != 0 ? 1 : 0; }

// A cell with its column's header.
cfg_cell headed(const char* header, cfg_cell cell) {
    // The cell comes in by value, so the header is set on a copy and the caller's cell stays
    // without one.
    cell.header = header;
    return cell;
}

}  // namespace

// Serves three buttons: a record's name passes its own number, Close passes -1, and the add button
// passes the first unused record. It writes no record, so an added event counts as unused until an
// object is chosen for it.
void event_select(navigator* nav, void* user) { navigator_set_var(nav, selection, std::to_string(value_of(user))); }

// Removing an event means setting its object to 0, the mark of an unused record; the other bytes
// stay. The number is checked against the record count before the write, and the selection is
// reset in either case so that the list is shown again.
void event_remove(navigator* nav, void* user) {
    cfg_pool* pool = cfg_nav_pool(nav);
    const int e = value_of(user);
    if (pool && e >= 0 && e < pbx_count(pool, "#events")) {
        // Sub 3 is the object byte; going through event_cell_set applies the same length handling
        // as an edit on the page.
        const int none = 0;
        cfg_binding_set_through(pool, EVENT_MODULE, 0, e, 3, 0, 0, &none, BIND_SIZE_VALUE, event_cell_set);
    }
    navigator_set_var(nav, selection, "-1");
}

int page_profi_event_available(navigator_page* page) { return pbx_feature(cfg_page_pool(page), "dect") ? 1 : 0; }

// Builds one of two views. With active at -1 it lists the used records as buttons over a read-only
// line; otherwise it shows the active record alone, with its editing popup.
static int page_profi_event_body(navigator_page* page, web_form* form, visual_container* content) {
    navigator* nav = page->nav;
    cfg_pool* pool = cfg_page_pool(page);
    const bool print = form->print_mode != 0;
    visual_container_add(content, visual_line_breaks_new(form, 2));
    int active = -1;
    if (nav->variables.count() != 0) {
        const std::string v = navigator_var(nav, selection);
        active = v.empty() ? 0 : std::atoi(v.c_str());
    }
    // The DECT user list: extensions of kind 8, no further entries.
    static ext_select_filter dect_filter{EXT_SELECT_FILTER_MARKER, 8, 0, nullptr};
    // The filter is static because the cells carry its address in list_data, which must stay valid
    // after this function returns.
    void* dect_users = &dect_filter;
    visual_table* table = visual_table_new(form, nullptr, "profi_event", 0);
    table->no_header = 1;
    // Becomes the lowest unused record, which the add button opens; it stays -1 when every record
    // is in use.
    int candidate = -1;
    for (int e = 0, n = pbx_count(pool, "#events"); e < n; ++e) {
        const std::vector<uint8_t> d = event_bytes(pool, e, nullptr);
        const bool used = d[at_object] != 0;
        if (!used && e != active && candidate < 0)
            candidate = e;
        // With active at -1 this passes the used records. With active at 3 it passes record 3
        // alone, used or not, which is how a newly added, still empty record gets its popup.
        if (!(used || e == active) || !(active == -1 || e == active))
            continue;
        std::string name = cfg_record_text(d.data(), name_room);
        // Without a substitute text an unnamed event would have a button with nothing to click on.
        if (name.empty())
            name = pbx_text("text_noname");
        vtable_row* head = visual_table_add_row(table, nullptr);
        if (e == active) {
            visual_table_row_add_text(head, name.c_str(), "currentpage");
        } else {
            // The record number makes the field name unique among the buttons of the list.
            const std::string field = "edit_nr_" + std::to_string(e);
            add_cell(head, visual_button_new(form, {.class_style = "toolbtn@width:100%;text-align:left;",
                                                    .kind = 1,
                                                    .text = name.c_str(),
                                                    .image = print ? nullptr : "/images/edit_sm_off.gif",
                                                    .name = field.c_str(),
                                                    .click = event_select,
                                                    .user = user_of(e)}));
        }
        // Uses the object byte from the copy read at the top of this pass, so lists and row
        // describe the same state of the record.
        event_cells cells(d[at_object]);
        cells.user.list_data = dect_users;
        vtable_row* row = visual_table_add_row(table, nullptr);
        if (e != active) {
            // One line of read-only selections.
            visual_container* line = visual_container_new(form, nullptr, nullptr);
            // Adds the fixed text between selections; the finished line reads as user: object
            // [on/off].
            auto text = [&](const char* t) { visual_container_add(line, visual_label_new(form, nullptr, t, false)); };
            visual_container_add(line, read_only(cfg_cell_widget(page, form, cells.user, e)));
            text(": ");
            visual_container_add(line, read_only(cfg_cell_widget(page, form, cells.object, e)));
            text(" [");
            visual_container_add(line, read_only(cfg_cell_widget(page, form, cells.on, e)));
            text("/");
            visual_container_add(line, read_only(cfg_cell_widget(page, form, cells.off, e)));
            text("]");
            add_cell(row, line);
            continue;
        }
        // The popup grid takes up to three rows: the identity table, the function table and,
        // outside print, the Close button.
        visual_grid* popup = visual_grid_new(form, "popup", -1, nullptr);
        // The record's name, user and switch; its object, targets and
        // actions (targets and actions mean something only once an object
        // is chosen), and its remove button outside print.
        const cfg_table_decl who_decl{.name = nullptr,
                                      .repeat = {},
                                      .cells = {headed("text_name", cells.name), headed("text_dect_user", cells.user),
                                                headed("text_active", cells.active)},
                                      .rows = std::vector<cfg_row>{{.index = e}},
                                      .width = -1};
        visual_object* who = cfg_table_add(page, form, who_decl);
        visual_grid_add_cell(popup, visual_grid_add_row(popup), -1, -1, 1, 1, 0, who, nullptr);
        cfg_cell on = headed("cfg_event_action_on", cells.on), off = headed("cfg_event_action_off", cells.off);
        // Both action cells get object_chosen as their condition, so they can be edited once the
        // record has an object stored.
        on.enabled = object_chosen;
        off.enabled = object_chosen;
        const cfg_table_decl what_decl{
            .name = nullptr,
            .repeat = {},
            .cells = {{.header = "cfg_event_object",
                       .make = [&](const cfg_row&) -> cfg_made {
                           visual_object* object = cfg_cell_widget(page, form, cells.object, e);
                           // Sorting is applied to the editable selection here; the read-only one
                           // in the list is left unsorted.
                           if (object)
                               visual_combo_set_sorted(object);
                           return object;
                       }},
                      {.header = "cfg_event_number",
                       .make = [&](const cfg_row&) -> cfg_made {
                           visual_object* targets = cfg_cell_widget(page, form, cells.targets, e);
                           if (targets)
                               visual_multiselect_set_popup(targets);
                           // The same condition that the action cells get through their enabled
                           // member, tested by hand because this cell is made by its own function.
                           if (targets && !object_chosen(pool, e))
                               visual_set_enabled(targets, false);
                           return targets;
                       }},
                      on,
                      off,
                      {.header = "",
                       .ends_row = [print](const cfg_row&) { return print; },
                       .make = [&](const cfg_row&) -> cfg_made {
                           const std::string field = "del_nr_" + std::to_string(e);
                           visual_button* remove = visual_button_new(form, {.class_style = "flatbtn",
                                                                            .kind = 1,
                                                                            .text = "",
                                                                            .image = "/images/delete_sm_off.gif",
                                                                            .name = field.c_str(),
                                                                            .click = event_remove,
                                                                            .user = user_of(e)});
                           // The button has an image and an empty text, so the tooltip is what
                           // tells the user its purpose.
                           visual_button_set_tooltip(remove, pbx_text("text_remove_cross"));
                           return remove;
                       }}},
            .rows = std::vector<cfg_row>{{.index = e}},
            .width = -1};
        visual_object* what = cfg_table_add(page, form, what_decl);
        visual_grid_add_cell(popup, visual_grid_add_row(popup), -1, -1, 1, 1, 0, what, nullptr);
        if (!print) {
            const std::string close = "close_nr_" + std::to_string(e);
            // Close reuses event_select with -1, which user_of packs as 0xffff and value_of turns
            // back into -1.
            visual_grid_add_cell(popup, visual_grid_add_row(popup), -1, -1, 1, 1, 0,
                                 visual_button_new(form, {.class_style = "pushbtn",
                                                          .kind = 1,
                                                          .text = pbx_text("text_close"),
                                                          .name = close.c_str(),
                                                          .click = event_select,
                                                          .user = user_of(-1)}),
                                 nullptr);
        }
        visual_table_row_add_cell(row, popup, "popup", -1, 0, 1, 1);
    }
    visual_container_add(content, table);
    // The add button belongs to the list view and needs an unused record. If records 0 and 1 are
    // used and 2 is not, it opens record 2.
    if (active == -1 && candidate >= 0 && !print) {
        visual_container_add(content, visual_line_breaks_new(form, 1));
        visual_container_add(content, visual_button_new(form, {.class_style = "pushbtn",
                                                               .kind = 1,
                                                               .text = pbx_text("text_add_event_entry"),
                                                               .image = "/images/new_off.gif",
                                                               .name = "add_group",
                                                               .click = event_select,
                                                               .user = user_of(candidate)}));
    }
    form_add_widget(form, visual_hidden_submit_new(form));
    if (active >= 0) {
        // Puts the cursor in the name field of the open record. The name is made of module 46,
        // element 0, the record number and sub 0, and has to follow the names given to the cells;
        // the lookup skips the script when there is no such field.
        const std::string focus = "cfg_46_0_" + std::to_string(active) + "_0";
        if (form_find_widget(form, focus.c_str()))
            form_add_widget(form, visual_focus_script_new(form, focus.c_str()));
    }
    return 1;
}

// ---------------------------------------------------------------------------
// World clock

int wtc_zone_list(visual_item* item, void*, void*) {
    // Works in two ways: a lookup checks a given value and labels it, and otherwise each call
    // delivers the next zone until 0 ends the list. The label splits quarter hours: 550 gives x =
    // 22, shown as +5:30, and -350 gives -14, shown as -3:30.
    auto label = [&](int value) {
        const int x = value / 25;
        // The sign is printed separately because the hour part alone can lose it: -25 gives x =
        // -1, whose hour is 0, and must read -0:15.
        const char sign = x < 0 ? '-' : x > 0 ? '+' : ' ';
        visual_item_format_label(item, "%c%i:%02i", sign, std::abs(x) / 4, std::abs(x % 4) * 15);
    };
    if (item->counter == ITEM_LOOKUP) {
        // The range is the one the list below produces, so a stored value that is not a multiple
        // of 25 or lies outside it gets no label.
        if (item->value % 25 != 0 || item->value < -1200 || item->value > 1275)
            return 0;
        label(item->value);
        return 1;
    }
    const int n = ++item->counter;
    if (n >= 100)
        return 0;
    // Position 0 gives 25 * -48 = -1200, position 48 gives 0, and position 99 gives 1275.
    item->value = 25 * (n - 48);
    label(item->value);
    return 1;
}

static int page_profi_world_clock_body(navigator_page* page, web_form* form, visual_container* content) {
    cfg_cell offset{.kind = CFG_CELL_SELECT, .module = 66, .element = 1, .type = CFG_T_SWORD, .list = wtc_zone_list};
    cfg_cell city{.kind = CFG_CELL_EDIT, .module = 66, .element = 0, .type = CFG_T_TEXT};
    city.size = 15;
    city.max_length = 15;
    city.name_chars = true;
    // Copying keeps the kind, type and zone list; the next lines merely point the cell to where
    // the local offset is stored.
    cfg_cell local = offset;
    local.module = 0;
    local.element = 21;
    local.index = 0;
    // The local zone's row (its offset only), then the four zones' rows.
    constexpr uint32_t local_row = 1;
    std::vector<cfg_row> rows{{.index = 0, .flags = local_row, .label = pbx_text("cfg_wtc_zone_local")}};
    for (int z = 0; z < 4; ++z) {
        char label[128];
        // The text must hold exactly one integer conversion, which receives the zone number
        // counted from 1; the result is cut to 127 characters.
        std::snprintf(label, sizeof label, pbx_text("cfg_wtc_zone_nr"), z + 1);
        rows.push_back({.index = z, .label = label});
    }
    const cfg_table_decl zones{
        .name = "profi_lcr",
        .repeat = {},
        .cells = {{.header = "", .make = [](const cfg_row& r) { return cfg_made::text_cell(r.label, "optiontext"); }},
                  {.header = "cfg_wtc_city",
                   .make = [&](const cfg_row& r) -> cfg_made {
                       // The flag tells the local row from the first zone, since both have index
                       // 0. The local zone has no city, so its cell stays empty.
                       return r.flags == local_row ? cfg_made::text_cell("")
                                                   : cfg_cell_widget(page, form, city, r.index);
                   }},
                  {.header = "cfg_wtc_diff",
                   .make = [&](const cfg_row& r) -> cfg_made {
                       return cfg_cell_widget(page, form, r.flags == local_row ? local : offset, r.index);
                   }}},
        .rows = std::move(rows),
        .width = -1};
    visual_object* table = cfg_table_add(page, form, zones);
    visual_container_add(content, table);
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}

// The extern declarations in the header give these constants external linkage; without them a
// const object would be visible in this source alone.
constinit const cfg_page_hooks page_profi_event{.body = page_profi_event_body, .available = page_profi_event_available};
constinit const cfg_page_hooks page_profi_world_clock{.body = page_profi_world_clock_body};
