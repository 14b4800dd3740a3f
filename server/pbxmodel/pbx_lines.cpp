// Lines and line groups of the PBX information block.
#include "server/pbxmodel/pbx_lines.h"

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "server/core/db_view.h"
#include "server/core/msg_log.h"
#include "server/core/safe_string.h"
#include "server/pbxmodel/pbx_extension_numbers.h"
#include "server/pbxmodel/pbx_hw_access.h"
#include "server/pbxmodel/pbx_slots.h"
#include "server/pbxmodel/pbx_text.h"
#include "server/pbxmodel/pbx_texts.h"

namespace {

// Turns the module 5 line entries of the pool into line and line-group records and back again.
// pbx_info_build_lines needs the S0 port records first, because it makes one group per line-side
// port and then looks for the lines that name that port. Membership is held twice, as the group
// number in the line and as a bit in the group's line_bits, and the two must agree. Adding or
// releasing a line changes only the records, until pbx_info_store_lines writes them to the pool.
// The access checks answer from the records together with modules 11 and 14, and the SIP step
// compares account names with the lines, edits the records and stores them.
constexpr int LINE_MODULE = 5;

bool bit_of(const uint8_t* bits, int l) { return bits[l / 8] & (1u << (l % 8)); }
void set_bit(uint8_t* bits, int l) { bits[l / 8] = static_cast<uint8_t>(bits[l / 8] | (1u << (l % 8))); }
void clear_bit(uint8_t* bits, int l) { bits[l / 8] = static_cast<uint8_t>(bits[l / 8] & ~(1u << (l % 8))); }

// The lines the tables cover: "#lines", at most the 64 records.
int line_count(const cfg_pool* pool) {
    const int n = pbx_count(pool, "#lines");
    // A negative count is taken as no lines, and a count above the table is cut to PBX_LINES, so
    // callers can index info->lines without a further check.
    return n < 0 ? 0 : n > PBX_LINES ? PBX_LINES : n;
}

// Text that does not fit is cut to size - 1 bytes, so the field always ends in a zero byte. A size
// of 0 would wrap around in the subtraction and must not be passed.
void copy_text(char* target, size_t size, const std::string& text) {
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(target, text.data(), n);
    target[n] = 0;
}

// strnlen stops at the field's end, so a field filled to its last byte without a zero is still
// read within its bounds.
std::string text_of(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

void warn(const std::string& text) { nv::msg_log_add(nv::dbvh_message_log(), 1, pbx_text("warning"), text, false); }

// Reads the line code of module 5 element 1; pbx_info_store_lines holds the reverse table, and
// both must change together. Codes 1 and 8 also mark the main line of the group. An unknown code
// returns old_kind, so such a line does not undo the kind that an earlier line gave the group.
int group_kind_of_code(int code, int old_kind, bool& main) {
    main = false;
    switch (code) {
    case 1: main = true; return PBX_GROUP_MSN;
    case 5: return PBX_GROUP_MSN;
    case 2: return PBX_GROUP_PTMP_ONLY;
    case 6: return PBX_GROUP_ANALOGUE;
    case 7: return PBX_GROUP_SIP;
    case 8: main = true; return PBX_GROUP_DDI;
    case 9: return PBX_GROUP_DDI;
    default: return old_kind;
    }
}

bool isdn_kind(int kind) { return kind == PBX_GROUP_MSN || kind == PBX_GROUP_DDI; }

// External S0 number of a port (module 12 element 1) as text.
std::string external_number(const cfg_pool* pool, const pbx_s0_port_record* port) {
    std::string text;
    // Without a port the text stays empty, so two lines that both lack an external number compare
    // as equal in the duplicate check.
    if (port)
        cfgp_get_string(pool, 12, 1, port->number, text);
    return text;
}

// ---- writes that leave an entry as it is when it already reads so
// Module 5 elements are created only when they must hold something other
// than what the builder reads for a missing element.
void store_byte(cfg_pool* pool, int element, int line, int value, int missing_reads) {
    // missing_reads must be the default that pbx_info_build_lines uses for the same element, such
    // as 3 for element 26 and 0 for most others. With a different value here, a setting could be
    // dropped on storing and come back changed at the next build.
    if (!cfgp_find(pool, line, LINE_MODULE, element) && value == missing_reads)
        return;
    cfgp_set_byte(pool, LINE_MODULE, element, line, static_cast<uint8_t>(value), 0);
}

void store_text(cfg_pool* pool, int element, int line, const std::string& text) {
    // An empty text is written only over an existing entry, where it is needed to remove the old
    // text.
    if (!cfgp_find(pool, line, LINE_MODULE, element) && text.empty())
        return;
    cfgp_set_string(pool, LINE_MODULE, element, line, text.c_str(), 0);
}

// Resets the entries of an unused line. Elements 0 and 1 get the free mark, the texts are emptied
// and the settings go back to fixed values.
void store_free_line(cfg_pool* pool, int j, int sms) {
    // An entry that holds neither port nor kind is free already.
    if (!cfgp_find(pool, j, LINE_MODULE, 0) && !cfgp_find(pool, j, LINE_MODULE, 1))
        return;
    cfgp_set_byte(pool, LINE_MODULE, 0, j, PBX_LINE_FREE, 0);
    store_byte(pool, 1, j, PBX_LINE_FREE, PBX_LINE_FREE);
    store_text(pool, 2, j, "");
    store_text(pool, 3, j, "");
    for (int e : {4, 5, 6})
        store_byte(pool, e, j, 0, 0);
    store_byte(pool, 26, j, 3, 3);
    // The value 1 differs from what a missing entry reads as, so this call creates element 27
    // where it does not exist yet.
    store_byte(pool, 27, j, 1, 0);
    if (sms)
        store_byte(pool, 29, j, 0, 0);
    for (int e = 11; e <= 25; ++e)
        store_byte(pool, e, j, 0, 0);
}

}  // namespace

// Rebuilds all line and group records from the pool, discarding whatever was edited in them and
// not yet stored. The steps depend on their order: groups need the port records, the duplicate
// check needs the groups, and the number split must come last.
void pbx_info_build_lines(cfg_pool* pool) {
    pbx_info_block* info = pbx_info_edit(pool);
    if (!info)
        return;
    const int lines = line_count(pool);
    if (pbx_count(pool, "#lines") > PBX_LINES)
        PBX_INFO_FAULT(pool);  // lines beyond the table are left out
    const int ptmp_only = pbx_feature(pool, "ptmp_only");
    const int analogue_only = pbx_feature(pool, "analogue_only");
    // 1.
    pbx_hw_set_count(pool, "has_ptp", 0);
    std::memset(info->lines, 0, sizeof info->lines);
    // Each record carries its own index, so code that holds only a record pointer, such as
    // pbx_info_add_line_to_group, can still find its bit in line_bits.
    for (int l = 0; l < PBX_LINES; ++l)
        info->lines[l].bit = static_cast<uint8_t>(l);
    if (ptmp_only || analogue_only)
        info->lines[0].used = 1;
    // 2.
    std::memset(info->line_groups, 0, sizeof info->line_groups);
    for (pbx_line_group_record& g : info->line_groups)
        g.main_line = 255;
    if (ptmp_only) {
        info->line_groups[0].kind = PBX_GROUP_PTMP_ONLY;
        set_bit(info->line_groups[0].line_bits, 0);
    }
    if (analogue_only) {
        info->line_groups[0].kind = PBX_GROUP_ANALOGUE;
        set_bit(info->line_groups[0].line_bits, 0);
    }
    // 3. One group per line-side port.
    int g = 0;
    for (int i = 0; i < PBX_S0_PORTS; ++i) {
        const pbx_s0_port_record& port = info->s0_ports[i];
        if (port.slot == PBX_TABLE_END)
            break;
        // A port with PBX_S0_NO_LINES still takes a group record, but the line search below runs
        // only for external ports, so its group gets no lines here.
        if (!(port.flags & (PBX_S0_EXTERNAL | PBX_S0_NO_LINES)))
            continue;
        if (g >= PBX_LINE_GROUPS) {
            PBX_INFO_FAULT(pool);
            break;
        }
        pbx_line_group_record& group = info->line_groups[g];
        group.slot = port.slot;
        group.position = port.position;
        group.position2 = port.position2;
        group.s0_index = static_cast<uint8_t>(i);
        if (port.flags & PBX_S0_EXTERNAL) {
            int first = 255;
            for (int l = 0; l < lines; ++l) {
                pbx_line_record& line = info->lines[l];
                // A missing element 0 reads as port 0, so such a line is looked at for the first
                // port. The kind code then decides: when element 1 is missing as well it reads 255
                // and the line stays unused.
                const int s0 = pbx_hw_byte(pool, LINE_MODULE, 0, l, 0);
                if (s0 == 255)
                    line.setting26 = 3;
                if (s0 != i)
                    continue;
                const int code = pbx_hw_byte(pool, LINE_MODULE, 1, l, 255);
                if (code == 255)
                    continue;
                set_bit(group.line_bits, l);
                // Remembers the lowest line of the group as a stand-by main line, in case no code
                // in the group marks one.
                if (first == 255)
                    first = l;
                bool main = false;
                group.kind = static_cast<uint8_t>(group_kind_of_code(code, group.kind, main));
                // If several lines of a group carry a main code, the last one read becomes the
                // main line.
                if (main)
                    group.main_line = static_cast<uint8_t>(l);
                if (code == 1)
                    pbx_hw_set_count(pool, "has_ptp", 1);
                line.group = static_cast<uint8_t>(g);
                std::string text;
                if (cfgp_get_string(pool, LINE_MODULE, 2, l, text))
                    copy_text(line.name, sizeof line.name, text);
                if (cfgp_get_string(pool, LINE_MODULE, 3, l, text))
                    copy_text(line.number, sizeof line.number, text);
                for (int k = 0; k < 5; ++k) {
                    line.settings11_15[k] = static_cast<uint8_t>(pbx_hw_byte(pool, LINE_MODULE, 11 + k, l));
                    line.settings16_20[k] = static_cast<uint8_t>(pbx_hw_byte(pool, LINE_MODULE, 16 + k, l));
                    line.settings21_25[k] = static_cast<uint8_t>(pbx_hw_byte(pool, LINE_MODULE, 21 + k, l));
                }
                line.setting4 = static_cast<uint8_t>(pbx_hw_byte(pool, LINE_MODULE, 4, l));
                line.setting5 = static_cast<uint8_t>(pbx_hw_byte(pool, LINE_MODULE, 5, l));
                line.setting26 = static_cast<uint8_t>(pbx_hw_byte(pool, LINE_MODULE, 26, l, 3));
                line.setting6 = static_cast<uint8_t>(pbx_hw_byte(pool, LINE_MODULE, 6, l));
                line.setting27 = static_cast<uint8_t>(pbx_hw_byte(pool, LINE_MODULE, 27, l));
                line.setting29 = static_cast<uint8_t>(pbx_hw_byte(pool, LINE_MODULE, 29, l));
                line.used = 1;
            }
            if (isdn_kind(group.kind) && group.main_line == 255) {
                nv::safe_string text;
                text.append(pbx_text("warning_ddi_correction"));
                pbx_text_s0_port(pool, i, text);
                warn(text.c_str());
                group.main_line = static_cast<uint8_t>(first);
            }
        }
        ++g;
    }
    // 4.
    if (g < PBX_LINE_GROUPS)
        info->line_groups[g].slot = PBX_TABLE_END;
    pbx_hw_set_count(pool, "#s0_ext", g);

    // 5. Duplicates.  Marks only: the pool is left as the user made it.
    const int diff_ptps = pbx_feature(pool, "ptp_group_for_diff_ptps");
    // The group number is range-checked before it is used as an index, so a line with a bad group
    // simply does not count as main.
    auto is_main = [&](int l) {
        const pbx_line_record& r = info->lines[l];
        return r.group < PBX_LINE_GROUPS && info->line_groups[r.group].main_line == l;
    };
    for (int a = 0; a < lines; ++a) {
        pbx_line_record& A = info->lines[a];
        if (!A.used || !A.number[0] || A.duplicate || A.group >= PBX_LINE_GROUPS ||
            !isdn_kind(info->line_groups[A.group].kind))
            continue;
        const int setting_a = pbx_info_line_port_setting(pool, &A);
        // Setting 0 also stands for a line without a port, so these lines are not compared with
        // others.
        if (!setting_a)
            continue;
        for (int b = 0; b < PBX_LINES; ++b) {
            pbx_line_record& B = info->lines[b];
            if (b == a || !B.used || !B.number[0] || pbx_info_line_port_setting(pool, &B) != setting_a)
                continue;
            const bool same = std::strncmp(A.number, B.number, sizeof A.number) == 0;
            if (same) {
                // An equal number and port setting are not enough: the external numbers of both
                // ports must match too before the lines count as duplicates.
                if (external_number(pool, pbx_info_line_s0_port(pool, &A)) ==
                    external_number(pool, pbx_info_line_s0_port(pool, &B))) {
                    B.duplicate = 1;
                    set_bit(A.duplicates, b);
                    A.duplicate = 2;
                }
            } else if (!diff_ptps && is_main(a) && is_main(b) && a < b) {
                // Two point-to-point main lines with different numbers on
                // the same port setting: the PBX cannot tell them apart.
                char text[200];
                // Lines are counted from 1 in the message but from 0 in the records.
                std::snprintf(text, sizeof text, "lines %d (%s) and %d (%s) share the port setting %d", a + 1,
                              text_of(A.number, sizeof A.number).c_str(), b + 1,
                              text_of(B.number, sizeof B.number).c_str(), setting_a);
                warn(text);
            }
        }
    }

    // 6. Direct-dial-in base and suffix.
    for (int k = 0; k < PBX_LINE_GROUPS; ++k) {
        const pbx_line_group_record& group = info->line_groups[k];
        if (group.slot == PBX_TABLE_END)
            break;
        if (!isdn_kind(group.kind) || group.main_line >= PBX_LINES)
            continue;
        const std::string base = text_of(info->lines[group.main_line].number, sizeof(pbx_line_record::number));
        if (base.empty())
            continue;
        for (int l = 0; l < PBX_LINES; ++l) {
            if (l == group.main_line || !bit_of(group.line_bits, l))
                continue;
            pbx_line_record& line = info->lines[l];
            const std::string number = text_of(line.number, sizeof line.number);
            // An empty number stays empty; the whole rest is kept.
            if (number.size() <= base.size() || number.compare(0, base.size(), base) != 0)
                continue;
            copy_text(line.suffix, sizeof line.suffix, number.substr(base.size()));
            copy_text(line.number, sizeof line.number, base);
        }
    }
}

// Writes the records back to module 5, group by group. Nothing is written when there are no
// groups, and a used line that no group has in its line_bits keeps its old entries.
void pbx_info_store_lines(cfg_pool* pool) {
    const pbx_info_block* info = pbx_info_get(pool);
    if (!info)
        return;
    const int lines = line_count(pool);
    const int sms = pbx_feature(pool, "ava_sms");
    for (int k = 0; k < PBX_LINE_GROUPS; ++k) {
        const pbx_line_group_record& group = info->line_groups[k];
        if (group.slot == PBX_TABLE_END)
            break;
        const uint8_t port = group.s0_index < PBX_S0_PORTS ? info->s0_ports[group.s0_index].number : 255;
        for (int j = 0; j < lines; ++j) {
            const pbx_line_record& line = info->lines[j];
            // Unused lines are handled in the pass of every group. The repetition does no harm,
            // because each pass writes the same fixed values.
            if (!line.used) {
                store_free_line(pool, j, sms);
                continue;
            }
            if (!bit_of(group.line_bits, j))
                continue;
            cfgp_set_byte(pool, LINE_MODULE, 0, j, port, 0);
            const bool main = group.main_line == j;
            int code = -1;
            // The main line gets code 1 or 8 and the other lines of the group 5 or 9, so a changed
            // main_line takes effect here. For a kind outside this list the code stays -1 and
            // element 1 is left as it was.
            switch (group.kind) {
            case PBX_GROUP_MSN: code = main ? 1 : 5; break;
            case PBX_GROUP_PTMP_ONLY: code = 2; break;
            case PBX_GROUP_ANALOGUE: code = 6; break;
            case PBX_GROUP_SIP: code = 7; break;
            case PBX_GROUP_DDI: code = main ? 8 : 9; break;
            default: break;
            }
            if (code >= 0)
                cfgp_set_byte(pool, LINE_MODULE, 1, j, static_cast<uint8_t>(code), 0);
            store_text(pool, 2, j, text_of(line.name, sizeof line.name));
            // Joins base and suffix again, so number 4930 with suffix 17 is stored as 493017 and
            // the split never reaches the pool.
            store_text(pool, 3, j, text_of(line.number, sizeof line.number) + text_of(line.suffix, sizeof line.suffix));
            store_byte(pool, 4, j, line.setting4, 0);
            store_byte(pool, 5, j, line.setting5, 0);
            store_byte(pool, 6, j, line.setting6, 0);
            store_byte(pool, 26, j, line.setting26, 3);
            store_byte(pool, 27, j, line.setting27, 0);
            if (sms)
                store_byte(pool, 29, j, line.setting29, 0);
            for (int e = 0; e < 5; ++e) {
                store_byte(pool, 11 + e, j, line.settings11_15[e], 0);
                store_byte(pool, 16 + e, j, line.settings16_20[e], 0);
                store_byte(pool, 21 + e, j, line.settings21_25[e], 0);
            }
        }
    }
}

// ---- records and operations

const pbx_line_group_record* pbx_info_line_group(const cfg_pool* pool, int group) {
    const pbx_info_block* info = pbx_info_get(pool);
    const int g = info ? PBX_HW_INDEX(pool, group, PBX_LINE_GROUPS) : -1;
    return g < 0 ? nullptr : &info->line_groups[g];
}

const pbx_line_record* pbx_info_line(const cfg_pool* pool, int line) {
    const pbx_info_block* info = pbx_info_get(pool);
    const int l = info ? PBX_HW_INDEX(pool, line, PBX_LINES) : -1;
    return l < 0 ? nullptr : &info->lines[l];
}

// Compares the number field only, so for a split line that is the base without its suffix, and the
// first line with that base is returned. An empty text finds the first line that has no number,
// used or not.
const pbx_line_record* pbx_info_find_line(const cfg_pool* pool, const char* text) {
    const pbx_info_block* info = pbx_info_get(pool);
    if (!info || !text)
        return nullptr;
    for (int l = 0, n = line_count(pool); l < n; ++l)
        if (text_of(info->lines[l].number, sizeof info->lines[l].number) == text)
            return &info->lines[l];
    return nullptr;
}

// Returns the lowest unused line below "#lines". Records beyond that count are never offered,
// since pbx_info_store_lines would not write them.
const pbx_line_record* pbx_info_free_line(const cfg_pool* pool) {
    const pbx_info_block* info = pbx_info_get(pool);
    if (!info)
        return nullptr;
    for (int l = 0, n = line_count(pool); l < n; ++l)
        if (!info->lines[l].used)
            return &info->lines[l];
    return nullptr;
}

namespace {

// Clears the use mark and the texts only. The index in bit must survive for the next use of the
// record, and group is set anew when the line is added to a group.
void clear_line(pbx_line_record& line) {
    line.used = 0;
    line.name[0] = 0;
    line.number[0] = 0;
    line.suffix[0] = 0;
}

}  // namespace

// Empties the group but keeps the group record itself, with its port, kind and main line. Returns
// 0 if there is no such group, and 1 even if it had no lines.
int pbx_info_release_group_lines(cfg_pool* pool, int group) {
    pbx_line_group_record* g = pbx_info_writable(pool, pbx_info_line_group(pool, group));
    if (!g)
        return 0;
    pbx_info_block* info = pbx_info_edit(pool);  // the pool's own already: g stays valid
    for (int l = 0; l < PBX_LINES; ++l)
        if (bit_of(g->line_bits, l)) {
            clear_line(info->lines[l]);
            clear_bit(g->line_bits, l);
        }
    return 1;
}

int pbx_info_release_line(cfg_pool* pool, int line) {
    pbx_line_record* r = pbx_info_writable(pool, pbx_info_line(pool, line));
    if (!r || r->group >= PBX_LINE_GROUPS)
        return 0;
    pbx_line_group_record& g = pbx_info_edit(pool)->line_groups[r->group];
    // An unused line still holds a group number, 0 after a build, so the bit is what proves
    // membership. Without this test a release could report success for a line that was never in
    // the group.
    if (!bit_of(g.line_bits, line))
        return 0;
    clear_bit(g.line_bits, line);
    clear_line(*r);
    return 1;
}

// Returns null when the group does not exist or no line is free. The new line has no number yet,
// which the caller fills in, and nothing reaches the pool before pbx_info_store_lines.
pbx_line_record* pbx_info_add_line_to_group(cfg_pool* pool, int group) {
    pbx_line_group_record* g = pbx_info_writable(pool, pbx_info_line_group(pool, group));
    pbx_line_record* line = g ? pbx_info_writable(pool, pbx_info_free_line(pool)) : nullptr;
    if (!line)
        return nullptr;
    line->used = 1;
    line->group = static_cast<uint8_t>(group);
    set_bit(g->line_bits, line->bit);
    return line;
}

// Goes from the line to its group and from there to the port. The result is null if the group
// number is out of range, the group is the end mark, or its port index is invalid.
const pbx_s0_port_record* pbx_info_line_s0_port(const cfg_pool* pool, const pbx_line_record* line) {
    const pbx_info_block* info = pbx_info_get(pool);
    if (!info || !line || line->group >= PBX_LINE_GROUPS)
        return nullptr;
    const pbx_line_group_record& g = info->line_groups[line->group];
    if (g.slot == PBX_TABLE_END || g.s0_index >= PBX_S0_PORTS)
        return nullptr;
    return &info->s0_ports[g.s0_index];
}

int pbx_info_line_port_setting(const cfg_pool* pool, const pbx_line_record* line) {
    const pbx_s0_port_record* port = pbx_info_line_s0_port(pool, line);
    return port ? pbx_hw_byte(pool, 12, 2, port->number) : 0;
}

// The setting belongs to the port, so a change applies to all lines of the same group. It goes
// straight into the pool without waiting for pbx_info_store_lines, and only the low byte of value
// is kept.
int pbx_info_set_line_port_setting(cfg_pool* pool, const pbx_line_record* line, int value) {
    const pbx_s0_port_record* port = pbx_info_line_s0_port(pool, line);
    return port ? cfgp_set_byte(pool, 12, 2, port->number, static_cast<uint8_t>(value), 0) : 0;
}

int pbx_info_line_supports(const cfg_pool* pool, int line, int variant) {
    const pbx_line_record* r = pbx_info_line(pool, line);
    const pbx_s0_port_record* port = r ? pbx_info_line_s0_port(pool, r) : nullptr;
    // The variants 1 to 3 all get the same answer, which depends only on the port not having
    // PBX_S0_FAX_SWITCH. Any other variant gives 0.
    return port && variant >= 1 && variant <= 3 && !(port->flags & PBX_S0_FAX_SWITCH) ? 1 : 0;
}

int pbx_info_any_line_supports(const cfg_pool* pool, int variant) {
    for (int l = 0, n = line_count(pool); l < n; ++l)
        if (pbx_info_line_supports(pool, l, variant))
            return 1;
    return 0;
}

int pbx_info_line_in_isdn_group(const cfg_pool* pool, int line) {
    const pbx_line_record* r = pbx_info_line(pool, line);
    if (!r || r->group >= PBX_LINE_GROUPS)
        return 0;
    return isdn_kind(pbx_info_get(pool)->line_groups[r->group].kind) ? 1 : 0;
}

// ---- access checks

namespace {

constexpr uint16_t ACL_ALL = 0xFFFF;
constexpr uint16_t ACL_LIST = 0x8000;

// The first min(length, 10) bytes of access list `list` (module 14 element 1).
std::string access_list(const cfg_pool* pool, int list) {
    const cfg_data* e = cfgp_find(pool, list, 14, 1);
    if (!e)
        return {};
    const int n = e->length < 10 ? e->length : 10;
    return std::string(reinterpret_cast<const char*>(e->data()), static_cast<size_t>(n));
}

uint16_t access_word(const cfg_pool* pool, int slot) {
    uint16_t w = 0;
    cfgp_get_word(pool, 11, 7, slot, w, 0);
    return w;
}

}  // namespace

int pbx_info_line_allowed(const cfg_pool* pool, int extension, int line) {
    const pbx_line_record* r = pbx_info_line(pool, line);
    if (!r || !r->used)
        return 0;
    const int slot = extension - pbx_info_first_extension(pool, nullptr);
    if (pbx_feature(pool, "acl")) {
        const uint16_t w = access_word(pool, slot);
        // Must come before the test for ACL_LIST, because 0xFFFF has the top bit set too and would
        // be taken for list 0x7FFF.
        if (w == ACL_ALL)
            return 1;
        if (w & ACL_LIST) {
            // The bytes are read as unsigned char because plain char may be signed, and then a
            // line number or mark above 127 would not compare equal.
            for (unsigned char c : access_list(pool, w & 0x7FFF))
                if (c == line)
                    return 1;
            return 0;
        }
        return (w & 0x7FFF) == line ? 1 : 0;
    }
    const cfg_data* e = cfgp_find(pool, slot, 11, 0);
    if (!e || (e->length != 5 && e->length != 6) || line >= 32)
        return 0;
    return bit_of(e->data(), line) ? 1 : 0;
}

// Takes the slot, meaning the extension's offset from the first extension, where
// pbx_info_line_allowed takes the extension itself. It asks for a line in an MSN or DDI group; if
// all lines are allowed, the "has_ptp" count answers instead.
int pbx_info_extension_has_line(const cfg_pool* pool, int slot) {
    if (pbx_feature(pool, "acl")) {
        const uint16_t w = access_word(pool, slot);
        if (w == ACL_ALL)
            return pbx_count(pool, "has_ptp");
        if (!(w & ACL_LIST))
            return pbx_info_line_in_isdn_group(pool, w & 0x7FFF);
        for (unsigned char c : access_list(pool, w & 0x7FFF))
            if (c != 255)
                return pbx_info_line_in_isdn_group(pool, c);
        return 0;
    }
    const cfg_data* e = cfgp_find(pool, slot, 11, 0);
    if (!e || e->length <= 3)
        return 0;
    // The second condition ends the loop at the end of a short entry, so no byte behind its data
    // is read.
    for (int l = 0; l < 32 && l / 8 < e->length; ++l)
        if (bit_of(e->data(), l) && pbx_info_line_in_isdn_group(pool, l))
            return 1;
    return 0;
}

// ---- SIP account lines

void pbx_info_assign_sip_lines(cfg_pool* pool, int slot) {
    pbx_info_block* info = pbx_info_edit(pool);
    if (!info)
        return;
    auto sip_group = [&](const pbx_line_group_record& g) {
        return g.slot == slot && g.s0_index < PBX_S0_PORTS && info->s0_ports[g.s0_index].slot == slot &&
               (info->s0_ports[g.s0_index].flags & PBX_S0_SPECIAL_A);
    };
    int group = -1;
    for (int k = 0; k < PBX_LINE_GROUPS && info->line_groups[k].slot != PBX_TABLE_END; ++k)
        if (sip_group(info->line_groups[k])) {
            group = k;
            break;
        }
    if (group < 0)
        return;
    // 1. The account names.
    std::set<std::string> accounts;
    for (int j = 0, n = pbx_count(pool, "#sip_accounts"); j < n; ++j) {
        // Each slot has its own module, 55 plus the slot number. The name starts after the first
        // byte, so an entry of length 1 or less has none.
        const cfg_data* e = cfgp_find(pool, j, 55 + slot, 35);
        if (!e || e->length <= 1)
            continue;
        const char* text = reinterpret_cast<const char*>(e->data()) + 1;
        const std::string name = pbx_text_to_latin1_str(std::string(text, strnlen(text, e->length - 1)));
        // The set keeps each name once, so two accounts with the same name share one line.
        if (!name.empty())
            accounts.insert(name);
    }
    // 2.
    info->line_groups[group].kind = accounts.empty() ? 0 : PBX_GROUP_SIP;
    // 3. Lines of names still configured stay; the others are released.
    std::set<std::string> kept;
    // Releasing comes before adding, so the lines given up here are free again for new names. With
    // accounts a and c and lines a and b, line a stays, b is released and c gets the lowest free
    // line.
    for (int l = 0; l < PBX_LINES; ++l) {
        const pbx_line_record& line = info->lines[l];
        if (!line.used || line.group >= PBX_LINE_GROUPS || !sip_group(info->line_groups[line.group]))
            continue;
        const std::string number = text_of(line.number, sizeof line.number);
        if (accounts.count(number))
            kept.insert(number);
        else
            pbx_info_release_line(pool, l);
    }
    // 4. One line for each new name.
    for (const std::string& name : accounts) {
        if (kept.count(name))
            continue;
        pbx_line_record* line = pbx_info_add_line_to_group(pool, group);
        // When the lines run out, one warning stands for all remaining names, and the lines added
        // so far are still stored below.
        if (!line) {
            warn(pbx_text("text_sip_no_free_linep"));
            break;
        }
        copy_text(line->number, sizeof line->number, name);
    }
    // 5.
    pbx_info_store_lines(pool);
}
