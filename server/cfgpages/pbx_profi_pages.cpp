/*
 * Declares which configuration pages the two kinds of user get and turns the declarations into
 * navigator pages. cfg_page_tree_register finds the session's user, the gates pick the rows of the
 * administrators' or the other users' table that fit this PBX and user, and each picked row
 * becomes a page that keeps a pointer to its row. When a page is built, that pointer leads back to
 * its hooks, which give the frame, the help box and the body. With a loaded pool, titles that
 * depend on the hardware are replaced once the pages exist. The bodies of both top pages are here
 * too.
 */
#include "server/cfgpages/pbx_profi_pages.h"

#include <sstream>
#include <string>

#include "server/cfgpages/cfg_binding.h"
#include "server/cfgpages/cfg_page_frame.h"
#include "server/cfgpages/cfg_value_kind.h"
#include "server/cfgpages/system/cfg_batch_dial.h"
#include "server/cfgpages/system/cfg_charges.h"
#include "server/cfgpages/system/cfg_eib.h"
#include "server/cfgpages/system/cfg_codes.h"
#include "server/cfgpages/system/cfg_events.h"
#include "server/cfgpages/system/cfg_holiday.h"
#include "server/cfgpages/system/cfg_lcr.h"
#include "server/cfgpages/system/cfg_lcr_file.h"
#include "server/cfgpages/system/cfg_network.h"
#include "server/cfgpages/system/cfg_other.h"
#include "server/cfgpages/system/cfg_remote.h"
#include "server/cfgpages/system/cfg_timers.h"
#include "server/cfgpages/telephony/cfg_access.h"
#include "server/cfgpages/telephony/cfg_callgroups.h"
#include "server/cfgpages/telephony/cfg_diversions.h"
#include "server/cfgpages/telephony/cfg_door_relay.h"
#include "server/cfgpages/telephony/cfg_virtual_io.h"
#include "server/cfgpages/telephony/cfg_hardware.h"
#include "server/cfgpages/telephony/cfg_lines.h"
#include "server/cfgpages/telephony/cfg_lines_acl.h"
#include "server/cfgpages/telephony/cfg_lines_ava.h"
#include "server/cfgpages/telephony/cfg_numbering.h"
#include "server/cfgpages/telephony/cfg_ports.h"
#include "server/cfgpages/telephony/cfg_ports_isdn.h"
#include "server/cfgpages/telephony/cfg_phone_options.h"
#include "server/cfgpages/telephony/cfg_phonebook.h"
#include "server/cfgpages/telephony/cfg_phonebook2.h"
#include "server/cfgpages/telephony/cfg_service.h"
#include "server/cfgpages/telephony/cfg_voice.h"
#include "server/cfgpages/telephony/page_clip_no_screening.h"
#include "server/cfgpages/telephony/page_systel_keys.h"
#include "server/cfgpages/telephony/page_systel_keys_print.h"
#include "server/cfgpages/telephony/cfg_vxp.h"
#include "server/core/lang_file.h"
#include "server/core/safe_string.h"
#include "server/core/server_state.h"
#include "server/core/session_manager.h"
#include "server/core/settings.h"
#include "server/core/users.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxlink/job_scripts.h"
#include "server/pbxmodel/pbx_extensions.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_io_ports.h"
#include "server/pbxmodel/pbx_lines.h"
#include "server/pbxmodel/pbx_models.h"
#include "server/pbxmodel/pbx_phone_ports.h"
#include "server/pbxmodel/pbx_text.h"
#include "server/pbxmodel/pbx_texts.h"
#include "server/webui/button.h"
#include "server/webui/grid.h"
#include "server/webui/smarttext.h"
#include "server/webui/web_form.h"

using namespace nv;

