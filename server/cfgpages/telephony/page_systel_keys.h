// The key editor pages: the programmable keys of a system telephone, a
// keybox or a key template as a grid of buttons, the function, parameters,
// label and colours of the selected key, and the tools that copy, exchange
// and duplicate keys.  The administrator's page reaches every owner; the
// personal page only the telephones (and their keyboxes) of extensions the
// user holds the "phone" right for.
#pragma once

#include <string>
#include <vector>

#include "server/cfgpages/cfg_page_hooks.h"
#include "server/cfgpages/key_functions.h"
#include "server/pbxlink/cfg_pool.h"
#include "server/webui/combo.h"
#include "server/webui/navigator.h"

namespace nv {
struct user_object;
}

// Owner values: ports 0-115, telephone templates 500-519, keyboxes
// 1000-1499, keybox templates 1500-1519.
inline constexpr int KEY_OWNER_TEMPLATE = 500;
inline constexpr int KEY_OWNER_KEYBOX = 1000;
inline constexpr int KEY_OWNER_KEYBOX_TEMPLATE = 1500;
inline constexpr int KEY_TEMPLATES = 20;

// A resolved key owner.
struct key_owner {
    int value = -1;
    int module = 0, index = 0;
    int keys_per_level = 0, levels = 1, keys_per_row = 1;
    bool numbers = false;
    int phone_type = 5, extension = 0, port_kind = 4;
};

// One entry of the owner list.
using key_owner_entry = key_list_entry;
// What the owner list offers; personal: only the user's own telephones and
// their keyboxes, no templates and no unassigned keyboxes.
std::vector<key_owner_entry> key_owner_entries(const cfg_pool* pool, int argument, const nv::user_object* user);
// The owner list's enumerator: data is the argument (bit 0 keyboxes, bit 1
// the user's own only, bit 2 without ports of phone type 18, bits 16 up
// the port-kind mask).
int key_phone_select_list(nv::visual_item* item, void* data, void* binding);
// Resolves side 0 or 1 of the page into owner; false when none is left.
bool key_owner_resolve(cfg_pool* pool, nv::navigator* nav, int side, const std::string& page_name, bool personal,
                       key_owner& owner);

// The key page of both trees; the personal one has no availability test.
extern const cfg_page_hooks page_profi_systel_keys;
extern const cfg_page_hooks page_personal_systel_keys;
// Offered while the PBX has system telephones (also on analogue ports).
int page_systel_keys_available(nv::navigator_page* page);
