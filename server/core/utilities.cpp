/*
 * Supplies helpers for random digits, reversible password scrambling, hex and number text, dates,
 * pattern matching, temporary files, charset conversion, tokens and a ring buffer. Dates travel as
 * the number yyyymmdd and times as hhmmsscc: parse_date_text and parse_time_text build these, and
 * format_date_time and format_iso_date_time take them apart. State between calls exists only in
 * the counter of open_temp_file and in the members of tokenizer and ring. Failures mostly show in
 * the return value, such as 0, -1, false or null, but os_random throws when the kernel refuses
 * random bytes.
 */
#include "server/core/utilities.h"

#include "server/core/charset.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace nv {

// --- identifiers and secrets ---

namespace {

// Fills the buffer completely or throws. getrandom may deliver fewer bytes than asked, so the loop
// moves on by what it got, and a call interrupted by a signal is repeated.
void os_random(void* buffer, std::size_t n) {
  auto* p = static_cast<unsigned char*>(buffer);
  while (n > 0) {
    ssize_t got = ::getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("getrandom failed");
    }
    p += got;
    n -= static_cast<std::size_t>(got);
  }
}

}  // namespace

// Writes n digits and a terminating zero, so the buffer must hold n + 1 bytes. Random bytes are
// drawn 64 at a time until enough have been accepted.
void random_digits(char* buffer, std::size_t n) {
  std::size_t filled = 0;
  unsigned char pool[64];
  while (filled < n) {
    os_random(pool, sizeof pool);
    for (unsigned char b : pool) {
      // 250 is the largest multiple of 10 that a byte can reach. Bytes 250 to 255 would give the
      // digits 0 to 5 one extra chance each.
      if (b >= 250) continue;  // keeps the digits uniform
      buffer[filled++] = static_cast<char>('0' + b % 10);
      if (filled == n) break;
    }
  }
  buffer[n] = 0;
}

std::string random_digits(std::size_t n) {
  // One byte more than asked for makes room for the terminating zero, which resize then cuts off.
  std::string s(n + 1, '\0');
  random_digits(s.data(), n);
  s.resize(n);
  return s;
}

namespace {
constexpr char scramble_alphabet[] = "BCDFGHJKLMNPQRST";
constexpr unsigned char scramble_key[10] = {0x5A, 0x13, 0xC7, 0x2E, 0x91, 0x6B, 0xF0, 0x38, 0xA4, 0x7D};

int symbol_index(char c) {
  for (int i = 0; i < 16; ++i)
    if (scramble_alphabet[i] == c) return i;
  // A character outside the alphabet counts as symbol 0, so unscrambling damaged text yields wrong
  // characters but never fails.
  return 0;
}

using scramble_key_t = std::array<unsigned char, 10>;

// Takes a key of exactly 20 hex digits in either case. With another length or a wrong digit the
// built-in key is used whole, never a mixture of the two; the overloads without a key pass "" to
// get it.
scramble_key_t key_of(std::string_view key_hex) {
  scramble_key_t key;
  std::copy(std::begin(scramble_key), std::end(scramble_key), key.begin());
  if (key_hex.size() != 20) return key;
  scramble_key_t parsed{};
  for (std::size_t i = 0; i < 10; ++i) {
    unsigned value = 0;
    for (char c : key_hex.substr(2 * i, 2)) {
      int d = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (d < 0) return key;
      value = value * 16 + static_cast<unsigned>(d);
    }
    parsed[i] = static_cast<unsigned char>(value);
  }
  return parsed;
}

// Each byte is XORed with the key byte of its position and split into two half bytes, each written
// as one letter. The letters are shifted by the position modulo 10, the low half three times as
// far: at position 4 by 4 and 12. Equal characters therefore usually look different at different
// places.
std::string scramble_with(std::string_view text, const scramble_key_t& key) {
  std::string out;
  out.reserve(text.size() * 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned b = static_cast<unsigned char>(text[i]) ^ key[i % 10];
    unsigned shift = static_cast<unsigned>(i % 10);
    out += scramble_alphabet[((b >> 4) + shift) & 15];
    out += scramble_alphabet[((b & 15) + 3 * shift) & 15];
  }
  return out;
}

// Undoes scramble_with step by step, so both must change together. An odd symbol at the end is
// ignored.
std::string unscramble_with(std::string_view s, const scramble_key_t& key) {
  std::string out;
  out.reserve(s.size() / 2);
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
    std::size_t pos = i / 2;
    unsigned shift = static_cast<unsigned>(pos % 10);
    unsigned hi = (static_cast<unsigned>(symbol_index(s[i])) + 16 - shift) & 15;
    // 3 * shift reaches 27, so 48, a multiple of 16, is added to keep the unsigned difference from
    // going below zero without changing the result modulo 16.
    unsigned lo = (static_cast<unsigned>(symbol_index(s[i + 1])) + 48 - 3 * shift) & 15;
    out += static_cast<char>(((hi << 4) | lo) ^ key[pos % 10]);
  }
  return out;
}
}  // namespace

