// External data representation: packing and unpacking of event bodies.
#include "platform/smt/sfl_exdr.h"

#include <cstring>

namespace {

// Packs values into a flat big-endian byte body and unpacks them again, both driven by a format
// string walked one letter at a time with one argument per letter. The letter's width comes first:
// non-zero means a number, and 0 leaves the string and byte-block letters, or a bad format. A size
// letter's value is remembered until a later byte-block letter consumes it, so the two must appear
// in that order. The running position becomes the result, and any mismatch ends the walk with -1.
int width_of(char letter) {
  switch (letter) {
    case 'b':
    case 'c': return 1;
    case 'd':
    case 'w':
    case 'B':
    case 'm': return 2;
    case 'l':
    case 'q':
    case 'h': return 4;
    default: return 0;
  }
}

// Fills from the last byte backwards, so 0x0102 with width 2 becomes 01 02; bits above the width
// are dropped.
void put_number(std::uint8_t* p, std::uint64_t v, int width) {
  for (int i = width - 1; i >= 0; --i) {
    p[i] = static_cast<std::uint8_t>(v & 0xFF);
    v >>= 8;
  }
}

std::uint64_t get_number(const std::uint8_t* p, int width) {
  std::uint64_t v = 0;
  for (int i = 0; i < width; ++i) v = (v << 8) | p[i];
  return v;
}

// A 32-bit 0xFFFFFFFF becomes -1 in a signed 64-bit target but 4294967295 in an unsigned one; a
// 16-bit 0xFFFF stays 65535 in a wider target. A narrower target keeps only the low bytes.
void store_integer(const sfl_exdr_out& out, std::uint64_t v, int field_width) {
  // 32-bit fields carry signed values (-1 is common) and are sign-extended
  // into wider signed targets; shorter fields are sizes and counts.
  if (out.is_signed && field_width == 4 && out.width > 4 && (v & 0x80000000u)) v |= 0xFFFFFFFF00000000u;
  switch (out.width) {
    case 1: {
      auto x = static_cast<std::uint8_t>(v);
      std::memcpy(out.target, &x, 1);
      break;
    }
    case 2: {
      auto x = static_cast<std::uint16_t>(v);
      std::memcpy(out.target, &x, 2);
      break;
    }
    case 4: {
      auto x = static_cast<std::uint32_t>(v);
      std::memcpy(out.target, &x, 4);
      break;
    }
    case 8: std::memcpy(out.target, &v, 8); break;
    default: break;
  }
}

// Positions too large for an int become -1, so a huge size can't be returned as a wrong number.
int result_of(std::size_t pos) { return pos > static_cast<std::size_t>(INT32_MAX) ? -1 : static_cast<int>(pos); }

}  // namespace

