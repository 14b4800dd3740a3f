// External data representation: the byte layout of agent event bodies.
//
// Format letters (numbers are big-endian):
//   b, c     one byte                     d, w, B  16-bit number
//   l, q     32-bit number                s        NUL-terminated string
//   m        16-bit size, then M          M        that many bytes
//   h        32-bit size, then H          H        that many bytes
//
// Packing takes one argument per letter: integers for b c d w B l q m h,
// a text (const char*, std::string, std::string_view) for s, and a pointer
// to the bytes for M and H (their count is the value given for the m or h
// just before):
//
//   std::uint8_t buf[64];
//   int n = sfl_exdr_pack(buf, sizeof buf, "bbmMq", opcode, value, len, data, 0);
//
// Unpacking takes one pointer per letter: an integer pointer of any width
// for numbers, std::string* (copy) or const char** (points into the buffer)
// for s, std::vector<std::uint8_t>* (copy) or const std::uint8_t** (points
// into the buffer) for M and H, or nullptr to skip a field:
//
//   std::uint8_t op, val; std::uint16_t len; const std::uint8_t* data;
//   sfl_exdr_unpack(body, size, "bbmM", &op, &val, &len, &data);
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

// One packing argument (built implicitly from the caller's values).
struct sfl_exdr_in {
  enum kind_t { integer, text, bytes } kind;
  std::uint64_t number = 0;
  const char* str = nullptr;
  std::size_t str_len = 0;
  const void* data = nullptr;

  template <class T, std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>, int> = 0>
  sfl_exdr_in(T v) : kind(integer), number(static_cast<std::uint64_t>(v)) {}
  sfl_exdr_in(const char* s) : kind(text), str(s), str_len(s ? std::char_traits<char>::length(s) : 0) {}
  sfl_exdr_in(char* s) : sfl_exdr_in(static_cast<const char*>(s)) {}
  sfl_exdr_in(const std::string& s) : kind(text), str(s.c_str()), str_len(s.size()) {}
  sfl_exdr_in(std::string_view s) : kind(text), str(s.data()), str_len(s.size()) {}
  sfl_exdr_in(const void* p) : kind(bytes), data(p) {}
  sfl_exdr_in(const std::uint8_t* p) : kind(bytes), data(p) {}
  sfl_exdr_in(std::uint8_t* p) : kind(bytes), data(p) {}
  sfl_exdr_in(const std::vector<std::uint8_t>& v) : kind(bytes), data(v.data()) {}
  sfl_exdr_in(std::nullptr_t) : kind(bytes), data(nullptr) {}
};

// One unpacking target.
struct sfl_exdr_out {
  enum kind_t { skip, integer, string_copy, string_ref, bytes_copy, bytes_ref } kind;
  void* target = nullptr;
  int width = 0;  // bytes of an integer target
  bool is_signed = false;

  template <class T, std::enable_if_t<std::is_integral_v<T>, int> = 0>
  sfl_exdr_out(T* p) : kind(integer), target(p), width(sizeof(T)), is_signed(std::is_signed_v<T>) {}
  sfl_exdr_out(std::string* p) : kind(string_copy), target(p) {}
  sfl_exdr_out(const char** p) : kind(string_ref), target(p) {}
  sfl_exdr_out(std::vector<std::uint8_t>* p) : kind(bytes_copy), target(p) {}
  sfl_exdr_out(const std::uint8_t** p) : kind(bytes_ref), target(p) {}
  sfl_exdr_out(std::nullptr_t) : kind(skip) {}
};

// Packs into buffer (max bytes); a null buffer only measures. Returns the
// packed size, or -1 when the format is bad, an argument is missing or the
// result does not fit.
int sfl_exdr_pack_list(std::uint8_t* buffer, std::size_t max, const char* format, std::span<const sfl_exdr_in> args);
// Unpacks size bytes; returns the number of bytes read, or -1 when the body
// is shorter than the format needs, a string has no NUL or the format is bad.
int sfl_exdr_unpack_list(const std::uint8_t* buffer, std::size_t size, const char* format,
                         std::span<const sfl_exdr_out> outs);

template <class... A>
int sfl_exdr_pack(std::uint8_t* buffer, std::size_t max, const char* format, A&&... args) {
  const sfl_exdr_in list[] = {sfl_exdr_in(std::forward<A>(args))..., sfl_exdr_in(0)};
  return sfl_exdr_pack_list(buffer, max, format, std::span<const sfl_exdr_in>(list, sizeof...(A)));
}

// Packs into a std::span (its size is the limit); returns the size or -1.
template <class... A>
int sfl_exdr_pack_span(std::span<std::uint8_t> out, const char* format, A&&... args) {
  return sfl_exdr_pack(out.data(), out.size(), format, std::forward<A>(args)...);
}

// Packs into a new vector; empty when the format or the arguments are bad.
template <class... A>
std::vector<std::uint8_t> sfl_exdr_pack_vector(const char* format, A&&... args) {
  const sfl_exdr_in list[] = {sfl_exdr_in(std::forward<A>(args))..., sfl_exdr_in(0)};
  std::span<const sfl_exdr_in> span(list, sizeof...(A));
  int n = sfl_exdr_pack_list(nullptr, SIZE_MAX, format, span);
  std::vector<std::uint8_t> out;
  if (n <= 0) return out;
  out.resize(static_cast<std::size_t>(n));
  sfl_exdr_pack_list(out.data(), out.size(), format, span);
  return out;
}

template <class... O>
int sfl_exdr_unpack(const std::uint8_t* buffer, std::size_t size, const char* format, O... outs) {
  const sfl_exdr_out list[] = {sfl_exdr_out(outs)..., sfl_exdr_out(nullptr)};
  return sfl_exdr_unpack_list(buffer, size, format, std::span<const sfl_exdr_out>(list, sizeof...(O)));
}
