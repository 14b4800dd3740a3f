#include "server/cfgpages/pbx_profi_pages.h"

#include <sstream>
#include <string>

#include "server/cfgpages/cfg_binding.h"
#include "server/cfgpages/cfg_page_frame.h"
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
cfg_page_gate always() { return {}; }
cfg_page_gate feature(const char* names) { return {.features = names}; }
cfg_page_gate no_feature(const char* name) { return {.absent = name}; }
cfg_page_gate right_gate(const char* name, const char* features = nullptr, const char* count = nullptr) {
    return {.features = features, .right = name, .count = count};
}

// Builds a tree table: add() appends a page with the table's defaults and
// returns it for the differences.
struct tree_builder {
    std::vector<cfg_page_decl> pages;
    const char* tree;
    cfg_page_decl& add(const char* id, const char* group, cfg_page_gate gate) {
        cfg_page_decl d{};
        d.id = id;
        d.tree = tree;
        d.group = group;
        d.gate = gate;
        pages.push_back(d);
        return pages.back();
    }
};

// The upload pages live in the tree "top", outside the menu.
cfg_page_decl& upload_page(tree_builder& t, const char* id, const char* gate_feature, const char* title,
                           const char* info) {
    cfg_page_decl& d = t.add(id, "group_upload", gate_feature ? feature(gate_feature) : always());
    d.tree = "top";
    d.title = title;
    d.info = info;
    d.print_kind = 0;
    d.linked = false;
    return d;
}

void call_variant_hooks(cfg_page_decl& d) {
    d.before_apply = page_ava_apply_hook;
    d.after_apply = page_ava_apply_hook;
    d.prepare = page_ava_prepare;
}

