/*
 * Lets a user edit a map of equal time cells as rows of from and to times. The editor's rebuild
 * loads the map through the binding, splits it into runs and makes two edits per run plus an empty
 * pair. A post does not touch the map: each edit's binding only puts its text into the editor's
 * posted rows. cfg_range_editor_apply then joins those texts with the shown runs, paints a new map
 * and stores it if it differs. Row numbers refer to the runs of the map in shown, so posted and
 * shown must belong to the same rebuild.
 */
#include "server/cfgpages/cfg_range_editor.h"
#include "server/cfgpages/cfg_value_kind.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <new>

#include "server/pbxmodel/pbx_texts.h"
#include "server/webui/button.h"
#include "server/webui/grid.h"
#include "server/webui/web_form.h"

using namespace nv;

namespace {

// The binding of one edit: its text goes into the editor's posted rows.
struct edit_slot {
    // Not owned: a store writes into this editor's posted rows, so the editor must still exist
    // then.
    cfg_range_editor* editor;
    int row;
    bool to;
    // Held here because the binding's name callback returns a pointer into this string.
    std::string name;
    std::string shown;
};

widget_binding edit_binding(cfg_range_editor* e, int row, bool to, int runs, std::string shown) {
    widget_binding w;
    // An editor named "day" calls the fields of row 2 "day_f_2" and "day_t_2", unless the page
    // gave its own naming function. cfg_range_editor_apply forms the names again to mark refused
    // fields, so both places must agree.
    std::string name =
        e->edit_name ? e->edit_name(row, to, runs) : e->name + (to ? "_t_" : "_f_") + std::to_string(row);
    auto* s = new (std::nothrow) edit_slot{e, row, to, std::move(name), shown};
    if (!s)
        return w;
    w.free_fn = [](void* user) { delete static_cast<edit_slot*>(user); };
    w.store = [](void* user, const void* value, int) {
        auto* s = static_cast<edit_slot*>(user);
        auto& rows = s->editor->posted;
        // The rows grow on demand, so edits may arrive in any order. If only row 2 is posted, rows
        // 0 and 1 are created without texts and keep their shown times.
        if (rows.size() <= static_cast<size_t>(s->row))
            rows.resize(static_cast<size_t>(s->row) + 1);
        (s->to ? rows[static_cast<size_t>(s->row)].to : rows[static_cast<size_t>(s->row)].from) =
            static_cast<const char*>(value);
    };
    w.load = [](void* user, void* out, int) { *static_cast<bound_text*>(out) = static_cast<edit_slot*>(user)->shown; };
    w.name = [](void* user) { return static_cast<edit_slot*>(user)->name.c_str(); };
    w.user = s;
    return w;
}

// Minutes of "h:mm" (or "h"); none for an empty or blank text.
std::optional<int> parse_time(const std::string& text) {
    size_t p = text.find_first_not_of(' ');
    if (p == std::string::npos || !std::isdigit(static_cast<unsigned char>(text[p])))
        return std::nullopt;
    int hours = 0, mins = 0;
    // The cap of 9999 keeps a long string of digits from overflowing the int. "7" gives 420 and
    // "7:30" gives 450 minutes.
    for (; p < text.size() && std::isdigit(static_cast<unsigned char>(text[p])); ++p)
        hours = std::min(hours * 10 + (text[p] - '0'), 9999);
    if (p < text.size() && text[p] == ':')
        for (++p; p < text.size() && std::isdigit(static_cast<unsigned char>(text[p])); ++p)
            mins = std::min(mins * 10 + (text[p] - '0'), 9999);
    return hours * 60 + mins;
}

std::vector<uint8_t> load_map(cfg_range_editor* e) {
    std::vector<uint8_t> map(static_cast<size_t>(e->cells), 0);
    if (e->binding.load)
        e->binding.load(e->binding.user, map.data(), e->cells);
    // Any non-zero byte becomes 1, because cfg_range_editor_apply paints with 1 and compares whole
    // maps; a stored 2 would otherwise look like a change.
    for (uint8_t& b : map)
        b = b ? 1 : 0;
    return map;
}

}  // namespace

