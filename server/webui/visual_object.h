// The base of every widget of the web toolkit (visual_object), the
// container (a div or fieldset around child widgets), the label and the
// widget group. Widgets are owned by their page form (web_form), which
// finds them by name: the name is also the name of the widget's posted
// form field.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "server/core/object_model.h"
#include "server/webui/html_node.h"

namespace nv {

class web_form;
class visual_object;
class visual_container;

enum : std::uint32_t {
  VO_ENABLED = 0x001,
  VO_AJAX = 0x002,
  VO_AJAX_OFF = 0x004,
  VO_VISIBLE = 0x010,
  VO_ALWAYS_STORE = 0x020,
  VO_NEEDS_LOAD = 0x100,
  VO_NEEDS_UPDATE = 0x200,
  VO_NOT_RENDERED = 0x400,
  VO_DISCARDED = 0x800,
};
constexpr std::uint32_t VO_INITIAL_FLAGS = 0x711;

using vo_load_fn = void (*)(visual_object* w);
using vo_store_fn = int (*)(visual_object* w, const char* text);
using vo_event_fn = int (*)(visual_object* w, const char* text);
using vo_render_fn = html_ptr (*)(visual_object* w);
using vo_copy_fn = int (*)(visual_object* w, visual_object* other, int force);
using vo_destroy_fn = void (*)(visual_object* w);
using vo_changed_fn = int (*)(visual_object* w);

class visual_object : public object {
 public:
  visual_object();
  ~visual_object() override;

  const class_desc& class_info() const override;
  static const class_desc& visual_class();
  // "destroyed", "set_visible", "update", "show", "hide".
  static const signal_table& visual_signals();
  void call_slot(int slot_index, object* sender, void* argument) override;

  // Class slots.
  virtual void update();   // marks the widget for the next ajax reply
  virtual void discard();  // marks it dead; the form drops it later

  bool has(std::uint32_t bits) const { return (flags & bits) == bits; }
  bool enabled() const { return flags & VO_ENABLED; }
  bool visible() const { return flags & VO_VISIBLE; }
  bool discarded() const { return flags & VO_DISCARDED; }
  // True when posted values and clicks may reach the widget: it is alive,
  // was rendered in the page, and it and every container around it are
  // enabled and visible.
  bool accepts_input() const;
  const char* class_style_c() const { return class_style ? class_style->c_str() : nullptr; }

  vo_load_fn load = nullptr;
  vo_store_fn store = nullptr;
  vo_event_fn event = nullptr;
  vo_render_fn render = nullptr;
  vo_copy_fn copy_hook = nullptr;
  vo_destroy_fn destroy_hook = nullptr;
  vo_changed_fn changed = nullptr;
  std::string name;
  std::optional<std::string> class_style;
  std::uint32_t flags = VO_INITIAL_FLAGS;
  web_form* form = nullptr;
  // The container or grid the widget is shown in, or null.
  visual_object* parent_container = nullptr;
  // The field's label as the page shows it, where the page gives it; else
  // form_field_label finds it in the table or grid around the field.
  std::optional<std::string> label;
};

// visual_object_init: sets the callbacks, copies name and class_style and
// registers the widget with its form (which owns it from then on and names
// it "vo%i" when it has none). Null when the form refuses it (a live widget
// of the same name exists: logged) or form is null.
visual_object* visual_object_init(std::unique_ptr<visual_object> w, const char* name, web_form* form,
                                  const char* class_style, vo_load_fn load, vo_store_fn store, vo_render_fn render);
template <class T>
T* visual_init(std::unique_ptr<T> w, const char* name, web_form* form, const char* class_style, vo_load_fn load,
               vo_store_fn store, vo_render_fn render) {
  return static_cast<T*>(visual_object_init(std::move(w), name, form, class_style, load, store, render));
}
visual_object* visual_object_new(const char* name, web_form* form, const char* class_style, vo_load_fn load,
                                 vo_store_fn store, vo_render_fn render);

void visual_set_flags(visual_object* w, std::uint32_t bits, bool on);
inline void visual_set_enabled(visual_object* w, bool on) { visual_set_flags(w, VO_ENABLED, on); }
void visual_set_visible(visual_object* w, bool on);
void visual_set_ajax(visual_object* w, bool on);
bool visual_ajax_active(const visual_object* w);
void visual_set_name(visual_object* w, const char* text);
void visual_set_class(visual_object* w, const char* text);
inline void visual_set_destroy_hook(visual_object* w, vo_destroy_fn fn) { w->destroy_hook = fn; }
inline void visual_set_copy_hook(visual_object* w, vo_copy_fn fn) { w->copy_hook = fn; }
void visual_load_value(visual_object* w);
int visual_store_value(visual_object* w, const char* text);
int visual_handle_event(visual_object* w, const char* text);
int visual_value_changed(visual_object* w);
int visual_copy_value(visual_object* w, visual_object* other, int force);
html_ptr visual_render_if_visible(visual_object* w);
html_ptr visual_render_wrapped(visual_object* w);

// ---------------------------------------------------------------------------
// Container

class visual_container : public visual_object {
 public:
  visual_container();
  const class_desc& class_info() const override;
  static const class_desc& container_class();
  void update() override;   // rebuild, then mark for update
  void discard() override;  // children first
  // Composite widgets build their children here (and once after creation).
  virtual void rebuild() {}