std::vector<cfg_page_decl> build_profi_tree() {
    tree_builder t{{}, "profi"};
    cfg_page_decl& top = t.add("top", nullptr, always());
    top.title = "page_profi_top";
    top.print_kind = 0;
    top.linked = false;
    top.render = page_profi_top_render;
    cfg_page_decl& hardware = t.add("profi_hardware", "group_pbx", feature("hw"));
    hardware.render = page_profi_hardware_render;
    hardware.prepare = page_profi_hardware_prepare;
    hardware.after_apply = page_profi_hardware_apply_after;
    cfg_page_decl& vio = t.add("profi_virtual_io", "group_pbx", always());
    vio.available = page_profi_virtual_io_available;
    vio.before_apply = page_profi_virtual_io_apply_before;
    vio.render = page_profi_virtual_io_render;
    cfg_page_decl& stations = t.add("profi_dect_station", "group_pbx", always());
    stations.render = page_profi_dect_station_render;
    stations.available = page_profi_dect_station_available;
    stations.after_apply = page_profi_dect_station_apply_after;
    cfg_page_decl& eib_settings = t.add("eib_settings", "group_eib", always());
    eib_settings.render = page_eib_settings_render;
    cfg_page_decl& eib_objects = t.add("eib_objects", "group_eib", always());
    eib_objects.before_apply = page_hook_build_door_io;
    eib_objects.render = page_eib_objects_render;
    cfg_page_decl& eib_scenes = t.add("eib_scenes", "group_eib", always());
    eib_scenes.before_apply = page_hook_rebuild_ext_map;
    eib_scenes.render = page_eib_scenes_render;
    cfg_page_decl& eib_actors = t.add("eib_actors", "group_eib", feature("eib_v2"));
    eib_actors.render = page_eib_actors_render;
    for (cfg_page_decl* d : {&eib_settings, &eib_objects, &eib_scenes, &eib_actors})
        d->available = page_eib_available;
    cfg_page_decl& wan = t.add("network_wan", "group_network_router", always());
    wan.render = page_network_wan_render;
    wan.available = page_network_wan_available;
    cfg_page_decl& lan = t.add("network_lan", "group_network", always());
    lan.render = page_network_lan_render;
    lan.available = page_network_lan_available;
    cfg_page_decl& sip = t.add("network_sip", "group_network", always());
    sip.render = page_network_sip_render;
    sip.available = page_network_sip_available;
    sip.before_apply = page_network_sip_apply_before;
    cfg_page_decl& iop = t.add("network_iop", "group_network", always());
    iop.title = "page_profi_network_iop";
    iop.info = "info_profi_network_iop";
    iop.before_apply = page_hook_rebuild_ext_map;
    iop.render = page_network_iop_render;
    iop.available = page_network_iop_available;
    cfg_page_decl& lines = t.add("profi_lines", "group_external", always());
    lines.title = "page_profi_external_numbers";
    lines.info = "info_profi_external_numbers";
    lines.render = page_profi_lines_render;
    lines.prepare = page_profi_lines_prepare;
    lines.before_apply = page_profi_lines_apply_before;
    t.add("profi_acl", "group_external", feature("acl")).render = page_profi_acl_render;
    cfg_page_decl& plan = t.add("profi_number_plan", "group_internal", feature("fnp fnp_editable"));
    plan.title = "page_profi_number_plan";
    plan.variant_feature = "simple_pbx";
    plan.variant_title = "page_profi_user_name";
    plan.render = page_profi_number_plan_render;
    plan.before_apply = page_profi_number_plan_apply_before;
    struct phone_port_page {
        const char* id;
        nv::page_build_fn render;
        nv::page_available_fn available;
    };
    for (const phone_port_page& p :
         {phone_port_page{"profi_phone_ports_analog", page_profi_phone_ports_analog_render,
                          page_profi_phone_ports_analog_available},
          phone_port_page{"profi_phone_ports_systel", page_profi_phone_ports_systel_render,
                          page_profi_phone_ports_systel_available},
          phone_port_page{"profi_phone_ports_dect", page_profi_phone_ports_dect_render,
                          page_profi_phone_ports_dect_available}}) {
        cfg_page_decl& d = t.add(p.id, "group_internal", always());
        d.info = "info_profi_phone_ports";
        d.render = p.render;
        d.available = p.available;
        d.prepare = page_profi_phone_ports_prepare;
        d.before_apply = page_profi_phone_ports_apply_before;
    }
    cfg_page_decl& isdn = t.add("profi_isdn_devices", "group_internal", always());
    isdn.render = page_profi_isdn_devices_render;
    isdn.available = page_profi_isdn_devices_available;
    isdn.prepare = page_profi_isdn_devices_prepare;
    isdn.before_apply = page_profi_isdn_devices_apply_before;
    cfg_page_decl& door = t.add("profi_door_relay", "group_internal", always());
    door.prepare = page_hook_build_door_io;
    door.before_apply = page_profi_door_relay_apply_before;
    door.available = page_profi_door_relay_available;
    door.render = page_profi_door_relay_render;
    cfg_page_decl& groups = t.add("profi_groups", "group_internal", always());
    groups.render = page_profi_groups_render;
    groups.available = page_profi_groups_available;
    groups.before_apply = page_profi_groups_apply_before;
    cfg_page_decl& ais = t.add("profi_ais", "group_internal", feature("ais_menu"));
    ais.before_apply = page_hook_rebuild_ext_map;
    ais.render = page_profi_ais_render;
    ais.available = page_profi_ais_available;
    cfg_page_decl& names = t.add("profi_user_name", "group_internal", no_feature("fnp"));
    names.render = page_profi_number_plan_render;
    names.before_apply = page_profi_number_plan_apply_before;
    cfg_page_decl& ava = t.add("profi_ava_1", "group_incoming", feature("combine_ava"));
    ava.title = "page_profi_ava_combined";
    ava.info = "info_profi_ava_1";
    call_variant_hooks(ava);
    ava.render = page_profi_ava_combined_render;
    using variant_page = std::pair<const char*, nv::page_build_fn>;
    for (const auto& [id, render] : {variant_page{"profi_ava_1", page_profi_ava_1_render},
                                     variant_page{"profi_ava_2", page_profi_ava_2_render},
                                     variant_page{"profi_ava_3", page_profi_ava_3_render}}) {
        cfg_page_decl& d = t.add(id, "group_incoming", no_feature("combine_ava"));
        call_variant_hooks(d);
        d.render = render;
    }
    cfg_page_decl& sms = t.add("profi_ava_sms", "group_incoming", feature("ava_sms"));
    call_variant_hooks(sms);
    sms.render = page_profi_ava_sms_render;
    cfg_page_decl& line_settings = t.add("profi_line_settings", "group_incoming", always());
    call_variant_hooks(line_settings);
    line_settings.render = page_profi_line_settings_render;
    cfg_page_decl& div_ext = t.add("profi_div_ext", "group_incoming", feature("div_ext"));
    div_ext.render = page_profi_div_ext_render;
    div_ext.before_apply = page_div_apply_before;
    t.add("profi_vxp", "group_incoming", feature("vxp")).render = page_profi_vxp_render;
    t.add("profi_access_class", "group_outgoing", always()).render = page_profi_access_class_render;
    cfg_page_decl& prefixes = t.add("profi_prefixes", "group_outgoing", always());
    prefixes.variant_feature = "barring_ext";
    prefixes.variant_title = "page_profi_prefixes_ext";
    prefixes.variant_info = "info_profi_prefixes_ext";
    prefixes.render = page_profi_prefixes_render;
    t.add("profi_dial", "group_outgoing", always()).render = page_profi_dial_render;
    cfg_page_decl& cns = t.add("profi_clip_no_screening_numbers", "group_outgoing", feature("clip_no_scr"));
    cns.render = page_profi_clip_no_screening_numbers_render;
    cns.available = page_profi_clip_no_screening_numbers_available;
    cfg_page_decl& keys = t.add("profi_systel_keys", "group_phones", always());
    keys.print_kind = 2;
    keys.render = page_systel_keys_render;
    keys.available = page_systel_keys_available;
    keys.print_options = page_keys_print_options;
    keys.print_pdf = page_keys_print_pdf;
    cfg_page_decl& systel = t.add("profi_systel_func", "group_phones", always());
    systel.render = page_profi_systel_func_render;
    systel.available = page_systel_keys_available;
    cfg_page_decl& tam = t.add("profi_tam", "group_phones", feature("tam"));
    tam.render = page_profi_tam_render;
    tam.available = page_profi_tam_available;
    t.add("profi_phone_func", "group_phones", always()).render = page_profi_phone_func_render;
    t.add("profi_wakeup", "group_phones", feature("wakeup")).render = page_profi_wakeup_render;
    cfg_page_decl& div_user = t.add("profi_div_user", "group_diversions", no_feature("div_ext"));
    div_user.render = page_profi_div_user_render;
    div_user.before_apply = page_div_apply_before;
    t.add("profi_div_isdn", "group_diversions", no_feature("div_ext")).render = page_profi_div_isdn_render;
    t.add("profi_connection_list", "group_connections", feature("costs_settings")).render =
        page_profi_connection_list_render;
    cfg_page_decl& limit = t.add("profi_costs_limit", "group_connections", feature("costs_limit"));
    limit.variant_feature = "time_limit";
    limit.variant_title = "page_profi_time_limit";
    limit.variant_info = "info_profi_time_limit";
    limit.render = page_profi_costs_limit_render;
    limit.before_apply = page_profi_costs_limit_apply_before;
    t.add("profi_codes", "group_safety", always()).render = page_profi_codes_render;
    t.add("profi_hotline", "group_safety", always()).render = page_profi_hotline_render;
    cfg_page_decl& batch_dial = t.add("profi_batch_dial", "group_safety", feature("batch_dial"));
    batch_dial.before_apply = page_hook_rebuild_ext_map;
    batch_dial.render = page_profi_batch_dial_render;
    t.add("profi_holiday", "group_special", feature("holiday")).render = page_profi_holiday_render;
    cfg_page_decl& holiday_file =
        upload_page(t, "profi_impexp_holiday", "holiday", "page_profi_impexp_holiday", "info_profi_upload_holiday");
    holiday_file.render = page_profi_impexp_holiday_render;
    holiday_file.download = page_profi_impexp_holiday_download;
    cfg_page_decl& timers = t.add("profi_timer", "group_special", feature("timer"));
    timers.render = page_profi_timer_render;
    timers.before_apply = page_profi_timer_apply_before;
    cfg_page_decl& lcr = t.add("profi_lcr", "group_special", feature("lcr"));
    lcr.render = page_profi_lcr_render;
    lcr.before_apply = page_profi_lcr_apply_before;
    cfg_page_decl& events = t.add("profi_event", "group_special", always());
    events.render = page_profi_event_render;
    events.available = page_profi_event_available;
    cfg_page_decl& switchbox = t.add("profi_switchbox", "group_special", feature("switchbox"));
    switchbox.before_apply = page_hook_rebuild_ext_map;
    switchbox.render = page_profi_switchbox_render;
    cfg_page_decl& x31 = t.add("profi_x31", "group_special", feature("x31"));
    x31.render = page_profi_x31_render;
    x31.available = page_profi_x31_available;
    t.add("profi_world_clock", "group_special", feature("wt_clock")).render = page_profi_world_clock_render;
    cfg_page_decl& other = t.add("profi_other", "group_special", feature("other_stuff"));
    other.before_apply = page_hook_rebuild_ext_map;
    other.render = page_profi_other_render;
    cfg_page_decl& remote = t.add("profi_remote_service", "group_maintenance", always());
    remote.before_apply = page_hook_rebuild_ext_map;
    remote.render = page_profi_remote_service_render;
    t.add("profi_service_systel", "group_maintenance", feature("services_ext")).render =
        page_profi_service_systel_render;
    struct service_page {
        const char* id;
        nv::page_build_fn render;
    };
    for (const service_page& p : {service_page{"profi_service_dect", page_profi_service_dect_render},
                                  service_page{"profi_service_lan_module", page_profi_service_lan_module_render},
                                  service_page{"profi_service_s0s", page_profi_service_s0s_render}}) {
        cfg_page_decl& d = t.add(p.id, "group_maintenance", feature("services_ext"));
        d.print_kind = 0;
        d.render = p.render;
        if (std::string(p.id) == "profi_service_lan_module")
            d.available = page_network_lan_available;
    }
    cfg_page_gate test_on;
    test_on.test_mode = 1;
    cfg_page_decl& pb2 = t.add("profi_phonebook2", "group_phonebook", test_on);
    pb2.title = "page_profi_phonebook";
    pb2.info = "info_profi_phonebook";
    pb2.render = page_profi_phonebook2_render;
    cfg_page_gate test_off;
    test_off.test_mode = 0;
    t.add("profi_phonebook", "group_phonebook", test_off).render = page_profi_phonebook_render;
    cfg_page_decl& lcr_file =
        upload_page(t, "profi_impexp_lcr", nullptr, "page_profi_upload_lcr", "info_profi_upload_lcr");
    lcr_file.render = page_profi_impexp_lcr_render;
    lcr_file.download = page_profi_impexp_lcr_download;
    cfg_page_decl& pb_file = upload_page(t, "profi_impexp_pb", nullptr, "page_profi_upload_pb", nullptr);
    pb_file.render = page_profi_impexp_pb_render;
    pb_file.download = page_profi_impexp_pb_download;
    cfg_page_gate diagnosis = feature("diagnose");
    diagnosis.extended = true;
    t.add("profi_diagnosis", "group_diagnosis", diagnosis).render = page_profi_diagnosis_render;
    return t.pages;
}

