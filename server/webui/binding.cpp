/*
 * Connects widgets to the data behind them through a small set of function pointers, and supplies
 * one ready binding to named variables. The helpers at the top call an accessor if it is present.
 * The navigator binding keeps its target in a heap object passed as user data, picks the
 * navigator's or the session's variable list on every access, and keeps integers there as decimal
 * text.
 */
#include "server/webui/binding.h"

#include <cstdio>

#include "server/core/prop_list.h"
#include "server/core/session_manager.h"
#include "server/webui/navigator.h"

namespace nv {

const char* binding_name(const widget_binding& b) { return b.name ? b.name(b.user) : nullptr; }

// Clearing the pointer makes a second call on the same struct harmless. Copies of the struct still
// hold the old pointer, so just one copy may be released.
void binding_release(widget_binding& b) {
  if (b.free_fn && b.user) b.free_fn(b.user);
  b.user = nullptr;
}

void binding_store_text(const widget_binding& b, const char* text) {
  if (b.store) b.store(b.user, text ? text : "", BIND_SIZE_VALUE);
}

void binding_store_int(const widget_binding& b, int value) {
  if (b.store) b.store(b.user, &value, BIND_SIZE_VALUE);
}

bool binding_load_text(const widget_binding& b, bound_text* destination) {
  if (!b.load) return false;
  b.load(b.user, destination, BIND_SIZE_VALUE);
  return true;
}

bool binding_load_int(const widget_binding& b, int* destination) {
  if (!b.load) return false;
  b.load(b.user, destination, BIND_SIZE_VALUE);
  return true;
}

// ---------------------------------------------------------------------------

namespace {

// Looked up on each access, so a session attached later is found. Null means no navigator, or
// session scope without a session; any scope other than session uses the navigator's own
// variables.
prop_list* scope_variables(const navigator_value_binding* b) {
  if (!b->nav) return nullptr;
  if (b->scope == NAV_SCOPE_SESSION) return b->nav->session ? &b->nav->session->variables : nullptr;
  return &b->nav->variables;
}

}  // namespace

// The caller owns the result and frees it with navigator_value_binding_free, normally through
// binding_release.
navigator_value_binding* navigator_value_binding_new(navigator* nav, const char* widget_name, const char* variable,
                                                     int mode, int scope) {
  auto* b = new navigator_value_binding;
  b->nav = nav;
  b->widget_name = widget_name ? widget_name : "";
  b->variable = variable ? variable : "";
  b->mode = mode;
  b->scope = scope;
  return b;
}

void navigator_value_binding_free(void* user) { delete static_cast<navigator_value_binding*>(user); }

void navigator_value_binding_store(void* user, const void* value, int) {
  auto* b = static_cast<navigator_value_binding*>(user);
  prop_list* vars = b ? scope_variables(b) : nullptr;
  if (!vars || !value) return;
  if (b->mode == NAV_BIND_INT) {
    char text[32];
    // The list holds text, so 7 is stored as "7" and parsed again by get_int on load.
    std::snprintf(text, sizeof text, "%i", *static_cast<const int*>(value));
    vars->set(b->variable, text);
  } else if (b->mode == NAV_BIND_TEXT) {
    vars->set(b->variable, static_cast<const char*>(value));
  }
}

void navigator_value_binding_load(void* user, void* destination, int) {
  auto* b = static_cast<navigator_value_binding*>(user);
  prop_list* vars = b ? scope_variables(b) : nullptr;
  // A missing variable list does not end the load: the destination still gets 0 or an empty text,
  // so no earlier value lingers there.
  if (!destination) return;
  if (b && b->mode == NAV_BIND_INT) {
    *static_cast<int*>(destination) = vars ? static_cast<int>(vars->get_int(b->variable)) : 0;
  } else if (b && b->mode == NAV_BIND_TEXT) {
    // A missing variable loads as an empty text, not as an unset one.
    const char* v = vars ? vars->get(b->variable) : nullptr;
    *static_cast<bound_text*>(destination) = v ? v : "";
  }
}

// An empty name is reported as null, the form in which a binding says it has none.
const char* navigator_value_binding_name(void* user) {
  auto* b = static_cast<navigator_value_binding*>(user);
  return b && !b->widget_name.empty() ? b->widget_name.c_str() : nullptr;
}

widget_binding navigator_value_bind(navigator* nav, const char* widget_name, const char* variable, int mode,
                                    int scope) {
  widget_binding w;
  w.free_fn = navigator_value_binding_free;
  w.store = navigator_value_binding_store;
  w.load = navigator_value_binding_load;
  w.name = navigator_value_binding_name;
  // The struct is returned by value but the user data is on the heap, so whoever keeps the struct
  // must release it.
  w.user = navigator_value_binding_new(nav, widget_name, variable, mode, scope);
  return w;
}

widget_binding navigator_text_binding(navigator* nav, const char* variable) {
  return navigator_value_bind(nav, variable, variable, NAV_BIND_TEXT, NAV_SCOPE_NAVIGATOR);
}

}  // namespace nv
