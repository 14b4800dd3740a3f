/*
 * Turns Latin-9 text into forms that can stand in HTML markup or inside a JavaScript string
 * literal, going through it byte by byte and copying what needs no escape unchanged.
 */
#include "server/webui/html_escape.h"

#include <cstdio>

#include "server/core/charset.h"

namespace nv {

void html_escape_to(std::string& out, std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '&':
        // The reference of a character Latin-9 lacks stands for that
        // character (contact.db's texts on a page): the browser shows it.
        if (std::size_t n = latin9_reference_length(text, i)) {
          out.append(text.substr(i, n));
          // The loop's own increment takes the last step, so a reference of 6 bytes moves i by 5
          // here.
          i += n - 1;
        } else {
          out += "&amp;";
        }
        break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  html_escape_to(out, text);
  return out;
}

std::string js_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    // Where char is signed, bytes from 128 up are negative and would pass the test for control
    // bytes below 0x20; the unsigned value keeps them out of it.
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\'': out += "\\'"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '<': out += "\\x3c"; break;
      case '>': out += "\\x3e"; break;
      case '&': out += "\\x26"; break;
      default:
        if (u < 0x20 || u == 0x7f) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02x", u);
          out += hex;
        } else {
          out += c;
        }
    }
  }
  return out;
}

}  // namespace nv
