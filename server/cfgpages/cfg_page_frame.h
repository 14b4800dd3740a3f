// The frame of every configuration page (the side menu of the page tree
// and the content, or the content alone in print view) and the building
// blocks many pages share: the searchable extension select, extension and
// port cells, slot and unit captions and the row class of slot rows.
#pragma once

#include "server/pbxlink/cfg_pool.h"
#include "server/webui/binding.h"
#include "server/webui/multiselect.h"
#include "server/webui/navigator.h"
#include "server/webui/visual_object.h"

namespace nv {
class glos_table;
class loc_table;
class visual_combo;
}  // namespace nv
struct ext_select_filter;
using ext_select_predicate = int (*)(const cfg_pool* pool, int extension);

// What the pages need of the configuration application: its glossary of
// help texts and its own text table ("text_help").  The application
// registers the record at its thread start; without it the help box has
// no glossary and its caption is the key.
struct cfg_app_hooks {
    const nv::glos_table* (*glossary)() = nullptr;
    const nv::loc_table* (*texts)() = nullptr;
};
void cfg_set_app_hooks(const cfg_app_hooks& hooks);
const cfg_app_hooks& cfg_get_app_hooks();

// The pool a session's pages edit: the pool registered under the session's
// id (null without session or pool).
cfg_pool* cfg_page_pool(const nv::navigator_page* page);
cfg_pool* cfg_nav_pool(const nv::navigator* nav);

// The content container of the page; menu_option is handed to the page
// menu (its expand mode).
nv::visual_container* cfg_page_frame(nv::navigator_page* page, nv::web_form* form, int menu_option);
// The help box at full width with the application's glossary and caption.
void cfg_help_box_add(nv::navigator_page* page, nv::web_form* form, nv::visual_container* content);

// "slotodd" for a slave slot (flag 0x40), else "sloteven".
const char* cfg_slot_row_class(const cfg_pool* pool, int slot);

// The searchable extension select: an editable list over the extensions the
// filter admits; the widget owns its filter.
nv::visual_combo* cfg_ext_select_add(cfg_pool* pool, nv::web_form* form, const nv::widget_binding& binding,
                                     int kind_mask, int options, ext_select_predicate predicate, int width);

// A multi-select bound to the pool: it keeps the stored bits of the entries
// it hides (a page never drops what it does not show).
nv::visual_multiselect* cfg_multiselect_add(nv::web_form* form, const char* class_style,
                                            const nv::widget_binding& binding, nv::multi_enum_fn enumerate,
                                            void* enum_data, int item_count, int most_selected, int rows,
                                            const char* selected_class, const char* other_class);

// A container with the extension's icon and (mode 1) its name and number,
// (mode -1) nothing more, (other modes) its number in "cfg_user_nr".
nv::visual_container* cfg_ext_cell_add(nv::navigator_page* page, nv::web_form* form, int slot, int mode);
// A container with the port's icon and the text of its extension ("-"
// without one).
nv::visual_container* cfg_port_cell_add(nv::navigator_page* page, nv::web_form* form, int port, int mode);

// Captions of hardware tables, as element trees (every text escaped).
// Null when the slot has no text.
nv::visual_object* cfg_slot_header_add(nv::navigator_page* page, nv::web_form* form, const char* name, int slot);
nv::visual_object* cfg_unit_header_add(nv::navigator_page* page, nv::web_form* form, const char* name, int unit,
                                       const char* prefix, const char* type_text);
