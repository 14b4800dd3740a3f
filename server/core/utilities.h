// Small shared functions of the server: identifiers and the password
// scrambler, hex and number texts, bit and record-array helpers, date and
// time texts, argument splitting, wildcard and template matching,
// temporary files, Latin-1/UTF-8 conversion, a tokenizer, named nodes and a
// byte ring buffer.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nv {

// --- identifiers and secrets ---

// n random decimal digits from the operating system's random source (session
// and user ids).
std::string random_digits(std::size_t n);
// Fills buffer with n digits and a NUL (buffer holds n + 1 bytes).
void random_digits(char* buffer, std::size_t n);

// The reversible scrambled form of a text: every character becomes two
// characters of a 16-symbol alphabet, depending on its position (the key
// repeats every 10 positions). A 4-character code gives 8 characters.
std::string password_scramble(std::string_view text);
// Pairs in, one character out; a final unpaired character is ignored.
std::string password_unscramble(std::string_view scrambled);
// The same with another key: 10 bytes written as 20 hex digits (a key
// text that is not exactly that gives the standard key).
std::string password_scramble(std::string_view text, std::string_view key_hex);
std::string password_unscramble(std::string_view scrambled, std::string_view key_hex);
// The standard key as 20 hex digits.
std::string password_scramble_default_key();

// The characters of text that allowed lacks, each once and separated by a
// blank ("" when allowed has them all). With pairs, a byte of 0x80 or
// above is read with the byte after it as one two-byte character; a
// numeric character reference of a character Latin-9 lacks ("&#937;") is
// one character, which no set holds.
std::string chars_not_taken(std::string_view text, std::string_view allowed, bool pairs);

// --- hex, numbers, arrays ---

// 2n lower-case hex digits (n "00" pairs for null bytes).
std::string hex_encode(const void* bytes, std::size_t n);
// A zeroed block of size bytes filled from hex pairs (blanks between pairs
// skipped), stopping at the end of the text, a non-hex character or after
// size bytes; count receives the bytes written.
std::vector<std::uint8_t> hex_decode(std::string_view text, std::size_t size, std::size_t* count = nullptr);

// Digits 0-9a-z, bases 2 to 35, "-" for negatives. False and an empty text
// when the base is outside that range, size is below 2 or the digits do not
// fit; never writes more than size bytes.
bool int_to_text(long long value, char* buffer, std::size_t size, int base = 10);
std::string int_to_text(long long value);

// Index of the highest set bit; for 0: -1, or 0 with zero_ok.
int int_log2(std::uint32_t value, bool zero_ok);
int lowest_bit_index(std::uint32_t value);  // -1 for 0
int bit_count(std::uint32_t value);

// Record arrays, records compared byte by byte.
template <class T>
bool array_remove_and_append(std::span<T> array, std::size_t index, const T& record) {
  if (index >= array.size()) return false;
  for (std::size_t i = index; i + 1 < array.size(); ++i) array[i] = array[i + 1];
  array[array.size() - 1] = record;
  return true;
}
template <class T>
int array_index_of(std::span<const T> array, const T& record) {
  for (std::size_t i = 0; i < array.size(); ++i)
    if (std::memcmp(&array[i], &record, sizeof(T)) == 0) return static_cast<int>(i);
  return -1;
}
template <class T>
int array_count_equal(std::span<const T> array, const T& record) {
  int n = 0;
  for (const T& r : array)
    if (std::memcmp(&r, &record, sizeof(T)) == 0) ++n;
  return n;
}

// --- dates, times, texts ---

