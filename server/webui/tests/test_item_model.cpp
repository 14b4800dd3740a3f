// Item model operations and their signals, the editor binding's value
// types, and the model table view over a configuration pool fixture.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "server/pbxlink/cfg_pool.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/webui/button.h"
#include "server/webui/cfg_model.h"
#include "server/webui/combo.h"
#include "server/webui/grid.h"
#include "server/webui/item_model.h"
#include "server/webui/navigator.h"
#include "server/webui/web_form.h"

using namespace nv;

namespace {

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
// Renders after the form's load pass, as a page is sent.
std::string render(visual_object* w) {
  form_load_widget_values(w->form);
  return html_node_to_string(*visual_render_wrapped(w));
}

// Records every signal of a model as "name first-last".
struct recorder : object {
  // Slot functions are plain static functions, so the recorder arrives as the receiver r and is
  // cast back. A null argument leaves the name alone; otherwise it is read as a row_range, so
  // first 0 and last 1 give "inserted 0-1".
  static void note(object* r, object* sender, void* a, const char* what) {
    auto* self = static_cast<recorder*>(r);
    (void)sender;
    std::string e = what;
    if (a) {
      auto* p = static_cast<row_range*>(a);
      e += std::string(" ") + std::to_string(p->first) + std::string("-") + std::to_string(p->last);
    }
    self->log.push_back(e);
  }
  // Built once on the first call and shared by every recorder. It extends the table of the base
  // object, and the short names are what watch connects to. The last two slots pass nullptr to
  // note, so whatever those signals carry is not read as a row range.
  static const signal_table& table() {
    static const signal_table t(object::object_signals(),
                                {{"ati", 0, [](object* r, object* s, void* a) { note(r, s, a, "about_to_insert"); }},
                                 {"atr", 0, [](object* r, object* s, void* a) { note(r, s, a, "about_to_remove"); }},
                                 {"ins", 0, [](object* r, object* s, void* a) { note(r, s, a, "inserted"); }},
                                 {"rem", 0, [](object* r, object* s, void* a) { note(r, s, a, "removed"); }},
                                 {"rst", 0, [](object* r, object* s, void*) { note(r, s, nullptr, "reset"); }},
                                 {"mod", 0, [](object* r, object* s, void*) { note(r, s, nullptr, "modified"); }}});
    return t;
  }
  recorder() { set_signals(table()); }
  // The log keeps the order in which signals arrive, across all six connections, so a test can
  // compare whole sequences.
  void watch(item_model* m) {
    object_connect(m, "about_to_insert_rows", this, "ati");
    object_connect(m, "about_to_remove_rows", this, "atr");
    object_connect(m, "rows_inserted", this, "ins");
    object_connect(m, "rows_removed", this, "rem");
    object_connect(m, "model_reset", this, "rst");
    object_connect(m, "model_modified", this, "mod");
  }
  std::vector<std::string> log;
};

// A list of texts, one column.
struct list_model : item_model {
  std::vector<std::string> rows;
  int row_count() override { return static_cast<int>(rows.size()); }
  int column_count() override { return 1; }
  void index(model_index* d, int r, int c) override { model_index_init(d, this, r, c); }
  // The signalled range is inclusive, hence the -1: two rows at 0 are announced as 0-1. The vector
  // changes between begin and end, so "about to" slots see the old rows and "inserted" slots the
  // new ones. The row must lie between 0 and the size of the vector.
  void insert_rows(int row, int count) override {
    item_model_begin_insert_rows(this, row, row + count - 1);
    rows.insert(rows.begin() + row, static_cast<std::size_t>(count), "new");
    item_model_end_insert_rows(this);
  }
  void remove_rows(int first, int count) override {
    // A range outside the list is dropped before the bracket opens, so it sends no signal and
    // leaves no bracket unclosed. With three rows, first 2 and count 2 reach 4 and are refused.
    if (first < 0 || first + count > row_count()) return;
    item_model_begin_remove_rows(this, first, first + count - 1);
    rows.erase(rows.begin() + first, rows.begin() + first + count);
    item_model_end_remove_rows(this);
  }
};

// One cell holding any value: for the value types.
struct cell_model : item_model {
  s_variant value;
  // The caller gets its own copy, so changing the result does not touch the cell. Null stands both
  // for a role other than editing and for a cell that has no value yet.
  std::unique_ptr<s_variant> data(const model_index&, int role) override {
    if (role != ROLE_EDIT || value.untyped()) return nullptr;
    return std::make_unique<s_variant>(value);
  }
  // Takes over the new value together with its type, which is how the value type test sees what a
  // store produced. The pointer must not be null.
  void set_data(const model_index&, int, std::unique_ptr<s_variant> v) override { value = std::move(*v); }
};

}  // namespace

