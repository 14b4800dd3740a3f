// Property list: an unordered set of name/value texts with change tracking,
// kept in a hash table of 53 buckets and stored in a text file of lines
//   name="value"
// written in the table's iteration order. Lines that are empty, begin with
// "#" or hold no "=" are skipped on loading.
//
// Values holding a double quote, a line feed, a carriage return or a NUL are
// written with %22, %0A, %0D and %00 (and a percent sign that would read as
// one of those codes as %25), so every value reads back as written; all
// other values are written unchanged.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "server/core/hash_table.h"
#include "server/core/pairs.h"
#include "server/core/safe_string.h"

namespace nv {

class prop_list {
 public:
  static constexpr std::size_t bucket_count = 53;
  using iterator = kv_table::const_iterator;

  prop_list() : pairs_(bucket_count) {}

  // Insert or replace; a null text counts as "". With tracking on, an equal
  // old value changes nothing; a different one sets dirty and last_change.
  // False (alloc_failed set) on allocation failure.
  bool set(std::string_view name, const char* text) {
    return set(name, text ? std::string_view(text) : std::string_view());
  }
  bool set(std::string_view name, std::string_view text);
  bool set_buffer(std::string_view name, const safe_string& value) { return set(name, value.view()); }
  bool set_int(std::string_view name, long long value);

  // The value's buffer or null; sets found().
  const safe_string* lookup(std::string_view name);
  const safe_string* lookup(const char* name) {
    return name ? lookup(std::string_view(name)) : (found_ = false, nullptr);
  }
  // The value text or null.
  const char* get(std::string_view name) const;
  const char* get_or_empty(std::string_view name) const;
  long get_int(std::string_view name) const;  // atoi, 0 when absent
  bool contains(std::string_view name) const { return pairs_.contains(name); }

  // Removes the pair; last_change = whether it existed (then dirty is set).
  bool remove(std::string_view name);
  // Removes all pairs and clears dirty.
  void clear();
  // prop_list_copy(target = this, source): clears, then sets every pair of
  // the source (tracked when this list tracks).
  bool copy_from(const prop_list& source);

  // Hash-table order.
  iterator begin() const { return pairs_.begin(); }
  iterator end() const { return pairs_.end(); }
  std::size_t count() const { return pairs_.count(); }
  const kv_table& pairs() const { return pairs_; }

  void set_file(std::string_view path) { file_ = path; }
  const std::string& file() const { return file_; }
  // Clears the list and reads the file; false when it cannot be opened
  // (the list stays empty).
  bool load();
  // Writes the file through a temporary file and a rename, and clears
  // dirty; false (the old file untouched, error() tells why) when it cannot
  // be written or a name cannot be stored in the format (empty, beginning
  // with "#", holding "=", a line end or a NUL).
  bool save();
  const std::string& error() const { return error_; }

  bool found() const { return found_; }
  bool last_change() const { return last_change_; }
  bool dirty() const { return dirty_; }
  void set_dirty(bool d) { dirty_ = d; }
  bool track() const { return track_; }
  void set_track(bool t) { track_ = t; }

 private:
  kv_table pairs_;
  std::string file_;
  std::string error_;
  bool found_ = false;
  bool last_change_ = false;
  bool dirty_ = false;
  bool track_ = false;
};

// The file forms of a value (exposed for tests and tools).
std::string prop_value_encode(std::string_view value);
std::string prop_value_decode(std::string_view stored);

}  // namespace nv
