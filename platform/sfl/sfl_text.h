// Text helpers of the kit.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sfl/sfl_symtab.h"

// Upper-cases ASCII letters: a writable text in place (returning it), a
// constant text as a copy.
char* sfl_text_upper(char* text);
std::string sfl_text_upper(std::string_view text);
std::string sfl_text_upper(const char* text);

// HTML entities for '"', '&', '<', '>', the Latin-1 characters from 161 up
// and 145 and 146 (the single quotes of the Windows code page); the text is
// 8-bit Latin-1.
std::string sfl_html_escape(std::string_view text);

// Splits a block of NUL-separated texts (ended by an empty text or by the
// block's end) into its texts.
std::vector<std::string> sfl_multistring_split(const char* block, std::size_t size);

// A new symbol table of the query's fields ("a=1&b=x+y%21"): '+' is a blank,
// %XX a byte; a field without '=' gets the empty value; a name given twice
// keeps the later value.  Names are kept as given.
sfl_symtab* sfl_query_to_symtab(std::string_view query);
// Decodes one URL-encoded text.
std::string sfl_url_decode(std::string_view text);

// The first place of `needle` in `haystack`, or nullptr.
const void* sfl_block_search(const void* haystack, std::size_t haystack_size, const void* needle,
                             std::size_t needle_size);

// The kit's bit-string module: set up once at start, torn down at the end.
void sfl_bits_setup();
void sfl_bits_teardown();
bool sfl_bits_ready();
