// The import page is an upload dialog and a result grid, no table or list
// of fields: it stays built by hand.
#include "server/cfgpages/system/cfg_lcr_file.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "server/cfgpages/cfg_page_frame.h"
#include "server/cfgpages/system/cfg_lcr.h"
#include "server/core/charset.h"
#include "server/core/lang_file.h"
#include "server/core/session_manager.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_defaults.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_texts.h"
#include "server/webui/button.h"
#include "server/webui/grid.h"
#include "server/webui/smarttext.h"
#include "server/webui/special.h"
#include "server/webui/web_form.h"

using namespace nv;

namespace {

// The text starts empty, so an element the call leaves unwritten reads as an empty string.
std::string text_of(const cfg_pool* pool, int module, int element, int index) {
    std::string s;
    cfgp_get_string(pool, module, element, index, s);
    return s;
}

// The fallback is both the starting value and an argument of the call, so it comes back wherever
// the pool gives no byte of its own.
uint8_t byte_of(const cfg_pool* pool, int module, int element, int index, uint8_t fallback) {
    uint8_t v = fallback;
    cfgp_get_byte(pool, module, element, index, v, fallback);
    return v;
}

}  // namespace

// Writes the blocks in the order lcr_read steps through them: header, version, carriers, zones,
// table, tries. The two-blank indent and the CR of each line end are stripped again by trim on the
// way in, so they carry no meaning.
std::string lcr_export_text(const cfg_pool* pool) {
    const bool fallback = pbx_feature(pool, "lcr_fb") != 0;
    const bool s0 = pbx_feature(pool, "lcr_s0") != 0;
    std::string out;
    auto line = [&](const std::string& text) { out.append(text).append("\r\n"); };
    line("NV-LCR");
    // The version tells the reader which lines follow a colour: 4 means a fallback and an S0 line,
    // 2 a fallback line, 1 neither. A pool with S0 but without fallback writes version 1 and still
    // adds "s0=" lines; the reader takes those through its s0_optional state.
    line(std::string("ver=") + (fallback ? (s0 ? "4" : "2") : "1"));
    for (int i = 0, n = pbx_count(pool, "#lcr_carrier"); i < n; ++i) {
        line("CARRIER " + std::to_string(i));
        line("  name=" + text_of(pool, 60, 0, i));
        line("  number=" + text_of(pool, 60, 1, i));
        // The colour follows from the carrier's index, not from the pool. The import passes over
        // this line, so editing it in a file changes nothing.
        const lcr_rgb c = lcr_carrier_colour(i);
        char colour[48];
        std::snprintf(colour, sizeof colour, "  colour=%u,%u,%u", c.red, c.green, c.blue);
        line(colour);
        // The eight values are constant; the reader steps over the line without looking at it, but
        // from version 2 on it expects one line in this place.
        if (fallback)
            line("  fallback=-1,-1,-1,-1,-1,-1,-1,-1");
        if (s0)
            line("  s0=" + std::to_string(byte_of(pool, 60, 3, i, 255)));
    }
    for (int i = 0, n = pbx_count(pool, "#lcr_zones"); i < n; ++i) {
        line("ZONE " + std::to_string(i));
        line("  name=" + text_of(pool, 61, 0, i));
        line("  {");
        // Empty prefixes are left out, so gaps close: prefixes held at 0 and 2 come back from an
        // import at 0 and 1. A blank line would not be neutral, as the reader counts it as a
        // prefix.
        for (int j = 0, m = lcr_prefix_count(pool, i); j < m; ++j) {
            const std::string prefix = text_of(pool, 62, i, j);
            if (!prefix.empty())
                line("  " + prefix);
        }
        line("  }");
    }
    line("TABLE");
    line("  {");
    // A profile line carries no number; its position in the braces is the profile's index, so one
    // line is written for each profile, unused ones too.
    for (int p = 0, n = lcr_profile_count(pool); p < n; ++p) {
        // A missing profile reads as no carrier: f digits.
        const lcr_profile halves = lcr_profile_read(pool, p);
        std::string digits = "  ";
        // One hex digit per half hour, taken from the low four bits: carrier 10 is written as "a".
        // The reader relies on one character being one half hour.
        for (uint8_t h : halves) {
            char d[4];
            std::snprintf(d, sizeof d, "%x", h & 0x0f);
            digits += d;
        }
        line(digits);
    }
    line("  }");
    // Written under the same condition that makes the version 2 or 4, since the reader refuses a
    // file of version 2 or later without this line.
    if (fallback)
        line("  fallbackTries=" + std::to_string(byte_of(pool, 64, 0, 0, 0)));
    return out;
}

// Finds the key's first occurrence anywhere in the line and returns all that follows it. A missing
// key and an empty value stay distinct: a line without "s0=" gives nullopt, which read_s0 turns
// into 255, while a bare "s0=" gives an empty string, which it refuses.
std::optional<std::string> lcr_line_value(std::string_view line, std::string_view key) {
    const size_t at = line.find(key);
    if (at == std::string_view::npos)
        return std::nullopt;
    return std::string(line.substr(at + key.size()));
}