std::string password_scramble(std::string_view text) { return scramble_with(text, key_of("")); }
std::string password_unscramble(std::string_view s) { return unscramble_with(s, key_of("")); }
std::string password_scramble(std::string_view text, std::string_view key_hex) {
  return scramble_with(text, key_of(key_hex));
}
std::string password_unscramble(std::string_view s, std::string_view key_hex) {
  return unscramble_with(s, key_of(key_hex));
}
// Gives the built-in key in the form key_of reads: passing it as key_hex has the same effect as
// passing no key.
std::string password_scramble_default_key() { return hex_encode(scramble_key, sizeof scramble_key); }

std::string chars_not_taken(std::string_view text, std::string_view allowed, bool pairs) {
  std::string out;
  std::vector<std::string_view> seen;
  // Each lacking character once, in the order the text has them.
  auto add = [&](std::string_view c) {
    if (std::find(seen.begin(), seen.end(), c) != seen.end()) return;
    seen.push_back(c);
    out += (out.empty() ? "" : " ") + std::string(c);
  };
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = latin9_reference_length(text, i);
    // Without a reference at this place, `pairs` takes a byte from 0x80 up together with the one
    // after it as a single character. The minimum stops a lone last byte from reaching past the
    // text.
    if (!n) n = pairs && static_cast<unsigned char>(text[i]) >= 0x80 ? std::min<std::size_t>(2, text.size() - i) : 1;
    const std::string_view c = text.substr(i, n);
    if (n > 1 ? allowed.find(c) == std::string_view::npos : allowed.find(c[0]) == std::string_view::npos) add(c);
    i += n;
  }
  return out;
}

// --- hex, numbers ---

std::string hex_encode(const void* bytes, std::size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out(2 * n, '0');
  // Null input still gives 2 * n characters, all "0", so the length stays predictable.
  if (!bytes) return out;
  const auto* p = static_cast<const unsigned char*>(bytes);
  for (std::size_t i = 0; i < n; ++i) {
    out[2 * i] = digits[p[i] >> 4];
    out[2 * i + 1] = digits[p[i] & 15];
  }
  return out;
}

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// The result has `size` bytes in each case, with zeros after the last one decoded; only *count
// tells how many came from the text. Blanks may stand between bytes but not inside one: "0a ff"
// gives two bytes, "0 a" none.
std::vector<std::uint8_t> hex_decode(std::string_view text, std::size_t size, std::size_t* count) {
  std::vector<std::uint8_t> out(size, 0);
  std::size_t n = 0, i = 0;
  while (n < size && i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) break;
    int hi = hex_value(text[i]), lo = hex_value(text[i + 1]);
    if (hi < 0 || lo < 0) break;
    out[n++] = static_cast<std::uint8_t>(hi << 4 | lo);
    i += 2;
  }
  if (count) *count = n;
  return out;
}

bool int_to_text(long long value, char* buffer, std::size_t size, int base) {
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  if (!buffer || size == 0) return false;
  // Emptied first, so that each later refusal leaves a valid empty text in the buffer.
  buffer[0] = 0;
  if (base < 2 || base > 35 || size < 2) return false;
  // Base 2 needs the most room: 64 digits and a sign.
  char tmp[72];
  std::size_t n = 0;
  bool neg = value < 0;
  // The sign is changed in unsigned arithmetic because the smallest long long has no positive
  // counterpart, and negating it directly would overflow.
  unsigned long long v = neg ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
  do {
    tmp[n++] = digits[v % static_cast<unsigned>(base)];
    v /= static_cast<unsigned>(base);
  } while (v);
  if (neg) tmp[n++] = '-';
  // The digits stand in tmp in reverse, last one first. They are copied only if they fit together
  // with the terminating zero, so the number is never cut short.
  if (n + 1 > size) return false;
  for (std::size_t i = 0; i < n; ++i) buffer[i] = tmp[n - 1 - i];
  buffer[n] = 0;
  return true;
}

