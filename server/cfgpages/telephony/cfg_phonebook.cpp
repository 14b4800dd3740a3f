/*
 * Shows, edits, exports and imports the PBX phone book, held as two config elements per entry
 * index: 0 the name in PBX bytes, 1 the number. Both phone-book pages render through page_pb_body,
 * which keeps filter, offset and new-entry index in navigator variables that the click handlers
 * change between renders. An import moves through the pb_imp_* variables: the upload is kept, each
 * render previews it with pb_import_read, and OK reads it again and passes the result to
 * pb_import_store. Names become Latin-1 for display, filter and sorting; export and the keypad
 * search use the stored bytes.
 */
#include "server/cfgpages/telephony/cfg_phonebook.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "server/cfgpages/cfg_binding.h"
#include "server/cfgpages/cfg_page_body.h"
#include "server/cfgpages/cfg_page_frame.h"
#include "server/core/session_manager.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_text.h"
#include "server/pbxmodel/pbx_texts.h"
#include "server/webui/button.h"
#include "server/webui/combo.h"
#include "server/webui/grid.h"
#include "server/webui/smarttext.h"
#include "server/webui/special.h"
#include "server/webui/vtable.h"
#include "server/webui/web_form.h"

using namespace nv;

namespace {

constexpr const char* dial_chars = "0123456789*#";

// The stored bytes of an element up to its first zero byte.
std::string stored_text(const cfg_pool* pool, int element, int index) {
    const cfg_data* e = cfgp_find(pool, index, PB_MODULE, element);
    // A missing element and one of length zero both read as empty text, so callers cannot tell
    // them apart and need not.
    if (!e || !e->length)
        return {};
    const char* p = reinterpret_cast<const char*>(e->data());
    // strnlen stops at the element's length, since a text that fills the element has no zero byte
    // to end it.
    return std::string(p, strnlen(p, e->length));
}

// No pool, or a negative count, gives 0, so loops over the entries simply do not run.
int entry_count(const cfg_pool* pool) { return pool ? std::max(0, pbx_count(pool, "#pb")) : 0; }

// True only if the whole text is well-formed and holds at least one multi-byte sequence. Plain
// ASCII gives false and is imported as it is. Single-byte text fails at its first special letter:
// in "M\xfcller" the 0xfc is no lead byte, and an 0xe4 would need two continuation bytes after it.
bool is_utf8_multibyte_file(const std::string& s) {
    bool multi = false;
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        int more = c < 0x80                   ? 0
                   : (c >= 0xc2 && c <= 0xdf) ? 1
                   : (c >= 0xe0 && c <= 0xef) ? 2
                   : (c >= 0xf0 && c <= 0xf4) ? 3
                                              : -1;
        // Refuses a byte that cannot lead a sequence, and a sequence cut off by the end of the
        // text. The loop below relies on this to stay inside s.
        if (more < 0 || (more > 0 && i + static_cast<size_t>(more) >= s.size()))
            return false;
        for (int k = 1; k <= more; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80)
                return false;
        multi |= more > 0;
        // Steps over the lead byte and its continuation bytes, so the next round starts on a lead
        // byte again.
        i += static_cast<size_t>(more) + 1;
    }
    return multi;
}

// One leading quote or apostrophe and every trailing one removed.
std::string unquote(std::string f) {
    if (!f.empty() && (f.front() == '"' || f.front() == '\''))
        f.erase(0, 1);
    // The front was handled first, so a field that is a lone quote is already empty here. Quotes
    // inside the text stay.
    while (!f.empty() && (f.back() == '"' || f.back() == '\''))
        f.pop_back();
    return f;
}

// A German letter in ISO-8859-15 becomes the PBX's byte; the PBX's own
// bytes stay (the two byte sets do not overlap).
std::string to_pbx_bytes(const std::string& s) {
    std::string out = s;
    for (char& ch : out) {
        const auto c = static_cast<unsigned char>(ch);
        // The test of c itself is needed because strchr also finds the terminating zero, so a zero
        // byte would otherwise count as a German letter.
        if (std::strchr("\xc4\xd6\xdc\xe4\xf6\xfc\xdf", c) && c)
            ch = static_cast<char>(latin1_char_to_pbx(c));
    }
    return out;
}

// The length is counted in bytes, so this must run after to_pbx_bytes. Control characters are
// refused; an empty name fits.
bool name_fits(const std::string& name) {
    if (name.size() > PB_NAME_LENGTH)
        return false;
    return std::none_of(name.begin(), name.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c < 0x20 || c == 0x7f;
    });
}

// An empty number fits too, so an import line may carry a name alone.
bool number_fits(const std::string& number) {
    return number.size() <= PB_NUMBER_LENGTH && number.find_first_not_of(dial_chars) == std::string::npos;
}

// Takes digits only, so a sign or a blank fails, and leading zeros are fine: "007" gives 7. The
// limit of six digits keeps atoi within the range of int. out is left alone on failure.
bool parse_index(const std::string& text, int& out) {
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    out = std::atoi(text.c_str());
    return true;
}

}  // namespace

