// The toolkit's model/view layer. An item_model is an abstract table of
// rows and columns whose cells hold tagged values (s_variant); concrete
// models derive from it and fill its class slots. A model_view is a widget
// that shows a model; mvct_table renders it as a table with one editor
// widget per cell, a delete button per row, a new-row button and a page
// selector. An editor factory turns a cell into an editor widget, and an
// editor binding converts between the model's values and the widget's
// variable by a value-type code.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "server/core/object_model.h"
#include "server/core/prop_list.h"
#include "server/core/values.h"
#include "server/webui/binding.h"
#include "server/webui/visual_object.h"

namespace nv {

class item_model;
class visual_button;
class visual_combo;
class visual_grid;

enum { ROLE_DISPLAY = 1, ROLE_EDIT = 2 };
enum { HEADER_COLUMN = 0, HEADER_ROW = 1 };

struct model_index {
  item_model* model = nullptr;  // not owned
  int row = 0;
  int column = 0;
};

void model_index_init(model_index* index, item_model* model, int row, int column);
// A new index from std::malloc (freed with std::free).
model_index* model_index_new(item_model* model, int row, int column);

// The pending pair of an insertion or removal (first row, last row); the
// signals carry its address.
struct row_range {
  int first = 0;
  int last = 0;
};

class item_model : public object {
 public:
  explicit item_model(object* parent = nullptr);
  const class_desc& class_info() const override;
  static const class_desc& model_class();
  // "destroyed", then "about_to_insert_rows", "about_to_remove_rows",
  // "rows_inserted", "rows_removed", "data_changed", "model_reset",
  // "model_modified", and the slots "append_row" and "remove_row".
  static const signal_table& model_signals();

  // Class slots; the base answers nothing (null values, no rows).
  virtual std::unique_ptr<s_variant> header_data(int orientation, int section, int role);
  virtual std::unique_ptr<s_variant> data(const model_index& index, int role);
  // The model takes the value.
  virtual void set_data(const model_index& index, int role, std::unique_ptr<s_variant> value);
  virtual void remove_rows(int first, int count);
  virtual void insert_rows(int row, int count);
  virtual int row_count();
  virtual int column_count();
  // Fills the index for a cell; the base leaves it as it is.
  virtual void index(model_index* destination, int row, int column);
  // 0 when max rows is set and reached.
  virtual int can_insert();
  // 0 when min rows is set and row_count is at most min rows.
  virtual int can_remove(int row);

  row_range pending_insert;
  row_range pending_remove;
  int nesting = 0;  // shared by insertions and removals
  int max_rows = -1;
  int min_rows = -1;
  // Counts the completed insertions, removals and resets: a row action
  // made for an older state of the model is refused.
  std::uint32_t generation = 0;
};

// The new nesting counter.
int item_model_begin_insert_rows(item_model* model, int first, int last);
void item_model_end_insert_rows(item_model* model);
int item_model_begin_remove_rows(item_model* model, int first, int last);
void item_model_end_remove_rows(item_model* model);
void item_model_reset(item_model* model);

// ---------------------------------------------------------------------------
// Editor factory and editor binding

class item_editor_factory : public object {
 public:
  // The factory is a child of the view it serves (deleted with it).
  explicit item_editor_factory(object* parent_view);
  const class_desc& class_info() const override;
  static const class_desc& factory_class();

