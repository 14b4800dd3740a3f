// Factory defaults of the PBX configuration, step by step in a fixed order.
#include "server/pbxmodel/pbx_defaults.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "server/core/settings.h"
#include "server/core/text_log.h"
#include "server/pbxlink/cfgp_access.h"
#include "server/pbxmodel/pbx_info.h"
#include "server/pbxmodel/pbx_page_services.h"
#include "server/pbxmodel/pbx_phone_ports.h"
#include "server/pbxmodel/pbx_texts.h"

namespace {

// The element writer of one run: normal or blank values, only missing or
// overwriting.
struct writer {
    cfg_pool* p;
    int om;
    int blank;
    // In a blank run the empty argument replaces the normal one, and it is 0 unless the caller
    // passes it. So b(5, 0, line, 255) writes 255 normally and 0 blank, while an element that must
    // stay 255 in both runs has to pass 255 twice. The cast keeps only the low eight bits.
    void b(int m, int e, int i, int normal, int empty = 0) const {
        cfgp_set_byte(p, m, e, i, static_cast<uint8_t>(blank ? empty : normal), om);
    }
    void w(int m, int e, int i, int normal, int empty = 0) const {
        cfgp_set_word(p, m, e, i, static_cast<uint16_t>(blank ? empty : normal), om);
    }
    void d(int m, int e, int i, uint32_t normal, uint32_t empty = 0) const {
        cfgp_set_dword(p, m, e, i, blank ? empty : normal, om);
    }
    // The text goes out as a C string, so it ends at its first zero byte. Elements that need a
    // leading marker byte or an explicit terminator are built as bytes and go through raw()
    // instead.
    void t(int m, int e, int i, const std::string& normal, const char* empty = "") const {
        cfgp_set_string(p, m, e, i, blank ? empty : normal.c_str(), om);
    }
    // Normal and blank data have the same length n here; only the byte repeated in them differs.
    void fill(int m, int e, int i, int n, int normal, int empty) const {
        const std::vector<uint8_t> v(static_cast<size_t>(n), static_cast<uint8_t>(blank ? empty : normal));
        cfgp_set_bytes(p, m, e, i, v.data(), v.size(), om);
    }
    // The two vectors may differ in length, so a blank run can store a shorter element than a
    // normal one, as the LAN elements do.
    void raw(int m, int e, int i, const std::vector<uint8_t>& normal, const std::vector<uint8_t>& empty) const {
        const auto& v = blank ? empty : normal;
        cfgp_set_bytes(p, m, e, i, v.data(), v.size(), om);
    }
    bool f(const char* name) const { return pbx_feature(p, name) != 0; }
    int c(const char* name) const { return pbx_count(p, name); }
};

// Joins a translated text and a number with one space. Callers pass index + 1, so entry 0 is shown
// as number 1. A text too long for the buffer is cut at 159 characters.
std::string numbered(const char* key, int n) {
    char text[160];
    std::snprintf(text, sizeof text, "%s %i", pbx_text(key), n);
    return text;
}

using key_row_fn = std::function<pbx_key_row(const cfg_pool*, int, int, int)>;

// Builds one key element as the row's code byte followed directly by the row's default bytes, so
// the stored length depends on the key type. The row is looked up with the pool only when
// with_port is set; otherwise the lookup gets a null pool and has to work from type, module and
// index alone.
void write_key(const key_row_fn& key_row, cfg_pool* pool, int module, int key, int index, int type, bool with_port,
               int only_missing) {
    const pbx_key_row row = key_row(with_port ? pool : nullptr, type, module, index);
    std::vector<uint8_t> data{row.code};
    data.insert(data.end(), row.defaults.begin(), row.defaults.end());
    cfgp_set_bytes(pool, module, key, index, data.data(), data.size(), only_missing);
}

// Writes the module 41 elements of one port, with p as the element index. Elements tied to a
// feature are created only when the pool has that feature, so a pool without it gets no such
// element from here.
void system_phone_settings(const writer& x, int p) {
    x.b(41, 1, p, 0);
    x.b(41, 24, p, 0);
    for (int e : {3, 4, 15, 10})
        x.b(41, e, p, 1);
    for (int e : {5, 6, 7, 8, 9, 20, 21, 22})
        x.b(41, e, p, 3);
    x.fill(41, 16, p, 16, 255, 255);
    // The length follows the model's column count but stops at 12: a count of 8 gives 8 bytes, a
    // count of 20 gives 12.
    x.fill(41, 17, p, std::min(x.c("#max_s0_cols"), 12), 255, 255);
    if (x.f("wt_clock"))
        x.b(41, 23, p, 0);
    if (x.f("status_name"))
        x.b(41, 26, p, 0);
    if (x.f("services_ext"))
        x.t(41, 28, p, "");
    if (x.f("systel_display_selection"))
        x.w(41, 29, p, 0);
    if (x.f("large_clock"))
        x.b(41, 30, p, 0);
}

}  // namespace

