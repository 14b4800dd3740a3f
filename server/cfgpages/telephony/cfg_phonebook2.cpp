// The split phone book's page stays built by hand: its body is a model
// view whose rows, paging, delete buttons and new-row button come from the
// name model, not a table of cells; the filter bar above it is a grid of
// tools.
#include "server/cfgpages/telephony/cfg_phonebook2.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "server/cfgpages/cfg_page_body.h"
#include "server/cfgpages/cfg_page_frame.h"
#include "server/cfgpages/option_lists.h"
#include "server/core/core_flags.h"
#include "server/core/session_manager.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_text.h"
#include "server/pbxmodel/pbx_texts.h"
#include "server/webui/button.h"
#include "server/webui/combo.h"
#include "server/webui/grid.h"
#include "server/webui/web_form.h"

using namespace nv;

namespace {

// The run-time type records of the two models: type name, object size and parent class.
// class_info() of each model returns its own one.
const class_desc name_model_desc{"pb2_name_model", sizeof(pb2_name_model), &cfg_model::cfg_model_class()};
const class_desc number_model_desc{"pb2_number_model", sizeof(pb2_number_model), &cfg_model::cfg_model_class()};

// Wraps a text as the string variant that the cells and headings of both models return.
std::unique_ptr<s_variant> text_value(const std::string& text) {
    return std::make_unique<s_variant>(s_variant::cstring(text));
}

// The number a value holds, whatever its type.
int int_of(const s_variant& v) {
    // atoi gives 0 for a text that does not start with a number, so an empty or wordy value counts
    // as 0. A value that is not a string goes through its text form first.
    if (const char* s = v.get_cstring())
        return std::atoi(s);
    return std::atoi(v.to_text().c_str());
}

// The name element's stored bytes up to the first zero.
std::string stored_name(const cfg_pool* pool, int module, int element, int index) {
    // A missing element and one of length 0 both give an empty string, which the callers take as
    // "this entry is free".
    const cfg_data* e = cfgp_find(pool, index, module, element);
    if (!e || !e->length)
        return {};
    const char* p = reinterpret_cast<const char*>(e->data());
    // strnlen stops at the element's length, because a name that fills the whole element has no
    // closing zero.
    return std::string(p, strnlen(p, e->length));
}

// Matches the whole of s against p, ignoring case through pbx_keypad_upper: "?" stands for exactly
// one character, "*" for any run, even an empty one. For "an*" and "Anna" the two letters match,
// then "*" tries the rests "na", "a" and "", and the last one succeeds.
bool glob(const char* p, const char* s) {
    for (; *p; ++p, ++s) {
        if (*p == '*') {
            // Each rest of s is tried, the empty one included, before giving up. Testing for the
            // end only after the recursive call is what lets a closing "*" match nothing.
            for (const char* rest = s;; ++rest) {
                if (glob(p + 1, rest))
                    return true;
                if (!*rest)
                    return false;
            }
        }
        // The text has run out while the pattern still asks for a character. A "*" never gets
        // here, it is handled above.
        if (!*s)
            return false;
        if (*p != '?' &&
            pbx_keypad_upper(static_cast<unsigned char>(*p)) != pbx_keypad_upper(static_cast<unsigned char>(*s)))
            return false;
    }
    // The pattern is used up, so the match holds only if the text is used up too: "ann" does not
    // match "Anna".
    return !*s;
}

// The slot functions adapt the untyped signal call to the models' methods. The receiver is cast
// without a check, so each one may stand only in the signal table of the class it casts to.
void slot_names_add(object* receiver, object*, void*) { static_cast<pb2_name_model*>(receiver)->add_entry(); }
void slot_names_filter(object* receiver, object*, void* argument) {
    // The argument is the new filter text; a signal sent without one clears the filter.
    static_cast<pb2_name_model*>(receiver)->set_filter(argument ? static_cast<const char*>(argument) : "");
}
void slot_numbers_add(object* receiver, object*, void*) { static_cast<pb2_number_model*>(receiver)->add_entry(); }
// The argument is the model_index of the clicked cell, of which only the row is used. Without an
// index the click changes nothing.
void slot_numbers_default(object* receiver, object*, void* argument) {
    if (argument)
        static_cast<pb2_number_model*>(receiver)->set_default(static_cast<const model_index*>(argument)->row);
}

// Position of "added_entry" in the name model's table.
std::size_t added_entry_signal() {
    // Searched by name once and then kept, so the place of the signal in the table may change. The
    // name compared here has to stay the same as the one in name_model_signals().
    static const std::size_t k = [] {
        const signal_table& t = pb2_name_model::name_model_signals();
        for (std::size_t i = 0; i < t.count(); ++i)
            if (std::strcmp(t[i].name, "added_entry") == 0)
                return i;
        return std::size_t{0};
    }();
    return k;
}

}  // namespace

