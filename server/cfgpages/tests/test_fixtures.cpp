// The fixture PBXs and the ASCII dump: each fixture is a loaded pool with
// nothing marked changed, carries its tricky names, and is written as a
// pool file that the simulated PBX reads back element for element.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "server/cfgpages/cfg_ascii_dump.h"
#include "server/cfgpages/tests/cfg_fixtures.h"
#include "server/cfgpages/tests/page_services_fixture.h"
#include "server/pbxlink/cfg_pool_file.h"
#include "tools/pbxsim/pool.h"

using namespace cfgtest;

namespace {

// The elements are added out of order, and the dump must sort them by module, element and index as
// numbers. The brackets give the length, so an empty element still gets a line, ending at the
// equals sign. Index 65535 needs five digits and widens its column.
TEST(AsciiDump, SortedLinesOfEveryElement) {
    cfg_pool* pool = cfgp_new("t", "admin");
    const uint8_t a[2] = {0xab, 0x01};
    cfgp_set_data(pool, 1, 0, 0, 2, a);
    cfgp_set_data(pool, 0, 5, 2, 0, nullptr);
    cfgp_set_data(pool, 0, 5, 1000, 1, a);
    cfgp_set_data(pool, 255, 255, 65535, 1, a + 1);
    cfgp_set_data(pool, 0, 6, 0, 1, a);
    EXPECT_EQ(cfg_ascii_dump(pool),
              "000 005 0002 [000] =\n000 005 1000 [001] = ab\n000 006 0000 [001] = ab\n"
              "001 000 0000 [002] = ab 01\n255 255 65535 [001] = 01\n");
    cfgp_free(pool);
}

TEST(Fixtures, LoadedUnchangedAndReadByTheSimulatedPbx) {
    // Stays in scope for the whole test, as the fixtures are built and saved while these services
    // are in place.
    page_services_scope services;
    const std::filesystem::path dir = std::filesystem::path(NV_BINARY_DIR) / "cfgpages_fixtures";
    std::filesystem::create_directories(dir);
    for (const char* name : fixture_names) {
        SCOPED_TRACE(name);
        cfg_pool* pool = cfgp_new(name, "admin");
        ASSERT_TRUE(fixture_build(pool, name));
        EXPECT_EQ(pool->loaded, 1);
        EXPECT_EQ(cfgp_is_changed(pool), 0);
        std::string anna;
        // The extension named Anna is in slot 21 of the modular fixture and in slot 0 of the
        // others. Her name carries a quote, angle brackets and an ampersand, which a page has to
        // escape.
        cfgp_get_string(pool, 15, 0, std::string(name) == "modular_pbx" ? 21 : 0, anna);
        EXPECT_EQ(anna, "Anna \xe4\xa4'<b>&") << "names through the PBX character set";

        const std::string path = (dir / (std::string(name) + ".nvf")).string();
        ASSERT_EQ(cfgp_save_file(pool, path.c_str()), 1);
        pbxsim::ElementTable table;
        std::string error;
        ASSERT_TRUE(pbxsim::read_pool_file(path, table, error)) << error;
        EXPECT_EQ(table.model_code, pool->model_code);
        EXPECT_EQ(table.version, pool->version);
        // Equal counts together with the loop below prove a match in both directions: the loop
        // finds missing or changed elements, the count finds extra ones.
        EXPECT_EQ(static_cast<int>(table.elements.size()), cfgp_element_count(pool));
        cfgp_const_iter it(pool);
        while (const cfg_data* e = it.next()) {
            const pbxsim::Bytes* b = table.find(e->module, e->element, e->index);
            ASSERT_TRUE(b) << e->module << " " << e->element << " " << e->index;
            EXPECT_EQ(*b, pbxsim::Bytes(e->data(), e->data() + e->length));
        }
        cfgp_free(pool);
    }
}

}  // namespace
