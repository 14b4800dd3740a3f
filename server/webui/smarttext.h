// Smart text: help and info texts in a small markup (backslash escapes,
// line breaks, "\name{argument}" tags with nested braces) parsed into child
// widgets, with optional word linking (the help box links glossary terms).
// The tag table is process-wide: the toolkit's built-in tags and, from the
// server start-up, the telephony tags that read the session's pool.
#pragma once

#include <string>
#include <vector>

#include "server/webui/visual_object.h"

namespace nv {

class glos_table;
struct navigator;
struct navigator_page;

using smarttext_word_fn = visual_object* (*)(web_form* form, void* data, const char* phrase);

class visual_smarttext : public visual_object {
 public:
  void discard() override;
  std::vector<visual_object*> children;
  smarttext_word_fn word = nullptr;
  void* word_data = nullptr;
  int word_linking = 1;
};

using smarttext_tag_fn = visual_object* (*)(const std::string& argument, visual_smarttext* widget);

constexpr std::size_t smarttext_name_max = 31;
constexpr std::size_t smarttext_argument_max = 1023;

visual_smarttext* visual_smarttext_new(web_form* form, const char* class_style, const char* text,
                                       smarttext_word_fn word, void* word_data);
int smarttext_parse(visual_smarttext* widget, const std::string& text);
int smarttext_register_tag(const char* name, smarttext_tag_fn fn);
void smarttext_init_tags();
// Also registers the telephony tags; the start-up calls it once.
void tpltags_register();
void tpltags_release();
int smarttext_clear_hint_marker(navigator* nav, const char* text);

// The help text's word callback: a glossary topic becomes a link that opens
// the glossary window (data is the glos_table).
visual_object* glossary_link_widget(web_form* form, void* glossary, const char* word);
// The link target that opens the glossary window of the session on a topic.
std::string glossary_window_target(const std::string& sid, const std::string& topic);

// The help box shown on most pages: closed, a button with the page title;
// open, the page's "info" text with glossary links.
class visual_helpbox : public visual_container {
 public:
  void rebuild() override;
  const glos_table* glossary = nullptr;
  std::string label_prefix;
  std::string more_text;  // smart text shown after the page's help text
};

visual_object* visual_helpbox_new(navigator_page* page, web_form* form, int width, const glos_table* glossary,
                                  const char* label_prefix);
void helpbox_toggle(navigator* nav, void* user);
// Smart text that the open box shows after the page's help text (such as
// the step navigation of a page sequence).
void visual_helpbox_set_more_text(visual_object* box, const std::string& text);

}  // namespace nv
