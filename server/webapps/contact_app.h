// The pieces the page files of the contact application share (wsx_contact.cpp
// with the frame and the clicks, wsx_contact_list.cpp, wsx_contact_tabs.cpp,
// wsx_contact_pb.cpp); nothing outside the application includes it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "server/core/db_view.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/webapps/contact_ops.h"
#include "server/webapps/contact_views.h"
#include "server/webui/button.h"
#include "server/webui/combo.h"
#include "server/webui/grid.h"
#include "server/webui/navigator.h"
#include "server/webui/web_form.h"

namespace nv {

namespace contact_app {

using table = contact_rows;

// The date editor's empty date.
constexpr const char* no_date = "0000-00-00";

// The permission codes: "p" (0), "r" (1), "rw" (3).
constexpr int permission_values[] = {0, 1, 3};

// A selection list of numbered entries: the dial-for extensions, the
// number types and kinds.
struct dial_for_items {
  std::vector<std::pair<int, std::string>> items;
};

// wsx_contact.cpp: the texts, the session's user and address, the clicks.
const char* text(const char* key);
user_object* user_of(navigator* nav);
std::string remote_addr(navigator* nav);
void set_filter(navigator* nav, void* user);
void show_all(navigator* nav, void*);
void open_contact(navigator* nav, void* user);
bool may_administer(navigator* nav, long long id);
void delete_contact(navigator* nav, void* user);
bool delete_checked(navigator* nav, long long id);
void page_move(navigator* nav, void* user);
void add_contact(navigator* nav, void*);
visual_button* data_button(web_form* form, const char* class_style, int kind, const char* caption, const char* image,
                           const std::string& name, button_click_fn click, const std::string& data);

// wsx_contact_list.cpp: the list, the permission labels and the dial-for list.
std::string permissions_label(int permissions);
const cfg_pool* local_pool();
int dial_for_enumerate(visual_item* item, void* data, void*);
int build_list(navigator_page*, web_form* form);

// wsx_contact_tabs.cpp: the contact's page and the cells and rows it edits.
contact_vhm* vhm(navigator* nav);
void add_label(web_form* form, visual_grid* grid, grid_row* row, const std::string& caption,
               const char* style = nullptr);
void add_cell(visual_grid* grid, grid_row* row, visual_object* w);
visual_object* row_list(web_form* form, dbvh& view, const dbvh_row& row, const char* column, const char* name,
                        std::vector<std::pair<int, std::string>> items);
visual_object* row_input(web_form* form, dbvh& view, const dbvh_row& row, const char* column, const char* name,
                         int width, int max);
std::string row_text(const dbvh_row& row, const char* column);
void cancel_row(navigator* nav, const char* view_name);
int build_contact(navigator_page*, web_form* form);

// wsx_contact_pb.cpp: the page that links a number to a phone-book entry.
int build_contact_pb(navigator_page*, web_form* form);

}  // namespace contact_app
}  // namespace nv