// For example, "bmM" with 7, 3 and a pointer gives 1 + 2 + 3 = 6 bytes. Surplus arguments are
// ignored, and a failure can leave earlier fields already written.
int sfl_exdr_pack_list(std::uint8_t* buffer, std::size_t max, const char* format, std::span<const sfl_exdr_in> args) {
  if (!format) return -1;
  std::size_t pos = 0, arg = 0;
  std::uint64_t last_size = 0;
  bool have_size = false;
  // Checked even when buffer is null, so a measuring call is still bound by max.
  auto room = [&](std::size_t n) { return pos + n <= max; };
  for (const char* f = format; *f; ++f) {
    if (arg >= args.size()) return -1;
    const sfl_exdr_in& in = args[arg++];
    char letter = *f;
    if (int w = width_of(letter)) {
      if (in.kind != sfl_exdr_in::integer) return -1;
      if (!room(static_cast<std::size_t>(w))) return -1;
      if (buffer) put_number(buffer + pos, in.number, w);
      pos += static_cast<std::size_t>(w);
      // The mask keeps the remembered count equal to the size written: 65537 under m is packed as
      // 1, and M then copies one byte.
      if (letter == 'm') {
        last_size = in.number & 0xFFFF;
        have_size = true;
      } else if (letter == 'h') {
        last_size = in.number & 0xFFFFFFFFu;
        have_size = true;
      }
      continue;
    }
    if (letter == 's') {
      if (in.kind != sfl_exdr_in::text) return -1;
      // A null text is packed as an empty string, a lone NUL.
      std::size_t n = in.str ? in.str_len : 0;
      if (!room(n + 1)) return -1;
      if (buffer) {
        if (n) std::memcpy(buffer + pos, in.str, n);
        buffer[pos + n] = 0;
      }
      pos += n + 1;
    } else if (letter == 'M' || letter == 'H') {
      if (!have_size || (in.kind != sfl_exdr_in::bytes && in.kind != sfl_exdr_in::text)) return -1;
      std::size_t n = static_cast<std::size_t>(last_size);
      const void* src = in.kind == sfl_exdr_in::text ? static_cast<const void*>(in.str) : in.data;
      if (n && !src) return -1;
      if (!room(n)) return -1;
      if (buffer && n) std::memcpy(buffer + pos, src, n);
      pos += n;
      // Each size serves one block; a second M or H needs its own m or h.
      have_size = false;
    } else {
      return -1;
    }
  }
  return result_of(pos);
}

// Targets are filled as the walk proceeds, so those before a failing field keep their new values.
int sfl_exdr_unpack_list(const std::uint8_t* buffer, std::size_t size, const char* format,
                         std::span<const sfl_exdr_out> outs) {
  if (!format || (!buffer && size)) return -1;
  std::size_t pos = 0, arg = 0;
  std::uint64_t last_size = 0;
  bool have_size = false;
  for (const char* f = format; *f; ++f) {
    if (arg >= outs.size()) return -1;
    const sfl_exdr_out& out = outs[arg++];
    char letter = *f;
    if (int w = width_of(letter)) {
      if (pos + static_cast<std::size_t>(w) > size) return -1;
      std::uint64_t v = get_number(buffer + pos, w);
      pos += static_cast<std::size_t>(w);
      if (letter == 'm' || letter == 'h') {
        last_size = v;
        have_size = true;
      }
      if (out.kind == sfl_exdr_out::integer)
        store_integer(out, v, w);
      else if (out.kind != sfl_exdr_out::skip)
        return -1;
      continue;
    }
    if (letter == 's') {
      // The search stops at the end of the body, so an unterminated string fails.
      const void* nul = pos < size ? std::memchr(buffer + pos, 0, size - pos) : nullptr;
      if (!nul) return -1;
      std::size_t n = static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - (buffer + pos));
      const char* str = reinterpret_cast<const char*>(buffer + pos);
      if (out.kind == sfl_exdr_out::string_copy)
        static_cast<std::string*>(out.target)->assign(str, n);
      else if (out.kind == sfl_exdr_out::string_ref)
        *static_cast<const char**>(out.target) = str;
      else if (out.kind != sfl_exdr_out::skip)
        return -1;
      pos += n + 1;
    } else if (letter == 'M' || letter == 'H') {
      if (!have_size) return -1;
      std::size_t n = static_cast<std::size_t>(last_size);
      // pos never exceeds size here, so the subtraction can't wrap.
      if (n > size - pos) return -1;
      const std::uint8_t* p = buffer + pos;
      if (out.kind == sfl_exdr_out::bytes_copy)
        static_cast<std::vector<std::uint8_t>*>(out.target)->assign(p, p + n);
      else if (out.kind == sfl_exdr_out::bytes_ref)
        *static_cast<const std::uint8_t**>(out.target) = p;
      else if (out.kind != sfl_exdr_out::skip)
        return -1;
      pos += n;
      have_size = false;
    } else {
      return -1;
    }
  }
  // Bytes left after the last letter are no error; the caller can compare the result with size.
  return result_of(pos);
}
