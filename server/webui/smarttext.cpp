/*
 * Turns a text with backslash tags into child widgets of a visual_smarttext, which
 * smarttext_render later writes as HTML. smarttext_parse collects plain characters in a run, which
 * flush makes into labels and glossary links, and hands a tag's argument to the function found in
 * the shared tag table. A tag function either returns one widget or parses part of its argument
 * into the same widget and returns null. The table must be filled before a text is parsed, since
 * parsing happens when the widget is made. The help box shows such a text for the current page and
 * rebuilds its content from navigator variables.
 */
#include "server/webui/smarttext.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "server/core/lang_file.h"
#include "server/core/server_state.h"
#include "server/core/session_manager.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/webui/button.h"
#include "server/webui/decorations.h"
#include "server/webui/grid.h"
#include "server/webui/html_escape.h"
#include "server/webui/navigator.h"
#include "server/webui/special.h"
#include "server/webui/web_form.h"

namespace nv {

namespace {

// Shared by all smart texts, keyed by the tag name without its backslash. It is made on the first
// registration and dropped when tags_users falls back to 0.
std::unique_ptr<std::map<std::string, smarttext_tag_fn>> tags;
int tags_users = 0;

constexpr int par_max = 100;  // line breaks of one "par" tag

visual_object* error_label(web_form* form, const char* text) { return visual_label_new(form, "error", text, false); }

// A null child is normal: tags such as "noglos" and "feature" have already added their output
// through a nested parse.
void append(visual_smarttext* w, visual_object* child) {
  if (child) {
    w->children.push_back(child);
    child->parent_container = w;
  }
}

// strchr also matches the string's terminating zero, so a zero byte in the text counts as a
// separator too.
bool is_separator(char c) { return std::strchr("\n\r !(),.:;?", c) != nullptr; }

// The plain run as labels, with word linking when it is on.
void flush(visual_smarttext* w, std::string& run) {
  if (run.empty()) return;
  // Without a word function, or inside a "noglos" tag, the run needs no splitting and becomes a
  // single label.
  if (!w->word || !w->word_linking) {
    append(w, visual_label_new(w->form, nullptr, run, false));
    run.clear();
    return;
  }
  // Longest match wins. For "call forward, busy" the phrases tried are the whole text, "call
  // forward,", "call forward" and "call". If "call forward" is known it becomes a link, the comma
  // goes to the next plain text, and the search goes on at the space after it.
  std::string plain;
  std::size_t pos = 0;
  while (pos < run.size()) {
    if (is_separator(run[pos])) {
      plain += run[pos++];
      continue;
    }
    std::vector<std::size_t> ends;
    // Up to ten phrase ends are kept, which bounds the lookups made for one starting word. The end
    // of the run is a further candidate when fewer than ten separators follow, so the list is
    // never empty and ends.front() below is valid.
    for (std::size_t k = pos; k < run.size() && ends.size() < 10; ++k)
      if (is_separator(run[k]) && k > pos) ends.push_back(k);
    if (ends.size() < 10) ends.push_back(run.size());
    bool linked = false;
    for (auto it = ends.rbegin(); it != ends.rend(); ++it) {
      std::string phrase = run.substr(pos, std::min<std::size_t>(*it - pos, 255));
      if (phrase.empty()) continue;
      if (visual_object* link = w->word(w->form, w->word_data, phrase.c_str())) {
        // The plain text before the link must be added first, or the children would be out of
        // order.
        if (!plain.empty()) append(w, visual_label_new(w->form, nullptr, plain, false));
        plain.clear();
        append(w, link);
        if (*it < run.size()) plain += run[*it];
        pos = *it + 1;
        linked = true;
        break;
      }
    }
    if (linked) continue;
    // No phrase starts here: just the first word and its separator become plain, so that the next
    // word gets its own try.
    std::size_t end = ends.front();
    plain += run.substr(pos, end - pos);
    if (end < run.size()) plain += run[end];
    pos = end + 1;
  }
  if (!plain.empty()) append(w, visual_label_new(w->form, nullptr, plain, false));
  run.clear();
}

// Gives at least one and at most the given number of parts; the last part keeps its commas.
// "a,b,c,d" in 3 parts gives "a", "b" and "c,d".
std::vector<std::string> split_commas(const std::string& s, std::size_t parts) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (out.size() + 1 < parts) {
    std::size_t c = s.find(',', start);
    if (c == std::string::npos) break;
    out.push_back(s.substr(start, c - start));
    start = c + 1;
  }
  out.push_back(s.substr(start));
  return out;
}

// Markup of the texts' own simple kind survives; everything else is text.
std::string sanitize_markup(const std::string& html) {
  static const char* const allowed[] = {"b", "i", "u", "em", "strong", "tt", "br", "p", "ul", "ol", "li"};
  std::string out;
  // A tag survives only as a bare lower-case name, with or without a leading slash: "<b>" and
  // "</b>" pass, while "<b class=x>" and "<br/>" come out as visible text, since what stands
  // between the brackets must equal a listed name. A "<" without a later ">" is escaped as well.
  for (std::size_t i = 0; i < html.size(); ++i) {
    if (html[i] == '<') {
      std::size_t close = html.find('>', i);
      if (close != std::string::npos) {
        std::string inner = html.substr(i + 1, close - i - 1);
        std::string name = inner.starts_with('/') ? inner.substr(1) : inner;
        bool ok = false;
        for (const char* a : allowed) ok = ok || name == a;
        if (ok) {
          out += "<" + inner + ">";
          i = close;
          continue;
        }
      }
    }
    html_escape_to(out, std::string_view(&html[i], 1));
  }
  return out;
}

// ---------------------------------------------------------------------------
// Built-in tags

visual_object* tag_noglos(const std::string& arg, visual_smarttext* w) {
  // The old value is put back rather than 1, so that a "noglos" inside another does not switch
  // linking on again for the rest of the outer one. The nested parse flushes its own run before it
  // returns, so the switch covers exactly the argument.
  int old = w->word_linking;
  w->word_linking = 0;
  smarttext_parse(w, arg);
  w->word_linking = old;
  return nullptr;
}

// Click handler of a "link" tag with a hint: the hint stays in the navigator's variables until
// smarttext_clear_hint_marker is called with the same text.
void link_click(navigator* nav, void* hint) {
  if (nav && hint) navigator_set_var(nav, "hint_marker", static_cast<const char*>(hint));
}

// The argument is "target,text" or "target,text,hint". The hint is the last part and may hold
// commas: "fwd,Forwarding,see a, b" has the hint "see a, b".
visual_object* tag_link(const std::string& arg, visual_smarttext* w) {
  if (arg.find(',') == std::string::npos) return error_label(w->form, "no topic given");
  std::vector<std::string> p = split_commas(arg, 3);
  // The hint needs its own copy because the click comes after p is gone. The button takes it over
  // below; if no button was made it is freed here.
  char* hint = p.size() > 2 ? strdup(p[2].c_str()) : nullptr;
  visual_button* b = visual_button_new(w->form, {.class_style = "pagejump",
                                                 .text = p[1].c_str(),
                                                 .image = "/images/dot.gif",
                                                 .name = ("sl_" + p[0]).c_str(),
                                                 .target = p[0].c_str(),
                                                 .click = hint ? link_click : nullptr,
                                                 .user = hint});
  if (!b) {
    std::free(hint);
    return nullptr;
  }
  visual_button_set_jump_direction(b, 1);
  if (hint) visual_button_own_user_data(b);
  return b;
}

// An empty argument means one line break, and text that is not a number reads as 0. The limit
// keeps a large number in a text from making that many breaks.
visual_object* tag_par(const std::string& arg, visual_smarttext* w) {
  int n = arg.empty() ? 1 : std::atoi(arg.c_str());
  if (n > par_max) n = par_max;
  return visual_line_breaks_new(w->form, n);
}

// The argument is "source" or "source,alignment"; p[0] exists even for an empty argument.
visual_object* tag_img(const std::string& arg, visual_smarttext* w) {
  std::vector<std::string> p = split_commas(arg, 2);
  auto img = html_node_new("img", nullptr, nullptr, 0);
  html_node_set_attr(*img, "src", p[0]);
  html_node_set_attr(*img, "alt", "");
  if (p.size() > 1) html_node_set_attr(*img, "align", p[1]);
  return visual_html_new(w->form, nullptr, std::move(img));
}

// The argument is not parsed again, so backslash tags inside it are not run, and markup outside
// sanitize_markup's list is shown as text.
visual_object* tag_raw(const std::string& arg, visual_smarttext* w) {
  return visual_html_raw(w->form, nullptr, sanitize_markup(arg));
}

// The argument is "target,text". The target stands in a quoted script string, hence js_escape; the
// text may hold further commas.
visual_object* tag_pjump(const std::string& arg, visual_smarttext* w) {
  std::vector<std::string> p = split_commas(arg, 2);
  if (p.size() < 2) return error_label(w->form, "no topic given");
  std::string href = "javascript:do_submit_parent_jump('" + js_escape(p[0]) + "')";
  html_ptr link = html_image_link_new(p[1].c_str(), "", "/images/dot.gif", nullptr, href.c_str(), true);
  html_node_set_attr(*link, "class", "pagejump");
  return visual_html_new(w->form, nullptr, std::move(link));
}

// ---------------------------------------------------------------------------
// Telephony tags

cfg_pool* pool_of(visual_smarttext* w) {
  navigator* nav = w->form ? w->form->nav : nullptr;
  if (!nav || !nav->session || !server().pools) return nullptr;
  return cfgp_registry_find(server().pools, nav->session->id.c_str());
}

// The content of the balanced brace group starting at or after pos.
bool brace_group(const std::string& s, std::size_t& pos, std::string& out) {
  std::size_t open = s.find('{', pos);
  if (open == std::string::npos) return false;
  int depth = 0;
  for (std::size_t k = open; k < s.size(); ++k) {
    if (s[k] == '{') ++depth;
    if (s[k] == '}' && --depth == 0) {
      out = s.substr(open + 1, k - open - 1);
      pos = k + 1;
      return true;
    }
  }
  out = s.substr(open + 1);
  pos = s.size();
  return true;
}

// The argument is "name,{then}{else}", the else group being optional. For "dnd,{on}{off}" a
// nonzero value parses "on" into w, and zero, an unknown pool or a missing pool parses "off". The
// groups may hold tags themselves, as the outer parser strips just the outermost braces.
visual_object* conditional(const std::string& arg, visual_smarttext* w, bool counts) {
  std::size_t comma = arg.find(',');
  std::string name = arg.substr(0, comma);
  if (name.empty()) return nullptr;
  cfg_pool* pool = pool_of(w);
  long flag = pool ? (counts ? pool->counts : pool->features).get_int(name) : 0;
  std::size_t pos = comma == std::string::npos ? arg.size() : comma + 1;
  std::string first, second;
  if (!brace_group(arg, pos, first)) return nullptr;
  if (flag != 0) {
    smarttext_parse(w, first);
  } else if (brace_group(arg, pos, second)) {
    smarttext_parse(w, second);
  }
  return nullptr;
}

visual_object* tag_feature(const std::string& arg, visual_smarttext* w) { return conditional(arg, w, false); }
visual_object* tag_tvalue(const std::string& arg, visual_smarttext* w) { return conditional(arg, w, true); }

// The whole argument is the name, looked up in the same table as "tvalue" uses. A missing value
// gives an empty text, and backslashes in a value do not start tags because it is not parsed.
visual_object* tag_value(const std::string& arg, visual_smarttext* w) {
  cfg_pool* pool = pool_of(w);
  const char* v = pool ? pool->counts.get(arg) : nullptr;
  // The text comes from the PBX configuration: outside data.
  return visual_html_raw(w->form, nullptr, html_escape(v ? v : ""));
}

visual_object* tag_section(const std::string& arg, visual_smarttext* w) {
  return visual_html_new(w->form, nullptr, html_node_new("p", "section", sanitize_markup(arg), 1));
}

// The step navigation of the page sequence stored as navigator data under
// the name, for the current page.
visual_object* tag_wizard(const std::string& arg, visual_smarttext* w) {
  navigator* nav = w->form ? w->form->nav : nullptr;
  void* data = nav && nav->current && !arg.empty() ? navigator_get_data(nav, arg) : nullptr;
  if (!data) return error_label(w->form, "wizard-error");
  visual_object* step = page_sequence_nav_new(static_cast<page_sequence*>(data), nav->current->c_str(), "helptext",
                                              "cw", "helptext", "pagejump", "images/wiz.gif");
  return step ? step : error_label(w->form, "wizard-error");
}

// The cast relies on visual_smarttext_new being the place that installs this function. Without a
// class style the children hang below a node that has no tag name.
html_ptr smarttext_render(visual_object* w) {
  auto* s = static_cast<visual_smarttext*>(w);
  html_ptr node = w->class_style ? html_node_new("div", w->class_style_c(), nullptr, 1)
                                 : html_node_new(nullptr, nullptr, nullptr, 0);
  for (visual_object* c : s->children) html_node_add_child(*node, visual_render_wrapped(c));
  return node;
}

}  // namespace

