// The binding of widgets whose bound value is not a plain text: the page
// gives a store accessor (the widget hands it the address of its value and
// the value's size), a load accessor (the widget gives the address where
// the accessor writes the value), a name function (the widget's name) and
// a free function for the user data, which the widget owns.
//
// Each widget documents the type behind the addresses; a size of 0 means
// a text (store: const char*, load: std::optional<std::string>*).
#pragma once

namespace nv {

struct data_binding {
  void (*free_fn)(void* user) = nullptr;
  void (*store)(void* user, const void* value, int size) = nullptr;
  void (*load)(void* user, void* destination, int size) = nullptr;
  const char* (*name)(void* user) = nullptr;
  void* user = nullptr;
};

// Frees the user data once (the widget's destructor calls it).
inline void data_binding_release(data_binding& b) {
  if (b.free_fn && b.user) b.free_fn(b.user);
  b.user = nullptr;
}
inline const char* data_binding_name(const data_binding& b) { return b.name ? b.name(b.user) : nullptr; }

}  // namespace nv
