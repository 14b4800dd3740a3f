// The text conversions shared by the tools that write the server's language
// and help files.
#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <string>

namespace nvbuild {

// UTF-8 to Latin-9; false when a character has no Latin-9 byte.
inline bool to_latin9(const std::string& in, std::string& out) {
  // On false, out holds just the characters converted before the failing one, so a caller must not
  // use it then.
  out.clear();
  for (std::size_t i = 0; i < in.size();) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    unsigned code;
    int n;
    if (c < 0x80) {
      code = c;
      n = 1;
    } else if ((c & 0xe0) == 0xc0) {
      // The lead byte gives its low bits and each following byte six more. The euro sign, E2 82
      // AC, gives 2, then 0x82, then 0x20AC, which the special table turns into byte A4.
      code = c & 0x1f;
      n = 2;
    } else if ((c & 0xf0) == 0xe0) {
      code = c & 0x0f;
      n = 3;
    } else
      return false;
    if (i + n > in.size()) return false;
    for (int k = 1; k < n; ++k) {
      unsigned char d = static_cast<unsigned char>(in[i + k]);
      if ((d & 0xc0) != 0x80) return false;
      code = (code << 6) | (d & 0x3f);
    }
    i += n;
    static const std::map<unsigned, unsigned char> special = {{0x20ac, 0xa4}, {0x160, 0xa6}, {0x161, 0xa8},
                                                              {0x17d, 0xb4},  {0x17e, 0xb8}, {0x152, 0xbc},
                                                              {0x153, 0xbd},  {0x178, 0xbe}};
    // Latin-9 gave these eight Latin-1 positions to other characters. Without this set U+00A4
    // would be written as A4 and read as a euro sign.
    static const std::set<unsigned> gone = {0xa4, 0xa6, 0xa8, 0xb4, 0xb8, 0xbc, 0xbd, 0xbe};
    if (auto it = special.find(code); it != special.end())
      out += static_cast<char>(it->second);
    else if (code < 0x100 && !gone.count(code))
      out += static_cast<char>(code);
    else
      return false;
  }
  return true;
}

// High byte first: 300 becomes 01 2C. The value must fit 16 bits, as higher bits are dropped.
inline void put16(std::string& out, std::size_t n) {
  out += static_cast<char>((n >> 8) & 0xff);
  out += static_cast<char>(n & 0xff);
}


}  // namespace nvbuild