TEST(ItemModel, BracketingSignalsAndNesting) {
  list_model m;
  recorder r;
  r.watch(&m);
  m.insert_rows(0, 2);
  EXPECT_EQ(r.log, (std::vector<std::string>{"about_to_insert 0-1", "inserted 0-1", "modified"}));
  // The pending pair is still readable after the bracket has closed.
  EXPECT_EQ(m.pending_insert.first, 0);
  r.log.clear();
  // Nested brackets emit only at the outermost end, with the innermost pair.
  EXPECT_EQ(item_model_begin_insert_rows(&m, 0, 4), 1);
  // Begin returns the nesting depth. Inserts and removes share one counter, which is why the
  // remove below gets 3. These calls move no rows; they exercise the brackets alone.
  EXPECT_EQ(item_model_begin_insert_rows(&m, 2, 3), 2);
  EXPECT_EQ(item_model_begin_remove_rows(&m, 1, 1), 3);
  item_model_end_remove_rows(&m);
  item_model_end_insert_rows(&m);
  // The two inner begins and the two inner ends were silent. The second insert bracket did replace
  // the pending pair 0-4 by 2-3, and that pair is what the outermost end reports.
  EXPECT_EQ(r.log, (std::vector<std::string>{"about_to_insert 0-4"}));
  item_model_end_insert_rows(&m);
  EXPECT_EQ(r.log, (std::vector<std::string>{"about_to_insert 0-4", "inserted 2-3", "modified"}));
  r.log.clear();
  // The generation is compared as a difference, since the inserts above have moved it already. The
  // reset and the removal add one each.
  std::uint32_t before = m.generation;
  item_model_reset(&m);
  m.remove_rows(0, 1);
  EXPECT_EQ(r.log, (std::vector<std::string>{"reset", "modified", "about_to_remove 0-0", "removed 0-0", "modified"}));
  EXPECT_EQ(m.generation, before + 2);
}

TEST(ItemModel, LimitsAndRowSlots) {
  list_model m;
  m.rows = {"a", "b", "c"};
  EXPECT_EQ(m.can_insert(), 1);
  m.max_rows = 3;
  // Three rows with a maximum of three leave no room, while the same list without a limit accepted
  // a row.
  EXPECT_EQ(m.can_insert(), 0);
  m.min_rows = 3;
  // Removing one of three rows would go below the minimum of three. With a minimum of two it is
  // allowed again.
  EXPECT_EQ(m.can_remove(0), 0);
  m.min_rows = 2;
  EXPECT_EQ(m.can_remove(99), 1);  // the row is not looked at
  visual_object* sender = nullptr;
  navigator n;
  sender = visual_button_new(n.form.get(),
                             {.kind = 1, .text = "x", .name = "b", .user = reinterpret_cast<void*>(std::intptr_t{1})});
  // The slot takes the row from the button's user value, which is 1 here, so the click removes "b"
  // and leaves two rows, exactly the minimum.
  object_connect(sender, "clicked", &m, "remove_row");
  visual_button_click(sender, "1");
  EXPECT_EQ(m.rows, (std::vector<std::string>{"a", "c"}));
  object_connect(sender, "clicked", &m, "append_row");
  // Disconnecting names the signal, the receiver and the slot, so the append connection made just
  // before stays. The next click adds one row and removes none.
  object_disconnect(sender, "clicked", &m, "remove_row");
  visual_button_click(sender, "1");
  EXPECT_EQ(m.rows, (std::vector<std::string>{"a", "c", "new"}));
}