// One line per entry that has a name or a number: three-digit index, name and number, each quoted,
// with tabs between. Entry 7 with Anna and 123 gives "007", "Anna", "123". The bytes go out as
// stored, and pb_import_read with take_index accepts this layout. Entries that are wholly empty
// are left out, so importing the file again does not clear them.
std::string pb_export_text(const cfg_pool* pool) {
    std::string out;
    const int count = entry_count(pool);
    for (int i = 0; i < count; ++i) {
        const std::string name = stored_text(pool, 0, i), number = stored_text(pool, 1, i);
        if (name.empty() && number.empty())
            continue;
        char index[16];
        std::snprintf(index, sizeof index, "\"%.3i\"", i);
        out += index;
        out += "\t\"" + name + "\"\t\"" + number + "\"\r\n";
    }
    return out;
}

// Only reads the pool; the changes are left to pb_import_store, so a preview may call this on each
// render. state 0 means all lines were read, 1 no free entry left, 2 a bad index, 3 too few
// fields, 4 text that does not fit. Any state but 0 ends the reading at scan.line, and the rows
// gathered before it stay in scan.rows.
pb_import_scan pb_import_read(const cfg_pool* pool, const std::string& file, bool take_index) {
    pb_import_scan scan;
    const int count = entry_count(pool);
    // The stored names are single-byte text, so a UTF-8 file is refused as a whole before any line
    // is split. The reported line is then 1, wherever the letters stand.
    if (is_utf8_multibyte_file(file)) {
        scan.state = 4;
        scan.line = 1;
        return scan;
    }
    // Marks the entries given to earlier lines. The pool does not change while reading, so without
    // it each line lacking an index would get the same free entry.
    std::vector<bool> taken(static_cast<size_t>(count), false);
    int next_free = 0;
    int line_number = 0;
    size_t pos = 0;
    while (pos < file.size() && scan.state == 0) {
        size_t end = file.find('\n', pos);
        // The last line may lack its line feed. pos then lands one past the end, which ends the
        // outer loop.
        if (end == std::string::npos)
            end = file.size();
        std::string line = file.substr(pos, end - pos);
        pos = end + 1;
        ++line_number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Blank lines are skipped but already counted, so line_number matches what an editor
        // shows.
        if (line.empty())
            continue;
        std::vector<std::string> fields;
        for (size_t p = 0;;) {
            const size_t tab = line.find('\t', p);
            // Even a line without a tab yields one field, so fields[0] below exists in every case.
            fields.push_back(unquote(line.substr(p, tab == std::string::npos ? std::string::npos : tab - p)));
            if (tab == std::string::npos)
                break;
            p = tab + 1;
        }
        // The column of the name: with take_index the index stands before it. An exported line
        // read without the option would take "007" as the name and "Anna" as the number, which
        // number_fits refuses with state 4.
        const size_t first = take_index ? 1 : 0;
        pb_import_row row;
        if (take_index) {
            // After this check the index lies within 0 and count - 1, which the access to taken
            // below depends on. With no entries at all, each index is refused.
            if (!parse_index(fields[0], row.index) || row.index >= count) {
                scan.state = 2;
                scan.line = line_number;
                break;
            }
        }
        // Fields beyond the number are ignored.
        if (fields.size() < first + 2) {
            scan.state = 3;
            scan.line = line_number;
            break;
        }
        // The conversion comes before name_fits, so what is checked is what will be stored. Bytes
        // already in the PBX's form pass unchanged, which lets exported names come back as they
        // were.
        row.name = to_pbx_bytes(fields[first]);
        row.number = fields[first + 1];
        if (!name_fits(row.name) || !number_fits(row.number)) {
            scan.state = 4;
            scan.line = line_number;
            break;
        }
        if (!take_index) {
            // The next entry whose name is empty and that no earlier line took.
            while (next_free < count &&
                   (taken[static_cast<size_t>(next_free)] || !stored_text(pool, 0, next_free).empty()))
                ++next_free;
            // The free entries ran out. Unlike states 2 to 4 this still lets the rows found so far
            // be stored.
            if (next_free >= count) {
                scan.state = 1;
                scan.line = line_number;
                break;
            }
            row.index = next_free;
        }
        // With take_index two lines may name the same entry. Both rows are kept, and the later one
        // wins when they are stored in order.
        taken[static_cast<size_t>(row.index)] = true;
        scan.rows.push_back(std::move(row));
    }
    return scan;
}

// Writes the rows of a scan and returns how many there were. States 2 to 4 store nothing, so a
// faulty file never goes in half; state 1, a full book, stores the rows that found a place.
int pb_import_store(cfg_pool* pool, const pb_import_scan& scan) {
    if (!pool || scan.state > 1)
        return 0;
    for (const pb_import_row& row : scan.rows) {
        // An empty name or number is written as well and so clears what the entry held.
        cfgp_set_bytes(pool, PB_MODULE, 0, row.index, row.name.data(), row.name.size(), 0);
        cfgp_set_bytes(pool, PB_MODULE, 1, row.index, row.number.data(), row.number.size(), 0);
    }
    return static_cast<int>(scan.rows.size());
}

