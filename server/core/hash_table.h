// Chained hash table whose order is fixed by its bucket count and whose
// look-ups grow with it.
//
// The bucket of a value is Traits::hash(value) % bucket_count; a new value
// goes to the end of its bucket; iteration visits bucket 0 to
// bucket_count - 1 and each bucket in insertion order. That order is
// observable (it is the line order of saved property-list files), so the
// hash functions and bucket counts of the callers are part of their formats.
// Look-ups do not walk the buckets: an index beside them grows with the
// table, so a look-up costs about the same at a thousand values as at a
// million. The index is keyed by Traits::index_hash where the traits have
// one (a well-spread hash that agrees with compare; the bucket hashes of the
// file formats are weak), else by Traits::hash.
//
// Traits (hash_traits<T> unless given) provide
//   static std::uint32_t hash(const T&);
//   static int compare(const T&, const T&);   // 0 = equal
// and, for look-ups by a key of another type K (a name, say), the same two
// functions taking K; hash(K) must agree with hash(T) for equal values.
//
// The table owns its values (they live in the table's nodes and keep their
// addresses until removed). The intrusive flavour of the original design
// (ihash_*) is the same table: ihash_table below.
#pragma once

#include <cstddef>
#include <concepts>
#include <cstdint>
#include <functional>
#include <iterator>
#include <list>
#include <memory>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "server/core/core_flags.h"

namespace nv {

template <class T>
struct hash_traits;  // specialised by the value types

template <class T, class Traits = hash_traits<T>>
class hash_table {
  using bucket = std::list<T>;

 public:
  using value_type = T;
  using traits = Traits;
  // Called with (old, new) before a put replaces a stored value.
  using replace_hook_fn = std::function<void(T& old_value, T& new_value)>;

  explicit hash_table(std::size_t bucket_count) : buckets_(bucket_count ? bucket_count : 1) {}
  hash_table(hash_table&&) noexcept = default;
  hash_table& operator=(hash_table&&) noexcept = default;
  // A deep copy (same buckets, same order); only for copyable values.
  hash_table(const hash_table& o) requires std::is_copy_constructible_v<T>
      : buckets_(o.buckets_.size()), count_(o.count_), replace_hook_(o.replace_hook_) {
    index_.reserve(o.count_);
    for (std::size_t b = 0; b < o.buckets_.size(); ++b) {
      if (!o.buckets_[b]) continue;
      buckets_[b] = std::make_unique<bucket>(*o.buckets_[b]);
      for (auto it = buckets_[b]->begin(); it != buckets_[b]->end(); ++it) add_to_index(it);
    }
  }
  hash_table& operator=(const hash_table& o) requires std::is_copy_constructible_v<T> {
    if (this != &o) {
      hash_table c(o);
      *this = std::move(c);
    }
    return *this;
  }

  std::size_t bucket_count() const { return buckets_.size(); }
  std::size_t count() const { return count_; }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  void set_replace_hook(replace_hook_fn hook) { replace_hook_ = std::move(hook); }

  template <class K>
  std::size_t bucket_of(const K& key) const {
    return static_cast<std::uint32_t>(Traits::hash(key)) % buckets_.size();
  }

  // Appends the value to its bucket without looking for an equal one.
  // False (alloc_failed set) when the allocation fails.
  bool insert(T&& value) {
    const std::uint32_t h = static_cast<std::uint32_t>(Traits::hash(value));
    const std::size_t k = index_key(value);
    return alloc_guard([&] { append(h, k, std::move(value)); });
  }
  bool insert(const T& value) { return insert(T(value)); }

