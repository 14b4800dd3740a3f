// The batch dial lists are model-view editors (an item model, an editor
// factory per column and its own rows, move and delete buttons) with their
// own layout: they stay built by hand, as does each list's extension row in
// its titled box (a box of its own style).
#include "server/cfgpages/system/cfg_batch_dial.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/cfgpages/cfg_page_body.h"
#include "server/cfgpages/cfg_page_frame.h"
#include "server/cfgpages/option_lists.h"
#include "server/cfgpages/telephony/cfg_keyed_list.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_texts.h"
#include "server/webui/button.h"
#include "server/webui/combo.h"
#include "server/webui/vtable.h"
#include "server/webui/web_form.h"

using namespace nv;

namespace {

// Runtime descriptor that class_info() returns; it names cfg_model's descriptor as the parent
// class.
const class_desc list_model_desc{"bd_list_model", sizeof(bd_list_model), &cfg_model::cfg_model_class()};

// Value of a record's service word for which create_editor offers attempts, call time and PIN;
// add_entry gives it to new entries.
constexpr int service_dial = 1;
// Bit in record byte 6 that marks an entry as taken. add_entry sets it and searches by it;
// remove_rows clears it by storing an all-zero record.
constexpr uint8_t in_use_bit = 0x80;

void slot_add(object* receiver, object*, void*) { static_cast<bd_list_model*>(receiver)->add_entry(); }
// The argument is the model index of the clicked row, and only its row is used; a click without an
// index is ignored.
void slot_up(object* receiver, object*, void* argument) {
    if (argument)
        static_cast<bd_list_model*>(receiver)->move_up(static_cast<const model_index*>(argument)->row);
}
void slot_down(object* receiver, object*, void* argument) {
    if (argument)
        static_cast<bd_list_model*>(receiver)->move_down(static_cast<const model_index*>(argument)->row);
}

std::unique_ptr<s_variant> text_value(const std::string& text) {
    return std::make_unique<s_variant>(s_variant::cstring(text));
}

// Reads a cell value as a number whether it arrives as text or as an integer; text without leading
// digits counts as 0.
int int_of(const s_variant& v) {
    if (const char* s = v.get_cstring())
        return std::atoi(s);
    return v.get_int32();
}

// The fixed part of a dial entry as stored in 86/2: word 0 service, word 2 attempts, word 4 call
// time in seconds, byte 6 the in-use flag, bytes 7 to 11 the PIN. Name and number are separate
// strings, 86/0 and 86/1.
struct bd_record {
    uint8_t b[BD_RECORD] = {};
    // Words are stored low byte first, independent of the host: 300 is 0x2C at the lower offset
    // and 0x01 after it, read back as 0x2C | 0x01 << 8.
    int word(int at) const { return b[at] | b[at + 1] << 8; }
    void set_word(int at, int v) {
        b[at] = static_cast<uint8_t>(v);
        b[at + 1] = static_cast<uint8_t>(v >> 8);
    }
};

bd_record record_of(const cfg_pool* pool, int entry) {
    // The record starts out zeroed, so a caller sees a free entry with no service where the pool
    // delivers no bytes.
    bd_record r;
    cfgp_get_bytes(pool, 86, 2, entry, r.b, sizeof r.b);
    return r;
}

// Stores the record at its full length; marks it only when it differs.
void record_store(cfg_pool* pool, int entry, const bd_record& r) {
    cfgp_ensure_len12(pool, 86, 2, entry);
    cfgp_set_bytes(pool, 86, 2, entry, r.b, sizeof r.b, 0);
}

std::string pin_text(const bd_record& r) {
    // A PIN may fill all five bytes and then has no terminator, so the length is bounded by
    // strnlen instead of relying on a zero byte.
    const char* p = reinterpret_cast<const char*>(r.b + 7);
    return pbx_text_to_latin1_str(std::string(p, strnlen(p, 5)));
}

}  // namespace

bd_list_model::bd_list_model(cfg_pool* p, int list) : cfg_model(nullptr, p), list_(list) {
    set_signals(list_signals());
    columns = BD_COLUMNS;
    max_rows = BD_ROWS;
}