namespace {

// One store the file asks for, made only once the whole file was read.
struct lcr_store {
    // The kind decides which fields count: TEXT uses text, BYTE uses value, and PROFILE uses index
    // as the profile number and text as its digits.
    enum kind_t { TEXT, BYTE, PROFILE } kind;
    // The place in the pool, passed on unchanged to the cfgp_set calls; count_clears also uses the
    // three together as its key.
    int module, element, index;
    std::string text;  // the text, or the profile's hex digits
    int value = 0;
};

// The state names what the next line of the file has to be. Most states take one line and move on;
// block, prefixes, profiles and end stay for as many lines as come. A new state also needs a place
// in the closing switch of lcr_read, whose default accepts the file.
enum class lcr_state {
    header,
    version,
    skip,
    block,
    carrier_name,
    carrier_number,
    colour,
    fallback,
    s0,
    s0_optional,
    zone_name,
    zone_open,
    prefixes,
    table_open,
    profiles,
    tries,
    end
};

// Strips blanks, tabs and carriage returns at both ends and leaves those inside alone. Text of
// nothing else becomes empty, which is why the states test for an empty line before looking at its
// first character.
std::string trim(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos)
        return {};
    return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

// Reads the number at the start of the text and ignores what follows it: "12 x" gives 12. Text
// that starts with neither a digit nor a minus gives -1, which matches no carrier or zone.
int number_of(const std::string& text) {
    const char* p = text.c_str();
    while (*p == ' ')
        ++p;
    if (!std::isdigit(static_cast<unsigned char>(*p)) && *p != '-')
        return -1;
    const long v = std::strtol(p, nullptr, 10);
    // The range is tested on the long, before the cast. strtol returns the largest or smallest
    // long for a number too big for it, so such input also ends as -1.
    return v < -1 || v > 100000 ? -1 : static_cast<int>(v);
}

// A number from 0 to 255 as the whole text, or -1.
int byte_number(const std::string& text) {
    // For empty or all-blank text find_last_not_of returns npos, and npos + 1 wraps to 0, so t is
    // empty and is refused on the next line.
    const std::string t = text.substr(0, text.find_last_not_of(' ') + 1);
    // The limit of three digits keeps atoi far from overflow. "007" passes as 7, "256" passes here
    // but fails the range test below, and "1000" already fails on its length. A leading blank is
    // refused as well.
    if (t.empty() || t.size() > 3 || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return -1;
    const int v = std::atoi(t.c_str());
    return v > 255 ? -1 : v;
}

// A name as the PBX holds it (Latin-9): a name that is well-formed UTF-8
// with bytes above 0x7F is converted; none when it holds a character
// Latin-9 lacks.
std::optional<std::string> latin9_name(const std::string& text) {
    // Plain ASCII reads the same in both encodings and is returned as it is. High bytes that do
    // not form valid UTF-8 are taken to be Latin-9 already and are returned unchanged too.
    const bool high =
        std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (!high || !nv::utf8_valid(text))
        return text;
    // Comparing the counts of "?" keeps question marks the user typed: "Ω?" holds one before the
    // conversion and two after it, so it is refused, while "é?" holds one both times and passes.
    // No byte of a multi-byte UTF-8 character can be mistaken for "?".
    const std::string latin9 = nv::utf8_to_latin9(text);
    // Every character Latin-9 lacks becomes "?".
    if (std::count(latin9.begin(), latin9.end(), '?') != std::count(text.begin(), text.end(), '?'))
        return std::nullopt;
    return latin9;
}

// The cast matters where char is signed: without it bytes from 0x80 up would be negative, compare
// below 0x20, and refuse names with accented letters.
bool has_control_byte(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7f;
    });
}