// Decides whether an entry is listed. A pattern starting with "#" compares the entry number,
// anything else is a wildcard match on the Latin-1 name. "#012" and "#12" both find entry 12
// alone, "#1" finds entry 1 but not 10.
bool pb2_filter_match(const std::string& pattern, int index, const std::string& name) {
    if (pattern.empty())
        return true;
    if (pattern[0] == '#') {
        // A lone "#" is a number still being typed, so the list stays complete until the first
        // digit follows.
        if (pattern.size() == 1)
            return true;
        // At most six digits get through, so atoi below cannot overflow. A sign, blank or letter
        // after the "#" matches no entry.
        if (pattern.find_first_not_of("0123456789", 1) != std::string::npos || pattern.size() > 7)
            return false;
        return std::atoi(pattern.c_str() + 1) == index;
    }
    return glob(pattern.c_str(), name.c_str());
}

// ---------------------------------------------------------------------------
// Name model

pb2_name_model::pb2_name_model(cfg_pool* p) : cfg_model(nullptr, p) {
    // The column count has to agree with the keys in header_data() and the columns that data()
    // answers.
    set_signals(name_model_signals());
    columns = 5;
    max_rows = PB2_ENTRIES;
    cache_.reserve(157);
    // Remembers the pool's state at this moment, so that sync() can tell a later reload from the
    // one already seen.
    reload_count_ = p ? p->reload_count : 0;
}

pb2_name_model::~pb2_name_model() {
    // The number models go first: they point back to this model and reach their records through
    // its cache, which is freed next.
    number_models_.clear();
    drop_cache();
}

const class_desc& pb2_name_model::class_info() const { return name_model_desc; }

const signal_table& pb2_name_model::name_model_signals() {
    static const signal_table table(
        item_model::model_signals(),
        {{"add_entry", 0, slot_names_add}, {"set_filter", 0, slot_names_filter}, {"added_entry", 0, nullptr}});
    return table;
}

bool pb2_name_model::split() const { return pb2_is_split(pool); }

// Called each time the model is fetched for a page. Records of another pool are freed before the
// switch; with the same pool sync() still looks for a reload.
void pb2_name_model::attach(cfg_pool* p) {
    if (p != pool) {
        drop_cache();
        pool = p;
        reload_count_ = p ? p->reload_count : 0;
    }
    sync();
}

// Frees the cached records and marks the row list for rebuilding. Any pb2_name pointer obtained
// earlier is invalid afterwards and has to be fetched again with name().
void pb2_name_model::drop_cache() {
    for (auto& [index, name] : cache_)
        pb2_name_free(name);
    cache_.clear();
    rows_dirty_ = true;
}

// A replaced pool (a read from the PBX, a file loaded, a reset) makes every
// cached record stale: storing one would write the old numbers back.
void pb2_name_model::sync() {
    if (pool && pool->reload_count != reload_count_) {
        reload_count_ = pool->reload_count;
        drop_cache();
    }
}

// Returns the record of an entry, loading it on first use. The cache owns it, so callers must not
// free it or keep it across a call that may drop the cache. Null means no pool, a number out of
// range or a failed load.
pb2_name* pb2_name_model::name(int index) {
    sync();
    if (!pool || index < 0 || index >= PB2_ENTRIES)
        return nullptr;
    auto it = cache_.find(index);
    if (it != cache_.end())
        return it->second;
    pb2_name* n = pb2_name_load(pool, index);
    // A failed load is not remembered, so the next call tries again.
    if (n)
        cache_[index] = n;
    return n;
}

