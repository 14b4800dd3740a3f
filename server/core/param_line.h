// Parameter lines: a first word followed by pairs
//   key="value" <blank>
// In a value a double quote is written as \" and a backslash as \\; the
// parser undoes exactly these two, so writer and parser are inverses.
// Binary pairs: key|count|bytes| <blank>, with 0x00 -> 03 04, 0x03 -> 03 03,
// LF -> 03 01, CR -> 03 02 and count the number of bytes before encoding.
// The line end and the first word are written by the caller.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "server/core/hash_table.h"
#include "server/core/pairs.h"
#include "server/core/safe_string.h"

namespace nv {

void write_kv(safe_string& buffer, std::string_view key, std::string_view value);
void write_kv(std::string& buffer, std::string_view key, std::string_view value);
void write_kv_int(safe_string& buffer, std::string_view key, long long value);
void write_kv_int(std::string& buffer, std::string_view key, long long value);
void write_kv_binary(safe_string& buffer, std::string_view key, const void* bytes, std::size_t count);
void write_kv_binary(std::string& buffer, std::string_view key, const void* bytes, std::size_t count);

// Cursor over one parameter line (its own copy of the line).
class kv_line {
 public:
  // kv_line_open: copies the line, empties word and reads the first word
  // into it (leading blanks skipped; the word runs to the next blank). Null
  // for an empty line or one of blanks only.
  static std::unique_ptr<kv_line> open(std::string_view line, safe_string& word);
  // kv_line_next: 1 a pair was read into key and value (both emptied first),
  // 0 end of line, -1 malformed.
  int next(safe_string& key, safe_string& value);
  std::size_t position() const { return pos_; }

 private:
  explicit kv_line(std::string_view line) : text_(line) {}
  std::string text_;
  std::size_t pos_ = 0;
};

inline std::unique_ptr<kv_line> kv_line_open(const char* line, std::size_t length, safe_string& word) {
  return kv_line::open(std::string_view(line, length), word);
}
inline int kv_line_next(kv_line& cursor, safe_string& key, safe_string& value) { return cursor.next(key, value); }

// A parsed request line: the first word and its pairs (23 buckets). A key
// may occur several times; look-ups find the first in line order.
class param_set {
 public:
  static constexpr std::size_t bucket_count = 23;
  param_set() : params_(bucket_count), command_(128, 32) {}

  // True when the whole line was read; false when empty or malformed (pairs
  // read before the fault stay).
  bool parse(std::string_view line);
  const char* get(std::string_view key) const;
  const safe_string* find(std::string_view key) const;  // for binary values
  long get_int(std::string_view key) const;             // atoi, 0 when absent
  const char* command() const { return command_.text(); }
  const kv_table& params() const { return params_; }

 private:
  kv_table params_;
  safe_string command_;
};

}  // namespace nv
