// The least-cost-routing table as the text file "export.lcr" (header
// "NV-LCR", CR LF line ends): its writer, its reader and the upload page
// "profi_impexp_lcr" whose download producer writes it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/cfgpages/cfg_page_hooks.h"
#include "server/core/safe_string.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/webui/navigator.h"

// The file of the pool's table: version 1 without "lcr_fb", 2 with it, 4
// with "lcr_fb" and "lcr_s0"; carriers, zones, then the profiles.
std::string lcr_export_text(const cfg_pool* pool);

// The text behind the first occurrence of the key in the line, or none.
std::optional<std::string> lcr_line_value(std::string_view line, std::string_view key);

// Why a file was refused, with the line (counted from 1) it names.
struct lcr_import_error {
    enum kind_t {
        NONE,
        BAD_LINE,             // not the line the file must hold there
        CONTROL_BYTE,         // a carrier or zone name with a control byte
        PREFIX_CONTROL_BYTE,  // a zone prefix with a control byte
        NUMBER_CONTROL_BYTE,  // a carrier prefix ("number=") with a control byte
        TOO_LONG,             // a carrier prefix or zone prefix longer than the PBX keeps (limit)
        NOT_LATIN9,           // a name (UTF-8) with characters Latin-9 lacks
        BAD_PROFILE,          // a profile line with other than hex digits, or more than limit of them
        BAD_BYTE,             // an S0 port or fallback-tries value that is no number from 0 to 255
        CUT,                  // the file ends inside the block that this line begins
        ENDED,                // the file ends after this line, before its end
        EMPTY,                // the file holds no line at all
    } kind = NONE;
    int line = 0;
    std::string text;  // the line, trimmed
    int limit = 0;     // TOO_LONG: the characters kept; BAD_PROFILE: the half hours
};

// What a good file clears: the carriers, zones and profiles that hold
// settings now (a name other than the reset one, a prefix, an S0 port, a
// carrier in a half hour) and none once the file is imported.
struct lcr_clears {
    int carriers = 0, zones = 0, profiles = 0;
    bool any() const { return carriers || zones || profiles; }
};

// Reads the whole file first: only a complete good file resets the pool's
// tables (pbx_default_lcr) and stores what it holds; a bad one (no header,
// no "ver=", a block without its "name=", "number=" or "{", a name, carrier
// prefix or zone prefix with a control byte, a carrier prefix longer than
// "lcr_prefix_l" or a zone prefix longer than 16, a name with characters
// Latin-9 lacks, a profile line with other than hex digits or more than 48
// of them, an S0 port or fallback tries beyond 255, a file cut inside a
// block or before its end: the table's closing "}" and, from version 2, its
// "fallbackTries=" line) changes nothing and fills the error.
// Names are Latin-9, or UTF-8 (a name that is well-formed UTF-8 with bytes
// above 0x7F is read as UTF-8). Lines for indexes beyond the PBX's counts
// are skipped; carrier and zone names are cut to the 11 characters the
// page edits (those cut go into shortened, as the file held them). True
// for a good file.
bool lcr_import_text(cfg_pool* pool, const std::string& file, lcr_import_error* error = nullptr,
                     std::vector<std::string>* shortened = nullptr);
// Reads the file as lcr_import_text does and tells what its import would
// clear, changing nothing. True for a good file.
bool lcr_import_check(const cfg_pool* pool, const std::string& file, lcr_clears* clears,
                      lcr_import_error* error = nullptr);

extern const cfg_page_hooks page_profi_impexp_lcr;
int page_profi_impexp_lcr_download(nv::navigator_page* page, nv::safe_string& out);
