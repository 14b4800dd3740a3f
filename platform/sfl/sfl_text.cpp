/*
 * Text helpers for 8-bit strings: upper-casing, HTML escaping, URL decoding, splitting
 * NUL-separated blocks and byte search, plus a use counter. Reading a query runs in two stages:
 * sfl_query_to_symtab cuts the raw text at '&' and '=', then sfl_url_decode turns each piece into
 * plain bytes. The table it returns belongs to the caller. The one piece of shared mutable state
 * is the atomic counter behind the sfl_bits calls; the other functions work on their arguments
 * alone.
 */
#include "platform/sfl/sfl_text.h"

#include <atomic>
#include <cstring>

namespace {

// Tests the range itself rather than calling toupper, so the result does not depend on the locale
// and bytes above 127 stay as they are.
char upper_of(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

char* sfl_text_upper(char* text) {
    if (!text) return text;
    for (char* c = text; *c; ++c) *c = upper_of(*c);
    return text;
}

std::string sfl_text_upper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) c = upper_of(c);
    return upper;
}

std::string sfl_text_upper(const char* text) {
    // The null check must come first, because a string_view cannot be built from a null pointer.
    return text ? sfl_text_upper(std::string_view(text)) : std::string();
}

namespace {

// Entity names of the Latin-1 characters 161 to 255.
const char* const g_latin1_entities[] = {
    "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",
    "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",
    "sup3",   "acute",  "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",
    "frac14", "frac12", "frac34", "iquest", "Agrave", "Aacute", "Acirc",  "Atilde", "Auml",
    "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave", "Iacute",
    "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",
    "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",
    "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil", "egrave",
    "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",   "eth",    "ntilde",
    "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave", "uacute",
    "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};

// Returns -1 for anything but a hex digit, so a caller can test a character before using its
// value.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::atomic<int> g_bits_users{0};

}  // namespace

std::string sfl_html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // Plain char may be signed: byte 233 would then read as -23 and miss both the cases and
        // the table. As unsigned it gives index 233 - 161 = 72, "eacute".
        auto byte = static_cast<unsigned char>(c);
        switch (byte) {
            case '"': out += "&quot;"; break;
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case 145: out += "&lsquo;"; break;
            case 146: out += "&rsquo;"; break;
            default:
                if (byte >= 161) {
                    out += '&';
                    out += g_latin1_entities[byte - 161];
                    out += ';';
                } else {
                    out += c;
                }
        }
    }
    return out;
}

std::vector<std::string> sfl_multistring_split(const char* block, std::size_t size) {
    std::vector<std::string> texts;
    if (!block) return texts;
    std::size_t i = 0;
    while (i < size) {
        // The length is bounded by what is left of the block, so a last text without its NUL is
        // still taken. For the three bytes 'a', NUL, 'b', i goes 0, 2, 4 and the loop ends.
        std::size_t length = strnlen(block + i, size - i);
        if (length == 0) break;  // an empty text ends the block
        texts.emplace_back(block + i, length);
        i += length + 1;
    }
    return texts;
}

std::string sfl_url_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            // An escape needs two hex digits inside the text: "%21" gives 2 * 16 + 1 = 33, '!'. A
            // cut-off or malformed one such as "%2" or "%zz" is copied literally.
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

sfl_symtab* sfl_query_to_symtab(std::string_view query) {
    sfl_symtab* table = sfl_symtab_new();
    std::size_t start = 0;
    // With <= a query ending in '&' gets one more pass over an empty field, which is skipped.
    // After the last field, start becomes size + 1 and the loop stops.
    while (start <= query.size()) {
        std::size_t end = query.find('&', start);
        if (end == std::string_view::npos) end = query.size();
        std::string_view field = query.substr(start, end - start);
        if (!field.empty()) {
            // The raw field is split at its first '=' before decoding, so an encoded %26 or %3D
            // stays part of the name or value.
            std::size_t equals = field.find('=');
            std::string name = sfl_url_decode(field.substr(0, equals));
            std::string value = equals == std::string_view::npos
                                    ? std::string()
                                    : sfl_url_decode(field.substr(equals + 1));
            if (!name.empty()) sfl_symtab_put(table, name, value);
        }
        start = end + 1;
    }
    return table;
}

const void* sfl_block_search(const void* haystack, std::size_t haystack_size, const void* needle,
                             std::size_t needle_size) {
    // An empty needle counts as not found here, whereas memmem would report a match at the start.
    if (!haystack || !needle || needle_size == 0 || needle_size > haystack_size) return nullptr;
    return memmem(haystack, haystack_size, needle, needle_size);
}

void sfl_bits_setup() { g_bits_users.fetch_add(1); }
void sfl_bits_teardown() {
    int users = g_bits_users.load();
    // A failed exchange reloads users, so the test against 0 is repeated with the current count.
    // Surplus teardowns therefore leave the counter at 0 instead of making it negative.
    while (users > 0 && !g_bits_users.compare_exchange_weak(users, users - 1)) {
    }
}
bool sfl_bits_ready() { return g_bits_users.load() > 0; }