int days_in_month(int year, int month);
// yyyymmdd of the first word (yyyy-mm-dd, yyyymmdd, dd.mm.yyyy, dd.mm.yy,
// mm/dd/yyyy); 0 for null or an unreadable date.
long parse_date_text(const char* text);
// hhmmsscc of the text after the first blank, else after the first "T";
// 0 when there is neither.
long parse_time_text(const char* text);
// "dd.mm.yyyy hh:mm:ss" from yyyymmdd and hhmmsscc.
std::string format_date_time(long date, long time);
// "yyyy-mm-ddThh:mm:ss"
std::string format_iso_date_time(long date, long time);
std::string format_hms(long seconds);  // "%02i:%02i:%02i"
std::string format_hm(long seconds);   // "%02i:%02i"
// Digit groups read from the end: last (up to two digits), middle (up to
// two), first (the rest); middle and last clamped to 0..59, first to >= 0.
void parse_time_of_day(std::string_view text, int& first, int& middle, int& last);
// "7" -> 7:00; "12:75" -> 12:59.
void parse_hour_minute(std::string_view text, int& hours, int& minutes);
// The name of the Windows version for (platform, major, minor): platform 2
// is the NT line, 1 the 9x line, others win32s.
std::string windows_version_text_for(int platform, long major, long minor);
// Without flag "Windows"; with flag the running system's name and version.
std::string windows_version_text(bool flag);

// The server's version and the acknowledgement lines of its start banner
// (the libraries it uses, with the SQLite version), one per line.
inline constexpr const char* server_version = "3.3.20";
std::string server_acknowledgement();

// Removes one leading double quote or apostrophe and every trailing one.
void strip_quotes(std::string& text);
void strip_quotes(char* text);
// Splits at single blanks into at most n arguments; a double quote starts an
// argument that runs to the next double quote (quotes dropped); two blanks
// in a row give an empty argument.
std::vector<std::string> split_args(std::string_view text, std::size_t n);

// "?" matches one character, "*" any run of characters (also none); other
// characters match case-insensitively, except after a "*", where they are
// compared case-sensitively.
bool wildcard_match(std::string_view text, std::string_view pattern);
// Walks pattern and text: "{name}" takes the text up to the character that
// follows the "}" in the pattern and calls callback(name, value). Returns
// the number of fields, -1 on a mismatch, -2 for a missing "}".
int template_match(std::string_view pattern, std::string_view text,
                   const std::function<void(std::string_view name, std::string_view value)>& callback);
// A new temporary file (".tmp") in TEMP, else TMP, else "."; opened for
// binary writing, created exclusively. path receives its path.
std::FILE* open_temp_file(std::string* path);

// --- conversion and lists ---

// With an encoding name, Latin-1 to UTF-8 (bytes from 0x80 become two
// bytes); without one a plain copy. length -1: up to the NUL.
std::string latin1_to_utf8(const char* text, long length, const char* encoding);
// With an encoding name, UTF-8 to Latin-1: characters up to U+00FF become
// their byte, every other character and every malformed sequence "?";
// without one a plain copy.
std::string utf8_to_latin1(const char* text, long length, const char* encoding);
// Appends the converted text (Latin-1 to UTF-8) to the list; returns it.
const std::string& string_list_append_utf8(std::list<std::string>& list, const char* text, std::size_t* out_length,
                                           const char* encoding);

// Splits a text at every occurrence of a separator text; two separators in a
// row give an empty token, the last token runs to the end.
class tokenizer {
 public:
  tokenizer(std::string_view text, std::string_view separator) : text_(text), sep_(separator) {}
  std::optional<std::string_view> next();

 private:
  std::string text_;
  std::string sep_;
  std::size_t pos_ = 0;
  bool finished_ = false;
};

// A named text or integer, as a list node or standing alone.
struct named_node {
  std::string name;
  std::optional<std::string> text;
  long value = 0;
};
named_node& named_node_new_text(std::list<named_node>& list, std::string_view name, const char* text);
named_node& named_node_new_int(std::list<named_node>& list, std::string_view name, long value);

// Byte ring buffer.
class ring {
 public:
  explicit ring(std::size_t size) : data_(size) {}
  // Stores bytes until full; returns how many were stored.
  std::size_t write(const void* bytes, std::size_t n);
  // The next byte, or -1 when empty.
  int read_byte();
  // The stored bytes that follow the next one without a wrap (as many as
  // readable_size() says), and dropping the first n of the stored bytes.
  const std::uint8_t* readable() const { return data_.data() + read_pos_; }
  std::size_t readable_size() const { return std::min(count_, data_.size() - read_pos_); }
  void consume(std::size_t n);
  std::size_t count() const { return count_; }
  std::size_t size() const { return data_.size(); }

 private:
  std::vector<std::uint8_t> data_;
  std::size_t read_pos_ = 0, write_pos_ = 0, count_ = 0;
};

}  // namespace nv