// Builds rows_, which maps a shown row to its entry number. It reads the names straight from the
// pool and so loads no records. With "Meier" in entry 3, "Adam" in entry 7 and no filter, rows_
// becomes {7, 3}.
void pb2_name_model::rebuild_rows() {
    rows_dirty_ = false;
    rows_.clear();
    if (!pool)
        return;
    int module = 0, element = 0;
    pb2_name_element(pool, module, element);
    std::vector<std::pair<std::string, int>> chosen;
    for (int i = 0; i < PB2_ENTRIES; ++i) {
        std::string bytes = stored_name(pool, module, element, i);
        // An entry without a name is free and gets no row, whatever its number holds.
        if (bytes.empty())
            continue;
        // The filter sees the name in Latin-1, as the user types it, while the stored bytes are
        // kept for sorting.
        if (pb2_filter_match(pattern_, i, pbx_text_to_latin1_str(bytes)))
            chosen.emplace_back(std::move(bytes), i);
    }
    // The stored bytes in byte order; equal names by index.
    std::stable_sort(chosen.begin(), chosen.end(), [](const auto& a, const auto& b) {
        // Compared as unsigned because plain char may be signed: byte 0xE4 would then be -28 and
        // sort before all ASCII letters.
        return std::lexicographical_compare(
            a.first.begin(), a.first.end(), b.first.begin(), b.first.end(),
            [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
    });
    for (const auto& c : chosen)
        rows_.push_back(c.second);
}

// Rebuilds the list lazily, so several changes in a row cost one rebuild. Code that reads rows_
// directly has to call this first.
int pb2_name_model::row_count() {
    sync();
    if (rows_dirty_)
        rebuild_rows();
    return static_cast<int>(rows_.size());
}

// Turns a row into an entry number. The -1 for a row outside the list makes name() return null, so
// callers need no range check of their own.
int pb2_name_model::name_index(int row) {
    const int n = row_count();
    return row >= 0 && row < n ? rows_[static_cast<size_t>(row)] : -1;
}

// There is room if one name is free and, in the split phone book, one number as well. In the plain
// one the number of the same index comes with the name.
int pb2_name_model::can_insert() {
    if (!pool)
        return 0;
    int module = 0, element = 0;
    pb2_name_element(pool, module, element);
    for (int i = 0; i < PB2_ENTRIES; ++i)
        if (stored_name(pool, module, element, i).empty())
            return !split() || pb2_first_free_number(pool) >= 0;
    return 0;
}

// Gives the column titles; null for row headings and for columns outside 0 to 4.
std::unique_ptr<s_variant> pb2_name_model::header_data(int orientation, int section, int) {
    static const char* const keys[] = {"cfg_pb2_index", "cfg_pb2_name", "cfg_vanity", "cfg_pb2_owner",
                                       "cfg_pb2_numbers"};
    if (orientation != HEADER_COLUMN || section < 0 || section >= 5)
        return nullptr;
    return text_value(pbx_text(keys[section]));
}

std::unique_ptr<s_variant> pb2_name_model::data(const model_index& index, int) {
    pb2_name* n = name(name_index(index.row));
    if (!n)
        return nullptr;
    switch (index.column) {
    case PB2_COL_INDEX: {
        char text[16];
        // The same form the filter understands: entry 7 reads "#007", and typing that lists this
        // entry alone.
        std::snprintf(text, sizeof text, "#%03i", n->index);
        return text_value(text);
    }
    case PB2_COL_NAME: return text_value(n->text);
    case PB2_COL_KEYPAD: {
        int module = 0, element = 0;
        pb2_name_element(pool, module, element);
        safe_string code;
        int count = 0;
        std::vector<int> matches;
        // The record holds Latin-1, but the search runs over the pool's name element and therefore
        // gets the name in the phone book's own bytes.
        const std::string bytes = latin1_to_pbx_text_str(n->text);
        const int result = pbx_keypad_search(pool, module, element, bytes.c_str(), 1, code, count, matches);
        std::string out(code.view());
        // A search result other than 0 is flagged behind the code, so the user sees that the code
        // needs attention.
        if (result != 0)
            out += " (!)";
        return text_value(out);
    }
    case PB2_COL_OWNER: return std::make_unique<s_variant>(s_variant::uint16(n->owner_extension));
    // Only the count; the numbers themselves are shown by a table of their own inside the cell.
    case PB2_COL_NUMBERS: return std::make_unique<s_variant>(s_variant::int32(static_cast<int>(n->numbers.size())));
    default: return nullptr;
    }
}

// The rows stay as they are: the shown editors are bound to row numbers,
// which only a reset of the model (add, remove, filter) may change.
void pb2_name_model::store(pb2_name* n) {
    if (n)
        pb2_name_store(n);
}

// Takes an edited cell and writes it to the pool at once. Name and owner can be changed here; the
// other columns are derived, and values for them are dropped.
void pb2_name_model::set_data(const model_index& index, int, std::unique_ptr<s_variant> value) {
    pb2_name* n = name(name_index(index.row));
    if (!n || !value)
        return;
    if (index.column == PB2_COL_NAME) {
        const char* text = value->get_cstring();
        // An emptied name would free the entry behind the model's back:
        // removing goes through the delete button.
        if (!text || !*text)
            return;
        pb2_name_set_text(n, text);
    } else if (index.column == PB2_COL_OWNER) {
        n->owner_extension = static_cast<uint16_t>(int_of(*value));
    } else {
        return;
    }
    // The row stays where it is until the model is reset: an edit of the
    // shown name must not move the row under the user's cursor.
    store(n);
}

// Frees the entries behind a range of rows together with their numbers. With rows_ = {7, 3, 12},
// first 1 and count 2 clear entries 3 and 12. A range that does not fit the list changes nothing.
void pb2_name_model::remove_rows(int first, int count) {
    sync();
    // The call of row_count() also brings rows_ up to date, which the copy below relies on.
    if (first < 0 || count < 1 || first + count > PB2_ENTRIES || first + count > row_count())
        return;
    // The entry numbers are copied so that the loop works on a fixed list, whatever happens to
    // rows_ once the removal has been announced.
    std::vector<int> removed(rows_.begin() + first, rows_.begin() + first + count);
    item_model_begin_remove_rows(this, first, first + count - 1);
    for (int index : removed) {
        pb2_name* n = name(index);
        if (!n)
            continue;
        // An empty name is what marks an entry as free in stored_name()'s callers.
        pb2_name_set_text(n, "");
        n->owner_extension = 0;
        for (pb2_number* number : n->numbers) {
            // Each number is handed back to the free ones and stored by itself, since the name's
            // list is emptied before the name is stored.
            number->owner = PB2_FREE_NUMBER;
            pb2_number_set_text(number, nullptr);
            pb2_number_set_default(number, 0);
            pb2_number_store(number);
        }
        for (pb2_number* number : n->numbers)
            delete number;
        // Clearing the list keeps pb2_name_store() and pb2_name_free() from meeting the numbers
        // just deleted.
        n->numbers.clear();
        pb2_name_store(n);
        // Taken out of the cache before it is freed, so that name() cannot return a dead record.
        cache_.erase(index);
        pb2_name_free(n);
    }
    // Marked before the end of the removal is announced, so that a view asking for rows then gets
    // the new list.
    rows_dirty_ = true;
    item_model_end_remove_rows(this);
}

// Takes the lowest free name, gives it a number and a placeholder name, stores it and announces
// it. Returns the entry number, or -1 without a pool, a free name or, in the split phone book, a
// free number; nothing is changed in that case.
int pb2_name_model::add_entry() {
    sync();
    if (!pool)
        return -1;
    int module = 0, element = 0;
    pb2_name_element(pool, module, element);
    int index = -1;
    for (int i = 0; i < PB2_ENTRIES && index < 0; ++i)
        if (stored_name(pool, module, element, i).empty())
            index = i;
    if (index < 0)
        return -1;
    // The plain phone book pairs number i with name i.
    const int number_index = split() ? pb2_first_free_number(pool) : index;
    if (number_index < 0)
        return -1;
    // A record of the free entry may still be cached. It is replaced below, so the old one is
    // freed here; otherwise it would leak.
    if (auto it = cache_.find(index); it != cache_.end()) {
        pb2_name_free(it->second);
        cache_.erase(it);
    }
    pb2_name* n = nullptr;
    pb2_number* number = nullptr;
    if (split()) {
        n = pb2_name_new(pool, index);
        number = pb2_number_new(pool, number_index);
        pb2_name_add_number(n, number);
    } else {
        // A plain entry may hold a number without a name: it stays.
        n = pb2_name_load(pool, index);
        number = n->numbers.front();
    }
    // The placeholder must be there from the start: with an empty name the entry would count as
    // free and get no row.
    pb2_name_set_text(n, pbx_text("cfg_pb2_new_name"));
    pb2_number_set_kind(number, 0x10);
    // The first number is the default one, so an entry starts out with a default.
    pb2_number_set_default(number, 1);
    pb2_name_store(n);
    cache_[index] = n;
    rows_dirty_ = true;
    // Comes after the store and the dirty mark, because views that read again on a reset must find
    // the new entry.
    item_model_reset(this);
    char text[16];
    std::snprintf(text, sizeof text, "#%03i", index);
    // The text has the form of a filter, "#005" for entry 5, as the page passes it straight on to
    // the filter edit.
    emit(added_entry_signal(), text);
    return index;
}

// Keeps the typed text in filter_ and the pattern made from it in pattern_. "mei" becomes "mei*"
// and finds names beginning with it; "#12" stays as it is because it is compared as a number.
void pb2_name_model::set_filter(const std::string& text) {
    // The same text again causes no reset, so the shown editors stay in place.
    if (text == filter_)
        return;
    filter_ = text;
    pattern_ = text;
    if (!pattern_.empty() && pattern_[0] != '#')
        pattern_ += '*';
    rows_dirty_ = true;
    item_model_reset(this);
}

// Returns the number model of an entry, made on first use and owned by this model. It is keyed by
// entry number, not by row, so signals connected to it still reach the right entry after the list
// is sorted or filtered anew.
pb2_number_model* pb2_name_model::numbers_of(int index) {
    if (index < 0 || index >= PB2_ENTRIES)
        return nullptr;
    auto& slot = number_models_[index];
    if (!slot)
        slot = std::make_unique<pb2_number_model>(this, index);
    return slot.get();
}

// ---------------------------------------------------------------------------
// Number model

pb2_number_model::pb2_number_model(pb2_name_model* names, int name_index)
    : cfg_model(nullptr, names ? names->pool : nullptr), names_(names), index_(name_index) {
    set_signals(number_model_signals());
    columns = 3;
}

const class_desc& pb2_number_model::class_info() const { return number_model_desc; }

const signal_table& pb2_number_model::number_model_signals() {
    static const signal_table table(item_model::model_signals(),
                                    {{"add_entry", 0, slot_numbers_add}, {"set_default", 0, slot_numbers_default}});
    return table;
}

// Fetched anew on each use, because the name model may drop its cache between two calls and a kept
// pointer would then dangle.
pb2_name* pb2_number_model::record() { return names_ ? names_->name(index_) : nullptr; }

int pb2_number_model::row_count() {
    pb2_name* n = record();
    return n ? static_cast<int>(n->numbers.size()) : 0;
}

// Only the split phone book can give a name further numbers, up to PB2_MAX_NUMBERS and while a
// free one exists.
int pb2_number_model::can_insert() {
    pb2_name* n = record();
    return n && names_->split() && static_cast<int>(n->numbers.size()) < PB2_MAX_NUMBERS &&
           pb2_first_free_number(n->pool) >= 0;
}

// The only number of a name cannot be removed; remove_rows() holds to the same rule for a whole
// range.
int pb2_number_model::can_remove(int) { return row_count() > 1; }

std::unique_ptr<s_variant> pb2_number_model::header_data(int orientation, int section, int) {
    static const char* const keys[] = {"cfg_pb2_kind", "cfg_number", "cfg_pb2_default"};
    if (orientation != HEADER_COLUMN || section < 0 || section >= 3)
        return nullptr;
    return text_value(pbx_text(keys[section]));
}

std::unique_ptr<s_variant> pb2_number_model::data(const model_index& index, int) {
    pb2_name* n = record();
    if (!n || index.row < 0 || index.row >= static_cast<int>(n->numbers.size()))
        return nullptr;
    const pb2_number* number = n->numbers[static_cast<size_t>(index.row)];
    switch (index.column) {
    case PB2_NCOL_KIND: return std::make_unique<s_variant>(s_variant::int32(number->kind));
    case PB2_NCOL_NUMBER: return text_value(number->text);
    case PB2_NCOL_DEFAULT: return std::make_unique<s_variant>(s_variant::int32(number->is_default ? 1 : 0));
    default: return nullptr;
    }
}

// Changes one field of a number and stores it through the name model, which owns the record.
void pb2_number_model::set_data(const model_index& index, int, std::unique_ptr<s_variant> value) {
    pb2_name* n = record();
    if (!n || !value || index.row < 0 || index.row >= static_cast<int>(n->numbers.size()))
        return;
    pb2_number* number = n->numbers[static_cast<size_t>(index.row)];
    switch (index.column) {
    case PB2_NCOL_KIND: {
        const int kind = int_of(*value);
        // The low four bits may be 0 to 5 and the bits above them 0 or 1, as in kind_values: 0x15
        // passes, 0x16 and 0x20 do not.
        if ((kind & 0x0f) > 5 || (kind >> 4) > 1)
            return;
        pb2_number_set_kind(number, kind);
        break;
    }
    case PB2_NCOL_NUMBER: pb2_number_set_text(number, value->get_cstring()); break;
    case PB2_NCOL_DEFAULT:
        // A zero is ignored: the default is moved by choosing another number, not by switching it
        // off. set_default() stores by itself, hence the return.
        if (int_of(*value))
            set_default(index.row);
        return;
    default: return;
    }
    names_->store(n);
}

void pb2_number_model::remove_rows(int first, int count) {
    pb2_name* n = record();
    if (!n || first < 0 || count < 1 || first + count > static_cast<int>(n->numbers.size()))
        return;
    // The last number stays: a name without a number is no entry.
    if (count >= static_cast<int>(n->numbers.size()))
        return;
    item_model_begin_remove_rows(this, first, first + count - 1);
    bool default_gone = false;
    for (int k = first; k < first + count; ++k) {
        pb2_number* number = n->numbers[static_cast<size_t>(k)];
        // Remembers whether the default number is among the removed ones, as it has to be passed
        // on below.
        default_gone |= number->is_default != 0;
        number->owner = PB2_FREE_NUMBER;
        pb2_number_set_text(number, nullptr);
        pb2_number_set_default(number, 0);
        // Stored here, while the object still exists; once it leaves the name's list the later
        // store of the name no longer reaches it.
        pb2_number_store(number);
        delete number;
    }
    // Until this line the list still holds the deleted pointers, so nothing may read these places
    // in between.
    n->numbers.erase(n->numbers.begin() + first, n->numbers.begin() + first + count);
    // The first remaining number becomes the default. There is one, because removing all of them
    // was refused above.
    if (default_gone)
        pb2_number_set_default(n->numbers.front(), 1);
    names_->store(n);
    item_model_end_remove_rows(this);
}

// Appends a number to the name. Returns 1, or 0 if there is no room.
int pb2_number_model::add_entry() {
    // Besides the limits, this makes sure that the record and a free number exist, so neither is
    // tested again below.
    if (!can_insert())
        return 0;
    pb2_name* n = record();
    const int row = static_cast<int>(n->numbers.size());
    item_model_begin_insert_rows(this, row, row);
    pb2_number* number = pb2_number_new(n->pool, pb2_first_free_number(n->pool));
    pb2_name_add_number(n, number);
    names_->store(n);
    item_model_end_insert_rows(this);
    return 1;
}

void pb2_number_model::set_default(int row) {
    pb2_name* n = record();
    if (!n || row < 0 || row >= static_cast<int>(n->numbers.size()))
        return;
    // Goes through all numbers so that exactly one ends up as default: row 1 of three gives 0, 1,
    // 0.
    for (size_t k = 0; k < n->numbers.size(); ++k)
        pb2_number_set_default(n->numbers[k], static_cast<int>(k) == row);
    names_->store(n);
    // At least two rows may look different now, since the default row shows a label and the others
    // a button. A reset has them all built again.
    item_model_reset(this);
}

// ---------------------------------------------------------------------------
// The page

namespace {

// The choices of the kind list in the order shown. The upper four bits select the first half of
// the label, the lower four the second.
constexpr int kind_values[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15};

// Builds the label from two texts: for 0x13 they are "cfg_pb2_kind_val_0x01" and
// "cfg_pb2_type_val_0x03", joined by a slash.
void kind_label(visual_item* item, int v) {
    char kind[48], type[48];
    std::snprintf(kind, sizeof kind, "cfg_pb2_kind_val_0x%.2x", v >> 4);
    std::snprintf(type, sizeof type, "cfg_pb2_type_val_0x%.2x", v & 0x0f);
    visual_item_format_label(item, "%s/%s", pbx_text(kind), pbx_text(type));
}

// Serves the combo in two ways: a lookup labels the value already in the item, any other call
// moves on to the next choice, and 0 ends the list.
int kind_enum(visual_item* item, void*, void*) {
    if (item->counter == ITEM_LOOKUP) {
        // A stored value outside the list gets no label here, but the lookup is still answered.
        if (std::find(std::begin(kind_values), std::end(kind_values), item->value) != std::end(kind_values))
            kind_label(item, item->value);
        return 1;
    }
    const int k = item->counter + 1;
    if (k >= static_cast<int>(std::size(kind_values)))
        return 0;
    item->counter = k;
    item->value = kind_values[k];
    kind_label(item, item->value);
    return 1;
}

// Makes the editors for the cells of one name's number table. Each is bound to its row and column
// in the model, so it is only good for as long as the rows keep their order.
class number_factory : public item_editor_factory {
  public:
    explicit number_factory(mvct_table* view) : item_editor_factory(view), view_(view) {}
    visual_object* create_editor(web_form* form, const model_index& index) override {
        auto* m = static_cast<pb2_number_model*>(index.model);
        switch (index.column) {
        case PB2_NCOL_KIND: {
            visual_combo* c = visual_combo_new(
                form, "listelement", item_binding(m, index.row, index.column, VT_INT32, nullptr), kind_enum, nullptr);
            visual_set_ajax(c, true);
            model_view_connect_mapped(index, index.column, c, "selected", view_, "update_editor");
            return c;
        }
        case PB2_NCOL_NUMBER: {
            visual_lineedit* e = cfg_kind_edit_new(form, "inputelement@width:13em",
                                                   item_binding(m, index.row, index.column, VT_TEXT, nullptr), -1, 24,
                                                   {.kind = CFG_V_DIAL}, nullptr);
            // Stored as soon as it is left; the row's delete button then
            // stands for the edited row.
            visual_set_ajax(e, true);
            model_view_connect_mapped(index, index.column, e, "text_changed", view_, "update_editor");
            return e;
        }
        case PB2_NCOL_DEFAULT: {
            std::unique_ptr<s_variant> v = m->data(index, ROLE_EDIT);
            // The default number shows a plain label, as there is nothing to choose; every other
            // number gets the button.
            if (v && int_of(*v))
                return visual_label_new(form, "textb", pbx_text("cfg_pb2_set_default"), false);
            visual_button* b =
                visual_button_new(form, {.class_style = "toolbtn", .kind = 1, .text = pbx_text("cfg_pb2_set_default")});
            visual_set_ajax(b, true);
            // Goes to the model and not to the view: the slot takes the row from the mapped index.
            model_view_connect_mapped(index, index.column, b, "clicked", m, "set_default");
            return b;
        }
        default: return nullptr;
        }
    }

  private:
    mvct_table* view_;
};

// Makes the editors for the name table. The numbers column holds a whole table of its own, built
// by numbers_cell().
class name_factory : public item_editor_factory {
  public:
    name_factory(object* view, mvct_table* table, bool split)
        : item_editor_factory(view), table_(table), split_(split) {}
    visual_object* create_editor(web_form* form, const model_index& index) override {
        auto* m = static_cast<pb2_name_model*>(index.model);
        switch (index.column) {
        case PB2_COL_INDEX:
        case PB2_COL_KEYPAD: {
            visual_lineedit* e = visual_lineedit_new(
                form, index.column == PB2_COL_INDEX ? "inputelement@width:4em" : "inputelement@width:15em",
                item_binding(m, index.row, index.column, VT_TEXT, nullptr), -1, index.column == PB2_COL_INDEX ? 10 : -1,
                nullptr);
            // Shown only: a read-only edit takes no posted value.
            visual_lineedit_set_readonly(e);
            return e;
        }
        case PB2_COL_NAME: {
            visual_lineedit* e = cfg_kind_edit_new(form, "inputelement@width:13em",
                                                   item_binding(m, index.row, index.column, VT_TEXT, nullptr), -1, 24,
                                                   {.kind = CFG_V_TEXT, .chars = visual_charset_name()}, nullptr);
            visual_lineedit_submit_on_keyup(e);
            visual_set_ajax(e, true);
            // Every key shows the name's keypad code anew.
            model_view_connect_mapped(index, PB2_COL_KEYPAD, e, "text_changed", table_, "update_editor");
            return e;
        }
        case PB2_COL_OWNER:
            return cfg_ext_select_add(m->pool, form,
                                      cfg_pool_item_binding(m, m->pool, index.row, index.column, VT_UINT16), 0x83241F,
                                      0x01, nullptr, -100);
        case PB2_COL_NUMBERS: return numbers_cell(form, m, index);
        default: return nullptr;
        }
    }

  private:
    visual_object* numbers_cell(web_form* form, pb2_name_model* m, const model_index& index) {
        // A row that no longer exists gives entry -1, for which numbers_of() returns null, and the
        // cell stays empty.
        pb2_number_model* numbers = m->numbers_of(m->name_index(index.row));
        if (!numbers)
            return nullptr;
        visual_container* cell = visual_container_new(form, nullptr, nullptr);
        // The name ends in the entry number, "_n12" for entry 12, so the inner tables on a page
        // differ and keep their names when the rows are sorted anew.
        mvct_table* view = mvct_table_new(form, (table_->name + "_n" + std::to_string(numbers->name_index())).c_str());
        view->factory = new number_factory(view);
        view->options = MVCT_DELETE_BUTTONS;
        mvct_table_set_delete_class(view, "flatbtn");
        // In the plain phone book each name has its one fixed number, so there is nothing to
        // delete and no kind or default to choose.
        if (!split_) {
            mvct_table_hide_column(view, PB2_NCOL_KIND);
            mvct_table_hide_column(view, PB2_NCOL_DEFAULT);
            view->options = 0;
        }
        if (split_ && !form->print_mode) {
            visual_button* add = visual_button_new(form, {.class_style = "flatbtn", .image = "/images/new_sm_off.gif"});
            visual_set_ajax(add, true);
            // Connected to the number model directly, which checks for room itself and ignores the
            // click if there is none.
            object_connect(add, "clicked", numbers, "add_entry");
            visual_container_add(cell, add);
        }
        model_view_set_model(view, numbers);
        visual_container_add(cell, view);
        return cell;
    }
    mvct_table* table_;
    bool split_;
};

// Gets the name model kept under this key in the navigator, or makes it. It outlives a single page
// build, which is why buttons can carry a pointer to it; the navigator deletes it through the
// function given.
pb2_name_model* names_of(navigator* nav, const char* key, cfg_pool* pool) {
    auto* m = static_cast<pb2_name_model*>(navigator_get_data(nav, key));
    if (!m) {
        m = new pb2_name_model(pool);
        navigator_set_data(nav, key, m, [](void* p) { delete static_cast<pb2_name_model*>(p); });
    }
    m->attach(pool);
    return m;
}

// The new-row button: the added entry becomes the filter, so it is shown
// alone.
void add_name_click(navigator* nav, void* user) {
    auto* m = static_cast<pb2_name_model*>(user);
    const int index = m->add_entry();
    // With the phone book full the filter stays as it was.
    if (index < 0)
        return;
    char text[16];
    std::snprintf(text, sizeof text, "#%03i", index);
    // The variable has to change along with the model: the next page build sets the filter from it
    // and would bring the old one back.
    navigator_set_var(nav, "pb_filter", text);
    m->set_filter(text);
}

// The name characters and "?", the filter's one-character wildcard ("*"
// and "#" are name characters).
const char* filter_charset() {
    // One text per text mode, made once: the edits keep the pointer.
    static std::string by_mode[2];
    std::string& set = by_mode[text_mode == 1 ? 1 : 0];
    if (set.empty())
        set = std::string(visual_charset_name()) + "?";
    return set.c_str();
}

// Clears the variable and the model's filter together, for the same reason as in add_name_click().
void show_all_click(navigator* nav, void* user) {
    navigator_set_var(nav, "pb_filter", "");
    static_cast<pb2_name_model*>(user)->set_filter("");
}

}  // namespace

// Builds the page: fetches the lasting name model, sets its filter, puts the filter bar above the
// table unless printing, and hands the model to the table.
static int page_profi_phonebook2_body(navigator_page* page, web_form* form, visual_container* content) {
    navigator* nav = page->nav;
    cfg_pool* pool = cfg_page_pool(page);
    const bool print = form->print_mode != 0;
    // The print view lists every name without touching the page's model.
    pb2_name_model* m = names_of(nav, print ? "pb2_print_names" : "pb2_names", pool);
    // A page build reads the phone book anew: other pages (the import, the
    // plain phone book) write the same elements.
    m->drop_cache();
    // With an unchanged text set_filter() returns early; the rows are still read anew because
    // drop_cache() has marked them.
    m->set_filter(print ? std::string() : navigator_var(nav, "pb_filter"));
    const bool split = m->split();

    mvct_table* view = mvct_table_new(form, "pb2_names");
    view->factory = new name_factory(view, view, split);
    mvct_table_set_rows_per_page(view, 10);
    mvct_table_set_delete_class(view, "flatbtn");
    // Owners exist in the split phone book only.
    if (!split)
        mvct_table_hide_column(view, PB2_COL_OWNER);

    if (!print) {
        visual_grid* bar = visual_grid_new(form, nullptr, -1, "pb2_filter_bar");
        grid_row* row = visual_grid_add_row(bar);
        auto add = [&](visual_object* w) { visual_grid_add_cell(bar, row, -1, -1, 1, 1, 0, w, nullptr); };
        add(visual_label_new(form, "textb", pbx_text("text_filter"), false));
        visual_lineedit* filter =
            cfg_kind_edit_new(form, "inputelement@width:10em", navigator_text_binding(nav, "pb_filter"), -1, 24,
                              {.kind = CFG_V_TEXT, .chars = filter_charset()}, nullptr);
        visual_lineedit_submit_on_keyup(filter);
        visual_set_ajax(filter, true);
        // The edit drives the model's filter, and in the other direction a newly added entry
        // writes its "#" number into the edit, so that both show the same.
        object_connect(filter, "text_changed", m, "set_filter");
        object_connect(m, "added_entry", filter, "set_text");
        add(filter);
        visual_button* all = visual_button_new(form, {.class_style = "toolbtn",
                                                      .kind = 1,
                                                      .text = pbx_text("text_show_all"),
                                                      .name = "pb2_show_all",
                                                      .click = show_all_click,
                                                      .user = m});
        visual_set_ajax(all, true);
        // The click function resets the variable and the model; the text in the edit itself is
        // cleared by this connection.
        object_connect(all, "clicked", filter, "clear");
        add(all);
        visual_grid_add_cell(bar, row, 30, -1, 1, 1, 0, visual_label_new(form, nullptr, "", false), nullptr);
        add(visual_button_new(form, {.class_style = "toolbtn",
                                     .kind = 1,
                                     .text = pbx_text("text_ul_pb"),
                                     .name = "pb_upload",
                                     .target = "profi_impexp_pb"}));
        // The download address carries the session's id; without a session it stays empty.
        const std::string sid = nav->session ? nav->session->id : std::string();
        if (nav->session)
            nav->session->variables.set("dl_for_task", "nvcfg");
        // The file comes from the page profi_impexp_pb, not from this one, so that page's name
        // goes into the address.
        const std::string download = "location:/download?NVSID=" + sid +
                                     "&page=profi_impexp_pb&filename=export.txt&mimetype=application/octet-stream";
        add(visual_button_new(form, {.class_style = "toolbtn",
                                     .kind = 1,
                                     .text = pbx_text("text_dl_pb"),
                                     .name = "pb_download",
                                     .target = download.c_str()}));
        visual_container_add(content, bar);

        visual_button* add_name = visual_button_new(form, {.class_style = "pushbtn@text-align:left",
                                                           .kind = 1,
                                                           .image = "/images/new_off.gif",
                                                           .name = "pb2_add",
                                                           .click = add_name_click,
                                                           .user = m});
        visual_set_ajax(add_name, true);
        // The button belongs to the table as its new-row button and is therefore not added to the
        // content.
        mvct_table_set_new_row_button(view, add_name);
    }
    model_view_set_model(view, m);
    visual_container_add(content, view);
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}

// constinit has the table filled in at compile time, so it can be used while other static objects
// are still being set up. Title and info text are those of the plain phone book's page.
constinit const cfg_page_hooks page_profi_phonebook2{
    .body = page_profi_phonebook2_body, .title = "page_profi_phonebook", .info = "info_profi_phonebook"};