// Decides whether an entry passes the filter; name is expected in Latin-1, as the search is typed.
// An empty search passes all. Otherwise the beginning of the name, without leading blanks, or of
// the number must match.
bool pb_entry_listed(const std::string& search, int index, const std::string& name, const std::string& number) {
    if (search.empty())
        return true;
    // "#" followed by digits alone picks the entry by index: "#12" lists entry 12 only. A lone "#"
    // or "#1a" goes on to the text comparison, where it can match a number that begins with "#".
    if (search[0] == '#' && search.size() > 1 && search.find_first_not_of("0123456789", 1) == std::string::npos)
        return std::atoi(search.c_str() + 1) == index;
    auto begins = [&](const std::string& field) {
        // Without this an empty field would match every search, since no character would be
        // compared.
        if (field.empty())
            return false;
        // Only the shorter length is compared, so the search "Ann" lists Anna, and the search
        // "Annabel" lists Anna as well.
        const size_t n = std::min(field.size(), search.size());
        for (size_t k = 0; k < n; ++k)
            if (pbx_keypad_upper(static_cast<unsigned char>(field[k])) !=
                pbx_keypad_upper(static_cast<unsigned char>(search[k])))
                return false;
        return true;
    };
    const size_t lead = name.find_first_not_of(' ');
    return begins(lead == std::string::npos ? std::string() : name.substr(lead)) || begins(number);
}

// ---------------------------------------------------------------------------
// The phone-book page

namespace {

struct pb_entry {
    int index;
    std::string name;  // Latin-1
    std::string number;
};

std::string latin1_name(const cfg_pool* pool, int index) { return pbx_text_to_latin1_str(stored_text(pool, 0, index)); }

// The fallback covers only an empty value; text that is not a number reads as 0 through atoi.
int var_int(const navigator* nav, const char* name, int fallback) {
    const std::string v = navigator_var(nav, name);
    return v.empty() ? fallback : std::atoi(v.c_str());
}

// The button's user data is the letter's Latin-1 code. The offset goes back to 0 because the old
// position means nothing in the newly filtered list.
void letter_click(navigator* nav, void* user) {
    const auto code = static_cast<char>(reinterpret_cast<intptr_t>(user));
    navigator_set_var(nav, "pb_searchmask", std::string(1, code));
    navigator_set_var(nav, "pb_offset", "0");
}

void show_all_click(navigator* nav, void*) {
    navigator_set_var(nav, "pb_searchmask", "");
    navigator_set_var(nav, "pb_offset", "0");
}

void page_move_click(navigator* nav, void* user) {
    const int step = static_cast<int>(reinterpret_cast<intptr_t>(user));
    // The step is negative for going back, and max keeps the offset from dropping below 0: offset
    // 3 with step -4 gives 0. An offset past the end of the list is put right by page_pb_body.
    navigator_set_var(nav, "pb_offset", std::to_string(std::max(0, var_int(nav, "pb_offset", 0) + step)));
}

// Name and number are tested separately, so an entry with a number but no name is cleared too.
void clear_all_click(navigator* nav, void*) {
    cfg_pool* pool = cfg_nav_pool(nav);
    if (!pool)
        return;
    const int count = entry_count(pool);
    // Entries already empty are left alone, so that a write sends only
    // what was cleared.
    for (int i = 0; i < count; ++i)
        for (int element : {0, 1})
            if (!stored_text(pool, element, i).empty())
                cfgp_set_bytes(pool, PB_MODULE, element, i, "", 0, 0);
}

// The free indexes (entries without a name) as a list.
int free_entry_enum(visual_item* item, void* data, void*) {
    const auto* pool = static_cast<const cfg_pool*>(data);
    if (!pool)
        return 0;
    const int count = entry_count(pool);
    auto label = [&](int i) {
        char text[64];
        std::snprintf(text, sizeof text, pbx_text("cfg_pb_entry_new_nr"), i);
        visual_item_set_label(item, text);
    };
    // A lookup asks for the label of a value already set. Any index in range gets one, free or
    // not; a value out of range, such as -1 when the book is full, stays without a label.
    if (item->counter == ITEM_LOOKUP) {
        if (item->value >= 0 && item->value < count)
            label(item->value);
        return 1;
    }
    // item->value holds the index delivered last, so the search goes on right behind it, while
    // counter only counts the items. With entries 0 and 2 named, the calls deliver 1, then 3 and
    // so on; 0 is returned when no free entry follows.
    for (int i = item->counter < 0 ? 0 : item->value + 1; i < count; ++i) {
        if (stored_text(pool, 0, i).empty()) {
            ++item->counter;
            item->value = i;
            label(i);
            return 1;
        }
    }
    return 0;
}

// Two items: 0 leaves the list in index order, 1 sorts it by name. The value becomes part of the
// text key, for instance "text_pb_sort_val_0x01".
int sort_enum(visual_item* item, void*, void*) {
    auto label = [&](int v) {
        char key[40];
        std::snprintf(key, sizeof key, "text_pb_sort_val_0x%.2x", v);
        visual_item_set_label(item, pbx_text(key));
    };
    if (item->counter == ITEM_LOOKUP) {
        if (item->value == 0 || item->value == 1)
            label(item->value);
        return 1;
    }
    const int k = ++item->counter;
    if (k > 1)
        return 0;
    item->value = k;
    label(k);
    return 1;
}

visual_object* text_label(web_form* form, const char* cls, const std::string& text) {
    return visual_label_new(form, cls, text, false);
}

void grid_add(visual_grid* grid, grid_row* row, visual_object* w, int colspan = 1) {
    visual_grid_add_cell(grid, row, -1, -1, colspan, 1, 0, w, nullptr);
}

// The keypad cell of an entry.
visual_object* keypad_cell(web_form* form, const cfg_pool* pool, int index, const std::string& stored_name,
                           bool print) {
    visual_container* box = visual_container_new(form, nullptr, nullptr);
    // An entry with a number alone has no letters to type, so its cell stays empty.
    if (stored_name.empty())
        return box;
    safe_string code;
    int count = 0;
    std::vector<int> matches;
    // Takes the name in its stored bytes, not in Latin-1. Result 0 means the keys lead to this
    // entry alone, 2 is shown as too long, and the rest as ambiguous, with the entries in matches
    // as the rivals.
    const int result = pbx_keypad_search(pool, PB_MODULE, 0, stored_name.c_str(), 1, code, count, matches);
    // The search gives the typed keys in Latin-1 already.
    const std::string typed(code.view());
    if (result == 0) {
        visual_container_add(box, text_label(form, "staticelement", typed));
    } else if (result == 2) {
        visual_container_add(box, text_label(form, "error", pbx_text("text_vanity_too_long")));
    } else {
        visual_container_add(box, text_label(form, "staticelement", typed));
        visual_container_add(box, text_label(form, "error", pbx_text("text_vanity_ambig")));
        if (!print) {
            std::string others;
            // The entry itself can be among the matches and is left out, so only the other names
            // appear.
            for (int m : matches)
                if (m >= 0 && m != index)
                    others += (others.empty() ? "" : ", ") + latin1_name(pool, m);
            visual_container_add(box, text_label(form, "staticelement", others));
        }
    }
    return box;
}

}  // namespace