  // The editor for the cell, or null. The base makes a line edit for a
  // text cell.
  virtual visual_object* create_editor(web_form* form, const model_index& index);
  // create_editor, disabled.
  visual_object* create_readonly_editor(web_form* form, const model_index& index);
};

item_editor_factory* item_editor_factory_new(object* parent_view);

struct value_pair {
  int value;
  const char* text;  // null ends the table
};

// The user data of an editor made for a model cell.
struct item_editor_binding {
  void* user = nullptr;  // the page's, not used here
  model_index index;
  int value_type = 0;  // 0..11, see item_binding_load
  const value_pair* table = nullptr;
};

enum {
  VT_INT32 = 0,
  VT_UINT32 = 1,
  VT_INT16 = 2,
  VT_UINT16 = 3,
  VT_BYTE = 4,
  VT_ON_OFF = 5,
  VT_YES_NO = 6,
  VT_DECIMAL_TEXT = 7,
  VT_TEXT = 8,
  VT_SAFE_STRING = 9,
  VT_SAFE_BUF = 10,
  VT_NAMED = 11,
};

// From std::malloc; pages pass std::free (item_binding_free) as the
// widget's free function.
item_editor_binding* item_editor_binding_new(item_model* model, int row, int column, int value_type,
                                             const value_pair* table, void* user);
void item_binding_free(void* binding);
// Model to widget: reads data (ROLE_EDIT) into the widget's variable.
void item_binding_load(void* binding, void* destination, int size);
// Widget to model: a new value of the binding's type through set_data.
void item_binding_store(void* binding, const void* value, int size);
// All five values of an editor binding for a cell.
widget_binding item_binding(item_model* model, int row, int column, int value_type, const value_pair* table);

// ---------------------------------------------------------------------------
// Model view

class model_view : public visual_object {
 public:
  model_view();
  ~model_view() override;
  const class_desc& class_info() const override;
  static const class_desc& view_class();
  // visual_object's table, then "reset" and "update_editor".
  static const signal_table& view_signals();
  void call_slot(int slot_index, object* sender, void* argument) override;

  // Class slots; the base does nothing.
  virtual int reset() { return 0; }
  virtual int update_editor(const model_index&) { return 0; }

  item_model* model = nullptr;             // not owned
  item_editor_factory* factory = nullptr;  // a child of the view
};

// Initialises a view made by a derived kind and registers it.
model_view* model_view_init(std::unique_ptr<model_view> view, web_form* form, const char* name, vo_render_fn render);
// The result of the view's reset.
int model_view_set_model(model_view* view, item_model* model);
// Makes sender's signal call receiver's slot with the model_index of
// (index row, column) as argument.
bool model_view_connect_mapped(const model_index& index, int column, object* sender, const char* signal,
                               object* receiver, const char* slot);

// ---------------------------------------------------------------------------
// Model table view

enum : std::uint32_t {
  MVCT_ROW_HEADERS = 0x1,
  MVCT_HEADER_ROW = 0x2,
  MVCT_NEW_BUTTON = 0x4,
  MVCT_DELETE_BUTTONS = 0x8,
};

class mvct_table : public model_view {
 public:
  mvct_table();
  const class_desc& class_info() const override;
  static const class_desc& table_class();
  // model_view's table, then the slot "goto_page".
  static const signal_table& table_signals();

  void update() override;
  void discard() override;
  int reset() override;
  int update_editor(const model_index& index) override;
  void goto_page(int page);

  visual_grid* table = nullptr;  // rebuilt on every update
  visual_button* new_row_button = nullptr;
  visual_combo* pager = nullptr;
  prop_list hidden_columns;
  std::string delete_image = "/images/delete_sm_off.gif";
  const char* delete_class = "pushbtn";
  int rows_per_page = -1;
  int first_row = 0;
  std::uint32_t options = MVCT_HEADER_ROW | MVCT_NEW_BUTTON | MVCT_DELETE_BUTTONS;
  std::string pager_name;
  bool page_restored = false;  // the first reset took the selector's page

  // What a delete button's row held when the button was made (or when an
  // editor of the row was made anew after an edit, update_editor).
  struct row_stamp {
    int row = 0;
    int rows = 0;
    std::uint32_t generation = 0;
    std::string content;
  };
  std::unordered_map<const visual_object*, row_stamp> delete_stamps;
  std::string row_content(int row);
};

mvct_table* mvct_table_new(web_form* form, const char* name);
// For views of a derived kind: initialises and registers the record.
mvct_table* mvct_table_init(std::unique_ptr<mvct_table> record, web_form* form, const char* name);
visual_button* mvct_table_new_row_button(mvct_table* view);
void mvct_table_set_new_row_button(mvct_table* view, visual_button* button);
void mvct_table_set_delete_class(mvct_table* view, const char* class_style);
void mvct_table_hide_column(mvct_table* view, int column);
void mvct_table_set_rows_per_page(mvct_table* view, int count);
// The container name of a cell: "%s_%i_%i" of the view's name, row and
// column, in full.
std::string mvct_cell_name(const mvct_table* view, int row, int column);

}  // namespace nv
