// The pieces the page files of the call-charge application share
// (wsx_bill.cpp with the list, the page "top" and the frame, bill_statistics.cpp,
// bill_filter_tab.cpp, bill_archive_tab.cpp); nothing outside the
// application includes it.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/core/db_view.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/webapps/bill/wsx_bill.h"
#include "server/webui/button.h"
#include "server/webui/grid.h"
#include "server/webui/navigator.h"
#include "server/webui/web_form.h"
#include "server/webui/visual_object.h"

namespace nv {

struct wsx_app;

namespace bill_page {

// wsx_bill.cpp: texts, variables and the records of the clicks.
const char* T(const char* key);
cfg_pool* local_pool();
int var_int(const navigator* nav, const char* name, int fallback);
void set_var_int(navigator* nav, const char* name, long long value);
void invalidate(navigator* nav);
// The records the buttons of one page build carry; replaced by the next
// build (the posted clicks of a page run before the next page is built).
struct click_store {
  std::vector<std::shared_ptr<void>> items;
};
click_store& clicks(navigator* nav);
template <class T>
T* keep(navigator* nav, T value) {
  auto item = std::make_shared<T>(std::move(value));
  clicks(nav).items.push_back(item);
  return item.get();
}
db_sql from_table(const navigator* nav, const std::optional<db_sql>& condition);
bool is_admin(const navigator* nav);
std::string extension_text(int number);
std::string money_text(double value);
std::string zero_padded(int value, std::size_t width);
visual_button* filter_button(web_form* form, const std::string& name, const std::string& text, const char* image,
                             int type, std::optional<std::string> p1, std::optional<std::string> p2 = std::nullopt);
visual_button* var_button(web_form* form, const std::string& name, const char* class_style, const std::string& text,
                          const char* image, const char* variable, const std::string& value);
void add_cell(visual_grid* grid, grid_row* row, visual_object* widget, const char* class_style = nullptr,
              int colspan = 1);
void add_text_cell(web_form* form, visual_grid* grid, grid_row* row, const std::string& text,
                   const char* class_style = nullptr, int colspan = 1);
visual_label* count_label(web_form* form, std::function<std::string(const std::string&)> text);
void count_is_in(navigator* nav);
std::string number_text(navigator* nav, const std::string& number);
const wsx_app& bill_app();

// bill_statistics.cpp: the comparison and the progress.
void render_compare(web_form* form, visual_grid* parent, const std::optional<db_sql>& condition);
void render_progress(web_form* form, visual_grid* parent, const std::optional<db_sql>& condition);

// bill_filter_tab.cpp: the filter tab.
std::string tip_text(const char* key);
void render_filter_tab(web_form* form, visual_grid* parent);

// bill_archive_tab.cpp: the archive tab.
void render_archive_tab(web_form* form, visual_grid* parent);

}  // namespace bill_page
}  // namespace nv