// The body both phone-book pages share.
static void page_pb_body(navigator_page* page, web_form* form, visual_container* content) {
    // Works in a fixed order: scan all entries, settle the new-entry index, build the bar and the
    // new-entry row, then filter, sort and cut the list to one page. The new-entry index must be
    // known before the list, because the list leaves that entry out.
    navigator* nav = page->nav;
    cfg_pool* pool = cfg_page_pool(page);
    const bool print = form->print_mode != 0;
    const int count = entry_count(pool);
    int height = 300;
    if (nav->session && nav->session->variables.contains("page_height"))
        height = static_cast<int>(nav->session->variables.get_int("page_height"));
    // Rows that fit into the window: the default height of 300 gives (300 - 180) / 30 = 4, a
    // height of 600 gives 14. At least one row is kept, so that paging always moves on.
    const int rows_per_page = std::max(1, (height - 180) / 30);

    // The scan: first letters, empty names, the new-entry index.
    std::vector<bool> letters(256, false);
    // An entry counts as free when its name is empty, even if it has a number. first_free stays -1
    // in a full book.
    int empty_names = 0, first_free = -1;
    for (int i = 0; i < count; ++i) {
        const std::string name = latin1_name(pool, i);
        const size_t lead = name.find_first_not_of(' ');
        if (name.empty())
            ++empty_names;
        if (name.empty() && first_free < 0)
            first_free = i;
        // Indexed by the Latin-1 code of the folded first letter, the same code the letter buttons
        // use. A name of blanks alone marks no letter.
        if (lead != std::string::npos)
            letters[static_cast<size_t>(pbx_keypad_upper(static_cast<unsigned char>(name[lead])))] = true;
    }
    // The entry offered for new input, kept in "pb_ee" between renders. In print it is -1, so the
    // list below leaves out no entry.
    int ee = print ? -1 : var_int(nav, "pb_ee", -1);
    if (print) {
        // The print view changes no page state.
    } else if (ee >= 0 && ee < count && !latin1_name(pool, ee).empty()) {
        // The new entry was just filled: show it, offer the next free one.
        navigator_set_var(nav, "pb_searchmask", latin1_name(pool, ee));
        // Looks behind the filled entry first and falls back to the first free one. With entry 5
        // just filled, 6 in use and 7 empty, 7 is next. With nothing free the result is -1 and the
        // new-entry row disappears.
        int next = -1;
        for (int i = ee + 1; i < count && next < 0; ++i)
            if (latin1_name(pool, i).empty())
                next = i;
        ee = next >= 0 ? next : first_free;
    } else if (ee < 0 || ee >= count) {
        ee = first_free;
    }
    // Written back before the widgets are built, because the combo of free entries is bound to
    // this variable.
    if (!print)
        navigator_set_var(nav, "pb_ee", std::to_string(ee));

    if (!print) {
        visual_grid* bar = visual_grid_new(form, "menu", -1, "alpha");
        grid_row* row = visual_grid_add_row(bar);
        char counts[32];
        // Entries with a name against all entries, such as 12/500.
        std::snprintf(counts, sizeof counts, "%i/%i", count - empty_names, count);
        grid_add(bar, row, text_label(form, "staticelement", counts));
        grid_add(bar, row,
                 visual_combo_new(form, "listelement",
                                  navigator_value_bind(nav, "pb_sort", "pb_sort", NAV_BIND_INT, NAV_SCOPE_NAVIGATOR),
                                  sort_enum, nullptr));
        visual_grid* grid = visual_grid_new(form, nullptr, -1, "letter");
        // The literal is split because a hex escape takes in all hex digits that follow: "\xc4"
        // directly before "B" would be read as one escape. The 40 characters make rows of 14, 14
        // and 12.
        static const char chars[] =
            "0123456789A\xc4"
            "BCDEFGHIJKLMNO\xd6"
            "PQRSTU\xdc"
            "VWXYZ\xdf";
        grid_row* lrow = nullptr;
        for (int k = 0; chars[k]; ++k) {
            // Three rows of letters leave room for the search beside them.
            if (k % 14 == 0)
                lrow = visual_grid_add_row(grid);
            // Goes through unsigned char because the umlauts may be negative as plain char, and a
            // negative code must not index letters.
            const auto code = static_cast<unsigned char>(chars[k]);
            const std::string name = "ls_" + std::to_string(code);
            visual_button* b = visual_button_new(form, {.class_style = letters[code] ? "bingosel" : "bingounsel",
                                                        .kind = 1,
                                                        .text = std::string(1, chars[k]).c_str(),
                                                        .name = name.c_str(),
                                                        .click = letter_click,
                                                        .user = reinterpret_cast<void*>(intptr_t{code})});
            grid_add(grid, lrow, b);
        }
        grid_add(bar, row, grid);
        grid_add(bar, row, text_label(form, "staticelement", pbx_text("text_filter")));
        grid_add(bar, row,
                 cfg_kind_edit_new(form, "inputelement", navigator_text_binding(nav, "pb_searchmask"), 10, 24,
                                   {.kind = CFG_V_TEXT}, pool));
        // The name follows the pattern of the letter buttons, but no letter in chars has the code
        // 42, so the names stay distinct.
        grid_add(bar, row,
                 visual_button_new(form, {.class_style = "pushbtn",
                                          .kind = 1,
                                          .text = pbx_text("text_show_all"),
                                          .name = "ls_42",
                                          .click = show_all_click}));
        visual_container_add(content, bar);

        // Left out when no entry is free. The name and number cells carry ee as a fixed index, so
        // they belong to the entry that the combo beside them shows.
        if (ee >= 0) {
            // The new entry: a free index, then its name and number.
            const cfg_table_decl ne{
                .name = "pb_ne",
                .repeat = {},
                .cells =
                    {
                        {.header = "",
                         .make = [&](const cfg_row&) -> cfg_made {
                             return visual_combo_new(
                                 form, "listelement",
                                 navigator_value_bind(nav, "pb_ee", "pb_ee", NAV_BIND_INT, NAV_SCOPE_NAVIGATOR),
                                 free_entry_enum, pool);
                         }},
                        {.header = "cfg_name",
                         .module = PB_MODULE,
                         .element = 0,
                         .index = ee,
                         .type = CFG_T_TEXT,
                         .size = PB_NAME_LENGTH,
                         .max_length = PB_NAME_LENGTH,
                         .name_chars = true},
                        {.header = "cfg_number",
                         .module = PB_MODULE,
                         .element = 1,
                         .index = ee,
                         .type = CFG_T_TEXT,
                         .size = PB_NUMBER_LENGTH,
                         .max_length = PB_NUMBER_LENGTH,
                         .value = {.kind = CFG_V_DIAL}},
                    },
                .width = -1};
            visual_container_add(content, cfg_table_add(page, form, ne));
        }
    }

    // The list.
    const std::string search = print ? std::string() : navigator_var(nav, "pb_searchmask");
    // Print ignores the filter and the paging and lists each entry in use, but it does follow the
    // chosen sort order.
    std::vector<pb_entry> listed;
    for (int i = 0; i < count; ++i) {
        // The entry of the new-entry row (free, perhaps with a number) is
        // edited there; a second pair of fields of the same names would
        // post twice.
        if (!print && i == ee)
            continue;
        pb_entry e{i, latin1_name(pool, i), stored_text(pool, 1, i)};
        // A number without a name is listed too, so that it can be seen and deleted, unless it
        // belongs to the new-entry row.
        if ((!e.name.empty() || !e.number.empty()) && pb_entry_listed(search, i, e.name, e.number))
            listed.push_back(std::move(e));
    }
    if (var_int(nav, "pb_sort", 0) != 0) {
        // Sorts by the same folding and the same skipping of leading blanks as the filter. Entries
        // without a name get an empty key and come first.
        auto key = [](const std::string& s) {
            const size_t lead = s.find_first_not_of(' ');
            std::string k = lead == std::string::npos ? std::string() : s.substr(lead);
            for (char& c : k)
                c = static_cast<char>(pbx_keypad_upper(static_cast<unsigned char>(c)));
            return k;
        };
        // The stable sort keeps entries with equal keys in index order, so the list does not shift
        // between renders.
        std::stable_sort(listed.begin(), listed.end(),
                         [&](const pb_entry& a, const pb_entry& b) { return key(a.name) < key(b.name); });
    }
    int offset = var_int(nav, "pb_offset", 0);
    // Starts again at the top when the filter differs from the one of the last render, or when the
    // list has become too short: offset 8 in a list of 5 goes to 0. This also covers a search
    // typed into the field, which passes through no click handler.
    if (search != navigator_var(nav, "pb_prev_searchmask") || offset >= static_cast<int>(listed.size()) || offset < 0)
        offset = 0;
    if (!print) {
        navigator_set_var(nav, "pb_offset", std::to_string(offset));
        navigator_set_var(nav, "pb_prev_searchmask", search);
    }
    const int first = print ? 0 : offset;
    const int last =
        print ? static_cast<int>(listed.size()) : std::min(static_cast<int>(listed.size()), offset + rows_per_page);

    // The listed entries, one row each.
    std::vector<cfg_row> rows;
    // A row carries the entry's index in the phone book, not its place in the list, so the cells
    // edit the right entry under any sorting or filter.
    for (int k = first; k < last; ++k)
        rows.push_back({.index = listed[static_cast<size_t>(k)].index});
    const cfg_table_decl list{
        .name = "profi_phonebook",
        .repeat = {},
        .cells =
            {
                {.header = "",
                 .make =
                     [](const cfg_row& r) {
                         char nr[64];
                         std::snprintf(nr, sizeof nr, pbx_text("cfg_pb_entry_nr"), r.index);
                         return cfg_made::text_cell(nr, "vistableheaderv");
                     }},
                {.header = "cfg_name",
                 .module = PB_MODULE,
                 .element = 0,
                 .type = CFG_T_TEXT,
                 .size = 14,
                 .max_length = PB_NAME_LENGTH,
                 .name_chars = true},
                {.header = "cfg_number",
                 .module = PB_MODULE,
                 .element = 1,
                 .type = CFG_T_TEXT,
                 .size = 14,
                 .max_length = PB_NUMBER_LENGTH,
                 .value = {.kind = CFG_V_DIAL}},
                {.header = "cfg_vanity",
                 .make = [&](const cfg_row& r) -> cfg_made {
                     // Reads the name from the pool again, as the search needs the stored bytes
                     // and listed holds Latin-1.
                     return keypad_cell(form, pool, r.index, stored_text(pool, 0, r.index), print);
                 }},
                // The delete button clears both fields in the browser; an
                // empty cell in print.
                {.header = "",
                 .make = [&](const cfg_row& r) -> cfg_made {
                     if (print)
                         return cfg_made::text_cell("");
                     // For entry 7 the link clears the fields cfg_30_0_7 and cfg_30_1_7, where 0
                     // and 1 are the name and number elements. The button has no click handler, so
                     // the pool changes only once the emptied fields are posted.
                     const std::string i = std::to_string(r.index);
                     const std::string link =
                         "javascript:form_clear('cfg_30_0_" + i + "'); form_clear('cfg_30_1_" + i + "')";
                     return visual_button_new(form, {.class_style = "flatbtn",
                                                     .image = "/images/delete_sm_off.gif",
                                                     .name = ("pb_del_" + i).c_str(),
                                                     .target = link.c_str()});
                 }},
            },
        .rows = std::move(rows),
        .width = -1};
    visual_container_add(content, cfg_table_add(page, form, list));

    // Shown only when there is a page to move to. With 10 entries and 4 per page, offset 4 gets
    // both buttons, while offset 8 gets only "<<", since 8 + 4 reaches past the end.
    if (!print && (offset >= 1 || offset + rows_per_page < static_cast<int>(listed.size()))) {
        visual_grid* pager = visual_grid_new(form, nullptr, -1, "pb_pager");
        grid_row* row = visual_grid_add_row(pager);
        if (offset >= 1)
            grid_add(pager, row,
                     visual_button_new(form, {.class_style = "pushbtn",
                                              .kind = 1,
                                              .text = "<<",
                                              .name = "pb_page_up",
                                              .click = page_move_click,
                                              .user = reinterpret_cast<void*>(intptr_t{-rows_per_page})}));
        if (offset + rows_per_page < static_cast<int>(listed.size()))
            grid_add(pager, row,
                     visual_button_new(form, {.class_style = "pushbtn",
                                              .kind = 1,
                                              .text = ">>",
                                              .name = "pb_page_down",
                                              .click = page_move_click,
                                              .user = reinterpret_cast<void*>(intptr_t{rows_per_page})}));
        visual_container_add(content, pager);
    }
    form_add_widget(form, visual_hidden_submit_new(form));
}