const class_desc& bd_list_model::class_info() const { return list_model_desc; }

// Extends the item model's signals with the three slots the page's buttons use. They are connected
// by name, so these strings must match those given to object_connect and
// model_view_connect_mapped.
const signal_table& bd_list_model::list_signals() {
    static const signal_table table(item_model::model_signals(),
                                    {{"add_entry", 0, slot_add}, {"move_up", 0, slot_up}, {"move_down", 0, slot_down}});
    return table;
}

// Loads the list's two parallel arrays: slots[row] is the entry number shown in that row (0xFF for
// none), flags[row] holds bit 0 active and bit 1 force. The flags belong to the row's place in the
// list, not to the entry record.
void bd_list_model::read(uint8_t (&slots)[BD_ROWS], uint8_t (&flags)[BD_ROWS]) const {
    // Preset to empty before copying: a missing or short stored array leaves the remaining rows at
    // 0xFF, whereas zeros would wrongly name entry 0.
    std::memset(slots, 0xFF, sizeof slots);
    std::memset(flags, 0, sizeof flags);
    if (const cfg_data* e = cfgp_find(pool, list_, 85, 2))
        std::memcpy(slots, e->data(), std::min<size_t>(e->length, BD_ROWS));
    cfgp_get_bytes(pool, 85, 3, list_, flags, sizeof flags);
}

// Stores both arrays together, so that a row's entry and its flags stay in step after a shift or
// swap.
void bd_list_model::write(const uint8_t (&slots)[BD_ROWS], const uint8_t (&flags)[BD_ROWS]) {
    cfgp_set_bytes(pool, 85, 2, list_, slots, sizeof slots, 0);
    cfgp_set_bytes(pool, 85, 3, list_, flags, sizeof flags, 0);
}

// Counts filled slots. Using the result as a bound for row numbers relies on the filled slots
// standing at the front without gaps, which add_entry (first free slot) and remove_rows (closes
// up) maintain.
int bd_list_model::row_count() {
    uint8_t slots[BD_ROWS], flags[BD_ROWS];
    read(slots, flags);
    int n = 0;
    for (uint8_t s : slots)
        n += s != 0xFF;
    return n;
}

int bd_list_model::can_insert() { return row_count() < BD_ROWS; }

// Maps a table row to its entry number, or -1 for a row out of range, an empty slot or a number
// beyond the entries. Callers test for -1 before touching group 86.
int bd_list_model::entry_of(int row) {
    uint8_t slots[BD_ROWS], flags[BD_ROWS];
    read(slots, flags);
    if (row < 0 || row >= BD_ROWS || slots[row] == 0xFF || slots[row] >= BD_ENTRIES)
        return -1;
    return slots[row];
}

std::unique_ptr<s_variant> bd_list_model::header_data(int orientation, int section, int) {
    // Indexed by column number, so the order must follow the BD_COL_ constants.
    static const char* const keys[BD_COLUMNS] = {"text_active",
                                                 "cfg_bd_entry_force",
                                                 "cfg_name",
                                                 "cfg_bd_address_address",
                                                 "cfg_bd_entry_service",
                                                 "cfg_bd_entry_call_cnt",
                                                 "cfg_bd_entry_call_time",
                                                 "cfg_bd_entry_pin",
                                                 ""};
    if (orientation != HEADER_COLUMN || section < 0 || section >= BD_COLUMNS)
        return nullptr;
    return text_value(*keys[section] ? pbx_text(keys[section]) : "");
}

