// Page decorations: the image link node, the page menu grouped by menu
// group, the breadcrumb path, the title bar with logo and history buttons,
// the message panel, and the directory listing helper.
#pragma once

#include <string>

#include "server/webui/html_node.h"
#include "server/webui/visual_object.h"

namespace nv {

struct navigator;
struct navigator_page;

// An "a" (link flag set) or an image with text. The href is given as it is
// and escaped once here; the text is written through html_accel_text ("~x"
// gives the access key) unless the raw-text flag is set.
html_ptr html_image_link_new(const char* text, const char* name, const char* image, const char* hover_image,
                             const char* href, bool link);
void html_image_link_raw_text(html_node& node);
// The access key written when the text has no "~" (mode 0: none).
void html_image_link_set_accesskey(html_node& node, char key, int mode);
void html_node_set_title(html_node& node, const char* text);

class visual_pagemenu : public visual_container {
 public:
  void rebuild() override;
  navigator_page* root = nullptr;
  int expand = 0;
};

visual_pagemenu* visual_pagemenu_new(navigator_page* root, web_form* form, const char* class_style, const char* name,
                                     int expand);
visual_pagemenu* visual_pagemenu_new_from_parent(navigator_page* page, web_form* form, const char* class_style,
                                                 const char* name, int expand);
visual_container* visual_breadcrumb_new(navigator_page* page, web_form* form);

enum { TITLEBAR_PATH = 1, TITLEBAR_HISTORY = 2, TITLEBAR_FORWARD = 4 };
visual_object* visual_titlebar_new(navigator_page* page, web_form* form, const char* logo, const char* subtitle,
                                   visual_object* app_widget, visual_container** menubar, void* reserved, int flags);
visual_object* visual_errorlog_panel_new(navigator_page* page, web_form* form, const char* class_style);

// Calls fn for each entry of the folder (sorted by name) that matches the
// wildcard pattern (as given or upper-cased); 0 when the folder is missing.
int file_list_each(const char* directory, const char* pattern, void (*fn)(const char* entry, int index, void* user),
                   void* user);

// The click callback of menu and path buttons: empties the return list.
void menu_click_clear_return(navigator* nav, void* user);

}  // namespace nv