std::string int_to_text(long long value) {
  // The longest decimal value has 20 characters with its sign, so the conversion cannot fail here.
  char buf[32];
  int_to_text(value, buf, sizeof buf, 10);
  return buf;
}

int int_log2(std::uint32_t value, bool zero_ok) {
  // Zero is handled apart because __builtin_clz is undefined for it. Other values give the index
  // of the highest set bit: 10 has 28 leading zeros, so the result is 3.
  if (value == 0) return zero_ok ? 0 : -1;
  return 31 - __builtin_clz(value);
}
int lowest_bit_index(std::uint32_t value) { return value ? __builtin_ctz(value) : -1; }
int bit_count(std::uint32_t value) { return __builtin_popcount(value); }

// --- dates and times ---

int days_in_month(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  // Century years are leap years only when divisible by 400: 2000 has a 29 February, 1900 has not.
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
  return days[month - 1];
}

namespace {

// Reads up to three numbers separated by one kind of separator.
bool read_numbers(std::string_view s, char& sep, long n[3], int len[3]) {
  int k = 0;
  sep = 0;
  n[0] = n[1] = n[2] = 0;
  len[0] = len[1] = len[2] = 0;
  for (char c : s) {
    if (c >= '0' && c <= '9') {
      // Eight digits are enough for yyyymmdd and keep the sum far from overflowing a long.
      if (len[k] >= 8) return false;
      n[k] = n[k] * 10 + (c - '0');
      ++len[k];
    } else if (c == '-' || c == '.' || c == '/' || c == ':') {
      if (sep && c != sep) return false;
      sep = c;
      // Refuses a fourth number and a separator with no digits before it, such as in ".5" or
      // "1..2".
      if (++k > 2 || len[k - 1] == 0) return false;
    } else {
      return false;
    }
  }
  return len[k] > 0;
}

// Returns the date as yyyymmdd, or 0 when the month or day does not exist, which parse_date_text
// passes on as its own failure value.
long valid_date(long y, long m, long d) {
  if (m < 1 || m > 12 || d < 1 || d > days_in_month(static_cast<int>(y), static_cast<int>(m))) return 0;
  return y * 10000 + m * 100 + d;
}

}  // namespace

// The separator decides the order: 2023-12-24, 24.12.2023, 12/24/2023 and 20231224 all give
// 20231224. Text from the first blank or "T" after the leading blanks is ignored, so a date with a
// time is accepted. Null and unreadable text give 0.
long parse_date_text(const char* text) {
  if (!text) return 0;
  std::string_view s(text);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  s = s.substr(0, std::min(s.find_first_of(" T"), std::size_t(31)));
  char sep;
  long n[3];
  int len[3];
  if (!read_numbers(s, sep, n, len)) return 0;
  if (!sep) {  // yyyymmdd
    if (len[0] != 8) return 0;
    return valid_date(n[0] / 10000, n[0] / 100 % 100, n[0] % 100);
  }
  if (len[2] == 0) return 0;
  if (sep == '-' && len[0] == 4) return valid_date(n[0], n[1], n[2]);
  long y = n[2];
  // Years of one or two digits fall between 1970 and 2069: 69 becomes 2069 and 70 becomes 1970.
  if (len[2] <= 2) y += y < 70 ? 2000 : 1900;
  if (sep == '.') return valid_date(y, n[1], n[0]);
  if (sep == '/') return valid_date(y, n[0], n[1]);
  return 0;
}

// Reads the time after the first blank or "T": "2024-01-05 13:45:10.25" gives 13451025. Seconds
// and the part after the point may be missing and count as 0. The result 0 stands both for
// midnight and for a text without a valid time.
long parse_time_text(const char* text) {
  if (!text) return 0;
  const char* p = std::strchr(text, ' ');
  if (!p) p = std::strchr(text, 'T');
  if (!p) return 0;
  ++p;
  long h = 0, m = 0, s = 0, c = 0;
  int fields = std::sscanf(p, "%ld:%ld:%ld.%ld", &h, &m, &s, &c);
  if (fields < 2) return 0;
  if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59 || c < 0 || c > 99) return 0;
  return h * 1000000 + m * 10000 + s * 100 + c;
}

std::string format_date_time(long date, long time) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2i.%.2i.%.4i %.2i:%.2i:%.2i", static_cast<int>(date % 100),
                static_cast<int>(date / 100 % 100), static_cast<int>(date / 10000), static_cast<int>(time / 1000000),
                static_cast<int>(time / 10000 % 100), static_cast<int>(time / 100 % 100));
  return buf;
}