// Returns a cell's value: numbers for the check boxes and combos, text for the edits, and null for
// an empty row or a column without data such as the move buttons.
std::unique_ptr<s_variant> bd_list_model::data(const model_index& index, int) {
    const int entry = entry_of(index.row);
    if (entry < 0)
        return nullptr;
    uint8_t slots[BD_ROWS], flags[BD_ROWS];
    read(slots, flags);
    const bd_record r = record_of(pool, entry);
    std::string text;
    switch (index.column) {
    case BD_COL_ACTIVE: return std::make_unique<s_variant>(s_variant::int32(flags[index.row] & 1));
    case BD_COL_FORCE: return std::make_unique<s_variant>(s_variant::int32((flags[index.row] >> 1) & 1));
    case BD_COL_NAME:
    case BD_COL_NUMBER:
        cfgp_get_string(pool, 86, index.column == BD_COL_NAME ? 0 : 1, entry, text);
        return text_value(text);
    case BD_COL_SERVICE: return std::make_unique<s_variant>(s_variant::int32(r.word(0)));
    case BD_COL_ATTEMPTS: return std::make_unique<s_variant>(s_variant::int32(r.word(2)));
    case BD_COL_TIME: {
        // Zero means no call time set and is shown as a dash; set_data turns that dash back into
        // 0, because strtol finds no digits in it.
        if (r.word(4) == 0)
            return text_value("-");
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%i %s", r.word(4), pbx_text("text_s_short"));
        return text_value(buffer);
    }
    case BD_COL_PIN: return text_value(pin_text(r));
    default: return nullptr;
    }
}

// Writes one edited cell. Active, name and number live outside the record and return at once; the
// other columns change the local copy r, which is stored at the end only if it differs from the
// copy taken before.
void bd_list_model::set_data(const model_index& index, int, std::unique_ptr<s_variant> value) {
    const int entry = entry_of(index.row);
    if (entry < 0 || !value)
        return;
    uint8_t slots[BD_ROWS], flags[BD_ROWS];
    read(slots, flags);
    bd_record r = record_of(pool, entry);
    const bd_record before = r;
    switch (index.column) {
    case BD_COL_ACTIVE:
        flags[index.row] = static_cast<uint8_t>(int_of(*value) ? flags[index.row] | 1 : flags[index.row] & ~1);
        write(slots, flags);
        return;
    case BD_COL_FORCE: {
        // The old state must be taken before the flag is overwritten, as only the change from off
        // to on touches the attempts.
        const bool was = flags[index.row] & 2, on = int_of(*value) != 0;
        flags[index.row] = static_cast<uint8_t>(on ? flags[index.row] | 2 : flags[index.row] & ~2);
        write(slots, flags);
        // Switching force on sets the attempts to 10, so an entry with 3 goes to 10. Sending an
        // already set force again keeps attempts chosen since, and switching it off does not bring
        // the 3 back.
        if (on && !was)
            r.set_word(2, 10);
        break;
    }
    case BD_COL_NAME:
    case BD_COL_NUMBER: {
        const char* text = value->get_cstring();
        cfgp_set_string(pool, 86, index.column == BD_COL_NAME ? 0 : 1, entry, text ? text : "", 0);
        return;
    }
    case BD_COL_SERVICE: r.set_word(0, std::clamp(int_of(*value), 0, 2)); break;
    case BD_COL_ATTEMPTS: r.set_word(2, std::clamp(int_of(*value), 0, 10)); break;
    case BD_COL_TIME: {
        const char* text = value->get_cstring();
        // Parsing stops at the first non-digit, so the displayed form of a number followed by the
        // unit reads back as the same number.
        long n = text ? std::strtol(text, nullptr, 10) : 0;
        if (n < 0)
            n = 0;
        // The list's rule brings a call time into 5 to 120 seconds, and says so.
        if (n > 0 && n < 5)
            cfg_value_refused("text_value_raised", text, 5);
        else if (n > 120)
            cfg_value_refused("text_value_lowered", text, 120);
        // Zero stays zero and means none; 3 becomes 5, 200 becomes 120, 30 is kept. Negative input
        // was made 0 above and gives no message.
        r.set_word(4, n == 0 ? 0 : n < 5 ? 5 : n > 120 ? 120 : static_cast<int>(n));
        break;
    }
    case BD_COL_PIN: {
        const char* text = value->get_cstring();
        const std::string pin = latin1_to_pbx_text_str(std::string(text ? text : "").substr(0, 5));
        // Clears the whole field first, so that a shorter new PIN leaves no tail of the old one:
        // 12 over 9876 must not read as 1276.
        std::memset(r.b + 7, 0, 5);
        std::memcpy(r.b + 7, pin.data(), pin.size());
        break;
    }
    default: return;
    }
    if (std::memcmp(before.b, r.b, sizeof r.b) != 0)
        record_store(pool, entry, r);
}