std::vector<cfg_page_decl> build_personal_tree() {
    tree_builder t{{}, "personal"};
    cfg_page_decl& top = t.add("top", nullptr, always());
    top.linked = false;
    top.render = page_personal_top_render;
    cfg_page_decl& own_div = t.add("personal_diversions", nullptr, right_gate("pd"));
    own_div.render = page_personal_diversions_render;
    own_div.before_apply = page_div_apply_before;
    t.add("personal_vxp", nullptr, right_gate("vxp")).render = page_personal_vxp_render;
    cfg_page_decl& own_keys = t.add("personal_systel_keys", nullptr, right_gate("pk", nullptr, "has_systel"));
    own_keys.print_kind = 2;
    own_keys.render = page_personal_systel_keys_render;
    own_keys.print_options = page_keys_print_options;
    own_keys.print_pdf = page_keys_print_pdf;
    t.add("personal_phone_options", nullptr, right_gate("ps")).render = page_personal_phone_options_render;
    cfg_page_decl& own_timers = t.add("personal_timer", nullptr, right_gate("tmr"));
    own_timers.render = page_personal_timer_render;
    own_timers.before_apply = page_profi_timer_apply_before;
    t.add("personal_phonebook", nullptr, right_gate("pb")).render = page_personal_phonebook_render;
    cfg_page_decl& lcr = t.add("profi_lcr", nullptr, right_gate("lcr", "lcr"));
    lcr.title = "page_profi_lcr";
    lcr.info = "info_profi_lcr";
    lcr.render = page_personal_lcr_render;
    lcr.before_apply = page_profi_lcr_apply_before;
    cfg_page_decl& lcr_file =
        upload_page(t, "profi_impexp_lcr", nullptr, "page_profi_upload_lcr", "info_profi_upload_lcr");
    lcr_file.gate = right_gate("lcr", "lcr");
    lcr_file.render = page_profi_impexp_lcr_render;
    lcr_file.download = page_profi_impexp_lcr_download;
    return t.pages;
}

