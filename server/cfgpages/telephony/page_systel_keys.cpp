/*
 * Builds the key editor page for system telephones and keyboxes and handles its clicks. A build
 * resolves up to two key owners (side 0 and side 1) from navigator variables, checks them against
 * the list offered to this user, then lays out key buttons beside an editor or a tool bar. Clicks
 * arrive later with just a packed number, so they find page, side, selected key and tool step
 * again in those variables. The variables are therefore the state shared between build and click,
 * and key_owner_resolve has to run before an owner's module and index are used.
 */
#include "server/cfgpages/telephony/page_systel_keys.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "server/cfgpages/cfg_binding.h"
#include "server/cfgpages/cfg_page_frame.h"
#include "server/cfgpages/cfg_value_kind.h"
#include "server/cfgpages/key_functions.h"
#include "server/cfgpages/option_lists.h"
#include "server/cfgpages/telephony/page_systel_keys_print.h"
#include "server/core/lang_file.h"
#include "server/core/safe_string.h"
#include "server/core/server_state.h"
#include "server/core/users.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_accounts.h"
#include "server/pbxmodel/pbx_btntpl.h"
#include "server/pbxmodel/pbx_extension_numbers.h"
#include "server/pbxmodel/pbx_extensions.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_phone_ports.h"
#include "server/pbxmodel/pbx_port_extension.h"
#include "server/pbxmodel/pbx_port_modes.h"
#include "server/pbxmodel/pbx_records.h"
#include "server/pbxmodel/pbx_text.h"
#include "server/pbxmodel/pbx_texts.h"
#include "server/webui/button.h"
#include "server/webui/grid.h"
#include "server/webui/web_form.h"

using namespace nv;

namespace {

constexpr int phone_ports = PBX_PHONE_PORTS;
constexpr int keybox_keys = 30;
constexpr int keybox_keys_per_row = 2;
constexpr int template_phone_type = 5;
constexpr int analog_systel_type = 19;
constexpr int cap_levels = 13, cap_keys_per_row = 18, cap_keys_per_level = 19;
// Packed argument for key_owner_entries: the high half 0xE is the mask of accepted port kinds, and
// bit 2 (value 4) leaves out phone type 18. owner_list_argument adds bit 0 for keyboxes and bit 1
// for a personal page.
constexpr int owner_list_base = 0xE0004;
// Fills the low 16 bits completely, so it can be packed below a phone type and also serves as the
// key_group value that key_click leaves alone.
constexpr int group_all = 0xFFFF;

const char* const keybox_image = "/images/user_keybox.gif";
const char* const template_image = "/images/user_template.gif";

// Colours are hex digits without the leading #, which the style strings add. The second palette
// has 18 entries and is filled up with nullptr, so a reader has to stop at, or refuse, a null
// entry as well as index 20.
const char* const palettes[2][20] = {
    {"e29191", "99dd92", "93d8b9", "94c4d3", "949ace", "b394cc", "cc96b1", "cca499", "dfe592", "ffa560",
     "6bff63", "65ffcc", "65c4ff", "656bff", "ad65ff", "ff65f4", "ff6584", "ff6565", "000000", "ffffff"},
    {"ff0000", "ff00ff", "0000ff", "00ffff", "00ff00", "ffff00", "7f0000", "7f007f", "00007f", "007f7f",
     "007f00", "827f00", "000000", "333333", "666666", "999999", "cccccc", "ffffff", nullptr,  nullptr},
};

// Page and side are part of the name, so two pages, or the two halves of one page, keep separate
// selections. Side 1 of a page "x" stores its selected key in "key_x_1_ugrp". The variables
// key_group, key_edit_mode and key_tool_step are not built here and are shared between the pages.
std::string var_name(const std::string& page, int side, const char* what) {
    return "key_" + page + "_" + std::to_string(side) + "_" + what;
}

// The fallback covers an unset or cleared variable. Text that is not a number gives 0 through
// atoi, not the fallback.
int nav_int(const navigator* nav, const std::string& name, int fallback) {
    const std::string v = navigator_var(nav, name);
    return v.empty() ? fallback : std::atoi(v.c_str());
}
void nav_set_int(navigator* nav, const std::string& name, int value) {
    navigator_set_var(nav, name, std::to_string(value));
}

std::string page_name_of(const navigator* nav) { return nav && nav->current ? *nav->current : std::string(); }
// rfind with position 0 tests for the prefix. Click handlers receive a navigator and no page
// object, so they take the distinction from the name, while render asks cfg_page_is_personal; the
// name of a personal page must therefore begin with "personal_".
bool is_personal(const std::string& page) { return page.rfind("personal_", 0) == 0; }

// The user a personal page works for (the pool's user); null on the
// administrator's page.
const user_object* page_user(const cfg_pool* pool, bool personal) { return personal && pool ? pool->user : nullptr; }

// The "phone" right is granted by extension number, not by the internal extension index, hence the
// lookup first. An extension without a positive number is refused for a user, as there is nothing
// to match the right against.
bool may_phone(const cfg_pool* pool, const user_object* user, int extension) {
    if (!user)
        return true;
    const int number = pbx_info_extension_number(pool, extension);
    return number > 0 && pbx_account_has_right_int(user, "phone", number);
}

std::string ext_text(const cfg_pool* pool, int extension, int with_number) {
    safe_string s;
    pbx_text_extension(pool, extension, s, with_number);
    return s.str();
}

// The port carries a system telephone whose keys can be edited.
bool port_offered(const cfg_pool* pool, int port, int kind_mask, bool skip_type_18) {
    // A port without an extension has nobody to name in the list, so it is dropped before its kind
    // is looked at.
    if (pbx_info_port_extension(pool, port) <= 0)
        return false;
    if (skip_type_18 && pbx_info_port_phone_type(pool, port) == 18)
        return false;
    // For kinds with one of the bits 0x61 the mask is not consulted: the phone type alone decides,
    // and it must be 19. Other kinds need a bit in common with the mask, so with 0xE a kind of 0x8
    // passes and a kind of 0x10 does not.
    if (pbx_info_port_kind(pool, port) & 0x61)
        return pbx_info_port_phone_type(pool, port) == analog_systel_type;
    return (pbx_info_port_kind(pool, port) & static_cast<uint32_t>(kind_mask)) != 0;
}

std::string keybox_label(const std::string& owner, int keybox) {
    return owner + ": " + pbx_text("cfg_keybox") + " " + std::to_string(keybox + 1);
}

}  // namespace

