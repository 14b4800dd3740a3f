// The page form: the registry of a page's widgets, the page's HTML form
// element "mainform", the dispatch of posted values and clicks to the
// widgets that own the posted names, and the ajax replies that send back
// only the widgets that changed.
#pragma once

#include <cstdint>
#include <list>
#include <set>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/sfl/sfl_symtab.h"
#include "server/core/safe_string.h"
#include "server/webui/html_node.h"
#include "server/webui/visual_object.h"

namespace nv {

struct navigator;
class loc_table;

class web_form {
 public:
  explicit web_form(navigator* nav);
  ~web_form();
  web_form(const web_form&) = delete;
  web_form& operator=(const web_form&) = delete;

  std::vector<html_ptr> after_nodes;
  std::vector<html_ptr> before_nodes;
  std::vector<html_ptr> form_nodes;
  std::vector<visual_object*> top;
  // Every widget of the page in registration order; the form owns them.
  std::list<std::unique_ptr<visual_object>> widgets;
  std::unordered_multimap<std::string, visual_object*> by_name{113};
  navigator* nav = nullptr;
  int counter = 0;
  int print_mode = 0;
  // The number the next page carries in "post_cookie": unpredictable, so
  // that it also serves as the form's token against forged posts.
  long post_cookie = 0;
  int tab_index = 1;
  const sfl_symtab* posted = nullptr;
  int ajax_running = 0;
  int drop_pending = 0;
  // The fields whose posted value a store refused or changed since the last
  // full page: their widgets are built with the class "inputelementerror".
  std::set<std::string> refused;
  // A value was refused since the last reply: an ajax reply brings the
  // message panel along.
  bool refusal_unshown = false;
};

// A new random post cookie (nine digits, never 0).
long form_new_post_cookie();

std::unique_ptr<web_form> form_new(navigator* nav);
void form_free(std::unique_ptr<web_form>& form);
// False (the widget is not taken) when a live widget of that name exists.
bool form_register_widget(web_form* form, std::unique_ptr<visual_object>& w);
// A widget refused for a name another live widget holds: the refusal is
// logged, and when refusals are fatal (the default of a build with
// assertions, so that a name clash on a page cannot hide) the program stops.
void form_name_refused(const std::string& name);
void form_set_name_refusal_fatal(bool fatal);

// A value posted for a field was refused or changed on its way into the
// store: the field is marked (see web_form::refused) and the message (in
// the user's language), with the field's label and the typed text as its
// detail, goes to the page's message panel. The second form names the field whose posted value
// is being stored now (for a binding's store function); false outside a
// store.
// A widget that marks a refused text itself passes mark = false.
void form_value_refused(web_form* form, const std::string& field, const std::string& message, const std::string& typed,
                        bool mark = true);
bool form_value_refused_now(const std::string& message, const std::string& typed);
// The label of a field as its page shows it (in the page's language): the
// one the page gave the widget, else the header of its column in a table
// that shows its header, else the text of the label before it in its row;
// "" when none is found.
std::string form_field_label(const visual_object* w);
// Gives a field's input element its label (aria-label), where it has one.
void form_label_input(html_node& input, const visual_object* w);
// The detail of a refusal's message: the typed text in quotes, after the
// field's label where it has one.
std::string form_value_detail(const std::string& label, const std::string& typed);
// Marks a field whose stored value a rule changed, told by a message of
// its own elsewhere.
void form_field_mark(web_form* form, const std::string& field);
void form_add_widget(web_form* form, visual_object* w);
void form_add_after_node(web_form* form, html_ptr node);
void form_add_before_node(web_form* form, html_ptr node);
void form_add_form_node(web_form* form, html_ptr node);
void form_clear(web_form* form);
// The live widget of that name (a discarded one only when none lives).
visual_object* form_find_widget(const web_form* form, std::string_view name);
int form_store_posted_values(web_form* form);
int form_dispatch_posted_events(web_form* form);
int form_store_ajax_value(web_form* form);
int form_write_ajax_reply(web_form* form, safe_string& out);
int form_write_ajax_update_script(web_form* form, visual_object* w, safe_string& out);
int form_load_widget_values(web_form* form);
int form_drop_removed_widgets(web_form* form);
html_ptr form_render_mainform(web_form* form, const std::string& action);
html_ptr form_collect_nodes(web_form* form, int which);
html_ptr form_render_ajax_script(web_form* form, const std::string& url);
// The browser kind of the form's navigator (-1 without one).
int form_browser_kind(const web_form* form);

// The escapes of the ajax assignment: line ends, quotes and backslash.
std::string ajax_escape(std::string_view html);

// The toolkit's text table (the page menu's button texts).
void web_set_loc_table(const loc_table* table);
const loc_table* web_loc_table();

// Small raw-HTML widgets.
visual_html* visual_hidden_submit_new(web_form* form);
visual_html* visual_focus_script_new(web_form* form, const char* field_name);
visual_html* visual_anchor_new(web_form* form, const char* name);
visual_html* visual_jump_to_anchor_new(web_form* form, const char* name);
visual_html* visual_line_breaks_new(web_form* form, int n);
visual_html* visual_colour_swatch_new(web_form* form, int red, int green, int blue);

}  // namespace nv