namespace {

// Shorthands for the gate column of the tables.
constexpr cfg_page_gate always{};
// Several names stand in one string, separated by blanks, and all must be present: "fnp
// fnp_editable" opens only for a PBX with both. no_feature takes a single name, which is looked up
// whole.
constexpr cfg_page_gate feature(const char* names) { return {.features = names}; }
constexpr cfg_page_gate no_feature(const char* name) { return {.absent = name}; }
// The right is that of the user the tree is made for; features and count narrow it further.
// right_gate("pk", nullptr, "has_systel") needs the right and a nonzero count, with no demand on
// features.
constexpr cfg_page_gate right_gate(const char* name, const char* features = nullptr, const char* count = nullptr) {
    return {.features = features, .right = name, .count = count};
}
// Both 0 and 1 are conditions here: 0 opens only outside test mode, 1 only within it, so the two
// phone-book pages exclude each other. The value that switches the check off is -1.
constexpr cfg_page_gate test_mode(int on) { return {.test_mode = on}; }
constexpr cfg_page_gate extended(const char* names) { return {.features = names, .extended = true}; }

// The administrators' tree, in menu order.
constexpr cfg_page_row profi_rows[] = {
    {"top", nullptr, always, &page_profi_top},
    {"profi_hardware", "group_pbx", feature("hw"), &page_profi_hardware},
    {"profi_virtual_io", "group_pbx", always, &page_profi_virtual_io},
    {"profi_dect_station", "group_pbx", always, &page_profi_dect_station},
    {"eib_settings", "group_eib", always, &page_eib_settings},
    {"eib_objects", "group_eib", always, &page_eib_objects},
    {"eib_scenes", "group_eib", always, &page_eib_scenes},
    {"eib_actors", "group_eib", feature("eib_v2"), &page_eib_actors},
    {"network_wan", "group_network_router", always, &page_network_wan},
    {"network_lan", "group_network", always, &page_network_lan},
    {"network_sip", "group_network", always, &page_network_sip},
    {"network_iop", "group_network", always, &page_network_iop},
    {"profi_lines", "group_external", always, &page_profi_lines},
    {"profi_acl", "group_external", feature("acl"), &page_profi_acl},
    {"profi_number_plan", "group_internal", feature("fnp fnp_editable"), &page_profi_number_plan},
    {"profi_phone_ports_analog", "group_internal", always, &page_profi_phone_ports_analog},
    {"profi_phone_ports_systel", "group_internal", always, &page_profi_phone_ports_systel},
    {"profi_phone_ports_dect", "group_internal", always, &page_profi_phone_ports_dect},
    {"profi_isdn_devices", "group_internal", always, &page_profi_isdn_devices},
    {"profi_door_relay", "group_internal", always, &page_profi_door_relay},
    {"profi_groups", "group_internal", always, &page_profi_groups},
    {"profi_ais", "group_internal", feature("ais_menu"), &page_profi_ais},
    {"profi_user_name", "group_internal", no_feature("fnp"), &page_profi_number_plan},
    {"profi_ava_1", "group_incoming", feature("combine_ava"), &page_profi_ava_combined},
    {"profi_ava_1", "group_incoming", no_feature("combine_ava"), &page_profi_ava_1},
    {"profi_ava_2", "group_incoming", no_feature("combine_ava"), &page_profi_ava_2},
    {"profi_ava_3", "group_incoming", no_feature("combine_ava"), &page_profi_ava_3},
    {"profi_ava_sms", "group_incoming", feature("ava_sms"), &page_profi_ava_sms},
    {"profi_line_settings", "group_incoming", always, &page_profi_line_settings},
    {"profi_div_ext", "group_incoming", feature("div_ext"), &page_profi_div_ext},
    {"profi_vxp", "group_incoming", feature("vxp"), &page_vxp},
    {"profi_access_class", "group_outgoing", always, &page_profi_access_class},
    {"profi_prefixes", "group_outgoing", always, &page_profi_prefixes},
    {"profi_dial", "group_outgoing", always, &page_profi_dial},
    {"profi_clip_no_screening_numbers", "group_outgoing", feature("clip_no_scr"),
     &page_profi_clip_no_screening_numbers},
    {"profi_systel_keys", "group_phones", always, &page_profi_systel_keys},
    {"profi_systel_func", "group_phones", always, &page_profi_systel_func},
    {"profi_tam", "group_phones", feature("tam"), &page_profi_tam},
    {"profi_phone_func", "group_phones", always, &page_profi_phone_func},
    {"profi_wakeup", "group_phones", feature("wakeup"), &page_profi_wakeup},
    {"profi_div_user", "group_diversions", no_feature("div_ext"), &page_profi_div_user},
    {"profi_div_isdn", "group_diversions", no_feature("div_ext"), &page_profi_div_isdn},
    {"profi_connection_list", "group_connections", feature("costs_settings"), &page_profi_connection_list},
    {"profi_costs_limit", "group_connections", feature("costs_limit"), &page_profi_costs_limit},
    {"profi_codes", "group_safety", always, &page_profi_codes},
    {"profi_hotline", "group_safety", always, &page_profi_hotline},
    {"profi_batch_dial", "group_safety", feature("batch_dial"), &page_profi_batch_dial},
    {"profi_holiday", "group_special", feature("holiday"), &page_profi_holiday},
    {"profi_impexp_holiday", "group_upload", feature("holiday"), &page_profi_impexp_holiday},
    {"profi_timer", "group_special", feature("timer"), &page_timer},
    {"profi_lcr", "group_special", feature("lcr"), &page_lcr},
    {"profi_event", "group_special", always, &page_profi_event},
    {"profi_switchbox", "group_special", feature("switchbox"), &page_profi_switchbox},
    {"profi_x31", "group_special", feature("x31"), &page_profi_x31},
    {"profi_world_clock", "group_special", feature("wt_clock"), &page_profi_world_clock},
    {"profi_other", "group_special", feature("other_stuff"), &page_profi_other},
    {"profi_remote_service", "group_maintenance", always, &page_profi_remote_service},
    {"profi_service_systel", "group_maintenance", feature("services_ext"), &page_profi_service_systel},
    {"profi_service_dect", "group_maintenance", feature("services_ext"), &page_profi_service_dect},
    {"profi_service_lan_module", "group_maintenance", feature("services_ext"), &page_profi_service_lan_module},
    {"profi_service_s0s", "group_maintenance", feature("services_ext"), &page_profi_service_s0s},
    {"profi_phonebook2", "group_phonebook", test_mode(1), &page_profi_phonebook2},
    {"profi_phonebook", "group_phonebook", test_mode(0), &page_profi_phonebook},
    {"profi_impexp_lcr", "group_upload", always, &page_profi_impexp_lcr},
    {"profi_impexp_pb", "group_upload", always, &page_profi_impexp_pb},
    {"profi_diagnosis", "group_diagnosis", extended("diagnose"), &page_profi_diagnosis},
};

// The tree of the other users, by their rights.
constexpr cfg_page_row personal_rows[] = {
    {"top", nullptr, always, &page_personal_top},
    {"personal_diversions", nullptr, right_gate("pd"), &page_personal_diversions},
    {"personal_vxp", nullptr, right_gate("vxp"), &page_vxp},
    {"personal_systel_keys", nullptr, right_gate("pk", nullptr, "has_systel"), &page_personal_systel_keys},
    {"personal_phone_options", nullptr, right_gate("ps"), &page_personal_phone_options},
    {"personal_timer", nullptr, right_gate("tmr"), &page_timer},
    {"personal_phonebook", nullptr, right_gate("pb"), &page_personal_phonebook},
    {"profi_lcr", nullptr, right_gate("lcr", "lcr"), &page_lcr},
    {"profi_impexp_lcr", "group_upload", right_gate("lcr", "lcr"), &page_profi_impexp_lcr},
};

// A string without any names holds for every PBX, since the loop then finds nothing to refuse.
bool all_features(const cfg_pool* pool, const char* names) {
    std::istringstream in(names);
    std::string name;
    while (in >> name)
        if (!pbx_feature(pool, name.c_str()))
            return false;
    return true;
}

// A row must pass every condition its gate sets; unset ones are skipped. Rows sharing an id rely
// on this to exclude each other: profi_ava_1 is listed once with and once without "combine_ava",
// so at most one of the two gets registered.
bool gate_open(const cfg_page_gate& g, const cfg_pool* pool, const user_object* user) {
    if (g.features && !all_features(pool, g.features))
        return false;
    if (g.absent && pbx_feature(pool, g.absent))
        return false;
    // Without a user, a gate that asks for a right stays shut.
    if (g.right && (!user || !user_get_right(*user, g.right)))
        return false;
    if (g.count && !pbx_count(pool, g.count))
        return false;
    if (g.test_mode != -1 && (pbx_variant().test_mode != 0) != (g.test_mode != 0))
        return false;
    if (g.extended && !pbx_variant().extended_edition)
        return false;
    return true;
}

// A key given in the hooks wins; otherwise prefix and page id are joined, so "page_" and the id
// "profi_lines" give "page_profi_lines".
std::string key_or(const char* key, const char* prefix, const char* id) {
    return key ? std::string(key) : std::string(prefix) + id;
}

// Rows are told apart by address, not by id, because "top", "profi_lcr" and "profi_impexp_lcr"
// stand in both tables.
bool in_personal_tree(const cfg_page_row* row) {
    for (const cfg_page_row& r : personal_rows)
        if (&r == row)
            return true;
    return false;
}

// The build of every registered page: the frame the declaration asks for
// in the row's tree, the help box, then the page's body.
int build_declared(navigator_page* page, web_form* form) {
    // register_page stores the row in decl before the page is added. A page whose decl is null or
    // points to something else must not use this build function.
    const cfg_page_hooks& h = *static_cast<const cfg_page_row*>(page->decl)->page;
    visual_container* content = nullptr;
    // One set of hooks can serve both trees, as page_lcr, page_vxp and page_timer do, so the frame
    // is chosen by the tree the row stands in.
    switch (cfg_page_is_personal(page) ? h.personal_frame : h.frame) {
    case CFG_FRAME_MENU: content = cfg_page_frame(page, form, 1); break;
    case CFG_FRAME_MENU_FLAT: content = cfg_page_frame(page, form, 0); break;
    case CFG_FRAME_CONTENT:
        content = visual_container_new(form, nullptr, "content");
        form_add_widget(form, content);
        break;
    case CFG_FRAME_NONE: break;
    }
    // With CFG_FRAME_NONE content is still null here: no help box is added whatever the hooks say,
    // and the body receives null and has to make its own frame.
    if (content && h.help)
        cfg_help_box_add(page, form, content);
    return h.body(page, form, content);
}

void register_page(navigator* nav, const cfg_page_row& d, const char* tree, const cfg_pool* pool) {
    const cfg_page_hooks& h = *d.page;
    const std::string title = cfg_page_title_key(d, pool);
    const std::string info = cfg_page_info_key(d, pool);
    const char* group = d.group ? pbx_text(d.group) : nullptr;
    // A tree named in the hooks takes precedence over the one that belongs to the user's table.
    // The build function is the same for every page; what differs comes from decl.
    auto page =
        navigator_page_new(d.id, pbx_text(title.c_str()), h.tree ? h.tree : tree, group, build_declared, h.print_kind);
    if (!page)
        return;
    // d has to be the table row itself and not a copy: the page keeps this address, and
    // cfg_page_is_personal later compares it with the rows of the table.
    page->decl = &d;
    page->enter = h.prepare;
    page->before_post = h.before_apply;
    page->after_post = h.after_apply;
    page->print_view = h.print_options;
    page->print_pdf = h.print_pdf;
    page->download = h.download;
    page->available = h.available;
    page->keeps_references = h.keeps_references;
    // Two info texts go under the names "info1" and "info2", a single one under "info"; a page
    // gets one form or the other.
    if (h.info_second) {
        navigator_page_set_text(page.get(), "info1", pbx_text(info.c_str()));
        navigator_page_set_text(page.get(), "info2", pbx_text(h.info_second));
    } else {
        navigator_page_set_text(page.get(), "info", pbx_text(info.c_str()));
    }
    // page is empty after the move, so everything above has to be set before it, and the subpage
    // link below goes by d.id instead of the pointer.
    navigator_add_page(nav, std::move(page));
    if (h.linked)
        navigator_add_subpage(nav, "top", d.id);
}

// The account named "admin" counts as an administrator even when user_is_admin says no.
bool is_admin(const user_object& user) { return user.name == "admin" || user_is_admin(user); }

// The user is looked up from the login values in the session's variables each time. Without a
// session or a user list the result is null, and registration then adds no page.
user_object* session_user(const navigator* nav) {
    if (!nav || !nav->session || !server().users)
        return nullptr;
    return user_list_login_params(*server().users, nav->session->variables);
}

}  // namespace

