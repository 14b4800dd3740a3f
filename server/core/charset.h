// The server's internal text is Latin-9 (ISO-8859-15), one byte per
// character, except the texts of contact.db, which stay UTF-8 from SOAP,
// the XML query service and LDAP to the file and back. Where the two meet
// (the databases' edge, the pages, the PBX) they convert with these
// functions.
#pragma once

#include <string>
#include <string_view>

namespace nv {

// Appends the character's UTF-8 bytes to out (the code is a scalar value).
void append_utf8(std::string& out, char32_t code);
// Every Latin-9 byte as its UTF-8 character (0xA4 is the euro sign).
std::string latin9_to_utf8(std::string_view text);

// UTF-8 to Latin-9: characters Latin-9 has become their byte, every other
// character "?". A malformed sequence sets *malformed (when given); its
// bytes are kept as they stand, so that nothing read is lost.
std::string utf8_to_latin9(std::string_view text, bool* malformed = nullptr);

// UTF-8 to Latin-9 for a page: a character Latin-9 lacks becomes its
// numeric character reference ("&#321;"), as a browser sends it back from
// an ISO-8859-15 form; malformed bytes are kept as they stand.
std::string utf8_to_latin9_refs(std::string_view text);
// Latin-9 to UTF-8 with the numeric character references of characters
// Latin-9 lacks (decimal or hexadecimal) decoded; other references stay.
std::string latin9_refs_to_utf8(std::string_view text);

// The length of the numeric character reference of a character Latin-9
// lacks that begins at text[at] ("&#321;"), 0 when none begins there.
std::size_t latin9_reference_length(std::string_view text, std::size_t at);

// Whether the text is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool utf8_valid(std::string_view text);

// Well-formed UTF-8 text in Unicode's composed normal form (NFC): "o"
// followed by U+0308, as many exporters write it, becomes "ö". ASCII and
// malformed text stay as they are.
std::string utf8_nfc(std::string_view text);

// The one fold of every search: every normal form alike (canonical
// caseless match: ICU's full Unicode case folding between two canonical
// decompositions), then without the nonspacing marks (accents, diaeresis,
// the dot of "İ"), composed again. "Ł" and "ł", "Σ", "σ" and "ς", "ß" and
// "ss", "Göbel" and "gobel" (composed or decomposed), "ΣΟΦΙΑ" and "Σοφία"
// fold alike, in every script; letters of their own ("ł", "ø", "đ") stay.
// Malformed bytes become U+FFFD.
std::string utf8_fold(std::string_view text);
// The number of characters of UTF-8 text.
std::size_t utf8_length(std::string_view text);

// What an XML writer puts for the markup characters and the carriage
// return (null: the character itself). A reader's XML parser turns a
// carriage return written as it is into a line feed (XML 1.0's end-of-line
// handling); written "&#13;" it reads it as it was.
struct xml_entities {
  const char* lt;
  const char* gt;
  const char* amp;
  const char* quot;
  const char* cr = nullptr;
};
// Appends UTF-8 text as XML 1.0 character data, whatever it holds: the
// markup characters as the writer's entities, and each malformed UTF-8
// byte and each character XML 1.0 cannot carry, even as a reference (the
// control characters but tab, line feed and carriage return; U+FFFE,
// U+FFFF), as U+FFFD. Every writer of XML replies writes text through it.
void xml_append_text(std::string& out, std::string_view text, const xml_entities& entities);
// The text as valid UTF-8 with the same replacements as a reply's XML
// (xml_append_text without entities): what the LDAP directory sends, so
// that it shows a value as SOAP does.
std::string utf8_replaced(std::string_view text);

}  // namespace nv