TEST(ItemModel, MappedConnectionPassesTheCell) {
  list_model m;
  m.rows = {"a", "b"};
  navigator n;
  visual_button* b = visual_button_new(n.form.get(), {.kind = 1, .text = "x", .name = "b"});
  // Stands in for a real view and keeps the index it is called with. The starting value has no
  // model and row -1, so a signal that did not arrive cannot pass for cell 1, 0.
  struct sink : model_view {
    int update_editor(const model_index& i) override {
      got = i;
      return 1;
    }
    model_index got{nullptr, -1, -1};
  };
  auto* v = static_cast<sink*>(model_view_init(std::make_unique<sink>(), n.form.get(), "v", nullptr));
  model_index at;
  model_index_init(&at, &m, 1, 0);
  // The index is fixed when the connection is made. The click then delivers that cell to
  // update_editor instead of the signal's own argument.
  ASSERT_TRUE(model_view_connect_mapped(at, 0, b, "clicked", v, "update_editor"));
  visual_button_click(b, "1");
  EXPECT_EQ(v->got.model, &m);
  EXPECT_EQ(v->got.row, 1);
}

TEST(EditorBinding, ValueTypes) {
  // The entry with the null text ends the table. A text that is not listed loads as -1, and a
  // number that is not listed, such as 99, stores an empty text. Matching is case sensitive:
  // "Seven" is not "seven".
  static const value_pair names[] = {{1, "one"}, {7, "seven"}, {0, nullptr}};
  struct Case {
    int type;
    s_variant model_value;
    // What the load writes into an int. The unsigned 4000000000 keeps its 32 bits and so reads as
    // -294967296. For on/off a cell without a value loads as 0, and for yes/no the unknown word
    // "maybe" loads as 1.
    int loaded;
    // Stored after the load and unrelated to it. Narrow types keep the low bits: 0x12345 becomes
    // 0x2345, which is 9029, and 0x1ff becomes 0xff, which is 255.
    int stored_int;
    const char* stored_text;  // the model value's text after the store
    // The binding's type decides this, not the type the cell had before: the text "-12" under
    // VT_INT32 ends up as a 32-bit integer.
    const type_ops* stored_type;
  } cases[] = {
      {VT_INT32, s_variant::cstring("-12"), -12, -5, "-5", &cint32_type},
      {VT_UINT32, s_variant::uint32(4000000000u), static_cast<int>(4000000000u), 7, "7", &cuint32_type},
      {VT_INT16, s_variant::int16(-3), -3, 0x12345, "9029", &cint16_type},
      {VT_UINT16, s_variant::uint16(65535), 65535, 0x1ffff, "65535", &cuint16_type},
      {VT_BYTE, s_variant::byte(200), 200, 0x1ff, "255", &cbyte_type},
      {VT_ON_OFF, s_variant::cstring("on"), 1, 0, "OFF", &cstring_type},
      {VT_ON_OFF, s_variant::cstring("OFF"), 0, 3, "ON", &cstring_type},
      {VT_ON_OFF, s_variant(), 0, 1, "ON", &cstring_type},
      {VT_YES_NO, s_variant::cstring("NO"), 0, 1, "YES", &cstring_type},
      {VT_YES_NO, s_variant::cstring("maybe"), 1, 0, "NO", &cstring_type},
      {VT_DECIMAL_TEXT, s_variant::cstring("42"), 42, -17, "-17", &cstring_type},
      {VT_NAMED, s_variant::cstring("seven"), 7, 1, "one", &cstring_type},
      {VT_NAMED, s_variant::cstring("Seven"), -1, 99, "", &cstring_type},
  };
  for (const Case& c : cases) {
    cell_model m;
    m.value = c.model_value;
    item_editor_binding* b = item_editor_binding_new(&m, 0, 0, c.type, names, nullptr);
    // A value that no case expects, so a load that writes nothing is noticed.
    int v = 12345;
    item_binding_load(b, &v, 4);
    EXPECT_EQ(v, c.loaded) << "type " << c.type << " " << c.model_value.to_text();
    item_binding_store(b, &c.stored_int, 4);
    EXPECT_EQ(m.value.type(), c.stored_type) << "type " << c.type;
    EXPECT_EQ(m.value.to_text(), c.stored_text) << "type " << c.type;
    item_binding_free(b);
  }
  // Texts, safe strings and byte buffers.
  cell_model m;
  // The markup characters must come back unchanged, since escaping belongs to rendering and not to
  // the binding.
  m.value = s_variant::cstring("<a & 'b'>");
  widget_binding text = item_binding(&m, 0, 0, VT_TEXT, nullptr);
  bound_text t;
  binding_load_text(text, &t);
  EXPECT_EQ(t, "<a & 'b'>");
  binding_store_text(text, "new");
  EXPECT_EQ(m.value.type(), &cstring_type);
  EXPECT_STREQ(m.value.get_cstring(), "new");
  binding_release(text);
  widget_binding ss = item_binding(&m, 0, 0, VT_SAFE_STRING, nullptr);
  // The text still holds the value from the load before, so the empty result shows that a type
  // mismatch clears the target.
  binding_load_text(ss, &t);
  EXPECT_EQ(t, "");  // a cstring is no safe_string
  binding_store_text(ss, "buffer");
  ASSERT_NE(m.value.get_safe_string(), nullptr);
  EXPECT_EQ(m.value.get_safe_string()->str(), "buffer");
  // Six characters of "buffer" and one more.
  EXPECT_EQ(m.value.get_safe_string()->capacity(), 7u);
  binding_load_text(ss, &t);
  EXPECT_EQ(t, "buffer");
  binding_release(ss);
  item_editor_binding* bytes = item_editor_binding_new(&m, 0, 0, VT_SAFE_BUF, nullptr, nullptr);
  // Filled with nines so that the load has something to overwrite. The cell holds a safe string at
  // this point, which is no byte buffer, and all four bytes turn to zero.
  unsigned char buf[4] = {9, 9, 9, 9};
  item_binding_load(bytes, buf, 4);
  EXPECT_EQ(std::vector<unsigned char>(buf, buf + 4), (std::vector<unsigned char>{0, 0, 0, 0}));
  const unsigned char in[3] = {1, 2, 3};
  item_binding_store(bytes, in, 3);
  ASSERT_NE(m.value.get_safe_buf(), nullptr);
  // Three bytes were stored but the buffer has four; the last one reads back as zero.
  EXPECT_EQ(m.value.get_safe_buf()->size(), 4u);
  item_binding_load(bytes, buf, 4);
  EXPECT_EQ(std::vector<unsigned char>(buf, buf + 4), (std::vector<unsigned char>{1, 2, 3, 0}));
  item_binding_free(bytes);
  // Any other type does nothing.
  item_editor_binding* odd = item_editor_binding_new(&m, 0, 0, 12, nullptr, nullptr);
  int v = 5;
  item_binding_load(odd, &v, 4);
  item_binding_store(odd, &v, 4);
  EXPECT_EQ(v, 5);
  // The buffer stored in the step before is still in the cell, so the store left both the value
  // and its type alone.
  EXPECT_NE(m.value.get_safe_buf(), nullptr);
  item_binding_free(odd);
}

