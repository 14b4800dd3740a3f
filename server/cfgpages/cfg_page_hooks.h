// The declaration a configuration page file exports: the body that fills
// the page's content and the hooks, texts and print kind the page takes.
// The registry (pbx_profi_pages) puts each declared page into a tree by a
// table row and builds the frame, the help box and the personal variant
// around the body, so a page file holds no wrapper of its own.
#pragma once

#include "server/webui/navigator.h"
#include "server/webui/visual_object.h"

// What the registry builds around a page's body.
enum cfg_frame_kind : int {
    CFG_FRAME_MENU,       // the page frame, its side menu expanded (menu option 1)
    CFG_FRAME_MENU_FLAT,  // the page frame, menu option 0
    CFG_FRAME_CONTENT,    // a bare content container, no menu
    CFG_FRAME_NONE,       // nothing: the body builds the whole form (content is null)
};

// Fills the content the frame made; returns the page build's result.
using cfg_page_body_fn = int (*)(nv::navigator_page* page, nv::web_form* form, nv::visual_container* content);

struct cfg_page_hooks {
    cfg_page_body_fn body = nullptr;
    cfg_frame_kind frame = CFG_FRAME_MENU;           // in the administrators' tree
    cfg_frame_kind personal_frame = CFG_FRAME_MENU;  // in the personal tree
    bool help = true;                                // the help box at the top of the content
    const char* tree = nullptr;                      // null: the row's tree ("top": the upload pages)
    int print_kind = 1;
    bool linked = true;  // linked under "top" (shown in the menu)
    // The page's form posts characters Latin-9 lacks as their references,
    // so that its fields can refuse them and say what was typed.
    bool keeps_references = false;
    const char* title = nullptr;  // title key; null: "page_" + id
    const char* info = nullptr;   // info key; null: "info_" + id
    // With this set the page takes the texts "info1" (info) and "info2"
    // (this key) in place of "info".
    const char* info_second = nullptr;
    // With this feature the page takes the second title and info keys.
    const char* variant_feature = nullptr;
    const char* variant_title = nullptr;
    const char* variant_info = nullptr;
    nv::page_fn prepare = nullptr;
    nv::page_fn before_apply = nullptr;
    nv::page_fn after_apply = nullptr;
    nv::page_print_view_fn print_options = nullptr;
    nv::page_print_pdf_fn print_pdf = nullptr;
    nv::page_download_fn download = nullptr;
    nv::page_available_fn available = nullptr;
};

// Whether the registered page belongs to the personal tree (a body shared
// by both trees asks it for the personal variant's differences).
bool cfg_page_is_personal(const nv::navigator_page* page);

// Shared hooks: the call-variant pages' after-post (derived lines and door
// relays written back, then the extension map rebuilt) and prepare
// (derived lines, door and I/O tables rebuilt from the pool); the
// extension map rebuilt, the door and I/O tables rebuilt.
void page_ava_apply_hook(nv::navigator_page* page);
void page_ava_prepare(nv::navigator_page* page);
void page_hook_rebuild_ext_map(nv::navigator_page* page);
void page_hook_build_door_io(nv::navigator_page* page);