// Counterpart of page_ava_prepare: lines and door relays are stored into the pool first, and the
// extension map is built last, so that it is derived from the pool as the two stores leave it.
void page_ava_apply_hook(navigator_page* page) {
    if (cfg_pool* pool = cfg_page_pool(page)) {
        pbx_info_store_lines(pool);
        pbx_info_store_door_relays(pool);
        pbx_info_build_extension_map(pool);
    }
}

// Derives the line and door data from the pool. Without a pool nothing happens, as in the other
// hooks here.
void page_ava_prepare(navigator_page* page) {
    if (cfg_pool* pool = cfg_page_pool(page)) {
        pbx_info_build_lines(pool);
        pbx_info_build_door_io(pool);
    }
}

void page_hook_rebuild_ext_map(navigator_page* page) {
    if (cfg_pool* pool = cfg_page_pool(page))
        pbx_info_build_extension_map(pool);
}

void page_hook_build_door_io(navigator_page* page) {
    if (cfg_pool* pool = cfg_page_pool(page))
        pbx_info_build_door_io(pool);
}

std::string cfg_page_title_key(const cfg_page_row& d, const cfg_pool* pool) {
    const cfg_page_hooks& h = *d.page;
    // The variant needs its feature named, its title given and the feature present in the PBX; if
    // one is missing, the ordinary key is used. cfg_page_info_key decides separately on its own
    // text, so a page can have a variant title with the ordinary info text.
    const bool variant = h.variant_feature && h.variant_title && pbx_feature(pool, h.variant_feature);
    return variant ? h.variant_title : key_or(h.title, "page_", d.id);
}