// ---------------------------------------------------------------------------
// Model views over a configuration pool: a list of names in module 200
// (element 1: the name text, index = row).

namespace {

constexpr int kModule = 200;

// Column 0 lives in the pool, and column 1 is computed from the row number. The row count is a
// plain member that is not derived from the pool, so tests can change either one without the other
// and without any signal.
struct name_model : cfg_model {
  name_model(cfg_pool* p, int n) : cfg_model(nullptr, p) {
    columns = 2;
    rows = n;
    for (int k = 0; k < n; ++k) cfgp_set_string(p, kModule, 1, k, ("name " + std::to_string(k)).c_str(), 0);
  }
  // Rows are numbered from 0, so the second row has the heading "#1". Every column after the first
  // is called "Index".
  std::unique_ptr<s_variant> header_data(int orientation, int section, int) override {
    if (orientation == HEADER_ROW)
      return std::make_unique<s_variant>(s_variant::cstring(std::string("#") + std::to_string(section)));
    return std::make_unique<s_variant>(s_variant::cstring(section == 0 ? "Name" : "Index"));
  }
  // The role is ignored. Column 1 gives the row number as an integer; any other column reads the
  // name from the pool.
  std::unique_ptr<s_variant> data(const model_index& i, int) override {
    if (i.column == 1) return std::make_unique<s_variant>(s_variant::int32(i.row));
    std::string text;
    cfgp_get_string(pool, kModule, 1, i.row, text);
    return std::make_unique<s_variant>(s_variant::cstring(text));
  }
  // Writes to other columns and values that are not a cstring are dropped silently.
  void set_data(const model_index& i, int, std::unique_ptr<s_variant> v) override {
    if (i.column == 0 && v->get_cstring()) cfgp_set_string(pool, kModule, 1, i.row, v->get_cstring(), 0);
  }
  // Closes the gap by copying later names down. Removing row 1 of four copies "name 2" to slot 1
  // and "name 3" to slot 2, then the count drops to 3. Slot 3 keeps its old text in the pool but
  // is no longer counted. The range must lie within the rows.
  void remove_rows(int first, int count) override {
    item_model_begin_remove_rows(this, first, first + count - 1);
    for (int k = first; k + count < rows; ++k) {
      std::string text;
      cfgp_get_string(pool, kModule, 1, k + count, text);
      cfgp_set_string(pool, kModule, 1, k, text.c_str(), 0);
    }
    rows -= count;
    item_model_end_remove_rows(this);
  }
  void insert_rows(int row, int count) override {
    item_model_begin_insert_rows(this, row, row + count - 1);
    // The texts are written from slot rows on, while the signals carry row. The direct calls below
    // pass a row equal to the row count, 2 for two rows and 0 for none, so both agree.
    for (int k = 0; k < count; ++k) cfgp_set_string(pool, kModule, 1, rows + k, "added", 0);
    // Raised before the closing bracket, so that slots run by "inserted" already see the new
    // count.
    rows += count;
    item_model_end_insert_rows(this);
  }
};

struct fixture {
  // The model is built from the pool, so the pool must stay declared before it: members are
  // initialized in the order of their declaration. The view has its editor factory before a test
  // attaches a model.
  fixture(int rows, const char* name = "names") : pool(cfgp_new("fixture", "test")), model(pool, rows) {
    view = mvct_table_new(n.form.get(), name);
    view->factory = item_editor_factory_new(view);
  }
  // The form is cleared first, while the model and the pool its cells refer to still exist.
  // Without this the model would be destroyed before the navigator, because members go in reverse
  // order of declaration.
  ~fixture() {
    form_clear(n.form.get());
    cfgp_free(pool);
  }
  navigator n;
  cfg_pool* pool;
  name_model model;
  mvct_table* view = nullptr;
};

// The search moves on by one character, so overlapping matches count: "aa" occurs twice in "aaa".
int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

}  // namespace

