// Process-wide flags of the support library.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace nv {

// Set to 1 by a constructor or store of the support library when an
// allocation failed and to 0 after a success; callers test it right after
// the call. One per thread: worker threads build buffers too.
inline thread_local std::uint16_t alloc_failed = 0;

// 1: texts are UTF-8, 0: texts are Latin-1. Starts as 1; the server start-up
// switches it to 0.
inline int text_mode = 1;

// Runs fn, turning an allocation failure into alloc_failed = 1 and a false
// result; a success sets alloc_failed = 0. fn returns bool (or void: true).
template <class Fn>
bool alloc_guard(Fn&& fn) {
  try {
    if constexpr (std::is_void_v<decltype(fn())>) {
      fn();
      alloc_failed = 0;
      return true;
    } else {
      bool ok = fn();
      alloc_failed = 0;
      return ok;
    }
  } catch (const std::bad_alloc&) {
    alloc_failed = 1;
    return false;
  }
}

// A new T, or null when the allocation fails (alloc_failed tells which).
template <class T, class... Args>
std::unique_ptr<T> make_or_null(Args&&... args) {
  std::unique_ptr<T> p;
  alloc_guard([&] { p = std::make_unique<T>(std::forward<Args>(args)...); });
  return p;
}

}  // namespace nv
