// The page registry of the configuration application: which pages a
// session gets ("profi" for administrators, "personal" for other users),
// in which order, under which title, menu group and print kind, gated by
// PBX features, counts, rights, edition and test mode, with which hooks.
// Both trees are declared whole in one table each; a declared page whose
// render function is not built is left out.
#pragma once

#include <string>
#include <vector>

#include "server/pbxlink/cfg_pool.h"
#include "server/webui/navigator.h"

namespace nv {
struct user_object;
}

// What decides whether a declared page is registered.
struct cfg_page_gate {
    const char* features = nullptr;  // all of these (blank-separated) set
    const char* absent = nullptr;    // this feature not set
    const char* right = nullptr;     // the user holds this right (any value)
    const char* count = nullptr;     // this count nonzero
    int test_mode = -1;              // -1 either, 0 off, 1 on
    bool extended = false;           // only in the extended edition
};

// One declared page.
struct cfg_page_decl {
    const char* id;
    const char* tree;  // "profi", "personal" or "top"
    const char* group;  // group key or null
    cfg_page_gate gate;
    int print_kind = 1;
    bool linked = true;   // linked under "top" (shown in the menu)
    const char* title = nullptr;  // title key; null: "page_" + id
    const char* info = nullptr;   // info key; null: "info_" + id
    // With this feature the page takes the second title and info keys.
    const char* variant_feature = nullptr;
    const char* variant_title = nullptr;
    const char* variant_info = nullptr;
    nv::page_build_fn render = nullptr;
    nv::page_fn prepare = nullptr;
    nv::page_fn before_apply = nullptr;
    nv::page_fn after_apply = nullptr;
    nv::page_print_view_fn print_options = nullptr;
    nv::page_print_pdf_fn print_pdf = nullptr;
    nv::page_download_fn download = nullptr;
    nv::page_available_fn available = nullptr;
};

const std::vector<cfg_page_decl>& cfg_profi_tree();
const std::vector<cfg_page_decl>& cfg_personal_tree();

// The declared pages of the user's tree whose gates are open, in order
// (built or not).
std::vector<const cfg_page_decl*> cfg_page_tree_gated(const cfg_pool* pool, const nv::user_object* user);

// The title and info keys a declared page takes on the pool.
std::string cfg_page_title_key(const cfg_page_decl& page, const cfg_pool* pool);
std::string cfg_page_info_key(const cfg_page_decl& page, const cfg_pool* pool);

// Registers the pages of the session's user (from the session's login)
// into the navigator; nothing without a user.  The pool may be null or
// not loaded.
void cfg_page_tree_register(nv::navigator* nav, cfg_pool* pool);
// The same for a given user.
void cfg_page_tree_register_for(nv::navigator* nav, cfg_pool* pool, const nv::user_object* user);
// The titles that depend on the hardware (when the pool is loaded).
void cfg_page_titles_update(nv::navigator* nav, cfg_pool* pool);

// Shared hooks: the call-variant pages' after-post (derived lines and door
// relays written back, then the extension map rebuilt) and prepare
// (derived lines, door and I/O tables rebuilt from the pool); the
// extension map rebuilt, the door and I/O tables rebuilt.
void page_ava_apply_hook(nv::navigator_page* page);
void page_ava_prepare(nv::navigator_page* page);
void page_hook_rebuild_ext_map(nv::navigator_page* page);
void page_hook_build_door_io(nv::navigator_page* page);

int page_profi_top_render(nv::navigator_page* page, nv::web_form* form);
int page_personal_top_render(nv::navigator_page* page, nv::web_form* form);
// The personal top page's read button: writes the job that reads the
// PBX's configuration into the session's pool.
void page_personal_read_click(nv::navigator* nav, void* user);