void visual_smarttext::discard() {
  for (visual_object* c : children) c->discard();
  visual_object::discard();
}

// The first registration of a name stays: emplace leaves an existing entry as it is, and the
// result is 1 either way. Registering makes the table when needed but does not count as a user of
// it.
int smarttext_register_tag(const char* name, smarttext_tag_fn fn) {
  if (!tags) tags = std::make_unique<std::map<std::string, smarttext_tag_fn>>();
  tags->emplace(name, fn);
  return 1;
}

void smarttext_init_tags() {
  // The user is counted even when the function returns early. The check for the table matters as
  // well as the count: with a count of 0, a table made by an earlier smarttext_register_tag still
  // gets the built-in tags.
  if (tags_users++ > 0 && tags) return;
  smarttext_register_tag("noglos", tag_noglos);
  smarttext_register_tag("link", tag_link);
  smarttext_register_tag("par", tag_par);
  smarttext_register_tag("img", tag_img);
  smarttext_register_tag("raw", tag_raw);
  smarttext_register_tag("pjump", tag_pjump);
}

// Counts one user through smarttext_init_tags, to be matched by one tpltags_release. Repeated
// calls change no entry, as existing names are kept.
void tpltags_register() {
  smarttext_init_tags();
  smarttext_register_tag("feature", tag_feature);
  smarttext_register_tag("tvalue", tag_tvalue);
  smarttext_register_tag("value", tag_value);
  smarttext_register_tag("section", tag_section);
  smarttext_register_tag("wizard", tag_wizard);
}