// Deletes the row at first: frees its entry, then closes the gap in the list. A row outside the
// filled ones is ignored.
void bd_list_model::remove_rows(int first, int count) {
    if (count < 1 || first < 0 || first >= row_count())
        return;
    item_model_begin_remove_rows(this, first, first);
    uint8_t slots[BD_ROWS], flags[BD_ROWS];
    read(slots, flags);
    // The entry is cleared before the shift, while slots[first] still names it. The zero record
    // drops the in-use bit, so add_entry can hand the entry out again, and the emptied strings
    // keep the old name and number from turning up there.
    if (slots[first] < BD_ENTRIES) {
        record_store(pool, slots[first], bd_record{});
        cfgp_set_string(pool, 86, 0, slots[first], "", 0);
        cfgp_set_string(pool, 86, 1, slots[first], "", 0);
    }
    // Moves the later rows up by one: slots 4, 7, 2, 0xFF with row 1 removed become 4, 2, 0xFF.
    // Flags move along, and the last row is emptied after the loop.
    for (int k = first; k + 1 < BD_ROWS; ++k) {
        slots[k] = slots[k + 1];
        flags[k] = flags[k + 1];
    }
    slots[BD_ROWS - 1] = 0xFF;
    flags[BD_ROWS - 1] = 0;
    write(slots, flags);
    item_model_end_remove_rows(this);
}

// Appends a row backed by an unused entry and returns its row number, or -1 if the list has no
// free slot or no entry is free. Both searches finish before the views are told of an insertion,
// so a failure changes nothing.
int bd_list_model::add_entry() {
    uint8_t slots[BD_ROWS], flags[BD_ROWS];
    read(slots, flags);
    int slot = 0;
    while (slot < BD_ROWS && slots[slot] != 0xFF)
        ++slot;
    if (slot == BD_ROWS)
        return -1;
    int entry = 0;
    // Entries are one stock shared by the lists, so the in-use bit in the record decides, not this
    // list's slots.
    while (entry < BD_ENTRIES && (record_of(pool, entry).b[6] & in_use_bit))
        ++entry;
    if (entry == BD_ENTRIES)
        return -1;
    item_model_begin_insert_rows(this, slot, slot);
    bd_record r;
    r.set_word(0, service_dial);
    r.b[6] = in_use_bit;
    record_store(pool, entry, r);
    // Marks the new record as changed explicitly, since record_store does so only on a difference.
    cfgp_mark_changed(pool, 86, 2, entry);
    slots[slot] = static_cast<uint8_t>(entry);
    flags[slot] = 0;
    write(slots, flags);
    item_model_end_insert_rows(this);
    return slot;
}

// Exchanges two rows, flags included, so active and force follow their entry; the records stay
// where they are. Both rows must be in range, which move_up and move_down check. The reset makes
// the views reread the model.
void bd_list_model::swap_rows(int a, int b) {
    uint8_t slots[BD_ROWS], flags[BD_ROWS];
    read(slots, flags);
    std::swap(slots[a], slots[b]);
    std::swap(flags[a], flags[b]);
    write(slots, flags);
    item_model_reset(this);
}

void bd_list_model::move_up(int row) {
    if (row > 0 && row < row_count())
        swap_rows(row - 1, row);
}

// The last filled row cannot move down: swapping it with an empty slot would leave a gap in the
// list.
void bd_list_model::move_down(int row) {
    if (row >= 0 && row < row_count() - 1)
        swap_rows(row, row + 1);
}

// ---------------------------------------------------------------------------
// Page

