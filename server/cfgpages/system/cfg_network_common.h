// What the network pages (LAN, WAN, SIP, networked PBX, LAN module service)
// share: a module setting read as a byte, the module code of a slot, the
// networked-PBX entry lists, the caption rows of the per-slot table and the
// cells of a module setting.
#pragma once

#include <cstdint>

#include "server/cfgpages/cfg_page_body.h"
#include "server/cfgpages/telephony/cfg_keyed_list.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/webui/navigator.h"
#include "server/webui/vtable.h"

namespace netcfg {

// A byte setting (type byte, then the value); 0 for a missing one.
int setting_byte(const cfg_pool* pool, int module, int element, int index = 0);
int module_code(const cfg_pool* pool, int slot);

// A networked-PBX list holds 30 entries of 48 bytes.
constexpr int acc_entries = 30, acc_length = 48;
// The whole list goes to the PBX: every entry at its full length, marked.
void acc_mark_all(cfg_pool* pool, int module, int element);

bool from_pbx(const cfg_pool* pool);
// The read buttons of the modules with code 176 for the record group 0x4000.
void read_buttons(nv::navigator_page* page, nv::web_form* form, nv::visual_container* content);
// A caption row where the slot changes, then a row of the module's type and
// the content.
void slot_caption_rows(nv::navigator_page* page, nv::web_form* form, nv::visual_table* table, int slot, int& previous,
                       nv::visual_object* content);

// The boxes of label rows: a label widget of class "text" in a cell of
// class "optiontext" before each field.
inline const cfg_box_style label_rows{.label_widget = "text"};

// A setting of the slot's module (module 55 + slot).
cfg_cell setting(int slot, int element, int index = 0);

// A status text of the module is up to 128 characters long; its field shows
// 60 of them, so that the page fits a window 1280 px wide.
constexpr int status_size = 60;

cfg_cell sized(cfg_cell c, int size, int max, const char* chars = nullptr, bool ajax = false);
cfg_cell flag(cfg_cell c, bool submit, int on = 1);
cfg_cell keyed(cfg_cell c, const cfg_keyed_list& list, bool submit);
// A setting kept in a 16-bit word, typed as a number.
cfg_cell word_setting(cfg_cell c);
cfg_cell shown_disabled(cfg_cell c);
// A label of the class with no text in a field's place.
cfg_cell empty_label(nv::web_form* form, const char* label_class);
nv::visual_object* edit(nv::navigator_page* page, nv::web_form* form, cfg_cell c, int size, int max,
                        const char* chars = nullptr, bool ajax = false);
nv::visual_object* check(nv::navigator_page* page, nv::web_form* form, cfg_cell c, bool submit, int on = 1);
nv::visual_object* disabled(nv::visual_object* w);

}  // namespace netcfg