// Empties one entry: no text, and ten bytes of 255. It takes no blank switch, so a blank run
// leaves the same 255 bytes as a normal one.
void pbx_clear_acl(cfg_pool* pool, int index, int only_missing) {
    cfgp_set_string(pool, 14, 0, index, "", only_missing);
    const std::vector<uint8_t> lines(10, 255);
    cfgp_set_bytes(pool, 14, 1, index, lines.data(), lines.size(), only_missing);
}

// Sets up the profile records, zone names, carriers and prefix lists. It can be called alone or as
// a step of pbx_set_defaults, and it takes its table sizes from the pool's own counts.
void pbx_default_lcr(cfg_pool* pool, int only_missing, int blank) {
    const writer x{pool, only_missing, blank};
    // Profiles of all zones lie in one flat index range: 4 profiles in 8 zones give the records 0
    // to 31.
    for (int j = 0, n = x.c("#lcr_profiles_in_zone") * x.c("#lcr_zones"); j < n; ++j) {
        cfg_data* e = cfgp_ensure_record_24(pool, 63, 0, j);
        // An existing record is reset only in a normal overwriting run; in the other modes
        // ensuring that it exists is all that happens. The null check covers a record that could
        // not be provided.
        if (e && !only_missing && !blank) {
            // The fill is limited by the stored length, so a record shorter than 24 bytes is not
            // written past its end.
            std::fill(e->data(), e->data() + std::min<int>(e->length, 24), 255);
            // The bytes were changed directly and not through a cfgp_set call, so the flags are
            // kept up by hand here: the record is marked changed and the outside mark is removed.
            e->flags = static_cast<uint8_t>((e->flags | CFG_CHANGED) & ~CFG_OUTSIDE);
        }
    }
    for (int i = 0; i < x.c("#lcr_zones"); ++i)
        x.t(61, 0, i, numbered("cfg_lcr_zone", i + 1));
    for (int i = 0; i < x.c("#lcr_carrier"); ++i) {
        x.t(60, 0, i, numbered("cfg_lcr_carrier", i + 1));
        x.t(60, 1, i, "");
        if (x.f("lcr_s0"))
            x.b(60, 3, i, 255);
    }
    for (int k = 0; k < 8; ++k) {
        char name[32];
        // Each of the eight prefix lists has its own count name, from "#lcr_prefixes_z0" to
        // "#lcr_prefixes_z7", and the same k selects the element in module 62.
        std::snprintf(name, sizeof name, "#lcr_prefixes_z%i", k);
        for (int i = 0; i < x.c(name); ++i)
            x.t(62, k, i, "");
    }
}

// No blank switch is needed, because each normal value written here is already zero or an empty
// text.
void pbx_default_vio(cfg_pool* pool, int only_missing) {
    const writer x{pool, only_missing, 0};
    for (int i = 0; i < x.c("#vio"); ++i) {
        for (int e : {8, 1, 2, 4, 5})
            x.b(69, e, i, 0);
        x.t(69, 0, i, "");
        x.fill(69, 3, i, 4, 0, 0);
        x.w(69, 6, i, 0);
    }
}

// Writes the module 5 elements of a single line, so that one line can be reset without touching
// the others. In a blank run the 255, 3 and 1 values become 0 too, since none of these calls
// passes its own empty value.
void pbx_default_line(cfg_pool* pool, int line, int only_missing, int blank) {
    const writer x{pool, only_missing, blank};
    x.b(5, 0, line, 255);
    x.b(5, 1, line, 255);
    x.t(5, 2, line, "");
    x.t(5, 3, line, "");
    for (int e : {4, 5, 6})
        x.b(5, e, line, 0);
    x.b(5, 26, line, 3);
    x.b(5, 27, line, 1);
    if (x.f("ava_sms"))
        x.b(5, 29, line, 0);
    for (int e = 11; e <= 25; ++e)
        x.b(5, e, line, 0);
}

