// Feature flags and counts: the base values, the values by pool format
// version and sub-revision, and the rules for format 50 and OEM variant 4.
// Later steps overwrite earlier values of the same name.
#include "server/core/prop_list.h"
#include "server/pbxmodel/pbx_derive.h"

// Flags and counts are two separate dictionaries in the pool. A name written with pbx_flag is not
// found by pbx_cnt_get, so reader and writer must agree on which one holds it.
void pbx_flag(pbx_derive_ctx& c, const char* name, int value) { c.pool->features.set_int(name, value); }

void pbx_flags_on(pbx_derive_ctx& c, std::initializer_list<const char*> names) {
    for (const char* name : names)
        pbx_flag(c, name, 1);
}

void pbx_cnt(pbx_derive_ctx& c, const char* name, int value) { c.pool->counts.set_int(name, value); }

// Some counts are texts, such as the display names; they share the dictionary with the numbers, so
// a number written under the same name replaces the text.
void pbx_cnt_text(pbx_derive_ctx& c, const char* name, const char* text) { c.pool->counts.set(name, text); }

int pbx_flag_get(const pbx_derive_ctx& c, const char* name) { return static_cast<int>(c.pool->features.get_int(name)); }

int pbx_cnt_get(const pbx_derive_ctx& c, const char* name) { return static_cast<int>(c.pool->counts.get_int(name)); }

// Has to run before the version step, which assumes these values and only writes what differs. Run
// later, it would put back flags that newer formats turn off, such as "sec_ext_no".
void pbx_features_base(pbx_derive_ctx& c) {
    pbx_cnt(c, "lcr_prefix_l", 11);
    pbx_cnt(c, "#tmr", 10);
    pbx_cnt(c, "#tmr_grp", 10);
    pbx_cnt(c, "#events", 10);
    pbx_cnt(c, "#reg", 10);
    pbx_cnt(c, "#lcr_zones", 8);
    pbx_cnt(c, "#lcr_profiles_in_zone", 3);
    pbx_cnt(c, "#lcr_carrier", 8);
    pbx_cnt(c, "#lcr_prefixes_z0", 20);
    pbx_cnt(c, "#lcr_prefixes_z1", 80);
    pbx_cnt(c, "#lcr_prefixes_z2", 10);
    pbx_cnt(c, "#lcr_prefixes_z3", 10);
    pbx_cnt(c, "#lcr_prefixes_z4", 5);
    pbx_cnt(c, "#lcr_prefixes_z5", 5);
    pbx_cnt(c, "#lcr_prefixes_z6", 5);
    pbx_cnt(c, "#lcr_prefixes_z7", 5);
    pbx_cnt(c, "#lcr_fb", 5);
    pbx_cnt(c, "#div_isdn", 32);
    pbx_cnt(c, "#keybox", 8);
    pbx_cnt(c, "#ext_s0", 82);
    pbx_cnt(c, "#int_s0", 82);
    pbx_cnt(c, "#lines", 32);
    pbx_cnt(c, "#door_relay", 24);
    pbx_cnt_text(c, "dect_name", "DECT 52");
    pbx_cnt_text(c, "ais_name", "AIS");
    pbx_cnt(c, "is0_number", 1);
    pbx_cnt(c, "#prefix_barred", 10);
    pbx_cnt(c, "#prefix_free", 10);
    pbx_cnt(c, "barring_prefix_l", 6);
    pbx_cnt(c, "systel_p_offset_0x76", 8);

    pbx_cnt(c, "#no_pin_numbers", 2);
    pbx_cnt(c, "#pb", 300);
    pbx_cnt(c, "def_moh", 1);
    pbx_cnt(c, "#div", 48);
    pbx_cnt(c, "#wav", 10);
    pbx_cnt(c, "#vio_groups", 23);
    pbx_cnt(c, "#vio_items", 24);
    pbx_cnt(c, "#vio", 24);
    pbx_cnt(c, "switchbox_extn", 50);
    // Ports count from 0, so -1 cannot be taken for a real port.
    pbx_cnt(c, "tfe_voice_port", -1);
    pbx_cnt(c, "moh_port", -1);
    pbx_cnt(c, "def_curdigits", 3);
    pbx_cnt(c, "#groups", 20);
    pbx_cnt(c, "#vio_modes", 5);
    pbx_cnt(c, "first_lan_slot", 1);
    pbx_cnt(c, "#max_lan_modules", 4);
    pbx_cnt(c, "#ais_channels", 2);
    pbx_cnt(c, "#int_s0_extn", 40);
    pbx_cnt(c, "#tam", 24);
    pbx_cnt(c, "#tam_voicebox", 72);
    pbx_cnt(c, "#sip_accounts", 4);
    pbx_cnt(c, "#master_slots", 5);
    pbx_cnt(c, "#io_malfunction", 6);

    pbx_flags_on(c, {"funkzelle", "sec_ext_no", "costs_settings", "hw", "lcr"});
    // Written as 0 explicitly, so a value left from an earlier derivation of the same pool does
    // not survive.
    pbx_flag(c, "ptmp_only", 0);
    pbx_flags_on(c, {"dekade", "emerg_no", "moh", "other_stuff", "pbx_rs", "pbx_rs_update", "pbx_rs_service",
                     "pbx_fw_ver", "costs", "switchbox"});
    pbx_flag(c, "switchbox_fix", 0);
    pbx_flag(c, "barring_ext", 0);
    pbx_flags_on(c, {"restart", "conn_code", "sio_app", "can_unit_pulse", "cti", "timer", "costs_log", "costs_limit",
                     "diagnose", "is0_def_nr_editable", "rd_def_on", "backlight", "context", "busy_on_busy", "clir",
                     "colp", "door_div", "legacy_buttons", "num_updates"});
    pbx_flags_on(
        c, {"valid_timer_00", "valid_timer_01", "valid_timer_02", "valid_timer_03", "valid_timer_04", "valid_timer_05",
            "valid_timer_06", "valid_timer_08", "valid_timer_09", "valid_timer_0a", "valid_timer_0c"});
    pbx_flags_on(c, {"valid_vxp_01", "valid_vxp_02", "valid_vxp_03", "valid_vxp_04", "valid_vxp_08"});

    pbx_cnt(c, "extn_name_length", 11);
    pbx_cnt(c, "msn_length", 15);
    pbx_cnt(c, "#max_s0_cols", 6);
}

