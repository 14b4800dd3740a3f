/*
 * Writes and reads lines of pairs, in quoted text form or counted binary form. The writers append
 * to either buffer type through small overloads, and integers take the quoted path. On the reading
 * side, kv_line::open copies the line and takes the first word, then each call of next moves one
 * position forward through the copy. param_set::parse drives that cursor to the end and keeps the
 * pairs in a table, where the getters look them up.
 */
#include "server/core/param_line.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace nv {

namespace {

// Appends through one interface for safe_string and std::string.
inline void put(safe_string& b, std::string_view s) { b.append(s); }
inline void put(std::string& b, std::string_view s) { b.append(s); }
inline void put(safe_string& b, char c) { b.append_char(c); }
inline void put(std::string& b, char c) { b.push_back(c); }

// Copies the value in runs between escaped characters, so a"b is written as a\"b. The key goes out
// unescaped, and the closing blank separates the next pair.
template <class Buf>
void quoted(Buf& b, std::string_view key, std::string_view value) {
  put(b, key);
  put(b, std::string_view("=\"", 2));
  std::size_t start = 0;
  for (std::size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (c == '"' || c == '\\') {
      put(b, value.substr(start, i - start));
      put(b, '\\');
      put(b, c);
      start = i + 1;
    }
  }
  put(b, value.substr(start));
  put(b, std::string_view("\" ", 2));
}

template <class Buf>
void binary(Buf& b, std::string_view key, const void* bytes, std::size_t count) {
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  char num[32];
  // The count is of raw bytes, not of what is written: bytes 41 00 under key k become k|2|A, then
  // 03 04, then the closing bar.
  int n = std::snprintf(num, sizeof num, "|%zu|", count);
  put(b, key);
  put(b, std::string_view(num, static_cast<std::size_t>(n)));
  std::size_t start = 0;
  auto flush = [&](std::size_t i) {
    if (i > start) put(b, std::string_view(reinterpret_cast<const char*>(p) + start, i - start));
  };
  for (std::size_t i = 0; i < count; ++i) {
    char esc = 0;
    switch (p[i]) {
      case 0x00: esc = 0x04; break;
      case 0x03: esc = 0x03; break;
      case 0x0A: esc = 0x01; break;
      case 0x0D: esc = 0x02; break;
      // This continues the loop, not the switch: an ordinary byte just stays in the pending run.
      default: continue;
    }
    flush(i);
    put(b, '\x03');
    put(b, esc);
    start = i + 1;
  }
  flush(count);
  put(b, std::string_view("| ", 2));
}

template <class Buf>
void integer(Buf& b, std::string_view key, long long value) {
  char num[32];
  int n = std::snprintf(num, sizeof num, "%lld", value);
  quoted(b, key, std::string_view(num, static_cast<std::size_t>(n)));
}

}  // namespace

void write_kv(safe_string& b, std::string_view k, std::string_view v) { quoted(b, k, v); }
void write_kv(std::string& b, std::string_view k, std::string_view v) { quoted(b, k, v); }
void write_kv_int(safe_string& b, std::string_view k, long long v) { integer(b, k, v); }
void write_kv_int(std::string& b, std::string_view k, long long v) { integer(b, k, v); }
void write_kv_binary(safe_string& b, std::string_view k, const void* p, std::size_t n) { binary(b, k, p, n); }
void write_kv_binary(std::string& b, std::string_view k, const void* p, std::size_t n) { binary(b, k, p, n); }

std::unique_ptr<kv_line> kv_line::open(std::string_view line, safe_string& word) {
  word.clear();
  // The line ends at its length or at a NUL byte, whichever comes first.
  if (auto nul = line.find('\0'); nul != std::string_view::npos) line = line.substr(0, nul);
  std::size_t pos = 0;
  while (pos < line.size() && line[pos] == ' ') ++pos;
  if (pos == line.size()) return nullptr;
  std::size_t end = line.find(' ', pos);
  if (end == std::string_view::npos) end = line.size();
  word.append(line.substr(pos, end - pos));
  // The cursor copies the line as cut at the NUL, so end is a valid position in its copy too.
  std::unique_ptr<kv_line> c(new kv_line(line));
  c->pos_ = end;
  return c;
}

