// The page registry of the configuration application: which pages a
// session gets ("profi" for administrators, "personal" for other users),
// in which order, under which title, menu group and print kind, gated by
// PBX features, counts, rights, edition and test mode, with which hooks.
// Both trees are plain tables of rows (id, group, gate, the page file's
// declaration); the registry builds each page's frame, help box and
// personal variant around the declared body.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "server/cfgpages/cfg_page_hooks.h"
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

// One row of a tree table: the page's id, its menu group (key or null),
// its gate and the declaration its page file exports.
struct cfg_page_row {
    const char* id;
    const char* group;
    cfg_page_gate gate;
    const cfg_page_hooks* page;
};

std::span<const cfg_page_row> cfg_profi_tree();
std::span<const cfg_page_row> cfg_personal_tree();

// The declared pages of the user's tree whose gates are open, in order
// (built or not).
std::vector<const cfg_page_row*> cfg_page_tree_gated(const cfg_pool* pool, const nv::user_object* user);

// The title and info keys a declared page takes on the pool.
std::string cfg_page_title_key(const cfg_page_row& page, const cfg_pool* pool);
std::string cfg_page_info_key(const cfg_page_row& page, const cfg_pool* pool);

// Registers the pages of the session's user (from the session's login)
// into the navigator; nothing without a user.  The pool may be null or
// not loaded.
void cfg_page_tree_register(nv::navigator* nav, cfg_pool* pool);
// The same for a given user.
void cfg_page_tree_register_for(nv::navigator* nav, cfg_pool* pool, const nv::user_object* user);
// The titles that depend on the hardware (when the pool is loaded).
void cfg_page_titles_update(nv::navigator* nav, cfg_pool* pool);

extern const cfg_page_hooks page_profi_top;
extern const cfg_page_hooks page_personal_top;
// The personal top page's read button: writes the job that reads the
// PBX's configuration into the session's pool.
void page_personal_read_click(nv::navigator* nav, void* user);
