// Language tables ("%s_%s.lng") and help/glossary tables ("%s_%s.hlp").
//
// .lng: u16 count, then count records of (u16 key length, key, u16 text
// length, text); lengths big-endian, no terminators.
// .hlp: u16 count, then records of three length-prefixed fields: topic (up
// to 158 bytes), a second text (up to 254; read and not kept) and the
// topic's text (up to 8190). A text beginning with "@" is an alias for the
// topic named after it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "server/core/pairs.h"

namespace nv {

class loc_table {
 public:
  static constexpr std::size_t bucket_count = 300;
  loc_table() : pairs_(bucket_count) {}

  // Adds the records of "<name>_<language>.lng" (the table is not emptied,
  // so several files can go into one table). False when the file cannot be
  // opened ("loc_load: " and the reason go to standard error).
  bool load(std::string_view name, std::string_view language);
  bool load_file(const std::string& path);
  // Adds one record; an existing key keeps its first text.
  void add(std::string_view key, std::string_view text) { pairs_.insert(kvc(key, text)); }

  // loc_text: the text, or the key itself when absent.
  const char* text(const char* key) const;
  bool contains(std::string_view key) const { return pairs_.contains(key); }
  std::size_t count() const { return pairs_.count(); }

 private:
  kvc_table pairs_;
};

inline const char* loc_text(const loc_table* table, const char* key) { return table ? table->text(key) : key; }
// A value the code puts into a text's placeholder.
struct loc_arg {
  enum class kind { integer, real, text };
  kind type;
  long long integer = 0;
  double real = 0;
  std::string text;
  template <class T>
  requires std::is_integral_v<T> loc_arg(T v) : type(kind::integer), integer(static_cast<long long>(v)) {}
  loc_arg(double v) : type(kind::real), real(v) {}
  loc_arg(const char* v) : type(kind::text), text(v ? v : "") {}
  loc_arg(std::string_view v) : type(kind::text), text(v) {}
  loc_arg(const std::string& v) : type(kind::text), text(v) {}
};

// The text with its placeholders filled from the arguments in order. The
// text is never a printf format: a placeholder ("%s", "%i", "%.3i",
// "%-8s", "%5.2f", "%x", "%c"; "%%" is a percent sign) is recognised by a
// fixed grammar and takes the next argument, converted to what it asks for;
// anything else, and a placeholder without an argument left, stays as it
// stands. A language file cannot make the server read what was not given.
std::string loc_fill(std::string_view text, const std::vector<loc_arg>& args);
// The text found for key (or the key itself) filled with the arguments.
template <class... A>
std::string loc_format(const loc_table* table, const char* key, const A&... args) {
  return loc_fill(loc_text(table, key), std::vector<loc_arg>{loc_arg(args)...});
}
// The same into buffer (cut to its size, NUL-terminated).
template <class... A>
char* loc_format_to(const loc_table* table, const char* key, char* buffer, std::size_t size, const A&... args) {
  if (!buffer || size == 0) return buffer;
  std::string text = loc_format(table, key, args...);
  std::size_t n = std::min(text.size(), size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return buffer;
}

// Text keys "%s_%i", "%s_0x%.2x", "%s_0x%.4x", "%s_0x%.8x".
std::string text_key_int(std::string_view prefix, long n);
std::string text_key_hex2(std::string_view prefix, unsigned long n);
std::string text_key_hex4(std::string_view prefix, unsigned long n);
std::string text_key_hex8(std::string_view prefix, unsigned long n);

class glos_table {
 public:
  static constexpr std::size_t bucket_count = 300;
  glos_table() : pairs_(bucket_count) {}

  // Empties the table, then reads "<name>_<language>.hlp". A field longer
  // than its limit or a failed read ends the loading; records read so far
  // stay. False when the file cannot be opened.
  bool load(std::string_view name, std::string_view language);
  bool load_file(const std::string& path);
  void add(std::string_view topic, std::string_view text) { pairs_.insert(kvc(topic, text)); }

  // Topics are found case-insensitively. The text or null.
  const char* find(std::string_view topic) const;
  // The text after following aliases (at most 10 look-ups; a longer chain
  // gives null); resolved receives the topic that held it.
  const char* resolve(std::string_view topic, std::string* resolved = nullptr) const;
  // The topics whose texts are not aliases, sorted case-insensitively.
  std::vector<std::string> topic_list() const;
  std::size_t count() const { return pairs_.count(); }
  // The name of the topic that the help file gives that id (the page or
  // subject it belongs to), or null.
  const char* topic_of_id(std::string_view id) const;

 private:
  kvci_table pairs_;
  std::unordered_map<std::string, std::string> ids_;
};

}  // namespace nv