// After two registrations the first release leaves the table and the second drops it, along with
// tags added by other callers. Surplus releases do nothing.
void tpltags_release() {
  if (tags_users > 0 && --tags_users == 0) tags.reset();
}

// Adds to the children w already has, and may be entered again by a tag for the same w, since its
// run and position are local. Two backslashes give one, a line feed becomes a line break, and a
// backslash otherwise starts a tag name that runs up to the next "{".
int smarttext_parse(visual_smarttext* w, const std::string& text) {
  std::string run;
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
      run += '\\';
      i += 2;
      continue;
    }
    if (c == '\n') {
      flush(w, run);
      append(w, visual_html_raw(w->form, nullptr, "<br>"));
      ++i;
      continue;
    }
    if (c == '\\') {
      // The text before the tag must become children now, because the tag may add children of its
      // own before it returns.
      flush(w, run);
      ++i;
      if (i >= text.size()) break;  // a trailing backslash ends the text
      std::string name;
      // Characters past the name limit are skipped, not left for the text. A name with no "{"
      // after it takes the rest of the text: "\par" at the very end still works, with an empty
      // argument.
      while (i < text.size() && text[i] != '{') {
        if (name.size() < smarttext_name_max) name += text[i];
        ++i;
      }
      std::string arg;
      if (i < text.size()) {
        // The outermost braces are dropped and inner ones kept for the tag. Counting goes on after
        // the argument has reached its limit, so that parsing resumes behind the matching brace
        // and not in the middle of the argument.
        int depth = 0;
        for (; i < text.size(); ++i) {
          if (text[i] == '{' && depth++ == 0) continue;
          if (text[i] == '}' && --depth == 0) {
            ++i;
            break;
          }
          if (arg.size() < smarttext_argument_max) arg += text[i];
        }
      }
      auto it = tags ? tags->find(name) : decltype(tags->end()){};
      if (tags && it != tags->end()) {
        append(w, it->second(arg, w));
      } else {
        // The message joins the plain run, so it appears in the text where the tag stood; the
        // tag's argument is dropped.
        run += "Error calling function " + name;
      }
      continue;
    }
    run += c;
    ++i;
  }
  flush(w, run);
  return 1;
}

