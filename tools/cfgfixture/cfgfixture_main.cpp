// cfgfixture <fixture.txt> <pool.nvf>: writes a fixture PBX of the
// configuration page tests as a pool file, for the simulated PBX to play
// (pbxsim --pool) in the browser tests and in scripts/run.
#include <cstdio>
#include <string>

#include "server/cfgpages/cfg_page_services.h"
#include "server/pbxlink/cfg_pool_file.h"
#include "tools/cfgfixture/cfg_fixture_read.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: cfgfixture <fixture.txt> <pool.nvf>\n");
        return 2;
    }
    pbx_set_page_services(cfg_page_services());
    cfg_pool* pool = cfgp_new("fixture", "cfgfixture");
    std::string error;
    int rc = 0;
    if (!cfg_fixture_read(pool, argv[1], &error)) {
        std::fprintf(stderr, "cfgfixture: %s\n", error.c_str());
        rc = 1;
    } else if (cfgp_save_file(pool, argv[2]) != 1) {
        std::fprintf(stderr, "cfgfixture: cannot write %s\n", argv[2]);
        rc = 1;
    }
    cfgp_free(pool);
    return rc;
}