namespace {

const cfg_keyed_list service_list{"cfg_bd_entry_service_val", 0, 2};

// "-" (0) and 1 to 10 call attempts.
int attempts_enum(visual_item* item, void*, void*) {
    auto label = [&](int v) {
        if (v == 0)
            visual_item_set_label(item, "-");
        else
            visual_item_format_label(item, "%i", v);
    };
    // A lookup asks for the label of a given value; values outside 0 to 10 are reported as not
    // found. Otherwise the call steps to the next item, whose counter is also its value.
    if (item->counter == ITEM_LOOKUP) {
        if (item->value < 0 || item->value > 10)
            return 0;
        label(item->value);
        return 1;
    }
    const int k = ++item->counter;
    if (k > 10)
        return 0;
    item->value = k;
    label(k);
    return 1;
}

// The keyed services, leaving out one without a text.
int service_enum(visual_item* item, void* data, void* binding) {
    for (;;) {
        const int r = cfg_keyed_enum(item, data, binding);
        if (!r || item->counter == ITEM_LOOKUP || item->label[0])
            return r;
        // The keyed list ends at 2, so an empty last item ends the enumeration instead of asking
        // for another.
        if (item->counter >= 2)
            return 0;
    }
}

widget_binding cell_binding(bd_list_model* m, const model_index& index, int value_type) {
    return cfg_pool_item_binding(m, m->pool, index.row, index.column, value_type);
}

// Builds the widget for each cell, bound to the model by row and column, so that edits arrive in
// set_data. A null result leaves the cell without an editor.
class bd_factory : public item_editor_factory {
  public:
    explicit bd_factory(mvct_table* view) : item_editor_factory(view), view_(view) {}
    visual_object* create_editor(web_form* form, const model_index& index) override {
        auto* m = static_cast<bd_list_model*>(index.model);
        const int entry = m->entry_of(index.row);
        // Attempts, call time and PIN get an editor only when the entry's service word is the dial
        // service.
        const bool dial = entry >= 0 && record_of(m->pool, entry).word(0) == service_dial;
        visual_object* w = nullptr;
        switch (index.column) {
        case BD_COL_ACTIVE:
        case BD_COL_FORCE: w = visual_checkbox_new(form, nullptr, cell_binding(m, index, VT_INT32), 1, 0); break;
        case BD_COL_NAME:
            w = cfg_kind_edit_new(form, "inputelement@width:8em", cell_binding(m, index, VT_TEXT), 24, 24,
                                  {.kind = CFG_V_TEXT, .chars = visual_charset_name()}, m->pool);
            break;
        case BD_COL_NUMBER:
            w = cfg_kind_edit_new(form, "inputelement@width:8em", cell_binding(m, index, VT_TEXT), 48, 48,
                                  {.kind = CFG_V_DIAL}, m->pool);
            break;
        case BD_COL_SERVICE: {
            visual_combo* c = visual_combo_new(form, "listelement", cell_binding(m, index, VT_INT32), service_enum,
                                               cfg_keyed_data(service_list));
            // Whether these three columns have an editor depends on the service, so a new
            // selection makes the view update them.
            for (int column : {BD_COL_ATTEMPTS, BD_COL_TIME, BD_COL_PIN})
                model_view_connect_mapped(index, column, c, "selected", view_, "update_editor");
            w = c;
            break;
        }
        case BD_COL_ATTEMPTS:
            if (dial)
                w = visual_combo_new(form, "listelement", cell_binding(m, index, VT_INT32), attempts_enum, nullptr);
            break;
        case BD_COL_TIME:
            if (dial) {
                // Seconds; the list's own rule brings 1 to 4 and above 120 into range.
                w = cfg_kind_edit_new(form, "inputelement", cell_binding(m, index, VT_TEXT), 6, 20,
                                      {.kind = CFG_V_DIGITS, .none = true}, m->pool);
            }
            break;
        case BD_COL_PIN:
            // A PIN is a secret: shown as a placeholder only.
            if (dial)
                w = cfg_kind_edit_new(form, "inputelement", cfg_secret_binding(cell_binding(m, index, VT_TEXT)), 4, 4,
                                      {.kind = CFG_V_TEXT, .chars = visual_charset_name()}, m->pool);
            break;
        // Returns directly because move_buttons has already set ajax on its buttons; the shared
        // step below is for single widgets.
        case BD_COL_MOVE: return move_buttons(form, m, index);
        default: break;
        }
        if (w)
            visual_set_ajax(w, true);
        return w;
    }

