/*
 * Keeps the pages of a navigator by name and moves between them in two steps. navigator_jump
 * checks the target and only notes it as pending; navigator_apply_jump later makes it current and
 * records the page left in a history list. Until then navigator_page_changed can tell whether a
 * move is due. Pages refer to parents and children by name, looked up on use, and their callbacks
 * are optional, so the wrappers at the end supply a default result where one is not set.
 */
#include "server/webui/navigator.h"

#include <algorithm>

namespace nv {

// The form gets the navigator while it is still being constructed: members declared after form,
// such as pages and variables, do not exist yet, so form_new may keep the pointer but must not use
// them.
navigator::navigator() : form(form_new(this)) {}

navigator::~navigator() {
  // The widgets go first: their hooks may still look at the navigator.
  form.reset();
  // Entries without a destroy function remain the property of whoever set them.
  for (navigator_datum& d : data)
    if (d.destroy) d.destroy(d.pointer);
}

std::unique_ptr<navigator> navigator_new() { return std::make_unique<navigator>(); }

void navigator_free(std::unique_ptr<navigator>& nav) { nav.reset(); }

// Destroys the pages, so pointers to them become invalid. The current and pending names stay.
void navigator_clear_pages(navigator* nav) { nav->pages.clear(); }

// Takes over the page and sets its nav, which building and sibling lookup depend on. A name
// already present is not refused, but navigator_find_page returns the earlier page.
int navigator_add_page(navigator* nav, std::unique_ptr<navigator_page> page) {
  if (!nav || !page) return 0;
  page->nav = nav;
  nav->pages.push_back(std::move(page));
  return 1;
}

navigator_page* navigator_find_page(const navigator* nav, std::string_view name) {
  if (!nav) return nullptr;
  for (const auto& p : nav->pages)
    if (p->name == name) return p.get();
  return nullptr;
}

// The child's name is listed even if no such page exists, but its parent is set only if the child
// is already in the navigator. Add child pages first, or navigator_page_sibling finds no parent
// for them.
void navigator_page_add_child(navigator_page* page, std::string_view child) {
  if (!page) return;
  if (navigator_page* c = navigator_find_page(page->nav, child)) c->parent = page->name;
  page->children.emplace_back(child);
}

void navigator_add_subpage(navigator* nav, std::string_view parent, std::string_view child) {
  navigator_page* p = navigator_find_page(nav, parent);
  if (p && navigator_find_page(nav, child)) navigator_page_add_child(p, child);
}

// A name starting with "@" picks the first available child of "top", or "top" itself if there is
// none. An unknown or unavailable target answers 0 and leaves an earlier pending jump in place; a
// later successful jump replaces it.
int navigator_jump(navigator* nav, std::string_view name, int direction) {
  if (!nav) return 0;
  std::string target(name);
  if (target.starts_with('@')) {
    // The first available top-level page.
    target = "top";
    navigator_page* top = navigator_find_page(nav, "top");
    if (top && !top->children.empty()) {
      for (const std::string& child : top->children) {
        navigator_page* p = navigator_find_page(nav, child);
        if (p && navigator_page_available(p)) {
          target = child;
          break;
        }
      }
    }
  }
  navigator_page* page = navigator_find_page(nav, target);
  if (!page || !navigator_page_available(page)) return 0;
  nav->pending = target;
  nav->jump_direction = direction;
  return 1;
}

// Makes the pending page current. The direction is the history list that receives the page left;
// -1 records nothing, which suits a name from navigator_history_pop, where the lists are already
// adjusted. From A to B with direction 0, the return and forward lists are emptied, A joins the
// back list and B becomes current.
int navigator_apply_jump(navigator* nav) {
  // Without a real change of page the histories must stay as they are.
  if (!nav->pending || nav->pending == nav->current) nav->jump_direction = -1;
  if (nav->current && nav->jump_direction != -1) {
    if (nav->jump_direction == 0)
      navigator_history_clear(nav, HISTORY_RETURN);
    else
      navigator_history_clear(nav, HISTORY_BACK);
    navigator_history_clear(nav, HISTORY_FORWARD);
    int list = nav->jump_direction >= 0 && nav->jump_direction <= 2 ? nav->jump_direction : HISTORY_BACK;
    navigator_history_push(nav, *nav->current, list);
  }
  if (nav->pending) {
    nav->current = std::move(nav->pending);
    // A moved-from optional still holds a value, so it has to be reset, or the jump would look
    // pending again.
    nav->pending.reset();
  }
  return 1;
}

// Sets the name directly: no check that the page exists, no history entry, and a pending jump
// remains.
int navigator_set_current(navigator* nav, std::string_view name) {
  nav->current = std::string(name);
  return 1;
}

// Only meaningful before navigator_apply_jump, which clears the pending name.
int navigator_page_changed(const navigator* nav) {
  if (!nav->pending) return 0;
  return !nav->current || *nav->current != *nav->pending;
}

int navigator_history_push(navigator* nav, std::string_view name, int list) {
  if (list < 0 || list > 2) return 0;
  auto& h = nav->history[list];
  // A full list drops its oldest name, so the newest 10 remain.
  if (h.size() >= navigator_history_max) h.pop_front();
  h.emplace_back(name);
  return 1;
}

// Moves the current page to the opposite list but does not go anywhere; the caller has to jump to
// the name returned. With C current and A, B in the back list, it returns B, leaves A there and
// adds C to the forward list. Popping the return list records nothing.
std::optional<std::string> navigator_history_pop(navigator* nav, int list) {
  if (list < 0 || list > 2) return std::nullopt;
  auto& h = nav->history[list];
  if (h.empty()) return std::nullopt;
  std::string name = std::move(h.back());
  h.pop_back();
  if (nav->current) {
    if (list == HISTORY_BACK) navigator_history_push(nav, *nav->current, HISTORY_FORWARD);
    if (list == HISTORY_FORWARD) navigator_history_push(nav, *nav->current, HISTORY_BACK);
  }
  return name;
}

int navigator_history_clear(navigator* nav, int list) {
  if (list < 0 || list > 2) return 0;
  nav->history[list].clear();
  return 1;
}

// Null means either no such name or a null pointer stored under it.
void* navigator_get_data(const navigator* nav, std::string_view name) {
  for (const navigator_datum& d : nav->data)
    if (d.name == name) return d.pointer;
  return nullptr;
}

// Appends without replacing: for a repeated name navigator_get_data keeps returning the first
// entry, and the destructor destroys both.
int navigator_set_data(navigator* nav, std::string_view name, void* pointer, void (*destroy)(void*)) {
  nav->data.push_back({std::string(name), pointer, destroy});
  return 1;
}

std::string navigator_var(const navigator* nav, std::string_view name) {
  if (!nav) return {};
  // Values may hold any bytes (upload data): the whole value, not up to a NUL.
  const safe_string* v = const_cast<prop_list&>(nav->variables).lookup(name);
  return v ? v->str() : std::string();
}

void navigator_set_var(navigator* nav, std::string_view name, std::string_view value) {
  if (nav) nav->variables.set(name, value);
}

// The page has no navigator until navigator_add_page, and navigator_page_build answers 0 before
// that. Callbacks other than build are for the caller to set.
std::unique_ptr<navigator_page> navigator_page_new(std::string_view name, std::string_view title,
                                                   std::string_view style_name, const void* data, page_build_fn build,
                                                   int print_kind) {
  auto p = std::make_unique<navigator_page>();
  p->name = name;
  p->title = title;
  p->style_name = style_name;
  p->data = data;
  p->build = build;
  p->print_kind = print_kind;
  return p;
}

void navigator_page_set_title(navigator_page* page, std::string_view text) { page->title = text; }

int navigator_page_set_text(navigator_page* page, std::string_view name, std::string_view text) {
  page->texts.emplace_back(std::string(name), std::string(text));
  return 1;
}

// The first text set under a name wins, since navigator_page_set_text only appends. The reference
// points into the page and may become invalid when another text is added; a missing one gives a
// shared empty string.
const std::string& navigator_page_get_text(const navigator_page* page, std::string_view name) {
  static const std::string empty;
  if (page)
    for (const auto& [k, v] : page->texts)
      if (k == name) return v;
  return empty;
}

int navigator_page_build(navigator_page* page) {
  return page && page->build && page->nav ? page->build(page, page->nav->form.get()) : 0;
}
void navigator_page_enter(navigator_page* page) {
  if (page && page->enter) page->enter(page);
}
void navigator_page_before_post(navigator_page* page) {
  if (page && page->before_post) page->before_post(page);
}
void navigator_page_after_post(navigator_page* page) {
  if (page && page->after_post) page->after_post(page);
}
void navigator_page_print_pdf(navigator_page* page, void* argument) {
  if (page && page->print_pdf) page->print_pdf(page, argument);
}
void* navigator_page_build_print(navigator_page* page) {
  return page && page->print_view && page->nav ? page->print_view(page, page->nav->form.get()) : nullptr;
}
int navigator_page_download(navigator_page* page, safe_string& out) {
  return page && page->download ? page->download(page, out) : 0;
}
// A page without the callback counts as available, and so does a null page, so callers must check
// for null themselves.
int navigator_page_available(navigator_page* page) { return page && page->available ? page->available(page) : 1; }

// The name before (-1) or after (1) the page among its parent's children, without wrapping round:
// of a, b, c, the one after b is c and after c there is none. If the parent does not list the
// page, the search enters from the matching end: the last child for -1, the first for 1.
std::optional<std::string> navigator_page_sibling(const navigator_page* page, int direction) {
  if (!page || !page->parent || (direction != -1 && direction != 1)) return std::nullopt;
  const navigator_page* parent = navigator_find_page(page->nav, *page->parent);
  if (!parent || parent->children.empty()) return std::nullopt;
  const auto& c = parent->children;
  auto it = std::find(c.begin(), c.end(), page->name);
  if (it == c.end()) return direction == -1 ? c.back() : c.front();
  if (direction == -1) {
    if (it == c.begin()) return std::nullopt;
    return *(it - 1);
  }
  if (it + 1 == c.end()) return std::nullopt;
  return *(it + 1);
}

// Just the name as listed; whether that page exists or is available is not checked.
std::optional<std::string> navigator_page_first_child(const navigator_page* page) {
  if (!page || page->children.empty()) return std::nullopt;
  return page->children.front();
}

}  // namespace nv