visual_smarttext* visual_smarttext_new(web_form* form, const char* class_style, const char* text,
                                       smarttext_word_fn word, void* word_data) {
  auto s = std::make_unique<visual_smarttext>();
  // Both must be set before the parse below, where flush calls the word function. Only the pointer
  // word_data is kept, so what it points to must last as long as texts are parsed into this
  // widget.
  s->word = word;
  s->word_data = word_data;
  visual_smarttext* w = visual_init(std::move(s), nullptr, form, class_style, nullptr, nullptr, smarttext_render);
  if (w && text) smarttext_parse(w, text);
  return w;
}

// Removes the marker just when it holds this very text, so a hint left by another link stays. 1
// when it was removed.
int smarttext_clear_hint_marker(navigator* nav, const char* text) {
  if (!nav || !text || navigator_var(nav, "hint_marker") != text) return 0;
  nav->variables.remove("hint_marker");
  return 1;
}

std::string glossary_window_target(const std::string& sid, const std::string& word) {
  // The URL once, with "&" as it is: a link escapes it for the attribute.
  std::string topic;
  // Percent-encodes byte by byte: "a b&c" becomes "a%20b%26c". The unsigned type matters: a
  // negative char would be invalid for isalnum and would print as more than two hex digits. hex
  // holds the percent sign, two digits and the final zero.
  for (unsigned char c : word) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      topic += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      topic += hex;
    }
  }
  return "javascript:open_glossary_window('" + js_escape("/glossary?NVSID=" + sid + "&topic=" + topic) + "')";
}