// The tests are cumulative: a pool of format 55 passes through every block up to 55, and the last
// write of a name counts. The blocks must therefore stay in ascending order. "#pb", for instance,
// goes from 300 to 800 at format 44 and to 1000 from 45 on.
void pbx_features_by_version(pbx_derive_ctx& c) {
    const int v = c.version;
    const int vs = c.vs;
    // Set before the tests, because the block for format 67 raises it.
    c.dect_stations = 2;

    if (v >= 40) {
        pbx_flags_on(c, {"x31", "call_rhythm", "lcr_fb", "partial_rr"});
        pbx_cnt(c, "#lcr_profiles_in_zone", 4);
    }
    if (v >= 41)
        pbx_flags_on(c, {"new_callerlist"});
    if (v >= 42)
        pbx_flags_on(c, {"groups", "switchbox_ext", "floatcost", "ptp_group", "pb_ext_right"});
    if (v >= 43) {
        pbx_flags_on(c, {"anlg_clip_redir", "sub_pbx", "lcr_xxl", "rem_dial", "park_code", "ptp_offset", "cost_del",
                         "keybox", "is0_def_nr"});
        // On only in test mode; the 0 is written out for the normal case.
        pbx_flag(c, "bill_remote", c.test_mode ? 1 : 0);
    }
    if (v >= 44) {
        pbx_flags_on(c, {"star_replace", "phone_type", "pbx_rs_ext", "pbx_infos"});
        pbx_flag(c, "dekade", 0);
        // Needs the information block from format 44 on. The count set here is 89 for formats 44
        // to 47, 100 for 48 to 54 and 125 from 55; older formats keep what the block already held.
        c.info->extension_count = 89;
        pbx_cnt(c, "#pb", 800);
    }
    if (v >= 45) {
        pbx_flags_on(c, {"wt_clock", "sms", "timings", "ext_grp", "group_options", "tmsrv", "cti_if", "direct_dial",
                         "wakeup", "mute_call", "door_options", "bus_active", "bus_type"});
        pbx_cnt(c, "#sms", 3);
        pbx_cnt(c, "#pb", 1000);
    }
    // The combined number tests version and sub-revision at once: 45 with sub-revision 0 gives
    // 45000 and fails, 45 with 1 gives 45001 and passes, and so does any later version.
    if (vs > 45000)
        pbx_flags_on(c, {"tfe_adapt", "module_lan", "moh_gepiepse"});
    // Here format 46 needs sub-revision 2 or higher, since 46001 itself fails.
    if (vs > 46001)
        pbx_flags_on(c, {"cf_fidelio"});
    if (v >= 48) {
        pbx_flags_on(c, {"fnp", "fnp_editable", "div_ext", "vxp", "barring_ext", "ava_sms", "valid_timer_0e",
                         "am_timer", "ddi_fb", "call_rhythm_m", "kt33_io", "dect52_p", "national_number", "ais_intvl"});
        // Turned on by the block for 43, so within this step it holds only for formats 43 to 47.
        pbx_flag(c, "ptp_offset", 0);
        pbx_flag(c, "valid_timer_0d", 0);
        pbx_flag(c, "diagnose", 0);
        pbx_cnt(c, "#vxp", 64);
        pbx_cnt(c, "#prefix_barred", 20);
        pbx_cnt(c, "#prefix_free", 40);
        pbx_cnt(c, "barring_prefix_l", 20);
        pbx_cnt(c, "baby_slot", 15);
        pbx_cnt(c, "#wav", 18);
        pbx_cnt(c, "switchbox_extn", 40);
        pbx_cnt(c, "extn_name_length", 12);
        pbx_cnt(c, "#mps", 48);
        pbx_cnt(c, "msn_length", 16);
        c.info->extension_count = 100;
    }
    if (vs > 48000)
        pbx_flags_on(c, {"door_status", "cfg_ts", "complex_tfe", "line_9"});
    if (v >= 49) {
        pbx_flags_on(c, {"callerlist_norvia", "ptp_group_ext", "pbx_ab_wait_for_clip", "call_rhythm_int", "vio",
                         "lcr_s0", "io_malfunc", "relay_ext", "national_number_s0", "ab_tfe", "voicebox_dtmf"});
        // The block for 48 has just turned this on, so it remains set for format 48 alone; newer
        // formats have "national_number_s0" instead.
        pbx_flag(c, "national_number", 0);
        pbx_cnt(c, "#voicebox_dtmf", 3);
        pbx_cnt(c, "#vio_ctl_opts", 2);
    }
    if (vs > 49000) {
        pbx_flags_on(c, {"vio_deact_switchoff", "dect_hs"});
        // Format 49 with sub-revision 0 keeps 2 options. Later sub-revisions, format 50 and 51
        // with sub-revision 0 have 3, and anything above that gets 5.
        pbx_cnt(c, "#vio_ctl_opts", 3);
    }
    if (v >= 51) {
        pbx_flags_on(c, {"valid_timer_0c", "unique_prim", "valid_vxp_10"});
        pbx_cnt(c, "#voicebox_dtmf", 4);
    }
    if (vs > 51000) {
        pbx_flags_on(c, {"vio_long_names"});
        pbx_cnt(c, "#vio_ctl_opts", 5);
    }
    if (v >= 53) {
        pbx_flags_on(c, {"act_fb"});
        pbx_cnt(c, "#keybox", 48);
    }
    if (v >= 55) {
        pbx_flag(c, "funkzelle", 0);
        pbx_flags_on(c, {"dect_hs_port", "dect_64"});
        // The extension map reads this flag: from format 55 on, second numbers of ports and I/O
        // items are no longer entered.
        pbx_flag(c, "sec_ext_no", 0);
        pbx_flags_on(c, {"lcr_charges", "limit_mode", "malfunc_ext", "vio_mod_outlet", "vio_ctl_func", "vio_down_time",
                         "dect_hs_assign", "call_waiting_ext", "dnd_ext", "dial_mode_ext", "def_buttons_7", "kt44",
                         "sensor_call_options", "emergency_line"});
        pbx_flag(c, "legacy_buttons", 0);
        pbx_flags_on(c, {"mufu", "bus_sync", "ptp_group_for_diff_ptps", "switch_settings", "tam_ext", "holiday",
                         "complex_line", "valid_timer_0f"});
        pbx_cnt(c, "#door_relay", 48);
        pbx_cnt(c, "#tmr", 20);
        pbx_cnt(c, "#tmr_grp", 20);
        pbx_cnt(c, "#vio_modes", 6);
        pbx_cnt(c, "#holiday", 64);
        pbx_cnt(c, "#eib_objects", 32);
        // The extension map reads one number per scene, so this count sets how many items of
        // module 75 it visits: 0 to 31.
        pbx_cnt(c, "#eib_scenes", 32);
        pbx_cnt(c, "#eib_scene_objects", 8);
        pbx_cnt(c, "#eib_locations", 16);
        c.info->extension_count = 125;
    }
    if (v >= 56)
        pbx_flags_on(c, {"kt24", "vio_ctl_status_dw", "ais_menu", "act_input_fb", "kt44_wc", "remote_log"});
    if (v >= 61) {
        pbx_flags_on(c, {"acl", "calllist_cb_access"});
        // The number of columns grows in steps, 6 in the base values, 8 from format 61 and 12 from
        // 67.
        pbx_cnt(c, "#max_s0_cols", 8);
        pbx_cnt(c, "#acl", 125);
        pbx_cnt(c, "#acl_line_entries", 10);
        pbx_cnt(c, "#int_s0_extn", 80);
        pbx_cnt(c, "#lines", 64);
    }
    if (vs > 61000) {
        pbx_flags_on(c, {"kt36"});
        pbx_cnt(c, "lcr_prefix_l", 15);
        pbx_cnt(c, "lcr_pause", 1);
    }
    if (v >= 65)
        pbx_flags_on(c, {"tam", "always_on", "alarm_time_in_secs"});
    if (v >= 67) {
        pbx_flags_on(
            c, {"status_name", "barring_regions", "systel_display_selection", "phone_rights", "large_clock", "eib_v2",
                "batch_dial", "clip_no_scr", "switchbox_cb", "short_alarm", "valid_timer_10", "valid_timer_11",
                "valid_timer_12", "valid_timer_13", "valid_timer_14", "edit_update_srv_num", "services_ext"});
        // Was turned on for format 43, so formats 43 to 66 have it.
        pbx_flag(c, "cost_del", 0);
        pbx_cnt(c, "#prefix_barred", 40);
        pbx_cnt(c, "#max_s0_cols", 12);
        pbx_cnt(c, "msn_length", 24);
        pbx_cnt(c, "#no_pin_numbers", 4);
        // The base value is 6; from format 67 it is 7, or 8 in test mode.
        pbx_cnt(c, "#io_malfunction", c.test_mode ? 8 : 7);
        c.dect_stations = 4;
    }
    if (vs > 67000)
        pbx_flags_on(c, {"remote_srv_extn", "update_nx720_cfg"});
    if (v >= 69)
        pbx_flags_on(c, {"kt18", "clip_whilst_connected", "systel_lng"});
    if (v >= 70)
        pbx_flags_on(c, {"dect_multicell", "sip_internal", "costs_kt18", "pb2"});
}

// Runs after the version step and adds what that step gives only to later formats: "kt24" and
// "kt44_wc" otherwise come with 56 and "kt36" above 61000. The test is for equality, so formats 51
// to 55 do not inherit these flags.
void pbx_features_version_50(pbx_derive_ctx& c) {
    if (c.version != 50)
        return;
    pbx_flags_on(c, {"kt24", "kt36", "kt44_wc"});
    // Only sub-revision 1 exactly; other sub-revisions of format 50 go without it.
    if (c.sub_revision == 1)
        pbx_flag(c, "remote_srv_extn", 1);
}

// Must follow the version step, which would otherwise turn "lcr_xxl" on again from format 43 and
// "vio" from 49.
void pbx_features_oem(pbx_derive_ctx& c) {
    if (c.oem != 4)
        return;
    pbx_flag(c, "lcr_xxl", 0);
    // Only the main flag is cleared; the "vio_" flags and "#vio" counts keep their values, so code
    // has to test "vio" before relying on them.
    pbx_flag(c, "vio", 0);
    // Replaces the text "AIS" from the base values.
    pbx_cnt_text(c, "ais_name", "Modulo Risponditore");
    if (c.version >= 48)
        pbx_flag(c, "msn_ac_prefix", 1);
}
