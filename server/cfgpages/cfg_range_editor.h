// The composite range editor of the time pages: a map of equal time cells
// over a day (96 quarter hours, 48 half hours) shown as one row of a from
// and a to edit per run of set cells, and an empty pair for a new range.
// Posted edits are gathered in the request and applied together, in row
// order, by cfg_range_editor_apply (the page's before-apply hook calls it):
// the map becomes the union of the posted ranges (a range whose end is
// before its start wraps over midnight). An edit takes a time of day or
// nothing; any other text is refused (marked and told), and its pair adds
// nothing.
// Nothing is kept from one request to the next.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "server/webui/binding.h"
#include "server/webui/visual_object.h"

class cfg_range_editor : public nv::visual_container {
  public:
    ~cfg_range_editor() override;
    void rebuild() override;

    nv::widget_binding binding;  // the map: one byte per cell, 1 set
    int cells = 96;
    int minutes = 15;  // per cell
    struct posted_row {
        std::optional<std::string> from, to;
    };
    std::vector<posted_row> posted;  // this request's posted edits, by row
    std::vector<uint8_t> shown;      // the map the rows were built from
    // Optional layout: the edits' field names (row r of `runs` runs, r =
    // runs for the empty pair), the empty pair shown first, and a header
    // row of two text keys.
    std::function<std::string(int row, bool to, int runs)> edit_name;
    bool empty_first = false;
    const char* from_header = nullptr;
    const char* to_header = nullptr;
};

// The editor named `name` (its edits are "<name>_f_<row>" and
// "<name>_t_<row>"); the editor owns the binding.
cfg_range_editor* cfg_range_editor_new(nv::web_form* form, const char* name, const nv::widget_binding& binding,
                                       int cells, int minutes_per_cell);
// The same with the layout set before the rows are built.
cfg_range_editor* cfg_range_editor_new_laid_out(nv::web_form* form, const char* name, const nv::widget_binding& binding,
                                                int cells, int minutes_per_cell,
                                                std::function<std::string(int row, bool to, int runs)> edit_name,
                                                bool empty_first, const char* from_header, const char* to_header);
// Applies what this request posted to the editor named `name`; 1 when the
// map was stored.
int cfg_range_editor_apply(nv::web_form* form, const char* name);

// The runs of set cells as [start, end) pairs.
std::vector<std::pair<int, int>> cfg_range_runs(const std::vector<uint8_t>& map);
// "hh:mm" of a cell boundary (the day's end as "00:00").
std::string cfg_range_time_text(int cell, int cells, int minutes);
