// The PBX phone book (module 30: names element 0, numbers element 1, index
// below "#pb"): the page that edits it, its export file and the upload page
// that fills it from a file with a preview.
#pragma once

#include <string>
#include <vector>

#include "server/cfgpages/cfg_page_hooks.h"
#include "server/core/safe_string.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/webui/navigator.h"

inline constexpr int PB_MODULE = 30;
inline constexpr int PB_NAME_LENGTH = 16;
inline constexpr int PB_NUMBER_LENGTH = 24;

// The export file: one line per entry in use, "\"%.3i\"" TAB "\"name\"" TAB
// "\"number\"" CR LF, the texts in the stored bytes.
std::string pb_export_text(const cfg_pool* pool);

// Import states: 0 fine, 1 phone book full (what fits is kept), 2 index out
// of range or not a number, 3 a missing field, 4 a text the phone book
// cannot hold (too long, control characters, outside the dial characters,
// a UTF-8 file).
struct pb_import_row {
    int index = 0;
    std::string name;  // PBX bytes
    std::string number;
};
struct pb_import_scan {
    int state = 0;
    int line = 0;                     // the line (from 1) that stopped the scan
    std::vector<pb_import_row> rows;  // every target, in file order
};
// Reads the file against the pool's phone book; changes nothing.
pb_import_scan pb_import_read(const cfg_pool* pool, const std::string& file, bool take_index);
// Writes the rows of a scan whose state is 0 or 1; nothing otherwise.
// Returns the number of entries written.
int pb_import_store(cfg_pool* pool, const pb_import_scan& scan);

// Whether an entry (name in Latin-1, number) is listed under the search
// text: empty search, "#<index>", or name (leading blanks skipped) or number
// beginning with it, case ignored; an empty field matches no search.
bool pb_entry_listed(const std::string& search, int index, const std::string& name, const std::string& number);

extern const cfg_page_hooks page_profi_phonebook;
extern const cfg_page_hooks page_personal_phonebook;
extern const cfg_page_hooks page_profi_impexp_pb;
int page_profi_impexp_pb_download(nv::navigator_page* page, nv::safe_string& out);
