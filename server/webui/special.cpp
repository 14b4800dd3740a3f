/*
 * Draws four parts of a page: a timeline of coloured cells, a file upload form, a link that posts
 * a key, and the step navigation through a sequence of pages. The first three are widgets: a
 * constructor takes the settings and hands the object to visual_init together with the functions
 * that load and render it later. The upload field and the link pass their results on through
 * navigator variables and the callbacks set on them. The navigation has no widget class of its
 * own: page_sequence_locate works out the position anew on each call, and page_sequence_nav_new
 * composes a grid of labels, buttons and smart text from it.
 */
#include "server/webui/special.h"

#include <algorithm>
#include <cstdio>

#include "server/webui/button.h"
#include "server/webui/decorations.h"
#include "server/webui/grid.h"
#include "server/webui/html_escape.h"
#include "server/webui/navigator.h"
#include "server/webui/smarttext.h"
#include "server/webui/web_form.h"

namespace nv {

namespace {

// Gives null for a null widget as well as for one without a form, so callers have a single pointer
// to test.
navigator* nav_of(const visual_object* w) { return w && w->form ? w->form->nav : nullptr; }

// ' class="..." style="..."' of a class_style text (both escaped).
std::string class_style_attrs(const char* class_style) {
  // Either half may be missing, and its attribute is then left out: "uploadbox@margin-top:4px"
  // carries both, "@white-space: nowrap" a style alone.
  std::optional<std::string> cls, style;
  class_style_split(class_style, &cls, &style);
  std::string out;
  if (cls) out += " class=\"" + html_escape(*cls) + "\"";
  if (style) out += " style=\"" + html_escape(*style) + "\"";
  return out;
}

// ---------------------------------------------------------------------------
// Timeline

void timeline_load(visual_object* w) {
  auto* t = static_cast<visual_timeline*>(w);
  // Without a load accessor the slots stay as they are.
  if (!t->binding.load) return;
  std::vector<std::uint8_t> slots;
  // The accessor fills a fresh vector that then replaces the old one, so slots of an earlier load
  // cannot mix with the new ones.
  t->binding.load(t->binding.user, &slots, 0);
  t->slots = std::move(slots);
}

html_ptr timeline_render(visual_object* w) {
  return html_raw_new(visual_timeline_markup(static_cast<visual_timeline*>(w)));
}

// ---------------------------------------------------------------------------
// Upload field

html_ptr upload_render(visual_object* w) {
  auto* u = static_cast<visual_upload_field*>(w);
  auto form = html_node_new("form", nullptr, nullptr, 1);
  html_node_set_attr(*form, "name", "upload");
  html_node_set_attr(*form, "method", "post");
  html_node_set_attr(*form, "action", u->action);
  html_node_set_attr(*form, "enctype", "multipart/form-data");
  std::string markup = "<table" + class_style_attrs(w->class_style_c()) + "><tr><td>" + html_escape(u->label_text) +
                       "</td><td><input type=\"file\" name=\"userfile\" accept=\"" + html_escape(u->accepted_types) +
                       "\"></td><td><input type=\"submit\" value=\"" + html_escape(u->submit_text) +
                       "\"></td></tr></table>";
  // The post cookie of this page: the server takes the file only with it.
  if (w->form)
    markup += "<input type=\"hidden\" name=\"post_cookie\" value=\"" + std::to_string(w->form->post_cookie) + "\">";
  html_node_add_child(*form, html_raw_new(markup));
  // Forms cannot nest: the upload form follows the main form, and a script
  // after it moves it into the field's place on the page (the empty
  // block rendered here), next to its label.
  const std::string id = "upload_" + w->name;
  // The id has to be set before the form is moved away below. For a field named "f" the form gets
  // the id "upload_f" and its place on the page "slot_upload_f".
  html_node_set_attr(*form, "id", id);
  // While an ajax answer is being built, no form is appended after the main one; the empty slot is
  // still returned as the field's own output.
  if (w->form && !w->form->ajax_running) {
    // One node, so that the script follows its form.
    auto both = html_node_new(nullptr, nullptr, nullptr, 0);
    html_node_add_child(*both, std::move(form));
    html_node_add_child(*both, html_raw_new("<script type=\"text/javascript\">nv_place_upload('" + js_escape(w->name) +
                                            "');</script>"));
    form_add_after_node(w->form, std::move(both));
  }
  auto slot = html_node_new("div", "uploadslot", nullptr, 2);
  html_node_set_attr(*slot, "id", "slot_" + id);
  return slot;
}

// ---------------------------------------------------------------------------
// Value link

int file_link_click(visual_object* w, const char* t) {
  auto* l = static_cast<visual_file_link*>(w);
  // file_link_render writes the hidden input with an empty value, so an empty post means that
  // something else submitted the page. An empty key can therefore not be told from no click.
  if (!t || !*t) return 0;
  navigator* nav = nav_of(w);
  // The target is handled before the callback, so the callback can still overwrite the navigator's
  // variables. Without a navigator the target is skipped, but the callback runs all the same, with
  // a null navigator.
  if (l->target && nav) {
    if (l->target->find('/') != std::string::npos)
      navigator_set_var(nav, "forward", *l->target);
    else
      navigator_jump(nav, *l->target, 0);
  }
  // The result is the callback's alone: a link that has just a target answers 0 even after its
  // jump.
  return l->click ? l->click(nav, l->user, t) : 0;
}

html_ptr file_link_render(visual_object* w) {
  auto* l = static_cast<visual_file_link*>(w);
  auto node = html_node_new(nullptr, nullptr, nullptr, 0);
  html_node_add_child(*node, html_hidden_input_new(w->name.c_str(), ""));
  // Both arguments stand in single-quoted script literals. A key such as file 'a'.txt must be
  // escaped, or its first quote would end the literal.
  std::string href =
      "javascript:do_submit('" + js_escape(w->name) + "', '" + js_escape(l->key ? *l->key : std::string()) + "')";
  std::string text = html_escape(l->text ? *l->text : std::string());
  html_ptr link = html_image_link_new(text.c_str(), (w->name + "_img").c_str(), l->image ? l->image->c_str() : "",
                                      l->hover_image ? l->hover_image->c_str() : "", href.c_str(), true);
  // The text was escaped above; escaping it once more would show the entities themselves to the
  // user.
  html_image_link_raw_text(*link);
  html_node_set_class_style(*link, w->class_style_c());
  html_node_add_child(*node, std::move(link));
  return node;
}

}  // namespace

// ---------------------------------------------------------------------------

visual_timeline* visual_timeline_new(web_form* form, const char* class_style, const widget_binding& binding,
                                     int slot_width, int row_height, int slots_per_label, int scale_shown,
                                     const char* cell_class) {
  auto t = std::make_unique<visual_timeline>();
  // The widget's destructor releases this binding, so ownership passes to the widget.
  t->binding = binding;
  t->slot_width = slot_width;
  t->row_height = row_height;
  t->slots_per_label = slots_per_label;
  t->scale_shown = scale_shown;
  // Each rendering reads this pointer again, so the caller's string has to outlive the widget.
  t->cell_class = cell_class;
  return visual_init(std::move(t), binding_name(binding), form, class_style, timeline_load, nullptr, timeline_render);
}

void visual_timeline_set_entry(visual_object* w, int index, int red, int green, int blue, const char* name) {
  // A null widget, one of another kind, or an index outside 0 to 31 is ignored. Repeated calls
  // replace the colour, of which the low 8 bits of each part are kept, but the first name given
  // stays.
  auto* t = dynamic_cast<visual_timeline*>(w);
  if (!t || index < 0 || index >= 32) return;
  auto i = static_cast<std::size_t>(index);
  t->red[i] = static_cast<std::uint8_t>(red);
  t->green[i] = static_cast<std::uint8_t>(green);
  t->blue[i] = static_cast<std::uint8_t>(blue);
  if (name && !t->names[i]) t->names[i] = name;
}

std::string visual_timeline_markup(const visual_timeline* t) {
  std::string out;
  int count = static_cast<int>(t->slots.size());
  std::string width = std::to_string(t->slot_width * count);
  std::string cell_class = t->cell_class ? " class=\"" + html_escape(t->cell_class) + "\"" : "";
  std::string table_head = "<table bgcolor=\"silver\" cellspacing=\"0\" cellpadding=\"0\" width=\"" + width + "\"";
  if (t->scale_shown) {
    out += "\n" + table_head + cell_class + "><tr>\n";
    // A step of 0 would keep k * per at 0 and the loop below would never end. With 96 slots, 4 per
    // label and 6 pixels a slot, it writes the labels 0 to 23 in cells 24 pixels wide.
    int per = t->slots_per_label > 0 ? t->slots_per_label : 1;
    std::string cls = t->class_style ? class_style_attrs(t->class_style_c()) : "";
    for (int k = 0; k * per < count; ++k)
      out += "<td" + cls + " width=\"" + std::to_string(t->slot_width * per) + "\">" + std::to_string(k) + "</td>\n";
    out += "</tr>\n</table>\n";
  }
  out += table_head + "><tr style=\"height:" + std::to_string(t->row_height) + "px\">\n";
  // Each round takes one run of equal values from i up to, but not including, j. Slot i always
  // equals itself, so j ends beyond i and the loop moves on. Twenty equal slots of 6 pixels become
  // one cell of 120 pixels.
  for (int i = 0; i < count;) {
    int j = i;
    while (j < count && t->slots[static_cast<std::size_t>(j)] == t->slots[static_cast<std::size_t>(i)]) ++j;
    std::uint8_t v = t->slots[static_cast<std::size_t>(i)];
    int run_width = t->slot_width * (j - i);
    // The palette arrays have 32 entries, so the value must be checked before it is used as an
    // index.
    if (v != timeline_gap && v < 32) {
      // Room for "#", six hex digits and the terminating null.
      char colour[8];
      std::snprintf(colour, sizeof colour, "#%02x%02x%02x", t->red[v], t->green[v], t->blue[v]);
      out +=
          "<td bgcolor=\"" + std::string(colour) + "\" width=\"" + std::to_string(run_width) + "\"" + cell_class + ">";
      if (const auto& name = t->names[v]) {
        // Allows one byte of the name per 7 pixels, at most 63: a run of 24 pixels shows 3 bytes,
        // one of 120 pixels 17. The max keeps a negative width from turning into a huge unsigned
        // number. The cut comes before the escaping, so that no entity is split.
        std::size_t cut = std::min<std::size_t>(63, static_cast<std::size_t>(std::max(run_width, 0) / 7));
        out += html_escape(name->substr(0, cut));
      } else {
        out += "&nbsp;";
      }
      out += "</td>\n";
    }
    i = j;
  }
  out += "</tr>\n</table>\n";
  return out;
}

// ---------------------------------------------------------------------------

visual_upload_field* visual_upload_field_new(web_form* form, const char* class_style, const char* action,
                                             const char* accepted_types, const char* label_text,
                                             const char* submit_text) {
  auto u = std::make_unique<visual_upload_field>();
  // Null texts become empty strings, which upload_render can then escape without a test.
  u->action = action ? action : "";
  u->accepted_types = accepted_types ? accepted_types : "";
  u->label_text = label_text ? label_text : "";
  u->submit_text = submit_text ? submit_text : "";
  return visual_init(std::move(u), nullptr, form, class_style, nullptr, nullptr, upload_render);
}

void visual_upload_set_handler(visual_object* field, upload_handler_fn handler, void* data) {
  auto* u = dynamic_cast<visual_upload_field*>(field);
  if (!u) return;
  // The handler takes the place of the widget's load function, so it gets only the field; it
  // fetches its data with visual_upload_handler_data. The data pointer is stored, not owned.
  u->load = handler;
  u->handler_data = data;
}

void* visual_upload_handler_data(visual_object* field) {
  auto* u = dynamic_cast<visual_upload_field*>(field);
  return u ? u->handler_data : nullptr;
}

bool visual_upload_take(visual_object* field, std::string* data, std::string* file_name) {
  navigator* nav = nav_of(field);
  // The field serves only to find the navigator. The waiting file belongs to the navigator as a
  // whole, so with several upload fields the first one that asks gets it.
  if (!nav || !nav->variables.contains("upload_data")) return false;
  if (data) *data = navigator_var(nav, "upload_data");
  if (file_name) *file_name = navigator_var(nav, "upload_filename");
  // Both variables go together, even when the caller passed null for one of the outputs; otherwise
  // a later load pass would take the same file again.
  nav->variables.remove("upload_data");
  nav->variables.remove("upload_filename");
  return true;
}

// ---------------------------------------------------------------------------

visual_file_link* visual_file_link_new(web_form* form, const char* class_style, const char* text, const char* image,
                                       const char* hover_image, const char* name, const char* key, const char* target,
                                       file_link_click_fn click, void* user) {
  auto l = std::make_unique<visual_file_link>();
  // Texts that are null stay unset, and rendering treats them as empty. The strings are copied,
  // while user remains the caller's and must stay valid as long as clicks can arrive.
  if (text) l->text = text;
  if (image) l->image = image;
  if (hover_image) l->hover_image = hover_image;
  if (key) l->key = key;
  if (target) l->target = target;
  l->click = click;
  l->user = user;
  visual_file_link* r = visual_init(std::move(l), name, form, class_style, nullptr, nullptr, file_link_render);
  if (r) r->event = file_link_click;
  return r;
}

// ---------------------------------------------------------------------------

page_sequence* page_sequence_new(navigator* nav, const char* finished_text, const char* step_format) {
  // The caller owns the sequence and gives it back with page_sequence_free. The navigator is only
  // referenced and has to outlive its use here.
  auto* s = new page_sequence;
  s->nav = nav;
  s->finished_text = finished_text ? finished_text : "";
  s->step_format = step_format ? step_format : "";
  return s;
}

void page_sequence_add(page_sequence* s, const char* page) {
  // The name is not looked up here, so a sequence may name pages that are added to the navigator
  // later.
  if (s && page) s->pages.emplace_back(page);
}
void page_sequence_clear(page_sequence* s) {
  if (s) s->pages.clear();
}
void page_sequence_free(page_sequence* s) { delete s; }

page_sequence_position page_sequence_locate(const page_sequence* s, const char* current) {
  // Walks the usable pages once. For home, forms, widgets, gallery with widgets as the current
  // page, previous becomes home, then forms; widgets gives step 3; gallery becomes next, and the
  // count ends at 4. Were forms unavailable, the result would be step 2 of 3 with home as
  // previous.
  page_sequence_position pos;
  if (!s || !s->nav) return pos;
  bool met = false;
  for (const std::string& name : s->pages) {
    navigator_page* p = navigator_find_page(s->nav, name);
    if (!p || !navigator_page_available(p)) continue;
    ++pos.count;
    // Only the first occurrence of the current page sets the step.
    if (current && name == current && !met) {
      met = true;
      pos.step = pos.count;
    } else if (!met) {
      pos.previous = name;
    } else if (!pos.next) {
      pos.next = name;
    }
  }
  // When the current page was not met, previous holds the last usable page, which is no neighbour
  // of anything. The count stays valid.
  if (!met) pos.previous.reset();
  return pos;
}

std::string page_sequence_step_text(const std::string& format, int step, int count) {
  std::string out;
  // Counts the numbers written so far: the first placeholder takes the step, the second the count.
  // "Step %i of %d" with 2 and 4 gives "Step 2 of 4", and "%%" gives a single percent sign.
  int used = 0;
  for (std::size_t i = 0; i < format.size() && out.size() < 255; ++i) {
    if (format[i] != '%' || i + 1 >= format.size()) {
      out += format[i];
      continue;
    }
    char c = format[i + 1];
    if (c == '%') {
      out += '%';
      ++i;
    } else if ((c == 'i' || c == 'd') && used < 2) {
      out += std::to_string(used++ == 0 ? step : count);
      ++i;
    } else {
      // Other conversions, and a third number, are kept as written: the percent sign here, its
      // letter in the next round.
      out += '%';
    }
  }
  // The loop checks the length before each addition, so a number added last can still pass 255.
  return out.substr(0, 255);
}

visual_object* page_sequence_nav_new(page_sequence* s, const char* current, const char* grid_class,
                                     const char* image_class, const char* text_class, const char* button_cell_class,
                                     const char* image) {
  web_form* form = s && s->nav ? s->nav->form.get() : nullptr;
  if (!form) return nullptr;
  page_sequence_position pos = page_sequence_locate(s, current);
  // A page outside the sequence gets an empty label. A null current page ends here too, so the
  // code below can rely on a name that was found.
  if (pos.step < 0) return visual_label_new(form, text_class, "", false);
  // The button shows the page's title, or its bare name if the navigator does not know the page.
  auto button = [&](const std::string& page, const char* arrow) -> visual_object* {
    navigator_page* p = navigator_find_page(s->nav, page);
    return visual_button_new(form, {.class_style = "pushbtn",
                                    .kind = 1,
                                    .text = p ? p->title.c_str() : page.c_str(),
                                    .image = arrow,
                                    .target = page.c_str()});
  };
  visual_grid* g = visual_grid_new(form, grid_class, -1, nullptr);
  // The first row holds the way back, the second the step text and the current title, the third
  // the way forward. On the first step the first row simply has no button.
  grid_row* r1 = visual_grid_add_row(g);
  if (image) {
    visual_label* img = visual_label_new(form, image_class, nullptr, false);
    visual_label_set_image(img, image, -1, -1);
    // A label with an image writes no element of its own: the cell carries the class.
    visual_grid_add_cell(g, r1, -1, -1, 1, 3, 2, img, image_class);
  }
  if (pos.previous)
    visual_grid_add_cell(g, r1, -100, -1, 2, 1, 2, button(*pos.previous, "images/arrow_u.gif"), button_cell_class);
  grid_row* r2 = visual_grid_add_row(g);
  visual_grid_add_cell(
      g, r2, -1, -1, 1, 1, 2,
      visual_label_new(form, text_class, page_sequence_step_text(s->step_format, pos.step, pos.count), false),
      "@white-space: nowrap");
  navigator_page* cur = navigator_find_page(s->nav, current);
  visual_grid_add_cell(g, r2, -100, -1, 1, 1, 2, visual_label_new(form, nullptr, cur ? cur->title : "", false),
                       nullptr);
  grid_row* r3 = visual_grid_add_row(g);
  // On the last usable step the finished text takes the place of the forward button. It is smart
  // text, so it may contain tags, but no words are linked.
  if (pos.next) {
    visual_grid_add_cell(g, r3, -100, -1, 2, 1, 2, button(*pos.next, "images/arrow_d.gif"), button_cell_class);
  } else {
    visual_grid_add_cell(g, r3, -1, -1, 1, 1, 2, visual_label_new(form, text_class, "", false), nullptr);
    visual_grid_add_cell(g, r3, -100, -1, 1, 1, 2,
                         visual_smarttext_new(form, text_class, s->finished_text.c_str(), nullptr, nullptr), nullptr);
  }
  return g;
}

}  // namespace nv