std::string cfg_page_info_key(const cfg_page_row& d, const cfg_pool* pool) {
    const cfg_page_hooks& h = *d.page;
    const bool variant = h.variant_feature && h.variant_info && pbx_feature(pool, h.variant_feature);
    return variant ? h.variant_info : key_or(h.info, "info_", d.id);
}

// The spans cover static tables, so pointers to their rows stay valid while the program runs; the
// registered pages depend on that.
std::span<const cfg_page_row> cfg_profi_tree() { return profi_rows; }
std::span<const cfg_page_row> cfg_personal_tree() { return personal_rows; }

bool cfg_page_is_personal(const navigator_page* page) {
    return page && page->decl && in_personal_tree(static_cast<const cfg_page_row*>(page->decl));
}

std::vector<const cfg_page_row*> cfg_page_tree_gated(const cfg_pool* pool, const user_object* user) {
    std::vector<const cfg_page_row*> out;
    // No user means no pages at all, not even those whose gate sets no condition.
    if (!user)
        return out;
    // The rows are taken by reference because their addresses are handed out; a copy in the loop
    // variable would leave dangling pointers. Table order is kept and is the order in which the
    // pages are registered.
    for (const cfg_page_row& d : is_admin(*user) ? cfg_profi_tree() : cfg_personal_tree())
        if (gate_open(d.gate, pool, user))
            out.push_back(&d);
    return out;
}