// The value of an entry encodes its sort: a plain port number, or an index added to one of the
// KEY_OWNER_ bases. key_owner_resolve takes it apart by comparing with the bases in the order
// template, keybox, keybox template, so the ranges must not overlap. Each phone is directly
// followed by its keyboxes, then come unassigned keyboxes and the templates.
std::vector<key_owner_entry> key_owner_entries(const cfg_pool* pool, int argument, const user_object* user) {
    std::vector<key_owner_entry> out;
    const bool keyboxes = (argument & 1) && pbx_feature(pool, "keybox");
    const bool own = argument & 2;
    const int kind_mask = argument >> 16;
    for (int port = 0; port < phone_ports; ++port) {
        if (!port_offered(pool, port, kind_mask, argument & 4))
            continue;
        const int ext = pbx_info_port_extension(pool, port);
        if (own && !may_phone(pool, user, ext))
            continue;
        const std::string text = ext_text(pool, ext, 1);
        out.push_back({port, text, nullptr});
        if (!keyboxes)
            continue;
        // A port has four keybox slots, and 255 marks an empty one. The keyboxes carry the phone's
        // text in their label, so on a personal page they appear only below a phone that passed
        // the rights check above.
        if (const uint8_t* boxes = pbx_info_port_keyboxes(pool, port))
            for (int s = 0; s < 4; ++s)
                if (boxes[s] != 255)
                    out.push_back({KEY_OWNER_KEYBOX + boxes[s], keybox_label(text, boxes[s]), keybox_image});
    }
    // A personal list ends here: unassigned keyboxes and templates belong to no user, and leaving
    // them out also makes key_owner_resolve refuse them when posted.
    if (own)
        return out;
    // Keyboxes attached to a phone were listed in the port loop. Here come those whose extension
    // is zero, negative or 255, so that they can be edited before they are assigned.
    if (keyboxes)
        for (int k = 0; k < pbx_count(pool, "#keybox"); ++k)
            if (pbx_info_keybox_extension(pool, k) <= 0 || pbx_info_keybox_extension(pool, k) == 255)
                out.push_back({KEY_OWNER_KEYBOX + k, keybox_label(pbx_text("text_unassigned"), k), keybox_image});
    char label[64];
    // The texts are format strings that take the template number counted from 1; a translation
    // longer than the buffer is cut by snprintf.
    for (int t = 0; t < KEY_TEMPLATES; ++t) {
        std::snprintf(label, sizeof label, pbx_text("text_template_systel"), t + 1);
        out.push_back({KEY_OWNER_TEMPLATE + t, label, template_image});
    }
    for (int t = 0; t < KEY_TEMPLATES; ++t) {
        std::snprintf(label, sizeof label, pbx_text("text_template_keybox"), t + 1);
        out.push_back({KEY_OWNER_KEYBOX_TEMPLATE + t, label, template_image});
    }
    return out;
}

// The data pointer is the packed argument itself, not an address. Since owner_select_add and
// key_owner_resolve both get it from owner_list_argument, the list on screen and the values
// accepted afterwards agree. The entries are built anew on every call.
int key_phone_select_list(visual_item* item, void* data, void* binding) {
    const cfg_pool* pool = cfg_binding_pool(binding);
    const int argument = static_cast<int>(reinterpret_cast<uintptr_t>(data));
    return key_list_enum(item, key_owner_entries(pool, argument, page_user(pool, argument & 2)));
}

namespace {

// With the keybox feature on a personal page the result is 0xE0004 + 1 + 2 = 0xE0007. The
// additions act like setting bits because the base leaves bits 0 and 1 clear.
int owner_list_argument(const cfg_pool* pool, bool personal) {
    return owner_list_base + (pbx_feature(pool, "keybox") ? 1 : 0) + (personal ? 2 : 0);
}

bool offered(const std::vector<key_owner_entry>& list, int value) {
    for (const key_owner_entry& e : list)
        if (e.value == value)
            return true;
    return false;
}

void layout_of_phone(const cfg_pool* pool, int phone_type, key_owner& o) {
    o.keys_per_level = pbx_info_phone_type_can(pool, phone_type, cap_keys_per_level);
    o.levels = pbx_info_phone_type_can(pool, phone_type, cap_levels);
    o.keys_per_row = pbx_info_phone_type_can(pool, phone_type, cap_keys_per_row);
    // At least one level and one key per row are forced, because key_layout_add advances by
    // keys_per_row and would loop forever on 0. A keys_per_level of 0 is left as it is and gives
    // an empty layout.
    if (o.levels < 1)
        o.levels = 1;
    if (o.keys_per_row < 1)
        o.keys_per_row = 1;
}

// The layout of a keybox is fixed at 30 keys in rows of two. Phone type, port kind and extension
// come from the phone it hangs on; without a valid port they keep the defaults of the cleared
// key_owner.
void keybox_owner(const cfg_pool* pool, int keybox, key_owner& o) {
    o.keys_per_level = keybox_keys;
    o.levels = 1;
    o.keys_per_row = keybox_keys_per_row;
    const int ext = pbx_info_keybox_extension(pool, keybox);
    const int port = ext > 0 ? pbx_info_extension_port(pool, ext) : -1;
    if (port >= 0 && port < phone_ports) {
        o.phone_type = pbx_info_phone_type(pool, port);
        o.port_kind = static_cast<int>(pbx_info_port_kind(pool, port));
        o.extension = ext;
    }
}

}  // namespace

// Turns the stored selection of one side into an owner. The stored value comes from the browser,
// so it counts only if it is in the list built for this user; otherwise the first offered phone
// takes its place. On success the variables of the side are brought in line with the result. On
// failure o holds defaults and the selection is cleared.
bool key_owner_resolve(cfg_pool* pool, navigator* nav, int side, const std::string& page_name, bool personal,
                       key_owner& o) {
    o = key_owner{};
    const std::string sel = var_name(page_name, side, "phonesel");
    const std::vector<key_owner_entry> list =
        key_owner_entries(pool, owner_list_argument(pool, personal), page_user(pool, personal));
    int value = nav_int(nav, sel, -1);
    if (value >= 0 && !offered(list, value))
        value = -1;
    // The value -1 for unset or refused also lands here, because it is below the template base. A
    // refused keybox or template thus falls back to a phone.
    if (value < KEY_OWNER_TEMPLATE) {
        value = -1;
        // The first phone is taken provisionally and replaced if the stored one turns up later.
        // With phones 3, 5 and 9 on offer, a stored 5 gives 3, then 5 and stops; a stored 77
        // leaves 3.
        for (const key_owner_entry& e : list)
            if (e.value < KEY_OWNER_TEMPLATE && (e.value == nav_int(nav, sel, -1) || value < 0)) {
                value = e.value;
                if (e.value == nav_int(nav, sel, -1))
                    break;
            }
        if (value < 0) {
            navigator_set_var(nav, sel, "");
            return false;
        }
        // Written back so that the owner list, built afterwards from the same variable, shows the
        // phone really in use and not the refused value.
        nav_set_int(nav, sel, value);
        // The number returned here is used as the module that holds the phone's keys; tool_click
        // uses the same call to find the destination module of a port.
        o.module = pbx_info_port_key_count(pool, value);
        o.index = value;
        o.phone_type = pbx_info_phone_type(pool, value);
        o.port_kind = static_cast<int>(pbx_info_port_kind(pool, value));
        o.extension = pbx_info_port_extension(pool, value);
        o.numbers = o.port_kind & 0x8;
        layout_of_phone(pool, o.phone_type, o);
    } else if (value < KEY_OWNER_KEYBOX) {
        o.module = 140;
        o.index = value - KEY_OWNER_TEMPLATE;
        int count = 0;
        o.extension = pbx_info_first_extension(pool, &count) + count - 1;
        o.phone_type = template_phone_type;
        layout_of_phone(pool, template_phone_type, o);
    } else if (value < KEY_OWNER_KEYBOX_TEMPLATE) {
        // The index is the distance from the base: KEY_OWNER_KEYBOX + 3 becomes module 48, index
        // 3. Module and index together with a key number address one key record.
        o.module = 48;
        o.index = value - KEY_OWNER_KEYBOX;
        keybox_owner(pool, o.index, o);
    } else {
        o.module = 148;
        o.index = value - KEY_OWNER_KEYBOX_TEMPLATE;
        keybox_owner(pool, o.index, o);
    }
    o.value = value;
    // Stored for key_click, which reads module and index of side 0 from here to find the function
    // of the selected key without resolving the owner again.
    nav_set_int(nav, var_name(page_name, side, "index"), o.index);
    nav_set_int(nav, var_name(page_name, side, "ogrp"), o.module);
    return true;
}

