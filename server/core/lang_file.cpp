/*
 * Loads translated texts and help topics from length-prefixed binary files and fills texts with
 * values. Both loaders read through read_u16 and read_field and stop at the first record that does
 * not read, keeping those before it. A translated text goes through loc_fill, where
 * read_placeholder checks what follows a percent sign and fill_one prints the next argument. Help
 * texts are found by topic, directly or through aliases, and an id leads to its topic.
 */
#include "server/core/lang_file.h"

#include <algorithm>
#include <cctype>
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

// A length over the limit fails before its bytes are consumed, which leaves the stream inside the
// record, so a caller must stop reading after false. A zero length succeeds and empties out, which
// matters because the loaders reuse their strings.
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
  // A file too short for the count adds nothing and is no error; likewise a record cut off below
  // ends the loop and still gives true.
  if (!read_u16(in, count)) return true;
  std::string key, text;
  // Lengths are 16-bit; keys and texts are kept whole whatever their length.
  for (std::size_t i = 0; i < count; ++i) {
    if (!read_field(in, key, 0xFFFF) || !read_field(in, text, 0xFFFF)) break;
    add(key, text);
  }
  return true;
}

// The result points into the table or is the caller's own key, so it must not outlive either.
const char* loc_table::text(const char* key) const {
  if (!key) return "";
  const kvc* p = pairs_.find(std::string_view(key));
  return p && p->text ? p->text->c_str() : key;
}

namespace {

// One placeholder of a text: flags, width and precision as written (each
// bounded), and the conversion letter.
struct placeholder {
  std::string flags;
  std::string width;
  std::string precision;  // with its '.', or empty
  char conversion = 0;
  std::size_t length = 0;  // characters from the '%' to the letter
};

bool read_placeholder(std::string_view text, std::size_t at, placeholder& p) {
  std::size_t i = at + 1;
  // Takes one digit too many on purpose, so that the size check fails: width 1234 reaches size 4,
  // over the limit of 3. For the precision, keep is 1 to make room for the '.', so .123 passes and
  // .1234 does not.
  auto digits = [&](std::string& out, std::size_t keep) {
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && out.size() <= keep + 3)
      out += text[i++];
    return out.size() <= keep + 3;  // at most three digits
  };
  while (i < text.size() && std::strchr("-+ #0", text[i]) && p.flags.size() < 5) p.flags += text[i++];
  if (!digits(p.width, 0)) return false;
  if (i < text.size() && text[i] == '.') {
    p.precision = ".";
    ++i;
    if (!digits(p.precision, 1)) return false;
  }
  while (i < text.size() && std::strchr("hlLqjzt", text[i])) ++i;  // the code decides the width of a value
  if (i >= text.size() || !std::strchr("diouxXcsfFeEgG", text[i])) return false;
  p.conversion = text[i];
  p.length = i - at + 1;
  return true;
}

// The value for a placeholder: the format is built here from the checked
// parts, and the value's type is the one its conversion reads.
std::string fill_one(const placeholder& p, const loc_arg& arg) {
  char c = p.conversion;
  // Done without snprintf, so a text's length is not bound by the buffer. Precision cuts first,
  // then width pads, both in bytes: "%-8.3s" with "abcdef" gives "abc" and five spaces.
  if (c == 's') {
    std::string value = arg.type == loc_arg::kind::text      ? arg.text
                        : arg.type == loc_arg::kind::integer ? std::to_string(arg.integer)
                                                             : std::to_string(arg.real);
    if (p.precision.size() > 1) value = value.substr(0, static_cast<std::size_t>(std::stoi(p.precision.substr(1))));
    std::size_t width = p.width.empty() ? 0 : static_cast<std::size_t>(std::stoi(p.width));
    if (value.size() < width) {
      std::string pad(width - value.size(), ' ');
      value = p.flags.find('-') != std::string::npos ? value + pad : pad + value;
    }
    return value;
  }
  if (arg.type == loc_arg::kind::text) return arg.text;  // a text where a number was asked: as it is
  // Width and precision have at most three digits: the value fits.
  char buffer[2600];
  std::string spec = "%" + p.flags + p.width + p.precision;
  if (std::strchr("fFeEgG", c)) {
    double v = arg.type == loc_arg::kind::real ? arg.real : static_cast<double>(arg.integer);
    std::snprintf(buffer, sizeof buffer, (spec + c).c_str(), v);
  } else if (c == 'c') {
    int v = arg.type == loc_arg::kind::integer ? static_cast<int>(arg.integer) : static_cast<int>(arg.real);
    std::snprintf(buffer, sizeof buffer, (spec + c).c_str(), v);
  } else {
    // Integers are passed as long long, so "ll" stands in for the length letters read_placeholder
    // skipped: "%hi" and "%li" print alike.
    long long v = arg.type == loc_arg::kind::integer ? arg.integer : static_cast<long long>(arg.real);
    std::snprintf(buffer, sizeof buffer, (spec + "ll" + c).c_str(), v);
  }
  return buffer;
}

}  // namespace

std::string loc_fill(std::string_view text, const std::vector<loc_arg>& args) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    placeholder p;
    // On failure only the '%' is written and the scan goes on after it, so "%d" with no argument
    // left comes out unchanged and next does not move.
    if (!read_placeholder(text, i, p) || next >= args.size()) {
      out += '%';
      continue;
    }
    out += fill_one(p, args[next++]);
    // The loop's ++i makes the last step: "%-8s" has length 4, so i moves by 3 here and then by 1.
    i += p.length - 1;
  }
  return out;
}

namespace {
// f must read a string and then an unsigned long long. With the prefix cut to 40 characters, the
// longest key is 40 + 3 + 16 = 59 characters and fits buf. The precision in the formats is a
// minimum: text_key_hex2 turns 5 into 0x05 but 500 into 0x1f4.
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
  // Emptied before the file is opened, so a failed open leaves no topics behind.
  pairs_.clear();
  ids_.clear();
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
    // An alias record names the same id: the topic's own name is kept.
    if (!second.empty() && (text.empty() || text[0] != '@')) ids_.emplace(second, topic);
  }
  return true;
}

// Ids come from the second field of the records and, unlike topics, must match in case. When two
// records share an id, the first one holds.
const char* glos_table::topic_of_id(std::string_view id) const {
  auto it = ids_.find(std::string(id));
  return it == ids_.end() ? nullptr : it->second.c_str();
}

// An alias is not followed here: its text comes back with the leading '@'.
const char* glos_table::find(std::string_view topic) const {
  const kvc* p = pairs_.find(topic);
  return p && p->text ? p->text->c_str() : nullptr;
}

// On an alias, the next round looks up the name after its '@'. The bound ends circles, such as
// "@b" under a and "@a" under b; nine aliases before the real text still resolve. resolved is
// written only on success, with the name as the table holds it.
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
  std::stable_sort(out.begin(), out.end(),
                   [](const std::string& a, const std::string& b) { return nocase_compare(a, b) < 0; });
  return out;
}

}  // namespace nv