// Every failure leaves pos_ at the end of the text, so a call after -1 returns 0 like a normal
// end; callers must stop at the first -1.
int kv_line::next(safe_string& key, safe_string& value) {
  key.clear();
  value.clear();
  const char* t = text_.data();
  const std::size_t n = text_.size();
  std::size_t p = pos_;
  while (p < n && t[p] == ' ') ++p;
  if (p >= n) {
    pos_ = p;
    return 0;
  }
  // Key: everything but blanks up to "=" or "|".
  std::size_t run = p;
  for (;; ++p) {
    if (p >= n) {
      pos_ = p;
      return -1;
    }
    char c = t[p];
    // A blank ends a run but not the key, so blanks drop out: a b="1" gives the key ab.
    if (c == '=' || c == '|' || c == ' ') {
      if (p > run) key.append(std::string_view(t + run, p - run));
      if (c != ' ') break;
      run = p + 1;
    }
  }
  if (t[p] == '=') {
    const void* q = std::memchr(t + p + 1, '"', n - p - 1);
    if (!q) {
      pos_ = n;
      return -1;
    }
    p = static_cast<std::size_t>(static_cast<const char*>(q) - t) + 1;
    run = p;
    while (p < n) {
      char c = t[p];
      if (c == '"') {
        if (p > run) value.append(std::string_view(t + run, p - run));
        pos_ = p + 1;
        return 1;
      }
      // Other backslashes are plain text: \n in a value stays two characters.
      if (c == '\\' && p + 1 < n && (t[p + 1] == '"' || t[p + 1] == '\\')) {
        if (p > run) value.append(std::string_view(t + run, p - run));
        value.append_char(t[p + 1]);
        p += 2;
        run = p;
        continue;
      }
      ++p;
    }
    pos_ = n;
    return -1;
  }
  // Binary: |count|bytes|
  ++p;
  std::size_t digits = 0;
  unsigned long long count = 0;
  while (true) {
    // At most 15 characters may stand before the bar, which keeps count far below overflow; an
    // empty count is 0.
    if (p >= n || digits > 15) {
      pos_ = n;
      return -1;
    }
    if (t[p] == '|') break;
    if (t[p] >= '0' && t[p] <= '9') count = count * 10 + static_cast<unsigned>(t[p] - '0');
    ++digits;
    ++p;
  }
  if (digits > 15) {
    pos_ = n;
    return -1;
  }
  ++p;
  // An escape pair counts as one byte, and the end check in the loop stops a count larger than the
  // text.
  for (unsigned long long i = 0; i < count; ++i) {
    if (p >= n) {
      pos_ = n;
      return -1;
    }
    unsigned char b = static_cast<unsigned char>(t[p++]);
    if (b != 0x03) {
      value.append_char(static_cast<char>(b));
      continue;
    }
    if (p >= n) {
      pos_ = n;
      return -1;
    }
    switch (t[p++]) {
      case 0x01: value.append_char('\n'); break;
      case 0x02: value.append_char('\r'); break;
      case 0x03: value.append_char('\x03'); break;
      case 0x04: value.append_char('\0'); break;
      default: break;  // an unknown escape still counts as one byte
    }
  }
  // The closing bar must follow exactly count bytes, which catches a wrong count.
  if (p >= n || t[p] != '|') {
    pos_ = n;
    return -1;
  }
  pos_ = p + 1;
  return 1;
}

bool param_set::parse(std::string_view line) {
  params_.clear();
  auto cursor = kv_line::open(line, command_);
  if (!cursor) return false;
  safe_string key(128, 32), value(128, 32);
  for (;;) {
    int r = cursor->next(key, value);
    if (r == 0) return true;
    if (r < 0) return false;
    if (!params_.insert(kv(key.view(), value.view()))) return false;
  }
}

// The pointer leads into the stored pair, so it is good only until the next parse clears the
// table.
const char* param_set::get(std::string_view key) const {
  const kv* p = params_.find(key);
  return p ? p->value.text() : nullptr;
}

// Gives the buffer itself, so a reader can use its length where a NUL byte would end the text from
// get early.
const safe_string* param_set::find(std::string_view key) const {
  const kv* p = params_.find(key);
  return p ? &p->value : nullptr;
}

long param_set::get_int(std::string_view key) const {
  const char* t = get(key);
  return t ? std::atol(t) : 0;
}

}  // namespace nv