// Puts the import, export and clear-all tools above the shared body; print gets the body alone.
static int page_profi_phonebook_body(navigator_page* page, web_form* form, visual_container* content) {
    if (!form->print_mode) {
        navigator* nav = page->nav;
        const std::string sid = nav->session ? nav->session->id : std::string();
        // The download application finds the producer through the owning task.
        if (nav->session)
            nav->session->variables.set("dl_for_task", "nvcfg");
        // The link names the page profi_impexp_pb, because the download hook hangs on that page's
        // entry and not on this one.
        const std::string download = "location:/download?NVSID=" + sid +
                                     "&page=profi_impexp_pb&filename=export.txt&mimetype=application/octet-stream";
        visual_grid* tools = visual_grid_new(form, nullptr, -1, "pb_tools");
        grid_row* row = visual_grid_add_row(tools);
        const char* cls = "toolbtn@width:100%";
        grid_add(tools, row,
                 visual_button_new(form, {.class_style = cls,
                                          .kind = 1,
                                          .text = pbx_text("text_ul_pb"),
                                          .name = "pb_upload",
                                          .target = "profi_impexp_pb"}));
        grid_add(tools, row,
                 visual_button_new(form, {.class_style = cls,
                                          .kind = 1,
                                          .text = pbx_text("text_dl_pb"),
                                          .name = "pb_download",
                                          .target = download.c_str()}));
        visual_button* clear = visual_button_new(form, {.class_style = cls,
                                                        .kind = 1,
                                                        .text = pbx_text("text_clear_all_pb"),
                                                        .name = "pb_clear_all",
                                                        .click = clear_all_click});
        // Clearing covers the whole book, not just the filtered list, hence the question first.
        visual_button_set_confirm(clear, pbx_text("text_clear_all_pb_cf"));
        grid_add(tools, row, clear);
        visual_container_add(content, tools);
    }
    page_pb_body(page, form, content);
    return 1;
}

