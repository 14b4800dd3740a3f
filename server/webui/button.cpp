/*
 * Implements buttons, drawn as a button element or as a link, and text edits of one or several
 * lines. A clicked button submits "1" under its name; the click handler then navigates, runs the
 * callback, flips a toggle and emits its signals, in that order. An edit loads its text through a
 * binding, shows it, and on a post either takes the new text whole and stores it or has the form
 * record a refusal. Toggle states live in the navigator's variables, not in the button, while an
 * edit keeps the shown text to recognise changes.
 */
#include "server/webui/button.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "server/core/charset.h"
#include "server/core/core_flags.h"
#include "server/core/lang_file.h"
#include "server/core/utilities.h"
#include "server/webui/browser.h"
#include "server/webui/decorations.h"
#include "server/webui/html_escape.h"
#include "server/webui/navigator.h"
#include "server/webui/web_form.h"

namespace nv {

namespace {

// Positions in the signal tables: after the five entries of visual_object.
enum { SIG_CLICKED = 5, SIG_TOGGLED = 6 };
// Edits have a signal table of their own, so their first signal takes the same index as a button's
// clicked.
enum { LE_TEXT_CHANGED = 5 };

// Null comes back for a null widget or one of another class, which is how the setters below ignore
// wrong widgets.
visual_button* as_button(visual_object* w) { return dynamic_cast<visual_button*>(w); }
visual_lineedit* as_edit(visual_object* w) { return dynamic_cast<visual_lineedit*>(w); }
navigator* nav_of(visual_object* w) { return w && w->form ? w->form->nav : nullptr; }

// The state travels inside the pointer value itself, not behind it, just as
// visual_button_set_toggled packs it. One button's toggled signal can thus drive another button's
// set_toggled slot.
void slot_set_toggled(object* r, object*, void* a) {
  visual_button_set_toggled(static_cast<visual_object*>(r), static_cast<int>(reinterpret_cast<std::intptr_t>(a)));
}
void slot_toggled_on(object* r, object*, void*) { visual_button_set_toggled(static_cast<visual_object*>(r), 1); }
void slot_toggled_off(object* r, object*, void*) { visual_button_set_toggled(static_cast<visual_object*>(r), 0); }

// Expects the argument that text_changed sends, a pointer to the text, so one edit can follow
// another.
void slot_set_text(object* r, object*, void* a) {
  visual_lineedit_set_text(static_cast<visual_object*>(r), static_cast<const char*>(a));
}
void slot_clear(object* r, object*, void*) { visual_lineedit_set_text(static_cast<visual_object*>(r), ""); }

// Only a state of exactly 1 is drawn as toggled; any other number in the variable shows the normal
// text and image.
bool toggled_now(visual_button* b) { return (b->toggle_flags & 1) && visual_button_is_toggled(b) == 1; }

// "ALT+S Enter" (mode 2) or "ALT+S " (mode 1).
std::string accesskey_title(char key, int mode) {
  std::string t = "ALT+";
  // The cast is needed because toupper is undefined for negative char values, which bytes above
  // 127 can be.
  t += static_cast<char>(std::toupper(static_cast<unsigned char>(key)));
  t += ' ';
  if (mode == 2) t += "Enter";
  return t;
}

// The key hint and the tooltip compete for the title attribute, and the hint wins; the tooltip
// shows only where no access key is in use.
void add_accesskey(html_node& node, char key, int mode, const std::optional<std::string>& tooltip) {
  if (key && mode) {
    html_node_set_attr(node, "accesskey", std::string(1, key));
    html_node_set_attr(node, "title", accesskey_title(key, mode));
  } else if (tooltip) {
    html_node_set_attr(node, "title", *tooltip);
  }
}

// The key of "~x" in the caption, else the button's own key.
char caption_key(visual_button* b, const std::string& caption) {
  // "~Save" gives S and "Sa~ve" gives v. A '~' at the very end marks nothing, so the button's own
  // key is used.
  std::size_t t = caption.find('~');
  if (t != std::string::npos && t + 1 < caption.size()) return caption[t + 1];
  return b->accesskey;
}

html_ptr render_element(visual_object* w) {
  visual_button* b = as_button(w);
  int kind = form_browser_kind(w->form);
  // A toggled button without a text of its own for that state keeps its normal caption; the image
  // follows the same rule.
  std::string caption = toggled_now(b) && b->toggled_text ? b->toggled_text : b->text.value_or("");
  int mode = browser_accesskey_mode(kind);
  const char* cls = b->inactive_class ? b->inactive_class : w->class_style_c();
  // Mode 0 leaves an inactive button without an access key, both in the caption and in the
  // attributes.
  if (b->inactive_class) mode = 0;
  // This writes to the widget, not to a local, so the image code below picks it up and it stays
  // set for later renderings.
  if (kind >= 6 && kind <= 8 && !b->image && cls && std::strstr(cls, "width:100%")) b->image = "/images/pixel.gif";
  auto out = html_node_new(nullptr, nullptr, nullptr, 0);
  std::string script;
  // Targets with these two prefixes run entirely in the browser, so no hidden input is made for
  // them. The numbers 11 and 9 are the lengths of the prefixes cut off.
  if (b->target && b->target->starts_with("javascript:")) {
    script = b->target->substr(11);
  } else if (b->target && b->target->starts_with("location:")) {
    script = "window.location.href=\"" + js_escape(b->target->substr(9)) + "\"";
  } else {
    script = visual_button_script(w);
    // The submit script posts under the button's name, and this input is the field that carries
    // the value. It stays empty unless the button is clicked.
    html_node_add_child(*out, html_hidden_input_new(w->name.c_str(), ""));
  }
  auto button = html_node_new("button", cls, nullptr, 1);
  html_node_set_attr(*button, "type", "button");
  html_node_set_attr(*button, "onclick", script);
  if (!w->enabled() || b->inactive_class) html_node_set_attr(*button, "disabled", "1");
  bool msie = kind == 3 || kind == 4 || kind == 40;
  std::optional<std::string> cls_only;
  // Only the class part is wanted, without any inline style: a class "btn" switches to "btn_hover"
  // under the pointer, so the stylesheet must define both.
  class_style_split(cls, &cls_only, nullptr);
  if (!msie && cls_only) {
    html_node_set_attr(*button, "onmouseout", "this.className='" + js_escape(*cls_only) + "'");
    html_node_set_attr(*button, "onmouseover", "this.className='" + js_escape(*cls_only) + "_hover'");
  }
  // Both arms yield a temporary string, and binding it to a const reference keeps it alive to the
  // end of the function.
  const std::string& img = toggled_now(b) && b->toggled_image ? std::string(b->toggled_image) : b->image.value_or("");
  if (!img.empty()) {
    auto i = html_node_new("img", nullptr, nullptr, 0);
    html_node_set_attr(*i, "border", "0");
    html_node_set_attr(*i, "src", img);
    html_node_set_attr(*i, "alt", "");
    html_node_add_child(*button, std::move(i));
  }
  if (!caption.empty()) {
    html_node_add_child(*button, html_raw_new("<span>" + html_accel_text(caption, mode != 0) + "</span>"));
    if (msie && (!cls || !std::strstr(cls, "width"))) {
      // Estimates a width from the caption's byte count when the class sets none. "Search" gives 3
      // + 1 + 2 = 6em, or 9em with an image; "~Save" gives 2 + 0 + 2 = 4em, as its marker already
      // adds to the count.
      int em = static_cast<int>(caption.size()) / 2 + (caption.find('~') == std::string::npos ? 1 : 0) +
               (img.empty() ? 0 : 3) + 2;
      html_node_set_attr(*button, "style", "width:" + std::to_string(em) + "em");
    }
  } else {
    // Also reached by a button that has only an image; the blank gives a button without either
    // some content.
    html_node_add_child(*button, html_raw_new("&nbsp;"));
  }
  add_accesskey(*button, caption_key(b, caption), mode, b->tooltip);
  html_node_add_child(*out, std::move(button));
  return out;
}

html_ptr render_link(visual_object* w) {
  visual_button* b = as_button(w);
  bool toggled = toggled_now(b);
  std::string caption = toggled && b->toggled_text ? b->toggled_text : b->text.value_or("");
  std::string img = toggled && b->toggled_image ? b->toggled_image : b->image.value_or("");
  bool print = w->form && w->form->print_mode;
  // In these cases there is neither a link nor a hidden input, so the page offers nothing to
  // click. Printing also drops the image and its name.
  if (!w->enabled() || b->inactive_class || print) {
    auto span = html_node_new("span", b->inactive_class, nullptr, 1);
    html_node_add_child(
        *span, html_image_link_new(caption.c_str(), print ? "" : (w->name + "_img").c_str(), print ? "" : img.c_str(),
                                   print ? "" : b->hover_image.value_or("").c_str(), "", false));
    return span;
  }
  int mode = browser_accesskey_mode(form_browser_kind(w->form));
  auto out = html_node_new(nullptr, nullptr, nullptr, 0);
  html_node_add_child(*out, html_hidden_input_new(w->name.c_str(), ""));
  // A script target replaces the submit script; for any other target the click is posted and
  // visual_button_click decides where it leads.
  std::string href = "javascript:" + (b->target && b->target->starts_with("javascript:") ? b->target->substr(11)
                                                                                         : visual_button_script(w));
  html_ptr link = html_image_link_new(caption.c_str(), (w->name + "_img").c_str(), img.c_str(),
                                      b->hover_image.value_or("").c_str(), href.c_str(), true);
  html_node_set_class_style(*link, w->class_style_c());
  char key = caption_key(b, caption);
  if (key && mode) {
    html_node_set_attr(*link, "title", accesskey_title(key, mode));
  }
  if (b->tooltip) html_node_set_attr(*link, "title", *b->tooltip);
  // The button's own key is handed over only when the caption marks none, the same preference
  // caption_key applies.
  html_image_link_set_accesskey(*link, caption.find('~') == std::string::npos ? b->accesskey : 0, mode);
  html_node_add_child(*out, std::move(link));
  return out;
}

// ---------------------------------------------------------------------------
// Line edit

// Where the first max characters of a page's text end: a character Latin-9
// lacks stands there as its reference, one character as the browser counts
// it (and never cut in two).
std::size_t end_of_characters(const std::string& text, int max) {
  // Counts characters but returns a byte offset. For one plain letter followed by a six-byte
  // reference, max = 2 gives 1 + 6 = 7. A text shorter than max gives its full size.
  std::size_t at = 0;
  for (int n = 0; at < text.size() && n < max; ++n) {
    const std::size_t reference = latin9_reference_length(text, at);
    at += reference ? reference : 1;
  }
  return at;
}

// The refusal of a plain edit's character set: the characters of the typed
// text the set lacks, named; "" when it takes them all (or has no set).
std::string edit_chars_refusal(const visual_lineedit* e, const std::string& typed) {
  // A missing set means that every character is accepted, and the empty result tells edit_store to
  // go on.
  if (!e->charset) return {};
  const std::string lacking = chars_not_taken(typed, e->charset, text_mode == 1);
  return lacking.empty() ? std::string() : loc_format(web_loc_table(), "ui_value_chars_refused", "\"" + lacking + "\"");
}

void edit_load(visual_object* w) {
  visual_lineedit* e = as_edit(w);
  // Reset first, so that an edit without a load accessor, or one whose accessor sets nothing,
  // holds no text instead of a stale one.
  e->current.reset();
  if (!e->binding.load) return;
  e->binding.load(e->binding.user, &e->current, 4);
  // Shortens only the shown copy. If that copy is posted back unchanged, edit_store sees no
  // difference and the longer stored text survives, unless VO_ALWAYS_STORE is set.
  if (e->current && e->max_length > 0) e->current->resize(end_of_characters(*e->current, e->max_length));
}

// Returns 0 only when the edit takes no input at all; a refused or unchanged text still returns 1.
// A null post counts as an empty text.
int edit_store(visual_object* w, const char* posted) {
  visual_lineedit* e = as_edit(w);
  // Read-only edits show their text as text: a posted value is forged.
  if (!w->enabled() || e->read_only) return 0;
  std::string t = posted ? posted : "";
  // The shown text posted back unchanged keeps what is stored, even where it
  // holds characters the field would not take from a user.
  if (e->current && *e->current == t && !(w->flags & VO_ALWAYS_STORE)) return 1;
  // One path for every edit: the check of its kind (or, for a plain edit,
  // its character set) and its length take the typed text whole or refuse
  // it whole; nothing is left out or cut.
  std::string refusal = e->check ? e->check(t) : edit_chars_refusal(e, t);
  // The limit applies after either kind of check, and only if that check found nothing to refuse.
  // An end before the text's size means characters are left over; a max_length of 0 means no
  // limit.
  if (refusal.empty() && e->max_length > 0 && end_of_characters(t, e->max_length) < t.size())
    refusal = loc_format(web_loc_table(), "ui_value_too_long", e->max_length);
  if (!refusal.empty()) {
    form_value_refused(w->form, w->name, refusal, t);
    // Goes back to the bound value after the refusal is recorded, so current never holds a text
    // that was not accepted. Nothing is stored and no signal is sent.
    edit_load(w);
    return 1;
  }
  // With VO_ALWAYS_STORE an unchanged text is stored again, but differs stays false and
  // text_changed is not emitted.
  bool differs = !e->current || *e->current != t;
  if (!differs && !(w->flags & VO_ALWAYS_STORE)) return 1;
  // The pointer leads to a local string, so the accessor must copy what it wants to keep.
  if (e->binding.store) e->binding.store(e->binding.user, t.c_str(), 4);
  e->current = t;
  // A value the store refused shows what is stored, not what was typed.
  if (w->form && w->form->refused.count(w->name) && e->binding.load) edit_load(w);
  if (differs) {
    const signal_entry* s = e->signals().entry(LE_TEXT_CHANGED);
    // The argument points into the edit's own text; slots may read it during the call but must not
    // write through it or keep it.
    object_emit(e, s, const_cast<char*>(e->current->c_str()));
  }
  return 1;
}

// Loads into a temporary so that the shown text is left alone for the next comparison. An accessor
// that yields no text counts as no change.
int edit_changed(visual_object* w) {
  visual_lineedit* e = as_edit(w);
  if (!e->binding.load) return 0;
  std::optional<std::string> now;
  e->binding.load(e->binding.user, &now, 4);
  return now && (!e->current || *e->current != *now) ? 1 : 0;
}

int edit_copy(visual_object* w, visual_object* other, int) {
  visual_lineedit* a = as_edit(w);
  visual_lineedit* b = as_edit(other);
  // Sharing the same store accessor is the test that both edits have the same sort of binding. The
  // other edit's text goes to this edit's bound data; this edit's current is not touched.
  if (!a || !b || !a->binding.store || a->binding.store != b->binding.store) return 0;
  a->binding.store(a->binding.user, b->current ? b->current->c_str() : "", 4);
  return 1;
}

html_ptr edit_render(visual_object* w) {
  visual_lineedit* e = as_edit(w);
  const char* text = e->current ? e->current->c_str() : "";
  // Shown as plain text there is no input to post, which matches edit_store turning away read-only
  // edits.
  if ((w->form && w->form->print_mode) || e->read_only) return html_text_span(w->class_style_c(), text);
  html_ptr input = html_text_input_new(w->class_style_c(), w->name.c_str(), e->size, e->max_length, text, e->password);
  if (!w->enabled()) html_node_set_attr(*input, "disabled", "disabled");
  // The label the messages about the field name it by.
  form_label_input(*input, w);
  // Under ajax the field submits itself when it changes, and on each key release too if that was
  // asked for.
  if (visual_ajax_active(w)) {
    std::string call = "do_submit_current_ajax_onchange('" + js_escape(w->name) + "')";
    html_node_set_attr(*input, "onchange", call);
    if (e->submit_on_keyup) html_node_set_attr(*input, "onkeyup", call);
  }
  html_node_set_attr(*input, "onfocus", "select();");
  html_node_set_attr_int(*input, "tabindex", e->tab_index);
  return input;
}

html_ptr textarea_render(visual_object* w) {
  visual_lineedit* e = as_edit(w);
  const char* text = e->current ? e->current->c_str() : "";
  if (w->enabled() && !(w->form && w->form->print_mode)) {
    // The text area is not given max_length, so for typed text the limit takes effect in
    // edit_store.
    html_ptr area = html_textarea_new(w->class_style_c(), w->name.c_str(), e->size, e->rows, text);
    form_label_input(*area, w);
    return area;
  }
  // A max_lines of -1 puts the whole text in one span; other values split it below, and 0 shows
  // nothing.
  if (e->max_lines == -1) return html_text_span(w->class_style_c(), text);
  auto out = html_node_new(nullptr, nullptr, nullptr, 0);
  std::string all = text;
  std::size_t start = 0;
  // "a\nb\nc" with max_lines 2 shows a and b, each followed by a break. The comparison with <=
  // lets a text ending in a newline yield a last empty line, and substr is still valid at exactly
  // the size.
  for (int n = 0; n < e->max_lines && start <= all.size(); ++n) {
    std::size_t end = all.find('\n', start);
    std::string line = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
    html_node_add_child(*out, html_text_span(w->class_style_c(), line));
    html_node_add_child(*out, html_node_new("br", nullptr, nullptr, 0));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------

visual_button::visual_button() { set_signals(button_signals()); }
// The kind's own data goes with the kind's destructor (the base's
// destroy hook runs when the derived part is gone already).
visual_button::~visual_button() {
  // Released with free, so owned user data must come from malloc or a relative, not from new.
  if (owns_user) std::free(user);
}

// Built once on first use and shared by all buttons. Entries are found by position, so the order
// must agree with SIG_CLICKED and SIG_TOGGLED; new entries belong at the end.
const signal_table& visual_button::button_signals() {
  static const signal_table table(visual_object::visual_signals(), {{"clicked", 0, nullptr},
                                                                    {"toggled", 0, nullptr},
                                                                    {"set_toggled", 0, slot_set_toggled},
                                                                    {"set_toggled_on", 0, slot_toggled_on},
                                                                    {"set_toggled_off", 0, slot_toggled_off}});
  return table;
}

// Mode 0 means no access keys. Mode 2 adds the word Enter to the hint, mode 1 does not.
int browser_accesskey_mode(int kind) {
  if (kind == 1 || kind == 10) return 1;
  if (kind == 3 || kind == 4 || kind == 40) return 2;
  return 0;
}

visual_button* visual_button_new(web_form* form, const button_options& o) {
  auto b = std::make_unique<visual_button>();
  if (o.text) b->text = o.text;
  if (o.image) b->image = o.image;
  if (o.hover_image) b->hover_image = o.hover_image;
  if (o.target) b->target = o.target;
  b->click = o.click;
  b->user = o.user;
  // The form of drawing is fixed at creation: a button element needs kind 1 and a browser other
  // than kind 2, and everything else becomes a link.
  bool element = o.kind == 1 && form_browser_kind(form) != 2;
  visual_button* r =
      visual_init(std::move(b), o.name, form, o.class_style, nullptr, nullptr, element ? render_element : render_link);
  // Posted values arrive through the event hook, as the button has no store hook. The widget may
  // have been refused, hence the null test.
  if (r) r->event = visual_button_click;
  return r;
}

// Any non-null class also deactivates the button: it is drawn disabled or as plain text, and
// clicks on it are ignored. The pointer is kept, so the text must outlive the button; null makes
// the button active again.
void visual_button_set_inactive_class(visual_object* w, const char* c) {
  if (visual_button* b = as_button(w)) b->inactive_class = c;
}
// Hands the user data to the button, whose destructor then frees it; the caller must not free it
// as well.
void visual_button_own_user_data(visual_object* w) {
  if (visual_button* b = as_button(w)) b->owns_user = true;
}
void visual_button_set_jump_direction(visual_object* w, int d) {
  if (visual_button* b = as_button(w)) b->jump_direction = d;
}
void visual_button_set_accesskey(visual_object* w, char k) {
  if (visual_button* b = as_button(w)) b->accesskey = k;
}
void visual_button_set_confirm(visual_object* w, const char* t) {
  if (visual_button* b = as_button(w)) {
    if (t)
      b->confirm = t;
    else
      b->confirm.reset();
  }
}
void visual_button_set_tooltip(visual_object* w, const char* t) {
  if (visual_button* b = as_button(w)) {
    if (t)
      b->tooltip = t;
    else
      b->tooltip.reset();
  }
}
// Without a variable name the widget's own name is used. Buttons given the same variable share one
// state. The toggled text and image are kept as pointers and must stay valid while the button is
// drawn.
void visual_button_make_toggle(visual_object* w, const char* variable, const char* toggled_text,
                               const char* toggled_image) {
  if (visual_button* b = as_button(w)) {
    b->toggle_flags |= 1;
    b->toggle_variable = variable ? variable : w->name;
    b->toggled_text = toggled_text;
    b->toggled_image = toggled_image;
  }
}

// Reads the variable afresh each time. Without a navigator, or for a widget that is no button, the
// answer is 0.
int visual_button_is_toggled(visual_object* w) {
  visual_button* b = as_button(w);
  navigator* nav = nav_of(w);
  if (!b || !nav) return 0;
  return static_cast<int>(nav->variables.get_int(b->toggle_variable));
}

void visual_button_set_toggled(visual_object* w, int state) {
  visual_button* b = as_button(w);
  navigator* nav = nav_of(w);
  if (!b || !nav) return;
  int old = static_cast<int>(nav->variables.get_int(b->toggle_variable));
  // Stored before the signal goes out, so slots that ask for the state see the new one. Emitting
  // only on a real change also ends the exchange when two buttons are wired to set each other.
  nav->variables.set_int(b->toggle_variable, state);
  if (state != old) object_emit(b, b->signals().entry(SIG_TOGGLED), reinterpret_cast<void*>(std::intptr_t{state}));
  b->update();
}

// The posted '1' is what visual_button_click looks for: a plain button named ok gives
// do_submit('ok','1'). The VO_AJAX flag picks the ajax function, while whether ajax is active at
// the moment is passed along as 1 or 0.
std::string visual_button_script(visual_object* w) {
  visual_button* b = as_button(w);
  std::string name = js_escape(w->name);
  bool ajax = (w->flags & VO_AJAX) != 0;
  int active = visual_ajax_active(w) ? 1 : 0;
  if (b && b->confirm) {
    std::string text = js_escape(*b->confirm);
    if (ajax) return "do_submit_cf_ajax_form('" + name + "','1','" + text + "'," + std::to_string(active) + ",1)";
    return "do_submit_cf('" + name + "','1','" + text + "')";
  }
  if (ajax) return "do_submit_ajax_form('" + name + "','1'," + std::to_string(active) + ",1)";
  return "do_submit('" + name + "','1')";
}

int visual_button_click(visual_object* w, const char* value) {
  visual_button* b = as_button(w);
  navigator* nav = nav_of(w);
  // The button's hidden input is empty when something else submitted the form, so only a value
  // starting with '1' is a click.
  if (!b || !value || value[0] != '1') return 0;
  // An inactive button shows as text: a click posted for it is forged.
  if (b->inactive_class) return 0;
  if (nav && b->target) {
    const std::string& t = *b->target;
    // The tests run from special to general. Any target with a slash is a path and becomes the
    // forward variable, "<2" must precede "<" because it starts with the same character, and what
    // is left is a page name to jump to.
    if (t.find('/') != std::string::npos && !t.starts_with("javascript:") && !t.starts_with("location:")) {
      navigator_set_var(nav, "forward", t);
    } else if (t.starts_with("<2")) {
      // An empty history yields nothing to pop, and the button then stays on the current page.
      if (auto p = navigator_history_pop(nav, HISTORY_RETURN)) navigator_jump(nav, *p, -1);
    } else if (t.starts_with("<")) {
      if (auto p = navigator_history_pop(nav, HISTORY_BACK)) navigator_jump(nav, *p, -1);
    } else if (t.starts_with(">")) {
      if (auto p = navigator_history_pop(nav, HISTORY_FORWARD)) navigator_jump(nav, *p, -1);
    } else if (!t.empty() && !t.starts_with("javascript:") && !t.starts_with("location:")) {
      navigator_jump(nav, t, b->jump_direction);
    }
  }
  // Runs after the navigation, so it sees the outcome of the jump and can still alter it. The
  // navigator is null for a button without a form.
  if (b->click) b->click(nav, b->user);
  if (b->toggle_flags & 1) {
    // Any non-zero state flips to 0, and 0 flips to 1.
    int s = visual_button_is_toggled(w);
    // set_toggled emits "toggled" with the new state (once per click).
    visual_button_set_toggled(w, !s);
  }
  // Sent last, after the callback and any toggled signal, with the user data as its argument.
  object_emit(b, b->signals().entry(SIG_CLICKED), b->user);
  return 1;
}

// ---------------------------------------------------------------------------

visual_lineedit::visual_lineedit() { set_signals(lineedit_signals()); }
// The edit owns its binding, so the user data ends with the widget.
visual_lineedit::~visual_lineedit() { binding_release(binding); }

// The signal comes first to match LE_TEXT_CHANGED; the two entries with a function are slots that
// other widgets can drive.
const signal_table& visual_lineedit::lineedit_signals() {
  static const signal_table table(
      visual_object::visual_signals(),
      {{"text_changed", 0, nullptr}, {"set_text", 0, slot_set_text}, {"clear", 0, slot_clear}});
  return table;
}

void visual_lineedit::call_slot(int slot_index, object* sender, void* argument) {
  visual_object::call_slot(slot_index, sender, argument);
}

static visual_lineedit* make_edit(web_form* form, const char* class_style, const widget_binding& binding,
                                  vo_render_fn render, int size, int rows, int max_length, const char* charset) {
  auto e = std::make_unique<visual_lineedit>();
  // From here on the edit owns the binding's user data, and the caller must not release its own
  // copy of the struct.
  e->binding = binding;
  e->size = size;
  e->rows = rows;
  e->max_length = max_length;
  e->charset = charset;
  // Each edit takes the form's next number, so the tab order follows the order of creation.
  e->tab_index = form ? form->tab_index++ : 0;
  const char* name = binding.name ? binding.name(binding.user) : nullptr;
  // A refused widget frees its binding with itself.
  return visual_init(std::move(e), name, form, class_style, edit_load, edit_store, render);
}

visual_lineedit* visual_lineedit_new(web_form* form, const char* class_style, const widget_binding& binding, int size,
                                     int max_length, const char* charset) {
  visual_lineedit* e = make_edit(form, class_style, binding, edit_render, size, 0, max_length, charset);
  if (e) {
    // Only single-line edits get these two hooks; text areas are made without them.
    e->copy_hook = edit_copy;
    e->changed = edit_changed;
  }
  return e;
}

visual_lineedit* visual_textarea_new(web_form* form, const char* class_style, const widget_binding& binding,
                                     int columns, int rows, const char* charset) {
  // Columns go into size, and the length starts unlimited until visual_textarea_set_max_length
  // sets it.
  return make_edit(form, class_style, binding, textarea_render, columns, rows, 0, charset);
}

void visual_lineedit_set_password(visual_object* w) {
  if (auto* e = as_edit(w)) e->password = true;
}
void visual_lineedit_set_readonly(visual_object* w) {
  if (auto* e = as_edit(w)) e->read_only = true;
}
void visual_lineedit_submit_on_keyup(visual_object* w) {
  if (auto* e = as_edit(w)) e->submit_on_keyup = true;
}
// Matters only when the area is shown as text, that is when disabled or printed; the editable form
// uses rows.
void visual_textarea_set_max_lines(visual_object* w, int n) {
  if (auto* e = as_edit(w)) e->max_lines = n;
}
void visual_textarea_set_max_length(visual_object* w, int n) {
  if (auto* e = as_edit(w)) e->max_length = n;
}

// The function returns the refusal message, or an empty string to accept. While it is set, the
// character set is not consulted, but the length limit still holds.
void visual_lineedit_set_check(visual_object* w, lineedit_check_fn fn) {
  if (auto* e = as_edit(w)) e->check = std::move(fn);
}

// Changes the shown text only: the bound data is not written and text_changed is not emitted. Null
// clears the text.
int visual_lineedit_set_text(visual_object* w, const char* text) {
  visual_lineedit* e = as_edit(w);
  if (!e) return 0;
  e->current = text ? text : "";
  e->update();
  return 1;
}

const char* visual_charset_dial() { return "0123456789*#"; }

// The same set in two encodings, chosen by text_mode; a character added to one must be added to
// the other, or the modes would accept different names.
const char* visual_charset_name() {
  static const char utf8[] =
      "0123456789*#"
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ\xc3\xa4\xc3\xb6\xc3\xbc\xc3\x84\xc3\x96\xc3\x9c\xc3\x9f-+."
      " ";
  static const char latin[] =
      "0123456789*#abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ\xe4\xf6\xfc\xc4\xd6\xdc\xdf-+. ";
  return text_mode == 1 ? utf8 : latin;
}

}  // namespace nv