// The pairs are half-open, the second value being the first cell after the run: 0 1 1 0 1 gives
// (1,3) and (4,5). The scan does not wrap, so a range across midnight comes out as two runs.
std::vector<std::pair<int, int>> cfg_range_runs(const std::vector<uint8_t>& map) {
    std::vector<std::pair<int, int>> runs;
    const int n = static_cast<int>(map.size());
    for (int i = 0; i < n;) {
        if (!map[static_cast<size_t>(i)]) {
            ++i;
            continue;
        }
        int j = i;
        while (j < n && map[static_cast<size_t>(j)])
            ++j;
        runs.emplace_back(i, j);
        i = j;
    }
    return runs;
}

// A run's end past the last cell is written as "00:00", which cfg_range_editor_apply reads back as
// the end of the map. With 15-minute cells, cell 29 is minute 435 and gives "07:15".
std::string cfg_range_time_text(int cell, int cells, int minutes) {
    const int total = cell >= cells ? 0 : cell * minutes;
    char text[16];
    std::snprintf(text, sizeof text, "%02i:%02i", (total / 60) % 24, total % 60);
    return text;
}

cfg_range_editor::~cfg_range_editor() { binding_release(binding); }

void cfg_range_editor::rebuild() {
    visual_container_remove_children(this, nullptr);
    // Texts posted for the old rows are dropped, since the row numbers may mean other runs once
    // the map is loaded again.
    posted.clear();
    shown = load_map(this);
    visual_grid* grid = visual_grid_new(form, nullptr, -1, nullptr);
    const auto runs = cfg_range_runs(shown);
    if (from_header && to_header) {
        grid_row* head = visual_grid_add_row(grid);
        for (const char* key : {from_header, to_header})
            visual_grid_add_cell(grid, head, -1, -1, 1, 1, 0, visual_label_new(form, "textb", pbx_text(key), false),
                                 nullptr);
    }
    // Every run, then the empty pair of a new range (or that pair first).
    for (size_t k = 0; k <= runs.size(); ++k) {
        // Only the display order changes with empty_first: for two runs, r goes 2, 0, 1 instead of
        // 0, 1, 2. A run keeps its own index as its row number either way, and the empty pair has
        // the number of runs.
        const size_t r = empty_first ? (k == 0 ? runs.size() : k - 1) : k;
        const bool empty = r == runs.size();
        const std::string from = empty ? "" : cfg_range_time_text(runs[r].first, cells, minutes);
        const std::string to = empty ? "" : cfg_range_time_text(runs[r].second, cells, minutes);
        grid_row* row = visual_grid_add_row(grid);
        for (bool is_to : {false, true}) {
            // A time of day, or none (an empty pair adds no range).
            visual_lineedit* edit = cfg_kind_edit_new(
                form, "inputelement",
                edit_binding(this, static_cast<int>(r), is_to, static_cast<int>(runs.size()), is_to ? to : from), 5, 5,
                {.kind = CFG_V_TIME, .none = true}, nullptr);
            if (!edit)
                continue;
            // Every posted edit reaches the editor, changed or not.
            visual_set_flags(edit, VO_ALWAYS_STORE, true);
            visual_load_value(edit);
            visual_grid_add_cell(grid, row, -1, -1, 1, 1, 0, edit, nullptr);
        }
    }
    visual_container_add(this, grid);
}

cfg_range_editor* cfg_range_editor_new(web_form* form, const char* name, const widget_binding& binding, int cells,
                                       int minutes_per_cell) {
    return cfg_range_editor_new_laid_out(form, name, binding, cells, minutes_per_cell, nullptr, false, nullptr,
                                         nullptr);
}