TEST(ModelView, EmptyPoolModelShowsOnlyItsHeading) {
  fixture f(0);
  f.model.columns = 3;
  model_view_set_model(f.view, &f.model);
  std::string html = render(f.view);
  EXPECT_EQ(count_of(html, "<tr>"), 1) << html;
  EXPECT_EQ(count_of(html, "class=\"vistableheader\""), 4) << html;  // 3 columns and the delete column
  EXPECT_TRUE(has(html, "src=\"/images/new_off.gif\"")) << html;
  // The counts are read on every update.
  f.model.rows = 2;
  // Setting the count directly sends no signal, so the view has to be updated by hand. The result
  // is one heading row and two data rows.
  f.view->update();
  EXPECT_EQ(count_of(render(f.view), "<tr>"), 3);
}

TEST(ModelView, PagingOverTwentyFiveRows) {
  fixture f(25);
  // 25 rows at ten a page make three pages. The page number is counted from 0, so the link
  // labelled 3 posts 2, and the first page ends with "name 9".
  mvct_table_set_rows_per_page(f.view, 10);
  model_view_set_model(f.view, &f.model);
  std::string html = render(f.view);
  EXPECT_TRUE(has(html, "name=\"mvct_pager_names\"")) << html;
  EXPECT_TRUE(has(html, "class=\"bingosel\" style=\"width:1.5em;text-align:center\" width=\"33%\">1\n</td>")) << html;
  EXPECT_TRUE(has(html, "do_submit_ajax_form(&#39;mvct_pager_names&#39;,2,1)\">3</a>")) << html;
  EXPECT_FALSE(has(html, ">4<")) << html;
  EXPECT_TRUE(has(html, "value=\"name 9\"")) << html;
  EXPECT_FALSE(has(html, "value=\"name 10\"")) << html;
  // Choosing "3" through the page selector shows rows 20 to 24.
  visual_store_value(f.view->pager, "2");
  // The page is kept in a navigator variable whose name is built from the view's name, so views
  // with different names page independently.
  EXPECT_EQ(f.n.variables.get_int("mvct_pager_names"), 2);
  html = render(f.view);
  EXPECT_TRUE(has(html, "value=\"name 20\"") && has(html, "value=\"name 24\"")) << html;
  EXPECT_FALSE(has(html, "value=\"name 19\"")) << html;
  // A page beyond the list is refused by the selector.
  visual_store_value(f.view->pager, "7");
  // Page 2 starts at row 2 * 10 = 20, and the refused post leaves it there.
  EXPECT_EQ(f.view->first_row, 20);
  // A view made anew (the next page build) keeps the page.
  mvct_table* again = mvct_table_new(f.n.form.get(), "names2");
  // Set before the model is attached, because attaching is what turns the stored page into a first
  // row.
  f.n.variables.set_int("mvct_pager_names2", 2);
  mvct_table_set_rows_per_page(again, 10);
  model_view_set_model(again, &f.model);
  EXPECT_EQ(again->first_row, 20);
  mvct_table* beyond = mvct_table_new(f.n.form.get(), "names3");
  // Page 3 would start at row 30, past the 25 rows. Attaching falls back to the first page and
  // also corrects the stored variable.
  f.n.variables.set_int("mvct_pager_names3", 3);
  mvct_table_set_rows_per_page(beyond, 10);
  model_view_set_model(beyond, &f.model);
  EXPECT_EQ(beyond->first_row, 0);
  EXPECT_EQ(f.n.variables.get_int("mvct_pager_names3"), 0);
  // A reset goes back to the first page.
  item_model_reset(&f.model);
  // Both views are attached to the same model, so one reset moves both.
  EXPECT_EQ(again->first_row, 0);
  EXPECT_EQ(f.view->first_row, 0);
  EXPECT_EQ(f.n.variables.get_int("mvct_pager_names"), 0);
  // Print mode: every row from the first shown, no buttons or selector.
  f.n.form->print_mode = 1;
  f.view->update();
  html = render(f.view);
  EXPECT_TRUE(has(html, "name 24")) << html;
  EXPECT_FALSE(has(html, "mvct_pager") || has(html, "delete_sm_off") || has(html, "new_off")) << html;
}