// One system telephone or one analog one is enough to show the page. Only the administrator's page
// is hooked to this test; the personal page shows a message instead when its user has no phone to
// edit.
int page_systel_keys_available(navigator_page* page) {
    const cfg_pool* pool = cfg_page_pool(page);
    return pbx_count(pool, "has_systel") != 0 || pbx_info_count_analog_systels(pool) > 0 ? 1 : 0;
}

namespace {

// ---- labels

int key_type_of(const cfg_pool* pool, int module, int element, int index) {
    // Templates and phones may keep their keys in different pools, so the pool is chosen by module
    // first. The function is the first byte of the key's record; a missing pool, a missing record
    // and an empty one all read as 0.
    const cfg_pool* p = pbxbtntp_pool_for_module(pool, module);
    const cfg_data* k = p ? cfgp_find(p, index, module, element) : nullptr;
    return k && k->length ? k->data()[0] : 0;
}

std::string automatic_text(const cfg_pool* pool, int module, int element, int index) {
    std::string s;
    key_label_text(pool, module, element, index, true, s);
    return s;
}

// Shows the automatic text where no label is stored. key_label_set does the reverse and stores an
// unchanged automatic text as empty, so a label nobody edited keeps following the key's function.
void key_label_get(cfg_binding_sub* b, void* out, size_t) {
    if (!b || !out)
        return;
    const key_label l = key_label_read(b->pool, b->module, b->element, b->index);
    *static_cast<bound_text*>(out) = l.text.empty() ? automatic_text(b->pool, b->module, b->element, b->index) : l.text;
}

// Returns 0 whenever nothing is written, be it a missing pool, a text to ignore or an unchanged
// label. Otherwise the result of key_label_write is passed on.
int key_label_set(cfg_binding_sub* b, const void* value, size_t) {
    if (!b || !b->pool || !value)
        return 0;
    cfg_pool* p = pbxbtntp_pool_for_module(b->pool, b->module);
    if (!p)
        return 0;
    const std::string me =
        std::to_string(b->module) + "_" + std::to_string(b->element) + "_" + std::to_string(b->index);
    // The flag names one key as module_element_index, for example "84_3_5", and is used up by the
    // first match. Labels of other keys in the same post are still stored.
    if (const char* ignore = p->page_state.get("ignore_label"); ignore && me == ignore) {
        // The posted text belonged to the key's previous function.
        p->page_state.remove("ignore_label");
        return 0;
    }
    // The limit is applied again on the server, since the length set on the input field binds only
    // the browser. It counts bytes.
    std::string text = static_cast<const char*>(value);
    if (text.size() > KEY_LABEL_MAX)
        text.resize(KEY_LABEL_MAX);
    if (text == automatic_text(b->pool, b->module, b->element, b->index))
        text.clear();
    // The whole label is read and only its text replaced, so that the colours survive the write.
    key_label l = key_label_read(b->pool, b->module, b->element, b->index);
    if (l.text == text)
        return 0;
    l.text = text;
    return key_label_write(b->pool, b->module, b->element, b->index, l, true);
}

// ---- texts lists "%s_0x%.2x" over a range of values

struct stem_range {
    // Start of the text key; the value follows it as at least two hex digits, so
    // "cfg_phone_opt_cw_val" with value 1 gives "cfg_phone_opt_cw_val_0x01".
    const char* stem;
    // Both ends are included in the list.
    int first, last;
};

// Works in two modes. With ITEM_LOOKUP it only supplies the label for the value already in the
// item, without a range check. Otherwise it steps to the next value and returns 0 at the end.
int stem_range_enum(visual_item* item, void* data, void*) {
    const stem_range* r = static_cast<const stem_range*>(data);
    char key[64];
    if (item->counter == ITEM_LOOKUP) {
        std::snprintf(key, sizeof key, "%s_0x%.2x", r->stem, item->value);
        visual_item_set_label(item, pbx_text(key));
        return 1;
    }
    // The counter is raised before use: coming in as -1 it gives the value first. For the range 0
    // to 2 the values 0, 1 and 2 follow, and 3 ends the list.
    const int v = r->first + ++item->counter;
    if (v > r->last)
        return 0;
    item->value = v;
    std::snprintf(key, sizeof key, "%s_0x%.2x", r->stem, v);
    visual_item_set_label(item, pbx_text(key));
    return 1;
}

// These ranges are handed to widgets as raw enum data, so they need static lifetime. The
// const_cast at the callers serves the void pointer type; stem_range_enum only reads them.
const stem_range int_zone{"cfg_key_op_int_zone_val", 0, 2};
const stem_range ext_zone{"cfg_key_op_ext_zone_val", 0, 2};
const stem_range ext_zone_7{"cfg_key_op_ext_zone_7_val", 1, 3};
const stem_range mufu{"cfg_key_op_mufu_val", 0, 2};
const stem_range call_waiting{"cfg_phone_opt_cw_val", 1, 2};

// ---- state of the page

struct editor {
    // Bundles what the building functions need during one build. The pointers are borrowed, and
    // click handlers do not see this object; they work from the navigator.
    navigator_page* page;
    web_form* form;
    navigator* nav;
    cfg_pool* pool;
    std::string name;
    bool personal;
};

widget_binding key_binding(cfg_pool* pool, int module, int key, int index, int sub, int type, cfg_sub_set_fn set,
                           cfg_sub_get_fn get) {
    return cfg_bind_sub(cfg_binding_sub_new(pool, module, key, index, sub, type, 0), set, get);
}

// Carries a small number in a pointer parameter. There is nothing behind the address, so the
// receiver must cast it back and must not dereference or free it.
void* as_data(uintptr_t v) { return reinterpret_cast<void*>(v); }

// ---- clicks

// The selected key of a side (-1 none).
int selected_key(const navigator* nav, const std::string& page, int side) {
    return nav_int(nav, var_name(page, side, "ugrp"), -1);
}

int side_module(const navigator* nav, const std::string& page, int side) {
    return nav_int(nav, var_name(page, side, "ogrp"), 0);
}
int side_index(const navigator* nav, const std::string& page, int side) {
    return nav_int(nav, var_name(page, side, "index"), 0);
}

// Both sides resolved again on the server: a tool acts only on owners the
// page offers this user.
bool resolve_both(navigator* nav, const std::string& page, key_owner& a, key_owner& b) {
    cfg_pool* pool = cfg_nav_pool(nav);
    return pool && key_owner_resolve(pool, nav, 0, page, is_personal(page), a) &&
           key_owner_resolve(pool, nav, 1, page, is_personal(page), b);
}

// The user pointer packs the side above bit 16 and the key below, so side 1, key 5 arrives as
// 0x10005. The click first becomes the selection of its side; in tool mode it then moves the copy
// or exchange sequence on. In function mode the new selection is all that is needed, as the next
// build opens the editor for it.
void key_click(navigator* nav, void* user) {
    const uintptr_t v = reinterpret_cast<uintptr_t>(user);
    const int side = static_cast<int>(v >> 16), key = static_cast<int>(v & 0xFFFF);
    const std::string page = page_name_of(nav);
    cfg_pool* pool = cfg_nav_pool(nav);
    if (!pool)
        return;
    nav_set_int(nav, var_name(page, side, "ugrp"), key);
    const int key0 = selected_key(nav, page, 0);
    // Moves the group list to a group that contains the function of the selected key, so that the
    // function is visible in the list. The choice of all groups is left alone because it contains
    // the function anyway. Side 0 is used because the function editor works on that side.
    if (nav_int(nav, "key_group", 1) != group_all && key0 >= 0) {
        const int module = side_module(nav, page, 0), index = side_index(nav, page, 0);
        const key_func_desc d = key_func_descriptor(key_type_of(pool, module, key0, index), pool, module, index);
        // Picks the lowest group bit, as x & -x does: groups 0x14 gives 0x4. Without a group bit
        // the current group stays.
        if (d.groups)
            nav_set_int(nav, "key_group", static_cast<int>(d.groups & (~d.groups + 1)));
    }
    if (nav_int(nav, "key_edit_mode", 0) != 1)
        return;
    const int step = nav_int(nav, "key_tool_step", -1);
    key_owner a, b;
    // Step 0 waits for the source of a copy, and a click moves on to step 1. Step 1 is not left
    // here, so one source can be copied to several keys of side 1 until the tool is stopped.
    if (step == 0) {
        nav_set_int(nav, "key_tool_step", 1);
    } else if (step == 1 && side == 1 && resolve_both(nav, page, a, b)) {
        const int from = selected_key(nav, page, 0);
        if (from >= 0)
            key_copy(pool, a.module, from, a.index, b.module, key, b.index);
    } else if (step == 10) {
        nav_set_int(nav, "key_tool_step", 11);
    } else if (step == 11 && side == 1 && resolve_both(nav, page, a, b)) {
        // Selections are kept per side, so the click on side 1 just stored above did not overwrite
        // the first key chosen on side 0 at step 10.
        const int other = selected_key(nav, page, 0);
        if (other >= 0)
            key_exchange(pool, a.module, other, a.index, b.module, key, b.index);
        // Back to choosing a first key, so that further pairs can be exchanged without starting
        // the tool again.
        nav_set_int(nav, "key_tool_step", 10);
    }
}

// Copies keys 0, 1, ... of one owner onto another until a copy fails.
void copy_all_keys(cfg_pool* pool, int sm, int si, int dm, int di) {
    for (int k = 0; k < 256 && key_copy(pool, sm, k, si, dm, k, di); ++k) {
    }
}

// Tools 0, 1, 2 and 4 only start a sequence; 3 and 5 are the confirmations that do the
// duplicating. Those two, and the stop button with number 6 through the default case, leave step
// at -1, which brings back the tool choice. Both selections are cleared at the end, so a sequence
// cannot begin with a key left over from an earlier one.
void tool_click(navigator* nav, void* user) {
    const int tool = static_cast<int>(reinterpret_cast<uintptr_t>(user));
    const std::string page = page_name_of(nav);
    cfg_pool* pool = cfg_nav_pool(nav);
    int step = -1;
    key_owner a, b;
    switch (tool) {
    case 0: step = 0; break;
    case 1: step = 10; break;
    case 2: step = 20; break;
    case 4: step = 21; break;
    // Resolving both sides again also picks up owners that were changed while the confirmation was
    // on screen.
    case 3:
        if (pool && resolve_both(nav, page, a, b))
            copy_all_keys(pool, a.module, a.index, b.module, b.index);
        break;
    case 5:
        // Only the administrator duplicates to every owner.
        if (pool && !is_personal(page) && key_owner_resolve(pool, nav, 0, page, false, a)) {
            // Maps a template to the sort of owner it fits: 140 goes to phones, 148 to keyboxes.
            // Only the comparison with 48 uses the result; reading the keys still needs the
            // original a.module.
            const int module = a.module == 140 ? 40 : a.module == 148 ? 48 : a.module;
            if (module == 48) {
                // The source is skipped only if it is a real keybox. For a keybox template, index
                // 2 is template 2 and not keybox 2, so keybox 2 has to be written too.
                for (int k = 0; k < pbx_count(pool, "#keybox"); ++k)
                    if (!(a.module == 48 && k == a.index))
                        copy_all_keys(pool, a.module, a.index, 48, k);
            } else {
                // As with keyboxes, the port is skipped only when the source is a phone itself; a
                // template with index 3 still reaches port 3. The destination module is looked up
                // per port because it depends on the port.
                for (int port = 0; port < phone_ports; ++port) {
                    if ((a.module == 40 || a.module == 84) && port == a.index)
                        continue;
                    copy_all_keys(pool, a.module, a.index, pbx_info_port_key_count(pool, port), port);
                }
            }
        }
        break;
    default: break;
    }
    nav_set_int(nav, "key_tool_step", step);
    navigator_set_var(nav, var_name(page, 0, "ugrp"), "");
    navigator_set_var(nav, var_name(page, 1, "ugrp"), "");
}

// Bit 8 of the user pointer chooses background or text colour, and the low byte is the place in
// the palette: 0x105 is background colour 5. The button does not carry the palette, which is read
// from the navigator in the same way as in color_chooser_add, so the two places must stay in step.
void colour_click(navigator* nav, void* user) {
    const uintptr_t v = reinterpret_cast<uintptr_t>(user);
    const bool background = v & 0x100;
    const int palette = nav_int(nav, "key_edit_color_palette", 0) == 1 ? 1 : 0;
    const int c = static_cast<int>(v & 0xFF);
    const std::string page = page_name_of(nav);
    cfg_pool* pool = cfg_nav_pool(nav);
    key_owner a;
    const int key = selected_key(nav, page, 0);
    // The test for a null entry covers the shorter second palette: index 18 is below 20 there but
    // names no colour.
    if (!pool || key < 0 || c >= 20 || !palettes[palette][c] ||
        !key_owner_resolve(pool, nav, 0, page, is_personal(page), a))
        return;
    // Read, change one colour, write back: the text and the other colour of the label stay as they
    // were.
    key_label l = key_label_read(pool, a.module, key, a.index);
    (background ? l.bg : l.fg) = palettes[palette][c];
    key_label_write(pool, a.module, key, a.index, l, true);
    // The colours become the user's defaults for the type; the users file
    // is written only when a default changed.
    user_object* owner = const_cast<user_object*>(pool->user);
    if (!owner)
        return;
    // The defaults are kept per function type in decimal, so a key of type 69 uses
    // "nvcfg:btn_style:type_69:fg" and ":bg". Both colours are stored together, even though a
    // click changes one of them.
    const std::string stem = "nvcfg:btn_style:type_" + std::to_string(key_type_of(pool, a.module, key, a.index));
    const std::string fg_key = stem + ":fg", bg_key = stem + ":bg";
    const char* old_fg = owner->settings.get(fg_key);
    const char* old_bg = owner->settings.get(bg_key);
    if ((old_fg && l.fg == old_fg) && (old_bg && l.bg == old_bg))
        return;
    owner->settings.set(fg_key, l.fg);
    owner->settings.set(bg_key, l.bg);
    if (server().users)
        user_list_save(*server().users);
}

// Gives the colours of the selected key to the other keys of the same owner that have the same
// function. Their label texts stay, because each label is read before its colours are replaced.
void colour_for_all_click(navigator* nav, void*) {
    const std::string page = page_name_of(nav);
    cfg_pool* pool = cfg_nav_pool(nav);
    key_owner a;
    const int key = selected_key(nav, page, 0);
    if (!pool || key < 0 || !key_owner_resolve(pool, nav, 0, page, is_personal(page), a))
        return;
    const int type = key_type_of(pool, a.module, key, a.index);
    const key_label from = key_label_read(pool, a.module, key, a.index);
    for (int k = 0; k < 256; ++k) {
        // Type 0 also stands for a missing record, so the first such key ends the walk and keys
        // behind it are not reached.
        const int t = key_type_of(pool, a.module, k, a.index);
        if (t == 0)
            break;
        if (t != type || k == key)
            continue;
        key_label l = key_label_read(pool, a.module, k, a.index);
        l.fg = from.fg;
        l.bg = from.bg;
        key_label_write(pool, a.module, k, a.index, l, true);
    }
}

// ---- building

visual_object* label(const editor& e, const std::string& text, const char* cls = "textb") {
    return visual_label_new(e.form, cls, text, false);
}

// The hint about templates is left out on a personal page, whose list has none. The list is bound
// to the same "phonesel" variable that key_owner_resolve reads, which is how a choice takes effect
// on the next build.
void owner_select_add(const editor& e, visual_object* into, int side) {
    if (!e.personal)
        visual_container_add(into, label(e, pbx_text("text_keypad_select_tpl")));
    const std::string var = var_name(e.name, side, "phonesel");
    visual_combo* sel = visual_combo_new(
        e.form, "listelement@width:20em;", cfg_bind_var(e.pool, e.nav, var.c_str(), var.c_str(), CFG_VAR_INT),
        key_phone_select_list, as_data(static_cast<uintptr_t>(owner_list_argument(e.pool, e.personal))));
    if (sel) {
        // A new owner posts the page.
        visual_set_ajax(sel, false);
        visual_container_add(into, sel);
    }
}

// Draws the keys of one owner as a grid in which every key takes three cells: number, function
// button and label. The enabled flag applies to the buttons alone and lets the tool steps decide
// which side may be clicked next. Reads the selection of the side to print its key in bold.
void key_layout_add(const editor& e, visual_object* into, bool enabled, const key_owner& o, int side) {
    // Side 1's grid needs a name of its own.
    visual_grid* grid = visual_grid_new(e.form, "keylayout", -1, side == 0 ? "keybox" : "keybox1");
    if (!grid)
        return;
    const int total = o.keys_per_level * o.levels;
    const int selected = selected_key(e.nav, e.name, side);
    // A block is one physical row of keys, with one grid row per level, so the shifted functions
    // stand directly below the normal ones. A keybox with 30 keys, two per row and one level gives
    // 15 blocks and 14 spacers between them.
    for (int block = 0; block * o.keys_per_row < o.keys_per_level; ++block) {
        if (block > 0) {
            grid_row* spacer = visual_grid_add_row(grid);
            visual_object* blank = visual_label_new(e.form, nullptr, "", false);
            visual_label_set_image(blank, "/images/pixel.gif", 4, 1);
            visual_grid_add_cell(grid, spacer, -1, -1, 3 * o.keys_per_row, 1, 0, blank, nullptr);
        }
        for (int level = 0; level < o.levels; ++level) {
            grid_row* row = visual_grid_add_row(grid);
            for (int column = 0; column < o.keys_per_row; ++column) {
                const int n = key_number(block, column, level, o.keys_per_level, o.keys_per_row);
                // Ends a row that runs past the last key, as can happen in the last block when
                // keys_per_level is no multiple of keys_per_row.
                if (n >= total || (level == 0 && n >= o.keys_per_level))
                    break;
                visual_object* number;
                if (level == 1) {
                    number = visual_label_new(e.form, nullptr, "Shift", false);
                    visual_label_set_image(number, "/images/shift.gif", -1, -1);
                    visual_label_image_only(number);
                } else if (o.numbers) {
                    // The remainder makes the last key of a level 0: with ten keys, key 0 is shown
                    // as 1, key 8 as 9 and key 9 as 0, as on a dial pad.
                    number = visual_label_new(e.form, nullptr, std::to_string((n + 1) % o.keys_per_level), false);
                } else {
                    number = visual_label_new(e.form, nullptr, "", false);
                    visual_label_set_image(number, "/images/pixel.gif", 1, 12);
                }
                visual_grid_add_cell(grid, row, -1, -1, 1, 1, 0, number, "keynr");
                const int type = key_type_of(e.pool, o.module, n, o.index);
                const key_func_desc d = key_func_descriptor(type, e.pool, o.module, o.index);
                char name[48];
                // The side is part of the name because both sides may show the same owner, and the
                // two buttons for one key would otherwise share a name.
                std::snprintf(name, sizeof name, "pkey_%i_%i_%i_%i", o.module, n, o.index, side);
                const char* cls = n == selected ? "pushbtn@display:block;width:100%;margin:0px;padding:0px;"
                                                  "white-space:nowrap;font-weight:bold"
                                                : "pushbtn@display:block;width:100%;margin:0px;padding:0px;"
                                                  "white-space:nowrap";
                // The string from key_func_name is a temporary that lives until the end of this
                // statement, so the text pointer must not be used afterwards. The user value is
                // the packing that key_click takes apart.
                visual_button* b = visual_button_new(
                    e.form, {.class_style = cls,
                             .kind = 1,
                             .text = key_func_name(d).c_str(),
                             .name = name,
                             .click = key_click,
                             .user = as_data(static_cast<uintptr_t>(side) << 16 | static_cast<uintptr_t>(n))});
                if (b)
                    visual_set_enabled(b, enabled);
                visual_grid_add_cell(grid, row, -1, -1, 1, 1, 0, b, nullptr);
                const key_label l = key_label_read(e.pool, o.module, n, o.index);
                if (side == 1) {
                    // The second side may show the first side's owner: its
                    // labels are shown, edited only on side 0.
                    const std::string text = l.text.empty() ? automatic_text(e.pool, o.module, n, o.index) : l.text;
                    visual_grid_add_cell(grid, row, -1, -1, 1, 1, 0, visual_label_new(e.form, nullptr, text, false),
                                         nullptr);
                    continue;
                }
                char cls_edit[96];
                std::snprintf(cls_edit, sizeof cls_edit, "inputelement@width:8em;color:#%s;background-color:#%s;",
                              l.fg.c_str(), l.bg.c_str());
                visual_lineedit* edit = cfg_kind_edit_new(
                    e.form, cls_edit,
                    key_binding(e.pool, o.module, n, o.index, KEY_SUB_LABEL, type, key_label_set, key_label_get), 24,
                    KEY_LABEL_MAX, {.kind = CFG_V_TEXT}, e.pool);
                if (edit)
                    edit->label = nv::loc_format(pbx_text_table(), "text_key_label_of", n + 1);
                visual_grid_add_cell(grid, row, -1, -1, 1, 1, 0, edit, nullptr);
            }
        }
    }
    visual_container_add(into, grid);
}

// Enum data of the function list, allocated with calloc by function_editor_add. No constructor
// runs, so it has to stay plain data without members that need construction or destruction.
struct function_list_data {
    navigator* nav;
    int phone_type;
};

// The function list reads the group when it is built, so that the group
// list's ajax update rebuilds it with the new group.
int function_list_enum(visual_item* item, void* data, void* binding) {
    const function_list_data* f = static_cast<const function_list_data*>(data);
    // Group 0 is no valid choice and is read as 1, the same default as for an unset variable. The
    // packed value has the phone type above bit 16: type 5 with group 4 gives 0x50004.
    int group = nav_int(f->nav, "key_group", 1);
    if (group == 0)
        group = 1;
    return key_func_list(item, as_data(static_cast<uintptr_t>(f->phone_type) << 16 | static_cast<uintptr_t>(group)),
                         binding);
}

void list_add(const editor& e, visual_object* into, const widget_binding& binding, item_enum_fn fn, void* data,
              int rows) {
    visual_combo* w = visual_combolist_new(e.form, nullptr, binding, fn, data, rows, -100, "bingosel", "bingounsel");
    if (w)
        visual_container_add(into, w);
}

void select_add(const editor& e, visual_object* into, const widget_binding& binding, item_enum_fn fn, void* data) {
    if (visual_combo* w = visual_combo_new(e.form, nullptr, binding, fn, data))
        visual_container_add(into, w);
}

// Until the list exists the filter belongs to this function, which frees it if the list cannot be
// created. After visual_combo_own_enum_data the list owns it, so it must not be freed here any
// more.
void ext_list_add(const editor& e, visual_object* into, const widget_binding& binding, int mask, int options,
                  int rows = 200) {
    ext_select_filter* filter = ext_select_filter_new(mask, options, nullptr);
    if (!filter)
        return;
    visual_combo* w =
        visual_combolist_new(e.form, nullptr, binding, ext_select_enum, filter, rows, -100, "bingosel", "bingounsel");
    if (!w) {
        ext_select_filter_free(filter);
        return;
    }
    visual_combo_own_enum_data(w, ext_select_filter_free);
    visual_container_add(into, w);
}

// The parameter editor of one key by its function's kind.
visual_object* key_param_editor_add(const editor& e, int module, int key, int index, int owner_ext) {
    // Chooses the inputs by the kind in the function's descriptor and binds them to the key's
    // parameters. The container is returned, not added, and for a kind without a case it is empty,
    // so the caller need not treat functions without parameters specially.
    visual_container* c = visual_container_new(e.form, nullptr, nullptr);
    const int type = key_type_of(e.pool, module, key, index);
    const key_func_desc d = key_func_descriptor(type, e.pool, module, index);
    // The modules above 100 used here are the templates, 140 and 148. For functions with an
    // mps_kind they get a notice in place of an input.
    if (d.mps_kind && module > 100) {
        visual_container_add(c, label(e, pbx_text("text_mps_cannot_edit")));
        return c;
    }
    // The number sub names the parameter within the key: 1 for the first, 2 for the second. Setter
    // and getter are the same ones the function list uses.
    auto bind = [&](int sub) {
        return key_binding(e.pool, module, key, index, sub, type, cfgid_key_set_func, cfgid_key_get_func);
    };
    const int p = static_cast<int>(d.editor_param);
    switch (d.kind) {
    case 2: {
        // editor_param can hold two things: a value above 0xFFFF has the extension mask in its
        // high half and the options in the low half, so 0x200005 means mask 0x20, options 5. A
        // smaller value is options alone and goes with the default mask.
        int mask = p > 0xFFFF ? p >> 16 : 0x83249F;
        if (type == 0x45)
            mask += 0x20000;
        ext_list_add(e, c, bind(1), mask, p & 0xFFFF);
        break;
    }
    case 16: ext_list_add(e, c, bind(1), 0x800086, p); break;
    case 17: ext_list_add(e, c, bind(1), 32, p); break;
    case 18: ext_list_add(e, c, bind(1), 64, p); break;
    case 19: ext_list_add(e, c, bind(1), 128, p); break;
    case 22: ext_list_add(e, c, bind(1), 2048, p); break;
    case 6: {
        visual_grid* g = visual_grid_new(e.form, nullptr, -1, "dp");
        grid_row* head = visual_grid_add_row(g);
        visual_grid_add_cell(g, head, -1, -1, 1, 1, 0, label(e, pbx_text("cfg_name")), "textb");
        visual_grid_add_cell(g, head, -1, -1, 1, 1, 0,
                             label(e, pbx_text(d.field_size == 62 ? "cfg_dtmf_digits" : "cfg_line_number")), "textb");
        grid_row* row = visual_grid_add_row(g);
        visual_grid_add_cell(g, row, -1, -1, 1, 1, 0,
                             cfg_kind_edit_new(e.form, nullptr, bind(1), 16, 16,
                                               {.kind = CFG_V_TEXT, .chars = visual_charset_name()}, e.pool),
                             "tabcell");
        // Only a field_size of 17 limits the number to 16 characters; other sizes, including the
        // 62 used for DTMF digits, accept 24. The visible width is the same for both.
        const int chars = d.field_size == 17 ? 16 : 24;
        visual_grid_add_cell(g, row, -1, -1, 1, 1, 0,
                             cfg_kind_edit_new(e.form, nullptr, bind(2), 24, chars, {.kind = CFG_V_DIAL}, e.pool),
                             "tabcell");
        visual_container_add(c, g);
        break;
    }
    case 8:
        if (pbx_feature(e.pool, "sec_ext_no"))
            select_add(e, c, bind(1), stem_range_enum, const_cast<stem_range*>(&int_zone));
        // The dnd_ext feature changes the values themselves, not just their texts: 1 to 3 are
        // offered instead of 0 to 2.
        select_add(e, c, bind(2), stem_range_enum,
                   const_cast<stem_range*>(pbx_feature(e.pool, "dnd_ext") ? &ext_zone_7 : &ext_zone));
        break;
    case 9:
        // Packs the low byte of the owner's extension above bit 16 and the parameter below:
        // extension 0x14 with parameter 2 gives 0x140002.
        list_add(e, c, bind(1), line_select_enum,
                 as_data(static_cast<uintptr_t>(owner_ext & 0xFF) << 16 | static_cast<uintptr_t>(p & 0xFFFF)), 200);
        break;
    case 12: {
        visual_combo* w = visual_combo_new(e.form, nullptr, bind(1), pb_entry_enum, as_data(1));
        if (w) {
            visual_combo_set_sorted(w);
            visual_container_add(c, w);
        }
        break;
    }
    case 13: select_add(e, c, bind(1), lcr_carrier_enum, nullptr); break;
    case 14:
        select_add(e, c, bind(1), timer_group_enum, nullptr);
        if (pbx_feature(e.pool, "mufu"))
            list_add(e, c, bind(2), stem_range_enum, const_cast<stem_range*>(&mufu), 3);
        break;
    case 15:
        if (pbx_feature(e.pool, "sec_ext_no"))
            select_add(e, c, bind(1), stem_range_enum, const_cast<stem_range*>(&int_zone));
        if (pbx_feature(e.pool, "call_waiting_ext"))
            list_add(e, c, bind(1), stem_range_enum, const_cast<stem_range*>(&call_waiting), 1);
        break;
    case 26:
        visual_container_add(c, cfg_kind_edit_new(e.form, nullptr, bind(1), 6, 6, {.kind = CFG_V_DIAL}, e.pool));
        break;
    case 24: {
        // A pool without a user counts as not being the administrator. Such users get 0x100 added
        // to the parameter before the shift, so parameter 2 becomes 0x1020000 instead of 0x20000
        // and the list can tell the two apart.
        const bool admin = e.pool->user && user_is_admin(*e.pool->user);
        select_add(e, c, bind(1), key_diversion_list, as_data(static_cast<uintptr_t>(p + (admin ? 0 : 0x100)) << 16));
        break;
    }
    case 25: list_add(e, c, bind(1), key_vio_led_list, nullptr, 200); break;
    case 27: {
        const cfg_pool* main = e.pool;
        // The parameters of this kind are in a record of their own, found through the key. If it
        // is missing or too short, no input is added, which also protects the read of byte 2
        // below.
        const int mps = key_mps_index(main, module, key, index);
        const cfg_data* entry = mps >= 0 ? cfgp_find(main, mps, PBX_MPS_MODULE, 0) : nullptr;
        if (!entry || entry->length < PBX_MPS_RECORD)
            break;
        ext_list_add(e, c, bind(1), 4, 0x400, 5);
        const int ext = entry->data()[2];
        // The line list depends on the extension already stored. Extension 0xF2 and one without a
        // valid port both end as 0xFFFF in the low half, giving 0x1FFFF, while port 3 gives
        // 0x10003.
        const int port = ext == 0xF2 ? 0xFFFF : pbx_info_extension_port(main, ext);
        list_add(e, c, bind(2), key_tam_line_list,
                 as_data(0x10000 + static_cast<uintptr_t>(port >= 0 && port < PBX_PHONE_PORTS ? port : 0xFFFF)), 1);
        break;
    }
    case 28:
        if (p == 0)
            select_add(e, c, bind(1), key_eib_object_list, nullptr);
        else if (p == 1)
            select_add(e, c, bind(1), eib_scene_enum, nullptr);
        else if (p == 2)
            select_add(e, c, bind(1), eib_location_enum, nullptr);
        else if (p == 3)
            select_add(e, c, bind(1), key_eib_module79_list, nullptr);
        break;
    case 29: select_add(e, c, bind(1), key_voicebox_list, as_data(static_cast<uintptr_t>(p))); break;
    default: break;
    }
    return c;
}

// Adds the group list, the function list and, below them, the name, description and parameters of
// the current function. The function list takes its group from the navigator while it is
// enumerated, so the group list and the function list work together through key_group and not
// through a direct call.
void function_editor_add(const editor& e, visual_object* into, const key_owner& o, int key) {
    visual_container* popup = visual_container_new(e.form, nullptr, "popup");
    // The groups in two columns and the functions in columns of 32 (the
    // list keeps its layout when another group comes by ajax): with three
    // columns of groups, and all functions in columns of five, the editor
    // was wider than the window in German.
    visual_combo* groups = visual_combolist_new(
        e.form, "listelement@width:100%;", cfg_bind_var(e.pool, e.nav, "key_group", "key_group", CFG_VAR_INT),
        key_group_list, as_data(static_cast<uintptr_t>(o.phone_type) << 16 | group_all), 6, -100, "bingosel",
        "bingounsel");
    if (groups) {
        visual_set_ajax(groups, true);
        visual_container_add(popup, groups);
    }
    // The function list: a changed function sets "ignore_label", which a
    // new build forgets.
    if (cfg_pool* p = pbxbtntp_pool_for_module(e.pool, o.module))
        p->page_state.remove("ignore_label");
    e.pool->page_state.remove("ignore_label");
    // Stored as 1 so that the group list marks the same group that function_list_enum falls back
    // to.
    if (nav_int(e.nav, "key_group", 1) == 0)
        nav_set_int(e.nav, "key_group", 1);
    const int type = key_type_of(e.pool, o.module, key, o.index);
    // Needed beyond this function, because the list is enumerated again for ajax updates. The
    // combo takes it over once created; otherwise it is freed in the else branch below, where a
    // null pointer does no harm.
    auto* data = static_cast<function_list_data*>(std::calloc(1, sizeof(function_list_data)));
    if (data) {
        data->nav = e.nav;
        data->phone_type = o.phone_type;
    }
    visual_combo* functions = data ? visual_combolist_new(e.form, "listelement@width:100%;",
                                                          key_binding(e.pool, o.module, key, o.index, KEY_SUB_TYPE,
                                                                      type, cfgid_key_set_func, cfgid_key_get_func),
                                                          function_list_enum, data, 32, -100, "bingosel", "bingounsel")
                                   : nullptr;
    if (functions) {
        visual_set_name(functions, "key_function");
        visual_combo_own_enum_data(functions);
        visual_combo_set_sorted(functions);
        // A new group rebuilds the list in the group's ajax answer: the
        // answer sends its box again, while a click on a function still
        // posts the page (the parameter editor follows the function).
        visual_container* box = visual_container_new(e.form, nullptr, nullptr);
        visual_container_add(box, functions);
        if (groups) {
            object_connect(groups, "selected", functions, "update");
            object_connect(groups, "selected", box, "update");
            visual_set_ajax(box, true);
        }
        visual_container_add(popup, box);
    } else {
        std::free(data);
    }
    visual_container_add(into, popup);

    // Uses the type read before the list was built, so the name, the description and the parameter
    // inputs describe the same function.
    const key_func_desc d = key_func_descriptor(type, e.pool, o.module, o.index);
    visual_container* box = visual_container_new(e.form, nullptr, nullptr);
    visual_container_add(box, label(e, key_func_name(d), "textb"));
    // The description on a line of its own below the function's name.
    visual_container_add(
        box, visual_label_new(e.form, "hint", pbx_text(("cfg_key_info_val_" + std::to_string(d.text_number)).c_str()),
                              true));
    visual_container_add(box, key_param_editor_add(e, o.module, key, o.index, o.extension));
    visual_container_add(into, box);
}

// The values are the indexes into palettes, so the order here has to match that table.
int palette_list(visual_item* item, void*, void*) {
    static const std::vector<key_list_entry> palettes_named{{0, "pastel"}, {1, "basic"}};
    return key_list_enum(item, palettes_named);
}

// Value 1, the tools, is the one that key_click and key_editor_body test for; anything else counts
// as editing functions.
int edit_mode_list(visual_item* item, void*, void*) {
    return key_list_enum(item, {{0, pbx_text("text_key_edit_func")}, {1, pbx_text("text_key_edit_tools")}});
}

// Offers the palette choice, a button that spreads the colours to keys of the same function, and
// two rows of swatches: first the text colour, then the background. The swatches show the stored
// label of the selected key by a dotted border.
void color_chooser_add(const editor& e, visual_object* into, const key_owner& o, int key) {
    visual_combo* pal = visual_combo_new(
        e.form, nullptr, cfg_bind_var(e.pool, e.nav, "key_edit_color_palette", "key_edit_color_palette", CFG_VAR_INT),
        palette_list, nullptr);
    if (pal) {
        visual_set_ajax(pal, false);
        visual_container_add(into, pal);
    }
    const key_func_desc d = key_func_descriptor(key_type_of(e.pool, o.module, key, o.index), e.pool, o.module, o.index);
    char text[160];
    std::snprintf(text, sizeof text, pbx_text("text_set_color_for_all"), key_func_name(d).c_str());
    visual_container_add(into, visual_button_new(e.form, {.class_style = "pushbtn",
                                                          .kind = 1,
                                                          .text = text,
                                                          .name = "key_color_all",
                                                          .click = colour_for_all_click}));
    // Any value other than 1 means the first palette, exactly as in colour_click. If the two
    // differed, a click would store another colour than the one shown.
    const int palette = nav_int(e.nav, "key_edit_color_palette", 0) == 1 ? 1 : 0;
    const key_label l = key_label_read(e.pool, o.module, key, o.index);
    for (int background = 0; background < 2; ++background) {
        visual_grid* row_grid = visual_grid_new(e.form, nullptr, -1, nullptr);
        grid_row* row = visual_grid_add_row(row_grid);
        for (int c = 0; c < 20 && palettes[palette][c]; ++c) {
            const char* colour = palettes[palette][c];
            // Compares the text of the colour, so a stored value in upper case would not be marked
            // as the current one.
            const bool current = (background ? l.bg : l.fg) == colour;
            char cls[200];
            std::snprintf(cls, sizeof cls,
                          "flatbtn@width:1em;padding:0px;margin:1px;height:1.2em;background-color:#%s;color:#%s;"
                          "border:1px %s",
                          colour, colour, current ? "dotted blue;" : "solid silver;");
            char name[32];
            std::snprintf(name, sizeof name, "key_color_%i_%i", background, c);
            visual_button* b = visual_button_new(
                e.form, {.class_style = cls,
                         .kind = 1,
                         .name = name,
                         .click = colour_click,
                         .user = as_data(static_cast<uintptr_t>(background) << 8 | static_cast<uintptr_t>(c))});
            if (b)
                visual_button_set_tooltip(b, pbx_text(background ? "text_color_bg" : "text_color_fg"));
            visual_grid_add_cell(row_grid, row, -1, -1, 1, 1, 0, b, nullptr);
        }
        visual_container_add(into, row_grid);
    }
}

// The tool number goes both into the name, which keeps the buttons distinct, and into the user
// pointer, where tool_click switches on it.
void tool_button(const editor& e, visual_object* into, const char* text, const char* image, int tool) {
    char name[24];
    std::snprintf(name, sizeof name, "key_tool_%i", tool);
    visual_container_add(into, visual_button_new(e.form, {.class_style = "pushbtn@text-align:left;width:100%",
                                                          .kind = 1,
                                                          .text = text,
                                                          .image = image,
                                                          .name = name,
                                                          .click = tool_click,
                                                          .user = as_data(static_cast<uintptr_t>(tool))}));
}

// Without a running tool (step -1) this offers the tools. Otherwise it shows the instruction for
// the step and a stop button. Steps 20 and 21 add a confirm button, because duplicating overwrites
// whole owners; copy and exchange go on by clicks on keys and need none.
void tool_bar_add(const editor& e, visual_object* into, int module0, int step) {
    // Phones and phone templates share one wording for duplicating to all, and the remaining
    // modules get the keybox one. This matches the destinations tool_click chooses for tool 5.
    const bool phones = module0 == 40 || module0 == 84 || module0 == 140;
    const char* all_text =
        pbx_text(phones ? "text_key_tool_duplicate_systel_all" : "text_key_tool_duplicate_keybox_all");
    if (step == -1) {
        tool_button(e, into, pbx_text("text_key_tool_copy"), "/images/key_tool_copy.gif", 0);
        tool_button(e, into, pbx_text("text_key_tool_exchange"), "/images/key_tool_exchange.gif", 1);
        tool_button(e, into, pbx_text("text_key_tool_duplicate"), "/images/key_tool_duplicate.gif", 2);
        if (!e.personal)
            tool_button(e, into, all_text, "/images/key_tool_duplicate.gif", 4);
        return;
    }
    char key[48];
    std::snprintf(key, sizeof key, "text_key_tool_step_val_%i", step);
    visual_container_add(into, label(e, pbx_text(key)));
    tool_button(e, into, pbx_text("text_key_tool_stop"), "/images/key_tool_stop.gif", 6);
    if (step == 20)
        tool_button(e, into, pbx_text("text_key_tool_duplicate"), "/images/key_tool_confirm.gif", 3);
    else if (step == 21)
        tool_button(e, into, all_text, "/images/key_tool_confirm.gif", 5);
}

// Resolves the owners before any widget is built, since that corrects the variables the widgets
// are bound to. Then it builds a frame with the key layouts on the left and, on the right, either
// the function editor or the tool bar, depending on key_edit_mode.
void key_editor_body(navigator_page* page, web_form* form, visual_container* content, bool personal) {
    editor e{page, form, form ? form->nav : nullptr, cfg_page_pool(page), page->name, personal};
    if (!e.pool || !e.nav)
        return;
    key_owner a, b;
    if (!key_owner_resolve(e.pool, e.nav, 0, e.name, personal, a)) {
        // A personal user cannot set up phones and gets a message; the administrator gets a button
        // leading to the page for the ports.
        if (personal) {
            visual_container_add(content, label(e, pbx_text("err_own_no_systel")));
        } else {
            visual_container_add(content, visual_button_new(form, {.class_style = "pushbtn",
                                                                   .kind = 1,
                                                                   .text = pbx_text("err_no_systels"),
                                                                   .name = "key_no_systels",
                                                                   .target = "profi_phone_ports_systel"}));
        }
        return;
    }
    const bool has_b = key_owner_resolve(e.pool, e.nav, 1, e.name, personal, b);
    visual_grid* frame = visual_grid_new(form, nullptr, 100, "key_editor");
    grid_row* row = visual_grid_add_row(frame);
    visual_container* left = visual_container_new(form, nullptr, nullptr);
    visual_container* right = visual_container_new(form, nullptr, nullptr);
    visual_combo* mode =
        visual_combolist_new(form, nullptr, cfg_bind_var(e.pool, e.nav, "key_edit_mode", "key_edit_mode", CFG_VAR_INT),
                             edit_mode_list, nullptr, 1, -100, "tabsel", "tabunsel");
    if (mode) {
        visual_combolist_by_rows(mode);
        visual_combo_set_interactive(mode);
        visual_container_add(right, mode);
    }
    if (nav_int(e.nav, "key_edit_mode", 0) != 1) {
        // Leaving the tools drops a tool that is half done, so returning to them starts with the
        // tool choice.
        navigator_set_var(e.nav, "key_tool_step", "");
        owner_select_add(e, left, 0);
        key_layout_add(e, left, true, a, 0);
        const int key = selected_key(e.nav, e.name, 0);
        // The selected key may stem from an owner with more keys: key 35 stays stored when the
        // choice changes to a keybox with 30 keys. In that case the layout appears without an
        // editor until a key is clicked.
        if (key >= 0 && key < a.keys_per_level * a.levels) {
            color_chooser_add(e, right, a, key);
            function_editor_add(e, right, a, key);
        }
    } else {
        const int step = nav_int(e.nav, "key_tool_step", -1);
        owner_select_add(e, left, 0);
        // The keys of side 0 can be clicked only while a first key is wanted, and those of side 1
        // only at steps 1 and 11. Before a tool is chosen and during a confirmation both sides are
        // for viewing.
        key_layout_add(e, left, step == 0 || step == 10, a, 0);
        // Step 21 writes to all owners, so there is no single destination to show.
        if (step != 21 && has_b) {
            owner_select_add(e, left, 1);
            key_layout_add(e, left, step == 1 || step == 11, b, 1);
        }
        tool_bar_add(e, right, a.module, step);
    }
    visual_grid_add_cell(frame, row, 60, -1, 1, 1, 0, left, nullptr);
    visual_grid_add_cell(frame, row, 40, -1, 1, 1, 0, right, nullptr);
    visual_container_add(content, frame);
}

int render(navigator_page* page, web_form* form, visual_container* content) {
    // The hidden submit is added after the body in every case, even when the body stops early for
    // lack of a pool or an owner.
    key_editor_body(page, form, content, cfg_page_is_personal(page));
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}

}  // namespace

// Both pages share the same body and print functions. What sets them apart is the personal test
// made from the page itself, and the availability check, which only this one has.
constinit const cfg_page_hooks page_profi_systel_keys{.body = render,
                                                      .print_kind = 2,
                                                      .print_options = page_keys_print_options,
                                                      .print_pdf = page_keys_print_pdf,
                                                      .available = page_systel_keys_available};
constinit const cfg_page_hooks page_personal_systel_keys{
    .body = render, .print_kind = 2, .print_options = page_keys_print_options, .print_pdf = page_keys_print_pdf};