std::string format_iso_date_time(long date, long time) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4i-%.2i-%.2iT%.2i:%.2i:%.2i", static_cast<int>(date / 10000),
                static_cast<int>(date / 100 % 100), static_cast<int>(date % 100), static_cast<int>(time / 1000000),
                static_cast<int>(time / 10000 % 100), static_cast<int>(time / 100 % 100));
  return buf;
}

// A duration, not a time of day: the hours run on past 24, so 90061 seconds give "25:01:01".
std::string format_hms(long seconds) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02i:%02i:%02i", static_cast<int>(seconds / 3600),
                static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
  return buf;
}

// Odd seconds are dropped, not rounded: 3599 gives "00:59".
std::string format_hm(long seconds) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02i:%02i", static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60));
  return buf;
}

// Reads from the right, so that missing leading parts become 0: "1:23:45" gives 1, 23 and 45,
// while "23:45" gives 0, 23 and 45. Separators are optional, since each of the two last groups
// takes at most two digits: "12345" reads like "1:23:45".
void parse_time_of_day(std::string_view text, int& first, int& middle, int& last) {
  std::size_t pos = text.size();
  auto group = [&](int max_digits) {
    while (pos > 0 && !std::isdigit(static_cast<unsigned char>(text[pos - 1]))) --pos;
    int v = 0, scale = 1, n = 0;
    while (pos > 0 && n < max_digits && std::isdigit(static_cast<unsigned char>(text[pos - 1]))) {
      v += (text[pos - 1] - '0') * scale;
      scale *= 10;
      ++n;
      --pos;
    }
    return v;
  };
  last = std::min(group(2), 59);
  middle = std::min(group(2), 59);
  long f = 0;
  for (std::size_t i = 0; i < pos; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) continue;
    f = f * 10 + (text[i] - '0');
    // Capping after each digit bounds the result however many digits the text has.
    if (f > INT_MAX / 10) f = INT_MAX / 10;
  }
  first = static_cast<int>(f < 0 ? 0 : f);
}

void parse_hour_minute(std::string_view text, int& hours, int& minutes) {
  std::string t(text);
  // One or two characters are taken as an hour alone. The added ":00" puts the hour into the
  // middle group, where the call below picks it up: "8" gives 8 hours and 0 minutes.
  if (t.size() <= 2) t += ":00";
  int first;
  parse_time_of_day(t, first, hours, minutes);
}

std::string windows_version_text_for(int platform, long major, long minor) {
  char buf[64];
  if (platform == 2) {
    if (major < 5 || major > 5)
      std::snprintf(buf, sizeof buf, "Windows NT %ld.%ld", major, minor);
    else if (minor == 0)
      std::snprintf(buf, sizeof buf, "Windows 2000 %ld.%ld", major, minor);
    else
      std::snprintf(buf, sizeof buf, "Windows XP %ld.%ld", major, minor);
  } else if (platform == 1) {
    // Joins the version into one number for comparison: 4.10 becomes 410 and 4.90 becomes 490.
    long v = major * 100 + minor;
    std::snprintf(buf, sizeof buf, "%s", v >= 490 ? "Windows ME" : v >= 410 ? "Windows 98" : "Windows 95");
  } else {
    std::snprintf(buf, sizeof buf, "Windows %ld.%ld with win32s", major, minor);
  }
  return buf;
}

std::string windows_version_text(bool flag) {
  if (!flag) return "Windows";
  struct utsname u {};
  if (::uname(&u) != 0) return "Windows";
  std::string s = std::string(u.sysname) + " " + u.release;
  // Callers get at most 30 characters, however long the kernel's release text is.
  return s.substr(0, 30);
}

std::string server_acknowledgement() {
  return std::string(
             "uses the SFL utility package and the SMT agent kernel\n"
             "uses SQLite ") +
         sqlite3_libversion() + "\nPBX link technology of the Norvia developers";
}

void strip_quotes(std::string& t) {
  if (!t.empty() && (t.front() == '"' || t.front() == '\'')) t.erase(0, 1);
  while (!t.empty() && (t.back() == '"' || t.back() == '\'')) t.pop_back();
}

void strip_quotes(char* text) {
  if (!text) return;
  std::string t(text);
  strip_quotes(t);
  // Stripping only shortens the text, so the result and its terminating zero fit into the caller's
  // buffer.
  std::memcpy(text, t.c_str(), t.size() + 1);
}

