// Push buttons, line edits and text areas: the basic input widgets. A
// button posts "1" under its name (by the browser functions of
// jsfuncs.js), jumps, calls a page callback and can be a toggle; a line edit
// is bound to data through a widget binding and enforces its read-only
// mode, maximum length and allowed characters on the server too.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "server/webui/binding.h"
#include "server/webui/visual_object.h"

namespace nv {

struct navigator;

using button_click_fn = void (*)(navigator* nav, void* user);

class visual_button : public visual_object {
 public:
  visual_button();
  ~visual_button() override;
  static const signal_table& button_signals();

  std::optional<std::string> text, image, hover_image, target;
  const char* inactive_class = nullptr;
  button_click_fn click = nullptr;
  void* user = nullptr;
  bool owns_user = false;
  int jump_direction = 0;
  char accesskey = 0;
  std::optional<std::string> confirm, tooltip;
  int toggle_flags = 0;
  std::string toggle_variable;
  const char* toggled_text = nullptr;
  const char* toggled_image = nullptr;
};

// What a new button is made of, given by name:
//   visual_button_new(form, {.class_style = "button", .kind = 1, .text = caption, .name = "ok", .click = ok});
// Left out: null, kind 0.
struct button_options {
  const char* class_style = nullptr;
  int kind = 0;  // 1: a button element; any other kind: an image link
  const char* text = nullptr;
  const char* image = nullptr;
  const char* hover_image = nullptr;  // the image while the pointer is over the link
  const char* name = nullptr;
  const char* target = nullptr;  // the address a link jumps to
  button_click_fn click = nullptr;
  void* user = nullptr;  // handed to click
};
visual_button* visual_button_new(web_form* form, const button_options& options);
// The class of the button while it is disabled.
void visual_button_set_inactive_class(visual_object* button, const char* inactive_class);
void visual_button_own_user_data(visual_object* button);
void visual_button_set_jump_direction(visual_object* button, int direction);
void visual_button_set_accesskey(visual_object* button, char key);
void visual_button_set_confirm(visual_object* button, const char* text);
void visual_button_set_tooltip(visual_object* button, const char* text);
void visual_button_make_toggle(visual_object* button, const char* variable, const char* toggled_text,
                               const char* toggled_image);
int visual_button_is_toggled(visual_object* button);
void visual_button_set_toggled(visual_object* button, int state);
int visual_button_click(visual_object* button, const char* value);
// The click script (onclick of the element, href of the link after "javascript:").
std::string visual_button_script(visual_object* button);
// 1 for kinds 1 and 10, 2 for the MSIE kinds, else 0.
int browser_accesskey_mode(int kind);

// The check of a line edit's kind of value: the message that refuses a
// typed text (in the user's language), or "" when the text is taken.
using lineedit_check_fn = std::function<std::string(const std::string& typed)>;

class visual_lineedit : public visual_object {
 public:
  visual_lineedit();
  ~visual_lineedit() override;
  static const signal_table& lineedit_signals();
  void call_slot(int slot_index, object* sender, void* argument) override;

  widget_binding binding;
  int size = 0;
  int rows = 0;
  int max_length = -1;
  std::optional<std::string> current;
  const char* charset = nullptr;
  bool password = false, read_only = false, submit_on_keyup = false;
  int max_lines = -1;
  int tab_index = 0;
  lineedit_check_fn check;
};

visual_lineedit* visual_lineedit_new(web_form* form, const char* class_style, const widget_binding& binding, int size,
                                     int max_length, const char* charset);
visual_lineedit* visual_textarea_new(web_form* form, const char* class_style, const widget_binding& binding,
                                     int columns, int rows, const char* charset);
void visual_lineedit_set_password(visual_object* w);
void visual_lineedit_set_readonly(visual_object* w);
void visual_lineedit_submit_on_keyup(visual_object* w);
void visual_textarea_set_max_lines(visual_object* w, int n);
void visual_textarea_set_max_length(visual_object* w, int n);
// Every edit takes a typed text whole or refuses it whole: a text its check
// refuses (a plain edit: one holding a character its set lacks) or one
// longer than its maximum is stored not at all; the field is marked, the
// message goes to the page's message panel and the field shows what is
// stored. The check sees the text as typed and replaces the character set.
void visual_lineedit_set_check(visual_object* w, lineedit_check_fn fn);
int visual_lineedit_set_text(visual_object* w, const char* text);
const char* visual_charset_dial();
// In UTF-8 text mode the seven German letters are two-byte sequences, else
// single bytes.
const char* visual_charset_name();

}  // namespace nv
