#include "server/core/charset.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace nv {

namespace {

// The eight positions where Latin-9 differs from Latin-1.
struct latin9_extra {
  unsigned char byte;
  char32_t code;
};
constexpr latin9_extra extras[] = {{0xA4, 0x20AC}, {0xA6, 0x0160}, {0xA8, 0x0161}, {0xB4, 0x017D},
                                   {0xB8, 0x017E}, {0xBC, 0x0152}, {0xBD, 0x0153}, {0xBE, 0x0178}};

char32_t latin9_code(unsigned char byte) {
  for (const auto& e : extras)
    if (e.byte == byte) return e.code;
  return byte;
}

// The Latin-9 byte of a character, or '?' when Latin-9 lacks it.
char latin9_byte(char32_t code) {
  for (const auto& e : extras) {
    if (e.code == code) return static_cast<char>(e.byte);
    if (e.byte == code) return '?';  // a Latin-1 character Latin-9 replaced
  }
  return code < 0x100 ? static_cast<char>(code) : '?';
}


// Decodes one character at text[i]; returns its length, 0 when malformed.
std::size_t decode_one(std::string_view text, std::size_t i, char32_t& code) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  unsigned char b = byte(i);
  std::size_t length;
  char32_t min;
  if (b < 0x80) {
    code = b;
    return 1;
  } else if ((b & 0xE0) == 0xC0) {
    length = 2, code = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    length = 3, code = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    length = 4, code = b & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// A numeric character reference at text[i] ("&#321;" or "&#x141;") of a
// character Latin-9 lacks; its length, 0 when there is none.
std::size_t reference_at(std::string_view text, std::size_t i, char32_t& code) {
  if (text.compare(i, 2, "&#") != 0) return 0;
  std::size_t k = i + 2;
  const bool hex = k < text.size() && (text[k] == 'x' || text[k] == 'X');
  if (hex) ++k;
  const std::size_t digits = k;
  code = 0;
  for (; k < text.size() && k - digits < 8; ++k) {
    const char c = text[k];
    int d = c >= '0' && c <= '9'          ? c - '0'
            : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
            : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10
                                          : -1;
    if (d < 0) break;
    code = code * (hex ? 16 : 10) + static_cast<char32_t>(d);
  }
  if (k == digits || k >= text.size() || text[k] != ';') return 0;
  if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || latin9_byte(code) != '?') return 0;
  return k + 1 - i;
}

}  // namespace

void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

std::string latin9_to_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) append_utf8(out, latin9_code(static_cast<unsigned char>(c)));
  return out;
}

std::string utf8_to_latin9(std::string_view text, bool* malformed) {
  std::string out;
  out.reserve(text.size());
  if (malformed) *malformed = false;
  for (std::size_t i = 0; i < text.size();) {
    char32_t code = 0;
    std::size_t n = decode_one(text, i, code);
    if (n == 0) {
      if (malformed) *malformed = true;
      out += text[i++];
      continue;
    }
    out += latin9_byte(code);
    i += n;
  }
  return out;
}

namespace {

// Each character of UTF-8 text through write(code, out); malformed bytes
// are kept as they stand.
template <class Write>
std::string each_character(std::string_view text, Write write) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t code = 0;
    std::size_t n = decode_one(text, i, code);
    if (n == 0) {
      out += text[i++];
      continue;
    }
    write(code, out);
    i += n;
  }
  return out;
}

}  // namespace

std::string utf8_to_latin9_refs(std::string_view text) {
  return each_character(text, [](char32_t code, std::string& out) {
    const char byte = latin9_byte(code);
    if (byte == '?' && code != '?')
      out += "&#" + std::to_string(static_cast<unsigned long>(code)) + ";";
    else
      out += byte;
  });
}

std::string latin9_refs_to_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    char32_t code = 0;
    if (std::size_t n = reference_at(text, i, code)) {
      append_utf8(out, code);
      i += n;
      continue;
    }
    append_utf8(out, latin9_code(static_cast<unsigned char>(text[i++])));
  }
  return out;
}

std::size_t latin9_reference_length(std::string_view text, std::size_t at) {
  char32_t code = 0;
  return at < text.size() ? reference_at(text, at, code) : 0;
}

bool utf8_valid(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t code = 0;
    std::size_t n = decode_one(text, i, code);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

namespace {

bool all_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// UTF-8 to UTF-16, malformed bytes as U+FFFD; false when ICU fails.
bool to_utf16(std::string_view text, std::u16string& out) {
  // Room for the normal forms and the fold, which make it three times
  // as long at most, each.
  if (text.size() > static_cast<std::size_t>(INT32_MAX / 27)) return false;
  const auto length = static_cast<int32_t>(text.size());
  // UTF-16 takes at most one unit per UTF-8 byte.
  out.assign(text.size(), u'\0');
  UErrorCode error = U_ZERO_ERROR;
  int32_t out_length = 0;
  u_strFromUTF8WithSub(out.data(), length, &out_length, text.data(), length, 0xFFFD, nullptr, &error);
  if (U_FAILURE(error)) return false;
  out.resize(static_cast<std::size_t>(out_length));
  return true;
}

bool to_utf8(const std::u16string& text, std::string& out) {
  // Three UTF-8 bytes at most for each UTF-16 unit.
  out.assign(text.size() * 3, '\0');
  UErrorCode error = U_ZERO_ERROR;
  int32_t out_length = 0;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_length, text.data(), static_cast<int32_t>(text.size()),
              &error);
  if (U_FAILURE(error)) return false;
  out.resize(static_cast<std::size_t>(out_length));
  return true;
}

// The text in the normal form of the normalizer (NFC or NFD), *changed
// set when it was not; false when ICU fails.
bool normalize(const UNormalizer2* form, std::u16string& text, bool* changed = nullptr) {
  UErrorCode error = U_ZERO_ERROR;
  const auto length = static_cast<int32_t>(text.size());
  if (changed) *changed = false;
  if (unorm2_quickCheck(form, text.data(), length, &error) == UNORM_YES && U_SUCCESS(error)) return true;
  error = U_ZERO_ERROR;
  if (changed) *changed = true;
  // Either form makes a text at most three times as long.
  std::u16string out(text.size() * 3, u'\0');
  const int32_t out_length =
      unorm2_normalize(form, text.data(), length, out.data(), static_cast<int32_t>(out.size()), &error);
  if (U_FAILURE(error)) return false;
  out.resize(static_cast<std::size_t>(out_length));
  text = std::move(out);
  return true;
}

const UNormalizer2* nfc_form() {
  UErrorCode error = U_ZERO_ERROR;
  const UNormalizer2* form = unorm2_getNFCInstance(&error);
  return U_SUCCESS(error) ? form : nullptr;
}
const UNormalizer2* nfd_form() {
  UErrorCode error = U_ZERO_ERROR;
  const UNormalizer2* form = unorm2_getNFDInstance(&error);
  return U_SUCCESS(error) ? form : nullptr;
}

}  // namespace