// Splits at blanks, with double quotes holding an argument together: `"x y" z` gives x y and z. A
// missing closing quote takes the rest of the text. After n arguments the remaining text is
// dropped, and two blanks in a row produce an empty argument.
std::vector<std::string> split_args(std::string_view text, std::size_t n) {
  std::vector<std::string> args;
  std::size_t i = 0;
  while (i < text.size() && args.size() < n) {
    if (text[i] == '"') {
      std::size_t j = text.find('"', i + 1);
      if (j == std::string_view::npos) j = text.size();
      args.emplace_back(text.substr(i + 1, j - i - 1));
      i = j + 1;
      if (i < text.size() && text[i] == ' ') ++i;
      continue;
    }
    std::size_t j = text.find(' ', i);
    if (j == std::string_view::npos) j = text.size();
    args.emplace_back(text.substr(i, j - i));
    i = j + 1;
  }
  return args;
}

// "?" stands for one character and "*" for any run, even an empty one. The whole text must match,
// and letter case counts only from the first star on.
bool wildcard_match(std::string_view t, std::string_view p) {
  std::size_t ti = 0, pi = 0;
  // Before the first star: case-insensitive.
  while (pi < p.size() && p[pi] != '*') {
    if (ti >= t.size()) return false;
    if (p[pi] != '?' &&
        std::tolower(static_cast<unsigned char>(p[pi])) != std::tolower(static_cast<unsigned char>(t[ti])))
      return false;
    ++pi;
    ++ti;
  }
  if (pi == p.size()) return ti == t.size();
  // From the first star on: case-sensitive, with back-tracking to the last star.
  std::size_t star = std::string_view::npos, mark = 0;
  while (ti < t.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ti;
    } else if (pi < p.size() && (p[pi] == '?' || p[pi] == t[ti])) {
      ++pi;
      ++ti;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last star swallows one more character and matching resumes behind it.
      // With "a*bc" and "axbbc" the star first takes "x", fails at the second "b", then takes "xb"
      // and matches. Earlier stars need no second try.
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

int template_match(std::string_view p, std::string_view t,
                   const std::function<void(std::string_view, std::string_view)>& callback) {
  std::size_t i = 0, j = 0;
  int count = 0;
  while (i < p.size() && j < t.size()) {
    if (p[i] == '{') {
      std::size_t close = p.find('}', i + 1);
      if (close == std::string_view::npos) return -2;
      std::string_view name = p.substr(i + 1, close - i - 1);
      std::size_t end = t.size();
      if (close + 1 < p.size()) {
        // A placeholder runs up to the next occurrence of the character that follows its closing
        // brace, or to the end of the text. With "{a}-{b}" and "x-y" the callback gets a = x and b
        // = y.
        end = t.find(p[close + 1], j);
        if (end == std::string_view::npos) end = t.size();
      }
      if (callback) callback(name, t.substr(j, end - j));
      ++count;
      j = end;
      i = close + 1;
    } else if (p[i] == t[j]) {
      ++i;
      ++j;
    } else {
      return -1;
    }
  }
  return count;
}

// Creates a new file for binary writing and reports its path. The caller closes the stream and
// removes the file. The counter starts at a random value, so that processes sharing a directory
// seldom begin with the same names.
std::FILE* open_temp_file(std::string* path) {
  static unsigned counter = [] {
    unsigned short r;
    os_random(&r, sizeof r);
    return static_cast<unsigned>(r % 0x7FFF);
  }();
  const char* dir = std::getenv("TEMP");
  if (!dir || !*dir) dir = std::getenv("TMP");
  if (!dir || !*dir) dir = ".";
  for (int attempt = 0; attempt < 0x8000; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "nv%05x.tmp", counter++ & 0xFFFFF);
    std::string full = std::string(dir) + "/" + name;
    // O_EXCL makes the check and the creation one step, so an existing file is never opened or
    // overwritten. Only a name already taken leads to another attempt; other errors end the
    // search.
    int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return nullptr;
    }
    std::FILE* f = ::fdopen(fd, "wb");
    if (!f) {
      ::close(fd);
      ::unlink(full.c_str());
      return nullptr;
    }
    if (path) *path = full;
    return f;
  }
  return nullptr;
}

// --- conversion and lists ---

