/*
 * Gives widgets their common behaviour and builds the simple kinds on it: containers, labels, raw
 * HTML and groups. A constructor function creates the object and passes it through
 * visual_object_init, which sets the hooks and hands ownership to the form; callers and parent
 * containers then hold plain pointers. Loading, storing, events and copying go through these
 * optional hooks. Rendering runs from a container down to its children and clears the update marks
 * that setters leave in the flags. Discarding only marks a widget and tells the form that
 * something is waiting to be dropped.
 */
#include "server/webui/visual_object.h"

#include <algorithm>
#include <cstdint>

#include "platform/sfl/sfl_console.h"
#include "server/webui/navigator.h"
#include "server/webui/browser.h"
#include "server/webui/html_escape.h"
#include "server/webui/web_form.h"

namespace nv {

namespace {

// These counters number the default names cont_, text_ and gen_. They are shared by all forms and
// never reset, so a default name does not come up twice in different forms until a counter wraps.
int container_counter = 0;
int label_counter = 0;
int html_counter = 0;

// The argument is not a real pointer but a truth value cast to one: null hides the widget,
// anything else shows it. It must not be dereferenced.
void slot_set_visible(object* receiver, object*, void* argument) {
  visual_set_visible(static_cast<visual_object*>(receiver), reinterpret_cast<std::intptr_t>(argument) != 0);
}
void slot_show(object* receiver, object*, void*) { visual_set_visible(static_cast<visual_object*>(receiver), true); }
void slot_hide(object* receiver, object*, void*) { visual_set_visible(static_cast<visual_object*>(receiver), false); }

const class_desc visual_desc{"visual_object", sizeof(visual_object), &object::object_class()};
const class_desc container_desc{"visual_container", sizeof(visual_container), &visual_desc};

// Children are paired by position, not by name, and the surplus of the longer list is ignored: 3
// children against 5 copy the first 3. The casts rely on visual_copy_value having checked that
// both widgets use this same hook.
int container_copy(visual_object* w, visual_object* other, int force) {
  auto* a = static_cast<visual_container*>(w);
  auto* b = static_cast<visual_container*>(other);
  std::size_t n = std::min(a->children.size(), b->children.size());
  for (std::size_t k = 0; k < n; ++k) visual_copy_value(a->children[k], b->children[k], force);
  return 1;
}

// A title gives a fieldset, otherwise a class gives a div, and with neither the children are
// collected in a node without a tag. The title wins if both are set, and the class then goes to
// the fieldset.
html_ptr container_render(visual_object* w) {
  auto* c = static_cast<visual_container*>(w);
  html_ptr node;
  if (c->title) {
    node = html_node_new("fieldset", c->class_style_c(), nullptr, 1);
    // An empty title still draws the frame, just without a legend.
    if (!c->title->empty()) html_node_add_child(*node, html_node_new("legend", nullptr, html_escape(*c->title), 1));
  } else if (c->class_style) {
    node = html_node_new("div", c->class_style_c(), nullptr, 2);
  } else {
    node = html_node_new(nullptr, nullptr, nullptr, 0);
  }
  for (visual_object* child : c->children) html_node_add_child(*node, visual_render_wrapped(child));
  return node;
}

html_ptr label_render(visual_object* w) {
  auto* l = static_cast<visual_label*>(w);
  html_ptr outer = (l->label_flags & LABEL_PARAGRAPH) ? html_node_new("p", nullptr, nullptr, 1)
                                                      : html_node_new(nullptr, nullptr, nullptr, 0);
  if (l->image) {
    auto img = html_node_new("img", nullptr, nullptr, 0);
    html_node_set_attr(*img, "src", *l->image);
    html_node_set_attr(*img, "alt", "");
    // -1 stands for a size that was not given and leaves the attribute out; 0 would be written.
    if (l->image_height != -1) html_node_set_attr_int(*img, "height", l->image_height);
    if (l->image_width != -1) html_node_set_attr_int(*img, "width", l->image_width);
    if ((l->label_flags & LABEL_IMAGE_ONLY) && l->text) html_node_set_attr(*img, "title", *l->text);
    html_node_add_child(*outer, std::move(img));
  }
  // In this mode the text has already become the image's title. If there is no image either, the
  // result is an empty node.
  if (l->label_flags & LABEL_IMAGE_ONLY) return outer;
  if (l->label_flags & LABEL_PLAIN) {
    // Plain text is inserted as markup and without the span, so the label's class has no effect
    // here and the caller has to supply text that is already valid HTML.
    if (l->text) html_node_add_child(*outer, html_raw_new(*l->text));
  } else {
    html_node_add_child(*outer, html_text_span(l->class_style_c(), l->text ? l->text->c_str() : nullptr));
  }
  return outer;
}

html_ptr html_widget_render(visual_object* w) {
  auto* h = static_cast<visual_html*>(w);
  // A generator takes precedence over a stored node and is called again at each render, so what
  // its three arguments point to must stay alive as long as the widget can render.
  if (h->generator) return h->generator(h->args[0], h->args[1], h->args[2]);
  if (!h->node) return nullptr;
  // The caller takes ownership of what is returned, so a copy goes out and the stored node remains
  // for the next render.
  return html_node_copy(*h->node);
}

}  // namespace

// ---------------------------------------------------------------------------
// visual_object

visual_object::visual_object() { set_signals(visual_signals()); }

// The hook runs in the base destructor, when the members of a derived widget are already gone. It
// may use only what visual_object itself holds.
visual_object::~visual_object() {
  if (destroy_hook) destroy_hook(this);
}

const class_desc& visual_object::visual_class() { return visual_desc; }
const class_desc& visual_object::class_info() const { return visual_desc; }

// The table is built once, on the first call, and extends that of object. The update entry has no
// function because call_slot calls the method directly.
const signal_table& visual_object::visual_signals() {
  static const signal_table table(
      object::object_signals(),
      {{"set_visible", 0, slot_set_visible}, {"update", 1, nullptr}, {"show", 0, slot_show}, {"hide", 0, slot_hide}});
  return table;
}

void visual_object::call_slot(int slot_index, object* sender, void* argument) {
  // Going through the virtual method matters: a container connected to this slot rebuilds itself
  // instead of only being marked.
  if (slot_index == 1)
    update();
  else
    object::call_slot(slot_index, sender, argument);
}

void visual_object::update() { flags |= VO_NEEDS_UPDATE; }

void visual_object::discard() {
  // The object stays valid after this; the mark and drop_pending leave the actual removal to the
  // form.
  flags |= VO_DISCARDED;
  if (form) form->drop_pending = 1;
}

// A widget takes input only if it was rendered and if it and all its containers are enabled,
// visible and not discarded. A visible field inside a hidden container is therefore refused.
bool visual_object::accepts_input() const {
  if (flags & (VO_DISCARDED | VO_NOT_RENDERED)) return false;
  for (const visual_object* w = this; w; w = w->parent_container)
    if (!w->enabled() || !w->visible() || w->discarded()) return false;
  return true;
}

// Returns null if the widget or the form is missing or if the form refuses the registration. Name
// and hooks are set before registering, so the form sees a complete widget.
visual_object* visual_object_init(std::unique_ptr<visual_object> w, const char* name, web_form* form,
                                  const char* class_style, vo_load_fn load, vo_store_fn store, vo_render_fn render) {
  if (!w || !form) return nullptr;
  w->load = load;
  w->store = store;
  w->render = render;
  w->form = form;
  if (name) w->name = name;
  if (class_style) w->class_style = class_style;
  // This assigns the flags and does not add to them, so any flag set before this call is lost.
  w->flags = VO_INITIAL_FLAGS;
  // The plain pointer is taken first because a successful registration moves the object out of w.
  visual_object* raw = w.get();
  if (!form_register_widget(form, w)) return nullptr;
  return raw;
}

visual_object* visual_object_new(const char* name, web_form* form, const char* class_style, vo_load_fn load,
                                 vo_store_fn store, vo_render_fn render) {
  return visual_object_init(std::make_unique<visual_object>(), name, form, class_style, load, store, render);
}

void visual_set_flags(visual_object* w, std::uint32_t bits, bool on) {
  if (!w) return;
  if (on)
    w->flags |= bits;
  else
    w->flags &= ~bits;
}

void visual_set_visible(visual_object* w, bool on) {
  if (!w) return;
  visual_set_flags(w, VO_VISIBLE, on);
  // The widget is marked even if its visibility did not change, and a hidden one is marked too so
  // that its disappearance reaches the page.
  w->flags |= VO_NEEDS_UPDATE;
}

void visual_set_ajax(visual_object* w, bool on) {
  if (!w) return;
  if (on) {
    w->flags |= VO_AJAX;
  } else {
    w->flags &= ~VO_AJAX;
    // The extra bit keeps an explicit switch-off apart from a widget that simply never had ajax
    // turned on.
    w->flags |= VO_AJAX_OFF;
  }
}

// Both the widget's flag and the browser must allow it. visual_render_wrapped looks at the flag
// alone, so the surrounding div is written for any browser.
bool visual_ajax_active(const visual_object* w) {
  return w && (w->flags & VO_AJAX) && browser_allows_ajax(form_browser_kind(w->form));
}

// A widget of a form is renamed in the form's name lookup too, so that its
// posted values and form_find_widget reach it by the new name; a name that
// another live widget of the form holds is refused, as at registration.
void visual_set_name(visual_object* w, const char* text) {
  if (!w) return;
  const std::string name = text ? text : "";
  web_form* form = w->form;
  if (!form || name == w->name) {
    w->name = name;
    return;
  }
  // Several entries may share one name, for instance when a discarded widget still holds it. The
  // entry to move is therefore found by the widget's address.
  auto [first, last] = form->by_name.equal_range(w->name);
  auto entry = std::find_if(first, last, [w](const auto& e) { return e.second == w; });
  if (entry == last) {  // not registered yet
    w->name = name;
    return;
  }
  // The check comes before anything is changed, so a refused name leaves both the widget and the
  // lookup as they were. A discarded holder does not block the name.
  if (visual_object* other = form_find_widget(form, name); other && other != w && !other->discarded()) {
    form_name_refused(name);
    return;
  }
  form->by_name.erase(entry);
  w->name = name;
  form->by_name.emplace(name, w);
}

// Null removes the class, while an empty text leaves it set but empty. For a container without a
// title that decides between no tag and a div.
void visual_set_class(visual_object* w, const char* text) {
  if (!w) return;
  if (text)
    w->class_style = text;
  else
    w->class_style.reset();
}

void visual_load_value(visual_object* w) {
  if (!w) return;
  if (w->load) w->load(w);
  // The mark is cleared even without a load hook, as there is nothing more to wait for.
  w->flags &= ~VO_NEEDS_LOAD;
}

// A widget without the hook gives 0, which a caller cannot tell from a hook that itself returned
// 0.
int visual_store_value(visual_object* w, const char* text) { return w && w->store ? w->store(w, text) : 0; }
int visual_handle_event(visual_object* w, const char* text) { return w && w->event ? w->event(w, text) : 0; }
int visual_value_changed(visual_object* w) { return w && w->changed ? w->changed(w) : 0; }

// Copies from other into w. Equal hooks stand for equal widget kinds, which lets a hook cast both
// sides without checking. A disabled target keeps its value unless force is set.
int visual_copy_value(visual_object* w, visual_object* other, int force) {
  if (!w || !other || !w->copy_hook || w->copy_hook != other->copy_hook) return 0;
  if (!w->enabled() && !force) return 0;
  return w->copy_hook(w, other, force);
}

html_ptr visual_render_if_visible(visual_object* w) {
  if (!w) return nullptr;
  // The marks are cleared for a hidden widget too. It still takes no input, because accepts_input
  // checks the visibility separately.
  w->flags &= ~(VO_NEEDS_UPDATE | VO_NOT_RENDERED);
  if (!w->visible() || !w->render) return nullptr;
  return w->render(w);
}

// Unlike visual_render_if_visible this returns a node even for a null, hidden or empty widget, so
// a container can add the result unchecked.
html_ptr visual_render_wrapped(visual_object* w) {
  if (!w) return html_node_new(nullptr, nullptr, nullptr, 0);
  w->flags &= ~(VO_NEEDS_UPDATE | VO_NOT_RENDERED);
  if (!(w->flags & VO_AJAX)) {
    html_ptr n = w->visible() && w->render ? w->render(w) : nullptr;
    return n ? std::move(n) : html_node_new(nullptr, nullptr, nullptr, 0);
  }
  // The div is written even if the widget is hidden, so its id is on the page when the widget is
  // shown later. The class part before the @ is empty and only the style is set.
  auto div = html_node_new("div", "@display:inline", nullptr, 2);
  // The whole name: ids cut short would collide.
  html_node_set_attr(*div, "id", "ajax_" + w->name);
  if (w->visible() && w->render) html_node_add_child(*div, w->render(w));
  return div;
}

// ---------------------------------------------------------------------------
// Container

visual_container::visual_container() {}
const class_desc& visual_container::container_class() { return container_desc; }
const class_desc& visual_container::class_info() const { return container_desc; }

void visual_container::update() {
  // A container rebuilds its content at once, whereas a plain widget is only marked.
  rebuild();
  flags |= VO_NEEDS_UPDATE;
}

void visual_container::discard() {
  // The children are discarded with the container, and nested containers pass it on to theirs.
  for (visual_object* c : children) c->discard();
  visual_object::discard();
}

visual_container* visual_container_init(std::unique_ptr<visual_container> c, web_form* form, const char* class_style,
                                        const char* name) {
  if (!c) return nullptr;
  // Given names are cut to 63 characters, so two names that agree that far count as the same one
  // when the form registers them.
  std::string own_name = name ? std::string(name).substr(0, 63) : "cont_" + std::to_string(container_counter++);
  c->copy_hook = container_copy;
  return visual_init(std::move(c), own_name.c_str(), form, class_style, nullptr, nullptr, container_render);
}

visual_container* visual_container_new(web_form* form, const char* class_style, const char* name) {
  return visual_container_init(std::make_unique<visual_container>(), form, class_style, name);
}

void visual_container_add(visual_object* container, visual_object* child) {
  auto* c = dynamic_cast<visual_container*>(container);
  if (!c || !child || child == container) return;
  // A widget has at most one container. Adding it elsewhere moves it, and adding it to the same
  // container again puts it at the end.
  if (auto* old = dynamic_cast<visual_container*>(child->parent_container)) {
    auto& list = old->children;
    list.erase(std::remove(list.begin(), list.end(), child), list.end());
  }
  // A disabled container disables what is added to it, but an enabled one leaves a disabled child
  // as it is.
  if (!c->enabled()) visual_set_enabled(child, false);
  c->children.push_back(child);
  child->parent_container = c;
}

// A null name removes every child. The removed widgets are discarded and not deleted here, since
// the form owns them; the others keep their order.
void visual_container_remove_children(visual_object* container, const char* name) {
  auto* c = dynamic_cast<visual_container*>(container);
  if (!c) return;
  std::vector<visual_object*> keep;
  for (visual_object* child : c->children) {
    if (!name || child->name == name) {
      child->parent_container = nullptr;
      child->discard();
    } else {
      keep.push_back(child);
    }
  }
  c->children = std::move(keep);
}

void visual_container_set_title(visual_object* container, const char* title) {
  // Null counts as an empty title, so this call always turns the container into a fieldset.
  if (auto* c = dynamic_cast<visual_container*>(container)) c->title = title ? title : "";
}

// ---------------------------------------------------------------------------
// Label

visual_label* visual_label_new(web_form* form, const char* class_style, const char* text, bool paragraph) {
  auto l = std::make_unique<visual_label>();
  if (text) l->text = text;
  l->label_flags = paragraph ? LABEL_PARAGRAPH : 0;
  std::string name = "text_" + std::to_string(label_counter++);
  return visual_init(std::move(l), name.c_str(), form, class_style, nullptr, nullptr, label_render);
}

void visual_label_set_image(visual_object* label, const char* source, int height, int width) {
  auto* l = dynamic_cast<visual_label*>(label);
  if (!l) return;
  if (source)
    l->image = source;
  else
    l->image.reset();
  // The sizes are replaced on every call, so a caller who changes only the source must pass them
  // again.
  l->image_height = height;
  l->image_width = width;
}

void visual_label_image_only(visual_object* label) {
  if (auto* l = dynamic_cast<visual_label*>(label)) l->label_flags |= LABEL_IMAGE_ONLY;
}

void visual_label_set_plain(visual_object* label, bool on) {
  if (auto* l = dynamic_cast<visual_label*>(label)) {
    if (on)
      l->label_flags |= LABEL_PLAIN;
    else
      l->label_flags &= ~LABEL_PLAIN;
  }
}

void visual_label_set_text(visual_object* label, const char* text) {
  if (auto* l = dynamic_cast<visual_label*>(label)) {
    if (text)
      l->text = text;
    else
      l->text.reset();
    l->update();
  }
}

// ---------------------------------------------------------------------------
// Widget group

std::unique_ptr<widget_group> widget_group_new() { return std::make_unique<widget_group>(); }

void widget_group_add(widget_group& group, const char* name, visual_object* w, bool select, bool enable) {
  if (!w) return;
  // A widget that is already disabled stays so in every mode. For the others edit_mode -1
  // disables, 1 enables, and any other value leaves the choice to the enable argument.
  if (w->enabled()) {
    bool on = group.edit_mode == -1 ? false : group.edit_mode == 1 ? true : enable;
    visual_set_enabled(w, on);
  }
  // This points into the widget's own name and is not a copy, so renaming or deleting the widget
  // makes it invalid.
  if (select && group.edit_mode == 1) group.selected = w->name.c_str();
  group.widgets.emplace(name ? name : w->name, w);
}

// The widgets themselves stay in their form; only the group forgets them, together with the
// pointer into a name.
void widget_group_clear(widget_group& group) {
  group.widgets.clear();
  group.selected = nullptr;
}

// ---------------------------------------------------------------------------
// Raw HTML widget

visual_html* visual_html_new(web_form* form, const char* class_style, html_ptr node) {
  auto h = std::make_unique<visual_html>();
  h->node = std::move(node);
  std::string name = "gen_" + std::to_string(html_counter++);
  return visual_init(std::move(h), name.c_str(), form, class_style, nullptr, nullptr, html_widget_render);
}

void visual_html_set_generator(visual_object* w, html_generator_fn generator, void* a, void* b, void* c) {
  if (auto* h = dynamic_cast<visual_html*>(w)) {
    // The stored node is kept, so setting a null generator later brings it back.
    h->generator = generator;
    h->args[0] = a;
    h->args[1] = b;
    h->args[2] = c;
  }
}

visual_html* visual_html_raw(web_form* form, const char* class_style, std::string_view markup) {
  return visual_html_new(form, class_style, html_raw_new(markup));
}

}  // namespace nv