std::string utf8_nfc(std::string_view text) {
  if (all_ascii(text) || !utf8_valid(text)) return std::string(text);
  std::u16string wide;
  std::string out;
  const UNormalizer2* nfc = nfc_form();
  bool changed = false;
  if (!nfc || !to_utf16(text, wide) || !normalize(nfc, wide, &changed) || !changed || !to_utf8(wide, out))
    return std::string(text);
  return out;
}

std::string utf8_fold(std::string_view text) {
  // ASCII folds to itself but for A-Z (most names, every number).
  if (all_ascii(text)) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    return out;
  }
  // The canonical caseless form (the fold between two decompositions, so
  // that every normal form folds alike), without the nonspacing marks (the
  // accents), composed again.
  std::u16string wide;
  const UNormalizer2* nfd = nfd_form();
  const UNormalizer2* nfc = nfc_form();
  if (!nfd || !nfc || !to_utf16(text, wide) || !normalize(nfd, wide)) return std::string(text);
  // The full fold makes a character at most three.
  std::u16string folded(wide.size() * 3, u'\0');
  UErrorCode error = U_ZERO_ERROR;
  const int32_t folded_length = u_strFoldCase(folded.data(), static_cast<int32_t>(folded.size()), wide.data(),
                                              static_cast<int32_t>(wide.size()), U_FOLD_CASE_DEFAULT, &error);
  if (U_FAILURE(error)) return std::string(text);
  folded.resize(static_cast<std::size_t>(folded_length));
  if (!normalize(nfd, folded)) return std::string(text);
  std::u16string bare;
  bare.reserve(folded.size());
  for (std::size_t i = 0; i < folded.size();) {
    UChar32 code = 0;
    U16_NEXT(folded.data(), i, folded.size(), code);
    if (u_charType(code) == U_NON_SPACING_MARK) continue;
    if (U_IS_BMP(code)) {
      bare += static_cast<char16_t>(code);
    } else {
      bare += static_cast<char16_t>(U16_LEAD(code));
      bare += static_cast<char16_t>(U16_TRAIL(code));
    }
  }
  std::string out;
  if (!normalize(nfc, bare) || !to_utf8(bare, out)) return std::string(text);
  return out;
}

std::size_t utf8_length(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

void xml_append_text(std::string& out, std::string_view text, const xml_entities& entities) {
  const auto allowed = [](unsigned char c) { return c >= 0x20 || c == '\t' || c == '\n' || c == '\r'; };
  static constexpr const char* replacement = "\xEF\xBF\xBD";  // U+FFFD
  // Most texts are printable ASCII without markup: appended at once after a
  // scan of a table of the bytes that need nothing, the rest from the first
  // byte that may.
  static constexpr auto plain_bytes = [] {
    std::array<bool, 256> out{};
    for (int c = 0x20; c < 0x80; ++c) out[static_cast<std::size_t>(c)] = c != '<' && c != '>' && c != '&' && c != '"';
    out['\t'] = out['\n'] = true;
    return out;
  }();
  std::size_t first = 0;
  while (first < text.size() && plain_bytes[static_cast<unsigned char>(text[first])]) ++first;
  if (first == text.size()) {
    out += text;
    return;
  }
  std::size_t plain = 0;  // where the bytes not yet appended begin
  for (std::size_t i = first; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const char* put = nullptr;  // what stands for text[i, i + n)
    std::size_t n = 1;
    switch (c) {
      case '<': put = entities.lt; break;
      case '>': put = entities.gt; break;
      case '&': put = entities.amp; break;
      case '"': put = entities.quot; break;
      case '\r': put = entities.cr; break;
      default:
        if (c < 0x80) {
          if (!allowed(c)) put = replacement;
        } else {
          char32_t code = 0;
          n = decode_one(text, i, code);
          if (n == 0 || code == 0xFFFE || code == 0xFFFF) put = replacement;
          if (n == 0) n = 1;
        }
    }
    if (put) {
      out.append(text.data() + plain, i - plain);
      out += put;
      plain = i + n;
    }
    i += n;
  }
  out.append(text.data() + plain, text.size() - plain);
}

std::string utf8_replaced(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  xml_append_text(out, text, xml_entities{nullptr, nullptr, nullptr, nullptr});
  return out;
}

}  // namespace nv