TEST(ModelView, LimitsHideNewButtonAndDeleteButtons) {
  fixture f(3);
  f.model.max_rows = 3;
  model_view_set_model(f.view, &f.model);
  // Three rows have reached the maximum of three, so no row can be added, yet each row can still
  // be deleted.
  EXPECT_FALSE(f.view->new_row_button->visible());
  EXPECT_EQ(count_of(render(f.view), "delete_sm_off.gif"), 3);
  // -1 lifts the maximum. The single remaining row equals the new minimum, so the situation turns
  // round: adding is possible and deleting is not.
  f.model.max_rows = -1;
  f.model.min_rows = 1;
  f.model.rows = 1;
  f.view->update();
  EXPECT_TRUE(f.view->new_row_button->visible());
  std::string html = render(f.view);
  EXPECT_EQ(count_of(html, "delete_sm_off.gif"), 0) << html;
  EXPECT_EQ(count_of(html, "class=\"vistableheader\""), 3) << html;  // the delete column keeps its heading
}

TEST(ModelView, CellsHeadersHiddenColumnsAndLongNames) {
  std::string long_name(40, 'v');
  fixture f(2, long_name.c_str());
  // The options and the hidden column are set before the model is attached, so the first build of
  // the table already follows them.
  f.view->options |= MVCT_ROW_HEADERS;
  mvct_table_hide_column(f.view, 1);
  model_view_set_model(f.view, &f.model);
  std::string html = render(f.view);
  EXPECT_TRUE(has(html, "Name") && !has(html, "Index")) << html;
  EXPECT_TRUE(has(html, "class=\"vistableheaderv\"") && has(html, "#1")) << html;
  // Cell containers carry the whole name: rows 1 and 10 would collide cut short.
  EXPECT_NE(form_find_widget(f.n.form.get(), long_name + "_1_0"), nullptr);
  // A cell is named after the view, its row and its column, so column 1 would have been "_1_1".
  EXPECT_EQ(form_find_widget(f.n.form.get(), long_name + "_1_1"), nullptr);  // hidden column
  EXPECT_TRUE(has(html, "id=\"ajax_" + long_name + "_1_0\"")) << html;
  // An edit goes through the binding into the pool.
  visual_object* cell = form_find_widget(f.n.form.get(), long_name + "_0_0");
  // The cell is a container and its first child is the editor, which receives the post.
  auto* editor = static_cast<visual_container*>(cell)->children.at(0);
  // One byte above 127 and some markup characters, all expected in the pool unchanged. The hex
  // escape ends at the "o", which is no hex digit.
  visual_store_value(editor, "Fran\xe7ois <&>");
  std::string text;
  cfgp_get_string(f.pool, kModule, 1, 0, text);
  EXPECT_EQ(text, "Fran\xe7ois <&>");
  // update_editor makes a new editor; a hidden column's cell does nothing.
  model_index at{&f.model, 0, 0};
  EXPECT_EQ(f.view->update_editor(at), 1);
  // The replaced editor is marked as discarded but can still be read here.
  EXPECT_TRUE(editor->discarded());
  model_index hidden{&f.model, 0, 1};
  EXPECT_EQ(f.view->update_editor(hidden), 0);
}