std::string latin1_to_utf8(const char* text, long length, const char* encoding) {
  if (!text) return {};
  std::size_t n = length < 0 ? std::strlen(text) : static_cast<std::size_t>(length);
  // The encoding is only tested for null, which asks for a plain copy; its text does not matter.
  if (!encoding) return std::string(text, n);
  std::string out;
  out.reserve(n + n / 4);
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
    } else {
      // Latin-1 codes equal the Unicode code points, so two bytes are always enough: 0xE9 becomes
      // 0xC3 0xA9.
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

std::string utf8_to_latin1(const char* text, long length, const char* encoding) {
  if (!text) return {};
  std::size_t n = length < 0 ? std::strlen(text) : static_cast<std::size_t>(length);
  if (!encoding) return std::string(text, n);
  std::string out;
  out.reserve(n);
  auto cont = [&](std::size_t k) { return k < n && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80; };
  for (std::size_t i = 0; i < n;) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    std::size_t len = (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (len == 0) {  // a stray continuation or invalid lead byte
      out += '?';
      ++i;
      continue;
    }
    std::size_t k = 1;
    while (k < len && cont(i + k)) ++k;
    if (k < len) {  // truncated sequence
      out += '?';
      // Skips only the bytes that belong to the broken sequence, so the character that interrupted
      // it is still converted.
      i += k;
      continue;
    }
    // Only two-byte sequences can hold a Latin-1 character: 0xC3 0xA9 gives 0xE9. Longer ones get
    // 0x100, just out of range, and so become a single "?". The lower bound 0x80 below also turns
    // overlong forms of ASCII into "?".
    unsigned cp = len == 2 ? ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu) : 0x100;
    out += (len == 2 && cp >= 0x80 && cp <= 0xFF) ? static_cast<char>(cp) : '?';
    i += len;
  }
  return out;
}

const std::string& string_list_append_utf8(std::list<std::string>& list, const char* text, std::size_t* out_length,
                                           const char* encoding) {
  list.push_back(latin1_to_utf8(text, -1, encoding));
  if (out_length) *out_length = list.back().size();
  // The reference stays valid while the element is in the list, since std::list does not move its
  // elements.
  return list.back();
}

// Yields the text between separators, including empty pieces: "a,b," split at "," gives a, b and
// an empty token, then nullopt. An empty separator gives the whole text once.
std::optional<std::string_view> tokenizer::next() {
  if (finished_) return std::nullopt;
  std::string_view t(text_);
  std::size_t f = sep_.empty() ? std::string_view::npos : t.find(sep_, pos_);
  if (f == std::string_view::npos) {
    finished_ = true;
    return t.substr(pos_);
  }
  std::string_view tok = t.substr(pos_, f - pos_);
  pos_ = f + sep_.size();
  return tok;
}

named_node& named_node_new_text(std::list<named_node>& list, std::string_view name, const char* text) {
  named_node n;
  n.name = name;
  // Null leaves `text` at its default, so there is no need to check before calling.
  if (text) n.text = text;
  list.push_back(std::move(n));
  return list.back();
}

named_node& named_node_new_int(std::list<named_node>& list, std::string_view name, long value) {
  named_node n;
  n.name = name;
  n.value = value;
  list.push_back(std::move(n));
  return list.back();
}

// Stores as much as fits and returns that number, so the caller has to keep the rest. With 8 bytes
// of storage and write_pos_ 6, five bytes go in as two at the end and three at the start, leaving
// write_pos_ at 3.
std::size_t ring::write(const void* bytes, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  const std::size_t stored = std::min(n, data_.size() - count_);
  // Also keeps a ring without storage from reaching the modulo by zero below.
  if (stored == 0) return 0;
  // At most two runs: up to the end of the storage, then from its start.
  const std::size_t first = std::min(stored, data_.size() - write_pos_);
  std::memcpy(data_.data() + write_pos_, p, first);
  std::memcpy(data_.data(), p + first, stored - first);
  write_pos_ = (write_pos_ + stored) % data_.size();
  count_ += stored;
  return stored;
}

// Drops bytes from the reading end without copying them; asking for more than is stored just
// empties the ring.
void ring::consume(std::size_t n) {
  n = std::min(n, count_);
  if (n == 0) return;
  read_pos_ = (read_pos_ + n) % data_.size();
  count_ -= n;
}

// Takes out the oldest byte, or returns -1 when nothing is stored.
int ring::read_byte() {
  if (count_ == 0) return -1;
  int b = data_[read_pos_];
  read_pos_ = (read_pos_ + 1) % data_.size();
  --count_;
  return b;
}

}  // namespace nv
