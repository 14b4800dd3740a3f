// The data binding of the toolkit's data-bound widgets. A widget is made
// with five values: a free function for the user data, a store accessor
// that writes a new value to the bound data, a load accessor that reads
// the bound value into the widget's variable, a name function that gives
// the widget's name, and the user data passed to all four.
//
// Values by size: 4 is a number (an int) or a text, 8 a pair of 32-bit
// numbers (date and time), any other size that many bytes. A store gets a
// text as the text itself (const char*), a number as a pointer to it, a
// pair as a pointer to two std::int32_t and bytes as a pointer to them. A
// load gets the address of the widget's variable: for a text widget a
// bound_text (the accessor puts a new text there that the widget owns),
// for numbers an int, for a pair two std::int32_t, for bytes a buffer of
// size bytes. Null accessors are skipped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nv {

struct navigator;

using bound_text = std::optional<std::string>;

constexpr int BIND_SIZE_VALUE = 4;  // an int or a text
constexpr int BIND_SIZE_PAIR = 8;   // two 32-bit numbers

struct widget_binding {
  void (*free_fn)(void* user) = nullptr;
  void (*store)(void* user, const void* value, int size) = nullptr;
  void (*load)(void* user, void* destination, int size) = nullptr;
  const char* (*name)(void* user) = nullptr;
  void* user = nullptr;
};

// The binding's name (copied by the widget), or null.
const char* binding_name(const widget_binding& b);
// Calls the free function once; the binding holds no user data after.
void binding_release(widget_binding& b);
void binding_store_text(const widget_binding& b, const char* text);
void binding_store_int(const widget_binding& b, int value);
// False without a load accessor (the destination is untouched then).
bool binding_load_text(const widget_binding& b, bound_text* destination);
bool binding_load_int(const widget_binding& b, int* destination);

// ---------------------------------------------------------------------------
// Navigator value binding: binds a widget to a variable of the navigator
// (scope 0) or of the navigator's session (scope 1), as text (mode 0) or
// as an integer (mode 1). Other modes store and load nothing.

enum { NAV_BIND_TEXT = 0, NAV_BIND_INT = 1 };
enum { NAV_SCOPE_NAVIGATOR = 0, NAV_SCOPE_SESSION = 1 };

struct navigator_value_binding {
  navigator* nav = nullptr;
  std::string widget_name;
  std::string variable;
  int mode = NAV_BIND_TEXT;
  int scope = NAV_SCOPE_NAVIGATOR;
};

navigator_value_binding* navigator_value_binding_new(navigator* nav, const char* widget_name, const char* variable,
                                                     int mode, int scope);
void navigator_value_binding_free(void* user);
void navigator_value_binding_store(void* user, const void* value, int size);
void navigator_value_binding_load(void* user, void* destination, int size);
const char* navigator_value_binding_name(void* user);
// All five values of a navigator value binding.
widget_binding navigator_value_bind(navigator* nav, const char* widget_name, const char* variable, int mode, int scope);
// A text binding to a navigator variable whose name is also the widget's.
widget_binding navigator_text_binding(navigator* nav, const char* variable);

}  // namespace nv
