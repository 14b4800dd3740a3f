// The phone port pages on the fixture PBXs: which phone types a port
// offers, and what a new phone type does to the port (answering machine,
// fixed analogue settings) through the unit adapters and a real post.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "server/cfgpages/telephony/cfg_ports.h"
#include "server/cfgpages/tests/page_sim.h"
#include "server/pbxmodel/pbx_phone_ports.h"
#include "server/pbxmodel/pbx_records.h"
#include "server/pbxmodel/pbx_text.h"

using namespace cfgtest;

namespace {

// The first unit of one of the kinds and its first port, or -1.
int find_unit(const cfg_pool* pool, unsigned kinds) {
    // Slot 255 ends the list of units, so nothing after it is looked at. kinds is a bit mask and
    // one common bit is enough: 0x51 takes a unit with 0x40, 0x10 or 0x01. Units whose first port
    // has no kind are passed over.
    for (int u = 0; u < PBX_PORT_UNITS; ++u) {
        const pbx_port_unit_record* r = pbx_info_port_unit(pool, u);
        if (!r || r->slot == 255)
            break;
        if ((r->unit_kind & kinds) && r->port_count > 0 && r->port_kind[0])
            return u;
    }
    return -1;
}

std::vector<int> offered_types(cfg_pool* pool, int unit, int port) {
    cfg_line_binding* b = cfg_line_binding_new(pool, unit, port, 21);
    std::vector<int> out;
    nv::visual_item item;
    // The list function yields one item a call and 0 at the end. Its data pointer is no address
    // but the unit and port packed together: unit 2, port 1 is 2 << 8 | 1 = 513. The port
    // therefore has to stay below 256.
    while (optlist_phone_type(&item, reinterpret_cast<void*>(static_cast<intptr_t>(unit << 8 | port)), b)) {
        if (item.kind != nv::ITEM_HIDDEN)
            out.push_back(item.value);
        // The item is reused from call to call, so a hidden mark left standing could drop the
        // entries after it as well.
        item.kind = nv::ITEM_NORMAL;
    }
    std::free(b);
    return out;
}

// field is the last number of a form name such as cfg_wt_0_0_21, where 21 is the phone type, and
// port counts within the unit. The result is 1 for a stored value and 0 for one that is refused or
// changes nothing.
int set_field(cfg_pool* pool, int unit, int port, int field, int value) {
    cfg_line_binding* b = cfg_line_binding_new(pool, unit, port, field);
    const int stored = cfg_port_unit_set(b, &value, sizeof value);
    std::free(b);
    return stored;
}

TEST(PhonePortTypes, OfferedByUnitPortBrandAndFeature) {
    page_sim sim("simple_pbx", "admin", true);
    sim.start();
    cfg_pool* pool = sim.pool();
    const int unit = find_unit(pool, 0x04);
    ASSERT_GE(unit, 0);
    const std::vector<int> types = offered_types(pool, unit, 0);
    // All five have 16 as their low byte and 0 to 4 above it: 528 is 2 * 256 + 16. The codes that
    // must be missing below have another low byte.
    for (int code : {16, 272, 528, 784, 1040})
        EXPECT_NE(std::find(types.begin(), types.end(), code), types.end()) << code;
    for (int code : {4, 5, 7, 17})
        EXPECT_EQ(std::find(types.begin(), types.end(), code), types.end()) << "not an analogue type: " << code;
    const bool typed = pbx_feature(pool, "phone_type") != 0;
    EXPECT_EQ(std::find(types.begin(), types.end(), 0) != types.end(), typed) << "\"-\" needs \"phone_type\"";
    EXPECT_EQ(std::find(types.begin(), types.end(), 2320) != types.end(), pbx_feature(pool, "ab_tfe") != 0);
}

TEST(PhonePortTypes, AnsweringMachineComesAndGoesWithTheType) {
    page_sim sim("isdn_pbx", "admin", true);
    sim.start();
    cfg_pool* pool = sim.pool();
    const int unit = find_unit(pool, 0x51);
    ASSERT_GE(unit, 0) << "a system phone unit";
    // Two ways to count ports meet here: set_field takes 0, the first place in the unit, while the
    // answering machine lookup and the pool bytes go by first_port, the number across the units.
    const int port = pbx_info_port_unit(pool, unit)->first_port;
    ASSERT_EQ(pbx_info_find_tam(pool, port), -1);
    // Type 5 comes first so that the change to 6 starts from a known type that has no machine.
    ASSERT_EQ(set_field(pool, unit, 0, 21, 5), 1);
    EXPECT_EQ(pbx_info_find_tam(pool, port), -1) << "type 5 has no answering machine";
    EXPECT_EQ(set_field(pool, unit, 0, 21, 5), 0) << "the same type changes nothing";
    ASSERT_EQ(set_field(pool, unit, 0, 21, 6), 1);
    EXPECT_GE(pbx_info_find_tam(pool, port), 0);
    EXPECT_EQ(pbx_pool_byte(pool, 41, 27, port) & 1, 1);
    ASSERT_EQ(set_field(pool, unit, 0, 21, 5), 1);
    EXPECT_EQ(pbx_info_find_tam(pool, port), -1) << "removed with the type";
}

TEST(PhonePortTypes, FixedAnalogueSettingsStayWhileTheTypeDoes) {
    page_sim sim("simple_pbx", "admin", true);
    sim.start();
    cfg_pool* pool = sim.pool();
    const int unit = find_unit(pool, 0x04);
    ASSERT_GE(unit, 0);
    pbx_port_unit_record* u = pbx_info_writable(pool, pbx_info_port_unit(pool, unit));
    // The start values all differ from the ones type 19 forces (1, 20 and 1); otherwise the checks
    // would pass with nothing changed.
    u->setting7[0] = 0;
    u->setting4[0] = 40;
    u->setting19[0] = 0;
    ASSERT_EQ(set_field(pool, unit, 0, 21, 19), 1);
    EXPECT_EQ(u->setting7[0], 1) << "CLIP on";
    EXPECT_EQ(u->setting4[0], 20) << "flash time 20";
    EXPECT_EQ(u->setting19[0], 1) << "CLIP while connected on a type change";
    // While type 19 is set these are refused: the 60 offered to field 32 must not replace the
    // flash time of 20.
    for (int field : {31, 32, 33})
        EXPECT_EQ(set_field(pool, unit, 0, field, field == 32 ? 60 : 0), 0) << field;
    EXPECT_EQ(u->setting4[0], 20);
    EXPECT_EQ(set_field(pool, unit, 0, 34, 1), 1) << "send zero stays free";
    // Back to a plain analogue phone, the settings are free again.
    ASSERT_EQ(set_field(pool, unit, 0, 21, 16), 1);
    EXPECT_EQ(set_field(pool, unit, 0, 32, 60), 1);
    EXPECT_EQ(u->setting4[0], 60);
}

TEST(PhonePortPage, PostedTypeIsStoredInModuleTen) {
    page_sim sim("simple_pbx", "admin", true);
    sim.start();
    sim.open("profi_phone_ports_analog");
    ASSERT_EQ(sim.cur_page(), "profi_phone_ports_analog");
    const int unit = find_unit(sim.pool(), 0x04);
    ASSERT_GE(unit, 0);
    const int port = pbx_info_port_unit(sim.pool(), unit)->first_port;
    const std::string field = "cfg_wt_" + std::to_string(unit) + "_0_21";
    bool found = false;
    for (const form_field& f : sim.fields())
        found |= f.name == field;
    ASSERT_TRUE(found);
    // The part of the posted code above the low byte goes to module 10, element 2: 528 / 256 = 2.
    sim.post({{field, "528"}});
    EXPECT_EQ(pbx_pool_byte(sim.pool(), 10, 2, port), 2) << "fax on the port";
    // A type the port does not offer is not stored.
    sim.post({{field, "5"}});
    EXPECT_EQ(pbx_pool_byte(sim.pool(), 10, 2, port), 2);
}

TEST(PhonePortPage, AnalogueSystemPhoneSettings) {
    page_sim sim("simple_pbx", "admin", true);
    sim.start();
    const int unit = find_unit(sim.pool(), 0x04);
    ASSERT_GE(unit, 0);
    // KT 18 on the first analogue port: CLIP while connected and send zero
    // instead of the flash time and CLIP.
    const std::string prefix = "cfg_wt_" + std::to_string(unit) + "_0_";
    // Type 19 is written as a raw byte before the page is opened, because the page picks the
    // port's setting fields by its type.
    cfgp_set_byte(sim.pool(), 10, 13, pbx_info_port_unit(sim.pool(), unit)->first_port, 19, 0);
    sim.open("profi_phone_ports_analog");
    sim.post({{"vtcgl_port_options_" + std::to_string(unit), "1"}});
    const std::vector<form_field> fields = sim.fields();
    const form_field* connected = find(fields, prefix + "36");
    ASSERT_TRUE(connected);
    EXPECT_EQ(connected->options, (std::vector<std::string>{"0", "1"}));
    EXPECT_TRUE(find(fields, prefix + "34"));
    EXPECT_FALSE(find(fields, prefix + "32")) << "no flash time";
    EXPECT_FALSE(find(fields, prefix + "31")) << "no CLIP box";
    EXPECT_EQ(find(fields, prefix + "33") != nullptr, pbx_feature(sim.pool(), "costs_kt18") != 0);
    // The second port keeps the analogue settings.
    EXPECT_FALSE(find(fields, "cfg_wt_" + std::to_string(unit) + "_1_36"));
}

}  // namespace

