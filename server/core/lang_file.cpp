#include "server/core/lang_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

namespace nv {

namespace {

std::string file_name(std::string_view name, std::string_view language, const char* ext) {
  std::string s = std::string(name) + "_" + std::string(language) + ext;
  if (s.size() > 255) s.resize(255);
  return s;
}

bool read_u16(std::istream& in, std::size_t& v) {
  unsigned char b[2];
  if (!in.read(reinterpret_cast<char*>(b), 2)) return false;
  v = static_cast<std::size_t>(b[0] << 8 | b[1]);
  return true;
}

bool read_field(std::istream& in, std::string& out, std::size_t limit) {
  std::size_t n;
  if (!read_u16(in, n) || n > limit) return false;
  out.resize(n);
  return n == 0 || static_cast<bool>(in.read(out.data(), static_cast<std::streamsize>(n)));
}

}  // namespace

bool loc_table::load(std::string_view name, std::string_view language) {
  return load_file(file_name(name, language, ".lng"));
}

bool loc_table::load_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "loc_load: " << path << ": " << std::strerror(errno) << "\n";
    return false;
  }
  std::size_t count;
  if (!read_u16(in, count)) return true;
  std::string key, text;
  // Lengths are 16-bit; keys and texts are kept whole whatever their length.
  for (std::size_t i = 0; i < count; ++i) {
    if (!read_field(in, key, 0xFFFF) || !read_field(in, text, 0xFFFF)) break;
    add(key, text);
  }
  return true;
}

const char* loc_table::text(const char* key) const {
  if (!key) return "";
  const kvc* p = pairs_.find(std::string_view(key));
  return p && p->text ? p->text->c_str() : key;
}

std::string loc_vformat(const loc_table* table, const char* key, std::va_list args) {
  const char* fmt = loc_text(table, key);
  std::va_list copy;
  va_copy(copy, args);
  int n = std::vsnprintf(nullptr, 0, fmt, copy);
  va_end(copy);
  if (n < 0) return fmt;
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), fmt, args);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string loc_format(const loc_table* table, const char* key, ...) {
  std::va_list ap;
  va_start(ap, key);
  std::string s = loc_vformat(table, key, ap);
  va_end(ap);
  return s;
}

char* loc_format_to(const loc_table* table, const char* key, char* buffer, std::size_t size, ...) {
  if (!buffer || size == 0) return buffer;
  std::va_list ap;
  va_start(ap, size);
  std::vsnprintf(buffer, size, loc_text(table, key), ap);
  va_end(ap);
  return buffer;
}

namespace {
std::string key_fmt(const char* f, std::string_view prefix, unsigned long long n) {
  char buf[96];
  std::string p(prefix.substr(0, 40));
  std::snprintf(buf, sizeof buf, f, p.c_str(), n);
  return buf;
}
}  // namespace

std::string text_key_int(std::string_view prefix, long n) {
  char buf[96];
  std::string p(prefix.substr(0, 40));
  std::snprintf(buf, sizeof buf, "%s_%li", p.c_str(), n);
  return buf;
}
std::string text_key_hex2(std::string_view prefix, unsigned long n) { return key_fmt("%s_0x%.2llx", prefix, n); }
std::string text_key_hex4(std::string_view prefix, unsigned long n) { return key_fmt("%s_0x%.4llx", prefix, n); }
std::string text_key_hex8(std::string_view prefix, unsigned long n) { return key_fmt("%s_0x%.8llx", prefix, n); }

bool glos_table::load(std::string_view name, std::string_view language) {
  return load_file(file_name(name, language, ".hlp"));
}

bool glos_table::load_file(const std::string& path) {
  pairs_.clear();
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "glos_load: " << path << ": " << std::strerror(errno) << "\n";
    return false;
  }
  std::size_t count;
  if (!read_u16(in, count)) return true;
  std::string topic, second, text;
  for (std::size_t i = 0; i < count; ++i) {
    if (!read_field(in, topic, 158) || !read_field(in, second, 254) || !read_field(in, text, 8190)) break;
    add(topic, text);
  }
  return true;
}

const char* glos_table::find(std::string_view topic) const {
  const kvc* p = pairs_.find(topic);
  return p && p->text ? p->text->c_str() : nullptr;
}

const char* glos_table::resolve(std::string_view topic, std::string* resolved) const {
  std::string name(topic);
  for (int lookups = 0; lookups < 10; ++lookups) {
    const kvc* p = pairs_.find(std::string_view(name));
    if (!p || !p->text) return nullptr;
    if (p->text->empty() || (*p->text)[0] != '@') {
      if (resolved) *resolved = p->name;
      return p->text->c_str();
    }
    name = p->text->substr(1);
  }
  return nullptr;
}

std::vector<std::string> glos_table::topic_list() const {
  std::vector<std::string> out;
  for (const kvc& p : pairs_)
    if (!p.text || p.text->empty() || (*p.text)[0] != '@') out.push_back(p.name);
  std::stable_sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) { return nocase_compare(a, b) < 0; });
  return out;
}

}  // namespace nv
