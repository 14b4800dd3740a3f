#include <gtest/gtest.h>

#include "server/cfgpages/system/cfg_network.h"
#include "server/cfgpages/tests/page_sim.h"
#include "server/pbxmodel/pbx_port_modes.h"
#include "server/pbxmodel/pbx_slots.h"

using namespace cfgtest;

namespace {

TEST(NetworkProbe, Fixture) {
    for (const char* fx : {"isp_pbx"}) {
        page_sim sim(fx, "admin", true);
        sim.start();
        cfg_pool* p = sim.pool();
        std::printf("%s lan=%d dial=%d lan_on_pbx=%d\n", fx, pbx_count(p, "#lan_modules"),
                    pbx_count(p, "#lan_isdn_dial_in_modules"), pbx_feature(p, "lan_on_pbx"));
        for (int s = 0; s < 4; ++s)
            std::printf("  slot %d code %d p3 %d p2 %d\n", s, pbx_info_slot_module(p, s) & 0xffff,
                        pbx_info_slot_port_count(p, s, 3), pbx_info_slot_port_count(p, s, 2));
    }
}

}  // namespace
