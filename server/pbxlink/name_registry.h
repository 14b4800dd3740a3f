// A registry of named objects (configuration pools, bill pools): 13 buckets
// keyed by name with the support library's text hash, byte-wise name
// comparison, insertion order inside a bucket. The registry owns its objects
// and destroys them with Free.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

#include "server/core/safe_string.h"

template <class T, void (*Free)(T*)>
class name_registry {
 public:
  static constexpr std::size_t bucket_count = 13;

  name_registry() = default;
  name_registry(const name_registry&) = delete;
  name_registry& operator=(const name_registry&) = delete;
  ~name_registry() {
    for (auto& b : buckets_)
      for (T* p : b) Free(p);
  }

  // Takes ownership; false (and the object freed) when memory runs out.
  bool add(T* object) {
    try {
      bucket(object->name.c_str()).push_back(object);
      return true;
    } catch (const std::bad_alloc&) {
      Free(object);
      return false;
    }
  }
  T* find(const char* name) const {
    if (!name) return nullptr;
    for (T* p : bucket(name))
      if (p->name == name) return p;
    return nullptr;
  }
  void remove(const char* name) {
    if (!name) return;
    auto& b = bucket(name);
    for (auto it = b.begin(); it != b.end(); ++it) {
      if ((*it)->name == name) {
        Free(*it);
        b.erase(it);
        return;
      }
    }
  }
  std::size_t count() const {
    std::size_t n = 0;
    for (const auto& b : buckets_) n += b.size();
    return n;
  }
  // Calls fn on every object, bucket by bucket.
  template <class Fn>
  void for_each(Fn&& fn) const {
    for (const auto& b : buckets_)
      for (T* p : b) fn(p);
  }

 private:
  std::vector<T*>& bucket(const char* name) const { return buckets_[nv::string_hash(name) % bucket_count]; }
  mutable std::vector<T*> buckets_[bucket_count];
};
