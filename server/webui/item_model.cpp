/*
 * Puts tabular data on a web page: an abstract model of rows and columns, bindings that copy cell
 * values to and from widget variables, and a table view that builds an editor widget per cell. A
 * model wraps row changes in begin and end calls; the outermost end call counts a generation and
 * signals, and a connected view rebuilds its grid. Edits run the other way, from a widget through
 * the binding's store function into set_data. Delete buttons are stamped with the generation, row
 * count and row text of their build, and a click must match its stamp.
 */
#include "server/webui/item_model.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/sfl/sfl_console.h"
#include "server/webui/button.h"
#include "server/webui/combo.h"
#include "server/webui/grid.h"
#include "server/webui/navigator.h"
#include "server/webui/web_form.h"

namespace nv {

namespace {

// Positions in the item model's signal table.
enum {
  // Numbering starts at 1 because the base object's "destroyed" holds position 0. The order must
  // match the list in model_signals, since emit is given these numbers and not the names.
  IM_ABOUT_TO_INSERT = 1,
  IM_ABOUT_TO_REMOVE = 2,
  IM_ROWS_INSERTED = 3,
  IM_ROWS_REMOVED = 4,
  IM_DATA_CHANGED = 5,
  IM_MODEL_RESET = 6,
  IM_MODEL_MODIFIED = 7,
};
// Virtual slot numbers of the model view (1 is visual_object's update).
enum { MV_SLOT_RESET = 2, MV_SLOT_UPDATE_EDITOR = 3 };

word as_word(void* p) { return reinterpret_cast<word>(p); }

// The current row count is the index just past the last row, so with 3 rows the new one is
// inserted at 3.
void slot_append_row(object* receiver, object*, void*) {
  auto* m = static_cast<item_model*>(receiver);
  m->insert_rows(m->row_count(), 1);
}

// The argument is not a real pointer: it carries the row number itself, put there by the cast in
// mvct_table::update.
void slot_remove_row(object* receiver, object*, void* argument) {
  static_cast<item_model*>(receiver)->remove_rows(static_cast<int>(reinterpret_cast<std::intptr_t>(argument)), 1);
}

// The page number travels inside the pointer value. A receiver that is no mvct_table is ignored.
void slot_goto_page(object* receiver, object*, void* argument) {
  if (auto* t = dynamic_cast<mvct_table*>(receiver))
    t->goto_page(static_cast<int>(reinterpret_cast<std::intptr_t>(argument)));
}

// The generation is counted before the signals go out: a view that builds
// its delete buttons on them stamps them with the new state.
void modified(item_model* m) { m->emit(IM_MODEL_MODIFIED, nullptr); }

const class_desc model_desc{"item_model", sizeof(item_model), &object::object_class()};
const class_desc factory_desc{"item_editor_factory", sizeof(item_editor_factory), &object::object_class()};
const class_desc view_desc{"model_view", sizeof(model_view), &visual_object::visual_class()};
const class_desc table_desc{"mvct_table", sizeof(mvct_table), &view_desc};

}  // namespace

void model_index_init(model_index* index, item_model* model, int row, int column) {
  if (!index) return;
  index->model = model;
  index->row = row;
  index->column = column;
}

model_index* model_index_new(item_model* model, int row, int column) {
  auto* index = static_cast<model_index*>(std::malloc(sizeof(model_index)));
  if (index) model_index_init(index, model, row, column);
  return index;
}

// ---------------------------------------------------------------------------
// Item model

item_model::item_model(object* parent) : object(parent) { set_signals(model_signals()); }

const class_desc& item_model::model_class() { return model_desc; }
const class_desc& item_model::class_info() const { return model_desc; }

// The table extends the base object's, so the new entries follow "destroyed". The static is built
// on the first call and then shared by the models.
const signal_table& item_model::model_signals() {
  static const signal_table table(object::object_signals(), {{"about_to_insert_rows", 0, nullptr},
                                                             {"about_to_remove_rows", 0, nullptr},
                                                             {"rows_inserted", 0, nullptr},
                                                             {"rows_removed", 0, nullptr},
                                                             {"data_changed", 0, nullptr},
                                                             {"model_reset", 0, nullptr},
                                                             {"model_modified", 0, nullptr},
                                                             {"append_row", 0, slot_append_row},
                                                             {"remove_row", 0, slot_remove_row}});
  return table;
}

std::unique_ptr<s_variant> item_model::header_data(int, int, int) { return nullptr; }
std::unique_ptr<s_variant> item_model::data(const model_index&, int) { return nullptr; }
void item_model::set_data(const model_index&, int, std::unique_ptr<s_variant>) {}
void item_model::remove_rows(int, int) {}
void item_model::insert_rows(int, int) {}
int item_model::row_count() { return 0; }
int item_model::column_count() { return 0; }
void item_model::index(model_index*, int, int) {}
// A max_rows of -1 means no upper limit. With max_rows 8, a count of 7 still allows an insertion
// and a count of 8 does not.
int item_model::can_insert() { return max_rows != -1 && row_count() >= max_rows ? 0 : 1; }
// The base ignores which row is asked about and looks at the count alone: with min_rows 1, two
// rows allow a removal and one row does not. A derived model can protect single rows by overriding
// this.
int item_model::can_remove(int) { return min_rows != -1 && row_count() <= min_rows ? 0 : 1; }

// The range is stored before the signal, because receivers get its address. Only the outermost
// begin announces the change; a nested one replaces the range and raises the counter. Each begin
// needs its matching end, or the closing signals never go out.
int item_model_begin_insert_rows(item_model* m, int first, int last) {
  m->pending_insert = {first, last};
  if (m->nesting == 0) m->emit(IM_ABOUT_TO_INSERT, &m->pending_insert);
  return ++m->nesting;
}

// Only the call that brings the counter back to 0 reports. The range is cleared last because
// receivers of "rows_inserted" read it through the pointer. As the counter is shared with
// removals, an insertion nested in a removal ends silently and the outer end reports the removal.
void item_model_end_insert_rows(item_model* m) {
  if (--m->nesting != 0) return;
  ++m->generation;
  m->emit(IM_ROWS_INSERTED, &m->pending_insert);
  modified(m);
  m->pending_insert = {};
}

int item_model_begin_remove_rows(item_model* m, int first, int last) {
  m->pending_remove = {first, last};
  if (m->nesting == 0) m->emit(IM_ABOUT_TO_REMOVE, &m->pending_remove);
  return ++m->nesting;
}

// Mirrors item_model_end_insert_rows with the removal range. Views update on "rows_removed", so
// the rows must already be gone from the model when this is called.
void item_model_end_remove_rows(item_model* m) {
  if (--m->nesting != 0) return;
  ++m->generation;
  m->emit(IM_ROWS_REMOVED, &m->pending_remove);
  modified(m);
  m->pending_remove = {};
}

// Does not look at the nesting counter, so the signals go out at once even between a begin and an
// end. A connected view runs its reset here, while insertions and removals only run its update.
void item_model_reset(item_model* m) {
  ++m->generation;
  m->emit(IM_MODEL_RESET, nullptr);
  modified(m);
}

// ---------------------------------------------------------------------------
// Editor binding

item_editor_binding* item_editor_binding_new(item_model* model, int row, int column, int value_type,
                                             const value_pair* table, void* user) {
  // malloc runs no constructor, so the default values in the struct do not apply and each field is
  // assigned by hand below. A field added to the struct must be assigned here too.
  auto* b = static_cast<item_editor_binding*>(std::malloc(sizeof(item_editor_binding)));
  if (!b) return nullptr;
  b->user = user;
  model_index_init(&b->index, model, row, column);
  b->value_type = value_type;
  b->table = table;
  return b;
}

void item_binding_free(void* binding) { std::free(binding); }

namespace {

// Compares exactly, including case, and returns the value of the first match. -1 stands for a
// missing table, a null text or no match, so a table that uses -1 as a value cannot be told from a
// miss.
int table_value(const value_pair* table, const char* text) {
  if (!table || !text) return -1;
  for (const value_pair* p = table; p->text; ++p)
    if (std::strcmp(p->text, text) == 0) return p->value;
  return -1;
}

// The reverse of table_value: the first pair with the value wins, and an unknown value gives an
// empty string, never null.
const char* table_text(const value_pair* table, int value) {
  if (!table) return "";
  for (const value_pair* p = table; p->text; ++p)
    if (p->value == value) return p->text;
  return "";
}

// Tries the plain C string first, then the safe string, and formats other types with to_text. Null
// becomes an empty string, so row_content can run over cells without data.
std::string text_of(const s_variant* v) {
  if (!v) return std::string();
  if (const char* s = v->get_cstring()) return s;
  if (const safe_string* s = v->get_safe_string()) return s->str();
  return v->to_text();
}

}  // namespace

// The type behind destination depends on value_type: an int for the numeric, switch and named
// codes, a bound_text for the two text codes, and raw bytes for VT_SAFE_BUF. A wrong code would
// write through the wrong type. A null model value loads as 0 or empty, except that VT_NAMED gives
// -1. Only VT_SAFE_BUF uses size.
void item_binding_load(void* binding, void* destination, int size) {
  auto* b = static_cast<item_editor_binding*>(binding);
  if (!b || !b->index.model || !destination) return;
  std::unique_ptr<s_variant> v = b->index.model->data(b->index, ROLE_EDIT);
  int* number = static_cast<int*>(destination);
  switch (b->value_type) {
    case VT_INT32: *number = v ? v->get_int32() : 0; break;
    case VT_UINT32: *number = v ? static_cast<int>(v->get_uint32()) : 0; break;
    case VT_INT16: *number = v ? v->get_int16() : 0; break;
    case VT_UINT16: *number = v ? (v->get_uint16() & 0xffff) : 0; break;
    case VT_BYTE: *number = v ? v->get_byte() : 0; break;
    // Only a missing text or exactly "OFF" loads as 0; other text, "off" included, loads as 1.
    // VT_YES_NO treats "NO" the same way.
    case VT_ON_OFF: *number = !v || !v->get_cstring() || std::strcmp(v->get_cstring(), "OFF") == 0 ? 0 : 1; break;
    case VT_YES_NO: *number = !v || !v->get_cstring() || std::strcmp(v->get_cstring(), "NO") == 0 ? 0 : 1; break;
    case VT_DECIMAL_TEXT: *number = v ? v->get_int32() : 0; break;
    case VT_TEXT: *static_cast<bound_text*>(destination) = text_of(v.get()); break;
    // Unlike VT_TEXT, this takes only a safe string and does not fall back to other forms of text.
    case VT_SAFE_STRING: {
      const safe_string* s = v ? v->get_safe_string() : nullptr;
      *static_cast<bound_text*>(destination) = s ? s->str() : std::string();
      break;
    }
    case VT_SAFE_BUF: {
      // The destination is zeroed first, so no old bytes stay behind a shorter value: 3 used bytes
      // in an 8-byte destination leave 5 zeros. A longer value is cut at size.
      auto* out = static_cast<unsigned char*>(destination);
      std::memset(out, 0, static_cast<std::size_t>(size > 0 ? size : 0));
      const safe_buf* buf = v ? v->get_safe_buf() : nullptr;
      if (buf && size > 0) std::memcpy(out, buf->data(), std::min(buf->used(), static_cast<std::size_t>(size)));
      break;
    }
    case VT_NAMED: *number = table_value(b->table, v ? v->get_cstring() : nullptr); break;
    default: break;
  }
}

// Builds a new value of the binding's type and hands it to the model in one call at the end. An
// unknown code, a null value or a negative buffer size returns before set_data, which leaves the
// model as it was.
void item_binding_store(void* binding, const void* value, int size) {
  auto* b = static_cast<item_editor_binding*>(binding);
  if (!b || !b->index.model || !value) return;
  // Only the codes 0 to 7 and VT_NAMED point at an int. For the text and buffer codes value points
  // at characters or bytes, which may be shorter than an int, so it must not be read as one.
  const int number =
      b->value_type <= VT_DECIMAL_TEXT || b->value_type == VT_NAMED ? *static_cast<const int*>(value) : 0;
  std::unique_ptr<s_variant> v;
  switch (b->value_type) {
    case VT_INT32: v = std::make_unique<s_variant>(s_variant::int32(number)); break;
    case VT_UINT32: v = std::make_unique<s_variant>(s_variant::uint32(static_cast<std::uint32_t>(number))); break;
    // Narrower types keep only the low bits and report no overflow: 40000 becomes -25536 here,
    // 65537 becomes 1 as VT_UINT16, and 300 becomes 44 as VT_BYTE.
    case VT_INT16: v = std::make_unique<s_variant>(s_variant::int16(static_cast<std::int16_t>(number & 0xffff))); break;
    case VT_UINT16:
      v = std::make_unique<s_variant>(s_variant::uint16(static_cast<std::uint16_t>(number & 0xffff)));
      break;
    case VT_BYTE: v = std::make_unique<s_variant>(s_variant::byte(static_cast<std::uint8_t>(number & 0xff))); break;
    case VT_ON_OFF: v = std::make_unique<s_variant>(s_variant::cstring(number ? "ON" : "OFF")); break;
    case VT_YES_NO: v = std::make_unique<s_variant>(s_variant::cstring(number ? "YES" : "NO")); break;
    case VT_DECIMAL_TEXT: {
      char text[64];
      std::snprintf(text, sizeof text, "%i", number);
      v = std::make_unique<s_variant>(s_variant::cstring(text));
      break;
    }
    case VT_TEXT: v = std::make_unique<s_variant>(s_variant::cstring(static_cast<const char*>(value))); break;
    case VT_SAFE_STRING:
      v = s_variant_new(&safe_string_type, as_word(new safe_string(static_cast<const char*>(value), 32)));
      break;
    case VT_SAFE_BUF: {
      if (size < 0) return;
      // A size of 0 is valid and stores an empty buffer. The unique_ptr holds the buffer while it
      // is filled; release() then gives it up, since the variant is handed the raw pointer as a
      // word.
      auto buf = std::make_unique<safe_buf>(static_cast<std::size_t>(size) + 1);
      if (size > 0) buf->write(0, value, static_cast<std::size_t>(size));
      v = s_variant_new(&safe_buf_type, as_word(buf.release()));
      break;
    }
    // A number that is not in the table is stored as an empty text.
    case VT_NAMED: v = std::make_unique<s_variant>(s_variant::cstring(table_text(b->table, number))); break;
    default: return;
  }
  b->index.model->set_data(b->index, ROLE_EDIT, std::move(v));
}

// Makes a fresh binding record on each call, so two widgets never share one. The record comes from
// malloc and must be paired with item_binding_free. If the allocation fails, user is null, and
// both load and store return early on that.
widget_binding item_binding(item_model* model, int row, int column, int value_type, const value_pair* table) {
  widget_binding w;
  w.free_fn = item_binding_free;
  w.store = item_binding_store;
  w.load = item_binding_load;
  w.user = item_editor_binding_new(model, row, column, value_type, table, nullptr);
  return w;
}

// ---------------------------------------------------------------------------
// Editor factory

item_editor_factory::item_editor_factory(object* parent_view) : object(parent_view) {}
const class_desc& item_editor_factory::factory_class() { return factory_desc; }
const class_desc& item_editor_factory::class_info() const { return factory_desc; }

// The value is read only to learn its type: anything but a C string gets no editor, and the caller
// has to cope with null. The binding keeps the row and column numbers, not the content, so an
// editor left over after rows have moved would address a different row.
visual_object* item_editor_factory::create_editor(web_form* form, const model_index& index) {
  if (!index.model) return nullptr;
  std::unique_ptr<s_variant> v = index.model->data(index, ROLE_EDIT);
  if (!v || v->type() != &cstring_type) return nullptr;
  return visual_lineedit_new(form, "inputelement", item_binding(index.model, index.row, index.column, VT_TEXT, nullptr),
                             -1, 32, nullptr);
}

visual_object* item_editor_factory::create_readonly_editor(web_form* form, const model_index& index) {
  visual_object* w = create_editor(form, index);
  if (w) visual_set_enabled(w, false);
  return w;
}

item_editor_factory* item_editor_factory_new(object* parent_view) { return new item_editor_factory(parent_view); }

// ---------------------------------------------------------------------------
// Model view

model_view::model_view() { set_signals(view_signals()); }
model_view::~model_view() = default;
const class_desc& model_view::view_class() { return view_desc; }
const class_desc& model_view::class_info() const { return view_desc; }

// These entries give a slot number and no function, so they are carried out by call_slot. There
// the virtual reset and update_editor pick the derived view's version.
const signal_table& model_view::view_signals() {
  static const signal_table table(visual_object::visual_signals(), {{"reset", MV_SLOT_RESET, nullptr},
                                                                    {"update_editor", MV_SLOT_UPDATE_EDITOR, nullptr}});
  return table;
}

// An "update_editor" without an argument has no index to work on and falls through to the base, as
// do the slots not handled here.
void model_view::call_slot(int slot_index, object* sender, void* argument) {
  if (slot_index == MV_SLOT_RESET)
    reset();
  else if (slot_index == MV_SLOT_UPDATE_EDITOR && argument)
    update_editor(*static_cast<const model_index*>(argument));
  else
    visual_object::call_slot(slot_index, sender, argument);
}

// Ownership passes to visual_init, and the returned pointer is only borrowed. Null means that the
// view was not set up.
model_view* model_view_init(std::unique_ptr<model_view> view, web_form* form, const char* name, vo_render_fn render) {
  model_view* v = visual_init(std::move(view), name, form, nullptr, nullptr, nullptr, render);
  if (v) visual_set_ajax(v, true);
  return v;
}

// The old model is disconnected first; otherwise its signals would go on redrawing a view that
// shows another model. "model_reset" leads to reset, which may change the page, while inserted and
// removed rows lead to update, which keeps first_row. The closing reset draws the view, also when
// model is null.
int model_view_set_model(model_view* view, item_model* model) {
  if (!view) return 0;
  if (view->model) object_disconnect(view->model, nullptr, view, nullptr);
  view->model = model;
  if (model) {
    object_connect(model, "model_reset", view, "reset");
    object_connect(model, "rows_inserted", view, "update");
    object_connect(model, "rows_removed", view, "update");
  }
  return view->reset();
}

bool model_view_connect_mapped(const model_index& index, int column, object* sender, const char* signal,
                               object* receiver, const char* slot) {
  if (!index.model || !sender || !receiver) return false;
  model_index cell;
  model_index_init(&cell, index.model, index.row, column);
  // Lets the model fill in the index; the base implementation leaves the values set just above.
  index.model->index(&cell, index.row, column);
  // The local index ends with this call, but the mapper needs it for each later signal, so it gets
  // a heap copy.
  model_index* copy = model_index_new(cell.model, cell.row, cell.column);
  if (!copy) return false;
  signal_mapper* mapper = signal_mapper_new(2, reinterpret_cast<std::uintptr_t>(copy), sender);
  return object_connect(sender, signal, mapper, "map") && object_connect(mapper, "mapped", receiver, slot);
}

// ---------------------------------------------------------------------------
// Model table view

namespace {

// Walks from the button to its grid and from there to the table. The second step works because
// update sets the grid's parent_container to the view. Null at either step, or another kind of
// container, gives null.
mvct_table* table_of_button(visual_object* button) {
  visual_object* grid = button ? button->parent_container : nullptr;
  return grid ? dynamic_cast<mvct_table*>(grid->parent_container) : nullptr;
}

// A delete click goes through only while its row still holds what it held
// when the page was made: a late click never removes another row.
int delete_click(visual_object* button, const char* value) {
  // Runs in place of the button's normal click handler. A button without a stamp belongs to no
  // current grid, because update clears the stamps before it builds new buttons.
  mvct_table* view = table_of_button(button);
  if (!view || !view->model) return 0;
  auto it = view->delete_stamps.find(button);
  if (it == view->delete_stamps.end()) return 0;
  const mvct_table::row_stamp& s = it->second;
  // The three checks cover different changes. The generation catches insertions, removals and
  // resets, the row count catches a model that changes size without the begin and end calls, and
  // the content catches edits, which do not raise the generation in set_data's callers here.
  if (s.generation != view->model->generation || s.rows != view->model->row_count() ||
      s.content != view->row_content(s.row)) {
    sfl_console_print("web page: a row action of \"%s\" for a changed table was refused", view->name.c_str());
    return 0;
  }
  return visual_button_click(button, value);
}

// Produces the pager's entries one call at a time: a negative counter starts at page 0, each later
// call moves on by one, and 0 ends the list.
int page_items(visual_item* item, void* data, void*) {
  auto* view = static_cast<mvct_table*>(data);
  int rows = view && view->model ? view->model->row_count() : 0;
  // Rounds up: with 10 rows per page, 20 rows give 19 / 10 + 1 = 2 pages and 21 rows give 20 / 10
  // + 1 = 3. An empty model has no page, and a page size of 0 or less gives a single one.
  int count = rows == 0 ? 0 : view->rows_per_page <= 0 ? 1 : (rows - 1) / view->rows_per_page + 1;
  // A lookup asks only for the label of a known value and does not advance the counter. Values
  // count from 0 and labels from 1, so value 2 reads "3".
  if (item->counter == ITEM_LOOKUP) {
    visual_item_format_label(item, "%i", item->value + 1);
    return 1;
  }
  int k = item->counter < 0 ? 0 : item->counter + 1;
  if (k >= count) return 0;
  item->counter = k;
  item->value = k;
  visual_item_format_label(item, "%i", k + 1);
  return 1;
}

// Only assembles what update has prepared. The pager and the new-row button are left out in print
// mode, and the pager also when paging is off.
html_ptr mvct_render(visual_object* w) {
  auto* t = static_cast<mvct_table*>(w);
  bool print = w->form && w->form->print_mode;
  auto div = html_node_new("div", "@text-align:left", nullptr, 2);
  if (!print && t->rows_per_page != -1 && t->pager) html_node_add_child(*div, visual_render_wrapped(t->pager));
  if (t->table) html_node_add_child(*div, visual_render_wrapped(t->table));
  if (!print && (t->options & MVCT_NEW_BUTTON) && t->new_row_button)
    html_node_add_child(*div, visual_render_wrapped(t->new_row_button));
  return div;
}

// A missing header still yields a label, so the heading keeps its column. The string from to_text
// lives until the whole call is done, which keeps its c_str pointer valid for it.
visual_label* header_label(web_form* form, std::unique_ptr<s_variant> v) {
  return visual_label_new(form, nullptr, v ? v->to_text().c_str() : "", false);
}

}  // namespace

// The base constructor has already set the model_view table; this replaces it with the longer one
// that also knows "goto_page".
mvct_table::mvct_table() { set_signals(table_signals()); }
const class_desc& mvct_table::table_class() { return table_desc; }
const class_desc& mvct_table::class_info() const { return table_desc; }

const signal_table& mvct_table::table_signals() {
  static const signal_table table(model_view::view_signals(), {{"goto_page", 0, slot_goto_page}});
  return table;
}

// The row is the model's row, not the position on the page. The third row of a page starting at 10
// in a view "orders" has the cell "orders_12_0". update and update_editor must both use this name,
// or edited cells are not found.
std::string mvct_cell_name(const mvct_table* view, int row, int column) {
  return view->name + "_" + std::to_string(row) + "_" + std::to_string(column);
}

// Joins the edit values of all columns, hidden ones included, so a change in a column that is not
// shown also counts. The separator after each cell keeps the cells "ab", "c" distinct from "a",
// "bc".
std::string mvct_table::row_content(int row) {
  std::string out;
  if (!model) return out;
  int columns = model->column_count();
  for (int c = 0; c < columns; ++c) {
    model_index idx;
    model_index_init(&idx, model, row, c);
    model->index(&idx, row, c);
    out += text_of(model->data(idx, ROLE_EDIT).get());
    out += '\x1f';
  }
  return out;
}

// Rebuilds the whole grid from the model instead of patching it. Editors and delete buttons are
// made anew, so pointers to them must not be kept across this call.
void mvct_table::update() {
  if ((options & MVCT_NEW_BUTTON) && new_row_button) visual_set_visible(new_row_button, model && model->can_insert());
  web_form* f = form;
  bool print = f && f->print_mode;
  if (table) table->discard();
  table = nullptr;
  // The stamps are keyed by button address, and the buttons of the old grid are now discarded. Old
  // entries must go before new buttons are made.
  delete_stamps.clear();
  int columns = model ? model->column_count() : 0;
  int rows = model ? model->row_count() : 0;
  visual_grid* g = visual_grid_new(f, class_style_c(), -1, nullptr);
  if (g) {
    visual_set_ajax(g, true);
    visual_grid_set_cellpadding(g, 1);
    visual_grid_set_cellspacing(g, 2);
    // table_of_button relies on this link to get from a delete button back to the view.
    g->parent_container = this;
    table = g;
    // The key is the column number as text, the same form mvct_table_hide_column writes.
    auto hidden = [&](int c) { return hidden_columns.get_int(std::to_string(c)) == 1; };
    bool delete_column = !print && (options & MVCT_DELETE_BUTTONS);
    if (options & MVCT_HEADER_ROW) {
      grid_row* r = visual_grid_add_row(g);
      // An empty heading above the row headers; without it the column headings would sit one cell
      // too far left.
      if (options & MVCT_ROW_HEADERS)
        visual_grid_add_cell(g, r, -1, -1, 1, 1, 15, visual_label_new(f, nullptr, "", false), "vistableheader");
      for (int c = 0; c < columns; ++c)
        if (!hidden(c))
          visual_grid_add_cell(g, r, -1, -1, 1, 1, 15,
                               header_label(f, model->header_data(HEADER_COLUMN, c, ROLE_DISPLAY)), "vistableheader");
      if (delete_column)
        visual_grid_add_cell(g, r, -1, -1, 1, 1, 15, visual_label_new(f, nullptr, "", false), "vistableheader");
    }
    int added = 0;
    // With first_row 10, 10 rows per page and 25 rows, this shows rows 10 to 19. The page size
    // does not end the loop in print mode or when it is -1.
    for (int row = first_row; row < rows; ++row) {
      if (!print && rows_per_page != -1 && added == rows_per_page) break;
      ++added;
      grid_row* r = visual_grid_add_row(g);
      if (options & MVCT_ROW_HEADERS) {
        std::unique_ptr<s_variant> h = model->header_data(HEADER_ROW, row, ROLE_DISPLAY);
        visual_object* label = h ? visual_label_new(f, nullptr, h->to_text().c_str(), false) : nullptr;
        visual_grid_add_cell(g, r, -1, -1, 1, 1, 2, label, "vistableheaderv");
      }
      for (int c = 0; c < columns; ++c) {
        if (hidden(c)) continue;
        model_index idx;
        model_index_init(&idx, model, row, c);
        model->index(&idx, row, c);
        visual_container* cell = visual_container_new(f, nullptr, mvct_cell_name(this, row, c).c_str());
        if (!cell) continue;
        visual_set_ajax(cell, true);
        // Without a factory or an editor the container stays empty but is still added, so the
        // columns stay aligned and update_editor can find the cell by name.
        if (factory)
          if (visual_object* editor = factory->create_editor(f, idx)) visual_container_add(cell, editor);
        visual_grid_add_cell(g, r, -1, -1, 1, 1, 2, cell, "tabcell");
      }
      if (delete_column && model->can_remove(row)) {
        // The row number is packed into the user pointer, and slot_remove_row unpacks its argument
        // the same way.
        visual_button* b = visual_button_new(f, {.class_style = delete_class,
                                                 .kind = 1,
                                                 .image = delete_image.c_str(),
                                                 .user = reinterpret_cast<void*>(static_cast<std::intptr_t>(row))});
        if (b) {
          visual_set_ajax(b, true);
          // Puts the stamp check in front of the normal click handling, so "remove_row" is reached
          // only by way of delete_click.
          b->event = delete_click;
          object_connect(b, "clicked", model, "remove_row");
          // Records the state the user is shown. The row count is the one read at the start of the
          // update.
          delete_stamps[b] = row_stamp{row, rows, model->generation, row_content(row)};
          visual_grid_add_cell(g, r, -1, -1, 1, 1, 2, b, "tabcell");
        }
      }
    }
  }
  visual_object::update();
}

// The grid, the pager and the button are held by plain pointers, so the view passes the discard on
// to them before discarding itself.
void mvct_table::discard() {
  if (table) table->discard();
  if (pager) pager->discard();
  if (new_row_button) new_row_button->discard();
  visual_object::discard();
}

// Chooses the first row, then rebuilds. Without paging, a form or a navigator, first_row stays as
// it is.
int mvct_table::reset() {
  if (rows_per_page != -1 && form && form->nav) {
    prop_list& vars = form->nav->variables;
    int rows = model ? model->row_count() : 0;
    // The same variable the pager is bound to. A page is kept only if it still starts inside the
    // data: page 2 with 10 rows per page starts at row 20, which needs at least 21 rows.
    int page = static_cast<int>(vars.get_int(pager_name));
    // A view made anew for a page build keeps the page of the selector
    // (else a plain post would always go back to the first page); a reset
    // of the model goes to the first page.
    if (!page_restored && page > 0 && page * rows_per_page < rows) {
      first_row = page * rows_per_page;
    } else {
      first_row = 0;
      // Sets the selector back as well, or it would go on naming a page that is not shown.
      vars.set_int(pager_name, 0);
    }
  }
  // Set even when paging was off, so only the very first reset can restore a page.
  page_restored = true;
  update();
  return 1;
}

// Pages count from 0, so page 2 with 10 rows per page starts at row 20. Choosing the page already
// shown does nothing, which keeps its editors and delete stamps.
void mvct_table::goto_page(int page) {
  if (rows_per_page == -1 || page < 0) return;
  int first = page * rows_per_page;
  if (first == first_row) return;
  first_row = first;
  update();
}

// Replaces the editor of one cell and leaves the rest of the grid alone. It returns 0 if the cell
// is not on the page. Only stamps whose generation and row count still match are renewed, so a
// button from before an insertion or removal is not made valid again.
int mvct_table::update_editor(const model_index& index) {
  visual_object* cell = form_find_widget(form, mvct_cell_name(this, index.row, index.column));
  if (!cell || cell->discarded() || !dynamic_cast<visual_container*>(cell)) return 0;
  // The old editor has to go first, or the cell would hold both.
  visual_container_remove_children(cell, nullptr);
  if (factory)
    if (visual_object* editor = factory->create_editor(form, index)) visual_container_add(cell, editor);
  cell->update();
  // The row's delete button now stands for what the row shows after the
  // edit: a click after it is no click for an older row.
  if (model)
    for (auto& [button, stamp] : delete_stamps)
      if (stamp.row == index.row && stamp.generation == model->generation && stamp.rows == model->row_count())
        stamp.content = row_content(index.row);
  return 1;
}

mvct_table* mvct_table_new(web_form* form, const char* name) {
  return mvct_table_init(std::make_unique<mvct_table>(), form, name);
}

// Takes a record so that derived views can go through the same setup. The cast back is valid
// because the record came in as an mvct_table. No model is set here, so the view has no grid until
// its first update or reset.
mvct_table* mvct_table_init(std::unique_ptr<mvct_table> record, web_form* form, const char* name) {
  if (!record || !form) return nullptr;
  auto* t = static_cast<mvct_table*>(model_view_init(std::move(record), form, name, mvct_render));
  if (!t) return nullptr;
  // Only the first 127 characters of the name are used here, while cell names use it in full.
  t->pager_name = "mvct_pager_" + t->name.substr(0, 127);
  visual_button* b =
      visual_button_new(form, {.class_style = "pushbtn@text-align:left", .kind = 1, .image = "/images/new_off.gif"});
  if (b) {
    visual_set_ajax(b, true);
    b->parent_container = t;
    t->new_row_button = b;
  }
  // Bound to the navigator variable that reset reads, which is how the chosen page outlasts this
  // view object. page_items receives the view as its data and asks its model for the row count
  // each time.
  visual_combo* pager = visual_combolist_new(
      form, nullptr,
      navigator_value_bind(form->nav, t->pager_name.c_str(), t->pager_name.c_str(), NAV_BIND_INT, NAV_SCOPE_NAVIGATOR),
      page_items, t, 1, -1, "bingosel@width:1.5em;text-align:center", "bingounsel@width:1.5em;text-align:center");
  if (pager) {
    visual_set_ajax(pager, true);
    pager->parent_container = t;
    // The selected value is the page number counted from 0, which is what goto_page expects.
    object_connect(pager, "selected", t, "goto_page");
    t->pager = pager;
  }
  return t;
}

visual_button* mvct_table_new_row_button(mvct_table* view) { return view ? view->new_row_button : nullptr; }

// The old button is discarded unless the same one is passed again, which would otherwise discard
// the button being set. Null leaves the view without one. Its visibility follows can_insert from
// the next update on.
void mvct_table_set_new_row_button(mvct_table* view, visual_button* button) {
  if (!view) return;
  if (view->new_row_button && view->new_row_button != button) view->new_row_button->discard();
  view->new_row_button = button;
  if (button) button->parent_container = view;
}

// Only the pointer is kept, so the string must live as long as the view uses it; a literal does.
void mvct_table_set_delete_class(mvct_table* view, const char* class_style) {
  if (view) view->delete_class = class_style;
}

// Takes effect at the next update, since nothing is redrawn here.
void mvct_table_hide_column(mvct_table* view, int column) {
  if (view) view->hidden_columns.set_int(std::to_string(column), 1);
}

// A count of -1 turns paging off. Call this before model_view_set_model: that call runs the first
// reset, the only one that can take over the selector's page.
void mvct_table_set_rows_per_page(mvct_table* view, int count) {
  if (view) view->rows_per_page = count;
}

}  // namespace nv