namespace {

// The phone type of a port with a registered system phone is locked: the
// select is shown disabled and a crafted post stores nothing.
TEST(PhonePortPage, RegisteredSystemPhoneKeepsItsType) {
    page_sim sim("isdn_pbx", "admin", true);
    sim.start();
    const int unit = find_unit(sim.pool(), 0x51);
    ASSERT_GE(unit, 0);
    const int port = pbx_info_port_unit(sim.pool(), unit)->first_port;
    cfgp_set_byte(sim.pool(), 10, 14, port, 1, 0);
    // The set-up write above must not count as a change: the check of CFG_CHANGED further down is
    // about the post alone.
    cfgp_clear_flags(sim.pool());
    sim.open("profi_phone_ports_systel");
    ASSERT_EQ(sim.cur_page(), "profi_phone_ports_systel");
    const int before = pbx_info_port_phone_type(sim.pool(), port);
    const std::string field = "cfg_wt_" + std::to_string(unit) + "_0_21";
    for (const form_field& f : sim.fields())
        if (f.name == field) {
            EXPECT_TRUE(f.disabled);
        }
    // A type the port offers, other than its own.
    int other = -1;
    // The port's own type is left out because posting it would change nothing even without the
    // lock. The last other type offered is the one kept.
    for (int t : offered_types(sim.pool(), unit, 0))
        if (t != pbx_info_port_unit(sim.pool(), unit)->phone_type[0])
            other = t;
    ASSERT_GE(other, 0);
    sim.post({{field, std::to_string(other)}});
    EXPECT_EQ(pbx_info_port_phone_type(sim.pool(), port), before);
    const cfg_data* e = cfgp_find(sim.pool(), port, 10, 13);
    EXPECT_TRUE(!e || !(e->flags & CFG_CHANGED)) << "nothing marked for sending";
    // Without the registration the same post is taken.
    cfgp_set_byte(sim.pool(), 10, 14, port, 0, 0);
    // The page is opened again so that the select is built without the lock before the same value
    // is posted.
    sim.open("profi_phone_ports_systel");
    sim.post({{field, std::to_string(other)}});
    EXPECT_EQ(pbx_info_port_unit(sim.pool(), unit)->phone_type[0], other);
}

}  // namespace

