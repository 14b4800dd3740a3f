/*
 * Keeps the widgets of a web page: a form owns them, finds them by name, feeds posted values into
 * them and writes them out as a page or as script for an AJAX reply. Values enter through the
 * store functions, which look up the widget for each posted name, and events go through a separate
 * pass. Removal has two steps: a discarded widget stays in the lists until
 * form_drop_removed_widgets sweeps them. A refused value is remembered by field name, logged on
 * the navigator and flagged, so that the next AJAX reply carries the message panel. Labels for
 * messages and inputs are derived from the surrounding table or grid.
 */
#include "server/webui/web_form.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/sfl/sfl_console.h"
#include "server/core/msg_log.h"
#include "server/core/utilities.h"
#include "server/core/lang_file.h"
#include "server/webui/decorations.h"
#include "server/webui/grid.h"
#include "server/webui/html_escape.h"
#include "server/webui/navigator.h"
#include "server/webui/vtable.h"

namespace nv {

namespace {

// Borrowed pointer set by web_set_loc_table; the table must live as long as texts are looked up.
const loc_table* toolkit_texts = nullptr;

// The form and field whose posted value is being stored (one agent thread
// runs every request).
web_form* storing_form = nullptr;
// Filled only for the duration of store_one, together with storing_form.
std::string storing_field;

// The class of a field whose value was refused, its style kept.
void mark_refused(visual_object* w) {
  // A class string may carry a style after '@', and only the part before it is replaced:
  // "box@width:9" becomes "boxed"-free "inputelementerror@width:9". With no '@' or no class at all
  // the result is the plain error class. Marking twice changes nothing more.
  const std::size_t at = w->class_style ? w->class_style->find('@') : std::string::npos;
  w->class_style = "inputelementerror" + (at == std::string::npos ? std::string() : w->class_style->substr(at));
}

// Stores one posted value with the field known to form_value_refused_now.
void store_one(web_form* form, visual_object* w, const std::string& value) {
  // Both variables are reset right after the store, so a refusal raised at another time, such as
  // from an event handler, is not charged to the field stored last.
  storing_form = form;
  storing_field = w->name;
  visual_store_value(w, value.c_str());
  storing_form = nullptr;
  storing_field.clear();
}

#ifdef NDEBUG
// With NDEBUG a duplicate widget name is only reported and the widget dropped; without it the
// program aborts. form_set_name_refusal_fatal overrides either default.
bool name_refusal_fatal = false;
#else
bool name_refusal_fatal = true;
#endif

// The posted variables, most recently added first (the order in which the
// kit's symbol table lists them).
std::vector<std::pair<std::string, std::string>> posted_newest_first(const sfl_symtab* posted) {
  // The pairs are copies, so widgets may act on the request while a caller walks the list.
  std::vector<std::pair<std::string, std::string>> vars;
  sfl_symtab_each(posted, [&](const sfl_symbol& s) {
    vars.emplace_back(s.name, s.value);
    return true;
  });
  std::reverse(vars.begin(), vars.end());
  return vars;
}

// Null both when the request posted nothing and when the variable is absent.
const sfl_symbol* posted_var(const web_form* form, std::string_view name) {
  return form->posted ? sfl_symtab_find(form->posted, name) : nullptr;
}

// The text a label shows, without blanks and a colon at its end; "" for
// every other widget.
std::string label_text(const visual_object* w) {
  const auto* l = dynamic_cast<const visual_label*>(w);
  if (!l || !l->text) return {};
  // The end is stripped of blanks and colons in any mix, the front of blanks only: " Port : "
  // gives "Port", and a text of just " : " gives "".
  std::string t = *l->text;
  while (!t.empty() && (t.back() == ' ' || t.back() == ':')) t.pop_back();
  const std::size_t first = t.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : t.substr(first);
}

// The last label with a text before the cell of that widget in a row.
template <class Cells>
std::string label_before(const Cells& cells, std::size_t at) {
  // Counts down from at - 1, so the widget's own cell is not considered and the nearest label
  // wins. With at 0 the loop does not run.
  for (std::size_t k = at; k-- > 0;)
    if (std::string t = label_text(cells[k].widget); !t.empty()) return t;
  return {};
}

// The label of the widget shown in a cell of the table: the header of its
// column where the table shows its header, else the label before it in its
// row, else the header it hides (a table that repeats one shown above it),
// else the label of the row above that it continues. Null when the widget
// is in no cell of the table.
std::optional<std::string> table_label(const visual_table* t, const visual_object* w) {
  // Maps a column position to its header by adding up colspans. With header colspans 2 and 1,
  // columns 0 and 1 belong to the first header and column 2 to the second; a column past the last
  // header gives "".
  const auto header_of = [t](int column) {
    int start = 0;
    for (const vtable_header& h : t->headers) {
      if (column >= start && column < start + h.colspan) return label_text(h.widget);
      start += h.colspan;
    }
    return std::string();
  };
  for (const auto& row : t->rows) {
    int column = 0;
    // The colspan of the cell just passed is added before k moves on, so column is the position
    // where cell k starts, which differs from k once a cell spans several columns.
    for (std::size_t k = 0; k < row->cells.size(); column += row->cells[k++].colspan) {
      if (row->cells[k].widget != w) continue;
      if (!t->no_header)
        if (std::string text = header_of(column); !text.empty()) return text;
      if (std::string text = label_before(row->cells, k); !text.empty()) return text;
      if (t->no_header)
        if (std::string text = header_of(column); !text.empty()) return text;
      // A row without a label of its own continues the row above it.
      for (std::size_t above = static_cast<std::size_t>(&row - t->rows.data()); above-- > 0;) {
        // The index of the current row comes from its address within t->rows, which works because
        // row is a reference to the vector's element. The rows above are then tried nearest first.
        const std::vector<vtable_cell>& cells = t->rows[above]->cells;
        // Counts the cells of the upper row that start left of the column, since its spans may
        // differ. With colspans 1, 2, 1 and column 3, at runs 0, 1, 3 and before ends at 2, so
        // cells 1 and 0 are searched.
        std::size_t before = 0;
        for (int at = 0; before < cells.size() && at < column; at += cells[before++].colspan) {
        }
        if (std::string text = label_before(cells, before); !text.empty()) return text;
      }
      // The widget was found but has no label; form_field_label then goes on to the next container
      // outwards, as it does for null.
      return std::string();
    }
  }
  return std::nullopt;
}

// The label of the widget shown in a cell of the grid: the label before it
// in its row, else the nearest label above it in its column (a row of
// titles). Null when the widget is in no cell of the grid.
std::optional<std::string> grid_label(const visual_grid* g, const visual_object* w) {
  // Works like table_label, but a grid has no headers, so its upper rows take that part.
  for (std::size_t r = 0; r < g->rows.size(); ++r) {
    const std::vector<grid_cell>& cells = g->rows[r].cells;
    int column = 0;
    for (std::size_t k = 0; k < cells.size(); column += cells[k++].colspan) {
      if (cells[k].widget != w) continue;
      if (std::string t = label_before(cells, k); !t.empty()) return t;
      // In each upper row only the cell covering the column counts. If that cell has no label
      // text, the break ends this row and the search goes on one row higher.
      for (std::size_t above = r; above-- > 0;) {
        int at = 0;
        for (const grid_cell& c : g->rows[above].cells) {
          if (column >= at && column < at + c.colspan) {
            if (std::string t = label_text(c.widget); !t.empty()) return t;
            break;
          }
          at += c.colspan;
        }
      }
      return std::string();
    }
  }
  return std::nullopt;
}

}  // namespace

// An input without a label gets no aria-label attribute at all rather than an empty one.
void form_label_input(html_node& input, const visual_object* w) {
  if (const std::string label = form_field_label(w); !label.empty()) html_node_set_attr(input, "aria-label", label);
}

// The comparison with the key relies on loc_text giving back the key itself when there is no such
// text. Label "Port" and typed "abc" then become Port: "abc"; with no label only the quoted text
// is left.
std::string form_value_detail(const std::string& label, const std::string& typed) {
  if (label.empty()) return "\"" + typed + "\"";
  // Without the toolkit's texts the label still comes first.
  const char* format = loc_text(web_loc_table(), "ui_value_typed_in");
  return loc_fill(std::strcmp(format, "ui_value_typed_in") == 0 ? "%s: \"%s\"" : format, {label, typed});
}

// A label set on the widget itself ends the search, even when it is empty.
std::string form_field_label(const visual_object* w) {
  if (!w) return {};
  if (w->label) return *w->label;
  // The field, or the container around it that a table or grid holds.
  const visual_object* shown = w;
  // shown trails p by one level, because a table cell holds the outermost container and not the
  // field inside it. For a field in a container in a table, the first step finds neither table nor
  // grid, and the second looks up the container in the table. The innermost table or grid that
  // yields a text wins.
  for (const visual_object* p = w->parent_container; p; shown = p, p = p->parent_container) {
    std::optional<std::string> found;
    if (const auto* t = dynamic_cast<const visual_table*>(p))
      found = table_label(t, shown);
    else if (const auto* g = dynamic_cast<const visual_grid*>(p))
      found = grid_label(g, shown);
    if (found && !found->empty()) return *found;
  }
  return {};
}

// The result is never 0: digits that are all zeros give 1. Nine digits stay below 2147483647, so
// the value also fits where long has 32 bits.
long form_new_post_cookie() {
  long v = std::atol(random_digits(9).c_str());
  return v == 0 ? 1 : v;
}

web_form::web_form(navigator* n) : nav(n), post_cookie(form_new_post_cookie()) {}

// Clearing explicitly keeps the newest-first destruction, an order that destroying the vector
// itself would not guarantee.
web_form::~web_form() { form_clear(this); }

std::unique_ptr<web_form> form_new(navigator* nav) { return std::make_unique<web_form>(nav); }

void form_free(std::unique_ptr<web_form>& form) { form.reset(); }

// Gives -1 when there is no form or no navigator to ask.
int form_browser_kind(const web_form* form) { return form && form->nav ? form->nav->browser_kind : -1; }

// On success the form takes over the widget and w is left empty. On a name already held by a live
// widget, w is destroyed and null, so the caller must not use any pointer it kept. With a null
// form w is untouched.
bool form_register_widget(web_form* form, std::unique_ptr<visual_object>& w) {
  if (!form || !w) return false;
  if (w->name.empty()) {
    w->name = "vo" + std::to_string(form->counter++);
  }
  // Only a live widget blocks the name. A discarded one may still hold it until the next sweep, so
  // by_name can have several entries for one name.
  if (visual_object* other = form_find_widget(form, w->name); other && !other->discarded()) {
    form_name_refused(w->name);
    w.reset();
    return false;
  }
  // Taken before the move, which empties w.
  visual_object* raw = w.get();
  form->widgets.push_back(std::move(w));
  form->by_name.emplace(raw->name, raw);
  // A widget rebuilt under the name of a refused field gets the error class at once.
  if (form->refused.count(raw->name)) mark_refused(raw);
  return true;
}

// The name goes into form->refused even if no such widget exists yet, so that form_register_widget
// can mark it later. With mark false the field keeps its look and only the message is logged.
void form_value_refused(web_form* form, const std::string& field, const std::string& message, const std::string& typed,
                        bool mark) {
  if (!form) return;
  if (mark) form->refused.insert(field);
  if (visual_object* w = mark ? form_find_widget(form, field) : nullptr) {
    mark_refused(w);
    w->update();
  }
  // The panel names the field beside the typed text (which also keeps the
  // messages of several fields apart: the log holds one entry per detail).
  const std::string detail = form_value_detail(form_field_label(form_find_widget(form, field)), typed);
  if (form->nav) msg_log_add(&form->nav->log, 1, message, detail, false);
  form->refusal_unshown = true;
}

// Marks a field without logging a message of its own; the flag still makes the next AJAX reply
// bring the message panel.
void form_field_mark(web_form* form, const std::string& field) {
  if (!form) return;
  form->refused.insert(field);
  if (visual_object* w = form_find_widget(form, field)) {
    mark_refused(w);
    w->update();
  }
  form->refusal_unshown = true;
}

// For code that checks a value while it is being stored and knows neither form nor field. False
// means that no store is under way and nothing was recorded, so the caller has to report the
// refusal itself.
bool form_value_refused_now(const std::string& message, const std::string& typed) {
  if (!storing_form) return false;
  form_value_refused(storing_form, storing_field, message, typed);
  return true;
}

// The console line is written in both modes; stderr gets it too before the abort.
void form_name_refused(const std::string& name) {
  sfl_console_print("web page: a second widget named \"%s\" was refused", name.c_str());
  if (name_refusal_fatal) {
    std::fprintf(stderr, "web page: a second widget named \"%s\" was refused\n", name.c_str());
    std::abort();
  }
}

void form_set_name_refusal_fatal(bool fatal) { name_refusal_fatal = fatal; }

// top only borrows the pointer and sets the order of rendering; ownership lies with form->widgets,
// so the widget has to be registered as well.
void form_add_widget(web_form* form, visual_object* w) {
  if (form && w) form->top.push_back(w);
}

// The form owns the node until form_collect_nodes moves it out.
void form_add_after_node(web_form* form, html_ptr node) {
  if (form && node) form->after_nodes.push_back(std::move(node));
}
void form_add_before_node(web_form* form, html_ptr node) {
  if (form && node) form->before_nodes.push_back(std::move(node));
}
void form_add_form_node(web_form* form, html_ptr node) {
  if (form && node) form->form_nodes.push_back(std::move(node));
}

void form_clear(web_form* form) {
  if (!form) return;
  // These lists hold bare pointers into form->widgets and are emptied first, so none of them
  // dangles while widgets are destroyed.
  form->top.clear();
  form->by_name.clear();
  // Destroyed newest first, so that no widget outlives one it refers to.
  while (!form->widgets.empty()) {
    // The widget leaves the vector before its destructor runs, so a destructor that looks at the
    // form finds no half-destroyed entry. Popping from the back gives the newest-first order.
    std::unique_ptr<visual_object> w = std::move(form->widgets.back());
    form->widgets.pop_back();
    w.reset();
  }
  form->before_nodes.clear();
  form->after_nodes.clear();
  // Generated names start again at "vo0", so a page rebuilt in the same order gets the same names.
  // form->refused is not emptied here, which lets the rebuilt fields be marked.
  form->counter = 0;
  form->tab_index = 1;
}

// A live widget wins over discarded ones of the same name. If there are only discarded ones the
// first of them is returned, so a caller that needs a live widget must check discarded().
visual_object* form_find_widget(const web_form* form, std::string_view name) {
  if (!form) return nullptr;
  auto [first, last] = form->by_name.equal_range(std::string(name));
  visual_object* dead = nullptr;
  for (auto it = first; it != last; ++it) {
    if (!it->second->discarded()) return it->second;
    if (!dead) dead = it->second;
  }
  return dead;
}

// Returns how many values were stored. Posted names without a widget, or whose widget takes no
// input, are skipped.
int form_store_posted_values(web_form* form) {
  if (!form) return 0;
  int count = 0;
  for (const auto& [name, value] : posted_newest_first(form->posted)) {
    visual_object* w = form_find_widget(form, name);
    if (!w || !w->accepts_input()) continue;
    store_one(form, w, value);
    ++count;
  }
  return count;
}

// Being a pass of its own, it lets a caller store all values before the first handler runs. Each
// widget is looked up at its turn, because an earlier handler may have discarded or replaced it.
int form_dispatch_posted_events(web_form* form) {
  if (!form) return 0;
  int count = 0;
  for (const auto& [name, value] : posted_newest_first(form->posted)) {
    visual_object* w = form_find_widget(form, name);
    if (!w || !w->accepts_input()) continue;
    visual_handle_event(w, value.c_str());
    ++count;
  }
  return count;
}

// Stores the single value of an AJAX request: ajax_o names the widget and ajax_a holds the value.
// Returns 0 if either is absent or no widget accepts it.
int form_store_ajax_value(web_form* form) {
  const sfl_symbol* o = posted_var(form, "ajax_o");
  const sfl_symbol* a = posted_var(form, "ajax_a");
  if (!o || !a) return 0;
  visual_object* w = form_find_widget(form, o->value);
  if (!w || !w->accepts_input()) return 0;
  store_one(form, w, a->value);
  return 1;
}

// Makes HTML fit inside a quoted script string. Each character is handled once, so an added
// backslash is not escaped again: say "hi" becomes say \"hi\". A raw line break would end the
// string literal early.
std::string ajax_escape(std::string_view html) {
  std::string out;
  out.reserve(html.size() + 16);
  for (char c : html) {
    switch (c) {
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\'': out += "\\'"; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out;
}

// Writes one statement that replaces the content of the page element "ajax_" plus the widget's
// name. The value is loaded first so that the rendering shows the current one. A widget that
// renders nothing empties its element, and a page without the element ignores the statement.
int form_write_ajax_update_script(web_form*, visual_object* w, safe_string& out) {
  visual_load_value(w);
  out.append("var o=document.getElementById('ajax_");
  out.append(js_escape(w->name));
  out.append("'); if (o) {o.innerHTML=\"");
  if (html_ptr node = visual_render_if_visible(w)) {
    safe_string html(4096, 1024);
    html_node_render(*node, html);
    out.append(ajax_escape(html.view()));
  }
  out.append("\";} ");
  return 1;
}

// Writes the script that the page evaluates as the reply. Returns 0 with nothing written when
// ajax_o names an unknown widget. The form must not be null here.
int form_write_ajax_reply(web_form* form, safe_string& out) {
  visual_object* named = nullptr;
  const sfl_symbol* o = posted_var(form, "ajax_o");
  // "timer" is what the page's periodic poll sends in place of a widget name. It and an absent
  // ajax_o both lead to a reply without a named widget.
  if (o && o->value != "timer") {
    named = form_find_widget(form, o->value);
    if (!named) return 0;
  }
  form->ajax_running = 1;
  // The named widget is written first, and without the VO_AJAX test that the others must pass.
  if (named && !named->discarded() && (named->flags & VO_NEEDS_UPDATE)) form_write_ajax_update_script(form, named, out);
  auto live_ajax = [](const visual_object* w) {
    return !(w->flags & (VO_DISCARDED | VO_NOT_RENDERED)) && (w->flags & VO_AJAX);
  };
  // Widgets created while writing are not visited in this reply.
  std::vector<visual_object*> all;
  // The copy is needed because a new widget may make form->widgets reallocate. The pointers hold
  // as long as form_drop_removed_widgets is not called during the loops.
  for (const auto& w : form->widgets) all.push_back(w.get());
  // Finding changes, loading and writing are three separate passes, so all flagged values are
  // loaded before the first of these widgets is rendered.
  for (visual_object* w : all)
    if (live_ajax(w) && visual_value_changed(w) == 1) w->flags |= VO_NEEDS_UPDATE | VO_NEEDS_LOAD;
  // Loading also covers widgets without VO_AJAX and ones not rendered.
  for (visual_object* w : all)
    if (!w->discarded() && (w->flags & VO_NEEDS_LOAD)) visual_load_value(w);
  for (visual_object* w : all)
    if (live_ajax(w) && (w->flags & VO_NEEDS_UPDATE)) form_write_ajax_update_script(form, w, out);
  // A value this request refused is told at once, not at the next full
  // page: the message panel goes along (the messages stay for that page).
  if (form->refusal_unshown) {
    form->refusal_unshown = false;
    if (visual_object* panel = visual_errorlog_panel_new(nullptr, form, "errorlog")) {
      if (html_ptr node = visual_render_if_visible(panel)) {
        safe_string html(4096, 1024);
        html_node_render(*node, html);
        // The typeof test lets a page that lacks the function run the rest of the reply.
        out.append("if (typeof nv_show_messages == 'function') nv_show_messages(\"");
        out.append(ajax_escape(html.view()));
        out.append("\"); ");
      }
    }
  }
  form->ajax_running = 0;
  return 1;
}

// Iterates over a copy, since loading may register widgets and move the vector's storage; such new
// widgets are not loaded in this pass.
int form_load_widget_values(web_form* form) {
  if (!form) return 0;
  std::vector<visual_object*> all;
  for (const auto& w : form->widgets) all.push_back(w.get());
  for (visual_object* w : all)
    if (!w->discarded()) visual_load_value(w);
  return 1;
}

// Destroys the widgets discarded since the last sweep; without drop_pending it does nothing and
// returns 0. No caller may hold a bare pointer to a discarded widget across this call.
int form_drop_removed_widgets(web_form* form) {
  if (!form || !form->drop_pending) return 0;
  // The bare pointers in top, by_name and the children lists go first, because testing discarded()
  // reads the widget and would touch freed memory after the last loop.
  form->top.erase(
      std::remove_if(form->top.begin(), form->top.end(), [](const visual_object* w) { return w->discarded(); }),
      form->top.end());
  for (auto it = form->by_name.begin(); it != form->by_name.end();) {
    if (it->second->discarded())
      it = form->by_name.erase(it);
    else
      ++it;
  }
  // Containers that live on forget their dead children first.
  for (const auto& w : form->widgets) {
    if (w->discarded()) continue;
    if (auto* c = dynamic_cast<visual_container*>(w.get()))
      c->children.erase(
          std::remove_if(c->children.begin(), c->children.end(), [](const visual_object* x) { return x->discarded(); }),
          c->children.end());
  }
  for (auto it = form->widgets.begin(); it != form->widgets.end();) {
    if ((*it)->discarded())
      it = form->widgets.erase(it);
    else
      ++it;
  }
  form->drop_pending = 0;
  return 1;
}

html_ptr form_render_mainform(web_form* form, const std::string& action) {
  auto node = html_node_new("form", nullptr, nullptr, 1);
  html_node_set_attr(*node, "name", "mainform");
  html_node_set_attr(*node, "method", "post");
  html_node_set_attr(*node, "action", action);
  html_node_set_attr(*node, "onsubmit", "return do_sim_ok()");
  html_node_add_child(*node, html_hidden_input_new("dummy", ""));
  std::vector<visual_object*> top = form->top;
  for (visual_object* w : top) html_node_add_child(*node, visual_render_wrapped(w));
  // Done after rendering, so nodes that widgets add meanwhile are included. Each is put in front,
  // which reverses them: nodes A and B end up as B, A, then the dummy input and the widgets.
  for (html_ptr& n : form->form_nodes) html_node_prepend_child(*node, std::move(n));
  form->form_nodes.clear();
  return node;
}

// A which of 1 takes the before nodes, any other value the after nodes. Prepending reverses the
// order in which they were added, and the emptied list makes a second call return a node without
// children.
html_ptr form_collect_nodes(web_form* form, int which) {
  auto node = html_node_new(nullptr, nullptr, nullptr, 0);
  std::vector<html_ptr>& list = which == 1 ? form->before_nodes : form->after_nodes;
  for (html_ptr& n : list) html_node_prepend_child(*node, std::move(n));
  list.clear();
  return node;
}

// The script polls with a single timer: each state change of a request restarts it at 5000 ms. A
// finished request leaves nv_ajax_reqs before its reply is evaluated, so nv_ajax_pending does not
// count it, and an error in the reply is swallowed so that polling goes on. The cookie is sent
// along if the main form has a post_cookie field.
html_ptr form_render_ajax_script(web_form* form, const std::string& url) {
  auto node = html_node_new("script", nullptr, nullptr, 1);
  html_node_set_attr(*node, "type", "text/javascript");
  bool any =
      std::any_of(form->widgets.begin(), form->widgets.end(), [](const auto& w) { return (w->flags & VO_AJAX) != 0; });
  // A page without AJAX widgets gets an empty script element and so does not poll.
  if (!any) {
    html_node_set_text(*node, "");
    return node;
  }
  // Finished requests leave the table of pending ones.
  std::string text =
      "\nvar nv_ajax_reqs = {};\nvar nv_ajax_next = 0;\nvar nv_ajax_poll = 0;\n"
      "function nv_ajax_clear_poll_timer() { try { if (nv_ajax_poll) clearTimeout(nv_ajax_poll); } catch (e) {} "
      "nv_ajax_poll = 0; }\n"
      "function nv_ajax_start_poll_timer() { nv_ajax_clear_poll_timer(); "
      "nv_ajax_poll = setTimeout(nv_ajax_timer, 5000); }\n"
      "function nv_ajax_rpc_completed(index) { var r = nv_ajax_reqs[index]; "
      "if (r && r.readyState == 4) { delete nv_ajax_reqs[index]; "
      "try { eval(r.responseText); } catch (e) {} } nv_ajax_start_poll_timer(); }\n"
      "function nv_ajax_cookie() { var f = document.forms['mainform']; "
      "return (f && f.post_cookie) ? '&post_cookie=' + nv_escape(f.post_cookie.value) : ''; }\n"
      "function nv_ajax_rpc(obj, args, clicked) { return nv_ajax_call('ajax_o=' + nv_escape(obj) + "
      "'&ajax_a=' + nv_escape(args) + '&ajax_c=' + nv_escape(clicked)); }\n"
      "function nv_ajax_call(post_data) { var r = nv_ajax_init_xmlhttp(); if (!r) return false; "
      "var index = nv_ajax_next++; nv_ajax_reqs[index] = r; r.open('POST', '" +
      js_escape(url) +
      "', true); r.setRequestHeader('Content-Type', 'application/iajax'); "
      "r.onreadystatechange = function () { nv_ajax_rpc_completed(index); }; "
      "r.send(post_data + nv_ajax_cookie()); return true; }\n"
      "function nv_ajax_pending() { var n = 0; for (var k in nv_ajax_reqs) ++n; return n; }\n"
      "function nv_ajax_timer() { nv_ajax_rpc('timer', '1', ''); }\n"
      "nv_ajax_start_poll_timer();\n";
  html_node_set_text(*node, text);
  return node;
}

void web_set_loc_table(const loc_table* table) { toolkit_texts = table; }
const loc_table* web_loc_table() { return toolkit_texts; }

// ---------------------------------------------------------------------------
// Small raw-HTML widgets

visual_html* visual_hidden_submit_new(web_form* form) {
  // In print mode the widget exists but writes nothing.
  const char* text = "";
  if (!form->print_mode)
    text = form_browser_kind(form) == 1 ? "<div style=\"visibility: hidden;\"><input type=\"submit\"></div>"
                                        : "<input type=\"image\" border=\"0\" src=\"/images/pixel.gif\">";
  return visual_html_raw(form, nullptr, text);
}

visual_html* visual_focus_script_new(web_form* form, const char* field_name) {
  // Without a field name the caller still gets a widget, just an empty one.
  if (!field_name) return visual_html_raw(form, nullptr, "");
  return visual_html_raw(form, nullptr,
                         "<script type=\"text/javascript\">set_focus('" + js_escape(field_name) + "')</script>");
}

visual_html* visual_anchor_new(web_form* form, const char* name) {
  // Here the name lands in an HTML attribute, while visual_jump_to_anchor_new puts it into a
  // script string, hence the different escapes. Both treat null as an empty name.
  return visual_html_raw(form, nullptr, "<a name=\"" + html_escape(name ? name : "") + "\"></a>");
}

visual_html* visual_jump_to_anchor_new(web_form* form, const char* name) {
  return visual_html_raw(
      form, nullptr,
      "<script language=\"javascript\">jump_to_anchor(\"#" + js_escape(name ? name : "") + "\")</script>");
}

visual_html* visual_line_breaks_new(web_form* form, int n) {
  std::string text;
  // Zero or a negative n gives an empty text.
  for (int k = 0; k < n; ++k) text += "<br>";
  return visual_html_raw(form, nullptr, text);
}

visual_html* visual_colour_swatch_new(web_form* form, int red, int green, int blue) {
  char colour[16];
  // The masks keep each part to two hex digits, so the text is 7 characters and fits the buffer:
  // 255, 128, 0 gives #ff8000. Values out of range wrap, 256 to 00 and -1 to ff.
  std::snprintf(colour, sizeof colour, "#%02x%02x%02x", red & 0xff, green & 0xff, blue & 0xff);
  auto span = html_node_new("span", nullptr, "&nbsp;&nbsp;", 1);
  html_node_set_attr(*span, "style", std::string("background-color: ") + colour);
  return visual_html_new(form, nullptr, std::move(span));
}

}  // namespace nv