bool all_features(const cfg_pool* pool, const char* names) {
    std::istringstream in(names);
    std::string name;
    while (in >> name)
        if (!pbx_feature(pool, name.c_str()))
            return false;
    return true;
}

bool gate_open(const cfg_page_gate& g, const cfg_pool* pool, const user_object* user) {
    if (g.features && !all_features(pool, g.features))
        return false;
    if (g.absent && pbx_feature(pool, g.absent))
        return false;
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

std::string key_or(const char* key, const char* prefix, const char* id) {
    return key ? std::string(key) : std::string(prefix) + id;
}

void register_page(navigator* nav, const cfg_page_decl& d, const cfg_pool* pool) {
    const std::string title = cfg_page_title_key(d, pool);
    const std::string info = cfg_page_info_key(d, pool);
    const char* group = d.group ? pbx_text(d.group) : nullptr;
    auto page = navigator_page_new(d.id, pbx_text(title.c_str()), d.tree, group, d.render, d.print_kind);
    if (!page)
        return;
    page->enter = d.prepare;
    page->before_post = d.before_apply;
    page->after_post = d.after_apply;
    page->print_view = d.print_options;
    page->print_pdf = d.print_pdf;
    page->download = d.download;
    page->available = d.available;
    if (std::string(d.id) == "profi_impexp_pb") {
        navigator_page_set_text(page.get(), "info1", pbx_text("info_profi_upload_pb_1"));
        navigator_page_set_text(page.get(), "info2", pbx_text("info_profi_upload_pb_2"));
    } else {
        navigator_page_set_text(page.get(), "info", pbx_text(info.c_str()));
    }
    navigator_add_page(nav, std::move(page));
    if (d.linked)
        navigator_add_subpage(nav, "top", d.id);
}

user_object* session_user(const navigator* nav) {
    if (!nav || !nav->session || !server().users)
        return nullptr;
    return user_list_login_params(*server().users, nav->session->variables);
}

}  // namespace

