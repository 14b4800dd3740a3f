// Growable text buffer (safe_string) and bounded byte buffer (safe_buf).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server/core/core_flags.h"

namespace nv {

// Sum over the bytes of byte << (index & 31), 32-bit wrap-around.
std::uint32_t string_hash(std::string_view text);
inline std::uint32_t string_hash(const char* text) { return text ? string_hash(std::string_view(text)) : 0; }

// A growable byte text with a terminating NUL after its length. A grow step
// of 0 makes the buffer fixed: appends that would pass its capacity fail and
// change nothing. Texts may hold NUL bytes (length counts bytes).
//
// Storage layout: capacity + 2 bytes, the text, a NUL after length bytes and
// a guard byte 'D' at capacity + 1.
class safe_string {
 public:
  // safe_string_new(initial capacity, grow step)
  explicit safe_string(std::size_t initial_capacity = 0, std::size_t grow_step = 32);
  // A buffer holding text, capacity text length + 1 (as a kv value).
  safe_string(std::string_view text, std::size_t grow_step);
  // safe_string_wrap: a non-growing buffer over caller storage of size bytes
  // (usable capacity size - 2); the storage stays the caller's.
  static safe_string wrap(char* storage, std::size_t size);

  safe_string(const safe_string& other);             // safe_string_dup
  safe_string& operator=(const safe_string& other);  // copies the bytes
  safe_string(safe_string&& other) noexcept;
  safe_string& operator=(safe_string&& other) noexcept;
  ~safe_string() = default;

  std::size_t length() const { return length_; }
  std::size_t size() const { return length_; }
  bool empty() const { return length_ == 0; }
  std::size_t capacity() const { return capacity_; }
  std::size_t grow_step() const { return grow_step_; }
  // -1 when the buffer wraps caller storage.
  long initial_capacity() const { return initial_capacity_; }
  bool wraps_caller_storage() const { return initial_capacity_ < 0; }

  const char* text() const { return data_; }  // safe_string_text
  const char* c_str() const { return data_; }
  std::string_view view() const { return {data_, length_}; }
  std::string str() const { return std::string(view()); }
  operator std::string_view() const { return view(); }

  // Storage back to the initial capacity, length 0.
  void clear();
  // Replaces the content; false (content unchanged) when it does not fit.
  bool set(std::string_view text);
  bool set(const char* text) { return set(text ? std::string_view(text) : std::string_view()); }
  // safe_string_assign: copy of the other buffer's bytes; false on failure.
  bool assign(const safe_string& other) { return set(other.view()); }

  bool append(const char* text) { return text ? append_bytes(text, std::char_traits<char>::length(text)) : true; }
  bool append(std::string_view text) { return append_bytes(text.data(), text.size()); }
  bool append_bytes(const void* bytes, std::size_t count);
  bool append_buffer(const safe_string& other) { return append_bytes(other.data_, other.length_); }
  bool append_char(char c);
  bool append_int(long long n);
  // Appends only when the buffer is not empty.
  bool append_separator(std::string_view text) { return empty() ? true : append(text); }
  // Appends text for an SQL statement that is later used as a printf-style
  // format: apostrophes and percent signs are doubled; with quote an
  // apostrophe is written before and after. count -1: up to the NUL.
  // False when not everything fitted (the buffer keeps what fitted).
  bool append_sql(const char* text, long count, bool quote);

  // False beyond length.
  bool set_char(std::size_t position, char c);
  // 0 beyond length.
  char char_at(std::size_t position) const { return position < length_ ? data_[position] : 0; }
  // Zero-fills the array and copies at most size - 1 bytes.
  void copy_to(char* array, std::size_t size) const;
  // safe_string_detach: hands the text to the caller and leaves the buffer empty.
  std::string detach();

  bool guard_intact() const { return data_[capacity_ + 1] == 'D'; }

  friend bool operator==(const safe_string& a, const safe_string& b) { return a.view() == b.view(); }
  friend bool operator==(const safe_string& a, std::string_view b) { return a.view() == b; }

 private:
  struct wrap_tag {};
  safe_string(wrap_tag, char* storage, std::size_t size);
  bool reserve_for(std::size_t extra);
  void take(safe_string& other) noexcept;
  void allocate(std::size_t capacity);

  std::size_t length_ = 0;
  std::size_t capacity_ = 0;
  std::size_t grow_step_ = 32;
  long initial_capacity_ = 0;
  std::unique_ptr<char[]> own_;
  char* data_ = nullptr;
};

// Null buffers: two are equal, null sorts first. Otherwise bytes compared
// unsigned; when one text is a prefix of the other the shorter sorts first.
int safe_string_compare(const safe_string* a, const safe_string* b);
int safe_string_compare(const safe_string& a, const safe_string& b);
inline std::uint32_t safe_string_hash(const safe_string& s) { return string_hash(s.view()); }

// A fixed-size zeroed byte buffer; a write must leave the last byte free.
class safe_buf {
 public:
  explicit safe_buf(std::size_t size) : data_(size, 0) {}

  std::size_t size() const { return data_.size(); }
  std::size_t used() const { return used_; }
  const unsigned char* data() const { return data_.data(); }
  unsigned char* data() { return data_.data(); }

  void clear();
  // Refused when count is 0 or position + count reaches size.
  bool write(std::size_t position, const void* bytes, std::size_t count);
  bool write_text(std::size_t position, std::string_view text) { return write(position, text.data(), text.size()); }
  // Refused unless offset < text length and count <= length - offset.
  bool write_substr(std::size_t position, std::string_view text, std::size_t offset, std::size_t count);
  // The rest of the text from offset.
  bool write_from(std::size_t position, std::string_view text, std::size_t offset);
  // Copies the used bytes; refused when used > size.
  bool copy_out(void* target, std::size_t size) const;
  // Copies used + 1 bytes (the text and a NUL); refused when they do not fit.
  bool get_text(char* target, std::size_t size) const;

 private:
  std::vector<unsigned char> data_;
  std::size_t used_ = 0;
};

// safe_buf_new: null for size 0 (alloc_failed set on allocation failure).
std::unique_ptr<safe_buf> safe_buf_new(std::size_t size);

}  // namespace nv
