/*
 * Builds a test page that shows the toolkit's widgets side by side, with data chosen to exercise
 * escaping, locked items and odd values. The state lives in navigator variables: bindings carry it
 * into the widgets and back, click and upload callbacks write to it, and small read-only elements
 * beside many widgets print the variables so that a browser test can compare them.
 * gallery_register adds the page and stores the page sequence for the wizard row; build_gallery
 * then creates the widgets for a form. The bindings for bit sets and ordered lists reuse the plain
 * text binding and replace just its load and store functions.
 */
#include "server/webui/testapp/gallery.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "server/core/lang_file.h"
#include "server/core/session_manager.h"
#include "server/webui/barchart.h"
#include "server/webui/button.h"
#include "server/webui/combo.h"
#include "server/webui/dateedit.h"
#include "server/webui/grid.h"
#include "server/webui/html_escape.h"
#include "server/webui/multiselect.h"
#include "server/webui/orderlist.h"
#include "server/webui/navigator.h"
#include "server/webui/smarttext.h"
#include "server/webui/special.h"
#include "server/webui/vtable.h"
#include "server/webui/web_form.h"

namespace nv {

namespace {

const char* text(const char* key) { return loc_text(web_loc_table(), key); }

// A binding of a text to the navigator variable of the widget's name.
struct var_binding {
  // The navigator is referenced, not owned, and has to outlive the binding. The name is a copy,
  // because the binding's name function hands out a pointer into it.
  navigator* nav;
  std::string name;
};

widget_binding text_binding(navigator* nav, const char* name) {
  widget_binding b;
  // This object belongs to the binding and is deleted by free_fn, which must therefore run only
  // once for it. bits_binding and order_binding rely on this exact type in their own functions.
  b.user = new var_binding{nav, name};
  b.free_fn = [](void* u) { delete static_cast<var_binding*>(u); };
  b.name = [](void* u) { return static_cast<var_binding*>(u)->name.c_str(); };
  b.store = [](void* u, const void* v, int) {
    auto* d = static_cast<var_binding*>(u);
    navigator_set_var(d->nav, d->name, static_cast<const char*>(v));
  };
  b.load = [](void* u, void* dest, int) {
    auto* d = static_cast<var_binding*>(u);
    // When the variable does not exist yet, the target is left untouched, so the widget keeps
    // whatever it started with.
    if (d->nav->variables.contains(d->name)) *static_cast<bound_text*>(dest) = navigator_var(d->nav, d->name);
  };
  return b;
}

// A span with an id showing navigator variables (separated by blanks) as
// they are when the page is written.
class shown_vars : public visual_object {
 public:
  // The id goes into the page's element, where a test finds the values; it is separate from the
  // names of the variables.
  std::string id;
  std::vector<std::string> vars;
};

html_ptr shown_render(visual_object* w) {
  auto* s = static_cast<shown_vars*>(w);
  std::string value;
  // The variables are read while the page is being rendered, not when the widget is built, so
  // values written by callbacks in between are seen. They can hold posted text, hence the escaping
  // below. The widget must belong to a form, because the navigator is reached through it.
  for (std::size_t k = 0; k < s->vars.size(); ++k) value += (k ? " " : "") + navigator_var(w->form->nav, s->vars[k]);
  // An empty span is never written: a code element keeps the id in the page.
  auto span = html_node_new("code", "shown", html_escape(value), 2);
  html_node_set_attr(*span, "id", s->id);
  return span;
}

visual_object* shown(web_form* form, const char* id, std::vector<std::string> vars) {
  auto s = std::make_unique<shown_vars>();
  s->id = id;
  s->vars = std::move(vars);
  visual_object* r = visual_init(std::move(s), nullptr, form, nullptr, nullptr, nullptr, shown_render);
  return r;
}

// Timeline: a day of 96 quarter hours in three profiles and gaps.
widget_binding day_binding() {
  // The data is fixed, so the binding has no user object and nothing to free.
  widget_binding b;
  b.name = [](void*) { return "timeline"; };
  b.load = [](void*, void* dest, int) {
    auto* slots = static_cast<std::vector<std::uint8_t>*>(dest);
    // One slot is a quarter of an hour, so slot 28 is 7:00 (28 / 4). Value 0 covers 7:00 to 12:00
    // and 13:00 to 18:00, value 1 the hour from 12:00, and value 2 18:00 to 22:00; the rest stays
    // a gap. The values are the palette indexes that build_gallery gives colours and names.
    slots->assign(96, timeline_gap);
    for (int i = 28; i < 48; ++i) (*slots)[static_cast<std::size_t>(i)] = 0;
    for (int i = 48; i < 52; ++i) (*slots)[static_cast<std::size_t>(i)] = 1;
    for (int i = 52; i < 72; ++i) (*slots)[static_cast<std::size_t>(i)] = 0;
    for (int i = 72; i < 88; ++i) (*slots)[static_cast<std::size_t>(i)] = 2;
  };
  return b;
}

int bar_clicked(navigator* nav, const char* key) {
  // Keeps the key of the clicked bar, which the element beside the chart prints.
  navigator_set_var(nav, "bar_key", key);
  return 1;
}

void upload_received(visual_object* w) {
  std::string data, name;
  // This handler runs in every load pass, mostly without a file. Taking the file consumes it, so
  // the counter below rises once for each upload and not for each pass.
  if (!visual_upload_take(w, &data, &name)) return;
  navigator* nav = w->form->nav;
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  // Only the first 4096 bytes are written out, as at most 8192 digits; the size below is that of
  // the whole file. The byte must be unsigned: a negative char shifted right would index before
  // the digits. The byte 0x4e gives 4 and 14, thus "4e".
  for (unsigned char c : data.substr(0, 4096)) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  navigator_set_var(nav, "gallery_upload_name", name);
  navigator_set_var(nav, "gallery_upload_size", std::to_string(data.size()));
  navigator_set_var(nav, "gallery_upload_hex", hex);
  // The counter tells a repeated upload of the same file from no upload at all, since the name,
  // size and digits would be equal.
  nav->variables.set_int("gallery_uploads", nav->variables.get_int("gallery_uploads") + 1);
}

int link_clicked(navigator* nav, void*, const char* posted) {
  // Stores the posted key as it arrived, so a test can check that its quotes survived the way
  // through the script.
  navigator_set_var(nav, "link_posted", posted);
  return 1;
}

// A table of 25 rows, 10 a page: a name column under every tab, two
// columns under tab 1 and one under tab 2; the rows can be copied.
visual_object* gallery_table(web_form* form) {
  navigator* nav = form->nav;
  visual_table* t = visual_table_new(form, "grid", "vt", 10);
  // The header spans have to match the cells of each row: one name cell, two value cells for tab 1
  // and one for tab 2.
  visual_table_add_header_text(t, text("uitest_vt_name"), nullptr, 1, vtable_all_tabs);
  visual_table_add_header_text(t, text("uitest_vt_tab1"), nullptr, 2, 1);
  visual_table_add_header_text(t, text("uitest_vt_tab2"), nullptr, 1, 2);
  visual_table_add_tab(t, text("uitest_vt_tab1"), 1);
  visual_table_add_tab(t, text("uitest_vt_tab2"), 2);
  visual_table_add_tabs(t, "vt_tab", 1, 1);
  visual_table_enable_row_copy(t, 0, web_loc_table());
  for (int r = 0; r < 25; ++r) {
    // Row 3 carries markup characters in its name, which have to appear as plain text.
    std::string row_name = "Row " + std::to_string(r) + (r == 3 ? " <b>&" : "");
    vtable_row* row = visual_table_add_row(t, row_name.c_str());
    visual_table_row_add_text(row, row_name.c_str(), nullptr);
    for (int c = 1; c <= 3; ++c) {
      // Each cell has a variable of its own, named by row and column: the locked field of row 5 is
      // "vt_5_1".
      std::string var = "vt_" + std::to_string(r) + "_" + std::to_string(c);
      visual_lineedit* e =
          visual_lineedit_new(form, "inputelement", navigator_text_binding(nav, var.c_str()), 8, 16, nullptr);
      // Row 5's first value column is locked: a plain copy leaves it.
      if (r == 5 && c == 1) visual_set_enabled(e, false);
      // The last argument is the tab: columns 1 and 2 belong to tab 1, column 3 to tab 2.
      visual_table_row_add_cell(row, e, nullptr, -1, 2, 1, 1);
    }
  }
  // A plain post of the page, for the browser cases.
  visual_container* box = visual_container_new(form, nullptr, nullptr);
  visual_container_add(
      box,
      visual_button_new(form, {.class_style = "pushbtn", .kind = 1, .text = text("uitest_save"), .name = "vt_save"}));
  visual_container_add(box, t);
  return box;
}

// Twelve months; December cannot be chosen.
int month_items(visual_multi_item* item, void*, void*) {
  // The index is advanced before it is used: -1 on entry gives item 0 with the text number 1, and
  // 11 on entry becomes 12 and ends the list with 0.
  if (++item->index >= 12) return 0;
  visual_multi_item_set_label(item, loc_text(web_loc_table(), text_key_int("month_name", item->index + 1).c_str()));
  if (item->index == 11) item->not_selectable = 1;
  return 1;
}

// The bits of a multi-selection list as the digits "0"/"1" of a navigator
// variable named like the widget.
widget_binding bits_binding(navigator* nav, const char* name) {
  // Takes over the user object, its release and the name from the text binding; only the two
  // conversions below differ.
  widget_binding b = text_binding(nav, name);
  b.store = [](void* u, const void* v, int size) {
    auto* d = static_cast<var_binding*>(u);
    const auto* bytes = static_cast<const std::uint8_t*>(v);
    std::string digits;
    // The size counts bytes, and the lowest bit of each byte comes first. The bytes 0x05 and 0x04
    // become "1010000000100000": digits 0, 2 and 10, which are January, March and November in the
    // month lists.
    for (int i = 0; i < size * 8; ++i) digits += (bytes[i / 8] >> (i % 8)) & 1 ? '1' : '0';
    navigator_set_var(d->nav, d->name, digits);
  };
  b.load = [](void* u, void* dest, int size) {
    auto* d = static_cast<var_binding*>(u);
    std::string digits = navigator_var(d->nav, d->name);
    auto* bytes = static_cast<std::uint8_t*>(dest);
    // Bits are only set and never cleared, so the target has to arrive zeroed. The loop stops at
    // the shorter of the two lengths: missing digits leave their bits alone, surplus digits are
    // ignored.
    for (int i = 0; i < size * 8 && i < static_cast<int>(digits.size()); ++i)
      if (digits[static_cast<std::size_t>(i)] == '1')
        bytes[i / 8] = static_cast<std::uint8_t>(bytes[i / 8] | (1 << (i % 8)));
  };
  return b;
}

// The items of an ordered list as "value" or "value*" (flagged), joined by commas.
widget_binding order_binding(navigator* nav, const char* name) {
  // As in bits_binding, the text binding supplies the user object and its release.
  widget_binding b = text_binding(nav, name);
  b.store = [](void* u, const void* v, int) {
    auto* d = static_cast<var_binding*>(u);
    const auto* words = static_cast<const std::uint32_t*>(v);
    std::string text;
    // The first word is the number of items and the items follow from index 1. The words 2, 3 and
    // 1 with the flag become "3,1*". The flag has to be masked out before the number is written.
    for (std::uint32_t k = 1; k <= words[0]; ++k)
      text += (k > 1 ? "," : "") + std::to_string(words[k] & ~orderlist_flag) + (words[k] & orderlist_flag ? "*" : "");
    navigator_set_var(d->nav, d->name, text);
  };
  b.load = [](void* u, void* dest, int) {
    auto* d = static_cast<var_binding*>(u);
    // Loading differs from storing in its layout: the vector receives the items alone, without a
    // leading count, and they are appended to what it holds.
    auto* items = static_cast<std::vector<std::uint32_t>*>(dest);
    std::string text = navigator_var(d->nav, d->name);
    for (std::size_t p = 0; p < text.size();) {
      std::size_t comma = text.find(',', p);
      std::string part = text.substr(p, comma == std::string::npos ? std::string::npos : comma - p);
      // Empty parts, as between two commas in a row, are skipped. atoi stops at the star, so "1*"
      // yields 1 and the flag is added from the last character.
      if (!part.empty())
        items->push_back(static_cast<std::uint32_t>(std::atoi(part.c_str())) |
                         (part.back() == '*' ? orderlist_flag : 0));
      p = comma == std::string::npos ? text.size() : comma + 1;
    }
  };
  return b;
}

// The item function gets just this pointer and no length, so the null at the end marks where the
// names stop. The order list, the combo box and the combo list below share the array; the name in
// angle brackets tests escaping in each of them.
const char* const order_names[] = {"Alpha", "Beta", "Gamma", "Delta", "<Epsilon>", nullptr};

int build_gallery(navigator_page*, web_form* form) {
  navigator* nav = form->nav;
  form_add_widget(form, visual_hidden_submit_new(form));
  form_add_widget(form,
                  visual_html_raw(form, nullptr,
                                  "<p class=\"links\"><a id=\"link_home\" href=\"javascript:do_submit_jump('home')\">" +
                                      html_escape(text("uitest_home")) + "</a></p>"));
  visual_grid* g = visual_grid_new(form, "grid", -100, "gallery");
  // Adds one line to the grid: the text of the given key on the left, the widget on the right. The
  // grid itself joins the form only at the end of the function.
  auto row = [&](const char* label, visual_object* w) {
    grid_row* r = visual_grid_add_row(g);
    visual_grid_add_cell(g, r, 160, -1, 1, 1, 2, visual_label_new(form, nullptr, text(label), false), nullptr);
    visual_grid_add_cell(g, r, -1, -1, 1, 1, 2, w, nullptr);
  };

  // With 96 slots of 6 pixels the timeline is 576 pixels wide, and 4 slots per label give one
  // scale cell for each hour.
  visual_timeline* tl = visual_timeline_new(form, "tlscale", day_binding(), 6, 14, 4, 1, nullptr);
  visual_timeline_set_entry(tl, 0, 0x40, 0x90, 0x40, text("uitest_tl_day"));
  // This run is 4 slots or 24 pixels wide, so at 7 pixels a character only the first 3 bytes of
  // the name are shown.
  visual_timeline_set_entry(tl, 1, 0xe0, 0xa0, 0x20, text("uitest_tl_lunch"));
  visual_timeline_set_entry(tl, 2, 0x40, 0x60, 0xc0, "<night & 'late'>");
  row("uitest_timeline", tl);

  visual_barchart* h = visual_barchart_new(form, nullptr, 1, 400, 240, 14);
  // The bars cover a label with markup characters, a key with an apostrophe, a negative value and
  // a zero. The first argument is the key, kept apart from the visible label.
  visual_barchart_add_bar(h, "jan", "January", "30", 30, "#4080c0", "barlabel");
  visual_barchart_add_bar(h, "feb", "<February>", "15", 15, "#40a040", "barlabel");
  visual_barchart_add_bar(h, "it's", "March", "-5", -5, "#c04040", "barlabel");
  visual_barchart_add_bar(h, "apr", "April", "0", 0, "#c04040", "barlabel");
  visual_barchart_set_click(h, bar_clicked);
  visual_container* bars = visual_container_new(form, nullptr, nullptr);
  visual_container_add(bars, h);
  visual_container_add(bars, shown(form, "bar_key", {"bar_key"}));
  row("uitest_barchart", bars);
  visual_barchart* v = visual_barchart_new(form, nullptr, 0, 120, 100, 24);
  visual_barchart_set_values_hidden(v, 0);
  for (int k = 0; k < 6; ++k) {
    std::string n = std::to_string(k * k);
    visual_barchart_add_bar(v, n.c_str(), std::to_string(k).c_str(), n.c_str(), k * k, "#7088a0", "barlabel");
  }
  row("uitest_barchart_v", v);

  visual_dateedit* d1 =
      visual_dateedit_new(form, nullptr, text_binding(nav, "date1"), "calsel", "caloth", "calhead", 0, web_loc_table());
  visual_container* dates = visual_container_new(form, nullptr, nullptr);
  visual_container_add(dates, d1);
  visual_container_add(dates, shown(form, "date1", {"date1"}));
  row("uitest_date", dates);
  // A second date field on a variable of its own, this time with the calendar enabled and with
  // ajax, so that both ways of editing can be compared on one page.
  visual_dateedit* d2 =
      visual_dateedit_new(form, nullptr, text_binding(nav, "date2"), "calsel", "caloth", "calhead", 1, web_loc_table());
  visual_dateedit_enable_calendar(d2);
  visual_set_ajax(d2, true);
  visual_container* dates2 = visual_container_new(form, nullptr, nullptr);
  visual_container_add(dates2, d2);
  visual_container_add(dates2, shown(form, "date2", {"date2"}));
  row("uitest_date_popup", dates2);

  // The upload form is separate from the main form and sends only the file and the post cookie, so
  // the session id has to travel in its action. Without a session the id is left empty.
  std::string action = "/uitest?NVSID=" + (nav->session ? nav->session->id : std::string());
  visual_upload_field* up = visual_upload_field_new(form, "uploadbox@margin-top:4px", action.c_str(), "",
                                                    text("uitest_upload_file"), text("uitest_upload"));
  // No data is needed, because upload_received reaches the navigator through the widget's form.
  visual_upload_set_handler(up, upload_received, nullptr);
  visual_container* uploads = visual_container_new(form, nullptr, nullptr);
  visual_container_add(uploads, up);
  visual_container_add(uploads,
                       shown(form, "gallery_upload",
                             {"gallery_upload_name", "gallery_upload_size", "gallery_upload_hex", "gallery_uploads"}));
  row("uitest_upload", uploads);

  visual_container* links = visual_container_new(form, nullptr, nullptr);
  // The quotes in the key test the escaping in the link's script. No target is given, so a click
  // only runs link_clicked.
  visual_container_add(links, visual_file_link_new(form, "pagejump", text("uitest_value_link"), "/images/page.gif",
                                                   nullptr, "vlink", "file 'a'.txt", nullptr, link_clicked, nullptr));
  visual_container_add(links, shown(form, "link_posted", {"link_posted"}));
  row("uitest_value_link", links);

  // The tag's argument is the name under which gallery_register stores the page sequence; change
  // both together.
  row("uitest_wizard", visual_smarttext_new(form, nullptr, "\\wizard{uiwizard}", nullptr, nullptr));
  row("uitest_vtable", gallery_table(form));
  // The list and the popup further down share month_items but use different variables, so a choice
  // in one does not alter the other.
  visual_multiselect* months = visual_multiselect_new(form, "multilist", bits_binding(nav, "months"), month_items,
                                                      nullptr, 12, 3, 3, "tabsel", "tabunsel");
  visual_set_ajax(months, true);
  visual_container* ms = visual_container_new(form, nullptr, nullptr);
  visual_container_add(ms, months);
  visual_container_add(ms, shown(form, "months", {"months"}));
  row("uitest_multiselect", ms);
  visual_multiselect* pop = visual_multiselect_new(form, "multilist", bits_binding(nav, "months_pop"), month_items,
                                                   nullptr, 12, 12, 4, "tabsel", "tabunsel");
  visual_multiselect_set_popup_at(pop, 2);
  visual_multiselect_set_empty_text(pop, text("uitest_none"));
  visual_multiselect_set_all_text(pop, text("uitest_all"));
  row("uitest_multiselect_popup", pop);
  // The cast only fits the array to the untyped data parameter; the names are constants and must
  // not be written to.
  visual_orderlist* order = visual_orderlist_new(form, "multilist", order_binding(nav, "order"), visual_items_strings,
                                                 const_cast<char**>(order_names), 3, -100, 4, "tabsel", "tabunsel");
  visual_orderlist_set_flag_mode(order, 0);
  visual_set_ajax(order, true);
  visual_container* ol = visual_container_new(form, nullptr, nullptr);
  visual_container_add(ol, order);
  visual_container_add(ol, shown(form, "order", {"order"}));
  row("uitest_orderlist", ol);

  // The widgets of the other pages, so that this page holds every kind.
  visual_table* titled = nullptr;
  // The call returns the outer box and hands back the inner table through the last argument. Rows
  // go into the table, while the box is what joins the form.
  visual_container* box = visual_titled_table_new(nullptr, form, nullptr, text("uitest_more"), &titled);
  vtable_row* r1 = visual_table_add_row(titled, nullptr);
  visual_table_row_add_text(r1, text("uitest_button"), nullptr);
  visual_table_row_add_cell(
      r1,
      visual_button_new(form, {.class_style = "pushbtn", .kind = 1, .text = text("uitest_save"), .name = "more_save"}),
      nullptr, -1, 2, 1, 1);
  vtable_row* r2 = visual_table_add_row(titled, nullptr);
  visual_table_row_add_text(r2, text("uitest_name"), nullptr);
  visual_table_row_add_cell(
      r2, visual_lineedit_new(form, "inputelement", navigator_text_binding(nav, "more_name"), 16, 16, nullptr), nullptr,
      -1, 2, 1, 1);
  vtable_row* r3 = visual_table_add_row(titled, nullptr);
  visual_table_row_add_text(r3, text("uitest_notes"), nullptr);
  visual_table_row_add_cell(
      r3, visual_textarea_new(form, "inputelement", navigator_text_binding(nav, "more_notes"), 30, 2, nullptr), nullptr,
      -1, 2, 1, 1);
  vtable_row* r4 = visual_table_add_row(titled, nullptr);
  // The checkbox, the combo box and the combo list are bound to integer variables in the
  // navigator's scope, unlike the text fields above them.
  visual_checkbox* cb = visual_checkbox_new(
      form, nullptr, navigator_value_bind(nav, "more_check", "more_check", NAV_BIND_INT, NAV_SCOPE_NAVIGATOR), 1, 0);
  visual_checkbox_set_label(cb, text("uitest_toggle"), 1);
  visual_table_row_add_text(r4, text("uitest_toggle"), nullptr);
  visual_table_row_add_cell(r4, cb, nullptr, -1, 2, 1, 1);
  vtable_row* r5 = visual_table_add_row(titled, nullptr);
  visual_table_row_add_text(r5, text("uitest_orderlist"), nullptr);
  visual_table_row_add_cell(
      r5,
      visual_combo_new(form, "listelement",
                       navigator_value_bind(nav, "more_select", "more_select", NAV_BIND_INT, NAV_SCOPE_NAVIGATOR),
                       visual_items_strings, const_cast<char**>(order_names)),
      nullptr, -1, 2, 1, 1);
  vtable_row* r6 = visual_table_add_row(titled, nullptr);
  visual_table_row_add_text(r6, text("uitest_multiselect_popup"), nullptr);
  visual_combo* pick = visual_combolist_new(
      form, nullptr, navigator_value_bind(nav, "more_list", "more_list", NAV_BIND_INT, NAV_SCOPE_NAVIGATOR),
      visual_items_strings, const_cast<char**>(order_names), 1, -100, "tabsel", "tabunsel");
  visual_table_row_add_cell(r6, pick, nullptr, -1, 2, 1, 1);
  // The box is added before the grid, although the grid was filled first; the order of these calls
  // is the order of the widgets in the form.
  form_add_widget(form, box);
  form_add_widget(form, g);
  return 1;
}

}  // namespace

void gallery_register(navigator* nav) {
  navigator_add_page(nav, navigator_page_new("gallery", text("uitest_gallery"), "uitest", text("uitest_group_widgets"),
                                             build_gallery, 0));
  // The page has to be added first, because the help text is set on the page found by its name.
  navigator_page_set_text(navigator_find_page(nav, "gallery"), "info", text("uitest_info"));
  navigator_add_subpage(nav, "top", "gallery");
  // The sequence is made only if this navigator has none yet, so registering again keeps the
  // existing one. The navigator gets the function that frees it along with the pointer.
  if (!navigator_get_data(nav, "uiwizard")) {
    page_sequence* s = page_sequence_new(nav, text("uitest_wizard_done"), text("uitest_wizard_step"));
    // Only names are stored, so these pages may be registered later; page_sequence_locate looks
    // them up each time. With all four available, the gallery is step 4 of 4 and shows the
    // finished text.
    for (const char* p : {"home", "forms", "widgets", "gallery"}) page_sequence_add(s, p);
    navigator_set_data(nav, "uiwizard", s, [](void* p) { page_sequence_free(static_cast<page_sequence*>(p)); });
  }
}

}  // namespace nv
