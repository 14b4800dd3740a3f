// Tagged value (s_variant), fixed pointer array (s_vector) and value list
// (dlist).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/sfl/sfl_sort.h"
#include "server/core/safe_string.h"
#include "server/core/type_ops.h"

namespace nv {

// A value tagged with its type descriptor (null type = untyped). The
// variant owns pointer values and destroys them through the type.
class s_variant {
 public:
  s_variant() = default;
  // s_variant_new(type, word): takes ownership of a pointer word.
  s_variant(const type_ops* type, word value) : type_(type), value_(value) {}
  s_variant(const s_variant& other);  // s_variant_dup, through the type's copy
  s_variant& operator=(const s_variant& other);
  s_variant(s_variant&& other) noexcept
      : type_(std::exchange(other.type_, nullptr)), value_(std::exchange(other.value_, 0)) {}
  s_variant& operator=(s_variant&& other) noexcept;
  ~s_variant() { clear(); }

  static s_variant int32(std::int32_t v) { return {&cint32_type, static_cast<word>(static_cast<std::uint32_t>(v))}; }
  static s_variant uint32(std::uint32_t v) { return {&cuint32_type, v}; }
  static s_variant int16(std::int16_t v) { return {&cint16_type, static_cast<word>(static_cast<std::uint16_t>(v))}; }
  static s_variant uint16(std::uint16_t v) { return {&cuint16_type, v}; }
  static s_variant byte(std::uint8_t v) { return {&cbyte_type, v}; }
  static s_variant character(char v) { return {&cchar_type, static_cast<unsigned char>(v)}; }
  static s_variant cstring(std::string_view text);
  static s_variant of_safe_string(const safe_string& s);
  static s_variant date(std::uint32_t yyyymmdd) { return {&s_date_type, yyyymmdd}; }
  static s_variant time(std::uint32_t hhmmsscc) { return {&s_time_type, hhmmsscc}; }

  const type_ops* type() const { return type_; }
  word value() const { return value_; }
  bool untyped() const { return type_ == nullptr; }
  // s_variant_clear: destroys the value through its type; untyped after.
  void clear();

  std::uint32_t hash() const;
  std::string to_text() const;  // "" when untyped

  // The word when the variant has exactly that type, else atoi of its text.
  std::int32_t get_int32() const;
  std::uint32_t get_uint32() const;
  std::int16_t get_int16() const;
  std::uint16_t get_uint16() const;
  std::uint8_t get_byte() const;
  // The value when the type matches, else null.
  const char* get_cstring() const;
  safe_string* get_safe_string() const;
  safe_buf* get_safe_buf() const;

 private:
  std::int64_t text_number() const;
  const type_ops* type_ = nullptr;
  word value_ = 0;
};

// Same variant -> 0; null first -> 1; null second -> -1; both untyped -> 0;
// same compare operation -> its result; otherwise -1.
int s_variant_compare(const s_variant* a, const s_variant* b);
std::unique_ptr<s_variant> s_variant_new(const type_ops* type, word value);

// A fixed-length array of optional values with a change flag.
template <class T, class Compare = std::equal_to<T>>
class s_vector {
 public:
  explicit s_vector(std::size_t length) : slots_(length ? length : 1), length_(length) {}

  std::size_t length() const { return length_; }
  bool changed() const { return changed_; }
  void set_changed(bool c) { changed_ = c; }

  // False for an index outside 0..length-1 (the value is dropped then).
  // Sets changed when a slot goes from empty to set, from set to empty, or
  // both are set and differ.
  bool set(std::size_t index, std::optional<T> value) {
    if (index >= length_) return false;
    auto& slot = slots_[index];
    if (slot.has_value() != value.has_value() || (slot && value && !Compare{}(*slot, *value))) changed_ = true;
    slot = std::move(value);
    return true;
  }
  // The value or null.
  const T* get(std::size_t index) const { return index < length_ && slots_[index] ? &*slots_[index] : nullptr; }
  T* get(std::size_t index) { return index < length_ && slots_[index] ? &*slots_[index] : nullptr; }
  void clear_at(std::size_t index) {
    if (index < length_) slots_[index].reset();
  }
  // Destroys all values and sets changed.
  void clear() {
    for (auto& s : slots_) s.reset();
    changed_ = true;
  }

 private:
  std::vector<std::optional<T>> slots_;
  std::size_t length_;
  bool changed_ = false;
};

// Doubly linked list of owned values. Nodes stay valid until removed.
template <class T>
class dlist {
 public:
  using node = typename std::list<T>::iterator;

  std::size_t count() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  void append(T value) { items_.push_back(std::move(value)); }
  // Null outside 0..count-1.
  T* nth(std::size_t index) {
    if (index >= items_.size()) return nullptr;
    return &*std::next(items_.begin(), static_cast<std::ptrdiff_t>(index));
  }
  // Removes the node and returns its value.
  std::optional<T> take_nth(std::size_t index) {
    if (index >= items_.size()) return std::nullopt;
    auto it = std::next(items_.begin(), static_cast<std::ptrdiff_t>(index));
    std::optional<T> v(std::move(*it));
    items_.erase(it);
    return v;
  }
  node remove_node(node n) { return items_.erase(n); }
  void clear() { items_.clear(); }
  T* first() { return items_.empty() ? nullptr : &items_.front(); }

  // Comb sort, ascending by compare(a, b) (<0, 0, >0).
  template <class Cmp>
  void sort(Cmp compare) {
    std::vector<T> v;
    v.reserve(items_.size());
    for (auto& x : items_) v.push_back(std::move(x));
    sfl_comb_sort(v, compare);
    auto it = items_.begin();
    for (auto& x : v) *it++ = std::move(x);
  }

  auto begin() { return items_.begin(); }
  auto end() { return items_.end(); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

  // Cursor (dlist_iter): next() gives each value once, then null; it may
  // carry one word for its user.
  class iter {
   public:
    iter(dlist& l, word user = 0) : l_(&l), it_(l.items_.begin()), user(user) {}
    T* next() { return it_ == l_->items_.end() ? nullptr : &*it_++; }

   private:
    dlist* l_;
    node it_;

   public:
    word user;
  };

 private:
  std::list<T> items_;
};

}  // namespace nv