// The word function of the help texts. Null means the phrase is not in the glossary, which makes
// flush try a shorter one; without a glossary the text thus stays plain.
visual_object* glossary_link_widget(web_form* form, void* glossary, const char* word) {
  auto* g = static_cast<const glos_table*>(glossary);
  if (!g || !word || !g->resolve(word)) return nullptr;
  std::string sid = form->nav && form->nav->session ? form->nav->session->id : std::string();
  std::string href = glossary_window_target(sid, word);
  html_ptr link = html_image_link_new(word, "", nullptr, nullptr, href.c_str(), true);
  html_node_set_attr(*link, "class", "helplink");
  return visual_html_new(form, "navbutton", std::move(link));
}

// A value that does not begin with "1" counts as closed, so the click then opens the box.
void helpbox_toggle(navigator* nav, void*) {
  if (!nav) return;
  navigator_set_var(nav, "help_visible", navigator_var(nav, "help_visible").starts_with('1') ? "0" : "1");
  navigator_history_clear(nav, HISTORY_RETURN);
}

void visual_helpbox::rebuild() {
  navigator* nav = form ? form->nav : nullptr;
  navigator_page* page = nav && nav->current ? navigator_find_page(nav, *nav->current) : nullptr;
  // Checked before the children are removed: without a current page the box keeps what it shows.
  if (!page) return;
  visual_container_remove_children(this, nullptr);
  visual_grid* grid = visual_grid_new(form, nullptr, -100, nullptr);
  grid_row* row = visual_grid_add_row(grid);
  // The old button is discarded in this request; the new one takes its name.
  if (navigator_var(nav, "help_visible").starts_with('1')) {
    visual_button* b = visual_button_new(form, {.class_style = "pushbtn",
                                                .kind = 1,
                                                .image = "/images/help_close_off.gif",
                                                .name = "help",
                                                .click = helpbox_toggle});
    visual_set_ajax(b, true);
    object_connect(b, "clicked", this, "update");
    visual_grid_add_cell(grid, row, 30, -1, 1, 1, 0, b, "helptext");
    // more_text is joined to the page's text before parsing, so tags and glossary words work in it
    // too. The const_cast serves the untyped word_data parameter; glossary_link_widget makes it
    // const again.
    visual_smarttext* text =
        visual_smarttext_new(form, nullptr, (navigator_page_get_text(page, "info") + more_text).c_str(),
                             glossary_link_widget, const_cast<glos_table*>(glossary));
    visual_grid_add_cell(grid, row, -1, -1, 1, 1, 0, text, "helptext");
  } else {
    std::string caption = label_prefix + " " + page->title;
    visual_button* b = visual_button_new(form, {.class_style = "pushbtn",
                                                .kind = 1,
                                                .text = caption.c_str(),
                                                .image = "/images/help_open_off.gif",
                                                .name = "help",
                                                .click = helpbox_toggle});
    visual_set_ajax(b, true);
    object_connect(b, "clicked", this, "update");
    visual_grid_add_cell(grid, row, -1, -1, 1, 1, 8, b, "helptext");
  }
  visual_container_add(this, grid);
}

void visual_helpbox_set_more_text(visual_object* box, const std::string& text) {
  // In print mode visual_helpbox_new returns a plain container, for which the cast gives null and
  // the call has no effect.
  auto* h = dynamic_cast<visual_helpbox*>(box);
  if (!h) return;
  h->more_text = text;
  h->rebuild();
}

// In print mode the result is just the page's title, without a button. Otherwise page is not used:
// rebuild takes the navigator's current page. The box keeps a pointer to the glossary, which must
// outlive it.
visual_object* visual_helpbox_new(navigator_page* page, web_form* form, int, const glos_table* glossary,
                                  const char* label_prefix) {
  if (form->print_mode) {
    visual_container* c = visual_container_new(form, "helpbox@width:100%", nullptr);
    visual_container_add(c, visual_label_new(form, nullptr, page ? page->title.c_str() : "", false));
    return c;
  }
  auto h = std::make_unique<visual_helpbox>();
  // Set before rebuild, which reads both fields for the text and the caption.
  h->glossary = glossary;
  h->label_prefix = label_prefix ? label_prefix : "";
  visual_helpbox* box = visual_container_init_as(std::move(h), form, "helpbox", nullptr);
  if (!box) return nullptr;
  visual_set_ajax(box, true);
  box->rebuild();
  return box;
}

}  // namespace nv