TEST(ModelView, DeleteByRowStampOnly) {
  fixture f(4);
  model_view_set_model(f.view, &f.model);
  // Finds the button through the row in its stamp. It must be called again after each rebuild,
  // since the buttons are then new ones.
  auto delete_button = [&](int row) -> visual_object* {
    for (const auto& [button, stamp] : f.view->delete_stamps)
      if (stamp.row == row) return const_cast<visual_object*>(button);
    return nullptr;
  };
  visual_object* second = delete_button(1);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(visual_handle_event(second, "1"), 1);
  std::string text;
  cfgp_get_string(f.pool, kModule, 1, 1, text);
  // The rows moved up, so slot 1 now holds the name that was in slot 2.
  EXPECT_EQ(text, "name 2");
  EXPECT_TRUE(second->discarded());  // the table was rebuilt
  // The pool changed behind the view's back (another page removed a row).
  visual_object* third = delete_button(2);
  ASSERT_NE(third, nullptr);
  // The row number is still valid, but its text is no longer the "name 3" the button was made for,
  // so the click is refused and the count stays at 3.
  cfgp_set_string(f.pool, kModule, 1, 2, "other", 0);
  EXPECT_EQ(visual_handle_event(third, "1"), 0);
  EXPECT_EQ(f.model.rows, 3);
  f.model.rows = 2;
  // The text matches the stamp again, so this time the row number alone has to stop the click: row
  // 2 is outside a list of two rows.
  cfgp_set_string(f.pool, kModule, 1, 2, "name 3", 0);
  EXPECT_EQ(visual_handle_event(third, "1"), 0);
  EXPECT_EQ(f.model.rows, 2);
}

TEST(ModelView, AttachingAnotherModelLeavesTheFirst) {
  fixture f(2);
  cfg_pool* other_pool = cfgp_new("other", "test");
  {
    name_model other(other_pool, 0);
    mvct_table_set_rows_per_page(f.view, 10);
    model_view_set_model(f.view, &f.model);
    model_view_set_model(f.view, &other);
    std::string html = render(f.view);
    EXPECT_FALSE(has(html, "name 0")) << html;
    // No rows: a page selector without items.
    EXPECT_FALSE(has(html, "bingounsel") || has(html, "bingosel")) << html;
    // Cleared by hand, so that the flag shows whether the next insertion reached the view.
    f.view->flags &= ~VO_NEEDS_UPDATE;
    f.model.insert_rows(2, 1);
    // The first model has changed, but its signals no longer reach the view.
    EXPECT_FALSE(f.view->flags & VO_NEEDS_UPDATE);
    other.insert_rows(0, 1);
    EXPECT_TRUE(f.view->flags & VO_NEEDS_UPDATE);
    EXPECT_TRUE(has(render(f.view), "value=\"added\""));
    // The second model ends with this block while the view lives on, so it must be detached here.
    // Its pool is freed after the block, once the model is gone.
    model_view_set_model(f.view, nullptr);
  }
  cfgp_free(other_pool);
}