  std::vector<visual_object*> children;  // not owned: the form owns widgets
  std::optional<std::string> title;
};

visual_container* visual_container_new(web_form* form, const char* class_style, const char* name);
// For kinds that extend the container: names it, sets its callbacks and
// registers it.
visual_container* visual_container_init(std::unique_ptr<visual_container> c, web_form* form, const char* class_style,
                                        const char* name);
template <class T>
T* visual_container_init_as(std::unique_ptr<T> c, web_form* form, const char* class_style, const char* name) {
  return static_cast<T*>(visual_container_init(std::move(c), form, class_style, name));
}
void visual_container_add(visual_object* container, visual_object* child);
void visual_container_remove_children(visual_object* container, const char* name);
void visual_container_set_title(visual_object* container, const char* title);

// ---------------------------------------------------------------------------
// Label

enum : int { LABEL_PARAGRAPH = 1, LABEL_PLAIN = 2, LABEL_IMAGE_ONLY = 4 };

class visual_label : public visual_object {
 public:
  std::optional<std::string> text;
  int label_flags = 0;
  std::optional<std::string> image;
  int image_height = -1, image_width = -1;
};

visual_label* visual_label_new(web_form* form, const char* class_style, const char* text, bool paragraph);
inline visual_label* visual_label_new(web_form* form, const char* class_style, const std::string& text,
                                      bool paragraph) {
  return visual_label_new(form, class_style, text.c_str(), paragraph);
}
void visual_label_set_image(visual_object* label, const char* source, int height, int width);
void visual_label_image_only(visual_object* label);
// Plain labels write their text unchanged: only for markup of our own.
void visual_label_set_plain(visual_object* label, bool on);
void visual_label_set_text(visual_object* label, const char* text);

// ---------------------------------------------------------------------------
// Widget group: named widgets whose enabled state follows an edit mode.

struct widget_group {
  std::unordered_multimap<std::string, visual_object*> widgets{13};
  int edit_mode = 0;
  const char* selected = nullptr;
};

std::unique_ptr<widget_group> widget_group_new();
void widget_group_add(widget_group& group, const char* name, visual_object* w, bool select, bool enable);
void widget_group_clear(widget_group& group);

// ---------------------------------------------------------------------------
// Raw HTML widget: shows a copy of a stored node, or what a generator makes.

using html_generator_fn = html_ptr (*)(void* a, void* b, void* c);

class visual_html : public visual_object {
 public:
  html_ptr node;
  html_generator_fn generator = nullptr;
  void* args[3] = {nullptr, nullptr, nullptr};
};

visual_html* visual_html_new(web_form* form, const char* class_style, html_ptr node);
void visual_html_set_generator(visual_object* w, html_generator_fn generator, void* a, void* b, void* c);
// A raw HTML widget holding markup of our own.
visual_html* visual_html_raw(web_form* form, const char* class_style, std::string_view markup);

}  // namespace nv