// The shared body without the tools, so the personal page offers no import, export or clear-all.
static int page_personal_phonebook_body(navigator_page* page, web_form* form, visual_container* content) {
    page_pb_body(page, form, content);
    return 1;
}

// ---------------------------------------------------------------------------
// Export and import

int page_profi_impexp_pb_download(navigator_page* page, safe_string& out) {
    // Without a pool it returns 0 and leaves out untouched, which differs from an empty book: that
    // gives 1 and an empty text.
    const cfg_pool* pool = cfg_page_pool(page);
    if (!pool)
        return 0;
    out.append(pb_export_text(pool));
    return 1;
}

namespace {

// The uploaded file is kept in the page's state from its arrival until OK
// or cancel, so that no render reads or stores it twice.
constexpr const char* file_var = "pb_imp_file";
// A flag of its own, because the text in "pb_imp_file" cannot tell an uploaded empty file from no
// upload.
constexpr const char* loaded_var = "pb_imp_loaded";

// Brings the import back to its start. The option "pb_imp_an" is not removed, so the choice of
// reading the index column holds for the next file.
void import_forget(navigator* nav) {
    nav->variables.remove(file_var);
    nav->variables.remove(loaded_var);
    nav->variables.remove("pb_imp_mode");
    nav->variables.remove("upload_data");
    nav->variables.remove("upload_filename");
}

// Serves both the cancel button and the OK of the final message. It goes to whichever of the two
// phone-book pages the navigator has; with neither, the import page stays and shows the upload
// field again.
void import_cancel_click(navigator* nav, void*) {
    import_forget(nav);
    if (navigator_find_page(nav, "profi_phonebook"))
        navigator_jump(nav, "profi_phonebook", 0);
    else if (navigator_find_page(nav, "profi_phonebook2"))
        navigator_jump(nav, "profi_phonebook2", 0);
}

// OK of the preview: the one store of the file.
void import_ok_click(navigator* nav, void*) {
    cfg_pool* pool = cfg_nav_pool(nav);
    // Needs a loaded file that has not been stored yet, so a repeated click does not write the
    // entries a second time. For a file without indexes that would fill further free entries with
    // copies.
    if (!pool || navigator_var(nav, loaded_var) != "1" || navigator_var(nav, "pb_imp_mode") == "1")
        return;
    // Reads the file anew instead of keeping the scan of the preview, so free entries are chosen
    // from the pool as it is at this moment.
    const pb_import_scan scan = pb_import_read(pool, navigator_var(nav, file_var), var_int(nav, "pb_imp_an", 0) != 0);
    pb_import_store(pool, scan);
    // The text is no longer needed once the mode is "1", as the page then shows only the final
    // message.
    nav->variables.remove(file_var);
    navigator_set_var(nav, "pb_imp_mode", "1");
}

}  // namespace

