/*
 * Compares and hashes texts, by raw bytes or in lower case, and builds the text form of pairs. The
 * case-insensitive comparison and both hashes fold letters through one helper, so names that
 * compare equal also hash equal, as a table needs. The text forms hold the value raw, without
 * escapes.
 */
#include "server/core/pairs.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace nv {

int bytes_compare(std::string_view a, std::string_view b) {
  std::size_t n = std::min(a.size(), b.size());
  // An empty view may hold a null pointer, which memcmp must not get even for length 0.
  int r = n ? std::memcmp(a.data(), b.data(), n) : 0;
  if (r) return r < 0 ? -1 : 1;
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

static unsigned char lower(char c) { return static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c))); }

int nocase_compare(std::string_view a, std::string_view b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = lower(a[i]), y = lower(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

std::uint32_t string_hash_nocase(std::string_view text) {
  std::uint32_t h = 0;
  std::size_t n = std::min<std::size_t>(text.size(), 255);
  // The shift wraps every 32 characters, as shifting by 32 is undefined; "Ab" gives 97 + (98 << 1)
  // = 293.
  for (std::size_t i = 0; i < n; ++i) h += static_cast<std::uint32_t>(lower(text[i])) << (i & 31);
  return h;
}

std::size_t index_hash_nocase(std::string_view text) {
  std::uint64_t h = 14695981039346656037ull;  // FNV-1a
  for (char c : text) {
    h ^= lower(c);
    h *= 1099511628211ull;
  }
  return static_cast<std::size_t>(h);
}

std::string kv::to_text() const {
  std::string s;
  s.reserve(name.size() + value.length() + 3);
  s += name;
  s += "=\"";
  s += value.view();
  s += '"';
  return s;
}

std::string kvc::to_text() const {
  std::string s = name;
  s += "=\"";
  if (text) s += *text;
  s += '"';
  return s;
}

}  // namespace nv