void page_ava_apply_hook(navigator_page* page) {
    if (cfg_pool* pool = cfg_page_pool(page)) {
        pbx_info_store_lines(pool);
        pbx_info_store_door_relays(pool);
        pbx_info_build_extension_map(pool);
    }
}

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

std::string cfg_page_title_key(const cfg_page_decl& d, const cfg_pool* pool) {
    const bool variant = d.variant_feature && d.variant_title && pbx_feature(pool, d.variant_feature);
    return variant ? d.variant_title : key_or(d.title, "page_", d.id);
}

std::string cfg_page_info_key(const cfg_page_decl& d, const cfg_pool* pool) {
    const bool variant = d.variant_feature && d.variant_info && pbx_feature(pool, d.variant_feature);
    return variant ? d.variant_info : key_or(d.info, "info_", d.id);
}

const std::vector<cfg_page_decl>& cfg_profi_tree() {
    static const std::vector<cfg_page_decl> tree = build_profi_tree();
    return tree;
}

const std::vector<cfg_page_decl>& cfg_personal_tree() {
    static const std::vector<cfg_page_decl> tree = build_personal_tree();
    return tree;
}

std::vector<const cfg_page_decl*> cfg_page_tree_gated(const cfg_pool* pool, const user_object* user) {
    std::vector<const cfg_page_decl*> out;
    if (!user)
        return out;
    const bool admin = user->name == "admin" || user_is_admin(*user);
    for (const cfg_page_decl& d : admin ? cfg_profi_tree() : cfg_personal_tree())
        if (gate_open(d.gate, pool, user))
            out.push_back(&d);
    return out;
}

