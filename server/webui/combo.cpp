/*
 * Implements a check box and a selection widget that can appear as a select element, a table of
 * links or an edit field with a popup, plus ready-made enumerators that supply entries. A widget
 * gets its load, store and render functions through visual_init: load copies the bound value into
 * the widget, render turns it into HTML, and store checks the posted text, writes it through the
 * binding and emits the signals. Entries are not kept between calls; the enumerator is asked
 * afresh, with one visual_item as its cursor. The navigator variable "ctrl_open" holds the name of
 * the widget whose popup is open.
 */
#include "server/webui/combo.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/sfl/sfl_console.h"
#include "server/core/core_flags.h"
#include "server/core/lang_file.h"
#include "server/core/pairs.h"
#include "server/webui/browser.h"
#include "server/webui/html_escape.h"
#include "server/webui/navigator.h"
#include "server/webui/vtable.h"
#include "server/webui/web_form.h"

namespace nv {

namespace {

// Positions in the signal tables: after the five entries of visual_object.
enum { CB_TOGGLED = 5, CB_CHECKED = 6, CB_UNCHECKED = 7 };
enum { CO_SELECTED = 5 };

// Both casts give null for a widget of another type. The public setters test for that and do
// nothing, while the load, store and render functions use the result directly, because they are
// installed on their own type only.
visual_checkbox* as_checkbox(visual_object* w) { return dynamic_cast<visual_checkbox*>(w); }
visual_combo* as_combo(visual_object* w) { return dynamic_cast<visual_combo*>(w); }
// A widget without a form counts as not printing and has no navigator.
bool print_mode(const visual_object* w) { return w->form && w->form->print_mode; }
navigator* nav_of(const visual_object* w) { return w->form ? w->form->nav : nullptr; }

// Null removes the text altogether, while an empty string stays a present, empty text.
void set_opt(std::optional<std::string>& field, const char* text) {
  if (text)
    field = text;
  else
    field.reset();
}

std::string js_string(std::string_view text) {
  std::string out = "'";
  out += js_escape(text);
  out += '\'';
  return out;
}

// A quoted JavaScript string inside a "javascript:" link: the browser
// percent-decodes the link before it runs it, so a "%" of the text goes as
// "%25" (the attribute writer sends blanks as "%20").
std::string js_href_string(std::string_view text) {
  std::string out;
  // The JavaScript escaping comes first and the percent signs second, over the finished literal:
  // the label 5% becomes '5%25', which the browser decodes back to '5%' before it runs the script.
  for (char ch : js_string(text)) {
    if (ch == '%')
      out += "%25";
    else
      out += ch;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Check box

void checkbox_emit(visual_checkbox* c, int old_value, int new_value) {
  // Slots hear of real changes only. "toggled" carries the new value itself, packed into the
  // pointer argument, so a slot must convert it and not dereference it. Of the other two signals
  // exactly one follows, and a value other than checked_value counts as unchecked.
  if (old_value == new_value) return;
  object_emit(c, c->signals().entry(CB_TOGGLED), reinterpret_cast<void*>(static_cast<std::intptr_t>(new_value)));
  object_emit(c, c->signals().entry(new_value == c->checked_value ? CB_CHECKED : CB_UNCHECKED), nullptr);
}

void checkbox_load(visual_object* w) {
  visual_checkbox* c = as_checkbox(w);
  // Starting from 0 keeps a value of an earlier load from surviving when the binding delivers
  // nothing.
  c->current = 0;
  binding_load_int(c->binding, &c->current);
}

int checkbox_store(visual_object* w, const char* t) {
  visual_checkbox* c = as_checkbox(w);
  // A post may name a widget that is disabled by now, so the state is tested here again and the
  // value is left alone.
  if (!w->enabled()) return 0;
  int old_value = c->current;
  // Only a text beginning with "1" checks the box; null, empty and "0" uncheck it. With a checked
  // value of 5 and an unchecked value of 2, the post "1" stores 5. The field and the binding are
  // written before the signals go out, so that slots see the new value.
  c->current = t && t[0] == '1' ? c->checked_value : c->unchecked_value;
  binding_store_int(c->binding, c->current);
  checkbox_emit(c, old_value, c->current);
  return 1;
}

// The poll only finds out that the bound value moved: the next load takes
// it. The signals are for the user's clicks (the store).
int checkbox_changed(visual_object* w) {
  visual_checkbox* c = as_checkbox(w);
  int now = 0;
  // A load that fails counts as no change.
  if (!binding_load_int(c->binding, &now)) return 0;
  return now == c->current ? 0 : 1;
}

int checkbox_copy(visual_object* w, visual_object* other, int) {
  visual_checkbox* a = as_checkbox(w);
  visual_checkbox* b = as_checkbox(other);
  // The value goes from the other widget into this one's binding, and only if both bindings use
  // the same store function. The current field of this widget stays as it is until its next load.
  if (!a || !b || !a->binding.store || a->binding.store != b->binding.store) return 0;
  binding_store_int(a->binding, b->current);
  return 1;
}

html_ptr checkbox_render(visual_object* w) {
  visual_checkbox* c = as_checkbox(w);
  // A bound value that is neither of the two configured ones is shown as unchecked.
  bool on = c->current == c->checked_value;
  auto out = html_node_new(nullptr, nullptr, nullptr, 0);
  if (w->enabled() && !print_mode(w)) {
    // A browser sends nothing for an unchecked box, so the state travels in a hidden input under
    // the widget's name, as "1" or "0", the form that checkbox_store reads.
    html_node_add_child(*out, html_hidden_input_new(w->name.c_str(), on ? "1" : "0"));
    html_ptr box = html_checkbox_new(nullptr, nullptr, nullptr, nullptr, on);
    // The attributes belong on the input element itself, which is the first child of the box node.
    html_node& input = *box->children.front();
    html_node_set_attr(input, "id", "cb_" + w->name);
    html_node_set_attr_int(input, "tabindex", c->tab_index);
    int active = visual_ajax_active(w) ? 1 : 0;
    // Submit is 1 when the widget asks for ajax that is not active, or when VO_AJAX_OFF is set.
    // With VO_AJAX alone and ajax active the script gets submit 0 and active 1; with none of the
    // flags submit is 0, and the new state waits in the hidden input for a later submission.
    int submit = ((w->flags & VO_AJAX) && !active) ? 1 : (w->flags & VO_AJAX_OFF) ? 1 : 0;
    std::string name = js_string(w->name);
    std::string script;
    if (c->confirm)
      script = "cb_h_toggle_cf(this, " + name + ", " + std::to_string(submit) + ", " + js_string(*c->confirm) + ", " +
               std::to_string(active) + ")";
    else
      script = "cb_h_toggle(" + name + ", " + std::to_string(submit) + ", " + std::to_string(active) + ")";
    html_node_set_attr(input, "onclick", script);
    html_node_add_child(*out, std::move(box));
    if (c->label) {
      auto label = html_node_new("label", w->class_style_c(), html_escape(*c->label), 1);
      // This has to match the id given to the input above, or a click on the label would no longer
      // toggle the box.
      html_node_set_attr(*label, "for", "cb_" + w->name);
      html_node_add_child(*out, std::move(label));
    }
    return out;
  }
  if (c->label) {
    html_node_add_child(*out, html_text_span(w->class_style_c(), c->label->c_str()));
    html_node_add_child(*out, html_raw_new("&nbsp;"));
  }
  // Disabled or printed, the state is plain text with no input, so the page posts nothing for this
  // widget.
  html_node_add_child(*out, html_raw_new(on ? "&nbsp;X&nbsp;" : "&nbsp;-&nbsp;"));
  return out;
}

// ---------------------------------------------------------------------------
// Selection widget

bool item_is_current(const visual_combo* c, int value, const char* label) {
  // In text mode the label is the value and the number is ignored; as long as no text has been
  // loaded, no entry is current. In number mode the label plays no part.
  if (c->string_values()) return c->current_text && *c->current_text == label;
  return value == c->current;
}

bool collected_is_current(const visual_combo* c, const collected_item& item) {
  return item_is_current(c, item.value, item.label.c_str());
}

int call_enum(visual_combo* c, visual_item* item) {
  // Without an enumerator the result is 0, which ends every collecting loop at once and leaves the
  // list empty.
  return c->enumerate ? c->enumerate(item, c->enum_data, c->binding.user) : 0;
}

// Clears what one entry may have set before the next is asked for; otherwise an entry marked
// ITEM_HIDDEN would hide all that follow it. Counter and value must stay, because the enumerators
// find their next position from the counter.
void reset_item(visual_item* item) {
  item->kind = ITEM_NORMAL;
  item->flag = 0;
  item->label[0] = 0;
  item->image = nullptr;
}

void sort_items(std::vector<collected_item>& list) {
  // The stable sort keeps entries whose labels compare equal, such as "abc" and " ABC", in the
  // order of the enumerator.
  std::stable_sort(list.begin(), list.end(), [](const collected_item& a, const collected_item& b) {
    return visual_item_compare_labels(a.label.c_str(), b.label.c_str()) < 0;
  });
}

// The current item asked from the enumerator alone (counter -2).
std::optional<collected_item> lookup_current(visual_combo* c) {
  visual_item item;
  // With this counter the enumerator only fills in the label for item.value and does not advance.
  // The kind it sets is not looked at, so an entry that the list hides is found here as well.
  item.counter = ITEM_LOOKUP;
  item.value = c->current;
  if (!call_enum(c, &item)) return std::nullopt;
  collected_item out;
  out.label = item.label;
  out.image = item.image;
  out.flag = item.flag;
  out.value = item.value;
  return out;
}

void combo_load(visual_object* w) {
  visual_combo* c = as_combo(w);
  c->current = 0;
  if (c->string_values()) {
    // A text combo without a load function keeps the text it has, so a text taken by combo_store
    // lives on in the widget. With a load function the old text is dropped first.
    if (!c->binding.load) return;
    c->current_text.reset();
    binding_load_text(c->binding, &c->current_text);
  } else {
    binding_load_int(c->binding, &c->current);
  }
}

bool popup_form(const visual_combo* c) { return c->form_kind == COMBO_FORM_EDIT && (c->options & COMBO_POPUP); }

// The poll asks whether the widget must be sent again; the "selected"
// signal belongs to the user's changes (the store) only.
int combo_changed(visual_object* w) {
  visual_combo* c = as_combo(w);
  if (popup_form(c)) {
    // render_edit recorded that this popup was sent open. If "ctrl_open" no longer names this
    // widget, the popup was closed or another one took its place, and the widget has to be sent
    // again to disappear from the page.
    std::string open = navigator_var(nav_of(w), "ctrl_open");
    if (c->popup_open && open != w->name) return 1;
  }
  if (!c->binding.load) return 0;
  if (c->string_values()) {
    bound_text now;
    binding_load_text(c->binding, &now);
    return now && c->current_text && *now != *c->current_text ? 1 : 0;
  }
  int now = 0;
  binding_load_int(c->binding, &now);
  return now != c->current ? 1 : 0;
}

// Whether the posted value may be stored: a visible, selectable entry of
// the list, or the current value.
bool acceptable(visual_combo* c, int value, const char* text) {
  // The current value passes before the list is asked, so posting back an entry that is hidden or
  // not selectable is no error. For other values hidden entries are missing from the collected
  // list and flagged ones are skipped.
  if (item_is_current(c, value, text)) return true;
  std::vector<collected_item> list;
  visual_combo_collect_items(c, list, false);
  for (const collected_item& item : list) {
    if (item.flag) continue;
    if (c->string_values() ? item.label == text : item.value == value) return true;
  }
  return false;
}

int combo_store(visual_object* w, const char* posted) {
  visual_combo* c = as_combo(w);
  if (!w->enabled()) return 0;
  navigator* nav = nav_of(w);
  std::string t = posted ? posted : "";
  bool toggled = false;
  // The edit form also receives the clicks on its open button, told by the variable "clicked".
  // Since "ctrl_open" holds a single name, opening this popup takes the place of one that was open
  // elsewhere.
  if (c->form_kind == COMBO_FORM_EDIT) {
    if (nav && navigator_var(nav, "clicked") == w->name) {
      if (navigator_var(nav, "ctrl_open") == w->name)
        nav->variables.remove("ctrl_open");
      else
        navigator_set_var(nav, "ctrl_open", w->name);
      toggled = true;
    }
  } else if (t.empty()) {
    // An empty post means that nothing was chosen: render_list always puts an empty hidden input
    // into the form, and it comes along when something else on the page is submitted.
    return 0;
  }
  int value = c->current;
  std::string text = t;
  // A typed text of an editable combo in text mode is free text of the
  // input's length; every other value must come from the list.
  bool free_text = c->form_kind == COMBO_FORM_EDIT && c->string_values() && c->input_size != -1;
  // With nothing typed there is no value to store, but a click on the open button still needs the
  // redraw and counts as handled.
  if (t.empty() && !free_text) {
    if (toggled) c->update();
    return toggled ? 1 : 0;
  }
  // The length is counted in bytes, so in UTF-8 text mode a two-byte letter uses up two. A maximum
  // of 0 or less switches the limit off.
  if (free_text) {
    // A free text longer than the input is refused whole, never cut.
    if (c->input_max_length > 0 && static_cast<int>(text.size()) > c->input_max_length) {
      form_value_refused(w->form, w->name, loc_format(web_loc_table(), "ui_value_too_long", c->input_max_length), t);
      c->update();
      return 0;
    }
  } else if (!c->string_values()) {
    // The popup and the input post labels, so the edit form needs to_value to get back to a
    // number. Without it atoi is used: "12" gives 12 and a word gives 0, which must then still
    // pass the test against the list.
    value = c->form_kind == COMBO_FORM_EDIT && c->to_value ? c->to_value(t.c_str(), c->enum_data, c->binding.user)
                                                           : std::atoi(t.c_str());
  }
  if (!free_text && !acceptable(c, value, text.c_str())) {
    // A typed text that names no entry of the list is the user's: the field
    // is marked and told; any other value outside the list is forged. The
    // shown text posted back unchanged keeps the value, listed or not.
    if (c->form_kind == COMBO_FORM_EDIT) {
      // The comparison is by label, because the conversion may have turned the shown text into a
      // number that is not in the list. The post counts as accepted although nothing is written.
      if (const auto shown = lookup_current(c); shown && shown->label == t) {
        if (toggled) c->update();
        return 1;
      }
      form_value_refused(w->form, w->name, loc_text(web_loc_table(), "ui_value_not_listed"), t);
    } else
      sfl_console_print("web page: a value outside the list of \"%s\" was ignored", w->name.c_str());
    if (toggled || c->form_kind == COMBO_FORM_EDIT) c->update();
    return 0;
  }
  // A forced store runs the whole path for an unchanged value too. In a list whose current entry
  // is clickable this is what makes a click on that entry reach the handler and the slots.
  bool differs = c->string_values() ? (!c->current_text || *c->current_text != text) : value != c->current;
  bool forced =
      (w->flags & VO_ALWAYS_STORE) || (c->form_kind == COMBO_FORM_LIST && (c->options & COMBOLIST_CURRENT_CLICKABLE));
  if (differs || forced) {
    // The order matters: first the widget and its binding, then the select handler, then the
    // signal, so that both receivers find the new value in place.
    if (c->string_values()) {
      c->current_text = text;
      binding_store_text(c->binding, text.c_str());
    } else {
      c->current = value;
      binding_store_int(c->binding, value);
    }
    if (c->select_handler) c->select_handler(nav, c->handler_data);
    // In text mode the argument points into current_text and is good only until that text changes,
    // so a slot that wants to keep it must copy it. In number mode the pointer is the number
    // itself.
    void* argument = c->string_values() ? static_cast<void*>(const_cast<char*>(c->current_text->c_str()))
                                        : reinterpret_cast<void*>(static_cast<std::intptr_t>(c->current));
    object_emit(c, c->signals().entry(CO_SELECTED), argument);
  }
  // A select element already shows the user's choice in the browser, so it is redrawn only if
  // COMBO_SUBMIT_AJAX asks for it. The list and the edit form must be sent again, as their marking
  // of the current entry is part of the HTML.
  if (toggled || ((differs || forced) && (c->form_kind != COMBO_FORM_SELECT || (c->options & COMBO_SUBMIT_AJAX))))
    c->update();
  return 1;
}

int combo_copy(visual_object* w, visual_object* other, int) {
  visual_combo* a = as_combo(w);
  visual_combo* b = as_combo(other);
  // As with check boxes, a shared store function is the condition for copying; a missing text is
  // written as an empty one.
  if (!a || !b || !a->binding.store || a->binding.store != b->binding.store) return 0;
  if (a->string_values())
    binding_store_text(a->binding, b->current_text ? b->current_text->c_str() : "");
  else
    binding_store_int(a->binding, b->current);
  return 1;
}

// This must agree with what combo_store reads back: the label in text mode, the decimal number
// otherwise.
std::string value_text(const visual_combo* c, const collected_item& item) {
  return c->string_values() ? item.label : std::to_string(item.value);
}

// The value of a JavaScript call: "%i" or a quoted label in text mode.
std::string value_arg(const visual_combo* c, const collected_item& item) {
  return c->string_values() ? js_href_string(item.label) : std::to_string(item.value);
}

html_ptr render_select(visual_object* w) {
  visual_combo* c = as_combo(w);
  // If the value is not among the visible entries, the substitute text takes the place of the
  // whole widget, and with no field on the page nothing is posted for it.
  if (c->unlisted_text && !c->string_values() && !visual_combo_has_value(c, c->current))
    return html_text_span(nullptr, c->unlisted_text->c_str());
  std::vector<collected_item> list;
  // A hidden entry is let in if it is the current one, unless COMBO_HIDE_UNLISTED is set. Without
  // it no option would be marked, and the browser would show the first one as if it were the
  // value.
  visual_combo_collect_items(c, list, !(c->options & COMBO_HIDE_UNLISTED));
  if (w->enabled() && !print_mode(w)) {
    auto select = html_node_new("select", w->class_style_c(), nullptr, 2);
    html_node_set_attr(*select, "name", w->name);
    html_node_set_attr_int(*select, "tabindex", c->tab_index);
    if (c->width == -100) html_node_set_attr(*select, "style", "width:100%");
    int active = visual_ajax_active(w) ? 1 : 0;
    std::string name = js_string(w->name);
    // The first case that fits wins: an ajax submit by option, a plain submit with ajax off, then
    // active ajax. If none fits, the choice goes out with the next submission of the form. A
    // confirmation is put in front, as in sel_cf(this, 'Sure?') && do_submit_current('lang').
    std::string onchange;
    if (c->options & COMBO_SUBMIT_AJAX)
      onchange = "do_submit_ajax_form_current(" + name + "," + std::to_string(active) + ",1)";
    else if (w->flags & VO_AJAX_OFF)
      onchange = "do_submit_current(" + name + ")";
    else if (active)
      onchange = "do_submit_ajax_form_current(" + name + ",1,0)";
    // With a confirmation text the change asks first, as a check box does;
    // a cancel puts the select back.
    if (c->confirm)
      onchange = "sel_cf(this, " + js_string(*c->confirm) + ")" + (onchange.empty() ? "" : " && " + onchange);
    if (!onchange.empty()) html_node_set_attr(*select, "onchange", onchange);
    if (c->options & COMBO_SORTED) sort_items(list);
    for (const collected_item& item : list) {
      bool current = collected_is_current(c, item);
      // An entry that cannot be selected is left out, except when it is the current one, which has
      // to be there to be shown.
      if (item.flag && !current) continue;
      auto option = html_node_new("option", nullptr, html_escape(item.label), 1);
      html_node_set_attr(*option, "value", value_text(c, item));
      if (item.image)
        html_node_set_attr(*option, "style",
                           std::string("padding-left: 20px; background-image: url(") + item.image +
                               "); background-repeat: no-repeat;");
      if (current) html_node_set_attr(*option, "selected", nullptr);
      html_node_add_child(*select, std::move(option));
    }
    return select;
  }
  for (const collected_item& item : list) {
    if (!collected_is_current(c, item)) continue;
    if (w->class_style) return html_node_new("div", w->class_style_c(), html_escape(item.label), 2);
    return html_text_span(nullptr, item.label.c_str());
  }
  // With no current entry an empty element stands in.
  if (w->class_style) return html_node_new("div", w->class_style_c(), nullptr, 2);
  return html_text_span(nullptr, "");
}

// An item as an image and text, optionally a link.
html_ptr item_node(const collected_item& item, const std::string* href, bool image_only) {
  // Without an address the entry becomes a bare group of image and text. In image-only mode the
  // label is not written out, so it moves into the title attributes.
  html_ptr node = href ? html_node_new("a", nullptr, nullptr, 1) : html_node_new(nullptr, nullptr, nullptr, 0);
  if (href) html_node_set_attr(*node, "href", *href);
  if (image_only && href) html_node_set_attr(*node, "title", item.label);
  if (item.image) {
    auto img = html_node_new("img", nullptr, nullptr, 0);
    html_node_set_attr(*img, "alt", "");
    html_node_set_attr(*img, "border", "0");
    html_node_set_attr(*img, "src", item.image);
    if (image_only) html_node_set_attr(*img, "title", item.label);
    html_node_add_child(*node, std::move(img));
  }
  if (!image_only) html_node_add_child(*node, html_raw_new(html_escape(item.label)));
  return node;
}

std::string list_href(visual_combo* c, const collected_item& item) {
  std::string name = js_href_string(c->name);
  std::string v = value_arg(c, item);
  std::string active = visual_ajax_active(c) ? "1" : "0";
  bool ajax = c->flags & VO_AJAX;
  // The filter can waive the question for single entries by returning 0 for their value; without a
  // filter each entry asks.
  bool confirm = c->confirm && !(c->confirm_filter && c->confirm_filter(item.value) == 0);
  if (!confirm) {
    // For the name "lang" and the value 3 the plain link below is javascript:do_submit('lang',3);
    // with ajax active this one is javascript:do_submit_ajax_form('lang',3,1).
    if (ajax) return "javascript:do_submit_ajax_form(" + name + "," + v + "," + active + ")";
    return "javascript:do_submit(" + name + "," + v + ")";
  }
  std::string text = js_href_string(*c->confirm);
  if (ajax) return "javascript:do_submit_cf_ajax_form(" + name + "," + v + "," + text + "," + active + ")";
  return "javascript:do_submit_cf(" + name + "," + v + "," + text + ")";
}

std::string list_box_style(const visual_object* w, int height, bool scroll_only) {
  // Class name before the "@", CSS after it. A popup with height -1 grows freely; otherwise a
  // height of 200 gives "max-height:200px" or "height:200px", depending on the browser, and longer
  // contents scroll.
  if (scroll_only && height == -1) return "combolist_list@width:100%;";
  bool max = browser_no_msie5plus(form_browser_kind(w->form));
  return "combolist_list@" + std::string(max ? "max-" : "") + "height:" + std::to_string(height) +
         "px;width:100%;overflow:auto";
}

html_ptr render_list(visual_object* w) {
  visual_combo* c = as_combo(w);
  std::vector<collected_item> list;
  // The count includes the places left empty by group breaks, so it can be larger than
  // list.size(); the table must be sized from it.
  int count = visual_combo_collect_items(c, list, false);
  // COMBO_INTERACTIVE keeps the whole list visible on a disabled widget, but its entries get no
  // links further down.
  bool live = (w->enabled() || (c->options & COMBO_INTERACTIVE)) && !print_mode(w);
  bool image_only = c->options & COMBOLIST_IMAGE_ONLY;
  if (!live) {
    for (const collected_item& item : list)
      if (collected_is_current(c, item)) {
        html_ptr n = item_node(item, nullptr, image_only);
        if (image_only) {
          auto span = html_node_new("span", nullptr, nullptr, 1);
          html_node_set_attr(*span, "title", item.label);
          html_node_add_child(*span, std::move(n));
          return span;
        }
        return n;
      }
    return html_node_new("span", w->class_style_c(), nullptr, 2);
  }
  html_ptr outer = c->list_height != -1
                       ? html_node_new("div", list_box_style(w, c->list_height, false).c_str(), nullptr, 2)
                       : html_node_new(nullptr, nullptr, nullptr, 0);
  html_node_add_child(*outer, html_hidden_input_new(w->name.c_str(), ""));
  if (c->options & COMBO_SORTED) sort_items(list);
  bool current_only = c->options & COMBOLIST_CURRENT_ONLY;
  // For a count of 10 with 4 per group, g is 4 and groups is 9 / 4 + 1 = 3: 3 rows of 4 columns by
  // rows, else 4 rows of 3 columns. The lower limits of 1 give an empty list a table of one cell
  // and keep a group size of 0 out of the division.
  int n = std::max(count, 1);
  int g = std::max(1, std::min(c->items_per_group, n));
  int groups = (n - 1) / g + 1;
  bool by_rows = c->options & COMBOLIST_BY_ROWS;
  int rows = current_only ? 1 : by_rows ? groups : g;
  int columns = current_only ? 1 : by_rows ? g : groups;
  html_ptr table = html_table_new(w->class_style_c(), rows, columns);
  html_table_set_nowrap(*table, 0);
  if (c->cellspacing != -1) html_node_set_attr_int(*table, "cellspacing", c->cellspacing);
  if (c->cellpadding != -1) html_node_set_attr_int(*table, "cellpadding", c->cellpadding);
  if (c->width == -100)
    html_node_set_attr(*table, "width", "100%");
  else if (c->width != -1)
    html_node_set_attr_int(*table, "width", c->width);
  // Each column gets an equal share as a negative number, -33 for three columns; -1 is passed when
  // no width is wanted.
  int cell_width = (c->options & COMBOLIST_NO_CELL_WIDTH) ? -1 : -100 / columns;
  int i = 0, group = 0;
  for (const collected_item& item : list) {
    bool current = collected_is_current(c, item);
    if (current_only && !current) continue;
    // The step to the next group waits until another entry arrives, so a full last group opens no
    // further one. An entry marked group_end sets i to g and uses the same step: with 4 per group
    // and a break after two entries, the third lands at place 0 of group 1.
    if (i == g) {
      i = 0;
      ++group;
    }
    int row = current_only ? 0 : by_rows ? group : i;
    int column = current_only ? 0 : by_rows ? i : group;
    ++i;
    if (item.group_end) i = g;
    // No link for the current entry unless it is clickable, for an entry that cannot be selected,
    // or on a disabled widget.
    bool plain = (current && !(c->options & COMBOLIST_CURRENT_CLICKABLE)) || item.flag || !w->enabled();
    std::string href = plain ? std::string() : list_href(c, item);
    html_table_place_cell(*table, current ? c->selected_class : c->other_class, row, column, cell_width, -1, 1, 1, 15,
                          item_node(item, plain ? nullptr : &href, image_only));
  }
  html_node_add_child(*outer, std::move(table));
  return outer;
}

html_ptr render_edit(visual_object* w) {
  visual_combo* c = as_combo(w);
  navigator* nav = nav_of(w);
  bool print = print_mode(w);
  // Besides steering this rendering, the field tells combo_changed later which state the browser
  // was sent.
  c->popup_open = w->enabled() && !print && navigator_var(nav, "ctrl_open") == w->name ? 1 : 0;
  std::vector<collected_item> list;
  // The whole list is needed for an open popup and in text mode, where the current entry is found
  // by its label. A closed number combo needs one entry only and asks for just that.
  if (c->string_values() || c->popup_open) {
    visual_combo_collect_items(c, list, true);
  } else if (auto one = lookup_current(c)) {
    list.push_back(*one);
  }
  // Points into the list, so it must not be used after the entries are sorted for the popup below;
  // it would then name a different entry.
  const collected_item* current = nullptr;
  for (const collected_item& item : list)
    if (collected_is_current(c, item)) {
      current = &item;
      break;
    }
  if (print) {
    if (!current) return html_node_new(nullptr, nullptr, nullptr, 0);
    html_ptr table = html_table_new(w->class_style_c(), 1, current->image ? 2 : 1);
    html_node_set_attr(*table, "cellpadding", "0");
    html_node_set_attr(*table, "cellspacing", "0");
    int col = 0;
    if (current->image) {
      auto img = html_node_new("img", nullptr, nullptr, 0);
      html_node_set_attr(*img, "src", current->image);
      html_node_set_attr(*img, "alt", "");
      html_table_place_cell(*table, nullptr, 0, col++, -1, -1, 1, 1, 15, std::move(img));
    }
    html_table_place_cell(*table, nullptr, 0, col, -1, -1, 1, 1, 15, html_text_span(nullptr, current->label.c_str()));
    return table;
  }
  auto outer = html_node_new(nullptr, nullptr, nullptr, 0);
  auto box = html_node_new("div", "combolist_edit", nullptr, 2);
  if (current && current->image) {
    auto img = html_node_new("img", nullptr, nullptr, 0);
    html_node_set_attr(*img, "src", current->image);
    html_node_set_attr(*img, "alt", "");
    html_node_add_child(*box, std::move(img));
  }
  bool active = visual_ajax_active(w);
  std::string name = js_string(w->name);
  // An input size of -1 means that nothing can be typed: the label is fixed text, and combo_store
  // then treats the post as a choice from the list even in text mode.
  if (c->input_size == -1) {
    html_node_add_child(*box, html_text_span(nullptr, current ? current->label.c_str() : ""));
    // The click on the open button posts the widget's own value.
    if (w->enabled()) {
      std::string value = c->string_values() ? c->current_text.value_or("") : current ? current->label : std::string();
      html_node_add_child(*box, html_hidden_input_new(w->name.c_str(), value.c_str()));
    }
  } else {
    // In text mode the stored text is shown whether or not an entry matches it; in number mode the
    // field stays empty if the enumerator knows no label for the value.
    std::string value = c->string_values() ? c->current_text.value_or("") : current ? current->label : std::string();
    html_ptr input = html_text_input_new(w->class_style_c(), w->name.c_str(), c->input_size, c->input_max_length,
                                         value.c_str(), false);
    html_node_set_attr(*input, "onfocus", "select();");
    if (active) html_node_set_attr(*input, "onchange", "do_submit_current_ajax_onchange(" + name + ")");
    html_node_set_attr_int(*input, "tabindex", c->tab_index2);
    if (!w->enabled()) html_node_set_attr(*input, "disabled", "disabled");
    form_label_input(*input, w);
    html_node_add_child(*box, std::move(input));
  }
  const char* image = c->popup_open ? "/images/bingo_close_off.gif" : "/images/bingo_open_off.gif";
  const char* hover = c->popup_open ? "/images/bingo_close_on.gif" : "/images/bingo_open_on.gif";
  html_ptr link;
  if (w->enabled()) {
    link = html_node_new("a", "imgbtn", nullptr, 1);
    html_node_set_attr(
        *link, "href",
        active ? "javascript:do_submit_current_ajax(" + name + ",1)" : "javascript:do_submit_current(" + name + ")");
    html_node_set_attr(*link, "id", w->name);
    // The image below must carry this same name, since both mouse scripts address it by name.
    std::string img_name = js_string("img_" + w->name);
    html_node_set_attr(*link, "onmouseover", "btn_set_image(" + img_name + ", " + js_string(hover) + ")");
    html_node_set_attr(*link, "onmouseout", "btn_set_image(" + img_name + ", " + js_string(image) + ")");
  } else {
    link = html_node_new("span", "imgbtn", nullptr, 1);
  }
  auto img = html_node_new("img", nullptr, nullptr, 0);
  html_node_set_attr(*img, "alt", "");
  html_node_set_attr(*img, "border", "0");
  html_node_set_attr(*img, "src", image);
  html_node_set_attr(*img, "name", "img_" + w->name);
  html_node_add_child(*link, std::move(img));
  html_node_add_child(*box, std::move(link));
  html_node_add_child(*outer, std::move(box));
  if (!c->popup_open) return outer;
  if (c->options & COMBO_SORTED) sort_items(list);
  // The scroll position that came with the request is written into the plain links, so that it
  // goes back with the choice.
  int scroll_x = static_cast<int>(nav->variables.get_int("scroll_x"));
  int scroll_y = static_cast<int>(nav->variables.get_int("scroll_y"));
  auto pop = html_node_new("div", list_box_style(w, c->list_height, true).c_str(), nullptr, 2);
  int n = std::max(static_cast<int>(list.size()), 1);
  // The popup fills column by column and takes no account of group breaks. Five entries with 3 per
  // group give 3 rows and 2 columns, and the entry with k = 4 goes to row 1, column 1.
  int g = std::max(1, std::min(c->items_per_group, n));
  html_ptr table = html_table_new("@width:100%", g, (n - 1) / g + 1);
  if (c->cellspacing != -1) html_node_set_attr_int(*table, "cellspacing", c->cellspacing);
  std::string href_name = js_href_string(w->name);
  int k = 0;
  for (const collected_item& item : list) {
    bool is_current = collected_is_current(c, item);
    // In text mode the current entry stays a link, so it can be picked again after something else
    // was typed into the field.
    bool plain = (is_current && !c->string_values()) || item.flag;
    // The links post the label, not the number, so a choice takes the same path through
    // combo_store as a typed text.
    std::string href = active ? "javascript:do_submit_ajax(" + href_name + "," + js_href_string(item.label) + ",1)"
                              : "javascript:do_submit_xy(" + href_name + "," + js_href_string(item.label) + "," +
                                    std::to_string(scroll_x) + "," + std::to_string(scroll_y) + ")";
    html_table_place_cell(*table, is_current ? c->selected_class : c->other_class, k % g, k / g, -1, -1, 1, 1, 15,
                          item_node(item, plain ? nullptr : &href, false));
    ++k;
  }
  html_node_add_child(*pop, std::move(table));
  html_node_add_child(*outer, std::move(pop));
  return outer;
}

// Indexed by form kind, so the order must follow the COMBO_FORM constants; visual_combo_init
// brings the kind into range first.
const vo_render_fn form_renders[] = {render_select, render_list, render_edit};

void set_list_fields(visual_combo* c, int items_per_group, int width, const char* selected_class,
                     const char* other_class) {
  c->items_per_group = items_per_group;
  c->width = width;
  c->selected_class = selected_class;
  c->other_class = other_class;
}

void set_option(visual_object* w, std::uint32_t bit) {
  // Bits are only ever added here, and a widget that is no combo is left alone.
  if (visual_combo* c = as_combo(w)) c->options |= bit;
}

}  // namespace

// ---------------------------------------------------------------------------

visual_checkbox::visual_checkbox() { set_signals(checkbox_signals()); }
visual_checkbox::~visual_checkbox() { binding_release(binding); }

const signal_table& visual_checkbox::checkbox_signals() {
  // The three names follow the inherited signals, and their order must match CB_TOGGLED,
  // CB_CHECKED and CB_UNCHECKED, by which they are emitted.
  static const signal_table table(visual_object::visual_signals(),
                                  {{"toggled", 0, nullptr}, {"checked", 0, nullptr}, {"unchecked", 0, nullptr}});
  return table;
}

visual_checkbox* visual_checkbox_new(web_form* form, const char* class_style, const widget_binding& binding,
                                     int checked_value, int unchecked_value) {
  auto c = std::make_unique<visual_checkbox>();
  c->binding = binding;
  c->checked_value = checked_value;
  c->unchecked_value = unchecked_value;
  // The number is drawn from the form's running counter, so the tab order of a page follows the
  // order in which its widgets are created.
  c->tab_index = form ? form->tab_index++ : 0;
  const char* name = binding_name(binding);
  visual_checkbox* r =
      visual_init(std::move(c), name, form, class_style, checkbox_load, checkbox_store, checkbox_render);
  if (r) {
    r->copy_hook = checkbox_copy;
    r->changed = checkbox_changed;
  }
  return r;
}

void visual_checkbox_set_label(visual_object* w, const char* text, int word) {
  if (visual_checkbox* c = as_checkbox(w)) {
    set_opt(c->label, text);
    c->label_word = word;
  }
}

void visual_checkbox_set_confirm(visual_object* w, const char* text) {
  if (visual_checkbox* c = as_checkbox(w)) set_opt(c->confirm, text);
}

// ---------------------------------------------------------------------------

void visual_item_set_label(visual_item* item, const char* text) {
  if (!item) return;
  std::size_t n = text ? std::strlen(text) : 0;
  if (n > ITEM_LABEL_SIZE - 1) {
    n = ITEM_LABEL_SIZE - 1;
    // In UTF-8 text mode back off over continuation bytes to the start of
    // the character that does not fit whole.
    if (text_mode == 1) {
      // text[n] is the first byte to be dropped. If a two-byte letter begins at n - 1, text[n] is
      // its second byte, so n goes back by one and the letter is left out whole.
      auto cont = [&](std::size_t k) { return (static_cast<unsigned char>(text[k]) & 0xc0) == 0x80; };
      while (n > 0 && cont(n)) --n;
    }
  }
  if (n) std::memcpy(item->label, text, n);
  // Null or empty text copies nothing and leaves an empty label.
  item->label[n] = 0;
}

void visual_item_format_label(visual_item* item, const char* format, ...) {
  char buffer[1024];
  std::va_list args;
  va_start(args, format);
  // The text is cut twice if need be: here to 1023 bytes, then to the label size by
  // visual_item_set_label.
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  visual_item_set_label(item, buffer);
}

int visual_item_compare_labels(const char* a, const char* b) {
  // Null and empty are equal and come before all other labels. Leading blanks are then skipped, so
  // "  b" sorts as "b".
  if (!a || !*a) return (!b || !*b) ? 0 : -1;
  if (!b || !*b) return 1;
  while (*a == ' ') ++a;
  while (*b == ' ') ++b;
  return nocase_compare(a, b);
}

// ---------------------------------------------------------------------------

visual_combo::visual_combo() { set_signals(combo_signals()); }

visual_combo::~visual_combo() {
  binding_release(binding);
  // The data behind the enumerator and the handler is borrowed unless a free function has been set
  // for it.
  if (enum_data_free && enum_data) enum_data_free(enum_data);
  if (handler_data_free && handler_data) handler_data_free(handler_data);
}

const signal_table& visual_combo::combo_signals() {
  static const signal_table table(visual_object::visual_signals(), {{"selected", 0, nullptr}});
  return table;
}

visual_combo* visual_combo_init(std::unique_ptr<visual_combo> c, web_form* form, const char* class_style,
                                const widget_binding& binding, item_enum_fn enumerate, void* enum_data, int form_kind) {
  if (!c) return nullptr;
  // The kind is used as an index into form_renders, so an unknown one falls back to the select
  // element.
  if (form_kind < COMBO_FORM_SELECT || form_kind > COMBO_FORM_EDIT) form_kind = COMBO_FORM_SELECT;
  c->form_kind = form_kind;
  c->binding = binding;
  c->enumerate = enumerate;
  c->enum_data = enum_data;
  c->tab_index = form ? form->tab_index++ : 0;
  if (form_kind == COMBO_FORM_EDIT) {
    // The edit form takes two tab numbers from the form; its text input uses the second.
    c->tab_index2 = form ? form->tab_index++ : 0;
    c->options |= COMBO_POPUP;
  }
  const char* name = binding_name(binding);
  visual_combo* r =
      visual_init(std::move(c), name, form, class_style, combo_load, combo_store, form_renders[form_kind]);
  if (r) {
    r->copy_hook = combo_copy;
    r->changed = combo_changed;
  }
  return r;
}

visual_combo* visual_combo_new(web_form* form, const char* class_style, const widget_binding& binding,
                               item_enum_fn enumerate, void* enum_data) {
  return visual_combo_init(std::make_unique<visual_combo>(), form, class_style, binding, enumerate, enum_data,
                           COMBO_FORM_SELECT);
}

visual_combo* visual_combolist_new(web_form* form, const char* class_style, const widget_binding& binding,
                                   item_enum_fn enumerate, void* enum_data, int items_per_group, int width,
                                   const char* selected_class, const char* other_class) {
  visual_combo* c = visual_combo_init(std::make_unique<visual_combo>(), form, class_style, binding, enumerate,
                                      enum_data, COMBO_FORM_LIST);
  if (c) set_list_fields(c, items_per_group, width, selected_class, other_class);
  return c;
}

visual_combo* visual_comboedit_new(web_form* form, const char* class_style, const widget_binding& binding,
                                   item_enum_fn enumerate, void* enum_data, int items_per_group, int width,
                                   const char* selected_class, const char* other_class, int input_size,
                                   int input_max_length, text_to_value_fn to_value) {
  visual_combo* c = visual_combo_init(std::make_unique<visual_combo>(), form, class_style, binding, enumerate,
                                      enum_data, COMBO_FORM_EDIT);
  if (c) {
    set_list_fields(c, items_per_group, width, selected_class, other_class);
    c->input_size = input_size;
    c->input_max_length = input_max_length;
    c->to_value = to_value;
  }
  return c;
}

void visual_combo_own_enum_data(visual_object* w, void (*free_fn)(void*)) {
  // Null chooses std::free, which is right only for data obtained from malloc or its relatives.
  if (visual_combo* c = as_combo(w)) c->enum_data_free = free_fn ? free_fn : std::free;
}
void visual_combolist_set_cellspacing(visual_object* w, int n) {
  if (visual_combo* c = as_combo(w)) c->cellspacing = n;
}
void visual_combolist_set_cellpadding(visual_object* w, int n) {
  if (visual_combo* c = as_combo(w)) c->cellpadding = n;
}
void visual_combo_set_sorted(visual_object* w) { set_option(w, COMBO_SORTED); }
void visual_combo_set_interactive(visual_object* w) { set_option(w, COMBO_INTERACTIVE); }
void visual_combo_hide_unlisted_value(visual_object* w) { set_option(w, COMBO_HIDE_UNLISTED); }
void visual_combolist_image_only(visual_object* w) { set_option(w, COMBOLIST_IMAGE_ONLY); }
void visual_combolist_current_clickable(visual_object* w) { set_option(w, COMBOLIST_CURRENT_CLICKABLE); }
void visual_combolist_by_rows(visual_object* w) { set_option(w, COMBOLIST_BY_ROWS); }
void visual_combolist_no_cell_width(visual_object* w) { set_option(w, COMBOLIST_NO_CELL_WIDTH); }
void visual_combo_set_string_values(visual_object* w) { set_option(w, COMBO_STRING_VALUES); }
void visual_combo_submit_ajax(visual_object* w) {
  set_option(w, COMBO_SUBMIT_AJAX);
  // The test keeps ajax from being switched on for a widget of another type, for which the option
  // above did nothing.
  if (as_combo(w)) visual_set_ajax(w, true);
}
void visual_combo_set_options(visual_object* w, std::uint32_t bits) { set_option(w, bits); }
void visual_combo_set_confirm(visual_object* w, const char* text) {
  if (visual_combo* c = as_combo(w)) set_opt(c->confirm, text);
}
void visual_combo_set_confirm_filter(visual_object* w, int (*filter)(int)) {
  if (visual_combo* c = as_combo(w)) c->confirm_filter = filter;
}
void visual_combo_set_width(visual_object* w, int n) {
  // -100 stands for the full width and -1 for none given; the list form takes other numbers as
  // they are, while the select form looks only at -100.
  if (visual_combo* c = as_combo(w)) c->width = n;
}
void visual_combolist_set_height(visual_object* w, int pixels) {
  if (visual_combo* c = as_combo(w)) c->list_height = pixels;
}
void visual_combo_set_select_handler(visual_object* w, select_handler_fn handler, void* data) {
  if (visual_combo* c = as_combo(w)) {
    c->select_handler = handler;
    c->handler_data = data;
  }
}
void visual_comboedit_set_size(visual_object* w, int n) {
  if (visual_combo* c = as_combo(w)) c->input_size = n;
}
void visual_combo_set_unlisted_text(visual_object* w, const char* text) {
  if (visual_combo* c = as_combo(w)) set_opt(c->unlisted_text, text);
}

// Runs the enumerator once from a fresh cursor and appends its entries to the list. Returns the
// number of table places used, including those left empty at the end of a broken-off group.
int visual_combo_collect_items(visual_combo* c, std::vector<collected_item>& list, bool add_current) {
  if (!c) return 0;
  visual_item item;
  int count = 0, in_group = 0;
  int g = c->items_per_group;
  while (call_enum(c, &item)) {
    bool current = item_is_current(c, item.value, item.label);
    // A break closes a group that has begun and counts its empty places: with 4 per group and two
    // entries so far, count goes from 2 to 4. Right after a full group, at the start or after
    // another break it does nothing.
    if (item.kind == ITEM_GROUP_BREAK) {
      if (in_group > 0 && !list.empty()) {
        list.back().group_end = true;
        if (g > 0) count += g - in_group;
        in_group = 0;
      }
    } else if (item.kind == ITEM_NORMAL || (add_current && current)) {
      collected_item out;
      out.label = item.label;
      out.image = item.image;
      out.flag = item.flag;
      out.value = item.value;
      list.push_back(std::move(out));
      ++count;
      ++in_group;
      // Once the current entry is in, a second, hidden one with the same value is not added.
      if (current) add_current = false;
      if (g > 0 && in_group >= g) in_group = 0;
    }
    reset_item(&item);
  }
  return count;
}

bool visual_combo_has_value(visual_combo* c, int value) {
  std::vector<collected_item> list;
  visual_combo_collect_items(c, list, false);
  // Hidden entries are missing from this list and so do not count, while flagged ones do.
  return std::any_of(list.begin(), list.end(), [&](const collected_item& i) { return i.value == value; });
}

bool visual_combo_has_text(visual_combo* c, const char* text) {
  std::vector<collected_item> list;
  visual_combo_collect_items(c, list, false);
  return std::any_of(list.begin(), list.end(), [&](const collected_item& i) { return text && i.label == text; });
}

// ---------------------------------------------------------------------------
// Stock enumerators

namespace {

// Advances the counter over first..last; false after the last.
bool next_in_range(visual_item* item, int first, int last) {
  // A negative counter means not yet started, so first has to be 0 or more. For 3 to 5 the calls
  // give 3, 4 and 5, and the fourth reaches 6 and ends.
  item->counter = item->counter < 0 ? first : item->counter + 1;
  if (item->counter > last) return false;
  item->value = item->counter;
  return true;
}

std::string localised(const loc_table* texts, const std::string& key) {
  // A missing table or key gives an empty text, which most of the enumerators below take as a sign
  // to hide the entry.
  if (!texts || !texts->contains(key)) return std::string();
  return texts->text(key.c_str());
}

int value_list(visual_item* item, void* data, std::string (*key)(std::string_view, unsigned long)) {
  auto* d = static_cast<value_list_data*>(data);
  if (!d || !d->values) return 0;
  // The lookup must come first, as its negative counter would otherwise pass for the start of a
  // run. It labels the value without checking that the list holds it.
  if (item->counter == ITEM_LOOKUP) {
    std::string text = localised(d->texts, key(d->prefix ? d->prefix : "", static_cast<unsigned long>(item->value)));
    visual_item_set_label(item, text.c_str());
    item->image = d->image;
    return 1;
  }
  int k = item->counter < 0 ? 0 : item->counter + 1;
  // The array has to end with end_value, which therefore cannot be an entry itself. The counter
  // holds the index, not the value.
  if (d->values[k] == d->end_value) return 0;
  item->counter = k;
  item->value = d->values[k];
  std::string text = localised(d->texts, key(d->prefix ? d->prefix : "", static_cast<unsigned long>(item->value)));
  visual_item_set_label(item, text.c_str());
  // A value without a text is hidden, yet still shown where the caller lets the current entry in.
  if (text.empty()) item->kind = ITEM_HIDDEN;
  item->image = d->image;
  return 1;
}

}  // namespace

int visual_items_range(visual_item* item, void* data, void*) {
  auto word = reinterpret_cast<std::uintptr_t>(data);
  // Both limits are packed into the data pointer, first in the upper 16 bits and last in the
  // lower: 0x0001000c runs from 1 to 12.
  int first = static_cast<int>((word >> 16) & 0xffff), last = static_cast<int>(word & 0xffff);
  if (item->counter == ITEM_LOOKUP) {
    visual_item_format_label(item, "%i", item->value);
    return 1;
  }
  if (!next_in_range(item, first, last)) return 0;
  visual_item_format_label(item, "%i", item->value);
  return 1;
}

int visual_items_offset_range(visual_item* item, void* data, void*) {
  auto word = reinterpret_cast<std::uintptr_t>(data);
  // Packed as 8 bits first, 8 bits last and 16 bits offset: 0x00030064 gives the values 0 to 3
  // with the labels 100 to 103. The stored value stays without the offset.
  int first = static_cast<int>((word >> 24) & 0xff), last = static_cast<int>((word >> 16) & 0xff);
  int offset = static_cast<int>(word & 0xffff);
  if (item->counter == ITEM_LOOKUP) {
    visual_item_format_label(item, "%i", offset + item->value);
    return 1;
  }
  if (!next_in_range(item, first, last)) return 0;
  visual_item_format_label(item, "%i", offset + item->value);
  return 1;
}

int visual_items_text_range(visual_item* item, void* data, void*) {
  auto* d = static_cast<text_range_data*>(data);
  if (!d) return 0;
  // A lookup leaves the counter alone and goes straight to the label for the value it was given.
  if (item->counter != ITEM_LOOKUP && !next_in_range(item, d->first, d->last)) return 0;
  std::string text =
      localised(d->texts, text_key_hex2(d->prefix ? d->prefix : "", static_cast<unsigned long>(item->value)));
  visual_item_set_label(item, text.c_str());
  if (text.empty()) item->kind = ITEM_HIDDEN;
  if (d->image) item->image = d->image;
  return 1;
}

int visual_items_numbered_text(visual_item* item, void* data, void*) {
  auto* d = static_cast<numbered_text_data*>(data);
  if (!d) return 0;
  if (item->counter != ITEM_LOOKUP && !next_in_range(item, d->first, d->last)) return 0;
  std::string text = localised(d->texts, d->key ? d->key : "");
  visual_item_format_label(item, "%s %i", text.c_str(), d->number_offset + item->value);
  if (d->image) item->image = d->image;
  return 1;
}

int visual_items_value_list_hex2(visual_item* item, void* data, void*) { return value_list(item, data, text_key_hex2); }
int visual_items_value_list_hex4(visual_item* item, void* data, void*) { return value_list(item, data, text_key_hex4); }
int visual_items_value_list_hex8(visual_item* item, void* data, void*) { return value_list(item, data, text_key_hex8); }

int visual_items_strings(visual_item* item, void* data, void*) {
  auto* texts = static_cast<const char* const*>(data);
  if (!texts) return 0;
  if (item->counter == ITEM_LOOKUP) {
    // The array ends with a null pointer. The lookup counts its length first, since the bound
    // value may lie outside it and must not be used as an index then.
    int n = 0;
    while (texts[n]) ++n;
    if (item->value < 0 || item->value >= n) return 0;
    visual_item_format_label(item, "%s", texts[item->value]);
    return 1;
  }
  int k = item->counter < 0 ? 0 : item->counter + 1;
  if (!texts[k]) return 0;
  item->counter = k;
  item->value = k;
  // The text goes in as an argument of "%s", so a percent sign inside it is copied and not read as
  // a format.
  visual_item_format_label(item, "%s", texts[k]);
  return 1;
}

}  // namespace nv
