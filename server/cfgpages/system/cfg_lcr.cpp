// The run editor's table is declared. The carrier and zone lists stay
// built by hand (a heading button over a popup grid of timelines and
// editors), and so do the label-row tables (carrier, zone setup, options):
// label_row is given a widget the page has already made, so the widget is
// made before its label, which a declared table (label first) would
// reverse.
#include "server/cfgpages/system/cfg_lcr.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <optional>

#include "server/cfgpages/cfg_page_body.h"
#include "server/cfgpages/cfg_page_frame.h"
#include "server/cfgpages/option_lists.h"
#include "server/cfgpages/system/cfg_charges.h"
#include "server/core/safe_string.h"
#include "server/core/session_manager.h"
#include "server/core/utilities.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_text.h"
#include "server/pbxmodel/pbx_texts.h"
#include "server/webui/button.h"
#include "server/webui/grid.h"
#include "server/webui/special.h"
#include "server/webui/vtable.h"
#include "server/webui/web_form.h"

using namespace nv;

// ---------------------------------------------------------------------------
// Colours, profiles, counts

lcr_rgb lcr_carrier_colour(int carrier) {
    // Eight colours serve all the carriers, so they repeat: carrier 9 takes row 9 % 8 = 1, the
    // same yellow as carrier 1. The carrier buttons, the swatches in the popups and the timelines
    // take their colours from here and so agree.
    static const lcr_rgb rows[8] = {{221, 204, 204}, {255, 255, 0}, {255, 0, 255}, {255, 0, 0},
                                    {0, 255, 255},   {0, 255, 0},   {0, 119, 255}, {0, 204, 221}};
    if (carrier >= 0 && carrier < LCR_NO_CARRIER)
        return rows[carrier % 8];
    // White stands for a half hour without a carrier, and also for a number out of range, so a
    // caller needs no check of its own.
    return {255, 255, 255};
}

// Profiles are numbered through all zones: profile k of a zone is zone * profiles per zone + k.
// The product is therefore one past the last valid profile number. A negative count is taken as 0,
// so the result can't become negative.
int lcr_profile_count(const cfg_pool* pool) {
    return std::max(0, pbx_count(pool, "#lcr_profiles_in_zone")) * std::max(0, pbx_count(pool, "#lcr_zones"));
}

// Each zone has a count of its own, and the name asked for is built from the zone number: zone 2
// asks for "#lcr_prefixes_z2". A negative answer becomes 0, so that loops over the slots simply
// don't run.
int lcr_prefix_count(const cfg_pool* pool, int zone) {
    char name[32];
    std::snprintf(name, sizeof name, "#lcr_prefixes_z%i", zone);
    return std::max(0, pbx_count(pool, name));
}

// Unpacks the stored profile into one carrier number per half hour. The array starts out filled
// with "no carrier", so a missing element reads as a day without carriers rather than as carrier
// 0.
lcr_profile lcr_profile_read(const cfg_pool* pool, int profile) {
    lcr_profile halves;
    halves.fill(LCR_NO_CARRIER);
    const cfg_data* e = cfgp_find(pool, profile, 63, 0);
    if (!e)
        return halves;
    // Both limits are needed: a short element leaves the rest of the day without a carrier, and
    // bytes behind the profile, such as the closing zero byte, are not taken for half hours.
    for (int k = 0; k < LCR_PROFILE_BYTES && k < e->length; ++k) {
        // The high four bits are the earlier half hour. Byte 16 with the value 0x3f gives half
        // hour 32 (16:00) carrier 3 and half hour 33 (16:30) no carrier.
        halves[static_cast<size_t>(2 * k)] = e->data()[k] >> 4;
        halves[static_cast<size_t>(2 * k + 1)] = e->data()[k] & 0x0f;
    }
    return halves;
}

// The reverse of lcr_profile_read: packs two half hours into a byte and hands the whole profile to
// the setter. It returns the setter's result, or 0 when there is no pool or nothing needs to be
// written.
int lcr_profile_write(cfg_pool* pool, int profile, const lcr_profile& halves) {
    if (!pool)
        return 0;
    // The element holds the 24 profile bytes and the zero byte that the
    // setter adds after them (25, the length the table's reset builds); a
    // longer element is written back at that length.
    std::vector<uint8_t> bytes(LCR_PROFILE_BYTES);
    // Each number is masked to four bits, so that a value above 15 can't spill into the half hour
    // it shares the byte with.
    for (int k = 0; k < LCR_PROFILE_BYTES; ++k)
        bytes[static_cast<size_t>(k)] = static_cast<uint8_t>((halves[static_cast<size_t>(2 * k)] & 0x0f) << 4 |
                                                             (halves[static_cast<size_t>(2 * k + 1)] & 0x0f));
    // A missing element already reads as a day without carriers, so an empty profile (two halves
    // of 15 make 0xff) does not create one. If the element exists, the empty profile must be
    // written, or the old runs would stay.
    if (!cfgp_find(pool, profile, 63, 0) &&
        std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0xff; }))
        return 0;
    return cfgp_set_bytes(pool, 63, 0, profile, bytes.data(), bytes.size(), 0);
}

// ---------------------------------------------------------------------------
// Zone cells

