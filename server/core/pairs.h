// Named pairs: kv (name -> safe_string), kvg (name -> owned pointer with its
// destroy callback) and kvc (name -> text or null). Tables of pairs compare
// and hash by the name only, so a look-up takes the name itself.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "server/core/hash_table.h"
#include "server/core/safe_string.h"

namespace nv {

int bytes_compare(std::string_view a, std::string_view b);   // like strcmp, unsigned bytes
int nocase_compare(std::string_view a, std::string_view b);  // ASCII case-insensitive
// string_hash of the name in lower case (up to 255 characters).
std::uint32_t string_hash_nocase(std::string_view text);
// A well-spread hash of the text in lower case, for look-up indexes.
std::size_t index_hash_nocase(std::string_view text);

struct kv {
  std::string name;
  safe_string value;

  kv() = default;
  // kv_new: the value buffer gets capacity length + 1 and grow step 32.
  kv(std::string_view n, std::string_view text) : name(n), value(text, 32) {}
  // kv_new_from_buffer
  kv(std::string_view n, const safe_string& v) : name(n), value(v) {}
  std::string to_text() const;  // name="value"
};

// A name with a pointer it owns through its destroy callback (run on the
// pointer when the pair is destroyed; none = not owned).
class kvg {
 public:
  using destroy_fn = void (*)(void*);
  kvg() = default;
  kvg(std::string_view n, void* pointer, destroy_fn destroy) : name(n), ptr_(pointer), destroy_(destroy) {}
  template <class T>
  static kvg owning(std::string_view n, std::unique_ptr<T> p) {
    return kvg(n, p.release(), [](void* q) { delete static_cast<T*>(q); });
  }
  kvg(kvg&& o) noexcept : name(std::move(o.name)), ptr_(std::exchange(o.ptr_, nullptr)), destroy_(o.destroy_) {}
  kvg& operator=(kvg&& o) noexcept {
    if (this != &o) {
      reset();
      name = std::move(o.name);
      ptr_ = std::exchange(o.ptr_, nullptr);
      destroy_ = o.destroy_;
    }
    return *this;
  }
  kvg(const kvg&) = delete;
  kvg& operator=(const kvg&) = delete;
  ~kvg() { reset(); }

  void* get() const { return ptr_; }
  template <class T>
  T* as() const {
    return static_cast<T*>(ptr_);
  }
  // Gives up ownership of the pointer.
  void* release() { return std::exchange(ptr_, nullptr); }

  std::string name;

 private:
  void reset() {
    if (ptr_ && destroy_) destroy_(ptr_);
    ptr_ = nullptr;
  }
  void* ptr_ = nullptr;
  destroy_fn destroy_ = nullptr;
};

// String pair (string_pair_new): name and a text that may be absent.
struct kvc {
  std::string name;
  std::optional<std::string> text;
  kvc() = default;
  kvc(std::string_view n, std::optional<std::string_view> t) : name(n) {
    if (t) text.emplace(*t);
  }
  const char* c_text() const { return text ? text->c_str() : nullptr; }
  std::string to_text() const;  // name="text"
};

// Traits of values keyed by one text member: compare and hash by it;
// look-ups by the key text alone.
template <class P, auto Key>
struct member_key_traits {
  static std::string_view key(const P& p) { return p.*Key; }
  static std::string_view key(std::string_view s) { return s; }
  template <class A>
  static std::uint32_t hash(const A& a) {
    return string_hash(key(a));
  }
  template <class A, class B>
  static int compare(const A& a, const B& b) {
    return bytes_compare(key(a), key(b));
  }
  // The look-up index's hash (see hash_table).
  template <class A>
  static std::size_t index_hash(const A& a) {
    return std::hash<std::string_view>{}(key(a));
  }
};

// Pair traits: compare and hash by name; look-ups by the name alone.
template <class P>
struct pair_name_traits : member_key_traits<P, &P::name> {};
template <>
struct hash_traits<kv> : pair_name_traits<kv> {};
template <>
struct hash_traits<kvg> : pair_name_traits<kvg> {};
template <>
struct hash_traits<kvc> : pair_name_traits<kvc> {};

// "kvci": kvc pairs with case-insensitive names.
struct kvci_traits {
  static std::string_view key(const kvc& p) { return p.name; }
  static std::string_view key(std::string_view s) { return s; }
  template <class A>
  static std::uint32_t hash(const A& a) {
    return string_hash_nocase(key(a));
  }
  template <class A, class B>
  static int compare(const A& a, const B& b) {
    return nocase_compare(key(a), key(b));
  }
  template <class A>
  static std::size_t index_hash(const A& a) {
    return index_hash_nocase(key(a));
  }
};

// Text values ("cstring") and safe_strings in a table.
template <>
struct hash_traits<std::string> {
  static std::uint32_t hash(std::string_view s) { return string_hash(s); }
  static int compare(std::string_view a, std::string_view b) { return bytes_compare(a, b); }
  static std::size_t index_hash(std::string_view s) { return std::hash<std::string_view>{}(s); }
};
template <>
struct hash_traits<safe_string> {
  static std::uint32_t hash(const safe_string& s) { return safe_string_hash(s); }
  static std::uint32_t hash(std::string_view s) { return string_hash(s); }
  static int compare(const safe_string& a, const safe_string& b) { return safe_string_compare(a, b); }
  static int compare(const safe_string& a, std::string_view b) { return bytes_compare(a.view(), b); }
};

using kv_table = hash_table<kv>;
using kvg_table = hash_table<kvg>;
using kvc_table = hash_table<kvc>;
using kvci_table = hash_table<kvc, kvci_traits>;

}  // namespace nv
