// The key-label print of the key pages: sheets of paper labels (A4, in
// millimetres) to be cut out and slid under the keys, one block per chosen
// telephone or keybox in the label layout of its model.
#pragma once

#include <string>

#include "server/pbxlink/cfg_pool.h"
#include "server/webui/combo.h"
#include "server/webui/navigator.h"

namespace nv {
struct pdf_doc;
}

struct key_print_layout {
    double left = 0, right = 0, top = 0, bottom = 0;
    double label_height = 0, label_width = 0, row_gap = 0, column_gap = 0;
    int keys = 0, levels = 0, columns = 0, numbers = 0;
};
inline constexpr int KEY_PRINT_LAYOUTS = 10;

// Fills the ten layout slots (eight used); called again it changes nothing.
void key_print_layouts_init();
const key_print_layout& key_print_layout_get(int layout);

// Owner kinds: 0 system telephone, 1 one on an analogue port, 2 DECT, 3 keybox.
int key_print_default_layout(const cfg_pool* pool, int port, int owner_kind);

// The block position on the page and the lowest block bottom so far.
struct key_print_state {
    double x = 20, y = 30, bottom = 20;
};
// One block: the keys of (module, index) in the layout; the shift level
// numbers its keys from keys_per_level on.
void key_print_block(nv::pdf_doc& doc, const cfg_pool* pool, const std::string& title, key_print_state& state,
                     int module, int index, int keys_per_level, int layout, int frame, int font, int font_size,
                     bool one_level);

// Argument: owner kind in bits 16-23, OEM variant in 24-31 (0xFF any).
int key_print_layout_list(nv::visual_item* item, void* data, void* binding);
int key_print_frame_list(nv::visual_item* item, void* data, void* binding);
int key_print_font_list(nv::visual_item* item, void* data, void* binding);
int key_print_fontsize_list(nv::visual_item* item, void* data, void* binding);

void* page_keys_print_options(nv::navigator_page* page, nv::web_form* form);
void page_keys_print_pdf(nv::navigator_page* page, void* document);
