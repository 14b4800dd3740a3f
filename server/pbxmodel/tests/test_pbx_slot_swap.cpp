// Slot swap and module change: every port's settings stay with its port.
#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "server/pbxmodel/pbx_slot_swap.h"
#include "server/pbxmodel/tests/pbx_hw_test_support.h"

namespace {

using SlotSwap = PbxHardware;
using position = std::pair<int, int>;  // slot, position in the slot

// Maps each physical position to the port number derived for it; 255 in the table means no port
// there. The numbers come from the last pbx_set_features, so a map taken before a swap has to be
// replaced afterwards.
std::map<position, int> ports(const cfg_pool* pool, bool s0) {
    std::map<position, int> out;
    const pbx_info_block* b = pbx_info_get(pool);
    for (int s = 0; s < PBX_SLOTS; ++s)
        for (int k = 0; k < PBX_SLOT_PORTS; ++k) {
            const int n = s0 ? b->slot_s0_ports[s][k] : b->slot_phone_ports[s][k];
            if (n != 255)
                out[{s, k}] = n;
        }
    return out;
}

// -1 stands for a missing or empty element, which the tests use to recognise a port without
// settings.
int byte_at(const cfg_pool* p, int m, int e, int i) {
    const cfg_data* d = cfgp_find(p, i, m, e);
    return d && d->length ? d->data()[0] : -1;
}

// Each port gets a setting of its own (100 + its index) in the given module.
void tag_ports(cfg_pool* pool, const std::map<position, int>& at, int module) {
    // The tag must fit in one byte, so port numbers up to 155 can be told apart.
    for (const auto& [pos, n] : at)
        cfgp_set_byte(pool, module, 0, n, static_cast<uint8_t>(100 + n), 0);
}

TEST_F(SlotSwap, SettingsFollowTheirPorts) {
    pool_ptr pool = pool_with_slots({2601, 63, 2601, 32});
    pbx_set_features(pool.get());
    const auto s0 = ports(pool.get(), true), phone = ports(pool.get(), false);
    ASSERT_FALSE(s0.empty());
    ASSERT_FALSE(phone.empty());
    tag_ports(pool.get(), s0, 13);
    tag_ports(pool.get(), phone, 10);
    // A line on the first S0 port of slot 0, a keybox and a VxP entry on
    // the first phone port of slot 1.
    const int line_port = s0.at({0, 0});
    cfgp_set_byte(pool.get(), 5, 0, 0, static_cast<uint8_t>(line_port), 0);
    cfgp_set_byte(pool.get(), 55, 1, 3, 7, 0);  // slot 0's module settings
    cfgp_set_byte(pool.get(), 57, 1, 3, 9, 0);  // slot 2's
    cfgp_clear_flags(pool.get());

    ASSERT_EQ(pbx_swap_slots(pool.get(), 0, 2), 1);
    EXPECT_EQ(pool->slot_modules[0], 2601);
    // Port numbers are derived from the slots, so they are worked out again before the new maps
    // are read.
    pbx_set_features(pool.get());
    const auto s0_after = ports(pool.get(), true), phone_after = ports(pool.get(), false);
    // Slots 0 and 2 trade places and the position within the slot stays: {0, 3} becomes {2, 3},
    // while slot 1 maps to itself.
    auto moved = [](position p) { return position{p.first == 0 ? 2 : p.first == 2 ? 0 : p.first, p.second}; };
    for (const auto& [pos, n] : s0) {
        ASSERT_TRUE(s0_after.count(moved(pos)));
        EXPECT_EQ(byte_at(pool.get(), 13, 0, s0_after.at(moved(pos))), 100 + n) << pos.first << "/" << pos.second;
    }
    // Guards against an empty proof: if no phone port had changed its number, the tags would match
    // even if nothing had been moved.
    int renumbered = 0;
    for (const auto& [pos, n] : phone)
        renumbered += phone_after.at(moved(pos)) != n;
    EXPECT_GT(renumbered, 0);
    for (const auto& [pos, n] : phone)
        EXPECT_EQ(byte_at(pool.get(), 10, 0, phone_after.at(moved(pos))), 100 + n);
    EXPECT_EQ(byte_at(pool.get(), 5, 0, 0), s0_after.at({2, 0}));
    // Module settings travel with their slot: 7 from module 55 is now in 57, and 9 went the other
    // way.
    EXPECT_EQ(byte_at(pool.get(), 57, 1, 3), 7);
    EXPECT_EQ(byte_at(pool.get(), 55, 1, 3), 9);
}

TEST_F(SlotSwap, SwappingASlotWithItselfKeepsEveryValue) {
    pool_ptr pool = pool_with_slots({2601, 63, 32});
    pbx_set_features(pool.get());
    tag_ports(pool.get(), ports(pool.get(), true), 13);
    tag_ports(pool.get(), ports(pool.get(), false), 10);
    cfgp_clear_flags(pool.get());
    auto values = [&] {
        auto d = module_dump(pool.get(), {5, 9, 10, 12, 13, 55, 56, 57});
        for (auto& line : d)
            line = line.substr(0, line.rfind(" f"));
        return d;
    };
    const auto before = values();
    ASSERT_EQ(pbx_swap_slots(pool.get(), 1, 1), 1);
    EXPECT_EQ(values(), before);
}

TEST_F(SlotSwap, ModuleChangeMovesPhonePortsAndNewPortsStartEmpty) {
    struct {
        std::initializer_list<int> slots;
        int code;
    } cases[] = {{{32, 32}, 48}, {{48, 32}, 32}, {{63, 48, 32}, 32}};
    for (const auto& c : cases) {
        pool_ptr pool = pool_with_slots(c.slots);
        pbx_set_features(pool.get());
        const auto before = ports(pool.get(), false);
        tag_ports(pool.get(), before, 10);
        // The call runs while slot_modules still holds the old code; the test then enters the new
        // code and derives the ports again.
        ASSERT_EQ(pbx_set_slot_module(pool.get(), 0, static_cast<uint16_t>(c.code)), 1);
        pool->slot_modules[0] = static_cast<uint16_t>(c.code);
        pbx_set_features(pool.get());
        const auto after = ports(pool.get(), false);
        // Ports of the other slots are compared too, as a different module in slot 0 can shift
        // their numbers. Positions the new module lacks are not in this map and are not checked.
        for (const auto& [pos, n] : after) {
            if (before.count(pos)) {
                EXPECT_EQ(byte_at(pool.get(), 10, 0, n), 100 + before.at(pos))
                    << c.code << " " << pos.first << "/" << pos.second;
            } else {
                // A new port gets no settings of another port.
                EXPECT_EQ(byte_at(pool.get(), 10, 0, n), -1) << c.code << " " << pos.first << "/" << pos.second;
            }
        }
    }
}

}  // namespace
