// Escaping of values written into pages. Texts are Latin-9 bytes (the
// pages are ISO-8859-15), so bytes from 128 up are written unchanged.
#pragma once

#include <string>
#include <string_view>

namespace nv {

// HTML text and attribute values: '&', '<', '>', '"' and the apostrophe as
// entities; the numeric reference of a character Latin-9 lacks ("&#321;")
// stays, so that the page shows that character.
std::string html_escape(std::string_view text);
void html_escape_to(std::string& out, std::string_view text);

// A value inside a JavaScript string literal (single- or double-quoted):
// backslash, both quotes, line ends and other control bytes escaped, and
// '<', '>' and '&' written as \x3c, \x3e, \x26 so that no value can end a
// script element or form an entity. The result is then HTML-escaped when
// it goes into an attribute.
std::string js_escape(std::string_view text);

}  // namespace nv