void cfg_page_tree_register_for(navigator* nav, cfg_pool* pool, const user_object* user) {
    if (!nav || !user)
        return;
    for (const cfg_page_decl* d : cfg_page_tree_gated(pool, user))
        if (d->render)
            register_page(nav, *d, pool);
    if (pool && pool->loaded)
        cfg_page_titles_update(nav, pool);
}

void cfg_page_tree_register(navigator* nav, cfg_pool* pool) { cfg_page_tree_register_for(nav, pool, session_user(nav)); }

// ---------------------------------------------------------------------------
// Titles by hardware

namespace {

void set_title(navigator* nav, const char* id, const std::string& title) {
    if (navigator_page* p = navigator_find_page(nav, id))
        navigator_page_set_title(p, title);
}

}  // namespace

void cfg_page_titles_update(navigator* nav, cfg_pool* pool) {
    if (!nav || !pool)
        return;
    auto text = [](const char* key) { return std::string(pbx_text(key)); };
    std::string analog = text("text_dev") + " " + text("text_analogue_dev");
    if (pbx_info_phone_kinds_present(pool) & 0x02)
        analog += " / " + text("text_system_phones_analog_dev");
    set_title(nav, "profi_phone_ports_analog", analog);
    set_title(nav, "profi_phone_ports_systel", text("text_dev") + " " + text("text_system_phones_dev"));
    set_title(nav, "profi_phone_ports_dect", text("text_dev") + " " + text("text_dect_dev"));
    std::string isdn;
    if (pbx_count(pool, "#s0_int") > pbx_count(pool, "#usb"))
        isdn = text("text_isdn_dev");
    if (pbx_feature(pool, "usb"))
        isdn += (isdn.empty() ? "" : ", ") + text("text_usb_dev");
    set_title(nav, "profi_isdn_devices", isdn);
    if (pbx_feature(pool, "ais_menu")) {
        set_title(nav, "profi_ais", pbx_count_text(pool, "ais_name"));
    } else {
        std::string groups = text("page_profi_groups");
        if (pbx_feature(pool, "ext_grp") && pbx_count(pool, "am_active"))
            groups += std::string(" / ") + pbx_count_text(pool, "ais_name");
        set_title(nav, "profi_groups", groups);
    }
    const bool alarm = pbx_feature(pool, "alarm"), relay = pbx_feature(pool, "relay"), door = pbx_feature(pool, "door");
    set_title(nav, "profi_door_relay",
              text(alarm && relay ? "page_profi_door_relay_alarm" : door && !relay ? "page_profi_door"
                                                                                   : "page_profi_door_relay"));
    set_title(nav, "profi_connection_list", text("page_profi_connection_list") + ", " + text("text_cti"));
    if (pbx_feature(pool, "limit_mode")) {
        set_title(nav, "profi_costs_limit",
                  text(charge_limit_mode(pool) ? "page_profi_costs_limit" : "page_profi_time_limit"));
    }
    std::string wan = text("page_network_wan");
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
void open_hidden_options(navigator* nav, void*) { navigator_set_var(nav, "hidden_options", "0000"); }

void add_row(visual_grid* grid, visual_object* w) {
    grid_row* r = visual_grid_add_row(grid);
    visual_grid_add_cell(grid, r, -1, -1, 1, 1, 0, w, nullptr);
}

visual_button* pool_button(web_form* form, const char* info, const char* image, const char* name, const char* page) {
    return visual_button_new(form, {.class_style = "toolbtn@width:100%;text-align:left", .kind = 1,
                                    .text = pbx_text(info), .image = image, .name = name, .target = page});
}

}  // namespace