// One of three views: the upload field while no file is loaded, the preview with OK and cancel
// once one is, and the final message after storing.
static int page_profi_impexp_pb_body(navigator_page* page, web_form* form, visual_container* content) {
    navigator* nav = page->nav;
    cfg_pool* pool = cfg_page_pool(page);
    const bool stored = navigator_var(nav, "pb_imp_mode") == "1";
    const std::string sid = nav->session ? nav->session->id : std::string();
    // Built on each render, even when it is not shown, because visual_upload_take collects an
    // arriving file through it. It joins the content only while no file is loaded.
    visual_upload_field* upload = visual_upload_field_new(form, "dialog", ("/nvcfg?NVSID=" + sid).c_str(), "text/plain",
                                                          pbx_text("text_pb_file"), pbx_text("text_post"));
    std::string file;
    if (visual_upload_take(upload, &file, nullptr)) {
        // The file is moved into the page's variables before loaded is worked out, so the render
        // that receives the upload already shows the preview.
        navigator_set_var(nav, file_var, file);
        navigator_set_var(nav, loaded_var, "1");
        nav->variables.remove("pb_imp_mode");
    }
    const bool loaded = navigator_var(nav, loaded_var) == "1";

    if (!stored) {
        // Picks the info text: "info1" when the file's index column is used, "info2" when the
        // lines go to free entries.
        const bool take_index = var_int(nav, "pb_imp_an", 0) != 0;
        visual_container_add(
            content,
            visual_smarttext_new(form, nullptr, navigator_page_get_text(page, take_index ? "info1" : "info2").c_str(),
                                 nullptr, nullptr));
        visual_checkbox* box = visual_checkbox_new(
            form, nullptr, navigator_value_bind(nav, "pb_imp_an", "pb_imp_an", NAV_BIND_INT, NAV_SCOPE_NAVIGATOR), 1,
            0);
        visual_checkbox_set_label(box, pbx_text("text_pb_imp_entry"), 0);
        // A click posts the whole page, so that the info text and the
        // preview follow the option at once.
        visual_set_ajax(box, false);
        visual_container_add(content, box);
    }
    if (!loaded && !stored) {
        visual_container_add(content, upload);
        return 1;
    }

    visual_grid* dialog = visual_grid_new(form, "dialog", -1, "dialog");
    grid_row* row = visual_grid_add_row(dialog);
    auto push = [&](const char* name, const char* image, const char* hover, button_click_fn click) {
        return visual_button_new(
            form, {.class_style = "pushbtn", .image = image, .hover_image = hover, .name = name, .click = click});
    };
    // Comes before the file is read, since import_ok_click has removed the text by then.
    if (stored) {
        grid_add(dialog, row, text_label(form, "staticelement", pbx_text("text_pb_imp_ok")));
        grid_add(dialog, row, push("pb_imp_back", "/images/ok_off.gif", nullptr, import_cancel_click));
        visual_container_add(content, dialog);
        return 1;
    }

    const pb_import_scan scan = pb_import_read(pool, navigator_var(nav, file_var), var_int(nav, "pb_imp_an", 0) != 0);
    // The preview: the first ten entries of the file, "..." below when
    // there are more.
    std::vector<cfg_row> preview;
    // Lets through up to eleven rows: 0 to 9 show entries, and row 10 exists only to show "...". A
    // file of 10 entries ends without it, one of 25 shows it.
    for (size_t k = 0; k < scan.rows.size() && k <= 10; ++k)
        preview.push_back({.index = static_cast<int>(k)});
    // Here a row's index is the position in scan.rows, unlike in the phone-book list. The
    // phone-book index is the index member of the entry found there.
    auto entry = [&](const cfg_row& r) -> const pb_import_row& { return scan.rows[static_cast<size_t>(r.index)]; };
    auto more = [](const cfg_row& r) { return r.index == 10; };
    const cfg_table_decl table{
        .name = "pb_imp",
        .repeat = {},
        .cells =
            {
                {.header = "",
                 .make =
                     [&](const cfg_row& r) {
                         if (more(r))
                             return cfg_made::text_cell("...");
                         char nr[64];
                         std::snprintf(nr, sizeof nr, pbx_text("cfg_pb_entry_nr"), entry(r).index);
                         return cfg_made::text_cell(nr, "vistableheaderv");
                     }},
                {.header = "cfg_name",
                 .ends_row = more,
                 .make = [&](const cfg_row& r) { return cfg_made::text_cell(pbx_text_to_latin1_str(entry(r).name)); }},
                {.header = "cfg_number",
                 .make = [&](const cfg_row& r) { return cfg_made::text_cell(entry(r).number); }},
            },
        .rows = std::move(preview),
        .width = -1};
    visual_container_add(content, cfg_table_add(page, form, table));
    // States 2 to 4 show the error with its line and offer no OK; the rows above it are those read
    // before the faulty line. For state 3 the text key is "text_pb_imp_err_0x03". State 1 goes to
    // the other branch, so a file too long for the book can still be imported as far as it fits.
    if (scan.state >= 2) {
        char key[40];
        std::snprintf(key, sizeof key, "text_pb_imp_err_0x%.2x", scan.state);
        char text[256];
        std::snprintf(text, sizeof text, pbx_text(key), scan.line);
        grid_add(dialog, row, text_label(form, "error", text));
    } else {
        grid_add(dialog, row, text_label(form, "staticelement", pbx_text("text_pb_imp_start")));
        grid_add(dialog, row, push("pb_imp_ok", "/images/ok_off.gif", "/images/ok_on.gif", import_ok_click));
    }
    // Offered in both cases, as it is the only button left when the file has an error.
    grid_add(dialog, row, push("pb_imp_cancel", "/images/cancel_off.gif", nullptr, import_cancel_click));
    visual_container_add(content, dialog);
    return 1;
}

// constinit has the tables filled at compile time, so code that runs during static initialisation
// elsewhere can already read them.
constinit const cfg_page_hooks page_profi_phonebook{.body = page_profi_phonebook_body};
constinit const cfg_page_hooks page_personal_phonebook{.body = page_personal_phonebook_body, .help = false};
// Joins the import page and the export in one entry: the body handles the upload, and the download
// hook answers the link built in page_profi_phonebook_body.
constinit const cfg_page_hooks page_profi_impexp_pb{.body = page_profi_impexp_pb_body,
                                                    .help = false,
                                                    .tree = "top",
                                                    .print_kind = 0,
                                                    .linked = false,
                                                    .title = "page_profi_upload_pb",
                                                    .info = "info_profi_upload_pb_1",
                                                    .info_second = "info_profi_upload_pb_2",
                                                    .download = page_profi_impexp_pb_download};