void cfg_page_tree_register_for(navigator* nav, cfg_pool* pool, const user_object* user) {
    if (!nav || !user)
        return;
    // The tree name has to match the table the rows come from; both follow from is_admin on the
    // same user.
    const char* tree = is_admin(*user) ? "profi" : "personal";
    for (const cfg_page_row* d : cfg_page_tree_gated(pool, user))
        register_page(nav, *d, tree, pool);
    // This must come after the loop, as the titles are set on registered pages found by id.
    // Without a loaded pool the titles given by register_page stay.
    if (pool && pool->loaded)
        cfg_page_titles_update(nav, pool);
}

void cfg_page_tree_register(navigator* nav, cfg_pool* pool) {
    cfg_page_tree_register_for(nav, pool, session_user(nav));
}

// ---------------------------------------------------------------------------
// Titles by hardware

namespace {

// A page that the gates left out is not found and is passed over, so cfg_page_titles_update can
// name pages without checking their gates again.
void set_title(navigator* nav, const char* id, const std::string& title) {
    if (navigator_page* p = navigator_find_page(nav, id))
        navigator_page_set_title(p, title);
}

}  // namespace

// Each title is composed anew from the texts, not appended to the present one, so the function can
// run again after the pool has changed without titles growing.
void cfg_page_titles_update(navigator* nav, cfg_pool* pool) {
    if (!nav || !pool)
        return;
    auto text = [](const char* key) { return std::string(pbx_text(key)); };
    std::string analog = text("text_dev") + " " + text("text_analogue_dev");
    // Only bit 0x02 of the mask matters here: a value of 0x03 adds the system-phone text to the
    // analogue title, a value of 0x01 does not.
    if (pbx_info_phone_kinds_present(pool) & 0x02)
        analog += " / " + text("text_system_phones_analog_dev");
    set_title(nav, "profi_phone_ports_analog", analog);
    set_title(nav, "profi_phone_ports_systel", text("text_dev") + " " + text("text_system_phones_dev"));
    set_title(nav, "profi_phone_ports_dect", text("text_dev") + " " + text("text_dect_dev"));
    std::string isdn;
    // The ISDN text needs a larger "#s0_int" than "#usb": 3 and 1 show it, 1 and 1 do not. In the
    // second case a PBX with the usb feature shows the USB text alone, without a leading comma.
    if (pbx_count(pool, "#s0_int") > pbx_count(pool, "#usb"))
        isdn = text("text_isdn_dev");
    if (pbx_feature(pool, "usb"))
        isdn += (isdn.empty() ? "" : ", ") + text("text_usb_dev");
    set_title(nav, "profi_isdn_devices", isdn);
    // The same feature gates the profi_ais page. Without it that page is not registered, and the
    // title of the groups page carries the "ais_name" text instead, provided "ext_grp" is present
    // and "am_active" is not zero.
    if (pbx_feature(pool, "ais_menu")) {
        set_title(nav, "profi_ais", pbx_count_text(pool, "ais_name"));
    } else {
        std::string groups = text("page_profi_groups");
        if (pbx_feature(pool, "ext_grp") && pbx_count(pool, "am_active"))
            groups += std::string(" / ") + pbx_count_text(pool, "ais_name");
        set_title(nav, "profi_groups", groups);
    }
    const bool alarm = pbx_feature(pool, "alarm"), relay = pbx_feature(pool, "relay"), door = pbx_feature(pool, "door");
    // The first match decides. Alarm with relay gives the alarm title; a door without a relay
    // gives the door title, even if there is an alarm; everything else, such as door with relay,
    // gives the door and relay title.
    set_title(nav, "profi_door_relay",
              text(alarm && relay   ? "page_profi_door_relay_alarm"
                   : door && !relay ? "page_profi_door"
                                    : "page_profi_door_relay"));
    set_title(nav, "profi_connection_list", text("page_profi_connection_list") + ", " + text("text_cti"));
    // Only a PBX that knows both modes gets its title chosen here: a nonzero mode stands for a
    // costs limit, zero for a time limit. Otherwise the registered title is left alone.
    if (pbx_feature(pool, "limit_mode")) {
        set_title(nav, "profi_costs_limit",
                  text(charge_limit_mode(pool) ? "page_profi_costs_limit" : "page_profi_time_limit"));
    }
    std::string wan = text("page_network_wan");
    // The title grows in steps: with both kinds of module it reads page name, blank, DSL text,
    // slash, ISDN text. A count of 0 leaves its part out.
    if (pbx_count(pool, "#lan_dsl_modules") > 0)
        wan.append(" ").append(pbx_text("text_dsl"));
    if (pbx_count(pool, "#lan_isdn_dial_in_modules") > 0)
        wan.append("/").append(pbx_text("text_isdn"));
    set_title(nav, "network_wan", wan);
}