  private:
    // Up and down buttons for one row, left out in print. The first row gets no up button and the
    // last no down button, matching the limits in move_up and move_down. The clicked row reaches
    // the slot through the mapped index.
    visual_object* move_buttons(web_form* form, bd_list_model* m, const model_index& index) {
        if (form->print_mode)
            return nullptr;
        visual_container* box = visual_container_new(form, "@display:block;width:40px;white-space:nowrap", nullptr);
        const int rows = m->row_count();
        auto button = [&](const char* style, const char* image, const char* slot) {
            visual_button* b = visual_button_new(form, {.class_style = style, .image = image});
            visual_set_ajax(b, true);
            model_view_connect_mapped(index, index.column, b, "clicked", m, slot);
            visual_container_add(box, b);
        };
        if (index.row > 0)
            button("flatbtn@white-space:nowrap;display:block;height:20px;float:left", "images/arrow_u_sm.gif",
                   "move_up");
        if (index.row < rows - 1)
            button("flatbtn@white-space:nowrap;display:block;height:20px;float:right", "images/arrow_d_sm.gif",
                   "move_down");
        return box;
    }
    mvct_table* view_;
};

// Returns the list's model kept in the navigator, creating it on first use. The navigator data
// carries the deleter, so callers must not delete the model.
bd_list_model* list_model(navigator* nav, int list, cfg_pool* pool) {
    const std::string key = "bd_list_" + std::to_string(list);
    auto* m = static_cast<bd_list_model*>(navigator_get_data(nav, key.c_str()));
    if (!m) {
        m = new bd_list_model(pool, list);
        navigator_set_data(nav, key.c_str(), m, [](void* p) { delete static_cast<bd_list_model*>(p); });
    }
    // Set on every call, because a model kept from an earlier build may still point to a previous
    // pool.
    m->pool = pool;
    return m;
}

}  // namespace

// Builds one titled box per list: the extension row on top, the entry table below. Content is
// bound to the pool, and the models outlive the page build.
static int page_profi_batch_dial_body(navigator_page* page, web_form* form, visual_container* content) {
    cfg_pool* pool = cfg_page_pool(page);
    for (int list = 0; list < BD_LISTS; ++list) {
        char title[160];
        // The translated title is itself the format string and takes the list number, counted from
        // 1 for the user.
        std::snprintf(title, sizeof title, pbx_text("cfg_bd"), list + 1);
        visual_table* head = nullptr;
        visual_container* box = visual_titled_table_new(nullptr, form, "@text-align:left", title, &head);
        if (!head)
            continue;
        head->no_header = 1;
        vtable_row* row = visual_table_add_row(head, nullptr);
        visual_table_row_add_text(row, pbx_text("cfg_extension"), "optiontext");
        visual_table_row_add_cell(row,
                                  cfg_ext_select_add(pool, form, cfg_bind(pool, 85, 0, list, CFG_T_WORD), 0x8000,
                                                     EXT_SEL_NONE_0, nullptr, -100),
                                  nullptr, -1, 0, 1, 1);
        bd_list_model* m = list_model(page->nav, list, pool);
        mvct_table* view = mvct_table_new(form, ("bd_list_" + std::to_string(list)).c_str());
        view->factory = new bd_factory(view);
        // Service and PIN are hidden here although model and factory support them; new entries
        // carry the dial service from add_entry.
        mvct_table_hide_column(view, BD_COL_SERVICE);
        mvct_table_hide_column(view, BD_COL_PIN);
        mvct_table_set_delete_class(view, "flatbtn");
        if (form->print_mode) {
            // Print keeps just the header row option and gets no button for new rows.
            view->options = MVCT_HEADER_ROW;
        } else {
            visual_button* add = visual_button_new(
                form, {.class_style = "pushbtn@text-align:left", .kind = 1, .image = "/images/new_off.gif"});
            visual_set_ajax(add, true);
            object_connect(add, "clicked", m, "add_entry");
            mvct_table_set_new_row_button(view, add);
        }
        model_view_set_model(view, m);
        visual_container_add(box, view);
        visual_container_add(content, box);
    }
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}

// Constant-initialized, so the tree tables can point to it without depending on the order of
// static initialization. The body edits the lists' extensions, hence the extension map hook before
// applying.
constinit const cfg_page_hooks page_profi_batch_dial{.body = page_profi_batch_dial_body,
                                                     .before_apply = page_hook_rebuild_ext_map};