  // Stores the value, replacing an equal one. An equal stored value with
  // another hash refuses the put (false, nothing stored). A put of a value
  // that is the very value stored keeps it intact.
  bool put(const T& value) {
    if (owns(value)) return true;
    return put(T(value));
  }
  bool put(T&& value) {
    const std::uint32_t h = static_cast<std::uint32_t>(Traits::hash(value));
    const std::size_t k = index_key(value);
    auto [first, last] = index_.equal_range(k);
    for (auto i = first; i != last; ++i) {
      T& old = *i->second.it;
      if (&old == &value) return true;
      if (Traits::compare(old, value) != 0) continue;
      if (i->second.hash != h) {
        // An equal value with another hash: refused in its bucket, not
        // seen from another one.
        if (i->second.hash % buckets_.size() == h % buckets_.size()) return false;
        continue;
      }
      if (replace_hook_) replace_hook_(old, value);
      old = std::move(value);
      alloc_failed = 0;
      return true;
    }
    if constexpr (!has_index_hash) {
      // Indexed by Traits::hash, an equal value of another hash is not in
      // the index's answer: the bucket is searched while it is short, as in
      // every table of the sizes the callers were made for; beyond that the
      // traits are taken at their word (equal values, equal hashes).
      const std::size_t b = h % buckets_.size();
      if (buckets_[b] && buckets_[b]->size() <= short_bucket)
        for (const T& old : *buckets_[b])
          if (Traits::compare(old, value) == 0) return false;
    }
    return alloc_guard([&] { append(h, k, std::move(value)); });
  }

  // The stored value equal to key (first in its bucket), or null.
  template <class K>
  T* find(const K& key) {
    auto i = locate(key);
    return i == index_.end() ? nullptr : &*i->second.it;
  }
  template <class K>
  const T* find(const K& key) const {
    return const_cast<hash_table*>(this)->find(key);
  }
  template <class K>
  bool contains(const K& key) const {
    return find(key) != nullptr;
  }
  // Removes (destroys) the value equal to key; true when found.
  template <class K>
  bool remove(const K& key) {
    auto i = locate(key);
    if (i == index_.end()) return false;
    erase(i);
    return true;
  }
  // Takes the value equal to key out of the table without destroying it.
  template <class K>
  std::optional<T> detach(const K& key) {
    auto i = locate(key);
    if (i == index_.end()) return std::nullopt;
    std::optional<T> out(std::move(*i->second.it));
    erase(i);
    return out;
  }
  // Whether v is a value stored in this table (by address).
  bool owns(const T& v) const {
    auto [first, last] = index_.equal_range(index_key(v));
    for (auto i = first; i != last; ++i)
      if (&*i->second.it == &v) return true;
    return false;
  }
  // Removes every value for which pred(value) holds; returns how many.
  template <class Pred>
  std::size_t remove_if(Pred pred) {
    std::size_t n = 0;
    for (auto& bp : buckets_) {
      if (!bp) continue;
      for (auto it = bp->begin(); it != bp->end();) {
        auto next = std::next(it);
        // The hash is taken first: the predicate may move the value out.
        const std::size_t k = index_key(*it);
        if (pred(*it)) {
          erase(find_in_index(k, it));
          ++n;
        }
        it = next;
      }
    }
    return n;
  }
  // Destroys all values (the buckets stay as they are).
  void clear() {
    index_.clear();
    for (auto& bp : buckets_)
      if (bp) bp->clear();
    count_ = 0;
  }

  // Iteration: bucket by bucket, each bucket in insertion order.
  template <bool Const>
  class basic_iterator {
    using table_t = std::conditional_t<Const, const hash_table, hash_table>;
    using inner = std::conditional_t<Const, typename bucket::const_iterator, typename bucket::iterator>;

   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using reference = std::conditional_t<Const, const T&, T&>;
    using pointer = std::conditional_t<Const, const T*, T*>;

    basic_iterator() = default;
    basic_iterator(table_t* t, std::size_t b) : t_(t), b_(b) { settle(); }
    reference operator*() const { return *it_; }
    pointer operator->() const { return &*it_; }
    basic_iterator& operator++() {
      ++it_;
      if (it_ == t_->buckets_[b_]->end()) {
        ++b_;
        settle();
      }
      return *this;
    }
    basic_iterator operator++(int) {
      auto c = *this;
      ++*this;
      return c;
    }
    bool operator==(const basic_iterator& o) const {
      if (b_ != o.b_) return false;
      return t_ == nullptr || b_ >= t_->buckets_.size() || it_ == o.it_;
    }

