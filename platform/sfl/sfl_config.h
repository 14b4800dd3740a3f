// Configuration files in INI form.
//
//   ; leading comment block (kept when the file is saved again)
//   [server]
//   portbase=5000
//
// Loaded into a symbol table under names made of the section, a colon and
// the key ("server:portbase"); keys before the first section keep their bare
// name.  Several files can be loaded into one table; a later file replaces
// the values of an earlier one.
#pragma once

#include <string>

#include "platform/sfl/sfl_symtab.h"

// Adds the file's entries to `table`.  Lines starting with ';' or '#' are
// comments; blanks around names and values are dropped; a value enclosed in
// double quotes loses the quotes.  false when the file cannot be read (the
// table is then unchanged).
bool sfl_config_file_load(sfl_symtab* table, const std::string& path);

// Writes the whole table in INI form: the leading comment block of the file
// that is there now, then per section (in the order of first entry) a line
// "[section]" and one line "key=value" per key.  The file is written to a
// temporary file beside it and renamed over it, so a failed save leaves the
// old file whole.  false on failure (also when a value holds a line break,
// which the INI form cannot carry); `error` gets the reason.
bool sfl_config_file_save(const sfl_symtab* table, const std::string& path,
                          std::string* error = nullptr);