namespace {

// The pool getter takes module, element, index, while cfgp_find takes the index first; mind the
// order when using both. The getter's result is dropped here, so a caller that must tell a missing
// element from an empty one has to ask cfgp_find, as store_text does.
std::string text_of(const cfg_pool* pool, int module, int element, int index) {
    std::string s;
    cfgp_get_string(pool, module, element, index, s);
    return s;
}

// Stores a text unless it is what the element holds (a missing element
// holds the empty text).
int store_text(cfg_pool* pool, int module, int element, int index, const std::string& text) {
    // Returning 0 for an unchanged text keeps a page that is posted back untouched from counting
    // as a change. An empty text for an element that doesn't exist is also left alone, so clearing
    // unused prefix slots creates no elements.
    if (text_of(pool, module, element, index) == text && (!text.empty() || !cfgp_find(pool, index, module, element)))
        return 0;
    if (text.empty() && !cfgp_find(pool, index, module, element))
        return 0;
    return cfgp_set_string(pool, module, element, index, text.c_str(), 0);
}

// The carriage return counts as blank because the prefix text is split at the line feed: a line
// ending in CR LF would otherwise keep the CR as part of the prefix.
std::string trimmed(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t\r");
    // A text of nothing but blanks has no first character to cut from; calling substr with npos
    // would throw.
    if (a == std::string::npos)
        return {};
    const size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

// The name of an "XXL-" zone: the first 7 characters of the text behind
// "CITY-" (or of the text).
std::string xxl_name(const std::string& text) {
    // "CITY-ONKZ" becomes "XXL-ONKZ", and "Nationwide" becomes "XXL-Nationw". The caller passes a
    // name without the marker, as a marker already there would be doubled.
    const size_t city = text.find("CITY-");
    const std::string base = city == std::string::npos ? text : text.substr(city + 5);
    return "XXL-" + base.substr(0, LCR_XXL_NAME_LENGTH);
}

}  // namespace

// Reads the cells of the zone setup, chosen by sub: 0 is the prefix list as one text, 1 the name
// without its marker, 2 the marker as 0 or 1. The zone number is in the element for sub 0 (module
// 62) but in the index for the others (module 61). The type behind out differs too: a bound_text
// for 0 and 1, an int for 2.
void lcr_zone_cell_get(cfg_binding_sub* b, void* out, size_t) {
    const cfg_pool* pool = b->pool;
    if (b->sub == 0) {
        std::string all;
        const int zone = b->element;
        for (int j = 0, n = lcr_prefix_count(pool, zone); j < n; ++j) {
            const std::string p = text_of(pool, 62, zone, j);
            // Empty slots are passed over, so gaps between stored prefixes don't appear as blank
            // lines, and storing the text again closes them.
            if (!p.empty())
                all += p + "\n";
        }
        *static_cast<bound_text*>(out) = all;
        return;
    }
    const std::string name = text_of(pool, 61, 0, b->index);
    const size_t xxl = name.find("XXL-");
    // The marker is hidden from the name field and shown by the checkbox instead: "XXL-Office"
    // gives the name "Office" and the flag 1. The setter puts the marker back when the name is
    // stored.
    if (b->sub == 1)
        *static_cast<bound_text*>(out) = xxl == std::string::npos ? name : name.substr(xxl + 4);
    else if (b->sub == 2)
        *static_cast<int*>(out) = xxl != std::string::npos ? 1 : 0;
}

// Counterpart of lcr_zone_cell_get with the same sub numbers. The value is a C string for sub 0
// and 1 and an int for sub 2; the size is not looked at, so the caller must pass the right type.
// Nonzero means that something was stored.
int lcr_zone_cell_set(cfg_binding_sub* b, const void* value, size_t) {
    cfg_pool* pool = b->pool;
    if (!pool || !value)
        return 0;
    if (b->sub == 0) {
        const int zone = b->element;
        const int n = lcr_prefix_count(pool, zone);
        const std::string text = static_cast<const char*>(value);
        int next = 0, stored = 0;
        // Since pos moves to end + 1, a last line without a line feed is still read, and pos then
        // lies behind the text and ends the loop. Lines beyond the zone's n slots are dropped.
        for (size_t pos = 0; pos <= text.size() && next < n;) {
            size_t end = text.find('\n', pos);
            if (end == std::string::npos)
                end = text.size();
            // Blanks go first and the cut to the prefix length comes second, so leading blanks
            // don't use up characters of the prefix.
            const std::string line = trimmed(text.substr(pos, end - pos)).substr(0, LCR_PREFIX_LENGTH);
            pos = end + 1;
            // A blank line takes no slot: "030", an empty line and "089" fill slots 0 and 1. The
            // |= doesn't short-circuit, so each line is stored even after an earlier one has
            // reported a change.
            if (!line.empty())
                stored |= store_text(pool, 62, zone, next++, line);
        }
        // The slots behind the new list are emptied; without this, prefixes from a longer earlier
        // list would stay in force after the user removed them.
        for (; next < n; ++next)
            stored |= store_text(pool, 62, zone, next, "");
        return stored;
    }
    const int zone = b->index;
    const std::string name = text_of(pool, 61, 0, zone);
    const bool marked = name.find("XXL-") != std::string::npos;
    if (b->sub == 1) {
        const std::string text = trimmed(static_cast<const char*>(value)).substr(0, 16);
        // The field showed the name without the marker, so it is added again here; otherwise
        // editing the name would silently turn the marker off.
        if (marked)
            return store_text(pool, 61, 0, zone, xxl_name(text));
        // On an unmarked zone this one name gets the "CITY-" in front. A marked zone has already
        // left above with "XXL-ONKZ". The setup button of the zone relies on this by storing plain
        // "ONKZ".
        if (text == "ONKZ")
            return store_text(pool, 61, 0, zone, "CITY-ONKZ");
        return store_text(pool, 61, 0, zone, text.substr(0, LCR_NAME_LENGTH));
    }
    if (b->sub == 2) {
        const bool on = *static_cast<const int*>(value) != 0;
        // An unchanged checkbox must stop here: marking a marked zone again would run xxl_name
        // over a name that has its marker and double it.
        if (on == marked)
            return 0;
        // The name stays: marked it is cut to the marker's length, unmarked
        // it loses the marker.
        const size_t xxl = name.find("XXL-");
        // Switched on, "CITY-ONKZ" becomes "XXL-ONKZ"; switched off, "XXL-Nationw" becomes
        // "Nationw", and letters cut off when marking don't come back. The position is valid in
        // the second case, because only a marked name gets there.
        return store_text(pool, 61, 0, zone, on ? xxl_name(name) : name.substr(xxl + 4));
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Profile cells and runs

int lcr_half_hour_of(const std::string& text) {
    // An empty field, or one starting with a space, means "no time" and gives -1. That has to stay
    // distinct from 0, which is midnight, because lcr_runs_apply drops a row that lacks a time.
    if (text.empty() || text[0] == ' ')
        return -1;
    int hours = 0, minutes = 0;
    parse_hour_minute(text, hours, minutes);
    // Times are rounded down to the half hour: "08:45" is 525 minutes and gives 17, the half hour
    // from 08:30. The clamp keeps the result within 0 to 48, where 48 is the end of the day and
    // valid only as a limit, not as an index.
    const int total = std::clamp(hours * 60 + minutes, 0, 24 * 60);
    return total / 30;
}

// Builds the day anew by painting the rows over an empty one, so where rows overlap the one
// painted last wins. With a run 08:00 to 18:00 of carrier 1 and a new row 12:00 to 14:00 of
// carrier 2, half hours 16 to 23 and 28 to 35 keep carrier 1 and 24 to 27 get carrier 2.
lcr_profile lcr_runs_apply(const std::vector<lcr_run_row>& runs, const lcr_run_row& new_row) {
    lcr_profile halves;
    halves.fill(LCR_NO_CARRIER);
    auto apply = [&](const lcr_run_row& r) {
        const int from = lcr_half_hour_of(r.from);
        int to = lcr_half_hour_of(r.to);
        // This is how a run is deleted: when one of its times is emptied, the row paints nothing
        // and its half hours stay without a carrier.
        if (from < 0 || to < 0)
            return;
        // An end of 00:00 means the end of the day. The editor shows 24:00 as "00:00", so a run
        // from 22:00 to midnight comes back this way and must cover 44 to 47. It also makes 00:00
        // to 00:00 the whole day.
        if (to == 0)
            to = LCR_HALF_HOURS;
        // Numbers that don't fit into four bits, among them the -1 of an untouched new row, become
        // "no carrier". Such a row still paints if it has both times, and so clears that stretch
        // of the day.
        const auto carrier = static_cast<uint8_t>(r.carrier < 0 || r.carrier > 15 ? LCR_NO_CARRIER : r.carrier);
        // Equal times other than midnight match neither branch, and the row has no effect.
        if (from < to) {
            std::fill(halves.begin() + from, halves.begin() + to, carrier);
        } else if (from > to) {
            // A row whose start is after its end runs over midnight and is painted in two pieces:
            // 22:00 to 06:00 fills 44 to 47 and then 0 to 11.
            std::fill(halves.begin() + std::min(from, LCR_HALF_HOURS), halves.end(), carrier);
            std::fill(halves.begin(), halves.begin() + to, carrier);
        }
    };
    // The rows are applied from last to first, so among the existing runs the upper row wins an
    // overlap.
    for (auto it = runs.rbegin(); it != runs.rend(); ++it)
        apply(*it);
    // The new row comes after all the others, so that it can be laid over existing runs without
    // their times being edited first.
    apply(new_row);
    return halves;
}

// Param1 selects the kind of cell: 0 is the whole profile for a timeline, read from the pool; 1
// and 2 are a start and an end time, 3 a carrier. The last three show the value put into param2
// when the row was built and don't touch the pool.
void lcr_profile_cell_get(cfg_binding_sub* b, void* out, size_t) {
    switch (b->param1) {
    case 0: {
        const lcr_profile halves = lcr_profile_read(b->pool, b->index);
        static_cast<std::vector<uint8_t>*>(out)->assign(halves.begin(), halves.end());
        break;
    }
    case 1:
    case 2: {
        // The row for a new run passes -1 and gets an empty field, not 00:00, which would count as
        // a time when applied.
        if (b->param2 < 0) {
            *static_cast<bound_text*>(out) = std::string();
            break;
        }
        char text[16];
        // 1050 minutes give "17:30". The modulo turns the end of the day, 1440 minutes, into
        // "00:00", which lcr_runs_apply reads back as the end of the day.
        std::snprintf(text, sizeof text, "%02i:%02i", (b->param2 / 60) % 24, b->param2 % 60);
        *static_cast<bound_text*>(out) = std::string(text);
        break;
    }
    case 3: *static_cast<int*>(out) = b->param2; break;
    default: break;
    }
}

int lcr_profile_cell_set(cfg_binding_sub* b, const void* value, size_t size) {
    // Times and carriers are refused here because a single cell can't be turned into a profile;
    // they are gathered in the run editor instead. The size test must come before the memcpy,
    // which copies one byte per half hour whatever the caller supplied.
    if (b->param1 != 0 || !value || size != LCR_HALF_HOURS)
        return 0;
    lcr_profile halves;
    std::memcpy(halves.data(), value, LCR_HALF_HOURS);
    return lcr_profile_write(b->pool, b->index, halves);
}

namespace {

// A run of equal carrier numbers: [start, end) in half hours.
struct lcr_run {
    int start, end, carrier;
};

// Joins neighbouring half hours with the same carrier into one row for the editor. The day is not
// treated as a ring: a run entered as 22:00 to 06:00 comes back as two rows, 00:00 to 06:00 and
// 22:00 to 00:00.
std::vector<lcr_run> runs_of(const lcr_profile& halves) {
    std::vector<lcr_run> runs;
    for (int i = 0; i < LCR_HALF_HOURS;) {
        const uint8_t c = halves[static_cast<size_t>(i)];
        int j = i;
        while (j < LCR_HALF_HOURS && halves[static_cast<size_t>(j)] == c)
            ++j;
        // Stretches without a carrier give no row. They needn't be kept, since lcr_runs_apply
        // starts from an empty day.
        if (c != LCR_NO_CARRIER)
            runs.push_back({i, j, c});
        i = j;
    }
    return runs;
}

// The run editor of the open profile: its cells post into it, and the
// page's before-apply hook reads every row at once (a cell not posted
// keeps what it showed).
class lcr_run_editor : public visual_container {
  public:
    cfg_pool* pool = nullptr;
    int profile = 0;
    // The runs as they were when the editor was built. The cell numbers count through this list
    // and cells that weren't posted fall back to it, so it must not change between building the
    // editor and applying it.
    std::vector<lcr_run> shown;
    // An entry with an empty text differs from no entry: the first means that the user emptied the
    // field, the second that the field wasn't posted and keeps its shown time.
    std::map<int, std::string> posted_times;  // by cell number
    std::map<int, int> posted_carriers;
};

// The before-apply hook finds the editor in the form by this name, and the page body uses it to
// see whether an editor was built.
constexpr const char* run_editor_name = "lcr_runs";

// The pool first, as every binding record of these pages (the carrier
// list finds it there).
struct run_cell {
    cfg_pool* pool;
    lcr_run_editor* editor;
    cfg_binding_sub sub;  // module 63, element = cell, index = profile
};

// Makes the binding for one cell of the editor. The kind is the param1 of lcr_profile_cell_get (1
// start, 2 end, 3 carrier) and the value its param2, in minutes or as a carrier number. The
// element carries the cell number here to give the field its own name; the profile's data stays in
// element 0.
widget_binding run_cell_binding(lcr_run_editor* e, int cell, int kind, int value) {
    widget_binding w;
    auto* c = new (std::nothrow) run_cell{
        e->pool, e, {e->pool, 63, static_cast<uint8_t>(cell), static_cast<uint16_t>(e->profile), kind, value, 0}};
    // If the allocation fails the binding is returned empty, before any function is set that would
    // use the missing record.
    if (!c)
        return w;
    // The record belongs to the binding and is released through this function; the editor it
    // points to is only borrowed.
    w.free_fn = [](void* user) { delete static_cast<run_cell*>(user); };
    // Storing a cell just notes the value. A run needs its start, end and carrier together, so the
    // profile is written later, by run_editor_apply, when the request's cells have all been
    // gathered.
    w.store = [](void* user, const void* v, int) {
        auto* c = static_cast<run_cell*>(user);
        if (!v)
            return;
        // The type behind v depends on the kind: the carrier list delivers an int, the time fields
        // a C string, which is copied into the map.
        if (c->sub.param1 == 3)
            c->editor->posted_carriers[c->sub.element] = *static_cast<const int*>(v);
        else
            c->editor->posted_times[c->sub.element] = static_cast<const char*>(v);
    };
    w.load = [](void* user, void* out, int size) {
        auto* c = static_cast<run_cell*>(user);
        lcr_profile_cell_get(&c->sub, out, static_cast<size_t>(size));
    };
    w.name = [](void* user) { return cfg_binding_sub_name(&static_cast<run_cell*>(user)->sub); };
    w.user = c;
    return w;
}

// Cell numbers of run k (from 0) of n.
int from_cell(int k) { return 3 * k + 1; }
// The end of the last run has a fixed number of its own instead of 3 * k + 2. With three runs, run
// 0 uses cells 1, 2 and 3, and run 2 uses 7, LCR_CELL_LAST_TO and 9. Building and applying must
// pass the same n, or the last end is looked up under the wrong cell.
int to_cell(int k, int n) { return k == n - 1 ? LCR_CELL_LAST_TO : 3 * k + 2; }
// There can be at most one run per half hour, so the highest number is 3 * 47 + 3 = 144, which
// still fits the 8-bit element of the binding.
int carrier_cell(int k) { return 3 * k + 3; }


// Builds the editor in a fixed order: the runs are read and the container is made first, because
// each cell's binding keeps a pointer to it; then the fields are made and laid out in a table
// inside it.
lcr_run_editor* run_editor_new(navigator_page* page, web_form* form, cfg_pool* pool, int profile) {
    auto owned = std::make_unique<lcr_run_editor>();
    owned->pool = pool;
    owned->profile = profile;
    owned->shown = runs_of(lcr_profile_read(pool, profile));
    // Ownership is handed over here; from now on e is a plain pointer that must not be deleted.
    lcr_run_editor* e = visual_container_init_as(std::move(owned), form, nullptr, run_editor_name);
    if (!e)
        return nullptr;
    // Each field is loaded as soon as it is made, so it shows the run's time from the binding.
    // Five characters are enough for "hh:mm", and .none lets the field be empty, which deletes a
    // run.
    auto time_edit = [&](int cell, int kind, int minutes) {
        visual_lineedit* edit = cfg_kind_edit_new(form, "inputelement", run_cell_binding(e, cell, kind, minutes), 5, 5,
                                                  {.kind = CFG_V_TIME, .none = true}, pool);
        visual_load_value(edit);
        return edit;
    };
    auto carrier_list = [&](int cell, int carrier) {
        visual_combo* list =
            visual_combo_new(form, "listelement", run_cell_binding(e, cell, 3, carrier), lcr_carrier_enum, nullptr);
        visual_load_value(list);
        return list;
    };
    // A row for a new run (index -1), then one per run shown: its start,
    // its end, and its carrier's colour and list under one header.
    const int n = static_cast<int>(e->shown.size());
    // The new row stands first and has index -1, which the cell makers below test before they look
    // into the shown runs; using it as an index would read outside the list.
    std::vector<cfg_row> rows{{.index = -1}};
    for (int k = 0; k < n; ++k)
        rows.push_back({.index = k});
    auto run = [e](const cfg_row& r) -> const lcr_run& { return e->shown[static_cast<size_t>(r.index)]; };
    // The cell makers capture locals of this function by reference, so the declaration must be
    // used up before the function returns, as it is by cfg_table_add below.
    const cfg_table_decl runs{.name = "lcr_run_table",
                              .repeat = {},
                              .cells = {{.header = "text_from",
                                         .make = [&](const cfg_row& r) -> cfg_made {
                                             return r.index < 0 ? time_edit(LCR_CELL_NEW_FROM, 1, -1)
                                                                : time_edit(from_cell(r.index), 1, run(r).start * 30);
                                         }},
                                        {.header = "text_to",
                                         .make = [&](const cfg_row& r) -> cfg_made {
                                             return r.index < 0 ? time_edit(LCR_CELL_NEW_TO, 2, -1)
                                                                : time_edit(to_cell(r.index, n), 2, run(r).end * 30);
                                         }},
                                        {.header = "cfg_lcr_carrier",
                                         .span = 2,
                                         .make = [&](const cfg_row& r) -> cfg_made {
                                             // A new run has no carrier and so no colour yet. The
                                             // empty text still fills the cell, so that the list
                                             // lands in the second column under the carrier
                                             // heading.
                                             if (r.index < 0)
                                                 return cfg_made::text_cell("");
                                             const lcr_rgb c = lcr_carrier_colour(run(r).carrier);
                                             return visual_colour_swatch_new(form, c.red, c.green, c.blue);
                                         }},
                                        {.span = CFG_UNDER_HEADER,
                                         .make = [&](const cfg_row& r) -> cfg_made {
                                             return r.index < 0 ? carrier_list(LCR_CELL_NEW_CARRIER, -1)
                                                                : carrier_list(carrier_cell(r.index), run(r).carrier);
                                         }}},
                              .table_class = "stst",
                              .rows = std::move(rows),
                              .width = -1};
    visual_object* table = cfg_table_add(page, form, runs);
    visual_container_add(e, table);
    return e;
}

// Applies what this request posted to the run editor; 1 when stored.
int run_editor_apply(lcr_run_editor* e) {
    // Without posted cells nothing is written, so merely opening the editor can't alter the
    // profile. It also accepts null, which the hook passes when no editor is open.
    if (!e || (e->posted_times.empty() && e->posted_carriers.empty()))
        return 0;
    // The posted text wins, even an empty one; otherwise the shown half hour is turned into a time
    // again. Half hour 35 gives "17:30" and 48 gives "00:00", the same texts that the fields
    // showed.
    auto time_of = [&](int cell, int half) {
        auto it = e->posted_times.find(cell);
        if (it != e->posted_times.end())
            return it->second;
        if (half < 0)
            return std::string();
        char text[16];
        std::snprintf(text, sizeof text, "%02i:%02i", (half * 30 / 60) % 24, half * 30 % 60);
        return std::string(text);
    };
    auto carrier_of = [&](int cell, int shown) {
        auto it = e->posted_carriers.find(cell);
        return it != e->posted_carriers.end() ? it->second : shown;
    };
    // The rows are rebuilt with the same numbering as in run_editor_new, in the same order, so
    // that each posted cell finds its own run.
    const int n = static_cast<int>(e->shown.size());
    std::vector<lcr_run_row> rows;
    for (int k = 0; k < n; ++k) {
        const lcr_run& r = e->shown[static_cast<size_t>(k)];
        rows.push_back(
            {time_of(from_cell(k), r.start), time_of(to_cell(k, n), r.end), carrier_of(carrier_cell(k), r.carrier)});
    }
    // If nothing was posted for the new row, its times are empty and lcr_runs_apply skips it.
    const lcr_run_row fresh{time_of(LCR_CELL_NEW_FROM, -1), time_of(LCR_CELL_NEW_TO, -1),
                            carrier_of(LCR_CELL_NEW_CARRIER, -1)};
    // The rows hold copies by now. Emptying the maps makes a second call within the request do
    // nothing.
    e->posted_times.clear();
    e->posted_carriers.clear();
    // The complete profile is written, not just the changed row, because shortening or deleting a
    // run must also clear half hours that no row covers any longer.
    return lcr_profile_write(e->pool, e->profile, lcr_runs_apply(rows, fresh));
}

}  // namespace

// Runs before the page's settings are applied and turns the gathered cells into a profile. When no
// profile is open the lookup finds no editor, the cast gives null and nothing happens.
void page_profi_lcr_apply_before(navigator_page* page) {
    if (page && page->nav && page->nav->form)
        run_editor_apply(dynamic_cast<lcr_run_editor*>(form_find_widget(page->nav->form.get(), run_editor_name)));
}

// ---------------------------------------------------------------------------
// Option lists

int lcr_fallback_options(visual_item* item, void*, void* binding) {
    // Serves two kinds of call: a lookup, which labels the value already in the item, and the
    // listing, which delivers one further choice per call. Both return 0 when there is nothing to
    // show.
    const cfg_pool* pool = cfg_binding_pool(binding);
    const int most = std::max(0, pbx_count(pool, "#lcr_fb"));
    auto label = [&](int v) {
        if (v == 0)
            visual_item_set_label(item, pbx_text("cfg_lcr_nofb"));
        else
            visual_item_format_label(item, "%i %s", v, pbx_text(v == 1 ? "cfg_lcr_fb_try" : "cfg_lcr_fb_tries"));
    };
    if (item->counter == ITEM_LOOKUP) {
        // A stored number above the limit of this PBX gets no label, since it isn't one of the
        // choices either.
        if (item->value < 0 || item->value > most)
            return 0;
        label(item->value);
        return 1;
    }
    // The counter is raised first and then doubles as the value, so it holds the choice just
    // delivered and the next call goes on from there. The limit itself is still a choice.
    const int k = ++item->counter;
    if (k > most)
        return 0;
    item->value = k;
    label(k);
    return 1;
}

// ---------------------------------------------------------------------------
// The body

namespace {

// A variable that isn't set gives -1, the same as one set by the close buttons, so a first visit
// shows everything closed. A text without a number gives 0, because atoi does.
int var_int(const navigator* nav, const char* name) {
    const std::string v = navigator_var(nav, name);
    return v.empty() ? -1 : std::atoi(v.c_str());
}

// The click handlers get a single pointer, so a carrier, zone or profile number travels in the
// pointer itself. It must be turned back with of_user and never be dereferenced or freed.
void* as_user(int v) { return reinterpret_cast<void*>(static_cast<intptr_t>(v)); }
int of_user(void* user) { return static_cast<int>(reinterpret_cast<intptr_t>(user)); }

void edit_carrier_click(navigator* nav, void* user) {
    navigator_set_var(nav, "carrier_active", std::to_string(of_user(user)));
}
void close_carrier_click(navigator* nav, void*) { navigator_set_var(nav, "carrier_active", "-1"); }

// Opening a zone also closes the profile, since the profile number left in the variable may belong
// to the zone that was open before.
void edit_zone_click(navigator* nav, void* user) {
    navigator_set_var(nav, "zone_active", std::to_string(of_user(user)));
    navigator_set_var(nav, "profile_active", "-1");
}

void close_zone_click(navigator* nav, void*) {
    navigator_set_var(nav, "zone_active", "-1");
    navigator_set_var(nav, "profile_active", "-1");
}

// Opens a profile together with its zone, as the run editor is built only inside the open zone.
// With 4 profiles per zone, profile 9 opens zone 9 / 4 = 2.
void edit_profile_click(navigator* nav, void* user) {
    const int profile = of_user(user);
    const cfg_pool* pool = cfg_nav_pool(nav);
    // At least 1, because the zone number is found by dividing by it.
    const int per_zone = std::max(1, pbx_count(pool, "#lcr_profiles_in_zone"));
    // A second click on the open profile closes its editor; the zone stays open.
    if (var_int(nav, "profile_active") == profile) {
        navigator_set_var(nav, "profile_active", "-1");
        return;
    }
    navigator_set_var(nav, "zone_active", std::to_string(profile / per_zone));
    navigator_set_var(nav, "profile_active", std::to_string(profile));
}

// Sets the zone up as the "ONKZ" zone through the zone cells.
void setup_onkz_click(navigator* nav, void* user) {
    cfg_pool* pool = cfg_nav_pool(nav);
    const int zone = of_user(user);
    // The zone is passed as the element here and as the index for the name below, as
    // lcr_zone_cell_set expects. Going through that setter fills the slots from the first one and
    // empties those left over, just as if the user had typed the list.
    cfg_binding_set_through(pool, 62, zone, 0, 0, 0, 0, "2\r\n3\r\n4\r\n5\r\n6\r\n7\r\n8\r\n9\r\n", 4,
                            lcr_zone_cell_set);
    // The marker decides what is stored: "XXL-ONKZ" for a marked zone, "CITY-ONKZ" for any other.
    cfg_binding_set_through(pool, 61, 0, zone, 1, 0, 0, "ONKZ", 4, lcr_zone_cell_set);
}

void dl_lcr_click(navigator* nav, void*) {
    if (nav->session)
        nav->session->variables.set("dl_for_task", "nvcfg");
}

// The result of an earlier upload is dropped before the button leads on to the import page.
void ul_lcr_click(navigator* nav, void*) { nav->variables.remove("lcr_ul_result"); }

void grid_add(visual_grid* grid, grid_row* row, visual_object* w, int colspan = 1) {
    visual_grid_add_cell(grid, row, -1, -1, colspan, 1, 0, w, nullptr);
}

void label_row(web_form* form, visual_table* table, const char* label, visual_object* w) {
    vtable_row* row = visual_table_add_row(table, nullptr);
    visual_table_row_add_text(row, pbx_text(label), "optiontext");
    visual_table_row_add_cell(row, w, nullptr, -1, 0, 1, 1);
    (void)form;
}

// A carrier without a name is shown by its number counted from 1, so carrier 0 gets the number 1.
// The stored name stays empty.
std::string carrier_name(const cfg_pool* pool, int carrier) {
    std::string name = text_of(pool, 60, 0, carrier);
    if (name.empty()) {
        char text[64];
        std::snprintf(text, sizeof text, "%s %i", pbx_text("cfg_lcr_carrier"), carrier + 1);
        name = text;
    }
    return name;
}

// Returns the width of one half hour in a timeline. In print it is fixed, as the width of the
// browser page doesn't matter there.
int slot_width(const navigator_page* page, const web_form* form, bool menu) {
    if (form->print_mode)
        return 12;
    // Assumed when the session holds no page width.
    int width = 600;
    if (page->nav->session && page->nav->session->variables.contains("page_width"))
        width = static_cast<int>(page->nav->session->variables.get_int("page_width"));
    // Beside the timelines: the page menu (wider in German), the zone's
    // button and the profile's.
    const int room = width - (menu ? 420 : 100);
    // Never less than 6, which needs 288 for 48 half hours. A page width of 1000 beside the menu
    // leaves 580 and gives 580 / 48 = 12; the assumed 600 leaves 180 and gives 6.
    return room <= 288 ? 6 : room / LCR_HALF_HOURS;
}

void carrier_table_add(navigator_page* page, web_form* form, visual_container* body, cfg_pool* pool) {
    navigator* nav = page->nav;
    const bool print = form->print_mode != 0;
    // In print no carrier counts as open, so the list consists of plain headings without a popup
    // or its fields.
    const int active = print ? -1 : var_int(nav, "carrier_active");
    visual_table* cl = visual_table_new(form, nullptr, "cl", 0);
    cl->no_header = 1;
    for (int i = 0, n = pbx_count(pool, "#lcr_carrier"); i < n; ++i) {
        const lcr_rgb c = lcr_carrier_colour(i);
        const std::string name = carrier_name(pool, i);
        // A closed carrier is a button in its own colour. The number goes into both the field
        // name, which must differ for each button, and the user pointer, from which the click
        // handler takes it.
        if (i != active) {
            vtable_row* row = visual_table_add_row(cl, nullptr);
            char cls[64];
            std::snprintf(cls, sizeof cls, "lcrbtn@background-color:#%02x%02x%02x", c.red, c.green, c.blue);
            const std::string field = "edit_carrier_" + std::to_string(i);
            visual_table_row_add_cell(row,
                                      visual_button_new(form, {.class_style = cls,
                                                               .kind = 1,
                                                               .text = name.c_str(),
                                                               .image = print ? nullptr : "/images/edit_sm_off.gif",
                                                               .name = field.c_str(),
                                                               .click = edit_carrier_click,
                                                               .user = as_user(i)}),
                                      nullptr, -1, 0, 1, 1);
            continue;
        }
        vtable_row* row = visual_table_add_row(cl, nullptr);
        visual_grid* popup = visual_grid_new(form, "popup", -1, nullptr);
        grid_row* prow = visual_grid_add_row(popup);
        grid_add(popup, prow, visual_colour_swatch_new(form, c.red, c.green, c.blue));
        visual_table* cp = visual_table_new(form, nullptr, "cp", 0);
        cp->no_header = 1;
        label_row(form, cp, "text_name",
                  cfg_kind_edit_new(form, "inputelement", cfg_bind(pool, 60, 0, i, CFG_T_TEXT), LCR_NAME_LENGTH,
                                    LCR_NAME_LENGTH, {.kind = CFG_V_TEXT, .chars = visual_charset_name()}, pool));
        // The limit of the prefix field comes from the PBX model, and so does the choice of
        // characters: a model with a dialling pause also accepts P and p.
        const int prefix_length = pbx_count(pool, "lcr_prefix_l");
        label_row(
            form, cp, "cfg_lcr_carrier_prefix",
            cfg_kind_edit_new(
                form, "inputelement", cfg_bind(pool, 60, 1, i, CFG_T_TEXT), prefix_length, prefix_length,
                {.kind = CFG_V_TEXT, .chars = pbx_count(pool, "lcr_pause") ? "0123456789#*Pp" : visual_charset_dial()},
                pool));
        if (pbx_feature(pool, "lcr_s0"))
            label_row(form, cp, "cfg_lcr_carrier_s0",
                      visual_combo_new(form, "listelement", cfg_bind(pool, 60, 3, i, CFG_T_BYTE), s0_port_enum,
                                       reinterpret_cast<void*>(static_cast<uintptr_t>(0xff010000u))));
        const std::string close = "close_carrier_" + std::to_string(i);
        vtable_row* last = visual_table_add_row(cp, nullptr);
        visual_table_row_add_text(last, "", nullptr);
        visual_table_row_add_cell(last,
                                  visual_button_new(form, {.class_style = "pushbtn",
                                                           .kind = 1,
                                                           .text = pbx_text("text_close"),
                                                           .name = close.c_str(),
                                                           .click = close_carrier_click}),
                                  nullptr, -1, 0, 1, 1);
        grid_add(popup, prow, cp);
        visual_table_row_add_cell(row, popup, "popup", -1, 0, 1, 1);
    }
    visual_container_add(body, cl);
}

// The timeline is bound as kind 0, so it loads and stores the whole profile at once. The binding's
// setter takes a value of exactly one byte per half hour.
visual_timeline* profile_timeline(web_form* form, cfg_pool* pool, int profile, int width) {
    visual_timeline* t = visual_timeline_new(
        form, "timeline",
        cfg_bind_sub(cfg_binding_sub_new(pool, 63, 0, profile, 0, 0, 0), lcr_profile_cell_set, lcr_profile_cell_get),
        width, 12, 2, 1, "timelinec");
    if (!t)
        return nullptr;
    const int carriers = pbx_count(pool, "#lcr_carrier");
    // The upper limit is included, so that "no carrier" gets an entry too: white and without a
    // name. Carriers beyond the number this PBX has keep a colour but get no name.
    for (int i = 0; i <= LCR_NO_CARRIER; ++i) {
        const lcr_rgb c = lcr_carrier_colour(i);
        const std::string name = i < carriers && i < LCR_NO_CARRIER ? carrier_name(pool, i) : std::string();
        visual_timeline_set_entry(t, i, c.red, c.green, c.blue, name.empty() ? nullptr : name.c_str());
    }
    // Loaded after the entries are set, so that the carrier numbers in the profile have their
    // colours and names.
    visual_load_value(t);
    return t;
}

// The setup of the open zone: name, marker, prefixes, charge.
visual_table* zone_setup(web_form* form, cfg_pool* pool, int zone) {
    visual_table* t = visual_table_new(form, "stst", "lcr_zone_setup", 0);
    t->no_header = 1;
    const std::string name = text_of(pool, 61, 0, zone);
    // The field shows the name without its marker, so a marked zone gets the shorter limit;
    // otherwise the user could type letters that xxl_name then cuts off.
    const int length = name.find("XXL") != std::string::npos ? LCR_XXL_NAME_LENGTH : LCR_NAME_LENGTH;
    label_row(form, t, "text_name",
              cfg_kind_edit_new(
                  form, "inputelement",
                  cfg_bind_sub(cfg_binding_sub_new(pool, 61, 0, zone, 1, 0, 0), lcr_zone_cell_set, lcr_zone_cell_get),
                  length, length, {.kind = CFG_V_TEXT, .chars = visual_charset_name()}, pool));
    const bool xxl = pbx_feature(pool, "lcr_xxl") != 0;
    if (xxl)
        label_row(form, t, "text_xxl",
                  visual_checkbox_new(form, nullptr,
                                      cfg_bind_sub(cfg_binding_sub_new(pool, 61, 0, zone, 2, 0, 0), lcr_zone_cell_set,
                                                   lcr_zone_cell_get),
                                      1, 0));
    visual_grid* zp = visual_grid_new(form, nullptr, -1, "zp");
    grid_row* r1 = visual_grid_add_row(zp);
    char count_text[128];
    // The text from the language table is itself the format and receives the number of prefix
    // slots, so each translation must keep one placeholder for an integer.
    std::snprintf(count_text, sizeof count_text, pbx_text("text_num_lcr_std_codes"), lcr_prefix_count(pool, zone));
    grid_add(zp, r1, visual_label_new(form, "staticelement", count_text, false));
    grid_row* r2 = visual_grid_add_row(zp);
    visual_lineedit* prefixes = visual_textarea_new(
        form, "inputelement",
        cfg_bind_sub(cfg_binding_sub_new(pool, 62, zone, 0, 0, 0, 0), lcr_zone_cell_set, lcr_zone_cell_get), 15, 10,
        nullptr);
    // A prefix a line: digits and line ends.
    cfg_edit_check(prefixes, {.kind = CFG_V_TEXT, .chars = "0123456789\r\n"}, pool);
    grid_add(zp, r2, prefixes);
    // The button is left out once the name shows that the zone is set up this way, and in print,
    // where it can't be clicked.
    if (xxl && name.find("ONKZ") == std::string::npos && !form->print_mode) {
        const std::string field = "setup_onkz_" + std::to_string(zone);
        grid_add(zp, visual_grid_add_row(zp),
                 visual_button_new(form, {.class_style = "pushbtn",
                                          .kind = 1,
                                          .text = pbx_text("text_setup_onkz_lcr"),
                                          .image = "/images/dot.gif",
                                          .name = field.c_str(),
                                          .click = setup_onkz_click,
                                          .user = as_user(zone)}));
    }
    label_row(form, t, "cfg_lcr_prefixes", zp);
    if (pbx_feature(pool, "lcr_charges")) {
        visual_container* charge = visual_container_new(form, nullptr, nullptr);
        visual_container_add(charge, visual_label_new(form, "staticelement", pbx_text("cfg_lrc_charge_pm"), false));
        visual_lineedit* per_minute = cfg_kind_edit_new(
            form, "inputelement",
            cfg_bind_sub(cfg_binding_sub_new(pool, 61, 2, zone, 0, 0, 0), charge_value_set, charge_value_get), 15, 15,
            {.kind = CFG_V_MONEY, .min = 0, .max = INT32_MAX, .none = true, .decimals = 2}, pool);
        visual_container_add(charge, per_minute);
        label_row(form, t, "cfg_lcr_charges", charge);
    }
    return t;
}

}  // namespace

// Builds the page afresh from the pool and three navigator variables: carrier_active, zone_active
// and profile_active. The buttons only change these variables, and the next build opens or closes
// the matching part. It is used both with the side menu and without.
visual_container* lcr_page_body(navigator_page* page, web_form* form) {
    navigator* nav = page->nav;
    cfg_pool* pool = cfg_page_pool(page);
    const bool print = form->print_mode != 0;
    // The administrator's frame has the side menu; the personal page none.
    const bool menu = form_find_widget(form, "menu") != nullptr;
    const int slot = slot_width(page, form, menu);
    visual_container* body = visual_container_new(form, nullptr, "lcr_body");

    if (!print) {
        visual_grid* tools = visual_grid_new(form, nullptr, -1, "lcr_tools");
        grid_row* row = visual_grid_add_row(tools);
        const std::string sid = nav->session ? nav->session->id : std::string();
        const std::string download = "location:/download?NVSID=" + sid +
                                     "&page=profi_impexp_lcr&filename=export.lcr&mimetype=application/octet-stream";
        grid_add(tools, row,
                 visual_button_new(form, {.class_style = "toolbtn@width:100%",
                                          .kind = 1,
                                          .text = pbx_text("text_ul_lcr"),
                                          .name = "lcr_upload",
                                          .target = "profi_impexp_lcr",
                                          .click = ul_lcr_click}));
        grid_add(tools, row,
                 visual_button_new(form, {.class_style = "toolbtn@width:100%",
                                          .kind = 1,
                                          .text = pbx_text("text_dl_lcr"),
                                          .name = "lcr_download",
                                          .target = download.c_str(),
                                          .click = dl_lcr_click}));
        // The download application finds the producer through the owning task.
        if (nav->session)
            nav->session->variables.set("dl_for_task", "nvcfg");
        visual_container_add(body, tools);
    }

    carrier_table_add(page, form, body, pool);

    const bool fallback = pbx_feature(pool, "lcr_fb") != 0;
    const bool holiday = pbx_feature(pool, "holiday") != 0;
    if (fallback || holiday) {
        visual_table* options = visual_table_new(form, nullptr, "lcr_options", 0);
        options->no_header = 1;
        if (fallback)
            label_row(form, options, "cfg_lcr_fb",
                      visual_combo_new(form, "listelement", cfg_bind(pool, 64, 0, 0, CFG_T_BYTE), lcr_fallback_options,
                                       nullptr));
        if (holiday)
            label_row(form, options, "cfg_lcr_holiday",
                      visual_checkbox_new(form, nullptr, cfg_bind(pool, 1, 14, 0, CFG_T_BYTE), 1, 0));
        visual_container_add(body, options);
    }

    // This is the same byte that the fallback list above edits. It starts at 0, which means no
    // fallback, and decides below which profiles are shown.
    uint8_t tries = 0;
    cfgp_get_byte(pool, 64, 0, 0, tries, 0);
    const int zones = pbx_count(pool, "#lcr_zones");
    const int per_zone = pbx_count(pool, "#lcr_profiles_in_zone");
    // Print ignores what is open, so it shows the zones side by side with their timelines and no
    // editors.
    const int active_zone = print ? -1 : var_int(nav, "zone_active");
    const int active_profile = print ? -1 : var_int(nav, "profile_active");
    visual_table* table = visual_table_new(form, nullptr, "profi_lcr", 0);
    table->no_header = 1;
    for (int zone = 0; zone < zones; ++zone) {
        const bool active = zone == active_zone;
        // While a zone is open the others are hidden. A number outside the range, such as the -1
        // for "none" or one beyond the zones of this PBX, hides nothing.
        if (active_zone >= 0 && active_zone < zones && !active)
            continue;
        vtable_row* row = visual_table_add_row(table, nullptr);
        std::string name = text_of(pool, 61, 0, zone);
        if (active) {
            visual_table_row_add_text(row, name.c_str(), "currentpage");
        } else {
            const std::string field = "edit_zone_" + std::to_string(zone * per_zone);
            visual_table_row_add_cell(row,
                                      visual_button_new(form, {.class_style = "toolbtn@width:100%;text-align:left;",
                                                               .kind = 1,
                                                               .text = name.c_str(),
                                                               .image = print ? nullptr : "/images/edit_sm_off.gif",
                                                               .name = field.c_str(),
                                                               .click = edit_zone_click,
                                                               .user = as_user(zone)}),
                                      nullptr, -1, 0, 1, 1);
        }
        visual_grid* atg = visual_grid_new(form, active ? "popup" : nullptr, slot * 49 + 80, nullptr);
        if (active)
            grid_add(atg, visual_grid_add_row(atg), zone_setup(form, pool, zone), 2);
        for (int k = 0; k < per_zone; ++k) {
            // Where fallback exists but is set to no tries, the odd profiles of the zone are left
            // out. The loop still counts them, so the profiles shown keep their numbers and their
            // stored data.
            if (fallback && tries == 0 && (k & 1))
                continue;
            const int profile = zone * per_zone + k;
            safe_string text(64, 64);
            pbx_text_lcr_profile(pool, profile, text);
            grid_row* prow = visual_grid_add_row(atg);
            const std::string field = "edit_profile_" + std::to_string(profile);
            grid_add(atg, prow,
                     visual_button_new(form, {.class_style = "flatbtn",
                                              .kind = 1,
                                              .text = text.c_str(),
                                              .image = "/images/dot.gif",
                                              .name = field.c_str(),
                                              .click = edit_profile_click,
                                              .user = as_user(profile)}));
            grid_add(atg, prow, profile_timeline(form, pool, profile, slot));
            // The zone is tested as well, so a profile number left over from another zone opens no
            // editor. The editor gets a row of its own across the button and timeline columns.
            if (profile == active_profile && active)
                grid_add(atg, visual_grid_add_row(atg), run_editor_new(page, form, pool, profile), 2);
        }
        if (active) {
            const std::string field = "close_zone_" + std::to_string(zone);
            grid_add(atg, visual_grid_add_row(atg),
                     visual_button_new(form, {.class_style = "pushbtn@margin-top:10px",
                                              .kind = 1,
                                              .text = pbx_text("text_close"),
                                              .name = field.c_str(),
                                              .click = close_zone_click}),
                     2);
        }
        visual_table_row_add_cell(row, atg, active ? "popup" : nullptr, -1, 0, 1, 1);
    }
    visual_container_add(body, table);
    form_add_widget(form, visual_hidden_submit_new(form));
    // The number alone isn't enough: the editor is missing when its zone isn't open, and then
    // there is no field to put the cursor into.
    if (active_profile >= 0 && form_find_widget(form, run_editor_name)) {
        // Must match the name that the binding gives the start field of the new row: module 63,
        // the cell, the profile and the closing 0. For profile 9 it ends in "_9_0".
        const std::string focus =
            "cfg_63_" + std::to_string(LCR_CELL_NEW_FROM) + "_" + std::to_string(active_profile) + "_0";
        form_add_widget(form, visual_focus_script_new(form, focus.c_str()));
    }
    return body;
}

static int page_lcr_body(navigator_page* page, web_form* form, visual_container* content) {
    visual_container_add(content, lcr_page_body(page, form));
    return 1;
}

// The before-apply hook is essential to the run editor: its cells only gather values, and without
// the hook they would never reach the profile.
constinit const cfg_page_hooks page_lcr{
    .body = page_lcr_body, .personal_frame = CFG_FRAME_CONTENT, .before_apply = page_profi_lcr_apply_before};