   private:
    void settle() {
      while (b_ < t_->buckets_.size() && (!t_->buckets_[b_] || t_->buckets_[b_]->empty())) ++b_;
      if (b_ < t_->buckets_.size()) it_ = t_->buckets_[b_]->begin();
    }
    table_t* t_ = nullptr;
    std::size_t b_ = 0;
    inner it_{};
  };
  using iterator = basic_iterator<false>;
  using const_iterator = basic_iterator<true>;
  iterator begin() { return iterator(this, 0); }
  iterator end() { return iterator(this, buckets_.size()); }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, buckets_.size()); }

 private:
  // An index entry: where the value lives, its bucket hash, and when it
  // came, so that of equal values the one first in its bucket is found.
  struct place {
    typename bucket::iterator it;
    std::uint32_t hash;
    std::uint64_t serial;
  };
  using index_map = std::unordered_multimap<std::size_t, place>;

  static constexpr bool has_index_hash = requires(const T& v) {
    { Traits::index_hash(v) } -> std::convertible_to<std::size_t>;
  };
  template <class K>
  static std::size_t index_key(const K& key) {
    if constexpr (has_index_hash)
      return static_cast<std::size_t>(Traits::index_hash(key));
    else
      return static_cast<std::uint32_t>(Traits::hash(key));
  }

  // Without an index hash, buckets up to this length are searched for an
  // equal value of another hash before a put adds a value.
  static constexpr std::size_t short_bucket = 8;

  void add_to_index(typename bucket::iterator it) {
    index_.emplace(index_key(*it), place{it, static_cast<std::uint32_t>(Traits::hash(*it)), serial_++});
  }
  // Appends a value of bucket hash h and index key k to its bucket and the
  // index.
  void append(std::uint32_t h, std::size_t k, T&& value) {
    bucket& b = slot(h % buckets_.size());
    b.push_back(std::move(value));
    try {
      index_.emplace(k, place{std::prev(b.end()), h, serial_++});
    } catch (...) {
      b.pop_back();
      throw;
    }
    ++count_;
  }
  // The index entry of the value equal to key that is first in key's
  // bucket (an equal value in another bucket is not seen, as when the
  // bucket alone was searched).
  template <class K>
  typename index_map::iterator locate(const K& key) {
    const std::size_t b = static_cast<std::uint32_t>(Traits::hash(key)) % buckets_.size();
    auto [first, last] = index_.equal_range(index_key(key));
    auto best = index_.end();
    for (auto i = first; i != last; ++i)
      if (i->second.hash % buckets_.size() == b && Traits::compare(*i->second.it, key) == 0 &&
          (best == index_.end() || i->second.serial < best->second.serial))
        best = i;
    return best;
  }
  typename index_map::iterator find_in_index(std::size_t k, typename bucket::iterator it) {
    auto [first, last] = index_.equal_range(k);
    for (auto i = first; i != last; ++i)
      if (i->second.it == it) return i;
    return index_.end();  // not reached: every value is in the index
  }
  void erase(typename index_map::iterator i) {
    buckets_[i->second.hash % buckets_.size()]->erase(i->second.it);
    index_.erase(i);
    --count_;
  }
  bucket& slot(std::size_t b) {
    if (!buckets_[b]) buckets_[b] = std::make_unique<bucket>();  // created at first insertion
    return *buckets_[b];
  }

  std::vector<std::unique_ptr<bucket>> buckets_;
  std::size_t count_ = 0;
  replace_hook_fn replace_hook_;
  index_map index_;
  std::uint64_t serial_ = 0;
};

// The intrusive flavour behaves the same from outside.
template <class T, class Traits = hash_traits<T>>
using ihash_table = hash_table<T, Traits>;

// Cursor over a table (hash_iter): next() gives each value once, then null.
template <class Table>
class hash_iter {
 public:
  using value_type = typename Table::value_type;
  explicit hash_iter(Table& t) : t_(&t), it_(t.begin()) {}
  void init(Table& t) {
    t_ = &t;
    it_ = t.begin();
  }
  void reset() { it_ = t_->begin(); }
  auto* next() {
    if (it_ == t_->end()) return static_cast<decltype(&*it_)>(nullptr);
    auto* v = &*it_;
    ++it_;
    return v;
  }

 private:
  Table* t_;
  decltype(std::declval<Table&>().begin()) it_;
};

}  // namespace nv