// Fills the keys of one port in module 40. The key rows come from a page service; if that service
// is not there, the function returns without writing a key. There is no blank switch, so a blank
// run of pbx_set_defaults still gives these ports their normal key rows.
void pbx_default_port_keys(cfg_pool* pool, int port, int only_missing) {
    const auto* key_row = pbx_page_service(&pbx_page_services::key_row, "pbx_default_port_keys", "key_row");
    if (!key_row)
        return;
    // Phone type 12 gets ten keys, all of type 31 and looked up without the pool. The keys from 10
    // up are not written for it.
    if (pbx_info_phone_type(pool, port) == 12) {
        for (int k = 0; k < 10; ++k)
            write_key(*key_row, pool, 40, k, port, 31, false, only_missing);
        return;
    }
    static const int plain[10] = {3, 2, 6, 10, 25, 1, 27, 13, 17, 5};
    static const int seven[10] = {1, 54, 13, 71, 85, 70, 31, 17, 31, 5};
    // The feature picks the table for the first ten keys; the keys 10 to 19 are type 31 either
    // way. Key 3, for example, becomes type 71 with the feature and type 10 without it.
    const int* first = pbx_feature(pool, "def_buttons_7") ? seven : plain;
    for (int k = 0; k < 20; ++k)
        write_key(*key_row, pool, 40, k, port, k < 10 ? first[k] : 31, true, only_missing);
}

// Gives all 30 keys of one keybox type 31 in module 48. As with the port keys, nothing is written
// when the key row service is missing.
void pbx_default_keybox_keys(cfg_pool* pool, int keybox, int only_missing) {
    const auto* key_row = pbx_page_service(&pbx_page_services::key_row, "pbx_default_keybox_keys", "key_row");
    if (!key_row)
        return;
    for (int k = 0; k < 30; ++k)
        write_key(*key_row, pool, 48, k, keybox, 31, false, only_missing);
}

