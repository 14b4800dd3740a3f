// The server's internal text is Latin-9 (ISO-8859-15), one byte per
// character. The databases, SOAP, the XML query replies and LDAP speak
// UTF-8: they convert at their edge with this one pair of functions.
#pragma once

#include <string>
#include <string_view>

namespace nv {

// Every Latin-9 byte as its UTF-8 character (0xA4 is the euro sign).
std::string latin9_to_utf8(std::string_view text);

// UTF-8 to Latin-9: characters Latin-9 has become their byte, every other
// character "?". A malformed sequence sets *malformed (when given); its
// bytes are kept as they stand, so that nothing read is lost.
std::string utf8_to_latin9(std::string_view text, bool* malformed = nullptr);

// Whether the text is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool utf8_valid(std::string_view text);

// The one case fold of every search: each upper-case Latin-9 letter becomes
// its lower-case letter (A-Z, the accented capitals, Š, Ž, Œ and Ÿ); every
// other byte stays as it is.
char latin9_fold(char byte);
std::string latin9_fold(std::string_view text);

}  // namespace nv