cfg_range_editor* cfg_range_editor_new_laid_out(web_form* form, const char* name, const widget_binding& binding,
                                                int cells, int minutes_per_cell,
                                                std::function<std::string(int row, bool to, int runs)> edit_name,
                                                bool empty_first, const char* from_header, const char* to_header) {
    auto e = std::make_unique<cfg_range_editor>();
    e->binding = binding;
    // At least one cell and one minute per cell keep the divisions and clamps of
    // cfg_range_editor_apply valid.
    e->cells = std::clamp(cells, 1, 254);
    e->minutes = std::max(1, minutes_per_cell);
    e->edit_name = std::move(edit_name);
    e->empty_first = empty_first;
    // Only the pointers are kept and each rebuild reads them, so the header keys must live as long
    // as the editor.
    e->from_header = from_header;
    e->to_header = to_header;
    cfg_range_editor* w = visual_container_init_as(std::move(e), form, nullptr, name);
    if (w)
        w->rebuild();
    return w;
}

// Returns 1 only when the map changed, and 0 as well when no such editor is on the form or nothing
// was posted.
int cfg_range_editor_apply(web_form* form, const char* name) {
    auto* e = dynamic_cast<cfg_range_editor*>(form_find_widget(form, name));
    if (!e || e->posted.empty())
        return 0;
    const auto runs = cfg_range_runs(e->shown);
    std::vector<uint8_t> map(static_cast<size_t>(e->cells), 0);
    const int n = e->cells;
    for (size_t r = 0; r <= runs.size(); ++r) {
        // A row's edit that was not posted keeps what it showed.
        const bool empty = r == runs.size();
        std::string from = empty ? "" : cfg_range_time_text(runs[r].first, n, e->minutes);
        std::string to = empty ? "" : cfg_range_time_text(runs[r].second, n, e->minutes);
        if (r < e->posted.size()) {
            if (e->posted[r].from)
                from = *e->posted[r].from;
            if (e->posted[r].to)
                to = *e->posted[r].to;
        }
        const std::optional<int> start = parse_time(from), end = parse_time(to);
        // The new map starts empty, so clearing either time of a row removes its range.
        if (!start || !end)
            continue;
        // Times are rounded down to a cell: 07:20 with 15-minute cells is 440 / 15 = 29, the cell
        // of 07:15.
        const int d = std::clamp(*start / e->minutes, 0, n - 1);
        int stop = *end / e->minutes;
        stop = stop == 0 ? n : std::clamp(stop, 0, n);
        // 07:00 to 07:10 with 15-minute cells gives cell 28 for both ends and is refused here.
        if (stop == d && r < e->posted.size() && (e->posted[r].from || e->posted[r].to)) {
            // A typed range that ends where it begins holds no time: said,
            // not dropped without a word.
            const int rows = static_cast<int>(runs.size()), row = static_cast<int>(r);
            auto field = [&](bool is_to) {
                return e->edit_name ? e->edit_name(row, is_to, rows)
                                    : e->name + (is_to ? "_t_" : "_f_") + std::to_string(row);
            };
            // Both fields are marked and named.
            for (const bool is_to : {false, true})
                form_value_refused(form, field(is_to), pbx_text("text_range_empty"), from + " - " + to);
        } else if (stop > d) {
            // Rows may overlap or touch in any order, as they paint the same map and merge.
            std::fill(map.begin() + d, map.begin() + stop, 1);
        } else if (stop < d) {
            // An end before the start runs over midnight: 22:00 to 06:00 with 24 hourly cells
            // fills 22 to 23 and 0 to 5. The next rebuild shows it as two rows.
            std::fill(map.begin() + d, map.end(), 1);
            std::fill(map.begin(), map.begin() + stop, 1);
        }
    }
    e->posted.clear();
    if (map == e->shown)
        return 0;
    if (e->binding.store)
        e->binding.store(e->binding.user, map.data(), n);
    // Later calls compare with the stored map, but the edits keep their old rows and texts until
    // rebuild runs.
    e->shown = map;
    return 1;
}
