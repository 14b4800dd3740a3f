/*
 * Keeps name/value texts in a hash table and moves them to and from a text file. Changes go
 * through set and remove, which maintain the dirty flag; load and copy_from clear the list and
 * then store through set. save encodes each value to fit on one quoted line, writes a temporary
 * file, renames it over the old one and only then clears dirty. The file path must be set before
 * load or save.
 */
#include "server/core/prop_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace nv {

namespace {

bool special(char c) { return c == '"' || c == '\n' || c == '\r' || c == '\0'; }

// The byte a %XY code stands for, or -1 when XY is not one of our codes.
int code_value(char x, char y) {
  // Lower-case hex digits are accepted too, so %0a reads as a line feed.
  auto up = [](char c) { return (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c; };
  x = up(x);
  y = up(y);
  if (x == '2' && y == '2') return '"';
  if (x == '2' && y == '5') return '%';
  if (x == '0' && y == 'A') return '\n';
  if (x == '0' && y == 'D') return '\r';
  if (x == '0' && y == '0') return '\0';
  return -1;
}

// Names are written unencoded, so a character that load would take as the end of the name or line,
// or a leading comment sign, rules the name out.
bool storable_name(std::string_view name) {
  if (!name.empty() && name[0] == '#') return false;
  for (char c : name)
    if (c == '=' || c == '\n' || c == '\r' || c == '\0') return false;
  return !name.empty();
}

}  // namespace

std::string prop_value_encode(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    switch (c) {
      case '"': out += "%22"; continue;
      case '\n': out += "%0A"; continue;
      case '\r': out += "%0D"; continue;
      case '\0': out += "%00"; continue;
      default: break;
    }
    // A percent sign is escaped only where the reader would take it for a code.
    if (c == '%' && i + 2 < v.size() && !special(v[i + 1]) && !special(v[i + 2]) &&
        code_value(v[i + 1], v[i + 2]) >= 0) {
      // The value %22 is stored as %2522 and decodes to %22 again, while 50% needs no escape.
      out += "%25";
      continue;
    }
    out += c;
  }
  return out;
}

std::string prop_value_decode(std::string_view s) {
  if (s.find('%') == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int v = code_value(s[i + 1], s[i + 2]);
      if (v >= 0) {
        out += static_cast<char>(v);
        // Skipping the whole code keeps decoded text from being scanned again.
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

bool prop_list::set(std::string_view name, std::string_view text) {
  kv* old = pairs_.find(name);
  if (track_) {
    last_change_ = false;
    if (old && old->value.view() == text) return true;
    dirty_ = true;
    last_change_ = true;
  }
  return alloc_guard([&] {
    if (old) {
      // If the buffer does not take the text, a new one with the same grow step as in kv replaces
      // it.
      if (!old->value.set(text)) old->value = safe_string(text, 32);
      return true;
    }
    return pairs_.insert(kv(name, text));
  });
}

bool prop_list::set_int(std::string_view name, long long value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld", value);
  return set(name, std::string_view(buf));
}

const safe_string* prop_list::lookup(std::string_view name) {
  const kv* p = pairs_.find(name);
  found_ = p != nullptr;
  return p ? &p->value : nullptr;
}

const char* prop_list::get(std::string_view name) const {
  const kv* p = pairs_.find(name);
  return p ? p->value.text() : nullptr;
}

const char* prop_list::get_or_empty(std::string_view name) const {
  const char* t = get(name);
  return t ? t : "";
}

long prop_list::get_int(std::string_view name) const {
  const char* t = get(name);
  return t ? std::atol(t) : 0;
}

// Updates the flags whether tracking is on or off, unlike set.
bool prop_list::remove(std::string_view name) {
  last_change_ = pairs_.remove(name);
  if (last_change_) dirty_ = true;
  return last_change_;
}

void prop_list::clear() {
  pairs_.clear();
  dirty_ = false;
}

bool prop_list::copy_from(const prop_list& source) {
  if (&source == this) return true;
  clear();
  bool ok = true;
  // set stands left of && so that it still runs for the remaining pairs after a failure.
  for (const kv& p : source) ok = set(p.name, p.value.view()) && ok;
  return ok;
}

// With tracking on, the pairs read count as changes and leave the list dirty. A name that occurs
// twice keeps its last value.
bool prop_list::load() {
  clear();
  std::ifstream in(file_, std::ios::binary);
  if (!in) {
    error_ = file_ + ": " + std::strerror(errno);
    return false;
  }
  std::string line;
  while (std::getline(in, line)) {
    std::string_view l(line);
    if (auto cr = l.find('\r'); cr != std::string_view::npos) l = l.substr(0, cr);
    if (l.empty() || l[0] == '#') continue;
    auto eq = l.find('=');
    if (eq == std::string_view::npos) continue;
    auto q1 = l.find('"', eq + 1);
    if (q1 == std::string_view::npos) continue;
    auto q2 = l.find('"', q1 + 1);
    if (q2 == std::string_view::npos) continue;
    set(l.substr(0, eq), prop_value_decode(l.substr(q1 + 1, q2 - q1 - 1)));
  }
  return true;
}

bool prop_list::save() {
  error_.clear();
  std::string body;
  for (const kv& p : pairs_) {
    // Checked before any file is created, so a refused name leaves the disk as it was.
    if (!storable_name(p.name)) {
      error_ = "prop_list_save: name cannot be stored: \"" + prop_value_encode(p.name) + "\"";
      return false;
    }
    body += p.name;
    body += "=\"";
    body += prop_value_encode(p.value.view());
    body += "\"\n";
  }
  // The temporary file lies beside the target, so the rename stays within one file system and
  // replaces the old file in one step.
  std::string tmp = file_ + ".XXXXXX";
  // mkstemp fills in the X's in tmp and creates the file for its owner only, hence the fchmod.
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) {
    error_ = file_ + ": " + std::strerror(errno);
    return false;
  }
  ::fchmod(fd, 0644);
  const char* p = body.data();
  std::size_t left = body.size();
  bool ok = true;
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename, or a crash could leave the real name on an
  // incomplete file.
  if (ok && ::fsync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(tmp.c_str(), file_.c_str()) != 0) ok = false;
  if (!ok) {
    error_ = file_ + ": " + std::strerror(errno);
    ::unlink(tmp.c_str());
    return false;
  }
  dirty_ = false;
  return true;
}

}  // namespace nv
