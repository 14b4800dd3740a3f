/*
 * Draws the pages on which a user ticks what a print should contain. The ticks live in navigator
 * variables, one per page, and that state is shared by the check boxes, the bulk buttons and the
 * test that decides whether an entry shows its options. One walk over the children of "top" picks
 * the pages of a print kind; drawing and bulk setting both go through it, so they agree on the
 * set. The registered page builders lead into the same drawing routine, once for a single kind or
 * twice for both.
 */
#include "server/webapps/print_selection.h"

#include <cstdint>

#include "server/core/lang_file.h"
#include "server/core/server_state.h"
#include "server/core/session_manager.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/webui/browser.h"
#include "server/webui/binding.h"
#include "server/webui/button.h"
#include "server/webui/combo.h"
#include "server/webui/grid.h"
#include "server/webui/html_escape.h"
#include "server/webui/navigator.h"
#include "server/webui/smarttext.h"
#include "server/webui/web_form.h"

namespace nv {

namespace {

constexpr int entries_per_table = 13;

const char* text(const char* key) { return loc_text(web_loc_table(), key); }

// The pages a selection of the mode lists: the direct children of "top" in
// order, up to the first name the navigator does not know, that are
// available and of the mode's print kind.
template <class F>
void each_selectable(navigator* nav, int mode, F visit) {
  navigator_page* top = navigator_find_page(nav, "top");
  if (!top) return;
  // The names are copied, so the loop stays valid even if a visit changes the list of children.
  std::vector<std::string> children = top->children;
  for (const std::string& name : children) {
    navigator_page* page = navigator_find_page(nav, name);
    if (!page) break;
    if (!navigator_page_available(page) || page->print_kind != mode) continue;
    visit(page);
  }
}

// The check box of a page's selection variable ("1" ticked, "0" not),
// labelled with the page's title; a click reloads the page (no ajax).
visual_object* check_box(web_form* form, navigator_page* page) {
  std::string variable = print_selection_variable(page->name);
  // The last two arguments are the ticked and unticked values. They have to match the "1" and "0"
  // that print_selection_set_all writes and the "1" that print_selection_build tests, because all
  // three use the same variable.
  visual_checkbox* box = visual_checkbox_new(
      form, nullptr,
      navigator_value_bind(form->nav, variable.c_str(), variable.c_str(), NAV_BIND_INT, NAV_SCOPE_NAVIGATOR), 1, 0);
  visual_checkbox_set_label(box, loc_text(web_loc_table(), page->title.c_str()), 1);
  // The reload is needed because the tick also changes what stands beside the box:
  // print_selection_build adds an entry's options only while it is ticked.
  visual_set_ajax(box, false);
  return box;
}

// The user pointer is no address: print_selection_build packs the mode number into it and the cast
// through intptr_t gets it back. It must never be dereferenced or freed.
void select_all(navigator* nav, void* user) {
  print_selection_set_all(nav, static_cast<int>(reinterpret_cast<intptr_t>(user)), true);
}
void select_none(navigator* nav, void* user) {
  print_selection_set_all(nav, static_cast<int>(reinterpret_cast<intptr_t>(user)), false);
}

// Without a session, a pool registry or a pool under the session's id the answer is false, and
// build_html_pdf then draws the HTML list alone.
bool pool_has_systel(navigator* nav) {
  if (!nav->session || !server().pools) return false;
  cfg_pool* pool = cfgp_registry_find(server().pools, nav->session->id.c_str());
  return pool && pbx_count(pool, "has_systel") > 0;
}

int build_html(navigator_page* page, web_form* form) {
  print_selection_build(page, form, 1);
  return 1;
}
int build_pdf(navigator_page* page, web_form* form) {
  print_selection_build(page, form, 2);
  return 1;
}
int build_html_pdf(navigator_page* page, web_form* form) {
  print_selection_build(page, form, 1);
  if (pool_has_systel(form->nav)) print_selection_build(page, form, 2);
  return 1;
}

}  // namespace

// The check box, the bulk setting and the ticked test all take the name from here, so a change of
// the prefix reaches them together.
std::string print_selection_variable(std::string_view page) { return "print_page_" + std::string(page); }

// Clearing writes "0" and does not remove the variable. Pages of another print kind are not
// visited, so clearing the HTML list leaves the PDF ticks as they were.
void print_selection_set_all(navigator* nav, int mode, bool on) {
  each_selectable(nav, mode, [&](navigator_page* page) {
    navigator_set_var(nav, print_selection_variable(page->name), on ? "1" : "0");
  });
}

// Adds the button bar with its optional hint first and the entries after it. The page argument is
// unused; everything comes from the form's navigator and the mode, which lets build_html_pdf call
// this twice on one form.
void print_selection_build(navigator_page*, web_form* form, int mode) {
  navigator* nav = form->nav;
  void* mode_value = reinterpret_cast<void*>(static_cast<intptr_t>(mode));
  // 1.
  if (nav->session) nav->session->variables.set("print_for_task", "nvcfg");
  // 2. the buttons
  form_add_widget(form, visual_line_breaks_new(form, 1));
  visual_grid* bar = visual_grid_new(form, "@width:100%", -1, nullptr);
  bar->cellspacing = 2;
  grid_row* row = visual_grid_add_row(bar);
  // Keeps widget names apart when both lists stand in one form, for example "sel_all_html" and
  // "sel_all_pdf".
  std::string suffix = mode == 2 ? "_pdf" : "_html";
  visual_grid_add_cell(bar, row, -1, -1, 1, 1, 0,
                       visual_button_new(form, {.class_style = "toolbtn@width:100%",
                                                .kind = 1,
                                                .text = text("text_sel_all"),
                                                .name = ("sel_all" + suffix).c_str(),
                                                .click = select_all,
                                                .user = mode_value}),
                       "tabcell");
  visual_grid_add_cell(bar, row, -1, -1, 1, 1, 0,
                       visual_button_new(form, {.class_style = "toolbtn@width:100%",
                                                .kind = 1,
                                                .text = text("text_sel_none"),
                                                .name = ("sel_none" + suffix).c_str(),
                                                .click = select_none,
                                                .user = mode_value}),
                       "tabcell");
  std::string sid = nav->session ? nav->session->id : std::string();
  // NVSID has to stay the last parameter: the session_id_to_end form takes everything after it as
  // the id, so a new parameter belongs before it. Without a session the URL ends in "NVSID=",
  // which yields an empty id.
  std::string url = (mode == 2 ? "/pdfprint?filename=nvcfg.pdf&NVSID=" : "/print?NVSID=") + sid;
  // Two escapes for two places: the title is markup text, while the URL sits inside a
  // single-quoted script string.
  html_ptr link =
      html_js_link_new(("print_window" + suffix).c_str(), "", "/images/print_off.gif", nullptr,
                       html_escape(text("menu_print_window")).c_str(), "open_print_window('" + js_escape(url) + "')");
  // Right and middle.
  visual_grid_add_cell(bar, row, -1, -1, 1, 1, 2 | (1 << 2), visual_html_new(form, nullptr, std::move(link)),
                       "tabcell");
  // 3. the hint
  const char* hint = mode == 2 ? "text_print_hint_acrobat" : nullptr;
  // Mode 2 has its hint already; mode 1 gets one for four browser kinds, and for other kinds the
  // hint row is left out.
  int kind = nav->browser_kind;
  if (mode == 1 && (kind == 2 || kind == 3 || kind == 4 || kind == 40)) hint = "text_print_hint_ie";
  if (hint) {
    row = visual_grid_add_row(bar);
    // The span of 3 covers the two buttons and the print link of the row above.
    visual_grid_add_cell(bar, row, -1, -1, 3, 1, 0,
                         visual_smarttext_new(form, "steptext", text(hint), nullptr, nullptr), nullptr);
  }
  form_add_widget(form, bar);
  // 4. and 5. the entries, 13 to a table, the tables side by side
  visual_grid* popup = visual_grid_new(form, "popup@width:100%", -1, nullptr);
  grid_row* popup_row = visual_grid_add_row(popup);
  visual_grid* table = nullptr;
  int in_table = 0, tables = 0;
  each_selectable(nav, mode, [&](navigator_page* page) {
    // A table is started at the first entry and again after each full one: 30 entries give tables
    // of 13, 13 and 4, named "pp_html_1" to "pp_html_3" in mode 1. With no entries no table is
    // made.
    if (!table || in_table == entries_per_table) {
      std::string name = "pp" + suffix + "_" + std::to_string(++tables);
      table = visual_grid_new(form, nullptr, -1, name.c_str());
      table->cellspacing = 0;
      // The table joins the popup while still empty, and later rows are added through the kept
      // pointer.
      visual_grid_add_cell(popup, popup_row, -1, -1, 1, 1, 0, table, nullptr);
      in_table = 0;
    }
    ++in_table;
    grid_row* entry = visual_grid_add_row(table);
    visual_grid_add_cell(table, entry, -1, -1, 1, 1, 0, check_box(form, page), "tabcell");
    // Options are built for ticked entries alone, and a null result leaves the row with just its
    // check box. The cast is unchecked, so a page's print builder must return a visual_object.
    if (navigator_var(nav, print_selection_variable(page->name)) == "1")
      if (auto* options = static_cast<visual_object*>(navigator_page_build_print(page)))
        visual_grid_add_cell(table, entry, -1, -1, 1, 1, 0, options, nullptr);
  });
  form_add_widget(form, popup);
}

// These names must match the ones print_selection_page_for returns.
void print_selection_add_pages(navigator* nav) {
  const char* title = text("page_print");
  navigator_add_page(nav, navigator_page_new("page_print_html", title, "top", nullptr, build_html, 0));
  navigator_add_page(nav, navigator_page_new("page_print_pdf", title, "top", nullptr, build_pdf, 0));
  navigator_add_page(nav, navigator_page_new("page_print_html_pdf", title, "top", nullptr, build_html_pdf, 0));
}

// Any kind other than 1 and 2, zero included, leads to the combined page.
const char* print_selection_page_for(int print_kind) {
  return print_kind == 1 ? "page_print_html" : print_kind == 2 ? "page_print_pdf" : "page_print_html_pdf";
}

}  // namespace nv