// Runs the numbered steps in order on one pool. Some elements are written by more than one step,
// and in an overwriting run the last write stands, so moving a step can change the result.
// only_missing keeps values that exist, blank swaps in the empty values, and clear_marks drops the
// change marks at the end. A null pool is ignored.
void pbx_set_defaults(cfg_pool* pool, int only_missing, int blank, int clear_marks) {
    if (!pool)
        return;
    const writer x{pool, only_missing, blank};
    // Receives the number of extension slots from the call below and bounds each per-extension
    // loop further down; at 0 those loops do nothing.
    int slots = 0;
    const int first = pbx_info_first_extension(pool, &slots);
    const int oem = pbx_info_pool_brand(pool);
    const int model = pbx_info_pool_model_id(pool);

    // 1. system settings
    if (x.f("dekade"))
        x.b(0, 0, 0, 0);
    x.b(0, 10, 0, 1);
    x.b(0, 11, 0, 1);
    for (int e : {12, 13, 14, 15, 16, 17, 18, 22, 28, 24})
        x.b(0, e, 0, 0);
    x.t(0, 1, 0, "");
    x.fill(0, 2, 0, 4, 0, 0);
    {
        // The setup code of a new PBX is a setting, not a value built in.
        const std::string code = nv::settings_get("pbx:default_setup_code", "0000");
        // The element is always four bytes. A shorter setting is filled up with '0' characters on
        // the right and a longer one is cut: "12" becomes "1200" and "123456" becomes "1234". A
        // blank run stores four zero bytes, not four '0' characters.
        std::vector<uint8_t> v(4, '0');
        for (size_t i = 0; i < 4 && i < code.size(); ++i)
            v[i] = static_cast<uint8_t>(code[i]);
        x.raw(1, 0, 0, v, std::vector<uint8_t>(4, 0));
    }
    x.b(1, 1, 0, 0);
    x.b(1, 2, 0, x.c("def_moh"));
    // atoi turns a setting that does not start with a number into 0, and the byte writer keeps
    // only the low eight bits of the result.
    x.b(1, 3, 0, std::atoi(nv::settings_get("country:code", "0").c_str()));
    // 2. internal S0 numbers
    for (int i = 0; i < 80; ++i) {
        x.b(9, 0, i, 255);
        for (int e = 1; e <= 4; ++e)
            x.b(9, e, i, 0);
    }
    // 3., 4. timers and MPS
    for (int i = 0; i < x.c("#tmr"); ++i) {
        cfg_data* e = cfgp_ensure_record_47(pool, 42, 0, i);
        // Byte 37 of each timer record holds the record's own index. It is corrected only when it
        // differs, so a record that is already right gets no change mark, and the length test
        // keeps short records from being written past their end.
        if (e && !blank && !only_missing && e->length > 37 && e->data()[37] != i) {
            e->data()[37] = static_cast<uint8_t>(i);
            e->flags = static_cast<uint8_t>((e->flags | CFG_CHANGED) & ~CFG_OUTSIDE);
        }
    }
    for (int i = 0; i < x.c("#mps"); ++i)
        cfgp_ensure_record_10_text(pool, 49, 0, i);
    // 5. - 7.
    pbx_default_lcr(pool, only_missing, blank);
    for (int i = 0; i < x.c("#reg"); ++i)
        cfgp_ensure_len8(pool, 25, 0, i);
    for (int i = 0; i < 20; ++i)
        x.b(28, 0, i, 0);
    x.b(64, 0, 0, 0);
    // 8. charges
    x.b(3, 11, 0, x.c("def_curdigits"));
    for (int e : {1, 3, 4, 12, 9, 14})
        x.b(3, e, 0, 0);
    x.b(3, 8, 0, 1);
    x.b(3, 13, 0, 1);
    x.b(3, 10, 0, oem == 4 ? 0 : 1);
    // Both word elements below get the same value: 61 when the floatcost feature is present and
    // the default digit count is 3, otherwise 6.
    const int unit = x.f("floatcost") && x.c("def_curdigits") == 3 ? 61 : 6;
    x.w(3, 5, 0, unit);
    x.w(3, 2, 0, unit);
    x.fill(3, 0, 0, 4, 0, 0);
    x.t(3, 6, 0, "EUR");
    // 9. texts
    for (int i = 0; i < 4; ++i) {
        x.t(4, 0, i, "");
        x.t(4, 1, i, "");
        if (x.f("ab_tfe"))
            x.t(4, 7, i, "");
        if (x.f("voicebox_dtmf"))
            x.t(4, 6, i, "");
    }
    if (x.f("clip_no_scr"))
        for (int i = 0; i < 10; ++i) {
            x.t(4, 8, i, "");
            x.t(4, 9, i, "");
        }
    for (int i = 0; i < 3; ++i) {
        x.t(4, 2, i, "");
        x.t(4, 3, i, "");
    }
    x.t(4, 4, 0, "");
    x.t(4, 5, 0, "");
    // 10. - 12. switchbox, extension names, number plan
    if (x.f("switchbox_fix") || x.f("switchbox_init")) {
        x.b(0, 5, 0, x.c("switchbox_extn"));
        // With fnp the configured value is used as the slot itself. Without it slots start at
        // extension 11, so extension 20 is slot 9, and a value below 11 gives a negative slot that
        // is skipped.
        const int i = x.f("fnp") ? x.c("switchbox_extn") : x.c("switchbox_extn") - 11;
        if (i >= 0)
            x.t(15, 0, i, pbx_text("page_profi_switchbox"));
    } else {
        x.b(0, 5, 0, 0);
    }
    for (int i = 0; i < slots; ++i)
        x.t(15, 0, i, "");
    if (x.f("fnp")) {
        // The name of slot 0 is filled like every other value: only when
        // it is missing in only-missing mode.
        cfgp_set_string(pool, 15, 0, 0, pbx_text("cfg_default_no"), only_missing);
        x.t(15, 1, 0, "");
        // Slot i gets the number i + 10 as text, so slot 1 is "11". The limit of 89 ends the row
        // at slot 88 with "98", which keeps the numbers to two digits.
        for (int i = 1; i < std::min(slots, 89); ++i)
            x.t(15, 1, i, std::to_string(i + 10));
    }
    // 13. module 16
    for (int i = 0; i < slots; ++i) {
        x.b(16, 0, i, 0);
        x.d(16, 1, i, 0xFFFFFFFF);
    }
    // 14. phone ports
    for (int c = 0, ports = x.c("#port"); c < ports; ++c) {
        // c counts the ports from 0, while p is the element index, shifted by the model's port
        // offset.
        const int p = c + x.c("#init_port_offset");
        const pbx_port_unit_record* u = pbx_info_port_unit_of_port(pool, p, nullptr, nullptr);
        // The unit lookup can return null for a port that belongs to no unit; the element is then
        // 0, as it is when bit 0 of the capabilities is clear.
        x.b(10, 7, p, u && (u->analogue_caps & 1) ? 1 : 0);
        // The first #init_port ports get consecutive extensions and the rest get 0. When the first
        // extension is 0, one is added, so port 0 starts at 1; with a first extension of 11, ports
        // 0, 1 and 2 get 11, 12 and 13.
        x.b(10, 0, p, c < x.c("#init_port") ? first + c + (first == 0 ? 1 : 0) : 0);
        x.b(10, 4, p, 20);
        x.b(10, 11, p, pbx_feature(pool, "rd_def_on"));
        x.b(10, 12, p, pbx_feature(pool, "rd_def_on"));
        x.b(10, 18, p, 255);
        for (int e : {1, 5, 9, 10, 19, 2, 3, 6, 13, 14})
            x.b(10, e, p, 0);
    }
    // A second range of ports has its own offset and extension base. In an overwriting run it must
    // follow the loop above, which may have put another extension or 0 in the same elements.
    for (int c = 0; c < x.c("#port_init_2"); ++c)
        x.b(10, 0, c + x.c("#port_offset_2"), c + x.c("#port_ext_base_2"));
    if (x.f("kt18"))
        for (int c = 0; c < x.c("#port"); ++c) {
            x.b(10, 21, c, 0);
            x.b(10, 20, c, 0);
        }
    // 15., 16. barring prefixes, S0 numbers
    for (int c = 0, n = std::max(x.c("#prefix_free"), x.c("#prefix_barred")); c < n; ++c) {
        if (c < x.c("#prefix_barred"))
            x.t(18, 1, c, "");
        if (c < x.c("#prefix_free"))
            x.t(18, 0, c, "");
    }
    for (int i = 0; i < 40; ++i)
        x.b(9, 1, i, 0);
    // 17. models with fixed internal S0 numbers
    if ((model >= 31 && model <= 36) || (model >= 101 && model <= 103) || model == 150) {
        // A first extension of 0 is treated like 1: index 10 gets 10 in both cases. With a first
        // extension of 11, index 10 gets 20 and index 19 gets 29.
        const int extra = first == 0 ? 1 : 0;
        for (int i = 10; i < 20; ++i) {
            x.b(9, 0, i, 1);
            x.b(9, 1, i, i + first - 1 + extra);
        }
        // Model 32 has a second block of ten, marked with 2 instead of 1, and its numbers continue
        // where the first block ends.
        if (model == 32)
            for (int i = 20; i < 30; ++i) {
                x.b(9, 0, i, 2);
                x.b(9, 1, i, i + first - 1 + extra);
            }
    }
    // 18. - 21. lines, external and internal S0 ports, barring lists
    for (int i = 0; i < x.c("#lines"); ++i)
        pbx_default_line(pool, i, only_missing, blank);
    for (int i = 0; i < x.c("#ext_s0"); ++i) {
        x.b(12, 0, i, x.f("ddi_fb") ? 0 : 2);
        for (int e : {2, 6, 3})
            x.b(12, e, i, 0);
        x.t(12, 1, i, "0");
        if (x.f("national_number_s0"))
            x.b(12, 10, i, 1);
        if (x.f("fax_switch")) {
            x.b(12, 12, i, 0);
            x.b(12, 13, i, 0);
        }
        if (x.f("bus_sync"))
            x.b(12, 8, i, 0);
    }
    x.t(12, 5, 0, "");
    if (x.f("fax_switch"))
        x.b(0, 25, 0, 87);
    if (const pbx_info_block* info = pbx_info_get(pool))
        for (const pbx_s0_port_record& r : info->s0_ports) {
            // Only port records with bit 0x0002 set get module 13 elements, and the element index
            // is the record's own number, not its place in the list.
            if (!(r.flags & 0x0002))
                continue;
            x.b(13, 0, r.number, x.c("is0_def_nr"));
            if (x.f("bus_type"))
                x.b(13, 1, r.number, 1);
        }
    if (x.f("barring_ext")) {
        for (int i = 0; i < x.c("#prefix_free"); ++i)
            x.t(18, 0, i, "");
        for (int i = 0; i < x.c("#prefix_barred"); ++i)
            x.t(18, 1, i, "");
    } else {
        for (int i = 0; i < 10; ++i) {
            x.t(18, 0, i, "");
            x.t(18, 1, i, "");
        }
    }
    // 22. system phone ports
    if (const pbx_info_block* info = pbx_info_get(pool))
        for (int n = 0; n < PBX_PORT_UNITS; ++n) {
            const pbx_port_unit_record& u = info->port_units[n];
            // A slot of 255 ends the unit table, so the entries behind it are not read.
            if (u.slot == 255)
                break;
            // The second test keeps j within the first 16 port kinds, even if the unit reports
            // more ports.
            for (int j = 0; j < u.port_count && j < 16; ++j) {
                const int p = u.first_port + j;
                const uint32_t kind = u.port_kind[j] & 0xFF;
                // The two masks overlap: 0x0E is part of 0x7F. A port of kind 0x04 gets phone
                // settings, keys and the common elements below, kind 0x01 only the common ones,
                // and kind 0x80 nothing.
                if (kind & 0x0E) {
                    system_phone_settings(x, p);
                    pbx_default_port_keys(pool, p, only_missing);
                }
                if (kind & 0x7F) {
                    for (int e = 0; e < 8; ++e)
                        x.b(51, e, p, 0);
                    x.fill(17, 0, p, 4, 0, 0);
                }
            }
        }
    // 23., 24. extension settings, keyboxes
    for (int i = 0; i < slots; ++i) {
        x.b(50, 0, i, 1);
        x.b(50, 1, i, 1);
        x.b(50, 2, i, 0);
        if (x.f("clip_no_scr"))
            x.b(50, 9, i, 0);
        if (x.f("phone_rights"))
            x.d(50, 8, i, 0xFFFFFFFF);
    }
    for (int k = 0; k < x.c("#keybox"); ++k)
        pbx_default_keybox_keys(pool, k, only_missing);
    for (int k = 0; k < x.c("#keybox"); ++k)
        x.fill(47, 0, k, 2, 255, 255);
    // 25. door relays
    for (int i = 0; i < x.c("#door_relay"); ++i) {
        x.w(22, 0, i, 0);
        for (int e : {1, 2, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 10})
            x.b(22, e, i, 0);
        x.w(22, 23, i, 3);
        for (int e = 24; e <= 30; ++e)
            x.b(22, e, i, 0);
    }
    // 26. alarm
    if (x.f("alarm_time_in_secs")) {
        const int v[5] = {0, 0, 60, 0, 1800};
        for (int e = 1; e <= 5; ++e)
            x.w(68, e, 0, v[e - 1]);
    } else {
        const int v[5] = {0, 0, 1, 0, 30};
        for (int e = 1; e <= 5; ++e)
            x.b(68, e, 0, v[e - 1]);
    }
    x.b(68, 6, 0, 30);
    x.b(68, 8, 0, 1);
    // 27., 28. VxP, diversions
    if (x.f("vxp"))
        for (int i = 0; i < x.c("#vxp"); ++i)
            cfgp_ensure_record_32(pool, 65, 0, i);
    // The feature decides where diversions are stored: as records in module 53, or as single bytes
    // in modules 50 and 52. Only one of the two forms is created here.
    if (x.f("div_ext")) {
        for (int i = 0; i < x.c("#div"); ++i)
            cfgp_ensure_record_30(pool, 53, 0, i);
    } else {
        for (int i = 0; i < slots; ++i)
            x.b(50, 3, i, 17);
        for (int i = 0; i < x.c("#div_isdn"); ++i) {
            x.b(52, 0, i, 1);
            x.b(52, 1, i, 255);
        }
    }
    // 29. world clock
    if (x.f("wt_clock")) {
        x.w(0, 21, 0, 100);
        static const struct {
            int offset;
            const char* name;
        } cities[4] = {{-800, "Los Angeles"}, {-500, "New York"}, {0, "London"}, {-1175, "Tokuluku"}};
        for (int i = 0; i < 4; ++i) {
            // Negative offsets are stored as 16-bit two's complement: -800 becomes 0xFCE0. A
            // reader must convert the word back to a signed value.
            x.w(66, 1, i, static_cast<uint16_t>(static_cast<int16_t>(cities[i].offset)));
            x.t(66, 0, i, cities[i].name);
        }
    }
    // 30., 31. timings, module 1
    if (x.f("timings")) {
        x.w(2, 0, 0, 45);
        x.w(2, 1, 0, 240);
        x.b(2, 2, 0, 15);
        x.b(2, 3, 0, 10);
        x.b(2, 5, 0, 90);
        x.w(2, 6, 0, 15);
        x.w(2, 7, 0, 45);
    }
    // This element lies outside the feature test, so it is written for pools without timings as
    // well.
    x.w(2, 4, 0, 600);
    x.b(0, 20, 0, 0);
    x.b(1, 5, 0, 4);
    x.b(1, 6, 0, 0);
    x.b(1, 7, 0, 4);
    x.b(1, 8, 0, 6);
    if (x.f("tfe_adapt")) {
        x.b(1, 9, 0, 1);
        x.b(1, 10, 0, 4);
        x.b(1, 11, 0, 4);
    }
    // 32. extension access
    for (int i = 0; i < slots; ++i) {
        x.fill(11, 0, i, 5, 255, 0);
        for (int e : {2, 3, 5})
            x.b(11, e, i, 0);
        x.b(11, 1, i, 1);
        x.b(11, 6, i, 1);
        if (x.f("clip_no_scr"))
            x.b(11, 8, i, 255);
        if (x.f("acl"))
            x.w(11, 7, i, 0xFFFF);
    }
    // 33., 34. module 19 texts, remote service
    for (int e : {6, 7, 8})
        x.t(19, e, 0, "");
    x.b(26, 0, 0, 0);
    x.fill(26, 14, 0, 4, 0, 0);
    for (int e = 15; e <= 18; ++e)
        x.b(26, e, 0, 0);
    // Passing the value twice keeps all bits set in a blank run too.
    x.d(26, 21, 0, 0xFFFFFFFF, 0xFFFFFFFF);
    if (x.f("remote_log"))
        x.b(26, 20, 0, 0);
    if (x.f("remote_srv_extn"))
        x.b(26, 22, 0, 0);
    // The service numbers are taken from the settings for brand 4 only; other brands, and a
    // missing setting, give an empty text.
    x.t(26, 1, 0, oem == 4 ? nv::settings_get("oem:service_number_1", "") : "");
    x.t(26, 2, 0, oem == 4 ? nv::settings_get("oem:service_number_2", "") : "");
    // 35. - 39.
    if (x.f("x31"))
        for (int e = 0; e <= 4; ++e) {
            x.b(43, e, 0, 255);
            x.b(43, e, 1, 255);
        }
    for (int i = 0; i < x.c("#no_pin_numbers"); ++i) {
        x.t(21, 0, i, "");
        if (x.f("switchbox_cb")) {
            x.b(21, 1, i, 0);
            x.t(21, 2, i, "");
        }
    }
    if (x.f("dect"))
        for (int i = 0; i < 8; ++i) {
            x.b(45, 0, i, 0);
            x.b(45, 1, i, 0);
        }
    if (x.f("wakeup"))
        for (int i = 0; i < slots; ++i) {
            x.b(50, 4, i, 0);
            x.b(50, 5, i, 0);
            cfgp_ensure_record_13(pool, 50, 6, i);
        }
    if (x.f("ext_grp"))
        for (int i = 0; i < 2 * x.c("#ais_channels"); ++i) {
            for (int e = 0; e <= 5; ++e)
                x.b(67, e, i, 0);
            if (x.f("ais_menu")) {
                x.b(67, 0, i, 0);
                x.b(67, 7, i, 0);
                x.w(67, 8, i, 15);
                x.w(67, 9, i, 0);
                x.w(67, 10, i, 60);
                x.w(67, 11, i, 0);
                x.b(67, 12, i, 0);
                x.b(67, 13, i, 0);
                for (int e = 15; e <= 24; ++e)
                    x.w(67, e, i, 0);
            }
        }
    // 40. - 43. phone book, DECT stations, holidays, VIO
    for (int i = 0; i < x.c("#pb"); ++i) {
        x.t(30, 0, i, "");
        x.t(30, 1, i, "");
    }
    if (x.f("dect_station"))
        x.b(0, 27, 0, 0);
    for (int i = 0; i < x.c("#dect_station"); ++i) {
        x.b(44, 1, i, 255);
        x.b(44, 2, i, 255);
        x.b(44, 3, i, 0);
        x.b(44, 6, i, 0);
        for (int e : {0, 4, 5})
            x.t(44, e, i, "");
    }
    if (x.f("holiday")) {
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        const int year = tm.tm_year + 1900;
        // Years are stored as one byte counted from 2000, for this year and the next: in 2025
        // these are 25 and 26. The year comes from the server's local time when the defaults are
        // written.
        x.b(1, 12, 0, year - 2000);
        x.b(1, 13, 0, year - 1999);
        x.b(1, 14, 0, 0);
        for (int i = 0; i < x.c("#holiday"); ++i) {
            x.fill(73, 0, i, 4, 0, 0);
            x.fill(73, 1, i, 4, 0, 0);
        }
    }
    if (x.f("vio")) {
        x.b(71, 0, 0, 0);
        x.b(71, 1, 0, 0);
        x.b(71, 6, 0, 3);
        pbx_default_vio(pool, only_missing);
    }
    // 44. door relays again
    for (int i = 0; i < x.c("#door_relay"); ++i) {
        x.w(22, 0, i, 0);
        for (int e : {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 10, 18, 19, 20, 21, 22})
            x.b(22, e, i, 0);
    }
    // 45. LAN modules
    if (x.f("lan_with_modules") || x.f("lan_on_pbx")) {
        // A LAN element is a byte 1, the text and a closing zero. An empty text therefore takes
        // two bytes and an eleven-character one takes 13, while a blank run stores a single zero
        // byte with no text.
        auto lan = [&](int m, int e, int i, const std::string& text) {
            std::vector<uint8_t> v{1};
            v.insert(v.end(), text.begin(), text.end());
            v.push_back(0);
            x.raw(m, e, i, v, std::vector<uint8_t>{0});
        };
        // Each LAN module has its own configuration module, numbered from 55 plus the first LAN
        // slot: a first slot of 2 and three modules give 57 to 59.
        const int from = 55 + x.c("first_lan_slot");
        for (int m = from; m < from + x.c("#max_lan_modules"); ++m) {
            lan(m, 0, 0, "");
            lan(m, 1, 0, "");
            lan(m, 2, 0, "192.168.1.1");
            lan(m, 3, 0, "255.255.255.0");
            if (x.f("lan_with_modules"))
                for (int e = 4; e <= 6; ++e)
                    lan(m, e, 0, "");
            if (x.f("lan_on_pbx")) {
                lan(m, 8, 0, "192.168.1.2");
                lan(m, 8, 1, "192.168.1.254");
            }
        }
    }
    // 46. - 51.
    if (x.f("acl"))
        for (int i = 0; i < x.c("#acl"); ++i)
            pbx_clear_acl(pool, i, only_missing);
    if (x.f("tam")) {
        for (int i = 0; i < x.c("#tam"); ++i) {
            // 255 is passed for the blank run as well, so it is not replaced by 0 there.
            x.b(80, 0, i, 255, 255);
            x.b(80, 1, i, 0);
            x.raw(80, 2, i, {255, 255, 255, 255, 255, 255, 0}, {255, 255, 255, 255, 255, 255, 0});
        }
        for (int i = 0; i < x.c("#tam_voicebox"); ++i) {
            x.b(81, 0, i, 0);
            x.d(81, 1, i, 0);
            x.b(81, 2, i, 3);
            x.b(81, 3, i, 0);
            x.w(81, 4, i, 0xFFFF);
            x.w(81, 5, i, 0xFFFF);
            x.t(81, 6, i, "");
        }
    }
    if (x.f("calllist_cb_access"))
        x.b(1, 15, 0, 0);
    if (x.f("switch_settings"))
        x.b(0, 30, 0, 0);
    if (x.f("batch_dial"))
        for (int i = 0; i < 4; ++i) {
            x.fill(85, 2, i, 8, 255, 255);
            x.fill(85, 3, i, 8, 128, 128);
            x.w(85, 0, i, 0);
            x.b(85, 1, i, 255, 255);
        }
    if (x.f("services_ext"))
        for (int i = 0; i < 82; ++i) {
            x.b(7, 0, i, 255, 255);
            x.b(7, 1, i, 255, 255);
        }
    if (x.f("clip_no_scr")) {
        for (int i = 0; i < slots; ++i) {
            x.b(11, 9, i, 0);
            x.b(11, 8, i, 0);
        }
        for (int i = 0; i < 10; ++i) {
            x.t(4, 8, i, "");
            x.t(4, 9, i, "");
        }
    }
    // 52., 53. The hardware tables are rebuilt and written back first; the
    // marks are cleared last, so that clear_marks leaves nothing to send.
    nv::log_printf("write/read tables...");
    // The rebuild has to come before the sync, because the sync writes the rebuilt tables back
    // into the pool.
    pbx_info_rebuild_hardware(pool);
    pbx_info_sync_pool_tables(pool);
    nv::log_printf("...done\n");
    // Without clear_marks the change marks stay set, so the caller can still see which elements
    // this run touched.
    if (clear_marks)
        cfgp_clear_flags(pool);
}