// Reads the file into the stores it asks for; false on the first error,
// which the error names.
bool lcr_read(const cfg_pool* pool, const std::string& file, std::vector<lcr_store>& stores, lcr_import_error& error,
              std::vector<std::string>& shortened) {
    // The pool is only read here, for its limits and features. Blocks and lines beyond those
    // limits are still parsed and checked, but they leave no store behind.
    const int carriers = pbx_count(pool, "#lcr_carrier"), zones = pbx_count(pool, "#lcr_zones");
    const int profiles = lcr_profile_count(pool);
    // A negative count would turn into a huge size_t and switch the length check off, so it is
    // raised to 0 first.
    const size_t prefix_length = static_cast<size_t>(std::max(0, pbx_count(pool, "lcr_prefix_l")));
    const bool has_s0 = pbx_feature(pool, "lcr_s0") != 0, has_fb = pbx_feature(pool, "lcr_fb") != 0;
    lcr_state st = lcr_state::header;
    // prefix and profile count the lines within the current braces; carrier and zone hold the
    // index of the last block opened, -1 before the first or when its number was unusable.
    int version = 0, carrier = -1, zone = -1, prefix = 0, profile = 0;
    // The line being read, the line that began the block being read, and
    // the last line that held something.
    int line_no = 0, block_no = 0, last_no = 0;
    std::string block_line, last_line;
    // Returns false so that a state can fill the error and leave lcr_read in one statement.
    auto refuse = [&](lcr_import_error::kind_t kind, int at, const std::string& text) {
        error = {kind, at, text};
        return false;
    };
    // Tested when storing, not when reading: a file from a larger system may hold "CARRIER 9" for
    // a pool of eight carriers, and its lines are checked and then dropped.
    auto carrier_ok = [&] { return carrier >= 0 && carrier < carriers; };
    auto zone_ok = [&] { return zone >= 0 && zone < zones; };
    auto text = [&](int module, int element, int index, const std::string& t) {
        stores.push_back({lcr_store::TEXT, module, element, index, t, 0});
    };
    // Carrier and zone names are held to the length the page edits.
    auto name = [&](int module, int index, const std::string& t) {
        // The text is Latin-9 by now, so one byte is one letter and the cut cannot split a
        // character. The full name goes into the list, for the user to recognise.
        if (t.size() > static_cast<size_t>(LCR_NAME_LENGTH))
            shortened.push_back(t);
        text(module, 0, index, t.substr(0, LCR_NAME_LENGTH));
    };
    // The S0 port: 255 without "s0=", refused when it is no byte.
    auto read_s0 = [&](const std::string& line) {
        // The port is checked before the feature and the carrier, so a bad value refuses the file
        // even where the port would not be stored.
        const std::optional<std::string> v = lcr_line_value(line, "s0=");
        const int port = v ? byte_number(*v) : 255;
        if (port < 0)
            return refuse(lcr_import_error::BAD_BYTE, line_no, line);
        if (has_s0 && carrier_ok())
            stores.push_back({lcr_store::BYTE, 60, 3, carrier, {}, port});
        return true;
    };
    // A carrier or zone name: no control byte, Latin-9 letters only.
    auto read_name = [&](int module, bool ok, const std::string& line, const std::string& value) {
        // Looks at the raw value, before any conversion. Here too the checks come before ok, so an
        // unusable name in a block outside the pool's range still refuses the file.
        if (has_control_byte(value))
            return refuse(lcr_import_error::CONTROL_BYTE, line_no, line);
        const std::optional<std::string> latin9 = latin9_name(value);
        if (!latin9)
            return refuse(lcr_import_error::NOT_LATIN9, line_no, line);
        if (ok)
            name(module, module == 60 ? carrier : zone, *latin9);
        return true;
    };
    // Sets the error itself instead of calling refuse, because this message also needs the limit.
    auto too_long = [&](const std::string& line, size_t limit) {
        error = {lcr_import_error::TOO_LONG, line_no, line, static_cast<int>(limit)};
        return false;
    };
    size_t pos = 0;
    while (pos < file.size()) {
        // The last line may lack its newline and then runs to the end of the file. A newline at
        // the very end adds no empty line, as pos has then reached the file's size.
        size_t end = file.find('\n', pos);
        if (end == std::string::npos)
            end = file.size();
        const std::string line = trim(file.substr(pos, end - pos));
        pos = end + 1;
        // Blank lines count too, so the number in an error matches what an editor shows, counted
        // from 1.
        ++line_no;
        if (!line.empty()) {
            last_no = line_no;
            last_line = line;
        }
        auto bad = [&] { return refuse(lcr_import_error::BAD_LINE, line_no, line); };
        // Lets a state hand its line on to the next one. Only s0_optional does so, and it goes to
        // block, which never asks again, so a line passes through the switch at most twice.
        bool again = true;
        while (again) {
            again = false;
            switch (st) {
            case lcr_state::header:
                // The mark may stand anywhere in the line, so bytes in front of it, such as a byte
                // order mark, do no harm. A blank first line is refused.
                if (line.find("NV-LCR") == std::string::npos)
                    return bad();
                st = lcr_state::version;
                break;
            case lcr_state::version: {
                const std::optional<std::string> v = lcr_line_value(line, "ver=");
                if (!v)
                    return bad();
                // The version picks the line layout: below 2 no fallback line, from 2 a fallback
                // line and the closing tries, from 4 an S0 line in a fixed place. atoi gives 0 for
                // text without digits, which reads as the oldest layout.
                version = std::atoi(v->c_str());
                st = version == 3 ? lcr_state::skip : lcr_state::block;
                break;
            }
            // Version 3 has one line between its version and its first block; it is passed over
            // whatever it holds.
            case lcr_state::skip: st = lcr_state::block; break;
            case lcr_state::block:
                // Set only in this state, so while a block is being read these two keep its
                // opening line for the CUT error. Lines that open no block, blank ones included,
                // are passed over here.
                block_no = line_no;
                block_line = line;
                if (line.find("CARRIER ") != std::string::npos) {
                    // The number is read at a fixed offset, the length of "CARRIER ": "CARRIER 3"
                    // gives 3. If the same carrier appears twice, both blocks leave stores and the
                    // later one wins.
                    carrier = line.size() > 8 ? number_of(line.substr(8)) : -1;
                    st = lcr_state::carrier_name;
                } else if (line.find("ZONE ") != std::string::npos) {
                    zone = line.size() > 5 ? number_of(line.substr(5)) : -1;
                    st = lcr_state::zone_name;
                } else if (line.find("TABLE") != std::string::npos) {
                    profile = 0;
                    st = lcr_state::table_open;
                }
                break;
            case lcr_state::carrier_name: {
                // The name must be on the very next line; a blank line between the block's first
                // line and its name is refused.
                const std::optional<std::string> v = lcr_line_value(line, "name=");
                if (!v)
                    return bad();
                if (!read_name(60, carrier_ok(), line, *v))
                    return false;
                st = lcr_state::carrier_number;
                break;
            }
            case lcr_state::carrier_number: {
                const std::optional<std::string> v = lcr_line_value(line, "number=");
                if (!v)
                    return bad();
                if (has_control_byte(*v))
                    return refuse(lcr_import_error::NUMBER_CONTROL_BYTE, line_no, line);
                // Unlike a name, a number is refused rather than shortened: a cut dialling prefix
                // would be a different one.
                if (v->size() > prefix_length)
                    return too_long(line, prefix_length);
                if (carrier_ok())
                    text(60, 1, carrier, *v);
                st = lcr_state::colour;
                break;
            }
            // The colour and fallback lines are counted but not looked at; they only move the
            // state on, by version. Version 1 goes from the colour straight to the optional port,
            // version 2 takes the fallback line first.
            case lcr_state::colour: st = version < 2 ? lcr_state::s0_optional : lcr_state::fallback; break;
            case lcr_state::fallback: st = version < 4 ? lcr_state::s0_optional : lcr_state::s0; break;
            case lcr_state::s0:
                // In this layout the line is used up even when it holds no "s0=", and the port is
                // then 255.
                if (!read_s0(line))
                    return false;
                st = lcr_state::block;
                break;
            case lcr_state::s0_optional:
                // A file of an older version may still carry the S0 port
                // after the colour or fallback line.
                st = lcr_state::block;
                // Only the line right behind the carrier is tried. Anything else, such as the next
                // "CARRIER 1", goes back through the switch as a block line; without that, the
                // following block would lose its first line.
                if (line.find("s0=") != std::string::npos) {
                    if (!read_s0(line))
                        return false;
                } else
                    again = true;
                break;
            case lcr_state::zone_name: {
                const std::optional<std::string> v = lcr_line_value(line, "name=");
                if (!v)
                    return bad();
                if (!read_name(61, zone_ok(), line, *v))
                    return false;
                st = lcr_state::zone_open;
                break;
            }
            case lcr_state::zone_open:
                if (line.empty() || line[0] != '{')
                    return bad();
                prefix = 0;
                st = lcr_state::prefixes;
                break;
            case lcr_state::prefixes:
                // A line that starts with "}" closes the zone; whatever stands behind the brace is
                // ignored.
                if (!line.empty() && line[0] == '}') {
                    st = lcr_state::block;
                } else {
                    if (has_control_byte(line))
                        return refuse(lcr_import_error::PREFIX_CONTROL_BYTE, line_no, line);
                    if (line.size() > static_cast<size_t>(LCR_PREFIX_LENGTH))
                        return too_long(line, LCR_PREFIX_LENGTH);
                    // zone_ok comes first, so lcr_prefix_count is not asked about a zone the pool
                    // does not have.
                    if (zone_ok() && prefix < lcr_prefix_count(pool, zone))
                        text(62, zone, prefix, line);
                    // Counts lines that were not stored as well, so a prefix's index is its
                    // position in the braces. A blank line uses up a place and stores an empty
                    // prefix.
                    ++prefix;
                }
                break;
            case lcr_state::table_open:
                if (line.empty() || line[0] != '{')
                    return bad();
                st = lcr_state::profiles;
                break;
            case lcr_state::profiles:
                // A blank line within the braces counts as a profile without digits, and a short
                // line is accepted: the half hours it does not reach keep their reset value.
                if (!line.empty() && line[0] == '}') {
                    st = lcr_state::tries;
                } else {
                    // Every character a half hour's digit: a line with
                    // another would move every later half hour.
                    if (line.size() > static_cast<size_t>(LCR_HALF_HOURS) ||
                        !std::all_of(line.begin(), line.end(),
                                     [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
                        error = {lcr_import_error::BAD_PROFILE, line_no, line, LCR_HALF_HOURS};
                        return false;
                    }
                    // Profiles beyond those of the pool have passed the same check but are
                    // dropped.
                    if (profile < profiles)
                        stores.push_back({lcr_store::PROFILE, 63, 0, profile, line, 0});
                    ++profile;
                }
                break;
            // Exactly one line is looked at here, the one right after the table's closing brace.
            // In a file below version 2 it may be anything.
            case lcr_state::tries: {
                // From version 2 the file ends with its fallback tries.
                const std::optional<std::string> v = lcr_line_value(line, "fallbackTries=");
                if (!v && version >= 2)
                    return bad();
                const int tries = v ? byte_number(*v) : 0;
                if (tries < 0)
                    return refuse(lcr_import_error::BAD_BYTE, line_no, line);
                // Stored only if the file gave a value, so a missing line leaves the reset's own
                // value rather than writing 0.
                if (v && has_fb)
                    stores.push_back({lcr_store::BYTE, 64, 0, 0, {}, tries});
                st = lcr_state::end;
                break;
            }
            // Everything after the tries line is ignored, further carrier or zone blocks included,
            // so the table has to come last.
            case lcr_state::end: break;
            }
        }
    }
    // A file cut inside a block (a carrier's name, number, colour, fallback
    // or S0 line, a zone's name, braces or prefixes, the table's profiles
    // still to come) is not taken; the error names the block's first line.
    // One that ends between blocks, before its table was closed (and, from
    // version 2, before its fallback tries), names its last line.
    switch (st) {
    // The header state either refuses its line or moves on, so it is still current only when the
    // file had no bytes at all.
    case lcr_state::header: return refuse(lcr_import_error::EMPTY, 0, {});
    case lcr_state::version:
    case lcr_state::skip:
    case lcr_state::block:
    // The carrier is already complete without its optional port, so a file ending here counts as
    // ended between blocks, not as cut.
    case lcr_state::s0_optional: return refuse(lcr_import_error::ENDED, last_no, last_line);
    case lcr_state::tries:
        if (version >= 2)
            return refuse(lcr_import_error::ENDED, last_no, last_line);
        return true;
    case lcr_state::carrier_name:
    case lcr_state::carrier_number:
    case lcr_state::colour:
    case lcr_state::fallback:
    case lcr_state::s0:
    case lcr_state::zone_name:
    case lcr_state::zone_open:
    case lcr_state::prefixes:
    case lcr_state::table_open:
    case lcr_state::profiles: return refuse(lcr_import_error::CUT, block_no, block_line);
    // Only lcr_state::end is left for this case: a file that was read through its tries line.
    default: return true;
    }
}

int hex_value(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A profile's half hours with the hex digits of its file line laid over
// them from the first, up to the profile's end.
lcr_profile profile_with_digits(lcr_profile halves, const std::string& digits) {
    // halves is a copy, so the caller's profile stays as it was. The digits "12" laid over f f f f
    // give 1 2 f f.
    size_t nibble = 0;
    for (char c : digits) {
        // lcr_read has let only hex digits into a store, so the skip does not occur for its lines;
        // a skipped character would not use up a half hour.
        const int v = hex_value(c);
        if (v < 0)
            continue;
        if (nibble >= halves.size())
            break;
        halves[nibble++] = static_cast<uint8_t>(v);
    }
    return halves;
}

// The name the reset gives carrier or zone n (counted from 1).
std::string reset_name(const char* key, int n) { return std::string(pbx_text(key)) + " " + std::to_string(n); }

// Works out what an import would leave without touching the pool: an element counts when it is in
// use now and would be unused after the reset and the stores. One that merely gets other values is
// not counted.
lcr_clears count_clears(const cfg_pool* pool, const std::vector<lcr_store>& stores) {
    // What the stores leave in an element: the last store for it, or the
    // reset value.
    std::map<std::array<int, 3>, const lcr_store*> stored;
    // A later store for the same place replaces the earlier one, as it does when the import writes
    // them in order. The map points into the vector, which must not change while it is in use.
    for (const lcr_store& s : stores)
        stored[{s.module, s.element, s.index}] = &s;
    auto after_text = [&](int m, int e, int i, const std::string& reset) {
        const auto it = stored.find({m, e, i});
        return it == stored.end() ? reset : it->second->text;
    };
    auto after_byte = [&](int m, int e, int i, int reset) {
        const auto it = stored.find({m, e, i});
        return it == stored.end() ? reset : it->second->value;
    };
    const bool has_s0 = pbx_feature(pool, "lcr_s0") != 0;
    lcr_clears clears;
    for (int i = 0, n = pbx_count(pool, "#lcr_carrier"); i < n; ++i) {
        // Indexes count from 0 and the reset names from 1, so carrier 0 is compared with the name
        // ending in 1.
        const std::string reset = reset_name("cfg_lcr_carrier", i + 1);
        // A carrier that has just its reset name, no number and port 255 counts as unused. The
        // port takes part only where the pool has S0.
        auto used = [&](const std::string& name, const std::string& prefix, int s0) {
            return (!name.empty() && name != reset) || !prefix.empty() || (has_s0 && s0 != 255);
        };
        // For example, a carrier with a number in the pool and no block in the file is used before
        // and not after, which adds one.
        if (used(text_of(pool, 60, 0, i), text_of(pool, 60, 1, i), byte_of(pool, 60, 3, i, 255)) &&
            !used(after_text(60, 0, i, reset), after_text(60, 1, i, ""), after_byte(60, 3, i, 255)))
            ++clears.carriers;
    }
    for (int i = 0, n = pbx_count(pool, "#lcr_zones"); i < n; ++i) {
        const std::string reset = reset_name("cfg_lcr_zone", i + 1);
        // A zone is in use if it has a name of its own or at least one prefix, so a zone that
        // loses its name but keeps a prefix is not counted.
        bool before = !text_of(pool, 61, 0, i).empty() && text_of(pool, 61, 0, i) != reset;
        const std::string name = after_text(61, 0, i, reset);
        bool after = !name.empty() && name != reset;
        for (int j = 0, m = lcr_prefix_count(pool, i); j < m; ++j) {
            before = before || !text_of(pool, 62, i, j).empty();
            after = after || !after_text(62, i, j, "").empty();
        }
        if (before && !after)
            ++clears.zones;
    }
    auto used = [](const lcr_profile& halves) {
        return std::any_of(halves.begin(), halves.end(), [](uint8_t h) { return h != LCR_NO_CARRIER; });
    };
    // Stands for a profile after the reset. A profile the file does not mention gets no digits,
    // stays at this value and so counts as cleared if it was in use.
    lcr_profile none;
    none.fill(LCR_NO_CARRIER);
    for (int p = 0, n = lcr_profile_count(pool); p < n; ++p)
        if (used(lcr_profile_read(pool, p)) && !used(profile_with_digits(none, after_text(63, 0, p, ""))))
            ++clears.profiles;
    return clears;
}

// Reads the file for either public reader: the error (cleared first) and
// the names shortened go where the caller asks, or nowhere.
bool read_for(const cfg_pool* pool, const std::string& file, std::vector<lcr_store>& stores, lcr_import_error* error,
              std::vector<std::string>* shortened) {
    // Gives e something to refer to when the caller wants no error, so the reading code needs no
    // null checks.
    lcr_import_error ignored;
    lcr_import_error& e = error ? *error : ignored;
    e = {};
    std::vector<std::string> cut;
    // A null pool fails here with the error in its cleared state. The list of shortened names is
    // handed over only after success; on failure the caller's list stays as it was.
    if (!pool || !lcr_read(pool, file, stores, e, cut))
        return false;
    if (shortened)
        *shortened = std::move(cut);
    return true;
}

}  // namespace

// A dry run of lcr_import_text: the same reading and the same errors, but the pool is const and
// the stores are only counted. clears is written only when the file is accepted.
bool lcr_import_check(const cfg_pool* pool, const std::string& file, lcr_clears* clears, lcr_import_error* error) {
    std::vector<lcr_store> stores;
    if (!read_for(pool, file, stores, error, nullptr))
        return false;
    if (clears)
        *clears = count_clears(pool, stores);
    return true;
}

bool lcr_import_text(cfg_pool* pool, const std::string& file, lcr_import_error* error,
                     std::vector<std::string>* shortened) {
    std::vector<lcr_store> stores;
    // The whole file is read before anything is written, so a refused file leaves the pool as it
    // was.
    if (!read_for(pool, file, stores, error, shortened))
        return false;
    // The reset must come before the stores: it puts everything the file does not mention back to
    // its default, and run afterwards it would wipe the import.
    pbx_default_lcr(pool, 0, 0);
    for (const lcr_store& s : stores) {
        switch (s.kind) {
        case lcr_store::TEXT: cfgp_set_string(pool, s.module, s.element, s.index, s.text.c_str(), 0); break;
        case lcr_store::BYTE:
            // byte_number has limited the value to 0 to 255 and a missing port is 255, so the cast
            // loses nothing.
            cfgp_set_byte(pool, s.module, s.element, s.index, static_cast<uint8_t>(s.value), 0);
            break;
        case lcr_store::PROFILE:
            // Reads the profile back after the reset and lays the digits over it, so half hours
            // beyond a short line keep the reset's value.
            lcr_profile_write(pool, s.index, profile_with_digits(lcr_profile_read(pool, s.index), s.text));
            break;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// The upload page and the download producer

int page_profi_impexp_lcr_download(navigator_page* page, safe_string& out) {
    // Without a pool nothing is appended and 0 is returned; 1 tells that out holds the export.
    const cfg_pool* pool = cfg_page_pool(page);
    if (!pool)
        return 0;
    out.append(lcr_export_text(pool));
    return 1;
}

namespace {

// Empty while there is nothing to report, "1" after an import, "0" after a refusal; the page body
// picks its view by it. The detail is the text that goes with it.
constexpr const char* result_var = "lcr_ul_result";
constexpr const char* detail_var = "lcr_ul_detail";

// What the refusal says of its line: the text with control bytes shown as
// "?", cut to 60 characters (UTF-8 text shown as such).
std::string refusal_text(const lcr_import_error& e) {
    std::string shown = e.text;
    if (utf8_valid(shown)) {
        // Steps character by character, a first byte and then its continuation bytes (10xxxxxx),
        // so the cut after 60 characters never splits one. The cut comes before the conversion and
        // so counts characters of the file's line.
        size_t end = 0;
        for (int n = 0; end < shown.size() && n < 60; ++n)
            for (++end; end < shown.size() && (static_cast<unsigned char>(shown[end]) & 0xC0) == 0x80;)
                ++end;
        shown = utf8_to_latin9_refs(shown.substr(0, end));
    } else {
        shown = shown.substr(0, 60);
    }
    // Comes after the conversion, which needs the line's own bytes. One byte is replaced by one,
    // so the length stays.
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    if (e.kind == lcr_import_error::EMPTY)
        return pbx_text("text_lcr_ul_empty");
    // These two messages also name the limit, between the line number and the text, so they take
    // one argument more than the rest.
    if (e.kind == lcr_import_error::TOO_LONG || e.kind == lcr_import_error::BAD_PROFILE)
        return loc_format(pbx_text_table(),
                          e.kind == lcr_import_error::TOO_LONG ? "text_lcr_ul_long" : "text_lcr_ul_profile", e.line,
                          e.limit, shown);
    // BAD_LINE has no branch of its own and takes the last text; so would a new kind until it is
    // given one here.
    const char* key = e.kind == lcr_import_error::CUT                   ? "text_lcr_ul_cut"
                      : e.kind == lcr_import_error::ENDED               ? "text_lcr_ul_ended"
                      : e.kind == lcr_import_error::CONTROL_BYTE        ? "text_lcr_ul_control"
                      : e.kind == lcr_import_error::PREFIX_CONTROL_BYTE ? "text_lcr_ul_control_prefix"
                      : e.kind == lcr_import_error::NUMBER_CONTROL_BYTE ? "text_lcr_ul_control_number"
                      : e.kind == lcr_import_error::NOT_LATIN9          ? "text_lcr_ul_latin9"
                      : e.kind == lcr_import_error::BAD_BYTE            ? "text_lcr_ul_byte"
                                                                        : "text_lcr_ul_line";
    return loc_format(pbx_text_table(), key, e.line, shown);
}

// An import that clears settings waits in the navigator for the user's
// answer: the file, and the result "?" with the question as the detail.
constexpr const char* pending_var = "lcr_ul_pending";

void back_click(navigator* nav, void*) {
    // Serves the result's "<" button as well as the refusal to import. Removing the pending file
    // is all it takes to cancel, as the pool has not been touched yet, and without a result the
    // page shows its upload form again.
    nav->variables.remove(result_var);
    nav->variables.remove(detail_var);
    nav->variables.remove(pending_var);
    if (navigator_find_page(nav, "profi_lcr"))
        navigator_jump(nav, "profi_lcr", 0);
}

// Imports a file and keeps the result for the page.
void import_now(navigator* nav, cfg_pool* pool, const std::string& file) {
    lcr_import_error error;
    std::vector<std::string> shortened;
    const bool ok = lcr_import_text(pool, file, &error, &shortened);
    // The result is set on both paths. The detail is then either set or removed, because the
    // question from before the import may still be in it.
    navigator_set_var(nav, result_var, ok ? "1" : "0");
    if (!ok)
        navigator_set_var(nav, detail_var, refusal_text(error).c_str());
    else if (shortened.empty())
        nav->variables.remove(detail_var);
    else {
        // The names the import shortened, each in quotes.
        std::string names;
        for (const std::string& n : shortened)
            names += (names.empty() ? "\"" : ", \"") + n + "\"";
        navigator_set_var(nav, detail_var,
                          loc_format(pbx_text_table(), "text_lcr_ul_shortened", LCR_NAME_LENGTH, names));
    }
}

void import_click(navigator* nav, void*) {
    // A copy is taken before the variable is removed, so the held file is used at most once.
    const std::string file = navigator_var(nav, pending_var);
    nav->variables.remove(pending_var);
    // Imports only while the question is still open; a click that arrives after the result has
    // changed just drops the held file.
    if (navigator_var(nav, result_var) == "?")
        import_now(nav, cfg_nav_pool(nav), file);
}

}  // namespace

// Deals with an arriving upload first and then builds one of three views from the result variable:
// the upload form, the question before clearing settings, or the outcome. The state lives in the
// navigator, so a later call of this function shows the same view until a button changes it.
static int page_profi_impexp_lcr_body(navigator_page* page, web_form* form, visual_container* content) {
    navigator* nav = page->nav;
    cfg_pool* pool = cfg_page_pool(page);
    const std::string action = nav->session ? "/nvcfg?NVSID=" + nav->session->id : std::string("/nvcfg");
    // Created on each call, even when another view follows, because visual_upload_take needs it to
    // fetch the file; it joins the content only in the first view.
    visual_upload_field* upload = visual_upload_field_new(form, "dialog", action.c_str(), ".lcr",
                                                          pbx_text("text_lcr_file"), pbx_text("text_post"));
    std::string file;
    if (visual_upload_take(upload, &file, nullptr)) {
        // A file that would clear carriers, zones or profiles is only held
        // until the user says to import it.
        lcr_import_error error;
        lcr_clears clears;
        // A new upload replaces one still waiting for its answer; otherwise a refused file could
        // leave the older one behind.
        nav->variables.remove(pending_var);
        if (!lcr_import_check(pool, file, &clears, &error)) {
            navigator_set_var(nav, result_var, "0");
            navigator_set_var(nav, detail_var, refusal_text(error).c_str());
        } else if (clears.any()) {
            navigator_set_var(nav, result_var, "?");
            navigator_set_var(nav, pending_var, file);
            navigator_set_var(
                nav, detail_var,
                loc_format(pbx_text_table(), "text_lcr_ul_clears", clears.carriers, clears.zones, clears.profiles)
                    .c_str());
        } else {
            // Nothing in use would be lost, so no question is asked. import_now reads the file
            // again from the start, as the check keeps no stores.
            import_now(nav, pool, file);
        }
        // The upload's own variables go in all three cases; a file that still waits for its answer
        // lives on under pending_var.
        nav->variables.remove("upload_data");
        nav->variables.remove("upload_filename");
    }
    // Read after the upload was handled, so the call that takes the file already shows its
    // outcome.
    const std::string result = navigator_var(nav, result_var);
    if (result.empty()) {
        visual_container_add(content, visual_smarttext_new(form, nullptr, navigator_page_get_text(page, "info").c_str(),
                                                           nullptr, nullptr));
        visual_container_add(content, upload);
        return 1;
    }
    if (result == "?") {
        visual_grid* dialog = visual_grid_new(form, "dialog", -1, "dialog");
        // The question spans both columns, above the two buttons of the next row.
        visual_grid_add_cell(dialog, visual_grid_add_row(dialog), -1, -1, 2, 1, 0,
                             visual_label_new(form, "textb", navigator_var(nav, detail_var), false), nullptr);
        // This row is asked for only after the cell above is in place, since a new row may move
        // the earlier ones and make a kept pointer stale.
        grid_row* row = visual_grid_add_row(dialog);
        visual_grid_add_cell(dialog, row, -1, -1, 1, 1, 0,
                             visual_button_new(form, {.class_style = "pushbtn",
                                                      .kind = 1,
                                                      .text = pbx_text("text_lcr_ul_apply"),
                                                      .image = "/images/ok_off.gif",
                                                      .name = "lcr_ul_apply",
                                                      .click = import_click}),
                             nullptr);
        visual_grid_add_cell(dialog, row, -1, -1, 1, 1, 0,
                             visual_button_new(form, {.class_style = "pushbtn",
                                                      .kind = 1,
                                                      .text = pbx_text("text_lcr_ul_keep"),
                                                      .image = "/images/cancel_off.gif",
                                                      .name = "lcr_ul_back",
                                                      .click = back_click}),
                             nullptr);
        visual_container_add(content, dialog);
        form_add_widget(form, visual_hidden_submit_new(form));
        return 1;
    }
    // Any result other than "1" is shown as a refusal.
    const bool ok = result == "1";
    visual_grid* dialog = visual_grid_new(form, "dialog", -1, "dialog");
    grid_row* row = visual_grid_add_row(dialog);
    visual_grid_add_cell(
        dialog, row, -1, -1, 1, 1, 0,
        visual_label_new(form, ok ? "textb" : "error", pbx_text(ok ? "text_lcr_ul_ok" : "text_lcr_ul_error"), false),
        nullptr);
    visual_grid_add_cell(dialog, row, -1, -1, 1, 1, 0,
                         visual_button_new(form, {.class_style = "pushbtn",
                                                  .kind = 1,
                                                  .text = "<",
                                                  .image = ok ? "/images/ok_off.gif" : "/images/cancel_off.gif",
                                                  .name = "lcr_ul_back",
                                                  .click = back_click}),
                         nullptr);
    // The refusal's reason, with its line, in a row of its own (added after
    // the first row is complete: a new row may move the rows).
    if (const std::string detail = navigator_var(nav, detail_var); !detail.empty())
        visual_grid_add_cell(dialog, visual_grid_add_row(dialog), -1, -1, 1, 1, 0,
                             visual_label_new(form, ok ? "text" : "error", detail, false), nullptr);
    visual_container_add(content, dialog);
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}

// Ties the page's two directions together: the body takes uploads, the download hook hands out the
// export. constinit makes the compiler reject a value that is not constant, so the table is filled
// before any start-up code can look at it.
constinit const cfg_page_hooks page_profi_impexp_lcr{.body = page_profi_impexp_lcr_body,
                                                     .help = false,
                                                     .tree = "top",
                                                     .print_kind = 0,
                                                     .linked = false,
                                                     .title = "page_profi_upload_lcr",
                                                     .info = "info_profi_upload_lcr",
                                                     .download = page_profi_impexp_lcr_download};