int page_profi_top_render(navigator_page* page, web_form* form) {
    navigator* nav = page->nav;
    const cfg_pool* pool = cfg_page_pool(page);
    if (pool && pool->loaded) {
        visual_container* content = cfg_page_frame(page, form, 1);
        visual_grid* panes = visual_grid_new(form, "panes", -100, nullptr);
        safe_string name(128, 128);
        pbx_text_name_version(pool, name);
        add_row(panes, visual_label_new(form, "pbxname", name.c_str(), false));
        add_row(panes, visual_smarttext_new(form, "textl", pbx_text("info_profi_top"), nullptr, nullptr));
        add_row(panes, visual_line_breaks_new(form, 2));
        const char* target = pbx_feature(pool, "hw") ? "profi_hardware" : "profi_lines";
        add_row(panes, visual_button_new(form, {.class_style = "toolbtn@color:blue;font-size:12pt;padding:10px",
                                                .kind = 1, .text = pbx_text("text_navigator"),
                                                .image = "/images/help_off.gif", .name = "navigator", .target = target,
                                                .click = show_help}));
        if (!navigator_var(nav, "hidden_options").empty()) {
            add_row(panes, visual_lineedit_new(form, "inputelement",
                                               cfg_bind_var(nullptr, nav, "eel", "hidden_options", CFG_VAR_TEXT), 4,
                                               4, visual_charset_name()));
            form_add_widget(form, visual_focus_script_new(form, "eel"));
        } else {
            visual_button* b = visual_button_new(form, {.class_style = "navbutton", .text = "",
                                                        .name = "hidden_options", .click = open_hidden_options});
            visual_button_set_accesskey(b, 'y');
            add_row(panes, b);
        }
        visual_container_add(content, panes);
    } else {
        visual_grid* panes = visual_grid_new(form, "panes", -100, nullptr);
        add_row(panes, visual_label_new(form, "text", pbx_text("info_profi_top_nopool"), false));
        add_row(panes, pool_button(form, "info_profi_top_pool_pbx_recv", "/images/big_pbx_recv_off.gif",
                                   "main_pool_pbx_recv", "page_pool_pbx_recv"));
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
    job_script_pbx_read(*nav->session, 1, 0xFFFF, 0);
    // After the read the user comes back to the first page the rights give.
    nav->session->variables.set("return", "/nvcfg");
    nav->session->variables.set("return_page", "@");
    nav->session->variables.set("return_rebuild", "1");
}

int page_personal_top_render(navigator_page* page, web_form* form) {
    const cfg_pool* pool = cfg_page_pool(page);
    visual_grid* panes = visual_grid_new(form, "panes", -100, nullptr);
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
        const std::string target = "/job?NVSID=" + (page->nav->session ? page->nav->session->id : std::string());
        add_row(panes, visual_button_new(form, {.class_style = "navbutton", .image = "/images/mode_personal_off.gif",
                                                .hover_image = "/images/mode_personal_on.gif", .name = "personal",
                                                .target = target.c_str(), .click = page_personal_read_click}));
        add_row(panes, visual_label_new(form, "text", pbx_text("info_personal_top_nopool"), false));
    }
    form_add_widget(form, panes);
    form_add_widget(form, visual_hidden_submit_new(form));
    return 1;
}