// ---------------------------------------------------------------------------
// The two top pages

namespace {

void show_help(navigator* nav, void*) { navigator_set_var(nav, "help_visible", "1"); }
// profi_top_body shows the button while this variable is empty and the edit field once it is not,
// so the value set here must not be empty. The field is bound to the same variable.
void open_hidden_options(navigator* nav, void*) { navigator_set_var(nav, "hidden_options", "0000"); }

// Each widget gets a row of its own, so the order of the calls is the order on the page.
void add_row(visual_grid* grid, visual_object* w) {
    grid_row* r = visual_grid_add_row(grid);
    visual_grid_add_cell(grid, r, -1, -1, 1, 1, 0, w, nullptr);
}

visual_button* pool_button(web_form* form, const char* info, const char* image, const char* name, const char* page) {
    return visual_button_new(form, {.class_style = "toolbtn@width:100%;text-align:left",
                                    .kind = 1,
                                    .text = pbx_text(info),
                                    .image = image,
                                    .name = name,
                                    .target = page});
}

}  // namespace

static int profi_top_body(navigator_page* page, web_form* form, visual_container*) {
    navigator* nav = page->nav;
    const cfg_pool* pool = cfg_page_pool(page);
    // With a loaded pool the page has the frame with its menu and leads into the configuration.
    // Without one there is nothing to configure, so it offers only the ways to get a pool, and its
    // grid goes straight onto the form.
    if (pool && pool->loaded) {
        visual_container* content = cfg_page_frame(page, form, 1);
        visual_grid* panes = visual_grid_new(form, "panes", -100, nullptr);
        safe_string name(128, 128);
        pbx_text_name_version(pool, name);
        add_row(panes, visual_label_new(form, "pbxname", name.c_str(), false));
        add_row(panes, visual_smarttext_new(form, "textl", pbx_text("info_profi_top"), nullptr, nullptr));
        add_row(panes, visual_line_breaks_new(form, 2));
        // The choice repeats the gate of profi_hardware, so the button never leads to a page that
        // was not registered; profi_lines has no condition and can stand in for it.
        const char* target = pbx_feature(pool, "hw") ? "profi_hardware" : "profi_lines";
        add_row(panes, visual_button_new(form, {.class_style = "toolbtn@color:blue;font-size:12pt;padding:10px",
                                                .kind = 1,
                                                .text = pbx_text("text_navigator"),
                                                .image = "/images/help_off.gif",
                                                .name = "navigator",
                                                .target = target,
                                                .click = show_help}));
        if (!navigator_var(nav, "hidden_options").empty()) {
            add_row(panes, cfg_kind_edit_new(form, "inputelement",
                                             cfg_bind_var(nullptr, nav, "eel", "hidden_options", CFG_VAR_TEXT), 4, 4,
                                             {.kind = CFG_V_TEXT, .chars = visual_charset_name()}, nullptr));
            // The script finds its field by name, so "eel" must stay the same here and in the
            // binding above.
            form_add_widget(form, visual_focus_script_new(form, "eel"));
        } else {
            visual_button* b = visual_button_new(
                form, {.class_style = "navbutton", .text = "", .name = "hidden_options", .click = open_hidden_options});
            // The button has no text to point it out, so the access key is the way to reach it
            // from the keyboard directly.
            visual_button_set_accesskey(b, 'y');
            add_row(panes, b);
        }
        visual_container_add(content, panes);
    } else {
        visual_grid* panes = visual_grid_new(form, "panes", -100, nullptr);
        add_row(panes, visual_label_new(form, "text", pbx_text("info_profi_top_nopool"), false));
        add_row(panes, pool_button(form, "info_profi_top_pool_pbx_recv", "/images/big_pbx_recv_off.gif",
                                   "main_pool_pbx_recv", "page_pool_pbx_recv"));
        // A missing setting counts as "1", so the button for a new pool is there unless the
        // setting holds a value that does not begin with 1.
        if (settings_get("variant:fn", "1").starts_with('1'))
            add_row(panes, pool_button(form, "info_profi_top_pool_new", "/images/big_new_off.gif", "main_pool_new",
                                       "page_pool_new"));
        add_row(panes, pool_button(form, "info_profi_top_pool_load", "/images/big_load_off.gif", "main_pool_load",
                                   "page_pool_load"));
        form_add_widget(form, panes);
    }
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}