namespace {

// The LAN access groups that hold a port position, with names as text.
TEST(LanGroupLists, GroupsHoldingThePosition) {
    page_sim sim("modular_pbx", "admin", true);
    sim.start();
    cfg_pool* pool = sim.pool();
    // A group record is 48 bytes here: byte 0 is set to 1, the name starts at byte 1 and one byte
    // for each position starts at 42. Position 2 sets byte 44, and 5 is the last that fits. The
    // name must end before byte 42, with a zero left behind it.
    auto group = [&](int index, const char* name, int position) {
        std::vector<uint8_t> bytes(48, 0);
        bytes[0] = 1;
        for (size_t i = 0; name[i]; ++i)
            bytes[1 + i] = static_cast<uint8_t>(name[i]);
        bytes[42 + static_cast<size_t>(position)] = 1;
        cfgp_set_bytes(pool, 56, 16, index, bytes.data(), bytes.size(), 0);
    };
    group(0, "Sales <b>", 2);
    group(1, "Store", 3);
    std::unique_ptr<nv::web_form> form = nv::form_new(sim.nav());
    nv::visual_object* list = lan_group_list_add(form.get(), nullptr, pool, 16, 1, 2);
    ASSERT_TRUE(list);
    const std::string html = nv::html_node_to_string(*nv::visual_render_wrapped(list));
    EXPECT_NE(html.find("- Sales &lt;b&gt;"), std::string::npos) << html;
    EXPECT_EQ(html.find("Store"), std::string::npos) << "another position";
    EXPECT_EQ(lan_group_list_add(form.get(), nullptr, pool, 16, 1, 4), nullptr) << "no group holds it";
    nv::form_free(form);
}

}  // namespace

namespace {

// Extensions with a DECT handset on a port, by their port; "-" last.
TEST(DectHandsetList, ExtensionsWithAHandsetPort) {
    page_sim sim("modular_pbx", "admin", true);
    sim.start();
    cfg_pool* pool = sim.pool();
    pbx_info_block* b = pbx_info_edit(pool);
    // The flags of the fixture's own extensions are wiped so that the three set below are the ones
    // the list can find.
    for (int s = 0; s < b->extension_count; ++s)
        b->extension_flags[s] = 0;
    b->extension_flags[0] = 0x20000;
    b->extension_port[0] = 7;
    // 0x60000 is 0x20000 with 0x40000 added, and that extra bit keeps the extension out although
    // it has a port, 9.
    b->extension_flags[1] = 0x60000;  // the handset itself
    b->extension_port[1] = 9;
    b->extension_flags[2] = 0x20000;  // no port
    b->extension_port[2] = 255;
    cfg_line_binding* binding = cfg_line_binding_new(pool, 0, 0, 35);
    std::vector<int> shown;
    nv::visual_item item;
    while (optlist_dect_handset_port(&item, nullptr, binding)) {
        if (item.kind != nv::ITEM_HIDDEN)
            shown.push_back(item.value);
        item.kind = nv::ITEM_NORMAL;
    }
    std::free(binding);
    // 7 comes from the first extension. 255 is the closing dash and appears once: the third
    // extension's missing port has the same value but adds no entry of its own.
    EXPECT_EQ(shown, (std::vector<int>{7, 255}));
}

}  // namespace