void page_personal_read_click(navigator* nav, void*) {
    if (!nav || !nav->session)
        return;
    // The return values are set after the job script has run, so they replace whatever it may have
    // put under the same names.
    job_script_pbx_read(*nav->session, 1, 0xFFFF, 0);
    // After the read the user comes back to the first page the rights give.
    nav->session->variables.set("return", "/nvcfg");
    nav->session->variables.set("return_page", "@");
    nav->session->variables.set("return_rebuild", "1");
}

static int personal_top_body(navigator_page* page, web_form* form, visual_container*) {
    const cfg_pool* pool = cfg_page_pool(page);
    visual_grid* panes = visual_grid_new(form, "panes", -100, nullptr);
    // As on the other top page, the branch decides who holds the grid: the frame's container with
    // a loaded pool, the form itself without one.
    if (pool && pool->loaded) {
        // A session that starts on a loaded pool (the server's own copy)
        // lands here: the frame's menu lists the user's pages.
        visual_container* content = cfg_page_frame(page, form, 0);
        add_row(panes, visual_label_new(form, "text", pbx_text("info_personal_top"), false));
        visual_container_add(content, panes);
        form_add_widget(form, visual_hidden_submit_new(form));
        return 1;
    }
    form_add_widget(form, visual_line_breaks_new(form, 1));
    {
        // The button leads to the job address with the session id, while its click handler sets up
        // the read that runs there. The string is a named local because the button's options take
        // only a pointer to its characters.
        const std::string target = "/job?NVSID=" + (page->nav->session ? page->nav->session->id : std::string());
        add_row(panes, visual_button_new(form, {.class_style = "navbutton",
                                                .image = "/images/mode_personal_off.gif",
                                                .hover_image = "/images/mode_personal_on.gif",
                                                .name = "personal",
                                                .target = target.c_str(),
                                                .click = page_personal_read_click}));
        add_row(panes, visual_label_new(form, "text", pbx_text("info_personal_top_nopool"), false));
    }
    form_add_widget(form, panes);
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}

// The top pages build their own frame: without a loaded pool they show
// the ways to one.
constinit const cfg_page_hooks page_profi_top{.body = profi_top_body,
                                              .frame = CFG_FRAME_NONE,
                                              .help = false,
                                              .print_kind = 0,
                                              .linked = false,
                                              .title = "page_profi_top"};
// Only personal_frame is set, since this page's row stands in the personal table alone;
// page_profi_top sets frame for the same reason. linked is false on both, or register_page would
// hang "top" beneath itself. No title is given here, whereas page_profi_top names one because its
// id would give "page_top".
constinit const cfg_page_hooks page_personal_top{
    .body = personal_top_body, .personal_frame = CFG_FRAME_NONE, .help = false, .linked = false};
